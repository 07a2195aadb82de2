#include "app/EndingSignals.h"
#include "app/InstanceChannel.h"
#include "app/PathNames.h"
#include "app/VexmoorApp.h"
#include "frame/ToolbarIcons.h"
#include "framework/TextFormat.h"
#include "imaging/KitBuffer.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

constexpr int EXIT_USAGE = 2;

// The files as the running program must see them: it may work in another folder. Built from
// the bytes of the folder's name, as the files' own are kept.
QStringList AbsolutePaths(const QStringList& aFiles)
{
    QString strFolder;
    if (char* pFolder = getcwd(nullptr, 0)) {
        strFolder = PathToQt(pFolder);
        std::free(pFolder);
    }
    QStringList aPaths;
    for (const QString& strFile : aFiles)
        aPaths << (strFile.startsWith('/') || strFolder.isEmpty()
                       ? QDir::cleanPath(strFile)
                       : QDir::cleanPath(strFolder + '/' + strFile));
    return aPaths;
}

// The user's language for Qt's own dialogs, and for ours when a translation is installed
// beside the program (share/vexmoor/translations/vexmoor_<language>.qm).
std::vector<std::unique_ptr<QTranslator>> InstallTranslations()
{
    const QLocale locale;
    const std::pair<const char*, QString> sources[] = {
        {"qtbase", QLibraryInfo::path(QLibraryInfo::TranslationsPath)},
        {"vexmoor", QCoreApplication::applicationDirPath() + "/../share/vexmoor/translations"},
    };
    std::vector<std::unique_ptr<QTranslator>> aInstalled;
    for (const auto& [pszName, strFolder] : sources) {
        auto pTranslator = std::make_unique<QTranslator>();
        if (pTranslator->load(locale, QString::fromLatin1(pszName), "_", strFolder) &&
            QCoreApplication::installTranslator(pTranslator.get()))
            aInstalled.push_back(std::move(pTranslator));
    }
    return aInstalled;
}

} // namespace

int main(int argc, char** argv)
{
    KitKeepFreedHeapForDecodes();
    // The command line is the program's alone, read from its bytes as given: Qt is handed
    // none of it, so that "--" keeps a file named like one of Qt's switches a file, and a
    // name that is not UTF-8 still names its file.
    QStringList aArguments;
    for (int i = 1; i < argc; ++i)
        aArguments << PathToQt(argv[i]);
    const CommandLineInfo info = ParseCommandLine(aArguments);
    if (!info.strUnknownSwitch.isEmpty()) {
        const std::string strSwitch = TerminalText(PathFromQt(info.strUnknownSwitch));
        std::fprintf(stderr,
                     "vexmoor: unknown switch '%s'\n"
                     "To open a file whose name begins with \"-\", put \"--\" before it: "
                     "vexmoor -- %s\n",
                     strSwitch.c_str(), strSwitch.c_str());
        return EXIT_USAGE;
    }

    // A start that only opens files hands them to the program already running, if any, before
    // it spends time on a window of its own.
    const QString strChannel = CInstanceChannel::DefaultName();
    const bool bShareable = info.action == CommandLineInfo::Action::Nothing;
    const QStringList aPaths = AbsolutePaths(info.aFiles);
    if (bShareable && CInstanceChannel::HandOver(strChannel, aPaths))
        return 0;

    // The window's first text waits for the font configuration, which takes a while to read:
    // it is read on the second core while Qt starts, and Qt then finds it read.
    const std::jthread fonts([] { FcInit(); });
    int nQtArgc = 1; // the program's name only
    QApplication qtApp(nQtArgc, argv);
    const CEndingSignals endings;
    CInstanceChannel channel(strChannel);
    if (bShareable && channel.Listen() == CInstanceChannel::ListenResult::OtherRunning &&
        channel.HandOver(aPaths))
        return 0;

    const auto aTranslators = InstallTranslations();
    QApplication::setWindowIcon(ApplicationIcon());
    CVexmoorApp app;
    channel.m_onFiles = [&app](const QStringList& aHanded) {
        if (app.MainFrame())
            app.OpenFiles(aHanded);
    };
    int nResult = 0;
    // A window closed while the files named on the command line were read ends the program
    // here: the loop would wait for a window that is gone.
    if (app.InitInstance(aArguments) && !app.QuitRequested() && app.MainFrame()->isVisible() &&
        !CEndingSignals::Caught())
        nResult = QApplication::exec();
    channel.m_onFiles = nullptr;
    const int nExit = app.ExitInstance();
    // Ended by a signal: the status a shell gives a program that signal ended.
    if (const int nSignal = CEndingSignals::Caught())
        return 128 + nSignal;
    return nResult != 0 ? nResult : nExit;
}
