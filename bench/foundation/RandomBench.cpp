#include <benchmark/benchmark.h>

#include "foundation/QMRandom.h"

using namespace quillmere;

// One generator step on a private instance: the cost of the compare-and-swap alone.
static void BM_RandomNext(benchmark::State& state)
{
    QMRandom random;
    random.setSeed(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(random.next());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomNext);

// Steps on the process-wide generator; with several threads every step contends on the
// same state word, as reproduction threads do during breeding.
static void BM_RandomNextShared(benchmark::State& state)
{
    QMRandom* shared = QMRandom::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(shared->next());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomNextShared)->Threads(1)->Threads(4)->UseRealTime();

// A roulette pick over a population-sized weight table.
static void BM_RandomPickWeighted(benchmark::State& state)
{
    QMRandom random;
    random.setSeed(2);
    QMVector<double> weights;
    for (int i = 0; i < 64; ++i)
        weights.add(1.0 + i % 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(random.pickWeighted(&weights));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomPickWeighted);
