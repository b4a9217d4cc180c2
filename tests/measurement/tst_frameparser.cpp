/*
 * Checks the frame parser and the read carry-over through QTest data tables: each *_data slot adds
 * named columns and rows, and the slot of the same name without the suffix runs once per row,
 * reading those columns with QFETCH. The parseChunk rows cover the YY...T...E frame, its
 * acceptance limits and malformed input. The toInt32 rows cover number prefixes, signs, length and
 * wrap-around, while the substring and incompleteFrameTail rows cover the cutting rules. carryOver
 * passes the reads of each row through one FrameCarry in order, so the tail kept from one read is
 * joined to the next. Every expected value is compared exactly.
 */
#include "framecarry.h"
#include "frameparser.h"

#include <QTest>

using namespace std::string_literals;

class FrameParserTest : public QObject {
    Q_OBJECT
private slots:
    void parseChunk_data();
    void parseChunk();
    void toInt32_data();
    void toInt32();
    void substringRule_data();
    void substringRule();
    void incompleteTail_data();
    void incompleteTail();
    void carryOver_data();
    void carryOver();
    void forgottenCarryStartsAfresh();
    void fieldsKeepTheChunkAndPositions();
};

void FrameParserTest::parseChunk_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("distance");
    QTest::addColumn<int>("time");

    QTest::newRow("plain frame") << QByteArray("YY1234T56789E") << true << 1234 << 56789;
    // The rows require distance above 5 and time above 110 together: 5 and 110 are rejected, 6 and
    // 111 accepted, and the parsed numbers are reported either way.
    QTest::newRow("distance 5 is not above 5") << QByteArray("YY5T56789E") << false << 5 << 56789;
    QTest::newRow("distance 6 and time 111 are") << QByteArray("YY6T111E") << true << 6 << 111;
    QTest::newRow("time 110 is not above 110") << QByteArray("YY6T110E") << false << 6 << 110;
    // A rejected chunk still reports what each field converted to, so every row checks both the
    // verdict and the two numbers; here 12x4 fails to convert and becomes 0.
    QTest::newRow("malformed distance counts as 0") << QByteArray("YY12x4T5000E") << false << 0 << 5000;
    QTest::newRow("empty chunk") << QByteArray() << false << 0 << 0;
    QTest::newRow("no T") << QByteArray("YY1234") << false << 0 << 0;
    QTest::newRow("no E") << QByteArray("YY1234T5678") << false << 1234 << 0;
    // Only the first frame counts: the second frame's 1001 and 2100 never reach the fields.
    QTest::newRow("only the first of two frames") << QByteArray("YY1000T2000EYY1001T2100E") << true << 1000 << 2000;
    QTest::newRow("leading CR LF") << QByteArray("\r\nYY300T4000E") << true << 300 << 4000;
    // The rows fit positions taken from the first T and the first E anywhere in the chunk. Here
    // the T at 3 comes before the YY at 10, so the distance text is empty and reads 0, while the
    // time between that T and the first E still reads 56789.
    QTest::newRow("starts inside a frame") << QByteArray("34T56789EYY1240T56889E") << false << 0 << 56789;
    // Without a marker the rows expect the distance text to start at the second character, so
    // 1234T gives 234 and 234T gives 34. The chunk is still rejected.
    QTest::newRow("no marker is never a measurement") << QByteArray("1234T5678E") << false << 234 << 5678;
    QTest::newRow("second half of a split frame") << QByteArray("234T5678E") << false << 34 << 5678;
    QTest::newRow("blanks before the numbers") << QByteArray("YY 300T 4000E") << true << 300 << 4000;
    // A blank after the digits makes the whole field fail, as the toInt32 rows below also show,
    // while blanks before a number are skipped.
    QTest::newRow("blank after the distance") << QByteArray("YY300 T4000E") << false << 0 << 4000;
    QTest::newRow("hexadecimal distance") << QByteArray("YY$12CT4000E") << true << 300 << 4000;
    // A negative distance parses as -300, but it is not above 5, so the chunk is rejected.
    QTest::newRow("negative distance") << QByteArray("YY-300T4000E") << false << -300 << 4000;
    QTest::newRow("trailing bytes after the frame") << QByteArray("YY300T4000E\r\n") << true << 300 << 4000;
    QTest::newRow("lower-case letters are not markers") << QByteArray("yy300t4000e") << false << 0 << 0;
    QTest::newRow("E before T") << QByteArray("YY300E4000T") << false << 0 << 0;
    // Here the first E, at position 2, lies before the T at 9, so the expected time is 0 while the
    // distance 1240 between marker and T still parses.
    QTest::newRow("stray E before the frame") << QByteArray("0EYY1240T5000E") << false << 1240 << 0;
}

void FrameParserTest::parseChunk()
{
    QFETCH(QByteArray, chunk);
    QFETCH(bool, accepted);
    QFETCH(int, distance);
    QFETCH(int, time);

    // A fresh FrameFields for each row, so every expected value comes from this chunk alone.
    vora::FrameFields fields;
    QCOMPARE(vora::parseChunk(std::string_view(chunk.constData(), chunk.size()), fields), accepted);
    QCOMPARE(fields.ODLEGLOSC, distance);
    QCOMPARE(fields.CZAS, time);
}

void FrameParserTest::toInt32_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << QByteArray("1234") << 1234;
    // Blanks and tabs before the number are skipped, but CR and LF are not. Nothing may follow the
    // digits: a trailing character, a point or a blank inside gives 0.
    QTest::newRow("leading blanks and tabs") << QByteArray(" \t 42") << 42;
    QTest::newRow("leading CR is not skipped") << QByteArray("\r42") << 0;
    QTest::newRow("leading LF is not skipped") << QByteArray("\n42") << 0;
    QTest::newRow("trailing blank") << QByteArray("42 ") << 0;
    QTest::newRow("trailing CR") << QByteArray("42\r") << 0;
    QTest::newRow("point") << QByteArray("4.2") << 0;
    QTest::newRow("plus") << QByteArray("+42") << 42;
    QTest::newRow("minus") << QByteArray("-42") << -42;
    QTest::newRow("sign alone") << QByteArray("-") << 0;
    QTest::newRow("blanks alone") << QByteArray("   ") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("blank between sign and digits") << QByteArray("- 42") << 0;
    // $, x, X, 0x and 0X mark hex, % marks binary and & octal. A prefix or sign without digits, or
    // a digit outside the base, gives 0.
    QTest::newRow("$ hex") << QByteArray("$ff") << 255;
    QTest::newRow("x hex") << QByteArray("x1A") << 26;
    QTest::newRow("X hex") << QByteArray("X1a") << 26;
    QTest::newRow("0x hex") << QByteArray("0x10") << 16;
    QTest::newRow("0X hex") << QByteArray("0X10") << 16;
    QTest::newRow("negative hex") << QByteArray("-$10") << -16;
    QTest::newRow("prefix alone") << QByteArray("$") << 0;
    QTest::newRow("0x alone") << QByteArray("0x") << 0;
    QTest::newRow("hex letter in decimal") << QByteArray("12A") << 0;
    QTest::newRow("binary") << QByteArray("%101") << 5;
    QTest::newRow("binary digit 2") << QByteArray("%102") << 0;
    QTest::newRow("octal") << QByteArray("&17") << 15;
    QTest::newRow("octal digit 8") << QByteArray("&18") << 0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    // A NUL ends the text: 12 followed by NUL reads 12, and a NUL first reads 0, even though the
    // array holds the bytes after it.
    QTest::newRow("NUL ends the number") << QByteArray("12\0xyz", 6) << 12;
    QTest::newRow("NUL right away") << QByteArray("\0" "12", 3) << 0;
    // Length limit: 255 characters still parse, while 256 give 0, however small the value.
    QTest::newRow("255 characters") << QByteArray(254, '0') + "7" << 7;
    QTest::newRow("256 characters") << QByteArray(255, '0') + "7" << 0;
    QTest::newRow("2^31 - 1") << QByteArray("2147483647") << 2147483647;
    // The result keeps the low 32 bits of a 64-bit value. 2147483648 wraps to INT32_MIN, and
    // 4294967396 is 2^32 + 100, so it gives 100. 2^63 - 1 has all its low bits set, so it gives
    // -1.
    QTest::newRow("2^31 wraps") << QByteArray("2147483648") << int(INT32_MIN);
    QTest::newRow("2^32 + 100 wraps") << QByteArray("4294967396") << 100;
    QTest::newRow("-2^31") << QByteArray("-2147483648") << int(INT32_MIN);
    QTest::newRow("2^63 - 1") << QByteArray("9223372036854775807") << -1;
    // Decimal past 2^63 - 1 gives 0 instead of wrapping, and so does -2^63, so the rows expect the
    // magnitude to stay below 2^63 before the sign applies.
    QTest::newRow("2^63 overflows") << QByteArray("9223372036854775808") << 0;
    QTest::newRow("-2^63") << QByteArray("-9223372036854775808") << 0;
    QTest::newRow("below -2^63") << QByteArray("-9223372036854775809") << 0;
    QTest::newRow("hex FFFFFFFF") << QByteArray("$FFFFFFFF") << -1;
    // Hex reaches the full 64 bits: $FFFFFFFFFFFFFFFF gives -1, only 2^64 overflows to 0, and
    // $100000064 keeps its low 32 bits, 100.
    QTest::newRow("hex 2^64 - 1") << QByteArray("$FFFFFFFFFFFFFFFF") << -1;
    QTest::newRow("hex 2^64 overflows") << QByteArray("$10000000000000000") << 0;
    QTest::newRow("hex 1_0000_0064") << QByteArray("$100000064") << 100;
}

void FrameParserTest::toInt32()
{
    QFETCH(QByteArray, field);
    QFETCH(int, value);
    QCOMPARE(vora::toInt32(std::string_view(field.constData(), field.size())), value);
}

void FrameParserTest::substringRule_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("expected");

    // Positions are 1-based: start 2 with length 3 in abcdef gives bcd.
    QTest::newRow("middle") << qint64(2) << qint64(3) << QByteArray("bcd");
    // A start below 1 is raised to 1 and the length counts from there, so -3 with length 2 gives
    // ab.
    QTest::newRow("start below 1 counts as 1") << qint64(-3) << qint64(2) << QByteArray("ab");
    QTest::newRow("length 0") << qint64(2) << qint64(0) << QByteArray();
    QTest::newRow("negative length") << qint64(2) << qint64(-5) << QByteArray();
    // The length is cut at the end of the text, so from 5 only ef remains. A start past the end,
    // or a length of 0 or less, gives nothing.
    QTest::newRow("cut at the end") << qint64(5) << qint64(10) << QByteArray("ef");
    QTest::newRow("start past the end") << qint64(9) << qint64(2) << QByteArray();
}

void FrameParserTest::substringRule()
{
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(QByteArray, expected);
    const std::string_view got = vora::substring("abcdef", start, length);
    QCOMPARE(QByteArray(got.data(), qsizetype(got.size())), expected);
}

void FrameParserTest::incompleteTail_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("tail");

    QTest::newRow("whole frame") << QByteArray("YY1234T5678E") << QByteArray();
    // The rows keep what follows the last marker while it can still grow into a frame: digits,
    // blanks, tabs, signs, $ and one T, with no E.
    QTest::newRow("frame cut after the distance") << QByteArray("YY1") << QByteArray("YY1");
    QTest::newRow("second frame cut") << QByteArray("YY1000T2000EYY10") << QByteArray("YY10");
    QTest::newRow("cut before its E") << QByteArray("xxYY1000T2") << QByteArray("YY1000T2");
    // A lone Y at the end is kept, since the next read may begin with the marker's second Y.
    QTest::newRow("half a marker") << QByteArray("YY1000T2000EY") << QByteArray("Y");
    QTest::newRow("cut after the separator") << QByteArray("YY12T") << QByteArray("YY12T");
    QTest::newRow("blanks and a sign in the fields") << QByteArray("YY -12T +$3") << QByteArray("YY -12T +$3");
    QTest::newRow("tab in the distance") << QByteArray("YY\t12") << QByteArray("YY\t12");
    // A CR or LF after the marker, or a second T, means the text can no longer become a frame, so
    // nothing is kept.
    QTest::newRow("marker in noise is no frame") << QByteArray("noise YY no end\r\n") << QByteArray();
    QTest::newRow("line end after a marker") << QByteArray("YY12\r\n") << QByteArray();
    QTest::newRow("two separators") << QByteArray("YY1T2T") << QByteArray();
    QTest::newRow("no marker") << QByteArray("garbage") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A kept tail is at most 64 characters: the marker with 62 digits is kept, and one more digit
    // drops it.
    QTest::newRow("too long to be a frame") << QByteArray("YY") + QByteArray(63, '1') << QByteArray();
    QTest::newRow("longest kept") << QByteArray("YY") + QByteArray(62, '1') << QByteArray("YY") + QByteArray(62, '1');
}

void FrameParserTest::incompleteTail()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, tail);
    const std::string_view got = vora::incompleteFrameTail(std::string_view(chunk.constData(), chunk.size()));
    QCOMPARE(QByteArray(got.data(), qsizetype(got.size())), tail);
}

void FrameParserTest::carryOver_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QByteArrayList>("chunks");  // what the parser sees for each read
    QTest::addColumn<QByteArray>("kept");        // left for the read after the last

    // Each expected chunk is the kept tail plus the read, as long as the join could still be one
    // frame. The tail kept from each join is then joined to the next read.
    QTest::newRow("frame split after the distance")
        << QByteArrayList{"YY1", "234T5678E"} << QByteArrayList{"YY1", "YY1234T5678E"} << QByteArray();
    QTest::newRow("split inside the marker, then a second frame cut")
        << QByteArrayList{"YY1000T2000EY", "Y1001T2100EYY10", "02T2200E"}
        << QByteArrayList{"YY1000T2000EY", "YY1001T2100EYY10", "YY1002T2200E"} << QByteArray();
    // Each join keeps the growing tail until the E arrives. The third chunk, YY123T4, is kept too,
    // since it has one T and no E.
    QTest::newRow("cut in four reads")
        << QByteArrayList{"YY1", "2", "3T4", "5E"} << QByteArrayList{"YY1", "YY12", "YY123T4", "YY123T45E"}
        << QByteArray();
    QTest::newRow("blanks and signs across the cut")
        << QByteArrayList{"YY -1", "2T +5000E"} << QByteArrayList{"YY -1", "YY -12T +5000E"} << QByteArray();
    // The joined chunk can itself end incomplete, so YY12T stays kept for a later read.
    QTest::newRow("still cut after the join")
        << QByteArrayList{"YY1", "2T"} << QByteArrayList{"YY1", "YY12T"} << QByteArray("YY12T");
    // A kept start never costs the next read its own whole frame.
    QTest::newRow("CR LF before a whole frame")
        << QByteArrayList{"YY12", "\r\nYY300T4000E"} << QByteArrayList{"YY12", "\r\nYY300T4000E"} << QByteArray();
    // A tail that is only the marker is also dropped when the read starts with CR LF.
    QTest::newRow("marker at the end of noise")
        << QByteArrayList{"xxYY", "\r\nYY301T4001E"} << QByteArrayList{"xxYY", "\r\nYY301T4001E"} << QByteArray();
    QTest::newRow("half a marker, then CR LF and a whole frame")
        << QByteArrayList{"YY310T4400EY", "\r\nYY311T4500E"} << QByteArrayList{"YY310T4400EY", "\r\nYY311T4500E"}
        << QByteArray();
    QTest::newRow("read that starts its own frame")
        << QByteArrayList{"YY12", "YY1004T2400E"} << QByteArrayList{"YY12", "YY1004T2400E"} << QByteArray();
    // Joining YY1T with 2T3000E would give two T, so the read is passed on alone.
    QTest::newRow("a second separator")
        << QByteArrayList{"YY1T", "2T3000E"} << QByteArrayList{"YY1T", "2T3000E"} << QByteArray();
    // The CR LF read drops YY12 and keeps nothing, so the third read is not joined with YY12
    // either.
    QTest::newRow("a dropped start is not carried further")
        << QByteArrayList{"YY12", "\r\n", "34T5000E"} << QByteArrayList{"YY12", "\r\n", "34T5000E"} << QByteArray();
    QTest::newRow("marker in noise")
        << QByteArrayList{"noise YY no end\r\n", "YY1003T2300E"}
        << QByteArrayList{"noise YY no end\r\n", "YY1003T2300E"} << QByteArray();
    // The read that drops the old tail can leave one of its own: YY5 from the second read is kept.
    QTest::newRow("kept from the read that dropped the last one")
        << QByteArrayList{"YY12", "\r\nYY5"} << QByteArrayList{"YY12", "\r\nYY5"} << QByteArray("YY5");
}

void FrameParserTest::carryOver()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, kept);

    // One FrameCarry serves every read of the row, so its kept tail links the reads in order.
    vora::FrameCarry carry;
    QByteArrayList got;
    for (const QByteArray &read : reads) {
        const std::string_view chunk = carry.join(std::string_view(read.constData(), size_t(read.size())));
        got << QByteArray(chunk.data(), qsizetype(chunk.size()));
    }
    QCOMPARE(got, chunks);
    // kept() is checked after the last read, as the text the next read would be joined with.
    QCOMPARE(QByteArray::fromStdString(carry.kept()), kept);
}

void FrameParserTest::forgottenCarryStartsAfresh()
{
    vora::FrameCarry carry;
    carry.join("YY1");
    // forget() drops the kept YY1, so the next join returns the read unchanged.
    carry.forget();
    QCOMPARE(carry.join("234T5678E"), std::string_view("234T5678E"));
}

void FrameParserTest::fieldsKeepTheChunkAndPositions()
{
    vora::FrameFields fields;
    QVERIFY(vora::parseChunk("\r\nYY300T4000E", fields));
    // ODCZYT holds the whole chunk, CR LF included.
    QCOMPARE(fields.ODCZYT, "\r\nYY300T4000E"s);
    // POCZ, POCZ1 and POCZ2 are 1-based positions in that chunk: the marker at 3, T at 8 and E at
    // 13, counting CR and LF as 1 and 2.
    QCOMPARE(fields.POCZ, 3);
    QCOMPARE(fields.POCZ1, 8);
    QCOMPARE(fields.POCZ2, 13);
    // PERIOD and TIME1 hold the field texts before conversion.
    QCOMPARE(fields.PERIOD, "300"s);
    QCOMPARE(fields.TIME1, "4000"s);

    // A rejected chunk still leaves its own fields, never the previous ones.
    QVERIFY(!vora::parseChunk("YY3T5000E", fields));
    QCOMPARE(fields.ODCZYT, "YY3T5000E"s);
    // 3 is not above 5, so the chunk is rejected, yet PERIOD and ODLEGLOSC are still set from it.
    QCOMPARE(fields.PERIOD, "3"s);
    QCOMPARE(fields.ODLEGLOSC, 3);
}

QTEST_APPLESS_MAIN(FrameParserTest)
#include "tst_frameparser.moc"
