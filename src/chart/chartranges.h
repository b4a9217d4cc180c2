#pragma once

namespace vora {

/// The extent of a set of chart points; empty until the first point is added. A point whose y
/// is not a number is a gap in the line: it widens the x extent only.
struct PointBounds {
    bool empty = true;   ///< no point seen yet
    bool emptyY = true;  ///< no point with a y seen yet (none, or only gaps)
    double minX = 0;    ///< smallest running number
    double maxX = 0;    ///< largest running number
    double minY = 0;    ///< smallest distance, m
    double maxY = 0;    ///< largest distance, m

    /// Inline: every point of a chart passes through here as it arrives.
    void add(double x, double y)
    {
        if (empty) {
            empty = false;
            minX = maxX = x;
        } else {
            minX = x < minX ? x : minX;
            maxX = x > maxX ? x : maxX;
        }
        if (y != y)  // a gap
            return;
        if (emptyY) {
            emptyY = false;
            minY = maxY = y;
            return;
        }
        minY = y < minY ? y : minY;
        maxY = y > maxY ? y : maxY;
    }
    void add(const PointBounds &other);
    bool operator==(const PointBounds &) const = default;
};

/// One axis' range, from lower to upper, in that axis' units.
struct AxisSpan {
    double lower = -1;  ///< value at the start of the axis
    double upper = 1;   ///< value at the end of the axis
    bool operator==(const AxisSpan &) const = default;
};

/// The ranges of both axes.
struct ChartSpans {
    AxisSpan x;  ///< bottom axis, running number
    AxisSpan y;  ///< left axis, m
    bool operator==(const ChartSpans &) const = default;
};

/// The automatic ranges: each axis spans exactly the smallest to the largest coordinate of all
/// points; v-1..v+1 when every point shares the value v; -1..1 on an axis without coordinates.
ChartSpans automaticSpans(const PointBounds &allPoints);

/// Widens `span` for an axis that spreads its range over `lengthPx` pixels, so that span.lower
/// lands `lowInsetPx` pixels after the axis' start and span.upper `highInsetPx` pixels before
/// its end: the outermost points then stay clear of the plot frame.
AxisSpan insetSpan(AxisSpan span, int lengthPx, int lowInsetPx, int highInsetPx);

} // namespace vora
