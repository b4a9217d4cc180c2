#pragma once

#include <QWidget>

namespace vora {
class Chart;
class ChartSeries;
}

/// The chart window: distance in metres against the running measurement number.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    /// Shows the window, or brings it to the front when it is already visible.
    void showChart();

    vora::Chart *Chart1;                    ///< the chart, docked to the right edge
    vora::ChartSeries *Chart1LineSeries1;   ///< measured series: one point per measurement
    vora::ChartSeries *Chart1LineSeries2;   ///< anchor series: at most the scale anchor

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormResize();
    void FormClose();
    /// Puts the measured series back to its starting segment from (50, 0) to (0, 0).
    void resetMeasured();

    bool m_shownBefore = false;      ///< the window has been shown at least once
    bool m_closedMaximized = false;  ///< the user closed it while maximised
};

extern TForm2 *Form2;
