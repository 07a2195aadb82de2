#include "app/EndingSignals.h"

#include "app/InstanceChannel.h"
#include "document/ImageFile.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
// How long the window has, from the signal, to end in order before the handler ends it.
constexpr unsigned GRACE_SECONDS = 3;

volatile std::sig_atomic_t g_nCaught = 0;
// The window's thread, the one that writes files: it blocks these signals while it creates a
// temporary and marks it for removal, which holds off a handler there, not on another thread.
pthread_t g_windowThread;
volatile std::sig_atomic_t g_fdWake = -1;
struct sigaction g_aOldActions[std::size(ENDING_SIGNALS)];

// Ends the process the way nSignal does by default, from within a handler.
[[noreturn]] void EndBySignal(int nSignal)
{
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(nSignal);
    _exit(128 + nSignal); // only if the signal was blocked in some way
}

extern "C" void OnEndingSignal(int nSignal)
{
    const int nErrno = errno;
    if (!pthread_equal(pthread_self(), g_windowThread)) {
        pthread_kill(g_windowThread, nSignal);
        errno = nErrno;
        return;
    }
    RemovePendingTempFile();
    CInstanceChannel::RemoveListeningSocket();
    // A second signal: the first is still not answered, or the sender insists.
    if (g_nCaught != 0)
        EndBySignal(nSignal);
    g_nCaught = nSignal;
    alarm(GRACE_SECONDS);
    const char cWake = 1;
    if (g_fdWake >= 0 && write(g_fdWake, &cWake, 1) < 0) {
        // A full pipe has its wake-up already.
    }
    errno = nErrno;
}

// The window did not end within its grace: it ends as the first signal would have ended it.
extern "C" void OnGraceOver(int)
{
    EndBySignal(g_nCaught != 0 ? static_cast<int>(g_nCaught) : SIGTERM);
}

} // namespace

CEndingSignals::CEndingSignals()
{
    if (pipe2(m_afdWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no way to wake the loop: the signals keep ending the program outright
    g_fdWake = m_afdWake[1];
    g_windowThread = pthread_self();
    m_pNotifier = new QSocketNotifier(m_afdWake[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] {
        char aDrained[16];
        while (read(m_afdWake[0], aDrained, sizeof aDrained) > 0) {
        }
        // exit, not quit: quit would close the windows, and a modified document would ask.
        QCoreApplication::exit(0);
    });

    struct sigaction action {
    };
    action.sa_handler = &OnGraceOver;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = &OnEndingSignal;
    for (const int nSignal : ENDING_SIGNALS)
        sigaddset(&action.sa_mask, nSignal); // one handler at a time
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(ENDING_SIGNALS[i], nullptr, &g_aOldActions[i]) == 0 &&
            g_aOldActions[i].sa_handler != SIG_IGN)
            sigaction(ENDING_SIGNALS[i], &action, nullptr);
    }
}

// The alarm's handler stays: a grace that began still holds for the program's last steps.
CEndingSignals::~CEndingSignals()
{
    if (m_afdWake[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
        sigaction(ENDING_SIGNALS[i], &g_aOldActions[i], nullptr);
    g_fdWake = -1;
    delete m_pNotifier;
    close(m_afdWake[0]);
    close(m_afdWake[1]);
}

int CEndingSignals::Caught()
{
    return g_nCaught;
}
