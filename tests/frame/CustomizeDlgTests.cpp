// Customisation: toolbar layout, stored settings, the Customize dialog's pages and Alt+drag.

#include "frame/CustomizeDlg.h"

#include "frame/FrameIds.h"
#include "frame/QuickCustomize.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace
{

// These ids also appear as decimal text in the settings files and key lists below, so a changed
// value has to be changed there as well.
constexpr unsigned OPEN = 57601;
constexpr unsigned SAVE = 57603;
constexpr unsigned UNDO = 57643;
constexpr unsigned ZOOM_IN = 32774;
constexpr unsigned CROP = 32783;

using Ids = std::vector<unsigned>;

// Objects released with deleteLater() may wait for control to return to an outer event loop, which
// does not happen inside a test body. Sending the pending deletions by hand, with a null receiver
// meaning all objects, destroys them now.
void ProcessDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A main window with a "Standard" toolbar ending in the customize button, a status bar and
// five commands; the defaults put three of them on the bar and give two of them keys.
class CustomizeTest : public ::testing::Test
{
protected:
    // Builds the frame first, then the target that describes it, and resets last. The reset is
    // what puts the default buttons on the bar and gives the actions their keys; until then the
    // bar holds only the customize button.
    CustomizeTest()
    {
        m_pBar = m_frame.addToolBar(QStringLiteral("Standard"));
        m_frame.setStatusBar(new QStatusBar);
        const std::pair<unsigned, const char*> commands[] = {
            {OPEN, "&Open..."},    {SAVE, "&Save"}, {UNDO, "&Undo"},
            {ZOOM_IN, "Zoom &In"}, {CROP, "&Crop"}, {ID_CUSTOMIZE_BARS, "Customize..."},
        };
        for (const auto& [nId, pszText] : commands) {
            auto* pAction = new QAction(QString::fromLatin1(pszText), &m_frame);
            m_frame.addAction(pAction); // so that its key works in the frame
            m_target.aCommands.emplace_back(nId, pAction);
        }
        m_target.pFrame = &m_frame;
        m_target.pToolBar = m_pBar;
        // In a layout 0 stands for a separator, so this is three buttons with a gap before the
        // last.
        m_target.aDefaultButtons = {OPEN, SAVE, 0, UNDO};
        m_target.aDefaultKeys = {{OPEN, QKeySequence(QStringLiteral("Ctrl+O"))},
                                 {UNDO, QKeySequence(QStringLiteral("Ctrl+Z"))}};
        m_pBar->addAction(Action(ID_CUSTOMIZE_BARS));
        ResetCustomization(m_target);
    }

    // Key() uses the result without a null check, so pass it only ids that are registered in
    // m_target.
    QAction* Action(unsigned nId) const { return CommandAction(m_target, nId); }
    QKeySequence Key(unsigned nId) const { return Action(nId)->shortcut(); }

    QString IniPath() const { return m_dir.filePath(QStringLiteral("vexmoor.ini")); }

    // The Customize dialog and its controls, found by name.
    CCustomizeDlg* OpenDialog()
    {
        // The frame is the parent, so a test that leaves the dialog open still has it destroyed
        // along with the frame.
        auto* pDlg = new CCustomizeDlg(m_target, &m_frame);
        pDlg->show();
        return pDlg;
    }
    // GoogleTest's ASSERT macros need a void function, so a missing control records a failure and
    // comes back null. Tests that go on using the pointers assert them first.
    template <typename T> static T* Control(const CCustomizeDlg* pDlg, const char* pszName)
    {
        T* pControl = pDlg->findChild<T*>(QLatin1String(pszName));
        EXPECT_NE(pControl, nullptr) << pszName;
        return pControl;
    }

    QTemporaryDir m_dir;
    QMainWindow m_frame;
    QToolBar* m_pBar = nullptr;
    CustomizeTarget m_target;
};

// List rows carry their command id in Qt::UserRole. Returns the first match, so asking for 0 would
// find just the first separator, and -1 when no row has the id.
int RowOfId(const QListWidget* pList, unsigned nId)
{
    for (int i = 0; i < pList->count(); ++i) {
        if (pList->item(i)->data(Qt::UserRole).toUInt() == nId)
            return i;
    }
    return -1;
}

// The key tree keeps the id in column 0 under Qt::UserRole and shows the key in column 1. Returns
// null for an id without a row.
QTreeWidgetItem* KeyItem(const QTreeWidget* pTree, unsigned nId)
{
    for (int i = 0; i < pTree->topLevelItemCount(); ++i) {
        if (pTree->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == nId)
            return pTree->topLevelItem(i);
    }
    return nullptr;
}

// aIn is the layout that is set and aOut the one that must be read back.
struct LayoutCase {
    const char* name;
    Ids aIn;
    Ids aOut;
};

// Every case rebuilds the bar left by the case before, so clearing out old buttons is tested along
// with adding new ones.
TEST_F(CustomizeTest, SetToolbarLayoutRoundTrips)
{
    // In the third row 999 belongs to no command and the second OPEN is a repeat, so {OPEN, 999,
    // SAVE, OPEN, 0} comes back as {OPEN, SAVE, 0}. Separators are exempt from the rule against
    // repeats, as the second row shows.
    const LayoutCase cases[] = {
        {"reordered", {UNDO, 0, OPEN, SAVE}, {UNDO, 0, OPEN, SAVE}},
        {"separators anywhere", {0, ZOOM_IN, 0, 0, CROP, 0}, {0, ZOOM_IN, 0, 0, CROP, 0}},
        {"unknown and repeated ids skipped", {OPEN, 999, SAVE, OPEN, 0}, {OPEN, SAVE, 0}},
        {"customize id is no button", {ID_CUSTOMIZE_BARS, CROP}, {CROP}},
        {"empty", {}, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetToolbarLayout(m_target, c.aIn);
        EXPECT_EQ(ToolbarLayout(m_target), c.aOut);
        ASSERT_FALSE(m_pBar->actions().isEmpty());
        EXPECT_EQ(m_pBar->actions().back(), Action(ID_CUSTOMIZE_BARS));
        // Old separators go: rebuilding again and again must not pile them up.
        ProcessDeferredDeletes();
        // Looks at the bar's children and not at its actions, because a separator taken off the
        // bar but never deleted would still be a child. The number left must equal the zeros in
        // the expected layout.
        const auto pChildren = m_pBar->findChildren<QAction*>();
        EXPECT_EQ(std::count_if(pChildren.begin(), pChildren.end(),
                                [](const QAction* p) { return p->isSeparator(); }),
                  std::count(c.aOut.begin(), c.aOut.end(), 0u));
    }

    // An action the commands don't list stays on the bar, before the customize button.
    QAction extra(QStringLiteral("Extra"));
    // The last case emptied the bar, so OPEN is not on it and Qt appends the action, behind the
    // customize button. The rebuild has to bring that button back to the end, giving CROP,
    // separator, extra, customize, while ToolbarLayout leaves the extra action out.
    m_pBar->insertAction(Action(OPEN), &extra);
    SetToolbarLayout(m_target, {CROP, 0});
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{CROP, 0}));
    const QList<QAction*> pActions = m_pBar->actions();
    ASSERT_EQ(pActions.size(), 4);
    EXPECT_EQ(pActions[2], &extra);
    EXPECT_EQ(pActions[3], Action(ID_CUSTOMIZE_BARS));
}

TEST_F(CustomizeTest, SaveAndLoadRestoreLayoutAndKeys)
{
    // Makes four keys differ from the defaults: OPEN loses its key, ZOOM_IN and CROP gain one, and
    // UNDO loses Ctrl+Z to CROP. AssignKey returns the id of the command the key was taken from.
    SetToolbarLayout(m_target, {CROP, 0, OPEN});
    AssignKey(m_target, OPEN, QKeySequence());
    AssignKey(m_target, ZOOM_IN, QKeySequence(Qt::CTRL | Qt::Key_Comma)); // quoted in the file
    EXPECT_EQ(AssignKey(m_target, CROP, QKeySequence(QStringLiteral("Ctrl+Z"))), UNDO);
    {
        // The inner scope destroys this QSettings, which writes its changes out before the file is
        // opened again below.
        QSettings settings(IniPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Workspace"));
        SaveCustomization(m_target, settings);
    }
    // Going back to the defaults in between makes sure that the values checked after loading come
    // from the file and are not left over from before saving.
    ResetCustomization(m_target);
    EXPECT_EQ(ToolbarLayout(m_target), m_target.aDefaultButtons);
    EXPECT_EQ(Key(OPEN), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(Key(UNDO), QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_TRUE(Key(CROP).isEmpty());

    QSettings settings(IniPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Workspace"));
    LoadCustomization(m_target, settings);
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{CROP, 0, OPEN}));
    EXPECT_TRUE(Key(OPEN).isEmpty());
    EXPECT_EQ(Key(ZOOM_IN), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(Key(CROP), QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_TRUE(Key(UNDO).isEmpty());
    EXPECT_TRUE(Key(SAVE).isEmpty());

    // Only keys that differ from the defaults are stored; saving the defaults clears them.
    settings.beginGroup(QStringLiteral("Keys"));
    // The order of childKeys() is not relied on, so the ids are sorted, as text. OPEN and UNDO are
    // listed although they have no key now: a removed default has to be stored, or loading would
    // bring it back.
    QStringList aStored = settings.childKeys();
    aStored.sort();
    EXPECT_EQ(aStored, (QStringList{"32774", "32783", "57601", "57643"}));
    // Returns to the Workspace group, since SaveCustomization expects to be handed that group and
    // not Keys.
    settings.endGroup();
    ResetCustomization(m_target);
    // Saves into the settings that still hold the four entries, so it is not enough to skip
    // default keys; the old entries must be removed.
    SaveCustomization(m_target, settings);
    settings.beginGroup(QStringLiteral("Keys"));
    EXPECT_TRUE(settings.childKeys().isEmpty());
}

// Every load starts from the same altered state, and what the file lacks or spells wrongly must
// end at its default, not at that state.
TEST_F(CustomizeTest, LoadKeepsDefaultsForMissingOrDamagedValues)
{
    const auto load = [this](const char* pszIni) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before QSettings reads it.
        std::ofstream(IniPath().toStdString()) << pszIni;
        // Start away from the defaults, so that a value left alone would show.
        SetToolbarLayout(m_target, {CROP});
        // F2 and F3 occur in none of the files below, so finding either after a load would mean
        // that the old key survived.
        AssignKey(m_target, OPEN, QKeySequence(QStringLiteral("F2")));
        AssignKey(m_target, UNDO, QKeySequence());
        AssignKey(m_target, CROP, QKeySequence(QStringLiteral("F3")));
        QSettings settings(IniPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Workspace"));
        LoadCustomization(m_target, settings);
    };
    // One file is empty; the other has the group, but only with a setting that is not about
    // customisation.
    const char* const missing[] = {"", "[Workspace]\nApplicationLook=214\n"};
    for (const char* pszIni : missing) {
        SCOPED_TRACE(pszIni);
        load(pszIni);
        EXPECT_EQ(ToolbarLayout(m_target), m_target.aDefaultButtons);
        EXPECT_EQ(Key(OPEN), QKeySequence(QStringLiteral("Ctrl+O")));
        EXPECT_EQ(Key(UNDO), QKeySequence(QStringLiteral("Ctrl+Z")));
        EXPECT_TRUE(Key(CROP).isEmpty());
    }

    // Damage is contained value by value, so F7 still arrives. Within the button list one bad word
    // spoils the whole value: skipping just the x would have given OPEN and SAVE, not the four
    // default entries. The last two lines name no known command and must simply do no harm.
    load("[Workspace]\n"
         "ToolbarButtons=57601 x 57603\n"
         "Keys\\57601=Ctrl+Bogus\n" // unknown key name
         "Keys\\57643=Ctrl+Shift\n" // modifiers only
         "Keys\\32783=F8, F9\n"     // unquoted: reads as a list
         "Keys\\32774=F7\n"         // the one good value
         "Keys\\abc=F6\n"
         "Keys\\99999=F5\n");
    EXPECT_EQ(ToolbarLayout(m_target), m_target.aDefaultButtons);
    EXPECT_EQ(Key(OPEN), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(Key(UNDO), QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_TRUE(Key(CROP).isEmpty());
    EXPECT_EQ(Key(ZOOM_IN), QKeySequence(QStringLiteral("F7")));

    // A hand-edited file giving one key to two commands: the key ends up on one of them.
    load("[Workspace]\nKeys\\32774=Ctrl+O\n");
    EXPECT_TRUE(Key(OPEN).isEmpty());
    EXPECT_EQ(Key(ZOOM_IN), QKeySequence(QStringLiteral("Ctrl+O")));
}

// Follows one layout through a chain of edits. Each step depends on the layout and the selected
// row left by the step before, so steps cannot be reordered or dropped on their own. The bar is
// checked after each click without any OK or Apply, because edits take effect at once.
TEST_F(CustomizeTest, DialogEditsToolbarButtons)
{
    CCustomizeDlg* pDlg = OpenDialog();
    auto* pCommands = Control<QListWidget>(pDlg, "commandList");
    auto* pButtons = Control<QListWidget>(pDlg, "buttonList");
    auto* pAdd = Control<QPushButton>(pDlg, "addButton");
    auto* pRemove = Control<QPushButton>(pDlg, "removeButton");
    auto* pUp = Control<QPushButton>(pDlg, "upButton");
    auto* pDown = Control<QPushButton>(pDlg, "downButton");
    auto* pSeparator = Control<QPushButton>(pDlg, "separatorButton");
    ASSERT_TRUE(pCommands && pButtons && pAdd && pRemove && pUp && pDown && pSeparator);
    EXPECT_EQ(pCommands->count(), 5); // every command but the customize button
    EXPECT_EQ(RowOfId(pCommands, ID_CUSTOMIZE_BARS), -1);
    // The list shows the action's text without its mnemonic mark.
    EXPECT_EQ(pCommands->item(RowOfId(pCommands, OPEN))->text(), QStringLiteral("Open..."));
    EXPECT_EQ(pButtons->count(), 4);

    // Added after the selected button; a command already on the bar can't be added again.
    pCommands->setCurrentRow(RowOfId(pCommands, ZOOM_IN));
    // Row 0 is OPEN, so ZOOM_IN goes in at row 1 and becomes the selected row.
    pButtons->setCurrentRow(0);
    pAdd->click();
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{OPEN, ZOOM_IN, SAVE, 0, UNDO}));
    EXPECT_EQ(pButtons->currentRow(), 1);
    EXPECT_FALSE(pAdd->isEnabled());
    pCommands->setCurrentRow(RowOfId(pCommands, CROP));
    EXPECT_TRUE(pAdd->isEnabled());

    // Row 2 is SAVE. After its removal the selection stays at row 2, which is now the separator.
    pButtons->setCurrentRow(2);
    pRemove->click();
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{OPEN, ZOOM_IN, 0, UNDO}));
    EXPECT_EQ(pButtons->currentRow(), 2);

    // Moves the separator, which is still selected, from row 2 to row 1. The second click takes it
    // to row 0, where it can go no higher and the button turns off.
    pUp->click();
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{OPEN, 0, ZOOM_IN, UNDO}));
    EXPECT_EQ(pButtons->currentRow(), 1);
    pUp->click();
    EXPECT_FALSE(pUp->isEnabled());
    // Row 3 is UNDO, the last entry, so the separator is added behind it and ends the list.
    pButtons->setCurrentRow(3);
    EXPECT_FALSE(pDown->isEnabled());
    pSeparator->click();
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{0, OPEN, ZOOM_IN, UNDO, 0}));
    EXPECT_EQ(pButtons->count(), 5);
    EXPECT_EQ(m_pBar->actions().back(), Action(ID_CUSTOMIZE_BARS));

    // A change made elsewhere while the dialog is open shows in its list.
    SetToolbarLayout(m_target, {CROP});
    // Lets pending events run before the list is read, so a refresh that the dialog posts to
    // itself is accepted too.
    QCoreApplication::processEvents();
    ASSERT_EQ(pButtons->count(), 1);
    EXPECT_EQ(pButtons->item(0)->data(Qt::UserRole).toUInt(), CROP);

    Control<QPushButton>(pDlg, "resetToolbarButton")->click();
    EXPECT_EQ(ToolbarLayout(m_target), m_target.aDefaultButtons);
    EXPECT_EQ(pButtons->count(), 4);

    // QPointer becomes null when the object dies, which shows that closing deletes the dialog. The
    // deferred deletions are sent first, as the deletion may still be queued after close().
    const QPointer<CCustomizeDlg> pAlive(pDlg);
    pDlg->close();
    ProcessDeferredDeletes();
    EXPECT_TRUE(pAlive.isNull());
}

// A registered context menu: its own three commands by default, editable in the dialog with
// the other commands, and kept in the workspace settings.
TEST_F(CustomizeTest, ContextMenuIsEditedAndKept)
{
    constexpr unsigned CUT = ID_EDIT_CUT, COPY = ID_EDIT_COPY, PASTE = ID_EDIT_PASTE;
    QMenu menu;
    // The third member, the menu's own items, starts empty and is filled by the loop below. The
    // last one is the default layout.
    CustomContextMenu edit{QStringLiteral("Edit"), &menu, {}, {CUT, COPY, PASTE}};
    // In a menu text the part after the tab is the key hint. The menu keeps it, while the dialog
    // shows only the name without the mnemonic mark.
    for (const auto& [nId, pszText] :
         {std::pair{CUT, "Cu&t\tCtrl+X"}, std::pair{COPY, "&Copy\tCtrl+C"},
          std::pair{PASTE, "&Paste\tCtrl+V"}})
        edit.aOwnItems.emplace_back(nId, new QAction(QString::fromLatin1(pszText), &menu));
    m_target.aContextMenus.push_back(edit);
    // The fixture's reset ran before this menu was registered, so a second one is needed to fill
    // it. The menu is the first one registered, hence index 0 below.
    ResetCustomization(m_target);
    EXPECT_EQ(ContextMenuLayout(m_target, 0), (Ids{CUT, COPY, PASTE}));
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Cu&t\tCtrl+X"));

    CCustomizeDlg* pDlg = OpenDialog();
    auto* pEdited = Control<QComboBox>(pDlg, "editedList");
    auto* pCommands = Control<QListWidget>(pDlg, "commandList");
    auto* pItems = Control<QListWidget>(pDlg, "buttonList");
    ASSERT_TRUE(pEdited && pCommands && pItems);
    ASSERT_EQ(pEdited->count(), 2);
    EXPECT_EQ(pEdited->itemText(1), QStringLiteral("Context menu: Edit"));
    pEdited->setCurrentIndex(1);
    // The menu's own commands first, then every other command but the customize button.
    ASSERT_EQ(pCommands->count(), 8);
    EXPECT_EQ(pCommands->item(0)->text(), QStringLiteral("Cut"));
    ASSERT_EQ(pItems->count(), 3);
    EXPECT_EQ(pItems->item(1)->text(), QStringLiteral("Copy"));

    // Row 1 is COPY. Once it is gone PASTE takes over row 1 and the selection, so CROP lands after
    // PASTE and the separator after CROP.
    pItems->setCurrentRow(1);
    Control<QPushButton>(pDlg, "removeButton")->click();
    pCommands->setCurrentRow(RowOfId(pCommands, CROP));
    Control<QPushButton>(pDlg, "addButton")->click();
    Control<QPushButton>(pDlg, "separatorButton")->click();
    const Ids aEdited{CUT, PASTE, CROP, 0}; // each added after the selected item
    EXPECT_EQ(ContextMenuLayout(m_target, 0), aEdited);
    // The menu holds the very QAction that the toolbar would use, not a copy, so its state and key
    // are shared.
    EXPECT_EQ(menu.actions()[2], Action(CROP)) << "the menu itself did not change";
    EXPECT_EQ(ToolbarLayout(m_target), m_target.aDefaultButtons) << "the toolbar changed too";
    pCommands->setCurrentRow(RowOfId(pCommands, PASTE));
    EXPECT_FALSE(Control<QPushButton>(pDlg, "addButton")->isEnabled()) << "an item shows once";

    {
        // Saved while the edited layout is in place. The reset that follows then gives the load
        // something to restore.
        QSettings settings(IniPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Workspace"));
        SaveCustomization(m_target, settings);
    }
    Control<QPushButton>(pDlg, "resetEditedButton")->click();
    EXPECT_EQ(ContextMenuLayout(m_target, 0), (Ids{CUT, COPY, PASTE}));
    EXPECT_EQ(pItems->count(), 3);
    {
        QSettings settings(IniPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Workspace"));
        LoadCustomization(m_target, settings);
    }
    EXPECT_EQ(ContextMenuLayout(m_target, 0), aEdited);

    // A damaged value leaves the menu at its defaults.
    std::ofstream(IniPath().toStdString()) << "[Workspace]\nContextMenus\\Edit=57635 cut\n";
    QSettings settings(IniPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Workspace"));
    LoadCustomization(m_target, settings);
    EXPECT_EQ(ContextMenuLayout(m_target, 0), (Ids{CUT, COPY, PASTE}));
    // The menu is a local and m_target points to it, so the dialog is destroyed here, while the
    // menu still exists.
    pDlg->close();
    ProcessDeferredDeletes();
}

// Tests both directions: a check box changes its bar, and a bar hidden by other means changes its
// check box.
TEST_F(CustomizeTest, DialogShowsAndHidesBars)
{
    CCustomizeDlg* pDlg = OpenDialog();
    auto* pBars = Control<QListWidget>(pDlg, "barList");
    ASSERT_TRUE(pBars);
    ASSERT_EQ(pBars->count(), 2);
    QListWidgetItem* pToolbarItem = pBars->item(0);
    QListWidgetItem* pStatusItem = pBars->item(1);
    EXPECT_EQ(pToolbarItem->text(), QStringLiteral("Standard"));
    EXPECT_EQ(pToolbarItem->checkState(), Qt::Checked);
    EXPECT_EQ(pStatusItem->checkState(), Qt::Checked);

    pToolbarItem->setCheckState(Qt::Unchecked);
    // The frame is never shown in this test, so isVisible() would be false throughout. isHidden()
    // tells whether the bar itself has been hidden.
    EXPECT_TRUE(m_pBar->isHidden());
    pStatusItem->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(m_frame.statusBar()->isHidden());
    pStatusItem->setCheckState(Qt::Checked);
    EXPECT_FALSE(m_frame.statusBar()->isHidden());
    pToolbarItem->setCheckState(Qt::Checked);
    EXPECT_FALSE(m_pBar->isHidden());

    // Hidden from its own menu while the dialog is open: the check follows.
    m_pBar->hide();
    // Read straight after hide(), with no event processing in between, so the dialog has to follow
    // the change immediately.
    EXPECT_EQ(pToolbarItem->checkState(), Qt::Unchecked);
    m_pBar->show();
    EXPECT_EQ(pToolbarItem->checkState(), Qt::Checked);
}

// Assigns a free key, uses it, then moves it to another command, removes it and resets. The frame
// is shown because a shortcut works only in an active window.
TEST_F(CustomizeTest, DialogAssignsKeys)
{
    m_frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_frame));
    CCustomizeDlg* pDlg = OpenDialog();
    auto* pTree = Control<QTreeWidget>(pDlg, "keyTree");
    auto* pEdit = Control<QKeySequenceEdit>(pDlg, "keyEdit");
    auto* pNote = Control<QLabel>(pDlg, "keyNote");
    auto* pAssign = Control<QPushButton>(pDlg, "assignKeyButton");
    auto* pRemove = Control<QPushButton>(pDlg, "removeKeyButton");
    ASSERT_TRUE(pTree && pEdit && pNote && pAssign && pRemove);
    const QKeySequence ctrlK(Qt::CTRL | Qt::Key_K);

    pTree->setCurrentItem(KeyItem(pTree, ZOOM_IN));
    EXPECT_FALSE(pRemove->isEnabled()); // it has no key
    // The field holds one combination: a second press replaces the first.
    QTest::keyClick(pEdit, Qt::Key_J, Qt::ControlModifier);
    QTest::keyClick(pEdit, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(pEdit->keySequence(), ctrlK);
    // No command has Ctrl+K yet, so there is nothing to warn about.
    EXPECT_TRUE(pNote->text().isEmpty());
    pAssign->click();
    EXPECT_EQ(Key(ZOOM_IN), ctrlK);
    EXPECT_EQ(KeyItem(pTree, ZOOM_IN)->text(1), ctrlK.toString(QKeySequence::NativeText));

    // The key works in the frame.
    pDlg->hide();
    m_frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_frame));
    int nZooms = 0;
    QObject::connect(Action(ZOOM_IN), &QAction::triggered, [&nZooms] { ++nZooms; });
    QTest::keyClick(&m_frame, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(nZooms, 1);
    pDlg->show();

    // A key in use: warned about, then moved.
    pTree->setCurrentItem(KeyItem(pTree, UNDO));
    // Ctrl+K still belongs to ZOOM_IN, so the note must name that command before anything is
    // assigned. Only the click on the button moves the key, after which the old owner's row has to
    // be emptied as well.
    pEdit->setKeySequence(ctrlK);
    EXPECT_TRUE(pNote->text().contains(QStringLiteral("Zoom In"))) << pNote->text().toStdString();
    pAssign->click();
    EXPECT_EQ(Key(UNDO), ctrlK);
    EXPECT_TRUE(Key(ZOOM_IN).isEmpty());
    EXPECT_TRUE(KeyItem(pTree, ZOOM_IN)->text(1).isEmpty());
    EXPECT_TRUE(pNote->text().contains(QStringLiteral("moved"))) << pNote->text().toStdString();

    // The selected command, UNDO, had its key moved to it just now, so there is something to
    // remove.
    EXPECT_TRUE(pRemove->isEnabled());
    pRemove->click();
    EXPECT_TRUE(Key(UNDO).isEmpty());

    // Restores Ctrl+Z, which UNDO lost when it was given Ctrl+K and then cleared. ZOOM_IN has no
    // default and stays without a key.
    Control<QPushButton>(pDlg, "resetKeysButton")->click();
    EXPECT_EQ(Key(OPEN), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(Key(UNDO), QKeySequence(QStringLiteral("Ctrl+Z")));
    EXPECT_TRUE(Key(ZOOM_IN).isEmpty());
    EXPECT_FALSE(KeyItem(pTree, UNDO)->text(1).isEmpty());
}

// Mouse events straight to a toolbar button, as the button that holds the mouse grab gets them.
void SendMouse(QWidget* pWidget, QEvent::Type type, QPoint pt, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    // Qt expects a move to name no causing button; what is held down goes into buttons. A release
    // names the left button but has nothing held any more.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pt), QPointF(pWidget->mapToGlobal(pt)), button, buttons,
                      modifiers);
    QApplication::sendEvent(pWidget, &event);
}

// Drives Alt+drag with plain mouse events while the dialog is open. Each drag starts from the
// layout left by the one before, and the targets are worked out from the buttons' current
// positions.
TEST_F(CustomizeTest, AltDragMovesOrRemovesButtons)
{
    m_frame.resize(600, 300);
    // The frame has to be on screen for the toolbar to lay out its buttons, whose positions the
    // drags aim at.
    m_frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_frame));
    EnableQuickCustomize(m_target);
    CCustomizeDlg* pDlg = OpenDialog();
    auto* pButtons = Control<QListWidget>(pDlg, "buttonList");
    ASSERT_TRUE(pButtons);

    // Look a button up again after each layout change, because a rebuild may replace the widgets.
    // The result is null for a command that is not on the bar.
    const auto button = [this](unsigned nId) {
        QCoreApplication::processEvents(); // lay out buttons made by a rebuild
        return m_pBar->widgetForAction(Action(nId));
    };
    // Press on the button's middle, move to ptBar (toolbar coordinates), release there.
    const auto drag = [this](QWidget* pButton, QPoint ptBar, Qt::KeyboardModifiers modifiers) {
        // Both points are in the button's own coordinates, since the button goes on receiving the
        // events even when the pointer is outside it.
        const QPoint ptTo = pButton->mapFrom(m_pBar, ptBar);
        const QPoint ptFrom = pButton->rect().center();
        SendMouse(pButton, QEvent::MouseButtonPress, ptFrom, Qt::LeftButton, modifiers);
        // A stop halfway makes the drag arrive in steps, as a real one does, and not in a single
        // jump.
        SendMouse(pButton, QEvent::MouseMove, (ptFrom + ptTo) / 2, Qt::LeftButton, modifiers);
        SendMouse(pButton, QEvent::MouseMove, ptTo, Qt::LeftButton, modifiers);
        SendMouse(pButton, QEvent::MouseButtonRelease, ptTo, Qt::NoButton, modifiers);
    };
    int nOpens = 0;
    QObject::connect(Action(OPEN), &QAction::triggered, [&nOpens] { ++nOpens; });

    // Without Alt a click runs the command; with Alt but no movement nothing happens.
    QWidget* pOpen = button(OPEN);
    ASSERT_NE(pOpen, nullptr);
    // The button's own middle in toolbar coordinates maps back to the point of the press, so a
    // drag to it has no movement and amounts to a click.
    const QPoint ptOpen = pOpen->geometry().center();
    drag(pOpen, ptOpen, Qt::NoModifier);
    EXPECT_EQ(nOpens, 1);
    drag(pOpen, ptOpen, Qt::AltModifier);
    EXPECT_EQ(nOpens, 1);
    EXPECT_EQ(ToolbarLayout(m_target), m_target.aDefaultButtons);

    // Past the next button's middle: the two swap.
    drag(pOpen, button(SAVE)->geometry().center() + QPoint(2, 0), Qt::AltModifier);
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{SAVE, OPEN, 0, UNDO}));
    // To the front, before the first button's middle.
    drag(button(UNDO), button(SAVE)->geometry().center() - QPoint(2, 0), Qt::AltModifier);
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{UNDO, SAVE, OPEN, 0}));
    // Off the bar: removed.
    drag(button(SAVE), QPoint(10, m_pBar->height() + 40), Qt::AltModifier);
    EXPECT_EQ(ToolbarLayout(m_target), (Ids{UNDO, OPEN, 0}));
    // Still the single plain click from the start, so moving OPEN with Alt held did not run its
    // command.
    EXPECT_EQ(nOpens, 1);
    EXPECT_EQ(m_pBar->actions().back(), Action(ID_CUSTOMIZE_BARS));
    // As in the button test, events run first so that the dialog may refresh its list. The three
    // rows are UNDO, OPEN and the separator.
    QCoreApplication::processEvents();
    EXPECT_EQ(pButtons->count(), 3); // the open dialog follows
}

} // namespace
