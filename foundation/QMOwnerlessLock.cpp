#include "foundation/QMOwnerlessLock.h"

#include <chrono>
#include <thread>

namespace quillmere {

namespace {
// A waiter first yields (a switch usually ends within a few quanta), then sleeps so that a
// long-open edit does not keep a core busy.
constexpr int kYieldingTries = 64;
constexpr auto kWaitStep = std::chrono::milliseconds(1);
} // namespace

bool QMOwnerlessLock::tryLock()
{
    // The cheap read first keeps a polling thread from bouncing the cache line while held.
    if (held.load(std::memory_order_relaxed))
        return false;
    bool expected = false;
    return held.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
}

void QMOwnerlessLock::lock()
{
    for (int tries = 0; !tryLock(); ++tries) {
        if (tries < kYieldingTries)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(kWaitStep);
    }
}

void QMOwnerlessLock::unlock()
{
    held.store(false, std::memory_order_release);
}

bool QMOwnerlessLock::isLocked() const
{
    return held.load(std::memory_order_acquire);
}

} // namespace quillmere
