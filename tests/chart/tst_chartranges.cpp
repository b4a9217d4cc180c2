/*
 * Checks two span calculations. automaticSpans turns the bounds of a measured series merged with
 * an anchor series into x and y axis spans. insetSpan widens a span so that its ends land the
 * given number of pixels inside an axis of a given length. Each data row packs a span into a
 * QPointF, with x() as the lower end and y() as the upper.
 */
#include "chartranges.h"

#include <QList>
#include <QPointF>
#include <QTest>

using vora::AxisSpan;
using vora::ChartSpans;
using vora::PointBounds;

namespace {
// Folds each point into a default-constructed PointBounds. An empty list therefore yields the
// empty bounds, which the "no points at all" row expects to become -1 to 1 on both axes.
PointBounds boundsOf(const QList<QPointF> &points)
{
    PointBounds b;
    for (const QPointF &p : points)
        b.add(p.x(), p.y());
    return b;
}
} // namespace

class TestChartRanges : public QObject {
    Q_OBJECT
private slots:
    void automaticSpansCoverBothSeries_data();
    void automaticSpansCoverBothSeries();
    void insetSpanPlacesEndsInside_data();
    void insetSpanPlacesEndsInside();
};

void TestChartRanges::automaticSpansCoverBothSeries_data()
{
    QTest::addColumn<QList<QPointF>>("measured");
    QTest::addColumn<QList<QPointF>>("anchor");
    QTest::addColumn<QPointF>("xSpan");
    QTest::addColumn<QPointF>("ySpan");

    QTest::newRow("no points at all") << QList<QPointF>{} << QList<QPointF>{} << QPointF(-1, 1) << QPointF(-1, 1);
    QTest::newRow("start segment (50,0)-(0,0): flat at 0")
        << QList<QPointF>{{50, 0}, {0, 0}} << QList<QPointF>{} << QPointF(0, 50) << QPointF(-1, 1);
    // Both series together reach x 0 to 120 and y 0 to 12, so the anchor alone sets both upper
    // ends.
    QTest::newRow("anchor (120,12) over values below 2 m")
        << QList<QPointF>{{50, 0}, {0, 0}, {0, 1.2}, {1, 1.9}, {2, 0.4}} << QList<QPointF>{{120, 12}}
        << QPointF(0, 120) << QPointF(0, 12);
    QTest::newRow("after Clear at Auto: (0,0) and anchor (120,0)")
        << QList<QPointF>{{0, 0}} << QList<QPointF>{{120, 0}} << QPointF(0, 120) << QPointF(-1, 1);
    QTest::newRow("anchor at 0 stretches the range down to the floor")
        << QList<QPointF>{{0, 0.5}, {1, 1.8}} << QList<QPointF>{{120, 0}} << QPointF(0, 120) << QPointF(0, 1.8);
    // A single point gives a zero-width extent, widened by one unit each side: x 3 becomes 2 to 4,
    // y 0.5 becomes -0.5 to 1.5.
    QTest::newRow("one point: one unit either side on both axes")
        << QList<QPointF>{{3, 0.5}} << QList<QPointF>{} << QPointF(2, 4) << QPointF(-0.5, 1.5);
    QTest::newRow("anchor alone") << QList<QPointF>{} << QList<QPointF>{{120, 12}} << QPointF(119, 121)
                                  << QPointF(11, 13);
    // The extremes are 0 and 50 on x and -0.25 and 1.5 on y, not the first and last points.
    QTest::newRow("x going back after a close: exact extremes, not first and last")
        << QList<QPointF>{{50, 0}, {0, 0}, {30, 1.5}, {31, -0.25}, {32, 1}} << QList<QPointF>{}
        << QPointF(0, 50) << QPointF(-0.25, 1.5);
    // A NaN y marks a gap: its x still widens the x span, but its y is ignored.
    const double gap = qQNaN();
    QTest::newRow("gaps widen x but not y") << QList<QPointF>{{-2, gap}, {0, 0.5}, {1, 0.7}, {9, gap}}
                                            << QList<QPointF>{} << QPointF(-2, 9) << QPointF(0.5, 0.7);
    QTest::newRow("only gaps: y as without points")
        << QList<QPointF>{{1, gap}, {4, gap}} << QList<QPointF>{} << QPointF(1, 4) << QPointF(-1, 1);
    QTest::newRow("gaps only, with an anchor's y")
        << QList<QPointF>{{1, gap}, {4, gap}} << QList<QPointF>{{2, 3}} << QPointF(1, 4) << QPointF(2, 4);
}

void TestChartRanges::automaticSpansCoverBothSeries()
{
    QFETCH(QList<QPointF>, measured);
    QFETCH(QList<QPointF>, anchor);
    QFETCH(QPointF, xSpan);
    QFETCH(QPointF, ySpan);

    PointBounds all = boundsOf(measured);
    // The anchor's bounds are merged before the spans are computed, so both series are covered.
    all.add(boundsOf(anchor));
    const ChartSpans spans = vora::automaticSpans(all);
    // The parentheses keep the braced initialiser's comma from splitting the macro's arguments.
    QCOMPARE(spans.x, (AxisSpan{xSpan.x(), xSpan.y()}));
    QCOMPARE(spans.y, (AxisSpan{ySpan.x(), ySpan.y()}));
}

void TestChartRanges::insetSpanPlacesEndsInside_data()
{
    QTest::addColumn<QPointF>("span");
    QTest::addColumn<int>("lengthPx");
    QTest::addColumn<int>("lowInset");
    QTest::addColumn<int>("highInset");
    QTest::addColumn<QPointF>("expected");

    // 100 units fill the 100 px left between the insets, one unit per pixel, so each end moves out
    // by 4.
    QTest::newRow("4 px each side of 108 px") << QPointF(0, 100) << 108 << 4 << 4 << QPointF(-4, 104);
    // 120 units fill 129 - 4 - 5 = 120 px, so the span becomes 0 - 4 to 120 + 5.
    QTest::newRow("frame one pixel short at the far end") << QPointF(0, 120) << 129 << 4 << 5 << QPointF(-4, 125);
    // 2 units fill 200 px, 0.01 per pixel, so 4 px adds 0.04 at each end.
    QTest::newRow("negative values") << QPointF(-1, 1) << 208 << 4 << 4 << QPointF(-1.04, 1.04);
    // 8 px is no more than the 9 px of insets, so the span is returned as given.
    QTest::newRow("axis too short to inset: unchanged") << QPointF(0, 50) << 8 << 4 << 5 << QPointF(0, 50);
}

void TestChartRanges::insetSpanPlacesEndsInside()
{
    QFETCH(QPointF, span);
    QFETCH(int, lengthPx);
    QFETCH(int, lowInset);
    QFETCH(int, highInset);
    QFETCH(QPointF, expected);

    const AxisSpan wide = vora::insetSpan({span.x(), span.y()}, lengthPx, lowInset, highInset);
    QCOMPARE(wide.lower, expected.x());
    QCOMPARE(wide.upper, expected.y());
}

// Runs without an application object, since only plain calculations are tested.
QTEST_APPLESS_MAIN(TestChartRanges)
#include "tst_chartranges.moc"
