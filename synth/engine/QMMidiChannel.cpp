/*
 * Holds the published mapping lists and held-note counters of a channel behind atomics, so lookups
 * and counting go on while lists are swapped. An edit exchanges a whole list pointer and hands the
 * old list back to the caller, while the destructor and copyFrom free the lists they replace
 * themselves. Note starts and ends move a per-key count and then a total, which heldKeyRange uses
 * to skip its scan when nothing is held.
 */
#include "synth/engine/QMMidiChannel.h"

namespace quillmere {

QMMidiChannel::QMMidiChannel()
{
    // Relaxed stores are enough here, since no other thread can reach the channel before its
    // constructor has finished.
    for (std::atomic<const MapList*>& list : keyListeners)
        list.store(nullptr, std::memory_order_relaxed);
    for (std::atomic<const MapList*>& list : controllerMaps)
        list.store(nullptr, std::memory_order_relaxed);
    for (std::atomic<int32_t>& count : heldKeys)
        count.store(0, std::memory_order_relaxed);
}

QMMidiChannel::~QMMidiChannel()
{
    for (std::atomic<const MapList*>& list : keyListeners)
        delete list.exchange(nullptr, std::memory_order_acq_rel);
    for (std::atomic<const MapList*>& list : controllerMaps)
        delete list.exchange(nullptr, std::memory_order_acq_rel);
}

// Sequentially consistent loads and exchanges: together with the manager's reader count
// they let an editor that sees no reader after its exchange know that nobody still holds
// the list it replaced.
const QMMidiChannel::MapList* QMMidiChannel::keyList(int32_t key) const
{
    return isKey(key) ? keyListeners[key].load(std::memory_order_seq_cst) : nullptr;
}

const QMMidiChannel::MapList* QMMidiChannel::controllerList(int32_t controller) const
{
    return isController(controller) ? controllerMaps[controller].load(std::memory_order_seq_cst) : nullptr;
}

const QMMidiChannel::MapList* QMMidiChannel::exchangeKeyList(int32_t key, const MapList* fresh)
{
    // Unlike keyList, this does not check the index, so a key outside 0 to 127 would reach past
    // the array.
    return keyListeners[key].exchange(fresh, std::memory_order_seq_cst);
}

const QMMidiChannel::MapList* QMMidiChannel::exchangeControllerList(int32_t controller, const MapList* fresh)
{
    return controllerMaps[controller].exchange(fresh, std::memory_order_seq_cst);
}

void QMMidiChannel::noteStarted(int32_t key)
{
    if (!isKey(key))
        return;
    // Counts add up: a key started twice stands at 2 and needs two ends before it reads as
    // released.
    heldKeys[key].fetch_add(1, std::memory_order_acq_rel);
    heldTotal.fetch_add(1, std::memory_order_acq_rel);
}

void QMMidiChannel::noteEnded(int32_t key)
{
    if (!isKey(key))
        return;
    int32_t held = heldKeys[key].load(std::memory_order_acquire);
    // A failed exchange reloads held, so the test against 0 is repeated on the fresh count. If two
    // threads end a key held once, one takes it from 1 to 0 and the other then sees 0 and stops.
    while (held > 0 && !heldKeys[key].compare_exchange_weak(held, held - 1, std::memory_order_acq_rel)) {
    }
    // After a successful exchange held still has the count from before the decrement, so 0 here
    // means nothing was taken and the total must stay as it is.
    if (held <= 0)
        return;
    // The total follows the keys, so it too never drops below 0 (a reset in between may
    // already have zeroed it).
    int32_t total = heldTotal.load(std::memory_order_acquire);
    while (total > 0 && !heldTotal.compare_exchange_weak(total, total - 1, std::memory_order_acq_rel)) {
    }
}

void QMMidiChannel::resetHeldKeys()
{
    for (std::atomic<int32_t>& count : heldKeys)
        count.store(0, std::memory_order_release);
    heldTotal.store(0, std::memory_order_release);
}

int32_t QMMidiChannel::getHeldCount(int32_t key) const
{
    return isKey(key) ? heldKeys[key].load(std::memory_order_acquire) : 0;
}

QMIRange QMMidiChannel::heldKeyRange() const
{
    QMIRange range(-1, 0, true);
    if (getHeldTotal() <= 0)
        return range;
    int32_t lowest = -1;
    int32_t highest = -1;
    for (int32_t key = 0; key < kKeyCount; ++key) {
        if (heldKeys[key].load(std::memory_order_acquire) > 0) {
            if (lowest < 0)
                lowest = key;
            highest = key;
        }
    }
    // The keys may have been released since the total was read; lowest is then still -1 and the
    // empty range stands.
    if (lowest >= 0) {
        range.start = lowest;
        // With keys 61, 64 and 68 held, start is 61 and extent 7; a single held key gives extent
        // 0.
        range.extent = highest - lowest;
    }
    return range;
}

void QMMidiChannel::copyFrom(const QMMidiChannel& source)
{
    // Copies the vector itself, not the pointer, because each channel deletes its own lists. An
    // empty source list stays null.
    auto copyList = [](std::atomic<const MapList*>& to, const std::atomic<const MapList*>& from) {
        const MapList* list = from.load(std::memory_order_acquire);
        delete to.exchange(list != nullptr ? new MapList(*list) : nullptr, std::memory_order_acq_rel);
    };
    for (int32_t key = 0; key < kKeyCount; ++key) {
        copyList(keyListeners[key], source.keyListeners[key]);
        heldKeys[key].store(source.heldKeys[key].load(std::memory_order_acquire), std::memory_order_release);
    }
    for (int32_t controller = 0; controller < kControllerCount; ++controller)
        copyList(controllerMaps[controller], source.controllerMaps[controller]);
    heldTotal.store(source.heldTotal.load(std::memory_order_acquire), std::memory_order_release);
}

} // namespace quillmere
