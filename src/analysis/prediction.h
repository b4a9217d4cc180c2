#pragma once

// A prediction the class draws over the plot before measuring, x(t) or v(t), scored against the
// run that follows as graph matching scores an attempt against its target. Plain C++, knowing
// nothing of Qt, windows or ports.

#include "graphmatch.h"

#include <span>
#include <utility>
#include <vector>

namespace vora {

/// A freehand line turned into a graph of time.
///
/// The hand's points are taken in the order drawn; a point at or before the time already
/// reached (the hand wobbling back) is passed over, since a graph has one value at each time.
/// The line is resampled every kStepS and smoothed by a centred mean over kSmoothHalf steps
/// either side (fewer at the ends), which leaves a straight stroke straight and takes out the
/// hand's tremble. It covers [startS(), endS()] of the run's time.
class Prediction {
public:
    /// Resampling step, s.
    static constexpr double kStepS = 0.05;
    /// Steps either side in the smoothing mean.
    static constexpr int kSmoothHalf = 3;

    /// No prediction.
    Prediction() = default;
    /// From the drawn points (t in s, value in m, or m/s with `velocity`). Empty where fewer than
    /// two points remain or they span less than kStepS.
    Prediction(std::span<const std::pair<double, double>> drawn, bool velocity);

    bool empty() const { return m_line.size() < 2; }
    bool velocity() const { return m_velocity; }
    double startS() const { return empty() ? 0 : m_line.front().first; }
    double endS() const { return empty() ? 0 : m_line.back().first; }
    /// The smoothed line, every kStepS over [startS(), endS()], for drawing and saving.
    const std::vector<std::pair<double, double>> &line() const { return m_line; }
    /// The line's value at `t` of the run, by straight pieces between its points; NaN outside it.
    double valueAt(double t) const;

    /// The line as a target of graph matching, whose time 0 is startS(): its position, or for a
    /// velocity line its velocity, is the drawn line.
    const TargetGraph &graph() const { return m_graph; }

private:
    std::vector<std::pair<double, double>> m_line;
    bool m_velocity = false;
    TargetGraph m_graph;
};

/// How close the run's samples (their t on the run's time) came to the prediction: graph
/// matching's own score of an attempt against its target, over the prediction's time.
MatchScore scorePrediction(const Prediction &prediction, std::span<const MatchSample> samples);

} // namespace vora
