#pragma once
// The document of one open image: the image, up to eight history steps, and the display
// state its views share (zoom factor and mouse tool). It reads and writes its file by the
// extension's format, offers the further pages of a multi-page file as further documents,
// and keeps the status bar's format and size panes current.

#include "document/CommandIds.h"
#include "document/JpegSave.h"
#include "framework/Document.h"
#include "imaging/KitImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct KitProgress;

constexpr int MAX_UNDO_LEVELS = 8;

// Promised texts.
inline constexpr const char TEXT_READ_ALL_PAGES[] = "File with %d images. Read all?";
inline constexpr const char TEXT_PAGE_TITLE[] = "%s (%d)";
inline constexpr const char TEXT_UNTITLED_IMAGE[] = "UntitledImage";
inline constexpr const char TEXT_SIZE_PANE[] = "(%dx%dx%d)";
inline constexpr const char TEXT_UNDO_ITEM[] = "Undo (%d)\tCtrl+Z";
inline constexpr const char TEXT_REDO_ITEM[] = "Redo\tCtrl+Y";
inline constexpr const char TEXT_ZOOM_LARGER[] = "%4.0f %%";
inline constexpr const char TEXT_ZOOM_SMALLER[] = "%4.1f %%";
inline constexpr const char TEXT_ZOOM_NORMAL[] = " 100 %";
// A further page of a multi-page file that cannot be read: page number, file, reason.
inline constexpr const char TEXT_PAGE_UNREADABLE[] = "Page %d of %s cannot be read: %s";
// Saving over the multi-page file a document came from: file, page count.
inline constexpr const char TEXT_PAGES_WILL_BE_LOST[] =
    "%s holds %d pages. Saving this image over it keeps only this image; "
    "the other pages will be lost.\n\nSave anyway?";

// A shell that can read a further page of a file away from the window, as it reads a file
// being opened, serves this too; without it pages are read where they are asked for.
class CPageReads
{
public:
    virtual ~CPageReads() = default;
    // Reads into image (its frame selected) from strPath, trying format nFormat first; while
    // it reads, the window goes on and shows strTitle with the progress, and the person may
    // stop it. False when it was stopped; else the image has its pixels, or the reason in its
    // error text.
    virtual bool ReadPageAwayFromWindow(CKitImage& image, const std::string& strPath, int nFormat,
                                        const std::string& strTitle) = 0;
};

class CVexmoorDoc : public CDocument
{
public:
    explicit CVexmoorDoc(CShellServices& shell);
    ~CVexmoorDoc() override;

    bool OnOpenDocument(const std::string& strPath) override;
    // What the first half of opening read: the image, without pixels when the read failed
    // (the reason in its error text), and for a JPEG the very bytes it was decoded from.
    struct OpenedImage {
        std::unique_ptr<CKitImage> pImage;
        std::shared_ptr<const CJpegBytes> pJpegBytes;
    };
    // OnOpenDocument in two halves, so the reading can run away from the window: the first
    // touches no document and may run on any thread, pProgress (may be null) following it and
    // able to stop it. The second takes what it read as OnOpenDocument does: a failure is
    // reported and leaves the document without an image; a null image fails silently.
    static OpenedImage ReadOpenImage(const std::string& strPath, KitProgress* pProgress = nullptr);
    bool OpenReadImage(const std::string& strPath, OpenedImage read);
    bool OnSaveDocument(const std::string& strPath) override;
    bool DoSave(const std::string* pPath, bool bReplace = true) override;
    void UpdateStatusText();

    // The file routines: the format code says which decoder to try first (detection
    // follows) or which encoder writes; false with the reason in the image's error text.
    // With pJpegBytes, a JPEG hands over the bytes it was decoded from (else it is left empty).
    // pProgress, when given, follows the read and can stop it.
    static bool LoadImageFile(CKitImage& image, const std::string& strPath, int nFormat,
                              std::shared_ptr<const CJpegBytes>* pJpegBytes = nullptr,
                              KitProgress* pProgress = nullptr);
    static bool SaveImageFile(const CKitImage& image, const std::string& strPath, int nFormat);

    // History.
    void SaveUndoImage();
    void OnEditUndo();
    void OnEditRedo();
    void OnUpdateEditUndo(CCmdUI* pCmdUI);
    void OnUpdateEditRedo(CCmdUI* pCmdUI);

    // The selection Crop cuts: image pixels, rows from the top, columns [left, right) and rows
    // [top, bottom). SelectPixels keeps what of the rectangle lies on the image; false without
    // an image or when no pixel of it does. Both tell every view but pSender. Every change of
    // the image or the zoom ends the selection.
    bool SelectPixels(const RECT& rcImage, CView* pSender);
    void ClearSelection(CView* pSender);
    // True when the selection holds at least one pixel.
    bool HasSelectedPixels() const;
    RECT SelectedPixels() const { return m_rcSelection; }

    // Crop (of the selected pixels; without any it changes nothing) and quarter turns.
    void OnImageCrop();
    void OnUpdateImageCrop(CCmdUI* pCmdUI);
    void OnImageRotateLeft();
    void OnImageRotateRight();
    void OnUpdateImageRotate(CCmdUI* pCmdUI);

    // Zoom and tools.
    void OnViewZoomIn();
    void OnViewZoomOut();
    void OnViewNormal();
    void OnUpdateViewZoomIn(CCmdUI* pCmdUI);
    void OnUpdateViewZoomOut(CCmdUI* pCmdUI);
    void OnUpdateViewNormal(CCmdUI* pCmdUI);
    // Whether the zoom commands may act (their update handlers enable them by these).
    bool CanZoomIn() const;
    bool CanZoomOut() const;
    // Sets the factor a view worked out to show the whole picture (at most the largest zoom)
    // and writes the zoom pane; a factor that is not positive changes nothing.
    void ZoomToFit(float f);
    void OnToolSelect();
    void OnToolPan();
    void OnUpdateToolSelect(CCmdUI* pCmdUI);
    void OnUpdateToolPan(CCmdUI* pCmdUI);

    bool OnCmdMsg(unsigned nID, CCmdUI* pCmdUI) override;

    CKitImage* Image() const { return m_pImage.get(); }
    // Gives the document an image (a further page, a test); the history is left alone. The
    // image comes from no JPEG the document knows.
    void SetImage(std::unique_ptr<CKitImage> pImage)
    {
        m_pImage = std::move(pImage);
        m_pJpegOrigin.reset();
    }
    int UndoLevel() const { return m_nUndoLevel; }
    const CKitImage* UndoImage(int nSlot) const { return m_aSteps.at(nSlot).pImage.get(); }
    float ZoomFactor() const { return m_fZoomFactor; }
    int ToolMode() const { return m_nToolMode; }
    void SetToolMode(int nMode) { m_nToolMode = nMode; }

private:
    void ImageChanged(bool bStatusText);
    // Drops the oldest undo steps, keeping the newest, while the image and its steps hold
    // more than the memory limit.
    void DropStepsOverBudget();
    // Forgets the oldest step; the others move down a slot.
    void DropOldestStep();
    void OpenFurtherPages(const std::string& strPath, int nFormat);
    bool ConfirmOverwritingPages(const std::string& strPath);

    static const CCmdEntry<CVexmoorDoc> s_aCommands[];

    // One history step: an earlier image and the JPEG it was read from, with its crops and
    // turns since (null for an image that came from any other file). The two are kept, moved
    // and dropped together, so a save always writes the picture its origin describes.
    struct HistoryStep {
        std::unique_ptr<CKitImage> pImage;
        std::unique_ptr<JpegOrigin> pOrigin;
    };
    // Undo and redo: the current image and its origin trade places with a step's.
    void SwapWithStep(HistoryStep& step);
    // Ends the selection and tells every view of the change (the image's or the zoom's).
    void AnnounceChange(std::intptr_t lHint);

    std::unique_ptr<CKitImage> m_pImage;
    // The JPEG the current image was read from, as a history step's origin is to its image.
    std::unique_ptr<JpegOrigin> m_pJpegOrigin;
    std::array<HistoryStep, MAX_UNDO_LEVELS> m_aSteps;
    int m_nUndoLevel = 0;
    float m_fZoomFactor = 1.0f;
    int m_nToolMode = TOOL_SELECT;
    RECT m_rcSelection{}; // empty: nothing selected
    // The file the image was read from and how many pages it holds, so that saving over
    // a multi-page file is never done without asking.
    std::string m_strSourcePath;
    int m_nSourcePages = 1;
};
