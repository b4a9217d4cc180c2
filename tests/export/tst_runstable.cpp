// The table of several runs side by side, byte for byte: names, headers and rows of blocks of
// unequal length, the same bytes whatever room the writer is given, and long names cut where a
// letter starts.

#include "motionanalysis.h"
#include "motiontable.h"
#include "runstable.h"

#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

/// A run of `count` measurements 20 ms apart, 1 mm further each time.
std::unique_ptr<vora::MotionAnalysis> run(int count, int startMs = 1000)
{
    auto analysis = std::make_unique<vora::MotionAnalysis>();
    for (int i = 0; i < count; ++i)
        analysis->append(startMs + 20 * i, 0.5 + 0.001 * i);
    return analysis;
}

QByteArray cells(std::size_t number, const vora::MotionSample &sample)
{
    QByteArray line(qsizetype(vora::kMotionLineMaxLength), '\0');
    const char *end = vora::writeMotionCells(line.data(), number, sample);
    line.truncate(end - line.constData());
    return line;
}

QByteArray wholeTable(std::vector<vora::RunsTableRun> runs, std::size_t room, std::size_t *largestPiece = nullptr)
{
    vora::RunsTableText text(std::move(runs));
    QByteArray table;
    QByteArray block(qsizetype(room), '\0');
    while (const std::size_t size = text.next(block.data(), room)) {
        if (largestPiece)
            *largestPiece = std::max(*largestPiece, size);
        table.append(block.constData(), qsizetype(size));
    }
    return table;
}

const QByteArray kHeader = "numer;czas [s];położenie [m];prędkość [m/s];przyspieszenie [m/s²];uwagi";

} // namespace

class RunsTableTest : public QObject {
    Q_OBJECT
private slots:
    void blocksSideBySide();
    void sameBytesInAnyRoom();
    void longNameCutAtALetter();
};

void RunsTableTest::blocksSideBySide()
{
    const auto first = run(3);
    const auto second = run(1, 5000);
    const QByteArray table = wholeTable({{"Seria 1", first.get()}, {"Wózek \"z góry\"; 2", second.get()}}, 1 << 16);

    QByteArray expected = "\xEF\xBB\xBF";
    // The names over their blocks, quoted, the quote doubled; an empty column between blocks.
    expected += "\"Seria 1\";;;;;;;\"Wózek \"\"z góry\"\"; 2\";;;;;\r\n";
    expected += kHeader + ";;" + kHeader + "\r\n";
    expected += cells(1, first->at(0)) + ";;" + cells(1, second->at(0)) + "\r\n";
    // The shorter run's cells stay empty where it has ended.
    expected += cells(2, first->at(1)) + ";;;;;;;\r\n";
    expected += cells(3, first->at(2)) + ";;;;;;;\r\n";
    QCOMPARE(table, expected);
    // Every line has the same number of cells: two blocks of six and the empty one between.
    const QList<QByteArray> lines = table.mid(3).split('\n');
    for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
        if (!line.startsWith('"'))  // the names' line may hold a ";" inside a quoted name
            QCOMPARE(line.count(';'), 12);
    }
}

void RunsTableTest::sameBytesInAnyRoom()
{
    // Enough runs that one line is longer than the smallest room: it comes in pieces.
    std::vector<std::unique_ptr<vora::MotionAnalysis>> analyses;
    std::vector<vora::RunsTableRun> runs;
    for (int k = 0; k < 60; ++k) {
        analyses.push_back(run(50 + k));
        runs.push_back({"Seria " + std::to_string(k + 1) + std::string(150, 'x'), analyses.back().get()});
    }
    const QByteArray whole = wholeTable(runs, 16 << 20);
    std::size_t largest = 0;
    QCOMPARE(wholeTable(runs, 4096, &largest), whole);
    QVERIFY(largest <= 4096);
    QCOMPARE(whole.count("\r\n"), 2 + 109);
    QVERIFY(whole.endsWith(cells(109, analyses.back()->at(108)) + "\r\n"));
}

void RunsTableTest::longNameCutAtALetter()
{
    const auto analysis = run(1);
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "ł";  // two bytes each: the cut falls inside none
    name = "x" + name;
    const QByteArray table = wholeTable({{name, analysis.get()}}, 1 << 16);
    const QByteArray firstLine = table.mid(3, table.indexOf("\r\n") - 3);
    const QByteArray quoted = firstLine.left(firstLine.indexOf(";"));
    QCOMPARE(quoted.size(), qsizetype(vora::kRunsTableNameMaxLength) - 1 + 2);  // "x" and 99 letters
    QVERIFY(QString::fromUtf8(quoted).endsWith(QStringLiteral("ł\"")));
}

QTEST_APPLESS_MAIN(RunsTableTest)
#include "tst_runstable.moc"
