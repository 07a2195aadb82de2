/*
 * Moves an image between disk and document and routes menu commands to their handlers. Opening
 * runs in two halves: ReadOpenImage decodes into a fresh image without touching a document, then
 * OpenReadImage installs the result, records the source path and page count, and offers the
 * further pages as documents. Saving starts in DoSave, which settles the name, and goes on to
 * OnSaveDocument, which picks the encoder by extension. The recorded page count links the two
 * paths: above 1 it makes DoSave ask for a name, until a replacing save sets it to 1.
 */
#include "document/VexmoorDoc.h"

#include "document/FormatTable.h"
#include "document/ImageFile.h"
#include "framework/TextFormat.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

// Both turns share one update handler because the same condition enables them: the document has an
// image.
const CCmdEntry<CVexmoorDoc> CVexmoorDoc::s_aCommands[] = {
    {ID_EDIT_UNDO, &CVexmoorDoc::OnEditUndo, &CVexmoorDoc::OnUpdateEditUndo},
    {ID_EDIT_REDO, &CVexmoorDoc::OnEditRedo, &CVexmoorDoc::OnUpdateEditRedo},
    {ID_IMAGE_CROP, &CVexmoorDoc::OnImageCrop, &CVexmoorDoc::OnUpdateImageCrop},
    {ID_IMAGE_ROTATELEFT, &CVexmoorDoc::OnImageRotateLeft, &CVexmoorDoc::OnUpdateImageRotate},
    {ID_IMAGE_ROTATERIGHT, &CVexmoorDoc::OnImageRotateRight, &CVexmoorDoc::OnUpdateImageRotate},
    {ID_VIEW_ZOOMOUT, &CVexmoorDoc::OnViewZoomOut, &CVexmoorDoc::OnUpdateViewZoomOut},
    {ID_VIEW_ZOOMIN, &CVexmoorDoc::OnViewZoomIn, &CVexmoorDoc::OnUpdateViewZoomIn},
    {ID_VIEW_NORMAL, &CVexmoorDoc::OnViewNormal, &CVexmoorDoc::OnUpdateViewNormal},
    {ID_TOOL_SELECT, &CVexmoorDoc::OnToolSelect, &CVexmoorDoc::OnUpdateToolSelect},
    {ID_TOOL_PAN, &CVexmoorDoc::OnToolPan, &CVexmoorDoc::OnUpdateToolPan},
};

namespace
{

std::string LowerCase(std::string strText)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strText;
}

// Characters that make a title unfit as a proposed file name.
constexpr char NAME_UNFIT_CHARACTERS[] = "#%;/\\";

// The same file under both names (links and relative paths included).
bool IsSameFile(const std::string& strA, const std::string& strB)
{
    struct stat a {
    }, b{};
    // Device and inode together identify a file, so "a.tif" and "./a.tif" match. A path that does
    // not exist makes stat fail and counts as different, so a save under a new name raises no
    // question about pages.
    return stat(strA.c_str(), &a) == 0 && stat(strB.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

CVexmoorDoc::CVexmoorDoc(CShellServices& shell) : CDocument(shell) {}

CVexmoorDoc::~CVexmoorDoc() = default;

bool CVexmoorDoc::OnCmdMsg(unsigned nID, CCmdUI* pCmdUI)
{
    // The base class gets a command only when this table's dispatch returns false.
    return DispatchCmdMsg<CVexmoorDoc>(*this, s_aCommands, nID, pCmdUI) ||
           CDocument::OnCmdMsg(nID, pCmdUI);
}

bool CVexmoorDoc::LoadImageFile(CKitImage& image, const std::string& strPath, int nFormat,
                                std::shared_ptr<const CJpegBytes>* pJpegBytes,
                                KitProgress* pProgress)
{
    return ReadImageFileAs(strPath, nFormat, image, pProgress, pJpegBytes);
}

bool CVexmoorDoc::SaveImageFile(const CKitImage& image, const std::string& strPath, int nFormat)
{
    return WriteImageFile(strPath, image, nFormat);
}

void CVexmoorDoc::UpdateStatusText()
{
    if (!m_pImage)
        return;
    Shell().SetPaneText(PANE_SIZE,
                        FormatText(TEXT_SIZE_PANE, static_cast<int>(m_pImage->ImageWidth()),
                                   static_cast<int>(m_pImage->ImageHeight()),
                                   static_cast<int>(m_pImage->BitsPerPixel())));
    // Only the first three characters of the description go in the pane; a shorter one is shown
    // whole.
    Shell().SetPaneText(PANE_FORMAT, DescriptionForType(m_pImage->FormatCode()).substr(0, 3));
}

void CVexmoorDoc::ImageChanged(bool bStatusText)
{
    if (bStatusText)
        UpdateStatusText();
    AnnounceChange(HINT_IMAGE_CHANGED);
}

void CVexmoorDoc::AnnounceChange(std::intptr_t lHint)
{
    // The rectangle counts pixels of the image as it was, so it is emptied before the views hear
    // of the change and ask for it.
    m_rcSelection = RECT{};
    UpdateAllViews(nullptr, lHint);
}

bool CVexmoorDoc::OnOpenDocument(const std::string& strPath)
{
    return OpenReadImage(strPath, ReadOpenImage(strPath));
}

CVexmoorDoc::OpenedImage CVexmoorDoc::ReadOpenImage(const std::string& strPath,
                                                    KitProgress* pProgress)
{
    // A name without an extension is left to detection.
    const int nFormat = FormatFromExtension(LowerCase(ExtensionOf(strPath)));
    auto pImage = std::make_unique<CKitImage>(nFormat);
    std::shared_ptr<const CJpegBytes> pJpeg;
    // The result is not tested here: a failed read travels on as an image without pixels, which
    // OpenReadImage recognises and reports.
    LoadImageFile(*pImage, strPath, nFormat, &pJpeg, pProgress);
    return OpenedImage{std::move(pImage), std::move(pJpeg)};
}

bool CVexmoorDoc::OpenReadImage(const std::string& strPath, OpenedImage read)
{
    std::unique_ptr<CKitImage> pImage = std::move(read.pImage);
    std::shared_ptr<const CJpegBytes> pJpeg = std::move(read.pJpegBytes);
    if (!pImage || !pImage->HasPixels()) {
        if (pImage)
            Shell().MessageBox(pImage->LastErrorText(), MessageButtons::Ok);
        m_pImage.reset();
        return false;
    }
    m_pImage = std::move(pImage);
    // A JPEG's bytes are kept, so that a save can move their blocks instead of encoding anew.
    m_pJpegOrigin.reset();
    if (pJpeg) {
        auto pOrigin = std::make_unique<JpegOrigin>();
        // The origin is kept only if it could be made. Otherwise the pointer stays null, and that
        // is what OnSaveDocument hands to WriteJpegFile.
        if (MakeJpegOrigin(std::move(pJpeg), *pOrigin))
            m_pJpegOrigin = std::move(pOrigin);
    }
    m_strSourcePath = strPath;
    // A frame count below 1 is taken as one page, so that DoSave and ConfirmOverwritingPages see a
    // single-page file.
    m_nSourcePages = std::max(1, m_pImage->FrameCount());
    ImageChanged(true);
    // What the decode had to say of the picture (partial, say, as the file ends early).
    if (m_pImage->WarningText()[0])
        Shell().SetPaneText(PANE_MESSAGE, m_pImage->WarningText());

    const int nPages = m_pImage->FrameCount();
    // Declining still counts as a successful open, with just the first page shown. The page count
    // recorded above stays, so a later save over the file still asks.
    if (nPages > 1 && Shell().MessageBox(FormatText(TEXT_READ_ALL_PAGES, nPages),
                                         MessageButtons::OkCancel) == MessageAnswer::Ok)
        OpenFurtherPages(strPath, FormatFromExtension(LowerCase(ExtensionOf(strPath))));
    return true;
}

void CVexmoorDoc::OpenFurtherPages(const std::string& strPath, int nFormat)
{
    // The person may work on this page while the others are read: what the loop needs is
    // taken first.
    const std::string strName = FileNameOf(strPath);
    const int nPages = m_pImage ? m_pImage->FrameCount() : 0;
    const int nSourcePages = m_nSourcePages;
    // Null when the shell does not implement CPageReads; the loop then reads each page in place.
    auto* pReads = dynamic_cast<CPageReads*>(&Shell());
    // Page 0 is already in this document. A file of 3 pages runs i = 1 and 2, titled "name (2)"
    // and "name (3)".
    for (int i = 1; i < nPages; ++i) {
        // The page is read before its document is made, so an unreadable page leaves no empty
        // window behind; a read the person stops ends the reading of pages.
        auto pPage = std::make_unique<CKitImage>(FORMAT_UNKNOWN);
        // The frame has to be chosen before the read, which decodes the selected one.
        pPage->SelectFrame(i);
        const std::string strTitle = FormatText(TEXT_PAGE_TITLE, strName.c_str(), i + 1);
        if (pReads) {
            if (!pReads->ReadPageAwayFromWindow(*pPage, strPath, nFormat, strTitle))
                break;
        } else {
            LoadImageFile(*pPage, strPath, nFormat);
        }
        // An unreadable page is reported and skipped; the pages after it are still tried.
        if (!pPage->HasPixels()) {
            Shell().MessageBox(
                FormatText(TEXT_PAGE_UNREADABLE, i + 1, strName.c_str(), pPage->LastErrorText()),
                MessageButtons::Ok);
            continue;
        }
        auto* pDoc = dynamic_cast<CVexmoorDoc*>(Shell().OpenNewDocument());
        if (!pDoc)
            continue;
        // The fields are set directly instead of through OpenReadImage, which would offer to read
        // all pages again for each new document.
        pDoc->m_pImage = std::move(pPage);
        pDoc->m_strSourcePath = strPath;
        // Each page carries the count of the whole file, so saving any of them over that file asks
        // first.
        pDoc->m_nSourcePages = nSourcePages;
        pDoc->SetTitle(strTitle);
        pDoc->AnnounceChange(HINT_IMAGE_CHANGED);
    }
}

bool CVexmoorDoc::OnSaveDocument(const std::string& strPath)
{
    if (!m_pImage)
        return false;
    // The extension decides, not the image's own format code, so saving under another extension
    // converts the image.
    const int nFormat = FormatFromExtension(LowerCase(ExtensionOf(strPath)));
    if (nFormat == FORMAT_UNKNOWN) {
        Shell().MessageBox(TEXT_SAVE_NO_FORMAT, MessageButtons::Ok);
        return false;
    }
    // A JPEG is written by moving the blocks of the JPEG the image came from when that is exact.
    JpegSaveWay way = JpegSaveWay::Encoded;
    std::string strWhy;
    const bool bJpeg = nFormat == FORMAT_JPG;
    const bool bSaved =
        bJpeg ? WriteJpegFile(strPath, *m_pImage, m_pJpegOrigin.get(), true, way, strWhy)
              : SaveImageFile(*m_pImage, strPath, nFormat);
    // Runs before the outcome is looked at, so the panes are refreshed after a failed save too.
    UpdateStatusText();
    if (!bSaved) {
        Shell().MessageBox(m_pImage->LastErrorText(), MessageButtons::Ok);
        return false;
    }
    if (bJpeg)
        Shell().ShowJpegSaveWay(way, m_pImage->JpegQuality(), strWhy);
    return true;
}

bool CVexmoorDoc::ConfirmOverwritingPages(const std::string& strPath)
{
    // The count is tested first, so a single-page source never costs a file lookup.
    if (m_nSourcePages <= 1 || !IsSameFile(strPath, m_strSourcePath))
        return true;
    return Shell().MessageBox(
               FormatText(TEXT_PAGES_WILL_BE_LOST, FileNameOf(strPath).c_str(), m_nSourcePages),
               MessageButtons::YesNo) == MessageAnswer::Yes;
}

bool CVexmoorDoc::DoSave(const std::string* pPath, bool bReplace)
{
    if (!m_pImage)
        return false;
    std::string strName = pPath ? *pPath : std::string();
    // Read before saving, because a save with bReplace false puts this state back at the end.
    const bool bWasModified = IsModified();

    // Formats the save dialog offers are written straight back, under a name whose extension
    // names a format to write; every other format, any other name, and one page of a
    // multi-page file, ask for a name.
    const bool bAsk = strName.empty() || m_nSourcePages > 1 ||
                      !IsSavableType(m_pImage->FormatCode()) ||
                      !IsSavableType(FormatFromExtension(LowerCase(ExtensionOf(strName))));
    if (bAsk) {
        strName = StripExtension(GetPathName());
        // A document without a path proposes its title instead. A title such as "Scan #2" contains
        // '#', so "UntitledImage" is proposed. With bReplace false the proposal stays empty.
        if (bReplace && strName.empty()) {
            strName = StripExtension(GetTitle());
            if (strName.find_first_of(NAME_UNFIT_CHARACTERS) != std::string::npos)
                strName = TEXT_UNTITLED_IMAGE;
        }
        CAppValues& app = Shell().AppValues();
        // The dialog starts at the image's own format; for an unknown one, the type held in the
        // application values stands.
        if (m_pImage->FormatCode() != FORMAT_UNKNOWN)
            app.m_nDocType = m_pImage->FormatCode();
        if (!PromptForImageFile(Shell(), false, strName, OFN_PATHMUSTEXIST | OFN_HIDEREADONLY,
                                &app.m_nDocType))
            return false;
        // Asked only here because the final name is known after the prompt. The path that skips
        // the prompt has at most one source page, which would pass anyway.
        if (!ConfirmOverwritingPages(strName))
            return false;
    }

    Shell().BeginWaitCursor();
    const bool bSaved = OnSaveDocument(strName);
    // Ended before the result is tested, so a failed save does not leave the wait cursor on.
    Shell().EndWaitCursor();
    if (!bSaved)
        return false;
    if (bReplace) {
        SetPathName(strName);
        SetModifiedFlag(false);
        // The file now holds just this image.
        m_strSourcePath = strName;
        m_nSourcePages = 1;
    } else {
        // A save that does not replace leaves the path, source file and page count alone, and the
        // document as modified as it was.
        SetModifiedFlag(bWasModified);
    }
    return true;
}
