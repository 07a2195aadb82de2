/*
 * Prepares a pixel surface for one repaint in the constructor and delivers it to the target in the
 * destructor. Construction sets the logical clip box, opens a painter on the target, tries to
 * borrow the target's image, falls back to a buffer if that is refused, then fills the background.
 * In both cases m_surface.bits addresses the pixel at the clip box's top left, so FillBackground
 * works the same way for either. The caller draws through Surface() and Painter() in between, and
 * m_bDirect decides whether the destructor has a copy to make.
 */
#include "view/MyMemDC.h"

#include <QPaintDevice>
#include <QPaintEngine>

#include <algorithm>
#include <cmath>

CMyMemDC::CMyMemDC(QPaintDevice* pTarget, const QRect& rcClip, QPoint ptScroll,
                   const QColor& clrBack, QImage* pBitmap, const RECT& rcOpaque)
    : m_pTarget(pTarget), m_rect(rcClip), m_pBitmap(pBitmap ? pBitmap : &m_ownBitmap)
{
    // Client plus scroll gives logical: a 100 x 50 clip box at (10, 20) with scroll (0, 300)
    // becomes {10, 320, 110, 370}.
    const QPoint ptLogical = rcClip.topLeft() + ptScroll;
    m_surface.originX = ptLogical.x();
    m_surface.originY = ptLogical.y();
    m_surface.clip = RECT{ptLogical.x(), ptLogical.y(), ptLogical.x() + rcClip.width(),
                          ptLogical.y() + rcClip.height()};
    if (m_pTarget && !m_rect.isEmpty())
        m_target.emplace(m_pTarget);
    m_bDirect = AttachToTargetImage();
    if (!m_bDirect) {
        // At least one pixel is asked for, so bits() has memory to point at even when the clip box
        // is empty.
        const QSize size = rcClip.size().expandedTo(QSize(1, 1));
        // The buffer grows per dimension and does not shrink: a kept one of 800 x 200 asked for
        // 300 x 400 becomes 800 x 400.
        if (m_pBitmap->width() < size.width() || m_pBitmap->height() < size.height() ||
            m_pBitmap->format() != QImage::Format_RGB32)
            *m_pBitmap = QImage(size.expandedTo(m_pBitmap->size()), QImage::Format_RGB32);
        m_surface.bits = reinterpret_cast<std::uint32_t*>(m_pBitmap->bits());
        m_surface.strideBytes = static_cast<std::size_t>(m_pBitmap->bytesPerLine());
        m_surface.width = size.width();
        m_surface.height = size.height();
    }
    FillBackground(clrBack, rcOpaque);
}

// Uses the clip box of the image the target paints into, when there is one that the kit can
// write as it is: 32 bits a pixel, opaque or premultiplied, one device pixel per client pixel,
// and not shared with another image (writing would otherwise reach that one too).
bool CMyMemDC::AttachToTargetImage()
{
    if (!m_target || !m_target->isActive())
        return false;
    QPaintEngine* pEngine = m_target->paintEngine();
    QPaintDevice* pDevice = pEngine ? pEngine->paintDevice() : nullptr;
    if (!pDevice || pDevice->devType() != QInternal::Image)
        return false;
    auto* pImage = static_cast<QImage*>(pDevice);
    if ((pImage->format() != QImage::Format_RGB32 &&
         pImage->format() != QImage::Format_ARGB32_Premultiplied) ||
        pImage->devicePixelRatio() != 1.0 || !pImage->isDetached())
        return false;
    const QTransform t = m_target->deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
        t.dy() != std::floor(t.dy()))
        return false;
    const QRect rcDevice = m_rect.translated(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
    if (!pImage->rect().contains(rcDevice))
        return false;
    // constScanLine keeps the engine's pixels where they are; the image is not shared.
    auto* pRow = const_cast<uchar*>(pImage->constScanLine(rcDevice.top()));
    // The surface's pixels and size are set only after the checks above have passed, so a refusal
    // leaves them for the buffer path to fill in.
    m_surface.bits = reinterpret_cast<std::uint32_t*>(pRow) + rcDevice.left();
    m_surface.strideBytes = static_cast<std::size_t>(pImage->bytesPerLine());
    m_surface.width = rcDevice.width();
    m_surface.height = rcDevice.height();
    // Painter() hands out this painter in direct mode, so it needs the same limit that the
    // buffer's painter gets there.
    m_target->setClipRect(m_rect);
    return true;
}

void CMyMemDC::FillBackground(const QColor& clrBack, const RECT& rcOpaque)
{
    // The background goes where nothing opaque will be drawn: the clip box minus rcOpaque,
    // as up to four bands.
    const RECT& c = m_surface.clip;
    const RECT o{
        std::clamp(rcOpaque.left, c.left, c.right), std::clamp(rcOpaque.top, c.top, c.bottom),
        std::clamp(rcOpaque.right, c.left, c.right), std::clamp(rcOpaque.bottom, c.top, c.bottom)};
    const bool bCovered = o.left < o.right && o.top < o.bottom;
    // Clip {0, 0, 100, 80} with rcOpaque {20, 10, 60, 50} gives {0, 0, 100, 10}, {0, 10, 20, 50},
    // {60, 10, 100, 50} and {0, 50, 100, 80}. An empty overlap makes the first band the whole clip
    // box.
    const RECT aBands[] = {
        bCovered ? RECT{c.left, c.top, c.right, o.top} : c,
        bCovered ? RECT{c.left, o.top, o.left, o.bottom} : RECT{},
        bCovered ? RECT{o.right, o.top, c.right, o.bottom} : RECT{},
        bCovered ? RECT{c.left, o.bottom, c.right, c.bottom} : RECT{},
    };
    const std::uint32_t nBack = 0xFF000000u | clrBack.rgb();
    for (const RECT& band : aBands) {
        for (std::int32_t y = band.top; y < band.bottom && band.left < band.right; ++y) {
            auto* pRow = reinterpret_cast<std::uint32_t*>(
                reinterpret_cast<std::uint8_t*>(m_surface.bits) +
                static_cast<std::size_t>(y - m_surface.originY) * m_surface.strideBytes);
            std::fill(pRow + (band.left - m_surface.originX),
                      pRow + (band.right - m_surface.originX), nBack);
        }
    }
}

CMyMemDC::~CMyMemDC()
{
    // Painting on the buffer has to end before the buffer is read below.
    m_painter.reset();
    if (!m_target || m_bDirect)
        return;
    // A kept buffer can be larger than the clip box, so only its top left part is copied.
    m_target->drawImage(m_rect.topLeft(), *m_pBitmap, QRect(QPoint(0, 0), m_rect.size()));
}

QPainter& CMyMemDC::Painter()
{
    if (m_bDirect)
        return *m_target;
    if (!m_painter) {
        m_painter.emplace(m_pBitmap);
        // Set before the translation, so this rectangle is in buffer pixels; afterwards client
        // point m_rect.topLeft() lands on pixel (0, 0).
        m_painter->setClipRect(QRect(QPoint(0, 0), m_rect.size()));
        m_painter->translate(-m_rect.topLeft());
    }
    return *m_painter;
}

// bits() detaches a shared image first, so writes reach this one alone. The result holds a raw
// pointer and is valid only while the image keeps these pixels.
KitSurface SurfaceOfImage(QImage& image)
{
    KitSurface surface;
    surface.bits = reinterpret_cast<std::uint32_t*>(image.bits());
    surface.strideBytes = static_cast<std::size_t>(image.bytesPerLine());
    surface.width = image.width();
    surface.height = image.height();
    surface.clip = RECT{0, 0, image.width(), image.height()};
    return surface;
}
