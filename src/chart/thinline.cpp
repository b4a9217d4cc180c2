#include "thinline.h"

#include "segmentclip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <span>

namespace vora {

namespace {

bool inside(const PixelPoint &p, const QRectF &r)
{
    return p.x >= r.left() && p.x <= r.right() && p.y >= r.top() && p.y <= r.bottom();
}

/// Adds to `left` (column left.x) and `right` (the column after it) the pixels the painter sets
/// for a steep step from `a` to `b`, worked out as its one-pixel line drawing does: the ends
/// cut to 1/64 px, and x stepped row by row in 1/65536 px from its value at the first row.
void addStep(const PixelPoint &a, const PixelPoint &b, ColumnInk &left, ColumnInk &right)
{
    int x1 = static_cast<int>(a.x * 64);
    int y1 = static_cast<int>(a.y * 64);
    int x2 = static_cast<int>(b.x * 64);
    int y2 = static_cast<int>(b.y * 64);
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (y1 == y2)
        return;
    const qint64 xinc = qint64(x2 - x1) * 65536 / (y2 - y1);
    const int first = (y1 + 32) >> 6;
    const int end = (y2 + 32) >> 6;
    if (first >= end)
        return;
    const qint64 x0 = qint64(x1) * 1024 + ((qint64(first) * 64 + (xinc > 0 ? 32 : 0) - y1) * xinc >> 6);
    auto inLeft = [&](int y) { return ((x0 + (y - first) * xinc) >> 16) <= left.x; };
    // x moves one way only, so the rows set in the left column are those at one end of the
    // step: the row where that changes is found by halving, not by walking every row.
    const bool leftFirst = inLeft(first);
    int lo = first;  // last row known on the first row's side
    int hi = end;    // first row known on the other side, or the end
    if (inLeft(end - 1) != leftFirst) {
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            (inLeft(mid) == leftFirst ? lo : hi) = mid;
        }
    } else {
        lo = end - 1;
    }
    auto set = [](ColumnInk &ink, int top, int bottom) {
        ink.top = std::min(ink.top, top);
        ink.bottom = std::max(ink.bottom, bottom);
    };
    set(leftFirst ? left : right, first, lo);
    if (lo + 1 < end)
        set(leftFirst ? right : left, lo + 1, end - 1);
}

} // namespace

void drawThrough(QPainter *painter, const ColumnRun *runs, std::size_t count, const QRectF &area, QPolygonF &line,
                 bool endsOnly)
{
    line.clear();
    auto flush = [&] {
        if (line.size() > 1)
            painter->drawPolyline(line);
        line.clear();
    };
    const PixelPoint *previous = nullptr;
    for (const ColumnRun &run : std::span(runs, count)) {
        if (run.breakBefore) {
            flush();
            previous = nullptr;
        }
        for (int i = 0; i < run.count; ++i) {
            if (endsOnly && i != 0 && i != run.count - 1)
                continue;
            const PixelPoint &q = run.points[i];
            if (!previous) {
                previous = &q;
                continue;
            }
            const PixelPoint &p = *previous;
            previous = &q;
            if (inside(p, area) && inside(q, area)) {
                if (line.isEmpty())
                    line.append(QPointF(p.x, p.y));
                line.append(QPointF(q.x, q.y));
                continue;
            }
            QPointF a(p.x, p.y);
            QPointF b(q.x, q.y);
            bool aMoved = false;
            bool bMoved = false;
            if (!clipSegment(a, b, area, aMoved, bMoved)) {
                flush();
                continue;
            }
            if (aMoved || line.isEmpty()) {
                flush();
                line.append(a);
            }
            line.append(b);
            if (bMoved)
                flush();
        }
    }
    flush();
}


// A run's ink in its own column is one unbroken stretch of pixels from its highest to its
// lowest point. At a turn the painter starts that stretch at the pixel whose centre is the
// first one below the top point (the pixel holding the point only when it lies in its upper
// half) and ends it at the pixel holding the bottom point. A steep step to the run in the next
// column sets, in each row whose centre it passes, the pixel of the column it is in at that
// height: rows above its crossing into the next column go to one column, the rest to the other.
// Steps that are not steep, or that skip columns, and runs too short for a rectangle are drawn
// as lines through the runs' first and last points, as in the full line.
void drawThin(QPainter *painter, const std::vector<ColumnRun> &runs, const QRectF &area, QPolygonF &line,
              std::vector<ColumnInk> &ink, InkFill &fills)
{
    const std::size_t n = runs.size();
    ink.assign(n, ColumnInk{});
    for (std::size_t i = 0; i < n; ++i) {
        const ColumnRun &run = runs[i];
        if (!run.onPlot || run.count < 3)
            continue;
        double top = run.points[0].y;
        double bottom = top;
        for (int k = 1; k < run.count; ++k) {
            top = std::min(top, run.points[k].y);
            bottom = std::max(bottom, run.points[k].y);
        }
        // Rows beyond the plot do not show; a zoomed view may put them very far away.
        top = std::max(top, area.top());
        bottom = std::min(bottom, area.bottom());
        ink[i].x = static_cast<int>(std::floor(run.points[0].x));
        ink[i].top = static_cast<int>(std::floor(top + 0.5));
        ink[i].bottom = static_cast<int>(std::floor(bottom));
        ink[i].filled = true;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (!ink[i].filled || !ink[i + 1].filled || ink[i + 1].x != ink[i].x + 1 || runs[i + 1].breakBefore)
            continue;
        const PixelPoint &from = runs[i].points[runs[i].count - 1];
        const PixelPoint &to = runs[i + 1].points[0];
        if (!inside(from, area) || !inside(to, area))
            continue;
        const double dx = to.x - from.x;
        const double dy = to.y - from.y;
        if (!(std::abs(dy) > std::abs(dx)) || !(dx > 0))
            continue;
        addStep(from, to, ink[i], ink[i + 1]);
        ink[i].stepFilled = true;
    }

    fills.begin(painter, painter->pen().color());
    for (const ColumnInk &column : ink) {
        if (column.filled)
            fills.add({column.x, column.top, column.bottom});
    }
    fills.finish();
    // What the rectangles leave: chains of runs joined by steps drawn as lines.
    for (std::size_t i = 0; i < n;) {
        std::size_t last = i;
        while (last + 1 < n && !ink[last].stepFilled)
            ++last;
        if (last > i || !ink[i].filled)
            drawThrough(painter, &runs[i], last - i + 1, area, line, true);
        i = last + 1;
    }
}

} // namespace vora
