/*
 * Walks a chain of command targets in order, skipping null entries, until one answers the command.
 */
#include "framework/CmdTarget.h"

CCmdUI UpdateCommand(std::span<CCmdTarget* const> aChain, unsigned nID)
{
    CCmdUI cmdUI(nID);
    for (CCmdTarget* pTarget : aChain) {
        if (pTarget && pTarget->OnCmdMsg(nID, &cmdUI))
            break;
    }
    return cmdUI;
}

bool ExecuteCommand(std::span<CCmdTarget* const> aChain, unsigned nID)
{
    // Asked afresh on each run; an unhandled command still reads as enabled, hence both tests.
    const CCmdUI state = UpdateCommand(aChain, nID);
    if (!state.IsHandled() || !state.IsEnabled())
        return false;
    for (CCmdTarget* pTarget : aChain) {
        if (pTarget && pTarget->OnCmdMsg(nID, nullptr))
            return true;
    }
    return false;
}
