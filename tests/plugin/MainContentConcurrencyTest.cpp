// The processor with the whole main component in-process, on the test's thread as the
// message thread: a processor set up with one output channel gets its note in that channel
// and nothing written past it; releaseResources from a host thread returns while the message
// thread is busy and the settings save then runs once on the message thread; and the Audio menu's
// "Reset" run on the message thread while a host thread renders without pause races with
// nothing and leaves the plug-in playing; a live host's block is silence at once while another thread
// keeps the render lock, an offline host's waits for it.

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "PluginHome.h"
#include "app/VelmoraMainComponent.h"
#include "plugin/VelmoraAudioProcessor.h"
#include "plugin/VelmoraMainContent.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace {

using namespace quillmere;
using velmora_plugin_test::preparePluginHome;

using velmora_plugin_test::pumpUntil;

float blockPeak(const juce::AudioBuffer<float>& buffer, int channels)
{
    float p = 0.0f;
    for (int c = 0; c < channels; ++c)
        p = std::max(p, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
    return p;
}

class MainContentProcessor : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraMainContent* content = nullptr;
    std::unique_ptr<VelmoraAudioProcessor> processor;

    void SetUp() override
    {
        preparePluginHome();
        auto owned = std::make_unique<VelmoraMainContent>();
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
    }
    void TearDown() override
    {
        processor.reset();
        pumpUntil([] { return false; }, 20);
    }
    VelmoraMainComponent& main() { return *content->getMainComponent(); }

    // The default preset is loaded on the message thread: the message loop runs (here) while
    // a note is sent now and then, until it is heard; then the note is ended.
    void playUntilHeard(juce::AudioBuffer<float>& buffer)
    {
        int block = 0;
        const bool heard = pumpUntil([&] {
            juce::MidiBuffer midi;
            if (block++ % 16 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
            buffer.clear();
            processor->processBlock(buffer, midi);
            return blockPeak(buffer, 1) > 0.0f;
        });
        int32_t parts = -1;
        main().getWorkspace()->getRenderEngine()->getPartCount(&parts);
        ASSERT_TRUE(heard) << "the default preset never played: " << parts << " parts, "
                           << main().getWorkspace()->getStripCount() << " strips, preset of "
                           << velmora_plugin_test::defaultPresetFile().getSize() << " bytes at "
                           << velmora_plugin_test::defaultPresetFile().getFullPathName();
        juce::MidiBuffer off;
        off.addEvent(juce::MidiMessage::allNotesOff(1), 0);
        for (int i = 0; i < 8; ++i) {
            buffer.clear();
            processor->processBlock(buffer, off);
            off.clear();
        }
    }
};

TEST_F(MainContentProcessor, OneOutputChannelGetsTheNoteAndNothingIsWrittenPastIt)
{
    constexpr int kFrames = 256;
    constexpr int kGuard = 64;
    processor->setPlayConfigDetails(1, 1, 48000.0, kFrames);
    processor->prepareToPlay(48000.0, kFrames);
    ASSERT_TRUE(main().isEngineStarted());
    // The pitch is read from every block in a row: rendered as offline, none is given up to
    // another thread's hold on the render lock.
    processor->setNonRealtime(true);

    // One channel with guard samples behind it; the buffer refers to the host's memory.
    std::vector<float> memory(kFrames + kGuard, 0.0f);
    float* channels[1] = {memory.data()};
    {
        juce::AudioBuffer<float> warmUp(channels, 1, kFrames);
        playUntilHeard(warmUp);
    }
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

// The host says how it processes. A live host's block never waits on the render lock another
// thread keeps: it ramps down to silence at once. An offline host's block (an export) waits
// for the lock and is the sound.
TEST_F(MainContentProcessor, ALiveHostsBlockIsSilenceAtOnceWhileTheRenderLockIsKeptAnOfflineHostsWaitsForIt)
{
    constexpr int kFrames = 256;
    processor->prepareToPlay(48000.0, kFrames);
    juce::AudioBuffer<float> buffer(4, kFrames);
    playUntilHeard(buffer);
    QMRenderEngine* engine = main().getWorkspace()->getRenderEngine();
    EXPECT_TRUE(engine->isLiveRendering()) << "a host plays live until it says otherwise";
    QMLocker* renderLock = engine->getRenderLock();

    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "live");
        processor->setNonRealtime(offline);
        EXPECT_EQ(engine->isLiveRendering(), !offline);
        juce::MidiBuffer on;
        on.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
        for (int i = 0; i < 4; ++i) {
            buffer.clear();
            processor->processBlock(buffer, on);
            on.clear();
        }
        ASSERT_GT(blockPeak(buffer, 2), 0.0f) << "the note sounds";
        const int64_t busyBefore = engine->getBusyBlockCount();

        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::thread holder([&] {
            renderLock->lock();
            held.store(true);
            while (!released.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            renderLock->unlock();
        });
        while (!held.load())
            std::this_thread::yield();
        std::future<float> block = std::async(std::launch::async, [&] {
            juce::MidiBuffer none;
            buffer.clear();
            processor->processBlock(buffer, none);
            // The second half: a busy block's ramp down to silence is over well before it.
            float p = 0.0f;
            for (int c = 0; c < 2; ++c)
                p = std::max(p, buffer.getMagnitude(c, kFrames / 2, kFrames / 2));
            return p;
        });
        // A live block that waited would wait until the release: that is reported, then the
        // lock is let go. An offline block is still waiting well past the live patience.
        const auto waited = block.wait_for(offline ? std::chrono::milliseconds(30) : std::chrono::milliseconds(20000));
        released.store(true);
        holder.join();
        const float peak = block.get();
        if (offline) {
            EXPECT_EQ(waited, std::future_status::timeout) << "the offline block did not wait for the lock";
            EXPECT_GT(peak, 0.0f);
            EXPECT_EQ(engine->getBusyBlockCount(), busyBefore);
        } else {
            EXPECT_EQ(waited, std::future_status::ready) << "the live block waited for the lock";
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(engine->getBusyBlockCount(), busyBefore + 1);
        }
    }
}

TEST_F(MainContentProcessor, ReleaseFromAHostThreadReturnsWhileTheMessageThreadIsBusyAndSavesThere)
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
    EXPECT_FALSE(main().isSettingsSaved()) << "window work belongs to the message thread";
    ASSERT_TRUE(pumpUntil([&] { return main().isSettingsSaved(); }));
    // The release saves; it shuts nothing down (no population window closes at a suspend).
    EXPECT_FALSE(main().isShutDownDone());

    // Processing starts again after the release.
    processor->prepareToPlay(44100.0, 128);
    juce::AudioBuffer<float> buffer(4, 128);
    playUntilHeard(buffer);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 69, 0.8f), 0);
    float loudest = 0.0f;
    for (int block = 0; block < 40; ++block) {
        buffer.clear();
        processor->processBlock(buffer, midi);
        midi.clear();
        loudest = std::max(loudest, blockPeak(buffer, 2));
    }
    EXPECT_GT(loudest, 0.1f);
}

TEST_F(MainContentProcessor, ResetFromTheAudioMenuWhileTheHostRendersLeavesItPlaying)
{
    constexpr int kFrames = 128;
    processor->prepareToPlay(48000.0, kFrames);
    {
        juce::AudioBuffer<float> warmUp(4, kFrames);
        playUntilHeard(warmUp);
    }

    // The host renders without pause, holding a note; every block it finds the note sounding
    // or (right after a reset, which ends every voice) silent, never anything else.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> sounding{0};
    std::atomic<bool> sane{true};
    std::thread host([&] {
        juce::AudioBuffer<float> buffer(4, kFrames);
        int n = 0;
        while (!stop.load()) {
            juce::MidiBuffer midi;
            if (n++ % 8 == 0) {
                // The key struck again, as a player does after a reset silenced it.
                midi.addEvent(juce::MidiMessage::noteOff(1, 69), 0);
                midi.addEvent(juce::MidiMessage::noteOn(1, 69, 0.8f), 1);
            }
            buffer.clear();
            processor->processBlock(buffer, midi);
            const float p = blockPeak(buffer, 2);
            if (!std::isfinite(p) || p > 1.0f)
                sane.store(false);
            if (p > 0.1f)
                sounding.fetch_add(1);
            blocks.fetch_add(1);
        }
    });

    // The message thread resets through the command, as the menu item does, several times,
    // each time after the host has rendered on and heard the note again.
    juce::ApplicationCommandManager* commands = main().getCommandManager();
    constexpr int kResetCommand = 16387;
    int resets = 0;
    bool soundBeforeEach = true;
    for (; resets < 5 && soundBeforeEach; ++resets) {
        const int before = sounding.load();
        soundBeforeEach = pumpUntil([&] { return sounding.load() > before + 4; });
        if (soundBeforeEach) {
            EXPECT_TRUE(commands->invokeDirectly(kResetCommand, false));
        }
    }
    const int afterResets = sounding.load();
    const bool soundAfter = pumpUntil([&] { return sounding.load() > afterResets + 4; });
    stop.store(true);
    host.join();
    EXPECT_TRUE(soundBeforeEach) << "no sound before reset " << resets;
    EXPECT_TRUE(soundAfter) << "audio goes on after the resets";
    EXPECT_TRUE(sane.load()) << "a block held something other than the note";
    EXPECT_GT(blocks.load(), 0);
}

} // namespace
