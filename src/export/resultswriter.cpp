#include "resultswriter.h"

#include "samplestore.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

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

} // namespace

void saveResultsFile(const QString &path, const SampleStore &store, ClockTime start, ClockTime end)
{
    const QFileInfo target(path);
    if (!isPlaceable(target))
        fail(kInvalidFilename);
    // A folder, or a file the system will not let us change (read-only, marked unchangeable,
    // or on a read-only place), keeps what it holds: refuse before anything is written.
    if (target.isDir() || (target.exists() && !target.isWritable()))
        fail(kAccessDenied);

    // The new text goes into a temporary file beside the old one and replaces it only when
    // everything has been written, so a failed export never leaves a half-written results
    // file; the temporary file is removed by QSaveFile whenever it is not committed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(isPlaceable(QFileInfo(path)) ? kAccessDenied : kInvalidFilename);

    formatResults(store, start, end, [&file](const char *data, size_t size) {
        const qint64 written = file.write(data, static_cast<qint64>(size));
        if (written != static_cast<qint64>(size)) {
            file.cancelWriting();
            fail(kDiskFull);
        }
    });

    if (!file.commit()) {
        // Putting the new file in place of the old one can fail only because of the place;
        // anything else at this point (the last data or the close) is a failed write.
        fail(file.error() == QFileDevice::RenameError ? kAccessDenied : kDiskFull);
    }
}

} // namespace vora
