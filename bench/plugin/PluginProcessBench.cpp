// What the plug-in shell adds to the engine's own work: the instrument's processor
// (VelmoraAudioProcessor::processBlock feeding the content's MIDI, audio-in and audio-out
// sinks) against QMRenderEngine::render alone, on the same engine holding 16 parts of 8
// voices each (the typical voice of EngineBench, every voice holding a note), 44.1 kHz,
// 256-frame blocks, planar float32 as the processor sets it up.
// BM_ShellOverhead16x8 times the two in alternating batches of 32 blocks and compares the
// fastest batch of each (on a shared machine the fastest batch is the one least disturbed):
// shell_overhead_pct = 100 * (processBlock batch / render batch - 1); the shell is meant to
// add less than 5 %. BM_EngineRender16x8 and BM_ProcessBlock16x8 give each on its own.
// BM_ProcessBlock16x8Events adds two controller events per block, so the block is cut in
// three stretches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <juce_events/juce_events.h>

#include "bench/support/BlockBench.h"
#include "bench/synth/BenchEngine.h"
#include "bench/synth/BenchPatches.h"
#include "plugin/VelmoraAudioProcessor.h"
#include "app/VelmoraMainComponent.h"
#include "plugin/VelmoraMainContent.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "synth/engine/QMRenderEngine.h"

using namespace quillmere;

namespace {

constexpr int32_t kFrames = 256;
constexpr double kRate = 44100.0;
constexpr int32_t kParts = 16;
constexpr int32_t kVoices = 8;

// The instrument's processor with its main component started (in a temporary home, the
// message loop never run, so the default preset is not loaded) and 16 playing parts.
class ProcessorRig {
public:
    ProcessorRig()
    {
        home = juce::File::createTempFile("velmora_bench_home");
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        auto owned = std::make_unique<VelmoraMainContent>();
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
        processor->setRateAndBufferSizeDetails(kRate, kFrames);
        processor->prepareToPlay(kRate, kFrames);
        QMRenderEngine& engine = engineOf();
        const QMSmartPtr<QMRiffPacker> patch = bench::makeVoiceB2(engine.getAttributes());
        bench::addPlayingParts(engine, patch, kParts, kVoices);
        for (int32_t v = 0; v < kVoices; ++v)
            engine.noteOnAllParts(50 + 3 * v, 0.8);
        buffer.setSize(VelmoraAudioProcessor::kInputChannels, kFrames);
        buffer.clear();
        left.resize(kFrames);
        right.resize(kFrames);
        for (int i = 0; i < 16; ++i)
            renderAlone();
    }

    ~ProcessorRig()
    {
        processor->releaseResources();
        processor.reset();
        home.deleteRecursively();
    }

    QMRenderEngine& engineOf() const { return *content->getMainComponent()->getWorkspace()->getRenderEngine(); }

    void renderAlone()
    {
        float* out[2] = {left.data(), right.data()};
        int32_t done = 0;
        engineOf().render(out, 0, kFrames, &done);
    }

    int32_t soundingVoices() const
    {
        QMRendererManager* manager = engineOf().getRendererManager();
        int32_t sounding = 0;
        for (int32_t p = 0; p < manager->partCount(); ++p)
            sounding += manager->activeVoiceCount(manager->partIdAt(p));
        return sounding;
    }

    juce::File home;
    VelmoraMainContent* content;
    std::unique_ptr<VelmoraAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> left;
    std::vector<float> right;
};

std::unique_ptr<ProcessorRig>& rig()
{
    static std::unique_ptr<ProcessorRig> made;
    if (made == nullptr)
        made = std::make_unique<ProcessorRig>();
    return made;
}

void finish(benchmark::State& state, ProcessorRig& r)
{
    const int32_t sounding = r.soundingVoices();
    if (sounding != kParts * kVoices)
        state.SkipWithError("not every voice sounds");
    state.counters["voices"] = sounding;
    state.counters["realtime_factor"] = bench::audioSecondsPerSecond(state, kFrames, kRate);
}

void BM_EngineRender16x8(benchmark::State& state)
{
    ProcessorRig& r = *rig();
    for (auto _ : state) {
        r.renderAlone();
        benchmark::DoNotOptimize(r.left.data());
        benchmark::ClobberMemory();
    }
    finish(state, r);
}
BENCHMARK(BM_EngineRender16x8)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProcessBlock16x8(benchmark::State& state)
{
    ProcessorRig& r = *rig();
    r.midi.clear();
    for (auto _ : state) {
        r.processor->processBlock(r.buffer, r.midi);
        benchmark::DoNotOptimize(r.buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    finish(state, r);
}
BENCHMARK(BM_ProcessBlock16x8)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProcessBlock16x8Events(benchmark::State& state)
{
    ProcessorRig& r = *rig();
    r.midi.clear();
    // A controller no part listens to, twice a block.
    r.midi.addEvent(juce::MidiMessage::controllerEvent(1, 102, 10), 90);
    r.midi.addEvent(juce::MidiMessage::controllerEvent(1, 102, 20), 180);
    for (auto _ : state) {
        r.processor->processBlock(r.buffer, r.midi);
        benchmark::DoNotOptimize(r.buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    r.midi.clear();
    finish(state, r);
}
BENCHMARK(BM_ProcessBlock16x8Events)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ShellOverhead16x8(benchmark::State& state)
{
    ProcessorRig& r = *rig();
    r.midi.clear();
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 32;
    double fastestRender = 1e30;
    double fastestProcess = 1e30;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            r.renderAlone();
        const Clock::time_point b = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            r.processor->processBlock(r.buffer, r.midi);
        const Clock::time_point c = Clock::now();
        benchmark::DoNotOptimize(r.left.data());
        benchmark::DoNotOptimize(r.buffer.getReadPointer(0));
        fastestRender = std::min(fastestRender, std::chrono::duration<double>(b - a).count());
        fastestProcess = std::min(fastestProcess, std::chrono::duration<double>(c - b).count());
    }
    state.counters["render_us"] = 1e6 * fastestRender / kBatch;
    state.counters["process_block_us"] = 1e6 * fastestProcess / kBatch;
    state.counters["shell_overhead_pct"] = 100.0 * (fastestProcess / fastestRender - 1.0);
    if (r.soundingVoices() != kParts * kVoices)
        state.SkipWithError("not every voice sounds");
}
BENCHMARK(BM_ShellOverhead16x8)->Iterations(200)->Repetitions(3);

} // namespace

// JUCE's message manager exists while the content (its timer, its view) lives.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig().reset();
    return 0;
}
