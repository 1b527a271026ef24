#pragma once
// One control value of an engine: a number in [-1, 1] that many threads write and the
// audio thread turns into the value parts and operators read, with the listeners that
// hear about its changes.
// Audio thread: writeValue, flush (which calls the listeners), publish, the getters and
// setNotificationsEnabled run there; none of them allocates, frees, locks, logs or waits.
// addListener, removeListener, removeAllListeners, setName, copying and destruction belong
// to control threads: they allocate or free, and the listener edits may wait (never for
// long) until a flush has left the listener list.

#include <atomic>
#include <cstdint>
#include <thread>

#include "foundation/QMList.h"
#include "foundation/QMObject.h"
#include "foundation/QMString.h"

namespace quillmere {

// Called on the flushing thread with the registered context, the control id, the address of
// the entry's current value (a std::atomic<double>, laid out as a plain double) and 0.
// A listener must not block, and must not add or remove listeners of the entry it is told
// about (such a call is refused).
using QMControlValueListener = void (*)(void* context, uint16_t id, uint64_t valueAddress, uint64_t zero);

class QMControlValue : public QMObject {
public:
    // The value word holds x * kValueScale truncated toward zero.
    static constexpr double kValueScale = 2147483647.0;
    // What a released id is set to: reads as 0.4999999998 once flushed.
    static constexpr int32_t kReleasedValueWord = 0x3fffffff;
    // Listeners hear about a change only once the value has moved further than this from
    // what they were last told (the single-precision 0.01, widened).
    static constexpr double kNotifyThreshold = static_cast<double>(0.01f);

    QMControlValue();
    // A copy with its own object identifier and listener list, and with nobody inside it.
    // It is not tied to any manager's pending count.
    QMControlValue(const QMControlValue& other);
    QMControlValue& operator=(const QMControlValue& other);
    ~QMControlValue() override = default;

    QMControlValue* clone() const override { return new QMControlValue(*this); }
    const char* getClassName() const override { return "QMControlValue"; }
    // Change count 0 (taken back from the tied pending count), published value := current
    // value, and the next flush notifies whether or not the value changed.
    void reset() override;

    // x * kValueScale truncated toward zero. Values beyond [-1, 1] saturate at the nearest
    // end (so 3.0 stores 2147483647 and -3.0 stores -2147483647); NaN stores 0 (silence,
    // the centre of the range), so no input can wrap around to the opposite end.
    static int32_t encodeValue(double x);
    static double decodeValue(int32_t word) { return static_cast<double>(word) / kValueScale; }

    uint16_t getControlId() const { return controlId; }
    void setControlId(uint16_t id) { controlId = id; }

    void setName(const char* text) { name.assign(text); }
    const QMString& getName() const { return name; }

    // Stores the encoded value with one compare-and-swap (a writer that got in between
    // wins) and counts the write. Safe from any thread; never posts anything.
    void writeValue(double x) { writeValueWord(encodeValue(x)); }
    void writeValueWord(int32_t word);

    // Takes the change count back to 0 and, when there were writes, brings the current
    // value up to date and notifies the listeners as the threshold rule says. Answers the
    // number of writes taken. One thread flushes a given entry at a time (the audio thread).
    int32_t flush();
    // Published value := current value (end of a render call).
    void publish() { publishedValue.store(currentValue.load(std::memory_order_relaxed), std::memory_order_relaxed); }

    double getCurrentValue() const { return currentValue.load(std::memory_order_relaxed); }
    // The value as last written, flushed or not: what the user or a preset set. Without an
    // audio thread nothing is flushed, and the current value stays where it was.
    double getLatestValue() const { return decodeValue(getValueWord()); }
    double getPublishedValue() const { return publishedValue.load(std::memory_order_relaxed); }
    double getNotifiedValue() const { return notifiedValue.load(std::memory_order_relaxed); }
    // The raw value word, as last written (not yet flushed, perhaps).
    int32_t getValueWord() const { return value.load(std::memory_order_acquire); }
    int32_t getChangeCount() const { return changeCount.load(std::memory_order_acquire); }
    bool isFirstFlushPending() const { return firstFlushPending.load(std::memory_order_acquire); }

    void setNotificationsEnabled(bool state) { notificationsOn.store(state, std::memory_order_release); }
    bool areNotificationsEnabled() const { return notificationsOn.load(std::memory_order_acquire); }

    // Control threads only. New listeners go to the front; a (function, context) pair that
    // is there already is not added again. A null function is refused. Calls made from a
    // listener of this same entry are refused (they would wait for themselves).
    bool addListener(QMControlValueListener function, void* context);
    bool removeListener(QMControlValueListener function, void* context);
    void removeAllListeners();
    bool hasListener(QMControlValueListener function, void* context) const;
    int getListenerCount() const { return listeners.count(); }

    // Ties every write and flush of this entry to a manager's count of unflushed writes, so
    // that count always equals the writes not yet taken by a flush. Null unties it.
    void tiePendingCount(std::atomic<int32_t>* counter) { pendingCount = counter; }

private:
    friend class QMControlManager;

    // flush without lowering the tied pending count: the manager lowers it once for the
    // whole table, after every entry has been taken.
    int32_t takeChanges();

    using Listener = QMCallbackInfo<QMControlValueListener>;

    // The listener guard. readerCount counts flushes walking the list; kListEditorBit is set
    // by the one thread changing it. A walker that finds the bit set skips the walk instead
    // of waiting (the audio thread never waits); an editor sets the bit, then waits (off the
    // audio thread) for walkers already inside to leave. Nobody waits on a waiter, so two
    // threads can never hold each other up.
    static constexpr int32_t kListEditorBit = 0x40000000;
    bool enterListAsWalker();
    void leaveListAsWalker();
    // False when the caller is a listener of this entry being notified right now.
    bool enterListAsEditor() const;
    void leaveListAsEditor() const;

    // Calls every listener in list order, when notifications are on. Answers false only
    // when a listener edit was in progress and the listeners were not called.
    bool notifyListeners();

    uint16_t controlId = 0;
    std::atomic<int32_t> value{0};
    std::atomic<int32_t> changeCount{0};
    // Read by any thread, written by the flushing thread: atomics, so reads never tear.
    std::atomic<double> publishedValue{0.0};
    std::atomic<double> currentValue{0.0};
    std::atomic<double> notifiedValue{0.0};
    QMList<Listener> listeners;
    std::atomic<bool> firstFlushPending{true};
    mutable std::atomic<int32_t> readerCount{0};
    std::atomic<bool> notificationsOn{true};
    QMString name;

    // The tied manager's count of unflushed writes, or null.
    std::atomic<int32_t>* pendingCount = nullptr;
    // The thread walking the listeners right now (empty id when none): lets an edit from
    // inside a listener be refused instead of waiting for itself.
    std::atomic<std::thread::id> notifyingThread{};

    static_assert(sizeof(std::atomic<double>) == sizeof(double), "listeners read the current value as a double");
    static_assert(std::atomic<double>::is_always_lock_free, "the audio thread must not take a hidden lock");
};

} // namespace quillmere
