// BMP: a 14-byte file header ("BM", file size, two reserved words, offset of the pixels)
// followed by a device-independent bitmap (BmpDib.h). The DIB reader here also serves the
// icon codec, whose entries are DIBs without the file header.
//
// Reading takes 1, 2, 4, 8, 16, 24 and 32 bits, uncompressed, RLE8, RLE4, 24-bit RLE (in the
// 64-byte extended header) and bit fields of any position and width; writing gives 1, 4, 8
// and 24 bits with a 40-byte header, and 32 bits with a 108-byte header whose alpha mask
// names the fourth byte when the image has an alpha channel.

#include "imaging/codecs/BmpDib.h"
#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/KitProgress.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace dib
{

namespace
{

// How the pixel section is laid out, whatever the header called it.
enum class PixelCoding { Plain, Rle8, Rle4, Rle24, BitFields };

struct DibHeader {
    std::uint32_t headerBytes = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // as stored: negative for top-down rows
    std::uint32_t bpp = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::int32_t ppmX = 0;
    std::int32_t ppmY = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
    bool alphaMask = false;               // masks[3] comes from the file
    std::uint32_t profileOffset = 0;      // from the header's start; 0 without a profile
    std::uint32_t profileBytes = 0;
};

// The extended headers of 16 to 64 bytes share the first 40 bytes' layout with the info
// header, but their compression 3 and 4 mean Huffman 1D and 24-bit RLE. The 40-, 52- and
// 56-byte sizes are read as the info header and its bit-field variants.
bool IsExtendedOs2Size(std::uint32_t n)
{
    return n >= 16 && n <= 64 && n != INFO_HEADER_BYTES && n != 52 && n != 56;
}

bool IsKnownHeaderSize(std::uint32_t n)
{
    return n == CORE_HEADER_BYTES || (n >= 16 && n <= 64) || n == V4_HEADER_BYTES ||
           n == V5_HEADER_BYTES;
}

constexpr std::uint32_t PROFILE_EMBEDDED = 0x4D424544; // 'MBED'
// Rows stored bottom up are read from the end of the file in blocks of about this size.
constexpr std::uint64_t BOTTOM_UP_BLOCK_BYTES = 1 << 20;

bool ReadHeader(CByteReader& rd, const DibOptions& opt, const CKitImage& image, DibHeader& hdr)
{
    std::uint8_t a[V5_HEADER_BYTES] = {};
    if (!rd.Read(a, 4))
        return image.Fail("%s: header truncated", opt.name);
    hdr.headerBytes = LoadU32LE(a);
    if (!IsKnownHeaderSize(hdr.headerBytes))
        return image.Fail("%s: unsupported header size %u", opt.name, hdr.headerBytes);
    if (!rd.Read(a + 4, hdr.headerBytes - 4))
        return image.Fail("%s: header truncated", opt.name);

    if (hdr.headerBytes == CORE_HEADER_BYTES) {
        hdr.width = LoadU16LE(a + 4);
        hdr.height = LoadU16LE(a + 6);
        hdr.bpp = LoadU16LE(a + 10);
        return true;
    }
    // Shorter extended headers leave the later fields zero, which is what they mean.
    hdr.width = static_cast<std::int32_t>(LoadU32LE(a + 4));
    hdr.height = static_cast<std::int32_t>(LoadU32LE(a + 8));
    hdr.bpp = LoadU16LE(a + 14);
    hdr.compression = LoadU32LE(a + 16);
    hdr.ppmX = static_cast<std::int32_t>(LoadU32LE(a + 24));
    hdr.ppmY = static_cast<std::int32_t>(LoadU32LE(a + 28));
    hdr.colorsUsed = LoadU32LE(a + 32);
    if (hdr.headerBytes >= 52 && !IsExtendedOs2Size(hdr.headerBytes)) {
        hdr.masks = {LoadU32LE(a + 40), LoadU32LE(a + 44), LoadU32LE(a + 48), 0};
        if (hdr.headerBytes >= 56) {
            hdr.masks[3] = LoadU32LE(a + 52);
            hdr.alphaMask = true;
        }
        if (hdr.headerBytes == V5_HEADER_BYTES && LoadU32LE(a + 56) == PROFILE_EMBEDDED) {
            hdr.profileOffset = LoadU32LE(a + 112);
            hdr.profileBytes = LoadU32LE(a + 116);
        }
    } else if (hdr.headerBytes == INFO_HEADER_BYTES &&
               (hdr.compression == COMPRESSION_BITFIELDS ||
                hdr.compression == COMPRESSION_ALPHABITFIELDS)) {
        // The 40-byte header keeps its masks just after itself.
        const std::size_t nMasks = hdr.compression == COMPRESSION_ALPHABITFIELDS ? 4 : 3;
        std::uint8_t m[16] = {};
        if (!rd.Read(m, 4 * nMasks))
            return image.Fail("%s: bit-field masks truncated", opt.name);
        hdr.masks = {LoadU32LE(m), LoadU32LE(m + 4), LoadU32LE(m + 8), LoadU32LE(m + 12)};
        hdr.alphaMask = nMasks == 4;
    }
    return true;
}

bool ChooseCoding(const DibHeader& hdr, const DibOptions& opt, const CKitImage& image,
                  PixelCoding& coding)
{
    const bool bOs2 = IsExtendedOs2Size(hdr.headerBytes);
    switch (hdr.compression) {
    case COMPRESSION_RGB:
        coding = PixelCoding::Plain;
        break;
    case COMPRESSION_RLE8:
        coding = PixelCoding::Rle8;
        break;
    case COMPRESSION_RLE4:
        coding = PixelCoding::Rle4;
        break;
    case COMPRESSION_BITFIELDS:
        if (bOs2)
            return image.Fail("%s: Huffman 1D compression is not supported", opt.name);
        coding = PixelCoding::BitFields;
        break;
    case COMPRESSION_JPEG:
        if (!bOs2)
            return image.Fail("%s: embedded JPEG data is not supported", opt.name);
        coding = PixelCoding::Rle24;
        break;
    case COMPRESSION_PNG:
        return image.Fail("%s: embedded PNG data is not supported", opt.name);
    case COMPRESSION_ALPHABITFIELDS:
        coding = PixelCoding::BitFields;
        break;
    default:
        return image.Fail("%s: unknown compression %u", opt.name, hdr.compression);
    }
    const std::uint32_t nNeeded = coding == PixelCoding::Rle8    ? 8
                                  : coding == PixelCoding::Rle4  ? 4
                                  : coding == PixelCoding::Rle24 ? 24
                                                                 : 0;
    if (nNeeded && hdr.bpp != nNeeded)
        return image.Fail("%s: compression %u with %u bits per pixel", opt.name, hdr.compression,
                          hdr.bpp);
    if (coding == PixelCoding::BitFields && hdr.bpp != 16 && hdr.bpp != 32)
        return image.Fail("%s: bit fields with %u bits per pixel", opt.name, hdr.bpp);
    if (opt.icon && coding != PixelCoding::Plain && coding != PixelCoding::BitFields)
        return image.Fail("%s: compressed icon bitmaps are not supported", opt.name);
    return true;
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
class CChannel
{
public:
    explicit CChannel(std::uint32_t nMask)
    {
        if (!nMask)
            return;
        m_nMask = nMask;
        m_nShift = static_cast<std::uint32_t>(__builtin_ctz(nMask));
        m_nMax = nMask >> m_nShift;
        // Narrow channels, the common case, go through a table.
        if (m_nMax < 65536) {
            m_aTable.resize(m_nMax + 1);
            for (std::uint32_t v = 0; v <= m_nMax; ++v)
                m_aTable[v] = Scale(v);
        }
    }

    bool Present() const { return m_nMask != 0; }

    std::uint8_t operator()(std::uint32_t nPixel) const
    {
        if (!m_nMask)
            return 0;
        const std::uint32_t v = (nPixel & m_nMask) >> m_nShift;
        return m_aTable.empty() ? Scale(v) : m_aTable[v];
    }

private:
    std::uint8_t Scale(std::uint32_t v) const
    {
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255) / m_nMax);
    }

    std::uint32_t m_nMask = 0;
    std::uint32_t m_nShift = 0;
    std::uint32_t m_nMax = 0;
    std::vector<std::uint8_t> m_aTable;
};

// Turns one stored row into a kit row (and alpha row) for the depths that need converting.
class CRowConverter
{
public:
    CRowConverter(std::uint32_t nBpp, const std::array<std::uint32_t, 4>& masks)
        : m_nBpp(nBpp), m_red(masks[0]), m_green(masks[1]), m_blue(masks[2]), m_alpha(masks[3]),
          m_bStandard32(nBpp == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 &&
                        masks[2] == 0x000000FF && (masks[3] == 0xFF000000 || masks[3] == 0))
    {
    }

    bool HasAlpha() const { return m_alpha.Present(); }

    // The whole pixels of nBytes stored bytes, at most nWidth.
    std::uint32_t PixelsIn(std::size_t nBytes, std::uint32_t nWidth) const
    {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(nWidth, std::uint64_t{nBytes} * 8 / m_nBpp));
    }

    void Convert(const std::uint8_t* pSrc, std::uint32_t nWidth, std::uint8_t* pDst,
                 std::uint8_t* pAlpha, DibResult& result) const
    {
        if (m_nBpp == 2) {
            for (std::uint32_t x = 0; x < nWidth; ++x)
                KitSetIndexInRow(
                    pDst, x, 4, static_cast<std::uint8_t>((pSrc[x >> 2] >> (6 - 2 * (x & 3))) & 3));
            return;
        }
        std::uint8_t nOr = 0, nAnd = 255;
        if (m_bStandard32) {
            for (std::uint32_t x = 0; x < nWidth; ++x, pSrc += 4, pDst += 3) {
                pDst[0] = pSrc[0];
                pDst[1] = pSrc[1];
                pDst[2] = pSrc[2];
                if (pAlpha) {
                    pAlpha[x] = pSrc[3];
                    nOr |= pSrc[3];
                    nAnd &= pSrc[3];
                }
            }
        } else {
            const std::uint32_t nStep = m_nBpp / 8;
            for (std::uint32_t x = 0; x < nWidth; ++x, pSrc += nStep, pDst += 3) {
                const std::uint32_t px = nStep == 2 ? LoadU16LE(pSrc) : LoadU32LE(pSrc);
                pDst[0] = m_blue(px);
                pDst[1] = m_green(px);
                pDst[2] = m_red(px);
                if (pAlpha) {
                    const std::uint8_t a = m_alpha(px);
                    pAlpha[x] = a;
                    nOr |= a;
                    nAnd &= a;
                }
            }
        }
        if (pAlpha && nWidth) {
            result.alphaNonZero |= nOr != 0;
            result.alphaNotOpaque |= nAnd != 255;
        }
    }

private:
    std::uint32_t m_nBpp;
    CChannel m_red, m_green, m_blue, m_alpha;
    bool m_bStandard32;
};

// Reads one stored row into row y of the image; false on a short read, which keeps what
// arrived: the pixels that came are converted, the rest of the row stays blank and untouched.
bool ReadPlainRow(CByteReader& rd, const CRowConverter& converter, std::span<std::uint8_t> aRow,
                  bool bDirect, std::uint64_t nRowBytes, std::uint32_t y, CKitImage& decoded,
                  DibResult& result)
{
    if (bDirect)
        return rd.ReadSome(decoded.RowBits(y), nRowBytes) == nRowBytes;
    const std::size_t nGot = rd.ReadSome(aRow.data(), aRow.size());
    converter.Convert(aRow.data(), converter.PixelsIn(nGot, decoded.ImageWidth()),
                      decoded.RowBits(y), result.alphaFromPixels ? decoded.AlphaRow(y) : nullptr,
                      result);
    return nGot == aRow.size();
}

// Reads uncompressed rows; a short read keeps what arrived and leaves later rows zero.
void ReadPlainRows(CByteReader& rd, const DibHeader& hdr, const std::array<std::uint32_t, 4>& masks,
                   bool bTopDown, CKitImage& decoded, DibResult& result)
{
    const std::uint32_t nWidth = decoded.ImageWidth();
    const std::uint32_t nHeight = decoded.ImageHeight();
    const std::uint64_t nRowBytes = DibRowBytes(nWidth, hdr.bpp);
    const bool bDirect = hdr.bpp == decoded.BitsPerPixel();
    const CRowConverter converter(hdr.bpp, masks);
    // The row buffer is filled by reading, so its pages are touched only by bytes that came;
    // the alpha plane starts clear, as the blank rows of a file cut short stay.
    const std::size_t nBuffer = bDirect ? 0 : static_cast<std::size_t>(nRowBytes);
    const std::unique_ptr<std::uint8_t[]> pRow(new std::uint8_t[std::max<std::size_t>(nBuffer, 1)]);
    const std::span<std::uint8_t> aRow(pRow.get(), nBuffer);
    if (converter.HasAlpha() && decoded.CreateAlpha(0))
        result.alphaFromPixels = true;

    // Rows stored bottom up give the top of the picture last. When someone follows the rows
    // as they come (to show the top of a large picture at once) and the file holds them all,
    // they are read from the end of the file, in blocks read forward, the top block first.
    KitProgress* pProgress = rd.Progress();
    if (!bTopDown && pProgress && pProgress->onRows && nRowBytes &&
        rd.Remaining() / nRowBytes >= nHeight) {
        const std::uint64_t nStart = rd.Tell();
        const std::uint32_t nBlockRows = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, BOTTOM_UP_BLOCK_BYTES / nRowBytes));
        std::uint32_t nFromTop = 0;
        while (nFromTop < nHeight) {
            const std::uint32_t yEnd = nHeight - nFromTop;
            const std::uint32_t yStart = yEnd - std::min(nBlockRows, yEnd);
            if (!rd.Seek(nStart + yStart * nRowBytes))
                break;
            std::uint32_t y = yStart;
            for (; y < yEnd; ++y) {
                if (!ReadPlainRow(rd, converter, aRow, bDirect, nRowBytes, y, decoded, result))
                    break;
            }
            if (y < yEnd)
                break;
            nFromTop = nHeight - yStart;
            pProgress->RowsDone(decoded, nFromTop);
        }
        result.complete = nFromTop == nHeight;
        result.rows = nFromTop;
        return;
    }

    std::uint32_t nRows = 0;
    for (; nRows < nHeight; ++nRows) {
        const std::uint32_t y = bTopDown ? decoded.KitRowFromTop(nRows) : nRows;
        if (!ReadPlainRow(rd, converter, aRow, bDirect, nRowBytes, y, decoded, result))
            break;
    }
    result.complete = nRows == nHeight;
    result.rows = nRows;
}

// Run-length data: runs of one value, absolute runs padded to 16 bits, and the escapes end of
// line, end of bitmap and delta. Pixels past the right edge are dropped; pixels no code
// reaches stay zero; a stream that stops early leaves the rest of the image zero.
void ReadRleRows(CByteReader& rd, PixelCoding coding, CKitImage& decoded, DibResult& result)
{
    std::vector<std::uint8_t> aData(static_cast<std::size_t>(rd.Remaining()));
    aData.resize(rd.ReadSome(aData.data(), aData.size()));
    const std::uint8_t* d = aData.data();
    const std::size_t n = aData.size();

    const std::uint32_t nWidth = decoded.ImageWidth();
    const std::uint32_t nHeight = decoded.ImageHeight();
    const std::uint32_t nPixelBytes = coding == PixelCoding::Rle24 ? 3 : 1;
    std::uint32_t x = 0, y = 0;
    std::uint8_t* pRow = decoded.RowBits(0);
    auto put = [&](const std::uint8_t* pValue, std::uint8_t nIndex) {
        if (x < nWidth) {
            if (coding == PixelCoding::Rle24)
                std::memcpy(pRow + std::size_t{x} * 3, pValue, 3);
            else if (coding == PixelCoding::Rle8)
                pRow[x] = nIndex;
            else
                KitSetIndexInRow(pRow, x, 4, nIndex);
        }
        ++x;
    };

    std::size_t p = 0;
    while (y < nHeight && p + 2 <= n) {
        const std::uint8_t nCount = d[p++];
        if (nCount) {
            // A run of one value (two alternating nibbles for RLE4).
            if (p + nPixelBytes > n)
                break;
            const std::uint8_t* pValue = d + p;
            p += nPixelBytes;
            for (std::uint32_t i = 0; i < nCount && x < nWidth; ++i)
                put(pValue, coding == PixelCoding::Rle4
                                ? ((i & 1) ? (*pValue & 0x0F) : (*pValue >> 4))
                                : *pValue);
            continue;
        }
        const std::uint8_t nCode = d[p++];
        if (nCode == 0) {
            x = 0;
            if (++y < nHeight)
                pRow = decoded.RowBits(y);
        } else if (nCode == 1) {
            result.complete = true;
            return;
        } else if (nCode == 2) {
            if (p + 2 > n)
                break;
            x += d[p];
            y += d[p + 1];
            p += 2;
            if (y < nHeight)
                pRow = decoded.RowBits(y);
        } else {
            // An absolute run of nCode pixels, padded to a 16-bit boundary.
            const std::size_t nBytes =
                coding == PixelCoding::Rle4 ? (nCode + 1u) / 2u : std::size_t{nCode} * nPixelBytes;
            const std::size_t nAvail = std::min(nBytes, n - p);
            for (std::uint32_t i = 0; i < nCode; ++i) {
                const std::size_t nAt =
                    coding == PixelCoding::Rle4 ? i / 2 : std::size_t{i} * nPixelBytes;
                if (nAt + nPixelBytes > nAvail)
                    break;
                const std::uint8_t* pValue = d + p + nAt;
                put(pValue, coding == PixelCoding::Rle4
                                ? ((i & 1) ? (*pValue & 0x0F) : (*pValue >> 4))
                                : *pValue);
            }
            p += nBytes + (nBytes & 1);
        }
    }
    result.complete = y >= nHeight;
    result.rows = result.complete ? nHeight : y;
}

std::int32_t DpiFromPpm(std::int32_t nPpm)
{
    return static_cast<std::int32_t>((std::int64_t{nPpm} * 254 + 5000) / 10000);
}

// A DIB header that passed every check, with what it tells of the image.
struct CheckedDib {
    DibHeader hdr;
    PixelCoding coding = PixelCoding::Plain;
    KitImageInfo info;
    bool alphaInPixels = false; // only the pixels can tell whether the image has alpha
};

// Reads the header and makes every check the header allows: what decoding reads first and
// what info reads alone. False with the reason set on image.
bool ReadCheckedHeader(CByteReader& rd, const DibOptions& opt, const CKitImage& image,
                       CheckedDib& dib)
{
    DibHeader& hdr = dib.hdr;
    if (!ReadHeader(rd, opt, image, hdr) || !ChooseCoding(hdr, opt, image, dib.coding))
        return false;
    const std::uint32_t nBpp = hdr.bpp;
    if (nBpp != 1 && nBpp != 2 && nBpp != 4 && nBpp != 8 && nBpp != 16 && nBpp != 24 && nBpp != 32)
        return image.Fail("%s: unsupported bit depth %u", opt.name, nBpp);
    if (hdr.width <= 0)
        return image.Fail("%s: bad width %lld", opt.name, static_cast<long long>(hdr.width));
    const bool bTopDown = hdr.height < 0;
    std::int64_t nRows = bTopDown ? -hdr.height : hdr.height;
    if (opt.icon)
        nRows /= 2; // the AND mask's rows follow the colour rows
    if (nRows == 0)
        return image.Fail("%s: bad height %lld", opt.name, static_cast<long long>(hdr.height));
    if (bTopDown && dib.coding != PixelCoding::Plain && dib.coding != PixelCoding::BitFields)
        return image.Fail("%s: a compressed bitmap cannot be stored top-down", opt.name);

    dib.info.format = opt.format;
    dib.info.width = static_cast<std::uint32_t>(hdr.width);
    dib.info.height = static_cast<std::uint32_t>(nRows);
    dib.info.bpp = nBpp == 2 ? 4 : nBpp > 8 ? 24 : nBpp;
    dib.info.frames = 1;
    dib.info.dpiX = hdr.ppmX > 0 ? DpiFromPpm(hdr.ppmX) : 96;
    dib.info.dpiY = hdr.ppmY > 0 ? DpiFromPpm(hdr.ppmY) : 96;
    // As DecodeDib chooses the masks: 32-bit plain rows carry alpha in their fourth byte,
    // bit fields only with an alpha mask from the file.
    dib.alphaInPixels = (dib.coding == PixelCoding::Plain && nBpp == 32) ||
                        (dib.coding == PixelCoding::BitFields && hdr.alphaMask && hdr.masks[3]);
    return true;
}

} // namespace

bool ReadDibInfo(CByteReader& rd, const DibOptions& opt, const CKitImage& image, KitImageInfo& info,
                 bool& bAlphaInPixels)
{
    CheckedDib dib;
    if (!ReadCheckedHeader(rd, opt, image, dib))
        return false;
    info = dib.info;
    bAlphaInPixels = dib.alphaInPixels;
    return true;
}

std::uint64_t DibRowBytes(std::uint32_t nWidth, std::uint32_t nBpp)
{
    return ((std::uint64_t{nWidth} * nBpp + 31) / 32) * 4;
}

bool DecodeDib(CByteReader& rd, const DibOptions& opt, CKitImage& decoded, const CKitImage& image,
               DibResult& result)
{
    const std::uint64_t nHeaderStart = rd.Tell();
    CheckedDib dib;
    if (!ReadCheckedHeader(rd, opt, image, dib))
        return false;
    const DibHeader& hdr = dib.hdr;
    const PixelCoding coding = dib.coding;
    const std::uint32_t nBpp = hdr.bpp;
    const bool bTopDown = hdr.height < 0;

    // Create applies the memory limit before anything is allocated.
    if (!decoded.Create(dib.info.width, dib.info.height, dib.info.bpp, opt.format))
        return image.FailFrom(decoded);

    // Palette: at most 2^bpp entries, no more than the header says, than fit before the
    // pixels, or than the file holds. Slots the file does not fill are black.
    const std::uint64_t nPaletteStart = rd.Tell();
    const std::uint32_t nEntryBytes = hdr.headerBytes == CORE_HEADER_BYTES ? 3 : 4;
    std::uint64_t nEntries = 0;
    if (nBpp <= 8) {
        nEntries = 1u << nBpp;
        if (hdr.colorsUsed)
            nEntries = std::min<std::uint64_t>(nEntries, hdr.colorsUsed);
    } else if (hdr.colorsUsed) {
        nEntries = std::min<std::uint32_t>(hdr.colorsUsed, 256); // skipped, never used
    }
    if (opt.pixelStart >= nPaletteStart && opt.pixelStart)
        nEntries = std::min(nEntries, (opt.pixelStart - nPaletteStart) / nEntryBytes);
    nEntries = std::min(nEntries, rd.Remaining() / nEntryBytes);
    std::array<std::uint8_t, 256 * 4> aPalette{};
    rd.Read(aPalette.data(), static_cast<std::size_t>(nEntries * nEntryBytes));
    if (nBpp <= 8) {
        for (std::uint32_t i = 0; i < decoded.PaletteSize(); ++i) {
            const std::uint8_t* c = aPalette.data() + std::size_t{i} * nEntryBytes;
            decoded.SetPaletteEntry(i, i < nEntries ? RGBQUAD{c[0], c[1], c[2], 0}
                                                    : RGBQUAD{0, 0, 0, 0});
        }
    }

    const std::uint64_t nPixelStart =
        opt.pixelStart >= nPaletteStart ? opt.pixelStart : nPaletteStart + nEntries * nEntryBytes;
    if (!rd.Seek(nPixelStart) || rd.Remaining() == 0)
        return image.Fail("%s: pixel data missing", opt.name);

    result.fileBpp = nBpp;
    result.compression = hdr.compression;
    result.topDown = bTopDown;
    if (hdr.profileOffset && hdr.profileBytes) {
        result.profileStart = nHeaderStart + hdr.profileOffset;
        result.profileEnd = result.profileStart + hdr.profileBytes;
    }
    result.ppmX = hdr.ppmX;
    result.ppmY = hdr.ppmY;
    if (coding == PixelCoding::Plain || coding == PixelCoding::BitFields) {
        std::array<std::uint32_t, 4> masks = hdr.masks;
        if (coding == PixelCoding::Plain) {
            if (nBpp == 16) {
                masks = {0x7C00, 0x03E0, 0x001F, 0};
            } else if (nBpp == 32) {
                // The fourth byte is alpha when a later header's alpha mask says so; otherwise
                // it counts as alpha unless every pixel leaves it zero (the caller decides).
                masks = {0x00FF0000, 0x0000FF00, 0x000000FF,
                         hdr.alphaMask && hdr.masks[3] ? hdr.masks[3] : 0xFF000000u};
            }
        } else if (!hdr.alphaMask) {
            masks[3] = 0;
        }
        result.alphaDeclared = hdr.alphaMask && hdr.masks[3] != 0;
        ReadPlainRows(rd, hdr, masks, bTopDown, decoded, result);
        result.pixelEnd =
            nPixelStart + DibRowBytes(decoded.ImageWidth(), nBpp) * decoded.ImageHeight();
    } else {
        ReadRleRows(rd, coding, decoded, result);
        result.pixelEnd = rd.Tell();
    }

    decoded.SetDpi(dib.info.dpiX, dib.info.dpiY);
    decoded.SetFrameCount(1);
    return true;
}

} // namespace dib

namespace
{

constexpr std::uint32_t FILE_HEADER_BYTES = 14;

std::int32_t PpmFromDpi(std::int32_t nDpi)
{
    return nDpi > 0 ? static_cast<std::int32_t>((std::int64_t{nDpi} * 10000 + 127) / 254) : 0;
}

} // namespace

bool BmpIsFormat(std::span<const std::uint8_t> head)
{
    if (head.size() < 2 || head[0] != 'B' || head[1] != 'M')
        return false;
    if (head.size() < 18)
        return true; // a short file is still ours to refuse with a reason
    const std::uint32_t nHeader = LoadU32LE(head.data() + 14);
    return nHeader >= dib::CORE_HEADER_BYTES && nHeader <= dib::V5_HEADER_BYTES;
}

namespace
{

// The file header; false ("not ours" without a text, or truncated with one) when it is not
// a BMP's. opt then says where the pixels start.
bool ReadFileHeader(CByteReader& rd, const CKitImage& image, dib::DibOptions& opt)
{
    const std::uint64_t nBase = rd.Tell();
    std::uint8_t aFile[FILE_HEADER_BYTES];
    const std::size_t nGot = rd.ReadSome(aFile, sizeof aFile);
    if (nGot < 2 || aFile[0] != 'B' || aFile[1] != 'M')
        return false; // not ours: no text
    if (nGot < sizeof aFile)
        return image.Fail("BMP: file header truncated");
    const std::uint32_t nOffBits = LoadU32LE(aFile + 10);
    opt.name = "BMP";
    opt.format = FORMAT_BMP;
    opt.pixelStart = nOffBits ? nBase + nOffBits : 0;
    return true;
}

} // namespace

bool BmpReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    const std::uint64_t nBase = rd.Tell();
    dib::DibOptions opt;
    bool bAlphaInPixels = false;
    KitImageInfo read;
    if (!ReadFileHeader(rd, image, opt) || !dib::ReadDibInfo(rd, opt, image, read, bAlphaInPixels))
        return false;
    // Whether a fourth byte is alpha shows only in the pixels, so such files are decoded.
    if (bAlphaInPixels)
        return KitInfoByDecode(&BmpDecode, image, in, nBase, info);
    info = read;
    return true;
}

bool BmpDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    dib::DibOptions opt;
    if (!ReadFileHeader(rd, image, opt))
        return false;
    CKitImage decoded;
    dib::DibResult result;
    if (!dib::DecodeDib(rd, opt, decoded, image, result))
        return false;
    // An alpha plane that is all 255 says nothing; one that is all zero is an unused fourth
    // byte unless an alpha mask declared it. Either way the image is plain 24 bits.
    if (result.alphaFromPixels &&
        (!result.alphaNotOpaque || (!result.alphaNonZero && !result.alphaDeclared)))
        decoded.DeleteAlpha();
    if (!result.complete)
        WarnPartialPicture(decoded, "BMP", result.rows, decoded.ImageHeight());
    image.TakeOver(std::move(decoded));
    return true;
}

bool BmpEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();
    const std::uint32_t nKitBpp = image.BitsPerPixel();
    const bool bAlpha = image.HasAlpha();
    const std::uint32_t nBpp = bAlpha ? 32 : nKitBpp;
    const std::uint32_t nHeaderBytes = bAlpha ? dib::V4_HEADER_BYTES : dib::INFO_HEADER_BYTES;
    const std::uint32_t nPaletteEntries = nBpp <= 8 ? image.PaletteSize() : 0;
    const std::uint64_t nRowBytes = dib::DibRowBytes(nWidth, nBpp);
    const std::uint64_t nOffBits = FILE_HEADER_BYTES + nHeaderBytes + 4ull * nPaletteEntries;
    const std::uint64_t nFileBytes = nOffBits + nRowBytes * nHeight;
    if (nFileBytes > UINT32_MAX || nWidth > INT32_MAX || nHeight > INT32_MAX)
        return image.Fail("BMP: image too large for a BMP file");

    CByteWriter wr(out);
    wr.U8('B');
    wr.U8('M');
    wr.U32LE(static_cast<std::uint32_t>(nFileBytes));
    wr.U32LE(0);
    wr.U32LE(static_cast<std::uint32_t>(nOffBits));

    const std::int32_t nPpmX = PpmFromDpi(image.HorizontalDpi());
    const std::int32_t nPpmY = PpmFromDpi(image.VerticalDpi());
    wr.U32LE(nHeaderBytes);
    wr.U32LE(nWidth);
    wr.U32LE(nHeight);
    wr.U16LE(1);
    wr.U16LE(static_cast<std::uint16_t>(nBpp));
    wr.U32LE(bAlpha ? dib::COMPRESSION_BITFIELDS : dib::COMPRESSION_RGB);
    wr.U32LE(static_cast<std::uint32_t>(nRowBytes * nHeight));
    wr.U32LE(static_cast<std::uint32_t>(nPpmX));
    wr.U32LE(static_cast<std::uint32_t>(nPpmY));
    wr.U32LE(nPaletteEntries);
    wr.U32LE(0);
    if (bAlpha) {
        // The later header's fields: masks for red, green, blue and alpha, colour space sRGB,
        // then end points and gamma that sRGB leaves unused.
        wr.U32LE(0x00FF0000);
        wr.U32LE(0x0000FF00);
        wr.U32LE(0x000000FF);
        wr.U32LE(0xFF000000);
        wr.U32LE(0x73524742); // 'sRGB'
        const std::uint8_t aZero[48] = {};
        wr.Write(aZero, sizeof aZero);
    }
    dib::WriteDibColours(wr, image, nPaletteEntries, bAlpha);
    if (!wr.Finish())
        return image.Fail("BMP: writing the file failed");
    return true;
}

namespace dib
{

void WriteDibColours(CByteWriter& wr, const CKitImage& image, std::uint32_t nPaletteEntries,
                     bool bAlpha)
{
    for (std::uint32_t i = 0; i < nPaletteEntries; ++i) {
        const RGBQUAD c = image.PaletteEntry(i);
        const std::uint8_t aEntry[4] = {c.rgbBlue, c.rgbGreen, c.rgbRed, 0};
        wr.Write(aEntry, 4);
    }
    const std::uint32_t nWidth = image.ImageWidth(), nHeight = image.ImageHeight();
    const std::uint32_t nKitBpp = image.BitsPerPixel();
    if (!bAlpha) {
        // Kit rows have the file's layout and order, so the pixels go out in one piece.
        const KitPixels px = image.Pixels();
        wr.Write(px.first, px.rowBytes * px.height);
        return;
    }
    std::vector<std::uint8_t> aRow(std::size_t{nWidth} * 4);
    for (std::uint32_t y = 0; y < nHeight && wr.Ok(); ++y) {
        const std::uint8_t* pRow = image.RowBits(y);
        const std::uint8_t* pAlpha = image.AlphaRow(y);
        std::uint8_t* pOut = aRow.data();
        if (nKitBpp == 24) {
            for (std::uint32_t x = 0; x < nWidth; ++x, pOut += 4, pRow += 3) {
                pOut[0] = pRow[0];
                pOut[1] = pRow[1];
                pOut[2] = pRow[2];
                pOut[3] = pAlpha[x];
            }
        } else {
            for (std::uint32_t x = 0; x < nWidth; ++x, pOut += 4) {
                const RGBQUAD c = image.PaletteEntry(KitIndexInRow(pRow, x, nKitBpp));
                pOut[0] = c.rgbBlue;
                pOut[1] = c.rgbGreen;
                pOut[2] = c.rgbRed;
                pOut[3] = pAlpha[x];
            }
        }
        wr.Write(aRow.data(), aRow.size());
    }
}

} // namespace dib
