#include "motion.h"
#include "motionanalysis.h"
#include "motionstart.h"

#include <QTest>

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

using vora::MotionAnalysis;
using vora::MotionStart;
namespace sim = vora::sim;

namespace {

constexpr int kStepMs = 40;           // the simulated sensor's 25 frames a second
constexpr double kNoiseMm = 2;        // and its noise
constexpr double kCartStartS = 1.0;   // the simulated cart waits this long before it rolls
const double kCartCycleS = kCartStartS + std::sqrt(2 * 1.7 / 0.25);  // ...then rolls 1,7 m at 0,25 m/s²

/// What one run gives: where the trigger put the start, and at which measurement.
struct Outcome {
    bool started = false;
    double startS = 0;
    double firstBeyondS = 0;
    bool firstBeyondIsEcho = false;
};

/// Feeds `seconds` of frames from the simulated sensor (`frame(elapsedMs, sensorMs, echo)`),
/// with false echoes at the frames `echoes`, one by one to the analysis and the trigger, as the
/// window does.
Outcome run(double seconds, const std::set<int> &echoes,
            const std::function<std::string(std::int64_t, std::int64_t, bool)> &frame)
{
    MotionAnalysis analysis;
    MotionStart trigger;
    Outcome out;
    for (int k = 0; k * kStepMs <= seconds * 1000; ++k) {
        const std::string text = frame(std::int64_t(k) * kStepMs, 5000 + std::int64_t(k) * kStepMs, echoes.count(k) > 0);
        int mm = 0;
        long long ms = 0;
        if (std::sscanf(text.c_str(), "YY%dT%lldE", &mm, &ms) != 2)
            qFatal("unreadable frame %s", text.c_str());
        analysis.append(std::int32_t(ms), mm / 1000.0);
        if (!out.started && trigger.update(analysis)) {
            out.started = true;
            out.startS = trigger.startS();
            out.firstBeyondS = analysis.at(trigger.firstBeyond()).t;
            out.firstBeyondIsEcho = echoes.count(int(trigger.firstBeyond())) > 0;
        }
    }
    return out;
}

} // namespace

class MotionStartTest : public QObject {
    Q_OBJECT
private slots:
    void triggersAtTheMotionNeverOnNoiseOrEchoes_data();
    void triggersAtTheMotionNeverOnNoiseOrEchoes();
    void thresholdMustBePositive();
};

void MotionStartTest::triggersAtTheMotionNeverOnNoiseOrEchoes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<double>("trueStartS");  // negative: the target never moves
    // How far off the start may be, in the sensor's steps: one for the ramp's cart; a start
    // 2.5 times gentler moves less than the noise for longer and is placed within one and a half.
    QTest::addColumn<double>("steps");

    enum { Cart, CartWithEchoes, CartWithEchoBurst, SlowStart, PushedAway, RestOnly, RestWithEchoes, MidRoll };
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        const QByteArray s = "seed " + QByteArray::number(seed);
        QTest::newRow("cart rolling from rest, " + s) << int(Cart) << seed << kCartStartS << 1.0;
        QTest::newRow("false echoes while at rest, " + s) << int(CartWithEchoes) << seed << kCartStartS << 1.0;
        QTest::newRow("two echoes in a row just before the start, " + s) << int(CartWithEchoBurst) << seed << kCartStartS << 1.0;
        QTest::newRow("slow start at 0.1 m/s², " + s) << int(SlowStart) << seed << 2.0 << 1.5;
        QTest::newRow("pushed toward the sensor at 0.1 m/s, " + s) << int(PushedAway) << seed << 1.5 << 1.0;
        QTest::newRow("noise only, " + s) << int(RestOnly) << seed << -1.0 << 0.0;
        QTest::newRow("noise and false echoes only, " + s) << int(RestWithEchoes) << seed << -1.0 << 0.0;
        // Begun 2 s into the cart's roll: it reaches the ramp's end, is put back, rests 1 s and
        // rolls again 4,688 s after its first start.
        QTest::newRow("run begun while the cart rolls, " + s) << int(MidRoll) << seed << (kCartCycleS + kCartStartS - 2.0) << 1.0;
    }
}

void MotionStartTest::triggersAtTheMotionNeverOnNoiseOrEchoes()
{
    QFETCH(int, kind);
    QFETCH(unsigned, seed);
    QFETCH(double, trueStartS);
    QFETCH(double, steps);
    enum { Cart, CartWithEchoes, CartWithEchoBurst, SlowStart, PushedAway, RestOnly, RestWithEchoes, MidRoll };

    sim::Motion motion(sim::Profile::Cart, kNoiseMm, seed);
    std::set<int> echoes;
    if (kind == CartWithEchoes || kind == RestWithEchoes)
        echoes = {4, 11, 17, 23};  // a few frames of the rest, the first kRestS among them
    if (kind == CartWithEchoBurst)
        echoes = {21, 22};
    auto frame = [&](std::int64_t elapsedMs, std::int64_t sensorMs, bool echo) {
        const double t = elapsedMs / 1000.0;
        switch (kind) {
        case SlowStart: {
            const double rolling = std::max(0.0, t - trueStartS);
            return motion.frameFor(600 + 0.5 * 100 * rolling * rolling, sensorMs, echo);
        }
        case PushedAway:
            return motion.frameFor(900 - 100 * std::max(0.0, t - trueStartS), sensorMs, echo);
        case RestOnly:
        case RestWithEchoes:
            return motion.frameFor(750, sensorMs, echo);
        case MidRoll:
            return motion.frameAt(elapsedMs + 2000, sensorMs, echo);
        default:
            return motion.frameAt(elapsedMs, sensorMs, echo);
        }
    };
    // The cart rolls down its ramp in under 4 s, then stands at the top again.
    const double seconds = trueStartS < 0 ? 60 : kind == SlowStart ? 5 : trueStartS + 2.5;
    const Outcome out = run(seconds, echoes, frame);

    if (trueStartS < 0) {
        QVERIFY2(!out.started, qPrintable(QStringLiteral("started at %1 s").arg(out.startS)));
        return;
    }
    QVERIFY(out.started);
    QVERIFY(!out.firstBeyondIsEcho);
    QVERIFY2(out.firstBeyondS > trueStartS, qPrintable(QStringLiteral("beyond at %1 s").arg(out.firstBeyondS)));
    QVERIFY2(std::abs(out.startS - trueStartS) <= steps * kStepMs / 1000.0 + 1e-9,
             qPrintable(QStringLiteral("started at %1 s, truly at %2 s").arg(out.startS).arg(trueStartS)));
}

void MotionStartTest::thresholdMustBePositive()
{
    for (double bad : {0.0, -0.01, std::nan(""), double(INFINITY)})
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MotionStart{bad});
    MotionStart trigger;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, trigger.setThreshold(0));
    QCOMPARE(trigger.threshold(), MotionStart::kDefaultThresholdM);
}

QTEST_GUILESS_MAIN(MotionStartTest)
#include "tst_motionstart.moc"
