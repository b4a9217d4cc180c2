#pragma once

// Shared by the benchmark programs: how their timed samples are summed up, and the processor
// time they are measured against.

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vora::bench {

/// The middle of the samples (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Processor time this process has used so far, user and system, s.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// A cart rolling down a ramp again and again, read every 20 ms (jittered as the tick reads a
/// 50 Hz sensor) with 2 mm of noise, as whole millimetres; `seed` makes each run a little
/// different.
class CartSensor {
public:
    explicit CartSensor(unsigned seed = 7) : m_random(seed) {}
    /// The next measurement: the sensor clock, ms, and the distance, m.
    std::pair<std::int32_t, double> next()
    {
        m_ms += 18 + std::int32_t(m_random() % 5);
        const double t = std::fmod(m_ms / 1000.0, 4.7);
        const double mm = 300 + (t < 1 ? 0 : 125 * (t - 1) * (t - 1)) + m_noise(m_random);
        return {m_ms, std::round(mm) / 1000.0};
    }

private:
    std::int32_t m_ms = 1000;
    std::mt19937 m_random;
    std::normal_distribution<double> m_noise{0.0, 2.0};
};

} // namespace vora::bench
