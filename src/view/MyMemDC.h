#pragma once
// An off-screen buffer for one repaint: a QImage the size of the paint request's clip box,
// filled with the background. Everything is drawn into it (the kit through Surface(), the
// tracker and overlay through Painter()), and the destructor copies it to the target in one
// step, so the window never shows a half-drawn picture.

#include "KitSurface.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <optional>

class QPaintDevice;

class CMyMemDC
{
public:
    // rcClip is the area to draw in the target's (client) coordinates; ptScroll is the
    // logical coordinate of client (0, 0). pBitmap, when given, is a buffer kept between
    // repaints (reused when it is large enough, so a repaint allocates nothing). rcOpaque
    // (logical) is where the caller will cover every pixel; the background goes elsewhere.
    CMyMemDC(QPaintDevice* pTarget, const QRect& rcClip, QPoint ptScroll, const QColor& clrBack,
             QImage* pBitmap = nullptr, const RECT& rcOpaque = RECT{0, 0, 0, 0});
    ~CMyMemDC();
    CMyMemDC(const CMyMemDC&) = delete;
    CMyMemDC& operator=(const CMyMemDC&) = delete;

    // The buffer as the kit's surface, in logical coordinates, clipped to the clip box.
    KitSurface& Surface() { return m_surface; }
    // A painter on the buffer in client coordinates; translate by -scroll for logical ones.
    QPainter& Painter();
    // Finishes what the painter drew, so the buffer can be written directly; the next
    // Painter() starts a new one.
    void EndPainting() { m_painter.reset(); }
    QPoint ScrollPosition() const { return m_ptScroll; }
    // The clip box in logical coordinates.
    RECT LogicalClip() const { return m_surface.clip; }

private:
    QPaintDevice* m_pTarget;
    QRect m_rect; // client coordinates
    QPoint m_ptScroll;
    QImage m_ownBitmap;
    QImage* m_pBitmap;
    KitSurface m_surface;
    std::optional<QPainter> m_painter;
};
