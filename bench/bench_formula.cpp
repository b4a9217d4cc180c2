// Cost of a column of the class's own formula over the most measurements the store keeps: the
// cart's kinetic energy, 0,5*m*v^2, computed from 9,999,000 velocities at once, as a kept run or
// a new formula recomputes it; and the motion-analysis window's update per measurement with
// that column as a fourth plot against without, side by side in one run.

#include "benchstats.h"
#include "formula.h"
#include "formuladialog.h"
#include "seams.h"
#include "stackedplots.h"
#include "unit4.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kFull = 9'999'000;  ///< the most measurements the store keeps

std::vector<double> g_seconds;
std::vector<double> g_plain, g_column;  ///< ns per measurement, without and with the column

/// Measurements in the run before the timed ones: a long run of a lesson.
constexpr std::size_t kRunBefore = 100'000;
constexpr int kTimedAppends = 4000;
/// The plots of a maximised window on a 1920 × 1080 screen, px.
const QSize kPlotSize(1908, 1010);

class NoDialog final : public vora::SavePathPrompt {
public:
    QString ask(QWidget *, const QString &, const QString &) override { return {}; }
};

/// Both windows take each measurement in turn, one timed after the other, so that neither
/// has the quieter moments of the machine.
void windowUpdate(benchmark::State &state)
{
    NoDialog dialog;
    TForm4 plain{vora::Seams{.savePath = &dialog}};
    TForm4 column{vora::Seams{.savePath = &dialog}};
    plain.Chart1->resize(kPlotSize);
    column.Chart1->resize(kPlotSize);
    column.setFormulaColumn({QStringLiteral("Ek"), QStringLiteral("J"), QStringLiteral("0,5*m*v^2"), {{"m", 0.5, "kg"}}});
    vora::bench::CartSensor sensor;
    for (std::size_t i = 0; i < kRunBefore; ++i) {
        const auto [ms, m] = sensor.next();
        plain.addMeasurement(ms, m);
        column.addMeasurement(ms, m);
    }
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kTimedAppends; ++i) {
            const auto [ms, m] = sensor.next();
            for (int w = 0; w < 2; ++w) {
                TForm4 &form = (i + w) % 2 ? plain : column;
                const auto start = std::chrono::steady_clock::now();
                form.addMeasurement(ms, m);
                const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                (&form == &plain ? g_plain : g_column).push_back(ns);
                total += ns;
            }
        }
        state.SetIterationTime(total / 1e9);
    }
}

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
BENCHMARK(windowUpdate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("formula: 9,999,000 rows of 0,5*m*v^2 in %.3f s (median of %zu)\n", vora::bench::median(g_seconds),
                g_seconds.size());
    const double plain = vora::bench::median(g_plain);
    const double column = vora::bench::median(g_column);
    std::printf("analysis window at %zu measurements: update %.0f ns per measurement with a formula column, %.0f ns "
                "without (%.2f x)\n",
                kRunBefore, column, plain, column / plain);
    return 0;
}
