// The VST 2 entry layer of the plug-in libraries: the exported entry point, the effect
// record and the functions a host calls through it. Each library is built once per flavour
// (effect or instrument); the flavour's identity comes in through compile definitions:
//   VELMORA_VST2_UNIQUE_ID  four characters ("vfee", "vfii")
//   VELMORA_VST2_IS_SYNTH   0 or 1
//   VELMORA_VST2_NAME       product and effect name
//
// Threads: the host calls the dispatcher from its GUI thread and its audio thread, and
// processReplacing and the parameter functions from its audio thread too. The processor is
// built, its editor opened and closed, and both destroyed on the library's message thread
// (MessageThread): the host's thread waits there for it. processReplacing and
// effProcessEvents work on buffers made while the host had processing suspended, so they
// neither allocate nor wait. A process that exits with the instance open ends it through
// the message thread's exit duties: its calls stop (each call is counted while it runs, so
// the exit waits for those in flight), then its processor goes as a close would take it;
// the record stays for any late host call, which then does nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/VelmoraAudioProcessor.h"
#include "plugin/VelmoraAudioProcessorEditor.h"
#include "plugin/VelmoraMainContent.h"
#include "plugin/vst2/VelmoraMessageThread.h"
#include "plugin/vst2/VelmoraVst2Abi.h"

#if VELMORA_VST2_TEST_SEAM
#include "app/VelmoraMainComponent.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#endif

#ifndef VELMORA_VST2_UNIQUE_ID
#error "VELMORA_VST2_UNIQUE_ID names the flavour's four characters"
#endif

namespace velmora_vst2 {

namespace {

using quillmere::VelmoraAudioProcessor;
using quillmere::VelmoraAudioProcessorEditor;

constexpr int32_t kUniqueId = fourCharacters(VELMORA_VST2_UNIQUE_ID);
constexpr bool kIsSynth = VELMORA_VST2_IS_SYNTH != 0;
constexpr const char* kName = VELMORA_VST2_NAME;
constexpr const char* kVendor = "quillmere";
constexpr int32_t kVersion = 140;
constexpr int kInputs = VelmoraAudioProcessor::kInputChannels;
constexpr int kOutputs = VelmoraAudioProcessor::kOutputChannels;
constexpr int kChannels = std::max(kInputs, kOutputs);
// Room for the events of one block before processing starts: a block's MIDI is copied in
// without growing it.
constexpr int kMidiStorageBytes = 65536;
// What one event takes of that room besides its bytes: its time and its length.
constexpr int kMidiEventOverhead = 6;

// Copies text into a host buffer of at least limit + 1 bytes, cut at limit characters.
void copyText(void* destination, const juce::String& text, int limit)
{
    if (destination == nullptr)
        return;
    auto* out = static_cast<char*>(destination);
    const std::string bytes = text.toStdString();
    const size_t n = std::min(bytes.size(), static_cast<size_t>(limit));
    std::memcpy(out, bytes.data(), n);
    out[n] = '\0';
}

class Instance {
public:
    explicit Instance(HostCallback host)
        : host(host), messageThread(MessageThread::AtProcessExit{[this] { return stopCalls(); }, [this] { endWork(); }})
    {
        std::memset(&effect, 0, sizeof effect);
        effect.magic = kEffectMagic;
        effect.dispatcher = &Instance::dispatchCall;
        effect.process = &Instance::processAccumulating;
        effect.setParameter = &Instance::setParameterCall;
        effect.getParameter = &Instance::getParameterCall;
        effect.numPrograms = 1;
        effect.numParams = quillmere::VelmoraPluginContent::kHostParameterCount;
        effect.numInputs = kInputs;
        effect.numOutputs = kOutputs;
        effect.flags = kFlagHasEditor | kFlagCanReplacing | kFlagProgramChunks | (kIsSynth ? kFlagIsSynth : 0);
        effect.ioRatio = 1.0f;
        effect.object = this;
        effect.uniqueId = kUniqueId;
        effect.version = kVersion;
        effect.processReplacing = &Instance::processReplacingCall;
        effect.initialDelay = VelmoraAudioProcessor::latencyFor(sampleRate, blockSize);
        announcedDelay = effect.initialDelay;
        editorRect = {0, 0, static_cast<int16_t>(VelmoraAudioProcessorEditor::kContentHeight),
                      static_cast<int16_t>(VelmoraAudioProcessorEditor::kContentWidth)};

        MessageThread::run([this] {
            processor = std::make_unique<VelmoraAudioProcessor>(std::make_unique<quillmere::VelmoraMainContent>(!kIsSynth));
        });
        midi.ensureSize(kMidiStorageBytes);
        pieceMidi.ensureSize(kMidiStorageBytes);
        allocateBuffers();
    }

    ~Instance()
    {
        MessageThread::run([this] { endWork(); });
    }

    Effect* getEffect() { return &effect; }

#if VELMORA_VST2_TEST_SEAM
    // Takes (hold) or gives back the engine's render lock on the calling thread, as the
    // message thread and the workers take it while they change what plays.
    void holdRenderLock(bool hold)
    {
        auto* content = dynamic_cast<quillmere::VelmoraMainContent*>(processor->getContent());
        quillmere::QMLocker* lock = content->getMainComponent()->getWorkspace()->getRenderEngine()->getRenderLock();
        if (hold)
            lock->lock();
        else
            lock->unlock();
    }
#endif

private:
    // Longest wait of a process's exit for the host calls in flight into the instance.
    static constexpr auto kCallsInFlightLimit = std::chrono::seconds(10);

    // One host call into the instance, counted while it runs; closed once the process's exit
    // has stopped the instance's calls.
    class Call {
    public:
        explicit Call(Instance& instance) : instance(instance)
        {
            instance.callsInFlight.fetch_add(1);
            open = !instance.callsStopped.load();
        }
        ~Call() { instance.callsInFlight.fetch_sub(1); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool isOpen() const { return open; }

    private:
        Instance& instance;
        bool open = false;
    };

    static Instance* of(Effect* e) { return e != nullptr ? static_cast<Instance*>(e->object) : nullptr; }

    // Message thread: what the instance has open goes first, while its owner and the editor
    // are there, so nothing is left for JUCE to free at its shutdown; then the editor and the
    // processor with its engines.
    void endWork()
    {
        if (processor != nullptr)
            if (quillmere::VelmoraPluginContent* content = processor->getContent())
                content->closeOpenWindows();
        editor.reset();
        processor.reset();
    }

    // The process is exiting with the instance open (any thread but the message thread).
    bool stopCalls()
    {
        callsStopped.store(true);
        const auto limit = std::chrono::steady_clock::now() + kCallsInFlightLimit;
        while (callsInFlight.load() != 0) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    static intptr_t dispatchCall(Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        Instance* self = of(e);
        if (self == nullptr)
            return 0;
        if (opcode == kClose) {
            // An instance the process's exit has ended is left to the exit.
            if (!self->callsStopped.load())
                delete self;
            return 1;
        }
        const Call call(*self);
        return call.isOpen() ? self->dispatch(opcode, index, value, ptr, opt) : 0;
    }

    static void processReplacingCall(Effect* e, float** inputs, float** outputs, int32_t frames)
    {
        if (Instance* self = of(e))
            self->processCall(inputs, outputs, frames, false);
    }

    static void processAccumulating(Effect* e, float** inputs, float** outputs, int32_t frames)
    {
        if (Instance* self = of(e))
            self->processCall(inputs, outputs, frames, true);
    }

    static void setParameterCall(Effect* e, int32_t index, float value)
    {
        Instance* self = of(e);
        if (self == nullptr)
            return;
        const Call call(*self);
        if (call.isOpen())
            self->processor->setHostParameter(index, value);
    }

    static float getParameterCall(Effect* e, int32_t index)
    {
        Instance* self = of(e);
        if (self == nullptr)
            return 0.0f;
        const Call call(*self);
        return call.isOpen() ? self->processor->getHostParameter(index) : 0.0f;
    }

    // Whether the host says the calling thread is its real-time audio thread (a host that
    // does not say is taken at its word: not).
    bool isAudioThread() { return host(&effect, kHostGetCurrentProcessLevel, 0, 0, nullptr, 0.0f) == kProcessLevelRealtime; }

    void processCall(float** inputs, float** outputs, int32_t frames, bool accumulate)
    {
        const Call call(*this);
        if (call.isOpen()) {
            process(inputs, outputs, frames, accumulate);
            return;
        }
        // Ended by the process's exit: silence, and nothing of the engine is touched.
        if (accumulate || outputs == nullptr || frames <= 0)
            return;
        for (int c = 0; c < kOutputs; ++c)
            if (outputs[c] != nullptr)
                std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
    }

    bool isParameter(int32_t index) const { return index >= 0 && index < processor->getHostParameterCount(); }

    intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        switch (opcode) {
        case kOpen:
            return 0;
        case kSetProgram:
        case kSetProgramName:
            return 0;
        case kGetProgram:
            return 0;
        case kGetProgramName:
            copyText(ptr, processor->getProgramName(0), kProgramNameLimit);
            return 0;
        case kGetProgramNameIndexed:
            if (index != 0)
                return 0;
            copyText(ptr, processor->getProgramName(0), kProgramNameLimit);
            return 1;
        case kGetParamLabel:
            copyText(ptr, {}, kParameterTextLimit);
            return 0;
        case kGetParamDisplay:
            copyText(ptr, isParameter(index) ? processor->getHostParameterText(index) : juce::String(),
                     kParameterTextLimit);
            return 0;
        case kGetParamName:
            copyText(ptr, isParameter(index) ? processor->getHostParameterName(index) : juce::String(),
                     kParameterTextLimit);
            return 0;
        case kCanBeAutomated:
            return isParameter(index) ? 1 : 0;
        case kSetSampleRate:
            if (opt > 0.0f) {
                sampleRate = opt;
                showLatency();
            }
            return 0;
        case kSetBlockSize:
            if (value > 0 && value != blockSize && !resumed) {
                blockSize = static_cast<int>(value);
                allocateBuffers();
                showLatency();
            }
            return 0;
        case kMainsChanged:
            setResumed(value != 0);
            return 0;
        case kEditGetRect:
            if (ptr == nullptr)
                return 0;
            *static_cast<Rect**>(ptr) = &editorRect;
            return 1;
        case kEditOpen:
            return openEditor(ptr) ? 1 : 0;
        case kEditClose:
            MessageThread::run([this] { editor.reset(); });
            return 0;
        case kEditIdle:
            return 0; // the library's own message thread keeps the editor alive
        case kIdentify:
            return kIdentifyAnswer;
        case kGetChunk: {
            if (ptr == nullptr)
                return 0;
            // The state is made on the message thread while the host's thread waits. The
            // audio thread never waits: asked there, it gets the chunk made last.
            if (!isAudioThread())
                MessageThread::run([this] {
                    chunk.reset();
                    processor->getStateInformation(chunk);
                });
            *static_cast<void**>(ptr) = chunk.getSize() > 0 ? chunk.getData() : nullptr;
            return static_cast<intptr_t>(chunk.getSize());
        }
        case kSetChunk: {
            if (ptr == nullptr || value <= 0 || value > std::numeric_limits<int>::max() || isAudioThread())
                return 0;
            // The host's bytes are its own only during the call: they are taken whole first.
            const juce::MemoryBlock state(ptr, static_cast<size_t>(value));
            MessageThread::run([this, &state] {
                processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            });
            return 1;
        }
        case kProcessEvents:
            takeEvents(static_cast<const Events*>(ptr));
            return 1;
        case kGetInputProperties:
        case kGetOutputProperties: {
            const bool input = opcode == kGetInputProperties;
            if (ptr == nullptr || index < 0 || index >= (input ? kInputs : kOutputs))
                return 0;
            auto* pin = static_cast<PinProperties*>(ptr);
            std::memset(pin, 0, sizeof *pin);
            const juce::String label =
                input ? processor->getInputChannelName(index) : processor->getOutputChannelName(index);
            copyText(pin->label, label, 63);
            copyText(pin->shortLabel, label, 7);
            pin->flags = kPinIsActive | kPinIsStereo;
            return 1;
        }
        case kGetPlugCategory:
            return kIsSynth ? kCategorySynth : kCategoryEffect;
        case kSetSpeakerArrangement:
            return 1; // any arrangement: the channels beyond ours are left alone
        case kSetBypass:
            bypassed.store(value != 0, std::memory_order_release);
            return 1;
        case kGetEffectName:
            copyText(ptr, kName, kEffectNameLimit);
            return 1;
        case kGetVendorString:
            copyText(ptr, kVendor, kVendorLimit);
            return 1;
        case kGetProductString:
            copyText(ptr, kName, kProductLimit);
            return 1;
        case kGetVendorVersion:
            return kVersion;
        case kCanDo:
            return canDo(static_cast<const char*>(ptr));
        case kGetTailSize:
            return 0;
        case kKeysRequired:
            return 0;
        case kGetVstVersion:
            return kVstVersion;
        case kStartProcess:
        case kStopProcess:
            return 0;
        case kSetProcessPrecision:
            return value == 0 ? 1 : 0; // single precision only
        case kGetNumMidiInputChannels:
            return 16;
        case kGetNumMidiOutputChannels:
            return 0;
        default:
            return 0;
        }
    }

    static intptr_t canDo(const char* query)
    {
        if (query == nullptr)
            return 0;
        static const char* const yes[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents",
                                          "receiveVstTimeInfo", "conformsToWindowRules", "bypass"};
        static const char* const no[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstMidiEvents",
                                         "openCloseAnyThread"};
        for (const char* q : yes)
            if (std::strcmp(query, q) == 0)
                return 1;
        for (const char* q : no)
            if (std::strcmp(query, q) == 0)
                return -1;
        return 0;
    }

    // Made while processing is suspended: the render calls only use them.
    void allocateBuffers()
    {
        scratch.setSize(kChannels, std::max(blockSize, 1), false, true, false);
    }

    void setResumed(bool on)
    {
        if (on == resumed)
            return;
        if (on) {
            allocateBuffers();
            clearEvents();
            processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
            processor->prepareToPlay(sampleRate, blockSize);
            resumed = true;
            announceLatency();
        } else {
            resumed = false;
            processor->releaseResources();
            clearEvents();
        }
    }

    // The delay the host compensates, in the record where hosts read it. A host that has
    // stopped processing and announced a new rate or block size reads the figure for it
    // there; one that asks nothing is told when processing starts again (below).
    void showLatency() { effect.initialDelay = VelmoraAudioProcessor::latencyFor(sampleRate, blockSize); }

    // As processing starts: the processor's latency for the rate and block size it was
    // prepared with, and the host told to read the record again when that is not what it
    // was last told (hosts read initialDelay after opening an instance and again after
    // this call).
    void announceLatency()
    {
        effect.initialDelay = processor->getLatencySamples();
        if (effect.initialDelay == announcedDelay)
            return;
        announcedDelay = effect.initialDelay;
        host(&effect, kHostIoChanged, 0, 0, nullptr, 0.0f);
    }

    void takeEvents(const Events* events)
    {
        if (events == nullptr)
            return;
        // The record declares two entries; a host appends as many as numEvents says.
        Event* const* list = events->events;
        for (int32_t i = 0; i < events->numEvents; ++i) {
            const Event* event = list[i];
            if (event == nullptr)
                continue;
            const int at = std::max(event->deltaFrames, 0);
            if (event->type == kEventMidi) {
                const auto* m = reinterpret_cast<const MidiEvent*>(event);
                const int size = juce::MidiMessage::getMessageLengthFromFirstByte(m->midiData[0]);
                if (takeRoom(size))
                    midi.addEvent(m->midiData, size, at);
            } else if (event->type == kEventSysex) {
                const auto* s = reinterpret_cast<const SysexEvent*>(event);
                if (s->sysexDump != nullptr && s->dumpBytes > 0 && takeRoom(s->dumpBytes))
                    midi.addEvent(s->sysexDump, s->dumpBytes, at);
            }
        }
    }

    // Blocks are due in real time unless the host says it renders offline (an export), where
    // each block is wanted whole however long it takes. A host that renders ahead (prefetch)
    // still has deadlines, and one that does not say plays live.
    void takeProcessLevel()
    {
        const intptr_t level = host(&effect, kHostGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
        const bool live = level != kProcessLevelOffline;
        if (live == processor->isNonRealtime())
            processor->setNonRealtime(!live);
    }

    // Events past the room made before processing are passed over: growing the buffer would
    // take memory from the heap on the host's audio thread.
    bool takeRoom(int size)
    {
        if (size > kMidiStorageBytes - kMidiEventOverhead - midiBytes)
            return false;
        midiBytes += size + kMidiEventOverhead;
        return true;
    }

    void clearEvents()
    {
        midi.clear();
        midiBytes = 0;
    }

    void process(float** inputs, float** outputs, int32_t frames, bool accumulate)
    {
        if (frames <= 0 || outputs == nullptr)
            return;
        takeProcessLevel();
        const int capacity = scratch.getNumSamples();
        // A host that sends longer blocks than it announced gets them in announced pieces,
        // each piece with its own events; the pieces are one call of the host's, which waits
        // for the engine once at most, not once per piece.
        processor->beginHostCall();
        for (int start = 0; start < frames; start += capacity) {
            const int n = std::min(capacity, frames - start);
            juce::MidiBuffer* events = &midi;
            if (start > 0 || n < frames) {
                pieceMidi.clear();
                pieceMidi.addEvents(midi, start, n, -start);
                events = &pieceMidi;
            }
            processPiece(inputs, outputs, start, n, *events, accumulate);
        }
        processor->endHostCall();
        clearEvents();
    }

    void processPiece(float** inputs, float** outputs, int start, int frames, juce::MidiBuffer& events,
                      bool accumulate)
    {
        // The host may alias inputs and outputs, repeat a buffer or pass null channels: the
        // inputs are copied first and the outputs written last.
        for (int c = 0; c < kChannels; ++c) {
            const float* source = c < kInputs && inputs != nullptr ? inputs[c] : nullptr;
            if (source != nullptr)
                scratch.copyFrom(c, 0, source + start, frames);
            else
                scratch.clear(c, 0, frames);
        }
        juce::AudioBuffer<float> block(scratch.getArrayOfWritePointers(), kChannels, frames);
        if (bypassed.load(std::memory_order_acquire)) {
            for (int c = kInputs; c < kChannels; ++c)
                block.clear(c, 0, frames);
        } else if (resumed) {
            processor->processBlock(block, events);
        } else {
            block.clear();
        }
        for (int c = 0; c < kOutputs; ++c) {
            float* out = outputs[c];
            if (out == nullptr)
                continue;
            const float* rendered = block.getReadPointer(c);
            if (accumulate)
                juce::FloatVectorOperations::add(out + start, rendered, frames);
            else
                juce::FloatVectorOperations::copy(out + start, rendered, frames);
        }
    }

    bool openEditor(void* parentWindow)
    {
        bool opened = false;
        MessageThread::run([&] {
            editor.reset();
            editor.reset(processor->createEditor());
            if (editor == nullptr)
                return;
            editor->setOpaque(true);
            editor->addToDesktop(0, parentWindow);
            editor->setVisible(true);
            editorRect.bottom = static_cast<int16_t>(editor->getHeight());
            editorRect.right = static_cast<int16_t>(editor->getWidth());
            opened = true;
        });
        return opened;
    }

    Effect effect;
    HostCallback host;
    std::atomic<bool> callsStopped{false};
    std::atomic<int> callsInFlight{0};
    MessageThread messageThread;
    std::unique_ptr<VelmoraAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Rect editorRect;
    juce::MemoryBlock chunk;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    int midiBytes = 0;
    juce::MidiBuffer pieceMidi;
    double sampleRate = 44100.0;
    int blockSize = 1024;
    // The initialDelay the host was last told about (by ioChanged, or as the record came).
    int32_t announcedDelay = 0;
    bool resumed = false;
    std::atomic<bool> bypassed{false};
};

Effect* createInstance(HostCallback host)
{
    if (host == nullptr)
        return nullptr;
    // A host that answers 0 predates VST 2: it gets no plug-in.
    if (host(nullptr, kHostGetVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto* instance = new Instance(host);
    return instance->getEffect();
}

} // namespace

} // namespace velmora_vst2

// Every static object of the library (its JUCE and the engine's lazily made ones included)
// registers its destructor with the process's exit here, as it is made: the library is
// linked with this function in place of the C++ runtime's registration. The message
// thread's exit duties are registered right after each of them, so at the exit they run
// before any of the library's static objects is destroyed, however late it was made
// (exit handlers run newest first). Each later run of the duties finds nothing to do.
extern "C" int __real___cxa_atexit(void (*destructor)(void*), void* object, void* library);

namespace {
void endLibraryAtProcessExit(void*)
{
    velmora_vst2::MessageThread::endAtProcessExit();
}
} // namespace

extern "C" int __wrap___cxa_atexit(void (*destructor)(void*), void* object, void* library)
{
    const int answer = __real___cxa_atexit(destructor, object, library);
    __real___cxa_atexit(&endLibraryAtProcessExit, nullptr, library);
    return answer;
}

// The two names a host looks the entry up by. C++ reserves the name main for the program's
// own entry, so the second is given to the linker by an assembler label.
extern "C" __attribute__((visibility("default"))) velmora_vst2::Effect* VSTPluginMain(velmora_vst2::HostCallback host)
{
    return velmora_vst2::createInstance(host);
}

extern "C" __attribute__((visibility("default"))) velmora_vst2::Effect* velmoraLegacyEntry(
    velmora_vst2::HostCallback host) __asm__("main");

extern "C" velmora_vst2::Effect* velmoraLegacyEntry(velmora_vst2::HostCallback host)
{
    return velmora_vst2::createInstance(host);
}

#if VELMORA_VST2_TEST_SEAM
// The tests' twin of the effect library only (never the libraries hosts load): a test thread
// keeps an instance's render lock, as the instance's own threads do while they change what
// plays, so the host's calls can be driven against a held lock from outside the library.
extern "C" __attribute__((visibility("default"))) void velmora_test_hold_render_lock(velmora_vst2::Effect* effect,
                                                                                     int hold)
{
    if (effect != nullptr && effect->object != nullptr)
        static_cast<velmora_vst2::Instance*>(effect->object)->holdRenderLock(hold != 0);
}
#endif
