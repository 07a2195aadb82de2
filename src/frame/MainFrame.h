#pragma once
// The program's main window: a menu bar, the "Standard" toolbar, a status bar with five
// panes, and the documents as tabs. Commands from menus, buttons and keys are routed along
// the active view, its document, its frame, this frame and the application.

#include "frame/Customization.h"
#include "framework/CmdTarget.h"

#include <QLabel>
#include <QMainWindow>
#include <QStringList>

#include <map>
#include <vector>

class CPersonalMenus;
class QMdiArea;
class QTabBar;
class QToolButton;
class QMenu;
class QProgressBar;
class QSettings;
class CChildFrame;
class CMainFrame;
class CVexmoorDoc;
class CVexmoorView;

// What the main window needs of the application that owns it.
class CFrameHost : public CCmdTarget
{
public:
    virtual QSettings& Settings() = 0;
    virtual bool OpenDocumentFile(const QString& strPath) = 0;
    virtual QStringList RecentFiles() const = 0;
    // A child frame went away; the document may have no views left.
    virtual void OnFrameClosed(CVexmoorDoc* pDoc) = 0;
    virtual int ApplicationLook() const = 0;
    virtual void SetApplicationLook(int nLook) = 0;
    // Called once the bars and commands exist, before the saved layout is loaded: the place
    // to register context menus (AddContextMenu) so their saved items apply.
    virtual void PreLoadState(CMainFrame& frame) = 0;
    // Esc was pressed in the window: cancels the read of the file the user is looking at, if
    // one is running; false when there is none, and the key goes on as usual.
    virtual bool CancelShownRead() = 0;
    // The main window closed: the program is ending, and no read it waits for is of use.
    virtual void OnMainFrameClosed() {}
};

inline constexpr const char TEXT_APP_NAME[] = "Vexmoor";
inline constexpr const char TEXT_READY[] = QT_TRANSLATE_NOOP("CMainFrame", "Ready");
inline constexpr int STATUS_PANE_COUNT = 5;

class CMainFrame : public QMainWindow, public CCmdTarget
{
    Q_OBJECT

public:
    explicit CMainFrame(CFrameHost& host);
    ~CMainFrame() override;

    // Builds bars, menus and panes, applies the stored look; false when something failed.
    bool OnCreate();
    // The look and the size the window was left with, before anything of it is built: what
    // work begun while it is built (the read of a file named at start) needs to know of it.
    // OnCreate does it unless it was done.
    void PrepareLookAndSize();

    // A new frame with a view of pDoc, shown as a tab.
    CChildFrame* CreateChildFrame(CVexmoorDoc* pDoc);
    std::vector<CChildFrame*> ChildFrames() const;
    CChildFrame* ActiveChildFrame() const;
    CVexmoorView* ActiveView() const;

    void SetPaneText(int nPane, const QString& strText);
    QString PaneText(int nPane) const;
    const QLabel* Pane(int nPane) const;
    // The status bar's progress bar for a file being read: the file's name and the share read
    // in thousandths. HideReadProgress takes it away.
    void ShowReadProgress(const QString& strName, int nPermille);
    void HideReadProgress();
    const QProgressBar* ReadProgressBar() const { return m_pReadProgress; }

    // Runs a command as a menu item would, along the routing chain; false when nothing ran.
    bool RouteCommand(unsigned nID);
    // Brings every action's enabled, checked and text state up to date.
    void UpdateCommandStates();
    // The status bar's lock-key indicator.
    void UpdateIndicators();
    QAction* Action(unsigned nID) const;
    QMenu* MenuBarPopup(const QString& strTitle) const;
    QToolBar* StandardToolBar() const { return m_pToolBar; }
    const CustomizeTarget& Customization() const { return m_customize; }
    // Registers a context menu the Customize dialog offers for editing, with its own commands
    // (id, menu text) as its default items; the application shows the menu where it wants.
    // Returns the menu, which the frame owns.
    QMenu* AddContextMenu(const QString& strName,
                          const std::vector<std::pair<unsigned, QString>>& aItems);
    CPersonalMenus& PersonalMenus() const { return *m_pPersonalMenus; }

    void OnSelectLook(unsigned nID);
    void OnUpdateSelectLook(CCmdUI* pCmdUI);
    void OnCustomizeBars();
    void OnWindowsDialog();
    void OnViewStatusBar();
    void OnUpdateViewStatusBar(CCmdUI* pCmdUI);
    void OnWindowNew();
    void OnUpdateWindowNew(CCmdUI* pCmdUI);
    void OnFileClose();
    void OnUpdateNeedsDocument(CCmdUI* pCmdUI);
    void OnAppExit();
    void RebuildRecentFiles();

    bool OnCmdMsg(unsigned nID, CCmdUI* pCmdUI) override;
    // The bars' own menu (a right click on them): every pane, then Customize... .
    QMenu* createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    QAction* MakeAction(unsigned nID, const QString& strText);
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void FillPaneMenu(QMenu* pMenu);
    std::vector<CCmdTarget*> RoutingChain() const;
    void OnSubWindowActivated();
    void FitDocumentMenuButton();
    void FillDocumentMenu(QMenu* pMenu);

    CFrameHost& m_host;
    QMdiArea* m_pMdiArea = nullptr;
    CPersonalMenus* m_pPersonalMenus = nullptr;
    QTabBar* m_pTabBar = nullptr;
    QToolButton* m_pDocumentMenuButton = nullptr; // at the right end of the tabs
    QToolBar* m_pToolBar = nullptr;
    QMenu* m_pRecentMenu = nullptr;
    QMenu* m_pWindowMenu = nullptr;
    QAction* m_pRecentAnchor = nullptr;
    std::vector<QAction*> m_aRecentActions;
    std::map<unsigned, QAction*> m_aActions;
    QLabel* m_aPanes[STATUS_PANE_COUNT] = {};
    QProgressBar* m_pReadProgress = nullptr;
    CustomizeTarget m_customize;
    bool m_bPrepared = false; // PrepareLookAndSize has run
};
