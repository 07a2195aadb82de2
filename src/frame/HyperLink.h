#pragma once
// A text label that behaves like a link in a web page: drawn in link colours, underlined
// while the pointer is over it, a hand cursor and a tooltip with its target, and a click
// opens the target through the desktop (a web address or a "mailto:" address) and
// remembers that it was followed.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTimer>

#include <functional>

class QUrl;

class CHyperLink : public QLabel
{
    Q_OBJECT

public:
    // Opens a target; answers whether it could. Replaceable so tests open nothing.
    using LinkOpener = std::function<bool(const QUrl&)>;

    // -1: underlined only while the pointer is over the link; 1: always; other: never.
    static constexpr int UNDERLINE_HOVER = -1;
    static constexpr int UNDERLINE_ALWAYS = 1;
    // How often the pointer is checked while it is over the link, in milliseconds.
    static constexpr int HOVER_CHECK_MS = 100;

    explicit CHyperLink(QWidget* pParent = nullptr);
    explicit CHyperLink(const QString& text, QWidget* pParent = nullptr);

    // Makes the label a live link; call once its text, font and place are set (a second
    // call does nothing). An empty target takes the text and an empty text the target;
    // the label is fitted to its text and gets the hand cursor and the tooltip.
    void Attach();

    // The target a click opens and the tooltip shows. Once attached the label is refitted
    // to its (unchanged) text.
    void SetTarget(const QString& strTarget);
    QString Target() const { return m_strTarget; }

    bool IsHot() const { return m_bHot; }
    bool IsFollowed() const { return m_bFollowed; }

    // Replaces how every link opens its target and returns the previous opener; an empty
    // function restores the desktop's (QDesktopServices::openUrl).
    static LinkOpener SetOpener(LinkOpener opener);

protected:
    // Leaving needs no handler of its own: the hover timer notices that the pointer left.
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    void OnMouseMove();
    void OnHoverTimer();
    void OnClicked();
    void FitToText();
    // Sets the text colour for the current state: hot, else followed, else unvisited.
    void ApplyTextColour();

    QColor m_clrLink{0, 0, 238};
    QColor m_clrFollowed{85, 26, 139};
    QColor m_clrHot{255, 0, 0};
    bool m_bHot = false;
    bool m_bFollowed = false; // the last click opened the target
    int m_nUnderlineMode = UNDERLINE_HOVER;
    QString m_strTarget;
    QFont m_fontUnderlined;
    QFont m_fontPlain;
    // Runs while hot, to find out when the pointer has left; a child of the label, so that
    // whoever watches the label can tell when it has looked.
    QTimer m_hoverTimer;
    bool m_bAttached = false;
};
