#include "fakes.h"
#include "formulacolumn.h"
#include "formuladialog.h"
#include "stackedplots.h"
#include "unit4.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <cmath>

namespace {

FormulaColumnDefinition kineticEnergy()
{
    return {QStringLiteral("Ek"), QStringLiteral("J"), QStringLiteral("0,5*m*v^2"), {{"m", 0.5, "kg"}}};
}

/// A cart's run: `count` measurements 40 ms apart, 0.3 + 0.125 t² m, from measurement `first`.
void feedCart(TForm4 &form, int first, int count)
{
    for (int k = first; k < first + count; ++k) {
        const double t = k * 0.04;
        form.addMeasurement(5000 + 40 * k, std::round((0.3 + 0.125 * t * t) * 1000) / 1000);
    }
}

} // namespace

class FormulaColumnTest : public QObject {
    Q_OBJECT
private slots:
    void dialogShowsTheFaultWhereItLies();
    void columnFollowsTheRunAsTheVelocityDoes();
};

void FormulaColumnTest::dialogShowsTheFaultWhereItLies()
{
    FormulaDialog dialog(kineticEnergy());
    QVERIFY(dialog.check());
    QCOMPARE(dialog.column().constants.size(), std::size_t(1));
    QCOMPARE(dialog.column().constants[0].value, 0.5);

    dialog.Edit3->setText(QStringLiteral("0,5*q*v^2"));
    QVERIFY(!dialog.check());
    QVERIFY2(dialog.Label1->text().contains(QStringLiteral("„q”")), qPrintable(dialog.Label1->text()));
    QVERIFY(dialog.Label1->text().endsWith(QStringLiteral("(znak 5)")));
    QCOMPARE(dialog.Edit3->cursorPosition(), 4);
    // The column is the last good one until the fields are good again.
    QCOMPARE(dialog.column().formula, QStringLiteral("0,5*m*v^2"));

    dialog.Edit3->setText(QStringLiteral("m*g*x"));
    dialog.Table1->setItem(1, 0, new QTableWidgetItem(QStringLiteral("g")));
    dialog.Table1->setItem(1, 1, new QTableWidgetItem(QStringLiteral("9,8l")));
    QVERIFY(!dialog.check());
    QVERIFY(dialog.Label1->text().contains(QStringLiteral("wierszu 2")));
    dialog.Table1->item(1, 1)->setText(QStringLiteral("9,81"));
    QVERIFY(dialog.check());
    QCOMPARE(dialog.column().constants[1].value, 9.81);
    QVERIFY(dialog.Label1->text().isEmpty());

    dialog.Edit1->clear();
    QVERIFY(!dialog.check());
    QVERIFY(dialog.Label1->text().contains(QStringLiteral("nazwę")));
}

void FormulaColumnTest::columnFollowsTheRunAsTheVelocityDoes()
{
    vora::test::FakeSavePath savePath;
    TForm4 form{vora::Seams{.savePath = &savePath}};
    vora::StackedPlots &plots = *form.Chart1;
    feedCart(form, 0, 50);

    // Added during the run: the measurements so far at once, the rest as they come. Ek is a
    // number wherever the velocity is one.
    form.setFormulaColumn(kineticEnergy());
    QCOMPARE(plots.plotCount(), 4);
    QVERIFY(plots.pointCount(3) > 0);
    QCOMPARE(plots.pointCount(3), plots.pointCount(TForm4::kVelocity));
    feedCart(form, 50, 60);
    QCOMPARE(plots.pointCount(3), plots.pointCount(TForm4::kVelocity));
    // Its values are the formula's of the results.
    const vora::MotionSample s = form.analysis.at(80);
    QCOMPARE(form.formulaColumn()->valueAt(s.t, s.x, s.v, s.a), 0.25 * s.v * s.v);

    // A new span recomputes every result: the column is drawn anew, not twice.
    form.ComboBox1->setCurrentIndex(3);
    QCOMPARE(plots.pointCount(3), plots.pointCount(TForm4::kVelocity));

    // A new run starts the column afresh.
    form.clearRun();
    QCOMPARE(plots.pointCount(3), std::size_t(0));
    feedCart(form, 0, 30);
    QCOMPARE(plots.pointCount(3), plots.pointCount(TForm4::kVelocity));

    // Another formula takes the fourth plot's place: never a fifth.
    form.setFormulaColumn({QStringLiteral("Ep"), QStringLiteral("J"), QStringLiteral("m*g*x"),
                           {{"m", 0.5, "kg"}, {"g", 9.81, "m/s²"}}});
    QCOMPARE(plots.plotCount(), 4);
    QCOMPARE(plots.pointCount(3), plots.pointCount(TForm4::kPosition));
}

QTEST_MAIN(FormulaColumnTest)
#include "tst_formulacolumn.moc"
