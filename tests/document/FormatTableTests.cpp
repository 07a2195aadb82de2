#include "FormatTable.h"

#include "KitTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ExtensionCase {
    const char* extension;
    int code;
};

// Every key of the map, then the longer, shorter and differently cased forms users type.
constexpr ExtensionCase EXTENSION_CASES[] = {
    {"bmp", FORMAT_BMP},  {"jpg", FORMAT_JPG},  {"jpe", FORMAT_JPG},  {"jfi", FORMAT_JPG},
    {"gif", FORMAT_GIF},  {"png", FORMAT_PNG},  {"ico", FORMAT_ICO},  {"cur", FORMAT_ICO},
    {"tif", FORMAT_TIF},  {"tga", FORMAT_TGA},  {"pcx", FORMAT_PCX},  {"wbm", FORMAT_WBMP},
    {"wmf", FORMAT_WMF},  {"emf", FORMAT_WMF},  {"jp2", FORMAT_JP2},  {"j2k", FORMAT_JP2},
    {"jpc", FORMAT_JPC},  {"j2c", FORMAT_JPC},  {"pgx", FORMAT_PGX},  {"ras", FORMAT_RAS},
    {"pnm", FORMAT_PNM},  {"pgm", FORMAT_PNM},  {"ppm", FORMAT_PNM},  {"jbg", FORMAT_JBG},
    {"mng", FORMAT_MNG},  {"jng", FORMAT_MNG},  {"ska", FORMAT_SKA},  {"nef", FORMAT_RAW},
    {"crw", FORMAT_RAW},  {"cr2", FORMAT_RAW},  {"dng", FORMAT_RAW},  {"arw", FORMAT_RAW},
    {"erf", FORMAT_RAW},  {"3fr", FORMAT_RAW},  {"dcr", FORMAT_RAW},  {"raw", FORMAT_RAW},
    {"x3f", FORMAT_RAW},  {"mef", FORMAT_RAW},  {"raf", FORMAT_RAW},  {"mrw", FORMAT_RAW},
    {"pef", FORMAT_RAW},  {"sr2", FORMAT_RAW},  {"orf", FORMAT_RAW},
    // Only three characters count, whatever their case.
    {"JPEG", FORMAT_JPG}, {"jpeg", FORMAT_JPG}, {"Jpe", FORMAT_JPG},  {"jfif", FORMAT_JPG},
    {"TIFF", FORMAT_TIF}, {"tiff", FORMAT_TIF}, {"wbmp", FORMAT_WBMP}, {"bmpx", FORMAT_BMP},
    {"PNG", FORMAT_PNG},  {"SR2", FORMAT_RAW},  {"X3F", FORMAT_RAW},
    // Shorter than a key, unknown, or a key only further in.
    {"", FORMAT_UNKNOWN}, {"ab", FORMAT_UNKNOWN}, {"bm", FORMAT_UNKNOWN},
    {"xyz", FORMAT_UNKNOWN}, {"pbm", FORMAT_UNKNOWN}, {"xbmp", FORMAT_UNKNOWN},
    {"jbig", FORMAT_UNKNOWN}, {"tar", FORMAT_UNKNOWN}, {"b\xc3\xa4r", FORMAT_UNKNOWN},
};

TEST(FormatTableTest, ExtensionMapsToFormatCode)
{
    for (const ExtensionCase& c : EXTENSION_CASES) {
        SCOPED_TRACE(std::string("extension \"") + c.extension + "\"");
        EXPECT_EQ(FormatFromExtension(c.extension), c.code);
    }
}

struct PathCase {
    const char* path;
    const char* extension;
    const char* stripped;
};

// Only the last path component can carry an extension.
constexpr PathCase PATH_CASES[] = {
    {"photo.png", "png", "photo"},
    {"/home/u/photo.JPEG", "JPEG", "/home/u/photo"},
    {"archive.tar.bmp", "bmp", "archive.tar"},
    {"a.b.c", "c", "a.b"},
    {"noext", "", "noext"},
    {"/my.pics/file", "", "/my.pics/file"},
    {"/my.pics/file.ska", "ska", "/my.pics/file"},
    {"rel.dir/sub.dir/name", "", "rel.dir/sub.dir/name"},
    {"dir.d/", "", "dir.d/"},
    {"name.", "", "name"},
    {"", "", ""},
};

TEST(FormatTableTest, ExtensionComesFromTheLastComponentOnly)
{
    for (const PathCase& c : PATH_CASES) {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        EXPECT_EQ(ExtensionOf(c.path), c.extension);
        EXPECT_EQ(StripExtension(c.path), c.stripped);
    }
}

TEST(FormatTableTest, FolderWithDotDoesNotNameTheFormat)
{
    // Searched over the whole path, the last dot would give "bmp/photo", which maps to BMP.
    EXPECT_EQ(FormatFromExtension(ExtensionOf("/data/shots.bmp/photo")), FORMAT_UNKNOWN);
    EXPECT_EQ(FormatFromExtension(ExtensionOf("/data/shots.bmp/photo.tga")), FORMAT_TGA);
}

} // namespace
