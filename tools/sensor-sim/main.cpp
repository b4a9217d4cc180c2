// sensor-sim: a simulated distance sensor on a pseudo-terminal, for trying and testing the
// station without the real sensor. See --help.

#include "motion.h"
#include "script.h"
#include "sensorport.h"

#include "targettable.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

using vora::sim::FollowedWalk;
using vora::sim::Motion;
using vora::sim::Profile;
using vora::sim::SensorPort;
using vora::sim::Step;

/// How often we look whether a reader came or a chunk can be finished while nothing is due, ms.
constexpr std::int64_t kPollMs = 5;

/// How long the port stays up after the last of --count frames, so the reader can take it, ms.
constexpr std::int64_t kLingerMs = 200;

/// Largest --echo-every: at 25 frames a second, one false echo in close to three years.
constexpr std::int64_t kMaxEchoEvery = 2147483647;
/// Largest --echo-mm: well past the sensor's range, yet a whole number of millimetres in a frame.
constexpr double kMaxEchoMm = 1'000'000;

/// Longest --lag, s.
constexpr double kMaxLagS = 5;

volatile std::sig_atomic_t g_stop = 0;
/// How many times SIGUSR1 came: the pupil pressed Start in the station.
volatile std::sig_atomic_t g_starts = 0;

void requestStop(int)
{
    g_stop = 1;
}

void pressStart(int)
{
    g_starts = g_starts + 1;
}

std::int64_t monotonicMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Sleeps until `deadlineMs` of the monotonic clock, or less when a signal arrives.
void sleepUntil(std::int64_t deadlineMs)
{
    const std::int64_t wait = deadlineMs - monotonicMs();
    if (wait <= 0)
        return;
    const timespec span {time_t(wait / 1000), long(wait % 1000) * 1000000L};
    ::nanosleep(&span, nullptr);  // returns early on SIGTERM/SIGINT: the handler is not restarting
}

struct Options {
    Profile profile = Profile::Walk;
    double rate = 25;                   ///< frames a second
    double noiseMm = 2;                 ///< standard deviation of the noise, mm
    std::uint32_t seed = 1;
    std::int64_t startMs = 1000;        ///< the sensor clock at start, ms
    std::int64_t count = -1;            ///< frames to send before hanging up; -1 for no end
    std::int64_t echoEvery = 0;         ///< every this many frames sent one is a false echo; 0 for none
    double echoMm = 100;                ///< how far a false echo reads beyond the measured distance, mm
    std::optional<std::vector<Step>> script;
    std::optional<std::vector<vora::TargetRow>> follow;  ///< the target table the pupil walks
    bool followNow = false;             ///< start the walk without waiting for SIGUSR1
    double lagS = 0;                    ///< how late the pupil starts after the countdown, s
    std::string logPath;
    std::string truthPath;
    std::string linkPath;
};

const char *const kDescription = R"(A simulated distance sensor on a pseudo-terminal.

Prints the device path to open on the first line of standard output, then sends
frames "YY<mm>T<ms>E" (distance in millimetres, the sensor clock in milliseconds,
no line end) about a moving target, like the real sensor. Frames are sent only
while a program has the device open; what nobody reads is dropped, never queued.
Ends on SIGTERM or SIGINT, closing the device and removing the --link.

Profiles: walk      a person walking to and fro between 0.5 m and 1.5 m
          cart      a cart accelerating down a ramp from 0.3 m to 2 m, again and again
          pendulum  a pendulum swinging 0.15 m either side of 0.8 m, 2 s a swing
          ball      a ball dropped 0.3 m below the sensor onto the floor at 2 m, bouncing
                    back 0.8 of its speed until it lies still, then taken back up

A script (--script FILE, or - for standard input) replaces the moving target with
exact steps, one a line; '#' starts a comment line:
  at <ms> send <text>   send <text> (after one blank, to the end of the line) with
                        C escapes: \r \n \t \0 \\ \xHH \NNN ...
  at <ms> hangup        close the device, as when the sensor is unplugged, and exit;
                        bytes the reader has not taken by then are lost
Times count from the moment a program opens the device; leave it some tens of
milliseconds to finish opening. Steps due together go out as separate writes.
The script is read whole (from standard input: up to its end) before the device
path is printed.
With --truth FILE the moving target's true motion is written for every frame sent,
one line each after a '#' header line, five numbers separated by blanks:
  <sensor clock, ms> <time since the motion began, s> <distance, m>
  <velocity, m/s> <acceleration, m/s^2>
The distance is the target's, before noise and rounding to whole millimetres.
With --echo-every N the frames N, 2N, 3N ... of those sent carry a false echo:
each alone reads the measured distance plus --echo-mm (100 mm), as when the sound
comes back from something behind the target; the next frame reads true again.
The noise is the same as without them, and --truth still gives the target's own
motion for those frames, so a false echo shows as a frame --echo-mm off its truth.

With --follow FILE a pupil walks a graph-matching target's table (the station's
"czas [s];położenie [m];prędkość [m/s]" table) instead of a profile. They stand
at its first position until SIGUSR1 comes, then, after the station's 3 s
countdown and --lag, follow its rows, straight from one row to the next, and
stand at its last position after the last row. The station sends no signal:
send it yourself at the moment Start (or the space bar) is pressed in the
station's graph matching, e.g. xdotool key space; kill -USR1 <pid of sensor-sim>.
Another SIGUSR1 walks them back to the first position during the countdown and
starts the walk again. --follow-now starts at once, without the signal (still
after the countdown): start sensor-sim together with the attempt. Without
--follow, SIGUSR1 changes nothing.

Example:  at 100 send YY1234T5000E
          at 300 send YY12
          at 350 send 34T5100E\r\n
          at 500 hangup)";

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    const QCommandLineOption profile({"p", "profile"},
                                     "How the target moves: walk, cart, pendulum or ball (walk).", "name", "walk");
    const QCommandLineOption rate({"r", "rate"}, "Frames a second, above 0 up to 1000 (25).", "fps", "25");
    const QCommandLineOption noise("noise", "Standard deviation of the measurement noise in mm (2).", "mm", "2");
    const QCommandLineOption seed("seed", "Seed of the noise, for repeatable runs (1).", "n", "1");
    const QCommandLineOption start("start-ms",
                                   "The sensor clock at the first frame in ms (1000); the station drops frames "
                                   "stamped 110 ms or less.",
                                   "ms", "1000");
    const QCommandLineOption count({"n", "count"},
                                   "Send this many frames, then hang up (0.2 s after the last) and exit.", "frames");
    const QCommandLineOption script("script", "Send the steps of this script instead of a moving target.", "file");
    const QCommandLineOption log("log",
                                 "Write every frame sent to this file, one a line (script chunks escaped).", "file");
    const QCommandLineOption truth("truth",
                                   "Write the target's true motion for every frame sent to this file.", "file");
    const QCommandLineOption link("link", "Keep a symbolic link at this path pointing to the device.", "path");
    const QCommandLineOption echoEvery("echo-every",
                                       "Every this many frames sent, one is a false echo; 0 for none (0).", "frames",
                                       "0");
    const QCommandLineOption echoMm("echo-mm", "How far a false echo reads beyond the measured distance in mm (100).",
                                    "mm", "100");
    const QCommandLineOption follow("follow",
                                    "Walk the rows of this target table, starting 3 s after each SIGUSR1 (sent by "
                                    "you, e.g. kill -USR1, when Start is pressed), instead of a profile.",
                                    "file");
    const QCommandLineOption followNow("follow-now", "Start walking the --follow table at once, without SIGUSR1.");
    const QCommandLineOption lag("lag", "How late the pupil starts walking after the countdown in s, 0 to 5 (0).",
                                 "s", "0");
    parser.addOptions({profile, rate, noise, seed, start, count, script, log, truth, link, echoEvery, echoMm, follow,
                       followNow, lag});
    parser.process(app);

    const auto fail = [](const QString &message) -> void {
        std::fprintf(stderr, "sensor-sim: %s\nTry sensor-sim --help.\n", qPrintable(message));
        std::exit(2);
    };
    const auto number = [&](const QCommandLineOption &option) {
        bool ok = false;
        const double value = parser.value(option).toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("--%1 needs a number").arg(option.names().constLast()));
        return value;
    };

    Options options;
    if (!vora::sim::profileFromName(parser.value(profile).toStdString(), options.profile))
        fail(QStringLiteral("unknown profile %1").arg(parser.value(profile)));
    options.rate = number(rate);
    if (!(options.rate > 0 && options.rate <= 1000))
        fail(QStringLiteral("--rate must be above 0 and at most 1000"));
    options.noiseMm = number(noise);
    if (options.noiseMm < 0)
        fail(QStringLiteral("--noise must not be negative"));
    options.seed = std::uint32_t(number(seed));
    options.startMs = std::int64_t(number(start));
    if (parser.isSet(count)) {
        options.count = std::int64_t(number(count));
        if (options.count < 0)
            fail(QStringLiteral("--count must not be negative"));
    }
    const double every = number(echoEvery);
    if (!(every >= 0 && every <= kMaxEchoEvery && every == std::floor(every)))
        fail(QStringLiteral("--echo-every must be a whole number from 0 to %1").arg(kMaxEchoEvery));
    options.echoEvery = std::int64_t(every);
    options.echoMm = number(echoMm);
    if (!(options.echoMm > 0 && options.echoMm <= kMaxEchoMm))
        fail(QStringLiteral("--echo-mm must be above 0 and at most %1").arg(kMaxEchoMm, 0, 'f', 0));
    options.logPath = parser.value(log).toStdString();
    options.linkPath = parser.value(link).toStdString();
    options.truthPath = parser.value(truth).toStdString();
    if (parser.isSet(script) && parser.isSet(truth))
        fail(QStringLiteral("--truth needs a moving target, not a --script"));
    for (const QCommandLineOption *echo : {&echoEvery, &echoMm}) {
        if (parser.isSet(script) && parser.isSet(*echo))
            fail(QStringLiteral("--%1 needs a moving target, not a --script").arg(echo->names().constLast()));
    }
    for (const QCommandLineOption *other : {&script, &profile}) {
        if (parser.isSet(follow) && parser.isSet(*other))
            fail(QStringLiteral("--follow walks a table, not a --%1").arg(other->names().constLast()));
    }
    for (const QCommandLineOption *walk : {&followNow, &lag}) {
        if (!parser.isSet(follow) && parser.isSet(*walk))
            fail(QStringLiteral("--%1 needs a --follow table").arg(walk->names().constLast()));
    }
    options.followNow = parser.isSet(followNow);
    options.lagS = number(lag);
    if (!(options.lagS >= 0 && options.lagS <= kMaxLagS))
        fail(QStringLiteral("--lag must be from 0 to %1").arg(kMaxLagS));
    if (parser.isSet(follow)) {
        std::ifstream file(parser.value(follow).toStdString(), std::ios::binary);
        std::ostringstream text;
        if (!file || !(text << file.rdbuf()))
            fail(QStringLiteral("cannot read the target table %1").arg(parser.value(follow)));
        try {
            options.follow = vora::readTargetTable(text.str());
        } catch (const std::runtime_error &error) {
            fail(QStringLiteral("%1: %2").arg(parser.value(follow), QString::fromUtf8(error.what())));
        }
    }
    if (parser.isSet(script)) {
        const std::string path = parser.value(script).toStdString();
        try {
            if (path == "-") {
                options.script = vora::sim::readScript(std::cin);
            } else {
                std::ifstream file(path);
                if (!file)
                    fail(QStringLiteral("cannot read the script %1").arg(parser.value(script)));
                options.script = vora::sim::readScript(file);
            }
        } catch (const std::runtime_error &error) {
            fail(QString::fromStdString(error.what()));
        }
    }
    return options;
}

/// Sends the script's steps, timed from the moment a reader opens the device. True when the
/// script ended with a hang-up.
bool runScript(SensorPort &port, const std::vector<Step> &steps, std::FILE *log)
{
    while (!g_stop && !port.readerAttached())
        sleepUntil(monotonicMs() + kPollMs);
    const std::int64_t zero = monotonicMs();
    for (const Step &step : steps) {
        while (!g_stop && monotonicMs() < zero + step.atMs)
            sleepUntil(std::min(zero + step.atMs, monotonicMs() + (port.busy() ? kPollMs : 1000)));
        // A step must not overtake the end of the previous chunk.
        while (!g_stop && port.busy() && !port.flush() && port.readerAttached())
            sleepUntil(monotonicMs() + 1);
        if (g_stop)
            return false;
        if (step.hangUp) {
            port.hangUp();
            return true;
        }
        if (!port.send(step.bytes)) {
            std::fprintf(stderr, "sensor-sim: nobody reads the device at %lld ms, chunk dropped\n",
                         static_cast<long long>(step.atMs));
        } else if (log) {
            std::fprintf(log, "%s\n", vora::sim::escape(step.bytes).c_str());
            std::fflush(log);
        }
    }
    return false;
}

/// Writes the true motion `state` behind the frame measured at `elapsedMs`, stamped `sensorMs`.
void writeTruth(std::FILE *truth, const vora::sim::TargetState &state, std::int64_t elapsedMs, std::int64_t sensorMs)
{
    std::fprintf(truth, "%lld %.3f %.9g %.9g %.9g\n", static_cast<long long>(sensorMs), double(elapsedMs) / 1000.0,
                 state.mm / 1000.0, state.mmPerS / 1000.0, state.mmPerS2 / 1000.0);
    std::fflush(truth);
}

/// Sends the moving target's frames at the chosen rate: the profile's, or the pupil's walking
/// `follow`'s table. True when --count frames went out.
bool runMotion(SensorPort &port, const Options &options, FollowedWalk *follow, std::FILE *log, std::FILE *truth)
{
    Motion motion(options.profile, options.noiseMm, options.seed, options.echoMm);
    const double periodMs = 1000.0 / options.rate;
    const std::int64_t zero = monotonicMs();
    std::int64_t sent = 0;
    std::int64_t lastFrame = -1;
    std::sig_atomic_t startsSeen = 0;
    if (follow && options.followNow)
        follow->start(0);
    const auto state = [&](std::int64_t atMs) {
        const double seconds = double(atMs) / 1000.0;
        return follow ? follow->stateAt(seconds) : vora::sim::targetState(options.profile, seconds);
    };
    while (!g_stop) {
        // A signal cuts the sleep short, so Start is taken within a millisecond or so.
        if (const std::sig_atomic_t starts = g_starts; starts != startsSeen) {
            startsSeen = starts;
            if (follow)
                follow->start(double(monotonicMs() - zero) / 1000.0);
        }
        if (options.count >= 0 && sent >= options.count) {
            // The last frame must reach the reader before the line drops: a hang-up throws away
            // whatever the reader has not taken yet.
            while (!g_stop && port.busy() && !port.flush() && port.readerAttached())
                sleepUntil(monotonicMs() + 1);
            const std::int64_t lingerEnd = monotonicMs() + kLingerMs;
            while (!g_stop && monotonicMs() < lingerEnd)
                sleepUntil(lingerEnd);
            port.hangUp();
            return true;
        }
        port.flush();
        const std::int64_t elapsed = monotonicMs() - zero;
        // The frame due now; frames missed while we were held up are skipped, as the sensor's
        // clock does not wait for anyone.
        const auto frame = std::int64_t(double(elapsed) / periodMs);
        if (frame > lastFrame) {
            lastFrame = frame;
            const auto atMs = std::int64_t(double(frame) * periodMs);
            // Counted among the frames sent: one nobody took does not use up a false echo.
            const bool falseEcho = options.echoEvery > 0 && (sent + 1) % options.echoEvery == 0;
            const vora::sim::TargetState truthNow = state(atMs);
            const std::string text = motion.frameFor(truthNow.mm, options.startMs + atMs, falseEcho);
            if (port.send(text)) {
                ++sent;
                if (log) {
                    std::fprintf(log, "%s\n", text.c_str());
                    std::fflush(log);
                }
                if (truth)
                    writeTruth(truth, truthNow, atMs, options.startMs + atMs);
            }
        }
        const auto nextMs = zero + std::int64_t(double(lastFrame + 1) * periodMs);
        sleepUntil(port.busy() ? std::min(nextMs, monotonicMs() + 1) : nextMs);
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sensor-sim"));
    const Options options = parseOptions(app);

    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    // Before the device path is printed: the station may press Start as soon as it knows it, and
    // SIGUSR1 would otherwise end the program.
    struct sigaction startPressed {};
    startPressed.sa_handler = pressStart;
    sigemptyset(&startPressed.sa_mask);
    ::sigaction(SIGUSR1, &startPressed, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        SensorPort port;
        if (!options.linkPath.empty())
            port.keepLink(options.linkPath);
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> log(nullptr, std::fclose);
        if (!options.logPath.empty()) {
            log.reset(std::fopen(options.logPath.c_str(), "w"));
            if (!log)
                throw std::runtime_error("cannot write the log " + options.logPath + ": " + std::strerror(errno));
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> truth(nullptr, std::fclose);
        if (!options.truthPath.empty()) {
            truth.reset(std::fopen(options.truthPath.c_str(), "w"));
            if (!truth)
                throw std::runtime_error("cannot write the truth " + options.truthPath + ": " + std::strerror(errno));
            std::fprintf(truth.get(), "# sensor_ms t_s position_m velocity_m_per_s acceleration_m_per_s2\n");
            std::fflush(truth.get());
        }
        std::printf("%s\n", port.devicePath().c_str());
        std::fflush(stdout);

        std::optional<FollowedWalk> follow;
        if (options.follow)
            follow.emplace(*options.follow, options.lagS);
        const bool ended = options.script ? runScript(port, *options.script, log.get())
                                          : runMotion(port, options, follow ? &*follow : nullptr, log.get(), truth.get());
        // A script without a hang-up leaves the device open until we are told to stop.
        while (!g_stop && !ended)
            sleepUntil(monotonicMs() + 1000);
        port.hangUp();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sensor-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
