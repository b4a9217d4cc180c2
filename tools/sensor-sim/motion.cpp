#include "motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

} // namespace

bool profileFromName(std::string_view name, Profile &profile)
{
    if (name == "walk")
        profile = Profile::Walk;
    else if (name == "cart")
        profile = Profile::Cart;
    else if (name == "pendulum")
        profile = Profile::Pendulum;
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
    case Profile::Pendulum: {
        const double omega = 2 * std::numbers::pi / kPendulumPeriodS;  // 1/s
        return {kPendulumRestMm + kPendulumAmplitudeMm * std::sin(omega * seconds),
                kPendulumAmplitudeMm * omega * std::cos(omega * seconds),
                -kPendulumAmplitudeMm * omega * omega * std::sin(omega * seconds)};
    }
    }
    return {};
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
    double mm = targetState(m_profile, double(elapsedMs) / 1000.0).mm;
    if (m_noiseMm > 0)
        mm += m_noiseMm * m_noise(m_random);
    if (falseEcho)
        mm += m_echoMm;
    // The sensor reports whole millimetres and never a negative distance.
    const long long shown = std::max(0LL, std::llround(mm));
    return "YY" + std::to_string(shown) + "T" + std::to_string(sensorMs) + "E";
}

} // namespace vora::sim
