#include "MyMemDC.h"

#include <QPaintDevice>

CMyMemDC::CMyMemDC(QPaintDevice* pTarget, const QRect& rcClip, QPoint ptScroll,
                   const QColor& clrBack)
    : m_pTarget(pTarget), m_rect(rcClip), m_ptScroll(ptScroll),
      m_bitmap(rcClip.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32)
{
    m_bitmap.fill(clrBack);
    const QPoint ptLogical = rcClip.topLeft() + ptScroll;
    m_surface.bits = reinterpret_cast<std::uint32_t*>(m_bitmap.bits());
    m_surface.strideBytes = static_cast<std::size_t>(m_bitmap.bytesPerLine());
    m_surface.width = m_bitmap.width();
    m_surface.height = m_bitmap.height();
    m_surface.originX = ptLogical.x();
    m_surface.originY = ptLogical.y();
    m_surface.clip = RECT{ptLogical.x(), ptLogical.y(), ptLogical.x() + rcClip.width(),
                          ptLogical.y() + rcClip.height()};
}

CMyMemDC::~CMyMemDC()
{
    m_painter.reset();
    if (!m_pTarget || m_rect.isEmpty())
        return;
    QPainter target(m_pTarget);
    target.drawImage(m_rect.topLeft(), m_bitmap);
}

QPainter& CMyMemDC::Painter()
{
    if (!m_painter) {
        m_painter.emplace(&m_bitmap);
        m_painter->translate(-m_rect.topLeft());
    }
    return *m_painter;
}
