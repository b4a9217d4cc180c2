#include "inkfill.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>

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
    std::uint32_t *pixel = m_bits + std::ptrdiff_t(top) * m_stride + span.column;
    for (int row = top; row <= bottom; ++row, pixel += m_stride)
        *pixel = m_pixel;
}

void InkFill::finish()
{
    if (!m_bits) {
        m_fills.finish([this](const PixelRect &r) { fillRect(r); });
    }
    m_bits = nullptr;
}

void InkFill::fillRect(const PixelRect &r)
{
    m_painter->fillRect(QRect(r.left, r.top, r.width, r.height), m_colour);
}

} // namespace vora
