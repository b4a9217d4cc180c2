#pragma once

// The motion table: every measurement of the run with its time, position, velocity and
// acceleration, for a spreadsheet. Plain C++, handed out block by block like the results file.
//
// The table is meant to be opened by a double-click in a spreadsheet set up for Polish, which
// imports a text file with its own defaults: it takes the encoding from a byte-order mark,
// splits at ";" and reads "1,234" as a number and "1.234" as text (or a date). So the table
// starts with the UTF-8 mark, separates its cells with ";" alone and writes a decimal comma.

#include "decimalcomma.h"

#include <cstddef>

namespace vora {

class MotionAnalysis;
struct MotionSample;

/// The UTF-8 byte-order mark in front of the header: without it a spreadsheet may take the
/// Polish letters of the header for another encoding.
inline constexpr char kMotionTableByteOrderMark[] = "\xEF\xBB\xBF";

/// The table's first line after the mark, naming the columns (UTF-8).
inline constexpr char kMotionTableHeader[] =
    "numer;czas [s];położenie [m];prędkość [m/s];przyspieszenie [m/s²];uwagi";

/// Remarks column: the distance was taken for a false echo and left out of the fits.
inline constexpr char kMotionRemarkEcho[] = "echo";
/// Remarks column: velocity or acceleration comes from a fit off this measurement's centre.
inline constexpr char kMotionRemarkEdge[] = "brzeg";

/// Longest cell of a number: "-", the 309 digits of the largest double, ",", three decimals.
inline constexpr std::size_t kMotionCellMaxLength = 1 + 309 + 1 + 3;

/// Longest table line, CR LF included: the measurement's number, four number cells and the
/// remarks, each after its ";".
inline constexpr std::size_t kMotionLineMaxLength =
    20 + 4 * (1 + kMotionCellMaxLength) + 1 + (sizeof kMotionRemarkEcho - 1) + 1 + (sizeof kMotionRemarkEdge - 1) + 2;

/// The table line of one measurement, its `number` counted from 1: the number, then time,
/// position and velocity to 0.001 and acceleration to 0.01, each the value's exact rounding
/// written with a decimal comma and never as "-0,000"; a value the analysis cannot give (NaN)
/// leaves its cell empty. Last the remarks: "echo", "brzeg", both as "echo brzeg", or nothing.
/// Cells are separated by ";" and the line ends with CR LF. Writes at most kMotionLineMaxLength
/// bytes and returns the end of what it wrote.
char *writeMotionRow(char *out, std::size_t number, const MotionSample &sample);

/// The cells of writeMotionRow's line without its line ending: at most kMotionLineMaxLength - 2
/// bytes.
char *writeMotionCells(char *out, std::size_t number, const MotionSample &sample);

/// The text of the table: the byte-order mark and the header, then one line per measurement as
/// writeMotionRow writes it.
class MotionTableText {
public:
    /// Longest line, CR LF included (the header with its mark is shorter).
    static constexpr std::size_t kLineMaxLength = kMotionLineMaxLength;

    explicit MotionTableText(const MotionAnalysis &analysis) : m_analysis(analysis) {}

    /// Writes the next whole lines into `out`, at most `room` bytes (at least kLineMaxLength),
    /// and returns how many; 0 once the table is complete.
    std::size_t next(char *out, std::size_t room);

private:
    const MotionAnalysis &m_analysis;
    bool m_headerDone = false;  ///< the mark and the header line have been handed out
    std::size_t m_next = 0;     ///< index of the next measurement to write
};

} // namespace vora
