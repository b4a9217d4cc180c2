#include "keptlines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vora {

namespace {

/// Measurements per block of the summary: a block that falls into one pixel column is merged
/// from its summary, one that spans columns costs this many reads. Every column edge costs a
/// block's reads, so short blocks keep a picture of many kept runs quick; at 66 bytes a block
/// the summary costs a little over 4 bytes a measurement.
constexpr std::size_t kBlock = 16;
/// From this many measurements on, a line keeps its last runs for the next picture: a short
/// one is walked again quicker than its runs are copied.
constexpr std::size_t kRememberFrom = 50'000;
/// Blocks beginning in one pixel column from which the block that reaches into the next one
/// is taken in whole rather than read.
constexpr std::size_t kDenseBlocks = 4;
/// Plots a kept run has values for.
constexpr int kPlots = 3;
/// Measurements read at once while summarising.
constexpr std::size_t kReadAtOnce = 64 * kBlock;
/// Blocks walked beyond either side of the view for the line's entry and exit at most: a
/// plot's values are missing only for a false echo here and there or a whole short segment,
/// so a break or a value comes long before.
constexpr std::size_t kBeyond = 4096;

/// What a block holds besides its values.
enum : std::uint16_t {
    kBreakFirst = 1,   ///< a segment begins at its first measurement
    kBreakInside = 2,  ///< a segment begins at one of its other measurements
    kRaggedEnds = 4,   ///< a plot has values in it but not at its first or its last measurement
    kLowEarly = 8,     ///< shifted by the plot: its lowest value comes before its last measurement
    kHighEarly = 64,   ///< shifted by the plot: likewise its highest
};

/// `v` as the plots keep it, in `f`; whether there is a point to draw.
inline bool usable(double v, float &f)
{
    f = static_cast<float>(v);
    return std::isfinite(f);
}

/// Measurements of one plot that follow each other in a pixel column: their ends and extent.
/// Whether the lowest (highest) value comes before the last measurement tells, on a tie with
/// the last one, whether the point store would keep it as a point of its own: the picture of a
/// column's run changes from a line to a filled bar with three points or more.
struct Stretch {
    double x0 = 0;  ///< px
    double x1 = 0;  ///< px
    float y0 = 0;
    float y1 = 0;
    float low = 0;
    float high = 0;
    bool several = false;    ///< more than one measurement
    bool lowEarly = false;   ///< the lowest value comes before the last measurement
    bool highEarly = false;  ///< the highest likewise
};

/// One stretch of a plot's line inside a pixel column, grown by the stretches that follow.
struct Piece {
    bool has = false;
    Stretch s;

    void add(const Stretch &next)
    {
        if (!has) {
            has = true;
            s = next;
            return;
        }
        s.several = true;
        s.x1 = next.x1;
        s.y1 = next.y1;
        // What this piece held comes before the new last measurement.
        s.lowEarly = next.low < s.low ? next.lowEarly : true;
        s.highEarly = next.high > s.high ? next.highEarly : true;
        s.low = std::min(s.low, next.low);
        s.high = std::max(s.high, next.high);
    }
};

/// Folds one plot's points and merged blocks, in order, into runs per pixel column, as the
/// point store's walk across gaps does: a column with one break keeps apart the piece the line
/// comes in by and the one it goes on with; a column with more gets one run over all its points,
/// broken from the column before where a break stands at its start.
class PlotWalk {
public:
    PlotWalk(const PixelMapping &mapping, std::vector<ColumnRun> *out) : m_map(mapping), m_out(out)
    {
        if (m_out)
            m_out->clear();
        m_done = !m_out;
    }

    bool wanted() const { return m_out != nullptr; }
    /// The line has gone out right of the view (or broken off there).
    bool done() const { return m_done; }

    /// A measurement or block without a value here; `breakBefore` carries to the next value.
    void skip(int column, bool breakBefore)
    {
        m_pending = m_pending || breakBefore;
        if (m_pending && column > m_map.lastColumn)
            m_done = true;
    }

    /// Measurements all in `column`.
    void feed(int column, bool breakBefore, const Stretch &stretch)
    {
        // Nothing before the first value to break from.
        const bool broken = (m_pending || breakBefore) && m_fed;
        m_pending = false;
        m_fed = true;
        if (!m_active || column != m_column) {
            flush();
            m_active = true;
            m_column = column;
            m_breaks = 0;
            m_breakAtStart = broken;
            m_whole = m_before = m_after = Piece{};
        }
        if (broken)
            ++m_breaks;
        m_whole.add(stretch);
        (m_breaks == 0 ? m_before : m_after).add(stretch);
        if (column > m_map.lastColumn)
            m_done = true;
    }

    void flush()
    {
        if (!m_active)
            return;
        m_active = false;
        if (m_breaks == 0) {
            put(m_whole, false);
        } else if (m_breaks == 1 && !m_breakAtStart) {
            put(m_before, false);
            put(m_after, true);
        } else {
            put(m_whole, m_breakAtStart);
        }
    }

private:
    void put(const Piece &piece, bool breakBefore)
    {
        const Stretch &s = piece.s;
        std::vector<ColumnRun> &out = *m_out;
        ColumnRun &run = out.emplace_back();
        run.onPlot = m_column >= m_map.firstColumn && m_column <= m_map.lastColumn;
        // Nothing before the first run to break from.
        run.breakBefore = breakBefore && out.size() > 1;
        auto keep = [&](double x, float y) { run.points[run.count++] = {x, m_map.y.pixel(double(y))}; };
        keep(s.x0, s.y0);
        if (run.onPlot && s.several) {
            // The lowest and the highest where the store keeps them: the first measurement to
            // reach them, unless that is the run's first or last. Only their heights count for
            // the picture: they stand at the first one's x, in its column.
            if (s.low < s.y0 && (s.low < s.y1 || s.lowEarly))
                keep(s.x0, s.low);
            if (s.high > s.y0 && (s.high > s.y1 || s.highEarly))
                keep(s.x0, s.high);
        }
        if (s.several)
            keep(s.x1, s.y1);
    }

    const PixelMapping &m_map;
    std::vector<ColumnRun> *m_out;
    bool m_done = false;
    bool m_pending = false;      ///< a break waits for the next value
    bool m_fed = false;          ///< a value came already
    bool m_active = false;       ///< a column is open
    int m_column = 0;            ///< the open column
    int m_breaks = 0;            ///< breaks before the open column's points
    bool m_breakAtStart = false; ///< one of them before its first point
    Piece m_whole;               ///< all of the open column's points
    Piece m_before;              ///< those before its first break
    Piece m_after;               ///< those from its first break on
};

} // namespace

/// Per block of kBlock measurements its times and each plot's first, last, lowest and highest
/// value: one cache line, a little over four bytes a measurement with the flags.
struct KeptLine::Summary {
    struct Block {
        double firstT = 0;  ///< s
        double lastT = 0;   ///< s
        float first[kPlots];  ///< the first value, NaN where the block has none in that plot
        float last[kPlots];   ///< the last value
        float low[kPlots];    ///< the lowest
        float high[kPlots];   ///< the highest
    };
    static_assert(sizeof(Block) == 64);
    std::vector<Block> blocks;
    std::vector<std::uint16_t> flags;  ///< per block: breaks, ragged ends, where the extremes lie
    std::size_t size = 0;             ///< measurements
    PointBounds values[kPlots];       ///< every value of each plot
};

KeptLine::KeptLine(const KeptLineSource &source) : m_source(source), m_summary(std::make_unique<Summary>())
{
    rebuild();
}

KeptLine::~KeptLine() = default;

void KeptLine::rebuild()
{
    m_remembered = {};
    Summary &s = *m_summary;
    const std::size_t n = m_source.size();
    const std::size_t count = (n + kBlock - 1) / kBlock;
    // A run summarised anew is about as long as before; a much shorter one gives memory back.
    if (count * 2 < s.blocks.capacity()) {
        s.blocks = {};
        s.flags = {};
    }
    s.blocks.clear();
    s.flags.clear();
    s.blocks.reserve(count);
    s.flags.reserve(count);
    s.size = n;
    for (PointBounds &b : s.values)
        b = {};

    std::vector<KeptPoint> buffer(std::min(n, kReadAtOnce));
    for (std::size_t from = 0; from < n; from += kReadAtOnce) {
        const std::size_t m = std::min(kReadAtOnce, n - from);
        m_source.read(from, m, buffer.data());
        for (std::size_t lo = 0; lo < m; lo += kBlock) {
            const KeptPoint *p = buffer.data() + lo;
            const std::size_t len = std::min(kBlock, m - lo);
            Summary::Block &b = s.blocks.emplace_back();
            b.firstT = p[0].t;
            b.lastT = p[len - 1].t;
            std::uint16_t flags = p[0].breakBefore ? kBreakFirst : 0;
            float lows[kPlots];
            float highs[kPlots];
            float firsts[kPlots];
            float lasts[kPlots];
            bool any[kPlots] = {};
            // Where each plot's lowest and highest value first comes, and its last value.
            std::size_t lowAt[kPlots] = {};
            std::size_t highAt[kPlots] = {};
            std::size_t lastAt[kPlots] = {};
            for (int k = 0; k < kPlots; ++k) {
                lows[k] = HUGE_VALF;
                highs[k] = -HUGE_VALF;
                firsts[k] = lasts[k] = NAN;
            }
            for (std::size_t i = 0; i < len; ++i) {
                if (i > 0 && p[i].breakBefore)
                    flags |= kBreakInside;
                for (int k = 0; k < kPlots; ++k) {
                    float v;
                    if (!usable(p[i].values[k], v))
                        continue;
                    if (!any[k]) {
                        any[k] = true;
                        firsts[k] = v;
                    }
                    lasts[k] = v;
                    lastAt[k] = i;
                    if (v < lows[k]) {
                        lows[k] = v;
                        lowAt[k] = i;
                    }
                    if (v > highs[k]) {
                        highs[k] = v;
                        highAt[k] = i;
                    }
                }
            }
            for (int k = 0; k < kPlots; ++k) {
                float v;
                if (any[k] && (!usable(p[0].values[k], v) || !usable(p[len - 1].values[k], v)))
                    flags |= kRaggedEnds;
                if (lowAt[k] < lastAt[k])
                    flags |= kLowEarly << k;
                if (highAt[k] < lastAt[k])
                    flags |= kHighEarly << k;
                b.first[k] = firsts[k];
                b.last[k] = lasts[k];
                b.low[k] = lows[k];
                b.high[k] = highs[k];
                if (any[k]) {
                    s.values[k].add(b.firstT, double(lows[k]));
                    s.values[k].add(b.lastT, double(highs[k]));
                }
            }
            s.flags.push_back(flags);
        }
    }
}

std::size_t KeptLine::size() const
{
    return m_summary->size;
}

std::size_t KeptLine::bytes() const
{
    const Summary &s = *m_summary;
    std::size_t remembered = 0;
    for (const std::vector<ColumnRun> &runs : m_remembered.runs)
        remembered += runs.capacity() * sizeof(ColumnRun);
    return sizeof(Summary) + s.blocks.capacity() * sizeof(Summary::Block)
           + s.flags.capacity() * sizeof(std::uint16_t) + remembered;
}

double KeptLine::firstTime() const
{
    return m_summary->blocks.empty() ? 0 : m_summary->blocks.front().firstT;
}

double KeptLine::lastTime() const
{
    return m_summary->blocks.empty() ? 0 : m_summary->blocks.back().lastT;
}

PointBounds KeptLine::valueBounds(int plot) const
{
    return plot >= 0 && plot < kPlots ? m_summary->values[plot] : PointBounds{};
}

void KeptLine::decimate(const PixelMapping &mapping, std::span<std::vector<ColumnRun> *const> out) const
{
    Remembered &r = m_remembered;
    const int plots = int(std::min<std::size_t>(out.size(), kPlots));
    if (m_summary->size < kRememberFrom) {
        decimateAnew(mapping, out);
        return;
    }
    bool same = r.valid && r.x.lower == mapping.x.lower && r.x.origin == mapping.x.origin
                && r.x.scale == mapping.x.scale && r.firstColumn == mapping.firstColumn
                && r.lastColumn == mapping.lastColumn;
    for (int p = 0; p < kPlots; ++p)
        same = same && r.wanted[p] == (p < plots && out[std::size_t(p)] != nullptr);
    if (!same) {
        decimateAnew(mapping, out);
        r.valid = true;
        r.x = mapping.x;
        r.firstColumn = mapping.firstColumn;
        r.lastColumn = mapping.lastColumn;
        for (int p = 0; p < kPlots; ++p) {
            r.wanted[p] = p < plots && out[std::size_t(p)] != nullptr;
            if (r.wanted[p])
                r.runs[p] = *out[std::size_t(p)];
            else
                r.runs[p] = {};
        }
        return;
    }
    for (int p = 0; p < plots; ++p) {
        if (out[std::size_t(p)])
            *out[std::size_t(p)] = r.runs[p];
    }
}

void KeptLine::decimateAnew(const PixelMapping &mapping, std::span<std::vector<ColumnRun> *const> out) const
{
    const int plots = int(std::min<std::size_t>(out.size(), kPlots));
    for (std::vector<ColumnRun> *runs : out) {
        if (runs)
            runs->clear();
    }
    const Summary &s = *m_summary;
    // Columns follow time only where pixels run with it, as they do in the plots.
    if (s.blocks.empty() || plots == 0 || !(mapping.x.scale > 0))
        return;

    // The pixel column of time t, as the point store counts it: everything left or right of
    // where ink can show shares one column per side.
    auto columnOf = [&](double t) {
        const double px = mapping.x.pixel(t);
        if (!(px >= mapping.firstColumn))
            return mapping.firstColumn - 1;
        if (px >= mapping.lastColumn + 1)
            return mapping.lastColumn + 1;
        const int truncated = static_cast<int>(px);
        return truncated > px ? truncated - 1 : truncated;
    };

    PlotWalk walks[kPlots] = {{mapping, plots > 0 ? out[0] : nullptr},
                              {mapping, plots > 1 ? out[1] : nullptr},
                              {mapping, plots > 2 ? out[2] : nullptr}};
    const std::size_t blocks = s.blocks.size();

    // The first block that begins in view or right of it; the walk starts before it, far
    // enough back for the line's entry: at a block where each plot has a value or breaks.
    const auto firstIn = std::size_t(std::partition_point(s.blocks.begin(), s.blocks.end(),
                                                          [&](const Summary::Block &b) {
                                                              return columnOf(b.firstT) < mapping.firstColumn;
                                                          })
                                     - s.blocks.begin());
    std::size_t start = firstIn;
    if (firstIn > 0) {
        bool found[kPlots];
        for (int k = 0; k < kPlots; ++k)
            found[k] = !walks[k].wanted();
        for (start = firstIn - 1;; --start) {
            const Summary::Block &b = s.blocks[start];
            const bool breaks = s.flags[start] & (kBreakFirst | kBreakInside);
            bool all = true;
            for (int k = 0; k < kPlots; ++k) {
                found[k] = found[k] || breaks || !std::isnan(b.first[k]);
                all = all && found[k];
            }
            if (all || start == 0 || firstIn - start >= kBeyond)
                break;
        }
    }

    // Blocks that need reading: a break after the first measurement (unless the column is
    // dense), or a plot whose values do not reach both ends.
    KeptPoint points[kBlock];
    int columns[kBlock];
    // Feeds the read measurements [from, to), all in `column` and none but the first beginning
    // a segment: in each plot those with values as one stretch.
    auto feedStretches = [&](std::size_t from, std::size_t to, int column) {
        const bool breakBefore = points[from].breakBefore;
        for (int p = 0; p < kPlots; ++p) {
            PlotWalk &w = walks[p];
            if (!w.wanted())
                continue;
            std::size_t i = from;
            float v = 0;
            while (i < to && !usable(points[i].values[p], v))
                ++i;
            if (i == to) {
                w.skip(column, breakBefore);
                continue;
            }
            Stretch stretch{0, 0, v, v, v, v};
            std::size_t lastAt = i;
            // The extremes of the values before the last one, and with it: without a branch on
            // each, as noisy values would mispredict half of them.
            float lowBefore = HUGE_VALF;
            float highBefore = -HUGE_VALF;
            for (std::size_t j = i + 1; j < to; ++j) {
                if (!usable(points[j].values[p], v))
                    continue;
                lastAt = j;
                stretch.y1 = v;
                lowBefore = stretch.low;
                highBefore = stretch.high;
                stretch.low = std::min(stretch.low, v);
                stretch.high = std::max(stretch.high, v);
            }
            stretch.x0 = mapping.x.pixel(points[i].t);
            stretch.x1 = mapping.x.pixel(points[lastAt].t);
            stretch.several = lastAt > i;
            stretch.lowEarly = lowBefore == stretch.low;
            stretch.highEarly = highBefore == stretch.high;
            // A break on a measurement without a value here carries to the first with one.
            w.feed(column, breakBefore, stretch);
        }
    };
    // Reads block k and feeds it stretch by stretch: the measurements of one plot that share
    // a column with no break between them go in as one.
    auto readBlock = [&](std::size_t k) {
        const std::size_t first = k * kBlock;
        const std::size_t len = std::min(kBlock, s.size - first);
        m_source.read(first, len, points);
        for (std::size_t i = 0; i < len; ++i)
            columns[i] = columnOf(points[i].t);
        // Stretches end where the column changes or a segment begins: the same for every plot.
        for (std::size_t i = 0; i < len;) {
            std::size_t end = i + 1;
            while (end < len && columns[end] == columns[i] && !points[end].breakBefore)
                ++end;
            feedStretches(i, end, columns[i]);
            i = end;
        }
    };
    // Feeds blocks [from, to), all in `column`, none to be read and none but the first
    // beginning a segment, from their summaries: one stretch per plot.
    // In a column of many blocks a segment beginning inside one is taken as beginning at its
    // first measurement: the line breaks up to a pixel early, and the block is not read.
    bool dense = false;
    auto mustRead = [&](std::size_t j) {
        return (s.flags[j] & kRaggedEnds) || (!dense && (s.flags[j] & kBreakInside));
    };
    auto breaksAt = [&](std::size_t j) {
        return (s.flags[j] & kBreakFirst) || (dense && (s.flags[j] & kBreakInside));
    };
    auto mergeBlocks = [&](std::size_t from, std::size_t to, int column) {
        const bool breakFirst = breaksAt(from);
        for (int p = 0; p < kPlots; ++p) {
            PlotWalk &w = walks[p];
            if (!w.wanted())
                continue;
            std::size_t k = from;
            while (k < to && std::isnan(s.blocks[k].first[p]))
                ++k;
            if (k == to) {
                w.skip(column, breakFirst);
                continue;
            }
            const Summary::Block &firstBlock = s.blocks[k];
            // The extremes before the last block with values, then that block's. A block without
            // values holds the neutral extremes, so every block is taken in without a branch.
            float low = HUGE_VALF;
            float high = -HUGE_VALF;
            float lowBefore = HUGE_VALF;
            float highBefore = -HUGE_VALF;
            std::size_t last = k;
            for (std::size_t j = k; j < to; ++j) {
                const Summary::Block &b = s.blocks[j];
                if (!std::isnan(b.first[p])) {
                    last = j;
                    lowBefore = low;
                    highBefore = high;
                }
                low = std::min(low, b.low[p]);
                high = std::max(high, b.high[p]);
            }
            low = lowBefore;
            high = highBefore;
            const Summary::Block &lastBlock = s.blocks[last];
            const std::uint16_t flags = s.flags[last];
            Stretch stretch;
            stretch.x0 = mapping.x.pixel(firstBlock.firstT);
            stretch.x1 = mapping.x.pixel(lastBlock.lastT);
            stretch.y0 = firstBlock.first[p];
            stretch.y1 = lastBlock.last[p];
            stretch.lowEarly = lastBlock.low[p] < low ? bool(flags & (kLowEarly << p)) : true;
            stretch.highEarly = lastBlock.high[p] > high ? bool(flags & (kHighEarly << p)) : true;
            stretch.low = std::min(low, lastBlock.low[p]);
            stretch.high = std::max(high, lastBlock.high[p]);
            // A block with values at both ends holds one measurement only where it is the last
            // block, of one.
            stretch.several = last > k || last * kBlock + 1 < s.size;
            w.feed(column, breakFirst, stretch);
        }
    };

    std::size_t beyond = 0;
    for (std::size_t k = start; k < blocks;) {
        const int column = columnOf(s.blocks[k].firstT);
        std::size_t end = k + 1;
        if (column > mapping.lastColumn) {
            // Right of the view a block at a time, only until every plot has gone out.
            bool gone = true;
            for (const PlotWalk &w : walks)
                gone = gone && w.done();
            if (gone || ++beyond > kBeyond)
                break;
        } else {
            // The blocks that begin in this column: all but the last lie wholly in it. Taken in
            // order, as their summaries are read next anyway: a search would jump about in them.
            while (end < blocks && columnOf(s.blocks[end].firstT) == column)
                ++end;
        }
        // The last of them may reach into the columns after. Where a column holds many blocks
        // and that one reaches just into the next, it is taken in whole, from its summary: its
        // last few measurements are drawn a pixel to the left, in a column the line covers
        // densely anyway, and a picture of a long run reads no measurement at all.
        dense = end - k >= kDenseBlocks;
        std::size_t whole = columnOf(s.blocks[end - 1].lastT) == column ? end : end - 1;
        if (whole < end && dense && !mustRead(end - 1) && columnOf(s.blocks[end - 1].lastT) == column + 1)
            whole = end;
        for (std::size_t j = k; j < whole;) {
            if (mustRead(j)) {
                readBlock(j);
                ++j;
                continue;
            }
            std::size_t to = j + 1;
            while (to < whole && !mustRead(to) && !breaksAt(to))
                ++to;
            mergeBlocks(j, to, column);
            j = to;
        }
        if (whole < end)
            readBlock(end - 1);
        k = end;
    }
    for (PlotWalk &w : walks) {
        if (w.wanted())
            w.flush();
    }
}

} // namespace vora
