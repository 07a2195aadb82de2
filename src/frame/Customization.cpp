// The customisation model: toolbar layout, context menus and keys over a main window's
// actions, and their storage in the workspace settings.

#include "frame/Customization.h"

#include "frame/FrameIds.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QToolBar>

#include <algorithm>

namespace
{

// These names are part of the stored format. After a change, settings written under the old name
// would no longer be found and the defaults would apply.
constexpr const char* TOOLBAR_BUTTONS_KEY = "ToolbarButtons";
constexpr const char* KEYS_GROUP = "Keys";
constexpr const char* CONTEXT_MENUS_GROUP = "ContextMenus";

QKeySequence DefaultKey(const CustomizeTarget& target, unsigned nId)
{
    const auto it = target.aDefaultKeys.find(nId);
    return it == target.aDefaultKeys.end() ? QKeySequence() : it->second;
}

// Ids separated by white space; false, and aIds untouched, unless every part is a number.
bool ParseIds(const QVariant& value, std::vector<unsigned>& aIds)
{
    // A setting that was never written arrives as an invalid variant and is refused here, which
    // leaves the caller's defaults in place.
    if (value.typeId() != QMetaType::QString)
        return false;
    // Collected apart so that a bad part cannot leave half a list: "5 0 x" returns false with aIds
    // as it was, while "5 0 7" gives 5, separator, 7. Text without any parts is valid and means an
    // empty layout.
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
    // A removed key is a valid setting and has to be told from an unreadable one, which returns
    // false and leaves the default key.
    if (strText.isEmpty()) {
        key = QKeySequence();
        return true;
    }
    const QKeySequence parsed = QKeySequence::fromString(strText, QKeySequence::PortableText);
    if (parsed.isEmpty())
        return false;
    // A sequence can hold up to four combinations; a single unusable one refuses the whole
    // sequence.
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

} // namespace

// A listed button is recognised by its id, an unlisted one by its data. The data counts only when
// the action has no id, so a listed command that carries the same number for its own use is not
// mistaken for the button. pAction must not be null.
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

// A command's text as a list shows it: no mnemonic marks, no key name after a tab.
QString CommandText(unsigned nId, const QAction* pAction)
{
    // Cuts at the tab, then drops the mnemonic marks, so "&Open..." followed by a tab and Ctrl+O
    // becomes "Open...".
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

// A context menu's item: one of the menu's own commands, or a command of the target's.
QAction* ContextMenuAction(const CustomizeTarget& target, const CustomContextMenu& menu,
                           unsigned nId)
{
    // The menu's own items are searched first, so an own command wins over a target command with
    // the same id. ContextMenuId searches in the same order, and the two must continue to agree.
    for (const auto& [nOwnId, pAction] : menu.aOwnItems) {
        if (nOwnId == nId)
            return pAction;
    }
    return nId == ID_CUSTOMIZE_BARS ? nullptr : CommandAction(target, nId);
}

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
    // Without this test a null pointer would match an entry that holds no action and return its
    // id.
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
    // actions() returns a copy of the list, so removing entries does not disturb the loop.
    // Commands are only taken off the menu, not deleted, because the ids below may put them back.
    for (QAction* pAction : menu.pMenu->actions()) {
        menu.pMenu->removeAction(pAction);
        if (pAction->isSeparator() && pAction->parent() == menu.pMenu)
            pAction->deleteLater(); // made by addSeparator; new ones replace it
    }
    // Remembers what is already on the menu, because adding an action again would move it: ids 5 0
    // 7 5 give 5, separator, 7. Separators are not checked and may repeat.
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
    // The former state is put back at the end instead of true, so a caller that has already
    // stopped updates keeps them stopped.
    const bool bUpdates = pBar->updatesEnabled();
    pBar->setUpdatesEnabled(false);
    // Empties the bar, but holds on to what aIds cannot place: the customize button and the
    // actions without a command. Listed commands are simply taken off, so one that aIds leaves out
    // disappears from the bar.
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
        // The customize button's id is refused here because the button goes back after everything
        // else.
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
        // Does not stop at the first holder, since shortcuts set elsewhere may have given the key
        // to several commands. Only the first holder's id is returned.
        for (const auto& [nOtherId, pOther] : target.aCommands) {
            if (!pOther || pOther == pAction)
                continue;
            // Takes just this key from the other command: one with Ctrl+P and F9 keeps F9 when
            // Ctrl+P is assigned elsewhere.
            QList<QKeySequence> aKeys = pOther->shortcuts();
            if (aKeys.removeAll(key) > 0) {
                pOther->setShortcuts(aKeys);
                if (nFromId == 0)
                    nFromId = nOtherId;
            }
        }
    }
    // setShortcut replaces the command's whole list, so it ends with this single key, or with none
    // for an empty sequence.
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
    // Layouts are written even when they equal the defaults, so later changes to the defaults do
    // not reach a saved workspace. Keys are written only where they differ.
    settings.setValue(QLatin1String(TOOLBAR_BUTTONS_KEY), IdsText(ToolbarLayout(target)));

    settings.beginGroup(QLatin1String(CONTEXT_MENUS_GROUP));
    for (std::size_t i = 0; i < target.aContextMenus.size(); ++i)
        settings.setValue(target.aContextMenus[i].strName, IdsText(ContextMenuLayout(target, i)));
    settings.endGroup();

    settings.beginGroup(QLatin1String(KEYS_GROUP));
    // An empty name stands for the whole current group, so this call must stay between beginGroup
    // and endGroup.
    settings.remove(QString()); // drop commands that are back at their default key
    for (const auto& [nId, pAction] : target.aCommands) {
        if (!pAction)
            continue;
        // Only the first shortcut is compared and stored. A command whose default key was removed
        // gets an empty text; without that entry, loading would bring the default back.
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
    // If Open and Save have swapped Ctrl+O and Ctrl+S, the first assignment takes the key from the
    // other command, and the second gives that command its stored key. Either order ends the same.
    settings.beginGroup(QLatin1String(KEYS_GROUP));
    for (const QString& strName : settings.childKeys()) {
        bool bOk = false;
        const unsigned nId = strName.toUInt(&bOk);
        QKeySequence key;
        // A name that is no number, an id without a command or an unreadable key is passed over,
        // and nothing is assigned for it.
        if (bOk && CommandAction(target, nId) && ParseKey(settings.value(strName), key))
            AssignKey(target, nId, key);
    }
    settings.endGroup();
}

// Changes just the live bar, menus and actions; the stored settings keep their values until
// SaveCustomization runs.
void ResetCustomization(const CustomizeTarget& target)
{
    SetToolbarLayout(target, target.aDefaultButtons);
    for (std::size_t i = 0; i < target.aContextMenus.size(); ++i)
        SetContextMenuLayout(target, i, target.aContextMenus[i].aDefaultItems);
    ResetKeys(target);
}
