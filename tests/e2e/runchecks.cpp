/*
 * Checks a results file's header and measurement lines, and screenshots, for the end-to-end tests.
 * The measurement check pairs each line with a frame in the sensor's log, using sentIndexOf to
 * find the first and resultLine to build each expected line. The pixel checks read single points
 * through colourAt: a rectangle's corners or side midpoints, and the pixel just past each side.
 * The two counters scan an area clipped to the image. Each check reports through fail and stops at
 * its first mismatch.
 */
#include "runchecks.h"

#include <QRegularExpression>

namespace vora::e2e {

namespace {

// Prints the colour in base 16, zero-padded to at least six digits; 0xEFEFEF gives "#efefef".
QString hex(QRgb colour)
{
    return QStringLiteral("#%1").arg(colour, 6, 16, QLatin1Char('0'));
}

} // namespace

void expectResultsHeader(const QStringList &lines)
{
    // The clock of the day: hours, minutes and seconds two digits each, then the hundredths of
    // a second 0 to 99 without a leading zero.
    static const QString clock = QStringLiteral("([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d:([1-9]?\\d)$");
    // The clock follows the colon with no blank, and clock's trailing $ anchors the end. "Start
    // time:09:05:07:4" matches, but "…:07:04" does not, because the hundredths take no leading
    // zero.
    static const QRegularExpression start(QStringLiteral("^Start time:") + clock);
    static const QRegularExpression end(QStringLiteral("^End time:") + clock);
    // Checked first, so that lines[0] to lines[2] below exist.
    if (lines.size() < 3) {
        fail(QStringLiteral("the results file has %1 lines, fewer than its three header lines").arg(lines.size()));
        return;
    }
    // The else-if chain reports only the first wrong header line.
    if (!start.match(lines[0]).hasMatch())
        fail(QStringLiteral("first line \"%1\" is not the start time").arg(lines[0]));
    else if (!end.match(lines[1]).hasMatch())
        fail(QStringLiteral("second line \"%1\" is not the export time").arg(lines[1]));
    else if (lines[2] != QStringLiteral("LP       ;      czas w ms        ;      odleglosc"))
        fail(QStringLiteral("third line \"%1\" is not the column header").arg(lines[2]));
}

qsizetype expectConsecutiveFrames(const QStringList &measurements, const QList<Frame> &sent, int firstNumber,
                                  qsizetype missingFrom)
{
    if (measurements.isEmpty()) {
        fail(QStringLiteral("the results file holds no measurement"));
        return -1;
    }
    // Only the first line is searched for anywhere in `sent`. Every later line must show the frame
    // right after the previous line's.
    const qsizetype first = sentIndexOf(measurements.first(), sent);
    if (first < 0) {
        fail(QStringLiteral("measurement line \"%1\" shows no frame the sensor sent").arg(measurements.first()));
        return -1;
    }
    qsizetype index = first;
    for (qsizetype k = 0; k < measurements.size(); ++k) {
        if (k > 0)
            ++index;
        // From `missingFrom` on, a line showing a later frame moves the walk there. With
        // missingFrom 10, index 11 and a line showing frame 13, index becomes 13. A line showing
        // an earlier frame, or none (-1), leaves index as it is, so the comparison below fails.
        if (missingFrom >= 0 && index >= missingFrom) {
            const qsizetype shown = sentIndexOf(measurements[k], sent);
            if (shown > index)
                index = shown;
        }
        // Keeps sent[index] in range when the lines run past the log.
        if (index >= sent.size()) {
            fail(QStringLiteral("measurement line \"%1\" comes after the last frame sent").arg(measurements[k]));
            return -1;
        }
        // Line k is expected to carry the number firstNumber + k, so the first line carries
        // firstNumber itself.
        const QString expected = resultLine(firstNumber + int(k), sent[index]);
        if (measurements[k] != expected) {
            fail(QStringLiteral("measurement line %1 is \"%2\"; the frame sent after the previous one, YY%3T%4E, "
                                "gives \"%5\"")
                     .arg(firstNumber + k)
                     .arg(measurements[k])
                     .arg(sent[index].mm)
                     .arg(sent[index].ms)
                     .arg(expected));
            return -1;
        }
    }
    // Gives the first frame's index, not the last's. Adding size - 1 to it gives the last frame
    // only when no frame was skipped.
    return first;
}

void expectWithin(qsizetype index, qsizetype low, qsizetype high, const QString &what)
{
    if (index < low || index > high)
        fail(QStringLiteral("%1 is frame %2 of the sensor's log, expected %3 to %4").arg(what).arg(index).arg(low).arg(high));
}

void expectWhiteField(const QImage &shot, QRect field, QRgb outside, const QString &name)
{
    // QRect's right() and bottom() are the last pixels inside the rectangle, so all four corners
    // lie in the field.
    const QPoint inside[] = {field.topLeft(), field.topRight(), field.bottomLeft(), field.bottomRight()};
    for (const QPoint at : inside) {
        if (colourAt(shot, at) != 0xFFFFFF) {
            fail(QStringLiteral("%1 is %2 at (%3, %4), inside its rectangle %5,%6 %7x%8; expected white")
                     .arg(name, hex(colourAt(shot, at)))
                     .arg(at.x())
                     .arg(at.y())
                     .arg(field.x())
                     .arg(field.y())
                     .arg(field.width())
                     .arg(field.height()));
            return;
        }
    }
    const QPoint centre = field.center();
    const QPoint around[] = {{field.left() - 1, centre.y()},
                             {field.right() + 1, centre.y()},
                             {centre.x(), field.top() - 1},
                             {centre.x(), field.bottom() + 1}};
    for (const QPoint at : around) {
        if (colourAt(shot, at) != outside) {
            fail(QStringLiteral("just outside %1, at (%2, %3), the colour is %4; expected the background %5")
                     .arg(name)
                     .arg(at.x())
                     .arg(at.y())
                     .arg(hex(colourAt(shot, at)), hex(outside)));
            return;
        }
    }
}

void expectButton(const QImage &shot, QRect button, QRgb background, const QString &name)
{
    const QPoint centre = button.center();
    const QPoint edges[] = {{button.left(), centre.y()},
                            {button.right(), centre.y()},
                            {centre.x(), button.top()},
                            {centre.x(), button.bottom()}};
    const QPoint around[] = {{button.left() - 1, centre.y()},
                             {button.right() + 1, centre.y()},
                             {centre.x(), button.top() - 1},
                             {centre.x(), button.bottom() + 1}};
    for (int side = 0; side < 4; ++side) {
        // Each side needs a non-background pixel on the edge and the background just beyond it. A
        // button drawn one pixel larger or smaller fails here.
        if (colourAt(shot, edges[side]) == background || colourAt(shot, around[side]) != background) {
            fail(QStringLiteral("%1 does not end at (%2, %3): %4 there, %5 just outside")
                     .arg(name)
                     .arg(edges[side].x())
                     .arg(edges[side].y())
                     .arg(hex(colourAt(shot, edges[side])), hex(colourAt(shot, around[side]))));
            return;
        }
    }
    // The face of the button, between its edge and its caption.
    if (colourAt(shot, {centre.x(), button.top() + 3}) == background)
        fail(QStringLiteral("%1 shows the window's background on its face").arg(name));
}

int countColour(const QImage &shot, QRect area, QRgb colour)
{
    int count = 0;
    // Clipping keeps pixel() inside the image; an area wholly off the image counts 0.
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // The mask drops the alpha byte, so only red, green and blue are compared.
            if ((shot.pixel(x, y) & 0xFFFFFF) == colour)
                ++count;
        }
    }
    return count;
}

int countDark(const QImage &shot, QRect area)
{
    int count = 0;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            // All three channels must be below 100, so grey 0x646464 does not count.
            if (qRed(pixel) < 100 && qGreen(pixel) < 100 && qBlue(pixel) < 100)
                ++count;
        }
    }
    return count;
}

} // namespace vora::e2e
