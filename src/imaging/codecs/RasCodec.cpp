// Sun raster files: a 32-byte big-endian header, an optional colour map, then rows top down,
// each padded to 16 bits, either stored as they are or run-length encoded as one stream.
// Depths 1, 8, 24 and 32; the kit keeps 1 and 8 with a palette, 24 and 32 as 24 bits, the
// extra byte of a 32-bit pixel becoming the alpha channel.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteReader.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t RAS_MAGIC = 0x59A66A95;

// Raster types: old and standard store rows as they are, byte-encoded runs them, and the RGB
// type stores 24- and 32-bit pixels red first instead of blue first.
constexpr std::uint32_t RT_OLD = 0;
constexpr std::uint32_t RT_STANDARD = 1;
constexpr std::uint32_t RT_BYTE_ENCODED = 2;
constexpr std::uint32_t RT_FORMAT_RGB = 3;

// Colour map types: none, three planes (all reds, all greens, all blues), or raw bytes that
// only their writer understands.
constexpr std::uint32_t RMT_NONE = 0;
constexpr std::uint32_t RMT_EQUAL_RGB = 1;
constexpr std::uint32_t RMT_RAW = 2;

constexpr std::uint32_t RAS_MAX_MAP_ENTRIES = 256;
constexpr std::uint8_t RLE_ESCAPE = 0x80;

struct RasHeader {
    std::uint32_t magic;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t length; // bytes of pixel data; unreliable, never used for sizing
    std::uint32_t type;
    std::uint32_t mapType;
    std::uint32_t mapLength; // bytes of colour map
};

// Bytes of one file row: rows are padded to a multiple of 16 bits.
std::uint64_t RasRowBytes(std::uint32_t nWidth, std::uint32_t nDepth)
{
    return (std::uint64_t{nWidth} * nDepth + 15) / 16 * 2;
}

// Expands the run-length stream: 0x80 0 is one literal 0x80, 0x80 n v is n + 1 copies of v,
// any other byte stands for itself. Runs may cross row ends.
class CRasRleReader
{
public:
    explicit CRasRleReader(CByteReader& rd) : m_rd(rd) {}

    // Fills up to n bytes; returns how many arrived before the stream ended or broke off.
    std::size_t Fill(std::uint8_t* pDst, std::size_t n)
    {
        std::size_t i = 0;
        while (i < n) {
            if (m_nRun) {
                const std::size_t nTake = std::min<std::size_t>(m_nRun, n - i);
                std::memset(pDst + i, m_nValue, nTake);
                i += nTake;
                m_nRun -= static_cast<std::uint32_t>(nTake);
                continue;
            }
            const int c = m_rd.Get();
            if (c < 0)
                break;
            if (c != RLE_ESCAPE) {
                pDst[i++] = static_cast<std::uint8_t>(c);
                continue;
            }
            const int nCount = m_rd.Get();
            if (nCount < 0)
                break;
            if (nCount == 0) {
                pDst[i++] = RLE_ESCAPE;
                continue;
            }
            const int nValue = m_rd.Get();
            if (nValue < 0)
                break;
            m_nValue = static_cast<std::uint8_t>(nValue);
            m_nRun = static_cast<std::uint32_t>(nCount) + 1;
        }
        return i;
    }

private:
    CByteReader& m_rd;
    std::uint8_t m_nValue = 0;
    std::uint32_t m_nRun = 0;
};

// Turns one file row into a kit row (and its alpha row for 32 bits). Bytes past what arrived
// are zero in pSrc, so a partial row converts like a whole one.
void ConvertRow(const RasHeader& hdr, const std::uint8_t* pSrc, std::uint8_t* pDst,
                std::uint8_t* pAlpha)
{
    const std::size_t w = hdr.width;
    const bool bRgb = hdr.type == RT_FORMAT_RGB;
    switch (hdr.depth) {
    case 1:
        std::memcpy(pDst, pSrc, (w + 7) / 8);
        break;
    case 8:
        std::memcpy(pDst, pSrc, w);
        break;
    case 24:
        if (!bRgb) {
            std::memcpy(pDst, pSrc, 3 * w);
            break;
        }
        for (std::size_t x = 0; x < w; ++x, pSrc += 3, pDst += 3) {
            pDst[0] = pSrc[2];
            pDst[1] = pSrc[1];
            pDst[2] = pSrc[0];
        }
        break;
    case 32:
        // The first byte of each pixel is the extra (alpha) byte, then B G R or R G B.
        for (std::size_t x = 0; x < w; ++x, pSrc += 4, pDst += 3) {
            pAlpha[x] = pSrc[0];
            pDst[0] = bRgb ? pSrc[3] : pSrc[1];
            pDst[1] = pSrc[2];
            pDst[2] = bRgb ? pSrc[1] : pSrc[3];
        }
        break;
    default:
        break;
    }
}

// Reads the colour map into the palette. False with a text in image on a bad or short map.
bool ReadColourMap(CKitImage& image, CByteReader& rd, const RasHeader& hdr, CKitImage& decoded)
{
    if (hdr.mapType != RMT_EQUAL_RGB) {
        // No map, or a raw map nobody but its writer can read: step over its bytes.
        if (!rd.Skip(hdr.mapLength))
            return image.Fail("RAS: file ends in the colour map (%u bytes declared)",
                              hdr.mapLength);
        return true;
    }
    const std::uint32_t nEntries = hdr.mapLength / 3;
    std::uint8_t aMap[3 * RAS_MAX_MAP_ENTRIES];
    if (!rd.Read(aMap, hdr.mapLength))
        return image.Fail("RAS: file ends in the colour map (%u bytes declared)", hdr.mapLength);
    if (hdr.depth > 8 || nEntries == 0)
        return true; // a map beside true-colour pixels changes nothing we show
    for (std::uint32_t i = 0; i < decoded.PaletteSize(); ++i) {
        RGBQUAD clr{0, 0, 0, 0};
        if (i < nEntries)
            clr = RGBQUAD{aMap[2 * nEntries + i], aMap[nEntries + i], aMap[i], 0};
        decoded.SetPaletteEntry(i, clr);
    }
    return true;
}

} // namespace

bool RasIsFormat(std::span<const std::uint8_t> head)
{
    return head.size() >= 4 && head[0] == 0x59 && head[1] == 0xA6 && head[2] == 0x6A &&
           head[3] == 0x95;
}

namespace
{

// The header with every check on it, and what it tells. False without a text when the file
// is not a Sun raster, else with one.
bool ReadRasHeader(CByteReader& rd, const CKitImage& image, RasHeader& hdr, KitImageInfo& info)
{
    if (!rd.U32BE(hdr.magic) || hdr.magic != RAS_MAGIC)
        return false;
    if (!rd.U32BE(hdr.width) || !rd.U32BE(hdr.height) || !rd.U32BE(hdr.depth) ||
        !rd.U32BE(hdr.length) || !rd.U32BE(hdr.type) || !rd.U32BE(hdr.mapType) ||
        !rd.U32BE(hdr.mapLength))
        return image.Fail("RAS: header cut short");

    if (hdr.depth != 1 && hdr.depth != 8 && hdr.depth != 24 && hdr.depth != 32)
        return image.Fail("RAS: unsupported depth %u", hdr.depth);
    if (hdr.type != RT_OLD && hdr.type != RT_STANDARD && hdr.type != RT_BYTE_ENCODED &&
        hdr.type != RT_FORMAT_RGB)
        return image.Fail("RAS: unsupported raster type %u", hdr.type);
    if (hdr.mapType != RMT_NONE && hdr.mapType != RMT_EQUAL_RGB && hdr.mapType != RMT_RAW)
        return image.Fail("RAS: unsupported colour map type %u", hdr.mapType);
    if (hdr.mapType == RMT_EQUAL_RGB &&
        (hdr.mapLength % 3 != 0 || hdr.mapLength > 3 * RAS_MAX_MAP_ENTRIES))
        return image.Fail("RAS: colour map of %u bytes is not 3 planes of at most %u entries",
                          hdr.mapLength, RAS_MAX_MAP_ENTRIES);
    if (hdr.mapLength > rd.Remaining())
        return image.Fail("RAS: file ends in the colour map (%u bytes declared)", hdr.mapLength);

    // A stored raster must hold at least one row; checked before anything is allocated.
    const std::uint64_t nFileRowBytes = RasRowBytes(hdr.width, hdr.depth);
    const bool bRle = hdr.type == RT_BYTE_ENCODED;
    if (hdr.width && hdr.height &&
        rd.Remaining() - hdr.mapLength < (bRle ? std::uint64_t{1} : nFileRowBytes))
        return image.Fail("RAS: file ends before the first row of %ux%u pixels", hdr.width,
                          hdr.height);

    const std::uint32_t nKitBpp = hdr.depth <= 8 ? hdr.depth : 24;
    // Create weighs width x height x bits in 64 bits, which a hostile size can wrap past the
    // limit check; such a size is over any limit, so refuse it here.
    std::uint64_t nBits = 0;
    if (!CheckedMul(std::uint64_t{hdr.width} * hdr.height, std::uint64_t{nKitBpp}, nBits))
        return image.FailTooLarge(hdr.width, hdr.height, nKitBpp);
    info = KitImageInfo{FORMAT_RAS, hdr.width, hdr.height, nKitBpp, 1};
    info.alpha = hdr.depth == 32;
    return true;
}

} // namespace

bool RasReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    const std::uint64_t nStart = rd.Tell();
    RasHeader hdr{};
    KitImageInfo read;
    if (!ReadRasHeader(rd, image, hdr, read))
        return false;
    // Whether the fourth byte is alpha shows only in the pixels.
    if (read.alpha)
        return KitInfoByDecode(&RasDecode, image, in, nStart, info);
    info = read;
    return true;
}

bool RasDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    RasHeader hdr{};
    KitImageInfo info;
    if (!ReadRasHeader(rd, image, hdr, info))
        return false;
    const std::uint64_t nFileRowBytes = RasRowBytes(hdr.width, hdr.depth);
    const bool bRle = hdr.type == RT_BYTE_ENCODED;
    const std::uint32_t nKitBpp = info.bpp;
    CKitImage decoded;
    if (!decoded.Create(hdr.width, hdr.height, nKitBpp, FORMAT_RAS))
        return image.FailFrom(decoded);
    if (hdr.depth == 1) {
        // Without a map a set bit is black ink on white paper.
        decoded.SetPaletteEntry(0, RGBQUAD{255, 255, 255, 0});
        decoded.SetPaletteEntry(1, RGBQUAD{0, 0, 0, 0});
    }
    if (!ReadColourMap(image, rd, hdr, decoded))
        return false;
    if (hdr.depth == 32 && !decoded.CreateAlpha())
        return image.FailFrom(decoded);

    // Width and depth passed Create, so one file row fits in memory comfortably.
    std::vector<std::uint8_t> aRow(static_cast<std::size_t>(nFileRowBytes));
    CRasRleReader rle(rd);
    std::uint32_t nRows = 0;
    for (std::uint32_t r = 0; r < hdr.height; ++r) {
        const std::size_t nGot =
            bRle ? rle.Fill(aRow.data(), aRow.size()) : rd.ReadSome(aRow.data(), aRow.size());
        if (nGot == 0)
            break;
        std::memset(aRow.data() + nGot, 0, aRow.size() - nGot);
        const std::uint32_t yKit = decoded.KitRowFromTop(r);
        ConvertRow(hdr, aRow.data(), decoded.RowBits(yKit), decoded.AlphaRow(yKit));
        ++nRows;
        if (nGot < aRow.size())
            break; // a short file keeps the rows that arrived; the rest stay zero
    }
    if (nRows == 0)
        return image.Fail("RAS: no pixel data");
    if (nRows < hdr.height)
        WarnPartialPicture(decoded, "RAS", nRows, hdr.height);

    if (decoded.HasAlpha()) {
        // Many writers leave the extra byte zero (padding) or 255; neither is transparency.
        // Only rows that arrived count: the rest are opaque black either way.
        std::uint8_t nMin = 255, nMax = 0;
        for (std::uint32_t r = 0; r < nRows; ++r) {
            const std::uint8_t* pAlpha = decoded.AlphaRow(decoded.KitRowFromTop(r));
            const auto [pMin, pMax] = std::minmax_element(pAlpha, pAlpha + hdr.width);
            nMin = std::min(nMin, *pMin);
            nMax = std::max(nMax, *pMax);
        }
        if (nMax == 0 || nMin == 255)
            decoded.DeleteAlpha();
    }

    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

bool RasEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    const bool bGrey = nBpp <= 8 && image.IsGreyPalette();
    if (nBpp != 24 && !bGrey)
        return image.Fail("%s", TEXT_JASPER_RGB_GREY);

    // Grey palette images go out as 8-bit pixels whose value is the grey level, with a grey
    // map so every reader shows the same levels; true colour goes out as standard B G R.
    const std::uint32_t w = image.ImageWidth();
    const std::uint32_t h = image.ImageHeight();
    const std::uint32_t nDepth = bGrey ? 8 : 24;
    const std::uint64_t nFileRowBytes = RasRowBytes(w, nDepth);
    std::uint64_t nLength = 0;
    if (!CheckedMul(nFileRowBytes, std::uint64_t{h}, nLength) || nLength > 0xFFFFFFFFu)
        return image.Fail("RAS: image of %ux%u too large to write", w, h);

    CByteWriter wr(out);
    wr.U32BE(RAS_MAGIC);
    wr.U32BE(w);
    wr.U32BE(h);
    wr.U32BE(nDepth);
    wr.U32BE(static_cast<std::uint32_t>(nLength));
    wr.U32BE(RT_STANDARD);
    wr.U32BE(bGrey ? RMT_EQUAL_RGB : RMT_NONE);
    wr.U32BE(bGrey ? 3 * RAS_MAX_MAP_ENTRIES : 0);
    if (bGrey) {
        std::uint8_t aMap[3 * RAS_MAX_MAP_ENTRIES];
        for (std::uint32_t i = 0; i < 3 * RAS_MAX_MAP_ENTRIES; ++i)
            aMap[i] = static_cast<std::uint8_t>(i % RAS_MAX_MAP_ENTRIES);
        wr.Write(aMap, sizeof aMap);
    }

    std::vector<std::uint8_t> aRow(static_cast<std::size_t>(nFileRowBytes), 0);
    for (std::uint32_t r = 0; r < h && wr.Ok(); ++r) {
        if (nBpp == 24)
            std::memcpy(aRow.data(), image.RowBits(image.KitRowFromTop(r)), std::size_t{3} * w);
        else
            KitGreyRow(image, image.KitRowFromTop(r), aRow.data());
        wr.Write(aRow.data(), aRow.size());
    }
    if (!wr.Finish())
        return image.Fail("RAS: write error");
    return true;
}
