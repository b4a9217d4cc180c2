/*
 * Keeps one journal file per run so measurements survive a crash. The window's thread writes the
 * header and each 12-byte record straight to the file. A thread started in the constructor calls
 * fdatasync on a descriptor of its own whenever FlushSchedule says a flush is due. The two threads
 * share only the schedule, the flush descriptor and the stop flag, all under m_mutex. After any
 * open or write failure the journal closes and stays off for the object's life.
 */
#include "runjournal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vora {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'R', 'A', 'J', 'R', 'N', '1'};
constexpr std::uint32_t kSavedMark = 0xA5A5A5A5u;
constexpr const char *kSuffix = ".journal";

// Mixes both values into the word stored after them; a saved-count record XORs it with kSavedMark
// so the reader can tell the two record kinds apart.
std::uint32_t checkWord(std::int32_t a, std::int32_t b)
{
    // Zeros (a block the disk never got) and any bytes torn out of place fail the check.
    return (std::uint32_t(a) * 0x9E3779B1u) ^ (std::uint32_t(b) + 0x564F5241u);
}

// Lays out one kJournalRecordBytes record in the host's byte order: first value, second value,
// check word.
void putRecord(unsigned char *out, std::int32_t a, std::int32_t b, std::uint32_t check)
{
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 4);
    std::memcpy(out + 8, &check, 4);
}

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string problemText(int error, const std::string &folder)
{
    const std::string after = " Pomiar trwa dalej, ale po awarii programu tej serii nie da się odzyskać: "
                              "zapisz wyniki do pliku.";
    // These three errors get the full-disk message; any other names the folder and the system's
    // text for the error.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return "Dysk jest pełny: dziennik serii nie jest już zapisywany." + after;
    return "Nie można zapisywać dziennika serii w folderze " + folder + " (" + std::strerror(error) + ")." + after;
}

} // namespace

void FlushSchedule::written(std::int64_t nowMs)
{
    if (m_firstUnflushed < 0)
        m_firstUnflushed = nowMs;
    m_lastWritten = nowMs;
}

std::int64_t FlushSchedule::dueAt() const
{
    // Example: a first unflushed write at 5000 ms makes the flush due at 5000 + 1000 - 250 = 5750
    // ms.
    return m_firstUnflushed < 0 ? INT64_MAX : m_firstUnflushed + kMaxUnflushedMs - kFlushAllowanceMs;
}

// If a write came at or after the flush's start, unflushed data counts from that start, so the
// next flush is due 750 ms later; otherwise nothing waits.
void FlushSchedule::flushed(std::int64_t startedMs)
{
    // What was handed over in the very millisecond the flush started may have missed it.
    m_firstUnflushed = m_lastWritten >= startedMs ? startedMs : -1;
}

RunJournal::RunJournal(std::string folder, std::function<void(const std::string &)> problem)
    : m_folder(std::move(folder)), m_problem(std::move(problem))
{
    // Started last, after every member it reads is built; the destructor stops and joins it before
    // any member goes.
    m_thread = std::thread([this] { flusher(); });
}

RunJournal::~RunJournal()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Whatever was handed over stays with the system, which writes it out on its own.
    close();
}

void RunJournal::begin(std::int64_t startEpochMs, std::int32_t fileStartMs, const std::string &port)
{
    // Any journal still open is closed first; after a failure nothing is opened again.
    close();
    if (m_failed)
        return;
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    // Start time and process id in the name: runs started in the same millisecond by different
    // processes get different files.
    m_path = m_folder + "/run-" + std::to_string(startEpochMs) + "-" + std::to_string(::getpid()) + kSuffix;
    // O_TRUNC empties a leftover file of the same name, and O_APPEND puts every write at the end.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        const int why = errno;
        m_path.clear();
        fail(why);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_flushFd = ::dup(m_fd);
    }
    std::string header(kMagic, sizeof kMagic);
    header.append(reinterpret_cast<const char *>(&startEpochMs), 8);
    header.append(reinterpret_cast<const char *>(&fileStartMs), 4);
    // The port is capped at 4096 bytes so its length fits the header's two-byte field.
    const auto length = std::uint16_t(std::min<std::size_t>(port.size(), 4096));
    header.append(reinterpret_cast<const char *>(&length), 2);
    header.append(port, 0, length);
    // Header: 8 magic bytes, 8 of start time, 4 of file start time, 2 of length, then the port, in
    // host byte order; readJournal expects this layout.
    write(header.data(), header.size());
    journalsIn(m_folder);  // keeps the folder within its bound
}

void RunJournal::resume(const std::string &path)
{
    close();
    if (m_failed)
        return;
    m_path = path;
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd < 0) {
        const int why = errno;
        m_path.clear();
        fail(why);
        return;
    }
    // A record cut off at the end is cut away, so that what comes next lines up again.
    const JournalRun run = readJournal(path);
    // Example: a file ending 5 bytes into a record has lostBytes 5 and is cut back to its last
    // accepted record; anything after a record that fails its check is cut too.
    if (run.lostBytes > 0) {
        struct stat status {};
        if (::fstat(m_fd, &status) == 0 && ::ftruncate(m_fd, status.st_size - run.lostBytes) != 0) {
            fail(errno);
            return;
        }
    }
    std::lock_guard lock(m_mutex);
    m_flushFd = ::dup(m_fd);
}

void RunJournal::add(std::int32_t timeMs, std::int32_t distanceMm)
{
    if (m_fd < 0)
        return;
    unsigned char record[kJournalRecordBytes];
    putRecord(record, timeMs, distanceMm, checkWord(timeMs, distanceMm));
    write(record, sizeof record);
}

void RunJournal::saved(std::int32_t count)
{
    if (m_fd < 0)
        return;
    unsigned char record[kJournalRecordBytes];
    // The count goes in the time field with 0 as distance; readJournal accepts this record only
    // with distance 0 and the marked check word.
    putRecord(record, count, 0, checkWord(count, 0) ^ kSavedMark);
    write(record, sizeof record);
}

void RunJournal::remove()
{
    const std::string path = m_path;
    close();
    if (!path.empty())
        ::unlink(path.c_str());
}

void RunJournal::flush()
{
    if (m_fd >= 0)
        ::fdatasync(m_fd);
}

void RunJournal::write(const void *bytes, std::size_t size)
{
    // Straight to the system, no buffer of our own: a station killed right after the tick
    // has lost nothing of it.
    const auto *at = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t done = ::write(m_fd, at, size);
        if (done < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes counts as a full disk; fail() closes the descriptor, so the
        // loop must end here.
        if (done <= 0) {
            fail(done < 0 ? errno : ENOSPC);
            return;
        }
        at += done;
        size -= std::size_t(done);
    }
    bool wasIdle = false;
    {
        std::lock_guard lock(m_mutex);
        // Only an idle schedule needs a wake-up: otherwise the flusher is already in a timed wait,
        // and this write does not move its due time.
        wasIdle = m_schedule.dueAt() == INT64_MAX;
        m_schedule.written(steadyMs());
    }
    if (wasIdle)
        m_wake.notify_one();
}

void RunJournal::fail(int error)
{
    // The journal stops, once: the file keeps what it got, up to its last whole record.
    close();
    m_path.clear();
    if (m_failed)
        return;
    m_failed = true;
    if (m_problem)
        m_problem(problemText(error, m_folder));
}

void RunJournal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // m_fd is used only on the window's thread, so it needs no lock; m_flushFd and the schedule
    // are shared.
    m_fd = -1;
    std::lock_guard lock(m_mutex);
    if (m_flushFd >= 0)
        ::close(m_flushFd);
    m_flushFd = -1;
    // A fresh schedule is idle, so the flusher goes back to waiting without a timeout.
    m_schedule = FlushSchedule();
}

void RunJournal::flusher()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const std::int64_t due = m_schedule.dueAt();
        if (due == INT64_MAX) {
            m_wake.wait(lock);
            continue;
        }
        const std::int64_t now = steadyMs();
        if (now < due) {
            // Loops after waking to recompute the due time, since a write, close() or a spurious
            // wake may have changed it.
            m_wake.wait_for(lock, std::chrono::milliseconds(due - now));
            continue;
        }
        // A descriptor of its own for the flush: the window's thread never waits for the disk,
        // and may close the journal meanwhile.
        const int fd = m_flushFd >= 0 ? ::dup(m_flushFd) : -1;
        // The lock is dropped for the slow fdatasync so write() and close() can go on.
        lock.unlock();
        const std::int64_t started = steadyMs();
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
        lock.lock();
        m_schedule.flushed(started);
    }
}

JournalRun readJournal(const std::string &path)
{
    // Reads the whole file into memory, then parses the header and takes records until one is cut
    // off or fails its check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Nie można otworzyć dziennika serii " + path + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int why = errno;
            ::close(fd);
            throw std::runtime_error("Nie można odczytać dziennika serii " + path + ": " + std::strerror(why));
        }
        bytes.append(buffer, std::size_t(got));
    }
    ::close(fd);
    JournalRun run;
    run.path = path;
    constexpr std::size_t kFixed = 22;  // magic, two start times, the port's length
    if (bytes.size() < kFixed || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw std::runtime_error("Plik " + path + " nie jest dziennikiem serii.");
    std::memcpy(&run.startEpochMs, bytes.data() + 8, 8);
    std::memcpy(&run.fileStartMs, bytes.data() + 16, 4);
    std::uint16_t length = 0;
    std::memcpy(&length, bytes.data() + 20, 2);
    if (bytes.size() < kFixed + length)
        throw std::runtime_error("Plik " + path + " nie jest dziennikiem serii.");
    run.port = bytes.substr(kFixed, length);
    std::size_t at = kFixed + length;
    run.timeMs.reserve((bytes.size() - at) / kJournalRecordBytes);
    run.distanceMm.reserve((bytes.size() - at) / kJournalRecordBytes);
    for (; at + kJournalRecordBytes <= bytes.size(); at += kJournalRecordBytes) {
        std::int32_t a = 0, b = 0;
        std::uint32_t check = 0;
        std::memcpy(&a, bytes.data() + at, 4);
        std::memcpy(&b, bytes.data() + at + 4, 4);
        std::memcpy(&check, bytes.data() + at + 8, 4);
        // A measurement record. The saved-count record has a marked check word and zero distance,
        // and a later one overrides an earlier one.
        if (check == checkWord(a, b)) {
            run.timeMs.push_back(a);
            run.distanceMm.push_back(b);
        } else if (check == (checkWord(a, b) ^ kSavedMark) && b == 0) {
            run.savedCount = a;
        } else {
            break;
        }
    }
    // Everything from the first rejected or partial record on; resume cuts exactly this much.
    run.lostBytes = std::int64_t(bytes.size() - at);
    return run;
}

std::vector<std::string> journalsIn(const std::string &folder)
{
    std::vector<std::pair<std::string, std::string>> found;  // file name (its start time), path
    std::error_code error;
    // With an error_code, a missing or unreadable folder yields no entries instead of throwing.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("run-") && name.ends_with(kSuffix) && entry.is_regular_file(error))
            found.emplace_back(name, entry.path().string());
    }
    // By start time: the names carry it as a number of one width for centuries to come.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    // Example: with 23 journals found, the oldest 3 are deleted and the newest 20 returned, oldest
    // first.
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found.size() - i > std::size_t(kKeptJournals))
            ::unlink(found[i].second.c_str());
        else
            paths.push_back(found[i].second);
    }
    return paths;
}

std::string measurementCount(std::int64_t n)
{
    std::string digits = std::to_string(n);
    // Example: 1532 becomes "1 532", a space inserted at index 1; last digit 2 and last two 32
    // pick "pomiary", while 12, 13 and 14 take "pomiarów".
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(std::size_t(i), " ");
    const std::int64_t lastTwo = n % 100;
    const std::int64_t last = n % 10;
    const char *word = n == 1 ? "pomiar"
                       : (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) ? "pomiary"
                                                                                     : "pomiarów";
    return digits + " " + word;
}

} // namespace vora
