// The window while a big file is read, and a big picture fitted to it:
//   vexmoor_read_latency_bench [PICTURE]
// Opens a small picture, then PICTURE (a 6000 x 4000 JPEG made here when none is named) while
// the small one's tab asks for a repaint every 10 ms: prints how long those repaints waited
// (median and largest) and how long the read took. Then Fit to Window on the big picture:
// the time of the command with its repaint, the first (which reduces the picture) and the
// next ones. Run it on the platform of interest (QT_QPA_PLATFORM=xcb under Xvfb, or offscreen).

#include "app/VexmoorApp.h"
#include "document/ImageFile.h"
#include "frame/ChildFrame.h"
#include "imaging/KitBuffer.h"
#include "view/VexmoorView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// Notes when a widget paints after a repaint was asked of it.
class CPaintClock : public QObject
{
public:
    explicit CPaintClock(QElapsedTimer& clock) : m_clock(clock) {}

    void Asked()
    {
        if (m_nAskedAt < 0)
            m_nAskedAt = m_clock.nsecsElapsed();
    }
    std::vector<double> m_aWaitsMs;
    std::vector<double> m_aAtMs; // when each wait began, from the clock's start

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint && m_nAskedAt >= 0) {
            const qint64 nNow = m_clock.nsecsElapsed();
            m_aWaitsMs.push_back(static_cast<double>(nNow - m_nAskedAt) / 1e6);
            m_aAtMs.push_back(static_cast<double>(m_nAskedAt) / 1e6);
            m_nAskedAt = -1;
        }
        return false;
    }

private:
    QElapsedTimer& m_clock;
    qint64 m_nAskedAt = -1;
};

double Median(std::vector<double> a)
{
    if (a.empty())
        return 0;
    std::sort(a.begin(), a.end());
    return a[a.size() / 2];
}

CKitImage MakePicture(std::uint32_t w, std::uint32_t h)
{
    CKitImage image;
    if (!image.Create(w, h, 24, FORMAT_BMP))
        return image;
    for (std::uint32_t r = 0; r < h; ++r) {
        std::uint8_t* pRow = image.RowBits(image.KitRowFromTop(r));
        for (std::uint32_t x = 0; x < w; ++x) {
            pRow[3 * x + 0] = static_cast<std::uint8_t>(x ^ r);
            pRow[3 * x + 1] = static_cast<std::uint8_t>((x + r) >> 3);
            pRow[3 * x + 2] = static_cast<std::uint8_t>(x * 3);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    KitKeepFreedHeapForDecodes();
    QApplication qtApp(argc, argv);
    // Big enough for a 108 MP photo, whatever limit the program itself would choose.
    SetKitMemoryLimit(std::uint64_t{1} << 30);
    QTemporaryDir dir;
    QString strBig = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath("big.jpg");
    const QString strSmall = dir.filePath("small.bmp");
    if (!WriteImageFile(strSmall.toStdString(), MakePicture(400, 300)) ||
        (argc <= 1 && !WriteImageFile(strBig.toStdString(), MakePicture(6000, 4000)))) {
        std::fprintf(stderr, "could not write the pictures in %s\n", qPrintable(dir.path()));
        return 1;
    }

    CVexmoorApp app(dir.filePath("settings.ini"));
    app.m_messageBoxHook = [](const std::string& strText, MessageButtons) {
        std::fprintf(stderr, "message: %s\n", strText.c_str());
        return MessageAnswer::Ok;
    };
    if (!app.InitInstance({}))
        return 1;
    CMainFrame* pFrame = app.MainFrame();
    pFrame->resize(1100, 760);
    app.OpenDocument(strSmall);
    CVexmoorView* pSmall = pFrame->ActiveView();
    QElapsedTimer clock;
    clock.start();
    CPaintClock paints(clock);
    pSmall->viewport()->installEventFilter(&paints);
    QTimer ask;
    CChildFrame* pSmallFrame = pFrame->ActiveChildFrame();
    QObject::connect(&ask, &QTimer::timeout, [&] {
        // The person stays on the small picture's tab when the big one's comes up.
        if (pFrame->ActiveChildFrame() != pSmallFrame)
            pSmallFrame->mdiArea()->setActiveSubWindow(pSmallFrame);
        paints.Asked();
        pSmall->viewport()->update();
    });
    ask.start(10);
    QElapsedTimer read;
    read.start();
    CVexmoorDoc* pBig = app.OpenDocument(strBig);
    const double fReadMs = static_cast<double>(read.nsecsElapsed()) / 1e6;
    ask.stop();
    pSmall->viewport()->removeEventFilter(&paints);
    if (!pBig || !pBig->Image()) {
        std::fprintf(stderr, "%s did not open\n", qPrintable(strBig));
        return 1;
    }
    const std::vector<double>& aWaits = paints.m_aWaitsMs;
    const auto itLargest = std::max_element(aWaits.begin(), aWaits.end());
    const double fReadStartMs = static_cast<double>(clock.nsecsElapsed()) / 1e6 - fReadMs;
    std::printf("read %ux%u in %.0f ms; the other tab's repaints while reading: %zu, waited "
                "median %.1f ms, largest %.1f ms (from %.0f ms into the read)\n",
                pBig->Image()->ImageWidth(), pBig->Image()->ImageHeight(), fReadMs, aWaits.size(),
                Median(aWaits), itLargest == aWaits.end() ? 0.0 : *itLargest,
                itLargest == aWaits.end()
                    ? 0.0
                    : paints.m_aAtMs[static_cast<std::size_t>(itLargest - aWaits.begin())] -
                          fReadStartMs);

    CVexmoorView* pView = pFrame->ActiveView();
    QApplication::processEvents();
    std::vector<double> aFits;
    for (int i = 0; i < 6; ++i) {
        pBig->OnViewNormal();
        pView->viewport()->repaint();
        QElapsedTimer fit;
        fit.start();
        pFrame->RouteCommand(ID_VIEW_FITWINDOW);
        pView->viewport()->repaint();
        aFits.push_back(static_cast<double>(fit.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "Fit to Window (factor %.4f) with its repaint: first %.1f ms, then median %.1f ms\n",
        pBig->ZoomFactor(), aFits.front(),
        Median(std::vector<double>(aFits.begin() + 1, aFits.end())));
    pFrame->close();
    return app.ExitInstance();
}
