#pragma once

#include "seams.h"

#include <QList>
#include <QSerialPortInfo>

namespace vora {

/// The serial ports the system lists, in a stable order: by name, numbers compared as numbers
/// (ttyS2 before ttyS10, COM3 before COM12).
QList<QSerialPortInfo> serialPortsInOrder();

/// How one port appears in the device list: its description, then its name in parentheses,
/// e.g. "Silicon Labs CP2102 USB to UART Bridge Controller (ttyUSB0)".
QString deviceDisplayName(const QSerialPortInfo &port);

/// The serial devices the system lists, as the detection window shows them.
class SystemDeviceList final : public DeviceList {
public:
    QStringList serialDevices() const override;
};

} // namespace vora
