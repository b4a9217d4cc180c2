// The motion-analysis window against the simulated sensor's own truth, on a real X server with
// the station's real tick at 100 ms: a cart rolling down a ramp without noise and with the usual
// noise, an unplugged and restarted sensor in between, and a pendulum. The window's table is
// saved through its dialog and read against the positions, velocities and accelerations the
// simulator logged for every frame it sent.

#include "desktop.h"
#include "mainwindow.h"
#include "motionanalysis.h"
#include "programs.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

using namespace vora::e2e;
using namespace std::chrono_literals;

namespace {

/// Frames a second of the simulated sensor.
constexpr int kFramesPerSecond = 10;
/// The measurement period set on the main window, ms.
constexpr int kPeriodMs = 100;
/// The cart's acceleration down the ramp and the pendulum's peak speed, as the simulator moves them.
constexpr double kCartAcceleration = 0.25;
constexpr double kPendulumPeakSpeed = 0.15 * std::numbers::pi;

/// What the simulator logged for one frame.
struct Truth {
    double x = 0;  ///< m
    double v = 0;  ///< m/s
    double a = 0;  ///< m/s²
};

/// One line of the window's table, joined to the sensor clock from the results file.
struct Row {
    qint64 ms = 0;  ///< sensor clock
    double t = 0, x = 0, v = NAN, a = NAN;
};

std::map<qint64, Truth> readTruth(const QString &path)
{
    std::map<qint64, Truth> truth;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return truth;
    while (!file.atEnd()) {
        const QList<QByteArray> f = file.readLine().trimmed().split(' ');
        if (f.size() == 5 && !f[0].startsWith('#'))
            truth[f[0].toLongLong()] = {f[2].toDouble(), f[3].toDouble(), f[4].toDouble()};
    }
    return truth;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

class TestAnalysis : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void motionAgainstTheSimulatorsTruth();

private:
    /// Unplugs the running sensor (if any) and plugs in one that moves as `arguments` say,
    /// logging its truth to `truth`; the first time the station is connected through Setup.
    void plugInSensor(const QStringList &arguments, const QString &truth);
    /// Opens a menu of the main window by its place in the menu bar and picks its entry.
    void pickMenuEntry(int menu, int entry);

    QTemporaryDir m_folder;
    Desktop m_desktop;
    SensorSim m_sensor;
    Station m_station;
    TopWindow m_main;
    int m_plugged = 0;
};

void TestAnalysis::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString why;
    if (!m_desktop.start(&why))
        QSKIP(qPrintable(why));
    E2E_STEP(m_station.start(m_desktop, m_folder.path()));
    E2E_STEP(m_main = m_desktop.waitForWindow(QStringLiteral("VORA"), 10s));
}

void TestAnalysis::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << "station output:" << m_station.output();
    m_station.stop();
    m_sensor.stop();
    m_desktop.stop();
}

void TestAnalysis::plugInSensor(const QStringList &arguments, const QString &truth)
{
    m_sensor.stop();
    ++m_plugged;
    E2E_STEP(m_sensor.start(arguments + QStringList{QStringLiteral("--rate"), QString::number(kFramesPerSecond),
                                                    QStringLiteral("--truth"), truth},
                            m_folder.filePath(QStringLiteral("sensor")),
                            m_folder.filePath(QStringLiteral("sent%1.log").arg(m_plugged))));
    if (m_plugged == 1) {
        E2E_STEP(connectThroughSetup(m_desktop, m_main, m_folder.filePath(QStringLiteral("sensor"))));
        return;
    }
    // The station said the sensor was lost and opens it again by itself once it is back.
    E2E_STEP(waitForNoStationBox(m_desktop, m_main));
}

void TestAnalysis::pickMenuEntry(int menu, int entry)
{
    // The first menu opens with a click; the arrow keys walk to the others and down its entries.
    E2E_STEP(m_desktop.click(m_main, {30, menuBarHeight(m_main) / 2}));
    QStringList keys;
    for (int i = 0; i < menu; ++i)
        keys << QStringLiteral("Right");
    for (int i = 0; i <= entry; ++i)
        keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    E2E_STEP(m_desktop.keys(keys));
}

void TestAnalysis::motionAgainstTheSimulatorsTruth()
{
    const QString truth1 = m_folder.filePath(QStringLiteral("cart-exact.truth"));
    const QString truth2 = m_folder.filePath(QStringLiteral("cart-noisy.truth"));
    const QString truth3 = m_folder.filePath(QStringLiteral("pendulum.truth"));

    // A cart without noise: only the rounding to whole millimetres is left.
    E2E_STEP(plugInSensor({QStringLiteral("--profile"), QStringLiteral("cart"), QStringLiteral("--noise"),
                           QStringLiteral("0")},
                          truth1));
    // The period slider to its shortest (20 ms), then up to 100 ms, one step a key.
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar1, 0.2, QStringLiteral("Home")));
    E2E_STEP(m_desktop.keys(QStringList(kPeriodMs - 20, QStringLiteral("Right"))));
    // "Wyczyść wykres", confirmed: the run starts at the 100 ms period.
    QImage screen;
    E2E_STEP(screen = m_desktop.grabScreen());
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton5));
    E2E_STEP(answerQuestion(m_desktop, m_main, true, screen));
    // "Analiza" is the fifth menu; its one entry opens the window.
    E2E_STEP(pickMenuEntry(4, 0));
    TopWindow analysis;
    E2E_STEP(analysis = m_desktop.waitForWindow(QStringLiteral("Analiza ruchu")));
    QTest::qWait(25'000);
    m_desktop.grab(analysis, QStringLiteral("analysis-cart.png"));

    // The sensor is unplugged and a new one, its clock starting again, plugged in: with noise.
    E2E_STEP(plugInSensor({QStringLiteral("--profile"), QStringLiteral("cart")}, truth2));
    QTest::qWait(25'000);
    m_desktop.grab(analysis, QStringLiteral("analysis-cart-restarted.png"));

    E2E_STEP(plugInSensor({QStringLiteral("--profile"), QStringLiteral("pendulum"), QStringLiteral("--noise"),
                           QStringLiteral("0")},
                          truth3));
    QTest::qWait(14'000);
    m_desktop.grab(analysis, QStringLiteral("analysis-pendulum.png"));
    // Stop: the table and the results file are then saved from the same measurements.
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton3));

    // "Zapisz tabelę…": the window's third control in the keyboard's order, after a click on
    // the window's top right (the main window stays above the middle of it).
    const QString tablePath = m_folder.filePath(QStringLiteral("ruch.csv"));
    E2E_STEP(m_desktop.click(analysis, {analysis.geometry.width() - 20, 12}));
    E2E_STEP(m_desktop.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
    E2E_STEP(saveThroughDialog(m_desktop, tablePath));
    const QString resultsPath = m_folder.filePath(QStringLiteral("results.csv"));
    E2E_STEP(exportResults(m_desktop, m_main, resultsPath));

    keepAsArtefact(tablePath, QStringLiteral("analysis-table.csv"));
    keepAsArtefact(resultsPath, QStringLiteral("analysis-results.csv"));
    for (const QString &truth : {truth1, truth2, truth3})
        keepAsArtefact(truth, QStringLiteral("analysis-") + QFileInfo(truth).fileName());

    // Rows of the table joined with the sensor clock of the same measurement.
    const QStringList results = readResultsFile(resultsPath);
    QFile tableFile(tablePath);
    QVERIFY(tableFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> table = tableFile.readAll().split('\n');
    QVERIFY(results.size() > 3);
    QCOMPARE(table.size() - 2, results.size() - 3);
    std::vector<Row> rows;
    for (qsizetype k = 1; k + 1 < table.size(); ++k) {
        const QList<QByteArray> cells = table[k].trimmed().split(';');
        Row row;
        row.ms = results[k + 2].split(';')[1].trimmed().toLongLong();
        row.t = cells[1].trimmed().toDouble();
        row.x = cells[2].trimmed().toDouble();
        if (!cells[3].trimmed().isEmpty())
            row.v = cells[3].trimmed().toDouble();
        if (!cells[4].trimmed().isEmpty())
            row.a = cells[4].trimmed().toDouble();
        rows.push_back(row);
    }

    // Each sensor's measurements: the clock runs back where the next one was plugged in.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        QVERIFY2(rows[i].t > rows[i - 1].t, "time of the analysis went back");
        if (rows[i].ms < rows[i - 1].ms)
            starts.push_back(i);
    }
    QCOMPARE(starts.size(), std::size_t(3));
    starts.push_back(rows.size());
    const std::map<qint64, Truth> truths[3] = {readTruth(truth1), readTruth(truth2), readTruth(truth3)};
    const int h = vora::MotionAnalysis::kDefaultWindow / 2;

    // The same fit on each sensor's exact positions at the same clock readings: what the
    // analysis gives without rounding and noise.
    std::vector<vora::MotionAnalysis> exact(3);
    for (int s = 0; s < 3; ++s) {
        for (std::size_t i = starts[s]; i < starts[s + 1]; ++i) {
            const auto found = truths[s].find(rows[i].ms);
            QVERIFY2(found != truths[s].end(), "a measurement the sensor did not send");
            exact[s].append(std::int32_t(rows[i].ms), found->second.x);
        }
    }

    // No spike where the sensor was plugged in again: on both sides of each restart the values
    // follow that sensor's own motion, as if the other one had never been there.
    for (int s = 1; s < 3; ++s) {
        for (std::size_t i = starts[s] - 2 * h - 1; i < starts[s] + 2 * h + 1; ++i) {
            const int own = i < starts[s] ? s - 1 : s;
            const vora::MotionSample e = exact[own].at(i - starts[own]);
            if (std::isnan(rows[i].v) || std::isnan(rows[i].a)) {
                QVERIFY(std::isnan(e.v) || std::isnan(e.a));
                continue;
            }
            QVERIFY2(std::abs(rows[i].v - e.v) < 0.05 && std::abs(rows[i].a - e.a) < 0.5,
                     qPrintable(QStringLiteral("measurement %1 next to a restart: v %2, a %3; without noise %4, %5")
                                    .arg(i + 1).arg(rows[i].v).arg(rows[i].a).arg(e.v).arg(e.a)));
        }
    }

    // Cart: the median acceleration of each roll, over the measurements whose whole fit lies
    // inside the roll (the cart is put back at the top in an instant, which no fit follows).
    for (int s = 0; s < 2; ++s) {
        std::vector<int> roll(rows.size(), -1);
        int rolls = 0;
        bool rolling = false;
        for (std::size_t i = starts[s]; i < starts[s + 1]; ++i) {
            const auto found = truths[s].find(rows[i].ms);
            QVERIFY(found != truths[s].end());
            const bool now = found->second.a > 0;
            if (now && (!rolling || found->second.x < truths[s].at(rows[i - 1].ms).x))
                ++rolls;
            rolling = now;
            if (now)
                roll[i] = rolls;
        }
        std::map<int, std::vector<double>> byRoll;
        for (std::size_t i = starts[s] + h + 1; i + h + 1 < starts[s + 1]; ++i) {
            bool inside = roll[i] > 0;
            for (std::size_t j = i - h - 1; j <= i + h + 1; ++j)
                inside = inside && roll[j] == roll[i];
            if (inside)
                byRoll[roll[i]].push_back(rows[i].a);
        }
        const double tolerance = s == 0 ? 0.03 : 0.10;
        int judged = 0;
        for (const auto &[id, values] : byRoll) {
            if (values.size() < 10)
                continue;  // a roll cut short by a change of sensor
            const double m = median(values);
            qInfo("%s roll %d: median acceleration %.4f m/s² (%+.1f %%) over %zu measurements",
                  s == 0 ? "exact" : "noisy", id, m, 100 * (m / kCartAcceleration - 1), values.size());
            QVERIFY(std::abs(m / kCartAcceleration - 1) <= tolerance);
            ++judged;
        }
        QVERIFY(judged >= 3);
    }

    // Pendulum: the peak speed of each whole swing, against the largest true speed among the
    // measurements' own times, and against the swing's true peak, 0.15 pi m/s, where a
    // measurement came within half a step of it (cos(pi 0.05): 1.2 % below the peak): the tick
    // now and then finds no frame and takes two the next time, leaving 200 ms between
    // measurements. The cubic through seven measurements 100 ms apart is off by 0.2 % in the
    // middle of its window; the whole millimetres and the uneven steps leave the rest of the 3 %.
    const double halfStepPeak = kPendulumPeakSpeed * std::cos(std::numbers::pi * 0.05) * (1 - 1e-6);
    int swings = 0;
    int atPeak = 0;
    double peak = 0;
    double truePeak = 0;
    int sign = 0;
    for (std::size_t i = starts[2]; i < starts[3]; ++i) {
        const double v = truths[2].at(rows[i].ms).v;
        const int now = v > 0 ? 1 : -1;
        if (sign != 0 && now != sign) {
            if (peak > 0 && swings > 0) {
                qInfo("swing %d: peak speed %.4f m/s, %+.1f %% against 0.15 pi%s, %+.1f %% against the true %.4f m/s "
                      "at the same times",
                      swings, peak, 100 * (peak / kPendulumPeakSpeed - 1),
                      truePeak >= halfStepPeak ? "" : " (no measurement near the peak)", 100 * (peak / truePeak - 1),
                      truePeak);
                QVERIFY(std::abs(peak / truePeak - 1) <= 0.03);
                if (truePeak >= halfStepPeak) {
                    QVERIFY(std::abs(peak / kPendulumPeakSpeed - 1) <= 0.03);
                    ++atPeak;
                }
            }
            ++swings;
            peak = 0;
            truePeak = 0;
        }
        sign = now;
        if (!std::isnan(rows[i].v) && i > starts[2] + std::size_t(h) && i + h < starts[3]) {
            peak = std::max(peak, std::abs(rows[i].v));
            truePeak = std::max(truePeak, std::abs(v));
        }
    }
    QVERIFY(atPeak >= 4);
    QVERIFY(swings >= 5);
}

QTEST_GUILESS_MAIN(TestAnalysis)
#include "tst_e2e_analysis.moc"
