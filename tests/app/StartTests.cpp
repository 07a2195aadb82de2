// What a desktop sees of the program before its window: the desktop entry it installs or
// registers, and the channel through which a later start hands its files to the running one.

#include "ForeignUser.h"
#include "app/DesktopEntry.h"
#include "app/InstanceChannel.h"
#include "app/PathNames.h"
#include "document/FormatTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace vexmoor::test;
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

// A connection to the socket at strPath that the test holds as it likes; -1 when none.
int ConnectTo(const QString& strPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(strPath);
    std::memcpy(address.sun_path, path.constData(),
                std::min(static_cast<std::size_t>(path.size()), sizeof(address.sun_path) - 1));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// What a start sends: "VXM1", the length it announces for the payload, then the payload.
QByteArray HandOverBytes(quint32 nAnnounced, const QByteArray& payload)
{
    QByteArray bytes = "VXM1";
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        bytes += static_cast<char>((nAnnounced >> nShift) & 0xFF);
    return bytes + payload;
}

// The listening end closed this connection.
bool ClosedByListener(int fd)
{
    pollfd wait{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&wait, 1, 0) == 1 && (wait.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void CloseAll(const std::vector<int>& aFds)
{
    for (const int fd : aFds)
        ::close(fd);
}

// CPU time the calling thread has used, in seconds.
double ThreadCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A start handing over from a thread of its own, as a later process would; the test's event
// loop serves it meanwhile.
class CLaterStart
{
public:
    CLaterStart(const QString& strName, QStringList aPaths, int nTimeoutMs = 8000)
        : m_thread([this, strName, aPaths, nTimeoutMs] {
              m_bTaken = CInstanceChannel::HandOver(strName, aPaths, nTimeoutMs);
              m_bDone = true;
          })
    {
    }
    ~CLaterStart()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    CLaterStart(const CLaterStart&) = delete;
    CLaterStart& operator=(const CLaterStart&) = delete;
    bool Taken()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_bTaken;
    }
    // The hand-over has ended, taken or not.
    bool Done() const { return m_bDone; }

private:
    std::atomic<bool> m_bTaken = false;
    std::atomic<bool> m_bDone = false;
    std::thread m_thread;
};

TEST(InstanceChannel, ALaterStartHandsItsFilesToTheListeningProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");

    // Nobody answers: the start goes ahead on its own at once, long before its time is out.
    CInstanceChannel first(strName);
    {
        CLaterStart lonely(strName, {"/a.png"}, 60000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lonely.Done(); }, 10000))
            << "with nobody listening, the start waited for an answer";
        EXPECT_FALSE(lonely.Taken());
    }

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
    QList<QStringList> aReceived;
    channel.m_onFiles = [&aReceived](const QStringList& aPaths) { aReceived << aPaths; };

    // A well-framed message that is not a hand-over: the connection is closed unanswered.
    const int fd = ConnectTo(strName);
    ASSERT_GE(fd, 0);
    const QByteArray bytes = QByteArray::fromHex("00000040") + QByteArray(64, '\x7f');
    ASSERT_EQ(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    const bool bDropped = QTest::qWaitFor([&] { return ClosedByListener(fd); }, 5000);
    // Closed, or reset as the rest of its bytes went unread: no answer either way.
    char cAnswer = 0;
    const ssize_t nAnswer = ::recv(fd, &cAnswer, 1, MSG_DONTWAIT);
    const int nRecvErrno = errno;
    ::close(fd);
    ASSERT_TRUE(bDropped) << "the stranger was not disconnected within 5 s";
    EXPECT_TRUE(nAnswer == 0 || (nAnswer < 0 && nRecvErrno == ECONNRESET))
        << "the stranger was answered: " << nAnswer << " " << std::strerror(nRecvErrno);

    // A start behind it is served after it: once its files are in, the stranger's would be.
    {
        CLaterStart later(strName, {"/home/u/a.png"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !aReceived.isEmpty(); }, 5000))
            << "the start after the stranger did not get through within 5 s";
        EXPECT_TRUE(later.Taken());
    }
    EXPECT_EQ(aReceived, QList<QStringList>{{"/home/u/a.png"}}) << "the stranger's bytes opened";
}

TEST(InstanceChannel, TheSocketLivesInAFolderOfThisUsersAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strUid = QString::number(::geteuid());
    const QString strPrivate = dir.filePath("private"), strOpen = dir.filePath("open");
    const QString strTmp = dir.filePath("tmp"), strOurs = strTmp + "/vexmoor-" + strUid;
    ASSERT_EQ(::mkdir(QFile::encodeName(strPrivate).constData(), 0700), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(strOpen).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(strOpen).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(strPrivate, dir.filePath("link")));
    ForeignIds nobody;
    const bool bRoot = NobodyIds(nobody);
    const QString strTheirs = dir.filePath("theirs");
    ASSERT_EQ(::mkdir(QFile::encodeName(strTheirs).constData(), 0700), 0);
    if (bRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(strTheirs).constData(), nobody.uid, nobody.gid), 0);
    }

    struct Case {
        const char* what;
        QString strRuntime;            // XDG_RUNTIME_DIR; empty: unset
        std::function<void()> prepare; // makes the temporary folder's entry beforehand
        QString strExpectedFolder;     // where the socket goes; empty: nowhere
        bool bNeedsRoot = false;
    };
    const auto makeFolder = [&](mode_t nMode) {
        return [&, nMode] {
            ASSERT_EQ(::mkdir(QFile::encodeName(strOurs).constData(), nMode), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(strOurs).constData(), nMode), 0);
        };
    };
    const Case aCases[] = {
        {"a private runtime folder", strPrivate, [] {}, strPrivate},
        {"no runtime folder: one of our own is made", "", [] {}, strOurs},
        {"our own folder made earlier", "", makeFolder(0700), strOurs},
        {"a runtime folder others may enter", strOpen, [] {}, strOurs},
        {"a runtime folder that is a link", dir.filePath("link"), [] {}, strOurs},
        {"our folder's name taken by a folder others may enter", "", makeFolder(0755), ""},
        {"our folder's name taken by a link to a private folder", "",
         [&] { ASSERT_TRUE(QFile::link(strPrivate, strOurs)); }, ""},
        {"our folder's name taken by a file", "",
         [&] { ASSERT_TRUE(QFile(strOurs).open(QIODevice::WriteOnly)); }, ""},
        {"our folder's name taken by another user's folder", "",
         [&] {
             makeFolder(0700)();
             ASSERT_EQ(::chown(QFile::encodeName(strOurs).constData(), nobody.uid, nobody.gid), 0);
         },
         "", true},
        {"a runtime folder of another user's", strTheirs, [] {}, strOurs, true},
    };
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR");
    const bool bHadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const bool bHadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(strTmp));
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.what);
        if (c.bNeedsRoot && !bRoot)
            continue;
        ASSERT_TRUE(QDir(strTmp).removeRecursively() || !QFileInfo::exists(strTmp));
        ASSERT_TRUE(QDir().mkpath(strTmp));
        c.prepare();
        if (c.strRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.strRuntime));
        const QString strName = CInstanceChannel::DefaultName();
        EXPECT_EQ(QFileInfo(strName).path(), c.strExpectedFolder) << strName.toStdString();
        if (c.strExpectedFolder.isEmpty()) {
            // No channel then: the start runs on its own.
            EXPECT_EQ(CInstanceChannel(strName).Listen(), CInstanceChannel::ListenResult::Failed);
            continue;
        }
        struct stat st {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(c.strExpectedFolder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0077, 0u);
    }
    bHadRuntime ? qputenv("XDG_RUNTIME_DIR", oldRuntime) : qunsetenv("XDG_RUNTIME_DIR");
    bHadTmp ? qputenv("TMPDIR", oldTmp) : qunsetenv("TMPDIR");
}

TEST(InstanceChannel, AnotherUsersProgramIsHandedNothing)
{
    ForeignIds nobody;
    if (!NobodyIds(nobody))
        GTEST_SKIP() << "needs root and a user nobody";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");
    CForeignServer server(strName, nobody);
    ASSERT_TRUE(server.Listening()) << "the other user's program did not start";

    EXPECT_FALSE(CInstanceChannel::HandOver(strName, {"/home/u/Private/bank statement.png"}, 3000));
    // Nor is its socket taken for a program of this user's: the start runs on its own.
    EXPECT_EQ(CInstanceChannel(strName).Listen(), CInstanceChannel::ListenResult::Failed);
    EXPECT_EQ(server.Stop(), 0) << "the other user's program received bytes of the hand-over";
}

TEST(InstanceChannel, AnotherUsersStartIsNotHeard)
{
    ForeignIds nobody;
    if (!NobodyIds(nobody))
        GTEST_SKIP() << "needs root and a user nobody";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");
    CInstanceChannel channel(strName);
    ASSERT_EQ(channel.Listen(), CInstanceChannel::ListenResult::Listening);
    QList<QStringList> aReceived;
    channel.m_onFiles = [&aReceived](const QStringList& aPaths) { aReceived << aPaths; };
    // The folder and the socket opened to everyone, as a careless set-up might leave them.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(strName).constData(), 0777), 0);

    const pid_t pid =
        StartForeignClient(strName, HandOverBytes(10, QByteArray("/etc/x.png\0", 11)), nobody);
    ASSERT_GT(pid, 0);
    int nStatus = -1;
    const bool bEnded = QTest::qWaitFor(
        [&] {
            int nRaw = 0;
            if (::waitpid(pid, &nRaw, WNOHANG) != pid)
                return false;
            nStatus = WIFEXITED(nRaw) ? WEXITSTATUS(nRaw) : -1;
            return true;
        },
        10000);
    if (!bEnded)
        WaitForChild(pid, 0);
    ASSERT_TRUE(bEnded) << "the other user's start did not end within 10 s";
    EXPECT_EQ(nStatus, 0) << "the other user's start was not simply disconnected";
    // A start of this user's after it is served after it: once its files are in, the other
    // user's would be.
    {
        CLaterStart later(strName, {"/home/u/a.png"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !aReceived.isEmpty(); }, 5000))
            << "this user's start after the other's did not get through within 5 s";
        EXPECT_TRUE(later.Taken());
    }
    EXPECT_EQ(aReceived, QList<QStringList>{{"/home/u/a.png"}})
        << "files from another user were opened";
}

TEST(InstanceChannel, OversizedAndHeldConnectionsAreCappedAndAStartStillGetsThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");
    CInstanceChannel channel(strName);
    ASSERT_EQ(channel.Listen(), CInstanceChannel::ListenResult::Listening);
    QList<QStringList> aReceived;
    channel.m_onFiles = [&aReceived](const QStringList& aPaths) { aReceived << aPaths; };

    // A hand-over may carry 1 MiB of paths: one that announces a byte more is refused as soon
    // as its header is in, before any of its payload is kept.
    std::vector<int> aOversized;
    for (const quint32 nAnnounced : {1024u * 1024u + 1u, 16u * 1024u * 1024u}) {
        const int fd = ConnectTo(strName);
        ASSERT_GE(fd, 0);
        aOversized.push_back(fd);
        const QByteArray bytes = HandOverBytes(nAnnounced, QByteArray(4096, 'x'));
        ASSERT_EQ(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    }
    const bool bRefused = QTest::qWaitFor(
        [&] { return std::all_of(aOversized.begin(), aOversized.end(), ClosedByListener); }, 3000);
    CloseAll(aOversized);
    EXPECT_TRUE(bRefused) << "a hand-over announcing more than 1 MiB was not refused at once";
    QStringList aLargest;
    for (int i = 0; i < 1024; ++i)
        aLargest << "/" + QString(1022, QChar('a' + i % 26)); // 1023 bytes and the NUL
    {
        CLaterStart largest(strName, aLargest);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !aReceived.isEmpty(); }, 5000))
            << "a hand-over of exactly 1 MiB did not arrive";
        EXPECT_TRUE(largest.Taken());
    }
    ASSERT_EQ(aReceived.size(), 1);
    EXPECT_EQ(aReceived[0], aLargest);
    aReceived.clear();

    // Many connections that never say a word, then a real start behind them: the channel
    // serves a few at once, newest first, and the start does not wait for the others to
    // time out.
    std::vector<int> aSilent;
    for (int i = 0; i < 200; ++i) {
        aSilent.push_back(ConnectTo(strName));
        ASSERT_GE(aSilent.back(), 0);
    }
    CLaterStart later(strName, {"/home/u/a.png"});
    const bool bArrived = QTest::qWaitFor([&] { return !aReceived.isEmpty(); }, 5000);
    EXPECT_TRUE(later.Taken());
    ASSERT_TRUE(bArrived) << "the start behind 200 silent connections did not get through in 5 s";
    EXPECT_EQ(aReceived, QList<QStringList>{{"/home/u/a.png"}});
    // The start's connection was accepted after all of theirs, and each one accepted beyond
    // the few served closed the oldest at once: the count is final by the time its files
    // are in.
    const auto nStillOpen =
        std::count_if(aSilent.begin(), aSilent.end(), [](int fd) { return !ClosedByListener(fd); });
    CloseAll(aSilent);
    EXPECT_LE(nStillOpen, 8) << "silent connections held at once";
}

TEST(InstanceChannel, OutOfDescriptorsTheChannelWaitsInsteadOfSpinning)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strName = dir.filePath("vexmoor-test");
    CInstanceChannel channel(strName);
    ASSERT_EQ(channel.Listen(), CInstanceChannel::ListenResult::Listening);
    QList<QStringList> aReceived;
    channel.m_onFiles = [&aReceived](const QStringList& aPaths) { aReceived << aPaths; };
    std::vector<int> aWaiting;
    for (int i = 0; i < 20; ++i) {
        aWaiting.push_back(ConnectTo(strName));
        ASSERT_GE(aWaiting.back(), 0);
    }

    // The loop waits for events as the program's does (QTest::qWait sleeps between turns,
    // which would hide a loop that never waits); a timer wakes it now and then.
    QTimer tick;
    int nTicks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&nTicks] { ++nTicks; });
    tick.start(50);
    {
        // The sanitizer checks an object type on its first call with a pipe of its own: the
        // types the loop meets are checked while there are descriptors to spare.
        QSocketNotifier warm(aWaiting.front(), QSocketNotifier::Read);
        warm.setEnabled(false);
        warm.setEnabled(true);
    }

    // Every descriptor the limit allows is taken, so accepting a connection fails with EMFILE
    // while the connections wait in the socket's queue.
    int nHighest = 0;
    for (const QString& strFd : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System))
        nHighest = std::max(nHighest, strFd.toInt());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit lowered = old;
    lowered.rlim_cur = static_cast<rlim_t>(nHighest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> aFill;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        aFill.push_back(fd);
    const int nOpenErrno = errno;

    // Twenty ticks of the timer, in which accepting fails and is retried a few times.
    constexpr int TICKS = 20;
    const double fCpuBefore = ThreadCpuSeconds();
    int nTurns = 0;
    for (const int nEnd = nTicks + TICKS; nTicks < nEnd; ++nTurns)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double fCpu = ThreadCpuSeconds() - fCpuBefore;
    CloseAll(aFill);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(nOpenErrno, EMFILE);
    // Waiting, the loop wakes for the timer and a retry now and then: some tens of turns and
    // a few milliseconds of CPU. Spinning, it turns thousands of times and uses what CPU the
    // machine gives it.
    EXPECT_LT(nTurns, 300) << "the window's thread spun while accepting failed: " << nTurns
                           << " turns of its loop in " << TICKS << " ticks of the timer";
    EXPECT_LT(fCpu, 0.25) << "the window's thread used " << fCpu << " s of CPU in " << TICKS
                          << " ticks of the timer while accepting failed";

    // Descriptors free again: a start gets through.
    CLaterStart later(strName, {"/home/u/b.png"});
    const bool bArrived = QTest::qWaitFor([&] { return !aReceived.isEmpty(); }, 5000);
    EXPECT_TRUE(later.Taken());
    CloseAll(aWaiting);
    EXPECT_TRUE(bArrived) << "the start did not get through within 5 s of descriptors coming free";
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
