#pragma once
// Audio thread: render, renderPart (for a part that is not mixed), reset, resetAll,
// resetPart, the note operations (noteOn, noteOff, noteOnAllParts, noteOffAllParts,
// startContinuousVoice, allNotesOff, allPartsAllNotesOff), setPlayMode and handleEvent for
// the category-4 codes (8 to 12, 14 to 17, 19) run there under the render lock; they never
// allocate, free, log, wait or take the parts lock (the part set only changes while both the
// parts lock and the render lock are held, so holding the render lock is enough to read it).
// Worker thread: handleEvent for codes 5, 6, 7, 13 and 18 and handleThreadMessage; they only
// try the parts lock and answer kStatusBusy when another thread holds it. Code 19 answers
// kStatusBusy while a proxy copies the part's operators (QMPatchRenderer::setOperatorParameter).
// Control threads: everything else. Operations that reach into a part's edit or voice lock
// (createPart, removePart, the layer, edit and proxy operations, wireEvaluationInput,
// executionNodeCount) take the parts lock and then, inside the part, the render lock: they
// must not be called by a thread that already holds the render lock. The registrations only
// take the render lock. The getters the message thread asks many times a second (a part's
// flags, counts, pool size, play mode, meters, layer summary and control ids) take neither
// lock: they find the part in the published slot table and read what the part publishes,
// and a removed part is deleted only once no such reader is inside it, so any thread may
// ask them, one that holds either lock too. A part rendered apart (createApartPart) is left
// out of the mix; the audio thread only tries its own lock, and its owner's renderPart and
// withApartPart take the parts lock for a moment and then that lock, never the render lock.
//
// The set of parts the engine plays: up to 16 parts in slots that removal turns into holes,
// found by their object identifiers. The manager executes the engine's commands that arrive
// as pooled events (the event-code table below), mixes every enabled part into the engine's
// output once per 256-frame quantum with a gain that ramps from the part's last gain to its
// volume over the quantum, and tells registered listeners when parts come and go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QMEventHandler.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

class QMControlManager;
class QMDataBlock;
class QMEvent;
class QMPolyPatch_proxy;
class QMRenderEngineAttributes;

// The render engine's commands, posted as events (category, priority as the posters use them).
enum QMEngineEventCode : int32_t {
    kEventFlushControls = 1,     // control manager (its own thread message in practice)
    kEventDropMappings = 2,      // MIDI and parameter managers, after a part was removed (5, 3)
    kEventLoadPartPatch = 5,     // id0 part, int0 layer, int1 fade blocks, extra payload patch or none (5, 3)
    kEventUnloadPartPatch = 6,   // id0 part, int0 layer, int1 fade blocks (5, 3)
    kEventLoadPresetSection = 7, // extra payload section, double0 fade seconds (5, 4), aimed at a manager
    kEventPlayPart = 8,          // id0: start the continuous voice (4, 3)
    kEventPartNotesOff = 9,      // id0: all notes off (no poster)
    kEventNoteOn = 10,           // id0 part (0: every part), int0 engine key, double0 velocity (4, 3)
    kEventNoteOff = 11,          // id0 part (0: every part), int0 engine key, double0 velocity (4, 3)
    kEventStopPart = 12,         // id0: what notes started stops, not the continuous voice (4, 3)
    kEventRemovePart = 13,       // id0 (5, 3)
    kEventAllPartsNotesOff = 14, // (4, 3)
    kEventResetPart = 15,        // id0 (4, 3)
    kEventResetAllParts = 16,    // (no poster)
    kEventSetPlayMode = 17,      // id0, int0 mode (no poster)
    kEventSwitchLayer = 18,      // id0 part, int0 fade blocks, int1 notify (5, 3)
    kEventSetOperatorParameter = 19, // id0 part, id1 node, int0 layer, int1 index, int2 type, value (4, 3)
    kEventReleasePart = 20,      // id0: every voice into its release, retired once silent (4, 3)
};

// Told (context, 0, 0, 0) after parts were created or removed; called on the thread that
// changed the part set, never on the audio thread.
using QMRendererChangeListener = void (*)(void* context, int64_t reserved, uint64_t first, uint64_t second);

class QMRendererManager : public QMEventHandler {
public:
    static constexpr int32_t kMaxPartCount = 16;
    static constexpr int32_t kMaxOutputChannels = 8;
    static constexpr int32_t kMaxInputChannels = 4;
    static constexpr int32_t kQuantumFrames = 256;
    // The deferred change notice: thread message 0 for the worker thread.
    static constexpr int32_t kChangeMessage = 0;
    // Removed parts wait for the worker thread to delete them: thread message 2.
    static constexpr int32_t kRetiredMessage = 2;
    static constexpr QMThreadCategory kNoticeCategory = kThreadCategoryWorker;
    static constexpr int32_t kNoticePriority = 3;
    // Largest voice pool a preset may ask for: one voice per MIDI key. A stored size is
    // data from outside, and every voice costs memory and a load of each layer.
    static constexpr int32_t kMaxPresetPoolSize = 128;
    // The heap memory the voices of all parts may hold together (1 GiB): a patch or preset
    // that would take more is refused with kStatusOutOfMemory, and the engine keeps what it
    // plays. Counted as the operators report it (QMOperator::getHeapBytes).
    static constexpr int64_t kVoiceMemoryBudgetBytes = int64_t{1} << 30;

    // No parts, no mix buffer; attaches itself to the parent's child handlers (the engine's
    // event manager, with which the engine also registers it as a handler). The attributes
    // and the control manager must outlive the manager.
    QMRendererManager(QMEventHandler* parent, QMRenderEngineAttributes* attributes, QMControlManager* controlManager);
    QMRendererManager(const QMRendererManager&) = delete;
    QMRendererManager& operator=(const QMRendererManager&) = delete;
    // Switches rendering off and deletes the parts that are still there (without notices).
    ~QMRendererManager() override;

    // A manager under the same parent with a copy of every part (QMPatchRenderer::cloneFor),
    // slot for slot, holes included, the listeners, and a mix buffer when this one renders.
    // Nothing is shared, so each manager deletes only its own parts. Control threads, while
    // no other thread changes this manager.
    QMObject* clone() const override;
    const char* getClassName() const override { return "QMRendererManager"; }
    // Every part's voices back to their start, last slot first; the mix starts from silence.
    void reset() override;
    // Rendering off, then every part switched (its control values and DC filters), last slot
    // first; every part fades in from silence.
    void setActive(bool on) override;
    // The engine's commands (table in the source). A null event answers kStatusDone.
    int32_t handleEvent(QMEvent* event) override;
    // Messages wait for the thread that runs the category; this never runs them itself.
    void processThreadMessages(QMThreadCategory category) override;
    // Message 0: notifyChange. Message 2: the removed parts are deleted.
    void handleThreadMessage(int32_t value) override;

    // Allocates (on) or frees the mix blocks, then switches every part's voices; every part
    // fades in from silence.
    virtual void setRunning(bool on);
    // Mix blocks for channels output channels, as setRunning (true) makes them: for a caller
    // that makes them before it takes the render lock.
    static std::unique_ptr<double[]> makeMixBlocks(int32_t channels);
    // setRunning with blocks from makeMixBlocks for the attributes' output channel count
    // (made here when empty; dropped when off). The blocks they replace come back in
    // blocks, for the caller to free once it has let go of the render lock.
    void setRunning(bool on, std::unique_ptr<double[]>& blocks);
    bool isRunning() const { return mixBuffer != nullptr; }

    // A new part with poolSize voices, given id when it is not 0, in the first hole or a new
    // slot, switched on; notifyChange when notify. Its id, or 0 when 16 parts exist already
    // (nothing is made then).
    virtual int64_t createPart(int32_t poolSize, bool savedInPresets, int64_t id, bool notify);
    // A part rendered apart (QMPatchRenderer::setRenderedApart): disabled, never mixed, left
    // out of presets, no change notice; its owner renders it with renderPart and reaches its
    // voices with withApartPart, neither of which takes the render lock. Its id, or 0.
    int64_t createApartPart(int32_t poolSize, int64_t id);
    // Control threads: call (part) for a part rendered apart, under the part's own lock and
    // never the render lock; kStatusUnknownId without the part, kStatusNotReady for a part
    // that is not rendered apart, else call's answer. call must not take the render lock.
    template <typename Call>
    int32_t withApartPart(int64_t id, Call call);
    // Unknown id: nothing. Else the part leaves the mix and the handler tree (its slot becomes
    // a hole), is switched off (its controls given back, its memory leaves the budget) and
    // is handed to the worker thread, which deletes it (thread message 2); notifyChange when
    // notify.
    virtual void removePart(int64_t id, bool notify);
    virtual void removeAllParts();
    // Every part, last slot first.
    virtual void removeAll(bool notify);
    // The part set as last published: the count, the ids in slot order and each part's
    // saved-in-presets flag are published whenever the set or a flag changes, so any thread
    // reads them without a lock (the message thread asks often).
    virtual int32_t partCount() const;
    virtual int32_t maxPartCount() const { return kMaxPartCount; }
    // The id of the n-th part in slot order (holes skipped); 0 when there is none.
    virtual int64_t partIdAt(int32_t n) const;
    virtual bool hasPart(int64_t id) const;
    bool isPartSavedInPresets(int64_t id) const;
    // kStatusUnknownId, or kStatusDone with the part's flag set and published.
    int32_t setPartSavedInPresets(int64_t id, bool saved);
    // Slot index of the part with that id; -1 when none.
    virtual int32_t indexOfPart(int64_t id) const;
    int32_t slotCount() const;

    // Audio thread, once per quantum (frames at most 256): outputs zeroed, then every active
    // and enabled part, last slot first, rendered into the mix blocks (or the discard blocks
    // when its output is muted, and with silent inputs when its input is muted) and added to
    // the outputs with its gain ramping from last quantum's gain to its volume. Nothing is
    // mixed while rendering is off.
    virtual void render(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames);
    // One part straight into the caller's blocks (outputCount of them): kStatusUnknownId,
    // kStatusNotReady when the part is enabled (the mix renders it), else kStatusDone. A part
    // rendered apart is rendered under its own lock on the caller's thread, any other under
    // the render lock.
    virtual int32_t renderPart(int64_t id, int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                               int32_t frames);

    // Published reads (see the top of this header). Control ids of a part; 0 for an unknown
    // part or index.
    virtual uint16_t partActivatorControlId(int64_t id) const;
    virtual uint16_t partVolumeControlId(int64_t id) const;
    virtual uint16_t partLayerFadeControlId(int64_t id, int32_t layer) const;
    virtual int32_t partParameterCount(int64_t id) const;
    virtual uint16_t partParameterControlId(int64_t id, int32_t index) const;
    virtual bool isParameterUsed(int64_t id, int32_t index) const;
    virtual void compactParameters(int64_t id);
    virtual void unmapParameter(int64_t id, int32_t index);
    virtual bool isLayerLoaded(int64_t id, int32_t layer) const;

    // Audio thread (the events), or under the render lock; unknown parts: nothing.
    virtual void allPartsAllNotesOff();
    virtual void noteOn(int64_t id, int32_t key, double velocity);
    virtual void noteOff(int64_t id, int32_t key, double velocity);
    virtual void startContinuousVoice(int64_t id);
    virtual void allNotesOff(int64_t id);
    virtual void noteOnAllParts(int32_t key, double velocity);
    virtual void noteOffAllParts(int32_t key);
    virtual void resetPart(int64_t id);
    virtual void resetAll();
    virtual void setPlayMode(int64_t id, int32_t mode);

    virtual void setListenersEnabled(int64_t id, bool on);
    virtual int32_t partPoolSize(int64_t id) const;
    virtual int32_t playMode(int64_t id) const;
    virtual int32_t activeVoiceCount(int64_t id) const;
    virtual int32_t playingVoiceCount(int64_t id) const;
    // False for an unknown part or a layer some voice has not loaded; else the layer's name
    // (QMPatchRenderer::layerName) and voice 0's node count of it.
    virtual bool getLayerInfo(int64_t id, int32_t layer, QMSmartPtr<QMString>& name, int32_t& nodeCount) const;
    // The same as one published read: kStatusUnknownId, kStatusFailed for a layer some voice
    // has not loaded, else kStatusDone with (where not null) the name, voice 0's node count
    // of the layer and the count of layers below the part's layer count that voice 0 has
    // nodes in.
    int32_t readLayerInfo(int64_t id, int32_t layer, QMSmartPtr<QMString>* name, int32_t* nodeCount,
                          int32_t* nonEmptyLayers) const;
    // kStatusUnknownId, kStatusDone while an edit of the part is open, else kStatusNotReady.
    int32_t checkPartEditOpen(int64_t id) const;
    // Voice 0's tree of the layer; empty for id 0, an unknown part or a layer outside
    // 0 .. layerCount() - 1.
    virtual QMSmartPtr<QMRiffPacker> getLayerChunk(int64_t id, int32_t layer) const;
    // kStatusUnknownId; kStatusDone (nothing done) for a layer at or beyond the part's layer
    // count; else the part's answer, with a cross-fade of fadeBlocks quanta.
    virtual int32_t setLayerPatch(int64_t id, int32_t layer, QMSmartPtr<QMObject> patch,
                                  int32_t fadeBlocks = QMPatchRenderer::kDefaultLoadFadeBlocks);
    // kStatusUnknownId; kStatusDone for a layer at or beyond the layer count; else the
    // part's clearLayer (layer, notify).
    virtual int32_t clearLayer(int64_t id, int32_t layer);

    // The "rndm" preset section (QMRendererManagerPreset.cpp). Control threads and the
    // worker thread; never while the caller holds the render lock.
    //
    // One "rndr" record per part saved in presets, in slot order: its id, layer count, pool
    // size, one "ptch" per layer (an empty one for an empty layer), the layer-fade,
    // parameter and volume control ids, and the play mode.
    virtual QMSmartPtr<QMRiffPacker> writeFullPresetRiff();
    // The parts that section leaves out (not saved in presets: the evolution engine's
    // analysis parts, the population windows' audition parts) and every control id they
    // hold: the other sections leave out what names them, so a preset holds nothing of a
    // part it does not hold (a mapping kept would drive whatever takes the id next).
    struct UnsavedParts {
        std::vector<int64_t> partIds;
        std::vector<uint16_t> controlIds;
    };
    UnsavedParts collectUnsavedParts();
    // Adds the section's parts: kStatusDone once every part is built with its pool, mode,
    // layers and (when the section's version is at most 1.4.0) its stored control ids.
    // The whole section is read and every layer tried on a spare voice before anything
    // changes, so a section that cannot be loaded in full adds nothing and leaves the parts
    // there as they were; the refusals are those of checkFullPresetRiff, kStatusNoRoom
    // when the parts there and the section's together would be more than 16, and
    // kStatusOutOfMemory when their voices together would take the memory budget past its
    // limit. A stored
    // control id is taken only when no other control holds it (or the one holding it can
    // be moved to a fresh id), so no two controls ever share an id. The new parts join
    // the mix together, once all of them are complete. The change listeners hear of it on
    // the worker thread (thread message 0), whatever the answer.
    virtual int32_t loadFullPresetRiff(QMSmartPtr<QMRiffPacker> section);
    // What loading the section on its own would answer, without touching anything:
    // kStatusDone; kStatusBadData for a missing or damaged tree, a record without a whole
    // "subc" or "maxp", or a pool size outside 1 .. kMaxPresetPoolSize;
    // kStatusWrongChunkForm for another form than "rndm"; kStatusNoRoom for more than 16
    // records; else the answer of the first layer a voice refuses (logged); else
    // kStatusOutOfMemory when the section's voices alone would take more than the memory
    // budget's limit (each stored layer is built once, in one voice, to know). Event 7
    // asks this before it fades out and removes the old parts.
    int32_t checkFullPresetRiff(QMSmartPtr<QMRiffPacker> section) const;

    // Change listeners, called (context, 0, 0, 0).
    void notifyChange();
    // Replaces an entry with the same function; kStatusDone (kStatusBadArgument for null).
    int32_t addChangeListener(QMRendererChangeListener function, void* context);
    int32_t getChangeListenerCount() const;

    // The part's own id, or a node of voice 0 of some part in any layer; the nodes of a part
    // rendered apart are not looked at (they change hands under its own lock).
    bool containsObjectId(int64_t id) const;
    int32_t isPartActive(int64_t id, bool* out) const;
    int32_t setPartBypassed(int64_t id, bool bypassed);
    int32_t setPartOutputMuted(int64_t id, bool muted);
    int32_t setPartInputMuted(int64_t id, bool muted);
    bool setPartMetering(int64_t id, bool on);
    int32_t getPartMeter(int64_t id, int32_t channel, double* out);
    // A new proxy of layer 0: kStatusDone with its id, kStatusIndexOutOfRange when none was
    // made (out := 0), kStatusUnknownId.
    int32_t getPartProxyId(int64_t id, int64_t* out);
    // The first part that has a proxy with that id marks it held (and hands it out) / not held.
    QMSmartPtr<QMPolyPatch_proxy> holdProxy(int64_t proxyId);
    void releaseProxy(int64_t proxyId);

    // Forwarded registrations: kStatusUnknownId, else the part's answer.
    int32_t addVoicesChangedListener(int64_t id, QMPartListenerFunction function, void* context);
    int32_t removeVoicesChangedListener(int64_t id, QMPartListenerFunction function, void* context);
    int32_t setLayerListener(int64_t id, int32_t layer, bool wantsProxy, QMPartListenerFunction function,
                             void* context);
    int32_t removeLayerListener(int64_t id, QMPartListenerFunction function, void* context);
    int32_t addAudioTap(int64_t id, QMAudioTapFunction function, void* context);
    int32_t removeAudioTap(int64_t id, QMAudioTapFunction function, void* context);
    int32_t addOperatorTap(int64_t id, int64_t nodeId, int32_t kind, int32_t port, QMLevelTapFunction function,
                           void* context);

    // Edits of layer 0 (kStatusUnknownId for an unknown part, else the part's answer; the
    // node-creating one answers 0 for an unknown part).
    int32_t beginEdit(int64_t id);
    int32_t switchLayer(int64_t id, int32_t blocks, bool notify);
    int64_t addOperator(int64_t id, int32_t classId, QMSmartPtr<QMDataBlock> block);
    int32_t removeOperator(int64_t id, int64_t nodeId);
    int32_t connect(int64_t id, int64_t sourceId, int32_t sourcePort, int64_t destinationId, int32_t destinationPort);
    int32_t disconnectInput(int64_t id, int64_t nodeId, int32_t input);
    int32_t setOperatorInputCount(int64_t id, int64_t nodeId, int32_t count);
    int32_t setNodeInputWeight(int64_t id, int64_t nodeId, int32_t input, double weight);
    int32_t setNodeInputValue(int64_t id, int64_t nodeId, int32_t input, int32_t value);
    int32_t setParameterText(int64_t id, int32_t parameter, const char* name, int32_t nameLength,
                             const char* description, int32_t descriptionLength);
    // Patch analysis: false for an unknown part; else the part's wiring and, when it
    // succeeded, layer 0 with its parameters compacted, switched on at once. Waits for an edit of the part to end without
    // holding the parts lock meanwhile.
    bool wireEvaluationInput(int64_t id, int32_t count);
    // -1 for an unknown part; else the part's count of compiled operators of the layer.
    int32_t executionNodeCount(int64_t id, int32_t layer);

    // The memory the parts' voices hold together, as the budget counts it, and its limit
    // (kVoiceMemoryBudgetBytes unless set otherwise, for tests and small machines).
    int64_t getVoiceMemoryBytes() const { return voiceMemory.getHeldBytes(); }
    int64_t getVoiceMemoryLimit() const { return voiceMemory.getLimitBytes(); }
    void setVoiceMemoryLimit(int64_t bytes) { voiceMemory.setLimitBytes(bytes); }

    // The part in a slot, for the engine's own use and the tests; null for a hole or a slot
    // out of range. The pointer is only safe while the caller holds the render lock.
    QMPatchRenderer* getPartAt(int32_t slot) const;
    // The gain a slot was mixed with in the last quantum.
    double getLastGain(int32_t slot) const;

private:
    struct ChangeListener {
        QMRendererChangeListener function = nullptr;
        void* context = nullptr;
    };

    // Holds the parts lock for a scope: taken, or only tried (then check held()).
    class PartsSection {
    public:
        PartsSection(QMLocker& lock, bool tryOnly);
        ~PartsSection();
        PartsSection(const PartsSection&) = delete;
        PartsSection& operator=(const PartsSection&) = delete;
        bool held() const { return taken; }

    private:
        QMLocker& lock;
        bool taken;
    };

    int64_t addPart(int32_t poolSize, bool savedInPresets, int64_t id, bool notify, bool apart);
    // The slot's part (id and flag) and the set's count published; where the slot changes.
    void publishSlot(int32_t slot);
    int32_t publishedSlotOf(int64_t id) const;
    // What call answers for the published part with this id (absent when there is none),
    // with the part kept from deletion meanwhile and no lock taken: call only reads what
    // the part publishes.
    template <typename T, typename Call>
    T readPart(int64_t id, T absent, Call call) const;
    // Unlocked lookups: the caller holds the render lock or the parts lock, or is the audio
    // thread.
    QMPatchRenderer* findPart(int64_t id) const;
    // What call answers for the part with this id, called under the render lock; absent
    // when there is no such part.
    template <typename T, typename Call>
    T forPart(int64_t id, T absent, Call call) const;
    int32_t slotOf(int64_t id) const;
    int32_t countParts() const;
    int32_t outputChannelCount() const;
    void zeroLastGains();
    // A removed part, out of the mix and the handler tree, queued for deletion by the
    // worker thread; deleteRetiredParts deletes every queued part.
    void retirePart(QMPatchRenderer* part);
    void deleteRetiredParts();
    // The preset section, read and checked in full (QMRendererManagerPreset.cpp).
    struct PresetPart;
    struct PresetPlan;
    int32_t readPresetSection(const QMSmartPtr<QMRiffPacker>& section, PresetPlan& plan) const;
    // Makes the planned parts; on a failure the parts made so far go again.
    int32_t buildPresetParts(const PresetPlan& plan);
    // Gives the new parts their stored control ids where no other control keeps them.
    void restorePresetControls(const QMVector<QMPatchRenderer*>& built, const PresetPlan& plan);
    // Event handlers (see the table in the source).
    int32_t handleLoadPatch(QMEvent* event);
    int32_t handleUnloadPatch(QMEvent* event);
    int32_t handlePresetSection(QMEvent* event);
    int32_t handleRemovePart(QMEvent* event);
    int32_t handleSwitchLayer(QMEvent* event);
    int32_t handleSetOperatorParameter(QMEvent* event);

    // Slots, holes are null. Room for every slot is made up front, so the audio thread
    // never sees the vectors move; changed only under the parts lock and the render lock.
    QMVector<QMPatchRenderer*> parts;
    QMVector<double> lastGains;
    QMControlManager* controlManager;
    QMVector<ChangeListener> changeListeners;
    // Mix blocks, then the discard blocks, then one silent block: all while rendering is on.
    std::unique_ptr<double[]> mixBuffer;
    int32_t mixSampleCount = 0;
    int32_t mixChannelCount = 0;
    double* mixOutputs[kMaxOutputChannels] = {};
    double* silentInputs[kMaxInputChannels] = {};
    double* discardOutputs[kMaxOutputChannels] = {};
    QMRenderEngineAttributes* attributes;
    // What every part's layers count against.
    QMVoiceMemoryBudget voiceMemory;
    // Guards the part set for the control and worker threads (see the top of this header).
    std::unique_ptr<QMLocker> partsLock;
    // Guards changeListeners between registration and notification.
    std::unique_ptr<QMLocker> listenerLock;
    // Removed parts not deleted yet, guarded by retiredLock.
    QMVector<QMPatchRenderer*> retiredParts;
    std::unique_ptr<QMLocker> retiredLock;
    // The published part set (publishSlot): ids (0 for a hole), flags, the slots in use and
    // the count.
    std::atomic<int64_t> publishedIds[kMaxPartCount] = {};
    std::atomic<bool> publishedSaved[kMaxPartCount] = {};
    std::atomic<int32_t> publishedSlots{0};
    std::atomic<int32_t> publishedCount{0};
    // The parts themselves, for readPart, and the readers inside one right now: a retired
    // part is deleted only when the count has been 0 since it left the table.
    std::atomic<QMPatchRenderer*> publishedParts[kMaxPartCount] = {};
    mutable std::atomic<int32_t> partReaders{0};
};

template <typename Call>
int32_t QMRendererManager::withApartPart(int64_t id, Call call)
{
    partsLock->lock();
    QMPatchRenderer* part = findPart(id);
    if (part == nullptr || !part->isRenderedApart()) {
        partsLock->unlock();
        return part == nullptr ? kStatusUnknownId : kStatusNotReady;
    }
    // Taken while the parts lock keeps the part there; a removal waits for it.
    QMLocker& own = part->getApartLock();
    own.lock();
    partsLock->unlock();
    const int32_t answer = call(*part);
    own.unlock();
    return answer;
}

} // namespace quillmere
