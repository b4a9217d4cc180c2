// The export command's save dialog, driven the way a user would: typing a name and pressing
// Return or Escape, and answering the question before an older file is replaced.

#include "savedialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

/// Once a modal window of type T is up, runs `act` on it from the event loop. Checks inside
/// `act` only record what they see; the test compares afterwards.
template <typename T>
void whenModal(std::function<void(T *)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto *window = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(window);
    });
    poll->start();
}

/// Replaces the file name and presses Return, as the user would.
void typeNameAndConfirm(QFileDialog *dialog, const QString &name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return;
    if (!name.isNull()) {
        edit->selectAll();
        QTest::keyClicks(edit, name);
    }
    QTest::keyClick(edit, Qt::Key_Return);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestSaveDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void choosesPath_data();
    void choosesPath();
    void cancelGivesNothing();
    void asksBeforeReplacing();

private:
    QTemporaryDir m_dir;
    QTimer m_watchdog; ///< closes a dialog that a failed step left open, so the test ends
};

void TestSaveDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The dialog opens in the current folder, where the initial name is offered.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(20'000);
    connect(&m_watchdog, &QTimer::timeout, this, [] {
        while (QWidget *window = QApplication::activeModalWidget())
            window->close();
    });
}

void TestSaveDialog::init()
{
    m_watchdog.start();
}

void TestSaveDialog::cleanup()
{
    m_watchdog.stop();
}

void TestSaveDialog::choosesPath_data()
{
    QTest::addColumn<QString>("typed"); // null: the offered name is kept
    QTest::addColumn<QString>("expected");

    QTest::newRow("offered name") << QString() << "vora_data.csv";
    QTest::newRow("name without suffix gets .csv") << "pomiary" << "pomiary.csv";
    QTest::newRow("name with its own suffix kept") << "pomiary.txt" << "pomiary.txt";
}

void TestSaveDialog::choosesPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    QString objectName;
    QString offered;
    bool savesFiles = false;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        objectName = dialog->objectName();
        savesFiles = dialog->acceptMode() == QFileDialog::AcceptSave;
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            offered = edit->text();
        typeNameAndConfirm(dialog, typed);
    });

    vora::SaveDialog prompt;
    const QString chosen = prompt.ask(nullptr, QStringLiteral("vora_data.csv"), QStringLiteral("csv"));

    QCOMPARE(objectName, QStringLiteral("SaveDialog1"));
    QVERIFY(savesFiles);
    QCOMPARE(offered, QStringLiteral("vora_data.csv"));
    QCOMPARE(chosen, m_dir.filePath(expected));
}

void TestSaveDialog::cancelGivesNothing()
{
    whenModal<QFileDialog>([](QFileDialog *dialog) {
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            QTest::keyClick(edit, Qt::Key_Escape);
    });

    vora::SaveDialog prompt;
    QCOMPARE(prompt.ask(nullptr, QStringLiteral("vora_data.csv"), QStringLiteral("csv")), QString());
}

// Saving over an older results file loses it: the dialog asks, "No" is the safe default and
// keeps the dialog open, "Yes" gives the path.
void TestSaveDialog::asksBeforeReplacing()
{
    const QString older = m_dir.filePath(QStringLiteral("older.csv"));
    QVERIFY(writeFile(older, "the older run\r\n"));

    QStringList questions;
    bool noIsDefault = false;
    bool stillOpenAfterNo = false;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        whenModal<QMessageBox>([&, dialog](QMessageBox *box) {
            questions << box->text();
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            whenModal<QFileDialog>([&, dialog](QFileDialog *again) {
                stillOpenAfterNo = again == dialog;
                whenModal<QMessageBox>([&](QMessageBox *second) {
                    questions << second->text();
                    second->button(QMessageBox::Yes)->click();
                });
                typeNameAndConfirm(again, QString());
            });
            box->button(QMessageBox::No)->click();
        });
        // Typed without its suffix: the question is about the file that would really be replaced.
        typeNameAndConfirm(dialog, QStringLiteral("older"));
    });

    vora::SaveDialog prompt;
    const QString chosen = prompt.ask(nullptr, QStringLiteral("vora_data.csv"), QStringLiteral("csv"));

    QCOMPARE(questions.size(), 2);
    QVERIFY2(questions.first().contains(QStringLiteral("older.csv")), qPrintable(questions.first()));
    QVERIFY(noIsDefault);
    QVERIFY(stillOpenAfterNo);
    QCOMPARE(chosen, older);
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
