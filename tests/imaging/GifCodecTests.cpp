// GIF codec: round trips at every palette depth and through the colour reducer, animations
// built with giflib here (disposal, transparency, offsets, local tables, interlacing), and
// hostile files (oversize screens, truncated and damaged data).

#include "TestSupport.h"
#include "imaging/CodecTable.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gif_lib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::DecodeBytes;
using vexmoor::test::EncodeToBytes;
using vexmoor::test::MakeImage;
using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::RgbaImage;
using vexmoor::test::SamePixels;
using vexmoor::test::SaysText;
using vexmoor::test::ToRgba;

using Bytes = std::vector<std::uint8_t>;

// ---- Files written with giflib itself, so fixtures do not depend on our encoder ----

struct FrameLayout {
    // Tests fill this struct by position, so the order of the members is part of its use: left,
    // top, width, height, disposal, transparent, interlaced, control, local, pixels. The position
    // is in screen pixels from the top left, and the frame may reach past the screen.
    int left = 0, top = 0, width = 0, height = 0;
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlaced = false;
    bool control = true;              // write a graphic control extension
    std::vector<GifColorType> local;  // empty: the global table
    std::vector<std::uint8_t> pixels; // top-down, width x height, file order ignored
};

// giflib calls this for each piece of output. UserData is the pointer handed to EGifOpen, here the
// byte vector, and the count returned has to equal n or giflib takes it for a failed write.
int AppendToBytes(GifFileType* pGif, const GifByteType* p, int n)
{
    auto* pOut = static_cast<Bytes*>(pGif->UserData);
    pOut->insert(pOut->end(), p, p + n);
    return n;
}

// Writes a whole GIF in the order the format needs: screen and global table, then per frame its
// control extension, descriptor and rows, then the trailer on close. Table sizes must be powers of
// two, as GifMakeMapObject returns null for others. Checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
Bytes BuildGif(int nWidth, int nHeight, const std::vector<GifColorType>& global,
               const std::vector<FrameLayout>& frames)
{
    Bytes out;
    int nError = 0;
    // giflib keeps the address of out until the file is closed, so out must stay alive and in
    // place up to that call.
    GifFileType* pGif = EGifOpen(&out, &AppendToBytes, &nError);
    EXPECT_NE(pGif, nullptr);
    // Asks for the GIF89a signature. It has to come before the screen descriptor, since the
    // signature is written along with it.
    EGifSetGifVersion(pGif, true);
    ColorMapObject* pGlobal =
        global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
    EXPECT_EQ(EGifPutScreenDesc(pGif, nWidth, nHeight, 8, 0, pGlobal), GIF_OK);
    for (const FrameLayout& f : frames) {
        // A control extension applies to the image that follows it, so it is written before the
        // descriptor. With control false the disposal and transparent members are ignored.
        if (f.control) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.TransparentColor = f.transparent;
            GifByteType aExt[4];
            EGifGCBToExtension(&gcb, aExt);
            EXPECT_EQ(EGifPutExtension(pGif, GRAPHICS_EXT_FUNC_CODE, 4, aExt), GIF_OK);
        }
        ColorMapObject* pLocal =
            f.local.empty() ? nullptr
                            : GifMakeMapObject(static_cast<int>(f.local.size()), f.local.data());
        EXPECT_EQ(EGifPutImageDesc(pGif, f.left, f.top, f.width, f.height, f.interlaced, pLocal),
                  GIF_OK);
        // EGifPutImageDesc makes its own copy of the table, so ours can go at once; freeing null
        // does nothing.
        GifFreeMapObject(pLocal);
        std::vector<int> aRows;
        // The interlaced flag only marks the descriptor, and giflib writes rows in the order it
        // gets them, so the four passes are laid out here. For 11 rows the order is 0, 8, then 4,
        // then 2, 6, 10, then 1, 3, 5, 7, 9.
        if (f.interlaced) {
            for (const auto& [nStart, nStep] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int r = nStart; r < f.height; r += nStep)
                    aRows.push_back(r);
            }
        } else {
            for (int r = 0; r < f.height; ++r)
                aRows.push_back(r);
        }
        for (int r : aRows) {
            // EGifPutLine takes a non-const pointer, so each row is copied out of the const
            // layout. Row r starts at r * width, which means pixels must hold width * height
            // entries.
            std::vector<GifPixelType> aLine(f.pixels.begin() + r * f.width,
                                            f.pixels.begin() + (r + 1) * f.width);
            EXPECT_EQ(EGifPutLine(pGif, aLine.data(), f.width), GIF_OK);
        }
    }
    // Closing writes the trailer and frees pGif; out is a complete file only after this.
    EXPECT_EQ(EGifCloseFile(pGif, &nError), GIF_OK);
    GifFreeMapObject(pGlobal);
    return out;
}

// Four colours by letter; '.' in expectations marks a transparent pixel.
const std::vector<GifColorType> RGBW = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Gives the colour as 0xRRGGBB. A letter outside the set yields grey, which is not in RGBW, so a
// typing slip in an expectation fails rather than matches.
std::uint32_t LetterRgb(char c)
{
    switch (c) {
    case 'R':
        return 0xFF0000;
    case 'G':
        return 0x00FF00;
    case 'B':
        return 0x0000FF;
    case 'W':
        return 0xFFFFFF;
    case 'K':
        return 0x000000;
    default:
        return 0x808080;
    }
}

std::vector<std::uint8_t> Fill(int n, std::uint8_t v)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(n), v);
}

// Compares a decode, as RGBA, with rows of letters.
::testing::AssertionResult LooksLike(const CKitImage& image, const std::vector<std::string>& rows)
{
    const RgbaImage rgba = ToRgba(image);
    // Comparing sizes first keeps the indexing below in range. It measures only rows[0], so all
    // rows must have the same length.
    if (rgba.height != rows.size() || rgba.width != rows[0].size())
        return ::testing::AssertionFailure() << "size " << rgba.width << "x" << rgba.height;
    for (std::uint32_t r = 0; r < rgba.height; ++r) {
        for (std::uint32_t x = 0; x < rgba.width; ++x) {
            // The RGBA copy is top-down with four bytes a pixel: in a 6 wide image, pixel 2 of row
            // 1 starts at (6 + 2) * 4 = 32.
            const std::uint8_t* p = &rgba.rgba[(std::size_t{r} * rgba.width + x) * 4];
            const char c = rows[r][x];
            // A dot looks at alpha alone, so the colour under a clear pixel is free. A letter
            // needs alpha of exactly 255 as well as the colour, so partial alpha fails both ways.
            const bool bOk = c == '.'
                                 ? p[3] == 0
                                 : p[3] == 255 && (std::uint32_t{p[0]} << 16 |
                                                   std::uint32_t{p[1]} << 8 | p[2]) == LetterRgb(c);
            if (!bOk)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << r << " expected '" << c << "', got rgba "
                       << int{p[0]} << "," << int{p[1]} << "," << int{p[2]} << "," << int{p[3]};
        }
    }
    return ::testing::AssertionSuccess();
}

// Hands the codec no more than the head that detection works with; the min covers files shorter
// than that.
bool LooksLikeGif(const Bytes& b)
{
    return FindCodec(FORMAT_GIF)
        ->isFormat(std::span<const std::uint8_t>(b.data(), std::min(b.size(), DETECT_HEAD_BYTES)));
}

class GifCodec : public ::testing::Test
{
protected:
};

// ---- Writing and reading back ----

struct PaletteCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::uint32_t bpp;
    int transparent;
};

class GifPaletteRoundTrip : public ::testing::TestWithParam<PaletteCase>
{
};

TEST_P(GifPaletteRoundTrip, IsExactWithPaletteAndTransparentIndex)
{
    const PaletteCase& c = GetParam();
    const std::uint32_t nColours = 1u << c.bpp;
    // The odd width of 37 leaves a partly used last byte in rows of 1 and 4 bits: 37 one-bit
    // pixels fill four bytes and 5 bits of a fifth.
    CKitImage image = MakeImage(37, 11, c.bpp, [&](std::uint32_t x, std::uint32_t r) {
        return (x * 7 + r * 3) % nColours;
    });
    // The casts wrap at 8 bits, for example 9 * 31 = 279 becomes 23. Green is 255 - i, different
    // for each entry, so no two entries are equal and a swapped one shows.
    for (std::uint32_t i = 0; i < nColours; ++i)
        image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i * 5),
                                         static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 31), 0});
    image.SetTransparentIndex(c.transparent);
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_GIF, bytes)) << image.LastErrorText();
    // 13 bytes are the 6 of the signature and the 7 of the screen descriptor. Byte 10 holds the
    // table size in its low three bits as the exponent less one, so 4 bits per pixel gives 3 for
    // 16 entries.
    ASSERT_GE(bytes.size(), 13u);
    EXPECT_EQ(std::memcmp(bytes.data(), "GIF89a", 6), 0);
    EXPECT_EQ(bytes[10] & 7, static_cast<int>(c.bpp) - 1); // global table of 2^bpp entries

    CKitImage back;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, back)) << back.LastErrorText();
    EXPECT_EQ(back.FormatCode(), FORMAT_GIF);
    EXPECT_EQ(back.FrameCount(), 1);
    EXPECT_TRUE(SamePixels(image, back));
    EXPECT_EQ(back.TransparentIndex(), c.transparent);
    for (std::uint32_t i = 0; i < nColours; ++i)
        EXPECT_EQ(back.PaletteEntry(i), image.PaletteEntry(i)) << i;
    // Equal colours would not reveal a renumbered palette, so the indices are compared too.
    for (std::uint32_t r = 0; r < image.ImageHeight(); ++r)
        for (std::uint32_t x = 0; x < image.ImageWidth(); ++x)
            ASSERT_EQ(back.PixelIndexAt(x, r), image.PixelIndexAt(x, r));
}

INSTANTIATE_TEST_SUITE_P(
    Depths, GifPaletteRoundTrip,
    ::testing::Values(PaletteCase{"OneBit", 1, -1}, PaletteCase{"OneBitTransparent", 1, 1},
                      PaletteCase{"FourBits", 4, -1}, PaletteCase{"FourBitsTransparent", 4, 9},
                      PaletteCase{"EightBits", 8, -1}, PaletteCase{"EightBitsTransparent", 8, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// Mean difference per channel, in levels of 0 to 255. One channel off by 6 in a 2x1 image gives 6
// / (3 * 2) = 1. The image b must be at least as large as a, and a must not be empty.
double MeanAbsError(const CKitImage& a, const CKitImage& b)
{
    double fSum = 0;
    for (std::uint32_t y = 0; y < a.ImageHeight(); ++y) {
        for (std::uint32_t x = 0; x < a.ImageWidth(); ++x) {
            const RGBQUAD p = a.PixelColorAt(x, y, false), q = b.PixelColorAt(x, y, false);
            fSum += std::abs(p.rgbRed - q.rgbRed) + std::abs(p.rgbGreen - q.rgbGreen) +
                    std::abs(p.rgbBlue - q.rgbBlue);
        }
    }
    // Starting with 3.0 makes the whole product a double, which avoids both integer division and
    // 32-bit overflow for large sides.
    return fSum / (3.0 * a.ImageWidth() * a.ImageHeight());
}

TEST_F(GifCodec, TrueColourIsReducedWithBoundedError)
{
    // 65536 colours on a smooth surface: 256 entries cannot hold them, so this measures the
    // reducer rather than an exact palette.
    const CKitImage image = MakeImage(256, 256, 24, [](std::uint32_t x, std::uint32_t r) {
        // Column 200 of row 100 gets 0xC86496. Red and green alone tell all positions apart.
        return (x << 16) | (r << 8) | ((x + r) / 2);
    });
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_GIF, bytes)) << image.LastErrorText();
    CKitImage back;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, back)) << back.LastErrorText();
    ASSERT_EQ(back.ImageWidth(), 256u);
    EXPECT_EQ(back.BitsPerPixel(), 8u);
    EXPECT_EQ(back.TransparentIndex(), -1);
    EXPECT_LT(MeanAbsError(image, back), 4.0);
}

TEST_F(GifCodec, TrueColourWithFewColoursIsExact)
{
    const CKitImage image = MakeImage(40, 30, 24, [](std::uint32_t x, std::uint32_t r) {
        // x / 4 takes 10 values and r / 5 takes 6, so at most 60 colours occur and a palette can
        // hold them all. The mask is needed because 9 * 0x1F0B07 already exceeds 24 bits.
        return ((x / 4) * 0x1F0B07u + (r / 5) * 0x030F2Du) & 0xFFFFFF;
    });
    Bytes bytes;
    ASSERT_TRUE(EncodeToBytes(image, FORMAT_GIF, bytes));
    CKitImage back;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, back));
    EXPECT_EQ(MeanAbsError(image, back), 0.0);
}

TEST_F(GifCodec, AlphaAndColourKeyBecomeTheTransparentIndex)
{
    CKitImage alpha =
        MakeImage(16, 8, 24, [](std::uint32_t x, std::uint32_t r) { return x * 0x100F01u + r; });
    ASSERT_TRUE(alpha.CreateAlpha());
    // Alpha climbs in steps of 17 from 0 to 255. Column 7 has 119 and column 8 has 136, so the cut
    // at 128 falls between the two halves that are checked below.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            alpha.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 17); // x < 8 has alpha below 128

    // The left half has the key colour. In the right half red runs from 0x50 to 0x96, so no pixel
    // there can equal the key by chance.
    CKitImage keyed = MakeImage(16, 8, 24, [](std::uint32_t x, std::uint32_t) {
        return x < 8 ? 0x123456u : x * 0x0A0B0Cu;
    });
    keyed.SetTransparentIndex(0);
    // RGBQUAD lists blue first, so these bytes are the colour 0x123456.
    keyed.SetTransparentColor(RGBQUAD{0x56, 0x34, 0x12, 0});

    for (const CKitImage* pImage : {&alpha, &keyed}) {
        Bytes bytes;
        ASSERT_TRUE(EncodeToBytes(*pImage, FORMAT_GIF, bytes)) << pImage->LastErrorText();
        CKitImage back;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, back));
        ASSERT_GE(back.TransparentIndex(), 0);
        const RgbaImage rgba = ToRgba(back);
        for (std::uint32_t x = 0; x < 16; ++x) {
            SCOPED_TRACE(x);
            EXPECT_EQ(rgba.rgba[4 * x + 3], x < 8 ? 0 : 255);
            if (x >= 8) { // few colours: the opaque ones come back exactly
                // Kit rows count from the bottom, so row 7 of 8 is the top one and matches row 0
                // of the top-down RGBA copy. The alpha image varies its blue by row, so a mix-up
                // would show.
                const RGBQUAD c = pImage->PixelColorAt(x, 7, false);
                EXPECT_EQ(rgba.rgba[4 * x], c.rgbRed);
                EXPECT_EQ(rgba.rgba[4 * x + 2], c.rgbBlue);
            }
        }
    }
}

// GIF stores each side in 16 bits, so 65536 is the first width that does not fit. The refusal must
// also leave no bytes in the output.
TEST_F(GifCodec, WriterRefusesSidesPastSixteenBits)
{
    CKitImage image;
    ASSERT_TRUE(image.Create(65536, 1, 8, FORMAT_BMP));
    Bytes bytes;
    EXPECT_FALSE(EncodeToBytes(image, FORMAT_GIF, bytes));
    EXPECT_STREQ(image.LastErrorText(), "GIF: size 65536x1 too large (65535 at most)");
    EXPECT_TRUE(bytes.empty());
}

// ---- Animations ----

TEST_F(GifCodec, FramesFollowDisposalAndTransparency)
{
    // Each decode must give the full screen after that frame is drawn, with the disposal of the
    // earlier frames already applied. Frame 1 leaves red at 2,2 through its clear pixel, and its
    // green is gone again in frame 2. The blue of frame 2 then leaves a clear 2x2 hole in frames 3
    // and 4.
    std::vector<FrameLayout> frames(5);
    frames[0] = {0, 0, 6, 4, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, false, true, {}, Fill(24, 0)};
    // Green 2x2 with its lower right pixel transparent; restored to the previous state after.
    frames[1] = {1, 1, 2, 2, DISPOSE_PREVIOUS, 3, false, true, {}, {1, 1, 1, 3}};
    // Blue 2x2 at the top right; cleared to the background (transparent) after.
    frames[2] = {3, 0, 2, 2, DISPOSE_BACKGROUND, NO_TRANSPARENT_COLOR, false, true, {}, Fill(4, 2)};
    // Without a control extension the index 3 is plain white here: the transparent index of frame
    // 1 must not carry over.
    frames[3] = {0, 0, 1, 1, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, false, false, {}, {3}};
    // A frame hanging off the bottom right of the screen is clipped.
    frames[4] = {5,     3,    3,  3,         DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                 false, true, {}, Fill(9, 1)};
    const Bytes bytes = BuildGif(6, 4, RGBW, frames);

    const std::vector<std::vector<std::string>> expected = {
        {"RRRRRR", "RRRRRR", "RRRRRR", "RRRRRR"}, {"RRRRRR", "RGGRRR", "RGRRRR", "RRRRRR"},
        {"RRRBBR", "RRRBBR", "RRRRRR", "RRRRRR"}, {"WRR..R", "RRR..R", "RRRRRR", "RRRRRR"},
        {"WRR..R", "RRR..R", "RRRRRR", "RRRRRG"},
    };
    // Every frame is requested into a fresh image, so a late one cannot lean on pixels left by an
    // earlier decode.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        CKitImage image;
        ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, image, i)) << image.LastErrorText();
        EXPECT_EQ(image.FrameCount(), 5);
        EXPECT_EQ(image.FrameIndex(), i);
        EXPECT_TRUE(LooksLike(image, expected[static_cast<std::size_t>(i)]));
        EXPECT_LE(image.BitsPerPixel(), 8u); // one table throughout: stays a palette image
    }

    // Valid frames are 0 to 4, so 5 is the first one past the end.
    CKitImage past;
    EXPECT_FALSE(DecodeBytes(bytes, FORMAT_GIF, past, 5));
    EXPECT_STREQ(past.LastErrorText(), "GIF: frame 5 requested, the file has 5");
    EXPECT_FALSE(past.HasPixels());
}

TEST_F(GifCodec, UncoveredScreenAndFirstFrameDisposalAreTransparent)
{
    // The first frame covers only the middle; disposal "previous" of a first frame goes back
    // to the empty screen.
    std::vector<FrameLayout> frames(2);
    frames[0] = {1, 1, 2, 1, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR, false, true, {}, {0, 1}};
    frames[1] = {0, 0, 1, 1, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, false, true, {}, {2}};
    const Bytes bytes = BuildGif(4, 3, RGBW, frames);
    CKitImage first, second;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, first, 0));
    EXPECT_TRUE(LooksLike(first, {"....", ".RG.", "...."}));
    // Only R and G are drawn, so a free index marks the clear pixels.
    EXPECT_GE(first.TransparentIndex(), 0);
    // Red and green of the first frame are gone and only the blue pixel remains, on a clear
    // screen.
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, second, 1));
    EXPECT_TRUE(LooksLike(second, {"B...", "....", "...."}));
}

TEST_F(GifCodec, FullPaletteWithUncoveredPixelsNeedsTrueColour)
{
    // 256 distinct colours drawn plus clear pixels: no index is left for transparency.
    std::vector<GifColorType> global(256);
    // Red equals the index, so all 256 entries differ and none can be folded into another to free
    // an index.
    for (int i = 0; i < 256; ++i)
        global[static_cast<std::size_t>(i)] =
            GifColorType{static_cast<GifByteType>(i), 0, static_cast<GifByteType>(255 - i)};
    std::vector<std::uint8_t> aPixels(256);
    for (int i = 0; i < 256; ++i)
        aPixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    FrameLayout frame{0,     0,    16, 16,     DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                      false, true, {}, aPixels};
    // The screen is one column wider than the frame, so column 16 stays clear in all 16 rows.
    const Bytes bytes = BuildGif(17, 16, global, {frame});
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, image)) << image.LastErrorText();
    EXPECT_EQ(image.BitsPerPixel(), 24u);
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.AlphaAt(16, 0), 0);
    // Pixel 5 of the top row has index 5, hence red 5, green 0 and blue 255 - 5 = 250, listed blue
    // first.
    const RGBQUAD c = image.PixelColorAt(5, image.KitRowFromTop(0), false);
    EXPECT_EQ(c, (RGBQUAD{250, 0, 5, 0}));
}

TEST_F(GifCodec, LocalTablesThatDisagreeAreMerged)
{
    // Two frames with 200-entry local tables of different colours: their composite has 400
    // colours, so it comes back as 24 bits; each frame alone still fits one palette.
    std::vector<GifColorType> tableA(256), tableB(256);
    // Tables hold 256 entries to be a power of two, though only 200 are drawn. Blue is 20 in one
    // and 40 in the other, so they share no colour.
    for (int i = 0; i < 256; ++i) {
        tableA[static_cast<std::size_t>(i)] = GifColorType{static_cast<GifByteType>(i), 10, 20};
        tableB[static_cast<std::size_t>(i)] = GifColorType{30, static_cast<GifByteType>(i), 40};
    }
    std::vector<std::uint8_t> aPixels(200);
    for (int i = 0; i < 200; ++i)
        aPixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::vector<FrameLayout> frames(2);
    frames[0] = {0, 0, 20, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, false, true, tableA, aPixels};
    frames[1] = {0, 10, 20, 10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, false, true, tableB, aPixels};
    const Bytes bytes = BuildGif(20, 20, {}, frames);

    CKitImage first, second;
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, first, 0));
    EXPECT_EQ(first.BitsPerPixel(), 8u);
    // Column 3 of row 1 is pixel 1 * 20 + 3 = 23, and entry 23 of the first table is red 23, green
    // 10, blue 20.
    EXPECT_EQ(first.PixelColorAt(3, first.KitRowFromTop(1), false), (RGBQUAD{20, 10, 23, 0}));
    ASSERT_TRUE(DecodeBytes(bytes, FORMAT_GIF, second, 1));
    EXPECT_EQ(second.BitsPerPixel(), 24u);
    // The two frames together cover the 20x20 screen, so there is no clear pixel that would call
    // for alpha.
    EXPECT_FALSE(second.HasAlpha());
    EXPECT_EQ(second.PixelColorAt(3, second.KitRowFromTop(1), false), (RGBQUAD{20, 10, 23, 0}));
    // Screen row 11 is row 1 of the second frame, so again index 23, but looked up in that frame's
    // own table.
    EXPECT_EQ(second.PixelColorAt(3, second.KitRowFromTop(11), false), (RGBQUAD{40, 23, 30, 0}));
}

TEST_F(GifCodec, InterlacedRowsLandInPlace)
{
    // Each row its own index, so a row put in the wrong place shows.
    std::vector<GifColorType> table(16);
    for (int i = 0; i < 16; ++i)
        table[static_cast<std::size_t>(i)] = GifColorType{static_cast<GifByteType>(i * 16), 0, 0};
    std::vector<std::uint8_t> aPixels;
    for (int r = 0; r < 11; ++r)
        for (int x = 0; x < 3; ++x)
            aPixels.push_back(static_cast<std::uint8_t>(r));
    FrameLayout frame{0,    0,     3,  11,     DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                      true, false, {}, aPixels};
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(BuildGif(3, 11, table, {frame}), FORMAT_GIF, image))
        << image.LastErrorText();
    // All pixels of a row are alike, so one column is enough. Eleven rows are not a multiple of 8,
    // so the passes end unevenly.
    for (std::uint32_t r = 0; r < 11; ++r)
        EXPECT_EQ(image.PixelIndexAt(1, image.KitRowFromTop(r)), r) << r;
}

// ---- Hostile files ----

TEST_F(GifCodec, OversizeScreensAreRefusedBeforeAllocating)
{
    struct Case {
        int width, height;
        std::uint64_t limit;
    };
    // The first screen has over 4 billion pixels. The second has 4,000,000, which at a byte each
    // is already past its lowered limit of 1,048,576.
    for (const Case& c : {Case{65535, 65535, KIT_MAX_MEMORY}, Case{2000, 2000, 1u << 20}}) {
        SCOPED_TRACE(c.width);
        const MemoryLimitGuard limit(c.limit);
        // The frame itself is a single pixel, so only the screen size can cause the refusal.
        FrameLayout frame{0,     0,     1,  1,  DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                          false, false, {}, {1}};
        const Bytes bytes = BuildGif(c.width, c.height, RGBW, {frame});
        CKitImage image;
        // The image holds something beforehand to show that a refused decode leaves its size and
        // format as they were.
        ASSERT_TRUE(image.Create(3, 2, 24, FORMAT_SKA));
        EXPECT_FALSE(DecodeBytes(bytes, FORMAT_GIF, image));
        EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
        EXPECT_EQ(image.ImageWidth(), 3u);
        EXPECT_EQ(image.FormatCode(), FORMAT_SKA);
    }
}

// Noise compresses poorly, so the data spreads fairly evenly over the rows and cutting the file
// loses rows at the bottom. The fixed seed repeats the same pixels in every run.
Bytes NoisyGif(int nWidth, int nHeight)
{
    std::vector<GifColorType> table(256);
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] =
            GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), 0};
    std::mt19937 rng(7);
    std::vector<std::uint8_t> aPixels(static_cast<std::size_t>(nWidth * nHeight));
    for (auto& v : aPixels)
        v = static_cast<std::uint8_t>(1 + rng() % 255); // never 0, so missing rows show as 0
    FrameLayout frame{0,     0,     nWidth, nHeight, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                      false, false, {},     aPixels};
    return BuildGif(nWidth, nHeight, table, {frame});
}

// Each image shows the pixels it was written with, on the screen and where it reaches beyond
// the screen (decompressed only where it lands there): top down and interlaced, with the
// image's edges off the screen on the right and the bottom, and strings of pixels that span
// rows.
TEST_F(GifCodec, ImageBeyondTheScreenShowsItsPartThere)
{
    struct Case {
        int screenWidth, screenHeight, left, top, width, height;
    };
    // In turn: past both edges, past both by a single pixel, a one pixel wide column past the
    // bottom only, a frame with just 4 rows on the screen, and one that lies wholly inside.
    const Case aCases[] = {{40, 30, 5, 3, 60, 50},
                           {40, 30, 0, 0, 41, 31},
                           {7, 90, 2, 1, 1, 200},
                           {64, 64, 10, 60, 100, 9},
                           {64, 64, 3, 2, 50, 40}};
    std::mt19937 rng(11);
    std::vector<GifColorType> table(16);
    for (int i = 0; i < 16; ++i)
        table[static_cast<std::size_t>(i)] = GifColorType{
            static_cast<GifByteType>(16 * i), static_cast<GifByteType>(255 - 16 * i), 7};
    for (const Case& c : aCases) {
        for (const bool bInterlaced : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << c.width << "x" << c.height << " at " << c.left << "," << c.top
                         << (bInterlaced ? " interlaced" : ""));
            // Runs of a few colours, so codes stand for strings that cross rows.
            std::vector<std::uint8_t> aPixels(static_cast<std::size_t>(c.width * c.height));
            // About one pixel in seven is random; the rest come in runs of 13 over the indices 0
            // to 2, so i = 30 gives 30 / 13 % 3 = 2.
            for (std::size_t i = 0; i < aPixels.size(); ++i)
                aPixels[i] = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() % 16 : i / 13 % 3);
            FrameLayout frame{
                c.left,      c.top, c.width, c.height, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                bInterlaced, false, {},      aPixels};
            CKitImage shown;
            ASSERT_TRUE(DecodeBytes(BuildGif(c.screenWidth, c.screenHeight, table, {frame}),
                                    FORMAT_GIF, shown))
                << shown.LastErrorText();
            // Only the part on the screen is compared: for the first case rows 3 to 29 and columns
            // 5 to 39.
            for (int r = c.top; r < std::min(c.screenHeight, c.top + c.height); ++r) {
                for (int x = c.left; x < std::min(c.screenWidth, c.left + c.width); ++x) {
                    // The screen position is taken back to the frame's own, with the frame's width
                    // as the stride: 6,4 in the first case is pixel 1 * 60 + 1 = 61.
                    const std::uint8_t v =
                        aPixels[static_cast<std::size_t>((r - c.top) * c.width + (x - c.left))];
                    const GifColorType& e = table[v];
                    const auto xs = static_cast<std::uint32_t>(x),
                               rs = static_cast<std::uint32_t>(r);
                    ASSERT_EQ(shown.PixelColorAt(xs, shown.KitRowFromTop(rs), false),
                              (RGBQUAD{e.Blue, e.Green, e.Red, 0}))
                        << x << ", " << r;
                }
            }
        }
    }
}

TEST_F(GifCodec, TruncatedDataKeepsTheRowsThatArrived)
{
    const Bytes whole = NoisyGif(32, 32);
    CKitImage full;
    ASSERT_TRUE(DecodeBytes(whole, FORMAT_GIF, full));
    // Keeps the first three quarters of the file, so the top row has arrived and the last one has
    // not.
    const Bytes half(whole.begin(),
                     whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 4));
    CKitImage image;
    ASSERT_TRUE(DecodeBytes(half, FORMAT_GIF, image)) << image.LastErrorText();
    EXPECT_EQ(image.FrameCount(), 1);
    const std::uint32_t yTop = image.KitRowFromTop(0), yBottom = image.KitRowFromTop(31);
    for (std::uint32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(image.PixelIndexAt(x, yTop), full.PixelIndexAt(x, yTop));
        // NoisyGif writes no 0, so a 0 here can only be a pixel that was never filled in.
        EXPECT_EQ(image.PixelIndexAt(x, yBottom), 0);
    }

    // Cut inside the first row: nothing to show, a clean refusal.
    const Bytes stub(whole.begin(), whole.begin() + 13 + 768 + 10 + 4);
    // The stub ends after the 13 header bytes, 256 * 3 = 768 of table, 10 of image descriptor and
    // 4 more: the code size, a block length and two bytes of data, too few for a row of 32.
    CKitImage refused;
    EXPECT_FALSE(DecodeBytes(stub, FORMAT_GIF, refused));
    EXPECT_NE(refused.LastErrorText()[0], '\0');
    EXPECT_FALSE(refused.HasPixels());
}

TEST_F(GifCodec, EveryDamagedByteFailsCleanlyOrDecodes)
{
    // The frames together reach many paths: interlacing, transparency, both restoring disposals,
    // local tables, a frame over the edge and one entirely off the screen.
    std::vector<FrameLayout> frames(3);
    frames[0] = {0, 0,    5,    4,  DISPOSE_BACKGROUND,
                 1, true, true, {}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}};
    frames[1] = {2,     1,    4,    4,          DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR,
                 false, true, RGBW, Fill(16, 2)};
    // (giflib's writer leaks a local table followed by a frame without one, so both have one.)
    frames[2] = {60000, 60000, 2,    2,         DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR,
                 false, true,  RGBW, Fill(4, 3)};
    const Bytes bytes = BuildGif(5, 4, RGBW, frames);
    // Starts behind the signature and screen descriptor, so the screen stays 5x4 and the damage
    // falls on tables, extensions, descriptors and pixel data.
    for (std::size_t n = 13; n < bytes.size(); ++n) {
        Bytes damaged = bytes;
        // The mask is not zero, so the byte always changes. Working on a new copy keeps it to one
        // damaged byte at a time.
        damaged[n] ^= 0xA5;
        CKitImage image;
        // Asking for the last frame makes the decoder work through the earlier ones as well.
        // Either outcome is accepted, but a failure must come with a message.
        if (!DecodeBytes(damaged, FORMAT_GIF, image, 2)) {
            EXPECT_NE(image.LastErrorText()[0], '\0') << n;
        }
    }
}

TEST_F(GifCodec, SignatureCheckIsStrict)
{
    const Bytes good =
        BuildGif(1, 1, RGBW, {FrameLayout{0, 0, 1, 1, 0, -1, false, false, {}, {0}}});
    EXPECT_TRUE(LooksLikeGif(good));
    // A wrong digit, a cut signature, wrong case and a wrong last letter must each be turned down,
    // by the check and by the decoder.
    for (const char* sz : {"GIF88a", "GIF8", "gif89a", "GIF89b"}) {
        const Bytes head(sz, sz + std::strlen(sz));
        EXPECT_FALSE(LooksLikeGif(head)) << sz;
        CKitImage image;
        EXPECT_FALSE(DecodeBytes(head, FORMAT_GIF, image));
    }
    // With FORMAT_UNKNOWN the format has to be found from the bytes, and the image must then
    // report GIF.
    CKitImage detected;
    ASSERT_TRUE(DecodeBytes(good, FORMAT_UNKNOWN, detected));
    EXPECT_EQ(detected.FormatCode(), FORMAT_GIF);
}

} // namespace
