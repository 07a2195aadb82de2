// Customisation of the main window: toolbar layout, context menus, keys, bar visibility,
// Alt+drag on the toolbar, and their storage in the workspace settings.

#include "CustomizeDlg.h"

#include "FrameIds.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

constexpr const char* TOOLBAR_BUTTONS_KEY = "ToolbarButtons";
constexpr const char* KEYS_GROUP = "Keys";
constexpr const char* CONTEXT_MENUS_GROUP = "ContextMenus";
constexpr const char* QUICK_CUSTOMIZER_NAME = "vexmoorQuickCustomizer";

bool IsCustomizeButton(const CustomizeTarget& target, const QAction* pAction)
{
    const unsigned nId = CommandId(target, pAction);
    return nId == ID_CUSTOMIZE_BARS || (nId == 0 && pAction->data().toUInt() == ID_CUSTOMIZE_BARS);
}

// A separator or a listed command other than the customize button: what a layout names.
bool IsLayoutAction(const CustomizeTarget& target, const QAction* pAction)
{
    if (pAction->isSeparator())
        return true;
    const unsigned nId = CommandId(target, pAction);
    return nId != 0 && nId != ID_CUSTOMIZE_BARS;
}

// The toolbar's actions that the layout names, in toolbar order; ToolbarLayout's ids match
// them one for one.
std::vector<QAction*> LayoutActions(const CustomizeTarget& target)
{
    std::vector<QAction*> pActions;
    if (!target.pToolBar)
        return pActions;
    for (QAction* pAction : target.pToolBar->actions()) {
        if (IsLayoutAction(target, pAction))
            pActions.push_back(pAction);
    }
    return pActions;
}

QKeySequence DefaultKey(const CustomizeTarget& target, unsigned nId)
{
    const auto it = target.aDefaultKeys.find(nId);
    return it == target.aDefaultKeys.end() ? QKeySequence() : it->second;
}

// Ids separated by white space; false, and aIds untouched, unless every part is a number.
bool ParseIds(const QVariant& value, std::vector<unsigned>& aIds)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    std::vector<unsigned> aParsed;
    for (const QString& strPart : value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool bOk = false;
        const unsigned nId = strPart.toUInt(&bOk);
        if (!bOk)
            return false;
        aParsed.push_back(nId);
    }
    aIds = std::move(aParsed);
    return true;
}

// A key in portable text, empty for "no key"; false for text naming an unknown key or only
// modifiers, which QKeySequence would otherwise turn into a key nobody can press.
bool ParseKey(const QVariant& value, QKeySequence& key)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString strText = value.toString();
    if (strText.isEmpty()) {
        key = QKeySequence();
        return true;
    }
    const QKeySequence parsed = QKeySequence::fromString(strText, QKeySequence::PortableText);
    if (parsed.isEmpty())
        return false;
    for (int i = 0; i < parsed.count(); ++i) {
        switch (parsed[i].key()) {
        case Qt::Key_unknown:
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return false;
        default:
            break;
        }
    }
    key = parsed;
    return true;
}

// A command's text as a list shows it: no mnemonic marks, no key name after a tab.
QString CommandText(unsigned nId, const QAction* pAction)
{
    const QString strRaw = pAction->text().section(QLatin1Char('\t'), 0, 0);
    QString strText;
    for (qsizetype i = 0; i < strRaw.size(); ++i) {
        if (strRaw[i] == QLatin1Char('&')) {
            if (i + 1 < strRaw.size() && strRaw[i + 1] == QLatin1Char('&')) {
                strText += QLatin1Char('&'); // "&&" is a literal ampersand
                ++i;
            }
            continue;
        }
        strText += strRaw[i];
    }
    if (strText.isEmpty())
        strText = QCoreApplication::translate("CCustomizeDlg", "Command %1").arg(nId);
    return strText;
}

// The last key combination typed: the edit records one combination per command.
QKeySequence LastChord(const QKeySequence& key)
{
    return key.isEmpty() ? QKeySequence() : QKeySequence(key[key.count() - 1]);
}

// Each press replaces the key shown, so the field always holds a single combination.
class COneKeyEdit : public QKeySequenceEdit
{
public:
    using QKeySequenceEdit::QKeySequenceEdit;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override
    {
        QKeySequenceEdit::keyPressEvent(pEvent);
        if (keySequence().count() > 1)
            setKeySequence(LastChord(keySequence()));
    }
};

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

QAction* CommandAction(const CustomizeTarget& target, unsigned nId)
{
    for (const auto& [nCommand, pAction] : target.aCommands) {
        if (nCommand == nId)
            return pAction;
    }
    return nullptr;
}

unsigned CommandId(const CustomizeTarget& target, const QAction* pAction)
{
    if (!pAction)
        return 0;
    for (const auto& [nCommand, pCommandAction] : target.aCommands) {
        if (pCommandAction == pAction)
            return nCommand;
    }
    return 0;
}

namespace
{

// A context menu's item: one of the menu's own commands, or a command of the target's.
QAction* ContextMenuAction(const CustomizeTarget& target, const CustomContextMenu& menu,
                           unsigned nId)
{
    for (const auto& [nOwnId, pAction] : menu.aOwnItems) {
        if (nOwnId == nId)
            return pAction;
    }
    return nId == ID_CUSTOMIZE_BARS ? nullptr : CommandAction(target, nId);
}

unsigned ContextMenuId(const CustomizeTarget& target, const CustomContextMenu& menu,
                       const QAction* pAction)
{
    for (const auto& [nOwnId, pOwn] : menu.aOwnItems) {
        if (pOwn == pAction)
            return nOwnId;
    }
    return CommandId(target, pAction);
}

QString IdsText(const std::vector<unsigned>& aIds)
{
    QStringList aParts;
    for (unsigned nId : aIds)
        aParts << QString::number(nId);
    return aParts.join(QLatin1Char(' '));
}

} // namespace

std::vector<unsigned> ContextMenuLayout(const CustomizeTarget& target, std::size_t nMenu)
{
    std::vector<unsigned> aIds;
    if (nMenu >= target.aContextMenus.size() || !target.aContextMenus[nMenu].pMenu)
        return aIds;
    const CustomContextMenu& menu = target.aContextMenus[nMenu];
    for (const QAction* pAction : menu.pMenu->actions())
        aIds.push_back(pAction->isSeparator() ? 0 : ContextMenuId(target, menu, pAction));
    return aIds;
}

void SetContextMenuLayout(const CustomizeTarget& target, std::size_t nMenu,
                          const std::vector<unsigned>& aIds)
{
    if (nMenu >= target.aContextMenus.size() || !target.aContextMenus[nMenu].pMenu)
        return;
    const CustomContextMenu& menu = target.aContextMenus[nMenu];
    for (QAction* pAction : menu.pMenu->actions()) {
        menu.pMenu->removeAction(pAction);
        if (pAction->isSeparator() && pAction->parent() == menu.pMenu)
            pAction->deleteLater(); // made by addSeparator; new ones replace it
    }
    std::vector<const QAction*> pAdded;
    for (unsigned nId : aIds) {
        if (nId == 0) {
            menu.pMenu->addSeparator();
            continue;
        }
        QAction* pAction = ContextMenuAction(target, menu, nId);
        if (!pAction || std::find(pAdded.begin(), pAdded.end(), pAction) != pAdded.end())
            continue;
        menu.pMenu->addAction(pAction);
        pAdded.push_back(pAction);
    }
}

std::vector<unsigned> ToolbarLayout(const CustomizeTarget& target)
{
    std::vector<unsigned> aIds;
    for (const QAction* pAction : LayoutActions(target))
        aIds.push_back(pAction->isSeparator() ? 0 : CommandId(target, pAction));
    return aIds;
}

void SetToolbarLayout(const CustomizeTarget& target, const std::vector<unsigned>& aIds)
{
    QToolBar* pBar = target.pToolBar;
    if (!pBar)
        return;
    QAction* pCustomize = nullptr;
    std::vector<QAction*> pOthers;
    const bool bUpdates = pBar->updatesEnabled();
    pBar->setUpdatesEnabled(false);
    for (QAction* pAction : pBar->actions()) {
        pBar->removeAction(pAction);
        if (pAction->isSeparator()) {
            if (pAction->parent() == pBar)
                pAction->deleteLater(); // made by addSeparator; new ones replace it
        } else if (IsCustomizeButton(target, pAction)) {
            pCustomize = pAction;
        } else if (CommandId(target, pAction) == 0) {
            pOthers.push_back(pAction);
        }
    }
    std::vector<const QAction*> pAdded;
    for (unsigned nId : aIds) {
        if (nId == 0) {
            pBar->addSeparator();
            continue;
        }
        QAction* pAction = nId == ID_CUSTOMIZE_BARS ? nullptr : CommandAction(target, nId);
        if (!pAction || std::find(pAdded.begin(), pAdded.end(), pAction) != pAdded.end())
            continue; // a widget holds an action once: adding it again would only move it
        pBar->addAction(pAction);
        pAdded.push_back(pAction);
    }
    for (QAction* pAction : pOthers)
        pBar->addAction(pAction);
    if (pCustomize)
        pBar->addAction(pCustomize);
    pBar->setUpdatesEnabled(bUpdates);
}

unsigned KeyOwner(const CustomizeTarget& target, const QKeySequence& key, unsigned nExceptId)
{
    if (key.isEmpty())
        return 0;
    for (const auto& [nId, pAction] : target.aCommands) {
        if (nId != nExceptId && pAction && pAction->shortcuts().contains(key))
            return nId;
    }
    return 0;
}

unsigned AssignKey(const CustomizeTarget& target, unsigned nId, const QKeySequence& key)
{
    QAction* pAction = CommandAction(target, nId);
    if (!pAction)
        return 0;
    unsigned nFromId = 0;
    if (!key.isEmpty()) {
        for (const auto& [nOtherId, pOther] : target.aCommands) {
            if (!pOther || pOther == pAction)
                continue;
            QList<QKeySequence> aKeys = pOther->shortcuts();
            if (aKeys.removeAll(key) > 0) {
                pOther->setShortcuts(aKeys);
                if (nFromId == 0)
                    nFromId = nOtherId;
            }
        }
    }
    pAction->setShortcut(key);
    return nFromId;
}

void ResetKeys(const CustomizeTarget& target)
{
    for (const auto& [nId, pAction] : target.aCommands) {
        if (pAction)
            pAction->setShortcut(DefaultKey(target, nId));
    }
}

void SaveCustomization(const CustomizeTarget& target, QSettings& settings)
{
    settings.setValue(QLatin1String(TOOLBAR_BUTTONS_KEY), IdsText(ToolbarLayout(target)));

    settings.beginGroup(QLatin1String(CONTEXT_MENUS_GROUP));
    for (std::size_t i = 0; i < target.aContextMenus.size(); ++i)
        settings.setValue(target.aContextMenus[i].strName, IdsText(ContextMenuLayout(target, i)));
    settings.endGroup();

    settings.beginGroup(QLatin1String(KEYS_GROUP));
    settings.remove(QString()); // drop commands that are back at their default key
    for (const auto& [nId, pAction] : target.aCommands) {
        if (!pAction)
            continue;
        const QKeySequence key = pAction->shortcut();
        if (key != DefaultKey(target, nId))
            settings.setValue(QString::number(nId), key.toString(QKeySequence::PortableText));
    }
    settings.endGroup();
}

void LoadCustomization(const CustomizeTarget& target, QSettings& settings)
{
    std::vector<unsigned> aIds = target.aDefaultButtons;
    ParseIds(settings.value(QLatin1String(TOOLBAR_BUTTONS_KEY)), aIds); // keeps them on failure
    SetToolbarLayout(target, aIds);

    settings.beginGroup(QLatin1String(CONTEXT_MENUS_GROUP));
    for (std::size_t i = 0; i < target.aContextMenus.size(); ++i) {
        const CustomContextMenu& menu = target.aContextMenus[i];
        std::vector<unsigned> aItems = menu.aDefaultItems;
        ParseIds(settings.value(menu.strName), aItems);
        SetContextMenuLayout(target, i, aItems);
    }
    settings.endGroup();

    // The stored keys are a consistent set (no key twice), so applying them over the defaults
    // in any order gives the saved state; AssignKey keeps a hand-edited file from giving one
    // key to two commands.
    ResetKeys(target);
    settings.beginGroup(QLatin1String(KEYS_GROUP));
    for (const QString& strName : settings.childKeys()) {
        bool bOk = false;
        const unsigned nId = strName.toUInt(&bOk);
        QKeySequence key;
        if (bOk && CommandAction(target, nId) && ParseKey(settings.value(strName), key))
            AssignKey(target, nId, key);
    }
    settings.endGroup();
}

void ResetCustomization(const CustomizeTarget& target)
{
    SetToolbarLayout(target, target.aDefaultButtons);
    for (std::size_t i = 0; i < target.aContextMenus.size(); ++i)
        SetContextMenuLayout(target, i, target.aContextMenus[i].aDefaultItems);
    ResetKeys(target);
}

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

// ---------------------------------------------------------------------------------------------

CCustomizeDlg::CCustomizeDlg(const CustomizeTarget& target, QWidget* pParent)
    : QDialog(pParent ? pParent : target.pFrame), m_target(target)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Customize"));

    auto* pTabs = new QTabWidget(this);
    pTabs->addTab(CreateToolbarsPage(), tr("Toolbars"));
    pTabs->addTab(CreateCommandsPage(), tr("Commands"));
    pTabs->addTab(CreateKeyboardPage(), tr("Keyboard"));
    if (m_target.resetMenuUsage)
        pTabs->addTab(CreateOptionsPage(), tr("Options"));

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pTabs);
    pLayout->addWidget(pButtons);

    // The dialog may outlive the toolbar while the frame closes: forget it then.
    if (m_target.pToolBar) {
        connect(m_target.pToolBar, &QObject::destroyed, this,
                [this] { m_target.pToolBar = nullptr; });
        m_target.pToolBar->installEventFilter(this);
    }
}

bool CCustomizeDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    switch (pEvent->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
        // Alt+drag or another caller changed the toolbar: show it once the change is complete.
        if (pWatched == m_target.pToolBar && !m_bFilling && !m_bRefreshPending) {
            m_bRefreshPending = true;
            QTimer::singleShot(0, this, [this] {
                m_bRefreshPending = false;
                FillButtonList(m_pButtonList->currentRow());
            });
        }
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        FillBarList(); // a bar shown or hidden from its menu or its close button
        break;
    default:
        break;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

// --- Toolbars page ---------------------------------------------------------------------------

QWidget* CCustomizeDlg::CreateToolbarsPage()
{
    auto* pPage = new QWidget;
    m_pBarList = new QListWidget(pPage);
    m_pBarList->setObjectName(QLatin1String("barList"));
    auto* pReset = new QPushButton(tr("&Reset"), pPage);
    pReset->setObjectName(QLatin1String("resetToolbarButton"));
    pReset->setToolTip(tr("Put the default buttons back on the toolbar"));

    if (m_target.pFrame) {
        for (QToolBar* pBar :
             m_target.pFrame->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            QString strName = pBar->windowTitle();
            if (strName.isEmpty())
                strName = tr("Toolbar");
            auto* pItem = new QListWidgetItem(strName, m_pBarList);
            // A bar whose own show/hide command is disabled (the menu bar) stays as it is.
            if (!pBar->toggleViewAction()->isEnabled())
                pItem->setFlags(pItem->flags() & ~Qt::ItemIsEnabled);
            m_pBars.emplace_back(pBar);
        }
        // Asking QMainWindow::statusBar() would create one; list only an existing bar.
        if (auto* pStatus =
                m_target.pFrame->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            new QListWidgetItem(tr("Status Bar"), m_pBarList);
            m_pBars.emplace_back(pStatus);
        }
    }
    for (const QPointer<QWidget>& pBar : m_pBars)
        pBar->installEventFilter(this);
    FillBarList();

    connect(m_pBarList, &QListWidget::itemChanged, this, [this] { OnBarItemChanged(); });
    connect(pReset, &QPushButton::clicked, this, [this] { OnResetToolbar(); });

    auto* pButtons = new QVBoxLayout;
    pButtons->addWidget(pReset);
    pButtons->addStretch();
    auto* pLayout = new QHBoxLayout(pPage);
    auto* pListLayout = new QVBoxLayout;
    pListLayout->addWidget(new QLabel(tr("Toolbars:"), pPage));
    pListLayout->addWidget(m_pBarList);
    pLayout->addLayout(pListLayout);
    pLayout->addLayout(pButtons);
    return pPage;
}

void CCustomizeDlg::FillBarList()
{
    m_bFilling = true;
    for (int i = 0; i < m_pBarList->count() && i < static_cast<int>(m_pBars.size()); ++i) {
        const QWidget* pBar = m_pBars[static_cast<std::size_t>(i)];
        // isHidden, not isVisible: a bar counts as shown while its frame is minimised or not
        // shown yet.
        m_pBarList->item(i)->setCheckState(pBar && !pBar->isHidden() ? Qt::Checked : Qt::Unchecked);
    }
    m_bFilling = false;
}

void CCustomizeDlg::OnBarItemChanged()
{
    if (m_bFilling)
        return;
    for (int i = 0; i < m_pBarList->count() && i < static_cast<int>(m_pBars.size()); ++i) {
        QWidget* pBar = m_pBars[static_cast<std::size_t>(i)];
        const bool bShow = m_pBarList->item(i)->checkState() == Qt::Checked;
        if (pBar && pBar->isHidden() == bShow)
            pBar->setVisible(bShow);
    }
}

void CCustomizeDlg::OnResetToolbar()
{
    m_bFilling = true;
    SetToolbarLayout(m_target, m_target.aDefaultButtons);
    m_bFilling = false;
    FillButtonList(-1);
}

// --- Commands page ---------------------------------------------------------------------------

QWidget* CCustomizeDlg::CreateCommandsPage()
{
    auto* pPage = new QWidget;
    m_pEditedList = new QComboBox(pPage);
    m_pEditedList->setObjectName(QLatin1String("editedList"));
    m_pEditedList->addItem(tr("Standard toolbar"), -1);
    for (std::size_t i = 0; i < m_target.aContextMenus.size(); ++i)
        m_pEditedList->addItem(tr("Context menu: %1").arg(m_target.aContextMenus[i].strName),
                               static_cast<int>(i));
    m_pCommandList = new QListWidget(pPage);
    m_pCommandList->setObjectName(QLatin1String("commandList"));
    m_pButtonList = new QListWidget(pPage);
    m_pButtonList->setObjectName(QLatin1String("buttonList"));
    m_pItemsLabel = new QLabel(pPage);

    const auto makeButton = [pPage](const QString& strText, const char* pszName) {
        auto* pButton = new QPushButton(strText, pPage);
        pButton->setObjectName(QLatin1String(pszName));
        return pButton;
    };
    m_pAddButton = makeButton(tr("&Add >"), "addButton");
    m_pRemoveButton = makeButton(tr("&Remove"), "removeButton");
    m_pUpButton = makeButton(tr("Move &Up"), "upButton");
    m_pDownButton = makeButton(tr("Move &Down"), "downButton");
    m_pSeparatorButton = makeButton(tr("Add &Separator"), "separatorButton");
    auto* pResetEdited = makeButton(tr("Rese&t"), "resetEditedButton");
    pResetEdited->setToolTip(tr("Put back the default buttons or items of what is edited"));

    connect(m_pEditedList, &QComboBox::currentIndexChanged, this, [this] {
        FillCommandList();
        FillButtonList(-1);
    });
    connect(m_pAddButton, &QPushButton::clicked, this, [this] { OnAddCommand(); });
    connect(m_pRemoveButton, &QPushButton::clicked, this, [this] { OnRemoveButton(); });
    connect(m_pUpButton, &QPushButton::clicked, this, [this] { OnMoveButton(-1); });
    connect(m_pDownButton, &QPushButton::clicked, this, [this] { OnMoveButton(1); });
    connect(m_pSeparatorButton, &QPushButton::clicked, this, [this] { OnAddSeparator(); });
    connect(pResetEdited, &QPushButton::clicked, this, [this] {
        ApplyLayout(EditsToolbar() ? m_target.aDefaultButtons
                                   : m_target.aContextMenus[EditedMenu()].aDefaultItems,
                    -1);
    });
    connect(m_pCommandList, &QListWidget::currentRowChanged, this,
            [this] { UpdateCommandButtons(); });
    connect(m_pCommandList, &QListWidget::itemDoubleClicked, this, [this] { OnAddCommand(); });
    connect(m_pButtonList, &QListWidget::currentRowChanged, this,
            [this] { UpdateCommandButtons(); });

    auto* pButtons = new QVBoxLayout;
    pButtons->addStretch();
    for (QPushButton* pButton : {m_pAddButton, m_pRemoveButton, m_pUpButton, m_pDownButton,
                                 m_pSeparatorButton, pResetEdited})
        pButtons->addWidget(pButton);
    pButtons->addStretch();
    auto* pLeft = new QVBoxLayout;
    pLeft->addWidget(new QLabel(tr("Commands:"), pPage));
    pLeft->addWidget(m_pCommandList);
    auto* pRight = new QVBoxLayout;
    pRight->addWidget(m_pItemsLabel);
    pRight->addWidget(m_pButtonList);
    auto* pLists = new QHBoxLayout;
    pLists->addLayout(pLeft);
    pLists->addLayout(pButtons);
    pLists->addLayout(pRight);
    auto* pEdited = new QHBoxLayout;
    auto* pEditedLabel = new QLabel(tr("&Edit:"), pPage);
    pEditedLabel->setBuddy(m_pEditedList);
    pEdited->addWidget(pEditedLabel);
    pEdited->addWidget(m_pEditedList, 1);
    auto* pLayout = new QVBoxLayout(pPage);
    pLayout->addLayout(pEdited);
    pLayout->addLayout(pLists);

    FillCommandList();
    FillButtonList(-1);
    return pPage;
}

bool CCustomizeDlg::EditsToolbar() const
{
    return m_pEditedList->currentData().toInt() < 0;
}

std::size_t CCustomizeDlg::EditedMenu() const
{
    return static_cast<std::size_t>(m_pEditedList->currentData().toInt());
}

bool CCustomizeDlg::CanEdit() const
{
    return !EditsToolbar() || m_target.pToolBar != nullptr;
}

std::vector<unsigned> CCustomizeDlg::EditedLayout() const
{
    if (EditsToolbar())
        return ToolbarLayout(m_target);
    return ContextMenuLayout(m_target, EditedMenu());
}

QAction* CCustomizeDlg::EditedAction(unsigned nId) const
{
    return EditsToolbar() ? CommandAction(m_target, nId)
                          : ContextMenuAction(m_target, m_target.aContextMenus[EditedMenu()], nId);
}

void CCustomizeDlg::FillCommandList()
{
    m_pCommandList->clear();
    const auto addItem = [this](unsigned nId, const QAction* pAction) {
        if (!pAction || nId == ID_CUSTOMIZE_BARS) // the customize button is always last
            return;
        auto* pItem = new QListWidgetItem(pAction->icon(), CommandText(nId, pAction));
        pItem->setData(Qt::UserRole, nId);
        m_pCommandList->addItem(pItem);
    };
    // A context menu offers its own commands first.
    if (!EditsToolbar()) {
        const auto& menu = m_target.aContextMenus[EditedMenu()];
        for (const auto& [nId, pAction] : menu.aOwnItems)
            addItem(nId, pAction);
    }
    for (const auto& [nId, pAction] : m_target.aCommands)
        addItem(nId, pAction);
    m_pItemsLabel->setText(EditsToolbar() ? tr("Toolbar buttons:") : tr("Menu items:"));
}

void CCustomizeDlg::FillButtonList(int nSelect)
{
    m_bFilling = true;
    m_pButtonList->clear();
    for (unsigned nId : EditedLayout()) {
        auto* pItem = new QListWidgetItem;
        if (nId == 0) {
            pItem->setText(tr("(Separator)"));
        } else {
            const QAction* pAction = EditedAction(nId);
            pItem->setIcon(pAction->icon());
            pItem->setText(CommandText(nId, pAction));
        }
        pItem->setData(Qt::UserRole, nId);
        m_pButtonList->addItem(pItem);
    }
    m_pButtonList->setCurrentRow(std::min(nSelect, m_pButtonList->count() - 1));
    m_bFilling = false;
    UpdateCommandButtons();
}

void CCustomizeDlg::ApplyLayout(const std::vector<unsigned>& aIds, int nSelect)
{
    m_bFilling = true; // our own change: no second refresh
    if (EditsToolbar())
        SetToolbarLayout(m_target, aIds);
    else
        SetContextMenuLayout(m_target, EditedMenu(), aIds);
    m_bFilling = false;
    FillButtonList(nSelect);
}

void CCustomizeDlg::UpdateCommandButtons()
{
    if (m_bFilling)
        return;
    const bool bEditable = CanEdit();
    const int nRow = m_pButtonList->currentRow();
    const int nCount = m_pButtonList->count();
    bool bCanAdd = false;
    if (const QListWidgetItem* pItem = m_pCommandList->currentItem(); pItem && bEditable) {
        const std::vector<unsigned> aIds = EditedLayout();
        const unsigned nId = pItem->data(Qt::UserRole).toUInt();
        bCanAdd = std::find(aIds.begin(), aIds.end(), nId) == aIds.end(); // a command shows once
    }
    m_pAddButton->setEnabled(bCanAdd);
    m_pRemoveButton->setEnabled(bEditable && nRow >= 0);
    m_pUpButton->setEnabled(bEditable && nRow > 0);
    m_pDownButton->setEnabled(bEditable && nRow >= 0 && nRow + 1 < nCount);
    m_pSeparatorButton->setEnabled(bEditable);
}

void CCustomizeDlg::OnAddCommand()
{
    const QListWidgetItem* pItem = m_pCommandList->currentItem();
    if (!pItem || !CanEdit())
        return;
    const unsigned nId = pItem->data(Qt::UserRole).toUInt();
    const std::vector<unsigned> aIds = EditedLayout();
    if (std::find(aIds.begin(), aIds.end(), nId) == aIds.end())
        InsertAfterSelection(nId);
}

void CCustomizeDlg::OnRemoveButton()
{
    std::vector<unsigned> aIds = EditedLayout();
    const int nRow = m_pButtonList->currentRow();
    if (nRow < 0 || std::size_t(nRow) >= aIds.size())
        return;
    aIds.erase(aIds.begin() + nRow);
    ApplyLayout(aIds, std::min(nRow, static_cast<int>(aIds.size()) - 1));
}

void CCustomizeDlg::OnMoveButton(int nStep)
{
    std::vector<unsigned> aIds = EditedLayout();
    const int nRow = m_pButtonList->currentRow();
    const int nTo = nRow + nStep;
    const int nCount = static_cast<int>(aIds.size());
    if (nRow < 0 || nRow >= nCount || nTo < 0 || nTo >= nCount)
        return;
    std::swap(aIds[std::size_t(nRow)], aIds[std::size_t(nTo)]);
    ApplyLayout(aIds, nTo);
}

void CCustomizeDlg::OnAddSeparator()
{
    if (CanEdit())
        InsertAfterSelection(0);
}

void CCustomizeDlg::InsertAfterSelection(unsigned nId)
{
    // After the selected item, or at the end.
    std::vector<unsigned> aIds = EditedLayout();
    const int nRow = m_pButtonList->currentRow();
    const auto nAt = nRow < 0 ? aIds.size() : std::min(aIds.size(), std::size_t(nRow) + 1);
    aIds.insert(aIds.begin() + static_cast<std::ptrdiff_t>(nAt), nId);
    ApplyLayout(aIds, static_cast<int>(nAt));
}

// --- Keyboard page ---------------------------------------------------------------------------

QWidget* CCustomizeDlg::CreateKeyboardPage()
{
    auto* pPage = new QWidget;
    m_pKeyTree = new QTreeWidget(pPage);
    m_pKeyTree->setObjectName(QLatin1String("keyTree"));
    m_pKeyTree->setColumnCount(2);
    m_pKeyTree->setHeaderLabels({tr("Command"), tr("Key")});
    m_pKeyTree->setRootIsDecorated(false);
    m_pKeyTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (const auto& [nId, pAction] : m_target.aCommands) {
        if (!pAction)
            continue;
        auto* pItem = new QTreeWidgetItem(m_pKeyTree);
        pItem->setIcon(0, pAction->icon());
        pItem->setText(0, CommandText(nId, pAction));
        pItem->setData(0, Qt::UserRole, nId);
    }
    FillKeyTree();

    m_pKeyEdit = new COneKeyEdit(pPage);
    m_pKeyEdit->setObjectName(QLatin1String("keyEdit"));
    m_pKeyNote = new QLabel(pPage);
    m_pKeyNote->setObjectName(QLatin1String("keyNote"));
    m_pKeyNote->setWordWrap(true);
    m_pAssignButton = new QPushButton(tr("&Assign"), pPage);
    m_pAssignButton->setObjectName(QLatin1String("assignKeyButton"));
    m_pRemoveKeyButton = new QPushButton(tr("&Remove"), pPage);
    m_pRemoveKeyButton->setObjectName(QLatin1String("removeKeyButton"));
    auto* pResetKeys = new QPushButton(tr("Reset A&ll"), pPage);
    pResetKeys->setObjectName(QLatin1String("resetKeysButton"));
    pResetKeys->setToolTip(tr("Give every command its default key"));

    connect(m_pKeyTree, &QTreeWidget::currentItemChanged, this, [this] { OnKeyCommandChanged(); });
    connect(m_pKeyEdit, &QKeySequenceEdit::keySequenceChanged, this, [this] { OnKeyEdited(); });
    connect(m_pAssignButton, &QPushButton::clicked, this, [this] { OnAssignKey(); });
    connect(m_pRemoveKeyButton, &QPushButton::clicked, this, [this] { OnRemoveKey(); });
    connect(pResetKeys, &QPushButton::clicked, this, [this] { OnResetKeys(); });

    auto* pKeyRow = new QHBoxLayout;
    auto* pKeyLabel = new QLabel(tr("Press new &key:"), pPage);
    pKeyLabel->setBuddy(m_pKeyEdit);
    pKeyRow->addWidget(pKeyLabel);
    pKeyRow->addWidget(m_pKeyEdit, 1);
    pKeyRow->addWidget(m_pAssignButton);
    auto* pButtonRow = new QHBoxLayout;
    pButtonRow->addWidget(m_pRemoveKeyButton);
    pButtonRow->addStretch();
    pButtonRow->addWidget(pResetKeys);
    auto* pLayout = new QVBoxLayout(pPage);
    pLayout->addWidget(m_pKeyTree);
    pLayout->addLayout(pKeyRow);
    pLayout->addWidget(m_pKeyNote);
    pLayout->addLayout(pButtonRow);

    OnKeyCommandChanged();
    return pPage;
}

void CCustomizeDlg::FillKeyTree()
{
    for (int i = 0; i < m_pKeyTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pItem = m_pKeyTree->topLevelItem(i);
        const QAction* pAction = CommandAction(m_target, pItem->data(0, Qt::UserRole).toUInt());
        QStringList aKeys;
        for (const QKeySequence& key : pAction->shortcuts())
            aKeys << key.toString(QKeySequence::NativeText);
        pItem->setText(1, aKeys.join(QLatin1String("; ")));
    }
}

unsigned CCustomizeDlg::SelectedKeyCommand() const
{
    const QTreeWidgetItem* pItem = m_pKeyTree->currentItem();
    return pItem ? pItem->data(0, Qt::UserRole).toUInt() : 0;
}

void CCustomizeDlg::OnKeyCommandChanged()
{
    m_pKeyEdit->clear();
    m_pKeyNote->clear();
    const unsigned nId = SelectedKeyCommand();
    const QAction* pAction = CommandAction(m_target, nId);
    m_pKeyEdit->setEnabled(pAction != nullptr);
    m_pRemoveKeyButton->setEnabled(pAction && !pAction->shortcuts().isEmpty());
    m_pAssignButton->setEnabled(false);
}

void CCustomizeDlg::OnKeyEdited()
{
    const unsigned nId = SelectedKeyCommand();
    const QKeySequence key = LastChord(m_pKeyEdit->keySequence());
    m_pAssignButton->setEnabled(nId != 0 && !key.isEmpty());
    const unsigned nOwner = KeyOwner(m_target, key, nId);
    if (nOwner == 0) {
        m_pKeyNote->clear();
        return;
    }
    m_pKeyNote->setText(tr("%1 runs \"%2\" now; assigning it takes it from that command.")
                            .arg(key.toString(QKeySequence::NativeText),
                                 CommandText(nOwner, CommandAction(m_target, nOwner))));
}

void CCustomizeDlg::OnAssignKey()
{
    const unsigned nId = SelectedKeyCommand();
    const QKeySequence key = LastChord(m_pKeyEdit->keySequence());
    if (nId == 0 || key.isEmpty())
        return;
    const unsigned nFromId = AssignKey(m_target, nId, key);
    FillKeyTree();
    OnKeyCommandChanged();
    if (nFromId != 0) {
        m_pKeyNote->setText(tr("%1 moved from \"%2\".")
                                .arg(key.toString(QKeySequence::NativeText),
                                     CommandText(nFromId, CommandAction(m_target, nFromId))));
    }
}

void CCustomizeDlg::OnRemoveKey()
{
    const unsigned nId = SelectedKeyCommand();
    if (nId == 0)
        return;
    AssignKey(m_target, nId, QKeySequence());
    FillKeyTree();
    OnKeyCommandChanged();
}

void CCustomizeDlg::OnResetKeys()
{
    ResetKeys(m_target);
    FillKeyTree();
    OnKeyCommandChanged();
}

QWidget* CCustomizeDlg::CreateOptionsPage()
{
    auto* pPage = new QWidget;
    auto* pText = new QLabel(tr("Once they have learned which commands you use, menus show "
                                "those and the basic ones first; \"Show All Commands\" at "
                                "the end of a menu shows the rest."),
                             pPage);
    pText->setWordWrap(true);
    auto* pReset = new QPushButton(tr("Reset my &usage data"), pPage);
    pReset->setObjectName("ResetUsage");
    connect(pReset, &QPushButton::clicked, this, [this] {
        if (m_target.resetMenuUsage)
            m_target.resetMenuUsage();
    });
    auto* pLayout = new QVBoxLayout(pPage);
    pLayout->addWidget(pText);
    pLayout->addWidget(pReset, 0, Qt::AlignLeft);
    pLayout->addStretch();
    return pPage;
}
