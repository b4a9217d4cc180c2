// Graph matching: the window from the Analiza menu, attempts taken from the main window's run as
// the tick hands its measurements over, timed by the sensor clock and scored, ending by
// themselves at the target's end, when the sensor goes quiet or its clock runs back.

#include "fakes.h"
#include "graphmatch.h"
#include "matchplot.h"
#include "targettable.h"
#include "unit1.h"
#include "unit4.h"
#include "unit5.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

using vora::test::Station;

class MatchingTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuEntryFollowsTheMotionAnalysis();
    void attemptsAreScoredAtTheSensorsTimes_data();
    void attemptsAreScoredAtTheSensorsTimes();
    void aSensorGoneQuietScoresWhatWasCovered();
    void aClockThatRunsBackEndsTheAttempt();
    void nothingToFollowWithoutMeasuring();
    void spaceStartsTheCountdownAndStopsIt();
    void theBestAttemptStaysDrawn();
    void onlyFullAttemptsAreRanked();
    void everyTextReadsFromTheBack();
    void savesTheTargetsTable();

private:
    /// The main window's tick handing over measurements every `stepMs` from `fromS` to `toS`
    /// of the attempt, the pupil at the target's position (or velocity's integral) plus `offsetM`.
    void walk(double fromS, double toS, int stepMs, double offsetM);

    std::unique_ptr<Station> m_station;
    QTemporaryDir m_folder;
    std::int32_t m_clockMs = 0;  ///< the sensor clock at the attempt's start
};

void MatchingTest::init()
{
    m_station = std::make_unique<Station>();
    // The main window measures: its tick is due, but not in the time a test takes.
    Form1->Timer1->start(3'600'000);
    Form5->setCountdownMs(0);
    m_clockMs = 40'000;
}

void MatchingTest::cleanup()
{
    Form1->Timer1->stop();
    m_station.reset();
}

void MatchingTest::walk(double fromS, double toS, int stepMs, double offsetM)
{
    for (double t = fromS; t <= toS + 1e-9; t += stepMs / 1000.0) {
        const std::int32_t ms = m_clockMs + std::int32_t(std::lround(t * 1000));
        Form4->addMeasurement(ms, std::round((Form5->target.position(t) + offsetM) * 1000) / 1000);
    }
}

void MatchingTest::menuEntryFollowsTheMotionAnalysis()
{
    auto *menu = Form1->findChild<QMenu *>(QStringLiteral("MenuAnalysis"));
    QVERIFY(menu);
    const QList<QAction *> entries = menu->actions();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0]->objectName(), QStringLiteral("MenuMotion"));
    QCOMPARE(entries[1]->text(), QStringLiteral("&Dopasowanie wykresu"));
    // Sharing with the class comes after it, and opens nothing on the network by itself.
    QCOMPARE(entries[2]->text(), QStringLiteral("&Udostępnij klasie…"));
    entries[1]->trigger();
    QVERIFY(Form5->isVisible());
    QCOMPARE(Form5->windowTitle(), QStringLiteral("Dopasowanie wykresu"));
    QCOMPARE(Form5->ComboBox1->count(), 7);
    QCOMPARE(Form5->target.duration(), 10.0);
    QVERIFY(Form5->Label2->text().startsWith(QStringLiteral("Wynik = 100 × (1 − RMS / 0,5 m)")));
}

void MatchingTest::attemptsAreScoredAtTheSensorsTimes_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("velocity");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<double>("offsetM");
    QTest::addColumn<double>("score");  ///< at least
    QTest::addColumn<double>("rms");    ///< expected, within 1 mm (or 1 mm/s)
    QTest::addColumn<double>("sentTwiceAtS");  ///< the sensor sends the frame nearest this twice; -1: none
    QTest::newRow("replayed exactly") << int(vora::TargetShape::AwayStopBack) << false << 20 << 0.0 << 100.0 << 0.0 << -1.0;
    QTest::newRow("100 mm off") << int(vora::TargetShape::Toward) << false << 20 << 0.1 << 80.0 << 0.1 << -1.0;
    QTest::newRow("coarse 350 ms steps") << int(vora::TargetShape::SpeedUpAway) << false << 350 << 0.1 << 80.0 << 0.1 << -1.0;
    // Velocity from the attempt's own motion analysis: a steady walk gives its speed back.
    QTest::newRow("velocity of a steady walk") << int(vora::TargetShape::AwaySlow) << true << 20 << 0.0 << 99.0 << 0.0 << -1.0;
    // The same frame time twice is no clock running back: the attempt goes on to the end.
    QTest::newRow("a frame sent twice") << int(vora::TargetShape::AwayStopBack) << false << 20 << 0.0 << 100.0 << 0.0 << 4.0;
}

void MatchingTest::attemptsAreScoredAtTheSensorsTimes()
{
    QFETCH(int, shape);
    QFETCH(bool, velocity);
    QFETCH(int, stepMs);
    QFETCH(double, offsetM);
    QFETCH(double, score);
    QFETCH(double, rms);
    QFETCH(double, sentTwiceAtS);
    Form5->ComboBox1->setCurrentIndex(Form5->ComboBox1->findData(shape));
    Form5->ComboBox2->setCurrentIndex(velocity ? 1 : 0);
    const std::int32_t mainRun = Form1->store.count();
    Form5->Button2Click();
    QVERIFY(Form5->recording());
    // Frames before the countdown ended are no part of it; the first after it is t = 0.
    if (sentTwiceAtS >= 0) {
        walk(0, sentTwiceAtS, stepMs, offsetM);
        walk(sentTwiceAtS, 10.0 + 0.5, stepMs, offsetM);
    } else {
        walk(0, 10.0 + 0.5, stepMs, offsetM);
    }
    QVERIFY(!Form5->recording());
    QCOMPARE(Form5->attempts().size(), std::size_t(1));
    const vora::MatchScore &s = Form5->attempts().front().score;
    QVERIFY2(s.score >= score, qPrintable(QString::number(s.score)));
    QVERIFY2(std::abs(s.rms - rms) < 0.001, qPrintable(QString::number(s.rms, 'g', 9)));
    QCOMPARE(s.coveredShare, 1.0);
    QVERIFY2(Form5->ListBox1->item(0)->text().startsWith(QStringLiteral("1. ") + Form5->ComboBox1->currentText()),
             qPrintable(Form5->ListBox1->item(0)->text()));
    QVERIFY(Form5->Label1->text().startsWith(QStringLiteral("Wynik: ")));
    // The main window's run is as it was: the attempt took nothing from it and emptied nothing.
    QCOMPARE(Form1->store.count(), mainRun);
    QVERIFY(Form1->Timer1->isActive());
}

void MatchingTest::aSensorGoneQuietScoresWhatWasCovered()
{
    Form5->ComboBox1->setCurrentIndex(Form5->ComboBox1->findData(int(vora::TargetShape::AwaySlow)));
    Form5->Button2Click();
    walk(0, 5.0, 20, 0.0);
    QVERIFY(Form5->recording());
    // Nothing more from the sensor: the attempt ends on its own, scoring the half it covered.
    QTRY_VERIFY_WITH_TIMEOUT(!Form5->recording(), TForm5::kQuietMs + 2000);
    const vora::MatchScore &s = Form5->attempts().front().score;
    QVERIFY2(std::abs(s.coveredShare - 0.5) < 0.01, qPrintable(QString::number(s.coveredShare)));
    QCOMPARE(s.score, 100.0);
    QVERIFY2(Form5->Label1->text().startsWith(QStringLiteral("Sensor przestał wysyłać pomiary po 5,0 s. Wynik tylko "
                                                             "z pokrytej części celu (50 %): 100,0 pkt.")),
             qPrintable(Form5->Label1->text()));
    // Scored on half the target, it is listed but never the best.
    QVERIFY(Form5->ListBox1->item(0)->text().endsWith(QStringLiteral("pokrycie 50 % (za mało do oceny)")));
}

void MatchingTest::aClockThatRunsBackEndsTheAttempt()
{
    Form5->Button2Click();
    walk(0, 3.0, 20, 0.0);
    m_clockMs = 1000;  // the sensor restarted
    walk(0, 1.0, 20, 0.0);
    QVERIFY(!Form5->recording());
    QVERIFY(Form5->Label1->text().startsWith(QStringLiteral("Zegar sensora cofnął się")));
    QVERIFY(std::abs(Form5->attempts().front().score.coveredShare - 0.3) < 0.01);
}

void MatchingTest::nothingToFollowWithoutMeasuring()
{
    Form1->Timer1->stop();
    Form5->showMatching();
    Form5->Button2Click();
    QVERIFY(!Form5->countingDown() && !Form5->recording());
    QVERIFY(Form5->Label1->text().startsWith(QStringLiteral("Pomiar w oknie głównym jest zatrzymany")));
    QVERIFY(Form5->Button4->isVisibleTo(Form5));
}

void MatchingTest::spaceStartsTheCountdownAndStopsIt()
{
    Form5->setCountdownMs(TForm5::kCountdownS * 1000);
    Form5->showMatching();
    Form5->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form5));
    QTest::keyClick(Form5->ComboBox1, Qt::Key_Space);
    QVERIFY(Form5->countingDown());
    QCOMPARE(Form5->Chart1->banner(), QStringLiteral("3"));
    // A frame during the countdown is no part of the attempt.
    Form4->addMeasurement(m_clockMs, 1.0);
    QTest::keyClick(Form5->ComboBox1, Qt::Key_Space);
    QVERIFY(!Form5->countingDown());
    QVERIFY(Form5->attempts().empty());
    QCOMPARE(Form5->Label1->text(), QStringLiteral("Próba anulowana: bez wyniku."));
    // Closing the window during an attempt ends it, unscored.
    QTest::keyClick(Form5->ComboBox1, Qt::Key_Space);
    QVERIFY(Form5->countingDown());
    Form5->close();
    QVERIFY(!Form5->countingDown() && !Form5->recording());
    QVERIFY(Form5->attempts().empty());
}

void MatchingTest::theBestAttemptStaysDrawn()
{
    for (double offset : {0.2, 0.05, 0.1}) {
        Form5->Button2Click();
        walk(0, 10.5, 50, offset);
        m_clockMs += 20'000;
    }
    QCOMPARE(Form5->attempts().size(), std::size_t(3));
    QCOMPARE(Form5->Label3->text(), QStringLiteral("Najlepsza: próba 2, x(t), 90,0 pkt"));
    QVERIFY(Form5->ListBox1->item(1)->font().bold());
    QVERIFY(!Form5->ListBox1->item(2)->font().bold());
    // Drawn at the size of a maximised window on a 1920 × 1080 screen: lines a projector shows.
    QImage picture(1580, 950, QImage::Format_RGB32);
    QPainter painter(&picture);
    Form5->Chart1->render(painter, picture.size());
    painter.end();
    QVERIFY(vora::MatchPlot::attemptWidth(picture.size()) >= 4);
    int blueRows = 0;
    const QRect area = Form5->Chart1->plotArea();
    Q_UNUSED(area);
    const int column = picture.width() / 2;
    for (int y = 0; y < picture.height(); ++y)
        if (picture.pixelColor(column, y) == QColor(0, 90, 230))
            ++blueRows;
    QVERIFY2(blueRows >= 4, qPrintable(QString::number(blueRows)));
}

void MatchingTest::onlyFullAttemptsAreRanked()
{
    Form5->ComboBox1->setCurrentIndex(Form5->ComboBox1->findData(int(vora::TargetShape::AwaySlow)));
    // Half a second standing at the start, then the sensor goes quiet: a high score on 5 %.
    Form5->Button2Click();
    walk(0, 0.5, 20, 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(!Form5->recording(), TForm5::kQuietMs + 2000);
    QCOMPARE(Form5->attempts().back().score.score, 100.0);
    QCOMPARE(Form5->Label3->text(), QStringLiteral("Najlepsza: żadna próba nie pokryła 90 % czasu celu"));
    // Nothing at all from the sensor.
    m_clockMs += 20'000;
    Form5->Button2Click();
    QTRY_VERIFY_WITH_TIMEOUT(!Form5->recording(), TForm5::kQuietMs + 2000);
    QCOMPARE(Form5->attempts().back().score.samples, std::size_t(0));
    // A whole walk 10 cm off.
    m_clockMs += 20'000;
    Form5->Button2Click();
    walk(0, 10.5, 50, 0.1);
    QVERIFY(!Form5->recording());
    QCOMPARE(Form5->Label3->text(), QStringLiteral("Najlepsza: próba 3, x(t), 80,0 pkt"));
    const QString shape = Form5->ComboBox1->currentText();
    const QStringList rows = {Form5->ListBox1->item(0)->text(), Form5->ListBox1->item(1)->text(),
                              Form5->ListBox1->item(2)->text()};
    QVERIFY2(rows[0].startsWith(QStringLiteral("1. %1, x(t): 100,0 pkt").arg(shape)) && rows[0].endsWith(QStringLiteral("(za mało do oceny)")),
             qPrintable(rows[0]));
    QVERIFY2(rows[1].startsWith(QStringLiteral("2. %1, x(t): brak pomiarów").arg(shape)), qPrintable(rows[1]));
    QVERIFY2(rows[2].startsWith(QStringLiteral("3. %1, x(t): 80,0 pkt").arg(shape)) && rows[2].endsWith(QStringLiteral("pokrycie 100 %")),
             qPrintable(rows[2]));
    QVERIFY(Form5->ListBox1->item(2)->font().bold());
    QVERIFY(!Form5->ListBox1->item(0)->font().bold());
    // On v(t) the scores are of another kind: the best starts anew and the row says v(t).
    Form5->ComboBox2->setCurrentIndex(1);
    QCOMPARE(Form5->Label3->text(), QString());
    QVERIFY(!Form5->ListBox1->item(2)->font().bold());
    m_clockMs += 20'000;
    Form5->Button2Click();
    walk(0, 10.5, 50, 0.0);
    QVERIFY2(Form5->ListBox1->item(3)->text().startsWith(QStringLiteral("4. %1, v(t): ").arg(shape)),
             qPrintable(Form5->ListBox1->item(3)->text()));
    QVERIFY2(Form5->Label3->text().startsWith(QStringLiteral("Najlepsza: próba 4, v(t), ")), qPrintable(Form5->Label3->text()));
}

void MatchingTest::everyTextReadsFromTheBack()
{
    // Maximised on a 1920 × 1080 projector, with attempts listed and the best one named.
    Form5->showMatching();
    Form5->setWindowState(Qt::WindowNoState);
    Form5->resize(1920, 1040);
    QVERIFY(QTest::qWaitForWindowExposed(Form5));
    for (double offset : {0.1, 0.05}) {
        Form5->Button2Click();
        walk(0, 10.5, 50, offset);
        m_clockMs += 20'000;
    }
    QVERIFY(!Form5->Label3->text().isEmpty());
    const auto tall = [](const QFont &font) { return QFontInfo(font).pixelSize() >= TForm5::kLeastTextPx; };
    int checked = 0;
    for (QWidget *widget : Form5->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->parentWidget() != Form5)
            continue;  // the plot draws its numbers at its own sizes
        const auto *label = qobject_cast<QLabel *>(widget);
        if (label && label->text().isEmpty())
            continue;
        widget->ensurePolished();
        QVERIFY2(tall(widget->font()), qPrintable(widget->objectName() + QLatin1Char(' ')
                                                 + QString::number(QFontInfo(widget->font()).pixelSize())));
        ++checked;
    }
    QVERIFY(checked >= 12);
    for (int row = 0; row < Form5->ListBox1->count(); ++row)
        QVERIFY2(tall(Form5->ListBox1->item(row)->font()), qPrintable(QString::number(row)));
    // At those sizes the controls still fit the screen's width, none cut off.
    QVERIFY2(Form5->minimumSizeHint().width() <= 1920, qPrintable(QString::number(Form5->minimumSizeHint().width())));
}

void MatchingTest::savesTheTargetsTable()
{
    const QString path = m_folder.filePath(QStringLiteral("cel.csv"));
    m_station->savePath.path = path;
    Form5->Button3Click();
    QCOMPARE(m_station->savePath.initialName, QStringLiteral("cel.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::vector<vora::TargetRow> rows = vora::readTargetTable(file.readAll().toStdString());
    QVERIFY(rows.size() > 150);
    for (const vora::TargetRow &row : rows)
        QVERIFY(std::abs(row.x - Form5->target.position(row.t)) < 0.0006);
}

QTEST_MAIN(MatchingTest)
#include "tst_matching.moc"
