#pragma once

#include "chartpoints.h"
#include "motionanalysis.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace vora {
class SavePathPrompt;
class StackedPlots;
}

/// The motion-analysis window: position, velocity and acceleration of the run over time, live.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(vora::SavePathPrompt &savePath, QWidget *parent = nullptr);

    /// Shows the window, or brings it to the front when it is already visible.
    void showAnalysis();

    /// Takes the run's next stored measurement (sensor clock in ms, distance in m).
    void addMeasurement(int32_t timeMs, double distanceM);
    /// Forgets the run, as Start and Clear do with the store.
    void clearRun();

    void ComboBox1Change();  ///< measurements per fit
    void Button1Click();     ///< save the picture of the plots
    void Button2Click();     ///< save the table of the results
    void Chart1Hover(double t);  ///< the pointer is over the plots at time t, s
    void Chart1Leave();          ///< the pointer left the plots

    QLabel *Label1;          ///< "Punkty dopasowania:"
    QComboBox *ComboBox1;    ///< measurements per fit: 5, 7, 9, 11 or 15
    QPushButton *Button1;    ///< "Zapisz obraz…"
    QPushButton *Button2;    ///< "Zapisz tabelę…"
    QLabel *Label2;          ///< the measurement under the pointer
    vora::StackedPlots *Chart1;  ///< position, velocity and acceleration over one time axis

    vora::MotionAnalysis analysis;  ///< the run's motion, measurement by measurement

    /// Plots of Chart1, top to bottom.
    enum Plot { kPosition, kVelocity, kAcceleration };

private:
    /// Hands the plots every position, every velocity and acceleration that can no longer
    /// change, and the newer ones as their tails.
    void feedPlots();
    /// Hands the plots the results [from, to) as settled points, segment by segment: the
    /// positions, or the velocities and accelerations there are.
    void plotSettled(std::size_t from, std::size_t to, bool positions);

    vora::SavePathPrompt &m_savePath;
    std::size_t m_fedPositions = 0;  ///< positions handed to the plots
    std::size_t m_fedSettled = 0;    ///< velocities and accelerations handed to the plots as settled
    std::size_t m_plotted = 0;       ///< segments the plots have begun
    bool m_shownBefore = false;   ///< the window has been shown at least once
    std::vector<vora::MotionSample> m_samples;  ///< results on their way to the plots, kept to reuse its memory
    std::vector<vora::ChartPoint> m_points[3];  ///< points on their way to each plot, likewise
};

extern TForm4 *Form4;
