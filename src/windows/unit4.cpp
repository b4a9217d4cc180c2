#include "unit4.h"

#include "bothatonce.h"
#include "escapekey.h"
#include "formulacolumn.h"
#include "formuladialog.h"
#include "motionstartgate.h"
#include "keptruns.h"
#include "motiontable.h"
#include "picturefile.h"
#include "polishtext.h"
#include "resultswriter.h"
#include "seams.h"
#include "stackedplots.h"
#include "stretchpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

TForm4 *Form4 = nullptr;

namespace {
/// Size of the window when first shown, px.
constexpr int kDesignWidth = 1000;
constexpr int kDesignHeight = 720;
/// Line colours: position as the chart window's line, velocity green, acceleration red.
const QColor kPositionColour(0, 0, 255);
const QColor kVelocityColour(0, 128, 0);
const QColor kAccelerationColour(200, 0, 0);
/// How often the panel of a chosen stretch follows a live run, ms.
constexpr qint64 kPanelEveryMs = 250;
/// Width of the list of runs, px.
constexpr int kRunsPanelWidth = 260;
/// Above this median step the hint offers the shorter period, s.
constexpr double kOfferAboveS = 0.15;

/// A value of the readout with three decimals, or a dash where the analysis has none.
QString readoutValue(double value)
{
    return std::isnan(value) ? QStringLiteral("—") : vora::polishNumber(value, 3);
}

/// The measurement of `analysis` (not empty) nearest time `t`: times only go forward through a
/// run, so it is found by halving.
std::size_t nearestAt(const vora::MotionAnalysis &analysis, double t)
{
    const std::size_t size = analysis.size();
    std::size_t lo = 0;
    std::size_t hi = size;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (analysis.at(mid).t <= t ? lo : hi) = mid;
    }
    if (lo + 1 < size && std::abs(analysis.at(lo + 1).t - t) < std::abs(analysis.at(lo).t - t))
        return lo + 1;
    return lo;
}

/// A result's value in `plot` of the window's plots, top to bottom.
double plotValue(const vora::MotionSample &s, int plot)
{
    if (plot == 0)
        return s.echo ? NAN : s.x;
    return plot == 1 ? s.v : s.a;
}

/// The span as the list shows it: "0,2 s", "1 s".
QString spanText(double seconds)
{
    QString text = QString::number(seconds, 'g', 3).replace(QLatin1Char('.'), QLatin1Char(','));
    return text + QStringLiteral(" s");
}

/// Adds points in runs of the same ink: a run ends where the ink changes.
class InkRuns {
public:
    /// `points` is memory of the caller's, reused from one run to the next.
    InkRuns(vora::StackedPlots &plots, int plot, int segment, std::vector<vora::ChartPoint> &points)
        : m_plots(plots), m_plot(plot), m_segment(segment), m_points(points)
    {
        m_points.clear();
    }
    ~InkRuns() { flush(); }
    void add(vora::ChartPoint point, bool light)
    {
        if (light != m_light)
            flush();
        m_light = light;
        m_points.push_back(point);
    }

private:
    void flush()
    {
        if (!m_points.empty())
            m_plots.append(m_plot, m_segment, m_points, m_light);
        m_points.clear();
    }
    vora::StackedPlots &m_plots;
    int m_plot;
    int m_segment;
    bool m_light = false;
    std::vector<vora::ChartPoint> &m_points;
};
} // namespace

TForm4::TForm4(const vora::Seams &seams, QWidget *parent) : QWidget(parent), m_savePath(*seams.savePath)
{
    setObjectName(QStringLiteral("Form4"));
    // Named as the main window's menu entry that opens it: one name for one window.
    setWindowTitle(QStringLiteral("Położenie, prędkość, przyspieszenie"));
    // Escape lets go of a chosen stretch first, then closes the window.
    vora::closeOnEscape(this, [this] {
        if (!Chart1->hasSelection())
            return false;
        Chart1->clearSelection();
        return true;
    });
    resize(kDesignWidth, kDesignHeight);

    Label1 = new QLabel(QStringLiteral("Okno dopasowania:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItem(QStringLiteral("automatyczne"), vora::MotionAnalysis::kAutoSpan);
    for (double span : vora::MotionAnalysis::kSpans)
        ComboBox1->addItem(spanText(span), span);
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setToolTip(QStringLiteral("Automatyczne okno dobiera się do ruchu: szerokie, gdy przyspieszenie się nie "
                                         "zmienia (wózek na równi, stanie w miejscu), więc szum się uśrednia; "
                                         "wąskie, gdy zmienia się szybko (sprężyna, wahadło), żeby dopasowanie nie "
                                         "spłaszczało ruchu. Obok widać okno użyte dla najnowszego pomiaru."));
    Label1->setBuddy(ComboBox1);
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    // The windows in force change as the motion does: room for the longest kept, so that the
    // row, and the window, keep their width.
    // A fixed width, not an ignored size: the row's layout would then give the label less than
    // its least width, and the label, kept at that width by itself, would lie under the filter's box.
    Label3->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    Label3->setFixedWidth(Label3->fontMetrics().horizontalAdvance(
        QStringLiteral("okno v: 0,75 s, 121 pomiarów; a: 0,75 s, 121 pomiarów")));
    CheckBox1 = new QCheckBox(QStringLiteral("Filtr fałszywych ech"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(analysis.spikeFilter());
    CheckBox1->setToolTip(QStringLiteral("Odległość odstająca od sąsiednich pomiarów (fałszywe echo) nie wchodzi do "
                                         "dopasowania; na wykresie położenia jest czerwonym kółkiem. Plik wyników "
                                         "zachowuje wszystkie odległości."));
    Button1 = new QPushButton(QStringLiteral("Zapisz obraz…"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Zapisz tabelę…"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label2->setFocusPolicy(Qt::NoFocus);  // the keyboard goes from the controls to the buttons
    // The readout takes the room the row leaves it and never widens the window: the plots must
    // not move under the pointer that the readout follows.
    Label2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Label4 = new QLabel(QStringLiteral("Pomiary są zbyt rzadkie dla tego ruchu: prędkość i przyspieszenie wychodzą "
                                       "zaniżone."),
                        this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
    Label4->hide();
    Button3 = new QPushButton(QStringLiteral("Ustaw okres %1 ms").arg(kSuggestedPeriodMs), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->hide();

    Chart1 = new vora::StackedPlots(3, this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setBottomTitle(QStringLiteral("czas [s]"));
    Chart1->setTitle(kPosition, QStringLiteral("położenie [m]"));
    Chart1->setTitle(kVelocity, QStringLiteral("prędkość [m/s]"));
    Chart1->setTitle(kAcceleration, QStringLiteral("przyspieszenie [m/s²]"));
    Chart1->setColour(kPosition, kPositionColour);
    Chart1->setColour(kVelocity, kVelocityColour);
    Chart1->setColour(kAcceleration, kAccelerationColour);
    Chart1->setSelectable(true);
    Button4 = new QPushButton(QStringLiteral("Zaznacz fragment"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setCheckable(true);
    // On the button, not on the plots: a tooltip over the plots would cover the lines being read.
    Button4->setToolTip(QStringLiteral("Przeciągnij z wciśniętym Shift (albo po wciśnięciu „Zaznacz fragment”), "
                                      "by zaznaczyć fragment ruchu; jego brzegi można przesuwać, Esc lub "
                                      "kliknięcie obok usuwa zaznaczenie."));
    Button5 = new QPushButton(QStringLiteral("Styczna (T)"), this);
    Button5->setObjectName(QStringLiteral("Button5"));
    Button5->setCheckable(true);
    Button5->setToolTip(QStringLiteral("Styczna do wykresu położenia lub prędkości w pomiarze pod wskaźnikiem myszy; "
                                       "jej nachylenie to prędkość albo przyspieszenie z dopasowania. Klawisz T "
                                       "włącza ją i wyłącza."));
    // T switches it, so that one hand stays on the mouse.
    auto *tangentKey = new QShortcut(QKeySequence(Qt::Key_T), this);
    connect(tangentKey, &QShortcut::activated, Button5, &QPushButton::click);
    Panel1 = new StretchPanel(analysis, *Chart1, this);
    Panel2 = new KeptRunsPanel(analysis, *seams.savePath, seams.openPath, seams.confirm, this);
    Panel2->setFixedWidth(kRunsPanelWidth);
    Chart1->setCurrentName(KeptRunsPanel::currentName());
    Panel1->setRunName(KeptRunsPanel::currentName());

    auto *bar = new QHBoxLayout;
    bar->addWidget(Label1);
    bar->addWidget(ComboBox1);
    bar->addWidget(Label3);
    bar->addSpacing(16);
    bar->addWidget(CheckBox1);
    bar->addSpacing(16);
    bar->addWidget(Button1);
    bar->addWidget(Button2);
    bar->addSpacing(16);
    bar->addWidget(Label2, 1);
    auto *hint = new QHBoxLayout;
    hint->addWidget(Label4);
    hint->addWidget(Button3);
    hint->addStretch(1);
    // The tools for a stretch of the motion, in the row the top one leaves room in: the top
    // row's readout takes what width it needs.
    hint->addWidget(Button4);
    hint->addWidget(Button5);
    Button6 = new QPushButton(QStringLiteral("Nowa kolumna…"), this);
    Button6->setObjectName(QStringLiteral("Button6"));
    hint->addWidget(Button6);
    m_gate = std::make_unique<MotionStartGate>();
    CheckBox2 = new QCheckBox(QStringLiteral("Początek ruchu"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setToolTip(QStringLiteral("Seria zaczyna się, gdy ciało ruszy z miejsca: pokazane jest pół sekundy "
                                         "przed ruszeniem i to, co po nim. Działa od następnej serii (Start, "
                                         "Wyczyść). Plik wyników i wykres zachowują wszystkie pomiary."));
    SpinBox1 = new QSpinBox(this);
    SpinBox1->setObjectName(QStringLiteral("SpinBox1"));
    SpinBox1->setRange(1, 500);
    SpinBox1->setValue(int(std::lround(vora::MotionStart::kDefaultThresholdM * 1000)));
    SpinBox1->setSuffix(QStringLiteral(" mm ponad szum"));
    Label5 = new QLabel(QStringLiteral("Czekam na początek ruchu…"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setStyleSheet(QStringLiteral("QLabel { color: #a06000; font-weight: bold; }"));
    Label5->hide();
    hint->insertWidget(hint->indexOf(Button4), CheckBox2);
    hint->insertWidget(hint->indexOf(Button4), SpinBox1);
    hint->insertWidget(hint->indexOf(Button4), Label5);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->addLayout(bar);
    column->addLayout(hint);
    auto *plots = new QHBoxLayout;
    plots->addWidget(Chart1, 1);
    plots->addWidget(Panel1);
    plots->addWidget(Panel2, 0, Qt::AlignTop);
    column->addLayout(plots, 1);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm4::ComboBox1Change);
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm4::CheckBox1Click);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
    connect(Chart1, &vora::StackedPlots::hovered, this, &TForm4::Chart1Hover);
    connect(Chart1, &vora::StackedPlots::left, this, &TForm4::Chart1Leave);
    connect(Chart1, &vora::StackedPlots::selectionChanged, this, &TForm4::Chart1SelectionChange);
    connect(Chart1, &vora::StackedPlots::selectionChanged, Panel1, &StretchPanel::refresh);
    connect(Button4, &QPushButton::toggled, Chart1, &vora::StackedPlots::setChoosing);
    connect(Button5, &QPushButton::clicked, this, &TForm4::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm4::Button6Click);
    connect(CheckBox2, &QCheckBox::clicked, this, &TForm4::CheckBox2Click);
    connect(SpinBox1, &QSpinBox::valueChanged, this, &TForm4::SpinBox1Change);
    connect(Panel2, &KeptRunsPanel::linesChanged, this, &TForm4::Panel2Change);
    connect(Panel2, &KeptRunsPanel::chosenChanged, this, &TForm4::Panel2Choose);
    showWindowsAndHint();
}

TForm4::~TForm4() = default;

void TForm4::Button6Click()
{
    // The energy of the cart on its ramp is what the class computes first.
    FormulaColumnDefinition start{QStringLiteral("Ek"), QStringLiteral("J"), QStringLiteral("0,5*m*v^2"),
                            {{"m", 0.5, "kg"}, {"g", 9.81, "m/s²"}}};
    FormulaDialog dialog(m_column ? m_column->definition() : start, this);
    if (dialog.exec() == QDialog::Accepted)
        setFormulaColumn(dialog.column());
}

void TForm4::setFormulaColumn(const FormulaColumnDefinition &definition)
{
    m_column.reset();
    Chart1->setPlotCount(kAcceleration + 1);  // the plot of an earlier formula goes with it
    Chart1->setPlotCount(kAcceleration + 2);
    m_column = std::make_unique<FormulaColumnPlot>(definition, *Chart1, kAcceleration + 1);
    m_column->follow(analysis);
}

void TForm4::showAnalysis()
{
    if (!m_shownBefore)
        showNormal();
    else
        show();
    m_shownBefore = true;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

bool TForm4::mayDiscardKeptRuns(const QString &what)
{
    return !m_shownBefore || Panel2->mayDiscard(what);
}

void TForm4::addMeasurement(int32_t timeMs, double distanceM)
{
    const auto &passed = m_gate->take(timeMs, distanceM);
    for (const auto &[ms, m] : passed)
        analyse(ms, m);
    Label5->setVisible(m_gate->waiting());
    emit measurementTaken(timeMs, distanceM);
}

void TForm4::analyse(int32_t timeMs, double distanceM)
{
    if (analysis.size() == 0)
        m_runStarted = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    analysis.append(timeMs, distanceM);
    feedPlots();
}

void TForm4::CheckBox2Click()
{
    m_gate->setOn(CheckBox2->isChecked());
    // A window with no run yet waits at once; a run going on is left as it is.
    if (analysis.size() == 0 && CheckBox2->isChecked())
        m_gate->reset();
    Label5->setVisible(m_gate->waiting());
}

void TForm4::SpinBox1Change()
{
    m_gate->setThreshold(SpinBox1->value() / 1000.0);
}

void TForm4::clearRun(bool saved, const vora::SavedFile &savedIn)
{
    if (analysis.size() > 0) {
        // The run that ends goes to the list as it is, its motion and all; the next one starts
        // with the same settings.
        vora::MotionAnalysis ended = std::move(analysis);
        analysis = vora::MotionAnalysis();
        analysis.setSpan(ended.span());
        analysis.setSpikeFilter(ended.spikeFilter());
        Panel2->keep(std::move(ended), m_runStarted, saved, savedIn);
    }
    Chart1->clear();
    if (m_column)
        m_column->restart();
    m_gate->reset();
    Label5->setVisible(m_gate->waiting());
    m_fedPositions = 0;
    m_fedSettled = 0;
    m_plotted = 0;
    m_hintAt = SIZE_MAX;
    Label2->clear();
    Panel1->resultsChanged();
    showWindowsAndHint();
}

void TForm4::ComboBox1Change()
{
    analysis.setSpan(ComboBox1->currentData().toDouble());
    // Positions and false echoes do not depend on the span: only the other two plots are
    // drawn anew.
    replot(false);
    Panel2->settingsChanged(analysis.span(), analysis.spikeFilter());
    Panel1->resultsChanged();
}

void TForm4::CheckBox1Click()
{
    analysis.setSpikeFilter(CheckBox1->isChecked());
    replot(true);
    Panel2->settingsChanged(analysis.span(), analysis.spikeFilter());
    Panel1->resultsChanged();
}

void TForm4::Button3Click()
{
    emit periodWanted(kSuggestedPeriodMs);
}

void TForm4::replot(bool positions)
{
    if (positions) {
        Chart1->clearPlot(kPosition);
        m_fedPositions = 0;
    }
    Chart1->clearPlot(kVelocity);
    Chart1->clearPlot(kAcceleration);
    m_fedSettled = 0;
    m_hintAt = SIZE_MAX;
    if (m_column)
        m_column->restart();
    feedPlots();
}

void TForm4::feedPlots()
{
    const std::size_t size = analysis.size();
    while (m_plotted < analysis.segmentCount()) {
        Chart1->startSegment();
        ++m_plotted;
    }
    // Echo flags settle a few measurements after their distance comes, whatever the span, and
    // long before a wide fit does: positions keep their own count, which a new span leaves as
    // it is, and only the newest few are handed over again at every measurement.
    const std::size_t settled = analysis.settled();
    const std::size_t placed = analysis.echoesSettled();
    if (m_fedPositions == m_fedSettled && m_fedSettled < settled) {
        // After a new span or the filter switched: both from the same result, read once.
        plotSettled(m_fedSettled, settled, true, true);
        m_fedPositions = m_fedSettled = settled;
    }
    if (m_fedPositions < placed) {
        plotSettled(m_fedPositions, placed, true, false);
        m_fedPositions = placed;
    }
    if (m_fedSettled < settled) {
        plotSettled(m_fedSettled, settled, false, true);
        m_fedSettled = settled;
    }

    // The rest may still change: the plots take it as their tails, lighter where the fit is
    // pushed against the run's live end. The buffers are the window's own, reused every tick.
    for (auto &points : m_tail)
        points.clear();
    m_feed.marks.clear();
    // One read serves all three tails: positions may have settled further than the fits, after
    // a new span moved the settled ones back.
    const std::size_t from = std::min(m_fedPositions, m_fedSettled);
    m_feed.samples.resize(size - from);
    analysis.read(from, size - from, m_feed.samples.data());
    std::size_t lightV = SIZE_MAX;
    std::size_t lightA = SIZE_MAX;
    for (std::size_t k = 0; k < m_feed.samples.size(); ++k) {
        const vora::MotionSample &s = m_feed.samples[k];
        if (from + k >= m_fedPositions)
            (s.echo ? m_feed.marks : m_tail[kPosition]).push_back({s.t, s.x});
        if (from + k < m_fedSettled)
            continue;
        if (s.edge && lightV == SIZE_MAX)
            lightV = m_tail[kVelocity].size();
        if (s.edge && lightA == SIZE_MAX)
            lightA = m_tail[kAcceleration].size();
        if (!std::isnan(s.v))
            m_tail[kVelocity].push_back({s.t, s.v});
        if (!std::isnan(s.a))
            m_tail[kAcceleration].push_back({s.t, s.a});
    }
    Chart1->setTailMarks(kPosition, m_feed.marks);
    Chart1->setTail(kPosition, m_tail[kPosition]);
    Chart1->setTail(kVelocity, m_tail[kVelocity], lightV);
    Chart1->setTail(kAcceleration, m_tail[kAcceleration], lightA);
    if (m_column)
        m_column->follow(analysis);
    if (settled != m_hintAt || size == 0) {
        m_hintAt = settled;
        showWindowsAndHint();
    }
    // A stretch chosen during a run may take in new measurements and results that settle: its
    // panel follows a few times a second.
    if (Panel1->isVisible()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - m_panelShownMs >= kPanelEveryMs) {
            m_panelShownMs = now;
            Panel1->refresh();
        }
    }
}

void TForm4::plotSettled(std::size_t from, std::size_t to, bool positions, bool derivatives)
{
    if (from >= to)
        return;
    // Millions of results (a new span, the filter switched) hand the accelerations over on a
    // thread of their own: each plot keeps its points apart, and reading results changes
    // nothing.
    constexpr std::size_t kMany = std::size_t(1) << 17;
    // Where a piece fails, its exception comes back here once both have ended, and goes on to
    // the common error box like any other of a command's errors.
    if (derivatives && to - from >= kMany) {
        vora::bothAtOnce([&] { plotInks(from, to, {positions, true, false}, m_feed); },
                     [&] { plotInks(from, to, {false, false, true}, m_helper); });
        return;
    }
    plotInks(from, to, {positions, derivatives, derivatives}, m_feed);
}

void TForm4::plotInks(std::size_t from, std::size_t to, std::array<bool, 3> plots, Feed &feed)
{
    // A few thousand at a time: a full recompute hands over millions, which would otherwise
    // be copied once more in between.
    constexpr std::size_t kChunk = 4096;
    std::size_t segment = analysis.segmentOf(from);
    for (std::size_t i = from; i < to;) {
        const std::size_t segmentEnd = analysis.segment(segment).end;
        const std::size_t end = std::min({to, segmentEnd, i + kChunk});
        feed.samples.resize(end - i);
        analysis.read(i, end - i, feed.samples.data());
        feed.marks.clear();
        {
            InkRuns x(*Chart1, kPosition, int(segment), feed.points[kPosition]);
            InkRuns v(*Chart1, kVelocity, int(segment), feed.points[kVelocity]);
            InkRuns a(*Chart1, kAcceleration, int(segment), feed.points[kAcceleration]);
            for (const vora::MotionSample &s : feed.samples) {
                if (plots[kPosition]) {
                    if (s.echo)
                        feed.marks.push_back({s.t, s.x});
                    else
                        x.add({s.t, s.x}, false);
                }
                // Only whole short segments lack a velocity or an acceleration, so leaving
                // such values out never joins two stretches of one line across a hole.
                if (plots[kVelocity] && !std::isnan(s.v))
                    v.add({s.t, s.v}, s.edge);
                if (plots[kAcceleration] && !std::isnan(s.a))
                    a.add({s.t, s.a}, s.edge);
            }
        }
        if (!feed.marks.empty())
            Chart1->appendMarks(kPosition, int(segment), feed.marks);
        i = end;
        if (i == segmentEnd)
            ++segment;
    }
}

void TForm4::showWindowsAndHint()
{
    const vora::FitWindow v = analysis.velocityWindow();
    const vora::FitWindow a = analysis.accelerationWindow();
    // Every tick may come here: the label is written anew only when the windows change.
    if (v.count != m_shownV.count || v.seconds != m_shownV.seconds || a.count != m_shownA.count
        || a.seconds != m_shownA.seconds || Label3->text().isEmpty()) {
        m_shownV = v;
        m_shownA = a;
        if (v.count == 0)
            Label3->setText(QStringLiteral("okno: —"));
        else if (v.count == a.count)
            Label3->setText(QStringLiteral("okno %1 s, %2").arg(vora::polishNumber(v.seconds, 2), vora::measurementCount(v.count)));
        else
            Label3->setText(QStringLiteral("okno v: %1 s, %2; a: %3 s, %4")
                                .arg(vora::polishNumber(v.seconds, 2), vora::measurementCount(v.count), vora::polishNumber(a.seconds, 2),
                                     vora::measurementCount(a.count)));
    }
    const bool sparse = analysis.tooSparse();
    if (Label4->isVisibleTo(this) != sparse)
        Label4->setVisible(sparse);
    const bool offer = sparse && analysis.medianStepS() > kOfferAboveS;
    if (Button3->isVisibleTo(this) != offer)
        Button3->setVisible(offer);
}

void TForm4::Button5Click()
{
    if (!Button5->isChecked()) {
        Chart1->setTangent(kPosition, {});
        Chart1->setTangent(kVelocity, {});
    }
}

void TForm4::Panel2Change()
{
    Chart1->setKeptLines(Panel2->shownLines());
    Panel1->setRunName(runName(Panel2->chosen()));  // it may have been renamed
}

void TForm4::Panel2Choose()
{
    Panel1->setRunName(runName(Panel2->chosen()));
    Panel1->setAnalysis(Panel2->chosenAnalysis());
    Chart1Leave();
}

const vora::MotionAnalysis &TForm4::runAnalysis(int run) const
{
    return run < 0 ? analysis : *Panel2->runs()[std::size_t(run)]->analysis;
}

QString TForm4::runName(int run) const
{
    return run < 0 ? KeptRunsPanel::currentName() : Panel2->runs()[std::size_t(run)]->name;
}

int TForm4::runAt(double t, int plot, double value) const
{
    const int chosen = Panel2->chosen();
    if (!std::isfinite(value) || plot < 0 || plot > kAcceleration)
        return chosen;
    int best = chosen;
    double bestOff = INFINITY;
    const auto consider = [&](int run) {
        const vora::MotionAnalysis &motion = runAnalysis(run);
        if (motion.size() == 0)
            return;
        // A run has no line where it has no measurement: before its first, after its last,
        // or across a pause of the sensor.
        const vora::MotionSample s = motion.at(nearestAt(motion, t));
        const double reach = std::max(1.0, 5 * motion.medianStepS());
        const double off = std::abs(plotValue(s, plot) - value);
        if (std::abs(s.t - t) <= reach && off < bestOff) {
            bestOff = off;
            best = run;
        }
    };
    consider(-1);
    for (std::size_t k = 0; k < Panel2->runs().size(); ++k)
        if (Panel2->runs()[k]->shown)
            consider(int(k));
    return best;
}

void TForm4::Chart1SelectionChange()
{
    int plot = -1;
    double t = 0;
    double value = 0;
    if (!Chart1->takeSelectionStart(plot, t, value))
        return;
    const int run = runAt(t, plot, value);
    if (run != Panel2->chosen())
        Panel2->choose(run);
}

void TForm4::Chart1Hover(double t, int plot)
{
    // The readout and the tangent are of the line under the pointer; of the run chosen in the
    // list where the pointer's height is not known.
    const int run = runAt(t, plot, Chart1->pointerValue());
    const vora::MotionAnalysis &analysis = runAnalysis(run);
    const std::size_t size = analysis.size();
    if (size == 0) {
        Chart1Leave();
        return;
    }
    const std::size_t nearest = nearestAt(analysis, t);
    const vora::MotionSample s = analysis.at(nearest);
    Chart1->setCrosshair(s.t, {s.x, s.v, s.a});
    QString note;
    if (s.echo)
        note = QStringLiteral("   (fałszywe echo, pominięte)");
    else if (s.edge)
        note = QStringLiteral("   (brzeg okna: mniej pewne)");
    // The tangent at that measurement: its line through the value with the fit's own slope.
    Chart1->setTangent(kPosition, {});
    Chart1->setTangent(kVelocity, {});
    if (Button5->isChecked() && (plot == kPosition || plot == kVelocity) && !s.echo) {
        const double value = plot == kPosition ? s.x : s.v;
        const double slope = plot == kPosition ? s.v : s.a;
        if (std::isfinite(value) && std::isfinite(slope)) {
            const vora::AxisSpan shown = Chart1->visibleTime();
            const double reach = (shown.upper - shown.lower) / 10;
            Chart1->setTangent(plot, {{s.t - reach, value - slope * reach}, {s.t + reach, value + slope * reach}});
            // The slope is the velocity on x(t) and the acceleration on v(t): said by name, so
            // that it is not taken for the point's other values beside it.
            note += plot == kPosition
                        ? QStringLiteral("   styczna do x(t): nachylenie = v = %1 m/s").arg(readoutValue(slope))
                        : QStringLiteral("   styczna do v(t): nachylenie = a = %1 m/s²").arg(readoutValue(slope));
        }
    }
    // With runs kept, which of the lines the numbers are of.
    const QString whose = Panel2->runs().empty() ? QString() : runName(run) + QStringLiteral(":   ");
    Label2->setText(QStringLiteral("%7nr %1   t = %2 s   x = %3 m   v = %4 m/s   a = %5 m/s²%6")
                        .arg(nearest + 1)
                        .arg(readoutValue(s.t), readoutValue(s.x), readoutValue(s.v), readoutValue(s.a), note, whose));
}

void TForm4::Chart1Leave()
{
    Chart1->clearCrosshair();
    Chart1->setTangent(kPosition, {});
    Chart1->setTangent(kVelocity, {});
    Label2->clear();
}

void TForm4::Button1Click()
{
    const QString path = m_savePath.ask(this, QStringLiteral("analiza_ruchu.png"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    // The plots as they are shown, with the chosen stretch and its fit; the fit's numbers in a
    // line beneath them.
    const QString fitLine = Panel1->fitLine();
    vora::savePicture(path, size(), [this, fitLine](QPainter &painter, QSize size) {
        if (fitLine.isEmpty()) {
            Chart1->render(painter, size);
            return;
        }
        const int line = painter.fontMetrics().height() + 8;
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        Chart1->render(painter, QSize(size.width(), size.height() - line));
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, size.height() - line, size.width() - 16, line), Qt::AlignLeft | Qt::AlignVCenter,
                         fitLine);
    });
}

void TForm4::Button2Click()
{
    // The run chosen in the list, and the file's name says which.
    const int run = Panel2->chosen();
    QString name = runName(run);
    for (QChar &c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    const QString path = m_savePath.ask(this, QStringLiteral("analiza_ruchu_%1.csv").arg(name), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    vora::MotionTableText text(runAnalysis(run));
    vora::saveFileAtomically(path, [&text](char *out, std::size_t room) { return text.next(out, room); });
}
