#pragma once
// The plug-in's content until the main component takes its place: a render engine of its
// own with one part playing a sine voice patch, its MIDI mapped on every channel and the
// host parameters driving the part's parameter controls, the three sinks the processor feeds,
// host-parameter learning onto armed controls, and a small view for the editor. It stands
// where the main component will stand and answers the same seam (VelmoraPluginContent), so
// the processor, the editor and the VST 2 entry layer do not change when it is replaced.
//
// Threads: as VelmoraPluginContent says. Built and destroyed on the message thread. The
// sinks run on the host's audio thread and never allocate, log, lock or wait.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/VelmoraHostParameterLearn.h"
#include "plugin/VelmoraPluginContent.h"

namespace quillmere {

class QMRenderEngine;

class VelmoraEngineContent : public VelmoraPluginContent, private juce::Timer {
public:
    // How long startEngineOnce waits for the worker thread to load the part's patch.
    static constexpr int kPatchLoadWaitMs = 5000;
    static constexpr int kLearnPollMs = 10;

    explicit VelmoraEngineContent(const juce::String& productName = "Velmora");
    ~VelmoraEngineContent() override;

    void setAudioFormat(const QMAudioFormat& format) override;
    void startEngineOnce() override;
    VelmoraMidiDataCallback getMidiDataCallback(void** context) override;
    VelmoraAudioCallback getAudioInCallback(void** context) override;
    VelmoraAudioCallback getAudioOutCallback(void** context) override;

    bool hasRenderEngine() const override { return engine != nullptr; }
    juce::String getHostParameterName(int index) const override;
    juce::String getHostParameterText(int index) const override;
    float getHostParameter(int index) const override;
    void setHostParameter(float value, int index) override;

    void userTriedToCloseWindow() override;
    bool hasSaved() const { return saved.load(std::memory_order_acquire); }

    juce::Component* getComponent() override;

    // Learning (message thread): while on, host parameter moves bind armed controls instead
    // of setting values. Armed controls of the lowest order bind first.
    void setHostParameterLearning(bool on);
    bool isHostParameterLearning() const { return learning.load(std::memory_order_acquire); }
    void armControlForHostParameter(uint16_t controlId, int order);
    int getArmedControlCount() const;
    // Message thread: takes the moves that arrived and learns from them now (the timer
    // does so every kLearnPollMs).
    void learnFromArrivedMoves();

    QMRenderEngine* getRenderEngine() const { return engine.get(); }
    int64_t getPartId() const { return partId.load(std::memory_order_acquire); }
    bool isStarted() const { return started.load(std::memory_order_acquire); }

private:
    struct ArmedControl {
        uint16_t controlId;
        int order;
        bool waiting;
        int hostParameter;
    };

    static void midiSink(void* context, const unsigned char* bytes, int bufferCount, int byteCount);
    static void audioInSink(void* context, float** channels, int channelCount, int frames);
    static void audioOutSink(void* context, float** channels, int channelCount, int frames);
    void timerCallback() override;
    void bindToHostParameter(int index);

    std::unique_ptr<QMRenderEngine> engine;
    std::atomic<bool> started{false};
    std::atomic<int64_t> partId{0};
    std::atomic<bool> saved{false};
    int outputChannels = 2;
    int inputChannels = 0;
    // A host with fewer outputs than the engine renders is given its channels from these.
    std::vector<float> spareOutput[2];
    int spareFrames = 0;

    std::atomic<bool> learning{false};
    VelmoraHostParameterInbox inbox;
    VelmoraHostParameterLearnWindow window;
    std::vector<ArmedControl> armed;

    std::unique_ptr<juce::Component> view;
};

} // namespace quillmere
