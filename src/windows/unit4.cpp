#include "unit4.h"

#include "motiontable.h"
#include "picturefile.h"
#include "resultswriter.h"
#include "seams.h"
#include "stackedplots.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TForm4 *Form4 = nullptr;

namespace {
/// Size of the window when first shown, px.
constexpr int kDesignWidth = 1000;
constexpr int kDesignHeight = 720;
/// Line colours: position as the chart window's line, velocity green, acceleration red.
const QColor kPositionColour(0, 0, 255);
const QColor kVelocityColour(0, 128, 0);
const QColor kAccelerationColour(200, 0, 0);

/// A value of the readout with three decimals, or a dash where the analysis has none.
QString readoutValue(double value)
{
    return std::isnan(value) ? QStringLiteral("—") : QString::number(value, 'f', 3);
}
} // namespace

TForm4::TForm4(vora::SavePathPrompt &savePath, QWidget *parent) : QWidget(parent), m_savePath(savePath)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Analiza ruchu"));
    resize(kDesignWidth, kDesignHeight);

    Label1 = new QLabel(QStringLiteral("Punkty dopasowania:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    for (int n : vora::MotionAnalysis::kWindows)
        ComboBox1->addItem(QString::number(n), n);
    ComboBox1->setCurrentIndex(ComboBox1->findData(vora::MotionAnalysis::kDefaultWindow));
    Label1->setBuddy(ComboBox1);
    Button1 = new QPushButton(QStringLiteral("Zapisz obraz…"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Zapisz tabelę…"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label2->setFocusPolicy(Qt::NoFocus);  // the keyboard goes from the fit width to the two buttons

    Chart1 = new vora::StackedPlots(3, this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setBottomTitle(QStringLiteral("czas [s]"));
    Chart1->setTitle(kPosition, QStringLiteral("położenie [m]"));
    Chart1->setTitle(kVelocity, QStringLiteral("prędkość [m/s]"));
    Chart1->setTitle(kAcceleration, QStringLiteral("przyspieszenie [m/s²]"));
    Chart1->setColour(kPosition, kPositionColour);
    Chart1->setColour(kVelocity, kVelocityColour);
    Chart1->setColour(kAcceleration, kAccelerationColour);

    auto *bar = new QHBoxLayout;
    bar->addWidget(Label1);
    bar->addWidget(ComboBox1);
    bar->addSpacing(16);
    bar->addWidget(Button1);
    bar->addWidget(Button2);
    bar->addSpacing(16);
    bar->addWidget(Label2, 1);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->addLayout(bar);
    column->addWidget(Chart1, 1);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm4::ComboBox1Change);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Chart1, &vora::StackedPlots::hovered, this, &TForm4::Chart1Hover);
    connect(Chart1, &vora::StackedPlots::left, this, &TForm4::Chart1Leave);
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

void TForm4::addMeasurement(int32_t timeMs, double distanceM)
{
    analysis.append(timeMs, distanceM);
    feedPlots();
}

void TForm4::clearRun()
{
    analysis.clear();
    Chart1->clear();
    m_fedPositions = 0;
    m_fedSettled = 0;
    m_plotted = 0;
    Label2->clear();
}

void TForm4::ComboBox1Change()
{
    analysis.setWindow(ComboBox1->currentData().toInt());
    // Positions are the measured distances, whatever the fit: only the other two plots are
    // drawn anew.
    Chart1->clearPlot(kVelocity);
    Chart1->clearPlot(kAcceleration);
    m_fedSettled = 0;
    feedPlots();
}

void TForm4::feedPlots()
{
    const std::size_t size = analysis.size();
    while (m_plotted < analysis.segmentCount()) {
        Chart1->startSegment();
        ++m_plotted;
    }
    plotSettled(m_fedPositions, size, true);
    m_fedPositions = size;
    // Only whole short segments lack a velocity or an acceleration, so leaving such values
    // out never joins two stretches of one line across a hole.
    const std::size_t settled = analysis.settled();
    plotSettled(m_fedSettled, settled, false);
    m_fedSettled = settled;

    m_samples.resize(size - settled);
    analysis.read(settled, size - settled, m_samples.data());
    std::vector<vora::ChartPoint> velocities;
    std::vector<vora::ChartPoint> accelerations;
    for (const vora::MotionSample &s : m_samples) {
        if (!std::isnan(s.v))
            velocities.push_back({s.t, s.v});
        if (!std::isnan(s.a))
            accelerations.push_back({s.t, s.a});
    }
    Chart1->setTail(kVelocity, std::move(velocities));
    Chart1->setTail(kAcceleration, std::move(accelerations));
}

void TForm4::plotSettled(std::size_t from, std::size_t to, bool positions)
{
    // A few thousand at a time: a full recompute hands over millions, which would otherwise
    // be copied once more in between.
    constexpr std::size_t kChunk = 4096;
    if (from >= to)
        return;
    std::size_t segment = analysis.segmentOf(from);
    for (std::size_t i = from; i < to;) {
        const std::size_t segmentEnd = analysis.segment(segment).end;
        const std::size_t end = std::min({to, segmentEnd, i + kChunk});
        m_samples.resize(end - i);
        analysis.read(i, end - i, m_samples.data());
        for (auto &points : m_points)
            points.clear();
        for (const vora::MotionSample &s : m_samples) {
            if (positions) {
                m_points[kPosition].push_back({s.t, s.x});
                continue;
            }
            if (!std::isnan(s.v))
                m_points[kVelocity].push_back({s.t, s.v});
            if (!std::isnan(s.a))
                m_points[kAcceleration].push_back({s.t, s.a});
        }
        for (int plot : {kPosition, kVelocity, kAcceleration}) {
            if (!m_points[plot].empty())
                Chart1->append(plot, int(segment), m_points[plot]);
        }
        i = end;
        if (i == segmentEnd)
            ++segment;
    }
}

void TForm4::Chart1Hover(double t)
{
    const std::size_t size = analysis.size();
    if (size == 0) {
        Chart1Leave();
        return;
    }
    // Times only go forward through the run, so the nearest measurement is found by halving.
    std::size_t lo = 0;
    std::size_t hi = size;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (analysis.at(mid).t <= t ? lo : hi) = mid;
    }
    std::size_t nearest = lo;
    if (lo + 1 < size && std::abs(analysis.at(lo + 1).t - t) < std::abs(analysis.at(lo).t - t))
        nearest = lo + 1;
    const vora::MotionSample s = analysis.at(nearest);
    Chart1->setCrosshair(s.t, {s.x, s.v, s.a});
    Label2->setText(QStringLiteral("nr %1   t = %2 s   x = %3 m   v = %4 m/s   a = %5 m/s²")
                        .arg(nearest + 1)
                        .arg(readoutValue(s.t), readoutValue(s.x), readoutValue(s.v), readoutValue(s.a)));
}

void TForm4::Chart1Leave()
{
    Chart1->clearCrosshair();
    Label2->clear();
}

void TForm4::Button1Click()
{
    const QString path = m_savePath.ask(this, QStringLiteral("analiza_ruchu.png"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    vora::savePicture(path, size(), [this](QPainter &painter, QSize size) { Chart1->render(painter, size); });
}

void TForm4::Button2Click()
{
    const QString path = m_savePath.ask(this, QStringLiteral("analiza_ruchu.csv"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    vora::MotionTableText text(analysis);
    vora::saveFileAtomically(path, [&text](char *out, std::size_t room) { return text.next(out, room); });
}
