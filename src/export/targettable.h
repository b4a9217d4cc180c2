#pragma once

// The target's table: a graph-matching target's time, position and velocity, for a spreadsheet
// and for the simulated sensor, which walks it. The same conventions as the motion table
// (motiontable.h): the UTF-8 byte-order mark, cells separated by ";", decimal commas, CR LF.
// Plain C++.

#include <string>
#include <vector>

namespace vora {

struct TargetGraph;

/// The table's first line after the mark, naming the columns (UTF-8).
inline constexpr char kTargetTableHeader[] = "czas [s];położenie [m];prędkość [m/s]";

/// One row read back from the table.
struct TargetRow {
    double t = 0;  ///< time since the attempt began, s
    double x = 0;  ///< the target's position, m
};

/// The table of `target`: the byte-order mark and the header, then a row "t;x;v" at each of
/// target.sampled(step)'s times, each value to 0.001 with a decimal comma and never "-0,000",
/// each line ended by CR LF. A time that rounds to the row before's is left out, so the times
/// always rise.
std::string targetTableText(const TargetGraph &target, double step = 0.05);

/// The rows of a table as targetTableText writes it, with CR LF or LF, with or without the
/// mark; empty lines are passed over. Throws std::runtime_error, whose what() is one Polish
/// line naming the first bad line ("linia N: ..."), for a wrong header, a row that is not
/// three cells of numbers (the velocity may be empty), a time not later than the row before's,
/// or a table without rows.
std::vector<TargetRow> readTargetTable(const std::string &text);

} // namespace vora
