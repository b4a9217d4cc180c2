#pragma once

#include <QByteArray>
#include <QString>

namespace vora::test {

/// A pseudo-terminal pair standing in for a sensor on a serial port: the code under test opens
/// the slave by its path, the test plays the sensor on the master.
///
/// The pair keeps its own slave descriptor open (raw mode), so bytes written before the link
/// opens wait in the slave's input queue, as they would on a real port.
class PtyPair {
public:
    /// Opens the pair; when the system gives none, isOpen() is false and error() says why. It
    /// throws nothing: Qt Test ends the whole program on an exception that leaves a test, so a
    /// test checks isOpen() instead and fails alone, with the reason.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    /// The slave's device path, e.g. /dev/pts/3, to open as the link's device.
    QString slavePath() const { return m_slavePath; }

    /// Sends bytes as the sensor would; false when not all of them could be written within a second
    /// or the pair was hung up.
    bool write(const QByteArray &bytes);

    /// Unplugs the sensor: closes the master (and the pair's own slave descriptor), so whoever
    /// still holds the slave open sees a hang-up.
    void hangUp();

    /// Whether the port's end is in exclusive mode, which only root may open through; false after
    /// the hang-up.
    bool exclusive() const;

    /// Whether the master is still open.
    bool isOpen() const { return m_master >= 0; }

    /// Why the pair could not be opened; empty when it was.
    QString error() const { return m_error; }

private:
    int m_master = -1;    ///< the sensor's end, non-blocking; -1 after the hang-up
    int m_slave = -1;     ///< our own hold on the port's end; -1 after the hang-up
    QString m_slavePath;  ///< e.g. /dev/pts/3
    QString m_error;      ///< the system's reason when the pair could not be opened
};

/// In a test function: fails the test, with the system's reason, when `pair` did not open.
#define VORA_VERIFY_OPENED(pair) QVERIFY2((pair).isOpen(), qPrintable((pair).error()))

} // namespace vora::test
