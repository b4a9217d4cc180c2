#pragma once

#include <QWidget>

#include <memory>
#include <vector>

namespace vora {

/// One point of a chart series: x the running number, y metres.
struct ChartPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ChartPoint &) const = default;
};

class Chart;

/// A line series: an ordered list of points, drawn as a line in the order they were added.
class ChartSeries {
public:
    void clear();
    void addXY(double x, double y);
    int count() const;
    ChartPoint point(int i) const;
    std::vector<ChartPoint> points() const;
    int lineWidth() const;
    void setLineWidth(int width);

private:
    friend class Chart;
    struct Private;
    explicit ChartSeries(Private *d) : d(d) {}
    Private *d;
};

/// The chart widget: a left and a bottom axis with automatic ranges and two series.
class Chart : public QWidget {
    Q_OBJECT
public:
    explicit Chart(QWidget *parent = nullptr);
    ~Chart() override;

    ChartSeries *measured();
    ChartSeries *anchor();
};

} // namespace vora
