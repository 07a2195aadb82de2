// Alt+drag on the toolbar: moving a button within the bar reorders it, dropping it off the
// bar removes it.

#include "frame/QuickCustomize.h"

#include "frame/FrameIds.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QToolBar>

#include <algorithm>

namespace
{

constexpr const char* QUICK_CUSTOMIZER_NAME = "vexmoorQuickCustomizer";

// Alt+drag on the toolbar. Watches the toolbar for new children and each button for the
// mouse: a press with Alt starts tracking (the button never sees it, so the command does not
// run); a release past the drag distance reorders the bar or, off the bar, removes the button.
// The pressed button keeps the mouse grab, so it receives the release wherever it happens.
class CQuickCustomizer : public QObject
{
public:
    explicit CQuickCustomizer(const CustomizeTarget& target)
        : QObject(target.pToolBar), m_target(target)
    {
        setObjectName(QLatin1String(QUICK_CUSTOMIZER_NAME));
    }
    ~CQuickCustomizer() override { EndDrag(); }

    void SetTarget(const CustomizeTarget& target) { m_target = target; }

    void Watch()
    {
        m_target.pToolBar->installEventFilter(this);
        for (QWidget* pChild :
             m_target.pToolBar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            pChild->installEventFilter(this); // installing twice keeps one filter
    }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pWatched == m_target.pToolBar) {
            // Buttons come and go with the actions; watch each new one.
            if (pEvent->type() == QEvent::ChildAdded || pEvent->type() == QEvent::ChildPolished) {
                QObject* pChild = static_cast<QChildEvent*>(pEvent)->child();
                if (pChild && pChild->isWidgetType())
                    pChild->installEventFilter(this);
            }
            return false;
        }
        if (!pWatched->isWidgetType())
            return false;
        auto* pWidget = static_cast<QWidget*>(pWatched);
        switch (pEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return OnPress(pWidget, static_cast<QMouseEvent*>(pEvent));
        case QEvent::MouseMove:
            return pWidget == m_pDragWidget && OnMove(static_cast<QMouseEvent*>(pEvent));
        case QEvent::MouseButtonRelease:
            return pWidget == m_pDragWidget && OnRelease(static_cast<QMouseEvent*>(pEvent));
        case QEvent::Hide:
            if (pWidget == m_pDragWidget)
                EndDrag();
            return false;
        default:
            return false;
        }
    }

private:
    bool OnPress(QWidget* pWidget, QMouseEvent* pEvent)
    {
        if (pEvent->button() != Qt::LeftButton || !(pEvent->modifiers() & Qt::AltModifier))
            return false;
        QAction* pAction = ActionOfWidget(pWidget);
        if (!pAction || !IsLayoutAction(m_target, pAction))
            return false;
        EndDrag();
        m_pDragWidget = pWidget;
        m_pDragAction = pAction;
        m_ptPress = BarPoint(pEvent);
        return true;
    }

    bool OnMove(QMouseEvent* pEvent)
    {
        if (!(pEvent->buttons() & Qt::LeftButton)) { // the release went elsewhere
            EndDrag();
            return false;
        }
        const QPoint ptBar = BarPoint(pEvent);
        if (!m_bDragging &&
            (ptBar - m_ptPress).manhattanLength() >= QApplication::startDragDistance()) {
            m_bDragging = true;
            QGuiApplication::setOverrideCursor(Qt::DragMoveCursor);
        }
        if (m_bDragging) {
            // Off the bar the drop removes the button: say so with the cursor.
            QGuiApplication::changeOverrideCursor(m_target.pToolBar->rect().contains(ptBar)
                                                      ? Qt::DragMoveCursor
                                                      : Qt::ForbiddenCursor);
        }
        return true;
    }

    bool OnRelease(QMouseEvent* pEvent)
    {
        if (pEvent->button() != Qt::LeftButton)
            return true;
        const QPoint ptBar = BarPoint(pEvent);
        const bool bDrop = m_bDragging || (ptBar - m_ptPress).manhattanLength() >=
                                              QApplication::startDragDistance();
        QAction* pAction = m_pDragAction;
        EndDrag();
        if (bDrop && pAction)
            Drop(pAction, ptBar);
        return true;
    }

    // Rebuilding the bar deletes the pressed button later, not now, so this is safe inside
    // its own event.
    void Drop(QAction* pAction, QPoint ptBar)
    {
        QToolBar* pBar = m_target.pToolBar;
        const std::vector<QAction*> pActions = LayoutActions(m_target);
        const auto it = std::find(pActions.begin(), pActions.end(), pAction);
        if (it == pActions.end())
            return;
        const auto nFrom = static_cast<std::size_t>(it - pActions.begin());
        std::vector<unsigned> aIds = ToolbarLayout(m_target);
        const unsigned nId = aIds[nFrom];
        aIds.erase(aIds.begin() + static_cast<std::ptrdiff_t>(nFrom));
        if (!pBar->rect().contains(ptBar)) {
            SetToolbarLayout(m_target, aIds);
            return;
        }
        // The new place: after every other shown button whose middle lies before the drop
        // point. Buttons in the overflow menu are hidden and come last anyway.
        const bool bHorizontal = pBar->orientation() == Qt::Horizontal;
        const bool bRightToLeft = pBar->layoutDirection() == Qt::RightToLeft;
        std::size_t nTo = 0;
        for (std::size_t i = 0; i < pActions.size(); ++i) {
            const QWidget* pButton = pBar->widgetForAction(pActions[i]);
            if (i == nFrom || !pButton || pButton->isHidden())
                continue;
            const QPoint ptMid = pButton->geometry().center();
            const bool bBefore = !bHorizontal   ? ptMid.y() < ptBar.y()
                                 : bRightToLeft ? ptMid.x() > ptBar.x()
                                                : ptMid.x() < ptBar.x();
            if (bBefore)
                ++nTo;
        }
        if (nTo == nFrom)
            return; // dropped where it was
        aIds.insert(aIds.begin() + static_cast<std::ptrdiff_t>(nTo), nId);
        SetToolbarLayout(m_target, aIds);
    }

    void EndDrag()
    {
        if (m_bDragging)
            QGuiApplication::restoreOverrideCursor();
        m_bDragging = false;
        m_pDragWidget = nullptr;
        m_pDragAction = nullptr;
    }

    QPoint BarPoint(const QMouseEvent* pEvent) const
    {
        return m_pDragWidget ? m_pDragWidget->mapTo(m_target.pToolBar, pEvent->position().toPoint())
                             : QPoint();
    }

    QAction* ActionOfWidget(const QWidget* pWidget) const
    {
        for (QAction* pAction : m_target.pToolBar->actions()) {
            if (m_target.pToolBar->widgetForAction(pAction) == pWidget)
                return pAction;
        }
        return nullptr;
    }

    CustomizeTarget m_target;
    QPointer<QWidget> m_pDragWidget;
    QPointer<QAction> m_pDragAction;
    QPoint m_ptPress; // toolbar coordinates
    bool m_bDragging = false;
};

} // namespace

void EnableQuickCustomize(const CustomizeTarget& target)
{
    if (!target.pToolBar)
        return;
    auto* pCustomizer = dynamic_cast<CQuickCustomizer*>(target.pToolBar->findChild<QObject*>(
        QLatin1String(QUICK_CUSTOMIZER_NAME), Qt::FindDirectChildrenOnly));
    if (pCustomizer)
        pCustomizer->SetTarget(target);
    else
        pCustomizer = new CQuickCustomizer(target); // owned by the toolbar
    pCustomizer->Watch();
}
