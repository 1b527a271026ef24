#include "plugin/VelmoraAudioProcessor.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "dsp/QMSampleConverter.h"
#include "plugin/VelmoraAudioProcessorEditor.h"
#include "synth/engine/QMRenderEngine.h"

namespace quillmere {

VelmoraAudioProcessor::VelmoraAudioProcessor(std::unique_ptr<VelmoraPluginContent> ownedContent)
    : juce::AudioProcessor(
        BusesProperties()
            .withInput("Input", juce::AudioChannelSet::discreteChannels(kInputChannels), true)
            .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      content(std::move(ownedContent))
{
}

VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    published.store(nullptr);
    waitUntilUnused(&records[0]);
    waitUntilUnused(&records[1]);
    content.reset();
}

std::atomic<int>& VelmoraAudioProcessor::usersOf(const Callbacks* callbacks)
{
    return users[callbacks == &records[0] ? 0 : 1];
}

void VelmoraAudioProcessor::waitUntilUnused(const Callbacks* callbacks)
{
    // At most the rest of one block: a block that takes the record after this saw no user
    // finds it unpublished and lets go of it without reading it.
    while (usersOf(callbacks).load() != 0)
        std::this_thread::yield();
}

const VelmoraAudioProcessor::Callbacks* VelmoraAudioProcessor::takePublished()
{
    for (;;) {
        const Callbacks* current = published.load();
        if (current == nullptr)
            return nullptr;
        std::atomic<int>& count = usersOf(current);
        count.fetch_add(1);
        // Still published after being counted: no writer touches it until the count drops.
        if (published.load() == current)
            return current;
        count.fetch_sub(1);
    }
}

void VelmoraAudioProcessor::giveBack(const Callbacks* callbacks)
{
    if (callbacks != nullptr)
        usersOf(callbacks).fetch_sub(1);
}

QMAudioFormat VelmoraAudioProcessor::hostFormat(double sampleRate, int samplesPerBlock, int inputChannels)
{
    QMAudioFormat format;
    format.inputRate = sampleRate;
    format.outputRate = sampleRate;
    format.blockSize = std::clamp(samplesPerBlock, 1, QMRenderEngine::kMaxBlockSize);
    format.inputChannels = std::clamp(inputChannels, 0, QMRenderEngine::kMaxInputChannels);
    format.inputLayout = kSampleLayoutPlanar;
    format.inputFormat = kSampleFormatFloat32;
    format.outputChannels = kOutputChannels;
    format.outputLayout = kSampleLayoutPlanar;
    format.outputFormat = kSampleFormatFloat32;
    return format;
}

int VelmoraAudioProcessor::latencyFor(double sampleRate, int samplesPerBlock)
{
    return QMRenderEngine::latencyFramesFor(hostFormat(sampleRate, samplesPerBlock, kInputChannels));
}

void VelmoraAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    if (content == nullptr)
        return;
    content->setAudioFormat(hostFormat(sampleRate, samplesPerBlock, getTotalNumInputChannels()));
    content->startEngineOnce();
    setLatencySamples(latencyFor(sampleRate, samplesPerBlock));

    Callbacks fresh;
    fresh.midi = content->getMidiDataCallback(&fresh.midiContext);
    fresh.audioIn = content->getAudioInCallback(&fresh.audioInContext);
    fresh.audioOut = content->getAudioOutCallback(&fresh.audioOutContext);
    const Callbacks* current = published.load();
    if (current != nullptr && *current == fresh)
        return; // the published record already says this; it is never rewritten in place
    // The record that is not published is the one to write, once no block that took it
    // before it was replaced is still running on it.
    Callbacks* target = current == &records[0] ? &records[1] : &records[0];
    waitUntilUnused(target);
    *target = fresh;
    published.store(target);
}

void VelmoraAudioProcessor::releaseResources()
{
    // The content's save posts its work to the message thread: nothing here waits, shows a
    // dialog or touches a window, and no population window closes (the host takes the
    // audio up again with the next prepareToPlay).
    if (content != nullptr)
        content->saveSettings();
    published.store(nullptr);
}

void VelmoraAudioProcessor::flushMidi(const Callbacks& callbacks)
{
    if (callbacks.midi != nullptr)
        callbacks.midi(callbacks.midiContext, midiArea, 1, midiAreaBytes);
    midiAreaBytes = 0;
    midiHandedInSegment = true;
}

void VelmoraAudioProcessor::runSegment(const Callbacks& callbacks, float* const* outputs, int outputCount, int start,
                                       int frames)
{
    // The MIDI sink is called for every stretch, with an empty area too, unless the area was
    // already handed over in this stretch and nothing came since.
    if (midiAreaBytes > 0 || !midiHandedInSegment)
        flushMidi(callbacks);
    midiHandedInSegment = false;
    if (frames <= 0)
        return;
    float* out[kMaxChannels];
    for (int c = 0; c < outputCount; ++c)
        out[c] = outputs[c] + start;
    if (callbacks.audioOut != nullptr)
        callbacks.audioOut(callbacks.audioOutContext, out, outputCount, frames);
}

void VelmoraAudioProcessor::setNonRealtime(bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(isNonRealtime);
    if (content != nullptr)
        content->setLiveProcessing(!isNonRealtime);
}

void VelmoraAudioProcessor::beginHostCall()
{
    if (content != nullptr)
        content->beginHostCallback();
}

void VelmoraAudioProcessor::endHostCall()
{
    if (content != nullptr)
        content->endHostCallback();
}

void VelmoraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.setNotClear();
    const int channels = std::min(buffer.getNumChannels(), kMaxChannels);
    const int inputCount = std::min(getTotalNumInputChannels(), channels);
    const int outputCount = std::min(getTotalNumOutputChannels(), channels);
    const int frames = buffer.getNumSamples();
    if (outputCount <= 0)
        return;
    const Callbacks* callbacks = takePublished();
    float* const* data = buffer.getArrayOfWritePointers();

    if (callbacks != nullptr) {
        content->beginHostCallback();
        // The block's whole input goes first (the host has handed it over): a stretch that
        // ends short of a quantum boundary finds the rest of the quantum's input waiting, so
        // the cuts below never change the delay from input to output.
        if (callbacks->audioIn != nullptr && frames > 0) {
            float* in[kMaxChannels];
            for (int c = 0; c < inputCount; ++c)
                in[c] = data[c];
            callbacks->audioIn(callbacks->audioInContext, in, inputCount, frames);
        }
        // The block is cut at every event time, so each event reaches the engine before the
        // audio from its time on is rendered: it sounds within one engine quantum of its
        // place in the block. Events that would overflow the area go over in further calls.
        midiAreaBytes = 0;
        midiHandedInSegment = false;
        int start = 0;
        for (const juce::MidiMessageMetadata event : midiMessages) {
            const int at = juce::jlimit(0, std::max(frames - 1, 0), event.samplePosition);
            if (at > start) {
                runSegment(*callbacks, data, outputCount, start, at - start);
                start = at;
            }
            const int size = event.numBytes;
            if (size <= 0)
                continue;
            if (midiAreaBytes + size > kMidiAreaBytes)
                flushMidi(*callbacks);
            if (size > kMidiAreaBytes) {
                // A long system-exclusive message goes over whole, straight from the host's buffer.
                if (callbacks->midi != nullptr)
                    callbacks->midi(callbacks->midiContext, event.data, 1, size);
                midiHandedInSegment = true;
                continue;
            }
            std::memcpy(midiArea + midiAreaBytes, event.data, static_cast<size_t>(size));
            midiAreaBytes += size;
        }
        runSegment(*callbacks, data, outputCount, start, frames - start);
        content->endHostCallback();
        giveBack(callbacks);
    }

    // Input channels beyond the outputs are not the host's output: they leave silent.
    for (int c = outputCount; c < inputCount; ++c)
        buffer.clear(c, 0, frames);
}

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()
{
    auto* editor = new VelmoraAudioProcessorEditor(*this);
    if (content != nullptr) {
        juce::Component* component = content->getComponent();
        editor->setContent(component);
        if (component != nullptr)
            component->setBounds(0, 0, VelmoraAudioProcessorEditor::kContentWidth,
                                 VelmoraAudioProcessorEditor::kContentHeight);
    }
    editor->resized();
    return editor;
}

void VelmoraAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    if (content == nullptr)
        return;
    const std::vector<uint8_t> state = content->getState();
    if (!state.empty())
        destData.append(state.data(), state.size());
}

void VelmoraAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (content != nullptr && data != nullptr && sizeInBytes > 0)
        content->setState(static_cast<const uint8_t*>(data), static_cast<size_t>(sizeInBytes));
}

int VelmoraAudioProcessor::getHostParameterCount() const
{
    return content != nullptr && content->hasRenderEngine() ? VelmoraPluginContent::kHostParameterCount : 0;
}

juce::String VelmoraAudioProcessor::getHostParameterName(int index) const
{
    return content != nullptr ? content->getHostParameterName(index) : juce::String();
}

juce::String VelmoraAudioProcessor::getHostParameterText(int index) const
{
    return content != nullptr ? content->getHostParameterText(index) : juce::String();
}

float VelmoraAudioProcessor::getHostParameter(int index) const
{
    if (content == nullptr || !content->hasRenderEngine() || index < 0
        || index >= VelmoraPluginContent::kHostParameterCount)
        return 0.0f;
    return content->getHostParameter(index);
}

void VelmoraAudioProcessor::setHostParameter(int index, float value)
{
    if (content != nullptr)
        content->setHostParameter(value, index);
}

} // namespace quillmere
