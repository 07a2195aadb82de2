#include "frame/HyperLink.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

#include <utility>

namespace
{

// One opener for all links; empty means the desktop's.
CHyperLink::LinkOpener& Opener()
{
    static CHyperLink::LinkOpener s_opener;
    return s_opener;
}

bool OpenTarget(const QString& strTarget)
{
    // The target goes to the desktop as a URL, never into a command line.
    const QUrl url = QUrl::fromUserInput(strTarget);
    if (const auto& opener = Opener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

} // namespace

CHyperLink::CHyperLink(QWidget* pParent) : CHyperLink(QString(), pParent) {}

CHyperLink::CHyperLink(const QString& text, QWidget* pParent) : QLabel(text, pParent)
{
    // An address must show as typed, not be taken for markup.
    setTextFormat(Qt::PlainText);
    m_hoverTimer.setParent(this);
    m_hoverTimer.setInterval(HOVER_CHECK_MS);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { OnHoverTimer(); });
    ApplyTextColour();
}

CHyperLink::LinkOpener CHyperLink::SetOpener(LinkOpener opener)
{
    return std::exchange(Opener(), std::move(opener));
}

void CHyperLink::Attach()
{
    if (m_bAttached)
        return;
    m_bAttached = true;
    // Moves without a button pressed must arrive, or the link never turns hot.
    setMouseTracking(true);
    if (m_strTarget.isEmpty())
        m_strTarget = text();
    if (text().isEmpty())
        setText(m_strTarget);
    // The label keeps its current font until the pointer first passes over it.
    m_fontPlain = font();
    m_fontPlain.setUnderline(false);
    m_fontUnderlined = m_fontPlain;
    m_fontUnderlined.setUnderline(true);
    FitToText();
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_strTarget);
}

void CHyperLink::SetTarget(const QString& strTarget)
{
    m_strTarget = strTarget;
    if (!m_bAttached)
        return;
    FitToText();
    setToolTip(m_strTarget);
}

void CHyperLink::FitToText()
{
    // The label's frame and margins stay around the text.
    const QRect rcContents = contentsRect();
    const QSize sizeExtra(width() - rcContents.width() + 2 * margin(),
                          height() - rcContents.height() + 2 * margin());
    const QSize sizeText =
        QFontMetrics(m_fontUnderlined).size(Qt::TextSingleLine, text()) + sizeExtra;

    // Shrink towards the side the text is aligned to, so it stays where it was drawn.
    QRect rc = geometry();
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignVCenter) {
        const int dy = (rc.height() - sizeText.height()) / 2;
        rc.adjust(0, dy, 0, -dy);
    } else {
        rc.setHeight(sizeText.height());
    }
    if (align & Qt::AlignHCenter) {
        const int dx = (rc.width() - sizeText.width()) / 2;
        rc.adjust(dx, 0, -dx, 0);
    } else if (align & Qt::AlignRight) {
        rc.setLeft(rc.right() + 1 - sizeText.width());
    } else {
        rc.setWidth(sizeText.width());
    }
    // Fixed, so a layout places the label but never widens the clickable area again.
    setFixedSize(rc.size());
    move(rc.topLeft());
}

void CHyperLink::mouseMoveEvent(QMouseEvent* pEvent)
{
    if (m_bAttached)
        OnMouseMove();
    QLabel::mouseMoveEvent(pEvent);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* pEvent)
{
    QLabel::mouseReleaseEvent(pEvent);
    // Only a live link opens anything, and only when released over it.
    if (m_bAttached && pEvent->button() == Qt::LeftButton &&
        rect().contains(pEvent->position().toPoint()))
        OnClicked();
}

void CHyperLink::OnMouseMove()
{
    if (m_bHot)
        return;
    m_bHot = true;
    if (m_nUnderlineMode == UNDERLINE_HOVER)
        setFont(m_fontUnderlined);
    ApplyTextColour();
    m_hoverTimer.start();
}

void CHyperLink::OnHoverTimer()
{
    if (rect().contains(mapFromGlobal(QCursor::pos())))
        return;
    m_bHot = false;
    m_hoverTimer.stop();
    if (m_nUnderlineMode != UNDERLINE_ALWAYS)
        setFont(m_fontPlain);
    ApplyTextColour();
}

void CHyperLink::OnClicked()
{
    // Not hot any more, though the timer keeps watching: the next move makes it hot again.
    m_bHot = false;
    m_bFollowed = OpenTarget(m_strTarget);
    if (!m_bFollowed)
        QApplication::beep();
    ApplyTextColour();
}

void CHyperLink::ApplyTextColour()
{
    const QColor& clr = m_bHot ? m_clrHot : m_bFollowed ? m_clrFollowed : m_clrLink;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, clr);
    setPalette(pal);
}
