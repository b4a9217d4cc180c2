// Opening a saved results file again: a full store (9,999,000 measurements) written by the
// station's own writer, read back from a warm page cache, against a bare std::from_chars loop
// over the same bytes read the same way (three numbers a line, nothing checked). The round trip
// is compared with the store bit for bit.

#include "benchstats.h"
#include "resultsformat.h"
#include "resultsreader.h"
#include "samplestore.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using vora::bench::median;

constexpr std::int32_t kRows = 9'999'000;
std::vector<double> g_reader;
std::vector<double> g_bare;
std::string g_path;
bool g_equal = false;
double g_sink = 0;

/// The store filled as a sensor at 50 Hz would fill it, written to a file by the station's writer.
const vora::SampleStore &store()
{
    static vora::SampleStore s = [] {
        vora::SampleStore filled;
        std::mt19937 random(9);
        std::int32_t ms = 1000;
        for (std::int32_t k = 0; k < kRows; ++k) {
            ms += 18 + std::int32_t(random() % 5);
            filled.append(ms, 300 + std::int32_t(random() % 3700));
        }
        return filled;
    }();
    return s;
}

void writeFile()
{
    g_path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vora_bench_open.csv";
    vora::ResultsText text(store(), {9, 5, 3, 7}, {12, 0, 0, 0});
    std::vector<char> buffer(vora::kResultsBlockSize);
    std::FILE *file = std::fopen(g_path.c_str(), "wb");
    if (!file)
        std::abort();
    while (const std::size_t n = text.next(buffer.data(), buffer.size()))
        std::fwrite(buffer.data(), 1, n, file);
    std::fclose(file);
}

/// The bare loop: the file read in the reader's blocks, three from_chars a line.
std::size_t bareFromChars()
{
    const int fd = ::open(g_path.c_str(), O_RDONLY);
    std::vector<char> buffer((std::size_t(1) << 20) + 4096);
    std::size_t kept = 0;
    std::size_t rows = 0;
    double sum = 0;
    int headerLines = 3;
    for (;;) {
        const ssize_t got = read(fd, buffer.data() + kept, buffer.size() - kept);
        if (got <= 0)
            break;
        const char *p = buffer.data();
        const char *end = p + kept + got;
        while (const char *newline = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))) {
            if (headerLines > 0) {
                --headerLines;
                p = newline + 1;
                continue;
            }
            std::int32_t k = 0;
            std::int32_t ms = 0;
            double m = 0;
            auto r = std::from_chars(p, newline, k);
            r = std::from_chars(r.ptr + 2, newline, ms);
            std::from_chars(r.ptr + 2, newline - 1, m);
            sum += m + ms + k;
            ++rows;
            p = newline + 1;
        }
        kept = std::size_t(end - p);
        std::memmove(buffer.data(), p, kept);
    }
    close(fd);
    g_sink += sum;
    return rows;
}

void openSaved(benchmark::State &state)
{
    if (g_path.empty())
        writeFile();
    // Warm: the page cache holds the file, as after saving it or opening it once.
    bareFromChars();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const vora::ResultsFileRun run = vora::readResultsFile(g_path, "vora_bench_open.csv");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_reader.push_back(s);
        state.SetIterationTime(s);
        if (!g_equal) {
            g_equal = run.timeMs.size() == std::size_t(kRows) && !run.cutOff;
            for (std::int32_t k = 1; g_equal && k <= kRows; ++k)
                g_equal = run.timeMs[k - 1] == store().time(k) && run.metres[k - 1] == store().distance(k);
        }
        const auto bareStart = std::chrono::steady_clock::now();
        if (bareFromChars() != std::size_t(kRows))
            std::abort();
        g_bare.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count());
    }
}

} // namespace

BENCHMARK(openSaved)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    const double reader = median(g_reader);
    const double bare = median(g_bare);
    std::printf("open round trip of %d rows: %s to the store bit for bit\n", kRows, g_equal ? "equal" : "NOT EQUAL");
    std::printf("open: 9,999,000 rows in %.2f s (%.1f M rows/s); bare from_chars %.1f M rows/s (%.2f x)\n", reader,
                kRows / reader / 1e6, kRows / bare / 1e6, bare / reader);
    return g_sink == 12345.678 ? 1 : 0;
}
