#pragma once

// What a save wrote, so that "saved" is said only while the file still holds it: its path, its
// size and time, and a hash of its bytes. Another program, a later save under the same name,
// a move or a deletion makes the record no longer hold.

#include <cstdint>
#include <string>

namespace vora {

struct SavedFile {
    std::string path;
    std::int64_t size = -1;         ///< bytes, -1 for no file
    std::int64_t modifiedNs = 0;    ///< its time of last change, ns since 1970
    std::uint64_t hash = 0;         ///< of all its bytes
    bool operator==(const SavedFile &) const = default;
};

/// The file at `path` as it is now; size -1 when it cannot be read.
SavedFile recordSavedFile(const std::string &path);

/// Whether the file `saved` describes still holds what was written: the same size, and the
/// same time, or else the same bytes (read again only then: a file touched without a change
/// still holds its run, and its new time is taken).
bool stillHolds(SavedFile &saved);

} // namespace vora
