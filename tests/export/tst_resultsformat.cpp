// The text of the results file, checked byte for byte without touching the disk.

#include "resultsformat.h"
#include "samplestore.h"

#include <QTest>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

using vora::ClockTime;
// Lets ClockTime serve as a QTest data column.
Q_DECLARE_METATYPE(vora::ClockTime)

namespace {

// Collects every block formatResults passes to the sink, in order, into one byte array; the block
// size defaults to the one the export uses.
QByteArray resultsText(const vora::SampleStore &store, ClockTime start, ClockTime end,
                       size_t blockSize = vora::kResultsBlockSize)
{
    QByteArray text;
    vora::formatResults(store, start, end, [&text](const char *data, size_t size) {
        text.append(data, static_cast<qsizetype>(size));
    }, blockSize);
    return text;
}

/// The same number through the C library: "% .16E" with the exponent widened to three digits.
std::string printfDistance(double metres)
{
    char text[64];
    // "% .16E" puts a space or a minus first, then one digit, a point, 16 digits, 'E', a sign and
    // an exponent of at least two digits.
    std::snprintf(text, sizeof text, "% .16E", metres);
    std::string s(text);
    const size_t e = s.find('E');
    // A two-digit exponent gets a '0' after its sign, so 1.234 goes from "E+00" to "E+000".
    // Three-digit exponents such as 300 are left alone.
    if (s.size() - (e + 2) == 2)
        s.insert(e + 2, 1, '0');
    return s;
}

// Hours, minutes, seconds and hundredths; these are written as "09:05:03:7" and "09:12:44:58".
const ClockTime kStart{9, 5, 3, 7};
const ClockTime kEnd{9, 12, 44, 58};

} // namespace

class TestResultsFormat : public QObject {
    Q_OBJECT
private slots:
    void distance_data();
    void distance();
    void distanceAgreesWithPrintf();
    void clockTime_data();
    void clockTime();
    void exampleFile();
    void emptyStoreGivesThreeLines();
    void onlyTheCurrentRunIsWritten();
    void blocksJoinToTheSameFile_data();
    void blocksJoinToTheSameFile();
    void everyDistanceLineAsFormedAlone_data();
    void everyDistanceLineAsFormedAlone();
};

void TestResultsFormat::distance_data()
{
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("expected");
    // Empty when only one text is right; otherwise a result equal to it passes as well.
    QTest::addColumn<QString>("alsoAccepted"); // the other rounding of a near-tie, if any

    QTest::newRow("zero") << 0.0 << " 0.0000000000000000E+000" << QString();
    QTest::newRow("negative zero is zero") << -0.0 << " 0.0000000000000000E+000" << QString();
    QTest::newRow("1234 mm") << 1.234 << " 1.2340000000000000E+000" << QString();
    QTest::newRow("250 mm, exact") << 0.25 << " 2.5000000000000000E-001" << QString();
    // 300 / 1000.0 is stored just below 0.3, and 17 significant digits show that.
    QTest::newRow("300 mm, below its decimal")
        << 300 / 1000.0 << " 2.9999999999999999E-001" << QString();
    QTest::newRow("6 mm, above its decimal")
        << 6 / 1000.0 << " 6.0000000000000001E-003" << QString();
    // The exact double lies so near the midpoint between the two 17-digit texts that either
    // rounding is accepted.
    QTest::newRow("53 mm, near a tie")
        << 53 / 1000.0 << " 5.2999999999999999E-002" << " 5.2999999999999998E-002";
    QTest::newRow("negative") << -1.234 << "-1.2340000000000000E+000" << QString();
    QTest::newRow("negative, small") << -0.006 << "-6.0000000000000001E-003" << QString();
    QTest::newRow("4,000,000 mm") << 4'000'000 / 1000.0 << " 4.0000000000000000E+003" << QString();
    QTest::newRow("tiny, three-digit exponent") << 1e-300 << " 1.0000000000000000E-300" << QString();
    QTest::newRow("huge, three-digit exponent") << 1e300 << " 1.0000000000000001E+300" << QString();
    QTest::newRow("largest double")
        << 1.7976931348623157e308 << " 1.7976931348623157E+308" << QString();
    QTest::newRow("smallest subnormal") << 5e-324 << " 4.9406564584124654E-324" << QString();
}

void TestResultsFormat::distance()
{
    QFETCH(double, metres);
    QFETCH(QString, expected);
    QFETCH(QString, alsoAccepted);

    const QString written = QString::fromStdString(vora::formatDistance(metres));
    // The width is checked before anything else, so even the accepted other rounding must be
    // exactly kDistanceWidth characters.
    QCOMPARE(written.size(), qsizetype(vora::kDistanceWidth));
    if (!alsoAccepted.isEmpty() && written == alsoAccepted)
        return;
    QCOMPARE(written, expected);
}

// The C library's printf rounds exactly too; any slip in placing the sign, the mantissa or the
// widened exponent shows up somewhere over every millimetre a run can hold and over doubles of
// every magnitude.
void TestResultsFormat::distanceAgreesWithPrintf()
{
    std::vector<double> values;
    // Every millimetre from -2 m to 200 m, then every 997th millimetre up to 4000 m.
    for (int mm = -2000; mm <= 200'000; ++mm)
        values.push_back(mm / 1000.0);
    for (int mm = 200'000; mm <= 4'000'000; mm += 997)
        values.push_back(mm / 1000.0);
    // The fixed seed gives the same values on every run. Random 64-bit patterns read as doubles
    // reach every exponent; NaN and infinity patterns are skipped.
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 200'000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            values.push_back(value);
    }

    for (double value : values) {
        const std::string ours = vora::formatDistance(value);
        // value == 0 also holds for -0.0, which printf would write with a minus; formatDistance
        // writes both as unsigned zero, so both are compared with the fixed text.
        const std::string reference = value == 0 ? " 0.0000000000000000E+000" : printfDistance(value);
        if (ours != reference)
            QFAIL(qPrintable(QStringLiteral("%1: %2 instead of %3")
                                 .arg(value, 0, 'g', 17)
                                 .arg(QString::fromStdString(ours), QString::fromStdString(reference))));
    }
}

void TestResultsFormat::clockTime_data()
{
    QTest::addColumn<ClockTime>("time");
    QTest::addColumn<QString>("expected");

    // Hours, minutes and seconds are padded to two digits; hundredths are written without padding,
    // so 4 is written "4".
    QTest::newRow("all below ten") << ClockTime{7, 5, 3, 4} << "07:05:03:4";
    QTest::newRow("hundredths unpadded") << ClockTime{9, 12, 44, 58} << "09:12:44:58";
    QTest::newRow("midnight") << ClockTime{0, 0, 0, 0} << "00:00:00:0";
    QTest::newRow("ten is two digits already") << ClockTime{10, 10, 10, 10} << "10:10:10:10";
    QTest::newRow("last moment of the day") << ClockTime{23, 59, 59, 99} << "23:59:59:99";
    QTest::newRow("hundredths below ten") << ClockTime{12, 0, 0, 9} << "12:00:00:9";
}

void TestResultsFormat::clockTime()
{
    QFETCH(ClockTime, time);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(vora::formatClockTime(time)), expected);
}

void TestResultsFormat::exampleFile()
{
    vora::SampleStore store;
    // append takes the time in ms and the distance in mm, so 1234 is written as 1.234 m. The space
    // after each "; " before the mantissa is the sign slot of the distance.
    store.append(56789, 1234);
    store.append(57119, 1236);

    QCOMPARE(resultsText(store, kStart, kEnd),
             QByteArray("Start time:09:05:03:7\r\n"
                        "End time:09:12:44:58\r\n"
                        "LP       ;      czas w ms        ;      odleglosc\r\n"
                        "1; 56789; 1.2340000000000000E+000\r\n"
                        "2; 57119; 1.2360000000000000E+000\r\n"));
}

void TestResultsFormat::emptyStoreGivesThreeLines()
{
    const vora::SampleStore store;
    // With no samples, only the two time lines and the column header are written.
    QCOMPARE(resultsText(store, ClockTime{7, 5, 3, 4}, ClockTime{17, 0, 9, 0}),
             QByteArray("Start time:07:05:03:4\r\n"
                        "End time:17:00:09:0\r\n"
                        "LP       ;      czas w ms        ;      odleglosc\r\n"));
}

// A new run overwrites slots from 1 again; the slots of the longer earlier run behind it
// must not reach the file.
void TestResultsFormat::onlyTheCurrentRunIsWritten()
{
    vora::SampleStore store;
    for (int i = 0; i < 5; ++i)
        store.append(1000 + i, 500 + i);
    // After reset the count is 2, so only slots 1 and 2 are written; 300 mm and 6 mm show the
    // below- and above-decimal doubles, and a time of -5 ms is written as it is.
    store.reset();
    store.append(120, 300);
    store.append(-5, 6);

    const QByteArray text = resultsText(store, kStart, kEnd);
    QVERIFY(text.endsWith("LP       ;      czas w ms        ;      odleglosc\r\n"
                          "1; 120; 2.9999999999999999E-001\r\n"
                          "2; -5; 6.0000000000000001E-003\r\n"));
    // Five CR LFs: the three header lines and two rows, so none of the earlier run's five samples.
    QCOMPARE(text.count("\r\n"), 5);
}

void TestResultsFormat::blocksJoinToTheSameFile_data()
{
    QTest::addColumn<int>("blockSize");
    // Each block must still hold at least one byte, so the writer is called for at least every
    // byte.
    QTest::newRow("one line at a time") << 1;
    QTest::newRow("smaller than the header") << 64;
    QTest::newRow("odd size") << 997;
    QTest::newRow("default") << int(vora::kResultsBlockSize);
}

// The writer streams the file block by block; lines that straddle a block end must come out whole.
void TestResultsFormat::blocksJoinToTheSameFile()
{
    QFETCH(int, blockSize);

    vora::SampleStore store;
    // 20,000 rows whose distances run through 300 to 4299 mm again and again, so the same values
    // keep coming back.
    for (int k = 0; k < 20'000; ++k)
        store.append(56'789 + 10 * k, 300 + (k * 37) % 4000);

    QByteArray expected("Start time:09:05:03:7\r\nEnd time:09:12:44:58\r\n"
                        "LP       ;      czas w ms        ;      odleglosc\r\n");
    for (int k = 1; k <= store.count(); ++k) {
        expected += QByteArray::number(k) + "; " + QByteArray::number(store.time(k)) + ";"
                    + QByteArray::fromStdString(vora::formatDistance(store.distance(k))) + "\r\n";
    }

    QList<qsizetype> blocks;
    QByteArray text;
    vora::formatResults(store, kStart, kEnd, [&](const char *data, size_t size) {
        blocks.append(qsizetype(size));
        text.append(data, qsizetype(size));
    }, size_t(blockSize));

    QCOMPARE(text, expected);
    // Every block but the last must reach at least blockSize bytes; only the last may be shorter.
    for (qsizetype i = 0; i + 1 < blocks.size(); ++i)
        QVERIFY2(blocks[i] >= blockSize, qPrintable(QStringLiteral("block %1 has %2 bytes").arg(i).arg(blocks[i])));
}

void TestResultsFormat::everyDistanceLineAsFormedAlone_data()
{
    QTest::addColumn<int>("mm");
    QTest::newRow("within the sensor's range") << 1234;
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -6;
    QTest::newRow("53 mm, next to a decimal tie") << 53;
    QTest::newRow("-65.536 m") << -65'536;
    QTest::newRow("-65.537 m") << -65'537;
    QTest::newRow("1048.575 m") << 1'048'575;
    QTest::newRow("1048.576 m") << 1'048'576;
    // Together with the next row, this covers both ends of what a 32-bit distance field can carry.
    QTest::newRow("smallest 32-bit") << int(INT32_MIN);
    QTest::newRow("largest 32-bit") << int(INT32_MAX);
}

// The export forms each millimetre value's text once and reuses it; the lines must still be
// exactly those formed one by one, the first time a value is met and every time after, for
// every value the sensor's 32-bit field can carry.
void TestResultsFormat::everyDistanceLineAsFormedAlone()
{
    QFETCH(int, mm);

    vora::SampleStore store;
    QByteArray expected;
    char line[vora::kMeasurementLineMaxLength];
    for (int k = 1; k <= 3; ++k) {
        // k = 1, 2, 3 give -1500, -500 and 500 ms, so negative times are in the file too.
        const int32_t timeMs = 1000 * k - 2500;
        // The same millimetre value three times: the first row meets it, and the two after it
        // reuse its text.
        store.append(timeMs, mm);
        // writeMeasurementLine returns the end of what it wrote, so the line is appended up to
        // there; the buffer has the length the format promises for one line.
        expected.append(line, vora::writeMeasurementLine(line, k, timeMs, mm / 1000.0) - line);
    }
    // The header goes in front once all rows are built, giving the whole expected file.
    expected.prepend("Start time:09:05:03:7\r\nEnd time:09:12:44:58\r\n"
                     "LP       ;      czas w ms        ;      odleglosc\r\n");
    QCOMPARE(resultsText(store, kStart, kEnd), expected);
}

QTEST_GUILESS_MAIN(TestResultsFormat)
#include "tst_resultsformat.moc"
