/*
 * Runs the program's sound and MIDI input: it lists PortAudio's devices, opens one input and one
 * output stream, and passes their blocks to the owner's handlers. Activation scans the devices and
 * settles the format; openDevices() then opens the MIDI ports and the streams, and closeDevices()
 * undoes that. Incoming MIDI goes through a locked queue that one of the two stream callbacks
 * empties at the start of its block. The device indices and the format are read from the settings
 * at construction and written back at destruction.
 */
#include "app/standalone/QMAppMediaDeviceManager.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/QMLog.h"
#include "ui/toolkit/QMAppPersistentProps.h"

namespace quillmere {

namespace {

// These strings are the keys under which values are stored: renaming one makes the stored value
// read as missing.
const char* const kKeyDeviceIn = "qm_audio_device_in";
const char* const kKeyDeviceOut = "qm_audio_device_out";
const char* const kKeyRateIn = "qm_audioformat_framerate_in";
const char* const kKeyRateOut = "qm_audioformat_framerate_out";
const char* const kKeyBufferSize = "qm_audioformat_buffersize";
const char* const kKeyChannelsIn = "qm_audioformat_channel_count_in";
const char* const kKeyChannelsOut = "qm_audioformat_channel_count_out";

constexpr double kDefaultRate = 44100.0;
constexpr int kDefaultBufferSize = 128;
constexpr int kDefaultChannels = 2;

// Any value other than kDirectionInput counts as output throughout this file.
bool isInput(int direction)
{
    return direction == QMAudioDeviceDesc::kDirectionInput;
}

const char* directionName(int direction)
{
    return isInput(direction) ? "input" : "output";
}

int defaultDevice(int direction)
{
    return isInput(direction) ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

} // namespace

QMAppMediaDeviceManager::QMAppMediaDeviceManager(QMAppPersistentProps* settings)
    : settings(settings)
{
    if (settings != nullptr) {
        // A missing key reads as -1: the default device.
        inputDeviceIndex = settings->getIntValue(kKeyDeviceIn);
        outputDeviceIndex = settings->getIntValue(kKeyDeviceOut);
        const int rateIn = settings->getIntValue(kKeyRateIn);
        const int rateOut = settings->getIntValue(kKeyRateOut);
        const int bufferSize = settings->getIntValue(kKeyBufferSize);
        const int channelsIn = settings->getIntValue(kKeyChannelsIn);
        const int channelsOut = settings->getIntValue(kKeyChannelsOut);
        // Missing or non-positive values fall back: a rate read as -1 becomes 44100.0, a stored
        // 48000 is kept.
        format.inputFrameRate = rateIn > 0 ? rateIn : kDefaultRate;
        format.outputFrameRate = rateOut > 0 ? rateOut : kDefaultRate;
        format.bufferSize = bufferSize >= 1 ? bufferSize : kDefaultBufferSize;
        format.inputChannelCount = channelsIn >= 1 ? channelsIn : kDefaultChannels;
        format.outputChannelCount = channelsOut >= 1 ? channelsOut : kDefaultChannels;
    }
    // Every node the queue can ever need, so that queueing and draining never allocate.
    midiBytes.reserveNodes(kMidiQueueCapacity);
    // A queued message has at least one byte, so there can never be more lengths than bytes and
    // the same capacity is enough.
    midiMessageLengths.reserveNodes(kMidiQueueCapacity);
}

QMAppMediaDeviceManager::~QMAppMediaDeviceManager()
{
    // The values stored are the settled ones: where a default device replaced a lost one, the next
    // start reads the default's index. An index still at -1 is stored as -1 and means the default
    // again.
    if (settings != nullptr) {
        settings->setIntValue(kKeyDeviceIn, inputDeviceIndex);
        settings->setIntValue(kKeyDeviceOut, outputDeviceIndex);
        settings->setIntValue(kKeyRateIn, static_cast<int>(format.inputFrameRate));
        settings->setIntValue(kKeyRateOut, static_cast<int>(format.outputFrameRate));
        settings->setIntValue(kKeyBufferSize, format.bufferSize);
        settings->setIntValue(kKeyChannelsIn, format.inputChannelCount);
        settings->setIntValue(kKeyChannelsOut, format.outputChannelCount);
    }
    closeDevices();
    // PortAudio counts its initialisations: leaving ours open would keep its host
    // connections (a JACK client among them) alive after us.
    if (portAudioReady) {
        Pa_Terminate();
        portAudioReady = false;
    }
}

// Switching on lists the devices but opens no stream; that takes openDevices() or reset().
// Switching off closes the streams and releases PortAudio, so the next activation initialises it
// again.
void QMAppMediaDeviceManager::setActive(bool on)
{
    QMObject::setActive(on);
    if (on)
        scanDevices();
    else
        shutDownAudio();
}

// Reopens everything with the current indices and format, for instance after either was changed.
// Failures stay readable through getStreamError().
void QMAppMediaDeviceManager::reset()
{
    closeDevices();
    openDevices();
}

void QMAppMediaDeviceManager::scanDevices()
{
    // PortAudio builds its device list when it is initialised, so a rescan sees the same devices
    // unless shutDownAudio() came in between. A failed initialisation returns before the lists or
    // the indices are touched.
    if (!portAudioReady) {
        const PaError error = Pa_Initialize();
        if (error != paNoError) {
            logMessage("ERROR", "QMAppMediaDeviceManager::scanDevices", "Pa_Initialize: %s", Pa_GetErrorText(error));
            return;
        }
        portAudioReady = true;
    }
    // Without a default device PortAudio answers with a negative number; the index then stays
    // negative and openDevices() skips that direction.
    if (inputDeviceIndex < 0)
        inputDeviceIndex = Pa_GetDefaultInputDevice();
    if (outputDeviceIndex < 0)
        outputDeviceIndex = Pa_GetDefaultOutputDevice();
    inputDevices.clear();
    outputDevices.clear();
    scanDirection(QMAudioDeviceDesc::kDirectionInput);
    scanDirection(QMAudioDeviceDesc::kDirectionOutput);
    settleDirection(QMAudioDeviceDesc::kDirectionInput);
    settleDirection(QMAudioDeviceDesc::kDirectionOutput);
}

void QMAppMediaDeviceManager::scanDirection(int direction)
{
    const bool input = isInput(direction);
    const int configuredChannels = input ? format.inputChannelCount : format.outputChannelCount;
    const double configuredRate = input ? format.inputFrameRate : format.outputFrameRate;
    const int deviceCount = Pa_GetDeviceCount();
    for (int i = 0; i < deviceCount; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr)
            continue;
        const int maxChannels = input ? info->maxInputChannels : info->maxOutputChannels;
        // A device with channels both ways ends up in both lists, under the same PortAudio index.
        if (maxChannels <= 0)
            continue;
        QMAudioDeviceDesc desc;
        desc.name = juce::String::fromUTF8(info->name != nullptr ? info->name : "");
        desc.deviceIndex = i;
        desc.direction = direction;
        desc.maxChannels = maxChannels;
        // With 2 channels configured, a mono microphone gets 1 and an eight-channel interface gets
        // 2.
        desc.channelCount = juce::jmin(maxChannels, configuredChannels > 0 ? configuredChannels : kDefaultChannels);
        // Probed with the channels the device will be opened with: a mono device asked for
        // two channels would support no rate at all and never open.
        PaStreamParameters parameters{};
        parameters.device = i;
        parameters.channelCount = desc.channelCount;
        parameters.sampleFormat = paFloat32;
        parameters.suggestedLatency = 0.0;
        parameters.hostApiSpecificStreamInfo = nullptr;
        for (double rate : kStandardRates) {
            const PaError answer = input ? Pa_IsFormatSupported(&parameters, nullptr, rate)
                                         : Pa_IsFormatSupported(nullptr, &parameters, rate);
            if (answer == paFormatIsSupported)
                desc.rates.add(rate);
        }
        // The configured rate wins if the probe accepted it, then the device's own default if that
        // was accepted. With 44100 configured, a device that takes 48000 alone and has it as its
        // default gets 48000. If neither was accepted, chosenRate keeps its initial value.
        if (desc.rates.indexOf(configuredRate) >= 0)
            desc.chosenRate = static_cast<int>(configuredRate);
        else if (desc.rates.indexOf(info->defaultSampleRate) >= 0)
            desc.chosenRate = static_cast<int>(info->defaultSampleRate);
        (input ? inputDevices : outputDevices).add(desc);
    }
}

// Brings the index and the format into line with what the scan found. Must run after
// scanDirection() for the same direction, because it looks the device up in that list.
void QMAppMediaDeviceManager::settleDirection(int direction)
{
    const bool input = isInput(direction);
    int& index = input ? inputDeviceIndex : outputDeviceIndex;
    const QMAudioDeviceDesc* desc = findDesc(direction, index);
    if (desc == nullptr) {
        // The stored device is gone (or never had this direction): the default takes its
        // place, with its own channels and rate.
        index = defaultDevice(direction);
        desc = findDesc(direction, index);
    }
    // No usable device: the format keeps its configured values, while the index already holds
    // PortAudio's answer for the default.
    if (desc == nullptr)
        return;
    // openStream() takes the channel count from format, so the reduced count has to be copied
    // back: 2 configured on a mono microphone becomes 1 here.
    if (input) {
        format.inputChannelCount = desc->channelCount;
        format.inputFrameRate = desc->chosenRate;
    } else {
        format.outputChannelCount = desc->channelCount;
        format.outputFrameRate = desc->chosenRate;
    }
}

// The pointer leads into the device list and is good until the next scan or shutDownAudio() clears
// it. Null means the index is not listed for this direction.
const QMAudioDeviceDesc* QMAppMediaDeviceManager::findDesc(int direction, int deviceIndex) const
{
    const QMVector<QMAudioDeviceDesc>& list = isInput(direction) ? inputDevices : outputDevices;
    for (const QMAudioDeviceDesc& desc : list)
        if (desc.deviceIndex == deviceIndex)
            return &desc;
    return nullptr;
}

// Opens the MIDI ports first, then the input stream, then the output stream. One failure does not
// stop the rest; the result is false if a stream that was tried did not start. MIDI ports that do
// not open are skipped and do not affect the result.
bool QMAppMediaDeviceManager::openDevices()
{
    // Otherwise the ports would be added a second time and the running streams' handles
    // overwritten.
    if (isStarted())
        closeDevices();

    for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices()) {
        std::unique_ptr<juce::MidiInput> port = juce::MidiInput::openDevice(device.identifier, this);
        if (port == nullptr)
            continue;
        port->start();
        midiInputs.push_back(std::move(port));
    }

    inputStreamError.clear();
    outputStreamError.clear();
    // The callbacks use these copies, so a later change to format cannot alter the block layout
    // they assume for a stream that is already open.
    openInputChannels = format.inputChannelCount;
    openOutputChannels = format.outputChannelCount;
    bool allOpened = true;
    // Without an input stream the output stream's blocks carry the MIDI, so MIDI still
    // reaches the owner. The input stream's first blocks may see true and leave the queue
    // alone; the answer is final before the output stream starts, so never two drain.
    midiDrainedByOutput.store(true, std::memory_order_release);
    if (inputDeviceIndex >= 0)
        allOpened = openStream(QMAudioDeviceDesc::kDirectionInput) && allOpened;
    midiDrainedByOutput.store(inputStream == nullptr, std::memory_order_release);
    // The call stands left of &&, so the output is tried even after the input failed: sound still
    // plays, though the result is false.
    if (outputDeviceIndex >= 0)
        allOpened = openStream(QMAudioDeviceDesc::kDirectionOutput) && allOpened;
    // Set even when a stream failed, because closeDevices() does nothing without it and the MIDI
    // ports must still be closed. Until this store the output callback plays silence.
    started.store(true, std::memory_order_release);
    return allOpened;
}

// Opens and starts one stream; on any failure it records the reason and leaves the stream pointer
// null. The index and the rate are references into the members, so a fallback to the default
// device is kept, and later stored in the settings.
bool QMAppMediaDeviceManager::openStream(int direction)
{
    const bool input = isInput(direction);
    PaStream*& stream = input ? inputStream : outputStream;
    if (!portAudioReady) {
        reportStreamError(direction, "the audio library is not initialised");
        return false;
    }
    int& index = input ? inputDeviceIndex : outputDeviceIndex;
    double& rate = input ? format.inputFrameRate : format.outputFrameRate;
    const QMAudioDeviceDesc* desc = findDesc(direction, index);
    if (desc == nullptr) {
        // An index the scan did not list (set since by the dialog): the default device.
        index = defaultDevice(direction);
        desc = findDesc(direction, index);
    }
    if (desc != nullptr) {
        rate = desc->chosenRate;
    } else {
        // Not even the default is in the scanned list: PortAudio is asked directly, and its
        // default rate is used unprobed.
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info == nullptr) {
            reportStreamError(direction, "there is no device");
            return false;
        }
        rate = info->defaultSampleRate;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    const juce::String deviceName = juce::String::fromUTF8(info != nullptr && info->name != nullptr ? info->name : "?");
    if (rate <= 0.0) {
        reportStreamError(direction, "\"" + deviceName + "\" supports none of the standard frame rates");
        return false;
    }

    PaStreamParameters parameters{};
    parameters.device = index;
    parameters.channelCount = input ? format.inputChannelCount : format.outputChannelCount;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = kSuggestedLatency;
    parameters.hostApiSpecificStreamInfo = nullptr;
    // Exactly one of the two parameter pointers is set, so input and output are separate one-way
    // streams, each with its own callback. paClipOff turns off PortAudio's clipping of samples
    // beyond full scale.
    PaError error = Pa_OpenStream(&stream, input ? &parameters : nullptr, input ? nullptr : &parameters, rate,
                                  static_cast<unsigned long>(format.bufferSize), paClipOff,
                                  input ? &QMAppMediaDeviceManager::inputStreamCallback
                                        : &QMAppMediaDeviceManager::outputStreamCallback,
                                  this);
    if (error != paNoError) {
        // openDevices() reads a null input stream as the sign that the output must carry the MIDI,
        // and endStream() skips a null one.
        stream = nullptr;
        reportStreamError(direction, "\"" + deviceName + "\" did not open at " + juce::String(rate, 0) + " Hz with "
                                         + juce::String(parameters.channelCount)
                                         + " channels: " + Pa_GetErrorText(error));
        return false;
    }
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        // The stream is open though it never ran, so it has to be closed before the handle is
        // given up.
        Pa_CloseStream(stream);
        stream = nullptr;
        reportStreamError(direction, "\"" + deviceName + "\" did not start: " + Pa_GetErrorText(error));
        return false;
    }
    return true;
}

// Keeps the text for getStreamError() until the next openDevices() clears it, and logs it as well.
void QMAppMediaDeviceManager::reportStreamError(int direction, const juce::String& text)
{
    const juce::String message = juce::String("The audio ") + directionName(direction) + " stream is off: " + text;
    (isInput(direction) ? inputStreamError : outputStreamError) = message;
    logMessage("ERROR", "QMAppMediaDeviceManager::openDevices", "%s", message.toRawUTF8());
}

juce::String QMAppMediaDeviceManager::getStreamError(int direction) const
{
    return isInput(direction) ? inputStreamError : outputStreamError;
}

// Safe to call twice: the second call finds started false and returns.
void QMAppMediaDeviceManager::closeDevices()
{
    if (!isStarted())
        return;
    // Cleared before the streams stop, so output blocks still being asked for are filled with
    // silence and the owner's handler is no longer called for them.
    started.store(false, std::memory_order_release);
    endStream(outputStream, QMAudioDeviceDesc::kDirectionOutput);
    endStream(inputStream, QMAudioDeviceDesc::kDirectionInput);
    // The ports end before the queue is emptied below; a message arriving after that would be left
    // over for the next stream.
    for (auto& port : midiInputs)
        port->stop();
    midiInputs.clear();
    // What was queued for a stream that is gone would reach the next one late.
    lock.lock();
    midiBytes.clear();
    midiMessageLengths.clear();
    lock.unlock();
}

void QMAppMediaDeviceManager::endStream(PaStream*& stream, int direction)
{
    if (stream == nullptr)
        return;
    // The normal stop lets PortAudio play out the buffers already handed to it.
    const PaError stopped = endCalls.stop(stream);
    if (stopped != paNoError) {
        // A driver that refuses to stop gets a bounded time to go quiet on its own; the
        // close then ends the stream whatever its state, so closing never hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMilliseconds);
        // Checks about once a millisecond, and leaves early as soon as the answer is anything but
        // 1, an error code included.
        while (endCalls.isActive(stream) == 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (isInput(direction) ? inputStreamError : outputStreamError) =
            juce::String("The audio ") + directionName(direction) + " stream did not stop: " + Pa_GetErrorText(stopped);
        logMessage("ERROR", "QMAppMediaDeviceManager::closeDevices", "%s stream did not stop: %s",
                   directionName(direction), Pa_GetErrorText(stopped));
    }
    endCalls.close(stream);
    // The parameter is a reference, so this clears the member itself and a later close skips it.
    stream = nullptr;
}

// The lists go too, since device indices have meaning within one PortAudio session alone. The
// chosen indices are kept for the next scan to check.
void QMAppMediaDeviceManager::shutDownAudio()
{
    closeDevices();
    if (portAudioReady) {
        Pa_Terminate();
        portAudioReady = false;
    }
    inputDevices.clear();
    outputDevices.clear();
}

void QMAppMediaDeviceManager::getAudioFormat(QMAppAudioFormat* out) const
{
    if (out != nullptr)
        *out = format;
}

void QMAppMediaDeviceManager::setFormatChangedHandler(QMFormatChangedFunction function, void* context)
{
    formatChangedFunction = function;
    formatChangedContext = context;
}

// The input callback reads the function and its context without a lock, so set both before the
// streams open. The handler runs on PortAudio's thread and must not block.
void QMAppMediaDeviceManager::setAudioInHandler(QMAudioInFunction function, void* context)
{
    audioInFunction = function;
    audioInContext = context;
}

// The same order applies here. Without a handler the output stream plays silence.
void QMAppMediaDeviceManager::setAudioOutHandler(QMAudioOutFunction function, void* context)
{
    audioOutFunction = function;
    audioOutContext = context;
}

// The handler runs on the audio thread at the start of a block. The bytes it is given lie in a
// buffer that the next delivery overwrites, so it must copy what it wants to keep.
void QMAppMediaDeviceManager::setMidiDataHandler(QMMidiDataFunction function, void* context)
{
    midiDataFunction = function;
    midiDataContext = context;
}

void QMAppMediaDeviceManager::notifyFormatChanged()
{
    if (formatChangedFunction != nullptr)
        formatChangedFunction(formatChangedContext);
}

// Copies the message into the queue, whichever thread brings it: a MIDI port's, or a direct
// caller's that passes no port. This side may wait for the lock; the audio side never does.
void QMAppMediaDeviceManager::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size <= 0)
        return;
    const juce::uint8* bytes = message.getRawData();
    // A message longer than a block takes could never be handed on whole.
    if (size > kMidiBlockBytes) {
        droppedMidiMessages.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    lock.lock();
    // A message goes in whole or not at all. With two places left, a three-byte note-on is dropped
    // and counted, so the lengths always match the bytes.
    if (midiBytes.count() + size > kMidiQueueCapacity) {
        lock.unlock();
        droppedMidiMessages.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    for (int i = 0; i < size; ++i)
        midiBytes.add(bytes[i]);
    midiMessageLengths.add(static_cast<uint16_t>(size));
    lock.unlock();
}

// Moves as many whole messages as fit into one block, oldest first, and hands them over in a
// single call. If a MIDI thread holds the lock, the audio thread does not wait: the messages stay
// queued for the next block.
void QMAppMediaDeviceManager::deliverQueuedMidi()
{
    // The count is atomic: an empty queue costs no lock at all.
    if (midiMessageLengths.count() == 0 || !lock.tryLock())
        return;
    int taken = 0;
    uint16_t length = 0;
    while (midiMessageLengths.popBack(length)) {
        // With kMidiBlockBytes - 2 bytes taken, a three-byte message no longer fits. It cannot get
        // stuck, because longer messages than a block holds are never queued, so the oldest always
        // fits into an empty one.
        if (taken + length > kMidiBlockBytes) {
            // Waits, still the oldest, for the next block.
            midiMessageLengths.addBack(length);
            break;
        }
        for (int i = 0; i < length; ++i)
            midiBytes.popBack(midiDrain[taken++]);
    }
    // Released before the handler runs, so MIDI threads do not wait for it. midiDrain needs no
    // lock, since one stream alone drains.
    lock.unlock();
    if (taken > 0 && midiDataFunction != nullptr)
        midiDataFunction(midiDataContext, midiDrain, 1, taken);
}

int QMAppMediaDeviceManager::inputStreamCallback(const void* input, void*, unsigned long frames,
                                                 const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                                 void* userData)
{
    auto* self = static_cast<QMAppMediaDeviceManager*>(userData);
    self->inputBlock = static_cast<const float*>(input);
    self->inputFrames = frames;
    // Before the audio, so the owner has the notes by the time it gets this block's samples. It
    // happens even when the input pointer is null.
    if (!self->midiDrainedByOutput.load(std::memory_order_acquire))
        self->deliverQueuedMidi();
    if (input != nullptr && self->audioInFunction != nullptr)
        self->audioInFunction(self->audioInContext, static_cast<const float*>(input), self->openInputChannels,
                              static_cast<int>(frames));
    return paContinue;
}

int QMAppMediaDeviceManager::outputStreamCallback(const void*, void* output, unsigned long frames,
                                                  const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                                  void* userData)
{
    auto* self = static_cast<QMAppMediaDeviceManager*>(userData);
    self->outputBlock = static_cast<float*>(output);
    self->outputFrames = frames;
    if (self->midiDrainedByOutput.load(std::memory_order_acquire))
        self->deliverQueuedMidi();
    if (output == nullptr)
        return paContinue;
    // False between the stream's start and the end of openDevices(), and again once closing
    // begins. The silent branch clears the whole block: 128 frames of 2 channels are 128 * 2 * 4 =
    // 1024 bytes.
    if (self->started.load(std::memory_order_acquire) && self->audioOutFunction != nullptr) {
        self->audioOutFunction(self->audioOutContext, static_cast<float*>(output), self->openOutputChannels,
                               static_cast<int>(frames));
    } else {
        // PortAudio hands over whatever the buffer held: play silence, not old samples.
        std::memset(output, 0, frames * static_cast<size_t>(self->openOutputChannels) * sizeof(float));
    }
    return paContinue;
}

} // namespace quillmere
