#include "motionstart.h"

#include "motionanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vora {

namespace {

double median(std::vector<double> values)
{
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    double m = values[mid];
    if (values.size() % 2 == 0)
        m = (m + *std::max_element(values.begin(), values.begin() + mid)) / 2;
    return m;
}

/// Least squares of d = b τ (a push: the target leaves at a steady speed) or d = c τ² (a roll
/// from standing), b and c not negative, from the sums over the measurements after a trial
/// start: the smaller sum of squared residuals. Not both at once: a later start with a little
/// speed fits a roll nearly as well, and the start would drift late.
double leastSquaresAfter(double tt, double tttt, double dt, double dtt, double dd)
{
    double best = dd;  // b = c = 0: the target still resting
    if (tt > 0 && dt > 0)
        best = std::min(best, dd - dt * dt / tt);
    if (tttt > 0 && dtt > 0)
        best = std::min(best, dd - dtt * dtt / tttt);
    return best;
}

} // namespace

MotionStart::MotionStart(double thresholdM)
    : m_threshold(0)
{
    setThreshold(thresholdM);
}

void MotionStart::reset()
{
    setThreshold(m_threshold);
}

void MotionStart::setThreshold(double thresholdM)
{
    if (!(thresholdM > 0) || !std::isfinite(thresholdM))
        throw std::invalid_argument("the motion's threshold must be above 0");
    m_threshold = thresholdM;
    m_next = 0;
    m_restFrom = 0;
    m_restKnown = false;
    m_rest = m_noise = 0;
    m_beyond = m_side = 0;
    m_beyondFrom = 0;
    m_confirmed = false;
    m_started = false;
    m_firstBeyond = 0;
    m_startS = 0;
}

bool MotionStart::update(const MotionAnalysis &analysis)
{
    if (m_started)
        return true;
    const std::size_t end = std::min(analysis.echoesSettled(), analysis.size());
    // The resting level: the first kRestS of measurements (kRestMin at least) that stay within
    // kMaxRestSpreadM; a run that begins while the target still moves waits for it to stand.
    while (!m_restKnown) {
        std::vector<double> xs;
        std::size_t restEnd = m_restFrom;
        double firstT = NAN;
        for (; restEnd < end; ++restEnd) {
            const MotionSample s = analysis.at(restEnd);
            if (std::isnan(firstT))
                firstT = s.t;
            if (s.t - firstT > kRestS && int(xs.size()) >= kRestMin)
                break;
            if (!s.echo)
                xs.push_back(s.x);
        }
        if (restEnd == end)
            return false;  // not all in yet
        const double rest = median(xs);
        for (double &x : xs)
            x = std::abs(x - rest);
        const double noise = 1.4826 * median(xs);
        if (noise > kMaxRestSpreadM) {
            ++m_restFrom;
            continue;
        }
        m_rest = rest;
        m_noise = noise;
        m_restKnown = true;
        m_next = restEnd;
    }
    const double band = kNoiseSpreads * m_noise + m_threshold;
    for (; !m_confirmed && m_next < end; ++m_next) {
        const MotionSample s = analysis.at(m_next);
        if (s.echo)
            continue;
        const double off = s.x - m_rest;
        const int side = off > band ? 1 : off < -band ? -1 : 0;
        if (side == 0 || (m_beyond > 0 && side != m_side)) {
            m_beyond = 0;
            if (side == 0)
                continue;
        }
        if (m_beyond == 0) {
            m_side = side;
            m_beyondFrom = m_next;
        }
        if (++m_beyond == kConfirm) {
            m_confirmed = true;
            m_firstBeyond = m_beyondFrom;
            break;
        }
    }
    if (!m_confirmed || end == 0)
        return false;
    // The start is placed once the motion has shown its shape for kShapeS.
    const double tBeyond = analysis.at(m_firstBeyond).t;
    if (analysis.at(end - 1).t < tBeyond + kShapeS)
        return false;
    findStart(analysis, end - 1);
    m_started = true;
    return true;
}

void MotionStart::findStart(const MotionAnalysis &analysis, std::size_t last)
{
    const double tBeyond = analysis.at(m_firstBeyond).t;
    std::vector<double> ts, ds;
    const double band = kNoiseSpreads * m_noise + m_threshold;
    for (std::size_t i = 0; i <= last; ++i) {
        const MotionSample s = analysis.at(i);
        if (s.echo || s.t < tBeyond - kLookBackS)
            continue;
        // Before the motion, a distance beyond the band was a stray echo, never the target.
        if (i < m_firstBeyond && std::abs(s.x - m_rest) > band)
            continue;
        ts.push_back(s.t);
        ds.push_back(m_side * (s.x - m_rest));
    }
    // The start lies after the last measurement at rest that comes before the first beyond.
    double best = std::numeric_limits<double>::infinity();
    m_startS = tBeyond;
    const int steps = int(std::ceil((tBeyond - ts.front()) / kStartStepS));
    for (int k = 0; k <= steps; ++k) {
        const double t0 = std::min(tBeyond, ts.front() + k * kStartStepS);
        double before = 0, tt = 0, tttt = 0, dt = 0, dtt = 0, dd = 0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            const double d = ds[i];
            const double tau = ts[i] - t0;
            if (tau <= 0) {
                before += d * d;
                continue;
            }
            const double tau2 = tau * tau;
            tt += tau2;
            tttt += tau2 * tau2;
            dt += d * tau;
            dtt += d * tau2;
            dd += d * d;
        }
        const double total = before + leastSquaresAfter(tt, tttt, dt, dtt, dd);
        if (total < best) {
            best = total;
            m_startS = t0;
        }
    }
}

} // namespace vora
