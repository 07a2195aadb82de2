// What a desktop sees of the program before its window: the desktop entry it installs or
// registers, and the channel through which a later start hands its files to the running one.

#include "app/DesktopEntry.h"
#include "app/InstanceChannel.h"
#include "app/PathNames.h"
#include "document/FormatTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

TEST(DesktopEntry, ExecArgumentKeepsEveryPathOneArgument)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case aCases[] = {
        {"vexmoor", "vexmoor"},
        {"/usr/bin/vexmoor", "/usr/bin/vexmoor"},
        {"/opt/My Apps/vexmoor", "\"/opt/My Apps/vexmoor\""},
        // Field codes, quotes, shell characters and backslashes stay literal.
        {"/opt/100%/vexmoor", "/opt/100%%/vexmoor"},
        {"/opt/a\"b/$HOME`x`", "\"/opt/a\\\\\"b/\\\\$HOME\\\\`x\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/a;b", "\"/opt/a;b\""},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(ExecArgument(c.path), c.exec) << c.path;
}

TEST(DesktopEntry, PassesTheChosenFilesAndListsTheOpenableTypes)
{
    const std::string strEntry = DesktopEntryText("/opt/My Apps/vexmoor");
    EXPECT_NE(strEntry.find("\nExec=\"/opt/My Apps/vexmoor\" %F\n"), std::string::npos) << strEntry;
    std::string strTypes;
    for (const std::string& strType : OpenableMimeTypes())
        strTypes += strType + ";";
    EXPECT_NE(strEntry.find("\nMimeType=" + strTypes + "\n"), std::string::npos) << strEntry;
}

// A socket file as a program that crashed leaves it: bound, then closed without removing it.
void LeaveStaleSocket(const QString& strPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(strPath);
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(strPath));
}

TEST(InstanceChannel, ALaterStartHandsItsFilesToTheListeningProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");

    // Nobody answers: the start goes ahead on its own, at once.
    CInstanceChannel first(strName);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(first.HandOver({"/a.png"}));
    EXPECT_LT(clock.elapsed(), 1000);

    ASSERT_EQ(first.Listen(), CInstanceChannel::ListenResult::Listening);
    EXPECT_EQ(QFile::permissions(strName) & (QFile::ReadOther | QFile::WriteOther), 0)
        << "the socket must be the user's alone";
    QList<QStringList> aReceived;
    first.m_onFiles = [&aReceived](const QStringList& aPaths) { aReceived << aPaths; };

    // The later start runs in another thread here; it blocks until the files are taken.
    const QStringList aPaths = {"/home/u/a b.png", "/home/u/ünïcode.jpg", "/x\nnew line.tif"};
    bool bTaken = false;
    std::thread later([&] { bTaken = CInstanceChannel(strName).HandOver(aPaths, 5000); });
    const bool bArrived = QTest::qWaitFor([&] { return !aReceived.isEmpty(); }, 5000);
    later.join();
    ASSERT_TRUE(bArrived) << "the files did not arrive within 5 s";
    EXPECT_TRUE(bTaken);
    EXPECT_EQ(aReceived, QList<QStringList>{aPaths});

    // A second program that starts while this one listens is told so.
    EXPECT_EQ(CInstanceChannel(strName).Listen(), CInstanceChannel::ListenResult::OtherRunning);
}

TEST(InstanceChannel, ASocketLeftBehindIsReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");
    LeaveStaleSocket(strName);
    CInstanceChannel channel(strName);
    EXPECT_FALSE(channel.HandOver({"/a.png"}, 1000));
    EXPECT_EQ(channel.Listen(), CInstanceChannel::ListenResult::Listening);
}

TEST(InstanceChannel, StrangersAreDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");
    CInstanceChannel channel(strName);
    ASSERT_EQ(channel.Listen(), CInstanceChannel::ListenResult::Listening);
    bool bCalled = false;
    channel.m_onFiles = [&bCalled](const QStringList&) { bCalled = true; };
    std::atomic<bool> bDropped = false;
    std::atomic<bool> bDone = false;
    std::thread stranger([&] {
        QLocalSocket socket;
        socket.connectToServer(strName);
        if (socket.waitForConnected(1000)) {
            // A well-framed message that is not a hand-over.
            socket.write(QByteArray::fromHex("00000040") + QByteArray(64, '\x7f'));
            socket.waitForBytesWritten(1000);
            bDropped = socket.waitForDisconnected(5000) && socket.bytesAvailable() == 0;
        }
        bDone = true;
    });
    const bool bEnded = QTest::qWaitFor([&] { return bDone.load(); }, 8000);
    stranger.join();
    ASSERT_TRUE(bEnded);
    EXPECT_TRUE(bDropped) << "the stranger was not disconnected";
    QTest::qWait(50);
    EXPECT_FALSE(bCalled);
}

std::string FileText(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The program's command line is its own, read from the very bytes it was given: an unknown
// switch is named (with the way to open a file so named) and ends the start as a usage error,
// Qt's switches among them, and everything after "--" is a file, under its exact name. A
// later start's files are handed to the running program, played here by a listening channel.
TEST(CommandLine, IsReadFromTheArgumentBytesBeforeQtSeesThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("run")));
    QFile::setPermissions(dir.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string strFolder = PathFromQt(dir.path());
    // The program runs in the test's folder, with a display and runtime folder of its own.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldDisplay = qgetenv("DISPLAY");
    const QByteArray oldWayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("run")));
    qputenv("DISPLAY", ":vexmoor-command-line-test");
    qunsetenv("WAYLAND_DISPLAY");
    CInstanceChannel running(CInstanceChannel::DefaultName());
    ASSERT_EQ(running.Listen(), CInstanceChannel::ListenResult::Listening);
    std::vector<std::string> aHanded;
    bool bHanded = false;
    running.m_onFiles = [&](const QStringList& aPaths) {
        bHanded = true;
        for (const QString& strPath : aPaths)
            aHanded.push_back(PathFromQt(strPath));
    };

    struct Case {
        std::vector<std::string> args;
        int nExit;
        std::vector<std::string> handed; // under the test's folder
        std::string err;                 // in standard error
    };
    const std::string strUnknown = "vexmoor: unknown switch ";
    const Case aCases[] = {
        {{"-dash.png"}, 2, {}, strUnknown + "'-dash.png'"},
        {{"-dash.png"}, 2, {}, "put \"--\" before it: vexmoor -- -dash.png"},
        {{"a.png", "-reverse"}, 2, {}, strUnknown + "'-reverse'"},
        {{"-style", "fusion"}, 2, {}, strUnknown + "'-style'"},
        // A terminal's escape sequence in a switch reaches standard error quoted.
        {{"-\x1b]0;title\x07"}, 2, {}, strUnknown + "'-\\x1b]0;title\\x07'"},
        {{"--", "-reverse", "-style"}, 0, {"/-reverse", "/-style"}, ""},
        // Names that are not UTF-8 keep their bytes, on the way to the running program too.
        {{"caf\xe9.png", "\xff\xfe.png"}, 0, {"/caf\xe9.png", "/\xff\xfe.png"}, ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.args.front());
        bHanded = false;
        aHanded.clear();
        std::vector<std::string> aArgv = {VEXMOOR_PATH};
        aArgv.insert(aArgv.end(), c.args.begin(), c.args.end());
        std::vector<char*> apArgv;
        for (std::string& strArg : aArgv)
            apArgv.push_back(strArg.data());
        apArgv.push_back(nullptr);
        const std::string strErr = strFolder + "/stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, strFolder.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int nSpawn = posix_spawn(&pid, apArgv[0], &actions, nullptr, apArgv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(nSpawn, 0) << std::strerror(nSpawn);
        // The channel answers from this event loop while the program runs.
        int nWait = 0;
        const bool bEnded =
            QTest::qWaitFor([&] { return waitpid(pid, &nWait, WNOHANG) == pid; }, 20000);
        if (!bEnded) {
            kill(pid, SIGKILL);
            waitpid(pid, &nWait, 0);
        }
        ASSERT_TRUE(bEnded) << "the program did not end within 20 s (it opened a window?)";
        ASSERT_TRUE(WIFEXITED(nWait));
        const std::string strErrText = FileText(strErr);
        EXPECT_EQ(WEXITSTATUS(nWait), c.nExit) << strErrText;
        EXPECT_EQ(strErrText.find('\x1b'), std::string::npos) << "a raw escape reached stderr";
        if (!c.err.empty()) {
            EXPECT_NE(strErrText.find(c.err), std::string::npos) << strErrText;
        }
        std::vector<std::string> aExpected;
        for (const std::string& strName : c.handed)
            aExpected.push_back(strFolder + strName);
        // The hand-over is taken before the program ends: nothing more can come.
        EXPECT_EQ(bHanded, !c.handed.empty());
        EXPECT_EQ(aHanded, aExpected);
    }
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("DISPLAY", oldDisplay);
    if (!oldWayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", oldWayland);
}

TEST(PathNames, EveryNameComesBackAsItsBytes)
{
    const std::string aNames[] = {
        "/home/u/plain.png",        "/home/u/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg",
        "/home/u/caf\xe9.png",      "\xff\xfe",
        "/x/\xed\xa0\x80surrogate", "/x/\xc0\xafoverlong",
        "/x/cut\xe2\x82",
    };
    for (const std::string& strName : aNames) {
        const QString strQt = PathToQt(strName);
        EXPECT_EQ(PathFromQt(strQt), strName);
        // Valid UTF-8 is the same text Qt would make of it.
        if (QString::fromUtf8(strName).toUtf8().toStdString() == strName) {
            EXPECT_EQ(strQt, QString::fromUtf8(strName));
        }
    }
    EXPECT_NE(PathToQt("a\xff"), PathToQt("a\xfe"));
}

} // namespace
