// The program driven as a person drives it, in a real window on an X display (run under
// Xvfb): open a photo through the Open dialog, drag a selection, crop, turn, undo, redo and
// save as PNG through the Save dialog; then compare with the command-line tool doing the same.

#include "ChildFrame.h"
#include "FrameIds.h"
#include "ImageFile.h"
#include "KeyboardState.h"
#include "TestSupport.h"
#include "VexmoorApp.h"
#include "VexmoorView.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vexmoor::test;

namespace
{

// Answers the next file dialog by typing strPath into its name field and pressing Enter.
void AnswerFileDialog(const QString& strPath, bool* pAnswered)
{
    QTimer::singleShot(200, [strPath, pAnswered] {
        auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!pDialog) {
            AnswerFileDialog(strPath, pAnswered); // not up yet
            return;
        }
        auto* pName = pDialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(pName, nullptr);
        pName->setFocus();
        pName->clear();
        QTest::keyClicks(pName, strPath);
        QTest::keyClick(pName, Qt::Key_Return);
        *pAnswered = true;
    });
}

TEST(EndToEnd, CropTurnUndoRedoSaveAsAPersonWould)
{
    const QString strPhoto = QString::fromStdString(CorpusPath("jpeg/pillow/flower.jpg"));
    if (!CorpusAvailable() || !QFileInfo::exists(strPhoto))
        GTEST_SKIP() << "no corpus";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CVexmoorApp app(dir.filePath("settings.ini"));
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame* pFrame = app.MainFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pFrame));
    pFrame->activateWindow();
    QTest::qWait(100);

    // The Caps Lock indicator follows the display's keyboard.
    const QLabel* pCaps = pFrame->Pane(PANE_CAPS);
    ASSERT_NE(pCaps, nullptr);
    ASSERT_TRUE(SetCapsLock(true));
    QTRY_VERIFY_WITH_TIMEOUT(pCaps->isEnabled(), 2000);
    ASSERT_TRUE(SetCapsLock(false));
    QTRY_VERIFY_WITH_TIMEOUT(!pCaps->isEnabled(), 2000);

    // Open through the dialog, with the key the menu names.
    bool bAnswered = false;
    AnswerFileDialog(strPhoto, &bAnswered);
    QTest::keyClick(pFrame, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(bAnswered);
    CChildFrame* pChild = pFrame->ActiveChildFrame();
    ASSERT_NE(pChild, nullptr);
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(480x360x24)");
    CVexmoorView* pView = pChild->View();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pView->viewport()));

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
    // brings back the turned crop. Without a window manager nothing gives the window back
    // its activation after the dialog; a person would click it.
    pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pFrame));
    pView->setFocus();
    QTest::keyClick(pView, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(480x360x24)");
    QTest::keyClick(pView, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pFrame->PaneText(PANE_SIZE), "(70x100x24)");

    // Save As a PNG through the dialog.
    const QString strOut = dir.filePath("flower-crop.png");
    bAnswered = false;
    AnswerFileDialog(strOut, &bAnswered);
    pFrame->Action(ID_FILE_SAVE_AS)->trigger();
    ASSERT_TRUE(bAnswered);
    ASSERT_TRUE(QFileInfo::exists(strOut));
    EXPECT_EQ(pChild->windowTitle(), "flower-crop.png");

    // The command-line tool doing the same gives the same pixels.
    const QString strCli = dir.filePath("flower-cli.png");
    ASSERT_EQ(QProcess::execute(VEXMOOR_CLI_PATH, {"convert", "--crop", "20,30,100,70", "--rotate",
                                                   "right", strPhoto, strCli}),
              0);
    CKitImage saved, expected;
    ASSERT_TRUE(ReadImageFile(strOut.toStdString(), 0, saved));
    ASSERT_TRUE(ReadImageFile(strCli.toStdString(), 0, expected));
    EXPECT_EQ(saved.ImageWidth(), 70u);
    EXPECT_EQ(saved.ImageHeight(), 100u);
    EXPECT_TRUE(SamePixels(saved, expected));

    pFrame->close();
    app.ExitInstance();
}

} // namespace
