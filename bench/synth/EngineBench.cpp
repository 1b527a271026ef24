// The render engine's per-quantum work at 44.1 kHz, stereo: the whole load of 16 parts of 8
// voices each (the typical B2 voice of VoiceBench, every voice holding a note) delivered and
// mixed as the audio thread does it; and two pieces of it alone: the gain-ramp mix of 16
// parts into the output, and every part's DC filter and peak measure per channel.
// realtime_factor: seconds of audio rendered per second of one core, that is (quanta per
// second) / (44100 / 256). 1 means the load takes a whole core; at least 4 is the target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/synth/BenchPatches.h"
#include "dsp/QMDcFilter.h"
#include "dsp/QMDspBase.h"
#include "dsp/QMPcmAnalyzer.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"

using namespace quillmere;

namespace {

constexpr int32_t kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int32_t kParts = 16;
constexpr int32_t kVoices = 8;
constexpr int32_t kChannels = 2;

void setRealtimeFactor(benchmark::State& state)
{
    state.counters["realtime_factor"] = bench::audioSecondsPerSecond(state, kFrames, kRate);
}

// An engine's attributes, event queues, control table and renderer manager with 16 parts of
// 8 voices of the B2 voice, each voice holding a note.
class EngineRig {
public:
    EngineRig()
    {
        attributes.setRenderSampleRate(kRate);
        attributes.setOutputChannelCount(kChannels);
        bench::registerVoiceOperators(attributes);
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(400);
        manager.reset(new QMRendererManager(&events, &attributes, &controls));
        events.addHandler(&controls);
        events.addHandler(manager.get());
        manager->setActive(true);
        manager->setRunning(true);

        const QMSmartPtr<QMRiffPacker> patch = bench::makeVoiceB2(attributes);
        for (int32_t p = 0; p < kParts; ++p) {
            const int64_t id = manager->createPart(kVoices, false, 0, false);
            manager->setPlayMode(id, QMPatchRenderer::kPlayModePolyphonic);
            manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(patch));
            manager->setPartMetering(id, true);
            controls.setControlValueQuietly(manager->partVolumeControlId(id), 0.5);
            for (int32_t v = 0; v < kVoices; ++v)
                manager->noteOn(id, 50 + 3 * v + p % 3, 0.8);
        }
        for (int32_t c = 0; c < kChannels; ++c)
            outputs[c] = channels[c];
        for (int32_t q = 0; q < 16; ++q)
            quantum();
    }

    ~EngineRig()
    {
        events.setActive(false);
        manager->setActive(false);
        manager.reset();
    }

    // What the audio thread does once per quantum.
    void quantum()
    {
        QMLocker* lock = attributes.getRenderLock();
        lock->lock();
        events.dispatch(kThreadCategoryAudio, false);
        manager->render(0, nullptr, kChannels, outputs, kFrames);
        lock->unlock();
    }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    std::unique_ptr<QMRendererManager> manager;
    double channels[kChannels][kFrames] = {};
    double* outputs[kChannels];
};

void BM_Engine16x8(benchmark::State& state)
{
    EngineRig rig;
    int32_t sounding = 0;
    for (int32_t p = 0; p < kParts; ++p)
        sounding += rig.manager->activeVoiceCount(rig.manager->partIdAt(p));
    if (sounding != kParts * kVoices)
        state.SkipWithError("not every voice sounds");
    for (auto _ : state) {
        rig.quantum();
        benchmark::DoNotOptimize(rig.channels);
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = sounding;
    setRealtimeFactor(state);
}
BENCHMARK(BM_Engine16x8);

// The mix alone: 16 parts' blocks added to the stereo output with a gain that ramps from
// each part's last gain to its new one.
void BM_EngineMixRamp(benchmark::State& state)
{
    std::vector<double> blocks(static_cast<size_t>(kParts * kChannels * kFrames));
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = std::sin(0.01 * static_cast<double>(i));
    double output[kChannels][kFrames] = {};
    double gains[kParts];
    for (int32_t p = 0; p < kParts; ++p)
        gains[p] = 0.5;
    int64_t round = 0;
    for (auto _ : state) {
        for (int32_t c = 0; c < kChannels; ++c)
            std::fill(output[c], output[c] + kFrames, 0.0);
        for (int32_t p = 0; p < kParts; ++p) {
            // A different target every quantum, so the ramp never falls back to a plain gain.
            const double target = 0.25 + 0.5 * static_cast<double>((round + p) % 7) / 7.0;
            for (int32_t c = 0; c < kChannels; ++c)
                mixWithRamp(kFrames, output[c], &blocks[static_cast<size_t>((p * kChannels + c) * kFrames)], gains[p],
                            target);
            gains[p] = target;
        }
        ++round;
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
    }
    setRealtimeFactor(state);
}
BENCHMARK(BM_EngineMixRamp);

// Every part's output stage alone: per part and channel, the DC filter in place and the
// block's peak for the meter (16 parts x 2 channels per quantum). Each block starts as a
// fresh copy of the voices' output (filtering the same block again and again would decay it
// into denormals), so the copy is part of the figure.
void BM_EngineDcFilterPeak(benchmark::State& state)
{
    std::vector<double> rendered(static_cast<size_t>(kParts * kChannels * kFrames));
    for (size_t i = 0; i < rendered.size(); ++i)
        rendered[i] = 0.1 + std::sin(0.02 * static_cast<double>(i));
    std::vector<double> blocks(rendered.size());
    std::vector<QMDcFilter> filters(static_cast<size_t>(kParts * kChannels));
    QMPcmAnalyzer analyzer;
    double peaks = 0.0;
    for (auto _ : state) {
        for (size_t b = 0; b < filters.size(); ++b) {
            double* block = &blocks[b * kFrames];
            std::copy(&rendered[b * kFrames], &rendered[b * kFrames] + kFrames, block);
            filters[b].process(block, kFrames);
            peaks += analyzer.peakLevel(block, kFrames);
        }
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
    setRealtimeFactor(state);
}
BENCHMARK(BM_EngineDcFilterPeak);

} // namespace
