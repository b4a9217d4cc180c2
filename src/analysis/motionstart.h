#pragma once

// Where a run's motion begins: the class starts the sensor, then lets the cart go whenever it is
// ready, and the analysis puts t = 0 where the cart left its place rather than where someone
// clicked. Plain C++, knowing nothing of Qt, windows or ports.

#include <cstddef>

namespace vora {

class MotionAnalysis;

/// Watches a run's measurements, as they arrive, for the moment the target leaves where it rested.
///
/// Where it rested: the median of the distances of the run's first kRestS (kRestMin measurements
/// at least) whose robust spread is within kMaxRestSpreadM, later ones where the target was
/// still moving when the run began; the noise: the robust spread of those distances about it, kNoiseSpreads of them
/// making the band the resting target stays in. The motion is found once kConfirm measurements
/// in a row lie beyond the band by more than the threshold, all on one side. False echoes (as
/// the motion analysis flags them) are passed over, and kConfirm in a row means an echo the
/// filter let through (or the filter switched off) never starts the motion either: it is one
/// frame. Only measurements whose echo flags have settled are looked at.
///
/// The moment the motion began is then found between the last measurements at rest and the
/// first beyond: the resting level until t0 and b (t - t0) or c (t - t0)² after it (b, c not
/// negative: a push or a roll from standing), t0 the one of least squares over the
/// measurements of up to kLookBackS before the first beyond until kShapeS after it (then
/// started() turns true). A cart that starts from standing takes several frames to move as far
/// as the threshold; this puts t0 where it started.
class MotionStart {
public:
    /// How far beyond the noise the distance must move, m, unless set otherwise.
    static constexpr double kDefaultThresholdM = 0.010;
    /// The run's first this many seconds give the resting level...
    static constexpr double kRestS = 0.5;
    /// ...and at least this many measurements.
    static constexpr int kRestMin = 5;
    /// A stretch whose distances spread more than this (robustly) is no rest: the target moved,
    /// or a hand was still placing it, m. The sensor's own noise is a few millimetres.
    static constexpr double kMaxRestSpreadM = 0.005;
    /// The band the resting target's distances stay in: this many robust spreads either side.
    static constexpr double kNoiseSpreads = 3;
    /// Measurements in a row beyond the band that start the motion.
    static constexpr int kConfirm = 3;
    /// How far back before the first measurement beyond the start is looked for, s.
    static constexpr double kLookBackS = 2;
    /// How long after the first measurement beyond the start is placed, s: a cart that rolls
    /// from standing has by then moved far enough for its curve to say where it began.
    static constexpr double kShapeS = 1.0;
    /// How finely the start is placed, s.
    static constexpr double kStartStepS = 0.001;
    /// What the analysis window keeps before the start, so that the start itself is seen, s.
    static constexpr double kKeptBeforeS = 0.5;

    /// Throws std::invalid_argument for a threshold that is not above 0 or not finite.
    explicit MotionStart(double thresholdM = kDefaultThresholdM);

    /// Forgets the run: the next update() looks at its measurements from the first.
    void reset();
    /// A new threshold; forgets the run, as reset() does. Throws as the constructor does.
    void setThreshold(double thresholdM);
    double threshold() const { return m_threshold; }

    /// Looks at the measurements of `analysis` not yet looked at; true once the motion started.
    /// The analysis must be the same run as in the calls before (reset() between runs).
    bool update(const MotionAnalysis &analysis);

    /// Whether the motion has started.
    bool started() const { return m_started; }
    /// Whether the resting level is known (kRestS of measurements have come).
    bool resting() const { return m_restKnown; }
    /// The first of the kConfirm measurements beyond the band (only once started()).
    std::size_t firstBeyond() const { return m_firstBeyond; }
    /// When the motion began, s on the run's own time (only once started()).
    double startS() const { return m_startS; }
    /// The resting distance, m, and the noise's robust spread, m (only once resting()).
    double restM() const { return m_rest; }
    double noiseM() const { return m_noise; }

private:
    void findStart(const MotionAnalysis &analysis, std::size_t last);

    double m_threshold;
    std::size_t m_next = 0;         ///< the next measurement to look at
    std::size_t m_restFrom = 0;     ///< where the stretch tried for the resting level begins
    bool m_restKnown = false;
    double m_rest = 0;
    double m_noise = 0;
    int m_beyond = 0;               ///< measurements in a row beyond the band so far
    int m_side = 0;                 ///< +1 away from the sensor, -1 toward it
    std::size_t m_beyondFrom = 0;   ///< the first of them
    bool m_confirmed = false;      ///< kConfirm in a row were beyond; the start not yet placed
    bool m_started = false;
    std::size_t m_firstBeyond = 0;
    double m_startS = 0;
};

} // namespace vora
