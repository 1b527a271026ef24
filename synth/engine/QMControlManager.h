#pragma once
// The table of control values of one engine: hands out 1-based 16-bit ids, takes writes
// from any thread, turns a burst of writes into one flush on the audio thread (one thread
// message per burst), and reads and writes the "cmgr" section of presets.
// Audio thread: setControlValue, setControlValueQuietly, getControlValue, isIdInUse,
// flushChanges, publishValues, setNotificationsEnabled, handleThreadMessage and
// handleEvent code 1 run there without allocating, freeing, logging (unless the run log is
// switched on) or waiting; posting the flush message holds the handler's own lock only
// around one list insertion.
// Control threads only: construction, resize, acquireControl, releaseId, the listener
// registration, writeRiff, readRiff (which only tries the render lock and answers busy
// when the audio thread holds it) and destruction. resize changes the table's storage: it
// runs only while no other thread uses the manager (engine activation and deactivation).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QMEventHandler.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "synth/engine/QMControlValue.h"

namespace quillmere {

class QMEvent;
class QMRenderEngineAttributes;

class QMControlManager : public QMEventHandler {
public:
    // The thread message that asks for a flush, and where it runs.
    static constexpr int32_t kFlushMessage = 1;
    static constexpr QMThreadCategory kFlushCategory = kThreadCategoryAudio;
    static constexpr int32_t kFlushPriority = 2;
    // Event codes this manager answers.
    static constexpr int32_t kEventFlush = 1;
    static constexpr int32_t kEventLoadSection = 7;
    // Newest section version read: 1.4.0 as ((a * 100 + b) * 10 + c) * 100.
    static constexpr int64_t kNewestSectionVersion = 104000;
    static constexpr int32_t kSectionId = qmFourCC("cmgr");
    static constexpr int32_t kEntryId = qmFourCC("cval");
    static constexpr int32_t kEntryIndexId = qmFourCC("cvid");
    static constexpr int32_t kEntryValueId = qmFourCC("valu");
    // Ids are 16 bits and 0 names nothing, so the table never holds more entries.
    static constexpr int32_t kMaxControlCount = 65535;

    // An empty table, attached under the handler lock as a child of the event manager so
    // that its flush messages run when the audio thread dispatches category 4.
    QMControlManager(QMEventHandler* eventManager, QMRenderEngineAttributes* attributes);
    QMControlManager(const QMControlManager&) = delete;
    QMControlManager& operator=(const QMControlManager&) = delete;
    ~QMControlManager() override;

    // Copies are refused: a handler is reached by its address in the handler tree.
    QMObject* clone() const override { return nullptr; }
    const char* getClassName() const override { return "QMControlManager"; }
    void reset() override {}
    // Code 1: flush, kStatusDone when nothing is left pending, else kStatusBusy. Code 7: the
    // extra payload is a "cmgr" section: none gives kStatusDone, one that is no chunk
    // kStatusBadData, else readRiff's kStatusBusy is passed on and any other answer becomes
    // kStatusDone. Other codes: kStatusDone.
    int32_t handleEvent(QMEvent* event) override;
    // Message 1: flush.
    void handleThreadMessage(int32_t value) override;

    // count entries (clamped to 0..kMaxControlCount); new ones are fresh control values;
    // every entry's id is its index + 1 and every use count 0.
    void resize(int32_t count);
    int32_t getControlCount() const { return values.count(); }

    // The first id whose use count is below 1; 0 when every id is in use.
    uint16_t findFreeId() const;
    // The entry of id with its use count raised; null for 0 or an id beyond the table.
    QMControlValue* acquireControl(uint16_t id);
    // Lowers the use count of id when it is above 0. The last release removes the entry's
    // listeners, clears its name and writes kReleasedValueWord (flushed with the next
    // flush). Control threads only.
    void releaseId(uint16_t id);
    bool isIdInUse(uint16_t id) const;
    int32_t getUseCount(uint16_t id) const;
    // The id the engine itself holds while it is active (its master control), 0 for none.
    // Loading a "cmgr" section frees every other id for the parts it rebuilds, but not this
    // one: otherwise the first rebuilt part would take it and share its value.
    void setEngineHeldId(uint16_t id) { engineHeldId.store(id, std::memory_order_release); }
    // The entry of id without touching its use count; null for 0 or an id beyond the table.
    QMControlValue* getControl(uint16_t id);
    const QMControlValue* getControl(uint16_t id) const;

    // Logs the write under "CONTROL", writes the entry (one compare-and-swap, counted) and
    // posts the flush message unless one is already on its way. Any thread. Answers false,
    // writing nothing, for 0 or an id beyond the table.
    bool setControlValue(uint16_t id, double value);
    // setControlValue without the log lines (the parameter manager's writes).
    bool setControlValueQuietly(uint16_t id, double value);
    // The value last written to id, flushed or not (what the audio thread renders with is
    // the entry's current value); 0.0 when it is not in use (an id beyond the table also
    // logs the container's range message).
    double getControlValue(uint16_t id) const;

    // Brings every written entry up to date and notifies listeners; true when no write is
    // pending afterwards. The audio thread (one flushing thread at a time).
    bool flushChanges();
    void publishValues();
    void setNotificationsEnabled(bool state);

    // The listener function that addValueListener registers (the engine links one).
    void setListenerFunction(QMControlValueListener function) { listenerFunction.store(function, std::memory_order_release); }
    // Under the render lock: registers (listener function, context) with the entry unless
    // that pair is there. False for 0, an id beyond the table, or no listener function.
    bool addValueListener(uint16_t id, void* context);
    // Under the render lock: removes that pair; false when absent or the id beyond the table.
    bool removeValueListener(uint16_t id, void* context);

    // The "cmgr" tree: "ver " 1.4.0.0, then a "cval" per id in use and not left out, in
    // table order.
    QMSmartPtr<QMRiffPacker> writeRiff(const std::vector<uint16_t>& leftOut = {});
    // Restores a "cmgr" tree: kStatusDone; kStatusNewerVersion for a missing, short or newer
    // "ver "; kStatusWrongChunkForm for another form; kStatusBadData (null section, or a
    // "cval" without a whole "cvid" or "valu"); kStatusBusy when the render lock is held
    // elsewhere. Only kStatusDone changes anything: every use count but the engine-held
    // id's becomes 0 (unless freeIds is false) and each
    // saved value goes back to the id it was saved under (ids beyond the table are skipped).
    int32_t readRiff(QMSmartPtr<QMRiffPacker> section, bool freeIds = true);

    // A preset's sections are posted in order, but a section answered busy goes back
    // behind the others: the parts section may then rebuild the parts before the control
    // section is read. The parts section counts its rebuilds here; a control section whose
    // event carries (in int argument kRebuildCountArg) an older count than the current one
    // arrives after its parts took their ids, so it writes the values but frees no id.
    static constexpr int kRebuildCountArg = 0;
    void notePartsRebuilt() { partsRebuilt.fetch_add(1, std::memory_order_acq_rel); }
    int32_t getPartsRebuiltCount() const { return static_cast<int32_t>(partsRebuilt.load(std::memory_order_acquire)); }

    // Writes not yet taken by a flush; never negative.
    int32_t getPendingCount() const { return pendingCount.load(std::memory_order_acquire); }
    bool isFlushMessagePosted() const { return messagePosted.load(std::memory_order_acquire) != 0; }

private:
    // The write behind setControlValue, minus its first log line.
    bool writeControlValue(uint16_t id, double value, bool logPosting);
    void postFlushMessage(bool logPosting);
    bool isWithinTable(uint16_t id) const { return id != 0 && id <= values.count(); }
    void lockRender();
    void unlockRender();

    // Index = id - 1. The storage never changes while other threads use the manager.
    QMVector<QMControlValue> values;
    // One per entry; atomic because parts take and give back ids on several threads.
    std::unique_ptr<std::atomic<int32_t>[]> useCounts;
    QMRenderEngineAttributes* attributes;
    // Writes not yet taken by a flush: every write raises it before its entry's change
    // count, every flush lowers it after taking that count.
    std::atomic<int32_t> pendingCount{0};
    // 1 while a flush message is on its way, so a burst of writes posts one.
    std::atomic<int32_t> messagePosted{0};
    std::atomic<uint16_t> engineHeldId{0};
    std::atomic<uint32_t> partsRebuilt{0};
    std::atomic<QMControlValueListener> listenerFunction{nullptr};
};

} // namespace quillmere
