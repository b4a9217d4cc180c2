#pragma once

// Ending the station at once without losing what it holds: a logout or shutdown (SIGTERM,
// SIGHUP), Ctrl+C in a terminal (SIGINT) and Abort in the common error box all end it in the
// same order, the serial port closed first (so its lock file goes with it and the next user of
// the computer gets the sensor), then everything else that must reach the disk.

#include <functional>

class QObject;

namespace vora {

/// A step of the orderly end, run on the window's thread in the order the steps were added,
/// for as long as `owner` lives. It must be quick and must ask nothing: nobody may be there.
void addEndStep(QObject *owner, std::function<void()> step);

/// Runs the steps of the orderly end, each once, and ends the program with `status`.
[[noreturn]] void endInOrder(int status);

/// From now on SIGTERM, SIGHUP and SIGINT end the program in order on the window's thread (at
/// the next event: a command under way finishes first), then as the signal itself would.
/// Needs the application object.
void endInOrderOnSignals();

} // namespace vora
