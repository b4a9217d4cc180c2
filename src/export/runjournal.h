#pragma once

// The journal of the run being measured: every measurement is handed to the system as it is
// kept, so a station that is killed or crashes loses none, and a thread of the journal's own
// has the system put it on the disk at least once a second, so a power cut loses at most that.
// A journal whose run was saved whole, cleared after the question, or ended with the program
// is removed; one found at start belongs to a run that ended otherwise, and is offered back.
//
// One file per run in the station's data folder: a header (the run's start time, the results
// file's start time and the port),
// then a 12-byte record per measurement (sensor time, ms; distance, mm; a check word), and a
// record of the same size where the run was saved (how many measurements the results file
// holds). A record cut off by the end, or whose check word is wrong, ends what is read.
//
// Journals never grow without bound: a run holds at most what the store holds (9,999,000
// measurements, 120 MB), the folder holds one journal per run the station did not end in
// order, and the oldest go once there are more than kKeptJournals of them.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vora {

/// Bytes one measurement takes in a journal.
inline constexpr int kJournalRecordBytes = 12;
/// Journals kept in the data folder at most; the oldest go first.
inline constexpr int kKeptJournals = 20;

/// When the journal's thread has the system put what it was handed on the disk: never later
/// than kMaxUnflushedMs after the first measurement still only handed over. Times in ms of any
/// steady clock; plain values, so that a test drives it with a clock of its own.
class FlushSchedule {
public:
    static constexpr std::int64_t kMaxUnflushedMs = 1000;
    /// How long a flush may take at most, by the schedule's reckoning; it starts that early.
    static constexpr std::int64_t kFlushAllowanceMs = 250;

    /// Records were handed to the system at `nowMs`.
    void written(std::int64_t nowMs);
    /// When the next flush must start; INT64_MAX while nothing waits for one.
    std::int64_t dueAt() const;
    /// A flush started at `startedMs` has ended: what was handed over before it is on the disk.
    void flushed(std::int64_t startedMs);

private:
    std::int64_t m_firstUnflushed = -1;  ///< first hand-over not yet on the disk, -1 for none
    std::int64_t m_lastWritten = -1;
};

/// The journal of the current run, written on the window's thread, flushed on its own.
class RunJournal {
public:
    /// Journals go into `folder` (made when first needed). `problem` is told, once, in Polish,
    /// when the journal cannot be written (a full disk, a folder the user may not write):
    /// measuring goes on without it.
    RunJournal(std::string folder, std::function<void(const std::string &)> problem);
    ~RunJournal();
    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;

    /// A new run starts at `startEpochMs` (wall clock, ms since 1970) on `port`; its results
    /// file gives `fileStartMs` (ms since midnight) as its start time.
    void begin(std::int64_t startEpochMs, std::int32_t fileStartMs, const std::string &port);
    /// Goes on with the run in the journal at `path` (a recovered run), `count` records long.
    void resume(const std::string &path);
    /// One measurement kept by the store, handed to the system at once.
    void add(std::int32_t timeMs, std::int32_t distanceMm);
    /// The results file now holds the first `count` measurements of the run.
    void saved(std::int32_t count);
    /// The run is gone (saved, or cleared after the question): its journal goes too.
    void remove();
    /// Puts everything handed over on the disk now (the orderly end).
    void flush();

    /// The journal's file, empty when none is written.
    const std::string &path() const { return m_path; }

private:
    void write(const void *bytes, std::size_t size);
    void fail(int error);
    void flusher();
    void close();

    std::string m_folder;
    std::function<void(const std::string &)> m_problem;
    std::string m_path;
    int m_fd = -1;
    bool m_failed = false;  ///< told once; nothing more is written

    std::mutex m_mutex;  ///< guards what follows, shared with the flushing thread
    std::condition_variable m_wake;
    FlushSchedule m_schedule;
    int m_flushFd = -1;  ///< a descriptor of the journal of the flushing thread's own
    bool m_stop = false;
    std::thread m_thread;
};

/// A journal found in the data folder.
struct JournalRun {
    std::string path;
    std::int64_t startEpochMs = 0;
    std::int32_t fileStartMs = 0;  ///< the results file's start time, ms since midnight
    std::string port;
    std::vector<std::int32_t> timeMs;
    std::vector<std::int32_t> distanceMm;
    std::int32_t savedCount = 0;  ///< measurements the results file held at the last save
    std::int64_t lostBytes = 0;   ///< what followed the last whole record (a write cut off)
    bool savedWhole() const { return !timeMs.empty() && savedCount == std::int32_t(timeMs.size()); }
};

/// Reads the journal at `path`, up to its last whole record. Throws std::runtime_error with a
/// Polish message when it is no journal at all.
JournalRun readJournal(const std::string &path);

/// The journals in `folder`, oldest first; beyond kKeptJournals the oldest are removed.
std::vector<std::string> journalsIn(const std::string &folder);

/// "1 532 pomiary": a count with a space every three digits and the Polish plural.
std::string measurementCount(std::int64_t n);

} // namespace vora
