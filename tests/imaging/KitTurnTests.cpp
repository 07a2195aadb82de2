// Quarter turns: every depth, the alpha plane, and the
// state that travels with the pixels.

#include "TestSupport.h"
#include "imaging/KitImage.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{

using vexmoor::test::MakeImage;
using vexmoor::test::MemoryLimitGuard;
using vexmoor::test::SamePixels;
using vexmoor::test::SaysText;

// Checks the quarter turns of CKitImage in place, into a separate destination and when memory is
// refused. The parameterised tests take a size and depth from TURN_CASES, and MakeTurnSource
// builds a patterned image from it with alpha, palette and other state. One test then compares
// each turned pixel with its computed position, and the other runs sequences that must end where
// they began. The second cannot replace the first, since turns that did nothing would pass it too.
RGBQUAD ColourTopDown(const CKitImage& image, std::uint32_t c, std::uint32_t r)
{
    // Callers count rows from the top, as the turn formulas do; KitRowFromTop converts to the
    // image's own row numbering.
    return image.PixelColorAt(c, image.KitRowFromTop(r), true);
}

struct TurnCase {
    const char* name;
    std::uint32_t bpp;
    std::uint32_t width;
    std::uint32_t height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TurnCase; without it a failing case prints as raw bytes.
void PrintTo(const TurnCase& tc, std::ostream* os)
{
    *os << tc.name;
}

// Sizes cross byte groups at 1 and 4 bits, and the tile edge (64) at 8 and 24 bits; 68 x 3
// bytes fills its rows exactly, so the last column has no padding behind it.
const TurnCase TURN_CASES[] = {
    {"bpp1_11x10", 1, 11, 10},   {"bpp1_17x9", 1, 17, 9},   {"bpp4_11x10", 4, 11, 10},
    {"bpp4_9x3", 4, 9, 3},       {"bpp8_70x67", 8, 70, 67}, {"bpp8_3x1", 8, 3, 1},
    {"bpp24_68x67", 24, 68, 67}, {"bpp24_5x3", 24, 5, 3},
};

// An image where no two neighbours agree, with alpha, a coloured palette,
// transparency, resolution and frame state that should all come along.
CKitImage MakeTurnSource(const TurnCase& tc)
{
    // The modulo keeps each value within the depth: below 2, 16, 256 or 2^24.
    const std::uint32_t nLevels = tc.bpp == 24 ? 1u << 24 : 1u << tc.bpp;
    CKitImage image = MakeImage(tc.width, tc.height, tc.bpp, [&](std::uint32_t x, std::uint32_t r) {
        return (x * 0x010203u + r * 0x0A0B0Cu + x * r * 7u + (x ^ r)) % nLevels;
    });
    // The byte casts wrap: entry 100 gets blue 100, green 155 and red 300 - 256 = 44.
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
        image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 3), 0});
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns an image.
    EXPECT_TRUE(image.CreateAlpha());
    // Modulo 256, alpha steps by 31 along a row and 17 between rows, so a shifted or transposed
    // plane shows up.
    for (std::uint32_t y = 0; y < tc.height; ++y)
        for (std::uint32_t x = 0; x < tc.width; ++x)
            image.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 31 + y * 17);
    // Index 1 exists even at 1 bit, where the only values are 0 and 1.
    image.SetTransparentIndex(1);
    image.SetTransparentColor(RGBQUAD{1, 2, 3, 0});
    // The two resolutions differ so that an exchange would be noticed.
    image.SetDpi(72, 300);
    image.SetFormatCode(FORMAT_PCX);
    image.SetFrameCount(3);
    image.SelectFrame(2);
    return image;
}

class KitTurnTest : public ::testing::TestWithParam<TurnCase>
{
};

TEST_P(KitTurnTest, MapsPixelsPlanesAndState)
{
    const TurnCase& tc = GetParam();
    const CKitImage src = MakeTurnSource(tc);
    const std::uint32_t w = tc.width, h = tc.height;
    for (const bool bLeft : {true, false}) {
        SCOPED_TRACE(bLeft ? "left" : "right");
        // Turning without a destination changes the image itself, so each direction starts from a
        // fresh copy.
        CKitImage turned;
        ASSERT_TRUE(turned.CopyFrom(src));
        ASSERT_TRUE(bLeft ? turned.TurnLeft() : turned.TurnRight());
        // The size is settled first because the loop below reads at columns up to h - 1 and rows
        // up to w - 1.
        ASSERT_EQ(turned.ImageWidth(), h);
        ASSERT_EQ(turned.ImageHeight(), w);
        ASSERT_EQ(turned.BitsPerPixel(), tc.bpp);
        ASSERT_TRUE(turned.HasAlpha());
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t c = 0; c < w; ++c) {
                // Top-down (c, r) goes to (r, w - 1 - c) on a left turn, (h - 1 - r, c) on a right.
                const std::uint32_t c2 = bLeft ? r : h - 1 - r;
                // For 11 x 10, source (0, 0) lands at (0, 10) on a left turn and (9, 0) on a
                // right.
                const std::uint32_t r2 = bLeft ? w - 1 - c : c;
                ASSERT_EQ(ColourTopDown(turned, c2, r2), ColourTopDown(src, c, r))
                    << "source pixel " << c << "," << r;
            }
        }
        EXPECT_EQ(turned.PaletteSize(), src.PaletteSize());
        for (std::uint32_t i = 0; i < src.PaletteSize(); ++i)
            EXPECT_EQ(turned.PaletteEntry(i), src.PaletteEntry(i));
        EXPECT_EQ(turned.TransparentIndex(), 1);
        EXPECT_EQ(turned.TransparentColor(), (RGBQUAD{1, 2, 3, 0}));
        EXPECT_EQ(turned.HorizontalDpi(), 72); // not exchanged
        EXPECT_EQ(turned.VerticalDpi(), 300);
        EXPECT_EQ(turned.FormatCode(), FORMAT_PCX);
        EXPECT_EQ(turned.FrameCount(), 3);
        EXPECT_EQ(turned.FrameIndex(), 2);
    }
}

TEST_P(KitTurnTest, TurnsUndoEachOther)
{
    const CKitImage src = MakeTurnSource(GetParam());
    using Step = bool (CKitImage::*)(CKitImage*);
    const std::pair<const char*, std::vector<Step>> sequences[] = {
        {"four left",
         {&CKitImage::TurnLeft, &CKitImage::TurnLeft, &CKitImage::TurnLeft, &CKitImage::TurnLeft}},
        {"four right",
         {&CKitImage::TurnRight, &CKitImage::TurnRight, &CKitImage::TurnRight,
          &CKitImage::TurnRight}},
        {"left right", {&CKitImage::TurnLeft, &CKitImage::TurnRight}},
        {"right left", {&CKitImage::TurnRight, &CKitImage::TurnLeft}},
    };
    for (const auto& [name, steps] : sequences) {
        SCOPED_TRACE(name);
        CKitImage image;
        ASSERT_TRUE(image.CopyFrom(src));
        // A member pointer carries no default arguments, so the null destination is spelled out.
        for (Step step : steps)
            ASSERT_TRUE((image.*step)(nullptr));
        EXPECT_TRUE(SamePixels(image, src));
    }
}

// The case name becomes the test name's suffix, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, KitTurnTest, ::testing::ValuesIn(TURN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KitTurn, DestinationLeavesSourceAlone)
{
    CKitImage src = MakeImage(3, 2, 8, [](std::uint32_t x, std::uint32_t r) { return x + 3 * r; });
    CKitImage copy;
    ASSERT_TRUE(copy.CopyFrom(src));
    // Size and depth both differ from the expected 2 x 3 at 8 bits, so anything left of the old
    // destination shows.
    CKitImage dst = MakeImage(7, 7, 24, [](std::uint32_t, std::uint32_t) { return 0u; });
    ASSERT_TRUE(src.TurnRight(&dst));
    EXPECT_EQ(dst.ImageWidth(), 2u);
    EXPECT_EQ(dst.ImageHeight(), 3u);
    EXPECT_EQ(dst.BitsPerPixel(), 8u);
    EXPECT_EQ(ColourTopDown(dst, 1, 0), ColourTopDown(src, 0, 0)); // top-left went top-right
    EXPECT_TRUE(SamePixels(src, copy));
}

TEST(KitTurn, RefusalChangesNothing)
{
    CKitImage empty;
    EXPECT_FALSE(empty.TurnLeft());
    EXPECT_FALSE(empty.HasPixels());

    CKitImage image = MakeImage(40, 30, 24, [](std::uint32_t x, std::uint32_t r) { return x * r; });
    CKitImage before;
    // Copied before the limit applies, as the copy itself needs more than 100 bytes.
    ASSERT_TRUE(before.CopyFrom(image));
    {
        const MemoryLimitGuard limit(100); // the turned image would need 3600 bytes
        EXPECT_FALSE(image.TurnRight());
    }
    EXPECT_TRUE(SaysText(image.LastErrorText(), TEXT_MAX_MEMORY));
    EXPECT_EQ(image.ImageWidth(), 40u);
    EXPECT_TRUE(SamePixels(image, before));
}

} // namespace
