// PCX: 1, 2, 4 and 8 bits in one plane, 1-bit planes for up to 16 colours, and 3 or 4
// planes of 8 bits for true colour (the fourth plane is alpha), run-length encoded.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/ByteReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

constexpr std::size_t PCX_HEADER_BYTES = 128;
constexpr std::uint8_t PCX_MANUFACTURER = 0x0A;
constexpr std::uint8_t PCX_VERSION_NO_PALETTE = 3;
constexpr std::uint8_t PCX_VERSION_CURRENT = 5;
constexpr std::uint8_t PCX_PALETTE_MARKER = 0x0C; // precedes the 256-colour palette at the end
constexpr std::size_t PCX_VGA_PALETTE_BYTES = 768;
constexpr std::uint32_t PCX_MAX_SIDE = 65536; // the window corners are 16-bit

// The 16 colours of an EGA display, for files that carry no palette of their own.
constexpr std::uint8_t EGA_PALETTE[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

struct PcxHeader {
    std::uint8_t version = 0;
    std::uint8_t encoding = 0;
    std::uint8_t bits = 0; // per pixel in each plane
    std::uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::uint16_t dpiX = 0, dpiY = 0;
    const std::uint8_t* pPalette = nullptr; // 16 RGB entries inside the header bytes
    std::uint8_t planes = 0;
    std::uint16_t bytesPerLine = 0;
};

// The fields within the first 12 bytes; enough for the signature check.
bool IsPlausibleStart(std::span<const std::uint8_t> head)
{
    if (head.size() < 12 || head[0] != PCX_MANUFACTURER || head[1] > PCX_VERSION_CURRENT)
        return false;
    if (head[2] > 1) // 0 raw (rare), 1 run-length
        return false;
    if (head[3] != 1 && head[3] != 2 && head[3] != 4 && head[3] != 8)
        return false;
    return LoadU16LE(&head[4]) <= LoadU16LE(&head[8]) &&
           LoadU16LE(&head[6]) <= LoadU16LE(&head[10]);
}

PcxHeader ParseHeader(const std::uint8_t* p)
{
    PcxHeader hdr;
    hdr.version = p[1];
    hdr.encoding = p[2];
    hdr.bits = p[3];
    hdr.xMin = LoadU16LE(p + 4);
    hdr.yMin = LoadU16LE(p + 6);
    hdr.xMax = LoadU16LE(p + 8);
    hdr.yMax = LoadU16LE(p + 10);
    hdr.dpiX = LoadU16LE(p + 12);
    hdr.dpiY = LoadU16LE(p + 14);
    hdr.pPalette = p + 16;
    hdr.planes = p[65];
    hdr.bytesPerLine = LoadU16LE(p + 66);
    return hdr;
}

// Kit depth for a plane layout, or 0 for one we do not read.
std::uint32_t KitDepthFor(const PcxHeader& hdr)
{
    if (hdr.bits == 1 && hdr.planes == 1)
        return 1;
    if ((hdr.bits == 1 && hdr.planes >= 2 && hdr.planes <= 4) ||
        (hdr.planes == 1 && (hdr.bits == 2 || hdr.bits == 4)))
        return 4;
    if (hdr.bits == 8 && hdr.planes == 1)
        return 8;
    if (hdr.bits == 8 && (hdr.planes == 3 || hdr.planes == 4))
        return 24;
    return 0;
}

void SetPaletteFromRgb(CKitImage& image, const std::uint8_t* pRgb, std::uint32_t nEntries)
{
    for (std::uint32_t i = 0; i < nEntries; ++i, pRgb += 3)
        image.SetPaletteEntry(i, RGBQUAD{pRgb[2], pRgb[1], pRgb[0], 0});
}

// Bytes of one plane line out of a raw or run-length encoded stream. A run may go on into
// the next line (some writers do that), so its state lives here between calls.
class CPcxLineSource
{
public:
    CPcxLineSource(CByteReader& rd, bool bRle) : m_rd(rd), m_bRle(bRle) {}

    // Fills n bytes; false when the stream ends first (the bytes that arrived are in place).
    bool Fill(std::uint8_t* pDst, std::size_t n)
    {
        if (!m_bRle)
            return m_rd.Read(pDst, n);
        while (n > 0) {
            if (m_nRun > 0) {
                const std::size_t k = std::min<std::size_t>(n, m_nRun);
                std::memset(pDst, m_nValue, k);
                pDst += k;
                n -= k;
                m_nRun -= static_cast<std::uint32_t>(k);
                continue;
            }
            const int c = m_rd.Get();
            if (c < 0)
                return false;
            if (c < 0xC0) {
                *pDst++ = static_cast<std::uint8_t>(c);
                --n;
                continue;
            }
            const int v = m_rd.Get();
            if (v < 0)
                return false;
            m_nRun = static_cast<std::uint32_t>(c & 0x3F);
            m_nValue = static_cast<std::uint8_t>(v);
        }
        return true;
    }

private:
    CByteReader& m_rd;
    bool m_bRle;
    std::uint32_t m_nRun = 0;
    std::uint8_t m_nValue = 0;
};

// Puts one scan line (all planes, each bytesPerLine long) into kit row pRow.
void ConvertLine(const PcxHeader& hdr, std::uint32_t nWidth, const std::uint8_t* pLine,
                 std::uint8_t* pRow, std::uint8_t* pAlpha)
{
    const std::size_t bpl = hdr.bytesPerLine;
    if (hdr.planes == 1 && hdr.bits != 2) {
        // 1, 4 and 8 bits in one plane are packed as the kit packs them.
        std::memcpy(pRow, pLine, (std::size_t{nWidth} * hdr.bits + 7) / 8);
        return;
    }
    if (hdr.planes == 1) { // 2 bits: four pixels a byte, widened to nibbles
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            const auto v = static_cast<std::uint8_t>((pLine[x >> 2] >> (6 - 2 * (x & 3))) & 3);
            KitSetIndexInRow(pRow, x, 4, v);
        }
        return;
    }
    if (hdr.bits == 1) { // plane p gives bit p of the colour index
        for (std::uint32_t x = 0; x < nWidth; ++x) {
            std::uint8_t v = 0;
            for (std::uint32_t p = 0; p < hdr.planes; ++p)
                v |= static_cast<std::uint8_t>(((pLine[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1)
                                               << p);
            KitSetIndexInRow(pRow, x, 4, v);
        }
        return;
    }
    for (std::uint32_t x = 0; x < nWidth; ++x) { // red, green, blue (and alpha) planes
        pRow[3 * x + 0] = pLine[2 * bpl + x];
        pRow[3 * x + 1] = pLine[bpl + x];
        pRow[3 * x + 2] = pLine[x];
    }
    if (pAlpha)
        std::memcpy(pAlpha, pLine + 3 * bpl, nWidth);
}

// Sets the palette of a decoded image of kit depth 1 or 4 from the header.
void SetHeaderPalette(const PcxHeader& hdr, CKitImage& decoded)
{
    const bool bNoPalette = hdr.version == 0 || hdr.version == PCX_VERSION_NO_PALETTE;
    if (decoded.BitsPerPixel() == 1) {
        // Old writers leave both entries black; such a file is black on white.
        static constexpr std::uint8_t BLACK_WHITE[6] = {0, 0, 0, 255, 255, 255};
        const bool bBlank =
            std::all_of(hdr.pPalette, hdr.pPalette + 6, [](std::uint8_t b) { return b == 0; });
        SetPaletteFromRgb(decoded, bNoPalette || bBlank ? BLACK_WHITE : hdr.pPalette, 2);
        return;
    }
    SetPaletteFromRgb(decoded, bNoPalette ? EGA_PALETTE : hdr.pPalette, 16);
}

} // namespace

bool PcxIsFormat(std::span<const std::uint8_t> head)
{
    return IsPlausibleStart(head);
}

namespace
{

// The header with every check on it, and what it tells. hdr points into aHead, which the
// caller keeps. False without a text when the file is not a PCX, else with one.
bool ReadPcxHeader(CByteReader& rd, const CKitImage& image, std::uint8_t (&aHead)[PCX_HEADER_BYTES],
                   PcxHeader& hdr, KitImageInfo& info)
{
    const std::size_t nHead = rd.ReadSome(aHead, sizeof aHead);
    if (!IsPlausibleStart(std::span<const std::uint8_t>(aHead, nHead)))
        return false;
    if (nHead < sizeof aHead)
        return image.Fail("PCX: file ends inside the header (%zu of %zu bytes)", nHead,
                          sizeof aHead);
    hdr = ParseHeader(aHead);
    const std::uint32_t nBpp = KitDepthFor(hdr);
    if (nBpp == 0)
        return image.Fail("PCX: unsupported layout, %u planes of %u bits", hdr.planes, hdr.bits);
    const std::uint32_t w = std::uint32_t{hdr.xMax} - hdr.xMin + 1;
    const std::uint32_t h = std::uint32_t{hdr.yMax} - hdr.yMin + 1;
    const std::uint32_t nMinLine = (w * hdr.bits + 7) / 8;
    if (hdr.bytesPerLine < nMinLine)
        return image.Fail("PCX: %u bytes per line too few for width %u at %u bits",
                          hdr.bytesPerLine, w, hdr.bits);

    if (rd.Remaining() == 0) // nothing is allocated for a header with no pixels behind it
        return image.Fail("PCX: no pixel data after the header");
    info = KitImageInfo{FORMAT_PCX, w, h, nBpp, 1};
    info.alpha = hdr.planes == 4 && hdr.bits == 8;
    if (hdr.dpiX > 0 && hdr.dpiY > 0) {
        info.dpiX = hdr.dpiX;
        info.dpiY = hdr.dpiY;
    }
    return true;
}

} // namespace

bool PcxReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    std::uint8_t aHead[PCX_HEADER_BYTES];
    PcxHeader hdr;
    return ReadPcxHeader(rd, image, aHead, hdr, info);
}

bool PcxDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    const std::uint64_t nStart = rd.Tell();
    std::uint8_t aHead[PCX_HEADER_BYTES];
    PcxHeader hdr;
    KitImageInfo info;
    if (!ReadPcxHeader(rd, image, aHead, hdr, info))
        return false;
    const std::uint32_t nBpp = info.bpp;
    const std::uint32_t w = info.width;
    const std::uint32_t h = info.height;

    CKitImage decoded;
    if (!decoded.Create(w, h, nBpp, FORMAT_PCX))
        return image.FailFrom(decoded);
    if (info.alpha && !decoded.CreateAlpha())
        return image.FailFrom(decoded);
    if (nBpp <= 4) {
        SetHeaderPalette(hdr, decoded);
    } else if (nBpp == 8) {
        // The 256 colours follow the pixels behind a marker byte; without them the image is grey.
        const std::uint64_t nPixels = rd.Tell();
        const std::uint64_t nEnd = nPixels + rd.Remaining();
        if (nEnd - nStart >= PCX_HEADER_BYTES + 1 + PCX_VGA_PALETTE_BYTES &&
            rd.Seek(nEnd - PCX_VGA_PALETTE_BYTES - 1)) {
            std::uint8_t aPal[1 + PCX_VGA_PALETTE_BYTES];
            if (rd.Read(aPal, sizeof aPal) && aPal[0] == PCX_PALETTE_MARKER)
                SetPaletteFromRgb(decoded, aPal + 1, 256);
        }
        if (!rd.Seek(nPixels))
            return image.Fail("PCX: the stream cannot be rewound to the pixels");
    }

    CPcxLineSource source(rd, hdr.encoding == 1);
    std::vector<std::uint8_t> aLine(std::size_t{hdr.bytesPerLine} * hdr.planes);
    std::uint32_t r = 0;
    bool bPartLine = false; // the line cut short got some of its bytes
    for (; r < h; ++r) {
        std::fill(aLine.begin(), aLine.end(), std::uint8_t{0});
        const std::uint64_t nLineStart = rd.Tell();
        const bool bWhole = source.Fill(aLine.data(), aLine.size());
        bPartLine = !bWhole && rd.Tell() > nLineStart;
        // A line cut short still shows what arrived; later rows stay zero.
        const std::uint32_t yKit = decoded.KitRowFromTop(r);
        ConvertLine(hdr, w, aLine.data(), decoded.RowBits(yKit),
                    decoded.HasAlpha() ? decoded.AlphaRow(yKit) : nullptr);
        if (!bWhole)
            break;
    }
    if (r == 0)
        return image.Fail("PCX: file ends inside the first line");
    if (r < h)
        WarnPartialPicture(decoded, "PCX", r + (bPartLine ? 1 : 0), h);
    decoded.SetDpi(info.dpiX, info.dpiY);
    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

namespace
{

// Run-length encodes one plane line; a byte with both top bits set always goes as a run.
void WriteRleLine(CByteWriter& wr, const std::uint8_t* p, std::size_t n,
                  std::vector<std::uint8_t>& aOut)
{
    aOut.clear();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t v = p[i];
        std::size_t k = 1;
        while (i + k < n && k < 63 && p[i + k] == v)
            ++k;
        if (k > 1 || v >= 0xC0)
            aOut.push_back(static_cast<std::uint8_t>(0xC0 | k));
        aOut.push_back(v);
        i += k;
    }
    wr.Write(aOut.data(), aOut.size());
}

} // namespace

bool PcxEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    const std::uint32_t w = image.ImageWidth();
    const std::uint32_t h = image.ImageHeight();
    if (nBpp != 1 && nBpp != 4 && nBpp != 8 && nBpp != 24)
        return image.Fail("PCX: cannot write %u bits per pixel", nBpp);
    if (w > PCX_MAX_SIDE || h > PCX_MAX_SIDE)
        return image.Fail("PCX: size %ux%u too large (%u at most)", w, h, PCX_MAX_SIDE);

    // 4 bits go out as four 1-bit planes, the layout every reader knows; 24 bits as red,
    // green and blue planes. Lines are padded to an even byte count.
    const std::uint8_t nPlanes = nBpp == 4 ? 4 : (nBpp == 24 ? 3 : 1);
    const std::uint8_t nBits = nBpp == 1 || nBpp == 4 ? 1 : 8;
    const std::uint32_t nLineBytes = (w * nBits + 7) / 8;
    const std::uint32_t bpl = nLineBytes + (nLineBytes & 1);
    // The header keeps a line's byte count in 16 bits; a longer line would be written as a
    // file no reader can open.
    if (bpl > 0xFFFF)
        return image.Fail("PCX: rows of %u bytes are too long for the format (65534 at most)", bpl);

    std::uint8_t aHead[PCX_HEADER_BYTES] = {};
    auto put16 = [&aHead](std::size_t nAt, std::uint32_t v) {
        StoreU16LE(aHead + nAt, static_cast<std::uint16_t>(v));
    };
    aHead[0] = PCX_MANUFACTURER;
    aHead[1] = PCX_VERSION_CURRENT;
    aHead[2] = 1;
    aHead[3] = nBits;
    put16(8, w - 1);
    put16(10, h - 1);
    put16(12, static_cast<std::uint32_t>(std::clamp(image.HorizontalDpi(), 0, 65535)));
    put16(14, static_cast<std::uint32_t>(std::clamp(image.VerticalDpi(), 0, 65535)));
    if (nBpp <= 4) {
        for (std::uint32_t i = 0; i < image.PaletteSize(); ++i) {
            const RGBQUAD c = image.PaletteEntry(i);
            aHead[16 + 3 * i] = c.rgbRed;
            aHead[17 + 3 * i] = c.rgbGreen;
            aHead[18 + 3 * i] = c.rgbBlue;
        }
    }
    aHead[65] = nPlanes;
    put16(66, bpl);
    put16(68, nBpp == 8 && image.IsGreyPalette() ? 2 : 1);

    CByteWriter wr(out);
    wr.Write(aHead, sizeof aHead);
    std::vector<std::uint8_t> aLine(std::size_t{bpl} * nPlanes);
    std::vector<std::uint8_t> aOut;
    aOut.reserve(2 * std::size_t{bpl});
    for (std::uint32_t r = 0; r < h; ++r) {
        const std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(r));
        std::fill(aLine.begin(), aLine.end(), std::uint8_t{0});
        if (nBpp == 4) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t v = KitIndexInRow(pRow, x, 4);
                for (std::uint32_t p = 0; p < 4; ++p) {
                    if ((v >> p) & 1)
                        aLine[p * bpl + (x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                }
            }
        } else if (nBpp == 24) {
            for (std::uint32_t x = 0; x < w; ++x) {
                aLine[x] = pRow[3 * x + 2];
                aLine[bpl + x] = pRow[3 * x + 1];
                aLine[2 * bpl + x] = pRow[3 * x];
            }
        } else {
            std::memcpy(aLine.data(), pRow, nLineBytes);
            if (nBpp == 1 && (w & 7)) // bits past the right edge are not the image's
                aLine[nLineBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (w & 7)));
        }
        for (std::uint32_t p = 0; p < nPlanes; ++p)
            WriteRleLine(wr, aLine.data() + std::size_t{p} * bpl, bpl, aOut);
    }
    if (nBpp == 8) {
        std::uint8_t aPal[1 + PCX_VGA_PALETTE_BYTES];
        aPal[0] = PCX_PALETTE_MARKER;
        for (std::uint32_t i = 0; i < 256; ++i) {
            const RGBQUAD c = image.PaletteEntry(i);
            aPal[1 + 3 * i] = c.rgbRed;
            aPal[2 + 3 * i] = c.rgbGreen;
            aPal[3 + 3 * i] = c.rgbBlue;
        }
        wr.Write(aPal, sizeof aPal);
    }
    if (!wr.Finish())
        return image.Fail("PCX: write failed");
    return true;
}
