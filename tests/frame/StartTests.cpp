// What a desktop sees of the program before its window: the desktop entry it installs or
// registers, and the channel through which a later start hands its files to the running one.

#include "app/DesktopEntry.h"
#include "app/InstanceChannel.h"
#include "document/FormatTable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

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

} // namespace
