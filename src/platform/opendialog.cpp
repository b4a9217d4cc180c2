#include "opendialog.h"

#include <QFileDialog>

namespace vora {

QString OpenDialog::ask(QWidget *parent)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    // The desktop's own dialog would differ between machines and cannot be driven under Xvfb.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowTitle(QStringLiteral("Otwórz serię"));
    dialog.setNameFilters({QStringLiteral("Pliki wyników i tabele (*.csv *.txt)"), QStringLiteral("Wszystkie pliki (*)")});
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}

} // namespace vora
