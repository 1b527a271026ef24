#pragma once
// The engine's 32 automatable parameters (host parameters, MIDI maps and the user interface
// address them by slot 0..31). Each slot keeps a value and the list of control-value ids it
// drives; setting a slot writes its value into every control value on its list. Reads and
// writes the "pmgr" section of presets.
// Audio thread (the host's automation may call from its audio thread): setParameterValue
// and getParameterValue. They never allocate, free, log, wait or take a lock another thread
// holds for long (the control manager's flush message holds its handler lock around one
// list insertion).
// Control threads only (message thread, worker thread): everything else. Those allocate and
// free, and serialise with each other through the mapping lock.
//
// How the lists are shared with the audio thread: the 32 lists form one immutable snapshot
// reached through an atomic pointer. An edit builds a new snapshot, swaps it in and retires
// the old one; a reader announces itself in a reader count before loading the pointer and
// leaves it afterwards. A retired snapshot is freed, on the editing thread, once the reader
// count has been seen at 0 after its swap: a reader that still held it would have been
// counted. So the audio thread never blocks, never frees and never reads a list that is
// being changed. An edit leaves its retired snapshot for a later one when readers are
// inside; only once 64 have gathered does it wait for a moment without readers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QMEventHandler.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMControlManager;
class QMEvent;
class QMEventManager;

class QMParameterManager : public QMEventHandler {
public:
    static constexpr int32_t kParameterCount = 32;
    // Event codes this manager answers.
    static constexpr int32_t kEventPruneControls = 2; // posted after a part is removed
    static constexpr int32_t kEventLoadSection = 7;   // a preset's "pmgr" section as extra payload
    // Newest section version read: 1.4.0 as ((a * 100 + b) * 10 + c) * 100.
    static constexpr int64_t kNewestSectionVersion = 104000;
    static constexpr int32_t kSectionId = qmFourCC("pmgr");
    static constexpr int32_t kMapId = qmFourCC("cmap");
    static constexpr int32_t kParameterId = qmFourCC("parm");
    static constexpr int32_t kValueId = qmFourCC("pval");
    static constexpr int32_t kMappingId = qmFourCC("pmap");
    // A "pmap" holds the id in its first two bytes and six reserved zero bytes.
    static constexpr int32_t kMappingSize = 8;
    // The text logged when a load event carries something that is no chunk tree.
    static constexpr const char* kBadPayloadMessage = "Error:  Bad midi preset.";

    // Empty lists, every value 0.0; attached as a child of the event manager (under the
    // handler lock) so that it takes part in its thread messages. Neither manager is owned;
    // both outlive this one. Registering it for events (addHandler) is the owner's business.
    QMParameterManager(QMEventManager* eventManager, QMControlManager* controlManager);
    QMParameterManager(const QMParameterManager&) = delete;
    QMParameterManager& operator=(const QMParameterManager&) = delete;
    // No thread may call in any more.
    ~QMParameterManager() override;

    // Copies are refused: a handler is reached by its address in the handler tree.
    QMObject* clone() const override { return nullptr; }
    const char* getClassName() const override { return "QMParameterManager"; }
    // Every value := 0.0; the lists stay.
    void reset() override;
    // reset, and nothing else (the flag is not stored).
    void setActive(bool state) override;
    // Code 2: pruneDeadControls, kStatusDone. Code 7: the extra payload is a "pmgr" section:
    // none gives kStatusDone; one that is no chunk tree is logged under "ERROR" and answers
    // kStatusBadData (an exception here would escape the worker thread's dispatch and lose the
    // event); else readRiff, whose kStatusBusy is passed on and any other answer becomes
    // kStatusDone. A failure thrown while loading is logged and answered (kStatusOutOfMemory,
    // else kStatusBadData). Other codes and a null event: kStatusDone.
    int32_t handleEvent(QMEvent* event) override;
    // No thread messages of its own.
    void handleThreadMessage(int32_t value) override {}

    // Empties every list; the values stay.
    void clearAllMappings();
    // The "pmgr" tree: "ver " 1.4.0.0, then "cmap" with one "parm" per slot in slot order,
    // each holding "pval" (the value, f64) and one "pmap" per list entry in list order
    // (the controls left out excepted).
    QMSmartPtr<QMRiffPacker> writeRiff(const std::vector<uint16_t>& leftOut = {}) const;
    // Restores a "pmgr" tree; the values are stored without being written to the control
    // values. Answers:
    //  kStatusBadData:        null section, or a "pval" or "pmap" to be read that is too short
    //                         to hold its number; nothing changes;
    //  kStatusWrongChunkForm: not a "pmgr" tree; nothing changes;
    //  kStatusNewerVersion:   no "ver " (or one under 16 bytes), or newer than 1.4.0; every
    //                         list is emptied, the values stay;
    //  kStatusDone:           every list replaced from the first 32 "parm" of the first
    //                         "cmap" (none: every list empty), each "pval" found stored.
    // Ids that name no entry of the control table (0, or beyond its size) are skipped.
    int32_t readRiff(QMSmartPtr<QMRiffPacker> section);

    // Audio thread. Unless x equals the slot's value: writes x into the control value of
    // every id on the slot's list, in order (ids beyond the control table passed over), as
    // the control manager's quiet write does (one flush message per burst), then stores x.
    // kStatusDone; kStatusIndexOutOfRange for a slot outside 0..31 (nothing happens).
    int32_t setParameterValue(int32_t slot, double x);
    // Audio thread. *out := the slot's value; kStatusDone. kStatusBadArgument for a null out,
    // kStatusIndexOutOfRange for a slot outside 0..31.
    int32_t getParameterValue(int32_t slot, double* out) const;

    // The slot's list := that one id; false (nothing changed) for a slot outside 0..31.
    bool setControlOfParameter(int32_t slot, uint16_t id);
    // Appends the id to the slot's list (duplicates allowed); false for a slot outside 0..31.
    bool addControlToParameter(int32_t slot, uint16_t id);
    // Removes every occurrence of the id from every list.
    void unmapControl(uint16_t id);
    // True when the slot's list holds the id; false for a slot outside 0..31.
    bool isControlInParameter(uint16_t id, int32_t slot) const;
    // True and *slot := the lowest slot whose list holds the id; false and -1 when none. A
    // null slot is allowed.
    bool findParameterOfControl(uint16_t id, int32_t* slot) const;
    // Removes from every list the ids that are 0, beyond the control table or not in use.
    void pruneDeadControls();

    // A copy of the slot's list (empty for a slot outside 0..31).
    std::vector<uint16_t> getControlsOfParameter(int32_t slot) const;

    QMControlManager* getControlManager() const { return controlManager; }
    QMEventManager* getEventManager() const { return eventManager; }

private:
    // One immutable set of the 32 lists; defined in the source file.
    struct Mappings;
    using Lists = std::vector<std::vector<uint16_t>>;

    static bool isSlot(int32_t slot) { return slot >= 0 && slot < kParameterCount; }
    // Caller holds mappingLock. The current lists, copied for editing.
    Lists copyLists() const;
    // Caller holds mappingLock. Publishes lists (one per slot) as the new snapshot and
    // retires the old one.
    void publish(const Lists& lists);
    // Caller holds mappingLock. Frees the retired snapshots once no reader can hold one:
    // looks a few times, and leaves them for a later edit unless too many have gathered,
    // in which case it waits for a moment without readers.
    void reclaimRetired();
    // Caller holds mappingLock. Size of the control table (0 without a control manager).
    int32_t controlTableSize() const;

    QMControlManager* controlManager;
    QMEventManager* eventManager;
    // The published lists; swapped by editors under mappingLock, read by anyone inside the
    // reader count.
    std::atomic<const Mappings*> mappings{nullptr};
    // Threads inside setParameterValue's walk of a snapshot.
    std::atomic<int32_t> readers{0};
    // Snapshots swapped out but perhaps still read; guarded by mappingLock.
    std::vector<const Mappings*> retired;
    // Serialises the editors (message thread, worker thread) and their readers. The audio
    // thread never takes it.
    std::unique_ptr<QMLocker> mappingLock;
    // Written without a lock from any thread, hence atomic.
    std::atomic<double> values[kParameterCount];

    static_assert(std::atomic<double>::is_always_lock_free, "the audio thread must not take a hidden lock");
};

} // namespace quillmere
