#pragma once

#include "chartranges.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vora {

/// One point of a chart series: x the running number, y metres.
struct ChartPoint {
    double x = 0;  ///< running number since the last reset
    double y = 0;  ///< distance, m
    bool operator==(const ChartPoint &) const = default;
};

/// A point already placed on the widget, in device pixels.
struct PixelPoint {
    double x = 0;  ///< px from the widget's left edge
    double y = 0;  ///< px from the widget's top edge
    bool operator==(const PixelPoint &) const = default;
};

/// How one axis places its coordinate on the widget: linear.
struct AxisMapping {
    double lower = 0;   ///< coordinate drawn at `origin`
    double origin = 0;  ///< px of `lower`
    double scale = 1;   ///< px per coordinate unit, negative where pixels run against it

    double pixel(double v) const { return origin + (v - lower) * scale; }
};

/// How one replot places chart coordinates on the widget.
struct PixelMapping {
    AxisMapping x;        ///< bottom axis: running number to px
    AxisMapping y;        ///< left axis: metres to px
    int firstColumn = 0;  ///< leftmost pixel column where the line's ink can show
    int lastColumn = 0;   ///< rightmost pixel column where the line's ink can show
};

/// Consecutive points of the line that fall into one pixel column, reduced to those the
/// picture needs: the first, the lowest and the highest (in the order the line reaches them)
/// and the last, without repeats. Inside the column the line covers no more than the vertical
/// extent of these points, so drawing through them alone gives the same picture.
struct ColumnRun {
    PixelPoint points[4];  ///< the points kept, in line order, px
    int count = 0;         ///< how many of `points` are in use, 1 to 4
    bool onPlot = false;   ///< the column can show ink (otherwise only first and last are kept)
    bool breakBefore = false;  ///< a gap lies between the run before and this one: no line joins them
};

/// Fixed-size blocks that never move once allocated: appending never copies what is stored,
/// so one append costs the same at ten points and at ten million.
template <class T, int kBlockBits>
class BlockArray {
public:
    std::size_t size() const { return m_size; }
    const T &operator[](std::size_t i) const { return m_blocks[i >> kBlockBits][i & kMask]; }
    T &operator[](std::size_t i) { return m_blocks[i >> kBlockBits][i & kMask]; }
    T &back() { return (*this)[m_size - 1]; }
    void pushBack(const T &value)
    {
        if ((m_size >> kBlockBits) == m_blocks.size())
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        (*this)[m_size++] = value;
    }
    void clear()
    {
        m_blocks.clear();
        m_blocks.shrink_to_fit();
        m_size = 0;
    }
    /// Empties the array but keeps its blocks, for elements to come.
    void clearKeepingBlocks() { m_size = 0; }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << kBlockBits;
    static constexpr std::size_t kMask = kBlock - 1;
    std::vector<std::unique_ptr<T[]>> m_blocks;  ///< each holds kBlock elements
    std::size_t m_size = 0;                      ///< elements in use
};

/// The points of one line series, in the order they were added, with a min/max pyramid over
/// them so that a picture of any part of the line costs about the plot's width, not the count.
/// A point whose y is not a number is a gap: the line stops before it and starts again after it.
class ChartPointStore {
public:
    void append(ChartPoint point);
    /// Appends the points in order: the same store as appending them one by one, built a
    /// pyramid level at a time instead of a point at a time, for many points at once.
    void append(std::span<const ChartPoint> points);
    void clear();
    /// Removes every point as clear() does, but keeps the memory they took for the points to
    /// come: a store about to be filled again with about as many gets them without asking the
    /// system for fresh memory by the hundred megabytes.
    void clearKeepingMemory();
    std::size_t size() const { return m_ys.size(); }
    ChartPoint at(std::size_t i) const { return {xAt(i), m_ys[i]}; }
    const PointBounds &bounds() const { return m_bounds; }

    /// Replaces `out` with the line's runs per pixel column, in line order: drawn through in
    /// turn, their points give the same picture as a line through every point.
    void decimate(const PixelMapping &mapping, std::vector<ColumnRun> &out) const;
    /// The same runs as decimate(), for a line whose x never go down (a time axis): each pixel
    /// column's points are found by searching x for the column's edge, where decimate() walks
    /// the pyramid down to it point by point wherever x are not whole running numbers.
    /// With `heightsOnly`, a run's lowest and highest points between its first and last stand
    /// at the x of the points right after its first, in the same order: their heights are all
    /// a one-pixel line's picture takes from them (drawThin), and their own x would be two more
    /// reads per column from anywhere in memory.
    void decimateSorted(const PixelMapping &mapping, std::vector<ColumnRun> &out, bool heightsOnly = false) const;
    /// The runs of decimateSorted() for a line whose x never go down over all its points, the
    /// gaps' included (a gap's x lies between its neighbours'), at a cost that follows the pixel
    /// columns, not the gaps: a line cut into tens of thousands of pieces costs about what one
    /// piece does. A column with one gap keeps apart the piece the line comes in by and the one
    /// it goes on with, as decimateSorted() does. A column that holds a whole piece or more
    /// between its gaps gets one run instead: from its first point to its last through the
    /// lowest and the highest, so its ink covers every row between them, and joined to the
    /// column before (after) unless a gap lies in between.
    void decimateSortedAcrossGaps(const PixelMapping &mapping, std::vector<ColumnRun> &out,
                                  bool heightsOnly = false) const;

private:
    static constexpr int kBlockBits = 16;  ///< points per block of y (and x where kept): 65,536
    /// The x of one block of points. The sensor's points run over whole numbers, one up from
    /// the one before, so a block's x follow from its first: only a block where that breaks
    /// (the start segment, the jump back after a close, other charts' free x) keeps every x.
    struct XBlock {
        double first = 0;                   ///< x of the block's first point
        std::unique_ptr<double[]> explicitX;  ///< every x of the block, or none where they follow from `first`
    };
    /// The x of point i.
    double xAt(std::size_t i) const
    {
        const XBlock &b = m_xs[i >> kBlockBits];
        const std::size_t k = i & ((std::size_t(1) << kBlockBits) - 1);
        return b.explicitX ? b.explicitX[k] : b.first + double(k);
    }

    /// One block of consecutive points: how far it reaches sideways, and its lowest and highest
    /// point (the first of them on a tie), kept with their values so a walk need not fetch them.
    /// Indices fit 32 bits: a series holds a few million points, the store at most 9,999,000.
    struct Extent {
        double minX;            ///< smallest running number in the block
        double maxX;            ///< largest running number in the block
        double minY;            ///< smallest distance in the block, m
        double maxY;            ///< largest distance in the block, m
        std::uint32_t lowest;   ///< index of the point with the smallest distance
        std::uint32_t highest;  ///< index of the point with the largest distance
    };
    /// Consecutive points whose running numbers go up by exactly one, as the sensor's points do
    /// between resets. Inside such a stretch a point's pixel column follows from its index, so a
    /// walk finds where columns change without waiting for the points to be fetched.
    struct Stretch {
        std::size_t begin = 0;  ///< index of the first point
        std::size_t end = 0;    ///< one past the last point
        double firstX = 0;      ///< running number of the first point
    };
    /// Shorter stretches are not listed: the list stays at most one entry per this many points.
    static constexpr std::size_t kMinStretch = 256;
    class Decimator;

    /// Widens `e` by the block that follows it; on a tie the earlier point stays.
    static void widen(Extent &e, const Extent &later)
    {
        e.minX = later.minX < e.minX ? later.minX : e.minX;
        e.maxX = later.maxX > e.maxX ? later.maxX : e.maxX;
        widenY(e, later);
    }

    /// Widens only the vertical extent of `e` by the block that follows it.
    static void widenY(Extent &e, const Extent &later)
    {
        if (later.minY < e.minY) {
            e.minY = later.minY;
            e.lowest = later.lowest;
        }
        if (later.maxY > e.maxY) {
            e.maxY = later.maxY;
            e.highest = later.highest;
        }
    }

    /// A single point's extent. A gap's is empty: no line is drawn through a node holding one,
    /// the walk goes around the gap point by point.
    static Extent pointExtent(ChartPoint point, std::uint32_t index)
    {
        return std::isnan(point.y) ? Extent{point.x, point.x, HUGE_VAL, -HUGE_VAL, index, index}
                                   : Extent{point.x, point.x, point.y, point.y, index, index};
    }

    static constexpr int kLeafBits = 4;  ///< a node of the lowest level covers 16 points
    /// Fewer points than this are appended one by one even when handed over together.
    static constexpr std::size_t kFewPoints = 64;
    static constexpr int kFanBits = 2;   ///< a node of a higher level covers 4 nodes below it
    static constexpr std::size_t kFan = std::size_t(1) << kFanBits;
    using Ys = BlockArray<double, kBlockBits>;  ///< 512 KiB blocks
    using Level = BlockArray<Extent, 12>;   ///< 160 KiB blocks
    /// log2 of the points one node of `level` covers.
    static constexpr int shiftOf(std::size_t level) { return kLeafBits + kFanBits * int(level); }
    /// Feeds the points in [lo, hi) covered by the nodes [first, end) of `level`, stored from
    /// `nodes` on, descending where a node spans more than one pixel column.
    void visit(Decimator &decimator, const Extent *nodes, std::size_t level, std::size_t first, std::size_t end,
               std::size_t lo, std::size_t hi) const;
    /// Feeds the points [lo, hi), none of them a gap and their x never going down, column by
    /// column.
    void visitSorted(Decimator &decimator, std::size_t lo, std::size_t hi, bool heightsOnly) const;
    /// Feeds every point, their x never going down over all of them, column by column, the
    /// pieces between gaps inside a column as decimateSortedAcrossGaps() tells.
    void visitAcrossGaps(Decimator &decimator, bool heightsOnly) const;
    /// The first of the points [lo, hi), their x never going down, that lies in `column` or
    /// right of it, searched from `guess` outwards; the last point must lie there.
    std::size_t firstInColumn(const Decimator &decimator, int column, std::size_t lo, std::size_t hi,
                              std::size_t guess) const;
    /// Feeds the points of stretch `s` column by column.
    void visitStretch(Decimator &decimator, const Stretch &s) const;
    /// Keeps all that an append keeps below the pyramid: the point's x and y, its stretch, the
    /// bounds and, for a gap, its index.
    void keepPoint(ChartPoint point);
    /// Adds levels on top of the pyramid while its top level is wider than one fan.
    void addLevelsOnTop();
    /// Keeps the x of point `index`, the next one.
    void appendX(std::size_t index, double x);
    /// Room for the x of one block of points: one kept by clearKeepingMemory(), or a new one.
    std::unique_ptr<double[]> newXBlock();
    /// Replaces `out` with the runs of every stretch between gaps, each fed by `visit`
    /// (decimator, lo, hi), with a break in the line at every gap.
    template <class Visit>
    void decimateWith(const PixelMapping &mapping, std::vector<ColumnRun> &out, Visit visit) const;
    /// Feeds the points [lo, hi), none of them a gap.
    void visitRange(Decimator &decimator, std::size_t lo, std::size_t hi) const;
    /// The extent of the points [lo, hi), from the points at its ends and the nodes between.
    Extent extentOf(std::size_t lo, std::size_t hi) const;
    /// Asks the memory for the points and nodes a walk reads where the line passes point `index`,
    /// in a stretch with `pointsPerColumn` points to a pixel column.
    void prefetchAround(std::size_t index, double pointsPerColumn) const;
    /// Where the column after `column` begins among [i, hi), found from the points per column
    /// so far (which it updates), fetching the data a few columns on ahead of time.
    std::size_t nextColumnStart(const Decimator &decimator, int column, int firstColumn, int lastColumn,
                                std::size_t i, std::size_t hi, double &perColumn) const;
    /// How many column edges ahead of the walk its data is fetched.
    static constexpr int kLookAhead = 3;

    Ys m_ys;                           ///< every point's y, in order added
    std::vector<XBlock> m_xs;          ///< every point's x, per block of m_ys
    std::vector<Level> m_levels;       ///< node j of level k covers points [j << shiftOf(k), (j+1) << shiftOf(k))
    std::vector<Stretch> m_stretches;  ///< finished stretches of kMinStretch points or more, in order
    Stretch m_open;                    ///< the stretch the last point belongs to
    bool m_openWhole = false;          ///< that stretch runs over whole numbers, so it may grow
    PointBounds m_bounds;              ///< extent of all points
    std::vector<std::size_t> m_gaps;   ///< indices of the gap points, in order
    std::vector<std::unique_ptr<double[]>> m_spareX;  ///< x blocks kept by clearKeepingMemory(), for reuse
};

} // namespace vora
