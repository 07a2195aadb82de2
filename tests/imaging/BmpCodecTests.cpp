// BMP codec: round trips at every depth the encoder writes, hand-made files for headers,
// compressions and bit fields, and hostile headers.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vexmoor::test;

namespace
{

// Little-endian byte building for hand-made files.
struct Bytes {
    std::vector<std::uint8_t> v;
    // The cast keeps the low eight bits and drops the rest, so U16 and U32 can pass their shifted
    // values on unmasked. Returning the object lets calls chain in file order.
    Bytes& U8(std::uint32_t x)
    {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    Bytes& U16(std::uint32_t x) { return U8(x).U8(x >> 8); }
    // The low half goes first, and U16 again puts its low byte first: 0x11223344 is appended as 44
    // 33 22 11.
    Bytes& U32(std::uint32_t x) { return U16(x).U16(x >> 16); }
    Bytes& Raw(std::initializer_list<std::uint8_t> bytes)
    {
        v.insert(v.end(), bytes);
        return *this;
    }
};

// Header values for MakeBmp. Tests name just the fields they care about, in declaration order as
// designated initialisers require, and the defaults describe an uncompressed 8-bit picture with a
// 40-byte header. A negative height asks for rows stored from the top down.
struct InfoFields {
    std::uint32_t headerBytes = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bpp = 8;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::int32_t ppm = 0;
};

// A BMP file: file header, a header of the given size (masks and later fields as extra),
// then the palette and pixel bytes. The pixel offset follows the palette unless given (a
// large given offset is left pointing past the end).
std::vector<std::uint8_t> MakeBmp(const InfoFields& f, const std::vector<std::uint8_t>& extra,
                                  const std::vector<std::uint8_t>& palette,
                                  const std::vector<std::uint8_t>& pixels,
                                  std::uint32_t nOffBits = 0)
{
    Bytes h;
    // The 12-byte header has 16-bit sides and no compression, resolution or colour count, so those
    // fields of f are ignored here.
    if (f.headerBytes == 12) {
        h.U32(12)
            .U16(static_cast<std::uint32_t>(f.width))
            .U16(static_cast<std::uint32_t>(f.height))
            .U16(1)
            .U16(f.bpp);
    } else {
        h.U32(f.headerBytes)
            .U32(static_cast<std::uint32_t>(f.width))
            .U32(static_cast<std::uint32_t>(f.height));
        h.U16(1).U16(f.bpp).U32(f.compression).U32(0);
        h.U32(static_cast<std::uint32_t>(f.ppm)).U32(static_cast<std::uint32_t>(f.ppm));
        h.U32(f.colorsUsed).U32(0);
        // Ten fields make 40 bytes. A smaller headerBytes cuts them here; a larger one is reached
        // by the zero padding below, once extra has been added. So extra starts at header offset
        // 40 in a long header, but follows the header when headerBytes is 40.
        h.v.resize(std::min<std::size_t>(h.v.size(), f.headerBytes));
    }
    h.v.insert(h.v.end(), extra.begin(), extra.end());
    if (h.v.size() < f.headerBytes)
        h.v.resize(f.headerBytes);
    // 14 is the size of the file header. With a 12-byte header and six palette bytes the pixels
    // start at 14 + 12 + 6 = 32.
    const std::uint32_t nDefaultOff = static_cast<std::uint32_t>(14 + h.v.size() + palette.size());
    Bytes file;
    file.Raw({'B', 'M'}).U32(static_cast<std::uint32_t>(nDefaultOff + pixels.size())).U32(0);
    file.U32(nOffBits ? nOffBits : nDefaultOff);
    file.v.insert(file.v.end(), h.v.begin(), h.v.end());
    file.v.insert(file.v.end(), palette.begin(), palette.end());
    // A moderate offset gets a real gap of zeros before the pixels. The 4096 limit keeps an offset
    // such as 0x7FFFFF00 from allocating that much memory, so it stays pointing beyond the file.
    if (nOffBits > file.v.size() && nOffBits < 4096)
        file.v.resize(nOffBits);
    file.v.insert(file.v.end(), pixels.begin(), pixels.end());
    return file.v;
}

// Bit masks as little-endian 32-bit words in the order given (red, green, blue, then alpha if
// any), for MakeBmp's extra bytes.
std::vector<std::uint8_t> Masks(std::initializer_list<std::uint32_t> masks)
{
    Bytes b;
    for (const std::uint32_t m : masks)
        b.U32(m);
    return b.v;
}

// The caller must make sure that at + 3 lies inside v, since nothing is checked here. The top byte
// is widened to unsigned before its shift because 0x80 and above would reach the sign bit of an
// int.
std::uint32_t ReadLe32(const std::vector<std::uint8_t>& v, std::size_t at)
{
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) |
           (static_cast<std::uint32_t>(v[at + 3]) << 24);
}

// RGBQUAD stores blue first, so this takes the usual red, green, blue order and swaps it.
// Expectations written as RGBQUAD{...} elsewhere are in file order: blue, green, red.
RGBQUAD Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return RGBQUAD{b, g, r, 0};
}

// Colour of the pixel at x in the row counted from the top.
RGBQUAD TopDownColor(const CKitImage& image, std::uint32_t x, std::uint32_t rFromTop)
{
    return image.PixelColorAt(x, image.KitRowFromTop(rFromTop), false);
}

CKitImage PatternImage(std::uint32_t nBpp)
{
    // Odd sizes so that rows need padding at every depth.
    CKitImage image = MakeImage(13, 7, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        // The products pass 255 for the larger x and r, so bits of neighbouring channels mix. That
        // does no harm, as the tests compare a decoded picture with this image and not with the
        // formula.
        if (nBpp == 24)
            return (x * 40u) << 16 | (r * 30u) << 8 | ((x + r) * 17u);
        // The remainder keeps the index inside the palette: at x = 12, r = 6 the sum 66 gives 66
        // at 8 bits, 2 at 4 bits and 0 at 1 bit.
        return (x * 3 + r * 5) % (1u << nBpp);
    });
    // The green value 255 - i differs for every index up to 255, so a shifted or swapped palette
    // entry shows up in a comparison even where the other two channels wrap round.
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
        image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i * 7),
                                         static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 3 + 1), 0});
    return image;
}

class BmpRoundTrip : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P(BmpRoundTrip, KeepsPixelsPaletteAndResolution)
{
    CKitImage image = PatternImage(GetParam());
    // Two different values, so that swapped axes would be noticed. The file holds whole pixels per
    // metre: 300 dpi becomes 11811, which is 299.9994 dpi on the way back and reads as 300 only if
    // the decoder rounds.
    image.SetDpi(300, 72);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_BMP, bytes)) << image.LastErrorText();
    // The file size field is at offset 2 and must agree with what was really written.
    EXPECT_EQ(ReadLe32(bytes, 2), bytes.size());
    EXPECT_EQ(bytes[28], GetParam()); // written at the image's own depth

    CKitImage decoded;
    // No format is named, so the FORMAT_BMP expected below has to come from recognising the bytes.
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_UNKNOWN, decoded)) << decoded.LastErrorText();
    EXPECT_TRUE(SamePixels(image, decoded));
    EXPECT_EQ(decoded.FormatCode(), FORMAT_BMP);
    EXPECT_EQ(decoded.FrameCount(), 1);
    EXPECT_EQ(decoded.HorizontalDpi(), 300);
    EXPECT_EQ(decoded.VerticalDpi(), 72);
    EXPECT_FALSE(decoded.HasAlpha());
}

// PatternImage treats every depth but 24 as palette indices and shifts by the depth, so a depth
// added here must suit that.
INSTANTIATE_TEST_SUITE_P(Depths, BmpRoundTrip, ::testing::Values(1u, 4u, 8u, 24u));

TEST(BmpCodec, AlphaIsWrittenAsThirtyTwoBitsWithAnAlphaMaskAndReadBack)
{
    // One palette image and one colour image: neither has room for alpha in its pixels, so both
    // must be widened to 32 bits on writing.
    for (const std::uint32_t nBpp : {8u, 24u}) {
        SCOPED_TRACE(nBpp);
        CKitImage image = PatternImage(nBpp);
        ASSERT_TRUE(image.CreateAlpha());
        // Alpha varies along both axes, so misplaced rows or columns are found. The largest sum,
        // 12 * 20 + 6 * 3 = 258, wraps to 2.
        for (std::uint32_t y = 0; y < image.ImageHeight(); ++y)
            for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
                image.AlphaRow(y)[x] = static_cast<std::uint8_t>((x * 20 + y * 3) & 0xFF);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(EncodeToBytes(image, FORMAT_BMP, bytes));
        // File offsets here are 14 for the file header plus the field's place in the info header:
        // size at 0, bit count at 14 (byte 28), compression at 16 (byte 30) and alpha mask at 52
        // (byte 66).
        EXPECT_EQ(ReadLe32(bytes, 14), 108u); // header with an alpha mask
        EXPECT_EQ(bytes[28], 32);
        EXPECT_EQ(ReadLe32(bytes, 30), 3u);          // bit fields
        EXPECT_EQ(ReadLe32(bytes, 66), 0xFF000000u); // alpha mask: the fourth byte

        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_BMP, decoded)) << decoded.LastErrorText();
        // The 32-bit file comes back as 24-bit colour with separate alpha, whatever the source
        // depth was.
        ASSERT_EQ(decoded.BitsPerPixel(), 24u);
        ASSERT_TRUE(decoded.HasAlpha());
        // An 8-bit source and its 24-bit copy share no indices to compare, so both are expanded to
        // RGBA first.
        const Comparison cmp = Compare(ToRgba(image), ToRgba(decoded), 0);
        EXPECT_TRUE(cmp.sameSize && cmp.differing == 0) << cmp.Describe();
    }
}

TEST(BmpCodec, ResolutionIsRoundedBetweenPixelsPerMetreAndDpi)
{
    // One 24-bit pixel is three bytes, padded to a four-byte row.
    const std::vector<std::uint8_t> pixels(4, 0);
    // 3937 * 0.0254 is 99.9998, which must become 100 and not 99; 2835 gives 72.009, hence 72. A
    // file that states no resolution (0) reads as 96 dpi.
    for (const auto& [nPpm, nDpi] : {std::pair{3937, 100}, std::pair{2835, 72}, std::pair{0, 96}}) {
        CKitImage decoded;
        ASSERT_TRUE(
            DecodeBytes(MakeBmp({.width = 1, .height = 1, .bpp = 24, .ppm = nPpm}, {}, {}, pixels),
                        FORMAT_BMP, decoded));
        EXPECT_EQ(decoded.HorizontalDpi(), nDpi) << nPpm;
    }
    CKitImage image = PatternImage(24);
    image.SetDpi(96, 300);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_BMP, bytes));
    EXPECT_EQ(ReadLe32(bytes, 38), 3780u);  // 96 / 0.0254 rounded
    EXPECT_EQ(ReadLe32(bytes, 42), 11811u); // 300 / 0.0254 rounded
}

TEST(BmpCodec, Rle8FollowsRunsAbsoluteRunsDeltaAndEndCodes)
{
    // Row 0 gets 1 1, then 5 6 7, and of the run of four 2s only the one at x = 5 fits. The end of
    // line moves to x = 0 on row 1, the delta to x = 1 on row 2, where the three 9s land. The
    // codes after the end of bitmap would put 4s from x = 4 on if they were read.
    const std::vector<std::uint8_t> rle = {
        0x02, 0x01,                         // two pixels of index 1
        0x00, 0x03, 0x05, 0x06, 0x07, 0x00, // absolute run of three, padded to 16 bits
        0x04, 0x02,                         // a run past the right edge is clipped
        0x00, 0x00,                         // end of line
        0x00, 0x02, 0x01, 0x01,             // delta: one right, one up (row 1 is skipped)
        0x03, 0x09,                         // three pixels of index 9 on row 2
        0x00, 0x01,                         // end of bitmap
        0x05, 0x04,                         // never read
    };
    // Ten entries cover the highest index used, 9. Their colours don't matter, as the test looks
    // at indices.
    const std::vector<std::uint8_t> palette(4 * 10, 0x40);
    CKitImage decoded;
    ASSERT_TRUE(
        DecodeBytes(MakeBmp({.width = 6, .height = 3, .bpp = 8, .compression = 1, .colorsUsed = 10},
                            {}, palette, rle),
                    FORMAT_BMP, decoded))
        << decoded.LastErrorText();
    // Rows are in stored order, bottom row first. Pixels that no code touches must be index 0.
    const std::uint8_t aExpected[3][6] = {
        {1, 1, 5, 6, 7, 2}, {0, 0, 0, 0, 0, 0}, {0, 9, 9, 9, 0, 0}};
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(decoded.PixelIndexAt(x, y), aExpected[y][x]) << x << "," << y;
}

TEST(BmpCodec, Rle4AlternatesNibblesAndADamagedStreamGivesAPartialImage)
{
    // A run repeats both halves of its byte in turn, high nibble first. An absolute run packs two
    // pixels a byte, so three pixels take two bytes and the last nibble is filler. The final run
    // promises five pixels, needing three bytes, but has one.
    const std::vector<std::uint8_t> rle = {
        0x05, 0x12,             // 1 2 1 2 1
        0x00, 0x00,             // end of line
        0x00, 0x03, 0x34, 0x50, // absolute 3 4 5 (two bytes, already even)
        0x00, 0x00,             // end of line
        0x00, 0x05, 0xAB,       // an absolute run cut off by the end of the file
    };
    CKitImage decoded;
    // A stream that breaks off still counts as a successful decode.
    ASSERT_TRUE(DecodeBytes(MakeBmp({.width = 5, .height = 4, .bpp = 4, .compression = 2}, {},
                                    std::vector<std::uint8_t>(64, 0x80), rle),
                            FORMAT_BMP, decoded))
        << decoded.LastErrorText();
    // Row 2 keeps the two pixels, 10 and 11, of the one byte that arrived (0xAB); the rest of it
    // and row 3 stay 0.
    const std::uint8_t aExpected[4][5] = {
        {1, 2, 1, 2, 1}, {3, 4, 5, 0, 0}, {10, 11, 0, 0, 0}, {0, 0, 0, 0, 0}};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(decoded.PixelIndexAt(x, y), aExpected[y][x]) << x << "," << y;
}

TEST(BmpCodec, ReadsCoreHeaderWithThreeBytePaletteBoundedByThePixelOffset)
{
    // A 12-byte header, two 3-byte entries and pixels right after them: the offset, not
    // 2^8 entries, bounds the palette, and the slots the file leaves out are black.
    const std::vector<std::uint8_t> palette = {0x10, 0x20, 0x30, 0xF0, 0xE0, 0xD0};
    const std::vector<std::uint8_t> pixels = {0, 1, 2, 0, 1, 0, 1, 0}; // two rows of 3 + padding
    const auto bytes =
        MakeBmp({.headerBytes = 12, .width = 3, .height = 2, .bpp = 8}, {}, palette, pixels);
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_UNKNOWN, decoded)) << decoded.LastErrorText();
    // The three-byte entries are blue, green, red: 10 20 30 in the file is red 0x30, green 0x20,
    // blue 0x10.
    EXPECT_EQ(decoded.PaletteEntry(0), Rgb(0x30, 0x20, 0x10));
    EXPECT_EQ(decoded.PaletteEntry(1), Rgb(0xD0, 0xE0, 0xF0));
    // A pixel uses index 2 although the file holds two entries ((32 - 26) / 3), so the slot must
    // exist and must not be filled from pixel bytes.
    EXPECT_EQ(decoded.PaletteEntry(2), Rgb(0, 0, 0));
    EXPECT_EQ(decoded.PixelIndexAt(1, 0), 1); // bottom row first
    EXPECT_EQ(decoded.PixelIndexAt(0, 1), 1);
}

TEST(BmpCodec, ReadsExtendedHeaderAndTwentyFourBitRle)
{
    // A 64-byte extended header whose compression 4 means 24-bit runs.
    const std::vector<std::uint8_t> rle = {0x02, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00,
                                           0x03, 1,    2,    3,    4,    5,    6,
                                           7,    8,    9,    0x00, 0x00, 0x01};
    CKitImage decoded;
    // In a 40-byte header compression 4 stands for embedded JPEG data, so the header size has to
    // be taken into account when reading this field.
    ASSERT_TRUE(DecodeBytes(
        MakeBmp({.headerBytes = 64, .width = 3, .height = 2, .bpp = 24, .compression = 4}, {}, {},
                rle),
        FORMAT_BMP, decoded))
        << decoded.LastErrorText();
    EXPECT_EQ(decoded.PixelColorAt(1, 0, false), (RGBQUAD{0x11, 0x22, 0x33, 0}));
    // The run covered x = 0 and 1, so the pixel left over at the end of the row is black.
    EXPECT_EQ(decoded.PixelColorAt(2, 0, false), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(decoded.PixelColorAt(2, 1, false), (RGBQUAD{7, 8, 9, 0}));
}

TEST(BmpCodec, BitFieldsOfAnyPositionAndWidthScaleToEightBits)
{
    // 16-bit 5-6-5 with masks after a 40-byte header.
    {
        Bytes px;
        // Two 16-bit pixels fill a four-byte row exactly, so these are three rows without padding:
        // red and green, blue and 0x0821, black and white.
        px.U16(0xF800).U16(0x07E0).U16(0x001F).U16(0x0821).U16(0).U16(
            0xFFFF); // two rows of 2 + pad
        CKitImage decoded;
        // The negative height marks the first row in the file as the top one; the decoded image
        // reports it as 3.
        ASSERT_TRUE(DecodeBytes(MakeBmp({.width = 2, .height = -3, .bpp = 16, .compression = 3},
                                        Masks({0xF800, 0x07E0, 0x001F}), {}, px.v),
                                FORMAT_BMP, decoded))
            << decoded.LastErrorText();
        ASSERT_EQ(decoded.ImageHeight(), 3u);
        EXPECT_EQ(TopDownColor(decoded, 0, 0), Rgb(255, 0, 0)); // top-down rows
        EXPECT_EQ(TopDownColor(decoded, 1, 0), Rgb(0, 255, 0));
        EXPECT_EQ(TopDownColor(decoded, 0, 1), Rgb(0, 0, 255));
        // 0x0821 has the value 1 in each field: 1 * 255 / 31 is 8 for the five-bit red and blue, 1
        // * 255 / 63 is 4 for the six-bit green.
        EXPECT_EQ(TopDownColor(decoded, 1, 1), Rgb(8, 4, 8)); // v * 255 / max, truncated
        EXPECT_FALSE(decoded.HasAlpha());
    }
    // 32-bit with 10-bit colour fields and a 2-bit alpha field in a 124-byte header.
    {
        // Red sits in the lowest bits here, unlike the usual blue, so the decoder must follow the
        // masks. Green 512 gives 512 * 255 / 1023 = 127 and alpha 1 gives 1 * 255 / 3 = 85.
        const std::uint32_t px0 = 1023u | (512u << 10) | (0u << 20) | (1u << 30);
        const std::uint32_t px1 = 0u | (0u << 10) | (1023u << 20) | (3u << 30);
        Bytes px;
        px.U32(px0).U32(px1);
        CKitImage decoded;
        // The four masks fall at offset 40 inside the 124-byte header, and MakeBmp fills the
        // remainder with zeros.
        ASSERT_TRUE(DecodeBytes(
            MakeBmp({.headerBytes = 124, .width = 2, .height = 1, .bpp = 32, .compression = 3},
                    Masks({0x3FF, 0x3FF << 10, 0x3FFu << 20, 0xC0000000u}), {}, px.v),
            FORMAT_BMP, decoded))
            << decoded.LastErrorText();
        ASSERT_TRUE(decoded.HasAlpha());
        EXPECT_EQ(decoded.PixelColorAt(0, 0, false), Rgb(255, 127, 0));
        EXPECT_EQ(decoded.PixelColorAt(1, 0, false), Rgb(0, 0, 255));
        EXPECT_EQ(decoded.AlphaAt(0, 0), 85);
        EXPECT_EQ(decoded.AlphaAt(1, 0), 255);
    }
}

TEST(BmpCodec, PlainThirtyTwoBitsHaveAlphaOnlyWhenTheFourthBytesSaySomething)
{
    struct Case {
        std::uint8_t a0, a1;
        bool alpha;
    };
    // All zeros usually means an unused byte, and all 255 is plain opacity; neither yields an
    // alpha channel. One differing value is enough to make the bytes count as alpha.
    for (const Case c : {Case{0, 0, false}, Case{255, 255, false}, Case{0, 200, true}}) {
        // As a bare uint8_t the value would be printed as a character.
        SCOPED_TRACE(int{c.a1});
        const std::vector<std::uint8_t> px = {1, 2, 3, c.a0, 4, 5, 6, c.a1};
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(MakeBmp({.width = 2, .height = 1, .bpp = 32}, {}, {}, px),
                                FORMAT_BMP, decoded));
        EXPECT_EQ(decoded.BitsPerPixel(), 24u);
        EXPECT_EQ(decoded.PixelColorAt(1, 0, false), (RGBQUAD{4, 5, 6, 0}));
        ASSERT_EQ(decoded.HasAlpha(), c.alpha);
        if (c.alpha) {
            EXPECT_EQ(decoded.AlphaAt(1, 0), 200);
        }
    }
}

TEST(BmpCodec, TwoBitFilesBecomeFourBits)
{
    const std::vector<std::uint8_t> palette = {0, 0,   0, 0, 0,   0, 255, 0,
                                               0, 255, 0, 0, 255, 0, 0,   0};
    // The highest bits are the leftmost pixel. Five pixels need ten bits, hence two bytes, padded
    // to a four-byte row.
    const std::vector<std::uint8_t> px = {0b00011011, 0b01000000, 0, 0}; // 0 1 2 3 1
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(MakeBmp({.width = 5, .height = 1, .bpp = 2}, {}, palette, px),
                            FORMAT_BMP, decoded));
    ASSERT_EQ(decoded.BitsPerPixel(), 4u);
    const std::uint8_t aExpected[5] = {0, 1, 2, 3, 1};
    for (std::uint32_t x = 0; x < 5; ++x)
        EXPECT_EQ(decoded.PixelIndexAt(x, 0), aExpected[x]);
    EXPECT_EQ(decoded.PaletteEntry(1), Rgb(255, 0, 0));
}

TEST(BmpCodec, PaletteCountLiesAreBoundedByDepthOffsetAndFile)
{
    // Two entries, so the pixels start at 14 + 40 + 8 = 62. The claimed counts lie above the 256
    // that 8 bits allow or, in the last case, tell the truth; all must give the same picture.
    const std::vector<std::uint8_t> palette = {10, 20, 30, 0, 40, 50, 60, 0};
    const std::vector<std::uint8_t> px = {1, 0, 0, 0};
    for (const std::uint32_t nUsed : {0xFFFFFFF0u, 300u, 2u}) {
        SCOPED_TRACE(nUsed);
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(
            MakeBmp({.width = 1, .height = 1, .bpp = 8, .colorsUsed = nUsed}, {}, palette, px),
            FORMAT_BMP, decoded))
            << decoded.LastErrorText();
        EXPECT_EQ(decoded.PixelColorAt(0, 0, false), (RGBQUAD{40, 50, 60, 0}));
        // Reading a third entry past the pixel offset would pick up the pixel bytes 1 0 0 0
        // instead of black.
        EXPECT_EQ(decoded.PaletteEntry(2), (RGBQUAD{0, 0, 0, 0}));
    }
}

TEST(BmpCodec, TruncatedPixelsGiveTheRowsThatArrived)
{
    CKitImage image = PatternImage(24);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_BMP, bytes));
    const std::size_t nRowBytes = image.RowBytes();
    // 54 is the 14-byte file header plus the 40-byte info header; there is no palette at 24 bits.
    // Using RowBytes for the file relies on image rows being padded as the file's are: 13 * 3 =
    // 39, rounded up to 40.
    bytes.resize(54 + 2 * nRowBytes + 5); // two rows and a bit of the third

    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_BMP, decoded)) << decoded.LastErrorText();
    ASSERT_EQ(decoded.ImageHeight(), image.ImageHeight());
    EXPECT_EQ(std::memcmp(decoded.RowBits(1), image.RowBits(1), nRowBytes), 0);
    // Five bytes of the third row arrived: pixel 0 whole and two bytes of pixel 1. Pixel 2 and the
    // rows above must be black, not leftover memory.
    EXPECT_EQ(std::memcmp(decoded.RowBits(2), image.RowBits(2), 5), 0);
    EXPECT_EQ(decoded.PixelColorAt(2, 2, false), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(decoded.PixelColorAt(0, 6, false), (RGBQUAD{0, 0, 0, 0}));
}

TEST(BmpCodec, HostileHeadersAreRefusedAndLeaveTheTargetAlone)
{
    const std::vector<std::uint8_t> px(16, 0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // Each case pairs a file with the exact complaint expected. The huge sides come to about
    // 1.4e19 bytes, beyond a signed 64-bit count. INT32_MIN has no positive counterpart in 32
    // bits; as a height of 2^31 rows of eight bytes it asks for 16 GiB. The cut file is 19 bytes
    // long, five of them from a header that claims 40.
    const Case cases[] = {
        {"huge sides", MakeBmp({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bpp = 24}, {}, {}, px),
         TEXT_MAX_MEMORY},
        {"huge height", MakeBmp({.width = 6, .height = INT32_MIN, .bpp = 8}, {}, {}, px),
         TEXT_MAX_MEMORY},
        {"negative width", MakeBmp({.width = -5, .height = 2, .bpp = 24}, {}, {}, px),
         "BMP: bad width -5"},
        {"zero height", MakeBmp({.width = 5, .height = 0, .bpp = 24}, {}, {}, px),
         "BMP: bad height 0"},
        {"bit count", MakeBmp({.width = 5, .height = 2, .bpp = 30000}, {}, {}, px),
         "BMP: unsupported bit depth 30000"},
        {"header size", MakeBmp({.headerBytes = 66, .width = 5, .height = 2, .bpp = 8}, {}, {}, px),
         "BMP: unsupported header size 66"},
        {"offset past the end",
         MakeBmp({.width = 5, .height = 2, .bpp = 24}, {}, {}, {}, 0x7FFFFF00),
         "BMP: pixel data missing"},
        {"rle top-down",
         MakeBmp({.width = 5, .height = -2, .bpp = 8, .compression = 1}, {}, {}, px),
         "BMP: a compressed bitmap cannot be stored top-down"},
        {"embedded png", MakeBmp({.width = 5, .height = 2, .bpp = 0, .compression = 5}, {}, {}, px),
         "BMP: embedded PNG data is not supported"},
        {"header cut",
         std::vector<std::uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1},
         "BMP: header truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        // The target starts with a size and format that no case declares, so any part of a refused
        // header leaking into it would be seen. The error text is the one thing expected to
        // change.
        ASSERT_TRUE(image.Create(2, 2, 8, FORMAT_PCX));
        EXPECT_FALSE(DecodeBytes(c.bytes, FORMAT_BMP, image));
        EXPECT_TRUE(SaysText(image.LastErrorText(), c.text));
        EXPECT_EQ(image.ImageWidth(), 2u);
        EXPECT_EQ(image.FormatCode(), FORMAT_PCX);
    }
}

TEST(BmpCodec, OtherSignaturesAreNotClaimed)
{
    CKitImage image;
    // Apart from the second letter this resembles a BMP, with header size 40 at offset 14. The
    // general message, not one starting with "BMP:", shows that the codec did not take it even
    // when asked for by format.
    const std::vector<std::uint8_t> bytes = {'B', 'A', 0, 0, 0, 0,  0, 0, 0,
                                             0,   0,   0, 0, 0, 40, 0, 0, 0};
    EXPECT_FALSE(DecodeBytes(bytes, FORMAT_BMP, image));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN);
}

} // namespace
