#include "seriallink.h"

#include "devicelist.h"
#include "linecheck.h"
#include "orderlyend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace vora {

namespace {

/// What one read of the link can return at most; the rest waits in the system's queue.
constexpr qint64 kReadBufferSize = 4096;  // bytes

/// How often a lost device is tried again: it is back within this time of its return, and a
/// failed open costs next to nothing, so waiting stays idle.
constexpr int kRetryMs = 250;
/// When a probe's answer is first looked for.
constexpr int kQuickAnswerMs = 5;

[[noreturn]] void failToOpen(const QString &path, const QString &reason)
{
    QString message = QStringLiteral("Could not open device ") + path;
    if (!reason.isEmpty())
        message += QStringLiteral(": ") + reason;
    throw std::runtime_error(message.toStdString());
}

/// The name QSerialPort opens as the file `path` itself: it puts "/dev/" in front of any name
/// that does not start with "/", "./" or "../", which would turn "pts/3" into "/dev/pts/3".
QString portNameForPath(const QString &path)
{
#ifdef Q_OS_WIN
    return path;
#else
    if (path.startsWith(u'/') || path.startsWith(QLatin1String("./")) || path.startsWith(QLatin1String("../")))
        return path;
    return QStringLiteral("./") + path;
#endif
}

/// Opens `port`, leaving the device as it was found when the open fails. QSerialPort makes the
/// terminal exclusive first and, when a setting is then refused (a baud rate the system does not
/// know), closes it without undoing that: until everyone holding the device lets go, only root
/// could open it again. A second hold on the device, taken before and dropped after, clears it.
/// Through that hold, what the system received before the open is dropped first: the sensor may
/// send its first frame the moment the port is open, and that one belongs to the run.
bool openLeavingNoExclusiveMode(QSerialPort *port, const QString &path)
{
#ifdef Q_OS_UNIX
    const int hold = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold != -1)
        ::tcflush(hold, TCIFLUSH);
    const bool opened = port->open(QIODevice::ReadWrite);
    if (hold != -1) {
        if (!opened)
            ::ioctl(hold, TIOCNXCL);
        ::close(hold);
    }
    return opened;
#else
    Q_UNUSED(path);
    const bool opened = port->open(QIODevice::ReadWrite);
    if (opened)
        port->clear(QSerialPort::Input);  // no hold to drop it through before the open
    return opened;
#endif
}

/// Whether a device can be opened at `path`. On Unix the device file is there and ours to read
/// and write: opening it to see would raise and drop the modem lines, which some sensors take
/// for a reset, and the port opens without waiting anyway. Elsewhere (a Bluetooth port
/// connects while it opens) a port of its own is opened and closed again.
bool systemProbe(const QString &path)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    QSerialPort port;
    port.setPortName(portNameForPath(path));
    const bool opened = port.open(QIODevice::ReadWrite);
    port.close();
    return opened;
#endif
}

#ifdef Q_OS_UNIX
/// Whether the port's lock file at `lockFile` was left by a program on this computer that no
/// longer runs (killed, crashed, its user logged out), in a lock folder where only its owner
/// may remove it.
bool lockedByTheDead(const QString &lockFile)
{
    QLockFile lock(lockFile);
    qint64 pid = 0;
    QString host, program;
    if (!lock.getLockInfo(&pid, &host, &program) || pid <= 0)
        return false;
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;  // another computer's: whether it still runs cannot be told from here
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

/// A name of this user's own for the device at `path`: the serial port claims a device by the
/// name it is opened under, so a lock nobody can remove is passed by opening the device under
/// this one. Empty when none can be made.
QString ownNameFor(const QString &path)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    const QString target = QFileInfo(path).absoluteFilePath();
    QString name = target;
    name.replace(u'/', u'_');
    const QString alias = folder + QStringLiteral("/vora-port") + name;
    QFile::remove(alias);
    return QFile::link(target, alias) ? alias : QString();
}
#endif

/// Lets go of an open port, giving up the exclusive mode it was opened with.
void release(QSerialPort *port)
{
#ifdef Q_OS_UNIX
    ::ioctl(int(port->handle()), TIOCNXCL);
#endif
    port->close();
}

} // namespace

QString defaultDeviceName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    const QList<QSerialPortInfo> ports = serialPortsInOrder();
    return ports.isEmpty() ? QStringLiteral("ttyS0") : ports.first().portName();
#endif
}

QString portLockFile(const QString &path)
{
#ifdef Q_OS_UNIX
    // The serial port's own choice: the first of these folders it may use, the device named
    // without "/dev/" and with every other "/" turned into "_".
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(u'/', u'_');
    for (const char *folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                               "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QString file = QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name;
        const QFileInfo info(QString::fromLatin1(folder));
        if (info.isReadable() && (QFile::exists(file) || info.isWritable()))
            return file;
    }
#else
    Q_UNUSED(path);
#endif
    return {};
}

QString devicePath(const QString &device)
{
#ifdef Q_OS_WIN
    static const QRegularExpression comName(QStringLiteral("^COM[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return comName.match(device).hasMatch() ? QStringLiteral("\\\\.\\") + device : device;
#else
    return device.contains(u'/') ? device : QStringLiteral("/dev/") + device;
#endif
}

struct SerialLink::ProbeAnswer {
    std::atomic<bool> given{false};
    bool canOpen = false;  ///< written before `given`
};

SerialLink::SerialLink(QObject *parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
    , m_retry(new QTimer(this))
    , m_probe(systemProbe)
#ifdef Q_OS_UNIX
    , m_probeAtOnce(true)
#else
    , m_probeAtOnce(false)
#endif
{
    m_settings.device = defaultDeviceName();
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::onError);
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &SerialLink::retryLostDevice);
    // Ended at once (a logout, Abort): the port is let go first, and its lock file with it.
    addEndStep(this, [this] {
        if (m_port->isOpen())
            release(m_port);
    });
}

SerialLink::~SerialLink()
{
    close();
}

void SerialLink::applySettings(const LinkSettings &settings)
{
    close();
    m_settings.device = settings.device;
    m_settings.baudRate = settings.baudRate;
    m_settings.dataBits = settings.dataBits;
    m_settings.stopBits = settings.stopBits;
    m_settings.parity = settings.parity;
    m_settings.flowControl = settings.flowControl;
}

void SerialLink::open()
{
    if (m_active)
        return;
    openPort();
    m_identity = m_devices ? m_devices->identityOf(devicePath(m_settings.device)) : DeviceIdentity();
    m_active = true;
    emit opened();
    emit stateChanged();
}

void SerialLink::openPort()
{
    const QString path = devicePath(m_settings.device);
    m_port->setPortName(portNameForPath(path));
    // A closed QSerialPort only stores the values and applies them all while opening, where the
    // device can still refuse one; a setter that refuses at once would leave the previous value
    // in place, so the link must not open with it.
    const bool stored = m_port->setBaudRate(m_settings.baudRate)
        && m_port->setDataBits(m_settings.dataBits)
        && m_port->setStopBits(m_settings.stopBits)
        && m_port->setParity(m_settings.parity)
        && m_port->setFlowControl(m_settings.flowControl);
    if (!stored)
        failToOpen(path, m_port->errorString());
    m_port->setReadBufferSize(kReadBufferSize);

    // Opened the way terminal programs open a serial port; the link itself never writes.
    if (!openLeavingNoExclusiveMode(m_port, path) && !openPastALockOfTheDead(path))
        failToOpen(path, m_port->errorString());
    // Never run with a setting the device quietly replaced by another.
    if (const QString mismatch = lineSettingsMismatch(m_port->handle(), m_settings); !mismatch.isEmpty()) {
        release(m_port);
        failToOpen(path, mismatch);
    }

    // DTR on: the station is there and listening. A pseudo-terminal has no DTR line and refuses,
    // which does no harm. RTS stays with the hardware handshake.
    m_port->setDataTerminalReady(true);
}

bool SerialLink::openPastALockOfTheDead(const QString &path)
{
#ifdef Q_OS_UNIX
    // A program that ended without closing the port (killed, crashed, its user logged out)
    // leaves its lock file, which another user of the computer may not remove: the sensor
    // would stay refused until a restart. The device itself is free (the system lets only one
    // program at a time hold it), so it is opened under a name of this user's own.
    if (m_port->error() != QSerialPort::PermissionError || !lockedByTheDead(portLockFile(path)))
        return false;
    const QString alias = ownNameFor(path);
    if (alias.isEmpty())
        return false;
    m_port->setPortName(alias);
    return openLeavingNoExclusiveMode(m_port, path);
#else
    Q_UNUSED(path);
    return false;
#endif
}

void SerialLink::close()
{
    if (!m_active)
        return;
    m_active = false;
    m_retry->stop();
    m_asked.reset();  // a probe under way answers nobody
    m_kept.clear();
    if (m_lost) {
        m_lost = false;
        emit lostChanged(false);
    }
    if (m_port->isOpen()) {
        m_port->clear(QSerialPort::Input);
        // Either may be refused (RTS under the hardware handshake, both on a pseudo-terminal);
        // the system drops the lines anyway when the port is released.
        m_port->setRequestToSend(false);
        m_port->setDataTerminalReady(false);
        release(m_port);
    }
    emit stateChanged();
}

bool SerialLink::dataWaiting() const
{
    return m_active && (!m_kept.isEmpty() || (m_port->isOpen() && m_port->bytesAvailable() > 0));
}

QByteArray SerialLink::readAll()
{
    if (!m_active)
        return {};
    QByteArray received = std::exchange(m_kept, QByteArray());
    if (m_port->isOpen())
        received += m_port->readAll();
    return received;
}

void SerialLink::discardInput()
{
    m_kept.clear();
    if (m_active && m_port->isOpen())
        dropPortInput();
}

void SerialLink::dropPortInput()
{
    m_port->clear(QSerialPort::Input);
    // A port whose buffer was full has stopped reading from the system; emptying the buffer
    // does not start it again, only a read does. Until then no byte and no loss of the device
    // would be noticed.
    m_port->readAll();
}

void SerialLink::onReadyRead()
{
    // The buffer is full only when nobody has read for as long as it took to fill (about half
    // a minute of the sensor's frames while the station is stopped). The port would stop
    // reading there, and an unplugged sensor would go unnoticed: those stale bytes go instead.
    if (m_port->bytesAvailable() < kReadBufferSize)
        return;
    dropPortInput();
    emit inputDropped();
}

void SerialLink::onError(QSerialPort::SerialPortError error)
{
    // A lost device (sensor unplugged, the other end hung up) makes the port report the same
    // read failure in a busy loop for as long as it stays open. Releasing the port at the first
    // report stops that; the link stays active and tries the same device again now and then,
    // so measuring goes on by itself once the sensor is back.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!m_active || !m_port->isOpen())
        return;
    // What came before the loss was received like anything else: it waits to be read.
    m_kept += m_port->readAll();
    release(m_port);
    m_lost = true;
    m_retry->start();
    emit lostChanged(true);
    emit stateChanged();
}

bool SerialLink::probeOffThread()
{
    if (m_asked && !m_asked->given.load(std::memory_order_acquire))
        return false;  // still asking
    if (m_asked && m_asked->canOpen) {
        m_asked.reset();
        return true;
    }
    auto answer = std::make_shared<ProbeAnswer>();
    try {
        std::thread([answer, probe = m_probe, path = devicePath(m_settings.device)] {
            answer->canOpen = probe(path);
            answer->given.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error &) {
        m_asked.reset();
        return false;  // no thread to be had now: the next try asks again
    }
    m_asked = std::move(answer);
    // A quick answer is heard a moment later, not a whole try later.
    QTimer::singleShot(kQuickAnswerMs, this, &SerialLink::retryLostDevice);
    return false;
}

void SerialLink::retryLostDevice()
{
    // The window never waits for the device: whether it can be opened is asked at once where
    // that never waits, else on a thread of its own, however long that takes; the port is
    // opened here once the answer is yes.
    if (!m_lost)
        return;
    if (m_probeAtOnce) {
        if (!m_probe(devicePath(m_settings.device)))
            return;
    } else if (!probeOffThread()) {
        return;
    }
    // Another device plugged in under the sensor's name (a classmate's sensor, any USB serial
    // bridge) is not the sensor: it is left alone. A device the system tells nothing about is
    // known by its name alone.
    if (m_identity.known() && m_devices->identityOf(devicePath(m_settings.device)) != m_identity)
        return;
    try {
        openPort();
    } catch (const std::runtime_error &) {
        return;  // not back yet
    }
    m_lost = false;
    m_retry->stop();
    emit opened();
    emit lostChanged(false);
    emit stateChanged();
}

} // namespace vora
