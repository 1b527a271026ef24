#pragma once
// Shared set-up of the tests that drive the evolution facade on a real render engine: what
// a population's callbacks report, waiting for a cycle to end, and one evaluation by the
// patch analysis the facade made for a population.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMStatusCodes.h"

namespace velmora_evolution_test {

using namespace quillmere;

// How long a test waits for one cycle. Only a bound that keeps a broken build from
// hanging: a random fill judged by the real analysis takes seconds in an optimised build,
// but minutes in a sanitizer build on a busy machine.
constexpr std::chrono::minutes kCycleBound{8};

// What the population's callbacks reported.
struct Reports {
    std::mutex mutex;
    std::vector<int64_t> children;     // accepted children, in birth order
    std::vector<int64_t> bredChildren; // those with two parents
    std::condition_variable finished;
    int generations = 0;

    static void childBorn(void* context, int64_t, int64_t parentA, int64_t parentB, int64_t child)
    {
        auto* self = static_cast<Reports*>(context);
        if (child == 0)
            return;
        std::lock_guard<std::mutex> hold(self->mutex);
        self->children.push_back(child);
        if (parentA != 0 && parentB != 0)
            self->bredChildren.push_back(child);
    }
    static void generationFinished(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* self = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        ++self->generations;
        self->finished.notify_all();
    }

    bool waitForGenerations(int count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return finished.wait_for(hold, kCycleBound, [&] { return generations >= count; });
    }
};

// Waits for the generation-finished report of the count-th cycle and then for the end of
// the cycle's thread: the callbacks run on that thread before it ends, and until it has
// ended the population refuses ratings and other changes. (A population-changed listener
// can be installed exactly when no cycle runs; nobody listens to it here.)
inline bool waitForCycleEnd(QMEvolutionEngine& evolution, int64_t population, Reports& reports, int generation)
{
    if (!reports.waitForGenerations(generation))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kCycleBound;
    while (evolution.setPopulationChangedListener(population, nullptr, nullptr) != kStatusDone) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The signature of one analysis of the stored patch (checksummed "ptch" bytes) on the
// analysis part the facade made for the population.
inline int analysisSignature(QMEvolutionEngine& evolution, int64_t population, const std::vector<uint8_t>& patch)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(patch.data(), static_cast<int32_t>(patch.size()), true));
    int signature = 0;
    bool viable = true;
    EXPECT_EQ(QMPatchAnalysis::evaluatePatch(evolution.getAnalysisContext(population), tree, &signature, &viable, 0,
                                             0.5, QMIRange(1, 4, true), 1, 0, nullptr),
              kStatusDone);
    return signature;
}

} // namespace velmora_evolution_test
