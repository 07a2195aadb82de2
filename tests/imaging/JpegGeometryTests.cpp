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

constexpr GeometryStep::Kind CROP = GeometryStep::CROP;
constexpr GeometryStep::Kind LEFT = GeometryStep::LEFT;
constexpr GeometryStep::Kind RIGHT = GeometryStep::RIGHT;

struct FileShape {
    std::uint32_t width, height, imcuWidth, imcuHeight;
};
struct Window {
    std::uint32_t width, height;
    int turns;
};
struct Offset {
    std::uint32_t x, y;
};

struct GeometryCase {
    const char* name;
    FileShape file;
    std::vector<GeometryStep> steps;
    Window window;
    bool exact;
    Offset offset; // in the transformer's view; only checked when exact
};

// 4:2:0 with the width ending in a part iMCU of 6 columns and a whole height. A turn that brings
// that part to the left or the top makes the transformer start after it.
constexpr FileShape RAGGED_WIDTH{70, 48, 16, 16};
// Grey, ragged both ways.
constexpr FileShape RAGGED_GREY{20, 12, 8, 8};
// 4:2:2, whose iMCU's sides swap when the picture is turned sideways.
constexpr FileShape WIDE_IMCU{64, 32, 16, 8};

const GeometryCase GEOMETRY_CASES[] = {
    {"untouched", RAGGED_WIDTH, {}, {70, 48, 0}, true, {0, 0}},
    {"crop on the grid, far edges anywhere",
     RAGGED_WIDTH,
     {{CROP, 16, 16, 51, 37}},
     {35, 21, 0},
     true,
     {16, 16}},
    {"crop off the grid", RAGGED_WIDTH, {{CROP, 8, 0, 48, 32}}, {40, 32, 0}, false, {}},
    {"turn right: the whole height goes left", RAGGED_WIDTH, {{RIGHT}}, {48, 70, 1}, true, {0, 0}},
    {"turn left: the part iMCU comes to the top", RAGGED_WIDTH, {{LEFT}}, {48, 70, 3}, false, {}},
    {"turn left, then cut the part iMCU away",
     RAGGED_WIDTH,
     {{LEFT}, {CROP, 0, 6, 48, 70}},
     {48, 64, 3},
     true,
     {0, 0}},
    {"half turn: the part iMCU comes to the left",
     RAGGED_WIDTH,
     {{RIGHT}, {RIGHT}},
     {70, 48, 2},
     false,
     {}},
    {"half turn, then cut it away and crop on the grid",
     RAGGED_WIDTH,
     {{LEFT}, {LEFT}, {CROP, 22, 16, 70, 48}},
     {48, 32, 2},
     true,
     {16, 16}},
    {"turn left and back", RAGGED_WIDTH, {{LEFT}, {RIGHT}}, {70, 48, 0}, true, {0, 0}},
    {"an empty crop changes nothing",
     RAGGED_WIDTH,
     {{CROP, 5, 5, 5, 9}},
     {70, 48, 0},
     true,
     {0, 0}},
    {"a crop past the edges is clamped",
     RAGGED_WIDTH,
     {{CROP, 32, -4, 99, 99}},
     {38, 48, 0},
     true,
     {32, 0}},
    {"crop to the bottom part iMCU, then turn it to the left",
     RAGGED_GREY,
     {{CROP, 8, 8, 20, 12}, {RIGHT}},
     {4, 12, 1},
     false,
     {}},
    {"sideways, the iMCU's sides swap",
     WIDE_IMCU,
     {{RIGHT}, {CROP, 8, 16, 32, 64}},
     {24, 48, 1},
     true,
     {8, 16}},
    {"sideways, a crop on the unturned grid is off it",
     WIDE_IMCU,
     {{RIGHT}, {CROP, 16, 8, 32, 64}},
     {16, 56, 1},
     false,
     {}},
};

JpegLayout Layout(const FileShape& file)
{
    JpegLayout layout;
    layout.width = file.width;
    layout.height = file.height;
    layout.imcuWidth = file.imcuWidth;
    layout.imcuHeight = file.imcuHeight;
    layout.components = 3;
    layout.movable = true;
    return layout;
}

TEST(JpegGeometryTest, CropsAndTurnsMapOntoTheBlockGrid)
{
    for (const GeometryCase& c : GEOMETRY_CASES) {
        SCOPED_TRACE(c.name);
        const JpegLayout layout = Layout(c.file);
        CJpegGeometry geometry(layout);
        for (const GeometryStep& step : c.steps) {
            switch (step.kind) {
            case CROP:
                geometry.CropTo(step.left, step.top, step.right, step.bottom);
                break;
            case LEFT:
                geometry.TurnLeft();
                break;
            case RIGHT:
                geometry.TurnRight();
                break;
            }
        }
        EXPECT_EQ(geometry.Width(), c.window.width);
        EXPECT_EQ(geometry.Height(), c.window.height);
        EXPECT_EQ(geometry.Turns(), c.window.turns);
        std::string strWhy;
        EXPECT_EQ(geometry.IsExact(layout, &strWhy), c.exact) << strWhy;
        EXPECT_EQ(strWhy.empty(), c.exact) << strWhy;
        if (c.exact) {
            std::uint32_t x = 0, y = 0;
            geometry.TransformerOffset(layout, x, y);
            EXPECT_EQ(x, c.offset.x);
            EXPECT_EQ(y, c.offset.y);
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
