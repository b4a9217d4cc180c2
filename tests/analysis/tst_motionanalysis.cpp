#include "bothatonce.h"
#include "motionanalysis.h"
#include "stretch.h"

#include <QTest>

#include <stdexcept>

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
    return bitEqual(p.t, q.t) && bitEqual(p.x, q.x) && bitEqual(p.v, q.v) && bitEqual(p.a, q.a) && p.edge == q.edge
           && p.echo == q.echo;
}

/// The spans a test runs over: automatic and a few fixed ones.
const double kSomeSpans[] = {MotionAnalysis::kAutoSpan, 0.2, 0.5, 2.0};

QString spanName(double span)
{
    return span == MotionAnalysis::kAutoSpan ? QStringLiteral("auto") : QStringLiteral("%1 s").arg(span);
}

MotionAnalysis withSpan(double span)
{
    MotionAnalysis analysis;
    analysis.setSpan(span);
    return analysis;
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
    void longRunRecomputedInPiecesMatchesAppending_data();
    void longRunRecomputedInPiecesMatchesAppending();
    void aFailedPieceOfARecomputeIsToldOnTheCallersThread_data();
    void aFailedPieceOfARecomputeIsToldOnTheCallersThread();
    void segments_data();
    void segments();
    void windowsAcrossStorageBlocksFitAsAnyOther_data();
    void windowsAcrossStorageBlocksFitAsAnyOther();
    void shortSegmentsGiveWhatTheyCan();
    void clearStartsANewRun();
    void refusesOtherSpans();
    void falseEchoIsLeftOutAndChangesNothingFarAway_data();
    void falseEchoIsLeftOutAndChangesNothingFarAway();
    void sparseJumpIsNoFalseEcho();
    void edgesAreMarked();
    void liveEndIsNeverFittedFromBeyondItsWindow();
    void windowsFollowTheSpanAndTheStep_data();
    void windowsFollowTheSpanAndTheStep();
    void sparseMeasurementsAreTold_data();
    void sparseMeasurementsAreTold();
    void automaticSpanFollowsTheMotion_data();
    void automaticSpanFollowsTheMotion();
    void automaticSpanReadsACartBetter();
    void manyFalseEchoesAreFoundAndDrawnOnce_data();
    void manyFalseEchoesAreFoundAndDrawnOnce();
    void oneOddReadingLeavesTheAutomaticSpanAlone_data();
    void oneOddReadingLeavesTheAutomaticSpanAlone();
    void automaticSpanKeepsTheRollsEnd_data();
    void automaticSpanKeepsTheRollsEnd();
    void oddReadingHardlyMovesTheAutomaticSpan();
    void jumpsBreakAtEveryPeriod_data();
    void jumpsBreakAtEveryPeriod();
    void eachFlightOfABouncingBallIsASegment();
};

void MotionAnalysisTest::exactOnCubicMotion_data()
{
    QTest::addColumn<double>("span");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<double>("jerk");  ///< m/s³
    QTest::addColumn<int>("burst");    ///< steps between two 1 s steps of a bursty clock; 0 for none

    for (double span : kSomeSpans) {
        const QByteArray name = spanName(span).toUtf8();
        // Fast polling, the station's default period, and a sensor clock that has run for weeks.
        QTest::addRow("%s, 20 ms steps", name.data()) << span << 20 << 1000 << 0.0 << 0;
        QTest::addRow("%s, 330 ms steps", name.data()) << span << 330 << 5000 << 0.0 << 0;
        QTest::addRow("%s, clock near its top", name.data()) << span << 100 << 2'100'000'000 << 0.0 << 0;
        // The fit is a cubic: a steadily changing acceleration is reproduced as exactly.
        QTest::addRow("%s, 20 ms steps, changing acceleration", name.data()) << span << 20 << 1000 << 0.2 << 0;
        QTest::addRow("%s, 330 ms steps, changing acceleration", name.data()) << span << 330 << 5000 << -0.02 << 0;
        // Bunches of readings 20 ms apart, 1 s between bunches: windows whose times hardly tell
        // a cubic from a parabola, where the normal equations lose the most digits.
        for (int burst : {2, 3, 4, 6})
            QTest::addRow("%s, bunches of %d", name.data(), burst) << span << 20 << 1000 << 0.0 << burst;
    }
}

void MotionAnalysisTest::exactOnCubicMotion()
{
    QFETCH(double, span);
    QFETCH(int, stepMs);
    QFETCH(int, startMs);
    QFETCH(double, jerk);
    QFETCH(int, burst);

    // Steps jittered by ±40 %, so that no window is evenly spaced. Errors are relative to the
    // true value, and to no less than 1 cm/s where the velocity passes through zero at 1.4 s;
    // where the acceleration changes, it passes through zero too, and the errors are relative to
    // the largest values in the run instead.
    // At most 12 s of it: longer, the cart would outrun anything the sensor sees, and the
    // analysis would take it for jumps.
    const Cubic motion{1.9, -0.35, 0.25, jerk};
    const int meanStepMs = burst > 0 ? (stepMs * (burst - 1) + 1000) / burst : stepMs;
    const int count = std::min(300, 12'000 / meanStepMs);
    std::vector<std::int32_t> times = jitteredClock(startMs, stepMs, 0.4, count, unsigned(span * 100) + unsigned(3 * stepMs + 7));
    if (burst > 0) {
        for (std::size_t k = 1; k < times.size(); ++k)
            times[k] = times[k - 1] + (k % burst == 0 ? 1000 : stepMs);
    }
    MotionAnalysis analysis = withSpan(span);
    for (std::int32_t ms : times)
        analysis.append(ms, motion.x((ms - startMs) / 1000.0));

    QCOMPARE(analysis.segmentCount(), std::size_t(1));
    for (std::size_t i = 0; i < times.size(); ++i)
        QVERIFY2(!analysis.at(i).echo, "smooth motion taken for a false echo");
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
        worstV = std::max(worstV, std::abs(s.v - motion.v(t)) / (jerk == 0 ? std::max(std::abs(motion.v(t)), 0.01) : largestV));
        worstA = std::max(worstA, std::abs(s.a - motion.a(t)) / (jerk == 0 ? motion.a0 : largestA));
    }
    // Five measurements in pairs 20 ms apart, a second between the pairs, pin a cubic down the
    // most loosely of all: there the error reaches 2e-9 (2e-10 m/s).
    const double bound = burst == 2 ? 3e-9 : 1e-9;
    QVERIFY2(worstV <= bound, qPrintable(QStringLiteral("velocity off by %1 relative").arg(worstV)));
    QVERIFY2(worstA <= bound, qPrintable(QStringLiteral("acceleration off by %1 relative").arg(worstA)));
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

    // A pendulum 0.15 m either side, 2 s a swing (omega = pi), fitted over the automatic span
    // (0.55 s). A cubic's error in the velocity at the window's middle is 0.24 (omega h)^4 / 120
    // of the speed for a span of 2 h: 0.2 %; a parabola's would be (omega h)² / 10, 9 %.
    const double omega = M_PI;
    const double amplitude = 0.15;
    const std::vector<std::int32_t> times = jitteredClock(0, stepMs, jitter, 20'000 / stepMs, 3);
    MotionAnalysis analysis;
    QCOMPARE(analysis.span(), MotionAnalysis::kAutoSpan);
    for (std::int32_t ms : times)
        analysis.append(ms, 0.8 + amplitude * std::sin(omega * ms / 1000.0));
    double worst = 0;
    for (std::size_t i = 0; i < analysis.settled(); ++i) {
        if (analysis.at(i).edge)
            continue;
        const double t = times[i] / 1000.0;
        worst = std::max(worst, std::abs(analysis.at(i).v - amplitude * omega * std::cos(omega * t)));
    }
    const double peak = amplitude * omega;
    QVERIFY2(worst <= 0.015 * peak, qPrintable(QStringLiteral("velocity off by %1 %% of the peak").arg(100 * worst / peak)));
}

void MotionAnalysisTest::appendingMatchesRecomputingAndKeepsSettledResults_data()
{
    QTest::addColumn<double>("span");
    for (double span : kSomeSpans)
        QTest::newRow(spanName(span).toUtf8()) << span;
}

void MotionAnalysisTest::appendingMatchesRecomputingAndKeepsSettledResults()
{
    QFETCH(double, span);

    // A noisy run with false echoes, doubled frames, a restart, a jump no target can make and
    // a pause, so that windows are cut at segment ends and step around left-out distances.
    std::vector<std::int32_t> times = jitteredClock(3000, 300, 0.4, 40, 7);
    const std::vector<std::int32_t> restart = jitteredClock(150, 20, 0.4, 300, 8);
    times.insert(times.end(), restart.begin(), restart.end());
    const std::vector<std::int32_t> afterPause = jitteredClock(times.back() + 4000, 100, 0.4, 3, 9);
    times.insert(times.end(), afterPause.begin(), afterPause.end());
    times.push_back(times.back() + 5000);  // a lone measurement at the end
    for (std::size_t k : {20, 120, 121})
        times[k] = times[k - 1];
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 0.002);
    std::vector<double> distances;
    for (std::size_t k = 0; k < times.size(); ++k) {
        double x = 1.0 + 0.1 * std::sin(k * 0.1) + noise(random);
        if (k % 37 == 5)
            x += 0.15;  // a false echo
        if (k >= 200 && k < 343)
            x += 1.7;  // lifted back to the top
        distances.push_back(x);
    }

    MotionAnalysis live = withSpan(span);
    std::vector<MotionSample> before;
    std::vector<std::size_t> segmentBefore;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const std::size_t settled = live.settled();
        const std::size_t placed = live.echoesSettled();
        const std::size_t changed = live.append(times[k], distances[k]);
        QVERIFY(changed <= k);
        QVERIFY(settled <= changed);
        QVERIFY(changed <= live.settled() || live.settled() == live.size());
        QVERIFY(live.settled() <= live.echoesSettled() && placed <= live.echoesSettled());
        for (std::size_t i = 0; i < changed; ++i)
            QVERIFY2(sameSample(live.at(i), before[i]), qPrintable(QStringLiteral("result %1 changed").arg(i)));
        // Positions settle sooner: where they lie, whether they are echoes, and which line they
        // belong to (a jump parts it only at the measurement before the newest).
        for (std::size_t i = 0; i < placed; ++i) {
            const MotionSample now = live.at(i);
            QVERIFY2(now.t == before[i].t && now.x == before[i].x && now.echo == before[i].echo
                         && live.segmentOf(i) == segmentBefore[i],
                     qPrintable(QStringLiteral("position %1 changed").arg(i)));
        }
        before.resize(live.size());
        segmentBefore.resize(live.size());
        for (std::size_t i = 0; i < live.size(); ++i) {
            if (i >= changed)
                before[i] = live.at(i);
            segmentBefore[i] = live.segmentOf(i);
        }
    }
    QCOMPARE(live.segmentCount(), std::size_t(5));
    int echoes = 0;
    for (std::size_t i = 0; i < live.size(); ++i)
        echoes += live.at(i).echo;
    QVERIFY2(echoes >= 8, qPrintable(QStringLiteral("%1 false echoes found").arg(echoes)));

    // Choosing the span again recomputes everything from scratch: the same numbers.
    MotionAnalysis recomputed = withSpan(span == 0.5 ? 0.2 : 0.5);
    for (std::size_t k = 0; k < times.size(); ++k)
        recomputed.append(times[k], distances[k]);
    recomputed.setSpan(span);
    QCOMPARE(recomputed.settled(), live.settled());
    for (std::size_t i = 0; i < times.size(); ++i)
        QVERIFY2(sameSample(recomputed.at(i), live.at(i)), qPrintable(QStringLiteral("result %1 differs").arg(i)));
    // So does the filter switched off and on.
    recomputed.setSpikeFilter(false);
    recomputed.setSpikeFilter(true);
    for (std::size_t i = 0; i < times.size(); ++i)
        QVERIFY2(sameSample(recomputed.at(i), live.at(i)), qPrintable(QStringLiteral("result %1 differs").arg(i)));
}

void MotionAnalysisTest::longRunRecomputedInPiecesMatchesAppending_data()
{
    QTest::addColumn<double>("span");
    // Automatic: sliding sums at 20 ms, fits of their own at 330 ms; 2 s: windows of 100
    // measurements, which reach far past where the live end's results settle.
    QTest::newRow("auto") << MotionAnalysis::kAutoSpan;
    QTest::newRow("2 s") << 2.0;
}

// A long run is recomputed in pieces, side by side: every result must be the one that
// appending gave, to the bit, in every closed segment, across the pieces' seams and at the
// live end, which goes on settling as new measurements come.
void MotionAnalysisTest::longRunRecomputedInPiecesMatchesAppending()
{
    QFETCH(double, span);
    // Stretches at 20 and at 330 ms, pauses, a jump no target makes and false echoes, then a
    // last segment long enough to be split too.
    std::vector<std::int32_t> times;
    std::int32_t ms = 1000;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> jitter(-3, 3);
    for (int stretch = 0; stretch < 6; ++stretch) {
        const int step = stretch % 3 == 1 ? 330 : 20;
        const int count = stretch == 5 ? 150'000 : stretch % 3 == 1 ? 300 : 40'000;
        for (int k = 0; k < count; ++k)
            times.push_back(ms += step + jitter(random));
        ms += 4000;
    }
    std::normal_distribution<double> noise(0, 0.002);
    std::vector<double> distances;
    for (std::size_t k = 0; k < times.size(); ++k) {
        double x = 1.0 + 0.4 * std::sin(times[k] / 900.0) + noise(random);
        if (k % 211 == 17)
            x += 0.1;  // a false echo
        if (k >= 60'000 && k < 61'000)
            x += 1.7;  // lifted back to the top
        distances.push_back(x);
    }
    MotionAnalysis live = withSpan(span);
    MotionAnalysis recomputed = withSpan(span == 2.0 ? 0.5 : 2.0);
    const std::size_t heldBack = 40;
    for (std::size_t k = 0; k + heldBack < times.size(); ++k) {
        live.append(times[k], distances[k]);
        recomputed.append(times[k], distances[k]);
    }
    recomputed.setSpan(span);
    recomputed.setSpikeFilter(false);
    recomputed.setSpikeFilter(true);
    QVERIFY(live.segmentCount() >= 7);
    // The live end settles on as the last measurements come to both.
    for (std::size_t k = times.size() - heldBack; k < times.size(); ++k) {
        live.append(times[k], distances[k]);
        recomputed.append(times[k], distances[k]);
    }
    QCOMPARE(recomputed.settled(), live.settled());
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!sameSample(recomputed.at(i), live.at(i)))
            QFAIL(qPrintable(QStringLiteral("result %1 of %2 differs").arg(i).arg(times.size())));
    }
}

void MotionAnalysisTest::segments_data()
{
    QTest::addColumn<std::vector<std::int32_t>>("times");
    QTest::addColumn<std::vector<double>>("distances");     ///< m; empty for 1 m throughout
    QTest::addColumn<std::vector<std::size_t>>("starts");  ///< first index of each segment
    QTest::addColumn<std::vector<double>>("segmentTimes");  ///< t of each segment's first measurement, s

    const std::vector<double> still;
    QTest::newRow("steady clock")
        << std::vector<std::int32_t>{1000, 1300, 1700, 2000, 2400} << still
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    // A restarted sensor counts from zero again: nobody knows how long it was off, so the new
    // segment comes one pause (here 1 s) after the last measurement.
    QTest::newRow("backward clock: sensor restart")
        << std::vector<std::int32_t>{5000, 5100, 5200, 300, 400, 500} << still
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 1.2};
    // The same frame time twice: one segment, time going on without a jump.
    QTest::newRow("doubled frame")
        << std::vector<std::int32_t>{1000, 1100, 1200, 1200, 1300} << still
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    QTest::newRow("doubled frames, different distances")
        << std::vector<std::int32_t>{1000, 1100, 1200, 1200, 1200, 1300, 1400}
        << std::vector<double>{1.0, 1.01, 1.02, 1.021, 1.019, 1.03, 1.04}
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    // At 100 ms steps the pause limit is 1 s: exactly 1 s is still a step, more is a pause,
    // and after a pause the sensor clock tells the time.
    QTest::newRow("pause of exactly 1 s at 100 ms steps")
        << std::vector<std::int32_t>{1000, 1100, 1200, 2200, 2300} << still
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    QTest::newRow("pause over 1 s at 100 ms steps")
        << std::vector<std::int32_t>{1000, 1100, 1200, 2201, 2301} << still
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 1.201};
    // At 400 ms steps the limit is five median steps, 2 s.
    QTest::newRow("1.9 s at 400 ms steps is no pause")
        << std::vector<std::int32_t>{1000, 1400, 1800, 2200, 4100, 4500} << still
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    QTest::newRow("2.1 s at 400 ms steps is a pause")
        << std::vector<std::int32_t>{1000, 1400, 1800, 2200, 4300, 4700} << still
        << std::vector<std::size_t>{0, 4} << std::vector<double>{0, 3.3};
    // One long step among steps of 300 and 400 ms does not move the median (400 ms): 2.1 s is
    // a pause, though the mean step would allow 2.3 s.
    QTest::newRow("median, not mean, of the recent steps")
        << std::vector<std::int32_t>{0, 300, 700, 1000, 1400, 2300, 4400} << still
        << std::vector<std::size_t>{0, 6} << std::vector<double>{0, 4.4};
    QTest::newRow("fewer measurements than the window, three segments")
        << std::vector<std::int32_t>{2000, 2100, 200, 9000, 9100, 9200} << still
        << std::vector<std::size_t>{0, 2, 3} << std::vector<double>{0, 1.1, 9.9};
    // The cart lifted back 1.7 m in one 20 ms step (85 m/s): a new segment where it landed,
    // the time going on with the clock.
    QTest::newRow("jump no target can make")
        << std::vector<std::int32_t>{1000, 1020, 1040, 1060, 1080, 1100}
        << std::vector<double>{2.0, 2.01, 2.02, 0.3, 0.3, 0.3}
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 0.06};
    // At 100 ms the same lift is 17 m/s; over the two steps to the next measurement it would
    // seem half that, but the new level holds.
    QTest::newRow("jump no target can make, 100 ms steps")
        << std::vector<std::int32_t>{1000, 1100, 1200, 1300, 1400, 1500}
        << std::vector<double>{1.9, 1.95, 2.0, 0.3, 0.3, 0.3}
        << std::vector<std::size_t>{0, 3} << std::vector<double>{0, 0.3};
    // A frame 1 m off that the next one does not follow is a false echo, not a jump; 4 m/s is a
    // running pupil.
    QTest::newRow("one frame off is no jump")
        << std::vector<std::int32_t>{1000, 1020, 1040, 1060, 1080, 1100}
        << std::vector<double>{2.0, 2.01, 2.02, 3.02, 2.04, 2.05}
        << std::vector<std::size_t>{0} << std::vector<double>{0};
    QTest::newRow("fast but possible")
        << std::vector<std::int32_t>{1000, 1100, 1200, 1300, 1400, 1500}
        << std::vector<double>{1.0, 1.4, 1.8, 2.2, 2.6, 3.0}
        << std::vector<std::size_t>{0} << std::vector<double>{0};
}

void MotionAnalysisTest::segments()
{
    QFETCH(std::vector<std::int32_t>, times);
    QFETCH(std::vector<double>, distances);
    QFETCH(std::vector<std::size_t>, starts);
    QFETCH(std::vector<double>, segmentTimes);

    MotionAnalysis analysis;
    for (std::size_t k = 0; k < times.size(); ++k)
        analysis.append(times[k], distances.empty() ? 1.0 : distances[k]);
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
                QVERIFY(analysis.at(i).t >= analysis.at(i - 1).t);
            // No division by a zero step anywhere.
            QVERIFY(!std::isinf(analysis.at(i).v) && !std::isinf(analysis.at(i).a));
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
    MotionAnalysis analysis = withSpan(0.5);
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
    QCOMPARE(analysis.span(), 0.5);
}

void MotionAnalysisTest::refusesOtherSpans()
{
    MotionAnalysis analysis;
    for (double span : {-0.1, 10.5, double(NAN), double(INFINITY)})
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, analysis.setSpan(span));
    QCOMPARE(analysis.span(), MotionAnalysis::kAutoSpan);
}

void MotionAnalysisTest::windowsAcrossStorageBlocksFitAsAnyOther_data()
{
    QTest::addColumn<double>("span");
    QTest::newRow("shortest span") << MotionAnalysis::kSpans[0];
    QTest::newRow("longest span") << MotionAnalysis::kSpans[std::size(MotionAnalysis::kSpans) - 1];
}

// The results are kept in blocks of 65,536 measurements; a fit whose window straddles two
// blocks gathers its measurements from both. Its results must be those of the same window in
// a run that holds only the measurements around it, all in its first block.
void MotionAnalysisTest::windowsAcrossStorageBlocksFitAsAnyOther()
{
    QFETCH(double, span);
    const int window = 2 * int(std::lround(span * 1000 / 40)) + 1;
    constexpr int kCount = 66'000;
    constexpr int kTailFrom = 65'536 - 128;
    const std::vector<std::int32_t> times = jitteredClock(1000, 20, 0.2, kCount, 11);
    auto distance = [](std::int32_t ms) { return 1.0 + 0.3 * std::sin(ms / 700.0); };
    MotionAnalysis whole = withSpan(span);
    MotionAnalysis tail = withSpan(span);
    for (int k = 0; k < kCount; ++k) {
        whole.append(times[std::size_t(k)], distance(times[std::size_t(k)]));
        if (k >= kTailFrom)
            tail.append(times[std::size_t(k)], distance(times[std::size_t(k)]));
    }
    QCOMPARE(whole.segmentCount(), std::size_t(1));
    QCOMPARE(tail.segmentCount(), std::size_t(1));
    // Past the tail's first windows, each fit sees the same measurements in both runs.
    for (int k = kTailFrom + 2 * window; k < kCount - 2 * window; ++k) {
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

void MotionAnalysisTest::falseEchoIsLeftOutAndChangesNothingFarAway_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<double>("noiseM");
    QTest::addColumn<double>("echoM");  ///< how far the false echo reads beyond the target
    QTest::newRow("20 ms, 2 mm noise, +100 mm") << 20 << 0.002 << 0.1;
    QTest::newRow("20 ms, 2 mm noise, -60 mm") << 20 << 0.002 << -0.06;
    QTest::newRow("100 ms, 2 mm noise, +100 mm") << 100 << 0.002 << 0.1;
    QTest::newRow("330 ms, no noise, +100 mm") << 330 << 0.0 << 0.1;
}

void MotionAnalysisTest::falseEchoIsLeftOutAndChangesNothingFarAway()
{
    QFETCH(int, stepMs);
    QFETCH(double, noiseM);
    QFETCH(double, echoM);

    // A cart rolling at up to 1 m/s, read in whole millimetres; one frame a false echo.
    const std::vector<std::int32_t> times = jitteredClock(1000, stepMs, 0.1, 400, 5);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, noiseM);
    std::vector<double> clean;
    for (std::int32_t ms : times) {
        const double t = (ms - 1000) / 1000.0;
        clean.push_back(std::round(1000 * (0.3 + 0.125 * t * t / (1 + t / 8) + noise(random))) / 1000);
    }
    const std::size_t spike = 250;
    std::vector<double> spiked = clean;
    spiked[spike] += echoM;

    MotionAnalysis withoutEcho;
    MotionAnalysis withEcho;
    MotionAnalysis unfiltered;
    unfiltered.setSpikeFilter(false);
    for (std::size_t k = 0; k < times.size(); ++k) {
        withoutEcho.append(times[k], clean[k]);
        withEcho.append(times[k], spiked[k]);
        unfiltered.append(times[k], spiked[k]);
    }
    int echoes = 0;
    for (std::size_t i = 0; i < times.size(); ++i)
        echoes += withoutEcho.at(i).echo;
    QCOMPARE(echoes, 0);
    QVERIFY(withEcho.at(spike).echo);
    QVERIFY(!unfiltered.at(spike).echo);
    QCOMPARE(withEcho.at(spike).x, spiked[spike]);  // the distance itself is kept as measured

    // Beyond the widest window and the filter's reach, nothing differs; inside, leaving the
    // echo out moves v and a a small part of what the echo itself would (the fits near it may
    // choose their spans a step apart, one measurement fewer in their look).
    const int reach = 2 * MotionAnalysis::kMaxHalf + MotionAnalysis::kEchoScaleWidth + 4;
    double worstV = 0;
    double worstA = 0;
    double unfilteredV = 0;
    double unfilteredA = 0;
    for (std::size_t i = 0; i < withEcho.settled(); ++i) {
        const MotionSample p = withEcho.at(i);
        const MotionSample q = withoutEcho.at(i);
        if (std::abs(int(i) - int(spike)) > reach) {
            QVERIFY2(sameSample(p, q), qPrintable(QStringLiteral("result %1 changed far from the echo").arg(i)));
            continue;
        }
        worstV = std::max(worstV, std::abs(p.v - q.v));
        worstA = std::max(worstA, std::abs(p.a - q.a));
        unfilteredV = std::max(unfilteredV, std::abs(unfiltered.at(i).v - q.v));
        unfilteredA = std::max(unfilteredA, std::abs(unfiltered.at(i).a - q.a));
    }
    QVERIFY2(worstV < unfilteredV / 3 && worstA < unfilteredA / 3,
             qPrintable(QStringLiteral("left out, the echo moves v by %1, a by %2; left in, by %3 and %4")
                            .arg(worstV).arg(worstA).arg(unfilteredV).arg(unfilteredA)));
}

void MotionAnalysisTest::sparseJumpIsNoFalseEcho()
{
    // A cart rolling from 0.3 m to 2 m and lifted back, again and again, read at the start-up
    // period: 1.7 m in one 330 ms step is no faster than a pupil can run, but no target turns
    // its speed round that fast, so each lift starts a segment; and the last distance before
    // the lift and the first after it are real distances, not false echoes.
    MotionAnalysis analysis;
    int ms = 1000;
    double highest = 0;
    for (int k = 0; k < 120; ++k) {
        const double t = std::fmod((ms - 1000) / 1000.0, 4.7);
        const double rolling = std::max(0.0, t - 1.0);
        const double x = 0.3 + 0.125 * rolling * rolling;
        highest = std::max(highest, x);
        analysis.append(ms, x);
        ms += k % 2 ? 340 : 320;
    }
    QCOMPARE(analysis.segmentCount(), std::size_t(9));
    for (std::size_t i = 0; i < analysis.size(); ++i)
        QVERIFY2(!analysis.at(i).echo, qPrintable(QStringLiteral("measurement %1 at %2 m taken for a false echo")
                                                      .arg(i).arg(analysis.at(i).x)));
    QVERIFY(highest > 1.9);
}

void MotionAnalysisTest::edgesAreMarked()
{
    // Two segments at 100 ms over 0.55 s (two steps a side): the two at
    // either end of a segment are fitted off-centre, and so is the third, whose span would
    // reach a measurement 50 ms beyond the segment's end, had there been one; the rest are
    // centred, and the live end is an edge until it settles.
    MotionAnalysis analysis;
    analysis.setSpan(0.55);
    for (int k = 0; k < 30; ++k)
        analysis.append(1000 + 100 * k, 1.0 + 0.01 * k);
    for (int k = 0; k < 30; ++k)
        analysis.append(200 + 100 * k, 1.0 - 0.01 * k);
    QCOMPARE(analysis.segmentCount(), std::size_t(2));
    for (std::size_t i = 0; i < 30; ++i) {
        const bool edge = i < 3 || i >= 27;
        QVERIFY2(analysis.at(i).edge == edge, qPrintable(QStringLiteral("measurement %1").arg(i)));
    }
    for (std::size_t i = 30; i < analysis.settled(); ++i)
        QVERIFY2(analysis.at(i).edge == (i < 33), qPrintable(QStringLiteral("measurement %1").arg(i)));
    QVERIFY(analysis.settled() < 60);
    for (std::size_t i = analysis.size() - 2; i < analysis.size(); ++i)
        QVERIFY(analysis.at(i).edge);
}

void MotionAnalysisTest::liveEndIsNeverFittedFromBeyondItsWindow()
{
    // A pendulum at the start-up period, after a stretch at 100 ms and a pause: five-measurement
    // fits at the live end, whose unsettled results reach further back than the newest five.
    // Whatever is read at any moment stays within twice what the swing can give (0.47 m/s,
    // 1.5 m/s²), a cubic's error at the edge of so sparse a window included: the newest fit
    // stretched over older measurements would read metres a second.
    MotionAnalysis analysis;
    const auto x = [](int ms) { return 0.8 + 0.15 * std::sin(M_PI * ms / 1000.0); };
    for (int ms = 1000; ms < 6000; ms += 100)
        analysis.append(ms, x(ms));
    int ms = 10'000;
    for (int k = 0; k < 60; ++k) {
        analysis.append(ms, x(ms));
        ms += k % 2 ? 340 : 320;
        for (std::size_t i = 0; i < analysis.size(); ++i) {
            const MotionSample s = analysis.at(i);
            QVERIFY2(!(std::abs(s.v) > 0.95) && !(std::abs(s.a) > 3.0),
                     qPrintable(QStringLiteral("measurement %1 of %2: v %3, a %4").arg(i).arg(analysis.size()).arg(s.v).arg(s.a)));
        }
    }
    QCOMPARE(analysis.segmentCount(), std::size_t(2));
    QCOMPARE(analysis.velocityWindow().count, 5);
}

void MotionAnalysisTest::windowsFollowTheSpanAndTheStep_data()
{
    QTest::addColumn<double>("span");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("countV");
    QTest::addColumn<int>("countA");
    // The automatic span, before any result has settled, fits over the starting span...
    QTest::newRow("auto, 20 ms") << MotionAnalysis::kAutoSpan << 20 << 25 << 25;
    // ...and then over what the settled ones chose: a target standing still, the widest.
    QTest::newRow("auto, 100 ms") << MotionAnalysis::kAutoSpan << 100 << 21 << 21;
    // Sparse steps: never fewer than five measurements.
    QTest::newRow("auto, 330 ms") << MotionAnalysis::kAutoSpan << 330 << 7 << 7;
    QTest::newRow("0.5 s, 20 ms") << 0.5 << 20 << 25 << 25;
    QTest::newRow("0.2 s, 100 ms") << 0.2 << 100 << 5 << 5;
    QTest::newRow("2 s, 20 ms") << 2.0 << 20 << 101 << 101;
    QTest::newRow("2 s, 10 ms: the widest fit") << 2.0 << 10 << 2 * MotionAnalysis::kMaxHalf + 1
                                                << 2 * MotionAnalysis::kMaxHalf + 1;
}

void MotionAnalysisTest::windowsFollowTheSpanAndTheStep()
{
    QFETCH(double, span);
    QFETCH(int, stepMs);
    QFETCH(int, countV);
    QFETCH(int, countA);
    MotionAnalysis analysis = withSpan(span);
    for (int k = 0; k < 40; ++k)
        analysis.append(1000 + stepMs * k, 1.0);
    QCOMPARE(analysis.velocityWindow().count, countV);
    QCOMPARE(analysis.accelerationWindow().count, countA);
    QCOMPARE(analysis.velocityWindow().seconds, (countV - 1) * stepMs / 1000.0);
}

void MotionAnalysisTest::sparseMeasurementsAreTold_data()
{
    QTest::addColumn<QString>("motion");
    QTest::addColumn<int>("stepMs");  ///< 330: steps of 300 and 400 ms as at the station's start-up period
    QTest::addColumn<bool>("sparse");
    QTest::newRow("pendulum at 330 ms") << "pendulum" << 330 << true;
    QTest::newRow("pendulum at 100 ms") << "pendulum" << 100 << false;
    QTest::newRow("pendulum at 20 ms") << "pendulum" << 20 << false;
    QTest::newRow("cart at 330 ms") << "cart" << 330 << false;
    // A target standing still: only noise, which no period would help.
    QTest::newRow("standing target at 330 ms") << "still" << 330 << false;
}

void MotionAnalysisTest::sparseMeasurementsAreTold()
{
    QFETCH(QString, motion);
    QFETCH(int, stepMs);
    QFETCH(bool, sparse);
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0, 0.002);
    MotionAnalysis analysis;
    int ms = 1000;
    for (int k = 0; ms < 31'000; ++k) {
        const double t = (ms - 1000) / 1000.0;
        double x = 0.8 + noise(random);
        if (motion == QLatin1String("pendulum"))
            x += 0.15 * std::sin(M_PI * t);
        else if (motion == QLatin1String("cart"))
            x += 0.125 * std::pow(std::fmod(t, 4.0), 2);
        analysis.append(ms, x);
        ms += stepMs == 330 ? (k % 3 == 2 ? 400 : 300) : stepMs;
    }
    QCOMPARE(analysis.tooSparse(), sparse);
}

void MotionAnalysisTest::automaticSpanFollowsTheMotion_data()
{
    QTest::addColumn<QString>("motion");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<double>("noiseM");
    // Each result chooses its own spans: the shortest that the last second's settled
    // results chose, for the velocity and for the acceleration, lies within these, s.
    QTest::addColumn<double>("shortestV");
    QTest::addColumn<double>("longestV");
    QTest::addColumn<double>("shortestA");
    QTest::addColumn<double>("longestA");
    // Nothing bends a fit of a target standing still or walking steadily: the widest spans.
    QTest::newRow("standing target, 20 ms") << "still" << 20 << 0.002 << 1.5 << 2.0 << 1.5 << 2.0;
    QTest::newRow("steady walk, 50 ms") << "walk" << 50 << 0.002 << 2.0 << 2.0 << 2.0 << 2.0;
    // A pendulum with a 2 s swing bends a wide fit where its speed or its acceleration is at
    // its highest, the acceleration's sooner; a spring with a 1 s swing asks for less still.
    QTest::newRow("pendulum, 20 ms") << "pendulum" << 20 << 0.002 << 0.6 << 0.9 << 0.4 << 0.6;
    QTest::newRow("pendulum, 50 ms, clean") << "pendulum" << 50 << 0.0 << 0.5 << 0.75 << 0.25 << 0.4;
    QTest::newRow("spring, 20 ms") << "spring" << 20 << 0.001 << 0.4 << 0.6 << 0.25 << 0.4;
    // The same spring after standing still for 10 s: the span narrows once it swings.
    QTest::newRow("still, then a spring") << "still, then spring" << 20 << 0.001 << 0.4 << 0.6 << 0.25 << 0.4;
    QTest::newRow("spring, then still") << "spring, then still" << 20 << 0.001 << 1.5 << 2.0 << 1.5 << 2.0;
    // Too sparse for any span to matter: never fewer than four steps, whatever the motion.
    QTest::newRow("pendulum, 330 ms") << "pendulum" << 330 << 0.0 << 1.1 << 1.4 << 1.1 << 1.4;
}

void MotionAnalysisTest::automaticSpanFollowsTheMotion()
{
    QFETCH(QString, motion);
    QFETCH(int, stepMs);
    QFETCH(double, noiseM);
    QFETCH(double, shortestV);
    QFETCH(double, longestV);
    QFETCH(double, shortestA);
    QFETCH(double, longestA);
    std::mt19937 random(4);
    std::normal_distribution<double> noise(0, 1);
    MotionAnalysis analysis;
    const auto swing = [](double amplitude, double periodS, double t) {
        return amplitude * std::sin(2 * M_PI * t / periodS);
    };
    int ms = 1000;
    for (int k = 0; ms < 21'000; ++k) {
        const double t = (ms - 1000) / 1000.0;
        double x = 0.8;
        if (motion == QLatin1String("walk"))
            x += 0.1 * t;
        else if (motion == QLatin1String("pendulum"))
            x += swing(0.15, 2, t);
        else if (motion == QLatin1String("spring"))
            x += swing(0.05, 1, t);
        else if (motion == QLatin1String("still, then spring"))
            x += t < 10 ? 0 : swing(0.05, 1, t - 10);
        else if (motion == QLatin1String("spring, then still"))
            x += t < 10 ? swing(0.05, 1, t) : 0;
        // The sensor's whole millimetres.
        analysis.append(ms, std::round((x + noiseM * noise(random)) * 1000) / 1000);
        ms += stepMs == 330 ? (k % 3 == 2 ? 400 : 300) : stepMs;
    }
    QCOMPARE(analysis.segmentCount(), std::size_t(1));
    // The spans of the last second's settled results, each of which chose its own.
    double fewestV = 10, mostV = 0, fewestA = 10, mostA = 0;
    const double lastS = analysis.at(analysis.settled() - 1).t;
    for (std::size_t i = analysis.settled(); i-- > 0 && analysis.at(i).t > lastS - 1;) {
        const auto [v, a] = analysis.spansOf(i);
        fewestV = std::min(fewestV, v);
        mostV = std::max(mostV, v);
        fewestA = std::min(fewestA, a);
        mostA = std::max(mostA, a);
    }
    QVERIFY2(fewestV >= shortestV - 1e-9 && fewestV <= longestV + 1e-9 && mostV <= 2.0 + 1e-9,
             qPrintable(QStringLiteral("v over %1 to %2 s").arg(fewestV).arg(mostV)));
    QVERIFY2(fewestA >= shortestA - 1e-9 && fewestA <= longestA + 1e-9 && mostA <= 2.0 + 1e-9,
             qPrintable(QStringLiteral("a over %1 to %2 s").arg(fewestA).arg(mostA)));
}

void MotionAnalysisTest::automaticSpanReadsACartBetter()
{
    // Carts let go down a ramp every 4.7 s, each after a second at rest, with 2 mm of noise at
    // 20 ms: uniformly accelerated motion, which no span bends, so the automatic span widens
    // as each roll shows it, and its acceleration strays less from the truth than the starting
    // span's. Measurements with the start of a roll or the jump back within a second are left
    // out: a fit across either is no roll's.
    const auto run = [](double span) {
        std::mt19937 random(8);
        std::normal_distribution<double> noise(0, 0.002);
        MotionAnalysis analysis;
        analysis.setSpan(span);
        for (int ms = 1000; ms < 48'000; ms += 20) {
            const double roll = std::max(0.0, std::fmod((ms - 1000) / 1000.0, 4.7) - 1);
            analysis.append(ms, std::round((0.3 + 0.125 * roll * roll + noise(random)) * 1000) / 1000);
        }
        double squares = 0;
        int count = 0;
        for (std::size_t i = 0; i < analysis.settled(); ++i) {
            const MotionSample s = analysis.at(i);
            const double phase = std::fmod(s.t, 4.7);
            if (phase < 2 || phase > 3.7)
                continue;
            squares += (s.a - 0.25) * (s.a - 0.25);
            ++count;
        }
        return std::sqrt(squares / count);
    };
    const double automatic = run(MotionAnalysis::kAutoSpan);
    const double starting = run(MotionAnalysis::kAutoSpanS);
    QVERIFY2(automatic < 0.6 * starting, qPrintable(QStringLiteral("%1 against %2 m/s²").arg(automatic).arg(starting)));
}

void MotionAnalysisTest::manyFalseEchoesAreFoundAndDrawnOnce_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<double>("noiseM");
    QTest::addColumn<double>("nearestM");   ///< the false echoes read this much beyond the target...
    QTest::addColumn<double>("furthestM");  ///< ...up to this much, either way
    QTest::newRow("4-8 cm on 4 mm noise, 20 ms") << 20 << 0.004 << 0.04 << 0.08;
    QTest::newRow("4-8 cm on 4 mm noise, 100 ms") << 100 << 0.004 << 0.04 << 0.08;
    QTest::newRow("3-6 cm on 2 mm noise, 50 ms") << 50 << 0.002 << 0.03 << 0.06;
}

void MotionAnalysisTest::manyFalseEchoesAreFoundAndDrawnOnce()
{
    QFETCH(int, stepMs);
    QFETCH(double, noiseM);
    QFETCH(double, nearestM);
    QFETCH(double, furthestM);

    // A pupil walking to and fro, read in whole millimetres, one frame in ten a false echo of
    // its own size and sign.
    const std::vector<std::int32_t> times = jitteredClock(1000, stepMs, 0.1, 600, 21);
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0, noiseM);
    std::uniform_real_distribution<double> size(nearestM, furthestM);
    std::vector<double> distances;
    std::vector<bool> planted;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double t = (times[k] - 1000) / 1000.0;
        double x = 1.2 + 0.4 * std::sin(2 * M_PI * t / 12) + noise(random);
        const bool echo = k % 10 == 7;
        if (echo)
            x += (k % 20 == 7 ? 1 : -1) * size(random);
        distances.push_back(std::round(x * 1000) / 1000);
        planted.push_back(echo);
    }

    // The plots draw each position once it is placed: its flag never changes after that.
    MotionAnalysis analysis;
    std::vector<bool> drawn;
    for (std::size_t k = 0; k < times.size(); ++k) {
        analysis.append(times[k], distances[k]);
        for (std::size_t i = 0; i < drawn.size(); ++i)
            QVERIFY2(analysis.at(i).echo == drawn[i],
                     qPrintable(QStringLiteral("position %1 drawn as %2 changed at measurement %3")
                                    .arg(i).arg(drawn[i] ? "an echo" : "a distance").arg(k)));
        for (std::size_t i = drawn.size(); i < analysis.echoesSettled(); ++i)
            drawn.push_back(analysis.at(i).echo);
    }

    int found = 0;
    int echoes = 0;
    int mistaken = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        echoes += planted[i];
        found += planted[i] && analysis.at(i).echo;
        mistaken += !planted[i] && analysis.at(i).echo;
    }
    QVERIFY2(found >= echoes * 85 / 100 && mistaken <= 2,
             qPrintable(QStringLiteral("%1 of %2 false echoes found, %3 real distances taken for one")
                            .arg(found).arg(echoes).arg(mistaken)));
}

void MotionAnalysisTest::oneOddReadingLeavesTheAutomaticSpanAlone_data()
{
    QTest::addColumn<QString>("motion");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<double>("noiseM");
    QTest::addColumn<double>("oddM");  ///< how far the one odd reading lies off the target
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("standing target, 30 ms, 1 mm noise, +20 mm") << "still" << 30 << 0.001 << 0.02 << 6u;
    QTest::newRow("standing target, 50 ms, 2 mm noise, +30 mm") << "still" << 50 << 0.002 << 0.03 << 8u;
    QTest::newRow("cart rolling, 50 ms, 1 mm noise, +20 mm") << "cart" << 50 << 0.001 << 0.02 << 6u;
    QTest::newRow("steady walk, 70 ms, 2 mm noise, +25 mm") << "walk" << 70 << 0.002 << 0.025 << 8u;
    QTest::newRow("cart rolling, 20 ms, 2 mm noise, a false echo of +60 mm") << "cart" << 20 << 0.002 << 0.06 << 6u;
}

void MotionAnalysisTest::oneOddReadingLeavesTheAutomaticSpanAlone()
{
    QFETCH(QString, motion);
    QFETCH(int, stepMs);
    QFETCH(double, noiseM);
    QFETCH(double, oddM);
    QFETCH(unsigned, seed);

    // 20 s of a smooth motion in whole millimetres: the automatic span has long settled wide
    // when, at 10 s, one reading lies off. The span chosen at every measurement from there to
    // the end stays close to what the same motion without it gets, and ends where that does.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseM);
    MotionAnalysis clean;
    MotionAnalysis odd;
    double narrowest = 1;
    int worstMs = 0;
    for (int ms = 1000; ms < 21'000; ms += stepMs) {
        const double t = (ms - 1000) / 1000.0;
        double x = 0.8 + noise(random);
        if (motion == QLatin1String("cart"))
            x += 0.01 * t * t / 2;
        else if (motion == QLatin1String("walk"))
            x += 0.1 * t;
        x = std::round(x * 1000) / 1000;
        const bool isOdd = ms >= 11'000 && ms < 11'000 + stepMs;
        clean.append(ms, x);
        odd.append(ms, isOdd ? x + oddM : x);
        if (ms < 11'000)
            continue;
        const double ratio = odd.velocityWindow().seconds / clean.velocityWindow().seconds;
        if (ratio < narrowest) {
            narrowest = ratio;
            worstMs = ms;
        }
    }
    QVERIFY2(clean.velocityWindow().seconds >= 0.95, qPrintable(QString::number(clean.velocityWindow().seconds)));
    QVERIFY2(narrowest >= 0.6, qPrintable(QStringLiteral("the span fell to %1 of the clean run's at %2 s")
                                              .arg(narrowest).arg((worstMs - 1000) / 1000.0)));
    QCOMPARE(odd.velocityWindow().seconds, clean.velocityWindow().seconds);
}

void MotionAnalysisTest::aFailedPieceOfARecomputeIsToldOnTheCallersThread_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("first piece, on the caller's thread") << int(vora::FailingPiece::Here);
    QTest::newRow("second piece, on its own thread") << int(vora::FailingPiece::There);
}

void MotionAnalysisTest::aFailedPieceOfARecomputeIsToldOnTheCallersThread()
{
    // A run long enough that a new span is worked out in two pieces: either failing comes out
    // of setSpan, and the next span asked for gives the same results as a fresh analysis.
    QFETCH(int, piece);
    MotionAnalysis analysis = withSpan(0.5);
    MotionAnalysis fresh = withSpan(2.0);
    for (int k = 0; k < 300'000; ++k) {
        const std::int32_t ms = 1000 + 20 * k;
        const double x = 1.0 + 0.4 * std::sin(ms / 900.0);
        analysis.append(ms, x);
        fresh.append(ms, x);
    }
    vora::failPieceForTest(vora::FailingPiece(piece), "brak pamięci");
    QString told;
    try {
        analysis.setSpan(0.2);
    } catch (const std::runtime_error &error) {
        told = QString::fromUtf8(error.what());
    }
    vora::failPieceForTest(vora::FailingPiece::None);
    QCOMPARE(told, QStringLiteral("brak pamięci"));
    analysis.setSpan(2.0);
    QCOMPARE(analysis.settled(), fresh.settled());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!sameSample(analysis.at(i), fresh.at(i)))
            QFAIL(qPrintable(QStringLiteral("result %1 differs").arg(i)));
    }
}

void MotionAnalysisTest::automaticSpanKeepsTheRollsEnd_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::newRow("20 ms") << 20;
    QTest::newRow("100 ms") << 100;
}

void MotionAnalysisTest::automaticSpanKeepsTheRollsEnd()
{
    // Carts let go down a ramp (0.25 m/s²) after a second at rest, lifted back to the top after
    // 3.7 s of rolling, with 2 mm of noise: the last measurement of each roll is fitted from one
    // side only, and its speed, the highest of the roll, must still read within 3 % of the truth.
    QFETCH(int, stepMs);
    std::mt19937 random(12);
    std::normal_distribution<double> noise(0, 0.002);
    MotionAnalysis analysis;
    std::vector<double> truth;
    for (int ms = 1000; ms < 48'000; ms += stepMs) {
        const double roll = std::max(0.0, std::fmod((ms - 1000) / 1000.0, 4.7) - 1);
        analysis.append(ms, std::round((0.3 + 0.125 * roll * roll + noise(random)) * 1000) / 1000);
        truth.push_back(0.25 * roll);
    }
    int rolls = 0;
    for (std::size_t k = 0; k + 1 < analysis.segmentCount(); ++k) {
        const std::size_t last = analysis.segment(k).end - 1;
        if (last >= analysis.settled() || truth[last] < 0.8)
            continue;
        const MotionSample s = analysis.at(last);
        QVERIFY(s.edge);
        QVERIFY2(std::abs(s.v - truth[last]) <= 0.03 * truth[last],
                 qPrintable(QStringLiteral("roll %1 ends at %2 m/s, truly %3").arg(k).arg(s.v).arg(truth[last])));
        ++rolls;
    }
    QVERIFY(rolls >= 8);
}

void MotionAnalysisTest::oddReadingHardlyMovesTheAutomaticSpan()
{
    // One distance 15 mm off (too little for the spike filter) in a pendulum's swing and in a
    // cart's roll: no settled result anywhere chooses a span more than one of the automatic
    // spans away (a third at most) from what it chose without it, and nearly all choose the same.
    for (const bool pendulum : {false, true}) {
        const auto run = [pendulum](bool odd) {
            std::mt19937 random(21);
            std::normal_distribution<double> noise(0, 0.002);
            MotionAnalysis analysis;
            int k = 0;
            for (int ms = 1000; ms < 13'000; ms += 20, ++k) {
                const double t = (ms - 1000) / 1000.0;
                double x = pendulum ? 0.8 + 0.15 * std::sin(M_PI * t) : 0.3 + 0.125 * t * t;
                x += noise(random) + (odd && k == 300 ? 0.015 : 0.0);
                analysis.append(ms, std::round(x * 1000) / 1000);
            }
            return analysis;
        };
        const MotionAnalysis plain = run(false);
        const MotionAnalysis odd = run(true);
        QCOMPARE(odd.settled(), plain.settled());
        std::size_t moved = 0;
        for (std::size_t i = 0; i < plain.settled(); ++i) {
            const auto [v, a] = plain.spansOf(i);
            const auto [oddV, oddA] = odd.spansOf(i);
            moved += oddV != v || oddA != a;
            constexpr double kStep = 1.34;
            QVERIFY2(oddV <= kStep * v && oddV >= v / kStep && oddA <= kStep * a && oddA >= a / kStep,
                     qPrintable(QStringLiteral("%1, measurement %2: %3 | %4 s against %5 | %6 s")
                                    .arg(pendulum ? "pendulum" : "cart").arg(i).arg(oddV).arg(oddA).arg(v).arg(a)));
        }
        QVERIFY2(moved <= plain.settled() / 20, qPrintable(QStringLiteral("%1 of %2 moved").arg(moved).arg(plain.settled())));
    }
}

void MotionAnalysisTest::jumpsBreakAtEveryPeriod_data()
{
    QTest::addColumn<QString>("motion");
    QTest::addColumn<int>("stepMs");  ///< 330: steps of 300 and 400 ms, as at the sensor's start-up period
    QTest::addColumn<int>("segments");
    // 30 s with 2 mm of noise in whole millimetres. A cart rolls down its ramp (0.25 m/s²) from
    // 0.3 m for 3.69 s after a second at rest and is lifted back to the top: six lifts, each a
    // break, and none inside a roll.
    for (const int step : {20, 100, 330}) {
        QTest::addRow("cart lifted back, %d ms", step) << "cart" << step << 7;
        // Lifted back from halfway down (0.85 m), eight times: at 330 ms a ball could fall
        // that far in a step, and the analysis cannot tell a lift from it.
        QTest::addRow("cart lifted back from halfway, %d ms", step) << "short cart" << step << (step == 330 ? 1 : 9);
        // A pupil walking to and fro at 0.5 m/s, turning at once; one running at 3 m/s,
        // turning within a second: never a break.
        QTest::addRow("walker, %d ms", step) << "walker" << step << 1;
        QTest::addRow("runner, %d ms", step) << "runner" << step << 1;
    }
}

void MotionAnalysisTest::jumpsBreakAtEveryPeriod()
{
    QFETCH(QString, motion);
    QFETCH(int, stepMs);
    QFETCH(int, segments);
    const auto at = [&](double t) {
        if (motion == QLatin1String("cart") || motion == QLatin1String("short cart")) {
            const double rollS = motion == QLatin1String("cart") ? 3.69 : 2.6;
            const double roll = std::max(0.0, std::fmod(t, 1 + rollS) - 1);
            return 0.3 + 0.125 * roll * roll;
        }
        if (motion == QLatin1String("walker")) {
            const double phase = std::fmod(t, 4.0);
            return 0.5 + 0.5 * (phase < 2 ? phase : 4 - phase);
        }
        // Runs of 3 m/s between 0.5 and 3.5 m, up to speed and down to each turn at 6 m/s².
        const double legS = 1.5;
        const double phase = std::fmod(t, 2 * legS);
        const double along = phase < legS ? phase : phase - legS;
        const double x = along < 0.5 ? 3 * along * along
                         : along < 1.0 ? 0.75 + 3 * (along - 0.5)
                                       : 3 - 3 * (legS - along) * (legS - along);
        return phase < legS ? 0.5 + x : 3.5 - x;
    };
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0, 0.002);
    MotionAnalysis analysis;
    int ms = 1000;
    for (int k = 0; ms < 31'000; ++k) {
        const double t = (ms - 1000) / 1000.0;
        analysis.append(ms, std::round((at(t) + noise(random)) * 1000) / 1000);
        ms += stepMs == 330 ? (k % 3 == 2 ? 400 : 300) : stepMs;
    }
    QCOMPARE(int(analysis.segmentCount()), segments);
}

void MotionAnalysisTest::eachFlightOfABouncingBallIsASegment()
{
    // A ball dropped from 0.3 m below the sensor onto the floor at 2 m, keeping 0.8 of its
    // speed at each bounce, read every 20 ms with 2 mm of noise. Every bounce faster than
    // 2 m/s starts a segment at the first measurement after it, and no segment starts in
    // between; a parabola through the positions of each of those flights gives g within 2 %.
    constexpr double g = 9.81;
    std::vector<double> bounces;  // s
    std::vector<double> speeds;   // m/s, just after each
    double t = std::sqrt(2 * 1.7 / g);
    for (double speed = 0.8 * g * t; speed > 1; speed *= 0.8) {
        bounces.push_back(t);
        speeds.push_back(speed);
        t += 2 * speed / g;
    }
    const auto x = [&](double at) {
        if (at < bounces.front())
            return 0.3 + g * at * at / 2;
        for (std::size_t k = 0; k < bounces.size(); ++k) {
            const double since = at - bounces[k];
            if (k + 1 == bounces.size() || at < bounces[k + 1])
                return std::min(2.0, 2.0 - speeds[k] * since + g * since * since / 2);
        }
        return 2.0;
    };
    std::mt19937 random(23);
    std::normal_distribution<double> noise(0, 0.002);
    MotionAnalysis analysis;
    std::vector<double> times;
    for (int ms = 0; ms <= 6000; ms += 20) {
        analysis.append(1000 + ms, std::round((x(ms / 1000.0) + noise(random)) * 1000) / 1000);
        times.push_back(ms / 1000.0);
    }
    std::vector<std::size_t> wanted;
    for (std::size_t k = 0; k < bounces.size(); ++k) {
        if (speeds[k] > 2.0)
            wanted.push_back(std::size_t(std::ceil(bounces[k] / 0.02 - 1e-9)));
    }
    QVERIFY(wanted.size() >= 4);
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        QVERIFY2(k + 1 < analysis.segmentCount(), "fewer segments than bounces");
        // A bounce just after a measurement may take that one, a few millimetres off either
        // flight, into the next.
        const std::size_t begin = analysis.segment(k + 1).begin;
        QVERIFY2(begin == wanted[k] || begin + 1 == wanted[k],
                 qPrintable(QStringLiteral("flight %1 begins at %2, not %3").arg(k + 1).arg(analysis.segment(k + 1).begin).arg(wanted[k])));
    }
    vora::StretchIndex stretches(analysis);
    for (std::size_t k = 1; k < wanted.size(); ++k) {
        const vora::MotionSegment flight = analysis.segment(k);
        const vora::StretchFit fit = stretches.fit(flight.begin, flight.end - 1, vora::Quantity::Position, 2);
        QCOMPARE(fit.status, vora::StretchFit::kDone);
        QVERIFY2(std::abs(2 * fit.c[2] - g) <= 0.02 * g, qPrintable(QStringLiteral("flight %1: g = %2").arg(k).arg(2 * fit.c[2])));
    }
}

QTEST_APPLESS_MAIN(MotionAnalysisTest)
#include "tst_motionanalysis.moc"
