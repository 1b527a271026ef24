#pragma once
// The auto-reset wake-up event of the event manager: one signal releases exactly one
// wait; a signal made while nobody waits is kept (once) and consumed by the next wait.
// It lives in this process only.
// Audio thread: signal only (it takes no lock: a waiter preempted halfway through its wait
// never keeps it waiting); never wait, waitFor or destroy the event there.

#include <atomic>
#include <cstdint>

#include "foundation/QMObject.h"

namespace quillmere {

class QMThreadEvent : public QMObject {
public:
    // Answers of waitFor; callers compare against these numbers.
    static constexpr int32_t kWaitSignalled = 0;
    static constexpr int32_t kWaitTimedOut = 258;
    // The name the event is known by in diagnostics.
    static constexpr const char* kName = "ThreadEvent";

    // Not set after construction.
    QMThreadEvent() = default;
    QMThreadEvent(const QMThreadEvent&) = delete;
    QMThreadEvent& operator=(const QMThreadEvent&) = delete;
    // Nobody may still wait on the event when it is destroyed.
    ~QMThreadEvent() override = default;

    const char* getClassName() const override { return "QMThreadEvent"; }
    // Sets the event, like signal.
    void reset() override { signal(); }

    // Sets the event: wakes one waiter, or is kept for the next wait. Setting an event
    // that is already set changes nothing. Any thread, the audio thread included.
    virtual void signal();
    // Waits without limit until the event is set, then clears it.
    virtual void wait();
    // Waits at most milliseconds (a negative count waits not at all) on a steady clock;
    // answers kWaitSignalled after consuming the event, kWaitTimedOut otherwise.
    virtual int32_t waitFor(int32_t milliseconds);
    // Does nothing; kept for derived events.
    virtual void hook() {}

    const char* getName() const { return kName; }

private:
    // 1 while set. Waiters sleep on this word in the kernel (a futex); a signal sets it and
    // wakes one of them. A wake that reaches a waiter which already left, even one that
    // destroyed the event, is harmless: the kernel only looks the address up.
    std::atomic<int32_t> state{0};
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
                  "the kernel waits on the word itself");
};

} // namespace quillmere
