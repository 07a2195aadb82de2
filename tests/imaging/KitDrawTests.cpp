// Drawing onto a 32-bit surface: nearest-pixel scaling, clipping, origin, transparency and
// alpha blending.

#include "TestSupport.h"
#include "imaging/KitImage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using vexmoor::test::MakeImage;

constexpr std::uint32_t UNTOUCHED = 0x11223344u;

struct TestSurface {
    std::vector<std::uint32_t> pixels;
    KitSurface surface;

    TestSurface(std::int32_t w, std::int32_t h, std::int32_t xOrigin = 0, std::int32_t yOrigin = 0)
        : pixels(static_cast<std::size_t>(w) * h, UNTOUCHED)
    {
        surface.bits = pixels.data();
        surface.strideBytes = static_cast<std::size_t>(w) * 4;
        surface.width = w;
        surface.height = h;
        surface.originX = xOrigin;
        surface.originY = yOrigin;
        surface.clip = RECT{xOrigin, yOrigin, xOrigin + w, yOrigin + h};
    }
    std::uint32_t At(std::int32_t xBuffer, std::int32_t yBuffer) const
    {
        return pixels[static_cast<std::size_t>(yBuffer) * surface.width + xBuffer];
    }
};

std::uint32_t Argb(RGBQUAD c)
{
    return 0xFF000000u | (std::uint32_t{c.rgbRed} << 16) | (std::uint32_t{c.rgbGreen} << 8) |
           c.rgbBlue;
}

// A 4 x 3 image whose top-down pixel (c, r) is number r * 4 + c, written as one hex digit
// in the pictures below. At 1 and 4 bits the palette is made of distinct colours, so every
// digit that fits the depth has its own colour.
CKitImage MakeNumbered(std::uint32_t nBpp)
{
    const std::uint32_t nLevels = nBpp == 24 ? 256 : 1u << nBpp;
    CKitImage image = MakeImage(4, 3, nBpp, [&](std::uint32_t c, std::uint32_t r) {
        const std::uint32_t n = (r * 4 + c) % nLevels;
        return nBpp == 24 ? 0x102030u * (n + 1) : n;
    });
    for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
        image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(10 * i + 5),
                                         static_cast<std::uint8_t>(200 - i),
                                         static_cast<std::uint8_t>(7 * i), 0});
    return image;
}

// Compares the surface with a picture: a hex digit names the source pixel number expected
// there, '.' a pixel that must be left as it was.
void ExpectPicture(const TestSurface& ts, const CKitImage& image,
                   const std::vector<std::string>& picture)
{
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(ts.surface.height));
    for (std::int32_t y = 0; y < ts.surface.height; ++y) {
        const std::string& row = picture[y];
        ASSERT_EQ(row.size(), static_cast<std::size_t>(ts.surface.width));
        for (std::int32_t x = 0; x < ts.surface.width; ++x) {
            std::uint32_t nWant = UNTOUCHED;
            if (row[x] != '.') {
                const int n = std::stoi(std::string(1, row[x]), nullptr, 16);
                const auto c = static_cast<std::uint32_t>(n % 4),
                           r = static_cast<std::uint32_t>(n / 4);
                nWant = Argb(image.PixelColorAt(c, image.KitRowFromTop(r), false));
            }
            ASSERT_EQ(ts.At(x, y), nWant) << "buffer pixel " << x << "," << y << " of\n"
                                          << ::testing::PrintToString(picture);
        }
    }
}

struct DrawCase {
    const char* name;
    std::int32_t x, y, w, h;       // destination rectangle, logical
    std::int32_t xOrigin, yOrigin; // logical coordinate of buffer pixel (0, 0)
    RECT clip;                     // surface clip box, logical
    bool bExtraClip;               // also pass extraClip
    RECT extraClip;
    std::vector<std::string> picture; // 8 x 6 buffer
};

void PrintTo(const DrawCase& dc, std::ostream* os)
{
    *os << dc.name;
}

const RECT ALL{-1000, -1000, 1000, 1000};

const DrawCase DRAW_CASES[] = {
    {"Natural",
     1,
     1,
     -1,
     -1,
     0,
     0,
     ALL,
     false,
     {},
     {"........", ".0123...", ".4567...", ".89ab...", "........", "........"}},
    {"Zoom2",
     0,
     0,
     8,
     6,
     0,
     0,
     ALL,
     false,
     {},
     {"00112233", "00112233", "44556677", "44556677", "8899aabb", "8899aabb"}},
    {"ZoomHalf",
     0,
     0,
     2,
     2,
     0,
     0,
     ALL,
     false,
     {},
     {"02......", "46......", "........", "........", "........", "........"}},
    {"ZoomOneAndAHalf",
     0,
     0,
     6,
     4,
     0,
     0,
     ALL,
     false,
     {},
     {"001223..", "001223..", "445667..", "889aab..", "........", "........"}},
    {"ClipBox",
     0,
     0,
     8,
     6,
     0,
     0,
     RECT{2, 1, 5, 3},
     false,
     {},
     {"........", "..112...", "..556...", "........", "........", "........"}},
    {"CallerClip",
     0,
     0,
     8,
     6,
     0,
     0,
     RECT{2, 1, 5, 5},
     true,
     RECT{0, 2, 4, 8},
     {"........", "........", "..55....", "..55....", "..99....", "........"}},
    {"Origin",
     11,
     21,
     -1,
     -1,
     10,
     20,
     ALL,
     false,
     {},
     {"........", ".0123...", ".4567...", ".89ab...", "........", "........"}},
    {"OffTopLeft",
     -2,
     -1,
     -1,
     -1,
     0,
     0,
     ALL,
     false,
     {},
     {"67......", "ab......", "........", "........", "........", "........"}},
    {"OffBottomRight",
     6,
     4,
     8,
     6,
     0,
     0,
     ALL,
     false,
     {},
     {"........", "........", "........", "........", "......00", "......00"}},
    {"Outside",
     9,
     0,
     -1,
     -1,
     0,
     0,
     ALL,
     false,
     {},
     {"........", "........", "........", "........", "........", "........"}},
};

class KitDrawTest : public ::testing::TestWithParam<DrawCase>
{
};

TEST_P(KitDrawTest, MatchesPicture)
{
    const DrawCase& dc = GetParam();
    for (const std::uint32_t nBpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE("bpp " + std::to_string(nBpp));
        const CKitImage image = MakeNumbered(nBpp);
        TestSurface ts(8, 6, dc.xOrigin, dc.yOrigin);
        ts.surface.clip = dc.clip;
        ASSERT_TRUE(image.DrawAt(ts.surface, dc.x, dc.y, dc.w, dc.h,
                                 dc.bExtraClip ? &dc.extraClip : nullptr));
        ExpectPicture(ts, image, dc.picture);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KitDrawTest, ::testing::ValuesIn(DRAW_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KitDraw, NaturalSizeReproducesEveryPixel)
{
    // Wide enough that packed rows span several bytes, with an odd width.
    for (const std::uint32_t nBpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE("bpp " + std::to_string(nBpp));
        const CKitImage image = MakeImage(21, 5, nBpp, [&](std::uint32_t c, std::uint32_t r) {
            return nBpp == 24 ? c * 0x0A0B0Cu + r : (c * 5 + r * 3) % (1u << nBpp);
        });
        TestSurface ts(21, 5);
        ASSERT_TRUE(image.DrawAt(ts.surface, 0, 0));
        for (std::uint32_t r = 0; r < 5; ++r)
            for (std::uint32_t c = 0; c < 21; ++c)
                ASSERT_EQ(ts.At(c, r), Argb(image.PixelColorAt(c, image.KitRowFromTop(r))))
                    << c << "," << r;
    }
}

TEST(KitDraw, NothingToDraw)
{
    TestSurface ts(4, 4);
    const CKitImage empty;
    EXPECT_FALSE(empty.DrawAt(ts.surface, 0, 0));
    const CKitImage image = MakeNumbered(8);
    EXPECT_FALSE(image.DrawAt(ts.surface, 0, 0, 0, 3));
    EXPECT_FALSE(image.DrawAt(ts.surface, 0, 0, 3, 0));
    EXPECT_FALSE(image.DrawInRect(ts.surface, RECT{2, 2, 2, 4}));
    for (const std::uint32_t v : ts.pixels)
        ASSERT_EQ(v, UNTOUCHED);
}

TEST(KitDraw, TransparentIndexAndColourLeaveSurface)
{
    {
        SCOPED_TRACE("palette");
        CKitImage image = MakeNumbered(8);
        image.SetTransparentIndex(5);
        TestSurface ts(8, 6);
        ASSERT_TRUE(image.DrawAt(ts.surface, 0, 0, 8, 6));
        ExpectPicture(ts, image,
                      {"00112233", "00112233", "44..6677", "44..6677", "8899aabb", "8899aabb"});
    }
    {
        SCOPED_TRACE("24 bits");
        CKitImage image = MakeNumbered(24);
        image.SetTransparentColor(image.PixelColorAt(2, image.KitRowFromTop(0), false));
        TestSurface ts(8, 6);
        ASSERT_TRUE(image.DrawAt(ts.surface, 0, 0, 4, 3));
        // The colour alone does nothing until a transparent index is set.
        ExpectPicture(ts, image,
                      {"0123....", "4567....", "89ab....", "........", "........", "........"});
        image.SetTransparentIndex(0);
        TestSurface ts2(8, 6);
        ASSERT_TRUE(image.DrawAt(ts2.surface, 0, 0, 4, 3));
        ExpectPicture(ts2, image,
                      {"01.3....", "4567....", "89ab....", "........", "........", "........"});
    }
}

TEST(KitDraw, AlphaBlendsOverSurface)
{
    // Three pixels of colour (r 200, g 100, b 0) at alpha 255, 0 and 128 over (r 50, g 150, b 255).
    CKitImage image = MakeImage(3, 1, 24, [](std::uint32_t, std::uint32_t) { return 0xC86400u; });
    ASSERT_TRUE(image.CreateAlpha());
    image.AlphaRow(0)[0] = 255;
    image.AlphaRow(0)[1] = 0;
    image.AlphaRow(0)[2] = 128;
    TestSurface ts(3, 1);
    for (std::uint32_t& v : ts.pixels)
        v = 0x003296FFu;
    ASSERT_TRUE(image.DrawAt(ts.surface, 0, 0));
    EXPECT_EQ(ts.At(0, 0), 0xFFC86400u);
    EXPECT_EQ(ts.At(1, 0), 0xFF3296FFu);
    // (128 * 200 + 127 * 50 + 127) / 255 = 125, (128 * 100 + 127 * 150 + 127) / 255 = 125,
    // (128 * 0 + 127 * 255 + 127) / 255 = 127
    EXPECT_EQ(ts.At(2, 0), 0xFF7D7D7Fu);
}

TEST(KitDraw, StretchIgnoresTransparencyAndAlpha)
{
    CKitImage image = MakeNumbered(8);
    image.SetTransparentIndex(5);
    ASSERT_TRUE(image.CreateAlpha());
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            image.AlphaRow(y)[x] = 0;
    TestSurface ts(8, 6);
    ASSERT_TRUE(image.StretchInRect(ts.surface, RECT{0, 1, 8, 4}));
    ExpectPicture(ts, image,
                  {"........", "00112233", "44556677", "8899aabb", "........", "........"});
    EXPECT_FALSE(image.StretchInRect(ts.surface, RECT{5, 5, 5, 6}));
}

TEST(KitDraw, DrawInRectUsesRectSize)
{
    const CKitImage image = MakeNumbered(4);
    TestSurface ts(8, 6);
    ASSERT_TRUE(image.DrawInRect(ts.surface, RECT{2, 1, 4, 3}));
    ExpectPicture(ts, image,
                  {"........", "..02....", "..46....", "........", "........", "........"});
}

TEST(KitDraw, MagnifiedCostFollowsVisibleArea)
{
    // A zoom of 100000 on a one-pixel window: only that pixel is computed, the rest of the
    // 400000 x 300000 rectangle is never visited (a per-column map of it would take seconds).
    const CKitImage image = MakeNumbered(24);
    TestSurface ts(1, 1, 250000, 150000);
    ASSERT_TRUE(image.DrawAt(ts.surface, 0, 0, 400000, 300000));
    EXPECT_EQ(ts.At(0, 0), Argb(image.PixelColorAt(2, image.KitRowFromTop(1), false)));
}

} // namespace

TEST(KitDraw, AReducedCopyDrawsAsTheImageDrawnSmall)
{
    // Every depth, with a transparent index or alpha, reduced to several sizes: drawn at its
    // natural size over a coloured surface it must give exactly the image drawn at that size.
    for (const std::uint32_t nBpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(nBpp);
        std::uint32_t nSeed = 99;
        CKitImage image = MakeImage(23, 11, nBpp, [&](std::uint32_t, std::uint32_t) {
            nSeed = nSeed * 1664525u + 1013904223u;
            return nSeed >> 8;
        });
        if (nBpp < 24) {
            image.SetTransparentIndex(1);
        } else {
            ASSERT_TRUE(image.CreateAlpha());
            for (std::uint32_t y = 0; y < 11; ++y)
                for (std::uint32_t x = 0; x < 23; ++x)
                    image.AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 11 + y * 3);
        }
        for (const auto& [w, h] :
             {std::pair{23, 11}, std::pair{5, 2}, std::pair{11, 7}, std::pair{1, 1}}) {
            CKitImage reduced;
            ASSERT_TRUE(image.ReduceTo(reduced, w, h));
            TestSurface want(w, h), got(w, h);
            ASSERT_TRUE(image.DrawAt(want.surface, 0, 0, w, h));
            ASSERT_TRUE(reduced.DrawAt(got.surface, 0, 0));
            ASSERT_EQ(got.pixels, want.pixels) << w << " x " << h;
        }
        CKitImage kept = MakeNumbered(8);
        EXPECT_FALSE(image.ReduceTo(kept, 24, 11));
        EXPECT_FALSE(image.ReduceTo(kept, 5, 0));
        EXPECT_EQ(kept.ImageWidth(), 4u);
    }
}

TEST(KitDraw, DimsOutsideTheKeptRectangleAsItDraws)
{
    // Every pixel is checked against the blend of its plain value, and every plain pixel
    // against the source. Cases: magnified 4x with the kept top edge inside a magnified
    // source row (a copied row must not carry the wrong dimming); unscaled rows wide enough
    // for the vector paths with ragged ends and a kept span at odd offsets, in noise, with
    // every channel value on the first row of the 256-wide one; a palette image.
    struct DimCase {
        const char* name;
        std::uint32_t nBpp, nWidth, nHeight;
        std::int32_t nZoom;
        RECT keep;
    };
    const DimCase aCases[] = {
        {"24-bit at 4x", 24, 4, 3, 4, RECT{5, 3, 11, 9}},
        {"24-bit unscaled, wide", 24, 203, 9, 1, RECT{13, 2, 190, 7}},
        {"24-bit unscaled, every value", 24, 256, 2, 1, RECT{0, 1, 256, 2}},
        {"24-bit unscaled, narrow", 24, 7, 3, 1, RECT{1, 1, 6, 2}},
        {"8-bit unscaled", 8, 37, 5, 1, RECT{3, 1, 30, 4}},
    };
    const auto blend = [](std::uint32_t p) {
        std::uint32_t out = 0xFF000000u;
        for (int nShift = 0; nShift < 24; nShift += 8)
            out |= ((((p >> nShift) & 0xFF) * 130 + 50 * 125 + 127) / 255) << nShift;
        return out;
    };
    for (const DimCase& c : aCases) {
        SCOPED_TRACE(c.name);
        std::uint32_t nSeed = 12345;
        CKitImage image =
            MakeImage(c.nWidth, c.nHeight, c.nBpp, [&](std::uint32_t x, std::uint32_t r) {
                nSeed = nSeed * 1664525u + 1013904223u;
                return r == 0 && c.nWidth == 256 ? x | (255 - x) << 8 | (x * 7 % 256) << 16
                                                 : nSeed >> 8;
            });
        for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
            image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i),
                                             static_cast<std::uint8_t>(255 - i),
                                             static_cast<std::uint8_t>(i * 7), 0});
        const std::int32_t w = static_cast<std::int32_t>(c.nWidth) * c.nZoom;
        const std::int32_t h = static_cast<std::int32_t>(c.nHeight) * c.nZoom;
        TestSurface plain(w, h), dimmed(w, h);
        ASSERT_TRUE(image.DrawAt(plain.surface, 0, 0, w, h));
        dimmed.surface.dim = true;
        dimmed.surface.dimKeep = c.keep;
        dimmed.surface.dimColour = 0x7D323232;
        ASSERT_TRUE(image.DrawAt(dimmed.surface, 0, 0, w, h));
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(plain.At(x, y),
                          Argb(image.PixelColorAt(static_cast<std::uint32_t>(x / c.nZoom),
                                                  image.KitRowFromTop(y / c.nZoom), false)))
                    << x << "," << y;
                const bool bKept =
                    x >= c.keep.left && x < c.keep.right && y >= c.keep.top && y < c.keep.bottom;
                ASSERT_EQ(dimmed.At(x, y), bKept ? plain.At(x, y) : blend(plain.At(x, y)))
                    << x << "," << y;
            }
        }
    }
    // Every channel value goes through the formula exactly.
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::uint32_t p = 0xFF000000u | c << 16 | (255 - c) << 8 | c;
        KitDimSpan(&p, 1, 0x7D323232);
        ASSERT_EQ(p, blend(0xFF000000u | c << 16 | (255 - c) << 8 | c)) << c;
    }
}
