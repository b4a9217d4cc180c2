#include "fakes.h"
#include "unit4.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

constexpr int kStepMs = 40;
constexpr double kStartS = 3.0;  // the cart rests this long, then rolls at 0.25 m/s²

/// The cart's distance at `t`, to the sensor's whole millimetre, with a millimetre or two of noise.
double cartAt(int k)
{
    const double t = k * kStepMs / 1000.0;
    const double rolling = std::max(0.0, t - kStartS);
    const double noise = ((k * 7919) % 5 - 2) / 1000.0;
    return std::round((0.3 + 0.125 * rolling * rolling + noise) * 1000) / 1000;
}

} // namespace

class MotionStartGateTest : public QObject {
    Q_OBJECT
private slots:
    void runBeginsWithTheMotion();
    void switchedOffWhileWaitingLosesNothing();
};

void MotionStartGateTest::runBeginsWithTheMotion()
{
    vora::test::FakeSavePath savePath;
    TForm4 form{vora::Seams{.savePath = &savePath}};
    QSignalSpy taken(&form, &TForm4::measurementTaken);
    form.CheckBox2->click();
    QVERIFY(form.CheckBox2->isChecked());
    int k = 0;
    for (; k * kStepMs < 3500; ++k)
        form.addMeasurement(1000 + kStepMs * k, cartAt(k));
    // At rest and just after: the window waits, and says so.
    QCOMPARE(form.analysis.size(), std::size_t(0));
    QVERIFY(form.Label5->isVisibleTo(&form));
    for (; k * kStepMs < 6000; ++k)
        form.addMeasurement(1000 + kStepMs * k, cartAt(k));
    QVERIFY(!form.Label5->isVisibleTo(&form));
    // The run begins half a second before the motion, within a step, and has every
    // measurement from there on.
    const double firstS = (form.analysis.timeMs(0) - 1000) / 1000.0;
    QVERIFY2(std::abs(firstS - (kStartS - 0.5)) <= kStepMs / 1000.0 + 1e-9, qPrintable(QString::number(firstS)));
    QCOMPARE(form.analysis.size(), std::size_t(k) - std::size_t(std::lround(firstS * 1000 / kStepMs)));
    // Every measurement still went to those that follow the whole run.
    QCOMPARE(taken.size(), k);

    // A new run waits again.
    form.clearRun();
    QVERIFY(form.Label5->isVisibleTo(&form));
    form.addMeasurement(900000, 0.3);
    QCOMPARE(form.analysis.size(), std::size_t(0));
}

void MotionStartGateTest::switchedOffWhileWaitingLosesNothing()
{
    vora::test::FakeSavePath savePath;
    TForm4 form{vora::Seams{.savePath = &savePath}};
    form.CheckBox2->click();
    for (int k = 0; k < 20; ++k)
        form.addMeasurement(1000 + kStepMs * k, cartAt(k));
    QCOMPARE(form.analysis.size(), std::size_t(0));
    form.CheckBox2->click();
    form.addMeasurement(1000 + kStepMs * 20, cartAt(20));
    QCOMPARE(form.analysis.size(), std::size_t(21));
    QVERIFY(!form.Label5->isVisibleTo(&form));
    // Switched on during a run: the run goes on as it began, the next one waits.
    form.CheckBox2->click();
    form.addMeasurement(1000 + kStepMs * 21, cartAt(21));
    QCOMPARE(form.analysis.size(), std::size_t(22));
    form.clearRun();
    form.addMeasurement(500000, 0.3);
    QCOMPARE(form.analysis.size(), std::size_t(0));
}

QTEST_MAIN(MotionStartGateTest)
#include "tst_motionstartgate.moc"
