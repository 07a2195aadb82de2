#include "document/VexmoorDoc.h"

#include "FakeShell.h"
#include "TestSupport.h"
#include "document/FormatTable.h"
#include "document/ImageFile.h"
#include "framework/View.h"
#include "imaging/KitBuffer.h"
#include "imaging/KitTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vexmoor::test;

namespace
{

// Records what the document tells it.
class CRecordingView : public CView
{
public:
    void OnUpdate(CView* pSender, std::intptr_t lHint, void*) override
    {
        EXPECT_EQ(pSender, nullptr);
        m_aHints.push_back(lHint);
    }
    std::vector<std::intptr_t> m_aHints;
};

// A 24-bit image whose pixel (x, r) is 0xXXRR00, so every pixel says where it came from.
CKitImage MakeCoordinateImage(std::uint32_t nWidth, std::uint32_t nHeight)
{
    return MakeImage(nWidth, nHeight, 24, [](std::uint32_t x, std::uint32_t r) {
        return ((x & 0xFF) << 16) | ((r & 0xFF) << 8) | 0x11;
    });
}

// The colour of top-down pixel (x, r) as 0xRRGGBB.
std::uint32_t ColourAt(const CKitImage& image, std::uint32_t x, std::uint32_t r)
{
    const RGBQUAD c = image.PixelColorAt(x, image.KitRowFromTop(r), false);
    return (std::uint32_t{c.rgbRed} << 16) | (std::uint32_t{c.rgbGreen} << 8) | c.rgbBlue;
}

class VexmoorDocTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_shell.m_makeDocument = [this](CShellServices& shell) {
            auto pDoc = std::make_unique<CVexmoorDoc>(shell);
            m_aFurtherViews.push_back(std::make_unique<CRecordingView>());
            pDoc->AddView(m_aFurtherViews.back().get());
            return pDoc;
        };
        m_doc.AddView(&m_view);
    }
    std::string PathOf(const std::string& strName) const { return m_folder.PathOf(strName); }
    std::vector<std::string> Listing() const { return m_folder.Listing(); }

    // Opens a document on an image written as strName, as the shell would.
    void OpenImage(const CKitImage& image, const std::string& strName)
    {
        ASSERT_TRUE(WriteImageFile(PathOf(strName), image)) << image.LastErrorText();
        ASSERT_TRUE(m_doc.OnOpenDocument(PathOf(strName)));
        m_doc.SetPathName(PathOf(strName));
    }

    // Selects top-down rows [r0, r1) and columns [x0, x1) as a view does.
    void Select(std::int32_t x0, std::int32_t r0, std::int32_t x1, std::int32_t r1)
    {
        ASSERT_TRUE(m_doc.SelectPixels(RECT{x0, r0, x1, r1}, nullptr));
    }

    std::string UpdateText(unsigned nID)
    {
        CCmdUI cmdUI(nID);
        EXPECT_TRUE(m_doc.OnCmdMsg(nID, &cmdUI));
        return cmdUI.Text();
    }
    bool IsEnabled(unsigned nID)
    {
        CCmdUI cmdUI(nID);
        EXPECT_TRUE(m_doc.OnCmdMsg(nID, &cmdUI));
        return cmdUI.IsEnabled();
    }
    // Runs a command as a menu item would: only while its update handler enables it.
    bool Run(unsigned nID)
    {
        CCmdTarget* aChain[] = {&m_doc};
        return ExecuteCommand(aChain, nID);
    }

    TempFolder m_folder{"vexmoor-doc"};
    CFakeShell m_shell;
    CVexmoorDoc m_doc{m_shell};
    CRecordingView m_view;
    std::vector<std::unique_ptr<CRecordingView>> m_aFurtherViews;
};

// --- Open -----------------------------------------------------------------------------

TEST_F(VexmoorDocTest, OpenShowsFormatAndSizeAndTellsTheViews)
{
    OpenImage(MakeCoordinateImage(64, 48), "photo.bmp");
    EXPECT_EQ(m_shell.Pane(PANE_FORMAT), "BMP");
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "(64x48x24)");
    EXPECT_EQ(m_view.m_aHints, std::vector<std::intptr_t>{HINT_IMAGE_CHANGED});
    EXPECT_TRUE(m_shell.m_aMessages.empty());
    EXPECT_EQ(m_doc.GetTitle(), "photo.bmp");
    EXPECT_FALSE(m_doc.IsModified());
}

// What the decoder had to say of a picture it read (made up in part as the file ends early,
// say) is the first thing the status bar shows; a picture read without a word leaves the
// message pane alone.
TEST_F(VexmoorDocTest, OpenShowsWhatTheDecoderHadToSay)
{
    ASSERT_TRUE(WriteImageFile(PathOf("photo.bmp"), MakeCoordinateImage(64, 48)));
    for (const char* szWarning : {"the file ends after row 32 of 48: the rest is left blank", ""}) {
        SCOPED_TRACE(szWarning);
        m_shell.SetPaneText(PANE_MESSAGE, "before");
        CVexmoorDoc::OpenedImage read = CVexmoorDoc::ReadOpenImage(PathOf("photo.bmp"));
        ASSERT_TRUE(read.pImage && read.pImage->HasPixels());
        if (szWarning[0])
            read.pImage->Warn("%s", szWarning);
        ASSERT_TRUE(m_doc.OpenReadImage(PathOf("photo.bmp"), std::move(read)));
        EXPECT_EQ(m_shell.Pane(PANE_MESSAGE), szWarning[0] ? szWarning : "before");
        EXPECT_TRUE(m_shell.m_aMessages.empty());
    }
}

TEST_F(VexmoorDocTest, OpenFallsBackToTheContent)
{
    // A JPEG under a PNG name, and a bitmap under no extension at all, open by their content.
    const CKitImage image = MakeCoordinateImage(16, 8);
    struct Case {
        const char* name;
        int nWrittenAs;
        const char* pane;
    };
    for (const Case c : {Case{"x.png", FORMAT_JPG, "JPG"}, Case{"noextension", FORMAT_BMP, "BMP"},
                         Case{"My.Pics/IMAGE.BMP", FORMAT_BMP, "BMP"}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(fs::path(PathOf(c.name)).parent_path());
        ASSERT_TRUE(WriteImageFile(PathOf(c.name), image, c.nWrittenAs));
        CVexmoorDoc doc(m_shell);
        ASSERT_TRUE(doc.OnOpenDocument(PathOf(c.name)));
        EXPECT_EQ(doc.Image()->FormatCode(), c.nWrittenAs);
        EXPECT_EQ(m_shell.Pane(PANE_FORMAT), c.pane);
    }
    EXPECT_TRUE(m_shell.m_aMessages.empty());
}

TEST_F(VexmoorDocTest, FailedOpenSaysWhyAndLeavesNoImage)
{
    // A damaged PNG reports what the PNG decoder found, not what detection made of it.
    std::vector<std::uint8_t> aPng;
    ASSERT_TRUE(EncodeToBytes(MakeCoordinateImage(16, 8), FORMAT_PNG, aPng));
    aPng.resize(60);
    ASSERT_TRUE(WriteBytes(PathOf("cut.png"), aPng));
    CKitImage direct;
    ASSERT_FALSE(DecodeBytes(aPng, FORMAT_PNG, direct));
    ASSERT_TRUE(WriteBytes(PathOf("garbage.jbg"), std::vector<std::uint8_t>(100, 0x5A)));

    struct Case {
        const char* name;
        std::string expected;
    };
    const Case aCases[] = {
        {"cut.png", direct.LastErrorText()},
        {"missing.png", std::string(TEXT_CANT_OPEN) + std::strerror(ENOENT)},
        {"garbage.jbg", ""}, // no decoder for the extension, and detection finds nothing
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        m_shell.m_aMessages.clear();
        CVexmoorDoc doc(m_shell);
        EXPECT_FALSE(doc.OnOpenDocument(PathOf(c.name)));
        EXPECT_EQ(doc.Image(), nullptr);
        ASSERT_EQ(m_shell.m_aMessages.size(), 1u);
        if (c.expected.empty())
            EXPECT_FALSE(m_shell.m_aMessages[0].empty());
        else
            EXPECT_EQ(m_shell.m_aMessages[0], c.expected);
    }
}

TEST_F(VexmoorDocTest, MultiPageFileOffersItsFurtherPages)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "no corpus";
    const std::string strSource = CorpusPath("tiff/generated/multipage3.tif");
    ASSERT_TRUE(fs::copy_file(strSource, PathOf("pages.tif")));
    for (MessageAnswer answer : {MessageAnswer::Ok, MessageAnswer::Cancel}) {
        SCOPED_TRACE(answer == MessageAnswer::Ok ? "OK" : "Cancel");
        m_shell.m_aMessages.clear();
        m_shell.m_aDocuments.clear();
        m_shell.m_aAnswers = {answer};
        CVexmoorDoc doc(m_shell);
        ASSERT_TRUE(doc.OnOpenDocument(PathOf("pages.tif")));
        EXPECT_EQ(m_shell.m_aMessages, std::vector<std::string>{"File with 3 images. Read all?"});
        if (answer == MessageAnswer::Cancel) {
            EXPECT_TRUE(m_shell.m_aDocuments.empty());
            continue;
        }
        ASSERT_EQ(m_shell.m_aDocuments.size(), 2u);
        for (int i = 0; i < 3; ++i) {
            const auto* pDoc =
                i == 0 ? &doc : static_cast<CVexmoorDoc*>(m_shell.m_aDocuments[i - 1].get());
            CKitImage page;
            ASSERT_TRUE(ReadImageFile(PathOf("pages.tif"), i, page));
            EXPECT_TRUE(SamePixels(*pDoc->Image(), page)) << "page " << i;
            if (i > 0) {
                EXPECT_EQ(pDoc->GetTitle(), "pages.tif (" + std::to_string(i + 1) + ")");
                EXPECT_EQ(pDoc->GetPathName(), "");
                EXPECT_EQ(m_aFurtherViews[m_aFurtherViews.size() - 3 + i]->m_aHints,
                          std::vector<std::intptr_t>{HINT_IMAGE_CHANGED});
            }
        }
    }
}

TEST_F(VexmoorDocTest, UnreadableFurtherPageIsReportedNotOpened)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "no corpus";
    // The three-page TIFF with the second page's width set to 0 (little-endian; the first
    // directory's "next" link leads to it).
    std::vector<std::uint8_t> aFile = ReadBytes(CorpusPath("tiff/generated/multipage3.tif"));
    const auto u16 = [&](std::size_t n) {
        return std::uint32_t{aFile.at(n)} | aFile.at(n + 1) << 8;
    };
    const auto u32 = [&](std::size_t n) { return u16(n) | u16(n + 2) << 16; };
    const std::size_t nFirst = u32(4);
    const std::size_t nSecond = u32(nFirst + 2 + 12 * u16(nFirst));
    for (std::size_t i = 0, n = u16(nSecond); i < n; ++i) {
        const std::size_t nEntry = nSecond + 2 + 12 * i;
        if (u16(nEntry) == 256) // ImageWidth
            std::fill_n(aFile.begin() + static_cast<std::ptrdiff_t>(nEntry + 8), 4, 0);
    }
    ASSERT_TRUE(WriteBytes(PathOf("torn.tif"), aFile));

    m_shell.m_aAnswers = {MessageAnswer::Ok};
    ASSERT_TRUE(m_doc.OnOpenDocument(PathOf("torn.tif")));
    ASSERT_EQ(m_shell.m_aMessages.size(), 2u);
    EXPECT_EQ(m_shell.m_aMessages[1].rfind("Page 2 of torn.tif cannot be read: TIFF", 0), 0u)
        << m_shell.m_aMessages[1];
    // Only the third page got a window of its own.
    ASSERT_EQ(m_shell.m_aDocuments.size(), 1u);
    EXPECT_EQ(m_shell.m_aDocuments[0]->GetTitle(), "torn.tif (3)");
}

// --- Save -----------------------------------------------------------------------------

TEST_F(VexmoorDocTest, SaveWritesStraightBackOnlyFormatsTheDialogOffers)
{
    struct Case {
        int nFormat;
        const char* name;
        bool bDirect;
    };
    const Case aCases[] = {
        {FORMAT_BMP, "a.bmp", true},
        {FORMAT_JPG, "a.jpg", true},
        {FORMAT_PNG, "a.png", true},
        {FORMAT_MNG, "a.mng", true},
        {FORMAT_ICO, "a.ico", true},
        {FORMAT_TIF, "a.tif", true},
        {FORMAT_GIF, "a.gif", false},
        {FORMAT_TGA, "a.tga", false},
        {FORMAT_PCX, "a.pcx", false},
        {FORMAT_PNM, "a.pnm", false},
        {FORMAT_SKA, "a.ska", false},
        {FORMAT_RAS, "a.ras", false},
        {FORMAT_RAW, "a.nef", false},
        {FORMAT_WMF, "a.wmf", false},
        {FORMAT_UNKNOWN, "a.bmp", false},
        // A name that names no format to write (opened through detection) asks for one.
        {FORMAT_PNG, "photo", false},
        {FORMAT_PNG, "a.xyz", false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        CVexmoorDoc doc(m_shell);
        auto pImage = std::make_unique<CKitImage>(MakeCoordinateImage(16, 16));
        pImage->SetFormatCode(c.nFormat);
        doc.SetImage(std::move(pImage));
        const std::string strPath = PathOf(c.name);
        ASSERT_TRUE(WriteBytes(strPath, std::vector<std::uint8_t>{'o', 'l', 'd'}));
        doc.SetPathName(strPath);
        m_shell.m_aDialogs.clear();
        m_shell.m_aMessages.clear();
        const bool bSaved = doc.Save(); // the fake dialog is cancelled when it shows
        EXPECT_EQ(bSaved, c.bDirect);
        EXPECT_TRUE(m_shell.m_aMessages.empty());
        EXPECT_EQ(m_shell.m_aDialogs.empty(), c.bDirect);
        if (!c.bDirect) {
            ASSERT_EQ(m_shell.m_aDialogs.size(), 1u);
            EXPECT_EQ(m_shell.m_aDialogs[0].strFileName, StripExtension(strPath));
            EXPECT_FALSE(m_shell.m_aDialogs[0].bOpen);
        }
        CKitImage back;
        EXPECT_EQ(ReadImageFile(strPath, 0, back), c.bDirect);
    }
}

TEST_F(VexmoorDocTest, SaveAsProposesANameFromTheTitle)
{
    struct Case {
        const char* title;
        const char* proposed;
    };
    for (const Case c : {Case{"a#b.png", "UntitledImage"}, Case{"50%.png", "UntitledImage"},
                         Case{"photo.tif (2)", "photo"}, Case{"scan", "scan"}}) {
        SCOPED_TRACE(c.title);
        CVexmoorDoc doc(m_shell);
        doc.SetImage(std::make_unique<CKitImage>(MakeCoordinateImage(4, 4)));
        doc.SetTitle(c.title);
        m_shell.m_aDialogs.clear();
        EXPECT_FALSE(doc.DoSave(nullptr));
        ASSERT_EQ(m_shell.m_aDialogs.size(), 1u);
        EXPECT_EQ(m_shell.m_aDialogs[0].strFileName, c.proposed);
    }
}

TEST_F(VexmoorDocTest, SaveAsStartsOnTheImagesFormatAndKeepsTheChoice)
{
    OpenImage(MakeCoordinateImage(8, 8), "a.gif");
    m_shell.AppValues().m_nDocType = FORMAT_TIF;
    // The GIF image has no filter row of its own: the dialog starts on "Supported files".
    m_shell.m_aDialogResults = {{true, PathOf("b.png"), 4}};
    ASSERT_TRUE(m_doc.DoSave(nullptr));
    ASSERT_EQ(m_shell.m_aDialogs.size(), 1u);
    EXPECT_EQ(m_shell.m_aDialogs[0].nFilterIndex, 1);
    EXPECT_EQ(m_shell.m_aDialogs[0].strDefaultExt, "");
    // The chosen filter (the fourth row, "PNG files") is what the next dialog starts with.
    EXPECT_EQ(m_shell.AppValues().m_nDocType, FORMAT_PNG);
    EXPECT_EQ(m_doc.GetPathName(), PathOf("b.png"));
    EXPECT_EQ(m_doc.GetTitle(), "b.png");
    EXPECT_EQ(m_shell.m_aRecent.back(), PathOf("b.png"));
    CKitImage back;
    ASSERT_TRUE(ReadImageFile(PathOf("b.png"), 0, back));
    EXPECT_EQ(back.FormatCode(), FORMAT_PNG);
    EXPECT_EQ(m_shell.m_nWaitDepth, 0);
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "(8x8x8)"); // the GIF it was read from has a palette
    EXPECT_FALSE(m_doc.IsModified());
}

TEST_F(VexmoorDocTest, RefusedSavesSayWhyAndWriteNothing)
{
    OpenImage(MakeCoordinateImage(8, 8), "a.bmp");
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case aCases[] = {
        {"out.jbg", TEXT_ENCODE_UNKNOWN},
        {"out.nef", TEXT_SAVE_RAW},
        {"out.wmf", TEXT_SAVE_WMF},
        {"out.xyz", TEXT_SAVE_NO_FORMAT},
        {"out", TEXT_SAVE_NO_FORMAT},
        {"missing/out.bmp", std::string(TEXT_CANT_WRITE) + std::strerror(ENOENT)},
    };
    const std::vector<std::uint8_t> aOld = {'o', 'l', 'd'};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        const bool bExisting = std::string(c.name).find('/') == std::string::npos;
        if (bExisting) {
            ASSERT_TRUE(WriteBytes(PathOf(c.name), aOld));
        }
        const std::vector<std::string> aBefore = Listing();
        m_shell.m_aMessages.clear();
        m_shell.m_aDialogResults = {{true, PathOf(c.name), 1}};
        EXPECT_FALSE(m_doc.DoSave(nullptr));
        EXPECT_EQ(m_shell.m_aMessages, std::vector<std::string>{c.expected});
        EXPECT_EQ(Listing(), aBefore);
        if (bExisting) {
            EXPECT_EQ(ReadBytes(PathOf(c.name)), aOld);
        }
        EXPECT_EQ(m_doc.GetPathName(), PathOf("a.bmp"));
    }
}

TEST_F(VexmoorDocTest, EncoderFailingPartWayLeavesTheOldFileIntact)
{
    OpenImage(MakeCoordinateImage(200, 200), "big.bmp");
    const std::vector<std::uint8_t> aOld = ReadBytes(PathOf("big.bmp"));
    m_doc.OnImageRotateLeft(); // something to save

    // The disk "fills up" after 16 KiB: every write past that fails with EFBIG.
    const rlimit limit{16 << 10, RLIM_INFINITY};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool bSaved = m_doc.DoSave(&m_doc.GetPathName());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(bSaved);
    EXPECT_EQ(m_shell.m_aMessages,
              std::vector<std::string>{std::string(TEXT_CANT_WRITE) + std::strerror(EFBIG)});
    EXPECT_EQ(ReadBytes(PathOf("big.bmp")), aOld);
    EXPECT_EQ(Listing(), std::vector<std::string>{"big.bmp"});
    EXPECT_TRUE(m_doc.IsModified());
}

TEST_F(VexmoorDocTest, SavingOnePageOfAMultiPageFileAsksFirst)
{
    if (!CorpusAvailable())
        GTEST_SKIP() << "no corpus";
    ASSERT_TRUE(fs::copy_file(CorpusPath("tiff/generated/multipage3.tif"), PathOf("pages.tif")));
    const std::vector<std::uint8_t> aOld = ReadBytes(PathOf("pages.tif"));
    m_shell.m_aAnswers = {MessageAnswer::Cancel}; // only the first page
    ASSERT_TRUE(m_doc.OnOpenDocument(PathOf("pages.tif")));
    m_doc.SetPathName(PathOf("pages.tif"));

    // Save asks for a name although TIFF is written straight back otherwise; choosing the
    // same file asks again, and No keeps it whole.
    m_shell.m_aMessages.clear();
    m_shell.m_aDialogResults = {{true, PathOf("pages.tif"), 7}};
    m_shell.m_aAnswers = {MessageAnswer::No};
    EXPECT_FALSE(m_doc.Save());
    EXPECT_EQ(m_shell.m_aDialogs.size(), 1u);
    ASSERT_EQ(m_shell.m_aMessages.size(), 1u);
    EXPECT_NE(m_shell.m_aMessages[0].find("3 pages"), std::string::npos);
    EXPECT_EQ(ReadBytes(PathOf("pages.tif")), aOld);

    // Yes writes this page alone; the next Save goes straight to the file.
    m_shell.m_aDialogResults = {{true, PathOf("pages.tif"), 7}};
    m_shell.m_aAnswers = {MessageAnswer::Yes};
    EXPECT_TRUE(m_doc.Save());
    CKitImage back;
    ASSERT_TRUE(ReadImageFile(PathOf("pages.tif"), 0, back));
    EXPECT_EQ(back.FrameCount(), 1);
    EXPECT_TRUE(m_doc.Save());
    EXPECT_EQ(m_shell.m_aDialogs.size(), 2u);
}

TEST_F(VexmoorDocTest, CloseAsksOnlyAboutUnsavedChanges)
{
    OpenImage(MakeCoordinateImage(8, 8), "a.bmp");
    EXPECT_TRUE(m_doc.SaveModified());
    EXPECT_TRUE(m_shell.m_aMessages.empty());

    struct Case {
        MessageAnswer answer;
        bool bCanWrite;
        bool bMayClose;
    };
    for (const Case c :
         {Case{MessageAnswer::Cancel, true, false}, Case{MessageAnswer::No, true, true},
          Case{MessageAnswer::Yes, false, false}, Case{MessageAnswer::Yes, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.answer) * 10 + c.bCanWrite);
        m_doc.OnImageRotateLeft();
        ASSERT_TRUE(m_doc.IsModified());
        m_shell.m_aMessages.clear();
        m_shell.m_aAnswers = {c.answer};
        // A file that cannot be written turns Save into Save As, which the fake cancels.
        fs::permissions(PathOf("a.bmp"),
                        c.bCanWrite ? fs::perms::owner_all : fs::perms::owner_read);
        if (!c.bCanWrite && access(PathOf("a.bmp").c_str(), W_OK) == 0)
            continue; // running with the power to write anywhere
        EXPECT_EQ(m_doc.SaveModified(), c.bMayClose);
        EXPECT_EQ(m_shell.m_aMessages.front(), "Save changes to a.bmp?");
        EXPECT_EQ(m_doc.IsModified(), c.answer != MessageAnswer::Yes || !c.bMayClose);
        fs::permissions(PathOf("a.bmp"), fs::perms::owner_all);
        m_doc.SetModifiedFlag(false);
    }
}

// --- History --------------------------------------------------------------------------

TEST_F(VexmoorDocTest, UndoAndRedoWalkTheCrops)
{
    OpenImage(MakeCoordinateImage(40, 30), "a.bmp");
    EXPECT_EQ(UpdateText(ID_EDIT_UNDO), "Undo (0)\tCtrl+Z");
    EXPECT_FALSE(IsEnabled(ID_EDIT_UNDO));
    EXPECT_EQ(UpdateText(ID_EDIT_REDO), "Redo\tCtrl+Y");
    EXPECT_FALSE(IsEnabled(ID_EDIT_REDO));
    EXPECT_FALSE(Run(ID_EDIT_UNDO));

    Select(2, 3, 12, 13);
    ASSERT_TRUE(Run(ID_IMAGE_CROP));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 10u);
    EXPECT_EQ(UpdateText(ID_EDIT_UNDO), "Undo (1)\tCtrl+Z");
    EXPECT_TRUE(IsEnabled(ID_EDIT_UNDO));
    EXPECT_FALSE(IsEnabled(ID_EDIT_REDO));

    m_view.m_aHints.clear();
    m_doc.SetModifiedFlag(false);
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 40u);
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "(40x30x24)");
    EXPECT_TRUE(m_doc.IsModified());
    EXPECT_FALSE(IsEnabled(ID_EDIT_UNDO));
    EXPECT_TRUE(IsEnabled(ID_EDIT_REDO));
    ASSERT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 10u);
    EXPECT_EQ(ColourAt(*m_doc.Image(), 0, 0), 0x020311u);
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "(10x10x24)");
    EXPECT_EQ(m_view.m_aHints,
              (std::vector<std::intptr_t>{HINT_IMAGE_CHANGED, HINT_IMAGE_CHANGED}));
    EXPECT_FALSE(Run(ID_EDIT_REDO));
}

TEST_F(VexmoorDocTest, HistoryKeepsTheLastEightSteps)
{
    OpenImage(MakeCoordinateImage(40, 40), "a.bmp");
    // Nine crops, each one column off the left: the state before the first is gone.
    for (int i = 0; i < 9; ++i) {
        Select(1, 0, static_cast<std::int32_t>(m_doc.Image()->ImageWidth()), 40);
        m_doc.OnImageCrop();
    }
    EXPECT_EQ(m_doc.UndoLevel(), MAX_UNDO_LEVELS);
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 31u);
    while (Run(ID_EDIT_UNDO)) {
    }
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 39u);
}

TEST_F(VexmoorDocTest, NewCropDiscardsTheRedoSteps)
{
    OpenImage(MakeCoordinateImage(40, 40), "a.bmp");
    for (int i = 0; i < 3; ++i) {
        Select(1, 0, static_cast<std::int32_t>(m_doc.Image()->ImageWidth()), 40);
        m_doc.OnImageCrop();
    }
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_TRUE(IsEnabled(ID_EDIT_REDO));
    Select(0, 1, 39, 40);
    m_doc.OnImageCrop();
    EXPECT_EQ(m_doc.UndoLevel(), 2);
    EXPECT_FALSE(IsEnabled(ID_EDIT_REDO));
    for (int i = 2; i < MAX_UNDO_LEVELS; ++i)
        EXPECT_EQ(m_doc.UndoImage(i), nullptr);
}

TEST_F(VexmoorDocTest, RotationsAreNotSteps)
{
    OpenImage(MakeCoordinateImage(40, 30), "a.bmp");
    Select(0, 0, 20, 30);
    m_doc.OnImageCrop();
    m_doc.OnImageRotateLeft();
    EXPECT_EQ(m_doc.UndoLevel(), 1);
    // Undo goes back past the rotation to the uncropped image; redo brings back what undo
    // took away, the turned crop.
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 40u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 30u);
    ASSERT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 30u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 20u);

    // Undo, rotate, redo: the redo step replaces the rotated image.
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    m_doc.OnImageRotateRight();
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 30u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 40u);
    ASSERT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 30u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 20u);
    EXPECT_EQ(ColourAt(*m_doc.Image(), 0, 0), 0x130011u); // the crop's top-right pixel
}

TEST_F(VexmoorDocTest, HistoryLivesWithinTheMemoryBudget)
{
    // A 100 x 100 image holds 30000 bytes, and so does each step: under this budget the image
    // and about three steps fit, never all eight.
    const MemoryLimitGuard budget(120000);
    OpenImage(MakeCoordinateImage(100, 100), "a.bmp");
    for (int i = 0; i < MAX_UNDO_LEVELS; ++i) {
        Select(1, 0, static_cast<std::int32_t>(m_doc.Image()->ImageWidth()), 100);
        ASSERT_TRUE(Run(ID_IMAGE_CROP));
        std::uint64_t nHeld = m_doc.Image()->MemoryBytes();
        for (int nSlot = 0; nSlot < m_doc.UndoLevel(); ++nSlot)
            nHeld += m_doc.UndoImage(nSlot)->MemoryBytes();
        EXPECT_LE(nHeld, KitMemoryLimit()) << "after crop " << i + 1;
    }
    const int nLevel = m_doc.UndoLevel();
    EXPECT_GE(nLevel, 2);
    EXPECT_LT(nLevel, 4);
    EXPECT_EQ(UpdateText(ID_EDIT_UNDO), "Undo (" + std::to_string(nLevel) + ")\tCtrl+Z");
    // The steps kept are the newest ones.
    while (Run(ID_EDIT_UNDO)) {
    }
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 92u + static_cast<std::uint32_t>(nLevel));

    // One step is always kept, even when it and the image are over the budget.
    const MemoryLimitGuard tight(40000);
    Select(1, 0, static_cast<std::int32_t>(m_doc.Image()->ImageWidth()), 100);
    ASSERT_TRUE(Run(ID_IMAGE_CROP));
    EXPECT_EQ(m_doc.UndoLevel(), 1);
}

TEST_F(VexmoorDocTest, StepsShareThePixelsOfTheImagesTheyHold)
{
    // Nine images, SIDE down to SIDE - 8 rows. A budget that holds them all with room to
    // spare keeps all eight steps; the size does not matter to the sharing.
    constexpr std::uint32_t SIDE = 90;
    std::size_t nExpected = 0;
    for (std::uint32_t h = SIDE; h > SIDE - 9; --h)
        nExpected += KitRowBytes(SIDE, 24) * h;
    const MemoryLimitGuard budget(nExpected + nExpected / 2);
    auto pImage = std::make_unique<CKitImage>();
    ASSERT_TRUE(pImage->Create(SIDE, SIDE, 24, FORMAT_BMP));
    m_doc.SetImage(std::move(pImage));
    const std::size_t nOne = CKitBuffer::LiveBytes();
    ASSERT_GE(nOne, std::size_t{SIDE} * SIDE * 3);
    // Eight steps of an image nobody changed cost no pixels.
    for (int i = 0; i < MAX_UNDO_LEVELS; ++i)
        m_doc.SaveUndoImage();
    EXPECT_EQ(CKitBuffer::LiveBytes(), nOne);
    // Eight crops of one row each hold the nine distinct images and nothing more.
    while (m_doc.UndoLevel() > 0)
        m_doc.OnEditUndo();
    m_doc.SaveUndoImage(); // drops the redo steps
    m_doc.OnEditUndo();
    for (int i = 0; i < MAX_UNDO_LEVELS; ++i) {
        Select(0, 1, SIDE, static_cast<std::int32_t>(m_doc.Image()->ImageHeight()));
        m_doc.OnImageCrop();
    }
    EXPECT_EQ(m_doc.UndoLevel(), MAX_UNDO_LEVELS);
    EXPECT_EQ(CKitBuffer::LiveBytes(), nExpected);
}

// --- Crop and rotate ------------------------------------------------------------------

TEST_F(VexmoorDocTest, CropKeepsExactlyTheSelectedPixels)
{
    OpenImage(MakeCoordinateImage(40, 30), "a.bmp");
    // Rows 10 to 19 from the top and columns 5 to 14.
    Select(5, 10, 15, 20);
    m_view.m_aHints.clear();
    ASSERT_TRUE(Run(ID_IMAGE_CROP));
    const CKitImage& image = *m_doc.Image();
    ASSERT_EQ(image.ImageWidth(), 10u);
    ASSERT_EQ(image.ImageHeight(), 10u);
    for (std::uint32_t r = 0; r < 10; ++r)
        for (std::uint32_t x = 0; x < 10; ++x)
            ASSERT_EQ(ColourAt(image, x, r), ((x + 5) << 16) | ((r + 10) << 8) | 0x11)
                << x << "," << r;
    EXPECT_EQ(m_view.m_aHints, std::vector<std::intptr_t>{HINT_IMAGE_CHANGED});
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "(10x10x24)");
    EXPECT_TRUE(m_doc.IsModified());
}

TEST_F(VexmoorDocTest, CropOfSpecialBoxes)
{
    struct Case {
        const char* name;
        RECT box; // rows from the top; left 0 and right -1: never selected
        std::uint32_t width, height, firstColour;
        bool bCut; // a step recorded and the document modified
    };
    // A 40 x 30 image. Without a selected pixel Crop has nothing to cut; what reaches
    // outside the image is cut to it.
    const Case aCases[] = {
        {"from the top row", {0, 0, 10, 5}, 10, 5, 0x000011, true},
        {"never selected", {0, 0, 0, -1}, 40, 30, 0x000011, false},
        {"cleared", {0, 0, 0, 0}, 40, 30, 0x000011, false},
        {"bottom-right corner", {38, 28, 40, 30}, 2, 2, 0x261C11, true},
        {"beyond the bottom-right corner", {38, 28, 90, 70}, 2, 2, 0x261C11, true},
        {"wholly outside", {40, 0, 50, 10}, 40, 30, 0x000011, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.name);
        CVexmoorDoc doc(m_shell);
        doc.SetImage(std::make_unique<CKitImage>(MakeCoordinateImage(40, 30)));
        if (c.box.bottom >= 0) {
            ASSERT_EQ(doc.SelectPixels(c.box, nullptr), c.bCut);
            if (!c.bCut)
                doc.ClearSelection(nullptr);
        }
        doc.OnImageCrop();
        EXPECT_EQ(doc.UndoLevel(), c.bCut ? 1 : 0);
        EXPECT_EQ(doc.Image()->ImageWidth(), c.width);
        EXPECT_EQ(doc.Image()->ImageHeight(), c.height);
        EXPECT_EQ(ColourAt(*doc.Image(), 0, 0), c.firstColour);
        EXPECT_EQ(doc.IsModified(), c.bCut);
    }
}

TEST_F(VexmoorDocTest, CropWithoutASelectionKeepsTheHistoryAndTheSavedState)
{
    // Two crops, the second undone: one step back, one step forward.
    OpenImage(MakeCoordinateImage(40, 30), "a.bmp");
    Select(2, 3, 12, 13);
    ASSERT_TRUE(Run(ID_IMAGE_CROP));
    Select(0, 0, 5, 5);
    ASSERT_TRUE(Run(ID_IMAGE_CROP));
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    m_doc.SetModifiedFlag(false); // as after a save
    // The image's change ended the selection; Crop stays offered but, pressed as often as
    // the history is long, changes nothing.
    ASSERT_FALSE(m_doc.HasSelectedPixels());
    m_view.m_aHints.clear();
    m_shell.SetPaneText(PANE_SIZE, "unchanged");
    for (int i = 0; i < MAX_UNDO_LEVELS; ++i)
        ASSERT_TRUE(Run(ID_IMAGE_CROP));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 10u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 10u);
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_TRUE(m_view.m_aHints.empty());
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "unchanged");
    // Both steps are where they were.
    EXPECT_EQ(m_doc.UndoLevel(), 1);
    ASSERT_TRUE(Run(ID_EDIT_REDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 5u);
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 40u);
}

TEST_F(VexmoorDocTest, CommandsOnAnEmptyDocument)
{
    CVexmoorDoc& doc = m_doc;
    doc.OnImageCrop();
    doc.OnImageRotateLeft();
    EXPECT_EQ(doc.Image(), nullptr);
    EXPECT_TRUE(m_view.m_aHints.empty());
    for (unsigned nID : {ID_EDIT_UNDO, ID_EDIT_REDO, ID_IMAGE_ROTATELEFT, ID_IMAGE_ROTATERIGHT,
                         ID_TOOL_SELECT, ID_TOOL_PAN}) {
        SCOPED_TRACE(nID);
        EXPECT_FALSE(IsEnabled(nID));
    }
    // Crop stays enabled with a document, and the zoom works without an image.
    EXPECT_TRUE(IsEnabled(ID_IMAGE_CROP));
    EXPECT_TRUE(Run(ID_VIEW_ZOOMIN));
    EXPECT_FALSE(doc.DoSave(nullptr));
    EXPECT_TRUE(m_shell.m_aDialogs.empty());
}

TEST_F(VexmoorDocTest, QuarterTurns)
{
    OpenImage(MakeCoordinateImage(64, 48), "a.bmp");
    const CKitImage original = [&] {
        CKitImage copy;
        copy.CopyFrom(*m_doc.Image());
        return copy;
    }();
    m_view.m_aHints.clear();
    ASSERT_TRUE(Run(ID_IMAGE_ROTATELEFT));
    EXPECT_EQ(m_doc.Image()->ImageWidth(), 48u);
    EXPECT_EQ(m_doc.Image()->ImageHeight(), 64u);
    // The top-right corner comes to the top-left.
    EXPECT_EQ(ColourAt(*m_doc.Image(), 0, 0), 0x3F0011u);
    EXPECT_EQ(m_shell.Pane(PANE_SIZE), "(48x64x24)");
    EXPECT_TRUE(m_doc.IsModified());
    ASSERT_TRUE(Run(ID_IMAGE_ROTATERIGHT));
    EXPECT_TRUE(SamePixels(*m_doc.Image(), original));
    EXPECT_EQ(m_doc.UndoLevel(), 0);
    EXPECT_EQ(m_view.m_aHints,
              (std::vector<std::intptr_t>{HINT_IMAGE_CHANGED, HINT_IMAGE_CHANGED}));
}

// --- Zoom and tools -------------------------------------------------------------------

TEST_F(VexmoorDocTest, ZoomStepsAndTheirTexts)
{
    struct Step {
        unsigned nID;
        float fAfter;
        const char* pane;
    };
    const std::vector<Step> aLarger = {
        {ID_VIEW_ZOOMIN, 1.5f, " 150 %"},   {ID_VIEW_ZOOMIN, 2.0f, " 200 %"},
        {ID_VIEW_ZOOMIN, 4.0f, " 400 %"},   {ID_VIEW_ZOOMIN, 8.0f, " 800 %"},
        {ID_VIEW_ZOOMIN, 16.0f, "1600 %"},  {ID_VIEW_ZOOMOUT, 8.0f, "800.0 %"},
        {ID_VIEW_ZOOMOUT, 4.0f, "400.0 %"}, {ID_VIEW_ZOOMOUT, 2.0f, "200.0 %"},
        {ID_VIEW_ZOOMOUT, 1.5f, "150.0 %"}, {ID_VIEW_ZOOMOUT, 1.0f, "100.0 %"}};
    const std::vector<Step> aSmaller = {
        {ID_VIEW_ZOOMOUT, 0.75f, "75.0 %"}, {ID_VIEW_ZOOMOUT, 0.5f, "50.0 %"},
        {ID_VIEW_ZOOMOUT, 0.25f, "25.0 %"}, {ID_VIEW_ZOOMOUT, 0.125f, "12.5 %"},
        {ID_VIEW_ZOOMIN, 0.25f, "  25 %"},  {ID_VIEW_ZOOMIN, 0.5f, "  50 %"},
        {ID_VIEW_ZOOMIN, 0.75f, "  75 %"},  {ID_VIEW_ZOOMIN, 1.0f, " 100 %"}};
    OpenImage(MakeCoordinateImage(8, 8), "a.bmp");
    EXPECT_FALSE(IsEnabled(ID_VIEW_NORMAL));
    for (const auto* pSteps : {&aLarger, &aSmaller}) {
        for (const Step& step : *pSteps) {
            SCOPED_TRACE(step.pane);
            Select(0, 0, 1, 1);
            m_view.m_aHints.clear();
            ASSERT_TRUE(Run(step.nID));
            EXPECT_EQ(m_doc.ZoomFactor(), step.fAfter);
            EXPECT_EQ(m_shell.Pane(PANE_ZOOM), step.pane);
            // Every view's rectangle goes with the zoom, and so does the selection.
            EXPECT_EQ(m_view.m_aHints, std::vector<std::intptr_t>{HINT_ZOOM_CHANGED});
            EXPECT_FALSE(m_doc.HasSelectedPixels());
            EXPECT_EQ(IsEnabled(ID_VIEW_ZOOMIN), step.fAfter < 16.0f);
            EXPECT_EQ(IsEnabled(ID_VIEW_ZOOMOUT), step.fAfter > 0.125f);
            EXPECT_EQ(IsEnabled(ID_VIEW_NORMAL), step.fAfter != 1.0f);
            // At a limit the command is disabled and does nothing.
            if (step.fAfter == 16.0f || step.fAfter == 0.125f) {
                EXPECT_FALSE(Run(step.nID));
                EXPECT_EQ(m_doc.ZoomFactor(), step.fAfter);
            }
        }
    }
    ASSERT_TRUE(Run(ID_VIEW_ZOOMIN));
    ASSERT_TRUE(Run(ID_VIEW_NORMAL));
    EXPECT_EQ(m_doc.ZoomFactor(), 1.0f);
    EXPECT_EQ(m_shell.Pane(PANE_ZOOM), " 100 %");
}

TEST_F(VexmoorDocTest, AFittedFactorStepsToTheNextRungOfTheLadder)
{
    // Zoom In goes to the nearest step above the fitted factor, Zoom Out to the one below;
    // the pane shows the fitted factor as the zoom texts do.
    struct Case {
        float fFit;
        const char* pane;
        float fLarger;
        float fSmaller;
    };
    const Case aCases[] = {
        {0.3f, "30.0 %", 0.5f, 0.25f},      {0.6f, "60.0 %", 0.75f, 0.5f},
        {0.9f, "90.0 %", 1.0f, 0.75f},      {1.2f, " 120 %", 1.5f, 1.0f},
        {1.75f, " 175 %", 2.0f, 1.5f},      {3.0f, " 300 %", 4.0f, 2.0f},
        {0.09f, " 9.0 %", 0.125f, 0.0625f}, {40.0f, "1600 %", 16.0f, 8.0f},
    };
    OpenImage(MakeCoordinateImage(8, 8), "a.bmp");
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.fFit);
        m_view.m_aHints.clear();
        m_doc.ZoomToFit(c.fFit);
        EXPECT_EQ(m_shell.Pane(PANE_ZOOM), c.pane);
        EXPECT_EQ(m_view.m_aHints, std::vector<std::intptr_t>{HINT_ZOOM_CHANGED});
        const float fFitted = m_doc.ZoomFactor();
        if (IsEnabled(ID_VIEW_ZOOMIN)) {
            ASSERT_TRUE(Run(ID_VIEW_ZOOMIN));
            EXPECT_EQ(m_doc.ZoomFactor(), c.fLarger);
        }
        m_doc.ZoomToFit(fFitted);
        // Below the smallest step Zoom Out is disabled, as it is at that step.
        EXPECT_EQ(IsEnabled(ID_VIEW_ZOOMOUT), fFitted > 0.125f);
        m_doc.OnViewZoomOut();
        EXPECT_EQ(m_doc.ZoomFactor(), c.fSmaller);
    }
    // A factor that is not positive changes nothing.
    m_doc.ZoomToFit(0.0f);
    EXPECT_EQ(m_doc.ZoomFactor(), 8.0f);
}

TEST_F(VexmoorDocTest, ToolsAreCheckedByMode)
{
    OpenImage(MakeCoordinateImage(8, 8), "a.bmp");
    const auto check = [this](unsigned nID) {
        CCmdUI cmdUI(nID);
        m_doc.OnCmdMsg(nID, &cmdUI);
        return cmdUI.Check();
    };
    EXPECT_EQ(m_doc.ToolMode(), TOOL_SELECT);
    EXPECT_EQ(check(ID_TOOL_SELECT), 1);
    EXPECT_EQ(check(ID_TOOL_PAN), 0);
    ASSERT_TRUE(Run(ID_TOOL_PAN));
    EXPECT_EQ(m_doc.ToolMode(), TOOL_PAN);
    EXPECT_EQ(check(ID_TOOL_SELECT), 0);
    EXPECT_EQ(check(ID_TOOL_PAN), 1);
    EXPECT_TRUE(m_view.m_aHints.size() == 1); // no repaint asked for
}

} // namespace
