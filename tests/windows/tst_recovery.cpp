// A run lost with the station (a crash, a kill, a power cut) comes back at the next start from
// its journal, as it was measured; a run saved whole or cleared after the question does not.

#include "fakes.h"
#include "motionanalysis.h"
#include "runrecovery.h"
#include "unit1.h"
#include "unit2.h"
#include "unit4.h"
#include "chart.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using vora::test::Station;

namespace {

/// What the station holds of its run: store, chart and analysis.
struct Held {
    // Filled by held() from the station's store: frame times in ms and distances in mm, in store
    // order starting at index 1.
    std::vector<std::int32_t> ms, mm;
    // Points of the measured chart series, compared by x and y only.
    std::vector<vora::ChartPoint> chart;
    // Every sample the analysis holds, copied out with one read from index 0.
    std::vector<vora::MotionSample> motion;
    std::size_t settled = 0;
};

Held held()
{
    Held h;
    for (int32_t k = 1; k <= Form1->store.count(); ++k) {
        h.ms.push_back(Form1->store.time(k));
        h.mm.push_back(Form1->store.distanceMm(k));
    }
    h.chart = Form2->Chart1LineSeries1->points();
    h.motion.resize(Form4->analysis.size());
    Form4->analysis.read(0, h.motion.size(), h.motion.data());
    h.settled = Form4->analysis.settled();
    return h;
}

// Two snapshots match only if the store lists, the chart points, the analysis samples and the
// settled count are all equal. Sizes are checked first, so the loops below never index past the
// shorter list.
bool same(const Held &a, const Held &b)
{
    if (a.ms != b.ms || a.mm != b.mm || a.chart.size() != b.chart.size() || a.motion.size() != b.motion.size()
        || a.settled != b.settled)
        return false;
    for (std::size_t i = 0; i < a.chart.size(); ++i)
        if (a.chart[i].x != b.chart[i].x || a.chart[i].y != b.chart[i].y)
            return false;
    for (std::size_t i = 0; i < a.motion.size(); ++i) {
        const vora::MotionSample &p = a.motion[i], &q = b.motion[i];
        // NaN never equals itself, so two samples that both hold NaN in the same field would
        // differ under plain ==; this lambda counts them as equal.
        auto eq = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
        if (!eq(p.t, q.t) || !eq(p.x, q.x) || !eq(p.v, q.v) || !eq(p.a, q.a) || p.echo != q.echo || p.edge != q.edge)
            return false;
    }
    return true;
}

/// Measures `count` frames as the tick keeps them: a cart at 20 ms with a pause in the middle.
void measure(int count, int from = 0)
{
    // `from` lets a later call continue the same run. measure(10, 1532) produces frames 1532 to
    // 1541, with times and distances that follow on from the first 1532.
    for (int k = from; k < from + count; ++k) {
        // Frames are 20 ms apart, and from frame 800 on they are shifted by 3000 ms. Frame 799 is
        // at 56 789 + 15 980 = 72 769 and frame 800 is at 56 789 + 16 000 + 3000 = 75 789, a gap
        // of 3020 ms.
        Form1->frame.CZAS = 56'789 + 20 * k + (k >= 800 ? 3000 : 0);
        // A sine of amplitude 300 mm around 400 mm, with a 900 mm spike on every 97th frame. Frame
        // 0 gives 400 + 0 + 900 = 1300.
        Form1->frame.ODLEGLOSC = 400 + int(std::lround(300 * std::sin(k / 60.0))) + (k % 97 == 0 ? 900 : 0);
        // QVERIFY returns only from this helper, so one rejected frame skips the rest of the loop
        // while the test function itself goes on.
        QVERIFY(Form1->keepFrame());
    }
}

} // namespace

class RecoveryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void aLostRunComesBackAsItWasMeasured();
    void aRunSavedWholeOrClearedIsNotOffered_data();
    void aRunSavedWholeOrClearedIsNotOffered();
    void nieKeepsTheJournalOnlyWhenAsked_data();
    void nieKeepsTheJournalOnlyWhenAsked();
    void aJournalCutOffSaysWhatWasLost();
};

void RecoveryTest::init()
{
    // Journals left by earlier test functions would otherwise be offered too and change the number
    // of questions.
    QDir(vora::journalFolder()).removeRecursively();
}

void RecoveryTest::aLostRunComesBackAsItWasMeasured()
{
    Held before;
    QString journal;
    {
        Station lost;  // ends without closing: as a crash or a kill leaves it
        // 1532 frames cross both the 3000 ms pause at frame 800 and several spikes.
        measure(1532);
        before = held();
        // Read while the lost station still exists, so the next station can be checked against the
        // same file.
        journal = QString::fromStdString(Form1->journalPath());
        QVERIFY(QFile::exists(journal));
    }
    Station next;
    next.confirm.answer = true;
    vora::offerRecoveredRuns(next.confirm);
    // The count is written with a space between thousands, and the date is today's.
    QCOMPARE(next.confirm.questions,
             QStringList{QStringLiteral("Odzyskać serię z %1, 09:05 (1 532 pomiary)?")
                             .arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")))});
    QCOMPARE(before.motion.size(), std::size_t(1532));
    QVERIFY(same(held(), before));
    // A recovered run counts as unsaved again, all 1532 frames of it.
    QCOMPARE(Form1->unsavedCount(), 1532);
    // It goes on in the same journal, and comes back whole once more after another loss.
    QCOMPARE(QString::fromStdString(Form1->journalPath()), journal);
    measure(10, 1532);
    // The journal now holds 1532 + 10 = 1542 records.
    QCOMPARE(int(vora::readJournal(journal.toStdString()).timeMs.size()), 1542);
}

void RecoveryTest::aRunSavedWholeOrClearedIsNotOffered_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("saved whole") << "save";
    QTest::newRow("cleared after the question") << "clear";
    QTest::newRow("saved, then measured on") << "save, measure";
}

void RecoveryTest::aRunSavedWholeOrClearedIsNotOffered()
{
    QFETCH(QString, end);
    QTemporaryDir folder;
    QString journal;
    {
        Station lost;
        // The answer is yes, so a clear that asks first goes ahead.
        lost.confirm.answer = true;
        // The save goes into the temporary folder.
        lost.savePath.path = folder.filePath(QStringLiteral("vora_data.csv"));
        measure(50);
        journal = QString::fromStdString(Form1->journalPath());
        if (end.startsWith(QLatin1String("save")))
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        else
            QTest::mouseClick(Form1->Button5, Qt::LeftButton);
        // Five more frames after the save bring the run to 55. The whole run, saved part included,
        // is then expected back.
        if (end.endsWith(QLatin1String("measure")))
            measure(5, 50);
    }
    Station next;
    next.confirm.answer = true;
    vora::offerRecoveredRuns(next.confirm);
    const bool offered = end.endsWith(QLatin1String("measure"));
    QCOMPARE(next.confirm.questions.size(), offered ? 1 : 0);
    QCOMPARE(Form1->store.count(), offered ? 55 : 0);
    QCOMPARE(QFile::exists(journal), offered);
}

void RecoveryTest::nieKeepsTheJournalOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("keep");
    QTest::newRow("Nie, then keep it") << true;
    QTest::newRow("Nie, then do not keep it") << false;
}

void RecoveryTest::nieKeepsTheJournalOnlyWhenAsked()
{
    QFETCH(bool, keep);
    QString journal;
    {
        Station lost;
        measure(3);
        journal = QString::fromStdString(Form1->journalPath());
    }
    Station next;
    // The first answer declines the recovery, and the second decides whether the journal is kept.
    // whileOpen hands out one answer for each question as it is asked.
    QList<bool> answers{false, keep};
    next.confirm.whileOpen = [&] { next.confirm.answer = answers.takeFirst(); };
    vora::offerRecoveredRuns(next.confirm);
    QCOMPARE(next.confirm.questions.size(), 2);
    // The run was declined, so nothing is loaded whatever happens to the file.
    QCOMPARE(Form1->store.count(), 0);
    QCOMPARE(QFile::exists(journal), keep);
}

void RecoveryTest::aJournalCutOffSaysWhatWasLost()
{
    QString journal;
    {
        Station lost;
        measure(100);
        journal = QString::fromStdString(Form1->journalPath());
    }
    QFile file(journal);
    QVERIFY(file.resize(file.size() - 5));  // the last record cut off as it was written
    Station next;
    next.confirm.answer = true;
    vora::offerRecoveredRuns(next.confirm);
    QCOMPARE(next.confirm.questions.size(), 1);
    // The message counts the 99 readable records and the one that was lost.
    QVERIFY2(next.confirm.questions[0].endsWith(
                 QStringLiteral("(99 pomiarów)?\nKońca dziennika serii nie da się odczytać: utracono 1 pomiar.")),
             qPrintable(next.confirm.questions[0]));
    QCOMPARE(Form1->store.count(), 99);
    measure(1, 100);
    // The 99 recovered records plus the one new frame read back as 100, so the new record can be
    // read past the damaged end.
    QCOMPARE(int(vora::readJournal(journal.toStdString()).timeMs.size()), 100);
}

QTEST_MAIN(RecoveryTest)
#include "tst_recovery.moc"
