// Cost of drawing the chart window's measured line at the sizes the station reaches: a full
// replot at 10 thousand, 1 million and 9,999,000 points (the sample store's limit), a zoomed
// replot, one appended point with its replot, the memory per point, and the same picture drawn
// through every point by a plain curve for comparison.

#include "chart.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;          ///< chart width, px
constexpr int kHeight = 720;          ///< chart height, px
constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kMillion = 1'000'000;
constexpr std::size_t kFull = 9'999'000;  ///< the most measurements the store keeps
constexpr int kPerRound = 5;              ///< replots of one chart in a row

/// Milliseconds of every timed iteration, by benchmark.
std::map<std::string, std::vector<double>> g_samples;
/// Resident bytes per point while filling the largest chart.
double g_bytesPerPoint = 0;
/// One chart per size, filled once.
std::map<std::size_t, std::unique_ptr<vora::Chart>> g_charts;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

/// A distance that wanders like a target before the sensor, with the sensor's noise, m.
void fillNoisy(vora::ChartSeries *series, std::size_t count)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    series->clear();
    series->addXY(50, 0);
    series->addXY(0, 0);
    for (std::size_t i = 0; i < count - 2; ++i) {
        const double x = double(i);
        series->addXY(x, 1.2 + 0.5 * std::sin(x / 40000.0) + 0.1 * std::sin(x / 900.0) + noise(random));
    }
}

vora::Chart &chartOf(std::size_t count)
{
    auto &chart = g_charts[count];
    if (!chart) {
        chart = std::make_unique<vora::Chart>();
        chart->resize(kWidth, kHeight);
        chart->show();
        if (!QTest::qWaitForWindowExposed(chart.get()))
            std::fprintf(stderr, "chart window not exposed\n");
        fillNoisy(chart->measured(), count);
        chart->replotNow();
    }
    return *chart;
}

/// Milliseconds one replot of `chart` takes.
double replotMs(vora::Chart &chart)
{
    QElapsedTimer timer;
    timer.start();
    chart.replotNow();
    return timer.nsecsElapsed() / 1e6;
}

/// Times `step` per iteration and keeps the samples for the summary.
template <class Step>
void timed(benchmark::State &state, const std::string &name, Step step)
{
    std::vector<double> &samples = g_samples[name];
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        step();
        const double ms = timer.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
}

/// Each iteration is a round of a few replots of every size in turn: conditions on the machine
/// change from round to round and weigh on all sizes alike, while within a round each chart
/// is replotted as it is during acquisition, one replot after another.
void replotBySize(benchmark::State &state)
{
    for (std::size_t count : {kSmall, kMillion, kFull}) {
        chartOf(count).setAutomaticRanges();
        chartOf(count).replotNow();
    }
    for (auto _ : state) {
        double total = 0;
        for (std::size_t count : {kSmall, kMillion, kFull}) {
            for (int i = 0; i < kPerRound; ++i) {
                const double ms = replotMs(chartOf(count));
                g_samples["replot " + std::to_string(count)].push_back(ms);
                total += ms;
            }
        }
        state.SetIterationTime(total / 1e3);
    }
}

/// The line as wide as the show-chart command makes it, where the painter's own drawing of
/// wide lines sets the pace.
void replotWide(benchmark::State &state)
{
    for (std::size_t count : {kSmall, kFull})
        chartOf(count).measured()->setLineWidth(2);
    for (auto _ : state) {
        double total = 0;
        for (std::size_t count : {kSmall, kFull}) {
            for (int i = 0; i < kPerRound; ++i) {
                const double ms = replotMs(chartOf(count));
                g_samples["wide " + std::to_string(count)].push_back(ms);
                total += ms;
            }
        }
        state.SetIterationTime(total / 1e3);
    }
    for (std::size_t count : {kSmall, kFull})
        chartOf(count).measured()->setLineWidth(1);
}

/// A plain curve through every point against the level-of-detail line, on two charts holding
/// the same points, in rounds as above.
void allPointsCurve(benchmark::State &state)
{
    const auto count = std::size_t(state.range(0));
    vora::Chart &lod = chartOf(count);
    vora::Chart curve;
    curve.resize(kWidth, kHeight);
    curve.show();
    if (!QTest::qWaitForWindowExposed(&curve))
        std::fprintf(stderr, "chart window not exposed\n");
    fillNoisy(curve.measured(), count);
    curve.setMeasuredDrawing(vora::ChartDrawing::allPoints);
    curve.replotNow();
    lod.setAutomaticRanges();
    const std::string name = std::to_string(count);
    for (auto _ : state) {
        for (int i = 0; i < kPerRound; ++i)
            g_samples["paired " + name].push_back(replotMs(lod));
        const double ms = replotMs(curve);
        g_samples["curve " + name].push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
}

void zoomedReplot(benchmark::State &state)
{
    vora::Chart &chart = chartOf(kFull);
    chart.setAutomaticRanges();
    chart.replotNow();
    const vora::ChartSpans full = chart.visibleSpans();
    const double tenth = (full.x.upper - full.x.lower) / 10;
    const double middle = (full.x.upper + full.x.lower) / 2;
    chart.zoomTo({{middle - tenth / 2, middle + tenth / 2}, full.y});
    chart.replotNow();
    timed(state, "zoomed", [&] { chart.replotNow(); });
    chart.setAutomaticRanges();
}

void appendAndReplot(benchmark::State &state)
{
    vora::Chart &chart = chartOf(kFull);
    chart.setAutomaticRanges();
    chart.replotNow();
    vora::ChartSeries *measured = chart.measured();
    double x = measured->point(measured->count() - 1).x;
    timed(state, "append", [&] {
        x += 1;
        measured->addXY(x, 1.2 + 0.05 * std::sin(x));
        chart.replotNow();
    });
}

void measureMemory()
{
    auto chart = std::make_unique<vora::Chart>();
    chart->resize(kWidth, kHeight);
    chart->show();
    if (!QTest::qWaitForWindowExposed(chart.get()))
        std::fprintf(stderr, "chart window not exposed\n");
    chart->replotNow();
    const long before = residentBytes();
    fillNoisy(chart->measured(), kFull);
    const long after = residentBytes();
    g_bytesPerPoint = double(after - before) / double(kFull);
    chart->replotNow();
    g_charts[kFull] = std::move(chart);
}

} // namespace

BENCHMARK(replotBySize)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(allPointsCurve)->Arg(kSmall)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(allPointsCurve)->Arg(kMillion)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(replotWide)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(zoomedReplot)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(appendAndReplot)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // First, while the heap is fresh, so the growth is the points' own.
    measureMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double small = median(g_samples["replot " + std::to_string(kSmall)]);
    const double million = median(g_samples["replot " + std::to_string(kMillion)]);
    const double full = median(g_samples["replot " + std::to_string(kFull)]);
    const double zoomed = median(g_samples["zoomed"]);
    const double curveSmall = median(g_samples["curve " + std::to_string(kSmall)]);
    const double curve = median(g_samples["curve " + std::to_string(kMillion)]);
    const double append = median(g_samples["append"]);
    // The curve against the level-of-detail replots of the same rounds.
    const double paired = median(g_samples["paired " + std::to_string(kMillion)]);
    const double speedup = paired > 0 ? curve / paired : 0;
    const double growth = small > 0 ? full / small : 0;

    std::fflush(stdout);
    std::printf("all-points curve at 10k: %.2f ms (level of detail %.2f ms)\n", curveSmall, small);
    std::printf("line 2 px wide: replot 10k %.2f ms, 10M %.2f ms\n", median(g_samples["wide " + std::to_string(kSmall)]),
                median(g_samples["wide " + std::to_string(kFull)]));
    std::printf("limits: 10M/10k %.2f (<= 3) %s; curve/LOD at 1M %.0f (>= 50) %s; append %.2f ms (< 5) %s; "
                "%.1f bytes/point (<= 24) %s\n",
                growth, growth <= 3 ? "ok" : "MISSED", speedup, speedup >= 50 ? "ok" : "MISSED", append,
                append < 5 ? "ok" : "MISSED", g_bytesPerPoint, g_bytesPerPoint <= 24 ? "ok" : "MISSED");
    std::printf("chart: replot 10k %.2f ms, 1M %.2f ms, 10M %.2f ms, zoomed 10M %.2f ms; all-points curve 1M %.1f ms "
                "(%.0f x); append at 10M %.2f ms; %.1f bytes/point\n",
                small, million, full, zoomed, curve, speedup, append, g_bytesPerPoint);
    std::fflush(stdout);
    g_charts.clear();
    return 0;
}
