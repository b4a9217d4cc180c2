#pragma once

#include "stretch.h"

#include <QFrame>
#include <QString>

#include <cstddef>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace vora {
class MotionAnalysis;
class StackedPlots;
}

/// "Zaznaczony fragment": what the stretch chosen on the analysis window's plots holds, beside
/// them. Its times and count; mean, spread and extremes of position, velocity and acceleration;
/// a line or parabola through one of them, each coefficient with its standard error, drawn
/// dashed over the stretch; the areas under v(t) and a(t) with the change of position to check
/// the first. Hidden while no stretch is chosen.
class StretchPanel : public QFrame {
    Q_OBJECT
public:
    /// Plots of the analysis window, top to bottom, as the fit list names them.
    static constexpr int kPlots = 3;

    StretchPanel(const vora::MotionAnalysis &analysis, vora::StackedPlots &plots, QWidget *parent = nullptr);
    ~StretchPanel() override;

    /// The run the stretch is taken from: another one chosen in the window's list.
    void setAnalysis(const vora::MotionAnalysis &analysis);
    /// The name of that run, which the panel heads its figures with.
    void setRunName(const QString &name);

    /// Shows what the chosen stretch holds now, or hides the panel if none is chosen.
    void refresh();
    /// Results changed where they had settled (a new span, the spike filter, a new run).
    void resultsChanged();
    /// The panel as text with decimal commas, as "Kopiuj wyniki" copies it.
    QString text() const { return m_text; }
    /// The fit in one line, for the saved picture; empty without a fit.
    QString fitLine() const { return m_fitLine; }
    /// Measurements [first, last] of the chosen stretch; false if it holds none.
    bool chosen(std::size_t &first, std::size_t &last) const;

    QLabel *Label1;          ///< the stretch's times, count and statistics
    QComboBox *ComboBox1;    ///< which plot the fit goes through: none, x, v or a
    QComboBox *ComboBox2;    ///< line or parabola
    QLabel *Label2;          ///< the fit's coefficients, or why there is none
    QLabel *Label3;          ///< the areas
    QPushButton *Button1;    ///< "Kopiuj wyniki"

private:
    void Button1Click();

    const vora::MotionAnalysis *m_analysis;
    vora::StackedPlots &m_plots;
    std::unique_ptr<vora::StretchIndex> m_index;
    QString m_runName;  ///< of the run the stretch is taken from
    QString m_text;     ///< what Button1 copies
    QString m_fitLine;  ///< the fit in one line
};
