#include "motionanalysis.h"
#include "bothatonce.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vora {

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

/// A polynomial in the scaled time u: y = b0 + b1 u + b2 u² + b3 u³, y relative to the
/// distance the fit was centred on.
struct Polynomial {
    double b0 = 0;
    double b1 = 0;
    double b2 = 0;
    double b3 = 0;
};

/// Where less than this share of the sum of u⁶ is left for the cubic's last pivot, the times
/// pin a cubic down so loosely (readings bunched together, far from the others) that the
/// normal equations lose more digits than the derivatives can spare: such a window is fitted
/// with a parabola. Readings evenly spaced or jittered by ±40 % leave 0.005 and more.
constexpr double kSmallestPivot = 1e-4;

/// The sums the normal equations of a least-squares fit through n points (u, y - centre) are
/// made of: powers of u up to the sixth, and y against powers up to the third.
struct Moments {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0;
    double t0 = 0, t1 = 0, t2 = 0, t3 = 0;
};

Moments momentsOf(const double *u, const double *y, double centre, int n)
{
    Moments m;
    m.s0 = double(n);
    for (int j = 0; j < n; ++j) {
        const double uj = u[j];
        const double u2 = uj * uj;
        const double u3 = u2 * uj;
        const double yj = y[j] - centre;
        m.s1 += uj;
        m.s2 += u2;
        m.s3 += u3;
        m.s4 += u2 * u2;
        m.s5 += u2 * u3;
        m.s6 += u3 * u3;
        m.t0 += yj;
        m.t1 += yj * uj;
        m.t2 += yj * u2;
        m.t3 += yj * u3;
    }
    return m;
}

/// Least-squares cubic from the moments' normal equations. The unknowns are taken in two pairs,
/// the even powers' coefficients and the odd ones', each pair solved in closed form: on times
/// centred in the window the pairs are nearly independent, so this elimination is as stable as
/// Cholesky's, and its chain of divisions, which sets the pace of a full recompute, is two long
/// instead of a dozen. False where the times leave the cubic too small a pivot.
bool fitCubic(const Moments &m, Polynomial &p)
{
    const auto &[s0, s1, s2, s3, s4, s5, s6, t0, t1, t2, t3] = m;
    // The normal equations [E C; C' O] (b0 b2 | b1 b3) = (t0 t2 | t1 t3), with E = [n s2; s2 s4],
    // C = [s1 s3; s3 s5] and O = [s2 s4; s4 s6]. First the even pair is eliminated: W = E⁻¹ C,
    // w = E⁻¹ (t0 t2); then the odd pair solves (O - C'W) (b1 b3) = (t1 t3) - C'w, and b2 follows.
    const double perE = 1 / (s0 * s4 - s2 * s2);
    const double w00 = (s4 * s1 - s2 * s3) * perE;
    const double w01 = (s4 * s3 - s2 * s5) * perE;
    const double w10 = (s0 * s3 - s2 * s1) * perE;
    const double w11 = (s0 * s5 - s2 * s3) * perE;
    const double w0 = (s4 * t0 - s2 * t2) * perE;
    const double w1 = (s0 * t2 - s2 * t0) * perE;
    const double o11 = s2 - (s1 * w00 + s3 * w10);
    const double o13 = s4 - (s1 * w01 + s3 * w11);
    const double o33 = s6 - (s3 * w01 + s5 * w11);
    const double r1 = t1 - (s1 * w0 + s3 * w1);
    const double r3 = t3 - (s3 * w0 + s5 * w1);
    const double det = o11 * o33 - o13 * o13;
    // det / o11 is the pivot u³ leaves once 1, u and u² are taken out.
    if (!(o11 > 0) || !(det > kSmallestPivot * s6 * o11))
        return false;
    const double perDet = 1 / det;
    p.b1 = (o33 * r1 - o13 * r3) * perDet;
    p.b3 = (o11 * r3 - o13 * r1) * perDet;
    p.b2 = w1 - (w10 * p.b1 + w11 * p.b3);
    p.b0 = w0 - (w00 * p.b1 + w01 * p.b3);
    return true;
}

/// Least-squares quadratic from the moments' normal equations, solved by Cholesky: for three
/// measurements, where a cubic would have nothing left over to fit, and for windows whose times
/// pin a cubic down too loosely.
void fitQuadratic(const Moments &m, Polynomial &p)
{
    const double l11 = std::sqrt(m.s0);
    const double l21 = m.s1 / l11;
    const double l31 = m.s2 / l11;
    const double l22 = std::sqrt(m.s2 - l21 * l21);
    const double l32 = (m.s3 - l31 * l21) / l22;
    const double l33 = std::sqrt(m.s4 - l31 * l31 - l32 * l32);
    const double z1 = m.t0 / l11;
    const double z2 = (m.t1 - l21 * z1) / l22;
    const double z3 = (m.t2 - l31 * z1 - l32 * z2) / l33;
    p.b3 = 0;
    p.b2 = z3 / l33;
    p.b1 = (z2 - l32 * p.b2) / l22;
    p.b0 = (z1 - l21 * p.b1 - l31 * p.b2) / l11;
}

} // namespace

/// Per measurement: the sensor clock, the distance, the fitted derivatives, the spike filter's
/// offset and flags, in blocks that never move, so that a long run never stalls a tick by
/// copying everything it holds.
struct MotionAnalysis::Store {
    static constexpr int kBlockBits = 16;
    static constexpr std::size_t kBlock = std::size_t(1) << kBlockBits;
    static constexpr std::size_t kMask = kBlock - 1;

    /// The spike filter's judgement. A fit only reads it: the fits of a long run, spread over
    /// threads, then never write where another one reads.
    enum Flag : std::uint8_t {
        kEcho = 1,      ///< a false echo, left out of the fits
        kDoubtful = 4,  ///< the neighbours disagree with each other: the distance is not judged
    };

    struct Block {
        std::int32_t ms[kBlock];      ///< sensor clock, ms
        double x[kBlock];             ///< distance, m
        double v[kBlock];             ///< velocity, m/s, NaN for none
        double a[kBlock];             ///< acceleration, m/s², NaN for none
        float r[kBlock];              ///< offset from the lines through the neighbours, m
        std::uint16_t step[kBlock];   ///< median step when the measurement came, ms; 0 for none yet
        std::uint8_t flags[kBlock];   ///< Flag bits
        std::uint8_t autoSpan[kBlock];  ///< the automatic spans in force, as chooseAutoSpans() gives them
        bool edge[kBlock];            ///< v or a fitted off-centre
    };

    std::vector<std::unique_ptr<Block>> blocks;
    std::size_t size = 0;

    Block &blockOf(std::size_t i) { return *blocks[i >> kBlockBits]; }
    const Block &blockOf(std::size_t i) const { return *blocks[i >> kBlockBits]; }
    std::int32_t ms(std::size_t i) const { return blockOf(i).ms[i & kMask]; }
    double x(std::size_t i) const { return blockOf(i).x[i & kMask]; }
    double &v(std::size_t i) { return blockOf(i).v[i & kMask]; }
    double &a(std::size_t i) { return blockOf(i).a[i & kMask]; }
    float &r(std::size_t i) { return blockOf(i).r[i & kMask]; }
    float r(std::size_t i) const { return blockOf(i).r[i & kMask]; }
    std::uint16_t step(std::size_t i) const { return blockOf(i).step[i & kMask]; }
    std::uint8_t autoSpan(std::size_t i) const { return blockOf(i).autoSpan[i & kMask]; }
    std::uint8_t &autoSpan(std::size_t i) { return blockOf(i).autoSpan[i & kMask]; }
    std::uint8_t &flags(std::size_t i) { return blockOf(i).flags[i & kMask]; }
    std::uint8_t flags(std::size_t i) const { return blockOf(i).flags[i & kMask]; }
    bool &edge(std::size_t i) { return blockOf(i).edge[i & kMask]; }
    bool echo(std::size_t i) const { return flags(i) & kEcho; }

    void push(std::int32_t timeMs, double distanceM, std::int32_t stepMs, int autoSpanIndex)
    {
        if ((size >> kBlockBits) == blocks.size())
            blocks.push_back(std::make_unique_for_overwrite<Block>());
        Block &b = blockOf(size);
        const std::size_t j = size & kMask;
        b.ms[j] = timeMs;
        b.x[j] = distanceM;
        b.v[j] = kNoValue;
        b.a[j] = kNoValue;
        b.r[j] = 0;
        b.step[j] = std::uint16_t(std::clamp<std::int32_t>(stepMs, 0, 65535));
        b.flags[j] = 0;
        b.autoSpan[j] = std::uint8_t(autoSpanIndex);
        b.edge[j] = false;
        ++size;
    }

    void clear()
    {
        blocks.clear();
        blocks.shrink_to_fit();
        size = 0;
    }
};

/// The measurements of one fit, side by side, in time order, echoes left out.
struct MotionAnalysis::Gathered {
    static constexpr int kMax = 2 * kMaxHalf + 1;
    std::int32_t ms[kMax];
    double x[kMax];
    int n = 0;
};

namespace {

} // namespace

/// A fitted polynomial in u = (ms - centreMs) / spanMs, ready to give derivatives anywhere.
struct MotionAnalysis::Fit {
    enum Kind { kNone, kLine, kCurve } kind = kNone;
    std::int64_t centreMs = 0;
    double perMs = 0;  ///< du per ms
    Polynomial p;

    double velocity(std::int32_t ms) const
    {
        if (kind == kNone)
            return kNoValue;
        const double u = double(std::int64_t(ms) - centreMs) * perMs;
        return (p.b1 + (2 * p.b2 + 3 * p.b3 * u) * u) * perMs * 1000.0;
    }
    double acceleration(std::int32_t ms) const
    {
        if (kind != kCurve)
            return kNoValue;
        const double u = double(std::int64_t(ms) - centreMs) * perMs;
        const double perS = perMs * 1000.0;
        return (2 * p.b2 + 6 * p.b3 * u) * perS * perS;
    }
};

MotionAnalysis::Fit MotionAnalysis::fitWindow(const std::int32_t *ms, const double *xs, int n)
{
    Fit fit;
    if (n < 2)
        return fit;
    int distinct = 1;
    for (int j = 1; j < n && distinct < 4; ++j)
        distinct += ms[j] != ms[j - 1];
    if (distinct < 2)
        return fit;

    // The polynomial is fitted around the window's middle measurement, on times scaled to
    // about -1..1 and on distances relative to the middle one: large times and offsets would
    // otherwise eat the digits that the derivatives are made of.
    const int mid = (n - 1) / 2;
    fit.centreMs = ms[mid];
    const double centreX = xs[mid];
    const std::int64_t spanMs = std::max(std::int64_t(ms[n - 1]) - fit.centreMs, fit.centreMs - ms[0]);
    fit.perMs = 1.0 / double(spanMs);
    double u[2 * MotionAnalysis::kMaxHalf + 1];
    for (int j = 0; j < n; ++j)
        u[j] = double(std::int64_t(ms[j]) - fit.centreMs) * fit.perMs;
    const Moments m = momentsOf(u, xs, centreX, n);
    if (distinct == 2) {
        fit.kind = Fit::kLine;
        fit.p.b1 = (m.s0 * m.t1 - m.s1 * m.t0) / (m.s0 * m.s2 - m.s1 * m.s1);
        fit.p.b0 = (m.t0 - m.s1 * fit.p.b1) / m.s0;
        return fit;
    }
    fit.kind = Fit::kCurve;
    if (distinct == 3 || !fitCubic(m, fit.p))
        fitQuadratic(m, fit.p);
    return fit;
}

namespace {

/// The median of `n` values, which it sorts. The analysis takes medians of a handful of values
/// at a time (fifteen at most), where sorting by insertion costs less than choosing the middle.
template <class T>
T medianOf(T *values, int n)
{
    for (int k = 1; k < n; ++k) {
        const T value = values[k];
        int j = k;
        for (; j > 0 && values[j - 1] > value; --j)
            values[j] = values[j - 1];
        values[j] = value;
    }
    const T upper = values[n / 2];
    if (n % 2)
        return upper;
    return (values[n / 2 - 1] + upper) / 2;
}

/// The median of three.
double medianOf3(double a, double b, double c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

/// The median of nine, which it reorders: a fixed network of 19 exchanges, the same value
/// medianOf() chooses at a fraction of its cost. Every measurement is judged by nine lines.
double medianOf9(double *p)
{
    const auto order = [p](int i, int j) {
        const double low = std::min(p[i], p[j]);
        p[j] = std::max(p[i], p[j]);
        p[i] = low;
    };
    order(1, 2), order(4, 5), order(7, 8);
    order(0, 1), order(3, 4), order(6, 7);
    order(1, 2), order(4, 5), order(7, 8);
    order(0, 3), order(5, 8), order(4, 7);
    order(3, 6), order(1, 4), order(2, 5);
    order(4, 7), order(4, 2), order(6, 4);
    order(4, 2);
    return p[4];
}

} // namespace

/// Where the window of the last measurement fitted in order ended: the next one's is found
/// from it by moving its ends forward instead of counting it out anew.
struct MotionAnalysis::Track {
    bool valid = false;
    std::size_t i = 0;       ///< the measurement
    std::size_t lo = 0;      ///< its window's ends before any push inwards
    std::size_t hi = 0;
    std::size_t begin = 0;   ///< the segment it was found in, up to `end`
    std::size_t end = 0;
    std::int64_t spanMs = 0;
    int left = 0;            ///< measurements in lo..i-1 that are no false echoes
    int right = 0;           ///< likewise in i+1..hi
};

/// The sums of a centred fit's window, kept as the window slides from one measurement to the
/// next: a wide window then costs the measurements that enter and leave it, not all it holds.
/// The sums are taken about an origin near the window, set afresh at every kRestartEvery-th
/// measurement, so that they never grow far beyond what the window itself needs (it holds at
/// least 2 kSlideFromHalf + 1) and lose no digits that matter. A result's sums then depend on
/// the measurements since that restart alone: appending one by one, recomputing all anew, or a
/// run that began elsewhere give the same bits.
struct MotionAnalysis::Slider {
    bool valid = false;
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::int32_t originMs = 0;
    double originX = 0;          ///< m
    double S[7] = {};            ///< sum of tau^k, tau = (ms - originMs) / 1000 s
    double T[4] = {};            ///< sum of (x - originX) tau^k
    /// The last window pushed against a segment's start or end, and its fit, which the other
    /// results at that end share.
    Bounds edge{1, 0, false, false};
    Fit edgeFit;
    /// The window this slider's fits took last, to find the next one's from.
    Track track;
    /// The measurement the sums were last taken for.
    std::size_t last = SIZE_MAX;

    /// Adds measurement `j` to the sums (sign 1) or takes it out (-1); a false echo is never in them.
    void take(const Store &s, std::size_t j, double sign)
    {
        const auto &block = s.blockOf(j);
        const std::size_t k = j & Store::kMask;
        if (block.flags[k] & Store::kEcho)
            return;
        const double tau = double(std::int64_t(block.ms[k]) - originMs) * 0.001;
        const double y = block.x[k] - originX;
        const double t2 = tau * tau;
        const double t3 = t2 * tau;
        S[0] += sign;
        S[1] += sign * tau;
        S[2] += sign * t2;
        S[3] += sign * t3;
        S[4] += sign * t2 * t2;
        S[5] += sign * t2 * t3;
        S[6] += sign * t3 * t3;
        const double sy = sign * y;
        T[0] += sy;
        T[1] += sy * tau;
        T[2] += sy * t2;
        T[3] += sy * t3;
    }

    static constexpr std::size_t kRestartEvery = 16;

    Fit fit(const Store &s, std::size_t i, std::size_t newLo, std::size_t newHi)
    {
        // A slider left aside for a while (the acceleration's, while it shared the velocity's
        // fit) starts afresh too: its sums would otherwise carry what came before the restart.
        const bool resumed = last + 1 != i;
        last = i;
        if (!valid || resumed || newLo > hi || newHi < lo || i % kRestartEvery == 0) {
            valid = true;
            originMs = s.ms(i);
            originX = s.x(i);
            std::fill(std::begin(S), std::end(S), 0.0);
            std::fill(std::begin(T), std::end(T), 0.0);
            for (std::size_t j = newLo; j <= newHi; ++j)
                take(s, j, 1);
        } else {
            // Either end may move either way: the width follows each measurement's step.
            for (std::size_t j = lo; j < newLo; ++j)
                take(s, j, -1);
            for (std::size_t j = newLo; j < lo; ++j)
                take(s, j, 1);
            for (std::size_t j = hi + 1; j <= newHi; ++j)
                take(s, j, 1);
            for (std::size_t j = newHi + 1; j <= hi; ++j)
                take(s, j, -1);
        }
        lo = newLo;
        hi = newHi;

        // The sums about the measurement's own time, on times scaled by the window's reach.
        Fit result;
        const std::int64_t reachMs = std::max(std::int64_t(s.ms(newHi)) - s.ms(i), std::int64_t(s.ms(i)) - s.ms(newLo));
        if (reachMs <= 0)
            return result;
        const double d = double(std::int64_t(s.ms(i)) - originMs) * 0.001;
        const double perW = 1000.0 / double(reachMs);
        static constexpr double kChoose[7][7] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1},
                                                 {1, 5, 10, 10, 5, 1}, {1, 6, 15, 20, 15, 6, 1}};
        double minusD[7] = {1};
        for (int k = 1; k < 7; ++k)
            minusD[k] = minusD[k - 1] * -d;
        double centred[7];
        double centredT[4];
        double scale = 1;
        for (int k = 0; k < 7; ++k) {
            double sum = 0;
            double sumT = 0;
            for (int m = 0; m <= k; ++m) {
                sum += kChoose[k][m] * S[m] * minusD[k - m];
                if (k < 4)
                    sumT += kChoose[k][m] * T[m] * minusD[k - m];
            }
            centred[k] = sum * scale;
            if (k < 4)
                centredT[k] = sumT * scale;
            scale *= perW;
        }
        const Moments m{centred[0], centred[1], centred[2], centred[3], centred[4], centred[5], centred[6],
                        centredT[0], centredT[1], centredT[2], centredT[3]};
        result.kind = Fit::kCurve;
        result.centreMs = s.ms(i);
        result.perMs = perW / 1000.0;
        if (!fitCubic(m, result.p))
            fitQuadratic(m, result.p);
        return result;
    }
};

void MotionAnalysis::resetSliders()
{
    m_sliders[0] = Slider();
    m_sliders[1] = Slider();
}


MotionAnalysis::MotionAnalysis() : m_store(std::make_unique<Store>()), m_sliders(std::make_unique<Slider[]>(2)) {}

MotionAnalysis::~MotionAnalysis() = default;
MotionAnalysis::MotionAnalysis(MotionAnalysis &&) noexcept = default;
MotionAnalysis &MotionAnalysis::operator=(MotionAnalysis &&) noexcept = default;

void MotionAnalysis::clear()
{
    m_store->clear();
    m_segments.clear();
    m_segments.shrink_to_fit();
    m_final = 0;
    resetSliders();
    m_recentCount = 0;
    m_recentNext = 0;
    m_medianStepMs = 0;
    m_autoSpan = kStartingAutoSpan * 17;
    m_sparseAnswer = SparseAnswer();
}

std::size_t MotionAnalysis::size() const
{
    return m_store->size;
}

std::size_t MotionAnalysis::bytesReserved() const
{
    return m_store->blocks.size() * sizeof(Store::Block) + m_segments.capacity() * sizeof(Segment);
}

std::int32_t MotionAnalysis::timeMs(std::size_t i) const
{
    return m_store->ms(i);
}

MotionSample MotionAnalysis::at(std::size_t i) const
{
    MotionSample sample;
    read(i, 1, &sample);
    return sample;
}

void MotionAnalysis::read(std::size_t first, std::size_t count, MotionSample *out) const
{
    if (count == 0)
        return;
    const Store &store = *m_store;
    std::size_t k = segmentOf(first);
    std::size_t end = segmentEnd(k);
    for (std::size_t i = first; i < first + count; ++i) {
        while (i >= end)
            end = segmentEnd(++k);
        const Segment &s = m_segments[k];
        const auto &block = store.blockOf(i);
        const std::size_t j = i & Store::kMask;
        *out++ = {s.startS + double(std::int64_t(block.ms[j]) - s.firstMs) / 1000.0, block.x[j], block.v[j],
                  block.a[j], block.edge[j], (block.flags[j] & Store::kEcho) != 0};
    }
}

std::size_t MotionAnalysis::segmentOf(std::size_t i) const
{
    if (!m_segments.empty() && i >= m_segments.back().begin)
        return m_segments.size() - 1;
    // The first segment that begins after i, less one.
    const auto after = std::upper_bound(m_segments.begin(), m_segments.end(), i,
                                        [](std::size_t index, const Segment &s) { return index < s.begin; });
    return std::size_t(after - m_segments.begin()) - 1;
}

std::size_t MotionAnalysis::segmentEnd(std::size_t k) const
{
    return k + 1 < m_segments.size() ? m_segments[k + 1].begin : m_store->size;
}

MotionSegment MotionAnalysis::segment(std::size_t k) const
{
    return {m_segments[k].begin, segmentEnd(k)};
}

std::size_t MotionAnalysis::settled() const
{
    return m_final;
}

std::size_t MotionAnalysis::echoesSettled() const
{
    // The newest kEchoNeighbours are judged again as their right neighbours come, and a jump
    // confirmed by the newest judges the ones before it again too.
    constexpr std::size_t kStillJudged = kEchoNeighbours + 1;
    const std::size_t n = m_store->size;
    return std::max(m_final, n > kStillJudged ? n - kStillJudged : 0);
}

std::int32_t MotionAnalysis::medianStepMs() const
{
    return m_medianStepMs;
}

void MotionAnalysis::takeStep(std::int32_t stepMs)
{
    // The ring keeps the order the steps came in, its sorted copy the median: the step that
    // leaves the ring leaves the copy, and the new one is put in its place there.
    int n = m_recentCount;
    if (n == kMedianSteps) {
        const std::int32_t leaving = m_recentSteps[m_recentNext];
        int k = 0;
        while (m_sortedSteps[k] != leaving)
            ++k;
        for (--n; k < n; ++k)
            m_sortedSteps[k] = m_sortedSteps[k + 1];
    }
    int j = n;
    for (; j > 0 && m_sortedSteps[j - 1] > stepMs; --j)
        m_sortedSteps[j] = m_sortedSteps[j - 1];
    m_sortedSteps[j] = stepMs;
    m_recentSteps[m_recentNext] = stepMs;
    m_recentNext = (m_recentNext + 1) % kMedianSteps;
    m_recentCount = n + 1;
    m_medianStepMs = m_sortedSteps[m_recentCount / 2];
}

double MotionAnalysis::medianStepS() const
{
    return medianStepMs() / 1000.0;
}

std::int64_t MotionAnalysis::pauseMs() const
{
    return std::max<std::int64_t>(kMinPauseMs, std::int64_t(kPauseSteps) * medianStepMs());
}

std::pair<double, double> MotionAnalysis::spansAt(std::size_t i) const
{
    if (m_span != kAutoSpan)
        return {m_span, m_span};
    const auto [v, a] = spansMsAt(i);
    return {v / 1000.0, a / 1000.0};
}

std::int64_t MotionAnalysis::autoSpanMs(int index, int stepMs)
{
    static constexpr auto kInMs = [] {
        std::array<std::int64_t, kAutoSpanCount> ms{};
        for (int k = 0; k < kAutoSpanCount; ++k)
            ms[k] = std::int64_t(kAutoSpansS[k] * 1000.0 + 0.5);
        return ms;
    }();
    return std::max<std::int64_t>(kInMs[index], 2 * kMinHalf * stepMs);
}

std::pair<std::int64_t, std::int64_t> MotionAnalysis::spansMsAt(std::size_t i) const
{
    // Every tick asks: the automatic span in whole milliseconds without a rounding.
    if (m_span == kAutoSpan) {
        const std::uint8_t spans = m_store->autoSpan(i);
        const int step = m_store->step(i);
        return {autoSpanMs(spans & 15, step), autoSpanMs(spans >> 4, step)};
    }
    const std::int64_t span = std::llround(m_span * 1000.0);
    return {span, span};
}

int MotionAnalysis::halfCount(std::size_t i, double seconds) const
{
    const int stepMs = m_store->step(i);
    if (stepMs == 0)
        return kMinHalf;
    return std::clamp(int(std::floor(seconds * 1000.0 / (2.0 * stepMs) + 1e-9)), kMinHalf, kMaxHalf);
}

FitWindow MotionAnalysis::windowOver(double seconds) const
{
    if (size() == 0)
        return {};
    const int half = halfCount(size() - 1, seconds);
    return {2 * half + 1, 2 * half * m_store->step(size() - 1) / 1000.0};
}

FitWindow MotionAnalysis::velocityWindow() const
{
    return size() == 0 ? FitWindow{} : windowOver(spansAt(size() - 1).first);
}

FitWindow MotionAnalysis::accelerationWindow() const
{
    return size() == 0 ? FitWindow{} : windowOver(spansAt(size() - 1).second);
}

float MotionAnalysis::offsetOf(std::size_t i, std::size_t begin, std::size_t end, bool &doubtful) const
{
    doubtful = true;
    // Pairs of neighbours, one on either side, draw lines through the measurement's time; the
    // median of where they put it is not moved by one false echo among the neighbours. Only
    // pairs across the measurement: they interpolate, and a curve bends away from an
    // interpolating line far less than from one drawn beyond its two points. A line drawn
    // beyond its points cannot judge: a segment's first and last measurements are kept.
    const Store &s = *m_store;
    const int left = int(std::min<std::size_t>(i - begin, kEchoNeighbours));
    const int right = int(std::min<std::size_t>(end - 1 - i, kEchoNeighbours));
    if (left == 0 || right == 0)
        return 0;  // not judged, and no part of the spread
    double lt[kEchoNeighbours], lx[kEchoNeighbours], rt[kEchoNeighbours], rx[kEchoNeighbours];
    for (int k = 0; k < left; ++k) {
        lt[k] = s.ms(i - 1 - std::size_t(k));
        lx[k] = s.x(i - 1 - std::size_t(k));
    }
    for (int k = 0; k < right; ++k) {
        rt[k] = s.ms(i + 1 + std::size_t(k));
        rx[k] = s.x(i + 1 + std::size_t(k));
    }
    const double ti = s.ms(i);
    const auto through = [ti](double tp, double xp, double tq, double xq) {
        return tp == tq ? (xp + xq) / 2 : xp + (xq - xp) * (ti - tp) / (tq - tp);
    };
    double guesses[kEchoNeighbours * kEchoNeighbours];
    int g = 0;
    for (int p = 0; p < left; ++p) {
        for (int q = 0; q < right; ++q)
            guesses[g++] = through(lt[p], lx[p], rt[q], rx[q]);
    }
    const double offset = s.x(i) - (g == 9 ? medianOf9(guesses) : medianOf(guesses, g));
    // The offset goes into the spread that judges the others whatever follows. A false echo
    // is one distance off while the neighbours on either side agree with each other. Where
    // the lines from the left and from the right part further than the offset itself (a cart
    // lifted back between two sparse measurements, a turn too sharp for the step), the
    // distance may well be right: it is not judged. Nor is an offset within the floor, which
    // is never an echo.
    if (left < 2 || right < 2 || std::abs(float(offset)) <= kEchoFloorM)
        return float(offset);
    double fromLeft[3];
    double fromRight[3];
    int l = 0;
    int r = 0;
    for (int p = 0; p < left; ++p) {
        for (int q = p + 1; q < left; ++q)
            fromLeft[l++] = through(lt[p], lx[p], lt[q], lx[q]);
    }
    for (int p = 0; p < right; ++p) {
        for (int q = p + 1; q < right; ++q)
            fromRight[r++] = through(rt[p], rx[p], rt[q], rx[q]);
    }
    const auto median = [](double *values, int n) {
        return n == 3 ? medianOf3(values[0], values[1], values[2]) : medianOf(values, n);
    };
    doubtful = std::abs(median(fromLeft, l) - median(fromRight, r)) > std::abs(offset) / 2;
    return float(offset);
}

void MotionAnalysis::judge(std::size_t i, std::size_t begin, std::size_t end)
{
    Store &s = *m_store;
    bool doubtful = false;
    s.r(i) = offsetOf(i, begin, end, doubtful);
    s.flags(i) = std::uint8_t((s.flags(i) & ~Store::kDoubtful) | (doubtful ? Store::kDoubtful : 0));
}

bool MotionAnalysis::echoAt(std::size_t i, std::size_t begin) const
{
    const Store &s = *m_store;
    if (!m_filter || std::abs(s.r(i)) <= kEchoFloorM || (s.flags(i) & Store::kDoubtful))
        return false;
    const std::size_t from = std::max(begin, i + 1 >= std::size_t(kEchoScaleWidth) ? i + 1 - kEchoScaleWidth : 0);
    const int n = int(i + 1 - from);
    if (n < 5)
        return false;
    float spread[kEchoScaleWidth];
    for (int k = 0; k < n; ++k)
        spread[k] = std::abs(s.r(from + std::size_t(k)));
    const double scale = 1.4826 * medianOf(spread, n);
    return std::abs(s.r(i)) > std::max(kEchoScales * scale, kEchoFloorM);
}

MotionAnalysis::Bounds MotionAnalysis::bounds(std::size_t i, std::int64_t spanMs, std::size_t begin,
                                              std::size_t end, Track *track) const
{
    // Reads the measurements around `i`, nearly always in i's own storage block, without
    // looking the block up for each one.
    const Store &store = *m_store;
    const struct Reader {
        const Store &store;
        std::size_t first;
        const Store::Block &block;
        std::int32_t ms(std::size_t j) const { return j - first < Store::kBlock ? block.ms[j - first] : store.ms(j); }
        bool echo(std::size_t j) const
        {
            return (j - first < Store::kBlock ? block.flags[j - first] : store.flags(j)) & Store::kEcho;
        }
    } s{store, i & ~Store::kMask, store.blockOf(i)};
    const std::int64_t t = s.ms(i);
    const std::int64_t reach = spanMs / 2;
    Bounds w{i, i, false, false};
    // Each side takes the measurements within half the span, at least kMinHalf and at most
    // kMaxHalf of them that are no false echoes: a measurement is left out where its side
    // has enough already and it lies beyond half the span, or the side has the most it takes.
    const auto leftOut = [&](std::size_t j, int have) {
        return (have >= kMinHalf && t - s.ms(j) > reach) || have >= kMaxHalf;
    };
    const auto rightOut = [&](std::size_t j, int have) {
        return (have >= kMinHalf && s.ms(j) - t > reach) || have >= kMaxHalf;
    };
    // Each side counted out from i itself.
    const auto scanLeft = [&](std::size_t &lo, int &have) {
        lo = i;
        have = 0;
        while (lo > begin && !leftOut(lo - 1, have))
            have += !s.echo(--lo);
    };
    const auto scanRight = [&](std::size_t &hi, int &have) {
        hi = i;
        have = 0;
        while (hi + 1 < end && !rightOut(hi + 1, have))
            have += !s.echo(++hi);
    };
    int left = 0;
    int right = 0;
    if (track && track->valid && track->i + 1 == i && track->spanMs == spanMs && track->begin == begin
        && track->end <= end) {
        // The window of the measurement before, with the same span: a later measurement's
        // sides end no earlier (times never go back within a segment, and a side that leaves
        // a measurement out for the one before leaves it out for this one too), so its ends
        // only move forward from there, by the measurements that came in and went out.
        w.lo = track->lo;
        w.hi = std::max(track->hi, i);
        left = track->left + !s.echo(i - 1);
        right = track->hi >= i ? track->right - !s.echo(i) : 0;
        while (w.lo < i && leftOut(w.lo, left - !s.echo(w.lo))) {
            left -= !s.echo(w.lo);
            ++w.lo;
        }
        while (w.hi + 1 < end && !rightOut(w.hi + 1, right))
            right += !s.echo(++w.hi);
#ifndef NDEBUG
        std::size_t lo = 0, hi = 0;
        int haveLeft = 0, haveRight = 0;
        scanLeft(lo, haveLeft);
        scanRight(hi, haveRight);
        assert(lo == w.lo && haveLeft == left && hi == w.hi && haveRight == right);
#endif
    } else {
        scanLeft(w.lo, left);
        scanRight(w.hi, right);
    }
    // Stopped before the segment's first or last measurement, a side is whole; reaching that
    // one at half the span or further is whole too: any measurement beyond would lie further.
    const bool leftWhole = w.lo > begin || (left >= kMinHalf && t - s.ms(w.lo) >= reach);
    const bool rightWhole = w.hi + 1 < end || (right >= kMinHalf && s.ms(w.hi) - t >= reach);
    if (track)
        *track = {true, i, w.lo, w.hi, begin, end, spanMs, left, right};
    w.centred = leftWhole && rightWhole;
    if (w.centred || (!leftWhole && !rightWhole))
        return w;  // centred, or the whole of a segment shorter than the span
    // Pushed inwards: the span from the segment's first or last measurement, again with at
    // least 2 kMinHalf + 1 and at most 2 kMaxHalf + 1 measurements.
    int have = left + right + !s.echo(i);
    constexpr int kFewest = 2 * kMinHalf + 1;
    constexpr int kMost = 2 * kMaxHalf + 1;
    if (!leftWhole) {
        const std::int64_t first = s.ms(begin);
        while (w.hi + 1 < end && have < kMost) {
            const std::size_t j = w.hi + 1;
            if (have >= kFewest && s.ms(j) - first > spanMs)
                break;
            w.hi = j;
            have += !s.echo(j);
        }
    } else {
        const std::int64_t last = s.ms(end - 1);
        while (w.lo > begin && have < kMost) {
            const std::size_t j = w.lo - 1;
            if (have >= kFewest && last - s.ms(j) > spanMs)
                break;
            w.lo = j;
            have += !s.echo(j);
        }
        w.atEnd = true;
    }
    return w;
}

void MotionAnalysis::collect(std::size_t lo, std::size_t hi, Gathered &g) const
{
    const Store &s = *m_store;
    g.n = 0;
    for (std::size_t j = lo; j <= hi; ++j) {
        if (!s.echo(j)) {
            g.ms[g.n] = s.ms(j);
            g.x[g.n] = s.x(j);
            ++g.n;
        }
    }
}

std::size_t MotionAnalysis::append(std::int32_t timeMs, double distanceM)
{
    const std::size_t n = m_store->size;
    const std::size_t unsettled = m_final;
    if (n == 0) {
        m_segments.push_back({0, timeMs, 0.0});
    } else {
        const std::int64_t step = std::int64_t(timeMs) - m_store->ms(n - 1);
        // A clock that runs back belongs to a sensor that started again; one that stands still
        // sent the same frame time twice, which is no reason to part the motion.
        if (step < 0 || step > pauseMs()) {
            // After a pause the sensor's clock tells how long it was; after a restart nobody
            // knows, so the new segment is put one pause after the last measurement, which
            // keeps time going forward and leaves a visible gap.
            const double gapS = double(step > 0 ? step : pauseMs()) / 1000.0;
            // The old segment ends here: what was left of it is fitted as a closed one.
            const std::size_t begin = m_segments.back().begin;
            for (std::size_t k = m_final; k < n; ++k)
                compute(k, begin, n);
            resetSliders();
            m_segments.push_back({n, timeMs, at(n - 1).t + gapS});
            m_final = n;
            // The steps before the break tell nothing of the new segment's: the period may
            // have changed while the sensor was away, and the fit widths follow the steps.
            m_recentCount = 0;
            m_recentNext = 0;
            m_medianStepMs = 0;
            // Nor does its motion: the span starts afresh too.
            m_autoSpan = kStartingAutoSpan * 17;
        } else if (step > 0) {
            takeStep(std::int32_t(step));
        }
    }
    m_store->push(timeMs, distanceM, medianStepMs(), m_autoSpan);
    return std::min(unsettled, update());
}

void MotionAnalysis::splitAt(std::size_t i)
{
    const Store &s = *m_store;
    const Segment &last = m_segments.back();
    const double t = last.startS + double(std::int64_t(s.ms(i)) - last.firstMs) / 1000.0;
    m_segments.push_back({i, s.ms(i), t});
}

std::size_t MotionAnalysis::splitSegment(std::size_t j, std::size_t begin)
{
    Store &s = *m_store;
    const std::size_t newest = s.size - 1;
    // The old segment ends at j: its last offsets lose their right neighbours.
    const std::size_t from = std::max(begin, j >= std::size_t(kEchoNeighbours) ? j - kEchoNeighbours : 0);
    for (std::size_t k = from; k < j; ++k)
        judge(k, begin, j);
    for (std::size_t k = from; k < j; ++k)
        s.flags(k) = std::uint8_t((s.flags(k) & Store::kDoubtful) | (echoAt(k, begin) ? Store::kEcho : 0));
    for (std::size_t k = m_final; k < j; ++k)
        compute(k, begin, j);
    resetSliders();
    splitAt(j);
    m_final = j;
    // The new segment's motion is yet to be seen, the measurements in it included: a wider
    // span kept from the old one would hold the first result back, unsettled, until the
    // newest measurements' fit no longer reached it.
    m_autoSpan = kStartingAutoSpan * 17;
    for (std::size_t k = j; k <= newest; ++k)
        s.autoSpan(k) = m_autoSpan;
    return j;
}

std::size_t MotionAnalysis::update()
{
    Store &s = *m_store;
    const std::size_t end = s.size;
    const std::size_t newest = end - 1;
    std::size_t changed = std::min(m_final, newest);

    // A jump no target can make, confirmed by the newest measurement staying at the new level,
    // parts the segment where it happened.
    std::size_t begin = m_segments.back().begin;
    if (newest >= begin + 2) {
        const std::size_t j = newest - 1;
        const double stepS = std::max(1, int(s.step(newest))) / 1000.0;
        const auto speed = [&](std::size_t p, std::size_t q) {
            return std::abs(s.x(q) - s.x(p)) / std::max(double(s.ms(q) - s.ms(p)) / 1000.0, stepS);
        };
        // The new level must hold at the newest measurement, and the old one must have held
        // before the jump: a false echo on either side of it would otherwise look like one.
        const double jump = std::abs(s.x(j) - s.x(j - 1));
        const bool held = std::abs(s.x(newest) - s.x(j)) < jump / 2
                          && (j < begin + 2 || std::abs(s.x(j - 1) - s.x(j - 2)) < jump / 2);
        // The step departs from the motion on either side of it by more than any target the
        // sensor follows can change its speed in the time: a cart lifted back to the top is a
        // jump at every period, a pupil turning or a cart rolling never.
        const auto secondsOf = [&](std::size_t p, std::size_t q) {
            return std::max(double(s.ms(q) - s.ms(p)) / 1000.0, stepS);
        };
        const double across = secondsOf(j - 1, j);
        const double moved = s.x(j) - s.x(j - 1);
        const auto departs = [&](std::size_t p, std::size_t q) {
            const double between = secondsOf(p, q);
            const double velocity = (s.x(q) - s.x(p)) / between;
            const double allowed = kMaxAcceleration * across * (across + between) / 2 + kJumpMarginM;
            return std::abs(moved - velocity * across) > allowed;
        };
        const bool fromBefore = j < begin + 2 || departs(j - 2, j - 1);
        if (held && (speed(j - 1, j) > kMaxSpeed || (fromBefore && departs(j, newest))))
            begin = splitSegment(j, begin);
    }
    const bool jumped = begin == newest - 1 && begin > 0;

    // A bounce: the velocity turns round within one step, by more than a free fall changes it
    // over the steps about it and the noise could seem to, while the velocity changes little
    // across the measurements either side (no false echo, which turns it twice). Seen once two
    // steps after it have come; the new segment starts at the first measurement after it.
    if (!jumped && newest >= begin + 5) {
        const std::size_t p = newest - 3;  // the bounce lies between p and p + 1
        const auto seconds = [&](std::size_t k) { return double(s.ms(k + 1) - s.ms(k)) / 1000.0; };
        const auto velocity = [&](std::size_t k) { return (s.x(k + 1) - s.x(k)) / seconds(k); };
        // Steps much shorter than the rest (a frame time sent twice) tell no velocity.
        const double shortest = 0.5 * s.step(newest) / 1000.0;
        bool even = shortest > 0;
        for (std::size_t k = p - 2; k <= p + 2; ++k)
            even = even && seconds(k) >= shortest;
        // The change of velocity across measurement k, and what a free fall and the noise
        // could make of it.
        const auto turn = [&](std::size_t k) { return velocity(k) - velocity(k - 1); };
        const auto allowed = [&](std::size_t k, double steps) {
            return kMaxAcceleration * (seconds(k - 1) + seconds(k)) / 2 * steps
                   + kKinkMarginM / std::min(seconds(k - 1), seconds(k));
        };
        if (even) {
            const double across = turn(p) + turn(p + 1);
            const bool oneWay = turn(p) * turn(p + 1) >= 0
                                || std::min(std::abs(turn(p)), std::abs(turn(p + 1))) <= allowed(p, 1);
            if (std::abs(across) > allowed(p, 2) && oneWay && std::abs(turn(p - 1)) <= allowed(p - 1, 1)
                && std::abs(turn(p + 2)) <= allowed(p + 2, 1))
                begin = splitSegment(p + 1, begin);
        }
    }

    // The newest offsets have new right neighbours; the echo flags follow them. The newest
    // itself has none yet: it is not judged until it has.
    const std::size_t from = std::max(begin, newest >= std::size_t(kEchoNeighbours) ? newest - kEchoNeighbours : 0);
    for (std::size_t k = from; k < newest; ++k)
        judge(k, begin, end);
    for (std::size_t k = from; k < newest; ++k)
        s.flags(k) = std::uint8_t((s.flags(k) & Store::kDoubtful) | (echoAt(k, begin) ? Store::kEcho : 0));

    settleAndFitTail(begin, end);
    return changed;
}

void MotionAnalysis::settleAndFitTail(std::size_t begin, std::size_t end)
{
    // A result is final once its windows end kSettleLag measurements before the newest, and
    // are not pushed against the newest.
    while (m_final < end && end >= begin + kSettleLag + 1) {
        const std::size_t lastFinal = end - 1 - kSettleLag;
        if (!settleSpans(m_final, begin, end, false, lastFinal))
            break;
        const auto [spanV, spanA] = spansMsAt(m_final);
        // Most measurements wait here for the ones after them: while the first after
        // lastFinal still lies within half the span, and fewer than the most a side take
        // lie in between, the window is sure to reach past lastFinal. Said without walking it.
        const std::int64_t sinceMs = std::int64_t(m_store->ms(lastFinal + 1)) - m_store->ms(m_final);
        if (lastFinal + 1 - m_final < std::size_t(kMaxHalf) && sinceMs <= std::min(spanV, spanA) / 2)
            break;
        const Bounds wv = bounds(m_final, spanV, begin, end, &m_sliders[0].track);
        if (wv.hi > lastFinal || wv.atEnd)
            break;
        const Bounds wa = spanA == spanV ? wv : bounds(m_final, spanA, begin, end, &m_sliders[1].track);
        if (wa.hi > lastFinal || wa.atEnd)
            break;
        computeIn(m_final++, wv, wa, spanA == spanV, m_sliders.get());
        if (m_span == kAutoSpan)
            m_autoSpan = m_store->autoSpan(m_final - 1);
    }
    // The results still to settle are fitted over the spans the newest settled one chose.
    if (m_span == kAutoSpan) {
        for (std::size_t i = m_final; i < end; ++i)
            m_store->autoSpan(i) = m_autoSpan;
    }

    // The rest may change with the next measurement: every window of it reaches the newest
    // measurement, so it shares the fit over the segment's newest ones, at the newest one's
    // spans, instead of a fit each.
    if (m_final >= end)
        return;
    Store &s = *m_store;
    const std::size_t last = end - 1;
    const auto [spanV, spanA] = spansMsAt(last);
    Gathered g;
    const Bounds endV = bounds(last, spanV, begin, end);
    collect(endV.lo, endV.hi, g);
    const Fit fitV = fitWindow(g.ms, g.x, g.n);
    Fit fitA = fitV;
    std::size_t sharedFrom = endV.lo;
    if (spanA != spanV) {
        const Bounds endA = bounds(last, spanA, begin, end);
        collect(endA.lo, endA.hi, g);
        fitA = fitWindow(g.ms, g.x, g.n);
        sharedFrom = std::max(sharedFrom, endA.lo);
    }
    for (std::size_t i = m_final; i < end; ++i) {
        if (i < sharedFrom) {
            // Too far back for the newest measurements' fit, which would reach it only beyond
            // its own ends: a window of its own (which may be centred already).
            const auto [ownSpanV, ownSpanA] = spansMsAt(i);
            const Bounds wv = bounds(i, ownSpanV, begin, end);
            collect(wv.lo, wv.hi, g);
            const Fit ownV = fitWindow(g.ms, g.x, g.n);
            Fit ownA = ownV;
            Bounds wa = wv;
            if (ownSpanA != ownSpanV) {
                wa = bounds(i, ownSpanA, begin, end);
                collect(wa.lo, wa.hi, g);
                ownA = fitWindow(g.ms, g.x, g.n);
            }
            s.v(i) = ownV.velocity(s.ms(i));
            s.a(i) = ownA.acceleration(s.ms(i));
            s.edge(i) = !(wv.centred && wa.centred);
            continue;
        }
        s.v(i) = fitV.velocity(s.ms(i));
        s.a(i) = fitA.acceleration(s.ms(i));
        s.edge(i) = true;
    }
}

MotionAnalysis::Fit MotionAnalysis::fitAt(std::size_t i, const Bounds &w, Slider &slider) const
{
    if (!w.centred || w.hi - w.lo < std::size_t(2 * kSlideFromHalf)) {
        // The sums start afresh at their next use: what follows then depends on nothing
        // before this measurement, and a run's results can be computed in pieces.
        slider.valid = false;
    }
    if (!w.centred && w.lo == slider.edge.lo && w.hi == slider.edge.hi)
        return slider.edgeFit;
    if (!w.centred || w.hi - w.lo < std::size_t(2 * kSlideFromHalf)) {
        Gathered g;
        collect(w.lo, w.hi, g);
        const Fit fit = fitWindow(g.ms, g.x, g.n);
        if (!w.centred) {
            slider.edge = w;
            slider.edgeFit = fit;
        }
        return fit;
    }
    return slider.fit(*m_store, i, w.lo, w.hi);
}

void MotionAnalysis::compute(std::size_t i, std::size_t begin, std::size_t end)
{
    // Only a segment that has just ended is computed this way: its spans are chosen as closed.
    settleSpans(i, begin, end, true, end);
    const auto [spanV, spanA] = spansMsAt(i);
    const Bounds wv = bounds(i, spanV, begin, end, &m_sliders[0].track);
    const Bounds wa = spanA == spanV ? wv : bounds(i, spanA, begin, end, &m_sliders[1].track);
    computeIn(i, wv, wa, spanA == spanV, m_sliders.get());
}

void MotionAnalysis::computeIn(std::size_t i, const Bounds &wv, const Bounds &wa, bool oneFit, Slider *sliders)
{
    Store &s = *m_store;
    const Fit fitV = fitAt(i, wv, sliders[0]);
    const Fit fitA = oneFit ? fitV : fitAt(i, wa, sliders[1]);
    s.v(i) = fitV.velocity(s.ms(i));
    s.a(i) = fitA.acceleration(s.ms(i));
    s.edge(i) = !(wv.centred && wa.centred);
}

template <class Each>
void MotionAnalysis::walk(std::size_t from, std::size_t to, Each &&each) const
{
    if (from >= to)
        return;
    for (std::size_t k = segmentOf(from), i = from; i < to; ++k) {
        const std::size_t begin = m_segments[k].begin;
        const std::size_t end = segmentEnd(k);
        const std::size_t stop = std::min(to, end);
        if (!each(i, stop, begin, end))
            return;
        i = stop;
    }
}

template <class Work>
void MotionAnalysis::inParallel(std::size_t from, std::size_t to, Work &&work)
{
    // Two pieces, split where the sliding sums start afresh anyway, on two threads; a short
    // run is not worth a thread's start.
    constexpr std::size_t kWorthSplitting = std::size_t(1) << 17;
    const std::size_t mid = (from + (to - from) / 2) & ~(Slider::kRestartEvery - 1);
    if (to - from < kWorthSplitting || mid <= from) {
        work(from, to);
        return;
    }
    bothAtOnce([&] { work(from, mid); }, [&] { work(mid, to); });
}

std::size_t MotionAnalysis::computeRange(std::size_t from, std::size_t to, std::size_t lastFinal)
{
    // Sliders of its own, fresh at every segment; the piece begins where they would start
    // afresh anyway. Only results are written, each by one piece.
    std::size_t unsettled = SIZE_MAX;
    walk(from, to, [&](std::size_t i, std::size_t stop, std::size_t begin, std::size_t end) {
        Slider sliders[2];
        const bool last = begin == m_segments.back().begin;
        for (; i < stop; ++i) {
            if (!settleSpans(i, begin, end, !last, lastFinal)) {
                unsettled = i;
                return false;
            }
            const auto [spanV, spanA] = spansMsAt(i);
            const Bounds wv = bounds(i, spanV, begin, end, &sliders[0].track);
            const Bounds wa = spanA == spanV ? wv : bounds(i, spanA, begin, end, &sliders[1].track);
            // The last segment's results are computed here only as far as they have settled.
            if (last && (wv.hi > lastFinal || wv.atEnd || wa.hi > lastFinal || wa.atEnd)) {
                unsettled = i;
                return false;
            }
            computeIn(i, wv, wa, spanA == spanV, sliders);
        }
        return true;
    });
    return unsettled;
}

void MotionAnalysis::recomputeAll(bool echoes)
{
    Store &s = *m_store;
    const std::size_t size = s.size;
    resetSliders();
    m_sparseAnswer = SparseAnswer();
    if (size == 0)
        return;
    if (echoes) {
        // Offsets first, all of them: the echo rule reads those before each distance.
        inParallel(0, size, [this](std::size_t from, std::size_t to) {
            walk(from, to, [this](std::size_t i, std::size_t stop, std::size_t begin, std::size_t end) {
                for (; i < stop; ++i)
                    judge(i, begin, end);
                return true;
            });
        });
        inParallel(0, size, [this, &s](std::size_t from, std::size_t to) {
            walk(from, to, [this, &s](std::size_t i, std::size_t stop, std::size_t begin, std::size_t) {
                for (; i < stop; ++i)
                    s.flags(i) = std::uint8_t((s.flags(i) & Store::kDoubtful) | (echoAt(i, begin) ? Store::kEcho : 0));
                return true;
            });
        });
    }
    // Every closed segment, and of the last one as far as its results settle: until the first
    // whose windows reach into the last kSettleLag measurements, as settleAndFitTail() has it.
    const std::size_t lastBegin = m_segments.back().begin;
    const std::size_t lastFinal = size >= lastBegin + kSettleLag + 1 ? size - 1 - kSettleLag : 0;
    const std::size_t to = size >= lastBegin + kSettleLag + 1 ? lastFinal + 1 : lastBegin;
    std::size_t unsettled[2] = {to, to};  // none before the end
    inParallel(0, to, [&](std::size_t from, std::size_t stop) {
        unsettled[from == 0 ? 0 : 1] = std::min(to, computeRange(from, stop, lastFinal));
    });
    // The live run settles the rest with sums that slid along from before: they go on from
    // where they would have started afresh.
    const std::size_t afresh = std::min(unsettled[0], unsettled[1]) & ~(Slider::kRestartEvery - 1);
    m_final = std::max(lastBegin, afresh);
    // The newest results go on with the spans the last settled one chose.
    m_autoSpan = m_final > lastBegin ? s.autoSpan(m_final - 1) : std::uint8_t(kStartingAutoSpan * 17);
    resetSliders();
    settleAndFitTail(lastBegin, size);
}

void MotionAnalysis::setSpan(double seconds)
{
    if (!(seconds == kAutoSpan || (seconds > 0 && seconds <= 10)))
        throw std::invalid_argument("the fit spans above 0 and up to 10 s, or is chosen by itself");
    m_span = seconds;
    recomputeAll(false);
}

void MotionAnalysis::setSpikeFilter(bool on)
{
    m_filter = on;
    recomputeAll(true);
}

namespace {

/// Solves a x = b with the Cholesky factor of a that solveSpd() leaves in it.
template <int N>
void solveFactored(const double (&a)[N][N], double *b, int n)
{
    for (int i = 0; i < n; ++i) {
        double sum = b[i];
        for (int k = 0; k < i; ++k)
            sum -= a[i][k] * b[k];
        b[i] = sum / a[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int k = i + 1; k < n; ++k)
            sum -= a[k][i] * b[k];
        b[i] = sum / a[i][i];
    }
}

/// Solves the symmetric positive definite system a x = b of size n in place by Cholesky; false
/// where a is not positive definite.
template <int N>
bool solveSpd(double (&a)[N][N], double *b, int n)
{
    for (int j = 0; j < n; ++j) {
        double d = a[j][j];
        for (int k = 0; k < j; ++k)
            d -= a[j][k] * a[j][k];
        if (!(d > 0))
            return false;
        a[j][j] = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            double sum = a[i][j];
            for (int k = 0; k < j; ++k)
                sum -= a[i][k] * a[j][k];
            a[i][j] = sum / a[j][j];
        }
    }
    solveFactored(a, b, n);
    return true;
}

} // namespace

std::pair<double, double> MotionAnalysis::expectedErrors(const double (&sums)[9], double reachS, const Bends &bends)
{
    // The cubic's normal equations in the time from the measurement, scaled by `reachS` so that
    // they keep their digits.
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = sums[r + c];
    // What the fit makes of the motion's fourth and fifth powers of time, which a cubic cannot
    // follow: the bias of what it reads at the measurement's own time.
    const double reach2 = reachS * reachS;
    const double x4 = bends.d4 / 24 * reach2 * reach2;
    const double x5 = bends.d5 / 120 * reach2 * reach2 * reachS;
    double bias[4];
    for (int r = 0; r < 4; ++r)
        bias[r] = x4 * sums[r + 4] + x5 * sums[r + 5];
    double unitV[4] = {0, 1, 0, 0};
    double unitA[4] = {0, 0, 1, 0};
    if (!solveSpd(m, bias, 4))
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    solveFactored(m, unitV, 4);
    solveFactored(m, unitA, 4);
    // v = b1 / reach and a = 2 b2 / reach²; the noise adds its variance times the inverse's
    // diagonal to each coefficient.
    const double perS2 = 1 / reach2;
    const double biasV = bias[1] / reachS;
    const double biasA = 2 * bias[2] * perS2;
    const double noiseV = bends.noise * unitV[1] * perS2;
    const double noiseA = bends.noise * 4 * unitA[2] * perS2 * perS2;
    return {biasV * biasV + noiseV, biasA * biasA + noiseA};
}

bool MotionAnalysis::chooseAutoSpans(std::size_t i, std::size_t begin, std::size_t end, bool closed,
                                     std::size_t lastFinal, std::uint8_t &spans) const
{
    const Store &s = *m_store;
    const int stepMs = std::max<int>(1, s.step(i) ? s.step(i) : s.step(std::min(i + 1, end - 1)));
    // In a segment that may still grow, the choice waits until the widest span's window,
    // centred, lies among the settled measurements: the segment may end anywhere after them,
    // and a choice that saw every span's window whole is the one a recompute of the ended
    // segment makes too.
    const int widestHalf = std::clamp(int(autoSpanMs(kAutoSpanCount - 1, stepMs) / (2 * stepMs)), kMinHalf, kMaxHalf);
    // The quintics' widest window, pushed inwards at a segment's ends as any fit's is.
    const std::int64_t lookMs = std::max<std::int64_t>(std::llround(kLooksS[0] * 1000), 2 * kLookHalf * stepMs);
    // Near the segment's start the windows are pushed inwards, up to twice the widest half.
    const std::size_t reachRight = std::size_t(std::max<std::int64_t>(widestHalf, 2 * widestHalf - std::int64_t(i - begin)));
    if (!closed && (lastFinal < i + reachRight || s.ms(lastFinal) - s.ms(i) < lookMs / 2))
        return false;  // what most measurements are told without a walk
    const Bounds look = bounds(i, lookMs, begin, end);
    if (!closed && (look.hi > lastFinal || look.atEnd))
        return false;
    Gathered g;
    collect(look.lo, look.hi, g);
    // Where measurement i lies among the gathered ones (after those before it).
    int at = 0;
    while (at < g.n && g.ms[at] < s.ms(i))
        ++at;
    at = std::min(at, g.n - 1);

    // The noise, from the fourth divided differences of five neighbours (nothing a cubic
    // does, and little of any motion the sensor follows shows in them) of the sixty-three
    // nearest: their median, which one odd reading moves little.
    constexpr int kNoiseLooks = 63;
    float spread[kNoiseLooks];
    int looks = 0;
    const int firstLook = std::clamp(at - kNoiseLooks / 2, 2, std::max(2, g.n - 2 - kNoiseLooks));
    for (int p = firstLook; p < g.n - 2 && looks < kNoiseLooks; ++p) {
        double weights[5];
        double sum = 0;
        double squares = 0;
        bool even = true;
        for (int k = 0; k < 5 && even; ++k) {
            double product = 1;
            for (int m = 0; m < 5; ++m) {
                if (m != k)
                    product *= double(g.ms[p - 2 + k] - g.ms[p - 2 + m]) / 1000.0;
            }
            even = product != 0;
            weights[k] = even ? 1 / product : 0;
        }
        if (!even)
            continue;
        for (int k = 0; k < 5; ++k) {
            sum += weights[k] * g.x[p - 2 + k];
            squares += weights[k] * weights[k];
        }
        spread[looks++] = float(std::abs(sum) / std::sqrt(squares));
    }
    if (looks < 3) {
        // Too few for anything to be told (a segment of a handful): the shortest fits, which
        // take all there is anyway.
        spans = 0;
        return true;
    }
    Bends bends;
    std::nth_element(spread, spread + looks / 2, spread + looks);
    const double scale = 1.4826 * spread[looks / 2];
    // Never below what the sensor's whole millimetres leave (1/12 mm²), and never above what
    // the sensor's noise comes to (kMostNoiseM): at sparse steps a swing bends the differences
    // themselves, which must not pass for noise that a wide look's residuals would hide in.
    bends.noise = std::clamp(scale * scale, 1e-6 / 12, kMostNoiseM * kMostNoiseM);

    // The quintic over the widest look whose residuals the noise explains: a motion that bends
    // faster than a wide look can follow is read over a narrower one.
    // The median of a dozen or two overlapping differences (all a sparse look holds) may read
    // the noise at half its size: residuals up to kNoiseDoubt times that noise are still the
    // noise's. A motion that bends beyond a look leaves residuals of centimetres.
    constexpr double kNoiseDoubt = 3;
    bool read = false;
    std::int64_t widestMs = 0;  // no span beyond the look that followed the motion
    for (int l = 0; l < kLookCount && !read; ++l) {
        const std::int64_t reach = std::max<std::int64_t>(std::llround(kLooksS[l] * 500), kLookHalf * stepMs);
        const int own = s.echo(i) ? 0 : 1;  // i itself among them
        int lo = at;
        int hi = at + own - 1;
        while (lo > 0 && s.ms(i) - g.ms[lo - 1] <= reach)
            --lo;
        while (hi + 1 < g.n && g.ms[hi + 1] - s.ms(i) <= reach)
            ++hi;
        // Pushed inwards where one side runs out.
        if (lo == 0 && s.ms(i) - g.ms[0] < reach)
            while (hi + 1 < g.n && g.ms[hi + 1] - g.ms[0] <= 2 * reach)
                ++hi;
        if (hi == g.n - 1 && g.ms[g.n - 1] - s.ms(i) < reach)
            while (lo > 0 && g.ms[g.n - 1] - g.ms[lo - 1] <= 2 * reach)
                --lo;
        const int n = hi - lo + 1;
        if (n < 2 * kLookHalf)
            continue;
        const double centreMs = 0.5 * double(std::int64_t(g.ms[lo]) + g.ms[hi]);
        const double halfMs = 0.5 * double(std::int64_t(g.ms[hi]) - g.ms[lo]);
        const double centreX = g.x[(lo + hi) / 2];
        double normal[6][6] = {};
        double coef[6] = {};
        double u[Gathered::kMax];
        for (int k = lo; k <= hi; ++k) {
            u[k] = (double(g.ms[k]) - centreMs) / halfMs;
            double p[11];
            p[0] = 1;
            for (int e = 1; e < 11; ++e)
                p[e] = p[e - 1] * u[k];
            const double y = g.x[k] - centreX;
            for (int r = 0; r < 6; ++r) {
                coef[r] += y * p[r];
                for (int c = 0; c <= r; ++c)
                    normal[r][c] += p[r + c];
            }
        }
        for (int r = 0; r < 6; ++r)
            for (int c = r + 1; c < 6; ++c)
                normal[r][c] = normal[c][r];
        // An odd reading that the spike filter let through (more than kOdd noises off the
        // quintic) is taken out of it, the furthest first and at most kMostOdd of them, so that
        // it bends neither the derivatives nor the test of the residuals.
        constexpr double kOdd = 4.5;
        constexpr int kMostOdd = 2;
        double sums[6][6];
        double sumsY[6];
        std::copy(&normal[0][0], &normal[0][0] + 36, &sums[0][0]);
        std::copy(std::begin(coef), std::end(coef), sumsY);
        bool left[Gathered::kMax];
        std::fill(left + lo, left + hi + 1, false);
        int odd = 0;
        double ssr = 0;
        bool solved = false;
        for (;;) {
            std::copy(&sums[0][0], &sums[0][0] + 36, &normal[0][0]);
            std::copy(std::begin(sumsY), std::end(sumsY), coef);
            solved = solveSpd(normal, coef, 6);
            if (!solved)
                break;
            ssr = 0;
            int furthest = -1;
            double furthestSquare = 0;
            for (int k = lo; k <= hi; ++k) {
                if (left[k])
                    continue;
                const double uk = u[k];
                const double fitted = coef[0] + uk * (coef[1] + uk * (coef[2] + uk * (coef[3] + uk * (coef[4] + uk * coef[5]))));
                const double r = g.x[k] - centreX - fitted;
                ssr += r * r;
                if (r * r > furthestSquare) {
                    furthestSquare = r * r;
                    furthest = k;
                }
            }
            if (odd == kMostOdd || furthest < 0 || furthestSquare <= kOdd * kOdd * bends.noise
                || n - odd - 1 < 2 * kLookHalf)
                break;
            left[furthest] = true;
            ++odd;
            double p[11];
            p[0] = 1;
            for (int e = 1; e < 11; ++e)
                p[e] = p[e - 1] * u[furthest];
            const double y = g.x[furthest] - centreX;
            for (int r = 0; r < 6; ++r) {
                sumsY[r] -= y * p[r];
                for (int c = 0; c < 6; ++c)
                    sums[r][c] -= p[r + c];
            }
        }
        if (!solved)
            continue;
        const int dof = n - odd - 6;
        // A sum of `dof` squared noise values strays by sqrt(2 / dof) of its mean; three such
        // strays is what it takes to say the quintic does not follow the motion.
        if (l + 1 < kLookCount && ssr / dof > bends.noise * (kNoiseDoubt + 3 * std::sqrt(2.0 / dof)))
            continue;
        read = true;
        widestMs = std::llround(kLooksS[l] * 1000);
        // The fourth and fifth derivatives at the measurement's own time, and how much of
        // each the noise alone would give: the share beyond four times that is the motion's.
        const double ui = (double(s.ms(i)) - centreMs) / halfMs;
        const double perS = 1000.0 / halfMs;
        const double perS4 = perS * perS * perS * perS;
        const double gradient4[6] = {0, 0, 0, 0, 24 * perS4, 120 * ui * perS4};
        const double gradient5[6] = {0, 0, 0, 0, 0, 120 * perS4 * perS};
        const auto bend = [&](const double (&gradient)[6]) {
            double value = 0;
            double solved[6];
            std::copy(std::begin(gradient), std::end(gradient), solved);
            solveFactored(normal, solved, 6);
            double variance = 0;
            for (int r = 0; r < 6; ++r) {
                value += gradient[r] * coef[r];
                variance += gradient[r] * solved[r];
            }
            variance *= std::max(bends.noise, ssr / dof);
            constexpr double kNoiseShares = 4;
            const double beyond = value * value - kNoiseShares * variance;
            return beyond > 0 ? std::copysign(std::sqrt(beyond), value) : 0.0;
        };
        bends.d4 = bend(gradient4);
        bends.d5 = bend(gradient5);
    }
    if (!read) {
        spans = 0;
        return true;
    }

    // Each span's window among the gathered measurements, as bounds() takes it: centred where
    // the segment has room on both sides, pushed inwards from its first or last measurement
    // where it has not; and the sums of the powers of their times from the measurement's, as
    // running sums along the look, so that each span costs its ends alone.
    const bool fromFirst = look.lo == begin;
    const bool toLast = closed && look.hi + 1 == end;
    const double perLook = 1.0 / double(lookMs);
    double running[Gathered::kMax + 1][9];
    for (int k = 0; k < 9; ++k)
        running[0][k] = 0;
    for (int p = 0; p < g.n; ++p) {
        const double tau = double(std::int64_t(g.ms[p]) - s.ms(i)) * perLook;
        double power = 1;
        for (int k = 0; k < 9; ++k) {
            running[p + 1][k] = running[p][k] + power;
            power *= tau;
        }
    }
    const std::int64_t t = s.ms(i);
    double bestV = std::numeric_limits<double>::infinity();
    double bestA = bestV;
    int chosenV = 0;
    int chosenA = 0;
    int lastLo = -1, lastHi = -1;
    for (int k = 0; k < kAutoSpanCount; ++k) {
        const std::int64_t spanMs = autoSpanMs(k, stepMs);
        if (k > 0 && spanMs > std::max(widestMs, autoSpanMs(0, stepMs)))
            break;  // the motion bends beyond what a cubic this wide follows
        const std::int64_t reach = spanMs / 2;
        // [lo, hi] among the gathered; `at` is the first at or after i.
        const int own = s.echo(i) ? 0 : 1;  // i itself among them
        int lo = at;
        int hi = at + own - 1;
        int left = 0;
        int right = 0;
        while (lo > 0 && left < kMaxHalf && (left < kMinHalf || t - g.ms[lo - 1] <= reach)) {
            --lo;
            ++left;
        }
        while (hi + 1 < g.n && right < kMaxHalf && (right < kMinHalf || g.ms[hi + 1] - t <= reach)) {
            ++hi;
            ++right;
        }
        const bool leftShort = lo == 0 && fromFirst && (left < kMinHalf || t - g.ms[0] < reach);
        const bool rightShort = hi + 1 == g.n && toLast && (right < kMinHalf || g.ms[hi] - t < reach);
        if (leftShort && !rightShort) {
            while (hi + 1 < g.n && hi - lo + 1 < 2 * kMaxHalf + 1
                   && (hi - lo + 1 < 2 * kMinHalf + 1 || g.ms[hi + 1] - g.ms[0] <= spanMs))
                ++hi;
        } else if (rightShort && !leftShort) {
            while (lo > 0 && hi - lo + 1 < 2 * kMaxHalf + 1
                   && (hi - lo + 1 < 2 * kMinHalf + 1 || g.ms[g.n - 1] - g.ms[lo - 1] <= spanMs))
                --lo;
        }
        if (hi - lo < 3 || (lo == lastLo && hi == lastHi))
            continue;  // nothing to fit, or the same window as a shorter span
        lastLo = lo;
        lastHi = hi;
        // The sums on times scaled by this window's reach.
        const double reachMs = double(std::max<std::int64_t>(t - g.ms[lo], g.ms[hi] - t));
        if (!(reachMs > 0))
            continue;
        const double rescale = double(lookMs) / reachMs;
        double sums[9];
        double factor = 1;
        for (int e = 0; e < 9; ++e) {
            sums[e] = (running[hi + 1][e] - running[lo][e]) * factor;
            factor *= rescale;
        }
        const auto [errorV, errorA] = expectedErrors(sums, reachMs / 1000.0, bends);
        if (errorV < bestV) {
            bestV = errorV;
            chosenV = k;
        }
        if (errorA < bestA) {
            bestA = errorA;
            chosenA = k;
        }
    }
    spans = std::uint8_t(chosenV | (chosenA << 4));
    return true;
}

bool MotionAnalysis::settleSpans(std::size_t i, std::size_t begin, std::size_t end, bool closed,
                                 std::size_t lastFinal)
{
    if (m_span != kAutoSpan)
        return true;
    std::uint8_t spans = 0;
    if (!chooseAutoSpans(i, begin, end, closed, lastFinal, spans))
        return false;
    m_store->autoSpan(i) = spans;
    return true;
}

bool MotionAnalysis::tooSparse() const
{
    if (m_segments.empty())
        return false;
    const Store &s = *m_store;
    // The window asks at every measurement; the answer follows the motion over many of them,
    // so it is worked out again only once a few more results have settled or time has passed.
    const std::int64_t settledMs = m_final > 0 ? s.ms(m_final - 1) : 0;
    SparseAnswer &last = m_sparseAnswer;
    if (last.final <= m_final && m_final - last.final < 8 && last.segments == m_segments.size()
        && last.stepMs == m_medianStepMs && settledMs - last.settledMs < 100)
        return last.sparse;
    last = {m_final, m_segments.size(), m_medianStepMs, settledMs, false};
    constexpr std::size_t kRecent = 40;
    const std::size_t begin = std::max(m_segments.back().begin, m_final > kRecent ? m_final - kRecent : 0);
    double vv = 0;
    double aa = 0;
    int n = 0;
    for (std::size_t i = begin; i < m_final; ++i) {
        const Store::Block &block = s.blockOf(i);
        const std::size_t j = i & Store::kMask;
        const double v = block.v[j];
        const double a = block.a[j];
        if (std::isnan(v) || std::isnan(a) || block.edge[j])
            continue;
        vv += v * v;
        aa += a * a;
        ++n;
    }
    constexpr double kMovingMps = 0.05;
    if (n < 10 || vv < n * kMovingMps * kMovingMps)
        return false;
    last.sparse = std::sqrt(aa / vv) * medianStepS() > kSparseRadiansPerStep;
    return last.sparse;
}

} // namespace vora
