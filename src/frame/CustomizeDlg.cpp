// The Customize dialog: bars, toolbar buttons and context-menu items, keys, and the
// personalised menus' option; every change applies at once.

#include "frame/CustomizeDlg.h"

#include "frame/FrameIds.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// The last key combination typed: the edit records one combination per command.
QKeySequence LastChord(const QKeySequence& key)
{
    // The guard is needed because an empty sequence has no last entry to index. Ctrl+K, Ctrl+C
    // gives Ctrl+C.
    return key.isEmpty() ? QKeySequence() : QKeySequence(key[key.count() - 1]);
}

// Each press replaces the key shown, so the field always holds a single combination.
class COneKeyEdit : public QKeySequenceEdit
{
public:
    using QKeySequenceEdit::QKeySequenceEdit;

protected:
    // The base class adds each press to the sequence being typed, so it must run first. With
    // Ctrl+K shown, pressing Ctrl+C makes two combinations, and the cut leaves Ctrl+C.
    void keyPressEvent(QKeyEvent* pEvent) override
    {
        QKeySequenceEdit::keyPressEvent(pEvent);
        if (keySequence().count() > 1)
            setKeySequence(LastChord(keySequence()));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

CCustomizeDlg::CCustomizeDlg(const CustomizeTarget& target, QWidget* pParent)
    : QDialog(pParent ? pParent : target.pFrame), m_target(target)
{
    // Closing deletes the dialog, so it has to be created with new, and its pointer must not be
    // used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Customize"));

    auto* pTabs = new QTabWidget(this);
    pTabs->addTab(CreateToolbarsPage(), tr("Toolbars"));
    pTabs->addTab(CreateCommandsPage(), tr("Commands"));
    pTabs->addTab(CreateKeyboardPage(), tr("Keyboard"));
    if (m_target.resetMenuUsage)
        pTabs->addTab(CreateOptionsPage(), tr("Options"));

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The standard Close button has the reject role and so arrives as rejected; close() then also
    // triggers the deletion set above.
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pTabs);
    pLayout->addWidget(pButtons);

    // The dialog may outlive the toolbar while the frame closes: forget it then.
    if (m_target.pToolBar) {
        // Clears the dialog's own copy of the target. From then on ToolbarLayout gives an empty
        // list and CanEdit refuses the toolbar, while context menus can still be edited.
        connect(m_target.pToolBar, &QObject::destroyed, this,
                [this] { m_target.pToolBar = nullptr; });
        // The bar may already be watched from CreateToolbarsPage; installing the same filter again
        // does not make Qt call it twice.
        m_target.pToolBar->installEventFilter(this);
    }
}

// Keeps the dialog's lists in step with changes made to the bars from outside. Events are only
// observed here and then go on to the base class.
bool CCustomizeDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    switch (pEvent->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
        // Alt+drag or another caller changed the toolbar: show it once the change is complete.
        if (pWatched == m_target.pToolBar && !m_bFilling && !m_bRefreshPending) {
            // Rebuilding a toolbar sends an event for each action removed or added. The first one
            // schedules the refresh and the rest find the flag set. The zero timer fires once
            // control is back in the event loop, when the bar is whole again.
            m_bRefreshPending = true;
            // With the dialog as context, the call is dropped if the dialog is deleted before the
            // timer fires.
            QTimer::singleShot(0, this, [this] {
                m_bRefreshPending = false;
                FillButtonList(m_pButtonList->currentRow());
            });
        }
        break;
    // These events report a bar's own show or hide even while the frame is not visible, which
    // agrees with the isHidden test in FillBarList.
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
    // Created without a parent: addTab takes ownership of the page, and the page owns its widgets.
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
            // Row i of the list and m_pBars[i] must describe the same bar, so an added item gets
            // its pointer pushed in the same step. The QPointer turns null when a bar is deleted,
            // so the row can stay and keep the numbering.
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
    // Setting a check state emits itemChanged. Without the flag, OnBarItemChanged would run before
    // all rows are up to date and could apply old marks to the bars.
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
        // isHidden() equal to bShow means that bar and mark disagree: hidden but checked, or shown
        // but unchecked. Only such a bar is changed; the rows that were not clicked normally agree
        // already.
        if (pBar && pBar->isHidden() == bShow)
            pBar->setVisible(bShow);
    }
}

void CCustomizeDlg::OnResetToolbar()
{
    // The flag keeps eventFilter from scheduling a refresh for this rebuild, and the list is
    // filled once afterwards. It shows whatever the Commands page is editing, which need not be
    // the toolbar.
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
    // The item data tells what is edited: -1 for the toolbar, otherwise the index into
    // aContextMenus. EditsToolbar and EditedMenu rely on this.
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

    // Connected only now because the first addItem already changes the current index, and the
    // handler uses the lists, the label and the buttons, which did not exist at that point.
    connect(m_pEditedList, &QComboBox::currentIndexChanged, this, [this] {
        // The button list is filled last because it ends in UpdateCommandButtons, which needs both
        // lists to belong to the new choice.
        FillCommandList();
        FillButtonList(-1);
    });
    connect(m_pAddButton, &QPushButton::clicked, this, [this] { OnAddCommand(); });
    connect(m_pRemoveButton, &QPushButton::clicked, this, [this] { OnRemoveButton(); });
    connect(m_pUpButton, &QPushButton::clicked, this, [this] { OnMoveButton(-1); });
    connect(m_pDownButton, &QPushButton::clicked, this, [this] { OnMoveButton(1); });
    connect(m_pSeparatorButton, &QPushButton::clicked, this, [this] { OnAddSeparator(); });
    connect(pResetEdited, &QPushButton::clicked, this, [this] {
        // EditsToolbar has to be asked first, since the toolbar's -1 is no index into
        // aContextMenus.
        ApplyLayout(EditsToolbar() ? m_target.aDefaultButtons
                                   : m_target.aContextMenus[EditedMenu()].aDefaultItems,
                    -1);
    });
    connect(m_pCommandList, &QListWidget::currentRowChanged, this,
            [this] { UpdateCommandButtons(); });
    // A double-click bypasses the Add button and its disabled state, so OnAddCommand makes the
    // same checks itself.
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

// Valid only when EditsToolbar() is false: for the toolbar, -1 would become a huge unsigned index.
std::size_t CCustomizeDlg::EditedMenu() const
{
    return static_cast<std::size_t>(m_pEditedList->currentData().toInt());
}

// A context menu can be edited at any time, the toolbar only while it exists.
bool CCustomizeDlg::CanEdit() const
{
    return !EditsToolbar() || m_target.pToolBar != nullptr;
}

// Read from the live toolbar or menu on each call rather than kept in the dialog, so an edit
// starts from the present state and does not undo changes made elsewhere.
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
        // The id travels with the item, so OnAddCommand does not depend on row numbers, which
        // shift when a menu's own commands stand in front.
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
    // Clearing and selecting emit currentRowChanged. With the flag set, UpdateCommandButtons skips
    // these calls and runs once at the end on a complete list.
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
    // Limits the row to the list: 5 with three items selects row 2, and an empty list gives -1,
    // which selects nothing. Callers pass -1 to start without a selection.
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
    // The list is read back from the bar or menu, not from aIds, so ids that were skipped there do
    // not show up as rows.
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
    // With four items, row 3 is the last: 3 + 1 < 4 is false, so Move Down is off. Without a
    // selection nRow is -1, and Remove, Move Up and Move Down are all off.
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
    // The list can lag behind the layout while a refresh from eventFilter is pending, so the row
    // is checked against the layout just read.
    if (nRow < 0 || std::size_t(nRow) >= aIds.size())
        return;
    aIds.erase(aIds.begin() + nRow);
    // Selects the item that moved into the gap, so Remove can be pressed repeatedly. Removing row
    // 3 of four leaves size 3 and selects row 2; removing the only item gives -1.
    ApplyLayout(aIds, std::min(nRow, static_cast<int>(aIds.size()) - 1));
}

// nStep is -1 for up and 1 for down. The entry changes places with its neighbour, a separator
// counting like any other entry, and the selection follows it so that it can be moved on.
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
    // With row 1 of four selected the new entry goes to index 2; without a selection it goes to
    // index 4, the end. The limit covers a layout that has become shorter than the list.
    // ApplyLayout then selects the new entry.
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
    // Rows are created once, in command order, and carry the command id; later only their key
    // column is rewritten. Entries without an action are left out, because FillKeyTree uses the
    // action of each row without testing it.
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

    // Sets the key controls to match the current selection. It uses the edit, the note and both
    // buttons, so it must come after they are created.
    OnKeyCommandChanged();
    return pPage;
}

void CCustomizeDlg::FillKeyTree()
{
    for (int i = 0; i < m_pKeyTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* pItem = m_pKeyTree->topLevelItem(i);
        const QAction* pAction = CommandAction(m_target, pItem->data(0, Qt::UserRole).toUInt());
        // A command can hold several shortcuts and all are shown, although assigning a key on this
        // page leaves it with one.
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
    // Clearing the edit can call OnKeyEdited, so it is done before the buttons get their final
    // state.
    m_pKeyEdit->clear();
    m_pKeyNote->clear();
    const unsigned nId = SelectedKeyCommand();
    const QAction* pAction = CommandAction(m_target, nId);
    m_pKeyEdit->setEnabled(pAction != nullptr);
    m_pRemoveKeyButton->setEnabled(pAction && !pAction->shortcuts().isEmpty());
    // A newly chosen command has no key typed for it yet; OnKeyEdited enables the button once
    // there is one.
    m_pAssignButton->setEnabled(false);
}

void CCustomizeDlg::OnKeyEdited()
{
    const unsigned nId = SelectedKeyCommand();
    // Cut here as well, because the signal may arrive before COneKeyEdit has shortened the
    // sequence.
    const QKeySequence key = LastChord(m_pKeyEdit->keySequence());
    m_pAssignButton->setEnabled(nId != 0 && !key.isEmpty());
    // The selected command is left out, so typing a key it already has gives no warning. An empty
    // key has no owner and clears the note.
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
    // The whole column is refreshed because another command may have lost its key as well.
    FillKeyTree();
    OnKeyCommandChanged();
    // The message comes last because OnKeyCommandChanged clears the note.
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
    // An empty sequence removes all shortcuts of this command and takes nothing from the others.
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
        // The page is built only when the callback is set; the test repeats this at the click,
        // since calling an empty std::function throws.
        if (m_target.resetMenuUsage)
            m_target.resetMenuUsage();
    });
    auto* pLayout = new QVBoxLayout(pPage);
    pLayout->addWidget(pText);
    pLayout->addWidget(pReset, 0, Qt::AlignLeft);
    pLayout->addStretch();
    return pPage;
}
