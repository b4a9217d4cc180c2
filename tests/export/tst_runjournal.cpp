/*
 * Tests the run journal at three levels. A FlushSchedule is driven by a simulated millisecond
 * clock. A RunJournal writes a run into a folder that readJournal reads back, whole, saved in
 * part, cut short or padded with zeros, and continued with resume. A journal that cannot be
 * written must report exactly one problem through its callback while add calls go on. The folder
 * may hold only kKeptJournals files, and counts must be worded in Polish. Each journal is started
 * with begin before any add.
 */
#include "runjournal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using vora::FlushSchedule;
using vora::JournalRun;
using vora::RunJournal;

class RunJournalTest : public QObject {
    Q_OBJECT
private slots:
    void neverASecondHandedOverButNotFlushed_data();
    void neverASecondHandedOverButNotFlushed();
    void readsBackWhatWasWritten();
    void aCutOrUnwrittenEndLosesOnlyTheLastRecord_data();
    void aCutOrUnwrittenEndLosesOnlyTheLastRecord();
    void aJournalThatCannotBeWrittenIsToldOnceAndMeasuringGoesOn_data();
    void aJournalThatCannotBeWrittenIsToldOnceAndMeasuringGoesOn();
    void theFolderKeepsTheNewestJournals();
    void countsInPolish_data();
    void countsInPolish();
};

// The slow-disk rows make each flush take longer than the gap between measurements, so writes pile
// up while a flush runs. The last row has untilMs 1 and everyMs 100000, so only the write at 0 ms
// is handed over.
void RunJournalTest::neverASecondHandedOverButNotFlushed_data()
{
    QTest::addColumn<int>("everyMs");   ///< a measurement handed over this often
    QTest::addColumn<int>("untilMs");   ///< for this long
    QTest::addColumn<int>("flushMs");   ///< how long each flush takes the disk
    QTest::newRow("50 frames/s, a quick disk") << 20 << 10'000 << 1;
    QTest::newRow("50 frames/s, a slow disk") << 20 << 10'000 << 250;
    QTest::newRow("every millisecond, a slow disk") << 1 << 5'000 << 200;
    QTest::newRow("one measurement now and then") << 1'700 << 10'000 << 30;
    QTest::newRow("one measurement") << 100'000 << 1 << 0;
}

void RunJournalTest::neverASecondHandedOverButNotFlushed()
{
    // The flushing thread's schedule against a clock of the test's own: every measurement is
    // on the disk within a second of being handed to the system.
    QFETCH(int, everyMs);
    QFETCH(int, untilMs);
    QFETCH(int, flushMs);
    FlushSchedule schedule;
    std::vector<std::int64_t> writes;
    std::vector<std::pair<std::int64_t, std::int64_t>> flushes;  // start, end
    std::int64_t flushing = -1;  // start of the flush under way
    // The clock runs 3000 ms past the last write so that anything still waiting gets flushed.
    // Within each millisecond, a finished flush is reported first, then a write is handed over,
    // then a new flush may start.
    for (std::int64_t now = 0; now <= untilMs + 3000; ++now) {
        if (flushing >= 0 && now >= flushing + flushMs) {
            // The flush's start time is passed, not its end, so writes handed over while it ran
            // still count as waiting.
            schedule.flushed(flushing);
            flushes.emplace_back(flushing, now);
            flushing = -1;
        }
        if (now <= untilMs && now % everyMs == 0) {
            schedule.written(now);
            writes.push_back(now);
        }
        // Only one flush runs at a time, as on a single flushing thread.
        if (flushing < 0 && now >= schedule.dueAt())
            flushing = now;
    }
    // dueAt gives INT64_MAX only when no write is waiting.
    QCOMPARE(schedule.dueAt(), INT64_MAX);  // nothing left waiting
    std::size_t f = 0;
    // Both lists are in time order, so one forward pass finds, for each write, the first flush
    // that began strictly after it. For example, with a write at 20 and flushes (0,1), (20,21) and
    // (40,41), f stops at (40,41), and 41 − 20 = 21 must be at most kMaxUnflushedMs.
    for (std::int64_t w : writes) {
        while (f < flushes.size() && flushes[f].first <= w)
            ++f;
        QVERIFY2(f < flushes.size(), qPrintable(QStringLiteral("written at %1 ms, never flushed").arg(w)));
        QVERIFY2(flushes[f].second - w <= FlushSchedule::kMaxUnflushedMs,
                 qPrintable(QStringLiteral("written at %1 ms, on the disk at %2 ms").arg(w).arg(flushes[f].second)));
    }
    // And no flush for nothing: the disk is not kept busy between measurements.
    QVERIFY(flushes.size() <= writes.size());
}

void RunJournalTest::readsBackWhatWasWritten()
{
    QTemporaryDir folder;
    std::vector<std::string> problems;
    RunJournal journal(folder.path().toStdString(), [&](const std::string &p) { problems.push_back(p); });
    // The arguments are the run's start as epoch milliseconds, its file start in milliseconds, and
    // the port.
    journal.begin(1'797'584'520'000, 36'000'120, "/dev/ttyUSB0");
    std::vector<std::int32_t> ms, mm;
    for (int k = 0; k < 1532; ++k) {
        ms.push_back(56'789 + 20 * k);
        // Every third distance is −1. The others fall in 300..3999; for example, k = 1 gives 300 +
        // 37 = 337.
        mm.push_back(k % 3 == 0 ? -1 : 300 + (k * 37) % 3700);  // a sensor's error value too
        journal.add(ms.back(), mm.back());
        // saved is called after the 1000th add, so the file records 1000 saved measurements of the
        // 1532 it holds.
        if (k == 999)
            journal.saved(1000);
    }
    const std::string path = journal.path();
    JournalRun run = vora::readJournal(path);
    QCOMPARE(run.startEpochMs, std::int64_t(1'797'584'520'000));
    QCOMPARE(run.fileStartMs, 36'000'120);
    QCOMPARE(run.port, std::string("/dev/ttyUSB0"));
    QVERIFY(run.timeMs == ms);
    QVERIFY(run.distanceMm == mm);
    QCOMPARE(run.savedCount, 1000);
    QVERIFY(!run.savedWhole());
    QCOMPARE(run.lostBytes, std::int64_t(0));
    // Once the saved count reaches the record count, savedWhole turns true in the file itself, as
    // the fresh read shows.
    journal.saved(1532);
    QVERIFY(vora::readJournal(path).savedWhole());
    QCOMPARE(vora::journalsIn(folder.path().toStdString()), std::vector<std::string>{path});
    journal.remove();
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
    QVERIFY(problems.empty());
}

// The rows imply 12-byte records. Cutting 5 bytes leaves 7 bytes of the last record, which are
// lost. Cutting 3 bytes and adding 512 zeros loses 9 + 512 = 521 bytes. Zeros after a whole file
// keep all 100 records and lose the 4096 bytes.
void RunJournalTest::aCutOrUnwrittenEndLosesOnlyTheLastRecord_data()
{
    QTest::addColumn<int>("cutBytes");    ///< taken off the end
    QTest::addColumn<int>("zeroBytes");   ///< then zeros added, as a disk leaves a block it never got
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("lostBytes");
    QTest::newRow("whole") << 0 << 0 << 100 << 0;
    QTest::newRow("cut in a record") << 5 << 0 << 99 << 7;
    QTest::newRow("cut at a record's end") << 12 << 0 << 99 << 0;
    QTest::newRow("a block of zeros after it") << 0 << 4096 << 100 << 4096;
    QTest::newRow("cut, then zeros") << 3 << 512 << 99 << 521;
}

void RunJournalTest::aCutOrUnwrittenEndLosesOnlyTheLastRecord()
{
    QFETCH(int, cutBytes);
    QFETCH(int, zeroBytes);
    QFETCH(int, kept);
    QFETCH(int, lostBytes);
    QTemporaryDir folder;
    std::string path;
    {
        // The inner scope ends this journal before the file is shrunk and padded behind its back.
        // The empty callback takes no problems.
        RunJournal journal(folder.path().toStdString(), {});
        journal.begin(1'000, 0, "ttyS0");
        for (int k = 0; k < 100; ++k)
            journal.add(k * 20, 1000 + k);
        path = journal.path();
    }
    QFile file(QString::fromStdString(path));
    QVERIFY(file.resize(file.size() - cutBytes));
    QVERIFY(file.open(QIODevice::Append));
    file.write(QByteArray(zeroBytes, '\0'));
    file.close();
    JournalRun run = vora::readJournal(path);
    QCOMPARE(int(run.timeMs.size()), kept);
    // Record k holds distance 1000 + k, so the last kept record holds 1000 + kept − 1.
    QCOMPARE(run.distanceMm.back(), 1000 + kept - 1);
    QCOMPARE(run.lostBytes, std::int64_t(lostBytes));
    // Going on with the recovered run: what comes next lines up after the last whole record.
    RunJournal journal(folder.path().toStdString(), {});
    // After resume, the next record must start where the last whole record ends, replacing the
    // damaged tail, so nothing is lost afterwards.
    journal.resume(path);
    journal.add(5000, 4321);
    run = vora::readJournal(path);
    QCOMPARE(int(run.timeMs.size()), kept + 1);
    QCOMPARE(run.distanceMm.back(), 4321);
    QCOMPARE(run.lostBytes, std::int64_t(0));
}

void RunJournalTest::aJournalThatCannotBeWrittenIsToldOnceAndMeasuringGoesOn_data()
{
    QTest::addColumn<bool>("diskFills");
    QTest::addColumn<QString>("told");
    // The first message must start with the row's text and, as both rows check, also contain the
    // words saying measuring goes on.
    QTest::newRow("a data folder that cannot be made") << false << "Nie można zapisywać dziennika serii";
    QTest::newRow("the disk fills while measuring") << true << "Dysk jest pełny";
}

void RunJournalTest::aJournalThatCannotBeWrittenIsToldOnceAndMeasuringGoesOn()
{
    QFETCH(bool, diskFills);
    QFETCH(QString, told);
    QTemporaryDir place;
    std::string folder = place.filePath(QStringLiteral("data")).toStdString();
    // A regular file named data makes data/vora impossible to create as a folder.
    if (!diskFills) {
        QFile blocker(QString::fromStdString(folder));  // a file where the folder would be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        folder += "/vora";
    }
    std::vector<std::string> problems;
    RunJournal journal(folder, [&](const std::string &p) { problems.push_back(p); });
    // A disk that fills: the file may grow no further than a few records.
    rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the test
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    if (diskFills) {
        // Only the soft limit is lowered, to 4096 bytes; 1000 records of 12 bytes would need about
        // 12000.
        const rlimit small {rlim_t(4096), before.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    journal.begin(1'000, 0, "ttyS0");
    const std::string path = journal.path();
    for (int k = 0; k < 1000; ++k)
        journal.add(k * 20, 1000 + k);
    // The limit and signal are restored before any QCOMPARE, because a failed comparison returns
    // early and would leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(int(problems.size()), 1);
    QVERIFY2(QString::fromStdString(problems[0]).startsWith(told), problems[0].c_str());
    QVERIFY(QString::fromStdString(problems[0]).contains(QStringLiteral("Pomiar trwa dalej")));
    if (diskFills) {
        // What reached the disk is still a journal, whole up to its last whole record.
        const JournalRun run = vora::readJournal(path);
        QVERIFY(run.timeMs.size() > 100);
        QCOMPARE(run.distanceMm.back(), 1000 + int(run.timeMs.size()) - 1);
    }
}

void RunJournalTest::theFolderKeepsTheNewestJournals()
{
    QTemporaryDir folder;
    // Each journal lives for one loop pass and starts a minute after the one before. Its single
    // record holds k as both time and distance.
    for (int k = 0; k < vora::kKeptJournals + 5; ++k) {
        RunJournal journal(folder.path().toStdString(), {});
        journal.begin(1'797'584'520'000 + k * 60'000, 0, "ttyS0");
        journal.add(k, k);
    }
    const std::vector<std::string> kept = vora::journalsIn(folder.path().toStdString());
    QCOMPARE(int(kept.size()), vora::kKeptJournals);
    // journalsIn lists oldest first. The first five runs (k = 0..4) were removed, so the oldest
    // kept one starts at 5 and the newest at kKeptJournals + 4.
    QCOMPARE(vora::readJournal(kept.front()).timeMs.front(), 5);
    QCOMPARE(vora::readJournal(kept.back()).timeMs.front(), vora::kKeptJournals + 4);
}

// 1 takes the singular. Numbers ending in 2–4, except 12–14, take pomiary (22, 1532), and the rest
// take pomiarów (5, 12, 112). Digits are grouped in threes.
void RunJournalTest::countsInPolish_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << qint64(1) << "1 pomiar";
    QTest::newRow("2") << qint64(2) << "2 pomiary";
    QTest::newRow("5") << qint64(5) << "5 pomiarów";
    QTest::newRow("12") << qint64(12) << "12 pomiarów";
    QTest::newRow("22") << qint64(22) << "22 pomiary";
    QTest::newRow("112") << qint64(112) << "112 pomiarów";
    QTest::newRow("1532") << qint64(1532) << "1 532 pomiary";
    QTest::newRow("9999000") << qint64(9'999'000) << "9 999 000 pomiarów";
}

void RunJournalTest::countsInPolish()
{
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(vora::measurementCount(n)), text);
}

QTEST_APPLESS_MAIN(RunJournalTest)
#include "tst_runjournal.moc"
