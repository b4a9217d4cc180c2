// Qt's own texts (standard buttons, the file dialog) come out in Polish whatever the desktop's
// language, from the translations the system installs, so the whole station speaks one language.
// CTest runs this program under a German desktop.

#include "translations.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

class TranslationsTest : public QObject {
    Q_OBJECT
private slots:
    void standardTextsArePolishOnAnyDesktop();
};

void TranslationsTest::standardTextsArePolishOnAnyDesktop()
{
    QCOMPARE(QLocale::system().language(), QLocale::German);
    QMessageBox before;
    before.setStandardButtons(QMessageBox::Ok | QMessageBox::Abort);
    QCOMPARE(before.button(QMessageBox::Abort)->text(), QStringLiteral("Abort"));

    QVERIFY2(vora::loadQtTranslations(*qApp),
             "Qt's Polish translations are missing (Debian package qt6-translations-l10n)");

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Abort | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Abort)->text(), QStringLiteral("Przerwij"));
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Tak"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nie"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Zachowaj jako"));
}

QTEST_MAIN(TranslationsTest)
#include "tst_translations.moc"
