#include "synth/engine/QMControlManager.h"

#include <algorithm>
#include <vector>

#include "foundation/QMByteOrder.h"
#include "foundation/QMEvent.h"
#include "foundation/QMLocker.h"
#include "foundation/QMLog.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

constexpr const char* kSetValueName = "quillmere::QMControlManager::setControlValue";

QMSmartPtr<QMRiffPacker> makeChunk(int32_t id, const uint8_t* bytes, int32_t length)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, length));
}

// One "cval" of a section, checked: its data are whole before anything is read from them.
struct SavedEntry {
    int32_t index = 0;
    double value = 0.0;
};

bool readSavedEntry(const QMRiffPacker& entry, SavedEntry& out)
{
    const QMSmartPtr<QMRiffPacker> index = entry.findChild(QMControlManager::kEntryIndexId, 0);
    const QMSmartPtr<QMRiffPacker> value = entry.findChild(QMControlManager::kEntryValueId, 0);
    if (index.isNull() || value.isNull())
        return false;
    if (index->getDataSize() < 4 || index->getData() == nullptr)
        return false;
    if (value->getDataSize() < 8 || value->getData() == nullptr)
        return false;
    out.index = readLE<int32_t>(index->getData());
    out.value = readLE<double>(value->getData());
    return true;
}

} // namespace

QMControlManager::QMControlManager(QMEventHandler* eventManager, QMRenderEngineAttributes* engineAttributes)
    : QMEventHandler(eventManager), attributes(engineAttributes)
{
    values.setDefaultItem(QMControlValue());
    attachToParent();
}

QMControlManager::~QMControlManager()
{
    values.clear();
    useCounts.reset();
}

void QMControlManager::lockRender()
{
    QMLocker* lock = attributes != nullptr ? attributes->getRenderLock() : nullptr;
    if (lock != nullptr)
        lock->lock();
}

void QMControlManager::unlockRender()
{
    QMLocker* lock = attributes != nullptr ? attributes->getRenderLock() : nullptr;
    if (lock != nullptr)
        lock->unlock();
}

void QMControlManager::resize(int32_t count)
{
    if (count < 0)
        count = 0;
    if (count > kMaxControlCount)
        count = kMaxControlCount;
    values.resize(count);
    useCounts.reset(count > 0 ? new std::atomic<int32_t>[static_cast<size_t>(count)] : nullptr);
    int32_t unflushed = 0;
    for (int32_t i = 0; i < count; ++i) {
        useCounts[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
        QMControlValue& entry = values[i];
        entry.setControlId(static_cast<uint16_t>(i + 1));
        entry.tiePendingCount(&pendingCount);
        unflushed += entry.getChangeCount();
    }
    // Entries dropped by shrinking take their unflushed writes with them.
    pendingCount.store(unflushed, std::memory_order_release);
}

uint16_t QMControlManager::findFreeId() const
{
    const int32_t n = values.count();
    for (int32_t i = 0; i < n; ++i)
        if (useCounts[static_cast<size_t>(i)].load(std::memory_order_acquire) < 1)
            return static_cast<uint16_t>(i + 1);
    return 0;
}

QMControlValue* QMControlManager::acquireControl(uint16_t id)
{
    if (!isWithinTable(id))
        return nullptr;
    useCounts[id - 1u].fetch_add(1, std::memory_order_acq_rel);
    return &values[id - 1];
}

void QMControlManager::releaseId(uint16_t id)
{
    if (!isWithinTable(id))
        return;
    std::atomic<int32_t>& uses = useCounts[id - 1u];
    int32_t held = uses.load(std::memory_order_acquire);
    do {
        if (held <= 0)
            return;
    } while (!uses.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel, std::memory_order_acquire));
    if (held - 1 > 0)
        return;
    QMControlValue& entry = values[id - 1];
    entry.removeAllListeners();
    entry.setName("");
    // Counted in the pending count like any write, so the flush that takes it cannot drive
    // that count below the writes really outstanding.
    entry.writeValueWord(QMControlValue::kReleasedValueWord);
}

bool QMControlManager::isIdInUse(uint16_t id) const
{
    return isWithinTable(id) && useCounts[id - 1u].load(std::memory_order_acquire) > 0;
}

int32_t QMControlManager::getUseCount(uint16_t id) const
{
    return isWithinTable(id) ? useCounts[id - 1u].load(std::memory_order_acquire) : 0;
}

QMControlValue* QMControlManager::getControl(uint16_t id)
{
    return isWithinTable(id) ? &values[id - 1] : nullptr;
}

const QMControlValue* QMControlManager::getControl(uint16_t id) const
{
    return isWithinTable(id) ? &values[id - 1] : nullptr;
}

bool QMControlManager::setControlValue(uint16_t id, double value)
{
    logMessage("CONTROL", kSetValueName, "setting var id %d to val %f", static_cast<int>(id), value);
    return writeControlValue(id, value, true);
}

bool QMControlManager::setControlValueQuietly(uint16_t id, double value)
{
    return writeControlValue(id, value, false);
}

bool QMControlManager::writeControlValue(uint16_t id, double value, bool logPosting)
{
    // Callers check ids against the table, but a stray id must not write outside it.
    if (!isWithinTable(id))
        return false;
    values[id - 1].writeValue(value);
    if (messagePosted.load() == 0)
        postFlushMessage(logPosting);
    return true;
}

void QMControlManager::postFlushMessage(bool logPosting)
{
    if (logPosting)
        logMessage("CONTROL", kSetValueName, "posting async values changed message");
    // Only the writer that raises the flag posts: one message per burst.
    int32_t expected = 0;
    if (messagePosted.compare_exchange_strong(expected, 1))
        postThreadMessage(kFlushMessage, kFlushCategory, kFlushPriority);
}

double QMControlManager::getControlValue(uint16_t id) const
{
    const int32_t index = static_cast<int32_t>(id) - 1;
    if (!isWithinTable(id)) {
        // The use counts answer a read past their end like any container does.
        logMessage("ERROR", "quillmere::QMVector<int>::itemAt", "Attempting to access item %d out of range %d", index,
                   values.count());
        return 0.0;
    }
    if (useCounts[static_cast<size_t>(index)].load(std::memory_order_acquire) < 1)
        return 0.0;
    // The value written last: the flush that brings the current value up to date runs on
    // the audio thread, which a program without an audio device (or a plug-in its host does
    // not play yet) never runs.
    return values[index].getLatestValue();
}

bool QMControlManager::flushChanges()
{
    // Lowered before the entries are looked at, so any write after this point posts again.
    int32_t expected = 1;
    messagePosted.compare_exchange_strong(expected, 0);
    const int32_t n = values.count();
    int32_t taken = 0;
    for (int32_t i = 0; i < n; ++i)
        taken += values[i].takeChanges();
    if (taken > 0)
        pendingCount.fetch_sub(taken);
    return pendingCount.load() == 0;
}

void QMControlManager::publishValues()
{
    const int32_t n = values.count();
    for (int32_t i = 0; i < n; ++i)
        values[i].publish();
}

void QMControlManager::setNotificationsEnabled(bool state)
{
    const int32_t n = values.count();
    for (int32_t i = 0; i < n; ++i)
        values[i].setNotificationsEnabled(state);
}

bool QMControlManager::addValueListener(uint16_t id, void* context)
{
    const QMControlValueListener function = listenerFunction.load(std::memory_order_acquire);
    if (!isWithinTable(id) || function == nullptr)
        return false;
    lockRender();
    const bool added = values[id - 1].addListener(function, context);
    unlockRender();
    return added;
}

bool QMControlManager::removeValueListener(uint16_t id, void* context)
{
    if (!isWithinTable(id))
        return false;
    lockRender();
    const bool removed = values[id - 1].removeListener(listenerFunction.load(std::memory_order_acquire), context);
    unlockRender();
    return removed;
}

QMSmartPtr<QMRiffPacker> QMControlManager::writeRiff(const std::vector<uint16_t>& leftOut)
{
    // The values are taken together under the render lock (no flush between them), into
    // room made before it; the section is built afterwards. Each is the value written last,
    // flushed or not: a value loaded or set while no audio thread runs is saved as it was
    // set, not as the zero the render never moved.
    struct Saved {
        int32_t index;
        double value;
    };
    std::vector<Saved> saved;
    saved.reserve(static_cast<size_t>(values.count()));
    lockRender();
    const int32_t n = values.count();
    for (int32_t i = 0; i < n; ++i)
        if (useCounts[static_cast<size_t>(i)].load(std::memory_order_acquire) > 0
            && std::find(leftOut.begin(), leftOut.end(), static_cast<uint16_t>(i + 1)) == leftOut.end())
            saved.push_back({i, values[i].getLatestValue()});
    unlockRender();

    QMSmartPtr<QMRiffPacker> section(new QMRiffPacker(kSectionId));
    uint8_t version[16];
    writeLE<int32_t>(version, 1);
    writeLE<int32_t>(version + 4, 4);
    writeLE<int32_t>(version + 8, 0);
    writeLE<int32_t>(version + 12, 0);
    section->addChild(makeChunk(QMRiffPacker::kVersionChunkId, version, sizeof version));
    for (const Saved& entryValue : saved) {
        uint8_t index[4];
        uint8_t value[8];
        writeLE<int32_t>(index, entryValue.index);
        writeLE<double>(value, entryValue.value);
        QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(kEntryId));
        entry->addChild(makeChunk(kEntryIndexId, index, sizeof index));
        entry->addChild(makeChunk(kEntryValueId, value, sizeof value));
        section->addChild(entry);
    }
    return section;
}

int32_t QMControlManager::readRiff(QMSmartPtr<QMRiffPacker> section, bool freeIds)
{
    if (section.isNull())
        return kStatusBadData;

    const QMSmartPtr<QMRiffPacker> versionChunk = section->findChild(QMRiffPacker::kVersionChunkId, 0);
    if (versionChunk.isNull() || versionChunk->getDataSize() < 16 || versionChunk->getData() == nullptr)
        return kStatusNewerVersion;
    const uint8_t* version = versionChunk->getData();
    // Widened: hostile numbers must not overflow into an accepted version.
    const int64_t major = readLE<int32_t>(version);
    const int64_t minor = readLE<int32_t>(version + 4);
    const int64_t revision = readLE<int32_t>(version + 8);
    if (((major * 100 + minor) * 10 + revision) * 100 > kNewestSectionVersion)
        return kStatusNewerVersion;

    if (section->getChunkId() != kSectionId)
        return kStatusWrongChunkForm;

    // Every entry is read and checked before anything changes, so a damaged section leaves
    // the table as it was.
    const int32_t childCount = section->getChildCount();
    std::vector<SavedEntry> entries;
    entries.reserve(static_cast<size_t>(childCount));
    for (int32_t c = 0; c < childCount; ++c) {
        const QMSmartPtr<QMRiffPacker> child = section->getChild(c);
        if (child.isNull() || child->getChunkId() != kEntryId)
            continue;
        SavedEntry saved;
        if (!readSavedEntry(*child, saved))
            return kStatusBadData;
        entries.push_back(saved);
    }

    // The worker thread must not wait for the audio thread: busy, and the event comes again.
    QMLocker* renderLock = attributes != nullptr ? attributes->getRenderLock() : nullptr;
    if (renderLock != nullptr && !renderLock->tryLock())
        return kStatusBusy;

    const int32_t n = values.count();
    const uint16_t kept = engineHeldId.load(std::memory_order_acquire);
    for (int32_t i = 0; freeIds && i < n; ++i)
        if (i + 1 != kept)
            useCounts[static_cast<size_t>(i)].store(0, std::memory_order_release);

    // Each value goes back to the id it was saved under, whatever its position in the
    // section; an index this table does not have names nothing and is skipped. Under the
    // lock only the table's words change (no allocation, no log line, no posting).
    for (const SavedEntry& saved : entries) {
        if (saved.index >= 0 && saved.index < n)
            values[saved.index].writeValue(saved.value);
    }
    if (renderLock != nullptr)
        renderLock->unlock();

    // The run log reads as if each value had been set in turn.
    bool announce = messagePosted.load() == 0;
    for (const SavedEntry& saved : entries) {
        if (saved.index < 0 || saved.index >= n)
            continue;
        logMessage("CONTROL", kSetValueName, "setting var id %d to val %f", saved.index + 1, saved.value);
        if (announce)
            logMessage("CONTROL", kSetValueName, "posting async values changed message");
        announce = false;
    }
    // The next render block flushes the loaded values.
    messagePosted.store(1);
    postThreadMessage(kFlushMessage, kFlushCategory, kFlushPriority);
    return kStatusDone;
}

int32_t QMControlManager::handleEvent(QMEvent* event)
{
    if (event == nullptr)
        return kStatusDone;
    switch (event->getCode()) {
    case kEventFlush:
        return flushChanges() ? kStatusDone : kStatusBusy;
    case kEventLoadSection: {
        const QMSmartPtr<QMObject> payload = event->getExtraPayload();
        if (payload.isNull())
            return kStatusDone;
        QMSmartPtr<QMRiffPacker> section = QMSmartPtr<QMRiffPacker>::castFrom(payload);
        if (section.isNull())
            return kStatusBadData;
        // Parts rebuilt since the section was posted hold their ids already.
        const bool freeIds = event->getIntArg(kRebuildCountArg) == getPartsRebuiltCount();
        return readRiff(section, freeIds) == kStatusBusy ? kStatusBusy : kStatusDone;
    }
    default:
        return kStatusDone;
    }
}

void QMControlManager::handleThreadMessage(int32_t value)
{
    if (value == kFlushMessage)
        flushChanges();
}

} // namespace quillmere
