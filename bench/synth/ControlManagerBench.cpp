#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/QMEventManager.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"

using namespace quillmere;

namespace {

constexpr int kTableSize = 353; // the default engine's table

void countCall(void* context, uint16_t, uint64_t, uint64_t)
{
    ++*static_cast<int64_t*>(context);
}

// A full table, every id in use with one listener, as a busy engine has it.
struct Rig {
    Rig()
    {
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        manager.resize(kTableSize);
        manager.setListenerFunction(countCall);
        for (uint16_t id = 1; id <= kTableSize; ++id) {
            manager.acquireControl(id);
            manager.addValueListener(id, &calls);
            manager.setControlValue(id, 0.0);
        }
        manager.flushChanges();
    }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager manager{&events, &attributes};
    int64_t calls = 0;
};

// One block's flush over the whole table. Arg 0: nothing written since the last block.
// Arg 1: every entry written, far enough each time to notify its listener.
void BM_ControlFlush(benchmark::State& state)
{
    Rig rig;
    const bool allChanged = state.range(0) != 0;
    double x = 0.5;
    for (auto _ : state) {
        if (allChanged) {
            state.PauseTiming();
            x = -x;
            for (uint16_t id = 1; id <= kTableSize; ++id)
                rig.manager.getControl(id)->writeValue(x);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(rig.manager.flushChanges());
    }
    state.SetItemsProcessed(state.iterations() * kTableSize);
    state.counters["notified"] = benchmark::Counter(static_cast<double>(rig.calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ControlFlush)->ArgName("allChanged")->Arg(0)->Arg(1);

// One write from a controller thread: compare-and-swap, two counters, the posted-flag test.
void BM_ControlSetValue(benchmark::State& state)
{
    Rig rig;
    uint16_t id = 1;
    double x = 0.25;
    for (auto _ : state) {
        rig.manager.setControlValueQuietly(id, x);
        id = static_cast<uint16_t>(id % kTableSize + 1);
        x = -x;
    }
    rig.manager.flushChanges();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControlSetValue);

} // namespace
