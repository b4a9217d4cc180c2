// The link's "Setup" dialog, shown for real offscreen and answered the way a user would.

#include "devicelist.h"
#include "ptypair.h"
#include "serialsettingsdialog.h"
#include "thrown.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using vora::LinkSettings;
using vora::SerialSettingsDialog;
using vora::SerialSettingsPrompt;

namespace vora {
/// Shown when two settings differ.
char *toString(const LinkSettings &settings)
{
    // QTest prints this when a QCOMPARE on two LinkSettings fails, and frees the returned string
    // with delete[], hence qstrdup; the enum fields are shown as their integer values.
    return qstrdup(qPrintable(QStringLiteral("{%1, %2 baud, data %3, stop %4, parity %5, flow %6}")
                                  .arg(settings.device)
                                  .arg(settings.baudRate)
                                  .arg(int(settings.dataBits))
                                  .arg(int(settings.stopBits))
                                  .arg(int(settings.parity))
                                  .arg(int(settings.flowControl))));
}
} // namespace vora

namespace {

/// The values shown differ from the sensor's in every field.
const LinkSettings kShown{QStringLiteral("/tmp/vora-sensor"), 9600, QSerialPort::Data7, QSerialPort::TwoStop,
                          QSerialPort::OddParity, QSerialPort::SoftwareControl};

// Collects the item texts in list order, so the comparison in fieldsOfferTheirChoices checks the
// order as well as the contents; an empty box gives an empty list.
QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

/// Asks `prompt` and, once its dialog is up, lets `answer` play the user.
std::optional<LinkSettings> askAndAnswer(const LinkSettings &current, const std::function<void(QDialog *)> &answer)
{
    // Set only when the dialog was found and exposed, so the warning below tells a dialog that
    // never appeared apart from a wrong answer.
    bool answered = false;
    // The zero-delay timer fires on a later event loop pass; if ask shows its dialog modally, that
    // pass comes while the dialog is up and is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // If the dialog does not become exposed within the default wait, it is rejected so that
        // ask returns rather than blocking the test run.
        if (dialog && QTest::qWaitForWindowExposed(dialog)) {
            answered = true;
            answer(dialog);
        } else if (dialog) {
            dialog->reject();
        }
    });
    SerialSettingsPrompt prompt;
    // No parent widget is given, so the dialog stands alone.
    const std::optional<LinkSettings> result = prompt.ask(current, nullptr);
    // This only warns; the caller's checks on the returned value decide whether the test fails.
    if (!answered)
        qWarning("the settings dialog did not come up");
    return result;
}

} // namespace

// Each private slot runs as one test function, and each slot ending in _data supplies the rows for
// the slot of the same name without it.
class TestSerialSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void captions();
    void portFieldShowsTheStartOfThePath_data();
    void portFieldShowsTheStartOfThePath();
    void fieldsOfferTheirChoices_data();
    void fieldsOfferTheirChoices();
    void answers_data();
    void answers();
    void confirmedSettingsCloseTheLink();
};

// Builds the dialog without showing it, since only captions, object names and the default button
// are checked.
void TestSerialSettingsDialog::captions()
{
    SerialSettingsDialog dialog(kShown);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
    const auto groups = dialog.findChildren<QGroupBox *>();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first()->title(), QStringLiteral(" Settings "));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("OkButton"))->text(), QStringLiteral("OK"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("CancelButton"))->text(), QStringLiteral("Cancel"));
    // Being the default button lets Return in a field accept the dialog, which the "Return in the
    // field" row of answers relies on.
    QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("OkButton"))->isDefault());
}

void TestSerialSettingsDialog::portFieldShowsTheStartOfThePath_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("whole");  // the whole path fits, not only its start
    QTest::newRow("USB bridge") << "ttyUSB0" << true;
    QTest::newRow("simulated sensor") << "/tmp/vora-sensor" << true;
    QTest::newRow("Bluetooth port") << "/dev/rfcomm0" << true;
    QTest::newRow("a folder's serial/sensor") << "/home/uczen/pomiary/serial/sensor" << true;
    QTest::newRow("a USB bridge by its serial number")
        << "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0" << false;
}

// Each row puts one device path into the port field and checks that the field starts at the first
// character.
void TestSerialSettingsDialog::portFieldShowsTheStartOfThePath()
{
    QFETCH(QString, device);
    QFETCH(bool, whole);
    LinkSettings shown = kShown;
    shown.device = device;
    SerialSettingsDialog dialog(shown);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QLineEdit *field = dialog.findChild<QComboBox *>(QStringLiteral("PortBox"))->lineEdit();
    QCOMPARE(field->text(), device);
    // What the field shows: from the first character on, as far as its width reaches.
    const QRect room = field->rect().adjusted(4, 0, -4, 0);
    // The cursor rectangle lying near the left edge means the text is not scrolled, so its start
    // is visible.
    QCOMPARE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() <= room.left() + 2, true);
    const int needed = field->fontMetrics().horizontalAdvance(device);
    // For the short paths the text width fits the room, while the long by-id path does not, so
    // that row checks the start stays visible even when the end is cut off.
    QCOMPARE(needed <= room.width(), whole);
}

void TestSerialSettingsDialog::fieldsOfferTheirChoices_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("shown");  // the text showing kShown

    // The port list must equal what serialPortsInOrder gives, in the same order; the expected text
    // "/tmp/vora-sensor" is kShown.device, shown even if it is not among the listed ports.
    QStringList ports;
    for (const QSerialPortInfo &port : vora::serialPortsInOrder())
        ports.append(port.portName());
    QTest::newRow("port") << "PortBox" << "Port" << ports << "/tmp/vora-sensor";
    // kShown's 9600 baud must be the selected item.
    QTest::newRow("baud rate") << "BaudBox" << "Baud rate"
                               << QStringList{"110",   "300",   "600",    "1200",   "2400",   "4800",
                                              "9600",  "14400", "19200",  "38400",  "56000",  "57600",
                                              "115200", "128000", "230400", "256000", "460800", "921600"}
                               << "9600";
    // Listed from 8 down to 5; kShown's Data7 appears as "7".
    QTest::newRow("data bits") << "DataBitsBox" << "Data bits" << QStringList{"8", "7", "6", "5"} << "7";
    // TwoStop appears as "2".
    QTest::newRow("stop bits") << "StopBitsBox" << "Stop bits" << QStringList{"1", "1.5", "2"} << "2";
    // OddParity appears as "odd".
    QTest::newRow("parity") << "ParityBox" << "Parity" << QStringList{"none", "odd", "even", "mark", "space"} << "odd";
    // SoftwareControl appears as "software".
    QTest::newRow("flow control") << "FlowControlBox" << "Flow control"
                                  << QStringList{"none", "software", "hardware"} << "software";
}

void TestSerialSettingsDialog::fieldsOfferTheirChoices()
{
    QFETCH(QString, objectName);
    QFETCH(QString, label);
    QFETCH(QStringList, choices);
    QFETCH(QString, shown);

    SerialSettingsDialog dialog(kShown);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto *box = dialog.findChild<QComboBox *>(objectName);
    // Checked before use, so a wrong object name fails the row instead of dereferencing null.
    QVERIFY(box);
    QCOMPARE(itemTexts(box), choices);
    QCOMPARE(box->currentText(), shown);
    QCOMPARE(box->accessibleName(), label);
    const auto *form = dialog.findChild<QFormLayout *>();
    // labelForField takes a non-const widget, hence the const_cast; the row fails if the form
    // holds no QLabel for this box.
    const auto *caption = qobject_cast<QLabel *>(form->labelForField(const_cast<QComboBox *>(box)));
    QVERIFY(caption);
    QCOMPARE(caption->text(), label);
    QCOMPARE(caption->buddy(), box);  // a click on the caption, or its mnemonic, reaches the field
}

void TestSerialSettingsDialog::answers_data()
{
    QTest::addColumn<QString>("typedPort");  // typed over the port field; empty leaves it
    QTest::addColumn<QStringList>("choices"); // objectName=text pairs picked from the lists
    QTest::addColumn<QString>("confirm");     // "OK", "Return" or "Cancel"
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<LinkSettings>("expected");

    // changed differs from kShown in every field, and the device typed plus everyChoice pick
    // exactly its values.
    const LinkSettings changed{QStringLiteral("ttyUSB3"), 921600, QSerialPort::Data5, QSerialPort::OneAndHalfStop,
                               QSerialPort::SpaceParity, QSerialPort::HardwareControl};
    const QStringList everyChoice{"BaudBox=921600", "DataBitsBox=5", "StopBitsBox=1.5", "ParityBox=space",
                                  "FlowControlBox=hardware"};
    // With nothing typed or picked, OK must hand back kShown unchanged.
    QTest::newRow("OK, nothing changed") << "" << QStringList{} << "OK" << true << kShown;
    QTest::newRow("OK, every field changed") << "ttyUSB3" << everyChoice << "OK" << true << changed;
    // Listed ports start with "ttyS"; what was typed must not grow into one of them.
    const auto shownWithPort = [](const char *port) {
        LinkSettings settings = kShown;
        settings.device = QLatin1String(port);
        return settings;
    };
    QTest::newRow("typed name that starts a listed one")
        << "ttyS" << QStringList{} << "OK" << true << shownWithPort("ttyS");
    // Return is pressed in the port's line edit, and the default OK button is expected to accept.
    QTest::newRow("typed path, Return in the field")
        << "/dev/pts/7" << QStringList{} << "Return" << true << shownWithPort("/dev/pts/7");
    // The expected value is not compared here, since a cancelled dialog returns no value.
    QTest::newRow("Cancel after changes") << "ttyUSB3" << everyChoice << "Cancel" << false << LinkSettings{};
}

void TestSerialSettingsDialog::answers()
{
    QFETCH(QString, typedPort);
    QFETCH(QStringList, choices);
    QFETCH(QString, confirm);
    QFETCH(bool, accepted);
    QFETCH(LinkSettings, expected);

    // The lambda runs while ask waits for the modal dialog, so every key and click goes to the
    // live dialog.
    const std::optional<LinkSettings> answer = askAndAnswer(kShown, [&](QDialog *dialog) {
        auto *port = dialog->findChild<QComboBox *>(QStringLiteral("PortBox"));
        if (!typedPort.isEmpty()) {
            port->setFocus();
            // Selecting all and pressing Backspace empties the field, then the text is typed one
            // key at a time as a user would, which exercises any completion.
            port->lineEdit()->selectAll();
            QTest::keyClick(port->lineEdit(), Qt::Key_Backspace);
            QTest::keyClicks(port->lineEdit(), typedPort);
        }
        for (const QString &choice : choices) {
            auto *box = dialog->findChild<QComboBox *>(choice.section(u'=', 0, 0));
            // If the text is not listed, findText gives -1, which clears the selection and makes
            // the compared value differ.
            box->setCurrentIndex(box->findText(choice.section(u'=', 1)));
        }
        if (confirm == QLatin1String("Return"))
            QTest::keyClick(port->lineEdit(), Qt::Key_Return);
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>(confirm == QLatin1String("OK") ? "OkButton"
                                                                                               : "CancelButton"),
                              Qt::LeftButton);
        if (dialog->isVisible())  // the answer did not close it: end the wait, the checks below fail
            dialog->done(-1);
    });

    // Accepting must give a value and cancelling must give none.
    QCOMPARE(answer.has_value(), accepted);
    if (accepted)
        QCOMPARE(*answer, expected);
}

void TestSerialSettingsDialog::confirmedSettingsCloseTheLink()
{
    // The pseudo-terminal supplies a real device path that the link can open.
    vora::test::PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    vora::SerialLink link;
    link.setDevice(sensor.slavePath());
    // An empty message is expected, meaning open reported no failure.
    QCOMPARE(vora::test::thrownMessage([&] { link.open(); }), QString());

    // Cancelled: the link stays open with what it had.
    const LinkSettings before = link.settings();
    // Cancelling returns no value, and the link's state must stay exactly as before.
    QVERIFY(!askAndAnswer(link.settings(),
                          [](QDialog *dialog) { dialog->findChild<QPushButton *>("CancelButton")->click(); }));
    QVERIFY(link.active());
    QCOMPARE(link.settings(), before);

    // Only the baud rate is changed, so the device in the answer is the one the link was using.
    const auto answer = askAndAnswer(link.settings(), [](QDialog *dialog) {
        dialog->findChild<QComboBox *>("BaudBox")->setCurrentText(QStringLiteral("57600"));
        dialog->findChild<QPushButton *>("OkButton")->click();
    });
    QVERIFY(answer);
    QCOMPARE(answer->device, sensor.slavePath());  // the device shown is the one handed back
    // Applying confirmed settings leaves the link closed, and it must be opened again to use the
    // new rate.
    link.applySettings(*answer);
    QVERIFY(!link.active());
    QCOMPARE(link.settings().baudRate, 57600);
    // Reopening with 57600 baud must succeed on the same pseudo-terminal.
    QCOMPARE(vora::test::thrownMessage([&] { link.open(); }), QString());
    QVERIFY(link.active());
}

// Creates the QApplication that the widgets need and runs every slot; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestSerialSettingsDialog)
#include "tst_serialsettingsdialog.moc"
