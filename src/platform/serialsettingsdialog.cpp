/*
 * Builds the serial link's setup dialog from a LinkSettings value and reads the user's choices
 * back into one. The constructor fills each combo box with display text paired with the
 * QSerialPort enum value or number as item data, and then selects the entries that match the
 * current settings. settings() reads that item data back, so no shown text is ever parsed.
 * SerialSettingsPrompt::ask runs the dialog modally and returns settings only when the user
 * confirms.
 */
#include "serialsettingsdialog.h"

#include "devicelist.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

namespace vora {

namespace {

/// Characters the port field shows at once.
constexpr int kPortFieldCharacters = 36;

// Offered rates, in the order shown. A rate outside this list still appears, because selectValue
// appends it.
constexpr qint32 kBaudRates[] = {110,   300,   600,    1200,   2400,   4800,   9600,   14400,  19200,
                                 38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

// Creates a combo box whose entries carry their value as item data, in the given order. The object
// name lets tests and desktop automation find the box.
QComboBox *choiceBox(const char *objectName, std::initializer_list<std::pair<const char *, int>> choices)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(objectName));
    for (const auto &[text, value] : choices)
        box->addItem(QLatin1String(text), value);
    return box;
}

/// Selects the entry holding `value`; a value the list lacks is added, so the dialog always shows
/// the link's real setting.
void selectValue(QComboBox *box, int value)
{
    // findData compares item data, not text. A current baud rate of 31250 is not found (-1), so it
    // is appended as "31250" and selected at the new last index.
    int index = box->findData(value);
    if (index < 0) {
        box->addItem(QString::number(value), value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

} // namespace

SerialSettingsDialog::SerialSettingsDialog(const LinkSettings &current, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Setup"));

    m_port = new QComboBox;
    m_port->setObjectName(QStringLiteral("PortBox"));
    m_port->setEditable(true);
    // No inline completion: typing "ttyUSB1" must not turn into a listed "ttyUSB10".
    m_port->setCompleter(nullptr);
    m_port->setInsertPolicy(QComboBox::NoInsert);
    for (const QSerialPortInfo &port : serialPortsInOrder())
        m_port->addItem(port.portName());
    // On an editable box this puts the saved device into the edit field even when it is not among
    // the listed ports. With no completer and NoInsert, the name is not added to the list.
    m_port->setCurrentText(current.device);
    // Wide enough for the paths a sensor is found by (a USB bridge by its serial number, the
    // simulated sensor's link); a longer one shows its start, where it can be told apart.
    m_port->setMinimumContentsLength(kPortFieldCharacters);
    m_port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A path longer than the field is shown from its start rather than scrolled to its end.
    m_port->lineEdit()->setCursorPosition(0);

    m_baudRate = new QComboBox;
    m_baudRate->setObjectName(QStringLiteral("BaudBox"));
    for (qint32 rate : kBaudRates)
        m_baudRate->addItem(QString::number(rate), rate);

    m_dataBits = choiceBox("DataBitsBox", {{"8", QSerialPort::Data8},
                                           {"7", QSerialPort::Data7},
                                           {"6", QSerialPort::Data6},
                                           {"5", QSerialPort::Data5}});
    m_stopBits = choiceBox("StopBitsBox", {{"1", QSerialPort::OneStop},
                                           {"1.5", QSerialPort::OneAndHalfStop},
                                           {"2", QSerialPort::TwoStop}});
    m_parity = choiceBox("ParityBox", {{"none", QSerialPort::NoParity},
                                       {"odd", QSerialPort::OddParity},
                                       {"even", QSerialPort::EvenParity},
                                       {"mark", QSerialPort::MarkParity},
                                       {"space", QSerialPort::SpaceParity}});
    m_flowControl = choiceBox("FlowControlBox", {{"none", QSerialPort::NoFlowControl},
                                                 {"software", QSerialPort::SoftwareControl},
                                                 {"hardware", QSerialPort::HardwareControl}});

    // Selection runs only after every box is filled, so a setting missing from a list is appended
    // after the listed entries.
    selectValue(m_baudRate, current.baudRate);
    selectValue(m_dataBits, current.dataBits);
    selectValue(m_stopBits, current.stopBits);
    selectValue(m_parity, current.parity);
    selectValue(m_flowControl, current.flowControl);

    auto *group = new QGroupBox(QStringLiteral(" Settings "));
    auto *form = new QFormLayout(group);
    // The order of these pairs is the order of the form's rows. One text serves as both the row
    // label and the field's accessible name.
    const std::pair<const char *, QComboBox *> fields[] = {
        {"Port", m_port},          {"Baud rate", m_baudRate}, {"Data bits", m_dataBits},
        {"Stop bits", m_stopBits}, {"Parity", m_parity},      {"Flow control", m_flowControl},
    };
    for (const auto &[label, box] : fields) {
        // Screen readers and desktop automation find each field by its label.
        box->setAccessibleName(QLatin1String(label));
        form->addRow(QLatin1String(label), box);
    }

    m_ok = new QPushButton(QStringLiteral("OK"));
    m_ok->setObjectName(QStringLiteral("OkButton"));
    // Pressing Enter in any field accepts the dialog.
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
}

LinkSettings SerialSettingsDialog::settings() const
{
    LinkSettings chosen;
    // Trimmed so that stray spaces around a typed path do not become part of the device name. An
    // empty field gives an empty device.
    chosen.device = m_port->currentText().trimmed();
    // Each value comes from item data, so an entry appended by selectValue round-trips unchanged.
    chosen.baudRate = m_baudRate->currentData().toInt();
    chosen.dataBits = QSerialPort::DataBits(m_dataBits->currentData().toInt());
    chosen.stopBits = QSerialPort::StopBits(m_stopBits->currentData().toInt());
    chosen.parity = QSerialPort::Parity(m_parity->currentData().toInt());
    chosen.flowControl = QSerialPort::FlowControl(m_flowControl->currentData().toInt());
    return chosen;
}

std::optional<LinkSettings> SerialSettingsPrompt::ask(const LinkSettings &current, QWidget *parent)
{
    // exec() blocks in its own event loop until OK or Cancel. Closing the window counts as
    // rejection and yields no value, leaving the caller's settings as they were.
    SerialSettingsDialog dialog(current, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}

} // namespace vora
