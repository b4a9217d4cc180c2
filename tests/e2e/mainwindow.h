#pragma once

// The station's main window as a person meets it: where its controls are, and the few things
// done through it and its dialogs that both end-to-end tests need.

#include "desktop.h"

#include <QRect>
#include <QString>

namespace vora::e2e {

/// Places of the main window's controls as designed at 144 pixels per inch (left, top, width,
/// height), below the menu bar.
namespace design {
inline constexpr QRect kButton1 {36, 24, 188, 60};    ///< "Ustawienia portu"
inline constexpr QRect kButton4 {252, 24, 188, 60};   ///< "Pokaż wykres"
inline constexpr QRect kButton2 {478, 24, 188, 60};   ///< "Eksportuj wyniki"
inline constexpr QRect kButton5 {252, 108, 188, 60};  ///< "Wyczyść wykres"
inline constexpr QRect kButton3 {480, 108, 188, 60};  ///< "STOP" / "Start" / "Stop"
inline constexpr QRect kEdit5 {180, 186, 105, 40};    ///< distance
inline constexpr QRect kEdit4 {120, 264, 26, 23};     ///< sensor clock: hours
inline constexpr QRect kEdit3 {156, 264, 24, 23};     ///< minutes
inline constexpr QRect kEdit2 {192, 264, 28, 23};     ///< seconds
inline constexpr QRect kEdit1 {228, 264, 32, 23};     ///< milliseconds
inline constexpr QRect kTrackBar2 {357, 214, 338, 26};  ///< top of the vertical scale
inline constexpr QRect kEdit9 {612, 243, 60, 28};     ///< scale top shown
inline constexpr QRect kTrackBar3 {360, 286, 336, 26};  ///< smoothing
inline constexpr QRect kEdit7 {216, 312, 60, 28};     ///< measurement period shown
inline constexpr QRect kTrackBar1 {7, 352, 688, 24};  ///< measurement period
} // namespace design

/// The main window's client area at 96 dpi without the menu bar, px.
inline constexpr int kMainClientWidth = 495;
inline constexpr int kMainClientHeight = 283;

/// Colour of the windows' background (the style's window colour): red, green and blue 239.
inline constexpr QRgb kBackground = 0xEFEFEF;

/// Waits for the main window "VORA" and for its first picture: its background and its buttons
/// drawn. Gives the window; the picture goes to `picture` when given.
TopWindow waitForMainWindow(Desktop &desktop, QImage *picture = nullptr);

/// Whether `shot`, a grab of a dialog, is the dialog's own picture and not what lay beneath it:
/// it differs from `screenBefore` (the whole screen just before the dialog was asked for; not
/// checked when null) at
/// the dialog's place, and the dialog's background shows at its corners.
bool dialogDrawn(const QImage &shot, const TopWindow &dialog, const QImage &screenBefore);

/// Height of the main window's menu bar: what the window has above its client area, px.
int menuBarHeight(const TopWindow &main);

/// A control's rectangle inside the main window at 96 dpi: the design numbers times 2/3,
/// moved down by the menu bar.
QRect onScreen(const TopWindow &main, QRect designed);

/// Clicks the middle of a main-window control.
void clickControl(Desktop &desktop, const TopWindow &main, QRect designed);

/// Chooses entry `entry` (from 0) of menu `menu` (from 0) of the main window's menu bar: the first
/// menu opens with a click, the arrow keys walk to the others and down their entries.
void pickMenuEntry(Desktop &desktop, const TopWindow &main, int menu, int entry);

/// Clicks a slider away from its handle, so that it takes the keyboard, then presses `key`
/// (Home or End) to send it to an end.
void slideToEnd(Desktop &desktop, const TopWindow &main, QRect designed, double clickAt, const QString &key);

/// "Ustawienia portu", then in "Setup": select the Port field's text and type `device` (left
/// as it is when empty), then Return for OK. Keeps a screenshot of the dialog when `artefact`
/// is given.
void connectThroughSetup(Desktop &desktop, const TopWindow &main, const QString &device, const QString &artefact = {});

/// "Eksportuj wyniki", then in the save dialog: type the full path into the file name field and
/// press Return; when the file exists the overwrite question must come and is answered Yes.
/// Waits until the results file at `path` has been written.
void exportResults(Desktop &desktop, const TopWindow &main, const QString &path, const QString &artefact = {});
/// In the save dialog that has just been asked for: type the full path into the file name
/// field and press Return, answering Yes to the overwrite question when the file exists; waits
/// until the file at `path` has been written.
/// `screenBefore`: the whole screen grabbed before the dialog was asked for, when there is one.
void saveThroughDialog(Desktop &desktop, const QString &path, const QString &artefact = {},
                       const QImage &screenBefore = {});

/// Title of the station's own boxes (the questions before measurements are thrown away, the
/// notice of a lost sensor), as of its main window; the common error box has the program's name.
inline const QString kStationTitle = QStringLiteral("VORA");

/// The station's own boxes on the screen: the windows titled as the main window, besides it.
QList<TopWindow> stationBoxes(const Desktop &desktop, const TopWindow &main);
/// Waits for one of the station's own boxes to come up.
TopWindow waitForStationBox(Desktop &desktop, const TopWindow &main);
/// Waits until none of the station's own boxes is up.
void waitForNoStationBox(Desktop &desktop, const TopWindow &main);
/// The main window's caption as it is now; empty when it is not on the screen.
QString captionOf(const Desktop &desktop, const TopWindow &main);

/// Waits for the station's question before unsaved measurements are thrown away and for it to
/// be drawn (`screenBefore`: the whole screen grabbed before the step that asks it), keeps a
/// screenshot of it when `artefact` is given, and answers "Tak" (`yes`) or "Nie", the default.
void answerQuestion(Desktop &desktop, const TopWindow &main, bool yes, const QImage &screenBefore,
                    const QString &artefact = {});

} // namespace vora::e2e
