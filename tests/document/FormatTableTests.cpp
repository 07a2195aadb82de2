#include "document/FormatTable.h"

#include "FakeShell.h"
#include "imaging/KitTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

struct ExtensionCase {
    const char* extension;
    int code;
};

// Every key of the map, then the longer, shorter and differently cased forms users type.
constexpr ExtensionCase EXTENSION_CASES[] = {
    {"bmp", FORMAT_BMP},
    {"jpg", FORMAT_JPG},
    {"jpe", FORMAT_JPG},
    {"jfi", FORMAT_JPG},
    {"gif", FORMAT_GIF},
    {"png", FORMAT_PNG},
    {"ico", FORMAT_ICO},
    {"cur", FORMAT_ICO},
    {"tif", FORMAT_TIF},
    {"tga", FORMAT_TGA},
    {"pcx", FORMAT_PCX},
    {"wbm", FORMAT_WBMP},
    {"wmf", FORMAT_WMF},
    {"emf", FORMAT_WMF},
    {"jp2", FORMAT_JP2},
    {"j2k", FORMAT_JP2},
    {"jpc", FORMAT_JPC},
    {"j2c", FORMAT_JPC},
    {"pgx", FORMAT_PGX},
    {"ras", FORMAT_RAS},
    {"pnm", FORMAT_PNM},
    {"pgm", FORMAT_PNM},
    {"ppm", FORMAT_PNM},
    {"jbg", FORMAT_JBG},
    {"mng", FORMAT_MNG},
    {"jng", FORMAT_MNG},
    {"ska", FORMAT_SKA},
    {"nef", FORMAT_RAW},
    {"crw", FORMAT_RAW},
    {"cr2", FORMAT_RAW},
    {"dng", FORMAT_RAW},
    {"arw", FORMAT_RAW},
    {"erf", FORMAT_RAW},
    {"3fr", FORMAT_RAW},
    {"dcr", FORMAT_RAW},
    {"raw", FORMAT_RAW},
    {"x3f", FORMAT_RAW},
    {"mef", FORMAT_RAW},
    {"raf", FORMAT_RAW},
    {"mrw", FORMAT_RAW},
    {"pef", FORMAT_RAW},
    {"sr2", FORMAT_RAW},
    {"orf", FORMAT_RAW},
    // Only three characters count, whatever their case.
    {"JPEG", FORMAT_JPG},
    {"jpeg", FORMAT_JPG},
    {"Jpe", FORMAT_JPG},
    {"jfif", FORMAT_JPG},
    {"TIFF", FORMAT_TIF},
    {"tiff", FORMAT_TIF},
    {"wbmp", FORMAT_WBMP},
    {"bmpx", FORMAT_BMP},
    {"PNG", FORMAT_PNG},
    {"SR2", FORMAT_RAW},
    {"X3F", FORMAT_RAW},
    // Shorter than a key, unknown, or a key only further in.
    {"", FORMAT_UNKNOWN},
    {"ab", FORMAT_UNKNOWN},
    {"bm", FORMAT_UNKNOWN},
    {"xyz", FORMAT_UNKNOWN},
    {"pbm", FORMAT_UNKNOWN},
    {"xbmp", FORMAT_UNKNOWN},
    {"jbig", FORMAT_UNKNOWN},
    {"tar", FORMAT_UNKNOWN},
    {"b\xc3\xa4r", FORMAT_UNKNOWN},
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

constexpr const char ALL_PATTERNS[] =
    "*.bmp;*.gif;*.jpg;*.jpeg;*.png;*.ico;*.tif;*.tiff;*.tga;*.pcx;*.wbmp;*.wmf;*.emf;*.j2k;*.jp2;"
    "*.jbg;*.j2c;*.jpc;*.pgx;*.pnm;*.pgm;*.ppm;*.ras;*.mng;*.jng;*.ska;*.nef;*.crw;*.cr2;*.mrw;"
    "*.raf;*.erf;*.3fr;*.dcr;*.raw;*.dng;*.pef;*.x3f;*.arw;*.sr2;*.mef;*.orf";

struct TypeCase {
    int code;
    const char* description;
    const char* patterns;
};

// The listed rows in dialog order, then codes no row carries. Code 0 finds the first empty
// row, which has no texts.
constexpr TypeCase TYPE_CASES[] = {
    {FORMAT_ALL, "Supported files", ALL_PATTERNS},
    {FORMAT_BMP, "BMP files", "*.bmp"},
    {FORMAT_JPG, "JPG files", "*.jpg;*.jpeg"},
    {FORMAT_PNG, "PNG files", "*.png"},
    {FORMAT_MNG, "MNG files", "*.mng;*.jng;*.png"},
    {FORMAT_ICO, "ICO CUR files", "*.ico;*.cur"},
    {FORMAT_TIF, "TIF files", "*.tif;*.tiff"},
    {FORMAT_JBG, "JBG files", "*.jbg"},
    {FORMAT_GIF, "", ""},
    {FORMAT_UNKNOWN, "", ""},
    {99, "", ""},
};
constexpr int LISTED_ROWS = 8;

TEST(FormatTableTest, TypeLooksUpItsRowTexts)
{
    for (const TypeCase& c : TYPE_CASES) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(DescriptionForType(c.code), c.description);
        EXPECT_EQ(PatternsForType(c.code), c.patterns);
    }
}

TEST(FormatTableTest, OnlyTheFilledRowsAreListed)
{
    for (int i = LISTED_ROWS; i < IMAGE_FILE_TYPE_COUNT; ++i) {
        const ImageFileType& row = g_imageFileTypes[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(row.nType, 0);
        EXPECT_FALSE(row.bCanOpen);
        EXPECT_FALSE(row.bCanSave);
        EXPECT_EQ(row.pszDescription, nullptr);
        EXPECT_EQ(row.pszPatterns, nullptr);
    }
}

TEST(FormatTableTest, FilterIndexGivesTheRowsCodeInBothModes)
{
    for (const bool bOpen : {true, false}) {
        SCOPED_TRACE(bOpen ? "open" : "save");
        for (int i = 0; i < LISTED_ROWS; ++i)
            EXPECT_EQ(TypeForFilterIndex(i, bOpen), TYPE_CASES[i].code) << "index " << i;
        // Past the listed rows, including the empty ones, and before the first.
        EXPECT_EQ(TypeForFilterIndex(LISTED_ROWS, bOpen), -1);
        EXPECT_EQ(TypeForFilterIndex(IMAGE_FILE_TYPE_COUNT - 1, bOpen), -1);
        EXPECT_EQ(TypeForFilterIndex(-1, bOpen), -1);
    }
}

TEST(FormatTableTest, FilterStringIsNulSeparatedPairs)
{
    std::string strExpected;
    for (int i = 0; i < LISTED_ROWS; ++i) {
        strExpected += TYPE_CASES[i].description;
        strExpected.push_back('\0');
        strExpected += TYPE_CASES[i].patterns;
        strExpected.push_back('\0');
    }
    for (const bool bOpen : {true, false}) {
        SCOPED_TRACE(bOpen ? "open" : "save");
        const std::string strFilter = BuildFilterString(bOpen);
        EXPECT_EQ(strFilter, strExpected);
        // The last pattern's NUL and the string's terminator end the list with two NULs.
        ASSERT_GE(strFilter.size(), 6u);
        EXPECT_EQ(strFilter.substr(0, 16), std::string("Supported files\0", 16));
        EXPECT_EQ(std::string(strFilter.c_str() + strFilter.size() - 6, 7),
                  std::string("*.jbg\0\0", 7));

        const std::vector<FileDialogFilter> aRows = FilterRows(bOpen);
        ASSERT_EQ(aRows.size(), static_cast<std::size_t>(LISTED_ROWS));
        for (int i = 0; i < LISTED_ROWS; ++i) {
            EXPECT_EQ(aRows[i].description, TYPE_CASES[i].description);
            EXPECT_EQ(aRows[i].patterns, TYPE_CASES[i].patterns);
        }
    }
}

// What both dialogs list, byte for byte: each row's description and patterns, each followed by a
// NUL, as a dialog's filter list takes them. "*.cur" is only in the icon row, and the MNG row also
// offers "*.png".
constexpr char DIALOG_FILTERS[] =
    "Supported files\0"
    "*.bmp;*.gif;*.jpg;*.jpeg;*.png;*.ico;*.tif;*.tiff;*.tga;*.pcx;*.wbmp;*.wmf;*.emf;*.j2k;*.jp2;"
    "*.jbg;*.j2c;*.jpc;*.pgx;*.pnm;*.pgm;*.ppm;*.ras;*.mng;*.jng;*.ska;*.nef;*.crw;*.cr2;*.mrw;"
    "*.raf;*.erf;*.3fr;*.dcr;*.raw;*.dng;*.pef;*.x3f;*.arw;*.sr2;*.mef;*.orf\0"
    "BMP files\0*.bmp\0"
    "JPG files\0*.jpg;*.jpeg\0"
    "PNG files\0*.png\0"
    "MNG files\0*.mng;*.jng;*.png\0"
    "ICO CUR files\0*.ico;*.cur\0"
    "TIF files\0*.tif;*.tiff\0"
    "JBG files\0*.jbg\0";

TEST(FormatTableTest, DialogsListThePinnedRows)
{
    for (const bool bOpen : {true, false}) {
        SCOPED_TRACE(bOpen ? "open" : "save");
        std::string strFilters;
        for (const FileDialogFilter& filter : ImageFileDialogRequest(bOpen, "", 0, nullptr).aFilters)
            strFilters += filter.description + '\0' + filter.patterns + '\0';
        EXPECT_EQ(strFilters, std::string(DIALOG_FILTERS, sizeof DIALOG_FILTERS - 1));
    }
}

struct DialogCase {
    const char* name;
    bool bOpen;
    bool bHasType;
    int type;
    int filterIndex; // 1-based
    const char* defaultExt;
};

constexpr DialogCase DIALOG_CASES[] = {
    {"GIF has no row: first filter, no extension", false, true, FORMAT_GIF, 1, ""},
    {"PNG", false, true, FORMAT_PNG, 4, "png"},
    {"unknown starts on BMP", false, true, FORMAT_UNKNOWN, 2, "bmp"},
    {"no type starts on BMP", false, false, 0, 2, "bmp"},
    {"all formats", true, true, FORMAT_ALL, 1, "bmp"},
    {"JPG", true, true, FORMAT_JPG, 3, "jpg"},
    {"MNG, not PNG's row", false, true, FORMAT_MNG, 5, "mng"},
    {"ICO", false, true, FORMAT_ICO, 6, "ico"},
    {"TIF", true, true, FORMAT_TIF, 7, "tif"},
    {"JBG, the last row", false, true, FORMAT_JBG, 8, "jbg"},
    {"code no row carries", true, true, 99, 1, ""},
};

TEST(FormatTableTest, DialogStartsOnTheGivenTypesFilter)
{
    for (const DialogCase& c : DIALOG_CASES) {
        SCOPED_TRACE(c.name);
        const FileDialogRequest request =
            ImageFileDialogRequest(c.bOpen, "/pics/shot.png", 0, c.bHasType ? &c.type : nullptr);
        EXPECT_EQ(request.bOpen, c.bOpen);
        EXPECT_EQ(request.strTitle, c.bOpen ? TEXT_OPEN_IMAGE_TITLE : TEXT_SAVE_IMAGE_TITLE);
        EXPECT_EQ(request.nFilterIndex, c.filterIndex);
        EXPECT_EQ(request.strDefaultExt, c.defaultExt);
        EXPECT_EQ(request.strFileName, "/pics/shot.png");
        ASSERT_EQ(request.aFilters.size(), static_cast<std::size_t>(LISTED_ROWS));
        EXPECT_EQ(request.aFilters[c.filterIndex - 1].description,
                  TYPE_CASES[c.filterIndex - 1].description);
    }
}

TEST(FormatTableTest, DialogTitlesAndFlags)
{
    EXPECT_STREQ(TEXT_OPEN_IMAGE_TITLE, "Open image file");
    EXPECT_STREQ(TEXT_SAVE_IMAGE_TITLE, "Save image file");

    struct FlagCase {
        bool bOpen;
        unsigned extra;
        unsigned flags;
    };
    constexpr FlagCase FLAG_CASES[] = {
        {true, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, 0x1006},
        {false, OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, 0x0806},
        {false, 0, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT},
    };
    for (const FlagCase& c : FLAG_CASES) {
        SCOPED_TRACE("extra " + std::to_string(c.extra));
        CFakeShell shell;
        std::string strPath;
        int nType = FORMAT_ALL;
        EXPECT_FALSE(PromptForImageFile(shell, c.bOpen, strPath, c.extra, &nType));
        ASSERT_EQ(shell.m_aDialogs.size(), 1u);
        EXPECT_EQ(shell.m_aDialogs[0].nFlags, c.flags);
        EXPECT_EQ(shell.m_aDialogs[0].bOpen, c.bOpen);
        EXPECT_EQ(shell.m_aDialogs[0].strTitle,
                  c.bOpen ? TEXT_OPEN_IMAGE_TITLE : TEXT_SAVE_IMAGE_TITLE);
    }
}

struct PromptCase {
    const char* name;
    bool bOpen;
    FileDialogResult result;
    int typeAfter; // starting from FORMAT_PNG
};

const PromptCase PROMPT_CASES[] = {
    {"save on all formats", false, {true, "/out/a.gif", 1}, FORMAT_ALL},
    {"save on PNG", false, {true, "/out/a.png", 4}, FORMAT_PNG},
    {"open on JBG", true, {true, "/in/a.jbg", 8}, FORMAT_JBG},
    {"save switched to TIF", false, {true, "/out/a.tif", 7}, FORMAT_TIF},
    {"filter index past the list", false, {true, "/out/a", 9}, -1},
    {"no filter index", true, {true, "/in/a", 0}, -1},
    {"cancelled keeps the type", false, {false, "/out/typed", 7}, FORMAT_PNG},
    {"cancelled with emptied name", true, {false, "", 1}, FORMAT_PNG},
};

TEST(FormatTableTest, PromptHandsBackPathAndChosenType)
{
    for (const PromptCase& c : PROMPT_CASES) {
        SCOPED_TRACE(c.name);
        CFakeShell shell;
        shell.m_aDialogResults.push_back(c.result);
        std::string strPath = "/start/name.png";
        int nType = FORMAT_PNG;
        EXPECT_EQ(PromptForImageFile(shell, c.bOpen, strPath, 0, &nType), c.result.bConfirmed);
        EXPECT_EQ(strPath, c.result.strPath);
        EXPECT_EQ(nType, c.typeAfter);
        ASSERT_EQ(shell.m_aDialogs.size(), 1u);
        EXPECT_EQ(shell.m_aDialogs[0].strFileName, "/start/name.png");
        EXPECT_EQ(shell.m_aDialogs[0].nFilterIndex, 4);
    }
}

TEST(FormatTableTest, PromptWithoutTypeStillReturnsThePath)
{
    CFakeShell shell;
    shell.m_aDialogResults.push_back({true, "/in/picked.bmp", 3});
    std::string strPath;
    EXPECT_TRUE(PromptForImageFile(shell, true, strPath, 0, nullptr));
    EXPECT_EQ(strPath, "/in/picked.bmp");
    ASSERT_EQ(shell.m_aDialogs.size(), 1u);
    EXPECT_EQ(shell.m_aDialogs[0].nFilterIndex, 2);
    EXPECT_EQ(shell.m_aDialogs[0].strDefaultExt, "bmp");
}

TEST(FormatTableTest, LongPathIsProposedWhole)
{
    // Longer than the 260 characters a fixed name buffer would hold.
    const std::string strLong = "/" + std::string(300, 'd') + "/" + std::string(200, 'n') + ".png";
    CFakeShell shell;
    std::string strPath = strLong;
    int nType = FORMAT_PNG;
    EXPECT_FALSE(PromptForImageFile(shell, false, strPath, 0, &nType));
    ASSERT_EQ(shell.m_aDialogs.size(), 1u);
    EXPECT_EQ(shell.m_aDialogs[0].strFileName, strLong);
    EXPECT_EQ(strPath, strLong);
}

} // namespace

TEST(FormatTableTest, MediaTypesAreTheDesktopsNamesForOpenableFormats)
{
    // Every type is one the desktop's database knows, listed once; types without a reader
    // (EMF) are left out.
    std::ifstream types("/usr/share/mime/types");
    if (!types)
        GTEST_SKIP() << "no shared-mime-info database";
    std::set<std::string> aKnown;
    for (std::string strLine; std::getline(types, strLine);)
        aKnown.insert(strLine);
    const std::vector<std::string> aTypes = OpenableMimeTypes();
    for (const std::string& strType : aTypes) {
        EXPECT_TRUE(aKnown.count(strType)) << strType << " is not a type the desktop knows";
        EXPECT_EQ(std::count(aTypes.begin(), aTypes.end(), strType), 1) << strType;
    }
    for (const char* pszType :
         {"image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif", "image/jp2",
          "video/x-mng", "image/x-adobe-dng", "image/x-sun-raster"})
        EXPECT_NE(std::find(aTypes.begin(), aTypes.end(), pszType), aTypes.end()) << pszType;
    EXPECT_EQ(std::find(aTypes.begin(), aTypes.end(), "image/emf"), aTypes.end());
}
