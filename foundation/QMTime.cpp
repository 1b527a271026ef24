#include "foundation/QMTime.h"

#include <ctime>

#include "foundation/QMSmartPtr.h"

namespace quillmere {

namespace {

int64_t timeOfDayNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t milliseconds = static_cast<int64_t>(now.tv_nsec) / 1000000;
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + milliseconds * 1000000LL;
}

} // namespace

void QMTime::resetBase()
{
    base.store(timeOfDayNanoseconds(), std::memory_order_release);
}

QMTime* QMTime::instance()
{
    // A function-local static is initialised exactly once even when threads race here.
    static QMSmartPtr<QMTime> clock(new QMTime);
    return clock.get();
}

int64_t QMTime::elapsed() const
{
    return timeOfDayNanoseconds() - base.load(std::memory_order_acquire);
}

} // namespace quillmere
