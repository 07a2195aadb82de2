// Time from process start to the main window on screen, and to the first paint of a large
// photo opened from the recent-file list. Run it on a real display (or Xvfb):
//   vexmoor_startup_bench PHOTO.jpg
// It uses a settings file of its own, so the user's settings are not touched.

#include "ChildFrame.h"
#include "FrameIds.h"
#include "VexmoorApp.h"
#include "VexmoorView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vexmoor_startup_bench PHOTO\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString strSettings = dir.filePath("settings.ini");
    {
        QSettings seed(strSettings, QSettings::IniFormat);
        seed.setValue("Recent File List/File1", QString::fromLocal8Bit(argv[1]));
    }
    CVexmoorApp app(strSettings);
    if (!app.InitInstance({}))
        return 1;
    if (!QTest::qWaitForWindowExposed(app.MainFrame()))
        return 1;
    const double fShownMs = MsSinceProcessStart();

    QElapsedTimer timer;
    timer.start();
    app.MainFrame()->RouteCommand(ID_FILE_MRU_FILE1);
    CChildFrame* pFrame = app.MainFrame()->ActiveChildFrame();
    if (!pFrame)
        return 1;
    CPaintWatch watch;
    pFrame->View()->viewport()->installEventFilter(&watch);
    while (!watch.m_bPainted && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double fPaintedMs = MsSinceProcessStart();
    std::printf("main window shown: %.0f ms after process start\n", fShownMs);
    std::printf(
        "first paint of the recent file: %.0f ms after process start (%.0f ms after the command)\n",
        fPaintedMs, static_cast<double>(timer.elapsed()));
    app.MainFrame()->close();
    app.ExitInstance();
    return 0;
}
