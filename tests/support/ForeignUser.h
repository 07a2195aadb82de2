#pragma once
// Another user at the other end of a local socket, for tests that run as root: a child
// process that takes the uid and gid of "nobody" and serves or connects there. The children
// make only system calls (the test program has threads of its own by the time they fork),
// and every wait has a bound, so a test that fails cannot hang.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexmoor::test
{

struct ForeignIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The ids of "nobody"; false when the test is not root or there is no such user (then the
// test skips).
inline bool NobodyIds(ForeignIds& ids)
{
    const passwd* pEntry = ::getpwnam("nobody");
    if (::geteuid() != 0 || !pEntry || pEntry->pw_uid == 0)
        return false;
    ids = {pEntry->pw_uid, pEntry->pw_gid};
    return true;
}

// Becomes that user, in a child; false when it could not.
inline bool BecomeForeign(const ForeignIds& ids)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(ids.gid) == 0 && ::setuid(ids.uid) == 0;
}

// Waits for the child to end, at most nTimeoutMs (then kills it); its exit status, -1 when it
// did not end by itself.
inline int WaitForChild(pid_t pid, int nTimeoutMs)
{
    for (int nWaited = 0;; nWaited += 10) {
        int nStatus = 0;
        const pid_t ended = ::waitpid(pid, &nStatus, WNOHANG);
        if (ended == pid)
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        if (ended < 0 || nWaited >= nTimeoutMs)
            break;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// A program of another user listening at a path: the socket file is bound there (as root, so
// the folder may be root's own) and made the other user's, then the child becomes that user
// and listens, so SO_PEERCRED names that user. It reads whatever any connection sends,
// answers "taken" as the real program does, and counts the bytes it got until Stop.
class CForeignServer
{
public:
    CForeignServer(const QString& strPath, const ForeignIds& ids)
    {
        const QByteArray path = strPath.toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path) ||
            ::pipe(m_afdStop) != 0 || ::pipe(m_afdReport) != 0)
            return;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        m_pid = ::fork();
        if (m_pid == 0)
            Serve(address, ids); // never returns
        ::close(m_afdStop[0]);
        ::close(m_afdReport[1]);
        // The child says it listens with one byte.
        char cReady = 0;
        pollfd wait{m_afdReport[0], POLLIN, 0};
        m_bListening =
            m_pid > 0 && ::poll(&wait, 1, 5000) == 1 && ::read(m_afdReport[0], &cReady, 1) == 1;
    }
    ~CForeignServer() { Stop(); }
    CForeignServer(const CForeignServer&) = delete;
    CForeignServer& operator=(const CForeignServer&) = delete;

    bool Listening() const { return m_bListening; }

    // Ends the server; the bytes it received in all (-1 when it could not say).
    long Stop()
    {
        if (m_pid <= 0)
            return -1;
        ::close(m_afdStop[1]);
        long nReceived = -1;
        pollfd wait{m_afdReport[0], POLLIN, 0};
        if (::poll(&wait, 1, 5000) == 1 &&
            ::read(m_afdReport[0], &nReceived, sizeof nReceived) != sizeof nReceived)
            nReceived = -1;
        ::close(m_afdReport[0]);
        WaitForChild(m_pid, 5000);
        m_pid = -1;
        m_nReceived = nReceived;
        return m_nReceived;
    }

private:
    [[noreturn]] void Serve(const sockaddr_un& address, const ForeignIds& ids)
    {
        ::close(m_afdStop[1]);
        ::close(m_afdReport[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chown(address.sun_path, ids.uid, ids.gid) != 0 ||
            ::chmod(address.sun_path, 0777) != 0 || !BecomeForeign(ids) || ::listen(fd, 16) != 0)
            ::_exit(1);
        const char cReady = 'L';
        if (::write(m_afdReport[1], &cReady, 1) != 1)
            ::_exit(1);
        long nReceived = 0;
        for (;;) {
            pollfd aWait[2] = {{fd, POLLIN, 0}, {m_afdStop[0], POLLIN, 0}};
            if (::poll(aWait, 2, 30000) <= 0 || aWait[1].revents != 0)
                break;
            const int fdPeer = ::accept(fd, nullptr, nullptr);
            if (fdPeer < 0)
                continue;
            // Whatever comes within a moment, then the answer a start waits for.
            char aChunk[4096];
            long nHere = 0;
            for (;;) {
                pollfd wait{fdPeer, POLLIN, 0};
                if (::poll(&wait, 1, 500) <= 0)
                    break;
                const ssize_t n = ::read(fdPeer, aChunk, sizeof aChunk);
                if (n <= 0)
                    break;
                nHere += n;
            }
            if (nHere > 0 && ::send(fdPeer, "1", 1, MSG_NOSIGNAL) != 1) {
                // The start went away: nothing to tell it.
            }
            nReceived += nHere;
            ::close(fdPeer);
        }
        if (::write(m_afdReport[1], &nReceived, sizeof nReceived) != sizeof nReceived)
            ::_exit(1);
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_afdStop[2] = {-1, -1};
    int m_afdReport[2] = {-1, -1};
    bool m_bListening = false;
    long m_nReceived = -1;
};

// Connects to the socket at strPath as the other user, in a child, and sends the bytes. The
// child's exit status: 0 when the listener closed the connection without an answer, 1 when
// it answered, 2 when the connection could not be made, 3 on a timeout, -1 on a crash.
inline pid_t StartForeignClient(const QString& strPath, const QByteArray& bytes,
                                const ForeignIds& ids)
{
    const QByteArray path = strPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || !BecomeForeign(ids) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(2);
    if (::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) < 0)
        ::_exit(0); // dropped at once
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 8000) <= 0)
        ::_exit(3);
    char cAnswer = 0;
    ::_exit(::recv(fd, &cAnswer, 1, 0) == 1 ? 1 : 0);
}

} // namespace vexmoor::test
