// PCX codec: round trips at every kit depth, hand-made files for the plane layouts and
// palettes the corpus lacks, hostile headers, truncation, and the signature check.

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

struct PcxFields {
    std::uint8_t version = 5;
    std::uint8_t encoding = 1;
    std::uint8_t bits = 8;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    std::uint16_t dpiX = 0;
    std::uint16_t dpiY = 0;
    Bytes palette; // up to 48 bytes of RGB at offset 16
    std::uint8_t planes = 1;
    std::uint16_t bytesPerLine = 2;
    Bytes data; // everything after the header
};

Bytes BuildPcx(const PcxFields& s)
{
    Bytes b(128, 0);
    auto put16 = [&b](std::size_t nAt, std::uint32_t v) {
        b[nAt] = static_cast<std::uint8_t>(v);
        b[nAt + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    b[0] = 0x0A;
    b[1] = s.version;
    b[2] = s.encoding;
    b[3] = s.bits;
    put16(8, s.width - 1u);
    put16(10, s.height - 1u);
    put16(12, s.dpiX);
    put16(14, s.dpiY);
    std::copy(s.palette.begin(), s.palette.end(), b.begin() + 16);
    b[65] = s.planes;
    put16(66, s.bytesPerLine);
    b[68] = 1;
    const std::size_t nHeader = b.size();
    b.resize(nHeader + s.data.size());
    std::copy(s.data.begin(), s.data.end(), b.begin() + static_cast<std::ptrdiff_t>(nHeader));
    return b;
}

bool LooksLikePcx(const Bytes& b)
{
    return FindCodec(FORMAT_PCX)
        ->isFormat(std::span<const std::uint8_t>(b.data(), std::min(b.size(), DETECT_HEAD_BYTES)));
}

RGBQUAD Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return RGBQUAD{b, g, r, 0};
}

RGBQUAD TopDown(const CKitImage& image, std::uint32_t x, std::uint32_t r)
{
    return image.PixelColorAt(x, image.KitRowFromTop(r), false);
}

class PcxCodec : public ::testing::Test
{
protected:
};

// ---- Encoder ------------------------------------------------------------------------------

TEST_F(PcxCodec, RoundTripsEveryKitDepth)
{
    // Odd widths exercise the even line padding and, at 1 bit, the unused bits of the last
    // byte; values of 0xC0 and above must go out as runs.
    auto pattern = [](std::uint32_t x, std::uint32_t r) {
        return (x * 37 + r * 11) ^ (x > 20 ? 0xC5 : 0);
    };
    CKitImage one = MakeImage(29, 7, 1, pattern);
    one.SetPaletteEntry(0, Rgb(10, 20, 30));
    one.SetPaletteEntry(1, Rgb(200, 100, 50));
    CKitImage four = MakeImage(29, 7, 4, pattern);
    for (std::uint8_t i = 0; i < 16; ++i)
        four.SetPaletteEntry(
            i, Rgb(static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i), i));
    CKitImage eight = MakeImage(29, 7, 8, pattern);
    for (std::uint32_t i = 0; i < 256; ++i)
        eight.SetPaletteEntry(
            i, Rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 9));
    CKitImage grey = MakeImage(30, 7, 8, pattern);
    CKitImage rgb = MakeImage(
        29, 7, 24, [](std::uint32_t x, std::uint32_t r) { return 0xC0C0C0u + x * 0x010203u + r; });
    rgb.SetDpi(300, 150);

    const CKitImage* images[] = {&one, &four, &eight, &grey, &rgb};
    for (const CKitImage* p : images) {
        SCOPED_TRACE(p->BitsPerPixel());
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(*p, FORMAT_PCX, file)) << p->LastErrorText();
        EXPECT_EQ(file[66] % 2, 0); // bytes per line are even
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_UNKNOWN, back)) << back.LastErrorText();
        EXPECT_EQ(back.FormatCode(), FORMAT_PCX);
        EXPECT_EQ(back.BitsPerPixel(), p->BitsPerPixel());
        EXPECT_TRUE(SamePixels(back, *p));
        EXPECT_EQ(back.HorizontalDpi(), p->HorizontalDpi());
        EXPECT_EQ(back.VerticalDpi(), p->VerticalDpi());
    }
}

// ---- Decoder fixtures ---------------------------------------------------------------------

TEST_F(PcxCodec, WritesOnlyWhatItsHeaderCanHold)
{
    // A line's byte count is a 16-bit field, padded to even: the widest line that fits is
    // written and read back at its size; one byte more is refused with a reason and no file.
    struct Case {
        std::uint32_t w;
        std::uint32_t nBpp;
        bool bWritten;
    };
    const Case aCases[] = {
        {65534, 8, true},  {65535, 8, false},  {65536, 8, false},
        {21844, 24, true}, {65536, 24, false}, {65536, 1, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x 2, " << c.nBpp << " bits");
        const CKitImage image =
            MakeImage(c.w, 2, c.nBpp, [](std::uint32_t x, std::uint32_t) { return x & 1; });
        std::vector<std::uint8_t> file;
        EXPECT_EQ(EncodeToBytes(image, FORMAT_PCX, file), c.bWritten) << image.LastErrorText();
        if (!c.bWritten) {
            EXPECT_NE(std::string(image.LastErrorText()).find("too long"), std::string::npos)
                << image.LastErrorText();
            continue;
        }
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_PCX, back)) << back.LastErrorText();
        EXPECT_EQ(back.ImageWidth(), c.w);
        EXPECT_EQ(back.ImageHeight(), 2u);
    }
}

TEST_F(PcxCodec, PlaneLayoutsBecomeKitIndices)
{
    // Each case is 5 x 1 with indices 0, 1, 2, 3, 1 (0..3 reach every bit the layout has).
    Bytes palette(48);
    for (std::size_t i = 0; i < 48; ++i)
        palette[i] = static_cast<std::uint8_t>(i * 5);
    struct Case {
        const char* name;
        std::uint8_t bits;
        std::uint8_t planes;
        std::uint16_t bytesPerLine;
        Bytes data; // raw line bytes, no runs (all below 0xC0)
        std::uint8_t expected[5];
    };
    const Case cases[] = {
        {"2 bits in one plane", 2, 1, 2, {0x1B, 0x40}, {0, 1, 2, 3, 1}},
        {"4 bits in one plane", 4, 1, 4, {0x01, 0x23, 0x10, 0x00}, {0, 1, 2, 3, 1}},
        // plane 0 holds bit 0: 0 1 0 1 1 -> 01011000; plane 1 bit 1: 0 0 1 1 0 -> 00110000
        {"2 planes of 1 bit", 1, 2, 2, {0x58, 0x00, 0x30, 0x00}, {0, 1, 2, 3, 1}},
        // indices 0, 9, 4, 15, 8: planes 0..3 = 01010000, 00010000, 00110000, 01011000
        {"4 planes of 1 bit", 1, 4, 2, {0x50, 0, 0x10, 0, 0x30, 0, 0x58, 0}, {0, 9, 4, 15, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcxFields s;
        s.bits = c.bits;
        s.planes = c.planes;
        s.width = 5;
        s.bytesPerLine = c.bytesPerLine;
        s.palette = palette;
        s.data = c.data;
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(BuildPcx(s), FORMAT_PCX, image)) << image.LastErrorText();
        ASSERT_EQ(image.BitsPerPixel(), 4u);
        for (std::uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(image.PixelIndexAt(x, 0), c.expected[x]) << x;
            const std::uint8_t n = c.expected[x];
            EXPECT_EQ(image.PaletteEntry(n),
                      Rgb(palette[3 * n], palette[3 * n + 1], palette[3 * n + 2]));
        }
    }
}

TEST_F(PcxCodec, TrueColourPlanesAndRunsAcrossLines)
{
    // 3 x 2, 3 planes, 3 bytes a line: one run of 12 x 0x10 covers all three lines of row 0
    // and row 1's red line, so it crosses both plane and row ends.
    PcxFields s;
    s.width = 3;
    s.height = 2;
    s.planes = 3;
    s.bytesPerLine = 3;
    s.dpiX = 200;
    s.dpiY = 100;
    s.data = {0xCC, 0x10, 0x20, 0x21, 0x22, 0xC3, 0xC8};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildPcx(s), FORMAT_PCX, image)) << image.LastErrorText();
    ASSERT_EQ(image.BitsPerPixel(), 24u);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(TopDown(image, 0, 0), Rgb(0x10, 0x10, 0x10));
    EXPECT_EQ(TopDown(image, 0, 1), Rgb(0x10, 0x20, 0xC8));
    EXPECT_EQ(TopDown(image, 2, 1), Rgb(0x10, 0x22, 0xC8));
    EXPECT_EQ(image.HorizontalDpi(), 200);
    EXPECT_EQ(image.VerticalDpi(), 100);
}

TEST_F(PcxCodec, PalettesFollowTheVersionAndTheEndMarker)
{
    // 8 bits: the 256 colours at the end count only behind their 0x0C marker.
    PcxFields eight;
    eight.width = 2;
    eight.data = {0x05, 0x06};
    Bytes withPalette = BuildPcx(eight);
    withPalette.push_back(0x0C);
    for (std::uint32_t i = 0; i < 256; ++i) {
        withPalette.push_back(static_cast<std::uint8_t>(i));
        withPalette.push_back(0);
        withPalette.push_back(static_cast<std::uint8_t>(255 - i));
    }
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(withPalette, FORMAT_PCX, image)) << image.LastErrorText();
    EXPECT_EQ(TopDown(image, 1, 0), Rgb(6, 0, 249));
    withPalette[withPalette.size() - 769] = 0x0D;
    ASSERT_TRUE(DecodeBytes(withPalette, FORMAT_PCX, image));
    EXPECT_TRUE(image.IsGreyPalette());

    // 4 planes of 1 bit in a version-3 file (no palette) take the EGA colours; a 1-bit file
    // whose two entries are both black is black on white.
    PcxFields ega;
    ega.version = 3;
    ega.bits = 1;
    ega.planes = 4;
    ega.data = {0x80, 0, 0, 0, 0x80, 0, 0, 0}; // index 5
    ASSERT_TRUE(DecodeBytes(BuildPcx(ega), FORMAT_PCX, image)) << image.LastErrorText();
    EXPECT_EQ(TopDown(image, 0, 0), Rgb(0xAA, 0x00, 0xAA));
    PcxFields mono;
    mono.bits = 1;
    mono.width = 2;
    mono.data = {0x40, 0};
    ASSERT_TRUE(DecodeBytes(BuildPcx(mono), FORMAT_PCX, image)) << image.LastErrorText();
    EXPECT_EQ(TopDown(image, 0, 0), Rgb(0, 0, 0));
    EXPECT_EQ(TopDown(image, 1, 0), Rgb(255, 255, 255));
}

TEST_F(PcxCodec, OddBytesPerLineAndUncompressedData)
{
    // 3 x 2 at 8 bits with 3 bytes a line (odd), stored without run-length encoding.
    PcxFields s;
    s.encoding = 0;
    s.width = 3;
    s.height = 2;
    s.bytesPerLine = 3;
    s.data = {1, 2, 0xC7, 4, 5, 6};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildPcx(s), FORMAT_PCX, image)) << image.LastErrorText();
    EXPECT_EQ(image.PixelIndexAt(2, image.KitRowFromTop(0)), 0xC7);
    EXPECT_EQ(image.PixelIndexAt(0, image.KitRowFromTop(1)), 4);
}

// ---- Hostile and damaged files ------------------------------------------------------------

TEST_F(PcxCodec, BadHeadersAreRefusedAndLeaveTheTarget)
{
    PcxFields huge;
    huge.width = huge.height = 65535;
    huge.bytesPerLine = 65535;
    huge.data = {0xC1, 0};
    PcxFields narrowLines;
    narrowLines.width = 10;
    narrowLines.bytesPerLine = 9;
    narrowLines.data = Bytes(20, 1);
    PcxFields planes;
    planes.bits = 2;
    planes.planes = 4;
    planes.data = Bytes(20, 1);
    PcxFields noData;
    Bytes shortHeader = BuildPcx(noData);
    shortHeader.resize(100);
    struct Case {
        const char* name;
        Bytes file;
        const char* text; // null: any PCX text
    };
    const Case cases[] = {
        {"65535 x 65535 over the limit", BuildPcx(huge), TEXT_MAX_MEMORY},
        {"bytes per line below the width", BuildPcx(narrowLines), nullptr},
        {"4 planes of 2 bits", BuildPcx(planes), nullptr},
        {"no pixel data", BuildPcx(noData), nullptr},
        {"header cut short", shortHeader, nullptr},
    };
    const MemoryLimitGuard limit(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(c.file, FORMAT_PCX, image));
        if (c.text) {
            EXPECT_TRUE(SaysText(image.LastErrorText(), c.text));
        } else {
            EXPECT_EQ(std::string(image.LastErrorText()).rfind("PCX:", 0), 0u)
                << image.LastErrorText();
        }
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

TEST_F(PcxCodec, TruncatedDataGivesAPartialImage)
{
    // 4 x 3 at 8 bits: one whole row and half a run into the second, then the file ends.
    PcxFields s;
    s.width = 4;
    s.height = 3;
    s.bytesPerLine = 4;
    s.data = {0xC4, 0x33, 0xC2, 0x44};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildPcx(s), FORMAT_PCX, image)) << image.LastErrorText();
    EXPECT_EQ(image.PixelIndexAt(3, image.KitRowFromTop(0)), 0x33);
    EXPECT_EQ(image.PixelIndexAt(1, image.KitRowFromTop(1)), 0x44);
    EXPECT_EQ(image.PixelIndexAt(2, image.KitRowFromTop(1)), 0);
    EXPECT_EQ(image.PixelIndexAt(0, image.KitRowFromTop(2)), 0);
}

// ---- Signature check ----------------------------------------------------------------------

TEST_F(PcxCodec, SignatureRejectsForeignAndInvalidHeads)
{
    const Bytes good = BuildPcx(PcxFields{});
    ASSERT_TRUE(LooksLikePcx(good));
    auto withByte = [&good](std::size_t nAt, std::uint8_t v) {
        Bytes b = good;
        b[nAt] = v;
        return b;
    };
    const std::string ppm = "P6\n4 4\n255\n";
    const Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    Bytes bmp(64, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    struct Case {
        const char* name;
        Bytes head;
    };
    const Case cases[] = {
        {"empty", {}},
        {"11 bytes", Bytes(good.begin(), good.begin() + 11)},
        {"PNM P6", Bytes(ppm.begin(), ppm.end())},
        {"BMP", bmp},
        {"TGA", tga},
        {"version 6", withByte(1, 6)},
        {"encoding 2", withByte(2, 2)},
        {"3 bits a plane", withByte(3, 3)},
        {"window upside down", withByte(6, 1)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(LooksLikePcx(c.head)) << c.name;
}

} // namespace
