// The class view under load, on loopback: the run fed RATE times a second on the program's
// thread as the tick feeds it, first for SECONDS with no device, then for SECONDS with CLIENTS
// devices following it (on a thread of their own, reading every message as a browser would).
// Prints both phases side by side: the thread's CPU and its worst tick (the longest wait past
// the period between two ticks: the server's work on the same thread shows there), whether every
// device got every measurement in order, and the delay from the tick to each device, then the
// summary line. Not part of the tests: scripts/share-load runs it.
//   share_load [CLIENTS [SECONDS [RATE]]]   (defaults 40, 600, 50)

#include "motionanalysis.h"
#include "shareserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::vector<std::atomic<std::int64_t>> *g_tickNs = nullptr;  // when each measurement was stored

/// One device: joins with the cookie, follows /events, notes each measurement's delay.
struct Client {
    QTcpSocket socket;
    QByteArray buffer;
    int run = -1;
    long next = 0;           ///< index expected next
    long outOfOrder = 0;
    std::vector<float> delaysMs;
    bool headDone = false;

    void take(const QByteArray &event)
    {
        // data: {"run":R,"n":N,"i":I,"t":[...],...}
        const int r = event.mid(event.indexOf("\"run\":") + 6).split(',').front().toInt();
        const long i = event.mid(event.indexOf("\"i\":") + 4).split(',').front().toLong();
        const qsizetype t0 = event.indexOf("\"t\":[") + 5;
        const qsizetype t1 = event.indexOf(']', t0);
        const long count = t1 == t0 ? 0 : long(std::count(event.constData() + t0, event.constData() + t1, ',')) + 1;
        if (r != run) {
            run = r;
            next = 0;
            delaysMs.clear();
            outOfOrder = 0;
        }
        if (count == 0)
            return;
        if (i != next)
            ++outOfOrder;
        const std::int64_t now = nowNs();
        for (long k = i; k < i + count; ++k) {
            if (std::size_t(k) < g_tickNs->size())
                delaysMs.push_back(float((now - (*g_tickNs)[std::size_t(k)].load(std::memory_order_acquire)) / 1e6));
        }
        next = i + count;
    }

    void read()
    {
        buffer += socket.readAll();
        if (!headDone) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            buffer.remove(0, end + 4);
            headDone = true;
        }
        qsizetype end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
            take(buffer.left(end));
            buffer.remove(0, end + 2);
        }
    }
};

struct Phase {
    double cpuPercent = 0;
    double worstTickUs = 0;   ///< longest wait past the period between two ticks
    long ticks = 0;
    long stored = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 40;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 50;
    const int periodMs = 1000 / rate;

    std::vector<std::atomic<std::int64_t>> tickNs(std::size_t(seconds) * rate + 1000);
    g_tickNs = &tickNs;

    vora::MotionAnalysis analysis;
    vora::ShareServer server(analysis);
    vora::ShareServer::Limits limits;
    // Every device comes from loopback here.
    limits.devicesPerAddress = limits.devices;
    limits.connectionsPerAddress = limits.connections;
    server.setLimits(limits);
    if (!server.start(18700, 200)) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }

    const auto runPhase = [&](Phase &phase) {
        analysis.clear();
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        long i = 0;
        std::int64_t previous = 0;
        std::int64_t worst = 0;
        const std::int64_t cpu0 = threadCpuNs();
        const std::int64_t wall0 = nowNs();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const std::int64_t now = nowNs();
            if (previous)
                worst = std::max(worst, now - previous - std::int64_t(periodMs) * 1'000'000);
            previous = now;
            const double t = i * periodMs / 1000.0;
            analysis.append(std::int32_t(i * periodMs), std::round((1.5 + 0.8 * std::sin(t * 0.7)) * 1000) / 1000);
            tickNs[std::size_t(i)].store(nowNs(), std::memory_order_release);
            if (++i >= long(seconds) * rate) {
                tick.stop();
                loop.quit();
            }
        });
        tick.start(periodMs);
        loop.exec();
        phase.cpuPercent = 100.0 * double(threadCpuNs() - cpu0) / double(nowNs() - wall0);
        phase.worstTickUs = worst / 1000.0;
        phase.ticks = i;
        phase.stored = long(analysis.size());
        // The last messages go out.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };

    Phase alone;
    runPhase(alone);

    // The devices, on a thread of their own.
    QThread devices;
    std::vector<std::unique_ptr<Client>> list;
    devices.start();
    const QByteArray code = server.joinCode().toLatin1();
    QByteArray cookie;
    {
        QTcpSocket join;
        join.connectToHost(QHostAddress::LocalHost, server.port());
        join.write("GET /join?kod=" + code + " HTTP/1.1\r\n\r\n");
        QByteArray got;
        QElapsedTimer w;
        w.start();
        while (!got.contains("\r\n\r\n") && w.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            got += join.readAll();
        }
        const qsizetype at = got.indexOf("vora=");
        cookie = got.mid(at, got.indexOf(';', at) - at);
    }
    for (int k = 0; k < clients; ++k) {
        auto c = std::make_unique<Client>();
        c->socket.moveToThread(&devices);
        Client *raw = c.get();
        QMetaObject::invokeMethod(&c->socket, [raw, port = server.port(), cookie] {
            QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [raw] { raw->read(); });
            raw->socket.connectToHost(QHostAddress::LocalHost, port);
            raw->socket.write("GET /events HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
        }, Qt::BlockingQueuedConnection);
        list.push_back(std::move(c));
    }
    QElapsedTimer w;
    w.start();
    while (server.devices() < clients && w.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    Phase followed;
    runPhase(followed);
    devices.quit();
    devices.wait();

    long complete = 0;
    long inOrder = 0;
    std::vector<float> all;
    for (const auto &c : list) {
        if (c->next == followed.ticks && long(c->delaysMs.size()) == followed.ticks)
            ++complete;
        if (c->outOfOrder == 0)
            ++inOrder;
        all.insert(all.end(), c->delaysMs.begin(), c->delaysMs.end());
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) { return all.empty() ? 0.0 : double(all[std::size_t(p * double(all.size() - 1))]); };

    std::printf("phase                  without devices    with %d devices\n", clients);
    std::printf("measurements stored    %ld / %ld        %ld / %ld\n", alone.stored, alone.ticks, followed.stored, followed.ticks);
    std::printf("CPU of the thread      %.2f %%             %.2f %%\n", alone.cpuPercent, followed.cpuPercent);
    std::printf("worst tick (late by)   %.0f us            %.0f us\n", alone.worstTickUs, followed.worstTickUs);
    std::printf("devices with every measurement: %ld of %d; in order: %ld of %d\n", complete, clients, inOrder, clients);
    std::printf("delay tick -> device: p50 %.1f ms, p99 %.1f ms, worst %.1f ms (%zu deliveries)\n", pct(0.5), pct(0.99),
                all.empty() ? 0.0 : double(all.back()), all.size());
    std::printf("share: %d clients at %d frames/s: p99 %.0f ms, tick %+.0f us, CPU %+.1f %%\n", clients, rate, pct(0.99),
                followed.worstTickUs - alone.worstTickUs, followed.cpuPercent - alone.cpuPercent);
    server.stop();
    return complete == clients && inOrder == clients ? 0 : 1;
}
