#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/QMEventManager.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"

using namespace quillmere;

namespace {

constexpr int kTableSize = 353; // the default engine's table
// Writes between two flushes; the flush stands for the audio thread's next block.
constexpr int64_t kWritesPerBlock = 4096;

// A default-sized engine table with every id in use and one slot driving four of them.
struct Rig {
    Rig()
    {
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= kTableSize; ++id)
            controls.acquireControl(id);
        for (uint16_t id : {12, 57, 130, 301})
            params.addControlToParameter(0, id);
        for (int32_t slot = 1; slot < QMParameterManager::kParameterCount; ++slot)
            params.setControlOfParameter(slot, static_cast<uint16_t>(slot));
    }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMParameterManager params{&events, &controls};
};

// One host automation write: the reader count, the snapshot walk and four control-value
// writes (one flush message per block).
void BM_ParameterSet(benchmark::State& state)
{
    Rig rig;
    double x = 0.25;
    int64_t written = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.params.setParameterValue(0, x));
        x = -x;
        if (++written % kWritesPerBlock == 0) {
            state.PauseTiming();
            rig.events.dispatch(kThreadCategoryAudio, false);
            state.ResumeTiming();
        }
    }
    rig.events.dispatch(kThreadCategoryAudio, false);
    state.SetItemsProcessed(state.iterations());
    state.counters["controls"] = 4;
}
BENCHMARK(BM_ParameterSet);

} // namespace
