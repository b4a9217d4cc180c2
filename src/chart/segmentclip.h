#pragma once

#include <QPointF>
#include <QRectF>

#include <algorithm>

namespace vora {

/// Cuts the segment a-b to `r` (Liang-Barsky); false when nothing of it lies inside.
/// `aMoved`/`bMoved` tell whether an end had to be moved onto the rectangle's edge; an end
/// that stays inside keeps its exact coordinates.
inline bool clipSegment(QPointF &a, QPointF &b, const QRectF &r, bool &aMoved, bool &bMoved)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    double t0 = 0;
    double t1 = 1;
    auto edge = [&](double p, double q) {
        if (p == 0)
            return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-dx, a.x() - r.left()) || !edge(dx, r.right() - a.x()) || !edge(-dy, a.y() - r.top())
        || !edge(dy, r.bottom() - a.y()))
        return false;
    aMoved = t0 > 0;
    bMoved = t1 < 1;
    const QPointF start = a;
    if (bMoved)
        b = start + t1 * QPointF(dx, dy);
    if (aMoved)
        a = start + t0 * QPointF(dx, dy);
    return true;
}

/// The same, for callers that need not know which end moved.
inline bool clipSegment(QPointF &a, QPointF &b, const QRectF &r)
{
    bool aMoved = false;
    bool bMoved = false;
    return clipSegment(a, b, r, aMoved, bMoved);
}

} // namespace vora
