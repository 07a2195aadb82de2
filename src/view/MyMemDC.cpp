#include "MyMemDC.h"

#include <QPaintDevice>

#include <algorithm>

CMyMemDC::CMyMemDC(QPaintDevice* pTarget, const QRect& rcClip, QPoint ptScroll,
                   const QColor& clrBack, QImage* pBitmap, const RECT& rcOpaque)
    : m_pTarget(pTarget), m_rect(rcClip), m_ptScroll(ptScroll),
      m_pBitmap(pBitmap ? pBitmap : &m_ownBitmap)
{
    const QSize size = rcClip.size().expandedTo(QSize(1, 1));
    if (m_pBitmap->width() < size.width() || m_pBitmap->height() < size.height() ||
        m_pBitmap->format() != QImage::Format_RGB32)
        *m_pBitmap = QImage(size.expandedTo(m_pBitmap->size()), QImage::Format_RGB32);
    const QPoint ptLogical = rcClip.topLeft() + ptScroll;
    m_surface.bits = reinterpret_cast<std::uint32_t*>(m_pBitmap->bits());
    m_surface.strideBytes = static_cast<std::size_t>(m_pBitmap->bytesPerLine());
    m_surface.width = size.width();
    m_surface.height = size.height();
    m_surface.originX = ptLogical.x();
    m_surface.originY = ptLogical.y();
    m_surface.clip = RECT{ptLogical.x(), ptLogical.y(), ptLogical.x() + rcClip.width(),
                          ptLogical.y() + rcClip.height()};

    // The background goes where nothing opaque will be drawn: the clip box minus rcOpaque,
    // as up to four bands in buffer coordinates.
    const RECT& c = m_surface.clip;
    const RECT o{
        std::clamp(rcOpaque.left, c.left, c.right), std::clamp(rcOpaque.top, c.top, c.bottom),
        std::clamp(rcOpaque.right, c.left, c.right), std::clamp(rcOpaque.bottom, c.top, c.bottom)};
    const bool bCovered = o.left < o.right && o.top < o.bottom;
    const RECT aBands[] = {
        bCovered ? RECT{c.left, c.top, c.right, o.top} : c,
        bCovered ? RECT{c.left, o.top, o.left, o.bottom} : RECT{},
        bCovered ? RECT{o.right, o.top, c.right, o.bottom} : RECT{},
        bCovered ? RECT{c.left, o.bottom, c.right, c.bottom} : RECT{},
    };
    for (const RECT& band : aBands) {
        if (band.right <= band.left || band.bottom <= band.top)
            continue;
        const QRect rcBuffer(band.left - c.left, band.top - c.top, band.right - band.left,
                             band.bottom - band.top);
        for (int y = rcBuffer.top(); y <= rcBuffer.bottom(); ++y) {
            auto* pRow = reinterpret_cast<QRgb*>(m_pBitmap->scanLine(y));
            std::fill(pRow + rcBuffer.left(), pRow + rcBuffer.left() + rcBuffer.width(),
                      clrBack.rgb());
        }
    }
}

CMyMemDC::~CMyMemDC()
{
    m_painter.reset();
    if (!m_pTarget || m_rect.isEmpty())
        return;
    QPainter target(m_pTarget);
    target.drawImage(m_rect.topLeft(), *m_pBitmap, QRect(QPoint(0, 0), m_rect.size()));
}

QPainter& CMyMemDC::Painter()
{
    if (!m_painter) {
        m_painter.emplace(m_pBitmap);
        m_painter->setClipRect(QRect(QPoint(0, 0), m_rect.size()));
        m_painter->translate(-m_rect.topLeft());
    }
    return *m_painter;
}
