#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vora {

/// Every accepted measurement of the current run, in arrival order, and the smoothed value
/// that is plotted for each. Slots are numbered from 1, as in the results file.
class SampleStore {
public:
    /// The most measurements one run can hold.
    static constexpr int32_t kCapacity = 9'999'000;

    /// A point for the chart: x is the running number since the last reset, y metres.
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point &) const = default;
    };

    SampleStore();

    /// Starts a new run: the next measurement goes into slot 1 and is plotted at x = 0.
    /// Earlier slots are kept, and overwritten as the new run fills them.
    void reset();

    /// Stores one measurement and returns the point to plot; when all kCapacity slots are
    /// used, stores nothing and returns no point.
    std::optional<Point> append(int32_t timeMs, int32_t distanceMm);

    /// Number of stored measurements (T1 - 1).
    int32_t count() const { return m_T1 - 1; }
    /// Sensor time of slot k (1 <= k <= count()), ms.
    int32_t time(int32_t k) const { return m_time[static_cast<size_t>(k - 1)]; }
    /// Distance of slot k (1 <= k <= count()), metres.
    double distance(int32_t k) const { return m_distance[static_cast<size_t>(k - 1)]; }

    /// The slot the next measurement goes into.
    int32_t T1() const { return m_T1; }
    /// Measurements plotted since the last reset; the x of the next point.
    int32_t XX() const { return m_XX; }

    /// Smoothing window: 2 to 5 average the newest distance with the 1 to 4 before it;
    /// any other value plots the distance as it is.
    uint16_t smooth() const { return m_SMOOTH; }
    void setSmooth(uint16_t window) { m_SMOOTH = window; }

    /// Bytes held by the two arrays (they grow with use, up to about 12 bytes a slot).
    size_t bytesReserved() const;

private:
    std::vector<int32_t> m_time;     ///< TIME: sensor time per slot, ms
    std::vector<double> m_distance;  ///< PERIODARRAY: distance per slot, metres
    int32_t m_T1 = 1;
    int32_t m_XX = 0;
    uint16_t m_SMOOTH = 2;           ///< matches the smoothing slider's start position
};

} // namespace vora
