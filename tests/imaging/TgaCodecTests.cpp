// TGA codec: round trips at every depth the encoder writes, its refusals, hand-made files
// for the layouts the corpus lacks, hostile headers, and the strict signature check.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SamePixels;
using vexmoor::test::SaysText;

using Bytes = std::vector<std::uint8_t>;

// A TGA file from its header fields, optional image ID and colour map, and pixel bytes.
struct TgaFields {
    // The defaults describe an uncompressed 1 x 1 true-colour picture of 24 bits with no colour
    // map. Tests set only the fields they are about.
    std::uint8_t mapType = 0;
    std::uint8_t imageType = 2;
    std::uint16_t mapFirst = 0;
    // Goes into the header as given and is not taken from the size of map, so a test can claim
    // more entries than it supplies.
    std::uint16_t mapLength = 0;
    std::uint8_t mapDepth = 0;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    std::uint8_t depth = 24;
    // The low four bits count the alpha bits of a pixel, 0x10 means rows run from right to left
    // and 0x20 that the top row comes first. The two highest bits are reserved.
    std::uint8_t descriptor = 0;
    // Its size is written to the first header byte, so it can be at most 255 bytes long.
    Bytes id;
    Bytes map;
    // Empty by default, which makes a file that ends right after its header.
    Bytes pixels;
};

// Writes the 18-byte header with 16-bit fields low byte first and checks nothing, so that broken
// files can be made too. The four zeros in the middle are the picture's origin. Tests patch the
// result by offset: image type at 2, width at 12, height at 14, depth at 16, descriptor at 17.
Bytes BuildTga(const TgaFields& s)
{
    Bytes b = {static_cast<std::uint8_t>(s.id.size()),
               s.mapType,
               s.imageType,
               static_cast<std::uint8_t>(s.mapFirst),
               static_cast<std::uint8_t>(s.mapFirst >> 8),
               static_cast<std::uint8_t>(s.mapLength),
               static_cast<std::uint8_t>(s.mapLength >> 8),
               s.mapDepth,
               0,
               0,
               0,
               0,
               static_cast<std::uint8_t>(s.width),
               static_cast<std::uint8_t>(s.width >> 8),
               static_cast<std::uint8_t>(s.height),
               static_cast<std::uint8_t>(s.height >> 8),
               s.depth,
               s.descriptor};
    // The order is fixed by the format. A reader finds the map only by skipping the ID, and the
    // pixels by skipping both.
    b.insert(b.end(), s.id.begin(), s.id.end());
    b.insert(b.end(), s.map.begin(), s.map.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

// Passes at most DETECT_HEAD_BYTES to the codec's check, and fewer when the file is shorter, so
// the span never reaches past the vector.
bool LooksLikeTga(const Bytes& b)
{
    return FindCodec(FORMAT_TGA)
        ->isFormat(std::span<const std::uint8_t>(b.data(), std::min(b.size(), DETECT_HEAD_BYTES)));
}

// Lets the tests name pixels as the picture is seen, with r = 0 at the top, whatever order the
// file stored its rows in.
RGBQUAD TopDown(const CKitImage& image, std::uint32_t x, std::uint32_t r)
{
    return image.PixelColorAt(x, image.KitRowFromTop(r), false);
}

// Takes red first, as the tests read best, and puts the values into the blue-first member order of
// RGBQUAD.
RGBQUAD Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return RGBQUAD{b, g, r, 0};
}

class TgaCodec : public ::testing::Test
{
protected:
};

// ---- Encoder ------------------------------------------------------------------------------

TEST_F(TgaCodec, RoundTripsEveryWrittenLayout)
{
    // The images are owned by the cases and moved in, so each source is left empty once the array
    // has been built.
    struct Case {
        const char* name;
        CKitImage image;
        std::uint8_t type;  // image type the file must carry
        std::uint8_t depth; // pixel depth the file must carry
    };
    CKitImage grey =
        MakeImage(13, 5, 8, [](std::uint32_t x, std::uint32_t r) { return x * 19 + r * 7; });
    // Indices run from 179 to 255, a range that needs all 8 bits.
    CKitImage mapped =
        MakeImage(13, 5, 8, [](std::uint32_t x, std::uint32_t r) { return 255 - x - 16 * r; });
    // A coloured palette, such as blue for entry 0, can't be written as greyscale, so the encoder
    // has to store a colour map.
    for (std::uint32_t i = 0; i < 256; ++i)
        mapped.SetPaletteEntry(i,
                               Rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
                                   static_cast<std::uint8_t>(255 - i)));
    // The product is at most 0x102030 * 13 = 0xD1A270 and so stays within 24 bits. The row is
    // mixed into the top bits so that rows differ as well.
    CKitImage rgb = MakeImage(13, 5, 24, [](std::uint32_t x, std::uint32_t r) {
        return 0x102030u * (x + 1) ^ (r << 20);
    });
    CKitImage rgba = MakeImage(
        7, 3, 24, [](std::uint32_t x, std::uint32_t r) { return 0xA0B0C0u + x + (r << 8); });
    ASSERT_TRUE(rgba.CreateAlpha());
    // One pixel at each end of the alpha plane: the first of the bottom row and the last of the
    // top row. Flipped rows or columns would move them.
    rgba.AlphaRow(0)[0] = 0;
    rgba.AlphaRow(2)[6] = 77;
    // The copy has to be made here, before mapped is moved into the case array.
    CKitImage mappedAlpha;
    ASSERT_TRUE(mappedAlpha.CopyFrom(mapped));
    ASSERT_TRUE(mappedAlpha.CreateAlpha());
    mappedAlpha.AlphaRow(1)[3] = 9;

    // Alpha decides the layout before depth does: the 8-bit image with alpha is written as 32-bit
    // true colour, its palette colours spelled out for each pixel.
    Case cases[] = {
        {"grey palette -> greyscale", std::move(grey), 3, 8},
        {"colour palette -> colour map", std::move(mapped), 1, 8},
        {"24 bits", std::move(rgb), 2, 24},
        {"24 bits with alpha -> 32", std::move(rgba), 2, 32},
        {"8 bits with alpha -> 32", std::move(mappedAlpha), 2, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(c.image, FORMAT_TGA, file)) << c.image.LastErrorText();
        // Stops the case if the header is incomplete, since bytes 2 and 16 are read next.
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[2], c.type);
        EXPECT_EQ(file[16], c.depth);
        EXPECT_TRUE(LooksLikeTga(file));
        CKitImage back;
        // FORMAT_UNKNOWN sends the file through detection, so the encoder's own output also has to
        // pass the strict signature check.
        ASSERT_TRUE(DecodeBytes(file, FORMAT_UNKNOWN, back)) << back.LastErrorText();
        EXPECT_EQ(back.FormatCode(), FORMAT_TGA);
        EXPECT_EQ(back.HasAlpha(), c.image.HasAlpha());
        EXPECT_TRUE(SamePixels(back, c.image));
    }
}

TEST_F(TgaCodec, RefusesOtherDepthsWithoutWriting)
{
    for (const std::uint32_t nBpp : {1u, 4u}) {
        SCOPED_TRACE(nBpp);
        // The index is 0 or 1, valid at both depths. The image is const: Encode can be called on
        // it and still leave its text there.
        const CKitImage image =
            MakeImage(4, 4, nBpp, [](std::uint32_t x, std::uint32_t) { return x & 1; });
        CKitMemoryStream out;
        EXPECT_FALSE(image.Encode(out, FORMAT_TGA));
        EXPECT_STREQ(image.LastErrorText(), TEXT_TGA_DEPTH);
        // The depth must be checked before the header goes out, or a refused image would leave
        // bytes in the stream.
        EXPECT_EQ(out.Data().size(), 0u);
    }
}

// ---- Decoder fixtures ---------------------------------------------------------------------

// A 2 x 2 picture, red green / blue white from the top, stored in each of the four orders.
TEST_F(TgaCodec, EveryOriginCornerGivesTheSamePicture)
{
    // Pixels are stored blue first, so red is 0, 0, 255.
    const Bytes red = {0, 0, 255}, green = {0, 255, 0}, blue = {255, 0, 0}, white = {255, 255, 255};
    struct Case {
        const char* name;
        std::uint8_t descriptor;
        // Pointers to the four colours above, which outlive the array.
        std::vector<const Bytes*> order; // file order of the four pixels
    };
    // The descriptor names the corner where the file starts. With 0x10 that is the bottom right,
    // so white comes first, then blue, then the top row as green and red.
    const Case cases[] = {
        {"bottom left", 0x00, {&blue, &white, &red, &green}},
        {"bottom right", 0x10, {&white, &blue, &green, &red}},
        {"top left", 0x20, {&red, &green, &blue, &white}},
        {"top right", 0x30, {&green, &red, &white, &blue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaFields s;
        s.width = s.height = 2;
        s.descriptor = c.descriptor;
        for (const Bytes* p : c.order)
            s.pixels.insert(s.pixels.end(), p->begin(), p->end());
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
        EXPECT_EQ(TopDown(image, 0, 0), Rgb(255, 0, 0));
        EXPECT_EQ(TopDown(image, 1, 0), Rgb(0, 255, 0));
        EXPECT_EQ(TopDown(image, 0, 1), Rgb(0, 0, 255));
        EXPECT_EQ(TopDown(image, 1, 1), Rgb(255, 255, 255));
    }
}

TEST_F(TgaCodec, RlePacketsRunOnAcrossRows)
{
    // 3 x 2 grey, top row first: a run of four 0x40 fills the top row and starts the next,
    // a literal packet of two finishes it.
    TgaFields s;
    // Type 11 is greyscale, type 3, in its run-length form.
    s.imageType = 11;
    s.depth = 8;
    s.width = 3;
    s.height = 2;
    s.descriptor = 0x20;
    // In 0x83 the high bit marks a run and the low seven bits hold the count less one, so 0x40 is
    // repeated 4 times. 0x01 is a literal packet of 2. Together they make the 6 pixels; a decoder
    // that dropped a run at the end of a row would go wrong from the second row on.
    s.pixels = {0x83, 0x40, 0x01, 0x90, 0xA0};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
    ASSERT_EQ(image.BitsPerPixel(), 8u);
    EXPECT_TRUE(image.IsGreyPalette());
    const std::uint8_t expected[2][3] = {{0x40, 0x40, 0x40}, {0x40, 0x90, 0xA0}};
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(image.PixelIndexAt(x, image.KitRowFromTop(r)), expected[r][x])
                << x << "," << r;
}

TEST_F(TgaCodec, SixteenAndFifteenBitPixelsWidenWithoutAlpha)
{
    // A1R5G5B5 little-endian: the attribute bit is set on the first pixel and must not turn
    // into transparency (readers differ; the references treat these files as opaque).
    for (const std::uint8_t nDepth : {15, 16}) {
        // Converted to int because an 8-bit value would be printed as a character.
        SCOPED_TRACE(int(nDepth));
        TgaFields s;
        s.depth = nDepth;
        s.width = 3;
        // At 16 bits the header claims one attribute bit, which gives the decoder a reason to
        // expect alpha. The image must still have none.
        s.descriptor = nDepth == 16 ? 0x01 : 0x00;
        // The third pixel is 0x1000, whose red field, bits 10 to 14, holds 4. Widened to 8 bits it
        // is 4 * 255 / 31 = 32, rounded down.
        s.pixels = {0xFF, 0xFF, 0x1F, 0x00, 0x00, 0x10}; // white+attr, blue, red 4 of 31
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
        EXPECT_EQ(image.BitsPerPixel(), 24u);
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_EQ(TopDown(image, 0, 0), Rgb(255, 255, 255));
        EXPECT_EQ(TopDown(image, 1, 0), Rgb(0, 0, 255));
        EXPECT_EQ(TopDown(image, 2, 0), Rgb(4 * 255 / 31, 0, 0));
    }
}

TEST_F(TgaCodec, ColourMapsHonourTheFirstEntryAndEntrySize)
{
    // Two entries that describe pixel values 10 and 11; a value outside the map is black.
    struct Case {
        const char* name;
        std::uint8_t mapDepth;
        Bytes map;
        // The colour expected for pixel value 11, the second entry in the map.
        RGBQUAD second;
    };
    // The 16-bit entry 1F 02 is 0x021F: blue 31, green 16, red 0. Green widens to 16 * 255 / 31 =
    // 131. In the 32-bit map the fourth byte of each entry has no effect on the colour.
    const Case cases[] = {
        {"24-bit entries", 24, {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00}, Rgb(0, 0x80, 0xFF)},
        {"32-bit entries",
         32,
         {0x00, 0x00, 0xFF, 0x7F, 0xFF, 0x80, 0x00, 0x7F},
         Rgb(0, 0x80, 0xFF)},
        {"16-bit entries", 16, {0x00, 0x7C, 0x1F, 0x02}, Rgb(0, 16 * 255 / 31, 255)},
        {"15-bit entries", 15, {0x00, 0x7C, 0x1F, 0x02}, Rgb(0, 16 * 255 / 31, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaFields s;
        s.mapType = 1;
        s.imageType = 1;
        // The map's first entry belongs to pixel value 10 and not to 0, so the decoder has to
        // shift the entries by this much.
        s.mapFirst = 10;
        s.mapLength = 2;
        s.mapDepth = c.mapDepth;
        s.map = c.map;
        s.depth = 8;
        s.width = 3;
        s.id = {'h', 'i'}; // skipped
        // 10 and 11 are covered by the map. 3 lies before its first entry.
        s.pixels = {10, 11, 3};
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
        ASSERT_EQ(image.BitsPerPixel(), 8u);
        // The index stays as it was in the file. It is the palette that is filled from entry 10
        // on, not the pixels that are moved down.
        EXPECT_EQ(image.PixelIndexAt(0, 0), 10);
        EXPECT_EQ(TopDown(image, 0, 0), Rgb(255, 0, 0));
        EXPECT_EQ(TopDown(image, 1, 0), c.second);
        EXPECT_EQ(TopDown(image, 2, 0), Rgb(0, 0, 0));
    }
}

TEST_F(TgaCodec, ThirtyTwoBitAlphaFollowsTheAttributeBits)
{
    // All-zero fourth bytes are padding when the descriptor claims no alpha bits, but real
    // transparency when it claims eight. Non-zero alpha is kept either way.
    struct Case {
        const char* name;
        std::uint8_t descriptor;
        std::uint8_t alpha;
        bool hasAlpha;
    };
    // The last case has one zero and one non-zero alpha byte: a single non-zero value is enough to
    // keep the whole plane, even when the header claims no alpha bits.
    const Case cases[] = {
        {"zero alpha, no attribute bits", 0x00, 0, false},
        {"zero alpha, eight attribute bits", 0x08, 0, true},
        {"some alpha, no attribute bits", 0x00, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaFields s;
        s.depth = 32;
        s.width = 2;
        s.descriptor = c.descriptor;
        // Two pixels stored as blue, green, red, alpha. The first has alpha 0 in each case, so the
        // second one decides.
        s.pixels = {1, 2, 3, 0, 4, 5, 6, c.alpha};
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
        EXPECT_EQ(image.HasAlpha(), c.hasAlpha);
        EXPECT_EQ(TopDown(image, 1, 0), Rgb(6, 5, 4));
        // With no alpha plane there is no value to compare.
        if (c.hasAlpha) {
            EXPECT_EQ(image.AlphaAt(1, 0), c.alpha);
        }
    }
}

TEST_F(TgaCodec, SixteenBitGreyCarriesAlpha)
{
    TgaFields s;
    s.imageType = 3;
    s.depth = 16;
    s.width = 2;
    s.descriptor = 0x08;
    // Each pixel is a grey byte followed by its alpha byte. They have to end up in separate
    // places: grey as the 8-bit index, alpha in its own plane.
    s.pixels = {0x20, 0xFF, 0xE0, 0x10};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
    ASSERT_EQ(image.BitsPerPixel(), 8u);
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.PixelIndexAt(0, 0), 0x20);
    EXPECT_EQ(image.PixelIndexAt(1, 0), 0xE0);
    EXPECT_EQ(image.AlphaAt(0, 0), 0xFF);
    EXPECT_EQ(image.AlphaAt(1, 0), 0x10);
}

// ---- Hostile and damaged files ------------------------------------------------------------

TEST_F(TgaCodec, HugeSizeIsRefusedBeforeAllocating)
{
    const MemoryLimitGuard limit(1 << 20);
    TgaFields s;
    // 65535 x 65535 pixels of 4 bytes are about 17 GB, more than a 32-bit size can express and far
    // above the limit of 1 MiB.
    s.width = s.height = 65535;
    s.depth = 32;
    s.pixels = {1, 2, 3, 4};
    CKitImage image;
    // Gives the object a picture first, so that the checks at the end can tell whether the refused
    // decode touched it.
    ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
    EXPECT_FALSE(DecodeBytes(BuildTga(s), FORMAT_TGA, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_EQ(image.ImageWidth(), 3u);
    EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
}

TEST_F(TgaCodec, TruncatedPixelsGiveAPartialImage)
{
    // 2 x 3 bottom-up grey: raw data stops after one and a half rows; a run-length stream
    // stops inside a literal packet. What arrived is shown, the rest stays zero.
    for (const bool bRle : {false, true}) {
        SCOPED_TRACE(bRle ? "rle" : "raw");
        TgaFields s;
        s.imageType = bRle ? 11 : 3;
        s.depth = 8;
        s.width = 2;
        s.height = 3;
        // The run 0x81 fills the first row with two 0x50. 0x03 then announces four literal pixels,
        // but only one follows, so both files deliver the same three pixels.
        s.pixels = bRle ? Bytes{0x81, 0x50, 0x03, 0x60} : Bytes{0x50, 0x50, 0x60};
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(BuildTga(s), FORMAT_TGA, image)) << image.LastErrorText();
        // With descriptor 0 the file starts at the bottom row, which is kit row 0, so rows can be
        // read here without conversion.
        EXPECT_EQ(image.PixelIndexAt(0, 0), 0x50);
        EXPECT_EQ(image.PixelIndexAt(1, 0), 0x50);
        EXPECT_EQ(image.PixelIndexAt(0, 1), 0x60);
        EXPECT_EQ(image.PixelIndexAt(1, 1), 0);
        EXPECT_EQ(image.PixelIndexAt(0, 2), 0);
    }
}

TEST_F(TgaCodec, DamageBeforeThePixelsIsRefusedCleanly)
{
    // A valid header with no pixel byte after it is refused, while a file with at least some
    // pixels gives a partial image.
    TgaFields noPixels;
    TgaFields shortMap;
    shortMap.mapType = 1;
    shortMap.imageType = 1;
    shortMap.mapLength = 256;
    shortMap.mapDepth = 24;
    shortMap.depth = 8;
    // The header claims 256 entries of 3 bytes, 768 in all, and 30 are there.
    shortMap.map = Bytes(30, 0x11);
    TgaFields shortId;
    shortId.id = Bytes(40, 'x');
    Bytes cutId = BuildTga(shortId);
    // The full file is 18 + 40 + 0 = 58 bytes. Cut to 30, it ends 12 bytes into the ID.
    cutId.resize(30);
    for (const Bytes& file : {BuildTga(noPixels), BuildTga(shortMap), cutId}) {
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(file, FORMAT_TGA, image));
        // The three files may fail with different texts. It is enough that the text names the
        // codec.
        EXPECT_NE(std::string(image.LastErrorText()).find("TGA"), std::string::npos)
            << image.LastErrorText();
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

// ---- Signature check ----------------------------------------------------------------------

TEST_F(TgaCodec, SignatureRejectsForeignAndInvalidHeads)
{
    // The smallest complete file. It has to be accepted first, or the refusals of its changed
    // copies below would prove nothing.
    TgaFields good;
    good.pixels = {1, 2, 3};
    const Bytes goodFile = BuildTga(good);
    ASSERT_TRUE(LooksLikeTga(goodFile));

    // Builds the good file anew for each call and changes one byte, so the cases don't affect one
    // another.
    auto withByte = [&good](std::size_t nAt, std::uint8_t v) {
        Bytes b = BuildTga(good);
        b[nAt] = v;
        return b;
    };
    // A complete 4 x 4 picture: 11 bytes of header text and 48 of pixels.
    const std::string ppm = "P6\n4 4\n255\n" + std::string(48, '\x7f');
    Bytes bmp(64, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // PCX: manufacturer 10, version 1, RLE, 8 bits, window 0,0 - 99,99.
    const Bytes pcx = {0x0A, 0x01, 0x01, 0x08, 0, 0, 0, 0, 99, 0, 99, 0, 72, 0, 72, 0, 0, 0, 0, 0};
    // WBMP type 0: 0, 0, width 2, height 3, then pixels.
    const Bytes wbmp = {0, 0, 2, 3, 0xC0, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // SKA: width 266 (low byte 10, high byte 1), height 2, exponent 3, signature 00 00 00 01.
    Bytes ska = {10, 1, 2, 0, 3, 0, 0, 0, 1};
    // Read as TGA, the first three bytes are an ID length of 10, map type 1 and image type 2, each
    // legal. The fields behind them must give the file away, such as a map of length 0 or this
    // filler 0x33 as the pixel depth.
    ska.resize(40, 0x33);
    // Read as TGA, this is image type 1, colour-mapped, with map type 0, so the two fields
    // contradict each other.
    const Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0};
    // The type 2 at the third byte reads as true colour, which needs no map. Here the map fields
    // are set all the same, and the height and pixel depth come out as 0.
    const Bytes cur = {0, 0, 2, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0};

    struct Case {
        const char* name;
        Bytes head;
    };
    // 17 bytes are one short of the header. Each later case breaks one rule: offset 5 is the low
    // byte of the map length, which must be 0 without a map, and 8 at offset 16 is no depth for
    // true colour.
    const Case cases[] = {
        {"empty", {}},
        {"17 bytes", Bytes(goodFile.begin(), goodFile.begin() + 17)},
        {"PNM P6", Bytes(ppm.begin(), ppm.end())},
        {"BMP", bmp},
        {"PCX", pcx},
        {"WBMP", wbmp},
        {"SKA", ska},
        {"ICO", ico},
        {"CUR", cur},
        {"colour-map type 2", withByte(1, 2)},
        {"image type 0", withByte(2, 0)},
        {"image type 4", withByte(2, 4)},
        {"colour-mapped without a map", withByte(2, 1)},
        {"map fields set without a map", withByte(5, 1)},
        {"true colour of 8 bits", withByte(16, 8)},
        {"zero width", withByte(12, 0)},
        {"zero height", withByte(14, 0)},
        {"reserved descriptor bits", withByte(17, 0x40)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(LooksLikeTga(c.head)) << c.name;
}

} // namespace
