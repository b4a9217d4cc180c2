// The whole station as a person uses it, on a real X server of its own: the built program and the
// simulated sensor run as processes, and everything is done with the pointer and the keyboard
// through xdotool, every window found by its title. The results file is then read line by line
// against the frames the sensor logged.
//
// One program run goes through the steps in order; when a step fails, the later ones are skipped.

#include "desktop.h"
#include "mainwindow.h"
#include "programs.h"
#include "runchecks.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vora::e2e;

namespace {

/// The measured line on the chart: pure blue.
constexpr QRgb kMeasuredLine = 0x0000FF;
/// Frames a second of the simulated sensor: one frame every 250 ms, so that at the shortest
/// measurement period (20 ms) every tick reads at most one frame.
constexpr int kFramesPerSecond = 4;
/// Screen size of the X server, px.
constexpr QSize kScreen {1280, 800};

/// Whether the chart shows measured points off the zero line: pure blue well above the lowest
/// pure blue row, where the start segment and the start point lie.
bool showsMeasuredPoints(const QImage &chart, QRect area)
{
    int lowest = -1;
    int highest = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (countColour(chart, QRect(area.left(), y, area.width(), 1), kMeasuredLine) > 0) {
            lowest = y;
            if (highest < 0)
                highest = y;
        }
    }
    return highest >= 0 && lowest - highest > 30;
}

} // namespace

class TestStation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void mainWindowAsDesigned();
    void setupConnectsToTheSensor();
    void chartShowsLiveData();
    void resultsFileHoldsEveryFrameSinceClear();
    void startBeginsNewRun();
    void chartWindowClosesAndReopens();
    void detectionWindowAsDesigned();
    void closingMainWindowEndsProgram();

private:
    void waitForFramesSent(qsizetype count);
    /// Waits until the main window is the topmost window: it stays above the others.
    void waitForMainOnTop();
    QRect control(QRect designed) const { return onScreen(m_main, designed); }
    QImage grabMain(const QString &artefact = {}) { return m_desktop.grab(m_main, artefact); }
    /// Waits until the control's picture differs from `before` (or equals it, when `same`).
    QImage waitForControlPicture(QRect designed, const QImage &before, bool same, const QString &what);

    QTemporaryDir m_folder;       ///< the station's working folder, the sensor's link and log, results
    Desktop m_desktop;            ///< the X server and the person's hands
    SensorSim m_sensor;           ///< walks to and fro, 4 frames a second
    Station m_station;            ///< the program under test
    TopWindow m_main;             ///< "VORA"
    TopWindow m_chart;            ///< "wykres", once shown
    QImage m_atStart;             ///< the main window before anything was done
    QString m_results;            ///< results file path
    qsizetype m_lastStored = -1;  ///< index in the sensor's log of the last measurement before Stop
    bool m_failedBefore = false;  ///< a step failed: the later ones are skipped
};

void TestStation::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString why;
    if (!m_desktop.start(&why))
        QSKIP(qPrintable(why));
    m_results = m_folder.filePath(QStringLiteral("results.csv"));
    E2E_STEP(m_sensor.start({QStringLiteral("--profile"), QStringLiteral("walk"), QStringLiteral("--rate"),
                             QString::number(kFramesPerSecond)},
                            m_folder.filePath(QStringLiteral("sensor")), m_folder.filePath(QStringLiteral("sent.log"))));
    E2E_STEP(m_station.start(m_desktop, m_folder.path()));
    E2E_STEP(m_main = waitForMainWindow(m_desktop, &m_atStart));
}

void TestStation::init()
{
    if (m_failedBefore)
        QSKIP("an earlier step of the run failed");
}

void TestStation::cleanup()
{
    if (QTest::currentTestFailed()) {
        m_failedBefore = true;
        qInfo().noquote() << "station output:" << m_station.output();
    }
}

void TestStation::cleanupTestCase()
{
    m_station.stop();
    m_sensor.stop();
    m_desktop.stop();
}

void TestStation::waitForFramesSent(qsizetype count)
{
    if (!waitUntil([&] { return m_sensor.chunksSent().size() >= count; }, kDeadline))
        fail(QStringLiteral("waited %1 ms for the sensor to send %2 frames; it sent %3: is the port open?")
                 .arg(kDeadline.count())
                 .arg(count)
                 .arg(m_sensor.chunksSent().size()));
}

void TestStation::waitForMainOnTop()
{
    const auto top = [&] {
        const QList<TopWindow> shown = m_desktop.windows();
        return shown.isEmpty() ? QString() : shown.constLast().title;
    };
    if (!waitUntil([&] { return top() == QStringLiteral("VORA"); }, kDeadline))
        fail(QStringLiteral("waited %1 ms for the main window to come on top; \"%2\" is").arg(kDeadline.count()).arg(top()));
}

QImage TestStation::waitForControlPicture(QRect designed, const QImage &before, bool same, const QString &what)
{
    const QRect area = control(designed);
    QImage now;
    const bool done = waitUntil(
        [&] {
            now = grabMain().copy(area);
            return (now == before.copy(area)) == same;
        },
        kDeadline);
    if (!done)
        fail(QStringLiteral("waited %1 ms: %2").arg(kDeadline.count()).arg(what));
    return now;
}

void TestStation::mainWindowAsDesigned()
{
    // Client area 495 x 283 at 96 dpi plus the menu bar, centred on the screen.
    QCOMPARE(m_main.geometry.width(), kMainClientWidth);
    QVERIFY2(menuBarHeight(m_main) > 10 && menuBarHeight(m_main) < 40,
             qPrintable(QStringLiteral("window height %1").arg(m_main.geometry.height())));
    QVERIFY(qAbs(m_main.geometry.center().x() - kScreen.width() / 2) <= 1);
    QVERIFY(qAbs(m_main.geometry.center().y() - kScreen.height() / 2) <= 1);

    // The first picture, taken once the window was drawn.
    m_atStart.save(artefactPath(QStringLiteral("main-start.png")));

    const std::pair<const char *, QRect> whiteFields[] = {
        {"Edit5", design::kEdit5}, {"Edit4", design::kEdit4}, {"Edit3", design::kEdit3},
        {"Edit2", design::kEdit2}, {"Edit1", design::kEdit1}, {"Edit7", design::kEdit7},
        {"Edit9", design::kEdit9}, {"TrackBar2", design::kTrackBar2}, {"TrackBar3", design::kTrackBar3}};
    for (const auto &[name, designed] : whiteFields)
        E2E_STEP(expectWhiteField(m_atStart, control(designed), kBackground, QLatin1String(name)));

    const std::pair<const char *, QRect> buttons[] = {{"Button1", design::kButton1}, {"Button4", design::kButton4},
                                                      {"Button2", design::kButton2}, {"Button5", design::kButton5},
                                                      {"Button3", design::kButton3}};
    for (const auto &[name, designed] : buttons)
        E2E_STEP(expectButton(m_atStart, control(designed), kBackground, QLatin1String(name)));

    // Only the main window is on the screen at start.
    QVERIFY(m_desktop.windowsTitled(QStringLiteral("wykres")).isEmpty());
    QVERIFY(m_desktop.windowsTitled(QStringLiteral("Wykryj VORA sensor")).isEmpty());
}

void TestStation::setupConnectsToTheSensor()
{
    // The sensor sends only while a program has its port open.
    QCOMPARE(m_sensor.chunksSent().size(), 0);
    E2E_STEP(connectThroughSetup(m_desktop, m_main, m_folder.filePath(QStringLiteral("sensor")),
                                 QStringLiteral("setup.png")));
    E2E_STEP(waitForFramesSent(2));
    // The distance field leaves its "00".
    E2E_STEP(waitForControlPicture(design::kEdit5, m_atStart, false, QStringLiteral("no distance shown")));
    grabMain(QStringLiteral("main-live.png"));
    QVERIFY(m_station.running());
}

void TestStation::chartShowsLiveData()
{
    E2E_STEP(waitForFramesSent(m_sensor.chunksSent().size() + 2));
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton4));
    E2E_STEP(m_chart = m_desktop.waitForWindow(QStringLiteral("wykres")));
    E2E_STEP(waitForMainOnTop());

    // Maximised where a window manager does it, else at its design size; placed by the system.
    const QSize size = m_chart.geometry.size();
    QVERIFY2(size == kScreen || size == QSize(1042, 454),
             qPrintable(QStringLiteral("chart window %1 x %2").arg(size.width()).arg(size.height())));

    // The chart leaves a 50-pixel strip on the left and draws the measured line in pure blue.
    const QRect plot(50, 0, size.width() - 50, size.height());
    QImage chart;
    QVERIFY2(waitUntil([&] { return showsMeasuredPoints(chart = m_desktop.grab(m_chart), plot); }, kDeadline),
             "waited for the chart to show measured points");
    chart.save(artefactPath(QStringLiteral("chart.png")));
    QVERIFY(colourAt(chart, {25, 5}) != 0xFFFFFF);
    QVERIFY(colourAt(chart, {52, 2}) == 0xFFFFFF);
    QCOMPARE(countColour(chart, QRect(0, 0, 50, size.height()), kMeasuredLine), 0);

    // The screen as the README shows it: the chart with the main window above it.
    m_desktop.grabScreen().copy(m_chart.geometry | m_main.geometry).save(artefactPath(QStringLiteral("station.png")));
}

void TestStation::resultsFileHoldsEveryFrameSinceClear()
{
    // Shortest period: every tick reads at most one frame, so none is lost from here on.
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar1, 0.2, QStringLiteral("Home")));
    E2E_STEP(waitForControlPicture(design::kEdit7, m_atStart, false, QStringLiteral("the period field still shows 330")));

    // The scale slider to its top (its field shows 50) and back to "Auto" (0 again).
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar2, 0.5, QStringLiteral("End")));
    E2E_STEP(waitForControlPicture(design::kEdit9, m_atStart, false, QStringLiteral("the scale field still shows 0")));
    E2E_STEP(m_desktop.keys({QStringLiteral("Home")}));
    E2E_STEP(waitForControlPicture(design::kEdit9, m_atStart, true, QStringLiteral("the scale field is not back at 0")));

    // The run so far was never saved: Clear asks first. "Nie" keeps it, "Tak" clears.
    QImage screen;
    E2E_STEP(screen = m_desktop.grabScreen());
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton5));
    E2E_STEP(answerQuestion(m_desktop, m_main, false, screen, QStringLiteral("question-clear.png")));
    E2E_STEP(screen = m_desktop.grabScreen());
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton5));
    E2E_STEP(waitForStationBox(m_desktop, m_main));
    const qsizetype beforeClear = m_sensor.framesSent().size();
    E2E_STEP(answerQuestion(m_desktop, m_main, true, screen));
    // The run is cleared when the question has gone; on a slow machine that is some frames
    // after the answer was typed, and the frames before it are rightly cleared too.
    const qsizetype afterClear = m_sensor.framesSent().size();
    E2E_STEP(waitForFramesSent(afterClear + 5));

    const qsizetype beforeStop = m_sensor.framesSent().size();
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton3));
    QImage start;
    E2E_STEP(start = waitForControlPicture(design::kButton3, m_atStart, false,
                                           QStringLiteral("\"STOP\" did not change to \"Start\"")));
    start.save(artefactPath(QStringLiteral("button3-start.png")));
    // Nothing is stored once "Start" shows.
    const qsizetype stopped = m_sensor.framesSent().size();
    // Frames keep coming while stopped; none of them may be stored.
    E2E_STEP(waitForFramesSent(beforeStop + 3));

    E2E_STEP(exportResults(m_desktop, m_main, m_results, QStringLiteral("save-dialog.png")));
    keepAsArtefact(m_results, QStringLiteral("results-stopped.csv"));
    QStringList lines;
    E2E_STEP(lines = readResultsFile(m_results));
    E2E_STEP(expectResultsHeader(lines));
    const QStringList measurements = lines.mid(3);
    QVERIFY2(measurements.size() >= 4, qPrintable(lines.join(QLatin1Char('\n'))));
    const QList<Frame> sent = m_sensor.framesSent();
    qsizetype first = -1;
    E2E_STEP(first = expectConsecutiveFrames(measurements, sent, 1));
    E2E_STEP(expectWithin(first, beforeClear - 1, afterClear + 1, QStringLiteral("the first measurement after Clear")));
    m_lastStored = first + measurements.size() - 1;
    E2E_STEP(expectWithin(m_lastStored, beforeStop - 2, stopped - 1, QStringLiteral("the last measurement before Stop")));
}

void TestStation::startBeginsNewRun()
{
    const QStringList before = readResultsFile(m_results);
    QVERIFY(before.size() > 3);
    const QImage caption = grabMain().copy(control(design::kButton3));
    const qsizetype beforeStart = m_sensor.framesSent().size();
    QVERIFY(beforeStart >= m_lastStored + 3);
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton3));
    // "Start" becomes "Stop", which is not the "STOP" of the start either.
    QImage stop;
    QVERIFY2(waitUntil([&] { return (stop = grabMain().copy(control(design::kButton3))) != caption; }, kDeadline),
             "waited for \"Start\" to change to \"Stop\"");
    QVERIFY(stop != m_atStart.copy(control(design::kButton3)));
    stop.save(artefactPath(QStringLiteral("button3-stop.png")));
    // The first tick comes one period after the caption changed and drops what waited.
    const qsizetype started = m_sensor.framesSent().size();
    E2E_STEP(waitForFramesSent(beforeStart + 3));

    // The same file again: the save dialog asks before replacing it.
    const qsizetype beforeExport = m_sensor.framesSent().size();
    E2E_STEP(exportResults(m_desktop, m_main, m_results));
    keepAsArtefact(m_results, QStringLiteral("results-new-run.csv"));
    QStringList lines;
    E2E_STEP(lines = readResultsFile(m_results));
    E2E_STEP(expectResultsHeader(lines));
    QCOMPARE(lines[0], before[0]);  // still the program's start
    const QStringList measurements = lines.mid(3);
    QVERIFY2(measurements.size() >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
    const QList<Frame> sent = m_sensor.framesSent();

    // The frames that came while stopped waited in the link; the new run drops them and
    // starts, numbered 1, with a frame sent after Start.
    qsizetype first = -1;
    E2E_STEP(first = expectConsecutiveFrames(measurements, sent, 1, beforeExport));
    QVERIFY2(first > m_lastStored + 3, "a frame that waited while stopped was measured in the new run");
    E2E_STEP(expectWithin(first, beforeStart - 1, started + 1, QStringLiteral("the first frame after Start")));
}

void TestStation::chartWindowClosesAndReopens()
{
    const QRect placed = m_chart.geometry;
    m_desktop.requestClose(m_chart);
    E2E_STEP(m_desktop.waitForNoWindow(QStringLiteral("wykres")));
    QVERIFY(m_station.running());
    QVERIFY(!m_desktop.windowsTitled(QStringLiteral("VORA")).isEmpty());
    E2E_STEP(waitForFramesSent(m_sensor.chunksSent().size() + 2));

    E2E_STEP(clickControl(m_desktop, m_main, design::kButton4));
    E2E_STEP(m_chart = m_desktop.waitForWindow(QStringLiteral("wykres")));
    QCOMPARE(m_chart.geometry, placed);
    E2E_STEP(waitForMainOnTop());
    const QRect plot(50, 0, placed.width() - 50, placed.height());
    QImage chart;
    QVERIFY2(waitUntil([&] { return showsMeasuredPoints(chart = m_desktop.grab(m_chart), plot); }, kDeadline),
             "waited for the reopened chart to show measured points");
    chart.save(artefactPath(QStringLiteral("chart-reopened.png")));
}

void TestStation::detectionWindowAsDesigned()
{
    // "Ustawienia" -> "O programie": the third entry of the first menu, chosen with the keys
    // once the menu is up and drawn.
    QList<quint32> shown;
    for (const TopWindow &window : m_desktop.windows())
        shown << window.id;
    QImage screen;
    E2E_STEP(screen = m_desktop.grabScreen());
    E2E_STEP(m_desktop.click(m_main, {30, menuBarHeight(m_main) / 2}));
    TopWindow menu;
    QVERIFY2(waitUntil(
                 [&] {
                     for (const TopWindow &window : m_desktop.windows()) {
                         if (!shown.contains(window.id))
                             menu = window;
                     }
                     return bool(menu);
                 },
                 kDeadline),
             "waited for the menu to open");
    E2E_STEP(m_desktop.waitForPicture(
        menu, [&](const QImage &image) { return image != screen.copy(menu.geometry); }, QStringLiteral("the menu drawn")));
    E2E_STEP(m_desktop.keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                             QStringLiteral("Return")}));
    TopWindow detection;
    E2E_STEP(detection = m_desktop.waitForWindow(QStringLiteral("Wykryj VORA sensor")));
    // Its design place and size at 96 dpi; the right edge lies off a 1280-pixel screen.
    QCOMPARE(detection.geometry, QRect(847, 53, 452, 486));

    QImage shot;
    const QPoint white(400, 470);  // right of the picture, below the button
    QVERIFY2(waitUntil([&] { return colourAt(shot = m_desktop.grab(detection), white) == 0xFFFFFF; }, kDeadline),
             "waited for the detection window to be drawn");
    shot.save(artefactPath(QStringLiteral("detection.png")));
    // The scan button at 69, 309, 312 x 40 on the white window.
    E2E_STEP(expectButton(shot, QRect(69, 309, 312, 40), 0xFFFFFF, QStringLiteral("ButtonScan")));
    // The list holds the lines of the scan the port settings ran: dark text at its top.
    QVERIFY(countDark(shot, QRect(8, 8, 300, 40)) > 50);
    // The picture fills its box.
    QVERIFY(countColour(shot, QRect(5, 360, 331, 119), 0xFFFFFF) < 331 * 119 * 9 / 10);

    m_desktop.requestClose(detection);
    E2E_STEP(m_desktop.waitForNoWindow(QStringLiteral("Wykryj VORA sensor")));
    QVERIFY(m_station.running());
}

void TestStation::closingMainWindowEndsProgram()
{
    // Closing the chart or the detection window left the program running; the main window ends
    // it, while measuring. Frames measured since the last export are not saved: it asks first,
    // and "Nie" keeps the window and the run.
    E2E_STEP(waitForFramesSent(m_sensor.chunksSent().size() + 2));
    QImage screen;
    E2E_STEP(screen = m_desktop.grabScreen());
    m_desktop.requestClose(m_main);
    E2E_STEP(answerQuestion(m_desktop, m_main, false, screen, QStringLiteral("question-close.png")));
    QVERIFY(m_station.running());
    QCOMPARE(m_desktop.windowsTitled(QStringLiteral("VORA")).size(), 1);
    E2E_STEP(waitForFramesSent(m_sensor.chunksSent().size() + 1));

    E2E_STEP(screen = m_desktop.grabScreen());
    m_desktop.requestClose(m_main);
    E2E_STEP(answerQuestion(m_desktop, m_main, true, screen));
    E2E_STEP(m_station.waitForNormalExit(kDeadline));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_e2e.moc"
