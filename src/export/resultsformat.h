#pragma once

#include <cstdint>

namespace vora {

/// A wall-clock reading as the results file shows it.
struct ClockTime {
    uint16_t hour = 0;        ///< 0 to 23
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;  ///< milliseconds / 10, truncated
};

} // namespace vora
