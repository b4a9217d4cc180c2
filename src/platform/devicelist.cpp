#include "devicelist.h"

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

QList<QSerialPortInfo> serialPortsInOrder()
{
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::stable_sort(ports.begin(), ports.end(), [](const QSerialPortInfo &a, const QSerialPortInfo &b) {
        const auto [textA, numberA] = nameAndNumber(a.portName());
        const auto [textB, numberB] = nameAndNumber(b.portName());
        if (textA != textB)
            return textA < textB;
        if (numberA != numberB)
            return numberA < numberB;
        return a.portName() < b.portName();  // "ttyS01" and "ttyS1" keep a fixed order too
    });
    return ports;
}

QString deviceDisplayName(const QSerialPortInfo &port)
{
    // On Linux the maker comes from the USB database apart from the product's description
    // ("Silicon Labs" + "CP2102 USB to UART Bridge Controller"); on Windows the description
    // already names the maker. The sensor is recognised by its maker's name, so it must appear.
    const QString maker = port.manufacturer().trimmed();
    const QString description = port.description().trimmed();
    QString text;
    if (description.isEmpty())
        text = maker;
    else if (maker.isEmpty() || description.contains(maker))
        text = description;
    else
        text = maker + u' ' + description;
    // The detection cuts the port name out of the first parentheses, so the description keeps none.
    text.remove(u'(').remove(u')');
    text = text.simplified();
    if (text.isEmpty())
        text = QStringLiteral("Serial port");
    return text + QStringLiteral(" (") + port.portName() + u')';
}

QStringList SystemDeviceList::serialDevices() const
{
    QStringList names;
    for (const QSerialPortInfo &port : serialPortsInOrder())
        names.append(deviceDisplayName(port));
    return names;
}

} // namespace vora
