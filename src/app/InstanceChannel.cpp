#include "app/InstanceChannel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The first word of every hand-over, so a stray connection is told apart from a start.
constexpr quint32 HAND_OVER_MAGIC = 0x56584d31; // "VXM1"
constexpr char HAND_OVER_TAKEN = '1';
constexpr int CONNECT_TIMEOUT_MS = 1000;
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

CInstanceChannel::CInstanceChannel(QString strName) : m_strName(std::move(strName)) {}

CInstanceChannel::~CInstanceChannel()
{
    if (m_pServer)
        m_pServer->close(); // removes the socket file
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
    // magic, payload length, then the paths in UTF-8, each ended by a NUL (which no path holds)
    QByteArray payload;
    for (const QString& strPath : aPaths)
        payload += strPath.toUtf8() + '\0';
    const QByteArray path = QFile::encodeName(strName);
    sockaddr_un address{};
    if (payload.size() > MAX_HAND_OVER_BYTES ||
        static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    QByteArray framed;
    AppendWord(framed, HAND_OVER_MAGIC);
    AppendWord(framed, static_cast<quint32>(payload.size()));
    framed += payload;

    const CFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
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
    if (!m_pServer) {
        m_pServer = new QLocalServer(this);
        m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_pServer, &QLocalServer::newConnection, this, &CInstanceChannel::OnNewConnection);
    }
    // Someone answering there is a program that started meanwhile; otherwise a socket file
    // there is what a program that crashed left behind. (Listening would replace it without
    // asking, so the question comes first.)
    {
        QLocalSocket probe;
        probe.connectToServer(m_strName);
        if (probe.waitForConnected(CONNECT_TIMEOUT_MS))
            return ListenResult::OtherRunning;
    }
    QLocalServer::removeServer(m_strName);
    return m_pServer->listen(m_strName) ? ListenResult::Listening : ListenResult::Failed;
}

void CInstanceChannel::OnNewConnection()
{
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] {
            const QByteArray head = pSocket->peek(8);
            if (head.size() < 8)
                return; // the rest is still on its way
            const quint32 nLength = WordAt(head, 4);
            if (WordAt(head, 0) != HAND_OVER_MAGIC || nLength > MAX_HAND_OVER_BYTES) {
                pSocket->abort(); // not one of ours
                return;
            }
            if (pSocket->bytesAvailable() < 8 + static_cast<qint64>(nLength))
                return;
            pSocket->skip(8);
            const QByteArray payload = pSocket->read(nLength);
            QStringList aPaths;
            for (const QByteArray& path : payload.split('\0')) {
                if (!path.isEmpty())
                    aPaths << QString::fromUtf8(path);
            }
            pSocket->putChar(HAND_OVER_TAKEN);
            pSocket->flush();
            pSocket->disconnectFromServer();
            // Opening may ask questions in dialogs of its own: it runs after this handler.
            QTimer::singleShot(0, this, [this, aPaths] {
                if (m_onFiles)
                    m_onFiles(aPaths);
            });
        });
        // A connection that says nothing is dropped before it can pile up.
        QTimer::singleShot(30000, pSocket, [pSocket = QPointer(pSocket)] {
            if (pSocket)
                pSocket->abort();
        });
    }
}
