// The selection tracker: hit testing, tracking, cursors and drawing.

#include "view/MyRectTracker.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Internal linkage, in RECT's namespace so that GoogleTest finds it.
static void PrintTo(const RECT& rc, std::ostream* os)
{
    *os << "(" << rc.left << ", " << rc.top << ", " << rc.right << ", " << rc.bottom << ")";
}

namespace
{

using T = CMyRectTracker;
// With resizeOutside the border and handles lie around the rectangle, not on it. Right and bottom
// are exclusive, so with 6-pixel handles the last hit column for a right edge of 60 is 60 + 6 - 1
// = 65.
constexpr int VIEW_STYLE = T::hatchedBorder | T::resizeOutside;

// The view's tracker over (20, 30, 60, 70) with 6-pixel handles: the hit area runs from
// (14, 24) to (65, 75) inclusive; the edge-middle handles start at x 37 and y 47.
T ViewTracker(RECT rc = {20, 30, 60, 70})
{
    return T(rc, VIEW_STYLE);
}

struct HitCase {
    const char* name;
    QPoint pt;
    int nHit;
};

// Probes the boundaries from both sides. The hit area spans x 14 to 66 (exclusive), so its middle
// is 40 and the top handle covers 37 to 42: those columns hit the handle, while 36 and 43 fall on
// the border. Likewise the left handle covers y 47 to 52, so 46 is border. The border between
// handles answers hitMiddle, like the inside, because a press there moves the rectangle.
TEST(MyRectTrackerTest, HitTestGrid)
{
    const HitCase cases[] = {
        {"left of border", {13, 50}, T::hitNothing},
        {"right of border", {66, 50}, T::hitNothing},
        {"above border", {40, 23}, T::hitNothing},
        {"below border", {40, 76}, T::hitNothing},
        {"diagonally past top-left", {13, 23}, T::hitNothing},
        {"diagonally past bottom-right", {66, 76}, T::hitNothing},
        {"top-left handle outer corner", {14, 24}, T::hitTopLeft},
        {"top-left handle inner corner", {19, 29}, T::hitTopLeft},
        {"top-right handle", {60, 24}, T::hitTopRight},
        {"bottom-right handle", {65, 75}, T::hitBottomRight},
        {"bottom-left handle", {14, 70}, T::hitBottomLeft},
        {"top handle", {40, 24}, T::hitTop},
        {"top handle first column", {37, 29}, T::hitTop},
        {"right handle", {65, 50}, T::hitRight},
        {"bottom handle", {42, 75}, T::hitBottom},
        {"left handle", {14, 52}, T::hitLeft},
        {"border beside top handle", {36, 27}, T::hitMiddle},
        {"border past top handle", {43, 27}, T::hitMiddle},
        {"border above first column", {20, 29}, T::hitMiddle},
        {"border beside left handle", {17, 46}, T::hitMiddle},
        {"inside top-left pixel", {20, 30}, T::hitMiddle},
        {"inside bottom-right pixel", {59, 69}, T::hitMiddle},
        {"inside centre", {40, 50}, T::hitMiddle},
    };
    const T tracker = ViewTracker();
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracker.HitTest(c.pt), c.nHit);
    }
}

TEST(MyRectTrackerTest, HitTestSpecialRectangles)
{
    // Handle codes name the edges they move: on a rectangle inverted left-right the handle
    // drawn at the top left moves m_rect.right.
    const T invertedX = ViewTracker({60, 30, 20, 70});
    EXPECT_EQ(invertedX.HitTest({14, 24}), T::hitTopRight);
    // The right side on screen, x 60 to 65, belongs to m_rect.left here, so its handle is hitLeft.
    EXPECT_EQ(invertedX.HitTest({65, 50}), T::hitLeft);
    EXPECT_EQ(invertedX.HitTest({40, 50}), T::hitMiddle);
    const T invertedBoth = ViewTracker({60, 70, 20, 30});
    // With both axes inverted the corner at the top left of the screen is (right, bottom), and the
    // lower side is m_rect.top.
    EXPECT_EQ(invertedBoth.HitTest({14, 24}), T::hitBottomRight);
    EXPECT_EQ(invertedBoth.HitTest({40, 75}), T::hitTop);

    // An empty rectangle (the view's "no selection") catches no press, even at its place.
    for (const RECT rc : {RECT{20, 30, 20, 70}, RECT{20, 30, 60, 30}, RECT{0, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(rc));
        const T empty = ViewTracker(rc);
        // (17, 27) and (-3, -3) are where the top-left handle would lie if a rectangle starting at
        // (20, 30) or (0, 0) still had handles despite being empty.
        for (const QPoint pt : {QPoint(20, 30), QPoint(17, 27), QPoint(0, 0), QPoint(-3, -3)})
            EXPECT_EQ(empty.HitTest(pt), T::hitNothing);
    }

    // Without resize flags there are no handles and nothing outside the rectangle hits.
    const T plain({20, 30, 60, 70}, T::solidLine);
    // The same point is the top-left handle when the style has resizeOutside.
    EXPECT_EQ(plain.HitTest({17, 27}), T::hitNothing);
    // With no handle to take it, the corner pixel counts as inside and would start a move.
    EXPECT_EQ(plain.HitTest({20, 30}), T::hitMiddle);
    // Inside handles sit within the corners.
    const T inside({20, 30, 60, 70}, T::resizeInside);
    // The corner pixel that moved the plain rectangle now resizes. (59, 69) is the last pixel
    // inside, as right and bottom are exclusive.
    EXPECT_EQ(inside.HitTest({20, 30}), T::hitTopLeft);
    EXPECT_EQ(inside.HitTest({59, 69}), T::hitBottomRight);
    EXPECT_EQ(inside.HitTest({17, 27}), T::hitNothing);
}

// One drag: a press at ptFrom, then the moves in order. rcRaw is what the tracker holds after
// EndTrack, with the press point in left/top and the last point in right/bottom, so it may be
// inverted; rcNormal is the same rectangle after NormalizeRect. bChanged is the expected result of
// EndTrack.
struct RubberBandCase {
    const char* name;
    QPoint ptFrom;
    std::vector<QPoint> moves;
    RECT rcRaw;
    RECT rcNormal;
    bool bChanged;
};

TEST(MyRectTrackerTest, RubberBand)
{
    const RubberBandCase cases[] = {
        {"forward", {10, 20}, {{15, 22}, {30, 35}}, {10, 20, 30, 35}, {10, 20, 30, 35}, true},
        {"reversed", {30, 35}, {{10, 20}}, {30, 35, 10, 20}, {10, 20, 30, 35}, true},
        {"reversed in x only", {30, 20}, {{10, 35}}, {30, 20, 10, 35}, {10, 20, 30, 35}, true},
        {"tiny: no minimum size", {10, 20}, {{12, 21}}, {10, 20, 12, 21}, {10, 20, 12, 21}, true},
        {"a line", {10, 20}, {{10, 40}}, {10, 20, 10, 40}, {10, 20, 10, 40}, true},
        {"click without move", {10, 20}, {}, {10, 20, 10, 20}, {10, 20, 10, 20}, false},
        {"moved and back",
         {10, 20},
         {{30, 35}, {10, 20}},
         {10, 20, 10, 20},
         {10, 20, 10, 20},
         false},
    };
    for (const RubberBandCase& c : cases) {
        SCOPED_TRACE(c.name);
        T tracker = ViewTracker({100, 100, 200, 200}); // the old rectangle plays no part
        // Needs no hit on the old rectangle and gives no result to check: the band starts empty at
        // the press point.
        tracker.BeginRubberBand(c.ptFrom);
        EXPECT_TRUE(tracker.IsTracking());
        for (const QPoint pt : c.moves)
            tracker.TrackTo(pt);
        // The answer depends on where the drag ended, not on whether the mouse moved: out to (30,
        // 35) and back to (10, 20) must report no change.
        EXPECT_EQ(tracker.EndTrack(), c.bChanged);
        EXPECT_FALSE(tracker.IsTracking());
        // EndTrack leaves an inverted band inverted; putting the edges in order is a separate step
        // for the caller.
        EXPECT_EQ(tracker.m_rect, c.rcRaw);
        tracker.NormalizeRect();
        EXPECT_EQ(tracker.m_rect, c.rcNormal);
    }
}

struct TrackCase {
    const char* name;
    QPoint ptFrom;
    QPoint ptTo;
    RECT rcResult; // before normalising
};

// The edges move by the mouse's offset from the press point, so the rectangle does not jump to the
// mouse. Pressing at x 63 and dragging to 34 is -29, which takes right from 60 to 31; that is 11
// wide, so it is held at 32. Dragging to 15 gives right 12, a width of -8, which is pushed out to
// -12 at right 8. Dragging to 10 gives 7, a width of -13, which is left alone. A width of exactly
// 0 goes back to the side it came from.
TEST(MyRectTrackerTest, TrackMovesAndResizes)
{
    // All on (20, 30, 60, 70); a resize keeps |width| and |height| >= 12.
    const TrackCase cases[] = {
        {"move from inside", {40, 50}, {45, 40}, {25, 20, 65, 60}},
        {"move from border", {17, 40}, {27, 45}, {30, 35, 70, 75}},
        {"move far: size kept", {40, 50}, {-60, -50}, {-80, -70, -40, -30}},
        {"top-left", {17, 27}, {7, 17}, {10, 20, 60, 70}},
        {"top-right", {63, 27}, {73, 17}, {20, 20, 70, 70}},
        {"bottom-right", {63, 73}, {73, 83}, {20, 30, 70, 80}},
        {"bottom-left", {17, 73}, {7, 83}, {10, 30, 60, 80}},
        {"top ignores x", {40, 27}, {99, 20}, {20, 23, 60, 70}},
        {"right ignores y", {63, 50}, {70, 0}, {20, 30, 67, 70}},
        {"bottom ignores x", {40, 73}, {0, 80}, {20, 30, 60, 77}},
        {"left ignores y", {17, 50}, {10, 99}, {13, 30, 60, 70}},
        {"right to 11 wide: held at 12", {63, 50}, {34, 50}, {20, 30, 32, 70}},
        {"right onto left edge: held at 12", {63, 50}, {23, 50}, {20, 30, 32, 70}},
        {"right just past left: jumps to -12", {63, 50}, {15, 50}, {20, 30, 8, 70}},
        {"right far past left: inverted", {63, 50}, {10, 50}, {20, 30, 7, 70}},
        {"left onto right edge: held at 12", {17, 50}, {57, 50}, {48, 30, 60, 70}},
        {"bottom onto top edge: held at 12", {40, 73}, {40, 33}, {20, 30, 60, 42}},
        {"top-left over bottom-right", {17, 27}, {60, 70}, {72, 82, 60, 70}},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        T tracker = ViewTracker();
        // An assertion rather than an expectation, because the checks after it mean nothing if the
        // press caught no handle.
        ASSERT_TRUE(tracker.BeginTrack(c.ptFrom));
        tracker.TrackTo(c.ptTo);
        // Checked before and after EndTrack: m_rect already follows the mouse during the drag, and
        // ending it must not alter the result.
        EXPECT_EQ(tracker.m_rect, c.rcResult);
        EXPECT_TRUE(tracker.EndTrack());
        EXPECT_EQ(tracker.m_rect, c.rcResult);
    }
}

TEST(MyRectTrackerTest, TrackResizesAnInvertedRectangleByWhatIsOnScreen)
{
    // The handle drawn at the top left of a left-right inverted rectangle moves its right
    // edge, so the rectangle on screen grows towards the mouse.
    T tracker = ViewTracker({60, 30, 20, 70});
    // (16, 26) lies in the handle drawn at x 14 to 19, y 24 to 29, whose code here is hitTopRight.
    // The move of (-6, -6) takes right from 20 to 14 and top from 30 to 24, while left and bottom
    // stay.
    ASSERT_TRUE(tracker.BeginTrack({16, 26}));
    tracker.TrackTo({10, 20});
    EXPECT_TRUE(tracker.EndTrack());
    // The parentheses keep the commas within the braces from splitting the macro's arguments.
    EXPECT_EQ(tracker.m_rect, (RECT{60, 24, 14, 70}));
}

// Covers the drags that must leave nothing behind. Each block has its own tracker, so the state of
// one cannot hide a mistake in the next.
TEST(MyRectTrackerTest, TrackWithoutChangeOrCancelled)
{
    const RECT rcStart{20, 30, 60, 70};
    {
        SCOPED_TRACE("press outside starts nothing");
        T tracker = ViewTracker();
        EXPECT_FALSE(tracker.BeginTrack({5, 5}));
        EXPECT_FALSE(tracker.IsTracking());
        // TrackTo and EndTrack may be called though no tracking began: the first must be ignored
        // and the second answer false, so a caller need not remember whether the press hit.
        tracker.TrackTo({50, 50});
        EXPECT_FALSE(tracker.EndTrack());
        EXPECT_EQ(tracker.m_rect, rcStart);
    }
    {
        SCOPED_TRACE("click without move");
        T tracker = ViewTracker();
        ASSERT_TRUE(tracker.BeginTrack({40, 50}));
        EXPECT_FALSE(tracker.EndTrack());
        EXPECT_EQ(tracker.m_rect, rcStart);
    }
    {
        SCOPED_TRACE("moved and brought back");
        T tracker = ViewTracker();
        ASSERT_TRUE(tracker.BeginTrack({63, 73}));
        tracker.TrackTo({90, 95});
        // Back at the press point the offset is zero, so the rectangle must be exactly the
        // starting one, without any drift from the move between.
        tracker.TrackTo({63, 73});
        EXPECT_FALSE(tracker.EndTrack());
        EXPECT_EQ(tracker.m_rect, rcStart);
    }
    {
        SCOPED_TRACE("cancelled resize");
        T tracker = ViewTracker();
        ASSERT_TRUE(tracker.BeginTrack({17, 27}));
        tracker.TrackTo({0, 0});
        // Cancelling must put back the rectangle as it was at BeginTrack, even though TrackTo had
        // already changed m_rect.
        tracker.CancelTrack();
        EXPECT_FALSE(tracker.IsTracking());
        EXPECT_EQ(tracker.m_rect, rcStart);
        // Ending after a cancel must not report a change, so a late mouse release does no harm.
        EXPECT_FALSE(tracker.EndTrack());
        tracker.TrackTo({5, 5}); // no longer tracking: ignored
        EXPECT_EQ(tracker.m_rect, rcStart);
    }
    {
        SCOPED_TRACE("cancelled rubber band");
        T tracker = ViewTracker();
        tracker.BeginRubberBand({80, 90});
        tracker.TrackTo({120, 130});
        tracker.CancelTrack();
        EXPECT_FALSE(tracker.IsTracking());
        // What comes back is the empty band at the press point, not the rectangle the tracker had
        // before BeginRubberBand.
        EXPECT_EQ(tracker.m_rect, (RECT{80, 90, 80, 90}));
    }
}

// Hit codes name edges of m_rect, so their place on screen depends on the inversion. Flipping one
// axis puts hitTopLeft at the top right or bottom left of the screen, where the other diagonal
// cursor is right; flipping both puts it at the bottom right, on its first diagonal again. The
// straight cursors and the move cursor look the same either way.
TEST(MyRectTrackerTest, Cursors)
{
    struct CursorCase {
        int nHit;
        Qt::CursorShape normal;
        Qt::CursorShape invertedX; // left > right; inverting both axes keeps the slant
    };
    const CursorCase cases[] = {
        {T::hitMiddle, Qt::SizeAllCursor, Qt::SizeAllCursor},
        {T::hitTopLeft, Qt::SizeFDiagCursor, Qt::SizeBDiagCursor},
        {T::hitBottomRight, Qt::SizeFDiagCursor, Qt::SizeBDiagCursor},
        {T::hitTopRight, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor},
        {T::hitBottomLeft, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor},
        {T::hitTop, Qt::SizeVerCursor, Qt::SizeVerCursor},
        {T::hitBottom, Qt::SizeVerCursor, Qt::SizeVerCursor},
        {T::hitLeft, Qt::SizeHorCursor, Qt::SizeHorCursor},
        {T::hitRight, Qt::SizeHorCursor, Qt::SizeHorCursor},
    };
    const T normal = ViewTracker();
    const T invertedX = ViewTracker({60, 30, 20, 70});
    const T invertedY = ViewTracker({20, 70, 60, 30});
    const T invertedBoth = ViewTracker({60, 70, 20, 30});
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.nHit);
        EXPECT_EQ(normal.CursorForHit(c.nHit), c.normal);
        EXPECT_EQ(invertedX.CursorForHit(c.nHit), c.invertedX);
        // Inverting y alone swaps the diagonals just as inverting x alone does, so both use the
        // same column.
        EXPECT_EQ(invertedY.CursorForHit(c.nHit), c.invertedX);
        EXPECT_EQ(invertedBoth.CursorForHit(c.nHit), c.normal);
    }
    // On screen the top-left handle slants the same way whatever the inversion.
    for (const T* p : {&normal, &invertedX, &invertedY, &invertedBoth})
        EXPECT_EQ(p->CursorForHit(p->HitTest({14, 24})), Qt::SizeFDiagCursor);
}

TEST(MyRectTrackerTest, SetCursorOnlyOverTheRectangle)
{
    QWidget widget;
    // A shape that the tracker does not use, so it shows whether SetCursor left the widget alone.
    widget.setCursor(Qt::CrossCursor);
    const T tracker = ViewTracker();
    // Off the rectangle the answer is false and the cursor is untouched, which leaves the choice
    // to the caller.
    EXPECT_FALSE(tracker.SetCursor(&widget, {5, 5}));
    EXPECT_EQ(widget.cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(tracker.SetCursor(&widget, {65, 50}));
    EXPECT_EQ(widget.cursor().shape(), Qt::SizeHorCursor);
    EXPECT_TRUE(tracker.SetCursor(&widget, {40, 50}));
    EXPECT_EQ(widget.cursor().shape(), Qt::SizeAllCursor);
}

// Draws on a 100 x 100 picture of one colour.
QImage Drawn(const T& tracker, bool bRubberBand = false, QColor clr = Qt::white)
{
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(clr);
    QPainter painter(&image);
    if (bRubberBand)
        tracker.DrawRubberBand(painter);
    else
        tracker.Draw(painter);
    return image;
}

bool IsBlack(const QImage& image, int x, int y)
{
    return image.pixel(x, y) == qRgb(0, 0, 0);
}

// Goes through the whole picture. Inside the rectangle and outside the hit area nothing may be
// drawn; between them lies the 6-pixel frame with the handles and the hatching.
TEST(MyRectTrackerTest, DrawBorderAndHandlesOutside)
{
    const T tracker = ViewTracker();
    const QImage image = Drawn(tracker);
    const QRgb white = qRgb(255, 255, 255);
    // The frame has 52 x 52 - 40 x 40 = 1104 pixels; less eight handles of 36 each, 816 are
    // hatched. The limits of 50 are far below that, so the test does not depend on the exact
    // pattern.
    int nBlackOnBorder = 0;
    int nWhiteOnBorder = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const bool bInside = x >= 20 && x < 60 && y >= 30 && y < 70;
            const bool bInArea = x >= 14 && x < 66 && y >= 24 && y < 76;
            if (bInside || !bInArea) {
                ASSERT_EQ(image.pixel(x, y), white) << x << ", " << y;
                continue;
            }
            // Within the frame HitTest serves as the map of the handles: a pixel that answers with
            // a handle code must be black. This ties what is drawn to what can be grabbed.
            if (tracker.HitTest({x, y}) != T::hitMiddle) {
                ASSERT_TRUE(IsBlack(image, x, y)) << "handle pixel " << x << ", " << y;
            } else {
                (IsBlack(image, x, y) ? nBlackOnBorder : nWhiteOnBorder)++;
            }
        }
    }
    // Hatched: the border is partly black, and the picture shows through the rest.
    EXPECT_GT(nBlackOnBorder, 50);
    EXPECT_GT(nWhiteOnBorder, 50);
}

TEST(MyRectTrackerTest, DrawOnPixelsMatchesThePainterInBothInks)
{
    // Ink A over (0, 0, 40, 50), ink B elsewhere, so every border side and some handles are
    // split. Drawn straight into pixels the result must equal the painter's, also when only
    // part of the image may be written (the rest stays as it was).
    const QRgb inkOver = qRgb(25, 25, 25), inkElsewhere = qRgb(0, 0, 0);
    const QRect rcOver(0, 0, 40, 50);
    // The second rectangle's frame runs past the picture on all four sides, which tests clipping;
    // the third is inverted and has an odd height of 39.
    for (const RECT rc : {RECT{20, 30, 60, 70}, RECT{3, 2, 97, 95}, RECT{60, 70, 20, 31}}) {
        SCOPED_TRACE(::testing::PrintToString(rc));
        const T tracker = ViewTracker(rc);
        // Drawing straight into pixels is tested only where the tracker says it can, and for this
        // style it must.
        ASSERT_TRUE(tracker.CanDrawOnPixels());
        QImage painted(100, 100, QImage::Format_RGB32);
        painted.fill(Qt::white);
        QPainter painter(&painted);
        tracker.Draw(painter, QColor(inkOver), rcOver, QColor(inkElsewhere));
        // The painter would otherwise stay active until the end of the loop body, while painted is
        // already being compared.
        painter.end();
        // The smaller area covers x 17 to 66 and y 9 to 69, so for the first rectangle it cuts
        // through the left border and leaves out the lower one.
        for (const QRect rcWritable : {QRect(0, 0, 100, 100), QRect(17, 9, 50, 61)}) {
            QImage direct(100, 100, QImage::Format_RGB32);
            direct.fill(Qt::white);
            // The pointer goes to the top-left pixel of rcWritable, not of the image, and the
            // stride is in bytes although the pointer steps in 32-bit pixels.
            tracker.Draw(
                T::ClientPixels{
                    reinterpret_cast<std::uint32_t*>(direct.scanLine(rcWritable.top())) +
                        rcWritable.left(),
                    static_cast<std::size_t>(direct.bytesPerLine()), rcWritable},
                inkOver, rcOver, inkElsewhere);
            // Pixels outside rcWritable must still be white, so a write beyond the allowed area
            // fails as surely as a wrong colour within it.
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    ASSERT_EQ(direct.pixel(x, y),
                              rcWritable.contains(x, y) ? painted.pixel(x, y) : qRgb(255, 255, 255))
                        << x << ", " << y << " writable " << rcWritable.x();
        }
        // Both inks are used, each on its side of rcOver.
        int nOver = 0, nElsewhere = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const QRgb p = painted.pixel(x, y);
                if (p == inkOver || p == inkElsewhere) {
                    // Tests both directions at once: the first ink must lie within rcOver and the
                    // second outside it.
                    ASSERT_EQ(p == inkOver, rcOver.contains(x, y)) << x << ", " << y;
                }
                nOver += p == inkOver;
                nElsewhere += p == inkElsewhere;
            }
        }
        EXPECT_GT(nOver, 20);
        EXPECT_GT(nElsewhere, 20);
    }
}

TEST(MyRectTrackerTest, DrawNothingForAnEmptyRectangle)
{
    QImage blank(100, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // No width, no height, and neither: one missing dimension is enough to draw nothing, matching
    // HitTest, which finds nothing on the same rectangles.
    for (const RECT rc : {RECT{20, 30, 20, 70}, RECT{20, 30, 60, 30}, RECT{0, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(rc));
        EXPECT_TRUE(Drawn(ViewTracker(rc)) == blank);
    }
    // An inverted rectangle draws as its normalised self.
    EXPECT_TRUE(Drawn(ViewTracker({60, 70, 20, 30})) == Drawn(ViewTracker()));
}

TEST(MyRectTrackerTest, RubberBandOutlineVisibleOnAnyPicture)
{
    // Grey is neither colour of the dash, so an edge pixel left undrawn shows up; on black or
    // white it could pass for part of the dash.
    const QColor grey(128, 128, 128);
    // Drawn mid-drag, inverted.
    const QImage image = Drawn(T({60, 70, 20, 30}, 0), true, grey);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const bool bInRect = x >= 20 && x < 60 && y >= 30 && y < 70;
            // The outline is one pixel wide and lies inside the rectangle: right 60 and bottom 70
            // are exclusive, so its last column is 59 and its last row 69.
            const bool bEdge = bInRect && (x == 20 || x == 59 || y == 30 || y == 69);
            const QRgb pixel = image.pixel(x, y);
            if (bEdge)
                ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255))
                    << x << ", " << y;
            else
                ASSERT_EQ(pixel, grey.rgb()) << x << ", " << y;
        }
    }
    // Both colours of the dash show, so it reads on black and on white pictures alike.
    EXPECT_TRUE(IsBlack(image, 20, 30) || IsBlack(image, 21, 30) || IsBlack(image, 22, 30));
    // Counted along the top edge only; together with the black pixel looked for at its start, this
    // shows that the dash alternates there.
    int nWhite = 0;
    for (int x = 20; x < 60; ++x)
        nWhite += image.pixel(x, 30) == qRgb(255, 255, 255) ? 1 : 0;
    EXPECT_GT(nWhite, 0);
}

} // namespace
