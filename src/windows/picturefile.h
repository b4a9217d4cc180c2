#pragma once

#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace vora {

/// Draws a picture of `size` logical pixels into the painter.
using PictureDrawing = std::function<void(QPainter &painter, QSize size)>;

/// Saves the picture `draw` makes at `path`: a PDF page when the name ends in ".pdf", a PNG
/// image otherwise. The file is replaced whole or left untouched, as the results file is, with
/// the same errors.
void savePicture(const QString &path, QSize size, const PictureDrawing &draw);

} // namespace vora
