// Graph matching: the targets the class chooses from, and the score of a pupil's attempt.

#include "graphmatch.h"

#include <QPointF>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

using vora::MatchSample;
using vora::MatchScore;
using vora::TargetGraph;
using vora::TargetShape;

Q_DECLARE_METATYPE(vora::TargetShape)
Q_DECLARE_METATYPE(vora::MatchSample)

namespace {

// The sensor range, in metres, for most targets made below: a near end of 0.3 m and a far end of
// 2.5 m.
constexpr double kNear = 0.3;
constexpr double kFar = 2.5;

/// The target's own value at each of `times`, plus `offset`.
QList<MatchSample> replay(const TargetGraph &target, bool velocity, const std::vector<double> &times, double offset)
{
    QList<MatchSample> samples;
    for (double t : times)
        samples.append({t, (velocity ? target.velocity(t) : target.position(t)) + offset, true});
    return samples;
}

/// Every `stepS` from `from` up to `to`, both included where they fall on a step.
std::vector<double> evenTimes(double from, double to, double stepS)
{
    std::vector<double> times;
    // Each time is computed as from + k·step rather than by repeated addition, and the 1e-9 slack
    // keeps the last time: evenTimes(0, 10, 0.02) gives 501 times, 0 to 10.
    for (long k = 0; from + double(k) * stepS <= to + 1e-9; ++k)
        times.push_back(from + double(k) * stepS);
    return times;
}

MatchScore scoreOf(const TargetGraph &target, bool velocity, const QList<MatchSample> &samples)
{
    // Hands the QList's storage to scoreAttempt as a span, without copying.
    return vora::scoreAttempt(target, velocity, std::span<const MatchSample>(samples.constData(), samples.size()));
}

/// Where a piece of `target` begins, past 0.
std::vector<double> bends(const TargetGraph &target)
{
    // Starts at the second piece, because the first always starts at 0 and is no bend.
    std::vector<double> times;
    for (std::size_t k = 1; k < target.segments.size(); ++k)
        times.push_back(target.segments[k].t0);
    return times;
}

bool nearBend(const TargetGraph &target, double t, double within)
{
    for (double bend : bends(target))
        if (std::abs(t - bend) <= within)
            return true;
    return false;
}

} // namespace

class GraphMatchTest : public QObject {
    Q_OBJECT

private slots:
    void followingTheTarget_data();
    void followingTheTarget();
    void samplingChangesOnlyTheCoveredShare_data();
    void samplingChangesOnlyTheCoveredShare();
    void nothingToScore_data();
    void nothingToScore();
    void scoreFromRms_data();
    void scoreFromRms();
    void velocityIsTheDerivativeOfPosition_data();
    void velocityIsTheDerivativeOfPosition();
    void targetsFitTheRangeAndAWalk_data();
    void targetsFitTheRangeAndAWalk();
    void randomTargetsForManySeeds();
    void refusesTargetsNoPupilCanWalk_data();
    void refusesTargetsNoPupilCanWalk();
    void sampledKeepsTheEndsAndTheBends_data();
    void sampledKeepsTheEndsAndTheBends();
    void theBestIsAmongFullAttempts_data();
    void theBestIsAmongFullAttempts();
};

void GraphMatchTest::followingTheTarget_data()
{
    QTest::addColumn<TargetShape>("shape");
    QTest::addColumn<bool>("velocity");
    QTest::addColumn<double>("offset");  ///< m or m/s the pupil stays off the target all the way
    QTest::addColumn<double>("rms");
    QTest::addColumn<double>("score");

    for (TargetShape shape : vora::kTargetShapes) {
        for (bool velocity : {false, true}) {
            const QByteArray name = QByteArray(vora::targetShapeName(shape)) + (velocity ? ", velocity" : ", position");
            QTest::newRow(name + ", exactly") << shape << velocity << 0.0 << 0.0 << 100.0;
            QTest::newRow(name + ", 100 mm off") << shape << velocity << 0.1 << 0.1 << 80.0;
        }
    }
}

void GraphMatchTest::followingTheTarget()
{
    QFETCH(TargetShape, shape);
    QFETCH(bool, velocity);
    QFETCH(double, offset);
    QFETCH(double, rms);
    QFETCH(double, score);

    // A 10 s target over the usual range, sampled every 20 ms over its whole length.
    const TargetGraph target = vora::makeTarget(shape, 10, kNear, kFar, 7);
    const std::vector<double> times = evenTimes(0, 10, 0.02);
    const MatchScore result = scoreOf(target, velocity, replay(target, velocity, times, offset));
    QVERIFY2(std::abs(result.rms - rms) <= 0.0001, qPrintable(QString::number(result.rms, 'g', 12)));
    QCOMPARE(result.score, score);
    // Every sample lies within the target's time and is usable, so all are counted and the whole
    // length is covered.
    QCOMPARE(result.samples, times.size());
    QCOMPARE(result.coveredShare, 1.0);
}

void GraphMatchTest::samplingChangesOnlyTheCoveredShare_data()
{
    QTest::addColumn<QList<MatchSample>>("samples");
    QTest::addColumn<qulonglong>("used");
    QTest::addColumn<double>("share");

    // 100 mm behind away-stop-back over 10 s: whatever the steps, RMS 100 mm and score 80.
    const TargetGraph target = vora::makeTarget(TargetShape::AwayStopBack, 10, kNear, kFar, 1);
    // Every case below follows the same target, 0.1 m off, so only the sample times vary between
    // rows.
    const auto off = [&](const std::vector<double> &times) { return replay(target, false, times, 0.1); };

    std::vector<double> mixed;  // the station's tick: 300 and 400 ms in turn
    // Steps alternate between 0.3 s and 0.4 s. Each pair takes 0.7 s, so the last time is 9.8 s,
    // and the next step would pass 10 s.
    for (double t = 0; t <= 10; t += mixed.size() % 2 ? 0.4 : 0.3)
        mixed.push_back(t);
    std::vector<double> jittered;
    std::mt19937 random(3);
    // Steps of 18 to 22 ms drawn from a generator with a fixed seed, so every run sees the same
    // times. 10 s is appended so the attempt reaches the end.
    for (double t = 0.01; t < 9.99; t += std::uniform_int_distribution<int>(18, 22)(random) / 1000.0)
        jittered.push_back(t);
    jittered.push_back(10);

    // 0 to 10 s every 20 ms gives 501 samples.
    QTest::newRow("even 20 ms") << off(evenTimes(0, 10, 0.02)) << 501ull << 1.0;
    // 0, 0.3, 0.7 ... 9.8: the end is within the last step.
    QTest::newRow("mixed 300/400 ms") << off(mixed) << qulonglong(mixed.size()) << 1.0;
    QTest::newRow("jittered 18-22 ms") << off(jittered) << qulonglong(jittered.size()) << 1.0;
    // 0.05 s to 9.95 s every 0.1 s gives 100 samples. Each end lies half a step from the target's,
    // and the share is still 1.
    QTest::newRow("first sample within its step of the start") << off(evenTimes(0.05, 9.95, 0.1)) << 100ull << 1.0;

    std::vector<double> gap = evenTimes(0, 4, 0.1);
    for (double t : evenTimes(6, 10, 0.1))
        gap.push_back(t);
    // 41 samples on each side of a 2 s hole. The hole's whole 2 s of the 10 s go uncovered, so the
    // share is 0.8.
    QTest::newRow("2 s gap in the middle") << off(gap) << qulonglong(gap.size()) << 0.8;

    std::vector<double> shortGap = evenTimes(0, 4, 0.1);
    for (double t : evenTimes(4.8, 10, 0.1))
        shortGap.push_back(t);
    // A 0.8 s step from 4.0 s to 4.8 s is not a gap: the share stays 1.
    QTest::newRow("0.8 s step, under 1 s, is no gap") << off(shortGap) << qulonglong(shortGap.size()) << 1.0;

    // A 1.4 s step among 300 ms ones is under 5 median steps (1.5 s).
    std::vector<double> sparse = evenTimes(0, 4.5, 0.3);
    for (double t : evenTimes(5.9, 9.8, 0.3))
        sparse.push_back(t);
    // 4.5 s to 5.9 s is a 1.4 s step. That is over 1 s, yet the share stays 1. With the 0.8 s row,
    // this shows a step becomes a gap only when it reaches both 1 s and five median steps.
    QTest::newRow("1.4 s step among 300 ms ones") << off(sparse) << qulonglong(sparse.size()) << 1.0;

    // 2.0 ... 9.0 s covers 7 s, and half a step beyond each end: 7.1 of 10 s.
    QTest::newRow("late start, early stop") << off(evenTimes(2, 9, 0.1)) << 71ull << 0.71;

    // Every 0.1 s, but false echoes from 4 s to 6 s and stray samples outside the target's time:
    // only the usable samples inside count, so the echoes leave a gap from 3.9 s to 6.1 s.
    QList<MatchSample> echoes = off(evenTimes(0, 10, 0.1));
    // The 21 samples from 4.0 s to 6.0 s become unusable. With 101 samples in all, 80 remain, and
    // the hole from 3.9 s to 6.1 s costs 2.2 s, giving a share of 0.78.
    for (MatchSample &sample : echoes)
        sample.usable = !(sample.t > 3.95 && sample.t < 6.05);
    for (MatchSample &sample : echoes)
        if (!sample.usable)
            sample.value = 99;
    // These values of 99 lie far from the target. If they were scored, the RMS would move well
    // away from 0.1, so the 80 points show they are left out.
    echoes.prepend({-0.5, 99, true});
    echoes.append({10.2, 99, true});
    QTest::newRow("false echoes and samples outside") << echoes << 80ull << 0.78;
}

void GraphMatchTest::samplingChangesOnlyTheCoveredShare()
{
    QFETCH(QList<MatchSample>, samples);
    QFETCH(qulonglong, used);
    QFETCH(double, share);

    const TargetGraph target = vora::makeTarget(TargetShape::AwayStopBack, 10, kNear, kFar, 1);
    const MatchScore result = scoreOf(target, false, samples);
    // Whatever the sampling, each row must give RMS 0.1 m and score 80. Only the sample count and
    // the share may differ.
    QVERIFY2(std::abs(result.rms - 0.1) <= 0.0001, qPrintable(QString::number(result.rms, 'g', 12)));
    QCOMPARE(result.score, 80.0);
    QCOMPARE(result.samples, used);
    QVERIFY2(std::abs(result.coveredShare - share) < 1e-9, qPrintable(QString::number(result.coveredShare, 'g', 12)));
}

void GraphMatchTest::nothingToScore_data()
{
    QTest::addColumn<QList<MatchSample>>("samples");
    QTest::addColumn<qulonglong>("used");

    // No usable samples inside the target's time leaves nothing counted.
    QTest::newRow("no samples") << QList<MatchSample>() << 0ull;
    QTest::newRow("only false echoes") << QList<MatchSample>{{1, 1, false}, {2, 1, false}} << 0ull;
    QTest::newRow("only before and after") << QList<MatchSample>{{-0.1, 1, true}, {10.1, 1, true}} << 0ull;
    // One sample has an RMS but no step to cover anything with.
    QTest::newRow("a lone sample") << QList<MatchSample>{{5, 1.4, true}} << 1ull;
}

void GraphMatchTest::nothingToScore()
{
    QFETCH(QList<MatchSample>, samples);
    QFETCH(qulonglong, used);

    // A lone sample at 1.4 m matches the target exactly, so it gives RMS 0 and score 100, but it
    // covers no share, having no step.
    const TargetGraph target = vora::makeTarget(TargetShape::StandStill, 10, kNear, kFar, 1);  // at 1.4 m
    const MatchScore result = scoreOf(target, false, samples);
    QCOMPARE(result.samples, used);
    QCOMPARE(result.coveredShare, 0.0);
    // With no sample counted, the RMS is NaN and the score 0.
    if (used == 0) {
        QVERIFY(std::isnan(result.rms));
        QCOMPARE(result.score, 0.0);
    } else {
        QVERIFY(std::abs(result.rms) < 1e-12);
        QCOMPARE(result.score, 100.0);
    }
}

void GraphMatchTest::scoreFromRms_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("score");

    // The rows fit score = 100·(1 − RMS/0.5), rounded to one decimal and held at 0: 0.25 m gives
    // 50, and 0.0123 m gives 97.54, shown as 97.5.
    QTest::newRow("a quarter metre: half") << 0.25 << 50.0;
    QTest::newRow("behind counts as in front") << -0.1 << 80.0;
    QTest::newRow("rounded to one decimal, down") << 0.0123 << 97.5;   // 97.54
    QTest::newRow("rounded to one decimal, up") << 0.0128 << 97.4;     // 97.44
    QTest::newRow("a millimetre") << 0.001 << 99.8;
    QTest::newRow("half a metre: nothing") << 0.5 << 0.0;
    // 1.2 m would give −140 by the same line, but the score stops at 0.
    QTest::newRow("farther: still nothing, not below") << 1.2 << 0.0;
}

void GraphMatchTest::scoreFromRms()
{
    QFETCH(double, offset);
    QFETCH(double, score);

    const TargetGraph target = vora::makeTarget(TargetShape::StandStill, 10, kNear, kFar, 1);
    const MatchScore result = scoreOf(target, false, replay(target, false, evenTimes(0, 10, 0.1), offset));
    QCOMPARE(result.score, score);
}

void GraphMatchTest::velocityIsTheDerivativeOfPosition_data()
{
    QTest::addColumn<TargetShape>("shape");
    QTest::addColumn<double>("duration");
    QTest::addColumn<std::uint32_t>("seed");

    // Every shape at three lengths, then random targets with four more seeds.
    for (TargetShape shape : vora::kTargetShapes)
        for (double duration : {5.0, 10.0, 37.3})
            QTest::addRow("%s, %g s", vora::targetShapeName(shape), duration) << shape << duration << 1u;
    for (std::uint32_t seed : {2u, 3u, 4u, 5u})
        QTest::addRow("random, seed %u", seed) << TargetShape::Random << 20.0 << seed;
}

void GraphMatchTest::velocityIsTheDerivativeOfPosition()
{
    QFETCH(TargetShape, shape);
    QFETCH(double, duration);
    QFETCH(std::uint32_t, seed);

    const TargetGraph target = vora::makeTarget(shape, duration, kNear, kFar, seed);
    // A central difference over ±1 ms, checked against velocity() to within 0.001 m/s.
    const double h = 0.001;
    for (double t = h; t <= duration - h; t += 0.0137) {
        // Only times within h of a bend are skipped. Everywhere else, velocity must match the
        // position's slope.
        if (nearBend(target, t, h))
            continue;  // a difference across a bend, where the speed jumps, is no derivative
        const double numerical = (target.position(t + h) - target.position(t - h)) / (2 * h);
        QVERIFY2(std::abs(target.velocity(t) - numerical) <= 0.001,
                 qPrintable(QStringLiteral("t %1: %2 against %3").arg(t).arg(target.velocity(t)).arg(numerical)));
    }
    // The pupil is never asked to jump.
    for (double bend : bends(target))
        QVERIFY2(std::abs(target.position(bend - 1e-9) - target.position(bend)) < 1e-6, qPrintable(QString::number(bend)));
}

void GraphMatchTest::targetsFitTheRangeAndAWalk_data()
{
    QTest::addColumn<TargetShape>("shape");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("nearM");
    QTest::addColumn<double>("farM");
    QTest::addColumn<int>("direction");   ///< sign of the way from start to end
    QTest::addColumn<int>("speedChange"); ///< sign of |v| at the end less at the start

    struct Shape {
        TargetShape shape;
        int direction;
        int speedChange;
    };
    // The expected sign of each shape's overall way and of the change in its speed. For example,
    // SpeedUpAway ends farther away and faster.
    const Shape shapes[] = {
        {TargetShape::StandStill, 0, 0},   {TargetShape::AwaySlow, 1, 0},        {TargetShape::Toward, -1, 0},
        {TargetShape::AwayStopBack, 0, 0}, {TargetShape::SpeedUpAway, 1, 1},    {TargetShape::SlowDownToward, -1, -1},
    };
    struct Range {
        double nearM, farM;
    };
    // 6 shapes × 3 lengths × 3 ranges make 54 rows, including a narrow 0.5 m range and a wide one
    // reaching 6 m.
    for (const Shape &s : shapes)
        for (double duration : {5.0, 10.0, 60.0})
            for (Range range : {Range{0.3, 2.5}, Range{0.3, 0.8}, Range{0.5, 6.0}})
                QTest::addRow("%s, %g s, %g-%g m", vora::targetShapeName(s.shape), duration, range.nearM, range.farM)
                    << s.shape << duration << range.nearM << range.farM << s.direction << s.speedChange;
}

void GraphMatchTest::targetsFitTheRangeAndAWalk()
{
    QFETCH(TargetShape, shape);
    QFETCH(double, duration);
    QFETCH(double, nearM);
    QFETCH(double, farM);
    QFETCH(int, direction);
    QFETCH(int, speedChange);

    const TargetGraph target = vora::makeTarget(shape, duration, nearM, farM, 1);
    QCOMPARE(target.duration(), duration);
    // Every 10 ms the target must stay in range and under the top speed. The end is checked again
    // after the loop, because summed steps need not land on the duration exactly.
    for (double t = 0; t <= duration; t += 0.01) {
        QVERIFY2(target.position(t) >= nearM && target.position(t) <= farM, qPrintable(QString::number(t)));
        QVERIFY2(std::abs(target.velocity(t)) <= vora::kTargetMaxSpeed, qPrintable(QString::number(t)));
    }
    QVERIFY(std::abs(target.velocity(duration)) <= vora::kTargetMaxSpeed);
    const double way = target.position(duration) - target.position(0);
    // 0.01 m of way, or 0.01 m/s of speed change, decides the sign. Anything smaller counts as 0.
    QCOMPARE(way > 0.01 ? 1 : way < -0.01 ? -1 : 0, direction);
    const double change = std::abs(target.velocity(duration)) - std::abs(target.velocity(0));
    QCOMPARE(change > 0.01 ? 1 : change < -0.01 ? -1 : 0, speedChange);
}

void GraphMatchTest::randomTargetsForManySeeds()
{
    // Each random target is reduced to its pieces' start times and speeds. 400 seeds must give at
    // least 395 different ones.
    std::set<std::vector<double>> seen;  // each target's piece starts and speeds
    for (std::uint32_t seed = 0; seed < 400; ++seed) {
        // seed % 12 · 5 + 5 cycles through 5, 10 … 60 s: seed 11 gives 60 s, and seed 12 gives 5 s
        // again.
        const double duration = 5 + seed % 12 * 5;  // 5 to 60 s
        const TargetGraph target = vora::makeTarget(TargetShape::Random, duration, kNear, kFar, seed);
        const QByteArray where = "seed " + QByteArray::number(seed);
        QCOMPARE(target.duration(), duration);
        // A random target has 3 to 6 pieces, the first starting at 0.
        QVERIFY2(target.segments.size() >= 3 && target.segments.size() <= 6, where);
        QCOMPARE(target.segments.front().t0, 0.0);
        std::vector<double> shape;
        for (std::size_t k = 0; k < target.segments.size(); ++k) {
            const vora::TargetSegment &s = target.segments[k];
            const double pieceEnd = k + 1 < target.segments.size() ? target.segments[k + 1].t0 : duration;
            QVERIFY2(pieceEnd - s.t0 >= vora::kRandomPieceMinS - 1e-9, where);
            // Random pieces have no acceleration. Each is walked at one steady speed, and both its
            // ends lie in range.
            QCOMPARE(s.a, 0.0);
            QVERIFY2(std::abs(s.v0) <= vora::kTargetMaxSpeed, where);
            for (double x : {s.x0, target.position(pieceEnd)})
                QVERIFY2(x >= kNear && x <= kFar, where);
            shape.push_back(s.t0);
            shape.push_back(s.v0);
        }
        seen.insert(shape);
        // The same seed must give the same target.
        const TargetGraph again = vora::makeTarget(TargetShape::Random, duration, kNear, kFar, seed);
        QCOMPARE(again.position(duration / 3), target.position(duration / 3));
    }
    QVERIFY2(seen.size() >= 395, qPrintable(QString::number(seen.size())));
}

void GraphMatchTest::refusesTargetsNoPupilCanWalk_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("nearM");
    QTest::addColumn<double>("farM");

    // Lengths must lie within 5 to 60 s. The near end must be 0 or more and below a finite far
    // end. Each row breaks one of these, and makeTarget must throw std::invalid_argument.
    QTest::newRow("shorter than 5 s") << 4.9 << 0.3 << 2.5;
    QTest::newRow("longer than 60 s") << 60.1 << 0.3 << 2.5;
    QTest::newRow("no duration") << qQNaN() << 0.3 << 2.5;
    QTest::newRow("near beyond far") << 10.0 << 2.5 << 0.3;
    QTest::newRow("no range") << 10.0 << 1.0 << 1.0;
    QTest::newRow("behind the sensor") << 10.0 << -0.1 << 2.5;
    QTest::newRow("no far end") << 10.0 << 0.3 << qInf();
}

void GraphMatchTest::refusesTargetsNoPupilCanWalk()
{
    QFETCH(double, duration);
    QFETCH(double, nearM);
    QFETCH(double, farM);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             vora::makeTarget(TargetShape::AwaySlow, duration, nearM, farM, 1));
}

void GraphMatchTest::sampledKeepsTheEndsAndTheBends_data()
{
    QTest::addColumn<TargetShape>("shape");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("step");

    // Away-stop-back bends at thirds of 10 s, between the 0.05 s steps.
    QTest::newRow("bends between steps") << TargetShape::AwayStopBack << 10.0 << 0.05;
    // 10.01 s: the last step, 10.00, falls 10 ms before the end and gives way to it.
    QTest::newRow("end just after a step") << TargetShape::AwayStopBack << 10.01 << 0.05;
    // A 12 s random target with seed 11, sampled every 0.05 s.
    QTest::newRow("random, bends on steps") << TargetShape::Random << 12.0 << 0.05;
    QTest::newRow("coarse steps") << TargetShape::SpeedUpAway << 7.0 << 0.3;
}

void GraphMatchTest::sampledKeepsTheEndsAndTheBends()
{
    QFETCH(TargetShape, shape);
    QFETCH(double, duration);
    QFETCH(double, step);

    const TargetGraph target = vora::makeTarget(shape, duration, kNear, kFar, 11);
    for (bool velocity : {false, true}) {
        const auto points = target.sampled(step, velocity);
        // Both ends must be present, every value must equal the target's own, and every bend must
        // be among the points.
        QCOMPARE(points.front().first, 0.0);
        QCOMPARE(points.back().first, duration);
        for (std::size_t i = 1; i < points.size(); ++i) {
            // Spacing may be no less than a quarter step and no more than 1.25 steps. In the 10.01
            // s case, 10.00 s would lie 10 ms from the end, under 12.5 ms, so it gives way. The
            // final 9.95 s to 10.01 s gap of 0.06 s stays within the 0.0625 s allowed.
            QVERIFY2(points[i].first - points[i - 1].first >= step / 4, qPrintable(QString::number(points[i].first)));
            QVERIFY2(points[i].first - points[i - 1].first <= 1.25 * step + 1e-9,
                     qPrintable(QString::number(points[i].first)));
        }
        for (const auto &[t, value] : points)
            QCOMPARE(value, velocity ? target.velocity(t) : target.position(t));
        for (double bend : bends(target)) {
            const bool kept = std::any_of(points.begin(), points.end(),
                                          [&](const auto &p) { return std::abs(p.first - bend) < 1e-9; });
            QVERIFY2(kept, qPrintable(QString::number(bend)));
        }
    }
    // A step of 0 gives no points.
    QVERIFY(target.sampled(0, false).empty());
}

void GraphMatchTest::theBestIsAmongFullAttempts_data()
{
    // Each attempt as (score, covered share); a share below 0 stands for no measurement at all.
    QTest::addColumn<QList<QPointF>>("attempts");
    QTest::addColumn<int>("best");
    // No attempts give −1.
    QTest::newRow("none made") << QList<QPointF>{} << -1;
    QTest::newRow("highest full one") << QList<QPointF>{{70, 1}, {91.8, 0.97}, {88.4, 1}} << 1;
    // Shares of 0.05 and 0.899 fall short. The row after it shows that a share of exactly 0.9
    // counts.
    QTest::newRow("ended early scores high, never best")
        << QList<QPointF>{{100, 0.05}, {62.5, 1}, {99.9, 0.899}} << 1;
    QTest::newRow("exactly the least share counts") << QList<QPointF>{{50, 1}, {60, 0.9}} << 1;
    QTest::newRow("no measurement is never best, not even alone") << QList<QPointF>{{0, -1}} << -1;
    QTest::newRow("a zero after no measurement") << QList<QPointF>{{0, -1}, {0, 1}} << 1;
    QTest::newRow("only short ones: none") << QList<QPointF>{{95, 0.4}, {80, 0.6}} << -1;
    // With equal scores, the earlier index wins.
    QTest::newRow("equal scores: the earlier") << QList<QPointF>{{80, 1}, {80, 1}} << 0;
}

void GraphMatchTest::theBestIsAmongFullAttempts()
{
    QFETCH(QList<QPointF>, attempts);
    QFETCH(int, best);
    std::vector<MatchScore> scores;
    for (const QPointF &a : attempts) {
        MatchScore s;
        s.score = a.x();
        // A negative share in the data stands for no measurement: 0 samples, no share and
        // MatchScore::kNone as the RMS. Every other attempt gets 200 samples and an RMS of 0.1.
        s.samples = a.y() < 0 ? 0 : 200;
        s.coveredShare = std::max(0.0, a.y());
        s.rms = a.y() < 0 ? MatchScore::kNone : 0.1;
        scores.push_back(s);
    }
    QCOMPARE(vora::bestAttempt(scores), best);
}

QTEST_GUILESS_MAIN(GraphMatchTest)
#include "tst_graphmatch.moc"
