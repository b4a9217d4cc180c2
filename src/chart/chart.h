#pragma once

#include "chartpoints.h"
#include "chartranges.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace vora {

class MouseDrag;

class Chart;

/// A line series: an ordered list of points, drawn as a line in the order they were added.
class ChartSeries {
public:
    ChartSeries(const ChartSeries &) = delete;
    ChartSeries &operator=(const ChartSeries &) = delete;

    void clear();
    void addXY(double x, double y);
    int count() const;
    ChartPoint point(int i) const;
    std::vector<ChartPoint> points() const;
    int lineWidth() const;
    void setLineWidth(int width);

    /// Extent of the points; empty when there are none.
    const PointBounds &bounds() const { return m_points.bounds(); }
    /// The points with their level-of-detail pyramid.
    const ChartPointStore &store() const { return m_points; }

private:
    friend class Chart;
    explicit ChartSeries(Chart *chart) : m_chart(chart) {}

    Chart *m_chart;            ///< the chart that draws this series
    ChartPointStore m_points;  ///< every point, in order added
    int m_lineWidth = 1;       ///< line width, px
};

/// How the measured series is drawn.
enum class ChartDrawing {
    levelOfDetail,  ///< per pixel column from the point pyramid: cost follows the plot's width
    allPoints,      ///< a plain curve through every point: the reference the first must match
};

/// The chart widget: a left and a bottom axis with automatic ranges and two series, the measured
/// line and an invisible anchor that only widens the ranges.
class Chart : public QWidget {
    Q_OBJECT
public:
    /// Pixels between the outermost points and the plot frame under automatic ranges.
    static constexpr int kDataInset = 4;
    /// Shortest time between two replots caused by new points, ms: about one displayed frame.
    static constexpr int kReplotIntervalMs = 16;

    explicit Chart(QWidget *parent = nullptr);
    ~Chart() override;

    ChartSeries *measured() { return &m_measured; }
    ChartSeries *anchor() { return &m_anchor; }

    /// Whether the ranges follow the points (true) or stay where a zoom or a pan left them.
    bool automaticRanges() const { return m_automatic; }
    /// Returns to ranges that follow the points, as a left click does.
    void setAutomaticRanges();
    /// Shows exactly `spans` and stops following the points, as a zoom drag does.
    void zoomTo(const ChartSpans &spans);
    /// The ranges the axes show now (under automatic ranges, widened by the inset).
    ChartSpans visibleSpans() const;
    /// The plot area inside the axes, in widget coordinates.
    QRect plotArea() const;
    /// Where the point is drawn, in widget coordinates, with the ranges of the last replot.
    QPointF pixelOf(ChartPoint point) const;
    /// The chart coordinates drawn at a widget pixel, with the ranges of the last replot.
    ChartPoint valueAt(QPointF pixel) const;

    /// Titles beside the bottom and the left axis; empty strings (the start) show none.
    void setAxisTitles(const QString &x, const QString &y);
    /// Fixes the room left of the plot area for the left axis, px, so that charts stacked above
    /// each other put their plot areas at the same place; 0 (the start) lets the labels decide.
    void setLeftAxisWidth(int px);
    /// Whether the wheel zooms the bottom axis around the pointer; off at the start.
    void setWheelZoomsX(bool on);

    /// Redraws at once, leaving out the coalescing; a pending replot is then no longer needed.
    void replotNow();
    /// Draws the measured series per pixel column (the normal way) or through every point.
    void setMeasuredDrawing(ChartDrawing drawing);

signals:
    /// A replot has finished: the picture shows the series as they are now.
    void replotted();
    /// The mouse changed the ranges (a zoom, a pan step, a wheel turn, or the return to automatic
    /// ranges), so that charts sharing the bottom axis can follow: visibleSpans() and
    /// automaticRanges() tell the new state.
    void rangesChangedByUser();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class ChartSeries;
    struct Private;

    void seriesCleared(ChartSeries *series);
    void pointAdded(ChartSeries *series, ChartPoint point);
    void lineWidthChanged(ChartSeries *series);
    void scheduleReplot();
    void applyAutomaticRanges();
    void panBy(QPoint delta);

    std::unique_ptr<Private> d;
    ChartSeries m_measured{this};   ///< Chart1LineSeries1: one point per measurement
    ChartSeries m_anchor{this};     ///< Chart1LineSeries2: at most the scale anchor
    bool m_automatic = true;        ///< ranges follow the points
    bool m_stale = false;           ///< points changed since the last replot
    bool m_wheelZoomsX = false;     ///< the wheel zooms the bottom axis
    std::unique_ptr<MouseDrag> m_drag;  ///< zoom and pan with the mouse
};

} // namespace vora
