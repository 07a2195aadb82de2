#pragma once
// One running program per user and display: a later start hands its files to the program
// that is already running, over a local socket only this user can reach.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QSocketNotifier;

class CInstanceChannel : public QObject
{
public:
    // strName: the socket's path; DefaultName() for this user and display. An empty name is
    // no channel: nothing is handed over and Listen fails.
    explicit CInstanceChannel(QString strName);
    ~CInstanceChannel() override;

    // A socket in the user's runtime folder, or where there is none (or it is not this user's
    // alone) in a folder of this user's alone under the temporary folder, made when missing.
    // Named after the display, so sessions on two displays each have their own program.
    // Empty when no such folder can be had (then the start runs on its own); the reason is
    // written to standard error.
    static QString DefaultName();

    // Hands the files (absolute paths) to the program listening at strName. True once it has
    // taken them; false when none answers within nTimeoutMs, or when the one answering runs
    // as another user (it is told nothing). Needs no application object, so a start that
    // only hands over never loads the desktop's fonts and styles.
    static bool HandOver(const QString& strName, const QStringList& aPaths, int nTimeoutMs = 10000);
    bool HandOver(const QStringList& aPaths, int nTimeoutMs = 10000) const
    {
        return HandOver(m_strName, aPaths, nTimeoutMs);
    }

    enum class ListenResult { Listening, OtherRunning, Failed };
    // Answers later starts from now on. A socket left behind by a program that ended without
    // closing it is replaced; OtherRunning means a program of this user started meanwhile
    // answers it. Failed when the socket cannot be made, or another user answers there.
    ListenResult Listen();

    // Removes the socket file of the channel listening in this process, if it is still the
    // one it made. Safe to call from a signal handler.
    static void RemoveListeningSocket();

    // Called, from the event loop, with the files each later start hands over.
    std::function<void(const QStringList&)> m_onFiles;

private:
    class CConnection;
    void OnNewConnection();
    void OnHandOver(const QStringList& aPaths);
    void Forget(CConnection* pConnection);
    void PauseAccepting();

    QString m_strName;
    int m_fdListen = -1;
    QSocketNotifier* m_pListenNotifier = nullptr;
    // The socket file this channel made, told apart from one a later program makes there.
    std::uint64_t m_nSocketDevice = 0;
    std::uint64_t m_nSocketInode = 0;
    // The connections being read, oldest first; they are children of this object.
    std::vector<CConnection*> m_aConnections;
};
