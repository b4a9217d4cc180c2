#pragma once

#include "spanfill.h"

#include <QColor>
#include <QRect>

#include <cstddef>
#include <cstdint>

class QPainter;

namespace vora {

/// Fills a line's ink, given column by column, in one colour.
///
/// When the painter draws unscaled into a 32-bit image (the chart's own picture) with an
/// opaque colour and a rectangular clip, the pixels are set straight in the image's memory,
/// column by column: the painter fills a rectangle row by row through a call per row, and a
/// dense line (a long run, tens of points in every pixel column) is hundreds of rows tall in
/// every column. Elsewhere (a widget, a pixmap, a see-through colour) the columns go to the
/// painter as rectangles, neighbours' shared rows merged. Either way the same pixels get ink.
class InkFill {
public:
    /// Starts a picture for `painter` in `colour`; the painter's clip applies as when it fills.
    void begin(QPainter *painter, const QColor &colour);
    /// Adds rows [span.top, span.bottom] of column span.column; spans come in order of their
    /// columns, those of one column not overlapping.
    void add(const ColumnSpan &span);
    /// Fills whatever is still pending; the next picture needs begin() again.
    void finish();

    /// Whether the spans go straight into the image's memory (for the benchmarks and tests).
    bool direct() const { return m_bits != nullptr; }

private:
    void fillRect(const PixelRect &r);

    QPainter *m_painter = nullptr;
    QColor m_colour;
    SpanFill m_fills;               ///< the painter's rectangles; kept to reuse its memory
    std::uint32_t *m_bits = nullptr; ///< the image's first pixel when filling it directly
    std::ptrdiff_t m_stride = 0;    ///< pixels from one row of the image to the next
    QRect m_clip;                   ///< the pixels that may get ink, in the image
    std::uint32_t m_pixel = 0;      ///< the colour as the image stores it
};

} // namespace vora
