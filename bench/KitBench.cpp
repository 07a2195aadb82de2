// The kit's bulk operations next to the floors they are measured against, all in one run:
// the floors run first and leave their per-iteration times behind, and each operation
// reports its ratio to its floor in the "x_floor" counter.

#include "BenchTimer.h"
#include "imaging/KitImage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace
{

constexpr std::uint32_t BIG = 9000; // sides of the large test images
constexpr std::int32_t SCREEN_W = 1920;
constexpr std::int32_t SCREEN_H = 1080;

// Per-iteration times (ms) of the floors, filled in as they run.
double s_fMemcpy256Ms = 0;
double s_fReferenceTurnMs = 0;
double s_fCropFloorMs = 0;
double s_fSurfaceFloorMs = 0;

void FillNoise(std::uint8_t* p, std::size_t n)
{
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        std::memcpy(p + i, &s, 8);
    }
    for (; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(i);
}

// A 9000 x 9000 image of noise at 24 or 8 bits (with a colour palette), made once.
const CKitImage& BigImage(std::uint32_t nBpp)
{
    static CKitImage s_aImages[2];
    CKitImage& image = s_aImages[nBpp == 24 ? 0 : 1];
    if (!image.HasPixels()) {
        if (!image.Create(BIG, BIG, nBpp, FORMAT_BMP))
            std::abort();
        KitPixels px = image.Pixels();
        FillNoise(px.first, px.rowBytes * px.height);
        for (std::uint32_t i = 0; i < image.PaletteSize(); ++i)
            image.SetPaletteEntry(i, RGBQUAD{static_cast<std::uint8_t>(i),
                                             static_cast<std::uint8_t>(i * 7),
                                             static_cast<std::uint8_t>(255 - i), 0});
    }
    return image;
}

// Fresh anonymous memory, touched once per 4 KiB page: what any new image costs before a
// single pixel is written, with and without transparent huge pages.
void BM_FirstTouch(benchmark::State& state)
{
    const std::size_t n = std::size_t{256} << 20;
    const bool bHuge = state.range(0) != 0;
    for (auto _ : state) {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        if (bHuge)
            madvise(p, n, MADV_HUGEPAGE);
        auto* pBytes = static_cast<volatile std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; i += 4096)
            pBytes[i] = 1;
        munmap(p, n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_MemcpyFloor(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0)) << 20;
    std::vector<char> a(n, 1), b(n, 2);
    CLoopTimer timer;
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    s_fMemcpy256Ms = timer.PerIterationMs(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(n));
}

// The yardstick for turns: a plain quarter turn in 32 x 32 pixel blocks of a 9000 x 9000
// 24-bit buffer into a freshly allocated one, written the obvious way.
void BM_ReferenceTurn(benchmark::State& state)
{
    const std::size_t w = BIG, h = BIG;
    std::vector<std::uint8_t> src(w * h * 3);
    FillNoise(src.data(), src.size());
    CLoopTimer timer;
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[w * h * 3]);
        for (std::size_t by = 0; by < h; by += 32) {
            for (std::size_t bx = 0; bx < w; bx += 32) {
                for (std::size_t y = by; y < by + 32 && y < h; ++y) {
                    for (std::size_t x = bx; x < bx + 32 && x < w; ++x) {
                        // (x, y) goes to column y, row w - 1 - x of the h-wide result.
                        const std::uint8_t* s = &src[(y * w + x) * 3];
                        std::uint8_t* d = &dst[((w - 1 - x) * h + y) * 3];
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                }
            }
        }
        benchmark::DoNotOptimize(dst.get());
    }
    s_fReferenceTurnMs = timer.PerIterationMs(state);
}

// Each iteration turns a fresh copy, so the new pixel buffer is part of the cost.
void BM_Turn(benchmark::State& state)
{
    const bool bLeft = state.range(0) != 0;
    const auto nBpp = static_cast<std::uint32_t>(state.range(1));
    const CKitImage& image = BigImage(nBpp);
    CLoopTimer timer;
    for (auto _ : state) {
        CKitImage copy;
        copy.CopyFrom(image);
        if (!(bLeft ? copy.TurnLeft() : copy.TurnRight())) {
            state.SkipWithError(copy.LastErrorText());
            break;
        }
        benchmark::DoNotOptimize(std::as_const(copy).Pixels().first);
    }
    ReportRatio(state, timer, s_fReferenceTurnMs);
    state.SetLabel(bLeft ? "left" : "right");
}

// The crop keeps 8000 x 8000 of the 24-bit image; its floor copies as many bytes warm.
constexpr std::uint32_t CROP_SIDE = 8000;

void BM_CropFloor(benchmark::State& state)
{
    const std::size_t n = std::size_t{CROP_SIDE} * CROP_SIDE * 3;
    std::vector<char> a(n, 1), b(n, 2);
    CLoopTimer timer;
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    s_fCropFloorMs = timer.PerIterationMs(state);
}

// Crops the centre 8000 x 8000 of the 24-bit image. Shared: the image shares its pixels
// with another copy (as the document's current image shares them with the history), so the
// kept area goes to a new buffer. Alone: the image owns its pixels and is cropped where it
// lies; making that private copy is left out of the time.
void BM_CropTo(benchmark::State& state)
{
    const bool bShared = state.range(0) != 0;
    const CKitImage& image = BigImage(24);
    const std::int64_t nMargin = (BIG - CROP_SIDE) / 2;
    double fTotalMs = 0;
    for (auto _ : state) {
        CKitImage copy;
        copy.CopyFrom(image);
        if (!bShared)
            copy.Pixels(); // takes a private copy of the pixels
        const auto t0 = std::chrono::steady_clock::now();
        if (!copy.CropTo(nMargin, nMargin, nMargin + CROP_SIDE, nMargin + CROP_SIDE)) {
            state.SkipWithError(copy.LastErrorText());
            break;
        }
        benchmark::DoNotOptimize(std::as_const(copy).Pixels().first);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(d.count());
        fTotalMs += d.count() * 1000;
    }
    if (state.iterations() && s_fCropFloorMs > 0)
        state.counters["x_floor"] =
            fTotalMs / static_cast<double>(state.iterations()) / s_fCropFloorMs;
    state.SetLabel(bShared ? "shared" : "alone");
}

void BM_SurfaceFloor(benchmark::State& state)
{
    const std::size_t n = std::size_t{SCREEN_W} * SCREEN_H * 4;
    std::vector<char> a(n, 1), b(n, 2);
    CLoopTimer timer;
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    s_fSurfaceFloorMs = timer.PerIterationMs(state);
}

// One screenful of the large image at a zoom (given in 1/8), centred on the image's middle.
void BM_DrawAt(benchmark::State& state)
{
    const double fZoom = static_cast<double>(state.range(0)) / 8.0;
    const auto nBpp = static_cast<std::uint32_t>(state.range(1));
    const CKitImage& image = BigImage(nBpp);
    std::vector<std::uint32_t> pixels(std::size_t{SCREEN_W} * SCREEN_H);
    KitSurface surface;
    surface.bits = pixels.data();
    surface.strideBytes = std::size_t{SCREEN_W} * 4;
    surface.width = SCREEN_W;
    surface.height = SCREEN_H;
    surface.clip = RECT{0, 0, SCREEN_W, SCREEN_H};
    const auto w = static_cast<std::int32_t>(BIG * fZoom);
    const std::int32_t x = SCREEN_W / 2 - w / 2, y = SCREEN_H / 2 - w / 2;
    CLoopTimer timer;
    for (auto _ : state) {
        image.DrawAt(surface, x, y, w, w);
        benchmark::DoNotOptimize(pixels.data());
    }
    ReportRatio(state, timer, s_fSurfaceFloorMs);
}

void BM_CopyFrom(benchmark::State& state)
{
    const CKitImage& image = BigImage(24);
    for (auto _ : state) {
        CKitImage copy;
        copy.CopyFrom(image);
        benchmark::DoNotOptimize(std::as_const(copy).Pixels().first);
    }
}

} // namespace

// Registration order is run order: each floor comes before what is measured against it.
BENCHMARK(BM_MemcpyFloor)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTouch)->ArgName("hugepage")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn)
    ->ArgNames({"left", "bpp"})
    ->ArgsProduct({{1, 0}, {24, 8}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CropTo)->ArgName("shared")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_SurfaceFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawAt)
    ->ArgNames({"zoom8ths", "bpp"})
    ->ArgsProduct({{1, 4, 8, 16, 128}, {24, 8}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFrom)->Unit(benchmark::kNanosecond);
