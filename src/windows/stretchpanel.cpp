/*
 * Summarises the measurements inside the time span selected on the stacked plots. chosen turns the
 * selection's times into an index range by binary search over the run. refresh then asks the
 * StretchIndex for that range's summary and, if the user chose one, a fit. From these it fills the
 * three labels and builds a tab-separated copy of the same figures, and it draws the fitted curve
 * as a plot overlay. setAnalysis, setRunName and resultsChanged each end in refresh;
 * resultsChanged first invalidates the index so that the summary is computed afresh. Button1
 * copies the text of the last refresh.
 */
#include "stretchpanel.h"

#include "motionanalysis.h"
#include "polishtext.h"
#include "stackedplots.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

/// Points the fitted curve is drawn through across the stretch.
constexpr int kCurvePoints = 200;
/// The panel's width: the numbers of a maximised window's plots stay readable beside it, px.
constexpr int kPanelWidth = 340;

// The labels of one plot's quantity, with the units of its first and second rates of change, which
// the fit's B and A carry.
struct Quantity {
    const char *symbol;  ///< "x"
    const char *name;    ///< in the fit list
    const char *unit;    ///< of the quantity
    const char *perS;    ///< of its rate of change
    const char *perS2;   ///< of that one's
};
// The order is x, v, a. It matches the plots top to bottom, ComboBox1's entries after the first,
// the stats array in refresh, and the vora::Quantity(plot) cast.
const Quantity kQuantities[StretchPanel::kPlots] = {
    {"x", "położenie x(t)", "m", "m/s", "m/s²"},
    {"v", "prędkość v(t)", "m/s", "m/s²", "m/s³"},
    {"a", "przyspieszenie a(t)", "m/s²", "m/s³", "m/s⁴"},
};

QString number(double value, int decimals = 3)
{
    // A NaN, such as a statistic over no values, is shown as a dash.
    return std::isnan(value) ? QStringLiteral("—") : vora::polishNumber(value, decimals);
}

/// A value and its standard error, both to the second significant digit of the error.
QString withError(double value, double error)
{
    // For example, an error of 0.0234 gives log10 ≈ −1.63, floor −2, so 1 − (−2) = 3 decimals,
    // printed as "0,023". The result is clamped to 1–7 decimals. A zero, negative or non-finite
    // error keeps the default of 3.
    int decimals = 3;
    if (error > 0 && std::isfinite(error))
        decimals = std::clamp(1 - int(std::floor(std::log10(error))), 1, 7);
    return vora::polishNumber(value, decimals) + QStringLiteral(" ± ") + vora::polishNumber(error, decimals);
}

} // namespace

StretchPanel::StretchPanel(const vora::MotionAnalysis &analysis, vora::StackedPlots &plots, QWidget *parent)
    : QFrame(parent), m_analysis(&analysis), m_plots(plots), m_index(std::make_unique<vora::StretchIndex>(analysis))
{
    setObjectName(QStringLiteral("StretchPanel"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(kPanelWidth);
    auto *title = new QLabel(QStringLiteral("Zaznaczony fragment"), this);
    title->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    // The panel's texts: wrapped to its width, selectable to copy a part.
    const auto text = [this](const char *name, Qt::TextFormat format) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(format);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    };
    Label1 = text("Label1", Qt::RichText);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItem(QStringLiteral("bez dopasowania"));
    for (const Quantity &q : kQuantities)
        ComboBox1->addItem(QString::fromUtf8(q.name));
    // Index 0 means no fit, so 1 starts with a fit through x(t).
    ComboBox1->setCurrentIndex(1);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    // The item data is the polynomial degree, read back in refresh.
    ComboBox2->addItem(QStringLiteral("prosta"), 1);
    ComboBox2->addItem(QStringLiteral("parabola"), 2);
    ComboBox2->setCurrentIndex(1);
    Label2 = text("Label2", Qt::RichText);
    Label3 = text("Label3", Qt::PlainText);
    Button1 = new QPushButton(QStringLiteral("Kopiuj wyniki"), this);
    Button1->setObjectName(QStringLiteral("Button1"));

    auto *fit = new QFormLayout;
    fit->addRow(QStringLiteral("Dopasuj:"), ComboBox1);
    fit->addRow(QStringLiteral("Krzywa:"), ComboBox2);
    auto *column = new QVBoxLayout(this);
    column->addWidget(title);
    column->addWidget(Label1);
    column->addLayout(fit);
    column->addWidget(Label2);
    column->addWidget(Label3);
    column->addWidget(Button1);
    column->addStretch(1);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &StretchPanel::refresh);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &StretchPanel::refresh);
    connect(Button1, &QPushButton::clicked, this, &StretchPanel::Button1Click);
    // The panel stays hidden until refresh finds a selection.
    hide();
}

bool StretchPanel::chosen(std::size_t &first, std::size_t &last) const
{
    const std::size_t n = m_analysis->size();
    // If nothing is selected, or the run is empty, there is no range.
    if (!m_plots.hasSelection() || n == 0)
        return false;
    const vora::AxisSpan span = m_plots.selection();
    // Times only grow along the run, across its segments too.
    const auto firstAtOrAfter = [&](double t) {
        std::size_t lo = 0;
        std::size_t hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (m_analysis->at(mid).t < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    first = firstAtOrAfter(span.lower);
    // Stepping just past the upper edge makes that edge inclusive. For example, with times 0.0,
    // 0.1, 0.2 and span [0.05, 0.2], first = 1 and end = 3, so last = 2.
    const std::size_t end = firstAtOrAfter(std::nextafter(span.upper, INFINITY));
    // A span that falls between two measurements holds none.
    if (first >= end)
        return false;
    last = end - 1;
    return true;
}

StretchPanel::~StretchPanel() = default;

void StretchPanel::setAnalysis(const vora::MotionAnalysis &analysis)
{
    // The same run needs no new index. Another run gets an index built over it.
    if (&analysis == m_analysis)
        return;
    m_analysis = &analysis;
    m_index = std::make_unique<vora::StretchIndex>(analysis);
    refresh();
}

void StretchPanel::setRunName(const QString &name)
{
    if (name == m_runName)
        return;
    m_runName = name;
    refresh();
}

void StretchPanel::resultsChanged()
{
    // Stale summaries would otherwise be served for the changed results.
    m_index->invalidate();
    refresh();
}

void StretchPanel::refresh()
{
    // Overlays and the fit line are cleared before any early return, so that no curve from a
    // former stretch is left drawn.
    for (int plot = 0; plot < kPlots; ++plot)
        m_plots.setOverlay(plot, {});
    m_fitLine.clear();
    if (!m_plots.hasSelection()) {
        m_text.clear();
        hide();
        return;
    }
    // Shown once the mouse lets go: appearing beside the plots narrows them, which would move
    // the time under a dragged edge.
    if (isHidden() && m_plots.movingSelection())
        return;
    show();
    std::size_t first = 0;
    std::size_t last = 0;
    if (!chosen(first, last)) {
        Label1->setText(QStringLiteral("„%1”: brak pomiarów w zaznaczonym fragmencie.").arg(m_runName));
        Label2->clear();
        Label3->clear();
        // With no measurements, the copied text is just this message.
        m_text = Label1->text();
        return;
    }
    const vora::StretchSummary s = m_index->summarize(first, last);
    // The array is in kQuantities order, so both can be indexed by the same q.
    const vora::StretchStats *stats[kPlots] = {&s.x, &s.v, &s.a};

    // Times, count and the statistics, as a table for the eye and as tab-separated lines for a
    // spreadsheet.
    // Headed by the run's name: with several runs drawn, which line the figures are of.
    QString html = QStringLiteral("<b>%5</b><br>t₁ = %1 s, t₂ = %2 s<br>Δt = %3 s, %4")
                       .arg(number(s.t1), number(s.t2), number(s.t2 - s.t1), vora::measurementCount(int(s.count)),
                            m_runName.toHtmlEscaped());
    // The first .arg fills %1–%3, the count fills %4, and the name fills %5.
    QString text = QStringLiteral("Zaznaczony fragment\nseria\t%5\nt1 [s]\t%1\nt2 [s]\t%2\nΔt [s]\t%3\npomiarów\t%4\n\n")
                       .arg(number(s.t1), number(s.t2), number(s.t2 - s.t1))
                       .arg(s.count)
                       .arg(m_runName);
    html += QStringLiteral("<table cellspacing='4'><tr><th></th><th>średnia</th><th>odch. std.</th><th>min</th>"
                           "<th>max</th></tr>");
    text += QStringLiteral("\tśrednia\todch. std.\tmin\tmax\tliczba wartości\n");
    for (int q = 0; q < kPlots; ++q) {
        const vora::StretchStats &st = *stats[q];
        const QString label = QStringLiteral("%1 [%2]").arg(QString::fromUtf8(kQuantities[q].symbol),
                                                            QString::fromUtf8(kQuantities[q].unit));
        html += QStringLiteral("<tr><td><b>%1</b></td><td align='right'>%2</td><td align='right'>%3</td>"
                               "<td align='right'>%4</td><td align='right'>%5</td></tr>")
                    .arg(label, number(st.mean), number(st.sd), number(st.min), number(st.max));
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                    .arg(label, number(st.mean), number(st.sd), number(st.min), number(st.max))
                    .arg(st.count);
    }
    html += QStringLiteral("</table>");
    // What was counted, so that nobody has to guess.
    QStringList counted;
    // Measurements whose position was left out of x's statistics; the note below calls these false
    // echoes.
    const std::size_t echoes = s.count - s.x.count;
    if (echoes > 0)
        counted << QStringLiteral("x bez fałszywych ech (%1)").arg(echoes);
    if (s.v.edges > 0)
        counted << QStringLiteral("v i a z wynikami brzegowymi (%1)").arg(s.v.edges);
    if (s.segments > 1)
        counted << QStringLiteral("fragment ma przerwy w pomiarach (%1 części bez przerwy), przerwy pominięte").arg(s.segments);
    if (!counted.isEmpty()) {
        html += QStringLiteral("<small>") + counted.join(QStringLiteral("; ")) + QStringLiteral("</small>");
        text += counted.join(QStringLiteral("; ")) + QLatin1Char('\n');
    }
    Label1->setText(html);

    // The fit.
    const int plot = ComboBox1->currentIndex() - 1;
    QString fitHtml;
    if (plot >= 0) {
        const int degree = ComboBox2->currentData().toInt();
        const Quantity &q = kQuantities[plot];
        // Only a fit with a status other than the two below produces coefficients.
        const vora::StretchFit fit = m_index->fit(first, last, vora::Quantity(plot), degree, s);
        text += QLatin1Char('\n');
        if (fit.status == vora::StretchFit::kAcrossSegments) {
            fitHtml = QStringLiteral("Fragment obejmuje przerwę w pomiarach: zaznacz fragment bez przerwy, by dopasować krzywą.");
            text += fitHtml + QLatin1Char('\n');
        } else if (fit.status == vora::StretchFit::kTooFew) {
            fitHtml = QStringLiteral("Za mało pomiarów do dopasowania krzywej.");
            text += fitHtml + QLatin1Char('\n');
        } else {
            const QString symbol = QString::fromUtf8(q.symbol);
            const QString units[3] = {QString::fromUtf8(q.unit), QString::fromUtf8(q.perS), QString::fromUtf8(q.perS2)};
            QStringList rows;
            if (degree == 2) {
                // τ is measured from the fit's t1, so C is the value at the stretch's start.
                fitHtml = QStringLiteral("%1(t) = A·τ² + B·τ + C, τ = t − t₁").arg(symbol);
                rows << QStringLiteral("A = %1 %2").arg(withError(fit.c[2], fit.se[2]), units[2]);
                if (plot == 0)
                    rows << QStringLiteral("przyspieszenie 2A = %1 m/s²").arg(withError(2 * fit.c[2], 2 * fit.se[2]));
            } else {
                fitHtml = QStringLiteral("%1(t) = B·τ + C, τ = t − t₁").arg(symbol);
            }
            rows << QStringLiteral("B = %1 %2").arg(withError(fit.c[1], fit.se[1]), units[1]);
            rows << QStringLiteral("C = %1 %2").arg(withError(fit.c[0], fit.se[0]), units[0]);
            rows << QStringLiteral("RMSE = %1 %2, R² = %3, n = %4")
                        .arg(number(fit.rmse, 4), units[0], number(fit.r2, 4))
                        .arg(fit.count);
            text += fitHtml + QLatin1Char('\n') + rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
            // The same rows, joined on one line for fitLine.
            m_fitLine = fitHtml + QStringLiteral(": ") + rows.join(QStringLiteral("; "));
            fitHtml += QStringLiteral("<br>") + rows.join(QStringLiteral("<br>"));
            // Drawn over the stretch in the plot's colour, dashed.
            std::vector<vora::ChartPoint> curve;
            curve.reserve(kCurvePoints);
            for (int k = 0; k < kCurvePoints; ++k) {
                // k runs from 0 to 199, so the points span t1 to t2 with both ends included.
                const double t = s.t1 + (s.t2 - s.t1) * k / (kCurvePoints - 1);
                const double tau = t - fit.t1;
                // Horner form of C + B·τ + A·τ²; for a line, the A term drops out.
                curve.push_back({t, fit.c[0] + (fit.c[1] + (degree == 2 ? fit.c[2] * tau : 0.0)) * tau});
            }
            m_plots.setOverlay(plot, std::move(curve));
        }
    }
    Label2->setText(fitHtml);

    // The areas, with the change of position that the first should come to.
    QString areas = QStringLiteral("Pole pod v(t): %1 m (x(t₂) − x(t₁) = %2 m)\nPole pod a(t): %3 m/s")
                        .arg(number(s.areaV), number(s.deltaX), number(s.areaA));
    Label3->setText(areas);
    text += QLatin1Char('\n') + areas + QLatin1Char('\n');
    m_text = text;
}

void StretchPanel::Button1Click()
{
    // Copies the text built by the last refresh, not the labels as they are read now.
    QApplication::clipboard()->setText(m_text);
}
