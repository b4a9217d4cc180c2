// Cost of a lesson's kept runs in the motion-analysis window: a picture of the three plots at the
// size of a maximised window with the current run of 1,000,000 measurements alone and with nine
// kept runs of 1,000,000 laid over it, taken in turn on the same window; what a kept run holds
// beyond its motion; and a full store's results file opened into a kept run.

#include "benchstats.h"
#include "keptruns.h"
#include "motionanalysis.h"
#include "resultsformat.h"
#include "resultsreader.h"
#include "seams.h"
#include "stackedplots.h"
#include "unit4.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>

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

using vora::bench::median;

constexpr std::size_t kRun = 1'000'000;
constexpr int kKept = 9;
constexpr std::size_t kFull = 9'999'000;
/// The plots of a maximised window on a 1920 × 1080 screen, px.
const QSize kPlotSize(1908, 1010);

std::map<std::string, std::vector<double>> g_samples;
double g_bytesBeyond = 0;

class NoDialog final : public vora::SavePathPrompt {
public:
    QString ask(QWidget *, const QString &, const QString &) override { return {}; }
};

using Sensor = vora::bench::CartSensor;

struct Window {
    NoDialog dialog;
    TForm4 form{vora::Seams{.savePath = &dialog}};

    Window()
    {
        form.Chart1->resize(kPlotSize);
        for (int run = 0; run <= kKept; ++run) {
            if (run > 0)
                form.clearRun();  // a new run: the one that ends is kept
            Sensor sensor(unsigned(run + 1));
            for (std::size_t i = 0; i < kRun; ++i) {
                const auto [ms, m] = sensor.next();
                form.addMeasurement(ms, m);
            }
        }
        std::size_t motion = 0;
        for (const auto &run : form.Panel2->runs())
            motion += run->analysis->bytesReserved();
        g_bytesBeyond = double(form.Panel2->keptBytes() - motion) / double(form.Panel2->keptMeasurements());
    }

    void showKept(bool shown)
    {
        for (int row = 1; row < form.Panel2->ListBox1->count(); ++row)
            form.Panel2->ListBox1->item(row)->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    }
};

/// Pictures with the current run alone and with the kept runs over it, in turn.
void replotRuns(benchmark::State &state)
{
    static Window window;
    QImage image(kPlotSize, QImage::Format_RGB32);
    for (auto _ : state) {
        double total = 0;
        for (bool kept : {false, true}) {
            window.showKept(kept);
            vora::StackedPlots &plots = *window.form.Chart1;
            for (int i = 0; i < 10; ++i) {
                // Half the pictures after the time shown changed (a zoom, a run growing past
                // the kept ones): every line is walked anew. The other half as the pointer moves
                // over the plots.
                const bool cold = i % 2 == 0;
                if (cold) {
                    plots.setAutomaticRanges();
                    const vora::AxisSpan all = plots.visibleTime();
                    plots.zoomTime({all.lower, all.upper * (0.9 + 0.01 * i)});
                }
                QElapsedTimer timer;
                timer.start();
                QPainter painter(&image);
                plots.render(painter, kPlotSize);
                painter.end();
                const double ms = timer.nsecsElapsed() / 1e6;
                g_samples[std::string(kept ? "ten" : "one") + (cold ? " cold" : " warm")].push_back(ms);
                total += ms;
            }
        }
        state.SetIterationTime(total / 1e3);
    }
}

/// A full store's results file read and its motion worked out, as "Otwórz serię…" does.
void openIntoRun(benchmark::State &state)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("vora_data.csv")).toStdString();
    {
        std::string text(vora::kHeaderMaxLength + kFull * vora::kMeasurementLineMaxLength, '\0');
        char *out = vora::writeHeader(text.data(), {9, 5, 3, 7}, {11, 2, 0, 0});
        Sensor sensor(11);
        for (std::size_t k = 1; k <= kFull; ++k) {
            const auto [ms, m] = sensor.next();
            out = vora::writeMeasurementLine(out, std::int32_t(k), ms, m);
        }
        text.resize(std::size_t(out - text.data()));
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        NoDialog dialog;
        const vora::MotionAnalysis current;
        KeptRunsPanel panel(current, dialog, nullptr, nullptr);
        const vora::ResultsFileRun file = vora::readResultsFile(path, "vora_data.csv");
        const double read = timer.nsecsElapsed() / 1e9;
        panel.add(file, QStringLiteral("vora_data"));
        const double s = timer.nsecsElapsed() / 1e9;
        g_samples["read"].push_back(read);
        g_samples["open"].push_back(s);
        state.SetIterationTime(s);
    }
}

} // namespace

BENCHMARK(replotRuns)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(openIntoRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto worst = [](const std::vector<double> &samples) {
        return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    };
    const auto &oneCold = g_samples["one cold"];
    const auto &tenCold = g_samples["ten cold"];
    const auto &oneWarm = g_samples["one warm"];
    const auto &tenWarm = g_samples["ten warm"];
    std::printf("runs: replot after a new view 1 run of 1,000,000 %.2f ms (worst %.2f), 10 runs %.2f ms (worst %.2f) "
                "(%.1f x); same view %.2f ms, %.2f ms (%.1f x); kept run %.2f bytes/measurement beyond its motion; "
                "9,999,000-row file opened as a run in %.2f s (read %.2f s)\n",
                median(oneCold), worst(oneCold), median(tenCold), worst(tenCold), median(tenCold) / median(oneCold),
                median(oneWarm), median(tenWarm), median(tenWarm) / median(oneWarm), g_bytesBeyond,
                median(g_samples["open"]), median(g_samples["read"]));
    return 0;
}
