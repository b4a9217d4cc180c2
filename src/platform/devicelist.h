#pragma once

#include "seams.h"

#include <QList>
#include <QSerialPortInfo>

namespace vora {

/// The order ports are listed in: by name, a trailing number compared as a number (ttyS2 before
/// ttyS10, COM3 before COM12).
bool portNameBefore(const QString &a, const QString &b);

/// The serial ports the system lists, in that order.
QList<QSerialPortInfo> serialPortsInOrder();

/// How one port appears in the device list: its maker and description, then its name in
/// parentheses, e.g. "Silicon Labs CP2102 USB to UART Bridge Controller (ttyUSB0)".
QString deviceDisplayName(const QString &maker, const QString &description, const QString &portName);

/// The serial devices the system lists, as the detection window shows them.
class SystemDeviceList final : public DeviceList {
public:
    QStringList serialDevices() const override;
    DeviceIdentity identityOf(const QString &path) const override;
};

} // namespace vora
