// The rectangles that replace a line's per-column ink must cover exactly the pixels of that ink,
// each once: a pixel lost is a gap in the chart's line, a pixel filled twice would darken where
// the colour is not opaque.

#include "spanfill.h"

#include <QTest>

#include <map>
#include <random>
#include <vector>

namespace {

using Spans = std::vector<vora::ColumnSpan>;

/// Columns in order, each column's spans apart from each other.
Spans randomSpans(unsigned seed, int columns, int height, int perColumn, int tallness)
{
    std::mt19937 random(seed);
    Spans spans;
    for (int c = 0; c < columns; ++c) {
        if (random() % 17 == 0)
            continue;  // a column without ink
        int row = -5 + int(random() % 10);
        const int pieces = 1 + int(random() % unsigned(perColumn));
        for (int k = 0; k < pieces && row < height; ++k) {
            const int top = row + int(random() % 4);
            const int bottom = std::min(height, top + int(random() % unsigned(tallness)));
            spans.push_back({c, top, bottom});
            row = bottom + 2;
        }
    }
    return spans;
}

} // namespace

class TestSpanFill : public QObject {
    Q_OBJECT
private slots:
    void coversTheInkExactlyOnce_data();
    void coversTheInkExactlyOnce();
    void tallNeighbouringColumnsShareOneRectangle();
};

void TestSpanFill::coversTheInkExactlyOnce_data()
{
    QTest::addColumn<Spans>("spans");
    QTest::newRow("one column") << Spans{{3, 10, 20}};
    QTest::newRow("one pixel") << Spans{{0, 0, 0}};
    QTest::newRow("staircase down") << Spans{{0, 0, 4}, {1, 3, 8}, {2, 7, 12}, {3, 11, 16}};
    QTest::newRow("noise: nearly full columns") << Spans{{0, 1, 98}, {1, 0, 99}, {2, 3, 97}, {3, 0, 95}, {4, 2, 99}};
    QTest::newRow("columns apart") << Spans{{0, 0, 50}, {2, 0, 50}, {5, 10, 40}};
    QTest::newRow("narrowing then widening") << Spans{{0, 0, 100}, {1, 40, 60}, {2, 0, 100}, {3, 0, 100}};
    QTest::newRow("two pieces per column") << Spans{{0, 0, 10}, {0, 20, 30}, {1, 2, 9}, {1, 18, 35}, {2, 0, 40}};
    QTest::newRow("negative rows and columns") << Spans{{-3, -20, -2}, {-2, -15, 5}, {-1, -30, -25}};
    QTest::newRow("empty span ignored") << Spans{{0, 5, 4}, {1, 0, 3}};
    QTest::newRow("random, one piece, tall") << randomSpans(1, 400, 300, 1, 300);
    QTest::newRow("random, one piece, short") << randomSpans(2, 400, 300, 1, 12);
    QTest::newRow("random, up to four pieces") << randomSpans(3, 400, 300, 4, 60);
}

void TestSpanFill::coversTheInkExactlyOnce()
{
    QFETCH(Spans, spans);
    std::map<std::pair<int, int>, int> wanted;
    for (const vora::ColumnSpan &s : spans)
        for (int row = s.top; row <= s.bottom; ++row)
            wanted[{s.column, row}] = 1;

    std::map<std::pair<int, int>, int> filled;
    vora::SpanFill fill;
    const auto paint = [&filled](const vora::PixelRect &r) {
        QVERIFY(r.width > 0 && r.height > 0);
        for (int c = r.left; c < r.left + r.width; ++c)
            for (int row = r.top; row < r.top + r.height; ++row)
                ++filled[{c, row}];
    };
    for (const vora::ColumnSpan &s : spans)
        fill.add(s, paint);
    fill.finish(paint);
    QCOMPARE(filled, wanted);

    // The same object serves the next picture from scratch.
    filled.clear();
    for (const vora::ColumnSpan &s : spans)
        fill.add(s, paint);
    fill.finish(paint);
    QCOMPARE(filled, wanted);
}

void TestSpanFill::tallNeighbouringColumnsShareOneRectangle()
{
    // Noise at a full store: every column inked from near the top to near the bottom. Filled per
    // column it costs a row fill per pixel; the common rows must go as one wide rectangle.
    std::mt19937 random(9);
    vora::SpanFill fill;
    int tallest = 0;
    long area = 0;
    const auto paint = [&](const vora::PixelRect &r) {
        if (r.height > 500)
            tallest = std::max(tallest, r.width);
        area += long(r.width) * r.height;
    };
    long inked = 0;
    for (int c = 0; c < 1870; ++c) {
        const vora::ColumnSpan s{c, int(random() % 8), 1000 - int(random() % 8)};
        inked += s.bottom - s.top + 1;
        fill.add(s, paint);
    }
    fill.finish(paint);
    QCOMPARE(area, inked);
    QVERIFY2(tallest >= 900, qPrintable(QStringLiteral("widest tall rectangle: %1 columns").arg(tallest)));
}

QTEST_APPLESS_MAIN(TestSpanFill)
#include "tst_spanfill.moc"
