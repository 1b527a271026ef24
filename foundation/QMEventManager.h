#pragma once
// The bridge between the engine's threads: a fixed pool of 512 events, one queue per thread
// category, the registered handlers and the worker thread's wake-up event.
// Audio thread: allocEvent, postEvents, releaseEvent and dispatch of category 4 run there.
// None of them allocates (the pool and every queue have all their list nodes up front) or
// waits: the manager's lock is held only around list operations, never while a handler
// runs, and dispatch waits on the wake-up event only when asked to (the worker thread does).
// Every other operation (construction, addQueue, addHandler, removeHandler, setActive,
// destruction) belongs to the engine's control threads.
//
// Handler list rule: dispatch finds handlers and broadcasts without the lock, so handlers
// are registered before any thread dispatches and removed only while no thread dispatches
// (the engine removes one after stopping its worker thread, under the render lock that the
// audio thread's dispatch also runs under). addHandler and removeHandler take the lock only
// against each other and against findHandler(id, true).
//
// Queues: the head is the newest end and the tail the oldest, served first. Only events
// taken with allocEvent may be posted; posting hands them to the manager.

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMList.h"
#include "foundation/QMLocker.h"
#include "foundation/QMMap.h"
#include "foundation/QMThreadCategory.h"
#include "foundation/QMThreadEvent.h"

namespace quillmere {

class QMEventManager : public QMEventHandler {
public:
    static constexpr int kPoolSize = 512;
    // Longest time a dispatch with wait sleeps on an empty queue.
    static constexpr int32_t kDispatchWaitMilliseconds = 250;
    // The destructor's wait for events that are still out of the pool.
    static constexpr int32_t kDestroyWaitMilliseconds = 2000;
    static constexpr int32_t kDestroyPollMilliseconds = 100;
    // Most events one dispatch call hands to handlers: more than a queue can hold at once,
    // so only events posted while the call runs are ever left for the next call.
    static constexpr int32_t kMaxOffersPerDispatch = kPoolSize;

    // Inactive, with a full pool, no queues and no handlers.
    QMEventManager();
    // Deactivates, flushes the queues and waits (bounded) for every handed-out event to come
    // back. Events still out after that are logged and left alone (their holders may still
    // use them); only pooled events are deleted. No thread may dispatch or wait on the
    // manager any more.
    ~QMEventManager() override;

    const char* getClassName() const override { return "QMEventManager"; }
    // Signals the wake-up event.
    void reset() override;
    // Stores the flag, then returns every queued event to the pool, whichever the value.
    void setActive(bool state) override;
    bool isActive() const override { return activeFlag.load(std::memory_order_acquire); }
    // Category 5 messages wake the worker thread; category 4 messages wait for the audio
    // thread's next dispatch.
    void processThreadMessages(QMThreadCategory category) override { wakeCategory(category); }
    void handleThreadMessage(int32_t value) override {}

    // Returns every queued event of every category to the pool; the flag changes nothing.
    virtual void clearQueues(bool activeState);
    // Creates an empty queue for the category with room for the whole pool; a category that
    // already has a queue keeps it.
    virtual void addQueue(QMThreadCategory category);
    // Appends the handler unless it is registered already.
    virtual void addHandler(QMEventHandler* handler);
    // Removes every registered handler whose identifier is id.
    virtual void removeHandler(int64_t id);
    // An event in its reset state, owned by the caller until it posts or releases it; null
    // when the manager is inactive or the pool is empty.
    virtual QMEvent* allocEvent();
    // Resets the event (which clears its completion record) and puts it back into the pool; null
    // is ignored. The caller must own the event (took it, or holds it out of a queue).
    virtual void releaseEvent(QMEvent* event);
    // Queues n events in array order; they belong to the manager afterwards. By priority:
    //  2, 3: served right after the newest queued event of equal or higher priority, or
    //        at the newest end when there is none;
    //  4:    every queued event that is not a 4 goes back to the pool (queued 4s keep
    //        their order), then the event goes to the newest end;
    //  else: replaces, in its place, the newest queued event with the same non-zero
    //        target and the same code (which goes back to the pool); or goes to the
    //        newest end.
    // Posting to category 5 wakes the worker thread, also with n 0. Events for a category
    // without a queue, or posted while inactive, go straight back to the pool.
    virtual void postEvents(QMThreadCategory category, int32_t n, QMEvent* const* events);
    // Delivers the queued events of the category, oldest first, then runs the category's
    // thread messages. With wait, an empty queue is waited on for up to 250 ms. An event
    // whose handler answers busy goes back to its place in the queue and is not offered
    // again in this call, and neither is any event queued after it with the same non-zero
    // order subject (QMEvent::setOrderSubject): a later command for the same thing never
    // overtakes an earlier one that has to wait, while the others go on. Answers
    // kStatusBusy when an event answered busy, else kStatusAccepted. At most
    // kMaxOffersPerDispatch events are offered per call, so the call always ends. An
    // exception thrown by a handler reaches the caller after the event went back to the
    // pool; the events behind it wait for the next call.
    virtual int32_t dispatch(QMThreadCategory category, bool wait);
    // The first registered handler with identifier id, or null; takes the lock only when
    // takeLock (dispatch does not, see the handler list rule above).
    virtual QMEventHandler* findHandler(int64_t id, bool takeLock);
    // True while any of the 512 events is out of the pool.
    virtual bool hasEventsInUse() const;
    // Moves every queued event back to the pool, category by category.
    virtual void flushAllQueues();
    // dispatch(5, no wait).
    virtual void drainWorkerQueue();

    // Signals the wake-up event when the category is 5.
    void wakeCategory(QMThreadCategory category);

    // The worker thread's wake-up event, known as "ThreadEvent".
    QMThreadEvent* getThreadEvent() const { return threadEvent.get(); }
    // Diagnostics, each under the lock.
    int getPoolCount() const { return pool.count(); }
    int getHandlerCount() const;
    bool hasQueue(QMThreadCategory category) const;
    // Number of events queued for the category (0 without a queue).
    int getQueuedCount(QMThreadCategory category) const;
    // The queued event at position, 0 being the oldest (the next served); null when out of range.
    QMEvent* getQueuedEvent(QMThreadCategory category, int position) const;

private:
    using Queue = QMList<QMEvent*>;

    // Caller holds eventLock.
    Queue* findQueue(QMThreadCategory category) const;
    // Events a post took out of a queue (replaced, flushed) or refused: they go back to the
    // pool once the lock is given back, since resetting one may free its payloads, and the
    // audio thread waits for this lock. Fixed room: the pool's size.
    struct Dropped {
        QMEvent* events[kPoolSize];
        int count = 0;
    };
    // Caller holds eventLock. Queues one event by its priority's rule; the events it drops
    // go into dropped.
    void queueEvent(Queue& queue, QMEvent* event, Dropped& dropped);
    // The order subjects of the events that answered busy in one dispatch call. Fixed
    // room, as the audio thread dispatches too: past it, every event with a subject waits
    // for the next call.
    struct HeldSubjects {
        static constexpr int kRoom = 32;
        int64_t subjects[kRoom] = {};
        int count = 0;
        bool overflowed = false;
        void hold(int64_t subject);
        bool holds(int64_t subject) const;
    };
    // Caller holds eventLock. Takes the oldest event that was not offered during dispatch
    // call pass and whose order subject held does not hold back; older tells how many
    // events stay queued in front of it (its place, should it come back).
    QMEvent* takeNextEvent(Queue& queue, uint64_t pass, const HeldSubjects& held, int& older);
    // Caller holds eventLock. Reset, completion record cleared, at the head of the pool.
    void returnToPoolHead(QMEvent* event);
    // Hands the event to its handler, or to every handler; answers kStatusBusy when one did.
    int32_t deliver(QMEvent* event);

    // Registered handlers, head first; see the handler list rule above.
    QMList<QMEventHandler*> handlers;
    // One queue per category. Entries are never erased while the manager lives, so a queue's
    // address stays valid once looked up.
    mutable QMMap<QMThreadCategory, Queue> queues;
    // Free events: allocEvent takes from the tail, releaseEvent appends there.
    Queue pool;
    // Guards handler-list changes, the queues, the pool and dispatchPass.
    std::unique_ptr<QMLocker> eventLock;
    std::unique_ptr<QMThreadEvent> threadEvent;
    // Written by setActive on a control thread, read by every poster and dispatcher.
    std::atomic<bool> activeFlag{false};
    // Numbers dispatch calls, so events re-queued busy in one call are recognised in it.
    uint64_t dispatchPass = 0;
};

} // namespace quillmere
