#include "synth/engine/QMControlValue.h"

#include <cmath>

#include "foundation/QMRange.h"

namespace quillmere {

QMControlValue::QMControlValue() = default;

QMControlValue::QMControlValue(const QMControlValue& other)
    : QMObject(other),
      controlId(other.controlId),
      value(other.value.load(std::memory_order_acquire)),
      changeCount(other.changeCount.load(std::memory_order_acquire)),
      publishedValue(other.getPublishedValue()),
      currentValue(other.getCurrentValue()),
      notifiedValue(other.getNotifiedValue()),
      firstFlushPending(other.isFirstFlushPending()),
      notificationsOn(other.areNotificationsEnabled()),
      name(other.name)
{
    // Oldest first, each to the front: the copy keeps the source's order.
    other.listeners.forEach([this](const Listener& item) { listeners.addBack(item); });
}

QMControlValue& QMControlValue::operator=(const QMControlValue& other)
{
    if (this == &other)
        return *this;
    QMObject::operator=(other);
    controlId = other.controlId;
    value.store(other.value.load(std::memory_order_acquire), std::memory_order_release);
    changeCount.store(other.changeCount.load(std::memory_order_acquire), std::memory_order_release);
    publishedValue.store(other.getPublishedValue(), std::memory_order_relaxed);
    currentValue.store(other.getCurrentValue(), std::memory_order_relaxed);
    notifiedValue.store(other.getNotifiedValue(), std::memory_order_relaxed);
    listeners.clear();
    other.listeners.forEach([this](const Listener& item) { listeners.addBack(item); });
    firstFlushPending.store(other.isFirstFlushPending(), std::memory_order_release);
    notificationsOn.store(other.areNotificationsEnabled(), std::memory_order_release);
    name = other.name;
    return *this;
}

int32_t QMControlValue::encodeValue(double x)
{
    if (std::isnan(x))
        return 0;
    if (x > 1.0)
        x = 1.0;
    else if (x < -1.0)
        x = -1.0;
    return toInt32Saturated(x * kValueScale);
}

void QMControlValue::reset()
{
    const int32_t taken = changeCount.exchange(0);
    if (taken > 0 && pendingCount != nullptr)
        pendingCount->fetch_sub(taken);
    publishedValue.store(currentValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    firstFlushPending.store(true, std::memory_order_release);
}

void QMControlValue::writeValueWord(int32_t word)
{
    int32_t expected = value.load(std::memory_order_acquire);
    value.compare_exchange_strong(expected, word, std::memory_order_acq_rel, std::memory_order_acquire);
    // The pending count goes up before the change count, and a flush lowers it only after
    // taking the change count, so the pending count never dips below zero.
    if (pendingCount != nullptr)
        pendingCount->fetch_add(1);
    changeCount.fetch_add(1);
}

int32_t QMControlValue::flush()
{
    const int32_t taken = takeChanges();
    if (taken > 0 && pendingCount != nullptr)
        pendingCount->fetch_sub(taken);
    return taken;
}

int32_t QMControlValue::takeChanges()
{
    // Most entries are untouched in most blocks: a plain load spares them the exchange. A
    // write that lands just after this load posts its own flush message, since the flag was
    // lowered before the table was looked at.
    if (changeCount.load() == 0)
        return 0;
    // exchange rather than a single compare-and-swap: a write landing between the read and
    // the swap would otherwise be counted twice or lost from the pending count.
    const int32_t taken = changeCount.exchange(0);
    if (taken <= 0)
        return 0;
    const double x = decodeValue(value.load(std::memory_order_acquire));
    if (firstFlushPending.load(std::memory_order_acquire)) {
        publishedValue.store(x, std::memory_order_relaxed);
        currentValue.store(x, std::memory_order_relaxed);
        firstFlushPending.store(false, std::memory_order_release);
        notifyListeners();
    } else if (x != currentValue.load(std::memory_order_relaxed)) {
        currentValue.store(x, std::memory_order_relaxed);
        const double notified = notifiedValue.load(std::memory_order_relaxed);
        if (std::fabs(x - notified) > kNotifyThreshold) {
            // A skipped notification leaves the notified value behind, so the next change
            // past the threshold is still reported.
            notifiedValue.store(x, std::memory_order_relaxed);
            if (!notifyListeners())
                notifiedValue.store(notified, std::memory_order_relaxed);
        }
    }
    return taken;
}

bool QMControlValue::enterListAsWalker()
{
    int32_t state = readerCount.load(std::memory_order_acquire);
    do {
        if ((state & kListEditorBit) != 0)
            return false;
    } while (!readerCount.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

void QMControlValue::leaveListAsWalker()
{
    readerCount.fetch_sub(1, std::memory_order_acq_rel);
}

bool QMControlValue::enterListAsEditor() const
{
    if (notifyingThread.load(std::memory_order_acquire) == std::this_thread::get_id())
        return false;
    int32_t state = readerCount.load(std::memory_order_acquire);
    for (;;) {
        if ((state & kListEditorBit) != 0) {
            std::this_thread::yield();
            state = readerCount.load(std::memory_order_acquire);
            continue;
        }
        if (readerCount.compare_exchange_weak(state, state | kListEditorBit, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    // New walkers now stay out; the ones inside only call listeners that must not block.
    while ((readerCount.load(std::memory_order_acquire) & ~kListEditorBit) != 0)
        std::this_thread::yield();
    return true;
}

void QMControlValue::leaveListAsEditor() const
{
    readerCount.fetch_and(~kListEditorBit, std::memory_order_acq_rel);
}

bool QMControlValue::notifyListeners()
{
    if (!notificationsOn.load(std::memory_order_acquire))
        return true;
    if (!enterListAsWalker())
        return false;
    const std::thread::id self = std::this_thread::get_id();
    notifyingThread.store(self, std::memory_order_release);
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&currentValue));
    const uint16_t id = controlId;
    listeners.forEach([address, id](const Listener& item) {
        if (item.function != nullptr)
            item.function(item.context, id, address, 0);
    });
    notifyingThread.store(std::thread::id(), std::memory_order_release);
    leaveListAsWalker();
    return true;
}

bool QMControlValue::addListener(QMControlValueListener function, void* context)
{
    if (function == nullptr)
        return false;
    if (!enterListAsEditor())
        return false;
    bool added = false;
    if (listeners.indexOfCallback(function, context) < 0) {
        Listener item;
        item.function = function;
        item.context = context;
        listeners.add(item);
        added = true;
    }
    leaveListAsEditor();
    return added;
}

bool QMControlValue::removeListener(QMControlValueListener function, void* context)
{
    if (!enterListAsEditor())
        return false;
    const int index = listeners.indexOfCallback(function, context);
    if (index >= 0)
        listeners.removeAt(index);
    leaveListAsEditor();
    return index >= 0;
}

void QMControlValue::removeAllListeners()
{
    if (!enterListAsEditor())
        return;
    listeners.clear();
    leaveListAsEditor();
}

bool QMControlValue::hasListener(QMControlValueListener function, void* context) const
{
    // Looked up as an editor would, so the list cannot change under the walk.
    if (!enterListAsEditor())
        return listeners.indexOfCallback(function, context) >= 0; // asked from one of its own listeners: nobody edits now
    const bool found = listeners.indexOfCallback(function, context) >= 0;
    leaveListAsEditor();
    return found;
}

} // namespace quillmere
