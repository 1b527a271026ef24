// The audio-thread callbacks allocate and free nothing: called directly with MIDI queued,
// and on real streams with a real engine behind them, counted on the callback threads
// themselves. Queueing a MIDI message on the MIDI thread allocates nothing either.

#include <optional>

#include <gtest/gtest.h>

#include "EngineLink.h"
#include "support/AllocationCounter.h"

namespace {

using namespace velmora_device_test;
using velmora_test::AllocationCounter;

class CallbackAllocations : public SettingsFixture {
protected:
    void SetUp() override
    {
        if (!velmora_test::kCountsAllocations)
            GTEST_SKIP() << "heap calls are not counted in sanitizer builds";
        SettingsFixture::SetUp();
    }
};

TEST_F(CallbackAllocations, QueueingAndDrainingMidiThroughTheCallbacksAllocatesNothing)
{
    QMAppMediaDeviceManager manager(settings.get());
    Recorder recorder;
    recorder.attach(manager);
    manager.openDevices(); // no scan, no stream: the output blocks carry the MIDI
    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < 400; ++i)
        messages.push_back(i % 40 == 0 ? sysex(100) : juce::MidiMessage(0x90, i % 128, 1 + i % 127));
    messages.push_back(sysex(300)); // dropped: longer than a block
    std::vector<float> buffer(256 * 2);

    AllocationCounter counter(AllocationCounter::Scope::kThisThread);
    for (int round = 0; round < 4; ++round) {
        for (const juce::MidiMessage& message : messages)
            manager.handleIncomingMidiMessage(nullptr, message); // beyond the queue: dropped
        for (int i = 0; i < 20; ++i) {
            QMAppMediaDeviceManager::outputStreamCallback(nullptr, buffer.data(), 256, nullptr, 0, &manager);
            QMAppMediaDeviceManager::inputStreamCallback(buffer.data(), nullptr, 256, nullptr, 0, &manager);
        }
    }
    counter.stop();
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.frees(), 0);
    EXPECT_GT(recorder.midiCalls.load(), 20u);
    EXPECT_GT(manager.getDroppedMidiMessageCount(), 0);
}

// Counts on each stream's own thread, from its 20th block to its 2000th, while the engine
// renders and MIDI keeps arriving.
class CountingEngine {
public:
    static constexpr int kFirst = 20;
    static constexpr int kLast = 2000;

    struct Window {
        std::atomic<int> calls{0};
        std::optional<AllocationCounter> counter;
        std::atomic<bool> done{false};
        long allocations = -1;
        long frees = -1;

        // On the stream's thread, at the start of each call.
        void tick()
        {
            const int n = calls.fetch_add(1) + 1;
            if (n == kFirst)
                counter.emplace(AllocationCounter::Scope::kThisThread);
            if (n == kLast) {
                counter->stop();
                allocations = counter->allocations();
                frees = counter->frees();
                done.store(true);
            }
        }
    };

    void attach(QMAppMediaDeviceManager& manager)
    {
        manager.setAudioInHandler(&CountingEngine::audioIn, this);
        manager.setAudioOutHandler(&CountingEngine::audioOut, this);
        manager.setMidiDataHandler(&CountingEngine::midiData, this);
    }

    QMRenderEngine* engine = nullptr;
    Window input;
    Window output;
    std::atomic<int> midiCalls{0};

private:
    static void audioIn(void* context, const float* in, int channels, int frames)
    {
        auto* self = static_cast<CountingEngine*>(context);
        self->input.tick();
        int32_t done = 0;
        self->engine->writeInput(in, channels, frames, &done);
    }
    static void audioOut(void* context, float* out, int, int frames)
    {
        auto* self = static_cast<CountingEngine*>(context);
        self->output.tick();
        int32_t done = 0;
        self->engine->render(out, 0, frames, &done);
    }
    static void midiData(void* context, const unsigned char* bytes, int, int count)
    {
        auto* self = static_cast<CountingEngine*>(context);
        self->engine->processMidiData(bytes, count);
        self->midiCalls.fetch_add(1);
    }
};

TEST_F(CallbackAllocations, RealStreamsWithAnEngineBehindThemAllocateNothingOnTheirThreads)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    EngineLink link(1024); // sets the engine up; its pairs are replaced below
    link.start(manager);
    CountingEngine counting;
    counting.engine = &link.engine;
    counting.attach(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_TRUE(manager.isInputStreamOpen());

    const juce::MidiMessage on(0x90, 69, 100);
    const juce::MidiMessage off(0x80, 69, 0);
    const juce::MidiMessage controller(0xB0, 1, 64);
    int sent = 0;
    ASSERT_TRUE(waitFor([&] {
        // Notes and controllers keep coming while the windows are open.
        manager.handleIncomingMidiMessage(nullptr, sent % 3 == 0 ? on : sent % 3 == 1 ? controller : off);
        ++sent;
        return counting.input.done.load() && counting.output.done.load();
    }));
    manager.closeDevices();

    EXPECT_GT(counting.midiCalls.load(), 0);
    EXPECT_EQ(counting.input.allocations, 0);
    EXPECT_EQ(counting.input.frees, 0);
    EXPECT_EQ(counting.output.allocations, 0);
    EXPECT_EQ(counting.output.frees, 0);
}

} // namespace
