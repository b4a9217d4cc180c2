#include "motionanalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vora {

static_assert(*std::max_element(std::begin(MotionAnalysis::kWindows), std::end(MotionAnalysis::kWindows))
              == MotionAnalysis::kMaxWindow);

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

/// The derivatives' coefficients of a polynomial in the scaled time u: y = b0 + b1 u + b2 u² + b3 u³.
struct Polynomial {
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
}

} // namespace

/// Per measurement: the sensor clock, the distance and the fitted derivatives, in blocks that
/// never move, so that a long run never stalls a tick by copying everything it holds.
struct MotionAnalysis::Store {
    static constexpr int kBlockBits = 16;
    static constexpr std::size_t kBlock = std::size_t(1) << kBlockBits;
    static constexpr std::size_t kMask = kBlock - 1;

    struct Block {
        std::int32_t ms[kBlock];  ///< sensor clock, ms
        double x[kBlock];         ///< distance, m
        double v[kBlock];         ///< velocity, m/s, NaN for none
        double a[kBlock];         ///< acceleration, m/s², NaN for none
    };

    std::vector<std::unique_ptr<Block>> blocks;
    std::size_t size = 0;

    Block &blockOf(std::size_t i) { return *blocks[i >> kBlockBits]; }
    const Block &blockOf(std::size_t i) const { return *blocks[i >> kBlockBits]; }
    std::int32_t ms(std::size_t i) const { return blockOf(i).ms[i & kMask]; }
    double x(std::size_t i) const { return blockOf(i).x[i & kMask]; }
    double &v(std::size_t i) { return blockOf(i).v[i & kMask]; }
    double &a(std::size_t i) { return blockOf(i).a[i & kMask]; }
    double v(std::size_t i) const { return blockOf(i).v[i & kMask]; }
    double a(std::size_t i) const { return blockOf(i).a[i & kMask]; }

    void push(std::int32_t timeMs, double distanceM)
    {
        if ((size >> kBlockBits) == blocks.size())
            blocks.push_back(std::make_unique_for_overwrite<Block>());
        Block &b = blockOf(size);
        const std::size_t j = size & kMask;
        b.ms[j] = timeMs;
        b.x[j] = distanceM;
        b.v[j] = kNoValue;
        b.a[j] = kNoValue;
        ++size;
    }

    void clear()
    {
        blocks.clear();
        blocks.shrink_to_fit();
        size = 0;
    }
};

MotionAnalysis::MotionAnalysis(int window) : m_window(kDefaultWindow), m_store(std::make_unique<Store>())
{
    setWindow(window);
}

MotionAnalysis::~MotionAnalysis() = default;
MotionAnalysis::MotionAnalysis(MotionAnalysis &&) noexcept = default;
MotionAnalysis &MotionAnalysis::operator=(MotionAnalysis &&) noexcept = default;

void MotionAnalysis::clear()
{
    m_store->clear();
    m_segments.clear();
    m_segments.shrink_to_fit();
    m_recentCount = 0;
    m_recentNext = 0;
}

std::size_t MotionAnalysis::size() const
{
    return m_store->size;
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
                  block.a[j]};
    }
}

std::size_t MotionAnalysis::segmentOf(std::size_t i) const
{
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
    if (m_segments.empty())
        return 0;
    const std::size_t begin = m_segments.back().begin;
    const std::size_t end = m_store->size;
    // A segment shorter than N is fitted whole, so each newcomer changes all of it; a longer
    // one changes only the results whose window reaches its end.
    if (end - begin < std::size_t(m_window))
        return begin;
    return end - std::size_t(m_window / 2);
}

std::int64_t MotionAnalysis::pauseMs() const
{
    if (m_recentCount == 0)
        return kMinPauseMs;
    std::int32_t steps[kMedianSteps];
    std::copy_n(m_recentSteps, m_recentCount, steps);
    std::nth_element(steps, steps + m_recentCount / 2, steps + m_recentCount);
    return std::max<std::int64_t>(kMinPauseMs, std::int64_t(kPauseSteps) * steps[m_recentCount / 2]);
}

bool MotionAnalysis::breaksAt(std::int64_t stepMs) const
{
    // A clock that stands or runs back belongs to a sensor that started again.
    return stepMs <= 0 || stepMs > pauseMs();
}

std::size_t MotionAnalysis::append(std::int32_t timeMs, double distanceM)
{
    const std::size_t n = m_store->size;
    if (n == 0) {
        m_segments.push_back({0, timeMs, 0.0});
    } else {
        const std::int64_t step = std::int64_t(timeMs) - m_store->ms(n - 1);
        if (breaksAt(step)) {
            // After a pause the sensor's clock tells how long it was; after a restart nobody
            // knows, so the new segment is put one pause after the last measurement, which
            // keeps time going forward and leaves a visible gap.
            const double gapS = double(step > 0 ? step : pauseMs()) / 1000.0;
            m_segments.push_back({n, timeMs, at(n - 1).t + gapS});
        } else {
            m_recentSteps[m_recentNext] = std::int32_t(step);
            m_recentNext = (m_recentNext + 1) % kMedianSteps;
            m_recentCount = std::min(m_recentCount + 1, kMedianSteps);
        }
    }
    m_store->push(timeMs, distanceM);
    return refitTail(m_segments.size() - 1);
}

void MotionAnalysis::setWindow(int window)
{
    if (std::find(std::begin(kWindows), std::end(kWindows), window) == std::end(kWindows))
        throw std::invalid_argument("the fit takes 5, 7, 9, 11 or 15 measurements");
    m_window = window;
    for (std::size_t k = 0; k < m_segments.size(); ++k)
        refitSegment(k);
}

std::size_t MotionAnalysis::refitTail(std::size_t k)
{
    const std::size_t begin = m_segments[k].begin;
    const std::size_t end = segmentEnd(k);
    const auto n = std::size_t(m_window);
    if (end - begin <= n) {
        fit(begin, end, begin, end);
        return begin;
    }
    // The newest N share one window; the first of them is already at its final value but is
    // written again, the same way, which keeps the loop free of a special case.
    const std::size_t from = end - 1 - n / 2;
    fit(end - n, end, from, end);
    return from;
}

void MotionAnalysis::refitSegment(std::size_t k)
{
    const std::size_t begin = m_segments[k].begin;
    const std::size_t end = segmentEnd(k);
    const auto n = std::size_t(m_window);
    const std::size_t h = n / 2;
    if (end - begin <= n) {
        fit(begin, end, begin, end);
        return;
    }
    // Windows are centred where the segment allows and pushed inwards at its ends: exactly
    // the windows that appending one by one leaves behind.
    fit(begin, begin + n, begin, begin + h + 1);
    for (std::size_t i = begin + h + 1; i < end - 1 - h; ++i)
        fit(i - h, i + h + 1, i, i + 1);
    fit(end - n, end, end - 1 - h, end);
}

void MotionAnalysis::fit(std::size_t lo, std::size_t hi, std::size_t from, std::size_t to)
{
    Store &s = *m_store;
    const std::size_t m = hi - lo;
    if (m < 2) {
        for (std::size_t i = from; i < to; ++i)
            s.v(i) = s.a(i) = kNoValue;
        return;
    }
    if (m == 2) {
        const double v = (s.x(lo + 1) - s.x(lo)) / (double(std::int64_t(s.ms(lo + 1)) - s.ms(lo)) / 1000.0);
        for (std::size_t i = from; i < to; ++i) {
            s.v(i) = v;
            s.a(i) = kNoValue;
        }
        return;
    }

    // The window's clock and distances side by side: it lies in one block but where it
    // crosses into the next.
    const std::int32_t *ms;
    const double *xs;
    std::int32_t msCopy[kMaxWindow];
    double xCopy[kMaxWindow];
    if ((lo >> Store::kBlockBits) == ((hi - 1) >> Store::kBlockBits)) {
        ms = &s.blockOf(lo).ms[lo & Store::kMask];
        xs = &s.blockOf(lo).x[lo & Store::kMask];
    } else {
        for (std::size_t j = lo; j < hi; ++j) {
            msCopy[j - lo] = s.ms(j);
            xCopy[j - lo] = s.x(j);
        }
        ms = msCopy;
        xs = xCopy;
    }

    // The polynomial is fitted around the window's middle measurement, on times scaled to
    // about -1..1 and on distances relative to the middle one: large times and offsets would
    // otherwise eat the digits that the derivatives are made of.
    const int n = int(m);
    const int mid = (n - 1) / 2;
    const std::int64_t centreMs = ms[mid];
    const double centreX = xs[mid];
    const std::int64_t spanMs = std::max(std::int64_t(ms[n - 1]) - centreMs, centreMs - ms[0]);
    const double perMs = 1.0 / double(spanMs);
    const double perS = 1000.0 * perMs;  // du/dt, 1/s
    double u[kMaxWindow];
    for (int j = 0; j < n; ++j)
        u[j] = double(std::int64_t(ms[j]) - centreMs) * perMs;

    const Moments moments = momentsOf(u, xs, centreX, n);
    Polynomial p;
    if (n == 3 || !fitCubic(moments, p))
        fitQuadratic(moments, p);
    for (std::size_t i = from; i < to; ++i) {
        const double ui = u[i - lo];
        s.v(i) = (p.b1 + (2 * p.b2 + 3 * p.b3 * ui) * ui) * perS;
        s.a(i) = (2 * p.b2 + 6 * p.b3 * ui) * perS * perS;
    }
}

} // namespace vora
