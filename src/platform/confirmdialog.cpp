/*
 * Asks a modal yes/no question and reports whether yes was clicked; while the box is open, retell
 * can replace its text.
 */
#include "confirmdialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace vora {

bool ConfirmDialog::ask(QWidget *parent, const QString &question)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("VORA"), question, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("ConfirmBox"));
    QPushButton *yes = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole);
    yes->setObjectName(QStringLiteral("ConfirmYes"));
    no->setObjectName(QStringLiteral("ConfirmNo"));
    // Return and Escape both pick no, and any answer other than a click on yes returns false.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // Points at the stack box only while exec runs, so retell does nothing before or after.
    m_open = &box;
    box.exec();
    m_open = nullptr;
    return box.clickedButton() == yes;
}

void ConfirmDialog::retell(const QString &question)
{
    if (m_open)
        m_open->setText(question);
}

} // namespace vora
