#include "motionanalysis.h"

#include <QTest>

#include <cmath>
#include <random>
#include <vector>

using vora::MotionAnalysis;
using vora::MotionSample;
using vora::MotionSegment;

namespace {

/// Motion whose acceleration changes at a steady rate (none: uniformly accelerated motion),
/// sampled at the sensor clock's whole milliseconds.
struct Cubic {
    double x0 = 0;  ///< m
    double v0 = 0;  ///< m/s
    double a0 = 0;  ///< m/s²
    double j = 0;   ///< m/s³
    double x(double t) const { return x0 + v0 * t + a0 * t * t / 2 + j * t * t * t / 6; }
    double v(double t) const { return v0 + a0 * t + j * t * t / 2; }
    double a(double t) const { return a0 + j * t; }
};

/// Sensor clock readings `count` long from `startMs`, each step `stepMs` ± `jitter` (a fraction).
std::vector<std::int32_t> jitteredClock(std::int32_t startMs, int stepMs, double jitter, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> factor(1 - jitter, 1 + jitter);
    std::vector<std::int32_t> times{startMs};
    while (int(times.size()) < count)
        times.push_back(times.back() + std::max(1, int(std::lround(stepMs * factor(random)))));
    return times;
}

bool bitEqual(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool sameSample(const MotionSample &p, const MotionSample &q)
{
    return bitEqual(p.t, q.t) && bitEqual(p.x, q.x) && bitEqual(p.v, q.v) && bitEqual(p.a, q.a);
}

} // namespace

class MotionAnalysisTest : public QObject {
    Q_OBJECT
private slots:
    void exactOnCubicMotion_data();
    void exactOnCubicMotion();
    void pendulumPeakSpeed_data();
    void pendulumPeakSpeed();
    void appendingMatchesRecomputingAndKeepsSettledResults_data();
    void appendingMatchesRecomputingAndKeepsSettledResults();
    void segments_data();
    void segments();
    void windowsAcrossStorageBlocksFitAsAnyOther_data();
    void windowsAcrossStorageBlocksFitAsAnyOther();
    void shortSegmentsGiveWhatTheyCan();
    void clearStartsANewRun();
    void refusesOtherWindows();
};

void MotionAnalysisTest::exactOnCubicMotion_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<double>("jerk");  ///< m/s³
    QTest::addColumn<int>("burst");    ///< steps between two 1 s steps of a bursty clock; 0 for none

    for (int window : MotionAnalysis::kWindows) {
        // Fast polling, the station's default period, and a sensor clock that has run for weeks.
        QTest::addRow("N=%d, 20 ms steps", window) << window << 20 << 1000 << 0.0 << 0;
        QTest::addRow("N=%d, 330 ms steps", window) << window << 330 << 5000 << 0.0 << 0;
        QTest::addRow("N=%d, clock near its top", window) << window << 100 << 2'100'000'000 << 0.0 << 0;
        // The fit is a cubic: a steadily changing acceleration is reproduced as exactly.
        QTest::addRow("N=%d, 20 ms steps, changing acceleration", window) << window << 20 << 1000 << 0.6 << 0;
        QTest::addRow("N=%d, 330 ms steps, changing acceleration", window) << window << 330 << 5000 << -0.02 << 0;
        // Bunches of readings 20 ms apart, 1 s between bunches: windows whose times hardly tell
        // a cubic from a parabola, where the normal equations lose the most digits.
        for (int burst : {2, 3, 4, 6})
            QTest::addRow("N=%d, bunches of %d", window, burst) << window << 20 << 1000 << 0.0 << burst;
    }
}

void MotionAnalysisTest::exactOnCubicMotion()
{
    QFETCH(int, window);
    QFETCH(int, stepMs);
    QFETCH(int, startMs);
    QFETCH(double, jerk);
    QFETCH(int, burst);

    // Steps jittered by ±40 %, so that no window is evenly spaced. Errors are relative to the
    // true value (the velocity is zero at 1.4 s: a row whose clock reads exactly that would
    // divide by zero there);
    // where the acceleration changes, it passes through zero too, and the errors are relative to
    // the largest values in the run instead.
    const Cubic motion{1.9, -0.35, 0.25, jerk};
    std::vector<std::int32_t> times = jitteredClock(startMs, stepMs, 0.4, 300, unsigned(window * stepMs));
    if (burst > 0) {
        for (std::size_t k = 1; k < times.size(); ++k)
            times[k] = times[k - 1] + (k % burst == 0 ? 1000 : stepMs);
    }
    MotionAnalysis analysis(window);
    for (std::int32_t ms : times)
        analysis.append(ms, motion.x((ms - startMs) / 1000.0));

    QCOMPARE(analysis.segmentCount(), std::size_t(1));
    double largestV = 0;
    double largestA = 0;
    for (std::int32_t ms : times) {
        largestV = std::max(largestV, std::abs(motion.v((ms - startMs) / 1000.0)));
        largestA = std::max(largestA, std::abs(motion.a((ms - startMs) / 1000.0)));
    }
    double worstV = 0;
    double worstA = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = (times[i] - startMs) / 1000.0;
        const MotionSample s = analysis.at(i);
        QCOMPARE(s.t, t);
        QCOMPARE(s.x, motion.x(t));
        worstV = std::max(worstV, std::abs(s.v - motion.v(t)) / (jerk == 0 ? std::abs(motion.v(t)) : largestV));
        worstA = std::max(worstA, std::abs(s.a - motion.a(t)) / (jerk == 0 ? motion.a0 : largestA));
    }
    QVERIFY2(worstV <= 1e-9, qPrintable(QStringLiteral("velocity off by %1 relative").arg(worstV)));
    QVERIFY2(worstA <= 1e-9, qPrintable(QStringLiteral("acceleration off by %1 relative").arg(worstA)));
}

void MotionAnalysisTest::pendulumPeakSpeed_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<double>("jitter");
    QTest::newRow("the station's 100 ms") << 100 << 0.0;
    QTest::newRow("100 ms, jittered by a tenth") << 100 << 0.1;
    QTest::newRow("50 ms") << 50 << 0.0;
}

void MotionAnalysisTest::pendulumPeakSpeed()
{
    QFETCH(int, stepMs);
    QFETCH(double, jitter);

    // A pendulum 0.15 m either side, 2 s a swing (omega = pi), fitted over the default seven
    // measurements. A cubic's error in the velocity at the window's middle is of the order of
    // (omega h)^4 times the speed, h the step: at 100 ms under 1 %, where a parabola's is
    // omega² h² (sum of k^4 / sum of k²) / 6 = 11.5 %.
    const double omega = M_PI;
    const double amplitude = 0.15;
    const std::vector<std::int32_t> times = jitteredClock(0, stepMs, jitter, 20'000 / stepMs, 3);
    MotionAnalysis analysis;
    QCOMPARE(analysis.window(), 7);
    for (std::int32_t ms : times)
        analysis.append(ms, 0.8 + amplitude * std::sin(omega * ms / 1000.0));
    double worst = 0;
    for (std::size_t i = 3; i + 3 < times.size(); ++i) {
        const double t = times[i] / 1000.0;
        worst = std::max(worst, std::abs(analysis.at(i).v - amplitude * omega * std::cos(omega * t)));
    }
    const double peak = amplitude * omega;
    QVERIFY2(worst <= 0.01 * peak, qPrintable(QStringLiteral("velocity off by %1 %% of the peak").arg(100 * worst / peak)));
}

void MotionAnalysisTest::appendingMatchesRecomputingAndKeepsSettledResults_data()
{
    QTest::addColumn<int>("window");
    for (int window : MotionAnalysis::kWindows)
        QTest::addRow("N=%d", window) << window;
}

void MotionAnalysisTest::appendingMatchesRecomputingAndKeepsSettledResults()
{
    QFETCH(int, window);

    // A noisy run with a restart and a pause, so that windows are cut at segment ends.
    std::vector<std::int32_t> times = jitteredClock(3000, 300, 0.4, 40, 7);
    const std::vector<std::int32_t> restart = jitteredClock(150, 100, 0.4, 25, 8);
    times.insert(times.end(), restart.begin(), restart.end());
    const std::vector<std::int32_t> afterPause = jitteredClock(times.back() + 4000, 100, 0.4, 3, 9);
    times.insert(times.end(), afterPause.begin(), afterPause.end());
    times.push_back(times.back() + 5000);  // a lone measurement at the end
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 0.002);

    MotionAnalysis live(window);
    std::vector<MotionSample> before;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const std::size_t settled = live.settled();
        const std::size_t changed = live.append(times[k], 1.0 + 0.1 * std::sin(k * 0.3) + noise(random));
        QVERIFY(changed <= k);
        QVERIFY(settled <= changed);
        for (std::size_t i = 0; i < changed; ++i)
            QVERIFY2(sameSample(live.at(i), before[i]), qPrintable(QStringLiteral("result %1 changed").arg(i)));
        // The fit of a long segment changes no more than half a window back.
        if (k - live.segment(live.segmentCount() - 1).begin >= std::size_t(window))
            QCOMPARE(changed, k - std::size_t(window / 2));
        before.resize(live.size());
        for (std::size_t i = changed; i < live.size(); ++i)
            before[i] = live.at(i);
    }
    QCOMPARE(live.segmentCount(), std::size_t(4));

    // Choosing the window again recomputes everything from scratch: the same numbers.
    MotionAnalysis recomputed(window == 5 ? 7 : 5);
    for (std::size_t k = 0; k < times.size(); ++k)
        recomputed.append(times[k], live.at(k).x);
    recomputed.setWindow(window);
    for (std::size_t i = 0; i < times.size(); ++i)
        QVERIFY2(sameSample(recomputed.at(i), live.at(i)), qPrintable(QStringLiteral("result %1 differs").arg(i)));
}

void MotionAnalysisTest::segments_data()
{
    QTest::addColumn<std::vector<std::int32_t>>("times");
    QTest::addColumn<std::vector<std::size_t>>("starts");  ///< first index of each segment
    QTest::addColumn<std::vector<double>>("segmentTimes");  ///< t of each segment's first measurement, s

    QTest::newRow("steady clock")
        << std::vector<std::int32_t>{1000, 1300, 1700, 2000, 2400}
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    // A restarted sensor counts from zero again: nobody knows how long it was off, so the new
    // segment comes one pause (here 1 s) after the last measurement.
    QTest::newRow("backward clock: sensor restart")
        << std::vector<std::int32_t>{5000, 5100, 5200, 300, 400, 500}
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 1.2};
    QTest::newRow("clock standing still")
        << std::vector<std::int32_t>{5000, 5100, 5200, 5200, 5300}
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 1.2};
    // At 100 ms steps the pause limit is 1 s: exactly 1 s is still a step, more is a pause,
    // and after a pause the sensor clock tells the time.
    QTest::newRow("pause of exactly 1 s at 100 ms steps")
        << std::vector<std::int32_t>{1000, 1100, 1200, 2200, 2300}
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    QTest::newRow("pause over 1 s at 100 ms steps")
        << std::vector<std::int32_t>{1000, 1100, 1200, 2201, 2301}
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 1.201};
    // At 400 ms steps the limit is five median steps, 2 s.
    QTest::newRow("1.9 s at 400 ms steps is no pause")
        << std::vector<std::int32_t>{1000, 1400, 1800, 2200, 4100, 4500}
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    QTest::newRow("2.1 s at 400 ms steps is a pause")
        << std::vector<std::int32_t>{1000, 1400, 1800, 2200, 4300, 4700}
        << std::vector<std::size_t>{0, 4} << std::vector<double>{0, 3.3};
    // One long step among steps of 300 and 400 ms does not move the median (400 ms): 2.1 s is
    // a pause, though the mean step would allow 2.3 s.
    QTest::newRow("median, not mean, of the recent steps")
        << std::vector<std::int32_t>{0, 300, 700, 1000, 1400, 2300, 4400}
        << std::vector<std::size_t>{0, 6} << std::vector<double>{0, 4.4};
    QTest::newRow("fewer measurements than the window, three segments")
        << std::vector<std::int32_t>{2000, 2100, 200, 9000, 9100, 9200}
        << std::vector<std::size_t>{0, 2, 3} << std::vector<double>{0, 1.1, 9.9};
}

void MotionAnalysisTest::segments()
{
    QFETCH(std::vector<std::int32_t>, times);
    QFETCH(std::vector<std::size_t>, starts);
    QFETCH(std::vector<double>, segmentTimes);

    MotionAnalysis analysis;
    for (std::int32_t ms : times)
        analysis.append(ms, 1.0);
    QCOMPARE(analysis.segmentCount(), starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const MotionSegment s = analysis.segment(k);
        QCOMPARE(s.begin, starts[k]);
        QCOMPARE(s.end, k + 1 < starts.size() ? starts[k + 1] : times.size());
        QCOMPARE(analysis.at(s.begin).t, segmentTimes[k]);
        for (std::size_t i = s.begin; i < s.end; ++i) {
            QCOMPARE(analysis.segmentOf(i), k);
            // Time runs on with the sensor clock inside a segment, and forward across segments.
            QCOMPARE(analysis.at(i).t, segmentTimes[k] + (times[i] - times[s.begin]) / 1000.0);
            if (i > 0)
                QVERIFY(analysis.at(i).t > analysis.at(i - 1).t);
        }
    }
    // Read in one go from anywhere, across segments: the same as one by one.
    for (std::size_t first : {std::size_t(0), times.size() / 2}) {
        std::vector<MotionSample> read(times.size() - first);
        analysis.read(first, read.size(), read.data());
        for (std::size_t i = first; i < times.size(); ++i)
            QVERIFY(sameSample(read[i - first], analysis.at(i)));
    }
}

void MotionAnalysisTest::shortSegmentsGiveWhatTheyCan()
{
    // A lone measurement, then two, then three, then four after restarts; uniformly accelerated
    // motion, so three points fit it exactly and two give the slope of their chord; changing
    // acceleration in the four, which a cubic follows exactly.
    const Cubic motion{0.5, 0.2, 0.4};
    const Cubic jerky{0.5, 0.2, 0.4, -1.5};
    const std::vector<std::int32_t> times{8000, 900, 1200, 150, 350, 700, 100, 250, 300, 520};
    MotionAnalysis analysis;
    for (std::size_t i = 0; i < times.size(); ++i)
        analysis.append(times[i], (i < 6 ? motion : jerky).x(times[i] / 1000.0));
    QCOMPARE(analysis.segmentCount(), std::size_t(4));

    const MotionSample lone = analysis.at(0);
    QVERIFY(std::isnan(lone.v));
    QVERIFY(std::isnan(lone.a));
    const double chord = (motion.x(1.2) - motion.x(0.9)) / 0.3;
    for (std::size_t i : {1, 2}) {
        QVERIFY(std::abs(analysis.at(i).v - chord) < 1e-12);
        QVERIFY(std::isnan(analysis.at(i).a));
    }
    for (std::size_t i : {3, 4, 5, 6, 7, 8, 9}) {
        const Cubic &m = i < 6 ? motion : jerky;
        const double t = times[i] / 1000.0;
        QVERIFY(std::abs(analysis.at(i).v - m.v(t)) < 1e-12);
        QVERIFY(std::abs(analysis.at(i).a - m.a(t)) < 1e-12);
    }
}

void MotionAnalysisTest::clearStartsANewRun()
{
    MotionAnalysis analysis(5);
    for (std::int32_t ms : {1000, 1100, 1200, 1300})
        analysis.append(ms, 1.0);
    analysis.clear();
    QCOMPARE(analysis.size(), std::size_t(0));
    QCOMPARE(analysis.segmentCount(), std::size_t(0));
    QCOMPARE(analysis.settled(), std::size_t(0));
    // The new run's clock is earlier than the old one's: no segment break, t starts at 0.
    analysis.append(500, 2.0);
    analysis.append(600, 2.1);
    QCOMPARE(analysis.segmentCount(), std::size_t(1));
    QCOMPARE(analysis.at(0).t, 0.0);
    QCOMPARE(analysis.at(1).t, 0.1);
    QCOMPARE(analysis.window(), 5);
}

void MotionAnalysisTest::refusesOtherWindows()
{
    MotionAnalysis analysis;
    for (int window : {0, 3, 6, 13, 17})
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, analysis.setWindow(window));
    QCOMPARE(analysis.window(), MotionAnalysis::kDefaultWindow);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MotionAnalysis(4));
}

void MotionAnalysisTest::windowsAcrossStorageBlocksFitAsAnyOther_data()
{
    QTest::addColumn<int>("window");
    QTest::newRow("narrowest window") << MotionAnalysis::kWindows[0];
    QTest::newRow("widest window") << MotionAnalysis::kMaxWindow;
}

// The results are kept in blocks of 65,536 measurements; a fit whose window straddles two
// blocks gathers its measurements from both. Its results must be those of the same window in
// a run that holds only the measurements around it, all in its first block.
void MotionAnalysisTest::windowsAcrossStorageBlocksFitAsAnyOther()
{
    QFETCH(int, window);
    constexpr int kCount = 66'000;
    constexpr int kTailFrom = 65'536 - 100;
    const std::vector<std::int32_t> times = jitteredClock(1000, 20, 0.2, kCount, 11);
    auto distance = [](std::int32_t ms) { return 1.0 + 0.3 * std::sin(ms / 700.0); };
    MotionAnalysis whole(window);
    MotionAnalysis tail(window);
    for (int k = 0; k < kCount; ++k) {
        whole.append(times[std::size_t(k)], distance(times[std::size_t(k)]));
        if (k >= kTailFrom)
            tail.append(times[std::size_t(k)], distance(times[std::size_t(k)]));
    }
    QCOMPARE(whole.segmentCount(), std::size_t(1));
    QCOMPARE(tail.segmentCount(), std::size_t(1));
    // Past the tail's first windows, each fit sees the same measurements in both runs.
    for (int k = kTailFrom + window; k < kCount - window; ++k) {
        const MotionSample p = whole.at(std::size_t(k));
        const MotionSample q = tail.at(std::size_t(k - kTailFrom));
        if (!bitEqual(p.v, q.v) || !bitEqual(p.a, q.a))
            QFAIL(qPrintable(QStringLiteral("measurement %1: v %2 against %3, a %4 against %5")
                                 .arg(k)
                                 .arg(p.v, 0, 'g', 17)
                                 .arg(q.v, 0, 'g', 17)
                                 .arg(p.a, 0, 'g', 17)
                                 .arg(q.a, 0, 'g', 17)));
    }
}

QTEST_APPLESS_MAIN(MotionAnalysisTest)
#include "tst_motionanalysis.moc"
