#pragma once

#include "resultsformat.h"

#include <QString>

namespace vora {

class SampleStore;

/// Writes every stored measurement to the results file at `path`, replacing it whole; when
/// anything fails, whatever was there before is left untouched and std::runtime_error carries
/// "Access denied", "Invalid filename" or "Disk Full". Only where the folder takes no new files
/// but the older file may be changed is that file rewritten in place, without this guarantee.
void saveResultsFile(const QString &path, const SampleStore &store, ClockTime start, ClockTime end);

} // namespace vora
