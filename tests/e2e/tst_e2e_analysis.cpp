// The motion-analysis window against the simulated sensor's own truth, on a real X server with
// the station's real tick, with the window's default settings: a cart at 20 ms with the usual
// noise, another with false echoes, a pendulum at 100 ms and at the start-up period of 330 ms,
// each a sensor plugged in after the last was unplugged. The window's table is saved through its
// dialog and read against the positions, velocities and accelerations the simulator logged for
// every frame it sent.

#include "desktop.h"
#include "mainwindow.h"
#include "programs.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

using namespace vora::e2e;
using namespace std::chrono_literals;

namespace {

/// Frames a second of the simulated sensor: enough for a frame at every tick of the 20 ms period.
constexpr int kFramesPerSecond = 50;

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
    QString remark;  ///< "echo", "brzeg", both or none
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

void TestAnalysis::motionAgainstTheSimulatorsTruth()
{
    const QString truths[4] = {m_folder.filePath(QStringLiteral("cart.truth")),
                               m_folder.filePath(QStringLiteral("cart-echoes.truth")),
                               m_folder.filePath(QStringLiteral("pendulum-100ms.truth")),
                               m_folder.filePath(QStringLiteral("pendulum-330ms.truth"))};
    const QString cart = QStringLiteral("cart");
    const QString pendulum = QStringLiteral("pendulum");
    const auto motion = [](const QString &profile, const QStringList &more = {}) {
        return QStringList{QStringLiteral("--profile"), profile} + more;
    };

    // A cart with the usual 2 mm of noise, read at the shortest period (20 ms).
    E2E_STEP(plugInSensor(motion(cart), truths[0]));
    // "Wyczyść wykres", confirmed, while the start-up period is slow enough for the question,
    // which counts the measurements it would throw away, to stand still between two looks.
    QTest::qWait(2000);
    QImage screen;
    E2E_STEP(screen = m_desktop.grabScreen());
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton5));
    E2E_STEP(answerQuestion(m_desktop, m_main, true, screen));
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar1, 0.2, QStringLiteral("Home")));
    // "Analiza" is the fifth menu; its first entry opens the window.
    E2E_STEP(pickMenuEntry(m_desktop, m_main, 4, 0));
    TopWindow analysis;
    E2E_STEP(analysis = m_desktop.waitForWindow(QStringLiteral("Położenie, prędkość, przyspieszenie")));
    QTest::qWait(25'000);
    m_desktop.grab(analysis, QStringLiteral("analysis-cart-20ms.png"));

    // Another cart, without noise but with a false echo (+100 mm) every 200 frames: the echoes
    // alone must not move the results.
    E2E_STEP(plugInSensor(motion(cart, {QStringLiteral("--noise"), QStringLiteral("0"), QStringLiteral("--echo-every"),
                                        QStringLiteral("200")}),
                          truths[1]));
    QTest::qWait(25'000);
    m_desktop.grab(analysis, QStringLiteral("analysis-cart-echoes-20ms.png"));

    // A pendulum at 100 ms, then at the start-up period, 330 ms; the period slider moved one
    // step a key from its shortest.
    E2E_STEP(plugInSensor(motion(pendulum, {QStringLiteral("--noise"), QStringLiteral("0")}), truths[2]));
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar1, 0.2, QStringLiteral("Home")));
    E2E_STEP(m_desktop.keys(QStringList(100 - 20, QStringLiteral("Right"))));
    QTest::qWait(20'000);
    m_desktop.grab(analysis, QStringLiteral("analysis-pendulum-100ms.png"));
    E2E_STEP(plugInSensor(motion(pendulum, {QStringLiteral("--noise"), QStringLiteral("0")}), truths[3]));
    E2E_STEP(slideToEnd(m_desktop, m_main, design::kTrackBar1, 0.2, QStringLiteral("Home")));
    E2E_STEP(m_desktop.keys(QStringList(330 - 20, QStringLiteral("Right"))));
    QTest::qWait(20'000);
    // The hint that the measurements are too sparse, in its dark red, above the plots.
    const QImage sparse = m_desktop.grab(analysis, QStringLiteral("analysis-pendulum-330ms.png"));
    int hintInk = 0;
    for (int y = 0; y < std::min(sparse.height(), 90); ++y)
        for (int x = 0; x < sparse.width(); ++x)
            hintInk += sparse.pixel(x, y) == qRgb(0xa0, 0, 0);
    QVERIFY2(hintInk > 50, "no hint about the sparse measurements");

    // Stop: the table and the results file are then saved from the same measurements.
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton3));
    // "Zapisz tabelę…": the window's fourth control in the keyboard's order (span, filter,
    // picture, table), after a click on the window's top right (the main window stays above
    // the middle of it).
    const QString tablePath = m_folder.filePath(QStringLiteral("ruch.csv"));
    E2E_STEP(m_desktop.click(analysis, {analysis.geometry.width() - 20, 12}));
    E2E_STEP(m_desktop.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
    E2E_STEP(saveThroughDialog(m_desktop, tablePath));
    const QString resultsPath = m_folder.filePath(QStringLiteral("results.csv"));
    E2E_STEP(exportResults(m_desktop, m_main, resultsPath));

    keepAsArtefact(tablePath, QStringLiteral("analysis-table.csv"));
    keepAsArtefact(resultsPath, QStringLiteral("analysis-results.csv"));
    for (const QString &truth : truths)
        keepAsArtefact(truth, QStringLiteral("analysis-") + QFileInfo(truth).fileName());

    // Rows of the table joined with the sensor clock of the same measurement.
    const QStringList results = readResultsFile(resultsPath);
    QFile tableFile(tablePath);
    QVERIFY(tableFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> table = tableFile.readAll().split('\n');
    QVERIFY(table.first().startsWith("\xEF\xBB\xBF" "numer;czas [s]"));
    QVERIFY(results.size() > 3);
    QCOMPARE(table.size() - 2, results.size() - 3);
    std::vector<Row> rows;
    const auto number = [](const QByteArray &cell) {
        return cell.isEmpty() ? NAN : QByteArray(cell).replace(',', '.').toDouble();
    };
    for (qsizetype k = 1; k + 1 < table.size(); ++k) {
        const QList<QByteArray> cells = table[k].trimmed().split(';');
        QCOMPARE(cells.size(), qsizetype(6));
        Row row;
        row.ms = results[k + 2].split(';')[1].trimmed().toLongLong();
        row.t = number(cells[1]);
        row.x = number(cells[2]);
        row.v = number(cells[3]);
        row.a = number(cells[4]);
        row.remark = QString::fromUtf8(cells[5]);
        rows.push_back(row);
    }

    // Each sensor's measurements: the clock runs back where the next one was plugged in.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        QVERIFY2(rows[i].t > rows[i - 1].t, "time of the analysis went back");
        if (rows[i].ms < rows[i - 1].ms)
            starts.push_back(i);
    }
    QCOMPARE(starts.size(), std::size_t(4));
    starts.push_back(rows.size());
    std::map<qint64, Truth> truth[4];
    for (int s = 0; s < 4; ++s) {
        truth[s] = readTruth(truths[s]);
        for (std::size_t i = starts[s]; i < starts[s + 1]; ++i)
            QVERIFY2(truth[s].count(rows[i].ms), "a measurement the sensor did not send");
    }

    // The figures hold for the periods as set. A build with the sanitizers (several times
    // slower) may not keep the 20 ms tick: the steps it took are then another experiment, and
    // the figures of that stretch are reported but not judged.
    const auto heldPeriod = [&](int s, int periodMs) {
        // The steps after the stretch's last pause (the slider's keys make one), on average.
        std::size_t from = starts[s];
        for (std::size_t i = starts[s] + 1; i < starts[s + 1]; ++i) {
            if (rows[i].ms - rows[i - 1].ms > 1000)
                from = i;
        }
        const std::size_t last = starts[s + 1] - 1;
        const double mean = last > from ? double(rows[last].ms - rows[from].ms) / double(last - from) : 0;
        const bool held = std::abs(mean - periodMs) <= periodMs / 10.0;
        if (!held)
            qWarning("the station kept a mean step of %.1f ms instead of %d ms: the figures of this stretch are "
                     "not judged in this run",
                     mean, periodMs);
        return held;
    };
    const bool held20 = heldPeriod(0, 20);
    const bool held20echoes = heldPeriod(1, 20);

    // Carts: the settled results (no remark) whose fits lie inside one roll: every frame within
    // 0.35 s (over half the automatic 0.55 s span) accelerating and moving on down the ramp.
    const auto insideRoll = [&](int s, const Row &row) {
        const auto from = truth[s].lower_bound(row.ms - 350);
        const auto to = truth[s].upper_bound(row.ms + 350);
        if (from == truth[s].begin() || to == truth[s].end())
            return false;
        double x = -1;
        for (auto it = from; it != to; ++it) {
            if (it->second.a <= 0 || it->second.x < x)
                return false;
            x = it->second.x;
        }
        return true;
    };
    double spreadV = 0;
    double spreadA = 0;
    int judged = 0;
    for (std::size_t i = starts[0]; i < starts[1]; ++i) {
        const Row &row = rows[i];
        if (!row.remark.isEmpty() || !insideRoll(0, row))
            continue;
        const Truth &t = truth[0].at(row.ms);
        spreadV += (row.v - t.v) * (row.v - t.v);
        spreadA += (row.a - t.a) * (row.a - t.a);
        ++judged;
    }
    QVERIFY(judged > 100);
    spreadV = std::sqrt(spreadV / judged);
    spreadA = std::sqrt(spreadA / judged);
    qInfo("cart at 20 ms, 2 mm noise: spread of settled v %.4f m/s, of settled a %.4f m/s² over %d measurements",
          spreadV, spreadA, judged);
    if (held20) {
        QVERIFY(spreadV <= 0.01);
        QVERIFY(spreadA <= 0.05);
    }

    double worstV = 0;
    double worstA = 0;
    int echoes = 0;
    judged = 0;
    for (std::size_t i = starts[1]; i < starts[2]; ++i) {
        const Row &row = rows[i];
        const Truth &t = truth[1].at(row.ms);
        if (row.x - t.x > 0.05) {
            ++echoes;
            QVERIFY2(row.remark.startsWith(QStringLiteral("echo")),
                     qPrintable(QStringLiteral("measurement %1, a false echo, not marked").arg(i + 1)));
        }
        if (!row.remark.isEmpty() || !insideRoll(1, row))
            continue;
        worstV = std::max(worstV, std::abs(row.v - t.v));
        worstA = std::max(worstA, std::abs(row.a - t.a));
        ++judged;
    }
    qInfo("cart at 20 ms with %d false echoes: worst settled v %.4f m/s (%.1f spreads), a %.4f m/s² (%.1f spreads) "
          "off over %d measurements",
          echoes, worstV, worstV / spreadV, worstA, worstA / spreadA, judged);
    QVERIFY(echoes >= (held20echoes ? 3 : 1));  // a station that misses ticks drops echo frames too
    if (held20 && held20echoes) {
        QVERIFY(judged > 300);
        // The worst of some 600 results: noise alone reaches three spreads now and then, where
        // wide fits leave the results' errors nearly independent of each other.
        QVERIFY(worstV <= 4 * spreadV);
        QVERIFY(worstA <= 4 * spreadA);
    }

    // Pendulums: the peak speed of each whole half swing against the largest true speed at
    // the measurements' own times, and the peak acceleration likewise. A half swing that the
    // period slider's keys cut (each key restarts the tick: a pause, and a new segment) is not
    // whole; nor is one whose settled measurements (those of an edge are left out) came nowhere
    // near its peak: 330 ms apart, a half swing next to a stretch's end may keep only one or two
    // near zero, whose few hundredths of a metre a second say nothing of a peak.
    const auto peaks = [&](int s, double speedLimit, double accelerationLimit) {
        // The stretch after the last slider key; the one before it ran at the earlier period.
        const bool held = heldPeriod(s, s == 2 ? 100 : 330);
        for (const bool acceleration : {false, true}) {
            const double amplitude = acceleration ? 0.15 * M_PI * M_PI : 0.15 * M_PI;
            int halves = 0;
            int sign = 0;
            bool cut = true;
            double peak = 0;
            double truePeak = 0;
            double worst = 0;
            for (std::size_t i = starts[s]; i < starts[s + 1]; ++i) {
                const Truth &t = truth[s].at(rows[i].ms);
                const double trueValue = acceleration ? t.a : t.v;
                const int now = trueValue > 0 ? 1 : -1;
                if (sign != 0 && now != sign) {
                    if (!cut && peak > 0 && truePeak >= 0.8 * amplitude) {
                        worst = std::max(worst, std::abs(peak / truePeak - 1));
                        ++halves;
                    }
                    cut = false;
                    peak = 0;
                    truePeak = 0;
                }
                cut = cut || (i > starts[s] && rows[i].ms - rows[i - 1].ms > 500);
                sign = now;
                const double value = acceleration ? rows[i].a : rows[i].v;
                if (rows[i].remark.isEmpty() && !std::isnan(value)) {
                    peak = std::max(peak, std::abs(value));
                    truePeak = std::max(truePeak, std::abs(trueValue));
                }
            }
            const double limit = acceleration ? accelerationLimit : speedLimit;
            qInfo("pendulum, %s: worst peak %s %.1f %% off over %d half swings (limit %.0f %%)",
                  s == 2 ? "100 ms" : "330 ms", acceleration ? "acceleration" : "speed", 100 * worst, halves,
                  100 * limit);
            QVERIFY(halves >= 4);
            if (held)
                QVERIFY(worst <= limit);
        }
    };
    peaks(2, 0.02, 0.10);
    peaks(3, 0.05, 1.0);  // at 330 ms only the speed is promised; the window says why
}

QTEST_GUILESS_MAIN(TestAnalysis)
#include "tst_e2e_analysis.moc"
