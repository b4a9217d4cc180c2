#include "motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace vora::sim {

namespace {

constexpr double kWalkNearMm = 500;     // closest the walker comes, mm
constexpr double kWalkFarMm = 1500;     // farthest the walker goes, mm
constexpr double kWalkSpeedMmPerS = 500;
constexpr double kCartTopMm = 300;      // where the cart is let go, mm
constexpr double kCartBottomMm = 2000;  // end of the ramp, mm
constexpr double kCartAccelMmPerS2 = 250;
constexpr double kCartRestS = 1.0;      // the cart waits at the top before each run, s
constexpr double kPendulumRestMm = 800;
constexpr double kPendulumAmplitudeMm = 150;
constexpr double kPendulumPeriodS = 2.0;
constexpr double kBallTopMm = 300;      // where the ball is let go, below the sensor, mm
constexpr double kBallFloorMm = 2000;   // the floor, mm
constexpr double kGravityMmPerS2 = 9810;
constexpr double kRestitution = 0.8;    // of the speed, at each bounce
constexpr double kBallLowestMmPerS = 1000;  // a bounce slower than this is the last: the ball lies still
constexpr double kBallRestS = 1.0;      // held at the top before each drop, and lying on the floor after, s

/// The ball's flights: the drop, then one per bounce, each starting at the floor but the first.
struct BallFlights {
    double dropS = 0;             ///< the fall from the top to the floor, s
    double impactMmPerS = 0;      ///< the speed at the first impact, mm/s
    double bouncesS = 0;          ///< all the flights after bounces together, s
    BallFlights()
    {
        dropS = std::sqrt(2 * (kBallFloorMm - kBallTopMm) / kGravityMmPerS2);
        impactMmPerS = kGravityMmPerS2 * dropS;
        for (double speed = kRestitution * impactMmPerS; speed >= kBallLowestMmPerS; speed *= kRestitution)
            bouncesS += 2 * speed / kGravityMmPerS2;
    }
};

} // namespace

bool profileFromName(std::string_view name, Profile &profile)
{
    if (name == "walk")
        profile = Profile::Walk;
    else if (name == "cart")
        profile = Profile::Cart;
    else if (name == "pendulum")
        profile = Profile::Pendulum;
    else if (name == "ball")
        profile = Profile::Ball;
    else
        return false;
    return true;
}

TargetState targetState(Profile profile, double seconds)
{
    switch (profile) {
    case Profile::Walk: {
        const double leg = (kWalkFarMm - kWalkNearMm) / kWalkSpeedMmPerS;  // one way, s
        const double phase = std::fmod(seconds, 2 * leg);
        const bool out = phase < leg;
        const double along = out ? phase : 2 * leg - phase;
        return {kWalkNearMm + along * kWalkSpeedMmPerS, out ? kWalkSpeedMmPerS : -kWalkSpeedMmPerS, 0};
    }
    case Profile::Cart: {
        const double run = std::sqrt(2 * (kCartBottomMm - kCartTopMm) / kCartAccelMmPerS2);  // s
        const double phase = std::fmod(seconds, kCartRestS + run);
        const double rolling = phase - kCartRestS;
        if (rolling < 0)
            return {kCartTopMm, 0, 0};
        return {kCartTopMm + 0.5 * kCartAccelMmPerS2 * rolling * rolling, kCartAccelMmPerS2 * rolling,
                kCartAccelMmPerS2};
    }
    case Profile::Ball: {
        // Away from the sensor (down) is positive: gravity too. Held at the top, dropped, its
        // bounces, lying on the floor, then taken back up to the top.
        static const BallFlights flights;
        const double cycle = kBallRestS + flights.dropS + flights.bouncesS + kBallRestS;
        double phase = std::fmod(seconds, cycle) - kBallRestS;
        if (phase < 0)
            return {kBallTopMm, 0, 0};
        if (phase < flights.dropS)
            return {kBallTopMm + kGravityMmPerS2 * phase * phase / 2, kGravityMmPerS2 * phase, kGravityMmPerS2};
        phase -= flights.dropS;
        for (double speed = kRestitution * flights.impactMmPerS; speed >= kBallLowestMmPerS; speed *= kRestitution) {
            const double flightS = 2 * speed / kGravityMmPerS2;
            if (phase < flightS)
                return {kBallFloorMm - speed * phase + kGravityMmPerS2 * phase * phase / 2, -speed + kGravityMmPerS2 * phase,
                        kGravityMmPerS2};
            phase -= flightS;
        }
        return {kBallFloorMm, 0, 0};
    }
    case Profile::Pendulum: {
        const double omega = 2 * std::numbers::pi / kPendulumPeriodS;  // 1/s
        return {kPendulumRestMm + kPendulumAmplitudeMm * std::sin(omega * seconds),
                kPendulumAmplitudeMm * omega * std::cos(omega * seconds),
                -kPendulumAmplitudeMm * omega * omega * std::sin(omega * seconds)};
    }
    }
    return {};
}

FollowedWalk::FollowedWalk(std::vector<vora::TargetRow> rows, double lagS)
    : m_rows(std::move(rows))
    , m_lagS(lagS)
{
    if (m_rows.empty())
        throw std::invalid_argument("a followed walk needs at least one row");
}

void FollowedWalk::start(double seconds)
{
    m_fromMm = stateAt(seconds).mm;
    m_startS = seconds;
    m_started = true;
}

TargetState FollowedWalk::stateAt(double seconds) const
{
    const double firstMm = m_rows.front().x * 1000;
    if (!m_started)
        return {firstMm, 0, 0};
    const double sinceStart = seconds - m_startS;
    if (sinceStart < kCountdownS) {
        // Back to the first position during the countdown (nowhere to go on the first Start).
        const double mmPerS = (firstMm - m_fromMm) / kCountdownS;
        return {m_fromMm + mmPerS * std::max(0.0, sinceStart), mmPerS, 0};
    }
    return onTable(sinceStart - kCountdownS - m_lagS);  // the table counts from the attempt's start
}

TargetState FollowedWalk::onTable(double t) const
{
    // Before the first row the pupil waits there, after the last one they stay.
    if (t < m_rows.front().t)
        return {m_rows.front().x * 1000, 0, 0};
    const auto after = std::upper_bound(m_rows.begin(), m_rows.end(), t,
                                        [](double time, const vora::TargetRow &row) { return time < row.t; });
    if (after == m_rows.end())
        return {m_rows.back().x * 1000, 0, 0};
    const vora::TargetRow &from = *(after - 1);
    const double mmPerS = (after->x - from.x) / (after->t - from.t) * 1000;
    return {from.x * 1000 + mmPerS * (t - from.t), mmPerS, 0};
}

Motion::Motion(Profile profile, double noiseMm, std::uint32_t seed, double echoMm)
    : m_profile(profile)
    , m_noiseMm(noiseMm)
    , m_echoMm(echoMm)
    , m_random(seed)
{
}

std::string Motion::frameAt(std::int64_t elapsedMs, std::int64_t sensorMs, bool falseEcho)
{
    return frameFor(targetState(m_profile, double(elapsedMs) / 1000.0).mm, sensorMs, falseEcho);
}

std::string Motion::frameFor(double mm, std::int64_t sensorMs, bool falseEcho)
{
    if (m_noiseMm > 0)
        mm += m_noiseMm * m_noise(m_random);
    if (falseEcho)
        mm += m_echoMm;
    // The sensor reports whole millimetres and never a negative distance.
    const long long shown = std::max(0LL, std::llround(mm));
    return "YY" + std::to_string(shown) + "T" + std::to_string(sensorMs) + "E";
}

} // namespace vora::sim
