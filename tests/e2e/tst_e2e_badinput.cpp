// Bad input from the sensor through the real path, on a real X server: the simulated sensor sends
// garbage, a frame split over two writes, frames with malformed numbers and a burst of frames in
// one write, each followed by good frames, and then hangs up. The station must keep running, say
// at once that the sensor is lost, stay idle while it is, measure again by itself in the same run
// once the sensor is back on the same port, and its results file must hold exactly the
// measurements it should have accepted.

#include "desktop.h"
#include "mainwindow.h"
#include "programs.h"
#include "runchecks.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vora::e2e;

namespace {

/// A burst of `count` good frames in one write, 10 ms of sensor clock apart; only the first
/// counts, since a tick takes the first frame of what it reads.
QString burst(int count)
{
    QString frames;
    for (int i = 0; i < count; ++i)
        frames += QStringLiteral("YY%1T%2E").arg(2001 + i).arg(6000 + 10 * i);
    return frames;
}

/// What the sensor sends the first time, ms after the station opened the port. Steps are
/// 250 ms apart, the two halves of the split frame 100 ms, so that at the shortest measurement
/// period (20 ms) every tick reads at most one step.
QString firstScript()
{
    return QStringLiteral(
               "at 300 send YY1001T2000E\n"
               "# garbage: control bytes, stray letters, a marker with no number, a line end\n"
               "at 550 send \\x00\\xFF\\xFE#garbage# T E yy Y\\x01 YYE\\r\\n\n"
               "at 800 send YY1002T2250E\n"
               "# one frame in two writes\n"
               "at 1050 send YY12\n"
               "at 1150 send 34T5000E\n"
               "at 1400 send YY1003T5250E\n"
               "# malformed numbers\n"
               "at 1650 send YY12x4T5000E\n"
               "at 1900 send YY300 T4000E\n"
               "at 2150 send YY1004T5750E\n"
               "at 2400 send %1\n"
               "at 2650 send YY1005T6250E\n"
               "at 2900 send YY1006T6500E\n"
               "# a marker in noise, then a cut-off frame, each followed by a whole frame\n"
               "at 3150 send noise YY no end\\r\\n\n"
               "at 3400 send YY1007T6750E\n"
               "at 3650 send YY12\n"
               "at 3900 send YY1008T7250E\n"
               "# a cut-off frame, a marker at the end of noise and half a marker, each followed by\n"
               "# a line end and a whole frame\n"
               "at 4150 send YY12\n"
               "at 4400 send \\r\\nYY1009T7500E\n"
               "at 4650 send xxYY\n"
               "at 4900 send \\r\\nYY1010T7750E\n"
               "at 5150 send YY1011T8000EY\n"
               "at 5400 send \\r\\nYY1012T8250E\n"
               "# the sensor is unplugged\n"
               "at 5650 hangup\n")
        .arg(burst(20));
}

/// Sends of the first script, the hang-up aside.
constexpr int kFirstScriptSends = 22;

/// What the sensor sends once it is back.
const QString kSecondScript = QStringLiteral(
    "at 300 send YY1500T10000E\n"
    "at 550 send YY1501T10250E\n"
    "at 800 send YY1502T10500E\n");

/// Every measurement the station must have accepted, in order: the good frames, the split frame
/// whole, the burst's first frame, then the frames after the sensor came back.
const QList<Frame> kAccepted = {
    {1001, 2000}, {1002, 2250}, {1234, 5000}, {1003, 5250}, {1004, 5750}, {2001, 6000},
    {1005, 6250}, {1006, 6500}, {1007, 6750}, {1008, 7250}, {1009, 7500}, {1010, 7750}, {1011, 8000},
    {1012, 8250}, {1500, 10000}, {1501, 10250}, {1502, 10500},
};

/// Bound on the station's processor time over kIdleSpan while nothing comes, s.
constexpr double kIdleCpuSeconds = 0.2;
constexpr std::chrono::milliseconds kIdleSpan {2000};

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toLatin1()) == text.size();
}

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void badInputIsDroppedAndGoodFramesKept();
    void nothingSpinsAfterHangUp();
    void measuresAgainAfterReconnecting();

private:
    /// Only the main window is up: no error box, no dialog left open.
    void expectOnlyMainWindow();

    QTemporaryDir m_folder;       ///< the station's working folder, scripts, logs, results
    Desktop m_desktop;            ///< the X server and the person's hands
    SensorSim m_sensor;           ///< sends the bad input, then hangs up
    SensorSim m_sensorBack;       ///< the sensor plugged in again, on the same path
    Station m_station;            ///< the program under test
    TopWindow m_main;             ///< "VORA"
    bool m_failedBefore = false;  ///< a step failed: the later ones are skipped
};

void TestBadInput::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString why;
    if (!m_desktop.start(&why))
        QSKIP(qPrintable(why));
    const QString script = m_folder.filePath(QStringLiteral("first.script"));
    QVERIFY(writeFile(script, firstScript()));
    E2E_STEP(m_sensor.start({QStringLiteral("--script"), script}, m_folder.filePath(QStringLiteral("sensor")),
                            m_folder.filePath(QStringLiteral("first.log"))));
    E2E_STEP(m_station.start(m_desktop, m_folder.path()));
    E2E_STEP(m_main = waitForMainWindow(m_desktop));
}

void TestBadInput::init()
{
    if (m_failedBefore)
        QSKIP("an earlier step of the run failed");
}

void TestBadInput::cleanup()
{
    if (QTest::currentTestFailed()) {
        m_failedBefore = true;
        qInfo().noquote() << "station output:" << m_station.output();
    }
}

void TestBadInput::cleanupTestCase()
{
    m_station.stop();
    m_sensor.stop();
    m_sensorBack.stop();
    m_desktop.stop();
}

void TestBadInput::expectOnlyMainWindow()
{
    QStringList shown;
    for (const TopWindow &window : m_desktop.windows()) {
        if (!window.title.isEmpty())
            shown << window.title;
    }
    if (shown != QStringList{QStringLiteral("VORA")})
        fail(QStringLiteral("windows on the screen: %1").arg(shown.join(QStringLiteral(", "))));
}

void TestBadInput::badInputIsDroppedAndGoodFramesKept()
{
    // Shortest period first, so that every write of the sensor is read by a tick of its own.
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar1, 0.2, QStringLiteral("Home")));
    E2E_STEP(connectThroughSetup(m_desktop, m_main, m_folder.filePath(QStringLiteral("sensor"))));

    // The script runs to its hang-up, after which the simulator ends.
    E2E_STEP(m_sensor.waitForExit(kDeadline));
    QElapsedTimer sinceHangUp;
    sinceHangUp.start();
    QCOMPARE(m_sensor.chunksSent().size(), kFirstScriptSends);
    QVERIFY(m_station.running());

    // The loss is said at once, naming the port, in one notice and in the main window's caption.
    E2E_STEP(waitForStationBox(m_desktop, m_main));
    const QString lostCaption = QStringLiteral("VORA – brak sensora (%1)").arg(m_folder.filePath(QStringLiteral("sensor")));
    QVERIFY2(waitUntil([&] { return m_desktop.windowsTitled(lostCaption).size() == 1; }, kDeadline),
             "waited for the main window's caption to say the sensor is lost");
    qInfo("the loss was shown %lld ms after the sensor hung up", sinceHangUp.elapsed());
    m_desktop.grabScreen(QStringLiteral("sensor-lost.png"));
    QTest::qWait(500);
    QCOMPARE(stationBoxes(m_desktop, m_main).size(), 1);
}

void TestBadInput::nothingSpinsAfterHangUp()
{
    // A lost port must not keep the station busy while nothing can come.
    const double before = m_station.cpuSeconds();
    QVERIFY(before >= 0);
    QTest::qWait(int(kIdleSpan.count()));
    const double used = m_station.cpuSeconds() - before;
    QVERIFY2(used < kIdleCpuSeconds,
             qPrintable(QStringLiteral("%1 s of processor time in %2 ms after the hang-up").arg(used).arg(kIdleSpan.count())));
    qInfo("%.3f s of processor time in %lld ms while the sensor was lost", used, qint64(kIdleSpan.count()));
    QVERIFY(m_station.running());
}

void TestBadInput::measuresAgainAfterReconnecting()
{
    // The sensor comes back on the same path; the station opens it again by itself and goes
    // on measuring in the same run.
    const QString script = m_folder.filePath(QStringLiteral("second.script"));
    QVERIFY(writeFile(script, kSecondScript));
    QElapsedTimer sinceBack;
    sinceBack.start();
    E2E_STEP(m_sensorBack.start({QStringLiteral("--script"), script}, m_folder.filePath(QStringLiteral("sensor")),
                                m_folder.filePath(QStringLiteral("second.log"))));
    QVERIFY2(waitUntil([&] { return captionOf(m_desktop, m_main) == QLatin1String("VORA"); }, kDeadline),
             "waited for the station to open the sensor's port again");
    qInfo("the port was open again %lld ms after the sensor came back", sinceBack.elapsed());
    E2E_STEP(waitForNoStationBox(m_desktop, m_main));
    QVERIFY2(waitUntil([&] { return m_sensorBack.chunksSent().size() == 3; }, kDeadline),
             "waited for the sensor to send its three frames after it came back");

    const QString results = m_folder.filePath(QStringLiteral("results.csv"));
    E2E_STEP(exportResults(m_desktop, m_main, results));
    keepAsArtefact(results, QStringLiteral("results-bad-input.csv"));
    QStringList lines;
    E2E_STEP(lines = readResultsFile(results));
    E2E_STEP(expectResultsHeader(lines));
    QStringList expected;
    for (qsizetype k = 0; k < kAccepted.size(); ++k)
        expected << resultLine(int(k) + 1, kAccepted[k]);
    QCOMPARE(lines.mid(3), expected);
    QVERIFY(m_station.running());
    E2E_STEP(expectOnlyMainWindow());
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_e2e_badinput.moc"
