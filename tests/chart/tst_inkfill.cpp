// The chart sets its line's pixels straight in its picture's memory, column by column for a thin
// line and row by row for a dense one. Whichever way, the picture must be the one the painter
// draws when it fills the same spans: no pixel missing, none set outside the clip or beyond the
// image's edge, the colour exact.

#include "inkfill.h"

#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <random>
#include <vector>

namespace {

using Spans = std::vector<vora::ColumnSpan>;

/// Something that is not the ink under it, so that a pixel set outside the clip shows.
QImage background(QSize size, QImage::Format format)
{
    QImage image(size, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, 128));
    return image;
}

/// The painter's own picture of the spans: a rectangle each.
QImage painted(QImage image, const Spans &spans, const QRect &clip, const QColor &colour)
{
    QPainter painter(&image);
    painter.setClipRect(clip);
    for (const vora::ColumnSpan &s : spans)
        painter.fillRect(QRect(s.column, s.top, 1, s.bottom - s.top + 1), colour);
    return image;
}

/// Columns in order, each with a span or two; `tall` sets how much of the height they cover.
Spans randomSpans(unsigned seed, int width, int height, int tall, bool overlapping)
{
    std::mt19937 random(seed);
    Spans spans;
    for (int c = -3; c < width + 3; ++c) {
        if (random() % 11 == 0)
            continue;
        const int top = -4 + int(random() % unsigned(height + 4));
        const int bottom = top + int(random() % unsigned(tall));
        spans.push_back({c, top, bottom});
        if (random() % 3 == 0) {
            // A second piece: below the first, touching it, or (a line coming back over
            // itself) across it.
            const int gap = overlapping ? -int(random() % 5) : int(random() % 3) + 1;
            const int start = bottom + gap;
            spans.push_back({c, start, start + int(random() % unsigned(tall))});
        }
    }
    return spans;
}

} // namespace

class TestInkFill : public QObject {
    Q_OBJECT
private slots:
    void imageGetsWhatThePainterDraws_data();
    void imageGetsWhatThePainterDraws();
    void otherTargetsGoThroughThePainter_data();
    void otherTargetsGoThroughThePainter();
};

void TestInkFill::imageGetsWhatThePainterDraws_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<int>("tall");
    QTest::addColumn<bool>("overlapping");
    const QSize size(203, 97);
    // Widths that end inside a group of four and a word of 64 columns, a clip reaching the
    // image's right and bottom edges, spans far beyond the clip.
    QTest::newRow("thin line, clip inside") << QImage::Format_ARGB32_Premultiplied << QRect(5, 3, 190, 90) << 6 << false;
    QTest::newRow("dense ink, clip inside") << QImage::Format_ARGB32_Premultiplied << QRect(5, 3, 190, 90) << 90 << false;
    QTest::newRow("dense ink up to the image's edges") << QImage::Format_RGB32 << QRect(QPoint(0, 0), size) << 120 << false;
    QTest::newRow("dense ink, right edge in a group of four") << QImage::Format_ARGB32 << QRect(1, 1, 202, 96) << 70 << false;
    QTest::newRow("thin line coming back over itself") << QImage::Format_ARGB32_Premultiplied << QRect(2, 2, 199, 93) << 8 << true;
    QTest::newRow("dense ink coming back over itself") << QImage::Format_RGB32 << QRect(QPoint(0, 0), size) << 60 << true;
    QTest::newRow("a clip one column wide") << QImage::Format_RGB32 << QRect(64, 0, 1, 97) << 97 << true;
}

void TestInkFill::imageGetsWhatThePainterDraws()
{
    QFETCH(QImage::Format, format);
    QFETCH(QRect, clip);
    QFETCH(int, tall);
    QFETCH(bool, overlapping);
    const QImage before = background(QSize(203, 97), format);
    const QColor colour(0, 0, 255);
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const Spans spans = randomSpans(seed, before.width(), before.height(), tall, overlapping);
        QImage image = before;
        {
            QPainter painter(&image);
            painter.setClipRect(clip);
            vora::InkFill fill;
            fill.begin(&painter, colour);
            QVERIFY(fill.direct());
            for (const vora::ColumnSpan &s : spans)
                fill.add(s);
            fill.finish();
        }
        const QImage expected = painted(before, spans, clip, colour);
        QCOMPARE(image.format(), expected.format());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("seed %1: pixel (%2, %3) is %4, the painter gives %5")
                                         .arg(seed)
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(x, y), 8, 16)
                                         .arg(expected.pixel(x, y), 8, 16)));
            }
        }
    }
}

void TestInkFill::otherTargetsGoThroughThePainter_data()
{
    QTest::addColumn<bool>("pixmap");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<double>("scale");
    QTest::newRow("a pixmap") << true << QColor(0, 0, 255) << 1.0;
    QTest::newRow("a see-through colour") << false << QColor(0, 0, 255, 128) << 1.0;
    QTest::newRow("a scaled painter") << false << QColor(0, 0, 255) << 2.0;
}

void TestInkFill::otherTargetsGoThroughThePainter()
{
    QFETCH(bool, pixmap);
    QFETCH(QColor, colour);
    QFETCH(double, scale);
    const QImage before = background(QSize(120, 80), QImage::Format_ARGB32_Premultiplied);
    const QRect clip(4, 4, 50, 36);
    const Spans spans = randomSpans(7, 60, 40, 30, false);
    QImage image = before;
    QPixmap picture = QPixmap::fromImage(before);
    {
        QPainter painter;
        if (pixmap)
            painter.begin(&picture);
        else
            painter.begin(&image);
        painter.scale(scale, scale);
        painter.setClipRect(clip);
        vora::InkFill fill;
        fill.begin(&painter, colour);
        QVERIFY(!fill.direct());
        for (const vora::ColumnSpan &s : spans)
            fill.add(s);
        fill.finish();
    }
    if (pixmap)
        image = picture.toImage().convertToFormat(before.format());
    QImage expected = before;
    {
        QPainter painter(&expected);
        painter.scale(scale, scale);
        painter.setClipRect(clip);
        for (const vora::ColumnSpan &s : spans)
            painter.fillRect(QRect(s.column, s.top, 1, s.bottom - s.top + 1), colour);
    }
    // Merged rectangles set each pixel once, so even a see-through colour gives the same picture.
    QCOMPARE(image, expected);
}

QTEST_MAIN(TestInkFill)
#include "tst_inkfill.moc"
