// The kill test: the station measuring the simulated sensor at 50 frames a second is killed
// outright (SIGKILL) at random moments, started again and its run brought back with "Tak";
// the run it brings back, exported, must hold only frames the sensor sent, exactly and in
// order, up to the last ones it could have read before the kill. Run by scripts/killtest on a
// desktop of its own; not part of the tests (it takes minutes).

#include "desktop.h"
#include "mainwindow.h"
#include "programs.h"
#include "runchecks.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

using namespace vora::e2e;

class KillTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyKilledRunComesBack();

private:
    QTemporaryDir m_folder;
    Desktop m_desktop;
    SensorSim m_sensor;
};

void KillTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString why;
    if (!m_desktop.start(&why))
        QSKIP(qPrintable(why));
    // The station's data folder, where its journals go: this test's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("data"))));
    E2E_STEP(m_sensor.start({QStringLiteral("--profile"), QStringLiteral("cart"), QStringLiteral("--rate"),
                             QStringLiteral("50")},
                            m_folder.filePath(QStringLiteral("sensor")), m_folder.filePath(QStringLiteral("sent.log"))));
}

void KillTest::cleanupTestCase()
{
    m_sensor.stop();
    m_desktop.stop();
}

void KillTest::everyKilledRunComesBack()
{
    const int kills = qEnvironmentVariableIsSet("VORA_KILLS") ? qEnvironmentVariableIntValue("VORA_KILLS") : 50;
    const unsigned seed = qEnvironmentVariableIsSet("VORA_KILL_SEED") ? unsigned(qEnvironmentVariableIntValue("VORA_KILL_SEED"))
                                                                      : std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> measuringMs(500, 6000);
    const QString results = m_folder.filePath(QStringLiteral("recovered.csv"));
    qsizetype sentAtKill = -1;     // frames the sensor had sent when the station was killed
    qsizetype firstStored = 0;     // frames sent before the killed run's port was opened
    long recoveredRuns = 0, recoveredFrames = 0, misread = 0, behind = 0, worstBehind = 0;
    std::printf("kill test: %d kills, seed %u\n", kills, seed);
    for (int round = 0; round <= kills; ++round) {
        Station station;
        E2E_STEP(station.start(m_desktop, m_folder.path()));
        TopWindow main;
        if (round > 0) {
            // The question comes up over the main window as the station starts; both carry
            // the station's title, the main window is the larger.
            QList<TopWindow> windows;
            if (!waitUntil([&] { return (windows = m_desktop.windowsTitled(kStationTitle)).size() >= 2; }, kDeadline))
                QFAIL("the station asked nothing about the killed run");
            main = *std::max_element(windows.begin(), windows.end(), [](const TopWindow &a, const TopWindow &b) {
                return a.geometry.width() * a.geometry.height() < b.geometry.width() * b.geometry.height();
            });
            E2E_STEP(answerQuestion(m_desktop, main, true, QImage()));
        }
        E2E_STEP(main = waitForMainWindow(m_desktop));
        if (round > 0) {
            E2E_STEP(exportResults(m_desktop, main, results));
            QStringList lines;
            E2E_STEP(lines = readResultsFile(results));
            E2E_STEP(expectResultsHeader(lines));
            const QStringList measurements = lines.mid(3);
            const QList<Frame> sent = m_sensor.framesSent();
            // Every line a frame the sensor sent, exactly, in order; a tick that came late
            // may have left frames out between them (the station keeps one frame a tick).
            qsizetype first = -1;
            E2E_STEP(first = expectConsecutiveFrames(measurements, sent, 1, 0));
            E2E_STEP(expectWithin(first, firstStored, sentAtKill - 1, QStringLiteral("the run's first measurement")));
            const qsizetype last = sentIndexOf(measurements.last(), sent);
            // Frames sent before the kill that the run does not end with: those the station
            // had not read yet (one tick's worth, 20 ms) and those it had read and lost.
            const long after = long(sentAtKill - 1 - last);
            ++recoveredRuns;
            recoveredFrames += measurements.size();
            behind += std::max(0L, after);
            worstBehind = std::max(worstBehind, after);
            if (QTest::currentTestFailed())
                ++misread;
            std::printf("round %d: %lld measurements recovered, the last %ld frames before the kill behind\n", round,
                        static_cast<long long>(measurements.size()), after);
            std::fflush(stdout);
            // Saved whole: cleared without a question, its journal goes.
            E2E_STEP(clickControl(m_desktop, main, design::kButton5));
        }
        if (round == kills) {
            station.stop();
            break;
        }
        firstStored = m_sensor.framesSent().size();
        E2E_STEP(connectThroughSetup(m_desktop, main, m_folder.filePath(QStringLiteral("sensor"))));
        E2E_STEP(slideToEnd(m_desktop, main, design::kTrackBar1, 0.2, QStringLiteral("Home")));  // 20 ms
        std::this_thread::sleep_for(std::chrono::milliseconds(measuringMs(random)));
        sentAtKill = m_sensor.framesSent().size();
        station.killOutright();
    }
    std::printf("kill test: %d kills, %ld runs recovered, %ld measurements, %ld misread, frames behind the kill: "
                "%ld in all, at most %ld in one run\n",
                kills, recoveredRuns, recoveredFrames, misread, behind, worstBehind);
    QCOMPARE(recoveredRuns, long(kills));
}

QTEST_GUILESS_MAIN(KillTest)
#include "killtest.moc"
