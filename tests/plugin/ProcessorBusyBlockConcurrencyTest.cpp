// The processor with the whole main component in-process (the test's thread is the message
// thread), as the plug-in's VST 2 entry drives it, while another thread keeps the engine's
// render lock: a host block that cannot have the lock leaves no lasting delay between the
// host's input and its output, and a host block cut into many segments by its MIDI events
// waits for the lock once, not once per segment.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../synth/engine/RenderEngineRig.h"
#include "PluginHome.h"
#include "app/VelmoraMainComponent.h"
#include "foundation/QMLocker.h"
#include "plugin/VelmoraAudioProcessor.h"
#include "plugin/VelmoraMainContent.h"
#include "synth/engine/QMRenderEngine.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace {

using namespace quillmere;
using velmora_render_engine_test::RenderLockHolder;

constexpr double kRate = 48000.0;

using velmora_plugin_test::pumpUntil;

// One polyphonic part that plays its input 0 while a key is held: the effect used as one.
const std::vector<uint8_t>& throughInputPreset()
{
    static const std::vector<uint8_t> preset = velmora_plugin_test::onePartPreset(
        [](QMRenderEngine& engine) { return velmora_render_engine_test::throughInputBytes(engine); });
    return preset;
}

class ProcessorBusyBlocks : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraMainContent* content = nullptr;
    std::unique_ptr<VelmoraAudioProcessor> processor;
    int64_t inputFrame = 0;
    std::vector<float> heard;

    void SetUp() override
    {
        velmora_plugin_test::preparePluginHome(&throughInputPreset());
        auto owned = std::make_unique<VelmoraMainContent>();
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
    }
    void TearDown() override
    {
        processor.reset();
        pumpUntil([] { return false; }, 20);
    }
    QMRenderEngine& engine() { return *content->getMainComponent()->getWorkspace()->getRenderEngine(); }

    // One host block: a click on every input at each input frame that is a multiple of
    // clickPeriod (none for 0), the events given, output channel 0 appended to heard.
    void processBlock(int frames, int64_t clickPeriod, juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer(VelmoraAudioProcessor::kInputChannels, frames);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample(c, i, clickPeriod > 0 && (inputFrame + i) % clickPeriod == 0 ? 1.0f : 0.0f);
        inputFrame += frames;
        processor->processBlock(buffer, midi);
        for (int i = 0; i < frames; ++i)
            heard.push_back(buffer.getSample(0, i));
    }
    void processBlock(int frames, int64_t clickPeriod)
    {
        juce::MidiBuffer none;
        processBlock(frames, clickPeriod, none);
    }

    std::vector<int64_t> clickDelays(int64_t from, int64_t clickPeriod) const
    {
        return velmora_render_engine_test::clickDelays(heard, from, clickPeriod);
    }

    // The default preset loads on the message thread: blocks with a held key until the
    // input is heard at the output.
    bool startHearingInput(int frames)
    {
        int block = 0;
        return pumpUntil([&] {
            juce::MidiBuffer midi;
            if (block++ % 16 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
            const size_t from = heard.size();
            processBlock(frames, 97, midi);
            return std::any_of(heard.begin() + static_cast<long>(from), heard.end(),
                               [](float x) { return x > 0.5f; });
        });
    }
};

// Through the processor, at three host block sizes: the delay after 1, 5 and 20 busy blocks
// (26 in all) is the delay before them.
TEST_F(ProcessorBusyBlocks, TheHostsInputToOutputDelayStaysAfterBusyBlocks)
{
    constexpr int64_t kClickPeriod = 2999;
    for (const int frames : {128, 256, 512}) {
        SCOPED_TRACE(::testing::Message() << frames << "-frame host blocks");
        processor->prepareToPlay(kRate, frames);
        ASSERT_TRUE(engine().isLiveRendering());
        ASSERT_TRUE(startHearingInput(frames)) << "the input part never played";
        const int warmBlocks = 24576 / frames;
        int64_t from = inputFrame;
        for (int b = 0; b < warmBlocks; ++b)
            processBlock(frames, kClickPeriod);
        const std::vector<int64_t> before = clickDelays(from + 2048, kClickPeriod);
        ASSERT_GE(before.size(), 3u);
        ASSERT_TRUE(std::all_of(before.begin(), before.end(), [&](int64_t d) { return d == before[0]; }));

        for (const int busyBlocks : {1, 5, 20}) {
            SCOPED_TRACE(::testing::Message() << busyBlocks << " busy blocks");
            const int64_t busyBefore = engine().getBusyBlockCount();
            {
                RenderLockHolder holder(engine());
                for (int b = 0; b < busyBlocks; ++b)
                    processBlock(frames, 0);
            }
            EXPECT_EQ(engine().getBusyBlockCount(), busyBefore + busyBlocks);
            from = inputFrame;
            for (int b = 0; b < warmBlocks; ++b)
                processBlock(frames, kClickPeriod);
            const std::vector<int64_t> after = clickDelays(from + 4 * frames, kClickPeriod);
            ASSERT_GE(after.size(), 3u);
            for (int64_t d : after)
                EXPECT_EQ(d, before[0]);
        }
    }
}

// A 512-frame host block with 0, 1, 20 and 60 MIDI events against a render lock another
// thread keeps returns in under a millisecond more than the same block takes with the lock
// free: one wait for the block, not one per segment (60 events cut it into 61 segments,
// each of which waited 0.4 ms before). The block's own work is measured beside it, so a
// slow build or a busy machine does not count as waiting.
TEST_F(ProcessorBusyBlocks, AHostBlockWaitsForTheRenderLockOnceWhateverItsEvents)
{
    constexpr int kFrames = 512;
    processor->prepareToPlay(kRate, kFrames);
    ASSERT_TRUE(startHearingInput(kFrames));
    // The best of five: the lock's wait ends in naps, and a loaded machine stretches a nap now
    // and then; a wait per segment would show in every try.
    auto bestOfFive = [&](int events) {
        double best = 1e30;
        for (int attempt = 0; attempt < 5; ++attempt) {
            juce::MidiBuffer midi;
            for (int e = 0; e < events; ++e)
                midi.addEvent(e % 2 == 0 ? juce::MidiMessage::noteOn(1, 60 + e % 12, 0.5f)
                                         : juce::MidiMessage::noteOff(1, 60 + e % 12),
                              1 + e * (kFrames - 2) / std::max(events, 1));
            juce::AudioBuffer<float> buffer(VelmoraAudioProcessor::kInputChannels, kFrames);
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock(buffer, midi);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                      .count());
        }
        return best;
    };
    for (const int events : {0, 1, 20, 60}) {
        SCOPED_TRACE(::testing::Message() << events << " events");
        const double free = bestOfFive(events);
        const int64_t busyBefore = engine().getBusyBlockCount();
        RenderLockHolder holder(engine());
        const double held = bestOfFive(events);
        holder.release();
        EXPECT_GT(engine().getBusyBlockCount(), busyBefore);
        EXPECT_LT(held, free + 1.0) << "with the lock free the block took " << free << " ms";
    }
}

} // namespace
