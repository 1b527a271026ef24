#pragma once
// A lock that belongs to no thread: one thread may take it and another give it back. A part
// holds its edit lock from the opening of an edit (message or worker thread) to the end of
// the layer switch, which the worker thread may finish, so an owner-bound mutex cannot serve.
// Audio thread: tryLock, unlock and isLocked may run there; they never block, allocate,
// log or wait (one atomic step each). lock waits and belongs to the other threads only.
//
// Not recursive: a second tryLock fails while the lock is held, whichever thread asks.

#include <atomic>

namespace quillmere {

class QMOwnerlessLock {
public:
    QMOwnerlessLock() = default;
    QMOwnerlessLock(const QMOwnerlessLock&) = delete;
    QMOwnerlessLock& operator=(const QMOwnerlessLock&) = delete;
    virtual ~QMOwnerlessLock() = default;

    virtual const char* getClassName() const { return "QMOwnerlessLock"; }

    // Never blocks: true when the calling thread took the free lock, false when it is held
    // (by anybody, the caller included).
    virtual bool tryLock();
    // Waits until the lock is free and takes it. Never on the audio thread: the holder may
    // keep the lock for as long as an edit stays open.
    virtual void lock();
    // Gives the lock back, whoever took it. Whatever the holder wrote before becomes visible
    // to the next thread that takes the lock.
    virtual void unlock();
    // True while some thread holds the lock (a snapshot: it may change at once).
    virtual bool isLocked() const;

private:
    std::atomic<bool> held{false};
};

} // namespace quillmere
