#pragma once
// Base class of the system's own threads (the engine's worker thread, each population's
// reproduction thread). Stopping is cooperative: a stop request sets a flag that run()
// polls; a thread that overruns its stop timeout is logged and then joined, never killed,
// because it may hold a lock.
// Audio thread: none of these methods; start, stop, waitForExit and the destructor block
// or create threads, and only the message and engine threads call them.
//
// Derived classes must stop their thread in their own destructor: run() is virtual and
// uses the derived object, so once the derived part is destroyed the base destructor can
// no longer stop such a thread safely. The base destructor still stops and joins as a last
// resort, so no thread object is ever destroyed while joinable.
//
// A started thread runs with flush-to-zero and denormals-are-zero switched on (see
// QMDenormalGuard); runInCallingThread switches them on for the span of run() and then
// restores the caller's modes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quillmere {

class QMThread {
public:
    QMThread() = default;
    QMThread(const QMThread&) = delete;
    QMThread& operator=(const QMThread&) = delete;

    // stop with a timeout of 0.1 s as a single-precision value: two polls.
    virtual ~QMThread();

    virtual const char* getClassName() const { return "QMThread"; }
    // The thread's body; derived threads loop until isStopRequested. Nothing in the base.
    virtual void run() {}
    // Sets the stop flag. Derived threads extend it to wake their thread; any thread may call it.
    virtual void requestStop();

    // Starts a new thread running run(). The stop flag is cleared here, before the thread
    // exists, so a stop requested right after start is never lost. Refused (logged) while
    // the previous run still executes; a previous run that has ended is joined first.
    void start();
    // True from start until run() has returned.
    bool isRunning() const;
    bool isStopRequested() const;

    // Nothing when not running. Otherwise requestStop, then up to N polls of 50 ms while the
    // thread runs, N being the whole part of timeoutSeconds / 0.05 (single precision). A
    // thread still running after the polls is logged as overrunning and then joined.
    // Called from inside run() it only requests the stop: a thread cannot wait for itself.
    void stop(double timeoutSeconds);
    // The same polling without requesting a stop; true when run() has returned.
    bool waitForExit(double timeoutSeconds);
    // Clears the stop flag and calls run() in the calling thread, under flush-to-zero.
    void runInCallingThread();
    // Suspends the calling thread for seconds x 1000 milliseconds, the fraction of a
    // millisecond cut off.
    static void sleepSeconds(double seconds);
    // Number of 50 ms polls that stop and waitForExit make for a timeout: the whole part of
    // timeoutSeconds / 0.05 (single precision), 0 for a negative or NaN timeout.
    static int getPollCount(double timeoutSeconds);

    // The thread category of the non-real-time worker threads; nothing reads it.
    int32_t category = 5;

private:
    // Polls every 50 ms, up to the number of polls the timeout allows, while the thread runs.
    void pollWhileRunning(double timeoutSeconds) const;
    // Joins a thread whose handle is still joinable, unless it is the calling thread.
    void joinWorker();
    static void entry(QMThread* self);

    // Written by requestStop/start on the controlling threads, read by run() on the worker.
    std::atomic<bool> stopRequested{false};
    // Set by start before the thread exists, cleared by the thread as run() returns.
    std::atomic<bool> running{false};
    // Guards worker: start, stop, waitForExit and the destructor may run on different threads.
    std::mutex control;
    std::thread worker;
};

} // namespace quillmere
