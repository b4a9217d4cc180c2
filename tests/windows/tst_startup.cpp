/*
 * Checks what a freshly started station looks like and how its windows behave: which windows show,
 * the idle timer and store, the clock-derived start time, the main window's frame, each control's
 * place, font and text, the sliders, the menu, and what closing and activating windows do. init
 * builds a new Station for every test function and shows the main window, and cleanup destroys it,
 * so no state carries over between functions. The windows are reached through the global Form1 to
 * Form5 pointers the station sets up.
 */
#include "chart.h"
#include "fakes.h"
#include "seriallink.h"
#include "unit1.h"
#include "unit2.h"
#include "unit3.h"
#include "unit4.h"
#include "unit5.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using vora::test::Station;

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void onlyTheMainWindowIsShown();
    void idleStateAfterStart();
    void startTimeComesFromTheClock();
    void mainWindowFrame();
    void controls_data();
    void controls();
    void sliders_data();
    void sliders();
    void menu();
    void closingTheOtherWindowsOnlyHidesThem();
    void closingTheMainWindowEndsTheProgramWhileMeasuring();
    void theMainWindowStaysAboveOnlyTheChart();

private:
    // Owns the station under test, created in init and released in cleanup.
    std::unique_ptr<Station> m_station;
};

void StartupTest::init()
{
    m_station = std::make_unique<Station>();
    Form1->show();
    // Geometry and activation checks need the window actually mapped, not just flagged visible.
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

void StartupTest::cleanup()
{
    m_station.reset();
}

void StartupTest::onlyTheMainWindowIsShown()
{
    // The globals must be set by the station before any member can be read through them.
    QVERIFY(Form1 && Form2 && Form3);
    QVERIFY(Form1->isVisible());
    QVERIFY(!Form2->isVisible());
    QVERIFY(!Form3->isVisible());
    QCOMPARE(Form2->windowTitle(), QStringLiteral("wykres"));
    QCOMPARE(Form3->windowTitle(), QStringLiteral("Wykryj VORA sensor"));
    QCOMPARE(Form2->size(), QSize(1042, 454));
    QCOMPARE(Form3->size(), QSize(452, 486));
}

void StartupTest::idleStateAfterStart()
{
    // No measurement runs at start. The 330 ms interval matches the Edit7 text and the TrackBar1
    // position listed below.
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->Timer1->interval(), 330);
    QVERIFY(!Form1->LazSerial1->active());
    QCOMPARE(Form1->store.count(), 0);
    QCOMPARE(Form1->store.XX(), 0);
    // Smoothing starts at 2, the same value TrackBar3 starts at.
    QCOMPARE(Form1->store.smooth(), uint16_t(2));
    // The measured series starts with the two-point segment (50, 0) to (0, 0), and the anchor
    // series starts empty.
    QCOMPARE(Form2->Chart1LineSeries1->points(), (std::vector<vora::ChartPoint>{{50, 0}, {0, 0}}));
    QCOMPARE(Form2->Chart1LineSeries2->count(), 0);
    QCOMPARE(Form2->Chart1LineSeries1->lineWidth(), 1);
}

void StartupTest::startTimeComesFromTheClock()
{
    // The expected start time is 09:05:03.789.
    QCOMPARE(Form1->HOUR1, uint16_t(9));
    QCOMPARE(Form1->MIN1, uint16_t(5));
    QCOMPARE(Form1->SEC1, uint16_t(3));
    // Hundredths are 789 / 10 with the remainder dropped, giving 78.
    QCOMPARE(Form1->HSEC1, uint16_t(78));  // 789 ms, hundredths truncated
}

void StartupTest::mainWindowFrame()
{
    QCOMPARE(Form1->windowTitle(), QStringLiteral("VORA"));
    // A tool window that stays above others.
    QVERIFY(Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(Form1->windowType(), Qt::Tool);
    QCOMPARE(Form1->centralWidget()->size(), QSize(495, 283));
    QCOMPARE(Form1->centralWidget()->palette().color(QPalette::Window), QColor(239, 239, 239));
    // QColor::rgb() carries an alpha byte of 0xFF, so the mask keeps only the colour. 239 is 0xEF
    // in each channel.
    QCOMPARE(QColor(239, 239, 239).rgb() & 0xFFFFFF, QRgb(0xEFEFEF));  // 15724527
    QVERIFY(Form1->maximumSize().width() > 495);  // the user may resize it ...

    const QRect screen = Form1->screen()->availableGeometry();
    // A tolerance of one pixel absorbs rounding when centring an odd size.
    QVERIFY(qAbs(Form1->frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(Form1->frameGeometry().center().y() - screen.center().y()) <= 1);

    // ... and the controls keep their places.
    const QRect button = Form1->Button3->geometry();
    // A size well past the design size.
    Form1->resize(700, 500);
    // The resize reaches the window system asynchronously, so the check retries until it is
    // applied.
    QTRY_COMPARE(Form1->centralWidget()->width(), 700);
    // Controls sit at fixed positions rather than in a layout, so the button keeps its geometry.
    QCOMPARE(Form1->Button3->geometry(), button);
}

void StartupTest::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("design");   // at 144 pixels per inch
    QTest::addColumn<int>("fontHeight"); // design pixels, 0 = the window's font
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");

    // Rows that leave out `visible` expect the control to be shown.
    auto row = [](const char *name, const char *kind, QRect design, int font, const QString &text,
                  bool visible = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << design << font << text
                            << visible;
    };
    // Design values are scaled by 2/3 (144 to 96 pixels per inch). This row gives {24, 16, 125,
    // 40}, because 188 × 2/3 = 125.33 rounds to 125. Font 17 gives qRound(11.33) = 11.
    row("Button1", "QPushButton", {36, 24, 188, 60}, 17, "Ustawienia p&ortu");
    row("Button4", "QPushButton", {252, 24, 188, 60}, 0, "Po&każ wykres");
    row("Button2", "QPushButton", {478, 24, 188, 60}, 0, "&Eksportuj wyniki");
    row("Button5", "QPushButton", {252, 108, 188, 60}, 0, "Wy&czyść wykres");
    row("Button3", "QPushButton", {480, 108, 188, 60}, 0, "S&TOP");
    // Scaled, this is {16, 128, 82, 19}, because 28 × 2/3 = 18.67 rounds to 19. Only the height
    // and position must match exactly, since labels may widen.
    row("Label3", "QLabel", {24, 192, 123, 28}, 20, "Dystans: [mm]");
    row("Edit5", "QLineEdit", {180, 186, 105, 40}, 29, "00");
    row("Label1", "QLabel", {36, 252, 60, 32}, 24, "Czas: ");
    row("Edit4", "QLineEdit", {120, 264, 26, 23}, 17, "00");
    row("Edit3", "QLineEdit", {156, 264, 24, 23}, 17, "00");
    row("Edit2", "QLineEdit", {192, 264, 28, 23}, 17, "00");
    row("Edit1", "QLineEdit", {228, 264, 32, 23}, 17, "00");
    row("TrackBar2", "QSlider", {357, 214, 338, 26}, 0, "");
    row("Label5", "QLabel", {360, 242, 39, 25}, 0, "Auto");
    row("Label12", "QLabel", {444, 246, 82, 25}, 0, "skala osi Y");
    row("Label4", "QLabel", {540, 246, 65, 25}, 0, "max Y =");
    row("Edit9", "QLineEdit", {612, 243, 60, 28}, 20, "0");
    row("TrackBar3", "QSlider", {360, 286, 336, 26}, 0, "");
    row("Label8", "QLabel", {357, 302, 10, 25}, 0, "0");
    row("Label9", "QLabel", {696, 310, 10, 25}, 0, "5");
    row("Label7", "QLabel", {456, 310, 202, 25}, 0, "Wygładzanie linii wykresu");
    row("Label2", "QLabel", {48, 312, 157, 25}, 0, "Okres pomiaru [ms]");
    row("Edit7", "QLineEdit", {216, 312, 60, 28}, 20, "330");
    row("TrackBar1", "QSlider", {7, 352, 688, 24}, 0, "");
    // 34 dashes. This is the only hidden control and the only edit with a frame.
    row("Edit6", "QLineEdit", {386, 384, 166, 31}, 17, QString(34, QLatin1Char('-')), false);
}

void StartupTest::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, design);
    QFETCH(int, fontHeight);
    QFETCH(QString, text);
    QFETCH(bool, visible);

    auto *control = Form1->findChild<QWidget *>(name);
    QVERIFY(control);
    // An exact class name, so a subclass would fail this check.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->parentWidget(), Form1->centralWidget());
    // Each design value is rounded separately, so the scaled width is not derived from a rounded
    // x.
    const QRect logical(qRound(design.x() * 2.0 / 3), qRound(design.y() * 2.0 / 3),
                        qRound(design.width() * 2.0 / 3), qRound(design.height() * 2.0 / 3));
    if (kind == QLatin1String("QLabel")) {
        // Labels grow to their captions and keep their place.
        QCOMPARE(control->pos(), logical.topLeft());
        QCOMPARE(control->height(), logical.height());
        QVERIFY(control->width() >= logical.width());
        QVERIFY(control->width() >= control->sizeHint().width());
    } else {
        QCOMPARE(control->geometry(), logical);
    }
    QCOMPARE(control->isVisibleTo(Form1), visible);
    // 0 means the control uses the window's font, and its size is not checked.
    if (fontHeight > 0)
        QCOMPARE(control->font().pixelSize(), qRound(fontHeight * 2.0 / 3));

    if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->hasFrame(), name == QLatin1String("Edit6"));
        QCOMPARE(edit->palette().color(QPalette::Base), QColor(Qt::white));
    }
}

void StartupTest::sliders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("tickInterval");  // 0 = no tick marks
    QTest::newRow("period") << "TrackBar1" << 20 << 500 << 330 << 50;
    QTest::newRow("scale top") << "TrackBar2" << 0 << 50 << 0 << 0;
    QTest::newRow("smoothing") << "TrackBar3" << 1 << 5 << 2 << 0;
}

void StartupTest::sliders()
{
    QFETCH(QString, name);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, position);
    QFETCH(int, tickInterval);
    auto *slider = Form1->findChild<QSlider *>(name);
    QVERIFY(slider);
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    QCOMPARE(slider->minimum(), minimum);
    QCOMPARE(slider->maximum(), maximum);
    QCOMPARE(slider->value(), position);
    // Tick marks are checked only where an interval is given. Rows with 0 do not check that ticks
    // are absent.
    if (tickInterval > 0) {
        QCOMPARE(slider->tickInterval(), tickInterval);
        QVERIFY(slider->tickPosition() != QSlider::NoTicks);
    }
}

void StartupTest::menu()
{
    QStringList seen;
    for (QAction *top : Form1->menuBar()->actions()) {
        seen << top->text();
        // Assumes that every top-level action has a submenu. Entries are listed with two leading
        // spaces, and a tab plus the shortcut if one is set.
        for (QAction *entry : top->menu()->actions())
            seen << QStringLiteral("  ") + entry->text()
                        + (entry->shortcut().isEmpty() ? QString() : u'\t' + entry->shortcut().toString());
    }
    // The underlined letters (after "&") and the shortcut keys, each after a tab.
    QCOMPARE(seen, (QStringList{"&Ustawienia", "  Port &COM", "  &Wykryj sensor VORA", "  &O programie",
                                "&Wykres", "  &Pokaż wykres\tF4", "  W&yczyść wykres", "  Zapisz wykres jako &obraz…",
                                "&Pomiar", "  &Start\tF5", "  S&top\tF6",
                                "&Zapisz wyniki", "  &Zapisz wyniki do pliku\tCtrl+S",
                                "&Analiza", "  &Położenie, prędkość, przyspieszenie",
                                "  &Dopasowanie wykresu", "  &Udostępnij klasie…"}));
}

void StartupTest::closingTheOtherWindowsOnlyHidesThem()
{
    // Kept before closing so the globals can be checked against them afterwards.
    TForm2 *chart = Form2;
    TForm3 *detection = Form3;
    chart->show();
    detection->show();
    QVERIFY(QTest::qWaitForWindowExposed(chart));
    QVERIFY(chart->close());
    QVERIFY(detection->close());
    // The globals still point at the same windows, so closing did not delete them.
    QCOMPARE(Form2, chart);
    QCOMPARE(Form3, detection);
    QVERIFY(!chart->isVisible());
    QVERIFY(!detection->isVisible());
    QVERIFY(Form1->isVisible());
}

void StartupTest::closingTheMainWindowEndsTheProgramWhileMeasuring()
{
    // After this click Timer1 is running, so the close happens while measuring.
    Form1->Button3Click();
    QVERIFY(Form1->Timer1->isActive());
    // Queued with zero delay so that it runs only once the event loop below has started.
    QTimer::singleShot(0, Form1, &QWidget::close);
    // If the close does not end the loop within 5 s, exec returns 1 and the test fails instead of
    // hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    // 0 comes only from the program quitting on its own after the close.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!timedOut);
    QVERIFY(!Form1->isVisible());
}

void StartupTest::theMainWindowStaysAboveOnlyTheChart()
{
    Form1->show();
    Form2->show();
    const auto activate = [](QWidget *window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    };
    // Reads the native window's flags, which change with activation while the widget's flags stay
    // set.
    const auto onTop = [] { return Form1->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    // The chart is the one window the main window stays above.
    QVERIFY(activate(Form2));
    QVERIFY(onTop());
    // Graph matching and the analysis window active: the main window lets them be in front.
    Form5->showMatching();
    QVERIFY(QTest::qWaitForWindowActive(Form5));
    QVERIFY(!onTop());
    QVERIFY(activate(Form1));
    QVERIFY(onTop());
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowActive(Form4));
    QVERIFY(!onTop());
    // During an attempt, whichever window is active; after it, as the active window asks.
    Form1->Timer1->start(3'600'000);
    // A 60 s countdown keeps the attempt running through the checks that follow.
    Form5->setCountdownMs(60'000);
    Form5->showMatching();
    // The first click starts an attempt and the second, further down, ends it.
    Form5->Button2Click();
    QVERIFY(Form5->countingDown());
    QVERIFY(activate(Form2));
    QVERIFY(!onTop());
    Form5->Button2Click();
    // After the attempt the active window, the chart, again decides, and it lets the main window
    // stay on top.
    QVERIFY(onTop());
    Form1->Timer1->stop();
    // The widget keeps its flags: only the window manager's hint changed, the window was not made anew.
    QVERIFY(Form1->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
