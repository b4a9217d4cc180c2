/*
 * Checks the results reader against text it must accept and text it must refuse. stationText
 * builds a station file with the library's own header and line writers from a seeded random
 * sequence, and keeps the times and distances it wrote so each test can compare them with what the
 * reader returns. writeFile puts such text on disk in a temporary folder. Each case reads the file
 * through readResultsFile and the same bytes through parseResultsText, and expects both to return
 * the same run or throw the same message. Motion tables, whether written by MotionTableText or
 * rebuilt by hand as a spreadsheet saves them, are read as well, and failPieceForTest makes one
 * half of a long read fail.
 */
#include "bothatonce.h"
#include "motionanalysis.h"
#include "motiontable.h"
#include "resultsformat.h"
#include "resultsreader.h"
#include "thrown.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using vora::ResultsFileRun;
using vora::ResultsReadError;

namespace {

/// The station's own text for `count` measurements: whole millimetres at uneven times.
std::string stationText(int count, std::vector<std::int32_t> &times, std::vector<double> &metres)
{
    // Room for the longest header and `count` longest lines. The writers return the end of what
    // they wrote, and the string is cut back to that end afterwards.
    std::string text(vora::kHeaderMaxLength + std::size_t(count) * vora::kMeasurementLineMaxLength, '\0');
    // The start and end clock times, which the reader later gives back as "Start time:09:05:03:7"
    // and "End time:09:12:44:58".
    char *out = vora::writeHeader(text.data(), {9, 5, 3, 7}, {9, 12, 44, 58});
    // A fixed seed, so every run of the tests writes the same file.
    std::mt19937 random(5);
    std::int32_t ms = 56'789;
    for (int k = 1; k <= count; ++k) {
        // Whole millimetres from 300 to 3999. For example, a draw of 0 gives 0.300 m and a draw of
        // 3699 gives 3.999 m.
        const double m = (300 + int(random() % 3700)) / 1000.0;
        times.push_back(ms);
        metres.push_back(m);
        out = vora::writeMeasurementLine(out, k, ms, m);
        // Gaps from 15 to 414 ms, so the times are uneven.
        ms += 15 + int(random() % 400);
    }
    text.resize(std::size_t(out - text.data()));
    return text;
}

std::string writeFile(const QTemporaryDir &folder, const std::string &text)
{
    const std::string path = folder.filePath(QStringLiteral("vora_data.csv")).toStdString();
    // Binary mode, so the CR LF endings reach the disk byte for byte.
    std::FILE *file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return path;
}

} // namespace

class ResultsReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsTheStationsOwnFile_data();
    void readsTheStationsOwnFile();
    void refusesWhatIsNoResultsFile_data();
    void refusesWhatIsNoResultsFile();
    void refusesATooLargeFileBeforeReadingIt();
    void readsTheMotionTable();
    void readsAMotionTableSavedAgainByASpreadsheet_data();
    void readsAMotionTableSavedAgainByASpreadsheet();
    void aFailedHalfIsToldAndNothingIsReturned_data();
    void aFailedHalfIsToldAndNothingIsReturned();
};

void ResultsReaderTest::readsTheStationsOwnFile_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("lf");       ///< LF endings instead of the station's CR LF
    QTest::addColumn<int>("cutBytes");  ///< bytes cut off the end, as a crash while saving leaves it
    QTest::newRow("the station's file") << 1000 << false << 0;
    // Many read blocks: lines broken across them.
    QTest::newRow("the station's file, 100 thousand") << 100'000 << false << 0;
    QTest::newRow("LF endings") << 1000 << true << 0;
    QTest::newRow("last line cut in its distance") << 1000 << false << 10;
    QTest::newRow("last line cut before its CR LF") << 1000 << false << 2;
    QTest::newRow("last line cut between CR and LF") << 1000 << false << 1;
}

void ResultsReaderTest::readsTheStationsOwnFile()
{
    QFETCH(int, count);
    QFETCH(bool, lf);
    QFETCH(int, cutBytes);
    std::vector<std::int32_t> times;
    std::vector<double> metres;
    std::string text = stationText(count, times, metres);
    // Every CR is dropped, which leaves LF as the only line ending.
    if (lf) {
        std::string plain;
        for (char c : text)
            if (c != '\r')
                plain += c;
        text = plain;
    }
    // Cutting 10 bytes ends the file inside the last distance. Cutting 2 removes its CR LF, and
    // cutting 1 leaves the CR without its LF.
    text.resize(text.size() - std::size_t(cutBytes));
    QTemporaryDir folder;
    const std::string path = writeFile(folder, text);
    const ResultsFileRun run = vora::readResultsFile(path, "vora_data.csv");
    QCOMPARE(run.startLine, std::string("Start time:09:05:03:7"));
    QCOMPARE(run.endLine, std::string("End time:09:12:44:58"));
    // Any cut at all must be reported as a cut-off run.
    QCOMPARE(run.cutOff, cutBytes > 0);
    // However little is cut, the last measurement is dropped. For example, 1000 lines with 2 bytes
    // cut give 999 measurements.
    const std::size_t kept = std::size_t(count - (cutBytes > 0 ? 1 : 0));
    QCOMPARE(run.timeMs.size(), kept);
    QCOMPARE(run.metres.size(), kept);
    for (std::size_t i = 0; i < kept; ++i) {
        QCOMPARE(run.timeMs[i], times[i]);
        // The reader must turn the printed distance back into the very double that was written.
        QVERIFY(run.metres[i] == metres[i]);  // bit for bit
    }
    // The text in memory reads alike.
    const ResultsFileRun same = vora::parseResultsText(text.data(), text.size(), "vora_data.csv");
    QCOMPARE(same.timeMs, run.timeMs);
    QCOMPARE(same.cutOff, run.cutOff);
}

void ResultsReaderTest::refusesWhatIsNoResultsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    const QByteArray header = "Start time:09:05:03:7\r\nEnd time:09:12:44:58\r\n"
                              "LP       ;      czas w ms        ;      odleglosc\r\n";
    QTest::newRow("empty") << QByteArray() << "Plik „x.csv”: plik jest pusty.";
    QTest::newRow("another program's table") << QByteArray("czas;odleglosc\r\n1;2\r\n")
                                             << "Plik „x.csv”: linia 1 nie jest nagłówkiem";
    QTest::newRow("wrong column header") << QByteArray("Start time:1\r\nEnd time:2\r\nLP;czas;x\r\n1; 5; 1.0E+000\r\n")
                                         << "Plik „x.csv”: linia 3 nie jest nagłówkiem";
    QTest::newRow("header only") << header << "Plik „x.csv”: plik nie zawiera pomiarów.";
    QTest::newRow("a word for a distance") << header + "1; 100; 1.0E+000\r\n2; 200; dwa\r\n3; 300; 1.0E+000\r\n"
                                           << "Plik „x.csv”: linia 5 nie jest pomiarem";
    QTest::newRow("a decimal comma") << header + "1; 100; 1,5\r\n" << "Plik „x.csv”: linia 4 nie jest pomiarem";
    QTest::newRow("a number out of order") << header + "1; 100; 1.0E+000\r\n3; 200; 1.0E+000\r\n"
                                           << "Plik „x.csv”: linia 5 ma numer 3 zamiast 2.";
    QTest::newRow("a motion table with a word for a time")
        << QByteArray("\xEF\xBB\xBFnumer;czas [s];położenie [m];prędkość [m/s];przyspieszenie [m/s²];uwagi\r\n"
                      "1;0,000;1,000;;;brzeg\r\n2;dwa;1,000;;;\r\n")
        << "Plik „x.csv”: linia 3 nie jest wierszem tabeli ruchu";
    // In a station file an empty line is refused as a measurement, unlike the empty lines a motion
    // table may carry.
    QTest::newRow("a blank line inside") << header + "1; 100; 1.0E+000\r\n\r\n2; 200; 1.0E+000\r\n"
                                         << "Plik „x.csv”: linia 5 nie jest pomiarem";
    // A long file's lines are read on two threads: the first bad line is still the one told,
    // wherever it lies in the file's blocks and their halves.
    std::vector<std::int32_t> times;
    std::vector<double> metres;
    // 60,000 lines is long enough to be read in two halves on two threads.
    const std::string longText = stationText(60'000, times, metres);
    const auto withRow = [&](std::initializer_list<std::pair<int, const char *>> rows) {
        std::string text = longText;
        for (const auto &[row, replacement] : rows) {
            // A row's line is found as the text that follows a newline and starts with "<row>; ".
            // The replacement keeps its own CR so the LF stays in place.
            const std::string start = "\n" + std::to_string(row) + "; ";
            const std::size_t at = text.find(start) + 1;
            const std::size_t stop = text.find('\n', at);
            text.replace(at, stop - at, replacement);
        }
        return QByteArray::fromStdString(text);
    };
    QTest::newRow("a word late in a long file") << withRow({{50'000, "50000; 1; dwa\r"}})
                                                << "Plik „x.csv”: linia 50003 nie jest pomiarem";
    QTest::newRow("two bad lines, the first told") << withRow({{10'000, "x\r"}, {50'000, "y\r"}})
                                                   << "Plik „x.csv”: linia 10003 nie jest pomiarem";
    // Row 20,000 is renumbered 20002, so the message names the line, the number found and the
    // number expected.
    QTest::newRow("a number out of order in a long file") << withRow({{20'000, "20002; 5; 1.0E+000\r"}})
                                                          << "Plik „x.csv”: linia 20003 ma numer 20002 zamiast 20000.";
}

void ResultsReaderTest::refusesWhatIsNoResultsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const std::string path = writeFile(folder, text.toStdString());
    const QString thrown = vora::test::thrownMessage([&] { vora::readResultsFile(path, "x.csv"); });
    // Only the start of the message is fixed; it may carry more after it.
    QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
    const QString inMemory = vora::test::thrownMessage([&] { vora::parseResultsText(text.constData(), std::size_t(text.size()), "x.csv"); });
    // A file on disk and the same text in memory must fail with the very same message.
    QCOMPARE(inMemory, thrown);
}

void ResultsReaderTest::refusesATooLargeFileBeforeReadingIt()
{
    // A file just over the limit, without its bytes on the disk: refused from its size alone.
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("big.csv")).toStdString();
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    // A sparse file one byte over the limit, made without writing its bytes.
    QCOMPARE(ftruncate(fd, off_t(vora::kLargestResultsFile + 1)), 0);
    close(fd);
    const QString thrown = vora::test::thrownMessage([&] { vora::readResultsFile(path, "big.csv"); });
    QVERIFY2(thrown.startsWith(QStringLiteral("Plik „big.csv”: jest za duży (2048 MB)")), qPrintable(thrown));
    // A path that does not exist must fail at opening, naming the file by the name it was given.
    const QString missing = vora::test::thrownMessage([&] { vora::readResultsFile(path + ".none", "none.csv"); });
    QVERIFY2(missing.startsWith(QStringLiteral("Plik „none.csv”: nie da się otworzyć")), qPrintable(missing));
}

void ResultsReaderTest::readsTheMotionTable()
{
    // The analysis's own table of a run with a pause: its times to the millisecond, gaps kept,
    // its positions to the millimetre; the remarks and the derivatives are the analysis's own
    // and are not needed to analyse the run again.
    vora::MotionAnalysis analysis;
    std::vector<std::int32_t> times;
    std::vector<double> distances;
    std::mt19937 random(3);
    std::int32_t ms = 70'000;
    for (int k = 0; k < 3000; ++k) {
        const double m = (400 + int(random() % 1500)) / 1000.0;
        analysis.append(ms, m);
        times.push_back(ms);
        distances.push_back(m);
        ms += k == 1500 ? 4000 : 17 + int(random() % 10);
    }
    vora::MotionTableText table(analysis);
    std::string text;
    std::vector<char> buffer(1 << 16);
    // next fills the buffer and returns 0 once the whole table has been written.
    while (const std::size_t n = table.next(buffer.data(), buffer.size()))
        text.append(buffer.data(), n);
    QTemporaryDir folder;
    const ResultsFileRun run = vora::readResultsFile(writeFile(folder, text), "analiza_ruchu.csv");
    QVERIFY(run.motionTable);
    QVERIFY(!run.cutOff);
    QCOMPARE(run.timeMs.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Only the gaps between times are compared, because the table may count its times from
        // another origin.
        QCOMPARE(run.timeMs[i] - run.timeMs[0], times[i] - times[0]);
        // Positions come back through decimal text, so a small tolerance is allowed rather than
        // exact bits.
        QVERIFY(std::abs(run.metres[i] - distances[i]) < 1e-9);
    }
}

void ResultsReaderTest::readsAMotionTableSavedAgainByASpreadsheet_data()
{
    QTest::addColumn<bool>("mark");     ///< the byte-order mark kept
    QTest::addColumn<QString>("ending");  ///< every line's ending
    QTest::addColumn<QString>("extra");   ///< where empty lines were added
    QTest::newRow("as written") << true << "\r\n" << "";
    QTest::newRow("without the mark") << false << "\r\n" << "";
    QTest::newRow("without the mark, LF only") << false << "\n" << "";
    QTest::newRow("an empty line at the end") << true << "\r\n" << "end";
    QTest::newRow("empty lines between rows and at the end") << false << "\n" << "between, end";
}

void ResultsReaderTest::readsAMotionTableSavedAgainByASpreadsheet()
{
    QFETCH(bool, mark);
    QFETCH(QString, ending);
    QFETCH(QString, extra);
    const std::string eol = ending == QLatin1String("\n") ? "\n" : "\r\n";
    // A file saved again by a spreadsheet may keep or drop the byte-order mark.
    std::string text = mark ? std::string(vora::kMotionTableByteOrderMark) : std::string();
    text += std::string(vora::kMotionTableHeader) + eol;
    for (int k = 1; k <= 20; ++k) {
        // Row k has the time "k-1,020" seconds and the position "1,5" followed by k%10 and "0".
        // For example, row 20 reads "19,020" and "1,500", which gives 19,020 ms and 1.5 m.
        text += std::to_string(k) + ";" + std::to_string(k - 1) + ",020;1,5" + std::to_string(k % 10) + "0;;;" + eol;
        // Two empty lines after row 10, which the reader must pass over.
        if (k == 10 && extra.contains(QLatin1String("between")))
            text += eol + eol;
    }
    if (extra.contains(QLatin1String("end")))
        text += eol;
    const ResultsFileRun run = vora::parseResultsText(text.data(), text.size(), "analiza_ruchu.csv");
    QVERIFY(run.motionTable);
    QCOMPARE(run.timeMs.size(), std::size_t(20));
    QCOMPARE(run.timeMs[19], 19'020);
    QCOMPARE(run.metres[19], 1.5);
}

void ResultsReaderTest::aFailedHalfIsToldAndNothingIsReturned_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("first half, on the reading thread") << int(vora::FailingPiece::Here);
    QTest::newRow("second half, on its own thread") << int(vora::FailingPiece::There);
}

void ResultsReaderTest::aFailedHalfIsToldAndNothingIsReturned()
{
    // A long file is read in halves on two threads: either half failing ends the reading with
    // its message on the caller's thread, and the next reading is whole again.
    QFETCH(int, piece);
    std::vector<std::int32_t> times;
    std::vector<double> metres;
    const std::string text = stationText(50'000, times, metres);
    // One half of the read is made to fail with this message, on the reading thread or on the
    // second one.
    vora::failPieceForTest(vora::FailingPiece(piece), "brak pamięci");
    const QString told = vora::test::thrownMessage([&] { vora::parseResultsText(text.data(), text.size(), "a.csv"); });
    // The hook is cleared before any check that could end the test early, so later reads are not
    // made to fail.
    vora::failPieceForTest(vora::FailingPiece::None);
    QCOMPARE(told, QStringLiteral("brak pamięci"));
    // The same text now reads whole, so the failed read left nothing behind.
    const ResultsFileRun run = vora::parseResultsText(text.data(), text.size(), "a.csv");
    QCOMPARE(run.timeMs, times);
}

// Runs the tests without a Qt application object.
QTEST_APPLESS_MAIN(ResultsReaderTest)
#include "tst_resultsreader.moc"
