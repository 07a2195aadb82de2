// Start-up as a file manager causes it, on a real display (or Xvfb):
//   vexmoor_startup_bench PHOTO OTHER [RUNS]
// Each run is a fresh process started with PHOTO on its command line, timed from the process's
// start to the first paint of the photo; then a second start
// of the program with OTHER hands its file over, timed from that start to the first paint of
// the new tab. Prints every run and the medians. Settings and the hand-over socket are the
// run's own, so the user's program and settings are not touched.

#include "app/InstanceChannel.h"
#include "app/VexmoorApp.h"
#include "frame/ChildFrame.h"
#include "view/VexmoorView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Milliseconds since this process started, from the kernel's start time.
double MsSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string strLine;
    std::getline(stat, strLine);
    // Field 22 (start time in clock ticks since boot) follows the ")" of the command name.
    const std::size_t nClose = strLine.rfind(')');
    std::size_t nAt = nClose + 2;
    for (int nField = 3; nField < 22; ++nField)
        nAt = strLine.find(' ', nAt) + 1;
    const double fStartTicks = std::stod(strLine.substr(nAt));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double fNowMs =
        static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return fNowMs - fStartTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Notes when a widget has painted.
class CPaintWatch : public QObject
{
public:
    bool m_bPainted = false;
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
            m_bPainted = true;
        return QObject::eventFilter(pObject, pEvent);
    }
};

constexpr int WAIT_MS = 20000;

// Pumps events until the active tab's view has painted; false after WAIT_MS.
bool WaitForPaintOf(CVexmoorApp& app, const QString& strTitle)
{
    QElapsedTimer timer;
    timer.start();
    CPaintWatch watch;
    QWidget* pWatched = nullptr;
    while (timer.elapsed() < WAIT_MS) {
        CChildFrame* pFrame = app.MainFrame()->ActiveChildFrame();
        if (pFrame && pFrame->windowTitle() == strTitle && pWatched != pFrame->View()->viewport()) {
            pWatched = pFrame->View()->viewport();
            pWatched->installEventFilter(&watch);
            pWatched->update();
        }
        if (watch.m_bPainted)
            return true;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

// One run, in a process of its own: prints "painted handed" in milliseconds.
int RunChild(const QString& strPhoto, const QString& strOther)
{
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    CInstanceChannel channel(CInstanceChannel::DefaultName());
    if (channel.Listen() != CInstanceChannel::ListenResult::Listening)
        return 1;
    CVexmoorApp app(dir.filePath("settings.ini"));
    channel.m_onFiles = [&app](const QStringList& aPaths) { app.OpenFiles(aPaths); };
    // As main() does with the command line: the window comes up, then the files open.
    if (!app.InitInstance({strPhoto}))
        return 1;
    if (!WaitForPaintOf(app, QFileInfo(strPhoto).fileName()))
        return 1;
    const double fPaintedMs = MsSinceProcessStart();

    QElapsedTimer handed;
    handed.start();
    QProcess second;
    second.start(VEXMOOR_PROGRAM, {strOther});
    if (!WaitForPaintOf(app, QFileInfo(strOther).fileName()))
        return 1;
    const double fHandedMs = static_cast<double>(handed.nsecsElapsed()) / 1e6;
    second.waitForFinished(WAIT_MS);
    std::printf("%.1f %.1f\n", fPaintedMs, fHandedMs);
    app.MainFrame()->close();
    app.ExitInstance();
    return 0;
}

double Median(std::vector<double> a)
{
    std::sort(a.begin(), a.end());
    return a.empty() ? 0.0 : a[a.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        QApplication qtApp(argc, argv);
        return RunChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: vexmoor_startup_bench PHOTO OTHER [RUNS]\n");
        return 2;
    }
    const int nRuns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<double> aPainted, aHanded;
    std::printf("run  photo painted after start  second start to its tab painted (ms)\n");
    for (int i = 0; i < nRuns; ++i) {
        QProcess child;
        child.start(argv[0],
                    {"--child", QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])});
        if (!child.waitForFinished(3 * WAIT_MS) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", i + 1,
                         child.readAllStandardError().constData());
            return 1;
        }
        double fPainted = 0, fHanded = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf", &fPainted,
                        &fHanded) != 2)
            return 1;
        aPainted.push_back(fPainted);
        aHanded.push_back(fHanded);
        std::printf("%3d  %26.0f  %31.0f\n", i + 1, fPainted, fHanded);
    }
    std::printf("median %25.0f  %31.0f\n", Median(aPainted), Median(aHanded));
    return 0;
}
