/*
 * Tests vora::Chart: series storage, automatic ranges that keep the extreme points 4 pixels inside
 * the frame, level-of-detail drawing, mouse and wheel zoom and pan, a fixed left axis width, and
 * when replots happen. Generators in the anonymous namespace build point lists shaped like the
 * sensor's runs, including x going back, overlapping runs, scattered and zigzag x, and NaN gaps.
 * fill() replaces a series' contents. picture() replots and grabs an RGB32 image, and the pixel
 * helpers compare two such images over the plot area. Tests that depend on real pixel geometry use
 * ShownChart, which waits until the window is exposed before any replot.
 */
#include "chart.h"

#include <QApplication>
#include <QImage>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using vora::Chart;
using vora::ChartDrawing;
using vora::ChartPoint;
using vora::ChartSpans;

namespace {

using PointList = std::vector<ChartPoint>;

/// A distance that wanders like a target in front of the sensor, with the sensor's noise, m.
class NoisySignal {
public:
    // A fixed seed makes every data row repeat exactly from run to run.
    explicit NoisySignal(unsigned seed) : m_random(seed) {}
    double next(double x)
    {
        // Two sines with periods of about 18,850 and 1,068 in x, plus Gaussian noise with a
        // deviation of 0.03 m. At x = 0 this is 1.0 plus the noise.
        return 1.0 + 0.6 * std::sin(x / 3000.0) + 0.2 * std::sin(x / 170.0) + m_noise(m_random);
    }

private:
    std::mt19937 m_random;
    std::normal_distribution<double> m_noise{0.0, 0.03};
};

/// What the chart holds after start-up and acquisition: (50,0), (0,0), then x = 0, 1, 2, ...
PointList measuredRun(int count, unsigned seed = 1)
{
    NoisySignal signal(seed);
    // The start segment goes from x 50 back to 0, so the very first points are already out of x
    // order.
    PointList points{{50, 0}, {0, 0}};
    for (int i = 0; i < count; ++i)
        points.push_back({double(i), signal.next(i)});
    return points;
}

/// The window closed after 30 points: the start segment again, then x continues from 30.
PointList runAcrossClose(int count)
{
    PointList points = measuredRun(30);
    NoisySignal signal(2);
    // The start segment again after the close, with x continuing at 30 rather than restarting.
    points.push_back({50, 0});
    points.push_back({0, 0});
    for (int i = 30; i < count; ++i)
        points.push_back({double(i), signal.next(i)});
    return points;
}

/// Start pressed again after a long run: a second run over the same running numbers.
PointList twoRuns(int count)
{
    PointList points = measuredRun(count, 5);
    NoisySignal signal(6);
    // Only (0,0) is added before the second run, whose x values retrace 0 to count - 1 at half the
    // height.
    points.push_back({0, 0});
    for (int i = 0; i < count; ++i)
        points.push_back({double(i), 0.5 * signal.next(i)});
    return points;
}

/// No order at all: every segment crosses the plot somewhere.
PointList scattered(int count)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(0, 1000);
    std::uniform_real_distribution<double> y(-1, 3);
    PointList points;
    for (int i = 0; i < count; ++i)
        points.push_back({x(random), y(random)});
    return points;
}

/// Back and forth across the whole plot, slower and slower: long runs in both directions.
PointList zigzag(int count)
{
    NoisySignal signal(4);
    PointList points;
    for (int i = 0; i < count; ++i) {
        // Phase runs from 0 to 2 over 10,000 points. x rises from 0 to 5,000 and then falls back,
        // so i = 7,500 gives phase 1.5 and x 2,500.
        const double phase = std::fmod(i / 5000.0, 2.0);
        points.push_back({phase < 1 ? phase * 5000 : (2 - phase) * 5000, signal.next(i)});
    }
    return points;
}

/// The hardest shapes a sensor sends, n points after the start segment: 0 a sine with noise,
/// 1 white noise, 2 a random walk, 3 steps, 4 a spike every 1,000 points on a flat line.
PointList shape(int kind, int count)
{
    std::mt19937 random(11 + kind);
    std::normal_distribution<double> noise(0.0, 1.0);
    PointList points{{50, 0}, {0, 0}};
    double walk = 1;
    for (int i = 0; i < count; ++i) {
        double y = 0;
        switch (kind) {
        case 0: y = 1 + 0.5 * std::sin(i / 700.0) + 0.02 * noise(random); break;
        case 1: y = 1 + 0.3 * noise(random); break;
        case 2: walk += 0.01 * noise(random); y = walk; break;
        // (i / 1500) % 4 steps through 0 to 3 every 1,500 points, giving y = 0.5, 0.75, 1.0, 1.25
        // and then 0.5 again.
        case 3: y = 0.5 + 0.25 * ((i / 1500) % 4); break;
        default: y = i % 1000 == 500 ? 2.0 : 1.0; break;
        }
        points.push_back({double(i), y});
    }
    return points;
}

/// Results over the sensor's own time, s, at uneven steps, with gaps (no value) at the start,
/// alone, and in runs where one stretch of the motion ends and the next begins.
PointList resultsWithGaps(int count)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> step(0.18, 0.42);
    NoisySignal signal(8);
    const double gap = std::numeric_limits<double>::quiet_NaN();
    PointList points;
    double t = 0;
    for (int i = 0; i < count; ++i) {
        // Gaps fall on the first three points and every 9,973rd point. In each 4,001-point block
        // there is also a run from offset 2000 whose length is 1 to 4 by block: block 0 gaps only
        // i = 2000, and block 1 gaps i = 6001 and 6002.
        const bool none = i < 3 || i % 9973 == 0 || (i % 4001 >= 2000 && i % 4001 <= 2000 + (i / 4001) % 4);
        points.push_back({t, none ? gap : signal.next(i * 10)});
        // Uneven steps of 0.18 to 0.42 s, so points per pixel column vary along the plot.
        t += step(random);
    }
    return points;
}

/// The sensor's run with single gaps and runs of gaps in it.
PointList measuredRunWithGaps(int count)
{
    PointList points = measuredRun(count);
    // A gap pair at 1000 and 1001 and single gaps at a third of the way and near the end. The
    // indices count the two start-segment points too.
    for (std::size_t i : {std::size_t(1000), std::size_t(1001), std::size_t(count / 3), std::size_t(count - 5)})
        points[i].y = std::numeric_limits<double>::quiet_NaN();
    // A run of 300 gaps starting at the middle.
    for (std::size_t i = count / 2; i < std::size_t(count / 2 + 300); ++i)
        points[i].y = std::numeric_limits<double>::quiet_NaN();
    return points;
}

// Clears first, so points from an earlier fill never mix with the new ones.
void fill(vora::ChartSeries *series, const PointList &points)
{
    series->clear();
    for (const ChartPoint &p : points)
        series->addXY(p.x, p.y);
}

/// Pixels of the plot area where the two pictures differ.
int differingPixels(const QImage &a, const QImage &b, const QRect &area)
{
    // QRect's right() and bottom() are the last pixels inside the area, so both loops include
    // them.
    int differ = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++differ;
    return differ;
}

/// Line pixels of either picture with no line pixel of the other one at most a pixel away.
/// Aliased lines land a pixel to one side or the other depending on the segments around them,
/// so a line drawn through fewer points may shift by one pixel here and there, but no more.
int strayLinePixels(const QImage &a, const QImage &b, const QRect &area, QPoint *example)
{
    // Only exact pure blue counts as line, which matches aliased drawing in a single colour.
    const QRgb line = qRgb(0, 0, 255);
    // Checks the 3 × 3 block around (x, y).
    auto lineNear = [&](const QImage &image, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (image.pixel(x + dx, y + dy) == line)
                    return true;
        return false;
    };
    int stray = 0;
    // The outermost row and column are skipped, so lineNear's ±1 offsets stay inside the area.
    for (int y = area.top() + 1; y < area.bottom(); ++y)
        for (int x = area.left() + 1; x < area.right(); ++x)
            if ((a.pixel(x, y) == line && !lineNear(b, x, y)) || (b.pixel(x, y) == line && !lineNear(a, x, y))) {
                ++stray;
                *example = QPoint(x, y);
            }
    return stray;
}

QImage picture(Chart &chart)
{
    // Replots first, so the grab shows the current ranges and points rather than the last
    // scheduled drawing.
    chart.replotNow();
    // Both pictures are put in one format so that pixel() values compare directly.
    return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

/// A chart on its own on the screen, the size the chart window gives it at design size.
struct ShownChart {
    ShownChart()
    {
        chart.resize(992, 454);
        chart.show();
        // Stays false if the window never gets exposed; each test verifies this before measuring
        // pixels.
        ok = QTest::qWaitForWindowExposed(&chart);
    }
    Chart chart;
    bool ok = false;
};

QPoint inPlot(const Chart &chart, double fx, double fy)
{
    const QRect area = chart.plotArea();
    // Fractions of the plot area, truncated to whole pixels: (0.5, 0.5) is the area's centre.
    return QPoint(area.left() + int(fx * area.width()), area.top() + int(fy * area.height()));
}

/// The chart point drawn at a widget pixel, from the ranges of the last replot.
ChartPoint dataAt(const Chart &chart, QPointF pixel)
{
    // Inverts pixelOf linearly, using the pixels of the lower and upper span corners. If x 0 to
    // 800 maps to pixels 100 to 900, pixel 500 gives x 400. On y the pixel difference is negative,
    // and that sign carries through the same formula.
    const ChartSpans s = chart.visibleSpans();
    const QPointF low = chart.pixelOf({s.x.lower, s.y.lower});
    const QPointF high = chart.pixelOf({s.x.upper, s.y.upper});
    return {s.x.lower + (pixel.x() - low.x()) / (high.x() - low.x()) * (s.x.upper - s.x.lower),
            s.y.lower + (pixel.y() - low.y()) / (high.y() - low.y()) * (s.y.upper - s.y.lower)};
}

} // namespace

// Lets these types be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(PointList)
Q_DECLARE_METATYPE(ChartPoint)

class TestChart : public QObject {
    Q_OBJECT
private slots:
    void seriesKeepEveryPointInOrder_data();
    void seriesKeepEveryPointInOrder();
    void lineWidthStartsAtOneAndFollowsSetting();

    void automaticRangesKeepPointsFourPixelsInside_data();
    void automaticRangesKeepPointsFourPixelsInside();
    void rangesFollowEveryNewPoint();
    void lineIsPureBlueAndAnchorDrawsNothing();

    void levelOfDetailDrawsWhatEveryPointDraws_data();
    void levelOfDetailDrawsWhatEveryPointDraws();

    void mouseZoomsAndRestores_data();
    void mouseZoomsAndRestores();
    void zoomFreezesRangesUntilRestored();
    void rightDragPans();
    void mouseChangesAreAnnouncedAndPointsAreNot();
    void wheelZoomsTimeAroundThePointerOnlyWhenAsked();
    void stackedChartsLineUpWithAFixedAxisWidth();

    void newPointsReplotOnceAfterTheBurst();
    void hiddenChartDoesNotReplotAndCatchesUpWhenShown();
};

void TestChart::seriesKeepEveryPointInOrder_data()
{
    QTest::addColumn<PointList>("points");
    QTest::newRow("start segment, x going back") << PointList{{50, 0}, {0, 0}};
    // Duplicates, negatives, tiny and huge values must all come back unchanged.
    QTest::newRow("repeated and negative values") << PointList{{1, -2.5}, {1, -2.5}, {-3, 1e-9}, {0, 0}, {7, 1e300}};
    QTest::newRow("across the close, x continuing at 30") << runAcrossClose(100);
    // More than one storage block of points, and more pyramid levels than one.
    QTest::newRow("70,000 points") << measuredRun(70000);
    // x going back in the middle of the second block: that block keeps every x from then on.
    QTest::newRow("a second run starting in the second block") << twoRuns(70000);
    QTest::newRow("free x over two blocks") << scattered(70000);
}

void TestChart::seriesKeepEveryPointInOrder()
{
    QFETCH(PointList, points);
    Chart chart;
    vora::ChartSeries *series = chart.measured();
    fill(series, {{5, 5}, {6, 6}});  // whatever was there before is dropped by the fill's clear

    fill(series, points);
    QCOMPARE(series->count(), int(points.size()));
    QCOMPARE(series->points(), points);
    // Spot-checks the first, last and middle indices through point(), besides the whole list.
    for (int i : {0, int(points.size()) - 1, int(points.size()) / 2})
        QCOMPARE(series->point(i), points[std::size_t(i)]);

    series->clear();
    QCOMPARE(series->count(), 0);
    QVERIFY(series->points().empty());
    // Clearing also empties the bounds, so old extremes cannot widen later ranges.
    QVERIFY(series->bounds().empty);
    series->addXY(2, 3);
    QCOMPARE(series->points(), (PointList{{2, 3}}));
}

void TestChart::lineWidthStartsAtOneAndFollowsSetting()
{
    Chart chart;
    QCOMPARE(chart.measured()->lineWidth(), 1);
    chart.measured()->setLineWidth(5);
    QCOMPARE(chart.measured()->lineWidth(), 5);
    chart.measured()->clear();
    // clear() empties the points but keeps the line width.
    QCOMPARE(chart.measured()->lineWidth(), 5);
}

void TestChart::automaticRangesKeepPointsFourPixelsInside_data()
{
    QTest::addColumn<PointList>("measured");
    QTest::addColumn<PointList>("anchor");
    QTest::addColumn<ChartPoint>("lowest");   // smallest x and smallest y of all points
    QTest::addColumn<ChartPoint>("highest");  // largest x and largest y of all points

    // lowest and highest combine the extremes of the measured and anchor series: x 0 to 120 and y
    // 0 to 12.
    QTest::newRow("anchor (120,12) over values below 2 m")
        << PointList{{50, 0}, {0, 0}, {0, 1.3}, {1, 1.9}, {2, 0.8}} << PointList{{120, 12}} << ChartPoint{0, 0}
        << ChartPoint{120, 12};
    // When every y is the same, the range is widened to 1 on each side of it, here -1 to 1.
    QTest::newRow("after Clear at Auto: (0,0) and anchor (120,0)")
        << PointList{{0, 0}} << PointList{{120, 0}} << ChartPoint{0, -1} << ChartPoint{120, 1};
    QTest::newRow("start segment alone") << PointList{{50, 0}, {0, 0}} << PointList{} << ChartPoint{0, -1}
                                         << ChartPoint{50, 1};
    // An empty chart falls back to -1 to 1 on both axes.
    QTest::newRow("no points") << PointList{} << PointList{} << ChartPoint{-1, -1} << ChartPoint{1, 1};
}

void TestChart::automaticRangesKeepPointsFourPixelsInside()
{
    QFETCH(PointList, measured);
    QFETCH(PointList, anchor);
    QFETCH(ChartPoint, lowest);
    QFETCH(ChartPoint, highest);

    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), measured);
    fill(chart.anchor(), anchor);
    chart.replotNow();

    const QRect area = chart.plotArea();
    const QPointF low = chart.pixelOf(lowest);
    const QPointF high = chart.pixelOf(highest);
    // The frame lines are the area's first and last pixel rows and columns.
    QVERIFY2(std::abs(low.x() - (area.left() + 4)) < 0.5, qPrintable(QString::number(low.x() - area.left())));
    QVERIFY2(std::abs(high.x() - (area.right() - 4)) < 0.5, qPrintable(QString::number(area.right() - high.x())));
    QVERIFY2(std::abs(high.y() - (area.top() + 4)) < 0.5, qPrintable(QString::number(high.y() - area.top())));
    QVERIFY2(std::abs(low.y() - (area.bottom() - 4)) < 0.5, qPrintable(QString::number(area.bottom() - low.y())));
    QVERIFY(chart.automaticRanges());
}

void TestChart::rangesFollowEveryNewPoint()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), {{50, 0}, {0, 0}});
    fill(chart.anchor(), {{120, 0}});
    chart.replotNow();
    QVERIFY(std::abs(chart.pixelOf({120, 0}).x() - (chart.plotArea().right() - 4)) < 0.5);

    // A point beyond the anchor widens both ranges, so it now sits on the right and top margins.
    chart.measured()->addXY(200, 2.5);
    chart.replotNow();
    const QRect area = chart.plotArea();
    QVERIFY(std::abs(chart.pixelOf({200, 2.5}).x() - (area.right() - 4)) < 0.5);
    QVERIFY(std::abs(chart.pixelOf({200, 2.5}).y() - (area.top() + 4)) < 0.5);
    // The x range grows from 0–120 to 0–200, so the anchor moves well left of the edge.
    QVERIFY(chart.pixelOf({120, 0}).x() < area.right() - 100);
}

void TestChart::lineIsPureBlueAndAnchorDrawsNothing()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.anchor(), {{120, 12}});

    // Without measured points, the anchor's picture is the bare axes of the same ranges.
    const QImage withAnchor = picture(chart);
    // Freezing the same spans after clearing the anchor keeps the ranges equal. Identical pixels
    // then show that the anchor only widens ranges and draws nothing.
    const ChartSpans spans = chart.visibleSpans();
    chart.anchor()->clear();
    chart.zoomTo(spans);
    QCOMPARE(differingPixels(withAnchor, picture(chart), chart.rect()), 0);

    // Back to automatic ranges before the second half, which works with fresh data.
    chart.setAutomaticRanges();
    fill(chart.anchor(), {{120, 12}});
    fill(chart.measured(), {{0, 1}, {60, 2}, {100, 1.5}});
    const QImage image = picture(chart);
    // Checks around the middle of the first segment, away from its ends, where only the line
    // itself is drawn.
    const QPointF middle = (chart.pixelOf({0, 1}) + chart.pixelOf({60, 2})) / 2;
    const QRect around = QRect(middle.toPoint(), QSize()).adjusted(-2, -2, 2, 2);
    int blue = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (image.pixelColor(x, y) == QColor(0, 0, 255))
                ++blue;
    // At least one pixel there must be exactly blue, with no blending.
    QVERIFY2(blue > 0, "no pure blue pixel on the line");
}

void TestChart::levelOfDetailDrawsWhatEveryPointDraws_data()
{
    QTest::addColumn<PointList>("points");
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<QRectF>("zoom");  // data rectangle to show; empty for automatic ranges

    const QRectF automatic;
    const PointList run = measuredRun(200000);
    QTest::newRow("200,000 points, full view") << run << 1 << automatic;
    QTest::newRow("200,000 points, width 2, as after the show-chart command") << run << 2 << automatic;
    QTest::newRow("200,000 points, width 5") << run << 5 << automatic;
    // zoomTo takes the rectangle's left and right as the x span and its top() and bottom() as the
    // lower and upper y. This row shows x 90,000 to 110,000 and y -0.2 to 2.2.
    QTest::newRow("200,000 points, middle tenth") << run << 1 << QRectF(90000, -0.2, 20000, 2.4);
    // With y shown only from 1.0 to 1.1, the line leaves through the top and bottom of the plot.
    QTest::newRow("200,000 points, 40 of them across, values beyond the top and bottom")
        << run << 2 << QRectF(100000, 1.0, 40, 0.1);
    QTest::newRow("200,000 points, middle tenth, a narrow band of values")
        << run << 1 << QRectF(90000, 1.0, 20000, 0.05);
    QTest::newRow("fewer points than pixel columns") << measuredRun(300) << 1 << automatic;
    QTest::newRow("across a close: x back to 0, then on from 30") << runAcrossClose(50000) << 1 << automatic;
    QTest::newRow("across a close, zoomed on the jump back") << runAcrossClose(50000) << 3 << QRectF(-5, -0.5, 70, 2.5);
    QTest::newRow("a second run over the first") << twoRuns(60000) << 1 << automatic;
    QTest::newRow("a second run over the first, zoomed") << twoRuns(60000) << 2 << QRectF(20000, 0, 3000, 1.5);
    QTest::newRow("back and forth across the plot") << zigzag(100000) << 1 << automatic;
    QTest::newRow("no order at all") << scattered(3000) << 1 << automatic;
    const PointList results = resultsWithGaps(100000);
    QTest::newRow("gaps, uneven steps, crowded columns") << results << 1 << automatic;
    // results[6001] starts the two-point gap run in the second 4,001 block, so ±10 s around it
    // shows single points around the gap.
    QTest::newRow("gaps, uneven steps, zoomed to single points")
        << results << 1 << QRectF(results[2000 + 4001].x - 10, 0, 20, 2);
    QTest::newRow("gaps, uneven steps, width 3") << resultsWithGaps(20000) << 3 << automatic;
    const char *shapes[] = {"sine with noise", "white noise", "random walk", "steps", "spikes on a flat line"};
    for (int kind = 0; kind < 5; ++kind) {
        const PointList points = shape(kind, 10000);
        for (int width : {1, 2, 3, 5})
            QTest::addRow("%s, 10,000 points, width %d", shapes[kind], width) << points << width << automatic;
    }
    QTest::newRow("gaps in the sensor's run") << measuredRunWithGaps(200000) << 1 << automatic;
    QTest::newRow("gaps in the sensor's run, zoomed on one") << measuredRunWithGaps(200000) << 1
                                                             << QRectF(960, 0, 60, 2);
}

void TestChart::levelOfDetailDrawsWhatEveryPointDraws()
{
    QFETCH(PointList, points);
    QFETCH(int, lineWidth);
    QFETCH(QRectF, zoom);

    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), points);
    chart.measured()->setLineWidth(lineWidth);
    // A default QRectF is null and keeps automatic ranges.
    if (!zoom.isNull())
        chart.zoomTo({{zoom.left(), zoom.right()}, {zoom.top(), zoom.bottom()}});

    // The same ranges are drawn both ways on one chart, and the mode is put back afterwards.
    const QImage levelOfDetail = picture(chart);
    chart.setMeasuredDrawing(ChartDrawing::allPoints);
    const QImage everyPoint = picture(chart);
    chart.setMeasuredDrawing(ChartDrawing::levelOfDetail);

    QCOMPARE(levelOfDetail.size(), everyPoint.size());
    const QRect area = chart.plotArea();
    const int differ = differingPixels(levelOfDetail, everyPoint, area);
    QPoint where;
    // Checks that every line pixel of one picture has a line pixel of the other within one pixel.
    const int stray = strayLinePixels(levelOfDetail, everyPoint, area, &where);
    // A wide line's corners are cut a little differently where points were left out; a 5 px
    // line's bevels at sharp turns by a few pixels more.
    QVERIFY2(stray <= (lineWidth >= 5 ? 16 : 2),
             qPrintable(QStringLiteral("%1 line pixels more than a pixel apart, e.g. at %2,%3")
                            .arg(stray).arg(where.x()).arg(where.y())));
    // Single pixels differ where a rounding falls the other way, at most 1 % of the plot.
    const int allowed = area.width() * area.height() / 100;
    QVERIFY2(differ <= allowed, qPrintable(QStringLiteral("%1 pixels differ").arg(differ)));
}

void TestChart::mouseZoomsAndRestores_data()
{
    QTest::addColumn<QPointF>("from");  // fractions of the plot area
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<bool>("zooms");

    // Only a drag down and to the right zooms. Any other direction, a straight drag or a click
    // restores automatic ranges.
    QTest::newRow("drag to the lower right zooms") << QPointF(0.3, 0.2) << QPointF(0.6, 0.7) << true;
    QTest::newRow("drag to the upper left restores") << QPointF(0.6, 0.7) << QPointF(0.3, 0.2) << false;
    QTest::newRow("drag to the upper right restores") << QPointF(0.3, 0.7) << QPointF(0.6, 0.2) << false;
    QTest::newRow("drag to the lower left restores") << QPointF(0.6, 0.2) << QPointF(0.3, 0.7) << false;
    QTest::newRow("drag straight right restores") << QPointF(0.3, 0.5) << QPointF(0.6, 0.5) << false;
    QTest::newRow("click restores") << QPointF(0.5, 0.5) << QPointF(0.5, 0.5) << false;
}

void TestChart::mouseZoomsAndRestores()
{
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(bool, zooms);

    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), measuredRun(1000));
    fill(chart.anchor(), {{120, 3}});
    chart.replotNow();
    const ChartSpans automatic = chart.visibleSpans();
    // Start from a zoomed view, so that restoring has something to undo.
    chart.zoomTo({{100, 400}, {0.5, 1.5}});
    chart.replotNow();

    const QPoint press = inPlot(chart, from.x(), from.y());
    const QPoint release = inPlot(chart, to.x(), to.y());
    // The data under both pointer positions is taken from the zoomed ranges before the drag,
    // because that is what the drag selects.
    const ChartPoint topLeft = dataAt(chart, press);
    const ChartPoint bottomRight = dataAt(chart, release);
    QTest::mousePress(&chart, Qt::LeftButton, {}, press);
    // A move in between, so the press and release are joined by real motion.
    QTest::mouseMove(&chart, (press + release) / 2);
    QTest::mouseMove(&chart, release);
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, release);
    chart.replotNow();

    QCOMPARE(chart.automaticRanges(), !zooms);
    if (zooms) {
        // The dragged rectangle now fills the plot.
        const ChartSpans spans = chart.visibleSpans();
        // The tolerance is scaled by the zoomed x width of 300.
        QVERIFY(std::abs(spans.x.lower - topLeft.x) < 1e-9 * 300);
        QVERIFY(std::abs(spans.x.upper - bottomRight.x) < 1e-9 * 300);
        // The press is the upper corner, so its y becomes the upper end of the y span.
        QVERIFY(std::abs(spans.y.upper - topLeft.y) < 1e-9);
        QVERIFY(std::abs(spans.y.lower - bottomRight.y) < 1e-9);
    } else {
        // Restoring must give exactly the automatic spans computed before the zoom.
        QCOMPARE(chart.visibleSpans(), automatic);
    }
}

void TestChart::zoomFreezesRangesUntilRestored()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), measuredRun(1000));
    chart.replotNow();
    QTest::mousePress(&chart, Qt::LeftButton, {}, inPlot(chart, 0.2, 0.2));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, inPlot(chart, 0.5, 0.5));
    chart.replotNow();
    const ChartSpans zoomed = chart.visibleSpans();

    // A point far outside the zoom must not move the frozen ranges.
    chart.measured()->addXY(5000, 9);
    chart.replotNow();
    QCOMPARE(chart.visibleSpans(), zoomed);

    QTest::mouseClick(&chart, Qt::LeftButton, {}, inPlot(chart, 0.5, 0.5));
    chart.replotNow();
    QVERIFY(chart.automaticRanges());
    // After the click, the automatic ranges take in the new point, which now sits on the right
    // margin.
    QVERIFY(std::abs(chart.pixelOf({5000, 9}).x() - (chart.plotArea().right() - 4)) < 0.5);
}

void TestChart::rightDragPans()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), measuredRun(1000));
    chart.replotNow();
    const QPoint press = inPlot(chart, 0.5, 0.5);
    // The release is 40 pixels right of and 30 pixels above the press.
    const QPoint release = press + QPoint(40, -30);
    const ChartSpans before = chart.visibleSpans();
    // The chart point under the pointer at the press ...
    const ChartPoint grabbed = dataAt(chart, press);

    QTest::mousePress(&chart, Qt::RightButton, {}, press);
    QTest::mouseMove(&chart, press + QPoint(15, -10));
    QTest::mouseMove(&chart, release);
    QTest::mouseRelease(&chart, Qt::RightButton, {}, release);
    chart.replotNow();

    // ... is under it at the release, and the ranges stay where the pan left them.
    QVERIFY((chart.pixelOf(grabbed) - QPointF(release)).manhattanLength() < 1);
    QVERIFY(!chart.automaticRanges());
    const ChartSpans after = chart.visibleSpans();
    // Dragging right and up brings lower x and lower y into view, since the grabbed point follows
    // the pointer.
    QVERIFY(after.x.lower < before.x.lower);
    QVERIFY(after.y.lower < before.y.lower);
    // Panning shifts the x span without changing its width.
    QVERIFY(std::abs((after.x.upper - after.x.lower) - (before.x.upper - before.x.lower)) < 1e-9);
}

void TestChart::mouseChangesAreAnnouncedAndPointsAreNot()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), measuredRun(1000));
    chart.replotNow();
    QSignalSpy changes(&chart, &Chart::rangesChangedByUser);

    // Calls from code, including zoomTo and setAutomaticRanges, never emit rangesChangedByUser.
    chart.measured()->addXY(1000, 2);
    chart.zoomTo({{10, 20}, {0, 1}});
    chart.setAutomaticRanges();
    chart.replotNow();
    QCOMPARE(changes.count(), 0);

    QTest::mousePress(&chart, Qt::LeftButton, {}, inPlot(chart, 0.2, 0.2));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, inPlot(chart, 0.5, 0.5));
    QCOMPARE(changes.count(), 1);
    QVERIFY(!chart.automaticRanges());
    QTest::mouseClick(&chart, Qt::LeftButton, {}, inPlot(chart, 0.5, 0.5));
    QCOMPARE(changes.count(), 2);
    QVERIFY(chart.automaticRanges());
    chart.replotNow();
    QTest::mousePress(&chart, Qt::RightButton, {}, inPlot(chart, 0.5, 0.5));
    QTest::mouseMove(&chart, inPlot(chart, 0.6, 0.5));
    QTest::mouseRelease(&chart, Qt::RightButton, {}, inPlot(chart, 0.6, 0.5));
    // Panning may announce each move, so only a lower bound is checked.
    QVERIFY(changes.count() >= 3);
    QVERIFY(!chart.automaticRanges());
}

void TestChart::wheelZoomsTimeAroundThePointerOnlyWhenAsked()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    fill(chart.measured(), measuredRun(1000));
    chart.replotNow();
    const ChartSpans before = chart.visibleSpans();
    const QPoint at = inPlot(chart, 0.25, 0.5);
    // valueAt inverts pixelOf, so the point maps back onto the same pixel.
    const ChartPoint under = chart.valueAt(at);
    QVERIFY((chart.pixelOf(under) - QPointF(at)).manhattanLength() < 1e-6);
    QSignalSpy changes(&chart, &Chart::rangesChangedByUser);
    auto turn = [&](int delta) {
        // A vertical delta of 120 is one wheel notch up, and a negative delta is one notch down.
        QWheelEvent wheel(at, chart.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &wheel);
        chart.replotNow();
    };

    // Without setWheelZoomsX the wheel changes nothing and nothing is announced.
    turn(120);
    QCOMPARE(chart.visibleSpans(), before);
    QVERIFY(chart.automaticRanges());
    QCOMPARE(changes.count(), 0);

    chart.setWheelZoomsX(true);
    turn(120);
    QCOMPARE(changes.count(), 1);
    QVERIFY(!chart.automaticRanges());
    const ChartSpans in = chart.visibleSpans();
    // The wheel leaves the y span exactly as it was.
    QCOMPARE(in.y, before.y);
    const double width = before.x.upper - before.x.lower;
    // One notch shrinks the x width to 80 %, so 1,000 becomes 800, while the x under the pointer
    // stays put.
    QVERIFY(std::abs((in.x.upper - in.x.lower) - 0.8 * width) < 1e-9 * width);
    QVERIFY(std::abs(chart.valueAt(at).x - under.x) < 1e-9 * width);
    // One notch back scales the width by 1.25, returning to the original span within rounding.
    turn(-120);
    const ChartSpans out = chart.visibleSpans();
    QVERIFY(std::abs(out.x.lower - before.x.lower) < 1e-9 * width);
    QVERIFY(std::abs(out.x.upper - before.x.upper) < 1e-9 * width);
}

void TestChart::stackedChartsLineUpWithAFixedAxisWidth()
{
    // Tick labels of very different widths: "0.5" against "-100000".
    QWidget window;
    window.resize(800, 600);
    Chart narrow(&window);
    Chart wide(&window);
    narrow.setGeometry(0, 0, 800, 300);
    wide.setGeometry(0, 300, 800, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fill(narrow.measured(), {{0, 0}, {10, 1}});
    fill(wide.measured(), {{0, -100000}, {10, 100000}});
    narrow.setAxisTitles(QStringLiteral("czas [s]"), QStringLiteral("położenie [m]"));
    wide.setAxisTitles(QStringLiteral("czas [s]"), QStringLiteral("przyspieszenie [m/s²]"));
    narrow.replotNow();
    wide.replotNow();
    // The tick labels and titles differ in width, so without a fixed width the plot areas start at
    // different x.
    QVERIFY(narrow.plotArea().left() != wide.plotArea().left());

    // A fixed 90-pixel left axis puts both plots at x 90 with equal widths, so their time axes
    // line up.
    narrow.setLeftAxisWidth(90);
    wide.setLeftAxisWidth(90);
    narrow.replotNow();
    wide.replotNow();
    QCOMPARE(narrow.plotArea().left(), 90);
    QCOMPARE(wide.plotArea().left(), 90);
    QCOMPARE(narrow.plotArea().width(), wide.plotArea().width());
}

void TestChart::newPointsReplotOnceAfterTheBurst()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    // Lets replots from showing the window finish before the spy starts counting.
    QTest::qWait(50);
    QSignalSpy replots(&chart, &Chart::replotted);

    for (int i = 0; i < 1000; ++i)
        chart.measured()->addXY(i, i % 7);
    // addXY only schedules a replot and never draws during the call.
    QCOMPARE(replots.count(), 0);  // no drawing in the caller's path
    // QTRY waits until the scheduled replot has run.
    QTRY_COMPARE(replots.count(), 1);
    // The wait shows that the burst of 1,000 points produced one replot and no more.
    QTest::qWait(50);
    QCOMPARE(replots.count(), 1);
    // That single replot already used the last point, which sits on the right margin.
    QVERIFY(std::abs(chart.pixelOf({999, 6}).x() - (chart.plotArea().right() - 4)) < 0.5);
}

void TestChart::hiddenChartDoesNotReplotAndCatchesUpWhenShown()
{
    ShownChart shown;
    QVERIFY(shown.ok);
    Chart &chart = shown.chart;
    chart.hide();
    // Lets replots triggered before hiding settle before the spy starts counting.
    QTest::qWait(50);
    QSignalSpy replots(&chart, &Chart::replotted);

    fill(chart.measured(), measuredRun(5000));
    QTest::qWait(100);
    // A hidden chart does not replot even after new points arrive.
    QCOMPARE(replots.count(), 0);

    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QTRY_VERIFY(replots.count() >= 1);
    // measuredRun(5000) ends at x 4,999, which the catch-up replot puts on the right margin.
    QVERIFY(std::abs(chart.pixelOf({4999, 0}).x() - (chart.plotArea().right() - 4)) < 0.5);
}

// Charts are widgets, so the full application main is needed.
QTEST_MAIN(TestChart)
#include "tst_chart.moc"
