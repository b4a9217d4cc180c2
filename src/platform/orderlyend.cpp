#include "orderlyend.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace vora {
namespace {

struct EndStep {
    QPointer<QObject> owner;
    std::function<void()> step;
};

std::vector<EndStep> &endSteps()
{
    static std::vector<EndStep> steps;
    return steps;
}

/// The signal handler's only way out: the signal's number, written to a socket the window's
/// thread listens on (nothing else a handler does is safe).
int g_signalSocket[2] = {-1, -1};

extern "C" void onEndSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalSocket[0], &number, 1);
    errno = saved;
}

void runSteps()
{
    // Taken out first: a step that ends in a second signal's way runs no step twice.
    std::vector<EndStep> steps = std::exchange(endSteps(), {});
    for (EndStep &step : steps) {
        if (step.owner)
            step.step();
    }
}

} // namespace

void addEndStep(QObject *owner, std::function<void()> step)
{
    auto &steps = endSteps();
    // Steps of owners already gone are dropped here, so the list does not grow with windows
    // and links made and deleted again.
    std::erase_if(steps, [](const EndStep &s) { return !s.owner; });
    steps.push_back({owner, std::move(step)});
}

void endInOrder(int status)
{
    runSteps();
    std::_Exit(status);
}

void endInOrderOnSignals()
{
    if (g_signalSocket[0] != -1)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSocket) != 0)
        return;  // no way to hear a signal on the window's thread: the system's default stays
    auto *notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        unsigned char number = 0;
        if (::read(g_signalSocket[1], &number, 1) != 1)
            return;
        runSteps();
        // Ended as the signal ends a program, so that whoever started the station (a shell,
        // the session) sees why.
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace vora
