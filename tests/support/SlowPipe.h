#pragma once
// A named pipe that hands a file's bytes to whoever opens it for reading, a few at a time, as
// the event loop turns: a read of it lasts as long as the test wants, whatever the machine's
// speed. Feeding stops while paused; Finish writes the rest and closes the pipe.

#include <QObject>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexmoor::test
{

class CSlowPipe : public QObject
{
public:
    // Makes the pipe at strPath; Created() says whether that worked.
    CSlowPipe(const QString& strPath, std::vector<std::uint8_t> aBytes, std::size_t nPerTick)
        : m_aBytes(std::move(aBytes)), m_nPerTick(nPerTick)
    {
        // A reader that stops early must not end the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        m_bCreated = mkfifo(strPath.toLocal8Bit().constData(), 0600) == 0;
        m_strPath = strPath;
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { Feed(m_nPerTick); });
        if (m_bCreated)
            m_timer.start();
    }
    ~CSlowPipe() override
    {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_strPath.toLocal8Bit().constData());
    }

    bool Created() const { return m_bCreated; }
    // Bytes handed over so far.
    std::size_t Written() const { return m_nWritten; }
    void Pause() { m_bPaused = true; }
    // Writes everything that is left (as fast as the reader takes it) and closes the pipe.
    void Finish()
    {
        m_bPaused = false;
        m_bFinishing = true;
    }
    // Everything was written, or the reader closed the pipe before taking it all.
    bool Finished() const { return m_bCreated && (m_bBroken || m_nWritten == m_aBytes.size()); }

private:
    void Feed(std::size_t nAtMost)
    {
        // The writer end opens once a reader has opened the other one.
        if (m_fd < 0 && !Finished())
            m_fd = open(m_strPath.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0 || m_bPaused)
            return;
        std::size_t nLeft = m_aBytes.size() - m_nWritten;
        if (!m_bFinishing && nLeft > nAtMost)
            nLeft = nAtMost;
        while (nLeft > 0) {
            const ssize_t n = write(m_fd, m_aBytes.data() + m_nWritten, nLeft);
            if (n < 0 && errno == EPIPE) {
                m_bBroken = true;
                break;
            }
            if (n <= 0)
                break; // the pipe is full: next tick
            m_nWritten += static_cast<std::size_t>(n);
            nLeft -= static_cast<std::size_t>(n);
        }
        if (Finished()) {
            close(m_fd);
            m_fd = -1;
            m_timer.stop();
        }
    }

    std::vector<std::uint8_t> m_aBytes;
    std::size_t m_nPerTick;
    QString m_strPath;
    QTimer m_timer;
    int m_fd = -1;
    std::size_t m_nWritten = 0;
    bool m_bCreated = false;
    bool m_bPaused = false;
    bool m_bFinishing = false;
    bool m_bBroken = false;
};

} // namespace vexmoor::test
