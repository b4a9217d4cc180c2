#include "startup.h"

#include "errordisplay.h"
#include "unit1.h"
#include "unit2.h"
#include "unit3.h"
#include "keptruns.h"
#include "unit4.h"
#include "unit5.h"
#include "unit6.h"
#include "shareserver.h"

#include "windowgroup.h"

#include <QAction>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <QCloseEvent>
#include <QMenu>
#include <QSlider>

namespace vora {
namespace {

/// Closing the main window ends the program: the runs kept in the analysis window that were
/// never saved are asked about first (where that window has been seen), before the main window
/// asks about its results file.
class KeptRunsGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close || watched != Form1 || !Form4)
            return false;
        // One question at a time: a second close while it is up waits for its answer.
        if (m_asking || !mayEnd(QStringLiteral("Zamknięcie programu"))) {
            event->ignore();
            return true;
        }
        return false;
    }

public:
    bool mayEnd(const QString &what)
    {
        m_asking = true;
        const bool yes = Form4->mayDiscardKeptRuns(what);
        m_asking = false;
        return yes;
    }

private:
    bool m_asking = false;
};

KeptRunsGuard *g_keptRunsGuard = nullptr;

/// The main window stays above the chart and the detection window, as it always has, but not
/// above the analysis, graph-matching and sharing windows while one of them is the active window or an
/// attempt runs: on a projector it would cover the plots the class is reading.
class MainWindowOutOfTheWay final : public QObject {
public:
    explicit MainWindowOutOfTheWay(QObject *parent) : QObject(parent)
    {
        // Out of the program's window group: the window manager keeps a tool window (the main
        // window) above every window of its group, whatever its stay-on-top.
        leaveWindowGroup(Form4);
        leaveWindowGroup(Form5);
        leaveWindowGroup(Form6);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &MainWindowOutOfTheWay::update);
        connect(Form5, &TForm5::attemptChanged, this, &MainWindowOutOfTheWay::update);
    }

    void update()
    {
        if (!Form1 || !Form4 || !Form5 || !Form6)
            return;
        QWindow *active = QGuiApplication::focusWindow();
        const auto ours = [active](QWidget *form) {
            return active && form->windowHandle() && (active == form->windowHandle() || active->transientParent() == form->windowHandle());
        };
        QWindow *main = Form1->windowHandle();
        // A box of the main window's own (its questions, its dialogs) that closes hands the
        // keyboard back to it: the window manager would give it to the window focused before,
        // which the main window would then no longer stay above, hiding the window the user
        // was just answering.
        const QPointer<QWindow> before = m_lastActive;
        if (active)
            m_lastActive = active;
        if (before && main && before != main && !before->isVisible() && before->transientParent() == main
            && (ours(Form4) || ours(Form5) || ours(Form6))
            && Form1->isVisible()) {
            Form1->activateWindow();
            return;
        }
        const bool attempt = Form5->isVisible() && (Form5->recording() || Form5->countingDown());
        // Nothing of the station is active (another program, or a moment between two windows
        // of ours): the main window stays as it is.
        if (!active && !attempt)
            return;
        const bool onTop = !attempt && !ours(Form4) && !ours(Form5) && !ours(Form6);
        // On the native window only: QWidget::setWindowFlag would re-create the main window,
        // hiding it and showing it again.
        if (main && main->flags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
            main->setFlag(Qt::WindowStaysOnTopHint, onTop);
    }

private:
    QPointer<QWindow> m_lastActive;  ///< the station's window that had the keyboard last
};

} // namespace

void createForms(const Seams &seams)
{
    Form1 = new TForm1(seams);
    Form2 = new TForm2;
    Form3 = new TForm3(*seams.devices);
    Form4 = new TForm4(seams);
    g_keptRunsGuard = new KeptRunsGuard(Form1);
    Form1->installEventFilter(g_keptRunsGuard);
    // The analysis window's offer of a shorter period moves the main window's slider, as the
    // user would: the tick and the period field follow it.
    QObject::connect(Form4, &TForm4::periodWanted, Form1->TrackBar1, &QSlider::setValue);
    Form5 = new TForm5(*seams.savePath);
    // Graph matching follows the main window's run as it comes, and asks for its period the same way.
    QObject::connect(Form4, &TForm4::measurementTaken, Form5, &TForm5::addMeasurement);
    QObject::connect(Form5, &TForm5::periodWanted, Form1->TrackBar1, &QSlider::setValue);
    // Its entry follows the motion analysis' in the main window's Analiza menu.
    if (auto *menu = Form1->findChild<QMenu *>(QStringLiteral("MenuAnalysis"))) {
        QAction *entry = menu->addAction(QStringLiteral("&Dopasowanie wykresu"));
        entry->setObjectName(QStringLiteral("MenuMatch"));
        QObject::connect(entry, &QAction::triggered, Form5, &TForm5::showMatching);
    }
    // Sharing with the class reads the run the analysis window keeps; its entry comes last.
    Form6 = new TForm6(Form4->analysis);
    // The lesson's kept runs, as the analysis window's list holds them at the moment a device asks.
    Form6->server->setKeptRuns([] {
        std::vector<vora::SharedRun> runs;
        if (Form4)
            for (const auto &run : Form4->Panel2->runs())
                runs.push_back({run->name, run->colour.name(), run->shown, run->analysis.get()});
        return runs;
    });
    if (auto *menu = Form1->findChild<QMenu *>(QStringLiteral("MenuAnalysis"))) {
        QAction *entry = menu->addAction(QStringLiteral("&Udostępnij klasie…"));
        entry->setObjectName(QStringLiteral("MenuShare"));
        QObject::connect(entry, &QAction::triggered, Form6, &TForm6::showSharing);
    }
    new MainWindowOutOfTheWay(Form1);
}

void guardAbort(Application &app)
{
    app.setAbortGuard([] {
        if (Form4 && g_keptRunsGuard && !g_keptRunsGuard->mayEnd(QStringLiteral("Przerwanie działania programu")))
            return false;
        return !Form1 || Form1->mayDiscard(TForm1::Discard::Abort);
    });
}

void destroyForms()
{
    delete Form6;  // before the analysis it reads
    Form6 = nullptr;
    delete Form5;
    Form5 = nullptr;
    delete Form4;
    Form4 = nullptr;
    g_keptRunsGuard = nullptr;  // Form1's child, deleted with it
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

} // namespace vora
