/*
 * Builds the dialog for a user column (name, unit, formula and up to kConstantRows named
 * constants) and keeps OK from closing it until check() succeeds. check() reads the fields into a
 * fresh definition, validates the name and each non-blank constant row, then compiles the formula
 * with those constants. Any failure goes through showFault(), which puts the message in the red
 * label and moves the focus, and for a formula the cursor, to the fault. Only a successful check
 * replaces m_column. Numbers are shown and read with a decimal comma by the two helpers.
 */
#include "formuladialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

/// A number as the class writes it: a decimal comma (a point taken too).
bool readNumber(QString text, double &value)
{
    text = text.trimmed().replace(QLatin1Char(' '), QString());
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = text.toDouble(&ok);
    // NaN and infinity are refused even when the text parses.
    return ok && std::isfinite(value);
}

QString numberText(double value)
{
    // Ten significant digits in 'g' form, with the point turned into a comma, so readNumber reads
    // the text back to the same value.
    return QString::number(value, 'g', 10).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

FormulaDialog::FormulaDialog(const FormulaColumnDefinition &start, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormulaDialog"));
    setWindowTitle(QStringLiteral("Nowa kolumna"));
    Edit1 = new QLineEdit(start.name, this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new QLineEdit(start.unit, this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit3 = new QLineEdit(start.formula, this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setMaxLength(int(vora::kMaxFormulaLength) + 1);  // one more, so that the length is said, not cut
    Edit3->setPlaceholderText(QStringLiteral("np. 0,5*m*v^2"));
    Table1 = new QTableWidget(kConstantRows, 3, this);
    Table1->setObjectName(QStringLiteral("Table1"));
    Table1->setHorizontalHeaderLabels({QStringLiteral("nazwa"), QStringLiteral("wartość"), QStringLiteral("jednostka")});
    Table1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Table1->verticalHeader()->hide();
    // Constants in `start` beyond kConstantRows get no row, so accepting the dialog drops them,
    // because check() reads only the table.
    for (std::size_t row = 0; row < start.constants.size() && row < std::size_t(kConstantRows); ++row) {
        const vora::FormulaConstant &c = start.constants[row];
        Table1->setItem(int(row), 0, new QTableWidgetItem(QString::fromStdString(c.name)));
        Table1->setItem(int(row), 1, new QTableWidgetItem(numberText(c.value)));
        Table1->setItem(int(row), 2, new QTableWidgetItem(QString::fromStdString(c.unit)));
    }
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
    auto *help = new QLabel(QStringLiteral("Zmienne: t [s], x [m], v [m/s], a [m/s²] i stałe z tabeli. Przecinek "
                                           "dziesiętny, argumenty funkcji rozdziela średnik: max(v; 0)."),
                            this);
    help->setWordWrap(true);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Nazwa:"), Edit1);
    form->addRow(QStringLiteral("&Jednostka:"), Edit2);
    form->addRow(QStringLiteral("&Wzór:"), Edit3);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(help);
    column->addWidget(new QLabel(QStringLiteral("Stałe:"), this));
    column->addWidget(Table1);
    column->addWidget(Label1);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &FormulaDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FormulaDialog::reject);
    resize(520, 420);
}

void FormulaDialog::showFault(const QString &text, QLineEdit *where, int place)
{
    Label1->setText(text);
    if (where) {
        where->setFocus();
        // place is taken as 1-based: a place of 3 puts the cursor at position 2, and 0 leaves the
        // cursor where the focus put it.
        if (place > 0)
            where->setCursorPosition(place - 1);
    }
}

bool FormulaDialog::check()
{
    FormulaColumnDefinition column;
    column.name = Edit1->text().trimmed();
    column.unit = Edit2->text().trimmed();
    // Unlike the name and unit, the formula is not trimmed, so a fault's place counts characters
    // of the text exactly as the field shows it.
    column.formula = Edit3->text();
    if (column.name.isEmpty()) {
        showFault(QStringLiteral("Podaj nazwę kolumny, np. Ek."), Edit1);
        return false;
    }
    for (int row = 0; row < Table1->rowCount(); ++row) {
        // item() gives null for a cell never filled in, which reads here as an empty string.
        auto cell = [&](int c) { return Table1->item(row, c) ? Table1->item(row, c)->text().trimmed() : QString(); };
        const QString name = cell(0);
        const QString value = cell(1);
        // A row with neither a name nor a value counts as blank and is skipped; a unit on its own
        // does not make it count.
        if (name.isEmpty() && value.isEmpty())
            continue;
        vora::FormulaConstant constant;
        constant.name = name.toStdString();
        constant.unit = cell(2).toStdString();
        if (name.isEmpty() || !readNumber(value, constant.value)) {
            showFault(QStringLiteral("Stała w wierszu %1: potrzebna nazwa i liczba, np. m i 0,5.").arg(row + 1));
            // The cell to correct is selected: the name column when the name is missing, otherwise
            // the value column.
            Table1->setCurrentCell(row, name.isEmpty() ? 0 : 1);
            return false;
        }
        column.constants.push_back(constant);
    }
    vora::Formula formula;
    vora::FormulaError error;
    // Compiling with the constants just read tests the formula the same way FormulaColumnPlot
    // compiles it, from the formula text and the definition's constants.
    if (!formula.compile(column.formula.toStdString(), column.constants, error)) {
        showFault(QString::fromStdString(error.message), Edit3, error.place);
        return false;
    }
    Label1->clear();
    // m_column changes only here, so after a failed check column() still holds the last good
    // definition, or an empty one.
    m_column = column;
    return true;
}

void FormulaDialog::accept()
{
    // A failed check leaves the dialog open with the fault shown.
    if (check())
        QDialog::accept();
}
