// One whole QMRenderEngine::render call as a host makes it: 16 parts of 8 voices each (the
// typical voice of EngineBench, every voice holding a note), 44.1 kHz stereo, interleaved
// float32 output, at host block sizes of 64 and 512 frames. The call delivers the audio
// thread's events, renders the 256-frame quanta the output rings lack and converts the
// device block; a 64-frame call renders a quantum every fourth time.
// realtime_factor: seconds of audio delivered per second of one core.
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

void BM_RenderEngineCall16x8(benchmark::State& state)
{
    const auto block = static_cast<int32_t>(state.range(0));
    QMRenderEngine engine;
    if (!bench::startHostEngine(engine, block)) {
        state.SkipWithError("format refused");
        return;
    }

    QMRendererManager* manager = engine.getRendererManager();
    const QMSmartPtr<QMRiffPacker> patch = bench::makeVoiceB2(engine.getAttributes());
    bench::addPlayingParts(engine, patch, kParts, kVoices);
    for (int32_t v = 0; v < kVoices; ++v)
        engine.noteOnAllParts(50 + 3 * v, 0.8);

    std::vector<float> output(static_cast<size_t>(block * bench::kHostChannels));
    int32_t done = 0;
    for (int32_t i = 0; i < 16; ++i)
        engine.render(output.data(), 0, block, &done);
    int32_t sounding = 0;
    for (int32_t p = 0; p < kParts; ++p)
        sounding += manager->activeVoiceCount(manager->partIdAt(p));
    if (sounding != kParts * kVoices)
        state.SkipWithError("not every voice sounds");

    for (auto _ : state) {
        engine.render(output.data(), 0, block, &done);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = sounding;
    state.counters["realtime_factor"] = bench::audioSecondsPerSecond(state, block, bench::kHostRate);
}
BENCHMARK(BM_RenderEngineCall16x8)->Arg(64)->Arg(512);

} // namespace
