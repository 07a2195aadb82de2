// The installed program on a real desktop (Xvfb with openbox): installed into a prefix of its
// own, made the default for PNG and JPEG with xdg-mime in a private XDG home, then started the
// way a file manager starts it. Windows are found by their titles and checked on screen.

#include "ProcessRun.h"
#include "TestSupport.h"
#include "document/ImageFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using namespace vexmoor::test;

namespace
{

constexpr int START_TIMEOUT_MS = 30000; // a sanitised build starts slowly
constexpr int TOOL_TIMEOUT_MS = 60000;
constexpr QRgb PHOTO_COLOUR = qRgb(230, 20, 40);
constexpr QRgb OTHER_COLOUR = qRgb(20, 40, 230);

template <typename Pred> bool WaitUntil(Pred pred, int nTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > nTimeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// With VEXMOOR_SHOT_DIR set, the screen is kept at each step, to look at.
void KeepShot(const QString& strName)
{
    const QString strDir = qEnvironmentVariable("VEXMOOR_SHOT_DIR");
    if (!strDir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(strDir + "/" + strName + ".png");
}

// Screen pixels within a small distance of the colour (JPEG moves a flat colour a little).
int CountOnScreen(QRgb clr)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
    int nCount = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* pRow = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (std::abs(qRed(pRow[x]) - qRed(clr)) <= 12 &&
                std::abs(qGreen(pRow[x]) - qGreen(clr)) <= 12 &&
                std::abs(qBlue(pRow[x]) - qBlue(clr)) <= 12)
                ++nCount;
        }
    }
    return nCount;
}

class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* pszFolder : {"home", "config", "data", "run"})
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(pszFolder)));
        QFile::setPermissions(m_dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_dir.filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        m_env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        m_env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        m_env.insert("XDG_DATA_DIRS",
                     m_dir.filePath("prefix/share") + ":/usr/local/share:/usr/share");
        m_env.insert("PATH", m_dir.filePath("prefix/bin") + ":" + m_env.value("PATH"));
        for (const char* pszName : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "BROWSER"})
            m_env.remove(pszName);

        const ToolRun install =
            Run("cmake", {"--install", VEXMOOR_BUILD_DIR, "--prefix", m_dir.filePath("prefix")});
        ASSERT_TRUE(install.bFinished && install.nExitCode == 0)
            << "installing into a prefix failed: " << install.strErr.toStdString();
        ASSERT_TRUE(QFileInfo::exists(m_dir.filePath("prefix/share/applications/vexmoor.desktop")));
        const ToolRun mime =
            Run("xdg-mime", {"default", "vexmoor.desktop", "image/png", "image/jpeg"});
        ASSERT_TRUE(mime.bFinished && mime.nExitCode == 0) << mime.strErr.toStdString();
        const ToolRun query = Run("xdg-mime", {"query", "default", "image/png"});
        ASSERT_EQ(query.strOut.trimmed(), "vexmoor.desktop") << query.strErr.toStdString();

        m_strPhoto = WriteFlat("my photo.png", PHOTO_COLOUR);
        m_strOther = WriteFlat("other.jpg", OTHER_COLOUR);
    }

    void TearDown() override
    {
        // Whatever is still running ends with the test.
        for (auto& pProcess : m_aProcesses) {
            if (pProcess->state() != QProcess::NotRunning) {
                pProcess->terminate();
                if (!pProcess->waitForFinished(5000))
                    pProcess->kill();
                pProcess->waitForFinished(5000);
            }
        }
        const ToolRun left = Run("pkill", {"-KILL", "-f", m_dir.filePath("prefix/bin/vexmoor")});
        (void)left;
    }

    QString WriteFlat(const QString& strName, QRgb clr)
    {
        const CKitImage image = MakeImage(400, 300, 24, [clr](std::uint32_t, std::uint32_t) {
            return static_cast<std::uint32_t>(clr & 0xFFFFFF);
        });
        const QString strPath = m_dir.filePath(strName);
        EXPECT_TRUE(WriteImageFile(strPath.toStdString(), image));
        return strPath;
    }

    ToolRun Run(const QString& strProgram, const QStringList& aArgs,
                int nTimeoutMs = TOOL_TIMEOUT_MS)
    {
        return RunTool(strProgram, aArgs, nTimeoutMs, m_env);
    }

    // Starts a program that keeps running (the first xdg-open waits for the program it started).
    QProcess* Start(const QString& strProgram, const QStringList& aArgs)
    {
        auto pProcess = std::make_unique<QProcess>();
        pProcess->setProcessEnvironment(m_env);
        pProcess->setProcessChannelMode(QProcess::ForwardedChannels);
        pProcess->start(strProgram, aArgs);
        EXPECT_TRUE(pProcess->waitForStarted(START_TIMEOUT_MS)) << strProgram.toStdString();
        m_aProcesses.push_back(std::move(pProcess));
        return m_aProcesses.back().get();
    }

    // Mapped windows whose title matches the pattern (an xdotool regular expression).
    QStringList Windows(const QString& strTitlePattern)
    {
        const ToolRun search =
            Run("xdotool", {"search", "--onlyvisible", "--name", strTitlePattern});
        return search.strOut.split('\n', Qt::SkipEmptyParts);
    }

    bool WaitForWindow(const QString& strTitlePattern)
    {
        return WaitUntil([&] { return Windows(strTitlePattern).size() == 1; }, START_TIMEOUT_MS);
    }

    QString WindowPid(const QString& strWindow)
    {
        return Run("xdotool", {"getwindowpid", strWindow}).strOut.trimmed();
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_strPhoto;
    QString m_strOther;
    std::vector<std::unique_ptr<QProcess>> m_aProcesses;
};

TEST_F(DesktopTest, XdgOpenOpensFilesAsTabsOfOneRunningWindow)
{
    Start("xdg-open", {m_strPhoto});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$"))
        << "xdg-open of a PNG showed no Vexmoor window titled with the photo within 30 s";
    ASSERT_TRUE(WaitUntil([] { return CountOnScreen(PHOTO_COLOUR) > 20000; }, START_TIMEOUT_MS))
        << "the photo's pixels did not reach the screen";
    KeepShot("xdg-open-first");
    const QString strWindow = Windows("^Vexmoor - ").value(0);
    const QString strPid = WindowPid(strWindow);
    ASSERT_FALSE(strPid.isEmpty());

    // A second xdg-open hands its file to the running program and ends at once.
    const ToolRun second = Run("xdg-open", {m_strOther}, START_TIMEOUT_MS);
    ASSERT_TRUE(second.bFinished) << "the second xdg-open did not end within 30 s";
    EXPECT_EQ(second.nExitCode, 0) << second.strErr.toStdString();
    ASSERT_TRUE(WaitForWindow("^Vexmoor - other\\.jpg$"))
        << "the running window did not bring up the second file";
    EXPECT_EQ(Windows("^Vexmoor").size(), 1) << "a second Vexmoor window appeared";
    EXPECT_EQ(Windows("^Vexmoor - other\\.jpg$").value(0), strWindow) << "not the same window";
    EXPECT_EQ(WindowPid(strWindow), strPid) << "not the same program";
    ASSERT_TRUE(WaitUntil([] { return CountOnScreen(OTHER_COLOUR) > 20000; }, START_TIMEOUT_MS))
        << "the second file's pixels did not reach the screen";
    EXPECT_LT(CountOnScreen(PHOTO_COLOUR), 100) << "the first tab still shows over the second";
    KeepShot("xdg-open-second");

    // The first file is still there, in the other tab.
    const ToolRun key = Run("xdotool", {"key", "--window", strWindow, "ctrl+Tab"});
    ASSERT_EQ(key.nExitCode, 0) << key.strErr.toStdString();
    ASSERT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$")) << "Ctrl+Tab found no first tab";
    EXPECT_TRUE(WaitUntil([] { return CountOnScreen(PHOTO_COLOUR) > 20000; }, START_TIMEOUT_MS))
        << "the first tab's photo did not come back on screen";
}

TEST_F(DesktopTest, ASocketLeftByACrashedProgramDoesNotBlockTheNextStart)
{
    const QString strProgram = m_dir.filePath("prefix/bin/vexmoor");
    QProcess* pFirst = Start(strProgram, {m_strPhoto});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$")) << "the first start showed no window";
    const QStringList aLeft = QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files);
    ASSERT_EQ(aLeft.size(), 1) << "no socket in the runtime folder";
    pFirst->kill();
    ASSERT_TRUE(pFirst->waitForFinished(10000));
    ASSERT_TRUE(QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files) == aLeft)
        << "the killed program's socket should still be there for this test to mean anything";

    Start(strProgram, {m_strOther});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - other\\.jpg$"))
        << "a start after a crash showed no window within 30 s";
    const ToolRun handed = Run(strProgram, {m_strPhoto}, START_TIMEOUT_MS);
    EXPECT_TRUE(handed.bFinished && handed.nExitCode == 0) << handed.strErr.toStdString();
    EXPECT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$"))
        << "the new program did not take the next start's file";
}

// A pipe that nobody ever writes to, named on the command line: the window shows its read
// waiting, Esc stops it, and quitting ends the program at once, socket and all, whichever way
// the person quits.
TEST_F(DesktopTest, APipeNobodyWritesToNeitherHoldsTheWindowNorKeepsTheProgram)
{
    const QString strProgram = m_dir.filePath("prefix/bin/vexmoor");
    const QString strPipe = m_dir.filePath("waiting.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(strPipe).constData(), 0600), 0);
    struct Case {
        const char* how;
        bool bEscFirst;
        QStringList aQuitKeys; // pressed one after the other
    };
    const Case aCases[] = {
        {"File > Exit while the read waits", false, {"alt+f", "x"}},
        {"Esc, then the window manager's close", true, {"alt+F4"}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.how);
        QProcess* pProgram = Start(strProgram, {strPipe});
        ASSERT_TRUE(WaitForWindow("^Vexmoor - waiting\\.png$"))
            << "the read of the pipe showed no tab within 30 s";
        const QString strWindow = Windows("^Vexmoor").value(0);
        ASSERT_EQ(QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files).size(), 1)
            << "no socket in the runtime folder";
        if (c.bEscFirst) {
            ASSERT_EQ(Run("xdotool", {"key", "--window", strWindow, "Escape"}).nExitCode, 0);
            EXPECT_TRUE(WaitForWindow("^Vexmoor$")) << "Esc did not stop the read of the pipe";
            EXPECT_EQ(pProgram->state(), QProcess::Running) << "Esc ended the program";
        }
        for (const QString& strKey : c.aQuitKeys) {
            ASSERT_EQ(Run("xdotool", {"key", strKey}).nExitCode, 0) << strKey.toStdString();
            QTest::qWait(300); // a menu opening takes its moment
        }
        EXPECT_TRUE(pProgram->waitForFinished(15000))
            << "the program did not end within 15 s of being quit";
        EXPECT_TRUE(QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files).isEmpty())
            << "the program's socket was left behind";
        if (pProgram->state() != QProcess::NotRunning) {
            pProgram->kill();
            pProgram->waitForFinished(5000);
        }
    }
}

} // namespace
