// The main window never looks as if it measures while it does not: after each thing a class
// does to the link and the timer, the caption, the start/stop button, the live fields and the
// notice say what really happens, and the next frame is stored exactly when it says so.

#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"
#include "unit1.h"
#include "unit3.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;

namespace {

/// The notices that say the sensor is lost, as the user would see them.
QList<QMessageBox *> lostNotices()
{
    QList<QMessageBox *> shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("SensorLostBox") && window->isVisible())
            shown << static_cast<QMessageBox *>(window);
    }
    return shown;
}

bool liveFieldsLookLive()
{
    return Form1->Edit5->isEnabled() && Form1->Edit4->isEnabled() && Form1->Edit3->isEnabled()
        && Form1->Edit2->isEnabled() && Form1->Edit1->isEnabled();
}

} // namespace

class LinkStateTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void screenSaysWhatTheStationDoes_data();
    void screenSaysWhatTheStationDoes();
    void looseCableKeepsOneNoticeThatClosesOnceTheLinkHolds();

private:
    /// Runs one step of a row: see the _data function for the words.
    void step(const QString &what);
    void plugIn();
    void unplug();
    /// Whether a frame the sensor sends now reaches the store within `withinMs`.
    bool nextFrameIsStored(int withinMs);

    std::unique_ptr<Station> m_station;
    std::unique_ptr<PtyPair> m_sensor;
    QTemporaryDir m_dir;
    QString m_device;  ///< the sensor's port, a name that goes when it is unplugged
    int32_t m_clock = 1000;  ///< the sensor's clock, ms
};

void LinkStateTest::init()
{
    m_station = std::make_unique<Station>();
    m_device = m_dir.filePath(QStringLiteral("ttyVORA"));
    plugIn();
    Form1->LazSerial1->applySettings({m_device});
    Form1->TrackBar1->setValue(20);
    m_station->confirm.answer = true;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

void LinkStateTest::cleanup()
{
    m_station.reset();
    m_sensor.reset();
}

void LinkStateTest::plugIn()
{
    m_sensor = std::make_unique<PtyPair>(m_device);
    VORA_VERIFY_OPENED(*m_sensor);
}

void LinkStateTest::unplug()
{
    m_sensor->hangUp();
    QTRY_VERIFY(Form1->LazSerial1->lost());
}

void LinkStateTest::step(const QString &what)
{
    if (what == QLatin1String("connect")) {  // Ustawienia portu, the sensor's port confirmed
        m_station->linkSettings.confirmed = Form1->LazSerial1->settings();
        m_station->linkSettings.confirmed->device = m_device;
        QCOMPARE(thrownMessage([] { Form1->Button1Click(); }), QString());
    } else if (what == QLatin1String("setup cancelled")) {
        m_station->linkSettings.confirmed.reset();
        QCOMPARE(thrownMessage([] { Form1->Button1Click(); }), QString());
    } else if (what == QLatin1String("missing port")) {
        m_station->linkSettings.confirmed = Form1->LazSerial1->settings();
        m_station->linkSettings.confirmed->device = m_dir.filePath(QStringLiteral("no-such-port"));
        QVERIFY(thrownMessage([] { Form1->Button1Click(); }).startsWith(QStringLiteral("Could not open device")));
    } else if (what == QLatin1String("toggle")) {
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    } else if (what == QLatin1String("scan")) {  // Ustawienia → Wykryj sensor VORA, none found
        Form1->MenuDetect->trigger();
        Form3->hide();
    } else if (what == QLatin1String("long stop")) {
        // Half a minute of frames while stopped: more than the link holds.
        for (int i = 0; i < 400; ++i) {
            QVERIFY(m_sensor->write("YY1000T" + QByteArray::number(m_clock += 100) + "E"));
            if (i % 20 == 0)
                QTest::qWait(5);
        }
        QTest::qWait(100);
    } else if (what == QLatin1String("unplug")) {
        unplug();
    } else if (what == QLatin1String("plug in")) {
        plugIn();
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->LazSerial1->lost(), 2000);
    } else {
        QFAIL(qPrintable(QStringLiteral("no step ") + what));
    }
}

bool LinkStateTest::nextFrameIsStored(int withinMs)
{
    const int32_t before = Form1->store.count();
    if (m_sensor->isOpen())
        m_sensor->write("YY1500T" + QByteArray::number(m_clock += 100) + "E");
    QDeadlineTimer deadline(withinMs);
    while (Form1->store.count() == before && !deadline.hasExpired())
        QTest::qWait(10);
    return Form1->store.count() > before && Form1->store.time(Form1->store.count()) == m_clock;
}

void LinkStateTest::screenSaysWhatTheStationDoes_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("link");     // "open", "lost" or "closed"
    QTest::addColumn<QString>("caption");  // the window's; DEVICE stands for the sensor's port
    QTest::addColumn<QString>("button");   // Button3's
    QTest::addColumn<bool>("live");        // the distance and clock fields are not greyed
    QTest::addColumn<QString>("notice");   // what the lost-sensor notice says; empty: none up
    QTest::addColumn<bool>("stored");      // the next frame the sensor sends is measured

    const QString lost = QStringLiteral("VORA – brak sensora (DEVICE)");
    const QString none = QStringLiteral("VORA – brak połączenia");
    const QString back = QStringLiteral("przywrócone samo");
    const QString waits = QStringLiteral("ruszy po naciśnięciu przycisku Start");
    using L = QStringList;
    QTest::newRow("connected") << L{"connect"} << "open" << "VORA" << "S&TOP" << true << "" << true;
    QTest::newRow("stopped") << L{"connect", "toggle", "toggle", "toggle"} << "open" << "VORA" << "S&tart"
                             << false << "" << false;
    QTest::newRow("start after a long stop")
        << L{"connect", "toggle", "long stop", "toggle"} << "open" << "VORA" << "S&top" << true << ""
        << true;
    QTest::newRow("scan while measuring") << L{"connect", "scan"} << "closed" << none << "S&TOP" << false << ""
                                          << false;
    QTest::newRow("missing port while measuring")
        << L{"connect", "missing port"} << "closed" << none << "S&TOP" << false << "" << false;
    QTest::newRow("setup cancelled while stopped")
        << L{"connect", "toggle", "toggle", "toggle", "setup cancelled"} << "open" << "VORA" << "S&top" << true
        << "" << true;
    QTest::newRow("unplugged while measuring") << L{"connect", "unplug"} << "lost" << lost << "S&TOP" << false
                                               << back << false;
    QTest::newRow("unplugged while stopped") << L{"connect", "toggle", "toggle", "toggle", "unplug"} << "lost"
                                             << lost << "S&tart" << false << waits << false;
    QTest::newRow("unplugged, then stopped") << L{"connect", "toggle", "toggle", "unplug", "toggle"} << "lost"
                                             << lost << "S&tart" << false << waits << false;
    QTest::newRow("back while measuring") << L{"connect", "unplug", "plug in"} << "open" << "VORA" << "S&TOP"
                                          << true << back << true;
    QTest::newRow("back while stopped") << L{"connect", "toggle", "toggle", "toggle", "unplug", "plug in"}
                                        << "open" << "VORA" << "S&tart" << false << waits << false;
}

void LinkStateTest::screenSaysWhatTheStationDoes()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, link);
    QFETCH(QString, caption);
    QFETCH(QString, button);
    QFETCH(bool, live);
    QFETCH(QString, notice);
    QFETCH(bool, stored);

    for (const QString &what : steps) {
        step(what);
        if (QTest::currentTestFailed())
            return;
    }

    const vora::SerialLink &serial = *Form1->LazSerial1;
    QCOMPARE(QString::fromLatin1(serial.active() ? (serial.lost() ? "lost" : "open") : "closed"), link);
    QCOMPARE(Form1->windowTitle(), QString(caption).replace(QLatin1String("DEVICE"), m_device));
    QCOMPARE(Form1->Button3->text(), button);
    QCOMPARE(liveFieldsLookLive(), live);
    const QList<QMessageBox *> notices = lostNotices();
    QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty()) {
        QVERIFY2(notices.first()->text().contains(notice), qPrintable(notices.first()->text()));
        QVERIFY(notices.first()->text().contains(m_device));
    }
    // A greyed field never changes: nothing is measured behind it.
    QCOMPARE(nextFrameIsStored(stored ? 2000 : 300), stored);
}

void LinkStateTest::looseCableKeepsOneNoticeThatClosesOnceTheLinkHolds()
{
    step(QStringLiteral("connect"));
    Form1->activateWindow();
    QTRY_VERIFY(Form1->isActiveWindow());
    Form1->Edit7->setFocus();

    // The cable comes and goes every few hundred milliseconds: one notice, never closed between.
    step(QStringLiteral("unplug"));
    QTRY_COMPARE(lostNotices().size(), 1);
    const QPointer<QMessageBox> notice = lostNotices().first();
    QVERIFY(notice->testAttribute(Qt::WA_ShowWithoutActivating));
    for (int i = 0; i < 3; ++i) {
        step(QStringLiteral("plug in"));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("VORA"));
        QTest::qWait(300);
        QVERIFY(notice && notice->isVisible());
        step(QStringLiteral("unplug"));
        QCOMPARE(lostNotices(), QList<QMessageBox *>{notice.data()});
    }

    // Once the sensor has stayed for a second, the notice goes by itself.
    step(QStringLiteral("plug in"));
    QTest::qWait(700);
    QVERIFY(notice && notice->isVisible());
    // Someone clicked it meanwhile: the keyboard goes back to the period field when it closes.
    notice->activateWindow();
    QTRY_VERIFY(notice->isActiveWindow());
    QTRY_VERIFY_WITH_TIMEOUT(notice.isNull() || !notice->isVisible(), 1500);
    QTRY_VERIFY(Form1->isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), Form1->Edit7);
    QVERIFY(nextFrameIsStored(2000));
}

QTEST_MAIN(LinkStateTest)
#include "tst_linkstate.moc"
