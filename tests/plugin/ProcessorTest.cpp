// The processor against a recording content: the order and arguments of the sink calls, the
// cutting of a block at event times (its input handed over whole before the first stretch),
// MIDI of any amount kept in order, the channels it zeroes, blocks with no outputs, callbacks
// cleared by releaseResources, and the parameter calls.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/VelmoraAudioProcessor.h"

namespace {

using namespace quillmere;

// One recorded sink call. Which fields carry meaning depends on kind: a MIDI call leaves channels
// and frames at 0 and fills bytes, an audio call leaves bytes empty.
struct Call {
    char kind; // 'm' MIDI, 'i' audio in, 'o' audio out
    int channels;
    int frames;
    std::vector<unsigned char> bytes;
    // Sample 0 of channel 0, copied during the 'i' call because the output sink later overwrites
    // the same buffer; 0 for the other kinds.
    float firstInput;
};

// Stands in for the real content and logs each sink call in order. The callbacks are lambdas
// without captures, so they reach the log only through the context pointer, which is this object;
// it must stay alive and in place while the processor may still call them.
class RecordingContent : public VelmoraPluginContent {
public:
    void setAudioFormat(const QMAudioFormat& f) override { format = f; }
    void startEngineOnce() override { ++starts; }
    VelmoraMidiDataCallback getMidiDataCallback(void** context) override
    {
        *context = this;
        // The bytes are copied into the log, as the pointer is only used during the call. A length
        // of 0 is recorded too, as a call with empty bytes.
        return [](void* c, const unsigned char* bytes, int count, int n) {
            EXPECT_EQ(count, 1);
            static_cast<RecordingContent*>(c)->calls.push_back({'m', 0, 0, {bytes, bytes + n}, 0.0f});
        };
    }
    VelmoraAudioCallback getAudioInCallback(void** context) override
    {
        *context = this;
        return [](void* c, float** channels, int n, int frames) {
            // Reads channels[0][0], so the input hand-over must have at least one channel and one
            // frame.
            static_cast<RecordingContent*>(c)->calls.push_back({'i', n, frames, {}, channels[0][0]});
        };
    }
    VelmoraAudioCallback getAudioOutCallback(void** context) override
    {
        *context = this;
        return [](void* c, float** channels, int n, int frames) {
            // The constant 0.5 marks what the sink wrote, so a test can tell it from input left in
            // the buffer and from channels the processor zeroed.
            for (int ch = 0; ch < n; ++ch)
                for (int i = 0; i < frames; ++i)
                    channels[ch][i] = 0.5f;
            static_cast<RecordingContent*>(c)->calls.push_back({'o', n, frames, {}, 0.0f});
        };
    }
    bool hasRenderEngine() const override { return engine; }
    juce::String getHostParameterName(int i) const override { return "name " + juce::String(i); }
    juce::String getHostParameterText(int i) const override { return "text " + juce::String(i); }
    // The index must lie in 0 to 31, the bounds of values.
    float getHostParameter(int i) const override { return values[i]; }
    // The value comes first here, while the processor's setHostParameter takes the index first. An
    // index outside the array stores nothing but still counts in sets.
    void setHostParameter(float value, int i) override
    {
        if (i >= 0 && i < 32)
            values[i] = value;
        ++sets;
    }
    void saveSettings() override { ++saves; }
    juce::Component* getComponent() override { return nullptr; }

    QMAudioFormat format;
    int starts = 0;
    int saves = 0;
    int sets = 0;
    bool engine = true;
    float values[32] = {};
    std::vector<Call> calls;
};

// Keeps a raw pointer to the content, taken before ownership moves into the processor; it is valid
// only as long as processor lives.
struct Rig {
    Rig()
    {
        auto owned = std::make_unique<RecordingContent>();
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
    }
    // One letter per call, so the order of a whole block compares as a string such as "imo".
    std::string kinds() const
    {
        std::string s;
        for (const Call& c : content->calls)
            s += c.kind;
        return s;
    }
    RecordingContent* content;
    std::unique_ptr<VelmoraAudioProcessor> processor;
};

TEST(Processor, PrepareSetsTheFormatAndStartsOnceAndSinksRunInMidiOutInOrder)
{
    Rig rig;
    rig.processor->prepareToPlay(48000.0, 512);
    rig.processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(rig.content->starts, 2); // the content keeps it to once
    EXPECT_EQ(rig.content->format.outputRate, 48000.0);
    EXPECT_EQ(rig.content->format.blockSize, 512);
    EXPECT_EQ(rig.content->format.outputChannels, 2);
    EXPECT_EQ(rig.content->format.inputChannels, 2);

    // Four channels carry the inputs in, and the outputs come back in the first two of the same
    // buffer.
    juce::AudioBuffer<float> buffer(4, 512);
    for (int c = 0; c < 4; ++c)
        buffer.clear(c, 0, 512);
    // Two markers: 0.25 must turn up as the input call's first sample, and 0.75 on channel 3 must
    // be gone after the block.
    buffer.setSample(0, 0, 0.25f);
    buffer.setSample(3, 10, 0.75f);
    juce::MidiBuffer midi;
    rig.processor->processBlock(buffer, midi);
    EXPECT_EQ(rig.kinds(), "imo");
    EXPECT_EQ(rig.content->calls[0].channels, 4);
    EXPECT_EQ(rig.content->calls[0].frames, 512);
    EXPECT_EQ(rig.content->calls[0].firstInput, 0.25f);
    EXPECT_TRUE(rig.content->calls[1].bytes.empty()) << "handed over empty as well";
    EXPECT_EQ(rig.content->calls[2].channels, 2);
    // Outputs written by the sink; inputs 2 and 3 beyond the outputs zeroed.
    EXPECT_EQ(buffer.getSample(1, 100), 0.5f);
    EXPECT_EQ(buffer.getSample(3, 10), 0.0f);
    EXPECT_EQ(buffer.getSample(2, 0), 0.0f);
}

TEST(Processor, TheBlockIsCutAtEventTimesAndNoMidiIsDropped)
{
    Rig rig;
    rig.processor->prepareToPlay(44100.0, 1024);
    juce::AudioBuffer<float> buffer(4, 1024);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    // 100 controllers at frame 300: 300 bytes, more than one hand-over holds.
    for (int i = 0; i < 100; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, i), 300);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 900);
    rig.processor->processBlock(buffer, midi);

    std::vector<unsigned char> all;
    std::vector<int> frames;
    // MIDI bytes are joined across calls, so the test fixes their order and the 256-byte limit but
    // not where the 300 bytes are split.
    for (const Call& c : rig.content->calls) {
        if (c.kind == 'm')
            all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        if (c.kind == 'o')
            frames.push_back(c.frames);
        if (c.kind == 'i')
            EXPECT_EQ(c.frames, 1024) << "the block's input goes in whole";
        EXPECT_LE(c.bytes.size(), 256u);
    }
    // Velocity 0.5 becomes 64 (0.5 * 127 = 63.5, rounded); a note-off made without a velocity
    // carries 0.
    std::vector<unsigned char> expected = {0x90, 60, 64};
    for (int i = 0; i < 100; ++i)
        expected.insert(expected.end(), {0xB0, 20, static_cast<unsigned char>(i)});
    expected.insert(expected.end(), {0x80, 60, 0});
    EXPECT_EQ(all, expected);
    // Cuts at 300 and 900 give 300, 900 - 300 = 600 and 1024 - 900 = 124. The event at frame 0
    // makes no empty stretch before it.
    EXPECT_EQ(frames, (std::vector<int>{300, 600, 124}));
    // The block's input first, whole (a stretch that ends inside a quantum finds the rest of
    // the quantum's input there); then each stretch: its MIDI, then out.
    EXPECT_EQ(rig.kinds(), "i" "mo" "mmo" "mo");
}

TEST(Processor, LongSystemExclusiveMessagesGoOverWhole)
{
    Rig rig;
    rig.processor->prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> buffer(4, 256);
    std::vector<unsigned char> body(600, 0x11);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::createSysExMessage(body.data(), static_cast<int>(body.size())), 5);
    rig.processor->processBlock(buffer, midi);
    // A message split over several calls would leave the longest one below 602, so this also shows
    // that a single long message may exceed the 256 bytes that bound the hand-overs of short ones.
    size_t longest = 0;
    for (const Call& c : rig.content->calls)
        longest = std::max(longest, c.bytes.size());
    EXPECT_EQ(longest, 602u); // F0, 600 bytes, F7
}

TEST(Processor, NothingHappensWithoutOutputsOrCallbacks)
{
    Rig rig;
    juce::AudioBuffer<float> buffer(4, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    rig.processor->processBlock(buffer, midi); // before prepareToPlay
    EXPECT_TRUE(rig.content->calls.empty());

    rig.processor->prepareToPlay(44100.0, 64);
    rig.processor->releaseResources();
    // Releasing saves the settings, once for the one release so far.
    EXPECT_EQ(rig.content->saves, 1);
    rig.processor->processBlock(buffer, midi); // after releaseResources
    EXPECT_TRUE(rig.content->calls.empty());

    rig.processor->prepareToPlay(44100.0, 64);
    rig.processor->processBlock(buffer, midi);
    EXPECT_EQ(rig.kinds(), "imo");

    // Drops the "imo" just recorded, so that an empty log below speaks for the next block alone.
    rig.content->calls.clear();
    // The callbacks of the last prepareToPlay are still in place, so only the missing outputs can
    // keep the sinks from being called.
    rig.processor->setPlayConfigDetails(4, 0, 44100.0, 64); // a block with no outputs
    rig.processor->processBlock(buffer, midi);
    EXPECT_TRUE(rig.content->calls.empty());
}

TEST(Processor, ParametersGoToTheContentAndNeedAnEngine)
{
    Rig rig;
    EXPECT_EQ(rig.processor->getHostParameterCount(), 32);
    rig.processor->setHostParameter(4, 0.3f);
    EXPECT_FLOAT_EQ(rig.processor->getHostParameter(4), 0.3f);
    // 32 is the first index past the last parameter and reads as 0.
    EXPECT_EQ(rig.processor->getHostParameter(32), 0.0f);
    EXPECT_EQ(rig.processor->getHostParameterName(4), "name 4");
    EXPECT_EQ(rig.processor->getHostParameterText(4), "text 4");
    // The content still stores 0.3 for parameter 4, so the 0 read below shows that the processor
    // goes by hasRenderEngine and not by the stored value.
    rig.content->engine = false;
    EXPECT_EQ(rig.processor->getHostParameterCount(), 0);
    EXPECT_EQ(rig.processor->getHostParameter(4), 0.0f);

    // With no content at all, reads give 0 or an empty name and a write has no effect.
    VelmoraAudioProcessor empty(nullptr);
    EXPECT_EQ(empty.getHostParameterCount(), 0);
    EXPECT_EQ(empty.getHostParameterName(1), "");
    empty.setHostParameter(1, 0.5f);
    EXPECT_EQ(empty.getHostParameter(1), 0.0f);
}

} // namespace
