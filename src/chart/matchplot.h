#pragma once

#include "chartpoints.h"
#include "chartranges.h"

#include <QString>
#include <QWidget>

#include <vector>

class QPainter;

namespace vora {

/// One large plot for graph matching, to be read from the back of a classroom: the target as a
/// thick dark line, the pupil's attempt over it as a thick blue one (broken where the sensor was
/// lost: a point with a NaN value is a gap), the best attempt so far as a light one beneath, and
/// a banner across the middle (the countdown). Lines and labels grow with the widget, never
/// thinner than 4 px. The ranges are fixed by the owner: the target's time and the range it
/// lies in, so the picture does not jump while the pupil walks.
class MatchPlot : public QWidget {
    Q_OBJECT
public:
    explicit MatchPlot(QWidget *parent = nullptr);

    /// The time and the values shown, and the values' title ("położenie [m]").
    void setAxes(AxisSpan time, AxisSpan values, const QString &valueTitle);
    void setTarget(std::vector<ChartPoint> points);
    void setAttempt(std::vector<ChartPoint> points);
    void setBest(std::vector<ChartPoint> points);
    /// Large text over the plot; none where empty.
    void setBanner(const QString &text);

    const std::vector<ChartPoint> &attempt() const { return m_attempt; }
    QString banner() const { return m_banner; }
    AxisSpan time() const { return m_time; }
    AxisSpan values() const { return m_values; }
    /// The frame of the plot inside the widget, px.
    QRect plotArea() const { return areaFor(size()); }
    /// Width of the attempt's line at `size`, px.
    static double attemptWidth(QSize size);

    /// Draws the plot as it is into `painter`, at `size`: for pictures saved to files.
    void render(QPainter &painter, QSize size) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect areaFor(QSize size) const;

    AxisSpan m_time{0, 10};
    AxisSpan m_values{0, 1};
    QString m_valueTitle;
    std::vector<ChartPoint> m_target;
    std::vector<ChartPoint> m_attempt;
    std::vector<ChartPoint> m_best;
    QString m_banner;
};

} // namespace vora
