#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace vora {
class DeviceList;
}

/// The detection window: lists the serial devices, finds the sensor's bridge and connects to it.
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(vora::DeviceList &devices, QWidget *parent = nullptr);

    /// Scans the serial devices, points the main window's link at the sensor and opens it.
    /// Every problem becomes a line of the list; nothing is thrown.
    void ButtonScanClick();

    QListWidget *ListBoxPorts;  ///< the scan's messages
    QPushButton *ButtonScan;    ///< "Skanuj porty w poszukiwaniu sensora VORA"
    QLabel *Image1;             ///< the station's picture

    /// Where the bridge's driver can be downloaded when no sensor is found.
    static constexpr const char *kDriverPage = "https://www.silabs.com/developers/usb-to-uart-bridge-vcp-drivers";

protected:
    void showEvent(QShowEvent *event) override;

private:
    vora::DeviceList &m_devices;
    bool m_placed = false;
};

extern TForm3 *Form3;
