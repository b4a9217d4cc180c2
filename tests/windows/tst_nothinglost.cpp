// Nothing the user measured is thrown away without a question, and a fault in the tick shows one
// error box, not one per tick. Run under the program's own application object, so errors take
// the real road to the common error box; only the boxes' answers are scripted.

#include "bothatonce.h"
#include "chart.h"
#include "errordisplay.h"
#include "fakes.h"
#include "ptypair.h"
#include "seriallink.h"
#include "thrown.h"
#include "unit1.h"
#include "unit2.h"
#include "unit4.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

using vora::ChartPoint;
using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;
using Points = std::vector<ChartPoint>;

namespace {

/// The common error box, answered with `answer`; it stays "up" for `upMs` with events running,
/// as the real modal box does, so ticks of a running timer keep coming meanwhile.
class ScriptedErrorBox final : public vora::ErrorPrompt {
public:
    Answer ask(const QString &, const QString &message) override
    {
        messages << message;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        QTest::qWait(upMs);
        --depth;
        return answer;
    }
    Answer answer = Answer::Ok;
    int upMs = 300;
    QStringList messages;
    int depth = 0, maxDepth = 0;
};

void storeMeasurements(int n)
{
    for (int i = 0; i < n; ++i) {
        const auto p = Form1->store.append(1000 + i, 500 + i);
        Form2->Chart1LineSeries1->addXY(p->x, p->y);
    }
}

/// The user's commands that throw a run away.
void runCommand(const QString &command)
{
    if (command == QLatin1String("clear button"))
        QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    else if (command == QLatin1String("clear menu"))
        Form1->MenuClearChart->trigger();
    else if (command == QLatin1String("start button"))
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    else if (command == QLatin1String("start menu"))
        Form1->MenuStart->trigger();
    else
        QFAIL(qPrintable(command));
}

} // namespace

class NothingLostTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void unsavedRunIsDiscardedOnlyAfterYes_data();
    void unsavedRunIsDiscardedOnlyAfterYes();
    void questionCountsInPolish_data();
    void questionCountsInPolish();
    void questionFollowsTheRunWhileItIsOpen_data();
    void questionFollowsTheRunWhileItIsOpen();
    void closingWithUnsavedMeasurementsAsksFirst();
    void abortWithUnsavedMeasurementsAsksFirst();
    void faultInTheTickStopsTheTimerBeforeTheBox();
    void failureOnASecondThreadIsShownInTheBox_data();
    void failureOnASecondThreadIsShownInTheBox();

private:
    /// Writes the results file for real; afterwards these measurements count as saved.
    void exportAll();
    /// Exports where the system refuses the file: the export fails, and nothing counts as saved.
    void exportRefused();
    /// Connects to `sensor` and starts measuring every 20 ms.
    void measureAt20Ms(PtyPair &sensor);

    std::unique_ptr<Station> m_station;
    QTemporaryDir m_folder;
};

void NothingLostTest::init()
{
    m_station = std::make_unique<Station>();
    vora::Application::instance()->setMainWindow(Form1);
    vora::guardAbort(*vora::Application::instance());
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

void NothingLostTest::cleanup()
{
    vora::Application::instance()->setErrorPrompt(nullptr);
    vora::Application::instance()->setAbortGuard({});
    m_station.reset();
}

void NothingLostTest::exportAll()
{
    m_station->savePath.path = m_folder.filePath(QStringLiteral("results.csv"));
    Form1->Button2Click();
    QVERIFY(QFile::exists(m_station->savePath.path));
}

void NothingLostTest::exportRefused()
{
    // A folder stands where the file would go: the system refuses to replace it with a file.
    m_station->savePath.path = m_folder.path();
    QCOMPARE(thrownMessage([] { Form1->Button2Click(); }), QStringLiteral("Access denied"));
}

void NothingLostTest::measureAt20Ms(PtyPair &sensor)
{
    VORA_VERIFY_OPENED(sensor);
    Form1->LazSerial1->setDevice(sensor.slavePath());
    QCOMPARE(thrownMessage([] { Form1->LazSerial1->open(); }), QString());
    Form1->TrackBar1->setValue(20);
    Form1->Button3Click();
}

void NothingLostTest::unsavedRunIsDiscardedOnlyAfterYes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("stored");    // measurements in the store before anything is saved
    QTest::addColumn<int>("exported");  // -1: no export; else how many the export was given
    QTest::addColumn<bool>("refused");  // the export was refused, so no results file has them
    QTest::addColumn<bool>("yes");      // the answer, when asked
    QTest::addColumn<int>("asked");     // unsaved measurements the question names; 0: not asked

    for (const char *command : {"clear button", "clear menu", "start button", "start menu"}) {
        const QByteArray c(command);
        QTest::newRow(c + ", unsaved, Nie") << QString::fromLatin1(c) << 12 << -1 << false << false << 12;
        QTest::newRow(c + ", unsaved, Tak") << QString::fromLatin1(c) << 12 << -1 << false << true << 12;
        QTest::newRow(c + ", all exported") << QString::fromLatin1(c) << 12 << 12 << false << false << 0;
    }
    QTest::newRow("measured on after the export, Nie") << "clear button" << 12 << 5 << false << false << 7;
    QTest::newRow("new run after export and more, Tak") << "start button" << 12 << 5 << false << true << 7;
    QTest::newRow("export refused, Nie") << "clear button" << 12 << 12 << true << false << 12;
    QTest::newRow("empty store") << "clear button" << 0 << -1 << false << false << 0;
}

void NothingLostTest::unsavedRunIsDiscardedOnlyAfterYes()
{
    QFETCH(QString, command);
    QFETCH(int, stored);
    QFETCH(int, exported);
    QFETCH(bool, refused);
    QFETCH(bool, yes);
    QFETCH(int, asked);

    if (exported >= 0) {
        storeMeasurements(exported);
        if (refused)
            exportRefused();
        else
            exportAll();
        storeMeasurements(stored - exported);
    } else {
        storeMeasurements(stored);
    }
    Form1->Edit5->setText(QStringLiteral("511"));
    const Points measured = Form2->Chart1LineSeries1->points();
    m_station->confirm.answer = yes;

    runCommand(command);

    if (asked == 0) {
        QVERIFY(m_station->confirm.questions.isEmpty());
    } else {
        QCOMPARE(m_station->confirm.questions.size(), 1);
        QVERIFY2(m_station->confirm.questions.first().contains(QStringLiteral("%1 pomiar").arg(asked)),
                 qPrintable(m_station->confirm.questions.first()));
    }
    const bool done = asked == 0 || yes;
    if (done) {
        QCOMPARE(Form1->store.count(), 0);
        QCOMPARE(Form2->Chart1LineSeries1->points(), (Points{{0, 0}}));
        QCOMPARE(Form1->unsavedCount(), 0);
    } else {
        // "Nie": everything exactly as it was.
        QCOMPARE(Form1->store.count(), stored);
        QCOMPARE(Form2->Chart1LineSeries1->points(), measured);
        QCOMPARE(Form1->Edit5->text(), QStringLiteral("511"));
        QCOMPARE(Form1->unsavedCount(), asked);
    }
    const bool started = command.startsWith(QLatin1String("start")) && done;
    QCOMPARE(Form1->Timer1->isActive(), started);
}

void NothingLostTest::questionCountsInPolish_data()
{
    QTest::addColumn<int>("unsaved");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("1") << 1 << "1 pomiar, który nie został zapisany";
    QTest::newRow("2") << 2 << "2 pomiary, które nie zostały zapisane";
    QTest::newRow("4") << 4 << "4 pomiary, które";
    QTest::newRow("5") << 5 << "5 pomiarów, które";
    QTest::newRow("12") << 12 << "12 pomiarów";
    QTest::newRow("14") << 14 << "14 pomiarów";
    QTest::newRow("22") << 22 << "22 pomiary";
    QTest::newRow("112") << 112 << "112 pomiarów";
    QTest::newRow("1001") << 1001 << "1001 pomiarów";
}

void NothingLostTest::questionCountsInPolish()
{
    QFETCH(int, unsaved);
    QFETCH(QString, phrase);
    storeMeasurements(unsaved);
    Form1->Button5Click();
    QCOMPARE(m_station->confirm.questions.size(), 1);
    const QString question = m_station->confirm.questions.first();
    QVERIFY2(question.startsWith(QStringLiteral("Wyczyszczenie wykresu usunie ") + phrase), qPrintable(question));
    QVERIFY2(question.endsWith(QStringLiteral("Czy wyczyścić wykres?")), qPrintable(question));
}

void NothingLostTest::questionFollowsTheRunWhileItIsOpen_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("yes");
    QTest::newRow("button, Tak") << "clear button" << true;
    QTest::newRow("button, Nie") << "clear button" << false;
    QTest::newRow("menu, Tak") << "clear menu" << true;
}

// Only Clear can be asked while measuring: a new run is asked for when stopped, when nothing grows.
void NothingLostTest::questionFollowsTheRunWhileItIsOpen()
{
    QFETCH(QString, command);
    QFETCH(bool, yes);

    PtyPair sensor;
    measureAt20Ms(sensor);
    if (QTest::currentTestFailed())
        return;
    QTimer sender;
    int32_t time = 200;
    QObject::connect(&sender, &QTimer::timeout, [&] { sensor.write("YY800T" + QByteArray::number(time += 10) + "E"); });
    sender.start(10);
    QTRY_VERIFY(Form1->store.count() >= 5);

    // The sensor sends every 10 ms; the user reads the question for a while, and the tick goes
    // on measuring meanwhile.
    int32_t unsavedAtAnswer = 0;
    m_station->confirm.answer = yes;
    m_station->confirm.whileOpen = [&] {
        QTest::qWait(200);
        unsavedAtAnswer = Form1->unsavedCount();
    };
    runCommand(command);
    sender.stop();

    const QStringList &asked = m_station->confirm.questions;
    QCOMPARE(asked.size(), 1);
    QVERIFY2(!asked.first().contains(QStringLiteral(" %1 pomiar").arg(unsavedAtAnswer)),
             "the run did not grow while the question was up");
    // The question follows the run: it names exactly what was there when it was answered.
    const QString shown = m_station->confirm.shown;
    QVERIFY2(shown.contains(QStringLiteral(" %1 pomiar").arg(unsavedAtAnswer)), qPrintable(shown));
    QVERIFY(shown.endsWith(QStringLiteral("Czy wyczyścić wykres?")));
    if (yes)
        QCOMPARE(Form1->store.count(), 0);
    else
        QVERIFY(Form1->unsavedCount() >= unsavedAtAnswer);
}

void NothingLostTest::closingWithUnsavedMeasurementsAsksFirst()
{
    Form1->Button3Click();
    storeMeasurements(9);

    // "Nie": the window stays and the run goes on.
    QVERIFY(!Form1->close());
    QVERIFY(Form1->isVisible());
    QVERIFY(Form1->Timer1->isActive());
    QCOMPARE(Form1->store.count(), 9);
    QCOMPARE(m_station->confirm.questions.size(), 1);
    QVERIFY(m_station->confirm.questions.first().startsWith(QStringLiteral("Zamknięcie programu usunie 9 pomiarów")));

    // Once exported, closing asks nothing and ends the program.
    exportAll();
    QTimer::singleShot(0, Form1, &QWidget::close);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!Form1->isVisible());
    QCOMPARE(m_station->confirm.questions.size(), 1);
}

void NothingLostTest::abortWithUnsavedMeasurementsAsksFirst()
{
    ScriptedErrorBox box;
    box.answer = vora::ErrorPrompt::Answer::Abort;
    box.upMs = 0;
    vora::Application::instance()->setErrorPrompt(&box);
    storeMeasurements(3);

    // "Nie" goes back to the program, with everything as it was.
    QTimer::singleShot(0, [] { throw std::runtime_error("Access denied"); });
    QTRY_COMPARE(box.messages.size(), 1);
    QTRY_COMPARE(m_station->confirm.questions.size(), 1);
    QVERIFY(m_station->confirm.questions.first().startsWith(QStringLiteral("Przerwanie działania programu usunie 3 pomiary")));
    QCOMPARE(Form1->store.count(), 3);
    QVERIFY(Form1->isVisible());

    // "Tak" ends the program at once, as Abort always did; so does Abort with nothing unsaved.
    for (const char *child : {"--abort-yes", "--abort-saved"}) {
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(), {QLatin1String(child)});
        QVERIFY(process.waitForFinished(20000));
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(out.contains("box up") && !out.contains("went on"), out.constData());
        QVERIFY(process.exitStatus() == QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
    }
}

void NothingLostTest::faultInTheTickStopsTheTimerBeforeTheBox()
{
    ScriptedErrorBox box;
    vora::Application::instance()->setErrorPrompt(&box);
    PtyPair sensor;
    measureAt20Ms(sensor);
    if (QTest::currentTestFailed())
        return;
    for (int32_t i = 0; i < vora::SampleStore::kCapacity; ++i)
        Form1->store.append(1000 + i, 1000);

    // Frames keep coming while the box is up; a running timer would bring a box per tick.
    QTimer sender;
    int32_t time = 200;
    QObject::connect(&sender, &QTimer::timeout, [&] { sensor.write("YY800T" + QByteArray::number(time += 20) + "E"); });
    sender.start(10);
    QTRY_COMPARE(box.messages.size(), 1);
    QTest::qWait(300);
    QCOMPARE(box.messages.size(), 1);
    QCOMPARE(box.maxDepth, 1);
    QVERIFY(!Form1->Timer1->isActive());
    QCOMPARE(Form1->Button3->text(), QStringLiteral("S&tart"));
    QCOMPARE(Form1->store.count(), vora::SampleStore::kCapacity);

    // After OK, Start measures again, in a new run once the user lets the full one go.
    m_station->confirm.answer = true;
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QVERIFY(Form1->Timer1->isActive());
    QTRY_VERIFY(Form1->store.count() > 0 && Form1->store.count() < 100);
    QCOMPARE(box.messages.size(), 1);
}

void NothingLostTest::failureOnASecondThreadIsShownInTheBox_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("the window's own piece") << int(vora::FailingPiece::Here);
    QTest::newRow("the piece on the second thread") << int(vora::FailingPiece::There);
}

/// The span at `index` of the list, as choosing it there does, but with the handler called from
/// here: Qt's list is built without exception cleanups, and an error thrown through its signal
/// would leave its copy of the item's text behind.
static void chooseSpan(int index)
{
    {
        const QSignalBlocker quiet(Form4->ComboBox1);
        Form4->ComboBox1->setCurrentIndex(index);
    }
    Form4->ComboBox1Change();
}

void NothingLostTest::failureOnASecondThreadIsShownInTheBox()
{
    // A new span over a long run is worked out and handed to the plots in pieces on two
    // threads. Each split on that way fails in turn: the box tells it, the program goes on,
    // and the next span is shown whole.
    QFETCH(int, piece);
    ScriptedErrorBox box;
    box.upMs = 0;
    vora::Application::instance()->setErrorPrompt(&box);
    for (int k = 0; k < 200'000; ++k)
        Form4->addMeasurement(1000 + 20 * k, 1.0 + 0.4 * std::sin(k / 45.0));
    int failed = 0;
    int index = Form4->ComboBox1->currentIndex();
    for (int skip = 0; skip < 100; ++skip) {
        vora::failPieceForTest(vora::FailingPiece(piece), "Brak pamięci", skip);
        index = index == 1 ? 2 : 1;
        QTimer::singleShot(0, [index] { chooseSpan(index); });
        QTest::qWait(50);
        if (vora::pieceFailurePendingForTest())
            break;  // every split on the way has failed once
        ++failed;
        QCOMPARE(box.messages.size(), failed);
        QCOMPARE(box.messages.last(), QStringLiteral("Brak pamięci."));
    }
    vora::failPieceForTest(vora::FailingPiece::None);
    // At least the working out of the motion and the hand-over to the plots.
    QVERIFY2(failed >= 2, qPrintable(QString::number(failed)));
    index = index == 1 ? 2 : 1;
    QTimer::singleShot(0, [index] { chooseSpan(index); });
    QTest::qWait(50);
    QCOMPARE(box.messages.size(), failed);
    QCOMPARE(Form4->analysis.size(), std::size_t(200'000));
    QVERIFY(Form4->analysis.settled() > 199'000);
    vora::Application::instance()->setErrorPrompt(nullptr);
}

/// A child program: an error reaches the box, the user presses Abort and then answers the
/// question about unsaved measurements with "Tak" (or there is nothing unsaved).
static int runAbortChild(bool saved)
{
    Station station;
    station.confirm.answer = true;
    vora::guardAbort(*vora::Application::instance());
    ScriptedErrorBox box;
    box.answer = vora::ErrorPrompt::Answer::Abort;
    box.upMs = 0;
    vora::Application::instance()->setErrorPrompt(&box);
    if (!saved)
        storeMeasurements(2);
    QTimer::singleShot(0, [] {
        std::printf("box up\n");
        std::fflush(stdout);
        throw std::runtime_error("Disk Full");
    });
    QTimer::singleShot(3000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    std::printf("went on\n");
    return 0;
}

int main(int argc, char **argv)
{
    vora::Application app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--abort-yes") == 0)
        return runAbortChild(false);
    if (argc > 1 && qstrcmp(argv[1], "--abort-saved") == 0)
        return runAbortChild(true);
    NothingLostTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nothinglost.moc"
