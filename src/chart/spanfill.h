#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vora {

/// Rows [top, bottom] of one pixel column that get ink.
struct ColumnSpan {
    int column = 0;
    int top = 0;
    int bottom = -1;
};

/// A rectangle of pixels: columns [left, left + width), rows [top, top + height).
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect &) const = default;
};

/// Turns ink given column by column into a few rectangles covering exactly the same pixels,
/// none overlapping another.
///
/// The painter fills a rectangle row by row, so a tall one-pixel-wide rectangle costs as many
/// row fills as it is tall: a chart line through noisy data, a column of ink from top to bottom
/// in every column, would cost a fill per pixel. Neighbouring columns mostly share the middle of
/// their ink; that common part is filled once as one wide rectangle, and only each column's
/// overhang above and below it on its own.
class SpanFill {
public:
    /// Adds a span; spans come in order of their columns, those of one column not overlapping.
    /// `fill(const PixelRect &)` is called for rectangles as they are settled.
    template <class Fill>
    void add(const ColumnSpan &span, Fill &&fill)
    {
        if (span.top > span.bottom)
            return;
        if (span.column != m_column) {
            // Cores that the previous column did not reach end there.
            for (std::size_t k = 0; k < m_cores.size();) {
                if (m_cores[k].lastColumn != m_column || span.column != m_column + 1) {
                    close(k, fill);
                    continue;
                }
                ++k;
            }
            m_column = span.column;
        }
        Core *best = nullptr;
        int bestOverlap = 0;
        for (Core &core : m_cores) {
            if (core.lastColumn != m_column - 1)
                continue;  // taken by a span of this column already, or not adjacent
            const int overlap = std::min(core.bottom, span.bottom) - std::max(core.top, span.top) + 1;
            if (overlap > bestOverlap) {
                best = &core;
                bestOverlap = overlap;
            }
        }
        if (best) {
            const int height = best->bottom - best->top + 1;
            const int columns = int(best->spans.size());
            // Widening the core by this column saves the rows the column would fill on its own;
            // shrinking it adds the lost rows to every column already in it.
            if (std::int64_t(columns) * (height - bestOverlap) < bestOverlap) {
                best->top = std::max(best->top, span.top);
                best->bottom = std::min(best->bottom, span.bottom);
                best->lastColumn = m_column;
                best->spans.push_back(span);
                return;
            }
            close(std::size_t(best - m_cores.data()), fill);
        }
        Core core;
        if (!m_spare.empty()) {
            core.spans = std::move(m_spare.back());
            m_spare.pop_back();
            core.spans.clear();
        }
        core.top = span.top;
        core.bottom = span.bottom;
        core.lastColumn = m_column;
        core.spans.push_back(span);
        m_cores.push_back(std::move(core));
    }

    /// Settles every rectangle still open; the next span starts afresh.
    template <class Fill>
    void finish(Fill &&fill)
    {
        while (!m_cores.empty())
            close(0, fill);
        m_column = kNoColumn;
    }

private:
    static constexpr int kNoColumn = -2147483647;
    /// Neighbouring columns' common rows, and each column's whole span.
    struct Core {
        int top = 0;
        int bottom = 0;
        int lastColumn = 0;
        std::vector<ColumnSpan> spans;
    };

    template <class Fill>
    void close(std::size_t k, Fill &fill)
    {
        Core &core = m_cores[k];
        fill(PixelRect{core.spans.front().column, core.top, int(core.spans.size()), core.bottom - core.top + 1});
        for (const ColumnSpan &s : core.spans) {
            if (s.top < core.top)
                fill(PixelRect{s.column, s.top, 1, core.top - s.top});
            if (s.bottom > core.bottom)
                fill(PixelRect{s.column, core.bottom + 1, 1, s.bottom - core.bottom});
        }
        m_spare.push_back(std::move(core.spans));
        m_cores[k] = std::move(m_cores.back());
        m_cores.pop_back();
    }

    int m_column = kNoColumn;          ///< column of the spans added last
    std::vector<Core> m_cores;         ///< open cores, each reaching the last column or the one before
    std::vector<std::vector<ColumnSpan>> m_spare;  ///< span lists of closed cores, kept to reuse their memory
};

} // namespace vora
