#pragma once
// The main window's commands, one row each: the menu text, the status bar's prompt, the
// tooltip, the default key, the place on the toolbar, whether a folded personalised menu always
// shows it, and its toolbar picture. The actions, the toolbar, the keys and the Customize
// dialog's defaults are all built from this table. The looks have a table of their own.

#include <QKeyCombination>
#include <QKeySequence>

#include <map>
#include <span>
#include <vector>

// The pictures the toolbar draws (see ToolbarIcons.h).
enum class ToolbarPicture {
    None,
    Open,
    Save,
    SaveAs,
    Undo,
    Redo,
    ZoomOut,
    NormalView,
    ZoomIn,
    RotateLeft,
    RotateRight,
    Select,
    Crop,
    About,
    Customize,
};

struct CommandRow {
    unsigned nID;
    const char* menuText; // with its mnemonic and, after a tab, the key it names
    const char* prompt;   // the status bar's line for it; empty for none
    const char* tip;      // the tooltip
    QKeyCombination key;  // the default key; an empty combination for none
    // Place on the toolbar counted from 1, 0 when not on it; a number skipped between two
    // buttons puts a separator there.
    int nToolbarSlot;
    bool bBasic;   // a folded personalised menu always shows it
    bool bChecked; // the item carries a check mark
    ToolbarPicture picture;
};

std::span<const CommandRow> CommandTable();
// The row of a command; nullptr for one the table lacks.
const CommandRow* FindCommandRow(unsigned nID);

// The toolbar's default buttons in order, 0 for a separator (the customize button, which
// always closes the bar, is not among them).
std::vector<unsigned> DefaultToolbarButtons();
// The commands' default keys.
std::map<unsigned, QKeySequence> DefaultCommandKeys();
// What a folded personalised menu always shows: the basic rows, and the standard commands and
// looks outside this table that count as basic.
std::vector<unsigned> BasicCommands();
