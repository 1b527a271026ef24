// What 16 parts cost once their notes are over, through QMRenderEngine::render as a host
// calls it (256 frames, 44.1 kHz stereo, float32): parts that played eight notes of the
// typical voice, released them and then stayed silent for 1,000 quanta (long enough for
// each part's DC filter to decay as far as it ever goes), against the same parts that never
// played. Without flush-to-zero the played parts' filters end in subnormal numbers and the
// arithmetic on them runs several times slower; with it both figures are the same.
// us_per_quantum: microseconds of one core per 256-frame quantum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/synth/BenchEngine.h"
#include "bench/synth/BenchPatches.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"

using namespace quillmere;

namespace {

constexpr int32_t kParts = 16;
constexpr int32_t kVoices = 8;
constexpr int32_t kBlock = 256;
constexpr int32_t kDecayQuanta = 1000;

void runIdleParts(benchmark::State& state, bool played)
{
    QMRenderEngine engine;
    if (!bench::startHostEngine(engine, kBlock)) {
        state.SkipWithError("format refused");
        return;
    }

    QMRendererManager* manager = engine.getRendererManager();
    const QMSmartPtr<QMRiffPacker> patch = bench::makeVoiceB2(engine.getAttributes());
    bench::addPlayingParts(engine, patch, kParts, kVoices);

    std::vector<float> output(static_cast<size_t>(kBlock * bench::kHostChannels));
    int32_t done = 0;
    if (played) {
        for (int32_t v = 0; v < kVoices; ++v)
            engine.noteOnAllParts(50 + 3 * v, 0.8);
        for (int32_t i = 0; i < 64; ++i)
            engine.render(output.data(), 0, kBlock, &done);
        engine.allNotesOffAllParts();
    }
    for (int32_t i = 0; i < kDecayQuanta; ++i)
        engine.render(output.data(), 0, kBlock, &done);
    for (int32_t p = 0; p < kParts; ++p)
        if (manager->activeVoiceCount(manager->partIdAt(p)) != 0)
            state.SkipWithError("a voice still sounds");

    for (auto _ : state) {
        engine.render(output.data(), 0, kBlock, &done);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["us_per_quantum"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IdlePartsNeverPlayed(benchmark::State& state)
{
    runIdleParts(state, false);
}
BENCHMARK(BM_IdlePartsNeverPlayed);

void BM_IdlePartsAfterNotes(benchmark::State& state)
{
    runIdleParts(state, true);
}
BENCHMARK(BM_IdlePartsAfterNotes);

} // namespace
