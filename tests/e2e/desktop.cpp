/*
 * Starts a private Xvfb server, optionally with openbox, and gives the end-to-end tests eyes and
 * hands on it. Desktop::start picks the display and opens an xcb connection that windows,
 * staysOnTop and requestClose share; the server and window manager are child processes that die
 * with the test. Input goes through xdotool and screenshots through ImageMagick's import, each run
 * with DISPLAY set to the private display. Every failure is recorded with fail rather than thrown,
 * so callers check QTest::currentTestFailed, usually through E2E_STEP. start must succeed before
 * any other member is used, and stop ends the children in reverse order of their start.
 */
#include "desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <sys/prctl.h>

namespace vora::e2e {

namespace {

/// Bound on one run of xdotool or import, ms: each takes some tens of ms.
constexpr int kToolTimeoutMs = int(kDeadline.count());

/// Bound on the X server's start, ms.
constexpr int kServerStartMs = int(kDeadline.count());

// Owns an xcb reply, which xcb allocates with malloc and the caller must free with free.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply *reply)
{
    // A null reply, as xcb gives on an error, yields an empty pointer, so callers test it like a
    // bool.
    return ReplyPtr<Reply>(reply, &std::free);
}

} // namespace

void fail(const QString &message)
{
    // Only records the failure; the caller keeps running until it checks QTest::currentTestFailed.
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    // The deadline starts counting from this call, so the time spent inside done() counts towards
    // the timeout.
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        // One last check after expiry, so a condition that came true during the final 20 ms sleep
        // still counts as met.
        if (deadline.hasExpired())
            return done();
        // qWait runs the event loop, so the test's own QProcess signals and timers keep firing
        // while it polls.
        QTest::qWait(20);
    }
    return true;
}

void startChild(QProcess &process, const QString &program, const QStringList &arguments)
{
    // A child outliving a crashed or killed test would hold a display or a pseudo-terminal for
    // the next run; the kernel ends it when the test's thread goes.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, arguments);
}

void endChild(QProcess &process)
{
    // A process that never started or has already ended has nothing to stop; stop relies on this
    // to tolerate repeated calls.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Each phase waits at most 2000 ms, so ending a hung child takes about 4 s at worst.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

QString artefactPath(const QString &fileName)
{
    // Falls back to the directory above the test binary, so a run outside the build system still
    // writes somewhere predictable.
    QString root = qEnvironmentVariable("VORA_BINARY_DIR");
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    const QString folder = root + QStringLiteral("/artifacts");
    // mkpath succeeds when the folder already exists, so each call may create it again without
    // harm.
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

void keepAsArtefact(const QString &path, const QString &fileName)
{
    const QString copy = artefactPath(fileName);
    // QFile::copy refuses to overwrite an existing file, so the old copy is removed first.
    QFile::remove(copy);
    QFile::copy(path, copy);
}

Desktop::~Desktop()
{
    stop();
}

bool Desktop::start(QString *why, QSize screenSize, bool windowManager)
{
    // -displayfd makes the server pick a free display and tell us which once it accepts
    // clients; waiting for the socket file instead races with the server's start.
    startChild(m_xvfb, QStringLiteral("Xvfb"),
               {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()), QStringLiteral("-dpi"),
                QStringLiteral("96"), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // Only confirms the process launched; the display is not accepting clients until it reports
    // its number below.
    if (!m_xvfb.waitForStarted(kServerStartMs)) {
        *why = QStringLiteral("Xvfb cannot start: ") + m_xvfb.errorString();
        return false;
    }
    QDeadlineTimer deadline(kServerStartMs);
    // Polls in 100 ms slices and stops early if Xvfb exits, so a server that dies at startup is
    // reported at once rather than after the full deadline.
    while (!m_xvfb.canReadLine() && m_xvfb.state() == QProcess::Running && !deadline.hasExpired())
        m_xvfb.waitForReadyRead(100);
    // With -displayfd 1 the number arrives on stdout as a line such as "3\n", which becomes ":3".
    const QByteArray number = m_xvfb.readLine().trimmed();
    if (number.isEmpty()) {
        *why = QStringLiteral("Xvfb did not report a display: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        endChild(m_xvfb);
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);

    int screen = 0;
    // xcb_connect always returns a connection object, even on failure, so the error must be
    // checked explicitly.
    m_x = xcb_connect(m_display.toLatin1().constData(), &screen);
    if (xcb_connection_has_error(m_x)) {
        *why = QStringLiteral("cannot connect to Xvfb on ") + m_display;
        // stop disconnects the failed connection and ends Xvfb.
        stop();
        return false;
    }
    // Xvfb was started with screen 0 alone, so the first root is the only one.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    if (!windowManager)
        return true;
    // openbox must see the private display, not the DISPLAY of the session that runs the tests.
    m_windowManager.setProcessEnvironment([this] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        return environment;
    }());
    startChild(m_windowManager, QStringLiteral("openbox"), {});
    // Ready once it has told the clients which window manager runs.
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const bool ready = waitUntil(
        [&] {
            auto reply = owned(xcb_get_property_reply(m_x, xcb_get_property(m_x, 0, m_root, check, XCB_ATOM_WINDOW, 0, 1),
                                                      nullptr));
            // An empty property means openbox has not yet announced itself on the root window.
            return reply && xcb_get_property_value_length(reply.get()) > 0;
        },
        std::chrono::milliseconds(kServerStartMs));
    if (!ready) {
        *why = QStringLiteral("openbox did not start: ") + QString::fromLocal8Bit(m_windowManager.readAllStandardError());
        stop();
        return false;
    }
    return true;
}

void Desktop::stop()
{
    // Clients of the server go first: openbox, then our own connection, and the server last.
    endChild(m_windowManager);
    if (m_x) {
        xcb_disconnect(m_x);
        // Reset so that windows and staysOnTop see no connection, and a second stop does not
        // disconnect twice.
        m_x = nullptr;
    }
    endChild(m_xvfb);
}

quint32 Desktop::atom(const char *name) const
{
    // only_if_exists is 0, so an unknown name is created rather than answered with None.
    auto reply = owned(xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(strlen(name)), name), nullptr));
    // XCB_ATOM_NONE is returned only when the request itself failed.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<TopWindow> Desktop::windows() const
{
    QList<TopWindow> found;
    if (!m_x)
        return found;
    const xcb_atom_t netWmName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    std::vector<xcb_window_t> stack;
    if (m_windowManager.state() == QProcess::Running) {
        const xcb_atom_t stacking = atom("_NET_CLIENT_LIST_STACKING");
        // The length is in 32-bit units, so at most 1024 clients are read, listed from bottom to
        // top.
        auto list = owned(xcb_get_property_reply(m_x, xcb_get_property(m_x, 0, m_root, stacking, XCB_ATOM_WINDOW, 0, 1024),
                                                 nullptr));
        if (!list)
            return found;
        const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
        // The value length is in bytes and each window id takes 4 bytes, hence the division.
        stack.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
    } else {
        // Without a window manager, the root's children come back in stacking order from bottom to
        // top, matching the managed case.
        auto tree = owned(xcb_query_tree_reply(m_x, xcb_query_tree(m_x, m_root), nullptr));
        if (!tree)
            return found;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        stack.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    for (const xcb_window_t window : stack) {
        auto attributes =
            owned(xcb_get_window_attributes_reply(m_x, xcb_get_window_attributes(m_x, window), nullptr));
        // Unmapped windows and windows with an unmapped ancestor are skipped.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        auto geometry = owned(xcb_get_geometry_reply(m_x, xcb_get_geometry(m_x, window), nullptr));
        // Up to 256 32-bit units, so a title is cut after 1024 bytes.
        auto name = owned(xcb_get_property_reply(m_x, xcb_get_property(m_x, 0, window, netWmName, utf8, 0, 256),
                                                 nullptr));
        if (!geometry)
            continue;
        TopWindow top;
        top.id = window;
        if (name)
            top.title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
                                          xcb_get_property_value_length(name.get()));
        // Geometry is relative to the parent; the size is kept, and the position is replaced below
        // when translation succeeds.
        top.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        // A managed client lies inside its frame: its place on the screen is the root's.
        if (auto at = owned(xcb_translate_coordinates_reply(m_x, xcb_translate_coordinates(m_x, window, m_root, 0, 0),
                                                            nullptr)))
            top.geometry.moveTo(at->dst_x, at->dst_y);
        found.append(top);
    }
    return found;
}

bool Desktop::staysOnTop(const TopWindow &window) const
{
    if (!m_x)
        return false;
    const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
    auto state = owned(xcb_get_property_reply(
        m_x, xcb_get_property(m_x, 0, window.id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!state)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(state.get()));
    // Reads at most 64 state atoms; a window with no _NET_WM_STATE property gives an empty range
    // and so false.
    return std::find(atoms, atoms + xcb_get_property_value_length(state.get()) / 4, above)
           != atoms + xcb_get_property_value_length(state.get()) / 4;
}

QList<TopWindow> Desktop::windowsTitled(const QString &title) const
{
    QList<TopWindow> titled;
    for (const TopWindow &window : windows()) {
        if (window.title == title)
            titled.append(window);
    }
    return titled;
}

TopWindow Desktop::waitForWindow(const QString &title, std::chrono::milliseconds timeout)
{
    TopWindow found;
    waitUntil(
        [&] {
            const QList<TopWindow> titled = windowsTitled(title);
            // windows() lists from bottom to top, so the last match is the topmost.
            if (!titled.isEmpty())
                found = titled.constLast();
            return bool(found);
        },
        timeout);
    if (!found) {
        QStringList shown;
        // The failure message lists every viewable title, to show what came up instead.
        for (const TopWindow &window : windows())
            shown << QLatin1Char('"') + window.title + QLatin1Char('"');
        fail(QStringLiteral("no window \"%1\" appeared within %2 ms; on the screen: %3")
                 .arg(title)
                 .arg(timeout.count())
                 .arg(shown.join(QStringLiteral(", "))));
    }
    return found;
}

void Desktop::waitForNoWindow(const QString &title, std::chrono::milliseconds timeout)
{
    if (!waitUntil([&] { return windowsTitled(title).isEmpty(); }, timeout))
        fail(QStringLiteral("the window \"%1\" is still on the screen after %2 ms").arg(title).arg(timeout.count()));
}

QImage Desktop::waitForPicture(const TopWindow &window, const std::function<bool(const QImage &)> &drawn,
                               const QString &what, std::chrono::milliseconds timeout)
{
    QImage previous;
    QImage now;
    const bool settled = waitUntil(
        [&] {
            // Shifting before grabbing means a picture settles only when two consecutive grabs are
            // identical; the first round always has a null previous.
            previous = now;
            now = grab(window);
            // import has already recorded the failure, so the wait stops instead of grabbing again
            // until the timeout.
            if (QTest::currentTestFailed())
                return true;  // the grab itself failed; that failure is reported
            return !now.isNull() && now == previous && drawn(now);
        },
        timeout);
    if (QTest::currentTestFailed())
        return {};
    if (!settled) {
        // Named by window id, e.g. timeout-4194311.png, so timeouts on different windows do not
        // overwrite each other.
        const QString artefact = QStringLiteral("timeout-%1.png").arg(window.id);
        if (!now.isNull())
            now.save(artefactPath(artefact));
        fail(QStringLiteral("waited %1 ms for %2 in the window \"%3\"; its last picture is %4")
                 .arg(timeout.count())
                 .arg(what, window.title, artefactPath(artefact)));
        return {};
    }
    return now;
}

void Desktop::xdotool(const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    // Fails on a timeout, a crash or a nonzero exit code; stderr is included in the message.
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        fail(QStringLiteral("xdotool %1 failed: %2 %3")
                 .arg(arguments.join(QLatin1Char(' ')), tool.errorString(),
                      QString::fromLocal8Bit(tool.readAllStandardError())));
}

void Desktop::click(const TopWindow &window, QPoint at)
{
    // The coordinates are relative to the window, and button 1 is the left button.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window.id),
             QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void Desktop::keys(const QStringList &names)
{
    xdotool(QStringList{QStringLiteral("key")} + names);
}

void Desktop::type(const QString &text)
{
    // A 5 ms pause between keystrokes.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
}

void Desktop::requestClose(const TopWindow &window)
{
    // Zero-initialised so that the unused data words and the sequence number are 0.
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    // data32 is only read as 32-bit words when format is 32.
    event.format = 32;
    event.window = window.id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, the X server delivers the event to the client that created the
    // window; propagation is off.
    xcb_send_event(m_x, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // Nothing here waits for a reply, so without the flush the request could stay in xcb's buffer.
    xcb_flush(m_x);
}

QImage Desktop::import(const QStringList &what, const QString &artefact)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    // "png:-" makes import write a PNG to stdout instead of to a file.
    tool.start(QStringLiteral("import"), what + QStringList{QStringLiteral("png:-")});
    QImage image;
    if (tool.waitForFinished(kToolTimeoutMs) && tool.exitCode() == 0)
        image = QImage::fromData(tool.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        // Any timeout, nonzero exit or undecodable output ends up here as a null image plus a
        // recorded failure.
        fail(QStringLiteral("import %1 gave no picture: %2")
                 .arg(what.join(QLatin1Char(' ')), QString::fromLocal8Bit(tool.readAllStandardError())));
        return image;
    }
    if (!artefact.isEmpty())
        image.save(artefactPath(artefact));
    return image;
}

QImage Desktop::grab(const TopWindow &window, const QString &artefact)
{
    // The window is grabbed as it appears on screen, so anything covering it is captured too.
    return import({QStringLiteral("-window"), QString::number(window.id)}, artefact);
}

QImage Desktop::grabScreen(const QString &artefact)
{
    // "root" is import's name for the whole screen.
    return import({QStringLiteral("-window"), QStringLiteral("root")}, artefact);
}

} // namespace vora::e2e
