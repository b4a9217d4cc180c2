#pragma once

// The table of a lesson's runs side by side, for a spreadsheet: one block of the motion table's
// columns per run, so that the runs line up row by row and a chart of them takes one click.

#include <cstddef>
#include <string>
#include <vector>

namespace vora {

class MotionAnalysis;

/// One run of the table.
struct RunsTableRun {
    std::string name;                          ///< UTF-8, as the window names the run
    const MotionAnalysis *analysis = nullptr;  ///< its measurements and motion
};

/// The longest name the table writes, bytes of UTF-8: a longer one is cut at a letter's start.
inline constexpr std::size_t kRunsTableNameMaxLength = 200;

/// The text of the table: the motion table's byte-order mark; a line naming each run over the
/// first cell of its block; the motion table's header over every block; then line k holds
/// measurement k of every run, each block's cells as the motion table writes them and empty
/// where a run has fewer measurements. An empty column stands between two blocks. Cells are
/// separated by ";" and lines end with CR LF; names are quoted, a quote in one doubled.
class RunsTableText {
public:
    explicit RunsTableText(std::vector<RunsTableRun> runs);

    /// Writes the next pieces of lines into `out`, at most `room` bytes (at least 4 KiB), and
    /// returns how many; 0 once the table is complete. A line may come in several pieces, a
    /// block's cells at a time, so that any number of runs fits.
    std::size_t next(char *out, std::size_t room);

private:
    std::vector<RunsTableRun> m_runs;
    std::size_t m_rows = 0;   ///< lines of measurements: the longest run's count
    int m_line = 0;           ///< 0: names, 1: headers, 2: measurements
    std::size_t m_row = 0;    ///< the measurement line being written
    std::size_t m_block = 0;  ///< the block of that line to write next
};

} // namespace vora
