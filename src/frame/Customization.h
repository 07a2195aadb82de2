#pragma once
// The customisation model of the main window: the buttons of the "Standard" toolbar and their
// order, the items of the context menus the application registers, and the keys of the
// commands, over the window's actions; and their storage in the workspace settings.

#include <QKeySequence>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QSettings;
class QToolBar;

// A context menu the application registered for editing. Its items are command ids (0 = a
// separator): the menu's own commands, or any of the target's commands.
struct CustomContextMenu {
    QString strName;
    QMenu* pMenu = nullptr;                               // rebuilt from the layout on each change
    std::vector<std::pair<unsigned, QAction*>> aOwnItems; // the menu's own commands
    std::vector<unsigned> aDefaultItems;
};

// Everything the customisation works on: the main window's bars, every command's action
// (id -> QAction, with its text, icon and shortcut), the toolbar's default layout, and the
// context menus.
struct CustomizeTarget {
    QMainWindow* pFrame = nullptr;
    QToolBar* pToolBar = nullptr; // the "Standard" toolbar
    // All commands a button or key can run, menu order.
    std::vector<std::pair<unsigned, QAction*>> aCommands;
    std::vector<unsigned> aDefaultButtons;         // the toolbar's default ids; 0 = separator
    std::map<unsigned, QKeySequence> aDefaultKeys; // default shortcuts
    std::vector<CustomContextMenu> aContextMenus;
    // Forgets which commands were used, so personalised menus learn afresh; none: no option.
    std::function<void()> resetMenuUsage;
};

// The action of a command id; nullptr for an unknown id.
QAction* CommandAction(const CustomizeTarget& target, unsigned nId);
// The command id of an action; 0 for an action that runs no listed command.
unsigned CommandId(const CustomizeTarget& target, const QAction* pAction);

// The current toolbar layout as ids (0 = separator). The customize button (the action of
// command 126, or one carrying 126 as its data) is not part of the layout.
std::vector<unsigned> ToolbarLayout(const CustomizeTarget& target);
// Rebuilds the toolbar from ids (unknown ids skipped), keeping the customize button last if
// present. A command shows at most once: a repeated id is skipped. Actions on the bar that run no
// listed command stay, after the layout and before the customize button.
void SetToolbarLayout(const CustomizeTarget& target, const std::vector<unsigned>& aIds);

// A context menu's items as ids (0 = separator), and setting them: unknown ids and a repeated
// command are skipped. nMenu indexes target.aContextMenus; out of range does nothing.
std::vector<unsigned> ContextMenuLayout(const CustomizeTarget& target, std::size_t nMenu);
void SetContextMenuLayout(const CustomizeTarget& target, std::size_t nMenu,
                          const std::vector<unsigned>& aIds);

// Gives the command nId the key (an empty sequence removes its keys) and takes that key away
// from any other command holding it, so one key never runs two commands. Returns the id of
// the command the key was taken from, 0 when none; an unknown nId changes nothing.
unsigned AssignKey(const CustomizeTarget& target, unsigned nId, const QKeySequence& key);
// The command other than nExceptId whose shortcuts include the key; 0 when none.
unsigned KeyOwner(const CustomizeTarget& target, const QKeySequence& key, unsigned nExceptId = 0);
// Puts every command's key back to its default (no key where there is none).
void ResetKeys(const CustomizeTarget& target);

// Saves / restores the toolbar layout and the keys under the given QSettings group
// (the caller opens group "Workspace"); a missing or damaged value keeps the defaults.
// Loading starts from the defaults, so nothing of the state before it survives.
// The layout is the value "ToolbarButtons" (ids separated by spaces), a context menu's items
// the value "ContextMenus/<name>" (the same form); the keys are the subgroup "Keys", one value per
// command whose key differs from its default (id -> key in portable text, empty for a removed key).
void SaveCustomization(const CustomizeTarget& target, QSettings& settings);
void LoadCustomization(const CustomizeTarget& target, QSettings& settings);
// Resets the toolbar, the context menus and the keys to the defaults.
void ResetCustomization(const CustomizeTarget& target);
// --- Shared with the customisation's editors ---------------------------------------------

// The customize button: the action of command 126, or one carrying 126 as its data.
bool IsCustomizeButton(const CustomizeTarget& target, const QAction* pAction);
// A separator or a listed command other than the customize button: what a layout names.
bool IsLayoutAction(const CustomizeTarget& target, const QAction* pAction);
// The toolbar's actions that the layout names, in toolbar order; ToolbarLayout's ids match
// them one for one.
std::vector<QAction*> LayoutActions(const CustomizeTarget& target);
// A command's text as a list shows it: no mnemonic marks, no key name after a tab.
QString CommandText(unsigned nId, const QAction* pAction);
// A context menu's item: one of the menu's own commands, or a command of the target's.
QAction* ContextMenuAction(const CustomizeTarget& target, const CustomContextMenu& menu,
                           unsigned nId);
