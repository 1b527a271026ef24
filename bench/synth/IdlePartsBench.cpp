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

#include "bench/synth/BenchPatches.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"

using namespace quillmere;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kParts = 16;
constexpr int32_t kVoices = 8;
constexpr int32_t kChannels = 2;
constexpr int32_t kBlock = 256;
constexpr int32_t kDecayQuanta = 1000;

void runIdleParts(benchmark::State& state, bool played)
{
    QMRenderEngine engine;
    QMAudioFormat format;
    format.inputRate = kRate;
    format.outputRate = kRate;
    format.blockSize = kBlock;
    format.inputLayout = kSampleLayoutInterleaved;
    format.outputLayout = kSampleLayoutInterleaved;
    format.outputChannels = kChannels;
    if (engine.setAudioFormat(format) != kStatusDone) {
        state.SkipWithError("format refused");
        return;
    }
    engine.setActive(true);

    QMRendererManager* manager = engine.getRendererManager();
    const QMSmartPtr<QMRiffPacker> patch = bench::makeVoiceB2(engine.getAttributes());
    for (int32_t p = 0; p < kParts; ++p) {
        const int64_t id = manager->createPart(kVoices, true, 0, true);
        engine.getRenderLock()->lock();
        manager->setPlayMode(id, QMPatchRenderer::kPlayModePolyphonic);
        engine.getRenderLock()->unlock();
        manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(patch));
        manager->setPartMetering(id, true);
        engine.setControlValue(manager->partVolumeControlId(id), 0.5);
    }

    std::vector<float> output(static_cast<size_t>(kBlock * kChannels));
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
