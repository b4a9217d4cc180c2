#include "graphmatch.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace vora {

namespace {

/// Speed of the slow walk away, m/s.
constexpr double kSlowSpeed = 0.1;
/// Speed of the steady walks toward and of away-stop-back, m/s.
constexpr double kSteadySpeed = 0.2;
/// How far in from the range's ends every target keeps, as a share of the range: the pupil
/// starts where they can stand, and the sensor hears them well all the way.
constexpr double kInset = 0.1;
/// A random piece stands still about this often (never twice running).
constexpr double kStandShare = 0.2;
/// A random piece that moves goes at least this share of the range...
constexpr double kRandomLeastMove = 0.25;
/// ...and differs from the piece before by at least this speed, m/s: two pieces at nearly
/// one speed would read as one.
constexpr double kRandomLeastChange = 0.1;
/// A gap between samples counts from this long a step, s...
constexpr double kGapLeastS = 1.0;
/// ...or this many median steps, whichever is longer.
constexpr double kGapSteps = 5;

/// The piece of `target` in force at `t` (clamped to the target's time).
const TargetSegment &segmentAt(const TargetGraph &target, double t)
{
    const auto after = std::upper_bound(target.segments.begin(), target.segments.end(), t,
                                        [](double time, const TargetSegment &s) { return time < s.t0; });
    return after == target.segments.begin() ? target.segments.front() : *(after - 1);
}

/// A number in [0, 1) from the generator's own output: std::uniform_real_distribution is free to
/// differ between standard libraries, and a seed must give the class the same target everywhere.
double uniform(std::mt19937 &random)
{
    return double(random()) / 4294967296.0;
}

/// Random: 3 to 6 straight pieces of kRandomPieceMinS or longer, each beginning on a tenth of a
/// second, between `lo` and `hi`.
TargetGraph randomTarget(double durationS, double lo, double hi, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const double span = hi - lo;
    const int most = std::min(6, int(std::floor(durationS / kRandomPieceMinS + 1e-9)));
    const int pieces = 3 + std::min(most - 3, int(uniform(random) * (most - 2)));

    // Lengths in tenths of a second: each the shortest, then the rest handed out a tenth at a time.
    std::vector<long> tenths(std::size_t(pieces), std::lround(kRandomPieceMinS * 10));
    const long spare = std::lround(std::floor((durationS - pieces * kRandomPieceMinS) * 10 + 1e-9));
    for (long k = 0; k < spare; ++k)
        ++tenths[std::size_t(uniform(random) * pieces)];

    TargetGraph target;
    target.end = durationS;
    double x = lo + uniform(random) * span;
    double lastV = 0;
    long startTenths = 0;
    for (int i = 0; i < pieces; ++i) {
        const double t0 = double(startTenths) / 10;
        startTenths += tenths[std::size_t(i)];
        const double length = (i + 1 == pieces ? durationS : double(startTenths) / 10) - t0;
        double v = 0;
        const bool stands = i > 0 && lastV != 0 && uniform(random) < kStandShare;
        for (int attempt = 0; !stands && attempt < 100; ++attempt) {
            const double to = lo + uniform(random) * span;
            // Whole centimetres a second, towards zero: the piece ends between here and `to`.
            const double tried = std::trunc(std::clamp((to - x) / length, -kTargetMaxSpeed, kTargetMaxSpeed) * 100) / 100;
            if (std::abs(to - x) >= kRandomLeastMove * span && tried != 0
                && std::abs(tried - lastV) >= kRandomLeastChange) {
                v = tried;
                break;
            }
        }
        target.segments.push_back({t0, x, v, 0});
        x = std::clamp(x + v * length, lo, hi);
        lastV = v;
    }
    return target;
}

} // namespace

double TargetGraph::position(double t) const
{
    if (segments.empty())
        return 0;
    t = std::clamp(t, 0.0, end);
    const TargetSegment &s = segmentAt(*this, t);
    const double tau = t - s.t0;
    return s.x0 + s.v0 * tau + 0.5 * s.a * tau * tau;
}

double TargetGraph::velocity(double t) const
{
    if (segments.empty() || t < 0 || t > end)
        return 0;
    const TargetSegment &s = segmentAt(*this, t);
    return s.v0 + s.a * (t - s.t0);
}

std::vector<std::pair<double, double>> TargetGraph::sampled(double step, bool velocity) const
{
    std::vector<std::pair<double, double>> points;
    if (!(step > 0) || segments.empty())
        return points;
    const double keepOff = step / 4;
    std::vector<double> times;
    for (long i = 0;; ++i) {
        const double t = double(i) * step;
        if (t >= end - keepOff)
            break;
        times.push_back(t);
    }
    const std::size_t steps = times.size();
    for (std::size_t k = 1; k < segments.size(); ++k) {
        // A bend on a step (as good as) takes its place, so the point tells the new piece's speed.
        const double t0 = segments[k].t0;
        const auto nearest = std::size_t(std::max(0.0, std::round(t0 / step)));
        if (end - t0 < keepOff)
            continue;
        if (nearest < steps && std::abs(t0 - times[nearest]) < keepOff)
            times[nearest] = t0;
        else
            times.push_back(t0);
    }
    times.push_back(end);
    std::sort(times.begin(), times.end());
    points.reserve(times.size());
    for (double t : times)
        points.emplace_back(t, velocity ? this->velocity(t) : position(t));
    return points;
}

const char *targetShapeName(TargetShape shape)
{
    switch (shape) {
    case TargetShape::StandStill:
        return "Stój w miejscu";
    case TargetShape::AwaySlow:
        return "Oddalaj się powoli";
    case TargetShape::Toward:
        return "Zbliżaj się ze stałą prędkością";
    case TargetShape::AwayStopBack:
        return "Oddal się, zatrzymaj, wróć";
    case TargetShape::SpeedUpAway:
        return "Oddalaj się coraz szybciej";
    case TargetShape::SlowDownToward:
        return "Zbliżaj się coraz wolniej";
    case TargetShape::Random:
        return "Losowy";
    }
    return "";
}

TargetGraph makeTarget(TargetShape shape, double durationS, double nearM, double farM, std::uint32_t seed)
{
    if (!(durationS >= kShortestTargetS && durationS <= kLongestTargetS))
        throw std::invalid_argument("target duration out of bounds");
    if (!(nearM >= 0 && nearM < farM) || !std::isfinite(farM))
        throw std::invalid_argument("target range is not 0 <= near < far");
    const double lo = nearM + kInset * (farM - nearM);
    const double hi = farM - kInset * (farM - nearM);
    const double span = hi - lo;
    const double d = durationS;

    TargetGraph target;
    target.end = d;
    switch (shape) {
    case TargetShape::StandStill:
        target.segments = {{0, (lo + hi) / 2, 0, 0}};
        break;
    case TargetShape::AwaySlow:
        target.segments = {{0, lo, std::min(kSlowSpeed, span / d), 0}};
        break;
    case TargetShape::Toward:
        target.segments = {{0, hi, -std::min(kSteadySpeed, span / d), 0}};
        break;
    case TargetShape::AwayStopBack: {
        const double third = d / 3;
        const double v = std::min(kSteadySpeed, span / third);
        target.segments = {{0, lo, v, 0}, {third, lo + v * third, 0, 0}, {2 * third, lo + v * third, -v, 0}};
        break;
    }
    case TargetShape::SpeedUpAway: {
        // From standing, across the range, at most walking pace at the end.
        const double a = std::min(2 * span / (d * d), kTargetMaxSpeed / d);
        target.segments = {{0, lo, 0, a}};
        break;
    }
    case TargetShape::SlowDownToward: {
        // Across the range, coming to a stop at the end.
        const double v0 = std::min(2 * span / d, kTargetMaxSpeed);
        target.segments = {{0, hi, -v0, v0 / d}};
        break;
    }
    case TargetShape::Random:
        return randomTarget(d, lo, hi, seed);
    }
    return target;
}

MatchScore scoreAttempt(const TargetGraph &target, bool velocity, std::span<const MatchSample> samples)
{
    MatchScore result;
    const double end = target.duration();
    std::vector<double> times;
    double sumSquares = 0;
    for (const MatchSample &sample : samples) {
        if (!sample.usable || !(sample.t >= 0 && sample.t <= end) || !std::isfinite(sample.value))
            continue;
        const double off = sample.value - (velocity ? target.velocity(sample.t) : target.position(sample.t));
        sumSquares += off * off;
        times.push_back(sample.t);
    }
    result.samples = times.size();
    if (times.empty())
        return result;
    result.rms = std::sqrt(sumSquares / double(times.size()));
    result.score = std::round(1000 * std::max(0.0, 1 - result.rms / kMatchScale)) / 10;

    if (times.size() < 2 || !(end > 0))
        return result;  // a lone sample has no step to cover
    std::sort(times.begin(), times.end());
    std::vector<double> steps(times.size() - 1);
    for (std::size_t i = 0; i + 1 < times.size(); ++i)
        steps[i] = times[i + 1] - times[i];
    std::vector<double> ordered = steps;
    const auto middle = ordered.begin() + std::ptrdiff_t(ordered.size() / 2);
    std::nth_element(ordered.begin(), middle, ordered.end());
    double median = *middle;
    if (ordered.size() % 2 == 0)
        median = (median + *std::max_element(ordered.begin(), middle)) / 2;
    const double gap = std::max(kGapLeastS, kGapSteps * median);

    double covered = 0;
    for (double step : steps)
        if (step <= gap)
            covered += step;
    // An end sample's own step, or the usual one where that step is a gap.
    const auto outer = [&](double toEnd, double step) {
        if (step > gap)
            step = median;
        return toEnd <= step ? toEnd : step / 2;
    };
    covered += outer(times.front(), steps.front());
    covered += outer(end - times.back(), steps.back());
    result.coveredShare = std::clamp(covered / end, 0.0, 1.0);
    return result;
}

bool rankedAttempt(const MatchScore &score)
{
    // A share is a sum of steps over the target's length: a full walk may fall short of the
    // threshold by rounding alone.
    return score.samples > 0 && score.coveredShare >= kRankedShare - 1e-9;
}

int bestAttempt(std::span<const MatchScore> scores)
{
    int best = -1;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (rankedAttempt(scores[i]) && (best < 0 || scores[i].score > scores[std::size_t(best)].score))
            best = int(i);
    return best;
}

} // namespace vora
