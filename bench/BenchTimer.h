#pragma once
// Timing shared by the benchmark programs: floors run first and leave their per-iteration
// wall time behind; what is measured against them reports the ratio as "x_floor".

#include <benchmark/benchmark.h>

#include <chrono>

// Wall time per iteration of the loop it wraps.
class CLoopTimer
{
public:
    CLoopTimer() : m_t0(std::chrono::steady_clock::now()) {}
    double PerIterationMs(const benchmark::State& state) const
    {
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - m_t0;
        return state.iterations() ? d.count() / static_cast<double>(state.iterations()) : 0;
    }

private:
    std::chrono::steady_clock::time_point m_t0;
};

inline void ReportRatio(benchmark::State& state, const CLoopTimer& timer, double fFloorMs)
{
    if (fFloorMs > 0)
        state.counters["x_floor"] = timer.PerIterationMs(state) / fFloorMs;
}
