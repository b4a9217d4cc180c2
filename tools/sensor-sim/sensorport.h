#pragma once

#include <string>

namespace vora::sim {

/// The simulated sensor's end of a pseudo-terminal. The station opens the other end (the slave)
/// like a serial port. Nothing here ever blocks: while no program has the port open, or while
/// the reader lets the queue fill up, what does not fit is dropped, as a real sensor's bytes
/// are lost when nobody listens.
class SensorPort {
public:
    /// Opens the pseudo-terminal in raw mode; throws std::runtime_error on failure.
    SensorPort();
    ~SensorPort();
    SensorPort(const SensorPort &) = delete;
    SensorPort &operator=(const SensorPort &) = delete;

    /// The device path the station opens, e.g. /dev/pts/4.
    const std::string &devicePath() const { return m_devicePath; }

    /// Keeps `linkPath` pointing at the device (replacing whatever link was there) until the port
    /// closes. Throws std::runtime_error on failure.
    void keepLink(const std::string &linkPath);

    /// Whether a program has the device open.
    bool readerAttached() const;

    /// Whether bytes of an earlier chunk are still waiting to go out.
    bool busy() const { return !m_pending.empty(); }

    /// Sends a chunk whole, or not at all when no reader is attached or an earlier chunk is
    /// still going out. A chunk the queue takes only in part is finished by later calls to
    /// flush(), before any other chunk. True when the chunk was taken.
    bool send(const std::string &bytes);

    /// Pushes out what is left of a chunk taken in part. True when nothing is left.
    bool flush();

    /// Unplugs the sensor: closes the master, so the reader sees the line hang up, and removes
    /// the link.
    void hangUp();

private:
    int m_master = -1;           ///< our end, non-blocking; -1 once hung up
    std::string m_devicePath;    ///< the slave's path
    std::string m_linkPath;      ///< the stable link to it, empty when none
    std::string m_pending;       ///< the unsent tail of the last chunk
};

} // namespace vora::sim
