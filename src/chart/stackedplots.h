#pragma once

#include "chartpoints.h"
#include "chartranges.h"
#include "keptlines.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

class QPainter;

namespace vora {

class MouseDrag;

/// The labelled values of one axis, in rising order.
struct AxisTicks {
    std::vector<double> values;   ///< where the ticks stand, in the axis' units
    std::vector<QString> labels;  ///< each value as the axis writes it: decimal comma, equal decimals
};

/// Ticks for an axis that shows `span` over `lengthPx` pixels: round values 1, 2 or 5 times a
/// power of ten apart, about one per `spacingPx` pixels, but never fewer than three inside the
/// span however short the axis or narrow the span (the step then goes down, and the labels take
/// as many decimals as it needs to keep them apart). None for an empty or unbounded span.
AxisTicks axisTicks(AxisSpan span, int lengthPx, int spacingPx = 45);

/// Plots stacked above each other over one shared bottom axis, each a line of points drawn
/// through the level-of-detail point store, so a picture costs about the plot's width whatever
/// the number of points.
///
/// A line comes in segments that are never joined to each other: each plot keeps all its
/// segments' points in one store per ink, broken between segments, so that tens of thousands
/// of segments cost a picture (and an append) no more than one does. The newest points of the
/// last segment may still change: they are handed over as its tail, replaced as a whole each
/// time, and drawn after the segment's settled points.
///
/// Points may be light: results the program is less sure of (a fit near a segment's ends, the
/// newest ones of a live run). They are drawn in a lighter tint of the plot's colour, joined to
/// the normal line where the two meet in a segment, and leave the plot's value range to the
/// normal points. Marks are hollow red rings at chosen points (distances taken for false
/// echoes); they leave the value range alone too.
///
/// Automatic value ranges follow the bulk of the normal points in the time shown, so a spike or
/// two cannot flatten the rest; what lies beyond the range gets a small triangle in its own
/// colour at the plot's edge, and a mark beyond it a red one, so nothing goes missing unseen.
///
/// The mouse works on the shared axis: a left drag towards the lower right zooms to the dragged
/// time span (and the dragged plot's values), a left click or any other left drag returns to
/// automatic ranges, a right drag pans, the wheel zooms time around the pointer. Moving over a
/// plot reports the time under the pointer, for a cross-hair set from outside.
///
/// Runs kept from earlier in the lesson lie under the current one, each in one colour of its
/// own in every plot, from its own t = 0. They are read where their owner keeps them (through
/// their summaries, a block of measurements at a time), never copied into the plots' stores;
/// the time axis and the automatic values take them in as they take the current run's normal
/// points, and a legend in the top plot names every run.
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
    /// Adds empty plots at the bottom, or takes them away from the bottom, until there are
    /// `plots` (1 at least): a column the user adds to the plots. The others keep their points,
    /// segments and ranges.
    void setPlotCount(int plots);

    void setBottomTitle(const QString &title);
    void setTitle(int plot, const QString &title);
    void setColour(int plot, const QColor &colour);

    /// Removes every point and mark of every plot, and returns to automatic ranges: a new run.
    void clear();
    /// Points added from now on begin a new segment in every plot.
    void startSegment();
    /// Adds a settled point to segment `segment` (counted from 0, begun already) of `plot`;
    /// the picture follows with the next setTail() or update(). A segment's points come in
    /// time order: x never goes down inside one.
    /// A plot's segments are filled in turn: its points go to the segment its last points went
    /// to or to a later one, from the first again after clearPlot() or clear(). (Points handed
    /// to an earlier segment than that begin a piece of line of their own, not joined to the
    /// segment's other points.) Pictures cost least where segments follow each other in time.
    /// A `light` point is drawn in the light tint and left out of the automatic value range.
    void append(int plot, int segment, ChartPoint point, bool light = false);
    /// Adds settled points, in order, the same way: for many at once.
    void append(int plot, int segment, std::span<const ChartPoint> points, bool light = false);
    /// Replaces the points drawn after the last segment's settled ones in `plot`, and redraws;
    /// those from index `lightFrom` on are light. The points are copied into memory the plot
    /// keeps from one call to the next: a tail of about the same length each time takes none
    /// anew.
    void setTail(int plot, std::span<const ChartPoint> points, std::size_t lightFrom = SIZE_MAX);
    /// Adds settled marks to segment `segment` of `plot`: a ring at each of those points.
    void appendMarks(int plot, int segment, std::span<const ChartPoint> marks);
    /// Replaces the marks that may still change in `plot` (those of the tail), and redraws;
    /// copied as setTail() copies its points.
    void setTailMarks(int plot, std::span<const ChartPoint> marks);
    /// Removes every point and mark of `plot` from the first segment on, keeping the segments
    /// as they are in the other plots and the ranges as they are: for a plot whose values are
    /// all to be given anew.
    void clearPlot(int plot);
    /// Points held by `plot`, settled and tail, normal and light, over all segments.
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
    /// Shows exactly `span` of time in all plots (widened about its middle to the narrowest span
    /// whose tick labels still tell apart).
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

    /// A stretch of time chosen on the plots, shaded across all of them. Where the owner allows
    /// it, a left drag with Shift held (any left drag while choosing) chooses one, a left drag
    /// from either of its edges moves that edge, and a left click outside it lets it go (the
    /// zoom stays); every other drag and click does what it did.
    void setSelectable(bool on);
    /// A plain left drag chooses a stretch instead of zooming: for a touch screen, and for
    /// those who do not know of Shift.
    void setChoosing(bool on);
    bool choosing() const { return m_choosing; }
    bool hasSelection() const { return m_selected; }
    /// The mouse holds an edge of the stretch (or draws a new one out).
    bool movingSelection() const { return m_edge != Edge::kNone; }
    AxisSpan selection() const { return m_selection; }
    void setSelection(AxisSpan span);
    void clearSelection();
    /// Where the mouse stood when it began drawing out a new stretch: the plot, the time and
    /// the value there; true once for each such stretch (false for one set by setSelection),
    /// so that its owner can tell which line the stretch was drawn over.
    bool takeSelectionStart(int &plot, double &t, double &value);
    /// The value under the pointer in the plot it stands over, in that plot's units; NaN
    /// while it stands over none.
    double pointerValue() const { return m_pointerValue; }
    /// The value drawn at row `row` (widget px) of `plot`: the inverse of pixelOfValue().
    double valueOfPixel(int plot, double row) const;
    /// A curve drawn dashed over `plot` in its colour, above its line (a fit over the chosen
    /// stretch, a tangent); none where `points` is empty.
    void setOverlay(int plot, std::vector<ChartPoint> points);
    /// A straight line drawn solid in black over `plot` (a tangent); none where `points` is empty.
    void setTangent(int plot, std::vector<ChartPoint> points);

    /// Replaces the kept runs shown under the current one, drawn in list order (the first
    /// lowest), each in its colour in every plot (values[k] of its measurements in plot k, for
    /// the first three plots). Cheap: the lines carry their summaries, nothing is read here.
    /// A legend naming the runs shows while at least one is set; none with an empty list.
    void setKeptLines(std::vector<KeptLineShown> lines);
    const std::vector<KeptLineShown> &keptLines() const { return m_kept; }
    /// The current run's name in the legend; while it is empty the legend leaves the run out.
    void setCurrentName(const QString &name);

signals:
    /// The chosen stretch appeared, moved or went.
    void selectionChanged();
    /// The pointer stands over the plots at time `x`.
    void hovered(double x, int plot);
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
    /// Brings the ranges shown up to date for `layout`, unless nothing changed since they were.
    void updateRanges(const Layout &layout) const;
    /// Reduces every line to its pixel columns for `layout` (values still in the plots' units)
    /// and sets the ranges from them.
    void reduceLines(const Layout &layout) const;
    /// Something the ranges depend on changed.
    void changed() { m_revision.fetch_add(1, std::memory_order_relaxed); }
    int plotAt(QPoint pos) const;
    void panBy(QPoint delta);
    /// Draws the legend of the runs into the top plot's frame `area`, in the upper corner
    /// where the lines (their runs already in rows) leave more room.
    void drawLegend(QPainter &painter, const QRect &area) const;

    std::vector<std::unique_ptr<Plot>> m_plots;
    int m_segments = 0;                        ///< segments begun, the same in every plot
    /// Counts changes of points, marks and ranges; plots may be handed their points on
    /// threads of their own.
    std::atomic<std::uint64_t> m_revision{1};
    mutable std::uint64_t m_rangesRevision = 0;  ///< m_revision when the ranges were last set
    mutable QSize m_rangesSize;                ///< the size they were set for, px
    QString m_bottomTitle;
    std::vector<KeptLineShown> m_kept;  ///< kept runs drawn under the current one, lowest first
    QString m_currentName;          ///< the current run as the legend calls it
    bool m_xAutomatic = true;       ///< time follows the points
    AxisSpan m_xSpan;               ///< time shown when not automatic, s
    mutable AxisSpan m_xShown;      ///< time shown at the last layout, s
    bool m_crosshair = false;       ///< a cross-hair is shown
    double m_crosshairX = 0;        ///< its time
    std::vector<double> m_crosshairValues;  ///< its value per plot
    std::unique_ptr<MouseDrag> m_drag;  ///< zoom and pan with the mouse
    bool m_selectable = false;      ///< the mouse may choose a stretch
    bool m_choosing = false;        ///< a plain left drag chooses one
    bool m_selected = false;        ///< a stretch is chosen
    AxisSpan m_selection;           ///< its time, s
    bool m_selectionStartNew = false;   ///< a stretch begun by the mouse, not yet asked about
    int m_selectionStartPlot = -1;      ///< ...its plot, time and value where it began
    double m_selectionStartT = 0;
    double m_selectionStartValue = 0;
    double m_pointerValue = std::numeric_limits<double>::quiet_NaN();  ///< under the pointer
    /// Which edge of the stretch the mouse holds: none, its start or its end.
    enum class Edge { kNone, kLower, kUpper } m_edge = Edge::kNone;
    int m_dragPlot = -1;            ///< the plot the drag began in
    /// The plots' picture, drawn in memory and then onto the widget: the lines' ink is set
    /// straight in an image's pixels, not filled row by row through the window's painter.
    QImage m_picture;
};

} // namespace vora
