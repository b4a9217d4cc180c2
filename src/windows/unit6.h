#pragma once

#include <QImage>
#include <QWidget>

class QCheckBox;
class QGridLayout;
class QLabel;

namespace vora {
class MotionAnalysis;
class ShareServer;
}

/// "Udostępnianie klasie": lets the pupils follow the current run on their own phones and laptops
/// over the school network. Off at every start: nothing listens on any port until the switch is
/// turned on. While on, it shows, large enough for the projector, each address of this computer
/// with its QR code, the join code (6 digits, new at each switch-on) and how many devices follow
/// the run. Turning the switch off closes every connection at once. Closing the window leaves
/// the sharing as it is: the switch says which.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    /// Shares the run `analysis` holds, as the tick fills it.
    explicit TForm6(const vora::MotionAnalysis &analysis, QWidget *parent = nullptr);
    ~TForm6() override;

    /// Shows the window, or brings it to the front when it is already visible.
    void showSharing();
    void CheckBox1Click();  ///< the switch

    /// The QR code of `text`, black on white with its quiet zone, each module `scale` pixels.
    static QImage qrCode(const QString &text, int scale);
    /// The addresses devices on the school network reach this computer at, "http://…:PORT/".
    static QStringList addresses(quint16 port);

    QCheckBox *CheckBox1;  ///< "Udostępniaj klasie"
    QLabel *Label1;        ///< what the sharing is doing, or why it cannot
    QLabel *Label2;        ///< "Kod dołączenia: 123 456"
    QLabel *Label3;        ///< "Połączone urządzenia: N"
    QWidget *Panel1;       ///< each address beside its QR code
    vora::ShareServer *server;

private:
    void showDevices(int devices);
    void showAddresses();
    QGridLayout *m_addressGrid;
};

extern TForm6 *Form6;
