#pragma once

// A private X server for the end-to-end tests and the hands and eyes of the person at it: real
// pointer and key input through xdotool, windows found by their titles, screenshots.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <functional>

struct xcb_connection_t;

namespace vora::e2e {

/// Runs one step of a scenario and leaves the test function as soon as a step has failed, so
/// that one fault is reported once instead of setting off a chain of timeouts.
#define E2E_STEP(statement)                  \
    do {                                     \
        statement;                           \
        if (QTest::currentTestFailed())      \
            return;                          \
    } while (false)

/// Records a failed step; the scenario leaves through E2E_STEP.
void fail(const QString &message);

/// How long a wait may take before it fails: for a window to come, be drawn or go, for a file
/// to be written, for the sensor to send. Generous, since a loaded machine or a sanitizer build
/// is many times slower than a quiet one; every wait ends as soon as what it waits for holds.
inline constexpr std::chrono::milliseconds kDeadline {30000};

/// Polls `done` every 20 ms until it holds or `timeout` has passed; true when it held. Qt events
/// of the test itself are processed meanwhile.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

/// Starts a program that is killed with the test, even when the test itself is killed.
void startChild(QProcess &process, const QString &program, const QStringList &arguments);

/// Ends a child started with startChild: SIGTERM, then SIGKILL after a grace period.
void endChild(QProcess &process);

/// Where the screenshots of a run are kept: $VORA_BINARY_DIR/artifacts.
QString artefactPath(const QString &fileName);

/// Keeps a copy of a file among the artefacts, replacing one of the same name.
void keepAsArtefact(const QString &path, const QString &fileName);

/// A top-level window as the X server sees it; without a window manager this is the client area.
struct TopWindow {
    quint32 id = 0;    ///< X window id, 0 when none
    QString title;     ///< the window's caption (_NET_WM_NAME)
    QRect geometry;    ///< on the screen, px
    explicit operator bool() const { return id != 0; }
};

/// Xvfb at 1280 x 800, 24 bits, 96 dpi, with no window manager; or at another size, with
/// openbox managing the windows as on a classroom's computer.
class Desktop {
public:
    Desktop() = default;
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    /// Starts the server; false, with the reason in `why`, when it cannot. With
    /// `windowManager`, openbox too, and the windows are the clients it manages.
    bool start(QString *why, QSize screen = QSize(1280, 800), bool windowManager = false);
    /// E.g. ":3".
    QString display() const { return m_display; }
    /// Ends the server.
    void stop();

    /// The viewable top-level windows, from the bottom of the stack to the top. Under the
    /// window manager: its clients in its own stacking order, each at its client area's place.
    QList<TopWindow> windows() const;
    /// Whether the window manager keeps `window` above the others (_NET_WM_STATE_ABOVE).
    bool staysOnTop(const TopWindow &window) const;
    /// The viewable windows with exactly this title.
    QList<TopWindow> windowsTitled(const QString &title) const;
    /// Waits for a viewable window with this title (the topmost one if there are several).
    TopWindow waitForWindow(const QString &title, std::chrono::milliseconds timeout = kDeadline);
    /// Waits until no viewable window has this title.
    void waitForNoWindow(const QString &title, std::chrono::milliseconds timeout = kDeadline);
    /// Waits until the window shows a settled picture that `drawn` accepts: two grabs in a row
    /// alike and accepted. A window is on the screen before its program has drawn it, showing
    /// what lies beneath; `drawn` tells the window's own picture from that. Fails saying
    /// `what` was awaited, and keeps the last picture as an artefact; gives the picture, a null
    /// one on failure.
    QImage waitForPicture(const TopWindow &window, const std::function<bool(const QImage &)> &drawn,
                          const QString &what, std::chrono::milliseconds timeout = kDeadline);

    /// Moves the pointer to `at` inside the window and clicks the left button there.
    void click(const TopWindow &window, QPoint at);
    /// Presses and releases keys, one after another (xdotool key names: Home, ctrl+a, Return).
    void keys(const QStringList &names);
    /// Types text into whatever has the keyboard focus.
    void type(const QString &text);
    /// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void requestClose(const TopWindow &window);

    /// The screen's content inside the window, with whatever covers it; the part of the
    /// window off the screen is cut off. Kept as an artefact when `artefact` is given.
    QImage grab(const TopWindow &window, const QString &artefact = {});
    /// The whole screen.
    QImage grabScreen(const QString &artefact = {});

private:
    void xdotool(const QStringList &arguments);
    QImage import(const QStringList &what, const QString &artefact);
    quint32 atom(const char *name) const;

    QProcess m_xvfb;                  ///< the X server
    QProcess m_windowManager;         ///< openbox, when asked for
    QString m_display;                ///< its display name, e.g. ":3"
    xcb_connection_t *m_x = nullptr;  ///< our own connection, for looking at windows and closing them
    quint32 m_root = 0;               ///< the screen's root window
};

/// Pixel colour as 0xRRGGBB.
inline QRgb colourAt(const QImage &image, QPoint at)
{
    return image.valid(at) ? image.pixel(at) & 0xFFFFFF : 0xFFFFFFFF;
}

} // namespace vora::e2e
