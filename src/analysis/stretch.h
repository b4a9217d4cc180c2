#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace vora {

class MotionAnalysis;

/// One of a measurement's values.
enum class Quantity { Position, Velocity, Acceleration };

/// One quantity over a stretch of the run. Positions count every measurement but false
/// echoes; velocities and accelerations every one the fits give a value for, edges included
/// (and counted apart).
struct StretchStats {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    std::size_t count = 0;
    std::size_t edges = 0;  ///< of them fitted at a window's edge
    double mean = kNone;
    double sd = kNone;      ///< sample standard deviation (n - 1); NaN below two values
    double min = kNone;
    double max = kNone;
};

/// What a stretch of the run holds.
struct StretchSummary {
    double t1 = 0;            ///< s, its first measurement's time
    double t2 = 0;            ///< s, its last one's
    std::size_t count = 0;    ///< measurements
    std::size_t segments = 0; ///< how many of the run's segments it touches
    StretchStats x, v, a;
    /// The area under v(t), m, and under a(t), m/s: trapezoids between neighbouring
    /// measurements of one segment on their real times; a gap between segments adds nothing.
    double areaV = 0;
    double areaA = 0;
    /// x at the last measurement that is no false echo less x at the first, m: what areaV
    /// should come to within one segment.
    double deltaX = StretchStats::kNone;
};

/// A least-squares line or parabola through one quantity over a stretch, in tau = t - t1:
/// y = c[0] + c[1] tau (+ c[2] tau²). For positions the parabola's 2 c[2] is the acceleration.
struct StretchFit {
    enum Status {
        kDone,
        kTooFew,          ///< fewer measurements (or distinct times) than coefficients, plus one
        kAcrossSegments,  ///< the stretch touches two segments, which one curve may not join
    };
    Status status = kTooFew;
    int degree = 1;
    double t1 = 0;        ///< the origin of tau, s
    double c[3] = {};
    double se[3] = {};    ///< standard errors of c
    double rmse = 0;      ///< root mean square of the residuals
    double r2 = 0;        ///< share of the variance the curve explains
    std::size_t count = 0;
};

/// Statistics, fits and areas over any stretch of a run's motion results, without walking the
/// whole stretch: every kBlock measurements whose results have settled are summed once (counts,
/// means, moments about the block's own middle time and mean value, extremes, areas), and a
/// stretch combines the blocks it covers whole with the measurements at its two ends. Moments
/// are shifted to the stretch's own middle and scaled by its half length before they meet, so
/// a short stretch 55 hours into a run is fitted as exactly as one at its start.
class StretchIndex {
public:
    static constexpr std::size_t kBlock = 1024;

    explicit StretchIndex(const MotionAnalysis &analysis);
    ~StretchIndex();

    /// Results changed where they had settled (a new span, the spike filter switched, a new
    /// run): the sums are taken anew as stretches ask for them.
    void invalidate();

    /// Measurements [first, last] (last < the analysis's size).
    StretchSummary summarize(std::size_t first, std::size_t last) const;
    /// The line (degree 1) or parabola (2) through `quantity` over [first, last].
    StretchFit fit(std::size_t first, std::size_t last, Quantity quantity, int degree) const;
    /// ...with summarize(first, last) at hand already.
    StretchFit fit(std::size_t first, std::size_t last, Quantity quantity, int degree,
                   const StretchSummary &summary) const;

private:
    struct Sums;
    struct Block;
    /// The summed blocks [0, count), as far as results have settled.
    void ensure(std::size_t count) const;
    /// Calls direct(from, to) for the measurements at the ends of [first, last] and whole(block)
    /// for each summed block in between, in order.
    template <class Direct, class Whole>
    void eachPiece(std::size_t first, std::size_t last, Direct &&direct, Whole &&whole) const;
    /// Sums of `quantity` over [first, last] about origin `tm`, scaled by `h`, values less `yRef`.
    Sums gather(std::size_t first, std::size_t last, Quantity quantity, double tm, double h, double yRef) const;

    const MotionAnalysis &m_analysis;
    mutable std::vector<Block> m_blocks;
};

} // namespace vora
