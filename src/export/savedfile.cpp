/*
 * Records what a save wrote and later checks that it is still there. recordSavedFile takes the
 * path's size, modification time and an FNV-1a hash of its bytes. stillHolds runs a cheap stat
 * first and hashes again only when the size matches but the time changed.
 */
#include "savedfile.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vora {
namespace {

bool statOf(const std::string &path, std::int64_t &size, std::int64_t &modifiedNs)
{
    struct stat status {};
    // Only a regular file counts; a directory or missing path makes the record or check fail.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = std::int64_t(status.st_size);
    modifiedNs = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return true;
}

/// FNV-1a over the file's bytes; false when it cannot be read whole.
bool hashOf(const std::string &path, std::uint64_t &hash)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            h = (h ^ buffer[std::size_t(i)]) * 0x100000001b3ull;
    }
    ::close(fd);
    hash = h;
    return true;
}

} // namespace

SavedFile recordSavedFile(const std::string &path)
{
    SavedFile saved;
    saved.path = path;
    if (!statOf(path, saved.size, saved.modifiedNs) || !hashOf(path, saved.hash))
        saved.size = -1;
    return saved;
}

bool stillHolds(SavedFile &saved)
{
    if (saved.size < 0)
        return false;
    std::int64_t size = -1, modifiedNs = 0;
    if (!statOf(saved.path, size, modifiedNs) || size != saved.size)
        return false;
    if (modifiedNs == saved.modifiedNs)
        return true;
    std::uint64_t hash = 0;
    if (!hashOf(saved.path, hash) || hash != saved.hash)
        return false;
    // The same bytes under a new time: the new time is kept, so the next check skips the hash.
    saved.modifiedNs = modifiedNs;
    return true;
}

} // namespace vora
