// The sharing window: off at every start with nothing listening, and on the switch a listening
// server, a fresh join code, this computer's addresses with their QR codes, and the devices
// counted as they come and go; off again closes every connection at once.

#include "fakes.h"
#include "keptruns.h"
#include "motionanalysis.h"
#include "unit1.h"
#include "unit4.h"
#include "shareserver.h"
#include "unit6.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QLabel>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

class TestUnit6 : public QObject {
    Q_OBJECT
private slots:
    void switchOnAndOff()
    {
        vora::MotionAnalysis analysis;
        TForm6 form(analysis);
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("Udostępnianie klasie"));
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(!form.server->isListening());
        QVERIFY(form.Label2->isHidden());
        QCOMPARE(form.Panel1->findChildren<QLabel *>().size(), 0);

        form.CheckBox1->click();
        QVERIFY(form.server->isListening());
        const QString code = form.server->joinCode();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch());
        QCOMPARE(form.Label2->text(), QStringLiteral("Kod dołączenia: %1 %2").arg(code.left(3), code.mid(3)));
        QCOMPARE(form.Label3->text(), QStringLiteral("Połączone urządzenia: 0"));
        const QStringList addresses = TForm6::addresses(form.server->port());
        for (int i = 0; i < addresses.size(); ++i) {
            QVERIFY(addresses[i].endsWith(QStringLiteral(":%1/").arg(form.server->port())));
            auto *text = form.Panel1->findChild<QLabel *>(QStringLiteral("Address%1").arg(i));
            QVERIFY(text);
            QCOMPARE(text->text(), addresses[i]);
            auto *qr = form.Panel1->findChild<QLabel *>(QStringLiteral("Qr%1").arg(i));
            QVERIFY(qr);
            // Large enough to scan from a desk: at least 21 modules plus the quiet zone, 8 px each.
            QVERIFY(qr->pixmap().width() >= (21 + 8) * 8);
        }

        // A device following the run is counted, and the switch-off drops it at once.
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, form.server->port());
        QVERIFY(device.waitForConnected(5000));
        device.write("GET /join?kod=" + code.toLatin1() + " HTTP/1.1\r\n\r\n");
        QByteArray got;
        QVERIFY(QTest::qWaitFor([&] { got += device.readAll(); return got.contains("\r\n\r\n"); }, 5000));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("vora=([0-9a-f]+)")).match(QString::fromLatin1(got));
        QVERIFY(m.hasMatch());
        device.write("GET /events HTTP/1.1\r\nCookie: vora=" + m.captured(1).toLatin1() + "\r\n\r\n");
        QTRY_COMPARE(form.Label3->text(), QStringLiteral("Połączone urządzenia: 1"));

        form.CheckBox1->click();
        QVERIFY(!form.server->isListening());
        QVERIFY(form.Label2->isHidden());
        QCOMPARE(form.Panel1->findChildren<QLabel *>().size(), 0);
        QVERIFY(QTest::qWaitFor([&] { return device.state() == QAbstractSocket::UnconnectedState; }, 1000));

        // Each switch-on draws the code afresh (a repeat is one chance in a million a time).
        QStringList codes;
        for (int i = 0; i < 3; ++i) {
            form.CheckBox1->click();
            codes << form.server->joinCode();
            form.CheckBox1->click();
        }
        codes.removeDuplicates();
        QVERIFY(codes.size() >= 2);
    }

    // In the station, the entry opens the window, and the page gets the runs the analysis window keeps.
    void stationSharesItsKeptRuns()
    {
        vora::test::Station station;
        auto *menu = Form1->findChild<QMenu *>(QStringLiteral("MenuAnalysis"));
        QVERIFY(menu);
        auto *entry = Form1->findChild<QAction *>(QStringLiteral("MenuShare"));
        QVERIFY(entry && menu->actions().contains(entry));
        entry->trigger();
        QVERIFY(Form6->isVisible());
        QVERIFY(!Form6->server->isListening());
        for (int i = 0; i < 50; ++i)
            Form4->addMeasurement(1000 + i * 100, 1.0 + i * 0.01);
        Form4->clearRun();
        QCOMPARE(Form4->Panel2->runs().size(), std::size_t(1));

        Form6->CheckBox1->click();
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, Form6->server->port());
        QVERIFY(device.waitForConnected(5000));
        QByteArray got;
        device.write("GET /join?kod=" + Form6->server->joinCode().toLatin1() + " HTTP/1.1\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { got += device.readAll(); return got.contains("\r\n\r\n"); }, 5000));
        const QString cookie = QRegularExpression(QStringLiteral("vora=[0-9a-f]+")).match(QString::fromLatin1(got)).captured(0);
        got.clear();
        device.write("GET /serie HTTP/1.1\r\nCookie: " + cookie.toLatin1() + "\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { got += device.readAll(); return got.endsWith("]"); }, 5000));
        const KeptRun &kept = *Form4->Panel2->runs().front();
        QVERIFY(got.contains("\"name\":\"" + kept.name.toUtf8() + "\",\"colour\":\"" + kept.colour.name().toLatin1() + "\""));
        QVERIFY(got.contains("\"n\":50}"));
    }

    void qrCodeIsSquareWithQuietZone()
    {
        const QImage image = TForm6::qrCode(QStringLiteral("http://192.168.10.23:8080/"), 4);
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        QCOMPARE(image.width() % 4, 0);
        // White around, the finder pattern's black corner just inside it.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(image.pixelColor(4 * 4 - 1, 4 * 4 - 1), QColor(Qt::white));
        QCOMPARE(image.pixelColor(4 * 4, 4 * 4), QColor(Qt::black));
    }
};

QTEST_MAIN(TestUnit6)
#include "tst_unit6.moc"
