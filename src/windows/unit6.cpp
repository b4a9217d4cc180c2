/*
 * Builds the sharing window: a switch that starts or stops the share server, a status line, the
 * join code, the number of connected devices, and a grid of this computer's addresses, each beside
 * its QR code. The switch's toggled signal leads to CheckBox1Click. That call starts or stops the
 * server, then rebuilds the code label, the device count and the address grid from the server's
 * own state. The server's devicesChanged signal updates the count alone. The static qrCode and
 * addresses need no window; the address grid uses both.
 */
#include "unit6.h"

#include "escapekey.h"
#include "shareserver.h"
#include "showinfront.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QNetworkInterface>
#include <QPainter>
#include <QVBoxLayout>

#include <qrencode.h>

#include <memory>

TForm6 *Form6 = nullptr;

namespace {

constexpr int kTextPx = 22;      ///< the window's own text
constexpr int kAddressPx = 34;   ///< addresses: read from the back of the room
constexpr int kCodePx = 64;      ///< the join code
constexpr int kQrScale = 8;      ///< pixels a QR module: about 300 px for an address
/// The first port tried; the next ones follow when it is taken.
constexpr quint16 kFirstPort = 8080;
// How many ports are tried in turn: with the first at 8080, ports 8080 to 8099, the range
// CheckBox1Click names when all are taken.
constexpr int kPorts = 20;

// Takes the font by value, so the caller's font is left as it was and each label gets its own
// sized copy.
QFont sized(QFont font, int px, bool bold)
{
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

} // namespace

// The server must exist before CheckBox1Click runs at the end. With the box still unticked, that
// call takes the off branch, so the window opens with sharing off and the code and device labels
// hidden.
TForm6::TForm6(const vora::MotionAnalysis &analysis, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Udostępnianie klasie"));
    vora::closeOnEscape(this);
    setFont(sized(font(), kTextPx, false));
    server = new vora::ShareServer(analysis, this);

    CheckBox1 = new QCheckBox(QStringLiteral("&Udostępniaj klasie"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setFont(sized(font(), kAddressPx, true));
    // Enlarges the tick box to match the 34 px bold label beside it.
    CheckBox1->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 36px; height: 36px; }"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(sized(font(), kCodePx, true));
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFont(sized(font(), kAddressPx, false));
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The grid lives in Panel1 so that showAddresses can empty and refill it without touching the
    // window's own layout.
    m_addressGrid = new QGridLayout(Panel1);
    m_addressGrid->setContentsMargins(0, 0, 0, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(CheckBox1);
    layout->addWidget(Label1);
    layout->addWidget(Panel1);
    layout->addWidget(Label2);
    layout->addWidget(Label3);
    layout->addStretch(1);

    // toggled also fires when the code itself changes the box, which is why the failed start below
    // blocks signals while unticking it.
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm6::CheckBox1Click);
    connect(server, &vora::ShareServer::devicesChanged, this, &TForm6::showDevices);
    CheckBox1Click();
    resize(1100, 760);
}

TForm6::~TForm6() = default;

void TForm6::showSharing()
{
    // The whole screen, for the projector: the address and the code are read from the back of the room.
    vora::showInFront(this);
}

void TForm6::CheckBox1Click()
{
    if (!CheckBox1->isChecked()) {
        server->stop();
        Label1->setText(QStringLiteral("Udostępnianie wyłączone: stacja nie przyjmuje połączeń z sieci."));
    } else if (!server->start(kFirstPort, kPorts)) {
        Label1->setText(QStringLiteral("Nie można udostępnić: porty %1–%2 są zajęte przez inne programy.")
                            .arg(kFirstPort)
                            .arg(kFirstPort + kPorts - 1));
        // Without the blocker, setChecked(false) would re-enter CheckBox1Click through toggled,
        // run the off branch and replace the port message in Label1 with the "sharing off" text.
        const QSignalBlocker blocker(CheckBox1);
        CheckBox1->setChecked(false);
    } else {
        Label1->setText(QStringLiteral("Uczniowie w tej samej sieci otwierają w przeglądarce adres poniżej "
                                       "(lub skanują kod QR) i podają kod dołączenia. Strona służy tylko do oglądania."));
    }
    // Reads the state from the server, not from the box, so a failed start also ends with the
    // code, the count and the addresses hidden.
    const bool on = server->isListening();
    const QString code = server->joinCode();
    // Splits the code after its third character for reading aloud: a code "123456" shows as "Kod
    // dołączenia: 123 456".
    Label2->setText(on ? QStringLiteral("Kod dołączenia: %1 %2").arg(code.left(3), code.mid(3)) : QString());
    Label2->setVisible(on);
    Label3->setVisible(on);
    // The count is read straight from the server so that it is current at each switch change, not
    // only when devicesChanged next fires.
    showDevices(server->devices());
    showAddresses();
}

void TForm6::showDevices(int devices)
{
    Label3->setText(QStringLiteral("Połączone urządzenia: %1").arg(devices));
}

void TForm6::showAddresses()
{
    // takeAt hands each item to the caller, so both the label or QR widget and the layout item are
    // deleted here. Otherwise every switch-on would stack another set of addresses on the old
    // ones.
    while (QLayoutItem *item = m_addressGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // When off, the grid stays empty.
    if (!server->isListening())
        return;
    const QStringList list = addresses(server->port());
    // With no usable interface, a single explanatory label takes the place of the address rows.
    if (list.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("Ten komputer nie ma adresu w żadnej sieci: uczniowie nie mogą się połączyć."), Panel1);
        none->setWordWrap(true);
        m_addressGrid->addWidget(none, 0, 0);
        return;
    }
    int row = 0;
    for (const QString &address : list) {
        auto *text = new QLabel(address, Panel1);
        text->setObjectName(QStringLiteral("Address%1").arg(row));
        text->setFont(sized(font(), kAddressPx, true));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *qr = new QLabel(Panel1);
        qr->setObjectName(QStringLiteral("Qr%1").arg(row));
        // qrCode returns a null image when encoding fails, and that label is then left without a
        // picture while the address text still shows.
        qr->setPixmap(QPixmap::fromImage(qrCode(address, kQrScale)));
        m_addressGrid->addWidget(qr, row, 0);
        m_addressGrid->addWidget(text, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
    // Only the text column stretches, so each QR column keeps the width of its pixmap.
    m_addressGrid->setColumnStretch(1, 1);
}

// The library frees the QRcode through the unique_ptr's deleter on every return path. Worked size:
// a code 25 modules wide at scale 8 gives (25 + 2·4)·8 = 264 pixels a side.
QImage TForm6::qrCode(const QString &text, int scale)
{
    const QByteArray bytes = text.toUtf8();
    // Encodes the UTF-8 bytes in 8-bit mode. Version 0 lets qrencode choose the smallest code that
    // fits, and the error-correction level is M.
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code)
        return {};
    constexpr int kQuiet = 4;  // modules of white around the code, which scanners need
    const int side = (code->width + 2 * kQuiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // In qrencode's data, the lowest bit of each byte marks a dark module. Each dark
            // module is painted as a scale×scale square, offset by the quiet zone.
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + kQuiet) * scale, (y + kQuiet) * scale, scale, scale, Qt::black);
        }
    }
    return image;
}

// Skips interfaces that are down, not running or loopback. Every IPv4 address is kept. An IPv6
// address is kept only when it is global and not link-local, and it goes in square brackets as a
// URL needs.
QStringList TForm6::addresses(quint16 port)
{
    QStringList v4;
    QStringList v6;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                v4 << QStringLiteral("http://%1:%2/").arg(ip.toString()).arg(port);
            else if (ip.protocol() == QAbstractSocket::IPv6Protocol && ip.isGlobal() && !ip.isLinkLocal())
                v6 << QStringLiteral("http://[%1]:%2/").arg(ip.toString()).arg(port);
        }
    }
    // A school network hands out IPv4 addresses; IPv6 ones are shown only where there is no other.
    v4.removeDuplicates();
    // One address can be reported on more than one interface entry, so duplicates are dropped
    // before the list is shown.
    v6.removeDuplicates();
    // Both lists empty gives an empty result, which showAddresses turns into its "no address"
    // message.
    return v4.isEmpty() ? v6 : v4;
}
