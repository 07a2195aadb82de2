#pragma once
// Commands reach a class through one static table of (id, handler, update handler). The
// shell routes a command along a chain of targets (active view, its document, its frame,
// the main frame, the application); the first table holding the id answers.

#include "framework/CmdUI.h"

#include <span>

class CCmdTarget
{
public:
    virtual ~CCmdTarget() = default;

    // Runs the handler for nID when pCmdUI is null, else its update handler into *pCmdUI.
    // False when this target has no entry for nID.
    virtual bool OnCmdMsg(unsigned nID, CCmdUI* pCmdUI) = 0;
};

template <class T> struct CCmdEntry {
    unsigned nID;
    void (T::*pfnHandler)();
    void (T::*pfnUpdate)(CCmdUI*); // may be null: the command is then always enabled
};

// The body of a class's OnCmdMsg over its table.
template <class T>
bool DispatchCmdMsg(T& target, std::span<const CCmdEntry<T>> aEntries, unsigned nID, CCmdUI* pCmdUI)
{
    for (const CCmdEntry<T>& entry : aEntries) {
        if (entry.nID != nID)
            continue;
        if (pCmdUI) {
            pCmdUI->SetHandled();
            if (entry.pfnUpdate)
                (target.*entry.pfnUpdate)(pCmdUI);
        } else if (entry.pfnHandler) {
            (target.*entry.pfnHandler)();
        }
        return true;
    }
    return false;
}

// The update state of nID along the chain: the first target that knows the command fills
// it in. A command no target knows comes back not handled (and the shell disables it).
CCmdUI UpdateCommand(std::span<CCmdTarget* const> aChain, unsigned nID);

// Runs nID on the first target that knows it, but only while its update handler leaves it
// enabled, as a menu item or button would. False when nothing ran.
bool ExecuteCommand(std::span<CCmdTarget* const> aChain, unsigned nID);
