/*
 * Fits one main component to the calls a plug-in host makes. MIDI goes straight to the workspace's
 * sink, while audio passes through two static sinks that limit input channels and, for a host with
 * too few outputs, render into spare buffers first. Parameter moves either set a value at once or,
 * during learning, wait in the inbox until the timer drains it on the message thread.
 * setAudioFormat must come before audio runs, since it sets the channel counts and the spare
 * buffers that the sinks read.
 */
#include "plugin/VelmoraMainContent.h"

#include <algorithm>

#include "app/VelmoraMainComponent.h"
#include "plugin/VelmoraStateChunk.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMMidiMappingComponent.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace quillmere {

VelmoraMainContent::VelmoraMainContent(bool effectForm) : main(std::make_unique<VelmoraMainComponent>(false))
{
    main->setEffectForm(effectForm);
    // The context stored here serves all three workspace sinks. Those the two audio getters hand
    // back are dropped, so this relies on the workspace giving the same one each time.
    midiSink = main->getMidiDataCallback(&workspaceContext);
    void* context = nullptr;
    workspaceIn = main->getAudioInCallback(&context);
    workspaceOut = main->getAudioOutCallback(&context);
    // Stays null without a workspace, and the live-rendering and callback-bracket calls then do
    // nothing.
    if (QMRenderEngineDisplayComponent* workspace = main->getWorkspace())
        engine = workspace->getRenderEngine();
    // A host plays live until it says it renders offline.
    setLiveProcessing(true);
    startTimer(kLearnPollMs);
}

void VelmoraMainContent::setLiveProcessing(bool live)
{
    if (engine != nullptr)
        engine->setLiveRendering(live);
}

void VelmoraMainContent::beginHostCallback()
{
    if (engine != nullptr)
        engine->beginCallback();
}

void VelmoraMainContent::endHostCallback()
{
    if (engine != nullptr)
        engine->endCallback();
}

VelmoraMainContent::~VelmoraMainContent()
{
    // The order matters: the timer stops before main goes, since its callback uses main. Clearing
    // alive turns a save still waiting in the message queue into a no-op, which is why the
    // settings are then saved directly, while the component still exists.
    stopTimer();
    liveness->alive = false;
    // What changed since the last suspend (or everything, for an instance never suspended).
    main->saveSettings();
    main.reset();
}

namespace {

bool sameFormat(const QMAudioFormat& a, const QMAudioFormat& b)
{
    return a.inputRate == b.inputRate && a.outputRate == b.outputRate && a.blockSize == b.blockSize
           && a.inputChannels == b.inputChannels && a.inputLayout == b.inputLayout
           && a.inputFormat == b.inputFormat && a.outputChannels == b.outputChannels
           && a.outputLayout == b.outputLayout && a.outputFormat == b.outputFormat;
}

} // namespace

void VelmoraMainContent::setAudioFormat(const QMAudioFormat& format)
{
    QMAudioFormat accepted = format;
    // Clamped before the comparison below, so a host that repeats an oversized request still
    // matches the applied format. The lower bound of 1 on the block size also keeps spareFrames
    // positive, which the chunk loop in audioOutSink needs in order to advance.
    accepted.inputChannels = std::clamp(format.inputChannels, 0, QMRenderEngine::kMaxInputChannels);
    accepted.blockSize = std::clamp(format.blockSize, 1, QMRenderEngine::kMaxBlockSize);
    // A host resumes with the format it suspended with: the running engine keeps it. Setting
    // it again would stop and restart the engine's run, and the voices sounding then would
    // not take the next note on their key.
    if (formatApplied && sameFormat(accepted, appliedFormat))
        return;
    main->setAudioFormat(accepted);
    appliedFormat = accepted;
    formatApplied = true;
    inputChannels = accepted.inputChannels;
    outputChannels = accepted.outputChannels;
    spareFrames = accepted.blockSize;
    // Sized here so that the sink finds its room ready and need not allocate. assign can move the
    // storage, so no audio callback may run during this call.
    for (std::vector<float>& channel : spareOutput)
        channel.assign(static_cast<size_t>(spareFrames), 0.0f);
}

void VelmoraMainContent::startEngineOnce()
{
    main->startEngineOnce();
}

VelmoraMidiDataCallback VelmoraMainContent::getMidiDataCallback(void** context)
{
    *context = workspaceContext;
    return midiSink;
}

VelmoraAudioCallback VelmoraMainContent::getAudioInCallback(void** context)
{
    *context = this;
    return &VelmoraMainContent::audioInSink;
}

VelmoraAudioCallback VelmoraMainContent::getAudioOutCallback(void** context)
{
    *context = this;
    return &VelmoraMainContent::audioOutSink;
}

void VelmoraMainContent::audioInSink(void* context, float** channels, int channelCount, int frames)
{
    auto* self = static_cast<VelmoraMainContent*>(context);
    // With a format of one input and a host passing two, only the first is handed on; with none,
    // the workspace's input sink is not called at all.
    const int n = std::min(channelCount, self->inputChannels);
    if (n > 0 && frames > 0)
        self->workspaceIn(self->workspaceContext, channels, n, frames);
}

void VelmoraMainContent::audioOutSink(void* context, float** channels, int channelCount, int frames)
{
    auto* self = static_cast<VelmoraMainContent*>(context);
    if (channelCount <= 0 || frames <= 0)
        return;
    // Enough channels: the workspace renders straight into the host's buffers, without a copy.
    if (channelCount >= self->outputChannels) {
        self->workspaceOut(self->workspaceContext, channels, channelCount, frames);
        return;
    }
    if (self->spareFrames <= 0)
        return;
    // The host may ask for more frames than the spare buffers hold, so the block is rendered in
    // pieces: 1200 frames with 512 spare become 512, 512 and 176, each copied to its own offset. A
    // mono host gets the first spare channel and the second is discarded.
    for (int start = 0; start < frames; start += self->spareFrames) {
        const int n = std::min(self->spareFrames, frames - start);
        float* spare[2] = {self->spareOutput[0].data(), self->spareOutput[1].data()};
        self->workspaceOut(self->workspaceContext, spare, 2, n);
        for (int c = 0; c < channelCount; ++c)
            std::copy(spare[c], spare[c] + n, channels[c] + start);
    }
}

bool VelmoraMainContent::hasRenderEngine() const
{
    return main->getWorkspace() != nullptr && main->getWorkspace()->getRenderEngine() != nullptr;
}

juce::String VelmoraMainContent::getHostParameterName(int index) const
{
    return main->getHostParameterName(index);
}

juce::String VelmoraMainContent::getHostParameterText(int index) const
{
    return main->getHostParameterText(index);
}

float VelmoraMainContent::getHostParameter(int index) const
{
    double value = 0.0;
    // A missing engine and a lookup that does not report kStatusDone both read as 0.
    if (!hasRenderEngine()
        || main->getWorkspace()->getRenderEngine()->getParameterManager()->getParameterValue(index, &value)
               != kStatusDone)
        return 0.0f;
    return static_cast<float>(value);
}

void VelmoraMainContent::setHostParameter(float value, int index)
{
    QMRenderEngineDisplayComponent* workspace = main->getWorkspace();
    if (workspace == nullptr || workspace->getRenderEngine() == nullptr)
        return;
    // While controllers are learned, a moved host parameter is what is learned, never a value.
    if (workspace->getMidiMappingMode() == QMMidiMappingComponent::kModeController) {
        // The range is checked before queueing, so the learning side only sees valid slots. The
        // result of put is ignored: with the inbox full, the move is lost and the host's thread
        // carries on.
        if (index >= 0 && index < kHostParameterCount)
            inbox.put(index, juce::Time::getMillisecondCounterHiRes());
        return;
    }
    if (index >= 0 && index < kHostParameterCount)
        workspace->getRenderEngine()->getParameterManager()->setParameterValue(index, static_cast<double>(value));
}

void VelmoraMainContent::learnFromArrivedMoves()
{
    QMRenderEngineDisplayComponent* workspace = main->getWorkspace();
    int index = 0;
    double arrivalMs = 0.0;
    // Runs until the inbox is empty. A move the window refuses is used up too, not kept for a
    // later window; an accepted one is offered to every strip.
    while (inbox.take(index, arrivalMs)) {
        if (!window.accept(index, arrivalMs))
            continue;
        for (int s = 0; s < workspace->getStripCount(); ++s)
            if (QMMidiMappingComponent* strip = workspace->getStrip(s))
                strip->bindHostParameter(index);
    }
}

void VelmoraMainContent::saveSettings()
{
    // exchange returns the earlier value, so of several calls made before the posted save runs,
    // only the first posts.
    if (savePending.exchange(true))
        return;
    // The liveness record is made on the message thread and read only there.
    std::shared_ptr<Liveness> guard = liveness;
    VelmoraMainComponent* component = main.get();
    std::atomic<bool>* pending = &savePending;
    // The lambda holds its own share of the liveness record, which therefore outlives the content.
    // The component and the flag are plain pointers into the content, so alive has to be tested
    // before either is touched.
    juce::MessageManager::callAsync([guard, component, pending] {
        if (!guard->alive)
            return;
        // Cleared first: a suspend that comes while this one writes is saved after it.
        pending->store(false);
        component->saveSettings();
    });
}

juce::Component* VelmoraMainContent::getComponent()
{
    return main.get();
}

std::vector<uint8_t> VelmoraMainContent::getState()
{
    QMRenderMgrComponent* bar = main->getPresetBar();
    if (bar == nullptr)
        return {};
    juce::File selected;
    // presetToKeep also fills in selected, so it has to run before the path is read in the next
    // statement.
    const std::vector<uint8_t> preset = bar->presetToKeep(selected);
    return VelmoraStateChunk::pack(preset, selected.getFullPathName().toStdString());
}

void VelmoraMainContent::setState(const uint8_t* bytes, size_t length)
{
    QMRenderMgrComponent* bar = main->getPresetBar();
    VelmoraStateChunk::Contents contents;
    // The bytes are parsed before anything is changed, so a chunk that cannot be read leaves the
    // instance as it was.
    if (bar == nullptr || !VelmoraStateChunk::read(bytes, length, contents))
        return;
    QMRenderEngineDisplayComponent* workspace = main->getWorkspace();
    // Has to come before restorePreset, which replaces the parts these windows are working on.
    if (workspace != nullptr && workspace->getPopulationWindowCount() > 0)
        main->recoverUnsavedPopulations();
    const juce::File selected = contents.selectedPreset.empty()
                                    ? juce::File()
                                    : juce::File(juce::String::fromUTF8(contents.selectedPreset.c_str()));
    // The host plays its next block as soon as this returns: the engine's worker builds the
    // restored parts meanwhile, and a note played before they are there would go to the
    // parts they replace and be lost.
    if (bar->restorePreset(contents.preset, selected) && workspace != nullptr)
        workspace->awaitPresetParts(kRestoreWaitLimitMs);
}

void VelmoraMainContent::closeOpenWindows()
{
    QMDialogs::closeEverythingOf(main.get());
}

} // namespace quillmere
