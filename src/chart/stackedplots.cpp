#include "stackedplots.h"

#include "mousedrag.h"

#include "thinline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vora {

namespace {

constexpr int kTopRoom = 10;       ///< above the first plot, px
constexpr int kRightRoom = 16;     ///< right of the plots, px
constexpr int kBetween = 10;       ///< between two plots, px
constexpr int kBottomRoom = 44;    ///< below the last plot: time labels and title, px
constexpr int kTickLength = 4;     ///< px
const QColor kFrame(0, 0, 0);
const QColor kGrid(225, 225, 225);
const QColor kCrosshair(120, 120, 120);

/// Tick marks for a span: round values 1, 2 or 5 times a power of ten apart, about `wanted` of
/// them, with the decimals their labels need.
struct Ticks {
    std::vector<double> values;
    int decimals = 0;
};

Ticks ticksFor(AxisSpan span, int wanted)
{
    Ticks ticks;
    const double size = span.upper - span.lower;
    if (!(size > 0) || !std::isfinite(size) || wanted < 1)
        return ticks;
    const double raw = size / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= raw)
            break;
    }
    ticks.decimals = std::clamp(int(-std::floor(std::log10(step) + 1e-9)), 0, 9);
    for (double v = std::ceil(span.lower / step) * step; v <= span.upper + step * 1e-9; v += step)
        ticks.values.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

} // namespace

struct StackedPlots::Plot {
    QString title;
    QColor colour{0, 0, 255};
    std::vector<std::unique_ptr<ChartPointStore>> segments;  ///< settled points, one store each
    std::vector<ChartPoint> tail;   ///< the last segment's points that may still change
    PointBounds tailBounds;         ///< extent of the tail
    bool yAutomatic = true;         ///< values follow the points
    AxisSpan ySpan;                 ///< values shown when not automatic
    mutable AxisSpan yShown;        ///< values shown at the last layout
    mutable std::vector<ColumnRun> runs;  ///< the line per pixel column, reused for every picture
    mutable QPolygonF line;               ///< a piece of line being drawn, likewise
    mutable std::vector<ColumnInk> ink;   ///< the line's ink per column, likewise
    mutable InkFill fills;                ///< fills its ink, likewise

    PointBounds bounds() const
    {
        PointBounds all = tailBounds;
        for (const auto &s : segments)
            all.add(s->bounds());
        return all;
    }
};

struct StackedPlots::Layout {
    std::vector<QRect> areas;  ///< frame of each plot
};

StackedPlots::StackedPlots(int plots, QWidget *parent) : QWidget(parent)
{
    for (int i = 0; i < std::max(1, plots); ++i)
        m_plots.push_back(std::make_unique<Plot>());
    m_drag = std::make_unique<MouseDrag>(this, MouseDrag::Actions{
        [this](QPoint delta) { panBy(delta); },
        [this](QPoint from, QPoint to) {
            const AxisSpan time{timeAt(from.x()), timeAt(to.x())};
            if (m_dragPlot >= 0) {
                Plot &plot = *m_plots[m_dragPlot];
                const QRect area = plotArea(m_dragPlot);
                const AxisSpan y = visibleValues(m_dragPlot);
                auto valueAt = [&](int py) {
                    return y.lower + (area.bottom() + 1 - py) * (y.upper - y.lower) / area.height();
                };
                plot.ySpan = {valueAt(to.y()), valueAt(from.y())};
                plot.yAutomatic = false;
            }
            zoomTime(time);
        },
        [this] { setAutomaticRanges(); }});
    setMouseTracking(true);
    setMinimumSize(300, 120 * plotCount());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

StackedPlots::~StackedPlots() = default;

void StackedPlots::setBottomTitle(const QString &title)
{
    m_bottomTitle = title;
    update();
}

void StackedPlots::setTitle(int plot, const QString &title)
{
    m_plots[plot]->title = title;
    update();
}

void StackedPlots::setColour(int plot, const QColor &colour)
{
    m_plots[plot]->colour = colour;
    update();
}

void StackedPlots::clear()
{
    for (auto &plot : m_plots) {
        plot->segments.clear();
        plot->tail.clear();
        plot->tailBounds = {};
    }
    clearCrosshair();
    update();
}

void StackedPlots::clearPlot(int plot)
{
    Plot &p = *m_plots[plot];
    // The points to come are as many as those going: their memory is kept for them.
    for (auto &segment : p.segments)
        segment->clearKeepingMemory();
    p.tail.clear();
    p.tailBounds = {};
    update();
}

void StackedPlots::startSegment()
{
    for (auto &plot : m_plots) {
        plot->segments.push_back(std::make_unique<ChartPointStore>());
        plot->tail.clear();
        plot->tailBounds = {};
    }
    update();
}

void StackedPlots::append(int plot, int segment, ChartPoint point)
{
    m_plots[plot]->segments[std::size_t(segment)]->append(point);
}

void StackedPlots::append(int plot, int segment, std::span<const ChartPoint> points)
{
    m_plots[plot]->segments[std::size_t(segment)]->append(points);
}

void StackedPlots::setTail(int plot, std::vector<ChartPoint> points)
{
    Plot &p = *m_plots[plot];
    p.tail = std::move(points);
    p.tailBounds = {};
    for (const ChartPoint &q : p.tail)
        p.tailBounds.add(q.x, q.y);
    update();
}

std::size_t StackedPlots::pointCount(int plot) const
{
    const Plot &p = *m_plots[plot];
    std::size_t n = p.tail.size();
    for (const auto &s : p.segments)
        n += s->size();
    return n;
}

int StackedPlots::segmentCount() const
{
    return int(m_plots.front()->segments.size());
}

void StackedPlots::setCrosshair(double x, const std::vector<double> &values)
{
    m_crosshair = true;
    m_crosshairX = x;
    m_crosshairValues = values;
    update();
}

void StackedPlots::clearCrosshair()
{
    if (!m_crosshair)
        return;
    m_crosshair = false;
    update();
}

void StackedPlots::setAutomaticRanges()
{
    m_xAutomatic = true;
    for (auto &plot : m_plots)
        plot->yAutomatic = true;
    update();
}

void StackedPlots::zoomTime(AxisSpan span)
{
    if (!(span.upper > span.lower))
        return;
    m_xAutomatic = false;
    m_xSpan = span;
    update();
}

StackedPlots::Layout StackedPlots::layoutFor(QSize size) const
{
    Layout layout;
    const int n = plotCount();
    const int width = std::max(1, size.width() - kLeftRoom - kRightRoom);
    const int room = size.height() - kTopRoom - kBottomRoom - kBetween * (n - 1);
    const int height = std::max(1, room / n);
    for (int i = 0; i < n; ++i)
        layout.areas.emplace_back(kLeftRoom, kTopRoom + i * (height + kBetween), width, height);
    return layout;
}

void StackedPlots::updateRanges(const Layout &layout) const
{
    // Automatic ranges cover every point exactly, drawn kDataInset pixels inside the frame.
    const int width = layout.areas.front().width();
    if (m_xAutomatic) {
        PointBounds all;
        for (const auto &plot : m_plots)
            all.add(plot->bounds());
        m_xShown = insetSpan(automaticSpans(all).x, width, kDataInset, kDataInset + 1);
    } else {
        m_xShown = m_xSpan;
    }
    for (std::size_t i = 0; i < m_plots.size(); ++i) {
        const Plot &plot = *m_plots[i];
        if (plot.yAutomatic)
            plot.yShown = insetSpan(automaticSpans(plot.bounds()).y, layout.areas[i].height(), kDataInset,
                                    kDataInset + 1);
        else
            plot.yShown = plot.ySpan;
    }
}

AxisSpan StackedPlots::visibleTime() const
{
    updateRanges(layoutFor(size()));
    return m_xShown;
}

AxisSpan StackedPlots::visibleValues(int plot) const
{
    updateRanges(layoutFor(size()));
    return m_plots[plot]->yShown;
}

QRect StackedPlots::plotArea(int plot) const
{
    return layoutFor(size()).areas[plot];
}

double StackedPlots::timeAt(double px) const
{
    const QRect area = plotArea(0);
    const AxisSpan x = visibleTime();
    return x.lower + (px - area.left()) * (x.upper - x.lower) / area.width();
}

double StackedPlots::pixelOfTime(double x) const
{
    const QRect area = plotArea(0);
    const AxisSpan span = visibleTime();
    return area.left() + (x - span.lower) * area.width() / (span.upper - span.lower);
}

double StackedPlots::pixelOfValue(int plot, double value) const
{
    const QRect area = plotArea(plot);
    const AxisSpan span = visibleValues(plot);
    return area.bottom() + 1 - (value - span.lower) * area.height() / (span.upper - span.lower);
}

void StackedPlots::render(QPainter &painter, QSize size) const
{
    const Layout layout = layoutFor(size);
    updateRanges(layout);
    painter.save();
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics(painter.font());
    const int n = plotCount();
    const AxisSpan xSpan = m_xShown;
    const Ticks xTicks = ticksFor(xSpan, std::max(2, layout.areas.front().width() / 90));

    for (int i = 0; i < n; ++i) {
        const Plot &plot = *m_plots[i];
        const QRect area = layout.areas[i];
        const AxisSpan ySpan = plot.yShown;
        PixelMapping mapping;
        mapping.x = {xSpan.lower, double(area.left()), area.width() / (xSpan.upper - xSpan.lower)};
        mapping.y = {ySpan.lower, double(area.bottom() + 1), -area.height() / (ySpan.upper - ySpan.lower)};
        mapping.firstColumn = area.left() - 2;
        mapping.lastColumn = area.right() + 2;
        const Ticks yTicks = ticksFor(ySpan, std::max(2, area.height() / 45));

        // Grid and ticks.
        painter.setPen(kGrid);
        for (double v : xTicks.values) {
            const double px = std::round(mapping.x.pixel(v));
            painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        }
        for (double v : yTicks.values) {
            const double py = std::round(mapping.y.pixel(v));
            painter.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
        }
        painter.setPen(kFrame);
        for (double v : yTicks.values) {
            const double py = std::round(mapping.y.pixel(v));
            painter.drawLine(QPointF(area.left() - kTickLength, py), QPointF(area.left(), py));
            const QString label = QString::number(v, 'f', yTicks.decimals);
            const QRectF box(0, py - metrics.height() / 2.0, area.left() - kTickLength - 3, metrics.height());
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, label);
        }
        for (double v : xTicks.values) {
            const double px = std::round(mapping.x.pixel(v));
            painter.drawLine(QPointF(px, area.bottom()), QPointF(px, area.bottom() + kTickLength));
            if (i == n - 1) {
                const QString label = QString::number(v, 'f', xTicks.decimals);
                const QRectF box(px - 50, area.bottom() + kTickLength + 1, 100, metrics.height());
                painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, label);
            }
        }
        // The value title, turned to run up beside the labels.
        painter.save();
        painter.translate(metrics.height() / 2.0 + 2, area.center().y());
        painter.rotate(-90);
        painter.drawText(QRectF(-area.height() / 2.0, -metrics.height() / 2.0, area.height(), metrics.height()),
                         Qt::AlignCenter, plot.title);
        painter.restore();

        // The line, segment by segment, never joined across segments.
        painter.save();
        painter.setClipRect(area);
        painter.setPen(QPen(plot.colour, 1));
        const QRectF inkArea = QRectF(area).adjusted(-3, -3, 3, 3);
        for (std::size_t s = 0; s < plot.segments.size(); ++s) {
            plot.segments[s]->decimateSorted(mapping, plot.runs, true);
            if (s + 1 == plot.segments.size()) {
                for (const ChartPoint &q : plot.tail) {
                    ColumnRun &run = plot.runs.emplace_back();
                    run.points[0] = {mapping.x.pixel(q.x), mapping.y.pixel(q.y)};
                    run.count = 1;
                }
            }
            // A segment of one point is a dot; no line reaches it.
            if (plot.runs.size() == 1 && plot.runs[0].count == 1) {
                const QPointF dot(plot.runs[0].points[0].x, plot.runs[0].points[0].y);
                if (inkArea.contains(dot))
                    painter.drawPoint(dot);
                continue;
            }
            drawThin(&painter, plot.runs, inkArea, plot.line, plot.ink, plot.fills);
        }
        if (m_crosshair) {
            const double px = mapping.x.pixel(m_crosshairX);
            painter.setPen(QPen(kCrosshair, 1, Qt::DashLine));
            painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
            const double value = i < int(m_crosshairValues.size()) ? m_crosshairValues[i] : NAN;
            if (std::isfinite(value)) {
                const double py = mapping.y.pixel(value);
                painter.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
                painter.setPen(QPen(plot.colour, 1));
                painter.drawRect(QRectF(px - 3, py - 3, 6, 6));
            }
        }
        painter.restore();

        painter.setPen(kFrame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    const QRect last = layout.areas.back();
    painter.drawText(QRectF(last.left(), last.bottom() + kTickLength + metrics.height() + 2, last.width(),
                            metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, m_bottomTitle);
    painter.restore();
}

void StackedPlots::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
        m_picture = QImage(pixels, QImage::Format_RGB32);
        m_picture.setDevicePixelRatio(ratio);
    }
    QPainter picture(&m_picture);
    picture.setFont(font());  // as a painter on the widget itself would have it
    render(picture, size());
    picture.end();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void StackedPlots::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_drag->hideRectangle();
}

int StackedPlots::plotAt(QPoint pos) const
{
    const Layout layout = layoutFor(size());
    for (int i = 0; i < plotCount(); ++i) {
        if (layout.areas[i].contains(pos))
            return i;
    }
    return -1;
}

void StackedPlots::mousePressEvent(QMouseEvent *event)
{
    if (m_drag->press(event))
        m_dragPlot = plotAt(event->position().toPoint());
}

void StackedPlots::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_drag->move(pos);
    if (plotAt(pos) >= 0)
        emit hovered(timeAt(pos.x()));
    else
        emit left();
}

void StackedPlots::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag->release(event);
}

void StackedPlots::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    event->accept();
    // One notch (120) away from the user shows 80 % of the span, the time under the pointer
    // staying where it is.
    const double factor = std::pow(0.8, steps / 120.0);
    const double at = timeAt(event->position().x());
    const AxisSpan now = visibleTime();
    zoomTime({at + (now.lower - at) * factor, at + (now.upper - at) * factor});
}

void StackedPlots::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit left();
}

void StackedPlots::panBy(QPoint delta)
{
    if (delta.isNull())
        return;
    // The content follows the pointer: the ranges move the other way by as many pixels.
    const AxisSpan x = visibleTime();
    const double dx = -delta.x() * (x.upper - x.lower) / plotArea(0).width();
    if (m_dragPlot >= 0 && delta.y() != 0) {
        Plot &plot = *m_plots[m_dragPlot];
        const AxisSpan y = visibleValues(m_dragPlot);
        const double dy = delta.y() * (y.upper - y.lower) / plotArea(m_dragPlot).height();
        plot.ySpan = {y.lower + dy, y.upper + dy};
        plot.yAutomatic = false;
    }
    zoomTime({x.lower + dx, x.upper + dx});
}

} // namespace vora
