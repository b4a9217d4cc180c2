/*
 * Turns point extents into axis ranges: PointBounds are merged, automaticSpans spans them, and
 * insetSpan widens a span by pixel margins.
 */
#include "chartranges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vora {

void PointBounds::add(const PointBounds &other)
{
    if (other.empty)
        return;
    const double gap = std::numeric_limits<double>::quiet_NaN();
    // A NaN y is skipped by add(x, y), so bounds without any y widen only the x extent.
    add(other.minX, other.emptyY ? gap : other.minY);
    add(other.maxX, other.emptyY ? gap : other.maxY);
}

namespace {

/// A single value still needs an axis of some length to be drawn at all.
AxisSpan spanOf(double lower, double upper)
{
    // E.g. 5..5 becomes 4..6.
    if (lower == upper)
        return {lower - 1, upper + 1};
    return {lower, upper};
}

} // namespace

ChartSpans automaticSpans(const PointBounds &allPoints)
{
    if (allPoints.empty)
        return {};
    if (allPoints.emptyY)
        return {spanOf(allPoints.minX, allPoints.maxX), {}};
    return {spanOf(allPoints.minX, allPoints.maxX), spanOf(allPoints.minY, allPoints.maxY)};
}

AxisSpan insetSpan(AxisSpan span, int lengthPx, int lowInsetPx, int highInsetPx)
{
    const int inner = lengthPx - lowInsetPx - highInsetPx;
    // No pixels are left inside the insets, so the span stays as is rather than being divided by
    // zero or a negative count.
    if (inner <= 0)
        return span;
    // E.g. 0..100 over 120 px with 10 px insets: inner 100, one unit per pixel, giving -10..110.
    const double perPixel = (span.upper - span.lower) / inner;
    return {span.lower - lowInsetPx * perPixel, span.upper + highInsetPx * perPixel};
}

} // namespace vora
