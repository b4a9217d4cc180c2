/*
 * Keeps finished and opened runs beside the current one, each owning a MotionAnalysis, a line
 * source that reads it for the plots and a KeptLine built on that source. Runs arrive through
 * keep() when a run ends and through add() when Button1Click reads a file; both are checked
 * against the measurement budget and both end in append(). A list shows them, and its row 0 is
 * always the current run. Renames, visibility, removal, undo and new settings emit linesChanged so
 * the plots reread shownLines(). A saved flag, which checkSaved() can clear, drives the warnings
 * before unsaved runs are lost.
 */
#include "keptruns.h"

#include "bothatonce.h"
#include "motionanalysis.h"
#include "polishtext.h"
#include "resultsreader.h"
#include "resultswriter.h"
#include "runstable.h"
#include "seams.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

/// Colours of the kept runs, in the order they are handed out: far from the current run's blue,
/// green and red, and from each other, on a projector too.
const QColor kRunColours[] = {
    {230, 120, 0}, {140, 0, 170}, {0, 150, 160}, {140, 80, 20}, {220, 0, 150},
    {110, 120, 0}, {90, 90, 90},  {240, 90, 140}, {0, 90, 110},  {180, 140, 0},
};
/// The current run's lines, top to bottom, for its swatch in the list.
const QColor kCurrentColours[] = {{0, 0, 255}, {0, 128, 0}, {200, 0, 0}};
/// The longest name a run is given, letters.
constexpr int kLongestName = 60;
/// From this many measurements on, opening a run shows how far its motion has been worked out.
constexpr std::size_t kProgressFrom = 200'000;
/// A file read for longer than this shows its progress dialog, ms.
constexpr int kReadingShownAfterMs = 200;
// The progress dialog is updated, and its cancel button checked, once every 65 536 measurements
// appended rather than at each one.
constexpr std::size_t kProgressEvery = 1 << 16;
/// Measurements read from the motion per call of the plots' source.
constexpr std::size_t kReadChunk = 256;

/// A kept run's motion as the plots read it: position (none for a false echo), velocity and
/// acceleration, a break where a segment begins.
class MotionLineSource final : public vora::KeptLineSource {
public:
    explicit MotionLineSource(const vora::MotionAnalysis &analysis) : m_analysis(analysis) {}
    std::size_t size() const override { return m_analysis.size(); }
    // Fills out[0, count) from result `first` on, reading the analysis in pieces of kReadChunk
    // while tracking which segment each index falls in. A point that opens a segment, other than
    // index 0, gets breakBefore so the line is not drawn across the gap. For example, with
    // segments [0,100) and [100,250), reading 90 to 110 marks only the point for 100.
    void read(std::size_t first, std::size_t count, vora::KeptPoint *out) const override
    {
        // The plots read on two threads at once: the memory is each thread's own, taken once.
        thread_local std::vector<vora::MotionSample> buffer;
        // The buffer only grows, and never past kReadChunk, so after a thread's first call nothing
        // more is allocated.
        if (buffer.size() < kReadChunk)
            buffer.resize(kReadChunk);
        vora::MotionSample *const samples = buffer.data();
        std::size_t segment = m_analysis.segmentOf(first);
        std::size_t segmentBegin = m_analysis.segment(segment).begin;
        std::size_t segmentEnd = m_analysis.segment(segment).end;
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(kReadChunk, count - done);
            m_analysis.read(first + done, n, samples);
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t i = first + done + k;
                // A loop rather than a single step, so any segment holding no results is passed
                // over as well.
                while (i >= segmentEnd) {
                    ++segment;
                    segmentBegin = m_analysis.segment(segment).begin;
                    segmentEnd = m_analysis.segment(segment).end;
                }
                const vora::MotionSample &s = samples[k];
                vora::KeptPoint &p = out[done + k];
                p.t = s.t;
                p.values[0] = s.echo ? NAN : s.x;
                p.values[1] = s.v;
                p.values[2] = s.a;
                p.breakBefore = i == segmentBegin && i > 0;
            }
            done += n;
        }
    }

private:
    const vora::MotionAnalysis &m_analysis;
};

/// A square of `colours` side by side, for a run's line in the list.
QIcon swatch(std::initializer_list<QColor> colours)
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The width is an integer division: three colours get 6 px each, and one colour gets all 18.
    const int width = 18 / int(colours.size());
    int left = 0;
    for (const QColor &colour : colours) {
        painter.fillRect(QRect(left, 2, width, 14), colour);
        left += width;
    }
    return QIcon(pixmap);
}

QString megabytes(std::size_t bytes)
{
    // Rounds to the nearest whole megabyte: 1 499 999 bytes gives 1 MB and 1 500 000 gives 2 MB.
    return QStringLiteral("%1 MB").arg(vora::groupedNumber((bytes + 500'000) / 1'000'000));
}

/// "1 234 pomiary": a count of measurements with its thousands set apart.
QString measurements(std::size_t count)
{
    return vora::groupedNumber(count) + QLatin1Char(' ')
           + vora::polishPlural(count, QStringLiteral("pomiar"), QStringLiteral("pomiary"), QStringLiteral("pomiarów"));
}

QString runsAndMeasurements(std::size_t runs, std::size_t count)
{
    // The first arg() fills %1 with the run count; the second fills %2 and %3 together.
    return QStringLiteral("%1 %2, razem %3")
        .arg(runs)
        .arg(vora::polishPlural(runs, QStringLiteral("seria"), QStringLiteral("serie"), QStringLiteral("serii")),
             measurements(count));
}

} // namespace

KeptRun::KeptRun() = default;
KeptRun::~KeptRun() = default;

KeptRunsPanel::KeptRunsPanel(const vora::MotionAnalysis &current, vora::SavePathPrompt &savePath,
                             vora::OpenPathPrompt *openPath, vora::ConfirmPrompt *confirm, QWidget *parent)
    : QFrame(parent), m_current(current), m_savePath(savePath), m_openPath(openPath), m_confirm(confirm),
      m_span(current.span()), m_filter(current.spikeFilter())
{
    setObjectName(QStringLiteral("KeptRunsPanel"));
    setFrameShape(QFrame::StyledPanel);
    Label1 = new QLabel(QStringLiteral("<b>Serie pomiarów</b>"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setToolTip(QStringLiteral("Pole przy serii pokazuje ją na wykresach albo ukrywa; dwukrotne kliknięcie "
                                        "zmienia nazwę. Zaznaczona seria to ta, której dotyczą zaznaczony "
                                        "fragment, styczna i odczyt pod wskaźnikiem."));
    ListBox1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    ListBox1->setMinimumWidth(230);
    ListBox1->setMaximumHeight(170);
    Label1->setBuddy(ListBox1);
    Button1 = new QPushButton(QStringLiteral("Otwórz serię…"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Without an open prompt the panel cannot open files, so the button stays disabled and
    // Button1Click returns at once.
    Button1->setEnabled(m_openPath != nullptr);
    Button2 = new QPushButton(QStringLiteral("Zapisz serie…"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setToolTip(QStringLiteral("Zapisuje wszystkie pokazane serie w jednej tabeli: kolumny każdej serii "
                                       "obok siebie, jak w tabeli analizy ruchu."));
    Button3 = new QPushButton(QStringLiteral("Usuń serię"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = new QPushButton(QStringLiteral("Cofnij usunięcie"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setToolTip(QStringLiteral("Przywraca ostatnio usuniętą serię (Ctrl+Z), póki okno jest otwarte."));
    Button4->setEnabled(false);
    // Ctrl+Z wherever the keyboard is in the window, the list's name editor aside (it undoes
    // its own typing).
    auto *undo = new QShortcut(QKeySequence::Undo, this);
    undo->setContext(Qt::WindowShortcut);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);
    // Label3 carries the messages from say() and stays hidden while there is none.
    Label3->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->addWidget(Label1);
    column->addWidget(ListBox1);
    column->addLayout(buttons);
    auto *removing = new QHBoxLayout;
    removing->addWidget(Button3);
    removing->addWidget(Button4);
    column->addLayout(removing);
    column->addWidget(Label2);
    column->addWidget(Label3);

    connect(Button1, &QPushButton::clicked, this, &KeptRunsPanel::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &KeptRunsPanel::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &KeptRunsPanel::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &KeptRunsPanel::Button4Click);
    connect(undo, &QShortcut::activated, this, &KeptRunsPanel::Button4Click);
    connect(ListBox1, &QListWidget::itemChanged, this, &KeptRunsPanel::ListBox1Change);
    // Any change of row, the current run's included, updates the remove button and tells listeners
    // which run the tools now apply to.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        Button3->setEnabled(chosen() >= 0);
        emit chosenChanged();
    });
    // Fills the list before any run is kept, so it starts with the current run alone in row 0.
    showRuns();
}

KeptRunsPanel::~KeptRunsPanel() = default;

QString KeptRunsPanel::currentName()
{
    return QStringLiteral("Bieżąca seria");
}

int KeptRunsPanel::chosen() const
{
    const int row = ListBox1->currentRow();
    // Rows are one off because row 0 is the current run: row 3 is kept run 2, while row 0 or no
    // row at all (-1) gives -1.
    return row >= 1 && row <= int(m_runs.size()) ? row - 1 : -1;
}

void KeptRunsPanel::choose(int run)
{
    // Any run out of range, -1 included, selects row 0, the current run.
    ListBox1->setCurrentRow(run >= 0 && run < int(m_runs.size()) ? run + 1 : 0);
}

const vora::MotionAnalysis &KeptRunsPanel::chosenAnalysis() const
{
    const int run = chosen();
    // -1 stands for the current run, so a caller always gets an analysis.
    return run < 0 ? m_current : *m_runs[std::size_t(run)]->analysis;
}

std::vector<vora::KeptLineShown> KeptRunsPanel::shownLines() const
{
    std::vector<vora::KeptLineShown> lines;
    for (const auto &run : m_runs)
        if (run->shown)
            lines.push_back({run->line.get(), run->colour, run->name});
    return lines;
}

std::size_t KeptRunsPanel::keptMeasurements() const
{
    std::size_t count = 0;
    for (const auto &run : m_runs)
        count += run->analysis->size();
    return count;
}

std::size_t KeptRunsPanel::keptBytes() const
{
    std::size_t bytes = 0;
    for (const auto &run : m_runs)
        bytes += run->analysis->bytesReserved() + run->line->bytes() + sizeof(KeptRun) + sizeof(MotionLineSource);
    return bytes;
}

std::size_t KeptRunsPanel::unsavedRuns() const
{
    return std::size_t(std::count_if(m_runs.begin(), m_runs.end(), [](const auto &run) { return !run->saved; }));
}

std::size_t KeptRunsPanel::unsavedMeasurements() const
{
    std::size_t count = 0;
    for (const auto &run : m_runs)
        if (!run->saved)
            count += run->analysis->size();
    return count;
}

QString KeptRunsPanel::message() const
{
    // isVisibleTo asks about the label relative to the panel, so the message is returned even
    // while the window itself is hidden.
    return Label3->isVisibleTo(this) ? Label3->text() : QString();
}

void KeptRunsPanel::say(const QString &line, bool warning)
{
    Label3->setText(line);
    Label3->setStyleSheet(warning ? QStringLiteral("QLabel { color: #a00000; font-weight: bold; }") : QString());
    // An empty line hides the label, which is how say(QString()) clears a message.
    Label3->setVisible(!line.isEmpty());
}

bool KeptRunsPanel::roomFor(std::size_t count, const QString &what)
{
    const std::size_t kept = keptMeasurements();
    // m_budget caps the measurements of all kept runs together. For example, with 1 000 000
    // already kept and a budget of 1 200 000, a run of 250 000 is refused while one of 200 000
    // fits.
    if (kept + count <= m_budget)
        return true;
    say(QStringLiteral("%1 (%2): zachowane serie mają już %3 z najwyżej %4 pomiarów. Usuń serię, której już nie "
                       "potrzeba.")
            .arg(what, vora::measurementCount(int(std::min<std::size_t>(count, INT32_MAX))), vora::groupedNumber(kept),
                 vora::groupedNumber(m_budget)),
        true);
    return false;
}

bool KeptRunsPanel::keep(vora::MotionAnalysis &&run, const QString &started, bool saved,
                         const vora::SavedFile &savedIn)
{
    // An empty run is not kept but counts as success, so the caller sees nothing lost.
    if (run.size() == 0)
        return true;
    // On refusal the caller's run is left untouched, because it is moved only further down.
    if (!roomFor(run.size(), QStringLiteral("Zakończona seria nie została zachowana")))
        return false;
    auto kept = std::make_unique<KeptRun>();
    // The number only grows, so names stay distinct after removals: after Seria 1 and 2, removing
    // 2 and keeping a new run gives Seria 3.
    kept->name = QStringLiteral("Seria %1").arg(++m_numbered);
    kept->started = started;
    kept->saved = saved;
    kept->savedIn = savedIn;
    kept->analysis = std::make_unique<vora::MotionAnalysis>(std::move(run));
    const QString name = kept->name;
    append(std::move(kept));
    // The main window's question before a new run speaks of its results, which do lose these
    // measurements: the only copy is here, and the list says so where the run appears.
    say(saved ? QString()
              : QStringLiteral("„%1” jest zachowana tylko w tym oknie, nie w żadnym pliku, dopóki jej nie zapiszesz "
                               "(„Zapisz serie…”).")
                    .arg(name),
        false);
    return true;
}

bool KeptRunsPanel::add(const vora::ResultsFileRun &file, const QString &name)
{
    // The run's length is the number of time stamps, and metres is indexed over the same count.
    const std::size_t count = file.timeMs.size();
    if (count == 0) {
        say(QStringLiteral("Plik „%1” nie zawiera pomiarów.").arg(name), true);
        return false;
    }
    if (!roomFor(count, QStringLiteral("Seria z pliku „%1” nie została otwarta").arg(name)))
        return false;
    auto run = std::make_unique<KeptRun>();
    // Names from files are cut to kLongestName letters, just as renames are.
    run->name = name.left(kLongestName);
    // The start is whatever follows the first colon of the file's start line; with no colon, or
    // nothing after it, the run says it came from a file.
    const QString start = QString::fromUtf8(file.startLine).section(QLatin1Char(':'), 1).trimmed();
    run->started = start.isEmpty() ? QStringLiteral("z pliku") : start;
    run->saved = true;  // it is in its file
    run->analysis = std::make_unique<vora::MotionAnalysis>();
    // Set before any measurement is appended, so the results come out with the panel's settings
    // from the first one.
    run->analysis->setSpan(m_span);
    run->analysis->setSpikeFilter(m_filter);
    // The motion of a long run takes seconds to work out (a full store's, about ten): the
    // window says how far it has come and lets it be called off, and measuring goes on.
    std::unique_ptr<QProgressDialog> progress;
    if (count >= kProgressFrom) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Obliczanie ruchu serii „%1”…").arg(name),
                                                     QStringLiteral("Anuluj"), 0, 100, window());
        progress->setObjectName(QStringLiteral("ProgressDialog1"));
        progress->setWindowModality(Qt::ApplicationModal);
        progress->setMinimumDuration(0);
        // Auto close and auto reset are off, so the dialog stays until progress.reset() destroys
        // it.
        progress->setAutoClose(false);
        progress->setAutoReset(false);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (progress && i % kProgressEvery == 0) {
            // The percentage is computed in size_t: i = 65 536 of 200 000 gives 32.
            progress->setValue(int(100 * i / count));
            if (progress->wasCanceled()) {
                // Cancelling returns before append(), so the partly worked-out analysis is
                // destroyed together with `run`.
                say(QStringLiteral("Otwieranie „%1” przerwane: nic nie dodano.").arg(name), false);
                return false;
            }
        }
        run->analysis->append(file.timeMs[i], file.metres[i]);
    }
    progress.reset();
    append(std::move(run));
    return true;
}

void KeptRunsPanel::append(std::unique_ptr<KeptRun> run)
{
    // Colours go round the ten in kRunColours by a counter that is only ever increased, so a run
    // keeps its colour and the eleventh run takes the first colour again.
    run->colour = kRunColours[std::size_t(m_coloured++) % std::size(kRunColours)];
    // The source and the line are built only once the analysis is in place, since each holds a
    // reference to the one before it.
    run->source = std::make_unique<MotionLineSource>(*run->analysis);
    run->line = std::make_unique<vora::KeptLine>(*run->source);
    m_runs.push_back(std::move(run));
    showRuns();
    emit linesChanged();
}

void KeptRunsPanel::showRuns()
{
    // The row chosen before the rebuild is put back, clamped in case runs were removed. Signals
    // are blocked meanwhile, so clearing and refilling emit neither itemChanged nor
    // currentRowChanged, and chosenChanged is emitted once below if the row did change.
    const int chosenRow = ListBox1->currentRow();
    {
        const QSignalBlocker quiet(ListBox1);
        ListBox1->clear();
        auto *current = new QListWidgetItem(swatch({kCurrentColours[0], kCurrentColours[1], kCurrentColours[2]}),
                                            currentName(), ListBox1);
        // Row 0 has no edit or check flags, so the current run cannot be renamed or hidden from
        // here.
        current->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        for (const auto &run : m_runs) {
            auto *item = new QListWidgetItem(swatch({run->colour}), run->name, ListBox1);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
            item->setCheckState(run->shown ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(QStringLiteral("%1: %2, początek %3%4")
                                 .arg(run->name, measurements(run->analysis->size()), run->started, run->saved ? QString() : QStringLiteral(", niezapisana")));
        }
        ListBox1->setCurrentRow(std::clamp(chosenRow, 0, int(m_runs.size())));
    }
    Button3->setEnabled(chosen() >= 0);
    Label2->setText(m_runs.empty() ? QStringLiteral("Zachowane serie: brak. Nowa seria (Start, Wyczyść) zachowuje "
                                                    "poprzednią tutaj.")
                                   : QStringLiteral("Zachowane: %1 (%2 pamięci)")
                                         .arg(runsAndMeasurements(m_runs.size(), keptMeasurements()),
                                              megabytes(keptBytes())));
    // The first fill also counts as a change here: the empty list's -1 becomes row 0.
    if (chosenRow != ListBox1->currentRow())
        emit chosenChanged();
}

void KeptRunsPanel::ListBox1Change(QListWidgetItem *item)
{
    // Rows map to runs one down; the current run's row gives -1 and is ignored.
    const int run = ListBox1->row(item) - 1;
    if (run < 0 || run >= int(m_runs.size()))
        return;
    KeptRun &kept = *m_runs[std::size_t(run)];
    const QString name = item->text().simplified().left(kLongestName);
    const bool shown = item->checkState() == Qt::Checked;
    // The last test catches a name that differs only by extra spaces or length: the run's name is
    // unchanged, but the item's text must still be rewritten.
    if (name == kept.name && shown == kept.shown && item->text() == name)
        return;
    if (!name.isEmpty())
        kept.name = name;
    kept.shown = shown;
    // The list shows the name as it was taken: an empty one keeps the old.
    const QSignalBlocker quiet(ListBox1);
    item->setText(kept.name);
    // Emitted for a rename too, since shownLines() carries the name.
    emit linesChanged();
}

void KeptRunsPanel::Button1Click()
{
    if (!m_openPath)
        return;
    // An empty path means the choice was cancelled.
    const QString path = m_openPath->ask(window());
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // A file that cannot be read whole is refused whole, with a line the error box shows. A
    // long one takes seconds to read: it is read on a thread of its own behind a progress
    // dialog, while the ticks go on measuring and the windows are drawn.
    vora::ResultsFileRun file;
    QProgressDialog reading(QStringLiteral("Wczytywanie pliku „%1”…").arg(info.fileName()), QString(), 0, 0, window());
    reading.setObjectName(QStringLiteral("ProgressDialog2"));
    reading.setWindowModality(Qt::ApplicationModal);
    reading.setMinimumDuration(kReadingShownAfterMs);
    QElapsedTimer readingFor;
    readingFor.start();
    vora::workAside(
        [&] { file = vora::readResultsFile(QFile::encodeName(path).toStdString(), info.fileName().toStdString()); },
        [&] {
            // The dialog is shown by hand once the read has lasted kReadingShownAfterMs, because a
            // busy 0-to-0 dialog gets no setValue calls to trigger its minimum duration.
            if (!reading.isVisible() && readingFor.elapsed() >= kReadingShownAfterMs)
                reading.show();
            // Only the dialog takes the user's input meanwhile; nothing else may start.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
            // The short sleep keeps this wait from spinning a core while the file is read.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    reading.close();
    // The file's base name, without its extension, becomes the run's name.
    if (!add(file, info.completeBaseName()))
        return;
    // Recorded once the run is added, so checkSaved() can later test it with stillHolds().
    m_runs.back()->savedIn = vora::recordSavedFile(QFile::encodeName(path).toStdString());
    const QString count = measurements(file.timeMs.size());
    if (file.cutOff)
        say(QStringLiteral("Plik „%1”: ostatnia linia była urwana (zapis przerwany) i została pominięta; otwarto %2.")
                .arg(info.fileName(), count),
            true);
    else
        say(QStringLiteral("Otwarto „%1”: %2.").arg(info.fileName(), count), false);
    // The new run is last in m_runs, and choosing it points the tools at it at once.
    choose(int(m_runs.size()) - 1);
}

void KeptRunsPanel::Button2Click()
{
    std::vector<vora::RunsTableRun> table;
    std::vector<KeptRun *> written;
    // The current run goes first and only when it has measurements; it is not put in `written`, as
    // its saved state is not tracked here.
    if (m_current.size() > 0)
        table.push_back({currentName().toStdString(), &m_current});
    for (const auto &run : m_runs) {
        if (!run->shown)
            continue;
        table.push_back({run->name.toStdString(), run->analysis.get()});
        written.push_back(run.get());
    }
    if (table.empty()) {
        say(QStringLiteral("Nie ma pokazanej serii z pomiarami do zapisania."), true);
        return;
    }
    const QString path = m_savePath.ask(window(), QStringLiteral("serie.csv"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    vora::RunsTableText text(std::move(table));
    vora::saveFileAtomically(path, [&text](char *out, std::size_t room) { return text.next(out, room); });
    const vora::SavedFile savedIn = vora::recordSavedFile(QFile::encodeName(path).toStdString());
    // Only the shown kept runs are marked saved; hidden ones were not written and keep their
    // state.
    for (KeptRun *run : written) {
        run->saved = true;
        run->savedIn = savedIn;
    }
    // The count in the message includes the current run whenever it was written.
    const std::size_t runs = written.size() + (m_current.size() > 0 ? 1 : 0);
    say(QStringLiteral("Zapisano %1 %2 w „%3”.")
            .arg(runs)
            .arg(vora::polishPlural(runs, QStringLiteral("serię"), QStringLiteral("serie"), QStringLiteral("serii")),
                 QFileInfo(path).fileName()),
        false);
    showRuns();
}

void KeptRunsPanel::Button3Click()
{
    const int run = chosen();
    if (run < 0)
        return;
    // The saved flags are refreshed first, so a run whose file no longer holds it asks before it
    // goes.
    checkSaved();
    const KeptRun &kept = *m_runs[std::size_t(run)];
    // Without a confirm prompt, an unsaved run is removed without asking.
    if (!kept.saved && m_confirm
        && !m_confirm->ask(window(), QStringLiteral("Seria „%1” (%2) nie została zapisana; usunięcie jej straci.\n"
                                                    "Czy usunąć serię?")
                                         .arg(kept.name, measurements(kept.analysis->size()))))
        return;
    // The tools go back to the current run, and the plots let go of the line, before the
    // run's memory goes.
    ListBox1->setCurrentRow(0);
    // The run is moved out before the erase and held in `removed`, so it still exists while
    // linesChanged is handled.
    auto removed = std::move(m_runs[std::size_t(run)]);
    m_runs.erase(m_runs.begin() + run);
    emit linesChanged();
    // Kept aside for "Cofnij usunięcie"; the one removed before goes for good.
    m_removed = std::move(removed);
    // The index is kept so undo puts the run back where it was, or at the end when fewer runs
    // remain.
    m_removedAt = std::size_t(run);
    Button4->setEnabled(true);
    showRuns();
    // The name is read from m_removed, which now owns the run.
    say(QStringLiteral("Usunięto „%1”. Cofnij: Ctrl+Z albo „Cofnij usunięcie”.").arg(m_removed->name), false);
}

void KeptRunsPanel::Button4Click()
{
    if (!m_removed)
        return;
    // Runs kept since may have filled the budget the removed run left room in.
    if (!roomFor(m_removed->analysis->size(), QStringLiteral("Seria „%1” nie została przywrócona").arg(m_removed->name)))
        return;
    // The span or the filter may have changed meanwhile: its motion as the other runs' is.
    KeptRun &run = *m_removed;
    // Nothing is recomputed when both settings still match the panel's.
    if (run.analysis->span() != m_span || run.analysis->spikeFilter() != m_filter) {
        if (run.analysis->span() != m_span)
            run.analysis->setSpan(m_span);
        if (run.analysis->spikeFilter() != m_filter)
            run.analysis->setSpikeFilter(m_filter);
        run.line->rebuild();
    }
    const std::size_t at = std::min(m_removedAt, m_runs.size());
    const QString name = run.name;
    m_runs.insert(m_runs.begin() + std::ptrdiff_t(at), std::move(m_removed));
    Button4->setEnabled(false);
    showRuns();
    choose(int(at));
    // Emitted once the run is back in m_runs, so shownLines() includes it if it is shown.
    emit linesChanged();
    say(QStringLiteral("Przywrócono „%1”.").arg(name), false);
}

void KeptRunsPanel::hideEvent(QHideEvent *event)
{
    // Only when the window itself goes: a window put away to the taskbar keeps the way back.
    if (window()->isHidden() && m_removed) {
        // Dropping the removed run frees its memory; after this it cannot be brought back.
        m_removed.reset();
        Button4->setEnabled(false);
    }
    QFrame::hideEvent(event);
}

void KeptRunsPanel::checkSaved()
{
    bool changed = false;
    for (const auto &run : m_runs) {
        // A run marked saved whose record stillHolds() no longer confirms becomes unsaved again;
        // nothing here marks a run saved.
        if (run->saved && !vora::stillHolds(run->savedIn)) {
            run->saved = false;
            changed = true;
        }
    }
    if (changed)
        showRuns();
}

bool KeptRunsPanel::mayDiscard(const QString &what)
{
    checkSaved();
    const std::size_t runs = unsavedRuns();
    // With nothing unsaved, or no prompt to ask with, the caller may go ahead.
    if (runs == 0 || !m_confirm)
        return true;
    // `what` fills the sentence naming the action that would remove the runs.
    return m_confirm->ask(window(), QStringLiteral("W oknie „Położenie, prędkość, przyspieszenie” są niezapisane serie: %1.\n%2 je usunie.\n"
                                                   "Zapisać je można przyciskiem „Zapisz serie…”. Czy kontynuować?")
                                        .arg(runsAndMeasurements(runs, unsavedMeasurements()), what));
}

void KeptRunsPanel::settingsChanged(double span, bool filter)
{
    m_span = span;
    m_filter = filter;
    for (const auto &run : m_runs) {
        // Each setting computes every result anew: only the one that changed.
        if (run->analysis->span() != span)
            run->analysis->setSpan(span);
        if (run->analysis->spikeFilter() != filter)
            run->analysis->setSpikeFilter(filter);
        // Each line is rebuilt once its analysis matches the new settings.
        run->line->rebuild();
    }
    // With no kept runs no plotted line changed, so nothing is emitted.
    if (!m_runs.empty())
        emit linesChanged();
}
