#include "prediction.h"

#include <QTest>

#include <cmath>
#include <random>
#include <vector>

using vora::MatchSample;
using vora::MatchScore;
using vora::Prediction;
using vora::TargetGraph;
using vora::TargetShape;

namespace {

/// A pupil's measurements every 40 ms over [fromS, toS] of the run: the target's value at
/// (t - shiftS), off by `offset` and a little noise.
std::vector<MatchSample> run(const TargetGraph &target, bool velocity, double shiftS, double fromS, double toS,
                             double offset)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.01);
    std::vector<MatchSample> samples;
    for (double t = fromS; t <= toS + 1e-9; t += 0.04) {
        const double truth = velocity ? target.velocity(t - shiftS) : target.position(t - shiftS);
        samples.push_back({t, truth + offset + noise(random), true});
    }
    return samples;
}

} // namespace

class PredictionTest : public QObject {
    Q_OBJECT
private slots:
    void scoresAsGraphMatchingDoes_data();
    void scoresAsGraphMatchingDoes();
    void smoothsTheHandAndKeepsOneValueAtEachTime();
};

void PredictionTest::scoresAsGraphMatchingDoes_data()
{
    QTest::addColumn<bool>("velocity");
    QTest::addColumn<double>("drawnFromS");  // where on the run's time the drawing begins
    QTest::addColumn<double>("offset");      // how far the run stays off the line, m or m/s

    QTest::newRow("position, from 0, close") << false << 0.0 << 0.02;
    QTest::newRow("position, drawn from 2 s, 10 cm off") << false << 2.0 << 0.1;
    QTest::newRow("velocity, from 0, close") << true << 0.0 << 0.01;
    QTest::newRow("velocity, drawn from 1,5 s, far off") << true << 1.5 << 0.6;
}

void PredictionTest::scoresAsGraphMatchingDoes()
{
    QFETCH(bool, velocity);
    QFETCH(double, drawnFromS);
    QFETCH(double, offset);

    // The class draws graph matching's walking-away target as its prediction, over its time
    // shifted to where the drawing begins: a line a smoothing leaves as it is.
    const TargetGraph target = vora::makeTarget(TargetShape::AwaySlow, 10, 0.5, 2.5, 1);
    std::vector<std::pair<double, double>> drawn;
    for (double t = 0; t <= target.duration() + 1e-9; t += 0.013)
        drawn.emplace_back(drawnFromS + t, velocity ? target.velocity(t) : target.position(t));
    const double end = target.duration();
    drawn.emplace_back(drawnFromS + end, velocity ? target.velocity(end) : target.position(end));
    const Prediction prediction(drawn, velocity);
    QVERIFY(!prediction.empty());

    // The run covers the drawing and more on either side.
    const auto samples = run(target, velocity, drawnFromS, 0, drawnFromS + 12, offset);
    std::vector<MatchSample> attempt;  // graph matching's attempt: the same samples on the target's time
    for (MatchSample s : samples) {
        s.t -= drawnFromS;
        attempt.push_back(s);
    }
    const MatchScore matched = vora::scoreAttempt(target, velocity, attempt);
    const MatchScore predicted = vora::scorePrediction(prediction, samples);
    QCOMPARE(predicted.samples, matched.samples);
    QVERIFY2(std::abs(predicted.rms - matched.rms) < 1e-4,
             qPrintable(QStringLiteral("%1 against %2").arg(predicted.rms).arg(matched.rms)));
    QCOMPARE(predicted.score, matched.score);
    QVERIFY(vora::rankedAttempt(predicted));

    // A run that stopped halfway has not covered the prediction yet.
    const auto half = run(target, velocity, drawnFromS, 0, drawnFromS + 5, offset);
    QVERIFY(!vora::rankedAttempt(vora::scorePrediction(prediction, half)));
}

void PredictionTest::smoothsTheHandAndKeepsOneValueAtEachTime()
{
    // A trembling stroke along x = 1 + 0,1 t, the hand going back once at 3 s.
    std::vector<std::pair<double, double>> drawn;
    for (int i = 0; i <= 500; ++i) {
        const double t = i * 0.01;
        drawn.emplace_back(t, 1 + 0.1 * t + (i % 2 ? 0.01 : -0.01));
        if (i == 300)
            drawn.emplace_back(2.5, 0.2);  // back in time and far off: passed over
    }
    const Prediction prediction(drawn, false);
    QCOMPARE(prediction.startS(), 0.0);
    QCOMPARE(prediction.endS(), 5.0);
    for (double t = 0.2; t <= 4.8; t += 0.1)
        QVERIFY2(std::abs(prediction.valueAt(t) - (1 + 0.1 * t)) < 0.004,
                 qPrintable(QStringLiteral("%1 at %2 s").arg(prediction.valueAt(t)).arg(t)));
    QVERIFY(std::isnan(prediction.valueAt(-0.1)));
    QVERIFY(std::isnan(prediction.valueAt(5.1)));

    // Too little to be a line.
    const std::vector<std::pair<double, double>> dot = {{1, 1}, {1.01, 1}};
    QVERIFY(Prediction(dot, false).empty());
    QVERIFY(std::isnan(vora::scorePrediction(Prediction(dot, false), {}).rms));
}

QTEST_GUILESS_MAIN(PredictionTest)
#include "tst_prediction.moc"
