#pragma once
// The drawing surface of one repaint. Everything is drawn off screen (the kit through
// Surface(), the tracker and overlay through Painter()) and reaches the screen in one copy,
// so the window never shows a half-drawn picture.
//
// Where the target paints into an off-screen image already (a widget's backing store, which
// Qt copies to the screen in one flush, or a QImage), the clip box of that image is the
// surface, and nothing is copied twice. Elsewhere a buffer of the clip box's size is used
// and copied to the target when the object goes.

#include "imaging/KitSurface.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <optional>

class QPaintDevice;

// The whole of a 32-bit image as the kit's surface, clipped to it.
KitSurface SurfaceOfImage(QImage& image);

class CMyMemDC
{
public:
    // rcClip is the area to draw in the target's (client) coordinates; ptScroll is the
    // logical coordinate of client (0, 0). pBitmap, when given, is a buffer kept between
    // repaints (reused when large enough). rcOpaque (logical) is where the caller will cover
    // every pixel; the background goes elsewhere.
    CMyMemDC(QPaintDevice* pTarget, const QRect& rcClip, QPoint ptScroll, const QColor& clrBack,
             QImage* pBitmap = nullptr, const RECT& rcOpaque = RECT{0, 0, 0, 0});
    ~CMyMemDC();
    CMyMemDC(const CMyMemDC&) = delete;
    CMyMemDC& operator=(const CMyMemDC&) = delete;

    // The surface as the kit's, in logical coordinates, clipped to the clip box.
    KitSurface& Surface() { return m_surface; }
    // A painter on the surface in client coordinates, clipped to the clip box.
    QPainter& Painter();
    RECT LogicalClip() const { return m_surface.clip; }

private:
    bool AttachToTargetImage();
    void FillBackground(const QColor& clrBack, const RECT& rcOpaque);

    QPaintDevice* m_pTarget;
    QRect m_rect;                     // client coordinates
    std::optional<QPainter> m_target; // a painter on the target, for the whole repaint
    bool m_bDirect = false;           // the surface is the target's own image: no second copy
    QImage m_ownBitmap;
    QImage* m_pBitmap;
    KitSurface m_surface;
    std::optional<QPainter> m_painter; // on the buffer, when there is one
};
