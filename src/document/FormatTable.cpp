#include "document/FormatTable.h"

#include "imaging/CodecTable.h"
#include "imaging/KitTypes.h"

#include <cctype>
#include <cstring>

namespace
{

struct ExtensionKey {
    const char* key;
    int code;
};

// Keys are compared with the first three characters of an extension, in this order.
constexpr ExtensionKey EXTENSION_MAP[] = {
    {"bmp", FORMAT_BMP}, {"jpg", FORMAT_JPG}, {"jpe", FORMAT_JPG}, {"jfi", FORMAT_JPG},
    {"gif", FORMAT_GIF}, {"png", FORMAT_PNG}, {"ico", FORMAT_ICO}, {"cur", FORMAT_ICO},
    {"tif", FORMAT_TIF}, {"tga", FORMAT_TGA}, {"pcx", FORMAT_PCX}, {"wbm", FORMAT_WBMP},
    {"wmf", FORMAT_WMF}, {"emf", FORMAT_WMF}, {"jp2", FORMAT_JP2}, {"j2k", FORMAT_JP2},
    {"jpc", FORMAT_JPC}, {"j2c", FORMAT_JPC}, {"pgx", FORMAT_PGX}, {"ras", FORMAT_RAS},
    {"pnm", FORMAT_PNM}, {"pgm", FORMAT_PNM}, {"ppm", FORMAT_PNM}, {"jbg", FORMAT_JBG},
    {"mng", FORMAT_MNG}, {"jng", FORMAT_MNG}, {"ska", FORMAT_SKA}, {"nef", FORMAT_RAW},
    {"crw", FORMAT_RAW}, {"cr2", FORMAT_RAW}, {"dng", FORMAT_RAW}, {"arw", FORMAT_RAW},
    {"erf", FORMAT_RAW}, {"3fr", FORMAT_RAW}, {"dcr", FORMAT_RAW}, {"raw", FORMAT_RAW},
    {"x3f", FORMAT_RAW}, {"mef", FORMAT_RAW}, {"raf", FORMAT_RAW}, {"mrw", FORMAT_RAW},
    {"pef", FORMAT_RAW}, {"sr2", FORMAT_RAW}, {"orf", FORMAT_RAW},
};

struct MimeRow {
    const char* mime;      // the type's name in the desktop's media-type database
    const char* extension; // an extension the database gives it; it names the format
};

// The media types of the extensions above; rows whose format this build cannot read drop out.
// EMF shares the metafile key but has no player, and some extensions (pgx, ska, jbg, erf, 3fr,
// mef) have no registered type. The desktop knows Sun raster files by their signature.
constexpr MimeRow MIME_TYPES[] = {
    {"image/bmp", "bmp"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/png", "png"},
    {"image/vnd.microsoft.icon", "ico"},
    {"image/x-win-bitmap", "cur"},
    {"image/tiff", "tif"},
    {"image/x-tga", "tga"},
    {"image/vnd.zbrush.pcx", "pcx"},
    {"image/vnd.wap.wbmp", "wbmp"},
    {"image/wmf", "wmf"},
    {"image/jp2", "jp2"},
    {"image/x-jp2-codestream", "j2c"},
    {"image/x-portable-anymap", "pnm"},
    {"image/x-portable-graymap", "pgm"},
    {"image/x-portable-pixmap", "ppm"},
    {"image/x-sun-raster", "ras"},
    {"video/x-mng", "mng"},
    {"image/x-jng", "jng"},
    {"image/x-nikon-nef", "nef"},
    {"image/x-canon-crw", "crw"},
    {"image/x-canon-cr2", "cr2"},
    {"image/x-adobe-dng", "dng"},
    {"image/x-sony-arw", "arw"},
    {"image/x-kodak-dcr", "dcr"},
    {"image/x-panasonic-rw", "raw"},
    {"image/x-sigma-x3f", "x3f"},
    {"image/x-fuji-raf", "raf"},
    {"image/x-minolta-mrw", "mrw"},
    {"image/x-pentax-pef", "pef"},
    {"image/x-sony-sr2", "sr2"},
    {"image/x-olympus-orf", "orf"},
};

// Start of the last path component: a "." in a folder name is not an extension.
std::size_t LastComponentStart(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? 0 : nSlash + 1;
}

} // namespace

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
    if (strExtension.size() < 3)
        return FORMAT_UNKNOWN;
    char aKey[3];
    for (int i = 0; i < 3; ++i)
        aKey[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(strExtension[i])));
    for (const ExtensionKey& entry : EXTENSION_MAP) {
        if (std::memcmp(aKey, entry.key, 3) == 0)
            return entry.code;
    }
    return FORMAT_UNKNOWN;
}

std::vector<std::string> OpenableMimeTypes()
{
    std::vector<std::string> aTypes;
    for (const MimeRow& row : MIME_TYPES) {
        const CodecEntry* pCodec = FindCodec(FormatFromExtension(row.extension));
        if (pCodec && pCodec->decode)
            aTypes.emplace_back(row.mime);
    }
    return aTypes;
}

// Both dialogs list the same rows. "*.cur" is missing from the first row's patterns, so such
// files show only under "ICO CUR files".
const ImageFileType g_imageFileTypes[IMAGE_FILE_TYPE_COUNT] = {
    {FORMAT_ALL, true, true, "Supported files",
     "*.bmp;*.gif;*.jpg;*.jpeg;*.png;*.ico;*.tif;*.tiff;*.tga;*.pcx;*.wbmp;*.wmf;*.emf;*.j2k;"
     "*.jp2;*.jbg;*.j2c;*.jpc;*.pgx;*.pnm;*.pgm;*.ppm;*.ras;*.mng;*.jng;*.ska;*.nef;*.crw;"
     "*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.raw;*.dng;*.pef;*.x3f;*.arw;*.sr2;*.mef;*.orf"},
    {FORMAT_BMP, true, true, "BMP files", "*.bmp"},
    {FORMAT_JPG, true, true, "JPG files", "*.jpg;*.jpeg"},
    {FORMAT_PNG, true, true, "PNG files", "*.png"},
    {FORMAT_MNG, true, true, "MNG files", "*.mng;*.jng;*.png"},
    {FORMAT_ICO, true, true, "ICO CUR files", "*.ico;*.cur"},
    {FORMAT_TIF, true, true, "TIF files", "*.tif;*.tiff"},
    {FORMAT_JBG, true, true, "JBG files", "*.jbg"},
};

namespace
{

// Every image dialog starts with these option bits; callers add their own.
constexpr unsigned IMAGE_DIALOG_FLAGS = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;

// The type an image dialog starts on when the caller gives none.
constexpr int DEFAULT_DIALOG_TYPE = FORMAT_BMP;

std::string TextOf(const char* psz)
{
    return psz ? std::string(psz) : std::string();
}

bool IsListed(const ImageFileType& row, bool bOpen)
{
    return bOpen ? row.bCanOpen : row.bCanSave;
}

const ImageFileType* RowForType(int nType)
{
    for (const ImageFileType& row : g_imageFileTypes) {
        if (row.nType == nType)
            return &row;
    }
    return nullptr;
}

// Position (from 0) among the listed rows of the first one carrying the code; 0 when none.
int FilterPositionOfType(int nType, bool bOpen)
{
    int nPosition = 0;
    for (const ImageFileType& row : g_imageFileTypes) {
        if (!IsListed(row, bOpen))
            continue;
        if (row.nType == nType)
            return nPosition;
        ++nPosition;
    }
    return 0;
}

} // namespace

std::string DescriptionForType(int nType)
{
    const ImageFileType* pRow = RowForType(nType);
    return pRow ? TextOf(pRow->pszDescription) : std::string();
}

std::string PatternsForType(int nType)
{
    const ImageFileType* pRow = RowForType(nType);
    return pRow ? TextOf(pRow->pszPatterns) : std::string();
}

int TypeForFilterIndex(int nIndex, bool bOpen)
{
    int nPosition = 0;
    for (const ImageFileType& row : g_imageFileTypes) {
        if (!IsListed(row, bOpen))
            continue;
        if (nPosition == nIndex)
            return row.nType;
        ++nPosition;
    }
    return -1;
}

std::string BuildFilterString(bool bOpen)
{
    std::string strFilter;
    for (const FileDialogFilter& filter : FilterRows(bOpen)) {
        strFilter += filter.description;
        strFilter += '\0';
        strFilter += filter.patterns;
        strFilter += '\0';
    }
    return strFilter;
}

std::vector<FileDialogFilter> FilterRows(bool bOpen)
{
    std::vector<FileDialogFilter> aFilters;
    for (const ImageFileType& row : g_imageFileTypes) {
        if (IsListed(row, bOpen))
            aFilters.push_back({TextOf(row.pszDescription), TextOf(row.pszPatterns)});
    }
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
