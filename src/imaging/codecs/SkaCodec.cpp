// SKA: a 9-byte header (width and height as little-endian 16-bit values, the depth exponent 3,
// the bytes 00 00 00 01), a 768-byte palette of red, green, blue triples, then one index
// byte per pixel, top row first, rows not padded. Nothing follows that the reader uses.

#include "imaging/codecs/Codecs.h"

#include "imaging/ByteOrder.h"
#include "imaging/ByteReader.h"
#include "imaging/KitTexts.h"

#include <array>
#include <cstring>
#include <vector>

namespace
{

constexpr std::size_t SKA_HEADER_BYTES = 9;
constexpr std::size_t SKA_PALETTE_ENTRIES = 256;
constexpr std::size_t SKA_PALETTE_BYTES = 3 * SKA_PALETTE_ENTRIES;
// The header's sides are 16-bit, but readers take only 0 to 32767.
constexpr std::uint32_t SKA_MAX_SIDE = 32767;
// Bits per pixel as a power of two: 2^3 = 8 is the only depth the format has.
constexpr std::uint8_t SKA_DEPTH_EXPONENT = 3;
constexpr std::uint8_t SKA_SIGNATURE[4] = {0x00, 0x00, 0x00, 0x01};

struct SkaHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// True when the 9 header bytes carry the signature, the depth exponent and sides in range.
bool ParseSkaHeader(std::span<const std::uint8_t> bytes, SkaHeader& hdr)
{
    if (bytes.size() < SKA_HEADER_BYTES)
        return false;
    hdr.width = LoadU16LE(bytes.data());
    hdr.height = LoadU16LE(bytes.data() + 2);
    return bytes[4] == SKA_DEPTH_EXPONENT &&
           std::memcmp(bytes.data() + 5, SKA_SIGNATURE, sizeof SKA_SIGNATURE) == 0 &&
           hdr.width <= SKA_MAX_SIDE && hdr.height <= SKA_MAX_SIDE;
}

} // namespace

bool SkaIsFormat(std::span<const std::uint8_t> head)
{
    // Only five bytes are fixed, so detection also wants sides a decode can use: a zero side
    // could never decode, and such a head is left to the formats tried after this one.
    SkaHeader hdr;
    return ParseSkaHeader(head, hdr) && hdr.width != 0 && hdr.height != 0;
}

namespace
{

// The header; false when the file is not an SKA.
bool ReadSkaHeader(CByteReader& rd, const CKitImage& image, KitImageInfo& info)
{
    std::uint8_t aHeader[SKA_HEADER_BYTES];
    SkaHeader hdr;
    if (!rd.Read(aHeader, sizeof aHeader) || !ParseSkaHeader(aHeader, hdr))
        return false; // not ours: no text
    info = KitImageInfo{FORMAT_SKA, hdr.width, hdr.height, 8, 1};
    // The file holds no transparency or resolution, so the target keeps its own.
    info.dpiX = image.HorizontalDpi();
    info.dpiY = image.VerticalDpi();
    info.transparentIndex = image.TransparentIndex();
    return true;
}

} // namespace

bool SkaReadHeader(const CKitImage& image, CKitStream& in, KitImageInfo& info)
{
    CByteReader rd(in);
    return ReadSkaHeader(rd, image, info);
}

bool SkaDecode(CKitImage& image, CKitStream& in)
{
    CByteReader rd(in);
    KitImageInfo info;
    if (!ReadSkaHeader(rd, image, info))
        return false;

    // Create refuses zero sides and applies the memory limit before anything is allocated.
    CKitImage decoded;
    if (!decoded.Create(info.width, info.height, 8, FORMAT_SKA))
        return image.FailFrom(decoded);
    const SkaHeader hdr{info.width, info.height};

    // A file may end anywhere after the header; entries and rows that never arrive stay zero.
    std::array<std::uint8_t, SKA_PALETTE_BYTES> aPalette{};
    const bool bWholePalette = rd.Read(aPalette.data(), aPalette.size());
    for (std::uint32_t i = 0; i < SKA_PALETTE_ENTRIES; ++i)
        decoded.SetPaletteEntry(
            i, RGBQUAD{aPalette[3 * i + 2], aPalette[3 * i + 1], aPalette[3 * i], 0});
    std::uint32_t nRows = 0; // rows that got pixels
    if (bWholePalette) {
        for (; nRows < hdr.height; ++nRows) {
            const std::size_t nGot =
                rd.ReadSome(decoded.RowBits(decoded.KitRowFromTop(nRows)), hdr.width);
            if (nGot < hdr.width) {
                nRows += nGot > 0 ? 1 : 0; // the partial row keeps what arrived
                break;
            }
        }
    }
    if (nRows < hdr.height)
        WarnPartialPicture(decoded, "SKA", nRows, hdr.height);

    decoded.SetTransparentIndex(info.transparentIndex);
    decoded.SetDpi(info.dpiX, info.dpiY);
    decoded.SetFrameCount(1);
    image.TakeOver(std::move(decoded));
    return true;
}

bool SkaEncode(const CKitImage& image, CKitStream& out)
{
    const std::uint32_t nBpp = image.BitsPerPixel();
    if (nBpp > 8)
        return image.Fail("%s", TEXT_SKA_DEPTH);
    const std::uint32_t nWidth = image.ImageWidth();
    const std::uint32_t nHeight = image.ImageHeight();
    // The header has no room for larger sides; writing them would give a file of another size.
    if (nWidth > SKA_MAX_SIDE || nHeight > SKA_MAX_SIDE)
        return image.Fail("SKA: size %ux%u too large (at most %u pixels a side)", nWidth, nHeight,
                          SKA_MAX_SIDE);

    CByteWriter wr(out);
    wr.U16LE(static_cast<std::uint16_t>(nWidth));
    wr.U16LE(static_cast<std::uint16_t>(nHeight));
    wr.U8(SKA_DEPTH_EXPONENT);
    wr.Write(SKA_SIGNATURE, sizeof SKA_SIGNATURE);

    // 1- and 4-bit images are written as 8 bits: their own entries first, the rest black.
    std::array<std::uint8_t, SKA_PALETTE_BYTES> aPalette{};
    for (std::uint32_t i = 0; i < image.PaletteSize() && i < SKA_PALETTE_ENTRIES; ++i) {
        const RGBQUAD clr = image.PaletteEntry(i);
        aPalette[3 * i] = clr.rgbRed;
        aPalette[3 * i + 1] = clr.rgbGreen;
        aPalette[3 * i + 2] = clr.rgbBlue;
    }
    wr.Write(aPalette.data(), aPalette.size());

    std::vector<std::uint8_t> aRow(nBpp == 8 ? 0 : nWidth);
    for (std::uint32_t r = 0; r < nHeight && wr.Ok(); ++r) {
        const std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(r));
        if (nBpp == 8) {
            wr.Write(pRow, nWidth);
            continue;
        }
        for (std::uint32_t x = 0; x < nWidth; ++x)
            aRow[x] = KitIndexInRow(pRow, x, nBpp);
        wr.Write(aRow.data(), aRow.size());
    }
    if (!wr.Finish())
        return image.Fail("SKA: writing the file failed");
    return true;
}
