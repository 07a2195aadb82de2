// Sun raster codec: round trips at the depths we write, refusals, and hand-made files for
// run-length escapes, pixel byte orders, colour maps, row padding, truncation and hostile
// headers.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitStream.h"
#include "imaging/KitTexts.h"
#include "imaging/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SaysText;

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::SamePixels;

using Bytes = std::vector<std::uint8_t>;

// A raster file put together field by field; data is the pixel stream exactly as stored.
struct RasFile {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 8;
    std::uint32_t type = 1;
    std::uint32_t mapType = 0;
    Bytes map;
    Bytes data;
    std::optional<std::uint32_t> mapLength; // the header's claim; map.size() when unset
    std::uint32_t magic = 0x59A66A95;

    RasFile(std::uint32_t w, std::uint32_t h, std::uint32_t nDepth, std::uint32_t nType,
            Bytes aData = {})
        : width(w), height(h), depth(nDepth), type(nType), data(std::move(aData))
    {
    }

    Bytes Build() const
    {
        Bytes out;
        auto be32 = [&out](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(static_cast<std::uint8_t>(v >> s));
        };
        be32(magic);
        be32(width);
        be32(height);
        be32(depth);
        be32(static_cast<std::uint32_t>(data.size()));
        be32(type);
        be32(mapType);
        be32(mapLength.value_or(static_cast<std::uint32_t>(map.size())));
        out.insert(out.end(), map.begin(), map.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

RGBQUAD ColourAt(const CKitImage& image, std::uint32_t x, std::uint32_t rFromTop)
{
    return image.PixelColorAt(x, image.KitRowFromTop(rFromTop), false);
}

RGBQUAD Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return RGBQUAD{b, g, r, 0};
}

// A palette image whose entry i is (i, i, i), the kind of palette the encoder accepts.
CKitImage GreyRamp(std::uint32_t w, std::uint32_t h, std::uint32_t nBpp)
{
    CKitImage image = MakeImage(w, h, nBpp, [nBpp](std::uint32_t x, std::uint32_t r) {
        return (x * 7 + r * 3) % (1u << nBpp);
    });
    image.SetGreyPalette(); // the even black-to-white ramp
    return image;
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(RasCodec, TrueColourRoundTripsAtOddWidths)
{
    for (const std::uint32_t w : {1u, 3u, 61u}) {
        SCOPED_TRACE(w);
        const CKitImage src = MakeImage(w, 5, 24, [](std::uint32_t x, std::uint32_t r) {
            return (x * 0x030507u + r * 0x110000u + 0x123456u) & 0xFFFFFFu;
        });
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(src, FORMAT_RAS, file)) << src.LastErrorText();
        // 32-byte header, no map, rows padded to 16 bits
        EXPECT_EQ(file.size(), 32u + (3 * w + 1) / 2 * 2 * 5);
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_RAS, back)) << back.LastErrorText();
        EXPECT_EQ(back.FormatCode(), FORMAT_RAS);
        EXPECT_EQ(back.FrameCount(), 1);
        EXPECT_FALSE(back.HasAlpha());
        EXPECT_TRUE(SamePixels(src, back));
    }
}

TEST(RasCodec, WritesStandardTypeBlueFirst)
{
    const CKitImage src =
        MakeImage(1, 1, 24, [](std::uint32_t, std::uint32_t) { return 0x102030u; });
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_RAS, file));
    ASSERT_EQ(file.size(), 32u + 4u);
    EXPECT_EQ(file[23], 1); // type: standard
    EXPECT_EQ(file[31], 0); // no map
    EXPECT_EQ(file[32], 0x30);
    EXPECT_EQ(file[33], 0x20);
    EXPECT_EQ(file[34], 0x10);
}

// Grey palette images at any depth are written as 8-bit grey and come back showing the
// same colours.
TEST(RasCodec, GreyPaletteImagesRoundTripAsEightBitGrey)
{
    for (const std::uint32_t nBpp : {1u, 4u, 8u}) {
        SCOPED_TRACE(nBpp);
        const CKitImage src = GreyRamp(7, 3, nBpp);
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(src, FORMAT_RAS, file)) << src.LastErrorText();
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_RAS, back)) << back.LastErrorText();
        EXPECT_EQ(back.BitsPerPixel(), 8u);
        for (std::uint32_t r = 0; r < 3; ++r)
            for (std::uint32_t x = 0; x < 7; ++x)
                ASSERT_EQ(ColourAt(back, x, r), ColourAt(src, x, r)) << x << "," << r;
    }
}

TEST(RasCodec, RefusesColourPalettesWithoutWriting)
{
    CKitImage colour = MakeImage(4, 4, 8, [](std::uint32_t x, std::uint32_t) { return x; });
    colour.SetPaletteEntry(2, Rgb(200, 10, 10));
    // Grey entries out of ramp order are refused too: the pixels would change meaning.
    CKitImage inverted = MakeImage(4, 4, 1, [](std::uint32_t x, std::uint32_t) { return x & 1; });
    inverted.SetPaletteEntry(0, Rgb(255, 255, 255));
    inverted.SetPaletteEntry(1, Rgb(0, 0, 0));
    for (const CKitImage* pImage : {&std::as_const(colour), &std::as_const(inverted)}) {
        CKitMemoryStream out;
        EXPECT_FALSE(pImage->Encode(out, FORMAT_RAS));
        EXPECT_STREQ(pImage->LastErrorText(), TEXT_JASPER_RGB_GREY);
        EXPECT_TRUE(out.Data().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Reading hand-made files

TEST(RasCodec, RunLengthEscapesLiteralsAndRunsAcrossRows)
{
    // width 5 at 8 bits: file rows of 6 bytes, the last one padding; a run crosses the row end
    RasFile ras(5, 3, 8, 2);
    ras.data = {0x80, 0x00,       // one literal 0x80
                0x01,             // plain byte
                0x80, 0x02, 0x22, // three 0x22
                0x80, 0x05, 0x33, // six 0x33: padding byte of row 0, then five of row 1
                0x09,             // padding of row 1
                0x80, 0x01, 0x80, // two 0x80 as a run
                0x44, 0x55, 0x66, 0x00};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    ASSERT_EQ(image.BitsPerPixel(), 8u);
    const std::uint8_t aExpect[3][5] = {{0x80, 0x01, 0x22, 0x22, 0x22},
                                        {0x33, 0x33, 0x33, 0x33, 0x33},
                                        {0x80, 0x80, 0x44, 0x55, 0x66}};
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(image.PixelIndexAt(x, image.KitRowFromTop(r)), aExpect[r][x])
                << x << "," << r;
    // eight bits without a map show grey levels
    EXPECT_EQ(image.PaletteEntry(0x80), Rgb(0x80, 0x80, 0x80));
}

TEST(RasCodec, DamagedRunLengthStreamGivesThePartialImage)
{
    // row 0 complete, row 1 breaks off inside an escape sequence
    RasFile ras(2, 3, 8, 2);
    ras.data = {0x80, 0x01, 0x07, 0x05, 0x80, 0x03};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    EXPECT_EQ(image.PixelIndexAt(0, image.KitRowFromTop(0)), 7);
    EXPECT_EQ(image.PixelIndexAt(1, image.KitRowFromTop(0)), 7);
    EXPECT_EQ(image.PixelIndexAt(0, image.KitRowFromTop(1)), 5);
    EXPECT_EQ(image.PixelIndexAt(0, image.KitRowFromTop(2)), 0);
}

struct OrderCase {
    const char* name;
    std::uint32_t depth;
    std::uint32_t type;
    Bytes pixel; // one stored pixel (plus padding)
    RGBQUAD expect;
    int alpha; // -1: no alpha channel
};

TEST(RasCodec, PixelByteOrderFollowsTheType)
{
    const OrderCase aCases[] = {
        {"24 standard BGR", 24, 1, {0x10, 0x20, 0x30, 0}, Rgb(0x30, 0x20, 0x10), -1},
        {"24 old BGR", 24, 0, {0x10, 0x20, 0x30, 0}, Rgb(0x30, 0x20, 0x10), -1},
        {"24 RGB type", 24, 3, {0x10, 0x20, 0x30, 0}, Rgb(0x10, 0x20, 0x30), -1},
        {"32 XBGR", 32, 1, {0x7F, 0x10, 0x20, 0x30}, Rgb(0x30, 0x20, 0x10), 0x7F},
        {"32 XRGB", 32, 3, {0x7F, 0x10, 0x20, 0x30}, Rgb(0x10, 0x20, 0x30), 0x7F},
        // an extra byte of 0 everywhere is padding, not a transparent image
        {"32 zero pad", 32, 1, {0x00, 0x10, 0x20, 0x30}, Rgb(0x30, 0x20, 0x10), -1},
    };
    for (const OrderCase& c : aCases) {
        SCOPED_TRACE(c.name);
        RasFile ras(1, 2, c.depth, c.type);
        ras.data = c.pixel;
        ras.data.insert(ras.data.end(), c.pixel.begin(), c.pixel.end());
        if (c.alpha >= 0)
            ras.data[ras.data.size() - 4] = 0xFF; // second row opaque, so alpha varies
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
        ASSERT_EQ(image.BitsPerPixel(), 24u);
        EXPECT_EQ(ColourAt(image, 0, 0), c.expect);
        EXPECT_EQ(image.HasAlpha(), c.alpha >= 0);
        if (c.alpha >= 0) {
            EXPECT_EQ(image.AlphaAt(0, image.KitRowFromTop(0)), c.alpha);
            EXPECT_EQ(image.AlphaAt(0, image.KitRowFromTop(1)), 255);
        }
    }
}

TEST(RasCodec, ColourMapBecomesThePalette)
{
    // three entries stored as planes: reds, greens, blues
    RasFile ras(3, 1, 8, 1);
    ras.mapType = 1;
    ras.map = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    ras.data = {0, 1, 2, 0xFF};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    EXPECT_EQ(ColourAt(image, 0, 0), Rgb(10, 40, 70));
    EXPECT_EQ(ColourAt(image, 1, 0), Rgb(20, 50, 80));
    EXPECT_EQ(ColourAt(image, 2, 0), Rgb(30, 60, 90));
    EXPECT_EQ(image.PaletteEntry(3), Rgb(0, 0, 0)); // entries the map lacks are black
}

TEST(RasCodec, OneBitRowsArePaddedAndSetBitsAreBlack)
{
    // width 17: 3 bytes of bits padded to 4 per row
    RasFile ras(17, 2, 1, 1);
    ras.data = {0x80, 0x00, 0x80, 0xEE, 0x00, 0x01, 0x00, 0xEE};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    ASSERT_EQ(image.BitsPerPixel(), 1u);
    const RGBQUAD black = Rgb(0, 0, 0), white = Rgb(255, 255, 255);
    EXPECT_EQ(ColourAt(image, 0, 0), black);
    EXPECT_EQ(ColourAt(image, 1, 0), white);
    EXPECT_EQ(ColourAt(image, 16, 0), black);
    EXPECT_EQ(ColourAt(image, 0, 1), white);
    EXPECT_EQ(ColourAt(image, 15, 1), black);
    EXPECT_EQ(ColourAt(image, 16, 1), white);

    // with a two-entry map the map decides
    ras.mapType = 1;
    ras.map = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    EXPECT_EQ(ColourAt(image, 0, 0), Rgb(2, 4, 6));
    EXPECT_EQ(ColourAt(image, 1, 0), Rgb(1, 3, 5));
}

TEST(RasCodec, TruncatedRasterKeepsTheRowsThatArrived)
{
    RasFile ras(3, 4, 24, 1);
    for (int i = 0; i < 10 + 5; ++i) // one row of 10 bytes and half of the next
        ras.data.push_back(0x40);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ras.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    EXPECT_EQ(ColourAt(image, 2, 0), Rgb(0x40, 0x40, 0x40));
    EXPECT_EQ(ColourAt(image, 0, 1), Rgb(0x40, 0x40, 0x40));
    EXPECT_EQ(ColourAt(image, 1, 1), Rgb(0, 0x40, 0x40));
    EXPECT_EQ(ColourAt(image, 0, 3), Rgb(0, 0, 0));

    // zero extra bytes in the rows that arrived are padding, whatever the missing rows hold
    RasFile xbgr(2, 3, 32, 1, {0, 1, 2, 3, 0, 4, 5, 6});
    ASSERT_TRUE(DecodeBytes(xbgr.Build(), FORMAT_RAS, image)) << image.LastErrorText();
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(ColourAt(image, 1, 0), Rgb(6, 5, 4));
}

// ---------------------------------------------------------------------------------------------
// Hostile and damaged headers: a clean refusal and the target left as it was

struct RefusalCase {
    const char* name;
    std::uint32_t width, height, depth, type, mapType;
    std::size_t nMapBytes;                  // map bytes present in the file
    std::optional<std::uint32_t> mapLength; // the header's claim when it differs
    std::size_t nDataBytes;
    const char* text; // expected start of the error text
};

TEST(RasCodec, DamagedHeadersAreRefusedAndLeaveTheTargetAlone)
{
    const RefusalCase aCases[] = {
        {"depth 16", 1, 1, 16, 1, 0, 0, {}, 2, "RAS: unsupported depth 16"},
        {"type 5", 1, 1, 8, 5, 0, 0, {}, 2, "RAS: unsupported raster type 5"},
        {"map type 3", 1, 1, 8, 1, 3, 0, {}, 2, "RAS: unsupported colour map type 3"},
        {"map not in planes", 1, 1, 8, 1, 1, 10, {}, 2, "RAS: colour map of 10 bytes"},
        {"map too long", 1, 1, 8, 1, 1, 771, {}, 2, "RAS: colour map of 771 bytes"},
        {"map length lies", 1, 1, 8, 1, 1, 0, 768, 2, "RAS: file ends in the colour map"},
        {"raw map lies", 1, 1, 8, 1, 2, 0, 0xFFFFFFF0, 2, "RAS: file ends in the colour map"},
        {"no pixel data", 4, 4, 24, 1, 0, 0, {}, 0, "RAS: file ends before the first row"},
        {"one row short", 4, 4, 24, 1, 0, 0, {}, 11, "RAS: file ends before the first row"},
        {"no run-length data", 4, 4, 8, 2, 0, 0, {}, 0, "RAS: file ends before the first row"},
        {"zero width", 0, 1, 8, 1, 0, 0, {}, 2, TEXT_CREATE_ZERO},
        {"huge", 0xFFFFFFFF, 0xFFFFFFFF, 32, 2, 0, 0, {}, 1, TEXT_MAX_MEMORY},
        // width x height x bits is 2^64 here: a product taken modulo 2^64 would pass as 0
        {"wrapping size", 0x80000000, 0x40000000, 8, 2, 0, 0, {}, 1, TEXT_MAX_MEMORY},
    };
    for (const RefusalCase& c : aCases) {
        SCOPED_TRACE(c.name);
        RasFile ras(c.width, c.height, c.depth, c.type, Bytes(c.nDataBytes, 0));
        ras.mapType = c.mapType;
        ras.map.resize(c.nMapBytes);
        ras.mapLength = c.mapLength;
        CKitImage image;
        ASSERT_TRUE(image.Create(2, 2, 8, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(ras.Build(), FORMAT_RAS, image));
        EXPECT_TRUE(SaysText(image.LastErrorText(), c.text, true));
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
        EXPECT_EQ(image.ImageWidth(), 2u);
    }
}

TEST(RasCodec, SizesPastTheMemoryLimitAreRefusedBeforeAllocating)
{
    const MemoryLimitGuard guard(1 << 20);
    const RasFile ras(2000, 2000, 8, 2, {0x80, 0xFF, 0x00});
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(ras.Build(), FORMAT_RAS, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
}

TEST(RasCodec, SignatureAndShortHeader)
{
    const Bytes good = RasFile(1, 1, 8, 1, {0, 0}).Build();
    EXPECT_TRUE(RasIsFormat(good));
    EXPECT_FALSE(RasIsFormat(std::span(good).first(3)));
    Bytes wrong = good;
    wrong[0] = 0x58;
    EXPECT_FALSE(RasIsFormat(wrong));
    CKitImage image;
    EXPECT_FALSE(DecodeBytes(wrong, FORMAT_RAS, image));
    EXPECT_STREQ(image.LastErrorText(), TEXT_DECODE_UNKNOWN); // not mine: no text of ours

    EXPECT_FALSE(DecodeBytes(std::span(good).first(20), FORMAT_RAS, image));
    EXPECT_STREQ(image.LastErrorText(), "RAS: header cut short");
}

} // namespace
