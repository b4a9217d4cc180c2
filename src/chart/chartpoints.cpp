#include "chartpoints.h"

#include <algorithm>
#include <cmath>

namespace vora {

void ChartPointStore::appendX(std::size_t index, double x)
{
    constexpr std::size_t kBlock = std::size_t(1) << kBlockBits;
    const std::size_t k = index & (kBlock - 1);
    // Whole numbers well inside the exact range of a double: adding one to them is exact.
    const bool whole = x == std::floor(x) && std::abs(x) < 1e15;
    if (k == 0) {
        XBlock &b = m_xs.emplace_back();
        b.first = x;
        if (!whole) {
            b.explicitX = newXBlock();
            b.explicitX[0] = x;
        }
        return;
    }
    XBlock &b = m_xs.back();
    if (!b.explicitX) {
        if (x == b.first + double(k))
            return;
        b.explicitX = newXBlock();
        for (std::size_t j = 0; j < k; ++j)
            b.explicitX[j] = b.first + double(j);
    }
    b.explicitX[k] = x;
}

void ChartPointStore::keepPoint(ChartPoint point)
{
    const auto index = static_cast<std::uint32_t>(m_ys.size());
    // Whole numbers only, well inside the exact range of a double: then adding one is exact
    // and the stretch's first number plus an offset gives every number in it.
    if (m_openWhole && index > 0 && point.x == xAt(index - 1) + 1) {
        m_open.end = index + 1;
    } else {
        if (m_open.end - m_open.begin >= kMinStretch)
            m_stretches.push_back(m_open);
        m_open = {index, std::size_t(index) + 1, point.x};
        m_openWhole = point.x == std::floor(point.x) && std::abs(point.x) < 1e15;
    }
    appendX(index, point.x);
    m_ys.pushBack(point.y);
    m_bounds.add(point.x, point.y);
    if (std::isnan(point.y))
        m_gaps.push_back(index);
}

void ChartPointStore::append(ChartPoint point)
{
    const auto index = static_cast<std::uint32_t>(m_ys.size());
    keepPoint(point);
    if (m_levels.empty())
        m_levels.emplace_back();

    const Extent own = pointExtent(point, index);
    for (std::size_t level = 0; level < m_levels.size(); ++level) {
        auto &nodes = m_levels[level];
        const std::size_t node = std::size_t(index) >> shiftOf(level);
        if (node == nodes.size()) {
            nodes.pushBack(own);
            continue;
        }
        widen(nodes[node], own);
    }

    addLevelsOnTop();
}

void ChartPointStore::append(std::span<const ChartPoint> points)
{
    // A few points cost less one by one than the nodes rebuilt over them on every level.
    if (points.size() < kFewPoints) {
        for (const ChartPoint &point : points)
            append(point);
        return;
    }
    const std::size_t first = m_ys.size();
    for (const ChartPoint &point : points)
        keepPoint(point);
    const std::size_t size = m_ys.size();
    if (m_levels.empty())
        m_levels.emplace_back();

    // The lowest level from the points, each node's new points folded first and then into
    // what the node held: on a tie the earlier point stays either way.
    {
        Level &nodes = m_levels[0];
        constexpr std::size_t kLeaf = std::size_t(1) << kLeafBits;
        for (std::size_t lo = first; lo < size;) {
            const std::size_t hi = std::min(size, (lo | (kLeaf - 1)) + 1);
            auto own = [&](std::size_t i) { return pointExtent(points[i - first], static_cast<std::uint32_t>(i)); };
            Extent e = own(lo);
            for (std::size_t i = lo + 1; i < hi; ++i)
                widen(e, own(i));
            const std::size_t node = lo >> kLeafBits;
            if (node == nodes.size())
                nodes.pushBack(e);
            else
                widen(nodes[node], e);
            lo = hi;
        }
    }
    // Each level above from the one below, over the nodes the new points reach.
    for (std::size_t level = 1; level < m_levels.size(); ++level) {
        const Level &below = m_levels[level - 1];
        Level &nodes = m_levels[level];
        for (std::size_t node = first >> shiftOf(level); node <= (size - 1) >> shiftOf(level); ++node) {
            const std::size_t from = node << kFanBits;
            const std::size_t to = std::min(below.size(), from + kFan);
            Extent e = below[from];
            for (std::size_t k = from + 1; k < to; ++k)
                widen(e, below[k]);
            if (node == nodes.size())
                nodes.pushBack(e);
            else
                nodes[node] = e;
        }
    }
    addLevelsOnTop();
}

void ChartPointStore::addLevelsOnTop()
{
    // A top level wider than one fan gets a level above it, so a walk starts from few nodes.
    while (m_levels.back().size() > kFan) {
        const Level &top = m_levels.back();
        Level above;
        for (std::size_t i = 0; i < top.size(); ++i) {
            const Extent &e = top[i];
            if (i % kFan == 0) {
                above.pushBack(e);
                continue;
            }
            widen(above.back(), e);
        }
        m_levels.push_back(std::move(above));
    }
}

void ChartPointStore::clear()
{
    *this = ChartPointStore();
}

std::unique_ptr<double[]> ChartPointStore::newXBlock()
{
    if (m_spareX.empty())
        return std::make_unique_for_overwrite<double[]>(std::size_t(1) << kBlockBits);
    std::unique_ptr<double[]> block = std::move(m_spareX.back());
    m_spareX.pop_back();
    return block;
}

void ChartPointStore::clearKeepingMemory()
{
    m_ys.clearKeepingBlocks();
    for (XBlock &b : m_xs) {
        if (b.explicitX)
            m_spareX.push_back(std::move(b.explicitX));
    }
    m_xs.clear();
    // The levels stay, empty: each refills from its first node on as the points come, and one
    // too many on top (fewer points than before) holds a single node over all of them, which
    // the walks go through as through any other.
    for (Level &level : m_levels)
        level.clearKeepingBlocks();
    m_stretches.clear();
    m_open = {};
    m_openWhole = false;
    m_bounds = {};
    m_gaps.clear();
}

/// Folds points and whole pyramid nodes, in point order, into runs that share a pixel column.
class ChartPointStore::Decimator {
public:
    Decimator(const PixelMapping &mapping, const ChartPointStore &points, std::vector<ColumnRun> &out)
        : m_map(mapping), m_points(points), m_out(out)
    {
    }

    /// The pixel column of x; everything left or right of where ink can show shares one
    /// column per side, since no part of a line between such points can be seen.
    int column(double x) const
    {
        const double px = m_map.x.pixel(x);
        if (!(px >= m_map.firstColumn))  // also catches a point that is not a number
            return m_map.firstColumn - 1;
        if (px >= m_map.lastColumn + 1)
            return m_map.lastColumn + 1;
        const int truncated = static_cast<int>(px);
        return truncated > px ? truncated - 1 : truncated;
    }

    /// Points of a stretch per pixel column: one per running number.
    double pointsPerColumn() const { return 1 / m_map.x.scale; }

    /// The walk now goes through stretch `s`; a run's extremes inside it need not be fetched.
    void enterStretch(const Stretch &s) { m_current = s; }

    /// A gap: the next run starts a new piece of line.
    void breakLine()
    {
        flush();
        m_breakNext = true;
    }

    /// The column of point `i` of stretch `s`, without fetching the point.
    int columnAt(const Stretch &s, std::size_t i) const { return column(s.firstX + double(i - s.begin)); }

    /// The first point of stretch `s` in `column` or to the right of it; the stretch's end
    /// when there is none.
    std::size_t entryOf(const Stretch &s, int column) const
    {
        // Beyond the columns column() tells apart there is nothing to search for.
        if (column <= m_map.firstColumn - 1)
            return s.begin;
        if (column > m_map.lastColumn + 1)
            return s.end;
        const double x = m_map.x.lower + (column - m_map.x.origin) / m_map.x.scale;
        const double offset = std::ceil(x - s.firstX);
        if (!(offset >= 0))
            return s.begin;
        if (offset >= double(s.end - s.begin))
            return s.end;
        // The inverse above may be a point off where column() itself puts the line.
        std::size_t i = s.begin + static_cast<std::size_t>(offset);
        while (i > s.begin && columnAt(s, i - 1) >= column)
            --i;
        while (i < s.end && columnAt(s, i) < column)
            ++i;
        return i;
    }

    /// Adds the points [first, last], all of them in `column`, whose extent is `e`.
    void feed(int column, std::size_t first, std::size_t last, const Extent &e)
    {
        if (m_active && m_column == column) {
            m_last = last;
            widen(m_extent, e);
            return;
        }
        flush();
        m_active = true;
        m_column = column;
        m_first = first;
        m_last = last;
        m_extent = e;
    }

    /// Adds the single point `i` at distance `y`, in `column`.
    void feedPoint(int column, std::size_t i, double y)
    {
        const auto index = static_cast<std::uint32_t>(i);
        if (m_active && m_column == column) {
            m_last = i;
            if (y < m_extent.minY) {
                m_extent.minY = y;
                m_extent.lowest = index;
            }
            if (y > m_extent.maxY) {
                m_extent.maxY = y;
                m_extent.highest = index;
            }
            return;
        }
        flush();
        m_active = true;
        m_column = column;
        m_first = i;
        m_last = i;
        m_extent.minY = m_extent.maxY = y;
        m_extent.lowest = m_extent.highest = index;
    }

    void flush()
    {
        if (!m_active)
            return;
        m_active = false;
        ColumnRun &run = m_out.emplace_back();
        run.onPlot = m_column >= m_map.firstColumn && m_column <= m_map.lastColumn;
        run.breakBefore = m_breakNext;
        m_breakNext = false;
        keep(run, m_first, m_points.m_ys[m_first]);
        if (run.onPlot) {
            // The extent already holds the extremes' distances; their running numbers follow
            // from the index inside a stretch, which spares fetching points from all over.
            std::size_t a = m_extent.lowest;
            std::size_t b = m_extent.highest;
            double ay = m_extent.minY;
            double by = m_extent.maxY;
            if (b < a) {
                std::swap(a, b);
                std::swap(ay, by);
            }
            if (a != m_first && a != m_last)
                keep(run, a, ay);
            if (b != a && b != m_first && b != m_last)
                keep(run, b, by);
        }
        if (m_last != m_first)
            keep(run, m_last, m_points.m_ys[m_last]);
    }

private:
    void keep(ColumnRun &run, std::size_t i, double y) const
    {
        const Stretch &s = m_current;
        const double x = i >= s.begin && i < s.end ? s.firstX + double(i - s.begin) : m_points.xAt(i);
        run.points[run.count++] = {m_map.x.pixel(x), m_map.y.pixel(y)};
    }

    const PixelMapping &m_map;
    const ChartPointStore &m_points;
    std::vector<ColumnRun> &m_out;
    Stretch m_current;         ///< the stretch the walk is in or has left last
    bool m_breakNext = false;  ///< the next run follows a gap
    bool m_active = false;     ///< a run is open
    int m_column = 0;          ///< pixel column of the open run
    std::size_t m_first = 0;   ///< index of the open run's first point
    std::size_t m_last = 0;    ///< index of its last point
    Extent m_extent{};         ///< extent of the open run
};

void ChartPointStore::visit(Decimator &decimator, const Extent *nodes, std::size_t level, std::size_t first,
                            std::size_t end, std::size_t lo, std::size_t hi) const
{
    const int shift = shiftOf(level);
    for (std::size_t node = first; node < end; ++node) {
        const std::size_t begin = node << shift;
        const std::size_t stop = std::min(m_ys.size(), begin + (std::size_t(1) << shift));
        if (stop <= lo || begin >= hi)
            continue;
        const Extent &e = nodes[node - first];
        if (begin >= lo && stop <= hi) {
            const int column = decimator.column(e.minX);
            if (column == decimator.column(e.maxX)) {
                decimator.feed(column, begin, stop - 1, e);
                continue;
            }
        }
        if (level == 0) {
            const std::size_t from = std::max(begin, lo);
            const std::size_t to = std::min(stop, hi);
            // A lowest-level node's points lie side by side, in one block.
            const double *y = &m_ys[from];
            const XBlock &xs = m_xs[from >> kBlockBits];
            constexpr std::size_t kMask = (std::size_t(1) << kBlockBits) - 1;
            if (xs.explicitX) {
                const double *x = &xs.explicitX[from & kMask];
                for (std::size_t i = from; i < to; ++i, ++x, ++y)
                    decimator.feedPoint(decimator.column(*x), i, *y);
            } else {
                for (std::size_t i = from; i < to; ++i, ++y)
                    decimator.feedPoint(decimator.column(xs.first + double(i & kMask)), i, *y);
            }
        } else {
            // The nodes below one node lie side by side in one block.
            const std::size_t below = node << kFanBits;
            const std::size_t belowEnd = std::min(m_levels[level - 1].size(), below + kFan);
            visit(decimator, &m_levels[level - 1][below], level - 1, below, belowEnd, lo, hi);
        }
    }
}

void ChartPointStore::visitStretch(Decimator &decimator, const Stretch &s) const
{
    // The points of one column are a run of indices here, found by arithmetic: each column's
    // extent comes from the few pyramid nodes that tile its run.
    std::size_t i = s.begin;
    int column = decimator.columnAt(s, i);
    const int lastColumn = decimator.columnAt(s, s.end - 1);
    // Where the walk will be a few columns on, near enough to fetch its data early.
    const double perColumn = decimator.pointsPerColumn();
    const std::size_t ahead = perColumn > 0 && perColumn < 1e12 ? std::size_t(perColumn * (kLookAhead - 1)) : 0;
    while (i < s.end) {
        const std::size_t next =
            column >= lastColumn ? s.end : std::clamp(decimator.entryOf(s, column + 1), i + 1, s.end);
        if (next < s.end)
            prefetchAround(next + ahead, perColumn);
        decimator.feed(column, i, next - 1, extentOf(i, next));
        i = next;
        if (i < s.end)
            column = decimator.columnAt(s, i);
    }
}

ChartPointStore::Extent ChartPointStore::extentOf(std::size_t lo, std::size_t hi) const
{
    // Taken in point order, so that on a tie the earlier point stays, as everywhere else.
    const double y0 = m_ys[lo];
    Extent e{0, 0, y0, y0, std::uint32_t(lo), std::uint32_t(lo)};
    auto addPoints = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const double y = m_ys[i];
            if (y < e.minY) {
                e.minY = y;
                e.lowest = std::uint32_t(i);
            }
            if (y > e.maxY) {
                e.maxY = y;
                e.highest = std::uint32_t(i);
            }
        }
    };
    constexpr std::size_t kLeaf = std::size_t(1) << kLeafBits;
    // Points before the first whole lowest-level node and after the last one; whole nodes in
    // between, the largest that fit, level by level: on the way up those at the left end come
    // in order, those at the right end in reverse, so they wait on a short list.
    const std::size_t leftEnd = std::min(hi, (lo + kLeaf - 1) & ~(kLeaf - 1));
    const std::size_t rightBegin = std::max(leftEnd, hi & ~(kLeaf - 1));
    addPoints(lo + 1, leftEnd);
    std::size_t l = leftEnd >> kLeafBits;
    std::size_t h = rightBegin >> kLeafBits;
    const Extent *right[64];  // at most kFan - 1 per level, and fewer than 20 levels
    std::size_t rightCount = 0;
    const std::size_t top = m_levels.size() - 1;
    for (std::size_t level = 0; l < h; ++level) {
        const Level &nodes = m_levels[level];
        if (level == top) {
            for (; l < h; ++l)
                widenY(e, nodes[l]);
            break;
        }
        for (; l < h && (l & (kFan - 1)); ++l)
            widenY(e, nodes[l]);
        while (l < h && (h & (kFan - 1)))
            right[rightCount++] = &nodes[--h];
        l >>= kFanBits;
        h >>= kFanBits;
    }
    while (rightCount > 0)
        widenY(e, *right[--rightCount]);
    addPoints(std::max(rightBegin, lo + 1), hi);
    return e;
}

void ChartPointStore::prefetchAround(std::size_t index, double pointsPerColumn) const
{
    if (index >= m_ys.size())
        return;
    auto prefetch = [](const void *from, std::size_t bytes) {
        const char *p = static_cast<const char *>(from);
        for (std::size_t offset = 0; offset < bytes; offset += 64)
            __builtin_prefetch(p + offset);
    };
    prefetch(&m_ys[index >> kLeafBits << kLeafBits], sizeof(double) << kLeafBits);
    // A column's extent takes nodes smaller than the column; the larger ones are few and at hand.
    for (std::size_t level = 0; level < m_levels.size(); ++level) {
        if (double(std::size_t(1) << shiftOf(level)) > pointsPerColumn)
            break;
        const std::size_t group = (index >> shiftOf(level)) >> kFanBits << kFanBits;
        if (group >= m_levels[level].size())
            break;
        prefetch(&m_levels[level][group], sizeof(Extent) * kFan);
    }
}

void ChartPointStore::visitRange(Decimator &decimator, std::size_t lo, std::size_t hi) const
{
    if (lo >= hi)
        return;
    const std::size_t top = m_levels.size() - 1;
    // Stretches column by column, the points between them by the general walk.
    std::size_t done = lo;
    auto through = [&](const Stretch &whole) {
        const std::size_t begin = std::max(whole.begin, lo);
        const Stretch s{begin, std::min(whole.end, hi), whole.firstX + double(begin - whole.begin)};
        if (s.begin >= s.end)
            return;
        if (done < s.begin)
            visit(decimator, &m_levels[top][0], top, 0, m_levels[top].size(), done, s.begin);
        decimator.enterStretch(s);
        visitStretch(decimator, s);
        done = s.end;
    };
    auto first = std::partition_point(m_stretches.begin(), m_stretches.end(),
                                      [&](const Stretch &s) { return s.end <= lo; });
    for (auto s = first; s != m_stretches.end() && s->begin < hi; ++s)
        through(*s);
    if (m_open.end - m_open.begin >= kMinStretch)
        through(m_open);
    if (done < hi)
        visit(decimator, &m_levels[top][0], top, 0, m_levels[top].size(), done, hi);
}

template <class Visit>
void ChartPointStore::decimateWith(const PixelMapping &mapping, std::vector<ColumnRun> &out, Visit visit) const
{
    out.clear();
    if (m_ys.size() == 0)
        return;
    Decimator decimator(mapping, *this, out);
    std::size_t from = 0;
    for (const std::size_t gap : m_gaps) {
        visit(decimator, from, gap);
        decimator.breakLine();
        from = gap + 1;
    }
    visit(decimator, from, m_ys.size());
    decimator.flush();
}

void ChartPointStore::decimate(const PixelMapping &mapping, std::vector<ColumnRun> &out) const
{
    decimateWith(mapping, out, [this](Decimator &decimator, std::size_t lo, std::size_t hi) {
        visitRange(decimator, lo, hi);
    });
}

void ChartPointStore::decimateSorted(const PixelMapping &mapping, std::vector<ColumnRun> &out, bool heightsOnly) const
{
    // Columns follow x only where pixels run with it.
    if (!(mapping.x.scale > 0)) {
        decimate(mapping, out);
        return;
    }
    decimateWith(mapping, out, [this, heightsOnly](Decimator &decimator, std::size_t lo, std::size_t hi) {
        visitSorted(decimator, lo, hi, heightsOnly);
    });
}

std::size_t ChartPointStore::firstInColumn(const Decimator &decimator, int column, std::size_t lo, std::size_t hi,
                                           std::size_t guess) const
{
    auto reached = [&](std::size_t i) { return decimator.column(xAt(i)) >= column; };
    // Gallop from the guess to two points that bracket the edge, then halve between them:
    // below is short of the column, above is in it or beyond.
    std::size_t below;
    std::size_t above;
    guess = std::clamp(guess, lo, hi - 1);
    if (reached(guess)) {
        above = guess;
        std::size_t step = 1;
        for (;;) {
            if (above - lo <= step) {
                if (reached(lo))
                    return lo;
                below = lo;
                break;
            }
            const std::size_t probe = above - step;
            if (!reached(probe)) {
                below = probe;
                break;
            }
            above = probe;
            step *= 2;
        }
    } else {
        below = guess;
        std::size_t step = 1;
        for (;;) {
            if (hi - 1 - below <= step) {
                above = hi - 1;
                break;
            }
            const std::size_t probe = below + step;
            if (reached(probe)) {
                above = probe;
                break;
            }
            below = probe;
            step *= 2;
        }
    }
    while (above - below > 1) {
        const std::size_t middle = below + (above - below) / 2;
        (reached(middle) ? above : below) = middle;
    }
    return above;
}

std::size_t ChartPointStore::nextColumnStart(const Decimator &decimator, int column, int firstColumn, int lastColumn,
                                             std::size_t i, std::size_t hi, double &perColumn) const
{
    if (column >= lastColumn)
        return hi;
    const std::size_t next =
        firstInColumn(decimator, column + 1, i + 1, hi, i + std::size_t(std::max(1.0, perColumn)));
    // The column just left is about as wide as the next ones; the first may hold all that lies
    // left of the plot.
    if (column > firstColumn)
        perColumn = double(next - i);
    const std::size_t ahead = next + std::size_t(perColumn * (kLookAhead - 1));
    if (ahead < hi) {
        prefetchAround(ahead, perColumn);
        constexpr std::size_t kMask = (std::size_t(1) << kBlockBits) - 1;
        const XBlock &b = m_xs[ahead >> kBlockBits];
        if (b.explicitX)
            __builtin_prefetch(&b.explicitX[ahead & kMask]);
    }
    return next;
}

void ChartPointStore::visitSorted(Decimator &decimator, std::size_t lo, std::size_t hi, bool heightsOnly) const
{
    if (lo >= hi)
        return;
    std::size_t i = lo;
    int column = decimator.column(xAt(i));
    const int firstColumn = column;
    const int lastColumn = decimator.column(xAt(hi - 1));
    // Points per column so far: where the next edges are likely to be, for the search to start
    // from and for their data to be fetched early.
    double perColumn = double(hi - lo) / double(std::max(1, lastColumn - column + 1));
    while (i < hi) {
        const std::size_t next = nextColumnStart(decimator, column, firstColumn, lastColumn, i, hi, perColumn);
        Extent e = extentOf(i, next);
        if (heightsOnly) {
            // The extremes between the first and the last point move to the places right after
            // the first, in their order: the run keeps the same points' heights, and their x
            // lie beside the first one's.
            const std::size_t last = next - 1;
            const std::size_t low = e.lowest;
            const std::size_t high = e.highest;
            auto inside = [&](std::size_t k) { return k != i && k != last; };
            auto place = static_cast<std::uint32_t>(i + 1);
            if (low == high) {
                if (inside(low))
                    e.lowest = e.highest = place;
            } else if (low < high) {
                if (inside(low))
                    e.lowest = place++;
                if (inside(high))
                    e.highest = place;
            } else {
                if (inside(high))
                    e.highest = place++;
                if (inside(low))
                    e.lowest = place;
            }
        }
        decimator.feed(column, i, next - 1, e);
        i = next;
        if (i < hi)
            column = decimator.column(xAt(i));
    }
}

void ChartPointStore::decimateSortedAcrossGaps(const PixelMapping &mapping, std::vector<ColumnRun> &out,
                                               bool heightsOnly) const
{
    // Columns follow x only where pixels run with it.
    if (!(mapping.x.scale > 0)) {
        decimate(mapping, out);
        return;
    }
    out.clear();
    if (m_ys.size() == 0)
        return;
    Decimator decimator(mapping, *this, out);
    visitAcrossGaps(decimator, heightsOnly);
    decimator.flush();
}

void ChartPointStore::visitAcrossGaps(Decimator &decimator, bool heightsOnly) const
{
    const std::size_t n = m_ys.size();
    std::size_t i = 0;
    int column = decimator.column(xAt(0));
    const int firstColumn = column;
    const int lastColumn = decimator.column(xAt(n - 1));
    // Points per column so far, as in visitSorted().
    double perColumn = double(n) / double(std::max(1, lastColumn - column + 1));
    std::vector<std::size_t>::const_iterator gap = m_gaps.begin();
    // The first gap from `from` on at `index` or after it: a column holds a few gaps, so they
    // are searched from where the last column's ended, in growing steps.
    auto gallopTo = [this](std::vector<std::size_t>::const_iterator from, std::size_t index) {
        std::size_t step = 1;
        auto below = from;
        while (std::size_t(m_gaps.end() - below) > step && *(below + std::ptrdiff_t(step) - 1) < index) {
            below += std::ptrdiff_t(step);
            step *= 2;
        }
        const auto above = below + std::ptrdiff_t(std::min(step, std::size_t(m_gaps.end() - below)));
        return std::lower_bound(below, above, index);
    };
    while (i < n) {
        const std::size_t next = nextColumnStart(decimator, column, firstColumn, lastColumn, i, n, perColumn);
        // The column's gaps are found in the list of all of them, never walked one by one.
        gap = gallopTo(gap, i);
        const auto end = gallopTo(gap, next);
        if (gap == end) {
            visitSorted(decimator, i, next, heightsOnly);
        } else if (end - gap == 1) {
            // The piece the line comes in by and the one it goes on with, apart.
            visitSorted(decimator, i, *gap, heightsOnly);
            decimator.breakLine();
            visitSorted(decimator, *gap + 1, next, heightsOnly);
        } else {
            // A whole piece or more inside the column: one run from the first point to the
            // last, through the lowest and the highest, joined to the neighbouring columns only
            // where no gap lies between.
            std::size_t first = i;
            for (auto g = gap; g != end && *g == first; ++g)
                ++first;
            std::size_t stop = next;
            for (auto g = end; g != gap && *(g - 1) == stop - 1; --g)
                --stop;
            if (first > i)
                decimator.breakLine();
            if (first < stop)
                visitSorted(decimator, first, stop, heightsOnly);
            if (stop < next)
                decimator.breakLine();
        }
        gap = end;
        i = next;
        if (i < n)
            column = decimator.column(xAt(i));
    }
}

} // namespace vora
