#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// Floor: a warm memcpy, the yardstick the kit's operations are measured against.
static void BM_MemcpyFloor(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0)) << 20;
    std::vector<char> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_MemcpyFloor)->Arg(256)->Unit(benchmark::kMillisecond);
