#pragma once

#include "chartpoints.h"
#include "inkfill.h"

#include <QPolygonF>
#include <QRectF>

#include <cstddef>
#include <vector>

class QPainter;

namespace vora {

/// The ink a thin line leaves in one pixel column, in rows.
struct ColumnInk {
    int x = 0;               ///< the column, px
    int top = 0;             ///< first row, px
    int bottom = -1;         ///< last row, px; above `top` when the column gets no rectangle
    bool filled = false;     ///< the run's own ink is a rectangle
    bool stepFilled = false; ///< the step to the next run is part of the rectangles too
};

/// Draws the runs as one line through all their points (only each run's first and last with
/// `endsOnly`), leaving out what lies beyond `area`: points far off the plot (a zoomed view)
/// would otherwise reach coordinates the painter cannot rasterise. `line` is working memory.
void drawThrough(QPainter *painter, const ColumnRun *runs, std::size_t count, const QRectF &area, QPolygonF &line,
                 bool endsOnly = false);

/// The same picture as drawThrough for a one-pixel solid line without antialiasing, drawn
/// faster: per pixel column one rectangle instead of many short segments, neighbours' shared
/// rows filled together. `line`, `ink` and `fills` are working memory.
void drawThin(QPainter *painter, const std::vector<ColumnRun> &runs, const QRectF &area, QPolygonF &line,
              std::vector<ColumnInk> &ink, InkFill &fills);

} // namespace vora
