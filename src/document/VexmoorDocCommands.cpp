// Crop, quarter turns, zoom and the mouse tools.

#include "document/VexmoorDoc.h"

#include "framework/ShellServices.h"
#include "framework/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace
{

// Zoom factors run 0.125 ... 16; every step lands on a value a float holds exactly, so the
// comparisons below are exact.
constexpr float ZOOM_LARGEST = 16.0f;
constexpr float ZOOM_SMALLEST = 0.125f;
// Shrinking is disabled at ZOOM_SMALLEST, but a command sent before the next update pass still
// takes one step more; the handler itself goes no lower than this.
constexpr float ZOOM_FLOOR = ZOOM_SMALLEST / 2;

// The ladder: 0.5, 0.75, 1, 1.5 and 2, powers of two beyond. A factor between two steps (one
// fitted to the window) goes to the nearer step in the direction asked.
float LargerZoom(float f)
{
    if (f >= 0.5f && f < 2.0f)
        return f < 0.75f ? 0.75f : f < 1.0f ? 1.0f : f < 1.5f ? 1.5f : 2.0f;
    // f = m x 2^e with m in [0.5, 1): the next power of two above f is 2^e.
    int e = 0;
    std::frexp(f, &e);
    return std::ldexp(1.0f, e);
}

float SmallerZoom(float f)
{
    if (f > 0.5f && f <= 2.0f)
        return f > 1.5f ? 1.5f : f > 1.0f ? 1.0f : f > 0.75f ? 0.75f : 0.5f;
    int e = 0;
    const float m = std::frexp(f, &e);
    // f itself a power of two (m = 0.5) steps to the one below it.
    return std::ldexp(1.0f, m == 0.5f ? e - 2 : e - 1);
}

} // namespace

bool CVexmoorDoc::SelectPixels(const RECT& rcImage, CView* pSender)
{
    m_rcSelection = RECT{};
    if (m_pImage) {
        const auto w = static_cast<std::int32_t>(m_pImage->ImageWidth());
        const auto h = static_cast<std::int32_t>(m_pImage->ImageHeight());
        const RECT rc{std::clamp(rcImage.left, 0, w), std::clamp(rcImage.top, 0, h),
                      std::clamp(rcImage.right, 0, w), std::clamp(rcImage.bottom, 0, h)};
        if (rc.right > rc.left && rc.bottom > rc.top)
            m_rcSelection = rc;
    }
    UpdateAllViews(pSender, HINT_SELECTION_CHANGED);
    return HasSelectedPixels();
}

void CVexmoorDoc::ClearSelection(CView* pSender)
{
    m_rcSelection = RECT{};
    UpdateAllViews(pSender, HINT_SELECTION_CHANGED);
}

bool CVexmoorDoc::HasSelectedPixels() const
{
    return m_pImage && m_rcSelection.right > m_rcSelection.left &&
           m_rcSelection.bottom > m_rcSelection.top;
}

void CVexmoorDoc::OnImageCrop()
{
    // Without a selected pixel there is nothing to cut: no step, no change, no mark.
    if (!HasSelectedPixels())
        return;
    SaveUndoImage();
    const RECT rc = m_rcSelection;
    if (m_pImage->CropTo(rc.left, rc.top, rc.right, rc.bottom)) {
        SetModifiedFlag();
        if (m_pJpegOrigin)
            m_pJpegOrigin->geometry.CropTo(rc.left, rc.top, rc.right, rc.bottom);
    }
    ImageChanged(true);
}

// Crop is offered with every document; without a selected pixel it changes nothing.
void CVexmoorDoc::OnUpdateImageCrop(CCmdUI*) {}

void CVexmoorDoc::OnImageRotateLeft()
{
    if (!m_pImage)
        return;
    if (m_pImage->TurnLeft()) {
        SetModifiedFlag();
        if (m_pJpegOrigin)
            m_pJpegOrigin->geometry.TurnLeft();
    }
    // Width and height have swapped: the size pane follows.
    ImageChanged(true);
}

void CVexmoorDoc::OnImageRotateRight()
{
    if (!m_pImage)
        return;
    if (m_pImage->TurnRight()) {
        SetModifiedFlag();
        if (m_pJpegOrigin)
            m_pJpegOrigin->geometry.TurnRight();
    }
    ImageChanged(true);
}

void CVexmoorDoc::OnUpdateImageRotate(CCmdUI* pCmdUI)
{
    if (!m_pImage)
        pCmdUI->Enable(false);
}

bool CVexmoorDoc::CanZoomIn() const
{
    return m_fZoomFactor < ZOOM_LARGEST;
}

bool CVexmoorDoc::CanZoomOut() const
{
    return m_fZoomFactor > ZOOM_SMALLEST;
}

void CVexmoorDoc::OnViewZoomIn()
{
    if (m_fZoomFactor >= ZOOM_LARGEST)
        return;
    m_fZoomFactor = LargerZoom(m_fZoomFactor);
    Shell().SetPaneText(PANE_ZOOM, FormatText(TEXT_ZOOM_LARGER, m_fZoomFactor * 100.0));
    AnnounceChange(HINT_ZOOM_CHANGED);
}

void CVexmoorDoc::OnViewZoomOut()
{
    if (m_fZoomFactor <= ZOOM_FLOOR)
        return;
    m_fZoomFactor = SmallerZoom(m_fZoomFactor);
    Shell().SetPaneText(PANE_ZOOM, FormatText(TEXT_ZOOM_SMALLER, m_fZoomFactor * 100.0));
    AnnounceChange(HINT_ZOOM_CHANGED);
}

void CVexmoorDoc::OnViewNormal()
{
    m_fZoomFactor = 1.0f;
    Shell().SetPaneText(PANE_ZOOM, TEXT_ZOOM_NORMAL);
    AnnounceChange(HINT_ZOOM_CHANGED);
}

void CVexmoorDoc::ZoomToFit(float f)
{
    if (!(f > 0.0f))
        return;
    m_fZoomFactor = std::min(f, ZOOM_LARGEST);
    // Written as the zoom commands write it: whole percents when enlarged, tenths when reduced.
    Shell().SetPaneText(PANE_ZOOM,
                        FormatText(m_fZoomFactor >= 1.0f ? TEXT_ZOOM_LARGER : TEXT_ZOOM_SMALLER,
                                   m_fZoomFactor * 100.0));
    AnnounceChange(HINT_ZOOM_CHANGED);
}

void CVexmoorDoc::OnUpdateViewZoomIn(CCmdUI* pCmdUI)
{
    if (!CanZoomIn())
        pCmdUI->Enable(false);
}

void CVexmoorDoc::OnUpdateViewZoomOut(CCmdUI* pCmdUI)
{
    if (!CanZoomOut())
        pCmdUI->Enable(false);
}

void CVexmoorDoc::OnUpdateViewNormal(CCmdUI* pCmdUI)
{
    if (m_fZoomFactor == 1.0f)
        pCmdUI->Enable(false);
}

void CVexmoorDoc::OnToolSelect()
{
    m_nToolMode = TOOL_SELECT;
}

void CVexmoorDoc::OnToolPan()
{
    m_nToolMode = TOOL_PAN;
}

void CVexmoorDoc::OnUpdateToolSelect(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(m_pImage != nullptr);
    if (m_pImage)
        pCmdUI->SetCheck(m_nToolMode == TOOL_SELECT ? 1 : 0);
}

void CVexmoorDoc::OnUpdateToolPan(CCmdUI* pCmdUI)
{
    pCmdUI->Enable(m_pImage != nullptr);
    if (m_pImage)
        pCmdUI->SetCheck(m_nToolMode == TOOL_PAN ? 1 : 0);
}
