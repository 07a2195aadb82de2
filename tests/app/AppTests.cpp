// The application: how it starts (first start, the command line, the files named there and
// handed over later), where and how it reads files, the settings it keeps, and ending.

#include "app/VexmoorApp.h"

#include "AppTest.h"
#include "ReadHold.h"
#include "SlowPipe.h"
#include "TestSupport.h"
#include "document/ImageFile.h"
#include "frame/ChildFrame.h"
#include "frame/FrameIds.h"
#include "view/VexmoorView.h"
#include "view/ViewPrint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

using namespace vexmoor::test;

namespace
{

TEST_F(AppTest, FirstStartShowsAnEmptyWindowAndStoresTheDefaultLook)
{
    Start();
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_TRUE(Frame()->ChildFrames().empty());
    EXPECT_EQ(Frame()->windowTitle(), "Vexmoor");
    EXPECT_EQ(Stored().value("Workspace/ApplicationLook").toInt(), 214);
    QStringList aTitles;
    for (QAction* pAction : Frame()->menuBar()->actions())
        aTitles << pAction->text();
    EXPECT_EQ(aTitles, (QStringList{"&File", "&Edit", "&View", "&Image", "&Window", "&Help"}));
    EXPECT_EQ(Frame()->PaneText(PANE_MESSAGE), "Ready");
    // Nothing that needs a document can run.
    Frame()->UpdateCommandStates();
    for (unsigned nID : {ID_FILE_SAVE, ID_FILE_CLOSE, ID_EDIT_UNDO, ID_IMAGE_CROP, ID_FILE_PRINT})
        EXPECT_FALSE(Frame()->Action(nID)->isEnabled()) << nID;
    EXPECT_TRUE(Frame()->Action(ID_FILE_OPEN)->isEnabled());
}

TEST_F(AppTest, CommandLine)
{
    struct Case {
        QStringList args;
        CommandLineInfo::Action action;
        QStringList files;
        const char* printer;
        const char* unknown = ""; // the switch refused as unknown
    };
    const Case aCases[] = {
        {{}, CommandLineInfo::Action::Nothing, {}, ""},
        {{"photo.png", "b.tif"}, CommandLineInfo::Action::Nothing, {"photo.png", "b.tif"}, ""},
        {{"-p", "/home/u/photo.jpg"}, CommandLineInfo::Action::Print, {"/home/u/photo.jpg"}, ""},
        {{"-pt", "a.png", "Office", "drv", "port"},
         CommandLineInfo::Action::PrintTo,
         {"a.png", "Office", "drv", "port"},
         "Office"},
        {{"-P", "photo.png"}, CommandLineInfo::Action::Nothing, {"photo.png"}, "", "-P"},
        {{"-dde"}, CommandLineInfo::Action::Dde, {}, ""},
        // "/" begins a path, never a switch.
        {{"/REGSERVER", "/pt"}, CommandLineInfo::Action::Nothing, {"/REGSERVER", "/pt"}, ""},
        {{"-register", "-PerUser"}, CommandLineInfo::Action::Register, {}, ""},
        {{"-Unregister"}, CommandLineInfo::Action::Unregister, {}, ""},
        {{"-unregserver"}, CommandLineInfo::Action::Unregister, {}, ""},
        {{"-Embedding"}, CommandLineInfo::Action::Nothing, {}, ""},
        // A switch the program does not know is named, the first of them; Qt's are not ours.
        {{"-whatever", "x.bmp", "-dash.png"},
         CommandLineInfo::Action::Nothing,
         {"x.bmp"},
         "",
         "-whatever"},
        {{"-reverse"}, CommandLineInfo::Action::Nothing, {}, "", "-reverse"},
        {{"-"}, CommandLineInfo::Action::Nothing, {}, "", "-"},
        // "--" ends the switches.
        {{"a.png", "--", "-p", "--", "-reverse"},
         CommandLineInfo::Action::Nothing,
         {"a.png", "-p", "--", "-reverse"},
         ""},
    };
    for (const Case& c : aCases) {
        const CommandLineInfo info = ParseCommandLine(c.args);
        EXPECT_EQ(info.action, c.action) << c.args.join(' ').toStdString();
        EXPECT_EQ(info.aFiles, c.files) << c.args.join(' ').toStdString();
        EXPECT_EQ(info.strFile, c.files.value(0));
        EXPECT_EQ(info.strPrinter, c.printer);
        EXPECT_EQ(info.strUnknownSwitch, c.unknown) << c.args.join(' ').toStdString();
    }
}

TEST_F(AppTest, FilesOnTheCommandLineOpenAsOpenDoes)
{
    // Each file opens in its own tab, in order, and goes to the recent-file list; a file that
    // cannot be read is reported under its name and the others still open.
    const QString strA = WriteImage("a.bmp", 8, 8);
    const QString strMissing = m_dir.filePath("missing.png");
    const QString strB = WriteImage("b with space.bmp", 9, 7);
    Start({strA, strMissing, "--", strB});
    ASSERT_EQ(Frame()->ChildFrames().size(), 2u);
    EXPECT_EQ(Frame()->ChildFrames()[0]->windowTitle(), "a.bmp");
    EXPECT_EQ(Frame()->ChildFrames()[1]->windowTitle(), "b with space.bmp");
    EXPECT_EQ(Frame()->windowTitle(), "Vexmoor - b with space.bmp");
    ASSERT_EQ(m_aMessages.size(), 1);
    EXPECT_TRUE(m_aMessages[0].startsWith("missing.png: ")) << m_aMessages[0].toStdString();
    EXPECT_EQ(m_pApp->RecentFiles(), (QStringList{strB, strA}));

    // Files handed over later (by a second start) open the same way.
    m_aMessages.clear();
    m_pApp->OpenFiles({strA});
    EXPECT_EQ(Frame()->ChildFrames().size(), 2u)
        << "an open file is brought forward, not read again";
    EXPECT_EQ(Frame()->windowTitle(), "Vexmoor - a.bmp");
    EXPECT_TRUE(m_aMessages.isEmpty());
}

TEST_F(AppTest, AFileWhoseNameIsNotUtf8Opens)
{
    // Its bytes come as the command line gives them: each byte that is no UTF-8 as the lone
    // surrogate U+DC00 + byte.
    const CKitImage picture = MakeImage(8, 6, 24, [](std::uint32_t x, std::uint32_t) { return x; });
    const std::string strBytes = m_dir.filePath("caf").toStdString() + "\xe9.bmp";
    ASSERT_TRUE(WriteImageFile(strBytes, picture));
    const QString strName = m_dir.filePath("caf") + QChar(0xDCE9) + ".bmp";
    Start({strName});
    EXPECT_TRUE(m_aMessages.isEmpty()) << m_aMessages.join('\n').toStdString();
    ASSERT_EQ(Frame()->ChildFrames().size(), 1u);
    EXPECT_EQ(Frame()->ChildFrames()[0]->Document()->GetPathName(), strBytes);
    // A second open of it finds the first.
    m_pApp->OpenFiles({strName});
    EXPECT_EQ(Frame()->ChildFrames().size(), 1u);
    EXPECT_TRUE(m_aMessages.isEmpty());
    unlink(strBytes.c_str()); // Qt cannot name it to remove it with the folder
}

TEST_F(AppTest, AFileIsReadAtALowerPriorityThanTheWindows)
{
    // When the read and the window both want a core, the window comes first.
    errno = 0;
    const int nWindowNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    if (nWindowNice > 14)
        GTEST_SKIP() << "the tests run at the lowest priority already";
    Start();
    std::atomic<int> nReadNice = nWindowNice;
    m_pApp->m_readStartHook = [&nReadNice] {
        nReadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    };
    ASSERT_NE(m_pApp->OpenDocument(WriteImage("a.bmp", 8, 8)), nullptr);
    EXPECT_GT(nReadNice.load(), nWindowNice);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), nWindowNice)
        << "the window's own thread must keep its priority";
}

// Calls tap with each event of the program before its receiver gets it.
class CEventTap : public QObject
{
public:
    explicit CEventTap(std::function<void(QObject*, QEvent*)> tap) : m_tap(std::move(tap))
    {
        qApp->installEventFilter(this);
    }

private:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        m_tap(pObject, pEvent);
        return false;
    }
    std::function<void(QObject*, QEvent*)> m_tap;
};

TEST_F(AppTest, TheFirstFileNamedAtStartIsReadWhileTheWindowIsBuilt)
{
    // Its read (with its document) has begun when the main window shows; it then opens, fails
    // or is stopped as any file being opened is.
    const std::vector<std::uint8_t> aBytes = SlowPictureBytes();
    ASSERT_FALSE(aBytes.empty());
    enum class Named { Picture, Missing, StoppedByEsc };
    for (Named eNamed : {Named::Picture, Named::Missing, Named::StoppedByEsc}) {
        SCOPED_TRACE(static_cast<int>(eNamed));
        m_aMessages.clear();
        NewApp();
        const QString strSlow = m_dir.filePath("slow.bmp");
        std::unique_ptr<CSlowPipe> pPipe;
        QString strFile;
        switch (eNamed) {
        case Named::Picture:
            strFile = WriteImage("first.bmp", 40, 30);
            break;
        case Named::Missing:
            strFile = m_dir.filePath("missing.png");
            break;
        case Named::StoppedByEsc:
            pPipe = std::make_unique<CSlowPipe>(strSlow, aBytes, 2048);
            ASSERT_TRUE(pPipe->Created());
            strFile = strSlow;
            break;
        }
        int nDocumentsAtShow = -1;
        CEventTap tap([&](QObject* pObject, QEvent* pEvent) {
            if (pEvent->type() == QEvent::Show && pObject == Frame() && nDocumentsAtShow < 0)
                nDocumentsAtShow = static_cast<int>(m_pApp->Documents().size());
        });
        // Esc on the file's tab once it shows with the progress bar, within 5 s.
        QString strFailure;
        QTimer script;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&script, &QTimer::timeout, [&] {
            if (clock.elapsed() > 5000) {
                strFailure = "the tab of the file being read did not show within 5 s";
            } else if (Frame() && Frame()->ChildFrames().size() == 1 &&
                       Frame()->ReadProgressBar()->isVisible()) {
                Frame()->ChildFrames()[0]->View()->setFocus();
                QTest::keyClick(Frame()->ChildFrames()[0]->View(), Qt::Key_Escape);
            } else {
                return;
            }
            pPipe->Finish();
            script.stop();
        });
        if (pPipe)
            script.start(10);

        Start({strFile});
        ASSERT_TRUE(strFailure.isEmpty()) << strFailure.toStdString();
        EXPECT_EQ(nDocumentsAtShow, 1) << "the read had not begun when the window showed";
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (eNamed == Named::Picture) {
            ASSERT_EQ(Frame()->ChildFrames().size(), 1u);
            EXPECT_EQ(Frame()->ChildFrames()[0]->windowTitle(), "first.bmp");
            const CKitImage* pImage = Frame()->ChildFrames()[0]->Document()->Image();
            ASSERT_NE(pImage, nullptr);
            EXPECT_EQ(pImage->ImageWidth(), 40u);
            EXPECT_EQ(m_pApp->RecentFiles(), QStringList{strFile});
            EXPECT_TRUE(m_aMessages.isEmpty()) << m_aMessages.join("; ").toStdString();
        } else {
            // No document and no window; only a file that could not be read is reported.
            EXPECT_TRUE(m_pApp->Documents().empty());
            EXPECT_TRUE(Frame()->ChildFrames().empty());
            EXPECT_FALSE(Frame()->ReadProgressBar()->isVisible());
            if (eNamed == Named::Missing) {
                ASSERT_EQ(m_aMessages.size(), 1);
                EXPECT_TRUE(m_aMessages[0].startsWith("missing.png: "))
                    << m_aMessages[0].toStdString();
            } else {
                EXPECT_TRUE(m_aMessages.isEmpty()) << m_aMessages.join("; ").toStdString();
            }
        }
    }
}

TEST_F(AppTest, AFileIsReadAwayFromTheWindowAndEscOrItsTabStopsTheRead)
{
    // The file comes through a pipe a little at a time, so its read lasts until the test has
    // done its part; then the rest follows, so a read that was not stopped would open it.
    Start();
    ASSERT_NE(m_pApp->OpenDocument(WriteImage("other.bmp", 40, 30)), nullptr);
    const std::vector<std::uint8_t> aBytes = SlowPictureBytes();
    ASSERT_FALSE(aBytes.empty());
    enum class Stop { Esc, CloseTab, None };
    for (Stop eStop : {Stop::Esc, Stop::CloseTab, Stop::None}) {
        SCOPED_TRACE(static_cast<int>(eStop));
        CSlowPipe pipe(m_dir.filePath("slow.bmp"), aBytes, 2048);
        ASSERT_TRUE(pipe.Created());
        CVexmoorDoc* pOther = m_pApp->Documents().front().get();
        QString strFailure;
        bool bOtherZoomed = false;
        // What a person does while the file is read, step by step, each step bounded.
        QTimer script;
        QElapsedTimer clock;
        clock.start();
        int nStep = 0;
        QObject::connect(&script, &QTimer::timeout, [&] {
            if (clock.elapsed() > 5000) {
                strFailure = QString("step %1 did not happen within 5 s").arg(nStep);
                pipe.Finish();
                script.stop();
                return;
            }
            CChildFrame* pReading =
                Frame()->ChildFrames().size() == 2 ? Frame()->ChildFrames()[1] : nullptr;
            if (nStep == 0 && pReading && Frame()->ReadProgressBar()->isVisible()) {
                // The other tab works meanwhile.
                Frame()->ChildFrames()[0]->mdiArea()->setActiveSubWindow(Frame()->ChildFrames()[0]);
                Frame()->RouteCommand(ID_VIEW_ZOOMIN);
                bOtherZoomed = pOther->ZoomFactor() == 1.5f;
                pReading->mdiArea()->setActiveSubWindow(pReading);
                pReading->View()->setFocus();
                nStep = 1;
                clock.restart();
            } else if (nStep == 1) {
                if (eStop == Stop::Esc)
                    QTest::keyClick(pReading->View(), Qt::Key_Escape);
                else if (eStop == Stop::CloseTab)
                    pReading->close();
                pipe.Finish();
                script.stop();
            }
        });
        script.start(10);
        CVexmoorDoc* pRead = m_pApp->OpenDocument(m_dir.filePath("slow.bmp"));
        ASSERT_TRUE(strFailure.isEmpty()) << strFailure.toStdString();
        EXPECT_TRUE(bOtherZoomed);
        EXPECT_FALSE(Frame()->ReadProgressBar()->isVisible());
        EXPECT_TRUE(m_aMessages.isEmpty()) << m_aMessages.join("; ").toStdString();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (eStop == Stop::None) {
            ASSERT_NE(pRead, nullptr);
            ASSERT_NE(pRead->Image(), nullptr);
            EXPECT_EQ(pRead->Image()->ImageWidth(), 600u);
            EXPECT_EQ(Frame()->ChildFrames().size(), 2u);
            EXPECT_EQ(Frame()->windowTitle(), "Vexmoor - slow.bmp");
        } else {
            // Stopped: no document, no window, nothing said.
            EXPECT_EQ(pRead, nullptr);
            EXPECT_EQ(m_pApp->Documents().size(), 1u);
            EXPECT_EQ(Frame()->ChildFrames().size(), 1u);
        }
        pOther->OnViewNormal();
    }
}

TEST_F(AppTest, StartReadsTheSavedFormatAndDdeShowsTheWindow)
{
    // A person's "[General]" section holds DocType; "-dde" (no shell conversation comes on
    // this desktop) starts as a plain start, with the window shown.
    {
        QFile settings(m_dir.filePath("settings.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nDocType=4\n");
    }
    m_pApp = std::make_unique<CVexmoorApp>(m_dir.filePath("settings.ini"));
    Start({"-dde"});
    EXPECT_EQ(m_pApp->AppValues().m_nDocType, 4);
    EXPECT_TRUE(Frame()->isVisible());
}

TEST_F(AppTest, PagesOfAFileOpenInPageOrderWithTheFirstInFront)
{
    const QString strPages = CopyOfThreePages();
    if (strPages.isEmpty())
        GTEST_SKIP() << "no corpus";
    Start();
    m_aAnswers = {MessageAnswer::Ok};
    ASSERT_NE(m_pApp->OpenDocument(strPages), nullptr);
    QStringList aTabs;
    for (CChildFrame* pFrame : Frame()->ChildFrames())
        aTabs << pFrame->windowTitle();
    EXPECT_EQ(aTabs, (QStringList{"multi.tif", "multi.tif (2)", "multi.tif (3)"}));
    auto* pTabBar = Frame()->findChild<QTabBar*>();
    ASSERT_NE(pTabBar, nullptr);
    EXPECT_EQ(pTabBar->tabText(0), "multi.tif");
    ASSERT_NE(Frame()->ActiveChildFrame(), nullptr);
    EXPECT_EQ(Frame()->ActiveChildFrame()->windowTitle(), "multi.tif");
}

TEST_F(AppTest, FurtherPagesAreReadAwayFromTheWindow)
{
    // The second page's read is held on its thread until the test has done its part: the
    // first page works meanwhile. Esc then stops the reading of pages; closing the first page
    // lets the others open, and its document go once they have.
    const QString strPages = CopyOfThreePages();
    if (strPages.isEmpty())
        GTEST_SKIP() << "no corpus";
    Start();
    CReadHold hold(2, 10000);
    m_pApp->m_readStartHook = hold.Hook();
    enum class Stop { Esc, CloseFirstPage };
    for (Stop eStop : {Stop::Esc, Stop::CloseFirstPage}) {
        SCOPED_TRACE(static_cast<int>(eStop));
        hold.Reset();
        m_aMessages.clear();
        m_aAnswers = {MessageAnswer::Ok};
        QString strFailure;
        bool bFirstZoomed = false;
        QTimer script;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&script, &QTimer::timeout, [&] {
            const auto aFrames = Frame()->ChildFrames();
            if (clock.elapsed() > 5000) {
                strFailure = "the second page's tab and progress did not show within 5 s";
            } else if (aFrames.size() == 2 && aFrames[1]->windowTitle() == "multi.tif (2)" &&
                       Frame()->ReadProgressBar()->isVisible()) {
                aFrames[0]->mdiArea()->setActiveSubWindow(aFrames[0]);
                Frame()->RouteCommand(ID_VIEW_ZOOMIN);
                bFirstZoomed = aFrames[0]->Document()->ZoomFactor() == 1.5f;
                if (eStop == Stop::Esc) {
                    aFrames[1]->mdiArea()->setActiveSubWindow(aFrames[1]);
                    aFrames[1]->View()->setFocus();
                    QTest::keyClick(aFrames[1]->View(), Qt::Key_Escape);
                } else {
                    aFrames[0]->close();
                }
            } else {
                return;
            }
            hold.Release();
            script.stop();
        });
        script.start(10);
        CVexmoorDoc* pFirst = m_pApp->OpenDocument(strPages);
        hold.Release();
        ASSERT_TRUE(strFailure.isEmpty()) << strFailure.toStdString();
        EXPECT_TRUE(bFirstZoomed) << "the first page did not zoom while the second was read";
        EXPECT_EQ(m_aMessages, QStringList{"File with 3 images. Read all?"});
        EXPECT_FALSE(Frame()->ReadProgressBar()->isVisible());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList aTabs;
        for (CChildFrame* pFrame : Frame()->ChildFrames())
            aTabs << pFrame->windowTitle();
        if (eStop == Stop::Esc) {
            EXPECT_NE(pFirst, nullptr);
            EXPECT_EQ(aTabs, QStringList{"multi.tif"});
            EXPECT_EQ(hold.Reads(), 2) << "a page was read after Esc";
        } else {
            EXPECT_EQ(pFirst, nullptr);
            EXPECT_EQ(aTabs, (QStringList{"multi.tif (2)", "multi.tif (3)"}));
        }
        EXPECT_EQ(m_pApp->Documents().size(), static_cast<std::size_t>(aTabs.size()));
        for (CChildFrame* pFrame : Frame()->ChildFrames())
            pFrame->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(m_pApp->Documents().empty());
    }
    m_pApp->m_readStartHook = nullptr;
}

TEST_F(AppTest, MemoryBudgetComesFromTheWorkspaceSettings)
{
    // A quarter of the machine by default; "MaxMemory" in bytes when it holds a positive
    // number, the default again when it does not.
    const MemoryLimitGuard restore(KIT_MAX_MEMORY);
    Start();
    EXPECT_EQ(KitMemoryLimit(), KitDefaultMemoryBudget());
    EXPECT_GE(KitMemoryLimit(), KIT_MAX_MEMORY);
    for (const auto& [strValue, nExpected] :
         {std::pair<const char*, std::uint64_t>{"12345678901", 12345678901u},
          {"0", KitDefaultMemoryBudget()},
          {"plenty", KitDefaultMemoryBudget()}}) {
        SCOPED_TRACE(strValue);
        {
            QSettings settings(m_dir.filePath("settings.ini"), QSettings::IniFormat);
            settings.setValue("Workspace/MaxMemory", strValue);
        }
        SetKitMemoryLimit(KIT_MAX_MEMORY);
        CVexmoorApp again(m_dir.filePath("settings.ini"));
        ASSERT_TRUE(again.InitInstance({}));
        EXPECT_EQ(KitMemoryLimit(), nExpected);
    }
}

TEST_F(AppTest, PreviewPagesAreKeptOnlyWhenSet)
{
    Start();
    EXPECT_EQ(m_pApp->m_nPreviewPages, 0);
    m_pApp->ExitInstance();
    EXPECT_FALSE(Stored().contains("Settings/PreviewPages"));
    m_pApp->m_nPreviewPages = 2;
    m_pApp->ExitInstance();
    CVexmoorApp again(m_dir.filePath("settings.ini"));
    ASSERT_TRUE(again.InitInstance({}));
    EXPECT_EQ(again.m_nPreviewPages, 2);
}

TEST_F(AppTest, SwitchesThatEndTheProgram)
{
    // Registration writes a desktop entry for the user; unregistration removes it with the
    // settings and reports it. The print switch prints and ends without showing the window.
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    const QString strEntry = m_dir.filePath("data/applications/vexmoor.desktop");
    {
        CVexmoorApp app(m_dir.filePath("settings.ini"));
        app.m_messageBoxHook = m_pApp->m_messageBoxHook;
        ASSERT_TRUE(app.InitInstance({"-Register"}));
        EXPECT_TRUE(app.QuitRequested());
        EXPECT_FALSE(app.MainFrame()->isVisible());
        app.ExitInstance();
    }
    ASSERT_TRUE(QFileInfo::exists(strEntry));
    // The entry starts this program with the chosen files, and a desktop accepts it.
    {
        QFile entry(strEntry);
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_TRUE(entry.readAll().contains(
            "\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + " %F\n"));
        QProcess validate;
        validate.start("desktop-file-validate", {strEntry});
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }
    {
        CVexmoorApp app(m_dir.filePath("settings.ini"));
        app.m_messageBoxHook = m_pApp->m_messageBoxHook;
        ASSERT_TRUE(app.InitInstance({"-unregserver"}));
        EXPECT_TRUE(app.QuitRequested());
        app.ExitInstance();
    }
    EXPECT_FALSE(QFileInfo::exists(strEntry));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("settings.ini")));
    EXPECT_EQ(m_aMessages, (QStringList{"Vexmoor is registered for image files.",
                                        "Vexmoor's registration and settings are removed."}));
    qunsetenv("XDG_DATA_HOME");

    m_pApp->m_messageBoxHook = [](const std::string&, MessageButtons) { return MessageAnswer::Ok; };
    ASSERT_TRUE(m_pApp->InitInstance({"-p", WriteImage("print.bmp", 8, 8)}));
    EXPECT_TRUE(m_pApp->QuitRequested());
    EXPECT_FALSE(Frame()->isVisible());
    EXPECT_TRUE(m_pApp->Documents().empty());
}

TEST_F(AppTest, ClosingAsksAboutUnsavedChanges)
{
    Start();
    ASSERT_NE(m_pApp->OpenDocument(WriteImage("a.bmp", 8, 8)), nullptr);
    Frame()->RouteCommand(ID_IMAGE_ROTATELEFT);
    m_aAnswers << MessageAnswer::Cancel;
    EXPECT_FALSE(Frame()->close());
    EXPECT_EQ(m_aMessages, QStringList{"Save changes to a.bmp?"});
    EXPECT_EQ(m_pApp->Documents().size(), 1u);
    m_aAnswers << MessageAnswer::No;
    EXPECT_TRUE(Frame()->close());
}

} // namespace
