// The engine's worker thread against posters on other threads: delivery of category-5
// events, the 100 ms retry of busy handlers, cooperative stopping, and the thread messages
// it runs. Bounds on time are loose on purpose (loaded CI machines); lower bounds come from
// the sleeps the thread must make.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "synth/engine/QMEventThread.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

using Clock = std::chrono::steady_clock;

// Polls until done() or the time runs out; true when done.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts the worker's dispatches, and can keep thread messages from waking the worker so
// that only its own 250 ms time-out brings it round.
class TestEventManager : public QMEventManager {
public:
    int32_t dispatch(QMThreadCategory category, bool wait) override
    {
        if (category == kThreadCategoryWorker)
            workerDispatches.fetch_add(1);
        return QMEventManager::dispatch(category, wait);
    }
    void processThreadMessages(QMThreadCategory category) override
    {
        if (!silentMessages.load())
            QMEventManager::processThreadMessages(category);
    }

    std::atomic<int> workerDispatches{0};
    std::atomic<bool> silentMessages{false};
};

// A child handler of the manager that records which thread delivers to it.
class RecordingHandler : public QMEventHandler {
public:
    explicit RecordingHandler(QMEventHandler* parentHandler)
        : QMEventHandler(parentHandler)
    {
        attachToParent();
    }

    void reset() override {}

    int32_t handleEvent(QMEvent* event) override
    {
        noteThread();
        deliveryTimes[std::min(deliveries.load(), kTimes - 1)] = Clock::now();
        deliveries.fetch_add(1);
        if (event->getCode() == kThrowCode) {
            // Dispatch hands an event whose handler throws back to the pool itself.
            thrownEvent.store(event);
            throw std::runtime_error("handler failure");
        }
        if (busyAnswersLeft.load() != 0) {
            if (busyAnswersLeft.load() > 0)
                busyAnswersLeft.fetch_sub(1);
            return kStatusBusy;
        }
        const int64_t poster = event->getIntArg(0);
        const int64_t sequence = event->getIntArg(1);
        if (poster >= 0 && poster < kPosters) {
            if (sequence != lastSequence[poster] + 1)
                outOfOrder.fetch_add(1);
            lastSequence[poster] = sequence;
            sum.fetch_add(sequence);
        }
        handled.fetch_add(1);
        return kStatusDone;
    }

    void handleThreadMessage(int32_t value) override
    {
        noteThread();
        messagesRun.fetch_add(1);
        lastMessage.store(value);
    }

    static constexpr int kPosters = 4;
    static constexpr int kTimes = 8;
    static constexpr int32_t kThrowCode = 99;

    std::atomic<int> deliveries{0};
    std::atomic<int> handled{0};
    std::atomic<int64_t> sum{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> messagesRun{0};
    std::atomic<int32_t> lastMessage{0};
    // -1: always busy; n > 0: busy n more times.
    std::atomic<int> busyAnswersLeft{0};
    std::atomic<std::thread::id> deliveringThread{};
    std::atomic<QMEvent*> thrownEvent{nullptr};
    std::atomic<int> otherThreads{0};
    Clock::time_point deliveryTimes[kTimes];
    int64_t lastSequence[kPosters] = {-1, -1, -1, -1};

private:
    void noteThread()
    {
        std::thread::id none{};
        const std::thread::id self = std::this_thread::get_id();
        if (!deliveringThread.compare_exchange_strong(none, self) && none != self)
            otherThreads.fetch_add(1);
    }
};

class EventThreadTest : public ::testing::Test {
protected:
    EventThreadTest()
    {
        events.addQueue(kThreadCategoryWorker);
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        events.addHandler(&handler);
    }
    ~EventThreadTest() override
    {
        worker.reset();
        events.clearQueues(false);
        events.removeHandler(handler.getId());
    }

    void startWorker()
    {
        worker = std::make_unique<QMEventThread>(&events);
        worker->start();
        // The first pass has begun once the worker has dispatched.
        ASSERT_TRUE(waitUntil([&] { return events.workerDispatches.load() > 0; }));
    }

    // Posts one event to the worker's queue, retrying while the pool is empty.
    void post(int32_t code, int64_t poster, int64_t sequence)
    {
        QMEvent* event = nullptr;
        while ((event = events.allocEvent()) == nullptr)
            std::this_thread::yield();
        event->setCode(code);
        event->setInt64Arg(0, poster);
        event->setInt64Arg(1, sequence);
        events.postEvents(kThreadCategoryWorker, 1, &event);
    }

    TestEventManager events;
    RecordingHandler handler{&events};
    std::unique_ptr<QMEventThread> worker;
};

TEST_F(EventThreadTest, IsNamedAndStartsStopped)
{
    QMEventThread thread(&events);
    EXPECT_STREQ(thread.getClassName(), "QMEventThread");
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.category, kThreadCategoryWorker);
    EXPECT_EQ(thread.getEventManager(), &events);
}

TEST_F(EventThreadTest, EventsPostedFromOtherThreadsAreDeliveredInOrderOnTheWorker)
{
    startWorker();
    constexpr int kEach = 300;
    std::vector<std::thread> posters;
    for (int p = 0; p < RecordingHandler::kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                post(10, p, i);
        });
    }
    for (std::thread& poster : posters)
        poster.join();

    const int total = RecordingHandler::kPosters * kEach;
    ASSERT_TRUE(waitUntil([&] { return handler.handled.load() == total; })) << handler.handled.load();
    EXPECT_EQ(handler.sum.load(), int64_t{RecordingHandler::kPosters} * kEach * (kEach - 1) / 2);
    EXPECT_EQ(handler.outOfOrder.load(), 0) << "one poster's events keep their order";
    EXPECT_EQ(handler.otherThreads.load(), 0) << "every delivery on the one worker thread";
    EXPECT_NE(handler.deliveringThread.load(), std::this_thread::get_id());
    EXPECT_TRUE(waitUntil([&] { return !events.hasEventsInUse(); })) << "every event back in the pool";
}

TEST_F(EventThreadTest, BusyHandlerIsOfferedAgainEvery100Milliseconds)
{
    startWorker();
    handler.busyAnswersLeft.store(2);
    const Clock::time_point posted = Clock::now();
    post(10, 0, 0);

    ASSERT_TRUE(waitUntil([&] { return handler.handled.load() == 1; }));
    const Clock::time_point done = Clock::now();
    EXPECT_EQ(handler.deliveries.load(), 3) << "busy twice, then accepted";
    // Two sleeps of 100 ms lie between the first offer and the accepted one.
    const auto gap1 = handler.deliveryTimes[1] - handler.deliveryTimes[0];
    const auto gap2 = handler.deliveryTimes[2] - handler.deliveryTimes[1];
    EXPECT_GE(gap1, std::chrono::milliseconds(95));
    EXPECT_GE(gap2, std::chrono::milliseconds(95));
    EXPECT_GE(done - posted, std::chrono::milliseconds(190));
    EXPECT_LT(done - posted, std::chrono::milliseconds(5000));
}

TEST_F(EventThreadTest, RequestStopWhileWaitingLeavesWithinOnePass)
{
    startWorker();
    // Let it settle into waiting on an empty queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int passesBefore = events.workerDispatches.load();
    worker->requestStop();
    ASSERT_TRUE(worker->waitForExit(2.0));
    // The pass that was waiting ends, and at most one more begins if the request came just
    // as the loop looked at the flag.
    EXPECT_LE(events.workerDispatches.load(), passesBefore + 1);
}

TEST_F(EventThreadTest, RequestStopSignalsTheWakeUpEvent)
{
    // Not started: the signal stays set for the next wait.
    QMEventThread thread(&events);
    while (events.getThreadEvent()->waitFor(0) == QMThreadEvent::kWaitSignalled) {
    }
    thread.requestStop();
    EXPECT_TRUE(thread.isStopRequested());
    EXPECT_EQ(events.getThreadEvent()->waitFor(0), QMThreadEvent::kWaitSignalled);
}

TEST_F(EventThreadTest, StopEndsTheRetryingOfAHandlerThatStaysBusy)
{
    startWorker();
    handler.busyAnswersLeft.store(-1);
    post(10, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return handler.deliveries.load() >= 2; }));
    worker->requestStop();
    const bool left = worker->waitForExit(2.0);
    EXPECT_TRUE(left) << "a busy handler must not keep the stopping thread waiting";
    if (left) {
        EXPECT_EQ(events.getQueuedCount(kThreadCategoryWorker), 1) << "the event stays queued";
        EXPECT_EQ(handler.handled.load(), 0);
    }
    handler.busyAnswersLeft.store(0); // so that a thread that did not leave can finish
}

TEST_F(EventThreadTest, ThreadMessagesOfCategory5RunOnTheWorkerAndOthersStayQueued)
{
    startWorker();
    handler.postThreadMessage(7, kThreadCategoryWorker, 3);
    ASSERT_TRUE(waitUntil([&] { return handler.messagesRun.load() == 1; }));
    EXPECT_EQ(handler.lastMessage.load(), 7);
    EXPECT_NE(handler.deliveringThread.load(), std::this_thread::get_id());

    // The manager's own list: the category-5 message is taken, the category-4 one stays.
    events.postThreadMessage(1, kThreadCategoryAudio, 2);
    events.postThreadMessage(2, kThreadCategoryWorker, 1);
    handler.postThreadMessage(8, kThreadCategoryAudio, 2);
    ASSERT_TRUE(waitUntil([&] { return events.getMessageCount() == 1; }));
    const int passes = events.workerDispatches.load();
    ASSERT_TRUE(waitUntil([&] { return events.workerDispatches.load() >= passes + 2; }));
    EXPECT_EQ(events.getMessageAt(0).category, kThreadCategoryAudio);
    EXPECT_EQ(handler.getMessageCount(), 1) << "category 4 waits for the audio thread";
    EXPECT_EQ(handler.messagesRun.load(), 1);
    EXPECT_EQ(handler.otherThreads.load(), 0);
}

TEST_F(EventThreadTest, IdleWorkerWakesByItselfToRunThreadMessages)
{
    startWorker();
    events.silentMessages.store(true); // posting no longer wakes the worker
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    handler.postThreadMessage(5, kThreadCategoryWorker, 3);
    // The 250 ms time-out of its wait brings it round; allow for a loaded machine.
    EXPECT_TRUE(waitUntil([&] { return handler.messagesRun.load() == 1; }));
}

TEST_F(EventThreadTest, HandlerExceptionDoesNotEndTheWorker)
{
    startWorker();
    post(RecordingHandler::kThrowCode, -1, 0);
    ASSERT_TRUE(waitUntil([&] { return handler.deliveries.load() == 1; }));
    post(10, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return handler.handled.load() == 1; }));
    EXPECT_TRUE(worker->isRunning());
    EXPECT_TRUE(waitUntil([&] { return !events.hasEventsInUse(); })) << "the thrown event is back in the pool";
}

TEST_F(EventThreadTest, DestroyingARunningThreadStopsItFirst)
{
    startWorker();
    post(10, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return handler.handled.load() == 1; }));
    worker.reset(); // the derived destructor stops and joins while run() still has its object
    const int passes = events.workerDispatches.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.workerDispatches.load(), passes) << "no pass after destruction";
}

TEST_F(EventThreadTest, StoppedThreadStartsAgain)
{
    startWorker();
    worker->stop(1.0);
    EXPECT_FALSE(worker->isRunning());
    worker->start();
    post(10, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return handler.handled.load() == 1; }));
}

} // namespace
