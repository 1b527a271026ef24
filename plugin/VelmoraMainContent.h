#pragma once
// The plug-in's content: one whole main component in its plug-in form (no devices, no WAV
// capture), made at construction and kept for the processor's life. The processor's sinks
// are the workspace's, behind two small guards: the engine reads no more input channels than
// its format has, and a host that gives fewer output channels than the engine renders gets
// its channels copied out of spare ones, so nothing is written past the host's buffers.
//
// Threads: as VelmoraPluginContent says. Built and destroyed on the message thread. The
// sinks and the host-parameter calls never allocate, lock or wait. saveSettings comes on
// the host's thread: the save reads the windows and writes the settings store, so it is
// posted to the message thread and runs there while the content still exists (saves asked
// for while one waits are that one); the content saves again as it closes. The
// population windows close only with the content; what they hold unsaved then is kept as
// recovered population files (the main component's destructor writes them).
// While the workspace learns controllers, a host parameter move is stamped with its arrival
// time and put into a lock-free inbox; the message thread takes the moves out, judges them
// by the learn window's rules and binds the strips' armed controls to the moved slot.
// The host's saved state (getState, setState) is made and taken on the message thread.

#include <atomic>
#include <memory>
#include <vector>

#include "plugin/VelmoraHostParameterLearn.h"
#include "plugin/VelmoraPluginContent.h"

namespace quillmere {

class VelmoraMainComponent;
class QMRenderEngine;

class VelmoraMainContent : public VelmoraPluginContent, private juce::Timer {
public:
    static constexpr int kLearnPollMs = 10;
    // Longest a restore waits for the engine to build the restored parts (it takes
    // milliseconds; the limit only keeps a stalled engine from holding the host).
    static constexpr int kRestoreWaitLimitMs = 5000;

    // The effect form's first run plays the starter bank's pass-through in its first part.
    explicit VelmoraMainContent(bool effectForm = false);
    ~VelmoraMainContent() override;

    void setAudioFormat(const QMAudioFormat& format) override;
    void startEngineOnce() override;
    VelmoraMidiDataCallback getMidiDataCallback(void** context) override;
    VelmoraAudioCallback getAudioInCallback(void** context) override;
    VelmoraAudioCallback getAudioOutCallback(void** context) override;
    void setLiveProcessing(bool live) override;
    void beginHostCallback() override;
    void endHostCallback() override;

    bool hasRenderEngine() const override;
    juce::String getHostParameterName(int index) const override;
    juce::String getHostParameterText(int index) const override;
    float getHostParameter(int index) const override;
    // While the workspace learns controllers the value is not applied.
    void setHostParameter(float value, int index) override;

    void saveSettings() override;

    juce::Component* getComponent() override;
    void closeOpenWindows() override;
    // The preset the instance plays (its parts, patches, strips and which parts play) and
    // its selected preset, as VelmoraStateChunk packs them; setState hands them to the
    // preset bar, which loads them at the start-up or at once; loaded at once, they play
    // from the first block the host renders after setState returns. Population windows with
    // unsaved work are kept in the recovered folder before a restore replaces the parts.
    std::vector<uint8_t> getState() override;
    void setState(const uint8_t* bytes, size_t length) override;
    VelmoraMainComponent* getMainComponent() const { return main.get(); }
    // Message thread: learns from the moves that arrived (the timer does so every
    // kLearnPollMs).
    void learnFromArrivedMoves();

private:
    struct Liveness {
        bool alive = true; // message thread only
    };

    void timerCallback() override { learnFromArrivedMoves(); }
    static void audioInSink(void* context, float** channels, int channelCount, int frames);
    static void audioOutSink(void* context, float** channels, int channelCount, int frames);

    std::unique_ptr<VelmoraMainComponent> main;
    std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();
    // A save posted and not yet run.
    std::atomic<bool> savePending{false};
    VelmoraHostParameterInbox inbox;
    VelmoraHostParameterLearnWindow window;
    // The workspace's sinks and their context, fetched once at construction.
    VelmoraMidiDataCallback midiSink = nullptr;
    VelmoraAudioCallback workspaceIn = nullptr;
    VelmoraAudioCallback workspaceOut = nullptr;
    void* workspaceContext = nullptr;
    QMRenderEngine* engine = nullptr;
    // Written by setAudioFormat while the host has processing stopped.
    QMAudioFormat appliedFormat;
    bool formatApplied = false;
    int inputChannels = 0;
    int outputChannels = 2;
    std::vector<float> spareOutput[2];
    int spareFrames = 0;
};

} // namespace quillmere
