/*
 * Gives statistics, areas and least-squares fits over any stretch of a run's motion samples from
 * sums taken once per block. ensure builds a Block for every kBlock settled samples, holding each
 * quantity's spread, moments about the block's middle time and mean, and the trapezoid areas
 * inside it. summarize and gather go through eachPiece, which reads the stretch's ragged ends
 * sample by sample through walkSamples and merges the whole blocks between them. fit takes the
 * summary's mean and end times, gathers scaled moments and solves the normal equations. m_blocks
 * is a cache that invalidate empties.
 */
#include "stretch.h"

#include "motionanalysis.h"

#include <algorithm>
#include <cmath>

namespace vora {

namespace {

// Indices 0, 1 and 2 are position, velocity and acceleration, in the Quantity enum's order, which
// gather relies on when it casts.
constexpr int kQuantities = 3;
constexpr double kNone = StretchStats::kNone;

/// The value of `quantity` a stretch counts at sample `s`, NaN where it counts none.
double valueOf(const MotionSample &s, int quantity)
{
    switch (quantity) {
    case 0:
        // Positions of false echoes are left out. Velocity and acceleration pass as they are, and
        // callers skip any NaN.
        return s.echo ? kNone : s.x;
    case 1:
        return s.v;
    default:
        return s.a;
    }
}

/// Count, mean, sum of squared deviations and extremes, merged piece by piece (Chan's rule).
struct Spread {
    double n = 0;
    double mean = 0;
    double m2 = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    // add leaves edges alone: callers raise it themselves, and merge sums it.
    std::size_t edges = 0;

    // Welford's update. Adding 1 and then 3 gives mean 1 and then 2, with m2 going 0 and then (3 −
    // 1)(3 − 2) = 2, so sd = sqrt(2 / 1).
    void add(double y)
    {
        n += 1;
        const double delta = y - mean;
        mean += delta / n;
        m2 += delta * (y - mean);
        min = std::min(min, y);
        max = std::max(max, y);
    }
    void merge(const Spread &o)
    {
        if (o.n == 0)
            return;
        if (n == 0) {
            *this = o;
            return;
        }
        // The cross term adds the spread between the two groups' means. For {1} and {3}: mean 2,
        // m2 = 0 + 0 + 2²·1·1/2 = 2, the same as add gives.
        const double total = n + o.n;
        const double delta = o.mean - mean;
        mean += delta * (o.n / total);
        m2 += o.m2 + delta * delta * (n * o.n / total);
        n = total;
        min = std::min(min, o.min);
        max = std::max(max, o.max);
        edges += o.edges;
    }
    StretchStats stats() const
    {
        StretchStats s;
        s.count = std::size_t(n);
        s.edges = edges;
        if (n > 0) {
            s.mean = mean;
            s.min = min;
            s.max = max;
        }
        // sd stays NaN below two values. The max keeps a slightly negative m2 left by rounding out
        // of the root.
        if (n > 1)
            s.sd = std::sqrt(std::max(m2, 0.0) / (n - 1));
        return s;
    }
};

/// Reads the samples [first, last] a few thousand at a time, with the segment of each.
template <class Each>
void walkSamples(const MotionAnalysis &analysis, std::size_t first, std::size_t last, Each &&each)
{
    constexpr std::size_t kChunk = 2048;
    MotionSample buffer[kChunk];
    // The segment is looked up once and then advanced as i reaches each segment's end. A segment's
    // end is exclusive.
    std::size_t segment = analysis.segmentOf(first);
    std::size_t segmentEnd = analysis.segment(segment).end;
    for (std::size_t i = first; i <= last;) {
        const std::size_t count = std::min(kChunk, last + 1 - i);
        analysis.read(i, count, buffer);
        for (std::size_t k = 0; k < count; ++k, ++i) {
            // A while rather than an if passes every segment ending at or before i.
            while (i >= segmentEnd)
                segmentEnd = analysis.segment(++segment).end;
            each(i, buffer[k], segment);
        }
    }
}

/// Areas under v and a by trapezoids, fed the samples in order.
struct Trapezoids {
    bool any = false;
    MotionSample previous;
    std::size_t previousSegment = 0;
    double areaV = 0;
    double areaA = 0;

    void add(const MotionSample &s, std::size_t segment)
    {
        // A pair is taken only within one segment: a new segment's first sample only becomes
        // previous, so a gap adds no area. A NaN at either end drops just that pair.
        if (any && segment == previousSegment) {
            const double dt = s.t - previous.t;
            if (!std::isnan(s.v) && !std::isnan(previous.v))
                areaV += (s.v + previous.v) / 2 * dt;
            if (!std::isnan(s.a) && !std::isnan(previous.a))
                areaA += (s.a + previous.a) / 2 * dt;
        }
        any = true;
        previous = s;
        previousSegment = segment;
    }
};

} // namespace

/// Moments of one quantity: powers of u = (t - origin) / scale up to the fourth, the values
/// (less a reference) against powers up to the second, and the values squared.
struct StretchIndex::Sums {
    // u[0] sums u⁰, one per value, so it is the count.
    double n() const { return u[0]; }
    // A parabola's normal equations need sums of u⁰ to u⁴ and of y·u⁰ to y·u².
    double u[5] = {};
    double yu[3] = {};
    double yy = 0;
};

/// One block's sums, for each quantity about the block's middle time `tc` and its own mean.
struct StretchIndex::Block {
    double tc = 0;
    struct One {
        Spread spread;
        double d[5] = {};   ///< sums of (t - tc)^k
        double yd[3] = {};  ///< sums of (y - mean) (t - tc)^k
    } q[kQuantities];
    double areaV = 0;       ///< trapezoids between the block's own neighbours
    double areaA = 0;
    MotionSample first;     ///< its first and last samples, for the trapezoids to the next block
    MotionSample last;
    std::size_t firstSegment = 0;
    std::size_t lastSegment = 0;
};

StretchIndex::StretchIndex(const MotionAnalysis &analysis) : m_analysis(analysis) {}

StretchIndex::~StretchIndex() = default;

void StretchIndex::invalidate()
{
    m_blocks.clear();
}

void StretchIndex::ensure(std::size_t count) const
{
    // Only blocks whose results have settled: the others may still change.
    count = std::min(count, m_analysis.settled() / kBlock);
    std::vector<MotionSample> samples(kBlock);
    std::vector<std::size_t> segments(kBlock);
    while (m_blocks.size() < count) {
        // Blocks are built in order, so block b covers samples [b·kBlock, (b+1)·kBlock).
        const std::size_t begin = m_blocks.size() * kBlock;
        walkSamples(m_analysis, begin, begin + kBlock - 1, [&](std::size_t i, const MotionSample &s, std::size_t segment) {
            samples[i - begin] = s;
            segments[i - begin] = segment;
        });
        Block block;
        // tc is the middle of the block's times, which keeps the powers of t − tc small.
        block.tc = (samples.front().t + samples.back().t) / 2;
        Trapezoids trapezoids;
        for (std::size_t k = 0; k < kBlock; ++k) {
            // Trapezoids stay inside the block. The pair joining it to the sample before is added
            // when a stretch is summarized, from first and last.
            trapezoids.add(samples[k], segments[k]);
            for (int q = 0; q < kQuantities; ++q) {
                const double y = valueOf(samples[k], q);
                if (std::isnan(y))
                    continue;
                block.q[q].spread.add(y);
                // Edges are counted only for v and a; positions have none.
                block.q[q].spread.edges += q > 0 && samples[k].edge;
            }
        }
        // A second pass about each quantity's mean, so that the moments carry its spread and
        // not its level.
        for (int q = 0; q < kQuantities; ++q) {
            Block::One &one = block.q[q];
            double m2 = 0;
            for (std::size_t k = 0; k < kBlock; ++k) {
                const double y = valueOf(samples[k], q);
                if (std::isnan(y))
                    continue;
                const double d = samples[k].t - block.tc;
                const double dy = y - one.spread.mean;
                double power = 1;
                // power runs d⁰ to d⁴, so d[0] counts the values and yd[0] sums their deviations
                // from the mean.
                for (int j = 0; j < 5; ++j) {
                    one.d[j] += power;
                    if (j < 3)
                        one.yd[j] += dy * power;
                    power *= d;
                }
                m2 += dy * dy;
            }
            // The sum about the final mean replaces the running m2 that add built.
            one.spread.m2 = m2;
        }
        block.areaV = trapezoids.areaV;
        block.areaA = trapezoids.areaA;
        block.first = samples.front();
        block.last = samples.back();
        block.firstSegment = segments.front();
        block.lastSegment = segments.back();
        m_blocks.push_back(block);
    }
}

template <class Direct, class Whole>
void StretchIndex::eachPiece(std::size_t first, std::size_t last, Direct &&direct, Whole &&whole) const
{
    // Whole blocks [blockFirst, blockEnd) in the middle, measurement by measurement on either side.
    const std::size_t blockFirst = (first + kBlock - 1) / kBlock;
    const std::size_t blockEnd = std::min((last + 1) / kBlock, m_blocks.size());
    // No whole block lies inside, so the stretch is read directly.
    if (blockFirst >= blockEnd) {
        direct(first, last);
        return;
    }
    if (first < blockFirst * kBlock)
        direct(first, blockFirst * kBlock - 1);
    for (std::size_t b = blockFirst; b < blockEnd; ++b)
        whole(m_blocks[b]);
    if (blockEnd * kBlock <= last)
        direct(blockEnd * kBlock, last);
}

StretchSummary StretchIndex::summarize(std::size_t first, std::size_t last) const
{
    StretchSummary summary;
    // An empty or out-of-range stretch returns the default summary: zero counts and NaN
    // statistics.
    if (last < first || last >= m_analysis.size())
        return summary;
    // Blocks up to the stretch's end are built first. ensure stops at settled results, and
    // eachPiece reads whatever lies beyond them directly.
    ensure((last + 1) / kBlock);
    Spread spreads[kQuantities];
    Trapezoids trapezoids;
    const auto direct = [&](std::size_t from, std::size_t to) {
        if (from > to)
            return;
        walkSamples(m_analysis, from, to, [&](std::size_t, const MotionSample &s, std::size_t segment) {
            trapezoids.add(s, segment);
            for (int q = 0; q < kQuantities; ++q) {
                const double y = valueOf(s, q);
                if (!std::isnan(y)) {
                    spreads[q].add(y);
                    spreads[q].edges += q > 0 && s.edge;
                }
            }
        });
    };
    eachPiece(first, last, direct, [&](const Block &block) {
        // The pair across the join, then the block's own.
        trapezoids.add(block.first, block.firstSegment);
        trapezoids.areaV += block.areaV;
        trapezoids.areaA += block.areaA;
        trapezoids.previous = block.last;
        trapezoids.previousSegment = block.lastSegment;
        for (int q = 0; q < kQuantities; ++q)
            spreads[q].merge(block.q[q].spread);
    });
    summary.x = spreads[0].stats();
    summary.v = spreads[1].stats();
    summary.a = spreads[2].stats();
    summary.areaV = trapezoids.areaV;
    summary.areaA = trapezoids.areaA;
    // count takes every measurement, false echoes and samples without v or a included, unlike the
    // per-quantity counts.
    summary.count = last - first + 1;
    summary.t1 = m_analysis.at(first).t;
    summary.t2 = m_analysis.at(last).t;
    // Counts segments from the first measurement's to the last's, both included.
    summary.segments = m_analysis.segmentOf(last) - m_analysis.segmentOf(first) + 1;
    // The check value: positions at the stretch's ends that are no false echoes.
    std::size_t i = first;
    // Both ends move inward past false echoes. If they meet, as with a single non-echo sample,
    // deltaX stays NaN.
    while (i < last && m_analysis.at(i).echo)
        ++i;
    std::size_t j = last;
    while (j > i && m_analysis.at(j).echo)
        --j;
    if (i < j)
        summary.deltaX = m_analysis.at(j).x - m_analysis.at(i).x;
    return summary;
}

StretchIndex::Sums StretchIndex::gather(std::size_t first, std::size_t last, Quantity quantity, double tm, double h,
                                        double yRef) const
{
    const int q = int(quantity);
    Sums sums;
    const auto direct = [&](std::size_t from, std::size_t to) {
        if (from > to)
            return;
        walkSamples(m_analysis, from, to, [&](std::size_t, const MotionSample &s, std::size_t) {
            const double y = valueOf(s, q);
            if (std::isnan(y))
                return;
            // u is the time from the stretch's middle over its half length, so samples in the
            // stretch lie in −1..1.
            const double u = (s.t - tm) / h;
            const double dy = y - yRef;
            double power = 1;
            for (int k = 0; k < 5; ++k) {
                sums.u[k] += power;
                if (k < 3)
                    sums.yu[k] += dy * power;
                power *= u;
            }
            sums.yy += dy * dy;
        });
    };
    // Binomial coefficients for expanding (d/h + e)^k.
    static constexpr double kChoose[5][5] = {{1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}};
    eachPiece(first, last, direct, [&](const Block &block) {
        const Block::One &one = block.q[q];
        // A block with no value of this quantity adds nothing.
        if (one.spread.n == 0)
            return;
        // u = (t - tc) / h + e: the block's moments, scaled, then moved by e.
        const double e = (block.tc - tm) / h;
        double scaled[5];
        double scaledY[3];
        double perH = 1;
        // scaled[k] is Σ((t − tc)/h)^k: d[k] divided by h^k.
        for (int k = 0; k < 5; ++k) {
            scaled[k] = one.d[k] * perH;
            if (k < 3)
                scaledY[k] = one.yd[k] * perH;
            perH /= h;
        }
        double powerE[5] = {1};
        for (int k = 1; k < 5; ++k)
            powerE[k] = powerE[k - 1] * e;
        const double shift = one.spread.mean - yRef;
        // Σu^k = Σ_j C(k, j)·e^(k−j)·scaled[j]. Each value less yRef is its deviation from the
        // block's mean plus shift, so the y sums also gain shift times the plain sums.
        for (int k = 0; k < 5; ++k) {
            double sum = 0;
            double sumY = 0;
            for (int j = 0; j <= k; ++j) {
                sum += kChoose[k][j] * powerE[k - j] * scaled[j];
                if (k < 3)
                    sumY += kChoose[k][j] * powerE[k - j] * scaledY[j];
            }
            sums.u[k] += sum;
            if (k < 3)
                sums.yu[k] += sumY + shift * sum;
        }
        // Σ(dy + shift)² expands to m2 + 2·shift·Σdy + n·shift², where yd[0] is the block's Σdy.
        sums.yy += one.spread.m2 + 2 * shift * one.yd[0] + one.spread.n * shift * shift;
    });
    return sums;
}

StretchFit StretchIndex::fit(std::size_t first, std::size_t last, Quantity quantity, int degree) const
{
    return fit(first, last, quantity, degree, summarize(first, last));
}

StretchFit StretchIndex::fit(std::size_t first, std::size_t last, Quantity quantity, int degree,
                             const StretchSummary &summary) const
{
    StretchFit result;
    // Any degree but 2 is fitted as a line. p is the number of coefficients.
    result.degree = degree == 2 ? 2 : 1;
    const int p = result.degree + 1;
    if (last < first || last >= m_analysis.size())
        return result;
    result.t1 = m_analysis.at(first).t;
    if (m_analysis.segmentOf(first) != m_analysis.segmentOf(last)) {
        result.status = StretchFit::kAcrossSegments;
        return result;
    }
    const StretchStats &stats = quantity == Quantity::Position ? summary.x
                                : quantity == Quantity::Velocity ? summary.v
                                                                 : summary.a;
    result.count = stats.count;
    // h is half the stretch's time span and tm its middle. A stretch whose ends share a time gives
    // h 0 and returns kTooFew.
    const double h = (summary.t2 - summary.t1) / 2;
    // At least p + 1 values are needed, so a line needs 3 and a parabola 4, leaving the residual
    // variance below at least one degree of freedom.
    if (stats.count < std::size_t(p + 1) || !(h > 0))
        return result;
    const double tm = (summary.t1 + summary.t2) / 2;
    // Values are taken about the quantity's mean, which is added back into c[0] below.
    const Sums s = gather(first, last, quantity, tm, h, stats.mean);

    // The normal equations in u, solved by Gauss-Jordan on a matrix that u in -1..1 keeps
    // well conditioned; its inverse gives the coefficients' variances.
    double a[3][3];
    double inverse[3][3];
    for (int r = 0; r < p; ++r)
        for (int c = 0; c < p; ++c) {
            // Entry (r, c) of the normal matrix is Σu^(r+c).
            a[r][c] = s.u[r + c];
            inverse[r][c] = r == c;
        }
    for (int c = 0; c < p; ++c) {
        int pivot = c;
        for (int r = c + 1; r < p; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        // The threshold scales with the count, and the negated test also stops on NaN.
        if (!(std::abs(a[pivot][c]) > 1e-12 * s.n()))
            return result;  // times too few or too bunched to tell the coefficients apart
        // Partial pivoting swaps whole rows of both matrices. Reducing a to the identity turns
        // inverse into a's inverse.
        std::swap(a[c], a[pivot]);
        std::swap(inverse[c], inverse[pivot]);
        const double per = 1 / a[c][c];
        for (int k = 0; k < p; ++k) {
            a[c][k] *= per;
            inverse[c][k] *= per;
        }
        for (int r = 0; r < p; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c];
            for (int k = 0; k < p; ++k) {
                a[r][k] -= f * a[c][k];
                inverse[r][k] -= f * inverse[c][k];
            }
        }
    }
    double beta[3] = {};
    for (int r = 0; r < p; ++r)
        for (int k = 0; k < p; ++k)
            beta[r] += inverse[r][k] * s.yu[k];
    double explained = 0;
    // beta·X'y is the explained sum of squares, so yy less it is the residual sum. It is clamped
    // at zero against rounding.
    for (int r = 0; r < p; ++r)
        explained += beta[r] * s.yu[r];
    const double ssr = std::max(s.yy - explained, 0.0);
    const double variance = ssr / (s.n() - p);

    // From u = tau / h - 1 to tau: c = J beta, plus the mean the values were taken from.
    double j[3][3] = {};
    if (p == 3) {
        // With u = tau/h − 1, b0 + b1·u + b2·u² expands to (b0 − b1 + b2) + (b1 − 2b2)·tau/h +
        // b2·tau²/h², and J's rows are those coefficients. For a line with h = 2 and beta = (1,
        // 2), c0 = −1 plus the mean and c1 = 1.
        const double jj[3][3] = {{1, -1, 1}, {0, 1 / h, -2 / h}, {0, 0, 1 / (h * h)}};
        std::copy(&jj[0][0], &jj[0][0] + 9, &j[0][0]);
    } else {
        j[0][0] = 1;
        j[0][1] = -1;
        j[1][1] = 1 / h;
    }
    for (int r = 0; r < p; ++r) {
        // The mean enters c[0] only, since the fit was of the values less the mean.
        double c = r == 0 ? stats.mean : 0;
        for (int k = 0; k < p; ++k)
            c += j[r][k] * beta[k];
        result.c[r] = c;
        // (J inverse J') r r, times the residuals' variance.
        double v = 0;
        for (int k = 0; k < p; ++k)
            for (int l = 0; l < p; ++l)
                v += j[r][k] * inverse[k][l] * j[r][l];
        result.se[r] = std::sqrt(std::max(v, 0.0) * variance);
    }
    // rmse divides by n, not n − p. r2 compares the residuals with yy, the sum of squares about
    // the mean, and is 1 when the values do not vary.
    result.rmse = std::sqrt(ssr / s.n());
    result.r2 = s.yy > 0 ? 1 - ssr / s.yy : 1;
    result.status = StretchFit::kDone;
    return result;
}

} // namespace vora
