// The installed program on a real desktop (Xvfb with openbox): installed into a prefix of its
// own, made the default for PNG and JPEG with xdg-mime in a private XDG home, then started the
// way a file manager starts it. Windows are found by their titles and checked on screen.

#include "ForeignUser.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "app/InstanceChannel.h"
#include "document/ImageFile.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

using namespace vexmoor::test;

namespace
{

constexpr int START_TIMEOUT_MS = 30000; // a sanitised build starts slowly
constexpr int TOOL_TIMEOUT_MS = 60000;
// The two colours lie 210 apart in red and 190 in blue, far beyond the tolerance of 12 in
// CountOnScreen, so one pixel can't count for both.
constexpr QRgb PHOTO_COLOUR = qRgb(230, 20, 40);
constexpr QRgb OTHER_COLOUR = qRgb(20, 40, 230);

// The predicate is polled with the event loop running between tries, and it's called again after
// each miss, so it must be harmless to repeat. The answer is false once the time is up.
template <typename Pred> bool WaitUntil(Pred pred, int nTimeoutMs)
{
    return QTest::qWaitFor(pred, nTimeoutMs);
}

// With VEXMOOR_SHOT_DIR set, the screen is kept at each step, to look at.
void KeepShot(const QString& strName)
{
    const QString strDir = qEnvironmentVariable("VEXMOOR_SHOT_DIR");
    // The result of the save is dropped, so a picture that can't be written doesn't fail a test.
    if (!strDir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(strDir + "/" + strName + ".png");
}

// Screen pixels within a small distance of the colour (JPEG moves a flat colour a little).
int CountOnScreen(QRgb clr)
{
    // RGB32 puts each pixel in one 32-bit word with the layout of QRgb, which is what lets the
    // rows below be read through a QRgb pointer whatever format the screen grab had.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
    int nCount = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* pRow = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            // Each channel is compared by itself. For the photo's colour (230, 20, 40) a pixel
            // counts with red 218 to 242, green 8 to 32 and blue 28 to 52.
            if (std::abs(qRed(pRow[x]) - qRed(clr)) <= 12 &&
                std::abs(qGreen(pRow[x]) - qGreen(clr)) <= 12 &&
                std::abs(qBlue(pRow[x]) - qBlue(clr)) <= 12)
                ++nCount;
        }
    }
    return nCount;
}

// Each test gets a fixture object of its own, and with it a fresh folder, installation and set of
// defaults, so nothing a test leaves in them reaches the next. The price is one cmake install for
// each test.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in here skips the test's body, but TearDown still runs, so it has to
        // cope with a half-made setup.
        ASSERT_TRUE(m_dir.isValid());
        for (const char* pszFolder : {"home", "config", "data", "run"})
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(pszFolder)));
        // Owner-only access is what makes this a private runtime folder. The tests that count its
        // entries, and the one with another user's socket in it, start from that.
        QFile::setPermissions(m_dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Starting from the system's environment keeps what the children need to reach the screen,
        // such as DISPLAY. The changes go into this copy only; the test process's own environment
        // stays as it is.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_dir.filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        m_env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        m_env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        // The prefix comes first, so the desktop tools find the entry installed for this test
        // before one of the same name that the machine may have.
        m_env.insert("XDG_DATA_DIRS",
                     m_dir.filePath("prefix/share") + ":/usr/local/share:/usr/share");
        m_env.insert("PATH", m_dir.filePath("prefix/bin") + ":" + m_env.value("PATH"));
        // The xdg tools choose a desktop's own opener by variables like these. Without them the
        // result doesn't depend on the session in which the tests are run.
        for (const char* pszName : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "BROWSER"})
            m_env.remove(pszName);

        const ToolRun install =
            Run("cmake", {"--install", VEXMOOR_BUILD_DIR, "--prefix", m_dir.filePath("prefix")});
        ASSERT_TRUE(install.bFinished && install.nExitCode == 0)
            << "installing into a prefix failed: " << install.strErr.toStdString();
        ASSERT_TRUE(QFileInfo::exists(m_dir.filePath("prefix/share/applications/vexmoor.desktop")));
        // This comes after the install, since the default names a desktop entry that must exist by
        // then. The choice is stored below the private XDG folders, not in the settings of whoever
        // runs the tests.
        const ToolRun mime =
            Run("xdg-mime", {"default", "vexmoor.desktop", "image/png", "image/jpeg"});
        ASSERT_TRUE(mime.bFinished && mime.nExitCode == 0) << mime.strErr.toStdString();
        // The default is read back because an exit code of 0 alone doesn't show that the choice
        // took effect.
        const ToolRun query = Run("xdg-mime", {"query", "default", "image/png"});
        ASSERT_EQ(query.strOut.trimmed(), "vexmoor.desktop") << query.strErr.toStdString();

        // The space in the name checks that the path stays one argument all the way from xdg-open
        // to the program.
        m_strPhoto = WriteFlat("my photo.png", PHOTO_COLOUR);
        m_strOther = WriteFlat("other.jpg", OTHER_COLOUR);
    }

    void TearDown() override
    {
        // Whatever is still running ends with the test.
        for (auto& pProcess : m_aProcesses) {
            // A polite end comes first, with up to 5 s for it, then SIGKILL. The second wait
            // collects the killed process before its QProcess is destroyed.
            if (pProcess->state() != QProcess::NotRunning) {
                pProcess->terminate();
                if (!pProcess->waitForFinished(5000))
                    pProcess->kill();
                pProcess->waitForFinished(5000);
            }
        }
        // A program started by xdg-open is not in m_aProcesses, and ending the xdg-open script
        // need not end it. The pattern is matched against whole command lines and holds this
        // test's temporary path, so other installations are left alone. Finding nothing to kill is
        // the normal case, hence the unused result.
        const ToolRun left = Run("pkill", {"-KILL", "-f", m_dir.filePath("prefix/bin/vexmoor")});
        (void)left;
    }

    // The picture has 400 x 300 = 120000 pixels, which the tests' limit of 20000 on screen is
    // measured against: a sixth of it must show. A failed write is reported, yet the path is still
    // returned and the test goes on.
    QString WriteFlat(const QString& strName, QRgb clr)
    {
        // The mask drops the alpha byte of the QRgb, leaving the 24 bits of the picture: qRgb(230,
        // 20, 40) is 0xFFE61428 and becomes 0xE61428.
        const CKitImage image = MakeImage(400, 300, 24, [clr](std::uint32_t, std::uint32_t) {
            return static_cast<std::uint32_t>(clr & 0xFFFFFF);
        });
        const QString strPath = m_dir.filePath(strName);
        EXPECT_TRUE(WriteImageFile(strPath.toStdString(), image));
        return strPath;
    }

    // The tool gets m_env as it is at the moment of the call, so a test that changes m_env affects
    // the runs after that and not those before.
    ToolRun Run(const QString& strProgram, const QStringList& aArgs,
                int nTimeoutMs = TOOL_TIMEOUT_MS)
    {
        return RunTool(strProgram, aArgs, nTimeoutMs, m_env);
    }

    // Starts a program that keeps running (the first xdg-open waits for the program it started).
    QProcess* Start(const QString& strProgram, const QStringList& aArgs)
    {
        // The fixture owns the process; the caller gets a plain pointer that holds until the
        // fixture is destroyed. When the vector grows it moves the owners, not the QProcess
        // objects, so pointers from earlier calls stay good.
        auto pProcess = std::make_unique<QProcess>();
        pProcess->setProcessEnvironment(m_env);
        // Forwarded output goes straight to the test's own, so a talkative program can't fill a
        // pipe that nobody reads, and its messages show up beside the test's.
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
        // xdotool prints one window number per line. Without SkipEmptyParts the last newline would
        // add an empty entry, and a search that found nothing would still count as one window.
        return search.strOut.split('\n', Qt::SkipEmptyParts);
    }

    // Mapped windows of the process, its menus among them.
    QStringList WindowsOf(const QProcess& process)
    {
        const ToolRun search = Run(
            "xdotool", {"search", "--onlyvisible", "--pid", QString::number(process.processId())});
        return search.strOut.split('\n', Qt::SkipEmptyParts);
    }

    // Exactly one match is wanted: two windows with the title let the wait run out just as none
    // does. Callers anchor the pattern with ^ and $ and escape the dot in file names, so that a
    // longer title can't pass for the one meant.
    bool WaitForWindow(const QString& strTitlePattern)
    {
        return WaitUntil([&] { return Windows(strTitlePattern).size() == 1; }, START_TIMEOUT_MS);
    }

    // The number stays text, as it's only compared. It's empty if xdotool printed none, so callers
    // check for that before they rely on it.
    QString WindowPid(const QString& strWindow)
    {
        return Run("xdotool", {"getwindowpid", strWindow}).strOut.trimmed();
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_strPhoto;
    QString m_strOther;
    // Declared after m_dir and so destroyed before it: no QProcess outlives the folder its program
    // was installed in.
    std::vector<std::unique_ptr<QProcess>> m_aProcesses;
};

TEST_F(DesktopTest, XdgOpenOpensFilesAsTabsOfOneRunningWindow)
{
    Start("xdg-open", {m_strPhoto});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$"))
        << "xdg-open of a PNG showed no Vexmoor window titled with the photo within 30 s";
    // The title can change before the picture is painted, so the pixels get a wait of their own.
    ASSERT_TRUE(WaitUntil([] { return CountOnScreen(PHOTO_COLOUR) > 20000; }, START_TIMEOUT_MS))
        << "the photo's pixels did not reach the screen";
    KeepShot("xdg-open-first");
    // These two identify the first window and its process. Further down they must still be the
    // same, which is how the test tells a new tab from a new program with a like title.
    const QString strWindow = Windows("^Vexmoor - ").value(0);
    const QString strPid = WindowPid(strWindow);
    ASSERT_FALSE(strPid.isEmpty());

    // A second xdg-open hands its file to the running program and ends at once.
    const ToolRun second = Run("xdg-open", {m_strOther}, START_TIMEOUT_MS);
    ASSERT_TRUE(second.bFinished) << "the second xdg-open did not end within 30 s";
    EXPECT_EQ(second.nExitCode, 0) << second.strErr.toStdString();
    ASSERT_TRUE(WaitForWindow("^Vexmoor - other\\.jpg$"))
        << "the running window did not bring up the second file";
    // This pattern has no file name, so it also finds a second window that shows another title or
    // no file at all.
    EXPECT_EQ(Windows("^Vexmoor").size(), 1) << "a second Vexmoor window appeared";
    EXPECT_EQ(Windows("^Vexmoor - other\\.jpg$").value(0), strWindow) << "not the same window";
    EXPECT_EQ(WindowPid(strWindow), strPid) << "not the same program";
    ASSERT_TRUE(WaitUntil([] { return CountOnScreen(OTHER_COLOUR) > 20000; }, START_TIMEOUT_MS))
        << "the second file's pixels did not reach the screen";
    // A few pixels of the interface may happen to be near the colour, so the test asks for fewer
    // than 100 rather than none.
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
    // Sockets are listed only with QDir::System; QDir::Files by itself would leave the folder
    // looking empty.
    const QStringList aLeft = QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files);
    ASSERT_EQ(aLeft.size(), 1) << "no socket in the runtime folder";
    // On Unix this is SIGKILL, which can't be caught, so the program gets no chance to remove its
    // socket, just as in a crash.
    pFirst->kill();
    ASSERT_TRUE(pFirst->waitForFinished(10000));
    ASSERT_TRUE(QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files) == aLeft)
        << "the killed program's socket should still be there for this test to mean anything";

    Start(strProgram, {m_strOther});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - other\\.jpg$"))
        << "a start after a crash showed no window within 30 s";
    // A window alone doesn't prove that the second program took over the stale socket's place.
    // This third start does: it must end by itself with code 0, and its file must come up in the
    // running window.
    const ToolRun handed = Run(strProgram, {m_strPhoto}, START_TIMEOUT_MS);
    EXPECT_TRUE(handed.bFinished && handed.nExitCode == 0) << handed.strErr.toStdString();
    EXPECT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$"))
        << "the new program did not take the next start's file";
}

// The name of the program's socket for this display, as it names it in a private runtime
// folder.
QString SocketFileName(const QString& strRuntime)
{
    // The name is worked out in the test process, so its own XDG_RUNTIME_DIR is changed for the
    // call and put back after. Whether it was set is kept apart from its value, because an unset
    // variable and an empty one both read as empty bytes.
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    const bool bHadOld = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(strRuntime));
    // Only the last part of the path is wanted, as the cases put the same file name into different
    // folders.
    const QString strName = QFileInfo(CInstanceChannel::DefaultName()).fileName();
    bHadOld ? qputenv("XDG_RUNTIME_DIR", old) : qunsetenv("XDG_RUNTIME_DIR");
    return strName;
}

TEST_F(DesktopTest, AStartNeverHandsItsFilesToAnotherUsersSocket)
{
    // Giving a folder to another user and acting as that user takes root, so elsewhere the test is
    // skipped and not failed.
    ForeignIds nobody;
    if (!NobodyIds(nobody))
        GTEST_SKIP() << "needs root and a user nobody";
    const QString strProgram = m_dir.filePath("prefix/bin/vexmoor");
    const QString strSocket = SocketFileName(m_dir.filePath("run"));
    const QString strTmp = m_dir.filePath("tmp"), strOpen = m_dir.filePath("open");
    // The folder is named after the effective user id; for root it's vexmoor-0 inside the folder
    // that TMPDIR names.
    const QString strOurFallback = strTmp + "/vexmoor-" + QString::number(::geteuid());
    struct Case {
        const char* what;
        QString strRuntime;    // XDG_RUNTIME_DIR; empty: unset
        QString strForeignDir; // the folder the other user's program listens in
        bool bForeignFolder;   // that folder is the other user's too
    };
    // The cases differ in what is wrong: the folder belongs to someone else, the folder is ours
    // but open to all, or the folder is in order and only the socket in it is foreign. In each the
    // start must open its own window and hand nothing over.
    const Case aCases[] = {
        {"no runtime folder; another user made the temporary one first", "", strOurFallback, true},
        {"a runtime folder open to everyone", strOpen, strOpen, false},
        {"another user's program in the private runtime folder", m_dir.filePath("run"),
         m_dir.filePath("run"), false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.what);
        // Both folders are built anew for each case, since an earlier one may have changed their
        // owner or mode or left files in them.
        ASSERT_TRUE(QDir(strTmp).removeRecursively() || !QFileInfo::exists(strTmp));
        ASSERT_TRUE(QDir(strOpen).removeRecursively() || !QFileInfo::exists(strOpen));
        ASSERT_TRUE(QDir().mkpath(strTmp));
        ASSERT_TRUE(QDir().mkpath(c.strForeignDir));
        // The mode is set separately because mkpath makes folders subject to the umask, which
        // usually takes write access from others.
        if (c.strForeignDir == strOpen) {
            ASSERT_EQ(::chmod(QFile::encodeName(strOpen).constData(), 0777), 0);
        }
        if (c.bForeignFolder) {
            const QByteArray folder = QFile::encodeName(c.strForeignDir);
            ASSERT_EQ(::chown(folder.constData(), nobody.uid, nobody.gid), 0);
        }
        // The other program must be listening before ours starts, or the start would find no one
        // to hand its file to and the case would pass without testing anything.
        CForeignServer server(c.strForeignDir + "/" + strSocket, nobody);
        ASSERT_TRUE(server.Listening()) << "the other user's program did not start";
        m_env.insert("TMPDIR", strTmp);
        // m_env lasts through the whole loop, so each pass sets or removes the variable and
        // doesn't inherit the last case's choice.
        if (c.strRuntime.isEmpty())
            m_env.remove("XDG_RUNTIME_DIR");
        else
            m_env.insert("XDG_RUNTIME_DIR", c.strRuntime);

        QProcess* pProgram = Start(strProgram, {m_strPhoto});
        // Both answers are noted now and judged after the clean-up, so a failed case still ends
        // its program. The state has to be read before terminate; a start that had given its file
        // away would have ended by now without a window.
        const bool bShown = WaitForWindow("^Vexmoor - my photo\\.png$");
        const bool bRunning = pProgram->state() == QProcess::Running;
        if (bRunning) {
            pProgram->terminate();
            EXPECT_TRUE(pProgram->waitForFinished(10000)) << "the program did not end on SIGTERM";
        }
        // The server is asked only once our program has ended, when nothing more can be sent to
        // it.
        EXPECT_EQ(server.Stop(), 0) << "the other user's program received the start's files";
        EXPECT_TRUE(bShown) << "the start showed no window of its own";
        EXPECT_TRUE(bRunning) << "the start ended without a window";
        // The next case waits for exactly one window of the same title, so one lingering from this
        // pass would spoil its answer.
        ASSERT_TRUE(Windows("^Vexmoor").isEmpty() ||
                    WaitUntil([&] { return Windows("^Vexmoor").isEmpty(); }, START_TIMEOUT_MS));
    }
}

TEST_F(DesktopTest, SigtermEndsAnIdleProgramInOrder)
{
    QProcess* pProgram = Start(m_dir.filePath("prefix/bin/vexmoor"), {m_strPhoto});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - my photo\\.png$")) << "the photo's window did not show";
    const QString strRun = m_dir.filePath("run");
    // The socket must be seen first; otherwise its absence at the end would prove nothing.
    ASSERT_EQ(QDir(strRun).entryList(QDir::System | QDir::Files).size(), 1)
        << "the program made no socket in the runtime folder";

    pProgram->terminate();
    ASSERT_TRUE(pProgram->waitForFinished(10000))
        << "the program did not end within 10 s of SIGTERM";
    // Qt reports a process killed by a signal as CrashExit. A normal exit with 128 + 15 = 143
    // therefore means that the program caught SIGTERM and left by itself.
    EXPECT_EQ(pProgram->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pProgram->exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(QDir(strRun).entryList(QDir::System | QDir::Files).isEmpty())
        << "the socket file outlived the program";
    // Ending in order writes the recent-file list, as closing the window does.
    bool bRemembered = false;
    // The test looks through every file below the config folder, so it doesn't depend on the
    // settings file's name. It does need the picture's name to stand there literally, with its
    // space.
    QDirIterator settings(m_dir.filePath("config"), QDir::Files, QDirIterator::Subdirectories);
    while (settings.hasNext()) {
        QFile file(settings.next());
        bRemembered |= file.open(QIODevice::ReadOnly) && file.readAll().contains("my photo.png");
    }
    EXPECT_TRUE(bRemembered) << "the recent-file list was not written";
}

TEST_F(DesktopTest, SigtermDuringASaveLeavesNoTemporaryFileAndNoSocket)
{
    // Noise takes its time to compress: the save lasts long enough to be caught in the act.
    std::uint32_t nSeed = 12345;
    // The fixed seed gives the same picture on every run. The shift keeps the upper 24 of the 32
    // bits, one value for a 24-bit pixel, because the low bits of such a generator repeat quickly.
    // The pixels come to 4000 x 3000 x 3 = 36 million bytes.
    const CKitImage noise = MakeImage(4000, 3000, 24, [&nSeed](std::uint32_t, std::uint32_t) {
        nSeed = nSeed * 1664525u + 1013904223u;
        return nSeed >> 8;
    });
    const QString strBig = m_dir.filePath("big.png");
    ASSERT_TRUE(WriteImageFile(strBig.toStdString(), noise));
    QFile original(strBig);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The bytes from before the save are kept for the last check, that a save cut short leaves the
    // picture as it was.
    const QByteArray originalBytes = original.readAll();
    original.close();

    QProcess* pProgram = Start(m_dir.filePath("prefix/bin/vexmoor"), {strBig});
    ASSERT_TRUE(WaitForWindow("^Vexmoor - big\\.png$")) << "the picture's window did not show";
    const QString strWindow = Windows("^Vexmoor - big\\.png$").value(0);
    const QString strRun = m_dir.filePath("run");
    ASSERT_EQ(QDir(strRun).entryList(QDir::System | QDir::Files).size(), 1)
        << "the program made no socket in the runtime folder";

    // Ctrl+S saves in place; the moment its temporary file appears the program is stopped, so
    // SIGTERM lands while the save is under way however fast the machine is.
    const int fdWatch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(fdWatch, 0);
    // The watch is set before the first key press, so a temporary file that lives only briefly
    // still leaves an event to be read.
    ASSERT_GE(inotify_add_watch(fdWatch, QFile::encodeName(m_dir.path()).constData(), IN_CREATE),
              0);
    // The shortcut goes to the active window, as a person's key press does; it is pressed
    // again while no save begins (the picture may still be being read).
    const ToolRun activate = Run("xdotool", {"windowactivate", "--sync", strWindow});
    ASSERT_EQ(activate.nExitCode, 0) << activate.strErr.toStdString();
    QProcess key;
    // xdotool runs beside the loop here and not through Run, which would hold up the test until
    // the tool had ended while the save went on.
    key.setProcessEnvironment(m_env);
    const pid_t pid = static_cast<pid_t>(pProgram->processId());
    QString strTemp;
    QElapsedTimer clock, sincePress;
    clock.start();
    while (strTemp.isEmpty() && clock.elapsed() < START_TIMEOUT_MS) {
        // The first pass presses at once, as the timer isn't valid yet. Later presses need 2 s
        // since the last one and an xdotool that has ended; the wait of 0 ms picks up that end
        // without blocking.
        if (!sincePress.isValid() || (sincePress.elapsed() > 2000 && key.waitForFinished(0))) {
            key.start("xdotool", {"key", "ctrl+s"});
            sincePress.start();
        }
        pollfd wait{fdWatch, POLLIN, 0};
        // The wait is short so that the time limit and the next key press get their turn. A
        // timeout or an interrupted poll just goes round again.
        if (::poll(&wait, 1, 100) != 1)
            continue;
        // The buffer is read as inotify_event structures, so it needs their alignment, which a
        // plain char array doesn't promise.
        alignas(inotify_event) char aEvents[4096];
        const ssize_t n = ::read(fdWatch, aEvents, sizeof aEvents);
        // One read may return several events of different lengths, each a header followed by len
        // bytes of padded name. With a 16-byte header and a len of 32 the next event starts 48
        // bytes on. A failed read gives -1 and the loop doesn't run.
        for (ssize_t nAt = 0; nAt < n;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(aEvents + nAt);
            const QString strName = QFile::decodeName(pEvent->len > 0 ? pEvent->name : "");
            // SIGSTOP can't be caught or put off by the program, so it freezes the save with its
            // temporary file still in place.
            if (strName.startsWith(".big.png.")) {
                ::kill(pid, SIGSTOP);
                strTemp = m_dir.filePath(strName);
            }
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    ::close(fdWatch);
    key.waitForFinished(TOOL_TIMEOUT_MS);
    ASSERT_FALSE(strTemp.isEmpty()) << "Ctrl+S started no save within 30 s";
    // This has to be looked at while the program is frozen. SIGTERM is then sent before SIGCONT,
    // so it's already pending when the program wakes.
    const bool bSaving = QFileInfo::exists(strTemp);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    // The check waits until the program runs again, so a failure here doesn't leave it stopped.
    ASSERT_TRUE(bSaving) << "the save was over before the program could be stopped";

    ASSERT_TRUE(pProgram->state() == QProcess::NotRunning || pProgram->waitForFinished(15000))
        << "the program did not end within 15 s of SIGTERM";
    // The temporary name begins with a dot, so without QDir::Hidden the list would be empty
    // whatever was left behind.
    const QStringList aLeft =
        QDir(m_dir.path()).entryList({".big.png.*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(aLeft.isEmpty()) << "left behind: " << aLeft.join(", ").toStdString();
    EXPECT_TRUE(QDir(strRun).entryList(QDir::System | QDir::Files).isEmpty())
        << "the socket file outlived the program";
    QFile after(strBig);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_TRUE(after.readAll() == originalBytes) << "the picture's file changed";
}

// A pipe that nobody ever writes to, named on the command line: the window shows its read
// waiting, Esc stops it, and quitting ends the program at once, socket and all, whichever way
// the person quits.
TEST_F(DesktopTest, APipeNobodyWritesToNeitherHoldsTheWindowNorKeepsTheProgram)
{
    const QString strProgram = m_dir.filePath("prefix/bin/vexmoor");
    const QString strPipe = m_dir.filePath("waiting.png");
    // Opening a pipe for reading normally blocks until someone opens it for writing, and here no
    // one does, so the read can't end by itself.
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
            // With the read given up the title carries no file name any more, hence the anchored
            // bare pattern.
            EXPECT_TRUE(WaitForWindow("^Vexmoor$")) << "Esc did not stop the read of the pipe";
            EXPECT_EQ(pProgram->state(), QProcess::Running) << "Esc ended the program";
        }
        for (qsizetype i = 0; i < c.aQuitKeys.size(); ++i) {
            const QString& strKey = c.aQuitKeys[i];
            // An open menu is a mapped window of its own, so the count from before the key shows
            // when it's up: with one window, alt+f has to bring the count to two before x is sent.
            const qsizetype nWindows = WindowsOf(*pProgram).size();
            // Without --window the key is typed as if on the keyboard and goes wherever the focus
            // is. That lets the window manager see alt+F4, and the open menu get x.
            ASSERT_EQ(Run("xdotool", {"key", strKey}).nExitCode, 0) << strKey.toStdString();
            // A key before the last opens a menu, which takes the next one once it shows.
            if (i + 1 < c.aQuitKeys.size()) {
                ASSERT_TRUE(WaitUntil([&] { return WindowsOf(*pProgram).size() > nWindows; },
                                      START_TIMEOUT_MS))
                    << "no menu showed within 30 s of " << strKey.toStdString();
            }
        }
        // waitForFinished answers false for a program that has already ended.
        EXPECT_TRUE(pProgram->state() == QProcess::NotRunning || pProgram->waitForFinished(15000))
            << "the program did not end within 15 s of being quit";
        // The next pass expects exactly one entry in this folder, so a socket left by this one
        // would upset it too.
        EXPECT_TRUE(QDir(m_dir.filePath("run")).entryList(QDir::System | QDir::Files).isEmpty())
            << "the program's socket was left behind";
        // A program that didn't quit is ended here, or its window would be counted along with the
        // next pass's.
        if (pProgram->state() != QProcess::NotRunning) {
            pProgram->kill();
            pProgram->waitForFinished(5000);
        }
    }
}

} // namespace
