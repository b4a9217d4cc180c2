// The station's windows as a window manager (openbox) stacks them on a 1920 × 1080 projector:
// the main window stays above the chart, as it always has, but not above graph matching or the
// motion analysis while one of them is the active window, and never during an attempt.

#include "desktop.h"
#include "mainwindow.h"
#include "programs.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vora::e2e;
using namespace std::chrono_literals;

class TestStacking : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theMainWindowKeepsOutOfTheWay();

private:
    /// Opens a menu of the main window by its place in the menu bar and picks its entry.
    /// The windows above `window` in the stack that cover any part of it; none is a pass.
    QStringList coveringWindows(const TopWindow &window) const;
    /// Waits until no window covers `window`, failing with the names of those that still do.
    void waitUncovered(const TopWindow &window, const QString &when);

    QTemporaryDir m_folder;
    Desktop m_desktop;
    SensorSim m_sensor;
    Station m_station;
    TopWindow m_main;
};

void TestStacking::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString why;
    if (!m_desktop.start(&why, QSize(1920, 1080), true))
        QSKIP(qPrintable(why));
    E2E_STEP(m_station.start(m_desktop, m_folder.path()));
    E2E_STEP(m_main = m_desktop.waitForWindow(QStringLiteral("VORA"), 10s));
    E2E_STEP(m_sensor.start({QStringLiteral("--profile"), QStringLiteral("walk"), QStringLiteral("--rate"),
                             QStringLiteral("25")},
                            m_folder.filePath(QStringLiteral("sensor")), m_folder.filePath(QStringLiteral("sent.log"))));
    E2E_STEP(connectThroughSetup(m_desktop, m_main, m_folder.filePath(QStringLiteral("sensor"))));
}

void TestStacking::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << "station output:" << m_station.output();
    m_station.stop();
    m_sensor.stop();
    m_desktop.stop();
}

QStringList TestStacking::coveringWindows(const TopWindow &window) const
{
    QStringList covering;
    bool above = false;
    for (const TopWindow &other : m_desktop.windows()) {
        if (other.id == window.id) {
            above = true;
            continue;
        }
        if (above && other.geometry.intersects(window.geometry))
            covering << QStringLiteral("\"%1\" at %2,%3 %4×%5")
                            .arg(other.title)
                            .arg(other.geometry.x())
                            .arg(other.geometry.y())
                            .arg(other.geometry.width())
                            .arg(other.geometry.height());
    }
    return covering;
}

void TestStacking::waitUncovered(const TopWindow &window, const QString &when)
{
    if (!waitUntil([&] { return coveringWindows(window).isEmpty(); }, 5s))
        fail(QStringLiteral("%1: \"%2\" is covered by %3").arg(when, window.title, coveringWindows(window).join(", ")));
}

void TestStacking::theMainWindowKeepsOutOfTheWay()
{
    // The chart, shown from the main window, lies under it as always.
    E2E_STEP(clickControl(m_desktop, m_main, design::kButton4));
    TopWindow chart;
    E2E_STEP(chart = m_desktop.waitForWindow(QStringLiteral("wykres")));
    E2E_STEP(waitUncovered(m_main, QStringLiteral("the chart shown")));
    QVERIFY(m_desktop.staysOnTop(m_main));

    // Graph matching, maximised: the main window does not stay above it...
    E2E_STEP(pickMenuEntry(m_desktop, m_main, 4, 1));
    TopWindow matching;
    E2E_STEP(matching = m_desktop.waitForWindow(QStringLiteral("Dopasowanie wykresu")));
    // Maximised once the window manager has placed it.
    QVERIFY(waitUntil(
        [&] {
            const QList<TopWindow> shown = m_desktop.windowsTitled(QStringLiteral("Dopasowanie wykresu"));
            if (!shown.isEmpty())
                matching = shown.constLast();
            return matching.geometry.width() > 1800;
        },
        10s));
    E2E_STEP(waitUncovered(matching, QStringLiteral("graph matching opened")));
    QVERIFY(!m_desktop.staysOnTop(m_main));
    // ...nor during an attempt, started by the space bar.
    E2E_STEP(m_desktop.keys({QStringLiteral("space")}));
    QTest::qWait(4500);  // the countdown and a second of the walk
    E2E_STEP(waitUncovered(matching, QStringLiteral("during an attempt")));
    m_desktop.grabScreen(QStringLiteral("stacking-attempt.png"));

    // Back in the main window, it is above the others again once the attempt has ended.
    E2E_STEP(m_desktop.keys({QStringLiteral("space")}));  // cancels the attempt
    E2E_STEP(m_desktop.click(m_main, {30, menuBarHeight(m_main) / 2}));
    E2E_STEP(m_desktop.keys({QStringLiteral("Escape")}));
    E2E_STEP(waitUncovered(m_main, QStringLiteral("the main window clicked")));
    QVERIFY(waitUntil([&] { return m_desktop.staysOnTop(m_main); }, 5s));

    // The motion analysis, chosen from the main window's menu, comes above it in turn.
    E2E_STEP(pickMenuEntry(m_desktop, m_main, 4, 0));
    TopWindow analysis;
    E2E_STEP(analysis = m_desktop.waitForWindow(QStringLiteral("Położenie, prędkość, przyspieszenie")));
    E2E_STEP(waitUncovered(analysis, QStringLiteral("the analysis window opened")));
    QVERIFY(!m_desktop.staysOnTop(m_main));
    // The chart clicked (low on the left, where no other window lies): the main window stays
    // above it again.
    E2E_STEP(m_desktop.click(chart, {60, chart.geometry.height() - 60}));
    E2E_STEP(waitUncovered(m_main, QStringLiteral("the chart clicked")));
}

QTEST_GUILESS_MAIN(TestStacking)
#include "tst_e2e_stacking.moc"
