/*
 * The window where a pupil walks in front of the sensor to follow a generated target line of
 * position x(t) or velocity v(t), then gets a score. makeTarget builds the target from the shape,
 * graph, length and range controls plus m_seed, and draws it. Start (Button2 or the space bar)
 * moves m_state from Idle to Countdown. Timer1Timer turns the countdown into Recording and ends
 * attempts whose sensor falls quiet. addMeasurement fills m_times and m_motion only while
 * Recording. finish scores the attempt, appends it to m_attempts and to the list, and showBest
 * marks the best attempt at the current target.
 */
#include "unit5.h"

#include "escapekey.h"
#include "matchplot.h"
#include "polishtext.h"
#include "resultswriter.h"
#include "seams.h"
#include "showinfront.h"
#include "targettable.h"
#include "unit1.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

// Global pointer through which other windows reach this one; null until assigned.
TForm5 *Form5 = nullptr;

namespace {

/// Size of the window when first shown, px; it is then maximised for the projector.
constexpr int kDesignWidth = 1200;
constexpr int kDesignHeight = 800;
/// The controls' and the lines' text, px: above TForm5::kLeastTextPx, which the score's formula,
/// the smallest line, must still reach on a projector.
constexpr int kTextPx = 18;
/// Points of the target's line a second.
constexpr double kTargetStep = 0.05;
/// Above this period the window offers a shorter one: an attempt's line comes in coarse steps.
constexpr int kLongestSmoothPeriodMs = 100;

/// The kind of graph an attempt followed, as the list and the best line tell it.
QString graphName(bool velocity)
{
    return velocity ? QStringLiteral("v(t)") : QStringLiteral("x(t)");
}

// A share from 0 to 1 as a whole percent, for example 0.734 gives lround(73.4) = 73, shown as "73
// %".
QString percent(double share)
{
    return QStringLiteral("%1 %").arg(std::lround(100 * share));
}

} // namespace

// Builds the controls, the layout and the connections, then draws a first target. m_seed is drawn
// before makeTarget(false), because false keeps the current seed rather than drawing one.
TForm5::TForm5(vora::SavePathPrompt &savePath, QWidget *parent) : QWidget(parent), m_savePath(savePath)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Dopasowanie wykresu"));
    vora::closeOnEscape(this, [] { return false; });
    resize(kDesignWidth, kDesignHeight);
    // Every control and line of the window inherits it; the plot sizes its own numbers.
    QFont text = font();
    text.setPixelSize(kTextPx);
    setFont(text);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // Each item carries its shape as an int, which makeTarget reads back through currentData.
    for (vora::TargetShape shape : vora::kTargetShapes)
        ComboBox1->addItem(QString::fromUtf8(vora::targetShapeName(shape)), int(shape));
    auto *shapeLabel = new QLabel(QStringLiteral("&Cel:"), this);
    shapeLabel->setBuddy(ComboBox1);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItem(QStringLiteral("położenie x(t)"));
    ComboBox2->addItem(QStringLiteral("prędkość v(t)"));
    auto *quantityLabel = new QLabel(QStringLiteral("&Wykres:"), this);
    quantityLabel->setBuddy(ComboBox2);
    SpinBox1 = new QSpinBox(this);
    SpinBox1->setObjectName(QStringLiteral("SpinBox1"));
    // Whole seconds only: the library's shortest and longest target lengths are truncated by
    // int().
    SpinBox1->setRange(int(vora::kShortestTargetS), int(vora::kLongestTargetS));
    SpinBox1->setValue(10);
    SpinBox1->setSuffix(QStringLiteral(" s"));
    auto *lengthLabel = new QLabel(QStringLiteral("C&zas:"), this);
    lengthLabel->setBuddy(SpinBox1);
    SpinBox2 = new QDoubleSpinBox(this);
    SpinBox2->setObjectName(QStringLiteral("SpinBox2"));
    // The Polish locale makes the spin box show and accept a decimal comma.
    SpinBox2->setLocale(QLocale(QLocale::Polish, QLocale::Poland));
    SpinBox2->setRange(1.0, 6.0);
    SpinBox2->setSingleStep(0.1);
    SpinBox2->setDecimals(1);
    SpinBox2->setValue(2.5);
    SpinBox2->setSuffix(QStringLiteral(" m"));
    SpinBox2->setToolTip(QStringLiteral("Najdalej, dokąd sięga cel: nie dalej, niż sensor mierzy w tej sali. "
                                        "Najbliżej cel podchodzi na 0,3 m."));
    auto *farLabel = new QLabel(QStringLiteral("Do&kąd:"), this);
    farLabel->setBuddy(SpinBox2);
    Button1 = new QPushButton(QStringLiteral("&Nowy cel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Start (spacja)"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setStyleSheet(QStringLiteral("QPushButton { font-size: 18px; font-weight: bold; padding: 6px 18px; }"));
    Button3 = new QPushButton(QStringLiteral("Zapisz cel…"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setToolTip(QStringLiteral("Tabela celu (czas, położenie, prędkość) dla arkusza, albo dla symulatora "
                                       "sensora: sensor-sim --follow PLIK."));
    Button4 = new QPushButton(QStringLiteral("Uruchom pomiar"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    // Hidden until showReady shows them according to the main window's measuring and period.
    Button4->hide();
    Button5 = new QPushButton(QStringLiteral("Ustaw okres %1 ms").arg(kSuggestedPeriodMs), this);
    Button5->setObjectName(QStringLiteral("Button5"));
    Button5->hide();
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("QLabel { font-size: 20px; font-weight: bold; }"));
    Label1->setWordWrap(true);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setStyleSheet(QStringLiteral("QLabel { font-size: 18px; font-weight: bold; color: #0050c8; }"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setFixedWidth(480);
    ListBox1->setWordWrap(true);
    ListBox1->setFocusPolicy(Qt::NoFocus);
    Chart1 = new vora::MatchPlot(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Every 100 ms the timer advances the countdown banner and checks for a quiet sensor;
    // measurements themselves come through addMeasurement.
    Timer1->setInterval(100);
    // The space bar is the pupil's own Start, whichever control has the keyboard.
    for (QWidget *control : std::initializer_list<QWidget *>{Button1, Button2, Button3, Button4, Button5})
        control->setFocusPolicy(Qt::TabFocus);
    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &TForm5::Button2Click);

    auto *bar = new QHBoxLayout;
    bar->addWidget(shapeLabel);
    bar->addWidget(ComboBox1);
    bar->addWidget(Button1);
    bar->addSpacing(12);
    bar->addWidget(quantityLabel);
    bar->addWidget(ComboBox2);
    bar->addSpacing(12);
    bar->addWidget(lengthLabel);
    bar->addWidget(SpinBox1);
    bar->addWidget(farLabel);
    bar->addWidget(SpinBox2);
    bar->addSpacing(12);
    bar->addWidget(Button3);
    bar->addStretch(1);
    bar->addWidget(Button2);
    auto *status = new QHBoxLayout;
    status->addWidget(Label1, 1);
    status->addWidget(Button4);
    status->addWidget(Button5);
    auto *side = new QVBoxLayout;
    auto *attemptsTitle = new QLabel(QStringLiteral("<b>Próby</b>"), this);
    side->addWidget(attemptsTitle);
    side->addWidget(ListBox1, 1);
    side->addWidget(Label3);
    auto *middle = new QHBoxLayout;
    middle->addWidget(Chart1, 1);
    middle->addLayout(side);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->addLayout(bar);
    column->addLayout(status);
    column->addLayout(middle, 1);
    column->addWidget(Label2);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm5::ComboBox1Change);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TForm5::ComboBox2Change);
    connect(SpinBox1, &QSpinBox::valueChanged, this, &TForm5::SpinBox1Change);
    connect(SpinBox2, &QDoubleSpinBox::valueChanged, this, &TForm5::SpinBox2Change);
    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm5::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm5::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm5::Button5Click);
    connect(Timer1, &QTimer::timeout, this, &TForm5::Timer1Timer);
    m_seed = QRandomGenerator::global()->generate();
    makeTarget(false);
    showReady();
}

// Refreshes the status line on showing, since the main window may have stopped measuring or
// changed its period meanwhile.
void TForm5::showMatching()
{
    vora::showInFront(this);
    showReady();
}

// Hiding the window during a countdown or a recording cancels the attempt through Button2Click,
// with no score.
void TForm5::hideEvent(QHideEvent *event)
{
    if (m_state != State::Idle)
        Button2Click();
    QWidget::hideEvent(event);
}

bool TForm5::velocityMode() const
{
    return ComboBox2->currentIndex() == 1;
}

// True while the main window's Timer1 runs; with no main window at all, the window counts as
// measuring.
bool TForm5::measuring() const
{
    return !Form1 || Form1->Timer1->isActive();
}

// Any change of shape, graph, length or range rebuilds the target, first ending a running attempt.
// Only a new shape or "Nowy cel" reseeds, so changing the length or range reshapes the same random
// target. Axes: velocity is symmetric at ±1.1 × the maximum target speed; position runs from 0 to
// the range plus 0.2 m, so 2.5 m gives 0 to 2.7 m.
void TForm5::makeTarget(bool reseed)
{
    if (m_state != State::Idle)
        Button2Click();  // a new target ends the attempt at the old one
    if (reseed)
        m_seed = QRandomGenerator::global()->generate();
    const auto shape = vora::TargetShape(ComboBox1->currentData().toInt());
    target = vora::makeTarget(shape, SpinBox1->value(), kNearM, SpinBox2->value(), m_seed);
    const bool velocity = velocityMode();
    std::vector<vora::ChartPoint> line;
    for (const auto &[t, value] : target.sampled(kTargetStep, velocity))
        line.push_back({t, value});
    const double far = SpinBox2->value();
    const double speed = vora::kTargetMaxSpeed * 1.1;
    Chart1->setAxes({0, target.duration()}, velocity ? vora::AxisSpan{-speed, speed} : vora::AxisSpan{0, far + 0.2},
                    velocity ? QStringLiteral("prędkość [m/s]") : QStringLiteral("położenie [m]"));
    Chart1->setTarget(std::move(line));
    Chart1->setAttempt({});
    Chart1->setBest({});
    Chart1->setBanner({});
    // Scores of another target, or of the other graph, are not comparable: the best starts
    // anew, the list keeps them all.
    ++m_targetNumber;
    showBest();
    Label2->setText(velocity ? QStringLiteral("Wynik = 100 × (1 − RMS / 0,5 m/s), nie mniej niż 0. RMS: średnia "
                                              "kwadratowa różnicy prędkości ucznia i celu w chwilach pomiarów.")
                             : QStringLiteral("Wynik = 100 × (1 − RMS / 0,5 m), nie mniej niż 0. RMS: średnia "
                                              "kwadratowa odległości ucznia od celu w chwilach pomiarów."));
}

void TForm5::ComboBox1Change()
{
    makeTarget(true);
}

void TForm5::ComboBox2Change()
{
    makeTarget(false);
}

void TForm5::SpinBox1Change()
{
    makeTarget(false);
}

void TForm5::SpinBox2Change()
{
    makeTarget(false);
}

void TForm5::Button1Click()
{
    makeTarget(true);
}

// Does nothing outside Idle, so it never overwrites the countdown or attempt text. A stopped
// measurement is reported first; then a period above 100 ms, for example 200 ms, shows Button5 and
// a warning; only otherwise does the invitation to start appear.
void TForm5::showReady()
{
    if (m_state != State::Idle)
        return;
    const bool on = measuring();
    const int period = Form1 ? Form1->TrackBar1->value() : 0;
    Button4->setVisible(!on);
    Button5->setVisible(on && period > kLongestSmoothPeriodMs);
    if (!on) {
        Label1->setText(QStringLiteral("Pomiar w oknie głównym jest zatrzymany: próba nie ma skąd brać odległości."));
        return;
    }
    if (period > kLongestSmoothPeriodMs) {
        Label1->setText(QStringLiteral("Okres pomiaru %1 ms: linia próby będzie kanciasta.").arg(period));
        return;
    }
    Label1->setText(QStringLiteral("Stań w punkcie startu celu i naciśnij Start (spacja)."));
}

// Start and cancel share one button. In any state other than Idle the attempt is cancelled,
// nothing is added to the list and no score is given. From Idle, nothing starts while the main
// window is not measuring. The banner shows whole seconds rounded up: 3000 ms and 2500 ms both
// give 3.
void TForm5::Button2Click()
{
    if (m_state != State::Idle) {
        m_state = State::Idle;
        Timer1->stop();
        Chart1->setBanner({});
        Button2->setText(QStringLiteral("Start (spacja)"));
        Label1->setText(QStringLiteral("Próba anulowana: bez wyniku."));
        emit attemptChanged();
        return;
    }
    if (!measuring()) {
        showReady();
        return;
    }
    m_state = State::Countdown;
    m_wall.start();
    m_haveFirst = false;
    m_times.clear();
    m_motion.clear();
    Chart1->setAttempt({});
    Chart1->setBanner(QString::number((m_countdownMs + 999) / 1000));
    Button2->setText(QStringLiteral("Anuluj próbę (spacja)"));
    Label1->setText(QStringLiteral("Przygotuj się…"));
    Timer1->start();
    emit attemptChanged();
    // A countdown of zero or less goes straight to recording by running the tick at once instead
    // of waiting 100 ms.
    if (m_countdownMs <= 0)
        Timer1Timer();
}

// During the countdown the remaining time is rounded up, so 1200 ms left shows 2. At zero it
// switches to Recording and notes the wall time from which the quiet checks count. Recording ends,
// with a reason, when no first measurement comes within kQuietMs, when a gap since the last one
// exceeds kQuietMs, or when wall time passes the target's length plus kQuietMs.
void TForm5::Timer1Timer()
{
    const qint64 now = m_wall.elapsed();
    if (m_state == State::Countdown) {
        const qint64 left = m_countdownMs - now;
        if (left > 0) {
            Chart1->setBanner(QString::number((left + 999) / 1000));
            return;
        }
        m_state = State::Recording;
        m_recordingFromMs = now;
        Chart1->setBanner(QStringLiteral("Start!"));
        Label1->setText(QStringLiteral("Idź za celem!"));
        return;
    }
    if (m_state != State::Recording)
        return;
    // The sensor's clock times the attempt; the wall clock only notices a sensor gone quiet.
    if (!m_haveFirst && now - m_recordingFromMs > kQuietMs) {
        finish(QStringLiteral("Sensor nie przysłał żadnego pomiaru."));
        return;
    }
    if (m_haveFirst && now - m_lastMeasurementMs > kQuietMs) {
        finish(QStringLiteral("Sensor przestał wysyłać pomiary po %1 s.")
                   .arg(vora::polishNumber(m_times.empty() ? 0 : m_times.back(), 1)));
        return;
    }
    if (now - m_recordingFromMs > qint64(target.duration() * 1000) + kQuietMs) {
        finish(QStringLiteral("Zegar sensora szedł wolniej niż czas celu."));
        return;
    }
}

// Ignored outside Recording. The first measurement sets t = 0 on the sensor clock: a first value
// of 52000 ms and a later one of 53250 ms give t = 1.25 s. A clock that runs backwards ends the
// attempt.
void TForm5::addMeasurement(int32_t timeMs, double distanceM)
{
    if (m_state != State::Recording)
        return;
    if (!m_haveFirst) {
        m_haveFirst = true;
        m_firstMs = timeMs;
        m_lastMs = timeMs;
        Chart1->setBanner({});
    } else if (timeMs < m_lastMs) {
        finish(QStringLiteral("Zegar sensora cofnął się (sensor uruchomiony ponownie)."));
        return;
    }
    // The subtraction is done in 64 bits, so sensor clock values near the int32 limits cannot
    // overflow.
    const double t = (std::int64_t(timeMs) - m_firstMs) / 1000.0;
    // A measurement past the target's end is dropped and ends the attempt without a reason. One
    // exactly at the end is kept before finishing below.
    if (t > target.duration()) {
        finish({});
        return;
    }
    m_lastMs = timeMs;
    // The wall time of the last accepted measurement, which Timer1Timer's quiet check compares
    // against.
    m_lastMeasurementMs = m_wall.elapsed();
    m_times.push_back(t);
    m_motion.append(timeMs, distanceM);
    Chart1->setAttempt(attemptLine());
    Label1->setText(QStringLiteral("Próba: %1 z %2 s").arg(vora::polishNumber(t, 1), vora::polishNumber(target.duration(), 0)));
    if (t >= target.duration())
        finish({});
}

// The attempt as plot points. A NaN point breaks the line wherever the step between measurements
// exceeds five times the median step, with a floor of 1 s: steps of 0.1 s give 0.5, which is
// raised to 1.0 s. Echoes and non-finite values are left out without breaking the line.
std::vector<vora::ChartPoint> TForm5::attemptLine() const
{
    std::vector<vora::ChartPoint> line;
    line.reserve(m_times.size() + 8);
    // A step as long as the scoring takes for a gap breaks the line there too.
    std::vector<double> steps;
    for (std::size_t i = 1; i < m_times.size(); ++i)
        steps.push_back(m_times[i] - m_times[i - 1]);
    double gap = 1.0;
    if (!steps.empty()) {
        // nth_element partly sorts just enough to place the middle element; for an even count this
        // takes the upper of the two middle steps.
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        gap = std::max(1.0, 5 * steps[steps.size() / 2]);
    }
    const bool velocity = velocityMode();
    for (std::size_t i = 0; i < m_times.size(); ++i) {
        if (i > 0 && m_times[i] - m_times[i - 1] > gap)
            line.push_back({m_times[i], NAN});
        const vora::MotionSample s = m_motion.at(i);
        const double value = velocity ? s.v : s.x;
        if (s.echo || !std::isfinite(value))
            continue;
        line.push_back({m_times[i], value});
    }
    return line;
}

// Scores every recorded measurement. Echoes and non-finite values are passed with their usable
// flag cleared rather than dropped. The list entry reads "bez wyniku" when the score counted no
// samples; otherwise it gives points, RMS and coverage, and notes when the attempt is too short to
// rank.
void TForm5::finish(const QString &why)
{
    m_state = State::Idle;
    Timer1->stop();
    Chart1->setBanner({});
    Button2->setText(QStringLiteral("Start (spacja)"));
    const bool velocity = velocityMode();
    std::vector<vora::MatchSample> samples;
    samples.reserve(m_times.size());
    for (std::size_t i = 0; i < m_times.size(); ++i) {
        const vora::MotionSample s = m_motion.at(i);
        const double value = velocity ? s.v : s.x;
        samples.push_back({m_times[i], value, !s.echo && std::isfinite(value)});
    }
    Attempt attempt;
    attempt.target = ComboBox1->currentText();
    attempt.velocity = velocity;
    attempt.targetNumber = m_targetNumber;
    attempt.score = vora::scoreAttempt(target, velocity, samples);
    attempt.line = attemptLine();
    Chart1->setAttempt(attempt.line);
    // m_attempts and ListBox1 grow together, so an attempt's index is its list row, which showBest
    // relies on.
    m_attempts.push_back(attempt);
    const vora::MatchScore &score = attempt.score;
    const QString unit = velocity ? QStringLiteral("m/s") : QStringLiteral("m");
    const QString rms = std::isnan(score.rms) ? QStringLiteral("—") : vora::polishNumber(score.rms, 3);
    const QString graph = graphName(velocity);
    QString entry;
    if (score.samples == 0)
        entry = QStringLiteral("%1. %2, %3: brak pomiarów\n    bez wyniku").arg(m_attempts.size()).arg(attempt.target, graph);
    else
        entry = QStringLiteral("%1. %2, %3: %4 pkt\n    RMS %5 %6, pokrycie %7%8")
                    .arg(m_attempts.size())
                    .arg(attempt.target, graph, vora::polishNumber(score.score, 1), rms, unit,
                         percent(score.coveredShare),
                         vora::rankedAttempt(score) ? QString() : QStringLiteral(" (za mało do oceny)"));
    ListBox1->addItem(entry);
    ListBox1->scrollToBottom();
    showBest();
    QString said = QStringLiteral("Wynik: %1 pkt (RMS %2 %3).").arg(vora::polishNumber(score.score, 1), rms, unit);
    // With a reason, the result is said to come only from the covered part. Without one, coverage
    // below 99.5 % is mentioned: a share of 0.97 adds "Pomiary pokryły 97 % czasu celu."
    if (!why.isEmpty())
        said = why + QStringLiteral(" Wynik tylko z pokrytej części celu (%1): %2 pkt.")
                         .arg(percent(score.coveredShare), vora::polishNumber(score.score, 1));
    else if (score.coveredShare < 0.995)
        said += QStringLiteral(" Pomiary pokryły %1 czasu celu.").arg(percent(score.coveredShare));
    Label1->setText(said);
    emit attemptChanged();
}

// Only attempts at the current target number compete. bestAttempt's index into that filtered list,
// or a negative value, is mapped back through rows to an attempt index, which is also its list
// row. Label3 stays empty when this target has no attempts yet, and explains itself when none
// reached the ranked share.
void TForm5::showBest()
{
    std::vector<vora::MatchScore> scores;
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_attempts.size(); ++i)
        if (m_attempts[i].targetNumber == m_targetNumber) {
            scores.push_back(m_attempts[i].score);
            rows.push_back(int(i));
        }
    const int best = vora::bestAttempt(scores);
    m_best = best < 0 ? -1 : rows[std::size_t(best)];
    for (int row = 0; row < ListBox1->count(); ++row) {
        // From the list's own font: an item's is the application's until set, far smaller.
        QFont font = ListBox1->font();
        font.setBold(row == m_best);
        ListBox1->item(row)->setFont(font);
    }
    if (m_best < 0) {
        Label3->setText(rows.empty() ? QString()
                                     : QStringLiteral("Najlepsza: żadna próba nie pokryła %1 czasu celu")
                                           .arg(percent(vora::kRankedShare)));
        Chart1->setBest({});
        return;
    }
    const Attempt &attempt = m_attempts[std::size_t(m_best)];
    Label3->setText(QStringLiteral("Najlepsza: próba %1, %2, %3 pkt")
                        .arg(m_best + 1)
                        .arg(graphName(attempt.velocity), vora::polishNumber(attempt.score.score, 1)));
    // The newest attempt is drawn anyway; the best beneath it only when it is another one.
    Chart1->setBest(m_best != int(m_attempts.size()) - 1 ? attempt.line : std::vector<vora::ChartPoint>{});
}

// Writes the target's table with saveFileAtomically. The callback copies up to room bytes from
// position at, then advances at, so repeated calls drain the text and return 0 once all of it is
// copied. An empty path from the prompt saves nothing.
void TForm5::Button3Click()
{
    const QString path = m_savePath.ask(this, QStringLiteral("cel.csv"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    const std::string text = vora::targetTableText(target);
    std::size_t at = 0;
    vora::saveFileAtomically(path, [&](char *out, std::size_t room) {
        const std::size_t n = std::min(room, text.size() - at);
        std::memcpy(out, text.data() + at, n);
        at += n;
        return n;
    });
}

// Asks the main window for the suggested period through the signal, then redraws the status line
// from the period the main window now reports.
void TForm5::Button5Click()
{
    emit periodWanted(kSuggestedPeriodMs);
    showReady();
}

// Starts the main window's measuring when it is stopped; with no main window there is nothing to
// start, and only the status line is refreshed.
void TForm5::Button4Click()
{
    if (Form1 && !measuring())
        Form1->MenuStartClick();
    showReady();
}
