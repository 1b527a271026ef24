#pragma once
// Audio thread: inputStreamCallback and outputStreamCallback run on PortAudio's callback
// threads. They never allocate, free, log or wait, and take the MIDI queue's lock only with
// tryLock (a busy queue leaves its messages for the next block), so nothing the message
// thread or the MIDI thread does can hold them up. handleIncomingMidiMessage runs on the MIDI
// driver thread and holds that lock only while it links one message's bytes.
//
// The standalone program's devices: one PortAudio input stream, one PortAudio output stream
// (both 32-bit float, interleaved) and every MIDI input port of the system. It keeps the
// device settings between runs, lists what each device supports for the settings dialog,
// queues incoming MIDI and feeds whatever its owner registered through four callback pairs.
// It knows nothing of the engine: the main component wires the pairs.

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "foundation/QMList.h"
#include "foundation/QMLocker.h"
#include "foundation/QMObject.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMAppPersistentProps;

// One device in one direction, as the scan found it.
struct QMAudioDeviceDesc {
    static constexpr int kDirectionInput = 1;
    static constexpr int kDirectionOutput = 2;

    juce::String name;       // PortAudio's device name
    int deviceIndex = -1;    // PortAudio's device index
    int direction = 0;       // kDirectionInput or kDirectionOutput
    int maxChannels = 0;     // the device's channels in this direction
    int channelCount = 0;    // the smaller of maxChannels and the configured count
    QMVector<double> rates;  // the supported standard rates, in table order
    int chosenRate = -1;     // -1 when none
};

// The format the devices are set to, copied out as one record.
struct QMAppAudioFormat {
    double inputFrameRate = 44100.0;
    double outputFrameRate = 44100.0;
    int32_t bufferSize = 128;
    int32_t inputChannelCount = 2;
    int32_t outputChannelCount = 2;
    int32_t reserved = 0;
};

// The pairs the owner registers: a plain function and the context it is called with.
using QMFormatChangedFunction = void (*)(void* context);
using QMAudioInFunction = void (*)(void* context, const float* interleavedInput, int inputChannels, int frames);
using QMAudioOutFunction = void (*)(void* context, float* interleavedOutput, int outputChannels, int frames);
// bufferCount is always 1.
using QMMidiDataFunction = void (*)(void* context, const unsigned char* bytes, int bufferCount, int byteCount);

// The PortAudio calls that end a stream. Tests replace them to make a stop fail on a real
// stream; everyone else keeps PortAudio's own.
struct QMStreamEndCalls {
    PaError (*stop)(PaStream*) = &Pa_StopStream;
    PaError (*isActive)(PaStream*) = &Pa_IsStreamActive;
    PaError (*close)(PaStream*) = &Pa_CloseStream;
};

class QMAppMediaDeviceManager : public QMObject, public juce::MidiInputCallback {
public:
    // Frame rates probed on every device, in this order.
    static constexpr double kStandardRates[] = {8000.0,  9600.0,  11025.0, 12000.0, 16000.0, 22050.0, 24000.0,
                                                32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    static constexpr int kStandardRateCount = static_cast<int>(sizeof kStandardRates / sizeof kStandardRates[0]);
    // Most MIDI bytes one block hands on.
    static constexpr int kMidiBlockBytes = 256;
    // Most bytes the queue holds; the queue's nodes are all made up front, so neither the
    // MIDI thread nor the audio thread ever allocates for it. A message that would not fit
    // is dropped whole and counted.
    static constexpr int kMidiQueueCapacity = 2048;
    // How long closing waits for a stream whose stop failed to go inactive before it is
    // closed anyway.
    static constexpr int kStopWaitMilliseconds = 1000;
    // The suggested latency of the streams: the single-precision 0.1 s.
    static constexpr double kSuggestedLatency = static_cast<double>(0.1f);

    // Reads the seven device settings from the store (not owned; it outlives this object).
    explicit QMAppMediaDeviceManager(QMAppPersistentProps* settings);
    // Writes the seven settings, closes the devices and lets PortAudio go.
    ~QMAppMediaDeviceManager() override;
    QMAppMediaDeviceManager(const QMAppMediaDeviceManager&) = delete;
    QMAppMediaDeviceManager& operator=(const QMAppMediaDeviceManager&) = delete;

    const char* getClassName() const override { return "QMAppMediaDeviceManager"; }
    // True initialises PortAudio and scans the devices; false shuts the audio down.
    void setActive(bool on) override;
    // Closes and reopens the devices.
    void reset() override;

    // Initialises PortAudio (once) and lists every device with its supported rates, then
    // settles the stored devices, channel counts and rates on what was found.
    void scanDevices();
    // Opens every MIDI input and the two streams. True when each stream that was asked for
    // (a device index of 0 or more) opened and started; each one that did not is reported
    // by getStreamError and the run log, and the program runs without that direction.
    bool openDevices();
    // Stops and closes the streams (output first) and the MIDI inputs; nothing when not open.
    void closeDevices();
    // closeDevices, then PortAudio terminated and both device lists emptied.
    void shutDownAudio();

    void getAudioFormat(QMAppAudioFormat* format) const;

    // Each stores one pair; only while the streams are closed (the callbacks read the pairs
    // without a lock).
    void setFormatChangedHandler(QMFormatChangedFunction function, void* context);
    void setAudioInHandler(QMAudioInFunction function, void* context);
    void setAudioOutHandler(QMAudioOutFunction function, void* context);
    void setMidiDataHandler(QMMidiDataFunction function, void* context);
    // Calls the format-changed pair, when set (the settings dialog, after new settings).
    void notifyFormatChanged();

    // --- What the settings dialog reads and writes -----------------------------------------
    // Changes take effect at the next openDevices and are saved with the other settings.
    QMVector<QMAudioDeviceDesc>& getInputDevices() { return inputDevices; }
    QMVector<QMAudioDeviceDesc>& getOutputDevices() { return outputDevices; }
    int getInputDeviceIndex() const { return inputDeviceIndex; }
    int getOutputDeviceIndex() const { return outputDeviceIndex; }
    void setInputDeviceIndex(int index) { inputDeviceIndex = index; }
    void setOutputDeviceIndex(int index) { outputDeviceIndex = index; }
    double getInputFrameRate() const { return format.inputFrameRate; }
    double getOutputFrameRate() const { return format.outputFrameRate; }
    void setInputFrameRate(double rate) { format.inputFrameRate = rate; }
    void setOutputFrameRate(double rate) { format.outputFrameRate = rate; }
    int getBufferSize() const { return format.bufferSize; }
    void setBufferSize(int frames) { format.bufferSize = frames; }
    int getInputChannelCount() const { return format.inputChannelCount; }
    int getOutputChannelCount() const { return format.outputChannelCount; }
    void setInputChannelCount(int count) { format.inputChannelCount = count; }
    void setOutputChannelCount(int count) { format.outputChannelCount = count; }

    // --- State ---------------------------------------------------------------------------
    bool isStarted() const { return started.load(std::memory_order_acquire); }
    bool isInputStreamOpen() const { return inputStream != nullptr; }
    bool isOutputStreamOpen() const { return outputStream != nullptr; }
    // Why the last openDevices or closeDevices could not open, start or stop that
    // direction's stream (QMAudioDeviceDesc::kDirectionInput or kDirectionOutput); empty
    // when it went well or was not asked for.
    juce::String getStreamError(int direction) const;
    // Number of MIDI inputs open.
    int getMidiInputCount() const { return static_cast<int>(midiInputs.size()); }
    // MIDI messages dropped whole because the queue was full (or one message was longer
    // than a block takes), since construction.
    int64_t getDroppedMidiMessageCount() const { return droppedMidiMessages.load(std::memory_order_acquire); }
    // MIDI bytes waiting for the next block.
    int getQueuedMidiByteCount() const { return midiBytes.count(); }

    // MIDI driver thread: queues the message's bytes whole, or drops it whole when the queue
    // has no room for it.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    // The stream callbacks PortAudio calls with this object as user data.
    static int inputStreamCallback(const void* input, void* output, unsigned long frames,
                                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                   void* userData);
    static int outputStreamCallback(const void* input, void* output, unsigned long frames,
                                    const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                    void* userData);

    // Tests only: the calls closeDevices ends streams with.
    void setStreamEndCallsForTesting(const QMStreamEndCalls& calls) { endCalls = calls; }

private:
    // Fills one direction's list, probing each standard rate with the device's own channel
    // count (at most the configured count).
    void scanDirection(int direction);
    // Points a stored device index that names no device of that direction at PortAudio's
    // default, and takes the channel count and rate from its entry.
    void settleDirection(int direction);
    // Opens and starts one direction's stream; false (and the reason stored) when it did not.
    bool openStream(int direction);
    // Stops (waiting a bounded time when the stop fails) and closes one stream.
    void endStream(PaStream*& stream, int direction);
    // Audio thread: moves whole messages, at most kMidiBlockBytes, off the queue and hands
    // them to the MIDI pair. Leaves the queue alone when the lock is busy.
    void deliverQueuedMidi();
    void reportStreamError(int direction, const juce::String& text);
    const QMAudioDeviceDesc* findDesc(int direction, int deviceIndex) const;

    // The format block, as configured (read and written by the dialog while streams run).
    QMAppAudioFormat format;
    int inputDeviceIndex = -1;
    int outputDeviceIndex = -1;
    PaStream* inputStream = nullptr;
    PaStream* outputStream = nullptr;

    // The MIDI queue: the bytes in arrival order, and beside them the length of each
    // message, so that blocks always take whole messages. Guarded by lock.
    QMList<unsigned char> midiBytes;
    QMList<uint16_t> midiMessageLengths;
    unsigned char midiDrain[kMidiBlockBytes] = {};
    std::atomic<int64_t> droppedMidiMessages{0};

    std::vector<std::unique_ptr<juce::MidiInput>> midiInputs;
    QMVector<QMAudioDeviceDesc> inputDevices;
    QMVector<QMAudioDeviceDesc> outputDevices;

    // What the callback in progress was given, per direction (each written only by its own
    // stream's thread).
    const float* inputBlock = nullptr;
    unsigned long inputFrames = 0;
    float* outputBlock = nullptr;
    unsigned long outputFrames = 0;
    // What the streams were opened with: the dialog may change the settings while they run.
    int openInputChannels = 0;
    int openOutputChannels = 0;
    // Whether the output callback drains the MIDI queue because no input stream runs;
    // final before the output stream starts.
    std::atomic<bool> midiDrainedByOutput{true};

    std::atomic<bool> started{false};
    bool portAudioReady = false;

    QMFormatChangedFunction formatChangedFunction = nullptr;
    void* formatChangedContext = nullptr;
    QMAudioInFunction audioInFunction = nullptr;
    void* audioInContext = nullptr;
    QMAudioOutFunction audioOutFunction = nullptr;
    void* audioOutContext = nullptr;
    QMMidiDataFunction midiDataFunction = nullptr;
    void* midiDataContext = nullptr;

    QMLocker lock;
    QMAppPersistentProps* settings = nullptr;
    QMStreamEndCalls endCalls;
    juce::String inputStreamError;
    juce::String outputStreamError;
};

} // namespace quillmere
