#include "foundation/QMLocker.h"

#include <vector>

#include "foundation/QMLog.h"

namespace quillmere {

namespace {

// Mutexes of lockers destroyed while another thread held them. They stay reachable here
// for the rest of the process: the holder may still release them, and freeing or
// destroying a held mutex would be undefined behaviour.
void keepAbandonedMutex(std::unique_ptr<std::recursive_mutex> held)
{
    static std::mutex guard;
    static auto* abandoned = new std::vector<std::unique_ptr<std::recursive_mutex>>();
    std::lock_guard<std::mutex> lock(guard);
    abandoned->push_back(std::move(held));
}

} // namespace

QMLocker::QMLocker()
    : mutex(std::make_unique<std::recursive_mutex>())
{
}

QMLocker::~QMLocker()
{
    if (owner.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        const int32_t holds = depth.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < holds; ++i)
            unlock();
    }
    if (!mutex->try_lock()) {
        logMessage("ERROR", "quillmere::QMLocker::~QMLocker",
                   "lock destroyed while another thread holds it; its mutex is kept alive");
        keepAbandonedMutex(std::move(mutex));
        return;
    }
    mutex->unlock();
}

void QMLocker::noteAcquired()
{
    owner.store(std::this_thread::get_id(), std::memory_order_release);
    depth.fetch_add(1, std::memory_order_acq_rel);
}

void QMLocker::lock()
{
    mutex->lock();
    noteAcquired();
}

bool QMLocker::tryLock()
{
    if (!mutex->try_lock())
        return false;
    noteAcquired();
    return true;
}

void QMLocker::unlock()
{
    // Unlocking a mutex the caller does not hold is undefined behaviour; refuse it instead.
    if (owner.load(std::memory_order_acquire) != std::this_thread::get_id()) {
        logMessage("ERROR", "quillmere::QMLocker::unlock",
                   "unlock refused: the calling thread does not hold the lock");
        return;
    }
    if (depth.load(std::memory_order_relaxed) == 1)
        owner.store(std::thread::id(), std::memory_order_release);
    depth.fetch_sub(1, std::memory_order_acq_rel);
    mutex->unlock();
}

bool QMLocker::isLocked() const
{
    return depth.load(std::memory_order_acquire) > 0;
}

} // namespace quillmere
