#include "app/InstanceChannel.h"

#include "app/PathNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The first word of every hand-over, so a stray connection is told apart from a start.
constexpr quint32 HAND_OVER_MAGIC = 0x56584d31; // "VXM1"
constexpr char HAND_OVER_TAKEN = '1';
// A hand-over never carries more than this (some thousands of paths); anything larger is not
// one of ours.
constexpr quint32 MAX_HAND_OVER_BYTES = 1024 * 1024;
// Connections read at once. A start sends its whole hand-over the moment it connects, so at
// the limit a new connection pushes out the oldest, the least likely to be a start. With the
// frame's limit this bounds what the connections hold: 8 MiB at most.
constexpr std::size_t MAX_CONNECTIONS = 8;
// A connection that has not said its piece by then is dropped; a start gives up no sooner.
constexpr int CONNECTION_TIMEOUT_MS = 10000;
// Out of descriptors, accepting pauses this long: the queue of connections would wake the
// loop again at once, and they wait there in order meanwhile.
constexpr int ACCEPT_PAUSE_MS = 200;

void AppendWord(QByteArray& bytes, quint32 nWord)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        bytes += static_cast<char>((nWord >> nShift) & 0xFF);
}

quint32 WordAt(const QByteArray& bytes, int nAt)
{
    quint32 nWord = 0;
    for (int i = 0; i < 4; ++i)
        nWord = (nWord << 8) | static_cast<quint8>(bytes[nAt + i]);
    return nWord;
}

// The socket address of path; false when the path is empty or too long for one.
bool SocketAddress(const QByteArray& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    // An empty path would name a socket of the abstract namespace, which anyone may bind.
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// The other end of a connected socket runs as this user: the listening program for a start,
// the start for the listening program.
bool PeerIsThisUser(int fd)
{
    ucred cred{};
    socklen_t nSize = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nSize) == 0 && nSize == sizeof cred &&
           cred.uid == ::geteuid();
}

QString DisplayKey()
{
    QString strDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (strDisplay.isEmpty())
        strDisplay = qEnvironmentVariable("DISPLAY");
    if (strDisplay.isEmpty())
        strDisplay = "none";
    QString strKey;
    for (const QChar c : strDisplay)
        strKey += c.isLetterOrNumber() || c == '.' || c == '-' ? c : QChar('_');
    return strKey;
}

// A folder itself (not a link to one) that this user owns and nobody else may enter.
bool IsPrivateFolder(const QByteArray& folder)
{
    struct stat st {
    };
    return ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Closes the descriptor it owns.
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The socket file of the channel listening in this process, for RemoveListeningSocket: fixed
// storage a signal handler may read. The path and its identity are written before the flag is
// raised, and the flag is lowered before they change.
constexpr std::size_t SOCKET_PATH_BYTES = sizeof(sockaddr_un::sun_path);
char g_szSocketPath[SOCKET_PATH_BYTES];
dev_t g_nSocketDevice = 0;
ino_t g_nSocketInode = 0;
volatile std::sig_atomic_t g_bSocketListening = 0;

// The socket file at path is still the one with that identity (no later program's).
bool IsSameFile(const char* pszPath, dev_t nDevice, ino_t nInode)
{
    struct stat st {
    };
    return ::lstat(pszPath, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == nDevice &&
           st.st_ino == nInode;
}

} // namespace

// One later start's connection: its bytes are gathered until the hand-over is whole.
class CInstanceChannel::CConnection : public QObject
{
public:
    CConnection(CInstanceChannel& channel, int fd) : QObject(&channel), m_channel(channel), m_fd(fd)
    {
        m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
        // A connection that says nothing is dropped before it can pile up.
        QTimer::singleShot(CONNECTION_TIMEOUT_MS, this, [this] { Drop(); });
    }
    ~CConnection() override { Close(); }

    // Reads what has come; serves the hand-over once it is whole.
    void OnReadable();
    // Closes the connection and leaves the channel; the object goes once the loop is back.
    void Drop()
    {
        if (m_fd < 0)
            return;
        Close();
        m_channel.Forget(this);
        deleteLater();
    }

private:
    void Close()
    {
        if (m_fd < 0)
            return;
        m_pNotifier->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

    CInstanceChannel& m_channel;
    int m_fd;
    QSocketNotifier* m_pNotifier = nullptr;
    QByteArray m_bytes;
    quint32 m_nLength = 0; // the payload's length, once the header is in
};

void CInstanceChannel::CConnection::OnReadable()
{
    // Only the bytes the hand-over still lacks are read: the header's 8 first, then as
    // many as it announces, so nothing larger than one hand-over is ever held.
    for (;;) {
        const qsizetype nWanted =
            (m_bytes.size() < 8 ? 8 : 8 + static_cast<qsizetype>(m_nLength)) - m_bytes.size();
        if (nWanted == 0)
            break;
        char aChunk[4096];
        const ssize_t n = ::recv(m_fd, aChunk,
                                 static_cast<std::size_t>(std::min<qsizetype>(
                                     nWanted, static_cast<qsizetype>(sizeof aChunk))),
                                 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // the rest is still on its way
        if (n <= 0)
            return Drop(); // the other side closed, or failed, before its hand-over was whole
        m_bytes.append(aChunk, n);
        if (m_bytes.size() == 8) {
            m_nLength = WordAt(m_bytes, 4);
            if (WordAt(m_bytes, 0) != HAND_OVER_MAGIC || m_nLength > MAX_HAND_OVER_BYTES)
                return Drop(); // not one of ours
            m_bytes.reserve(8 + static_cast<qsizetype>(m_nLength));
        }
    }
    QStringList aPaths;
    for (const QByteArray& path : m_bytes.mid(8).split('\0')) {
        if (!path.isEmpty())
            aPaths << PathToQt(std::string_view(path.constData(), path.size()));
    }
    ::send(m_fd, &HAND_OVER_TAKEN, 1, MSG_NOSIGNAL);
    m_channel.OnHandOver(aPaths);
    Drop();
}

CInstanceChannel::CInstanceChannel(QString strName) : m_strName(std::move(strName)) {}

CInstanceChannel::~CInstanceChannel()
{
    // The connections, children of this object, close their own sockets.
    if (m_fdListen < 0)
        return;
    delete m_pListenNotifier;
    ::close(m_fdListen);
    const QByteArray path = QFile::encodeName(m_strName);
    if (g_bSocketListening && std::strcmp(g_szSocketPath, path.constData()) == 0) {
        g_bSocketListening = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // A signal may have removed the file already, and a program started since may have made
    // its own there.
    if (IsSameFile(path.constData(), m_nSocketDevice, m_nSocketInode))
        ::unlink(path.constData());
}

QString CInstanceChannel::DefaultName()
{
    const QString strSocket = "/vexmoor-" + DisplayKey();
    const QString strRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!strRuntime.isEmpty() && IsPrivateFolder(QFile::encodeName(strRuntime)))
        return strRuntime + strSocket;
    // No runtime folder of this user's alone (su and sudo may keep another user's, or none):
    // one under the temporary folder, where anyone could have made it first, so it is used
    // only when it is this user's and closed to everyone else.
    const QString strFolder = QDir::tempPath() + QString("/vexmoor-%1").arg(::geteuid());
    const QByteArray folder = QFile::encodeName(strFolder);
    if (::mkdir(folder.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vexmoor: %s: %s; this start runs on its own\n", folder.constData(),
                     std::strerror(errno));
        return {};
    }
    if (!IsPrivateFolder(folder)) {
        std::fprintf(stderr,
                     "vexmoor: %s is not a folder of this user's alone; this start runs on its "
                     "own\n",
                     folder.constData());
        return {};
    }
    return strFolder + strSocket;
}

bool CInstanceChannel::HandOver(const QString& strName, const QStringList& aPaths, int nTimeoutMs)
{
    // magic, payload length, then the paths' bytes (UTF-8 where they are text), each ended by
    // a NUL (which no path holds)
    QByteArray payload;
    for (const QString& strPath : aPaths)
        payload += QByteArray::fromStdString(PathFromQt(strPath)) + '\0';
    sockaddr_un address;
    if (payload.size() > MAX_HAND_OVER_BYTES || !SocketAddress(QFile::encodeName(strName), address))
        return false;
    QByteArray framed;
    AppendWord(framed, HAND_OVER_MAGIC);
    AppendWord(framed, static_cast<quint32>(payload.size()));
    framed += payload;

    const CFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return false;
    // A listening socket takes the connection at once; a stale file refuses it. The paths go
    // only to a program of this user's.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !PeerIsThisUser(fd.Get()))
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto msLeft = [&] {
        return static_cast<int>(std::max<qint64>(0, nTimeoutMs - clock.elapsed()));
    };
    for (qsizetype nSent = 0; nSent < framed.size();) {
        pollfd wait{fd.Get(), POLLOUT, 0};
        if (::poll(&wait, 1, msLeft()) <= 0)
            return false;
        const ssize_t n = ::send(fd.Get(), framed.constData() + nSent,
                                 static_cast<std::size_t>(framed.size() - nSent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        nSent += std::max<ssize_t>(n, 0);
    }
    // The answer comes once the files are queued for opening.
    for (;;) {
        pollfd wait{fd.Get(), POLLIN, 0};
        if (::poll(&wait, 1, msLeft()) <= 0)
            return false;
        char cAnswer = 0;
        const ssize_t n = ::recv(fd.Get(), &cAnswer, 1, 0);
        if (n == 1)
            return cAnswer == HAND_OVER_TAKEN;
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
}

CInstanceChannel::ListenResult CInstanceChannel::Listen()
{
    if (m_fdListen >= 0)
        return ListenResult::Listening;
    const QByteArray path = QFile::encodeName(m_strName);
    sockaddr_un address;
    if (!SocketAddress(path, address))
        return ListenResult::Failed;
    const auto* pAddress = reinterpret_cast<const sockaddr*>(&address);
    // Someone answering there is a program that started meanwhile (a full queue of
    // connections is someone too), unless it runs as another user; otherwise a socket file
    // there is what a program that crashed left behind, and it is replaced.
    {
        const CFileDescriptor probe(
            ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (probe.Get() >= 0) {
            if (::connect(probe.Get(), pAddress, sizeof(address)) == 0)
                return PeerIsThisUser(probe.Get()) ? ListenResult::OtherRunning
                                                   : ListenResult::Failed;
            if (errno == EAGAIN)
                return ListenResult::OtherRunning;
        }
    }
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return ListenResult::Failed;
    // The socket is made the user's alone before it takes any connection.
    struct stat st {
    };
    if (::bind(fd, pAddress, sizeof(address)) != 0 ||
        ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::lstat(path.constData(), &st) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return ListenResult::Failed;
    }
    m_fdListen = fd;
    m_nSocketDevice = st.st_dev;
    m_nSocketInode = st.st_ino;
    g_bSocketListening = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(g_szSocketPath, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    g_nSocketDevice = st.st_dev;
    g_nSocketInode = st.st_ino;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_bSocketListening = 1;

    m_pListenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pListenNotifier, &QSocketNotifier::activated, this,
            &CInstanceChannel::OnNewConnection);
    return ListenResult::Listening;
}

void CInstanceChannel::RemoveListeningSocket()
{
    if (!g_bSocketListening)
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (IsSameFile(g_szSocketPath, g_nSocketDevice, g_nSocketInode))
        ::unlink(g_szSocketPath);
}

void CInstanceChannel::OnNewConnection()
{
    // A few at a time, so a flood of connections cannot hold the window's thread.
    for (std::size_t nTaken = 0; nTaken < 4 * MAX_CONNECTIONS;) {
        const int fd = ::accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                PauseAccepting(); // out of descriptors or memory
            return;
        }
        ++nTaken;
        // Only this user's own starts are heard (the socket's mode keeps others out too).
        if (!PeerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (m_aConnections.size() >= MAX_CONNECTIONS)
            m_aConnections.front()->Drop();
        auto* pConnection = new CConnection(*this, fd); // a child of this channel
        m_aConnections.push_back(pConnection);
        // A start has usually sent its whole hand-over by now: it is served before a newer
        // connection could push it out.
        pConnection->OnReadable();
    }
}

void CInstanceChannel::PauseAccepting()
{
    m_pListenNotifier->setEnabled(false);
    QTimer::singleShot(ACCEPT_PAUSE_MS, this, [this] { m_pListenNotifier->setEnabled(true); });
}

void CInstanceChannel::Forget(CConnection* pConnection)
{
    m_aConnections.erase(std::remove(m_aConnections.begin(), m_aConnections.end(), pConnection),
                         m_aConnections.end());
}

void CInstanceChannel::OnHandOver(const QStringList& aPaths)
{
    // Opening may ask questions in dialogs of its own: it runs after the socket's handler.
    QTimer::singleShot(0, this, [this, aPaths] {
        if (m_onFiles)
            m_onFiles(aPaths);
    });
}
