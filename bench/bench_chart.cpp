// Cost of drawing the chart window's measured line where the class looks at it: the window
// maximised (plot 1870 x 1061), every pen width the program sets (1, 2, 3 and 5 px) and the
// hardest shapes a sensor sends, at 10 thousand and 9,999,000 points (the sample store's limit);
// one replot of each with cold caches; one appended point with its replot; the memory per
// measurement of the chart and the sample store together; and the picture drawn through every
// point by a plain curve for comparison.

#include "benchstats.h"
#include "chart.h"
#include "samplestore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vora::bench::median;

constexpr int kWidth = 1870;          ///< chart width, px: the chart window maximised on 1920 x 1080
constexpr int kHeight = 1061;         ///< chart height, px
constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kMillion = 1'000'000;
constexpr std::size_t kFull = 9'999'000;  ///< the most measurements the store keeps
constexpr int kWarm = 5;                  ///< warm replots timed per shape, width and size
const int kWidths[] = {1, 2, 3, 5};       ///< pens: 1 at the start, 2 from "Pokaż wykres", 3 and 5 for slow periods

/// The hardest shapes a sensor sends.
enum Shape { sineWithNoise, whiteNoise, randomWalk, steps, spikes, kShapes };
const char *const kShapeNames[] = {"sine with noise", "white noise", "random walk", "steps",
                                   "spike every 100k on a flat line"};

/// Milliseconds of every timed iteration, by name.
std::map<std::string, std::vector<double>> g_samples;
/// Resident bytes per measurement: chart and sample store filled to the full store.
double g_chartBytes = 0;
double g_storeBytes = 0;

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

/// The chart as the station fills it: the start segment (50,0), (0,0), then one point per
/// measurement at x = 0, 1, 2, ... in metres.
void fill(vora::ChartSeries *series, Shape shape, std::size_t count)
{
    std::mt19937 random(7 + shape);
    std::normal_distribution<double> noise(0.0, 1.0);
    series->clear();
    series->addXY(50, 0);
    series->addXY(0, 0);
    double walk = 1.2;
    for (std::size_t i = 0; i + 2 < count; ++i) {
        const double x = double(i);
        double y = 0;
        switch (shape) {
        case sineWithNoise: y = 1.2 + 0.5 * std::sin(x / 40000.0) + 0.1 * std::sin(x / 900.0) + 0.02 * noise(random); break;
        case whiteNoise: y = 1.2 + 0.3 * noise(random); break;
        case randomWalk: walk += 0.001 * noise(random); y = walk; break;
        case steps: y = 0.5 + 0.25 * double((i / 250'000) % 5); break;
        default: y = i % 100'000 == 50'000 ? 2.5 : 1.0; break;
        }
        series->addXY(x, std::round(y * 1000) / 1000);  // whole millimetres, as the sensor sends
    }
}

std::unique_ptr<vora::Chart> shownChart()
{
    auto chart = std::make_unique<vora::Chart>();
    chart->resize(kWidth, kHeight);
    chart->show();
    if (!QTest::qWaitForWindowExposed(chart.get()))
        std::fprintf(stderr, "chart window not exposed\n");
    return chart;
}

/// Milliseconds one replot of `chart` takes.
double replotMs(vora::Chart &chart)
{
    QElapsedTimer timer;
    timer.start();
    chart.replotNow();
    return timer.nsecsElapsed() / 1e6;
}

/// Pushes the chart's data out of the processor's caches by reading a larger buffer.
void evictCaches()
{
    static std::vector<char> sweep(64 << 20, 1);
    volatile char sink = 0;
    for (std::size_t i = 0; i < sweep.size(); i += 64)
        sink = sink + sweep[i];
    for (std::size_t i = 0; i < sweep.size(); i += 64)
        sweep[i] = char(i);
}

/// Every shape at both sizes and every width: one replot with cold caches, then warm ones.
void replotShapes(benchmark::State &state)
{
    for (auto _ : state) {
        double total = 0;
        for (std::size_t count : {kSmall, kFull}) {
            for (int shape = 0; shape < kShapes; ++shape) {
                auto chart = shownChart();
                fill(chart->measured(), Shape(shape), count);
                for (int width : kWidths) {
                    chart->measured()->setLineWidth(width);
                    chart->replotNow();
                    const std::string name = std::to_string(count) + " " + kShapeNames[shape] + " " + std::to_string(width);
                    evictCaches();
                    const double cold = replotMs(*chart);
                    g_samples["cold " + name].push_back(cold);
                    for (int i = 0; i < kWarm; ++i) {
                        const double ms = replotMs(*chart);
                        g_samples["warm " + name].push_back(ms);
                        total += ms;
                    }
                }
            }
        }
        state.SetIterationTime(total / 1e3);
    }
}

/// A plain curve through every point against the level-of-detail line at 1 px, on two charts
/// holding the same points, replotted in turn.
void allPointsCurve(benchmark::State &state)
{
    auto lod = shownChart();
    auto curve = shownChart();
    fill(lod->measured(), sineWithNoise, kMillion);
    fill(curve->measured(), sineWithNoise, kMillion);
    curve->setMeasuredDrawing(vora::ChartDrawing::allPoints);
    curve->replotNow();
    lod->replotNow();
    for (auto _ : state) {
        for (int i = 0; i < kWarm; ++i)
            g_samples["paired"].push_back(replotMs(*lod));
        const double ms = replotMs(*curve);
        g_samples["curve"].push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
}

/// One measurement more at the full store and its replot, with the pen "Pokaż wykres" sets.
void appendAndReplot(benchmark::State &state)
{
    auto chart = shownChart();
    fill(chart->measured(), whiteNoise, kFull);
    chart->measured()->setLineWidth(2);
    chart->replotNow();
    vora::ChartSeries *measured = chart->measured();
    double x = measured->point(measured->count() - 1).x;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(1.2, 0.3);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        x += 1;
        measured->addXY(x, noise(random));
        chart->replotNow();
        const double ms = timer.nsecsElapsed() / 1e6;
        g_samples["append"].push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
}

/// Resident growth per measurement of a chart and a sample store filled to the full store.
void measureMemory()
{
    auto chart = shownChart();
    chart->replotNow();
    long before = residentBytes();
    fill(chart->measured(), sineWithNoise, kFull);
    g_chartBytes = double(residentBytes() - before) / double(kFull);
    before = residentBytes();
    {
        vora::SampleStore store;
        for (std::size_t i = 0; i < kFull; ++i)
            store.append(int32_t(i * 100), int32_t(1000 + i % 977));
        g_storeBytes = double(residentBytes() - before) / double(kFull);
    }
}

} // namespace

BENCHMARK(replotShapes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(allPointsCurve)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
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

    std::fflush(stdout);
    // Worst over shapes and widths of the typical (median) warm replot, and of the cold one.
    auto worst = [](const std::string &kind, std::size_t count, std::string *which) {
        double most = 0;
        for (int shape = 0; shape < kShapes; ++shape)
            for (int width : kWidths) {
                const std::string name = std::to_string(count) + " " + kShapeNames[shape] + " " + std::to_string(width);
                const double ms = median(g_samples[kind + " " + name]);
                std::printf("%s replot %s px: %.2f ms\n", kind.c_str(), name.c_str(), ms);
                if (ms > most) {
                    most = ms;
                    *which = name;
                }
            }
        return most;
    };
    std::string smallWhich, fullWhich, coldWhich;
    const double small = worst("warm", kSmall, &smallWhich);
    const double full = worst("warm", kFull, &fullWhich);
    std::string coldSmallWhich;
    worst("cold", kSmall, &coldSmallWhich);
    const double cold = worst("cold", kFull, &coldWhich);
    const double noise2 = median(g_samples["warm " + std::to_string(kFull) + " white noise 2"]);
    const double curve = median(g_samples["curve"]);
    const double paired = median(g_samples["paired"]);
    const double speedup = paired > 0 ? curve / paired : 0;
    const double growth = small > 0 ? full / small : 0;
    const double append = median(g_samples["append"]);
    const double bytes = g_chartBytes + g_storeBytes;

    std::printf("worst warm replot: 10k %s px %.2f ms; 10M %s px %.2f ms; worst cold 10M %s px %.2f ms\n",
                smallWhich.c_str(), small, fullWhich.c_str(), full, coldWhich.c_str(), cold);
    std::printf("memory per measurement: chart %.1f bytes, sample store %.1f bytes\n", g_chartBytes, g_storeBytes);
    std::printf("limits: 10M %.2f ms (<= 8) %s; 10M/10k %.2f (<= 3) %s; curve/LOD at 1M %.0f (>= 50) %s; "
                "%.1f bytes per measurement (<= 20) %s\n",
                full, full <= 8 ? "ok" : "MISSED", growth, growth <= 3 ? "ok" : "MISSED", speedup,
                speedup >= 50 ? "ok" : "MISSED", bytes, bytes <= 20 ? "ok" : "MISSED");
    std::printf("chart: 1870x1061 worst of shapes and widths: 10k %.2f ms, 10M %.2f ms (%.1f x); 2 px noise 10M %.2f ms; "
                "1 px 1M all-points curve %.1f ms (%.0f x); append at 10M %.2f ms; %.1f bytes per measurement\n",
                small, full, growth, noise2, curve, speedup, append, bytes);
    std::fflush(stdout);
    return 0;
}
