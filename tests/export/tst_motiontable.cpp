// The motion table, byte for byte: the rows from hand-made samples, so that the number form is
// checked apart from the analysis, and the whole table from a real analysis block by block.

#include "motionanalysis.h"
#include "motiontable.h"

#include <QTest>

#include <cfloat>
#include <cstdint>
#include <limits>

namespace {

// A quiet NaN stands for a cell with no value; rows built with it expect an empty cell between the
// semicolons.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

QByteArray rowText(std::size_t number, const vora::MotionSample &sample)
{
    // The buffer gets the full room the table promises for one line, then is cut at the pointer
    // writeMotionRow returns, so only the written bytes are compared and the zero fill behind them
    // is dropped.
    QByteArray line(qsizetype(vora::MotionTableText::kLineMaxLength), '\0');
    const char *end = vora::writeMotionRow(line.data(), number, sample);
    line.truncate(end - line.constData());
    return line;
}

// Drains MotionTableText through a single buffer of `room` bytes and appends each block. The tests
// then see the same table whatever the block size, which is what lets tableInBlocks compare sizes
// against one another.
QByteArray wholeTable(const vora::MotionAnalysis &analysis, std::size_t room)
{
    vora::MotionTableText text(analysis);
    QByteArray table;
    QByteArray block(qsizetype(room), '\0');
    // A returned size of zero ends the loop, so a block of no bytes counts as the end of the
    // table.
    while (const std::size_t size = text.next(block.data(), room))
        table.append(block.constData(), qsizetype(size));
    return table;
}

// Every table, the empty one included, begins with these three bytes and the header line ending in
// CR LF.
const QByteArray kMarkAndHeader = QByteArray("\xEF\xBB\xBF")
    + "numer;czas [s];położenie [m];prędkość [m/s];przyspieszenie [m/s²];uwagi\r\n";

} // namespace

// Needed so that a QTest data column and QFETCH can carry a MotionSample.
Q_DECLARE_METATYPE(vora::MotionSample)

class MotionTableTest : public QObject {
    Q_OBJECT
private slots:
    void row_data();
    void row();
    void longestRowStaysInItsBound();
    void tableInBlocks_data();
    void tableInBlocks();
};

void MotionTableTest::row_data()
{
    QTest::addColumn<qulonglong>("number");
    QTest::addColumn<vora::MotionSample>("sample");
    QTest::addColumn<QByteArray>("expected");

    using S = vora::MotionSample;
    // The sample fields go time, position, velocity, acceleration, then two flags. As the rows
    // show, the first three numbers get three decimals, acceleration two, all with a decimal
    // comma; the first flag adds "brzeg" and the second "echo".
    QTest::newRow("every value, decimal comma") << 1ull << S{0.0, 1.0, 0.5, 0.25, false, false}
                                                << QByteArray("1;0,000;1,000;0,500;0,25;\r\n");
    QTest::newRow("0.3 s to the millisecond, not 0.29999...") << 2ull << S{0.3, 1.234, -0.057, -9.81, false, false}
                                                              << QByteArray("2;0,300;1,234;-0,057;-9,81;\r\n");
    // Rounding the double's own value, not its decimal text times 1000: 1.2345 is stored just
    // below the half, 0.125 is an exact half and goes to even.
    QTest::newRow("rounded from the double itself") << 3ull << S{0.6, 1.2345, 0.0005, 0.125, false, false}
                                                    << QByteArray("3;0,600;1,234;0,001;0,12;\r\n");
    // At three decimals -0.0004 rounds to zero, and so does -0.004 at two; the expected text has
    // no minus sign in either cell.
    QTest::newRow("small negatives are zero without a sign") << 4ull << S{0.9, 0.5, -0.0004, -0.004, false, false}
                                                             << QByteArray("4;0,900;0,500;0,000;0,00;\r\n");
    QTest::newRow("negative zero is zero") << 5ull << S{-0.0, 0.5, -0.0, -0.0, false, false}
                                           << QByteArray("5;0,000;0,500;0,000;0,00;\r\n");
    // The velocity -0.0005 and acceleration -0.0051 lie beyond half a unit below zero, so they
    // round away to -0,001 and -0,01 and keep the sign.
    QTest::newRow("just past minus half a unit keeps its sign")
        << 6ull << S{1.2, 0.5, -0.0005, -0.0051, false, false} << QByteArray("6;1,200;0,500;-0,001;-0,01;\r\n");
    // The row number is written as a plain integer; 1e20 and -1e21 are written with all their
    // digits plus the usual decimals, never with an exponent.
    QTest::newRow("large values never in exponent form")
        << 123456789ull << S{4294967.295, 4.0, 1e20, -1e21, false, false}
        << QByteArray("123456789;4294967,295;4,000;100000000000000000000,000;-1000000000000000000000,00;\r\n");
    QTest::newRow("lone measurement: no velocity, no acceleration") << 7ull << S{2.1, 1.5, kNone, kNone, false, false}
                                                                    << QByteArray("7;2,100;1,500;;;\r\n");
    // Velocity present and acceleration NaN: the acceleration cell is empty but the remark still
    // follows it.
    QTest::newRow("two measurements: velocity only") << 8ull << S{2.4, 1.5, 0.25, kNone, true, false}
                                                     << QByteArray("8;2,400;1,500;0,250;;brzeg\r\n");
    QTest::newRow("infinity is no value either")
        << 9ull << S{2.7, 1.5, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     false, false}
        << QByteArray("9;2,700;1,500;;;\r\n");
    QTest::newRow("false echo") << 10ull << S{3.0, 1.9, 0.1, 0.02, false, true}
                                << QByteArray("10;3,000;1,900;0,100;0,02;echo\r\n");
    QTest::newRow("off-centre fit") << 11ull << S{3.3, 1.2, 0.1, 0.02, true, false}
                                    << QByteArray("11;3,300;1,200;0,100;0,02;brzeg\r\n");
    QTest::newRow("false echo at the edge") << 12ull << S{3.6, 1.9, 0.1, 0.02, true, true}
                                            << QByteArray("12;3,600;1,900;0,100;0,02;echo brzeg\r\n");
}

void MotionTableTest::row()
{
    QFETCH(qulonglong, number);
    QFETCH(vora::MotionSample, sample);
    QFETCH(QByteArray, expected);
    // The number column is a qulonglong in the data table and is converted to the size_t that
    // writeMotionRow takes.
    QCOMPARE(rowText(std::size_t(number), sample), expected);
}

void MotionTableTest::longestRowStaysInItsBound()
{
    // The widest numbers a double can hold in every cell, both remarks: the line must still fit
    // in the room the table asks for, or a block would overrun its buffer.
    const vora::MotionSample widest{-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX, true, true};
    // kLineMaxLength is the bound the block reader relies on: a row longer than this would write
    // past the room given to a block.
    constexpr std::size_t kLimit = vora::MotionTableText::kLineMaxLength;
    // 64 guard bytes of '#' past the limit; the check two lines down shows none of them was
    // written.
    QByteArray buffer(qsizetype(kLimit) + 64, '#');
    // The largest size_t as the row number gives the widest number cell, the 20 digits checked
    // below.
    const char *end = vora::writeMotionRow(buffer.data(), std::numeric_limits<std::size_t>::max(), widest);
    const QByteArray line = buffer.left(end - buffer.constData());
    QVERIFY2(std::size_t(line.size()) <= kLimit, QByteArray::number(line.size()).constData());
    QCOMPARE(buffer.mid(line.size()), QByteArray(buffer.size() - line.size(), '#'));
    QVERIFY(line.startsWith("18446744073709551615;-179769313486231570814527423731704356798070567525844996"));
    QVERIFY(line.endsWith("8,00;echo brzeg\r\n"));
    // No 'e' ahead of the remark means no cell used exponent form, even for -DBL_MAX.
    QVERIFY(!line.left(line.indexOf("echo")).contains('e'));
}

void MotionTableTest::tableInBlocks_data()
{
    QTest::addColumn<int>("measurements");
    QTest::addColumn<int>("room");
    // 256 KiB holds the whole 40-row table, so next hands it over in one block.
    QTest::newRow("one block") << 40 << 256 * 1024;
    // Room for exactly one longest line, the smallest size the table asks for.
    QTest::newRow("a line per block") << 40 << int(vora::MotionTableText::kLineMaxLength);
    // One byte short of three longest lines, so a block ends wherever the real, shorter lines
    // happen to fall.
    QTest::newRow("a few lines per block") << 40 << int(3 * vora::MotionTableText::kLineMaxLength - 1);
    // With no measurements the table is only the header; the row checks are skipped for it further
    // down.
    QTest::newRow("empty run: the header alone") << 0 << int(vora::MotionTableText::kLineMaxLength);
}

void MotionTableTest::tableInBlocks()
{
    QFETCH(int, measurements);
    QFETCH(int, room);

    // A cart rolling away at 0.3 s steps; the time and position cells come straight from the
    // clock and the distances, whatever the fits make of them.
    vora::MotionAnalysis analysis;
    // Time 1000 + 300 i ms and position 0.5 + 0.01 i² m. For i = 10 this gives 4000 ms, which is
    // 3.000 s after the first sample, and 1.500 m. For i = 39 it gives 11.700 s and 15.710 m, the
    // values checked for rows 11 and 40.
    for (int i = 0; i < measurements; ++i)
        analysis.append(1000 + 300 * i, 0.5 + 0.01 * i * i);

    const QByteArray table = wholeTable(analysis, std::size_t(room));
    QVERIFY(table.startsWith(kMarkAndHeader));
    QByteArray rows;
    for (int i = 0; i < measurements; ++i)
        rows += rowText(std::size_t(i) + 1, analysis.at(std::size_t(i)));
    // The rows must be exactly those formed one at a time from the analysis' own samples, so a
    // line split across two blocks must still come out whole.
    QCOMPARE(table.mid(kMarkAndHeader.size()), rows);
    if (measurements > 0) {
        const QList<QByteArray> lines = table.split('\n');
        // Splitting at '\n' leaves the header, one piece per row and an empty piece after the
        // final CR LF: 40 + 2.
        QCOMPARE(lines.size(), measurements + 2);  // header, the rows, nothing after the last CR LF
        QVERIFY2(lines[1].startsWith("1;0,000;0,500;"), lines[1].constData());
        QVERIFY2(lines[11].startsWith("11;3,000;1,500;"), lines[11].constData());
        QVERIFY2(lines[40].startsWith("40;11,700;15,710;"), lines[40].constData());
    }
}

QTEST_APPLESS_MAIN(MotionTableTest)
#include "tst_motiontable.moc"
