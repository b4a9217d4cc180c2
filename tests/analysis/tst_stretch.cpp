#include "motionanalysis.h"
#include "stretch.h"

#include <QTest>

#include <cmath>
#include <random>
#include <vector>

using vora::MotionAnalysis;
using vora::MotionSample;
using vora::Quantity;
using vora::StretchFit;
using vora::StretchIndex;
using vora::StretchStats;
using vora::StretchSummary;

namespace {

/// x = 0.2 + 0.8 tau - 0.15 tau² m, tau from `startMs` on, at uneven steps of `shortestMs` to
/// `longestMs` with Gaussian noise; appended after whatever the run holds. Returns the time after.
std::int32_t appendParabola(MotionAnalysis &analysis, std::int32_t startMs, int count, double noiseM, unsigned seed,
                            int shortestMs = 5, int longestMs = 40)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(shortestMs, longestMs);
    std::normal_distribution<double> noise(0, 1);
    std::int32_t ms = startMs;
    for (int k = 0; k < count; ++k) {
        const double tau = (ms - startMs) / 1000.0;
        analysis.append(ms, 0.2 + 0.8 * tau - 0.15 * tau * tau + noiseM * noise(random));
        ms += step(random);
    }
    return ms;
}

/// A least-squares polynomial through (t, y) in tau = t - t[0], in long double: the
/// coefficients and their standard errors.
struct Reference {
    long double c[3] = {};
    long double se[3] = {};
};

Reference referenceFit(const std::vector<long double> &t, const std::vector<long double> &y, int degree)
{
    const int p = degree + 1;
    const std::size_t n = t.size();
    // Normal equations on tau scaled to 0..1, solved with the inverse by Gauss-Jordan.
    const long double scale = t.back() - t.front();
    long double a[3][6] = {};
    long double b[3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const long double s = (t[i] - t.front()) / scale;
        long double pr = 1;
        long double pc[3] = {1, s, s * s};
        for (int r = 0; r < p; ++r) {
            for (int c = 0; c < p; ++c)
                a[r][c] += pc[r] * pc[c];
            b[r] += pc[r] * y[i];
            pr *= s;
        }
    }
    for (int r = 0; r < p; ++r)
        a[r][p + r] = 1;
    for (int c = 0; c < p; ++c) {
        const long double per = 1 / a[c][c];
        for (int k = 0; k < 2 * p; ++k)
            a[c][k] *= per;
        for (int r = 0; r < p; ++r) {
            if (r == c)
                continue;
            const long double f = a[r][c];
            for (int k = 0; k < 2 * p; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    long double beta[3] = {};
    for (int r = 0; r < p; ++r)
        for (int k = 0; k < p; ++k)
            beta[r] += a[r][p + k] * b[k];
    long double ssr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const long double s = (t[i] - t.front()) / scale;
        const long double r = y[i] - (beta[0] + beta[1] * s + (p == 3 ? beta[2] * s * s : 0));
        ssr += r * r;
    }
    const long double variance = ssr / (n - p);
    Reference ref;
    long double perScale = 1;
    for (int r = 0; r < p; ++r) {
        ref.c[r] = beta[r] * perScale;
        ref.se[r] = std::sqrt(a[r][p + r] * variance) * perScale;
        perScale /= scale;
    }
    return ref;
}

bool near(long double value, long double expected, long double relative)
{
    return std::abs(value - expected) <= relative * std::abs(expected);
}

} // namespace

class StretchTest : public QObject {
    Q_OBJECT

private slots:
    void fitEqualsAReferenceFit_data();
    void fitEqualsAReferenceFit();
    void statisticsEqualATwoPassCount_data();
    void statisticsEqualATwoPassCount();
    void areasAddUpToTheChangeOfPosition();
    void refusesWhatItCannotFit();
};

void StretchTest::fitEqualsAReferenceFit_data()
{
    QTest::addColumn<std::int32_t>("startMs");  ///< the stretch's first measurement, after a pause
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("noiseM");
    QTest::addColumn<int>("degree");
    // 500 measurements 5 to 40 ms apart lie within single blocks; 2500 of them 1 to 2 ms apart
    // (the same curve over 3.75 s) cover whole ones, whose moments are moved to the stretch's
    // middle. At 55 h the times carry the digits a careless fit would lose.
    for (std::int32_t start : {0, 198'000'000}) {
        const QByteArray at = start == 0 ? "at the start" : "55 h in";
        for (int count : {500, 2500}) {
            QTest::addRow("parabola, %d, 2 mm noise, %s", count, at.data()) << start << count << 0.002 << 2;
            QTest::addRow("line, %d, 2 mm noise, %s", count, at.data()) << start << count << 0.002 << 1;
        }
        QTest::addRow("parabola, 500, no noise, %s", at.data()) << start << 500 << 0.0 << 2;
    }
}

void StretchTest::fitEqualsAReferenceFit()
{
    QFETCH(std::int32_t, startMs);
    QFETCH(int, count);
    QFETCH(double, noiseM);
    QFETCH(int, degree);
    MotionAnalysis analysis;
    std::size_t first = 0;
    if (startMs > 0) {
        // A few measurements at the start of the run, then the sensor away for 55 hours.
        appendParabola(analysis, 1000, 300, 0.002, 3);
        first = analysis.size();
    }
    const bool dense = count > 1000;
    const std::int32_t endMs = appendParabola(analysis, startMs + 5000, count, noiseM, 4, dense ? 1 : 5, dense ? 2 : 40);
    // Later measurements settle the stretch's results and lie beyond it.
    appendParabola(analysis, endMs + 3000, 2500, 0.002, 5);
    const std::size_t last = first + std::size_t(count) - 1;

    std::vector<long double> t;
    std::vector<long double> x;
    for (std::size_t i = first; i <= last; ++i) {
        const MotionSample s = analysis.at(i);
        QVERIFY(!s.echo);
        t.push_back(s.t);
        x.push_back(s.x);
    }
    const Reference ref = referenceFit(t, x, degree);
    StretchIndex index(analysis);
    const StretchFit fit = index.fit(first, last, Quantity::Position, degree);
    QCOMPARE(fit.status, StretchFit::kDone);
    QCOMPARE(fit.count, std::size_t(count));
    QCOMPARE(fit.t1, double(t.front()));
    for (int k = 0; k <= degree; ++k) {
        QVERIFY2(near(fit.c[k], ref.c[k], 1e-9),
                 qPrintable(QStringLiteral("c%1 %2 against %3").arg(k).arg(fit.c[k], 0, 'g', 17).arg(double(ref.c[k]), 0, 'g', 17)));
        if (noiseM > 0)
            QVERIFY2(near(fit.se[k], ref.se[k], 1e-6),
                     qPrintable(QStringLiteral("se%1 %2 against %3").arg(k).arg(fit.se[k]).arg(double(ref.se[k]))));
    }
    if (degree == 2) {
        // The acceleration, 2 c2, within three standard errors of the truth, -0.3 m/s².
        QVERIFY(std::abs(2 * fit.c[2] + 0.3) <= 3 * 2 * fit.se[2] + 1e-9);
        QVERIFY(fit.r2 > 0.99);
    }
    if (noiseM > 0 && degree == 2)
        QVERIFY(fit.rmse > 0.8 * noiseM && fit.rmse < 1.2 * noiseM);
}

void StretchTest::statisticsEqualATwoPassCount_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("inside one block") << 100 << 900;
    QTest::newRow("across a join") << 1000 << 1100;
    QTest::newRow("whole blocks and ends") << 517 << 9876;
    QTest::newRow("from the start to the unsettled end") << 0 << 11'999;
    QTest::newRow("one measurement") << 4000 << 4000;
}

void StretchTest::statisticsEqualATwoPassCount()
{
    QFETCH(int, first);
    QFETCH(int, last);
    // A pendulum with false echoes and a pause (a segment whose edges have no acceleration).
    MotionAnalysis analysis;
    std::mt19937 random(12);
    std::normal_distribution<double> noise(0, 0.002);
    std::int32_t ms = 1000;
    for (int k = 0; k < 12'000; ++k) {
        double x = 0.8 + 0.15 * std::sin(M_PI * ms / 1000.0) + noise(random);
        if (k % 97 == 50)
            x += 0.2;
        analysis.append(ms, x);
        ms += k == 6000 ? 3000 : 20;
    }
    StretchIndex index(analysis);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // A new span changes every velocity: the index is told, and follows.
            index.summarize(0, analysis.size() - 1);
            analysis.setSpan(1.0);
            index.invalidate();
        }
        const StretchSummary summary = index.summarize(std::size_t(first), std::size_t(last));
        QCOMPARE(summary.count, std::size_t(last - first + 1));
        const StretchStats *stats[3] = {&summary.x, &summary.v, &summary.a};
        for (int q = 0; q < 3; ++q) {
            std::vector<long double> values;
            std::size_t edges = 0;
            for (int i = first; i <= last; ++i) {
                const MotionSample s = analysis.at(std::size_t(i));
                const double y = q == 0 ? (s.echo ? NAN : s.x) : q == 1 ? s.v : s.a;
                if (std::isnan(y))
                    continue;
                values.push_back(y);
                edges += q > 0 && s.edge;
            }
            QCOMPARE(stats[q]->count, values.size());
            QCOMPARE(stats[q]->edges, edges);
            if (values.empty())
                continue;
            long double mean = 0;
            for (long double y : values)
                mean += y;
            mean /= values.size();
            long double squares = 0;
            for (long double y : values)
                squares += (y - mean) * (y - mean);
            QVERIFY2(std::abs(stats[q]->mean - mean) <= 1e-12 * (std::abs(mean) + 1e-3),
                     qPrintable(QStringLiteral("quantity %1: mean %2 against %3").arg(q).arg(stats[q]->mean).arg(double(mean))));
            if (values.size() > 1) {
                const long double sd = std::sqrt(squares / (values.size() - 1));
                QVERIFY2(std::abs(stats[q]->sd - sd) <= 1e-10 * sd,
                         qPrintable(QStringLiteral("quantity %1: sd %2 against %3").arg(q).arg(stats[q]->sd).arg(double(sd))));
            } else {
                QVERIFY(std::isnan(stats[q]->sd));
            }
            QCOMPARE(stats[q]->min, double(*std::min_element(values.begin(), values.end())));
            QCOMPARE(stats[q]->max, double(*std::max_element(values.begin(), values.end())));
        }
    }
}

void StretchTest::areasAddUpToTheChangeOfPosition()
{
    // Carts let go down a ramp every 4.7 s after a second at rest, read every 20 ms in whole
    // millimetres; the sensor away for 3 s in the middle. The sums of the velocity's and
    // acceleration's trapezoids over a roll come to the change of position and of velocity.
    MotionAnalysis analysis;
    std::vector<std::int32_t> times;
    for (std::int32_t ms = 0; ms < 60'000; ms += 20) {
        if (ms > 30'000 && ms < 33'000)
            continue;
        const double roll = std::max(0.0, std::fmod(ms / 1000.0, 4.7) - 1);
        analysis.append(ms, std::round(300 + 125 * roll * roll) / 1000);
        times.push_back(ms);
    }
    StretchIndex index(analysis);
    // One roll, from 1.5 s after its start to 0.3 s before the cart is lifted back.
    const auto indexAt = [&](std::int32_t ms) {
        return std::size_t(std::lower_bound(times.begin(), times.end(), ms) - times.begin());
    };
    for (std::int32_t rollMs : {4700, 14'100, 37'600}) {
        const std::size_t first = indexAt(rollMs + 1500);
        const std::size_t last = indexAt(rollMs + 4400);
        const StretchSummary s = index.summarize(first, last);
        QCOMPARE(s.segments, std::size_t(1));
        QVERIFY2(std::abs(s.areaV - s.deltaX) <= 0.001,
                 qPrintable(QStringLiteral("roll at %1 ms: area %2 m, change %3 m").arg(rollMs).arg(s.areaV).arg(s.deltaX)));
        const double deltaV = analysis.at(last).v - analysis.at(first).v;
        QVERIFY2(std::abs(s.areaA - deltaV) <= 0.01,
                 qPrintable(QStringLiteral("roll at %1 ms: area %2 m/s, change %3 m/s").arg(rollMs).arg(s.areaA).arg(deltaV)));
    }
    // Over the whole run, whole blocks and their joins included, the same as pair by pair.
    double byPairs = 0;
    for (std::size_t i = 1; i < analysis.size(); ++i) {
        const MotionSample p = analysis.at(i - 1);
        const MotionSample q = analysis.at(i);
        if (analysis.segmentOf(i - 1) == analysis.segmentOf(i) && !std::isnan(p.v) && !std::isnan(q.v))
            byPairs += (p.v + q.v) / 2 * (q.t - p.t);
    }
    QVERIFY(std::abs(index.summarize(0, analysis.size() - 1).areaV - byPairs) <= 1e-9);
    // Across the pause the gap adds nothing: the whole equals its two sides.
    const std::size_t before = indexAt(29'000);
    const std::size_t after = indexAt(34'000);
    const std::size_t gap = indexAt(33'000);
    const StretchSummary whole = index.summarize(before, after);
    QCOMPARE(whole.segments, std::size_t(2));
    const double sides = index.summarize(before, gap - 1).areaV + index.summarize(gap, after).areaV;
    QVERIFY(std::abs(whole.areaV - sides) <= 1e-12);
}

void StretchTest::refusesWhatItCannotFit()
{
    MotionAnalysis analysis;
    appendParabola(analysis, 1000, 200, 0.002, 7);
    appendParabola(analysis, 200'000, 200, 0.002, 8);  // after a pause: a second segment
    StretchIndex index(analysis);
    QCOMPARE(index.fit(150, 250, Quantity::Position, 2).status, StretchFit::kAcrossSegments);
    QCOMPARE(index.fit(10, 12, Quantity::Position, 2).status, StretchFit::kTooFew);
    QCOMPARE(index.fit(10, 13, Quantity::Position, 2).status, StretchFit::kDone);
    QCOMPARE(index.fit(10, 10, Quantity::Velocity, 1).status, StretchFit::kTooFew);
    // A fit of the velocity over a stretch of uniformly accelerated motion: its slope is the
    // acceleration.
    const StretchFit v = index.fit(20, 180, Quantity::Velocity, 1);
    QCOMPARE(v.status, StretchFit::kDone);
    QVERIFY(std::abs(v.c[1] + 0.3) < 0.05);
}

QTEST_APPLESS_MAIN(StretchTest)
#include "tst_stretch.moc"
