// The station as a class uses it, measured from the inside: the same windows as the station's own
// program, a store that already holds a long run, the chart window shown and maximised, and the
// simulated sensor on a pseudo-terminal. After a warm-up it counts, over a fixed window of time,
// the measurements stored against the frames the sensor sent, the processor time the station
// used, and how late the acquisition tick came against its timer.
//
// Built only with the benchmarks: filling the store without a sensor is no part of the station.
// Prints one "station:" line with every figure; bench/station/run.sh turns those into the summary.

#include "clock.h"
#include "confirmdialog.h"
#include "devicelist.h"
#include "errordisplay.h"
#include "frameparser.h"
#include "motion.h"
#include "savedialog.h"
#include "seriallink.h"
#include "startup.h"
#include "translations.h"
#include "unit1.h"
#include "unit2.h"
#include "unit4.h"

#include "benchstats.h"
#include "chart.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QPixmap>
#include <QSlider>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using vora::bench::cpuSeconds;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "station bench: %s\n", qPrintable(why));
    std::fflush(stderr);
    std::_Exit(2);
}

/// The settings dialog as a user answers it: the same settings, on the simulated sensor's port.
class ChoosePort final : public vora::LinkSettingsPrompt {
public:
    QString device;
    std::optional<vora::LinkSettings> ask(const vora::LinkSettings &current, QWidget *) override
    {
        vora::LinkSettings chosen = current;
        chosen.device = device;
        return chosen;
    }
};

/// Processor time of the whole process (every thread), user and system, s.
/// Runs the event loop for `ms`, as the station's own loop runs.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Runs the event loop until `done` holds, looking every 20 ms; false after `timeoutMs`.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        runFor(20);
    }
    return true;
}

/// Watches the acquisition timer's events and keeps how late each came against the moment the
/// timer was due. A precise Qt timer is due one interval after the previous due moment, or one
/// interval after it fired when it fell behind by more than an interval; the first tick seen sets
/// the schedule.
class TickWatch final : public QObject {
public:
    explicit TickWatch(QTimer *timer) : m_timer(timer) { m_clock.start(); }

    void restartCount()
    {
        m_worstNs = 0;
        m_ticks = 0;
        m_lateOverPeriod = 0;
    }
    double worstLateMs() const { return double(m_worstNs) / 1e6; }
    qint64 ticks() const { return m_ticks; }
    qint64 lateOverPeriod() const { return m_lateOverPeriod; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && watched == m_timer
            && static_cast<QTimerEvent *>(event)->timerId() == m_timer->timerId()) {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 interval = qint64(m_timer->interval()) * 1'000'000;
            if (m_due < 0)
                m_due = now;
            const qint64 late = std::max<qint64>(0, now - m_due);
            m_worstNs = std::max(m_worstNs, late);
            ++m_ticks;
            if (late > interval)
                ++m_lateOverPeriod;
            m_due += interval;
            if (m_due < now)
                m_due = now + interval;
        }
        return false;
    }

private:
    QTimer *m_timer;
    QElapsedTimer m_clock;
    qint64 m_due = -1;
    qint64 m_worstNs = 0;
    qint64 m_ticks = 0;
    qint64 m_lateOverPeriod = 0;
};

/// The frames a long run would have brought, stamped `stepMs` apart and ending one step before
/// `nextMs`, each taken as the tick takes a read: joined, parsed, stored, charted and analysed.
void prefill(int32_t count, const QString &shape, double stepMs, int64_t nextMs)
{
    vora::sim::Motion walk(vora::sim::Profile::Walk, 2.0, 7);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(500, 1500);
    char text[64];
    for (int32_t i = 0; i < count; ++i) {
        const auto elapsed = int64_t(double(i) * stepMs);
        const int64_t clock = nextMs - int64_t(double(count - i) * stepMs);
        std::string frame;
        if (shape == QLatin1String("walk")) {
            frame = walk.frameAt(elapsed, clock);
        } else {
            std::snprintf(text, sizeof text, "YY%dT%lldE", noise(random), static_cast<long long>(clock));
            frame = text;
        }
        const std::string_view chunk = Form1->carry.join(frame);
        if (!vora::parseChunk(chunk, Form1->frame))
            fail(QStringLiteral("a made-up frame was refused: %1").arg(QString::fromStdString(frame)));
        if (!Form1->keepFrame())
            fail(QStringLiteral("the store is full after %1 measurements").arg(i));
    }
}

/// Frames in the simulator's log stamped after `afterMs` up to `lastMs` of the sensor clock.
qint64 framesSent(const QString &logPath, int32_t afterMs, int32_t lastMs)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the simulator's log %1").arg(logPath));
    qint64 sent = 0;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        const qsizetype t = line.indexOf('T');
        if (!line.startsWith("YY") || t < 0 || !line.endsWith('E'))
            continue;
        bool ok = false;
        const qint64 ms = line.mid(t + 1, line.size() - t - 2).toLongLong(&ok);
        if (ok && ms > afterMs && ms <= lastMs)
            ++sent;
    }
    return sent;
}

/// The application, timing every event delivered from the event loop itself (not the ones sent
/// from inside a handler), so a slow handler can be named: its receiver and the event.
class TimedApplication final : public vora::Application {
public:
    using vora::Application::Application;

    struct Slow {
        qint64 ns = 0;
        QString what;
    };

    void startTiming()
    {
        m_slowest.clear();
        m_over20ms = 0;
        m_timing = true;
    }
    /// Deliveries longer than 20 ms, the shortest period, since startTiming().
    qint64 over20ms() const { return m_over20ms; }
    void stopTiming() { m_timing = false; }
    const std::vector<Slow> &slowest() const { return m_slowest; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_timing || m_depth > 0)
            return deliver(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const int type = int(event->type());
        const bool result = deliver(receiver, event);
        const qint64 ns = clock.nsecsElapsed();
        if (ns > 20'000'000)
            ++m_over20ms;
        if (m_slowest.size() < kKept || ns > m_slowest.back().ns) {
            QString what = QStringLiteral("%1 '%2'").arg(QLatin1String(receiver->metaObject()->className()),
                                                        receiver->objectName());
            if (const QObject *parent = receiver->parent())
                what += QStringLiteral(" in %1 '%2'").arg(QLatin1String(parent->metaObject()->className()),
                                                         parent->objectName());
            what += QStringLiteral(", event %1").arg(type);
            if (m_slowest.size() == kKept)
                m_slowest.pop_back();
            m_slowest.push_back({ns, what});
            std::sort(m_slowest.begin(), m_slowest.end(), [](const Slow &a, const Slow &b) { return a.ns > b.ns; });
        }
        return result;
    }

private:
    static constexpr std::size_t kKept = 8;

    bool deliver(QObject *receiver, QEvent *event)
    {
        ++m_depth;
        struct Leave {
            int &depth;
            ~Leave() { --depth; }
        } leave {m_depth};
        return vora::Application::notify(receiver, event);
    }

    bool m_timing = false;
    int m_depth = 0;
    qint64 m_over20ms = 0;
    std::vector<Slow> m_slowest;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    TimedApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    vora::loadQtTranslations(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The station with a prefilled store, fed by sensor-sim."));
    parser.addHelpOption();
    const QCommandLineOption simOption("sim", "The sensor-sim program.", "path");
    const QCommandLineOption logOption("log", "Where the simulator logs the frames it sends.", "file");
    const QCommandLineOption prefillOption("prefill", "Measurements in the store before the sensor starts.", "n", "0");
    const QCommandLineOption shapeOption("shape", "What the prefilled run looks like: noise or walk.", "name", "noise");
    const QCommandLineOption rateOption("rate", "Frames a second, of the prefill and the simulator.", "fps", "25");
    const QCommandLineOption noiseOption("noise", "The simulator's noise, mm.", "mm", "2");
    const QCommandLineOption periodOption("period", "Measurement period, ms.", "ms", "20");
    const QCommandLineOption warmupOption("warmup", "Seconds of measuring before the window.", "s", "5");
    const QCommandLineOption secondsOption("seconds", "Length of the measured window, s.", "s", "60");
    const QCommandLineOption plotOption("expect-plot", "The chart size to insist on, WxH.", "size");
    const QCommandLineOption shotOption("screenshot", "Where to save the screen as the window ends.", "png");
    parser.addOptions({shotOption, simOption, logOption, prefillOption, shapeOption, rateOption, noiseOption, periodOption,
                       warmupOption, secondsOption, plotOption});
    parser.process(app);
    if (!parser.isSet(simOption) || !parser.isSet(logOption))
        fail(QStringLiteral("--sim and --log are needed"));
    const int32_t prefillCount = parser.value(prefillOption).toInt();
    const QString shape = parser.value(shapeOption);
    const double rate = parser.value(rateOption).toDouble();
    const int period = parser.value(periodOption).toInt();
    const int warmupS = parser.value(warmupOption).toInt();
    const int seconds = parser.value(secondsOption).toInt();
    if (shape != QLatin1String("noise") && shape != QLatin1String("walk"))
        fail(QStringLiteral("unknown shape %1").arg(shape));
    if (!(rate > 0) || seconds <= 0 || prefillCount < 0)
        fail(QStringLiteral("bad --rate, --seconds or --prefill"));

    vora::SystemClock clock;
    vora::SystemDeviceList devices;
    ChoosePort port;
    vora::SaveDialog savePath;
    vora::ConfirmDialog confirm;
    vora::createForms({&clock, &devices, &port, &savePath, &confirm});
    app.setMainWindow(Form1);
    vora::guardAbort(app);
    Form1->show();
    if (!runUntil([] { return Form1->windowHandle() && Form1->windowHandle()->isExposed(); }, 10000))
        fail(QStringLiteral("the main window was never shown"));

    // The user sets the period first: its slider sets a thin pen, which showing the chart widens.
    Form1->TrackBar1->setValue(period);

    const double stepMs = 1000.0 / rate;
    const int64_t firstLiveMs = 1000 + int64_t(double(prefillCount) * stepMs);
    QElapsedTimer filling;
    filling.start();
    prefill(prefillCount, shape, stepMs, firstLiveMs);
    const double fillSeconds = double(filling.elapsed()) / 1000.0;

    Form1->Button4Click();  // "Pokaż wykres"
    const QSize expected = parser.isSet(plotOption)
        ? QSize(parser.value(plotOption).section('x', 0, 0).toInt(), parser.value(plotOption).section('x', 1, 1).toInt())
        : QSize();
    // The window manager maximises the chart window in a few steps; wait for it to settle.
    QSize plot;
    int steady = 0;
    runUntil([&] {
        const QSize now = Form2->Chart1->size();
        steady = (now == plot && Form2->isMaximized() && Form2->windowHandle()->isExposed()) ? steady + 1 : 0;
        plot = now;
        return steady >= 25 && (!expected.isValid() || plot == expected);
    }, 15000);
    if (expected.isValid() && plot != expected)
        fail(QStringLiteral("the chart is %1x%2, not %3x%4 (window %5x%6, maximised %7)")
                 .arg(plot.width()).arg(plot.height()).arg(expected.width()).arg(expected.height())
                 .arg(Form2->width()).arg(Form2->height()).arg(Form2->isMaximized()));
    const QRect plotArea = Form2->Chart1->plotArea();
    const int penWidth = Form2->Chart1LineSeries1->lineWidth();

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(parser.value(simOption),
              {QStringLiteral("--rate"), parser.value(rateOption), QStringLiteral("--noise"), parser.value(noiseOption),
               QStringLiteral("--profile"), QStringLiteral("walk"), QStringLiteral("--start-ms"),
               QString::number(firstLiveMs), QStringLiteral("--log"), parser.value(logOption)});
    if (!sim.waitForStarted(5000))
        fail(QStringLiteral("sensor-sim does not start: %1").arg(sim.errorString()));
    if (!runUntil([&] { return sim.canReadLine(); }, 10000))
        fail(QStringLiteral("sensor-sim names no device"));
    port.device = QString::fromLocal8Bit(sim.readLine().trimmed());

    TickWatch watch(Form1->Timer1);
    app.installEventFilter(&watch);
    Form1->Button1Click();  // "Ustawienia portu": the port chosen, opened, measuring
    if (!Form1->Timer1->isActive() || !Form1->LazSerial1->active())
        fail(QStringLiteral("the station did not start measuring on %1").arg(port.device));

    runFor(warmupS * 1000);
    const int32_t before = Form1->store.count();
    if (before <= prefillCount)
        fail(QStringLiteral("nothing was stored in %1 s of warm-up").arg(warmupS));
    watch.restartCount();
    app.startTiming();
    qint64 replots = 0;
    const QMetaObject::Connection counting =
        QObject::connect(Form2->Chart1, &vora::Chart::replotted, [&replots] { ++replots; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpuBefore;
    const double wallS = double(wall.nsecsElapsed()) / 1e9;
    const int32_t after = Form1->store.count();
    const double worstLate = watch.worstLateMs();
    const qint64 ticks = watch.ticks();
    const qint64 lateTicks = watch.lateOverPeriod();
    app.stopTiming();
    QObject::disconnect(counting);
    const qint64 slowEvents = app.over20ms();
    if (parser.isSet(shotOption))
        Form2->screen()->grabWindow(0).save(parser.value(shotOption));
    Form1->MenuStopClick();
    app.removeEventFilter(&watch);

    // Every frame stamped after the last one stored before the window, up to the last one stored
    // in it, was either stored in the window or lost.
    const int32_t fromMs = Form1->store.time(before);
    const int32_t toMs = Form1->store.time(after);
    runFor(300);  // the simulator logs a frame just after sending it
    sim.terminate();
    sim.waitForFinished(5000);
    const qint64 sent = framesSent(parser.value(logOption), fromMs, toMs);
    const qint64 stored = after - before;

    std::printf("station: prefill %d %s in %.1f s; chart %dx%d (plot area %dx%d) pen %d px, maximised %d; "
                "period %d ms, %g frames/s, window %.1f s: stored %lld of %lld frames (%.2f %%), "
                "CPU %.1f %%, worst tick late %.1f ms, %lld ticks, %lld late by more than a period; store %d\n",
                prefillCount, qPrintable(shape), fillSeconds, plot.width(), plot.height(), plotArea.width(),
                plotArea.height(), penWidth, int(Form2->isMaximized()), period, rate, wallS,
                static_cast<long long>(stored), static_cast<long long>(sent),
                sent > 0 ? 100.0 * double(stored) / double(sent) : 0.0, 100.0 * cpu / wallS, worstLate,
                static_cast<long long>(ticks), static_cast<long long>(lateTicks), after);
    std::printf("  %lld replots (%.1f a second); %lld events took over 20 ms\n", static_cast<long long>(replots),
                double(replots) / wallS, static_cast<long long>(slowEvents));
    for (const TimedApplication::Slow &slow : app.slowest())
        std::printf("  slow event: %.1f ms, %s\n", double(slow.ns) / 1e6, qPrintable(slow.what));
    std::fflush(stdout);
    // Taking down ten million points' worth of windows tells nothing; the process ends here.
    std::_Exit(0);
}
