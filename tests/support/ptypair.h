#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vora::test {

/// A pseudo-terminal pair standing in for a sensor on a serial port: the code under test opens
/// the slave by a name of the pair's own, the test plays the sensor on the master.
///
/// The pair keeps its own slave descriptor open (raw mode), so bytes written before the link
/// opens wait in the slave's input queue, as they would on a real port.
///
/// The name is a link of its own to the terminal, as udev names a USB bridge by its serial
/// number. The serial port claims a device with a lock file named after the name it opens, in
/// the machine's one lock folder, and removes it only after closing the device, while the system
/// hands a freed terminal's number (/dev/pts/1) to the next pair at once: test programs running
/// side by side, opening terminals by their numbers, would now and then find another program's
/// lock on their own terminal and be refused ("Permission error while locking the device").
class PtyPair {
public:
    /// Opens the pair; when the system gives none, isOpen() is false and error() says why. It
    /// throws nothing: Qt Test ends the whole program on an exception that leaves a test, so a
    /// test checks isOpen() instead and fails alone, with the reason. The port is named `name`
    /// (a sensor plugged in again takes the name back), or a name in a folder of its own.
    explicit PtyPair(const QString &name = {});
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    /// The port's name to open as the link's device, e.g. /tmp/vora-pty-Ab12Cd/ttyVORA; it goes
    /// with the hang-up, as the sensor's does when it is unplugged.
    QString slavePath() const { return m_name; }
    /// The terminal itself, e.g. /dev/pts/3.
    QString terminalPath() const { return m_slavePath; }

    /// Sends bytes as the sensor would; false when not all of them could be written within a second
    /// or the pair was hung up.
    bool write(const QByteArray &bytes);

    /// Unplugs the sensor: closes the master (and the pair's own slave descriptor), so whoever
    /// still holds the slave open sees a hang-up.
    void hangUp();

    /// Whether the port's end is in exclusive mode, which only root may open through; false after
    /// the hang-up.
    bool exclusive() const;

    /// What a serial device does when the last program holding it lets go (or dies): it is no
    /// longer exclusive. The pair's own hold on the port's end would keep it so.
    void forgetHolders();

    /// Whether the master is still open.
    bool isOpen() const { return m_master >= 0; }

    /// Why the pair could not be opened; empty when it was.
    QString error() const { return m_error; }

private:
    int m_master = -1;    ///< the sensor's end, non-blocking; -1 after the hang-up
    int m_slave = -1;     ///< our own hold on the port's end; -1 after the hang-up
    QString m_slavePath;  ///< e.g. /dev/pts/3
    QTemporaryDir m_place;  ///< holds the port's name when none was chosen
    QString m_name;       ///< the port's name, a link to m_slavePath
    bool m_named = false;  ///< the name is ours until the hang-up
    QString m_error;      ///< the system's reason when the pair could not be opened
};

/// In a test function: fails the test, with the system's reason, when `pair` did not open.
#define VORA_VERIFY_OPENED(pair) QVERIFY2((pair).isOpen(), qPrintable((pair).error()))

} // namespace vora::test
