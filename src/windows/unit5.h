#pragma once

#include "chartpoints.h"
#include "graphmatch.h"
#include "motionanalysis.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;

namespace vora {
class MatchPlot;
class SavePathPrompt;
}

/// "Dopasowanie wykresu": a target graph on a large plot, and a pupil walking in front of the
/// sensor to follow it. Start (or the space bar) counts down three seconds; the attempt then
/// takes the main window's measurements for the target's length, timed by the sensor's own
/// clock from the first one after the countdown, and stops by itself. Each attempt is scored
/// and listed; the best one stays drawn under the target.
///
/// The attempts read the measurements the main window's run takes anyway: nothing of the main
/// window is stopped, started or emptied, and its results file holds the attempts' measurements
/// like any others. Without measuring in the main window there is nothing to follow: the window
/// says so and offers to start it.
class TForm5 : public QWidget {
    Q_OBJECT
public:
    explicit TForm5(vora::SavePathPrompt &savePath, QWidget *parent = nullptr);

    /// Shows the window, or brings it to the front when it is already visible.
    void showMatching();
    /// Takes the main window's next measurement (sensor clock in ms, distance in m).
    void addMeasurement(int32_t timeMs, double distanceM);

    void ComboBox1Change();  ///< the target's shape
    void ComboBox2Change();  ///< position or velocity
    void SpinBox1Change();   ///< the target's length, s
    void SpinBox2Change();   ///< the farthest the target goes, m
    void Button1Click();     ///< "Nowy cel": another random target, or the same shape anew
    void Button2Click();     ///< "Start (spacja)" / "Anuluj próbę (spacja)"
    void Button3Click();     ///< "Zapisz cel…": the target's table
    void Button4Click();     ///< "Uruchom pomiar": start measuring in the main window
    void Button5Click();     ///< "Ustaw okres 50 ms": the main window's period slider
    void Timer1Timer();      ///< the countdown, and the watch over a sensor that went quiet

    QComboBox *ComboBox1;        ///< the target's shape
    QComboBox *ComboBox2;        ///< "położenie x(t)" or "prędkość v(t)"
    QSpinBox *SpinBox1;          ///< the target's length, s
    QDoubleSpinBox *SpinBox2;    ///< the farthest the target goes, m
    QPushButton *Button1;        ///< "Nowy cel"
    QPushButton *Button2;        ///< "Start (spacja)"
    QPushButton *Button3;        ///< "Zapisz cel…"
    QPushButton *Button4;        ///< "Uruchom pomiar", while the main window does not measure
    QPushButton *Button5;        ///< "Ustaw okres 50 ms", while the period draws a coarse line
    QLabel *Label1;              ///< what is happening: ready, counting down, recording, the last score
    QLabel *Label2;              ///< how the score is reckoned
    QLabel *Label3;              ///< the best attempt
    QListWidget *ListBox1;       ///< the attempts since the window opened, with their scores
    vora::MatchPlot *Chart1;     ///< the target and the attempts
    QTimer *Timer1;              ///< 10 times a second while counting down or recording

    vora::TargetGraph target;    ///< what the pupil follows

    /// The nearest the target comes, m: closer, the sensor's sound does not come back cleanly.
    static constexpr double kNearM = 0.3;
    /// Seconds of countdown before an attempt: time to stand still and get ready.
    static constexpr int kCountdownS = 3;
    /// The period offered where the main window's is too long for a smooth line, ms.
    static constexpr int kSuggestedPeriodMs = 50;
    /// An attempt ends when the sensor has sent nothing for this long, ms.
    static constexpr int kQuietMs = 2000;
    /// The least height of the window's texts, px: read from the back of a classroom.
    static constexpr int kLeastTextPx = 16;

    /// One attempt's outcome.
    struct Attempt {
        QString target;                        ///< the target it followed, as the list names it
        bool velocity = false;                 ///< followed on v(t), not x(t)
        int targetNumber = 0;                  ///< which target of the window's it followed: the best is among these
        vora::MatchScore score;
        std::vector<vora::ChartPoint> line;    ///< as drawn
    };
    const std::vector<Attempt> &attempts() const { return m_attempts; }
    bool recording() const { return m_state == State::Recording; }
    bool countingDown() const { return m_state == State::Countdown; }
    /// Shortens the countdown, for a test that cannot wait three seconds for each attempt.
    void setCountdownMs(int ms) { m_countdownMs = ms; }

signals:
    /// The user asked for the measuring period `ms` (the main window's period slider).
    void periodWanted(int ms);
    /// An attempt began (its countdown) or ended, scored or not.
    void attemptChanged();

protected:
    /// A window closed or put away takes its attempt with it: nobody watches it any more.
    void hideEvent(QHideEvent *event) override;

private:
    enum class State { Idle, Countdown, Recording };
    /// A new target from the controls; `reseed` draws another random one.
    void makeTarget(bool reseed);
    bool velocityMode() const;
    /// The attempt's line as the plot draws it, from the measurements taken so far.
    std::vector<vora::ChartPoint> attemptLine() const;
    /// Ends the attempt and scores it; `why` tells why it ended early, empty when it ran its length.
    void finish(const QString &why);
    /// The main window measures: an attempt can take its measurements.
    bool measuring() const;
    /// The line under the controls: what to do next.
    void showReady();
    /// The best attempt at the current target and graph anew: its label, its bold row, its line.
    void showBest();

    vora::SavePathPrompt &m_savePath;
    State m_state = State::Idle;
    int m_countdownMs = kCountdownS * 1000;
    QElapsedTimer m_wall;            ///< runs from the countdown's start
    qint64 m_recordingFromMs = 0;    ///< m_wall when the countdown ended
    qint64 m_lastMeasurementMs = 0;  ///< m_wall when the last measurement came
    bool m_haveFirst = false;        ///< the attempt's first measurement has come
    std::int32_t m_firstMs = 0;      ///< its sensor clock, ms
    std::int32_t m_lastMs = 0;       ///< the last one's
    std::vector<double> m_times;     ///< each measurement's time in the attempt, s
    vora::MotionAnalysis m_motion;   ///< the attempt's motion: velocities and false echoes
    std::vector<Attempt> m_attempts;
    int m_best = -1;                 ///< the best attempt at the current target; -1 for none yet
    int m_targetNumber = 0;          ///< targets made so far, the current one's number
    std::uint32_t m_seed = 1;        ///< of the random target
};

extern TForm5 *Form5;
