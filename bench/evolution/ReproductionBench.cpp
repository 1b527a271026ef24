// One reproduction cycle of 150 children with a stub evaluator that gives every patch its
// own signature and hands it back as repaired (so each child is translated, judged and
// encoded again, as after a real analysis): BM_ReproductionCycle/0 is a random fill of
// 150 new members, /1 breeds 148 children from 2 rated members. Timed from the start of
// the cycle to its generation-finished notice, per cycle.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "evolution/QMGenotypePopulation.h"
#include "foundation/QMRiffPacker.h"

using namespace quillmere;

namespace {

int stubEvaluate(void*, QMSmartPtr<QMRiffPacker> patch, int* signatureOut, bool* viableOut, uint32_t, double,
                 QMIRange, int, int, QMSmartPtr<QMRiffPacker>* repairedOut)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(patch->getPackedSize()));
    patch->writeToBuffer(bytes.data(), false);
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 16777619u;
    *signatureOut = static_cast<int>(hash);
    *viableOut = true;
    *repairedOut = patch;
    return 0;
}

void onFinished(void* context, int64_t, uint64_t, uint64_t)
{
    static_cast<std::atomic<bool>*>(context)->store(true);
}

// Starts a cycle and answers its length up to the generation-finished notice.
double timeCycle(QMGenotypePopulation& population, std::atomic<bool>& finished, bool breed)
{
    finished.store(false);
    const auto start = std::chrono::steady_clock::now();
    const bool started = breed ? population.setBreeding(true) : population.startRandomRefill();
    if (!started)
        return -1.0;
    while (!finished.load())
        std::this_thread::yield();
    const auto end = std::chrono::steady_clock::now();
    population.waitForCycleEnd(30.0);
    return std::chrono::duration<double>(end - start).count();
}

void BM_ReproductionCycle(benchmark::State& state)
{
    const bool breed = state.range(0) == 1;
    QMGenotypePopulation population;
    std::atomic<bool> finished{false};
    population.setEvaluationCallback(&stubEvaluate, nullptr);
    population.addGenerationFinishedCallback(&onFinished, &finished);
    population.setRandomSeed(150);
    population.setMutationFactor(0.05);
    int64_t children = 0;
    for (auto _ : state) {
        if (breed) {
            // Two rated members; the rest is removed by the cycle.
            population.setTargetSize(2);
            if (population.size() < 2)
                timeCycle(population, finished, false);
            population.rateGenotype(population.memberIdAt(0), 1.0);
            population.rateGenotype(population.memberIdAt(1), 2.0);
            population.setTargetSize(150);
        }
        const int before = breed ? 2 : 0;
        const double seconds = timeCycle(population, finished, breed);
        if (seconds < 0.0) {
            state.SkipWithError("the cycle did not start");
            break;
        }
        state.SetIterationTime(seconds);
        children += population.size() - before;
    }
    state.counters["children"] = benchmark::Counter(static_cast<double>(children) / state.iterations());
    state.counters["rejected"] = population.getRejectedDuplicateCount() + population.getRejectedUnfitCount();
}
BENCHMARK(BM_ReproductionCycle)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
