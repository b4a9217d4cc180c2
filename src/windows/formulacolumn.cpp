/*
 * Draws a user formula as a plot of its own, fed from a MotionAnalysis. follow() hands over the
 * results the analysis reports as settled exactly once, chunk by chunk and segment by segment
 * through plotSettled(). It then redraws the unsettled tail as a whole on every call. Both paths
 * read samples into reused buffers and call compute(), which evaluates the formula over column
 * arrays and keeps only the non-NaN points. m_fed marks how far settled results have been
 * appended, and restart() resets it to zero so the next follow() starts from the first result.
 */
#include "formulacolumn.h"

#include "motionanalysis.h"
#include "stackedplots.h"

#include <algorithm>
#include <cmath>

const QColor FormulaColumnPlot::kColour(128, 0, 160);

FormulaColumnPlot::FormulaColumnPlot(const FormulaColumnDefinition &definition, vora::StackedPlots &plots, int plot)
    : m_definition(definition), m_plots(plots), m_plot(plot)
{
    vora::FormulaError error;
    // The error is not looked at here: compute() checks ready() before evaluating and otherwise
    // fills the column with NaN, which leaves the plot empty.
    m_formula.compile(definition.formula.toStdString(), definition.constants, error);
    m_plots.setTitle(m_plot, title());
    m_plots.setColour(m_plot, kColour);
}

QString FormulaColumnPlot::title() const
{
    return m_definition.unit.isEmpty() ? m_definition.name : QStringLiteral("%1 [%2]").arg(m_definition.name, m_definition.unit);
}

void FormulaColumnPlot::restart()
{
    m_plots.clearPlot(m_plot);
    m_fed = 0;
}

void FormulaColumnPlot::compute(std::size_t count)
{
    m_t.resize(count);
    m_x.resize(count);
    m_v.resize(count);
    m_a.resize(count);
    m_values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const vora::MotionSample &s = m_samples[i];
        m_t[i] = s.t;
        // A false echo's distance is no position of the target: its cell stays empty.
        m_x[i] = s.echo ? NAN : s.x;
        m_v[i] = s.v;
        m_a[i] = s.a;
    }
    if (m_formula.ready())
        m_formula.evaluate(m_t.data(), m_x.data(), m_v.data(), m_a.data(), count, m_values.data());
    else
        std::fill(m_values.begin(), m_values.end(), NAN);
    // Points whose value is NaN are left out, whether from a false echo's x or from the formula
    // itself, so m_points can be shorter than count.
    m_points.clear();
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isnan(m_values[i]))
            m_points.push_back({m_t[i], m_values[i]});
}

void FormulaColumnPlot::plotSettled(const vora::MotionAnalysis &analysis, std::size_t from, std::size_t to)
{
    constexpr std::size_t kChunk = 4096;
    std::size_t segment = analysis.segmentOf(from);
    for (std::size_t i = from; i < to;) {
        const std::size_t segmentEnd = analysis.segment(segment).end;
        // Each chunk stops at whichever comes first of `to`, the segment's end and 4096 results,
        // so one append never crosses a segment. For example, [0,10000) in a segment ending at
        // 6000 gives the chunks [0,4096), [4096,6000) and then [6000,10000) in the next segment.
        const std::size_t end = std::min({to, segmentEnd, i + kChunk});
        m_samples.resize(end - i);
        analysis.read(i, end - i, m_samples.data());
        compute(end - i);
        if (!m_points.empty())
            m_plots.append(m_plot, int(segment), m_points);
        i = end;
        // Only reaching the segment's end moves the following chunk on to the next segment.
        if (i == segmentEnd)
            ++segment;
    }
}

void FormulaColumnPlot::follow(const vora::MotionAnalysis &analysis)
{
    const std::size_t size = analysis.size();
    const std::size_t settled = analysis.settled();
    // Settled results are appended once and never computed again; m_fed moves past them.
    if (m_fed < settled) {
        plotSettled(analysis, m_fed, settled);
        m_fed = settled;
    }
    // The newest results may still change: the tail, lighter as the velocity's is.
    m_samples.resize(size - m_fed);
    analysis.read(m_fed, size - m_fed, m_samples.data());
    // light becomes the index of the first sample marked edge, or stays SIZE_MAX when the tail has
    // none.
    std::size_t light = SIZE_MAX;
    for (std::size_t k = 0; k < m_samples.size() && light == SIZE_MAX; ++k)
        if (m_samples[k].edge)
            light = k;
    compute(m_samples.size());
    // Light from the first point at or after the first edge result.
    std::size_t lightFrom = SIZE_MAX;
    if (light != SIZE_MAX) {
        // The sample index cannot be used directly because compute() dropped the NaN points, so
        // the edge's time is looked up in m_points instead; lower_bound relies on those points
        // being ordered by t.
        const double t = m_samples[light].t;
        lightFrom = std::size_t(std::lower_bound(m_points.begin(), m_points.end(), t,
                                                 [](const vora::ChartPoint &p, double s) { return p.x < s; })
                                - m_points.begin());
    }
    // lightFrom stays SIZE_MAX when no edge result lies in the tail.
    m_plots.setTail(m_plot, m_points, lightFrom);
}
