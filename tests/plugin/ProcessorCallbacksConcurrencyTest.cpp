// The callback pairs while the host starts and stops processing from its own thread and its
// audio thread keeps calling processBlock: every block calls audio in, MIDI and audio out of
// one and the same prepareToPlay, never a mix of an old and a new one, and no record is
// written while a block reads it (ThreadSanitizer sees any such write).

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "plugin/VelmoraAudioProcessor.h"

namespace {

using namespace quillmere;

// Each prepareToPlay gets callbacks with a context of their own (one of three tags, in
// turn), so a block that mixed two preparations' pairs shows as a tag that changes inside it.
class GenerationContent : public VelmoraPluginContent {
public:
    struct Tag {
        GenerationContent* owner;
    };

    void setAudioFormat(const QMAudioFormat&) override {}
    void startEngineOnce() override {}
    VelmoraMidiDataCallback getMidiDataCallback(void** context) override
    {
        current = &tags[(generation++) % 3];
        *context = current;
        return [](void* c, const unsigned char*, int, int) { static_cast<Tag*>(c)->owner->check(static_cast<Tag*>(c)); };
    }
    // A block's first call: its whole input.
    VelmoraAudioCallback getAudioInCallback(void** context) override
    {
        *context = current;
        return [](void* c, float**, int, int) {
            auto* tag = static_cast<Tag*>(c);
            tag->owner->blockTag = tag;
        };
    }
    VelmoraAudioCallback getAudioOutCallback(void** context) override
    {
        *context = current;
        return [](void* c, float** channels, int n, int frames) {
            auto* tag = static_cast<Tag*>(c);
            tag->owner->check(tag);
            for (int ch = 0; ch < n; ++ch)
                for (int i = 0; i < frames; ++i)
                    channels[ch][i] = 0.25f;
            tag->owner->rendered.fetch_add(1);
        };
    }
    bool hasRenderEngine() const override { return true; }
    juce::String getHostParameterName(int) const override { return {}; }
    juce::String getHostParameterText(int) const override { return {}; }
    float getHostParameter(int) const override { return 0.0f; }
    void setHostParameter(float, int) override {}
    void saveSettings() override {}
    juce::Component* getComponent() override { return nullptr; }

    void check(const Tag* tag)
    {
        if (tag != blockTag)
            mixed.fetch_add(1);
    }

    Tag tags[3] = {{this}, {this}, {this}};
    // Host thread only.
    Tag* current = nullptr;
    int generation = 0;
    // Audio thread only.
    const Tag* blockTag = nullptr;
    std::atomic<int> mixed{0};
    std::atomic<int> rendered{0};
};

TEST(ProcessorCallbacks, BlocksNeverMixPairsOfTwoPreparationsWhileTheHostRestartsProcessing)
{
    auto owned = std::make_unique<GenerationContent>();
    GenerationContent* content = owned.get();
    VelmoraAudioProcessor processor(std::move(owned));
    processor.prepareToPlay(48000.0, 64);

    std::atomic<bool> stop{false};
    std::atomic<int> restarts{0};
    std::thread host([&] {
        // Releases between some preparations: after a release the next preparation writes a
        // record a block may have taken before the release.
        for (int i = 0; !stop.load(); ++i) {
            if (i % 3 == 0)
                processor.releaseResources();
            processor.prepareToPlay(48000.0, 64);
            restarts.fetch_add(1);
        }
    });

    juce::AudioBuffer<float> buffer(4, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 20); // two stretches per block
    while (restarts.load() < 3000 || content->rendered.load() < 6000)
        processor.processBlock(buffer, midi);
    stop.store(true);
    host.join();

    EXPECT_EQ(content->mixed.load(), 0);
    EXPECT_GT(content->rendered.load(), 0);
}

} // namespace
