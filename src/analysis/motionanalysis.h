#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vora {

/// Position, velocity and acceleration of one measurement. A value that the data cannot give
/// (velocity of a lone measurement, acceleration from fewer than three) is a quiet NaN.
struct MotionSample {
    double t = 0;  ///< time since the run's first measurement, s
    double x = 0;  ///< position: the measured distance, m
    double v = 0;  ///< velocity, m/s
    double a = 0;  ///< acceleration, m/s²
};

/// A stretch of measurements whose sensor clock runs on evenly enough to be fitted together.
struct MotionSegment {
    std::size_t begin = 0;  ///< index of the first measurement
    std::size_t end = 0;    ///< one past the last
};

/// Motion from the raw measurements of one run, as they arrive.
///
/// Velocity and acceleration of each measurement are the derivatives, at its own time, of a
/// least-squares cubic through the N nearest measurements of its segment, on their real sensor
/// times: the station samples unevenly (the tick keeps the first frame of each read, so steps
/// of 300 and 400 ms mix), and a polynomial fitted on real times reproduces uniformly
/// accelerated motion exactly whatever the spacing. A cubic rather than a parabola because a
/// parabola through seven measurements of a swinging pendulum bends less than the swing does
/// and reads its peak speed a tenth low; the cubic's error there is well under a percent. A
/// new segment starts where the sensor clock does not go forward (a restarted sensor) or
/// pauses longer than max(1 s, 5 × the median of the recent steps); no fit reaches across
/// segments. A segment shorter than N is fitted whole, with what it can carry: a cubic from 4
/// measurements, a parabola from 3, the chord's velocity alone from 2, nothing from 1.
///
/// Appending costs O(N) and changes only the newest results: those from `settled()` on.
class MotionAnalysis {
public:
    /// The fit widths one may choose, measurements.
    static constexpr int kWindows[] = {5, 7, 9, 11, 15};
    static constexpr int kDefaultWindow = 7;
    /// The widest of them.
    static constexpr int kMaxWindow = 15;
    /// A clock step longer than this always starts a new segment, ms.
    static constexpr std::int64_t kMinPauseMs = 1000;
    /// ...and so does a step longer than this many median steps.
    static constexpr int kPauseSteps = 5;
    /// How many recent steps the median is taken over.
    static constexpr int kMedianSteps = 15;

    explicit MotionAnalysis(int window = kDefaultWindow);
    ~MotionAnalysis();
    MotionAnalysis(MotionAnalysis &&) noexcept;
    MotionAnalysis &operator=(MotionAnalysis &&) noexcept;

    /// Forgets every measurement: the next one starts a new run at t = 0.
    void clear();

    /// Adds the next measurement of the run (the sensor clock in ms, the distance in m) and
    /// returns the index of the first result that changed; results before it are as they were.
    std::size_t append(std::int32_t timeMs, double distanceM);

    /// Fits over `window` measurements from now on (one of kWindows; anything else throws
    /// std::invalid_argument) and recomputes every result.
    void setWindow(int window);
    int window() const { return m_window; }

    /// Number of measurements.
    std::size_t size() const;
    /// Results of measurement `i` (0 <= i < size()).
    MotionSample at(std::size_t i) const;
    /// Results of the measurements [first, first + count), into `out`: the same as at() for
    /// each, without looking up each one's segment.
    void read(std::size_t first, std::size_t count, MotionSample *out) const;
    /// Sensor clock of measurement `i`, ms.
    std::int32_t timeMs(std::size_t i) const;

    /// Results before this index stay as they are, whatever is appended later.
    std::size_t settled() const;

    /// The segments, in order; the last may still grow.
    std::size_t segmentCount() const { return m_segments.size(); }
    MotionSegment segment(std::size_t k) const;
    /// The segment that measurement `i` belongs to.
    std::size_t segmentOf(std::size_t i) const;

private:
    struct Segment {
        std::size_t begin = 0;     ///< index of the first measurement
        std::int32_t firstMs = 0;  ///< its sensor clock, ms
        double startS = 0;         ///< its time since the run's first measurement, s
    };
    struct Store;

    /// Whether a step of the sensor clock from the previous measurement starts a new segment.
    bool breaksAt(std::int64_t stepMs) const;
    /// The step beyond which the clock counts as paused, ms.
    std::int64_t pauseMs() const;
    std::size_t segmentEnd(std::size_t k) const;
    /// Fits the measurements [lo, hi) of one segment (a cubic where there are four or more)
    /// and writes velocity and acceleration of [from, to) from the fit.
    void fit(std::size_t lo, std::size_t hi, std::size_t from, std::size_t to);
    /// Refits the results of segment `k` that its newest measurement can change; returns the
    /// first of them.
    std::size_t refitTail(std::size_t k);
    /// Refits every result of segment `k`.
    void refitSegment(std::size_t k);

    int m_window;                       ///< N: measurements per fit, odd
    std::unique_ptr<Store> m_store;     ///< per measurement: clock, distance, velocity, acceleration
    std::vector<Segment> m_segments;    ///< in order; never empty once a measurement is in
    std::int32_t m_recentSteps[kMedianSteps] = {};  ///< the last steps inside segments, ms, as a ring
    int m_recentCount = 0;              ///< how many of m_recentSteps are in use
    int m_recentNext = 0;               ///< where the next step goes in the ring
};

} // namespace vora
