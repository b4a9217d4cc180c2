// The target's table, byte for byte from hand-made targets, back from the reader for the
// targets the class chooses from, and refused line by line where it is no such table.

#include "graphmatch.h"
#include "targettable.h"
#include "thrown.h"

#include <QTest>

#include <cmath>
#include <stdexcept>

using vora::TargetGraph;
using vora::TargetRow;
using vora::TargetShape;

// Registering these types lets them serve as QTest data columns read back with QFETCH.
Q_DECLARE_METATYPE(vora::TargetGraph)
Q_DECLARE_METATYPE(vora::TargetShape)

namespace {

// Every written table starts with the UTF-8 byte-order mark and this header line ending in CR LF.
const QByteArray kMarkAndHeader = QByteArray("\xEF\xBB\xBF") + "czas [s];położenie [m];prędkość [m/s]\r\n";

/// The message readTargetTable throws for `text`, or an empty text when it reads.
QString readError(const QByteArray &text)
{
    return vora::test::thrownMessage([&] { vora::readTargetTable(text.toStdString()); });
}

} // namespace

class TargetTableTest : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void roundTrip_data();
    void roundTrip();
    void readsWhatSpreadsheetsAndEditorsLeave_data();
    void readsWhatSpreadsheetsAndEditorsLeave();
    void refusesWhatIsNoTargetTable_data();
    void refusesWhatIsNoTargetTable();
};

void TargetTableTest::text_data()
{
    QTest::addColumn<TargetGraph>("target");
    QTest::addColumn<QByteArray>("rows");

    // From the expected rows, each segment gives a start time, the position there and a speed.
    // Rows fall every 0.05 s, with times in three decimals and a decimal comma; for example, 0.5 −
    // 0.2 × 0.05 = 0.49, written as 0,490.
    TargetGraph toward;
    toward.segments = {{0, 0.5, -0.2, 0}};
    toward.end = 0.1;
    QTest::newRow("decimal commas, CR LF") << toward << QByteArray("0,000;0,500;-0,200\r\n"
                                                                   "0,050;0,490;-0,200\r\n"
                                                                   "0,100;0,480;-0,200\r\n");
    // A speed that rounds to zero is written without its sign.
    TargetGraph creeping;
    // −0.0004 rounded to three places would print as -0,000. The expected rows show it as 0,000.
    creeping.segments = {{0, 1.0, -0.0004, 0}};
    creeping.end = 0.1;
    QTest::newRow("no -0,000") << creeping << QByteArray("0,000;1,000;0,000\r\n"
                                                         "0,050;1,000;0,000\r\n"
                                                         "0,100;1,000;0,000\r\n");
    // Stands, then walks away from 0.07 s: the bend gets a row of its own, with the new speed.
    TargetGraph bend;
    // The bend at 0.07 s is off the 0.05 s grid, yet gets a row. After it, x = 1.0 + 0.5 × (t −
    // 0.07): 1.015 at 0.10 and 1.025 at the end, 0.12, which also gets its own row.
    bend.segments = {{0, 1.0, 0, 0}, {0.07, 1.0, 0.5, 0}};
    bend.end = 0.12;
    QTest::newRow("a bend between steps") << bend << QByteArray("0,000;1,000;0,000\r\n"
                                                                "0,050;1,000;0,000\r\n"
                                                                "0,070;1,000;0,500\r\n"
                                                                "0,100;1,015;0,500\r\n"
                                                                "0,120;1,025;0,500\r\n");
}

void TargetTableTest::text()
{
    QFETCH(TargetGraph, target);
    QFETCH(QByteArray, rows);
    QCOMPARE(QByteArray::fromStdString(vora::targetTableText(target)), kMarkAndHeader + rows);
}

void TargetTableTest::roundTrip_data()
{
    QTest::addColumn<TargetShape>("shape");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("step");
    QTest::addColumn<bool>("lineFeeds");  ///< CR LF turned into LF and the mark dropped, as an editor may

    // Every shape gets a 10 s target with 0.05 s rows. The extra rows add a duration (23.7 s) and
    // steps (0.7 s into 60 s) that do not divide evenly, a 1 ms step, and LF-only text.
    for (TargetShape shape : vora::kTargetShapes)
        QTest::addRow("%s", vora::targetShapeName(shape)) << shape << 10.0 << 0.05 << false;
    QTest::newRow("random, LF, no mark") << TargetShape::Random << 23.7 << 0.05 << true;
    QTest::newRow("away-stop-back, a row a millisecond") << TargetShape::AwayStopBack << 5.0 << 0.001 << false;
    QTest::newRow("slowing down, coarse rows") << TargetShape::SlowDownToward << 60.0 << 0.7 << true;
}

void TargetTableTest::roundTrip()
{
    QFETCH(TargetShape, shape);
    QFETCH(double, duration);
    QFETCH(double, step);
    QFETCH(bool, lineFeeds);

    const TargetGraph target = vora::makeTarget(shape, duration, 0.3, 2.5, 5);
    std::string text = vora::targetTableText(target, step);
    QVERIFY(text.find("-0,000") == std::string::npos);
    if (lineFeeds) {
        // The first three bytes are the byte-order mark, and removing every CR turns each CR LF
        // into LF.
        text.erase(0, 3);
        std::erase(text, '\r');
    }
    const std::vector<TargetRow> rows = vora::readTargetTable(text);
    // The last row must land exactly on the duration even when the step does not divide it.
    QCOMPARE(rows.front().t, 0.0);
    QCOMPARE(rows.back().t, duration);
    for (std::size_t i = 1; i < rows.size(); ++i)
        QVERIFY2(rows[i].t > rows[i - 1].t, qPrintable(QString::number(rows[i].t)));
    for (const TargetRow &row : rows)
        QVERIFY2(std::abs(row.x - target.position(row.t)) <= 0.0005 + 1e-12, qPrintable(QString::number(row.t)));
}

void TargetTableTest::readsWhatSpreadsheetsAndEditorsLeave_data()
{
    QTest::addColumn<QByteArray>("text");

    // The reader keeps only time and position, so an empty speed cell on the last row still reads.
    QTest::newRow("as written") << kMarkAndHeader + "0,000;0,500;0,100\r\n1,500;0,650;\r\n";
    QTest::newRow("no mark, LF") << QByteArray("czas [s];położenie [m];prędkość [m/s]\n0,000;0,500;0,100\n1,500;0,650;\n");
    QTest::newRow("last line without its end") << kMarkAndHeader + "0,000;0,500;0,100\r\n1,500;0,650;0,100";
    QTest::newRow("empty lines passed over") << kMarkAndHeader + "\r\n0,000;0,500;0,100\r\n\r\n1,500;0,650;0,100\r\n\r\n";
}

void TargetTableTest::readsWhatSpreadsheetsAndEditorsLeave()
{
    QFETCH(QByteArray, text);
    const std::vector<TargetRow> rows = vora::readTargetTable(text.toStdString());
    QCOMPARE(rows.size(), 2u);
    QCOMPARE(rows[0].t, 0.0);
    QCOMPARE(rows[0].x, 0.5);
    QCOMPARE(rows[1].t, 1.5);
    QCOMPARE(rows[1].x, 0.65);
}

void TargetTableTest::refusesWhatIsNoTargetTable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    // Line numbers count from 1 and include the header. Each row below names the first line that
    // breaks the form.
    const QString row = QStringLiteral("nie jest wierszem tabeli celu (czas;położenie;prędkość, liczby z przecinkiem).");
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral("linia 1: brakuje nagłówka tabeli celu (czas [s];położenie [m];prędkość [m/s]).");
    QTest::newRow("the motion table")
        << QByteArray("\xEF\xBB\xBFnumer;czas [s];położenie [m];prędkość [m/s];przyspieszenie [m/s²];uwagi\r\n"
                      "1;0,000;0,500;;;\r\n")
        << QStringLiteral("linia 1: nie jest nagłówkiem tabeli celu (czas [s];położenie [m];prędkość [m/s]).");
    QTest::newRow("header only") << kMarkAndHeader << QStringLiteral("linia 2: brakuje wierszy z czasem i położeniem.");
    // The row with 0.050 is the third line: header, one good row, then this one.
    QTest::newRow("decimal point") << kMarkAndHeader + "0,000;0,500;0,000\r\n0.050;0,510;0,000\r\n"
                                   << QStringLiteral("linia 3: ") + row;
    QTest::newRow("a word") << kMarkAndHeader + "0,000;blisko;0,000\r\n" << QStringLiteral("linia 2: ") + row;
    QTest::newRow("no position") << kMarkAndHeader + "0,000;;0,000\r\n" << QStringLiteral("linia 2: ") + row;
    QTest::newRow("two cells") << kMarkAndHeader + "0,000;0,500\r\n" << QStringLiteral("linia 2: ") + row;
    QTest::newRow("four cells") << kMarkAndHeader + "0,000;0,500;0,000;1\r\n" << QStringLiteral("linia 2: ") + row;
    QTest::newRow("not a number: inf") << kMarkAndHeader + "0,000;inf;0,000\r\n" << QStringLiteral("linia 2: ") + row;
    QTest::newRow("the same time twice") << kMarkAndHeader + "0,000;0,500;0,000\r\n0,050;0,5;0\r\n0,050;0,5;0\r\n"
                                         << QStringLiteral("linia 4: czas nie jest późniejszy niż w wierszu wyżej.");
    // The first bad line is named, though a later one is worse.
    QTest::newRow("time running back, then a word")
        << kMarkAndHeader + "1,000;0,500;0,000\r\n0,500;0,5;0\r\nkoniec\r\n"
        << QStringLiteral("linia 3: czas nie jest późniejszy niż w wierszu wyżej.");
}

void TargetTableTest::refusesWhatIsNoTargetTable()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QCOMPARE(readError(text), message);
}

// QTEST_GUILESS_MAIN starts a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TargetTableTest)
#include "tst_targettable.moc"
