// The lesson's runs in the analysis window: kept when a new run begins, shown, hidden, renamed,
// removed, opened from files and saved as one table, within their budget, and asked about before
// the program closes.

#include "fakes.h"
#include "keptruns.h"
#include "ptypair.h"
#include "savedfile.h"
#include "stackedplots.h"
#include "stretchpanel.h"
#include "thrown.h"
#include "unit1.h"
#include "unit4.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using vora::test::PtyPair;
using vora::test::Station;
using vora::test::thrownMessage;

namespace {

const QByteArray kResultsHeader = "Start time:09:05:03:7\r\nEnd time:09:12:44:58\r\n"
                                  "LP       ;      czas w ms        ;      odleglosc\r\n";

/// The station's results file of `count` measurements 100 ms apart.
QByteArray resultsText(int count)
{
    QByteArray text = kResultsHeader;
    for (int k = 1; k <= count; ++k)
        text += QByteArray::number(k) + "; " + QByteArray::number(1000 + 100 * k) + "; "
            + QByteArray::number(0.5 + 0.01 * k, 'E', 15) + "\r\n";
    return text;
}

bool shows(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

} // namespace

class KeptRunsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void clearAndStartKeepTheRunThatEnds();
    void keptRunsAreDrawnShownHiddenRenamedAndRemoved();
    void theToolsWorkOnTheChosenRun();
    void theToolsWorkOnTheRunUnderThePointer();
    void aRemovedRunCanBeBroughtBack();
    void aKeptRunCostsLittleBeyondItsMotion();
    void theBudgetRefusesTheNextRunWithALine();
    void opensSavedRuns_data();
    void opensSavedRuns();
    void aLongRunCanBeCalledOffWhileOpening();
    void aLongFileIsReadWhileTheWindowsGoOn();
    void savesTheShownRunsAsOneTable();
    void closingAsksAboutUnsavedRuns();
    void aRunIsSavedOnlyWhileItsFileHoldsIt_data();
    void aRunIsSavedOnlyWhileItsFileHoldsIt();
    void theMainWindowsRunIsUnsavedOnceItsFileIsGone();

private:
    /// `count` measurements 100 ms apart, position 0.5 + 0.1 t (m).
    void feed(int count);
    QString writeFile(const QString &name, const QByteArray &bytes);

    std::unique_ptr<Station> m_station;
    QTemporaryDir m_folder;
};

void KeptRunsTest::init()
{
    m_station = std::make_unique<Station>();
    Form4->resize(1200, 760);
}

void KeptRunsTest::cleanup()
{
    m_station.reset();
}

void KeptRunsTest::feed(int count)
{
    for (int k = 0; k < count; ++k)
        Form4->addMeasurement(2000 + 100 * k, 0.5 + 0.01 * k);
}

QString KeptRunsTest::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void KeptRunsTest::clearAndStartKeepTheRunThatEnds()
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
    KeptRunsPanel &runs = *Form4->Panel2;
    receive("YY1234T56789E");
    receive("YY1250T57089E");
    // Clear refused at the main window's question keeps nothing; confirmed, it keeps the run.
    Form1->Button5Click();
    QCOMPARE(runs.runs().size(), std::size_t(0));
    m_station->confirm.answer = true;
    Form1->Button5Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QCOMPARE(runs.runs()[0]->name, QStringLiteral("Seria 1"));
    QCOMPARE(runs.runs()[0]->analysis->size(), std::size_t(2));
    QCOMPARE(runs.runs()[0]->analysis->at(1).x, 1.25);
    QVERIFY(!runs.runs()[0]->saved);
    QCOMPARE(Form4->analysis.size(), std::size_t(0));
    // Clear with nothing in the run keeps nothing more.
    Form1->Button5Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));

    receive("YY1300T60000E");
    // Saved to a results file, the run is kept as saved: closing will not ask about it.
    m_station->savePath.path = m_folder.filePath(QStringLiteral("vora_data.csv"));
    Form1->Button2Click();
    m_station->confirm.questions.clear();
    Form1->Button3Click();  // Start: a new run, the last one kept
    QVERIFY(Form1->Timer1->isActive());
    Form1->Timer1->stop();
    QCOMPARE(runs.runs().size(), std::size_t(2));
    QCOMPARE(runs.runs()[1]->name, QStringLiteral("Seria 2"));
    QCOMPARE(runs.runs()[1]->analysis->size(), std::size_t(1));
    QVERIFY(runs.runs()[1]->saved);
    QVERIFY(m_station->confirm.questions.isEmpty());
    QVERIFY(runs.runs()[0]->colour != runs.runs()[1]->colour);
    // The list: the current run first, then the kept ones, both shown; the memory they hold.
    QCOMPARE(runs.ListBox1->count(), 3);
    QCOMPARE(runs.ListBox1->item(0)->text(), QStringLiteral("Bieżąca seria"));
    QCOMPARE(runs.ListBox1->item(2)->text(), QStringLiteral("Seria 2"));
    QCOMPARE(runs.ListBox1->item(2)->checkState(), Qt::Checked);
    QVERIFY2(runs.Label2->text().startsWith(QStringLiteral("Zachowane: 2 serie, razem 3 pomiary (")),
             qPrintable(runs.Label2->text()));
    QVERIFY(runs.Label2->text().endsWith(QStringLiteral(" MB pamięci)")));
}

void KeptRunsTest::keptRunsAreDrawnShownHiddenRenamedAndRemoved()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    feed(100);
    Form4->clearRun();
    feed(50);
    Form4->clearRun();
    feed(30);
    const QColor first = runs.runs()[0]->colour;
    const QColor second = runs.runs()[1]->colour;
    auto picture = [] {
        QImage image(1200, 700, QImage::Format_RGB32);
        QPainter painter(&image);
        Form4->Chart1->render(painter, image.size());
        return image;
    };
    QImage image = picture();
    QVERIFY(shows(image, first));
    QVERIFY(shows(image, second));
    // Each kept run has its own t = 0: the time axis covers the longest, not their sum.
    QVERIFY(Form4->Chart1->visibleTime().upper < 11);

    // Hidden by its box, the run leaves the plots and the table to be saved.
    runs.ListBox1->item(1)->setCheckState(Qt::Unchecked);
    QVERIFY(!runs.runs()[0]->shown);
    QCOMPARE(runs.shownLines().size(), std::size_t(1));
    image = picture();
    QVERIFY(!shows(image, first));
    QVERIFY(shows(image, second));

    // Renamed in place; an empty name keeps the old one.
    runs.ListBox1->item(2)->setText(QStringLiteral("  Wózek   z góry "));
    QCOMPARE(runs.runs()[1]->name, QStringLiteral("Wózek z góry"));
    runs.ListBox1->item(2)->setText(QString());
    QCOMPARE(runs.runs()[1]->name, QStringLiteral("Wózek z góry"));
    QCOMPARE(runs.ListBox1->item(2)->text(), QStringLiteral("Wózek z góry"));
    QCOMPARE(runs.shownLines().front().name, QStringLiteral("Wózek z góry"));

    // Removing a run never saved asks first; "Nie" keeps it.
    runs.choose(1);
    QVERIFY(runs.Button3->isEnabled());
    runs.Button3Click();
    QCOMPARE(m_station->confirm.questions.size(), 1);
    QVERIFY(m_station->confirm.questions.last().contains(QStringLiteral("„Wózek z góry” (50 pomiarów)")));
    QCOMPARE(runs.runs().size(), std::size_t(2));
    m_station->confirm.answer = true;
    runs.Button3Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QCOMPARE(runs.chosen(), -1);
    QVERIFY(!runs.Button3->isEnabled());
    QVERIFY(!shows(picture(), second));
    // The current run is never removed.
    runs.Button3Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));

    // A run with a pause in it (the station stopped for 5 s) is kept as two lines: nothing is
    // drawn across the pause, on any of the plots.
    Form4->clearRun();
    for (int k = 0; k < 20; ++k)
        Form4->addMeasurement(2000 + 100 * k, 0.5 + 0.005 * k);  // 0 to 1.9 s
    for (int k = 0; k < 20; ++k)
        Form4->addMeasurement(9000 + 100 * k, 0.5 + 0.005 * (k + 70));  // 7 to 8.9 s
    QCOMPARE(Form4->analysis.segmentCount(), std::size_t(2));
    Form4->clearRun();
    const QColor paused = runs.runs().back()->colour;
    image = picture();
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) == paused) {
                columns.push_back(x);
                break;
            }
        }
    }
    QVERIFY(columns.size() > 2);
    int widestGap = 0;
    for (std::size_t k = 1; k < columns.size(); ++k)
        widestGap = std::max(widestGap, columns[k] - columns[k - 1]);
    // The pause is 5 s of the run's 8.9 s.
    QVERIFY2(widestGap > (columns.back() - columns.front()) / 3,
             qPrintable(QStringLiteral("the run's colour in columns %1 to %2, the widest gap %3 px")
                            .arg(columns.front()).arg(columns.back()).arg(widestGap)));
}

void KeptRunsTest::theToolsWorkOnTheChosenRun()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    feed(100);  // 0 to 9.9 s
    Form4->clearRun();
    feed(20);   // 0 to 1.9 s
    vora::StackedPlots &plots = *Form4->Chart1;
    plots.setSelection({0.95, 5.05});
    std::size_t first = 0;
    std::size_t last = 0;
    // The current run: its measurements inside the stretch.
    QVERIFY(Form4->Panel1->chosen(first, last));
    QCOMPARE(last - first + 1, std::size_t(10));
    runs.choose(0);
    QVERIFY(Form4->Panel1->chosen(first, last));
    QCOMPARE(last - first + 1, std::size_t(41));
    QVERIFY(Form4->Panel1->text().contains(QStringLiteral("41")));
    // The readout under the pointer follows the chosen run too.
    Form4->Chart1Hover(8.0, TForm4::kPosition);
    QVERIFY2(Form4->Label2->text().startsWith(QStringLiteral("Seria 1:   nr 81 ")), qPrintable(Form4->Label2->text()));
    runs.choose(-1);
    Form4->Chart1Hover(8.0, TForm4::kPosition);
    QVERIFY2(Form4->Label2->text().startsWith(QStringLiteral("Bieżąca seria:   nr 20 ")), qPrintable(Form4->Label2->text()));

    // A new span recomputes the kept runs as well as the current one.
    Form4->ComboBox1->setCurrentIndex(3);
    QCOMPARE(runs.runs()[0]->analysis->span(), Form4->analysis.span());
    Form4->CheckBox1->click();
    QVERIFY(!runs.runs()[0]->analysis->spikeFilter());
}

void KeptRunsTest::theToolsWorkOnTheRunUnderThePointer()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    feed(100);  // kept: 0 to 9.9 s at 0.5 to 1.49 m
    Form4->clearRun();
    QVERIFY(runs.message().startsWith(QStringLiteral("„Seria 1” jest zachowana tylko w tym oknie, nie w żadnym pliku")));
    for (int k = 0; k < 50; ++k)  // current: 0 to 4.9 s at 2.0 to 2.49 m
        Form4->addMeasurement(9000 + 100 * k, 2.0 + 0.01 * k);
    Form4->showAnalysis();
    QVERIFY(QTest::qWaitForWindowExposed(Form4));
    vora::StackedPlots &plots = *Form4->Chart1;
    QCOMPARE(runs.chosen(), -1);
    const auto at = [&](double t, double x) {
        return QPoint(int(std::lround(plots.pixelOfTime(t))), int(std::lround(plots.pixelOfValue(TForm4::kPosition, x))));
    };
    struct Drag {
        double from, to, x;  ///< times and the position the drag begins at
        int run;             ///< the run it is of
        std::size_t count;   ///< its measurements in the stretch
        const char *name;
    };
    // Begun on a line, the stretch is of that run, whichever the list had chosen.
    for (const Drag &drag : {Drag{1.95, 4.05, 0.52, 0, 21, "Seria 1"}, Drag{0.95, 3.05, 2.01, -1, 21, "Bieżąca seria"},
                             Drag{5.95, 8.05, 2.3, 0, 21, "Seria 1"}}) {  // past the current run's end: only the kept line is there
        QTest::mousePress(&plots, Qt::LeftButton, Qt::ShiftModifier, at(drag.from, drag.x));
        QTest::mouseMove(&plots, at((drag.from + drag.to) / 2, drag.x));
        QTest::mouseMove(&plots, at(drag.to, drag.x));
        QTest::mouseRelease(&plots, Qt::LeftButton, Qt::ShiftModifier, at(drag.to, drag.x));
        QCOMPARE(runs.chosen(), drag.run);
        std::size_t first = 0;
        std::size_t last = 0;
        QVERIFY(Form4->Panel1->chosen(first, last));
        QCOMPARE(last - first + 1, drag.count);
        QVERIFY2(Form4->Panel1->Label1->text().startsWith(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(drag.name))),
                 qPrintable(Form4->Panel1->Label1->text()));
    }
    // The readout is of the line under the pointer, and says which.
    runs.choose(-1);
    QTest::mouseMove(&plots, at(3.0, 0.8));
    QTRY_VERIFY2(Form4->Label2->text().startsWith(QStringLiteral("Seria 1:   nr 31 ")), qPrintable(Form4->Label2->text()));
    QTest::mouseMove(&plots, at(3.0, 2.3));
    QTRY_VERIFY2(Form4->Label2->text().startsWith(QStringLiteral("Bieżąca seria:   nr 31 ")), qPrintable(Form4->Label2->text()));

    // "Zapisz tabelę…" saves the run chosen in the list, named in the file's name.
    runs.choose(0);
    const QString path = m_folder.filePath(QStringLiteral("tabela.csv"));
    m_station->savePath.path = path;
    Form4->Button2Click();
    QCOMPARE(m_station->savePath.initialName, QStringLiteral("analiza_ruchu_Seria_1.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QVERIFY2(lines.size() > 100 && lines.size() < 110, qPrintable(QString::number(lines.size())));
    QVERIFY2(lines.last().startsWith("100;") || lines.last().startsWith("9,9"), lines.last().constData());
}

void KeptRunsTest::aRemovedRunCanBeBroughtBack()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    feed(100);
    Form4->clearRun();
    feed(50);
    // A saved one: its file still holds it.
    const QString savedPath = m_folder.filePath(QStringLiteral("seria2.csv"));
    {
        QFile file(savedPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("50 measurements\r\n") > 0);
    }
    Form4->clearRun(true, vora::recordSavedFile(QFile::encodeName(savedPath).toStdString()));
    feed(30);
    Form4->showAnalysis();
    Form4->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form4));
    const QColor colour = runs.runs()[0]->colour;
    QVERIFY(!runs.Button4->isEnabled());

    // Never saved: asked first; then removed, and Ctrl+Z brings it back where it was.
    m_station->confirm.answer = true;
    runs.choose(0);
    runs.Button3Click();
    QCOMPARE(m_station->confirm.questions.size(), 1);
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QVERIFY(runs.Button4->isEnabled());
    QCOMPARE(runs.message(), QStringLiteral("Usunięto „Seria 1”. Cofnij: Ctrl+Z albo „Cofnij usunięcie”."));
    // Its motion follows a new span while it is away.
    Form4->ComboBox1->setCurrentIndex(3);
    QTest::keyClick(Form4, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(runs.runs().size(), std::size_t(2));
    QCOMPARE(runs.runs()[0]->name, QStringLiteral("Seria 1"));
    QCOMPARE(runs.runs()[0]->colour, colour);
    QCOMPARE(runs.runs()[0]->analysis->size(), std::size_t(100));
    QCOMPARE(runs.runs()[0]->analysis->span(), Form4->analysis.span());
    QCOMPARE(runs.chosen(), 0);
    QCOMPARE(Form4->Chart1->keptLines().size(), std::size_t(2));
    QVERIFY(!runs.Button4->isEnabled());

    // Saved: removed without a question, still with a way back; removing another run gives
    // up the way back to the first.
    runs.choose(1);
    runs.Button3Click();
    QCOMPARE(m_station->confirm.questions.size(), 1);
    runs.choose(0);
    runs.Button3Click();
    QCOMPARE(m_station->confirm.questions.size(), 2);
    QVERIFY(runs.runs().empty());
    runs.Button4->click();
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QCOMPARE(runs.runs()[0]->name, QStringLiteral("Seria 1"));
    QVERIFY(!runs.Button4->isEnabled());
    runs.Button4Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));

    // Closing the window gives the way back up; putting it away to the taskbar does not.
    runs.choose(0);
    runs.Button3Click();
    Form4->showMinimized();
    QVERIFY(runs.removed());
    Form4->showAnalysis();
    Form4->close();
    QVERIFY(!runs.removed());
    QVERIFY(!runs.Button4->isEnabled());
}

void KeptRunsTest::aKeptRunCostsLittleBeyondItsMotion()
{
    constexpr int kCount = 200'000;
    feed(kCount);
    Form4->clearRun();
    const KeptRun &run = *Form4->Panel2->runs().front();
    // What the run holds beyond its motion: its line's summary and the run's own bits.
    const std::size_t beyond = Form4->Panel2->keptBytes() - run.analysis->bytesReserved();
    QVERIFY2(beyond <= 8u * kCount, qPrintable(QString::number(double(beyond) / kCount)));
    // The plots keep no copy of its points.
    QCOMPARE(Form4->Chart1->pointCount(TForm4::kPosition), std::size_t(0));
}

void KeptRunsTest::theBudgetRefusesTheNextRunWithALine()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    runs.setBudget(150);
    feed(100);
    Form4->clearRun();
    feed(60);
    Form4->clearRun();  // 160 would not fit: the run goes, with a line that says so
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QCOMPARE(Form4->analysis.size(), std::size_t(0));
    QVERIFY2(runs.message().startsWith(QStringLiteral("Zakończona seria nie została zachowana (60 pomiarów): "
                                                      "zachowane serie mają już 100 z najwyżej 150 pomiarów.")),
             qPrintable(runs.message()));
    // A file over the budget is not opened either.
    m_station->openPath.path = writeFile(QStringLiteral("duzy.csv"), resultsText(51));
    runs.Button1Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QVERIFY(runs.message().startsWith(QStringLiteral("Seria z pliku „duzy” nie została otwarta (51 pomiarów)")));
    // One that fits is.
    m_station->openPath.path = writeFile(QStringLiteral("maly.csv"), resultsText(50));
    runs.Button1Click();
    QCOMPARE(runs.runs().size(), std::size_t(2));
}

void KeptRunsTest::opensSavedRuns_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");    ///< measurements opened; -1 for none
    QTest::addColumn<QString>("said"); ///< the error's or the panel's line
    QTest::newRow("results file") << resultsText(40) << 40 << QStringLiteral("Otwarto „run.csv”: 40 pomiarów.");
    QTest::newRow("LF endings") << resultsText(40).replace("\r\n", "\n") << 40
                                << QStringLiteral("Otwarto „run.csv”: 40 pomiarów.");
    QTest::newRow("cut-off last line") << resultsText(40).chopped(9) << 39
                                       << QStringLiteral("Plik „run.csv”: ostatnia linia była urwana (zapis "
                                                         "przerwany) i została pominięta; otwarto 39 pomiarów.");
    QTest::newRow("a word for a distance") << resultsText(40).replace("; 5.200000000000000E-01", "; dwa") << -1
                                           << QStringLiteral("Plik „run.csv”: linia 5 nie jest pomiarem");
    QTest::newRow("wrong header") << QByteArray("czas;odleglosc\r\n1;2\r\n") << -1
                                  << QStringLiteral("Plik „run.csv”: linia 1 nie jest nagłówkiem");
}

void KeptRunsTest::opensSavedRuns()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QString, said);
    KeptRunsPanel &runs = *Form4->Panel2;
    feed(10);
    Form4->clearRun();
    m_station->openPath.path = writeFile(QStringLiteral("run.csv"), bytes);
    const QString thrown = thrownMessage([&] { runs.Button1Click(); });
    if (count < 0) {
        // Refused whole, the file and its first bad line named, nothing added.
        QVERIFY2(thrown.startsWith(said), qPrintable(thrown));
        QCOMPARE(runs.runs().size(), std::size_t(1));
        return;
    }
    QCOMPARE(thrown, QString());
    QCOMPARE(runs.message(), said);
    QCOMPARE(runs.runs().size(), std::size_t(2));
    const KeptRun &run = *runs.runs().back();
    QCOMPARE(run.name, QStringLiteral("run"));
    QCOMPARE(run.started, QStringLiteral("09:05:03:7"));
    QVERIFY(run.saved);
    QCOMPARE(run.analysis->size(), std::size_t(count));
    QCOMPARE(run.analysis->at(0).t, 0.0);  // its own t = 0
    QCOMPARE(run.analysis->at(1).x, 0.52);
    QCOMPARE(runs.chosen(), 1);  // the tools turn to the run just opened
}

void KeptRunsTest::aLongRunCanBeCalledOffWhileOpening()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    m_station->openPath.path = writeFile(QStringLiteral("dlugi.csv"), resultsText(400'000));
    // "Anuluj" as soon as the progress is up: nothing is added, and the window says so. (The
    // window's events run while the file is read, before the progress of its motion is up.)
    QTimer cancel;
    cancel.setInterval(5);
    connect(&cancel, &QTimer::timeout, this, [&] {
        if (auto *progress = Form4->findChild<QProgressDialog *>(QStringLiteral("ProgressDialog1"))) {
            progress->cancel();
            cancel.stop();
        }
    });
    cancel.start();
    runs.Button1Click();
    QCOMPARE(runs.runs().size(), std::size_t(0));
    QCOMPARE(runs.message(), QStringLiteral("Otwieranie „dlugi” przerwane: nic nie dodano."));
    // Left alone, it opens whole.
    runs.Button1Click();
    QCOMPARE(runs.runs().size(), std::size_t(1));
    QCOMPARE(runs.runs().front()->analysis->size(), std::size_t(400'000));
}

void KeptRunsTest::savesTheShownRunsAsOneTable()
{
    KeptRunsPanel &runs = *Form4->Panel2;
    // Nothing to save yet: a line, no dialog.
    runs.Button2Click();
    QCOMPARE(m_station->savePath.asked, 0);
    QVERIFY(!runs.message().isEmpty());
    feed(12);
    Form4->clearRun();
    feed(5);
    Form4->clearRun();
    feed(3);
    runs.ListBox1->item(2)->setCheckState(Qt::Unchecked);  // Seria 2 hidden
    const QString path = m_folder.filePath(QStringLiteral("serie.csv"));
    m_station->savePath.path = path;
    runs.Button2Click();
    QCOMPARE(m_station->savePath.initialName, QStringLiteral("serie.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines[0], QByteArray("\xEF\xBB\xBF\"Bieżąca seria\";;;;;;;\"Seria 1\";;;;;\r"));
    QCOMPARE(lines.size(), 2 + 12 + 1);  // the longest run's rows, and nothing after the last line's end
    QVERIFY(lines[2].startsWith("1;0,000;0,500;"));
    QVERIFY(lines[2].contains(";;1;0,000;0,500;"));
    QVERIFY(lines[13].startsWith(";;;;;;;12;1,100;0,610;"));
    // The shown kept run counts as saved, the hidden one not.
    QVERIFY(runs.runs()[0]->saved);
    QVERIFY(!runs.runs()[1]->saved);
    QCOMPARE(runs.message(), QStringLiteral("Zapisano 2 serie w „serie.csv”."));
}

void KeptRunsTest::closingAsksAboutUnsavedRuns()
{
    Form1->show();
    feed(100);
    Form4->clearRun();
    feed(30);
    Form4->clearRun();
    // Runs kept where nobody has looked were given up at the main window's question already.
    QVERIFY(Form4->mayDiscardKeptRuns(QStringLiteral("Zamknięcie programu")));
    QCOMPARE(m_station->confirm.questions.size(), 0);
    Form4->showAnalysis();
    // "Nie": the program stays.
    QVERIFY(!Form1->close());
    QCOMPARE(m_station->confirm.questions.size(), 1);
    QCOMPARE(m_station->confirm.questions[0],
             QStringLiteral("W oknie „Położenie, prędkość, przyspieszenie” są niezapisane serie: 2 serie, razem 130 pomiarów.\n"
                            "Zamknięcie programu je usunie.\nZapisać je można przyciskiem „Zapisz serie…”. "
                            "Czy kontynuować?"));
    QVERIFY(Form1->isVisible());
    // Saved, they are asked about no more.
    m_station->savePath.path = m_folder.filePath(QStringLiteral("lekcja.csv"));
    Form4->Panel2->Button2Click();
    QVERIFY(Form1->close());
    QCOMPARE(m_station->confirm.questions.size(), 1);
}

void KeptRunsTest::aLongFileIsReadWhileTheWindowsGoOn()
{
    // Reading a long results file takes a while: the window's timers (the acquisition tick
    // among them) keep coming while it is read, behind its progress dialog.
    const QString path = writeFile(QStringLiteral("dluga.csv"), resultsText(1'000'000));
    m_station->openPath.path = path;
    KeptRunsPanel &runs = *Form4->Panel2;
    int duringReading = 0;
    QTimer beat;
    beat.setInterval(5);
    connect(&beat, &QTimer::timeout, this, [&] {
        auto *reading = Form4->findChild<QProgressDialog *>(QStringLiteral("ProgressDialog2"));
        auto *motion = Form4->findChild<QProgressDialog *>(QStringLiteral("ProgressDialog1"));
        if (reading && !motion)
            ++duringReading;
        if (motion)
            motion->cancel();  // only the reading matters here
    });
    beat.start();
    runs.Button1Click();
    beat.stop();
    QVERIFY2(duringReading > 0, "no timer came while the file was read");
}

void KeptRunsTest::aRunIsSavedOnlyWhileItsFileHoldsIt_data()
{
    QTest::addColumn<QString>("after");  ///< what happens to the file once the run is saved
    QTest::addColumn<bool>("asked");     ///< whether the closing question counts the run
    QTest::newRow("the next run saved under the same name") << "next run" << true;
    QTest::newRow("the table of runs written again without it") << "table again" << true;
    QTest::newRow("a digit changed by another program") << "changed" << true;
    QTest::newRow("deleted") << "deleted" << true;
    QTest::newRow("moved") << "moved" << true;
    QTest::newRow("touched, the same bytes") << "touched" << false;
    QTest::newRow("left alone") << "" << false;
}

void KeptRunsTest::aRunIsSavedOnlyWhileItsFileHoldsIt()
{
    // Seria 1 is saved (to the results file, or in a table of runs) and kept when the next run
    // starts; what happens to that file later decides whether closing asks about it.
    QFETCH(QString, after);
    QFETCH(bool, asked);
    auto measure = [](int count) {
        for (int k = 0; k < count; ++k) {
            Form1->frame.CZAS = 1000 + 100 * k;
            Form1->frame.ODLEGLOSC = 500 + k;
            QVERIFY(Form1->keepFrame());
        }
    };
    const QString file = m_folder.filePath(QStringLiteral("vora_data.csv"));
    QFile::remove(file);
    m_station->savePath.path = file;
    m_station->confirm.answer = true;
    KeptRunsPanel &runs = *Form4->Panel2;
    measure(3);
    if (after == QLatin1String("table again")) {
        Form1->Button3Click();  // Start: Seria 1 kept, unsaved
        Form1->Timer1->stop();
        runs.Button2Click();    // "Zapisz serie…": the table holds it
        QVERIFY(runs.runs()[0]->saved);
        measure(2);
        runs.ListBox1->item(1)->setCheckState(Qt::Unchecked);
        runs.Button2Click();    // the same name again, Seria 1 hidden: no longer in the table
    } else {
        Form1->Button2Click();  // Ctrl+S: the results file holds it
        Form1->Button3Click();  // Start: Seria 1 kept as saved
        Form1->Timer1->stop();
        QVERIFY(runs.runs()[0]->saved);
        if (after == QLatin1String("next run")) {
            measure(2);
            Form1->Button2Click();  // the default name again, the overwrite confirmed
        } else if (after == QLatin1String("changed")) {
            QFile changed(file);
            QVERIFY(changed.open(QIODevice::ReadWrite));
            const QByteArray bytes = changed.readAll();
            QVERIFY(changed.seek(bytes.lastIndexOf("1000")));
            QCOMPARE(changed.write("1001"), 4);  // the same size, one measurement's time changed
            // Written later than the save, as it would be (the file system's clock may count
            // in steps of a few milliseconds).
            QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        } else if (after == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(file));
        } else if (after == QLatin1String("moved")) {
            QVERIFY(QFile::rename(file, file + QStringLiteral(".stara")));
        } else if (after == QLatin1String("touched")) {
            QFile touched(file);
            QVERIFY(touched.open(QIODevice::ReadWrite));
            QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
    }
    Form4->showAnalysis();
    m_station->confirm.questions.clear();
    m_station->confirm.answer = false;
    QCOMPARE(Form4->mayDiscardKeptRuns(QStringLiteral("Zamknięcie programu")), !asked);
    QCOMPARE(m_station->confirm.questions.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY2(m_station->confirm.questions[0].contains(QStringLiteral("3 pomiary")),
                 qPrintable(m_station->confirm.questions[0]));
    QFile::remove(file + QStringLiteral(".stara"));
}

void KeptRunsTest::theMainWindowsRunIsUnsavedOnceItsFileIsGone()
{
    const QString file = m_folder.filePath(QStringLiteral("wyniki.csv"));
    m_station->savePath.path = file;
    for (int k = 0; k < 4; ++k) {
        Form1->frame.CZAS = 1000 + 100 * k;
        Form1->frame.ODLEGLOSC = 500 + k;
        QVERIFY(Form1->keepFrame());
    }
    Form1->Button2Click();
    QVERIFY(Form1->mayDiscard(TForm1::Discard::Clear));  // saved: nothing asked
    QVERIFY(m_station->confirm.questions.isEmpty());
    QVERIFY(QFile::remove(file));
    QVERIFY(!Form1->mayDiscard(TForm1::Discard::Clear));
    QCOMPARE(m_station->confirm.questions.size(), 1);
    QVERIFY(m_station->confirm.questions[0].contains(QStringLiteral("4 pomiary")));
}

QTEST_MAIN(KeptRunsTest)
#include "tst_keptruns.moc"
