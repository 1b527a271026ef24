#pragma once
// Turns raw MIDI bytes into engine actions: controllers set their mapped control values at
// once, note-ons and note-offs become pooled events 10 and 11 for the audio thread (one per
// listening part), and controller 123 (all notes off) becomes event 12 for every part that
// listens on that channel. Keeps the per-channel key and controller maps that decide where
// MIDI goes, and reads and writes them as the "midm" section of presets.
// MIDI input thread (the standalone program's input-stream thread, a host's audio thread in
// a plug-in): processMidiDataBuffer, reset and heldKeyRange. They never allocate, free,
// wait or take a lock another thread holds (tokens are gathered in a fixed batch on the
// stack, mappings are read through published lists, events come from the event manager's
// pool); they log only while the run log is switched on.
// Audio thread: handleEvent, for the engine's broadcast category-4 commands, which it
// answers at once without touching anything.
// Control threads only (message thread, worker thread): tokenizeMidiData into a list (the
// list may allocate), every mapping operation, pruning, the "midm" section and
// handleEvent (codes 2 and 7 arrive on the worker thread). Edits are serialised by the map
// lock and never make the MIDI thread wait: see QMMidiChannel for how lists are shared.
//
// Tokens: no running status; every channel message starts with its status byte. A message
// whose data bytes are cut short by the end of the buffer is dropped; one interrupted by a
// byte of 0x80 or above is dropped and that byte is read as the next message. Notes of MIDI
// key 127 are counted as seen but make no token: their engine key (128) lies beyond the key
// lists, and no part can listen to it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QMEventHandler.h"
#include "foundation/QMList.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMMidiChannel.h"
#include "synth/engine/QMMidiEvent.h"

namespace quillmere {

class QMControlManager;
class QMEvent;
class QMEventManager;

class QMMidiManager : public QMEventHandler {
public:
    static constexpr int32_t kChannelCount = 16;
    // Event codes this manager answers.
    static constexpr int32_t kEventPruneMappings = 2; // posted after a part was removed
    static constexpr int32_t kEventLoadSection = 7;   // a preset's "midm" section as extra payload
    // Event codes it posts to the audio thread (category 4), with this priority, so that
    // notes keep their order in the queue.
    static constexpr int32_t kEventNoteOn = 10;     // object id 0 part, int 0 engine key, real 0 velocity
    static constexpr int32_t kEventNoteOff = 11;    // object id 0 part, int 0 engine key
    static constexpr int32_t kEventAllNotesOff = 12; // object id 0 part
    static constexpr int32_t kNoteEventPriority = 3;
    // Controller 123: all notes off.
    static constexpr int32_t kAllNotesOffController = 123;
    // Tokens gathered before a dispatch runs: a 384-byte buffer of three-byte messages fits.
    static constexpr int32_t kTokenBatchSize = 128;
    // Parts that one all-notes-off tells apart; more listening parts still get their events,
    // perhaps twice.
    static constexpr int32_t kMaxSilencedParts = 64;

    // The "midm" section.
    static constexpr int32_t kSectionId = qmFourCC("midm");
    static constexpr int32_t kKeyMapId = qmFourCC("kmap");
    static constexpr int32_t kControllerMapId = qmFourCC("cmap");
    static constexpr int32_t kKeyRecordId = qmFourCC("keyh");
    static constexpr int32_t kControllerRecordId = qmFourCC("cnth");
    static constexpr int32_t kRecordSize = 24;
    // Newest section version read: 1.4.0 as ((a * 100 + b) * 10 + c) * 100.
    static constexpr int64_t kNewestSectionVersion = 104000;
    // Logged when a load event carries something that is no chunk tree.
    static constexpr const char* kBadPayloadMessage = "Error:  Bad midi preset.";

    // Empty maps, counters 0. Not attached to the event manager's children (the manager has
    // no thread messages); the owner registers it for events. Neither manager is owned and
    // both outlive this one; a null control manager sets no control values, a null event
    // manager posts no events.
    QMMidiManager(QMEventManager* eventManager, QMControlManager* controlManager);
    QMMidiManager(const QMMidiManager&) = delete;
    QMMidiManager& operator=(const QMMidiManager&) = delete;
    // No thread may call in any more.
    ~QMMidiManager() override;

    // A new manager on the same event and control managers with copies of every channel's
    // lists and counters and this one's identifier. It is not registered for events: the
    // owner registers it, since a handler is reached by its address in the handler list.
    QMObject* clone() const override;
    const char* getClassName() const override { return "QMMidiManager"; }
    // Every held-key counter of every channel := 0.
    void reset() override;
    void setActive(bool) override {}
    // Code 2: pruneInvalidMappings, kStatusDone. Code 7: the extra payload is a "midm"
    // section: none gives kStatusDone; one that is no chunk tree is logged under "ERROR"
    // with kBadPayloadMessage and answers kStatusBadData; else readMidiPreset, whose
    // kStatusBusy is passed on and any other answer becomes kStatusDone. A failure thrown
    // while loading is logged and answered (kStatusOutOfMemory, else kStatusBadData), never
    // passed to the worker thread. Other codes and a null event: kStatusDone.
    int32_t handleEvent(QMEvent* event) override;
    void handleThreadMessage(int32_t) override {}

    // --- Bytes -------------------------------------------------------------------------

    // MIDI input thread. Tokenizes the bytes and dispatches each token: control changes set
    // the mapped control values, notes post events 10 and 11 to every listening part,
    // controller 123 posts event 12 to every part listening on its channel. Answers whether
    // any whole channel message was seen. A null buffer or a count below 1 does nothing.
    bool processMidiDataBuffer(const char* bytes, int32_t count);
    // Control threads (MIDI learn). Appends the tokens of the bytes at the tail of out (so
    // out->itemAt(0) is the earliest when out was empty), a later message for the same key
    // or controller replacing an earlier one of this call (see below); out may be null.
    // Updates the held-key counters like processMidiDataBuffer. Answers whether any whole
    // channel message (the skipped 0xA0, 0xC0, 0xD0 and 0xE0 kinds included) was seen.
    //
    // Coalescing: a control change replaces the value of the latest earlier control change
    // of its channel and controller. A note replaces the latest earlier note of its channel
    // and key only when both start a note or both end one, so a note-on and its note-off,
    // and a release before a retrigger, always both get through.
    bool tokenizeMidiData(const char* bytes, int32_t count, QMList<QMMidiEvent>* out);

    // The keys held on the channel (engine keys, both ends included); start -1 and extent 0
    // when none is held or the channel is outside 0..15.
    QMIRange heldKeyRange(int32_t channel) const;
    // The held-key counter of an engine key; 0 outside the lists.
    int32_t getHeldCount(int32_t channel, int32_t key) const;

    // --- Mappings (control threads; every change under the map lock) -------------------
    //
    // Channels are 0..15, engine keys 0..127, controllers 0..255; a list holds each mapping
    // once. An operation given anything outside those ranges, a key or controller range with
    // a negative extent or an end outside the lists, a control id 0 or a part id 0 changes
    // nothing and answers false.

    // Empties every key and controller list of every channel.
    void clearAllMappings();
    // The controller's list := that one control entry. Logs "chan %d cc %d resets to var id %d".
    bool setMidiControlToValueId(int32_t channel, int32_t controller, uint16_t controlId);
    // Adds the control entry (kept once). Logs "chan %d cc %d adds to var id %d".
    bool addMidiControlToValueId(int32_t channel, int32_t controller, uint16_t controlId);
    // Removes every entry of the control value from every controller list. Logs "unmapping var id %d".
    void unmapControlValueId(uint16_t controlId);
    // The control value's entries in every controller list get the flag; a disabled entry is
    // skipped by the dispatch. Logs "set enabled mapping of val id %d to %d".
    void enableMappedControlValueId(uint16_t controlId, bool enabled);
    bool hasKeyListener(int64_t partId, int32_t channel, int32_t key) const;
    bool hasControllerMapping(uint16_t controlId, int32_t channel, int32_t controller) const;
    // The last (channel, controller), in channel-then-controller order, whose list holds the
    // control value: true. False with -1 in both (non-null) outputs when none does.
    bool findControllerOfControlId(uint16_t controlId, int32_t* channel, int32_t* controller) const;
    // The key's list := that one part entry.
    bool setKeyListener(int32_t channel, int32_t key, int64_t partId);
    // Adds the part entry to the key's list (kept once).
    bool addKeyListener(int32_t channel, int32_t key, int64_t partId);
    // setKeyListener / addKeyListener for every key from keys.start to keys.start +
    // keys.extent, both ends included; all or nothing.
    bool setKeyRangeListener(int32_t channel, QMIRange keys, int64_t partId);
    bool addKeyRangeListener(int32_t channel, QMIRange keys, int64_t partId);
    // For i below controllers.extent (the end excluded, unlike the key ranges): controller
    // controllers.start + i of the channel also moves controlIds[i]. Logs "mapping chan %d cc
    // %d to val index %d" for each. All or nothing (a null array is refused unless the
    // extent is 0).
    bool addMidiCCtoControlValueRange(int32_t channel, QMIRange controllers, const uint16_t* controlIds);
    // Removes the part from every key list of every channel.
    void removePartListener(int64_t partId);
    // Removes every controller entry whose control id is 0, beyond the control table or no
    // longer in use, logging "Unmapping chan %d cc %d from val id %d" for each. Key lists
    // are not pruned.
    void pruneInvalidMappings();

    // Copies of one list, in order (empty outside the lists).
    std::vector<QMMidiChannel::_qm_midi_map> getKeyListeners(int32_t channel, int32_t key) const;
    std::vector<QMMidiChannel::_qm_midi_map> getControllerMappings(int32_t channel, int32_t controller) const;

    // --- The "midm" section --------------------------------------------------------------

    // "ver " 1.4.0.0; "kmap" with a "keyh" per part entry, by channel, key and list order;
    // "cmap" with a "cnth" per control entry whose control value is in use, likewise. The
    // entries of the parts and controls left out are not written.
    QMSmartPtr<QMRiffPacker> writeMidiPreset(const std::vector<int64_t>& leftOutParts = {},
                                             const std::vector<uint16_t>& leftOutControls = {}) const;
    // Replaces every mapping with the section's. Answers:
    //  kStatusBadData:        null section; nothing changes;
    //  kStatusWrongChunkForm: not a "midm" tree; nothing changes;
    //  kStatusNewerVersion:   no "ver " (or one under 12 bytes), or newer than 1.4.0: every
    //                         list emptied and none restored;
    //  kStatusDone:           every list emptied, then each "cnth" of the first "cmap" and
    //                         each "keyh" of the first "kmap" appended in order.
    // A record shorter than 24 bytes, naming a channel, key or controller outside the
    // lists, control id 0 or part id 0 is skipped; a record repeating a mapping adds nothing.
    int32_t readMidiPreset(QMSmartPtr<QMRiffPacker> section);

    QMControlManager* getControlManager() const { return controlManager; }
    QMEventManager* getEventManager() const { return eventManager; }

private:
    using MapList = QMMidiChannel::MapList;
    using Entry = QMMidiChannel::_qm_midi_map;
    class MapEdit;

    static bool isChannel(int64_t channel) { return channel >= 0 && channel < kChannelCount; }

    // The scanner behind both tokenizers: hands every token to emit in order and answers
    // whether a whole channel message was seen.
    template <class Emit>
    bool scanBytes(const char* bytes, int32_t count, Emit&& emit);
    // MIDI input thread: one token's work, inside the reader count.
    void dispatchTokens(const QMMidiEvent* tokens, int32_t count);
    void dispatchToken(const QMMidiEvent& token);
    void setMappedControls(const MapList* list, double value);
    void postToListeners(const MapList* list, int32_t code, int32_t key, double velocity);
    void silenceListeningParts(const QMMidiChannel& channel);
    bool postPartEvent(int32_t code, int64_t partId, int32_t key, double velocity);

    // Caller holds mapLock. Publishes the list (freed lists are retired, not freed).
    void publishKeyList(int32_t channel, int32_t key, MapList&& entries);
    void publishControllerList(int32_t channel, int32_t controller, MapList&& entries);
    void retire(const MapList* old);
    // Caller holds mapLock. Frees the retired lists once no reader can hold one: turns the
    // reader epoch and waits for the readers counted under the old one to leave (at most one
    // token's dispatch; readers that come later count under the new epoch and can only have
    // found the published lists).
    void reclaimRetired();
    // The dispatch's side of it: counts the caller under the current epoch (answered) until
    // leaveReaders.
    uint32_t enterReaders();
    void leaveReaders(uint32_t side);

    QMControlManager* controlManager;
    QMEventManager* eventManager;
    std::unique_ptr<QMMidiChannel[]> channels;
    // Serialises the editors; the MIDI input thread never takes it.
    std::unique_ptr<QMLocker> mapLock;
    // Threads walking published lists (the dispatch), counted under the parity of the epoch
    // they entered in. Only editors turn the epoch, one at a time under mapLock.
    std::atomic<uint32_t> readerEpoch{0};
    std::atomic<int32_t> readers[2] = {};
    // Lists swapped out but perhaps still walked; guarded by mapLock.
    std::vector<const MapList*> retired;
};

} // namespace quillmere
