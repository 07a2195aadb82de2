#pragma once
// What a document knows of its views: they hear about changes through OnUpdate.

#include "framework/CmdTarget.h"

#include <cstdint>

class CView : public CCmdTarget
{
public:
    // pSender is the view that caused the change (it is not told), or null; lHint and
    // pHint say what changed, 0 and null meaning "everything".
    virtual void OnUpdate(CView* pSender, std::intptr_t lHint, void* pHint) = 0;

    // The document's title changed; a view in a frame shows it there.
    virtual void OnTitleChanged() {}

    bool OnCmdMsg(unsigned, CCmdUI*) override { return false; }
};
