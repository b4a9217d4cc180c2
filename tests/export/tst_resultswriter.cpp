// The results file on a real disk: replaced whole or, when the place refuses it, left as it was.
// The refusals are made real: read-only and full file systems of their own (tmpfs) and file
// attributes when the tests run as root, who would pass straight through permission bits, and
// those bits otherwise. Where a refusal is about what a user may do, the save runs as a real
// user without root's rights: in a child process that gives them up, when the tests run as root.

#include "resultsformat.h"
#include "resultswriter.h"
#include "samplestore.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Place {
    ReadOnlyFolder,   ///< the folder is on a read-only place
    ReadOnlyFile,     ///< an older file that cannot be opened for writing
    FolderAsTarget,   ///< the chosen name is a folder
    MissingFolder,    ///< the chosen folder does not exist
    FileAsFolder,     ///< the chosen folder is a file
    FullDisk,         ///< the file system has no room for the results
    NoNewFiles,       ///< the user may not add files to the folder; an older file is theirs
    AppendOnlyFolder, ///< the folder only lets names be added (append-only attribute)
    AppendOnlyFile,   ///< the older file may only grow (append-only attribute)
    SharedFolder,     ///< anyone may add files, but only their own may be replaced (sticky bit)
};

const vora::ClockTime kStart{9, 5, 3, 7};
const vora::ClockTime kEnd{9, 12, 44, 58};
const QByteArray kOlderResults = "Start time:08:00:00:0\r\nthe older run, to be kept\r\n";

/// About 37 bytes a line: 20,000 measurements are far more than the small file systems hold
/// and span several write blocks.
void fillStore(vora::SampleStore &store, int count)
{
    for (int k = 0; k < count; ++k)
        store.append(56'789 + 10 * k, 300 + (k * 37) % 4000);
}

QByteArray expectedText(const vora::SampleStore &store)
{
    QByteArray text;
    vora::formatResults(store, kStart, kEnd, [&text](const char *data, size_t size) {
        text.append(data, qsizetype(size));
    });
    return text;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// Every file and folder under `root` with its content: equal snapshots mean nothing was
/// changed, added (a left-over temporary file) or removed.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(root.size());
        entries.insert(name, it.fileInfo().isDir() ? QByteArray("<folder>") : readAll(path));
    }
    return entries;
}

QString errorOfSave(const QString &path, const vora::SampleStore &store)
{
    try {
        vora::saveResultsFile(path, store, kStart, kEnd);
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

/// A user without root's rights: "nobody".
struct User {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

User plainUser()
{
    User user;
    if (const passwd *entry = ::getpwnam("nobody")) {
        user.uid = entry->pw_uid;
        user.gid = entry->pw_gid;
    }
    return user;
}

/// errorOfSave as a user without root's rights: when the tests run as root, in a child process
/// that becomes plainUser(); otherwise the tests' own user is one already.
QString errorOfSaveAsUser(const QString &path, const vora::SampleStore &store)
{
    if (::geteuid() != 0)
        return errorOfSave(path, store);

    int pipe[2];
    if (::pipe(pipe) != 0)
        return QStringLiteral("<no pipe>");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const User user = plainUser();
        QByteArray answer = "<could not become the user>";
        if (::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0)
            answer = errorOfSave(path, store).toUtf8();
        (void)!::write(pipe[1], answer.constData(), size_t(answer.size()));
        ::_exit(0);
    }
    ::close(pipe[1]);
    QByteArray answer;
    char chunk[256];
    ssize_t got = 0;
    while ((got = ::read(pipe[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, qsizetype(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(answer);
}

bool setAttribute(const QString &path, int attribute, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | attribute) : (flags & ~attribute);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

bool setImmutable(const QString &path, bool on)
{
    return setAttribute(path, FS_IMMUTABLE_FL, on);
}

/// A refusing place under a temporary folder, undone when the scene ends.
class Scene {
public:
    Scene() { m_root = m_dir.path() + QLatin1Char('/'); }
    ~Scene()
    {
        for (auto undo = m_undo.rbegin(); undo != m_undo.rend(); ++undo)
            (*undo)();
    }

    /// The folder everything is compared in, with a trailing "/".
    const QString &root() const { return m_root; }
    bool isValid() const { return m_dir.isValid(); }
    /// Why the place could not be made, when it could not.
    QString skipReason;

    /// A tmpfs of its own on `folder` with `options`; false when mounting is not allowed.
    bool mountTmpfs(const QString &folder, const char *options)
    {
        const QByteArray where = QFile::encodeName(folder);
        if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            return false;
        m_undo.push_back([where] { ::umount2(where.constData(), MNT_DETACH); });
        return true;
    }

    bool remountReadOnly(const QString &folder)
    {
        return ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

    /// Makes `path` refuse writing: immutable for root, read-only permissions otherwise.
    bool refuseWriting(const QString &path, bool isFolder)
    {
        if (::geteuid() == 0) {
            if (!setImmutable(path, true))
                return false;
            m_undo.push_back([path] { setImmutable(path, false); });
            return true;
        }
        QFile::Permissions before = QFile::permissions(path);
        QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadUser;
        if (isFolder)
            readOnly |= QFile::ExeOwner | QFile::ExeUser;
        if (!QFile::setPermissions(path, readOnly))
            return false;
        m_undo.push_back([path, before] { QFile::setPermissions(path, before); });
        return true;
    }

    /// Gives `path` the file attribute (root only), taken away again when the scene ends.
    bool addAttribute(const QString &path, int attribute)
    {
        if (::geteuid() != 0 || !setAttribute(path, attribute, true))
            return false;
        m_undo.push_back([path, attribute] { setAttribute(path, attribute, false); });
        return true;
    }

    /// Sets `path`'s permission bits, put back when the scene ends.
    bool setMode(const QString &path, mode_t mode)
    {
        struct stat before {};
        const QByteArray name = QFile::encodeName(path);
        if (::stat(name.constData(), &before) != 0 || ::chmod(name.constData(), mode) != 0)
            return false;
        m_undo.push_back([name, before] { ::chmod(name.constData(), before.st_mode & 07777); });
        return true;
    }

    /// Lets the user of errorOfSaveAsUser into the scene.
    bool openToUser() { return ::geteuid() != 0 || setMode(m_dir.path(), 0755); }

    /// Makes `path` belong to the user of errorOfSaveAsUser.
    bool handToUser(const QString &path)
    {
        const User user = plainUser();
        return ::geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0;
    }

    /// Files may not grow past `bytes` in this process, with the signal that would end it ignored.
    bool limitFileSize(rlim_t bytes)
    {
        rlimit before{};
        if (::getrlimit(RLIMIT_FSIZE, &before) != 0)
            return false;
        rlimit limited = before;
        limited.rlim_cur = bytes;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
            std::signal(SIGXFSZ, oldHandler);
            return false;
        }
        m_undo.push_back([before, oldHandler] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        });
        return true;
    }

    /// Prepares `place` and returns the path to save to; empty with skipReason set when the
    /// machine does not allow making it.
    QString prepare(Place place, bool older)
    {
        const QString file = QStringLiteral("results.csv");
        switch (place) {
        case Place::ReadOnlyFolder: {
            const QString folder = m_root + QStringLiteral("readonly");
            QDir().mkpath(folder);
            const QString target = folder + QLatin1Char('/') + file;
            if (::geteuid() == 0 && mountTmpfs(folder, "size=1m")) {
                if ((older && !writeFile(target, kOlderResults)) || !remountReadOnly(folder))
                    return {};
                return target;
            }
            // Without a read-only file system, the older file is read-only too: a writable
            // file in a folder that takes no new files is rewritten in place (NoNewFiles).
            if (older && (!writeFile(target, kOlderResults) || !refuseWriting(target, false)))
                return {};
            if (!refuseWriting(folder, true)) {
                skipReason = QStringLiteral("neither a read-only tmpfs nor a read-only folder can be made here");
                return {};
            }
            return target;
        }
        case Place::ReadOnlyFile: {
            const QString target = m_root + file;
            if (!writeFile(target, kOlderResults))
                return {};
            if (!refuseWriting(target, false)) {
                skipReason = QStringLiteral("the file system here cannot mark a file unchangeable");
                return {};
            }
            return target;
        }
        case Place::FolderAsTarget: {
            const QString target = m_root + file;
            QDir().mkpath(target);
            writeFile(target + QStringLiteral("/inside.txt"), kOlderResults);
            return target;
        }
        case Place::MissingFolder:
            return m_root + QStringLiteral("missing/") + file;
        case Place::FileAsFolder:
            writeFile(m_root + QStringLiteral("notes.txt"), kOlderResults);
            return m_root + QStringLiteral("notes.txt/") + file;
        case Place::FullDisk: {
            const QString folder = m_root + QStringLiteral("small");
            QDir().mkpath(folder);
            const QString target = folder + QLatin1Char('/') + file;
            const bool mounted = ::geteuid() == 0 && mountTmpfs(folder, "size=64k");
            if (older && !writeFile(target, kOlderResults))
                return {};
            if (!mounted && !limitFileSize(64 * 1024)) {
                skipReason = QStringLiteral("neither a small tmpfs nor a file size limit can be set here");
                return {};
            }
            return target;
        }
        case Place::NoNewFiles: {
            const QString folder = m_root + QStringLiteral("shared");
            QDir().mkpath(folder);
            const QString target = folder + QLatin1Char('/') + file;
            if ((older && (!writeFile(target, kOlderResults) || !handToUser(target)))
                || !openToUser() || !setMode(folder, 0555))
                return {};
            return target;
        }
        case Place::AppendOnlyFolder: {
            const QString target = m_root + file;
            if (older && !writeFile(target, kOlderResults))
                return {};
            if (!addAttribute(m_dir.path(), FS_APPEND_FL)) {
                skipReason = QStringLiteral("only root can mark a folder append-only, where the file system allows it");
                return {};
            }
            return target;
        }
        case Place::AppendOnlyFile: {
            const QString target = m_root + file;
            if (!writeFile(target, kOlderResults))
                return {};
            if (!addAttribute(target, FS_APPEND_FL)) {
                skipReason = QStringLiteral("only root can mark a file append-only, where the file system allows it");
                return {};
            }
            return target;
        }
        case Place::SharedFolder: {
            // Another user's results file that everyone may write to, in a folder where
            // everyone may add files but replace only their own.
            if (::geteuid() != 0) {
                skipReason = QStringLiteral("a file of another user can be made only by root");
                return {};
            }
            const QString folder = m_root + QStringLiteral("class");
            QDir().mkpath(folder);
            const QString target = folder + QLatin1Char('/') + file;
            if (!writeFile(target, kOlderResults) || !setMode(target, 0666) || !openToUser()
                || !setMode(folder, 01777))
                return {};
            return target;
        }
        }
        return {};
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
    std::vector<std::function<void()>> m_undo;
};

} // namespace

Q_DECLARE_METATYPE(Place)

class TestResultsWriter : public QObject {
    Q_OBJECT
private slots:
    void replacesTheFileWhole_data();
    void replacesTheFileWhole();
    void refusalKeepsWhatWasThere_data();
    void refusalKeepsWhatWasThere();
    void writesInPlaceWhereTheFolderTakesNoNewFiles();
};

void TestResultsWriter::replacesTheFileWhole_data()
{
    QTest::addColumn<QByteArray>("older");
    QTest::newRow("new file") << QByteArray();
    QTest::newRow("older, longer file") << QByteArray(2'000'000, 'x');
    QTest::newRow("older, shorter file") << kOlderResults;
}

void TestResultsWriter::replacesTheFileWhole()
{
    QFETCH(QByteArray, older);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vora_data.csv"));
    if (!older.isEmpty())
        QVERIFY(writeFile(path, older));

    vora::SampleStore store;
    fillStore(store, 20'000);
    vora::saveResultsFile(path, store, kStart, kEnd);

    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("/vora_data.csv"), expectedText(store));
    QCOMPARE(snapshot(dir.path()), expected);
}

void TestResultsWriter::refusalKeepsWhatWasThere_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<bool>("older"); // an older results file is at the path first
    QTest::addColumn<bool>("asUser"); // saved by a user without root's rights
    QTest::addColumn<QString>("message");

    QTest::newRow("read-only place, new file") << Place::ReadOnlyFolder << false << false << "Access denied";
    QTest::newRow("read-only place, older file") << Place::ReadOnlyFolder << true << false << "Access denied";
    QTest::newRow("file that cannot be opened for writing")
        << Place::ReadOnlyFile << true << false << "Access denied";
    QTest::newRow("folder as the file") << Place::FolderAsTarget << false << false << "Access denied";
    QTest::newRow("missing folder") << Place::MissingFolder << false << false << "Invalid filename";
    QTest::newRow("file in place of the folder") << Place::FileAsFolder << false << false << "Invalid filename";
    QTest::newRow("disk full, new file") << Place::FullDisk << false << false << "Disk Full";
    QTest::newRow("disk full, older file") << Place::FullDisk << true << false << "Disk Full";
    QTest::newRow("folder takes no new files, no older file")
        << Place::NoNewFiles << false << true << "Access denied";
    // The temporary file could neither replace the older file nor be removed there.
    QTest::newRow("append-only folder, older file") << Place::AppendOnlyFolder << true << false << "Access denied";
    // The new file is written, and the final replace fails.
    QTest::newRow("append-only older file") << Place::AppendOnlyFile << true << false << "Access denied";
    QTest::newRow("shared folder, another user's file") << Place::SharedFolder << true << true << "Access denied";
}

void TestResultsWriter::refusalKeepsWhatWasThere()
{
    QFETCH(Place, place);
    QFETCH(bool, older);
    QFETCH(bool, asUser);
    QFETCH(QString, message);

    Scene scene;
    QVERIFY(scene.isValid());
    const QString path = scene.prepare(place, older);
    if (path.isEmpty() && !scene.skipReason.isEmpty())
        QSKIP(qPrintable(scene.skipReason));
    QVERIFY2(!path.isEmpty(), "the place could not be prepared");

    vora::SampleStore store;
    fillStore(store, 20'000);
    const QMap<QString, QByteArray> before = snapshot(scene.root());
    if (older)
        QCOMPARE(before.value(path.mid(scene.root().size())), kOlderResults);

    QCOMPARE(asUser ? errorOfSaveAsUser(path, store) : errorOfSave(path, store), message);
    QCOMPARE(snapshot(scene.root()), before);
}

// A shared folder the user may not add files to, holding a results file they may change: no
// temporary file can be made there, so the file is rewritten where it is.
void TestResultsWriter::writesInPlaceWhereTheFolderTakesNoNewFiles()
{
    Scene scene;
    QVERIFY(scene.isValid());
    const QString path = scene.prepare(Place::NoNewFiles, true);
    QVERIFY2(!path.isEmpty(), "the place could not be prepared");

    vora::SampleStore store;
    fillStore(store, 20'000);
    QMap<QString, QByteArray> expected = snapshot(scene.root());
    expected.insert(path.mid(scene.root().size()), expectedText(store));

    QCOMPARE(errorOfSaveAsUser(path, store), QStringLiteral("<no error>"));
    QCOMPARE(snapshot(scene.root()), expected);
}

QTEST_GUILESS_MAIN(TestResultsWriter)
#include "tst_resultswriter.moc"
