#pragma once

#include "keptlines.h"
#include "savedfile.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vora {
class ConfirmPrompt;
class MotionAnalysis;
class OpenPathPrompt;
class SavePathPrompt;
struct ResultsFileRun;
}

/// A run of the lesson kept in the analysis window after a new one began, or opened from a file.
struct KeptRun {
    KeptRun();
    ~KeptRun();
    QString name;     ///< "Seria 1", the file's name, or what the user renamed it to
    QString started;  ///< when it began, as the list tells it
    QColor colour;    ///< of its lines in all three plots
    bool shown = true;
    bool saved = false;  ///< a file holds all of it: the results file, a table of runs, the one it came from
    vora::SavedFile savedIn;  ///< that file as it was written: the run counts as saved only while it still is
    std::unique_ptr<vora::MotionAnalysis> analysis;  ///< its measurements and motion
    std::unique_ptr<vora::KeptLineSource> source;    ///< the motion as the plots read it
    std::unique_ptr<vora::KeptLine> line;            ///< ...and summarise it
};

/// "Serie pomiarów": the list of the lesson's runs beside the analysis window's plots. The
/// current run first, always drawn; then the kept runs, each shown or hidden by its box, renamed
/// in place, removed; the run chosen in the list is the one the window's tools work on. Runs
/// are opened from results files and motion tables, and the shown ones saved as one table. The
/// kept runs hold at most a budget of measurements; the panel tells how much they hold.
class KeptRunsPanel : public QFrame {
    Q_OBJECT
public:
    /// The most measurements the kept runs hold together: two full stores' worth, about 750 MB
    /// with their motion.
    static constexpr std::size_t kBudget = 20'000'000;

    KeptRunsPanel(const vora::MotionAnalysis &current, vora::SavePathPrompt &savePath, vora::OpenPathPrompt *openPath,
                  vora::ConfirmPrompt *confirm, QWidget *parent = nullptr);
    ~KeptRunsPanel() override;

    /// Keeps the run that has just ended, `started` being when it began, `saved` if a file
    /// holds all of it already; false, with a line that says why, when the budget has no room.
    bool keep(vora::MotionAnalysis &&run, const QString &started, bool saved = false,
              const vora::SavedFile &savedIn = {});
    /// Adds the run read from the file `name`; false, with a line that says why, when the
    /// budget has no room for it.
    bool add(const vora::ResultsFileRun &file, const QString &name);

    const std::vector<std::unique_ptr<KeptRun>> &runs() const { return m_runs; }
    /// The kept run chosen in the list, or -1 for the current run.
    int chosen() const;
    void choose(int run);
    /// The motion the window's tools work on: the chosen run's.
    const vora::MotionAnalysis &chosenAnalysis() const;
    /// The kept runs to draw, in the list's order.
    std::vector<vora::KeptLineShown> shownLines() const;
    /// Measurements the kept runs hold, and bytes.
    std::size_t keptMeasurements() const;
    std::size_t keptBytes() const;
    /// Kept runs never saved, and their measurements.
    std::size_t unsavedRuns() const;
    std::size_t unsavedMeasurements() const;
    /// Asks before the kept runs that were never saved are lost by `what` ("Zamknięcie
    /// programu"); true where none would be or the user agrees.
    bool mayDiscard(const QString &what);
    /// The fit's span and the spike filter changed: every kept run's motion anew.
    void settingsChanged(double span, bool filter);
    /// The budget, for a test that cannot hold 20 million measurements.
    void setBudget(std::size_t measurements) { m_budget = measurements; }
    /// The last line the panel said (a run not kept, a file opened with a cut-off line).
    QString message() const;

    QLabel *Label1;         ///< "Serie pomiarów"
    QListWidget *ListBox1;  ///< the current run, then the kept ones
    QPushButton *Button1;   ///< "Otwórz serię…"
    QPushButton *Button2;   ///< "Zapisz serie…"
    QPushButton *Button3;   ///< "Usuń serię"
    QPushButton *Button4;   ///< "Cofnij usunięcie" (Ctrl+Z): the run removed last comes back
    QLabel *Label2;         ///< what the kept runs hold
    QLabel *Label3;         ///< why a run was not kept, or what opening a file left out

    void Button1Click();  ///< open a saved run
    void Button2Click();  ///< save the shown runs as one table
    void Button3Click();  ///< remove the chosen kept run
    void Button4Click();  ///< bring the run removed last back
    /// The run removed last, which Button4 brings back; null when there is none.
    const KeptRun *removed() const { return m_removed.get(); }

    /// The current run's name in the list and the legend.
    static QString currentName();

signals:
    /// Runs were kept, removed, shown, hidden, renamed or computed anew.
    void linesChanged();
    /// Another run was chosen for the tools.
    void chosenChanged();

protected:
    /// The window closed: the run removed last goes for good.
    void hideEvent(QHideEvent *event) override;

private:
    void ListBox1Change(QListWidgetItem *item);
    /// Runs whose file no longer holds them (overwritten, moved, deleted) count as unsaved again.
    void checkSaved();
    /// Whether `count` more measurements fit the budget; says why not where they do not.
    bool roomFor(std::size_t count, const QString &what);
    void append(std::unique_ptr<KeptRun> run);
    /// The list's items and the memory line anew from the runs.
    void showRuns();
    void say(const QString &line, bool warning);

    const vora::MotionAnalysis &m_current;
    vora::SavePathPrompt &m_savePath;
    vora::OpenPathPrompt *m_openPath;
    vora::ConfirmPrompt *m_confirm;
    std::vector<std::unique_ptr<KeptRun>> m_runs;
    std::unique_ptr<KeptRun> m_removed;  ///< the run removed last, until another one is or the window closes
    std::size_t m_removedAt = 0;         ///< its place among the kept runs
    std::size_t m_budget = kBudget;
    int m_numbered = 0;  ///< "Seria N" names given so far
    int m_coloured = 0;  ///< colours handed out so far
    double m_span;       ///< settings of the current run's motion, for runs opened later
    bool m_filter;
};
