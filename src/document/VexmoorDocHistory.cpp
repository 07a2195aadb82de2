// The history: up to eight earlier images of the document, oldest in slot 0. Slots below
// m_nUndoLevel are undo steps; the slots from m_nUndoLevel on, up to the first empty one,
// are redo steps, newest last. Undo and redo swap the current image with a slot, so no
// pixel is copied; a recorded step shares its pixels with the current image until one of
// them changes. Each image's JPEG origin moves with it, in the slot of the same number.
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
        std::rotate(m_pUndoImages.begin(), m_pUndoImages.begin() + 1, m_pUndoImages.end());
        std::rotate(m_pUndoOrigins.begin(), m_pUndoOrigins.begin() + 1, m_pUndoOrigins.end());
        m_pUndoImages.back().reset();
        m_pUndoOrigins.back().reset();
        m_nUndoLevel = MAX_UNDO_LEVELS - 1;
    }
    // A new step ends every redo chain.
    for (int i = m_nUndoLevel; i < MAX_UNDO_LEVELS; ++i) {
        m_pUndoImages[i].reset();
        m_pUndoOrigins[i].reset();
    }
    if (!m_pImage || !m_pImage->HasPixels())
        return;
    auto pStep = std::make_unique<CKitImage>(FORMAT_UNKNOWN);
    if (!pStep->CopyFrom(*m_pImage))
        return;
    if (m_pJpegOrigin)
        m_pUndoOrigins[m_nUndoLevel] = std::make_unique<JpegOrigin>(*m_pJpegOrigin);
    m_pUndoImages[m_nUndoLevel++] = std::move(pStep);
    DropStepsOverBudget();
}

void CVexmoorDoc::DropStepsOverBudget()
{
    // Only undo steps are left here: recording a step has just ended the redo chain.
    std::uint64_t nHeld = m_pImage ? m_pImage->MemoryBytes() : 0;
    for (int i = 0; i < m_nUndoLevel; ++i)
        nHeld += m_pUndoImages[i]->MemoryBytes();
    while (nHeld > KitMemoryLimit() && m_nUndoLevel > 1) {
        nHeld -= m_pUndoImages.front()->MemoryBytes();
        std::rotate(m_pUndoImages.begin(), m_pUndoImages.begin() + 1, m_pUndoImages.end());
        m_pUndoImages.back().reset();
        --m_nUndoLevel;
    }
}

void CVexmoorDoc::OnEditUndo()
{
    if (!m_pImage || m_nUndoLevel <= 0)
        return;
    --m_nUndoLevel;
    std::swap(m_pImage, m_pUndoImages[m_nUndoLevel]);
    std::swap(m_pJpegOrigin, m_pUndoOrigins[m_nUndoLevel]);
    SetModifiedFlag();
    UpdateAllViews(nullptr, HINT_IMAGE_CHANGED);
    UpdateStatusText();
}

void CVexmoorDoc::OnEditRedo()
{
    if (!m_pImage || m_nUndoLevel >= MAX_UNDO_LEVELS || !m_pUndoImages[m_nUndoLevel])
        return;
    std::swap(m_pImage, m_pUndoImages[m_nUndoLevel]);
    std::swap(m_pJpegOrigin, m_pUndoOrigins[m_nUndoLevel]);
    ++m_nUndoLevel;
    SetModifiedFlag();
    UpdateAllViews(nullptr, HINT_IMAGE_CHANGED);
    UpdateStatusText();
}

void CVexmoorDoc::OnUpdateEditUndo(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(m_pImage && m_nUndoLevel > 0);
    pCmdUI->SetText(FormatText(TEXT_UNDO_ITEM, m_nUndoLevel));
}

void CVexmoorDoc::OnUpdateEditRedo(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(m_pImage && m_nUndoLevel < MAX_UNDO_LEVELS && m_pUndoImages[m_nUndoLevel]);
    pCmdUI->SetText(TEXT_REDO_ITEM);
}
