// Cost of a column of the class's own formula over the most measurements the store keeps: the
// cart's kinetic energy, 0,5*m*v^2, computed from 9,999,000 velocities at once, as a kept run or
// a new formula recomputes it.

#include "benchstats.h"
#include "formula.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kFull = 9'999'000;  ///< the most measurements the store keeps

std::vector<double> g_seconds;

void kineticEnergy(benchmark::State &state)
{
    // A cart rolling down its ramp, over and over: every velocity different.
    std::vector<double> t(kFull), x(kFull), v(kFull), a(kFull, 0.25), out(kFull);
    for (std::size_t i = 0; i < kFull; ++i) {
        const double s = std::fmod(i * 0.04, 3.7);
        t[i] = i * 0.04;
        x[i] = 0.3 + 0.125 * s * s;
        v[i] = 0.25 * s;
    }
    vora::Formula formula;
    vora::FormulaError error;
    if (!formula.compile("0,5*m*v^2", {{"m", 0.5, "kg"}}, error)) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        formula.evaluate(t.data(), x.data(), v.data(), a.data(), kFull, out.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.data());
        g_seconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    if (std::abs(out[kFull - 1] - 0.25 * v[kFull - 1] * v[kFull - 1]) > 1e-12)
        state.SkipWithError("the column is wrong");
}

} // namespace

BENCHMARK(kineticEnergy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("formula: 9,999,000 rows of 0,5*m*v^2 in %.3f s (median of %zu)\n", vora::bench::median(g_seconds),
                g_seconds.size());
    return 0;
}
