#include "bothatonce.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vora {
namespace {

std::mutex g_failingMutex;
FailingPiece g_failing = FailingPiece::None;  ///< which piece of a later call fails
int g_skip = 0;                               ///< calls to let pass before it
std::string g_failingMessage;
std::atomic<bool> g_armed{false};  ///< cheap check on every call: nothing asked for

/// Which piece of this call fails, taking the test's request where it is this call's.
FailingPiece failingNow()
{
    if (!g_armed.load(std::memory_order_relaxed)) [[likely]]
        return FailingPiece::None;
    std::lock_guard lock(g_failingMutex);
    if (g_failing == FailingPiece::None || g_skip-- > 0)
        return FailingPiece::None;
    const FailingPiece piece = g_failing;
    g_failing = FailingPiece::None;
    g_armed = false;
    return piece;
}

std::string failingMessage()
{
    std::lock_guard lock(g_failingMutex);
    return g_failingMessage;
}

void run(PieceRef piece, bool fails)
{
    if (fails) [[unlikely]]
        throw std::runtime_error(failingMessage());
    piece();
}

} // namespace

void bothAtOnce(PieceRef here, PieceRef there, bool twoThreads)
{
    const FailingPiece failing = failingNow();
    std::exception_ptr thereFailed;
    auto runThere = [&] {
        try {
            run(there, failing == FailingPiece::There);
        } catch (...) {
            thereFailed = std::current_exception();
        }
    };
    std::thread helper;
    if (twoThreads && std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread(runThere);
        } catch (...) {
            // No thread to be had (the system's limit, no room for its stack): all on this one.
        }
    }
    std::exception_ptr hereFailed;
    try {
        run(here, failing == FailingPiece::Here);
    } catch (...) {
        hereFailed = std::current_exception();
    }
    if (helper.joinable())
        helper.join();
    else if (!hereFailed)
        runThere();
    if (hereFailed)
        std::rethrow_exception(hereFailed);
    if (thereFailed)
        std::rethrow_exception(thereFailed);
}

void workAside(PieceRef work, PieceRef whileWaiting)
{
    std::atomic<bool> done{false};
    std::exception_ptr workFailed;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                work();
            } catch (...) {
                workFailed = std::current_exception();
            }
            done.store(true, std::memory_order_release);
        });
    } catch (...) {
        work();  // no thread to be had: the work here, nothing to wait for
        return;
    }
    std::exception_ptr waitingFailed;
    try {
        while (!done.load(std::memory_order_acquire))
            whileWaiting();
    } catch (...) {
        waitingFailed = std::current_exception();
    }
    helper.join();
    if (workFailed)
        std::rethrow_exception(workFailed);
    if (waitingFailed)
        std::rethrow_exception(waitingFailed);
}

void failPieceForTest(FailingPiece piece, const std::string &message, int skip)
{
    std::lock_guard lock(g_failingMutex);
    g_failing = piece;
    g_skip = skip;
    g_failingMessage = message;
    g_armed = piece != FailingPiece::None;
}

bool pieceFailurePendingForTest()
{
    std::lock_guard lock(g_failingMutex);
    return g_failing != FailingPiece::None;
}

} // namespace vora
