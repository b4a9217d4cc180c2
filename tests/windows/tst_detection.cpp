/*
 * Drives the detection window's port scan against fake device lists and real pseudo-terminals,
 * then checks the window's lines, the serial link's device and state, the window's look and its
 * menu entries. Each test starts from a fresh Station, whose device names and failure text the
 * scan reads, and two opened pseudo-terminal pairs. The main window's link is pointed at the
 * second pair before each scan. The data rows write SENSOR and OTHER for the two terminals' paths,
 * and scan() substitutes them in both the device names and the expected lines.
 */
#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"
#include "unit1.h"
#include "unit3.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;

namespace {

// Expected, followed by kDriver, as the last two lines of every row where no listed device is
// assigned to the sensor; the row whose assigned port cannot be opened does not end with them.
const QString kNotFound = QStringLiteral("Nie znaleziono sensora VORA, użyj portu bluetooth ");
// The driver line embeds TForm3::kDriverPage between fixed text, so the expectation follows that
// constant.
const QString kDriver = QStringLiteral("lub zainstaluj sterownik:  ") + QLatin1String(TForm3::kDriverPage)
                        + QStringLiteral("  ");

// Reads the detection window's list from top to bottom, which is the order the expected lines are
// compared in.
QStringList listLines()
{
    QStringList lines;
    for (int i = 0; i < Form3->ListBoxPorts->count(); ++i)
        lines << Form3->ListBoxPorts->item(i)->text();
    return lines;
}

} // namespace

class DetectionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void scan_data();
    void scan();
    void windowLayout();
    void menuEntriesShowTheWindow();

private:
    // Made anew for each test, so one row's device list and failure text never reach the next row.
    std::unique_ptr<Station> m_station;
    std::unique_ptr<PtyPair> m_sensor;   ///< the port behind every "Silicon Labs" device named SENSOR
    std::unique_ptr<PtyPair> m_other;    ///< a port the link may be open on before the scan
};

void DetectionTest::init()
{
    m_station = std::make_unique<Station>();
    m_sensor = std::make_unique<PtyPair>();
    VORA_VERIFY_OPENED(*m_sensor);
    m_other = std::make_unique<PtyPair>();
    VORA_VERIFY_OPENED(*m_other);
}

void DetectionTest::cleanup()
{
    m_station.reset();
    m_sensor.reset();
    m_other.reset();
}

void DetectionTest::scan_data()
{
    // SENSOR stands for the sensor's pseudo-terminal, OTHER for another one; a line ending in "..."
    // is compared up to there (the system adds its own reason).
    QTest::addColumn<QStringList>("devices");
    // Empty for a normal enumeration; otherwise the text the scan reports after its error prefix,
    // as in the last row.
    QTest::addColumn<QString>("failure");
    // Whether the link is already open on OTHER when the scan begins; those rows expect the scan
    // to close it and report that first.
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<QStringList>("lines");
    // The link's device after the scan. It is OTHER wherever no sensor is assigned, because scan()
    // points the link there beforehand.
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("activeAfter");

    const QString nf = kNotFound, dr = kDriver;
    QTest::newRow("no devices, link closed")
        << QStringList{} << QString() << false
        << QStringList{"Brak aktywnych portów COM.", nf, dr} << "OTHER" << false;
    QTest::newRow("link open, no sensor")
        << QStringList{} << QString() << true
        << QStringList{"Zamknięto istniejące połączenie LazSerial.", nf, dr} << "OTHER" << false;
    QTest::newRow("link open, only a plain port")
        << QStringList{"Communications Port (ttyS0)"} << QString() << true
        << QStringList{"Zamknięto istniejące połączenie LazSerial.", "Communications Port (ttyS0)", nf, dr}
        << "OTHER" << false;
    QTest::newRow("plain port, then the sensor")
        << QStringList{"Communications Port (ttyS0)", "Silicon Labs CP210x UART Bridge (SENSOR)"} << QString()
        << false
        << QStringList{"Communications Port (ttyS0)", "Silicon Labs CP210x UART Bridge (SENSOR)",
                       "Do sensora VORA automatycznie przypisano SENSOR", "VORA sensor połączono z portem: SENSOR"}
        << "SENSOR" << true;
    QTest::newRow("sensor while the link is open elsewhere")
        << QStringList{"Silicon Labs CP210x UART Bridge (SENSOR)"} << QString() << true
        << QStringList{"Zamknięto istniejące połączenie LazSerial.", "Silicon Labs CP210x UART Bridge (SENSOR)",
                       "Do sensora VORA automatycznie przypisano SENSOR", "VORA sensor połączono z portem: SENSOR"}
        << "SENSOR" << true;
    // With SENSOR listed before OTHER, the assignment and connection lines follow SENSOR's line.
    // OTHER is still listed afterwards but gets no lines of its own, so the link ends on SENSOR.
    QTest::newRow("two sensors: only the first is used")
        << QStringList{"Silicon Labs CP210x UART Bridge (SENSOR)", "Silicon Labs CP210x UART Bridge (OTHER)"}
        << QString() << false
        << QStringList{"Silicon Labs CP210x UART Bridge (SENSOR)", "Do sensora VORA automatycznie przypisano SENSOR",
                       "VORA sensor połączono z portem: SENSOR", "Silicon Labs CP210x UART Bridge (OTHER)"}
        << "SENSOR" << true;
    // ttyVORA404 is neither pair's path, so opening it fails: the device is still assigned but the
    // link stays inactive.
    QTest::newRow("sensor port that cannot be opened")
        << QStringList{"Silicon Labs CP210x UART Bridge (ttyVORA404)"} << QString() << false
        << QStringList{"Silicon Labs CP210x UART Bridge (ttyVORA404)",
                       "Do sensora VORA automatycznie przypisano ttyVORA404",
                       "Błąd otwierania portu ttyVORA404: Could not open device /dev/ttyVORA404..."}
        << "ttyVORA404" << false;
    // The name has ")" before "(", so no port is taken from it and the row ends like one with no
    // sensor.
    QTest::newRow("closing bracket before the opening one")
        << QStringList{"Silicon Labs )odd( bridge"} << QString() << false
        << QStringList{"Silicon Labs )odd( bridge", nf, dr} << "OTHER" << false;
    QTest::newRow("maker's name is case-sensitive")
        << QStringList{"silicon labs CP210x (SENSOR)"} << QString() << false
        << QStringList{"silicon labs CP210x (SENSOR)", nf, dr} << "OTHER" << false;
    QTest::newRow("enumeration fails")
        << QStringList{} << QStringLiteral("Nie można połączyć z usługą urządzeń") << false
        << QStringList{"Błąd: Nie można połączyć z usługą urządzeń", nf, dr} << "OTHER" << false;
}

void DetectionTest::scan()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, failure);
    QFETCH(bool, openBefore);
    QFETCH(QStringList, lines);
    QFETCH(QString, device);
    QFETCH(bool, activeAfter);

    // The text is taken by value, so each call rewrites a copy. SENSOR is replaced before OTHER.
    auto real = [&](QString text) {
        return text.replace(QLatin1String("SENSOR"), m_sensor->slavePath())
            .replace(QLatin1String("OTHER"), m_other->slavePath());
    };
    for (QString &name : devices)
        name = real(name);
    // These are what the scan's enumeration sees; every row except the last leaves failure empty.
    m_station->devices.names = devices;
    m_station->devices.failure = failure;

    vora::SerialLink &link = *Form1->LazSerial1;
    // Pointing the link at OTHER first lets the no-sensor rows show that the scan left the device
    // unchanged.
    link.setDevice(m_other->slavePath());
    if (openBefore) {
        // The open must report an empty message and leave the link active, so that the scan has a
        // connection to close.
        QCOMPARE(thrownMessage([&] { link.open(); }), QString());
        QVERIFY(link.active());
    }

    Form3->ButtonScanClick();

    const QStringList seen = listLines();
    // The sizes are compared first so that the index loop below never reads past the end of seen.
    QCOMPARE(seen.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString want = real(lines[i]);
        // For an expected line ending in "...", chopped(3) drops the dots, and the seen line only
        // has to begin with what remains.
        if (want.endsWith(QLatin1String("...")))
            QVERIFY2(seen[i].startsWith(want.chopped(3)), qPrintable(seen[i]));
        else
            QCOMPARE(seen[i], want);
    }
    QCOMPARE(link.device(), real(device));
    QCOMPARE(link.active(), activeAfter);
    // In every row the scan must leave Timer1 stopped and the detection window hidden.
    QVERIFY(!Form1->Timer1->isActive());
    QVERIFY(!Form3->isVisible());

    if (activeAfter) {
        // The open was real: frames from the sensor's port arrive.
        QVERIFY(m_sensor->write("YY1234T5678E"));
        QTRY_VERIFY(link.dataWaiting());
    }
}

void DetectionTest::windowLayout()
{
    Form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form3));
    QCOMPARE(Form3->windowTitle(), QStringLiteral("Wykryj VORA sensor"));
    QCOMPARE(Form3->windowType(), Qt::Tool);
    // The exact size, position, palette and child geometry are pinned, so any layout change must
    // update these numbers.
    QCOMPARE(Form3->size(), QSize(452, 486));
    QCOMPARE(Form3->pos(), QPoint(847, 53));
    QCOMPARE(Form3->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(Form3->ListBoxPorts->geometry(), QRect(5, 5, 440, 299));
    QCOMPARE(Form3->ButtonScan->geometry(), QRect(69, 309, 312, 40));
    QCOMPARE(Form3->ButtonScan->text(), QStringLiteral("Skanuj porty w poszukiwaniu sensora VORA"));
    QCOMPARE(Form3->Image1->geometry(), QRect(5, 360, 331, 119));
    QVERIFY(Form3->Image1->hasScaledContents());
    // The pixmap is 554 by 189 but is shown scaled into the 331 by 119 label.
    QCOMPARE(Form3->Image1->pixmap().size(), QSize(554, 189));
    QCOMPARE(Form3->ListBoxPorts->font().pixelSize(), 11);
    QCOMPARE(Form3->ButtonScan->font().pixelSize(), 16);

    // The scan button runs the scan.
    QTest::mouseClick(Form3->ButtonScan, Qt::LeftButton);
    QCOMPARE(listLines(), (QStringList{"Brak aktywnych portów COM.", kNotFound, kDriver}));
}

void DetectionTest::menuEntriesShowTheWindow()
{
    // The about entry shows the window without scanning, so its list stays empty.
    Form1->MenuAbout->trigger();
    QVERIFY(Form3->isVisible());
    QCOMPARE(Form3->ListBoxPorts->count(), 0);
    // Hidden so that the next check sees the window shown again by the detect entry.
    Form3->hide();

    // The detect entry both shows the window and runs a scan.
    Form1->MenuDetect->trigger();
    QVERIFY(Form3->isVisible());
    QCOMPARE(listLines(), (QStringList{"Brak aktywnych portów COM.", kNotFound, kDriver}));
}

QTEST_MAIN(DetectionTest)
#include "tst_detection.moc"
