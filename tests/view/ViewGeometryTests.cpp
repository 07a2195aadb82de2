#include "view/ViewGeometry.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vexmoor::test;

namespace
{

TEST(ViewGeometry, ScrollSizesFollowTheZoomedPicture)
{
    // 333 x 200 at 0.75: 249 x 150 logical pixels, a page of a tenth, a line of a tenth of that.
    EXPECT_EQ(ZoomedLength(333, 0.75f), 249);
    EXPECT_EQ(ZoomedLength(200, 0.75f), 150);
    EXPECT_EQ(ScrollStepsFor(249).page, 24);
    EXPECT_EQ(ScrollStepsFor(249).line, 2);
    EXPECT_EQ(ScrollStepsFor(150).page, 15);
    EXPECT_EQ(ScrollStepsFor(150).line, 1);
    EXPECT_EQ(ScrollStepsFor(99).line, 0); // a small picture scrolls by no lines
    EXPECT_EQ(ZoomedLength(9000, 16.0f), 144000);
}

TEST(ViewGeometry, ClientPointsToImagePixels)
{
    struct Case {
        ViewPoint client, scroll;
        float f;
        ViewPoint image;
    };
    const Case aCases[] = {
        {{15, 7}, {10, 4}, 2.0f, {12, 5}},
        {{7, 7}, {0, 0}, 0.75f, {9, 9}},
        {{3, 1}, {0, 0}, 2.0f, {1, 0}},
        {{-1, -3}, {0, 0}, 2.0f, {0, -1}}, // truncation toward zero
        {{5, 5}, {0, 0}, 0.125f, {40, 40}},
    };
    for (const Case& c : aCases) {
        const ViewPoint pt = ClientToImagePoint(c.client, c.scroll, c.f);
        EXPECT_EQ(pt, c.image) << c.client.x << "," << c.client.y << " at " << c.f;
    }
}

TEST(ViewGeometry, SelectionCoversThePixelsUnderTheRectangle)
{
    struct Case {
        const char* name;
        RECT logical;
        float f;
        std::uint32_t w, h;
        RECT image; // columns [left, right), rows [top, bottom)
        bool bAny;
    };
    const Case aCases[] = {
        {"f = 1 is the rectangle itself", {10, 20, 30, 35}, 1.0f, 100, 100, {10, 20, 30, 35}, true},
        {"f = 2, partly covered pixels count",
         {50, 20, 70, 35},
         2.0f,
         100,
         100,
         {25, 10, 35, 18},
         true},
        {"f = 0.5", {10, 20, 30, 35}, 0.5f, 100, 100, {20, 40, 60, 70}, true},
        {"reversed corners", {30, 35, 10, 20}, 1.0f, 100, 100, {10, 20, 30, 35}, true},
        {"clamped to the image", {90, 90, 200, 300}, 1.0f, 100, 95, {90, 90, 100, 95}, true},
        {"beside the image", {120, 10, 130, 20}, 1.0f, 100, 100, {}, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        RECT rc{};
        ASSERT_EQ(ImagePixelsUnder(c.logical, c.f, c.w, c.h, rc), c.bAny);
        if (c.bAny) {
            EXPECT_EQ(rc, c.image);
        }
    }
}

TEST(ViewGeometry, SelectionIsLimitedToThePicture)
{
    EXPECT_EQ(LimitToPicture({-5, -2, 60, 50}, 40, 30), (RECT{0, 0, 40, 30}));
    EXPECT_EQ(LimitToPicture({5, 5, 15, 15}, 40, 30), (RECT{5, 5, 15, 15}));
}

TEST(ViewGeometry, ReadoutNamesThePixel)
{
    const CKitImage rgb = MakeImage(8, 6, 24, [](std::uint32_t x, std::uint32_t r) {
        return x == 3 && r == 4 ? 0xC86432u : 0x000000u;
    });
    CKitImage pal = MakeImage(8, 6, 8, [](std::uint32_t x, std::uint32_t r) { return x + 10 * r; });
    pal.SetPaletteEntry(43, RGBQUAD{7, 8, 9, 77});
    CKitImage alpha = MakeImage(8, 6, 24, [](std::uint32_t, std::uint32_t) { return 0x102030u; });
    ASSERT_TRUE(alpha.CreateAlpha());
    alpha.AlphaRow(alpha.KitRowFromTop(5))[0] = 33;

    struct Case {
        const CKitImage* pImage;
        std::int32_t x, y;
        const char* text;
    };
    const Case aCases[] = {
        {&rgb, 3, 4, "x: 3 y: 4  idx: 0  RGBA: (200, 100, 50, 0)"},
        {&pal, 3, 4, "x: 3 y: 4  idx: 43  RGBA: (9, 8, 7, 77)"},
        {&alpha, 0, 5, "x: 0 y: 5  idx: 0  RGBA: (16, 32, 48, 33)"},
        {&alpha, 1, 5, "x: 1 y: 5  idx: 0  RGBA: (16, 32, 48, 255)"},
        {&rgb, 8, 0, " "},
        {&rgb, 0, -1, " "},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(ReadoutText(*c.pImage, c.x, c.y), c.text);
}

TEST(ViewGeometry, FitFactorMakesTheWholePictureFit)
{
    struct Case {
        std::uint32_t w, h;
        std::int32_t cw, ch;
        float f;
    };
    const Case aCases[] = {
        {6000, 4000, 1200, 800, 0.2f},         // both sides exactly
        {12000, 9000, 1000, 700, 0.07777778f}, // height decides
        {100, 50, 1000, 1000, 10.0f},          // a small picture grows
        {3, 7, 10, 10, 10.0f / 7.0f}, // single precision may round up: it fits all the same
        {0, 10, 100, 100, 0.0f},
        {10, 10, 0, 100, 0.0f},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch);
        const float f = FitZoomFactor(c.w, c.h, c.cw, c.ch);
        EXPECT_NEAR(f, c.f, 1e-6);
        if (f > 0) {
            EXPECT_LE(ZoomedLength(c.w, f), c.cw);
            EXPECT_LE(ZoomedLength(c.h, f), c.ch);
        }
    }
    // Every fitted side of a range of pictures stays inside the area.
    for (std::uint32_t w = 1; w < 3000; w += 37) {
        const float f = FitZoomFactor(w, 977, 1013, 711);
        ASSERT_LE(ZoomedLength(w, f), 1013) << w;
        ASSERT_LE(ZoomedLength(977, f), 711) << w;
    }
}

TEST(ViewGeometry, ZoomingKeepsThePointUnderThePointer)
{
    // At 1 scrolled to (100, 50), client (20, 30) is picture point (120, 80): at 2 it lies at
    // logical (240, 160), so the scroll must be (220, 130); back at 1 it is where it was.
    EXPECT_EQ(ScrollKeepingPoint({20, 30}, {100, 50}, 1.0f, 2.0f), (ViewPoint{220, 130}));
    EXPECT_EQ(ScrollKeepingPoint({20, 30}, {220, 130}, 2.0f, 1.0f), (ViewPoint{100, 50}));
    // Zooming out near the top-left cannot scroll before the picture's start.
    EXPECT_EQ(ScrollKeepingPoint({300, 300}, {0, 0}, 1.0f, 0.5f), (ViewPoint{0, 0}));
}

} // namespace
