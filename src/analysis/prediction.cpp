/*
 * Turns a hand-drawn stroke into a graph of time and scores a run against it. The constructor
 * keeps finite points whose times rise, resamples them at even steps, smooths them with a centred
 * mean that narrows at the ends, and builds a TargetGraph whose time 0 is the stroke's first time.
 * valueAt reads the smoothed line back by straight pieces. scorePrediction moves the run's samples
 * onto the graph's time and hands both to scoreAttempt.
 */
#include "prediction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vora {

Prediction::Prediction(std::span<const std::pair<double, double>> drawn, bool velocity)
    : m_velocity(velocity)
{
    // The stroke as a function of time: each point later than the last taken.
    std::vector<std::pair<double, double>> stroke;
    for (const auto &p : drawn) {
        if (!std::isfinite(p.first) || !std::isfinite(p.second))
            continue;
        if (stroke.empty() || p.first > stroke.back().first)
            stroke.push_back(p);
    }
    if (stroke.size() < 2 || stroke.back().first - stroke.front().first < kStepS)
        return;

    // Resampled every step, the last step ending where the stroke does.
    const double t0 = stroke.front().first;
    const double t1 = stroke.back().first;
    // Rounding keeps the step near kStepS: a 0.33 s stroke gives 0.33 / 0.05 = 6.6, so 7 steps of
    // about 0.047 s each.
    const int steps = std::max(1, int(std::lround((t1 - t0) / kStepS)));
    std::vector<double> raw(std::size_t(steps) + 1);
    std::size_t piece = 0;
    for (int k = 0; k <= steps; ++k) {
        // The last time is set to t1 itself, so rounding in the division cannot leave the
        // resampled line short of the stroke's end.
        const double t = k == steps ? t1 : t0 + (t1 - t0) * k / steps;
        // piece only moves forward, since t rises with k. It stops at the last pair so that piece
        // + 1 stays in range; the clamp keeps the fraction in 0..1.
        while (piece + 2 < stroke.size() && stroke[piece + 1].first < t)
            ++piece;
        const auto &[ta, va] = stroke[piece];
        const auto &[tb, vb] = stroke[piece + 1];
        raw[std::size_t(k)] = va + (vb - va) * std::clamp((t - ta) / (tb - ta), 0.0, 1.0);
    }
    // Smoothed by a centred mean, narrowed symmetrically at the ends so that they stay put.
    for (int k = 0; k <= steps; ++k) {
        // With kSmoothHalf 3, k = 1 gives half 1, so the mean spans raw[0..2]. At k = 0 and k =
        // steps, half is 0 and the end values stay as resampled.
        const int half = std::min({kSmoothHalf, k, steps - k});
        double sum = 0;
        for (int j = k - half; j <= k + half; ++j)
            sum += raw[std::size_t(j)];
        m_line.emplace_back(k == steps ? t1 : t0 + (t1 - t0) * k / steps, sum / (2 * half + 1));
    }

    // As a target: straight pieces of position, or of velocity (position then bending steadily).
    double x = 0;
    for (std::size_t k = 0; k + 1 < m_line.size(); ++k) {
        const double dt = m_line[k + 1].first - m_line[k].first;
        const double slope = (m_line[k + 1].second - m_line[k].second) / dt;
        TargetSegment segment;
        // Segment times count from the stroke's start, matching the shift scorePrediction applies
        // to the samples.
        segment.t0 = m_line[k].first - t0;
        if (velocity) {
            segment.x0 = x;
            segment.v0 = m_line[k].second;
            segment.a = slope;
            // Velocity segments chain their start positions from 0: x grows by the exact area
            // under the straight velocity piece over dt.
            x += m_line[k].second * dt + slope * dt * dt / 2;
        } else {
            segment.x0 = m_line[k].second;
            segment.v0 = slope;
        }
        m_graph.segments.push_back(segment);
    }
    m_graph.end = t1 - t0;
}

double Prediction::valueAt(double t) const
{
    // The negated test also returns NaN for a NaN t.
    if (empty() || !(t >= startS() && t <= endS()))
        return std::numeric_limits<double>::quiet_NaN();
    const auto after = std::upper_bound(m_line.begin(), m_line.end(), t,
                                        [](double s, const std::pair<double, double> &p) { return s < p.first; });
    // Only t equal to endS() has no point after it.
    if (after == m_line.end())
        return m_line.back().second;
    const auto before = after - 1;
    const double f = (t - before->first) / (after->first - before->first);
    return before->second + (after->second - before->second) * f;
}

MatchScore scorePrediction(const Prediction &prediction, std::span<const MatchSample> samples)
{
    if (prediction.empty())
        return {};
    std::vector<MatchSample> shifted(samples.begin(), samples.end());
    for (MatchSample &s : shifted)
        s.t -= prediction.startS();
    return scoreAttempt(prediction.graph(), prediction.velocity(), shifted);
}

} // namespace vora
