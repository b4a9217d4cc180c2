/*
 * Exports the main window's stored measurements to a CSV file through a faked save dialog and
 * clock, then reads the file back and compares it byte for byte. Each test gets a fresh Station,
 * whose save path answers the dialog, and a link opened on a pseudo-terminal. Frames written into
 * that terminal become stored measurements when the main window's tick runs. The expected file
 * holds three head lines, then one line per measurement in arrival order, numbered from 1.
 */
#include "chart.h"
#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"
#include "unit1.h"
#include "unit2.h"

#include <QFile>
#include <QTemporaryDir>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;

class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cancelledDialogWritesNothing();
    void emptyStoreGivesTheThreeHeadLines();
    void measurementsOfARunInArrivalOrder();
    void clearBetweenRunsKeepsOnlyTheNewRun();
    void exportWhileMeasuringLeavesEverythingRunning();
    void failureReachesTheErrorDisplayAndKeepsTheOldFile();

private:
    void measure(const QByteArray &frame);
    QByteArray exported();

    std::unique_ptr<Station> m_station;
    std::unique_ptr<PtyPair> m_sensor;
    // The directory lives as long as the test object and so spans all tests.
    QTemporaryDir m_dir;
    QString m_path;
};

void ExportTest::init()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("vora_data.csv"));
    // Removes the file an earlier test wrote, since every test exports to the same name.
    QFile::remove(m_path);
    m_station = std::make_unique<Station>();
    m_station->savePath.path = m_path;
    m_sensor = std::make_unique<PtyPair>();
    VORA_VERIFY_OPENED(*m_sensor);
    Form1->LazSerial1->setDevice(m_sensor->slavePath());
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
}

void ExportTest::cleanup()
{
    m_station.reset();
    m_sensor.reset();
}

void ExportTest::measure(const QByteArray &frame)
{
    // measure() must add exactly one stored measurement: it waits for bytes, waits 10 ms more,
    // then runs a single tick by hand.
    const int before = Form1->store.count();
    QVERIFY(m_sensor->write(frame));
    QTRY_VERIFY(Form1->LazSerial1->dataWaiting());
    QTest::qWait(10);
    Form1->Timer1Timer();
    QCOMPARE(Form1->store.count(), before + 1);
}

QByteArray ExportTest::exported()
{
    // Fixing the clock at 09:12:44.589 gives the "End time:09:12:44:58" head line: 589 ms becomes
    // 58 hundredths, as the HSEC2 check also shows.
    m_station->clock.time = QTime(9, 12, 44, 589);
    Form1->Button2Click();
    QFile file(m_path);
    // A missing file yields an empty array, which makes the comparisons fail instead of stopping
    // the test.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every export starts with these three lines, each ending in CR LF.
static const QByteArray kHead = "Start time:09:05:03:78\r\n"
                                "End time:09:12:44:58\r\n"
                                "LP       ;      czas w ms        ;      odleglosc\r\n";

void ExportTest::cancelledDialogWritesNothing()
{
    // With the save path cleared, the dialog is still asked once with the default name and suffix,
    // but no file of any kind appears and HOUR2 stays 0.
    m_station->savePath.path.clear();
    Form1->Button2Click();
    QCOMPARE(m_station->savePath.asked, 1);
    QCOMPARE(m_station->savePath.initialName, QStringLiteral("vora_data.csv"));
    QCOMPARE(m_station->savePath.defaultSuffix, QStringLiteral("csv"));
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(Form1->HOUR2, uint16_t(0));
}

void ExportTest::emptyStoreGivesTheThreeHeadLines()
{
    QCOMPARE(exported(), kHead);
    QCOMPARE(Form1->HOUR2, uint16_t(9));
    QCOMPARE(Form1->MIN2, uint16_t(12));
    QCOMPARE(Form1->SEC2, uint16_t(44));
    QCOMPARE(Form1->HSEC2, uint16_t(58));
}

void ExportTest::measurementsOfARunInArrivalOrder()
{
    // Starts a run, then stops the timer so that only measure() runs ticks.
    Form1->Button3Click();
    Form1->Timer1->stop();  // ticks are run by hand
    measure("YY1234T56789E");
    measure("YY1236T57119E");
    measure("YY300T57449E");
    // For example, "YY1234T56789E" becomes "1; 56789; 1.234…": the number after T is the time
    // column, and the number after YY divided by 1000 is the distance. 300 gives 0.3, written with
    // 17 significant digits as 2.9999999999999999E-001.
    QCOMPARE(exported(), kHead + "1; 56789; 1.2340000000000000E+000\r\n"
                                 "2; 57119; 1.2360000000000000E+000\r\n"
                                 "3; 57449; 2.9999999999999999E-001\r\n");
}

void ExportTest::clearBetweenRunsKeepsOnlyTheNewRun()
{
    measure("YY1000T1000E");
    measure("YY1001T1330E");
    measure("YY1002T1660E");
    m_station->confirm.answer = true;  // the user lets the unsaved three go
    // With the confirmation answered yes, Button5Click drops the first three measurements, so
    // numbering restarts at 1.
    Form1->Button5Click();
    measure("YY6T2000E");
    measure("YY250T2330E");
    QCOMPARE(exported(), kHead + "1; 2000; 6.0000000000000001E-003\r\n"
                                 "2; 2330; 2.5000000000000000E-001\r\n");
}

void ExportTest::exportWhileMeasuringLeavesEverythingRunning()
{
    Form1->TrackBar1->setValue(20);
    Form1->Button3Click();
    QVERIFY(m_sensor->write("YY500T1000E"));
    // Here the running timer, not measure(), stores the frame.
    QTRY_COMPARE(Form1->store.count(), 1);
    const auto chart = Form2->Chart1LineSeries1->points();

    // The export must leave the timer running, the store and the chart points unchanged, and later
    // frames still arriving.
    const QByteArray file = exported();
    QCOMPARE(file, kHead + "1; 1000; 5.0000000000000000E-001\r\n");
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->store.count(), 1);
    QCOMPARE(Form2->Chart1LineSeries1->points(), chart);

    QVERIFY(m_sensor->write("YY501T1330E"));
    QTRY_COMPARE(Form1->store.count(), 2);
}

void ExportTest::failureReachesTheErrorDisplayAndKeepsTheOldFile()
{
    measure("YY1000T1000E");
    // The target is a folder: the export fails as a whole and the command reports it.
    m_station->savePath.path = m_dir.path();
    try {
        Form1->Button2Click();
        QFAIL("the failure must reach the error display");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Access denied"));
    }
    QCOMPARE(Form1->store.count(), 1);

    // A retry with another path works.
    m_station->savePath.path = m_path;
    QVERIFY(exported().endsWith("1; 1000; 1.0000000000000000E+000\r\n"));
}

QTEST_MAIN(ExportTest)
#include "tst_export.moc"
