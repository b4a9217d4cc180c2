#pragma once

// Checks on results files and screenshots shared by the end-to-end tests.

#include "desktop.h"
#include "programs.h"

#include <QImage>
#include <QRect>
#include <QStringList>

namespace vora::e2e {

/// Checks the three lines in front of the measurements: start time, export time, column header.
void expectResultsHeader(const QStringList &lines);

/// Checks that `measurements` are measurement lines numbered from `firstNumber` on, each
/// showing the frame sent right after the previous one's, times and distances exact. From the
/// frame `missingFrom` on (an index in `sent`) frames may be missing between lines, but the
/// lines still show frames sent, in order: a tick kept waiting by the station's own work (a save
/// dialog opening while measuring) reads several frames at once and keeps the first. Gives the
/// index in `sent` of the frame the first line shows.
qsizetype expectConsecutiveFrames(const QStringList &measurements, const QList<Frame> &sent, int firstNumber,
                                  qsizetype missingFrom = -1);

/// Fails unless `index` lies in [low, high]; `what` names it in the message.
void expectWithin(qsizetype index, qsizetype low, qsizetype high, const QString &what);

/// Fails unless the rectangle is white inside, up to its edges, and `outside` just around it.
void expectWhiteField(const QImage &shot, QRect field, QRgb outside, const QString &name);

/// Fails unless the rectangle has a drawn edge (not `background`) along each side and
/// `background` just outside it, as a button has.
void expectButton(const QImage &shot, QRect button, QRgb background, const QString &name);

/// The number of pixels of exactly this colour inside `area`.
int countColour(const QImage &shot, QRect area, QRgb colour);

/// The number of dark pixels (as of text) inside `area`: red, green and blue each below 100.
int countDark(const QImage &shot, QRect area);

} // namespace vora::e2e
