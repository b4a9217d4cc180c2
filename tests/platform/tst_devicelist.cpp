// The device list the detection scan reads: names it can cut the port from and recognise the
// sensor's bridge in, in a stable order.

#include "devicelist.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

class TestDeviceList : public QObject {
    Q_OBJECT

private slots:
    void displayNames_data();
    void displayNames();
    void portOrder_data();
    void portOrder();
    void systemListIsCuttableAndOrdered();
    void identityOfADevice_data();
    void identityOfADevice();
};

// Registers DeviceIdentity with the meta-type system, so it can serve as a QTest column and be
// read with QFETCH.
Q_DECLARE_METATYPE(vora::DeviceIdentity)

void TestDeviceList::displayNames_data()
{
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");

    // The name is the maker, then the description, then the port in parentheses. The scan later
    // cuts the port back out of those parentheses.
    QTest::newRow("Linux USB bridge: maker from the USB database")
        << "Silicon Labs" << "CP2102 USB to UART Bridge Controller" << "ttyUSB0"
        << "Silicon Labs CP2102 USB to UART Bridge Controller (ttyUSB0)";
    // The maker is not repeated when the description already starts with it.
    QTest::newRow("description naming its maker already")
        << "Silicon Labs" << "Silicon Labs CP210x USB to UART Bridge" << "COM7"
        << "Silicon Labs CP210x USB to UART Bridge (COM7)";
    // With neither maker nor description, the name falls back to Serial port.
    QTest::newRow("built-in port without a description") << "" << "" << "ttyS0" << "Serial port (ttyS0)";
    QTest::newRow("maker only") << "FTDI" << "" << "ttyUSB1" << "FTDI (ttyUSB1)";
    // The scan cuts the port out of the first parentheses, so none may come before them.
    QTest::newRow("parentheses in the description")
        << "" << "USB Serial (CDC) Device" << "ttyACM0" << "USB Serial CDC Device (ttyACM0)";
}

void TestDeviceList::displayNames()
{
    QFETCH(QString, maker);
    QFETCH(QString, description);
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(vora::deviceDisplayName(maker, description, port), name);
}

void TestDeviceList::portOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("ordered");
    // Digits are compared by value, so ttyS2 comes before ttyS10. The text before the digits is
    // compared first, which puts ttyACM before ttyS and ttyS before ttyUSB.
    QTest::newRow("numbers compared as numbers") << QStringList{"ttyS10", "ttyS2", "ttyS1"}
                                                 << QStringList{"ttyS1", "ttyS2", "ttyS10"};
    QTest::newRow("kinds apart, then numbers") << QStringList{"ttyUSB0", "ttyS3", "ttyACM1", "ttyS0"}
                                               << QStringList{"ttyACM1", "ttyS0", "ttyS3", "ttyUSB0"};
    QTest::newRow("COM ports") << QStringList{"COM12", "COM3", "COM1"} << QStringList{"COM1", "COM3", "COM12"};
    // Equal numbers still get a fixed order: ttyS01 comes before ttyS1.
    QTest::newRow("same number written twice") << QStringList{"ttyS1", "ttyS01"} << QStringList{"ttyS01", "ttyS1"};
}

void TestDeviceList::portOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, ordered);
    std::sort(names.begin(), names.end(), vora::portNameBefore);
    QCOMPARE(names, ordered);
}

void TestDeviceList::systemListIsCuttableAndOrdered()
{
    // Reads the machine's real port list, so its content varies. On a machine with no ports, the
    // checks pass with nothing to cut.
    const QStringList devices = vora::SystemDeviceList().serialDevices();
    QStringList ports;
    // Each name must end in exactly one parenthesised part, with no other parentheses before it;
    // the capture is the port.
    static const QRegularExpression shape(QStringLiteral("^[^()]+ \\(([^()]+)\\)$"));
    for (const QString &device : devices) {
        const QRegularExpressionMatch match = shape.match(device);
        QVERIFY2(match.hasMatch(), qPrintable(device));
        ports.append(match.captured(1));
    }
    QVERIFY(std::is_sorted(ports.begin(), ports.end(), vora::portNameBefore));
    // A second listing must give the same names in the same order.
    QCOMPARE(vora::SystemDeviceList().serialDevices(), devices);
}

void TestDeviceList::identityOfADevice_data()
{
    QTest::addColumn<QString>("asked");  ///< a name in the machine's device folder
    QTest::addColumn<vora::DeviceIdentity>("identity");
    // Both share the vendor and product ids; only the serial number differs.
    const vora::DeviceIdentity sensor{QStringLiteral("0001A7"), 0x10c4, 0xea60};
    const vora::DeviceIdentity classmates{QStringLiteral("0001B3"), 0x10c4, 0xea60};
    QTest::newRow("the sensor by its port") << "ttyUSB0" << sensor;
    // by-id holds a symbolic link to ttyUSB0, so the identity must be found through the link's
    // target.
    QTest::newRow("the sensor through its stable name") << "by-id/usb-sensor-0001A7" << sensor;
    // The same model on the same port next lesson: only its serial number tells it apart.
    QTest::newRow("a classmate's sensor of the same model") << "ttyUSB1" << classmates;
    // ttyS0 is listed with an empty serial number and ids of -1, and the row expects a default
    // identity for it.
    QTest::newRow("a built-in port the system tells nothing of") << "ttyS0" << vora::DeviceIdentity();
    // pts-3 exists in the folder but is not among the listed ports.
    QTest::newRow("a device the system does not list") << "pts-3" << vora::DeviceIdentity();
    QTest::newRow("nothing there") << "ttyUSB7" << vora::DeviceIdentity();
}

void TestDeviceList::identityOfADevice()
{
    QFETCH(QString, asked);
    QFETCH(vora::DeviceIdentity, identity);

    // A machine of its own: device files in a folder, and the ports its system lists.
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyS0", "pts-3"}) {
        QFile file(dev.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dev.path()).mkdir(QStringLiteral("by-id")));
    QVERIFY(QFile::link(dev.filePath(QStringLiteral("ttyUSB0")), dev.filePath(QStringLiteral("by-id/usb-sensor-0001A7"))));
    const auto port = [&dev](const char *name, const char *serialNumber, int vendorId, int productId) {
        vora::SystemPort p;
        p.portName = QString::fromLatin1(name);
        p.systemLocation = dev.filePath(p.portName);
        p.manufacturer = QStringLiteral("Silicon Labs");
        p.description = QStringLiteral("CP2102 USB to UART Bridge Controller");
        p.serialNumber = QString::fromLatin1(serialNumber);
        p.vendorId = vendorId;
        p.productId = productId;
        return p;
    };
    // The list is built from a callable that returns these ports, instead of reading the system.
    const vora::SystemDeviceList devices([&] {
        return QList<vora::SystemPort>{port("ttyUSB1", "0001B3", 0x10c4, 0xea60),
                                       port("ttyUSB0", " 0001A7 ", 0x10c4, 0xea60),
                                       port("ttyS0", "", -1, -1)};
    });
    // identityOf receives the full path inside the temporary folder, not the bare port name.
    QCOMPARE(devices.identityOf(dev.filePath(asked)), identity);
}

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
