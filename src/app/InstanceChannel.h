#pragma once
// One running program per user and display: a later start hands its files to the program
// that is already running, over a local socket only this user can reach.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

class CInstanceChannel : public QObject
{
public:
    // strName: the socket's path; DefaultName() for this user and display.
    explicit CInstanceChannel(QString strName);
    ~CInstanceChannel() override;

    // A socket in the user's runtime folder (a private temporary one where there is none),
    // named after the display, so sessions on two displays each have their own program.
    static QString DefaultName();

    // Hands the files (absolute paths) to the program listening at strName. True once it has
    // taken them; false when none answers within nTimeoutMs. Needs no application object, so
    // a start that only hands over never loads the desktop's fonts and styles.
    static bool HandOver(const QString& strName, const QStringList& aPaths, int nTimeoutMs = 10000);
    bool HandOver(const QStringList& aPaths, int nTimeoutMs = 10000) const
    {
        return HandOver(m_strName, aPaths, nTimeoutMs);
    }

    enum class ListenResult { Listening, OtherRunning, Failed };
    // Answers later starts from now on. A socket left behind by a program that ended without
    // closing it is replaced; OtherRunning means a program started meanwhile answers it.
    ListenResult Listen();

    // Called, from the event loop, with the files each later start hands over.
    std::function<void(const QStringList&)> m_onFiles;

private:
    class CConnection;
    void OnNewConnection();
    void OnHandOver(const QStringList& aPaths);

    QString m_strName;
    int m_fdListen = -1;
    QSocketNotifier* m_pListenNotifier = nullptr;
};
