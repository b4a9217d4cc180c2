#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vora::sim {

/// One step of a script: at a time after a reader opened the port, send exact bytes or hang up.
struct Step {
    std::int64_t atMs = 0;  ///< when, ms after the reader opened the port
    bool hangUp = false;    ///< close the port and exit instead of sending
    std::string bytes;      ///< what to send, escapes already resolved
};

/// Reads a script: one step a line, "at <ms> send <text>" or "at <ms> hangup"; blank lines and
/// lines starting with '#' are skipped. Steps are kept in time order, equal times as written.
/// Throws std::runtime_error naming the line of a malformed step.
std::vector<Step> readScript(std::istream &in);

/// Resolves C-style escapes: \n \r \t \0 \\ \" \' \a \b \f \v, \xHH and \NNN (octal).
/// Throws std::runtime_error on an unfinished or unknown escape.
std::string unescape(const std::string &text);

/// The opposite of unescape for one line of the log: backslash, control and non-ASCII bytes
/// written as escapes, so each chunk stays on one line.
std::string escape(const std::string &bytes);

} // namespace vora::sim
