#include "foundation/QMThread.h"

#include <chrono>
#include <climits>
#include <system_error>

#include "foundation/QMDenormalGuard.h"
#include "foundation/QMLog.h"

namespace quillmere {

namespace {

// The poll interval as a single-precision value, which fixes the poll counts: a 1.0 s
// timeout gives 19 polls, a single-precision 0.1 s gives 2.
constexpr double kPollIntervalSeconds = static_cast<double>(0.05f);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr double kDestructorStopTimeout = static_cast<double>(0.1f);

} // namespace

int QMThread::getPollCount(double timeoutSeconds)
{
    const double polls = timeoutSeconds / kPollIntervalSeconds;
    // Negative, NaN and huge timeouts must not reach the integer conversion.
    if (!(polls >= 1.0))
        return 0;
    if (polls >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(polls);
}

QMThread::~QMThread()
{
    stop(kDestructorStopTimeout);
    std::lock_guard<std::mutex> guard(control);
    if (worker.joinable()) {
        // Only reached when the thread destroys its own object from inside run().
        logMessage("ERROR", "quillmere::QMThread::~QMThread", "thread object destroyed by its own thread");
        worker.detach();
    }
}

void QMThread::requestStop()
{
    stopRequested.store(true, std::memory_order_release);
}

void QMThread::entry(QMThread* self)
{
    // The system's threads render (the engine's worker, the reproduction threads' analyses):
    // subnormal numbers are flushed for the thread's whole life.
    QMDenormalGuard::enableForThisThread();
    self->run();
    // The last touch of the object by this thread: after it, the controller may join and destroy.
    self->running.store(false, std::memory_order_release);
}

void QMThread::start()
{
    std::lock_guard<std::mutex> guard(control);
    if (running.load(std::memory_order_acquire)) {
        // Replacing a joinable thread object would end the process.
        logMessage("ERROR", "quillmere::QMThread::start", "start refused: the thread is still running");
        return;
    }
    if (worker.joinable())
        worker.join();
    stopRequested.store(false, std::memory_order_release);
    running.store(true, std::memory_order_release);
    try {
        worker = std::thread(&QMThread::entry, this);
    } catch (const std::system_error& error) {
        running.store(false, std::memory_order_release);
        logMessage("ERROR", "quillmere::QMThread::start", "cannot start a thread: %s", error.what());
    }
}

bool QMThread::isRunning() const
{
    return running.load(std::memory_order_acquire);
}

bool QMThread::isStopRequested() const
{
    return stopRequested.load(std::memory_order_acquire);
}

void QMThread::pollWhileRunning(double timeoutSeconds) const
{
    const int polls = getPollCount(timeoutSeconds);
    for (int i = 0; i < polls && isRunning(); ++i)
        std::this_thread::sleep_for(kPollInterval);
}

void QMThread::joinWorker()
{
    std::lock_guard<std::mutex> guard(control);
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

void QMThread::stop(double timeoutSeconds)
{
    if (!isRunning()) {
        joinWorker(); // a run that ended by itself: its thread is finished, the join is immediate
        return;
    }
    requestStop();
    {
        std::lock_guard<std::mutex> guard(control);
        if (worker.get_id() == std::this_thread::get_id())
            return;
    }
    pollWhileRunning(timeoutSeconds);
    if (isRunning()) {
        // Killing the thread could leave a lock held forever; wait for it to finish instead.
        logMessage("ERROR", "quillmere::QMThread::stop",
                   "thread overran its stop timeout of %g seconds; waiting for it to end", timeoutSeconds);
    }
    joinWorker();
}

bool QMThread::waitForExit(double timeoutSeconds)
{
    pollWhileRunning(timeoutSeconds);
    if (isRunning())
        return false;
    joinWorker();
    return true;
}

void QMThread::runInCallingThread()
{
    stopRequested.store(false, std::memory_order_release);
    // The body renders as on a thread of its own, and the caller's modes come back after it.
    QMDenormalGuard modes;
    run();
}

void QMThread::sleepSeconds(double seconds)
{
    // Bounded (about 31700 years) so the conversion to an integer count stays defined.
    constexpr double kLongestSleepMilliseconds = 1e15;
    double milliseconds = seconds * 1000.0;
    if (!(milliseconds >= 1.0))
        return;
    if (milliseconds > kLongestSleepMilliseconds)
        milliseconds = kLongestSleepMilliseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(milliseconds)));
}

} // namespace quillmere
