#include "runrecovery.h"

#include "orderlyend.h"
#include "seams.h"
#include "unit1.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

#include <csignal>
#include <stdexcept>

#include <unistd.h>

namespace vora {
namespace {

/// The program that writes the journal at `path`, where it still runs: its journal is no
/// run to bring back.
bool writerStillRuns(const QString &path)
{
    const QStringList parts = QFileInfo(path).completeBaseName().split(u'-');
    bool number = false;
    const qint64 pid = parts.size() == 3 ? parts[2].toLongLong(&number) : 0;
    return number && pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

QString journalFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/journal");
}

std::unique_ptr<RunJournal> makeRunJournal(QWidget *window)
{
    QPointer<QWidget> parent(window);
    auto journal = std::make_unique<RunJournal>(journalFolder().toStdString(), [parent](const std::string &problem) {
        // Told once, beside the windows: the tick goes on measuring meanwhile.
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Dziennik serii"),
                                    QString::fromStdString(problem), QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("JournalNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    });
    RunJournal *flushed = journal.get();
    addEndStep(window, [flushed] { flushed->flush(); });
    return journal;
}

QString recoveryQuestion(const JournalRun &run)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(run.startEpochMs);
    QString question = QStringLiteral("Odzyskać serię z %1 (%2)?")
                           .arg(start.toString(QStringLiteral("dd.MM.yyyy, HH:mm")),
                                QString::fromStdString(measurementCount(std::int64_t(run.timeMs.size()))));
    if (run.lostBytes > 0) {
        // A record cut off, or a stretch the disk never got: as many measurements as it could have held.
        const std::int64_t lost = (run.lostBytes + kJournalRecordBytes - 1) / kJournalRecordBytes;
        question += QStringLiteral("\nKońca dziennika serii nie da się odczytać: utracono %1.")
                        .arg(QString::fromStdString(measurementCount(lost)));
    }
    return question;
}

void offerRecoveredRuns(ConfirmPrompt &confirm)
{
    const std::vector<std::string> journals = journalsIn(journalFolder().toStdString());
    bool restored = false;
    for (const std::string &path : journals) {
        const QString file = QString::fromStdString(path);
        if (file == QString::fromStdString(Form1->journalPath()) || writerStillRuns(file))
            continue;
        JournalRun run;
        try {
            run = readJournal(path);
        } catch (const std::runtime_error &) {
            QFile::remove(file);  // no journal at all: nothing in it to bring back
            continue;
        }
        if (run.timeMs.empty() || run.savedWhole()) {
            QFile::remove(file);
            continue;
        }
        if (restored)
            continue;  // one run at a time; the others are offered at the next start
        if (confirm.ask(Form1, recoveryQuestion(run))) {
            Form1->restoreRun(run);
            restored = true;
        } else if (!confirm.ask(Form1, QStringLiteral("Zachować dziennik tej serii, aby odzyskać ją przy następnym "
                                                     "uruchomieniu programu?"))) {
            QFile::remove(file);
        }
    }
}

} // namespace vora
