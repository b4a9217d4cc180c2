/*
 * Checks the chart window on its own: created hidden with its design size and start segment, a
 * chart that fills the client area beside a 50-pixel left strip, the first show maximised, later
 * shows in the size state it was closed in, and closing that hides the window and resets only the
 * measured line. init builds a new window for each test function and cleanup deletes it.
 */
#include "chart.h"
#include "unit2.h"

#include <QPointer>
#include <QTest>

#include <memory>
#include <vector>

using vora::ChartPoint;
using PointList = std::vector<ChartPoint>;

namespace {
// The two points the measured series holds when created and again after each close.
const PointList kStartSegment{{50, 0}, {0, 0}};
}

class TestUnit2 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void createdHiddenWithDesignLayoutAndStartSegment();
    void chartFillsAllButTheLeftStrip_data();
    void chartFillsAllButTheLeftStrip();
    void firstShowIsMaximised();
    void reopensInTheSizeStateItWasClosedIn_data();
    void reopensInTheSizeStateItWasClosedIn();
    void showingAVisibleWindowBringsItToTheFront();
    void closingHidesAndRestartsTheMeasuredLine();

private:
    // A new window for every test function, so size state and series points never carry over.
    std::unique_ptr<TForm2> m_form;
};

void TestUnit2::init()
{
    m_form = std::make_unique<TForm2>();
}

void TestUnit2::cleanup()
{
    m_form.reset();
}

void TestUnit2::createdHiddenWithDesignLayoutAndStartSegment()
{
    TForm2 &form = *m_form;
    QVERIFY(!form.isVisible());
    QCOMPARE(form.windowTitle(), QStringLiteral("wykres"));
    QCOMPARE(form.size(), QSize(1042, 454));
    QCOMPARE(form.findChild<vora::Chart *>(QStringLiteral("Chart1")), form.Chart1);
    // At creation, before any resize, the chart has the design geometry starting at x = 15. The
    // 50-pixel strip applies once the window is laid out on resize.
    QCOMPARE(form.Chart1->geometry(), QRect(15, 0, 1027, 454));

    QCOMPARE(form.Chart1LineSeries1, form.Chart1->measured());
    QCOMPARE(form.Chart1LineSeries2, form.Chart1->anchor());
    QCOMPARE(form.Chart1LineSeries1->points(), kStartSegment);
    QCOMPARE(form.Chart1LineSeries1->lineWidth(), 1);
    QCOMPARE(form.Chart1LineSeries2->count(), 0);
}

void TestUnit2::chartFillsAllButTheLeftStrip_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("chart");
    // The chart width is the client width minus 50: 1042 − 50 = 992.
    QTest::newRow("design size") << QSize(1042, 454) << QRect(50, 0, 992, 454);
    QTest::newRow("taller than wide") << QSize(400, 700) << QRect(50, 0, 350, 700);
    // With a client narrower than the strip, the chart starts at the client's right edge with
    // width 0 and never a negative width.
    QTest::newRow("narrower than the strip: no chart left") << QSize(40, 300) << QRect(40, 0, 0, 300);
}

void TestUnit2::chartFillsAllButTheLeftStrip()
{
    QFETCH(QSize, client);
    QFETCH(QRect, chart);
    TForm2 &form = *m_form;
    form.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(client);
    // Retried because the window system applies the resize asynchronously.
    QTRY_COMPARE(form.size(), client);
    QCOMPARE(form.Chart1->geometry(), chart);
}

void TestUnit2::firstShowIsMaximised()
{
    TForm2 &form = *m_form;
    form.showChart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.isMaximized());
    // The strip rule also holds at the maximised size.
    QCOMPARE(form.Chart1->geometry(), QRect(50, 0, form.width() - 50, form.height()));
}

void TestUnit2::reopensInTheSizeStateItWasClosedIn_data()
{
    QTest::addColumn<bool>("maximisedAtClose");
    QTest::newRow("closed maximised") << true;
    QTest::newRow("closed in normal size") << false;
}

void TestUnit2::reopensInTheSizeStateItWasClosedIn()
{
    QFETCH(bool, maximisedAtClose);
    TForm2 &form = *m_form;
    form.showChart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (!maximisedAtClose) {
        // Leaves the maximised state before closing, so the reopened window must come back normal.
        form.showNormal();
        QTRY_VERIFY(!form.isMaximized());
    }
    form.close();
    QVERIFY(!form.isVisible());

    form.showChart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.isMaximized(), maximisedAtClose);
}

void TestUnit2::showingAVisibleWindowBringsItToTheFront()
{
    TForm2 &form = *m_form;
    form.showChart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showNormal();
    QTRY_VERIFY(!form.isMaximized());

    // Another window takes activation, so that showChart must actively bring the chart back to the
    // front.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    form.showChart();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMaximized());  // already shown: its size state stays as it is
}

void TestUnit2::closingHidesAndRestartsTheMeasuredLine()
{
    TForm2 &form = *m_form;
    form.showChart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The anchor point and the line width set below are expected to survive the close.
    form.Chart1LineSeries2->addXY(120, 12);
    for (int x = 0; x < 30; ++x)
        form.Chart1LineSeries1->addXY(x, 1.5);
    form.Chart1LineSeries1->setLineWidth(2);

    // A QPointer goes null if the window is deleted, which shows that close only hides it.
    QPointer<TForm2> alive(&form);
    form.close();
    QVERIFY(alive);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Chart1LineSeries1->points(), kStartSegment);
    QCOMPARE(form.Chart1LineSeries2->points(), (PointList{{120, 12}}));
    QCOMPARE(form.Chart1LineSeries1->lineWidth(), 2);

    // Acquisition goes on behind the closed window, from where its counter stands.
    form.Chart1LineSeries1->addXY(30, 1.4);
    form.showChart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Showing does not reset the series: the point added while hidden follows the start segment.
    QCOMPARE(form.Chart1LineSeries1->points(), (PointList{{50, 0}, {0, 0}, {30, 1.4}}));
}

QTEST_MAIN(TestUnit2)
#include "tst_unit2.moc"
