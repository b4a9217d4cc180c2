// The stacked plots' drawing against a line through every point, and the point store's ways in
// for them (many points at once, a store refilled in its own memory, columns of a time axis
// found by searching x) against the point-by-point ones they stand in for.

#include "chartpoints.h"
#include "stackedplots.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using vora::ChartPoint;
using vora::ChartPointStore;
using vora::ColumnRun;
using vora::PixelMapping;

namespace {

using Points = std::vector<ChartPoint>;

/// Times of a sensor read unevenly (steps of 18 to 22 ms), in seconds from `startS`.
std::vector<double> times(std::size_t count, double startS, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<double> t;
    std::int64_t ms = 0;
    for (std::size_t i = 0; i < count; ++i) {
        t.push_back(startS + double(ms) / 1000.0);
        ms += 18 + std::int64_t(random() % 5);
    }
    return t;
}

/// A cart rolling down a ramp and put back at the top, again and again, with noise: squeezed
/// into a plot's width, a band of tall columns.
Points rolls(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.002);
    Points points;
    for (double t : times(count, 0, seed)) {
        const double s = std::fmod(t, 4.7);
        points.push_back({t, 0.3 + (s < 1 ? 0 : 0.125 * (s - 1) * (s - 1)) + noise(random)});
    }
    return points;
}

/// A slow sine with a little noise: a thin line, a few pixels tall per column.
Points sine(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.001);
    Points points;
    for (double t : times(count, 3, seed))
        points.push_back({t, 1 + 0.4 * std::sin(t / 40) + noise(random)});
    return points;
}

/// The sensor's running numbers, from 1 up, again from 1 after every 70,000.
Points runningNumbers(std::size_t count)
{
    Points points;
    for (std::size_t i = 0; i < count; ++i)
        points.push_back({double(i % 70'000 + 1), 1 + 0.3 * std::sin(double(i) / 900)});
    return points;
}

/// Points with no y now and then: the line stops before each and starts again after it.
Points withGaps(Points points)
{
    for (std::size_t i = 0; i < points.size(); i += 9'973)
        points[i].y = NAN;
    points[1].y = NAN;
    return points;
}

/// Whether the runs are the same; with `heightsOnly`, the x of the points between a run's first
/// and last may be any within the run's column.
bool sameRuns(const std::vector<ColumnRun> &a, const std::vector<ColumnRun> &b, QString *why, bool heightsOnly = false)
{
    if (a.size() != b.size()) {
        *why = QStringLiteral("%1 runs against %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        bool same = a[i].count == b[i].count && a[i].onPlot == b[i].onPlot && a[i].breakBefore == b[i].breakBefore;
        for (int k = 0; same && k < a[i].count; ++k) {
            const bool between = heightsOnly && k > 0 && k + 1 < a[i].count;
            same = between ? a[i].points[k].y == b[i].points[k].y
                                 && std::floor(a[i].points[k].x) == std::floor(b[i].points[k].x)
                           : a[i].points[k] == b[i].points[k];
        }
        if (!same) {
            *why = QStringLiteral("run %1 differs").arg(i);
            return false;
        }
    }
    return true;
}

/// Pictures of every part of a line at once: the whole of it across a plot's width, a tenth of
/// it in the middle, a few dozen points across, and a stretch between two points.
std::vector<PixelMapping> mappings(const Points &points)
{
    double lo = points.front().x;
    double hi = lo;
    for (const ChartPoint &p : points) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
    }
    const double middle = points[points.size() / 2].x;
    const double step = points[points.size() / 2 + 1].x - middle;
    auto across = [](double from, double to) {
        PixelMapping m;
        m.x = {from, 80, 1800 / (to - from)};
        m.y = {0, 500, -300};
        m.firstColumn = 78;
        m.lastColumn = 80 + 1800 + 2;
        return m;
    };
    return {across(lo, hi), across(middle - (hi - lo) / 20, middle + (hi - lo) / 20),
            across(middle - 20 * step, middle + 20 * step), across(middle + 0.3 * step, middle + 0.6 * step)};
}

void appendInBlocks(ChartPointStore &store, const Points &points, unsigned seed)
{
    // Blocks of every size, from single points to thousands.
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < points.size();) {
        const std::size_t n = std::min(points.size() - i, std::size_t(1) << (random() % 13));
        store.append(std::span<const ChartPoint>(points.data() + i, n));
        i += n;
    }
}

/// Line pixels of the plots' colour in `image` within `area`.
std::vector<QPoint> inkOf(const QImage &image, const QRect &area, QRgb colour)
{
    std::vector<QPoint> ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour)
                ink.emplace_back(x, y);
    return ink;
}

} // namespace

Q_DECLARE_METATYPE(Points)

class TestStackedPlots : public QObject {
    Q_OBJECT
private slots:
    void storeFilledAtOnceIsTheStoreFilledPointByPoint_data();
    void storeFilledAtOnceIsTheStoreFilledPointByPoint();
    void sortedColumnsAreTheWalksColumns_data();
    void sortedColumnsAreTheWalksColumns();
    void plotsDrawWhatEveryPointDraws_data();
    void plotsDrawWhatEveryPointDraws();
};

void TestStackedPlots::storeFilledAtOnceIsTheStoreFilledPointByPoint_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<Points>("before");  ///< what the store held before it was emptied, keeping its memory

    QTest::newRow("times, fresh store") << rolls(150'000, 1) << Points{};
    QTest::newRow("running numbers, fresh store") << runningNumbers(150'000) << Points{};
    QTest::newRow("times with gaps, fresh store") << withGaps(sine(150'000, 2)) << Points{};
    // Running numbers in the store before, times now: blocks of x kept for the times' x.
    QTest::newRow("refilled with fewer") << rolls(90'000, 3) << runningNumbers(200'000);
    QTest::newRow("refilled with more") << withGaps(sine(200'000, 4)) << rolls(70'000, 5);
    QTest::newRow("refilled with the same") << rolls(100'000, 6) << rolls(100'000, 7);
}

void TestStackedPlots::storeFilledAtOnceIsTheStoreFilledPointByPoint()
{
    QFETCH(Points, points);
    QFETCH(Points, before);

    ChartPointStore oneByOne;
    for (const ChartPoint &p : points)
        oneByOne.append(p);
    ChartPointStore atOnce;
    if (!before.empty()) {
        appendInBlocks(atOnce, before, 9);
        atOnce.clearKeepingMemory();
        QCOMPARE(atOnce.size(), std::size_t(0));
        QVERIFY(atOnce.bounds().empty);
    }
    appendInBlocks(atOnce, points, 10);

    QCOMPARE(atOnce.size(), oneByOne.size());
    QCOMPARE(atOnce.bounds(), oneByOne.bounds());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ChartPoint a = atOnce.at(i);
        const ChartPoint b = oneByOne.at(i);
        if (a.x != b.x || !(a.y == b.y || (std::isnan(a.y) && std::isnan(b.y))))
            QFAIL(qPrintable(QStringLiteral("point %1 differs").arg(i)));
    }
    // The plots search a refilled store's columns by their x, through the nodes left over from
    // what it held before.
    const bool sorted = std::is_sorted(points.begin(), points.end(),
                                       [](const ChartPoint &p, const ChartPoint &q) { return p.x < q.x; });
    std::vector<ColumnRun> a;
    std::vector<ColumnRun> b;
    for (const PixelMapping &m : mappings(points)) {
        atOnce.decimate(m, a);
        oneByOne.decimate(m, b);
        QString why;
        QVERIFY2(sameRuns(a, b, &why), qPrintable(why));
        if (sorted) {
            atOnce.decimateSorted(m, a, true);
            QVERIFY2(sameRuns(a, b, &why, true), qPrintable(QStringLiteral("searched by x: ") + why));
        }
    }
}

void TestStackedPlots::sortedColumnsAreTheWalksColumns_data()
{
    QTest::addColumn<Points>("points");

    QTest::newRow("band of rolls") << rolls(300'000, 11);
    QTest::newRow("thin sine") << sine(300'000, 12);
    QTest::newRow("gaps") << withGaps(rolls(200'000, 13));
    QTest::newRow("fewer points than columns") << sine(700, 14);
    Points still = sine(50'000, 15);
    for (std::size_t i = 1; i < still.size(); i += 3)
        still[i].x = still[i - 1].x;  // a clock standing still: equal x side by side
    QTest::newRow("equal times side by side") << still;
    Points counted;
    for (std::size_t i = 0; i < 120'000; ++i)
        counted.push_back({double(i + 1), std::sin(double(i) / 300)});
    QTest::newRow("running numbers") << counted;
}

void TestStackedPlots::sortedColumnsAreTheWalksColumns()
{
    QFETCH(Points, points);

    ChartPointStore store;
    store.append(std::span<const ChartPoint>(points));
    std::vector<PixelMapping> views = mappings(points);
    PixelMapping mirrored = views.front();  // pixels running against x: the walk's own way
    mirrored.x = {mirrored.x.lower, 1880, -mirrored.x.scale};
    views.push_back(mirrored);
    std::vector<ColumnRun> sorted;
    std::vector<ColumnRun> walked;
    for (const PixelMapping &m : views) {
        store.decimate(m, walked);
        QString why;
        store.decimateSorted(m, sorted);
        QVERIFY2(sameRuns(sorted, walked, &why), qPrintable(why));
        store.decimateSorted(m, sorted, true);
        QVERIFY2(sameRuns(sorted, walked, &why, true), qPrintable(QStringLiteral("heights only: ") + why));
    }
}

void TestStackedPlots::plotsDrawWhatEveryPointDraws_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<bool>("zoomed");  ///< a tenth of the time in the middle

    QTest::newRow("band of rolls") << rolls(400'000, 21) << false;
    QTest::newRow("band of rolls, zoomed") << rolls(400'000, 21) << true;
    QTest::newRow("thin sine") << sine(200'000, 22) << false;
    QTest::newRow("noise") << [] {
        Points points = rolls(100'000, 23);
        std::mt19937 random(24);
        for (ChartPoint &p : points)
            p.y = std::uniform_real_distribution<double>(0, 1)(random);
        return points;
    }() << false;
    QTest::newRow("a few points") << sine(300, 25) << false;
}

void TestStackedPlots::plotsDrawWhatEveryPointDraws()
{
    QFETCH(Points, points);
    QFETCH(bool, zoomed);

    // Two segments with a pause between them; the last few points of the second as its tail.
    const std::size_t half = points.size() / 2;
    const std::size_t tail = 4;
    vora::StackedPlots plots(1);
    plots.resize(1000, 400);
    plots.setColour(0, QColor(0, 0, 255));
    plots.startSegment();
    plots.append(0, 0, std::span<const ChartPoint>(points.data(), half - 100));
    plots.startSegment();
    plots.append(0, 1, std::span<const ChartPoint>(points.data() + half, points.size() - half - tail));
    plots.setTail(0, Points(points.end() - tail, points.end()));
    if (zoomed) {
        const double middle = points[half].x;
        const double span = points.back().x - points.front().x;
        plots.zoomTime({middle - span / 20, middle + span / 20});
    }

    QImage drawn(plots.size(), QImage::Format_RGB32);
    {
        QPainter painter(&drawn);
        plots.render(painter, plots.size());
    }
    // The same line through every point, each segment on its own.
    const QRect area = plots.plotArea(0);
    QImage every(plots.size(), QImage::Format_RGB32);
    every.fill(Qt::white);
    {
        QPainter painter(&every);
        painter.setClipRect(area);
        painter.setPen(QPen(QColor(0, 0, 255), 1));
        auto through = [&](std::size_t from, std::size_t to) {
            QPolygonF line;
            for (std::size_t i = from; i < to; ++i)
                line.append(QPointF(plots.pixelOfTime(points[i].x), plots.pixelOfValue(0, points[i].y)));
            painter.drawPolyline(line);
        };
        through(0, half - 100);
        through(half, points.size());
    }

    // Inside the frame, which is drawn over the line's ends.
    const QRect inside = area.adjusted(1, 1, -1, -1);
    const QRgb blue = qRgb(0, 0, 255);
    const std::vector<QPoint> a = inkOf(drawn, inside, blue);
    const std::vector<QPoint> b = inkOf(every, inside, blue);
    QVERIFY(!b.empty());
    // Aliased lines land a pixel to one side or the other depending on the segments around
    // them: a pixel here and there may differ, none may stray further.
    auto near = [&](const QImage &image, QPoint p) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (inside.contains(p + QPoint(dx, dy)) && image.pixel(p + QPoint(dx, dy)) == blue)
                    return true;
        return false;
    };
    int stray = 0;
    for (const QPoint &p : a)
        stray += !near(every, p);
    for (const QPoint &p : b)
        stray += !near(drawn, p);
    int differ = 0;
    for (const QPoint &p : a)
        differ += every.pixel(p) != blue;
    for (const QPoint &p : b)
        differ += drawn.pixel(p) != blue;
    QVERIFY2(stray <= 2, qPrintable(QStringLiteral("%1 line pixels more than a pixel apart").arg(stray)));
    QVERIFY2(differ <= area.width() * area.height() / 100,
             qPrintable(QStringLiteral("%1 pixels differ of %2").arg(differ).arg(b.size())));
}

QTEST_MAIN(TestStackedPlots)
#include "tst_stackedplots.moc"
