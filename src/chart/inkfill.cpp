#include "inkfill.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vora {

void InkFill::begin(QPainter *painter, const QColor &colour)
{
    m_painter = painter;
    m_colour = colour;
    m_bits = nullptr;
    QPaintDevice *device = painter->device();
    if (!device || device->devType() != QInternal::Image)
        return;
    auto *image = static_cast<QImage *>(device);
    switch (image->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        return;
    }
    // Setting a pixel is what the painter does only for an opaque colour drawn over what is
    // there, one pixel of the image to one of the picture, and an image whose memory is its own.
    if (colour.alpha() != 255 || painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver || image->devicePixelRatio() != 1.0 ||
        painter->deviceTransform().type() != QTransform::TxNone || !image->isDetached())
        return;
    QRect clip = image->rect();
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() != 1)
            return;
        clip &= region.boundingRect();
    }
    m_clip = clip;
    m_stride = image->bytesPerLine() / 4;
    m_pixel = colour.rgba();
    m_bits = reinterpret_cast<std::uint32_t *>(image->bits());
}

void InkFill::add(const ColumnSpan &span)
{
    if (!m_bits) {
        m_fills.add(span, [this](const PixelRect &r) { fillRect(r); });
        return;
    }
    if (span.column < m_clip.left() || span.column > m_clip.right())
        return;
    const int top = std::max(span.top, m_clip.top());
    const int bottom = std::min(span.bottom, m_clip.bottom());
    if (top > bottom)
        return;
    m_spans.push_back({span.column, top, bottom});
    m_pixels += bottom - top + 1;
}

void InkFill::finish()
{
    if (!m_bits) {
        m_fills.finish([this](const PixelRect &r) { fillRect(r); });
        return;
    }
    // Where the ink covers a good part of the plot (a long run of noisy or quickly moving
    // measurements), setting it column by column touches a new line of memory for nearly every
    // pixel; row by row the same pixels are set a few at a time and in the order they lie in.
    const std::int64_t area = std::int64_t(m_clip.width()) * m_clip.height();
    if (m_pixels * kDenseShare >= area)
        fillByRows();
    else
        fillByColumns();
    m_spans.clear();
    m_pixels = 0;
    m_bits = nullptr;
}

void InkFill::fillByColumns()
{
    for (const ColumnSpan &span : m_spans) {
        std::uint32_t *pixel = m_bits + std::ptrdiff_t(span.top) * m_stride + span.column;
        for (int row = span.top; row <= span.bottom; ++row, pixel += m_stride)
            *pixel = m_pixel;
    }
}

void InkFill::fillByRows()
{
    // Each span switches its column on at its top row and off below its bottom one; the
    // switches are sorted by row, and a row's ink is the set of columns switched on more often
    // than off (a line that comes back over itself gives a column overlapping spans).
    const int left = m_clip.left();
    const int firstRow = m_clip.top();
    const int rows = m_clip.height();
    m_rowStart.assign(std::size_t(rows) + 2, 0);
    for (const ColumnSpan &span : m_spans) {
        ++m_rowStart[std::size_t(span.top - firstRow) + 1];
        ++m_rowStart[std::size_t(span.bottom - firstRow) + 2];
    }
    for (std::size_t r = 1; r < m_rowStart.size(); ++r)
        m_rowStart[r] += m_rowStart[r - 1];
    m_switches.resize(m_spans.size() * 2);
    m_next.assign(m_rowStart.begin(), m_rowStart.end() - 1);
    for (const ColumnSpan &span : m_spans) {
        const int column = span.column - left;
        m_switches[std::size_t(m_next[std::size_t(span.top - firstRow)]++)] = column;
        m_switches[std::size_t(m_next[std::size_t(span.bottom - firstRow) + 1]++)] = ~column;
    }
    const int width = m_clip.width();
    const int words = (width + 63) / 64;
    m_on.assign(std::size_t(words), 0);
    m_layers.assign(std::size_t(width), 0);
    for (int r = 0; r < rows; ++r) {
        for (int k = m_rowStart[std::size_t(r)]; k < m_rowStart[std::size_t(r) + 1]; ++k) {
            const int s = m_switches[std::size_t(k)];
            const int column = s >= 0 ? s : ~s;
            int &layers = m_layers[std::size_t(column)];
            layers += s >= 0 ? 1 : -1;
            const std::uint64_t bit = std::uint64_t(1) << (column & 63);
            std::uint64_t &word = m_on[std::size_t(column >> 6)];
            word = layers > 0 ? word | bit : word & ~bit;
        }
        std::uint32_t *row = m_bits + std::ptrdiff_t(firstRow + r) * m_stride + left;
        for (int w = 0; w < words; ++w) {
            const std::uint64_t on = m_on[std::size_t(w)];
            if (on)
                fillWord(row + w * 64, on, width - w * 64);
        }
    }
}

void InkFill::fillWord(std::uint32_t *pixels, std::uint64_t on, int room) const
{
#if defined(__SSE2__)
    // Four pixels at a time, each group of four whose bits are set in part blended by a mask;
    // a group reaching past the clip's right edge is set pixel by pixel.
    static const auto masks = [] {
        std::array<std::array<std::uint32_t, 4>, 16> m{};
        for (unsigned bits = 0; bits < 16; ++bits)
            for (unsigned k = 0; k < 4; ++k)
                m[bits][k] = (bits >> k) & 1 ? 0xffffffffu : 0u;
        return m;
    }();
    const __m128i ink = _mm_set1_epi32(int(m_pixel));
    while (on) {
        const int group = std::countr_zero(on) & ~3;
        const unsigned bits = unsigned(on >> group) & 15u;
        on &= ~(std::uint64_t(15) << group);
        std::uint32_t *p = pixels + group;
        if (group + 4 > room) {
            for (int k = 0; k < 4; ++k)
                if ((bits >> k) & 1)
                    p[k] = m_pixel;
            continue;
        }
        auto *at = reinterpret_cast<__m128i *>(p);
        if (bits == 15) {
            _mm_storeu_si128(at, ink);
            continue;
        }
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[bits].data()));
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mask, ink), _mm_andnot_si128(mask, _mm_loadu_si128(at))));
    }
#else
    (void)room;
    while (on) {
        const int k = std::countr_zero(on);
        on &= on - 1;
        pixels[k] = m_pixel;
    }
#endif
}

void InkFill::fillRect(const PixelRect &r)
{
    m_painter->fillRect(QRect(r.left, r.top, r.width, r.height), m_colour);
}

} // namespace vora
