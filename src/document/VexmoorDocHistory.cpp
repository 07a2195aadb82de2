// The history: up to eight earlier images of the document, oldest in slot 0. Slots below
// m_nUndoLevel are undo steps; the slots from m_nUndoLevel on, up to the first empty one,
// are redo steps, newest last. Undo and redo swap the current image with a slot, so no
// pixel is copied; a recorded step shares its pixels with the current image until one of
// them changes. Each image's JPEG origin lives in the same step and moves with it.
//
// The steps live within the kit's memory limit, the program's memory budget: once the current
// image and the steps would hold more, the oldest steps go, all but the newest.

#include "document/VexmoorDoc.h"

#include "framework/TextFormat.h"

#include <algorithm>

void CVexmoorDoc::SaveUndoImage()
{
    if (m_nUndoLevel >= MAX_UNDO_LEVELS) {
        // The oldest step is lost.
        DropOldestStep();
        m_nUndoLevel = MAX_UNDO_LEVELS - 1;
    }
    // A new step ends every redo chain.
    for (int i = m_nUndoLevel; i < MAX_UNDO_LEVELS; ++i)
        m_aSteps[i] = HistoryStep{};
    if (!m_pImage || !m_pImage->HasPixels())
        return;
    auto pStep = std::make_unique<CKitImage>(FORMAT_UNKNOWN);
    if (!pStep->CopyFrom(*m_pImage))
        return;
    HistoryStep& step = m_aSteps[m_nUndoLevel++];
    step.pImage = std::move(pStep);
    if (m_pJpegOrigin)
        step.pOrigin = std::make_unique<JpegOrigin>(*m_pJpegOrigin);
    DropStepsOverBudget();
}

void CVexmoorDoc::DropStepsOverBudget()
{
    // Only undo steps are left here: recording a step has just ended the redo chain.
    std::uint64_t nHeld = m_pImage ? m_pImage->MemoryBytes() : 0;
    for (int i = 0; i < m_nUndoLevel; ++i)
        nHeld += m_aSteps[i].pImage->MemoryBytes();
    while (nHeld > KitMemoryLimit() && m_nUndoLevel > 1) {
        nHeld -= m_aSteps.front().pImage->MemoryBytes();
        DropOldestStep();
        --m_nUndoLevel;
    }
}

void CVexmoorDoc::DropOldestStep()
{
    std::rotate(m_aSteps.begin(), m_aSteps.begin() + 1, m_aSteps.end());
    m_aSteps.back() = HistoryStep{};
}

void CVexmoorDoc::SwapWithStep(HistoryStep& step)
{
    std::swap(m_pImage, step.pImage);
    std::swap(m_pJpegOrigin, step.pOrigin);
}

void CVexmoorDoc::OnEditUndo()
{
    if (!m_pImage || m_nUndoLevel <= 0)
        return;
    --m_nUndoLevel;
    SwapWithStep(m_aSteps[m_nUndoLevel]);
    SetModifiedFlag();
    AnnounceChange(HINT_IMAGE_CHANGED);
    UpdateStatusText();
}

void CVexmoorDoc::OnEditRedo()
{
    if (!m_pImage || m_nUndoLevel >= MAX_UNDO_LEVELS || !m_aSteps[m_nUndoLevel].pImage)
        return;
    SwapWithStep(m_aSteps[m_nUndoLevel]);
    ++m_nUndoLevel;
    SetModifiedFlag();
    AnnounceChange(HINT_IMAGE_CHANGED);
    UpdateStatusText();
}

void CVexmoorDoc::OnUpdateEditUndo(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(m_pImage && m_nUndoLevel > 0);
    pCmdUI->SetText(FormatText(TEXT_UNDO_ITEM, m_nUndoLevel));
}

void CVexmoorDoc::OnUpdateEditRedo(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(m_pImage && m_nUndoLevel < MAX_UNDO_LEVELS && m_aSteps[m_nUndoLevel].pImage);
    pCmdUI->SetText(TEXT_REDO_ITEM);
}
