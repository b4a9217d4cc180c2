/*
 * Tests the path a sensor's bytes take into the main window: the test writes frames of the form
 * YY<distance>T<ms>E on a pseudo-terminal's master, the window's serial link reads them, and each
 * call of Timer1Timer takes what is waiting, shows it in the edit fields, appends accepted frames
 * to the store and adds chart points. init builds a fresh Station and PtyPair for every test and
 * opens the link on the pair's name before any test runs. Most tests run ticks by hand through
 * receive(); the others start the timer with Button3Click and let it tick, or stretch its interval
 * so the hand-run ticks are the only ones. The store is read with 1-based indices, and the chart
 * series holds two points ahead of the first measurement.
 */
#include "chart.h"
#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"
#include "unit1.h"
#include "unit2.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::ChartPoint;
using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;

/// The main window's displays, as the user reads them.
struct Displays {
    // In the order Edit6, Edit5, Edit4, Edit3, Edit2, Edit1, as displays() reads them.
    QString raw, distance, hours, minutes, seconds, millis;
    // The defaulted comparison lets one QCOMPARE check all six fields at once.
    bool operator==(const Displays &) const = default;
};

static Displays displays()
{
    return {Form1->Edit6->text(), Form1->Edit5->text(), Form1->Edit4->text(),
            Form1->Edit3->text(), Form1->Edit2->text(), Form1->Edit1->text()};
}

namespace QTest {
// Lets a failed QCOMPARE print both Displays in full; QTest frees the returned text with delete[],
// hence qstrdup.
template <>
char *toString(const Displays &d)
{
    return qstrdup(QStringLiteral("raw %1, distance %2, clock %3:%4:%5.%6")
                       .arg(d.raw, d.distance, d.hours, d.minutes, d.seconds, d.millis)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class AcquisitionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void acceptedFrameReachesDisplaysStoreAndChart();
    void sensorClock_data();
    void sensorClock();
    void rejectedChunkChangesOnlyTheRawField();
    void nothingReceivedChangesNothing();
    void frameSplitBetweenTwoReadsIsMeasuredWhole();
    void cutOffFrameIsForgottenWhenMeasuringRestarts_data();
    void cutOffFrameIsForgottenWhenMeasuringRestarts();
    void onlyTheFirstFrameOfABurstCounts();
    void pointsGoToTheChartWhileItIsHidden();
    void runningTimerMeasuresFramesAsTheyCome();
    void fullStoreStopsAcquisitionAndKeepsEverything();
    void lostSensorIsSaidAndMeasuringGoesOnInTheSameRun();
    void frameJustBeforeAnUnplugIsMeasured_data();
    void frameJustBeforeAnUnplugIsMeasured();

private:
    /// Sends bytes as the sensor, waits until the link has them, and runs one tick.
    void receive(const QByteArray &bytes);

    std::unique_ptr<Station> m_station;
    std::unique_ptr<PtyPair> m_sensor;
};

void AcquisitionTest::init()
{
    // A new Station per test, so neither stored measurements nor timer state carry over from the
    // previous test.
    m_station = std::make_unique<Station>();
    m_sensor = std::make_unique<PtyPair>();
    VORA_VERIFY_OPENED(*m_sensor);
    Form1->LazSerial1->setDevice(m_sensor->slavePath());
    // thrownMessage turns an exception from open() into a failed comparison that shows its
    // message, instead of ending the program.
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    QVERIFY(Form1->LazSerial1->active());
}

void AcquisitionTest::cleanup()
{
    // The forms, with the link that holds the port, go first; the pair hangs up after them.
    m_station.reset();
    m_sensor.reset();
}

void AcquisitionTest::receive(const QByteArray &bytes)
{
    QVERIFY(m_sensor->write(bytes));
    // Waits until at least one byte has reached the link; the 20 ms wait below lets the rest of
    // the chunk arrive.
    QTRY_VERIFY(Form1->LazSerial1->dataWaiting());
    // Let the rest of the bytes land too, so one tick reads them as one chunk.
    QTest::qWait(20);
    Form1->Timer1Timer();
}

void AcquisitionTest::acceptedFrameReachesDisplaysStoreAndChart()
{
    receive("YY1234T56789E");

    // 1234 mm is shown as 1234 and stored as 1.234 m; 56789 ms is shown as 00:00:56.789. The
    // measurement lands at x 0 after the chart's two leading points.
    QCOMPARE(displays(), (Displays{"YY1234T56789E", "1234", "00", "00", "56", "789"}));
    QCOMPARE(Form1->store.count(), 1);
    QCOMPARE(Form1->store.time(1), 56789);
    QCOMPARE(Form1->store.distance(1), 1.234);
    QCOMPARE(Form2->Chart1LineSeries1->points(),
             (std::vector<ChartPoint>{{50, 0}, {0, 0}, {0, 1.234}}));

    // The distance is shown as received, blanks and all.
    receive("YY 0300T4000E");
    QCOMPARE(Form1->Edit5->text(), QStringLiteral(" 0300"));
    // " 0300" is shown with its blank but stored as 300 mm, 0.3 m.
    QCOMPARE(Form1->store.distance(2), 0.3);
}

void AcquisitionTest::sensorClock_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<Displays>("shown");
    // 3723004 = 3600000 + 120000 + 3000 + 4 ms.
    QTest::newRow("1 h 2 min 3 s 4 ms") << 3723004 << Displays{"", "", "01", "02", "03", "04"};
    QTest::newRow("59 s 999 ms") << 59999 << Displays{"", "", "00", "00", "59", "999"};
    QTest::newRow("150 ms") << 150 << Displays{"", "", "00", "00", "00", "150"};
    QTest::newRow("1 s 50 ms") << 1050 << Displays{"", "", "00", "00", "01", "50"};
    // 216000000 ms is 60 h, and the hours display wraps to 00.
    QTest::newRow("exactly 60 hours wraps") << 216000000 << Displays{"", "", "00", "00", "00", "00"};
    QTest::newRow("61 hours") << 219600000 << Displays{"", "", "01", "00", "00", "00"};
    // 2147483647 ms is 596 h (56 after wrapping at 60), 31 min, 23 s and 647 ms.
    QTest::newRow("largest time") << 2147483647 << Displays{"", "", "56", "31", "23", "647"};
}

void AcquisitionTest::sensorClock()
{
    QFETCH(int, ms);
    QFETCH(Displays, shown);
    // The data rows leave the raw text and distance empty; they are filled in below from the frame
    // and its 500 mm.
    const QByteArray frame = "YY500T" + QByteArray::number(ms) + "E";
    receive(frame);
    shown.raw = QString::fromLatin1(frame);
    shown.distance = QStringLiteral("500");
    QCOMPARE(displays(), shown);
}

void AcquisitionTest::rejectedChunkChangesOnlyTheRawField()
{
    receive("YY1234T56789E");
    const Displays before = displays();
    const auto chartBefore = Form2->Chart1LineSeries1->points();

    // Each of these chunks is rejected: only the raw field shows it, while the store keeps its one
    // measurement and the chart its points.
    for (const QByteArray chunk : {"YY3T5000E", "garbage\r\n", "1234T5678E", "YY12x4T5000E"}) {
        receive(chunk);
        Displays expected = before;
        expected.raw = QString::fromLatin1(chunk);
        QCOMPARE(displays(), expected);
        QCOMPARE(Form1->store.count(), 1);
        QCOMPARE(Form2->Chart1LineSeries1->points(), chartBefore);
    }
}

void AcquisitionTest::nothingReceivedChangesNothing()
{
    receive("YY1234T56789E");
    const Displays before = displays();
    // Two ticks with nothing waiting leave the displays, the store and the chart's three points as
    // they were.
    Form1->Timer1Timer();
    Form1->Timer1Timer();
    QCOMPARE(displays(), before);
    QCOMPARE(Form1->store.count(), 1);
    QCOMPARE(Form2->Chart1LineSeries1->count(), 3);

    // With the link closed every tick ends at once.
    Form1->LazSerial1->close();
    QVERIFY(m_sensor->write("YY999T9999E"));
    QTest::qWait(30);
    Form1->Timer1Timer();
    QCOMPARE(displays(), before);
}

void AcquisitionTest::frameSplitBetweenTwoReadsIsMeasuredWhole()
{
    // A frame's start with no end is shown raw and kept, but not stored.
    receive("YY1");
    QCOMPARE(Form1->store.count(), 0);
    QCOMPARE(Form1->Edit6->text(), QStringLiteral("YY1"));

    receive("234T5678E");
    QCOMPARE(Form1->store.count(), 1);
    QCOMPARE(Form1->store.time(1), 5678);
    QCOMPARE(Form1->store.distance(1), 1.234);
    QCOMPARE(Form1->Edit5->text(), QStringLiteral("1234"));

    // Split inside the marker, and a second frame cut off behind a whole one.
    receive("YY1000T2000EY");
    receive("Y1001T2100EYY10");
    receive("02T2200E");
    QCOMPARE(Form1->store.count(), 4);
    QCOMPARE(Form1->store.time(3), 2100);
    QCOMPARE(Form1->store.distance(3), 1.001);
    QCOMPARE(Form1->store.time(4), 2200);
    QCOMPARE(Form1->store.distance(4), 1.002);

    // A kept start never costs the next whole frame: neither a marker in noise nor a cut-off
    // frame followed by a read that begins a frame of its own.
    receive("noise YY no end\r\n");
    receive("YY1003T2300E");
    receive("YY12");
    receive("YY1004T2400E");
    QCOMPARE(Form1->store.count(), 6);
    QCOMPARE(Form1->store.distance(5), 1.003);
    QCOMPARE(Form1->store.distance(6), 1.004);
    QCOMPARE(Form1->Edit6->text(), QStringLiteral("YY1004T2400E"));

    // Nor a cut-off frame, a marker at the end of noise or half a marker before a line end and
    // a whole frame.
    receive("YY12");
    receive("\r\nYY300T4000E");
    receive("xxYY");
    receive("\r\nYY301T4001E");
    receive("YY310T4400EY");
    receive("\r\nYY311T4500E");
    QCOMPARE(Form1->store.count(), 10);
    QCOMPARE(Form1->store.time(7), 4000);
    QCOMPARE(Form1->store.time(8), 4001);
    QCOMPARE(Form1->store.time(9), 4400);
    QCOMPARE(Form1->store.time(10), 4500);
    QCOMPARE(Form1->Edit6->text(), QStringLiteral("\r\nYY311T4500E"));
}

void AcquisitionTest::cutOffFrameIsForgottenWhenMeasuringRestarts_data()
{
    QTest::addColumn<QString>("restart");       // "reopen": the link closes and opens again;
                                                // "stop, start": Stop, then Start a new run
    QTest::addColumn<QByteArray>("afterRestart");
    QTest::addColumn<double>("stored");  // metres; 0 when nothing may be stored

    // Each way of restarting is tried with a whole frame, which is stored, and with a frame's
    // tail, which must not be.
    for (const char *restart : {"reopen", "stop, start"}) {
        const QByteArray r(restart);
        QTest::newRow(r + ", a whole frame") << QString::fromLatin1(r) << QByteArray("YY1000T2000E") << 1.0;
        // Joined to the start kept from before the restart this would read as 1234 mm.
        QTest::newRow(r + ", the rest of a frame") << QString::fromLatin1(r) << QByteArray("34T5678E") << 0.0;
    }
}

void AcquisitionTest::cutOffFrameIsForgottenWhenMeasuringRestarts()
{
    QFETCH(QString, restart);
    QFETCH(QByteArray, afterRestart);
    QFETCH(double, stored);

    const bool stopStart = restart == QLatin1String("stop, start");
    if (stopStart) {
        // The first click starts measuring; the second stops it and the third starts a new run.
        Form1->Button3Click();
        Form1->Timer1->setInterval(1000000);  // measuring, with the ticks run by hand below
    }
    receive("YY12");
    if (stopStart) {
        Form1->Button3Click();
        QVERIFY(!Form1->Timer1->isActive());
        Form1->Button3Click();
        QVERIFY(Form1->Timer1->isActive());
    } else {
        // Closing and reopening the link is the other restart; "YY12" from before it must not be
        // joined to what follows.
        Form1->LazSerial1->close();
        QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    }
    receive(afterRestart);
    QCOMPARE(Form1->Edit6->text(), QString::fromLatin1(afterRestart));
    QCOMPARE(Form1->store.count(), stored > 0 ? 1 : 0);
    if (stored > 0)
        QCOMPARE(Form1->store.distance(1), stored);
}

void AcquisitionTest::onlyTheFirstFrameOfABurstCounts()
{
    // Fifty frames in one chunk, distances 1000 to 1049 mm and times 5000 to 5490 ms; only the
    // first, 1.0 m at 5000 ms, is stored.
    QByteArray burst;
    for (int i = 0; i < 50; ++i)
        burst += "YY" + QByteArray::number(1000 + i) + "T" + QByteArray::number(5000 + 10 * i) + "E";
    receive(burst);
    QCOMPARE(Form1->store.count(), 1);
    QCOMPARE(Form1->store.distance(1), 1.0);
    QCOMPARE(Form1->store.time(1), 5000);
}

void AcquisitionTest::pointsGoToTheChartWhileItIsHidden()
{
    QVERIFY(!Form2->isVisible());
    for (int i = 0; i < 7; ++i)
        receive("YY" + QByteArray::number(1000 + 100 * i) + "T" + QByteArray::number(1000 + i) + "E");
    const auto points = Form2->Chart1LineSeries1->points();
    // The two leading points plus one per measurement, even while the chart window is hidden.
    QCOMPARE(int(points.size()), 2 + 7);
    // The fifth measurement, 1000 + 4·100 mm, sits at x 4.
    QCOMPARE(points[2 + 4], (ChartPoint{4, 1.4}));
    // From the sixth point on the chart is smoothed over two measurements (slider at 2).
    QCOMPARE(points[2 + 5], (ChartPoint{5, (1.4 + 1.5) * 0.5}));
    QCOMPARE(Form1->store.distance(6), 1.5);
}

void AcquisitionTest::runningTimerMeasuresFramesAsTheyCome()
{
    // The slider's value is the timer's period in ms, so the timer ticks every 20 ms here.
    Form1->TrackBar1->setValue(20);
    Form1->Button3Click();
    QVERIFY(Form1->Timer1->isActive());
    for (int i = 0; i < 5; ++i) {
        QVERIFY(m_sensor->write("YY" + QByteArray::number(700 + i) + "T" + QByteArray::number(9000 + i) + "E"));
        // Waits until the running timer has measured each frame before the next is sent.
        QTRY_COMPARE(Form1->store.count(), i + 1);
    }
    QCOMPARE(Form1->store.time(5), 9004);
    QCOMPARE(Form2->Chart1LineSeries1->points().front(), (ChartPoint{0, 0}));
}

void AcquisitionTest::fullStoreStopsAcquisitionAndKeepsEverything()
{
    Form1->Button3Click();
    QVERIFY(Form1->Timer1->isActive());
    // Restarted with a 100 s period so the one tick below is run only by hand.
    Form1->Timer1->stop();  // ticks are run by hand below
    Form1->Timer1->start(100000);
    // Fills the store with times 1000 to 1000 + kCapacity − 1, all at distance 1000.
    for (int32_t i = 0; i < vora::SampleStore::kCapacity; ++i)
        Form1->store.append(1000 + i, 1000);

    QVERIFY(m_sensor->write("YY4321T99999E"));
    QTRY_VERIFY(Form1->LazSerial1->dataWaiting());
    // The tick reports the full store by throwing; afterwards the timer must be stopped, the
    // button read Start again and every stored measurement remain.
    try {
        Form1->Timer1Timer();
        QFAIL("a full store must be reported");
    } catch (const std::runtime_error &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(QStringLiteral("Pamięć")) && message.contains(QStringLiteral("Zapisz wyniki")),
                 error.what());
    }
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&tart"));
    QCOMPARE(Form1->store.count(), vora::SampleStore::kCapacity);
    QCOMPARE(Form1->store.time(vora::SampleStore::kCapacity), 1000 + vora::SampleStore::kCapacity - 1);
}

/// The boxes that say the sensor is lost, as the user would see them.
static QList<QMessageBox *> lostBoxes()
{
    QList<QMessageBox *> shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // A lost-sensor box counts only while it is shown, and only when named SensorLostBox.
        if (window->objectName() == QLatin1String("SensorLostBox") && window->isVisible())
            shown << static_cast<QMessageBox *>(window);
    }
    return shown;
}

void AcquisitionTest::lostSensorIsSaidAndMeasuringGoesOnInTheSameRun()
{
    // The port gets a name in its own folder so a new pair can take the same name when the sensor
    // is plugged in again.
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyVORA"));
    // The sensor's port keeps its name when the sensor is plugged in again.
    auto sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    Form1->LazSerial1->applySettings({device});
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->TrackBar1->setValue(20);
    // Answers yes to any question Start asks, so the run starts.
    m_station->confirm.answer = true;
    Form1->Button3Click();
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    QVERIFY(sensor->write("YY1200T5000E"));
    QTRY_COMPARE(Form1->store.count(), 1);

    // The hang-up must bring exactly one box within a second, naming the device, with the title
    // changed and the last distance kept but disabled.
    sensor->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lostBoxes().size(), 1, 1000);
    QVERIFY2(lostBoxes().first()->text().contains(device), qPrintable(lostBoxes().first()->text()));
    QVERIFY(lostBoxes().first()->text().startsWith(QStringLiteral("Utracono połączenie z sensorem")));
    QCOMPARE(Form1->windowTitle(), QStringLiteral("VORA – brak sensora (%1)").arg(device));
    QVERIFY(!Form1->Edit5->isEnabled());  // the last distance is no live one
    QCOMPARE(Form1->Edit5->text(), QStringLiteral("1200"));
    // Half a second of 20 ms ticks still shows only one box.
    QTest::qWait(500);
    QCOMPARE(lostBoxes().size(), 1);  // one box, not one per tick
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&top"));

    // Plugged in again and sending: measuring goes on in the same run by itself.
    sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    QElapsedTimer back;
    back.start();
    QTimer frames;
    int32_t time = 6000;
    QObject::connect(&frames, &QTimer::timeout, [&] { sensor->write("YY1300T" + QByteArray::number(time += 40) + "E"); });
    frames.start(40);
    while (Form1->store.count() < 2 && back.elapsed() < 1000)
        QTest::qWait(5);
    frames.stop();
    QVERIFY2(Form1->store.count() >= 2, "nothing measured within a second of the sensor's return");
    qInfo("first measurement %lld ms after the sensor came back", back.elapsed());
    // The measurement from before the unplug stays first, and the new one is the chart's point at
    // x 1.
    QCOMPARE(Form1->store.time(1), 5000);
    QVERIFY(Form1->store.time(2) > 6000);
    QCOMPARE(Form2->Chart1LineSeries1->points().back().x, 1.0);
    QCOMPARE(Form1->windowTitle(), QStringLiteral("VORA"));
    QVERIFY(Form1->Edit5->isEnabled());
    QTRY_VERIFY(lostBoxes().isEmpty());
}

void AcquisitionTest::frameJustBeforeAnUnplugIsMeasured_data()
{
    QTest::addColumn<int>("hangUpAfterMs");
    // The hang-up comes after each of these waits, always before any tick has read the frame.
    QTest::newRow("at once") << 0;
    QTest::newRow("5 ms") << 5;
    QTest::newRow("20 ms") << 20;
    QTest::newRow("45 ms") << 45;
}

void AcquisitionTest::frameJustBeforeAnUnplugIsMeasured()
{
    QFETCH(int, hangUpAfterMs);
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    Form1->LazSerial1->applySettings({sensor.slavePath()});
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    Form1->Button3Click();
    // Measuring, but with a period long enough that the one tick below is run by hand.
    Form1->Timer1->setInterval(1000000);  // measuring, with the tick run by hand below

    // The station receives the frame, and the sensor is gone before the next tick.
    QVERIFY(sensor.write("YY1234T56789E"));
    QTest::qWait(hangUpAfterMs);
    sensor.hangUp();
    QTRY_VERIFY(Form1->LazSerial1->lost());
    // Run only once the link reports the sensor lost; the frame that came just before the unplug
    // is still read and stored, with 1234 shown.
    Form1->Timer1Timer();
    QCOMPARE(Form1->store.count(), 1);
    QCOMPARE(Form1->store.time(1), 56789);
    QCOMPARE(Form1->store.distance(1), 1.234);
    QCOMPARE(Form1->Edit5->text(), QStringLiteral("1234"));
}

QTEST_MAIN(AcquisitionTest)
#include "tst_acquisition.moc"
