#pragma once

// Shared by the benchmark programs: how their timed samples are summed up.

#include <algorithm>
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

} // namespace vora::bench
