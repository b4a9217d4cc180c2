#pragma once

#include "targettable.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vora::sim {

/// How the target in front of the sensor moves.
enum class Profile {
    Walk,      ///< a person walking to and fro between 0.5 m and 1.5 m at 0.5 m/s
    Cart,      ///< a cart rolling down a ramp from 0.3 m to 2.0 m, accelerating, then put back
    Pendulum,  ///< a pendulum swinging 0.15 m either side of 0.8 m, 2 s a swing
    Ball,      ///< a ball dropped 0.3 m below the sensor, bouncing on the floor at 2.0 m, again and again
};

/// The profile named `name` ("walk", "cart", "pendulum", "ball"); false when there is none.
bool profileFromName(std::string_view name, Profile &profile);

/// Where the target truly is and how it moves at one moment.
struct TargetState {
    double mm = 0;        ///< distance from the sensor, mm
    double mmPerS = 0;    ///< velocity, away from the sensor positive, mm/s
    double mmPerS2 = 0;   ///< acceleration, mm/s²
};

/// The target's true state at `seconds` after the start. Where the motion turns or jumps (the
/// walker's turn, the cart put back at the top) it gives the state just after.
TargetState targetState(Profile profile, double seconds);

/// How long the station counts down between the pupil pressing Start and the attempt, s.
inline constexpr double kCountdownS = 3;

/// A pupil walking a graph-matching target's table. They stand at its first position until they
/// press Start; after the station's countdown and their own lag they follow the rows, straight
/// from one to the next, then stand at the last position. Pressing Start again during or after
/// a walk sends them back to the first position (straight, over the countdown) to walk it anew.
class FollowedWalk {
public:
    /// `rows`: the table, at least one row, times rising; `lagS`: how late the pupil reacts, s.
    FollowedWalk(std::vector<vora::TargetRow> rows, double lagS);

    /// The pupil pressed Start at `seconds` of the simulation's time.
    void start(double seconds);

    /// Where the pupil is at `seconds` of the simulation's time. Where the walk bends it gives
    /// the state just after.
    TargetState stateAt(double seconds) const;

private:
    /// Where the table puts the pupil `t` s after the attempt began, and how fast they go.
    TargetState onTable(double t) const;

    std::vector<vora::TargetRow> m_rows;  ///< the target's table
    double m_lagS;                        ///< the pupil's reaction after the countdown, s
    bool m_started = false;               ///< Start has been pressed at least once
    double m_startS = 0;                  ///< simulation time of the last Start, s
    double m_fromMm = 0;                  ///< where the pupil was at that Start, mm
};

/// The frames the sensor sends about a moving target, with measurement noise and, when asked
/// for, false echoes.
class Motion {
public:
    /// `echoMm`: how much farther than the measured distance a false echo reads, mm.
    Motion(Profile profile, double noiseMm, std::uint32_t seed, double echoMm = 100);

    /// The frame measured at `elapsedMs` after the start, stamped with `sensorMs` of the sensor's
    /// own clock: "YY<mm>T<ms>E". With `falseEcho` the frame reads echoMm beyond what was
    /// measured, as when the sound comes back from something behind the target. The noise is
    /// drawn either way, so a run with false echoes differs from the same run without them in
    /// those frames alone.
    std::string frameAt(std::int64_t elapsedMs, std::int64_t sensorMs, bool falseEcho = false);

    /// The same about a target whose true distance is `mm`, for targets no profile describes.
    std::string frameFor(double mm, std::int64_t sensorMs, bool falseEcho = false);

private:
    Profile m_profile;                    ///< the target's movement
    double m_noiseMm;                     ///< standard deviation of the measurement noise, mm
    double m_echoMm;                      ///< how far a false echo reads beyond the measured distance, mm
    std::mt19937 m_random;                ///< seeded, so a run can be repeated
    std::normal_distribution<double> m_noise{0.0, 1.0};
};

} // namespace vora::sim
