#pragma once

#include "chartpoints.h"
#include "chartranges.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QPainter;

namespace vora {

class MouseDrag;

/// Plots stacked above each other over one shared bottom axis, each a line of points drawn
/// through the level-of-detail point store, so a picture costs about the plot's width whatever
/// the number of points.
///
/// A line comes in segments that are never joined to each other. The newest points of the last
/// segment may still change: they are handed over as its tail, replaced as a whole each time,
/// and drawn after the segment's settled points.
///
/// The mouse works on the shared axis: a left drag towards the lower right zooms to the dragged
/// time span (and the dragged plot's values), a left click or any other left drag returns to
/// automatic ranges, a right drag pans, the wheel zooms time around the pointer. Moving over a
/// plot reports the time under the pointer, for a cross-hair set from outside.
class StackedPlots : public QWidget {
    Q_OBJECT
public:
    /// Pixels between the outermost points and the plot frame under automatic ranges.
    static constexpr int kDataInset = 4;
    /// Room left of the plots for the value labels and the axis title, px.
    static constexpr int kLeftRoom = 78;

    explicit StackedPlots(int plots, QWidget *parent = nullptr);
    ~StackedPlots() override;

    int plotCount() const { return int(m_plots.size()); }

    void setBottomTitle(const QString &title);
    void setTitle(int plot, const QString &title);
    void setColour(int plot, const QColor &colour);

    /// Removes every point of every plot.
    void clear();
    /// Points added from now on begin a new segment in every plot.
    void startSegment();
    /// Adds a settled point to segment `segment` (counted from 0, begun already) of `plot`;
    /// the picture follows with the next setTail() or update(). A segment's points come in
    /// time order: x never goes down inside one.
    void append(int plot, int segment, ChartPoint point);
    /// Adds settled points, in order, the same way: for many at once.
    void append(int plot, int segment, std::span<const ChartPoint> points);
    /// Replaces the points drawn after the last segment's settled ones in `plot`, and redraws.
    void setTail(int plot, std::vector<ChartPoint> points);
    /// Removes every point of `plot` from the first segment on, keeping the segments as they
    /// are in the other plots: for a plot whose values are all to be given anew.
    void clearPlot(int plot);
    /// Points held by `plot`, settled and tail, over all segments.
    std::size_t pointCount(int plot) const;
    /// Number of segments (the same in every plot).
    int segmentCount() const;

    /// Marks the time `x` across all plots, and in each plot the value of the same index of
    /// `values` (a NaN marks nothing there).
    void setCrosshair(double x, const std::vector<double> &values);
    void clearCrosshair();
    bool hasCrosshair() const { return m_crosshair; }

    /// Whether the time axis follows the points.
    bool automaticRanges() const { return m_xAutomatic; }
    /// Back to ranges that follow the points, as a left click does.
    void setAutomaticRanges();
    /// Shows exactly `span` of time in all plots.
    void zoomTime(AxisSpan span);
    /// The time the plots show now.
    AxisSpan visibleTime() const;
    /// The values `plot` shows now.
    AxisSpan visibleValues(int plot) const;
    /// The frame of `plot`, widget px.
    QRect plotArea(int plot) const;
    /// The time drawn at the widget's column `px`.
    double timeAt(double px) const;
    /// The column where `x` is drawn, widget px.
    double pixelOfTime(double x) const;
    /// The row where `value` is drawn in `plot`, widget px.
    double pixelOfValue(int plot, double value) const;

    /// Draws the plots as they are into `painter`, at `size`: for pictures saved to files.
    void render(QPainter &painter, QSize size) const;

signals:
    /// The pointer stands over the plots at time `x`.
    void hovered(double x);
    /// The pointer left the plots.
    void left();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Plot;
    struct Layout;

    Layout layoutFor(QSize size) const;
    void updateRanges(const Layout &layout) const;
    int plotAt(QPoint pos) const;
    void panBy(QPoint delta);

    std::vector<std::unique_ptr<Plot>> m_plots;
    QString m_bottomTitle;
    bool m_xAutomatic = true;       ///< time follows the points
    AxisSpan m_xSpan;               ///< time shown when not automatic, s
    mutable AxisSpan m_xShown;      ///< time shown at the last layout, s
    bool m_crosshair = false;       ///< a cross-hair is shown
    double m_crosshairX = 0;        ///< its time
    std::vector<double> m_crosshairValues;  ///< its value per plot
    std::unique_ptr<MouseDrag> m_drag;  ///< zoom and pan with the mouse
    int m_dragPlot = -1;            ///< the plot the drag began in
    /// The plots' picture, drawn in memory and then onto the widget: the lines' ink is set
    /// straight in an image's pixels, not filled row by row through the window's painter.
    QImage m_picture;
};

} // namespace vora
