// SKA: the byte layout the encoder promises, round trips at every depth it writes, its
// refusals, and the decoder against bad headers, short files, oversize sides and foreign heads.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SaysText;

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;

using Bytes = std::vector<std::uint8_t>;

// Two bytes each for width and height, one for the depth exponent and four for the signature.
constexpr std::size_t HEADER_BYTES = 9;
// The palette takes 256 entries of 3 bytes, 768 in all, so the first pixel byte is at offset 777
// even when the source image had only 2 or 16 colours.
constexpr std::size_t PIXELS_AT = 9 + 768;

// A header with the given sides; the depth exponent and signature are the valid ones.
Bytes Header(std::uint16_t nWidth, std::uint16_t nHeight)
{
    // Sides go low byte first: 300 is written as 0x2C, 0x01. The casts cut each half to a byte,
    // and no range is checked, so tests can also build sides of 0 or 65535.
    return {static_cast<std::uint8_t>(nWidth),
            static_cast<std::uint8_t>(nWidth >> 8),
            static_cast<std::uint8_t>(nHeight),
            static_cast<std::uint8_t>(nHeight >> 8),
            0x03,
            0x00,
            0x00,
            0x00,
            0x01};
}

// The kit counts rows from the bottom while the file counts from the top, so r is converted before
// the lookup. In an image 2 rows high, r = 0 is kit row 1.
std::uint8_t IndexTopDown(const CKitImage& image, std::uint32_t x, std::uint32_t r)
{
    return image.PixelIndexAt(x, image.KitRowFromTop(r));
}

// A target with content of its own, so a failed decode can be seen to leave it alone.
CKitImage MakeTarget()
{
    // Size, depth and format code all differ from what the SKA files here decode to, so even a
    // partly replaced target would show. The colour 0x123456 is red 0x12, green 0x34, blue 0x56.
    CKitImage target = MakeImage(2, 2, 24, [](std::uint32_t, std::uint32_t) { return 0x123456u; });
    target.SetFormatCode(FORMAT_PCX);
    return target;
}

// Expects exactly what MakeTarget builds, so the two must be changed together. The colour is
// spelled blue first because that is the member order of RGBQUAD.
void ExpectTargetUntouched(const CKitImage& target)
{
    EXPECT_EQ(target.ImageWidth(), 2u);
    EXPECT_EQ(target.BitsPerPixel(), 24u);
    EXPECT_EQ(target.FormatCode(), FORMAT_PCX);
    EXPECT_EQ(target.PixelColorAt(1, 1, true), (RGBQUAD{0x56, 0x34, 0x12, 0}));
}

// ---------------------------------------------------------------------------------------
// Exact bytes of a 3 x 2 image: header, 256 palette entries as red, green, blue with the
// unused ones black, then the indices top row first, unpadded.

struct PaletteSet {
    // The colours stand in file order, red first. Code that passes them to the kit has to swap
    // them into the blue-first order of RGBQUAD.
    std::uint8_t index, red, green, blue;
};

// One picture of 3 x 2 pixels at one source depth. The expected file is worked out from these same
// fields rather than stored as bytes.
struct LayoutCase {
    const char* name;
    std::uint32_t bpp;
    // The pixel at column x of row r from the top is element 3 * r + x. Values must stay below 2
    // to the power of bpp.
    std::uint8_t pixelsTopDown[6];
    std::vector<PaletteSet> palette; // every other entry of the image is black
};

// GoogleTest finds this overload by argument lookup and prints the case name in place of a raw
// dump of the struct.
void PrintTo(const LayoutCase& lc, std::ostream* os)
{
    *os << lc.name;
}

// At 1 and 4 bits a row of 3 pixels ends inside a byte, so the encoder has to unpack indices
// instead of copying row bytes. The 4-bit picture also uses indices 1 and 14, which have no
// palette entry listed and must come out black.
const LayoutCase LAYOUT_CASES[] = {
    {"bpp8",
     8,
     {1, 2, 5, 0, 5, 1},
     {{0, 0x10, 0x20, 0x30}, {1, 0x11, 0x21, 0x31}, {2, 0x12, 0x22, 0x32}, {5, 0x15, 0x25, 0x35}}},
    {"bpp4",
     4,
     {15, 0, 7, 1, 15, 14},
     {{0, 0x01, 0x02, 0x03}, {7, 0x70, 0x71, 0x72}, {15, 0xAA, 0xBB, 0xCC}}},
    {"bpp1", 1, {1, 0, 1, 0, 0, 1}, {{0, 0x80, 0x00, 0x40}, {1, 0x01, 0x02, 0x03}}},
};

class SkaLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

// Builds the image through the kit and the expected file by hand from the same case, compares them
// byte for byte, then decodes the file to check the way back.
TEST_P(SkaLayoutTest, WritesHeaderPaletteAndTopRowFirst)
{
    const LayoutCase& lc = GetParam();
    CKitImage image = MakeImage(3, 2, lc.bpp, [&](std::uint32_t x, std::uint32_t r) {
        return lc.pixelsTopDown[3 * r + x];
    });
    // MakeImage may leave a palette of its own. It is blackened first because the expected file
    // has zeros for each entry the case doesn't list.
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
        image.SetPaletteEntry(i, RGBQUAD{0, 0, 0, 0});
    for (const PaletteSet& e : lc.palette)
        image.SetPaletteEntry(e.index, RGBQUAD{e.blue, e.green, e.red, 0});

    // Width 3, height 2, depth exponent 3 and the signature 00 00 00 01. The exponent is the same
    // for all three source depths, since the file holds one byte a pixel in each case.
    Bytes expected = {0x03, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};
    expected.resize(PIXELS_AT, 0);
    for (const PaletteSet& e : lc.palette) {
        // Entry 5 starts at 9 + 3 * 5 = 24, with red at 24, green at 25 and blue at 26.
        expected[HEADER_BYTES + 3 * e.index] = e.red;
        expected[HEADER_BYTES + 3 * e.index + 1] = e.green;
        expected[HEADER_BYTES + 3 * e.index + 2] = e.blue;
    }
    // The case array is already in file order, top row first, so it can be appended whole: 777 + 6
    // = 783 bytes with nothing between the rows.
    expected.insert(expected.end(), lc.pixelsTopDown, lc.pixelsTopDown + 6);
    ASSERT_EQ(expected.size(), 783u);

    Bytes file;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_SKA, file)) << image.LastErrorText();
    EXPECT_EQ(file, expected);

    // And back: 8 bits, the same indices, the file's palette.
    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_SKA, decoded)) << decoded.LastErrorText();
    // A 1-bit or 4-bit source comes back with 8 bits a pixel, so only indices and colours can be
    // compared with the original, not the depth.
    ASSERT_EQ(decoded.BitsPerPixel(), 8u);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(IndexTopDown(decoded, x, r), lc.pixelsTopDown[3 * r + x]) << x << "," << r;
    for (const PaletteSet& e : lc.palette)
        EXPECT_EQ(decoded.PaletteEntry(e.index), (RGBQUAD{e.blue, e.green, e.red, 0}));
}

// The case name becomes the end of the test name, and GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Depths, SkaLayoutTest, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A hand-made file: entry 0 of the palette describes index 0, the first pixel byte is the
// top-left pixel, trailing bytes are ignored, and the image has the decoder's state.
TEST(SkaDecode, ReadsHandMadeFile)
{
    Bytes file = Header(2, 2);
    file.resize(PIXELS_AT, 0);
    const std::uint8_t aEntry0[] = {0x01, 0x02, 0x03};
    const std::uint8_t aEntry7[] = {0xFE, 0x80, 0x01};
    std::memcpy(&file[HEADER_BYTES], aEntry0, 3);
    // Entry 7 starts at 9 + 21 = 30. Its three values all differ, so a swap of red and blue in the
    // decoder would show.
    std::memcpy(&file[HEADER_BYTES + 3 * 7], aEntry7, 3);
    file.insert(file.end(), {0x07, 0x00, 0x00, 0x07, 0xEE, 0xEE}); // two trailing bytes

    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_SKA, image)) << image.LastErrorText();
    EXPECT_EQ(image.ImageWidth(), 2u);
    EXPECT_EQ(image.ImageHeight(), 2u);
    EXPECT_EQ(image.BitsPerPixel(), 8u);
    EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(image.TransparentIndex(), -1);
    // The decoder sets no resolution, so this is the value of a newly made image.
    EXPECT_EQ(image.HorizontalDpi(), 96);
    EXPECT_EQ(image.LastErrorText()[0], '\0');
    // Kit row 1 is the top row of this image of height 2. The first pixel byte is 7, and entry 7,
    // stored as FE 80 01 in red, green, blue order, reads back blue first.
    EXPECT_EQ(image.PixelColorAt(0, 1, true), (RGBQUAD{0x01, 0x80, 0xFE, 0})); // top-left
    EXPECT_EQ(image.PixelColorAt(1, 1, true), (RGBQUAD{0x03, 0x02, 0x01, 0}));
    EXPECT_EQ(image.PixelIndexAt(0, 0), 0);
    EXPECT_EQ(image.PixelIndexAt(1, 0), 7);
    // The entry after the one that was filled must still be black, which would fail if entries
    // were read at a wrong step.
    EXPECT_EQ(image.PaletteEntry(8), (RGBQUAD{0, 0, 0, 0}));
}

// The file has no transparency or resolution, so the object keeps what it had.
TEST(SkaDecode, KeepsTransparentIndexAndResolutionOfTheTarget)
{
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(MakeImage(4, 3, 8, [](std::uint32_t x, std::uint32_t) { return x; }),
                              FORMAT_SKA, file));
    CKitImage image = MakeTarget();
    // Set before the decode on an object whose picture is about to be replaced: the new size shows
    // that the decode took place, the old index and resolution that it left them alone.
    image.SetTransparentIndex(3);
    // Two different values, so that a mix-up of the horizontal and vertical resolution would be
    // seen.
    image.SetDpi(300, 150);
    ASSERT_TRUE(DecodeBytes(file, FORMAT_SKA, image)) << image.LastErrorText();
    EXPECT_EQ(image.ImageWidth(), 4u);
    EXPECT_EQ(image.TransparentIndex(), 3);
    EXPECT_EQ(image.HorizontalDpi(), 300);
    EXPECT_EQ(image.VerticalDpi(), 150);
}

// ---------------------------------------------------------------------------------------
// Round trips: widths that end inside a byte at 1 and 4 bits, and 8-bit rows whose kit
// padding must not reach the file.

struct RoundTripCase {
    const char* name;
    std::uint32_t bpp;
    // 13 pixels at 1 bit end 5 bits into the second byte, and 7 pixels at 4 bits end in the middle
    // of the fourth.
    std::uint32_t width;
    std::uint32_t height;
};

void PrintTo(const RoundTripCase& rc, std::ostream* os)
{
    *os << rc.name;
}

const RoundTripCase ROUND_TRIP_CASES[] = {
    {"bpp1_13x5", 1, 13, 5}, {"bpp1_1x1", 1, 1, 1},   {"bpp4_7x3", 4, 7, 3},
    {"bpp4_16x2", 4, 16, 2}, {"bpp8_67x4", 8, 67, 4}, {"bpp8_1x9", 8, 1, 9},
};

class SkaRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{
};

// Goes from the source through the file to a new image and compares both with the kit's own
// accessors, so sizes larger than the hand-written layouts are covered.
TEST_P(SkaRoundTripTest, KeepsIndicesAndPalette)
{
    const RoundTripCase& rc = GetParam();
    const std::uint32_t nLevels = 1u << rc.bpp;
    // The remainder keeps each index inside the source palette: at 4 bits, x = 6 and r = 2 give 30
    // + 6 + 12 = 48, which becomes 0. The x * r term makes the step along a row differ from row to
    // row, so misplaced rows or columns show up.
    CKitImage src = MakeImage(rc.width, rc.height, rc.bpp, [&](std::uint32_t x, std::uint32_t r) {
        return (x * 5 + r * 3 + x * r) % nLevels;
    });
    // Green is 255 - i and so differs for each entry, which means that entries swapped or shifted
    // by one cannot compare equal. The casts let larger products wrap to a byte.
    for (std::uint32_t i = 0; i < src.PaletteSize(); ++i)
        src.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i * 7 + 1),
                                       static_cast<std::uint8_t>(255 - i),
                                       static_cast<std::uint8_t>(i ^ 0x5A), 0});
    src.SetTransparentIndex(0); // not kept by the format; must not disturb anything

    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_SKA, file)) << src.LastErrorText();
    // One byte a pixel whatever the source depth: the 13 x 5 image at 1 bit gives 777 + 65 = 842
    // bytes. Row padding copied into the file would make it longer.
    ASSERT_EQ(file.size(), PIXELS_AT + std::size_t{rc.width} * rc.height);

    CKitImage decoded;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_SKA, decoded)) << decoded.LastErrorText();
    ASSERT_EQ(decoded.ImageWidth(), rc.width);
    ASSERT_EQ(decoded.ImageHeight(), rc.height);
    ASSERT_EQ(decoded.BitsPerPixel(), 8u);
    EXPECT_EQ(decoded.TransparentIndex(), -1);
    // Both images have the same height and are read in kit row order, so no conversion from the
    // top is needed here.
    for (std::uint32_t y = 0; y < rc.height; ++y)
        for (std::uint32_t x = 0; x < rc.width; ++x)
            ASSERT_EQ(decoded.PixelIndexAt(x, y), src.PixelIndexAt(x, y)) << x << "," << y;
    // Entries past the end of a smaller source palette must be black in the decoded one. The size
    // is tested first so that the source is not asked for entries it lacks.
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(decoded.PaletteEntry(i), i < src.PaletteSize() ? src.PaletteEntry(i) : RGBQUAD{})
            << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, SkaRoundTripTest, ::testing::ValuesIn(ROUND_TRIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Encoder limits: more than 8 bits, and sides the reader would refuse. Refusals write nothing.

TEST(SkaEncode, RefusesWhatTheFormatCannotHoldAndWritesNothing)
{
    struct Case {
        const char* name;
        std::uint32_t width, height, bpp;
        const char* text; // null: accepted
    };
    // The cases below keep pointers into these two strings, so both must live as long as the
    // array.
    const std::string strTooWide = "SKA: size 32768x1 too large (at most 32767 pixels a side)";
    const std::string strTooHigh = "SKA: size 1x32768 too large (at most 32767 pixels a side)";
    // 32767 is the largest side the format takes. Each side is tried at that value and one above
    // it, with the other side at 1 so that the memory needed stays small.
    const Case aCases[] = {
        {"24 bits", 3, 2, 24, TEXT_SKA_DEPTH},
        {"width 32768", 32768, 1, 8, strTooWide.c_str()},
        {"height 32768", 1, 32768, 1, strTooHigh.c_str()},
        {"width 32767", 32767, 1, 8, nullptr},
        {"height 32767", 1, 32767, 4, nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        CKitImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.bpp, FORMAT_BMP));
        // Marks the last pixel of kit row 0, the bottom row. In the accepted cases it is the last
        // byte of the file, so a side cut short on the way would lose it. The 24-bit case is
        // refused, so its mark is never read back.
        KitSetIndexInRow(image.RowBits(0), c.width - 1, c.bpp == 24 ? 8 : c.bpp, 1);
        CKitMemoryStream out;
        const bool bOk = image.Encode(out, FORMAT_SKA);
        if (c.text) {
            EXPECT_FALSE(bOk);
            EXPECT_TRUE(SaysText(image.LastErrorText(), c.text));
            // The refusal has to come before the header is written, or the caller would be left
            // with the start of a file.
            EXPECT_TRUE(out.Data().empty());
            continue;
        }
        ASSERT_TRUE(bOk) << image.LastErrorText();
        CKitImage decoded;
        ASSERT_TRUE(DecodeBytes(out.Data(), FORMAT_SKA, decoded)) << decoded.LastErrorText();
        EXPECT_EQ(decoded.ImageWidth(), c.width);
        EXPECT_EQ(decoded.ImageHeight(), c.height);
        EXPECT_EQ(decoded.PixelIndexAt(c.width - 1, 0), 1);
    }

    // An image that was never created has no pixels to write. It is refused with the kit's text,
    // not with one of the codec's.
    CKitImage empty;
    CKitMemoryStream out;
    EXPECT_FALSE(empty.Encode(out, FORMAT_SKA));
    EXPECT_STREQ(empty.LastErrorText(), TEXT_NULL_IMAGE);
    EXPECT_TRUE(out.Data().empty());
}

// ---------------------------------------------------------------------------------------
// Decoder refusals: headers that are not SKA set no text of their own; creation failures
// give the kit's texts. The target stays as it was either way.

TEST(SkaDecode, RefusesBadHeadersAndLeavesTheTarget)
{
    // The text tells at which stage a file was refused: TEXT_DECODE_UNKNOWN for a header that
    // isn't SKA, a creation text for a valid header whose sides the kit won't take.
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    // Starts from a complete 2 x 2 file of 781 bytes and replaces one byte, so that byte alone can
    // be the reason for a refusal.
    auto WithByte = [](std::size_t nAt, std::uint8_t v) {
        Bytes file = Header(2, 2);
        file.resize(PIXELS_AT + 4, 0);
        file[nAt] = v;
        return file;
    };
    const Case aCases[] = {
        {"depth exponent 8", WithByte(4, 8), TEXT_DECODE_UNKNOWN},
        {"signature 01 00 00 00",
         [] {
             // The signature with its bytes in reverse order. Two bytes change, which is why
             // WithByte doesn't serve here.
             Bytes f = Header(2, 2);
             f[5] = 1;
             f[8] = 0;
             f.resize(PIXELS_AT + 4);
             return f;
         }(),
         TEXT_DECODE_UNKNOWN},
        {"width 32768",
         [] {
             // The file holds all 32768 pixel bytes, so the side and not a short file is what gets
             // it refused.
             Bytes f = Header(32768, 1);
             f.resize(PIXELS_AT + 32768);
             return f;
         }(),
         TEXT_DECODE_UNKNOWN},
        {"height 65535",
         [] {
             Bytes f = Header(1, 65535);
             f.resize(PIXELS_AT + 65535);
             return f;
         }(),
         TEXT_DECODE_UNKNOWN},
        {"eight bytes",
         [] {
             // One byte short of a header. From nine bytes on, a cut file is decoded instead.
             Bytes f = Header(2, 2);
             f.pop_back();
             return f;
         }(),
         TEXT_DECODE_UNKNOWN},
        {"empty", Bytes{}, TEXT_DECODE_UNKNOWN},
        {"width 0",
         [] {
             // A zero side passes the decoder's header check and fails when the image is created,
             // hence the other text. The format detection tested further down turns such a head
             // away by itself.
             Bytes f = Header(0, 5);
             f.resize(PIXELS_AT);
             return f;
         }(),
         TEXT_CREATE_ZERO},
        {"height 0",
         [] {
             Bytes f = Header(5, 0);
             f.resize(PIXELS_AT);
             return f;
         }(),
         TEXT_CREATE_ZERO},
        // 1 GiB of pixels: over the kit's limit although each side is legal.
        {"32767 x 32767", Header(32767, 32767), TEXT_MAX_MEMORY},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        CKitImage target = MakeTarget();
        EXPECT_FALSE(DecodeBytes(c.file, FORMAT_SKA, target));
        EXPECT_TRUE(SaysText(target.LastErrorText(), c.text));
        ExpectTargetUntouched(target);
    }
}

// Sides that fit the format but not a lowered memory limit are refused before any pixel
// memory is taken, even when the file really holds all the pixels.
TEST(SkaDecode, RefusesSizesBeyondTheMemoryLimit)
{
    // 65536 bytes, which is also the number of pixels the decoder may use, as it makes one byte of
    // each.
    const MemoryLimitGuard limit(1 << 16);
    // 257 x 256 is 65792 pixels, 256 too many. The long, thin shapes come to 98301 in each
    // direction, so the product has to be tested and not the sides.
    for (const auto& [nWidth, nHeight] :
         {std::pair{257, 256}, std::pair{32767, 3}, std::pair{3, 32767}}) {
        SCOPED_TRACE(std::to_string(nWidth) + "x" + std::to_string(nHeight));
        Bytes file =
            Header(static_cast<std::uint16_t>(nWidth), static_cast<std::uint16_t>(nHeight));
        file.resize(PIXELS_AT + std::size_t(nWidth) * nHeight, 0x11);
        CKitImage target = MakeTarget();
        EXPECT_FALSE(DecodeBytes(file, FORMAT_SKA, target));
        EXPECT_TRUE(SaysText(target.LastErrorText(), TEXT_MAX_MEMORY));
        ExpectTargetUntouched(target);
    }
    // 256 * 256 is 65536, equal to the limit. Being accepted shows that the limit itself is still
    // allowed.
    Bytes file = Header(256, 256); // exactly at the limit
    file.resize(PIXELS_AT + 256 * 256, 0x11);
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_SKA, image)) << image.LastErrorText();
    EXPECT_EQ(image.PixelIndexAt(255, 0), 0x11);
}

// A file that ends after the header is still read: entries and pixels that arrived are
// kept, the rest are zero. Every cut from the header on is tried, including mid-row.
TEST(SkaDecode, ShortFilesGiveWhatArrivedAndZeroElsewhere)
{
    // Pixels run from 1 to 20 and none is zero, so a zero in the decoded image can only be a byte
    // that didn't arrive.
    CKitImage src =
        MakeImage(5, 4, 8, [](std::uint32_t x, std::uint32_t r) { return 1 + x + 5 * r; });
    // Setting the lowest bit keeps blue from being zero, and green and red are fixed non-zero
    // values. A missing palette byte therefore can't look like one that was read.
    for (std::uint32_t i = 0; i < 256; ++i)
        src.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i | 1), 0x40, 0x80, 0});
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_SKA, file));
    ASSERT_EQ(file.size(), PIXELS_AT + 20);

    // Runs from the empty file to one byte short of the full 797.
    for (std::size_t nCut = 0; nCut < file.size(); ++nCut) {
        SCOPED_TRACE("cut at " + std::to_string(nCut));
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(nCut));
        // A new target for each cut, since a decode that succeeds replaces its content.
        CKitImage image = MakeTarget();
        if (nCut < HEADER_BYTES) {
            EXPECT_FALSE(DecodeBytes(part, FORMAT_SKA, image));
            ExpectTargetUntouched(image);
            continue;
        }
        ASSERT_TRUE(DecodeBytes(part, FORMAT_SKA, image)) << image.LastErrorText();
        ASSERT_EQ(image.ImageWidth(), 5u);
        ASSERT_EQ(image.ImageHeight(), 4u);
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::size_t nAt = HEADER_BYTES + 3 * i;
            // Gives the file's byte if it lies before the cut, else zero. It works on single bytes
            // because a cut can split an entry: at 10 bytes, entry 0 keeps its red while green and
            // blue are zero.
            const auto Byte = [&](std::size_t n) -> std::uint8_t { return n < nCut ? file[n] : 0; };
            ASSERT_EQ(image.PaletteEntry(i), (RGBQUAD{Byte(nAt + 2), Byte(nAt + 1), Byte(nAt), 0}))
                << "entry " << i;
        }
        for (std::uint32_t r = 0; r < 4; ++r) {
            for (std::uint32_t x = 0; x < 5; ++x) {
                // A cut at 784 leaves 7 pixel bytes: the whole top row and the first two pixels of
                // the next.
                const std::size_t nAt = PIXELS_AT + 5 * r + x;
                ASSERT_EQ(IndexTopDown(image, x, r), nAt < nCut ? file[nAt] : 0) << x << "," << r;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Detection: the signature is weak, so the head check must hold back on everything else.

TEST(SkaIsFormat, AcceptsOnlyPlausibleHeads)
{
    // Takes the codec from the table so that its head check can be called without a decode. Both
    // pointers are asserted first because the loop below calls through them.
    const CodecEntry* pSka = FindCodec(FORMAT_SKA);
    ASSERT_NE(pSka, nullptr);
    ASSERT_NE(pSka->isFormat, nullptr);
    Bytes valid = Header(300, 200);
    valid.resize(64, 0x33);
    // Copies the valid head and changes one byte, leaving the original for the next case.
    auto Changed = [&](std::size_t nAt, std::uint8_t v) {
        Bytes head = valid;
        head[nAt] = v;
        return head;
    };
    // Read as SKA, the BMP head has a legal width of 0x4D42 = 19778 and a height of 78, so the
    // sides wouldn't give it away. The depth exponent of 0 and the zero signature do.
    const Bytes bmp = {'B', 'M', 0x4E, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0,  0x28,
                       0,   0,   0,    3, 0, 0, 0, 2, 0, 0, 0,    1, 0, 24, 0};
    const Bytes pnm = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n', 1, 2, 3, 4, 5, 6};
    const Bytes gif = {'G',  'I', 'F', '8', '9', 'a', 3,    0,    2,   0,
                       0xF0, 0,   0,   0,   0,   0,   0xFF, 0xFF, 0xFF};
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D',
                       'R',  0,   0,   0,   3,    0,    0,    0,    2, 8, 2, 0,    0,   0};
    struct Case {
        const char* name;
        Bytes head;
        bool expected;
    };
    // The check needs just the nine header bytes and must not ask for more.
    const Case aCases[] = {
        {"valid, 64 bytes", valid, true},
        {"valid, header only", Bytes(valid.begin(), valid.begin() + 9), true},
        {"sides 32767",
         [] {
             // Plausible as a head although decoding it fails on the memory limit: detection
             // judges the format, not whether the picture can be held.
             Bytes h = Header(32767, 32767);
             h.resize(64);
             return h;
         }(),
         true},
        {"eight bytes", Bytes(valid.begin(), valid.begin() + 8), false},
        {"empty", Bytes{}, false},
        {"width 0",
         [] {
             Bytes h = Header(0, 200);
             h.resize(64);
             return h;
         }(),
         false},
        {"height 0",
         [] {
             Bytes h = Header(300, 0);
             h.resize(64);
             return h;
         }(),
         false},
        {"width 32768", Changed(1, 0x80), false},
        {"height 32768", Changed(3, 0x80), false},
        {"depth exponent 8", Changed(4, 8), false},
        {"depth exponent 0", Changed(4, 0), false},
        {"signature 01 00 00 00",
         [&] {
             // The reversed signature again, this time against detection.
             Bytes h = Changed(5, 1);
             h[8] = 0;
             return h;
         }(),
         false},
        {"signature 00 00 00 02", Changed(8, 2), false},
        {"BMP", bmp, false},
        {"PNM P6", pnm, false},
        {"GIF", gif, false},
        {"PNG", png, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pSka->isFormat(c.head), c.expected);
    }
}

TEST(SkaIsFormat, DetectionFindsAnEncodedFile)
{
    // The largest index is 8 * 29 + 6 = 238, so no value wraps at 8 bits.
    CKitImage src = MakeImage(9, 7, 8, [](std::uint32_t x, std::uint32_t r) { return x * 29 + r; });
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_SKA, file));
    CKitImage detected;
    // With FORMAT_UNKNOWN the kit has to find the codec from the bytes, so the weak signature must
    // be accepted here and no other codec may claim the file.
    ASSERT_TRUE(DecodeBytes(file, FORMAT_UNKNOWN, detected)) << detected.LastErrorText();
    EXPECT_EQ(detected.FormatCode(), FORMAT_SKA);
    EXPECT_TRUE(vexmoor::test::SamePixels(src, detected));
}

} // namespace
