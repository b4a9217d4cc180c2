#include "fakes.h"
#include "ptypair.h"
#include "stackedplots.h"
#include "stretchpanel.h"
#include "thrown.h"
#include "unit1.h"
#include "unit2.h"
#include "unit4.h"
#include "matchplot.h"
#include "unit5.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QRegularExpression>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <vector>
#include <QTimer>
#include <QToolTip>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;

class AnalysisWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuEntryOpensIt();
    void ticksStartAndClearReachIt();
    void linesStopAtSegmentEndsAndFollowTheChosenFit();
    void pointerShowsTheNearestMeasurement();
    void mouseWorksOnTheSharedTimeAxis();
    void savesTableAndPictures_data();
    void savesTableAndPictures();
    void savingToAMissingFolderFailsAndWritesNothing();
    void falseEchoIsMarkedAndTheFilterSwitches();
    void accelerationRangeFollowsTheMotionNotTheEchoes();
    void sparseMeasurementsOfferTheShorterPeriod();
    void windowKeepsItsWidthAsThingsAppear();
    void rollsTopSpeedIsInsideTheVelocityPlot_data();
    void rollsTopSpeedIsInsideTheVelocityPlot();
    void aChosenStretchIsSummedUpBesideThePlots();
    void tooltipsStayOffThePlots();

private:
    /// A run of `count` measurements 100 ms apart from the sensor clock `startMs`, position
    /// 0.5 + 0.1 t + 0.125 t² (m): a steady acceleration of 0.25 m/s².
    void feedRoll(int count, int startMs);

    std::unique_ptr<Station> m_station;
    QTemporaryDir m_folder;
};

void AnalysisWindowTest::init()
{
    m_station = std::make_unique<Station>();
}

void AnalysisWindowTest::cleanup()
{
    m_station.reset();
}

void AnalysisWindowTest::feedRoll(int count, int startMs)
{
    for (int k = 0; k < count; ++k) {
        const double t = k * 0.1;
        Form4->addMeasurement(startMs + 100 * k, 0.5 + 0.1 * t + 0.125 * t * t);
    }
}

void AnalysisWindowTest::menuEntryOpensIt()
{
    QVERIFY(!Form4->isVisible());
    Form1->MenuMotion->trigger();
    QVERIFY(Form4->isVisible());
    QCOMPARE(Form4->windowTitle(), Form1->MenuMotion->text().remove(QLatin1Char('&')));
    QCOMPARE(Form4->objectName(), QStringLiteral("Form4"));
    QCOMPARE(Form4->ComboBox1->currentText(), QStringLiteral("automatyczne"));
    QCOMPARE(Form4->ComboBox1->count(), 6);
    QCOMPARE(Form4->ComboBox1->itemText(1), QStringLiteral("0,2 s"));
    QVERIFY(Form4->CheckBox1->isChecked());
    QVERIFY(Form4->Label4->isHidden());
}

void AnalysisWindowTest::ticksStartAndClearReachIt()
{
    PtyPair sensor;
    VORA_VERIFY_OPENED(sensor);
    Form1->LazSerial1->setDevice(sensor.slavePath());
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    auto receive = [&](const QByteArray &bytes) {
        QVERIFY(sensor.write(bytes));
        QTRY_VERIFY(Form1->LazSerial1->dataWaiting());
        QTest::qWait(20);
        Form1->Timer1Timer();
    };
    receive("YY1234T56789E");
    receive("YY3T56900E");  // rejected: neither the store nor the analysis gets it
    receive("YY1250T57089E");
    QCOMPARE(Form4->analysis.size(), std::size_t(2));
    QCOMPARE(Form4->analysis.at(0).x, 1.234);
    QCOMPARE(Form4->analysis.at(1).t, 0.3);
    QCOMPARE(Form4->analysis.at(1).x, 1.25);

    // Clear, refused at the question about the unsaved measurements, then confirmed.
    Form1->Button5Click();
    QCOMPARE(Form4->analysis.size(), std::size_t(2));
    m_station->confirm.answer = true;
    Form1->Button5Click();
    QCOMPARE(Form4->analysis.size(), std::size_t(0));
    QCOMPARE(Form4->Chart1->pointCount(TForm4::kPosition), std::size_t(0));
    receive("YY1300T60000E");
    QCOMPARE(Form4->analysis.size(), std::size_t(1));
    QCOMPARE(Form4->analysis.at(0).t, 0.0);

    Form1->Button3Click();  // Start: a new run
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form4->analysis.size(), std::size_t(0));
    Form1->Timer1->stop();
}

void AnalysisWindowTest::linesStopAtSegmentEndsAndFollowTheChosenFit()
{
    Form4->resize(1000, 720);
    feedRoll(30, 5000);  // 0 to 2.9 s
    feedRoll(30, 200);   // a restarted sensor: one pause limit (1 s) later, 3.9 to 6.8 s
    vora::StackedPlots &plots = *Form4->Chart1;
    QCOMPARE(plots.segmentCount(), 2);
    for (int plot = 0; plot < 3; ++plot)
        QCOMPARE(plots.pointCount(plot), std::size_t(60));

    QImage picture(plots.size(), QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        plots.render(painter, plots.size());
    }
    const QRect area = plots.plotArea(TForm4::kPosition);
    const QColor blue(0, 0, 255);
    auto inkInColumns = [&](double fromX, double toX) {
        int ink = 0;
        for (int x = int(std::ceil(fromX)); x <= int(std::floor(toX)); ++x)
            for (int y = area.top() + 1; y < area.bottom(); ++y)
                ink += picture.pixelColor(x, y) == blue;
        return ink;
    };
    QVERIFY(inkInColumns(plots.pixelOfTime(0.5), plots.pixelOfTime(2.5)) > 0);
    QCOMPARE(inkInColumns(plots.pixelOfTime(2.9) + 2, plots.pixelOfTime(3.9) - 2), 0);
    QVERIFY(inkInColumns(plots.pixelOfTime(4.2), plots.pixelOfTime(6.5)) > 0);

    // The acceleration plot shows the steady 0.25 m/s², whatever the fit's span; the label
    // tells what the span amounts to at the 100 ms step.
    const std::pair<QString, QString> spans[] = {{QStringLiteral("2 s"), QStringLiteral("okno 2,00 s, 21 pomiarów")},
                                                 {QStringLiteral("0,2 s"), QStringLiteral("okno 0,40 s, 5 pomiarów")}};
    for (const auto &[span, label] : spans) {
        Form4->ComboBox1->setCurrentText(span);
        QCOMPARE(Form4->analysis.span(), span.chopped(2).replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
        QCOMPARE(Form4->Label3->text(), label);
        QCOMPARE(plots.segmentCount(), 2);
        QCOMPARE(plots.pointCount(TForm4::kAcceleration), std::size_t(60));
        const vora::AxisSpan a = plots.visibleValues(TForm4::kAcceleration);
        QVERIFY(a.lower < 0.25 && a.upper > 0.25 && a.upper - a.lower < 2.1);
        QVERIFY(std::abs(Form4->analysis.at(45).a - 0.25) < 1e-9);
    }
}

void AnalysisWindowTest::pointerShowsTheNearestMeasurement()
{
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    feedRoll(30, 5000);
    vora::StackedPlots &plots = *Form4->Chart1;
    const QRect area = plots.plotArea(TForm4::kVelocity);
    // Nearer to measurement 11 (t = 1.0 s) than to its neighbours.
    const QPoint at(int(std::lround(plots.pixelOfTime(1.02))), area.center().y());
    QTest::mouseMove(&plots, at);
    QTRY_VERIFY(plots.hasCrosshair());
    QCOMPARE(Form4->Label2->text(),
             QStringLiteral("nr 11   t = 1,000 s   x = 0,725 m   v = 0,350 m/s   a = 0,250 m/s²"));
    // At the segment's start the fit is pushed against it: the readout says so.
    QTest::mouseMove(&plots, QPoint(int(std::lround(plots.pixelOfTime(0.1))), area.center().y()));
    QTRY_VERIFY(Form4->Label2->text().startsWith(QStringLiteral("nr 2   t = 0,100 s")));
    QVERIFY(Form4->Label2->text().endsWith(QStringLiteral("(brzeg okna: mniej pewne)")));
    QTest::mouseMove(&plots, QPoint(2, 2));  // beside the plots
    QTRY_VERIFY(!plots.hasCrosshair());
    QVERIFY(Form4->Label2->text().isEmpty());
}

void AnalysisWindowTest::mouseWorksOnTheSharedTimeAxis()
{
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    feedRoll(60, 5000);  // 0 to 5.9 s
    vora::StackedPlots &plots = *Form4->Chart1;
    const QRect top = plots.plotArea(TForm4::kPosition);
    const QRect bottom = plots.plotArea(TForm4::kAcceleration);
    const vora::AxisSpan full = plots.visibleTime();
    QVERIFY(full.lower < 0 && full.upper > 5.9);

    // Left drag towards the lower right in the bottom plot: that time span in every plot.
    const QPoint from(int(plots.pixelOfTime(1.0)), bottom.top() + 5);
    const QPoint to(int(plots.pixelOfTime(3.0)), bottom.bottom() - 5);
    QTest::mousePress(&plots, Qt::LeftButton, {}, from);
    QTest::mouseMove(&plots, to);
    QTest::mouseRelease(&plots, Qt::LeftButton, {}, to);
    QVERIFY(!plots.automaticRanges());
    QVERIFY(std::abs(plots.visibleTime().lower - 1.0) < 0.02);
    QVERIFY(std::abs(plots.visibleTime().upper - 3.0) < 0.02);

    // The wheel zooms time around the pointer: one notch shows 80 %, the time under it stays.
    const vora::AxisSpan before = plots.visibleTime();
    const QPoint over(int(plots.pixelOfTime(1.5)), top.center().y());
    const double under = plots.timeAt(over.x());
    QWheelEvent wheel(over, plots.mapToGlobal(over), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plots, &wheel);
    const vora::AxisSpan after = plots.visibleTime();
    QVERIFY(std::abs((after.upper - after.lower) - 0.8 * (before.upper - before.lower)) < 1e-9);
    QVERIFY(std::abs(plots.timeAt(over.x()) - under) < 1e-9);

    // Right drag pans: the content follows the pointer.
    const double span = after.upper - after.lower;
    const QPoint grab(top.center());
    QTest::mousePress(&plots, Qt::RightButton, {}, grab);
    QTest::mouseMove(&plots, grab + QPoint(100, 0));
    QTest::mouseRelease(&plots, Qt::RightButton, {}, grab + QPoint(100, 0));
    QVERIFY(std::abs(plots.visibleTime().lower - (after.lower - 100 * span / top.width())) < 1e-9);

    // A click returns to automatic ranges.
    QTest::mouseClick(&plots, Qt::LeftButton, {}, top.center());
    QVERIFY(plots.automaticRanges());
    QCOMPARE(plots.visibleTime(), full);
}

void AnalysisWindowTest::savesTableAndPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("chartWindow");
    QTest::newRow("table") << "ruch.csv" << false;
    QTest::newRow("PNG picture of the plots") << "ruch.png" << false;
    QTest::newRow("PDF picture of the plots") << "ruch.pdf" << false;
    QTest::newRow("PNG picture of the chart") << "wykres.png" << true;
}

void AnalysisWindowTest::savesTableAndPictures()
{
    QFETCH(QString, name);
    QFETCH(bool, chartWindow);
    feedRoll(12, 5000);
    Form4->resize(900, 640);
    const QString path = m_folder.filePath(name);
    QFile::remove(path);
    m_station->savePath.path = path;

    if (chartWindow)
        Form1->MenuSaveChartPicture->trigger();
    else if (name.endsWith(QStringLiteral(".csv")))
        Form4->Button2->click();
    else
        Form4->Button1->click();
    QCOMPARE(m_station->savePath.asked, 1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (name.endsWith(QStringLiteral(".csv"))) {
        QCOMPARE(m_station->savePath.defaultSuffix, QStringLiteral("csv"));
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 12 + 2);  // header, 12 measurements, nothing after the last CR LF
        QCOMPARE(lines.first(), QByteArray("\xEF\xBB\xBF") + "numer;czas [s];położenie [m];prędkość [m/s];"
                                                                 "przyspieszenie [m/s²];uwagi\r");
        QVERIFY(lines[12].startsWith("12;1,100;0,761;"));
        QVERIFY(lines.last().isEmpty());
    } else if (name.endsWith(QStringLiteral(".pdf"))) {
        QVERIFY(bytes.startsWith("%PDF"));
    } else {
        QImage image;
        QVERIFY(image.loadFromData(bytes, "PNG"));
        QCOMPARE(image.size(), chartWindow ? Form2->size() : Form4->size());
    }
}

void AnalysisWindowTest::savingToAMissingFolderFailsAndWritesNothing()
{
    feedRoll(5, 5000);
    m_station->savePath.path = m_folder.filePath(QStringLiteral("missing/ruch.csv"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Form4->Button2Click());
    try {
        Form4->Button2Click();
    } catch (const std::runtime_error &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid filename"));
    }
    QVERIFY(!QFile::exists(m_station->savePath.path));
}

void AnalysisWindowTest::falseEchoIsMarkedAndTheFilterSwitches()
{
    Form4->resize(1000, 720);
    Form4->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    // A cart read every 20 ms; measurement 101 reads 0.1 m too far.
    for (int k = 0; k < 300; ++k) {
        const double t = k * 0.02;
        Form4->addMeasurement(1000 + 20 * k, std::round(1000 * (0.5 + 0.125 * t * t)) / 1000 + (k == 100 ? 0.1 : 0));
    }
    vora::StackedPlots &plots = *Form4->Chart1;
    QVERIFY(Form4->analysis.at(100).echo);
    QCOMPARE(plots.pointCount(TForm4::kPosition), std::size_t(299));  // the echo is a ring, not a point of the line
    // The automatic range of the position plot follows the cart, not the echo: the ring sits
    // above the line, inside the plot.
    const double echoY = plots.pixelOfValue(TForm4::kPosition, Form4->analysis.at(100).x);
    const QRect area = plots.plotArea(TForm4::kPosition);
    QVERIFY(echoY > area.top() - 1 && echoY < area.bottom());
    QImage picture(plots.size(), QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        plots.render(painter, plots.size());
    }
    const QPoint ring(int(std::lround(plots.pixelOfTime(Form4->analysis.at(100).t))), int(std::lround(echoY)));
    int red = 0;
    for (int dx = -6; dx <= 6; ++dx)
        for (int dy = -6; dy <= 6; ++dy) {
            const QColor c = picture.pixelColor(ring + QPoint(dx, dy));
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    QVERIFY2(red > 8, "no red ring where the false echo is");
    std::vector<double> before;
    for (std::size_t i = 0; i < Form4->analysis.settled(); ++i)
        before.push_back(Form4->analysis.at(i).v);
    const auto mostMoved = [&] {
        double most = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            most = std::max(most, std::abs(Form4->analysis.at(i).v - before[i]));
        return most;
    };

    // Off: the distance joins the line and the fits, which it pulls.
    Form4->CheckBox1->click();
    QVERIFY(!Form4->analysis.spikeFilter());
    QVERIFY(!Form4->analysis.at(100).echo);
    QCOMPARE(plots.pointCount(TForm4::kPosition), std::size_t(300));
    QVERIFY(mostMoved() > 0.001);
    Form4->CheckBox1->click();
    QVERIFY(Form4->analysis.at(100).echo);
    QCOMPARE(plots.pointCount(TForm4::kPosition), std::size_t(299));
    QCOMPARE(mostMoved(), 0.0);
}

void AnalysisWindowTest::accelerationRangeFollowsTheMotionNotTheEchoes()
{
    Form4->resize(1000, 720);
    Form4->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    // A cart at 20 ms with 2 mm of noise: a second at the top, 3.7 s rolling at 0.25 m/s², put
    // back; a false echo of +100 mm every 200 frames. The true acceleration spans 0.25 m/s².
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 0.002);
    for (int k = 0; k < 3000; ++k) {
        const double t = std::fmod(k * 0.02, 4.7);
        const double rolling = std::max(0.0, t - 1.0);
        double x = 0.3 + 0.125 * rolling * rolling + noise(random);
        if (k % 200 == 199)
            x += 0.1;
        Form4->addMeasurement(1000 + 20 * k, std::round(1000 * x) / 1000);
    }
    vora::StackedPlots &plots = *Form4->Chart1;
    plots.repaint();
    const vora::AxisSpan a = plots.visibleValues(TForm4::kAcceleration);
    QVERIFY2(a.upper - a.lower <= 3 * 0.25,
             qPrintable(QStringLiteral("acceleration shown from %1 to %2 m/s²").arg(a.lower).arg(a.upper)));
    QVERIFY(a.lower < 0 && a.upper > 0.25);
}

void AnalysisWindowTest::sparseMeasurementsOfferTheShorterPeriod()
{
    Form4->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    QCOMPARE(Form1->TrackBar1->value(), 330);
    // A pendulum with a 2 s swing at the start-up period: steps of 300 and 400 ms.
    int ms = 1000;
    for (int k = 0; k < 60; ++k) {
        Form4->addMeasurement(ms, 0.8 + 0.15 * std::sin(M_PI * (ms - 1000) / 1000.0));
        ms += k % 3 == 2 ? 400 : 300;
    }
    QVERIFY(Form4->Label4->isVisible());
    QVERIFY(Form4->Button3->isVisible());
    Form4->Button3->click();
    QCOMPARE(Form1->TrackBar1->value(), 100);
    QCOMPARE(Form1->Edit7->text(), QStringLiteral("100"));
    QCOMPARE(Form1->Timer1->interval(), 100);

    // A new run at 100 ms: no hint.
    Form4->clearRun();
    QVERIFY(Form4->Label4->isHidden());
    for (int k = 0; k < 100; ++k)
        Form4->addMeasurement(1000 + 100 * k, 0.8 + 0.15 * std::sin(M_PI * k / 10.0));
    QVERIFY(Form4->Label4->isHidden());
    QVERIFY(Form4->Button3->isHidden());

    // A spring swinging twice a second is too fast even for 100 and 120 ms: the hint says so,
    // but offers no button that would set the period the sensor already has, or a longer one.
    for (const int stepMs : {100, 120}) {
        Form4->clearRun();
        for (int k = 0; k < 100; ++k)
            Form4->addMeasurement(1000 + stepMs * k, 0.8 + 0.05 * std::sin(4 * M_PI * stepMs * k / 1000.0));
        QVERIFY2(Form4->Label4->isVisible(), qPrintable(QString::number(stepMs)));
        QVERIFY2(Form4->Button3->isHidden(), qPrintable(QString::number(stepMs)));
    }
}

void AnalysisWindowTest::aChosenStretchIsSummedUpBesideThePlots()
{
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    feedRoll(80, 5000);  // 0 to 7.9 s, uniformly accelerated: every fit and area is exact
    StretchPanel &panel = *Form4->Panel1;
    vora::StackedPlots &plots = *Form4->Chart1;
    QVERIFY(!panel.isVisible());

    plots.setSelection({1.95, 6.05});
    QVERIFY(panel.isVisible());
    const QString stats = panel.Label1->text();
    for (const char *expected : {"t₁ = 2,000 s", "t₂ = 6,000 s", "Δt = 4,000 s", "41 pomiarów"})
        QVERIFY2(stats.contains(QString::fromUtf8(expected)), qPrintable(stats));
    // The parabola through the positions: its 2A is the acceleration, 0.25 m/s².
    // (Exact data: the standard errors are nought, to as many decimals as the value carries.)
    const QRegularExpression acceleration(QStringLiteral("2A = 0,250+ ± 0,0+ m/s²"));
    QVERIFY2(panel.Label2->text().contains(acceleration), qPrintable(panel.Label2->text()));
    QVERIFY(panel.fitLine().contains(QStringLiteral("2A = 0,25")));
    // x(6) - x(2) = 0.1 * 4 + 0.125 * 32 = 4.4 m; a over 4 s, 1 m/s.
    QCOMPARE(panel.Label3->text(),
             QStringLiteral("Pole pod v(t): 4,400 m (x(t₂) − x(t₁) = 4,400 m)\nPole pod a(t): 1,000 m/s"));
    // A line through the velocities: its slope is the acceleration.
    panel.ComboBox1->setCurrentIndex(2);
    panel.ComboBox2->setCurrentIndex(0);
    const QRegularExpression slope(QStringLiteral("B = 0,250+ ± 0,0+ m/s²"));
    QVERIFY2(panel.Label2->text().contains(slope), qPrintable(panel.Label2->text()));

    // Copied as text with decimal commas only.
    panel.Button1->click();
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(copied.contains(QStringLiteral("Zaznaczony fragment")));
    QVERIFY(copied.contains(QStringLiteral("\t4,400")) || copied.contains(QStringLiteral("4,400 m")));
    QVERIFY2(!copied.contains(QRegularExpression(QStringLiteral("\\d\\.\\d"))), qPrintable(copied));

    // After a pause the sensor starts a new stretch of the run: a curve may not join the two.
    feedRoll(30, 20'000);
    plots.setSelection({5, 100});
    QVERIFY2(panel.Label2->text().contains(QStringLiteral("przerwę")), qPrintable(panel.Label2->text()));
    // A piece of a run is a fragment; "seria" is kept for whole runs.
    QVERIFY2(panel.Label1->text().contains(QStringLiteral("2 części bez przerwy")), qPrintable(panel.Label1->text()));
    QVERIFY(panel.Label2->text().contains(QStringLiteral("zaznacz fragment bez przerwy")));
    QVERIFY(!panel.Label1->text().contains(QStringLiteral("serie")));

    // Escape lets go of the stretch first, and only then closes the window.
    QTest::keyClick(Form4, Qt::Key_Escape);
    QVERIFY(!plots.hasSelection());
    QVERIFY(!panel.isVisible());
    QVERIFY(Form4->isVisible());
    QTest::keyClick(Form4, Qt::Key_Escape);
    QVERIFY(!Form4->isVisible());

    // The tangent, switched on with T: at the measurement under the pointer, its slope the
    // analysis's own velocity (0.1 + 0.25 t m/s) or acceleration.
    Form4->showAnalysis();
    Form4->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form4));
    QTest::keyClick(Form4, Qt::Key_T);
    QVERIFY(Form4->Button5->isChecked());
    Form4->Chart1Hover(3.0, TForm4::kPosition);
    QVERIFY2(Form4->Label2->text().contains(QStringLiteral("styczna do x(t): nachylenie = v = 0,850 m/s")), qPrintable(Form4->Label2->text()));
    Form4->Chart1Hover(3.0, TForm4::kVelocity);
    QVERIFY2(Form4->Label2->text().contains(QStringLiteral("styczna do v(t): nachylenie = a = 0,250 m/s²")), qPrintable(Form4->Label2->text()));
    Form4->Chart1Hover(3.0, TForm4::kAcceleration);
    QVERIFY(!Form4->Label2->text().contains(QStringLiteral("styczna")));
    QTest::keyClick(Form4, Qt::Key_T);
    Form4->Chart1Hover(3.0, TForm4::kPosition);
    QVERIFY(!Form4->Label2->text().contains(QStringLiteral("styczna")));

    // A new run has nothing chosen.
    Form4->showAnalysis();
    plots.setSelection({1, 2});
    QVERIFY(panel.isVisible());
    Form4->clearRun();
    QVERIFY(!panel.isVisible());
}

void AnalysisWindowTest::tooltipsStayOffThePlots()
{
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    feedRoll(30, 5000);
    // Neither plot nor anything on it carries a tooltip: the readout tells the values, and a
    // box of text would cover the lines being read.
    for (QWidget *plot : {static_cast<QWidget *>(Form4->Chart1), static_cast<QWidget *>(Form5->Chart1)}) {
        QVERIFY2(plot->toolTip().isEmpty(), qPrintable(plot->window()->objectName()));
        for (QWidget *part : plot->findChildren<QWidget *>())
            QVERIFY2(part->toolTip().isEmpty(), qPrintable(part->objectName()));
    }
    const QPoint at = Form4->Chart1->plotArea(TForm4::kPosition).center();
    QHelpEvent held(QEvent::ToolTip, at, Form4->Chart1->mapToGlobal(at));
    QApplication::sendEvent(Form4->Chart1, &held);
    QVERIFY(!QToolTip::isVisible());
    // How to choose a stretch is told where it is done from.
    QVERIFY(Form4->Button4->toolTip().contains(QStringLiteral("Shift")));
}

void AnalysisWindowTest::windowKeepsItsWidthAsThingsAppear()
{
    // The window as it opens; then, one after the other, the pointer's readout, the tangent and
    // its slope, the chosen stretch's panel and the hint about sparse measurements: the window
    // keeps its width and the plots theirs, so nothing moves under the pointer.
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    for (int k = 0; k < 60; ++k) {
        const double t = k * 0.33;
        Form4->addMeasurement(1000 + 330 * k, 0.8 + 0.15 * std::sin(M_PI * t));
    }
    QCoreApplication::processEvents();
    const int width = Form4->width();
    vora::StackedPlots &plots = *Form4->Chart1;
    const int plotsWidth = plots.width();
    const auto unchanged = [&](const char *after) {
        QCoreApplication::processEvents();
        return Form4->width() == width && plots.width() == plotsWidth
                   ? QString()
                   : QStringLiteral("%1: %2 px, plots %3 px; were %4 and %5")
                         .arg(after).arg(Form4->width()).arg(plots.width()).arg(width).arg(plotsWidth);
    };
    const QRect area = plots.plotArea(TForm4::kPosition);
    QTest::mouseMove(&plots, QPoint(int(std::lround(plots.pixelOfTime(5.0))), area.center().y()));
    QTRY_VERIFY(plots.hasCrosshair());
    QVERIFY(!Form4->Label2->text().isEmpty());
    QCOMPARE(unchanged("readout"), QString());
    Form4->Button5->click();
    QTest::mouseMove(&plots, QPoint(int(std::lround(plots.pixelOfTime(6.0))), area.center().y()));
    QTRY_VERIFY(Form4->Label2->text().contains(QStringLiteral("styczna")));
    QCOMPARE(unchanged("tangent"), QString());
    // The readout says which value the tangent's slope is.
    QVERIFY2(Form4->Label2->text().contains(QStringLiteral("nachylenie = v")), qPrintable(Form4->Label2->text()));
    plots.setSelection({2.0, 8.0});
    // The panel takes its room from the plots, inside the window.
    QVERIFY(Form4->Panel1->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(Form4->width(), width);
    QVERIFY(Form4->Label4->isVisible());
    QCOMPARE(Form4->width(), width);
    // The spans' label keeps out from under the filter's box, whatever it says.
    QVERIFY2(Form4->Label3->geometry().right() < Form4->CheckBox1->geometry().left(),
             qPrintable(QStringLiteral("the spans' label reaches %1 px, the filter's box begins at %2 px")
                            .arg(Form4->Label3->geometry().right()).arg(Form4->CheckBox1->geometry().left())));
}

void AnalysisWindowTest::rollsTopSpeedIsInsideTheVelocityPlot_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::newRow("20 ms") << 20;
    QTest::newRow("100 ms") << 100;
}

void AnalysisWindowTest::rollsTopSpeedIsInsideTheVelocityPlot()
{
    // Carts rolling down a ramp and lifted back, with 2 mm of noise: the last speed of each
    // roll, the highest, reads within 3 % of the truth and lies inside the velocity plot's
    // automatic range, not beyond its edge.
    QFETCH(int, stepMs);
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    std::mt19937 random(12);
    std::normal_distribution<double> noise(0, 0.002);
    std::vector<double> truth;
    for (int ms = 1000; ms < 20'000; ms += stepMs) {
        const double roll = std::max(0.0, std::fmod((ms - 1000) / 1000.0, 4.7) - 1);
        Form4->addMeasurement(ms, std::round((0.3 + 0.125 * roll * roll + noise(random)) * 1000) / 1000);
        truth.push_back(0.25 * roll);
    }
    const vora::MotionAnalysis &analysis = Form4->analysis;
    const vora::AxisSpan shown = Form4->Chart1->visibleValues(TForm4::kVelocity);
    int rolls = 0;
    for (std::size_t k = 0; k + 1 < analysis.segmentCount(); ++k) {
        const std::size_t last = analysis.segment(k).end - 1;
        const double v = analysis.at(last).v;
        QVERIFY2(std::abs(v - truth[last]) <= 0.03 * truth[last], qPrintable(QStringLiteral("%1 against %2").arg(v).arg(truth[last])));
        QVERIFY2(v < shown.upper, qPrintable(QStringLiteral("%1 beyond %2").arg(v).arg(shown.upper)));
        ++rolls;
    }
    QVERIFY(rolls >= 3);
}

QTEST_MAIN(AnalysisWindowTest)
#include "tst_analysis.moc"
