// QMMidiManager: the operations that fill and empty the key and controller lists, the
// pruning of dead controller mappings and the "midm" section.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "foundation/QMByteOrder.h"
#include "foundation/QMLog.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// Quick looks for the old epoch's readers to leave before the editor starts sleeping between
// looks; a dispatch stays counted for a few microseconds.
constexpr int kQuickPolls = 64;
// Most entries one list holds: far more parts than the engine plays and more control values
// than its table has, yet a hostile preset cannot make a note post thousands of events.
constexpr size_t kMaxListEntries = 1024;

// Three 32-bit numbers at offsets 0, 4 and 8. writeMidiPreset writes a fourth after them, which
// the check on loading neither needs nor looks at.
constexpr int32_t kVersionBytesRead = 12;
// Stride of the flat numbering in StagedLists: a channel's key lists come first, then its
// controller lists. With keys 0..127 and controllers 0..255 that is 128 + 256 = 384 lists.
constexpr int32_t kListsPerChannel = QMMidiChannel::kKeyCount + QMMidiChannel::kControllerCount;

// Record layouts ("keyh" and "cnth").
constexpr int32_t kChannelOffset = 0;
// Holds the engine key in a "keyh" record and the controller number in a "cnth" record.
constexpr int32_t kIndexOffset = 4;
constexpr int32_t kPartIdOffset = 8;
// Shares offset 16 with the control id below. The record's chunk id decides which meaning holds:
// one flag byte in "keyh", a 16-bit id in "cnth".
constexpr int32_t kEnabledOffset = 16;
constexpr int32_t kControlIdOffset = 16;

const char* const kSetControlName = "quillmere::QMMidiManager::setMidiControlToValueId";
const char* const kAddControlName = "quillmere::QMMidiManager::addMidiControlToValueId";
const char* const kUnmapName = "quillmere::QMMidiManager::unmapControlValueId";
const char* const kEnableName = "quillmere::QMMidiManager::enableMappedControlValueId";
const char* const kRangeName = "quillmere::QMMidiManager::addMidiCCtoControlValueRange";
const char* const kPruneName = "quillmere::QMMidiManager::pruneInvalidMappings";

using Entry = QMMidiChannel::_qm_midi_map;
using MapList = QMMidiChannel::MapList;

// The reading operations hold mapLock: no edit can swap (and so free) a list meanwhile.

bool holds(const MapList* list, const Entry& entry)
{
    // A null pointer is how an empty list is published, so it simply holds nothing.
    if (list == nullptr)
        return false;
    for (const Entry& each : *list)
        if (each.sameMapping(entry))
            return true;
    return false;
}

// Gives the caller a list of its own to change or keep. A published list is never edited in place,
// because the dispatch may be walking it.
MapList copyOf(const MapList* list)
{
    return list != nullptr ? *list : MapList();
}

// The list with every entry of the same mapping as entry left out.
MapList without(const MapList& list, const Entry& entry)
{
    MapList kept;
    for (const Entry& each : list)
        if (!each.sameMapping(entry))
            kept.push_back(each);
    return kept;
}

// Keys start .. start + extent, all of them engine keys.
bool isKeyRange(QMIRange keys)
{
    // The extent is compared with the room left above start instead of being added to it, so a
    // huge extent cannot overflow. From key 120 an extent of 7 passes (127 - 120 = 7, last key
    // 127) and 8 is refused. Testing start first keeps the subtraction within 0..127.
    return keys.extent >= 0 && QMMidiChannel::isKey(keys.start)
           && keys.extent <= QMMidiChannel::kKeyCount - 1 - keys.start;
}

QMSmartPtr<QMRiffPacker> makeChunk(int32_t id, const uint8_t* bytes, int32_t length)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, length));
}

// Hands the bytes of every record of one map of the section to visit, in order: children
// that are not recordId chunks, or too short to hold a record, are passed over.
template <typename Visit>
void forEachRecord(const QMRiffPacker& section, int32_t mapId, int32_t recordId, Visit visit)
{
    const QMSmartPtr<QMRiffPacker> map = section.findChild(mapId, 0);
    // A section without this map counts as one with no records, so the load goes on and leaves the
    // matching lists empty.
    const int32_t records = map.isNull() ? 0 : map->getChildCount();
    for (int32_t i = 0; i < records; ++i) {
        const QMSmartPtr<QMRiffPacker> record = map->getChild(i);
        // The size test is what keeps the visitors' reads at fixed offsets inside the chunk, since
        // they check no length themselves. A longer record is accepted and its extra bytes are
        // ignored.
        if (record.isNull() || record->getChunkId() != recordId
            || record->getDataSize() < QMMidiManager::kRecordSize)
            continue;
        visit(record->getData());
    }
}

// The section's "ver " read as a.b.c, accepted up to 1.4.0. The three numbers are unsigned
// 32-bit and the product is formed in 64 bits, so no hostile version wraps round into an
// accepted one. A missing chunk, or one too short to hold a.b.c, is not accepted.
bool isVersionAccepted(const QMRiffPacker& section)
{
    const QMSmartPtr<QMRiffPacker> chunk = section.findChild(QMRiffPacker::kVersionChunkId, 0);
    if (chunk.isNull() || chunk->getDataSize() < kVersionBytesRead)
        return false;
    const uint8_t* version = chunk->getData();
    const uint64_t major = readLE<uint32_t>(version);
    const uint64_t minor = readLE<uint32_t>(version + 4);
    const uint64_t revision = readLE<uint32_t>(version + 8);
    // Worked through: 1.4.0 gives ((100 + 4) * 10 + 0) * 100 = 104000 and passes, 1.3.9 gives
    // 103900 and passes, 1.4.1 gives 104100 and is refused.
    return ((major * 100 + minor) * 10 + revision) * 100 <= static_cast<uint64_t>(QMMidiManager::kNewestSectionVersion);
}

// Lists gathered from a section before anything changes: one per (channel, key) and
// (channel, controller), each mapping once.
class StagedLists {
public:
    // All lists exist from the start, 16 * 384 = 6144 empty ones, so an index made by the two
    // functions below is valid without growing anything.
    StagedLists()
        : lists(static_cast<size_t>(QMMidiManager::kChannelCount * kListsPerChannel))
    {
    }

    // Channel 2, key 60 becomes 2 * 384 + 60 = 828, while controller 7 of the same channel becomes
    // 768 + 128 + 7 = 903. Keys and controllers never share an index, so one set of seen mappings
    // can serve both.
    static int32_t keyIndex(int32_t channel, int32_t key) { return channel * kListsPerChannel + key; }
    static int32_t controllerIndex(int32_t channel, int32_t controller)
    {
        return channel * kListsPerChannel + QMMidiChannel::kKeyCount + controller;
    }

    // Keeps the first of several equal mappings, in record order. The index is not checked here:
    // callers must have tested the channel and the key or controller before computing it.
    void append(int32_t index, const Entry& entry)
    {
        MapList& list = lists[static_cast<size_t>(index)];
        // Tested before the set is touched, so entries refused by a full list do not make the set
        // grow either.
        if (list.size() >= kMaxListEntries)
            return;
        // The insertion is also the duplicate test. It spares a scan of up to 1024 entries for
        // each record of a large preset.
        if (!seen.insert(Key{index, entry.controlId, entry.targetId}).second)
            return;
        list.push_back(entry);
    }

    // A modifiable reference, so that readMidiPreset can move the list out and publish it without
    // copying its entries.
    MapList& at(int32_t index) { return lists[static_cast<size_t>(index)]; }

private:
    // Identity of a mapping within the whole section. The enabled flag is not part of it, so two
    // entries differing only in that would count as one.
    struct Key {
        int32_t list;
        uint16_t controlId;
        int64_t targetId;
        bool operator==(const Key& other) const
        {
            return list == other.list && controlId == other.controlId && targetId == other.targetId;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const
        {
            // Unsigned multiplication wraps by definition, and it spreads neighbouring part ids
            // apart. The list index is shifted by 16 bits so that it does not overlap the 16-bit
            // control id.
            const uint64_t mixed = static_cast<uint64_t>(key.targetId) * 0x9E3779B97F4A7C15ull
                                   ^ (static_cast<uint64_t>(key.list) << 16) ^ key.controlId;
            // Folds the high bits into the low ones, which helps where a table picks its bucket
            // from the low bits. A collision costs only time, as operator== decides.
            return static_cast<size_t>(mixed ^ (mixed >> 29));
        }
    };

    std::vector<MapList> lists;
    std::unordered_set<Key, KeyHash> seen;
};

} // namespace

// Holds the map lock for one edit; frees what the edit retired once no reader can hold it.
class QMMidiManager::MapEdit {
public:
    // The lock is taken before the edit looks at any list, so the pointer it reads stays the
    // published one until it publishes another. Never start an edit from inside a dispatch: the
    // destructor would wait for that thread's own reader count to drop.
    explicit MapEdit(QMMidiManager& owner)
        : manager(owner)
    {
        manager.mapLock->lock();
    }
    // Runs on every way out of an edit, early returns and exceptions included.
    ~MapEdit()
    {
        // Has to come before the unlock, because the retired lists and the turning of the epoch
        // belong to whoever holds the lock.
        manager.reclaimRetired();
        manager.mapLock->unlock();
    }
    // A copy would unlock the same lock a second time.
    MapEdit(const MapEdit&) = delete;
    MapEdit& operator=(const MapEdit&) = delete;

private:
    QMMidiManager& manager;
};

// ---------------------------------------------------------------------------------------
// Publishing and reclaiming

void QMMidiManager::publishKeyList(int32_t channel, int32_t key, MapList&& entries)
{
    // Room first, so the replaced list cannot be lost to a failed allocation after the swap.
    retired.reserve(retired.size() + 1);
    // The new list is complete before the swap, so a failed allocation leaves the old one
    // published. An empty list becomes null, which gives "no entries" a single form and lets the
    // scans skip it quickly.
    const MapList* fresh = entries.empty() ? nullptr : new MapList(std::move(entries));
    // The exchange hands back the replaced list. It is only set aside here, since a dispatch that
    // fetched it earlier may still be walking it.
    retire(channels[channel].exchangeKeyList(key, fresh));
}

void QMMidiManager::publishControllerList(int32_t channel, int32_t controller, MapList&& entries)
{
    // Same order as in publishKeyList: make room, build the new list, then swap. Moving the swap
    // earlier would risk losing the replaced list when an allocation fails.
    retired.reserve(retired.size() + 1);
    const MapList* fresh = entries.empty() ? nullptr : new MapList(std::move(entries));
    retire(channels[channel].exchangeControllerList(controller, fresh));
}

void QMMidiManager::retire(const MapList* old)
{
    // Null means the place was empty before. The push cannot allocate, because both publishers
    // have just reserved room for one more.
    if (old != nullptr)
        retired.push_back(old);
}

void QMMidiManager::reclaimRetired()
{
    // An edit that replaced nothing neither turns the epoch nor waits for readers.
    if (retired.empty())
        return;
    // Every retired list was unpublished before this turn of the epoch. A reader that found
    // one counted itself before finding it and saw the old epoch after counting, so it is
    // counted on the old side until it leaves; readers counted on the new side found only
    // published lists. The loads, exchanges and counts are sequentially consistent.
    const uint32_t oldSide = readerEpoch.fetch_add(1, std::memory_order_seq_cst) & 1u;
    // If the epoch was 4, the turn makes it 5: this loop watches readers[0] while newcomers count
    // in readers[1], so steady MIDI input cannot keep the editor waiting. It yields for the first
    // 64 looks, then sleeps 100 microseconds between looks.
    for (int polls = 0; readers[oldSide].load(std::memory_order_seq_cst) != 0; ++polls) {
        if (polls < kQuickPolls)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // One wait covers the whole batch, so an edit that replaces thousands of lists pays for it
    // once, not once per list.
    for (const MapList* old : retired)
        delete old;
    retired.clear();
}

// ---------------------------------------------------------------------------------------
// Controller mappings

void QMMidiManager::clearAllMappings()
{
    // A single edit spans all channels. Each list is still swapped on its own, so a dispatch
    // running meanwhile may find some lists emptied and others not yet.
    MapEdit edit(*this);
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key)
            if (channels[channel].keyList(key) != nullptr)
                publishKeyList(channel, key, MapList());
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller)
            if (channels[channel].controllerList(controller) != nullptr)
                publishControllerList(channel, controller, MapList());
    }
}

bool QMMidiManager::setMidiControlToValueId(int32_t channel, int32_t controller, uint16_t controlId)
{
    // Control id 0 is refused because it marks an entry that has no control value: pruning treats
    // it as dead and the "cmap" writer skips it.
    if (!isChannel(channel) || !QMMidiChannel::isController(controller) || controlId == 0)
        return false;
    logMessage("MIDI", kSetControlName, "chan %d cc %d resets to var id %d", channel, controller,
               static_cast<int>(controlId));
    MapEdit edit(*this);
    // The old list is not consulted: whatever other control values this controller moved are
    // dropped with it.
    publishControllerList(channel, controller, MapList{QMMidiChannel::controlEntry(controlId)});
    return true;
}

bool QMMidiManager::addMidiControlToValueId(int32_t channel, int32_t controller, uint16_t controlId)
{
    if (!isChannel(channel) || !QMMidiChannel::isController(controller) || controlId == 0)
        return false;
    // Logged for the request itself, before the list is examined, so the line also appears when
    // the mapping already exists or the list is full.
    logMessage("MIDI", kAddControlName, "chan %d cc %d adds to var id %d", channel, controller,
               static_cast<int>(controlId));
    MapEdit edit(*this);
    const MapList* current = channels[channel].controllerList(controller);
    const Entry entry = QMMidiChannel::controlEntry(controlId);
    // A repeated mapping counts as success and leaves the existing entry as it stands, its enabled
    // flag included. Because this comes before the size test, repeating a mapping in a full list
    // still answers true.
    if (holds(current, entry))
        return true;
    if (current != nullptr && current->size() >= kMaxListEntries)
        return false;
    // Copy, append, publish: readers see either the old list or the finished new one, never a list
    // that is being extended.
    MapList list = copyOf(current);
    list.push_back(entry);
    publishControllerList(channel, controller, std::move(list));
    return true;
}

bool QMMidiManager::addMidiCCtoControlValueRange(int32_t channel, QMIRange controllers, const uint16_t* controlIds)
{
    // Every controller and id is checked before anything changes.
    if (!isChannel(channel) || controllers.extent < 0)
        return false;
    // An empty range succeeds before the start or the array is looked at, so both may be anything
    // here.
    if (controllers.extent == 0)
        return true;
    // The end is excluded, so the room is the full count minus start: from controller 250 an
    // extent of 6 passes (250..255) and 7 is refused. As in isKeyRange, subtracting avoids an
    // overflowing sum.
    if (controlIds == nullptr || !QMMidiChannel::isController(controllers.start)
        || controllers.extent > QMMidiChannel::kControllerCount - controllers.start)
        return false;
    // Narrowed only after the range tests, so both values fit. The caller's array must hold this
    // many ids.
    const int32_t first = static_cast<int32_t>(controllers.start);
    const int32_t count = static_cast<int32_t>(controllers.extent);
    for (int32_t i = 0; i < count; ++i)
        if (controlIds[i] == 0)
            return false;

    MapEdit edit(*this);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t controller = first + i;
        logMessage("MIDI", kRangeName, "mapping chan %d cc %d to val index %d", channel, controller,
                   static_cast<int>(controlIds[i]));
        const MapList* current = channels[channel].controllerList(controller);
        const Entry entry = QMMidiChannel::controlEntry(controlIds[i]);
        if (holds(current, entry) || (current != nullptr && current->size() >= kMaxListEntries))
            continue;
        MapList list = copyOf(current);
        list.push_back(entry);
        publishControllerList(channel, controller, std::move(list));
    }
    return true;
}

void QMMidiManager::unmapControlValueId(uint16_t controlId)
{
    // There is no index from a control value to its controllers, so all 16 * 256 = 4096 controller
    // lists are searched.
    logMessage("MIDI", kUnmapName, "unmapping var id %d", static_cast<int>(controlId));
    const Entry entry = QMMidiChannel::controlEntry(controlId);
    MapEdit edit(*this);
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller) {
            const MapList* current = channels[channel].controllerList(controller);
            // Only lists that hold the value are rebuilt. A true answer from holds also means
            // current is not null, which makes dereferencing it valid; if nothing else remains,
            // the place becomes null.
            if (holds(current, entry))
                publishControllerList(channel, controller, without(*current, entry));
        }
    }
}

void QMMidiManager::enableMappedControlValueId(uint16_t controlId, bool enabled)
{
    logMessage("MIDI", kEnableName, "set enabled mapping of val id %d to %d", static_cast<int>(controlId),
               enabled ? 1 : 0);
    // Serves only as the pattern to search for; its own flag is never stored in a list.
    const Entry entry = QMMidiChannel::controlEntry(controlId);
    const uint8_t flag = enabled ? 1 : 0;
    MapEdit edit(*this);
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller) {
            const MapList* current = channels[channel].controllerList(controller);
            if (!holds(current, entry))
                continue;
            // The flag is changed in a copy, as the dispatch may be reading the published entries
            // at this moment.
            MapList list = *current;
            bool changed = false;
            for (Entry& each : list) {
                // Entries already in the wanted state do not count as a change, so repeating the
                // same call publishes nothing and causes no wait for readers.
                if (each.sameMapping(entry) && each.enabled != flag) {
                    each.enabled = flag;
                    changed = true;
                }
            }
            if (changed)
                publishControllerList(channel, controller, std::move(list));
        }
    }
}

bool QMMidiManager::hasControllerMapping(uint16_t controlId, int32_t channel, int32_t controller) const
{
    if (!isChannel(channel) || !QMMidiChannel::isController(controller))
        return false;
    // Readers here are not counted under the epoch as the dispatch is, so the lock alone keeps an
    // editor from freeing the list while it is searched.
    QMLockHold guard(*mapLock);
    return holds(channels[channel].controllerList(controller), QMMidiChannel::controlEntry(controlId));
}

bool QMMidiManager::findControllerOfControlId(uint16_t controlId, int32_t* channel, int32_t* controller) const
{
    int32_t foundChannel = -1;
    int32_t foundController = -1;
    {
        QMLockHold guard(*mapLock);
        for (int32_t c = 0; c < kChannelCount; ++c) {
            for (int32_t cc = 0; cc < QMMidiChannel::kControllerCount; ++cc) {
                const MapList* list = channels[c].controllerList(cc);
                if (list == nullptr)
                    continue;
                for (const Entry& each : *list) {
                    // The break leaves only this one list. The scan then goes on and a later match
                    // overwrites this one: with the value on channel 0 controller 7 and channel 2
                    // controller 1, the answer is 2 and 1. Disabled entries count too.
                    if (each.controlId == controlId) {
                        foundChannel = c;
                        foundController = cc;
                        break;
                    }
                }
            }
        }
    }
    // Either output may be null on its own; a caller that needs only the answer can pass null for
    // both.
    if (channel != nullptr)
        *channel = foundChannel;
    if (controller != nullptr)
        *controller = foundController;
    return foundChannel >= 0;
}

void QMMidiManager::pruneInvalidMappings()
{
    MapEdit edit(*this);
    // Without a control manager the table counts as empty, so any id above 0 is beyond it and
    // every mapping is dropped.
    const int32_t tableSize = controlManager != nullptr ? controlManager->getControlCount() : 0;
    const auto isDead = [&](uint16_t id) {
        // The order matters: the use count is asked only for ids from 1 to the table size. It also
        // keeps the null manager from being dereferenced, since with a table size of 0 one of the
        // first two tests is already true.
        return id == 0 || id > tableSize || controlManager->getUseCount(id) <= 0;
    };
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller) {
            const MapList* current = channels[channel].controllerList(controller);
            if (current == nullptr)
                continue;
            MapList kept;
            for (const Entry& each : *current) {
                if (isDead(each.controlId))
                    logMessage("MIDI", kPruneName, "Unmapping chan %d cc %d from val id %d", channel, controller,
                               static_cast<int>(each.controlId));
                else
                    kept.push_back(each);
            }
            // Entries are only dropped, never altered or reordered, so equal sizes mean an
            // unchanged list that need not be replaced.
            if (kept.size() != current->size())
                publishControllerList(channel, controller, std::move(kept));
        }
    }
}

std::vector<QMMidiChannel::_qm_midi_map> QMMidiManager::getControllerMappings(int32_t channel,
                                                                              int32_t controller) const
{
    if (!isChannel(channel) || !QMMidiChannel::isController(controller))
        return {};
    QMLockHold guard(*mapLock);
    // The copy is complete before the guard lets go, so the caller never holds a pointer into a
    // list that an edit could free.
    return copyOf(channels[channel].controllerList(controller));
}

// ---------------------------------------------------------------------------------------
// Key listeners

bool QMMidiManager::setKeyListener(int32_t channel, int32_t key, int64_t partId)
{
    // Key ranges include both ends, so an extent of 0 names exactly this one key and the range
    // version does all the checking.
    return setKeyRangeListener(channel, QMIRange(key, 0, true), partId);
}

bool QMMidiManager::addKeyListener(int32_t channel, int32_t key, int64_t partId)
{
    return addKeyRangeListener(channel, QMIRange(key, 0, true), partId);
}

bool QMMidiManager::setKeyRangeListener(int32_t channel, QMIRange keys, int64_t partId)
{
    if (!isChannel(channel) || partId == 0 || !isKeyRange(keys))
        return false;
    MapEdit edit(*this);
    const int32_t first = static_cast<int32_t>(keys.start);
    const int32_t last = first + static_cast<int32_t>(keys.extent);
    // Each key gets a list object of its own even though the contents are equal, because lists are
    // retired and deleted one by one.
    for (int32_t key = first; key <= last; ++key)
        publishKeyList(channel, key, MapList{QMMidiChannel::partEntry(partId)});
    return true;
}

bool QMMidiManager::addKeyRangeListener(int32_t channel, QMIRange keys, int64_t partId)
{
    if (!isChannel(channel) || partId == 0 || !isKeyRange(keys))
        return false;
    const Entry entry = QMMidiChannel::partEntry(partId);
    MapEdit edit(*this);
    const int32_t first = static_cast<int32_t>(keys.start);
    const int32_t last = first + static_cast<int32_t>(keys.extent);
    // All or nothing: a full list anywhere in the range refuses the whole range.
    for (int32_t key = first; key <= last; ++key) {
        const MapList* current = channels[channel].keyList(key);
        // A key that already has the part needs no extra room, so a full list does not refuse it.
        if (!holds(current, entry) && current != nullptr && current->size() >= kMaxListEntries)
            return false;
    }
    // The lock has been held since the check above, so no list can have filled up in between and
    // this pass refuses nothing.
    for (int32_t key = first; key <= last; ++key) {
        const MapList* current = channels[channel].keyList(key);
        if (holds(current, entry))
            continue;
        MapList list = copyOf(current);
        list.push_back(entry);
        publishKeyList(channel, key, std::move(list));
    }
    return true;
}

void QMMidiManager::removePartListener(int64_t partId)
{
    // Parts are named in key lists only, so the controller lists need no visit.
    const Entry entry = QMMidiChannel::partEntry(partId);
    MapEdit edit(*this);
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key) {
            const MapList* current = channels[channel].keyList(key);
            if (holds(current, entry))
                publishKeyList(channel, key, without(*current, entry));
        }
    }
}

bool QMMidiManager::hasKeyListener(int64_t partId, int32_t channel, int32_t key) const
{
    if (!isChannel(channel) || !QMMidiChannel::isKey(key))
        return false;
    QMLockHold guard(*mapLock);
    return holds(channels[channel].keyList(key), QMMidiChannel::partEntry(partId));
}

std::vector<QMMidiChannel::_qm_midi_map> QMMidiManager::getKeyListeners(int32_t channel, int32_t key) const
{
    if (!isChannel(channel) || !QMMidiChannel::isKey(key))
        return {};
    QMLockHold guard(*mapLock);
    return copyOf(channels[channel].keyList(key));
}

// ---------------------------------------------------------------------------------------
// The "midm" section

QMSmartPtr<QMRiffPacker> QMMidiManager::writeMidiPreset(const std::vector<int64_t>& leftOutParts,
                                                        const std::vector<uint16_t>& leftOutControls) const
{
    QMSmartPtr<QMRiffPacker> section(new QMRiffPacker(kSectionId));
    // Sixteen bytes holding 1, 4, 0, 0; the last two numbers stay zero from the initialiser. The
    // reader computes 104000 from them, exactly the newest version it accepts, so raising one side
    // means raising the other.
    uint8_t version[16] = {};
    writeLE<uint32_t>(version, 1);
    writeLE<uint32_t>(version + 4, 4);
    section->addChild(makeChunk(QMRiffPacker::kVersionChunkId, version, sizeof version));

    QMSmartPtr<QMRiffPacker> keyMap(new QMRiffPacker(kKeyMapId));
    QMSmartPtr<QMRiffPacker> controllerMap(new QMRiffPacker(kControllerMapId));
    // Held for the whole walk, so the section shows one consistent state of the maps. Editors wait
    // meanwhile; the MIDI input thread does not.
    QMLockHold guard(*mapLock);
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key) {
            const MapList* list = channels[channel].keyList(key);
            if (list == nullptr)
                continue;
            for (const Entry& entry : *list) {
                // Only plain part entries are written: a target id and no control id.
                if (entry.targetId == 0 || entry.controlId != 0
                    || std::find(leftOutParts.begin(), leftOutParts.end(), entry.targetId) != leftOutParts.end())
                    continue;
                // Zeroed first, so bytes 17 to 23, which no field uses, are written as zeros and
                // not as leftover stack contents.
                uint8_t record[kRecordSize] = {};
                writeLE<uint32_t>(record + kChannelOffset, static_cast<uint32_t>(channel));
                writeLE<uint32_t>(record + kIndexOffset, static_cast<uint32_t>(key));
                writeLE<int64_t>(record + kPartIdOffset, entry.targetId);
                record[kEnabledOffset] = entry.enabled;
                keyMap->addChild(makeChunk(kKeyRecordId, record, kRecordSize));
            }
        }
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller) {
            const MapList* list = channels[channel].controllerList(controller);
            if (list == nullptr)
                continue;
            for (const Entry& entry : *list) {
                // A mapping to a control value that is gone would move whatever takes its id next.
                if (entry.controlId == 0 || controlManager == nullptr || controlManager->getUseCount(entry.controlId) <= 0
                    || std::find(leftOutControls.begin(), leftOutControls.end(), entry.controlId)
                           != leftOutControls.end())
                    continue;
                // The part id bytes 8 to 15 stay zero here. This record has no place for the
                // enabled flag, so a disabled mapping is saved just like an enabled one.
                uint8_t record[kRecordSize] = {};
                writeLE<uint32_t>(record + kChannelOffset, static_cast<uint32_t>(channel));
                writeLE<uint32_t>(record + kIndexOffset, static_cast<uint32_t>(controller));
                writeLE<uint16_t>(record + kControlIdOffset, entry.controlId);
                controllerMap->addChild(makeChunk(kControllerRecordId, record, kRecordSize));
            }
        }
    }
    // Both maps are added even when they have no records, so the section has the same three
    // children each time.
    section->addChild(keyMap);
    section->addChild(controllerMap);
    return section;
}

int32_t QMMidiManager::readMidiPreset(QMSmartPtr<QMRiffPacker> section)
{
    if (section.isNull())
        return kStatusBadData;
    if (section->getChunkId() != kSectionId)
        return kStatusWrongChunkForm;

    // Everything is read and checked before anything changes.
    const bool accepted = isVersionAccepted(*section);
    StagedLists staged;
    // A refused version leaves the staged lists empty, and the publishing loop below then clears
    // every list. One path thus serves both outcomes.
    if (accepted) {
        forEachRecord(*section, kControllerMapId, kControllerRecordId, [&](const uint8_t* bytes) {
            // Read as signed, so stored bytes of all ones become -1 and fail the channel test
            // instead of turning into a huge index.
            const int32_t channel = readLE<int32_t>(bytes + kChannelOffset);
            const int32_t controller = readLE<int32_t>(bytes + kIndexOffset);
            const uint16_t controlId = readLE<uint16_t>(bytes + kControlIdOffset);
            // Whether the control value exists is not tested here; pruneInvalidMappings is what
            // removes entries for values not in use.
            if (!isChannel(channel) || !QMMidiChannel::isController(controller) || controlId == 0)
                return;
            staged.append(StagedLists::controllerIndex(channel, controller), QMMidiChannel::controlEntry(controlId));
        });
        forEachRecord(*section, kKeyMapId, kKeyRecordId, [&](const uint8_t* bytes) {
            const int32_t channel = readLE<int32_t>(bytes + kChannelOffset);
            const int32_t key = readLE<int32_t>(bytes + kIndexOffset);
            const int64_t partId = readLE<int64_t>(bytes + kPartIdOffset);
            if (!isChannel(channel) || !QMMidiChannel::isKey(key) || partId == 0)
                return;
            // The stored flag is not read: restored entries are enabled.
            staged.append(StagedLists::keyIndex(channel, key), QMMidiChannel::partEntry(partId));
        });
    }

    // Locked only now: parsing a large section has already happened without holding up other
    // editors.
    MapEdit edit(*this);
    for (int32_t channel = 0; channel < kChannelCount; ++channel) {
        for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key) {
            MapList& list = staged.at(StagedLists::keyIndex(channel, key));
            // A place that is empty both before and after is skipped. When only the old list has
            // entries, the empty staged list is published as null, which clears the place.
            if (!list.empty() || channels[channel].keyList(key) != nullptr)
                publishKeyList(channel, key, std::move(list));
        }
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller) {
            MapList& list = staged.at(StagedLists::controllerIndex(channel, controller));
            if (!list.empty() || channels[channel].controllerList(controller) != nullptr)
                publishControllerList(channel, controller, std::move(list));
        }
    }
    // The newer-version answer does not mean that nothing happened: the old mappings are gone by
    // this point.
    return accepted ? kStatusDone : kStatusNewerVersion;
}

} // namespace quillmere
