#pragma once

#include "seams.h"

#include <QList>
#include <QSerialPortInfo>

#include <functional>

namespace vora {

/// The order ports are listed in: by name, a trailing number compared as a number (ttyS2 before
/// ttyS10, COM3 before COM12).
bool portNameBefore(const QString &a, const QString &b);

/// The serial ports the system lists, in that order.
QList<QSerialPortInfo> serialPortsInOrder();

/// How one port appears in the device list: its maker and description, then its name in
/// parentheses, e.g. "Silicon Labs CP2102 USB to UART Bridge Controller (ttyUSB0)".
QString deviceDisplayName(const QString &maker, const QString &description, const QString &portName);

/// One serial port as the system lists it: what the device list reads of it.
struct SystemPort {
    QString portName;        ///< e.g. ttyUSB0
    QString systemLocation;  ///< its device file, e.g. /dev/ttyUSB0
    QString manufacturer;
    QString description;
    QString serialNumber;
    int vendorId = -1;   ///< -1 where the system tells none
    int productId = -1;  ///< -1 where the system tells none
};

/// The serial ports the system lists now, in its own order.
QList<SystemPort> systemPorts();

/// The serial devices the system lists, as the detection window shows them.
class SystemDeviceList final : public DeviceList {
public:
    /// Where the ports are read from: the system by default; a test hands a machine of its own.
    using Ports = std::function<QList<SystemPort>()>;
    explicit SystemDeviceList(Ports ports = systemPorts) : m_ports(std::move(ports)) {}

    QStringList serialDevices() const override;
    DeviceIdentity identityOf(const QString &path) const override;

private:
    Ports m_ports;
};

} // namespace vora
