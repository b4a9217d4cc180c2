#include "chart.h"

#include "mousedrag.h"
#include "inkfill.h"
#include "thinline.h"

#include <qcustomplot.h>

#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vora {

namespace {

/// The measured line's colour: pure blue.
const QColor kMeasuredColour(0, 0, 255);

/// How far beyond the plot area a line of this width can still put ink into it, px.
int penReach(const QPen &pen)
{
    return std::max(1, pen.width()) + 2;
}

/// Rows of one pixel column a wide line inks: [top, bottom].
struct RowSpan {
    int top = 0;
    int bottom = -1;
};

/// The ink of a wide line per pixel column, built from the bands its segments sweep. A line
/// drawn with a wide pen covers every pixel whose centre lies within half the pen's width of
/// one of its segments; the bands of a column's few kept points cover what its many points
/// cover, since those points all lie between the kept ones' extremes. Per column the ink is
/// then one or a few runs of rows, filled as rectangles: far cheaper than stroking a polyline.
class WideInk {
public:
    /// Starts a picture over columns [firstColumn, lastColumn] and rows [firstRow, lastRow].
    void reset(int firstColumn, int lastColumn, int firstRow, int lastRow)
    {
        m_first = firstColumn;
        m_firstRow = firstRow;
        m_lastRow = lastRow;
        m_columns.assign(std::size_t(std::max(0, lastColumn - firstColumn + 1)), Column{});
    }

    /// Adds the pixels whose centres lie in the convex quadrilateral `corners` (in order around it).
    void addConvex(const PixelPoint (&corners)[4])
    {
        constexpr int n = 4;
        double left = corners[0].x;
        double right = left;
        double shapeLo = corners[0].y;
        double shapeHi = shapeLo;
        for (int k = 1; k < n; ++k) {
            left = std::min(left, corners[k].x);
            right = std::max(right, corners[k].x);
            shapeLo = std::min(shapeLo, corners[k].y);
            shapeHi = std::max(shapeHi, corners[k].y);
        }
        // Column k is inked where its centre, k + 0.5, lies in the shape. Clamped before
        // converting: a zoomed view can put points far beyond any int.
        const int lastColumn = m_first + int(m_columns.size()) - 1;
        const int from = ceilOf(std::clamp(left - 0.5, double(m_first), lastColumn + 1.0));
        const int to = -ceilOf(std::clamp(0.5 - right, -double(lastColumn), 1.0 - m_first));  // floor(right - 0.5)
        if (from > to)
            return;
        // The rows the whole shape can reach: a column whose ink covers them already gains
        // nothing from it. A line through many points per column sends most of its shapes over
        // ink that the column's first few have laid, so the edges are worked out only once a
        // column needs them.
        const int shapeTop = rowFrom(shapeLo);
        const int shapeBottom = rowTo(shapeHi);
        if (shapeTop > shapeBottom)
            return;
        struct Edge {
            double left, right;  ///< its x extent
            double x0, y0;       ///< one end
            double slope;        ///< dy/dx; for an upright edge unused
            double lo, hi;       ///< for an upright edge, its y extent
            bool upright;
        };
        Edge edges[n];
        bool haveEdges = false;
        for (int column = from; column <= to; ++column) {
            Column &ink = m_columns[std::size_t(column - m_first)];
            if (ink.count == 1 && ink.spans[0].top <= shapeTop && ink.spans[0].bottom >= shapeBottom)
                continue;
            if (!haveEdges) {
                // Each edge's slope once, not once per column it crosses.
                for (int k = 0; k < n; ++k) {
                    const PixelPoint &a = corners[k];
                    const PixelPoint &b = corners[(k + 1) % n];
                    Edge &e = edges[k];
                    e.left = std::min(a.x, b.x);
                    e.right = std::max(a.x, b.x);
                    e.x0 = a.x;
                    e.y0 = a.y;
                    e.upright = a.x == b.x;
                    e.slope = e.upright ? 0 : (b.y - a.y) / (b.x - a.x);
                    e.lo = std::min(a.y, b.y);
                    e.hi = std::max(a.y, b.y);
                }
                haveEdges = true;
            }
            const double xc = column + 0.5;
            double lo = HUGE_VAL;
            double hi = -HUGE_VAL;
            for (const Edge &e : edges) {
                if (xc < e.left || xc > e.right)
                    continue;
                if (e.upright) {
                    lo = std::min(lo, e.lo);
                    hi = std::max(hi, e.hi);
                    continue;
                }
                const double y = e.y0 + (xc - e.x0) * e.slope;
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
            if (lo > hi)
                continue;
            const int top = rowFrom(lo);
            const int bottom = rowTo(hi);
            if (top <= bottom)
                add(ink, {top, bottom});
        }
    }

    // Pixel row k is inked when its centre, k + 0.5, lies in [lo, hi): a centre on the lower
    // edge belongs to the shape below, as when the painter fills it. Rows beyond those drawn
    // are cut off before converting: a zoomed view can put points far beyond any int.

    /// The first row drawn whose centre is at `lo` or below it.
    int rowFrom(double lo) const
    {
        return std::max(ceilOf(std::max(lo - 0.5, m_firstRow - 1.0)), m_firstRow);
    }
    /// The last row drawn whose centre is above `hi`.
    int rowTo(double hi) const
    {
        return std::min(ceilOf(std::min(hi - 0.5, m_lastRow + 2.0)) - 1, m_lastRow);
    }
    /// std::ceil for values well inside int, without the library call it makes on processors
    /// the program is built for.
    static int ceilOf(double v)
    {
        const int t = int(v);
        return t + (double(t) < v);
    }

    void draw(QPainter *painter, const QColor &colour, InkFill &fills) const
    {
        fills.begin(painter, colour);
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            const Column &c = m_columns[i];
            for (int k = 0; k < c.count; ++k)
                fills.add({m_first + int(i), c.spans[k].top, c.spans[k].bottom});
        }
        fills.finish();
    }

private:
    /// Separate pieces of ink a column keeps apart; a line that crosses a column more often
    /// than that has the closest pieces joined.
    static constexpr int kPieces = 4;
    struct Column {
        RowSpan spans[kPieces];
        int count = 0;
    };

    static void add(Column &c, RowSpan s)
    {
        // Join every piece the new one touches, then keep the result.
        for (int k = 0; k < c.count;) {
            if (s.top <= c.spans[k].bottom + 1 && s.bottom >= c.spans[k].top - 1) {
                s.top = std::min(s.top, c.spans[k].top);
                s.bottom = std::max(s.bottom, c.spans[k].bottom);
                c.spans[k] = c.spans[--c.count];
                continue;
            }
            ++k;
        }
        if (c.count == kPieces) {
            int nearest = 0;
            int distance = INT_MAX;
            for (int k = 0; k < c.count; ++k) {
                const int d = std::max(c.spans[k].top - s.bottom, s.top - c.spans[k].bottom);
                if (d < distance) {
                    distance = d;
                    nearest = k;
                }
            }
            s.top = std::min(s.top, c.spans[nearest].top);
            s.bottom = std::max(s.bottom, c.spans[nearest].bottom);
            c.spans[nearest] = c.spans[--c.count];
        }
        c.spans[c.count++] = s;
    }

    int m_first = 0;               ///< column of m_columns[0], px
    int m_firstRow = 0;            ///< topmost row drawn, px
    int m_lastRow = 0;             ///< bottom row drawn, px
    std::vector<Column> m_columns; ///< ink per column
};

/// Builds a wide line's ink from its points in line order: a band per segment, a bevel at
/// each joint, and square caps where the line starts and ends (also at gaps), as the painter
/// strokes a polyline with this chart's pen.
class WideStroke {
public:
    WideStroke(WideInk &ink, double halfWidth) : m_ink(ink), m_r(halfWidth) {}

    void lineTo(const PixelPoint &q)
    {
        if (!m_started) {
            m_started = true;
            m_last = q;
            return;
        }
        const double dx = q.x - m_last.x;
        const double dy = q.y - m_last.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length == 0)
            return;
        const PixelPoint u{dx / length * m_r, dy / length * m_r};  // along, half a pen long
        const PixelPoint n{-u.y, u.x};                              // across
        PixelPoint a = m_last;
        if (!m_haveSegment) {
            a.x -= u.x;
            a.y -= u.y;
        } else {
            const PixelPoint &v = m_last;
            const PixelPoint joint[4] = {{v.x + m_n.x, v.y + m_n.y},
                                         {v.x + n.x, v.y + n.y},
                                         {v.x - m_n.x, v.y - m_n.y},
                                         {v.x - n.x, v.y - n.y}};
            m_ink.addConvex(joint);
        }
        const PixelPoint band[4] = {
            {a.x + n.x, a.y + n.y}, {q.x + n.x, q.y + n.y}, {q.x - n.x, q.y - n.y}, {a.x - n.x, a.y - n.y}};
        m_ink.addConvex(band);
        m_haveSegment = true;
        m_u = u;
        m_n = n;
        m_last = q;
    }

    /// Ends the piece of line drawn so far with its square cap.
    void end()
    {
        if (m_haveSegment) {
            const PixelPoint &q = m_last;
            const PixelPoint e{q.x + m_u.x, q.y + m_u.y};
            const PixelPoint cap[4] = {{q.x + m_n.x, q.y + m_n.y},
                                       {e.x + m_n.x, e.y + m_n.y},
                                       {e.x - m_n.x, e.y - m_n.y},
                                       {q.x - m_n.x, q.y - m_n.y}};
            m_ink.addConvex(cap);
        }
        m_started = false;
        m_haveSegment = false;
    }

private:
    WideInk &m_ink;
    double m_r;                  ///< half the pen's width, px
    bool m_started = false;      ///< a piece of line has its first point
    bool m_haveSegment = false;  ///< and at least one segment
    PixelPoint m_last;           ///< the piece's last point
    PixelPoint m_u;              ///< along its last segment, half a pen long
    PixelPoint m_n;              ///< across its last segment, half a pen long
};

/// A wide line through the runs, as the ink of its segments' bands per pixel column.
void drawWide(QPainter *painter, const std::vector<ColumnRun> &runs, const QRect &area, int reach, WideInk &ink,
              InkFill &fills)
{
    ink.reset(area.left() - reach, area.right() + reach, area.top() - reach, area.bottom() + reach);
    WideStroke stroke(ink, painter->pen().widthF() / 2);
    for (const ColumnRun &run : runs) {
        if (run.breakBefore)
            stroke.end();
        for (int i = 0; i < run.count; ++i)
            stroke.lineTo(run.points[i]);
    }
    stroke.end();
    ink.draw(painter, painter->pen().color(), fills);
}

/// The measured series as QCustomPlot draws it: every point is kept in the store, and each
/// replot walks the store's pyramid so the work follows the plot's width, not the points.
class LevelOfDetailLine : public QCPAbstractPlottable {
public:
    LevelOfDetailLine(QCPAxis *keyAxis, QCPAxis *valueAxis, const ChartPointStore *points)
        : QCPAbstractPlottable(keyAxis, valueAxis), m_points(points)
    {
    }

    double selectTest(const QPointF &, bool, QVariant *) const override { return -1; }

    QCPRange getKeyRange(bool &foundRange, QCP::SignDomain) const override
    {
        const PointBounds &b = m_points->bounds();
        foundRange = !b.empty;
        return QCPRange(b.minX, b.maxX);
    }

    QCPRange getValueRange(bool &foundRange, QCP::SignDomain, const QCPRange &) const override
    {
        const PointBounds &b = m_points->bounds();
        foundRange = !b.empty;
        return QCPRange(b.minY, b.maxY);
    }

protected:
    void draw(QCPPainter *painter) override
    {
        if (m_points->size() < 2)
            return;
        const QCPRange xRange = keyAxis()->range();
        const QCPRange yRange = valueAxis()->range();
        const QCPAxisRect *rect = keyAxis()->axisRect();
        PixelMapping mapping;
        mapping.x = {xRange.lower, double(rect->left()), rect->width() / xRange.size()};
        mapping.y = {yRange.lower, double(rect->bottom()), -rect->height() / yRange.size()};
        const QRect area = clipRect();
        const int reach = penReach(mPen);
        mapping.firstColumn = area.left() - reach;
        mapping.lastColumn = area.right() + reach;

        painter->setPen(mPen);
        painter->setBrush(Qt::NoBrush);
        const QRectF inkArea = QRectF(area).adjusted(-reach, -reach, reach, reach);
        const bool solid = mPen.style() == Qt::SolidLine && !painter->antialiasing();
        if (solid && mPen.width() <= 1) {
            m_points->decimate(mapping, m_runs);
            drawThin(painter, m_runs, inkArea, m_line, m_ink, m_fills);
        } else if (solid) {
            // A wide pen inks the next column from the points in the near part of this one:
            // the line is reduced per sub-column so its kept points say where in the column
            // it runs.
            PixelMapping fine = mapping;
            fine.x.origin *= kSubColumns;
            fine.x.scale *= kSubColumns;
            fine.firstColumn = mapping.firstColumn * kSubColumns;
            fine.lastColumn = mapping.lastColumn * kSubColumns + kSubColumns - 1;
            m_points->decimate(fine, m_runs);
            for (ColumnRun &run : m_runs)
                for (int i = 0; i < run.count; ++i)
                    run.points[i].x /= kSubColumns;
            drawWide(painter, m_runs, area, reach, m_wide, m_fills);
        } else {
            m_points->decimate(mapping, m_runs);
            drawThrough(painter, m_runs.data(), m_runs.size(), inkArea, m_line);
        }
    }

    void drawLegendIcon(QCPPainter *painter, const QRectF &rect) const override
    {
        painter->setPen(mPen);
        painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
    }

private:
    /// Parts a pixel column is split into when a wide line is reduced.
    static constexpr int kSubColumns = 2;

    const ChartPointStore *m_points;   ///< the series' points, owned by the series
    std::vector<ColumnRun> m_runs;     ///< the line per pixel column at the last replot, kept to reuse its memory
    QPolygonF m_line;                  ///< one visible piece of the line, kept likewise
    std::vector<ColumnInk> m_ink;      ///< a thin line's ink per column, kept likewise
    InkFill m_fills;                   ///< sets the line's ink in the picture, kept likewise
    WideInk m_wide;                    ///< a wide line's ink per column, kept likewise
};

/// The plot's picture kept in an image rather than a pixmap, so that the measured line can set
/// its pixels straight in the picture's memory (InkFill); it is cleared, drawn on and shown as
/// the plot's own pixmap would be, at the same device pixel ratio.
class ImagePaintBuffer : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(const QSize &size, double devicePixelRatio) : QCPAbstractPaintBuffer(size, devicePixelRatio)
    {
        ImagePaintBuffer::reallocateBuffer();
    }

    QCPPainter *startPainting() override { return new QCPPainter(&m_image); }

    void draw(QCPPainter *painter) const override
    {
        if (painter && painter->isActive())
            painter->drawImage(0, 0, m_image);
    }

    void clear(const QColor &color) override { m_image.fill(color); }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        m_image = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    QImage m_image;
};

/// The plot, its layers drawn into an ImagePaintBuffer. Every layer of the chart is a logical
/// one, so that single buffer is all the plot keeps; a buffered layer would get one of the
/// plot's own beside it.
class ChartPlot : public QCustomPlot {
public:
    explicit ChartPlot(QWidget *parent) : QCustomPlot(parent)
    {
        mPaintBuffers.clear();
        mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
            new ImagePaintBuffer(viewport().size(), bufferDevicePixelRatio())));
    }
};

} // namespace

struct Chart::Private {
    QCustomPlot *plot = nullptr;          ///< the drawing surface, filling the widget
    LevelOfDetailLine *measured = nullptr; ///< the measured line as normally drawn
    QCPCurve *allPoints = nullptr;         ///< the measured line through every point, when chosen
    QTimer replotTimer;                    ///< coalesces replots asked for by new points
};

void ChartSeries::clear()
{
    m_points.clear();
    m_chart->seriesCleared(this);
}

void ChartSeries::addXY(double x, double y)
{
    m_points.append({x, y});
    m_chart->pointAdded(this, {x, y});
}

int ChartSeries::count() const
{
    return static_cast<int>(m_points.size());
}

ChartPoint ChartSeries::point(int i) const
{
    return m_points.at(static_cast<std::size_t>(i));
}

std::vector<ChartPoint> ChartSeries::points() const
{
    std::vector<ChartPoint> all;
    all.reserve(m_points.size());
    for (std::size_t i = 0; i < m_points.size(); ++i)
        all.push_back(m_points.at(i));
    return all;
}

int ChartSeries::lineWidth() const
{
    return m_lineWidth;
}

void ChartSeries::setLineWidth(int width)
{
    m_lineWidth = width;
    m_chart->lineWidthChanged(this);
}

Chart::Chart(QWidget *parent) : QWidget(parent), d(std::make_unique<Private>())
{
    d->plot = new ChartPlot(this);
    d->plot->setObjectName(QStringLiteral("plot"));
    // The chart answers the mouse itself; the plot only draws.
    d->plot->setAttribute(Qt::WA_TransparentForMouseEvents);
    d->plot->setGeometry(rect());

    QCustomPlot *plot = d->plot;
    plot->legend->setVisible(false);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->setSubTicks(false);
        axis->setLabel(QString());
    }
    // The top and right axes only close the frame around the plot area.
    for (QCPAxis *axis : {plot->xAxis2, plot->yAxis2}) {
        axis->setVisible(true);
        axis->setTicks(false);
        axis->setTickLabels(false);
    }

    // Nothing is drawn on the overlay layer (the chart draws its own rubber band), so it needs
    // no picture of its own: every replot would clear and blend one more window-sized buffer.
    plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);

    d->measured = new LevelOfDetailLine(plot->xAxis, plot->yAxis, &m_measured.store());
    d->measured->setAntialiased(false);
    lineWidthChanged(&m_measured);

    connect(plot, &QCustomPlot::beforeReplot, this, [this] {
        if (m_automatic)
            applyAutomaticRanges();
    });
    connect(plot, &QCustomPlot::afterReplot, this, [this] {
        m_stale = false;
        emit replotted();
    });
    d->replotTimer.setSingleShot(true);
    connect(&d->replotTimer, &QTimer::timeout, this, [this] {
        if (d->plot->isVisible())
            d->plot->replot();
    });
    m_drag = std::make_unique<MouseDrag>(this, MouseDrag::Actions{
        [this](QPoint delta) {
            panBy(delta);
            emit rangesChangedByUser();
        },
        [this](QPoint from, QPoint to) {
            const QPoint start = from - d->plot->pos();
            const QPoint end = to - d->plot->pos();
            QCPAxis *xAxis = d->plot->xAxis;
            QCPAxis *yAxis = d->plot->yAxis;
            zoomTo({{xAxis->pixelToCoord(start.x()), xAxis->pixelToCoord(end.x())},
                    {yAxis->pixelToCoord(end.y()), yAxis->pixelToCoord(start.y())}});
            emit rangesChangedByUser();
        },
        [this] {
            setAutomaticRanges();
            emit rangesChangedByUser();
        }});
}

Chart::~Chart()
{
    // The plot draws from the series' points, which go before the widget's children do.
    delete d->plot;
}

void Chart::setAutomaticRanges()
{
    m_automatic = true;
    m_stale = true;
    scheduleReplot();
}

void Chart::zoomTo(const ChartSpans &spans)
{
    m_automatic = false;
    d->plot->xAxis->setRange(spans.x.lower, spans.x.upper);
    d->plot->yAxis->setRange(spans.y.lower, spans.y.upper);
    m_stale = true;
    scheduleReplot();
}

ChartSpans Chart::visibleSpans() const
{
    const QCPRange x = d->plot->xAxis->range();
    const QCPRange y = d->plot->yAxis->range();
    return {{x.lower, x.upper}, {y.lower, y.upper}};
}

QRect Chart::plotArea() const
{
    return d->plot->axisRect()->rect().translated(d->plot->pos());
}

QPointF Chart::pixelOf(ChartPoint point) const
{
    return QPointF(d->plot->xAxis->coordToPixel(point.x), d->plot->yAxis->coordToPixel(point.y))
        + d->plot->pos();
}

ChartPoint Chart::valueAt(QPointF pixel) const
{
    const QPointF p = pixel - d->plot->pos();
    return {d->plot->xAxis->pixelToCoord(p.x()), d->plot->yAxis->pixelToCoord(p.y())};
}

void Chart::setAxisTitles(const QString &x, const QString &y)
{
    d->plot->xAxis->setLabel(x);
    d->plot->yAxis->setLabel(y);
    m_stale = true;
    scheduleReplot();
}

void Chart::setLeftAxisWidth(int px)
{
    QCPAxisRect *rect = d->plot->axisRect();
    QMargins margins = rect->margins();
    if (px > 0) {
        rect->setAutoMargins(rect->autoMargins() & ~QCP::msLeft);
        margins.setLeft(px);
        rect->setMargins(margins);
    } else {
        rect->setAutoMargins(rect->autoMargins() | QCP::msLeft);
    }
    m_stale = true;
    scheduleReplot();
}

void Chart::setWheelZoomsX(bool on)
{
    m_wheelZoomsX = on;
}

void Chart::replotNow()
{
    d->replotTimer.stop();
    d->plot->replot(QCustomPlot::rpImmediateRefresh);
}

void Chart::setMeasuredDrawing(ChartDrawing drawing)
{
    QCustomPlot *plot = d->plot;
    if (drawing == ChartDrawing::allPoints && !d->allPoints) {
        d->allPoints = new QCPCurve(plot->xAxis, plot->yAxis);
        d->allPoints->setAntialiased(false);
        d->allPoints->setPen(d->measured->pen());
        const std::size_t n = m_measured.store().size();
        QVector<double> order(static_cast<qsizetype>(n));
        QVector<double> xs(static_cast<qsizetype>(n));
        QVector<double> ys(static_cast<qsizetype>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const ChartPoint p = m_measured.store().at(i);
            order[static_cast<qsizetype>(i)] = static_cast<double>(i);
            xs[static_cast<qsizetype>(i)] = p.x;
            ys[static_cast<qsizetype>(i)] = p.y;
        }
        d->allPoints->setData(order, xs, ys, true);
        d->measured->setVisible(false);
    } else if (drawing == ChartDrawing::levelOfDetail && d->allPoints) {
        plot->removePlottable(d->allPoints);
        d->allPoints = nullptr;
        d->measured->setVisible(true);
    }
    m_stale = true;
    scheduleReplot();
}

void Chart::seriesCleared(ChartSeries *series)
{
    if (series == &m_measured && d->allPoints)
        d->allPoints->data()->clear();
    m_stale = true;
    scheduleReplot();
}

void Chart::pointAdded(ChartSeries *series, ChartPoint point)
{
    if (series == &m_measured && d->allPoints)
        d->allPoints->addData(static_cast<double>(m_measured.store().size() - 1), point.x, point.y);
    m_stale = true;
    scheduleReplot();
}

void Chart::lineWidthChanged(ChartSeries *series)
{
    // The anchor never draws, so its width changes nothing on screen.
    if (series != &m_measured)
        return;
    const QPen pen(kMeasuredColour, m_measured.lineWidth(), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    d->measured->setPen(pen);
    if (d->allPoints)
        d->allPoints->setPen(pen);
    m_stale = true;
    scheduleReplot();
}

void Chart::scheduleReplot()
{
    // A hidden chart only remembers that it is behind; showing it catches up.
    if (!d->plot->isVisible() || d->replotTimer.isActive())
        return;
    d->replotTimer.start(kReplotIntervalMs);
}

void Chart::applyAutomaticRanges()
{
    PointBounds all = m_measured.bounds();
    all.add(m_anchor.bounds());
    const ChartSpans spans = automaticSpans(all);
    QCustomPlot *plot = d->plot;
    plot->xAxis->setRange(spans.x.lower, spans.x.upper);
    plot->yAxis->setRange(spans.y.lower, spans.y.upper);
    // The inset depends on the size of the plot area, which the tick labels of the ranges
    // decide: lay out for the exact ranges first. The labels of the widened ranges may move
    // the frame by a pixel or two, which changes the inset by far less than a pixel.
    plot->plotLayout()->update(QCPLayoutElement::upPreparation);
    plot->plotLayout()->update(QCPLayoutElement::upMargins);
    plot->plotLayout()->update(QCPLayoutElement::upLayout);
    const QRect area = plot->axisRect()->rect();
    // The range is spread over width pixels but the frame lines sit on the first and the last
    // of them, so the far end needs one pixel more to keep the same distance.
    const AxisSpan x = insetSpan(spans.x, area.width(), kDataInset, kDataInset + 1);
    const AxisSpan y = insetSpan(spans.y, area.height(), kDataInset, kDataInset + 1);
    plot->xAxis->setRange(x.lower, x.upper);
    plot->yAxis->setRange(y.lower, y.upper);
}

void Chart::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        d->replotTimer.start(0);
}

void Chart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The plot fills the chart; a chart squeezed to nothing has no plot to draw until it grows.
    d->plot->setVisible(!size().isEmpty());
    d->plot->setGeometry(rect());
    m_drag->hideRectangle();
}

void Chart::mousePressEvent(QMouseEvent *event)
{
    m_drag->press(event);
}

void Chart::mouseMoveEvent(QMouseEvent *event)
{
    m_drag->move(event->position().toPoint());
}

void Chart::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag->release(event);
}

void Chart::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    if (!m_wheelZoomsX || steps == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    event->accept();
    // One notch (120) away from the user shows 80 % of the span, the coordinate under the
    // pointer staying where it is.
    const double factor = std::pow(0.8, steps / 120.0);
    const double at = valueAt(event->position()).x;
    const ChartSpans now = visibleSpans();
    zoomTo({{at + (now.x.lower - at) * factor, at + (now.x.upper - at) * factor}, now.y});
    emit rangesChangedByUser();
}

void Chart::panBy(QPoint delta)
{
    if (delta.isNull())
        return;
    QCPAxis *xAxis = d->plot->xAxis;
    QCPAxis *yAxis = d->plot->yAxis;
    const QCPRange x = xAxis->range();
    const QCPRange y = yAxis->range();
    // The content follows the pointer: the ranges move the other way by as many pixels.
    const double dx = xAxis->pixelToCoord(xAxis->coordToPixel(x.lower) - delta.x()) - x.lower;
    const double dy = yAxis->pixelToCoord(yAxis->coordToPixel(y.lower) - delta.y()) - y.lower;
    zoomTo({{x.lower + dx, x.upper + dx}, {y.lower + dy, y.upper + dy}});
}

} // namespace vora
