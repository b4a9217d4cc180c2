// The serial link on real pseudo-terminals through the real QSerialPort: what the acquisition
// tick, the settings command and the detection scan rely on.

#include "devicelist.h"
#include "errordisplay.h"
#include "orderlyend.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <chrono>
#include <memory>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using vora::DeviceIdentity;
using vora::LinkSettings;
using vora::SerialLink;
using vora::test::PtyPair;

Q_DECLARE_METATYPE(vora::DeviceIdentity)

namespace {

/// The device number of a serial adapter that has been pulled out, 0 while none is.
std::atomic<dev_t> unpluggedDevice {0};

} // namespace

// Every read in this program goes through here. A read from a USB adapter that has been pulled
// out fails with EIO, which the port reports as a ResourceError; a pseudo-terminal only hangs up
// (end of file, a ReadError), so the failure is put on the reads from the unplugged device here.
extern "C" ssize_t read(int descriptor, void *buffer, size_t size)
{
    using Read = ssize_t (*)(int, void *, size_t);
    static const auto systemRead = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (const dev_t unplugged = unpluggedDevice.load(); unplugged != 0) {
        struct stat status {};
        if (fstat(descriptor, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == unplugged) {
            errno = EIO;
            return -1;
        }
    }
    return systemRead(descriptor, buffer, size);
}

namespace {

/// The sensor that sends a frame the moment its port is made exclusive, which the port does
/// as the last step of opening it; nullptr for none. Sends once.
std::atomic<vora::test::PtyPair *> sendsOnOpen {nullptr};

} // namespace

// Every ioctl of this program goes through here, to send sendsOnOpen's frame at its moment.
extern "C" int ioctl(int descriptor, unsigned long request, ...)
{
    using Ioctl = int (*)(int, unsigned long, void *);
    static const auto systemIoctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const int result = systemIoctl(descriptor, request, argument);
    if (request == TIOCEXCL && result == 0) {
        if (vora::test::PtyPair *sensor = sendsOnOpen.exchange(nullptr))
            sensor->write("YY1234T5678E");
    }
    return result;
}

namespace {

/// The device number of the terminal at `path`, 0 when there is none.
dev_t deviceNumber(const QString &path)
{
    struct stat status {};
    return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_rdev : 0;
}

/// How many descriptors of this program are open on the device at `path`.
int descriptorsOn(const QString &path)
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &entry : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.symLinkTarget() == path)
            ++count;
    }
    return count;
}

/// Everything the link receives within `timeoutMs`, until `expected` bytes have come.
QByteArray receive(SerialLink &link, qsizetype expected, int timeoutMs = 2000)
{
    QByteArray received;
    QDeadlineTimer deadline(timeoutMs);
    while (received.size() < expected && !deadline.hasExpired()) {
        QTest::qWait(10);
        if (link.dataWaiting())
            received += link.readAll();
    }
    return received;
}

/// The message of the error `open()` throws, or an empty text when it opens.
QString openError(SerialLink &link)
{
    return vora::test::thrownMessage([&] { link.open(); });
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString simulatorPath()
{
    const QString built = qEnvironmentVariable("VORA_BINARY_DIR");
    // Run by hand, the test finds the simulator next to itself in the build tree.
    const QString root = built.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : built;
    return QDir::cleanPath(root + QStringLiteral("/tools/sensor-sim/sensor-sim"));
}

/// One frame of the simulated sensor: its clock and distance.
struct SimFrame {
    qint64 sensorMs = 0;
    int mm = 0;
};

/// The frames the link receives for `ms`, and, through `clockAtEnd`, the sensor clock at the end
/// of that time as told by the newest frame and how long ago it came.
QList<SimFrame> framesFor(SerialLink &link, int ms, qint64 *clockAtEnd = nullptr)
{
    static const QRegularExpression frame(QStringLiteral("YY(\\d+)T(\\d+)E"));
    QList<SimFrame> frames;
    QByteArray pending;
    QElapsedTimer sinceNewest;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        if (!link.dataWaiting())
            continue;
        pending += link.readAll();
        const qsizetype end = pending.lastIndexOf('E') + 1;
        for (const QRegularExpressionMatch &match : frame.globalMatch(QString::fromLatin1(pending.first(end)))) {
            frames.append({match.captured(2).toLongLong(), match.captured(1).toInt()});
            sinceNewest.start();
        }
        pending.remove(0, end);
    }
    if (clockAtEnd)
        *clockAtEnd = frames.isEmpty() ? 0 : frames.last().sensorMs + sinceNewest.elapsed();
    return frames;
}

/// The sensor clock where `frames` leave `fromMm` on a walk at `mmPerS`, from their first frame
/// off it after one at it (the noise is off): -1 if there is none.
double walkStartMs(const QList<SimFrame> &frames, int fromMm, double mmPerS)
{
    bool there = false;
    for (const SimFrame &f : frames) {
        if (there && f.mm != fromMm)
            return double(f.sensorMs) - (f.mm - fromMm) / mmPerS * 1000;
        there = there || f.mm == fromMm;
    }
    return -1;
}

/// The simulated sensor, started with `arguments`; its device path is read from its first line.
struct Simulator {
    QProcess process;
    QString devicePath;

    bool start(const QStringList &arguments, const QByteArray &script = {})
    {
        const QString program = simulatorPath();
        if (!QFileInfo(program).isExecutable()) {
            qWarning("%s is missing: build the sensor-sim target", qPrintable(program));
            return false;
        }
        process.start(program, arguments);
        if (!process.waitForStarted(5000))
            return false;
        process.write(script);
        process.closeWriteChannel();
        QDeadlineTimer deadline(5000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        devicePath = QString::fromLocal8Bit(process.readLine()).trimmed();
        return devicePath.startsWith(u'/');
    }

    ~Simulator()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

class TestSerialLink : public QObject {
    Q_OBJECT

private slots:
    void startsClosedWithTheSensorsSettings();
    void devicePaths_data();
    void devicePaths();
    void receivesWhatTheSensorSends();
    void discardsWhatCameBeforeTheOpen();
    void keepsAFrameSentTheMomentThePortOpens_data();
    void keepsAFrameSentTheMomentThePortOpens();
    void closingDiscardsUnreadBytes();
    void openingAnActiveLinkDoesNothing();
    void missingDevice_data();
    void missingDevice();
    void settingsOnOpen_data();
    void settingsOnOpen();
    void applySettingsClosesThenStoresUnchecked();
    void lostDeviceIsReopenedOnlyAsItself_data();
    void lostDeviceIsReopenedOnlyAsItself();
    void slowDeviceNeverHoldsTheWindowUp();
    void lostDeviceIsReopenedByItselfWithoutSpinning_data();
    void lostDeviceIsReopenedByItselfWithoutSpinning();
    void framesFromTheSimulator();
    void simulatorEndsOnTerminate();
    void simulatorScriptSplitsFramesAndHangsUp();
    void simulatorWalksTheTargetTableOnStart();
    void simulatorHelpSaysWhoStartsTheWalk();
    void endsInOrderOnASignalOrAbort_data();
    void endsInOrderOnASignalOrAbort();
    void aLockLeftByAProgramThatEndedKeepsNobodyFromTheSensor_data();
    void aLockLeftByAProgramThatEndedKeepsNobodyFromTheSensor();
};

void TestSerialLink::startsClosedWithTheSensorsSettings()
{
    SerialLink link;
    const QList<QSerialPortInfo> ports = vora::serialPortsInOrder();
    QCOMPARE(link.device(), ports.isEmpty() ? QStringLiteral("ttyS0") : ports.first().portName());
    QCOMPARE(link.settings().baudRate, 115200);
    QCOMPARE(link.settings().dataBits, QSerialPort::Data8);
    QCOMPARE(link.settings().parity, QSerialPort::NoParity);
    QCOMPARE(link.settings().stopBits, QSerialPort::OneStop);
    QCOMPARE(link.settings().flowControl, QSerialPort::HardwareControl);
    QVERIFY(!link.active());
    QVERIFY(!link.dataWaiting());
    QVERIFY(link.readAll().isEmpty());
    link.close();  // closing a closed link does nothing
    QVERIFY(!link.active());
}

void TestSerialLink::devicePaths_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    QTest::newRow("COM port") << "COM7" << "\\\\.\\COM7";
    QTest::newRow("two-digit COM port") << "COM12" << "\\\\.\\COM12";
    QTest::newRow("not a COM name") << "CNCA0" << "CNCA0";
#else
    QTest::newRow("port name") << "ttyS0" << "/dev/ttyS0";
    QTest::newRow("USB bridge") << "ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("absolute path") << "/tmp/vora-sensor" << "/tmp/vora-sensor";
    QTest::newRow("relative path") << "pts/3" << "pts/3";
#endif
}

void TestSerialLink::devicePaths()
{
    QFETCH(QString, device);
    QFETCH(QString, path);
    QCOMPARE(vora::devicePath(device), path);
}

void TestSerialLink::receivesWhatTheSensorSends()
{
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    SerialLink link;
    link.setDevice(sensor.slavePath());
    QCOMPARE(openError(link), QString());
    QVERIFY(link.active());
    QVERIFY(!link.dataWaiting());

    QVERIFY(sensor.write("YY1234T5678E"));
    QTRY_VERIFY_WITH_TIMEOUT(link.dataWaiting(), 2000);
    QCOMPARE(receive(link, 12), QByteArray("YY1234T5678E"));
    QVERIFY(!link.dataWaiting());

    // Bytes come as they are, without splitting into lines or frames.
    QVERIFY(sensor.write("\r\nYY1"));
    QVERIFY(sensor.write(QByteArray("00T2\0" "00E", 8)));
    QCOMPARE(receive(link, 13), QByteArray("\r\nYY100T2\0" "00E", 13));

    link.close();
    QVERIFY(!link.active());
}

void TestSerialLink::discardsWhatCameBeforeTheOpen()
{
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    QVERIFY(sensor.write("YY999T9999E"));  // sent while nobody listened
    SerialLink link;
    link.setDevice(sensor.slavePath());
    QCOMPARE(openError(link), QString());
    QVERIFY(sensor.write("YY1000T2000E"));
    QCOMPARE(receive(link, 12), QByteArray("YY1000T2000E"));
}

void TestSerialLink::keepsAFrameSentTheMomentThePortOpens_data()
{
    QTest::addColumn<bool>("returning");
    QTest::newRow("the first connect") << false;
    QTest::newRow("the sensor's return after an unplug") << true;
}

void TestSerialLink::keepsAFrameSentTheMomentThePortOpens()
{
    // What waited from before the open goes; the frame sent as the port opens is the run's.
    QFETCH(bool, returning);
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("sensor"));
    auto sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    SerialLink link;
    link.setDevice(device);
    if (returning) {
        QCOMPARE(openError(link), QString());
        QSignalSpy lost(&link, &SerialLink::lostChanged);
        sensor->hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
        sensor = std::make_unique<PtyPair>(device);  // plugged in again under its name
        VORA_VERIFY_OPENED(*sensor);
    }
    QVERIFY(sensor->write("YY999T9999E"));  // sent while nobody listened
    sendsOnOpen = sensor.get();
    if (returning)
        QTRY_VERIFY_WITH_TIMEOUT(!link.lost(), 5000);
    else
        QCOMPARE(openError(link), QString());
    QVERIFY(sendsOnOpen.load() == nullptr);
    QCOMPARE(receive(link, 12), QByteArray("YY1234T5678E"));
}

void TestSerialLink::closingDiscardsUnreadBytes()
{
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    SerialLink link;
    link.setDevice(sensor.slavePath());
    QCOMPARE(openError(link), QString());
    QVERIFY(sensor.write("YY500T600E"));
    QTRY_VERIFY_WITH_TIMEOUT(link.dataWaiting(), 2000);

    link.close();
    QVERIFY(!link.active());
    QVERIFY(!link.dataWaiting());
    QVERIFY(link.readAll().isEmpty());

    QCOMPARE(openError(link), QString());
    QVERIFY(sensor.write("YY700T800E"));
    QCOMPARE(receive(link, 10), QByteArray("YY700T800E"));
}

void TestSerialLink::openingAnActiveLinkDoesNothing()
{
    PtyPair first;
    VORA_VERIFY_OPENED(first);
    PtyPair second;
    VORA_VERIFY_OPENED(second);
    SerialLink link;
    link.setDevice(first.slavePath());
    QCOMPARE(openError(link), QString());
    QVERIFY(first.write("YY1T1E"));
    QTRY_VERIFY_WITH_TIMEOUT(link.dataWaiting(), 2000);

    // The new device takes effect only at the next real open; the bytes waiting stay, so the
    // port was neither reopened nor cleared.
    link.setDevice(second.slavePath());
    QCOMPARE(openError(link), QString());
    QVERIFY(link.active());
    QVERIFY(second.write("YY2T2E"));
    QVERIFY(first.write("YY3T3E"));
    QCOMPARE(receive(link, 12, 500), QByteArray("YY1T1EYY3T3E"));
    QCOMPARE(link.device(), second.slavePath());

    link.close();
    QCOMPARE(openError(link), QString());
    QVERIFY(second.write("YY4T4E"));
    QCOMPARE(receive(link, 6), QByteArray("YY4T4E"));
}

void TestSerialLink::missingDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("port name") << "vora-no-such-port"
                               << "Could not open device /dev/vora-no-such-port: No such file or directory";
    QTest::newRow("path") << "/tmp/vora-no-such-dir/sensor"
                          << "Could not open device /tmp/vora-no-such-dir/sensor: No such file or directory";
}

void TestSerialLink::missingDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, message);
    SerialLink link;
    link.setDevice(device);
    QCOMPARE(openError(link), message);
    QVERIFY(!link.active());
    QVERIFY(!link.dataWaiting());

    // The failure leaves nothing behind: the next open of a real device works.
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    link.setDevice(sensor.slavePath());
    QCOMPARE(openError(link), QString());
    QVERIFY(link.active());
}

void TestSerialLink::settingsOnOpen_data()
{
    QTest::addColumn<LinkSettings>("settings");
    QTest::addColumn<QString>("refusal");  // the reason after the device path; empty when it opens

    const LinkSettings sensor;
    const auto with = [&](auto change) {
        LinkSettings settings = sensor;
        change(settings);
        return settings;
    };
    QTest::newRow("the sensor's own") << sensor << "";
    QTest::newRow("9600 baud, 2 stop bits")
        << with([](LinkSettings &s) { s.baudRate = 9600; s.stopBits = QSerialPort::TwoStop; }) << "";
    QTest::newRow("14400 baud, not a system speed") << with([](LinkSettings &s) { s.baudRate = 14400; }) << "";
    QTest::newRow("921600 baud") << with([](LinkSettings &s) { s.baudRate = 921600; }) << "";
    QTest::newRow("no flow control")
        << with([](LinkSettings &s) { s.flowControl = QSerialPort::NoFlowControl; }) << "";
    QTest::newRow("software flow control")
        << with([](LinkSettings &s) { s.flowControl = QSerialPort::SoftwareControl; }) << "";
    // A pseudo-terminal always runs 8 data bits without parity, whatever it is asked.
    QTest::newRow("7 data bits") << with([](LinkSettings &s) { s.dataBits = QSerialPort::Data7; })
                                 << "the device refused 7 data bits";
    QTest::newRow("5 data bits, 1.5 stop bits")
        << with([](LinkSettings &s) { s.dataBits = QSerialPort::Data5; s.stopBits = QSerialPort::OneAndHalfStop; })
        << "1.5 stop bits are not supported on this system";
    QTest::newRow("even parity") << with([](LinkSettings &s) { s.parity = QSerialPort::EvenParity; })
                                 << "the device refused even parity";
    QTest::newRow("mark parity") << with([](LinkSettings &s) { s.parity = QSerialPort::MarkParity; })
                                 << "the device refused mark parity";
    QTest::newRow("zero baud") << with([](LinkSettings &s) { s.baudRate = 0; }) << "Invalid baud rate value";
}

void TestSerialLink::settingsOnOpen()
{
    QFETCH(LinkSettings, settings);
    QFETCH(QString, refusal);
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    settings.device = sensor.slavePath();
    SerialLink link;
    link.applySettings(settings);

    const QString error = openError(link);
    if (refusal.isEmpty()) {
        QCOMPARE(error, QString());
        QVERIFY(link.active());
        QVERIFY(sensor.write("YY42T4242E"));
        QCOMPARE(receive(link, 10), QByteArray("YY42T4242E"));
        // The device is the link's alone while open, and left as it was found when closed.
        QVERIFY(sensor.exclusive());
        link.close();
        QVERIFY(!sensor.exclusive());
        return;
    }
    QCOMPARE(error, QStringLiteral("Could not open device ") + sensor.slavePath() + QStringLiteral(": ") + refusal);
    QVERIFY(!link.active());
    QVERIFY(!link.dataWaiting());
    // Root opens an exclusive device anyway; anyone else would be refused until the sensor is unplugged.
    QVERIFY(!sensor.exclusive());
    // The refused open let go of the device: the sensor's settings open it at once.
    link.applySettings(LinkSettings{sensor.slavePath()});
    QCOMPARE(openError(link), QString());
}

void TestSerialLink::applySettingsClosesThenStoresUnchecked()
{
    PtyPair first;
    VORA_VERIFY_OPENED(first);
    PtyPair second;
    VORA_VERIFY_OPENED(second);
    SerialLink link;
    link.setDevice(first.slavePath());
    QCOMPARE(openError(link), QString());

    const LinkSettings chosen{second.slavePath(), 9600, QSerialPort::Data8, QSerialPort::TwoStop,
                              QSerialPort::NoParity, QSerialPort::NoFlowControl};
    link.applySettings(chosen);
    QVERIFY(!link.active());
    QCOMPARE(link.settings(), chosen);
    QCOMPARE(link.device(), second.slavePath());

    QCOMPARE(openError(link), QString());
    QVERIFY(first.write("YY1T111E"));
    QVERIFY(second.write("YY2T222E"));
    QCOMPARE(receive(link, 8), QByteArray("YY2T222E"));

    // Nothing is checked when storing; a device that cannot be opened fails only at the open.
    const LinkSettings nonsense{QString(), -5, QSerialPort::Data5, QSerialPort::OneAndHalfStop,
                                QSerialPort::SpaceParity, QSerialPort::SoftwareControl};
    link.applySettings(nonsense);
    QVERIFY(!link.active());
    QCOMPARE(link.settings(), nonsense);
    QVERIFY(openError(link).startsWith(QStringLiteral("Could not open device /dev/")));
    QVERIFY(!link.active());
}

namespace {

/// The system's device list as far as the link asks it: what identifies the device at a path.
class FakeDevices final : public vora::DeviceList {
public:
    QStringList serialDevices() const override { return {}; }
    DeviceIdentity identityOf(const QString &path) const override { return identities.value(path); }
    QHash<QString, DeviceIdentity> identities;
};

} // namespace

void TestSerialLink::lostDeviceIsReopenedOnlyAsItself_data()
{
    QTest::addColumn<DeviceIdentity>("openedAs");
    QTest::addColumn<DeviceIdentity>("backAs");
    QTest::addColumn<bool>("reopened");
    const DeviceIdentity sensor{QStringLiteral("0001A7"), 0x10c4, 0xea60};
    const DeviceIdentity classmates{QStringLiteral("0001B3"), 0x10c4, 0xea60};
    const DeviceIdentity otherBridge{QString(), 0x1a86, 0x7523};
    QTest::newRow("the sensor back") << sensor << sensor << true;
    QTest::newRow("a classmate's sensor") << sensor << classmates << false;
    QTest::newRow("another bridge, no serial number") << sensor << otherBridge << false;
    QTest::newRow("a device the system tells nothing of") << sensor << DeviceIdentity() << false;
    // A pseudo-terminal or a Bluetooth port is known by its name alone, as before.
    QTest::newRow("opened with nothing known, by name") << DeviceIdentity() << otherBridge << true;
}

void TestSerialLink::lostDeviceIsReopenedOnlyAsItself()
{
    QFETCH(DeviceIdentity, openedAs);
    QFETCH(DeviceIdentity, backAs);
    QFETCH(bool, reopened);

    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("sensor"));
    FakeDevices devices;
    devices.identities[device] = openedAs;
    auto sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    SerialLink link;
    link.setDeviceList(&devices);
    LinkSettings settings = link.settings();
    settings.device = device;
    link.applySettings(settings);
    QCOMPARE(openError(link), QString());
    QSignalSpy lostChanged(&link, &SerialLink::lostChanged);
    QSignalSpy opened(&link, &SerialLink::opened);
    sensor->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 1, 5000);

    // Something is plugged in under the sensor's name.
    devices.identities[device] = backAs;
    sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    if (reopened) {
        QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 2, 1000);
        QVERIFY(!link.lost());
        QVERIFY(sensor->write("YY10T200E"));
        QCOMPARE(receive(link, 9), QByteArray("YY10T200E"));
        return;
    }
    // Four tries and more: it is left alone (held by the pair itself only), and the link still
    // waits for the sensor.
    const int pairsOwn = descriptorsOn(sensor->terminalPath());
    QTest::qWait(1200);
    QCOMPARE(lostChanged.size(), 1);
    QCOMPARE(opened.size(), 0);
    QVERIFY(link.lost());
    QCOMPARE(descriptorsOn(sensor->terminalPath()), pairsOwn);

    // The sensor itself back in its place: measuring goes on.
    sensor->hangUp();
    sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    devices.identities[device] = openedAs;
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 2, 1000);
    QVERIFY(sensor->write("YY20T300E"));
    QCOMPARE(receive(link, 9), QByteArray("YY20T300E"));
}

// A port that takes two seconds to tell whether it can be opened (a Bluetooth port connects
// first) is asked again and again while the sensor is away: the window's events must flow all
// the while, and the sensor is opened once it answers yes.
void TestSerialLink::slowDeviceNeverHoldsTheWindowUp()
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("sensor"));
    auto sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    SerialLink link;
    // What the probes share with the test outlives both: a probe may still sleep after the end.
    struct Probes {
        std::atomic<int> asked{0};
    };
    auto probes = std::make_shared<Probes>();
    link.setProbe([probes](const QString &path) {
        ++probes->asked;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return QFileInfo::exists(path);
    });
    LinkSettings settings = link.settings();
    settings.device = device;
    link.applySettings(settings);
    QCOMPARE(openError(link), QString());
    QSignalSpy lostChanged(&link, &SerialLink::lostChanged);
    sensor->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 1, 5000);

    // Ten seconds of the event loop with the sensor away, timed by a 10 ms timer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer beat;
    beat.setInterval(10);
    connect(&beat, &QTimer::timeout, &link, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    last = clock.nsecsElapsed();
    beat.start();
    QTest::qWait(10'000);
    beat.stop();
    qInfo("longest pause of the event loop: %.1f ms over 10 s, %d probes", worst / 1e6, probes->asked.load());
    // A probe on the window's thread would stand it still for a probe's whole two seconds; a
    // busy machine alone pauses it for tens of milliseconds now and then, which is no fault.
    QVERIFY2(worst < 500'000'000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(worst / 1e6)));
    QVERIFY(probes->asked >= 4);
    QVERIFY(link.lost());

    // The sensor back: opened once a probe finds it, a probe's time and a try or two later.
    sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 2, 5000);
    QVERIFY(sensor->write("YY10T200E"));
    QCOMPARE(receive(link, 9), QByteArray("YY10T200E"));
}

void TestSerialLink::lostDeviceIsReopenedByItselfWithoutSpinning_data()
{
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<QByteArray>("unread");       ///< sent before the loss, read by nobody
    QTest::addColumn<bool>("newRunWhileLost");    ///< Start pressed while the sensor is away
    QTest::addColumn<QByteArray>("waitingAfter");  ///< what the link then holds to be read
    const QByteArray frame("YY11T250E");
    // The other end goes away: reads see the end of the file, reported as a ReadError.
    QTest::newRow("hang-up") << false << QByteArray() << false << QByteArray();
    // A USB adapter pulled out: reads fail with EIO, reported as a ResourceError.
    QTest::newRow("adapter unplugged") << true << QByteArray() << false << QByteArray();
    // What came before the loss was received like anything else: it waits to be read...
    QTest::newRow("a frame unread at the hang-up") << false << frame << false << frame;
    // ...unless a new run begins meanwhile, whose first measurement it must not become.
    QTest::newRow("a new run while unplugged") << false << frame << true << QByteArray();
    // Stopped for long enough to fill the link's buffer (about half a minute of frames): the
    // stale bytes go, so the port goes on reading and the unplug is still noticed.
    QByteArray full;
    while (full.size() < 4096)
        full += "YY1234T56789E";
    full.truncate(4096);
    QTest::newRow("unplugged after a long stop") << false << full << false << QByteArray();
}

void TestSerialLink::lostDeviceIsReopenedByItselfWithoutSpinning()
{
    QFETCH(bool, readsFail);
    QFETCH(QByteArray, unread);
    QFETCH(bool, newRunWhileLost);
    QFETCH(QByteArray, waitingAfter);

    // The device is opened through a link, as the simulator offers it and as udev names a USB
    // bridge by its serial number; unplugging removes it, plugging in puts it back.
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("sensor"));
    auto sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    const QString terminal = sensor->terminalPath();
    // The first error the port reports once the device is gone.
    QSerialPort::SerialPortError reported = QSerialPort::NoError;
    SerialLink link;
    LinkSettings settings = link.settings();
    settings.device = device;
    settings.baudRate = 9600;
    link.applySettings(settings);
    QCOMPARE(openError(link), QString());
    QSignalSpy lostChanged(&link, &SerialLink::lostChanged);
    QSignalSpy opened(&link, &SerialLink::opened);
    QSignalSpy dropped(&link, &SerialLink::inputDropped);
    QVERIFY(sensor->write("YY10T200E"));
    QCOMPARE(receive(link, 9), QByteArray("YY10T200E"));
    QSerialPort *port = link.findChild<QSerialPort *>();
    QVERIFY(port);
    // The station stopped: the sensor goes on sending, nobody reads, until all of it is in.
    QVERIFY(sensor->write(unread));
    QTRY_VERIFY_WITH_TIMEOUT(port->bytesAvailable() >= unread.size() || !dropped.isEmpty(), 2000);
    connect(port, &QSerialPort::errorOccurred, &link, [&reported](QSerialPort::SerialPortError error) {
        if (reported == QSerialPort::NoError)
            reported = error;
    });

    if (readsFail)
        unpluggedDevice = deviceNumber(terminal);
    sensor->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 1, 5000);
    QCOMPARE(lostChanged.at(0).at(0).toBool(), true);
    QVERIFY(link.lost());
    const double before = cpuSeconds();
    QTest::qWait(2000);
    const double spent = cpuSeconds() - before;
    unpluggedDevice = 0;
    QCOMPARE(reported, readsFail ? QSerialPort::ResourceError : QSerialPort::ReadError);
    QVERIFY2(spent < 0.1, qPrintable(QStringLiteral("%1 s of CPU in the 2 s after the loss").arg(spent)));
    // The port is released: nothing of ours holds the device any more.
    QCOMPARE(descriptorsOn(terminal), 0);
    QCOMPARE(lostChanged.size(), 1);  // said once, not once per try
    QVERIFY(link.active());
    QCOMPARE(dropped.size(), unread.size() >= 4096 ? 1 : 0);
    if (newRunWhileLost)
        link.discardInput();
    QCOMPARE(link.dataWaiting(), !waitingAfter.isEmpty());
    QCOMPARE(link.readAll(), waitingAfter);
    QVERIFY(!link.dataWaiting());

    // Plugged in again: open by itself, with the same settings.
    sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    QElapsedTimer back;
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 2, 1000);
    qInfo("lost device open again after %lld ms", back.elapsed());
    QCOMPARE(lostChanged.at(1).at(0).toBool(), false);
    QCOMPARE(opened.size(), 1);
    QVERIFY(!link.lost());
    QVERIFY(link.active());
    QCOMPARE(link.settings(), settings);
    QVERIFY(sensor->write("YY20T300E"));
    QCOMPARE(receive(link, 9), QByteArray("YY20T300E"));

    // Closed while lost, the link waits no more.
    sensor->hangUp();
    QTRY_COMPARE_WITH_TIMEOUT(lostChanged.size(), 3, 1000);
    link.close();
    QCOMPARE(lostChanged.size(), 4);
    QCOMPARE(lostChanged.at(3).at(0).toBool(), false);
    sensor = std::make_unique<PtyPair>(device);
    VORA_VERIFY_OPENED(*sensor);
    QTest::qWait(600);
    QVERIFY(!link.active());
    QCOMPARE(opened.size(), 1);
}

void TestSerialLink::framesFromTheSimulator()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("vora-sensor"));
    const QString logPath = dir.filePath(QStringLiteral("sent.log"));
    Simulator sim;
    QVERIFY(sim.start({"--rate", "50", "--count", "15", "--start-ms", "5000", "--log", logPath, "--link", linkPath}));
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), sim.devicePath);

    SerialLink link;
    link.setDevice(linkPath);  // the stable name reaches the same device
    QCOMPARE(openError(link), QString());
    QByteArray received;
    QDeadlineTimer deadline(5000);
    while (sim.process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(10);
        if (link.dataWaiting())
            received += link.readAll();
    }
    QCOMPARE(sim.process.state(), QProcess::NotRunning);
    QCOMPARE(sim.process.exitCode(), 0);

    // The frames the log lists, whole and in order, then the line hung up. The simulator sends
    // as soon as the device is opened and the link discards what came before its open finished,
    // so a loaded machine may lose the first frames, but never one after them.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> sent = log.readAll().split('\n');
    QCOMPARE(sent.size(), 16);  // fifteen lines, each ended
    QVERIFY2(received.startsWith("YY") && sent.join().endsWith(received), received.constData());
    static const QRegularExpression frame(QStringLiteral("^YY(\\d+)T(\\d+)E$"));
    qint64 lastTime = 0;
    for (const QByteArray &text : sent.first(15)) {
        const QRegularExpressionMatch match = frame.match(QString::fromLatin1(text));
        QVERIFY2(match.hasMatch(), text.constData());
        QVERIFY2(match.captured(1).toInt() > 5, text.constData());
        QVERIFY2(match.captured(2).toLongLong() >= 5000 && match.captured(2).toLongLong() > lastTime, text.constData());
        lastTime = match.captured(2).toLongLong();
    }
    QVERIFY(link.active());
    QVERIFY(!link.dataWaiting());
    QVERIFY(!QFileInfo(linkPath).isSymLink());
}

void TestSerialLink::simulatorEndsOnTerminate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString linkPath = dir.filePath(QStringLiteral("vora-sensor"));
    Simulator sim;
    QVERIFY(sim.start({"--profile", "pendulum", "--link", linkPath}));
    QVERIFY(QFileInfo(linkPath).isSymLink());
    QTest::qWait(100);  // with nobody reading, frames are dropped, nothing piles up or blocks
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    QVERIFY(!QFileInfo(linkPath).isSymLink());
}

void TestSerialLink::simulatorScriptSplitsFramesAndHangsUp()
{
    QTemporaryDir dir;
    const QString linkPath = dir.filePath(QStringLiteral("vora-sensor"));
    Simulator sim;
    QVERIFY(sim.start({"--script", "-", "--link", linkPath},
                      "# a frame split across two reads, then the sensor is unplugged\n"
                      "at 200 send YY12\n"
                      "at 600 send 34T5678E\\r\\n\n"
                      "at 1000 hangup\n"));
    SerialLink link;
    link.setDevice(linkPath);
    QCOMPARE(openError(link), QString());
    QCOMPARE(receive(link, 4), QByteArray("YY12"));
    QCOMPARE(receive(link, 10), QByteArray("34T5678E\r\n"));
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitCode(), 0);
    QTest::qWait(100);
    QVERIFY(link.active());
    QVERIFY(!link.dataWaiting());
}

void TestSerialLink::simulatorWalksTheTargetTableOnStart()
{
    // 0.5 m to 1.0 m in 1 s (and the velocity cell left empty, as a spreadsheet may), then
    // standing there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile table(dir.filePath(QStringLiteral("target.csv")));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("\xEF\xBB\xBF" "czas [s];położenie [m];prędkość [m/s]\r\n0,000;0,500;0,500\r\n1,000;1,000;\r\n");
    table.close();
    const QString linkPath = dir.filePath(QStringLiteral("vora-sensor"));
    Simulator sim;
    QVERIFY(sim.start({"--follow", table.fileName(), "--lag", "0.4", "--noise", "0", "--rate", "50", "--link", linkPath}));
    SerialLink link;
    link.setDevice(linkPath);
    QCOMPARE(openError(link), QString());

    // The sensor clock at Start is told by the newest frame, late by the reads' own delay (some
    // milliseconds; more on a loaded machine), yet well under the 0.4 s lag a missed lag would show.
    const qint64 slackMs = 150;
    // The pupil stands at the first row until Start, and 3 s of countdown and 0.4 s of lag after.
    qint64 startMs = 0;
    QList<SimFrame> frames = framesFor(link, 300, &startMs);
    QVERIFY(frames.size() >= 5);
    QVERIFY(::kill(pid_t(sim.process.processId()), SIGUSR1) == 0);
    frames += framesFor(link, 4800);
    for (const SimFrame &f : frames) {
        QVERIFY2(f.mm >= 500 && f.mm <= 1000, qPrintable(QString::number(f.mm)));
        if (f.sensorMs < startMs + 3400 - slackMs)
            QCOMPARE(f.mm, 500);
    }
    const double walkMs = walkStartMs(frames, 500, 500);
    QVERIFY2(std::abs(walkMs - (startMs + 3400)) <= slackMs, qPrintable(QString::number(walkMs - startMs)));
    QCOMPARE(frames.last().mm, 1000);

    // Start again: back to the first row during the countdown, then the walk anew.
    QVERIFY(framesFor(link, 100, &startMs).size() >= 2);
    QVERIFY(::kill(pid_t(sim.process.processId()), SIGUSR1) == 0);
    frames = framesFor(link, 3900);
    int last = 1000;
    for (const SimFrame &f : frames) {
        if (f.sensorMs < startMs + 3000 - slackMs)
            QVERIFY2(f.mm <= last, qPrintable(QString::number(f.mm)));
        else if (f.sensorMs > startMs + 3000 + slackMs && f.sensorMs < startMs + 3400 - slackMs)
            QCOMPARE(f.mm, 500);
        last = f.mm;
    }
    // Walked back, not put back: the countdown passes through the positions in between.
    QVERIFY(std::any_of(frames.begin(), frames.end(), [](const SimFrame &f) { return f.mm > 600 && f.mm < 900; }));
    const double againMs = walkStartMs(frames, 500, 500);
    QVERIFY2(std::abs(againMs - (startMs + 3400)) <= slackMs, qPrintable(QString::number(againMs - startMs)));
}

void TestSerialLink::simulatorHelpSaysWhoStartsTheWalk()
{
    // Nothing in the station signals the simulator: the help must not send a teacher waiting
    // for a walk that only their own SIGUSR1 begins.
    QProcess help;
    help.start(simulatorPath(), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput()).simplified();
    QVERIFY2(text.contains(QStringLiteral("The station sends no signal")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("kill -USR1")));
    QVERIFY(!text.contains(QStringLiteral("the station sends it")));
}

namespace {

/// Another run of this program, holding the link to `device` open until it is ended: it prints
/// "open" once the port is open. `how` is "signals" (ends in order on a signal), "abort" (an
/// error whose box is answered Abort) or "kill" (waits to be killed).
QProcess *startHolder(const QString &device, const QString &how)
{
    auto *holder = new QProcess;
    holder->setProgram(QCoreApplication::applicationFilePath());
    holder->setArguments({QStringLiteral("--hold-link"), device, how});
    holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder->start();
    return holder;
}

bool waitUntilOpen(QProcess &holder)
{
    QByteArray said;
    for (QElapsedTimer waited; waited.start(), true;) {
        if (!holder.waitForReadyRead(10'000))
            return false;
        said += holder.readAllStandardOutput();
        if (said.contains("open\n"))
            return true;
        if (said.contains("failed"))
            return false;
    }
    return false;
}

/// Answers the common error box with Abort.
class AbortingPrompt final : public vora::ErrorPrompt {
public:
    Answer ask(const QString &, const QString &) override { return Answer::Abort; }
};

int holdLink(int argc, char **argv)
{
    vora::Application app(argc, argv);
    vora::endInOrderOnSignals();
    AbortingPrompt abort;
    app.setErrorPrompt(&abort);
    SerialLink link;
    link.setDevice(QString::fromLocal8Bit(argv[2]));
    const QString failed = vora::test::thrownMessage([&] { link.open(); });
    std::printf("%s\n", failed.isEmpty() ? "open" : qPrintable(QStringLiteral("failed: ") + failed));
    std::fflush(stdout);
    if (!failed.isEmpty())
        return 2;
    if (qstrcmp(argv[3], "abort") == 0)
        QTimer::singleShot(0, [] { throw std::runtime_error("Disk Full"); });
    QTimer::singleShot(20'000, [] { QCoreApplication::exit(3); });
    return app.exec();
}

/// Opens the link to `device` once and says how that went: "opened", or the error.
int openLinkOnce(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SerialLink link;
    link.setDevice(QString::fromLocal8Bit(argv[2]));
    const QString failed = vora::test::thrownMessage([&] { link.open(); });
    std::printf("%s\n", failed.isEmpty() ? "opened" : qPrintable(failed));
    link.close();
    return failed.isEmpty() ? 0 : 1;
}

} // namespace

void TestSerialLink::endsInOrderOnASignalOrAbort_data()
{
    QTest::addColumn<int>("signal");  // 0: Abort in the error box
    QTest::newRow("logout (SIGTERM)") << int(SIGTERM);
    QTest::newRow("terminal closed (SIGHUP)") << int(SIGHUP);
    QTest::newRow("Ctrl+C (SIGINT)") << int(SIGINT);
    QTest::newRow("Abort in the error box") << 0;
}

void TestSerialLink::endsInOrderOnASignalOrAbort()
{
    // Ended while measuring, the station lets the port go first: no lock file is left to
    // refuse the sensor to the next user of the computer.
    QFETCH(int, signal);
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    const QString lock = vora::portLockFile(sensor.slavePath());
    std::unique_ptr<QProcess> holder(startHolder(sensor.slavePath(), signal ? QStringLiteral("signals") : QStringLiteral("abort")));
    QVERIFY(waitUntilOpen(*holder));
    if (signal) {
        QVERIFY(QFile::exists(lock));
        QCOMPARE(::kill(pid_t(holder->processId()), signal), 0);
    }
    QVERIFY(holder->waitForFinished(10'000));
    if (signal)
        QCOMPARE(holder->exitStatus(), QProcess::CrashExit);  // ended as the signal ends a program
    else
        QCOMPARE(holder->exitCode(), EXIT_FAILURE);
    QVERIFY2(!QFile::exists(lock), qPrintable(lock));
    QCOMPARE(vora::test::thrownMessage([&] {
                 SerialLink link;
                 link.setDevice(sensor.slavePath());
                 link.open();
             }),
             QString());
}

void TestSerialLink::aLockLeftByAProgramThatEndedKeepsNobodyFromTheSensor_data()
{
    QTest::addColumn<bool>("anotherUser");
    QTest::newRow("the same user") << false;
    QTest::newRow("another user of the computer") << true;
}

void TestSerialLink::aLockLeftByAProgramThatEndedKeepsNobodyFromTheSensor()
{
    // A station killed outright (SIGKILL: nothing of it runs any more) leaves the port's lock
    // file, which only its own user may remove from the lock folder. Whoever comes next gets
    // the sensor all the same, and the lock they take goes when they close.
    QFETCH(bool, anotherUser);
    if (anotherUser && ::geteuid() != 0)
        QSKIP("a second user needs the tests to run as root; this run is the unprivileged one");
    QTemporaryDir place;
    QVERIFY(place.isValid());
    QVERIFY(QFile::setPermissions(place.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                    | QFile::ExeOther));
    PtyPair sensor(place.filePath(QStringLiteral("ttyVORA")));
    VORA_VERIFY_OPENED(sensor);
    const QString lock = vora::portLockFile(sensor.slavePath());
    std::unique_ptr<QProcess> holder(startHolder(sensor.slavePath(), QStringLiteral("kill")));
    QVERIFY(waitUntilOpen(*holder));
    QCOMPARE(::kill(pid_t(holder->processId()), SIGKILL), 0);
    QVERIFY(holder->waitForFinished(10'000));
    QVERIFY2(QFile::exists(lock), "the killed program left no lock to pass");
    sensor.forgetHolders();

    QProcess next;
    if (anotherUser) {
        // The second user runs a copy of this program where it may, on a terminal it may open.
        QVERIFY(::chmod(QFile::encodeName(sensor.terminalPath()).constData(), 0666) == 0);
        const QString copy = place.filePath(QStringLiteral("opener"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("HOME"), place.path());
        next.setProcessEnvironment(env);
        next.setWorkingDirectory(place.path());
        next.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                               QStringLiteral("--clear-groups"), copy, QStringLiteral("--open-link"),
                                               sensor.slavePath()});
    } else {
        next.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-link"), sensor.slavePath()});
    }
    next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QVERIFY(next.waitForFinished(20'000));
    QCOMPARE(QString::fromLocal8Bit(next.readAllStandardOutput()).trimmed(), QStringLiteral("opened"));
    QCOMPARE(next.exitCode(), 0);
    // What the next user took is theirs to give back: only the dead program's lock, if any, stays.
    const QStringList locks = QDir(QFileInfo(lock).path()).entryList({QStringLiteral("LCK..*vora-port*ttyVORA")}, QDir::Files | QDir::System);
    QVERIFY2(locks.isEmpty(), qPrintable(locks.join(u' ')));
    QFile::remove(lock);  // root's test leaves the machine's lock folder as it found it
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--hold-link") == 0)
        return holdLink(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--open-link") == 0)
        return openLinkOnce(argc, argv);
    QCoreApplication app(argc, argv);
    TestSerialLink test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_seriallink.moc"
