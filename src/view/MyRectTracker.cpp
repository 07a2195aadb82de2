/*
 * Turns mouse points into moves, resizes and rubber bands of m_rect, and draws the frame and
 * handles around it. m_rect may be inverted while an edge is dragged past its opposite, so hit
 * testing and drawing work on a normalised copy and map handles back to the edges they move.
 * BeginTrack or BeginRubberBand records the start state, TrackTo recomputes m_rect from it, and
 * EndTrack or CancelTrack finishes. Both ways of drawing hatching and handles share ForEachPart,
 * which keeps their geometry the same.
 */
#include "view/MyRectTracker.h"

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

namespace
{

// Which edges each handle code moves: -1 left / top, +1 right / bottom, 0 neither.
struct HandleEdges {
    int dx;
    int dy;
};
// Indexed by handle code, so the order must match hitTopLeft to hitLeft. HitTest also searches in
// this order, which lets a corner win where handles overlap on a small rectangle.
constexpr HandleEdges HANDLE_EDGES[8] = {
    {-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0},
};

// Reverse lookup in the table: (1, -1) is entry 1, hitTopRight.
int HandleCode(int dx, int dy)
{
    for (int nHandle = 0; nHandle < 8; ++nHandle) {
        if (HANDLE_EDGES[nHandle].dx == dx && HANDLE_EDGES[nHandle].dy == dy)
            return nHandle;
    }
    return CMyRectTracker::hitNothing; // unreachable for the eight handles
}

bool HasArea(const RECT& rc)
{
    return rc.right > rc.left && rc.bottom > rc.top;
}

// One coordinate of a handle square: before the low edge, after the high edge, or centred.
int HandleStart(int nLow, int nHigh, int nSide, int nSize, bool bOutside)
{
    // With edges 10 and 50 and size 6, the low handle starts at 10 inside or 4 outside, the high
    // one at 44 or 50, and the centred one at 27 in both cases.
    if (nSide < 0)
        return bOutside ? nLow - nSize : nLow;
    if (nSide > 0)
        return bOutside ? nHigh : nHigh - nSize;
    return nLow + (nHigh - nLow) / 2 - nSize / 2;
}

// Keeps |moving - fixed| >= nMin. A too-close edge jumps to the side it is on; from exactly
// on the fixed edge it returns to the side it started on.
void KeepMinimum(std::int32_t& moving, std::int32_t fixed, std::int32_t movingStart, int nMin)
{
    // With fixed 100 and nMin 12, moving 95 becomes 88 and 105 becomes 112, while 130 is far
    // enough and stays. At exactly 100, a start of 40 sends it back to 88.
    const std::int32_t d = moving - fixed;
    if (std::abs(d) >= nMin)
        return;
    const std::int32_t side = d != 0 ? d : movingStart - fixed;
    moving = side >= 0 ? fixed + nMin : fixed - nMin;
}

// A closed 1-pixel outline over the edge pixels of a normalised rectangle (right and bottom
// exclusive); a zero-width or zero-height one becomes a line.
void DrawOutline(QPainter& painter, const RECT& rc, const QPen& pen)
{
    // Edges 10 and 50 are drawn at 10 and 49. The max keeps a zero-width rectangle at its left
    // edge instead of one pixel before it.
    const int x2 = std::max(rc.left, rc.right - 1);
    const int y2 = std::max(rc.top, rc.bottom - 1);
    const QPolygon outline({QPoint(rc.left, rc.top), QPoint(x2, rc.top), QPoint(x2, y2),
                            QPoint(rc.left, y2), QPoint(rc.left, rc.top)});
    painter.setPen(pen);
    painter.drawPolyline(outline);
}

} // namespace

// Swaps each axis on its own and leaves m_rect alone, so a drag in progress keeps its edge names.
RECT CMyRectTracker::NormalRect() const
{
    RECT rc = m_rect;
    if (rc.left > rc.right)
        std::swap(rc.left, rc.right);
    if (rc.top > rc.bottom)
        std::swap(rc.top, rc.bottom);
    return rc;
}

// After this the hit codes refer to the swapped edges. During tracking the next TrackTo rebuilds
// m_rect from the start rectangle, which undoes it.
void CMyRectTracker::NormalizeRect()
{
    m_rect = NormalRect();
}

// The hatched border and outside handles both extend one handle size beyond the rectangle.
int CMyRectTracker::OuterMargin() const
{
    return (m_nStyle & (hatchedBorder | resizeOutside)) != 0 ? m_nHandleSize : 0;
}

int CMyRectTracker::HitTest(QPoint pt) const
{
    const RECT rc = NormalRect();
    if (!HasArea(rc))
        return hitNothing;
    const int nMargin = OuterMargin();
    // The low sides are inclusive and the high sides exclusive, as in the rectangle itself.
    if (pt.x() < rc.left - nMargin || pt.x() >= rc.right + nMargin || pt.y() < rc.top - nMargin ||
        pt.y() >= rc.bottom + nMargin)
        return hitNothing;
    if ((m_nStyle & (resizeInside | resizeOutside)) != 0) {
        const bool bOutside = (m_nStyle & resizeOutside) != 0;
        const int h = m_nHandleSize;
        // Handle squares sit on the normalised rectangle; the code names m_rect's edges.
        const int xFlip = m_rect.left > m_rect.right ? -1 : 1;
        const int yFlip = m_rect.top > m_rect.bottom ? -1 : 1;
        // Handles are tried before the interior, since inside handles lie on top of it. For m_rect
        // {50, 10, 10, 40} the square drawn at the top left has edges (-1, -1), flipped to (1,
        // -1): hitTopRight, because m_rect.right is the edge at x = 10.
        for (const HandleEdges& e : HANDLE_EDGES) {
            const QRect rcHandle(HandleStart(rc.left, rc.right, e.dx, h, bOutside),
                                 HandleStart(rc.top, rc.bottom, e.dy, h, bOutside), h, h);
            if (rcHandle.contains(pt))
                return HandleCode(e.dx * xFlip, e.dy * yFlip);
        }
    }
    return hitMiddle;
}

void CMyRectTracker::BeginRubberBand(QPoint pt)
{
    m_rect = RECT{pt.x(), pt.y(), pt.x(), pt.y()};
    m_rcTrackStart = m_rect;
    m_ptTrackStart = pt;
    // Taking the bottom-right handle lets TrackTo do the work. A drag from (100, 80) to (60, 90)
    // gives the inverted {100, 80, 60, 90}.
    m_nTrackHit = hitBottomRight;
    m_bRubberBand = true;
    m_bTracking = true;
}

bool CMyRectTracker::BeginTrack(QPoint pt)
{
    const int nHit = HitTest(pt);
    // Returns before any tracking state changes.
    if (nHit == hitNothing)
        return false;
    m_rcTrackStart = m_rect;
    m_ptTrackStart = pt;
    m_nTrackHit = nHit;
    m_bRubberBand = false;
    m_bTracking = true;
    return true;
}

void CMyRectTracker::TrackTo(QPoint pt)
{
    if (!m_bTracking)
        return;
    // Offsets from the press point, so the grabbed spot stays under the mouse.
    const int dx = pt.x() - m_ptTrackStart.x();
    const int dy = pt.y() - m_ptTrackStart.y();
    const RECT& rcStart = m_rcTrackStart;
    // Starting from the original rectangle on each move keeps the minimum-size correction from
    // adding up over a drag.
    RECT rc = rcStart;
    if (m_nTrackHit == hitMiddle) {
        m_rect = RECT{rc.left + dx, rc.top + dy, rc.right + dx, rc.bottom + dy};
        return;
    }
    // The code is 0 to 7 here: hitMiddle has returned above, and BeginTrack does not start on
    // hitNothing.
    const HandleEdges e = HANDLE_EDGES[m_nTrackHit];
    const int nMin = 2 * m_nHandleSize;
    if (e.dx < 0) {
        rc.left += dx;
        if (!m_bRubberBand)
            KeepMinimum(rc.left, rc.right, rcStart.left, nMin);
    } else if (e.dx > 0) {
        // With handle size 6, a right edge at 110 and a left edge at 10, dx = -92 gives 18, which
        // is pushed out to 22. dx = -152 gives -42, which is kept, so the rectangle is now
        // inverted.
        rc.right += dx;
        if (!m_bRubberBand)
            KeepMinimum(rc.right, rc.left, rcStart.right, nMin);
    }
    if (e.dy < 0) {
        rc.top += dy;
        if (!m_bRubberBand)
            KeepMinimum(rc.top, rc.bottom, rcStart.top, nMin);
    } else if (e.dy > 0) {
        rc.bottom += dy;
        if (!m_bRubberBand)
            KeepMinimum(rc.bottom, rc.top, rcStart.bottom, nMin);
    }
    m_rect = rc;
}

bool CMyRectTracker::EndTrack()
{
    if (!m_bTracking)
        return false;
    m_bTracking = false;
    // A drag that comes back to its starting point counts as no change.
    return m_rect != m_rcTrackStart;
}

void CMyRectTracker::CancelTrack()
{
    if (!m_bTracking)
        return;
    m_rect = m_rcTrackStart;
    m_bTracking = false;
}

template <class Fill> void CMyRectTracker::ForEachPart(const QRect& rcOver, Fill fill) const
{
    const RECT rc = NormalRect();
    if (!HasArea(rc))
        return;
    const int h = m_nHandleSize;
    const int w = rc.right - rc.left;
    const int ht = rc.bottom - rc.top;
    // Plain rectangle arithmetic: a clip would cost more than the few thousand pixels drawn.
    const auto split = [&](const QRect& r, bool bHatched) {
        // An empty rcOver gives an empty overlap, so the whole part is passed on with bOver false.
        const QRect rcIn = r & rcOver;
        if (!rcIn.isEmpty())
            fill(rcIn, bHatched, true);
        for (const QRect& rcOut : QRegion(r) - QRegion(rcIn))
            fill(rcOut, bHatched, false);
    };
    if ((m_nStyle & hatchInside) != 0)
        split(QRect(rc.left, rc.top, w, ht), true);
    if ((m_nStyle & hatchedBorder) != 0) {
        // The top and bottom strips include the corners and the side strips do not, so no hatch
        // pixel is visited twice. For {10, 10, 50, 30} and h = 6, the top strip is 52 x 6 at (4,
        // 4) and the left one 6 x 20 at (4, 10).
        split(QRect(rc.left - h, rc.top - h, w + 2 * h, h), true);
        split(QRect(rc.left - h, rc.bottom, w + 2 * h, h), true);
        split(QRect(rc.left - h, rc.top, h, ht), true);
        split(QRect(rc.right, rc.top, h, ht), true);
    }
    if ((m_nStyle & (resizeInside | resizeOutside)) != 0) {
        const bool bOutside = (m_nStyle & resizeOutside) != 0;
        // Handles come last so that their solid squares cover the hatching beneath them.
        for (const HandleEdges& e : HANDLE_EDGES)
            split(QRect(HandleStart(rc.left, rc.right, e.dx, h, bOutside),
                        HandleStart(rc.top, rc.bottom, e.dy, h, bOutside), h, h),
                  false);
    }
}

void CMyRectTracker::Draw(QPainter& painter, const QColor& ink) const
{
    // An empty rcOver and equal colours lead to a single outline pass.
    Draw(painter, ink, QRect(), ink);
}

void CMyRectTracker::Draw(QPainter& painter, const QColor& clrOver, const QRect& rcOver,
                          const QColor& clrElsewhere) const
{
    const RECT rc = NormalRect();
    if (!HasArea(rc))
        return;
    // Keeps the hint, pen and clip changes below from reaching the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The hatch's gaps leave the picture.
    ForEachPart(rcOver, [&](const QRect& r, bool bHatched, bool bOver) {
        painter.fillRect(r, QBrush(bOver ? clrOver : clrElsewhere,
                                   bHatched ? Qt::BDiagPattern : Qt::SolidPattern));
    });
    if ((m_nStyle & (solidLine | dottedLine)) != 0) {
        // Dotted wins when both line styles are set.
        const Qt::PenStyle line = (m_nStyle & dottedLine) != 0 ? Qt::DotLine : Qt::SolidLine;
        if (rcOver.isEmpty() || clrOver == clrElsewhere) {
            DrawOutline(painter, rc, QPen(clrElsewhere, 0, line));
        } else {
            const QRegion over(rcOver);
            painter.save();
            painter.setClipRegion(over, Qt::IntersectClip);
            DrawOutline(painter, rc, QPen(clrOver, 0, line));
            // Drops the clip to rcOver before the second pass; intersected with it, the area
            // outside rcOver would be empty.
            painter.restore();
            painter.setClipRegion(QRegion(painter.viewport()) - over, Qt::IntersectClip);
            DrawOutline(painter, rc, QPen(clrElsewhere, 0, line));
        }
    }
    painter.restore();
}

void CMyRectTracker::Draw(const ClientPixels& target, std::uint32_t argbOver, const QRect& rcOver,
                          std::uint32_t argbElsewhere) const
{
    assert(CanDrawOnPixels());
    ForEachPart(rcOver, [&](const QRect& rcPart, bool bHatched, bool bOver) {
        // Parts wholly outside the writable area become an empty rectangle, for which the row loop
        // does not run.
        const QRect r = rcPart & target.rcWritable;
        const std::uint32_t argb = bOver ? argbOver : argbElsewhere;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            // Shifted back by the writable area's left edge, so pRow is indexed with client x
            // directly.
            auto* pRow =
                reinterpret_cast<std::uint32_t*>(
                    reinterpret_cast<std::uint8_t*>(target.pTopLeft) +
                    static_cast<std::size_t>(y - target.rcWritable.top()) * target.strideBytes) -
                target.rcWritable.left();
            if (!bHatched) {
                // QRect::right() is the last column inside, hence the + 1 for the exclusive end.
                std::fill(pRow + r.left(), pRow + r.right() + 1, argb);
                continue;
            }
            // The painter's diagonal hatch: the pixels where x + y is 7 modulo 8.
            int x = r.left() + ((7 - r.left() - y) & 7);
            for (; x <= r.right(); x += 8)
                pRow[x] = argb;
        }
    });
}

void CMyRectTracker::DrawRubberBand(QPainter& painter) const
{
    const RECT rc = NormalRect();
    // Only a single point is skipped; a band with just one zero dimension is still drawn as a
    // line.
    if (rc.left == rc.right && rc.top == rc.bottom)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The white line has to come first, as drawn second it would cover the black dashes.
    DrawOutline(painter, rc, QPen(Qt::white, 0, Qt::SolidLine));
    DrawOutline(painter, rc, QPen(Qt::black, 0, Qt::DashLine));
    painter.restore();
}

Qt::CursorShape CMyRectTracker::CursorForHit(int nHit) const
{
    switch (nHit) {
    case hitMiddle:
        return Qt::SizeAllCursor;
    case hitTop:
    case hitBottom:
        return Qt::SizeVerCursor;
    case hitLeft:
    case hitRight:
        return Qt::SizeHorCursor;
    case hitTopLeft:
    case hitTopRight:
    case hitBottomRight:
    case hitBottomLeft: {
        // Inverted on one axis only, a handle's code and its place on screen differ in slant.
        const bool bFlip = (m_rect.left > m_rect.right) != (m_rect.top > m_rect.bottom);
        const bool bFDiag = nHit == hitTopLeft || nHit == hitBottomRight;
        return bFDiag != bFlip ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    default:
        return Qt::ArrowCursor;
    }
}

bool CMyRectTracker::SetCursor(QWidget* pWidget, QPoint ptClient) const
{
    assert(pWidget != nullptr);
    // The cursor follows what lies under ptClient now, not the handle recorded by BeginTrack.
    const int nHit = HitTest(ptClient);
    if (nHit == hitNothing)
        return false;
    pWidget->setCursor(CursorForHit(nHit));
    return true;
}
