#pragma once
// One MIDI channel of the MIDI manager: which parts hear each key, which control values
// each controller moves, and how many notes of each key are held.
// MIDI input thread (a host's audio thread in a plug-in): keyList, controllerList, the
// held-key counters and heldKeyRange; none of them allocates, frees, locks, logs or waits.
// Control threads only (message thread, worker thread): exchangeKeyList and
// exchangeControllerList, under the manager's map lock.
//
// How the lists are shared: each list is an immutable vector reached through an atomic
// pointer (null for an empty list). An edit builds a new vector and exchanges it; the old
// one goes back to the editor, which frees it once no reader can still be walking it (the
// manager's reader count). So a dispatch never walks a list that is being changed or freed
// and never waits for an editor.

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/QMRange.h"

namespace quillmere {

class QMMidiChannel {
public:
    // Key lists are indexed by engine key (MIDI key + 1; engine key 0 is a part's continuous
    // voice, which no note reaches), controller lists by controller number.
    static constexpr int32_t kKeyCount = 128;
    static constexpr int32_t kControllerCount = 256;

    // One mapping. A part entry names the listening part (controlId 0); a control entry
    // names the control value a controller moves (targetId 0). Entries are the same mapping
    // when controlId and targetId agree.
    struct _qm_midi_map {
        uint16_t controlId = 0;
        int32_t reserved = 0;
        int64_t targetId = 0;
        uint8_t enabled = 1; // 0: skipped by the dispatch

        bool sameMapping(const _qm_midi_map& other) const
        {
            return controlId == other.controlId && targetId == other.targetId;
        }
        bool operator==(const _qm_midi_map& other) const
        {
            return sameMapping(other) && reserved == other.reserved && enabled == other.enabled;
        }
    };
    // A published list; never changed once published.
    using MapList = std::vector<_qm_midi_map>;

    static _qm_midi_map partEntry(int64_t partId) { return _qm_midi_map{0, 0, partId, 1}; }
    static _qm_midi_map controlEntry(uint16_t controlId) { return _qm_midi_map{controlId, 0, 0, 1}; }

    static bool isKey(int64_t key) { return key >= 0 && key < kKeyCount; }
    static bool isController(int64_t controller) { return controller >= 0 && controller < kControllerCount; }

    // Every list empty, every counter 0.
    QMMidiChannel();
    // The lists are shared through raw pointers; a copy would free them twice.
    QMMidiChannel(const QMMidiChannel&) = delete;
    QMMidiChannel& operator=(const QMMidiChannel&) = delete;
    // Frees the published lists; no reader may be inside any more.
    virtual ~QMMidiChannel();

    // The published list of the key or controller; null when it is empty or the index is
    // outside the lists. Readers stay inside the manager's reader count while they use it.
    const MapList* keyList(int32_t key) const;
    const MapList* controllerList(int32_t controller) const;

    // Editors, under the map lock: publish fresh (null for an empty list) and answer the
    // list it replaced, which the caller retires. The index must be inside the lists.
    const MapList* exchangeKeyList(int32_t key, const MapList* fresh);
    const MapList* exchangeControllerList(int32_t controller, const MapList* fresh);

    // Held-key counters (notes started minus notes ended). A note that ends raises no count
    // below 0: a key released that this channel never saw pressed (pressed before the
    // engine listened, or counted away by reset) must not hide a later press. Keys outside
    // the lists are ignored. Any thread; one tokenizer at a time per key keeps them exact.
    void noteStarted(int32_t key);
    void noteEnded(int32_t key);
    void resetHeldKeys();
    int32_t getHeldCount(int32_t key) const;
    int32_t getHeldTotal() const { return heldTotal.load(std::memory_order_acquire); }
    // Start -1 and extent 0 when no note is held; else start = the lowest held key and extent
    // = the highest held key minus the lowest, so start to start + extent (both ends
    // included) names the held keys.
    QMIRange heldKeyRange() const;

    // Control threads, holding the map locks of both managers: this channel's lists become
    // copies of source's (its own are freed: nobody may be reading them) and its held-key
    // counters take source's values.
    void copyFrom(const QMMidiChannel& source);

private:
    std::atomic<const MapList*> keyListeners[kKeyCount];
    std::atomic<const MapList*> controllerMaps[kControllerCount];
    std::atomic<int32_t> heldKeys[kKeyCount];
    std::atomic<int32_t> heldTotal{0};
};

} // namespace quillmere
