#include "motionanalysis.h"
#include "motiontable.h"

#include <QTest>


class MotionTableTest : public QObject {
    Q_OBJECT
private slots:
    void linesWithEmptyCellsForMissingValues_data();
    void linesWithEmptyCellsForMissingValues();
};

void MotionTableTest::linesWithEmptyCellsForMissingValues_data()
{
    QTest::addColumn<int>("room");
    QTest::newRow("one block") << 256 * 1024;
    QTest::newRow("a line per block") << int(vora::MotionTableText::kLineMaxLength);
}

void MotionTableTest::linesWithEmptyCellsForMissingValues()
{
    QFETCH(int, room);

    // Two measurements half a second apart (velocity from their chord, no acceleration), then a
    // restarted sensor with a lone measurement (neither), placed one pause limit (five steps,
    // 2.5 s) later.
    vora::MotionAnalysis analysis;
    analysis.append(1000, 1.0);
    analysis.append(1500, 1.5);
    analysis.append(200, 2.0);

    vora::MotionTableText text(analysis);
    QByteArray table;
    QByteArray block(room, '\0');
    while (const std::size_t size = text.next(block.data(), std::size_t(room)))
        table.append(block.constData(), qsizetype(size));
    QCOMPARE(table,
             QByteArray("numer; czas [s]; położenie [m]; prędkość [m/s]; przyspieszenie [m/s²]\r\n"
                         "1; 0.0000000000000000E+000; 1.0000000000000000E+000; 1.0000000000000000E+000;\r\n"
                         "2; 5.0000000000000000E-001; 1.5000000000000000E+000; 1.0000000000000000E+000;\r\n"
                         "3; 3.0000000000000000E+000; 2.0000000000000000E+000;;\r\n"));
}

QTEST_APPLESS_MAIN(MotionTableTest)
#include "tst_motiontable.moc"
