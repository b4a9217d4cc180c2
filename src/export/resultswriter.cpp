#include "resultswriter.h"

#include "samplestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vora {
namespace {

// The input/output messages the user sees in the common error box.
constexpr char kAccessDenied[] = "Access denied";
constexpr char kInvalidFilename[] = "Invalid filename";
constexpr char kDiskFull[] = "Disk Full";

[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

/// Whether `target` names a file in a folder that exists.
bool isPlaceable(const QFileInfo &target)
{
    return !target.fileName().isEmpty() && target.absoluteDir().exists();
}

/// Whether the folder only lets names be added (the append-only attribute). A temporary file
/// there could neither take the place of an older file nor be taken away again.
bool folderOnlyGrows(const QString &folder)
{
#ifdef __linux__
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return known && (flags & FS_APPEND_FL) != 0;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

/// Writes the results file block by block on a thread of its own, so that the next block is
/// formed while the last one is on its way to the disk. Blocks are taken from a few fixed
/// buffers and handed back in order.
class BlockWriter {
public:
    /// Bytes a buffer holds: large writes, few system calls.
    static constexpr size_t kBufferSize = 2 * 1024 * 1024;

    explicit BlockWriter(QFileDevice &file) : m_file(file)
    {
        for (size_t i = 0; i < m_buffers.size(); ++i) {
            m_buffers[i] = std::make_unique_for_overwrite<char[]>(kBufferSize);
            m_free.push_back(i);
        }
        m_thread = std::thread([this] { writeBlocks(); });
    }

    ~BlockWriter() { finish(); }

    /// A buffer to fill, once one is free; nullptr when a write has failed.
    char *take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_free.empty() || m_failed; });
        if (m_failed)
            return nullptr;
        const size_t index = m_free.back();
        m_free.pop_back();
        return m_buffers[index].get();
    }

    /// Queues `size` bytes of a buffer given by take() for writing.
    void hand(const char *buffer, size_t size)
    {
        {
            const std::lock_guard lock(m_mutex);
            for (size_t i = 0; i < m_buffers.size(); ++i) {
                if (m_buffers[i].get() == buffer)
                    m_queued.push_back({i, size});
            }
        }
        m_changed.notify_all();
    }

    /// Waits until every queued block is written; false when any write failed.
    bool finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return !m_failed;
    }

private:
    struct Queued {
        size_t index;
        size_t size;
    };

    void writeBlocks()
    {
        qint64 offset = 0;
        for (;;) {
            Queued block{};
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queued.empty() || m_closing; });
                if (m_queued.empty())
                    return;
                block = m_queued.front();
                m_queued.erase(m_queued.begin());
                if (m_failed) {
                    m_free.push_back(block.index);
                    continue;
                }
            }
            const qint64 size = static_cast<qint64>(block.size);
            const bool written = m_file.write(m_buffers[block.index].get(), size) == size;
            if (written)
                startWriteBack(offset, size);
            offset += size;
            {
                const std::lock_guard lock(m_mutex);
                m_failed = m_failed || !written;
                m_free.push_back(block.index);
            }
            m_changed.notify_all();
        }
    }

    /// Sends what was just written on to the disk now, rather than all of it when the file is
    /// closed: the disk works while the rest is formed.
    void startWriteBack(qint64 offset, qint64 size)
    {
#ifdef __linux__
        const int fd = m_file.handle();
        if (fd >= 0)
            ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
#else
        Q_UNUSED(offset);
        Q_UNUSED(size);
#endif
    }

    QFileDevice &m_file;
    std::array<std::unique_ptr<char[]>, 3> m_buffers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<size_t> m_free;     ///< buffers ready to be filled
    std::vector<Queued> m_queued;   ///< blocks waiting to be written, in order
    bool m_closing = false;         ///< no more blocks will come
    bool m_failed = false;          ///< a write was short or refused
    std::thread m_thread;
};

/// Forms the text into the writer's buffers; false when a write failed.
bool writeText(QFileDevice &file, const FileText &text)
{
    BlockWriter writer(file);
    while (char *buffer = writer.take()) {
        const size_t size = text(buffer, BlockWriter::kBufferSize);
        if (size == 0)
            break;
        writer.hand(buffer, size);
    }
    return writer.finish();
}

/// Rewrites the file at `path` where it is: nothing else in its folder changes, and a failure
/// is reported like any other.
void writeInPlace(const QString &path, const FileText &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(kAccessDenied);
    if (!writeText(file, text))
        fail(kDiskFull);
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(kDiskFull);
}

} // namespace

void saveResultsFile(const QString &path, const SampleStore &store, ClockTime start, ClockTime end)
{
    ResultsText text(store, start, end);
    saveFileAtomically(path, [&text](char *out, size_t room) { return text.next(out, room); });
}

void saveFileAtomically(const QString &path, const FileText &text)
{
    const QFileInfo target(path);
    if (!isPlaceable(target))
        fail(kInvalidFilename);
    // A folder, or a file the system will not let us change (read-only, marked unchangeable,
    // or on a read-only place), keeps what it holds: refuse before anything is written.
    if (target.isDir() || (target.exists() && !target.isWritable()))
        fail(kAccessDenied);
    // An append-only folder would accept the new text but never let it replace the older
    // file, and would keep the unfinished temporary file for good.
    if (target.exists() && folderOnlyGrows(target.absolutePath()))
        fail(kAccessDenied);

    // The new text goes into a temporary file beside the old one and replaces it only when
    // everything has been written, so a failed export never leaves a half-written results
    // file; the temporary file is removed by QSaveFile whenever it is not committed. Only
    // where the folder refuses new files (a shared folder holding a results file the user
    // may change) is the file rewritten in place, as it would be without the temporary file:
    // by the station itself, as Qt's own way round is there on some systems only.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QFileInfo now(path);
        if (now.exists() && now.isFile() && now.isWritable()) {
            writeInPlace(path, text);
            return;
        }
        fail(isPlaceable(now) ? kAccessDenied : kInvalidFilename);
    }

    if (!writeText(file, text)) {
        file.cancelWriting();
        fail(kDiskFull);
    }

    if (!file.commit()) {
        // Putting the new file in place of the old one can fail only because of the place;
        // anything else at this point (the last data or the close) is a failed write.
        fail(file.error() == QFileDevice::RenameError ? kAccessDenied : kDiskFull);
    }
}

} // namespace vora
