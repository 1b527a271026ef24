#include "foundation/QMThreadEvent.h"

#include <chrono>

namespace quillmere {

void QMThreadEvent::signal()
{
    std::lock_guard<std::mutex> guard(mutex);
    isSet = true;
    wakeUp.notify_one();
}

void QMThreadEvent::wait()
{
    std::unique_lock<std::mutex> guard(mutex);
    // The predicate makes spurious wake-ups go back to waiting instead of counting as a signal.
    wakeUp.wait(guard, [this] { return isSet; });
    isSet = false;
}

int32_t QMThreadEvent::waitFor(int32_t milliseconds)
{
    // A steady deadline: changes of the wall clock neither shorten nor stretch the wait,
    // and wake-ups without a signal resume waiting for the remaining time only.
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    std::unique_lock<std::mutex> guard(mutex);
    if (!wakeUp.wait_until(guard, deadline, [this] { return isSet; }))
        return kWaitTimedOut;
    isSet = false;
    return kWaitSignalled;
}

} // namespace quillmere
