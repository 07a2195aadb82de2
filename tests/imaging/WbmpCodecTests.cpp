// WBMP: round trips, the encoder's palette handling and refusal, hostile and truncated
// headers, and a signature check strict enough not to claim other formats' files.

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"
#include "imaging/codecs/Codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SaysText;

using namespace vexmoor::test;

using Bytes = std::vector<std::uint8_t>;

// Supplies the pixel pattern for the round-trip and palette tests below, which encode a one-bit
// image to bytes, decode it and compare. The remaining tests feed hand-written bytes to the
// decoder or the signature check, so that layout errors which encoder and decoder share cannot
// cancel out. Failures are judged by the error text and by what the target image still holds.
// Blocks three pixels wide swap colour from row to row, and the diagonal x == r is forced on to
// break the regularity: (1, 1) would be off by its block but comes out true.
bool Checker(std::uint32_t x, std::uint32_t r)
{
    return ((x / 3) + r) % 2 == 0 || x == r;
}

TEST(WbmpCodec, RoundTripKeepsPixelsAtEveryWidth)
{
    // 1 fits one byte; 8 fills a byte exactly; 61 pads its rows; 200 needs two-byte sizes.
    for (const std::uint32_t nWidth : {1u, 8u, 61u, 200u}) {
        SCOPED_TRACE(nWidth);
        const CKitImage src = MakeImage(
            nWidth, 5, 1, [](std::uint32_t x, std::uint32_t r) { return Checker(x, r) ? 1u : 0u; });
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(src, FORMAT_WBMP, file)) << src.LastErrorText();
        // Two leading bytes, the width in one or two bytes, one byte for the height of 5, then
        // whole-byte rows. Width 61 gives 4 + 8 * 5 = 44; width 200 gives 5 + 25 * 5 = 130.
        EXPECT_EQ(file.size(), (nWidth < 128 ? 4u : 5u) + (nWidth + 7) / 8 * 5);
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_WBMP, back)) << back.LastErrorText();
        EXPECT_EQ(back.BitsPerPixel(), 1u);
        EXPECT_EQ(back.FormatCode(), FORMAT_WBMP);
        EXPECT_EQ(back.FrameCount(), 1);
        EXPECT_TRUE(SamePixels(src, back));
    }
}

TEST(WbmpCodec, WritesTheLayoutByteForByte)
{
    // 200 x 150: sizes as 0x81 0x48 and 0x81 0x16; top row first; 1 is white; padding zero.
    const CKitImage src = MakeImage(
        200, 150, 1, [](std::uint32_t x, std::uint32_t r) { return r == 0 && x == 0 ? 1u : 0u; });
    Bytes file;
    ASSERT_TRUE(EncodeToBytes(src, FORMAT_WBMP, file));
    ASSERT_EQ(file.size(), 6u + 25u * 150u);
    // Sizes carry seven bits per byte, and a set high bit means another byte follows: 200 = 1 *
    // 128 + 72 gives 0x81 0x48. The final 0x80 is the single white pixel, as the leftmost pixel
    // sits in the highest bit.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 7), (Bytes{0, 0, 0x81, 0x48, 0x81, 0x16, 0x80}));
    EXPECT_TRUE(std::all_of(file.begin() + 7, file.end(), [](std::uint8_t b) { return b == 0; }));

    // 3 x 1, all white: the five padding bits stay clear.
    const CKitImage white = MakeImage(3, 1, 1, [](std::uint32_t, std::uint32_t) { return 1u; });
    ASSERT_TRUE(EncodeToBytes(white, FORMAT_WBMP, file));
    EXPECT_EQ(file, (Bytes{0, 0, 3, 1, 0xE0}));
}

TEST(WbmpCodec, WritesWhatThePaletteShowsWhateverItsOrder)
{
    struct PaletteCase {
        const char* name;
        RGBQUAD clr0;
        RGBQUAD clr1;
    };
    // The third pair is neither black nor white, so an encoder that only recognises pure colours,
    // or copies the indexes unchanged, fails here.
    const PaletteCase aCases[] = {
        {"black-then-white", {0, 0, 0, 0}, {255, 255, 255, 0}},
        {"white-then-black", {255, 255, 255, 0}, {0, 0, 0, 0}},
        {"light-then-dark", {200, 220, 240, 0}, {10, 40, 20, 0}},
    };
    for (const PaletteCase& tc : aCases) {
        SCOPED_TRACE(tc.name);
        CKitImage src = MakeImage(
            11, 3, 1, [](std::uint32_t x, std::uint32_t r) { return Checker(x, r) ? 1u : 0u; });
        src.SetPaletteEntry(0, tc.clr0);
        src.SetPaletteEntry(1, tc.clr1);
        Bytes file;
        ASSERT_TRUE(EncodeToBytes(src, FORMAT_WBMP, file));
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(file, FORMAT_WBMP, back));
        // The brighter entry's pixels come back white, the darker one's black.
        const bool bZeroIsLight = tc.clr0.rgbGreen > tc.clr1.rgbGreen;
        for (std::uint32_t r = 0; r < 3; ++r) {
            for (std::uint32_t x = 0; x < 11; ++x) {
                // Checker being true means index 1, so the inequality flips the expectation when
                // entry 0 is the lighter one. With light-then-dark, pixel (0, 0) has index 1, and
                // true != true gives dark.
                const bool bLight = Checker(x, r) != bZeroIsLight;
                EXPECT_EQ(back.PixelColorAt(x, back.KitRowFromTop(r)).rgbRed, bLight ? 255 : 0)
                    << x << "," << r;
            }
        }
    }
}

TEST(WbmpCodec, RefusesEveryDepthButOneBitAndWritesNothing)
{
    for (const std::uint32_t nBpp : {4u, 8u, 24u}) {
        SCOPED_TRACE(nBpp);
        const CKitImage src =
            MakeImage(4, 4, nBpp, [](std::uint32_t, std::uint32_t) { return 0u; });
        CKitMemoryStream out;
        // Encodes straight to a stream so that the output can be inspected after the failure: the
        // depth has to be refused before the first header byte goes out.
        EXPECT_FALSE(src.Encode(out, FORMAT_WBMP));
        EXPECT_STREQ(src.LastErrorText(), TEXT_WBMP_DEPTH);
        EXPECT_EQ(out.Data().size(), 0u);
    }
}

TEST(WbmpCodec, DecodesTheBlackAndWhitePalette)
{
    // 9 x 2: the second byte of each row holds one pixel and seven padding bits (set here).
    const Bytes file{0, 0, 9, 2, 0x80, 0xFF, 0x7F, 0x7F};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_WBMP, image));
    EXPECT_EQ(image.PaletteEntry(0), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(image.PaletteEntry(1), (RGBQUAD{255, 255, 255, 0}));
    const std::uint32_t top = image.KitRowFromTop(0), next = image.KitRowFromTop(1);
    EXPECT_EQ(image.PixelIndexAt(0, top), 1);
    EXPECT_EQ(image.PixelIndexAt(1, top), 0);
    EXPECT_EQ(image.PixelIndexAt(8, top), 1);
    EXPECT_EQ(image.PixelIndexAt(0, next), 0);
    EXPECT_EQ(image.PixelIndexAt(8, next), 0);
    // Pixel reads cannot reveal stray padding, so the raw row byte is checked: 0xFF in the file
    // must be stored as 0x80, leaving just pixel 8.
    EXPECT_EQ(image.RowBits(top)[1], 0x80); // padding bits cleared
}

TEST(WbmpCodec, TruncatedFileKeepsTheRowsThatArrived)
{
    // 8 x 4 with two and a half rows of data: later rows stay black.
    const Bytes file{0, 0, 8, 4, 0xFF, 0xFF};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(file, FORMAT_WBMP, image)) << image.LastErrorText();
    for (std::uint32_t r = 0; r < 4; ++r)
        EXPECT_EQ(image.PixelIndexAt(3, image.KitRowFromTop(r)), r < 2 ? 1 : 0) << r;
}

TEST(WbmpCodec, HostileHeadersFailCleanly)
{
    struct HostileCase {
        const char* name;
        Bytes file;
        const char* text; // exact text, or null for any non-empty one
    };
    // The six-byte width encodes 2^35 and the five-byte one 2^33 - 1, so a reader must catch
    // overflow as well as length. The last case has no pixel bytes either, yet expects the memory
    // text: the size is judged before missing data is reported.
    const HostileCase aCases[] = {
        {"type 1", {1, 0, 8, 8, 0xFF}, nullptr},
        {"extension headers", {0, 0x80, 8, 8, 0xFF}, nullptr},
        {"width of six bytes", {0, 0, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 1, 0xFF}, nullptr},
        {"width above 32 bits", {0, 0, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0xFF}, nullptr},
        {"ends inside the width", {0, 0, 0x81}, nullptr},
        {"no pixel data", {0, 0, 8, 8}, nullptr},
        {"zero width", {0, 0, 0, 8, 0xFF}, TEXT_CREATE_ZERO},
        {"2^28-1 square", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, TEXT_MAX_MEMORY},
    };
    for (const HostileCase& tc : aCases) {
        SCOPED_TRACE(tc.name);
        CKitImage image;
        // Gives the target a known size and format, so the checks after the failed decode can tell
        // that it was left alone.
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(tc.file, FORMAT_WBMP, image));
        if (tc.text) {
            EXPECT_TRUE(SaysText(image.LastErrorText(), tc.text));
        } else {
            EXPECT_NE(image.LastErrorText()[0], '\0');
        }
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

TEST(WbmpCodec, SizeAboveTheMemoryLimitIsRefusedBeforeAllocating)
{
    // 4096 x 4096 needs 2 MiB; with a 1 MiB limit the header alone must be refused.
    const MemoryLimitGuard guard(1 << 20);
    CKitImage image;
    // 0xA0 0x00 is 0x20 * 128 = 4096, and 4096 * 4096 / 8 bytes is 2 MiB.
    EXPECT_FALSE(DecodeBytes(Bytes{0, 0, 0xA0, 0x00, 0xA0, 0x00, 0xFF}, FORMAT_WBMP, image));
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_FALSE(image.HasPixels());
}

TEST(WbmpCodec, SignatureCheckAcceptsOnlyPlausibleHeads)
{
    struct HeadCase {
        const char* name;
        Bytes head;
        bool expected;
    };
    Bytes big{0, 0, 0x81, 0x48, 0x81, 0x16}; // 200 x 150, far more than the head shows
    // Filling up to the full detection length matters: a shorter head stands for a complete file,
    // whose length has to match its header exactly.
    big.resize(DETECT_HEAD_BYTES, 0x5A);
    // 0 x 32560: reads as 48 x 127, more than the head shows
    Bytes skaZeroWidth{0, 0, 0x30, 0x7F, 3, 0, 0, 0, 1};
    // The size implied by these bytes is compatible with the head, so the length comparison alone
    // cannot reject it.
    skaZeroWidth.resize(DETECT_HEAD_BYTES, 0);
    // Read as WBMP, the third and fourth bytes give 2 x 0, so the zero height rules it out.
    Bytes tgaTrueColour{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 48, 0, 24, 0};
    tgaTrueColour.resize(DETECT_HEAD_BYTES, 0x40);
    Bytes tgaOddMap = tgaTrueColour; // stray colour-map origin: reads as 2 x 5
    // At 2 x 5 a WBMP would be 4 + 5 = 9 bytes long, and the head holds more than that.
    tgaOddMap[3] = 5;
    Bytes ico{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    ico.resize(DETECT_HEAD_BYTES, 0);
    Bytes jp2{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
    jp2.resize(DETECT_HEAD_BYTES, 0);
    // A 1 x 1 file is exactly five bytes, four of header and one of pixels, so one byte more or
    // less is refused. ICO reads as 1 x 0 and JP2 as zero width.
    const HeadCase aCases[] = {
        {"1 x 1 whole file", {0, 0, 1, 1, 0x80}, true},
        {"large image", big, true},
        {"1 x 1 with a byte more", {0, 0, 1, 1, 0x80, 0}, false},
        {"1 x 1 without its pixel", {0, 0, 1, 1}, false},
        {"type 1", {1, 0, 1, 1, 0x80}, false},
        {"extension headers", {0, 0x80, 1, 1, 0x80}, false},
        {"zero-led width", {0, 0, 0x80, 1, 1, 0x80}, false},
        {"zero height", {0, 0, 1, 0, 0x80}, false},
        {"width of six bytes", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 1, 0}, false},
        {"empty", {}, false},
        {"zero-width SKA", skaZeroWidth, false},
        {"TGA true colour", tgaTrueColour, false},
        {"TGA with a stray map origin", tgaOddMap, false},
        {"ICO", ico, false},
        {"JP2", jp2, false},
    };
    for (const HeadCase& tc : aCases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(WbmpIsFormat(tc.head), tc.expected);
    }
}

TEST(WbmpCodec, SignatureCheckClaimsNoCorpusFileOfAnotherFormat)
{
    // Without the corpus the test is skipped rather than passed, so the missing coverage shows in
    // the results.
    if (!CorpusAvailable())
        GTEST_SKIP() << "corpus not found";
    for (const ManifestRow& row : ManifestRows(-1)) {
        SCOPED_TRACE(row.path);
        Bytes head = ReadBytes(CorpusPath(row.path));
        // The minimum keeps short files at their own length; growing them with zeros would upset
        // the exact length match.
        head.resize(std::min<std::size_t>(head.size(), DETECT_HEAD_BYTES));
        if (row.formatCode != FORMAT_WBMP) {
            // WBMP rows not marked "ok" are left unasserted, since a damaged file may fall on
            // either side of the check.
            EXPECT_FALSE(WbmpIsFormat(head));
        } else if (row.expect == "ok") {
            EXPECT_TRUE(WbmpIsFormat(head));
        }
    }
}

} // namespace
