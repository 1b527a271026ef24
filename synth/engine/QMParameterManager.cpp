#include "synth/engine/QMParameterManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/QMByteOrder.h"
#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLog.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMSectionEvent.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

// The 32 lists packed into one block: the ids of slot s are ids[first[s]] .. ids[first[s + 1] - 1].
// Never changed once published, so readers need no lock.
struct QMParameterManager::Mappings {
    int32_t first[kParameterCount + 1] = {};
    std::vector<uint16_t> ids;

    const uint16_t* begin(int32_t slot) const { return ids.data() + first[slot]; }
    const uint16_t* end(int32_t slot) const { return ids.data() + first[slot + 1]; }
    bool contains(int32_t slot, uint16_t id) const { return std::find(begin(slot), end(slot), id) != end(slot); }
};

namespace {

// Retired snapshots beyond this many make the editor wait for a moment without readers
// instead of leaving them for a later edit; each is a few hundred bytes.
constexpr size_t kRetiredLimit = 64;
// Quick looks for a moment without readers before an edit leaves its retired snapshot for
// later; a reader stays inside for well under a microsecond.
constexpr int kQuickPolls = 8;

constexpr const char* kHandleEventName = "quillmere::QMParameterManager::handleEvent";

constexpr int32_t kVersionSize = 16;
constexpr int32_t kValueSize = 8;
constexpr int32_t kIdSize = 2;

QMSmartPtr<QMRiffPacker> makeChunk(int32_t id, const uint8_t* bytes, int32_t length)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, length));
}

// A chunk's data when it holds at least size bytes, else null.
const uint8_t* dataOfAtLeast(const QMRiffPacker& chunk, int32_t size)
{
    return chunk.getDataSize() >= size ? chunk.getData() : nullptr;
}

// The section's "ver " read as a.b.c.d, accepted up to 1.4.0. A missing or short chunk is
// not accepted.
bool isVersionAccepted(const QMRiffPacker& section)
{
    const QMSmartPtr<QMRiffPacker> chunk = section.findChild(QMRiffPacker::kVersionChunkId, 0);
    if (chunk.isNull())
        return false;
    const uint8_t* version = dataOfAtLeast(*chunk, kVersionSize);
    if (version == nullptr)
        return false;
    // Widened: hostile numbers must not overflow into an accepted version.
    const int64_t major = readLE<int32_t>(version);
    const int64_t minor = readLE<int32_t>(version + 4);
    const int64_t revision = readLE<int32_t>(version + 8);
    return ((major * 100 + minor) * 10 + revision) * 100 <= QMParameterManager::kNewestSectionVersion;
}

} // namespace

QMParameterManager::QMParameterManager(QMEventManager* events, QMControlManager* controls)
    : QMEventHandler(events), controlManager(controls), eventManager(events), mappingLock(std::make_unique<QMLocker>())
{
    mappings.store(new Mappings(), std::memory_order_release);
    for (std::atomic<double>& value : values)
        value.store(0.0, std::memory_order_relaxed);
    attachToParent();
}

QMParameterManager::~QMParameterManager()
{
    // Nobody calls in any more, so no reader can hold a snapshot.
    delete mappings.load(std::memory_order_acquire);
    for (const Mappings* old : retired)
        delete old;
    retired.clear();
}

void QMParameterManager::reset()
{
    for (std::atomic<double>& value : values)
        value.store(0.0, std::memory_order_release);
}

void QMParameterManager::setActive(bool)
{
    reset();
}

// ---------------------------------------------------------------------------------------
// Snapshots

int32_t QMParameterManager::controlTableSize() const
{
    return controlManager != nullptr ? controlManager->getControlCount() : 0;
}

QMParameterManager::Lists QMParameterManager::copyLists() const
{
    const Mappings* current = mappings.load(std::memory_order_acquire);
    Lists lists(kParameterCount);
    for (int32_t slot = 0; slot < kParameterCount; ++slot)
        lists[slot].assign(current->begin(slot), current->end(slot));
    return lists;
}

void QMParameterManager::publish(const Lists& lists)
{
    auto* fresh = new Mappings();
    size_t total = 0;
    for (const std::vector<uint16_t>& list : lists)
        total += list.size();
    fresh->ids.reserve(total);
    for (int32_t slot = 0; slot < kParameterCount; ++slot) {
        fresh->first[slot] = static_cast<int32_t>(fresh->ids.size());
        fresh->ids.insert(fresh->ids.end(), lists[slot].begin(), lists[slot].end());
    }
    fresh->first[kParameterCount] = static_cast<int32_t>(fresh->ids.size());
    // Room first, so the old snapshot cannot be lost to a failed allocation after the swap.
    retired.reserve(retired.size() + 1);
    // Sequentially consistent, like the readers' count and pointer accesses: a reader that
    // loaded the old pointer had raised the count before this swap, so a count of 0 seen
    // after it means no reader holds the old snapshot any more.
    const Mappings* old = mappings.exchange(fresh, std::memory_order_seq_cst);
    retired.push_back(old);
    reclaimRetired();
}

void QMParameterManager::reclaimRetired()
{
    if (retired.empty())
        return;
    for (int polls = 0; readers.load(std::memory_order_seq_cst) != 0; ++polls) {
        if (polls < kQuickPolls)
            std::this_thread::yield();
        else if (retired.size() < kRetiredLimit)
            return; // the next edit tries again
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const Mappings* old : retired)
        delete old;
    retired.clear();
}

// ---------------------------------------------------------------------------------------
// Values

int32_t QMParameterManager::setParameterValue(int32_t slot, double x)
{
    if (!isSlot(slot))
        return kStatusIndexOutOfRange;
    std::atomic<double>& value = values[slot];
    if (x == value.load(std::memory_order_acquire))
        return kStatusDone;
    if (controlManager != nullptr) {
        readers.fetch_add(1, std::memory_order_seq_cst);
        const Mappings* current = mappings.load(std::memory_order_seq_cst);
        const int32_t tableSize = controlManager->getControlCount();
        for (const uint16_t* id = current->begin(slot); id != current->end(slot); ++id) {
            if (*id != 0 && *id <= tableSize)
                controlManager->setControlValueQuietly(*id, x);
        }
        // Release: the walk is over before an editor that sees the count drop frees the snapshot.
        readers.fetch_sub(1, std::memory_order_release);
    }
    value.store(x, std::memory_order_release);
    return kStatusDone;
}

int32_t QMParameterManager::getParameterValue(int32_t slot, double* out) const
{
    if (out == nullptr)
        return kStatusBadArgument;
    if (!isSlot(slot))
        return kStatusIndexOutOfRange;
    *out = values[slot].load(std::memory_order_acquire);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Lists

void QMParameterManager::clearAllMappings()
{
    QMLockHold guard(*mappingLock);
    publish(Lists(kParameterCount));
}

bool QMParameterManager::setControlOfParameter(int32_t slot, uint16_t id)
{
    if (!isSlot(slot))
        return false;
    QMLockHold guard(*mappingLock);
    Lists lists = copyLists();
    lists[slot].assign(1, id);
    publish(lists);
    return true;
}

bool QMParameterManager::addControlToParameter(int32_t slot, uint16_t id)
{
    if (!isSlot(slot))
        return false;
    QMLockHold guard(*mappingLock);
    Lists lists = copyLists();
    lists[slot].push_back(id);
    publish(lists);
    return true;
}

void QMParameterManager::unmapControl(uint16_t id)
{
    QMLockHold guard(*mappingLock);
    Lists lists = copyLists();
    bool changed = false;
    for (std::vector<uint16_t>& list : lists) {
        const auto kept = std::remove(list.begin(), list.end(), id);
        changed = changed || kept != list.end();
        list.erase(kept, list.end());
    }
    if (changed)
        publish(lists);
}

bool QMParameterManager::isControlInParameter(uint16_t id, int32_t slot) const
{
    if (!isSlot(slot))
        return false;
    // Only editors swap snapshots, and they hold this lock.
    QMLockHold guard(*mappingLock);
    return mappings.load(std::memory_order_acquire)->contains(slot, id);
}

bool QMParameterManager::findParameterOfControl(uint16_t id, int32_t* slot) const
{
    QMLockHold guard(*mappingLock);
    const Mappings* current = mappings.load(std::memory_order_acquire);
    for (int32_t s = 0; s < kParameterCount; ++s) {
        if (current->contains(s, id)) {
            if (slot != nullptr)
                *slot = s;
            return true;
        }
    }
    if (slot != nullptr)
        *slot = -1;
    return false;
}

void QMParameterManager::pruneDeadControls()
{
    QMLockHold guard(*mappingLock);
    const int32_t tableSize = controlTableSize();
    const auto isDead = [&](uint16_t id) {
        return id == 0 || id - 1 >= tableSize || controlManager->getUseCount(id) <= 0;
    };
    Lists lists = copyLists();
    bool changed = false;
    for (std::vector<uint16_t>& list : lists) {
        const auto kept = std::remove_if(list.begin(), list.end(), isDead);
        changed = changed || kept != list.end();
        list.erase(kept, list.end());
    }
    if (changed)
        publish(lists);
}

std::vector<uint16_t> QMParameterManager::getControlsOfParameter(int32_t slot) const
{
    if (!isSlot(slot))
        return {};
    QMLockHold guard(*mappingLock);
    const Mappings* current = mappings.load(std::memory_order_acquire);
    return std::vector<uint16_t>(current->begin(slot), current->end(slot));
}

// ---------------------------------------------------------------------------------------
// The "pmgr" section

QMSmartPtr<QMRiffPacker> QMParameterManager::writeRiff(const std::vector<uint16_t>& leftOut) const
{
    QMLockHold guard(*mappingLock);
    const Mappings* current = mappings.load(std::memory_order_acquire);

    QMSmartPtr<QMRiffPacker> section(new QMRiffPacker(kSectionId));
    uint8_t version[kVersionSize];
    writeLE<int32_t>(version, 1);
    writeLE<int32_t>(version + 4, 4);
    writeLE<int32_t>(version + 8, 0);
    writeLE<int32_t>(version + 12, 0);
    section->addChild(makeChunk(QMRiffPacker::kVersionChunkId, version, kVersionSize));

    QMSmartPtr<QMRiffPacker> map(new QMRiffPacker(kMapId));
    for (int32_t slot = 0; slot < kParameterCount; ++slot) {
        QMSmartPtr<QMRiffPacker> parameter(new QMRiffPacker(kParameterId));
        uint8_t value[kValueSize];
        writeLE<double>(value, values[slot].load(std::memory_order_acquire));
        parameter->addChild(makeChunk(kValueId, value, kValueSize));
        for (const uint16_t* id = current->begin(slot); id != current->end(slot); ++id) {
            if (std::find(leftOut.begin(), leftOut.end(), *id) != leftOut.end())
                continue;
            uint8_t mapping[kMappingSize] = {};
            writeLE<uint16_t>(mapping, *id);
            parameter->addChild(makeChunk(kMappingId, mapping, kMappingSize));
        }
        map->addChild(parameter);
    }
    section->addChild(map);
    return section;
}

int32_t QMParameterManager::readRiff(QMSmartPtr<QMRiffPacker> section)
{
    if (section.isNull())
        return kStatusBadData;
    if (section->getChunkId() != kSectionId)
        return kStatusWrongChunkForm;

    const bool accepted = isVersionAccepted(*section);
    // Everything is read and checked into these before anything changes, so a damaged
    // section leaves the lists and values as they were.
    Lists lists(kParameterCount);
    double loaded[kParameterCount] = {};
    bool hasValue[kParameterCount] = {};

    if (accepted) {
        const QMSmartPtr<QMRiffPacker> map = section->findChild(kMapId, 0);
        const int32_t tableSize = controlTableSize();
        const int32_t entries = map.isNull() ? 0 : map->getChildCount();
        int32_t slot = 0;
        for (int32_t c = 0; c < entries && slot < kParameterCount; ++c) {
            const QMSmartPtr<QMRiffPacker> parameter = map->getChild(c);
            if (parameter.isNull() || parameter->getChunkId() != kParameterId)
                continue;
            const QMSmartPtr<QMRiffPacker> value = parameter->findChild(kValueId, 0);
            if (!value.isNull()) {
                const uint8_t* bytes = dataOfAtLeast(*value, kValueSize);
                if (bytes == nullptr)
                    return kStatusBadData;
                loaded[slot] = readLE<double>(bytes);
                hasValue[slot] = true;
            }
            const int32_t parts = parameter->getChildCount();
            for (int32_t p = 0; p < parts; ++p) {
                const QMSmartPtr<QMRiffPacker> mapping = parameter->getChild(p);
                if (mapping.isNull() || mapping->getChunkId() != kMappingId)
                    continue;
                const uint8_t* bytes = dataOfAtLeast(*mapping, kIdSize);
                if (bytes == nullptr)
                    return kStatusBadData;
                const uint16_t id = readLE<uint16_t>(bytes);
                // An id this control table does not have would drive nothing, or the wrong
                // value once the table grows: leave it out.
                if (id == 0 || id > tableSize)
                    continue;
                lists[slot].push_back(id);
            }
            ++slot;
        }
    }

    QMLockHold guard(*mappingLock);
    publish(lists);
    if (!accepted)
        return kStatusNewerVersion;
    for (int32_t slot = 0; slot < kParameterCount; ++slot)
        if (hasValue[slot])
            values[slot].store(loaded[slot], std::memory_order_release);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Events

int32_t QMParameterManager::handleEvent(QMEvent* event)
{
    const auto prune = [this] { pruneDeadControls(); };
    const auto read = [this](QMSmartPtr<QMRiffPacker> section) { return readRiff(section); };
    return answerSectionEvent(event, kEventPruneControls, kEventLoadSection, kHandleEventName, kBadPayloadMessage,
                              prune, read);
}

} // namespace quillmere
