// Parsing one sensor frame, and storing a measurement into the last free slot of a full store.

#include "frameparser.h"
#include "samplestore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Median nanoseconds per benchmark, filled in by Reporter from the "median" aggregate and printed
// by main; each stays 0 if its benchmark was filtered out.
double g_parseNs = 0;
double g_appendNs = 0;

void parseFrame(benchmark::State &state)
{
    vora::FrameFields fields;
    const std::string_view frame = "YY1234T56789E";
    for (auto _ : state) {
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the parse or moving it
        // out of the loop.
        benchmark::DoNotOptimize(vora::parseChunk(frame, fields));
        benchmark::ClobberMemory();
    }
}

// Each round fills a store to one slot short of full, then times the append into the last slot.
void appendAtFullStore(benchmark::State &state)
{
    vora::SampleStore store;
    store.setSmooth(5);
    for (auto _ : state) {
        store.reset();
        // Starting at 1 and stopping below kCapacity stores kCapacity - 1 measurements, leaving
        // exactly one slot.
        for (int32_t i = 1; i < vora::SampleStore::kCapacity; ++i)
            store.append(i, 1000 + (i & 1023));
        // Only this single append is timed; UseManualTime keeps the refill out of the reported
        // time.
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store.append(123456, 4321));
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

class Reporter final : public benchmark::ConsoleReporter {
public:
    Reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Only the median over the repetitions is captured.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const double ns = run.GetAdjustedRealTime();
            // A prefix match, since the reported name carries suffixes after the function's name.
            if (run.benchmark_name().find("parseFrame") == 0)
                g_parseNs = ns;
            else if (run.benchmark_name().find("appendAtFullStore") == 0)
                g_appendNs = ns;
        }
        // Passed on so the console table still prints.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(parseFrame)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(appendAtFullStore)->UseManualTime()->Iterations(15)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kNanosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    // This reporter must be used, or the medians are never captured.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("parse: %.0f ns/frame; append at full store: %.0f ns\n", g_parseNs, g_appendNs);
    return 0;
}
