#pragma once

// Graph matching: the class sees a target position-time graph, a pupil walks in front of the
// sensor to make their own graph follow it, and the attempt is scored by how far the pupil's
// graph stayed from the target's. Plain C++, knowing nothing of Qt, windows or ports.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace vora {

/// One piece of a target: x = x0 + v0 (t - t0) + a/2 (t - t0)² from t0 until the next piece
/// begins (or the target ends).
struct TargetSegment {
    double t0 = 0;  ///< where the piece begins, s
    double x0 = 0;  ///< position at t0, m
    double v0 = 0;  ///< velocity at t0, m/s
    double a = 0;   ///< acceleration, m/s²; 0 where the pupil walks at a constant speed
};

/// A target position-time graph over [0, duration()]: pieces that join without a jump in
/// position (a velocity may jump where the pupil stops or turns).
struct TargetGraph {
    std::vector<TargetSegment> segments;  ///< in order of t0, the first at 0
    double end = 0;                       ///< where the last piece ends: the target's duration, s

    double duration() const { return end; }
    /// Position at `t`, m. Before 0 the target stands at its start, after the end at its end.
    double position(double t) const;
    /// Velocity at `t`, m/s: the exact derivative of position(); where it jumps, the piece that
    /// begins at `t`. 0 outside [0, duration()], where the target stands.
    double velocity(double t) const;
    /// (t, position) or, with `velocity`, (t, velocity) every `step` s from 0, for drawing and
    /// for the table: both ends included, and where a piece begins, that moment too (in place of
    /// a step within a quarter step of it), so a line through the points bends where the target
    /// does. A step within a quarter step before the end gives way to it. Empty for a step not
    /// above 0.
    std::vector<std::pair<double, double>> sampled(double step, bool velocity) const;
};

/// The targets the class chooses from.
enum class TargetShape { StandStill, AwaySlow, Toward, AwayStopBack, SpeedUpAway, SlowDownToward, Random };

/// Every shape, in the order of the list the class chooses from.
inline constexpr TargetShape kTargetShapes[] = {
    TargetShape::StandStill,  TargetShape::AwaySlow,    TargetShape::Toward,         TargetShape::AwayStopBack,
    TargetShape::SpeedUpAway, TargetShape::SlowDownToward, TargetShape::Random,
};

/// The shape's name in that list (UTF-8), e.g. "Oddalaj się powoli".
const char *targetShapeName(TargetShape shape);

/// Shortest and longest target, s.
inline constexpr double kShortestTargetS = 5;
inline constexpr double kLongestTargetS = 60;
/// No target asks for more, m/s: a pupil walking, not running, in a classroom.
inline constexpr double kTargetMaxSpeed = 1.0;
/// Shortest piece of a random target, s: time enough to see it and to follow it.
inline constexpr double kRandomPieceMinS = 1.5;

/// A target of `shape` lasting `durationS` (kShortestTargetS to kLongestTargetS) that stays
/// inside [nearM, farM] and never asks for more than kTargetMaxSpeed. Each starts a tenth of the
/// range in from its ends, where a pupil can stand and the sensor still hears them well; speeds
/// are scaled down where the shape would not fit the range in `durationS`. The walking shapes
/// go at 0.1 m/s (away slowly) and 0.2 m/s (toward, away-stop-back); the speeding-up and
/// slowing-down ones cover the range with a steady acceleration. Random: 3 to 6 straight pieces
/// of kRandomPieceMinS or longer, some standing still, a new target for each `seed` (the same
/// on every machine). Throws std::invalid_argument for a duration outside its bounds or a range
/// that is not 0 <= nearM < farM.
TargetGraph makeTarget(TargetShape shape, double durationS, double nearM, double farM, std::uint32_t seed);

/// One measurement of the pupil during an attempt.
struct MatchSample {
    double t = 0;         ///< time since the attempt began, s
    double value = 0;     ///< the pupil's position, m, or velocity, m/s
    bool usable = true;   ///< false for a false echo or a velocity the analysis could not give
};

/// How well an attempt followed the target.
struct MatchScore {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    double rms = kNone;         ///< root mean square of pupil less target, m or m/s; NaN with no sample
    std::size_t samples = 0;    ///< usable samples inside the target's time
    double coveredShare = 0;    ///< 0 to 1: the part of the target's time the samples cover
    double score = 0;           ///< 0 to 100, to one decimal
};

/// What an RMS this large scores 0: 0.5 m for positions, 0.5 m/s for velocities.
inline constexpr double kMatchScale = 0.5;

/// Scores an attempt against the target's position (or, with `velocity`, its velocity) at the
/// samples' own times, over the usable samples inside [0, duration()]; the rest are left out.
///
/// Score = 100 × max(0, 1 − RMS / kMatchScale), rounded to one decimal: following the target
/// exactly scores 100, staying 10 cm off all the way 80, and half a metre off or worse 0.
///
/// Covered share: each sample covers half the step to each neighbour, but a step longer than
/// max(1 s, 5 × the median step) (the sensor was lost, or the pupil left its beam) covers
/// nothing. The first sample also covers back to the target's start when its step to the second
/// would reach it (no sample is missing before it), otherwise half that step; the last likewise
/// up to the end. Evenly spaced samples over the whole target cover 1, and a gap removes its
/// length. With no usable sample inside: RMS NaN, covered share 0, score 0.
MatchScore scoreAttempt(const TargetGraph &target, bool velocity, std::span<const MatchSample> samples);

/// The least covered share an attempt needs to be ranked: one that ended early scores only the
/// part it covered, and half a second of standing at the start would otherwise outrank a walk.
inline constexpr double kRankedShare = 0.9;

/// Whether `score` may be the best attempt: it has measurements and covered kRankedShare of the
/// target's time or more.
bool rankedAttempt(const MatchScore &score);

/// The best of `scores` (attempts at one target, on one kind of graph, in the order they were
/// made): the highest score among the ranked ones, the earliest of equal scores; -1 where none
/// is ranked.
int bestAttempt(std::span<const MatchScore> scores);

} // namespace vora
