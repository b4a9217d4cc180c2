#pragma once

#include "chartpoints.h"
#include "motionanalysis.h"
#include "savedfile.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class FormulaColumnPlot;
class MotionStartGate;
class QSpinBox;
class KeptRunsPanel;
class StretchPanel;
struct FormulaColumnDefinition;

namespace vora {
class SavePathPrompt;
class StackedPlots;
struct Seams;
}

/// The motion-analysis window: position, velocity and acceleration of the run over time, live.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    /// Its save and open dialogs and its questions come from `seams`.
    explicit TForm4(const vora::Seams &seams, QWidget *parent = nullptr);
    ~TForm4() override;

    /// Shows the window, or brings it to the front when it is already visible.
    void showAnalysis();
    /// Asks before the kept runs never saved are lost by `what` ("Zamknięcie programu"); true
    /// where none would be, the user agrees, or the window was never shown: runs nobody has seen
    /// here were already given up at the main window's own question.
    bool mayDiscardKeptRuns(const QString &what);

    /// Takes the run's next stored measurement (sensor clock in ms, distance in m).
    void addMeasurement(int32_t timeMs, double distanceM);
    /// Starts a new run, as Start and Clear do with the store: the one that ends is kept in the
    /// list of runs, as saved where `saved` (the results file holds all of it).
    void clearRun(bool saved = false, const vora::SavedFile &savedIn = {});

    void ComboBox1Change();  ///< the fit's span
    void CheckBox1Click();   ///< spike filter on or off
    void Button3Click();     ///< set the main window's period to 100 ms
    void Button1Click();     ///< save the picture of the plots
    void Button2Click();     ///< save the table of the results
    void Chart1Hover(double t, int plot);  ///< the pointer is over `plot` at time t, s
    void Button5Click();     ///< the tangent on or off
    void Chart1Leave();          ///< the pointer left the plots
    void Button6Click();     ///< "Nowa kolumna…"
    void CheckBox2Click();   ///< "Początek ruchu" on or off
    void SpinBox1Change();   ///< the motion's threshold
    /// Shows the column of `definition`'s formula (which must compute) as a fourth plot, in place of
    /// any before it.
    void setFormulaColumn(const FormulaColumnDefinition &definition);
    /// The column of the class's formula, or nullptr.
    FormulaColumnPlot *formulaColumn() const { return m_column.get(); }

    QLabel *Label1;          ///< "Okno dopasowania:"
    QComboBox *ComboBox1;    ///< the fit's span, s: automatic (0) or one of MotionAnalysis::kSpans
    QLabel *Label3;          ///< the windows the span amounts to now, "okno 0,50 s, 26 pomiarów"
    QCheckBox *CheckBox1;    ///< "Filtr fałszywych ech": the spike filter
    QPushButton *Button1;    ///< "Zapisz obraz…"
    QPushButton *Button2;    ///< "Zapisz tabelę…"
    QLabel *Label2;          ///< the measurement under the pointer
    QLabel *Label4;          ///< the hint that the measurements are too sparse for the motion
    QPushButton *Button3;    ///< "Ustaw okres 100 ms", beside the hint
    QPushButton *Button4;    ///< "Zaznacz fragment": a plain drag on the plots chooses a stretch
    QPushButton *Button5;    ///< "Styczna (T)": the tangent at the measurement under the pointer
    QPushButton *Button6;    ///< "Nowa kolumna…": a plot of the class's own formula
    QCheckBox *CheckBox2;    ///< "Początek ruchu": the run begins where the motion does
    QSpinBox *SpinBox1;      ///< the distance the motion must move beyond the noise, mm
    QLabel *Label5;          ///< "Czekam na początek ruchu…" while the run waits for it
    StretchPanel *Panel1;    ///< "Zaznaczony fragment", beside the plots while a stretch is chosen
    KeptRunsPanel *Panel2;   ///< "Serie pomiarów": the lesson's runs, beside the plots
    vora::StackedPlots *Chart1;  ///< position, velocity and acceleration over one time axis

    vora::MotionAnalysis analysis;  ///< the run's motion, measurement by measurement

    /// Plots of Chart1, top to bottom.
    enum Plot { kPosition, kVelocity, kAcceleration };
    /// The period the hint offers, ms.
    static constexpr int kSuggestedPeriodMs = 100;

signals:
    /// The user asked for the measuring period `ms` (the main window's period slider).
    void periodWanted(int ms);
    /// Each measurement of the run as the tick hands it over, for the windows that follow the
    /// run as it comes (sensor clock in ms, distance in m).
    void measurementTaken(int32_t timeMs, double distanceM);

private:
    /// Hands the plots every result that can no longer change, and the newer ones as their
    /// tails; then the window's labels.
    void feedPlots();
    /// Hands the plots the results [from, to) as settled points, segment by segment: the
    /// positions and false echoes, the velocities and accelerations, or both.
    void plotSettled(std::size_t from, std::size_t to, bool positions, bool derivatives);
    /// Memory that results and points pass through on their way to the plots, kept to reuse.
    struct Feed {
        std::vector<vora::MotionSample> samples;  ///< results read
        std::vector<vora::ChartPoint> marks;      ///< false echoes for the position plot
        std::vector<vora::ChartPoint> points[3];  ///< each plot's points
    };
    /// ...to the plots chosen in `plots` (position, velocity, acceleration), through `feed`.
    void plotInks(std::size_t from, std::size_t to, std::array<bool, 3> plots, Feed &feed);
    /// The plots anew from the first result: velocity and acceleration, and position if `positions`.
    void replot(bool positions);
    /// The span label and the sparse-measurements hint, as the newest results stand.
    void showWindowsAndHint();
    /// The kept runs the plots draw, after the list changed.
    void Panel2Change();
    /// Another run chosen for the tools.
    void Panel2Choose();
    /// A stretch drawn out with the mouse is of the run whose line it was begun on.
    void Chart1SelectionChange();
    /// The run whose line in `plot` passes nearest `value` at time `t`, among the current run
    /// and the shown kept ones that have a measurement near `t`: -1 for the current run, else
    /// the kept run's place; the run chosen in the list where none has.
    int runAt(double t, int plot, double value) const;
    /// The run's motion: -1 for the current run.
    const vora::MotionAnalysis &runAnalysis(int run) const;
    /// The run's name as the list tells it.
    QString runName(int run) const;

    vora::SavePathPrompt &m_savePath;
    std::size_t m_fedPositions = 0;  ///< positions handed to the plots as settled
    std::size_t m_fedSettled = 0;    ///< velocities and accelerations handed to the plots as settled
    std::size_t m_plotted = 0;       ///< segments the plots have begun
    bool m_shownBefore = false;   ///< the window has been shown at least once
    Feed m_feed;                                ///< this thread's way to the plots
    Feed m_helper;                              ///< a helper thread's, for the accelerations of a new span
    std::vector<vora::ChartPoint> m_tail[3];    ///< each plot's tail, rebuilt every tick in the same memory
    std::size_t m_hintAt = SIZE_MAX;            ///< settled results when the labels were last brought up to date
    qint64 m_panelShownMs = 0;                  ///< when the stretch's panel was last brought up to date, ms since the epoch
    vora::FitWindow m_shownV;                   ///< the windows the span label tells
    vora::FitWindow m_shownA;
    QString m_runStarted;                       ///< when the current run's first measurement came
    std::unique_ptr<FormulaColumnPlot> m_column;  ///< the class's formula as a fourth plot, or none
    std::unique_ptr<MotionStartGate> m_gate;      ///< holds the run back until its motion begins
    /// The run's measurements past the gate, to the analysis and the plots.
    void analyse(int32_t timeMs, double distanceM);
};

extern TForm4 *Form4;
