#include "linecheck.h"

// Linux keeps each speed as a number in termios2, which the C library's termios cannot read; its
// header and the kernel's define the same structure, so this file includes only the kernel's.
#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace vora {

#ifdef __linux__

QString lineSettingsMismatch(qintptr descriptor, const LinkSettings &wanted)
{
    struct termios2 line {};
    if (::ioctl(int(descriptor), TCGETS2, &line) == -1)
        return {};

    // QSerialPort has no way to ask for 1.5 stop bits on this system; it would run with 1.
    if (wanted.stopBits == QSerialPort::OneAndHalfStop)
        return QStringLiteral("1.5 stop bits are not supported on this system");

    if (qint32(line.c_ispeed) != wanted.baudRate || qint32(line.c_ospeed) != wanted.baudRate)
        return QStringLiteral("the device refused %1 baud").arg(wanted.baudRate);

    tcflag_t size = CS8;
    switch (wanted.dataBits) {
    case QSerialPort::Data5: size = CS5; break;
    case QSerialPort::Data6: size = CS6; break;
    case QSerialPort::Data7: size = CS7; break;
    case QSerialPort::Data8: size = CS8; break;
    }
    if ((line.c_cflag & CSIZE) != size)
        return QStringLiteral("the device refused %1 data bits").arg(int(wanted.dataBits));

    if (wanted.stopBits == QSerialPort::TwoStop && !(line.c_cflag & CSTOPB))
        return QStringLiteral("the device refused 2 stop bits");
    if (wanted.stopBits == QSerialPort::OneStop && (line.c_cflag & CSTOPB))
        return QStringLiteral("the device refused 1 stop bit");

    tcflag_t parity = 0;
    QString parityName = QStringLiteral("no");
    switch (wanted.parity) {
    case QSerialPort::NoParity: break;
    case QSerialPort::EvenParity: parity = PARENB; parityName = QStringLiteral("even"); break;
    case QSerialPort::OddParity: parity = PARENB | PARODD; parityName = QStringLiteral("odd"); break;
    case QSerialPort::SpaceParity: parity = PARENB | CMSPAR; parityName = QStringLiteral("space"); break;
    case QSerialPort::MarkParity: parity = PARENB | CMSPAR | PARODD; parityName = QStringLiteral("mark"); break;
    }
    // Without parity the odd and stick bits mean nothing, whatever the driver left in them.
    const tcflag_t parityMask = (line.c_cflag & PARENB) ? (PARENB | PARODD | CMSPAR) : PARENB;
    if ((line.c_cflag & parityMask) != parity)
        return QStringLiteral("the device refused %1 parity").arg(parityName);

    const bool hardware = line.c_cflag & CRTSCTS;
    const bool software = (line.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF);
    switch (wanted.flowControl) {
    case QSerialPort::HardwareControl:
        if (!hardware)
            return QStringLiteral("the device refused hardware flow control");
        break;
    case QSerialPort::SoftwareControl:
        if (!software)
            return QStringLiteral("the device refused software flow control");
        break;
    case QSerialPort::NoFlowControl:
        if (hardware || software)
            return QStringLiteral("the device refused to run without flow control");
        break;
    }
    return {};
}

#else

QString lineSettingsMismatch(qintptr, const LinkSettings &)
{
    // Elsewhere the system reports a refused setting while the port opens.
    return {};
}

#endif

} // namespace vora
