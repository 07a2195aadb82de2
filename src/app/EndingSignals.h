#pragma once
// How the window's program ends on SIGTERM, SIGINT or SIGHUP (a logout, a kill, Ctrl+C in a
// terminal): the temporary file of a save in progress and the single-instance socket go at
// once, from the signal handler, and then the event loops end so the program finishes in
// order. Modified documents are not asked about.

#include <QObject>

class QSocketNotifier;

class CEndingSignals : public QObject
{
public:
    // Catches the signals from now on, except those the caller chose to ignore. Needs the
    // application object, and runs on the window's thread, which then handles every one. A program
    // whose window does not get back to its event loop within a moment (a long save) ends from the
    // handler, as the signal would have ended it; so does a second signal.
    CEndingSignals();
    // Gives the signals back their earlier handling.
    ~CEndingSignals() override;
    CEndingSignals(const CEndingSignals&) = delete;
    CEndingSignals& operator=(const CEndingSignals&) = delete;

    // The signal that came; 0 while none has.
    static int Caught();

private:
    QSocketNotifier* m_pNotifier = nullptr;
    int m_afdWake[2] = {-1, -1}; // the handler writes, the event loop reads
};
