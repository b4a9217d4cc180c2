#pragma once

#include "seams.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace vora {

/// How the link talks to the port; travels as one value between the settings dialog and the link.
struct LinkSettings {
    QString device;                                                  ///< port name, e.g. COM7 or ttyUSB0, or a path
    qint32 baudRate = 115200;                                        ///< bits per second
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::FlowControl flowControl = QSerialPort::HardwareControl;
    bool operator==(const LinkSettings &) const = default;
};

/// The port name the link starts with: COM1 on Windows, the first serial port elsewhere.
QString defaultDeviceName();

/// The path a device name is opened through ("\\.\COM7" for COM7 on Windows, "/dev/ttyS0" for ttyS0).
QString devicePath(const QString &device);

/// The lock file the serial port claims the device at `path` with while it is open (Unix).
QString portLockFile(const QString &path);

/// The receive-only serial link to the sensor.
class SerialLink : public QObject {
    Q_OBJECT
public:
    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    const LinkSettings &settings() const { return m_settings; }
    /// The settings dialog's confirmation: closes the link, then stores the settings unchecked.
    void applySettings(const LinkSettings &settings);

    /// Where the link learns what identifies the device it opens; none: each device by its name.
    void setDeviceList(const DeviceList *devices) { m_devices = devices; }

    /// Whether a device can be opened at `path`, asked off the window's thread while the device
    /// is lost; it may take its time (a Bluetooth port connects first). It must hold nothing of
    /// the caller's that may go before it returns.
    using Probe = std::function<bool(const QString &path)>;
    /// The probe the link asks, off the window's thread, before it opens a lost device again;
    /// by default the system's own, which on Unix answers at once and is asked right here.
    void setProbe(Probe probe)
    {
        m_probe = std::move(probe);
        m_probeAtOnce = false;
    }

    QString device() const { return m_settings.device; }
    /// Takes effect at the next open.
    void setDevice(const QString &device) { m_settings.device = device; }

    /// Opens the device with the current settings; does nothing when already active.
    /// Throws std::runtime_error("Could not open device <path>...") when it cannot.
    void open();
    /// Closes the link if it is open.
    void close();
    /// Whether the link is open (it stays active while the device is lost, receiving nothing).
    bool active() const { return m_active; }
    /// Whether the device was lost (unplugged, hung up) and the link is waiting for it to return.
    bool lost() const { return m_lost; }

    /// Whether received bytes are waiting; answers at once, no when not active. Bytes received
    /// before the device was lost still wait until they are read.
    bool dataWaiting() const;
    /// All waiting bytes, removed from the link.
    QByteArray readAll();
    /// Drops everything received and not yet read, in the link and in the system's queue.
    void discardInput();

signals:
    /// The link has just been opened: whatever was received before belongs to no frame.
    void opened();
    /// Nobody read for as long as the link holds (the station is stopped): what was received
    /// was dropped, so what comes next does not continue it.
    void inputDropped();
    /// The link was opened, closed, lost or found again.
    void stateChanged();
    /// True: the device went away, and the link keeps trying to open it again with the same
    /// settings. False: it could be opened again and receiving goes on (opened() came just
    /// before), or the link was closed and waits no more.
    void lostChanged(bool lost);

private:
    void onError(QSerialPort::SerialPortError error);
    void onReadyRead();
    /// Empties the port's input and makes it read from the system again.
    void dropPortInput();
    /// Opens the port with the current settings; throws like open().
    void openPort();
    /// After the port was refused: opens it past a lock its owner left behind when it ended
    /// without closing the port; false where that is not why it was refused.
    bool openPastALockOfTheDead(const QString &path);
    void retryLostDevice();
    /// Whether the probe asked on its own thread has said yes; starts asking when it has not
    /// been asked, or said no.
    bool probeOffThread();

    QSerialPort *m_port;
    QTimer *m_retry;  ///< while the device is lost: tries to open it again
    Probe m_probe;
    bool m_probeAtOnce;  ///< the probe never waits: no thread of its own
    /// The answer of the probe under way, if any: set on its own thread.
    struct ProbeAnswer;
    std::shared_ptr<ProbeAnswer> m_asked;
    const DeviceList *m_devices = nullptr;
    /// What identified the device when the link opened it: a lost device is opened again only
    /// if the same one is back under its name.
    DeviceIdentity m_identity;
    QByteArray m_kept;  ///< received before the device was lost, not read yet
    LinkSettings m_settings;
    bool m_active = false;
    bool m_lost = false;
};

} // namespace vora
