/*
 * Tests vora::bothAtOnce and vora::workAside by running small callables through them and checking
 * the results. The checks cover which thread each piece runs on, how many pieces start, and that
 * no exception reaches the caller before the second piece has ended. They also cover which message
 * wins when both pieces fail, failures injected through failPieceForTest, and the fallback to the
 * caller's thread when no thread can be created. The failure() helper shares two atomics with its
 * pieces so the test can tell afterwards how many started and whether the second ran to its end.
 */
#include "bothatonce.h"

#include <QTest>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using Piece = int;  // 0: none, 1: here, 2: there, 3: both
// Bit flags, so kHere | kThere gives 3 and marks both pieces; failure() tests each bit with &.
constexpr Piece kNone = 0, kHere = 1, kThere = 2;

/// Returns the message that came out of bothAtOnce, or an empty text.
QString failure(bool twoThreads, Piece failing, std::atomic<bool> &thereEnded, std::atomic<int> &ran)
{
    try {
        vora::bothAtOnce(
            [&] {
                ++ran;
                if (failing & kHere)
                    throw std::runtime_error("here failed");
            },
            [&] {
                ++ran;
                // Long enough that a missing join would return before it ends.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Set before the second piece may throw, so a failing second piece still counts as
                // ended.
                thereEnded = true;
                if (failing & kThere)
                    throw std::invalid_argument("there failed");
            },
            twoThreads);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class BothAtOnceTest : public QObject {
    Q_OBJECT
private slots:
    void bothPiecesRunOnTheirThreads();
    void failureComesBackAfterBothEnded_data();
    void failureComesBackAfterBothEnded();
    void injectedFailureReachesTheCaller_data();
    void injectedFailureReachesTheCaller();
    void noThreadToBeHadRunsBothHere();
    void workAsideKeepsThisThreadGoing_data();
    void workAsideKeepsThisThreadGoing();
};

void BothAtOnceTest::bothPiecesRunOnTheirThreads()
{
    // With twoThreads false, the second piece is expected on the caller's thread as well.
    for (bool twoThreads : {true, false}) {
        std::thread::id here, there;
        vora::bothAtOnce([&] { here = std::this_thread::get_id(); },
                         [&] { there = std::this_thread::get_id(); }, twoThreads);
        QCOMPARE(here, std::this_thread::get_id());
        // A second thread is expected only when it is asked for and more than one hardware thread
        // is reported. hardware_concurrency() may return 0, which also means no split.
        const bool split = twoThreads && std::thread::hardware_concurrency() > 1;
        QCOMPARE(there != std::this_thread::get_id(), split);
        // A default id would mean the second lambda never ran.
        QVERIFY(there != std::thread::id());
    }
}

void BothAtOnceTest::failureComesBackAfterBothEnded_data()
{
    QTest::addColumn<bool>("twoThreads");
    QTest::addColumn<int>("failing");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("ran");
    for (bool two : {true, false}) {
        const char *how = two ? "two threads: " : "one thread: ";
        QTest::addRow("%snone fails", how) << two << kNone << QString() << 2;
        // On one thread a throwing caller's piece keeps the second piece from starting, so ran is
        // 1. On two threads both have started, so ran is 2.
        QTest::addRow("%sthe caller's piece fails", how) << two << kHere << "here failed" << (two ? 2 : 1);
        QTest::addRow("%sthe second piece fails", how) << two << kThere << "there failed" << 2;
        // With both throwing, the caller's exception is the one passed on, so "there failed" is
        // lost.
        QTest::addRow("%sboth fail: the caller's is told", how) << two << (kHere | kThere) << "here failed"
                                                                << (two ? 2 : 1);
    }
}

void BothAtOnceTest::failureComesBackAfterBothEnded()
{
    QFETCH(bool, twoThreads);
    QFETCH(int, failing);
    QFETCH(QString, message);
    QFETCH(int, ran);
    // On one core bothAtOnce runs both pieces here, so the two-thread rows would expect ran 2
    // where only 1 piece starts.
    if (twoThreads && std::thread::hardware_concurrency() < 2)
        QSKIP("one core: no second thread to test");
    std::atomic<bool> thereEnded{false};
    std::atomic<int> pieces{0};
    QCOMPARE(failure(twoThreads, failing, thereEnded, pieces), message);
    QCOMPARE(pieces.load(), ran);
    // The second piece, once started, has always ended when bothAtOnce returns or throws.
    QCOMPARE(thereEnded.load(), ran == 2);
}

void BothAtOnceTest::injectedFailureReachesTheCaller_data()
{
    QTest::addColumn<bool>("twoThreads");
    QTest::addColumn<int>("piece");
    QTest::newRow("caller's piece, two threads") << true << int(vora::FailingPiece::Here);
    QTest::newRow("second piece, two threads") << true << int(vora::FailingPiece::There);
    QTest::newRow("second piece, one thread") << false << int(vora::FailingPiece::There);
}

void BothAtOnceTest::injectedFailureReachesTheCaller()
{
    QFETCH(bool, twoThreads);
    QFETCH(int, piece);
    // Asked for the third call from now: two pass, the third fails, and it fails once.
    vora::failPieceForTest(vora::FailingPiece(piece), "wstrzyknięty błąd", 2);
    QStringList told;
    // Four calls: the first two pass, the third fails, and the fourth passes again, which shows
    // the injection fires once.
    for (int call = 0; call < 4; ++call) {
        try {
            vora::bothAtOnce([] {}, [] {}, twoThreads);
            told << QString();
        } catch (const std::runtime_error &error) {
            told << QString::fromUtf8(error.what());
        }
    }
    QCOMPARE(told, QStringList({{}, {}, QStringLiteral("wstrzyknięty błąd"), {}}));
    // Nothing is left armed to disturb later tests.
    QVERIFY(!vora::pieceFailurePendingForTest());
}

void BothAtOnceTest::noThreadToBeHadRunsBothHere()
{
    // A child whose address space has no room left for a thread's stack: the system refuses
    // the thread, and both pieces run on the caller's thread instead of the program ending.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer maps its own memory in ways an address-space limit breaks");
#endif
    // The address-space limit is set in a forked child, so the test process itself keeps its
    // normal limits.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // Current size in bytes plus 1 MiB. The first field of statm is the program's size in
        // pages, so 50,000 pages of 4,096 bytes give about 205 MB, and the limit is then about 206
        // MB.
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (1 << 20);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_AS, &limit);
        // A stack bigger than any the system keeps from threads that ended.
        pthread_attr_t big;
        pthread_attr_init(&big);
        // A 256 MiB stack cannot fit in the 1 MiB left, so creating the thread fails.
        pthread_attr_setstacksize(&big, std::size_t(256) << 20);
        // Threads created later without their own attributes take this default, which is what
        // bothAtOnce's thread gets.
        pthread_setattr_default_np(&big);
        std::thread::id here, there;
        try {
            vora::bothAtOnce([&] { here = std::this_thread::get_id(); },
                             [&] { there = std::this_thread::get_id(); });
        } catch (...) {
            // Exit codes: 2 for an exception out of bothAtOnce, 1 for pieces on the wrong threads,
            // 0 for both on this thread. _exit skips the child's copies of exit handlers and Qt
            // teardown.
            _exit(2);
        }
        _exit(here == std::this_thread::get_id() && there == here ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A crash or signal in the child fails here rather than at the exit-code check.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void BothAtOnceTest::workAsideKeepsThisThreadGoing_data()
{
    QTest::addColumn<QString>("failing");  ///< "", "work" or "waiting"
    QTest::newRow("nothing fails") << "";
    QTest::newRow("the work fails") << "work";
    QTest::newRow("the waiting fails") << "waiting";
}

void BothAtOnceTest::workAsideKeepsThisThreadGoing()
{
    // The work runs elsewhere for a while; this thread is called meanwhile, and whatever
    // fails is told here only once the work has ended.
    QFETCH(QString, failing);
    // Atomic because the work lambda writes it on another thread.
    std::atomic<bool> workEnded{false};
    std::thread::id workedOn;
    int waited = 0;
    QString told;
    try {
        vora::workAside(
            [&] {
                workedOn = std::this_thread::get_id();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                workEnded = true;
                if (failing == QLatin1String("work"))
                    throw std::runtime_error("work failed");
            },
            [&] {
                ++waited;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (failing == QLatin1String("waiting"))
                    throw std::runtime_error("waiting failed");
            });
    } catch (const std::runtime_error &error) {
        told = QString::fromUtf8(error.what());
    }
    // Holds even when the waiting callable threw: workAside returns or throws only after the work
    // ended.
    QVERIFY(workEnded);
    QVERIFY(workedOn != std::this_thread::get_id());
    QCOMPARE(told, failing.isEmpty() ? QString() : failing + QStringLiteral(" failed"));
    // A failing waiting callable throws on its first call, so only one call is guaranteed in that
    // case.
    QVERIFY(waited >= 1);
    // 100 ms of work at about 5 ms per call allows roughly 20 calls, so more than 5 shows the
    // waiting callable is called again and again.
    if (failing.isEmpty())
        QVERIFY2(waited > 5, qPrintable(QString::number(waited)));
}

// No widgets are used, so the GUI-less main suffices.
QTEST_GUILESS_MAIN(BothAtOnceTest)
#include "tst_bothatonce.moc"
