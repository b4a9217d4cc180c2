#pragma once

// The main window's run in its journal: made in the user's data folder, a problem writing it
// told once without stopping the measuring, and the runs of journals left by a station that
// did not end in order offered back at the next start.

#include "runjournal.h"

#include <QString>

#include <memory>

class QWidget;

namespace vora {

class ConfirmPrompt;

/// The journals' folder: "journal" in the user's data folder for the station.
QString journalFolder();

/// The journal of `window`'s runs. Ended in order (a signal, Abort), the station flushes it
/// after the port is closed.
std::unique_ptr<RunJournal> makeRunJournal(QWidget *window);

/// "Odzyskać serię z 18.12.2026, 10:42 (1 532 pomiary)?", with what was lost at its end.
QString recoveryQuestion(const JournalRun &run);

/// At start: asks about each journal of a run that was neither saved whole nor cleared, the
/// oldest first. Tak brings it back as the main window's run (and asks no more); Nie keeps it
/// for the next start only if the user says so. Journals of runs saved whole go unasked.
void offerRecoveredRuns(ConfirmPrompt &confirm);

} // namespace vora
