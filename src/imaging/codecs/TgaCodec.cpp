// TGA: colour-mapped, true-colour and greyscale images, raw or run-length encoded.
// The format has no magic number, so the signature check validates the whole 18-byte
// header strictly; that is what keeps it from claiming other formats' files.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/ByteReader.h"
#include "imaging/KitTexts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{

constexpr std::size_t TGA_HEADER_BYTES = 18;

// Image types: the low bits say what a pixel holds, bit 3 says run-length encoded.
constexpr std::uint8_t TGA_TYPE_MAPPED = 1;
constexpr std::uint8_t TGA_TYPE_TRUE = 2;
constexpr std::uint8_t TGA_TYPE_GREY = 3;
constexpr std::uint8_t TGA_TYPE_RLE = 8;

// Descriptor bits: attribute (alpha) bit count, origin at the right, origin at the top;
// bits 6 and 7 (the old interleave field) are never set in files we read.
constexpr std::uint8_t TGA_DESC_ALPHA_BITS = 0x0F;
constexpr std::uint8_t TGA_DESC_RIGHT = 0x10;
constexpr std::uint8_t TGA_DESC_TOP = 0x20;
constexpr std::uint8_t TGA_DESC_RESERVED = 0xC0;

constexpr std::uint32_t TGA_MAX_SIDE = 65535;

struct TgaHeader {
    std::uint8_t idLength = 0;
    std::uint8_t mapType = 0;
    std::uint8_t imageType = 0;
    std::uint16_t mapFirst = 0;
    std::uint16_t mapLength = 0;
    std::uint8_t mapDepth = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    std::uint8_t Kind() const { return imageType & 7; }
    bool IsRle() const { return (imageType & TGA_TYPE_RLE) != 0; }
    std::uint32_t PixelBytes() const { return (depth + 7u) / 8u; }
    std::uint32_t AlphaBits() const { return descriptor & TGA_DESC_ALPHA_BITS; }
};

TgaHeader ParseHeader(const std::uint8_t* p)
{
    TgaHeader hdr;
    hdr.idLength = p[0];
    hdr.mapType = p[1];
    hdr.imageType = p[2];
    hdr.mapFirst = LoadU16LE(p + 3);
    hdr.mapLength = LoadU16LE(p + 5);
    hdr.mapDepth = p[7];
    // x and y origin (bytes 8 to 11) place the image on a screen; nothing here uses them.
    hdr.width = LoadU16LE(p + 12);
    hdr.height = LoadU16LE(p + 14);
    hdr.depth = p[16];
    hdr.descriptor = p[17];
    return hdr;
}

bool IsMapDepth(std::uint8_t n)
{
    return n == 15 || n == 16 || n == 24 || n == 32;
}

// Every field that has a fixed set of legal values must hold one of them; random bytes of
// another format almost never pass all of these together.
bool IsPlausible(const TgaHeader& hdr)
{
    if (hdr.mapType > 1)
        return false;
    const std::uint8_t kind = hdr.Kind();
    if ((hdr.imageType & ~(TGA_TYPE_RLE | 7)) != 0 || kind < TGA_TYPE_MAPPED ||
        kind > TGA_TYPE_GREY)
        return false;
    if (hdr.mapType == 1) {
        if (hdr.mapLength == 0 || !IsMapDepth(hdr.mapDepth))
            return false;
    } else if (hdr.mapFirst != 0 || hdr.mapLength != 0 ||
               (hdr.mapDepth != 0 && !IsMapDepth(hdr.mapDepth))) {
        return false;
    }
    switch (kind) {
    case TGA_TYPE_MAPPED:
        if (hdr.mapType != 1 || hdr.depth != 8)
            return false;
        break;
    case TGA_TYPE_TRUE:
        if (hdr.depth != 15 && hdr.depth != 16 && hdr.depth != 24 && hdr.depth != 32)
            return false;
        break;
    default:
        if (hdr.depth != 8 && hdr.depth != 16)
            return false;
        break;
    }
    if (hdr.width == 0 || hdr.height == 0)
        return false;
    return (hdr.descriptor & TGA_DESC_RESERVED) == 0 && hdr.AlphaBits() <= 8;
}

// 5-bit channel to 8 bits, scaled so that 31 becomes 255.
std::uint8_t Scale5(std::uint32_t v)
{
    return static_cast<std::uint8_t>((v & 31) * 255 / 31);
}

RGBQUAD ColourFrom(const std::uint8_t* p, std::uint32_t nDepth)
{
    if (nDepth <= 16) {
        const std::uint32_t v = LoadU16LE(p); // the top (attribute) bit is not a colour
        return RGBQUAD{Scale5(v), Scale5(v >> 5), Scale5(v >> 10), 0};
    }
    return RGBQUAD{p[0], p[1], p[2], 0};
}

// Pulls file pixels (in the file's own layout) out of a raw or run-length encoded stream.
// Runs and literal packets continue across row ends, so the packet state lives here.
class CTgaPixelSource
{
public:
    CTgaPixelSource(CByteReader& rd, bool bRle, std::uint32_t nPixelBytes)
        : m_rd(rd), m_bRle(bRle), m_nPixelBytes(nPixelBytes)
    {
    }

    // Fills n pixels at pDst; false when the stream ends or a packet is cut short. The
    // pixels that did arrive are in place and the rest of pDst is left alone.
    bool Fill(std::uint8_t* pDst, std::uint32_t n)
    {
        if (!m_bRle)
            return m_rd.Read(pDst, std::size_t{n} * m_nPixelBytes);
        while (n > 0) {
            if (m_nLeft == 0 && !StartPacket())
                return false;
            const std::uint32_t k = std::min(n, m_nLeft);
            if (m_bRun) {
                for (std::uint32_t i = 0; i < k; ++i, pDst += m_nPixelBytes)
                    std::memcpy(pDst, m_aRunPixel, m_nPixelBytes);
            } else {
                const std::size_t nBytes = std::size_t{k} * m_nPixelBytes;
                if (!m_rd.Read(pDst, nBytes))
                    return false;
                pDst += nBytes;
            }
            m_nLeft -= k;
            n -= k;
        }
        return true;
    }

private:
    bool StartPacket()
    {
        const int c = m_rd.Get();
        if (c < 0)
            return false;
        m_bRun = (c & 0x80) != 0;
        m_nLeft = static_cast<std::uint32_t>(c & 0x7F) + 1;
        return !m_bRun || m_rd.Read(m_aRunPixel, m_nPixelBytes);
    }

    CByteReader& m_rd;
    bool m_bRle;
    std::uint32_t m_nPixelBytes;
    bool m_bRun = false;
    std::uint32_t m_nLeft = 0;
    std::uint8_t m_aRunPixel[4] = {};
};

// Converts one file row (left to right as stored) into kit row pRow and, where the file
// carries alpha, pAlpha. With bMirror the file row runs right to left.
struct TgaRowWriter {
    const TgaHeader& hdr;
    bool bMirror;

    // Returns the OR of the alpha bytes written, so the caller can tell an all-zero channel.
    std::uint8_t Write(const std::uint8_t* pSrc, std::uint8_t* pRow, std::uint8_t* pAlpha) const
    {
        const std::uint32_t w = hdr.width;
        const std::uint32_t nBytes = hdr.PixelBytes();
        const bool bIndexed = hdr.Kind() != TGA_TYPE_TRUE;
        // The common layouts are a plain copy.
        if (!bMirror && (nBytes == 3 || (bIndexed && nBytes == 1))) {
            std::memcpy(pRow, pSrc, std::size_t{w} * nBytes);
            return 0;
        }
        std::uint8_t nAlphaSeen = 0;
        for (std::uint32_t i = 0; i < w; ++i) {
            const std::uint32_t x = bMirror ? w - 1 - i : i;
            const std::uint8_t* p = pSrc + std::size_t{i} * nBytes;
            if (bIndexed) {
                pRow[x] = p[0];
                if (nBytes == 2) { // greyscale with alpha
                    pAlpha[x] = p[1];
                    nAlphaSeen |= p[1];
                }
                continue;
            }
            const RGBQUAD c = ColourFrom(p, hdr.depth);
            std::uint8_t* q = pRow + std::size_t{x} * 3;
            q[0] = c.rgbBlue;
            q[1] = c.rgbGreen;
            q[2] = c.rgbRed;
            if (nBytes == 4) {
                pAlpha[x] = p[3];
                nAlphaSeen |= p[3];
            }
        }
        return nAlphaSeen;
    }
};

// Reads (or skips) the colour map; aPalette gets the colour of every 8-bit pixel value.
bool ReadColourMap(CByteReader& rd, const TgaHeader& hdr, std::array<RGBQUAD, 256>& aPalette,
                   const CKitImage& image)
{
    const std::uint32_t nEntryBytes = (hdr.mapDepth + 7u) / 8u;
    const std::size_t nMapBytes = std::size_t{hdr.mapLength} * nEntryBytes; // 256 KiB at most
    if (rd.Remaining() < nMapBytes)
        return image.Fail("TGA: file ends inside the colour map (%u entries)", hdr.mapLength);
    if (hdr.Kind() != TGA_TYPE_MAPPED)
        return rd.Skip(nMapBytes); // a map a true-colour or grey image does not use
    std::vector<std::uint8_t> aMap(nMapBytes);
    if (!rd.Read(aMap.data(), aMap.size()))
        return image.Fail("TGA: file ends inside the colour map (%u entries)", hdr.mapLength);
    // Pixel value v names map entry v - mapFirst; values outside the map stay black.
    aPalette.fill(RGBQUAD{0, 0, 0, 0});
    const std::uint32_t nEnd =
        std::min<std::uint32_t>(256, std::uint32_t{hdr.mapFirst} + hdr.mapLength);
    for (std::uint32_t v = hdr.mapFirst; v < nEnd; ++v)
        aPalette[v] = ColourFrom(&aMap[std::size_t{v - hdr.mapFirst} * nEntryBytes], hdr.mapDepth);
    return true;
}

} // namespace

bool TgaIsFormat(std::span<const std::uint8_t> head)
{
    return head.size() >= TGA_HEADER_BYTES && IsPlausible(ParseHeader(head.data()));
}

namespace
{

// The header, image ID and colour map with every check on them, up to the first pixel; info
// says what they tell. False without a text when the file is not a TGA, else with one.
bool ReadTgaStart(CByteReader& rd, const CKitImage& image, TgaHeader& hdr,
                  std::array<RGBQUAD, 256>& aPalette, KitImageInfo& info)
{
    std::uint8_t aHead[TGA_HEADER_BYTES];
    if (!rd.Read(aHead, sizeof aHead))
        return false;
    hdr = ParseHeader(aHead);
    if (!IsPlausible(hdr))
        return false;
    if (!rd.Skip(hdr.idLength))
        return image.Fail("TGA: file ends inside the image ID (%u bytes)", hdr.idLength);

    if (hdr.mapType == 1 && !ReadColourMap(rd, hdr, aPalette, image))
        return false;
    // Nothing is allocated for a header with no pixels behind it (the smallest start of the
    // first row is one packet of one pixel).
    if (rd.Remaining() < (hdr.IsRle() ? 1u : 0u) + hdr.PixelBytes())
        return image.Fail("TGA: no pixel data after the header");
    info =
        KitImageInfo{FORMAT_TGA, hdr.width, hdr.height, hdr.Kind() == TGA_TYPE_TRUE ? 24u : 8u, 1};
    info.alpha = hdr.depth == 32 || (hdr.Kind() == TGA_TYPE_GREY && hdr.depth == 16);
    return true;
}

} // namespace

bool TgaReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    const std::uint64_t nStart = rd.Tell();
    TgaHeader hdr;
    std::array<RGBQUAD, 256> aPalette{};
    KitImageInfo read;
    if (!ReadTgaStart(rd, image, hdr, aPalette, read))
        return false;
    // An alpha channel the attribute bits leave unnamed counts only if a pixel uses it.
    if (read.alpha && hdr.AlphaBits() == 0)
        return KitInfoByDecode(&TgaDecode, image, in, nStart, info);
    info = read;
    return true;
}

bool TgaDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    TgaHeader hdr;
    std::array<RGBQUAD, 256> aPalette{};
    KitImageInfo info;
    if (!ReadTgaStart(rd, image, hdr, aPalette, info))
        return false;

    const bool bFileAlpha = info.alpha;
    CKitImage decoded;
    if (!decoded.Create(info.width, info.height, info.bpp, FORMAT_TGA))
        return image.FailFrom(decoded);
    if (hdr.Kind() == TGA_TYPE_MAPPED) {
        for (std::uint32_t v = 0; v < 256; ++v)
            decoded.SetPaletteEntry(v, aPalette[v]);
    }
    // Every row read writes its alpha; rows the file lacks stay clear, as their pixels stay
    // blank, and their pages untouched.
    if (bFileAlpha && !decoded.CreateAlpha(0))
        return image.FailFrom(decoded);

    const bool bTop = (hdr.descriptor & TGA_DESC_TOP) != 0;
    const TgaRowWriter writer{hdr, (hdr.descriptor & TGA_DESC_RIGHT) != 0};
    CTgaPixelSource source(rd, hdr.IsRle(), hdr.PixelBytes());
    std::vector<std::uint8_t> aRow(std::size_t{hdr.width} * hdr.PixelBytes());
    std::uint8_t nAlphaSeen = 0;
    std::uint32_t nRows = 0;
    bool bPartRow = false; // the row cut short got some of its bytes
    for (; nRows < hdr.height; ++nRows) {
        const std::uint32_t yKit = bTop ? decoded.KitRowFromTop(nRows) : nRows;
        std::fill(aRow.begin(), aRow.end(), std::uint8_t{0});
        const std::uint64_t nRowStart = rd.Tell();
        const bool bWhole = source.Fill(aRow.data(), hdr.width);
        bPartRow = !bWhole && rd.Tell() > nRowStart;
        // A cut-short row still shows the pixels that arrived; the rest stays zero.
        nAlphaSeen |= writer.Write(aRow.data(), decoded.RowBits(yKit),
                                   bFileAlpha ? decoded.AlphaRow(yKit) : nullptr);
        if (!bWhole)
            break;
    }
    if (nRows == 0)
        return image.Fail("TGA: file ends inside the first row");
    if (nRows < hdr.height)
        WarnPartialPicture(decoded, "TGA", nRows + (bPartRow ? 1 : 0), hdr.height);
    // Many writers leave the fourth byte zero and say so with zero attribute bits; such a
    // channel is padding, not transparency, and would hide the whole image.
    if (bFileAlpha && nAlphaSeen == 0 && hdr.AlphaBits() == 0)
        decoded.DeleteAlpha();
    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

bool TgaEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    if (nBpp != 8 && nBpp != 24)
        return image.Fail("%s", TEXT_TGA_DEPTH);
    const std::uint32_t w = image.ImageWidth();
    const std::uint32_t h = image.ImageHeight();
    if (w > TGA_MAX_SIDE || h > TGA_MAX_SIDE)
        return image.Fail("TGA: size %ux%u too large (%u at most)", w, h, TGA_MAX_SIDE);

    // Alpha goes out as 32-bit true colour (whatever the depth) so that it is not lost;
    // a grey palette becomes a greyscale image, any other palette a 24-bit colour map.
    const bool bAlpha = image.HasAlpha();
    const bool bGrey = !bAlpha && nBpp == 8 && image.IsGreyPalette();
    const bool bMapped = !bAlpha && nBpp == 8 && !bGrey;
    std::uint8_t nDepth = 24;
    if (bAlpha)
        nDepth = 32;
    else if (nBpp == 8)
        nDepth = 8;

    std::uint8_t aHead[TGA_HEADER_BYTES] = {};
    aHead[1] = bMapped ? 1 : 0;
    aHead[2] = bMapped ? TGA_TYPE_MAPPED : (bGrey ? TGA_TYPE_GREY : TGA_TYPE_TRUE);
    if (bMapped) {
        aHead[5] = 0; // 256 entries, from entry 0, of 24 bits
        aHead[6] = 1;
        aHead[7] = 24;
    }
    StoreU16LE(aHead + 12, static_cast<std::uint16_t>(w));
    StoreU16LE(aHead + 14, static_cast<std::uint16_t>(h));
    aHead[16] = nDepth;
    aHead[17] = bAlpha ? 8 : 0; // rows bottom up, as the kit keeps them

    CByteWriter wr(out);
    wr.Write(aHead, sizeof aHead);
    if (bMapped) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const RGBQUAD c = image.PaletteEntry(i);
            const std::uint8_t aEntry[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
            wr.Write(aEntry, 3);
        }
    }
    std::vector<std::uint8_t> aRow(std::size_t{w} * (nDepth / 8u));
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* pRow = image.RowBits(y);
        if (!bAlpha) {
            wr.Write(pRow, aRow.size());
            continue;
        }
        const std::uint8_t* pAlpha = image.AlphaRow(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* q = &aRow[std::size_t{x} * 4];
            if (nBpp == 24) {
                std::memcpy(q, pRow + std::size_t{x} * 3, 3);
            } else {
                const RGBQUAD c = image.PaletteEntry(pRow[x]);
                q[0] = c.rgbBlue;
                q[1] = c.rgbGreen;
                q[2] = c.rgbRed;
            }
            q[3] = pAlpha[x];
        }
        wr.Write(aRow.data(), aRow.size());
    }
    // The version-2 footer with no extension or developer area, so readers that look for
    // it know the file for what it is.
    static constexpr char FOOTER[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    wr.Write(FOOTER, sizeof FOOTER); // includes the final NUL: 26 bytes
    if (!wr.Finish())
        return image.Fail("TGA: write failed");
    return true;
}
