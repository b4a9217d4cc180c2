#include "chartranges.h"

#include <algorithm>

namespace vora {

void PointBounds::add(double x, double y)
{
    if (empty) {
        empty = false;
        minX = maxX = x;
        minY = maxY = y;
        return;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
}

void PointBounds::add(const PointBounds &other)
{
    if (other.empty)
        return;
    add(other.minX, other.minY);
    add(other.maxX, other.maxY);
}

namespace {

/// A single value still needs an axis of some length to be drawn at all.
AxisSpan spanOf(double lower, double upper)
{
    if (lower == upper)
        return {lower - 1, upper + 1};
    return {lower, upper};
}

} // namespace

ChartSpans automaticSpans(const PointBounds &allPoints)
{
    if (allPoints.empty)
        return {};
    return {spanOf(allPoints.minX, allPoints.maxX), spanOf(allPoints.minY, allPoints.maxY)};
}

AxisSpan insetSpan(AxisSpan span, int lengthPx, int lowInsetPx, int highInsetPx)
{
    const int inner = lengthPx - lowInsetPx - highInsetPx;
    if (inner <= 0)
        return span;
    const double perPixel = (span.upper - span.lower) / inner;
    return {span.lower - lowInsetPx * perPixel, span.upper + highInsetPx * perPixel};
}

} // namespace vora
