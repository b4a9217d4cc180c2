#include "unit1.h"

#include "chart.h"
#include "errordisplay.h"
#include "picturefile.h"
#include "resultswriter.h"
#include "runrecovery.h"
#include "seriallink.h"
#include "unit2.h"
#include "unit3.h"
#include "unit4.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

TForm1 *Form1 = nullptr;

int designToLogical(int designPixels)
{
    return qRound(designPixels * 2.0 / 3.0);
}

namespace {

/// Main window background: red, green and blue 239.
constexpr QRgb kBackground = qRgb(239, 239, 239);

/// How long a sensor that came back must stay before the notice of its loss goes: a loose cable
/// that comes and goes keeps one notice up instead of showing a new one each time.
constexpr int kLinkHeldMs = 1000;

QString twoChars(int32_t value)
{
    const QString text = QString::number(value);
    return text.size() == 1 ? QLatin1Char('0') + text : text;
}

/// Places a control by its design geometry and, where given, its design character height.
template <typename Control>
Control *place(QWidget *client, const char *name, QRect design, int fontHeight = 0)
{
    auto *control = new Control(client);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(designToLogical(design.x()), designToLogical(design.y()),
                         designToLogical(design.width()), designToLogical(design.height()));
    if (fontHeight > 0) {
        QFont font = control->font();
        font.setPixelSize(designToLogical(fontHeight));
        control->setFont(font);
    }
    return control;
}

QLineEdit *textField(QWidget *client, const char *name, QRect design, int fontHeight, const QString &text,
                     bool borderless = true)
{
    auto *edit = place<QLineEdit>(client, name, design, fontHeight);
    edit->setFrame(!borderless);
    edit->setText(text);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, Qt::white);
    edit->setPalette(palette);
    return edit;
}

QLabel *label(QWidget *client, const char *name, QRect design, const QString &text, int fontHeight = 0)
{
    auto *control = place<QLabel>(client, name, design, fontHeight);
    control->setText(text);
    // A label grows to its text, as the design's labels do, so no caption is cut off.
    control->resize(std::max(control->width(), control->sizeHint().width()), control->height());
    return control;
}

QSlider *slider(QWidget *client, const char *name, QRect design, int minimum, int maximum, int position)
{
    auto *control = place<QSlider>(client, name, design);
    control->setOrientation(Qt::Horizontal);
    control->setRange(minimum, maximum);
    control->setValue(position);
    return control;
}

} // namespace

TForm1::TForm1(const vora::Seams &seams, QWidget *parent)
    : QMainWindow(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_seams(seams)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("VORA"));

#ifndef Q_OS_WIN
    // The layout was drawn with an Arial-wide face; the usual Linux face is wider and would
    // cut the captions short.
    if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
        QFont face = font();
        face.setFamily(QStringLiteral("Liberation Sans"));
        setFont(face);
    }
#endif

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("Form1Client"));
    client->setAutoFillBackground(true);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(kBackground));
    client->setPalette(palette);
    setCentralWidget(client);

    buildControls(client);
    buildMenu();

    LazSerial1 = new vora::SerialLink(this);
    LazSerial1->setObjectName(QStringLiteral("LazSerial1"));
    LazSerial1->setDeviceList(m_seams.devices);
    // A frame cut off before the link was last closed, or before bytes were dropped unread, is
    // never completed by what comes next.
    connect(LazSerial1, &vora::SerialLink::opened, this, [this] { carry.forget(); });
    connect(LazSerial1, &vora::SerialLink::inputDropped, this, [this] { carry.forget(); });
    connect(LazSerial1, &vora::SerialLink::stateChanged, this, &TForm1::showState);
    m_journal = vora::makeRunJournal(this);  // after the link: ended at once, the port goes first

    m_lostBoxClose = new QTimer(this);
    m_lostBoxClose->setSingleShot(true);
    m_lostBoxClose->setInterval(kLinkHeldMs);
    connect(m_lostBoxClose, &QTimer::timeout, this, [this] {
        if (m_lostBox)
            m_lostBox->close();
    });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(330);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    SaveDialog1 = m_seams.savePath;

    // The client area has its design size; the menu bar comes on top of it.
    resize(designToLogical(742), designToLogical(424) + menuBar()->sizeHint().height());

    FormCreate();
    showState();
}

TForm1::~TForm1()
{
    // The link outlives this part of the window while the children are deleted.
    LazSerial1->disconnect(this);
    // Hiding the window while it is taken down moves the focus away from the period field,
    // whose "editing finished" must not reach a window that is no longer whole.
    Edit7->disconnect(this);
}

void TForm1::buildControls(QWidget *client)
{
    Button1 = place<QPushButton>(client, "Button1", {36, 24, 188, 60}, 17);
    Button1->setText(QStringLiteral("Ustawienia p&ortu"));
    Button4 = place<QPushButton>(client, "Button4", {252, 24, 188, 60});
    Button4->setText(QStringLiteral("Po&każ wykres"));
    Button2 = place<QPushButton>(client, "Button2", {478, 24, 188, 60});
    Button2->setText(QStringLiteral("&Eksportuj wyniki"));
    Button5 = place<QPushButton>(client, "Button5", {252, 108, 188, 60});
    Button5->setText(QStringLiteral("Wy&czyść wykres"));
    Button3 = place<QPushButton>(client, "Button3", {480, 108, 188, 60});
    Button3->setText(QStringLiteral("S&TOP"));

    Label3 = label(client, "Label3", {24, 192, 123, 28}, QStringLiteral("Dystans: [mm]"), 20);
    Edit5 = textField(client, "Edit5", {180, 186, 105, 40}, 29, QStringLiteral("00"));
    Label1 = label(client, "Label1", {36, 252, 60, 32}, QStringLiteral("Czas: "), 24);
    Edit4 = textField(client, "Edit4", {120, 264, 26, 23}, 17, QStringLiteral("00"));
    Edit3 = textField(client, "Edit3", {156, 264, 24, 23}, 17, QStringLiteral("00"));
    Edit2 = textField(client, "Edit2", {192, 264, 28, 23}, 17, QStringLiteral("00"));
    Edit1 = textField(client, "Edit1", {228, 264, 32, 23}, 17, QStringLiteral("00"));

    TrackBar2 = slider(client, "TrackBar2", {357, 214, 338, 26}, 0, 50, 0);
    TrackBar2->setSingleStep(100);  // an arrow key goes straight to an end of the scale
    Label5 = label(client, "Label5", {360, 242, 39, 25}, QStringLiteral("Auto"));
    Label12 = label(client, "Label12", {444, 246, 82, 25}, QStringLiteral("skala osi Y"));
    Label4 = label(client, "Label4", {540, 246, 65, 25}, QStringLiteral("max Y ="));
    Edit9 = textField(client, "Edit9", {612, 243, 60, 28}, 20, QStringLiteral("0"));
    Edit9->setReadOnly(true);

    TrackBar3 = slider(client, "TrackBar3", {360, 286, 336, 26}, 1, 5, 2);
    Label8 = label(client, "Label8", {357, 302, 10, 25}, QStringLiteral("0"));
    Label9 = label(client, "Label9", {696, 310, 10, 25}, QStringLiteral("5"));
    Label7 = label(client, "Label7", {456, 310, 202, 25}, QStringLiteral("Wygładzanie linii wykresu"));
    Label2 = label(client, "Label2", {48, 312, 157, 25}, QStringLiteral("Okres pomiaru [ms]"));
    Edit7 = textField(client, "Edit7", {216, 312, 60, 28}, 20, QStringLiteral("330"));

    TrackBar1 = slider(client, "TrackBar1", {7, 352, 688, 24}, 20, 500, 330);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(50);

    Edit6 = textField(client, "Edit6", {386, 384, 166, 31}, 17, QString(34, QLatin1Char('-')), false);
    Edit6->setVisible(false);
    // Fields that only show what the station measured take no keyboard focus: Tab goes from
    // one control a user works to the next.
    for (QLineEdit *shown : {Edit5, Edit4, Edit3, Edit2, Edit1, Edit9, Edit6})
        shown->setFocusPolicy(Qt::NoFocus);

    for (QSlider *white : {TrackBar2, TrackBar3}) {
        QPalette palette = white->palette();
        palette.setColor(QPalette::Window, Qt::white);
        white->setPalette(palette);
        white->setAutoFillBackground(true);
    }

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Edit7, &QLineEdit::editingFinished, this, &TForm1::Edit7Confirm);
    connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    connect(TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    connect(TrackBar3, &QSlider::valueChanged, this, &TForm1::TrackBar3Change);
}

void TForm1::buildMenu()
{
    auto entry = [this](QMenu *menu, const char *name, const QString &caption, void (TForm1::*handler)()) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };

    QMenu *settings = menuBar()->addMenu(QStringLiteral("&Ustawienia"));
    settings->setObjectName(QStringLiteral("MenuSettings"));
    MenuPortCom = entry(settings, "MenuPortCom", QStringLiteral("Port &COM"), &TForm1::Button1Click);
    MenuDetect = entry(settings, "MenuDetect", QStringLiteral("&Wykryj sensor VORA"), &TForm1::MenuDetectClick);
    MenuAbout = entry(settings, "MenuAbout", QStringLiteral("&O programie"), &TForm1::MenuAboutClick);

    QMenu *chart = menuBar()->addMenu(QStringLiteral("&Wykres"));
    chart->setObjectName(QStringLiteral("MenuChart"));
    MenuShowChart = entry(chart, "MenuShowChart", QStringLiteral("&Pokaż wykres"), &TForm1::Button4Click);
    MenuClearChart = entry(chart, "MenuClearChart", QStringLiteral("W&yczyść wykres"), &TForm1::Button5Click);

    QMenu *measure = menuBar()->addMenu(QStringLiteral("&Pomiar"));
    measure->setObjectName(QStringLiteral("MenuMeasure"));
    MenuStart = entry(measure, "MenuStart", QStringLiteral("&Start"), &TForm1::MenuStartClick);
    MenuStop = entry(measure, "MenuStop", QStringLiteral("S&top"), &TForm1::MenuStopClick);

    QMenu *save = menuBar()->addMenu(QStringLiteral("&Zapisz wyniki"));
    save->setObjectName(QStringLiteral("MenuResults"));
    MenuSave = entry(save, "MenuSave", QStringLiteral("&Zapisz wyniki do pliku"), &TForm1::Button2Click);

    MenuSaveChartPicture = entry(chart, "MenuSaveChartPicture", QStringLiteral("Zapisz wykres jako &obraz…"),
                                 &TForm1::MenuSaveChartPictureClick);
    QMenu *analysis = menuBar()->addMenu(QStringLiteral("&Analiza"));
    analysis->setObjectName(QStringLiteral("MenuAnalysis"));
    MenuMotion = entry(analysis, "MenuMotion", QStringLiteral("&Położenie, prędkość, przyspieszenie"),
                       &TForm1::MenuMotionClick);

    // The keys a teacher with one hand on the keyboard reaches for.
    MenuSave->setShortcut(QKeySequence::Save);
    MenuStart->setShortcut(Qt::Key_F5);
    MenuStop->setShortcut(Qt::Key_F6);
    MenuShowChart->setShortcut(Qt::Key_F4);
}

void TForm1::FormCreate()
{
    const QTime now = m_seams.clock->now();
    HOUR1 = static_cast<uint16_t>(now.hour());
    MIN1 = static_cast<uint16_t>(now.minute());
    SEC1 = static_cast<uint16_t>(now.second());
    HSEC1 = static_cast<uint16_t>(now.msec() / 10);
    resetStore();
}

void TForm1::resetStore()
{
    m_journal->remove();  // the run was saved, or the user agreed to lose it
    store.reset();
    m_savedCount = 0;
}

void TForm1::Button1Click()
{
    m_connectTried = true;
    Form3->ButtonScanClick();
    if (const std::optional<vora::LinkSettings> chosen = m_seams.linkSettings->ask(LazSerial1->settings(), this))
        LazSerial1->applySettings(*chosen);
    showState();  // the dialog may have closed the link; if the open fails, that is what stays
    LazSerial1->open();
    if (!Timer1->isActive())
        startAcquisition();
}

void TForm1::Button2Click()
{
    const QString path = SaveDialog1->ask(this, QStringLiteral("vora_data.csv"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    const QTime now = m_seams.clock->now();
    HOUR2 = static_cast<uint16_t>(now.hour());
    MIN2 = static_cast<uint16_t>(now.minute());
    SEC2 = static_cast<uint16_t>(now.second());
    HSEC2 = static_cast<uint16_t>(now.msec() / 10);
    const int32_t written = store.count();
    vora::saveResultsFile(path, store, {HOUR1, MIN1, SEC1, HSEC1}, {HOUR2, MIN2, SEC2, HSEC2});
    m_savedCount = written;
    m_savedFile = vora::recordSavedFile(QFile::encodeName(path).toStdString());
    m_journal->saved(written);
}

namespace {

/// "1 pomiar, który ...", "3 pomiary, które ...", "25 pomiarów, które ...": the unsaved
/// measurements with the Polish plural the number asks for.
QString unsavedMeasurements(int32_t n)
{
    if (n == 1)
        return QStringLiteral("1 pomiar, który nie został zapisany do pliku");
    const int32_t lastTwo = n % 100;
    const int32_t last = n % 10;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return QStringLiteral("%1 %2, które nie zostały zapisane do pliku")
        .arg(n)
        .arg(few ? QStringLiteral("pomiary") : QStringLiteral("pomiarów"));
}

} // namespace

namespace {

QString discardQuestion(TForm1::Discard what, int32_t unsaved)
{
    const QString lost = unsavedMeasurements(unsaved);
    switch (what) {
    case TForm1::Discard::Clear:
        return QStringLiteral("Wyczyszczenie wykresu usunie %1.\nCzy wyczyścić wykres?").arg(lost);
    case TForm1::Discard::NewRun:
        return QStringLiteral("Rozpoczęcie nowej serii pomiarów usunie %1.\nCzy rozpocząć nową serię?").arg(lost);
    case TForm1::Discard::Close:
        return QStringLiteral("Zamknięcie programu usunie %1.\nCzy zamknąć program?").arg(lost);
    case TForm1::Discard::Abort:
        return QStringLiteral("Przerwanie działania programu usunie %1.\nCzy przerwać działanie programu?")
            .arg(lost);
    }
    return {};
}

} // namespace

bool TForm1::mayDiscard(Discard what)
{
    if (m_asking)
        return false;  // one question at a time; the one up decides
    // The tick goes on measuring while the question is up, and each measurement it keeps
    // retells the question with the new number (see keepFrame), so "Tak" loses just what the
    // user read. Should the run still have grown past it, the user is asked again.
    Q_ASSERT(m_seams.confirm);
    // Saved means the file still holds the run: overwritten, moved or deleted since, the run
    // counts as unsaved again.
    if (m_savedCount > 0 && !vora::stillHolds(m_savedFile))
        m_savedCount = 0;
    int32_t agreed = 0;
    for (int32_t unsaved = unsavedCount(); unsaved > agreed; unsaved = unsavedCount()) {
        m_asking = what;
        m_shownUnsaved = unsaved;
        const bool yes = m_seams.confirm->ask(this, discardQuestion(what, unsaved));
        m_asking.reset();
        if (!yes)
            return false;
        agreed = m_shownUnsaved;
    }
    return true;
}

void TForm1::Button3Click()
{
    if (Timer1->isActive()) {
        stopAcquisition();
        return;
    }
    if (!mayDiscard(Discard::NewRun))
        return;
    const bool saved = unsavedCount() == 0;  // the results file holds the run that ends
    const vora::SavedFile savedIn = m_savedFile;
    resetStore();
    Form2->Chart1LineSeries1->clear();
    Form2->Chart1LineSeries1->addXY(0, 0);
    // While stopped the link kept receiving; those frames were taken before this run began.
    LazSerial1->discardInput();
    carry.forget();
    Form4->clearRun(saved, savedIn);
    Button3->setText(QStringLiteral("S&top"));
    startAcquisition();
}

void TForm1::MenuStartClick()
{
    if (!Timer1->isActive())
        Button3Click();
}

void TForm1::MenuStopClick()
{
    if (Timer1->isActive())
        Button3Click();
}

void TForm1::Edit7Confirm()
{
    bool number = false;
    const int period = Edit7->text().trimmed().toInt(&number);
    if (number && period >= TrackBar1->minimum() && period <= TrackBar1->maximum())
        TrackBar1->setValue(period);
    // The field always ends up showing the period the station measures with.
    Edit7->setText(QString::number(TrackBar1->value()));
}

void TForm1::Button4Click()
{
    Form2->Chart1LineSeries1->setLineWidth(2);
    Form2->showChart();
    raise();  // the main window stays above the chart, also where no window manager keeps it there
}

void TForm1::Button5Click()
{
    if (!mayDiscard(Discard::Clear))
        return;
    const bool saved = unsavedCount() == 0;  // the results file holds the run that ends
    const vora::SavedFile savedIn = m_savedFile;
    resetStore();
    Edit5->setText(QStringLiteral("0"));
    Form2->Chart1LineSeries1->clear();
    Form2->Chart1LineSeries2->clear();
    Form2->Chart1LineSeries2->addXY(120, TrackBar2->value());
    Form4->clearRun(saved, savedIn);
    Form2->Chart1LineSeries1->addXY(0, 0);
}

void TForm1::TrackBar1Change()
{
    const int interval = TrackBar1->value();
    if (Timer1->interval() != interval)
        Timer1->setInterval(interval);  // a running timer starts a full new period
    Edit7->setText(QString::number(interval));

    // Slow periods get a thicker line so sparse points stay visible.
    int width = 1;
    if (interval > 99)
        width = 2;
    if (interval > 190)
        width = 3;
    if (interval > 250)
        width = 5;
    Form2->Chart1LineSeries1->setLineWidth(width);
}

void TForm1::TrackBar2Change()
{
    // Only the top of the scale changes; the run and its chart stay as they are.
    Edit9->setText(QString::number(TrackBar2->value()));
    Form2->Chart1LineSeries2->clear();
    Form2->Chart1LineSeries2->addXY(120, TrackBar2->value());
}

void TForm1::TrackBar3Change()
{
    store.setSmooth(static_cast<uint16_t>(TrackBar3->value()));
}

void TForm1::FormDblClick()
{
    const bool show = !Edit6->isVisible();
    for (QWidget *control : {static_cast<QWidget *>(Edit6), static_cast<QWidget *>(Edit7),
                             static_cast<QWidget *>(TrackBar1), static_cast<QWidget *>(Label2)})
        control->setVisible(show);
}

void TForm1::Timer1Timer()
{
    try {
        tick();
    } catch (...) {
        // The error box runs its own event loop; a running timer would bring one box per tick.
        stopAcquisition();
        throw;
    }
}

void TForm1::tick()
{
    if (!LazSerial1->dataWaiting())
        return;

    const QByteArray read = LazSerial1->readAll();
    const std::string_view received = carry.join(std::string_view(read.constData(), static_cast<size_t>(read.size())));
    const bool accepted = vora::parseChunk(received, frame);
    Edit6->setText(QString::fromLatin1(frame.ODCZYT.data(), static_cast<qsizetype>(frame.ODCZYT.size())));
    if (!accepted)
        return;

    Edit5->setText(QString::fromLatin1(frame.PERIOD.data(), static_cast<qsizetype>(frame.PERIOD.size())));
    SETNE = frame.CZAS % 1000;
    SEK = (frame.CZAS / 1000) % 60;
    MIN = ((frame.CZAS / 1000) / 60) % 60;
    H = (((frame.CZAS / 1000) / 60) / 60) % 60;
    Edit1->setText(twoChars(SETNE));
    Edit2->setText(twoChars(SEK));
    Edit3->setText(twoChars(MIN));
    Edit4->setText(twoChars(H));

    if (!keepFrame()) {
        throw std::runtime_error("Pamięć na pomiary jest pełna (9 999 000 pomiarów). "
                                 "Zapisz wyniki do pliku, a potem wyczyść wykres, aby mierzyć dalej");
    }
}

bool TForm1::keepFrame()
{
    const std::optional<vora::SampleStore::Point> point = store.append(frame.CZAS, frame.ODLEGLOSC);
    if (!point)
        return false;
    if (!m_restoring) {
        if (store.count() == 1) {
            const QTime file(HOUR1, MIN1, SEC1, HSEC1 * 10);
            m_journal->begin(QDateTime(QDate::currentDate(), m_seams.clock->now()).toMSecsSinceEpoch(),
                             file.msecsSinceStartOfDay(), LazSerial1->device().toStdString());
        }
        m_journal->add(frame.CZAS, frame.ODLEGLOSC);
    }
    Form2->Chart1LineSeries1->addXY(point->x, point->y);
    Form4->addMeasurement(frame.CZAS, store.distance(store.count()));
    if (m_asking && unsavedCount() > 0) {
        m_shownUnsaved = unsavedCount();
        m_seams.confirm->retell(discardQuestion(*m_asking, m_shownUnsaved));
    }
    return true;
}

void TForm1::restoreRun(const vora::JournalRun &run)
{
    m_restoring = true;
    for (std::size_t i = 0; i < run.timeMs.size(); ++i) {
        frame.CZAS = run.timeMs[i];
        frame.ODLEGLOSC = run.distanceMm[i];
        if (!keepFrame())
            break;
    }
    m_restoring = false;
    // The results file starts where it would have: at the start the run's station had.
    const QTime start = QTime::fromMSecsSinceStartOfDay(run.fileStartMs);
    HOUR1 = static_cast<uint16_t>(start.hour());
    MIN1 = static_cast<uint16_t>(start.minute());
    SEC1 = static_cast<uint16_t>(start.second());
    HSEC1 = static_cast<uint16_t>(start.msec() / 10);
    m_journal->resume(run.path);
}

void TForm1::startAcquisition()
{
    Timer1->start();
    showState();
}

void TForm1::stopAcquisition()
{
    Timer1->stop();
    Button3->setText(QStringLiteral("S&tart"));
    showState();
}

void TForm1::showState()
{
    const bool active = LazSerial1->active();
    const bool lost = active && LazSerial1->lost();
    const bool measuring = Timer1->isActive();
    m_connectTried = m_connectTried || active;

    if (lost)
        setWindowTitle(QStringLiteral("VORA – brak sensora (%1)").arg(LazSerial1->device()));
    else if (!active && m_connectTried)
        setWindowTitle(QStringLiteral("VORA – brak połączenia"));
    else
        setWindowTitle(QStringLiteral("VORA"));

    // The toggle's caption says what pressing it does, whichever command started or stopped
    // the timer. The start-up caption stays until the toggle is first used.
    if (measuring && Button3->text() == QLatin1String("S&tart"))
        Button3->setText(QStringLiteral("S&top"));
    else if (!measuring && Button3->text() == QLatin1String("S&top"))
        Button3->setText(QStringLiteral("S&tart"));

    // The distance and the clock are black only while they follow the sensor; otherwise the
    // last reading stays, greyed, so it is not taken for a live one.
    const bool live = active && !lost && measuring;
    for (QLineEdit *field : {Edit5, Edit4, Edit3, Edit2, Edit1})
        field->setEnabled(live);

    if (lost) {
        m_lostBoxClose->stop();
        showLostNotice();
    } else if (!active) {
        m_lostBoxClose->stop();
        if (m_lostBox)
            m_lostBox->close();
    } else if (m_lostBox && !m_lostBoxClose->isActive()) {
        m_lostBoxClose->start();
    }
}

void TForm1::showLostNotice()
{
    // Said without a modal box and without taking the keyboard: measuring goes on by itself
    // when the sensor is back, and whatever the user was typing stays where it was.
    if (!m_lostBox) {
        m_lostBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("VORA"), QString(), QMessageBox::Ok, this);
        m_lostBox->setObjectName(QStringLiteral("SensorLostBox"));
        m_lostBox->setAttribute(Qt::WA_DeleteOnClose);
        m_lostBox->setAttribute(Qt::WA_ShowWithoutActivating);
        m_lostBox->setWindowModality(Qt::NonModal);
        // Whoever clicked the notice goes back to the window they worked in when it closes,
        // with the keyboard where it was, instead of to whatever window comes next.
        m_activeBeforeNotice = QApplication::activeWindow();
        connect(m_lostBox, &QMessageBox::finished, this, [this] {
            // Gone from the screen by now: had it the keyboard, no window has it yet.
            const QWidget *active = QApplication::activeWindow();
            if ((!active || active == m_lostBox) && m_activeBeforeNotice)
                m_activeBeforeNotice->activateWindow();
        });
    }
    QString text = QStringLiteral("Utracono połączenie z sensorem na porcie %1.\n"
                                  "Sprawdź, czy sensor jest podłączony. Połączenie zostanie przywrócone "
                                  "samo, gdy sensor znów będzie podłączony.")
                       .arg(LazSerial1->device());
    if (!Timer1->isActive())
        text += QStringLiteral("\nPomiar jest zatrzymany: ruszy po naciśnięciu przycisku Start.");
    if (m_lostBox->text() != text)
        m_lostBox->setText(text);
    if (!m_lostBox->isVisible())
        m_lostBox->show();
}

void TForm1::MenuDetectClick()
{
    MenuAboutClick();
    Form3->ButtonScanClick();
}

void TForm1::MenuAboutClick()
{
    Form3->show();
    raise();  // the main window stays on top, also where no window manager keeps it there
}

void TForm1::MenuMotionClick()
{
    Form4->showAnalysis();
    raise();  // the main window stays on top, also where no window manager keeps it there
}

void TForm1::MenuSaveChartPictureClick()
{
    const QString path = SaveDialog1->ask(this, QStringLiteral("wykres.png"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    // The chart draws nothing while hidden; bring its picture up to date first.
    Form2->Chart1->replotNow();
    vora::savePicture(path, Form2->size(), [](QPainter &painter, QSize) { Form2->render(&painter); });
}

void TForm1::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Only the window's own surface, not a control on it.
    QWidget *client = centralWidget();
    const QPoint at = client->mapFrom(this, event->position().toPoint());
    if (client->rect().contains(at) && client->childAt(at) == nullptr)
        FormDblClick();
    QMainWindow::mouseDoubleClickEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the program, even while measuring, once nothing unsaved is
    // lost by it.
    if (!mayDiscard(Discard::Close)) {
        event->ignore();
        return;
    }
    Timer1->stop();
    m_journal->remove();  // saved, or the user agreed to lose it
    event->accept();
    QCoreApplication::quit();
}

void TForm1::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QMainWindow::showEvent(event);
}
