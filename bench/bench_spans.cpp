// How right the motion analysis reads the lessons a class measures, against the simulated
// sensor's own truth: for each motion and period, the 95th percentile of the error of every
// settled velocity and acceleration, with each fixed span and with the automatic one. The
// summary line says how far the automatic span is from the best fixed span of each scenario.

#include "motion.h"
#include "motionanalysis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using vora::MotionAnalysis;
using vora::sim::Profile;

struct Scenario {
    std::string name;
    Profile profile;
    double swingS = 0;  ///< a pendulum's swing, s; 0 for the profile's own
    int periodMs = 0;   ///< 330: steps of 300 and 400 ms, as the sensor's start-up period gives
};

/// The truth of a scenario at `seconds`, m, m/s, m/s².
vora::sim::TargetState truthAt(const Scenario &scenario, double seconds)
{
    if (scenario.profile == Profile::Pendulum && scenario.swingS > 0) {
        // The profile's pendulum, its time stretched to the swing asked for.
        const double stretch = 2.0 / scenario.swingS;
        vora::sim::TargetState state = vora::sim::targetState(Profile::Pendulum, seconds * stretch);
        state.mmPerS *= stretch;
        state.mmPerS2 *= stretch * stretch;
        return state;
    }
    return vora::sim::targetState(scenario.profile, seconds);
}

struct Errors {
    double v = 0;  ///< 95th percentile of |v - truth|, m/s
    double a = 0;  ///< ...of |a - truth|, m/s²
};

double percentile95(std::vector<double> &values)
{
    if (values.empty())
        return NAN;
    const std::size_t k = std::min(values.size() - 1, std::size_t(0.95 * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
    return values[k];
}

/// One minute of the scenario with 2 mm of noise in whole millimetres, analysed over `span`.
Errors run(const Scenario &scenario, double span)
{
    MotionAnalysis analysis;
    analysis.setSpan(span);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 2.0);
    std::vector<double> truthV, truthA;
    int ms = 1000;
    for (int k = 0; ms < 61'000; ++k) {
        const vora::sim::TargetState state = truthAt(scenario, (ms - 1000) / 1000.0);
        analysis.append(ms, std::max(0.0, std::round(state.mm + noise(random))) / 1000.0);
        truthV.push_back(state.mmPerS / 1000.0);
        truthA.push_back(state.mmPerS2 / 1000.0);
        ms += scenario.periodMs == 330 ? (k % 3 == 2 ? 400 : 300) : scenario.periodMs;
    }
    std::vector<double> errorsV, errorsA;
    for (std::size_t i = 0; i < analysis.settled(); ++i) {
        const vora::MotionSample s = analysis.at(i);
        if (s.echo)
            continue;
        if (std::isfinite(s.v))
            errorsV.push_back(std::abs(s.v - truthV[i]));
        if (std::isfinite(s.a))
            errorsA.push_back(std::abs(s.a - truthA[i]));
    }
    return {percentile95(errorsV), percentile95(errorsA)};
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    for (const int period : {20, 50, 100, 330})
        list.push_back({"cart " + std::to_string(period) + " ms", Profile::Cart, 0, period});
    for (const double swing : {1.0, 2.0})
        for (const int period : {20, 50, 100, 330})
            list.push_back({"pendulum " + std::to_string(int(swing)) + " s " + std::to_string(period) + " ms",
                            Profile::Pendulum, swing, period});
    list.push_back({"walker 50 ms", Profile::Walk, 0, 50});
    list.push_back({"ball 20 ms", Profile::Ball, 0, 20});
    return list;
}

void table(benchmark::State &state)
{
    for (auto _ : state) {
        const std::vector<Scenario> list = scenarios();
        double worst = 0;
        double worstV = 0;
        std::string worstName;
        std::printf("%-22s", "scenario (p95 v | a)");
        for (const double span : MotionAnalysis::kSpans)
            std::printf(" %13.1f s", span);
        std::printf(" %15s\n", "auto");
        for (const Scenario &scenario : list) {
            Errors best{INFINITY, INFINITY};
            std::printf("%-22s", scenario.name.c_str());
            for (const double span : MotionAnalysis::kSpans) {
                const Errors e = run(scenario, span);
                best.v = std::min(best.v, e.v);
                best.a = std::min(best.a, e.a);
                std::printf(" %7.4f|%7.3f", e.v, e.a);
            }
            const Errors automatic = run(scenario, MotionAnalysis::kAutoSpan);
            std::printf(" %7.4f|%7.3f\n", automatic.v, automatic.a);
            const double ratioV = automatic.v / best.v;
            const double ratioA = automatic.a / best.a;
            if (std::max(ratioV, ratioA) > worst) {
                worst = std::max(ratioV, ratioA);
                worstName = scenario.name;
            }
            worstV = std::max(worstV, ratioV);
        }
        std::printf("spans: auto within %.2f x of the best fixed span in all %zu scenarios (worst: %s); v %.2f x\n",
                    worst, list.size(), worstName.c_str(), worstV);
    }
}

} // namespace

BENCHMARK(table)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
