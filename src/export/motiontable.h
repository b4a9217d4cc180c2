#pragma once

// The motion table: every measurement of the run with its time, position, velocity and
// acceleration, for a spreadsheet. Plain C++, handed out block by block like the results file.

#include <cstddef>

namespace vora {

class MotionAnalysis;

/// The table's first line, naming the columns (UTF-8).
inline constexpr char kMotionTableHeader[] =
    "numer; czas [s]; położenie [m]; prędkość [m/s]; przyspieszenie [m/s²]";

/// The text of the table: the header, then one line per measurement: its number from 1, then
/// time, position, velocity and acceleration in the results file's number form, separated by
/// ";", every line ending with CR LF; a value the analysis cannot give leaves its cell empty.
class MotionTableText {
public:
    /// Longest line, CR LF included.
    static constexpr std::size_t kLineMaxLength = 20 + 4 * 25 + 2;

    explicit MotionTableText(const MotionAnalysis &analysis) : m_analysis(analysis) {}

    /// Writes the next whole lines into `out`, at most `room` bytes (at least kLineMaxLength),
    /// and returns how many; 0 once the table is complete.
    std::size_t next(char *out, std::size_t room);

private:
    const MotionAnalysis &m_analysis;
    bool m_headerDone = false;  ///< the header line has been handed out
    std::size_t m_next = 0;     ///< index of the next measurement to write
};

} // namespace vora
