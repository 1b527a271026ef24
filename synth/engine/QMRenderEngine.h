#pragma once
// Audio thread: render (the device's or host's output callback) and writeInput (its input
// callback) run there. Neither allocates, frees, logs or waits in steady state: render holds
// the render lock for the whole call (a live call that cannot have it in time plays a busy
// block inside the ring gate instead), delivers the audio thread's events and renders whole
// 256-frame quanta into rings made beforehand (other threads hold that lock only for
// moments: patches and presets are built and freed outside it, and writers copy under it
// into room made before they take it); writeInput takes no engine lock and only
// writes the input rings, which have one writer and one reader each. processMidiData may run
// on the MIDI input thread (the host's audio thread in a plug-in) and never waits either.
// Everything else belongs to the control threads (message thread, shells, the evolution
// engine's threads). setActive, setRunning, setAudioFormat and reset rebuild what render
// and writeInput use, so the shells call them while no audio callback runs, and they never
// stop the worker thread while holding the render lock (the worker may be waiting for it).
//
// The one object through which the interface, the shells and the evolution engine reach the
// synthesizer. It owns the event manager and the worker thread, the control-value table, the
// parameter, MIDI and renderer managers, the operator registry (in its attributes) and the
// audio path: per-channel byte rings between the device's blocks of any size, rate and
// sample format and the engine's fixed quantum of 256 frames of 64-bit samples. Operations
// never throw; each answers a status code (QMStatusCodes.h). Work that must run on another
// thread is packed into pooled events and posted to the audio thread (category 4, delivered
// at the start of the next render) or the worker thread (category 5).
//
// Ids are 64-bit object ids; control-value ids are 16-bit and 1-based. Arguments named
// "unused" are taken so that callers keep their argument lists, and are not read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/QMCircularBuffer.h"
#include "dsp/QMPcmResampler.h"
#include "dsp/QMSampleConverter.h"
#include "foundation/QMEvent.h"
#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMThreadCategory.h"
#include "foundation/QMVector.h"
#include "synth/engine/QMAudioFormat.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMControlManager;
class QMEventManager;
class QMEventThread;
class QMMidiManager;
class QMParameterManager;
class QMPatchAccessorProxy;

// The functions the interface links with the engine for the registrations whose operations
// take only a context: each is called with the context it was registered with, on the thread
// where the change happens (see the function types).
struct QMEngineCallbacks {
    QMPartListenerFunction layerChanged = nullptr;   // removeLayerListener's pairs
    QMPartListenerFunction voicesChanged = nullptr;  // add/removeVoicesChangedListener
    QMAudioTapFunction audioTap = nullptr;           // add/removePartAudioTap
    QMLevelTapFunction levelTap = nullptr;           // addPartOperatorTap
    QMRendererChangeListener partSetChanged = nullptr; // addRendererChangeListener
    QMControlValueListener controlValueChanged = nullptr; // add/removeControlValueListener
};

class QMRenderEngine : public QMObject {
public:
    static constexpr int32_t kQuantumFrames = QMRenderEngineAttributes::kQuantumFrames;
    static constexpr int32_t kMaxInputChannels = 2;  // one resampler each
    // The largest input sample taken as it is. Hosts and devices hand over floating-point
    // input that may hold anything; audio sits near 1.0, and the few patches that use an
    // input as a control signal (a frequency in hertz) stay far below this. Beyond it a
    // sample is garbage like NaN and becomes silence: a clamped burst would only pass the
    // output limiter at full level and then hold the part down for the limiter's release,
    // while products and powers of such values in a patch could leave the double range.
    static constexpr double kMaxInputMagnitude = 1.0e6;
    static constexpr int32_t kMaxOutputChannels = QMRendererManager::kMaxOutputChannels;
    // Larger device blocks would make rings of hundreds of megabytes.
    static constexpr int32_t kMaxBlockSize = 32768;
    // Ring capacities per max(256, block size) frames: 16 quanta of input, 6 of output.
    static constexpr int32_t kInputRingBytesPerFrame = 128;
    static constexpr int32_t kOutputRingBytesPerFrame = 48;
    // How long a running worker thread is given to stop for a format or activation change
    // (the single-precision 0.1 s), and for the destructor.
    static constexpr double kRunningStopSeconds = static_cast<double>(0.1f);
    static constexpr double kDestructorStopSeconds = 1.0;

    // Builds the whole engine, inactive: operator registry, event manager with the audio and
    // worker queues, worker thread (not started), the control, MIDI, parameter and renderer
    // managers registered as handlers, and the default audio format.
    QMRenderEngine();
    QMRenderEngine(const QMRenderEngine&) = delete;
    QMRenderEngine& operator=(const QMRenderEngine&) = delete;
    // Stops the worker thread (1 s), then deletes the managers (renderer, parameter, MIDI,
    // control), the event manager, the rings and last the registry. No audio callback may
    // run any more. Accessor records still handed out stay valid and become the caller's.
    ~QMRenderEngine() override;

    // An engine owns threads and managers that two objects cannot share: copies are refused.
    QMObject* clone() const override { return nullptr; }
    const char* getClassName() const override { return "QMRenderEngine"; }
    // The event manager woken, every part's voices reset and the mix cleared (under the
    // render lock), the input resamplers and every ring emptied.
    void reset() override;
    // On: event manager active, control table sized to (layer slots + parameter slots) x 16
    // + 33 entries, parts switched on, the master control taken, rings and worker running.
    // Off: the reverse, leaving an empty control table and an inactive event manager (every
    // operation that posts answers kStatusNoRoom then). Setting the current state again
    // changes nothing.
    void setActive(bool on) override;
    bool isActive() const override { return activeFlag.load(std::memory_order_acquire); }
    // Stops (false) or starts (true) the worker thread, the part voices, the mix blocks,
    // control-value notifications, the resampled-input blocks and ring storage. Queued
    // events are dropped.
    virtual void setRunning(bool run);
    bool isRunning() const { return running.load(std::memory_order_acquire); }

    // A part's id, or the id of a node in voice 0 of some part.
    bool containsObjectId(int64_t id) const;

    // --- Operator classes (no lock; read from the prototypes) ----------------------------
    // type is the palette index 2 .. 19; every other type names no class (kStatusBadArgument).

    static int32_t operatorClassIdFromType(unsigned type);
    static int32_t operatorTypeFromClassId(unsigned classId);
    // Sizes include the terminator.
    int32_t getOperatorNameSizes(int32_t type, int32_t* shortNameSize, int32_t* descriptionSize);
    // Copies the texts with terminators into buffers of getOperatorNameSizes' sizes (the
    // texts of a class never change, so the sizes asked once stay right).
    int32_t getOperatorNames(int32_t type, char* shortName, char* description);
    int32_t getOperatorParameterCount(int32_t type, int32_t* count);
    // The QMParameterType and the text sizes with terminator (0 for a missing text). Null
    // outputs are skipped; all three null: kStatusBadArgument.
    int32_t getOperatorParameterInfo(int32_t type, int32_t parameter, int32_t* valueType, int32_t* nameSize,
                                     int32_t* descriptionSize);
    int32_t getOperatorParameterName(int32_t type, int32_t parameter, char* name, int64_t unused);
    // min = range start, max = start + extent (each skipped when null; both null: 11).
    int32_t getOperatorParameterIntRange(int32_t type, int32_t parameter, int32_t* min, int32_t* max);
    // min = start, max = start + extent; when both last pointers are given, the class's
    // reference flag and (when set) value.
    int32_t getOperatorParameterRealRange(int32_t type, int32_t parameter, double* min, double* max,
                                          bool* hasReference, double* reference);
    // kStatusRefused when the parameter is no option list.
    int32_t getOperatorOptionCount(int32_t type, int32_t parameter, int32_t* count);
    // The option's name (with terminator) and/or its size including the terminator;
    // kStatusRefused no option list, kStatusIndexOutOfRange no such option.
    int32_t getOperatorOptionName(int32_t type, int32_t parameter, int32_t option, char* name, int32_t* length);

    // --- Operator parameters (posted as event 19, priority 3) ----------------------------
    // kStatusUnknownId for an unknown part (no event taken), kStatusNoRoom without a free
    // event, else kStatusDone. Real, integer, option and bool changes go to the audio thread;
    // data and curves are copied at once and go to the worker thread, since applying them
    // copies again (the audio thread never allocates). Bad counts or null arrays: 11.

    int32_t setOperatorParameterReal(int64_t partId, int64_t nodeId, const void* sender, int32_t parameter,
                                     double value);
    int32_t setOperatorParameterInteger(int64_t partId, int64_t nodeId, const void* sender, int32_t parameter,
                                        int32_t value);
    int32_t setOperatorParameterOption(int64_t partId, int64_t nodeId, const void* sender, int32_t parameter,
                                       int32_t option);
    int32_t setOperatorParameterBool(int64_t partId, int64_t nodeId, const void* sender, int32_t parameter,
                                     bool value);
    int32_t setOperatorParameterData(int64_t partId, int64_t nodeId, const void* sender, int32_t parameter,
                                     int32_t count, const double* values);
    // count pairs of doubles.
    int32_t setOperatorParameterCurve(int64_t partId, int64_t nodeId, const void* sender, int32_t parameter,
                                      int32_t count, const double* points);

    // --- Parts ---------------------------------------------------------------------------

    // A part with a one-voice pool, saved in presets, the part-set listeners told:
    // kStatusDone; 11 null output; kStatusNoRoom when 16 parts exist; kStatusFailed.
    int32_t addPart(int64_t unused1, int64_t unused2, bool flag, uint64_t* partId);
    // Drops the part from the MIDI key lists and its layer listeners, then posts its removal
    // and the pruning of dead mappings to the worker: kStatusQueued, 12, 22.
    int32_t removePart(int64_t partId);
    int32_t getPartCount(int32_t* count);
    // 11 for a null output or no part at that index (id 0 written).
    int32_t getPartIdAt(int32_t index, uint64_t* partId);
    int32_t isPartActive(int64_t partId, bool* enabled);
    int32_t setPartBypassed(int64_t partId, bool bypassed);
    // Posted to the audio thread: kStatusQueued, 12, 22.
    int32_t resetPart(int64_t partId);
    // Every voice of the part into its release (the output operators' fade); the part
    // counts its voices until they have faded out.
    int32_t stopPart(int64_t partId);
    int32_t playPart(int64_t partId);
    int32_t allNotesOffAllParts();
    // Engine keys (MIDI key + 1) for every part, posted to the audio thread: 1, or 22.
    int32_t noteOnAllParts(int32_t key, double velocity);
    int32_t noteOffAllParts(int32_t key);
    int32_t getPartVoiceCount(int64_t partId, int32_t* count);
    // The voices that play on: those counted above less the ones in their release (a key
    // let go, a stop fading the part out). Whether the part plays, as a PLAY button shows it.
    int32_t getPartPlayingVoiceCount(int64_t partId, int32_t* count);
    int32_t getPartVoicePoolSize(int64_t partId, int32_t* size);
    int32_t setPartInputMuted(int64_t partId, bool muted);
    int32_t setPartOutputMuted(int64_t partId, bool muted);
    int32_t setPartMetering(int64_t partId, bool on);
    // A part's meter: 11, 12, 13 (channel), 19 (metering off). Ids 0 (engine input) and the
    // engine's own id name meters the engine does not keep: kStatusNotReady, level untouched.
    int32_t readPeakLevel(uint64_t id, int32_t channel, double* level);

    // --- Part patches and edits ----------------------------------------------------------

    // Queues the stored patch into layer 0 on the worker thread, the old one fading out over
    // fadeSeconds: 14 no data, 9 unknown part, 22, else kStatusQueued; completion (when
    // given) is called later on the worker thread with (context, part id, 0, answer), the
    // answer kStatusOutOfMemory (23) when the patch in every voice of the part would take
    // the engine's voice memory past its budget (the part then plays on as it was).
    int32_t loadPartPatch(const uint8_t* bytes, int32_t length, int64_t partId, int64_t unused, double fadeSeconds,
                          QMEventCompletion completion, void* context, int64_t unused1 = 0, int64_t unused2 = 0,
                          int64_t unused3 = 0, int64_t unused4 = 0);
    int32_t unloadPartPatch(int64_t partId, int64_t unused, QMEventCompletion completion, void* context,
                            int64_t unused1, int64_t unused2, int64_t unused3, int64_t unused4, double fadeSeconds);
    // Layer 0 as a checksummed "ptch" tree into buffer, which holds capacity bytes: 11 null
    // buffer or capacity below the size, 12, 9 no patch.
    int32_t writePartPatch(int64_t partId, int64_t unused, uint8_t* buffer, int32_t capacity);
    int32_t getPartPatchSize(int64_t partId, int64_t unused, int32_t* size);
    int32_t isPartPatchLoaded(int64_t partId, int64_t unused, bool* loaded);
    // Layer 0: first := its node count in voice 0, second := the number of the part's layers
    // holding nodes (null outputs skipped): 1, 9 no patch, 12.
    int32_t getPartLayerInfo(int64_t partId, int64_t unused, int32_t* first, int32_t* second);
    // 12; 22 unless the pool holds one voice; else the part's answer (1 opened, 20 already
    // open, 3 the last switch still fades).
    int32_t beginPartEdit(int64_t partId, int64_t unused);
    // Commits the open edit with a cross-fade of fadeSeconds: 1 committed, kStatusQueued when
    // the fade still runs and the worker finishes it, 22 when no event was free for that
    // (call again later), 19 no edit open, 12.
    int32_t applyPartEdit(double fadeSeconds, int64_t partId, bool flag);
    // Edit operations on the scratch layer of voice 0: 12 unknown part, 19 no edit open.
    // addPartNode: 11 null output, bad type or negative length; 31 no node made.
    int32_t addPartNode(int64_t partId, int32_t type, const uint8_t* data, int32_t length, uint64_t* nodeId);
    int32_t removePartNode(int64_t partId, int64_t nodeId);
    // Sets the input count of a variable-input operator: 9 refused.
    int32_t addPartNodeInput(int64_t partId, int64_t nodeId, int32_t count);
    int32_t addPartRoute(int64_t partId, int64_t sourceId, int32_t sourceOutput, int64_t targetId,
                         int32_t targetInput);
    int32_t disconnectPartInput(int64_t partId, int64_t nodeId, int32_t input);
    // The patch parameter (-1 none) that drives the input: 12 unknown node.
    int32_t setPartRouteParameterMap(int64_t partId, int64_t nodeId, int32_t input, int32_t parameter);
    // The input's weight: 12 unknown node, 13 no such input.
    int32_t setPartRouteScalar(int64_t partId, int64_t nodeId, int32_t input, int32_t unusedElement, double weight);
    // Texts of a patch parameter (name cut to 18, description to 128 characters): 12, else 18.
    int32_t setPartParameterInfo(int64_t partId, int32_t parameter, const char* name, int32_t nameLength,
                                 const char* description, int32_t descriptionLength);
    int32_t removePartParameterMappings(int64_t partId, int32_t parameter);
    int32_t consolidatePartParameters(int64_t partId);
    // A new proxy of layer 0: 11, 12, 13 none; the output is 0 unless the answer is 1.
    int32_t getPartPatchProxyId(int64_t partId, int64_t unused, uint64_t* proxyId);
    // A record reading the proxy (held while the record lives): 11, 12 no such proxy, 23.
    int32_t acquireAccessorProxy(uint64_t proxyId, QMPatchAccessorProxy** out);
    // Deletes the record of that proxy and lets go of the part's hold: 1, 12 no record.
    int32_t releaseAccessorProxy(uint64_t proxyId);

    // --- Listeners and taps --------------------------------------------------------------

    // The functions for the registrations below that take only a context.
    void setInterfaceCallbacks(const QMEngineCallbacks& callbacks);
    // (function, context) listens to layer 0 with a proxy id; a null function empties the
    // part's layer-listener list: 1, 12.
    int32_t setPartPatchListener(int64_t partId, int64_t unused1, int64_t unused2, QMPartListenerFunction function,
                                 void* context);
    // These need the linked function: kStatusNotReady while none is linked.
    int32_t removeLayerListener(int64_t partId, int64_t unused, void* context);
    int32_t addVoicesChangedListener(int64_t partId, int64_t unused, void* context);
    int32_t removeVoicesChangedListener(int64_t partId, int64_t unused, void* context);
    int32_t addPartAudioTap(int64_t partId, int64_t unused1, int64_t unused2, int64_t unused3, int64_t unused4,
                            int64_t unused5, int64_t unused6, void* context);
    int32_t removePartAudioTap(int64_t partId, int64_t unused1, int64_t unused2, int64_t unused3, int64_t unused4,
                               int64_t unused5, int64_t unused6, void* context);
    // A level tap on a port (kind 1 input, 2 output) of the node in every voice: 1, 9, 12.
    int32_t addPartOperatorTap(int64_t partId, int64_t unused1, int64_t nodeId, int32_t kind, int32_t port,
                               int64_t unused2, void* meterContext);
    int32_t addRendererChangeListener(int64_t unused, void* context);
    int32_t addControlValueListener(uint16_t id, int64_t unused, void* context);
    int32_t removeControlValueListener(uint16_t id, int64_t unused, void* context);

    // --- Control values and the automatable parameters -----------------------------------

    int32_t getControlValue(uint16_t id, double* value);
    // 12 for id 0 or an id beyond the table.
    int32_t setControlValue(uint16_t id, double value);
    // The master control id (0 while inactive); answers kStatusEmptySlot (7), 11.
    int32_t getMasterControlId(uint16_t* id);
    // 11, 12 unknown part (0 written).
    int32_t getPartVolumeControl(int64_t partId, uint16_t* id);
    int32_t getPartActivatorControl(int64_t partId, uint16_t* id);
    int32_t getPartParameterCount(int64_t partId, int32_t* count);
    // The control of parameter index and whether the patch uses it: 11, 9 no such control.
    int32_t getPartParameterControl(int64_t partId, int32_t index, uint16_t* id, bool* used);
    int32_t mapControlToParameter(int32_t slot, uint16_t id);
    int32_t unmapControlFromParameter(uint16_t id);
    int32_t getParameterOfControl(uint16_t id, int32_t* slot);

    // --- MIDI (every mapping operation resets the held-key counters afterwards) -----------

    // Raw bytes from the MIDI input: kStatusEmptySlot (7) when handed on, 11 null bytes.
    int32_t processMidiData(const uint8_t* bytes, int32_t length);
    // Engine keys low .. high (both included) of the channel go to the part: 13 unless
    // 0 <= channel <= 15 and 0 <= low <= high <= 127; 12; 9 refused; 1.
    int32_t mapMidiKeyRangeToPart(int32_t channel, int32_t low, int32_t high, int64_t partId);
    int32_t mapPartKeysToMidiChannel(int32_t channel, int64_t partId);
    int32_t unmapPartMidiKeys(int64_t partId);
    // Controller 7 -> the part's volume control, 10 + i -> its parameter control i.
    int32_t mapPartToMidiChannel(int32_t channel, int64_t partId);
    // Every channel: controller j -> parameter control j, every key -> the part; then
    // automatable parameter j drives parameter control j. 12, 9 refused, 1.
    int32_t autoMapPartMidi(int64_t partId);
    int32_t midiMapAddCCToControlValue(uint16_t id, int64_t unused, int32_t channel, int32_t controller);
    int32_t unmapControlValueMidi(uint16_t id);
    int32_t enableControlValueMidi(uint16_t id, bool enabled);
    int32_t findMidiMappingOfControl(uint16_t id, int32_t* channel, int32_t* controller);
    int32_t isPartMappedToKey(int64_t partId, int32_t channel, int32_t key, bool* out);
    // MIDI learn of a key zone from captured bytes: the held keys of the first note-on
    // whose channel holds more than one key, or the key of a note-off met first;
    // kStatusSwitchFading (2) when the bytes hold no usable note, else the mapping's answer.
    int32_t mapMidiKeyRangeFromData(int64_t partId, const uint8_t* bytes, int32_t length);
    // MIDI learn of a controller: maps the first control change (not controller 123) to the
    // control value; outputs (each optional) the field, channel and controller learned (-1
    // when none) and the bytes of the control changes walked; kStatusQueued (6) when
    // nothing was mapped, else the mapping's answer.
    int32_t mapMidiContinousControllerFromData(uint16_t id, const uint8_t* bytes, int32_t length, int32_t* field,
                                               int32_t* channel, int32_t* controller, int32_t* bytesUsed);

    // --- Presets -------------------------------------------------------------------------

    // The "prst" tree (ver, cmgr, rndm, midm, pmgr) with checksum into a buffer of capacity
    // bytes: kStatusQueued (6); 11 null buffer or capacity below the size.
    int32_t writePreset(uint8_t* buffer, int32_t capacity);
    int32_t getPresetSize(int32_t* size);
    // Posts one event per section found ("cmgr", "midm", "pmgr", "rndm") to the worker
    // thread at priority 4, the fade going to the control and part sections: 1; 11 null
    // bytes; 14 not a valid "prst" tree or no section; 22 when an event was missing for a
    // section. A section its reader would refuse (control values of a newer version, 25;
    // damaged records, 14; a part section the renderer manager's check refuses, its
    // answer, 23 among them for voices past the memory budget) refuses the whole preset. Nothing is posted unless 1 is answered, so the
    // previous preset keeps playing.
    int32_t loadPreset(const uint8_t* bytes, int32_t length, int64_t unused1, int64_t unused2, int64_t unused3,
                       int64_t unused4, int64_t unused5, int64_t unused6, double fadeSeconds);

    // --- Audio ---------------------------------------------------------------------------

    // Chooses converters and rebuilds the rings (a running engine is stopped and started
    // around it, dropping queued audio; queued events wait for the restarted engine, and
    // the parts bring their sounding notes along): 1, or 11 for an unknown code or layout,
    // channel counts outside 0..2 (input) or 1..8 (output), a rate that is not positive and
    // finite, or a block above kMaxBlockSize. A refused format changes nothing.
    int32_t setAudioFormat(const QMAudioFormat& format);
    QMAudioFormat getAudioFormat() const;
    // The silence the input rings hold before the first input of a run: enough that a
    // device or host giving blocks of blockSize frames, input first, has a quantum's whole
    // input waiting whenever one is rendered. Without it a call that ends short of a
    // quantum boundary runs the input dry, the gap is filled with silence and every later
    // input sample comes that much later, until the delay settles at this figure anyway. 0
    // for blocks of whole quanta. What the parts make of their own comes as early as ever.
    static int32_t inputCushionFrames(int32_t blockSize);
    // Frames by which a sample handed to writeInput comes out of render later through a
    // part that passes it on unchanged (an Input operator wired to the Output), for a device
    // or host that gives blocks of the format's block size, input first: the input rings'
    // cushion, the input resampler's carried sample and the output operator's look-ahead.
    // The same for every block of a run: a shell can report it as its latency.
    static int32_t latencyFramesFor(const QMAudioFormat& format);
    // Converts frames of the device's input (channels interleaved in one buffer, or one
    // buffer per channel behind an array of pointers) into the input rings: kStatusDone with
    // framesDone := the frames stored in every channel (a full ring drops the rest); 11 for
    // a null buffer or negative counts. A sample that is not a number, infinite or beyond
    // kMaxInputMagnitude is stored as silence.
    int32_t writeInput(const void* input, int32_t channels, int32_t frames, int32_t* framesDone);
    // Fills frames of the device's output (interleaved, or an array of channel pointers):
    // kStatusQueued (6) with framesDone := frames; kStatusNotReady (19) while inactive, the
    // buffer untouched; 11 for a null buffer or negative frames.
    // Audio thread. Rendering live (setLiveRendering), it waits kRenderLockPatience at most
    // for the render lock, and within a host callback (beginCallback) only once: should
    // another thread keep the lock longer, the call is a busy block. A busy block leaves no
    // trace in the stream: it plays what the output rings hold, and for every quantum a
    // rendered block would have rendered it takes that quantum's input out of the input
    // rings and queues a quantum that ramps from the last queued sample to silence over
    // about kEdgeRampSeconds; the next rendered quantum ramps in over as long. The delay from
    // input to output stays what it was, and neither edge clicks. Its events and the parts'
    // own time wait for the next rendered block. Otherwise (an offline render, where every
    // block counts and none is due) it waits for the lock.
    int32_t render(void* output, int64_t unused, int32_t frames, int32_t* framesDone);
    static constexpr std::chrono::microseconds kRenderLockPatience{400};
    static constexpr double kEdgeRampSeconds = 0.001;
    // Audio thread: the render calls between these belong to one host callback (a host block
    // cut into segments at its MIDI events). Once one of them gave up on the render lock the
    // later ones only try it: the whole callback waits kRenderLockPatience at most. Once one
    // of them has the lock, the callback keeps it until endCallback; its queued events are
    // handed over before the first quantum it renders (and at its end), and the control
    // values are published at its end. Outside a callback every render call is a callback of
    // its own.
    void beginCallback();
    void endCallback();
    // Any thread: whether render's blocks are due in real time (a device or a host playing
    // live). Off until a shell says so.
    void setLiveRendering(bool live) { liveRendering.store(live, std::memory_order_relaxed); }
    bool isLiveRendering() const { return liveRendering.load(std::memory_order_relaxed); }
    // The busy blocks: render calls that could not have the render lock.
    int64_t getBusyBlockCount() const { return busyBlocks.load(std::memory_order_relaxed); }
    int32_t setInputMuted(bool muted);
    bool isInputMuted() const { return inputMuted.load(std::memory_order_acquire); }
    int32_t setOutputMuted(bool muted);
    bool isOutputMuted() const { return outputMuted.load(std::memory_order_acquire); }

    // --- The parts the shells and tests reach directly ------------------------------------

    QMRenderEngineAttributes& getAttributes() { return attributes; }
    QMRendererManager* getRendererManager() const { return rendererManager.get(); }
    QMControlManager* getControlManager() const { return controlManager.get(); }
    QMMidiManager* getMidiManager() const { return midiManager.get(); }
    QMParameterManager* getParameterManager() const { return parameterManager.get(); }
    QMEventManager* getEventManager() const { return eventManager.get(); }
    QMEventThread* getEventThread() const { return eventThread.get(); }
    QMLocker* getRenderLock() const { return attributes.getRenderLock(); }
    // Number of accessor records handed out and not released.
    int32_t getAccessorRecordCount() const;

private:
    // Lets callbacks in unless closed; a control thread closes it and waits for the callers
    // inside to leave before it rebuilds what they use. Entering never waits: a closed gate
    // turns the call away.
    class Gate {
    public:
        bool enter();
        void leave() { inside.fetch_sub(1, std::memory_order_seq_cst); }
        void close();
        void open() { isOpen.store(true, std::memory_order_seq_cst); }

    private:
        std::atomic<bool> isOpen{false};
        std::atomic<int32_t> inside{0};
    };

    // Caller holds the lifecycle mutex. The worker stopped (no render lock held) / started.
    void stopWorker(double timeoutSeconds);
    void startWorker();
    // What running needs beyond the parts: rings of a format (with storage while running),
    // the resampled-input blocks and the mix blocks. Made before the render lock is taken
    // and exchanged under it; what they replace comes back in it, freed after the lock.
    struct RunStorage {
        std::unique_ptr<double[]> resampledInput;
        std::unique_ptr<QMCircularBuffer> inputRings[kMaxInputChannels];
        std::unique_ptr<QMCircularBuffer> outputRings[kMaxOutputChannels];
        std::unique_ptr<double[]> mixBlocks;
        int32_t maxFramesPerPass = 0;
    };
    static RunStorage prepareRunStorage(const QMAudioFormat& f, bool run);
    // Caller holds the lifecycle mutex and the render lock, the worker is stopped and the
    // input gate is closed: everything of setRunning but the worker thread, with storage
    // made by prepareRunStorage for the current format and run. A format change keeps the
    // queued events (kQueuedEventsKept).
    enum QueuedEvents { kQueuedEventsDropped, kQueuedEventsKept };
    void applyRunning(bool run, RunStorage& storage, QueuedEvents queued = kQueuedEventsDropped);
    // The storage's rings and resampled-input blocks take the engine's place (render lock).
    void installRunStorage(RunStorage& storage);
    // Empty output rings: nothing queued to ramp from, nothing to ramp in (render lock,
    // ring gate closed).
    void clearEdgeState();
    // Checks a format without changing anything.
    static bool isAcceptableFormat(const QMAudioFormat& format);

    // Audio thread, under the render lock: the queued audio-thread events handed to their
    // handlers, unless they were since the last render call began.
    void dispatchOwedEvents();
    // Audio thread, under the render lock.
    bool renderQuantum();
    void fillResampledInput(int32_t channel);
    void deliverOutput(void* output, int32_t frames, int32_t frameOffset);
    void writeDeviceSilence(void* output, int32_t frames, int32_t frameOffset);
    // A render call that could not have the render lock (inside the ring gate): the held
    // output, quanta skipped as skipQuantum does, no part rendered.
    void playBusyBlock(void* output, int32_t frames);
    // One quantum's input taken from the input rings and a quantum queued that ramps from
    // the last queued sample down to silence; false when the rings have no room.
    bool skipQuantum();
    // Without the render lock and the ring gate (the rings are being rebuilt): the device's
    // silence.
    void writeBusySilence(void* output, int32_t frames);

    // Events: one from the pool with its completion record cleared and the code set, or
    // null; posting hands it to the event manager.
    QMEvent* takeEvent(int32_t code);
    void postEvent(QMEvent* event, QMThreadCategory category, int32_t priority);
    // Posts a code with id0 = part to the audio thread: 12, 22, kStatusQueued.
    int32_t postPartCommand(int32_t code, int64_t partId);
    // Posts a patch load or unload of a part's edit layer to the worker, with the fade in
    // blocks, the patch bytes (if any) and the completion record: kStatusQueued or kStatusNoRoom.
    int32_t postLayerEvent(int32_t code, int64_t partId, double fadeSeconds, QMSmartPtr<QMObject> data,
                           QMEventCompletion completion, void* context);
    int32_t postOperatorParameter(int64_t partId, int64_t nodeId, int32_t parameter, int32_t type, double real,
                                  int32_t integer, QMSmartPtr<QMObject> data);
    // The part with an open edit: kStatusUnknownId, kStatusNotReady, or kStatusDone.
    int32_t checkEditOpen(int64_t partId) const;
    // The prototype of a palette type, or null.
    QMOperator* prototypeOf(int32_t type);
    QMSmartPtr<QMRiffPacker> buildPresetTree();
    // The held-key counters reset after a mapping operation.
    void resetHeldKeys();

    // Declaration order is not destruction order: the destructor takes them apart itself.
    std::unique_ptr<QMRendererManager> rendererManager;
    std::unique_ptr<QMControlManager> controlManager;
    std::unique_ptr<QMMidiManager> midiManager;
    std::unique_ptr<QMParameterManager> parameterManager;
    std::unique_ptr<QMEventManager> eventManager;
    QMSmartPtr<QMEventThread> eventThread;
    uint16_t masterControlId = 0;
    QMControlValue* masterControl = nullptr;
    QMRenderEngineAttributes attributes;
    QMPcmResampler inputResamplers[kMaxInputChannels];
    std::unique_ptr<QMCircularBuffer> inputRings[kMaxInputChannels];
    std::unique_ptr<QMCircularBuffer> outputRings[kMaxOutputChannels];
    // One quantum of resampled input per input channel while running.
    std::unique_ptr<double[]> resampledInput;
    double* resampledInputs[kMaxInputChannels] = {};
    double* silentInputs[kMaxInputChannels] = {};

    // The audio format and what setAudioFormat chose for it: written under the render
    // lock with the input gate closed, read by render (render lock) and writeInput (gate).
    QMAudioFormat format;
    QMSampleConverter::Reader inputReader = nullptr;
    int32_t inputBytesPerSample = 4;
    QMSampleConverter::Writer outputWriter = nullptr;
    QMSampleConverter::SilenceWriter outputSilence = nullptr;
    int32_t outputBytesPerSample = 4;
    // The output's sample format, layout and channel count in one word (packOutputShape),
    // for the silence render writes when it cannot take the render lock to read format.
    std::atomic<uint32_t> outputShape{0};
    std::atomic<int64_t> busyBlocks{0};
    // Audio thread (render, locked or busy), and the control threads with the ring gate
    // closed and the render lock held: the last sample queued in each output ring, whether
    // the next rendered quantum ramps in after skipped ones, and the ramps' length.
    double lastQueued[kMaxOutputChannels] = {};
    bool rampInPending = false;
    int32_t edgeRampFrames = 44;
    // Audio thread: the host callback's nesting and whether it has given up on the lock,
    // whether it holds the lock (kept from its first render call that took it to its end),
    // and whether events may have been queued since they were last dispatched.
    int32_t callbackDepth = 0;
    bool callbackGaveUp = false;
    bool callbackHoldsLock = false;
    bool eventsOwed = false;
    std::atomic<bool> liveRendering{false};
    // Most frames one pass of render converts: the output ring never holds more.
    int32_t maxFramesPerPass = 0;

    std::atomic<bool> inputMuted{false};
    std::atomic<bool> outputMuted{false};
    std::atomic<bool> activeFlag{false};
    std::atomic<bool> running{false};

    // Serialises setActive, setRunning, setAudioFormat, reset and the destructor; taken
    // before the render lock and never by the audio thread.
    std::mutex lifecycle;
    // writeInput and a render that could not have the render lock pass the ring gate, which
    // is closed while the rings, the resamplers and the format are rebuilt or cleared;
    // processMidiData passes the MIDI gate.
    Gate ringGate;
    Gate midiGate;

    mutable std::mutex recordLock;
    QMVector<QMPatchAccessorProxy*> accessorRecords;
    mutable std::mutex callbackLock;
    QMEngineCallbacks callbacks;
};

} // namespace quillmere
