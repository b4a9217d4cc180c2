// One accepted frame through the acquisition tick with a nearly full store, and the station's
// processor use while it waits on an idle port with the shortest measurement period.

#include "benchstats.h"
#include "seams.h"
#include "seriallink.h"
#include "startup.h"
#include "unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using vora::bench::cpuSeconds;

class Clock final : public vora::Clock {
public:
    QTime now() const override { return QTime(12, 0); }
};
class NoDevices final : public vora::DeviceList {
public:
    QStringList serialDevices() const override { return {}; }
};
class Cancel final : public vora::LinkSettingsPrompt, public vora::SavePathPrompt {
public:
    std::optional<vora::LinkSettings> ask(const vora::LinkSettings &, QWidget *) override { return {}; }
    QString ask(QWidget *, const QString &, const QString &) override { return {}; }
};

/// The sensor's end of a pseudo-terminal.
struct Sensor {
    int master = -1, slave = -1;
    QString path;
    Sensor()
    {
        char name[256];
        openpty(&master, &slave, name, nullptr, nullptr);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        path = QString::fromLatin1(name);
    }
    ~Sensor()
    {
        close(master);
        close(slave);
    }
    void send(const char *frame) { (void)!write(master, frame, strlen(frame)); }
};

double g_tickUs = 0;

// Each round refills the store to one slot short of full, then times the tick that fills it.
void tickAtFullStore(benchmark::State &state)
{
    Sensor sensor;
    Form1->LazSerial1->setDevice(sensor.path);
    Form1->LazSerial1->open();
    std::vector<double> samples;
    int sensorMs = 56789;
    for (auto _ : state) {
        state.PauseTiming();
        Form1->store.reset();
        for (int32_t i = 1; i < vora::SampleStore::kCapacity; ++i)
            Form1->store.append(i, 1000);
        // The sensor's clock goes on between frames, as a running sensor's does: a clock that
        // stood still would time the motion analysis starting a new segment on every tick.
        sensorMs += 20;
        const std::string frame = "YY1234T" + std::to_string(sensorMs) + "E";
        sensor.send(frame.c_str());
        QTest::qWaitFor([] { return Form1->LazSerial1->dataWaiting(); }, 2000);
        QTest::qWait(5);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        Form1->Timer1Timer();
        samples.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    g_tickUs = samples[samples.size() / 2];
    Form1->LazSerial1->close();
}

double idleCpuPercent()
{
    Sensor sensor;
    Form1->LazSerial1->setDevice(sensor.path);
    Form1->LazSerial1->open();
    Form1->TrackBar1->setValue(20);
    Form1->Timer1->start();
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(10000);
    const double percent = 100.0 * (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
    Form1->Timer1->stop();
    Form1->LazSerial1->close();
    return percent;
}

} // namespace

BENCHMARK(tickAtFullStore)->Iterations(15)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Clock clock;
    NoDevices devices;
    Cancel cancel;
    vora::createForms({&clock, &devices, &cancel, &cancel});
    Form1->show();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double idle = idleCpuPercent();
    vora::destroyForms();
    std::printf("tick: %.1f us per frame at full store; idle CPU at 20 ms: %.2f %%\n", g_tickUs, idle);
    return 0;
}
