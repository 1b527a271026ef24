#include "foundation/QMThreadEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace quillmere {

namespace {

// Sleeps while *word still holds expected (at most timeout, when given); returns on a wake,
// a signal of the process, a timeout, or at once when the word has changed.
void sleepWhile(std::atomic<int32_t>& word, int32_t expected, const timespec* timeout)
{
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void wakeOne(std::atomic<int32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

void QMThreadEvent::signal()
{
    // Only the signal that sets the event wakes anyone: one signal, one released wait.
    if (state.exchange(1, std::memory_order_acq_rel) == 0)
        wakeOne(state);
}

void QMThreadEvent::wait()
{
    // Taking the event is one exchange, so a wake without a signal (or a signal another
    // waiter took first) goes back to sleep instead of counting.
    while (state.exchange(0, std::memory_order_acq_rel) == 0)
        sleepWhile(state, 0, nullptr);
}

int32_t QMThreadEvent::waitFor(int32_t milliseconds)
{
    // A steady deadline (the kernel's wait counts on the same monotonic clock): changes of
    // the wall clock neither shorten nor stretch the wait, and wake-ups without a signal
    // resume waiting for the remaining time only.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    while (state.exchange(0, std::memory_order_acq_rel) == 0) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return kWaitTimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(left / 1000000000);
        timeout.tv_nsec = static_cast<long>(left % 1000000000);
        sleepWhile(state, 0, &timeout);
    }
    return kWaitSignalled;
}

} // namespace quillmere
