/*
 * Draws a caller's picture into memory as a PNG image or a one-page PDF, then writes those bytes
 * through saveFileAtomically. savePicture chooses the format from the path's suffix, matched
 * without regard to case. It then hands the finished buffer to the writer callback piece by piece.
 */
#include "picturefile.h"

#include "resultswriter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vora {

namespace {

/// Logical pixels per inch: a PDF page then has the size the window has on a usual screen.
constexpr int kPixelsPerInch = 96;

QByteArray pngOf(QSize size, const PictureDrawing &draw)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it ends before the image is encoded.
        QPainter painter(&image);
        draw(painter, size);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed PNG encoding surfaces as a std::runtime_error.
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("Disk Full");
    return bytes;
}

QByteArray pdfOf(QSize size, const PictureDrawing &draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setCreator(QStringLiteral("VORA"));
        pdf.setResolution(kPixelsPerInch);
        // Logical pixels become points at 72 per 96. For example, 960×540 px gives a 720×405 pt
        // page.
        const QSizeF points(size.width() * 72.0 / kPixelsPerInch, size.height() * 72.0 / kPixelsPerInch);
        pdf.setPageLayout(QPageLayout(QPageSize(points, QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
        QPainter painter(&pdf);
        draw(painter, size);
    }
    return bytes;
}

} // namespace

void savePicture(const QString &path, QSize size, const PictureDrawing &draw)
{
    const bool pdf = QFileInfo(path).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0;
    const QByteArray bytes = pdf ? pdfOf(size, draw) : pngOf(size, draw);
    std::size_t done = 0;
    saveFileAtomically(path, [&](char *out, std::size_t room) {
        // Each call copies at most `room` bytes past `done`. Once everything is copied it returns
        // 0.
        const std::size_t n = std::min(room, std::size_t(bytes.size()) - done);
        std::memcpy(out, bytes.constData() + done, n);
        done += n;
        return n;
    });
}

} // namespace vora
