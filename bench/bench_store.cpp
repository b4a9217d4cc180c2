// Filling the sample store to its capacity the way the acquisition tick stores each frame, and
// the slowest single store on the way. A stall here (memory taken or moved as the run grows)
// would hold up the tick it falls on, however rare it is.
//
// Every fill starts from a new store, cold: no block taken and no page of memory touched yet,
// as in a freshly started station. On a shared machine the wall clock of one store also counts
// any time other programs held the processor, which lands on random stores; what the store
// itself costs lands on the same slot in every fill. So the store is filled kFills times and
// each slot keeps its fastest time: the figure is the slowest slot by that measure. The worst
// single store of each fill, as the wall clock saw it, is printed beside it.

#include "samplestore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kFills = 3;

/// Per slot, the fastest store over the fills so far, ns.
std::vector<float> g_fastestNs;
/// Per fill, the slowest store and its slot as the wall clock saw it.
std::vector<std::pair<double, int32_t>> g_worstWall;
double g_clockCostNs = 0;

int64_t wallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Fills a new store to kCapacity as the tick does, timing each store.
void fillNewStore()
{
    // Owned as the main window owns it, taken once for the program's life.
    const auto store = std::make_unique<vora::SampleStore>();
    store->setSmooth(5);
    std::pair<double, int32_t> worst{0, 0};
    int32_t timeMs = 56'789;
    for (int32_t k = 1; k <= vora::SampleStore::kCapacity; ++k) {
        const int32_t mm = 400 + static_cast<int32_t>(uint32_t(k) * 7919u % 3600u); // the sensor's range, in no order
        timeMs += 20;
        const int64_t begin = wallNs();
        benchmark::DoNotOptimize(store->append(timeMs, mm));
        const int64_t ns = wallNs() - begin;
        float &fastest = g_fastestNs[static_cast<size_t>(k - 1)];
        fastest = std::min(fastest, static_cast<float>(ns));
        if (ns / 1e3 > worst.first)
            worst = {ns / 1e3, k};
    }
    if (store->count() != vora::SampleStore::kCapacity)
        std::abort();
    g_worstWall.push_back(worst);
}

void fillCold(benchmark::State &state)
{
    for (auto _ : state)
        fillNewStore();
}

/// What reading the clock costs, so that it can be told apart from the store's own time.
void clockCost(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(wallNs());
}

class Reporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.benchmark_name().find("clockCost") == 0)
                g_clockCostNs = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(clockCost);
BENCHMARK(fillCold)->Iterations(kFills)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    g_fastestNs.assign(static_cast<size_t>(vora::SampleStore::kCapacity), 1e30f);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (size_t i = 0; i < g_worstWall.size(); ++i)
        std::printf("fill %zu: worst single store %.1f us (slot %d)\n", i + 1, g_worstWall[i].first, g_worstWall[i].second);
    // The five slowest slots show where the time goes: a slot at a multiple of 65,536 (+1)
    // starts a new block.
    std::vector<std::pair<float, int32_t>> slots;
    for (size_t i = 0; i < g_fastestNs.size(); ++i)
        slots.push_back({g_fastestNs[i], static_cast<int32_t>(i + 1)});
    std::partial_sort(slots.begin(), slots.begin() + 5, slots.end(), std::greater<>());
    std::printf("five slowest slots:");
    for (int i = 0; i < 5; ++i)
        std::printf(" %d (%.1f us)", slots[size_t(i)].second, slots[size_t(i)].first / 1e3);
    std::printf("\n");
    const auto slowest = std::max_element(g_fastestNs.begin(), g_fastestNs.end());
    std::printf("slowest slot, each at its fastest of %d cold fills: %.1f us (slot %td); "
                "reading the clock costs %.0f ns, included\n",
                kFills, *slowest / 1e3, slowest - g_fastestNs.begin() + 1, g_clockCostNs);
    std::printf("store: worst tick while filling to 9,999,000: %.0f us\n", *slowest / 1e3);
    return 0;
}
