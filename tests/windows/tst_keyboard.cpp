// The station with the keyboard alone: a teacher connects, measures, looks at the chart and
// saves the results without touching the mouse.

#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "unit1.h"
#include "unit2.h"
#include "unit3.h"
#include "unit4.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::test::PtyPair;
using vora::test::Station;

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mainTasksWithKeysOnly();
    void tabSkipsTheFieldsThatOnlyShow();
    void escapeClosesTheOtherWindows_data();
    void escapeClosesTheOtherWindows();

private:
    std::unique_ptr<Station> m_station;
    std::unique_ptr<PtyPair> m_sensor;
};

void KeyboardTest::init()
{
    m_station = std::make_unique<Station>();
    m_sensor = std::make_unique<PtyPair>();
    VORA_VERIFY_OPENED(*m_sensor);
    Form1->show();
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
}

void KeyboardTest::cleanup()
{
    m_station.reset();
    m_sensor.reset();
}

void KeyboardTest::mainTasksWithKeysOnly()
{
    // Connect: Alt+U opens the settings menu, C its "Port COM"; the dialog confirms the sensor.
    vora::LinkSettings chosen = Form1->LazSerial1->settings();
    chosen.device = m_sensor->slavePath();
    m_station->linkSettings.confirmed = chosen;
    QTest::keyClick(Form1, Qt::Key_U, Qt::AltModifier);
    QMenu *settings = Form1->findChild<QMenu *>(QStringLiteral("MenuSettings"));
    QVERIFY(settings);
    QTRY_VERIFY(settings->isVisible());
    QTest::keyClick(settings, Qt::Key_C);
    QTRY_COMPARE(m_station->linkSettings.asked, 1);
    QTRY_VERIFY(Form1->LazSerial1->active());
    QTRY_VERIFY(!settings->isVisible());
    // A window manager gives the keys back to the main window once the menu has gone; without
    // one the closed menu's own activation may still come in late.
    QTest::qWait(100);
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));

    // Start: F5. The sensor's frames are measured.
    Form1->TrackBar1->setValue(20);
    QTest::keyClick(Form1, Qt::Key_F5);

    QVERIFY(Form1->Timer1->isActive());
    for (int i = 0; i < 3; ++i) {
        QVERIFY(m_sensor->write("YY" + QByteArray::number(700 + i) + "T" + QByteArray::number(9000 + i) + "E"));
        QTRY_COMPARE(Form1->store.count(), i + 1);
    }

    // Stop: F6.
    QTest::keyClick(Form1, Qt::Key_F6);
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->store.count(), 3);

    // The chart: F4 shows it, Escape closes it and the main window has the keys again.
    QTest::keyClick(Form1, Qt::Key_F4);
    QTRY_VERIFY(Form2->isVisible());
    Form2->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form2));
    QTest::keyClick(Form2, Qt::Key_Escape);
    QTRY_VERIFY(!Form2->isVisible());
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));

    // Export: Ctrl+S, into the file the save dialog names.
    QTemporaryDir dir;
    m_station->savePath.path = dir.filePath(QStringLiteral("wyniki.csv"));
    QTest::keyClick(Form1, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(m_station->savePath.asked, 1);
    QFile saved(m_station->savePath.path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    QVERIFY2(text.contains("\r\n3; 9002; "), text.constData());

    // The toggle's underlined letter presses it as a click would, a moment later: Alt+T starts
    // measuring (the run is saved: no question) and stops it again.
    QTest::keyClick(Form1, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(Form1->Timer1->isActive());
    QTest::keyClick(Form1, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(!Form1->Timer1->isActive());
    QVERIFY(m_station->confirm.questions.isEmpty());
}

void KeyboardTest::tabSkipsTheFieldsThatOnlyShow()
{
    // Twice round every control the keyboard reaches: never a field the station only writes.
    const QList<QLineEdit *> shown{Form1->Edit5, Form1->Edit4, Form1->Edit3, Form1->Edit2, Form1->Edit1,
                                   Form1->Edit9};
    Form1->Button1->setFocus();
    QTRY_VERIFY(Form1->Button1->hasFocus());
    QSet<QWidget *> reached;
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(!shown.contains(qobject_cast<QLineEdit *>(focus)), qPrintable(focus->objectName()));
        reached.insert(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // ...and every button and the period field among them.
    for (QWidget *control : std::initializer_list<QWidget *>{Form1->Button1, Form1->Button2, Form1->Button3,
                                                             Form1->Button4, Form1->Button5, Form1->Edit7})
        QVERIFY2(reached.contains(control), qPrintable(control->objectName()));
}

void KeyboardTest::escapeClosesTheOtherWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("chart") << QStringLiteral("Form2");
    QTest::newRow("detection") << QStringLiteral("Form3");
    QTest::newRow("motion analysis") << QStringLiteral("Form4");
}

void KeyboardTest::escapeClosesTheOtherWindows()
{
    QFETCH(QString, window);
    QWidget *other = window == QLatin1String("Form2") ? static_cast<QWidget *>(Form2)
                     : window == QLatin1String("Form3") ? static_cast<QWidget *>(Form3)
                                                         : static_cast<QWidget *>(Form4);
    other->show();
    other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(other));
    QTest::keyClick(other, Qt::Key_Escape);
    QTRY_VERIFY(!other->isVisible());
}

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
