// A full repaint of a 1920 x 1080 view of a 9000 x 9000 image, with a selection shown, at
// several zooms, next to its floor: the kit drawing the same area at the same zoom alone
// into a buffer. "x_floor" is the repaint's time over the floor's at its zoom.

#include "BenchTimer.h"
#include "FakeShell.h"
#include "view/VexmoorView.h"
#include "view/ViewGeometry.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{

constexpr std::uint32_t BIG = 9000;
constexpr int SCREEN_W = 1920;
constexpr int SCREEN_H = 1080;

std::map<std::int64_t, double> s_floorMs; // by zoom x 1000

std::unique_ptr<CKitImage> NoiseImage()
{
    auto pImage = std::make_unique<CKitImage>();
    if (!pImage->Create(BIG, BIG, 24, FORMAT_BMP))
        std::abort();
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (std::uint32_t y = 0; y < BIG; ++y) {
        std::uint8_t* pRow = pImage->RowBits(y);
        for (std::size_t i = 0; i + 8 <= pImage->RowBytes(); i += 8) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            std::memcpy(pRow + i, &s, 8);
        }
    }
    return pImage;
}

const CKitImage& SharedImage()
{
    static std::unique_ptr<CKitImage> s_pImage = NoiseImage();
    return *s_pImage;
}

void BM_DrawAtFloor(benchmark::State& state)
{
    const float f = static_cast<float>(state.range(0)) / 1000.0f;
    const std::int32_t nSide = ZoomedLength(BIG, f);
    QImage buffer(SCREEN_W, SCREEN_H, QImage::Format_RGB32);
    KitSurface surface;
    surface.bits = reinterpret_cast<std::uint32_t*>(buffer.bits());
    surface.strideBytes = static_cast<std::size_t>(buffer.bytesPerLine());
    surface.width = SCREEN_W;
    surface.height = SCREEN_H;
    // Where the view below is scrolled to: a third of the way, within the scroll range.
    surface.originX = std::clamp(nSide / 3, 0, std::max(0, nSide - SCREEN_W));
    surface.originY = std::clamp(nSide / 3, 0, std::max(0, nSide - SCREEN_H));
    surface.clip = RECT{surface.originX, surface.originY, surface.originX + SCREEN_W,
                        surface.originY + SCREEN_H};
    const CKitImage& image = SharedImage();
    CLoopTimer timer;
    for (auto _ : state) {
        image.DrawInRect(surface, RECT{0, 0, nSide, nSide}, &surface.clip);
        benchmark::ClobberMemory();
    }
    s_floorMs[state.range(0)] = timer.PerIterationMs(state);
}

// What the first repaint after zooming out far adds once: the reduced copy it draws from.
void BM_ReducedCopy(benchmark::State& state)
{
    const float f = static_cast<float>(state.range(0)) / 1000.0f;
    const auto nSide = static_cast<std::uint32_t>(ZoomedLength(BIG, f));
    const CKitImage& image = SharedImage();
    for (auto _ : state) {
        CKitImage reduced;
        if (!image.ReduceTo(reduced, nSide, nSide))
            state.SkipWithError("no reduced copy");
        benchmark::DoNotOptimize(reduced.Pixels().first);
    }
}

// The one copy a repaint makes, from the buffer to the window's store, on its own.
void BM_BufferCopy(benchmark::State& state)
{
    QImage buffer(SCREEN_W, SCREEN_H, QImage::Format_RGB32);
    buffer.fill(Qt::gray);
    QImage screen(SCREEN_W, SCREEN_H, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&screen);
        if (state.range(0))
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, buffer);
        painter.end();
        benchmark::ClobberMemory();
    }
}

void BM_ViewRepaint(benchmark::State& state)
{
    const float f = static_cast<float>(state.range(0)) / 1000.0f;
    const bool bSelection = state.range(1) != 0;
    CFakeShell shell;
    CVexmoorDoc doc(shell);
    auto pImage = std::make_unique<CKitImage>();
    pImage->CopyFrom(SharedImage());
    doc.SetImage(std::move(pImage));
    while (doc.ZoomFactor() < f)
        doc.OnViewZoomIn();
    while (doc.ZoomFactor() > f)
        doc.OnViewZoomOut();
    CVexmoorView view(&doc);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameStyle(0);
    view.resize(SCREEN_W, SCREEN_H);
    view.show(); // lays the viewport out at the full size
    QApplication::processEvents();
    view.OnInitialUpdate();
    view.ScrollToPosition(QPoint(view.TotalSize().width() / 3, view.TotalSize().height() / 3));

    // A selection in the middle of the window, made as the user makes it.
    QWidget* pViewport = view.viewport();
    const auto send = [pViewport](QEvent::Type type, QPoint pt, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pt, pViewport->mapToGlobal(pt), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(pViewport, &event);
    };
    send(QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
    send(QEvent::MouseMove, {1500, 800}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {1500, 800}, Qt::NoButton);
    if (view.Tracker().m_rect.right <= view.Tracker().m_rect.left)
        state.SkipWithError("no selection");
    if (!bSelection)
        doc.OnToolPan(); // the picture alone: buffer, background and copy around the kit

    QImage screen(SCREEN_W, SCREEN_H, QImage::Format_RGB32);
    CLoopTimer timer;
    for (auto _ : state) {
        view.RenderClientArea(&screen, QRect(0, 0, SCREEN_W, SCREEN_H));
        benchmark::ClobberMemory();
    }
    ReportRatio(state, timer, s_floorMs[state.range(0)]);
}

} // namespace

BENCHMARK(BM_DrawAtFloor)
    ->ArgName("zoom_x1000")
    ->Arg(125)
    ->Arg(1000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReducedCopy)->ArgName("zoom_x1000")->Arg(125)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferCopy)->ArgName("source_mode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewRepaint)
    ->ArgNames({"zoom_x1000", "selection"})
    ->Args({125, 1})
    ->Args({1000, 1})
    ->Args({16000, 1})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
