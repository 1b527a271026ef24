// What the standalone shell adds to a device block: PortAudio's output callback of the
// device manager, from the interleaved float32 buffer PortAudio hands over, through the
// audio-out pair into QMRenderEngine::render and back, against the same render called
// directly. Two loads: one part with one voice (the smallest render, where the shell's share
// is largest) and 16 parts of 8 voices; 44.1 kHz stereo at device blocks of 64 and 512.
// No stream runs: the callback is called as PortAudio would call it, with devices opened
// without a scan, so the output callback also checks the (empty) MIDI queue each block.
//
// On a busy machine two separate rows differ by more than the shell costs, so the shell's
// share is measured three ways: the callback alone with an empty pair (what the shell does
// per block), the two rows (direct and through the callback), and both paths interleaved on
// one engine, timed group by group, whose counters give each path's time per callback and
// shell_share_pct = (through the callback / direct - 1) x 100.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/standalone/QMAppMediaDeviceManager.h"
#include "bench/synth/BenchPatches.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"

using namespace quillmere;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kChannels = 2;

// An active engine in the device's format with parts of the typical voice, every voice
// holding a note; null when the format is refused or not every voice sounds.
std::unique_ptr<QMRenderEngine> makeEngine(int32_t block, int32_t parts, int32_t voices)
{
    auto engine = std::make_unique<QMRenderEngine>();
    QMAudioFormat format;
    format.inputRate = kRate;
    format.outputRate = kRate;
    format.blockSize = block;
    format.inputLayout = kSampleLayoutInterleaved;
    format.outputLayout = kSampleLayoutInterleaved;
    format.outputChannels = kChannels;
    if (engine->setAudioFormat(format) != kStatusDone)
        return nullptr;
    engine->setActive(true);
    QMRendererManager* manager = engine->getRendererManager();
    const QMSmartPtr<QMRiffPacker> patch = bench::makeVoiceB2(engine->getAttributes());
    for (int32_t p = 0; p < parts; ++p) {
        const int64_t id = manager->createPart(voices, true, 0, true);
        engine->getRenderLock()->lock();
        manager->setPlayMode(id, QMPatchRenderer::kPlayModePolyphonic);
        engine->getRenderLock()->unlock();
        manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(patch));
        engine->setControlValue(manager->partVolumeControlId(id), 0.5);
    }
    for (int32_t v = 0; v < voices; ++v)
        engine->noteOnAllParts(50 + 3 * v, 0.8);
    std::vector<float> output(static_cast<size_t>(block * kChannels));
    int32_t done = 0;
    for (int32_t i = 0; i < 16; ++i)
        engine->render(output.data(), 0, block, &done);
    int32_t sounding = 0;
    for (int32_t p = 0; p < parts; ++p)
        sounding += manager->activeVoiceCount(manager->partIdAt(p));
    if (sounding != parts * voices)
        return nullptr;
    return engine;
}

// The audio-out pair as the main component's handler makes it: render into the block.
void renderInto(void* context, float* output, int, int frames)
{
    int32_t done = 0;
    static_cast<QMRenderEngine*>(context)->render(output, 0, frames, &done);
}

void BM_EngineRenderDirect(benchmark::State& state)
{
    const auto block = static_cast<int32_t>(state.range(0));
    std::unique_ptr<QMRenderEngine> engine = makeEngine(block, static_cast<int32_t>(state.range(1)),
                                                        static_cast<int32_t>(state.range(2)));
    if (engine == nullptr) {
        state.SkipWithError("engine not ready");
        return;
    }
    std::vector<float> output(static_cast<size_t>(block * kChannels));
    int32_t done = 0;
    for (auto _ : state) {
        engine->render(output.data(), 0, block, &done);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] = bench::audioSecondsPerSecond(state, block, kRate);
}

void BM_ShellOutputCallback(benchmark::State& state)
{
    const auto block = static_cast<int32_t>(state.range(0));
    std::unique_ptr<QMRenderEngine> engine = makeEngine(block, static_cast<int32_t>(state.range(1)),
                                                        static_cast<int32_t>(state.range(2)));
    if (engine == nullptr) {
        state.SkipWithError("engine not ready");
        return;
    }
    // No settings store: the defaults (two channels); no scan: no stream opens.
    QMAppMediaDeviceManager devices(nullptr);
    devices.setAudioOutHandler(&renderInto, engine.get());
    devices.openDevices();
    std::vector<float> output(static_cast<size_t>(block * kChannels));
    PaStreamCallbackTimeInfo timeInfo{};
    for (auto _ : state) {
        QMAppMediaDeviceManager::outputStreamCallback(nullptr, output.data(), static_cast<unsigned long>(block),
                                                      &timeInfo, 0, &devices);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    devices.closeDevices();
    state.counters["realtime_factor"] = bench::audioSecondsPerSecond(state, block, kRate);
}

void ignoreBlock(void*, float*, int, int) {}

void BM_ShellCallbackAlone(benchmark::State& state)
{
    const auto block = static_cast<int32_t>(state.range(0));
    QMAppMediaDeviceManager devices(nullptr);
    devices.setAudioOutHandler(&ignoreBlock, nullptr);
    devices.openDevices();
    std::vector<float> output(static_cast<size_t>(block * kChannels));
    PaStreamCallbackTimeInfo timeInfo{};
    for (auto _ : state) {
        QMAppMediaDeviceManager::outputStreamCallback(nullptr, output.data(), static_cast<unsigned long>(block),
                                                      &timeInfo, 0, &devices);
        benchmark::ClobberMemory();
    }
    devices.closeDevices();
}
BENCHMARK(BM_ShellCallbackAlone)->Arg(64)->Arg(512);

void BM_ShellAgainstDirectInterleaved(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto block = static_cast<int32_t>(state.range(0));
    std::unique_ptr<QMRenderEngine> engine = makeEngine(block, static_cast<int32_t>(state.range(1)),
                                                        static_cast<int32_t>(state.range(2)));
    if (engine == nullptr) {
        state.SkipWithError("engine not ready");
        return;
    }
    QMAppMediaDeviceManager devices(nullptr);
    devices.setAudioOutHandler(&renderInto, engine.get());
    devices.openDevices();
    std::vector<float> output(static_cast<size_t>(block * kChannels));
    PaStreamCallbackTimeInfo timeInfo{};
    // A group of calls renders whole quanta, so both paths get the same share of them.
    const int32_t group = block >= QMRenderEngine::kQuantumFrames ? 1 : QMRenderEngine::kQuantumFrames / block;
    double directSeconds = 0.0;
    double shellSeconds = 0.0;
    int64_t turn = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool shell = (pass == 0) == (turn % 2 == 0);
            const auto start = Clock::now();
            for (int32_t i = 0; i < group; ++i) {
                if (shell) {
                    QMAppMediaDeviceManager::outputStreamCallback(nullptr, output.data(),
                                                                  static_cast<unsigned long>(block), &timeInfo, 0,
                                                                  &devices);
                } else {
                    int32_t done = 0;
                    engine->render(output.data(), 0, block, &done);
                }
                benchmark::ClobberMemory();
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (shell ? shellSeconds : directSeconds) += seconds;
        }
        ++turn;
    }
    devices.closeDevices();
    const double calls = static_cast<double>(state.iterations()) * group;
    state.counters["direct_ns"] = directSeconds / calls * 1e9;
    state.counters["shell_ns"] = shellSeconds / calls * 1e9;
    state.counters["shell_share_pct"] = (shellSeconds / directSeconds - 1.0) * 100.0;
}

// Arguments: block, parts, voices per part.
void loads(benchmark::internal::Benchmark* b)
{
    for (int64_t block : {64, 512}) {
        b->Args({block, 1, 1});
        b->Args({block, 16, 8});
    }
}

BENCHMARK(BM_EngineRenderDirect)->Apply(loads);
BENCHMARK(BM_ShellOutputCallback)->Apply(loads);
BENCHMARK(BM_ShellAgainstDirectInterleaved)->Apply(loads);

} // namespace
