#pragma once
// The render engine's worker thread: delivers the events posted to thread category 5
// (patch loads, preset sections, part removal, finishing layer switches) and runs the
// category-5 thread messages of the event manager and its child handlers, so that none of
// this work runs on the message thread or the audio thread.
// Audio thread: none of these methods. The audio thread only posts to category 5 (through
// the event manager), which wakes this thread.
//
// Stopping is cooperative: requestStop sets the stop flag and wakes the thread, which leaves
// at the end of the pass it is in. The destructor stops the thread itself, while the derived
// object that run() uses still exists; the event manager must outlive this object.

#include <cstdint>

#include "foundation/QMThread.h"

namespace quillmere {

class QMEventManager;

class QMEventThread : public QMThread {
public:
    // How long one dispatch waits on the wake-up event when the queue is empty.
    static constexpr int32_t kWaitMilliseconds = 250;
    // The pause before a category-5 event that a handler answered busy is offered again.
    static constexpr int32_t kBusyRetryMilliseconds = 100;

    // Not running; category 5, stop flag clear. The event manager is not owned; a null
    // manager gives a thread whose run() returns at once.
    explicit QMEventThread(QMEventManager* eventManager);
    QMEventThread(const QMEventThread&) = delete;
    QMEventThread& operator=(const QMEventThread&) = delete;
    // Stops the thread with a 0.1 s wait (single precision); the thread is joined, never killed.
    ~QMEventThread() override;

    const char* getClassName() const override { return "QMEventThread"; }

    // One pass after another until the stop flag is set:
    //  1. dispatch category 5, waiting up to 250 ms on an empty queue;
    //  2. while that answers busy (and no stop was requested): sleep 100 ms, dispatch again
    //     without waiting;
    //  3. run the event manager's own category-5 thread messages once;
    //  4. run the category-5 thread messages of every child handler of the manager;
    //  5. write out the log lines that real-time threads queued (flushLog).
    // An exception that a handler lets escape is logged and the thread goes on: an
    // exception leaving a thread body would end the process.
    void run() override;
    // Sets the stop flag, then posts an empty batch to category 5, which signals the
    // wake-up event so that a waiting dispatch returns at once. Any non-audio thread.
    void requestStop() override;

    QMEventManager* getEventManager() const { return eventManager; }

private:
    // One pass of run(), steps 1 to 4.
    void runPass();

    // Not owned; outlives the thread.
    QMEventManager* eventManager;
};

} // namespace quillmere
