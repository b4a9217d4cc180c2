#include "devicelist.h"

#include <QFileInfo>

#include <algorithm>

namespace vora {

namespace {

/// A port name split into its text and its trailing number: "ttyUSB12" -> ("ttyUSB", 12).
std::pair<QString, qulonglong> nameAndNumber(const QString &name)
{
    qsizetype cut = name.size();
    while (cut > 0 && name.at(cut - 1).isDigit())
        --cut;
    const QString digits = name.mid(cut);
    return {name.left(cut), digits.isEmpty() ? 0 : digits.toULongLong()};
}

} // namespace

bool portNameBefore(const QString &a, const QString &b)
{
    const auto [textA, numberA] = nameAndNumber(a);
    const auto [textB, numberB] = nameAndNumber(b);
    if (textA != textB)
        return textA < textB;
    if (numberA != numberB)
        return numberA < numberB;
    return a < b;  // "ttyS01" and "ttyS1" keep a fixed order too
}

QList<QSerialPortInfo> serialPortsInOrder()
{
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::stable_sort(ports.begin(), ports.end(), [](const QSerialPortInfo &a, const QSerialPortInfo &b) {
        return portNameBefore(a.portName(), b.portName());
    });
    return ports;
}

QString deviceDisplayName(const QString &maker, const QString &description, const QString &portName)
{
    // On Linux the maker comes from the USB database apart from the product's description
    // ("Silicon Labs" + "CP2102 USB to UART Bridge Controller"); on Windows the description
    // already names the maker. The sensor is recognised by its maker's name, so it must appear.
    QString text;
    if (description.trimmed().isEmpty())
        text = maker;
    else if (maker.trimmed().isEmpty() || description.contains(maker.trimmed()))
        text = description;
    else
        text = maker + u' ' + description;
    // The detection cuts the port name out of the first parentheses, so the description keeps none.
    text.remove(u'(').remove(u')');
    text = text.simplified();
    if (text.isEmpty())
        text = QStringLiteral("Serial port");
    return text + QStringLiteral(" (") + portName + u')';
}

QList<SystemPort> systemPorts()
{
    QList<SystemPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SystemPort port;
        port.portName = info.portName();
        port.systemLocation = info.systemLocation();
        port.manufacturer = info.manufacturer();
        port.description = info.description();
        port.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}

QStringList SystemDeviceList::serialDevices() const
{
    QList<SystemPort> ports = m_ports();
    std::stable_sort(ports.begin(), ports.end(), [](const SystemPort &a, const SystemPort &b) {
        return portNameBefore(a.portName, b.portName);
    });
    QStringList names;
    for (const SystemPort &port : ports) {
#ifdef Q_OS_WIN
        // The device's own description is the name the system's device manager shows, maker
        // included ("Silicon Labs CP210x USB to UART Bridge"); the driver's maker would repeat it.
        const QString maker;
#else
        const QString maker = port.manufacturer;
#endif
        names.append(deviceDisplayName(maker, port.description, port.portName));
    }
    return names;
}

DeviceIdentity SystemDeviceList::identityOf(const QString &path) const
{
    // A link (udev's by-id names, the simulator's) names the device file it points to.
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty())
        return {};
    for (const SystemPort &port : m_ports()) {
        if (QFileInfo(port.systemLocation).canonicalFilePath() != file)
            continue;
        DeviceIdentity identity;
        identity.serialNumber = port.serialNumber.trimmed();
        identity.vendorId = port.vendorId;
        identity.productId = port.productId;
        return identity;
    }
    return {};
}

} // namespace vora
