/*
 * Tests vora::Formula on two points. First, a compiled formula, with either a decimal comma or a
 * decimal point, gives row by row what the same expression gives when written in C++, over ten
 * thousand rows of a made-up cart run. Second, bad formulas and bad constant names are refused
 * with a Polish message and the character place of the fault. Each case is a QTest data row. The
 * first test compares bulk evaluation with a lambda and with single-row evaluation. The second
 * checks that a refused compile also leaves the formula not ready.
 */
#include "formula.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <vector>

using vora::Formula;
using vora::FormulaConstant;
using vora::FormulaError;
using vora::FormulaSyntax;

namespace {

using Maths = std::function<double(double t, double x, double v, double a)>;

/// A cart's run with a measurement at t = 0 and velocities and accelerations of either sign,
/// one unknown (NaN) as at a run's first measurement.
struct Rows {
    // One column per variable a formula can name: time, position, velocity and acceleration, all
    // of the same length.
    std::vector<double> t, x, v, a;
    Rows()
    {
        // Ten thousand rows, 0.04 s apart, so t runs from 0 to 399.96 s.
        for (int i = 0; i < 10'000; ++i) {  // more than one of the formula's bulk pieces
            const double s = i * 0.04;
            t.push_back(s);
            // Every seventh row, from row 0, drops x by 0.3 m. Row 0 thus has x = 0 at t = 0,
            // giving x/t = 0/0. Row 7 has s = 0.28 and x = 0.0098, below 0.2, so sqrt(x − 0,2) has
            // a negative argument.
            x.push_back(0.3 + 0.125 * s * s - (i % 7 == 0 ? 0.3 : 0));
            // v is NaN only at row 0. After that it is negative up to s = 6 (row 150) and positive
            // beyond, so the condition row sees both branches.
            v.push_back(i == 0 ? NAN : 0.25 * s - 1.5);
            // a is −0.25 on every third row and 0.25 otherwise.
            a.push_back(i % 3 == 0 ? -0.25 : 0.25);
        }
    }
};

// The constants every compile gets: k_1 checks that a name may hold a digit and an underscore.
const std::vector<FormulaConstant> kCartConstants = {{"m", 0.5, "kg"}, {"g", 9.81, "m/s²"}, {"k_1", 2, ""}};

} // namespace

// Lets a std::function be a QTest data column.
Q_DECLARE_METATYPE(Maths)

class FormulaTest : public QObject {
    Q_OBJECT
private slots:
    void computesAsTheSameMathsInCpp_data();
    void computesAsTheSameMathsInCpp();
    void refusedWithTheirPlaceInPolish_data();
    void refusedWithTheirPlaceInPolish();
};

void FormulaTest::computesAsTheSameMathsInCpp_data()
{
    QTest::addColumn<char>("decimal");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Maths>("maths");

    // With a decimal comma, "0,5" is one number, and arguments are separated by ";".
    QTest::newRow("kinetic energy, decimal comma") << ',' << ';' << "0,5*m*v^2"
        << Maths([](double, double, double v, double) { return 0.5 * 0.5 * v * v; });
    QTest::newRow("potential energy") << ',' << ';' << "m*g*x"
        << Maths([](double, double x, double, double) { return 0.5 * 9.81 * x; });
    QTest::newRow("their sum, spaces and brackets") << ',' << ';' << " 0,5 * m * v^2 + m * g * (x - 0,3) "
        << Maths([](double, double x, double v, double) { return 0.5 * 0.5 * v * v + 0.5 * 9.81 * (x - 0.3); });
    QTest::newRow("momentum, named constant with digits") << ',' << ';' << "k_1*m*v"
        << Maths([](double, double, double v, double) { return 2 * 0.5 * v; });
    // min takes three arguments here: with a at ±0.25, the minimum is −0.25 or 0.1.
    QTest::newRow("\";\" between arguments") << ',' << ';' << "max(v; 0) + min(a; 0,1; 2)"
        << Maths([](double, double, double v, double a) { return std::max(v, 0.0) + std::min({a, 0.1, 2.0}); });
    // Only row 0 has t = 0. The C++ side gives NaN there, and any infinity would be folded to NaN
    // by the test anyway.
    QTest::newRow("division by zero is empty") << ',' << ';' << "x/t"
        << Maths([](double t, double x, double, double) { return t == 0 ? NAN : x / t; });
    QTest::newRow("root of a negative is empty") << ',' << ';' << "sqrt(x - 0,2)"
        << Maths([](double, double x, double, double) { return x < 0.2 ? NAN : std::sqrt(x - 0.2); });
    // A NaN v fails v >= 0 in C++, so the expected value is −a. This is the row-0 case the formula
    // must match.
    QTest::newRow("comparison and condition") << ',' << ';' << "v >= 0 ? a : -a"
        << Maths([](double, double, double v, double a) { return std::isnan(v) ? -a : v >= 0 ? a : -a; });
    // The same kind of formula with a decimal point and comma-separated arguments, passed as a
    // FormulaSyntax instead of the default.
    QTest::newRow("decimal point and comma arguments when set so") << '.' << ',' << "max(0.5*m*v^2, 0.01)"
        << Maths([](double, double, double v, double) { return std::isnan(v) ? NAN : std::max(0.25 * v * v, 0.01); });
}

void FormulaTest::computesAsTheSameMathsInCpp()
{
    QFETCH(char, decimal);
    QFETCH(char, separator);
    QFETCH(QString, text);
    QFETCH(Maths, maths);

    // Compiles once with the row's syntax. On failure, the compiler's own message becomes the test
    // failure text.
    Formula formula(FormulaSyntax{decimal, separator});
    FormulaError error;
    QVERIFY2(formula.compile(text.toStdString(), kCartConstants, error), error.message.c_str());
    const Rows rows;
    const std::size_t n = rows.t.size();
    // Starts every output at 12345, so a row the bulk evaluation never writes fails the
    // comparison.
    std::vector<double> out(n, 12345);
    formula.evaluate(rows.t.data(), rows.x.data(), rows.v.data(), rows.a.data(), n, out.data());
    for (std::size_t i = 0; i < n; ++i) {
        double want = maths(rows.t[i], rows.x[i], rows.v[i], rows.a[i]);
        // Any infinity from the C++ side counts as an empty (NaN) result, as the formula gives for
        // such rows.
        if (!std::isfinite(want))
            want = NAN;
        // NaN matches NaN only. Otherwise the tolerance is relative: for want = 2, the difference
        // may be at most 1e-12·3 = 3e-12.
        const bool same = (std::isnan(want) && std::isnan(out[i])) || std::abs(out[i] - want) <= 1e-12 * (1 + std::abs(want));
        QVERIFY2(same, qPrintable(QStringLiteral("row %1: %2, not %3").arg(i).arg(out[i]).arg(want)));
    }
    // One row at a time gives the same as the bulk.
    QCOMPARE(formula.evaluate(rows.t[5], rows.x[5], rows.v[5], rows.a[5]), out[5]);
}

// place is the faulty character's 1-based position, counted in characters. A place of 0 means the
// fault is not tied to a character, as with an empty formula or a bad constant name. When place is
// above 0, the message must end with "(znak N)".
void FormulaTest::refusedWithTheirPlaceInPolish_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("constantName");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("place");

    // "0,5*q*v^2": q is the fifth character, so place 5.
    QTest::newRow("unknown name") << "0,5*q*v^2" << "m" << QStringLiteral("Nieznana nazwa lub znak „q”") << 5;
    QTest::newRow("unit written into the formula") << "0,5*m*v^2 J" << "m" << QStringLiteral("„J”") << 11;
    // The default syntax uses a decimal comma, so the "." in "0.5" is refused at place 2.
    QTest::newRow("decimal point where a comma is set") << "0.5*m" << "m" << QStringLiteral("(znak 2)") << 2;
    // Under the same syntax the comma is a decimal sign, not a separator. The one in "max(v, 0)"
    // is refused at place 6.
    QTest::newRow("comma between arguments") << "max(v, 0)" << "m" << QStringLiteral("(znak") << 6;
    QTest::newRow("missing bracket") << "m*(v+1" << "m" << QStringLiteral("Brakuje nawiasu zamykającego") << 6;
    QTest::newRow("ends with a sign") << "m*v^" << "m" << QStringLiteral("Formuła urywa się") << 4;
    QTest::newRow("empty") << "" << "m" << QStringLiteral("Formuła jest pusta") << 0;
    QTest::newRow("assignment: can only compute") << "v = 3" << "m" << QStringLiteral("Formuła może tylko liczyć") << 3;
    // "ż" takes two bytes in UTF-8 but is still place 1, so places count characters, not bytes.
    QTest::newRow("Polish letter in a name, place in characters") << "ż+v*" << "m" << QStringLiteral("„ż") << 1;
    QTest::newRow("constant named as a variable") << "v" << "x" << QStringLiteral("Stała nie może się nazywać „x”") << 0;
    QTest::newRow("constant's name not allowed") << "v" << "2m" << QStringLiteral("Niedozwolona nazwa stałej „2m”") << 0;
    // 300 "v+" pairs and a final "v" make 601 characters. The message gives the limit of 300, and
    // the place is 301, the first character beyond it.
    QTest::newRow("over-long") << QString("v+").repeated(int(vora::kMaxFormulaLength)) + "v" << "m"
                               << QStringLiteral("Formuła jest za długa: najwyżej 300 znaków") << 301;
}

// Checks each refusal: a formula that compiled before must not stay ready after a failed compile,
// and the message and the place must match the row.
void FormulaTest::refusedWithTheirPlaceInPolish()
{
    QFETCH(QString, text);
    QFETCH(QString, constantName);
    QFETCH(QString, says);
    QFETCH(int, place);

    Formula formula;
    FormulaError error;
    // A successful first compile makes the formula ready, so the ready() check below shows that
    // the failed compile cleared that state.
    QVERIFY(formula.compile("v", {}, error));
    // Each row supplies one constant with its own name. This is how the two constant-name rows are
    // refused even though their formula is just "v".
    QVERIFY(!formula.compile(text.toStdString(), {{constantName.toStdString(), 0.5, "kg"}}, error));
    QVERIFY(!formula.ready());
    const QString message = QString::fromStdString(error.message);
    QVERIFY2(message.contains(says), qPrintable(message));
    QCOMPARE(error.place, place);
    // The "(znak N)" ending is checked only for faults tied to a character.
    if (place > 0)
        QVERIFY2(message.endsWith(QStringLiteral("(znak %1)").arg(place)), qPrintable(message));
}

// GUILESS: the tests need no windows, only a core application.
QTEST_GUILESS_MAIN(FormulaTest)
#include "tst_formula.moc"
