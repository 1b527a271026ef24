#include "synth/engine/QMEventThread.h"

#include <chrono>
#include <exception>
#include <thread>

#include "foundation/QMEventManager.h"
#include "foundation/QMException.h"
#include "foundation/QMLog.h"
#include "foundation/QMThreadCategory.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// The destructor's stop timeout: 0.1 s as a single-precision value, two polls of 50 ms.
constexpr double kDestructorStopSeconds = static_cast<double>(0.1f);
constexpr const char* kRunName = "quillmere::QMEventThread::run";

} // namespace

QMEventThread::QMEventThread(QMEventManager* manager)
    : eventManager(manager)
{
    category = kThreadCategoryWorker;
}

QMEventThread::~QMEventThread()
{
    // Here, not in the base: run() and requestStop() are this class's, and once this part of
    // the object is gone the base could no longer stop the thread safely.
    stop(kDestructorStopSeconds);
}

void QMEventThread::requestStop()
{
    QMThread::requestStop();
    // An empty batch still signals the wake-up event, so a dispatch waiting on an empty
    // queue returns now instead of after its 250 ms.
    if (eventManager != nullptr)
        eventManager->postEvents(kThreadCategoryWorker, 0, nullptr);
}

void QMEventThread::runPass()
{
    int32_t answer = eventManager->dispatch(kThreadCategoryWorker, true);
    // A busy handler waits on a resource another thread holds (the render lock, a fade), so
    // give that thread time before offering the event again. A stop request ends the
    // retrying: the event stays queued, and a handler that stays busy because the stopping
    // thread holds its resource must not keep that thread waiting for this one forever.
    while (answer == kStatusBusy && !isStopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMilliseconds));
        answer = eventManager->dispatch(kThreadCategoryWorker, false);
    }
    // The manager's own messages of category 5, each looked at once (others are put back in
    // their order), then the same for every child handler in order: exactly what
    // runThreadMessages does on the root of the handler tree.
    eventManager->runThreadMessages(kThreadCategoryWorker);
    // The audio thread's log lines wait in a ring until a thread like this one writes them.
    flushLog();
}

void QMEventThread::run()
{
    if (eventManager == nullptr)
        return;
    while (!isStopRequested()) {
        try {
            runPass();
        } catch (const QMException& error) {
            logMessage("ERROR", kRunName, "handler failed with code %d: %s", static_cast<int>(error.getCode()),
                       error.what());
        } catch (const std::exception& error) {
            logMessage("ERROR", kRunName, "handler failed: %s", error.what());
        } catch (...) {
            logMessage("ERROR", kRunName, "handler failed with an unknown exception");
        }
    }
}

} // namespace quillmere
