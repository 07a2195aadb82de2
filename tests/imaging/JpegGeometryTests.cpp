// How crops and quarter turns of an image read from a JPEG map onto the file's blocks: the
// window they leave, whether the blocks can give it exactly, and where it lies for the
// transformer. The document's saves and the command-line tool's converts both go by this.

#include "imaging/JpegTransform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

struct GeometryStep {
    enum Kind { CROP, LEFT, RIGHT } kind;
    // The crop: columns [left, right) and rows [top, bottom) of the window, from the top-left.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};

struct GeometryCase {
    const char* name;
    std::uint32_t width, height, imcuWidth, imcuHeight;
    std::vector<GeometryStep> steps;
    std::uint32_t windowWidth, windowHeight;
    int turns;
    bool exact;
    std::uint32_t offsetX, offsetY; // in the transformer's view; only checked when exact
};

// 70 x 48 in 16 x 16 iMCUs: the width ends in a part iMCU of 6 columns, the height is whole.
// A turn that brings that part to the left or the top makes the transformer start after it.
const GeometryCase GEOMETRY_CASES[] = {
    {"untouched", 70, 48, 16, 16, {}, 70, 48, 0, true, 0, 0},
    {"crop on the grid, far edges anywhere",
     70,
     48,
     16,
     16,
     {{GeometryStep::CROP, 16, 16, 51, 37}},
     35,
     21,
     0,
     true,
     16,
     16},
    {"crop off the grid",
     70,
     48,
     16,
     16,
     {{GeometryStep::CROP, 8, 0, 48, 32}},
     40,
     32,
     0,
     false,
     0,
     0},
    {"turn right: the whole height goes left",
     70,
     48,
     16,
     16,
     {{GeometryStep::RIGHT}},
     48,
     70,
     1,
     true,
     0,
     0},
    {"turn left: the part iMCU comes to the top",
     70,
     48,
     16,
     16,
     {{GeometryStep::LEFT}},
     48,
     70,
     3,
     false,
     0,
     0},
    {"turn left, then cut the part iMCU away",
     70,
     48,
     16,
     16,
     {{GeometryStep::LEFT}, {GeometryStep::CROP, 0, 6, 48, 70}},
     48,
     64,
     3,
     true,
     0,
     0},
    {"half turn: the part iMCU comes to the left",
     70,
     48,
     16,
     16,
     {{GeometryStep::RIGHT}, {GeometryStep::RIGHT}},
     70,
     48,
     2,
     false,
     0,
     0},
    {"half turn, then cut it away and crop on the grid",
     70,
     48,
     16,
     16,
     {{GeometryStep::LEFT}, {GeometryStep::LEFT}, {GeometryStep::CROP, 22, 16, 70, 48}},
     48,
     32,
     2,
     true,
     16,
     16},
    {"turn left and back",
     70,
     48,
     16,
     16,
     {{GeometryStep::LEFT}, {GeometryStep::RIGHT}},
     70,
     48,
     0,
     true,
     0,
     0},
    {"an empty crop changes nothing",
     70,
     48,
     16,
     16,
     {{GeometryStep::CROP, 5, 5, 5, 9}},
     70,
     48,
     0,
     true,
     0,
     0},
    {"a crop past the edges is clamped",
     70,
     48,
     16,
     16,
     {{GeometryStep::CROP, 32, -4, 99, 99}},
     38,
     48,
     0,
     true,
     32,
     0},
    // 20 x 12 in 8 x 8 iMCUs: ragged both ways. The crop keeps the bottom part iMCU, which a
    // right turn brings to the left.
    {"crop to the bottom part iMCU, then turn right",
     20,
     12,
     8,
     8,
     {{GeometryStep::CROP, 8, 8, 20, 12}, {GeometryStep::RIGHT}},
     4,
     12,
     1,
     false,
     0,
     0},
    // 16 x 8 iMCUs (4:2:2) swap their sides when turned sideways.
    {"sideways, the iMCU's sides swap",
     64,
     32,
     16,
     8,
     {{GeometryStep::RIGHT}, {GeometryStep::CROP, 8, 16, 32, 64}},
     24,
     48,
     1,
     true,
     8,
     16},
    {"sideways, a crop on the unturned grid is off it",
     64,
     32,
     16,
     8,
     {{GeometryStep::RIGHT}, {GeometryStep::CROP, 16, 8, 32, 64}},
     16,
     56,
     1,
     false,
     0,
     0},
};

JpegLayout Layout(const GeometryCase& c)
{
    JpegLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.imcuWidth = c.imcuWidth;
    layout.imcuHeight = c.imcuHeight;
    layout.components = 3;
    layout.movable = true;
    return layout;
}

TEST(JpegGeometryTest, CropsAndTurnsMapOntoTheBlockGrid)
{
    for (const GeometryCase& c : GEOMETRY_CASES) {
        SCOPED_TRACE(c.name);
        const JpegLayout layout = Layout(c);
        CJpegGeometry geometry(layout);
        for (const GeometryStep& step : c.steps) {
            switch (step.kind) {
            case GeometryStep::CROP:
                geometry.CropTo(step.left, step.top, step.right, step.bottom);
                break;
            case GeometryStep::LEFT:
                geometry.TurnLeft();
                break;
            case GeometryStep::RIGHT:
                geometry.TurnRight();
                break;
            }
        }
        EXPECT_EQ(geometry.Width(), c.windowWidth);
        EXPECT_EQ(geometry.Height(), c.windowHeight);
        EXPECT_EQ(geometry.Turns(), c.turns);
        std::string strWhy;
        EXPECT_EQ(geometry.IsExact(layout, &strWhy), c.exact) << strWhy;
        EXPECT_EQ(strWhy.empty(), c.exact) << strWhy;
        if (c.exact) {
            std::uint32_t x = 0, y = 0;
            geometry.TransformerOffset(layout, x, y);
            EXPECT_EQ(x, c.offsetX);
            EXPECT_EQ(y, c.offsetY);
        }
    }
}

TEST(JpegGeometryTest, BlocksThatCannotMoveOrAnotherPictureAreNeverExact)
{
    JpegLayout layout;
    layout.width = 64;
    layout.height = 64;
    layout.imcuWidth = 16;
    layout.imcuHeight = 16;
    layout.movable = false;
    layout.whyNotMovable = "the file is CMYK";
    const CJpegGeometry geometry(layout);
    std::string strWhy;
    EXPECT_FALSE(geometry.IsExact(layout, &strWhy));
    EXPECT_EQ(strWhy, "the file is CMYK");

    // The geometry of one file says nothing of another's blocks.
    layout.movable = true;
    layout.width = 80;
    EXPECT_FALSE(geometry.IsExact(layout, &strWhy));
    EXPECT_EQ(strWhy, "the image is no longer the file's picture");
}

} // namespace
