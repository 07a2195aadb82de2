#include "InstanceChannel.h"
#include "ToolbarIcons.h"
#include "VexmoorApp.h"

#include <QApplication>
#include <QFileInfo>

namespace
{

// The files as the running program must see them: it may work in another folder.
QStringList AbsolutePaths(const QStringList& aFiles)
{
    QStringList aPaths;
    for (const QString& strFile : aFiles)
        aPaths << QFileInfo(strFile).absoluteFilePath();
    return aPaths;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QStringList aArguments = QApplication::arguments();
    aArguments.removeFirst();

    // A start that only opens files hands them to the program already running, if any.
    const CommandLineInfo info = ParseCommandLine(aArguments);
    const bool bShareable = info.action == CommandLineInfo::Action::Nothing;
    CInstanceChannel channel(CInstanceChannel::DefaultName());
    if (bShareable) {
        const QStringList aPaths = AbsolutePaths(info.aFiles);
        if (channel.HandOver(aPaths))
            return 0;
        if (channel.Listen() == CInstanceChannel::ListenResult::OtherRunning &&
            channel.HandOver(aPaths))
            return 0;
    }

    QApplication::setWindowIcon(ApplicationIcon());
    CVexmoorApp app;
    channel.m_onFiles = [&app](const QStringList& aPaths) {
        if (app.MainFrame())
            app.OpenFiles(aPaths);
    };
    int nResult = 0;
    if (app.InitInstance(aArguments) && !app.QuitRequested())
        nResult = QApplication::exec();
    channel.m_onFiles = nullptr;
    const int nExit = app.ExitInstance();
    return nResult != 0 ? nResult : nExit;
}
