/*
 * Builds the sensor-detection window and runs its port scan. Clicking the scan button first closes
 * the main window's serial link if it is open. It then lists every serial device name and takes
 * the port name from between its parentheses. The first device whose name contains kSensorBridge
 * gets that port set on the link, and the link is opened. Every step's outcome, failures included,
 * is added to the list as a line of text, so the scan never throws to its caller.
 */
#include "unit3.h"

#include "escapekey.h"
#include "seams.h"
#include "seriallink.h"
#include "unit1.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>

#include <exception>

TForm3 *Form3 = nullptr;

namespace {

/// The sensor's USB-to-UART bridge names itself with its maker.
const QString kSensorBridge = QStringLiteral("Silicon Labs");

QFont fontOf(const char *family, int pixelSize, bool bold)
{
    QFont font{QString::fromLatin1(family)};
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// what() is read as UTF-8, so that non-ASCII text in an exception's message survives into the
// list.
QString messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// The device list is held by reference, so it must outlive this window.
TForm3::TForm3(vora::DeviceList &devices, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_devices(devices)
{
    // The picture lives in this library's resources, which a static link does not register by itself.
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Wykryj VORA sensor"));
    vora::closeOnEscape(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::red);
    setPalette(palette);
    setFont(fontOf("Segoe UI Semibold", 16, true));
    resize(452, 486);

    ListBoxPorts = new QListWidget(this);
    ListBoxPorts->setObjectName(QStringLiteral("ListBoxPorts"));
    ListBoxPorts->setGeometry(5, 5, 440, 299);
    ListBoxPorts->setFont(fontOf("Times New Roman", 11, false));

    ButtonScan = new QPushButton(QStringLiteral("Skanuj porty w poszukiwaniu sensora VORA"), this);
    ButtonScan->setObjectName(QStringLiteral("ButtonScan"));
    ButtonScan->setGeometry(69, 309, 312, 40);
    ButtonScan->setFont(fontOf("Arial Narrow", 16, false));

    // The window's palette makes text red; the list and the button are given black text back.
    for (QWidget *black : {static_cast<QWidget *>(ListBoxPorts), static_cast<QWidget *>(ButtonScan)}) {
        QPalette own = black->palette();
        own.setColor(QPalette::WindowText, Qt::black);
        own.setColor(QPalette::ButtonText, Qt::black);
        own.setColor(QPalette::Text, Qt::black);
        black->setPalette(own);
    }

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(5, 360, 331, 119);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/vora/sensor.jpg")));

    connect(ButtonScan, &QPushButton::clicked, this, &TForm3::ButtonScanClick);
}

void TForm3::ButtonScanClick()
{
    // Form1 and its link must already exist before the first click.
    vora::SerialLink &link = *Form1->LazSerial1;
    ListBoxPorts->clear();
    bool COMPORTASSIGNED = false;

    // Closed first, so that the new port is set on an idle link. If closing throws, the link stays
    // active and the open below is skipped.
    if (link.active()) {
        try {
            link.close();
            ListBoxPorts->addItem(QStringLiteral("Zamknięto istniejące połączenie LazSerial."));
        } catch (const std::exception &error) {
            ListBoxPorts->addItem(QStringLiteral("Błąd zamykania LazSerial: ") + messageOf(error));
        }
    }

    // An exception from the listing ends the whole scan; devices after the failing one are not
    // listed.
    try {
        const QStringList devices = m_devices.serialDevices();
        for (const QString &DEVICENAME : devices) {
            ListBoxPorts->addItem(DEVICENAME);
            // For "USB bridge (COM3)": '(' is at 11, so STARTPOS is 12; ')' is at 16, so ENDPOS is
            // 17; mid(12, 4) gives "COM3". A missing '(' or ')', or a ')' before '(', skips the
            // name, though it stays listed.
            const qsizetype STARTPOS = DEVICENAME.indexOf(QLatin1Char('(')) + 1;
            const qsizetype ENDPOS = DEVICENAME.indexOf(QLatin1Char(')')) + 1;
            if (STARTPOS <= 0 || ENDPOS <= STARTPOS)
                continue;
            const QString COMPORT = DEVICENAME.mid(STARTPOS, ENDPOS - STARTPOS - 1);
            // Only the first matching device is used; later ones are just listed.
            if (!DEVICENAME.contains(kSensorBridge) || COMPORTASSIGNED)
                continue;

            link.setDevice(COMPORT);
            COMPORTASSIGNED = true;
            ListBoxPorts->addItem(QStringLiteral("Do sensora VORA automatycznie przypisano ") + COMPORT);
            if (!link.active()) {
                try {
                    link.open();
                    ListBoxPorts->addItem(QStringLiteral("VORA sensor połączono z portem: ") + COMPORT);
                } catch (const std::exception &error) {
                    ListBoxPorts->addItem(QStringLiteral("Błąd otwierania portu ") + COMPORT + QStringLiteral(": ")
                                          + messageOf(error));
                }
            }
        }
    } catch (const std::exception &error) {
        ListBoxPorts->addItem(QStringLiteral("Błąd: ") + messageOf(error));
    }

    // This shows only when nothing was added at all, including the message about closing the link.
    if (ListBoxPorts->count() == 0)
        ListBoxPorts->addItem(QStringLiteral("Brak aktywnych portów COM."));
    // The driver hint appears whenever no sensor matched, even when other ports were found.
    if (!COMPORTASSIGNED) {
        ListBoxPorts->addItem(QStringLiteral("Nie znaleziono sensora VORA, użyj portu bluetooth "));
        ListBoxPorts->addItem(QStringLiteral("lub zainstaluj sterownik:  ") + QLatin1String(kDriverPage)
                              + QStringLiteral("  "));
    }
}

void TForm3::showEvent(QShowEvent *event)
{
    // The window is placed only on its first show; later shows keep wherever the user moved it.
    if (!m_placed) {
        m_placed = true;
        move(847, 53);
    }
    QWidget::showEvent(event);
}
