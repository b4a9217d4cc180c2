// Cost of the motion-analysis window at the sizes the station reaches, with its default
// settings (automatic span, spike filter on): one new measurement (the fit and the plots'
// update) at 10 thousand and at 9,999,000 measurements, a full recompute of 9,999,000 after
// the span changes, and a picture of the three plots at the size of a maximised window.

#include "benchstats.h"
#include "stackedplots.h"
#include "seams.h"
#include "unit4.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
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

constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kFull = 9'999'000;  ///< the most measurements the store keeps
constexpr int kTimedAppends = 2000;       ///< measurements timed one by one at each size
/// The plots of a maximised window on a 1920 × 1080 screen, px.
const QSize kPlotSize(1908, 1010);

std::map<std::string, std::vector<double>> g_samples;

class NoDialog final : public vora::SavePathPrompt {
public:
    QString ask(QWidget *, const QString &, const QString &) override { return {}; }
};

using Sensor = vora::bench::CartSensor;

struct Window {
    NoDialog dialog;
    TForm4 form{vora::Seams{.savePath = &dialog}};
    Sensor sensor;

    explicit Window(std::size_t count)
    {
        form.Chart1->resize(kPlotSize);
        for (std::size_t i = 0; i < count; ++i) {
            const auto [ms, m] = sensor.next();
            form.addMeasurement(ms, m);
        }
    }
};

std::map<std::size_t, std::unique_ptr<Window>> g_windows;

Window &windowOf(std::size_t count)
{
    auto &window = g_windows[count];
    if (!window)
        window = std::make_unique<Window>(count - kTimedAppends);
    return *window;
}

/// Each measurement as the tick hands it over, timed alone; the window ends at `count`.
void updateAt(benchmark::State &state)
{
    const auto count = std::size_t(state.range(0));
    Window &window = windowOf(count);
    std::vector<double> &samples = g_samples["update " + std::to_string(count)];
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kTimedAppends && window.form.analysis.size() < count; ++i) {
            const auto [ms, m] = window.sensor.next();
            const auto start = std::chrono::steady_clock::now();
            window.form.addMeasurement(ms, m);
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            samples.push_back(ns);
            total += ns;
        }
        state.SetIterationTime(total / 1e9);
    }
}

/// A new span chosen with 9,999,000 measurements in: every result and the plots of velocity and
/// acceleration anew.
void fullRecompute(benchmark::State &state)
{
    Window &window = windowOf(kFull);
    int choice = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        window.form.ComboBox1->setCurrentIndex(choice++ % 2 ? 0 : 3);  // automatic and 0.5 s in turn
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_samples["recompute"].push_back(s);
        state.SetIterationTime(s);
    }
}

/// A picture of the three plots as a maximised window shows them, for each size in turn.
void replot(benchmark::State &state)
{
    QImage image(kPlotSize, QImage::Format_RGB32);
    for (auto _ : state) {
        double total = 0;
        for (std::size_t count : {kSmall, kFull}) {
            vora::StackedPlots &plots = *windowOf(count).form.Chart1;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer timer;
                timer.start();
                QPainter painter(&image);
                plots.render(painter, kPlotSize);
                painter.end();
                const double ms = timer.nsecsElapsed() / 1e6;
                g_samples["replot " + std::to_string(count)].push_back(ms);
                total += ms;
            }
        }
        state.SetIterationTime(total / 1e3);
    }
}

} // namespace

BENCHMARK(updateAt)->Arg(kSmall)->Arg(kFull)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullRecompute)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(replot)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto &small = g_samples["update " + std::to_string(kSmall)];
    const auto &full = g_samples["update " + std::to_string(kFull)];
    const double worst = full.empty() ? 0 : *std::max_element(full.begin(), full.end());
    std::printf("update at 10k: median %.0f ns; at 9,999,000: median %.0f ns, worst %.0f ns\n", median(small),
                median(full), worst);
    const double replotSmall = median(g_samples["replot " + std::to_string(kSmall)]);
    const double replotFull = median(g_samples["replot " + std::to_string(kFull)]);
    std::printf("analysis: update %.0f ns per measurement at 9,999,000; full recompute of 9,999,000 in %.2f s; "
                "replot 10k %.2f ms, 10M %.2f ms (%.1f x)\n",
                median(full), median(g_samples["recompute"]), replotSmall, replotFull, replotFull / replotSmall);
    return 0;
}
