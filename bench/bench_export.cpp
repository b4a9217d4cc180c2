// Exporting a full store (9,999,000 measurements) to the results file.
//
// Formatting alone, in rows a second, against two other ways of forming the same lines in
// memory: a bare std::to_chars loop (the three numbers and the separators, nothing more) and
// snprintf with the exponent widened to three digits (the same bytes as the file, checked).
// Then the whole export to a file on disk, the final flush to the disk included, against dd
// copying the same bytes with fdatasync. Exports and dd runs alternate, so both see the same
// state of the machine; the first of each is the cold one.

#include "benchstats.h"
#include "resultsformat.h"
#include "resultswriter.h"
#include "samplestore.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using vora::bench::median;

const vora::ClockTime kStart{9, 5, 3, 7};
const vora::ClockTime kEnd{11, 42, 17, 58};
constexpr size_t kBufferSize = 2 * 1024 * 1024;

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
const std::string kDdPath = tmpPath("dd");

/// Seconds of each timed run, per benchmark, in order.
std::vector<double> g_formatSeconds, g_bareSeconds, g_snprintfSeconds, g_diskSeconds, g_ddSeconds;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// Hands a full buffer on: here only its first byte is looked at, so nothing is optimised away.
void consume(const char *buffer, size_t size)
{
    benchmark::DoNotOptimize(buffer[0]);
    benchmark::DoNotOptimize(size);
}

/// The text as the export forms it, into a buffer of the writer's size, again and again.
void formatOnly(const vora::SampleStore &store)
{
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    vora::ResultsText text(store, kStart, kEnd);
    while (const size_t size = text.next(buffer.get(), kBufferSize))
        consume(buffer.get(), size);
}

/// Walks the store line by line, calling write(out, k, timeMs, mm) into a buffer of the same
/// size; each line may take up to kMeasurementLineMaxLength bytes (the header is left out).
template <typename WriteLine>
void everyLine(const vora::SampleStore &store, WriteLine writeLine)
{
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    char *const flushAt = buffer.get() + kBufferSize - 128;
    char *out = buffer.get();
    int32_t k = 1;
    while (k <= store.count()) {
        for (const vora::SampleStore::Measurement &m : store.contiguousFrom(k)) {
            if (out >= flushAt) {
                consume(buffer.get(), size_t(out - buffer.get()));
                out = buffer.get();
            }
            out = writeLine(out, k++, m.timeMs, m.distanceMm);
        }
    }
    consume(buffer.get(), size_t(out - buffer.get()));
}

/// The bare loop: std::to_chars for the three numbers, the separators, nothing else.
char *bareLine(char *out, int32_t k, int32_t timeMs, int32_t mm)
{
    out = std::to_chars(out, out + 11, k).ptr;
    *out++ = ';';
    *out++ = ' ';
    out = std::to_chars(out, out + 11, timeMs).ptr;
    *out++ = ';';
    out = std::to_chars(out, out + 32, vora::SampleStore::toMetres(mm), std::chars_format::scientific, 16).ptr;
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

/// The same line as the file through snprintf: "% .16E" with the exponent widened to three digits.
char *snprintfLine(char *out, int32_t k, int32_t timeMs, int32_t mm)
{
    int length = std::snprintf(out, 128, "%d; %d;% .16E\r\n", k, timeMs, vora::SampleStore::toMetres(mm));
    char *exponentSign = static_cast<char *>(std::memchr(out, 'E', size_t(length))) + 1;
    if (out + length - (exponentSign + 1) == 4) { // two digits and CR LF
        std::memmove(exponentSign + 2, exponentSign + 1, 4);
        exponentSign[1] = '0';
        ++length;
    }
    return out + length;
}

/// Whether the export's text and the snprintf lines agree byte for byte over the whole store.
bool sameAsSnprintf(const vora::SampleStore &store)
{
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    vora::ResultsText text(store, kStart, kEnd);
    std::string expected;
    char line[128];
    int32_t k = 1;
    bool header = true;
    while (const size_t size = text.next(buffer.get(), kBufferSize)) {
        std::string_view got(buffer.get(), size);
        if (header) {
            got.remove_prefix(got.find(vora::kColumnHeader) + std::strlen(vora::kColumnHeader) + 2);
            header = false;
        }
        expected.clear();
        while (expected.size() < got.size() && k <= store.count()) {
            expected.append(line, snprintfLine(line, k, store.time(k), store.distanceMm(k)));
            ++k;
        }
        if (got != expected)
            return false;
    }
    return k == store.count() + 1;
}

template <typename Run>
void timeRuns(benchmark::State &state, std::vector<double> &runs, Run run)
{
    const auto &store = fullStore();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        run(store);
        runs.push_back(seconds(begin));
    }
    state.counters["rows/s"] = benchmark::Counter(double(store.count()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void formatting(benchmark::State &state)
{
    timeRuns(state, g_formatSeconds, formatOnly);
}

void bareToChars(benchmark::State &state)
{
    timeRuns(state, g_bareSeconds, [](const vora::SampleStore &store) { everyLine(store, bareLine); });
}

void snprintfLines(benchmark::State &state)
{
    timeRuns(state, g_snprintfSeconds, [](const vora::SampleStore &store) { everyLine(store, snprintfLine); });
}

/// The real export to disk, then dd copying the file it wrote with fdatasync, in turn.
void toDiskAndDd(benchmark::State &state)
{
    const auto &store = fullStore();
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        vora::saveResultsFile(QString::fromStdString(kExportPath), store, kStart, kEnd);
        g_diskSeconds.push_back(seconds(begin));

        std::remove(kDdPath.c_str());
        ::sync();
        begin = std::chrono::steady_clock::now();
        const int status = QProcess::execute(QStringLiteral("dd"), {
            QStringLiteral("if=") + QString::fromStdString(kExportPath),
            QStringLiteral("of=") + QString::fromStdString(kDdPath),
            QStringLiteral("bs=2M"), QStringLiteral("conv=fdatasync"), QStringLiteral("status=none")});
        g_ddSeconds.push_back(seconds(begin));
        if (status != 0)
            state.SkipWithError("dd failed");
        std::remove(kDdPath.c_str());
        ::sync();
    }
    state.counters["export_s"] = median(g_diskSeconds);
    state.counters["dd_s"] = median(g_ddSeconds);
}

BENCHMARK(formatting)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bareToChars)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(snprintfLines)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(toDiskAndDd)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void printRuns(const char *what, const std::vector<double> &runs)
{
    std::printf("%s:", what);
    for (double s : runs)
        std::printf(" %.3f", s);
    std::printf(" s\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const vora::SampleStore &store = fullStore(); // built before any timing
    if (!sameAsSnprintf(store)) {
        std::printf("export: the results text differs from the snprintf lines\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(kExportPath.c_str());

    printRuns("formatting runs", g_formatSeconds);
    printRuns("bare to_chars runs", g_bareSeconds);
    printRuns("snprintf runs", g_snprintfSeconds);
    printRuns("export to disk runs", g_diskSeconds);
    printRuns("dd runs", g_ddSeconds);

    const double rows = store.count();
    const auto rate = [rows](const std::vector<double> &runs) {
        const double s = median(runs);
        return s > 0 ? rows / s : 0.0;
    };
    const double formatRate = rate(g_formatSeconds);
    const double bareRate = rate(g_bareSeconds);
    const double snprintfRate = rate(g_snprintfSeconds);
    std::printf("export: %.0f rows/s; bare to_chars %.0f rows/s (%.1f x); snprintf %.0f rows/s (%.1f x); "
                "full store to disk %.2f s; dd of the same bytes %.2f s\n",
                formatRate, bareRate, bareRate > 0 ? formatRate / bareRate : 0.0,
                snprintfRate, snprintfRate > 0 ? formatRate / snprintfRate : 0.0,
                median(g_diskSeconds), median(g_ddSeconds));
    return 0;
}
