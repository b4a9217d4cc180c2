#pragma once

// The built station and the simulated sensor as the end-to-end tests run them, and the results
// file as a person would read it.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace vora::e2e {

class Desktop;

/// A program of this build, by its path below the build directory.
QString builtProgram(const QString &relativePath);

/// One frame the sensor sent.
struct Frame {
    int mm = 0;      ///< distance, mm
    qint64 ms = 0;   ///< sensor clock, ms
};

/// The simulated sensor (tools/sensor-sim) in a process of its own.
class SensorSim {
public:
    SensorSim() = default;
    ~SensorSim();
    SensorSim(const SensorSim &) = delete;
    SensorSim &operator=(const SensorSim &) = delete;

    /// Starts it with `arguments`, keeping its device at `linkPath` and logging what it sends
    /// to `logPath`; waits until it has told its device path.
    void start(const QStringList &arguments, const QString &linkPath, const QString &logPath);
    /// Whether it is still running.
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    /// Waits until it has ended by itself (a script's hang-up).
    void waitForExit(std::chrono::milliseconds timeout);
    /// Ends it, if it runs.
    void stop();

    /// Every chunk sent so far, one a line, escaped as the simulator logs them.
    QStringList chunksSent() const;
    /// Every frame sent so far; fails on a logged chunk that is not one whole frame.
    QList<Frame> framesSent() const;

private:
    QProcess m_process;  ///< the running simulator
    QString m_logPath;   ///< where it logs every chunk it sends
};

/// The station (src/app/vora) on the desktop's screen.
class Station {
public:
    Station() = default;
    ~Station();
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    /// Starts it on the desktop's display with the xcb platform, working in `folder`.
    void start(const Desktop &desktop, const QString &folder);
    bool running() const { return m_process.state() == QProcess::Running; }
    /// Processor time it has used so far, user and system, in seconds.
    double cpuSeconds() const;
    /// Waits until it has ended by itself; fails unless it exits normally with status 0.
    void waitForNormalExit(std::chrono::milliseconds timeout);
    /// Ends it, if it runs.
    void stop();
    /// Kills it outright (SIGKILL), as a crash or the system would, and waits until it is gone.
    void killOutright();
    /// What it wrote to its standard output and error so far.
    QString output();

private:
    QProcess m_process;   ///< the running station
    QByteArray m_output;  ///< its standard output and error read so far
};

/// The measurement line of the results file for the k-th measurement, formed here on its own
/// terms: "k; time;" and the distance in metres with 17 significant digits and a three-digit
/// exponent, a blank in front of positive numbers.
QString resultLine(int k, const Frame &frame);

/// The lines of a results file without their line ends; fails unless every line, the last
/// included, ends with CR LF.
QStringList readResultsFile(const QString &path);

/// The index in `sent` of the frame a measurement line shows (its time and distance), or -1.
qsizetype sentIndexOf(const QString &line, const QList<Frame> &sent);

} // namespace vora::e2e
