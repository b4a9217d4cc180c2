#pragma once

#include "spanfill.h"

#include <QColor>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;

namespace vora {

/// Fills a line's ink, given column by column, in one colour.
///
/// When the painter draws unscaled into a 32-bit image (the chart's own picture) with an
/// opaque colour and a rectangular clip, the pixels are set straight in the image's memory:
/// a dense line (a long run, tens of points in every pixel column) is hundreds of rows tall in
/// every column, and the painter would fill each of those rows through a call of its own. Thin
/// ink is set column by column, dense ink row by row. Elsewhere (a widget, a pixmap, a
/// see-through colour) the columns go to the painter as rectangles, neighbours' shared rows
/// merged. Either way the same pixels get ink.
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
    /// The ink is filled row by row once it covers at least 1 / kDenseShare of the clip.
    static constexpr int kDenseShare = 5;

    void fillRect(const PixelRect &r);
    void fillByColumns();
    void fillByRows();
    /// Sets pixels[k] for each bit k set in `on`; `room` pixels from `pixels` lie in the clip.
    void fillWord(std::uint32_t *pixels, std::uint64_t on, int room) const;

    QPainter *m_painter = nullptr;
    QColor m_colour;
    SpanFill m_fills;               ///< the painter's rectangles; kept to reuse its memory
    std::uint32_t *m_bits = nullptr; ///< the image's first pixel when filling it directly
    std::ptrdiff_t m_stride = 0;    ///< pixels from one row of the image to the next
    QRect m_clip;                   ///< the pixels that may get ink, in the image
    std::uint32_t m_pixel = 0;      ///< the colour as the image stores it
    std::vector<ColumnSpan> m_spans; ///< the picture's spans, cut to the clip, when filling directly
    std::int64_t m_pixels = 0;      ///< pixels they cover
    // Working memory of the row-by-row fill, kept to reuse it.
    std::vector<int> m_rowStart;    ///< per row of the clip, where its switches start in m_switches
    std::vector<int> m_next;        ///< the next free place of each row's switches
    std::vector<int> m_switches;    ///< by row, columns switched on (c) or off (~c)
    std::vector<int> m_layers;      ///< per column of the clip, the spans covering the current row
    std::vector<std::uint64_t> m_on; ///< the columns inked in the current row, a bit each
};

} // namespace vora
