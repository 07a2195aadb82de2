#include "document/FormatTable.h"

#include "imaging/CodecTable.h"
#include "imaging/KitTypes.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace
{

// Extensions are looked up by their first three characters, so no two formats may share those.
// Formats without a codec (JBIG) still have their names: the lookups answer for them. EMF shares
// the metafile code but has no player; the icon row's "*.cur" is missing from "Supported files",
// so such files show only under "ICO CUR files"; and the MNG row offers "*.png" too.
constexpr FormatEntry FORMATS[] = {
    {FORMAT_BMP, "bmp", "", "image/bmp", 1, "BMP files", "*.bmp", true, true},
    {FORMAT_GIF, "gif", "", "image/gif", 0, nullptr, nullptr, false, false},
    {FORMAT_JPG, "jpg;jpeg", "jpe;jfif", "image/jpeg", 2, "JPG files", "*.jpg;*.jpeg", true, true},
    {FORMAT_PNG, "png", "", "image/png", 3, "PNG files", "*.png", true, true},
    {FORMAT_ICO, "ico", "cur", "image/vnd.microsoft.icon;image/x-win-bitmap", 5, "ICO CUR files",
     "*.ico;*.cur", true, true},
    {FORMAT_TIF, "tif;tiff", "", "image/tiff", 6, "TIF files", "*.tif;*.tiff", true, true},
    {FORMAT_TGA, "tga", "", "image/x-tga", 0, nullptr, nullptr, false, false},
    {FORMAT_PCX, "pcx", "", "image/vnd.zbrush.pcx", 0, nullptr, nullptr, false, false},
    {FORMAT_WBMP, "wbmp", "", "image/vnd.wap.wbmp", 0, nullptr, nullptr, false, false},
    {FORMAT_WMF, "wmf;emf", "", "image/wmf", 0, nullptr, nullptr, false, false},
    {FORMAT_JP2, "j2k;jp2", "", "image/jp2", 0, nullptr, nullptr, false, false},
    {FORMAT_JBG, "jbg", "", "", 7, "JBG files", "*.jbg", true, true},
    {FORMAT_JPC, "j2c;jpc", "", "image/x-jp2-codestream", 0, nullptr, nullptr, false, false},
    {FORMAT_PGX, "pgx", "", "", 0, nullptr, nullptr, false, false},
    {FORMAT_PNM, "pnm;pgm;ppm", "",
     "image/x-portable-anymap;image/x-portable-graymap;image/x-portable-pixmap", 0, nullptr,
     nullptr, false, false},
    // The desktop knows Sun raster files by their signature and by ".sun".
    {FORMAT_RAS, "ras", "", "image/x-sun-raster", 0, nullptr, nullptr, false, false},
    {FORMAT_MNG, "mng;jng", "", "video/x-mng;image/x-jng", 4, "MNG files", "*.mng;*.jng;*.png",
     true, true},
    {FORMAT_SKA, "ska", "", "", 0, nullptr, nullptr, false, false},
    // Camera raw files; erf, 3fr and mef have no registered media type.
    {FORMAT_RAW, "nef;crw;cr2;mrw;raf;erf;3fr;dcr;raw;dng;pef;x3f;arw;sr2;mef;orf", "",
     "image/x-nikon-nef;image/x-canon-crw;image/x-canon-cr2;image/x-minolta-mrw;image/x-fuji-raf;"
     "image/x-kodak-dcr;image/x-panasonic-rw;image/x-adobe-dng;image/x-pentax-pef;"
     "image/x-sigma-x3f;image/x-sony-arw;image/x-sony-sr2;image/x-olympus-orf",
     0, nullptr, nullptr, false, false},
};

constexpr std::size_t EXTENSION_KEY_LENGTH = 3;

// Calls f with each part of a ";"-separated list; an empty list has none.
template <typename F> void ForEachPart(std::string_view list, F f)
{
    while (!list.empty()) {
        const std::size_t nEnd = std::min(list.find(';'), list.size());
        f(list.substr(0, nEnd));
        list.remove_prefix(std::min(nEnd + 1, list.size()));
    }
}

bool HasExtensionKey(const FormatEntry& entry, std::string_view key)
{
    bool bFound = false;
    const auto compare = [&](std::string_view extension) {
        bFound = bFound || extension.substr(0, EXTENSION_KEY_LENGTH) == key;
    };
    ForEachPart(entry.extensions, compare);
    ForEachPart(entry.moreExtensions, compare);
    return bFound;
}

// Start of the last path component: a "." in a folder name is not an extension.
std::size_t LastComponentStart(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? 0 : nSlash + 1;
}

// The dialogs' first row, listing every format's extensions together.
constexpr const char ALL_FORMATS_DESCRIPTION[] = "Supported files";

std::string AllFormatsPatterns()
{
    std::string strPatterns;
    for (const FormatEntry& entry : FORMATS) {
        ForEachPart(entry.extensions, [&](std::string_view extension) {
            strPatterns += strPatterns.empty() ? "*." : ";*.";
            strPatterns += extension;
        });
    }
    return strPatterns;
}

struct DialogRow {
    int nType;
    std::string strDescription;
    std::string strPatterns;
};

// The rows the open or save dialog lists: "Supported files", then the formats' own rows.
std::vector<DialogRow> MakeDialogRows(bool bOpen)
{
    std::vector<const FormatEntry*> aOwn;
    for (const FormatEntry& entry : FORMATS) {
        if (entry.dialogRow > 0 && (bOpen ? entry.canOpen : entry.canSave))
            aOwn.push_back(&entry);
    }
    std::sort(aOwn.begin(), aOwn.end(), [](const FormatEntry* a, const FormatEntry* b) {
        return a->dialogRow < b->dialogRow;
    });
    std::vector<DialogRow> aRows{{FORMAT_ALL, ALL_FORMATS_DESCRIPTION, AllFormatsPatterns()}};
    for (const FormatEntry* pEntry : aOwn)
        aRows.push_back({pEntry->code, pEntry->description, pEntry->patterns});
    return aRows;
}

const std::vector<DialogRow>& DialogRows(bool bOpen)
{
    static const std::vector<DialogRow> s_aOpen = MakeDialogRows(true);
    static const std::vector<DialogRow> s_aSave = MakeDialogRows(false);
    return bOpen ? s_aOpen : s_aSave;
}

// The row carrying the code in either dialog; null when neither has one.
const DialogRow* RowForType(int nType)
{
    for (const bool bOpen : {true, false}) {
        for (const DialogRow& row : DialogRows(bOpen)) {
            if (row.nType == nType)
                return &row;
        }
    }
    return nullptr;
}

// Position (from 0) among the listed rows of the one carrying the code; 0 when none.
int FilterPositionOfType(int nType, bool bOpen)
{
    const std::vector<DialogRow>& aRows = DialogRows(bOpen);
    for (std::size_t i = 0; i < aRows.size(); ++i) {
        if (aRows[i].nType == nType)
            return static_cast<int>(i);
    }
    return 0;
}

// Every image dialog starts with these option bits; callers add their own.
constexpr unsigned IMAGE_DIALOG_FLAGS = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;

// The type an image dialog starts on when the caller gives none.
constexpr int DEFAULT_DIALOG_TYPE = FORMAT_BMP;

} // namespace

std::span<const FormatEntry> FormatEntries()
{
    return FORMATS;
}

std::string ExtensionOf(const std::string& strPath)
{
    const std::size_t nDot = strPath.find_last_of('.');
    if (nDot == std::string::npos || nDot < LastComponentStart(strPath))
        return {};
    return strPath.substr(nDot + 1);
}

std::string StripExtension(const std::string& strPath)
{
    const std::size_t nDot = strPath.find_last_of('.');
    if (nDot == std::string::npos || nDot < LastComponentStart(strPath))
        return strPath;
    return strPath.substr(0, nDot);
}

int FormatFromExtension(const std::string& strExtension)
{
    if (strExtension.size() < EXTENSION_KEY_LENGTH)
        return FORMAT_UNKNOWN;
    char aKey[EXTENSION_KEY_LENGTH];
    for (std::size_t i = 0; i < EXTENSION_KEY_LENGTH; ++i)
        aKey[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(strExtension[i])));
    const std::string_view key(aKey, EXTENSION_KEY_LENGTH);
    for (const FormatEntry& entry : FORMATS) {
        if (HasExtensionKey(entry, key))
            return entry.code;
    }
    return FORMAT_UNKNOWN;
}

std::vector<std::string> OpenableMimeTypes()
{
    std::vector<std::string> aTypes;
    for (const FormatEntry& entry : FORMATS) {
        if (FindCodec(entry.code))
            ForEachPart(entry.mediaTypes,
                        [&](std::string_view type) { aTypes.emplace_back(type); });
    }
    return aTypes;
}

std::string DescriptionForType(int nType)
{
    const DialogRow* pRow = RowForType(nType);
    return pRow ? pRow->strDescription : std::string();
}

std::string PatternsForType(int nType)
{
    const DialogRow* pRow = RowForType(nType);
    return pRow ? pRow->strPatterns : std::string();
}

int TypeForFilterIndex(int nIndex, bool bOpen)
{
    const std::vector<DialogRow>& aRows = DialogRows(bOpen);
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= aRows.size())
        return -1;
    return aRows[static_cast<std::size_t>(nIndex)].nType;
}

bool IsSavableType(int nType)
{
    const std::vector<DialogRow>& aRows = DialogRows(false);
    return std::any_of(aRows.begin(), aRows.end(),
                       [nType](const DialogRow& row) { return row.nType == nType; });
}

std::vector<FileDialogFilter> FilterRows(bool bOpen)
{
    std::vector<FileDialogFilter> aFilters;
    for (const DialogRow& row : DialogRows(bOpen))
        aFilters.push_back({row.strDescription, row.strPatterns});
    return aFilters;
}

FileDialogRequest ImageFileDialogRequest(bool bOpen, const std::string& strPath,
                                         unsigned nExtraFlags, const int* pnType)
{
    const int nInitialType = pnType && *pnType != 0 ? *pnType : DEFAULT_DIALOG_TYPE;

    FileDialogRequest request;
    request.bOpen = bOpen;
    request.strTitle = bOpen ? TEXT_OPEN_IMAGE_TITLE : TEXT_SAVE_IMAGE_TITLE;
    request.nFlags = IMAGE_DIALOG_FLAGS | nExtraFlags;
    request.nFilterIndex = FilterPositionOfType(nInitialType, bOpen) + 1;
    // The three letters after "*." of the type's first pattern; it stays with the type the
    // dialog starts on, whatever filter the user picks later.
    const std::string strPatterns = PatternsForType(nInitialType);
    if (strPatterns.size() > 2)
        request.strDefaultExt = strPatterns.substr(2, 3);
    request.aFilters = FilterRows(bOpen);
    request.strFileName = strPath;
    return request;
}

bool PromptForImageFile(CShellServices& shell, bool bOpen, std::string& strPath,
                        unsigned nExtraFlags, int* pnType)
{
    const FileDialogResult result =
        shell.RunFileDialog(ImageFileDialogRequest(bOpen, strPath, nExtraFlags, pnType));
    strPath = result.strPath;
    if (result.bConfirmed && pnType)
        *pnType = TypeForFilterIndex(result.nFilterIndex - 1, bOpen);
    return result.bConfirmed;
}
