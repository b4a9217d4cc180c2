// Exporting a full store (9,999,000 measurements) to the results file, against the obvious way
// of writing the same lines: printf formatting into a C stream.

#include "resultsformat.h"
#include "resultswriter.h"
#include "samplestore.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const vora::ClockTime kStart{9, 5, 3, 7};
const vora::ClockTime kEnd{11, 42, 17, 58};

/// A full run as the sensor gives it: a frame every 10 or 11 ms of its clock, a target
/// swinging between about 0.4 and 1.2 m with a millimetre or two of noise.
const vora::SampleStore &fullStore()
{
    static const vora::SampleStore store = [] {
        vora::SampleStore s;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> step(10, 11);
        std::uniform_int_distribution<int> noise(-2, 2);
        int32_t timeMs = 56'789;
        for (int32_t k = 0; k < vora::SampleStore::kCapacity; ++k) {
            const double swing = std::sin(2 * M_PI * timeMs / 2'300.0);
            const int32_t mm = 800 + static_cast<int32_t>(std::lround(400 * swing)) + noise(random);
            s.append(timeMs, mm);
            timeMs += step(random);
        }
        return s;
    }();
    return store;
}

std::string tmpPath(const char *what)
{
    return "/tmp/vora_bench_" + std::string(what) + "_" + std::to_string(::getpid()) + ".csv";
}

const std::string kExportPath = tmpPath("export");
const std::string kBaselinePath = tmpPath("baseline");

/// Seconds of each timed run, per benchmark.
std::vector<double> g_exportSeconds;
std::vector<double> g_baselineSeconds;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The obvious way: one printf per line, its two exponent digits widened to three.
void writeWithPrintf(const vora::SampleStore &store, const char *path)
{
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return;
    char line[128];
    char clock[2][vora::kClockTimeMaxLength + 1];
    *vora::writeClockTime(clock[0], kStart) = 0;
    *vora::writeClockTime(clock[1], kEnd) = 0;
    std::fprintf(file, "Start time:%s\r\nEnd time:%s\r\n%s\r\n", clock[0], clock[1], vora::kColumnHeader);
    const int32_t count = store.count();
    for (int32_t k = 1; k <= count; ++k) {
        int length = std::snprintf(line, sizeof line, "%d; %d;% .16E\r\n", k, store.time(k), store.distance(k));
        char *exponentSign = std::strrchr(line, 'E') + 1;
        if (line + length - (exponentSign + 1) == 4) { // two digits and CR LF
            std::memmove(exponentSign + 2, exponentSign + 1, 4);
            exponentSign[1] = '0';
            ++length;
        }
        std::fwrite(line, 1, static_cast<size_t>(length), file);
    }
    std::fclose(file);
}

template <typename Run>
void timeRuns(benchmark::State &state, std::vector<double> &seconds, Run run)
{
    const auto &store = fullStore();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        run(store);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["rows/s"] = benchmark::Counter(double(store.count()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExportFullStore(benchmark::State &state)
{
    timeRuns(state, g_exportSeconds, [](const vora::SampleStore &store) {
        vora::saveResultsFile(QString::fromStdString(kExportPath), store, kStart, kEnd);
    });
}

void BM_SnprintfBaseline(benchmark::State &state)
{
    timeRuns(state, g_baselineSeconds, [](const vora::SampleStore &store) {
        writeWithPrintf(store, kBaselinePath.c_str());
    });
}

BENCHMARK(BM_ExportFullStore)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnprintfBaseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

bool sameContent(const std::string &a, const std::string &b)
{
    QFile first(QString::fromStdString(a));
    QFile second(QString::fromStdString(b));
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fullStore(); // built before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const bool exportRan = !g_exportSeconds.empty();
    const bool baselineRan = !g_baselineSeconds.empty();
    const bool same = !(exportRan && baselineRan) || sameContent(kExportPath, kBaselinePath);
    std::remove(kExportPath.c_str());
    std::remove(kBaselinePath.c_str());
    if (!same) {
        std::printf("export: the results file differs from the printf baseline\n");
        return 1;
    }

    const double rows = fullStore().count();
    const double exportSeconds = median(g_exportSeconds);
    const double baselineSeconds = median(g_baselineSeconds);
    const double exportRate = exportSeconds > 0 ? rows / exportSeconds : 0;
    const double baselineRate = baselineSeconds > 0 ? rows / baselineSeconds : 0;
    std::printf("export: %.0f rows/s; snprintf baseline %.0f rows/s (%.1f x); full store in %.2f s\n",
                exportRate, baselineRate, baselineRate > 0 ? exportRate / baselineRate : 0.0, exportSeconds);
    return 0;
}
