// Kept runs laid under the current one: their pixel columns, walked through block summaries,
// against the point store's for the same measurements handed over the normal way; what they do
// to the ranges; their ink, under the current run's, and the legend that names every run.

#include "chartpoints.h"
#include "keptlines.h"
#include "stackedplots.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

using vora::AxisSpan;
using vora::ChartPoint;
using vora::ChartPointStore;
using vora::ColumnRun;
using vora::KeptLine;
using vora::KeptLineShown;
using vora::KeptPoint;
using vora::PixelMapping;
using vora::PixelPoint;

namespace {

using Run = std::vector<KeptPoint>;

/// A kept run held in memory, read the way the motion results are.
class VectorSource : public vora::KeptLineSource {
public:
    explicit VectorSource(Run points) : points(std::move(points)) {}
    std::size_t size() const override { return points.size(); }
    void read(std::size_t first, std::size_t count, KeptPoint *out) const override
    {
        std::copy_n(points.begin() + std::ptrdiff_t(first), count, out);
    }
    Run points;
};

/// `v` on a grid of 1/4096, so that the plots' single precision holds it exactly.
double onGrid(double v)
{
    return std::round(v * 4096) / 4096;
}

/// A cart rolling down a ramp and put back, measured every 18 to 22 ms, in segments of about
/// `segment` measurements (1 to twice that). Segments shorter than `derivativesFrom` have no
/// velocity nor acceleration, the others no acceleration at their two first and last
/// measurements; a share `echoes` of the positions are false echoes. `scale` multiplies the
/// velocities.
Run keptRun(std::size_t count, std::size_t segment, double echoes, unsigned seed, std::size_t derivativesFrom = 9,
            double scale = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.002);
    std::uniform_real_distribution<double> share(0, 1);
    Run run;
    run.reserve(count);
    std::int64_t ms = 0;
    std::size_t length = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
        if (at == length) {
            length = 1 + random() % (2 * segment);
            at = 0;
        }
        KeptPoint p;
        p.t = double(ms) / 1000.0;
        p.breakBefore = at == 0;
        const double s = std::fmod(p.t, 4.7);
        p.values[0] = onGrid(0.3 + (s < 1 ? 0 : 0.125 * (s - 1) * (s - 1)) + noise(random));
        const bool derivatives = length >= derivativesFrom;
        p.values[1] = derivatives ? onGrid(scale * (s < 1 ? 0 : 0.25 * (s - 1)) + noise(random)) : NAN;
        p.values[2] = derivatives && at >= 2 && at + 2 < length ? onGrid(s < 1 ? 0 : 0.25 + 10 * noise(random)) : NAN;
        if (share(random) < echoes)
            p.values[0] = NAN;
        run.push_back(p);
        ms += 18 + std::int64_t(random() % 5);
    }
    return run;
}

/// Plot `plot`'s values of `run` as the plots keep the current run's: the values in single
/// precision, none for a missing one, a gap before each segment's first value but the first.
ChartPointStore storeOf(const Run &run, int plot)
{
    ChartPointStore store;
    std::vector<ChartPoint> points;
    bool pending = false;
    for (const KeptPoint &p : run) {
        pending = pending || p.breakBefore;
        const float v = float(p.values[plot]);
        if (!std::isfinite(v))
            continue;
        if (pending && !points.empty())
            points.push_back({p.t, NAN});
        pending = false;
        points.push_back({p.t, double(v)});
    }
    store.append(points);
    return store;
}

/// The plots' mapping for the time from `from` to `to` across 1800 px.
PixelMapping across(double from, double to)
{
    PixelMapping m;
    m.x = {from, 80, 1800 / (to - from)};
    m.y = {0, 500, -300};
    m.firstColumn = 78;
    m.lastColumn = 80 + 1800 + 2;
    return m;
}

/// The column of a point drawn at `px` as the walks count it.
int columnAt(const PixelMapping &m, double px)
{
    if (px < m.firstColumn)
        return m.firstColumn - 1;
    if (px >= m.lastColumn + 1)
        return m.lastColumn + 1;
    return int(std::floor(px));
}

/// The runs that a picture takes from `runs`: those on the plot, the one the line comes in by
/// and the one it goes out by where the line joins them to those on the plot. Nothing breaks
/// from before the first run.
std::vector<ColumnRun> seen(std::vector<ColumnRun> runs, const PixelMapping &m)
{
    if (!runs.empty())
        runs.front().breakBefore = true;
    std::vector<ColumnRun> out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int column = columnAt(m, runs[i].points[0].x);
        if (column >= m.firstColumn && column <= m.lastColumn) {
            out.push_back(runs[i]);
            continue;
        }
        const bool entry = column < m.firstColumn && i + 1 < runs.size()
                           && columnAt(m, runs[i + 1].points[0].x) > column && !runs[i + 1].breakBefore;
        const bool exit = column > m.lastColumn && i > 0 && columnAt(m, runs[i - 1].points[0].x) < column
                          && !runs[i].breakBefore;
        if (entry || exit)
            out.push_back(runs[i]);
    }
    return out;
}

/// Each plot column's lowest and highest value over the runs that start in it; an empty column
/// has low > high.
std::vector<std::pair<double, double>> columnExtents(const std::vector<ColumnRun> &runs, const PixelMapping &m)
{
    std::vector<std::pair<double, double>> out(std::size_t(m.lastColumn - m.firstColumn + 1), {HUGE_VAL, -HUGE_VAL});
    for (const ColumnRun &run : runs) {
        const int column = columnAt(m, run.points[0].x);
        if (column < m.firstColumn || column > m.lastColumn)
            continue;
        auto &[low, high] = out[std::size_t(column - m.firstColumn)];
        for (int k = 0; k < run.count; ++k) {
            low = std::min(low, run.points[k].y);
            high = std::max(high, run.points[k].y);
        }
    }
    return out;
}

/// Whether `kept` draws what `stored` does to a pixel sideways, as it may where a pixel column
/// holds many blocks of measurements: every column's ink of either lies within the other's ink
/// in that column and its two neighbours. The outermost columns are left out: there the line
/// also runs to the measurements beyond the view, which the two may take a block apart.
bool sameWithinAColumn(const std::vector<ColumnRun> &kept, const std::vector<ColumnRun> &stored,
                       const PixelMapping &m, QString *why)
{
    const auto a = columnExtents(kept, m);
    const auto b = columnExtents(stored, m);
    auto inside = [&](const std::vector<std::pair<double, double>> &x, const std::vector<std::pair<double, double>> &y,
                      const char *which) {
        for (std::size_t c = 1; c + 1 < x.size(); ++c) {
            if (x[c].first > x[c].second)
                continue;
            double low = HUGE_VAL;
            double high = -HUGE_VAL;
            for (std::size_t n = c == 0 ? 0 : c - 1; n <= std::min(c + 1, y.size() - 1); ++n) {
                low = std::min(low, y[n].first);
                high = std::max(high, y[n].second);
            }
            if (x[c].first < low - 1e-6 || x[c].second > high + 1e-6) {
                *why = QStringLiteral("column %1: %2 %3 to %4 outside %5 to %6")
                           .arg(int(c) + m.firstColumn).arg(QString::fromLatin1(which))
                           .arg(x[c].first).arg(x[c].second).arg(low).arg(high);
                return false;
            }
        }
        return true;
    };
    return inside(a, b, "kept") && inside(b, a, "stored");
}

/// Whether `kept` draws what `stored` does: run by run in the same columns, the same breaks,
/// the same ends, the same rows between lowest and highest. Otherwise `why` says where not.
bool sameColumns(const std::vector<ColumnRun> &kept, const std::vector<ColumnRun> &stored, const PixelMapping &m,
                 QString *why)
{
    const std::vector<ColumnRun> a = seen(kept, m);
    const std::vector<ColumnRun> b = seen(stored, m);
    auto close = [](double x, double y) { return std::abs(x - y) < 1e-6; };
    auto rows = [](const ColumnRun &run) {
        double low = run.points[0].y;
        double high = low;
        for (int k = 1; k < run.count; ++k) {
            low = std::min(low, run.points[k].y);
            high = std::max(high, run.points[k].y);
        }
        return std::pair(low, high);
    };
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const ColumnRun &x = a[i];
        const ColumnRun &y = b[i];
        const int column = columnAt(m, y.points[0].x);
        const QString where = QStringLiteral("run %1 (column %2): ").arg(i).arg(column);
        if (columnAt(m, x.points[0].x) != column || x.onPlot != y.onPlot) {
            *why = where + QStringLiteral("in column %1").arg(columnAt(m, x.points[0].x));
            return false;
        }
        if (x.breakBefore != y.breakBefore) {
            *why = where + QStringLiteral("break %1 against %2").arg(x.breakBefore).arg(y.breakBefore);
            return false;
        }
        const bool entry = column < m.firstColumn;
        const bool exit = column > m.lastColumn;
        const PixelPoint &xFirst = x.points[0];
        const PixelPoint &yFirst = y.points[0];
        const PixelPoint &xLast = x.points[x.count - 1];
        const PixelPoint &yLast = y.points[y.count - 1];
        if (x.count != y.count && !entry && !exit) {
            // Three points or more make a bar in the picture, fewer a line.
            *why = where + QStringLiteral("%1 points against %2").arg(x.count).arg(y.count);
            return false;
        }
        if (!entry && !(xFirst.x == yFirst.x && close(xFirst.y, yFirst.y))) {
            *why = where + QStringLiteral("first point %1, %2 against %3, %4")
                               .arg(xFirst.x).arg(xFirst.y).arg(yFirst.x).arg(yFirst.y);
            return false;
        }
        if (!exit && !(xLast.x == yLast.x && close(xLast.y, yLast.y))) {
            *why = where + QStringLiteral("last point %1, %2 against %3, %4")
                               .arg(xLast.x).arg(xLast.y).arg(yLast.x).arg(yLast.y);
            return false;
        }
        if (entry || exit)
            continue;
        const auto [xLow, xHigh] = rows(x);
        const auto [yLow, yHigh] = rows(y);
        if (!close(xLow, yLow) || !close(xHigh, yHigh)) {
            *why = where + QStringLiteral("rows %1 to %2 against %3 to %4").arg(xLow).arg(xHigh).arg(yLow).arg(yHigh);
            return false;
        }
    }
    if (a.size() != b.size()) {
        *why = QStringLiteral("%1 runs seen against %2").arg(a.size()).arg(b.size());
        return false;
    }
    return true;
}

/// The picture of `plots` at their own size.
QImage pictureOf(const vora::StackedPlots &plots)
{
    QImage image(plots.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    plots.render(painter, plots.size());
    return image;
}

/// Whether a pixel within `within` of `at` in `image` has the colour `colour`.
bool near(const QImage &image, QPointF at, QRgb colour, int within = 1)
{
    const QPoint p(int(std::floor(at.x())), int(std::floor(at.y())));
    for (int dy = -within; dy <= within; ++dy)
        for (int dx = -within; dx <= within; ++dx)
            if (image.rect().contains(p + QPoint(dx, dy)) && image.pixel(p + QPoint(dx, dy)) == colour)
                return true;
    return false;
}

/// Pixels of `colour` in `area` of `image`.
std::vector<QPoint> pixelsOf(const QImage &image, const QRect &area, QRgb colour)
{
    std::vector<QPoint> found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour)
                found.emplace_back(x, y);
    return found;
}

/// A solid bar of `colour` in `area` at least `length` px long and `thickness` px thick, as a
/// legend's swatch is and a one-pixel line never is, as far as it reaches right and down; an
/// empty rectangle where there is none.
QRect barOf(const QImage &image, const QRect &area, QRgb colour, int length = 18, int thickness = 3)
{
    for (int y = area.top(); y + thickness - 1 <= area.bottom(); ++y) {
        int runLength = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            bool solid = true;
            for (int k = 0; k < thickness && solid; ++k)
                solid = image.pixel(x, y + k) == colour;
            runLength = solid ? runLength + 1 : 0;
            if (runLength < length)
                continue;
            QRect bar(x - length + 1, y, length, thickness);
            auto solidRect = [&](const QRect &r) {
                for (int py = r.top(); py <= r.bottom(); ++py)
                    for (int px = r.left(); px <= r.right(); ++px)
                        if (!area.contains(px, py) || image.pixel(px, py) != colour)
                            return false;
                return true;
            };
            while (solidRect(QRect(bar.right() + 1, bar.top(), 1, bar.height())))
                bar.setRight(bar.right() + 1);
            while (solidRect(QRect(bar.left(), bar.bottom() + 1, bar.width(), 1)))
                bar.setBottom(bar.bottom() + 1);
            return bar;
        }
    }
    return {};
}

/// Hands `run` to plot k of `plots` as values[k], a segment per segment of the run.
void appendCurrent(vora::StackedPlots &plots, const Run &run)
{
    std::vector<ChartPoint> points[3];
    auto flush = [&] {
        for (int k = 0; k < 3; ++k) {
            if (!points[k].empty())
                plots.append(k, plots.segmentCount() - 1, points[k]);
            points[k].clear();
        }
    };
    for (const KeptPoint &p : run) {
        if (p.breakBefore || plots.segmentCount() == 0) {
            flush();
            plots.startSegment();
        }
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(p.values[k]))
                points[k].push_back({p.t, p.values[k]});
    }
    flush();
}

/// The lowest and highest value of `run` in `plot`.
AxisSpan valuesOf(const Run &run, int plot)
{
    AxisSpan span{HUGE_VAL, -HUGE_VAL};
    for (const KeptPoint &p : run) {
        if (std::isfinite(p.values[plot])) {
            span.lower = std::min(span.lower, p.values[plot]);
            span.upper = std::max(span.upper, p.values[plot]);
        }
    }
    return span;
}

bool covers(AxisSpan outer, AxisSpan inner)
{
    return outer.lower <= inner.lower && outer.upper >= inner.upper;
}

QString text(AxisSpan span)
{
    return QStringLiteral("%1 to %2").arg(span.lower).arg(span.upper);
}

/// Whether a small triangle of `colour` stands at the top edge of `area` in column `x`.
bool triangleAt(const QImage &image, const QRect &area, double x, QRgb colour)
{
    for (int k = 1; k <= 10; ++k) {
        int count = 0;
        for (int px = int(x) - 6; px <= int(x) + 6; ++px)
            count += image.pixel(px, area.top() + k) == colour;
        if (count >= 6)
            return true;
    }
    return false;
}

const QColor kPlotColours[3] = {QColor(0, 0, 255), QColor(0, 150, 0), QColor(200, 0, 200)};

/// Three plots of the current run in the colours above.
void setUp(vora::StackedPlots &plots)
{
    plots.resize(1000, 600);
    for (int k = 0; k < 3; ++k)
        plots.setColour(k, kPlotColours[k]);
}

} // namespace

Q_DECLARE_METATYPE(Run)

class TestKeptLines : public QObject {
    Q_OBJECT
private slots:
    void keptColumnsAreTheStoresColumns_data();
    void keptColumnsAreTheStoresColumns();
    void summaryStaysWithinItsBytesAndFollowsTheSource();
    void keptRunsWidenTheRanges_data();
    void keptRunsWidenTheRanges();
    void keptRunsDrawUnderTheCurrentOneWithALegend_data();
    void keptRunsDrawUnderTheCurrentOneWithALegend();
};

void TestKeptLines::keptColumnsAreTheStoresColumns_data()
{
    QTest::addColumn<Run>("run");
    QTest::addColumn<double>("from");  ///< the view's start, as a share of the run's time
    QTest::addColumn<double>("to");    ///< its end
    /// Measurement by measurement as the store gives them; else (many blocks to a column) to a
    /// pixel sideways.
    QTest::addColumn<bool>("exact");

    // A hundred measurements or so to a pixel column, whole blocks merged: a break now and then,
    // one in a few columns, several in every column.
    const Run longSegments = keptRun(200'000, 20'000, 0.01, 1);
    const Run someBreaks = keptRun(200'000, 400, 0.02, 2);
    const Run manyBreaks = keptRun(200'000, 30, 0.02, 3);
    QTest::newRow("zoomed out, long segments") << longSegments << 0.0 << 1.0 << false;
    QTest::newRow("zoomed out, a break in a few columns") << someBreaks << 0.0 << 1.0 << false;
    QTest::newRow("zoomed out, breaks in every column") << manyBreaks << 0.0 << 1.0 << false;
    QTest::newRow("zoomed out, a third of the positions echoes") << keptRun(200'000, 400, 0.3, 4) << 0.0 << 1.0 << false;
    // Blocks spanning columns, read measurement by measurement.
    QTest::newRow("zoomed in, about a measurement a column") << manyBreaks << 0.5 << 0.51 << true;
    QTest::newRow("zoomed in, a few dozen measurements") << manyBreaks << 0.5 << 0.5002 << true;
    QTest::newRow("between two measurements") << someBreaks << 0.5 << 0.500001 << true;
    // The line comes in from the left and goes out to the right.
    QTest::newRow("mid-run") << longSegments << 0.37 << 0.61 << false;
    QTest::newRow("mid-run, breaks in every column") << manyBreaks << 0.37 << 0.61 << false;
    // Short segments mostly lack a velocity: long stretches without one, breaks inside them,
    // across block edges and the view's.
    QTest::newRow("mid-run, short segments, few with a velocity") << keptRun(100'000, 6, 0.05, 5, 9) << 0.37 << 0.61 << true;
    QTest::newRow("zoomed in, short segments, few with a velocity") << keptRun(100'000, 6, 0.05, 5, 9) << 0.5 << 0.505 << true;
    // Long stretches of false echoes just before and after the view: the line comes in from
    // far left and goes out far right.
    Run echoes = keptRun(100'000, 1'000'000, 0, 8);
    for (std::size_t i = 0; i < echoes.size(); ++i)
        if ((i >= 40'000 && i < 50'000) || (i >= 55'000 && i < 70'000))
            echoes[i].values[0] = NAN;
    QTest::newRow("echoes all around the view's edges") << echoes << 0.45 << 0.6 << false;
    QTest::newRow("no acceleration anywhere, the run's ends in view")
        << keptRun(50'000, 500, 0.01, 6, SIZE_MAX) << -0.1 << 1.1 << true;
    QTest::newRow("a few measurements") << keptRun(150, 40, 0.05, 7) << 0.0 << 1.0 << true;
}

void TestKeptLines::keptColumnsAreTheStoresColumns()
{
    QFETCH(Run, run);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, exact);

    const VectorSource source(run);
    const KeptLine line(source);
    QCOMPARE(line.size(), run.size());
    const double span = run.back().t - run.front().t;
    const PixelMapping m = across(run.front().t + from * span, run.front().t + to * span);
    std::vector<ColumnRun> kept[3];
    std::vector<ColumnRun> *out[3] = {&kept[0], &kept[1], &kept[2]};
    line.decimate(m, out);
    for (int plot = 0; plot < 3; ++plot) {
        std::vector<ColumnRun> stored;
        storeOf(run, plot).decimateSortedAcrossGaps(m, stored, true);
        QString why;
        const bool same = exact ? sameColumns(kept[plot], stored, m, &why) : sameWithinAColumn(kept[plot], stored, m, &why);
        QVERIFY2(same, qPrintable(QStringLiteral("plot %1, ").arg(plot) + why));
    }
}

void TestKeptLines::summaryStaysWithinItsBytesAndFollowsTheSource()
{
    VectorSource source(keptRun(1'000'000, 3'000, 0.01, 11));
    KeptLine line(source);
    // A kept run may cost 8 bytes a measurement beyond its motion, the run's own bits included.
    QVERIFY2(line.bytes() <= source.size() * 5, qPrintable(QStringLiteral("%1 bytes").arg(line.bytes())));
    QCOMPARE(line.firstTime(), source.points.front().t);
    QCOMPARE(line.lastTime(), source.points.back().t);

    // The results computed anew: the positions a metre further, the run a measurement shorter.
    const AxisSpan before = valuesOf(source.points, 0);
    for (KeptPoint &p : source.points)
        p.values[0] += 1;
    source.points.pop_back();
    line.rebuild();
    QCOMPARE(line.size(), source.points.size());
    QCOMPARE(line.lastTime(), source.points.back().t);
    const vora::PointBounds after = line.valueBounds(0);
    QCOMPARE(after.minY, before.lower + 1);
    QCOMPARE(after.maxY, before.upper + 1);
    const PixelMapping m = across(0, line.lastTime());
    std::vector<ColumnRun> kept;
    std::vector<ColumnRun> stored;
    std::vector<ColumnRun> *out[1] = {&kept};
    line.decimate(m, out);
    storeOf(source.points, 0).decimateSortedAcrossGaps(m, stored, true);
    QString why;
    QVERIFY2(sameWithinAColumn(kept, stored, m, &why), qPrintable(why));
}

void TestKeptLines::keptRunsWidenTheRanges_data()
{
    QTest::addColumn<Run>("current");
    QTest::addColumn<Run>("kept");
    QTest::addColumn<int>("plot");   ///< whose values the kept run reaches beyond the current's
    QTest::addColumn<int>("spike");  ///< a measurement of the kept run with a value far off, or -1

    const Run current = keptRun(3'000, 1'000, 0.01, 21);  // about a minute
    QTest::newRow("a longer kept run") << current << keptRun(9'000, 1'000, 0.01, 22) << 0 << -1;
    QTest::newRow("a kept run with larger velocities")
        << current << keptRun(3'000, 1'000, 0.01, 23, 9, 4.0) << 1 << -1;
    Run spiked = keptRun(3'000, 1'000, 0.01, 24);
    spiked[1'500].values[0] = 100;
    QTest::newRow("a spike in a kept run") << current << spiked << 0 << 1'500;
}

void TestKeptLines::keptRunsWidenTheRanges()
{
    QFETCH(Run, current);
    QFETCH(Run, kept);
    QFETCH(int, plot);
    QFETCH(int, spike);

    vora::StackedPlots plots(3);
    setUp(plots);
    appendCurrent(plots, current);
    const AxisSpan time = plots.visibleTime();
    std::vector<AxisSpan> values;
    for (int k = 0; k < 3; ++k)
        values.push_back(plots.visibleValues(k));

    const VectorSource source(kept);
    const KeptLine line(source);
    const QColor colour(255, 140, 0);
    plots.setKeptLines({{&line, colour, QStringLiteral("Seria 1")}});
    // Time covers both runs; the values their bulk, the spike left out but marked at the edge
    // in the kept run's colour.
    const AxisSpan both{0, std::max(current.back().t, kept.back().t)};
    QVERIFY2(covers(plots.visibleTime(), both), qPrintable(text(plots.visibleTime())));
    Run bulk = kept;
    if (spike >= 0)
        bulk[std::size_t(spike)].values[plot] = NAN;
    AxisSpan wanted = valuesOf(bulk, plot);
    wanted = {std::min(wanted.lower, values[std::size_t(plot)].lower), std::max(wanted.upper, values[std::size_t(plot)].upper)};
    const AxisSpan shown = plots.visibleValues(plot);
    QVERIFY2(covers(shown, wanted) && shown.upper - shown.lower < 1.1 * (wanted.upper - wanted.lower),
             qPrintable(text(shown) + QStringLiteral(" for ") + text(wanted)));
    if (spike >= 0) {
        const QImage picture = pictureOf(plots);
        QVERIFY(triangleAt(picture, plots.plotArea(plot), plots.pixelOfTime(kept[std::size_t(spike)].t), colour.rgb()));
    }

    // Without kept runs the ranges are the current run's again.
    plots.setKeptLines({});
    QCOMPARE(plots.visibleTime(), time);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(plots.visibleValues(k), values[std::size_t(k)]);
}

void TestKeptLines::keptRunsDrawUnderTheCurrentOneWithALegend_data()
{
    QTest::addColumn<QString>("currentName");

    QTest::newRow("the current run named") << QStringLiteral("Seria 3 (bieżąca)");
    QTest::newRow("the current run unnamed") << QString();
}

void TestKeptLines::keptRunsDrawUnderTheCurrentOneWithALegend()
{
    QFETCH(QString, currentName);

    // Slow waves a little apart, so that each line shows. The first kept run's positions are
    // the current run's exactly, its other values lower: in the top plot the current run hides
    // it, below it shows. The second kept run lies above the current one and lasts longer.
    auto waves = [](std::size_t count, double lift) {
        Run run;
        for (std::size_t i = 0; i < count; ++i) {
            KeptPoint p;
            p.t = 0.02 * double(i);
            p.breakBefore = i % 500 == 0;
            p.values[0] = onGrid(1 + 0.3 * std::sin(p.t / 5) + lift);
            p.values[1] = onGrid(0.06 * std::cos(p.t / 5) + 0.2 * lift);
            p.values[2] = onGrid(-0.012 * std::sin(p.t / 5) + 0.04 * lift);
            run.push_back(p);
        }
        return run;
    };
    const Run current = waves(2'000, 0);
    Run under = waves(2'000, -1);
    for (std::size_t i = 0; i < under.size(); ++i)
        under[i].values[0] = current[i].values[0];
    const Run other = waves(3'000, 1);
    const VectorSource underSource(under);
    const VectorSource otherSource(other);
    const KeptLine underLine(underSource);
    const KeptLine otherLine(otherSource);
    const QColor underColour(255, 140, 0);
    const QColor otherColour(0, 170, 170);

    vora::StackedPlots plots(3);
    setUp(plots);
    appendCurrent(plots, current);
    plots.setCurrentName(currentName);
    plots.setKeptLines({{&underLine, underColour, QStringLiteral("Seria 1")},
                        {&otherLine, otherColour, QStringLiteral("Seria 2")}});
    const QImage picture = pictureOf(plots);

    // Each kept run's ink where its measurements are, in its colour.
    auto shows = [&](const Run &run, int plot, QRgb colour) {
        int found = 0;
        int tried = 0;
        for (std::size_t i = 0; i < run.size(); i += 97) {
            if (!std::isfinite(run[i].values[plot]))
                continue;
            ++tried;
            found += near(picture, {plots.pixelOfTime(run[i].t), plots.pixelOfValue(plot, run[i].values[plot])}, colour);
        }
        return QStringLiteral("%1 of %2").arg(found).arg(tried) + (found >= tried * 9 / 10 ? QString() : QStringLiteral(" missing"));
    };
    for (int plot = 0; plot < 3; ++plot) {
        const QString otherShown = shows(other, plot, otherColour.rgb());
        QVERIFY2(!otherShown.endsWith(QStringLiteral("missing")), qPrintable(QStringLiteral("plot %1: ").arg(plot) + otherShown));
    }
    const QString underShown = shows(under, 1, underColour.rgb());
    QVERIFY2(!underShown.endsWith(QStringLiteral("missing")), qPrintable(underShown));

    // The legend: in the top plot a swatch per kept run, its name beside it; the current run's
    // row with the three plots' colours side by side only where it has a name.
    const QRect top = plots.plotArea(0);
    QRect swatches[2];
    const QColor colours[2] = {underColour, otherColour};
    for (int k = 0; k < 2; ++k) {
        swatches[k] = barOf(picture, top, colours[k].rgb());
        QVERIFY2(!swatches[k].isEmpty(), qPrintable(QStringLiteral("no swatch of kept run %1").arg(k + 1)));
        const QRect name(swatches[k].right() + 3, swatches[k].top() - 4, 60, swatches[k].height() + 8);
        int dark = 0;
        for (int y = name.top(); y <= name.bottom(); ++y)
            for (int x = name.left(); x <= name.right(); ++x)
                dark += qGray(picture.pixel(x, y)) < 100;
        QVERIFY2(dark >= 10, qPrintable(QStringLiteral("no name beside swatch %1").arg(k + 1)));
    }
    QVERIFY(swatches[1].top() > swatches[0].top());
    const QRect currentSwatch = barOf(picture, top, kPlotColours[0].rgb(), 8, 4);
    QCOMPARE(!currentSwatch.isEmpty(), !currentName.isEmpty());
    if (!currentSwatch.isEmpty()) {
        QVERIFY(currentSwatch.top() < swatches[0].top());
        const QRect rest(currentSwatch.right() + 1, currentSwatch.top(), 20, currentSwatch.height());
        QVERIFY(!barOf(picture, rest, kPlotColours[1].rgb(), 8, 4).isEmpty());
        QVERIFY(!barOf(picture, rest, kPlotColours[2].rgb(), 8, 4).isEmpty());
    }
    // Under the current run: in the top plot nothing of the first kept run shows but its swatch.
    for (const QPoint &p : pixelsOf(picture, top, underColour.rgb()))
        QVERIFY2(swatches[0].contains(p), qPrintable(QStringLiteral("kept ink over the current run at %1, %2").arg(p.x()).arg(p.y())));

    // Without kept runs: neither their ink nor a legend.
    plots.setKeptLines({});
    const QImage without = pictureOf(plots);
    QVERIFY(pixelsOf(without, without.rect(), underColour.rgb()).empty());
    QVERIFY(pixelsOf(without, without.rect(), otherColour.rgb()).empty());
    QVERIFY(barOf(without, top, kPlotColours[0].rgb(), 8, 4).isEmpty());
}

QTEST_MAIN(TestKeptLines)
#include "tst_keptlines.moc"
