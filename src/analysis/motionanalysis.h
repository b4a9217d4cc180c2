#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace vora {

/// Position, velocity and acceleration of one measurement. A value that the data cannot give
/// (velocity of a lone measurement, acceleration from fewer than three) is a quiet NaN.
struct MotionSample {
    double t = 0;  ///< time since the run's first measurement, s
    double x = 0;  ///< position: the measured distance, m
    double v = 0;  ///< velocity, m/s
    double a = 0;  ///< acceleration, m/s²
    /// v or a comes from a fit that could not be centred on this measurement (the start or end of
    /// a segment, or the live end of the run): less certain than the rest.
    bool edge = false;
    /// The spike filter took this distance for a false echo and left it out of every fit.
    bool echo = false;
};

/// A stretch of measurements that are fitted together: no fit reaches across two.
struct MotionSegment {
    std::size_t begin = 0;  ///< index of the first measurement
    std::size_t end = 0;    ///< one past the last
};

/// How many measurements a fit takes and the time they cover.
struct FitWindow {
    int count = 0;       ///< measurements in the fit
    double seconds = 0;  ///< from the first to the last of them, s
};

/// Motion from the raw measurements of one run, as they arrive.
///
/// Velocity and acceleration of each measurement are the derivatives, at its own time, of a
/// least-squares cubic through the measurements around it, on their real sensor times: the
/// station samples unevenly (the tick keeps the first frame of each read, so steps of 300 and
/// 400 ms mix), and a polynomial fitted on real times reproduces uniformly accelerated motion
/// exactly whatever the spacing. A cubic rather than a parabola because a parabola bends less
/// than a swinging pendulum does and reads its peak speed low.
///
/// The fit covers a span of time: it takes as many measurements on either side as the span
/// holds at the measurement's own step (the median of the 15 steps before it), never fewer
/// than two on each side. Where the measurements on one side run out (a segment's start or
/// end, or the live end of the run) the window is pushed inwards and the result marked as an
/// edge.
///
/// The automatic span follows the motion: wide where nothing bends a fit (a target standing
/// still, walking steadily, a cart rolling down a ramp), so that the noise averages out;
/// short where the acceleration changes fast for its size (a spring), so that the fit does
/// not flatten the swing. Every kProbeEveryMs a settled measurement is fitted over the
/// starting span and over the widest, and the motion's rate is read from how fast the
/// acceleration changes against the velocity, less what the noise adds to either (see
/// chooseAutoSpan()). Each measurement keeps the span chosen when it came, as it keeps its
/// step: a new span chosen by hand or the spike filter switched recomputes every result, and
/// the automatic span gives back the very results appending gave.
///
/// Spike filter: a distance far off the lines through its neighbours, by more than
/// kEchoScales robust spreads of that offset nearby and at least kEchoFloorM, is a false echo
/// (the sensor heard something else for one frame): it is left out of every fit.
///
/// Segments: a new one starts where the sensor clock runs back (a restarted sensor), pauses
/// longer than max(1 s, 5 × the median of the recent steps), or where the distance jumps
/// further than any target of the sensor moves (kMaxSpeed, the new level holding at the next
/// measurement: a cart lifted back to the top of its ramp). A clock that stands still (the
/// same frame time twice) stays in the segment.
///
/// Appending costs about the fit's width and changes only the newest results: those from
/// `settled()` on.
class MotionAnalysis {
public:
    /// The spans one may choose, s; kAutoSpan lets the analysis choose from the data.
    static constexpr double kSpans[] = {0.2, 0.3, 0.5, 1.0, 2.0};
    static constexpr double kAutoSpan = 0;
    /// Fewest measurements on either side of a fit's middle.
    static constexpr int kMinHalf = 2;
    /// Most measurements on either side.
    static constexpr int kMaxHalf = 60;
    /// A clock step longer than this always starts a new segment, ms.
    static constexpr std::int64_t kMinPauseMs = 1000;
    /// ...and so does a step longer than this many median steps.
    static constexpr int kPauseSteps = 5;
    /// How many recent steps the median is taken over.
    static constexpr int kMedianSteps = 15;
    /// Faster than anything the sensor's targets (pupils, carts, falling balls) move, m/s: a
    /// jump implying more starts a new segment.
    static constexpr double kMaxSpeed = 10;
    /// Neighbours on either side whose lines judge a distance.
    static constexpr int kEchoNeighbours = 3;
    /// Offsets before a distance (itself included) whose robust spread sets the echo threshold.
    static constexpr int kEchoScaleWidth = 15;
    /// A false echo lies more than this many robust spreads off...
    static constexpr double kEchoScales = 6;
    /// ...and more than this far, m: the sensor's whole millimetres and a steady target leave
    /// offsets of a millimetre or two, which no spread should turn into echoes.
    static constexpr double kEchoFloorM = 0.02;
    /// Above this many radians of the motion per step, a velocity fit from the sparse
    /// measurements is off by more than the class can trust (see tooSparse()).
    static constexpr double kSparseRadiansPerStep = 0.6;

    /// The automatic spans, s, shortest first. Each measurement is fitted over the one chosen
    /// for the motion when it came, or over four of its steps where those are longer.
    static constexpr double kAutoSpansS[] = {0.3, 0.4, 0.55, 0.75, 1.0};
    static constexpr int kAutoSpanCount = int(std::size(kAutoSpansS));
    /// Where the automatic span starts in each segment, until the motion has shown its rate.
    /// A 2 s swing of a pendulum read over it keeps its peak speed within 1 % and its peak
    /// acceleration within about 6 %.
    static constexpr int kStartingAutoSpan = 2;
    static constexpr double kAutoSpanS = kAutoSpansS[kStartingAutoSpan];
    /// A cubic's error in the acceleration grows with (omega h)², omega the motion's rate and h
    /// half the span: the automatic span keeps omega h to this (0.55 s for a 2 s swing, omega =
    /// pi, whose acceleration changes at omega² times its velocity).
    static constexpr double kRateTimesReach = 0.864;
    /// The motion's rate is taken from fits of a settled measurement every this many ms of a
    /// segment's sensor time...
    static constexpr std::int32_t kProbeEveryMs = 250;
    /// ...over the last this many of them...
    static constexpr int kProbes = 8;
    /// ...once there are this many.
    static constexpr int kFewestProbes = 4;

    MotionAnalysis();
    ~MotionAnalysis();
    MotionAnalysis(MotionAnalysis &&) noexcept;
    MotionAnalysis &operator=(MotionAnalysis &&) noexcept;

    /// Forgets every measurement: the next one starts a new run at t = 0.
    void clear();

    /// Adds the next measurement of the run (the sensor clock in ms, the distance in m) and
    /// returns the index of the first result that changed; results before it are as they were.
    std::size_t append(std::int32_t timeMs, double distanceM);

    /// Fits over `seconds` from now on (kAutoSpan, or above 0 up to 10 s; anything else throws
    /// std::invalid_argument) and recomputes every result.
    void setSpan(double seconds);
    double span() const { return m_span; }
    /// Spike filter on or off; recomputes every result.
    void setSpikeFilter(bool on);
    bool spikeFilter() const { return m_filter; }

    /// Number of measurements.
    std::size_t size() const;
    /// Bytes the measurements and their results hold (whole blocks, as they are taken).
    std::size_t bytesReserved() const;
    /// Results of measurement `i` (0 <= i < size()).
    MotionSample at(std::size_t i) const;
    /// Results of the measurements [first, first + count), into `out`: the same as at() for
    /// each, without looking up each one's segment.
    void read(std::size_t first, std::size_t count, MotionSample *out) const;
    /// Sensor clock of measurement `i`, ms.
    std::int32_t timeMs(std::size_t i) const;

    /// Results before this index stay as they are, whatever is appended later.
    std::size_t settled() const;
    /// Echo flags before this index stay as they are, whatever is appended later (switching
    /// the spike filter judges every distance anew): the positions as plots draw them. Never
    /// before settled(): a distance is judged by its nearest neighbours alone.
    std::size_t echoesSettled() const;

    /// The segments, in order; the last may still grow.
    std::size_t segmentCount() const { return m_segments.size(); }
    MotionSegment segment(std::size_t k) const;
    /// The segment that measurement `i` belongs to.
    std::size_t segmentOf(std::size_t i) const;

    /// The windows of the newest measurement's velocity and acceleration fits, where it is
    /// centred (as it will be once settled): what the spans amount to now.
    FitWindow velocityWindow() const;
    FitWindow accelerationWindow() const;
    /// The median step of the newest measurements, s; 0 before the second.
    double medianStepS() const;
    /// Whether the measurements are too sparse for the motion: over the newest settled results
    /// of the last segment (at least 10, moving faster than 5 cm/s on average), the motion's
    /// rate sqrt(mean a² / mean v²) turns it by more than kSparseRadiansPerStep a step. A swing
    /// of a pendulum then reads its peak speed several percent low and its acceleration far
    /// lower.
    bool tooSparse() const;

private:
    struct Segment {
        std::size_t begin = 0;     ///< index of the first measurement
        std::int32_t firstMs = 0;  ///< its sensor clock, ms
        double startS = 0;         ///< its time since the run's first measurement, s
    };
    struct Store;
    struct Gathered;

    /// The step beyond which the clock counts as paused, ms.
    std::int64_t pauseMs() const;
    std::int32_t medianStepMs() const;
    /// A step inside a segment joins the recent ones.
    void takeStep(std::int32_t stepMs);
    /// What the motion's rate was seen to be: every kProbeEveryMs of the last segment, fits of
    /// a measurement whose windows have settled, over the starting span and over the widest;
    /// the last kProbes of them.
    struct Probes {
        /// One fit's share.
        struct Look {
            double vv = 0;      ///< v², (m/s)²
            double jj = 0;      ///< the rate of change of a, squared, (m/s³)²
            double noiseV = 0;  ///< what noise of unit variance adds to vv, per m²
            double noiseJ = 0;  ///< ...and to jj
            double ssr = 0;     ///< sum of squared residuals, m²
            int dof = 0;        ///< measurements less the fit's coefficients
        };
        Look recent[kProbes][2];  ///< [probe][0: starting span, 1: widest]
        int count = 0;
        int next = 0;
        bool started = false;    ///< dueMs is set
        std::int64_t dueMs = 0;  ///< the next probe's measurement is no earlier on the sensor clock
    };
    /// Takes a probe of the last segment, [begin, end), if one is due, and chooses the
    /// automatic span for the measurements that come next from the probes.
    void probe(std::size_t begin, std::size_t end);
    /// The automatic span the probes ask for: the widest with omega h within kRateTimesReach,
    /// omega being the motion's rate, the fourth root of the ratio of the squares of the
    /// acceleration's change and of the velocity (a swing's at every phase); one step at a time.
    int chooseAutoSpan() const;
    std::size_t segmentEnd(std::size_t k) const;
    /// Measurements on either side of `i` that a fit over `seconds` takes at i's step, were
    /// the steps even: what the windows amount to, for the user.
    int halfCount(std::size_t i, double seconds) const;
    /// What a span of `seconds` amounts to at the newest measurement's step, centred.
    FitWindow windowOver(double seconds) const;
    /// The spans in force at measurement `i`, rounded to the clock's milliseconds.
    std::pair<std::int64_t, std::int64_t> spansMsAt(std::size_t i) const;
    /// The spans in force at measurement `i`, s.
    std::pair<double, double> spansAt(std::size_t i) const;
    /// The automatic span kAutoSpansS[index] at a median step of `stepMs`, ms: never fewer than
    /// kMinHalf steps on either side.
    static std::int64_t autoSpanMs(int index, int stepMs);

    /// Offset of distance `i` from the lines through its neighbours in [begin, end).
    /// `doubtful` where the neighbours on either side disagree too much for it to be judged.
    float offsetOf(std::size_t i, std::size_t begin, std::size_t end, bool &doubtful) const;
    /// Stores the offset of `i` and whether it is doubtful.
    void judge(std::size_t i, std::size_t begin, std::size_t end);
    /// Whether distance `i` is a false echo, from the offsets of [begin, i].
    bool echoAt(std::size_t i, std::size_t begin) const;

    /// Where a fit's measurements lie: indices lo..hi of one segment, false echoes among them
    /// left out.
    struct Bounds {
        std::size_t lo = 0;
        std::size_t hi = 0;
        bool centred = false;  ///< `half` non-echo measurements on either side
        bool atEnd = false;    ///< not centred, and pushed against the segment's newest measurement
    };
    struct Fit;
    struct Track;
    struct Slider;
    /// A result settles once its windows end this many measurements before the newest: an
    /// offset needs three after it, and a jump confirmed by the newest moves the one before it
    /// into a segment of its own.
    static constexpr std::size_t kSettleLag = kEchoNeighbours + 2;
    /// From this many measurements a side on, a centred fit slides its sums along instead of
    /// adding up its window anew.
    static constexpr int kSlideFromHalf = 8;

    /// Least squares through the `n` measurements (times in order): a cubic where four or more
    /// distinct times allow it, a parabola from three, a line from two, nothing from one.
    static Fit fitWindow(const std::int32_t *ms, const double *xs, int n);
    /// The window of measurement `i` over `spanMs`, in segment [begin, end), pushed inwards
    /// where one side runs out.
    /// With a `track` of the measurement before (same span and segment), the window is found
    /// from that one's; the track then holds this one's.
    Bounds bounds(std::size_t i, std::int64_t spanMs, std::size_t begin, std::size_t end,
                  Track *track = nullptr) const;
    /// The non-echo measurements of lo..hi, side by side.
    void collect(std::size_t lo, std::size_t hi, Gathered &g) const;
    /// The fit of measurement `i` over the window `w`.
    Fit fitAt(std::size_t i, const Bounds &w, Slider &slider) const;
    /// Computes v, a and the edge flag of measurement `i` of segment [begin, end).
    void compute(std::size_t i, std::size_t begin, std::size_t end);
    /// ...over the windows `wv` and `wa` found already, with `sliders` (velocity's and
    /// acceleration's); one fit gives both where `oneFit`.
    void computeIn(std::size_t i, const Bounds &wv, const Bounds &wa, bool oneFit, Slider *sliders);
    /// Settles what can be settled in the last segment, [begin, end), and fits the rest.
    void settleAndFitTail(std::size_t begin, std::size_t end);
    /// The sliding sums start afresh: a new segment, or everything anew.
    void resetSliders();
    /// Offsets, echo flags and results of the last segment's newest measurements, after one
    /// arrived; returns the first result that changed.
    std::size_t update();
    /// Calls each(i, stop, begin, end) for the pieces [i, stop) of [from, to) that lie in one
    /// segment, [begin, end), in order, until it returns false.
    template <class Each>
    void walk(std::size_t from, std::size_t to, Each &&each) const;
    /// work(from, to) over [from, to), in two pieces on two threads where that pays.
    template <class Work>
    static void inParallel(std::size_t from, std::size_t to, Work &&work);
    /// Results of [from, to) anew, `from` being where the sliding sums start afresh; in the
    /// last segment only while they settle, their windows ending by `lastFinal`. Returns the
    /// first that did not, or SIZE_MAX.
    std::size_t computeRange(std::size_t from, std::size_t to, std::size_t lastFinal);
    /// Every result anew, and every offset and echo flag first if `echoes`.
    void recomputeAll(bool echoes);
    /// Starts a new segment at measurement `i` (already stored), the time going on as the clock does.
    void splitAt(std::size_t i);

    double m_span = kAutoSpan;          ///< s, or kAutoSpan
    bool m_filter = true;               ///< the spike filter is on
    std::unique_ptr<Store> m_store;     ///< per measurement: clock, distance, results, flags
    std::vector<Segment> m_segments;    ///< in order; never empty once a measurement is in
    std::size_t m_final = 0;            ///< results before this index are final
    std::unique_ptr<Slider[]> m_sliders;  ///< sums of the velocity's and the acceleration's centred windows
    std::int32_t m_recentSteps[kMedianSteps] = {};  ///< the last steps inside segments, ms, as a ring
    int m_recentCount = 0;              ///< how many of m_recentSteps are in use
    std::int32_t m_sortedSteps[kMedianSteps] = {};  ///< the same steps in ascending order
    int m_recentNext = 0;               ///< where the next step goes in the ring
    std::int32_t m_medianStepMs = 0;    ///< median of m_recentSteps, ms; 0 for none
    /// The last answer of tooSparse() and what it was worked out from.
    struct SparseAnswer {
        std::size_t final = SIZE_MAX;
        std::size_t segments = 0;
        std::int32_t stepMs = 0;
        std::int64_t settledMs = 0;
        bool sparse = false;
    };
    mutable SparseAnswer m_sparseAnswer;
    Probes m_probes;                    ///< of the last segment
    int m_autoSpan = kStartingAutoSpan;  ///< index into kAutoSpansS for the next measurement
};

} // namespace vora
