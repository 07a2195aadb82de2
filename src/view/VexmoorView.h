#pragma once
// The view of an image document: a scrolling area that draws the image at the document's
// zoom through an off-screen buffer, lets the user mark a rectangle with the selection
// tracker, pans with the right button and shows the pixel under the mouse.

#include "document/VexmoorDoc.h"
#include "framework/View.h"
#include "view/MyRectTracker.h"
#include "view/ViewGeometry.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>

class QPaintDevice;
class QPrinter;

class CVexmoorView : public QAbstractScrollArea, public CView
{
    Q_OBJECT

public:
    // The view shows pDoc (not owned) and tells it when it goes away.
    explicit CVexmoorView(CVexmoorDoc* pDoc, QWidget* pParent = nullptr);
    ~CVexmoorView() override;

    CVexmoorDoc* GetDocument() const { return m_pDocument; }
    // Sets the scroll range from the document's image.
    void OnInitialUpdate();
    void OnUpdate(CView* pSender, std::intptr_t lHint, void* pHint) override;
    void OnTitleChanged() override;
    bool OnCmdMsg(unsigned nID, CCmdUI* pCmdUI) override;

    // Geometry.
    QPoint GetScrollPosition() const;
    void ScrollToPosition(QPoint pt);
    QSize TotalSize() const { return m_sizeTotal; }
    ScrollSteps HorizontalSteps() const { return ScrollStepsFor(m_sizeTotal.width()); }
    ScrollSteps VerticalSteps() const { return ScrollStepsFor(m_sizeTotal.height()); }
    // Converts in place; a view without a document leaves the point alone.
    void ClientToImage(QPoint& pt) const;
    // Logical to client, normalised; client to logical, as it stands.
    RECT LogicalToClient(const RECT& rc) const;
    RECT ClientToLogical(const RECT& rc) const;
    // Makes the document's selection the pixels under a client rectangle and tells the other
    // views. False without a document or an image, when the rectangle covers no pixel (the
    // selection is then cleared) or when there is no memory for the selection.
    bool ApplySelectionToImage(const RECT& rcClient);

    // The selection as this view shows it, in logical coordinates.
    const CMyRectTracker& Tracker() const { return m_tracker; }

    // While the document's file is still being read: the part of the picture decoded so far,
    // its top-left at the picture's, shown until the document has an image.
    void ShowPartialPicture(const QImage& image);
    // While the document's file is still being read: the whole picture reduced, and the size
    // of the full one, which it stands for at the document's zoom (beneath the rows decoded so
    // far, at zoom 1) until the document has an image. Fit to Window can fit it meanwhile.
    void ShowReducedPicture(const QImage& image, QSize sizeWhole);

    // Draws client area rcClient onto pTarget as a repaint would (also for benchmarks).
    void RenderClientArea(QPaintDevice* pTarget, const QRect& rcClient);

    // Print commands.
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();

    // Zooms so that the whole picture shows in the view without scroll bars.
    void OnViewFitToWindow();
    void OnUpdateViewFitToWindow(CCmdUI* pCmdUI);

protected:
    bool event(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;

private:
    // The shell of the document shown, and the printer it keeps; null without a document.
    CShellServices* Shell() const;
    QPrinter* ChosenPrinter() const;
    void OnLButtonDown(QPoint ptClient);
    void OnLButtonUp();
    void OnRButtonDown(QPoint ptClient);
    void OnMouseMove(QPoint ptClient, bool bRightButton);
    void EndDrag(bool bCancelled);
    void OnCtrlWheel(QPoint ptClient, int nDelta);
    void UpdateScrollBars();
    float Zoom() const;
    const CKitImage* Image() const;
    const CKitImage& ShownPicture(const CKitImage& image, std::int32_t nWd, std::int32_t nHd);
    // The size of the picture shown: the image's, or while it is read the reduced picture's
    // full size; empty when there is neither.
    QSize PictureSize() const;

    static const CCmdEntry<CVexmoorView> s_aCommands[];

    CVexmoorDoc* m_pDocument;
    CMyRectTracker m_tracker; // logical coordinates between events
    CMyRectTracker m_drag;    // the rectangle being dragged, client coordinates
    bool m_bDragging = false;
    QSize m_sizeTotal;
    QPoint m_ptPanStart;
    QPoint m_ptPanScroll;
    int m_nZoomWheel = 0;  // Ctrl+wheel turned short of a whole notch
    QImage m_partial;      // see ShowPartialPicture
    QImage m_reducedWhole; // see ShowReducedPicture
    QSize m_sizeWhole;
    QImage m_bitmap; // the repaint buffer, kept so that a repaint allocates nothing
    // At a zoom of a quarter or less, the picture reduced to its zoomed size, so that a
    // repaint reads only the pixels it shows. m_reducedFrom shares the pixels it was made
    // of: while it holds them they stay where they are, and a write to the picture gets
    // pixels of its own, so the same pixels at the same address mean an unchanged picture.
    CKitImage m_reduced;
    CKitImage m_reducedFrom;
};
