// The stacked plots' drawing against a line through every point, and the point store's ways in
// for them (many points at once, a store refilled in its own memory, columns of a time axis
// found by searching x, a line of many pieces walked column by column) against the ones they
// stand in for. Then what the plots show a reader: thousands of segments never joined, light
// ink for uncertain results, marks, value ranges that a spike cannot flatten, axes that always
// carry three labels, and a new run that starts unzoomed.

#include "bothatonce.h"
#include "chartpoints.h"
#include "stackedplots.h"

#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

using vora::AxisSpan;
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

/// A stretch of a plot's line: so many points, normal or light, settled or in the tail.
struct Piece {
    int count = 0;
    bool light = false;
    bool tail = false;
};
using Pieces = std::vector<Piece>;

/// The picture of `plots` at their own size.
QImage pictureOf(const vora::StackedPlots &plots)
{
    QImage image(plots.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    plots.render(painter, plots.size());
    return image;
}

bool isBlue(QRgb c) { return c == qRgb(0, 0, 255); }
/// A clearly paler blue than the line's, not the grid's grey nor white.
bool isPaleBlue(QRgb c) { return qBlue(c) > 220 && qRed(c) == qGreen(c) && qRed(c) >= 80 && qRed(c) <= 200; }
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

/// Whether a pixel within one of `at` in `image` passes `is`.
template <class Is>
bool near(const QImage &image, QPointF at, Is is, int within = 1)
{
    const QPoint p(int(std::floor(at.x())), int(std::floor(at.y())));
    for (int dy = -within; dy <= within; ++dy)
        for (int dx = -within; dx <= within; ++dx)
            if (image.rect().contains(p + QPoint(dx, dy)) && is(image.pixel(p + QPoint(dx, dy))))
                return true;
    return false;
}

/// The line between points `i` and i + 1, drawn at `from` and `to`, in its ink: pale where
/// either end is light. Empty, or what is wrong.
QString inkBetween(const QImage &picture, QPointF from, QPointF to, bool pale, std::size_t i)
{
    const QPointF middle = (from + to) / 2;
    if (pale ? near(picture, middle, isPaleBlue) : near(picture, middle, isBlue))
        return {};
    return QStringLiteral("no %1 line between points %2 and %3")
        .arg(pale ? QStringLiteral("pale") : QStringLiteral("normal"))
        .arg(i)
        .arg(i + 1);
}

/// Whether a small triangle passing `is` stands at the top (or bottom) edge of `area` in
/// column `x`: a row near the edge with at least six such pixels close around the column,
/// where a line running off the plot leaves one or two.
template <class Is>
bool triangleAt(const QImage &image, const QRect &area, double x, bool above, Is is)
{
    for (int k = 1; k <= 10; ++k) {
        const int y = above ? area.top() + k : area.bottom() - k;
        int count = 0;
        for (int px = int(x) - 6; px <= int(x) + 6; ++px)
            count += area.contains(px, y) && is(image.pixel(px, y));
        if (count >= 6)
            return true;
    }
    return false;
}

/// The picture of a one-pixel line in the plots' blue through every point of each of
/// `segments` on its own, placed where `plots` (of one plot) place them, inside the plot's frame.
/// Where the plots put a point of plot `plot`: an affine map made of two of their own answers,
/// so that a picture's worth of points is mapped without asking the plots for each.
struct PixelMap {
    double x0, dx, y0, dy;
    QPointF operator()(ChartPoint p) const { return {x0 + dx * p.x, y0 + dy * p.y}; }
};

PixelMap pixelMapOf(const vora::StackedPlots &plots, int plot)
{
    const double x0 = plots.pixelOfTime(0);
    const double y0 = plots.pixelOfValue(plot, 0);
    return {x0, plots.pixelOfTime(1) - x0, y0, plots.pixelOfValue(plot, 1) - y0};
}

QImage everyPointOf(const vora::StackedPlots &plots, const std::vector<Points> &segments)
{
    const PixelMap at = pixelMapOf(plots, 0);
    QImage every(plots.size(), QImage::Format_RGB32);
    every.fill(Qt::white);
    QPainter painter(&every);
    painter.setClipRect(plots.plotArea(0));
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    for (const Points &segment : segments) {
        QPolygonF line;
        for (const ChartPoint &p : segment)
            line.append(at(p));
        painter.drawPolyline(line);
    }
    return every;
}

/// Whether `drawn` shows the blue line of `every` in the plot framed by `area`. Aliased lines
/// land a pixel to one side or the other depending on the segments around them: a pixel here
/// and there may differ, none may stray further. Otherwise `why` says how far they are apart.
bool sameLine(const QImage &drawn, const QImage &every, const QRect &area, QString *why)
{
    // Inside the frame, which is drawn over the line's ends.
    const QRect inside = area.adjusted(1, 1, -1, -1);
    const QRgb blue = qRgb(0, 0, 255);
    const std::vector<QPoint> a = inkOf(drawn, inside, blue);
    const std::vector<QPoint> b = inkOf(every, inside, blue);
    if (b.empty()) {
        *why = QStringLiteral("no line to compare with");
        return false;
    }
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
    if (stray > 2) {
        *why = QStringLiteral("%1 line pixels more than a pixel apart").arg(stray);
        return false;
    }
    if (differ > area.width() * area.height() / 100) {
        *why = QStringLiteral("%1 pixels differ of %2").arg(differ).arg(b.size());
        return false;
    }
    return true;
}

/// `count` segments of `points` each, one after another with a pause of `pause` s between
/// them: a sawtooth of three values per segment, or the rolling cart's measurements cut into
/// pieces. `apart` lifts every other segment by so many metres: the line jumps between them.
std::vector<Points> segmentsOf(std::size_t count, std::size_t points, double apart)
{
    std::vector<Points> segments(count);
    const Points cart = points > 3 ? rolls(count * points, 61) : Points{};
    for (std::size_t k = 0; k < count; ++k) {
        const double lift = k % 2 ? apart : 0;
        for (std::size_t j = 0; j < points; ++j) {
            if (points > 3) {
                const ChartPoint &p = cart[k * points + j];
                segments[k].push_back({p.x + 2.0 * double(k), p.y + lift});
            } else {
                segments[k].push_back({4.0 * double(k) + double(j), 1 + 0.15 * double(j) + lift});
            }
        }
    }
    return segments;
}

/// The column of a point drawn at `px` as the level-of-detail walk counts it: those beyond
/// either edge where ink can show share one column per side.
int columnAt(const PixelMapping &m, double px)
{
    if (px < m.firstColumn)
        return m.firstColumn - 1;
    if (px >= m.lastColumn + 1)
        return m.lastColumn + 1;
    return int(std::floor(px));
}

} // namespace

Q_DECLARE_METATYPE(Points)
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(std::vector<Points>)
Q_DECLARE_METATYPE(ChartPoint)
Q_DECLARE_METATYPE(AxisSpan)

class TestStackedPlots : public QObject {
    Q_OBJECT
private slots:
    void storeFilledAtOnceIsTheStoreFilledPointByPoint_data();
    void storeFilledAtOnceIsTheStoreFilledPointByPoint();
    void sortedColumnsAreTheWalksColumns_data();
    void sortedColumnsAreTheWalksColumns();
    void columnsAcrossGapsAreThoseOfThePieces_data();
    void columnsAcrossGapsAreThoseOfThePieces();
    void plotsDrawWhatEveryPointDraws_data();
    void plotsDrawWhatEveryPointDraws();
    void manySegmentsDrawAsEachOnItsOwn_data();
    void manySegmentsDrawAsEachOnItsOwn();
    void segmentsAreNeverJoined_data();
    void segmentsAreNeverJoined();
    void lightPointsArePaleJoinedAndLeaveTheValuesAlone_data();
    void lightPointsArePaleJoinedAndLeaveTheValuesAlone();
    void automaticValuesKeepTheBulkAndShowWhatTheyLeaveOut_data();
    void automaticValuesKeepTheBulkAndShowWhatTheyLeaveOut();
    void marksAreRingsOrEdgeTriangles_data();
    void marksAreRingsOrEdgeTriangles();
    void axesCarryThreeDistinctLabels_data();
    void axesCarryThreeDistinctLabels();
    void aNewRunStartsUnzoomed_data();
    void aNewRunStartsUnzoomed();
    void aChosenStretchFollowsTheMouse();
    void aFailedReductionComesBackToTheCaller_data();
    void aFailedReductionComesBackToTheCaller();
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

void TestStackedPlots::columnsAcrossGapsAreThoseOfThePieces_data()
{
    QTest::addColumn<Points>("points");

    auto gapsEvery = [](Points points, std::size_t period, std::size_t length) {
        for (std::size_t i = 0; i < points.size(); ++i)
            if (i % period < length)
                points[i].y = NAN;
        return points;
    };
    // The plots' segments and stretches of light ink, one store's pieces apart from the next
    // by a gap: from a gap in a few columns to a few dozen in every one.
    QTest::newRow("a gap now and then") << withGaps(rolls(200'000, 51));
    QTest::newRow("a gap every 40 points") << gapsEvery(rolls(200'000, 52), 40, 1);
    QTest::newRow("single points between gaps, a gap first") << gapsEvery(sine(100'000, 53), 2, 1);
    QTest::newRow("gaps side by side") << gapsEvery(rolls(200'000, 54), 50, 3);
    Points last = gapsEvery(sine(60'000, 55), 30, 1);
    last.back().y = NAN;
    QTest::newRow("a gap last") << last;
}

void TestStackedPlots::columnsAcrossGapsAreThoseOfThePieces()
{
    QFETCH(Points, points);

    ChartPointStore store;
    store.append(std::span<const ChartPoint>(points));
    std::vector<ColumnRun> across;
    std::vector<ColumnRun> pieces;
    for (const PixelMapping &m : mappings(points)) {
        store.decimateSortedAcrossGaps(m, across, true);
        store.decimateSorted(m, pieces, true);
        std::map<int, int> gaps;
        for (const ChartPoint &p : points)
            gaps[columnAt(m, m.x.pixel(p.x))] += std::isnan(p.y) ? 1 : 0;
        auto byColumn = [&](const std::vector<ColumnRun> &runs) {
            std::map<int, std::vector<ColumnRun>> columns;
            for (const ColumnRun &run : runs)
                columns[columnAt(m, run.points[0].x)].push_back(run);
            return columns;
        };
        const auto merged = byColumn(across);
        const auto walked = byColumn(pieces);
        QCOMPARE(merged.size(), walked.size());
        for (const auto &[column, runs] : walked) {
            const QString where = QStringLiteral("column %1 with %2 gaps: ").arg(column).arg(gaps[column]);
            QVERIFY2(merged.count(column), qPrintable(where + QStringLiteral("no run")));
            const std::vector<ColumnRun> &got = merged.at(column);
            // A gap or none: the pieces' own runs.
            QString why;
            if (gaps[column] <= 1) {
                QVERIFY2(sameRuns(got, runs, &why, true), qPrintable(where + why));
                continue;
            }
            // A whole piece inside: one run, entered and left where the pieces' line is, over
            // all the rows of the pieces' runs.
            QVERIFY2(got.size() == 1, qPrintable(where + QStringLiteral("%1 runs").arg(got.size())));
            const ColumnRun &run = got.front();
            QVERIFY2(run.breakBefore == runs.front().breakBefore, qPrintable(where + QStringLiteral("break")));
            QVERIFY2(run.points[0] == runs.front().points[0], qPrintable(where + QStringLiteral("first point")));
            QVERIFY2(run.points[run.count - 1] == runs.back().points[runs.back().count - 1],
                     qPrintable(where + QStringLiteral("last point")));
            if (!run.onPlot)
                continue;  // beyond the edges only the ends count
            auto extremes = [](const std::vector<ColumnRun> &of) {
                double low = HUGE_VAL;
                double high = -HUGE_VAL;
                for (const ColumnRun &r : of)
                    for (int k = 0; k < r.count; ++k) {
                        low = std::min(low, r.points[k].y);
                        high = std::max(high, r.points[k].y);
                    }
                return std::pair(low, high);
            };
            QVERIFY2(extremes(got) == extremes(runs), qPrintable(where + QStringLiteral("rows")));
        }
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

    const QImage drawn = pictureOf(plots);
    // The same line through every point, each segment on its own.
    const QImage every = everyPointOf(plots, {Points(points.begin(), points.begin() + std::ptrdiff_t(half - 100)),
                                              Points(points.begin() + std::ptrdiff_t(half), points.end())});
    QString why;
    QVERIFY2(sameLine(drawn, every, plots.plotArea(0), &why), qPrintable(why));
}

void TestStackedPlots::manySegmentsDrawAsEachOnItsOwn_data()
{
    QTest::addColumn<std::vector<Points>>("segments");
    QTest::addColumn<bool>("zoomed");  ///< a hundredth of the time in the middle

    // Many segments to a pixel column, and a few columns to a segment; lifted in turn, a
    // segment joined to the next would draw the jump.
    QTest::newRow("5,000 segments of three points") << segmentsOf(5'000, 3, 0) << false;
    QTest::newRow("5,000 segments of three points at two levels, zoomed") << segmentsOf(5'000, 3, 0.5) << true;
    QTest::newRow("300 segments of the cart at two levels") << segmentsOf(300, 400, 0.6) << false;
    QTest::newRow("300 segments of the cart at two levels, zoomed") << segmentsOf(300, 400, 0.6) << true;
}

void TestStackedPlots::manySegmentsDrawAsEachOnItsOwn()
{
    QFETCH(std::vector<Points>, segments);
    QFETCH(bool, zoomed);

    // The last few points of the last segment as its tail.
    vora::StackedPlots plots(1);
    plots.resize(1000, 400);
    plots.setColour(0, QColor(0, 0, 255));
    for (std::size_t k = 0; k < segments.size(); ++k) {
        plots.startSegment();
        const Points &segment = segments[k];
        const std::size_t tail = k + 1 == segments.size() ? std::min<std::size_t>(4, segment.size() - 1) : 0;
        plots.append(0, int(k), std::span<const ChartPoint>(segment.data(), segment.size() - tail));
        if (tail > 0)
            plots.setTail(0, std::span<const ChartPoint>(segment.data() + segment.size() - tail, tail));
    }
    QCOMPARE(plots.segmentCount(), int(segments.size()));
    if (zoomed) {
        const double middle = segments[segments.size() / 2].front().x;
        const double span = segments.back().back().x - segments.front().front().x;
        plots.zoomTime({middle - span / 200, middle + span / 200});
    }

    QString why;
    QVERIFY2(sameLine(pictureOf(plots), everyPointOf(plots, segments), plots.plotArea(0), &why), qPrintable(why));
}

void TestStackedPlots::segmentsAreNeverJoined_data()
{
    QTest::addColumn<Pieces>("pieces");  ///< of every segment; those in the tail are the last one's tail

    QTest::newRow("normal points") << Pieces{{3, false}};
    QTest::newRow("one point each: dots") << Pieces{{1, false}};
    QTest::newRow("light at the end") << Pieces{{2, false}, {1, true}};
    QTest::newRow("light at both ends") << Pieces{{1, true}, {2, false}, {1, true}};
    QTest::newRow("the last one's light end in the tail") << Pieces{{2, false}, {2, true, true}};
    QTest::newRow("the last one all in the tail") << Pieces{{3, false, true}};
}

void TestStackedPlots::segmentsAreNeverJoined()
{
    QFETCH(Pieces, pieces);

    // Thousands of segments a pause apart, every other one higher, each zigzagging (so that its
    // light points stay within the values shown); the picture shows the last dozen, each many
    // pixels wide.
    constexpr std::size_t kSegments = 5'000;
    constexpr std::size_t kShown = 12;
    int perSegment = 0;
    for (const Piece &piece : pieces)
        perSegment += piece.count;
    Points points;
    std::vector<bool> light;
    vora::StackedPlots plots(1);
    plots.resize(1000, 300);
    plots.setColour(0, QColor(0, 0, 255));
    for (std::size_t k = 0; k < kSegments; ++k) {
        plots.startSegment();
        const bool last = k + 1 == kSegments;
        Points tail;
        std::size_t lightFrom = SIZE_MAX;
        int j = 0;
        for (const Piece &piece : pieces) {
            Points stretch;
            for (int i = 0; i < piece.count; ++i, ++j) {
                stretch.push_back({double((perSegment + 2) * k + j), 1 + 0.1 * (j % 2) + (k % 2 ? 0.5 : 0)});
                points.push_back(stretch.back());
                light.push_back(piece.light);
            }
            if (!piece.tail || !last) {
                plots.append(0, int(k), stretch, piece.light);
                continue;
            }
            if (piece.light && lightFrom == SIZE_MAX)
                lightFrom = tail.size();
            tail.insert(tail.end(), stretch.begin(), stretch.end());
        }
        if (last)
            plots.setTail(0, tail, lightFrom);
    }
    QCOMPARE(plots.segmentCount(), int(kSegments));
    QCOMPARE(plots.pointCount(0), points.size());
    const std::size_t first = (kSegments - kShown) * std::size_t(perSegment);
    plots.zoomTime({points[first].x - 1, points.back().x + 1});

    const QImage picture = pictureOf(plots);
    const QRect area = plots.plotArea(0);
    const PixelMap at = pixelMapOf(plots, 0);
    auto inked = [&](QRgb c) { return isBlue(c) || isPaleBlue(c); };
    for (std::size_t i = first; i < points.size(); ++i) {
        const bool segmentEnds = (i + 1) % std::size_t(perSegment) == 0;
        if (perSegment == 1)
            QVERIFY2(near(picture, at(points[i]), isBlue), qPrintable(QStringLiteral("no dot at point %1").arg(i)));
        if (i + 1 == points.size())
            break;
        if (!segmentEnds) {
            // Inside a segment, each line in its ink: pale where either end is light.
            const QString wrong = inkBetween(picture, at(points[i]), at(points[i + 1]), light[i] || light[i + 1], i);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            continue;
        }
        // Between two segments, no ink of either kind.
        for (int x = int(at(points[i]).x()) + 2; x <= int(at(points[i + 1]).x()) - 2; ++x)
            for (int y = area.top() + 1; y < area.bottom(); ++y)
                QVERIFY2(!inked(picture.pixel(x, y)), qPrintable(QStringLiteral("ink at %1, %2 after segment %3")
                                                                     .arg(x)
                                                                     .arg(y)
                                                                     .arg(i / std::size_t(perSegment))));
    }
}

void TestStackedPlots::lightPointsArePaleJoinedAndLeaveTheValuesAlone_data()
{
    QTest::addColumn<Pieces>("pieces");

    // A segment's fit is uncertain near its ends; the live tail is uncertain at its end.
    QTest::newRow("light ends of a settled segment") << Pieces{{5, true}, {30, false}, {5, true}};
    QTest::newRow("light stretch inside a segment") << Pieces{{15, false}, {8, true}, {15, false}};
    QTest::newRow("tail light at its end") << Pieces{{4, true}, {25, false}, {6, false, true}, {5, true, true}};
    QTest::newRow("tail all light after normal points") << Pieces{{30, false}, {8, true, true}};
    QTest::newRow("tail normal after a light settled end")
        << Pieces{{4, true}, {20, false}, {5, true}, {6, false, true}, {4, true, true}};
}

void TestStackedPlots::lightPointsArePaleJoinedAndLeaveTheValuesAlone()
{
    QFETCH(Pieces, pieces);

    // Few points, far apart, so every line between two of them is many pixels long; in the
    // middle of each light stretch one uncertain value far off.
    Points points;
    std::vector<bool> light;
    std::vector<bool> far;
    vora::StackedPlots plots(1);
    plots.resize(1000, 300);
    plots.setColour(0, QColor(0, 0, 255));
    plots.startSegment();
    Points tail;
    std::size_t lightFrom = SIZE_MAX;
    for (const Piece &piece : pieces) {
        Points stretch;
        for (int k = 0; k < piece.count; ++k) {
            const double t = 0.5 * double(points.size());
            const bool off = piece.light && k == piece.count / 2;
            stretch.push_back({t, off ? 50.0 : 1 + 0.3 * std::sin(t)});
            points.push_back(stretch.back());
            light.push_back(piece.light);
            far.push_back(off);
        }
        if (!piece.tail) {
            plots.append(0, 0, stretch, piece.light);
            continue;
        }
        if (piece.light && lightFrom == SIZE_MAX)
            lightFrom = tail.size();
        tail.insert(tail.end(), stretch.begin(), stretch.end());
    }
    plots.setTail(0, tail, lightFrom);
    QCOMPARE(plots.pointCount(0), points.size());

    // The values shown are those of the normal points alone, with a few pixels' margin; the
    // time shown reaches every point.
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!light[i]) {
            low = std::min(low, points[i].y);
            high = std::max(high, points[i].y);
        }
    }
    const AxisSpan values = plots.visibleValues(0);
    QVERIFY2(values.lower <= low && values.upper >= high && values.upper - values.lower < 1.1 * (high - low),
             qPrintable(QStringLiteral("values %1 to %2").arg(values.lower).arg(values.upper)));
    const AxisSpan time = plots.visibleTime();
    QVERIFY(time.lower < points.front().x && time.upper > points.back().x);

    const QImage picture = pictureOf(plots);
    const QRect area = plots.plotArea(0);
    const PixelMap at = pixelMapOf(plots, 0);
    // Each line between two neighbours in its ink: pale where either end is light, which joins
    // a light stretch to the normal line on both sides.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        if (far[i] || far[i + 1])
            continue;
        const QString wrong = inkBetween(picture, at(points[i]), at(points[i + 1]), light[i] || light[i + 1], i);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    // No normal line runs across a light stretch.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        if (!light[i] || !light[i + 1])
            continue;
        for (int x = int(at(points[i]).x()) + 2; x <= int(at(points[i + 1]).x()) - 2; ++x)
            for (int y = area.top() + 1; y < area.bottom(); ++y)
                QVERIFY2(!isBlue(picture.pixel(x, y)), qPrintable(QStringLiteral("normal ink at %1, %2").arg(x).arg(y)));
    }
    // The far uncertain value is beyond the range, and says so at the edge in the pale ink.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (far[i])
            QVERIFY(triangleAt(picture, area, at(points[i]).x(), true, isPaleBlue));
    }
}

void TestStackedPlots::automaticValuesKeepTheBulkAndShowWhatTheyLeaveOut_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<Points>("spikes");  ///< points added among them that the range may leave out

    // 1.03 to 1.4 m; the spikes well away from the line's top and bottom, where the line's own
    // ink would pass for an edge triangle.
    const Points thin = sine(6'000, 31);
    QTest::newRow("one spike of a hundred times") << thin << Points{{thin[1'500].x, 100}};
    QTest::newRow("a spike each way") << thin << Points{{thin[1'000].x, 100}, {thin[4'000].x, -100}};
    QTest::newRow("a spike of ten times in a band of rolls")
        << rolls(60'000, 32) << Points{{300.0, 20}};
    Points ramp;
    for (std::size_t i = 0; i < 5'000; ++i)
        ramp.push_back({0.02 * double(i), 0.002 * double(i) + 0.01 * std::sin(double(i))});
    QTest::newRow("values that spread evenly keep all") << ramp << Points{};
    Points excursion = thin;
    for (std::size_t i = 2'000; i < 2'030; ++i)
        excursion[i].y = 1.5;  // a short stretch a little beyond the rest is kept
    QTest::newRow("a short stretch within reach keeps all") << excursion << Points{};
    Points step = thin;
    for (std::size_t i = 3'000; i < step.size(); ++i)
        step[i].y += 5;
    QTest::newRow("two levels keep both") << step << Points{};
}

void TestStackedPlots::automaticValuesKeepTheBulkAndShowWhatTheyLeaveOut()
{
    QFETCH(Points, points);
    QFETCH(Points, spikes);

    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    for (const ChartPoint &p : points) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    Points all = points;
    for (const ChartPoint &spike : spikes) {
        auto at = std::lower_bound(all.begin(), all.end(), spike.x,
                                   [](const ChartPoint &p, double t) { return p.x < t; });
        all.insert(at, spike);
    }
    vora::StackedPlots plots(1);
    plots.resize(1000, 300);
    plots.setColour(0, QColor(0, 0, 255));
    plots.startSegment();
    plots.append(0, 0, all);

    // Every value but the spikes is shown, and the spikes do not widen the range beyond the
    // margin of a few pixels.
    const AxisSpan values = plots.visibleValues(0);
    QVERIFY2(values.lower <= low && values.upper >= high && values.upper - values.lower < 1.1 * (high - low),
             qPrintable(QStringLiteral("values %1 to %2 for %3 to %4").arg(values.lower).arg(values.upper).arg(low).arg(high)));
    // What is left out still shows: a triangle in the line's colour at the edge it is beyond.
    const QImage picture = pictureOf(plots);
    const QRect area = plots.plotArea(0);
    for (const ChartPoint &spike : spikes)
        QVERIFY2(triangleAt(picture, area, plots.pixelOfTime(spike.x), spike.y > high, isBlue),
                 qPrintable(QStringLiteral("no mark for the spike at %1 s").arg(spike.x)));
}

void TestStackedPlots::marksAreRingsOrEdgeTriangles_data()
{
    QTest::addColumn<ChartPoint>("mark");
    QTest::addColumn<bool>("inTail");
    QTest::addColumn<int>("where");  ///< 0: a ring at the mark, 1: a triangle at the top edge, -1: at the bottom

    QTest::newRow("settled, within the values") << ChartPoint{60, 1.2} << false << 0;
    QTest::newRow("in the tail, within the values") << ChartPoint{118, 1.25} << true << 0;
    QTest::newRow("far above the values") << ChartPoint{40, 25} << false << 1;
    QTest::newRow("far below the values, in the tail") << ChartPoint{119, -25} << true << -1;
}

void TestStackedPlots::marksAreRingsOrEdgeTriangles()
{
    QFETCH(ChartPoint, mark);
    QFETCH(bool, inTail);
    QFETCH(int, where);

    const Points points = sine(6'000, 41);  // 3 to about 123 s, 1.03 to 1.4 m
    const Points tail(points.end() - 200, points.end());
    vora::StackedPlots plots(1);
    plots.resize(1000, 300);
    plots.setColour(0, QColor(0, 0, 255));
    plots.startSegment();
    plots.append(0, 0, std::span<const ChartPoint>(points.data(), points.size() - tail.size()));
    plots.setTail(0, tail);
    const AxisSpan values = plots.visibleValues(0);
    // Thousands of marks elsewhere (false echoes all over a long run) leave room for this one.
    Points others;
    for (std::size_t i = 0; i < points.size() / 3; i += 3)
        others.push_back({points[i].x, 1.1 + 0.2 * double(i % 2)});
    plots.appendMarks(0, 0, others);
    if (inTail)
        plots.setTailMarks(0, Points{mark});
    else
        plots.appendMarks(0, 0, std::span<const ChartPoint>(&mark, 1));
    QCOMPARE(plots.visibleValues(0), values);

    QImage picture = pictureOf(plots);
    const QRect area = plots.plotArea(0);
    const double x = plots.pixelOfTime(mark.x);
    if (where == 0) {
        // A hollow ring some five pixels round the point.
        const QPointF centre(x, plots.pixelOfValue(0, mark.y));
        for (QPointF side : {QPointF(5, 0), QPointF(-5, 0), QPointF(0, 5), QPointF(0, -5)})
            QVERIFY2(near(picture, centre + side, isRed), qPrintable(QStringLiteral("no ring at %1, %2").arg(side.x()).arg(side.y())));
        QVERIFY(!near(picture, centre, isRed));
    } else {
        QVERIFY(triangleAt(picture, area, x, where > 0, isRed));
    }

    // The plot's values given anew take its marks with them.
    plots.clearPlot(0);
    plots.append(0, 0, points);
    picture = pictureOf(plots);
    for (int py = area.top(); py <= area.bottom(); ++py)
        for (int px = area.left(); px <= area.right(); ++px)
            QVERIFY(!isRed(picture.pixel(px, py)));
}

void TestStackedPlots::axesCarryThreeDistinctLabels_data()
{
    QTest::addColumn<AxisSpan>("span");
    QTest::addColumn<int>("lengthPx");
    QTest::addColumn<QStringList>("labels");  ///< when given, exactly these

    // The velocity of a cart standing still: a narrow range around zero on a short plot.
    QTest::newRow("narrow around zero, 60 px") << AxisSpan{-0.012, 0.009} << 60 << QStringList{"-0,010", "-0,005", "0,000", "0,005"};
    QTest::newRow("one to one, 60 px") << AxisSpan{-1, 1} << 60 << QStringList{"-1", "0", "1"};
    QTest::newRow("negative, 60 px") << AxisSpan{-1.65, -1.05} << 60 << QStringList{"-1,6", "-1,4", "-1,2"};
    QTest::newRow("a coarse step would leave one") << AxisSpan{0.1, 0.9} << 60 << QStringList{"0,2", "0,4", "0,6", "0,8"};
    QTest::newRow("just over a step, 60 px") << AxisSpan{0.99, 2.01} << 60 << QStringList{"1,0", "1,5", "2,0"};
    QTest::newRow("zero just inside the lower end") << AxisSpan{-0.05, 0.9} << 60 << QStringList{"0,0", "0,2", "0,4", "0,6", "0,8"};
    QTest::newRow("tall plot") << AxisSpan{0.3, 2.1} << 600 << QStringList{};
    QTest::newRow("millions") << AxisSpan{-3e6, 4e6} << 60 << QStringList{};
    QTest::newRow("hour into a run, zoomed to microseconds") << AxisSpan{3600.000001, 3600.000004} << 900 << QStringList{};
    QTest::newRow("tenths of a micro around zero") << AxisSpan{-3e-7, 2e-7} << 60 << QStringList{};
    QTest::newRow("a long run's time") << AxisSpan{-0.8, 200'000.8} << 900 << QStringList{};
    QTest::newRow("a plot a few pixels high") << AxisSpan{0, 1} << 8 << QStringList{"0,0", "0,5", "1,0"};
}

void TestStackedPlots::axesCarryThreeDistinctLabels()
{
    QFETCH(AxisSpan, span);
    QFETCH(int, lengthPx);
    QFETCH(QStringList, labels);

    const vora::AxisTicks ticks = vora::axisTicks(span, lengthPx);
    QCOMPARE(ticks.labels.size(), ticks.values.size());
    QVERIFY2(ticks.values.size() >= 3, qPrintable(QStringList(ticks.labels.begin(), ticks.labels.end()).join(' ')));
    if (!labels.isEmpty())
        QCOMPARE(QStringList(ticks.labels.begin(), ticks.labels.end()), labels);
    const double step = ticks.values[1] - ticks.values[0];
    for (std::size_t i = 0; i < ticks.values.size(); ++i) {
        QVERIFY(ticks.values[i] >= span.lower && ticks.values[i] <= span.upper);
        // Written with a decimal comma, the label reads back as its value.
        const QString &label = ticks.labels[i];
        QVERIFY(!label.contains('.'));
        bool ok = false;
        const double read = QString(label).replace(',', '.').toDouble(&ok);
        QVERIFY(ok && std::abs(read - ticks.values[i]) < step / 100);
    }
    const QSet<QString> distinct(ticks.labels.begin(), ticks.labels.end());
    QCOMPARE(std::size_t(distinct.size()), ticks.labels.size());
}

void TestStackedPlots::aNewRunStartsUnzoomed_data()
{
    QTest::addColumn<bool>("newRun");  ///< clear() for a new run, or clearPlot() for one plot's values anew

    QTest::newRow("new run") << true;
    QTest::newRow("one plot's values anew") << false;
}

void TestStackedPlots::aNewRunStartsUnzoomed()
{
    QFETCH(bool, newRun);

    vora::StackedPlots plots(2);
    plots.resize(900, 500);
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    auto fill = [&](double seconds, double level) {
        plots.startSegment();
        for (int plot = 0; plot < 2; ++plot) {
            Points points;
            for (double t = 0; t <= seconds; t += 0.02)
                points.push_back({t, level + 0.1 * std::sin(t)});
            plots.append(plot, plots.segmentCount() - 1, points);
        }
        plots.update();
    };
    fill(100, 1);
    // Time zoomed with the wheel's way in, the first plot's values with a drag.
    plots.zoomTime({20, 30});
    const QRect area = plots.plotArea(0);
    const QPoint from(int(plots.pixelOfTime(22)), area.top() + 20);
    const QPoint to(int(plots.pixelOfTime(28)), area.bottom() - 20);
    QTest::mousePress(&plots, Qt::LeftButton, {}, from);
    QTest::mouseMove(&plots, to);
    QTest::mouseRelease(&plots, Qt::LeftButton, {}, to);
    const AxisSpan time = plots.visibleTime();
    const AxisSpan values = plots.visibleValues(0);
    QVERIFY(!plots.automaticRanges());
    QVERIFY(std::abs(time.lower - 22) < 0.1 && std::abs(time.upper - 28) < 0.1);

    if (newRun) {
        plots.clear();
        fill(50, 5);
        QVERIFY(plots.automaticRanges());
        const AxisSpan t = plots.visibleTime();
        QVERIFY(t.lower < 0 && t.upper > 50 && t.upper < 52);
        for (int plot = 0; plot < 2; ++plot) {
            const AxisSpan v = plots.visibleValues(plot);
            QVERIFY(v.lower < 4.9 && v.lower > 4.8 && v.upper > 5.1 && v.upper < 5.2);
        }
    } else {
        plots.clearPlot(0);
        plots.append(0, 0, Points{{25, 1.02}, {26, 1.03}});
        QVERIFY(!plots.automaticRanges());
        QCOMPARE(plots.visibleTime(), time);
        QCOMPARE(plots.visibleValues(0), values);
    }
}

void TestStackedPlots::aChosenStretchFollowsTheMouse()
{
    vora::StackedPlots plots(2);
    plots.resize(900, 500);
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    plots.startSegment();
    for (int plot = 0; plot < 2; ++plot) {
        Points points;
        for (double t = 0; t <= 100; t += 0.02)
            points.push_back({t, 1 + 0.1 * std::sin(t)});
        plots.append(plot, 0, points);
    }
    const QRect area = plots.plotArea(0);
    const auto at = [&](double t, int dy = 20) { return QPoint(int(std::lround(plots.pixelOfTime(t))), area.top() + dy); };
    const auto drag = [&](QPoint from, QPoint to, Qt::KeyboardModifiers keys = {}) {
        QTest::mousePress(&plots, Qt::LeftButton, keys, from);
        QTest::mouseMove(&plots, QPoint((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
        QTest::mouseMove(&plots, to);
        QTest::mouseRelease(&plots, Qt::LeftButton, keys, to);
    };
    // One press, a move to each of `through` in turn, and the release at the last.
    const auto dragAlong = [&](QPoint from, const QList<QPoint> &through) {
        QTest::mousePress(&plots, Qt::LeftButton, {}, from);
        for (const QPoint &to : through)
            QTest::mouseMove(&plots, to);
        QTest::mouseRelease(&plots, Qt::LeftButton, {}, through.last());
    };
    const double pixel = 100.0 / area.width() * 1.1;  // a pixel's time and a little
    const auto near = [&](AxisSpan span, double lower, double upper) {
        return std::abs(span.lower - lower) <= 2 * pixel && std::abs(span.upper - upper) <= 2 * pixel;
    };
    const QPoint low(0, area.height() - 40);  // a drag towards the lower right

    // Until the owner allows choosing, Shift changes nothing: the drag zooms.
    drag(at(20), at(40) + low, Qt::ShiftModifier);
    QVERIFY(!plots.hasSelection());
    QVERIFY(!plots.automaticRanges());
    plots.setAutomaticRanges();

    plots.setSelectable(true);
    QSignalSpy changes(&plots, &vora::StackedPlots::selectionChanged);
    drag(at(20), at(40) + low, Qt::ShiftModifier);
    QVERIFY(plots.hasSelection());
    QVERIFY2(near(plots.selection(), 20, 40), qPrintable(QStringLiteral("%1..%2").arg(plots.selection().lower).arg(plots.selection().upper)));
    QVERIFY(plots.automaticRanges());
    QVERIFY(changes.count() >= 1);

    // Shaded on both plots, under their lines: most of the band's pixels are its colour.
    QImage picture(plots.size(), QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        plots.render(painter, plots.size());
    }
    for (int plot = 0; plot < 2; ++plot) {
        const QRect a = plots.plotArea(plot);
        int shaded = 0;
        int all = 0;
        for (int x = int(plots.pixelOfTime(22)); x < int(plots.pixelOfTime(38)); x += 3) {
            for (int y = a.top() + 2; y < a.bottom() - 2; y += 3) {
                shaded += picture.pixelColor(x, y) == QColor(255, 214, 120);
                ++all;
            }
        }
        QVERIFY2(shaded > all * 3 / 4, qPrintable(QStringLiteral("plot %1: %2 of %3").arg(plot).arg(shaded).arg(all)));
    }

    // Either edge moves; dragged across the other, the two trade places.
    drag(at(40, 60), at(60, 60));
    QVERIFY(near(plots.selection(), 20, 60));
    drag(at(20, 60), at(70, 60));
    QVERIFY(near(plots.selection(), 60, 70));
    // Dragged on past the crossing, the edge in the hand goes on following the mouse and the
    // other stays where it was, whichever way and however often the mouse crosses it.
    dragAlong(at(70, 60), {at(65, 60), at(50, 60), at(40, 60)});
    QVERIFY2(near(plots.selection(), 40, 60), qPrintable(QStringLiteral("%1..%2").arg(plots.selection().lower).arg(plots.selection().upper)));
    dragAlong(at(40, 60), {at(50, 60), at(75, 60), at(55, 60), at(70, 60)});
    QVERIFY2(near(plots.selection(), 60, 70), qPrintable(QStringLiteral("%1..%2").arg(plots.selection().lower).arg(plots.selection().upper)));
    QVERIFY(plots.automaticRanges());

    // Inside it a plain drag still zooms; a click outside lets the stretch go and keeps the zoom.
    drag(at(62), at(68) + low);
    QVERIFY(!plots.automaticRanges());
    QVERIFY(plots.hasSelection());
    plots.zoomTime({50, 80});
    QTest::mouseClick(&plots, Qt::LeftButton, {}, at(55));
    QVERIFY(!plots.hasSelection());
    QVERIFY(!plots.automaticRanges());
    plots.setAutomaticRanges();

    // A click with Shift chooses nothing; the choosing button makes a plain drag choose.
    QTest::mouseClick(&plots, Qt::LeftButton, Qt::ShiftModifier, at(30));
    QVERIFY(!plots.hasSelection());
    plots.setChoosing(true);
    drag(at(30), at(50) + low);
    QVERIFY(near(plots.selection(), 30, 50));
    QVERIFY(plots.automaticRanges());

    // A new run has no stretch chosen.
    plots.clear();
    QVERIFY(!plots.hasSelection());
}

void TestStackedPlots::aFailedReductionComesBackToTheCaller_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("on the drawing thread") << int(vora::FailingPiece::Here);
    QTest::newRow("on the second thread") << int(vora::FailingPiece::There);
}

void TestStackedPlots::aFailedReductionComesBackToTheCaller()
{
    // Enough points that the lines are reduced on two threads: a failure in either half
    // comes out of the drawing, where the window's error handling sees it, and the plots
    // draw again once it is gone.
    QFETCH(int, piece);
    const Points points = rolls(400'000, 31);
    vora::StackedPlots plots(2);
    plots.resize(1000, 400);
    plots.setColour(0, QColor(0, 0, 255));
    plots.startSegment();
    plots.append(0, 0, std::span<const ChartPoint>(points.data(), points.size()));
    plots.append(1, 0, std::span<const ChartPoint>(points.data(), points.size()));
    vora::failPieceForTest(vora::FailingPiece(piece), "brak pamięci");
    QString told;
    try {
        pictureOf(plots);
    } catch (const std::runtime_error &error) {
        told = QString::fromUtf8(error.what());
    }
    vora::failPieceForTest(vora::FailingPiece::None);
    QCOMPARE(told, QStringLiteral("brak pamięci"));
    QVERIFY(!vora::pieceFailurePendingForTest());
    const QImage drawn = pictureOf(plots);
    int blue = 0;
    for (int x = 0; x < drawn.width(); ++x)
        for (int y = 0; y < drawn.height(); ++y)
            blue += isBlue(drawn.pixel(x, y));
    QVERIFY(blue > 1000);
}

QTEST_MAIN(TestStackedPlots)
#include "tst_stackedplots.moc"
