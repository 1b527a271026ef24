#pragma once
// Receiver of pooled events and of small thread messages. Handlers form a tree: a handler
// that attaches itself to its parent has its thread messages run whenever the parent's
// are, and the root decides when that happens (an event manager runs them after it
// dispatches the category, and wakes the worker thread for category 5 messages).
// Audio thread: handleEvent, runThreadMessages and postThreadMessage run there; they never
// allocate once the message list has reached its working size (a few nodes are reserved up
// front, and identical messages are queued once), and they hold the handler's lock only
// around list operations, never while handleThreadMessage or a child runs.
// Construct, attach and destroy handlers only while no thread dispatches or runs messages
// through them.

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/QMList.h"
#include "foundation/QMLocker.h"
#include "foundation/QMObject.h"
#include "foundation/QMThreadCategory.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMEvent;

class QMEventHandler : public QMObject {
public:
    // Answers of handleEvent and dispatch.
    static constexpr int32_t kStatusDone = 1;     // the event was handled
    static constexpr int32_t kStatusBusy = 3;     // not now: the event stays queued for a later dispatch
    static constexpr int32_t kStatusAccepted = 6; // dispatch: no event had to stay queued

    // One queued thread message.
    struct QMThreadMsg_ {
        int32_t value = 0;
        int32_t category = 0; // QMThreadCategory
        int32_t priority = 0;

        bool operator==(const QMThreadMsg_& other) const
        {
            return value == other.value && category == other.category && priority == other.priority;
        }
    };

    // Stores the parent (not owned) without attaching to it: handlers that take part in
    // thread messages call attachToParent once constructed.
    explicit QMEventHandler(QMEventHandler* parent);
    // Handlers are registered by address and own a lock; copying is refused.
    QMEventHandler(const QMEventHandler&) = delete;
    QMEventHandler& operator=(const QMEventHandler&) = delete;
    // Leaves the parent's children and detaches its own children (their parent becomes null).
    ~QMEventHandler() override;

    const char* getClassName() const override { return "QMEventHandler"; }
    void reset() override = 0;

    // Hands the event to every child in order; kStatusBusy when any child answered busy,
    // else kStatusDone. Derived handlers answer the engine's status codes; kStatusBusy
    // means "queue it again" and is only for a resource another thread holds.
    virtual int32_t handleEvent(QMEvent* event);
    // Says that messages of the category are waiting: forwarded up to the root, which in
    // this base runs them at once on the calling thread.
    virtual void processThreadMessages(QMThreadCategory category);
    virtual void handleThreadMessage(int32_t value) = 0;

    // Appends this handler to its parent's children (under the parent's lock, which guards
    // that list), when it has a parent.
    void attachToParent();

    // Queues a message for the thread of the category, then tells the root. Walking from
    // the newest end, an identical message already queued stops the walk (nothing is
    // queued); otherwise the first queued message of strictly greater priority gets the new
    // one on its newer side. With neither, it goes to the newest end.
    void postThreadMessage(int32_t value, QMThreadCategory category, int32_t priority);
    // Hands each message of the category to handleThreadMessage, oldest first, looking at
    // every message present at the start once (others keep their order), then does the
    // same for every child.
    void runThreadMessages(QMThreadCategory category);

    QMEventHandler* getParent() const { return parent.load(std::memory_order_acquire); }
    int getChildCount() const;
    QMEventHandler* getChildAt(int index) const;
    int getMessageCount() const { return messages.count(); }
    // The queued message at index, 0 being the newest; a zero message when out of range.
    QMThreadMsg_ getMessageAt(int index) const;

protected:
    // Not owned. Atomic because a parent's destructor clears it while the child may read it.
    std::atomic<QMEventHandler*> parent;
    // Not owned; guarded by lock.
    QMVector<QMEventHandler*> children;
    // Head is the newest end; guarded by lock.
    QMList<QMThreadMsg_> messages;
    // Guards messages and children; never held while handleThreadMessage or a child runs.
    std::unique_ptr<QMLocker> lock;

private:
    // The child at index under the lock, or null past the end: children are walked one
    // read at a time so the lock is not held while a child runs.
    QMEventHandler* childAtLocked(int index) const;
};

} // namespace quillmere
