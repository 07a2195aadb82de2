/*
 * Keeps the commands in one constant array and derives the other views of them on request, so the
 * toolbar, the keys and the basic set follow from a row's own fields. The first two functions give
 * access to that array, while the other three build a fresh container on each call. Nothing is
 * changed at run time, so the functions may be called in any order. A row's position decides its
 * place in the results, except on the toolbar, where the slot number does.
 */
#include "frame/CommandTable.h"

#include "document/CommandIds.h"
#include "frame/FrameIds.h"
#include "framework/Document.h"
#include "view/ViewPrint.h"

#include <QtGlobal>

#include <algorithm>

namespace
{

// A default-built combination holds Qt::Key_unknown, which would not make an empty key sequence.
// Rows without a key are therefore recognised by comparing with this constant.
constexpr QKeyCombination NO_KEY{};
// The menu text of a row with a key spells that key again after its tab, so a changed key has to
// be changed in both places.
constexpr QKeyCombination Ctrl(Qt::Key key)
{
    return QKeyCombination(Qt::ControlModifier, key);
}

using P = ToolbarPicture;

// The table's texts are marked for translation and translated where the main window shows them.

// Menu order within each menu; New and Quick Print have no menu item or button of their own,
// so the Customize dialog offers them for the toolbar and for keys.
constexpr CommandRow COMMANDS[] = {
    // id, menu text, prompt, tip, key, toolbar slot, basic, checked, picture
    {ID_FILE_NEW, QT_TRANSLATE_NOOP("CMainFrame", "&New"),
     QT_TRANSLATE_NOOP("CMainFrame", "Create a new document"),
     QT_TRANSLATE_NOOP("CMainFrame", "New"), NO_KEY, 0, true, false, P::None},
    {ID_FILE_PRINT_DIRECT, QT_TRANSLATE_NOOP("CMainFrame", "Quick Print"),
     QT_TRANSLATE_NOOP("CMainFrame", "Print the active document using current options"),
     QT_TRANSLATE_NOOP("CMainFrame", "Quick Print"), NO_KEY, 0, false, false, P::None},
    {ID_FILE_OPEN, QT_TRANSLATE_NOOP("CMainFrame", "&Open...\tCtrl+O"),
     QT_TRANSLATE_NOOP("CMainFrame", "Open an existing document"),
     QT_TRANSLATE_NOOP("CMainFrame", "Open"), Ctrl(Qt::Key_O), 1, true, false, P::Open},
    {ID_FILE_CLOSE, QT_TRANSLATE_NOOP("CMainFrame", "&Close"),
     QT_TRANSLATE_NOOP("CMainFrame", "Close the active document"),
     QT_TRANSLATE_NOOP("CMainFrame", "Close"), NO_KEY, 0, false, false, P::None},
    {ID_FILE_SAVE, QT_TRANSLATE_NOOP("CMainFrame", "&Save\tCtrl+S"),
     QT_TRANSLATE_NOOP("CMainFrame", "Save the active document"),
     QT_TRANSLATE_NOOP("CMainFrame", "Save"), Ctrl(Qt::Key_S), 2, true, false, P::Save},
    {ID_FILE_SAVE_AS, QT_TRANSLATE_NOOP("CMainFrame", "Save &As..."),
     QT_TRANSLATE_NOOP("CMainFrame", "Save the active document with a new name"),
     QT_TRANSLATE_NOOP("CMainFrame", "Save As"), NO_KEY, 3, false, false, P::SaveAs},
    {ID_FILE_PRINT, QT_TRANSLATE_NOOP("CMainFrame", "&Print...\tCtrl+P"),
     QT_TRANSLATE_NOOP("CMainFrame", "Print the active document"),
     QT_TRANSLATE_NOOP("CMainFrame", "Print"), Ctrl(Qt::Key_P), 0, true, false, P::None},
    {ID_FILE_PRINT_PREVIEW, QT_TRANSLATE_NOOP("CMainFrame", "Print Pre&view"),
     QT_TRANSLATE_NOOP("CMainFrame", "Display full pages"),
     QT_TRANSLATE_NOOP("CMainFrame", "Print Preview"), NO_KEY, 0, false, false, P::None},
    {ID_FILE_PRINT_SETUP, QT_TRANSLATE_NOOP("CMainFrame", "P&rint Setup..."),
     QT_TRANSLATE_NOOP("CMainFrame", "Change the printer and printing options"),
     QT_TRANSLATE_NOOP("CMainFrame", "Print Setup"), NO_KEY, 0, false, false, P::None},
    {ID_APP_EXIT, QT_TRANSLATE_NOOP("CMainFrame", "E&xit"),
     QT_TRANSLATE_NOOP("CMainFrame", "Quit the application; prompts to save documents"),
     QT_TRANSLATE_NOOP("CMainFrame", "Exit"), NO_KEY, 0, true, false, P::None},
    {ID_EDIT_UNDO, QT_TRANSLATE_NOOP("CMainFrame", "&Undo\tCtrl+Z"),
     QT_TRANSLATE_NOOP("CMainFrame", "Undo the last action"),
     QT_TRANSLATE_NOOP("CMainFrame", "Undo"), Ctrl(Qt::Key_Z), 5, true, false, P::Undo},
    {ID_EDIT_REDO, QT_TRANSLATE_NOOP("CMainFrame", "&Redo\tCtrl+Y"),
     QT_TRANSLATE_NOOP("CMainFrame", "Redo the previously undone action"),
     QT_TRANSLATE_NOOP("CMainFrame", "Redo"), Ctrl(Qt::Key_Y), 6, true, false, P::Redo},
    {ID_VIEW_STATUS_BAR, QT_TRANSLATE_NOOP("CMainFrame", "&Status Bar"),
     QT_TRANSLATE_NOOP("CMainFrame", "Show or hide the status bar"),
     QT_TRANSLATE_NOOP("CMainFrame", "Toggle Status Bar"), NO_KEY, 0, true, true, P::None},
    {ID_VIEW_ZOOMOUT, QT_TRANSLATE_NOOP("CMainFrame", "Zoom &Out"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Zoom out"), NO_KEY, 8, false, false, P::ZoomOut},
    {ID_VIEW_NORMAL, QT_TRANSLATE_NOOP("CMainFrame", "&Normal View"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Normal view"), NO_KEY, 9, false, false, P::NormalView},
    {ID_VIEW_ZOOMIN, QT_TRANSLATE_NOOP("CMainFrame", "Zoom &In"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Zoom in"), NO_KEY, 10, false, false, P::ZoomIn},
    {ID_IMAGE_ROTATELEFT, QT_TRANSLATE_NOOP("CMainFrame", "Rotate &Left 90"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Rotate Left"), NO_KEY, 12, false, false, P::RotateLeft},
    {ID_IMAGE_ROTATERIGHT, QT_TRANSLATE_NOOP("CMainFrame", "Rotate &Right 90"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Rotate right"), NO_KEY, 13, false, false, P::RotateRight},
    {ID_IMAGE_CROP, QT_TRANSLATE_NOOP("CMainFrame", "&Crop"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Cropping image"), NO_KEY, 16, false, false, P::Crop},
    {ID_TOOL_SELECT, QT_TRANSLATE_NOOP("CMainFrame", "Selecting"), "",
     QT_TRANSLATE_NOOP("CMainFrame", "Selecting"), NO_KEY, 15, false, true, P::Select},
    {ID_WINDOW_NEW, QT_TRANSLATE_NOOP("CMainFrame", "&New Window"),
     QT_TRANSLATE_NOOP("CMainFrame", "Open another window for the active document"),
     QT_TRANSLATE_NOOP("CMainFrame", "New Window"), NO_KEY, 0, false, false, P::None},
    {ID_WINDOWS_DIALOG, QT_TRANSLATE_NOOP("CMainFrame", "&Windows..."), "", "", NO_KEY, 0, false,
     false, P::None},
    {ID_HELP_ABOUT, QT_TRANSLATE_NOOP("CMainFrame", "&About Vexmoor..."),
     QT_TRANSLATE_NOOP("CMainFrame", "Display program information, version number and copyright"),
     QT_TRANSLATE_NOOP("CMainFrame", "About"), NO_KEY, 17, true, false, P::About},
    {ID_CUSTOMIZE_BARS, QT_TRANSLATE_NOOP("CMainFrame", "Customize..."),
     QT_TRANSLATE_NOOP("CMainFrame", "Customize toolbars, menus and keys"),
     QT_TRANSLATE_NOOP("CMainFrame", "Customize"), NO_KEY, 0, false, false, P::Customize},
};

// Basic commands outside the table: Cut and Paste (of the registered context menu), the
// toolbar's show/hide command, and six of the looks.
constexpr unsigned OTHER_BASIC_COMMANDS[] = {
    ID_EDIT_CUT,
    ID_EDIT_PASTE,
    ID_VIEW_TOOLBAR,
    ID_VIEW_APPLOOK_OFF_2003,
    ID_VIEW_APPLOOK_VS_2005,
    ID_VIEW_APPLOOK_OFF_2007_BLUE,
    ID_VIEW_APPLOOK_OFF_2007_SILVER,
    ID_VIEW_APPLOOK_OFF_2007_BLACK,
    ID_VIEW_APPLOOK_OFF_2007_AQUA,
};

} // namespace

// The span points at a static array, so callers may keep it, and pointers to its rows, for the
// life of the program.
std::span<const CommandRow> CommandTable()
{
    return COMMANDS;
}

// Scans in table order and returns the first row with this id, so ids have to be unique: a second
// row with the same id would never be found here.
const CommandRow* FindCommandRow(unsigned nID)
{
    const auto it = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                                 [nID](const CommandRow& row) { return row.nID == nID; });
    return it == std::end(COMMANDS) ? nullptr : it;
}

// Collects the rows that have a slot, sorts them and turns each gap in the numbering into a
// separator. The slots 1 2 3, 5 6, 8 9 10, 12 13 and 15 16 17 give thirteen buttons and four
// separators, seventeen entries in all.
std::vector<unsigned> DefaultToolbarButtons()
{
    std::vector<const CommandRow*> aOnBar;
    for (const CommandRow& row : COMMANDS) {
        if (row.nToolbarSlot > 0)
            aOnBar.push_back(&row);
    }
    // Table order will not do here: Crop stands before Select in the table, but has slot 16
    // against 15 and so follows it on the bar. std::sort leaves the order of equal slots open, so
    // a slot number should be used once.
    std::sort(aOnBar.begin(), aOnBar.end(), [](const CommandRow* a, const CommandRow* b) {
        return a->nToolbarSlot < b->nToolbarSlot;
    });
    std::vector<unsigned> aIds;
    for (std::size_t i = 0; i < aOnBar.size(); ++i) {
        // Slots 3 and 5 differ by more than one, so a 0 goes between Save As and Undo. A wider gap
        // still adds a single 0. The test on i comes first because the first button has no
        // predecessor to compare with.
        if (i > 0 && aOnBar[i]->nToolbarSlot > aOnBar[i - 1]->nToolbarSlot + 1)
            aIds.push_back(0);
        aIds.push_back(aOnBar[i]->nID);
    }
    return aIds;
}

// Rows without a key get no entry, so a failed lookup means that the command has no default. The
// table yields five entries: Open, Save, Print, Undo and Redo.
std::map<unsigned, QKeySequence> DefaultCommandKeys()
{
    std::map<unsigned, QKeySequence> aKeys;
    for (const CommandRow& row : COMMANDS) {
        if (row.key != NO_KEY)
            aKeys.emplace(row.nID, QKeySequence(row.key));
    }
    return aKeys;
}

// Table rows come first, then the extra ids: nine of each, eighteen in all. A command must not be
// in both lists, because duplicates are not removed.
std::vector<unsigned> BasicCommands()
{
    std::vector<unsigned> aIds;
    for (const CommandRow& row : COMMANDS) {
        if (row.bBasic)
            aIds.push_back(row.nID);
    }
    aIds.insert(aIds.end(), std::begin(OTHER_BASIC_COMMANDS), std::end(OTHER_BASIC_COMMANDS));
    return aIds;
}
