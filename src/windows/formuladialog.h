#pragma once

#include "formula.h"

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QLineEdit;
class QTableWidget;

/// A column of the class's own formula: what "Nowa kolumna…" asks for.
struct FormulaColumnDefinition {
    QString name;     ///< e.g. "Ek"
    QString unit;     ///< e.g. "J"
    QString formula;  ///< e.g. "0,5*m*v^2", decimal comma and ";" between arguments
    std::vector<vora::FormulaConstant> constants;
};

/// "Nowa kolumna": the name, the unit, the formula of t, x, v, a and named constants. OK takes
/// it only once the formula computes; until then the fault is shown in Polish beneath it, and
/// the cursor stands where it lies.
class FormulaDialog : public QDialog {
    Q_OBJECT
public:
    explicit FormulaDialog(const FormulaColumnDefinition &start, QWidget *parent = nullptr);

    /// The column as filled in: valid once the dialog was accepted.
    const FormulaColumnDefinition &column() const { return m_column; }

    /// Checks the fields; true and the column set where they are good, otherwise the fault shown.
    bool check();

    QLineEdit *Edit1;       ///< "Nazwa:"
    QLineEdit *Edit2;       ///< "Jednostka:"
    QLineEdit *Edit3;       ///< "Wzór:"
    QTableWidget *Table1;   ///< "Stałe": name, value, unit
    QLabel *Label1;         ///< the fault, red

    /// Rows of constants offered.
    static constexpr int kConstantRows = 5;

    void accept() override;

private:
    void showFault(const QString &text, QLineEdit *where = nullptr, int place = 0);

    FormulaColumnDefinition m_column;
};
