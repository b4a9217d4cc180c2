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
/// The automatic span is chosen for each measurement by the error it is expected to leave in
/// what is shown, separately for the velocity and the acceleration (chooseAutoSpans()). The
/// noise comes from the fourth divided differences of neighbouring distances (their median:
/// one odd reading moves it little). How the motion bends comes from a quintic through the
/// measurements around it, over the widest of kLooksS whose residuals that noise explains:
/// its fourth and fifth derivatives, less what the noise alone would put there. Each span of
/// kAutoSpansS, up to that look, then expects a noise term (the noise through a cubic over
/// that span's own measurements, on their real times, read at the measurement's place among
/// them) and a bias term (what those derivatives do to the same cubic); the span with the
/// smaller sum is taken. Where the window is pushed inwards (a segment's start or end) the
/// sums are those of the pushed window, so the end of a cart's roll takes a long one-sided
/// fit where the motion does not bend and a short one where it does. The choice is made as
/// the result settles, once every span's window lies among measurements that never change:
/// appending and a full recompute choose alike. One odd reading moves the derivatives and
/// the noise a little, and the span, which goes with about their tenth root, hardly at all.
///
/// Spike filter: a distance far off the lines through its neighbours, by more than
/// kEchoScales robust spreads of that offset nearby and at least kEchoFloorM, is a false echo
/// (the sensor heard something else for one frame): it is left out of every fit.
///
/// Segments: a new one starts where the sensor clock runs back (a restarted sensor), pauses
/// longer than max(1 s, 5 × the median of the recent steps), or where the distance jumps
/// further than any target of the sensor moves (kMaxSpeed), or departs from the motion on
/// both sides of it by more than kMaxAcceleration allows, the new level holding at the next
/// measurement: a cart lifted back to the top of its ramp, at any period. A clock that stands
/// still (the same frame time twice) stays in the segment.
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
    /// More than the sensor's targets (a ball falling freely, a cart, a pupil) change their
    /// speed by, m/s²: a step that departs from the motion before it and from the motion after
    /// it by more than this allows over the time, and the new level holding, starts a new
    /// segment too.
    static constexpr double kMaxAcceleration = 9.81;
    /// ...beyond what the noise of a few readings could do, m.
    static constexpr double kJumpMarginM = 0.05;
    /// A bounce (the velocity turned round within one step) starts a new segment where the
    /// turn is more than kMaxAcceleration and this much of position over the step could make, m.
    static constexpr double kKinkMarginM = 0.03;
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
    /// for it, or over four of its steps where those are longer.
    static constexpr double kAutoSpansS[] = {0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.75, 1.0, 1.25, 1.5, 2.0};
    static constexpr int kAutoSpanCount = int(std::size(kAutoSpansS));
    /// What the newest, unsettled results are fitted over at a segment's start, until the
    /// first settled one has chosen.
    static constexpr int kStartingAutoSpan = 4;
    static constexpr double kAutoSpanS = kAutoSpansS[kStartingAutoSpan];
    /// The quintics that read the bends cover this much, s, the widest that follows the motion
    /// taken...
    static constexpr double kLooksS[] = {2.0, 1.0, 0.6};
    static constexpr int kLookCount = int(std::size(kLooksS));
    /// ...and at least this many measurements on either side.
    static constexpr int kLookHalf = 4;
    /// The most the sensor's noise comes to, m (a standard deviation): more scatter than this
    /// is motion.
    static constexpr double kMostNoiseM = 0.005;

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

    /// The spans the velocity and the acceleration of measurement `i` are fitted over, s (the
    /// automatic span's choice, or the span chosen by hand), at least four of its steps.
    std::pair<double, double> spansOf(std::size_t i) const { return spansAt(i); }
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
    /// The automatic spans of measurement `i` of segment [begin, end): into kAutoSpansS, the
    /// velocity's in the low four bits, the acceleration's in the high four. `closed` where no
    /// measurement will join the segment; otherwise the quintic must end by `lastFinal`, and
    /// false is returned where it does not yet.
    bool chooseAutoSpans(std::size_t i, std::size_t begin, std::size_t end, bool closed, std::size_t lastFinal,
                         std::uint8_t &spans) const;
    /// Chooses and stores the automatic spans of `i` where they are in force; false where the
    /// open segment does not yet tell.
    bool settleSpans(std::size_t i, std::size_t begin, std::size_t end, bool closed, std::size_t lastFinal);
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
public:
    /// What the span chooser reads from the measurements around one: the noise's variance, m²,
    /// and the fourth and fifth derivatives of the distance, m/s⁴ and m/s⁵, less what the noise
    /// alone would show of them.
    struct Bends {
        double noise = 0;
        double d4 = 0;
        double d5 = 0;
    };
    /// The expected squared errors of the velocity and the acceleration that a cubic fitted
    /// over some measurements reads at one of them, with the motion's `bends`: `sums` are the
    /// sums of the k-th powers (k = 0..8) of the measurements' times from that one, each divided
    /// by `reachS`, s.
    static std::pair<double, double> expectedErrors(const double (&sums)[9], double reachS, const Bends &bends);
private:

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
    /// Ends the last segment, which began at `begin`, before measurement `j`: its last results
    /// fitted as a closed segment's, and a new one started at j. Returns j.
    std::size_t splitSegment(std::size_t j, std::size_t begin);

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
    /// The automatic spans the newest settled result chose (as in chooseAutoSpans()), in force
    /// for the unsettled ones that come after it.
    std::uint8_t m_autoSpan = kStartingAutoSpan * 17;
};

} // namespace vora
