#include "FormatTable.h"

#include "KitTypes.h"

#include <cctype>
#include <cstring>

namespace {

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
