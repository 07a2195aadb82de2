#include "app/InstanceChannel.h"

#include "app/PathNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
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
// A connection that has not said its piece by then is dropped.
constexpr int CONNECTION_TIMEOUT_MS = 30000;
// A hand-over never carries more than this; anything larger is not one of ours.
constexpr quint32 MAX_HAND_OVER_BYTES = 16 * 1024 * 1024;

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

// The socket address of path; false when the path is too long for one.
bool SocketAddress(const QByteArray& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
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

} // namespace

// One later start's connection: its bytes are gathered until the hand-over is whole.
class CInstanceChannel::CConnection : public QObject
{
public:
    CConnection(CInstanceChannel& channel, int fd) : QObject(&channel), m_channel(channel), m_fd(fd)
    {
        auto* pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
        // A connection that says nothing is dropped before it can pile up.
        QTimer::singleShot(CONNECTION_TIMEOUT_MS, this, [this] { Drop(); });
    }
    ~CConnection() override { Close(); }

private:
    void OnReadable()
    {
        char aChunk[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, aChunk, sizeof aChunk, 0);
            if (n > 0) {
                m_bytes.append(aChunk, n);
                if (m_bytes.size() > 8 + static_cast<qsizetype>(MAX_HAND_OVER_BYTES))
                    return Drop();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return Drop(); // the other side closed, or failed, before its hand-over was whole
        }
        if (m_bytes.size() < 8)
            return; // the rest is still on its way
        const quint32 nLength = WordAt(m_bytes, 4);
        if (WordAt(m_bytes, 0) != HAND_OVER_MAGIC || nLength > MAX_HAND_OVER_BYTES)
            return Drop(); // not one of ours
        if (m_bytes.size() < 8 + static_cast<qsizetype>(nLength))
            return;
        QStringList aPaths;
        for (const QByteArray& path : m_bytes.mid(8, nLength).split('\0')) {
            if (!path.isEmpty())
                aPaths << PathToQt(std::string_view(path.constData(), path.size()));
        }
        ::send(m_fd, &HAND_OVER_TAKEN, 1, MSG_NOSIGNAL);
        m_channel.OnHandOver(aPaths);
        Drop();
    }

    void Drop()
    {
        Close();
        deleteLater();
    }

    void Close()
    {
        if (m_fd < 0)
            return;
        for (QSocketNotifier* pNotifier : findChildren<QSocketNotifier*>())
            pNotifier->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

    CInstanceChannel& m_channel;
    int m_fd;
    QByteArray m_bytes;
};

CInstanceChannel::CInstanceChannel(QString strName) : m_strName(std::move(strName)) {}

CInstanceChannel::~CInstanceChannel()
{
    // The connections, children of this object, close their own sockets.
    if (m_fdListen >= 0) {
        delete m_pListenNotifier;
        ::close(m_fdListen);
        ::unlink(QFile::encodeName(m_strName).constData());
    }
}

QString CInstanceChannel::DefaultName()
{
    const QString strRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtime(strRuntime);
    if (!strRuntime.isEmpty() && runtime.isDir() && runtime.ownerId() == ::getuid())
        return strRuntime + "/vexmoor-" + DisplayKey();
    return QDir::tempPath() + QString("/vexmoor-%1-%2").arg(::getuid()).arg(DisplayKey());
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
    // A listening socket takes the connection at once; a stale file refuses it.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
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
    // connections is someone too); otherwise a socket file there is what a program that
    // crashed left behind, and it is replaced.
    {
        const CFileDescriptor probe(
            ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (probe.Get() >= 0 &&
            (::connect(probe.Get(), pAddress, sizeof(address)) == 0 || errno == EAGAIN))
            return ListenResult::OtherRunning;
    }
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return ListenResult::Failed;
    // The socket is made the user's alone before it takes any connection.
    if (::bind(fd, pAddress, sizeof(address)) != 0 ||
        ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return ListenResult::Failed;
    }
    m_fdListen = fd;
    m_pListenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pListenNotifier, &QSocketNotifier::activated, this,
            &CInstanceChannel::OnNewConnection);
    return ListenResult::Listening;
}

void CInstanceChannel::OnNewConnection()
{
    for (;;) {
        const int fd = ::accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            new CConnection(*this, fd); // a child of this channel, gone when it is done
        else if (errno != EINTR)
            return;
    }
}

void CInstanceChannel::OnHandOver(const QStringList& aPaths)
{
    // Opening may ask questions in dialogs of its own: it runs after the socket's handler.
    QTimer::singleShot(0, this, [this, aPaths] {
        if (m_onFiles)
            m_onFiles(aPaths);
    });
}
