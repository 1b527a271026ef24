// The synth strips' timer work with 16 strips shown, one per part of a full engine: per
// tick, each strip takes what the engine's callbacks flagged (every control of every part
// changed since the last tick, so each strip drains its volume and parameter sliders and
// asks for repaints), reads its two meters, and the messages that work posted are
// dispatched. The control writes and the render that flushes them to the strips' callbacks
// happen between the timed ticks, as the audio thread does them.
//
// Runs under the workspace benchmarks' main (JUCE's message manager is made there); the
// strips are on no window and open no editor, so no display server is needed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "banks/QMBankFileManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace quillmere;

namespace {

constexpr int kStrips = 16;

void drainMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

struct StripScene {
    StripScene()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        QMAudioFormat format;
        format.inputRate = 48000.0;
        format.outputRate = 48000.0;
        format.blockSize = 256;
        format.inputLayout = 1;
        format.outputLayout = 1;
        format.outputChannels = 2;
        engine.setAudioFormat(format);
        engine.setActive(true);
        output.resize(256 * 2);
        for (int i = 0; i < kStrips; ++i) {
            uint64_t part = 0;
            if (engine.addPart(0, 0, false, &part) != kStatusDone)
                break;
            auto strip = std::make_unique<QMRendererDisplayComponent>(nullptr, true, QMSmartPtr<QMBankFileManager>());
            strip->setTopLeftPosition(0, i * QMRendererDisplayComponent::kHeight);
            strip->attachToPart(&engine, static_cast<int64_t>(part));
            strips.push_back(std::move(strip));
        }
        drainMessages();
    }
    ~StripScene()
    {
        strips.clear();
        drainMessages();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Every control of every strip moves; one quantum flushes the writes to the callbacks.
    void changeEverything(double v)
    {
        for (auto& strip : strips) {
            engine.setControlValue(strip->getVolumeControlId(), v);
            for (int i = 0; i < strip->getParameterSliderCount(); ++i)
                engine.setControlValue(strip->getSliderControlId(i), v);
        }
        int32_t frames = 0;
        engine.render(output.data(), 0, 256, &frames);
    }

    void tick()
    {
        for (auto& strip : strips) {
            strip->takeEngineNotices();
            benchmark::DoNotOptimize(QMRendererDisplayComponent::meterLevelCallback(strip.get(), 0, 0, 0, 0));
            benchmark::DoNotOptimize(QMRendererDisplayComponent::meterLevelCallback(strip.get(), 1, 0, 0, 0));
        }
        drainMessages();
    }

    QMLookAndFeel lookAndFeel;
    QMRenderEngine engine;
    std::vector<float> output;
    std::vector<std::unique_ptr<QMRendererDisplayComponent>> strips;
};

// A tick after every control of all 16 parts changed.
void BM_StripTimerTickAllChanged(benchmark::State& state)
{
    StripScene scene;
    if (static_cast<int>(scene.strips.size()) != kStrips) {
        state.SkipWithError("the engine did not take 16 parts");
        return;
    }
    double v = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        v = v > 0.9 ? 0.05 : v + 0.05;
        scene.changeEverything(v);
        state.ResumeTiming();
        scene.tick();
    }
    if (scene.strips.back()->getParameterSlider(3)->getValue() < 0.04)
        state.SkipWithError("the strips did not follow their controls");
    state.counters["strips"] = static_cast<double>(scene.strips.size());
}
BENCHMARK(BM_StripTimerTickAllChanged)->Unit(benchmark::kMicrosecond);

// A tick with nothing changed (every fifth one reads all controls again).
void BM_StripTimerTickIdle(benchmark::State& state)
{
    StripScene scene;
    for (auto _ : state)
        scene.tick();
    state.counters["strips"] = static_cast<double>(scene.strips.size());
}
BENCHMARK(BM_StripTimerTickIdle)->Unit(benchmark::kMicrosecond);

} // namespace
