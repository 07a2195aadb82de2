// The main window: its menus, bars, looks and tabs, and what it shows of a document.

#include "app/VexmoorApp.h"

#include "AppTest.h"
#include "JpegTestSupport.h"
#include "TestSupport.h"
#include "frame/ChildFrame.h"
#include "frame/CustomizeDlg.h"
#include "frame/FrameIds.h"
#include "frame/PersonalMenus.h"
#include "view/ViewPrint.h"

#include <QApplication>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdint>

using namespace vexmoor::test;

namespace
{

// Action texts of a menu, separators as "-", submenus by their title.
QStringList MenuTexts(QMenu* pMenu)
{
    QStringList aTexts;
    // Every action is read, hidden ones too, and aboutToShow is not emitted, so the result is the
    // menu as it stands. The folding test below needs a list of the visible entries instead and
    // builds it separately.
    for (QAction* pAction : pMenu->actions())
        aTexts << (pAction->isSeparator() ? QString("-") : pAction->text());
    return aTexts;
}

TEST_F(AppTest, BarsEndWithTheCustomizeButtonAndListEveryPane)
{
    // The toolbar's last button and the bars' own menu both lead to Customize...; the menu
    // lists the panes first. New and Quick Print are commands the dialog can offer.
    Start();
    auto* pBar = Frame()->findChild<QToolBar*>("Standard");
    ASSERT_NE(pBar, nullptr);
    ASSERT_FALSE(pBar->actions().isEmpty());
    EXPECT_EQ(pBar->actions().back(), Frame()->Action(ID_CUSTOMIZE_BARS));
    EXPECT_FALSE(pBar->actions().back()->icon().isNull());
    // The caller owns the menu that createPopupMenu returns, so the smart pointer deletes it at
    // the end of the test.
    std::unique_ptr<QMenu> pMenu(Frame()->createPopupMenu());
    ASSERT_NE(pMenu, nullptr);
    EXPECT_EQ(MenuTexts(pMenu.get()),
              (QStringList{"Standard", "&Status Bar", "-", "Customize..."}));
    // Neither the File menu nor the toolbar shows these two (see MenusAndToolbarAsBuilt), so their
    // actions have to exist without being placed anywhere.
    for (unsigned nID : {ID_FILE_NEW, ID_FILE_PRINT_DIRECT})
        EXPECT_NE(Frame()->Action(nID), nullptr) << nID;
    Frame()->Action(ID_FILE_NEW)->trigger();
    EXPECT_EQ(m_pApp->Documents().size(), 1u) << "New makes an empty document";
}

TEST_F(AppTest, EditContextMenuIsOfferedForCustomizingAndKept)
{
    Start();
    const auto& aMenus = Frame()->Customization().aContextMenus;
    ASSERT_EQ(aMenus.size(), 1u);
    EXPECT_EQ(aMenus[0].strName, "Edit");
    EXPECT_EQ(ContextMenuLayout(Frame()->Customization(), 0),
              (std::vector<unsigned>{ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}));
    EXPECT_EQ(MenuTexts(aMenus[0].pMenu),
              (QStringList{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}));
    SetContextMenuLayout(Frame()->Customization(), 0, {ID_EDIT_PASTE, 0, ID_IMAGE_CROP});
    // Both shutdown steps come before the second application starts, because it reads the same
    // settings.ini and can only find what has been written by then. The 0 in the middle of the
    // layout has to survive the round trip as well as the command IDs.
    ASSERT_TRUE(Frame()->close());
    m_pApp->ExitInstance();

    CVexmoorApp again(m_dir.filePath("settings.ini"));
    ASSERT_TRUE(again.InitInstance({}));
    EXPECT_EQ(ContextMenuLayout(again.MainFrame()->Customization(), 0),
              (std::vector<unsigned>{ID_EDIT_PASTE, 0, ID_IMAGE_CROP}));
}

TEST_F(AppTest, MenusAndToolbarAsBuilt)
{
    Start();
    // Each text holds the access key after "&" and, behind a tab, the shortcut that QMenu draws in
    // its own column. No document has been opened here, and the recent list is the single "Recent
    // File" entry.
    EXPECT_EQ(MenuTexts(Frame()->MenuBarPopup("&File")),
              (QStringList{"&Open...\tCtrl+O", "&Close", "&Save\tCtrl+S", "Save &As...", "-",
                           "&Print...\tCtrl+P", "Print Pre&view", "P&rint Setup...", "-",
                           "Recent File", "-", "E&xit"}));
    EXPECT_EQ(MenuTexts(Frame()->MenuBarPopup("&Edit")),
              (QStringList{"&Undo\tCtrl+Z", "&Redo\tCtrl+Y"}));
    EXPECT_EQ(MenuTexts(Frame()->MenuBarPopup("&View")),
              (QStringList{"&Toolbars and Docking Windows", "&Status Bar", "&Application Look",
                           "Zoom &Out", "&Normal View", "Zoom &In", "&Fit to Window\tCtrl+0"}));
    EXPECT_EQ(MenuTexts(Frame()->MenuBarPopup("&Image")),
              (QStringList{"Rotate &Left 90", "Rotate &Right 90", "-", "&Crop"}));
    EXPECT_EQ(MenuTexts(Frame()->MenuBarPopup("&Window")),
              (QStringList{"&New Window", "&Windows..."}));
    EXPECT_EQ(MenuTexts(Frame()->MenuBarPopup("&Help")), (QStringList{"&About Vexmoor..."}));
    // Submenus are reached by position: index 2 is "&Application Look" in the View list checked
    // above, and index 5 below is "Office 200&7". Inserting an entry before either one shifts
    // these numbers.
    QMenu* pLooks = Frame()->MenuBarPopup("&View")->actions()[2]->menu();
    ASSERT_NE(pLooks, nullptr);
    EXPECT_EQ(MenuTexts(pLooks),
              (QStringList{"Windows &2000", "Office &XP", "&Windows XP", "Office 200&3",
                           "Visual Studio.NET 200&5", "Office 200&7"}));
    EXPECT_EQ(MenuTexts(pLooks->actions()[5]->menu()),
              (QStringList{"&Blue Style", "B&lack Style", "&Silver Style", "&Aqua Style"}));

    // The toolbar is compared by tool tips, which are plain: the menu has "&Open...\tCtrl+O" where
    // the tip is just "Open".
    QStringList aTips;
    for (QAction* pAction : Frame()->StandardToolBar()->actions())
        aTips << (pAction->isSeparator() ? QString("-") : pAction->toolTip());
    EXPECT_EQ(aTips, (QStringList{"Open", "Save", "Save As", "-", "Undo", "Redo", "-", "Zoom out",
                                  "Normal view", "Zoom in", "-", "Rotate Left", "Rotate right", "-",
                                  "Selecting", "Cropping image", "About", "Customize"}));
    EXPECT_EQ(Frame()->Action(ID_FILE_OPEN)->statusTip(), "Open an existing document");
}

TEST_F(AppTest, OpenShowsTheImageAndUpdatesCommands)
{
    Start();
    // The path is queued before the command runs, since the file dialog is answered from this list
    // while RouteCommand is still executing. The request itself is then found in m_aDialogs.
    m_aDialogPaths << WriteImage("wide.bmp", 640, 480);
    ASSERT_TRUE(Frame()->RouteCommand(ID_FILE_OPEN));
    ASSERT_EQ(m_aDialogs.size(), 1u);
    EXPECT_EQ(m_aDialogs[0].strTitle, "Open image file");
    ASSERT_EQ(m_pApp->Documents().size(), 1u);
    EXPECT_EQ(Frame()->PaneText(PANE_FORMAT), "BMP");
    EXPECT_EQ(Frame()->PaneText(PANE_SIZE), "(640x480x24)");
    EXPECT_EQ(Frame()->windowTitle(), "Vexmoor - wide.bmp");

    // The update rewrites texts as well as enabled states: straight after Start the entry reads
    // "&Undo\tCtrl+Z", and with a document open it carries the number of steps, "Undo
    // (0)\tCtrl+Z".
    Frame()->UpdateCommandStates();
    EXPECT_EQ(Frame()->Action(ID_EDIT_UNDO)->text(), "Undo (0)\tCtrl+Z");
    EXPECT_FALSE(Frame()->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_EQ(Frame()->Action(ID_EDIT_REDO)->text(), "Redo\tCtrl+Y");
    EXPECT_FALSE(Frame()->Action(ID_EDIT_REDO)->isEnabled());
    EXPECT_FALSE(Frame()->Action(ID_VIEW_NORMAL)->isEnabled());
    EXPECT_TRUE(Frame()->Action(ID_TOOL_SELECT)->isChecked());
    for (int i = 0; i < 5; ++i)
        Frame()->RouteCommand(ID_VIEW_ZOOMIN);
    // The five steps are enough to reach the largest zoom, 1600 %, where the command turns itself
    // off. The loop ignores what RouteCommand returns, so a step refused at the limit would not
    // fail the test.
    EXPECT_FALSE(Frame()->Action(ID_VIEW_ZOOMIN)->isEnabled());
    EXPECT_EQ(Frame()->PaneText(PANE_ZOOM), "1600 %");
    // Nothing is selected: Crop changes nothing and records no step.
    Frame()->RouteCommand(ID_IMAGE_CROP);
    EXPECT_EQ(Frame()->Action(ID_EDIT_UNDO)->text(), "Undo (0)\tCtrl+Z");
    EXPECT_FALSE(Frame()->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_EQ(Frame()->PaneText(PANE_SIZE), "(640x480x24)");
}

TEST_F(AppTest, LooksAreAppliedAndStored)
{
    Start();
    // 210 comes twice because choosing the look already in use must leave it checked, not toggle
    // it off.
    for (unsigned nID : {217u, 218u, 210u, 210u}) {
        ASSERT_TRUE(Frame()->RouteCommand(nID));
        // The setting is read back after each command, so a look has to be stored when it is
        // chosen and not only at exit.
        EXPECT_EQ(Stored().value("Workspace/ApplicationLook").toInt(), static_cast<int>(nID));
        for (unsigned nLook = 210; nLook <= 218; ++nLook)
            EXPECT_EQ(Frame()->Action(nLook)->isChecked(), nLook == nID) << nLook;
    }
}

TEST_F(AppTest, RecentFilesFollowOpenAndSave)
{
    Start();
    const QString strFirst = WriteImage("first.bmp", 8, 8);
    ASSERT_NE(m_pApp->OpenDocument(strFirst), nullptr);
    EXPECT_EQ(m_pApp->RecentFiles(), QStringList{strFirst});
    // Save As gives the open document a new path, which goes to the front of the list while the
    // old one moves down: first.bmp alone becomes second.png, first.bmp.
    m_aDialogPaths << m_dir.filePath("second.png");
    ASSERT_TRUE(Frame()->RouteCommand(ID_FILE_SAVE_AS));
    EXPECT_EQ(m_pApp->RecentFiles(), (QStringList{m_dir.filePath("second.png"), strFirst}));
    m_pApp->ExitInstance();
    // The stored keys count from 1 with the newest file first, so File1 is the path saved last.
    EXPECT_EQ(Stored().value("Recent File List/File1").toString(), m_dir.filePath("second.png"));
    EXPECT_EQ(Stored().value("Recent File List/File2").toString(), strFirst);
    QStringList aTexts = MenuTexts(Frame()->MenuBarPopup("&File"));
    // The second alternative accepts any text after the "&1 " prefix, so an entry that shows a
    // shortened path passes too.
    EXPECT_TRUE(aTexts.contains("&1 " + m_dir.filePath("second.png")) ||
                aTexts.filter("&1 ").size() == 1);
}

// After a JPEG save the status bar says whether the file's blocks were moved or encoded anew,
// and why they could not be moved.
TEST_F(AppTest, StatusBarSaysHowAJpegWasSaved)
{
    Start();
    const QString strPath = m_dir.filePath("photo.jpg");
    ASSERT_TRUE(WriteBytes(strPath.toStdString(), MakeJpeg(64, 48, JpegSampling::S420, false)));
    CVexmoorDoc* pDoc = m_pApp->OpenDocument(strPath);
    ASSERT_NE(pDoc, nullptr);
    // The picture is 64x48, and both sides are multiples of 16 (4 and 3 blocks), so no partial
    // block at an edge stands in the way of turning it without loss.
    ASSERT_TRUE(Frame()->RouteCommand(ID_IMAGE_ROTATERIGHT));
    ASSERT_TRUE(Frame()->RouteCommand(ID_FILE_SAVE));
    EXPECT_EQ(Frame()->PaneText(PANE_MESSAGE), "Saved without loss");
    // A crop off the 16-pixel grid cannot be done on the blocks.
    ASSERT_TRUE(pDoc->SelectPixels(RECT{4, 0, 40, 30}, nullptr));
    // After the rotation the picture is 48x64, so the selection from (4, 0) to (40, 30) lies
    // inside it. Its top, 0, is on the 16-pixel grid and its left, 4, is not, which is why the
    // message below names the left edge. Without a selection Crop would do nothing.
    ASSERT_TRUE(Frame()->RouteCommand(ID_IMAGE_CROP));
    ASSERT_TRUE(Frame()->RouteCommand(ID_FILE_SAVE));
    EXPECT_EQ(Frame()->PaneText(PANE_MESSAGE),
              "Saved at quality 90: the crop's left edge is not on the 16-pixel grid");
    // Encoding anew is reported in the status bar alone, with no message recorded. The joined
    // texts show what came up if this fails.
    EXPECT_TRUE(m_aMessages.isEmpty()) << m_aMessages.join("\n").toStdString();
}

TEST_F(AppTest, DroppedFilesOpenLikeOpen)
{
    Start();
    // The events keep only a pointer to this object, so it must outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(WriteImage("a.bmp", 8, 8)),
                  QUrl::fromLocalFile(WriteImage("b.bmp", 9, 9))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(Frame(), &enter);
    // Qt delivers a drop only to a widget that accepted the drag, so the drop below means nothing
    // unless this holds.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(Frame(), &drop);
    EXPECT_EQ(m_pApp->Documents().size(), 2u);
    EXPECT_EQ(Frame()->ChildFrames().size(), 2u);
}

TEST_F(AppTest, DocumentMenuAtTheRightEndOfTheTabs)
{
    Start();
    Frame()->resize(500, 400);
    Frame()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame()));
    auto* pButton = Frame()->findChild<QToolButton*>("DocumentMenu");
    ASSERT_NE(pButton, nullptr);
    // Enough documents for the tabs to need their scroll buttons.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteImage(QString("picture%1.bmp").arg(i), 8, 8)));
    // Layout changes arrive as events, so they are processed before any geometry is measured.
    QApplication::processEvents();
    auto* pArea = qobject_cast<QMdiArea*>(Frame()->centralWidget());
    auto* pBar = pArea->findChild<QTabBar*>();
    ASSERT_TRUE(pButton->isVisible());
    // QRect::right() is the last column inside the rectangle, hence the minus 1. In an area 500
    // wide, a button 20 wide covers columns 480 to 499, and the tab bar has to end at 479.
    EXPECT_EQ(pButton->geometry().right(), pArea->width() - 1);
    EXPECT_EQ(pButton->geometry().top(), pBar->geometry().top());
    EXPECT_EQ(pBar->geometry().right() + 1, pButton->geometry().left()) << "the tabs make room";
    Frame()->resize(700, 400);
    QApplication::processEvents();
    EXPECT_EQ(pButton->geometry().right(), pArea->width() - 1);
    // In the wider window the tabs may no longer fill the row, so the bar may end before the
    // button but must not run under it.
    EXPECT_LE(pBar->geometry().right(), pButton->geometry().left());

    // The menu lists every document, the active one checked, and brings up the one chosen.
    QMenu* pMenu = pButton->menu();
    // The signal is emitted by hand so that the menu brings its entries up to date without being
    // opened on screen.
    emit pMenu->aboutToShow();
    const QList<QAction*> aItems = pMenu->actions();
    ASSERT_EQ(aItems.size(), 8);
    EXPECT_EQ(aItems[0]->text(), "picture0.bmp");
    // The document opened last is the active one, so the mark is on index 7 of 0 to 7.
    EXPECT_TRUE(aItems[7]->isChecked());
    EXPECT_FALSE(aItems[2]->isChecked());
    aItems[2]->trigger();
    EXPECT_EQ(pArea->activeSubWindow()->windowTitle(), "picture2.bmp");
}

TEST_F(AppTest, MenusFoldToBasicAndFrequentCommandsOnceLearned)
{
    Start();
    QMenu* pFile = Frame()->MenuBarPopup("&File");
    // Emits the signal a menu sends before it opens, which is when folding takes place, then lists
    // only the visible entries.
    const auto shown = [](QMenu* pMenu) {
        emit pMenu->aboutToShow();
        QStringList aTexts;
        for (QAction* pAction : pMenu->actions()) {
            if (pAction->isVisible())
                aTexts << (pAction->isSeparator() ? QString("-") : pAction->text());
        }
        return aTexts;
    };
    const QStringList aFull = MenuTexts(pFile);
    EXPECT_EQ(shown(pFile), aFull) << "still learning";

    // Uses of a command count from its action, however it is triggered.
    Frame()->Action(ID_VIEW_STATUS_BAR)->trigger();
    // The second trigger also puts the status bar back as it was. These two uses are why the loop
    // starts at 2: the total comes to exactly LEARNING_USES.
    Frame()->Action(ID_VIEW_STATUS_BAR)->trigger();
    for (int i = 2; i < CPersonalMenus::LEARNING_USES; ++i)
        Frame()->PersonalMenus().RecordUse(ID_VIEW_STATUS_BAR);
    const QStringList aFolded{"&Open...\tCtrl+O",
                              "&Save\tCtrl+S",
                              "-",
                              "&Print...\tCtrl+P",
                              "-",
                              "Recent File",
                              "-",
                              "E&xit",
                              "Show All Commands"};
    EXPECT_EQ(shown(pFile), aFolded);
    EXPECT_EQ(shown(pFile), aFolded) << "folding again gives the same";
    // No command of this menu is basic or used yet, so its separator is hidden along with the
    // commands and only the expand item is left.
    EXPECT_EQ(shown(Frame()->MenuBarPopup("&Image")), (QStringList{"Show All Commands"}));
    QMenu* pPanes = Frame()->MenuBarPopup("&View")->actions()[0]->menu();
    EXPECT_TRUE(shown(pPanes).contains("Customize...")) << "the pane menu lists all";

    // A command used often enough stays in view.
    Frame()->PersonalMenus().RecordUse(ID_FILE_CLOSE);
    // One use is not enough to bring Close back; the second one is. It returns to its own place,
    // index 1, between Open and Save.
    EXPECT_EQ(shown(pFile), aFolded);
    Frame()->PersonalMenus().RecordUse(ID_FILE_CLOSE);
    QStringList aWithClose = aFolded;
    aWithClose.insert(1, "&Close");
    EXPECT_EQ(shown(pFile), aWithClose);

    // The expand item opens the menu again in full; its next showing folds again.
    QAction* pExpand = pFile->findChild<QAction*>("ExpandMenu");
    ASSERT_NE(pExpand, nullptr);
    pExpand->trigger();
    // Lets the event loop run so that a reopening put off until after the click has happened
    // before the check.
    QApplication::processEvents();
    EXPECT_TRUE(pFile->isVisible());
    // The entries are read directly because the helper above emits aboutToShow, which would fold
    // the menu again.
    QStringList aVisible;
    for (QAction* pAction : pFile->actions()) {
        if (pAction->isVisible())
            aVisible << (pAction->isSeparator() ? QString("-") : pAction->text());
    }
    EXPECT_EQ(aVisible, aFull);
    pFile->hide();
    EXPECT_EQ(shown(pFile), aWithClose);

    // The usage is kept with the layout and read back at the next start.
    Frame()->close();
    // An entry is the command's number, "=" and its uses: Close was recorded twice, giving
    // "57602=2".
    EXPECT_TRUE(Stored().value("Workspace/MenuUsage").toStringList().contains("57602=2"));
    m_pApp = std::make_unique<CVexmoorApp>(m_dir.filePath("settings.ini"));
    Start();
    // The menu is fetched anew because pFile belongs to the earlier window. It folds at once, so
    // the learning period does not start over after a restart.
    EXPECT_EQ(shown(Frame()->MenuBarPopup("&File")), aWithClose);

    // Customize can forget the usage: menus show in full and learn afresh.
    auto* pDialog = new CCustomizeDlg(Frame()->Customization(), Frame());
    auto* pReset = pDialog->findChild<QPushButton*>("ResetUsage");
    ASSERT_NE(pReset, nullptr);
    // click() works on a dialog that was never shown, and the usage is forgotten right then, not
    // when the dialog closes.
    pReset->click();
    pDialog->close();
    EXPECT_FALSE(Frame()->PersonalMenus().IsFolding());
    // aFull was taken during learning, so this also checks that "Show All Commands" is gone.
    EXPECT_EQ(shown(Frame()->MenuBarPopup("&File")), aFull);
}

} // namespace
