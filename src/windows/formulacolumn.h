#pragma once

#include "chartpoints.h"
#include "formula.h"
#include "formuladialog.h"
#include "motionanalysis.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace vora {
class StackedPlots;
}

/// A column of the class's own formula drawn as a plot of its own under the run's position,
/// velocity and acceleration, following the run as they do: results that can no longer change
/// are computed once, the newest ones anew at each measurement.
class FormulaColumnPlot {
public:
    /// The plot's colour: apart from the three above it and the kept runs'.
    static const QColor kColour;

    /// `definition` must compile (the dialog checked it); the column goes to plot `plot` of `plots`.
    FormulaColumnPlot(const FormulaColumnDefinition &definition, vora::StackedPlots &plots, int plot);

    const FormulaColumnDefinition &definition() const { return m_definition; }
    /// "Ek [J]"
    QString title() const;

    /// Hands the plot the column of the results of `analysis` not yet handed over.
    void follow(const vora::MotionAnalysis &analysis);
    /// The plot's points went (a new run) or the results all changed (a new span, the filter):
    /// the next follow() computes the column from the first result.
    void restart();
    /// The column's value at one result.
    double valueAt(double t, double x, double v, double a) { return m_formula.evaluate(t, x, v, a); }

private:
    /// Results [from, to) of `analysis` as settled points, segment by segment.
    void plotSettled(const vora::MotionAnalysis &analysis, std::size_t from, std::size_t to);
    /// The column of `samples` into `points`, leaving out empty cells.
    void compute(std::size_t count);

    FormulaColumnDefinition m_definition;
    vora::Formula m_formula;
    vora::StackedPlots &m_plots;
    int m_plot;
    std::size_t m_fed = 0;  ///< results handed over as settled
    // Reused from one measurement to the next.
    std::vector<vora::MotionSample> m_samples;
    std::vector<double> m_t, m_x, m_v, m_a, m_values;
    std::vector<vora::ChartPoint> m_points;
};
