#pragma once

#include "motionanalysis.h"
#include "motionstart.h"

#include <cstdint>
#include <utility>
#include <vector>

/// "Początek ruchu": the analysis window's run begins where the motion does. The measurements
/// wait here until the target leaves where it rested; then those from MotionStart::kKeptBeforeS
/// before the start on go to the window at once, and every later one as it comes. The main
/// window's store and results file see every measurement as always: only what the analysis
/// window shows as its run is chosen here.
class MotionStartGate {
public:
    using Measurement = std::pair<std::int32_t, double>;  ///< sensor clock, ms; distance, m

    /// On: the next run waits for its motion (a run already going on is left as it is). Off:
    /// measurements go straight through, and any waiting go out with the next one.
    void setOn(bool on) { m_on = on; }
    bool on() const { return m_on; }
    /// The distance the motion must move beyond the noise, m (above 0); while the run waits,
    /// its measurements so far are judged anew against it.
    void setThreshold(double metres);
    /// A new run: waits again (when on).
    void reset();
    /// Whether measurements are waiting for the motion.
    bool waiting() const { return m_on && !m_passing; }

    /// Takes the run's next measurement; returns those the window's run gets now, in order.
    const std::vector<Measurement> &take(std::int32_t timeMs, double distanceM);

private:
    bool m_on = false;
    bool m_passing = false;  ///< the motion began (or the gate was off when the run began)
    vora::MotionAnalysis m_watch;  ///< the waiting measurements, judged for false echoes
    vora::MotionStart m_start;
    std::vector<Measurement> m_waiting;
    std::vector<Measurement> m_out;
};
