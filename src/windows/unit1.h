#pragma once

#include "framecarry.h"
#include "frameparser.h"
#include "runjournal.h"
#include "savedfile.h"
#include "samplestore.h"
#include "seams.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSlider;
class QTimer;

namespace vora {
class SerialLink;
}

/// The main window: displays, commands, the serial link, the acquisition timer and the store.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const vora::Seams &seams, QWidget *parent = nullptr);
    ~TForm1() override;

    // Commands.
    void Button1Click();   ///< port settings: scan, settings dialog, open, start the timer
    void Button2Click();   ///< export the results file
    void Button3Click();   ///< start/stop toggle
    void Button4Click();   ///< show the chart
    void Button5Click();   ///< clear the store and the chart
    void MenuStartClick();   ///< start a new run; nothing while measuring
    void MenuStopClick();    ///< stop measuring; nothing while stopped
    void Edit7Confirm();     ///< a typed period, confirmed: moves the period slider or is put back
    void TrackBar1Change();  ///< measurement period
    void TrackBar2Change();  ///< top of the vertical scale
    void TrackBar3Change();  ///< smoothing window
    void FormDblClick();     ///< hide or show the period controls and the raw-chunk field
    void Timer1Timer();      ///< acquisition tick
    void MenuDetectClick();  ///< show the detection window and scan
    void MenuAboutClick();   ///< show the detection window
    void MenuMotionClick();  ///< show the motion-analysis window
    void MenuSaveChartPictureClick();  ///< save the chart as a picture

    /// What would throw the run's measurements away.
    enum class Discard { Clear, NewRun, Close, Abort };
    /// Measurements of the current run that no results file has received since they were taken.
    int32_t unsavedCount() const { return store.count() - m_savedCount; }
    /// True when nothing unsaved would be lost, or the user agreed to lose it.
    bool mayDiscard(Discard what);

    // Controls, named as the user meets them.
    QPushButton *Button1;  ///< "Ustawienia portu"
    QPushButton *Button4;  ///< "Pokaż wykres"
    QPushButton *Button2;  ///< "Eksportuj wyniki"
    QPushButton *Button5;  ///< "Wyczyść wykres"
    QPushButton *Button3;  ///< start/stop toggle
    QLabel *Label3;
    QLineEdit *Edit5;      ///< distance as received, mm
    QLabel *Label1;
    QLineEdit *Edit4;      ///< sensor clock: hours
    QLineEdit *Edit3;      ///< sensor clock: minutes
    QLineEdit *Edit2;      ///< sensor clock: seconds
    QLineEdit *Edit1;      ///< sensor clock: milliseconds
    QSlider *TrackBar2;    ///< top of the vertical scale, m (0 = automatic)
    QLabel *Label5;
    QLabel *Label12;
    QLabel *Label4;
    QLineEdit *Edit9;      ///< position of TrackBar2
    QSlider *TrackBar3;    ///< smoothing window, measurements
    QLabel *Label8;
    QLabel *Label9;
    QLabel *Label7;
    QLabel *Label2;
    QLineEdit *Edit7;      ///< measurement period, ms
    QSlider *TrackBar1;    ///< measurement period, ms
    QLineEdit *Edit6;      ///< raw chunk as read from the sensor

    // Menu.
    QAction *MenuPortCom;       ///< "Port COM"
    QAction *MenuDetect;        ///< "Wykryj sensor VORA"
    QAction *MenuAbout;         ///< "O programie"
    QAction *MenuShowChart;     ///< "Pokaż wykres"
    QAction *MenuClearChart;    ///< "Wyczyść wykres"
    QAction *MenuStart;         ///< "Start"
    QAction *MenuStop;          ///< "Stop"
    QAction *MenuSave;          ///< "Zapisz wyniki do pliku"
    QAction *MenuSaveChartPicture;  ///< "Zapisz wykres jako obraz…"
    QAction *MenuMotion;        ///< "Położenie, prędkość, przyspieszenie"

    vora::SerialLink *LazSerial1;  ///< the receive-only link to the sensor
    vora::SavePathPrompt *SaveDialog1;  ///< asks where the results file goes
    QTimer *Timer1;                ///< acquisition timer, interval = measurement period

    vora::SampleStore store;   ///< every accepted measurement of the current run
    vora::FrameFields frame;   ///< what the last chunk left behind

    // Wall clock when the window was created (start of the results file) ...
    uint16_t HOUR1 = 0, MIN1 = 0, SEC1 = 0, HSEC1 = 0;
    // ... and when the user last confirmed an export.
    uint16_t HOUR2 = 0, MIN2 = 0, SEC2 = 0, HSEC2 = 0;

    // The sensor clock of the last accepted frame, split.
    int32_t SETNE = 0;  ///< milliseconds within the second
    int32_t SEK = 0;    ///< seconds
    int32_t MIN = 0;    ///< minutes
    int32_t H = 0;      ///< hours, modulo 60

    /// Joins the link's reads into chunks, carrying a cut-off frame over to the next read.
    vora::FrameCarry carry;

    /// Keeps the measurement of the frame just accepted: stores it and hands it to the chart and
    /// the motion analysis, as each tick does. False, with nothing kept, when the store is full.
    bool keepFrame();

    /// Brings back a run from its journal as the current run, through the tick's own steps,
    /// and journals on into the same file.
    void restoreRun(const vora::JournalRun &run);
    /// The journal of the current run, empty before its first measurement.
    std::string journalPath() const { return m_journal->path(); }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void buildControls(QWidget *client);
    void buildMenu();
    void startAcquisition();
    void stopAcquisition();
    void tick();

    void resetStore();
    /// Shows what the station really does: the caption, Button3's caption, whether the live
    /// fields are live, and the notice while the sensor is lost.
    void showState();
    void showLostNotice();

    vora::Seams m_seams;
    bool m_centred = false;
    bool m_connectTried = false;  ///< a port was opened, or the user tried to open one
    std::optional<Discard> m_asking;  ///< the question about unsaved measurements that is up
    int32_t m_shownUnsaved = 0;  ///< the number that question shows now
    int32_t m_savedCount = 0;  ///< measurements of the run that the last export wrote
    vora::SavedFile m_savedFile;  ///< ...into this file, as it was written
    QPointer<QMessageBox> m_lostBox;  ///< says the sensor is lost, while it is
    QPointer<QWidget> m_activeBeforeNotice;  ///< the window the user worked in when it came
    QTimer *m_lostBoxClose;  ///< closes the notice once the link has held for a while
    std::unique_ptr<vora::RunJournal> m_journal;  ///< every measurement of the run, on the disk
    bool m_restoring = false;  ///< a run comes back from its journal, which holds it already
};

extern TForm1 *Form1;

/// The main window is designed at 144 pixels per inch; Qt's logical pixels are 96 per inch.
int designToLogical(int designPixels);
