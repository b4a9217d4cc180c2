#include "chartpoints.h"

#include <algorithm>
#include <cmath>

namespace vora {
bool g_oldLeaf = false;

namespace {
/// Nodes a higher-level node covers.
constexpr std::size_t kFan = 4;
}

void ChartPointStore::append(ChartPoint point)
{
    const auto index = static_cast<std::uint32_t>(m_points.size());
    // Whole numbers only, well inside the exact range of a double: then adding one is exact
    // and the stretch's first number plus an offset gives every number in it.
    if (m_openWhole && index > 0 && point.x == m_points[index - 1].x + 1) {
        m_open.end = index + 1;
    } else {
        if (m_open.end - m_open.begin >= kMinStretch)
            m_stretches.push_back(m_open);
        m_open = {index, std::size_t(index) + 1, point.x};
        m_openWhole = point.x == std::floor(point.x) && std::abs(point.x) < 1e15;
    }
    m_points.pushBack({point.x, point.y});
    m_bounds.add(point.x, point.y);
    if (m_levels.empty())
        m_levels.emplace_back();

    for (std::size_t level = 0; level < m_levels.size(); ++level) {
        auto &nodes = m_levels[level];
        const std::size_t node = std::size_t(index) >> shiftOf(level);
        if (node == nodes.size()) {
            nodes.pushBack({point.x, point.x, point.y, point.y, index, index});
            continue;
        }
        widen(nodes[node], {point.x, point.x, point.y, point.y, index, index});
    }

    // A top level wider than one fan gets a level above it, so a walk starts from few nodes.
    const auto &top = m_levels.back();
    if (top.size() > kFan) {
        BlockArray<Extent, 12> above;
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
    m_points.clear();
    m_levels.clear();
    m_stretches.clear();
    m_stretches.shrink_to_fit();
    m_open = {};
    m_openWhole = false;
    m_bounds = {};
}

/// Folds points and whole pyramid nodes, in point order, into runs that share a pixel column.
class ChartPointStore::Decimator {
public:
    Decimator(const PixelMapping &mapping, const BlockArray<Stored, 16> &points, const std::vector<Stretch> &stretches,
              const Stretch &open, std::vector<ColumnRun> &out)
        : m_map(mapping), m_points(points), m_stretches(stretches), m_open(open), m_out(out)
    {
    }

    /// Where, inside the stretch the walk is in, the line enters `column`; the stretch's end
    /// when it does not.
    std::size_t stretchEntry(int column) const
    {
        const Stretch *s = m_stretch < m_stretches.size() ? &m_stretches[m_stretch] : &m_open;
        const double x = m_map.x.lower + (column - m_map.x.origin) / m_map.x.scale;
        const double offset = std::ceil(x - s->firstX);
        if (!(offset >= 0))
            return s->begin;
        if (offset >= double(s->end - s->begin))
            return s->end;
        // The inverse above may be a point off where column() itself draws the line.
        std::size_t i = s->begin + static_cast<std::size_t>(offset);
        auto columnOf = [&](std::size_t k) { return this->column(s->firstX + double(k - s->begin)); };
        while (i > s->begin && columnOf(i - 1) >= column)
            --i;
        while (i < s->end && columnOf(i) < column)
            ++i;
        return i;
    }

    /// The columns of the first and the last of the points [begin, end) when they lie in one
    /// stretch, found without touching them; false otherwise. Calls come in point order.
    bool stretchColumns(std::size_t begin, std::size_t end, int &first, int &last)
    {
        while (m_stretch < m_stretches.size() && m_stretches[m_stretch].end <= begin)
            ++m_stretch;
        const Stretch *s = m_stretch < m_stretches.size() ? &m_stretches[m_stretch] : &m_open;
        if (begin < s->begin || end > s->end || s->end - s->begin < kMinStretch)
            return false;
        first = column(s->firstX + double(begin - s->begin));
        last = column(s->firstX + double(end - 1 - s->begin));
        return true;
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
        keep(run, m_first, m_points[m_first].y);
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
            keep(run, m_last, m_points[m_last].y);
    }

private:
    void keep(ColumnRun &run, std::size_t i, double y) const
    {
        const Stretch *s = m_stretch < m_stretches.size() ? &m_stretches[m_stretch] : &m_open;
        const double x = i >= s->begin && i < s->end ? s->firstX + double(i - s->begin) : m_points[i].x;
        run.points[run.count++] = {m_map.x.pixel(x), m_map.y.pixel(y)};
    }

    const PixelMapping &m_map;
    const BlockArray<Stored, 16> &m_points;
    const std::vector<Stretch> &m_stretches;
    const Stretch &m_open;
    std::vector<ColumnRun> &m_out;
    std::size_t m_stretch = 0;  ///< first stretch that may hold the points still to come
    bool m_active = false;     ///< a run is open
    int m_column = 0;          ///< pixel column of the open run
    std::size_t m_first = 0;   ///< index of the open run's first point
    std::size_t m_last = 0;    ///< index of its last point
    Extent m_extent{};         ///< extent of the open run
};

void ChartPointStore::visit(Decimator &decimator, const Extent *nodes, std::size_t level, std::size_t first,
                            std::size_t end) const
{
    const int shift = shiftOf(level);
    for (std::size_t node = first; node < end; ++node) {
        const std::size_t begin = node << shift;
        const std::size_t stop = std::min(m_points.size(), begin + (std::size_t(1) << shift));
        const Extent &e = nodes[node - first];
        int column = 0;
        int lastColumn = 0;
        if (!decimator.stretchColumns(begin, stop, column, lastColumn)) {
            column = decimator.column(e.minX);
            lastColumn = decimator.column(e.maxX);
        }
        if (column == lastColumn) {
            decimator.feed(column, begin, stop - 1, e);
        } else if (level == 0) {
            visitPoints(decimator, node << shift, std::min(m_points.size(), (node + 1) << shift));
        } else {
            // The nodes below one node lie side by side in one block.
            const std::size_t below = node << kFanBits;
            const std::size_t belowEnd = std::min(m_levels[level - 1].size(), below + kFan);
            visit(decimator, &m_levels[level - 1][below], level - 1, below, belowEnd);
        }
    }
}

void ChartPointStore::prefetchAround(std::size_t index) const
{
    if (index >= m_points.size())
        return;
    auto prefetch = [](const void *from, std::size_t bytes) {
        const char *p = static_cast<const char *>(from);
        for (std::size_t offset = 0; offset < bytes; offset += 64)
            __builtin_prefetch(p + offset);
    };
    prefetch(&m_points[index >> kLeafBits << kLeafBits], sizeof(Stored) << kLeafBits);
    for (std::size_t level = 0; level < m_levels.size(); ++level) {
        const std::size_t group = (index >> shiftOf(level)) >> kFanBits << kFanBits;
        if (group >= m_levels[level].size())
            break;
        prefetch(&m_levels[level][group], sizeof(Extent) * kFan);
    }
}

void ChartPointStore::visitPoints(Decimator &decimator, std::size_t first, std::size_t end) const
{
    // A lowest-level node's points lie side by side in one block.
    const Stored *points = &m_points[first];
    int column = 0;
    int lastColumn = 0;
    if (g_oldLeaf || !decimator.stretchColumns(first, end, column, lastColumn)) {
        for (std::size_t i = first; i < end; ++i, ++points)
            decimator.feedPoint(decimator.column(points->x), i, points->y);
        return;
    }
    // Inside a stretch the next column edges are known ahead: fetch what the walk will read
    // there while it works on this one.
    prefetchAround(decimator.stretchEntry(lastColumn + kLookAhead));
    // The points of one column are a run of indices here: take each run's extent at once.
    std::size_t i = first;
    while (i < end) {
        const std::size_t stop =
            column == lastColumn ? end : std::clamp(decimator.stretchEntry(column + 1), i + 1, end);
        Extent e{0, 0, points[i - first].y, points[i - first].y, std::uint32_t(i), std::uint32_t(i)};
        for (std::size_t j = i + 1; j < stop; ++j) {
            const double y = points[j - first].y;
            if (y < e.minY) {
                e.minY = y;
                e.lowest = std::uint32_t(j);
            }
            if (y > e.maxY) {
                e.maxY = y;
                e.highest = std::uint32_t(j);
            }
        }
        decimator.feed(column, i, stop - 1, e);
        i = stop;
        if (i < end)
            decimator.stretchColumns(i, i + 1, column, column);
    }
}

void ChartPointStore::decimate(const PixelMapping &mapping, std::vector<ColumnRun> &out) const
{
    out.clear();
    if (m_levels.empty())
        return;
    Decimator decimator(mapping, m_points, m_stretches, m_open, out);
    const std::size_t top = m_levels.size() - 1;
    visit(decimator, &m_levels[top][0], top, 0, m_levels[top].size());
    decimator.flush();
}

} // namespace vora
