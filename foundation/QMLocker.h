#pragma once
// The system's mutual-exclusion lock: recursive, with a truthful "is it held" answer.
// Audio thread: tryLock, tryLockFor and unlock only, on locks that other threads hold
// briefly; never lock there (it blocks for as long as another thread keeps the lock) and
// never destroy a locker there. unlock by a thread that does not hold the lock is refused
// and logged.
// It inherits priority: while a thread of higher (real-time) priority waits for it, the
// holder runs at that priority, so a worker or the message thread holding a lock the audio
// thread waits for is not put aside for the rest of the machine's threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quillmere {

class QMLocker {
public:
    QMLocker();
    QMLocker(const QMLocker&) = delete;
    QMLocker& operator=(const QMLocker&) = delete;

    // Releases every hold of the destroying thread. A lock still held by another thread is
    // a caller bug: it is logged and its mutex is kept alive (destroying a held mutex is
    // undefined behaviour, and the holder may still be about to release it).
    virtual ~QMLocker();

    virtual const char* getClassName() const { return "QMLocker"; }
    virtual void reset() {}

    // Blocks until this thread holds the lock; the owning thread may enter again.
    virtual void lock();
    // Never blocks: true when this thread now holds the lock (again, if it already did).
    virtual bool tryLock();
    // Waits for the lock until patience has passed, and no longer: true when this thread
    // now holds it. A bounded wait for the audio thread: it tries again and again, spinning
    // for a few microseconds and then, at a real-time priority, yielding the processor
    // between tries (never sleeping, since a sleep ends late on a loaded machine), and never
    // blocks on the mutex, so the holder is not raised to the caller's priority meanwhile.
    bool tryLockFor(std::chrono::nanoseconds patience);
    // Releases one hold. Refused (and logged) when the calling thread does not hold the lock.
    virtual void unlock();
    // True exactly while some thread holds the lock, so also while another thread waits in lock.
    virtual bool isLocked() const;

private:
    // Called with the mutex just acquired by this thread.
    void noteAcquired();

    class Mutex;
    // Heap-held so that a lock still owned by another thread at destruction can be left alive.
    std::unique_ptr<Mutex> mutex;
    // Number of holds of the owning thread: written only by the owner while it holds the
    // mutex, read by anyone. Raised after acquiring, lowered before releasing, so it is
    // non-zero from the moment lock or tryLock returns until the matching unlock begins.
    std::atomic<int32_t> depth{0};
    // The holding thread, or the empty id. Set after acquiring and cleared before the last
    // release, so a thread only ever finds its own id here while it really holds the lock.
    std::atomic<std::thread::id> owner{};
};

// Holds a locker for a scope: locked when made, unlocked when the scope ends. A null locker
// holds nothing, for objects that may run without one. It locks, so the rules above apply.
class QMLockHold {
public:
    explicit QMLockHold(QMLocker* held)
        : locker(held)
    {
        if (locker != nullptr)
            locker->lock();
    }
    explicit QMLockHold(QMLocker& held)
        : QMLockHold(&held)
    {
    }
    ~QMLockHold()
    {
        if (locker != nullptr)
            locker->unlock();
    }
    QMLockHold(const QMLockHold&) = delete;
    QMLockHold& operator=(const QMLockHold&) = delete;

private:
    QMLocker* locker;
};

} // namespace quillmere
