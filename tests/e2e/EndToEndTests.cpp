// The program driven as a person drives it, in a real window on an X display (run under
// Xvfb): open a photo through the Open dialog, drag a selection, crop, turn, undo, redo and
// save as PNG through the Save dialog; then compare with the command-line tool doing the same.

#include "ReadHold.h"
#include "SlowPipe.h"
#include "TestSupport.h"
#include "app/VexmoorApp.h"
#include "document/ImageFile.h"
#include "frame/ChildFrame.h"
#include "frame/FrameIds.h"
#include "frame/KeyboardState.h"
#include "frame/Looks.h"
#include "view/VexmoorView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>

using namespace vexmoor::test;

namespace
{

constexpr int STEP_TIMEOUT_MS = 5000;
constexpr int POLL_MS = 20;

// Answers the next file dialog as a person does: waits for it, types the path into its name
// field, waits until the dialog's accept button takes the name, and presses Enter. Every
// wait is bounded; a step that does not happen in time is written to Failure() and the
// dialog is closed, so the test goes on to fail instead of hanging in the dialog's loop.
class CFileDialogAnswer : public QObject
{
public:
    explicit CFileDialogAnswer(QString strPath) : m_strPath(std::move(strPath))
    {
        m_timer.setInterval(POLL_MS);
        connect(&m_timer, &QTimer::timeout, this, &CFileDialogAnswer::Step);
        m_clock.start();
        m_timer.start();
    }

    bool Finished() const { return m_eStage == Stage::Done; }
    const QString& Failure() const { return m_strFailure; }

private:
    enum class Stage { WaitDialog, WaitAccept, WaitClosed, Done };

    void Fail(const QString& strWhat)
    {
        m_strFailure = QString("the file dialog %1 %2 within %3 s")
                           .arg(strWhat, m_strPath)
                           .arg(STEP_TIMEOUT_MS / 1000);
        if (m_pDialog)
            m_pDialog->reject();
        Finish();
    }

    void Finish()
    {
        m_timer.stop();
        m_eStage = Stage::Done;
    }

    void NextStage(Stage eStage)
    {
        m_eStage = eStage;
        m_clock.restart();
        m_nLastEnterMs = 0;
    }

    QPushButton* AcceptButton() const
    {
        auto* pBox = m_pDialog->findChild<QDialogButtonBox*>("buttonBox");
        if (!pBox)
            return nullptr;
        QPushButton* pButton = pBox->button(QDialogButtonBox::Open);
        return pButton ? pButton : pBox->button(QDialogButtonBox::Save);
    }

    void PressEnter()
    {
        auto* pName = m_pDialog->findChild<QLineEdit*>("fileNameEdit");
        if (pName->text() != m_strPath) {
            pName->clear();
            QTest::keyClicks(pName, m_strPath);
        }
        QTest::keyClick(pName, Qt::Key_Return);
        m_nLastEnterMs = m_clock.elapsed();
    }

    void Step()
    {
        const bool bLate = m_clock.elapsed() > STEP_TIMEOUT_MS;
        switch (m_eStage) {
        case Stage::WaitDialog: {
            m_pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!m_pDialog || !m_pDialog->isVisible()) {
                if (bLate)
                    Fail("did not come up for");
                return;
            }
            auto* pName = m_pDialog->findChild<QLineEdit*>("fileNameEdit");
            if (!pName) {
                Fail("has no name field for");
                return;
            }
            pName->setFocus();
            pName->clear();
            QTest::keyClicks(pName, m_strPath);
            NextStage(Stage::WaitAccept);
            return;
        }
        case Stage::WaitAccept: {
            // The dialog checks a typed name in the background; until it has, Enter does
            // nothing.
            const QPushButton* pButton = AcceptButton();
            if (pButton && pButton->isEnabled()) {
                PressEnter();
                NextStage(Stage::WaitClosed);
            } else if (bLate) {
                Fail("did not accept");
            }
            return;
        }
        case Stage::WaitClosed:
            if (!m_pDialog || !m_pDialog->isVisible()) {
                Finish();
            } else if (bLate) {
                Fail("did not close after Enter on");
            } else if (m_clock.elapsed() - m_nLastEnterMs > 500) {
                // The first Enter may only have closed the name's completion list, as it does
                // for a person, who presses it again.
                PressEnter();
            }
            return;
        case Stage::Done:
            return;
        }
    }

    QString m_strPath;
    QPointer<QFileDialog> m_pDialog;
    QTimer m_timer;
    QElapsedTimer m_clock;
    Stage m_eStage = Stage::WaitDialog;
    qint64 m_nLastEnterMs = 0;
    QString m_strFailure;
};

// Closes any other dialog that stays up for STEP_TIMEOUT_MS (a question or an error nobody
// expected) and remembers its text, so the test fails saying so instead of waiting for ever.
class CModalWatchdog : public QObject
{
public:
    CModalWatchdog()
    {
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* pModal = QApplication::activeModalWidget();
            if (!pModal || qobject_cast<QFileDialog*>(pModal)) {
                m_pSeen = nullptr;
                return;
            }
            if (pModal != m_pSeen) {
                m_pSeen = pModal;
                m_clock.restart();
            } else if (m_clock.elapsed() > STEP_TIMEOUT_MS) {
                auto* pBox = qobject_cast<QMessageBox*>(pModal);
                m_aUnexpected
                    << QString("\"%1\" stayed up").arg(pBox ? pBox->text() : pModal->windowTitle());
                if (auto* pDialog = qobject_cast<QDialog*>(pModal))
                    pDialog->reject();
                else
                    pModal->close();
            }
        });
        m_timer.start();
    }
    const QStringList& Unexpected() const { return m_aUnexpected; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    QPointer<QWidget> m_pSeen;
    QStringList m_aUnexpected;
};

// Pumps events until pred holds or nTimeoutMs pass; false when it never held.
template <typename Pred> bool WaitUntil(Pred pred, int nTimeoutMs = STEP_TIMEOUT_MS)
{
    return QTest::qWaitFor(pred, nTimeoutMs);
}

// Waits, bounded, for the answer to finish; the failure says which step did not happen.
void ExpectAnswered(const CFileDialogAnswer& answer)
{
    ASSERT_TRUE(WaitUntil([&] { return answer.Finished(); }, 4 * STEP_TIMEOUT_MS))
        << "the file dialog answer did not finish";
    ASSERT_TRUE(answer.Failure().isEmpty()) << answer.Failure().toStdString();
}

// The program started, its main window on screen, with a watchdog
// against dialogs nobody answers.
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strPhoto = QString::fromStdString(CorpusPath("jpeg/pillow/flower.jpg"));
        if (!CorpusAvailable() || !QFileInfo::exists(m_strPhoto))
            GTEST_SKIP() << "no corpus";
        ASSERT_TRUE(m_dir.isValid());
        m_pApp = std::make_unique<CVexmoorApp>(m_dir.filePath("settings.ini"));
        ASSERT_TRUE(m_pApp->InitInstance({}));
        m_pFrame = m_pApp->MainFrame();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame, STEP_TIMEOUT_MS))
            << "the main window did not show";
    }

    // Ends the program as a person does; a question left up fails the test.
    void Close()
    {
        m_pFrame->close();
        m_pApp->ExitInstance();
        EXPECT_TRUE(m_watchdog.Unexpected().isEmpty())
            << m_watchdog.Unexpected().join("; ").toStdString();
    }

    // Writes a w x h picture (red the column, green the row) as strName, opens it as a file
    // manager would and returns its view once it is on screen; null when something failed.
    CVexmoorView* OpenGeneratedPicture(const QString& strName, std::uint32_t w, std::uint32_t h)
    {
        const CKitImage picture = MakeImage(w, h, 24, [](std::uint32_t x, std::uint32_t r) {
            return ((x & 0xFF) << 16) | ((r & 0xFF) << 8);
        });
        const QString strPath = m_dir.filePath(strName);
        if (!WriteImageFile(strPath.toStdString(), picture))
            return nullptr;
        m_pApp->OpenFiles({strPath});
        CChildFrame* pChild = m_pFrame->ActiveChildFrame();
        if (!pChild || !QTest::qWaitForWindowExposed(pChild->View()->viewport(), STEP_TIMEOUT_MS))
            return nullptr;
        return pChild->View();
    }

    QString m_strPhoto;
    QTemporaryDir m_dir;
    CModalWatchdog m_watchdog;
    std::unique_ptr<CVexmoorApp> m_pApp;
    CMainFrame* m_pFrame = nullptr;
};

TEST_F(EndToEnd, CropTurnUndoRedoSaveAsAPersonWould)
{
    const QString& strPhoto = m_strPhoto;
    QTemporaryDir& dir = m_dir;
    CMainFrame* pFrame = m_pFrame;
    pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pFrame, STEP_TIMEOUT_MS))
        << "the main window did not become active";

    // The Caps Lock indicator follows the display's keyboard.
    const QLabel* pCaps = pFrame->Pane(PANE_CAPS);
    ASSERT_NE(pCaps, nullptr);
    ASSERT_TRUE(SetCapsLock(true));
    ASSERT_TRUE(WaitUntil([&] { return pCaps->isEnabled(); }))
        << "the Caps Lock indicator did not light within 5 s";
    ASSERT_TRUE(SetCapsLock(false));
    ASSERT_TRUE(WaitUntil([&] { return !pCaps->isEnabled(); }))
        << "the Caps Lock indicator did not go out within 5 s";

    // Off, the indicator shows nothing in any look (each row of its pixels on screen is one
    // colour: some looks shade the bar from top to bottom); on, it shows its text.
    const auto paneIsBlank = [&] {
        // Inside the frame some looks draw around each pane.
        const QRect rc =
            QRect(pCaps->mapTo(pFrame, QPoint(0, 0)), pCaps->size()).adjusted(3, 3, -3, -3);
        const QImage shot =
            pFrame->screen()
                ->grabWindow(pFrame->winId(), rc.x(), rc.y(), rc.width(), rc.height())
                .toImage();
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb a = shot.pixel(x, y), b = shot.pixel(0, y);
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                        std::abs(qBlue(a) - qBlue(b)) >
                    24)
                    return false;
            }
        }
        return true;
    };
    for (const LookStyle& look : Looks()) {
        SCOPED_TRACE(look.menuText);
        pFrame->Action(look.nId)->trigger();
        ASSERT_TRUE(WaitUntil(paneIsBlank)) << "the Caps Lock pane shows something while off";
        ASSERT_TRUE(SetCapsLock(true));
        EXPECT_TRUE(WaitUntil([&] { return !paneIsBlank(); }))
            << "the Caps Lock pane stays blank while on";
        ASSERT_TRUE(SetCapsLock(false));
        ASSERT_TRUE(WaitUntil([&] { return !pCaps->isEnabled(); }));
    }
    pFrame->Action(DEFAULT_APPLICATION_LOOK)->trigger();

    // A right click on the toolbar lists the panes and Customize... .
    QStringList aPaneMenu;
    QTimer readMenu;
    readMenu.setInterval(POLL_MS);
    QObject::connect(&readMenu, &QTimer::timeout, [&] {
        if (auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* pItem : pMenu->actions())
                aPaneMenu << (pItem->isSeparator() ? QString("-") : pItem->text());
            pMenu->close();
            readMenu.stop();
        }
    });
    readMenu.start();
    QToolBar* pToolBar = pFrame->findChild<QToolBar*>("Standard");
    ASSERT_NE(pToolBar, nullptr);
    const QPoint ptBarEnd(pToolBar->width() - 4, pToolBar->height() / 2);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, ptBarEnd,
                                 pToolBar->mapToGlobal(ptBarEnd));
    QTest::mouseClick(pToolBar, Qt::RightButton, {}, ptBarEnd);
    if (aPaneMenu.isEmpty())
        QApplication::sendEvent(pToolBar, &rightClick); // a press alone does not ask for it here
    ASSERT_TRUE(WaitUntil([&] { return !aPaneMenu.isEmpty(); }))
        << "no menu came up on the toolbar";
    readMenu.stop();
    EXPECT_EQ(aPaneMenu, (QStringList{"Standard", "&Status Bar", "-", "Customize..."}));

    // Open through the dialog, with the key the menu names.
    {
        CFileDialogAnswer answer(strPhoto);
        QTest::keyClick(pFrame, Qt::Key_O, Qt::ControlModifier);
        ExpectAnswered(answer);
    }
    CChildFrame* pChild = pFrame->ActiveChildFrame();
    ASSERT_NE(pChild, nullptr);
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(480x360x24)");
    CVexmoorView* pView = pChild->View();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pView->viewport(), STEP_TIMEOUT_MS))
        << "the photo's view did not show";

    // A selection from (20, 30) to (120, 100), then Crop and Rotate Right from the Image menu.
    QWidget* pViewport = pView->viewport();
    QTest::mousePress(pViewport, Qt::LeftButton, {}, QPoint(20, 30));
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(pViewport, QPoint(20 + 10 * i, 30 + 7 * i));
    QTest::mouseRelease(pViewport, Qt::LeftButton, {}, QPoint(120, 100));
    pFrame->Action(ID_IMAGE_CROP)->trigger();
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(100x70x24)");
    pFrame->Action(ID_IMAGE_ROTATERIGHT)->trigger();
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(70x100x24)");

    // Undo (Ctrl+Z in the view) goes back past the turn to the whole photo; Redo (Ctrl+Y)
    // brings back the turned crop.
    ASSERT_TRUE(WaitUntil([&] { return pFrame->isActiveWindow(); }))
        << "the main window did not get its activation back after the dialog";
    pView->setFocus();
    QTest::keyClick(pView, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(480x360x24)");
    QTest::keyClick(pView, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(70x100x24)");

    // Save As a PNG through the dialog.
    const QString strOut = dir.filePath("flower-crop.png");
    {
        CFileDialogAnswer answer(strOut);
        pFrame->Action(ID_FILE_SAVE_AS)->trigger();
        ExpectAnswered(answer);
    }
    ASSERT_TRUE(QFileInfo::exists(strOut));
    EXPECT_EQ(pChild->windowTitle(), "flower-crop.png");

    // The command-line tool doing the same gives the same pixels.
    const QString strCli = dir.filePath("flower-cli.png");
    QProcess cli;
    cli.start(VEXMOOR_CLI_PATH,
              {"convert", "--crop", "20,30,100,70", "--rotate", "right", strPhoto, strCli});
    ASSERT_TRUE(cli.waitForFinished(30000)) << "vexmoor-cli convert did not end within 30 s";
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    CKitImage saved, expected;
    ASSERT_TRUE(ReadImageFile(strOut.toStdString(), 0, saved));
    ASSERT_TRUE(ReadImageFile(strCli.toStdString(), 0, expected));
    EXPECT_EQ(saved.ImageWidth(), 70u);
    EXPECT_EQ(saved.ImageHeight(), 100u);
    EXPECT_TRUE(SamePixels(saved, expected));

    // A file without an extension opens through the dialog too, by its content.
    const QString strBare = dir.filePath("photo");
    ASSERT_TRUE(QFile::copy(strPhoto, strBare));
    {
        CFileDialogAnswer answer(strBare);
        pFrame->Action(ID_FILE_OPEN)->trigger();
        ExpectAnswered(answer);
    }
    ASSERT_NE(pFrame->ActiveChildFrame(), nullptr);
    EXPECT_EQ(pFrame->ActiveChildFrame()->windowTitle(), "photo");
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(480x360x24)");

    Close();
}

// The colour a person sees at a point of a widget, as the display holds it.
QRgb ScreenPixel(QWidget* pWidget, QPoint pt)
{
    QWidget* pWindow = pWidget->window();
    const QPoint ptWindow = pWidget->mapTo(pWindow, pt);
    return pWindow->screen()
        ->grabWindow(pWindow->winId(), ptWindow.x(), ptWindow.y(), 1, 1)
        .toImage()
        .pixel(0, 0);
}

bool NearColour(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

TEST_F(EndToEnd, ACropAfterTheRectangleIsClickedAwayCutsNothing)
{
    const QString& strPhoto = m_strPhoto;
    CVexmoorApp& app = *m_pApp;
    CMainFrame* pFrame = m_pFrame;
    ASSERT_NE(app.OpenDocument(strPhoto), nullptr) << "the photo did not open";
    CChildFrame* pChild = pFrame->ActiveChildFrame();
    ASSERT_NE(pChild, nullptr);
    CVexmoorView* pView = pChild->View();
    QWidget* pViewport = pView->viewport();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pViewport, STEP_TIMEOUT_MS))
        << "the photo's view did not show";
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE).toStdString(), "(480x360x24)");

    // The mouse goes to the window, as the display sends it, and reaches whatever lies under
    // the pointer there.
    QWindow* pWindow = pFrame->windowHandle();
    ASSERT_NE(pWindow, nullptr);
    const auto at = [&](QPoint ptViewport) { return pViewport->mapTo(pFrame, ptViewport); };

    // At a point outside the rectangle the photo shows plain, then dimmed, then plain again.
    const QPoint ptProbe(100, 100);
    ASSERT_GT(pViewport->width(), 130);
    ASSERT_GT(pViewport->height(), 130);
    const CKitImage& photo = *pView->GetDocument()->Image();
    const RGBQUAD c =
        photo.PixelColorAt(static_cast<std::uint32_t>(ptProbe.x()),
                           photo.KitRowFromTop(static_cast<std::uint32_t>(ptProbe.y())), false);
    const QRgb clrPlain = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
    const auto dim = [](int v) { return (v * 130 + 50 * 125 + 127) / 255; };
    const QRgb clrDimmed = qRgb(dim(qRed(clrPlain)), dim(qGreen(clrPlain)), dim(qBlue(clrPlain)));
    ASSERT_FALSE(NearColour(clrPlain, clrDimmed)) << "the probe cannot tell dimmed from plain";
    ASSERT_TRUE(WaitUntil([&] { return NearColour(ScreenPixel(pViewport, ptProbe), clrPlain); }))
        << "the photo did not show at the probe within 5 s";

    // A 30 x 20 rectangle, dragged.
    QTest::mousePress(pWindow, Qt::LeftButton, {}, at(QPoint(20, 30)));
    for (int i = 1; i <= 6; ++i)
        QTest::mouseMove(pWindow, at(QPoint(20 + 5 * i, 30 + 3 * i)));
    QTest::mouseMove(pWindow, at(QPoint(50, 50)));
    QTest::mouseRelease(pWindow, Qt::LeftButton, {}, at(QPoint(50, 50)));
    ASSERT_EQ(pView->Tracker().m_rect, (RECT{20, 30, 50, 50})) << "the drag made no rectangle";
    ASSERT_TRUE(WaitUntil([&] { return NearColour(ScreenPixel(pViewport, ptProbe), clrDimmed); }))
        << "the picture around the rectangle was not dimmed within 5 s";

    // One click on the picture, without moving: the rectangle goes, and Crop cuts nothing.
    QTest::mouseClick(pWindow, Qt::LeftButton, {}, at(QPoint(80, 120)));
    EXPECT_TRUE(WaitUntil([&] { return NearColour(ScreenPixel(pViewport, ptProbe), clrPlain); }))
        << "the rectangle's dimming stayed on screen after the click for 5 s";
    pFrame->Action(ID_IMAGE_CROP)->trigger();
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE).toStdString(), "(480x360x24)");
    pFrame->UpdateCommandStates();
    EXPECT_EQ(pFrame->Action(ID_EDIT_UNDO)->text().toStdString(), "Undo (0)\tCtrl+Z");
    EXPECT_TRUE(NearColour(ScreenPixel(pViewport, ptProbe), clrPlain));

    // Nothing changed, so closing asks nothing (a question would stay up for the watchdog).
    Close();
}

// Runs xdotool on this test's display; true when it ran and succeeded.
bool XdoTool(const QStringList& aArgs)
{
    QProcess tool;
    tool.start("xdotool", aArgs);
    return tool.waitForFinished(STEP_TIMEOUT_MS) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

TEST_F(EndToEnd, PagesOpenInOrderAndOnlyTheVerticalWheelScrolls)
{
    // A file of three pages, opened as a file manager opens it: the "Read all?" question is
    // answered with OK on screen, and the tabs follow the pages, page 1 in front.
    const QString strPages = QString::fromStdString(CorpusPath("tiff/generated/multipage3.tif"));
    ASSERT_TRUE(QFileInfo::exists(strPages));
    QTimer answerQuestion;
    answerQuestion.setInterval(POLL_MS);
    QObject::connect(&answerQuestion, &QTimer::timeout, [&] {
        if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (pBox->text().contains("Read all?")) {
                pBox->button(QMessageBox::Ok)->click();
                answerQuestion.stop();
            }
        }
    });
    answerQuestion.start();
    m_pApp->OpenFiles({strPages});
    answerQuestion.stop();
    auto* pTabs = m_pFrame->findChild<QTabBar*>();
    ASSERT_NE(pTabs, nullptr);
    QStringList aTabs;
    for (int i = 0; i < pTabs->count(); ++i)
        aTabs << pTabs->tabText(i);
    EXPECT_EQ(aTabs, (QStringList{"multipage3.tif", "multipage3.tif (2)", "multipage3.tif (3)"}));
    EXPECT_EQ(pTabs->tabText(pTabs->currentIndex()), "multipage3.tif");

    // A picture larger than the window; the X server's wheel buttons over it: 5 is down, 6 and
    // 7 are the tilt left and right.
    CVexmoorView* pView = OpenGeneratedPicture("big.bmp", 3000, 3000);
    ASSERT_NE(pView, nullptr) << "the big picture did not show";
    const QPoint ptOver = pView->viewport()->mapToGlobal(QPoint(200, 200));
    ASSERT_TRUE(
        XdoTool({"mousemove", "--sync", QString::number(ptOver.x()), QString::number(ptOver.y())}));
    ASSERT_TRUE(XdoTool({"click", "5"}));
    ASSERT_TRUE(WaitUntil([&] { return pView->GetScrollPosition().y() > 0; }))
        << "the wheel turned down did not scroll within 5 s";
    const int nStep = pView->GetScrollPosition().y();
    EXPECT_EQ(pView->GetScrollPosition().x(), 0);
    // A tilt has nowhere to show but in a scroll. The X server hands the program its buttons
    // in order: once the wheel turned down after the tilt has scrolled, the tilt has been
    // handled, and the one step down is all that moved.
    for (const char* pszButton : {"6", "7"}) {
        const QPoint ptBefore = pView->GetScrollPosition();
        ASSERT_TRUE(XdoTool({"click", pszButton}));
        ASSERT_TRUE(XdoTool({"click", "5"}));
        ASSERT_TRUE(WaitUntil([&] { return pView->GetScrollPosition() != ptBefore; }))
            << "the wheel turned down after wheel button " << pszButton
            << " did not scroll within 5 s";
        EXPECT_EQ(pView->GetScrollPosition(), ptBefore + QPoint(0, nStep))
            << "wheel button " << pszButton;
    }
    Close();
}

// Presses keys (xdotool's names, "ctrl+0") into the window that has the focus.
bool PressKeys(const QString& strKeys)
{
    return XdoTool({"key", "--clearmodifiers", strKeys});
}

TEST_F(EndToEnd, EscStopsTheReadingOfFurtherPages)
{
    // The third page's read is held on its thread until Esc, pressed through the X server
    // while its tab shows the read, has reached the program: no third page opens.
    const QString strPages = QString::fromStdString(CorpusPath("tiff/generated/multipage3.tif"));
    ASSERT_TRUE(QFileInfo::exists(strPages));
    CReadHold hold(3, 2 * STEP_TIMEOUT_MS);
    m_pApp->m_readStartHook = hold.Hook();
    // Sees Esc arrive; the tick after it has been handled lets the read go on.
    class CEscWatch : public QObject
    {
    public:
        bool m_bSeen = false;
        bool eventFilter(QObject*, QEvent* pEvent) override
        {
            if (pEvent->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Escape)
                m_bSeen = true;
            return false;
        }
    } escWatch;
    qApp->installEventFilter(&escWatch);
    auto* pTabs = m_pFrame->findChild<QTabBar*>();
    ASSERT_NE(pTabs, nullptr);
    enum class Step { Answer, WaitThirdPage, PressEsc, Done };
    Step eStep = Step::Answer;
    QString strFailure;
    QElapsedTimer clock;
    clock.start();
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (clock.elapsed() > STEP_TIMEOUT_MS) {
            strFailure = QString("step %1 did not happen within 5 s").arg(static_cast<int>(eStep));
            eStep = Step::Done;
        }
        switch (eStep) {
        case Step::Answer:
            if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (pBox->text().contains("Read all?")) {
                    pBox->button(QMessageBox::Ok)->click();
                    eStep = Step::WaitThirdPage;
                    clock.restart();
                }
            }
            break;
        case Step::WaitThirdPage:
            if (pTabs->count() == 3 && pTabs->currentIndex() == 2 &&
                pTabs->tabText(2) == "multipage3.tif (3)" &&
                m_pFrame->ReadProgressBar()->isVisible() &&
                QApplication::activeWindow() == m_pFrame) {
                if (!PressKeys("Escape"))
                    strFailure = "xdotool could not press Esc";
                eStep = Step::PressEsc;
                clock.restart();
            }
            break;
        case Step::PressEsc:
            if (escWatch.m_bSeen)
                eStep = Step::Done;
            break;
        case Step::Done:
            hold.Release();
            script.stop();
            break;
        }
    });
    script.start(POLL_MS);
    m_pApp->OpenFiles({strPages});
    hold.Release();
    qApp->removeEventFilter(&escWatch);
    m_pApp->m_readStartHook = nullptr;
    ASSERT_TRUE(strFailure.isEmpty()) << strFailure.toStdString();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList aTabs;
    for (int i = 0; i < pTabs->count(); ++i)
        aTabs << pTabs->tabText(i);
    EXPECT_EQ(aTabs, (QStringList{"multipage3.tif", "multipage3.tif (2)"}));
    EXPECT_EQ(m_pApp->Documents().size(), 2u);
    EXPECT_FALSE(m_pFrame->ReadProgressBar()->isVisible());
    Close();
}

// Turns the wheel one notch (button 4 up, 5 down) with Ctrl held, at the pointer.
bool CtrlWheel(const char* pszButton)
{
    return XdoTool({"keydown", "ctrl"}) && XdoTool({"click", pszButton}) &&
           XdoTool({"keyup", "ctrl"});
}

bool MovePointer(QWidget* pWidget, QPoint pt)
{
    const QPoint ptGlobal = pWidget->mapToGlobal(pt);
    return XdoTool(
        {"mousemove", "--sync", QString::number(ptGlobal.x()), QString::number(ptGlobal.y())});
}

TEST_F(EndToEnd, FitToWindowByItsKeyAndCtrlWheelZoomAboutThePointer)
{
    CVexmoorView* pView = OpenGeneratedPicture("wide.bmp", 3000, 2000);
    ASSERT_NE(pView, nullptr) << "the wide picture did not show";
    CVexmoorDoc* pDoc = pView->GetDocument();
    ASSERT_EQ(pDoc->ZoomFactor(), 1.0f) << "a file opens at zoom 1";
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == m_pFrame; }))
        << "the main window did not become active within 5 s";

    // Ctrl+0 through the X server: the whole picture shows, and no scroll bar is left.
    ASSERT_TRUE(PressKeys("ctrl+0"));
    ASSERT_TRUE(WaitUntil([&] { return pDoc->ZoomFactor() < 1.0f; }))
        << "Ctrl+0 did not fit the picture to the window within 5 s";
    // The scroll bars go once the window has laid itself out again.
    ASSERT_TRUE(WaitUntil([&] {
        const QSize sizeArea = pView->viewport()->size();
        return pView->TotalSize().width() <= sizeArea.width() &&
               pView->TotalSize().height() <= sizeArea.height();
    })) << "the fitted picture did not fit the window within 5 s";
    const QSize sizeArea = pView->viewport()->size();
    EXPECT_FALSE(pView->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(pView->verticalScrollBar()->isVisible());
    EXPECT_TRUE(pView->TotalSize().width() >= sizeArea.width() - 1 ||
                pView->TotalSize().height() >= sizeArea.height() - 1)
        << "the fitted picture does not touch the window's edges";
    EXPECT_EQ(m_pFrame->PaneText(PANE_ZOOM).toStdString(),
              QString::asprintf("%4.1f %%", pDoc->ZoomFactor() * 100.0).toStdString());

    // A Ctrl+wheel notch up over a point of the picture: one step up the ladder, the picture
    // point under the pointer stays there.
    const float fFitted = pDoc->ZoomFactor();
    const QPoint ptOver(sizeArea.width() / 3, sizeArea.height() / 4);
    QPoint ptPixel = ptOver;
    pView->ClientToImage(ptPixel);
    ASSERT_TRUE(MovePointer(pView->viewport(), ptOver));
    ASSERT_TRUE(CtrlWheel("4"));
    ASSERT_TRUE(WaitUntil([&] { return pDoc->ZoomFactor() > fFitted; }))
        << "Ctrl and the wheel turned up did not zoom within 5 s";
    EXPECT_EQ(pDoc->ZoomFactor(), 0.5f) << "from " << fFitted;
    QPoint ptAfter = ptOver;
    pView->ClientToImage(ptAfter);
    EXPECT_LE((ptAfter - ptPixel).manhattanLength(), 4) << "the picture moved under the pointer";
    // The plain wheel still scrolls.
    const QPoint ptScroll = pView->GetScrollPosition();
    ASSERT_TRUE(XdoTool({"click", "5"}));
    ASSERT_TRUE(WaitUntil([&] { return pView->GetScrollPosition().y() > ptScroll.y(); }))
        << "the plain wheel did not scroll within 5 s";
    EXPECT_EQ(pDoc->ZoomFactor(), 0.5f);
    Close();
}

TEST_F(EndToEnd, AnotherTabWorksWhileABigFileIsReadAndEscStopsTheRead)
{
    // A big photo comes through a pipe at a steady pace, half of it before the person is done,
    // so the read lasts while they work in the other tab whatever the machine's speed; after
    // Esc the rest follows, which a read that was not stopped would open.
    CVexmoorView* pOtherView = OpenGeneratedPicture("other.bmp", 400, 300);
    ASSERT_NE(pOtherView, nullptr) << "the other picture did not show";
    CChildFrame* pOtherFrame = m_pFrame->ActiveChildFrame();

    const CKitImage photo = MakeImage(4000, 3000, 24, [](std::uint32_t x, std::uint32_t r) {
        return ((x * 7 + r) & 0xFF) << 16 | ((x ^ r) & 0xFF) << 8 | (r & 0xFF);
    });
    std::vector<std::uint8_t> aBytes;
    ASSERT_TRUE(EncodeToBytes(photo, FORMAT_JPG, aBytes));
    CSlowPipe pipe(m_dir.filePath("photo.jpg"), aBytes, 4096);
    ASSERT_TRUE(pipe.Created());

    auto* pTabs = m_pFrame->findChild<QTabBar*>();
    ASSERT_NE(pTabs, nullptr);
    enum class Step { WaitTab, ClickOther, ZoomOther, Repaint, ClickReading, PressEsc, Done };
    Step eStep = Step::WaitTab;
    QString strFailure;
    bool bRepainted = false;
    QElapsedTimer clock;
    clock.start();
    QTimer script;
    const auto next = [&](Step e) {
        eStep = e;
        clock.restart();
    };
    // Watches the other tab's repaints while the read runs.
    class CPaintWatch : public QObject
    {
    public:
        bool* m_pSeen = nullptr;
        bool eventFilter(QObject*, QEvent* pEvent) override
        {
            if (pEvent->type() == QEvent::Paint && m_pSeen)
                *m_pSeen = true;
            return false;
        }
    } watch;
    pOtherView->viewport()->installEventFilter(&watch);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (pipe.Written() > aBytes.size() / 2 && eStep != Step::Done)
            pipe.Pause();
        if (clock.elapsed() > STEP_TIMEOUT_MS) {
            strFailure = QString("step %1 did not happen within 5 s").arg(static_cast<int>(eStep));
            next(Step::Done);
        }
        switch (eStep) {
        case Step::WaitTab:
            if (pTabs->count() == 2 && m_pFrame->ReadProgressBar()->isVisible() &&
                pTabs->currentIndex() == 1) {
                if (!MovePointer(pTabs, pTabs->tabRect(0).center()) || !XdoTool({"click", "1"}))
                    strFailure = "xdotool could not click the other tab";
                next(Step::ClickOther);
            }
            break;
        case Step::ClickOther:
            if (m_pFrame->ActiveChildFrame() == pOtherFrame) {
                if (!MovePointer(pOtherView->viewport(), QPoint(100, 100)) || !CtrlWheel("4"))
                    strFailure = "xdotool could not turn the wheel";
                next(Step::ZoomOther);
            }
            break;
        case Step::ZoomOther:
            if (pOtherView->GetDocument()->ZoomFactor() == 1.5f) {
                watch.m_pSeen = &bRepainted;
                pOtherView->viewport()->update();
                next(Step::Repaint);
            }
            break;
        case Step::Repaint:
            if (bRepainted) {
                if (!MovePointer(pTabs, pTabs->tabRect(1).center()) || !XdoTool({"click", "1"}))
                    strFailure = "xdotool could not click the reading tab";
                next(Step::ClickReading);
            }
            break;
        case Step::ClickReading:
            if (m_pFrame->ActiveChildFrame() != pOtherFrame) {
                if (!PressKeys("Escape"))
                    strFailure = "xdotool could not press Esc";
                next(Step::PressEsc);
            }
            break;
        case Step::PressEsc:
        case Step::Done:
            // The rest of the file follows; a read still running would now end and open it.
            pipe.Finish();
            script.stop();
            break;
        }
    });
    script.start(POLL_MS);
    CVexmoorDoc* pRead = m_pApp->OpenDocument(m_dir.filePath("photo.jpg"));
    pOtherView->viewport()->removeEventFilter(&watch);
    ASSERT_TRUE(strFailure.isEmpty()) << strFailure.toStdString();
    EXPECT_EQ(eStep, Step::PressEsc);
    EXPECT_EQ(pRead, nullptr) << "Esc did not stop the read";
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pTabs->count(), 1) << "the stopped read left a tab";
    EXPECT_EQ(m_pApp->Documents().size(), 1u);
    EXPECT_FALSE(m_pFrame->ReadProgressBar()->isVisible());
    EXPECT_EQ(pOtherView->GetDocument()->ZoomFactor(), 1.5f);
    ASSERT_TRUE(WaitUntil([&] { return pipe.Finished(); })) << "the pipe was not drained";
    Close();
}

// Under a memory budget so small that the history drops its oldest steps, undo still brings
// back an image together with the JPEG it came from: Save As writes the turned picture the
// window shows, without loss, as the status bar says.
TEST_F(EndToEnd, AfterStepsAreDroppedForMemorySaveWritesThePictureShown)
{
    CVexmoorView* pView = OpenGeneratedPicture("photo.jpg", 64, 64);
    ASSERT_NE(pView, nullptr) << "the photo did not show";
    CVexmoorDoc* pDoc = pView->GetDocument();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == m_pFrame; }))
        << "the main window did not become active within 5 s";
    // The picture and about one step fit.
    const MemoryLimitGuard budget(15000);

    // The mouse goes to the window, as the display sends it; a drag leaves its rectangle.
    QWidget* pViewport = pView->viewport();
    QWindow* pWindow = m_pFrame->windowHandle();
    ASSERT_NE(pWindow, nullptr);
    const auto at = [&](QPoint pt) { return pViewport->mapTo(m_pFrame, pt); };
    const auto drag = [&](QPoint ptFrom, QPoint ptTo) {
        QTest::mousePress(pWindow, Qt::LeftButton, {}, at(ptFrom));
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(pWindow, at(ptFrom + (ptTo - ptFrom) * i / 8));
        QTest::mouseRelease(pWindow, Qt::LeftButton, {}, at(ptTo));
        return pDoc->HasSelectedPixels();
    };
    // A command runs once the toolbar's idle update has enabled it, as a person clicks it.
    const auto run = [&](unsigned nID) {
        QAction* pAction = m_pFrame->Action(nID);
        if (!WaitUntil([&] { return pAction->isEnabled(); }))
            return false;
        pAction->trigger();
        return true;
    };
    ASSERT_TRUE(drag(QPoint(0, 0), QPoint(64, 64))) << "the drag over the picture selected nothing";
    ASSERT_TRUE(run(ID_IMAGE_CROP)) << "Crop was not enabled within 5 s of a selection";
    ASSERT_TRUE(run(ID_IMAGE_ROTATELEFT)) << "Rotate Left was not enabled within 5 s";
    ASSERT_TRUE(drag(QPoint(16, 16), QPoint(48, 40))) << "the drag selected nothing";
    ASSERT_TRUE(run(ID_IMAGE_CROP)) << "Crop was not enabled within 5 s of a selection";
    EXPECT_EQ(m_pFrame->PaneText(PANE_SIZE), "(32x24x24)");
    ASSERT_EQ(pDoc->UndoLevel(), 1) << "the oldest steps were not dropped";
    pView->setFocus();
    QTest::keyClick(pView, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(m_pFrame->PaneText(PANE_SIZE), "(64x64x24)");
    CKitImage shown;
    ASSERT_TRUE(shown.CopyFrom(*pDoc->Image()));

    const QString strOut = m_dir.filePath("turned.jpg");
    {
        CFileDialogAnswer answer(strOut);
        m_pFrame->Action(ID_FILE_SAVE_AS)->trigger();
        ExpectAnswered(answer);
    }
    EXPECT_EQ(m_pFrame->PaneText(PANE_MESSAGE), "Saved without loss");
    CKitImage saved;
    ASSERT_TRUE(ReadImageFile(strOut.toStdString(), 0, saved)) << saved.LastErrorText();
    const Comparison cmp = Compare(ToRgba(shown), ToRgba(saved), 0);
    ASSERT_TRUE(cmp.sameSize);
    EXPECT_GT(cmp.Psnr(), 30.0) << "the file holds another picture than the one shown";
    Close();
}

} // namespace
