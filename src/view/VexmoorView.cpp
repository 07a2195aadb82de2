#include "view/VexmoorView.h"

#include "view/MyMemDC.h"
#include "view/ViewPrint.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>
#include <utility>

namespace
{

// One notch of a mouse wheel, in the eighths of a degree wheel events count.
constexpr int WHEEL_NOTCH = 120;

// The dimming outside the selection: grey 50 at alpha 125.
constexpr std::uint32_t OVERLAY_ARGB = 0x7D323232;

RECT Offset(const RECT& rc, QPoint pt)
{
    return {rc.left + pt.x(), rc.top + pt.y(), rc.right + pt.x(), rc.bottom + pt.y()};
}

RECT Normalised(const RECT& rc)
{
    return {std::min(rc.left, rc.right), std::min(rc.top, rc.bottom), std::max(rc.left, rc.right),
            std::max(rc.top, rc.bottom)};
}

bool HasArea(const RECT& rc)
{
    return rc.right > rc.left && rc.bottom > rc.top;
}

} // namespace

const CCmdEntry<CVexmoorView> CVexmoorView::s_aCommands[] = {
    {ID_FILE_PRINT, &CVexmoorView::OnFilePrint, nullptr},
    {ID_FILE_PRINT_DIRECT, &CVexmoorView::OnFilePrintDirect, nullptr},
    {ID_FILE_PRINT_PREVIEW, &CVexmoorView::OnFilePrintPreview, nullptr},
    {ID_VIEW_FITWINDOW, &CVexmoorView::OnViewFitToWindow, &CVexmoorView::OnUpdateViewFitToWindow},
};

CVexmoorView::CVexmoorView(CVexmoorDoc* pDoc, QWidget* pParent)
    : QAbstractScrollArea(pParent), m_pDocument(pDoc)
{
    m_tracker.m_nStyle = CMyRectTracker::hatchedBorder | CMyRectTracker::resizeOutside;
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent); // the buffer covers every pixel
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    if (m_pDocument)
        m_pDocument->AddView(this);
}

CVexmoorView::~CVexmoorView()
{
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

bool CVexmoorView::OnCmdMsg(unsigned nID, CCmdUI* pCmdUI)
{
    return DispatchCmdMsg<CVexmoorView>(*this, s_aCommands, nID, pCmdUI);
}

const CKitImage* CVexmoorView::Image() const
{
    return m_pDocument ? m_pDocument->Image() : nullptr;
}

float CVexmoorView::Zoom() const
{
    return m_pDocument ? m_pDocument->ZoomFactor() : 1.0f;
}

// --- Geometry ---------------------------------------------------------------------------

QPoint CVexmoorView::GetScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CVexmoorView::ScrollToPosition(QPoint pt)
{
    horizontalScrollBar()->setValue(pt.x());
    verticalScrollBar()->setValue(pt.y());
}

void CVexmoorView::ClientToImage(QPoint& pt) const
{
    if (!m_pDocument)
        return;
    const QPoint ptScroll = GetScrollPosition();
    const ViewPoint ptImage =
        ClientToImagePoint({pt.x(), pt.y()}, {ptScroll.x(), ptScroll.y()}, Zoom());
    pt = QPoint(ptImage.x, ptImage.y);
}

RECT CVexmoorView::LogicalToClient(const RECT& rc) const
{
    return Normalised(Offset(rc, -GetScrollPosition()));
}

RECT CVexmoorView::ClientToLogical(const RECT& rc) const
{
    return Offset(rc, GetScrollPosition());
}

void CVexmoorView::UpdateScrollBars()
{
    const QSize sizeVisible = viewport()->size();
    const ScrollSteps h = HorizontalSteps(), v = VerticalSteps();
    horizontalScrollBar()->setRange(0, std::max(0, m_sizeTotal.width() - sizeVisible.width()));
    horizontalScrollBar()->setPageStep(h.page);
    horizontalScrollBar()->setSingleStep(h.line);
    verticalScrollBar()->setRange(0, std::max(0, m_sizeTotal.height() - sizeVisible.height()));
    verticalScrollBar()->setPageStep(v.page);
    verticalScrollBar()->setSingleStep(v.line);
}

void CVexmoorView::OnInitialUpdate()
{
    OnUpdate(nullptr, 0, nullptr);
}

void CVexmoorView::OnUpdate(CView*, std::intptr_t lHint, void*)
{
    const CKitImage* pImage = m_pDocument ? m_pDocument->Image() : nullptr;
    // A new image or zoom ends every rectangle (the document has ended its selection); a
    // selection made in another view ends this view's rectangle.
    if (lHint == HINT_IMAGE_CHANGED || lHint == HINT_ZOOM_CHANGED ||
        lHint == HINT_SELECTION_CHANGED)
        m_tracker.m_rect = RECT{0, 0, 0, 0};
    if (pImage && pImage->HasPixels()) {
        m_partial = QImage();
        m_reducedWhole = QImage();
        m_sizeWhole = QSize();
    }
    if (const QSize sizePicture = PictureSize(); !sizePicture.isEmpty()) {
        // The scroll bars keep their positions as far as the new range allows.
        m_sizeTotal = QSize(ZoomedLength(static_cast<std::uint32_t>(sizePicture.width()), Zoom()),
                            ZoomedLength(static_cast<std::uint32_t>(sizePicture.height()), Zoom()));
        UpdateScrollBars();
    }
    viewport()->update();
}

QSize CVexmoorView::PictureSize() const
{
    if (const CKitImage* pImage = Image())
        return QSize(static_cast<int>(pImage->ImageWidth()),
                     static_cast<int>(pImage->ImageHeight()));
    return m_reducedWhole.isNull() ? QSize() : m_sizeWhole;
}

void CVexmoorView::OnTitleChanged()
{
    // The frame around the view (a tab of the main window) carries the title.
    if (QWidget* pFrame = parentWidget(); pFrame && m_pDocument && pFrame->isWindow() == false)
        pFrame->setWindowTitle(QString::fromStdString(m_pDocument->GetTitle()));
}

bool CVexmoorView::ApplySelectionToImage(const RECT& rcClient)
{
    const CKitImage* pImage = Image();
    if (!pImage)
        return false;
    RECT rcImage{};
    if (!ImagePixelsUnder(ClientToLogical(rcClient), Zoom(), pImage->ImageWidth(),
                          pImage->ImageHeight(), rcImage)) {
        m_pDocument->ClearSelection(this);
        return false;
    }
    return m_pDocument->SelectPixels(rcImage, this);
}

// --- Drawing ----------------------------------------------------------------------------

void CVexmoorView::paintEvent(QPaintEvent* pEvent)
{
    RenderClientArea(viewport(), pEvent->rect());
}

void CVexmoorView::ShowPartialPicture(const QImage& image)
{
    if (Image() && Image()->HasPixels())
        return;
    m_partial = image;
    viewport()->update();
}

void CVexmoorView::ShowReducedPicture(const QImage& image, QSize sizeWhole)
{
    if (Image() || image.isNull() || sizeWhole.isEmpty())
        return;
    m_reducedWhole = image;
    m_sizeWhole = sizeWhole;
    OnUpdate(nullptr, 0, nullptr);
}

void CVexmoorView::RenderClientArea(QPaintDevice* pTarget, const QRect& rcClient)
{
    if (!m_pDocument)
        return;
    const QColor clrBack = viewport()->palette().color(viewport()->backgroundRole());
    const CKitImage* pImage = Image();
    const bool bPicture = pImage && pImage->HasPixels();
    const float f = Zoom();
    const std::int32_t nWd = bPicture ? ZoomedLength(pImage->ImageWidth(), f) : 0;
    const std::int32_t nHd = bPicture ? ZoomedLength(pImage->ImageHeight(), f) : 0;
    // An opaque picture covers its area: the background is filled only around it.
    const bool bOpaque = bPicture && !pImage->HasAlpha() && pImage->TransparentIndex() < 0;
    CMyMemDC dc(pTarget, rcClient, GetScrollPosition(), clrBack, &m_bitmap,
                bOpaque ? RECT{0, 0, nWd, nHd} : RECT{0, 0, 0, 0});
    if (!bPicture) {
        QPainter& painter = dc.Painter();
        if (!m_reducedWhole.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(-GetScrollPosition(), m_sizeTotal), m_reducedWhole);
        }
        if (!m_partial.isNull() && f == 1.0f)
            painter.drawImage(-GetScrollPosition(), m_partial);
        return;
    }
    // The picture outside the selection is dimmed as the kit draws it, in the same pass.
    const RECT rcSelection = m_tracker.m_rect;
    const bool bSelecting = m_pDocument->ToolMode() == TOOL_SELECT;
    const bool bDim = bSelecting && HasArea(rcSelection);
    KitSurface& surface = dc.Surface();
    surface.dim = bDim;
    surface.dimKeep = rcSelection;
    surface.dimColour = OVERLAY_ARGB;
    const RECT rcClip = dc.LogicalClip();
    const CKitImage& picture = ShownPicture(*pImage, nWd, nHd);
    if (&picture != pImage || f == 1.0f)
        picture.DrawAt(surface, 0, 0, -1, -1, &rcClip);
    else
        pImage->DrawInRect(surface, RECT{0, 0, nWd, nHd}, &rcClip);
    surface.dim = false;

    // The tracker lies outside the selection: over the picture it is dimmed like the picture
    // (drawn in dimmed ink), over the background it is plain black.
    m_tracker.m_rect = LimitToPicture(m_tracker.m_rect, nWd, nHd);
    const RECT rcClientTracker = LogicalToClient(m_tracker.m_rect);
    if (bSelecting && HasArea(rcClientTracker)) {
        CMyRectTracker shown = m_tracker;
        shown.m_rect = rcClientTracker;
        std::uint32_t nDimmedInk = 0xFF000000;
        KitDimSpan(&nDimmedInk, 1, OVERLAY_ARGB);
        const RECT rcPicture = LogicalToClient(RECT{0, 0, nWd, nHd});
        const QRect rcOver(rcPicture.left, rcPicture.top, rcPicture.right - rcPicture.left,
                           rcPicture.bottom - rcPicture.top);
        if (shown.CanDrawOnPixels()) {
            const KitSurface& surface = dc.Surface();
            shown.Draw(
                CMyRectTracker::ClientPixels{
                    surface.bits, surface.strideBytes,
                    QRect(rcClient.topLeft(), QSize(surface.width, surface.height)) & rcClient},
                nDimmedInk, rcOver, 0xFF000000u);
        } else {
            shown.Draw(dc.Painter(), QColor::fromRgb(nDimmedInk), rcOver, Qt::black);
        }
    }
    if (m_bDragging)
        m_drag.DrawRubberBand(dc.Painter());
}

const CKitImage& CVexmoorView::ShownPicture(const CKitImage& image, std::int32_t nWd,
                                            std::int32_t nHd)
{
    // Zoomed out far, a repaint would read a few bytes of many scattered source rows; the
    // reduction is read once and costs at most a sixteenth of the picture's memory.
    if (nWd <= 0 || nHd <= 0 || std::int64_t{nWd} * 4 > std::int64_t{image.ImageWidth()} ||
        std::int64_t{nHd} * 4 > std::int64_t{image.ImageHeight()}) {
        m_reduced = CKitImage();
        m_reducedFrom = CKitImage();
        return image;
    }
    const bool bCurrent = m_reducedFrom.HasPixels() &&
                          std::as_const(m_reducedFrom).Pixels().first == image.Pixels().first &&
                          m_reducedFrom.ImageWidth() == image.ImageWidth() &&
                          m_reducedFrom.ImageHeight() == image.ImageHeight() &&
                          m_reduced.ImageWidth() == static_cast<std::uint32_t>(nWd) &&
                          m_reduced.ImageHeight() == static_cast<std::uint32_t>(nHd);
    if (!bCurrent) {
        m_reducedFrom = CKitImage();
        if (!image.ReduceTo(m_reduced, static_cast<std::uint32_t>(nWd),
                            static_cast<std::uint32_t>(nHd)) ||
            !m_reducedFrom.CopyFrom(image, true, false)) {
            m_reduced = CKitImage(); // no memory for it: draw from the picture itself
            return image;
        }
    }
    return m_reduced;
}

// --- Scrolling --------------------------------------------------------------------------

void CVexmoorView::resizeEvent(QResizeEvent* pEvent)
{
    QAbstractScrollArea::resizeEvent(pEvent);
    UpdateScrollBars();
}

void CVexmoorView::scrollContentsBy(int, int)
{
    // Every scroll step repaints in full: the translucent overlay must not be moved as pixels.
    viewport()->update();
}

void CVexmoorView::wheelEvent(QWheelEvent* pEvent)
{
    if (pEvent->modifiers() & Qt::ControlModifier) {
        OnCtrlWheel(pEvent->position().toPoint(), pEvent->angleDelta().y());
        pEvent->accept();
        return;
    }
    // One line per wheel message with a vertical part, whatever its size; no zooming. A tilt
    // or sideways swipe (no vertical part) moves nothing, and is taken so that no window
    // around the view scrolls instead.
    const int nDelta = pEvent->angleDelta().y();
    if (nDelta != 0) {
        QScrollBar* pBar = verticalScrollBar();
        const int nLine = pBar->singleStep();
        pBar->setValue(nDelta < 0 ? pBar->value() + nLine : pBar->value() - nLine);
    }
    pEvent->accept();
}

void CVexmoorView::OnCtrlWheel(QPoint ptClient, int nDelta)
{
    // A notch (120) is one step of the zoom ladder; finer wheels gather their parts first.
    // The picture point under the pointer stays under it.
    m_nZoomWheel += nDelta;
    while (m_pDocument && Image() && std::abs(m_nZoomWheel) >= WHEEL_NOTCH) {
        const bool bLarger = m_nZoomWheel > 0;
        m_nZoomWheel += bLarger ? -WHEEL_NOTCH : WHEEL_NOTCH;
        if (bLarger ? !m_pDocument->CanZoomIn() : !m_pDocument->CanZoomOut())
            continue;
        const float fOld = Zoom();
        const QPoint ptScroll = GetScrollPosition();
        if (bLarger)
            m_pDocument->OnViewZoomIn();
        else
            m_pDocument->OnViewZoomOut();
        const ViewPoint pt = ScrollKeepingPoint({ptClient.x(), ptClient.y()},
                                                {ptScroll.x(), ptScroll.y()}, fOld, Zoom());
        ScrollToPosition(QPoint(pt.x, pt.y));
    }
    if (!m_pDocument || !Image())
        m_nZoomWheel = 0;
}

void CVexmoorView::OnViewFitToWindow()
{
    const QSize sizePicture = PictureSize();
    const CKitImage* pImage = Image();
    if (sizePicture.isEmpty() || (pImage && !pImage->HasPixels()))
        return;
    // The whole area the view has once no scroll bar is needed, which the fitted picture
    // never needs.
    const QSize sizeArea = maximumViewportSize();
    const float f = FitZoomFactor(static_cast<std::uint32_t>(sizePicture.width()),
                                  static_cast<std::uint32_t>(sizePicture.height()),
                                  sizeArea.width(), sizeArea.height());
    m_pDocument->ZoomToFit(f);
}

void CVexmoorView::OnUpdateViewFitToWindow(CCmdUI* pCmdUI)
{
    const CKitImage* pImage = Image();
    pCmdUI->Enable(pImage ? pImage->HasPixels() : !PictureSize().isEmpty());
}

// --- Mouse and keys ---------------------------------------------------------------------

void CVexmoorView::mousePressEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint();
    if (m_bDragging) {
        // A right press (or any other button) while dragging cancels the drag.
        if (pEvent->button() != Qt::LeftButton)
            EndDrag(true);
        return;
    }
    if (pEvent->button() == Qt::LeftButton)
        OnLButtonDown(pt);
    else if (pEvent->button() == Qt::RightButton)
        OnRButtonDown(pt);
}

void CVexmoorView::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (m_bDragging && pEvent->button() == Qt::LeftButton) {
        // The release point is where the drag ends, whether or not a move reported it.
        m_drag.TrackTo(pEvent->position().toPoint());
        OnLButtonUp();
    }
}

void CVexmoorView::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint();
    if (m_bDragging) {
        m_drag.TrackTo(pt);
        viewport()->update();
        return;
    }
    OnMouseMove(pt, pEvent->buttons() & Qt::RightButton);
}

void CVexmoorView::OnLButtonDown(QPoint ptClient)
{
    if (!m_pDocument)
        return;
    m_pDocument->SetToolMode(TOOL_SELECT);
    QPoint ptImage = ptClient;
    ClientToImage(ptImage);
    const CKitImage* pImage = Image();
    if (pImage && pImage->IsInside(ptImage.x(), ptImage.y())) {
        m_drag = CMyRectTracker();
        m_drag.m_nStyle = m_tracker.m_nStyle;
        m_drag.m_rect = LogicalToClient(m_tracker.m_rect);
        // A press off the selection starts a new one; on it, moves or resizes it.
        if (m_drag.HitTest(ptClient) == CMyRectTracker::hitNothing) {
            m_drag = CMyRectTracker();
            m_drag.BeginRubberBand(ptClient);
            m_bDragging = true;
        } else {
            m_bDragging = m_drag.BeginTrack(ptClient);
        }
        // Qt keeps sending this widget the mouse while the button is down.
        if (m_bDragging)
            return;
    }
    OnUpdate(nullptr, 0, nullptr);
}

void CVexmoorView::OnLButtonUp()
{
    EndDrag(false);
}

void CVexmoorView::EndDrag(bool bCancelled)
{
    m_bDragging = false;
    bool bChanged = false;
    if (bCancelled)
        m_drag.CancelTrack();
    else
        bChanged = m_drag.EndTrack();
    // The image's selection is always the rectangle shown, and the other views show none.
    if (bChanged) {
        m_drag.NormalizeRect();
        m_tracker.m_rect = ClientToLogical(m_drag.m_rect);
        if (!ApplySelectionToImage(m_drag.m_rect))
            m_tracker.m_rect = RECT{0, 0, 0, 0}; // nothing of the picture under it
    } else {
        // Nothing changed (a click), or the drag was cancelled: no rectangle, no selection.
        m_tracker.m_rect = RECT{0, 0, 0, 0};
        if (m_pDocument)
            m_pDocument->ClearSelection(this);
    }
    OnUpdate(nullptr, 0, nullptr);
}

void CVexmoorView::OnRButtonDown(QPoint ptClient)
{
    if (!m_pDocument)
        return;
    // A right press ends the selection and every view's rectangle.
    m_pDocument->ClearSelection(nullptr);
    m_pDocument->SetToolMode(TOOL_PAN);
    if (Image()) {
        m_ptPanScroll = GetScrollPosition();
        m_ptPanStart = ptClient;
    }
}

void CVexmoorView::OnMouseMove(QPoint ptClient, bool bRightButton)
{
    const CKitImage* pImage = Image();
    if (!pImage)
        return;
    if (!bRightButton) {
        CMyRectTracker shown = m_tracker;
        shown.m_rect = LogicalToClient(m_tracker.m_rect);
        if (!shown.SetCursor(viewport(), ptClient))
            viewport()->unsetCursor();
    }

    QPoint ptImage = ptClient;
    ClientToImage(ptImage);
    const std::string strText = ReadoutText(*pImage, ptImage.x(), ptImage.y());
    if (pImage->IsInside(ptImage.x(), ptImage.y()) && bRightButton) {
        if (m_pDocument->ToolMode() == TOOL_PAN) {
            viewport()->setCursor(Qt::SizeAllCursor);
            // The picture follows the mouse; an axis that fits the window stays at 0.
            const QSize sizeClient = viewport()->size();
            const int x = m_sizeTotal.width() > sizeClient.width()
                              ? m_ptPanScroll.x() + m_ptPanStart.x() - ptClient.x()
                              : 0;
            const int y = m_sizeTotal.height() > sizeClient.height()
                              ? m_ptPanScroll.y() + m_ptPanStart.y() - ptClient.y()
                              : 0;
            ScrollToPosition(QPoint(x, y));
            viewport()->update();
        } else {
            viewport()->setCursor(Qt::CrossCursor);
        }
    }
    m_pDocument->Shell().SetPaneText(PANE_MESSAGE, strText);
}

bool CVexmoorView::event(QEvent* pEvent)
{
    // Ctrl+Z belongs to the view: claiming it here keeps the shell's shortcut for Undo from
    // also firing, so one key press is one step.
    if (pEvent->type() == QEvent::ShortcutOverride) {
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pKey->key() == Qt::Key_Z && (pKey->modifiers() & Qt::ControlModifier) &&
            !(pKey->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            pEvent->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(pEvent);
}

void CVexmoorView::keyPressEvent(QKeyEvent* pEvent)
{
    if (m_bDragging && pEvent->key() == Qt::Key_Escape) {
        EndDrag(true);
        return;
    }
    if (pEvent->key() == Qt::Key_Z && (pEvent->modifiers() & Qt::ControlModifier)) {
        if (m_pDocument && m_pDocument->Image() && m_pDocument->UndoLevel() > 0)
            m_pDocument->OnEditUndo();
        pEvent->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(pEvent);
}

void CVexmoorView::focusInEvent(QFocusEvent* pEvent)
{
    QAbstractScrollArea::focusInEvent(pEvent);
    if (m_pDocument)
        m_pDocument->UpdateStatusText();
}

// --- Printing ---------------------------------------------------------------------------

CShellServices* CVexmoorView::Shell() const
{
    return m_pDocument ? &m_pDocument->Shell() : nullptr;
}

QPrinter* CVexmoorView::ChosenPrinter() const
{
    return Shell() ? Shell()->Printer() : nullptr;
}

void CVexmoorView::OnFilePrint()
{
    PrintDocumentImage(this, Image(), true, ChosenPrinter(), Shell());
}

void CVexmoorView::OnFilePrintDirect()
{
    PrintDocumentImage(this, Image(), false, ChosenPrinter(), Shell());
}

void CVexmoorView::OnFilePrintPreview()
{
    PreviewDocumentImage(this, Image(), ChosenPrinter(), Shell());
}
