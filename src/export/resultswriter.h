#pragma once

#include "resultsformat.h"

#include <QString>

#include <cstddef>
#include <functional>

namespace vora {

class SampleStore;

/// Writes every stored measurement to the results file at `path`, replacing it whole; when
/// anything fails, whatever was there before is left untouched and std::runtime_error carries
/// "Access denied", "Invalid filename" or "Disk Full". Only where the folder takes no new files
/// but the older file may be changed is that file rewritten in place, without this guarantee.
void saveResultsFile(const QString &path, const SampleStore &store, ClockTime start, ClockTime end);

/// Hands out a file's bytes in order: fills `out` with at most `room` bytes and returns how
/// many, 0 once everything is out. `room` is at least 64 KiB.
using FileText = std::function<std::size_t(char *out, std::size_t room)>;

/// Writes `text` to the file at `path` the way the results file is written: the file is
/// replaced whole or left untouched, with the same errors.
void saveFileAtomically(const QString &path, const FileText &text);

} // namespace vora
