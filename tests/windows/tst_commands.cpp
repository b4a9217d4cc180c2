/*
 * Drives the main window's commands through Qt Test: its buttons, menu entries, sliders, period
 * field, double-clicks on the window's surface and the port command, checking afterwards the
 * timer, the measurement store, both chart series and the serial link. init builds a fresh Station
 * of fakes and a PtyPair, then shows Form1, and cleanup destroys both after each test. The tests
 * answer the user's questions and dialogs through Station fields set beforehand and read back what
 * was asked. Frames written into the PtyPair reach LazSerial1 once it points at the pair's
 * slavePath; storeMeasurements fills a run without the link.
 */
#include "chart.h"
#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"
#include "unit1.h"
#include "unit2.h"
#include "unit3.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::ChartPoint;
using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;
using Points = std::vector<ChartPoint>;

// Each private slot is a test case run between init and cleanup, and a slot with a _data twin runs
// once for every row that twin adds.
class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startStopToggle();
    void menuStartOnlyStartsAndStopOnlyStops();
    void newRunDropsWhatWaitedOnTheLink_data();
    void newRunDropsWhatWaitedOnTheLink();
    void showChartAlwaysSetsWidthTwo();
    void clearKeepsAcquisitionRunning();
    void periodSlider_data();
    void periodSlider();
    void periodChangeRestartsTheCountdown();
    void scaleSlider();
    void typedPeriod_data();
    void typedPeriod();
    void smoothingSlider();
    void doubleClickTogglesThePeriodControls();
    void menuEntriesRunTheButtonsCommands();
    void portSettings_data();
    void portSettings();
    void portSettingsKeepsARunningCountdown();
    void portSettingsOpenFailureLeavesEverythingOff();

private:
    void storeMeasurements(int n);

    // Holds the fakes the tests configure and inspect: confirm answers and recorded questions,
    // save path, link settings and device names. It is rebuilt for each test.
    std::unique_ptr<Station> m_station;
    // Sensor end of the link: tests write frames into it and point LazSerial1 at its slavePath.
    std::unique_ptr<PtyPair> m_sensor;
};

void CommandsTest::init()
{
    // A new Station per test, so answers and counters from one test never reach the next.
    m_station = std::make_unique<Station>();
    m_sensor = std::make_unique<PtyPair>();
    // Stops the test when the pair did not open, since the link tests need it.
    VORA_VERIFY_OPENED(*m_sensor);
    Form1->show();
    // Mouse and key events sent before the window is exposed may not reach its widgets.
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

void CommandsTest::cleanup()
{
    m_station.reset();
    m_sensor.reset();
}

// Appends n points with times 1000, 1001, … and values 500, 501, … to the store, and plots each
// point the store returns on the measured series, bypassing the link. For example, n = 3 stores
// times 1000 to 1002.
void CommandsTest::storeMeasurements(int n)
{
    for (int i = 0; i < n; ++i) {
        const auto p = Form1->store.append(1000 + i, 500 + i);
        Form2->Chart1LineSeries1->addXY(p->x, p->y);
    }
}

void CommandsTest::startStopToggle()
{
    // A point on the second series, which a new run must leave as it is.
    Form2->Chart1LineSeries2->addXY(120, 7);
    storeMeasurements(40);
    m_station->confirm.answer = true;  // the 40 unsaved measurements may go

    // Start while stopped: a new run.
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&top"));
    QCOMPARE(Form1->store.count(), 0);
    // A new run resets the measured series to a single origin point.
    QCOMPARE(Form2->Chart1LineSeries1->points(), (Points{{0, 0}}));
    QCOMPARE(Form2->Chart1LineSeries2->points(), (Points{{120, 7}}));
    // Starting by the button does not open the link.
    QVERIFY(!Form1->LazSerial1->active());

    // The next measurement is plotted at x = 0.
    storeMeasurements(3);
    // Point 0 is the origin. The first measurement (time 1000, value 500) lands at x = 0 with y =
    // 0.5.
    QCOMPARE(Form2->Chart1LineSeries1->point(1), (ChartPoint{0, 0.5}));

    // Stop keeps the store.
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&tart"));
    QCOMPARE(Form1->store.count(), 3);
    // The origin plus three measurements.
    QCOMPARE(Form2->Chart1LineSeries1->count(), 4);
}

// Unlike Button3, the menu entries do not toggle: each acts only from the opposite state.
void CommandsTest::menuStartOnlyStartsAndStopOnlyStops()
{
    storeMeasurements(5);
    Form1->MenuStop->trigger();  // already stopped: nothing, the run stays
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&TOP"));
    QCOMPARE(Form1->store.count(), 5);
    // Stopping keeps the store, so no question was asked.
    QVERIFY(m_station->confirm.questions.isEmpty());

    m_station->confirm.answer = true;
    Form1->MenuStart->trigger();
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&top"));
    QCOMPARE(Form1->store.count(), 0);

    storeMeasurements(3);
    Form1->MenuStart->trigger();  // already measuring: nothing, the run goes on
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->store.count(), 3);
    // Only the first start asked; the repeated start asked nothing.
    QCOMPARE(m_station->confirm.questions.size(), 1);

    Form1->MenuStop->trigger();
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&tart"));
    QCOMPARE(Form1->store.count(), 3);
    // A second stop changes nothing.
    Form1->MenuStop->trigger();
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->store.count(), 3);
}

void CommandsTest::newRunDropsWhatWaitedOnTheLink_data()
{
    QTest::addColumn<int>("waiting");  // bytes the sensor sent while stopped, a cut-off frame last
    // Zero adds nothing before the fixed frames that follow the loop.
    QTest::newRow("two frames") << 0;
    // From here on more than the link holds: it stops reading unless it drops what nobody read.
    QTest::newRow("1000 bytes") << 1000;
    QTest::newRow("5000 bytes") << 5000;
    QTest::newRow("100000 bytes, a long stop") << 100000;
}

// Frames queue on an open, stopped link. A new run through Button3 must discard them, so only the
// frame sent after the start is stored.
void CommandsTest::newRunDropsWhatWaitedOnTheLink()
{
    QFETCH(int, waiting);
    Form1->LazSerial1->setDevice(m_sensor->slavePath());
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    Form1->TrackBar1->setValue(20);

    // Stopped, the link stays open and the sensor's frames queue up, a cut-off one last. The
    // sensor sends in pieces, as the line carries them; what the line cannot take is lost.
    QByteArray frames;
    // While times stay five digits, each frame is 13 bytes, so waiting = 1000 ends after 77
    // frames, or 1001 bytes.
    for (int32_t time = 41200; frames.size() < waiting; time += 100)
        frames += "YY1000T" + QByteArray::number(time) + "E";
    // Two whole frames and a cut-off one last. Its leftover bytes could otherwise join the next
    // frame sent.
    frames += "YY1000T41200EYY1001T41300EYY10";
    for (qsizetype at = 0; at < frames.size(); at += 500) {
        // A refused write ends the sending rather than failing the test, since the pair may refuse
        // bytes once it is full.
        if (!m_sensor->write(frames.mid(at, 500)))
            break;
        QTest::qWait(1);
    }
    // Waits until the link sees data, then a little longer so the pieces still in flight arrive
    // before the start.
    QTRY_VERIFY(Form1->LazSerial1->dataWaiting());
    QTest::qWait(50);

    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isActive());
    // The start emptied the link's input.
    QVERIFY(!Form1->LazSerial1->dataWaiting());
    QVERIFY(m_sensor->write("YY1500T49000E"));
    QTRY_COMPARE(Form1->store.count(), 1);
    // Store indices here start at 1. The frame's 1500 reads as distance 1.5.
    QCOMPARE(Form1->store.time(1), 49000);
    QCOMPARE(Form1->store.distance(1), 1.5);
}

void CommandsTest::showChartAlwaysSetsWidthTwo()
{
    Form1->TrackBar1->setValue(400);
    // Period 400 gives width 5, as in periodSlider's rows.
    QCOMPARE(Form2->Chart1LineSeries1->lineWidth(), 5);
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    // Button4 sets width 2 whatever the period gave.
    QCOMPARE(Form2->Chart1LineSeries1->lineWidth(), 2);
    QVERIFY(Form2->isVisible());
    QCOMPARE(Form2->Chart1LineSeries1->points(), (Points{{50, 0}, {0, 0}}));
}

void CommandsTest::clearKeepsAcquisitionRunning()
{
    // Starts through the handler itself, with no click.
    Form1->Button3Click();
    storeMeasurements(10);
    m_station->confirm.answer = true;
    Form1->Edit5->setText(QStringLiteral("1234"));
    // Sets scale 3 without running its handler, so the 3 on the second series afterwards can only
    // come from the clear.
    Form1->TrackBar2->blockSignals(true);
    Form1->TrackBar2->setValue(3);
    Form1->TrackBar2->blockSignals(false);

    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    QCOMPARE(Form1->store.count(), 0);
    QCOMPARE(Form1->store.XX(), 0);
    QCOMPARE(Form1->Edit5->text(), QStringLiteral("0"));
    QCOMPARE(Form2->Chart1LineSeries1->points(), (Points{{0, 0}}));
    QCOMPARE(Form2->Chart1LineSeries2->points(), (Points{{120, 3}}));
    // Clearing leaves the timer running and the caption on Stop.
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&top"));
}

// Width steps are 1 below 100, 2 for 100 to 190, 3 for 191 to 250 and 5 from 251. Each boundary is
// tested from both sides.
void CommandsTest::periodSlider_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("width");
    QTest::newRow("20") << 20 << 1;
    QTest::newRow("99") << 99 << 1;
    QTest::newRow("100") << 100 << 2;
    QTest::newRow("190") << 190 << 2;
    QTest::newRow("191") << 191 << 3;
    QTest::newRow("250") << 250 << 3;
    QTest::newRow("251") << 251 << 5;
    QTest::newRow("500") << 500 << 5;
}

void CommandsTest::periodSlider()
{
    QFETCH(int, position);
    QFETCH(int, width);
    QCOMPARE(Form2->Chart1LineSeries1->lineWidth(), 1);  // 330 on the slider, but nothing moved yet
    Form1->TrackBar1->setValue(position);
    QCOMPARE(Form1->Timer1->interval(), position);
    QCOMPARE(Form1->Edit7->text(), QString::number(position));
    QCOMPARE(Form2->Chart1LineSeries1->lineWidth(), width);
    // Moving the slider never starts the timer.
    QVERIFY(!Form1->Timer1->isActive());
}

void CommandsTest::periodChangeRestartsTheCountdown()
{
    Form1->TrackBar1->setValue(500);
    Form1->Timer1->start();
    QTest::qWait(300);
    // 300 ms into a 500 ms countdown, fewer than 300 ms remain.
    QVERIFY(Form1->Timer1->remainingTime() < 300);
    Form1->TrackBar1->setValue(400);
    QVERIFY(Form1->Timer1->isActive());
    // Setting 400 restarts the countdown: more than 300 of the new 400 ms remain, where an
    // untouched countdown would have fewer than 200.
    QVERIFY(Form1->Timer1->remainingTime() > 300);
}

void CommandsTest::scaleSlider()
{
    storeMeasurements(8);
    Form1->Edit5->setText(QStringLiteral("507"));
    const Points measured = Form2->Chart1LineSeries1->points();
    // Scale 12 fills the scale field and moves the reference series' single point at x = 120.
    Form1->TrackBar2->setValue(12);
    QCOMPARE(Form1->Edit9->text(), QStringLiteral("12"));
    QCOMPARE(Form2->Chart1LineSeries2->points(), (Points{{120, 12}}));
    // The run is untouched: the store, the measured series and the distance shown.
    QCOMPARE(Form1->store.count(), 8);
    QCOMPARE(Form2->Chart1LineSeries1->points(), measured);
    QCOMPARE(Form1->Edit5->text(), QStringLiteral("507"));
    // Changing the scale asks nothing.
    QVERIFY(m_station->confirm.questions.isEmpty());

    // An arrow key goes straight to an end.
    Form1->TrackBar2->setFocus();
    QTest::keyClick(Form1->TrackBar2, Qt::Key_Right);
    QCOMPARE(Form1->TrackBar2->value(), 50);
    QCOMPARE(Form2->Chart1LineSeries2->points(), (Points{{120, 50}}));
    QTest::keyClick(Form1->TrackBar2, Qt::Key_Left);
    QCOMPARE(Form1->TrackBar2->value(), 0);
    QCOMPARE(Form1->Edit9->text(), QStringLiteral("0"));
    QCOMPARE(Form2->Chart1LineSeries2->points(), (Points{{120, 0}}));
    // Scale moves leave the store alone.
    QCOMPARE(Form1->store.count(), 8);
}

void CommandsTest::typedPeriod_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter");  // otherwise by leaving the field
    QTest::addColumn<int>("period");    // the slider's and the timer's afterwards

    QTest::newRow("100, Enter") << "100" << true << 100;
    QTest::newRow("100, leaving the field") << "100" << false << 100;
    QTest::newRow("lowest") << "20" << true << 20;
    QTest::newRow("highest") << "500" << true << 500;
    // Rejected entries keep the 330 set at startup (see periodSlider) and restore it in the field.
    QTest::newRow("below the range") << "19" << true << 330;
    QTest::newRow("above the range") << "501" << false << 330;
    QTest::newRow("not a number") << "abc" << true << 330;
    QTest::newRow("fraction") << "100.5" << true << 330;
    QTest::newRow("empty") << "" << false << 330;
    // Blanks around the number are ignored.
    QTest::newRow("blanks around") << " 250 " << true << 250;
}

void CommandsTest::typedPeriod()
{
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(int, period);

    // Focus moves work only in the active window, and leaving the field by focusing Button5 needs
    // them.
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    // The running timer must still be running after the change.
    Form1->Timer1->start();
    Form1->Edit7->setFocus();
    Form1->Edit7->selectAll();
    // Empties the field before typing.
    QTest::keyClick(Form1->Edit7, Qt::Key_Backspace);
    QTest::keyClicks(Form1->Edit7, typed);
    if (byEnter)
        QTest::keyClick(Form1->Edit7, Qt::Key_Return);
    else
        Form1->Button5->setFocus();
    // When leaving the field, waits for the focus to move so its editing-finished handling has
    // run.
    QTRY_VERIFY(byEnter || !Form1->Edit7->hasFocus());

    QCOMPARE(Form1->TrackBar1->value(), period);
    QCOMPARE(Form1->Timer1->interval(), period);
    // The field shows the accepted or kept period, so " 250 " becomes "250" and "abc" becomes
    // "330".
    QCOMPARE(Form1->Edit7->text(), QString::number(period));
    QVERIFY(Form1->Timer1->isActive());
}

void CommandsTest::smoothingSlider()
{
    for (int window : {1, 5, 3})
    {
        Form1->TrackBar3->setValue(window);
        // The smoothing window follows the slider; 5 then 3 checks lowering as well as raising.
        QCOMPARE(Form1->store.smooth(), uint16_t(window));
    }
}

void CommandsTest::doubleClickTogglesThePeriodControls()
{
    auto shown = [] {
        return QList<bool>{Form1->Edit6->isVisible(), Form1->Edit7->isVisible(), Form1->TrackBar1->isVisible(),
                           Form1->Label2->isVisible()};
    };
    // At start only Edit6 is hidden.
    QCOMPARE(shown(), (QList<bool>{false, true, true, true}));

    // A double-click on a control is not one on the window's surface.
    QTest::mouseDClick(Form1->Button5, Qt::LeftButton);
    QCOMPARE(shown(), (QList<bool>{false, true, true, true}));

    QWidget *surface = Form1->centralWidget();
    const QPoint empty(5, 5);
    // (5, 5) must hit no child, or the double-click would go to a control.
    QVERIFY(surface->childAt(empty) == nullptr);
    QTest::mouseDClick(surface, Qt::LeftButton, {}, empty);
    // Double-clicks cycle: the first shows Edit6 as well, the second hides all four, and the third
    // shows them again.
    QCOMPARE(shown(), (QList<bool>{true, true, true, true}));
    QTest::mouseDClick(surface, Qt::LeftButton, {}, empty);
    QCOMPARE(shown(), (QList<bool>{false, false, false, false}));
    QTest::mouseDClick(surface, Qt::LeftButton, {}, empty);
    QCOMPARE(shown(), (QList<bool>{true, true, true, true}));
}

void CommandsTest::menuEntriesRunTheButtonsCommands()
{
    storeMeasurements(4);
    m_station->confirm.answer = true;
    Form1->MenuClearChart->trigger();
    QCOMPARE(Form1->store.count(), 0);
    // The clear resets the reference point to the slider's scale, here 0.
    QCOMPARE(Form2->Chart1LineSeries2->points(), (Points{{120, 0}}));

    Form1->MenuShowChart->trigger();
    QVERIFY(Form2->isVisible());
    QCOMPARE(Form2->Chart1LineSeries1->lineWidth(), 2);

    // With no path to return, only the asking and the suggested name are checked.
    m_station->savePath.path.clear();
    Form1->MenuSave->trigger();
    QCOMPARE(m_station->savePath.asked, 1);
    QCOMPARE(m_station->savePath.initialName, QStringLiteral("vora_data.csv"));

    Form1->LazSerial1->setDevice(m_sensor->slavePath());
    // The port entry asks for settings, opens the link on the sensor's path and starts the timer.
    Form1->MenuPortCom->trigger();
    QCOMPARE(m_station->linkSettings.asked, 1);
    QVERIFY(Form1->LazSerial1->active());
    QVERIFY(Form1->Timer1->isActive());
}

void CommandsTest::portSettings_data()
{
    QTest::addColumn<bool>("sensorFound");
    QTest::addColumn<bool>("confirmed");
    // 115200 is the link's baud before the dialog, kept on cancel; 9600 is what the confirmed
    // settings carry.
    QTest::addColumn<int>("baudAfter");

    QTest::newRow("sensor found, dialog cancelled") << true << false << 115200;
    QTest::newRow("sensor found, dialog confirmed") << true << true << 9600;
    QTest::newRow("no sensor, dialog confirmed") << false << true << 9600;
}

void CommandsTest::portSettings()
{
    QFETCH(bool, sensorFound);
    QFETCH(bool, confirmed);
    QFETCH(int, baudAfter);

    vora::SerialLink &link = *Form1->LazSerial1;
    if (sensorFound)
        m_station->devices.names = {QStringLiteral("Silicon Labs CP210x UART Bridge (%1)").arg(m_sensor->slavePath())};
    bool activeWhileAsked = true;
    // Records whether the link was already open while the dialog was shown.
    m_station->linkSettings.whileOpen = [&] { activeWhileAsked = link.active(); };
    if (confirmed) {
        // Starts from the link's current settings so that only device and baud differ.
        vora::LinkSettings chosen = link.settings();
        chosen.device = m_sensor->slavePath();
        chosen.baudRate = 9600;
        m_station->linkSettings.confirmed = chosen;
    }
    storeMeasurements(2);
    // With no sensor listed, the dialog shows this device unchanged.
    const QString deviceBefore = link.device();

    QTest::mouseClick(Form1->Button1, Qt::LeftButton);

    QCOMPARE(m_station->linkSettings.asked, 1);
    // The link opened before the dialog only when the sensor was listed.
    QCOMPARE(activeWhileAsked, sensorFound);
    QCOMPARE(m_station->linkSettings.shown.device, sensorFound ? m_sensor->slavePath() : deviceBefore);
    QVERIFY(link.active());
    // In each row the link ends open on the sensor: either it was listed, or the dialog chose it.
    QCOMPARE(link.device(), m_sensor->slavePath());
    QCOMPARE(link.settings().baudRate, baudAfter);
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&TOP"));
    // The port command keeps the run's two measurements.
    QCOMPARE(Form1->store.count(), 2);
    QVERIFY(!Form3->isVisible());
    // Form3 is closed afterwards, but its port list was filled.
    QVERIFY(Form3->ListBoxPorts->count() > 0);

    // And the sensor's frames are measured.
    QVERIFY(m_sensor->write("YY777T8888E"));
    QTRY_COMPARE(Form1->store.count(), 3);
}

void CommandsTest::portSettingsKeepsARunningCountdown()
{
    Form1->LazSerial1->setDevice(m_sensor->slavePath());
    Form1->TrackBar1->setValue(500);
    Form1->Timer1->start();
    QTest::qWait(300);
    Form1->Button1Click();
    QVERIFY(Form1->Timer1->isActive());
    // Under 300 of the 500 ms remain, so the port command did not restart the countdown.
    QVERIFY(Form1->Timer1->remainingTime() < 300);
}

void CommandsTest::portSettingsOpenFailureLeavesEverythingOff()
{
    // A device that cannot be opened; the expected message shows it looked up under /dev.
    Form1->LazSerial1->setDevice(QStringLiteral("ttyVORA404"));
    try {
        Form1->Button1Click();
        QFAIL("the failed open must reach the error display");
    } catch (const std::runtime_error &error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Could not open device /dev/ttyVORA404")),
                 error.what());
    }
    // After the throw, neither the timer nor the link is running.
    QVERIFY(!Form1->Timer1->isActive());
    QVERIFY(!Form1->LazSerial1->active());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&TOP"));
}

// Creates the application and runs every slot of CommandsTest.
QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
