// PNM: every kind of file the decoder reads (plain and raw, comments, maxval scaling),
// partial images from damaged rasters, hostile headers, and the writer's three layouts
// and its refusal.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"
#include "imaging/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SaysText;

using namespace vexmoor::test;

using Bytes = std::vector<std::uint8_t>;

// The std::string parameter carries its own length, so zero bytes inside a raster survive if the
// caller built the string with an explicit length. A bare literal would be cut at its first zero
// byte.
Bytes ToBytes(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

// The pixel's colour as 0xRRGGBB, rows counted from the top.
std::uint32_t Rgb(const CKitImage& image, std::uint32_t x, std::uint32_t rFromTop)
{
    // The cases list rows from the top, so the row number goes through KitRowFromTop before the
    // image is asked for the pixel.
    const RGBQUAD c = image.PixelColorAt(x, image.KitRowFromTop(rFromTop), false);
    return (std::uint32_t{c.rgbRed} << 16) | (std::uint32_t{c.rgbGreen} << 8) | c.rgbBlue;
}

constexpr std::uint32_t Grey(std::uint32_t v)
{
    // The product copies one byte into all three channels: 0x10 becomes 0x101010. It holds for v
    // up to 255; 256 would carry into the next channel.
    return v * 0x010101;
}

constexpr std::uint32_t BLACK = 0x000000;
constexpr std::uint32_t WHITE = 0xFFFFFF;

struct DecodeCase {
    const char* name;
    // A string rather than a char pointer, because 16-bit samples such as 00 00 01 F4 contain zero
    // bytes.
    std::string file;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bpp;
    // Samples are scaled to 0..255 with halves rounded up: 50 of 100 is 127.5 and gives 128, 1 of
    // 100 is 2.55 and gives 3. At maxval 65535 the high byte is expected instead: FE 01 gives FE,
    // although scaling would give FD. In the bitmap cases a 1 bit is black.
    std::vector<std::uint32_t> pixels; // top row first, 0xRRGGBB
};

// GoogleTest finds this overload by argument lookup and prints the short name for a parameter
// instead of dumping the bytes of the struct.
void PrintTo(const DecodeCase& tc, std::ostream* os)
{
    *os << tc.name;
}

class PnmDecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

// Damaged rasters run through the same checks as sound files, so a cut-off file must still decode
// with success, at the full size its header states, once some samples have arrived.
TEST_P(PnmDecodeTest, GivesTheExpectedPixels)
{
    const DecodeCase& tc = GetParam();
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(ToBytes(tc.file), FORMAT_PNM, image)) << image.LastErrorText();
    EXPECT_EQ(image.FormatCode(), FORMAT_PNM);
    EXPECT_EQ(image.FrameCount(), 1);
    ASSERT_EQ(image.ImageWidth(), tc.width);
    ASSERT_EQ(image.ImageHeight(), tc.height);
    EXPECT_EQ(image.BitsPerPixel(), tc.bpp);
    // Up to 8 bits the pixels are palette indices, so the palette itself has to be grey; 24-bit
    // cases skip this check.
    if (tc.bpp <= 8) {
        EXPECT_TRUE(image.IsGreyPalette());
    }
    // Must stop the test on a mismatch, because the loop below indexes the expected list by width
    // and height and would read past the end of a list that is too short.
    ASSERT_EQ(tc.pixels.size(), std::size_t{tc.width} * tc.height);
    for (std::uint32_t r = 0; r < tc.height; ++r) {
        for (std::uint32_t x = 0; x < tc.width; ++x)
            EXPECT_EQ(Rgb(image, x, r), tc.pixels[r * tc.width + x]) << "at " << x << "," << r;
    }
}

// Raw samples are written with explicit lengths because they contain NUL bytes.
const DecodeCase DECODE_CASES[] = {
    {"CommentsInOddPlaces",
     "P2#after the magic\n2#inside the size\n1 #x\n# a whole line\n255#y\n10#z\n 20\n",
     2,
     1,
     8,
     {Grey(10), Grey(20)}},
    {"CommentClosesRawHeader",
     "P5\n#c\n2 1\n255#right after maxval\n\x10\x20",
     2,
     1,
     8,
     {Grey(0x10), Grey(0x20)}},
    {"CrLfLineEnds", "P2\r\n1 1\r\n255\r\n7\r\n", 1, 1, 8, {Grey(7)}},
    {"Maxval1", "P2 3 1 1\n0 1 1", 3, 1, 8, {Grey(0), Grey(255), Grey(255)}},
    {"Maxval100RoundsHalfUp", "P2 3 1 100\n1 50 99", 3, 1, 8, {Grey(3), Grey(128), Grey(252)}},
    {"SampleAboveMaxvalClamps", "P2 2 1 15\n40 15", 2, 1, 8, {Grey(255), Grey(255)}},
    {"Maxval255Rgb",
     std::string("P6 2 1 255\n\x01\x02\x03\x04\x05\x06", 17),
     2,
     1,
     24,
     {0x010203, 0x040506}},
    {"Maxval1000Raw",
     std::string("P5 3 1 1000\n\x00\x00\x01\xF4\x03\xE8", 18),
     3,
     1,
     8,
     {Grey(0), Grey(128), Grey(255)}},
    {"Maxval1000Plain", "P2 3 1 1000\n1 500 999", 3, 1, 8, {Grey(0), Grey(128), Grey(255)}},
    {"Maxval65535Raw",
     std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17),
     2,
     1,
     8,
     {Grey(0x12), Grey(0xFF)}},
    {"Maxval65535RawRgb",
     std::string("P6 1 1 65535\n\x01\xFF\x80\x00\xFE\x01", 19),
     1,
     1,
     24,
     {0x0180FE}},
    {"PlainRgb", "P3 1 2 255\n1 2 3\n# between pixels\n4 5 6", 1, 2, 24, {0x010203, 0x040506}},
    {"PlainBitsWithoutSpaces",
     "P1\n3 2\n010#c\n1 1\n0",
     3,
     2,
     1,
     {WHITE, BLACK, WHITE, BLACK, BLACK, WHITE}},
    {"RawBitsPaddedToBytes",
     std::string("P4 10 1\n\x80\x7F", 10),
     10,
     1,
     1,
     {BLACK, WHITE, WHITE, WHITE, WHITE, WHITE, WHITE, WHITE, WHITE, BLACK}},
    {"OnlyTheFirstImage",
     std::string("P5 1 1 255\n\x10P5 1 1 255\n\x20", 24),
     1,
     1,
     8,
     {Grey(0x10)}},
    // Damaged rasters keep the pixels that arrived; the rest stays index 0 or black.
    {"PlainGarbageStops", "P2 2 2 255\n1 2 x 4", 2, 2, 8, {Grey(1), Grey(2), 0, 0}},
    {"PlainNumberRunsIntoGarbage", "P2 3 1 255\n9 8x 7", 3, 1, 8, {Grey(9), Grey(8), 0}},
    {"PlainEndsInsidePixel", "P3 2 1 255\n1 2 3 4 5", 2, 1, 24, {0x010203, BLACK}},
    {"PlainBitsGarbage", "P1 2 2\n0 1 2 0", 2, 2, 1, {WHITE, BLACK, BLACK, BLACK}},
    {"PlainHugeSampleSaturates", "P2 1 1 255\n99999999999999999999999999", 1, 1, 8, {Grey(255)}},
    {"RawEndsInsidePixel",
     std::string("P6 2 2 255\n\x01\x02\x03\x04\x05\x06\x07\x08", 19),
     2,
     2,
     24,
     {0x010203, 0x040506, BLACK, BLACK}},
    {"RawEndsInsideSample",
     std::string("P5 2 1 65535\n\x80\x00\x40", 16),
     2,
     1,
     8,
     {Grey(0x80), 0}},
    {"RawBitsEndEarly",
     std::string("P4 8 2\n\x0F", 8),
     8,
     2,
     1,
     {WHITE, WHITE, WHITE, WHITE, BLACK, BLACK, BLACK, BLACK, BLACK, BLACK, BLACK, BLACK, BLACK,
      BLACK, BLACK, BLACK}},
};

// The case name becomes part of the test name, so names in DECODE_CASES have to be unique and made
// of letters and digits. The tables inside the later tests use SCOPED_TRACE and may contain
// spaces.
INSTANTIATE_TEST_SUITE_P(Files, PnmDecodeTest, ::testing::ValuesIn(DECODE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PnmCodec, HostileHeadersFailCleanly)
{
    struct HostileCase {
        const char* name;
        std::string file;
        const char* text; // exact text, or null for any non-empty one
    };
    // The rows with a fixed text also pin the order of checks: the 10^10 pixel file has no raster
    // at all, yet must report the memory limit. A width of 2^32 would wrap to 0 in 32 bits, so it
    // has to be caught while the number is read.
    const HostileCase aCases[] = {
        {"maxval 0", std::string("P5 2 2 0\n\0\0\0\0", 13), nullptr},
        {"maxval 65536", "P5 1 1 65536\n\x01\x01", nullptr},
        {"width of 2^32", "P5 4294967296 1 255\n\x01", nullptr},
        {"height of 26 digits", "P5 1 99999999999999999999999999 255\n\x01", nullptr},
        {"negative width", "P5 -1 1 255\n\x01", nullptr},
        {"height missing", "P5 10\n", nullptr},
        {"garbage in the size", "P5 10x10 255\n\x01", nullptr},
        {"garbage after maxval", "P5 1 1 255x\x01", nullptr},
        {"no raster", "P6 1 1 255\n", nullptr},
        {"plain raster of garbage", "P2 1 1 255\nzz", nullptr},
        {"zero width", "P5 0 1 255\n\x01", TEXT_CREATE_ZERO},
        {"10^10 pixels", "P5\n100000 100000\n255\n", TEXT_MAX_MEMORY},
        {"not PNM at all", "P7\nWIDTH 1\n", TEXT_DECODE_UNKNOWN},
        {"digits glued to the magic", "P632 3588888886632!\n", TEXT_DECODE_UNKNOWN},
    };
    for (const HostileCase& tc : aCases) {
        SCOPED_TRACE(tc.name);
        CKitImage image;
        // The target starts out holding a valid picture of another format, so the checks at the
        // end of the loop can show that a failed decode leaves the caller's image as it was.
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(ToBytes(tc.file), FORMAT_PNM, image));
        if (tc.text) {
            EXPECT_TRUE(SaysText(image.LastErrorText(), tc.text));
        } else {
            EXPECT_NE(image.LastErrorText()[0], '\0');
        }
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

TEST(PnmCodec, SizeAboveTheMemoryLimitIsRefusedBeforeAllocating)
{
    // 1000 x 1000 at 24 bits needs 3 MB; with a 1 MiB limit the header alone is refused.
    const MemoryLimitGuard guard(1 << 20);
    CKitImage image;
    // The three sample bytes form one whole pixel, which would be enough for a partial image, so
    // the refusal has to come from the size in the header and not from the short raster.
    EXPECT_FALSE(DecodeBytes(ToBytes("P6 1000 1000 255\n\x01\x02\x03"), FORMAT_PNM, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_FALSE(image.HasPixels());
}

TEST(PnmCodec, SignatureCheck)
{
    struct HeadCase {
        const char* head;
        bool expected;
    };
    // Two characters are not enough: the magic needs whitespace or a comment sign after it, so
    // "P6" alone and "P6x" are both rejected while "P5#c" passes.
    const HeadCase aCases[] = {
        {"P1\n1 1\n1", true}, {"P4 8 1", true},  {"P6\t", true},   {"P5#c\n", true},
        {"P7\n", false},      {"P0 1 1", false}, {"PG ML", false}, {"P6x", false},
        {"P6", false},        {"p6 1 1", false}, {"", false},
    };
    for (const HeadCase& tc : aCases) {
        SCOPED_TRACE(tc.head);
        EXPECT_EQ(PnmIsFormat(ToBytes(tc.head)), tc.expected);
    }
}

struct EncodeCase {
    const char* name;
    CKitImage image;
    const char* magic;
    // Depth after reading the file back, which can differ from the source: 4-bit grey is written
    // as P5 and returns as 8-bit.
    std::uint32_t bppBack;
};

TEST(PnmCodec, RoundTripsAtEveryWrittenDepth)
{
    // The largest value, at x 6 and row 2, is 0x84F768, so the colour stays within 24 bits. Each
    // pixel differs from its neighbours, which exposes swapped rows or columns.
    auto rgb = [](std::uint32_t x, std::uint32_t r) { return 0x102030u * (x + 1) + r * 0x0A0B0Cu; };
    auto grey = [](std::uint32_t x, std::uint32_t r) { return (x * 37 + r * 11) & 0xFFu; };
    auto grey16 = [](std::uint32_t x, std::uint32_t r) { return (x + 3 * r) & 15u; };
    auto bits = [](std::uint32_t x, std::uint32_t r) { return (x + r) % 3 == 0 ? 1u : 0u; };
    // The 1-bit image is 13 pixels wide, so every row ends in a partly filled byte and the padding
    // between rows is exercised.
    EncodeCase aCases[] = {
        {"24 bits as P6", MakeImage(7, 3, 24, rgb), "P6", 24},
        {"8-bit grey as P5", MakeImage(7, 3, 8, grey), "P5", 8},
        {"4-bit grey as P5", MakeImage(7, 3, 4, grey16), "P5", 8},
        {"1-bit black/white as P4", MakeImage(13, 3, 1, bits), "P4", 1},
    };
    for (const EncodeCase& tc : aCases) {
        SCOPED_TRACE(tc.name);
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(tc.image, FORMAT_PNM, file)) << tc.image.LastErrorText();
        // Guards the next line, which forms an iterator two bytes into the file.
        ASSERT_GE(file.size(), 2u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 2), tc.magic);
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_PNM, back)) << back.LastErrorText();
        EXPECT_EQ(back.BitsPerPixel(), tc.bppBack);
        // The depths may differ here, so the comparison has to be by colour: a 4-bit index 5
        // stands for grey 85, not 5.
        EXPECT_TRUE(SamePixels(tc.image, back));
    }
}

TEST(PnmCodec, WritesTheLayoutByteForByte)
{
    // Top row first; RGB order in the file.
    const CKitImage rgb = MakeImage(2, 2, 24, [](std::uint32_t x, std::uint32_t r) {
        // Six different bytes in the top row and black below make a flipped image or a swapped
        // channel order visible.
        return r == 0 ? (x == 0 ? 0x010203u : 0x040506u) : 0u;
    });
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(rgb, FORMAT_PNM, file));
    EXPECT_EQ(file, ToBytes(std::string("P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\0\0\0\0\0\0", 23)));

    // P4: 1 is black, padding bits clear.
    const CKitImage bw = MakeImage(
        10, 1, 1, [](std::uint32_t x, std::uint32_t) { return x == 0 || x == 9 ? 0u : 1u; });
    // The same buffer is used again, so the encoder helper has to replace its contents, not
    // append. Pixels 0 and 9 are black: bit 7 of the first byte gives 0x80 and bit 6 of the second
    // gives 0x40. P4 has no maxval line.
    ASSERT_TRUE(EncodeToBytes(bw, FORMAT_PNM, file));
    EXPECT_EQ(file, ToBytes(std::string("P4\n10 1\n\x80\x40", 10)));
}

TEST(PnmCodec, AlphaIsDroppedAndColoursKept)
{
    CKitImage src = MakeImage(
        2, 1, 24, [](std::uint32_t x, std::uint32_t) { return x ? 0xFF0000u : 0x00FF00u; });
    ASSERT_TRUE(src.CreateAlpha());
    // Makes the green pixel fully transparent. It must still come back as pure green, so the
    // writer may not blend colours with alpha.
    src.AlphaRow(0)[0] = 0;
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_PNM, file));
    CKitImage back;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_PNM, back));
    EXPECT_FALSE(back.HasAlpha());
    EXPECT_EQ(Rgb(back, 0, 0), 0x00FF00u);
    EXPECT_EQ(Rgb(back, 1, 0), 0xFF0000u);
}

TEST(PnmCodec, RefusesColourPalettesAndWritesNothing)
{
    struct RefusalCase {
        const char* name;
        std::uint32_t bpp;
        std::uint32_t index; // palette entry made non-grey
        // RGBQUAD lists blue first, so {0, 0, 255, 0} is red.
        RGBQUAD clr;
    };
    const RefusalCase aCases[] = {
        {"8-bit with one colour entry", 8, 200, {0, 0, 255, 0}},
        {"8-bit grey but not the ramp", 8, 1, {2, 2, 2, 0}},
        {"4-bit with a colour entry", 4, 3, {10, 20, 30, 0}},
        {"1-bit red/black", 1, 1, {0, 0, 255, 0}},
        {"1-bit white-then-black", 1, 0, {255, 255, 255, 0}},
    };
    for (const RefusalCase& tc : aCases) {
        SCOPED_TRACE(tc.name);
        // All pixels use index 0, so in most cases the changed entry is not used by any pixel. The
        // refusal therefore depends on the palette as a whole, not on the colours that appear.
        CKitImage src = MakeImage(3, 3, tc.bpp, [](std::uint32_t, std::uint32_t) { return 0u; });
        src.SetPaletteEntry(tc.index, tc.clr);
        // The reversed palette needs both entries set; with only entry 0 changed to white it would
        // not be white-then-black.
        if (tc.bpp == 1 && tc.index == 0)
            src.SetPaletteEntry(1, RGBQUAD{0, 0, 0, 0});
        CKitMemoryStream out;
        EXPECT_FALSE(src.Encode(out, FORMAT_PNM));
        EXPECT_STREQ(src.LastErrorText(), TEXT_JASPER_RGB_GREY);
        // An empty stream shows that the palette is checked before even the magic is written.
        EXPECT_EQ(out.Data().size(), 0u);
    }
}

} // namespace
