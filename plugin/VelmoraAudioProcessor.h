#pragma once
// The plug-in's processor: owns its content (the engines and the interface) for its whole
// life, feeds the content's MIDI, audio-in and audio-out sinks from the host's blocks on the
// host's audio thread, and serves the 32 host parameters.
//
// Threads: processBlock runs on the host's audio thread and never allocates, logs, locks or
// waits. prepareToPlay and releaseResources run on the host's thread that starts and stops
// processing; they publish the callback pairs as one record through an atomic pointer, so a
// running processBlock works on one consistent record, and a record is rewritten only while
// it is not the published one. The constructor and the destructor run on the message thread
// (the content builds components).

#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/VelmoraPluginContent.h"

namespace quillmere {

class VelmoraAudioProcessor : public juce::AudioProcessor {
public:
    // Most channels a block is split into; the builds have 4 inputs and 2 outputs.
    static constexpr int kMaxChannels = 8;
    // Bytes of MIDI handed to the MIDI sink in one call; a block with more is handed over
    // in several calls, none dropped.
    static constexpr int kMidiAreaBytes = 256;
    static constexpr int kInputChannels = 4;
    static constexpr int kOutputChannels = 2;

    // Takes ownership of the content (may be null: a processor without content renders
    // nothing and offers no parameters).
    explicit VelmoraAudioProcessor(std::unique_ptr<VelmoraPluginContent> content);
    ~VelmoraAudioProcessor() override;

    const juce::String getName() const override { return "Velmora 1.3"; }
    // Any thread: the samples by which the host's input comes out later through a part
    // that plays it unchanged, for blocks of samplesPerBlock at sampleRate (the engine's
    // figure for the format prepareToPlay hands it). prepareToPlay sets it as the
    // processor's latency.
    static int latencyFor(double sampleRate, int samplesPerBlock);
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    // Audio thread: the content renders live (its blocks due in real time) unless the host
    // renders offline.
    void setNonRealtime(bool isNonRealtime) noexcept override;
    using juce::AudioProcessor::processBlock;
    // Audio thread: the processBlock calls between these belong to one call of the host's (a
    // host block longer than announced, handed over in announced pieces): together they wait
    // for the engine once at most. They nest; a processBlock outside them is a call of its own.
    void beginHostCall();
    void endHostCall();

    const juce::String getInputChannelName(int channelIndex) const override { return juce::String(channelIndex + 1); }
    const juce::String getOutputChannelName(int channelIndex) const override { return juce::String(channelIndex + 1); }
    bool isInputChannelStereoPair(int) const override { return true; }
    bool isOutputChannelStereoPair(int) const override { return true; }
    bool silenceInProducesSilenceOut() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // Message thread: the instance's whole set-up in the host's project (the content's
    // state; empty when there is nothing to keep), and its restore. Settings, banks and
    // preset files stay in the settings folder every instance shares.
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void numChannelsChanged() override {}

    // Host parameters (any thread the host automates from).
    int getHostParameterCount() const;
    juce::String getHostParameterName(int index) const;
    juce::String getHostParameterText(int index) const;
    float getHostParameter(int index) const;
    void setHostParameter(int index, float value);

    VelmoraPluginContent* getContent() const { return content.get(); }

private:
    // The engine's audio format for the host's blocks (the engine takes at most two input
    // channels; the host's further inputs are not read).
    static QMAudioFormat hostFormat(double sampleRate, int samplesPerBlock, int inputChannels);

    struct Callbacks {
        VelmoraMidiDataCallback midi = nullptr;
        void* midiContext = nullptr;
        VelmoraAudioCallback audioIn = nullptr;
        void* audioInContext = nullptr;
        VelmoraAudioCallback audioOut = nullptr;
        void* audioOutContext = nullptr;

        bool operator==(const Callbacks& o) const
        {
            return midi == o.midi && midiContext == o.midiContext && audioIn == o.audioIn
                   && audioInContext == o.audioInContext && audioOut == o.audioOut
                   && audioOutContext == o.audioOutContext;
        }
    };

    // One stretch of the block: MIDI gathered so far, then audio out for frames
    // [start, start + frames) (the block's input went in before the first stretch).
    void runSegment(const Callbacks& callbacks, float* const* outputs, int outputCount, int start, int frames);
    void flushMidi(const Callbacks& callbacks);
    // Audio thread: the published record, counted as in use, or null.
    const Callbacks* takePublished();
    void giveBack(const Callbacks* callbacks);
    std::atomic<int>& usersOf(const Callbacks* callbacks);
    void waitUntilUnused(const Callbacks* callbacks);

    std::unique_ptr<VelmoraPluginContent> content;
    std::array<Callbacks, 2> records;
    std::array<std::atomic<int>, 2> users{};
    std::atomic<const Callbacks*> published{nullptr};
    // Audio thread only.
    unsigned char midiArea[kMidiAreaBytes] = {};
    int midiAreaBytes = 0;
    bool midiHandedInSegment = false;
};

} // namespace quillmere
