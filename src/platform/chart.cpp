#include "chart.h"

#include <qcustomplot.h>

#include <QMouseEvent>
#include <QRubberBand>
#include <QTimer>

#include <algorithm>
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

/// Cuts the segment a-b to `r`; false when nothing of it lies inside.
/// `aMoved`/`bMoved` tell whether an end had to be moved onto the rectangle's edge.
bool clipSegment(QPointF &a, QPointF &b, const QRectF &r, bool &aMoved, bool &bMoved)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    double t0 = 0;
    double t1 = 1;
    auto edge = [&](double p, double q) {
        if (p == 0)
            return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!edge(-dx, a.x() - r.left()) || !edge(dx, r.right() - a.x()) || !edge(-dy, a.y() - r.top())
        || !edge(dy, r.bottom() - a.y()))
        return false;
    aMoved = t0 > 0;
    bMoved = t1 < 1;
    const QPointF start = a;
    if (bMoved)
        b = start + t1 * QPointF(dx, dy);
    if (aMoved)
        a = start + t0 * QPointF(dx, dy);
    return true;
}

bool inside(const PixelPoint &p, const QRectF &r)
{
    return p.x >= r.left() && p.x <= r.right() && p.y >= r.top() && p.y <= r.bottom();
}

/// Draws the runs as one line through all their points, leaving out what lies beyond `area`:
/// points far off the plot (a zoomed view) would otherwise reach coordinates the painter
/// cannot rasterise.
void drawThrough(QPainter *painter, const std::vector<ColumnRun> &runs, const QRectF &area, QPolygonF &line,
                 bool endsOnly = false)
{
    line.clear();
    auto flush = [&] {
        if (line.size() > 1)
            painter->drawPolyline(line);
        line.clear();
    };
    const PixelPoint *previous = nullptr;
    for (const ColumnRun &run : runs) {
        for (int i = 0; i < run.count; ++i) {
            if (endsOnly && i != 0 && i != run.count - 1)
                continue;
            const PixelPoint &q = run.points[i];
            if (!previous) {
                previous = &q;
                continue;
            }
            const PixelPoint &p = *previous;
            previous = &q;
            if (inside(p, area) && inside(q, area)) {
                if (line.isEmpty())
                    line.append(QPointF(p.x, p.y));
                line.append(QPointF(q.x, q.y));
                continue;
            }
            QPointF a(p.x, p.y);
            QPointF b(q.x, q.y);
            bool aMoved = false;
            bool bMoved = false;
            if (!clipSegment(a, b, area, aMoved, bMoved)) {
                flush();
                continue;
            }
            if (aMoved || line.isEmpty()) {
                flush();
                line.append(a);
            }
            line.append(b);
            if (bMoved)
                flush();
        }
    }
    flush();
}

/// The same picture as drawThrough for a one-pixel line, drawn faster. A run's ink in its own
/// column is one unbroken stretch of pixels from its highest to its lowest point, which one
/// rectangle fills; the line itself then only needs each run's first and last point, so that
/// the steps between columns come out exactly as in the full line. At a turn the painter
/// starts a stretch at the pixel whose centre is the first one below the top point (the pixel
/// holding the point only when it lies in its upper half) and ends it at the pixel holding the
/// bottom point.
void drawThin(QPainter *painter, const std::vector<ColumnRun> &runs, const QRect &plot, const QRectF &area,
              QPolygonF &line)
{
    const QColor colour = painter->pen().color();
    for (const ColumnRun &run : runs) {
        if (!run.onPlot || run.count < 3)
            continue;
        double top = run.points[0].y;
        double bottom = top;
        for (int i = 1; i < run.count; ++i) {
            top = std::min(top, run.points[i].y);
            bottom = std::max(bottom, run.points[i].y);
        }
        const int x = static_cast<int>(std::floor(run.points[0].x));
        const int y0 = static_cast<int>(std::floor(std::max(top, plot.top() - 2.0) + 0.5));
        const int y1 = static_cast<int>(std::floor(std::min(bottom, plot.bottom() + 2.0)));
        if (y0 <= y1)
            painter->fillRect(QRect(x, y0, 1, y1 - y0 + 1), colour);
    }
    drawThrough(painter, runs, area, line, true);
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

        m_points->decimate(mapping, m_runs);
        painter->setPen(mPen);
        painter->setBrush(Qt::NoBrush);
        const QRectF inkArea = QRectF(area).adjusted(-reach, -reach, reach, reach);
        const bool thin = mPen.width() <= 1 && mPen.style() == Qt::SolidLine && !painter->antialiasing();
        if (thin)
            drawThin(painter, m_runs, area, inkArea, m_line);
        else
            drawThrough(painter, m_runs, inkArea, m_line);
    }

    void drawLegendIcon(QCPPainter *painter, const QRectF &rect) const override
    {
        painter->setPen(mPen);
        painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
    }

private:
    const ChartPointStore *m_points;   ///< the series' points, owned by the series
    std::vector<ColumnRun> m_runs;     ///< the line per pixel column at the last replot, kept to reuse its memory
    QPolygonF m_line;                  ///< one visible piece of the line, kept likewise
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
    d->plot = new QCustomPlot(this);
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
    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
}

Chart::~Chart() = default;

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
    // The inset depends on the plot area, whose size depends on the tick labels of the ranges:
    // lay out, widen, and once more, so the labels of the final ranges set the area.
    for (int pass = 0; pass < 2; ++pass) {
        plot->plotLayout()->update(QCPLayoutElement::upPreparation);
        plot->plotLayout()->update(QCPLayoutElement::upMargins);
        plot->plotLayout()->update(QCPLayoutElement::upLayout);
        const QRect area = plot->axisRect()->rect();
        // The range is spread over width pixels but the frame lines sit on the first and the
        // last of them, so the far end needs one pixel more to keep the same distance.
        const AxisSpan x = insetSpan(spans.x, area.width(), kDataInset, kDataInset + 1);
        const AxisSpan y = insetSpan(spans.y, area.height(), kDataInset, kDataInset + 1);
        plot->xAxis->setRange(x.lower, x.upper);
        plot->yAxis->setRange(y.lower, y.upper);
    }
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
    m_rubberBand->hide();
}

void Chart::mousePressEvent(QMouseEvent *event)
{
    if (m_dragButton != Qt::NoButton)
        return;
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    m_dragButton = event->button();
    m_dragStart = event->position().toPoint();
    m_dragLast = m_dragStart;
    if (m_dragButton == Qt::LeftButton) {
        m_rubberBand->setGeometry(QRect(m_dragStart, QSize()));
        m_rubberBand->show();
    }
}

void Chart::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragButton == Qt::LeftButton) {
        m_rubberBand->setGeometry(QRect(m_dragStart, pos).normalized());
    } else if (m_dragButton == Qt::RightButton) {
        panBy(pos - m_dragLast);
        m_dragLast = pos;
    }
}

void Chart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != m_dragButton)
        return;
    const QPoint pos = event->position().toPoint();
    const Qt::MouseButton button = m_dragButton;
    m_dragButton = Qt::NoButton;
    if (button == Qt::RightButton) {
        panBy(pos - m_dragLast);
        return;
    }
    m_rubberBand->hide();
    // Only a drag towards the lower right zooms; a click or any other drag undoes the zoom.
    if (pos.x() > m_dragStart.x() && pos.y() > m_dragStart.y()) {
        const QPoint start = m_dragStart - d->plot->pos();
        const QPoint end = pos - d->plot->pos();
        QCPAxis *xAxis = d->plot->xAxis;
        QCPAxis *yAxis = d->plot->yAxis;
        zoomTo({{xAxis->pixelToCoord(start.x()), xAxis->pixelToCoord(end.x())},
                {yAxis->pixelToCoord(end.y()), yAxis->pixelToCoord(start.y())}});
    } else {
        setAutomaticRanges();
    }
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
