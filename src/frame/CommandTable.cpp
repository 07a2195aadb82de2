#include "CommandTable.h"

#include "CommandIds.h"
#include "Document.h"
#include "FrameIds.h"
#include "ViewPrint.h"

#include <algorithm>

namespace
{

constexpr QKeyCombination NO_KEY{};
constexpr QKeyCombination Ctrl(Qt::Key key)
{
    return QKeyCombination(Qt::ControlModifier, key);
}

using P = ToolbarPicture;

// Menu order within each menu; New and Quick Print have no menu item or button of their own,
// so the Customize dialog offers them for the toolbar and for keys.
constexpr CommandRow COMMANDS[] = {
    // id, menu text, prompt, tip, key, toolbar slot, basic, checked, picture
    {ID_FILE_NEW, "&New", "Create a new document", "New", NO_KEY, 0, true, false, P::None},
    {ID_FILE_PRINT_DIRECT, "Quick Print", "Print the active document using current options",
     "Quick Print", NO_KEY, 0, false, false, P::None},
    {ID_FILE_OPEN, "&Open...\tCtrl+O", "Open an existing document", "Open", Ctrl(Qt::Key_O), 1,
     true, false, P::Open},
    {ID_FILE_CLOSE, "&Close", "Close the active document", "Close", NO_KEY, 0, false, false,
     P::None},
    {ID_FILE_SAVE, "&Save\tCtrl+S", "Save the active document", "Save", Ctrl(Qt::Key_S), 2, true,
     false, P::Save},
    {ID_FILE_SAVE_AS, "Save &As...", "Save the active document with a new name", "Save As", NO_KEY,
     3, false, false, P::SaveAs},
    {ID_FILE_PRINT, "&Print...\tCtrl+P", "Print the active document", "Print", Ctrl(Qt::Key_P), 0,
     true, false, P::None},
    {ID_FILE_PRINT_PREVIEW, "Print Pre&view", "Display full pages", "Print Preview", NO_KEY, 0,
     false, false, P::None},
    {ID_FILE_PRINT_SETUP, "P&rint Setup...", "Change the printer and printing options",
     "Print Setup", NO_KEY, 0, false, false, P::None},
    {ID_APP_EXIT, "E&xit", "Quit the application; prompts to save documents", "Exit", NO_KEY, 0,
     true, false, P::None},
    {ID_EDIT_UNDO, "&Undo\tCtrl+Z", "Undo the last action", "Undo", Ctrl(Qt::Key_Z), 5, true, false,
     P::Undo},
    {ID_EDIT_REDO, "&Redo\tCtrl+Y", "Redo the previously undone action", "Redo", Ctrl(Qt::Key_Y), 6,
     true, false, P::Redo},
    {ID_VIEW_STATUS_BAR, "&Status Bar", "Show or hide the status bar", "Toggle Status Bar", NO_KEY,
     0, true, true, P::None},
    {ID_VIEW_ZOOMOUT, "Zoom &Out", "", "Zoom out", NO_KEY, 8, false, false, P::ZoomOut},
    {ID_VIEW_NORMAL, "&Normal View", "", "Normal view", NO_KEY, 9, false, false, P::NormalView},
    {ID_VIEW_ZOOMIN, "Zoom &In", "", "Zoom in", NO_KEY, 10, false, false, P::ZoomIn},
    {ID_IMAGE_ROTATELEFT, "Rotate &Left 90", "", "Rotate Left", NO_KEY, 12, false, false,
     P::RotateLeft},
    {ID_IMAGE_ROTATERIGHT, "Rotate &Right 90", "", "Rotate right", NO_KEY, 13, false, false,
     P::RotateRight},
    {ID_IMAGE_CROP, "&Crop", "", "Cropping image", NO_KEY, 16, false, false, P::Crop},
    {ID_TOOL_SELECT, "Selecting", "", "Selecting", NO_KEY, 15, false, true, P::Select},
    {ID_WINDOW_NEW, "&New Window", "Open another window for the active document", "New Window",
     NO_KEY, 0, false, false, P::None},
    {ID_WINDOWS_DIALOG, "&Windows...", "", "", NO_KEY, 0, false, false, P::None},
    {ID_HELP_ABOUT, "&About Vexmoor...",
     "Display program information, version number and copyright", "About", NO_KEY, 17, true, false,
     P::About},
    {ID_CUSTOMIZE_BARS, "Customize...", "Customize toolbars, menus and keys", "Customize", NO_KEY,
     0, false, false, P::Customize},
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

std::span<const CommandRow> CommandTable()
{
    return COMMANDS;
}

const CommandRow* FindCommandRow(unsigned nID)
{
    const auto it = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                                 [nID](const CommandRow& row) { return row.nID == nID; });
    return it == std::end(COMMANDS) ? nullptr : it;
}

std::vector<unsigned> DefaultToolbarButtons()
{
    std::vector<const CommandRow*> aOnBar;
    for (const CommandRow& row : COMMANDS) {
        if (row.nToolbarSlot > 0)
            aOnBar.push_back(&row);
    }
    std::sort(aOnBar.begin(), aOnBar.end(), [](const CommandRow* a, const CommandRow* b) {
        return a->nToolbarSlot < b->nToolbarSlot;
    });
    std::vector<unsigned> aIds;
    for (std::size_t i = 0; i < aOnBar.size(); ++i) {
        if (i > 0 && aOnBar[i]->nToolbarSlot > aOnBar[i - 1]->nToolbarSlot + 1)
            aIds.push_back(0);
        aIds.push_back(aOnBar[i]->nID);
    }
    return aIds;
}

std::map<unsigned, QKeySequence> DefaultCommandKeys()
{
    std::map<unsigned, QKeySequence> aKeys;
    for (const CommandRow& row : COMMANDS) {
        if (row.key != NO_KEY)
            aKeys.emplace(row.nID, QKeySequence(row.key));
    }
    return aKeys;
}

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
