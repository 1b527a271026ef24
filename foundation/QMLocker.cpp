#include "foundation/QMLocker.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "foundation/QMLog.h"

namespace quillmere {

// A recursive mutex with priority inheritance. The audio thread of a host runs at a
// real-time priority and takes the engine's render lock once a block; when another thread
// holds it, that thread is boosted for as long as the audio thread waits. Without it, on a
// busy machine the holder could wait for the scheduler for milliseconds while the audio
// thread waits for the holder (measured: holds of 7 ms of which 0.1 ms was work).
class QMLocker::Mutex {
public:
    Mutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        // Where the system offers no inheritance the mutex is an ordinary recursive one.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        if (pthread_mutex_init(&handle, &attributes) != 0) {
            pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
            pthread_mutex_init(&handle, &attributes);
        }
        pthread_mutexattr_destroy(&attributes);
    }
    ~Mutex() { pthread_mutex_destroy(&handle); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { pthread_mutex_lock(&handle); }
    bool try_lock() { return pthread_mutex_trylock(&handle) == 0; }
    void unlock() { pthread_mutex_unlock(&handle); }

private:
    pthread_mutex_t handle;
};

namespace {

void relaxProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Mutexes of lockers destroyed while another thread held them. They stay reachable here
// for the rest of the process: the holder may still release them, and freeing or
// destroying a held mutex would be undefined behaviour.
template <class HeldMutex>
void keepAbandonedMutex(std::unique_ptr<HeldMutex> held)
{
    static std::mutex guard;
    static auto* abandoned = new std::vector<std::unique_ptr<HeldMutex>>();
    std::lock_guard<std::mutex> lock(guard);
    abandoned->push_back(std::move(held));
}

} // namespace

QMLocker::QMLocker()
    : mutex(std::make_unique<Mutex>())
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

namespace {

// Whether the calling thread runs at a real-time priority (a host's audio thread does).
bool callerIsRealTime()
{
    const int policy = sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

} // namespace

bool QMLocker::tryLockFor(std::chrono::nanoseconds patience)
{
    using Clock = std::chrono::steady_clock;
    // Not the mutex's own timed wait: a thread blocked on an inheriting mutex spins in the
    // kernel for as long as the holder runs on another processor, past any timeout. Nor a
    // nap between tries: a sleep ends when the scheduler gets round to it, which on a loaded
    // machine is milliseconds past the patience. The patience is a deadline: spin for a few
    // microseconds (a short hold ends within them), then give up the processor between tries
    // when this thread runs at a real-time priority (to a holder of the same priority that
    // it preempted; otherwise it comes straight back), and give up at the deadline. A thread
    // of ordinary priority keeps spinning: yielding would hand its processor to the rest of
    // a busy machine for a whole time slice.
    constexpr std::chrono::microseconds kSpinning{20};
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + patience;
    bool taken = mutex->try_lock();
    int yields = -1; // -1: not asked yet; 0: keep spinning; 1: yield
    while (!taken) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        if (now - start >= kSpinning && yields < 0)
            yields = callerIsRealTime() ? 1 : 0;
        if (yields == 1) {
            sched_yield();
        } else {
            for (int i = 0; i < 32; ++i)
                relaxProcessor();
        }
        taken = mutex->try_lock();
    }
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
