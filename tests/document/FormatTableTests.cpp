#include "document/FormatTable.h"

#include "FakeShell.h"
#include "imaging/CodecTable.h"
#include "imaging/KitTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// Calls f with each part of one of the table's ";"-separated lists.
template <typename F> void ForEachPart(const char* pszList, F f)
{
    std::string strList = pszList ? pszList : "";
    for (std::size_t nStart = 0; nStart < strList.size();) {
        const std::size_t nEnd = std::min(strList.find(';', nStart), strList.size());
        f(strList.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
}

std::string UpperCase(std::string str)
{
    for (char& c : str)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return str;
}

// Every extension of a row names that row's format, in any case and with more characters after
// its first three, and no two formats share those three.
TEST(FormatTableTest, EveryExtensionNamesItsOwnRow)
{
    std::map<std::string, int> aKeys;
    for (const FormatEntry& entry : FormatEntries()) {
        SCOPED_TRACE("format " + std::to_string(entry.code));
        int nExtensions = 0;
        const auto check = [&](const std::string& strExtension) {
            SCOPED_TRACE("extension \"" + strExtension + "\"");
            ++nExtensions;
            ASSERT_GE(strExtension.size(), 3u);
            EXPECT_EQ(FormatFromExtension(strExtension), entry.code);
            EXPECT_EQ(FormatFromExtension(UpperCase(strExtension)), entry.code);
            EXPECT_EQ(FormatFromExtension(strExtension + "x"), entry.code);
            const auto [it, bNew] = aKeys.emplace(strExtension.substr(0, 3), entry.code);
            EXPECT_TRUE(bNew || it->second == entry.code) << "also names " << it->second;
        };
        ForEachPart(entry.extensions, check);
        ForEachPart(entry.moreExtensions, check);
        EXPECT_GT(nExtensions, 0);
    }
}

// Every format the kit can read or write has a name, so a file of it can be opened by name and
// saved under one.
TEST(FormatTableTest, EveryCodecHasARow)
{
    for (const CodecEntry& codec : Codecs()) {
        const auto aEntries = FormatEntries();
        EXPECT_NE(std::find_if(aEntries.begin(), aEntries.end(),
                               [&](const FormatEntry& entry) { return entry.code == codec.code; }),
                  aEntries.end())
            << codec.name;
    }
}

struct ExtensionCase {
    const char* extension;
    int code;
};

// How the lookup reads what users type; the table's own names are checked above.
constexpr ExtensionCase EXTENSION_CASES[] = {
    // Only three characters count, whatever their case.
    {"JPEG", FORMAT_JPG},
    {"jpeg", FORMAT_JPG},
    {"Jpe", FORMAT_JPG},
    {"jfif", FORMAT_JPG},
    {"cur", FORMAT_ICO},
    {"TIFF", FORMAT_TIF},
    {"wbmp", FORMAT_WBMP},
    {"bmpx", FORMAT_BMP},
    {"emf", FORMAT_WMF},
    {"jbg", FORMAT_JBG},
    {"SR2", FORMAT_RAW},
    // Shorter than a key, unknown, or a key only further in.
    {"", FORMAT_UNKNOWN},
    {"ab", FORMAT_UNKNOWN},
    {"bm", FORMAT_UNKNOWN},
    {"xyz", FORMAT_UNKNOWN},
    {"pbm", FORMAT_UNKNOWN},
    {"xbmp", FORMAT_UNKNOWN},
    {"jbig", FORMAT_UNKNOWN},
    {"tar", FORMAT_UNKNOWN},
    {"sun", FORMAT_UNKNOWN},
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
        for (const FileDialogFilter& filter :
             ImageFileDialogRequest(bOpen, "", 0, nullptr).aFilters)
            strFilters += filter.description + '\0' + filter.patterns + '\0';
        EXPECT_EQ(strFilters, std::string(DIALOG_FILTERS, sizeof DIALOG_FILTERS - 1));
    }
}

// The dialogs' rows, their codes and their texts agree with each other and with the table: each
// listed row's code finds its texts, a format's own row offers its extensions, and a format
// without a row has no texts.
TEST(FormatTableTest, DialogRowsAgreeWithTheTable)
{
    for (const bool bOpen : {true, false}) {
        SCOPED_TRACE(bOpen ? "open" : "save");
        const std::vector<FileDialogFilter> aRows = FilterRows(bOpen);
        ASSERT_FALSE(aRows.empty());
        EXPECT_EQ(TypeForFilterIndex(0, bOpen), FORMAT_ALL);
        for (std::size_t i = 0; i < aRows.size(); ++i) {
            const int nType = TypeForFilterIndex(static_cast<int>(i), bOpen);
            SCOPED_TRACE("code " + std::to_string(nType));
            EXPECT_EQ(DescriptionForType(nType), aRows[i].description);
            EXPECT_EQ(PatternsForType(nType), aRows[i].patterns);
            ForEachPart(aRows[i].patterns.c_str(), [](const std::string& strPattern) {
                ASSERT_EQ(strPattern.substr(0, 2), "*.");
                EXPECT_NE(FormatFromExtension(strPattern.substr(2)), FORMAT_UNKNOWN) << strPattern;
            });
        }
        // Past the listed rows, and before the first.
        EXPECT_EQ(TypeForFilterIndex(static_cast<int>(aRows.size()), bOpen), -1);
        EXPECT_EQ(TypeForFilterIndex(-1, bOpen), -1);
    }

    std::set<int> aPositions;
    for (const FormatEntry& entry : FormatEntries()) {
        SCOPED_TRACE("format " + std::to_string(entry.code));
        EXPECT_EQ(IsSavableType(entry.code), entry.dialogRow > 0 && entry.canSave);
        if (entry.dialogRow == 0) {
            EXPECT_EQ(entry.description, nullptr);
            EXPECT_EQ(DescriptionForType(entry.code), "");
            EXPECT_EQ(PatternsForType(entry.code), "");
            continue;
        }
        EXPECT_TRUE(aPositions.insert(entry.dialogRow).second) << "position " << entry.dialogRow;
        EXPECT_TRUE(entry.canOpen || entry.canSave);
        const std::string strPatterns = std::string(";") + entry.patterns + ";";
        ForEachPart(entry.extensions, [&](const std::string& strExtension) {
            EXPECT_NE(strPatterns.find(";*." + strExtension + ";"), std::string::npos)
                << strExtension;
        });
    }
    // The own rows are numbered 1, 2, ... without a gap.
    ASSERT_FALSE(aPositions.empty());
    EXPECT_EQ(*aPositions.begin(), 1);
    EXPECT_EQ(*aPositions.rbegin(), static_cast<int>(aPositions.size()));
    for (const int nType : {FORMAT_UNKNOWN, 99}) {
        EXPECT_EQ(DescriptionForType(nType), "");
        EXPECT_EQ(PatternsForType(nType), "");
        EXPECT_FALSE(IsSavableType(nType));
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
        const std::vector<FileDialogFilter> aRows = FilterRows(c.bOpen);
        ASSERT_EQ(request.aFilters.size(), aRows.size());
        EXPECT_EQ(request.aFilters[c.filterIndex - 1].description,
                  aRows[c.filterIndex - 1].description);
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

// The desktop's media-type database as "type:*.extension" lines; empty without one.
std::vector<std::pair<std::string, std::string>> DesktopGlobs()
{
    std::vector<std::pair<std::string, std::string>> aGlobs;
    std::ifstream globs("/usr/share/mime/globs");
    for (std::string strLine; std::getline(globs, strLine);) {
        const std::size_t nColon = strLine.find(':');
        if (strLine.empty() || strLine[0] == '#' || nColon == std::string::npos ||
            strLine.compare(nColon + 1, 2, "*.") != 0)
            continue;
        aGlobs.emplace_back(strLine.substr(0, nColon), strLine.substr(nColon + 3));
    }
    return aGlobs;
}

TEST(FormatTableTest, MediaTypesAreTheDesktopsNamesForTheirRows)
{
    // Each type is one the desktop's database knows, in one row only, and the database gives it
    // an extension that names that row's format. Sun raster files it knows by ".sun" (and their
    // signature), a name this program does not take.
    const auto aGlobs = DesktopGlobs();
    if (aGlobs.empty())
        GTEST_SKIP() << "no shared-mime-info database";
    std::set<std::string> aSeen;
    for (const FormatEntry& entry : FormatEntries()) {
        ForEachPart(entry.mediaTypes, [&](const std::string& strType) {
            SCOPED_TRACE(strType);
            EXPECT_TRUE(aSeen.insert(strType).second) << "listed twice";
            bool bKnown = false, bNamesTheRow = false;
            for (const auto& [strGlobType, strExtension] : aGlobs) {
                if (strGlobType != strType)
                    continue;
                bKnown = true;
                bNamesTheRow = bNamesTheRow || FormatFromExtension(strExtension) == entry.code;
            }
            EXPECT_TRUE(bKnown) << "not a type the desktop knows";
            EXPECT_TRUE(bNamesTheRow || strType == "image/x-sun-raster");
        });
    }
}

TEST(FormatTableTest, DesktopEntryListsTheReadableFormatsTypes)
{
    // Types without a reader (JBIG has none, EMF no type) are left out.
    const std::vector<std::string> aTypes = OpenableMimeTypes();
    for (const FormatEntry& entry : FormatEntries()) {
        ForEachPart(entry.mediaTypes, [&](const std::string& strType) {
            EXPECT_EQ(std::count(aTypes.begin(), aTypes.end(), strType),
                      FindCodec(entry.code) ? 1 : 0)
                << strType;
        });
    }
    for (const char* pszType :
         {"image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif", "image/jp2",
          "video/x-mng", "image/x-adobe-dng", "image/x-sun-raster"})
        EXPECT_NE(std::find(aTypes.begin(), aTypes.end(), pszType), aTypes.end()) << pszType;
    EXPECT_EQ(std::find(aTypes.begin(), aTypes.end(), "image/emf"), aTypes.end());
}
