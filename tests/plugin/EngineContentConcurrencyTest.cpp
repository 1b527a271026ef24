// The processor with the engine content in-process: a processor set up with one output
// channel gets its note in that channel and nothing written past it, and releaseResources
// from a host thread returns while the message thread is busy (it neither waits for the
// message thread nor touches a window).

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "plugin/VelmoraAudioProcessor.h"
#include "plugin/VelmoraEngineContent.h"

namespace {

using namespace quillmere;

class EngineContentProcessor : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraEngineContent* content = nullptr;
    std::unique_ptr<VelmoraAudioProcessor> processor;

    void SetUp() override
    {
        auto owned = std::make_unique<VelmoraEngineContent>("VelmoraSynth");
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
    }
};

TEST_F(EngineContentProcessor, OneOutputChannelGetsTheNoteAndNothingIsWrittenPastIt)
{
    constexpr int kFrames = 256;
    constexpr int kGuard = 64;
    processor->setPlayConfigDetails(1, 1, 48000.0, kFrames);
    processor->prepareToPlay(48000.0, kFrames);
    ASSERT_TRUE(content->isStarted());

    // One channel with guard samples behind it; the buffer refers to the host's memory.
    std::vector<float> memory(kFrames + kGuard, 0.0f);
    float* channels[1] = {memory.data()};
    std::vector<float> heard;
    for (int block = 0; block < 40; ++block) {
        std::fill(memory.begin(), memory.begin() + kFrames, 0.0f);
        std::fill(memory.begin() + kFrames, memory.end(), 7.0f);
        juce::AudioBuffer<float> buffer(channels, 1, kFrames);
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 69, 0.8f), 0);
        processor->processBlock(buffer, midi);
        for (int i = kFrames; i < kFrames + kGuard; ++i)
            ASSERT_EQ(memory[static_cast<size_t>(i)], 7.0f) << "guard sample " << i << " in block " << block;
        heard.insert(heard.end(), memory.begin(), memory.begin() + kFrames);
    }
    // A4: 440 Hz, from the zero crossings after the first tenth of a second.
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 4800; i < heard.size(); ++i)
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f) {
            if (crossings++ == 0)
                first = i;
            last = i;
        }
    ASSERT_GT(crossings, 10);
    EXPECT_NEAR((crossings - 1) * 48000.0 / static_cast<double>(last - first), 440.0, 3.0);
}

TEST_F(EngineContentProcessor, ReleaseFromAHostThreadReturnsWhileTheMessageThreadIsBusy)
{
    processor->prepareToPlay(44100.0, 128);
    // The message thread here is the test's own thread: while a host thread releases, this
    // thread does not run the message loop at all.
    std::promise<void> released;
    std::future<void> done = released.get_future();
    std::thread host([&] {
        processor->releaseResources();
        released.set_value();
    });
    done.wait(); // a release that waited for the message thread would never return here
    host.join();
    EXPECT_TRUE(content->hasSaved());

    // Processing starts again after the release, and the save stays used up.
    juce::AudioBuffer<float> buffer(4, 128);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 69, 0.8f), 0);
    processor->prepareToPlay(44100.0, 128);
    float loudest = 0.0f;
    for (int block = 0; block < 40; ++block) {
        buffer.clear();
        processor->processBlock(buffer, midi);
        midi.clear();
        loudest = std::max(loudest, buffer.getMagnitude(0, 0, 128));
    }
    EXPECT_GT(loudest, 0.1f);
}

} // namespace
