/*
 * Runs the application's main window: a tabbed workspace of document windows with menus, a
 * toolbar, a status bar and a saved layout. OnCreate builds it in a fixed order, because menus and
 * toolbar take their entries from the action map, and the personal menus and customisation then
 * work on the finished menus. A triggered action passes its id to RouteCommand, whose chain runs
 * from the active view through its document and this frame to the host. The same chain says what
 * is enabled, checked or renamed; it is asked on a timer, as menus open, before shortcut keys and
 * after commands. closeEvent saves the layout under the settings group that OnCreate reads back.
 */
#include "frame/MainFrame.h"

#include "frame/ChildFrame.h"
#include "frame/CommandTable.h"
#include "frame/CustomizeDlg.h"
#include "frame/FrameIds.h"
#include "frame/KeyboardState.h"
#include "frame/Looks.h"
#include "frame/PersonalMenus.h"
#include "frame/QuickCustomize.h"
#include "frame/ToolbarIcons.h"
#include "framework/Document.h"
#include "view/VexmoorView.h"
#include "view/ViewPrint.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <set>

namespace
{

// Caps what the File menu shows, even when the host remembers more; the ids used run from
// ID_FILE_MRU_FILE1 to three above it.
constexpr int RECENT_FILE_COUNT = 4;
constexpr int RECENT_DISPLAY_LENGTH = 30;
constexpr int IDLE_UPDATE_MS = 250;

// A recent file's menu text: the path cut to 30 characters, keeping the file name.
QString RecentFileText(int nIndex, const QString& strPath)
{
    QString strShown = strPath;
    if (strShown.size() > RECENT_DISPLAY_LENGTH) {
        const QString strName = QFileInfo(strPath).fileName();
        // The 4 is the length of ".../". For "/home/user/pictures/holiday/beach.bmp" (37
        // characters, name 9) the first 30 - 9 - 4 = 17 are kept, giving
        // "/home/user/pictur.../beach.bmp", exactly 30. A name of 26 characters or more leaves no
        // useful room for a path and is shown alone and uncut, so the result can then exceed 30.
        strShown =
            strName.size() + 4 >= RECENT_DISPLAY_LENGTH
                ? strName
                : strPath.left(RECENT_DISPLAY_LENGTH - strName.size() - 4) + ".../" + strName;
    }
    // Doubled after the cut, so that the limit counts visible characters and no pair is split. A
    // single ampersand would vanish and underline the next letter. The path is filled in last
    // below, so a "%1" inside a file name is left as it is.
    strShown.replace('&', "&&");
    return QStringLiteral("&%1 %2").arg(nIndex + 1).arg(strShown);
}

} // namespace

CMainFrame::CMainFrame(CFrameHost& host) : m_host(host)
{
    setWindowTitle(TEXT_APP_NAME);
    setAcceptDrops(true);
    setObjectName("MainFrame");
}

CMainFrame::~CMainFrame()
{
    // The filter sits on the whole application, so it is taken off before the teardown below sends
    // events through a half-destroyed frame.
    qApp->removeEventFilter(this);
    // The child frames go while this frame is whole: they tell it (and the application) so.
    if (m_pMdiArea) {
        // Removing windows can activate another one; without the disconnect that would call
        // OnSubWindowActivated in the middle of the deletion.
        disconnect(m_pMdiArea, nullptr, this, nullptr);
        delete m_pMdiArea;
        m_pMdiArea = nullptr;
    }
}

void CMainFrame::PrepareLookAndSize()
{
    // Runs once, whether called ahead of OnCreate or by it. Later calls leave a look or size
    // chosen in the meantime alone.
    if (m_bPrepared)
        return;
    m_bPrepared = true;
    OnSelectLook(static_cast<unsigned>(m_host.ApplicationLook()));
    // With nothing saved the byte array is empty, restoreGeometry returns false and the default
    // size is used.
    if (!restoreGeometry(m_host.Settings().value("Workspace/Geometry").toByteArray()))
        resize(1100, 760);
}

bool CMainFrame::OnCreate()
{
    PrepareLookAndSize();

    m_pMdiArea = new QMdiArea(this);
    // The area has a tab bar only in tabbed view, so the mode must be set before the search for a
    // QTabBar below. If none is found, the document menu button stays hidden.
    m_pMdiArea->setViewMode(QMdiArea::TabbedView);
    m_pMdiArea->setTabsClosable(true);
    m_pMdiArea->setTabsMovable(true);
    m_pMdiArea->setDocumentMode(true);
    setCentralWidget(m_pMdiArea);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, [this] { OnSubWindowActivated(); });
    // The document menu: a drop-down button at the right end of the tab area, which the tabs
    // (and their scroll buttons) make room for.
    m_pTabBar = m_pMdiArea->findChild<QTabBar*>();
    m_pDocumentMenuButton = new QToolButton(m_pMdiArea);
    m_pDocumentMenuButton->setObjectName("DocumentMenu");
    m_pDocumentMenuButton->setArrowType(Qt::DownArrow);
    m_pDocumentMenuButton->setAutoRaise(true);
    m_pDocumentMenuButton->setToolTip(tr("Open documents"));
    m_pDocumentMenuButton->setPopupMode(QToolButton::InstantPopup);
    auto* pDocumentMenu = new QMenu(m_pDocumentMenuButton);
    connect(pDocumentMenu, &QMenu::aboutToShow, this,
            [this, pDocumentMenu] { FillDocumentMenu(pDocumentMenu); });
    m_pDocumentMenuButton->setMenu(pDocumentMenu);
    // FitDocumentMenuButton shows it once the tab bar is visible and its place is known.
    m_pDocumentMenuButton->hide();
    if (m_pTabBar)
        m_pTabBar->installEventFilter(this);

    // The actions come first: the menus and toolbar look them up with m_aActions[nID], which would
    // insert a null entry for an id not made yet.
    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();

    // Personalised menus over every menu of the bar, down to the submenus; the pane menu
    // lists the bars as they are, so it always shows in full.
    std::set<unsigned> aCommands;
    for (const auto& [nID, pAction] : m_aActions)
        aCommands.insert(nID);
    m_pPersonalMenus = new CPersonalMenus(BasicCommands(), aCommands, this);
    std::vector<QMenu*> aMenus;
    for (QAction* pTop : menuBar()->actions()) {
        if (pTop->menu())
            aMenus.push_back(pTop->menu());
    }
    // Walks the menu tree with a vector as the stack: each menu taken off pushes its own submenus,
    // so nesting can go to any depth without recursion.
    while (!aMenus.empty()) {
        QMenu* pMenu = aMenus.back();
        aMenus.pop_back();
        if (pMenu->objectName() != "PaneMenu")
            m_pPersonalMenus->Attach(pMenu);
        for (QAction* pItem : pMenu->actions()) {
            if (pItem->menu())
                aMenus.push_back(pItem->menu());
        }
    }

    // m_customize is the record shared with the customise dialog and quick customising. It holds
    // plain pointers to the frame, toolbar and actions, so it is filled only once these exist.
    m_customize.pFrame = this;
    m_customize.pToolBar = m_pToolBar;
    for (const auto& [nID, pAction] : m_aActions)
        m_customize.aCommands.emplace_back(nID, pAction);
    m_customize.aDefaultButtons = DefaultToolbarButtons();
    m_customize.aDefaultKeys = DefaultCommandKeys();
    m_customize.resetMenuUsage = [this] { m_pPersonalMenus->ResetUsage(); };
    // Comes before LoadCustomization so that a context menu the host adds through AddContextMenu
    // is already in m_customize when the saved customisation is read.
    m_host.PreLoadState(*this);
    EnableQuickCustomize(m_customize);

    // The bars' layout and the user's customisation, as they were left.
    QSettings& settings = m_host.Settings();
    settings.beginGroup("Workspace");
    LoadCustomization(m_customize, settings);
    m_pPersonalMenus->Load(settings);
    // restoreState finds bars by object name and places only those that exist, so it has to follow
    // BuildToolBar. The key is the one closeEvent writes, in the same group.
    restoreState(settings.value("State").toByteArray());
    settings.endGroup();

    // A key may be a command's shortcut: the states are brought up to date first, so a
    // command that just became possible (Redo after an undo in the view) takes its key.
    qApp->installEventFilter(this);

    // Catches changes that no command or menu announces, such as a selection made in a view; they
    // show within about a quarter of a second.
    auto* pIdle = new QTimer(this);
    connect(pIdle, &QTimer::timeout, this, [this] {
        UpdateCommandStates();
        UpdateIndicators();
    });
    pIdle->start(IDLE_UPDATE_MS);
    UpdateCommandStates();
    return true;
}

QMenu* CMainFrame::AddContextMenu(const QString& strName,
                                  const std::vector<std::pair<unsigned, QString>>& aItems)
{
    // The frame owns the menu and the menu owns its items. The returned pointer is valid until the
    // same name is registered again, which deletes the menu.
    auto* pMenu = new QMenu(strName, this);
    CustomContextMenu menu{strName, pMenu, {}, {}};
    for (const auto& [nId, strText] : aItems) {
        // Commands no one here handles: shown, as a menu shows them, but disabled.
        auto* pAction = new QAction(strText, pMenu);
        pAction->setData(nId);
        pAction->setEnabled(false);
        menu.aOwnItems.emplace_back(nId, pAction);
        menu.aDefaultItems.push_back(nId);
    }
    // A name registered again replaces the menu it had.
    auto& aMenus = m_customize.aContextMenus;
    const auto it = std::find_if(aMenus.begin(), aMenus.end(),
                                 [&](const CustomContextMenu& m) { return m.strName == strName; });
    // Taken as an index because push_back may invalidate the iterator. For a new name it equals
    // the old size, which is where the new entry lands: with three menus registered, 3.
    const auto nIndex = static_cast<std::size_t>(it - aMenus.begin());
    if (it != aMenus.end()) {
        // The old menu's own items are its children and go with it, so the whole record is
        // replaced, not just the menu pointer.
        delete it->pMenu;
        *it = menu;
    } else {
        aMenus.push_back(menu);
    }
    // Lays the menu out with its items in the order given, addressing it by index now that the
    // list is final.
    SetContextMenuLayout(m_customize, nIndex, menu.aDefaultItems);
    return pMenu;
}

QAction* CMainFrame::MakeAction(unsigned nID, const QString& strText)
{
    auto* pAction = new QAction(strText, this);
    pAction->setData(nID);
    // An id without a row in the command table gets just its text, an icon if there is one, and
    // the routing below.
    if (const CommandRow* pRow = FindCommandRow(nID)) {
        pAction->setStatusTip(tr(pRow->prompt));
        pAction->setToolTip(tr(pRow->tip));
        pAction->setCheckable(pRow->bChecked);
        // A default-constructed key combination marks a command without a shortcut.
        if (pRow->key != QKeyCombination())
            pAction->setShortcut(QKeySequence(pRow->key));
    }
    const QIcon icon = ToolbarIcon(nID);
    if (!icon.isNull())
        pAction->setIcon(icon);
    connect(pAction, &QAction::triggered, this, [this, nID] {
        // Actions exist before the personal menus do, hence the test. Use is recorded before
        // routing and whatever the outcome, for menu, toolbar and shortcut alike, since all of
        // them trigger this one action.
        if (m_pPersonalMenus)
            m_pPersonalMenus->RecordUse(nID);
        RouteCommand(nID);
    });
    m_aActions[nID] = pAction;
    return pAction;
}

void CMainFrame::BuildActions()
{
    for (const CommandRow& row : CommandTable())
        MakeAction(row.nID, tr(row.menuText));
    // An action group is exclusive by default, so checking one look unchecks the one before.
    auto* pLooks = new QActionGroup(this);
    for (const LookStyle& look : Looks()) {
        QAction* pAction = MakeAction(look.nId, tr(look.menuText));
        pAction->setCheckable(true);
        pLooks->addAction(pAction);
    }
}

void CMainFrame::BuildMenus()
{
    QMenuBar* pBar = menuBar();
    QMenu* pFile = pBar->addMenu(tr("&File"));
    for (unsigned nID : {ID_FILE_OPEN, ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS})
        pFile->addAction(m_aActions[nID]);
    pFile->addSeparator();
    for (unsigned nID : {ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP})
        pFile->addAction(m_aActions[nID]);
    pFile->addSeparator();
    // A disabled placeholder that also marks the position: RebuildRecentFiles inserts the files in
    // front of it and shows it only while there are none.
    m_pRecentAnchor = pFile->addAction(tr("Recent File"));
    m_pRecentAnchor->setEnabled(false);
    m_pRecentMenu = pFile;
    pFile->addSeparator();
    pFile->addAction(m_aActions[ID_APP_EXIT]);

    QMenu* pEdit = pBar->addMenu(tr("&Edit"));
    pEdit->addAction(m_aActions[ID_EDIT_UNDO]);
    pEdit->addAction(m_aActions[ID_EDIT_REDO]);

    QMenu* pView = pBar->addMenu(tr("&View"));
    QMenu* pPanes = pView->addMenu(tr("&Toolbars and Docking Windows"));
    // OnCreate recognises the menu by this name and keeps it out of the personalised menus.
    pPanes->setObjectName("PaneMenu");
    connect(pPanes, &QMenu::aboutToShow, this, [this, pPanes] { FillPaneMenu(pPanes); });
    pView->addAction(m_aActions[ID_VIEW_STATUS_BAR]);
    QMenu* pLooks = pView->addMenu(tr("&Application Look"));
    QMenu* p2007 = nullptr;
    for (const LookStyle& look : Looks()) {
        if (look.nId >= ID_VIEW_APPLOOK_OFF_2007_BLUE) {
            // Made when the first look of this group turns up, so the submenu follows the looks
            // already added, and no empty submenu appears if there are none.
            if (!p2007)
                p2007 = pLooks->addMenu(tr("Office 200&7"));
            p2007->addAction(m_aActions[look.nId]);
        } else {
            pLooks->addAction(m_aActions[look.nId]);
        }
    }
    for (unsigned nID : {ID_VIEW_ZOOMOUT, ID_VIEW_NORMAL, ID_VIEW_ZOOMIN, ID_VIEW_FITWINDOW})
        pView->addAction(m_aActions[nID]);

    QMenu* pImage = pBar->addMenu(tr("&Image"));
    pImage->addAction(m_aActions[ID_IMAGE_ROTATELEFT]);
    pImage->addAction(m_aActions[ID_IMAGE_ROTATERIGHT]);
    pImage->addSeparator();
    pImage->addAction(m_aActions[ID_IMAGE_CROP]);

    m_pWindowMenu = pBar->addMenu(tr("&Window"));
    m_pWindowMenu->addAction(m_aActions[ID_WINDOW_NEW]);
    m_pWindowMenu->addAction(m_aActions[ID_WINDOWS_DIALOG]);

    QMenu* pHelp = pBar->addMenu(tr("&Help"));
    pHelp->addAction(m_aActions[ID_HELP_ABOUT]);

    // Every menu is brought up to date as it opens.
    for (QMenu* pMenu : pBar->findChildren<QMenu*>())
        connect(pMenu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    // Has to wait until the File menu and its placeholder are set; before that RebuildRecentFiles
    // returns without doing anything.
    RebuildRecentFiles();
}

void CMainFrame::BuildToolBar()
{
    m_pToolBar = addToolBar(tr("Standard"));
    // saveState and restoreState identify the bar by this name. Changing it would lose the
    // position users have saved.
    m_pToolBar->setObjectName("Standard");
    for (unsigned nID : DefaultToolbarButtons()) {
        // An id of 0 in the default list stands for a separator.
        if (nID == 0)
            m_pToolBar->addSeparator();
        else
            m_pToolBar->addAction(m_aActions[nID]);
    }
    // The customize button closes the bar.
    m_pToolBar->addAction(m_aActions[ID_CUSTOMIZE_BARS]);
}

QMenu* CMainFrame::createPopupMenu()
{
    // A right click on the bars lists every pane, then Customize..., as the View menu does.
    auto* pMenu = new QMenu(this);
    // Built afresh for each click; Qt's caller takes ownership of the returned menu.
    FillPaneMenu(pMenu);
    return pMenu;
}

void CMainFrame::BuildStatusBar()
{
    QStatusBar* pBar = statusBar();
    pBar->setObjectName("StatusBar");
    m_aPanes[PANE_MESSAGE] = new QLabel(tr(TEXT_READY));
    // The stretch factor of 1 gives this pane the width that the fixed ones leave over.
    pBar->addWidget(m_aPanes[PANE_MESSAGE], 1);
    // Each fixed pane holds its longest text.
    const char* aLongest[] = {nullptr, "CAP", "1600.0 %", "BMP", "(32767x32767x24)"};
    // Starts at 1 because the message pane has no fixed width, hence the nullptr at index 0. A new
    // pane needs its own entry in aLongest, or the loop reads past the end of the array.
    for (int i = 1; i < STATUS_PANE_COUNT; ++i) {
        auto* pPane = new QLabel();
        pPane->setAlignment(Qt::AlignCenter);
        // The 12 extra pixels keep the text off the pane's edges. Measuring the longest text up
        // front stops the panes from shifting as their contents change.
        pPane->setMinimumWidth(pPane->fontMetrics().horizontalAdvance(aLongest[i]) + 12);
        pBar->addPermanentWidget(pPane);
        m_aPanes[i] = pPane;
    }
    // Beside the message pane, while a file is read.
    m_pReadProgress = new QProgressBar();
    m_pReadProgress->setObjectName("ReadProgress");
    // Counts in thousandths, as ShowReadProgress is given them, while the text shows whole
    // percent: a value of 437 reads as 43 %.
    m_pReadProgress->setRange(0, 1000);
    // Wide enough for its text on one line: "Reading", a file name and the share.
    const int nDigit = pBar->fontMetrics().horizontalAdvance('0');
    m_pReadProgress->setMinimumWidth(nDigit * 32);
    m_pReadProgress->setMaximumWidth(nDigit * 48);
    m_pReadProgress->setToolTip(tr("Esc cancels the reading"));
    m_pReadProgress->hide();
    pBar->addWidget(m_pReadProgress);
    // The indicator shows "CAP" while Caps Lock is on, where the window system says;
    // elsewhere it stays blank.
    m_aPanes[PANE_CAPS]->setEnabled(false);
    UpdateIndicators();
}

void CMainFrame::FillPaneMenu(QMenu* pMenu)
{
    // The menu is refilled each time it opens. Clearing it does not destroy the entries, because
    // the toggle actions belong to their toolbars and the others to this frame.
    pMenu->clear();
    for (QToolBar* pBar : findChildren<QToolBar*>())
        pMenu->addAction(pBar->toggleViewAction());
    pMenu->addAction(m_aActions[ID_VIEW_STATUS_BAR]);
    pMenu->addSeparator();
    pMenu->addAction(m_aActions[ID_CUSTOMIZE_BARS]);
}

void CMainFrame::RebuildRecentFiles()
{
    if (!m_pRecentMenu)
        return;
    // Deleting an action also takes it out of the menu.
    for (QAction* pAction : m_aRecentActions)
        delete pAction;
    m_aRecentActions.clear();
    const QStringList aFiles = m_host.RecentFiles();
    m_pRecentAnchor->setVisible(aFiles.isEmpty());
    for (int i = 0; i < aFiles.size() && i < RECENT_FILE_COUNT; ++i) {
        auto* pAction = new QAction(RecentFileText(i, aFiles[i]), m_pRecentMenu);
        pAction->setStatusTip(tr("Open this document"));
        // The id carries the position in the list, not the path: the third file gets
        // ID_FILE_MRU_FILE1 + 2. These actions are not in m_aActions, so UpdateCommandStates does
        // not touch them.
        const unsigned nID = ID_FILE_MRU_FILE1 + static_cast<unsigned>(i);
        connect(pAction, &QAction::triggered, this, [this, nID] { RouteCommand(nID); });
        // Inserting each one before the fixed placeholder keeps the files in list order.
        m_pRecentMenu->insertAction(m_pRecentAnchor, pAction);
        m_aRecentActions.push_back(pAction);
    }
}

// --- Routing ----------------------------------------------------------------------------

std::vector<CCmdTarget*> CMainFrame::RoutingChain() const
{
    // From the most specific target to the most general. Without an active view only the frame and
    // the host remain. The pointers are not owned, so the chain is built anew for each use and not
    // kept.
    std::vector<CCmdTarget*> aChain;
    if (CVexmoorView* pView = ActiveView()) {
        aChain.push_back(pView);
        if (pView->GetDocument())
            aChain.push_back(pView->GetDocument());
    }
    // The method is const for its callers' sake, but a command target must be able to change
    // itself.
    aChain.push_back(const_cast<CMainFrame*>(this));
    aChain.push_back(&m_host);
    return aChain;
}

bool CMainFrame::RouteCommand(unsigned nID)
{
    const std::vector<CCmdTarget*> aChain = RoutingChain();
    const bool bRan = ExecuteCommand(aChain, nID);
    // Builds a new chain instead of reusing aChain, since the command may have closed the view or
    // document in it.
    UpdateCommandStates();
    return bRan;
}

void CMainFrame::UpdateCommandStates()
{
    CChildFrame* pActive = ActiveChildFrame();
    const QString strTitle = pActive ? QString("%1 - %2").arg(TEXT_APP_NAME, pActive->windowTitle())
                                     : QString(TEXT_APP_NAME);
    // This runs several times a second, so the title is set only when it differs.
    if (windowTitle() != strTitle)
        setWindowTitle(strTitle);
    const std::vector<CCmdTarget*> aChain = RoutingChain();
    for (const auto& [nID, pAction] : m_aActions) {
        const CCmdUI state = UpdateCommand(aChain, nID);
        // A command that nothing in the chain handles is greyed, even if no handler disabled it.
        pAction->setEnabled(state.IsHandled() && state.IsEnabled());
        // setChecked emits toggled but not triggered, and the routing hangs on triggered, so
        // showing a state here never runs the command.
        if (pAction->isCheckable())
            pAction->setChecked(state.Check() == 1);
        // A handler may supply its own wording; without one the action keeps the text it has.
        if (state.HasText())
            pAction->setText(QString::fromStdString(state.Text()));
    }
}

void CMainFrame::UpdateIndicators()
{
    // No value means that the state can't be told on this system, and the pane is left as it is.
    if (const std::optional<bool> bCaps = CapsLockState()) {
        // Off, the indicator is blank: a dimmed "CAP" reads as lit in some looks.
        m_aPanes[PANE_CAPS]->setEnabled(*bCaps);
        m_aPanes[PANE_CAPS]->setText(*bCaps ? "CAP" : "");
    }
}

QAction* CMainFrame::Action(unsigned nID) const
{
    // Uses find because m_aActions[nID] would add a null entry for an unknown id, and
    // UpdateCommandStates would then dereference it.
    const auto it = m_aActions.find(nID);
    return it == m_aActions.end() ? nullptr : it->second;
}

QMenu* CMainFrame::MenuBarPopup(const QString& strTitle) const
{
    for (QAction* pAction : menuBar()->actions()) {
        // Compares the text as displayed, with its ampersand and in the current language: "&File"
        // matches, "File" does not.
        if (pAction->text() == strTitle)
            return pAction->menu();
    }
    return nullptr;
}

bool CMainFrame::OnCmdMsg(unsigned nID, CCmdUI* pCmdUI)
{
    // The looks share one handler, so they are caught as a range of ids before the table. With
    // pCmdUI set the call asks for the state; with null it carries the command out. Returning true
    // ends the matter here.
    if (nID >= ID_VIEW_APPLOOK_WIN_2000 && nID <= ID_VIEW_APPLOOK_OFF_2007_AQUA) {
        if (pCmdUI) {
            pCmdUI->SetHandled();
            OnUpdateSelectLook(pCmdUI);
        } else {
            OnSelectLook(nID);
        }
        return true;
    }
    static const CCmdEntry<CMainFrame> s_aCommands[] = {
        {ID_WINDOWS_DIALOG, &CMainFrame::OnWindowsDialog, nullptr},
        {ID_CUSTOMIZE_BARS, &CMainFrame::OnCustomizeBars, nullptr},
        {ID_VIEW_STATUS_BAR, &CMainFrame::OnViewStatusBar, &CMainFrame::OnUpdateViewStatusBar},
        {ID_WINDOW_NEW, &CMainFrame::OnWindowNew, &CMainFrame::OnUpdateWindowNew},
        {ID_FILE_CLOSE, &CMainFrame::OnFileClose, &CMainFrame::OnUpdateNeedsDocument},
        {ID_APP_EXIT, &CMainFrame::OnAppExit, nullptr},
    };
    return DispatchCmdMsg<CMainFrame>(*this, s_aCommands, nID, pCmdUI);
}

// --- Commands ---------------------------------------------------------------------------

void CMainFrame::OnSelectLook(unsigned nID)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The host's value is what OnUpdateSelectLook compares with, so the menu's mark follows it.
    m_host.SetApplicationLook(static_cast<int>(nID));
    ApplyLook(nID, *qApp);
    update();
    QSettings& settings = m_host.Settings();
    // Saved at once and not at closing, so the choice outlasts a session that ends abruptly. The
    // full key relies on no settings group being open at this point.
    settings.setValue("Workspace/ApplicationLook", static_cast<int>(nID));
    QApplication::restoreOverrideCursor();
}

void CMainFrame::OnUpdateSelectLook(CCmdUI* pCmdUI)
{
    pCmdUI->SetRadio(static_cast<int>(pCmdUI->CommandId()) == m_host.ApplicationLook());
}

void CMainFrame::OnCustomizeBars()
{
    // show returns at once, so the command ends while the dialog is still open; it is therefore
    // allocated with new and not placed on the stack.
    auto* pDialog = new CCustomizeDlg(m_customize, this);
    pDialog->show();
}

void CMainFrame::OnWindowsDialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Windows"));
    auto* pList = new QListWidget(&dialog);
    // Row n of the list is aFrames[n]; both button handlers depend on the list staying unsorted.
    const std::vector<CChildFrame*> aFrames = ChildFrames();
    for (CChildFrame* pFrame : aFrames)
        pList->addItem(pFrame->windowTitle());
    pList->setCurrentRow(0);
    auto* pButtons = new QDialogButtonBox(&dialog);
    QPushButton* pActivate = pButtons->addButton(tr("&Activate"), QDialogButtonBox::AcceptRole);
    QPushButton* pClose = pButtons->addButton(tr("&Close Window"), QDialogButtonBox::ActionRole);
    pButtons->addButton(QDialogButtonBox::Cancel);
    auto* pLayout = new QVBoxLayout(&dialog);
    pLayout->addWidget(pList);
    pLayout->addWidget(pButtons);
    // The handlers below capture locals by reference, which works because exec does not return
    // until the dialog is finished.
    connect(pButtons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(pActivate, &QPushButton::clicked, &dialog, [&] {
        // With no windows open the current row is -1, hence the range test.
        const int nRow = pList->currentRow();
        if (nRow >= 0 && nRow < static_cast<int>(aFrames.size()))
            m_pMdiArea->setActiveSubWindow(aFrames[static_cast<std::size_t>(nRow)]);
        dialog.accept();
    });
    connect(pClose, &QPushButton::clicked, &dialog, [&] {
        const int nRow = pList->currentRow();
        // close returns false when the window refuses, for example after a Cancel; the dialog then
        // stays open for another choice.
        if (nRow >= 0 && nRow < static_cast<int>(aFrames.size()) &&
            aFrames[static_cast<std::size_t>(nRow)]->close())
            dialog.accept();
    });
    dialog.exec();
}

void CMainFrame::OnViewStatusBar()
{
    statusBar()->setVisible(!statusBar()->isVisible());
}

void CMainFrame::OnUpdateViewStatusBar(CCmdUI* pCmdUI)
{
    // isVisibleTo leaves out whether the frame itself is on screen, so the mark is right even
    // before the frame is first shown.
    pCmdUI->SetCheck(statusBar()->isVisibleTo(this) ? 1 : 0);
}

void CMainFrame::OnWindowNew()
{
    // The new window shares the active one's document. That is why closing and saving below work
    // per document and not per window.
    if (CChildFrame* pActive = ActiveChildFrame())
        CreateChildFrame(pActive->Document());
}

void CMainFrame::OnUpdateWindowNew(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(ActiveChildFrame() != nullptr);
}

void CMainFrame::OnFileClose()
{
    // Closes every window of the active document, asking once when it has unsaved changes.
    CChildFrame* pActive = ActiveChildFrame();
    if (!pActive)
        return;
    CVexmoorDoc* pDoc = pActive->Document();
    // False means that the user cancelled or the save did not go through; every window then stays
    // open.
    if (pDoc && !pDoc->SaveModified())
        return;
    // The question has been answered. With the flag still set, closing a window could raise it
    // again.
    if (pDoc)
        pDoc->SetModifiedFlag(false);
    // ChildFrames returns a copy, so closing windows does not disturb the loop. pDoc is only
    // compared from here on and not dereferenced, because the host hears of each closed window and
    // may let the document go.
    for (CChildFrame* pFrame : ChildFrames()) {
        if (pFrame->Document() == pDoc)
            pFrame->close();
    }
}

void CMainFrame::OnUpdateNeedsDocument(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(ActiveChildFrame() != nullptr);
}

void CMainFrame::OnAppExit()
{
    close();
}

// --- Frames -----------------------------------------------------------------------------

CChildFrame* CMainFrame::CreateChildFrame(CVexmoorDoc* pDoc)
{
    auto* pFrame = new CChildFrame(pDoc);
    // The area takes ownership of the window.
    m_pMdiArea->addSubWindow(pFrame);
    connect(pFrame, &CChildFrame::closed, this, [this](CVexmoorDoc* pClosed) {
        m_host.OnFrameClosed(pClosed);
        // Put off until control is back in the event loop, when the area has finished the close
        // and activeSubWindow gives the new window. Qt drops the call if this frame is destroyed
        // first.
        if (m_pMdiArea)
            QTimer::singleShot(0, this, [this] { OnSubWindowActivated(); });
    });
    pFrame->show();
    pFrame->View()->setFocus();
    return pFrame;
}

std::vector<CChildFrame*> CMainFrame::ChildFrames() const
{
    std::vector<CChildFrame*> aFrames;
    // There is no area before OnCreate, nor after the destructor has deleted it; both cases count
    // as no windows.
    if (!m_pMdiArea)
        return aFrames;
    for (QMdiSubWindow* pWindow : m_pMdiArea->subWindowList()) {
        if (auto* pFrame = qobject_cast<CChildFrame*>(pWindow))
            aFrames.push_back(pFrame);
    }
    return aFrames;
}

CChildFrame* CMainFrame::ActiveChildFrame() const
{
    return m_pMdiArea ? qobject_cast<CChildFrame*>(m_pMdiArea->activeSubWindow()) : nullptr;
}

CVexmoorView* CMainFrame::ActiveView() const
{
    CChildFrame* pFrame = ActiveChildFrame();
    return pFrame ? pFrame->View() : nullptr;
}

void CMainFrame::OnSubWindowActivated()
{
    CChildFrame* pFrame = ActiveChildFrame();
    // Lets the newly active document put its own texts in the status bar. When the last window
    // closes there is no frame, and only the title and commands are refreshed.
    if (pFrame && pFrame->Document())
        pFrame->Document()->UpdateStatusText();
    UpdateCommandStates();
}

void CMainFrame::SetPaneText(int nPane, const QString& strText)
{
    // Out-of-range panes and calls made before the status bar is built are ignored.
    if (nPane < 0 || nPane >= STATUS_PANE_COUNT || !m_aPanes[nPane])
        return;
    m_aPanes[nPane]->setText(strText);
    // Paints at once instead of waiting for the event loop, so a message appears even when long
    // work follows directly.
    m_aPanes[nPane]->repaint();
}

const QLabel* CMainFrame::Pane(int nPane) const
{
    return nPane >= 0 && nPane < STATUS_PANE_COUNT ? m_aPanes[nPane] : nullptr;
}

void CMainFrame::ShowReadProgress(const QString& strName, int nPermille)
{
    if (!m_pReadProgress)
        return;
    //: %1 is a file name, %p the share of it read so far
    m_pReadProgress->setFormat(tr("Reading %1: %p %").arg(strName));
    // nPermille runs from 0 to 1000, the range set in BuildStatusBar.
    m_pReadProgress->setValue(nPermille);
    m_pReadProgress->show();
}

void CMainFrame::HideReadProgress()
{
    if (m_pReadProgress)
        m_pReadProgress->hide();
}

QString CMainFrame::PaneText(int nPane) const
{
    return nPane >= 0 && nPane < STATUS_PANE_COUNT && m_aPanes[nPane] ? m_aPanes[nPane]->text()
                                                                      : QString();
}

// --- Closing and dropping ---------------------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* pEvent)
{
    // Every document with unsaved changes is asked about once; Cancel stops the close.
    std::set<CVexmoorDoc*> aAsked;
    for (CChildFrame* pFrame : ChildFrames()) {
        CVexmoorDoc* pDoc = pFrame->Document();
        // insert reports false for a document already met through another of its windows, so that
        // one is skipped.
        if (!pDoc || !aAsked.insert(pDoc).second)
            continue;
        if (!pDoc->SaveModified()) {
            pEvent->ignore();
            return;
        }
    }
    // Done only after every document has agreed. Had a flag been cleared inside the loop, a Cancel
    // at a later document would leave earlier changes unsaved but no longer marked.
    for (CVexmoorDoc* pDoc : aAsked)
        pDoc->SetModifiedFlag(false);
    // Nothing is written when the close was cancelled. The bars must still exist as the user left
    // them, so saving comes before the windows are closed.
    QSettings& settings = m_host.Settings();
    settings.beginGroup("Workspace");
    settings.setValue("Geometry", saveGeometry());
    settings.setValue("State", saveState());
    SaveCustomization(m_customize, settings);
    m_pPersonalMenus->Save(settings);
    settings.endGroup();
    m_pMdiArea->closeAllSubWindows();
    pEvent->accept();
    // Told last, once the layout is saved and the document windows have been asked to close.
    m_host.OnMainFrameClosed();
}

bool CMainFrame::eventFilter(QObject* pObject, QEvent* pEvent)
{
    // Sees the events of every object in the application, so each test checks the event type
    // before anything costly. Returning true swallows the event, which happens only for an Esc
    // typed in this window that did cancel a read; CancelShownRead is tested last so that no other
    // key reaches it.
    if (pEvent->type() == QEvent::ShortcutOverride)
        UpdateCommandStates();
    // Esc stops a read the user is waiting for; otherwise it goes where it always went.
    if (pEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Escape && pObject->isWidgetType() &&
        static_cast<QWidget*>(pObject)->window() == this && m_host.CancelShownRead())
        return true;
    // Updates the pane at once instead of at the next timer tick. Both press and release are
    // watched because the lock may change on either.
    if ((pEvent->type() == QEvent::KeyPress || pEvent->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_CapsLock)
        UpdateIndicators();
    if (pObject == m_pTabBar &&
        (pEvent->type() == QEvent::Resize || pEvent->type() == QEvent::Move ||
         pEvent->type() == QEvent::Show || pEvent->type() == QEvent::Hide))
        FitDocumentMenuButton();
    return QMainWindow::eventFilter(pObject, pEvent);
}

void CMainFrame::FitDocumentMenuButton()
{
    if (!m_pTabBar || !m_pDocumentMenuButton)
        return;
    // With no tabs showing there is nothing for the button to sit beside.
    if (!m_pTabBar->isVisible()) {
        m_pDocumentMenuButton->hide();
        return;
    }
    // The tab area lays its bar out across the whole width; the bar gives up the button's
    // width at its right end. Shrinking it sends a resize that finds it already fitted.
    const QRect rcBar = m_pTabBar->geometry();
    // With a bar 28 pixels high in an area 1000 wide, the button is 21 wide and starts at 979. A
    // bar reaching to 1000 is cut to 979; the resize this sends finds 979 not greater than 979 and
    // stops. The + 1 is there because QRect::right is the last pixel inside. In a very narrow
    // window the width is held at 0.
    const int nButton = rcBar.height() * 3 / 4;
    const int nRight = m_pMdiArea->width();
    if (rcBar.right() + 1 > nRight - nButton)
        m_pTabBar->setGeometry(rcBar.left(), rcBar.top(),
                               std::max(0, nRight - nButton - rcBar.left()), rcBar.height());
    m_pDocumentMenuButton->setGeometry(nRight - nButton, rcBar.top(), nButton, rcBar.height());
    m_pDocumentMenuButton->show();
    // The button and the tab bar are siblings in the area, so it is raised to keep the bar from
    // covering it.
    m_pDocumentMenuButton->raise();
}

void CMainFrame::FillDocumentMenu(QMenu* pMenu)
{
    // One item per window, in the order they were opened, the active one checked; choosing
    // one brings it up.
    pMenu->clear();
    QMdiSubWindow* pActive = m_pMdiArea->activeSubWindow();
    for (QMdiSubWindow* pWindow : m_pMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        QAction* pItem = pMenu->addAction(pWindow->windowTitle());
        pItem->setCheckable(true);
        pItem->setChecked(pWindow == pActive);
        // The window may close between the menu opening and the click; the QPointer is then null
        // and the click does nothing.
        connect(pItem, &QAction::triggered, this, [this, pWindow = QPointer(pWindow)] {
            if (pWindow)
                m_pMdiArea->setActiveSubWindow(pWindow);
        });
    }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* pEvent)
{
    // Only the presence of URLs is checked here; dropEvent sorts out which of them can be opened.
    if (pEvent->mimeData()->hasUrls())
        pEvent->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* pEvent)
{
    // Each local file is opened in the order dropped. Other URLs, such as web addresses, are
    // passed over without a message.
    for (const QUrl& url : pEvent->mimeData()->urls()) {
        if (url.isLocalFile())
            m_host.OpenDocumentFile(url.toLocalFile());
    }
    pEvent->acceptProposedAction();
}
