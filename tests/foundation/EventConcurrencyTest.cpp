// Event posting and dispatch across threads; run under ThreadSanitizer ("ctest -L threads").

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "foundation/QMThreadCategory.h"
#include "support/TestSupport.h"

using namespace quillmere;
using Clock = std::chrono::steady_clock;
using velmora_test::waitForFlag;

namespace {

constexpr int kPosters = 4;
constexpr int kEventsPerPoster = 3000;

int64_t millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes an event, waiting for the dispatcher to return some when the pool is empty.
QMEvent* allocWhenFree(QMEventManager& manager)
{
    const auto limit = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (QMEvent* event = manager.allocEvent())
            return event;
        if (Clock::now() > limit)
            return nullptr;
        std::this_thread::yield();
    }
}

// Records, per poster, the sequence numbers it receives; runs on one dispatching thread only.
class SequenceHandler : public QMEventHandler {
public:
    explicit SequenceHandler(QMEventHandler* parent = nullptr) : QMEventHandler(parent)
    {
        for (auto& seen : received)
            seen.reserve(kEventsPerPoster);
    }
    void reset() override {}
    int32_t handleEvent(QMEvent* event) override
    {
        const int poster = static_cast<int>(event->getIntArg(0));
        if (poster >= 0 && poster < kPosters)
            received[poster].push_back(event->getIntArg(1));
        else
            ++strays;
        ++handled;
        return kStatusDone;
    }
    void handleThreadMessage(int32_t value) override { threadMessagesRun.fetch_add(1); }

    std::vector<int64_t> received[kPosters];
    int strays = 0;
    int handled = 0;
    std::atomic<int> threadMessagesRun{0};
};

// Every poster's events arrive once each and in the order it posted them (target 0 and
// priority 0 never replace or reorder).
void expectEveryEventOnceInOrder(const SequenceHandler& handler)
{
    EXPECT_EQ(handler.strays, 0);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(static_cast<int>(handler.received[p].size()), kEventsPerPoster) << "poster " << p;
        for (int i = 0; i < kEventsPerPoster; ++i)
            if (handler.received[p][i] != i) {
                ADD_FAILURE() << "poster " << p << " event " << i << " arrived as " << handler.received[p][i];
                break;
            }
    }
}


// A payload that, as it is freed, asks another thread to take the manager's lock, as the
// audio thread does every block, and notes whether it got it within a second. The other
// thread is waited for by the test afterwards (freed under the lock, it gets it only then).
class LockProbePayload : public QMObject {
public:
    LockProbePayload(QMEventManager& manager, std::atomic<int>& blocked, std::future<int>& other)
        : manager(manager), blocked(blocked), other(other)
    {
    }
    ~LockProbePayload() override
    {
        QMEventManager& asked = manager;
        other = std::async(std::launch::async, [&asked] { return asked.getQueuedCount(kThreadCategoryWorker); });
        if (other.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
            blocked.fetch_add(1);
    }
    const char* getClassName() const override { return "LockProbePayload"; }

private:
    QMEventManager& manager;
    std::atomic<int>& blocked;
    std::future<int>& other;
};

// Events a post drops (one a flush post clears out, one a newer post replaces, one posted
// while the manager is off) go back to the pool with their payloads freed after the lock is
// given back: a payload can be a whole preset, and the audio thread takes the lock each
// block.
TEST(EventConcurrency, APostFreesTheEventsItDropsOutsideTheManagersLock)
{
    enum Drop { flushed, replaced, refused };
    for (const Drop drop : {flushed, replaced, refused}) {
        SCOPED_TRACE(drop == flushed ? "flushed" : drop == replaced ? "replaced" : "refused");
        QMEventManager manager;
        manager.addQueue(kThreadCategoryWorker);
        manager.setActive(true);
        std::atomic<int> blocked{0};
        std::future<int> other;
        auto post = [&](int32_t priority, bool withPayload) {
            QMEvent* event = manager.allocEvent();
            ASSERT_NE(event, nullptr);
            event->setCode(5);
            event->setTargetId(7);
            event->setPriority(priority);
            if (withPayload)
                event->setExtraPayload(QMSmartPtr<QMObject>(new LockProbePayload(manager, blocked, other)));
            manager.postEvents(kThreadCategoryWorker, 1, &event);
        };
        if (drop == refused) {
            QMEvent* event = manager.allocEvent();
            ASSERT_NE(event, nullptr);
            event->setExtraPayload(QMSmartPtr<QMObject>(new LockProbePayload(manager, blocked, other)));
            manager.setActive(false);
            manager.postEvents(kThreadCategoryWorker, 1, &event);
        } else {
            post(0, true);
            post(drop == flushed ? 4 : 0, false);
            EXPECT_EQ(manager.getQueuedCount(kThreadCategoryWorker), 1);
        }
        ASSERT_TRUE(other.valid()) << "the payload was freed";
        other.wait();
        EXPECT_EQ(blocked.load(), 0) << "a payload was freed while the post held the lock";
        manager.setActive(false);
        EXPECT_FALSE(manager.hasEventsInUse());
    }
}

} // namespace

TEST(EventConcurrency, PostersAndOneWaitingDispatcherDeliverEveryEventExactlyOnce)
{
    QMEventManager manager;
    manager.setActive(true);
    manager.addQueue(kThreadCategoryWorker);
    SequenceHandler handler;
    manager.addHandler(&handler);

    const int total = kPosters * kEventsPerPoster;
    std::atomic<bool> dispatcherTimedOut{false};
    std::thread dispatcher([&] {
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (handler.handled < total) {
            manager.dispatch(kThreadCategoryWorker, true);
            if (Clock::now() > limit) {
                dispatcherTimedOut = true;
                return;
            }
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&manager, p] {
            QMEvent* batch[3];
            int sequence = 0;
            while (sequence < kEventsPerPoster) {
                // Now and then an event is taken and handed back unposted, so releases race
                // with allocations and dispatches on the shared pool too.
                if (sequence % 7 == 0) {
                    QMEvent* unused = allocWhenFree(manager);
                    ASSERT_NE(unused, nullptr);
                    unused->setCode(1);
                    manager.releaseEvent(unused);
                }
                // Batches of one to three events, so single and multi-event posts interleave.
                const int n = std::min(1 + sequence % 3, kEventsPerPoster - sequence);
                for (int i = 0; i < n; ++i) {
                    batch[i] = allocWhenFree(manager);
                    ASSERT_NE(batch[i], nullptr);
                    batch[i]->setIntArg(0, p);
                    batch[i]->setIntArg(1, sequence + i);
                }
                manager.postEvents(kThreadCategoryWorker, n, batch);
                sequence += n;
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    dispatcher.join();

    ASSERT_FALSE(dispatcherTimedOut.load());
    EXPECT_EQ(handler.handled, total);
    expectEveryEventOnceInOrder(handler);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryWorker), 0);
    EXPECT_FALSE(manager.hasEventsInUse()) << "every event is back in the pool";
    EXPECT_EQ(manager.getPoolCount(), 512);
}

TEST(EventConcurrency, AudioAndWorkerDispatchersRunSideBySideWithThreadMessages)
{
    QMEventManager manager;
    manager.setActive(true);
    manager.addQueue(kThreadCategoryAudio);
    manager.addQueue(kThreadCategoryWorker);
    // Two handlers, each reached by target: one per dispatching thread.
    SequenceHandler audioSide(&manager);
    audioSide.attachToParent();
    SequenceHandler workerSide(&manager);
    workerSide.attachToParent();
    manager.addHandler(&audioSide);
    manager.addHandler(&workerSide);

    const int total = kPosters * kEventsPerPoster;
    std::atomic<int> audioHandled{0};
    std::thread audio([&] {
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (audioSide.handled < total / 2 && Clock::now() < limit) {
            manager.dispatch(kThreadCategoryAudio, false);
            std::this_thread::yield();
        }
        audioHandled = audioSide.handled;
    });
    std::thread worker([&] {
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (workerSide.handled < total / 2 && Clock::now() < limit)
            manager.dispatch(kThreadCategoryWorker, true);
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEventsPerPoster; ++i) {
                QMEvent* event = allocWhenFree(manager);
                ASSERT_NE(event, nullptr);
                const bool toAudio = i % 2 == 0;
                event->setIntArg(0, p);
                event->setIntArg(1, i);
                event->setTargetId(toAudio ? audioSide.getId() : workerSide.getId());
                // A code of its own: an equal target and code would let it replace a queued one.
                event->setCode(p * kEventsPerPoster + i);
                manager.postEvents(toAudio ? kThreadCategoryAudio : kThreadCategoryWorker, 1, &event);
                if (i % 64 < 2) // one message for each side now and then
                    (toAudio ? audioSide : workerSide)
                        .postThreadMessage(p, toAudio ? kThreadCategoryAudio : kThreadCategoryWorker, 2);
            }
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    audio.join();
    worker.join();

    EXPECT_EQ(audioHandled.load(), total / 2);
    EXPECT_EQ(workerSide.handled, total / 2);
    for (SequenceHandler* side : {&audioSide, &workerSide}) {
        EXPECT_EQ(side->strays, 0);
        for (int p = 0; p < kPosters; ++p) {
            const std::vector<int64_t>& seen = side->received[p];
            ASSERT_EQ(static_cast<int>(seen.size()), kEventsPerPoster / 2);
            for (size_t i = 1; i < seen.size(); ++i)
                ASSERT_LT(seen[i - 1], seen[i]) << "poster " << p << " order";
        }
    }
    // Messages still queued run with the next dispatch of their category; then none is left.
    manager.dispatch(kThreadCategoryAudio, false);
    manager.dispatch(kThreadCategoryWorker, false);
    EXPECT_EQ(audioSide.getMessageCount(), 0);
    EXPECT_EQ(workerSide.getMessageCount(), 0);
    EXPECT_GT(audioSide.threadMessagesRun.load(), 0);
    EXPECT_GT(workerSide.threadMessagesRun.load(), 0);
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST(EventConcurrency, WaitingDispatchOnAnEmptyQueueReturnsAfterItsTimeout)
{
    QMEventManager manager;
    manager.setActive(true);
    manager.addQueue(kThreadCategoryWorker);
    const auto start = Clock::now();
    EXPECT_EQ(manager.dispatch(kThreadCategoryWorker, true), QMEventHandler::kStatusAccepted);
    const int64_t waited = millisecondsSince(start);
    EXPECT_GE(waited, 200) << "it does wait for the wake-up event";
    EXPECT_LT(waited, 3000) << "but only about 250 ms";
}

TEST(EventConcurrency, WaitingDispatchReturnsEarlyWhenAWorkerEventIsPosted)
{
    QMEventManager manager;
    manager.setActive(true);
    manager.addQueue(kThreadCategoryWorker);
    SequenceHandler handler;
    manager.addHandler(&handler);

    std::atomic<bool> dispatching{false};
    std::thread poster([&] {
        waitForFlag(dispatching, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QMEvent* event = manager.allocEvent();
        ASSERT_NE(event, nullptr);
        event->setIntArg(1, 0);
        manager.postEvents(kThreadCategoryWorker, 1, &event);
    });
    const auto start = Clock::now();
    dispatching = true;
    manager.dispatch(kThreadCategoryWorker, true);
    const int64_t waited = millisecondsSince(start);
    poster.join();
    EXPECT_EQ(handler.handled, 1) << "the woken call delivers the event";
    EXPECT_LT(waited, 200) << "woken by the post, well before the 250 ms timeout";
}

TEST(EventConcurrency, BusyHandlerIsRetriedUntilAnotherThreadLetsGoOfItsLock)
{
    QMEventManager manager;
    manager.setActive(true);
    manager.addQueue(kThreadCategoryWorker);
    QMLocker resource;

    // Busy while another thread holds the resource: the one legitimate reason to answer busy.
    class TryLockHandler : public QMEventHandler {
    public:
        explicit TryLockHandler(QMLocker& resource) : QMEventHandler(nullptr), resource(resource) {}
        void reset() override {}
        void handleThreadMessage(int32_t) override {}
        int32_t handleEvent(QMEvent*) override
        {
            ++offers;
            if (!resource.tryLock())
                return kStatusBusy;
            resource.unlock();
            ++done;
            return kStatusDone;
        }
        QMLocker& resource;
        int offers = 0;
        int done = 0;
    } handler(resource);
    manager.addHandler(&handler);

    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::thread holder([&] {
        resource.lock();
        held = true;
        waitForFlag(letGo, std::chrono::seconds(20));
        resource.unlock();
    });
    ASSERT_TRUE(waitForFlag(held, std::chrono::seconds(20)));
    QMEvent* event = manager.allocEvent();
    ASSERT_NE(event, nullptr);
    manager.postEvents(kThreadCategoryWorker, 1, &event);

    // The worker thread's loop: dispatch, and while busy sleep and dispatch again.
    int busyAnswers = 0;
    const auto limit = Clock::now() + std::chrono::seconds(20);
    int32_t answer = manager.dispatch(kThreadCategoryWorker, true);
    while (answer == QMEventHandler::kStatusBusy && Clock::now() < limit) {
        ++busyAnswers;
        EXPECT_EQ(handler.offers, busyAnswers) << "one offer per dispatch call";
        if (busyAnswers == 3)
            letGo = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answer = manager.dispatch(kThreadCategoryWorker, false);
    }
    holder.join();
    EXPECT_EQ(answer, QMEventHandler::kStatusAccepted);
    EXPECT_GE(busyAnswers, 3);
    EXPECT_EQ(handler.done, 1);
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST(EventConcurrency, DestructorWaitsForAnEventAnotherThreadReturns)
{
    auto* manager = new QMEventManager();
    manager->setActive(true);
    manager->addQueue(kThreadCategoryWorker);
    QMEvent* event = manager->allocEvent();
    ASSERT_NE(event, nullptr);

    std::atomic<bool> destroying{false};
    std::thread holder([&] {
        waitForFlag(destroying, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Posting to an inactive manager hands the event straight back to the pool.
        manager->postEvents(kThreadCategoryWorker, 1, &event);
    });
    const auto start = Clock::now();
    destroying = true;
    delete manager; // deletes the returned event with the rest of the pool (no leak)
    const int64_t waited = millisecondsSince(start);
    holder.join();
    EXPECT_GE(waited, 100) << "it waited for the event";
    EXPECT_LT(waited, 1900) << "and stopped waiting once it was back, before giving up";
}
