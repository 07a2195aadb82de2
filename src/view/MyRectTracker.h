#pragma once
// The selection tracker: a rectangle with a hatched border and eight resize handles, hit
// testing, cursors, and a mouse-driven move / resize / rubber-band state machine.
// A plain value class: it holds no widget, so everything but drawing runs without a display.

#include "imaging/KitTypes.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <Qt>

#include <cstddef>
#include <cstdint>

class QPainter;
class QWidget;

class CMyRectTracker
{
public:
    // Style flags (combine with |).
    static constexpr int solidLine = 1;
    static constexpr int dottedLine = 2;
    static constexpr int hatchedBorder = 4;
    static constexpr int resizeInside = 8;
    static constexpr int resizeOutside = 16;
    static constexpr int hatchInside = 32;

    // Hit codes. Handle codes name the edges of m_rect they move, so on an inverted
    // rectangle the handle drawn at the top left may be hitTopRight.
    static constexpr int hitNothing = -1;
    static constexpr int hitTopLeft = 0;
    static constexpr int hitTopRight = 1;
    static constexpr int hitBottomRight = 2;
    static constexpr int hitBottomLeft = 3;
    static constexpr int hitTop = 4;
    static constexpr int hitRight = 5;
    static constexpr int hitBottom = 6;
    static constexpr int hitLeft = 7;
    static constexpr int hitMiddle = 8;

    CMyRectTracker() = default;
    CMyRectTracker(const RECT& rc, int nStyle) : m_rect(rc), m_nStyle(nStyle) {}

    // -1 outside the rectangle with its border and handles, 0..7 on a handle, 8 inside or on
    // the border. A rectangle without positive width and height hits nothing.
    int HitTest(QPoint pt) const;

    // Puts left <= right and top <= bottom.
    void NormalizeRect();

    // Tracking, fed by the view's mouse events; m_rect changes as the mouse moves.
    // A zero-size rectangle at pt whose bottom-right corner follows; no minimum size.
    void BeginRubberBand(QPoint pt);
    // Move (inside or border) or resize (handle); false, and nothing started, when pt
    // hits nothing.
    bool BeginTrack(QPoint pt);
    void TrackTo(QPoint pt);
    // Stops tracking; true only when m_rect differs from where tracking started.
    bool EndTrack();
    // Stops tracking and puts m_rect back where it started.
    void CancelTrack();
    bool IsTracking() const { return m_bTracking; }

    // Border and handles (as the style asks) around the normalised m_rect; nothing when it
    // has no positive width and height. The painter draws in client coordinates.
    void Draw(QPainter& painter, const QColor& ink = Qt::black) const;
    // The same, in clrOver where it lies over rcOver and in clrElsewhere everywhere else.
    void Draw(QPainter& painter, const QColor& clrOver, const QRect& rcOver,
              const QColor& clrElsewhere) const;

    // 32-bit pixels the tracker may write itself: pTopLeft is client point rcWritable's
    // top-left, rows strideBytes apart.
    struct ClientPixels {
        std::uint32_t* pTopLeft = nullptr;
        std::size_t strideBytes = 0;
        QRect rcWritable;
    };
    // True when the style has only hatching and handles, which Draw can write straight into
    // pixels; the same pixels as the painter gives with its brush origin at client (0, 0).
    bool CanDrawOnPixels() const { return (m_nStyle & (solidLine | dottedLine)) == 0; }
    void Draw(const ClientPixels& target, std::uint32_t argbOver, const QRect& rcOver,
              std::uint32_t argbElsewhere) const;
    // Feedback while tracking: a black-on-white dashed outline of the normalised m_rect's
    // edge pixels, visible over any picture.
    void DrawRubberBand(QPainter& painter) const;

    // The move or resize cursor for a hit code; diagonal ones follow an inverted rectangle.
    Qt::CursorShape CursorForHit(int nHit) const;
    // Sets the cursor for ptClient on the widget and returns true when the point hits the
    // rectangle; otherwise false and the widget's cursor is left alone.
    bool SetCursor(QWidget* pWidget, QPoint ptClient) const;

    RECT m_rect{}; // client coordinates whenever the tracker hit-tests, draws or tracks
    int m_nStyle = 0;
    int m_nHandleSize = 6; // pixels; also the border width and half the minimum resize size

private:
    // Calls fill(rect, bHatched, bOver) for every hatched or solid part of the border and
    // handles, split into what lies over rcOver and what does not.
    template <class Fill> void ForEachPart(const QRect& rcOver, Fill fill) const;

    RECT NormalRect() const;
    int OuterMargin() const;

    bool m_bTracking = false;
    bool m_bRubberBand = false; // no minimum size while rubber-banding
    int m_nTrackHit = hitNothing;
    QPoint m_ptTrackStart;
    RECT m_rcTrackStart{};
};
