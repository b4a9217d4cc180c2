#pragma once

// Reading a saved run back, whole or not at all: the station's results file (three header
// lines, then one "number; ms; distance" line per measurement) or the motion analysis's table
// (its header, then "number;t;x;v;a;remarks" with decimal commas), CR LF or LF.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vora {

/// What a results file held.
struct ResultsFileRun {
    std::string startLine;              ///< line 1, "Start time:..."
    std::string endLine;                ///< line 2, "End time:..."
    std::vector<std::int32_t> timeMs;   ///< the sensor clock of each measurement
    std::vector<double> metres;         ///< its distance
    /// The last line had no line ending (the file was cut off while it was written) and was
    /// left out.
    bool cutOff = false;
    /// The file was a motion table: the times are its seconds to the millisecond (counted
    /// from the run's first measurement, gaps kept), the distances its positions to the
    /// millimetre; the start and end lines are empty.
    bool motionTable = false;
};

/// A results file that cannot be read; what() is one Polish line naming the file and, where
/// there is one, the first bad line's number.
class ResultsReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The largest results file read, bytes: a full store (9,999,000 measurements of at most 75
/// bytes a line) fits with room to spare, and nothing larger is read into memory at all.
inline constexpr std::uint64_t kLargestResultsFile = std::uint64_t(2) << 30;

/// Reads the results file (or motion table) at `path`; `name` is how the messages call it. Throws
/// ResultsReadError for a missing or unreadable file, one larger than kLargestResultsFile
/// (before reading it), an empty one, a wrong header, or any line that is not a measurement in
/// order (the number one more than the line before's); the run is returned whole or not at all.
ResultsFileRun readResultsFile(const std::string &path, const std::string &name);

/// The same from text in memory, for the file's bytes `text` of `size`.
ResultsFileRun parseResultsText(const char *text, std::size_t size, const std::string &name);

} // namespace vora
