#pragma once

// The one way the station splits work over two threads. Everything else runs on the window's
// thread; the pieces handed to bothAtOnce are the only code that may run off it, and each
// caller says in a comment why its two pieces touch nothing the other writes.

#include <string>
#include <type_traits>
#include <utility>

namespace vora {

/// A borrowed callable: what bothAtOnce runs, without copying or allocating.
class PieceRef {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, PieceRef>)
    PieceRef(F &&f)  // NOLINT: implicit on purpose, from any lambda
        : m_object(const_cast<void *>(static_cast<const void *>(&f))),
          m_call([](void *object) { (*static_cast<std::remove_reference_t<F> *>(object))(); })
    {
    }
    void operator()() const { m_call(m_object); }

private:
    void *m_object;
    void (*m_call)(void *);
};

/// Runs `here` on the calling thread and `there` on a second thread at the same time, and
/// returns once both have ended: the second thread is always joined, whatever happened.
/// Where no second thread is to be had (`twoThreads` false, a machine of one core, the system
/// refusing a thread) both run here, `here` first.
/// An exception from either piece is thrown again here after both have ended, `here`'s first;
/// where `here` fails on one thread, `there` is not started.
void bothAtOnce(PieceRef here, PieceRef there, bool twoThreads = true);

/// Runs `work` on a second thread and calls `whileWaiting` on this one again and again until
/// the work has ended (a window keeps its events going meanwhile), then joins. Where no second
/// thread is to be had, `work` runs here and `whileWaiting` not at all. An exception from
/// `work` is thrown again here; one from `whileWaiting` too, once the work has ended.
void workAside(PieceRef work, PieceRef whileWaiting);

/// For tests: the bothAtOnce called after `skip` others from now has `piece` throw
/// std::runtime_error(`message`) instead of doing its work, once; FailingPiece::None calls it
/// off. A test shows with it where the failure of each piece of a command comes out.
enum class FailingPiece { None, Here, There };
void failPieceForTest(FailingPiece piece, const std::string &message = {}, int skip = 0);

/// For tests: whether the failure asked for above has not happened yet.
bool pieceFailurePendingForTest();

} // namespace vora
