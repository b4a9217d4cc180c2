#include "stackedplots.h"

#include "bothatonce.h"
#include "mousedrag.h"

#include "thinline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

namespace vora {

namespace {

constexpr int kTopRoom = 10;       ///< above the first plot, px
constexpr int kRightRoom = 16;     ///< right of the plots, px
constexpr int kBetween = 10;       ///< between two plots, px
constexpr int kBottomRoom = 44;    ///< below the last plot: time labels and title, px
constexpr int kTickLength = 4;     ///< px
constexpr int kValueTickSpacing = 45;  ///< about this far apart go the value ticks, px
constexpr int kTimeTickSpacing = 90;   ///< and the time ticks, at least, px
const QColor kFrame(0, 0, 0);
const QColor kGrid(225, 225, 225);
const QColor kCrosshair(120, 120, 120);
/// The chosen stretch: a pale amber band, its edges darker and thick enough to be seen (and
/// grabbed) from the back of a classroom.
const QColor kSelectionFill(255, 214, 120);
const QColor kSelectionEdge(214, 140, 0);
constexpr int kSelectionEdgeWidth = 3;
/// How far from an edge of the stretch a press still takes hold of it, px.
constexpr int kEdgeGrip = 8;
/// A fit drawn over a plot: dashed, wide enough to stand out above the line it follows.
constexpr int kOverlayWidth = 3;
const QColor kTangentColour(0, 0, 0);
/// Light ink lies this share of the way from the plot's colour to white: clearly paler than
/// the normal line, still a colour of its own on a washed-out projector.
constexpr double kLightShare = 0.5;
const QColor kMark(230, 0, 0);      ///< rings of marked points and their edge triangles
constexpr double kMarkRadius = 5;   ///< px
constexpr int kMarkPen = 2;         ///< px
/// Edge triangles of one plot edge stand at least this far apart, px: a stretch of line beyond
/// the range gets a row of them, not a solid bar.
constexpr int kEdgeSpacing = 8;
/// The automatic value range leaves out, at either end, the extremes of one column in this
/// many pixel columns with ink (about 1.6 %) ...
constexpr std::size_t kTrimEvery = 64;
/// ... and takes back those that lie within this share of the rest's span beyond it.
constexpr double kReach = 0.5;
/// The narrowest span an axis is zoomed to, as a share of the largest magnitude on it (or of
/// one): its tick labels still tell apart in a double's digits.
constexpr double kNarrowest = 1e-9;
/// The legend: a white box, a little see-through, a few pixels inside the top plot's frame;
/// each row a swatch thick and long enough to tell its colour from the back of a classroom.
const QColor kLegendFill(255, 255, 255, 235);
const QColor kLegendEdge(150, 150, 150);
constexpr int kLegendInset = 6;    ///< from the frame, px
constexpr int kLegendPadding = 6;  ///< inside the box, px
constexpr int kSwatchLength = 24;  ///< px; the current run's three colours take a third each
constexpr int kSwatchThickness = 5;  ///< px
constexpr int kSwatchGap = 7;      ///< between a swatch and its name, px
/// The kept runs' values are those of the top three plots.
constexpr int kKeptPlots = 3;

QColor lightInk(const QColor &colour)
{
    auto towardsWhite = [](int c) { return int(std::lround(c + (255 - c) * kLightShare)); };
    return QColor(towardsWhite(colour.red()), towardsWhite(colour.green()), towardsWhite(colour.blue()));
}

/// `span`, widened about its middle where it is narrower than an axis can label.
AxisSpan legible(AxisSpan span)
{
    const double narrowest = kNarrowest * std::max({1.0, std::abs(span.lower), std::abs(span.upper)});
    if (span.upper - span.lower >= narrowest)
        return span;
    const double middle = span.lower / 2 + span.upper / 2;
    return {middle - narrowest / 2, middle + narrowest / 2};
}

/// The 1, 2 or 5 times a power of ten next below `step` (which is one of them).
double smallerStep(double step)
{
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double factor = step / power;
    return factor > 4 ? 2 * power : factor > 1.5 ? power : 0.5 * power;
}

/// Where an axis' range comes from, for a plot's automatic values.
///
/// The rule: take each pixel column's lowest and highest value over the time shown; leave out
/// the n / kTrimEvery lowest column minima and as many highest column maxima (n columns with
/// ink); what remains spans the bulk. Then take back every column extreme that lies within
/// kReach of the bulk's span beyond it, so values that genuinely spread keep all of them and
/// only extremes far off (a spike of ten or a hundred times the rest) stay out. The caller adds
/// its margin of a few pixels. `lows` and `highs` are reordered.
AxisSpan bulkOf(std::vector<double> &lows, std::vector<double> &highs)
{
    const std::size_t k = lows.size() / kTrimEvery;
    std::nth_element(lows.begin(), lows.begin() + std::ptrdiff_t(k), lows.end());
    std::nth_element(highs.begin(), highs.begin() + std::ptrdiff_t(k), highs.end(), std::greater<>());
    const double bulkLow = lows[k];
    const double bulkHigh = highs[k];
    const double reach = kReach * (bulkHigh - bulkLow);
    double lower = bulkLow;
    double upper = bulkHigh;
    for (double v : lows)
        if (v >= bulkLow - reach)
            lower = std::min(lower, v);
    for (double v : highs)
        if (v <= bulkHigh + reach)
            upper = std::max(upper, v);
    return {lower, upper};
}

/// A small triangle at the plot's top (or bottom) edge in column `x`, pointing out of the plot:
/// something lies beyond the range there.
void edgeTriangle(QPainter &painter, double x, const QRect &area, bool above)
{
    const double tip = above ? area.top() + 2 : area.bottom() - 1;
    const double base = above ? tip + 7 : tip - 7;
    const QPointF corners[3] = {{x, tip}, {x - 5, base}, {x + 5, base}};
    painter.drawPolygon(corners, 3);
}

/// A plot's settled points, over all its segments. Normal and light points lie in stores of
/// their own, one of each for the whole plot, so both inks are drawn through the level-of-detail
/// walk and a picture costs about the plot's width however many segments the line has. A gap
/// breaks a store's line: before the first points of each segment, before each normal stretch
/// that follows a light one, and between light stretches; each light stretch keeps its normal
/// neighbours at both ends, so the inks meet.
///
/// Segments are filled in turn: points go to the segment the last ones went to or to a later one
/// (after clear(), from the first one again). Points handed to an earlier segment still begin a
/// piece of line of their own, only not joined to that segment's other points.
struct Line {
    ChartPointStore normal;         ///< the normal points, a gap before each piece
    ChartPointStore light;          ///< the light stretches with their normal neighbours, a gap before each
    std::vector<ChartPoint> marks;  ///< settled marks of every segment, in time order
    PointBounds markBounds;         ///< extent of the marks
    std::size_t count = 0;          ///< points handed over, normal and light
    int segment = -1;               ///< the segment the last points went to, -1 before any
    bool hasLast = false;           ///< a point went to that segment
    ChartPoint last;                ///< the last one
    bool lastLight = false;         ///< it was light
    bool breakNormal = false;       ///< the normal store's next point begins a piece of line
    bool breakLight = false;        ///< likewise the light store's
    double normalEnd = -HUGE_VAL;   ///< time of the normal store's last point, s
    double lightEnd = -HUGE_VAL;    ///< likewise of the light store's, s
    /// Time never went back in either store, across segments too: a pixel column's points,
    /// whatever their segments, then lie side by side there.
    bool inOrder = true;

    void append(int toSegment, std::span<const ChartPoint> points, bool isLight)
    {
        if (points.empty())
            return;
        if (toSegment != segment) {
            segment = toSegment;
            hasLast = false;
            lastLight = false;
            breakNormal = breakLight = true;
        }
        if (!isLight) {
            if (hasLast && lastLight) {
                add(light, lightEnd, breakLight, points.first(1));
                breakNormal = true;
            }
            add(normal, normalEnd, breakNormal, points);
        } else {
            if (hasLast && !lastLight) {
                breakLight = true;
                add(light, lightEnd, breakLight, std::span<const ChartPoint>(&last, 1));
            }
            add(light, lightEnd, breakLight, points);
        }
        count += points.size();
        hasLast = true;
        last = points.back();
        lastLight = isLight;
    }

    /// Removes every point and mark; `keepMemory` for as many points to come again.
    void clear(bool keepMemory)
    {
        if (keepMemory) {
            normal.clearKeepingMemory();
            light.clearKeepingMemory();
            marks.clear();
        } else {
            normal.clear();
            light.clear();
            marks = {};
        }
        markBounds = {};
        count = 0;
        segment = -1;
        hasLast = false;
        lastLight = false;
        breakNormal = breakLight = false;
        normalEnd = lightEnd = -HUGE_VAL;
        inOrder = true;
    }

    /// Runs per pixel column of `mapping` of the light store if `ofLight`, else of the normal.
    void decimate(const PixelMapping &mapping, bool ofLight, std::vector<ColumnRun> &runs) const
    {
        const ChartPointStore &store = ofLight ? light : normal;
        // A line whose time went back somewhere has a column's points in more than one place:
        // it is walked piece by piece, at a cost that grows with the pieces.
        if (inOrder)
            store.decimateSortedAcrossGaps(mapping, runs, true);
        else
            store.decimateSorted(mapping, runs, true);
    }

private:
    /// Appends `points` to `store`, after a gap where `pieceEnds` (then no more), keeping `end`.
    void add(ChartPointStore &store, double &end, bool &pieceEnds, std::span<const ChartPoint> points)
    {
        constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
        if (pieceEnds) {
            // At the next point's time, so that time still never goes back.
            if (store.size() > 0)
                store.append(ChartPoint{points.front().x, kGap});
            pieceEnds = false;
        }
        if (points.front().x < end)
            inOrder = false;
        store.append(points);
        end = points.back().x;
    }
};

/// Adds the point `point` (x already in px) as a run of its own, after a break if `breakBefore`.
void addRun(std::vector<ColumnRun> &runs, PixelPoint point, bool &breakBefore)
{
    ColumnRun &run = runs.emplace_back();
    run.points[0] = point;
    run.count = 1;
    run.breakBefore = breakBefore && runs.size() > 1;
    breakBefore = false;
}

/// The rows from the lowest to the highest point of `run`, px.
std::pair<double, double> rowsOf(const ColumnRun &run)
{
    double low = run.points[0].y;
    double high = low;
    for (int k = 1; k < run.count; ++k) {
        low = std::min(low, run.points[k].y);
        high = std::max(high, run.points[k].y);
    }
    return {low, high};
}

/// Drops the breaks between runs (values already in rows) that hide nothing. A run's points are
/// joined inside its pixel column, so its ink covers every row from its lowest point to its
/// highest; where the line from one run's last point to the next one's first, in the same or
/// the next column, keeps within the rows both runs cover, joining them draws no pixel more.
/// A line broken at every column (the light ink of tens of thousands of short segments, a few
/// in each column) would otherwise be drawn as that many pieces, each on its own.
void joinWhereNothingShows(std::vector<ColumnRun> &runs)
{
    for (std::size_t r = 1; r < runs.size(); ++r) {
        ColumnRun &run = runs[r];
        const ColumnRun &before = runs[r - 1];
        if (!run.breakBefore || run.count < 2 || before.count < 2 || !run.onPlot || !before.onPlot)
            continue;
        const double column = std::floor(before.points[0].x);
        const double next = std::floor(run.points[0].x);
        if (next != column && next != column + 1)
            continue;
        const auto [lowBefore, highBefore] = rowsOf(before);
        const auto [low, high] = rowsOf(run);
        const double from = before.points[before.count - 1].y;
        const double to = run.points[0].y;
        // Half a row inside both, so that rounding at either end of the line stays in them too.
        if (std::min(from, to) >= std::max(lowBefore, low) + 0.5
            && std::max(from, to) <= std::min(highBefore, high) - 0.5)
            run.breakBefore = false;
    }
}

/// A mark's ring, drawn once for the device's pixel ratio `ratio` and then copied to every
/// mark: a thousand rings per picture cost a thousand copies of a small image, not a thousand
/// curves laid out and filled.
QImage ringImage(qreal ratio)
{
    const int side = int(std::ceil(2 * (kMarkRadius + kMarkPen)));
    QImage ring(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    ring.setDevicePixelRatio(ratio);
    ring.fill(Qt::transparent);
    QPainter painter(&ring);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kMark, kMarkPen));
    painter.drawEllipse(QPointF(side / 2.0, side / 2.0), kMarkRadius, kMarkRadius);
    return ring;
}

/// Keeps `marks` in time order after `from` more were added at their end.
void keepInOrder(std::vector<ChartPoint> &marks, std::size_t from)
{
    auto byTime = [](const ChartPoint &a, const ChartPoint &b) { return a.x < b.x; };
    const auto middle = marks.begin() + std::ptrdiff_t(from);
    if (middle == marks.end()
        || (std::is_sorted(middle, marks.end(), byTime) && (from == 0 || !byTime(*middle, *(middle - 1)))))
        return;
    std::stable_sort(middle, marks.end(), byTime);
    std::inplace_merge(marks.begin(), middle, marks.end(), byTime);
}

/// From this many settled points on, the plots' lines are reduced on two threads.
constexpr std::size_t kManyPoints = 200'000;

/// Runs task(0) to task(count - 1), each once, on this thread and one more if `twoThreads`.
template <class Task>
void runTasks(int count, bool twoThreads, Task &&task)
{
    std::atomic<int> next{0};
    auto work = [&] {
        for (int k = next++; k < count; k = next++)
            task(k);
    };
    bothAtOnce(work, work, twoThreads && count > 1);
}

} // namespace

AxisTicks axisTicks(AxisSpan span, int lengthPx, int spacingPx)
{
    AxisTicks ticks;
    const double size = span.upper - span.lower;
    if (!(size > 0) || !std::isfinite(size))
        return ticks;
    const double wanted = std::max(3, lengthPx / std::max(1, spacingPx));
    const double raw = size / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= raw * (1 - 1e-9))
            break;
    }
    // Ticks are whole multiples of the step: counted, not added up, so none drifts.
    auto first = [&] { return std::ceil(span.lower / step - 1e-9); };
    auto last = [&] { return std::floor(span.upper / step + 1e-9); };
    while (last() - first() + 1 < 3 && step > 0)
        step = smallerStep(step);
    // A span only a few of a double's last digits wide (narrower than zooming allows) cannot
    // be counted off in such steps: no ticks, rather than an endless count.
    if (!(std::abs(first()) < 1e15 && std::abs(last()) < 1e15))
        return ticks;
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    for (double k = first(); k <= last(); ++k) {
        const double v = k * step;
        ticks.values.push_back(v);
        ticks.labels.push_back(QString::number(v, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(',')));
    }
    return ticks;
}

struct StackedPlots::Plot {
    QString title;
    QColor colour{0, 0, 255};
    Line settled;                   ///< the points and marks that no longer change, of every segment
    std::vector<ChartPoint> tail;   ///< the last segment's points that may still change
    std::size_t tailLightFrom = SIZE_MAX;  ///< the tail's points from this index on are light
    std::vector<ChartPoint> tailMarks;  ///< marks that may still change, in time order
    bool yAutomatic = true;         ///< values follow the points
    AxisSpan ySpan;                 ///< values shown when not automatic
    mutable AxisSpan yShown;        ///< values shown at the last layout
    // Working memory, reused for every picture.
    mutable std::vector<ColumnRun> normalRuns;  ///< normal ink per pixel column
    mutable std::vector<ColumnRun> lightRuns;   ///< light ink likewise
    mutable std::vector<std::vector<ColumnRun>> keptRuns;  ///< each kept run's ink likewise
    mutable std::vector<std::uint8_t> keptBeyond;  ///< per column, where a kept run's ink lies beyond an edge
    mutable std::vector<double> columnLow;   ///< lowest value per pixel column of the plot
    mutable std::vector<double> columnHigh;  ///< highest likewise
    mutable std::vector<double> lows;        ///< the lowest values of the columns with ink
    mutable std::vector<double> highs;       ///< their highest
    mutable std::vector<std::uint8_t> beyond;  ///< per column, which ink lies beyond which edge
    mutable std::vector<std::uint8_t> marked;  ///< per column, which mark is drawn there
    mutable QImage ring;                     ///< a mark's ring, at the last picture's pixel ratio
    mutable QPolygonF line;                  ///< a piece of line being drawn
    std::vector<ChartPoint> overlay;         ///< drawn dashed above the line, in time order
    std::vector<ChartPoint> tangent;         ///< drawn solid in black above everything
    mutable std::vector<ColumnInk> ink;      ///< the line's ink per column
    mutable InkFill fills;                   ///< fills its ink

    /// Forgets the tail and its marks.
    void clearTail()
    {
        tail.clear();
        tailLightFrom = SIZE_MAX;
        tailMarks.clear();
    }

    /// Extent of the tail's points from `from` to `to`. The tail is a few dozen points that
    /// change with every measurement: its extent is taken when a picture asks for it, not
    /// every time it is replaced.
    static PointBounds boundsOf(const std::vector<ChartPoint> &points, std::size_t from, std::size_t to)
    {
        PointBounds bounds;
        for (std::size_t i = from; i < std::min(to, points.size()); ++i)
            bounds.add(points[i].x, points[i].y);
        return bounds;
    }

    /// Extent of everything the time axis shows: points of both inks and marks.
    PointBounds timeBounds() const
    {
        PointBounds all = boundsOf(tail, 0, SIZE_MAX);
        all.add(boundsOf(tailMarks, 0, SIZE_MAX));
        all.add(settled.normal.bounds());
        all.add(settled.light.bounds());
        all.add(settled.markBounds);
        return all;
    }

    /// Values of the normal points or, where there are none, of the light ones.
    PointBounds valueBounds() const
    {
        PointBounds normal = boundsOf(tail, 0, tailLightFrom);
        PointBounds light = boundsOf(tail, 0, SIZE_MAX);
        normal.add(settled.normal.bounds());
        light.add(settled.light.bounds());
        return normal.emptyY ? light : normal;
    }

    /// Reduces the settled points of one ink to their runs per pixel column of `mapping`, whose
    /// values stay in the plot's units (its y is one to one).
    void reduceSettled(const PixelMapping &mapping, bool ofLight) const
    {
        settled.decimate(mapping, ofLight, ofLight ? lightRuns : normalRuns);
    }

    /// Adds the tail, of segment `lastSegment`, to the runs of reduceSettled().
    void reduceTail(const PixelMapping &mapping, int lastSegment) const
    {
        if (tail.empty())
            return;
        // The tail goes on from the last settled point where that is of the same segment,
        // split between the inks as the stores split their points.
        const bool goesOn = settled.hasLast && settled.segment == lastSegment;
        bool hasPrevious = goesOn;
        PixelPoint previous{mapping.x.pixel(settled.last.x), settled.last.y};
        bool previousLight = settled.lastLight;
        bool breakNormal = !goesOn;
        bool breakLight = !goesOn;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const ChartPoint &q = tail[i];
            if (std::isnan(q.y)) {
                breakNormal = breakLight = true;
                hasPrevious = false;
                continue;
            }
            const PixelPoint point{mapping.x.pixel(q.x), q.y};
            const bool isLight = i >= tailLightFrom;
            if (!isLight) {
                if (hasPrevious && previousLight) {
                    addRun(lightRuns, point, breakLight);
                    breakNormal = true;
                }
                addRun(normalRuns, point, breakNormal);
            } else {
                if (hasPrevious && !previousLight) {
                    breakLight = true;
                    addRun(lightRuns, previous, breakLight);
                }
                addRun(lightRuns, point, breakLight);
            }
            hasPrevious = true;
            previous = point;
            previousLight = isLight;
        }
    }

    /// Gathers the lowest and highest value of each pixel column of `area` that `runs` reach.
    void gatherColumns(const std::vector<ColumnRun> &runs, const QRect &area) const
    {
        gatherColumns(std::span(&runs, 1), area, 0);
    }

    /// The same over `runs` and the first `kept` of keptRuns together.
    void gatherColumns(std::span<const std::vector<ColumnRun>> runs, const QRect &area, std::size_t kept) const
    {
        const int width = area.width();
        columnLow.assign(std::size_t(width), HUGE_VAL);
        columnHigh.assign(std::size_t(width), -HUGE_VAL);
        for (const auto &line : runs)
            addColumns(line, width, area.left());
        for (std::size_t k = 0; k < std::min(kept, keptRuns.size()); ++k)
            addColumns(keptRuns[k], width, area.left());
        lows.clear();
        highs.clear();
        for (std::size_t c = 0; c < std::size_t(width); ++c) {
            if (columnLow[c] <= columnHigh[c]) {
                lows.push_back(columnLow[c]);
                highs.push_back(columnHigh[c]);
            }
        }
    }

    /// Widens columnLow and columnHigh by `runs`.
    void addColumns(const std::vector<ColumnRun> &runs, int width, int left) const
    {
        for (const ColumnRun &run : runs) {
            const int c = int(std::floor(run.points[0].x)) - left;
            if (c < 0 || c >= width)
                continue;
            for (int k = 0; k < run.count; ++k) {
                const double y = run.points[k].y;
                if (!std::isfinite(y))
                    continue;
                columnLow[std::size_t(c)] = std::min(columnLow[std::size_t(c)], y);
                columnHigh[std::size_t(c)] = std::max(columnHigh[std::size_t(c)], y);
            }
        }
    }

    /// The automatic values for `area`, from the runs reduce() left: the bulk of the normal
    /// points and the kept runs' (`kept`, this plot being plot `index`) shown, with the light
    /// ones that lie within kReach of its span beyond it (the highest speed of a cart's roll is
    /// its last, fitted from one side, and must be seen inside the plot; an uncertain value far
    /// off is not); of the light ones where none of those is shown; kDataInset pixels inside
    /// the frame.
    AxisSpan automaticValues(const QRect &area, int index, const std::vector<KeptLineShown> &kept) const
    {
        gatherColumns(std::span(&normalRuns, 1), area, kept.size());
        if (lows.empty())
            gatherColumns(lightRuns, area);
        PointBounds values;
        if (lows.empty()) {
            values = valueBounds();
            for (const KeptLineShown &line : kept) {
                if (values.emptyY && line.line)
                    values.add(line.line->valueBounds(index));
            }
        } else {
            AxisSpan bulk = bulkOf(lows, highs);
            const double reach = kReach * (bulk.upper - bulk.lower);
            gatherColumns(lightRuns, area);
            for (double v : lows)
                if (v >= bulk.lower - reach)
                    bulk.lower = std::min(bulk.lower, v);
            for (double v : highs)
                if (v <= bulk.upper + reach)
                    bulk.upper = std::max(bulk.upper, v);
            values.add(0, bulk.lower);
            values.add(0, bulk.upper);
        }
        return insetSpan(automaticSpans(values).y, area.height(), kDataInset, kDataInset + 1);
    }
};

struct StackedPlots::Layout {
    QSize size;                ///< of the whole picture, px
    std::vector<QRect> areas;  ///< frame of each plot
};

StackedPlots::StackedPlots(int plots, QWidget *parent) : QWidget(parent)
{
    for (int i = 0; i < std::max(1, plots); ++i)
        m_plots.push_back(std::make_unique<Plot>());
    m_drag = std::make_unique<MouseDrag>(this, MouseDrag::Actions{
        [this](QPoint delta) { panBy(delta); },
        [this](QPoint from, QPoint to) {
            const AxisSpan time{timeAt(from.x()), timeAt(to.x())};
            if (m_dragPlot >= 0) {
                Plot &plot = *m_plots[m_dragPlot];
                const QRect area = plotArea(m_dragPlot);
                const AxisSpan y = visibleValues(m_dragPlot);
                auto valueAt = [&](int py) {
                    return y.lower + (area.bottom() + 1 - py) * (y.upper - y.lower) / area.height();
                };
                plot.ySpan = legible({valueAt(to.y()), valueAt(from.y())});
                plot.yAutomatic = false;
                changed();
            }
            zoomTime(time);
        },
        [this] { setAutomaticRanges(); }});
    setMouseTracking(true);
    setMinimumSize(300, 120 * plotCount());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

StackedPlots::~StackedPlots() = default;

void StackedPlots::setPlotCount(int plots)
{
    plots = std::max(1, plots);
    if (plots == plotCount())
        return;
    while (plotCount() < plots)
        m_plots.push_back(std::make_unique<Plot>());
    m_plots.resize(std::size_t(plots));
    if (m_dragPlot >= plots)
        m_dragPlot = -1;
    setMinimumSize(300, 120 * plotCount());
    changed();
    update();
}

void StackedPlots::setBottomTitle(const QString &title)
{
    m_bottomTitle = title;
    update();
}

void StackedPlots::setTitle(int plot, const QString &title)
{
    m_plots[plot]->title = title;
    update();
}

void StackedPlots::setColour(int plot, const QColor &colour)
{
    m_plots[plot]->colour = colour;
    update();
}

void StackedPlots::clear()
{
    for (auto &plot : m_plots) {
        plot->settled.clear(false);
        plot->clearTail();
        plot->overlay.clear();
        plot->tangent.clear();
    }
    m_segments = 0;
    clearCrosshair();
    // The stretch chosen was the last run's.
    clearSelection();
    // A new run: a zoom into the last one would show it nothing.
    setAutomaticRanges();
}

void StackedPlots::clearPlot(int plot)
{
    Plot &p = *m_plots[plot];
    // The points to come are as many as those going: their memory is kept for them.
    p.settled.clear(true);
    p.clearTail();
    changed();
    update();
}

void StackedPlots::startSegment()
{
    ++m_segments;
    for (auto &plot : m_plots)
        plot->clearTail();
    changed();
    update();
}

void StackedPlots::append(int plot, int segment, ChartPoint point, bool light)
{
    append(plot, segment, std::span<const ChartPoint>(&point, 1), light);
}

void StackedPlots::append(int plot, int segment, std::span<const ChartPoint> points, bool light)
{
    Q_ASSERT(segment >= 0 && segment < m_segments);
    m_plots[plot]->settled.append(segment, points, light);
    changed();
}

void StackedPlots::setTail(int plot, std::span<const ChartPoint> points, std::size_t lightFrom)
{
    Plot &p = *m_plots[plot];
    p.tail.assign(points.begin(), points.end());
    p.tailLightFrom = lightFrom;
    changed();
    update();
}

void StackedPlots::appendMarks(int plot, int segment, std::span<const ChartPoint> marks)
{
    Q_ASSERT(segment >= 0 && segment < m_segments);
    Line &line = m_plots[plot]->settled;
    const std::size_t from = line.marks.size();
    line.marks.insert(line.marks.end(), marks.begin(), marks.end());
    keepInOrder(line.marks, from);
    for (const ChartPoint &m : marks)
        line.markBounds.add(m.x, m.y);
    changed();
}

void StackedPlots::setTailMarks(int plot, std::span<const ChartPoint> marks)
{
    Plot &p = *m_plots[plot];
    p.tailMarks.assign(marks.begin(), marks.end());
    keepInOrder(p.tailMarks, 0);
    changed();
    update();
}

std::size_t StackedPlots::pointCount(int plot) const
{
    const Plot &p = *m_plots[plot];
    return p.settled.count + p.tail.size();
}

int StackedPlots::segmentCount() const
{
    return m_segments;
}

void StackedPlots::setCrosshair(double x, const std::vector<double> &values)
{
    m_crosshair = true;
    m_crosshairX = x;
    m_crosshairValues = values;
    update();
}

void StackedPlots::clearCrosshair()
{
    if (!m_crosshair)
        return;
    m_crosshair = false;
    update();
}

void StackedPlots::setAutomaticRanges()
{
    m_xAutomatic = true;
    for (auto &plot : m_plots)
        plot->yAutomatic = true;
    changed();
    update();
}

void StackedPlots::zoomTime(AxisSpan span)
{
    if (!(span.upper > span.lower))
        return;
    m_xAutomatic = false;
    m_xSpan = legible(span);
    changed();
    update();
}

StackedPlots::Layout StackedPlots::layoutFor(QSize size) const
{
    Layout layout;
    layout.size = size;
    const int n = plotCount();
    const int width = std::max(1, size.width() - kLeftRoom - kRightRoom);
    const int room = size.height() - kTopRoom - kBottomRoom - kBetween * (n - 1);
    const int height = std::max(1, room / n);
    for (int i = 0; i < n; ++i)
        layout.areas.emplace_back(kLeftRoom, kTopRoom + i * (height + kBetween), width, height);
    return layout;
}

void StackedPlots::updateRanges(const Layout &layout) const
{
    if (m_rangesRevision == m_revision && m_rangesSize == layout.size)
        return;
    reduceLines(layout);
}

void StackedPlots::reduceLines(const Layout &layout) const
{
    // The time axis covers every point and mark exactly, drawn kDataInset pixels inside the
    // frame; the values follow from the lines' columns in that time.
    const QRect first = layout.areas.front();
    if (m_xAutomatic) {
        PointBounds all;
        for (const auto &plot : m_plots)
            all.add(plot->timeBounds());
        for (const KeptLineShown &kept : m_kept) {
            if (kept.line && kept.line->size() > 0) {
                all.add(kept.line->firstTime(), NAN);
                all.add(kept.line->lastTime(), NAN);
            }
        }
        m_xShown = insetSpan(automaticSpans(all).x, first.width(), kDataInset, kDataInset + 1);
    } else {
        m_xShown = m_xSpan;
    }
    PixelMapping mapping;
    mapping.x = {m_xShown.lower, double(first.left()), first.width() / (m_xShown.upper - m_xShown.lower)};
    mapping.y = {0, 0, 1};
    mapping.firstColumn = first.left() - 2;
    mapping.lastColumn = first.right() + 2;
    // Each ink of each plot is walked apart from the others, and each kept run in all plots
    // at once, two at a time where the points are many: the biggest first, so that the two
    // threads finish together.
    std::vector<std::pair<const Plot *, bool>> inks;
    std::size_t points = 0;
    for (const auto &plot : m_plots) {
        inks.emplace_back(plot.get(), false);
        points += plot->settled.count;
        plot->keptRuns.resize(m_kept.size());
    }
    const std::size_t normalInks = inks.size();
    for (const auto &plot : m_plots)
        inks.emplace_back(plot.get(), true);
    for (const KeptLineShown &kept : m_kept)
        points += kept.line ? kept.line->size() : 0;
    const int keptPlots = std::min(plotCount(), kKeptPlots);
    runTasks(int(inks.size() + m_kept.size()), points >= kManyPoints, [&](int task) {
        auto k = std::size_t(task);
        if (k < normalInks) {
            inks[k].first->reduceSettled(mapping, inks[k].second);
            return;
        }
        k -= normalInks;
        if (k < m_kept.size()) {
            std::vector<ColumnRun> *out[kKeptPlots] = {};
            for (int i = 0; i < keptPlots; ++i)
                out[i] = &m_plots[std::size_t(i)]->keptRuns[k];
            if (m_kept[k].line) {
                m_kept[k].line->decimate(mapping, std::span(out, std::size_t(keptPlots)));
            } else {
                for (int i = 0; i < keptPlots; ++i)
                    out[i]->clear();
            }
            return;
        }
        k -= m_kept.size();
        inks[normalInks + k].first->reduceSettled(mapping, inks[normalInks + k].second);
    });
    for (std::size_t i = 0; i < m_plots.size(); ++i) {
        const Plot &plot = *m_plots[i];
        plot.reduceTail(mapping, m_segments - 1);
        plot.yShown = plot.yAutomatic ? plot.automaticValues(layout.areas[i], int(i), m_kept) : plot.ySpan;
    }
    m_rangesRevision = m_revision.load(std::memory_order_relaxed);
    m_rangesSize = layout.size;
}

AxisSpan StackedPlots::visibleTime() const
{
    updateRanges(layoutFor(size()));
    return m_xShown;
}

AxisSpan StackedPlots::visibleValues(int plot) const
{
    updateRanges(layoutFor(size()));
    return m_plots[plot]->yShown;
}

QRect StackedPlots::plotArea(int plot) const
{
    return layoutFor(size()).areas[plot];
}

double StackedPlots::timeAt(double px) const
{
    const QRect area = plotArea(0);
    const AxisSpan x = visibleTime();
    return x.lower + (px - area.left()) * (x.upper - x.lower) / area.width();
}

double StackedPlots::pixelOfTime(double x) const
{
    const QRect area = plotArea(0);
    const AxisSpan span = visibleTime();
    return area.left() + (x - span.lower) * area.width() / (span.upper - span.lower);
}

double StackedPlots::pixelOfValue(int plot, double value) const
{
    const QRect area = plotArea(plot);
    const AxisSpan span = visibleValues(plot);
    return area.bottom() + 1 - (value - span.lower) * area.height() / (span.upper - span.lower);
}

void StackedPlots::render(QPainter &painter, QSize size) const
{
    const Layout layout = layoutFor(size);
    // Always anew: the runs are turned into pixels below, for this picture.
    reduceLines(layout);
    painter.save();
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics(painter.font());
    const int n = plotCount();
    const AxisSpan xSpan = m_xShown;
    const int width = layout.areas.front().width();
    AxisTicks xTicks = axisTicks(xSpan, width, kTimeTickSpacing);
    // Long labels (many decimals) ask for ticks further apart, as long as three remain.
    if (xTicks.values.size() > 1) {
        int widest = 0;
        for (const QString &label : xTicks.labels)
            widest = std::max(widest, metrics.horizontalAdvance(label));
        const double apart = (xTicks.values[1] - xTicks.values[0]) * width / (xSpan.upper - xSpan.lower);
        if (widest + 16 > apart)
            xTicks = axisTicks(xSpan, width, widest + 16);
    }

    for (int i = 0; i < n; ++i) {
        const Plot &plot = *m_plots[i];
        const QRect area = layout.areas[i];
        const AxisSpan ySpan = plot.yShown;
        PixelMapping mapping;
        mapping.x = {xSpan.lower, double(area.left()), area.width() / (xSpan.upper - xSpan.lower)};
        mapping.y = {ySpan.lower, double(area.bottom() + 1), -area.height() / (ySpan.upper - ySpan.lower)};
        const AxisTicks yTicks = axisTicks(ySpan, area.height(), kValueTickSpacing);

        // Grid and ticks.
        painter.setPen(kGrid);
        for (double v : xTicks.values) {
            const double px = std::round(mapping.x.pixel(v));
            painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        }
        for (double v : yTicks.values) {
            const double py = std::round(mapping.y.pixel(v));
            painter.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
        }
        if (m_selected) {
            // Under the lines, so that they stay whole where they cross it.
            const double from = std::max(mapping.x.pixel(m_selection.lower), double(area.left()));
            const double to = std::min(mapping.x.pixel(m_selection.upper), double(area.right() + 1));
            if (to > from) {
                painter.fillRect(QRectF(from, area.top(), to - from, area.height()), kSelectionFill);
                painter.setPen(QPen(kSelectionEdge, kSelectionEdgeWidth));
                for (double edge : {mapping.x.pixel(m_selection.lower), mapping.x.pixel(m_selection.upper)}) {
                    if (edge >= area.left() && edge <= area.right() + 1)
                        painter.drawLine(QPointF(edge, area.top()), QPointF(edge, area.bottom()));
                }
            }
        }
        painter.setPen(kFrame);
        for (std::size_t t = 0; t < yTicks.values.size(); ++t) {
            const double py = std::round(mapping.y.pixel(yTicks.values[t]));
            painter.drawLine(QPointF(area.left() - kTickLength, py), QPointF(area.left(), py));
            const QRectF box(0, py - metrics.height() / 2.0, area.left() - kTickLength - 3, metrics.height());
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, yTicks.labels[t]);
        }
        for (std::size_t t = 0; t < xTicks.values.size(); ++t) {
            const double px = std::round(mapping.x.pixel(xTicks.values[t]));
            painter.drawLine(QPointF(px, area.bottom()), QPointF(px, area.bottom() + kTickLength));
            if (i == n - 1) {
                const QRectF box(px - 100, area.bottom() + kTickLength + 1, 200, metrics.height());
                painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, xTicks.labels[t]);
            }
        }
        // The value title, turned to run up beside the labels.
        painter.save();
        painter.translate(metrics.height() / 2.0 + 2, area.center().y());
        painter.rotate(-90);
        painter.drawText(QRectF(-area.height() / 2.0, -metrics.height() / 2.0, area.height(), metrics.height()),
                         Qt::AlignCenter, plot.title);
        painter.restore();

        // The runs' values to rows; which columns hold ink beyond the top or bottom edge.
        enum : std::uint8_t { kAboveNormal = 1, kAboveLight = 2, kBelowNormal = 4, kBelowLight = 8 };
        plot.beyond.assign(std::size_t(area.width()), 0);
        auto toRows = [&](std::vector<ColumnRun> &runs, std::vector<std::uint8_t> &beyond, std::uint8_t above,
                          std::uint8_t below) {
            for (ColumnRun &run : runs) {
                const int c = int(std::floor(run.points[0].x)) - area.left();
                const bool shown = c >= 0 && c < area.width();
                for (int k = 0; k < run.count; ++k) {
                    const double py = mapping.y.pixel(run.points[k].y);
                    run.points[k].y = py;
                    // The frame's own rows hide ink as well.
                    if (shown && py < area.top() + 1)
                        beyond[std::size_t(c)] |= above;
                    else if (shown && py >= area.bottom())
                        beyond[std::size_t(c)] |= below;
                }
            }
        };
        toRows(plot.normalRuns, plot.beyond, kAboveNormal, kBelowNormal);
        toRows(plot.lightRuns, plot.beyond, kAboveLight, kBelowLight);
        joinWhereNothingShows(plot.normalRuns);
        joinWhereNothingShows(plot.lightRuns);

        // The lines, never joined across segments (the runs break there); the light ink first,
        // so that the normal line stays whole where the two meet.
        painter.save();
        painter.setClipRect(area);
        const QColor light = lightInk(plot.colour);
        const QRectF inkArea = QRectF(area).adjusted(-3, -3, 3, 3);
        auto drawInk = [&](const std::vector<ColumnRun> &runs, const QColor &colour) {
            if (runs.empty())
                return;
            painter.setPen(QPen(colour, 1));
            // A piece of line of one point (a segment of one, say) is a dot; no line reaches it.
            for (std::size_t r = 0; r < runs.size(); ++r) {
                if (runs[r].count != 1 || (r > 0 && !runs[r].breakBefore)
                    || (r + 1 < runs.size() && !runs[r + 1].breakBefore))
                    continue;
                const QPointF dot(runs[r].points[0].x, runs[r].points[0].y);
                if (inkArea.contains(dot))
                    painter.drawPoint(dot);
            }
            drawThin(&painter, runs, inkArea, plot.line, plot.ink, plot.fills);
        };
        // Under automatic values, a triangle at the edge wherever a line goes beyond it: the
        // range leaves a few extremes out, never unseen. A zoom the user chose shows its cut
        // lines running into the frame.
        auto drawTriangles = [&](const std::vector<std::uint8_t> &beyond, const QColor &normal, const QColor &pale) {
            if (!plot.yAutomatic)
                return;
            int lastAbove = -kEdgeSpacing;
            int lastBelow = -kEdgeSpacing;
            for (int c = 0; c < area.width(); ++c) {
                const std::uint8_t b = beyond[std::size_t(c)];
                if (b == 0)
                    continue;
                const double x = area.left() + c + 0.5;
                if ((b & (kAboveNormal | kAboveLight)) && c - lastAbove >= kEdgeSpacing) {
                    const QColor &colour = (b & kAboveNormal) ? normal : pale;
                    painter.setPen(colour);
                    painter.setBrush(colour);
                    edgeTriangle(painter, x, area, true);
                    lastAbove = c;
                }
                if ((b & (kBelowNormal | kBelowLight)) && c - lastBelow >= kEdgeSpacing) {
                    const QColor &colour = (b & kBelowNormal) ? normal : pale;
                    painter.setPen(colour);
                    painter.setBrush(colour);
                    edgeTriangle(painter, x, area, false);
                    lastBelow = c;
                }
            }
        };
        // The kept runs under the current one, in their order, each with its own triangles.
        for (std::size_t k = 0; k < std::min(m_kept.size(), plot.keptRuns.size()); ++k) {
            std::vector<ColumnRun> &runs = plot.keptRuns[k];
            if (runs.empty())
                continue;
            plot.keptBeyond.assign(std::size_t(area.width()), 0);
            toRows(runs, plot.keptBeyond, kAboveNormal, kBelowNormal);
            joinWhereNothingShows(runs);
            drawInk(runs, m_kept[k].colour);
            drawTriangles(plot.keptBeyond, m_kept[k].colour, m_kept[k].colour);
        }
        drawInk(plot.lightRuns, light);
        drawInk(plot.normalRuns, plot.colour);
        drawTriangles(plot.beyond, plot.colour, light);

        // Marks: at most one ring per pixel column, and for those beyond the range a triangle
        // at the edge every few columns; the marks shown are found by time, so that tens of
        // thousands draw about as much as the plot is wide.
        enum : std::uint8_t { kRing = 1, kAbove = 2, kBelow = 4 };
        plot.marked.assign(std::size_t(area.width()), 0);
        const double fromTime = xSpan.lower;
        const double toTime = xSpan.lower + area.width() / mapping.x.scale;
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        if (plot.ring.isNull() || plot.ring.devicePixelRatio() != ratio)
            plot.ring = ringImage(ratio);
        const double ringHalf = plot.ring.width() / ratio / 2;
        auto drawMarks = [&](const std::vector<ChartPoint> &marks) {
            auto m = std::lower_bound(marks.begin(), marks.end(), fromTime,
                                      [](const ChartPoint &p, double t) { return p.x < t; });
            for (; m != marks.end() && m->x < toTime; ++m) {
                if (std::isnan(m->y))
                    continue;
                const double px = mapping.x.pixel(m->x);
                const int c = int(std::floor(px)) - area.left();
                if (c < 0 || c >= area.width())
                    continue;
                const double py = mapping.y.pixel(m->y);
                const std::uint8_t kind = py < area.top() + 1 ? kAbove : py >= area.bottom() ? kBelow : kRing;
                if (plot.marked[std::size_t(c)] & kind)
                    continue;
                if (kind == kRing) {
                    plot.marked[std::size_t(c)] |= kind;
                    painter.drawImage(QPointF(std::round(px - ringHalf), std::round(py - ringHalf)), plot.ring);
                    continue;
                }
                // Edge triangles keep their distance, as those of the lines do.
                for (int k = std::max(0, c - kEdgeSpacing + 1); k < std::min(area.width(), c + kEdgeSpacing); ++k)
                    plot.marked[std::size_t(k)] |= kind;
                painter.setPen(kMark);
                painter.setBrush(kMark);
                edgeTriangle(painter, area.left() + c + 0.5, area, kind == kAbove);
            }
        };
        drawMarks(plot.settled.marks);
        drawMarks(plot.tailMarks);
        painter.setBrush(Qt::NoBrush);

        if (plot.overlay.size() > 1) {
            QPolygonF curve;
            curve.reserve(qsizetype(plot.overlay.size()));
            for (const ChartPoint &p : plot.overlay)
                curve.append(QPointF(mapping.x.pixel(p.x), mapping.y.pixel(p.y)));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(plot.colour, kOverlayWidth, Qt::DashLine, Qt::FlatCap));
            painter.drawPolyline(curve);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        if (plot.tangent.size() > 1) {
            QPolygonF line;
            for (const ChartPoint &p : plot.tangent)
                line.append(QPointF(mapping.x.pixel(p.x), mapping.y.pixel(p.y)));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(kTangentColour, kOverlayWidth));
            painter.drawPolyline(line);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
        if (m_crosshair) {
            const double px = mapping.x.pixel(m_crosshairX);
            painter.setPen(QPen(kCrosshair, 1, Qt::DashLine));
            painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
            const double value = i < int(m_crosshairValues.size()) ? m_crosshairValues[i] : NAN;
            if (std::isfinite(value)) {
                const double py = mapping.y.pixel(value);
                painter.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
                painter.setPen(QPen(plot.colour, 1));
                painter.drawRect(QRectF(px - 3, py - 3, 6, 6));
            }
        }
        painter.restore();

        painter.setPen(kFrame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    const QRect last = layout.areas.back();
    painter.drawText(QRectF(last.left(), last.bottom() + kTickLength + metrics.height() + 2, last.width(),
                            metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, m_bottomTitle);
    if (!m_kept.empty())
        drawLegend(painter, layout.areas.front());
    painter.restore();
}

void StackedPlots::drawLegend(QPainter &painter, const QRect &area) const
{
    struct Row {
        std::vector<QColor> colours;  ///< side by side in the swatch
        QString name;
    };
    std::vector<Row> rows;
    if (!m_currentName.isEmpty()) {
        Row current{{}, m_currentName};
        for (int i = 0; i < std::min(plotCount(), kKeptPlots); ++i)
            current.colours.push_back(m_plots[std::size_t(i)]->colour);
        rows.push_back(std::move(current));
    }
    for (const KeptLineShown &kept : m_kept)
        rows.push_back({{kept.colour}, kept.name});

    const QFontMetrics metrics(painter.font());
    const int rowHeight = std::max(metrics.height(), kSwatchThickness) + 2;
    const int textRoom = std::max(0, area.width() - 2 * kLegendInset - 2 * kLegendPadding - kSwatchLength - kSwatchGap);
    int widest = 0;
    for (Row &row : rows) {
        row.name = metrics.elidedText(row.name, Qt::ElideRight, textRoom);
        widest = std::max(widest, metrics.horizontalAdvance(row.name));
    }
    const int width = 2 * kLegendPadding + kSwatchLength + kSwatchGap + widest;
    const int height = 2 * kLegendPadding + int(rows.size()) * rowHeight - 2;
    const int top = area.top() + kLegendInset;
    const QRect right(area.right() - kLegendInset - width, top, width, height);
    const QRect left(area.left() + kLegendInset + 1, top, width, height);

    // The corner where the top plot's lines (already in rows) put less ink under the box.
    const Plot &plot = *m_plots.front();
    auto inkUnder = [&](const QRect &box) {
        std::size_t count = 0;
        auto add = [&](const std::vector<ColumnRun> &runs) {
            for (const ColumnRun &run : runs) {
                const double x = std::floor(run.points[0].x);
                if (x < box.left() || x > box.right())
                    continue;
                const auto [low, high] = rowsOf(run);
                count += high >= box.top() && low <= box.bottom() + 1;
            }
        };
        add(plot.normalRuns);
        add(plot.lightRuns);
        for (std::size_t k = 0; k < std::min(m_kept.size(), plot.keptRuns.size()); ++k)
            add(plot.keptRuns[k]);
        return count;
    };
    const QRect box = inkUnder(left) < inkUnder(right) ? left : right;

    painter.save();
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    painter.setPen(kLegendEdge);
    painter.setBrush(kLegendFill);
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(kFrame);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row &row = rows[r];
        const int y = box.top() + kLegendPadding + int(r) * rowHeight;
        const int middle = y + (rowHeight - 2) / 2;
        const int swatchTop = middle - kSwatchThickness / 2;
        const int parts = int(row.colours.size());
        for (int k = 0; k < parts; ++k) {
            const int from = box.left() + kLegendPadding + kSwatchLength * k / parts;
            const int to = box.left() + kLegendPadding + kSwatchLength * (k + 1) / parts;
            painter.fillRect(QRect(from, swatchTop, to - from, kSwatchThickness), row.colours[std::size_t(k)]);
        }
        const QRect text(box.left() + kLegendPadding + kSwatchLength + kSwatchGap, y, widest, rowHeight - 2);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, row.name);
    }
    painter.restore();
}

void StackedPlots::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
        m_picture = QImage(pixels, QImage::Format_RGB32);
        m_picture.setDevicePixelRatio(ratio);
    }
    QPainter picture(&m_picture);
    picture.setFont(font());  // as a painter on the widget itself would have it
    render(picture, size());
    picture.end();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void StackedPlots::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_drag->hideRectangle();
}

int StackedPlots::plotAt(QPoint pos) const
{
    const Layout layout = layoutFor(size());
    for (int i = 0; i < plotCount(); ++i) {
        if (layout.areas[i].contains(pos))
            return i;
    }
    return -1;
}

void StackedPlots::setSelectable(bool on)
{
    m_selectable = on;
    if (!on) {
        m_choosing = false;
        clearSelection();
    }
}

void StackedPlots::setChoosing(bool on)
{
    m_choosing = on && m_selectable;
}

void StackedPlots::setSelection(AxisSpan span)
{
    if (!(span.upper > span.lower)) {
        clearSelection();
        return;
    }
    m_selected = true;
    m_selection = span;
    m_selectionStartNew = false;
    update();
    emit selectionChanged();
}

bool StackedPlots::takeSelectionStart(int &plot, double &t, double &value)
{
    if (!m_selectionStartNew || !m_selected)
        return false;
    m_selectionStartNew = false;
    plot = m_selectionStartPlot;
    t = m_selectionStartT;
    value = m_selectionStartValue;
    return true;
}

double StackedPlots::valueOfPixel(int plot, double row) const
{
    const QRect area = plotArea(plot);
    const AxisSpan span = visibleValues(plot);
    return span.lower + (area.bottom() + 1 - row) * (span.upper - span.lower) / area.height();
}

void StackedPlots::clearSelection()
{
    m_edge = Edge::kNone;
    if (!m_selected)
        return;
    m_selected = false;
    update();
    emit selectionChanged();
}

void StackedPlots::setOverlay(int plot, std::vector<ChartPoint> points)
{
    m_plots[plot]->overlay = std::move(points);
    update();
}

void StackedPlots::setTangent(int plot, std::vector<ChartPoint> points)
{
    m_plots[plot]->tangent = std::move(points);
    update();
}

void StackedPlots::setKeptLines(std::vector<KeptLineShown> lines)
{
    m_kept = std::move(lines);
    if (m_kept.empty()) {
        // Their runs' memory goes with them.
        for (auto &plot : m_plots)
            plot->keptRuns = {};
    }
    changed();
    update();
}

void StackedPlots::setCurrentName(const QString &name)
{
    m_currentName = name;
    update();
}

void StackedPlots::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_selectable && m_edge == Edge::kNone && event->button() == Qt::LeftButton && plotAt(pos) >= 0) {
        const double t = timeAt(pos.x());
        if (m_selected) {
            if (std::abs(pos.x() - pixelOfTime(m_selection.lower)) <= kEdgeGrip) {
                m_edge = Edge::kLower;
                return;
            }
            if (std::abs(pos.x() - pixelOfTime(m_selection.upper)) <= kEdgeGrip) {
                m_edge = Edge::kUpper;
                return;
            }
        }
        if (m_choosing || (event->modifiers() & Qt::ShiftModifier)) {
            // A new stretch, drawn out from here by its end.
            m_selectionStartNew = true;
            m_selectionStartPlot = plotAt(pos);
            m_selectionStartT = t;
            m_selectionStartValue = valueOfPixel(m_selectionStartPlot, pos.y());
            m_selected = true;
            m_selection = {t, t};
            m_edge = Edge::kUpper;
            update();
            return;
        }
        if (m_selected && (t < m_selection.lower || t > m_selection.upper)) {
            clearSelection();
            return;
        }
    }
    if (m_drag->press(event))
        m_dragPlot = plotAt(pos);
}

void StackedPlots::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_edge != Edge::kNone) {
        const double t = timeAt(std::clamp(pos.x(), plotArea(0).left(), plotArea(0).right()));
        (m_edge == Edge::kLower ? m_selection.lower : m_selection.upper) = t;
        if (m_selection.lower > m_selection.upper) {
            // Dragged across the other edge: that one is held now.
            std::swap(m_selection.lower, m_selection.upper);
            m_edge = m_edge == Edge::kLower ? Edge::kUpper : Edge::kLower;
        }
        update();
        if (m_selection.upper > m_selection.lower)
            emit selectionChanged();
    }
    m_drag->move(pos);
    if (const int plot = plotAt(pos); plot >= 0) {
        m_pointerValue = valueOfPixel(plot, pos.y());
        emit hovered(timeAt(pos.x()), plot);
    } else {
        m_pointerValue = std::numeric_limits<double>::quiet_NaN();
        emit left();
    }
}

void StackedPlots::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_edge != Edge::kNone && event->button() == Qt::LeftButton) {
        m_edge = Edge::kNone;
        // A click that drew out nothing chooses nothing.
        if (!(m_selection.upper > m_selection.lower)) {
            m_selected = false;
            update();
        }
        emit selectionChanged();
        return;
    }
    m_drag->release(event);
}

void StackedPlots::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    event->accept();
    // One notch (120) away from the user shows 80 % of the span, the time under the pointer
    // staying where it is.
    const double factor = std::pow(0.8, steps / 120.0);
    const double at = timeAt(event->position().x());
    const AxisSpan now = visibleTime();
    zoomTime({at + (now.lower - at) * factor, at + (now.upper - at) * factor});
}

void StackedPlots::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_pointerValue = std::numeric_limits<double>::quiet_NaN();
    emit left();
}

void StackedPlots::panBy(QPoint delta)
{
    if (delta.isNull())
        return;
    // The content follows the pointer: the ranges move the other way by as many pixels.
    const AxisSpan x = visibleTime();
    const double dx = -delta.x() * (x.upper - x.lower) / plotArea(0).width();
    if (m_dragPlot >= 0 && delta.y() != 0) {
        Plot &plot = *m_plots[m_dragPlot];
        const AxisSpan y = visibleValues(m_dragPlot);
        const double dy = delta.y() * (y.upper - y.lower) / plotArea(m_dragPlot).height();
        plot.ySpan = {y.lower + dy, y.upper + dy};
        plot.yAutomatic = false;
        changed();
    }
    zoomTime({x.lower + dx, x.upper + dx});
}

} // namespace vora
