#include "foundation/QMEventManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/QMLog.h"

namespace quillmere {

namespace {
// Priorities that select how postEvents queues an event.
constexpr int32_t kPriorityOrderedLow = 2;  // ordered insert
constexpr int32_t kPriorityOrderedHigh = 3; // ordered insert
constexpr int32_t kPriorityFlush = 4;       // drop every queued event that is not a flush, then queue
} // namespace

QMEventManager::QMEventManager()
    : QMEventHandler(nullptr)
{
    for (int i = 0; i < kPoolSize; ++i)
        pool.add(new QMEvent());
    eventLock = std::make_unique<QMLocker>();
    threadEvent = std::make_unique<QMThreadEvent>();
}

QMEventManager::~QMEventManager()
{
    activeFlag.store(false, std::memory_order_release);
    flushAllQueues();
    int32_t waited = 0;
    while (hasEventsInUse() && waited < kDestroyWaitMilliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDestroyPollMilliseconds));
        waited += kDestroyPollMilliseconds;
    }
    // Taking the lock makes sure the thread that returned the last event has left it before
    // anything is freed.
    eventLock->lock();
    const int abandoned = pool.allocatedNodeCount() - pool.count();
    QMEvent* event = nullptr;
    while (pool.popFront(event))
        delete event;
    eventLock->unlock();
    // Events still out are leaked on purpose: whoever holds them may still touch them.
    if (abandoned > 0)
        logMessage("ERROR", "quillmere::QMEventManager::~QMEventManager",
                   "abandoning %d events still out of the pool after waiting %d ms", abandoned, waited);
}

void QMEventManager::reset()
{
    threadEvent->signal();
}

void QMEventManager::setActive(bool state)
{
    activeFlag.store(state, std::memory_order_release);
    flushAllQueues();
}

void QMEventManager::wakeCategory(QMThreadCategory category)
{
    if (category == kThreadCategoryWorker)
        threadEvent->signal();
}

QMEventManager::Queue* QMEventManager::findQueue(QMThreadCategory category) const
{
    return queues.lookup(category);
}

void QMEventManager::clearQueues(bool activeState)
{
    eventLock->lock();
    for (int32_t c = kThreadCategoryFirst; c <= kThreadCategoryLast; ++c) {
        Queue* queue = findQueue(static_cast<QMThreadCategory>(c));
        if (queue == nullptr)
            continue;
        QMEvent* event = nullptr;
        while (queue->popBack(event))
            releaseEvent(event);
    }
    eventLock->unlock();
}

void QMEventManager::addQueue(QMThreadCategory category)
{
    eventLock->lock();
    auto inserted = queues.try_emplace(category);
    // Every event may end up in one queue: with all nodes made now, posting never allocates.
    if (inserted.second)
        inserted.first->second.reserveNodes(kPoolSize);
    eventLock->unlock();
}

void QMEventManager::addHandler(QMEventHandler* handler)
{
    if (handler == nullptr)
        return;
    eventLock->lock();
    if (handlers.indexOf(handler) < 0)
        handlers.addBack(handler);
    eventLock->unlock();
}

void QMEventManager::removeHandler(int64_t id)
{
    eventLock->lock();
    for (int i = handlers.count() - 1; i >= 0; --i)
        if (handlers.itemAt(i)->getId() == id)
            handlers.removeAt(i);
    eventLock->unlock();
}

QMEvent* QMEventManager::allocEvent()
{
    QMEvent* event = nullptr;
    eventLock->lock();
    if (isActive() && !pool.popBack(event))
        event = nullptr;
    eventLock->unlock();
    return event;
}

void QMEventManager::releaseEvent(QMEvent* event)
{
    if (event == nullptr)
        return;
    // Reset outside the lock where the caller does not hold it: a payload's last release
    // may free, and nobody should wait for that.
    // Also clears the completion record: a recycled event must never report to a
    // previous poster's completion function.
    event->resetEvent();
    event->requeuedInPass = 0;
    // The pool is shared by every thread, so even an exclusively owned event goes back under
    // the lock (recursive, so callers that hold it already are fine).
    eventLock->lock();
    pool.addBack(event);
    eventLock->unlock();
}

void QMEventManager::returnToPoolHead(QMEvent* event)
{
    event->resetEvent();
    event->requeuedInPass = 0;
    pool.add(event);
}

void QMEventManager::queueEvent(Queue& queue, QMEvent* event, Dropped& dropped)
{
    const int32_t priority = event->getPriority();

    if (priority == kPriorityOrderedLow || priority == kPriorityOrderedHigh) {
        // Served right after the newest queued event of at least the same priority.
        const int position = queue.findFirst([&](QMEvent* queued) { return queued->getPriority() >= priority; });
        if (position >= 0)
            queue.insertAt(position, event); // takes that index: on the newer side of it
        else
            queue.add(event);
        return;
    }

    if (priority == kPriorityFlush) {
        // Earlier flush events survive in their order; everything else is dropped.
        const int present = queue.count();
        for (int i = 0; i < present; ++i) {
            QMEvent* queued = nullptr;
            if (!queue.popBack(queued))
                break;
            if (queued->getPriority() == kPriorityFlush)
                queue.add(queued);
            else
                dropped.events[dropped.count++] = queued;
        }
        queue.add(event);
        return;
    }

    // Replace: a newer command for the same target and code supersedes the queued one in
    // its place. Target 0 addresses nobody in particular, so such events never replace.
    const int64_t target = event->getTargetId();
    const int32_t code = event->getCode();
    int position = -1;
    if (target != 0)
        position = queue.findFirst([&](QMEvent* queued) { return queued->getTargetId() == target && queued->getCode() == code; });
    if (position < 0) {
        queue.add(event);
        return;
    }
    QMEvent* replaced = queue.itemAt(position);
    queue.removeAt(position);
    queue.insertAt(position, event);
    dropped.events[dropped.count++] = replaced;
}

void QMEventManager::postEvents(QMThreadCategory category, int32_t n, QMEvent* const* events)
{
    Dropped dropped;
    eventLock->lock();
    Queue* queue = findQueue(category);
    for (int32_t i = 0; events != nullptr && i < n; ++i) {
        QMEvent* event = events[i];
        if (event == nullptr)
            continue;
        // A category without a queue takes no events: dropping them keeps the pool whole.
        if (!isActive() || queue == nullptr)
            dropped.events[dropped.count++] = event;
        else
            queueEvent(*queue, event, dropped);
    }
    if (category == kThreadCategoryWorker)
        threadEvent->signal();
    eventLock->unlock();
    // Reset (their payloads may be freed) outside the lock, then back into the pool.
    for (int i = 0; i < dropped.count; ++i)
        releaseEvent(dropped.events[i]);
}

void QMEventManager::HeldSubjects::hold(int64_t subject)
{
    if (subject == 0 || holds(subject))
        return;
    if (count < kRoom)
        subjects[count++] = subject;
    else
        overflowed = true;
}

bool QMEventManager::HeldSubjects::holds(int64_t subject) const
{
    if (subject == 0)
        return false;
    if (overflowed)
        return true;
    for (int i = 0; i < count; ++i)
        if (subjects[i] == subject)
            return true;
    return false;
}

QMEvent* QMEventManager::takeNextEvent(Queue& queue, uint64_t pass, const HeldSubjects& held, int& older)
{
    auto offerable = [&](const QMEvent* event) {
        return event->requeuedInPass != pass && !held.holds(event->getOrderSubject());
    };
    QMEvent* event = nullptr;
    older = 0;
    if (!queue.popBack(event))
        return nullptr;
    if (offerable(event))
        return event;
    // The oldest event waits; put it back in its place and take the oldest one that may go
    // (posted meanwhile, queued in front of it, or for another subject).
    queue.addBack(event);
    int index = 0;
    int position = -1;
    queue.forEach([&](QMEvent* queued) {
        if (offerable(queued))
            position = index;
        ++index;
    });
    if (position < 0)
        return nullptr;
    event = queue.itemAt(position);
    older = queue.count() - 1 - position;
    queue.removeAt(position);
    return event;
}

int32_t QMEventManager::deliver(QMEvent* event)
{
    QMEventHandler* handler = findHandler(event->getTargetId(), false);
    if (handler != nullptr)
        return handler->handleEvent(event);
    int32_t answer = kStatusDone;
    handlers.forEach([&](QMEventHandler* each) {
        if (each->handleEvent(event) == kStatusBusy)
            answer = kStatusBusy;
    });
    return answer;
}

int32_t QMEventManager::dispatch(QMThreadCategory category, bool wait)
{
    int32_t result = kStatusAccepted;

    eventLock->lock();
    Queue* queue = findQueue(category);
    const uint64_t pass = ++dispatchPass;
    const int queued = queue != nullptr ? queue->count() : 0;
    eventLock->unlock();

    if (wait && queued == 0)
        threadEvent->waitFor(kDispatchWaitMilliseconds);

    // Each event is offered at most once per call: an event answered busy goes back to its
    // place marked with this call's pass and is skipped until the next call, so a handler
    // that stays busy cannot keep the caller (the audio thread) here; the events of its
    // order subject behind it wait with it. Events that
    // keep arriving while the call runs (a handler that posts to its own category, a busy
    // poster on another thread) could still keep it here, so one call hands out at most
    // as many events as the pool holds; the rest wait for the next call.
    HeldSubjects held;
    for (int offered = 0; queue != nullptr && offered < kMaxOffersPerDispatch; ++offered) {
        eventLock->lock();
        int older = 0;
        QMEvent* event = takeNextEvent(*queue, pass, held, older);
        const bool inactive = event != nullptr && !isActive();
        eventLock->unlock();
        if (event == nullptr)
            break;
        if (inactive) {
            releaseEvent(event);
            break;
        }
        // The lock is not held while a handler runs, so handlers may allocate and post.
        int32_t answer;
        try {
            answer = deliver(event);
        } catch (...) {
            // A handler that meets bad data throws to the dispatching thread; the event
            // still goes back to the pool, or every such failure would shrink it for good.
            releaseEvent(event);
            throw;
        }
        if (answer == kStatusBusy) {
            // Back to its place, in front of the events queued after it: the next call
            // offers it before them, and this one holds back those of its subject.
            eventLock->lock();
            event->requeuedInPass = pass;
            held.hold(event->getOrderSubject());
            const int n = queue->count();
            queue->insertAt(n - std::min(older, n), event);
            eventLock->unlock();
            result = kStatusBusy;
        } else {
            releaseEvent(event);
        }
    }

    runThreadMessages(category);
    return result;
}

QMEventHandler* QMEventManager::findHandler(int64_t id, bool takeLock)
{
    if (takeLock)
        eventLock->lock();
    QMEventHandler* found = nullptr;
    handlers.forEach([&](QMEventHandler* each) {
        if (found == nullptr && each->getId() == id)
            found = each;
    });
    if (takeLock)
        eventLock->unlock();
    return found;
}

bool QMEventManager::hasEventsInUse() const
{
    // The pool never frees nodes, so it holds every event exactly when it uses all its nodes.
    return pool.count() != pool.allocatedNodeCount();
}

void QMEventManager::flushAllQueues()
{
    eventLock->lock();
    for (auto& entry : queues) {
        QMEvent* event = nullptr;
        while (entry.second.popBack(event))
            returnToPoolHead(event);
    }
    eventLock->unlock();
}

void QMEventManager::drainWorkerQueue()
{
    dispatch(kThreadCategoryWorker, false);
}

int QMEventManager::getHandlerCount() const
{
    eventLock->lock();
    const int n = handlers.count();
    eventLock->unlock();
    return n;
}

bool QMEventManager::hasQueue(QMThreadCategory category) const
{
    eventLock->lock();
    const bool found = findQueue(category) != nullptr;
    eventLock->unlock();
    return found;
}

int QMEventManager::getQueuedCount(QMThreadCategory category) const
{
    eventLock->lock();
    Queue* queue = findQueue(category);
    const int n = queue != nullptr ? queue->count() : 0;
    eventLock->unlock();
    return n;
}

QMEvent* QMEventManager::getQueuedEvent(QMThreadCategory category, int position) const
{
    eventLock->lock();
    Queue* queue = findQueue(category);
    QMEvent* event = nullptr;
    if (queue != nullptr && position >= 0 && position < queue->count())
        event = queue->itemAt(queue->count() - 1 - position);
    eventLock->unlock();
    return event;
}

} // namespace quillmere
