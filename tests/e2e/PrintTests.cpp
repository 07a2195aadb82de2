// Printing as a person does it, through a print scheduler of the test's own: a CUPS daemon
// started from a private folder on its own socket, whose queues write each job's PDF into a
// file. The machine's own print system is never asked or changed.

#include "ProcessRun.h"
#include "TestSupport.h"
#include "app/VexmoorApp.h"
#include "document/ImageFile.h"
#include "imaging/KitImage.h"
#include "view/ViewPrint.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

using vexmoor::test::MakeImage;

constexpr int SCHEDULER_START_MS = 15000;
constexpr int JOB_MS = 20000;

// The picture: 600 x 300 pixels at 300 dpi, so 2 x 1 inches on paper, in four colour blocks.
constexpr std::uint32_t IMAGE_WIDTH = 600;
constexpr std::uint32_t IMAGE_HEIGHT = 300;
constexpr std::int32_t IMAGE_DPI = 300;
constexpr std::uint32_t BLOCK_COLOURS[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0x202020}};

constexpr char QUEUE_CHOSEN[] = "vexmoor-chosen";
constexpr char QUEUE_DEFAULT[] = "vexmoor-default";
constexpr char QUEUE_STOPPED[] = "vexmoor-stopped";
constexpr char QUEUE_GONE[] = "vexmoor-gone";
constexpr char QUEUE_REJECTING[] = "vexmoor-rejecting";
constexpr const char* ALL_QUEUES[] = {QUEUE_CHOSEN, QUEUE_DEFAULT, QUEUE_STOPPED, QUEUE_GONE,
                                      QUEUE_REJECTING};

// A printer description that hands the PDF the program sends to the queue's file unchanged.
constexpr char CAPTURE_PPD[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "CAPTURE.PPD"
*Manufacturer: "Vexmoor"
*Product: "(Capture)"
*ModelName: "Capture"
*ShortNickName: "Capture"
*NickName: "Capture"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 gziptoany"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 18 577 824"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*OpenUI *Resolution/Resolution: PickOne
*DefaultResolution: 600dpi
*Resolution 600dpi/600 dpi: ""
*CloseUI: *Resolution
)PPD";

bool WriteText(const QString& strPath, const QByteArray& text)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size() && file.flush();
}

// The scheduler and its queues, one for the whole test program.
class CPrintScheduler
{
public:
    ~CPrintScheduler()
    {
        if (m_pDaemon && m_pDaemon->state() != QProcess::NotRunning) {
            m_pDaemon->terminate();
            if (!m_pDaemon->waitForFinished(5000)) {
                m_pDaemon->kill();
                m_pDaemon->waitForFinished(5000);
            }
        }
    }

    // Empty when the scheduler runs with its queues; otherwise why not.
    QString Start()
    {
        const QString strDaemon =
            QStandardPaths::findExecutable("cupsd", {"/usr/sbin", "/usr/local/sbin"});
        m_strAdmin = QStandardPaths::findExecutable("lpadmin", {"/usr/sbin", "/usr/bin"});
        if (strDaemon.isEmpty() || m_strAdmin.isEmpty())
            return "cupsd or lpadmin is not installed";
        if (!m_dir.isValid())
            return "no temporary folder";
        const QString strRoot = m_dir.path();
        for (const char* pszSub : {"spool/tmp", "cache", "state", "out"})
            QDir(strRoot).mkpath(pszSub);
        // The queues' files are written by whatever user the scheduler runs jobs as.
        QFile::setPermissions(strRoot + "/out", QFileDevice::Permissions(0x7777));
        m_strSocket = strRoot + "/cups.sock";
        const QByteArray conf = "Listen " + m_strSocket.toUtf8() +
                                "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                                "DefaultAuthType None\n"
                                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                "  </Limit>\n</Policy>\n";
        const QByteArray root = strRoot.toUtf8();
        const QByteArray files = "ServerRoot " + root + "\nRequestRoot " + root +
                                 "/spool\nTempDir " + root + "/spool/tmp\nCacheDir " + root +
                                 "/cache\nStateDir " + root + "/state\nErrorLog " + root +
                                 "/error_log\nAccessLog " + root + "/access_log\nPageLog " + root +
                                 "/page_log\nFileDevice Yes\nSandboxing Relaxed\n";
        if (!WriteText(strRoot + "/cupsd.conf", conf) ||
            !WriteText(strRoot + "/cups-files.conf", files) ||
            !WriteText(strRoot + "/capture.ppd", CAPTURE_PPD))
            return "could not write the scheduler's configuration";

        // Everything in this process and its children asks this scheduler only.
        qputenv("CUPS_SERVER", m_strSocket.toUtf8());
        qunsetenv("PRINTER");
        qunsetenv("LPDEST");

        m_pDaemon = std::make_unique<QProcess>();
        m_pDaemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test program killed at its timeout takes the scheduler with it.
        m_pDaemon->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_pDaemon->start(strDaemon,
                         {"-f", "-c", strRoot + "/cupsd.conf", "-s", strRoot + "/cups-files.conf"});
        if (!m_pDaemon->waitForStarted(SCHEDULER_START_MS))
            return "cupsd did not start: " + m_pDaemon->errorString();
        const QString strStat = QStandardPaths::findExecutable("lpstat");
        QDeadlineTimer deadline(SCHEDULER_START_MS);
        bool bRunning = false;
        while (!bRunning && !deadline.hasExpired() && m_pDaemon->state() == QProcess::Running) {
            bRunning = RunTool(strStat, {"-r"}).nExitCode == 0;
            if (!bRunning)
                QThread::msleep(100);
        }
        if (!bRunning)
            return "cupsd did not answer on " + m_strSocket +
                   " within 15 s: " + QString::fromLocal8Bit(m_pDaemon->readAllStandardOutput());

        for (const char* pszQueue : ALL_QUEUES) {
            const ToolRun add =
                RunTool(m_strAdmin, {"-p", pszQueue, "-E", "-P", strRoot + "/capture.ppd", "-v",
                                     "file:" + OutputPath(pszQueue)});
            if (add.nExitCode != 0)
                return QString("lpadmin could not add %1: %2").arg(pszQueue, add.strErr);
        }
        if (RunTool(m_strAdmin, {"-d", QUEUE_DEFAULT}).nExitCode != 0)
            return "lpadmin could not set the default queue";
        return {};
    }

    // The PDF file a queue writes its jobs to.
    QString OutputPath(const QString& strQueue) const
    {
        return m_dir.path() + "/out/" + strQueue + ".pdf";
    }

    void ClearOutputs() const
    {
        for (const char* pszQueue : ALL_QUEUES)
            QFile::remove(OutputPath(pszQueue));
    }

    // Waits until the queue's file holds a whole PDF; false after JOB_MS without one.
    bool WaitForJob(const QString& strQueue) const
    {
        QDeadlineTimer deadline(JOB_MS);
        while (!deadline.hasExpired()) {
            QFile file(OutputPath(strQueue));
            if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
                const QByteArray tail = file.readAll().right(32);
                if (tail.contains("%%EOF"))
                    return true;
            }
            QThread::msleep(100);
        }
        return false;
    }

    // True when no job is left in any queue (so one that went astray has landed by now).
    bool WaitUntilIdle() const
    {
        const QString strStat = QStandardPaths::findExecutable("lpstat");
        QDeadlineTimer deadline(JOB_MS);
        while (!deadline.hasExpired()) {
            const ToolRun run = RunTool(strStat, {"-o"});
            if (run.nExitCode == 0 && run.strOut.trimmed().isEmpty())
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // Jobs held back in the queue (a stopped one keeps them).
    QString PendingJobs(const QString& strQueue) const
    {
        return RunTool(QStandardPaths::findExecutable("lpstat"), {"-o", strQueue}).strOut.trimmed();
    }

    QString Folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_strSocket;
    QString m_strAdmin;
    std::unique_ptr<QProcess> m_pDaemon;
};

CPrintScheduler* g_pScheduler = nullptr;
QString g_strSchedulerProblem;

// One scheduler for the whole program: the print system's client library keeps talking to
// the first one it reached.
class CSchedulerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pScheduler = std::make_unique<CPrintScheduler>();
        g_strSchedulerProblem = m_pScheduler->Start();
        if (g_strSchedulerProblem.isEmpty())
            g_pScheduler = m_pScheduler.get();
    }
    void TearDown() override
    {
        g_pScheduler = nullptr;
        m_pScheduler.reset();
    }

private:
    std::unique_ptr<CPrintScheduler> m_pScheduler;
};
::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new CSchedulerEnvironment); // gtest owns it

class PrintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_pScheduler)
            GTEST_SKIP() << "no print scheduler could start: "
                         << g_strSchedulerProblem.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        g_pScheduler->ClearOutputs();
        CKitImage image =
            MakeImage(IMAGE_WIDTH, IMAGE_HEIGHT, 24, [](std::uint32_t x, std::uint32_t yFromTop) {
                return BLOCK_COLOURS[yFromTop * 2 / IMAGE_HEIGHT][x * 2 / IMAGE_WIDTH];
            });
        image.SetDpi(IMAGE_DPI, IMAGE_DPI);
        m_strImage = m_dir.filePath("blocks.bmp");
        ASSERT_TRUE(WriteImageFile(m_strImage.toStdString(), image));
    }

    // A started application with its printer set as Print Setup leaves it; messages recorded.
    std::unique_ptr<CVexmoorApp> StartApp(const QString& strQueue)
    {
        auto pApp = std::make_unique<CVexmoorApp>(m_dir.filePath("settings.ini"));
        pApp->m_messageBoxHook = [this](const std::string& strText, MessageButtons) {
            m_aMessages.push_back(strText);
            return MessageAnswer::Ok;
        };
        if (!pApp->InitInstance({}))
            return nullptr;
        pApp->Printer()->setPrinterName(strQueue);
        return pApp;
    }

    // What landed in the queue's PDF: the picture's pixel size and resolution, where it lies
    // on the page, and its colours.
    void CheckPrintedPicture(const QString& strQueue)
    {
        const QString strPdf = g_pScheduler->OutputPath(strQueue);
        const ToolRun list = RunTool("pdfimages", {"-list", strPdf});
        ASSERT_EQ(list.nExitCode, 0) << "pdfimages -list failed: " << list.strErr.toStdString();
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        QStringList aRows = list.strOut.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(aRows.size(), 3) << "expected one picture:\n" << list.strOut.toStdString();
        const QStringList aFields = aRows[2].simplified().split(' ');
        ASSERT_GE(aFields.size(), 14) << aRows[2].toStdString();
        EXPECT_EQ(aFields[0], "1") << "the picture is not on page 1";
        EXPECT_EQ(aFields[3].toUInt(), IMAGE_WIDTH);
        EXPECT_EQ(aFields[4].toUInt(), IMAGE_HEIGHT);
        // 300 ppi both ways: 600 x 300 pixels make 2 x 1 inches on the page.
        EXPECT_EQ(aFields[12].toInt(), IMAGE_DPI) << "x-ppi";
        EXPECT_EQ(aFields[13].toInt(), IMAGE_DPI) << "y-ppi";

        // Rendered at 100 dpi the picture is 200 x 100 pixels of the page.
        const QString strPrefix = m_dir.filePath("page");
        const ToolRun render =
            RunTool("pdftoppm", {"-r", "100", "-png", "-singlefile", strPdf, strPrefix});
        ASSERT_EQ(render.nExitCode, 0) << "pdftoppm failed: " << render.strErr.toStdString();
        const QImage page(strPrefix + ".png");
        ASSERT_FALSE(page.isNull());
        QRect rcInk;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 250 || qRed(page.pixel(x, y)) < 250)
                    rcInk |= QRect(x, y, 1, 1);
        EXPECT_NEAR(rcInk.width(), 200, 1) << "printed width is not 2 inches";
        EXPECT_NEAR(rcInk.height(), 100, 1) << "printed height is not 1 inch";
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 2; ++col) {
                SCOPED_TRACE(testing::Message() << "block " << row << "," << col);
                const QRgb clr =
                    page.pixel(rcInk.left() + 50 + col * 100, rcInk.top() + 25 + row * 50);
                const std::uint32_t nExpected = BLOCK_COLOURS[row][col];
                EXPECT_NEAR(qRed(clr), static_cast<int>(nExpected >> 16), 8);
                EXPECT_NEAR(qGreen(clr), static_cast<int>((nExpected >> 8) & 0xFF), 8);
                EXPECT_NEAR(qBlue(clr), static_cast<int>(nExpected & 0xFF), 8);
            }
        }
    }

    QTemporaryDir m_dir;
    QString m_strImage;
    std::vector<std::string> m_aMessages;
};

TEST_F(PrintTest, QuickPrintGoesToThePrinterPrintSetupChose)
{
    auto pApp = StartApp(QUEUE_CHOSEN);
    ASSERT_TRUE(pApp);
    CVexmoorDoc* pDoc = pApp->OpenDocument(m_strImage);
    ASSERT_TRUE(pDoc);
    ASSERT_EQ(pDoc->Image()->HorizontalDpi(), IMAGE_DPI);
    ASSERT_TRUE(pApp->MainFrame()->RouteCommand(ID_FILE_PRINT_DIRECT));
    ASSERT_TRUE(g_pScheduler->WaitForJob(QUEUE_CHOSEN))
        << "no job reached the chosen queue within 20 s";
    EXPECT_TRUE(m_aMessages.empty()) << m_aMessages.front();
    CheckPrintedPicture(QUEUE_CHOSEN);
    ASSERT_TRUE(g_pScheduler->WaitUntilIdle()) << "jobs were still queued after 20 s";
    EXPECT_FALSE(QFile::exists(g_pScheduler->OutputPath(QUEUE_DEFAULT)))
        << "the default printer printed too";
}

TEST_F(PrintTest, PrintToSwitchPrintsOnTheNamedQueue)
{
    const ToolRun run =
        RunTool(VEXMOOR_PATH, {"-pt", m_strImage, QUEUE_CHOSEN, "driver", "port"}, JOB_MS);
    ASSERT_TRUE(run.bFinished) << "vexmoor -pt did not end within 20 s";
    EXPECT_EQ(run.nExitCode, 0) << run.strErr.toStdString();
    ASSERT_TRUE(g_pScheduler->WaitForJob(QUEUE_CHOSEN))
        << "no job reached the named queue within 20 s";
    CheckPrintedPicture(QUEUE_CHOSEN);
}

// A printer that cannot take the job: chosen while it worked, then stopped or removed. The
// window says so, and for "-pt" the exit status too.
struct RefusalRow {
    const char* name;
    const char* queue;
    std::vector<const char*> aBreak; // the admin command that takes the queue away
    const char* reason;
};

class PrintRefusalTest : public PrintTest, public ::testing::WithParamInterface<RefusalRow>
{
protected:
    void BreakQueue()
    {
        const std::vector<const char*>& aBreak = GetParam().aBreak;
        QStringList aArgs;
        for (std::size_t i = 1; i < aBreak.size(); ++i)
            aArgs << aBreak[i];
        const QString strTool =
            QStandardPaths::findExecutable(aBreak[0], {"/usr/sbin", "/usr/bin"});
        RunTool(strTool, aArgs); // a queue already removed stays removed
    }
    void TearDown() override
    {
        if (!g_pScheduler)
            return;
        RunTool(QStandardPaths::findExecutable("cupsenable", {"/usr/sbin", "/usr/bin"}),
                {QUEUE_STOPPED});
        RunTool(QStandardPaths::findExecutable("cupsaccept", {"/usr/sbin", "/usr/bin"}),
                {QUEUE_REJECTING});
    }

    void ExpectNothingPrinted()
    {
        ASSERT_TRUE(g_pScheduler->WaitUntilIdle()) << "jobs were still queued after 20 s";
        for (const char* pszQueue : ALL_QUEUES)
            EXPECT_FALSE(QFile::exists(g_pScheduler->OutputPath(pszQueue)))
                << "a page came out of " << pszQueue;
    }
};

TEST_P(PrintRefusalTest, QuickPrintSaysWhy)
{
    const RefusalRow& row = GetParam();
    auto pApp = StartApp(row.queue);
    ASSERT_TRUE(pApp);
    ASSERT_EQ(pApp->Printer()->printerName(), row.queue) << "the queue was not there to choose";
    ASSERT_TRUE(pApp->OpenDocument(m_strImage));
    BreakQueue();
    m_aMessages.clear();
    pApp->MainFrame()->RouteCommand(ID_FILE_PRINT_DIRECT);
    ASSERT_EQ(m_aMessages.size(), 1u) << "a print that failed said nothing";
    EXPECT_EQ(m_aMessages.front(), PrintFailureText(row.queue, row.reason));
    ExpectNothingPrinted();
}

// Print Preview's own Print button prints through the same checks.
TEST_P(PrintRefusalTest, PrintFromPreviewSaysWhy)
{
    const RefusalRow& row = GetParam();
    auto pApp = StartApp(row.queue);
    ASSERT_TRUE(pApp);
    ASSERT_TRUE(pApp->OpenDocument(m_strImage));
    BreakQueue();
    m_aMessages.clear();
    // The preview and then its printer dialog are modal: each is driven from a timer while
    // the one before waits in exec(). A timer does not fire again while its own slot runs, so
    // the button is pressed from a queued call. Past the deadline every dialog is closed.
    bool bPrintPressed = false;
    bool bDialogAccepted = false;
    QDeadlineTimer deadline(JOB_MS);
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (!pModal)
            return;
        if (deadline.hasExpired()) {
            pModal->close();
        } else if (auto* pDialog = qobject_cast<QPrintDialog*>(pModal)) {
            bDialogAccepted = true;
            pDialog->accept();
        } else if (auto* pPreview = qobject_cast<QPrintPreviewDialog*>(pModal);
                   pPreview && !bPrintPressed) {
            for (QAction* pAction : pPreview->findChildren<QAction*>())
                if (pAction->text() == "Print") {
                    bPrintPressed = true;
                    QTimer::singleShot(0, pAction, &QAction::trigger);
                    break;
                }
        }
    });
    driver.start(50);
    pApp->MainFrame()->RouteCommand(ID_FILE_PRINT_PREVIEW);
    driver.stop();
    ASSERT_TRUE(bPrintPressed) << "the preview showed no Print button";
    ASSERT_TRUE(bDialogAccepted) << "Print in the preview opened no printer dialog";
    if (std::string(row.queue) == QUEUE_GONE) {
        // The printer dialog cannot offer a queue that is gone; it offers one that is there,
        // and the page prints where the dialog showed.
        const QString strShown = pApp->Printer()->printerName();
        EXPECT_TRUE(m_aMessages.empty()) << m_aMessages.front();
        ASSERT_NE(strShown, QUEUE_GONE);
        EXPECT_TRUE(g_pScheduler->WaitForJob(strShown))
            << "the queue the dialog showed printed nothing: " << strShown.toStdString();
        return;
    }
    ASSERT_EQ(m_aMessages.size(), 1u) << "a print from the preview that failed said nothing";
    EXPECT_EQ(m_aMessages.front(), PrintFailureText(row.queue, row.reason));
    ExpectNothingPrinted();
}

TEST_P(PrintRefusalTest, PrintToSwitchSaysWhyAndEndsWithFailure)
{
    const RefusalRow& row = GetParam();
    BreakQueue();
    CVexmoorApp app(m_dir.filePath("settings.ini"));
    app.m_messageBoxHook = [this](const std::string& strText, MessageButtons) {
        m_aMessages.push_back(strText);
        return MessageAnswer::Ok;
    };
    EXPECT_TRUE(app.InitInstance({"-pt", m_strImage, row.queue, "driver", "port"}));
    EXPECT_TRUE(app.QuitRequested());
    ASSERT_EQ(m_aMessages.size(), 1u) << "a print that failed said nothing";
    EXPECT_EQ(m_aMessages.front(), PrintFailureText(row.queue, row.reason));
    EXPECT_NE(app.ExitInstance(), 0) << "a failed print ended with success";
    ExpectNothingPrinted();
}

// The built program, as a script starts it on a desktop: the window says why, and once the
// message is answered the exit status and standard error say it too.
TEST_P(PrintRefusalTest, BuiltProgramSaysWhyAndEndsWithFailure)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a real X display (run under on-desktop.sh)";
    const RefusalRow& row = GetParam();
    BreakQueue();
    QProcess program;
    program.start(VEXMOOR_PATH, {"-pt", m_strImage, row.queue, "driver", "port"});
    ASSERT_TRUE(program.waitForStarted(TOOL_RUN_MS)) << "vexmoor did not start";
    const QString strPid = QString::number(program.processId());
    // Enter answers the message. It is pressed again until the program ends, since a box
    // just mapped may not have the keyboard yet.
    bool bMessageShown = false;
    QDeadlineTimer deadline(JOB_MS);
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        const QString strWindow = RunTool("xdotool", {"search", "--onlyvisible", "--pid", strPid})
                                      .strOut.split('\n', Qt::SkipEmptyParts)
                                      .value(0);
        if (!strWindow.isEmpty()) {
            bMessageShown = true;
            EXPECT_EQ(RunTool("xdotool", {"getwindowname", strWindow}).strOut.trimmed(), "Vexmoor");
            RunTool("xdotool", {"windowactivate", "--sync", strWindow}, 3000);
            RunTool("xdotool", {"key", "Return"});
        }
        program.waitForFinished(500);
    }
    const bool bEnded = program.state() == QProcess::NotRunning;
    if (!bEnded) {
        program.kill();
        program.waitForFinished(TOOL_RUN_MS);
    }
    const std::string strErr = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
    ASSERT_TRUE(bMessageShown) << "vexmoor -pt showed no message within 20 s; it said:\n" << strErr;
    ASSERT_TRUE(bEnded)
        << "vexmoor -pt did not end within 20 s though Enter was pressed on its message";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(strErr.find(PrintFailureText(row.queue, row.reason)), std::string::npos) << strErr;
    ExpectNothingPrinted();
}

const RefusalRow REFUSALS[] = {
    {"stopped_queue", QUEUE_STOPPED, {"cupsdisable", QUEUE_STOPPED}, "the printer is stopped"},
    {"removed_queue", QUEUE_GONE, {"lpadmin", "-x", QUEUE_GONE}, TEXT_NO_SUCH_PRINTER},
    {"rejecting_queue",
     QUEUE_REJECTING,
     {"cupsreject", QUEUE_REJECTING},
     TEXT_PRINTER_REJECTS_JOBS},
};
INSTANTIATE_TEST_SUITE_P(Queues, PrintRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
