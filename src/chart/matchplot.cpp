/*
 * Draws the plot for graph matching from the state its setters store: the axis spans, the value
 * title, three point lists and the banner text. Each setter asks for a repaint. render() paints it
 * all, whether called from paintEvent() at the widget's size or with any painter and size a caller
 * gives. Every length and font size is scaled through scaleOf(), so the margins from areaFor(),
 * the line widths and the letters grow together. render() paints in layers: a white ground, the
 * grid and tick labels, the axis titles, the three lines clipped to the plot area, the frame, the
 * legend, and the banner on top.
 */
#include "matchplot.h"

#include "stackedplots.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vora {
namespace {

const QColor kTargetColour(40, 40, 40);
const QColor kAttemptColour(0, 90, 230);
const QColor kBestColour(150, 200, 255);
const QColor kGrid(215, 215, 215);
const QColor kBannerColour(200, 0, 0);

/// The size the lines and letters are drawn for: a maximised window on a 1920 × 1080 screen.
constexpr double kDesignHeight = 950;

// Ratio of the height to the design height, kept within 0.6 to 2.0: a 475 px high widget gives
// 0.5, raised to 0.6; a 2000 px one gives about 2.1, lowered to 2.0.
double scaleOf(QSize size)
{
    return std::clamp(size.height() / kDesignHeight, 0.6, 2.0);
}

// A copy of base at the given pixel size, rounded and never under 10 px: 22 × 0.6 = 13.2 gives 13.
QFont fontOf(const QFont &base, double pixels)
{
    QFont font = base;
    font.setPixelSize(std::max(10, int(std::lround(pixels))));
    return font;
}

} // namespace

MatchPlot::MatchPlot(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(400, 300);
    // render() fills the whole widget white, so Qt need not clear it before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MatchPlot::setAxes(AxisSpan time, AxisSpan values, const QString &valueTitle)
{
    m_time = time;
    m_values = values;
    m_valueTitle = valueTitle;
    update();
}

void MatchPlot::setTarget(std::vector<ChartPoint> points)
{
    m_target = std::move(points);
    update();
}

void MatchPlot::setAttempt(std::vector<ChartPoint> points)
{
    m_attempt = std::move(points);
    update();
}

void MatchPlot::setBest(std::vector<ChartPoint> points)
{
    m_best = std::move(points);
    update();
}

void MatchPlot::setBanner(const QString &text)
{
    m_banner = text;
    update();
}

// At the smallest scale 5 × 0.6 = 3 px, raised to the 4 px floor; at scale 1 it is 5 px.
double MatchPlot::attemptWidth(QSize size)
{
    return std::max(4.0, 5 * scaleOf(size));
}

// Margins leave room for the value labels on the left and two rows of time text below. At scale 1
// an 800 × 600 widget gives a 660 × 500 area starting at (110, 20). Width and height never drop
// below 1.
QRect MatchPlot::areaFor(QSize size) const
{
    const double scale = scaleOf(size);
    const int left = int(110 * scale);
    const int bottom = int(80 * scale);
    const int top = int(20 * scale);
    const int right = int(30 * scale);
    return QRect(left, top, std::max(1, size.width() - left - right), std::max(1, size.height() - top - bottom));
}

void MatchPlot::render(QPainter &painter, QSize size) const
{
    const double scale = scaleOf(size);
    const QRect area = areaFor(size);
    painter.save();
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const QFont labels = fontOf(painter.font(), 22 * scale);
    painter.setFont(labels);
    const QFontMetrics metrics(labels);
    // Maps time linearly onto the area's width, with the span's lower end at the left edge.
    auto px = [&](double t) { return area.left() + (t - m_time.lower) * area.width() / (m_time.upper - m_time.lower); };
    // QRect::bottom() is one pixel above top + height, so adding 1 puts the lower value on the
    // area's lower edge and the upper one on its top: with top 20 and height 500, lower maps to
    // 520 and upper to 20.
    auto py = [&](double v) {
        return area.bottom() + 1 - (v - m_values.lower) * area.height() / (m_values.upper - m_values.lower);
    };

    // Grid, ticks and their labels, large enough for the back of the room.
    const AxisTicks timeTicks = axisTicks(m_time, area.width(), int(120 * scale));
    const AxisTicks valueTicks = axisTicks(m_values, area.height(), int(90 * scale));
    for (std::size_t k = 0; k < timeTicks.values.size(); ++k) {
        // Rounded so the 1 px grid line falls on whole pixels.
        const double x = std::round(px(timeTicks.values[k]));
        painter.setPen(QPen(kGrid, 1));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(Qt::black);
        // Label in a 200 px wide box centred on the tick, just under the area.
        painter.drawText(QRectF(x - 100, area.bottom() + 6 * scale, 200, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                         timeTicks.labels[k]);
    }
    for (std::size_t k = 0; k < valueTicks.values.size(); ++k) {
        const double y = std::round(py(valueTicks.values[k]));
        painter.setPen(QPen(kGrid, 1));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, area.left() - 8 * scale, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, valueTicks.labels[k]);
    }
    painter.drawText(QRectF(area.left(), area.bottom() + 8 * scale + metrics.height(), area.width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("czas [s]"));
    painter.save();
    // Moves the origin to the left margin at the area's middle height and turns it, so the title
    // reads from bottom to top along the value axis.
    painter.translate(metrics.height() / 2.0 + 4, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-area.height() / 2.0, -metrics.height() / 2.0, area.height(), metrics.height()),
                     Qt::AlignCenter, m_valueTitle);
    painter.restore();

    // The lines: the best attempt under the target, the pupil's over it.
    painter.save();
    // The clip and antialiasing last only until the matching restore(), so the frame, legend and
    // banner are drawn without them, and lines running past the ranges are cut at the frame.
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto drawLine = [&](const std::vector<ChartPoint> &points, const QColor &colour, double width) {
        QPainterPath path;
        bool pieceOpen = false;
        for (const ChartPoint &p : points) {
            // A value that is not finite ends the current piece, and the next finite point starts
            // a new one with moveTo. With y values 1, NaN, 2, no line joins the first and third
            // points.
            if (!std::isfinite(p.y)) {
                pieceOpen = false;
                continue;
            }
            const QPointF at(px(p.x), py(p.y));
            if (pieceOpen)
                path.lineTo(at);
            else
                path.moveTo(at);
            pieceOpen = true;
        }
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    };
    // Drawn in this order so the best attempt lies under the target and the attempt over both.
    drawLine(m_best, kBestColour, attemptWidth(size));
    drawLine(m_target, kTargetColour, std::max(6.0, 8 * scale));
    drawLine(m_attempt, kAttemptColour, attemptWidth(size));
    painter.restore();
    painter.setPen(QPen(Qt::black, 1));
    // drawRect() with a 1 px pen covers one pixel more than the rectangle's width and height, so
    // the rectangle is shrunk by one to outline exactly the area.
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    // Which line is which, in the plot's upper-left corner.
    {
        const QFont font = fontOf(painter.font(), 20 * scale);
        painter.setFont(font);
        const QFontMetrics small(font);
        struct Entry {
            QColor colour;
            QString name;
            bool shown;
        };
        // Only lines that have points get an entry, and y moves down only for those, so the legend
        // has no empty rows.
        const Entry entries[] = {
            {kTargetColour, QStringLiteral("cel"), !m_target.empty()},
            {kAttemptColour, QStringLiteral("próba"), !m_attempt.empty()},
            {kBestColour, QStringLiteral("najlepsza próba"), !m_best.empty()},
        };
        int y = area.top() + int(10 * scale);
        const int x = area.left() + int(12 * scale);
        for (const Entry &e : entries) {
            if (!e.shown)
                continue;
            // A short colour bar centred on the row's middle, with the name 50 × scale to its
            // right on the text baseline.
            painter.fillRect(QRectF(x, y + small.height() / 2.0 - 3 * scale, 40 * scale, 6 * scale), e.colour);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(x + 50 * scale, y + small.ascent()), e.name);
            y += small.height() + int(4 * scale);
        }
    }

    if (!m_banner.isEmpty()) {
        // At most a third of the area's height and 200 × scale px, so the text fits a small plot
        // and stops growing on a large one.
        const QFont font = fontOf(painter.font(), std::min(area.height() / 3.0, 200 * scale));
        painter.setFont(font);
        painter.setPen(kBannerColour);
        painter.drawText(area, Qt::AlignCenter, m_banner);
    }
    // Gives the caller's painter back the font, pen and other state render() found it with.
    painter.restore();
}

void MatchPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Paints at the widget's own size, the same picture render() gives for a file.
    render(painter, size());
}

} // namespace vora
