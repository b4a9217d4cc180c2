// Cost of what a chosen stretch of the motion shows (statistics of x, v and a, a parabola
// through the positions, the areas under v and a), recomputed as a dragged edge moves: over a
// stretch of 10 thousand measurements and over 9,999,000, at the end of a run that long. The
// sums the stretches are made of are taken once, when the first stretch asks (timed apart).

#include "benchstats.h"
#include "motionanalysis.h"
#include "stretch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vora::bench::median;

constexpr std::size_t kRun = 9'999'000 + 5'000;  ///< the stretch ends before the unsettled tail
constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kFull = 9'999'000;
constexpr int kMoves = 200;  ///< positions of the dragged edge timed at each size

std::map<std::string, std::vector<double>> g_samples;

/// A cart rolling to and fro on a track without a stop (one segment, so that a fit may take the
/// whole run), read every 20 ms (jittered as the tick reads a 50 Hz sensor) with 2 mm of noise,
/// as whole millimetres.
struct Run {
    vora::MotionAnalysis analysis;
    std::unique_ptr<vora::StretchIndex> index;

    Run()
    {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 2.0);
        std::int32_t ms = 1000;
        for (std::size_t i = 0; i < kRun; ++i) {
            ms += 18 + std::int32_t(random() % 5);
            const double mm = 1000 + 700 * std::sin(2 * M_PI * ms / 9400.0) + noise(random);
            analysis.append(ms, std::round(mm) / 1000.0);
        }
        index = std::make_unique<vora::StretchIndex>(analysis);
    }
};

Run &run()
{
    static Run r;
    return r;
}

/// The stretch that ends at the run's settled end and starts `length` before it, its start
/// dragged to and fro by up to a second's worth of measurements; the cache cold for the first.
void selection(benchmark::State &state)
{
    const auto length = std::size_t(state.range(0));
    Run &r = run();
    const std::size_t last = r.analysis.settled() - 1;
    std::mt19937 random(3);
    std::vector<double> &samples = g_samples["selection " + std::to_string(length)];
    double sink = 0;
    for (auto _ : state) {
        double total = 0;
        for (int move = 0; move < kMoves; ++move) {
            const std::size_t first = last + 1 - length + random() % 50;
            const auto start = std::chrono::steady_clock::now();
            const vora::StretchSummary summary = r.index->summarize(first, last);
            const vora::StretchFit fit = r.index->fit(first, last, vora::Quantity::Position, 2, summary);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (fit.status != vora::StretchFit::kDone)
                std::abort();  // a stretch of one segment is always fitted
            sink += summary.areaV + fit.c[2];
            if (g_samples["first"].empty())
                g_samples["first"].push_back(ms);  // the sums of every block taken
            else
                samples.push_back(ms);
            total += ms;
        }
        state.SetIterationTime(total / 1e3);
    }
    benchmark::DoNotOptimize(sink);
}

/// The largest relative difference between the parabola through the last 500 settled positions
/// of the run (t about 55 h) and the same fit in long double about the stretch's own start.
double exactnessAtTheEnd()
{
    Run &r = run();
    const std::size_t last = r.analysis.settled() - 1;
    const std::size_t first = last - 499;
    long double m[3][4] = {};
    const double t1 = r.analysis.at(first).t;
    const long double scale = r.analysis.at(last).t - t1;
    for (std::size_t i = first; i <= last; ++i) {
        const vora::MotionSample s = r.analysis.at(i);
        if (s.echo)
            continue;
        const long double tau = (s.t - t1) / scale;
        const long double powers[3] = {1, tau, tau * tau};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                m[row][col] += powers[row] * powers[col];
            m[row][3] += powers[row] * s.x;
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) {
            if (row == c)
                continue;
            const long double f = m[row][c] / m[c][c];
            for (int k = 0; k < 4; ++k)
                m[row][k] -= f * m[c][k];
        }
    }
    const vora::StretchFit fit = r.index->fit(first, last, vora::Quantity::Position, 2);
    double worst = 0;
    long double perScale = 1;
    for (int k = 0; k < 3; ++k) {
        const long double expected = m[k][3] / m[k][k] * perScale;
        worst = std::max(worst, double(std::abs((fit.c[k] - expected) / expected)));
        perScale /= scale;
    }
    return worst;
}

} // namespace

BENCHMARK(selection)->Arg(kFull)->Arg(kSmall)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto &small = g_samples["selection " + std::to_string(kSmall)];
    const auto &full = g_samples["selection " + std::to_string(kFull)];
    const double worstSmall = small.empty() ? 0 : *std::max_element(small.begin(), small.end());
    const double worstFull = full.empty() ? 0 : *std::max_element(full.begin(), full.end());
    const double first = g_samples["first"].empty() ? 0 : g_samples["first"].front();
    std::printf("selection worst: 10k %.3f ms, 9,999,000 %.2f ms; the first stretch, summing every block, %.0f ms\n",
                worstSmall, worstFull, first);
    std::printf("selection exactness: the last 500 positions of the run (t %.1f h), parabola against long double: "
                "%.1e relative at worst\n",
                run().analysis.at(run().analysis.settled() - 1).t / 3600, exactnessAtTheEnd());
    std::printf("selection: 10k %.3f ms, 9,999,000 %.2f ms (stats + parabola fit + areas)\n", median(small), median(full));
    return 0;
}
