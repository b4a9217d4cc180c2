#pragma once

// The motion table: every measurement of the run with its time, position, velocity and
// acceleration, for a spreadsheet. Plain C++, written block by block like the results file.

#include <cstddef>
#include <functional>

namespace vora {

class MotionAnalysis;

/// The table's first line, naming the columns (UTF-8).
inline constexpr char kMotionTableHeader[] =
    "numer; czas [s]; położenie [m]; prędkość [m/s]; przyspieszenie [m/s²]";

/// Receives the table block after block, in order. It may throw to stop the formatting.
using MotionTableSink = std::function<void(const char *data, std::size_t size)>;

/// The header, then one line per measurement: its number from 1, then time, position, velocity
/// and acceleration in the results file's number form, separated by ";", every line ending with
/// CR LF; a value the analysis cannot give leaves its cell empty.
void formatMotionTable(const MotionAnalysis &analysis, const MotionTableSink &sink,
                       std::size_t blockSize = 256 * 1024);

} // namespace vora
