#pragma once
// Audio thread: render, noteOn, noteOff, allNotesOff, endNotes, startContinuousVoice, reset,
// setPlayMode and setOperatorParameter run there, under the engine's render lock; they never
// allocate, free, log or wait (descriptors and list capacity are made at construction, the
// voices-changed notice is a queued thread message, which holds the part's handler lock only
// around one list step), except that setOperatorParameter of a data or curve parameter
// copies the data, so posters send those to the worker thread. The getters of flags, ids,
// counts, meters and the layer summary read what the part publishes and may run on any
// thread without the render lock (the message thread asks them many times a second); the
// getters that look into the voices take the render lock.
// Every other operation belongs to the message, worker and analysis threads. Layers are
// loaded, copied, compiled, activated and freed in holder voices that the audio thread
// never sees; the render lock (recursive, so callers that hold it already are fine) is
// held only while the voices exchange a finished layer with their holders and switch
// their fades, which are pointer swaps and flag changes, so loading a patch never keeps
// a quantum waiting for more than a moment. Lock order: the renderer manager's parts lock,
// then editLock (tried only; wireEvaluationInput waits for it by trying again), then
// voiceLock, then the render lock, then valueLock; nothing takes voiceLock while it holds
// the render lock. Proxies take no render lock at all: voiceLock keeps the layers still
// and valueLock, which every change of an operator parameter of the voices holds (the
// audio thread only tries it), keeps the parameters still while one operator is copied.
//
// A part rendered apart (setRenderedApart, before the part joins the manager: the patch
// analysis's part) is never mixed; its owner renders it on its own thread. Everything above
// that says "the render lock" means the part's own lock for it (exclusionLock): the owner
// renders, plays notes and exchanges layers under that lock and never under the render lock,
// and the audio thread only tries it, leaving the part alone while it is taken. Its holders
// never wait for the render lock, so a holder of the render lock may wait for it.
//
// One part of the render engine: a patch played by a fixed pool of voices. Notes take the
// most recently freed voice (no stealing: a note without a free voice is dropped), the
// sounding voices are rendered once per 256-frame quantum into the part's output blocks,
// which then lose their DC offset, feed the latched peak meters and the audio taps.
// Layers 0 .. layerCount() - 1 sound together; the last layer slot is the scratch layer
// through which every load, edit and clear passes and which a switch exchanges with its
// target while the old content fades out (QMPatchRendererLayers.cpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/QMEventHandler.h"
#include "foundation/QMList.h"
#include "foundation/QMLocker.h"
#include "foundation/QMOwnerlessLock.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"
#include "dsp/QMPcmAnalyzer.h"
#include "synth/operators/QMOperator.h"

namespace quillmere {

class QMControlManager;
class QMControlValue;
class QMDataBlock;
class QMDcFilter;
class QMPolyPatch;
class QMPolyPatch_proxy;
class QMRenderEngineAttributes;

// Voices-changed and layer listeners: (context, part id, proxy id or 0, 0). Called on the
// worker (or message) thread, never on the audio thread.
using QMPartListenerFunction = void (*)(void* context, int64_t partId, uint64_t proxyId, uint64_t reserved);
// Audio taps: (context, part id, null, null, the channel's samples, frames * 8). Called on
// the audio thread at the end of each quantum; a tap must not block.
using QMAudioTapFunction = void (*)(void* context, int64_t partId, const void* first, const void* second,
                                    const void* samples, int32_t byteCount);

// The heap memory the voices of one engine's parts may hold together. A part reserves what
// a patch will need in all its voices before it builds more than the first of them, and
// gives it back when that content is freed; a reservation past the limit is refused, and
// the load with it. Any thread.
class QMVoiceMemoryBudget {
public:
    explicit QMVoiceMemoryBudget(int64_t limitBytes) : limit(limitBytes) {}
    QMVoiceMemoryBudget(const QMVoiceMemoryBudget&) = delete;
    QMVoiceMemoryBudget& operator=(const QMVoiceMemoryBudget&) = delete;

    // Adds bytes unless the held bytes would go past the limit; whether it did.
    bool reserve(int64_t bytes);
    // Adds (or, negative, gives back) bytes without looking at the limit: for content that
    // exists already, such as an edit's copy of a layer.
    void adjust(int64_t bytes) { held.fetch_add(bytes, std::memory_order_acq_rel); }
    void release(int64_t bytes) { held.fetch_sub(bytes, std::memory_order_acq_rel); }
    int64_t getHeldBytes() const { return held.load(std::memory_order_acquire); }
    int64_t getLimitBytes() const { return limit.load(std::memory_order_acquire); }
    void setLimitBytes(int64_t bytes) { limit.store(bytes, std::memory_order_release); }

private:
    std::atomic<int64_t> held{0};
    std::atomic<int64_t> limit;
};

// One sounding voice of a part: which pool voice, its state, key and velocity. A part keeps
// one per pool voice for its whole life and lists it while the voice sounds, so starting
// a note never allocates.
class QMRendererPartDesc {
public:
    static constexpr int32_t kStateFinished = 0; // retired by the next quantum
    static constexpr int32_t kStateSounding = 1;
    static constexpr int32_t kStateReleased = 4;

    QMRendererPartDesc(int32_t poolIndex, int32_t key, double velocity)
        : poolIndex(poolIndex), key(key), velocity(static_cast<float>(velocity))
    {
    }
    virtual ~QMRendererPartDesc() = default;

    virtual const char* getClassName() const { return "QMRendererPartDesc"; }
    virtual int32_t getState() const { return state; }
    virtual int32_t getPoolIndex() const { return poolIndex; }
    virtual float getVelocity() const { return velocity; }
    virtual int32_t getKey() const { return key; }
    // Stored in single precision.
    virtual void setVelocity(double value) { velocity = static_cast<float>(value); }
    virtual void setKey(int32_t value) { key = value; }
    virtual void release() { state = kStateReleased; }
    virtual void finish() { state = kStateFinished; }

    // The next note of the same voice: (key, velocity) in state 1, nothing of the last note.
    void start(int32_t newKey, double newVelocity)
    {
        key = newKey;
        setVelocity(newVelocity);
        state = kStateSounding;
    }

private:
    int32_t poolIndex;
    int32_t state = kStateSounding;
    int32_t key;
    float velocity;
};

class QMPatchRenderer : public QMEventHandler {
public:
    // The deferred voices-changed notice: thread message 0 for the worker thread.
    static constexpr int32_t kVoicesChangedMessage = 0;
    static constexpr QMThreadCategory kNoticeCategory = kThreadCategoryWorker;
    static constexpr int32_t kNoticePriority = 3;

    static constexpr int32_t kPlayModeContinuous = 1; // one voice, started by startContinuousVoice
    static constexpr int32_t kPlayModePolyphonic = 2; // (any value but 1 and 3)
    static constexpr int32_t kPlayModeOneShot = 3;    // every voice released after its first quantum

    static constexpr int32_t kMaxChannels = 8;
    static constexpr int32_t kMaxLayerSlots = 4;
    static constexpr int32_t kQuantumFrames = 256;

    // Switch states of switchLayer.
    static constexpr int32_t kSwitchIdle = 0;
    static constexpr int32_t kSwitchFading = 1;
    static constexpr int32_t kSwitchFadeEnded = 4;
    // The cross-fade of a patch load when the caller asks for none in particular.
    static constexpr int32_t kDefaultLoadFadeBlocks = 1;

    // poolSize voices built from the attributes (a negative size gives none), every control
    // id 0, continuous play mode; attaches itself to the manager's child handlers. The
    // attributes and the control manager must outlive the part.
    QMPatchRenderer(QMEventHandler* manager, QMRenderEngineAttributes* attributes, QMControlManager* controlManager,
                    int32_t poolSize);
    QMPatchRenderer(const QMPatchRenderer&) = delete;
    QMPatchRenderer& operator=(const QMPatchRenderer&) = delete;
    // Deletes the voices (last first) and the DC filters and drops the proxies. Control
    // values are given back earlier, by setActive(false).
    ~QMPatchRenderer() override;

    // A new part under the same manager with copies of everything it owns: voices of its
    // own loaded with copies of the layers (switched as here), its own DC filters and locks,
    // the flags, play mode and registrations. No voice sounds in it, no proxy, no edit is
    // open; it takes control values of its own (when this part is active, the copy is
    // switched on too), since a shared control would be given back twice. Deleting either
    // part leaves the other whole. Control threads only.
    QMObject* clone() const override { return cloneFor(getParent(), memoryBudget); }
    // The same copy under another manager (the renderer manager's own clone uses this),
    // counting against budget.
    QMPatchRenderer* cloneFor(QMEventHandler* manager, QMVoiceMemoryBudget* budget) const;
    const char* getClassName() const override { return "QMPatchRenderer"; }
    // Audio thread. Every voice's run state.
    void reset() override;
    // DC filters (made when missing) and voices switched; controls given back and, when on,
    // taken anew in the fixed order and names ("Patch Activator", "Volume", "Pitch",
    // "Parameter %d", "Layer Fade %d") and handed to the voices. It allocates and frees, and
    // takes no lock: the caller holds the render lock while the audio thread can reach the
    // part (the renderer manager switches a part before it joins the mix and after it has
    // left it).
    void setActive(bool on) override;
    // A part takes no events: kStatusNoEvents.
    int32_t handleEvent(QMEvent* event) override;
    // Messages wait for the thread that runs the category: the parent is told, and a part
    // without a parent leaves them queued rather than running them on the posting thread.
    void processThreadMessages(QMThreadCategory category) override;
    // Worker thread. Message 0: the voices-changed listeners, unless an edit is open (then
    // the message is queued again, to run after the edit is committed).
    void handleThreadMessage(int32_t value) override;

    // Every voice's activation. Switching a voice on starts its operators afresh (no key,
    // no level, envelopes and fades at rest), so the part brings its notes along: a voice
    // still sounding is struck again with the note it last took, one that was fading out
    // goes back to the free list, and every layer takes the part's switch at once (a
    // cross-fade that was running has ended).
    virtual void setRunning(bool on);
    // Audio thread. One quantum (frames at most 256) of every sounding voice into outputs
    // (the attributes' output channels, zeroed first); retires voices that finished in the
    // previous quantum; then DC filters, meters and taps per channel.
    virtual void render(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames);
    // Audio thread. Continuous mode only: the one voice, on engine key 0 (a voice that a
    // stop is still fading out is taken back).
    virtual void startContinuousVoice();
    // Audio thread. Every sounding voice back to the free list at once (no release phase).
    virtual void allNotesOff();
    // Audio thread. What notes started ends, as an all notes off from MIDI asks: every
    // voice a note started goes back to the free list at once, as allNotesOff; the
    // continuous voice, which PLAY started, plays on, and a note that retargeted it lets
    // it fall back to key 0 as its note-off would. Hosts send all notes off on every
    // channel whenever their transport stops or jumps: a track played through an effect
    // part must not fall silent at each of them.
    void endNotes();
    // Audio thread. Every sounding voice into its release, as when its key is let go: the
    // output operators ramp it down over their release time, and it is retired once silent.
    // The continuous voice takes no note meanwhile.
    virtual void releaseVoices();
    virtual void setInputMuted(bool muted) { inputMuted.store(muted, std::memory_order_release); }
    virtual void setOutputMuted(bool muted) { outputMuted.store(muted, std::memory_order_release); }
    virtual bool isInputMuted() const { return inputMuted.load(std::memory_order_acquire); }
    virtual bool isOutputMuted() const { return outputMuted.load(std::memory_order_acquire); }
    // The layers that hold patches: layer slots - 1.
    virtual int32_t layerCount() const { return scratchLayer; }
    virtual int32_t getPoolSize() const { return poolSize; }
    // Gates every listener and tap notification, and the voices' level taps.
    virtual void setListenersEnabled(bool on);
    // Layers below layerCount() with nodes in voice 0.
    virtual int32_t nonEmptyLayerCount() const;
    // kStatusNotBelowScratch, beginEdit's refusal, a voice's refusal of the patch or
    // kStatusOutOfMemory when the patch in every voice would take the memory budget past
    // its limit (the layer then keeps what it held and sounds on, and the edit is closed),
    // else switchLayer's answer: kStatusSwitchFading (cross-fade running: call switchLayer
    // again later) or kStatusDone. An enabled part cross-fades from the old content to the
    // new over fadeBlocks quanta (at least one, so a load never clicks); a disabled one, or
    // one whose cross-fade on switch is off, switches at once.
    virtual int32_t setLayerPatch(int32_t layer, QMSmartPtr<QMObject> patch,
                                  int32_t fadeBlocks = kDefaultLoadFadeBlocks);
    // One layer, or every layer below layerCount() for -1: kStatusBusy while an edit is
    // open, kStatusLayerFadingOut while the layer still sounds (fade it out and ask again),
    // else kStatusDone.
    virtual int32_t clearLayer(int32_t layer, bool notify);
    // Every voice has nodes in the layer (false without voices).
    virtual bool isLayerLoaded(int32_t layer) const;
    // Voice 0's "ptch" tree of the layer; empty when it has no nodes. Takes voiceLock: not
    // for a caller that holds the render lock.
    virtual QMSmartPtr<QMRiffPacker> layerChunk(int32_t layer) const;
    // Some voice has the layer sounding or fading.
    virtual bool isLayerLive(int32_t layer) const;
    virtual int32_t setEnabled(bool on);
    virtual bool isEnabled() const { return enabled.load(std::memory_order_acquire); }
    // Whether a patch placed into a layer (setLayerPatch) cross-fades from the old content
    // (true, the default) or replaces it within the next quantum (false): a part that
    // auditions one patch after another switches without a fade. Edits committed with
    // switchLayer keep their fade. Any thread.
    void setCrossFadeOnSwitch(bool on) { crossFadeOnSwitch.store(on, std::memory_order_release); }
    bool isCrossFadeOnSwitch() const { return crossFadeOnSwitch.load(std::memory_order_acquire); }
    virtual void setSavedInPresets(bool on) { savedInPresets.store(on, std::memory_order_release); }
    virtual bool isSavedInPresets() const { return savedInPresets.load(std::memory_order_acquire); }
    // Audio thread. key is the engine key (MIDI key + 1; 0 is the continuous voice).
    virtual void noteOn(int32_t key, double velocity);
    // Audio thread. Releases the most recently started voice that still sounds that key.
    virtual void noteOff(int32_t key, double velocity);
    virtual int32_t activeVoiceCount() const { return soundingCount.load(std::memory_order_acquire); }
    // The listed voices that have not been released: a voice whose key was let go, or that
    // a stop is fading out, still sounds (and counts above) but no longer plays.
    virtual int32_t playingVoiceCount() const { return playingCount.load(std::memory_order_acquire); }
    // kStatusDone; with flag 0 in continuous mode while the voice sounds, its key and
    // velocity (null outputs are skipped).
    virtual int32_t getContinuousVoice(int32_t flag, int32_t* key, double* velocity) const;
    virtual void setLayerFadeControl(int32_t layer, uint16_t id);
    virtual bool isParameterUsed(int32_t index) const;
    virtual void compactParameters();
    virtual void unmapParameter(int32_t parameter);
    virtual void setParameterControl(int32_t index, uint16_t id);
    virtual uint16_t activatorControlId() const { return activatorControlIdValue.load(std::memory_order_acquire); }
    virtual uint16_t layerFadeControlId(int32_t layer) const;
    virtual int32_t parameterCount() const { return parameterSlots; }
    virtual uint16_t volumeControlId() const { return volumeControlIdValue.load(std::memory_order_acquire); }
    // The new volume control (use count taken), or null for an id that names none.
    virtual QMControlValue* setVolumeControl(uint16_t id);
    virtual uint16_t parameterControlId(int32_t index) const;
    // Audio thread (event 17) or under the render lock. Stops every voice.
    virtual void setPlayMode(int32_t mode);
    // Audio thread (event 19) or under the render lock. One operator parameter of the node
    // in the layer, in every voice (a parameter set in one voice only would make the voices
    // of one part sound different): value points at the double, int32 or byte of the type,
    // or at the int32 length of data. The first answer other than kStatusDone, else
    // kStatusDone; kStatusUnknownId without voices. kStatusBusy, with nothing set, while a
    // proxy copies an operator or while an earlier set of the part waits: the caller
    // delivers the set again later under the same key (its event), and the part applies
    // its sets in the order they first came.
    virtual int32_t setOperatorParameter(int32_t layer, int64_t nodeId, int32_t parameter, int32_t type,
                                         const void* value, QMSmartPtr<QMDataBlock> data, const void* setKey);
    virtual int32_t getPlayMode() const { return playMode.load(std::memory_order_acquire); }
    // "Sub patch %d - Layer %d" into an empty or missing out, when the part has a voice.
    virtual void layerName(QMSmartPtr<QMString>& out, int32_t layer) const;
    virtual int32_t layerNodeCount(int32_t layer) const;
    // What the layers hold, as last published (after every load, clear, switch and edit
    // of the voices' layers): voice 0's node count of each layer slot, and the slots every
    // voice has nodes in. Any thread, without the render lock.
    struct LayerSummary {
        int32_t nodeCounts[kMaxLayerSlots] = {};
        uint8_t loadedSlots = 0; // bit n: every voice has nodes in slot n
        bool isLoaded(int32_t layer) const
        {
            return layer >= 0 && layer < kMaxLayerSlots && ((loadedSlots >> layer) & 1) != 0;
        }
    };
    LayerSummary getLayerSummary() const;
    virtual void setLayerFade(int32_t layer, int32_t blocks, bool on) { applyLayerFade(layer, blocks, on); }
    // One layer (any slot) or every layer below layerCount() for -1, in every voice: on
    // makes it sound at full level at once; off fades it out over blocks quanta (0: at
    // once). A voice that is not sounding is silent anyway, so it switches off at once
    // (a fade in a voice that is never rendered would never end).
    virtual void applyLayerFade(int32_t layer, int32_t blocks, bool on);

    // Listeners and taps (message thread). Answers are status codes.
    int32_t addVoicesChangedListener(QMPartListenerFunction function, void* context);
    int32_t removeVoicesChangedListener(QMPartListenerFunction function, void* context);
    int32_t setLayerListener(int32_t layer, bool wantsProxy, QMPartListenerFunction function, void* context);
    int32_t removeLayerListener(QMPartListenerFunction function, void* context);
    int32_t addAudioTap(QMAudioTapFunction function, void* context);
    // kStatusQueued (6) when the pair is not registered.
    int32_t removeAudioTap(QMAudioTapFunction function, void* context);
    // A level tap on one port of the operator with that node id in layer 0 of every voice:
    // kStatusUnknownId when it is no operator, the operator's kStatusIndexOutOfRange for a
    // port it lacks, else kStatusDone.
    int32_t addOperatorTap(int64_t nodeId, int32_t kind, int32_t port, QMLevelTapFunction function, void* context);

    // Metering. Switching it on clears the meters. getMeter answers kStatusNotReady while
    // metering is off, kStatusIndexOutOfRange for a channel the part lacks, kStatusBadArgument
    // for a null out; else the level latched at the previous read (the peak of the quanta
    // between the two reads before this one) and kStatusDone.
    void setMetering(bool on);
    bool isMetering() const { return meteringOn.load(std::memory_order_acquire); }
    void resetMeters();
    int32_t getMeter(int32_t channel, double* out);

    // Layers, edits and proxies (QMPatchRendererLayers.cpp).
    // kStatusEditAlreadyOpen, kStatusBusy (the old content of a switch still fades, or a
    // clear holds the edit lock for a moment), kStatusNotBelowScratch, or kStatusDone with
    // the edit open: the scratch layer is a copy of the layer and the edit lock is held.
    int32_t beginEdit(int32_t layer);
    // kStatusNotReady without an open edit, kStatusUnexpectedState for an unknown switch
    // state, kStatusSwitchFading while the old content fades, kStatusDone once committed.
    int32_t switchLayer(int32_t blocks, bool notify);
    // Edit operations on voice 0's scratch layer while an edit is open.
    int64_t addOperator(int32_t classId, QMSmartPtr<QMDataBlock> block);
    int32_t removeOperator(int64_t nodeId);
    int32_t connect(int64_t sourceId, int32_t sourcePort, int64_t destinationId, int32_t destinationPort);
    int32_t disconnectInput(int64_t nodeId, int32_t input);
    int32_t setOperatorInputCount(int64_t nodeId, int32_t count);
    int32_t setNodeInputValue(int64_t nodeId, int32_t input, int32_t value);
    int32_t setNodeInputWeight(int64_t nodeId, int32_t input, double weight);
    // Whether or not an edit is open; kStatusParameterInfoSet.
    int32_t setParameterText(int32_t parameter, const char* name, int32_t nameLength, const char* description,
                             int32_t descriptionLength);
    // Patch analysis: voice 0's layer 0 gets an output operator when it has none and is
    // wired for an evaluation run with count operators, and when that succeeded its
    // parameters are compacted in place; whether it succeeded. Waits while another thread
    // holds the edit lock (a switch the worker has still to finish).
    bool wireEvaluationInput(int32_t count);
    // The same without waiting: kStatusBusy (nothing done) while the edit lock is held,
    // else kStatusDone with *wired telling whether the wiring succeeded.
    int32_t tryWireEvaluationInput(int32_t count, bool* wired);
    // Patch analysis: the number of operators reachable from the layer's output operator in
    // voice 0 (0 without one); the layer keeps sounding as before.
    int32_t executionNodeCount(int32_t layer);
    // A new read-only copy of the layer of voice 0; its id, 0 when none could be built.
    // Proxies not held are dropped (a reader holding one keeps it alive) and freed after
    // every lock is given back. Never waits for the render lock.
    int64_t createProxy(int32_t layer);
    // The proxy with that id, marked held; empty when there is none.
    QMSmartPtr<QMPolyPatch_proxy> holdProxy(int64_t proxyId);
    // Every proxy with that id is no longer held; whether there was one.
    bool releaseProxy(int64_t proxyId);
    QMSmartPtr<QMPolyPatch_proxy> findProxy(int64_t proxyId) const;
    // Worker or message thread, while listeners are enabled: every listener of the layer
    // (or of every layer below layerCount() for -1), with a proxy when it asked for one.
    void notifyLayerListeners(int32_t layer);

    // The memory budget the part's layers count against (null: none); set before the part
    // loads anything. Copies of the part count against the same budget.
    void setMemoryBudget(QMVoiceMemoryBudget* budget) { memoryBudget = budget; }
    QMVoiceMemoryBudget* getMemoryBudget() const { return memoryBudget; }
    // What the part's layers hold in every voice together, as the budget counts it.
    int64_t getHeldMemoryBytes() const;

    // Rendered apart: set once, before the part is reachable by any other thread.
    void setRenderedApart(bool on) { renderedApart.store(on, std::memory_order_release); }
    bool isRenderedApart() const { return renderedApart.load(std::memory_order_acquire); }
    // What keeps the audio thread out of the part's voices: the part's own lock when it is
    // rendered apart, else the render lock (null without attributes).
    QMLocker* exclusionLock() const;
    // The part's own lock, for the manager's threads (see the top of this header).
    QMLocker& getApartLock() const { return *apartLock; }

    // State, for the manager and the tests.
    int32_t getScratchLayer() const { return scratchLayer; }
    int32_t getEditedLayer() const { return editedLayer.load(std::memory_order_acquire); }
    int32_t getSwitchState() const { return switchState.load(std::memory_order_acquire); }
    bool isEditLocked() const { return editLock.isLocked(); }
    // The voice at a pool index; null outside the pool. Owned by the part.
    QMPolyPatch* getVoice(int32_t index) const;
    int32_t getFreeVoiceCount() const { return freeCount.load(std::memory_order_acquire); }
    // The pitch control's value that leaves keys at their own pitch (0.0 and 1.0 bend an
    // octave down and up).
    static constexpr double kUnbentPitch = 0.5;
    uint16_t pitchControlId() const { return pitchControlIdValue; }
    QMControlValue* getVolumeControl() const { return volumeControl; }
    int32_t getProxyCount() const;

private:
    // One voice per voice of the part, each holding one layer (kHeldLayer) that is being
    // built for the part's voices or was given up by them. The audio thread never reaches
    // a holder: everything that allocates or frees a layer happens in holders, unlocked,
    // and a layer moves between a voice and its holder only by exchangeLayer under the
    // render lock. bytes is what the memory budget counts for the held layers.
    struct HeldLayers {
        std::vector<std::unique_ptr<QMPolyPatch>> voices;
        int64_t bytes = 0;
    };
    static constexpr int32_t kHeldLayer = 0;

    using PartListener = QMCallbackInfo<QMPartListenerFunction>;
    using AudioTap = QMCallbackInfo<QMAudioTapFunction>;

    int32_t outputChannelCount() const;
    void postVoicesChanged();
    // Takes the last free voice for a note; -1 when none is free.
    int32_t takeFreeVoice();
    // A voice leaves the sounding list: its layers as the part has them switched (the
    // scratch layer and switched-off layers silent), a clean start for its next note, and
    // back to the end of the free list.
    void retireVoice(int32_t index);
    // After the sounding list or a voice's state changed: its size and its unreleased
    // voices, for other threads.
    void publishVoiceCounts();
    // Every note a voice takes goes through here, so the voice can be struck again.
    void strikeVoice(int32_t index, int32_t key, double velocity);
    // After the voices were switched on again (setRunning).
    void resumeVoices();
    void resetDcFilters();
    void giveBackControls();
    void takeControls();
    void handControlsToVoices();
    uint16_t takeNamedControl(const char* name, QMControlValue** control);

    // Layers.
    bool isLayerSlot(int32_t layer) const { return layer >= 0 && layer < layerSlots; }
    int32_t loadedSlotCount() const;
    void refreshParameterUse();
    // Fresh holders, one per voice (for the first count voices when count is not -1),
    // switched on as the voices are and handed the part's controls, each with an empty held
    // layer. Unlocked: they are nobody else's yet.
    HeldLayers makeHolders(int32_t count = -1) const;
    // Voice 0's layer changes place with the holder's held layer (render lock taken here);
    // the analysis helpers work on voice 0 alone.
    void exchangeFirstVoice(QMPolyPatch& holder, int32_t layer);
    // What a change of voice 0's layer added (or, negative, freed), told to the budget.
    void countFirstVoiceChange(int32_t layer, int64_t bytes);
    // Every voice's layer changes place with its holder's held layer, and the counted
    // bytes go with them. The caller holds voiceLock; the render lock is taken here.
    void exchangeHeld(HeldLayers& held, int32_t layer);
    // Frees the holders and what they hold, and gives their bytes back to the budget.
    void releaseHeld(HeldLayers& held);
    // Counts what the holders hold now, telling the budget of the difference.
    void countHeld(HeldLayers& held);
    // Compiles the held layers as a voice's layer is recompiled (the first holder compiles,
    // the others take copies of its order) and prepares them (controls, parameter
    // bindings, port buffers, activation).
    void compileAndPrepareHeld(HeldLayers& held);
    // Loads the patch into every holder's layer, compiled and prepared. The first voice is
    // built alone first: what it holds, times the pool, is reserved from the budget before
    // any other voice is built. kStatusDone, the first refusal of a voice, or
    // kStatusOutOfMemory; on a refusal nothing stays reserved.
    int32_t buildHeldPatch(const QMSmartPtr<QMObject>& tree, HeldLayers& held);
    // The exchange, fades and parameter refresh of a switch whose new content is ready in
    // the holders: the scratch layer takes it and then changes place with the edited layer,
    // under one render-lock section. Answers as switchLayer does.
    int32_t startSwitch(HeldLayers& prepared, int32_t blocks, bool notify, bool resetFilters);
    // Empties one layer of every voice: its content leaves for holders and is freed there.
    void clearOneLayer(int32_t layer);
    void finishSwitch(bool notify);
    // beginEdit without the copy: the edit lock taken and the edited layer set, or
    // beginEdit's refusal.
    int32_t openEdit(int32_t layer);
    // Ends an open edit that changed nothing in the voices.
    void closeEditUnchanged();
    // Loads a chunk tree into a layer of every voice and readies it (no switch): only for a
    // part that sounds no voice, such as a fresh copy.
    int32_t loadLayerInPlace(int32_t layer, const QMSmartPtr<QMObject>& tree);
    // Fades and switches of one voice; the caller holds the render lock.
    void fadeVoiceLayer(QMPolyPatch& voice, int32_t layer, int32_t blocks, bool on, bool sounding);
    bool isEditOpen() const { return editedLayer.load(std::memory_order_acquire) >= 0; }
    QMPolyPatch* referenceVoice() const { return voices.count() > 0 ? voices[0] : nullptr; }
    // The layer summary read from the voices and published; takes voiceLock, so it is never
    // called by a thread that holds the render lock without it.
    void publishLayerSummary();
    // What call answers for the reference voice, under the voice lock and the render lock,
    // while an edit is open; closed when none is (or there is no voice).
    template <typename T, typename Call>
    T editReferenceVoice(T closed, Call call);

    QMList<PartListener> layerListeners;
    QMControlManager* controlManager;
    // Guards changes of the voices' layers (loading, clearing, swapping, proxies) against
    // each other; the audio thread is kept out by the render lock, taken inside it.
    std::unique_ptr<QMLocker> voiceLock;
    QMList<PartListener> voicesChangedListeners;
    // Registration only for channel 0; the audio thread walks them under the render lock,
    // so registration takes that lock too.
    QMList<AudioTap> audioTaps[kMaxChannels];
    int32_t poolSize;
    QMVector<QMPolyPatch*> voices;
    // Shared with their readers: a dropped proxy lives on while an accessor holds it.
    // Guarded by proxyLock alone: the audio thread never looks at them.
    QMVector<QMSmartPtr<QMPolyPatch_proxy>> proxies;
    std::unique_ptr<QMLocker> proxyLock;
    // Held by every change of the voices' operator parameters (parameter sets, activation)
    // and by a proxy while it copies one operator; the audio thread only tries it.
    std::unique_ptr<QMLocker> valueLock;
    // Per queue (the audio thread's, the worker's): the key of the oldest parameter set that
    // found valueLock taken and waits to be delivered again; later sets of the queue wait
    // behind it. Under exclusionLock().
    const void* waitingSets[2] = {nullptr, nullptr};
    std::atomic<uint16_t> activatorControlIdValue{0};
    QMControlValue* activatorControl = nullptr;
    QMVector<QMDcFilter*> dcFilters;
    // Read by the manager's mix on the audio thread.
    std::atomic<uint16_t> volumeControlIdValue{0};
    QMControlValue* volumeControl = nullptr;
    uint16_t pitchControlIdValue = 0;
    QMControlValue* pitchControl = nullptr;
    // The ids are read by the message thread while the controls change hands under the
    // render lock (activation, preset loads).
    std::atomic<uint16_t> layerFadeControlIds[kMaxLayerSlots];
    QMVector<QMControlValue*> layerFadeControls;
    int32_t parameterSlots = 0;
    std::unique_ptr<std::atomic<uint16_t>[]> parameterControlIds;
    QMVector<QMControlValue*> parameterControls;
    // One flag per patch parameter, written by the refresh and read by any thread.
    std::unique_ptr<std::atomic<uint8_t>[]> parameterUsed;
    // Audio thread only (built at construction with room for the whole pool).
    QMVector<int32_t> freeVoices;
    QMVector<QMSmartPtr<QMRendererPartDesc>> activeVoices;
    // One descriptor per pool voice, made once, listed in activeVoices while it sounds.
    QMVector<QMSmartPtr<QMRendererPartDesc>> descriptors;
    // Per pool voice: 1 while it is in activeVoices. Audio thread writes, under the render
    // lock; read by the layer operations under the same lock.
    QMVector<uint8_t> voiceSounding;
    // Per pool voice: the key and velocity it was last struck with, which its descriptor
    // does not always say (the continuous voice starts at velocity 1.0 with a descriptor of
    // velocity 0.0). Audio thread and setRunning, under the render lock.
    struct Strike {
        int32_t key = 0;
        double velocity = 0.0;
    };
    std::vector<Strike> strikes;
    // Mirrors of the list sizes for other threads.
    std::atomic<int32_t> soundingCount{0};
    std::atomic<int32_t> playingCount{0};
    // A voices-changed notice is queued and not yet taken by the worker: the notes after it
    // neither queue nor signal again (a block of many notes costs one notice).
    std::atomic<bool> voicesChangedQueued{false};
    std::atomic<int32_t> freeCount{0};
    std::atomic<int32_t> playMode{kPlayModeContinuous};
    std::atomic<bool> meteringOn{false};
    // Written by setActive under the render lock, read by the meter readers.
    std::atomic<int32_t> meterChannels{0};
    std::atomic<double> peakLevels[kMaxChannels];
    std::atomic<double> peakHolds[kMaxChannels];
    std::atomic<uint8_t> peakUpdated[kMaxChannels];
    // Makes each meter read (and the clear when metering is switched on) one step for the
    // other readers; the audio thread never takes it.
    std::mutex meterReadLock;
    QMPcmAnalyzer peakAnalyzer;
    std::atomic<bool> listenersEnabled{true};
    std::atomic<int32_t> editedLayer{-1};
    int32_t layerSlots = 0;
    int32_t scratchLayer = -1;
    std::atomic<int32_t> switchState{kSwitchIdle};
    // Held from beginEdit to the end of the switch, possibly given back by another thread.
    QMOwnerlessLock editLock;
    std::atomic<bool> enabled{true};
    std::atomic<bool> crossFadeOnSwitch{true};
    QMRenderEngineAttributes* attributes;
    std::atomic<bool> savedInPresets{false};
    std::atomic<bool> inputMuted{false};
    std::atomic<bool> outputMuted{false};

    // Per layer slot: whether the part has the layer switched on (1) or off or fading (0).
    // A voice that goes back to the free list takes these states, so a retired voice never
    // revives the scratch layer or a layer that was switched off while it sounded.
    std::atomic<uint8_t> layerSwitchedOn[kMaxLayerSlots];
    // Guards the two listener lists between registration (message thread) and the
    // notifications (worker thread), which call a copy taken under it.
    std::unique_ptr<QMLocker> listenerLock;

    std::atomic<bool> renderedApart{false};
    std::unique_ptr<QMLocker> apartLock;

    QMVoiceMemoryBudget* memoryBudget = nullptr;
    // Per layer slot: what the budget counts for the slot's content in every voice. Moves
    // with the content (exchanges and switches), under voiceLock.
    std::atomic<int64_t> layerBytes[kMaxLayerSlots];
    // The published layer summary, copied whole under its own lock (never the audio
    // thread's).
    mutable std::mutex layerSummaryLock;
    LayerSummary layerSummary;
};

} // namespace quillmere
