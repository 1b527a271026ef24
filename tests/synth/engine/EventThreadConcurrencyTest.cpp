// The engine's worker thread against posters on other threads: delivery of category-5
// events, the 100 ms retry of busy handlers, cooperative stopping, the thread messages it
// runs, and patch loads through it while an audio thread renders the part. Bounds on time
// are loose on purpose (loaded CI machines); lower bounds come from the sleeps the thread
// must make.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../patch/PatchRig.h"
#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "support/TestSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMEventThread.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;
using velmora_test::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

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

// --- Patch loads through the worker while the audio thread renders -----------------------

// Stands in for the renderer manager's patch commands on the worker thread: code 5 loads
// the extra payload into a layer of the part (and becomes code 18 while the cross-fade
// runs), code 6 clears a layer (fading it out first). Busy answers bring the event back
// after the worker's 100 ms pause.
class PatchLoader : public QMEventHandler {
public:
    static constexpr int32_t kLoad = 5;
    static constexpr int32_t kClear = 6;
    static constexpr int32_t kFinishSwitch = 18;
    static constexpr int32_t kFadeBlocks = 2;

    explicit PatchLoader(QMPatchRenderer& loaded)
        : QMEventHandler(nullptr), part(loaded)
    {
    }
    void reset() override {}
    void handleThreadMessage(int32_t) override {}

    int32_t handleEvent(QMEvent* event) override
    {
        std::thread::id none{};
        if (!worker.compare_exchange_strong(none, std::this_thread::get_id()) && none != std::this_thread::get_id())
            otherThreads.fetch_add(1);
        const int32_t layer = static_cast<int32_t>(event->getIntArg(0));
        int32_t answer = kStatusDone;
        switch (event->getCode()) {
        case kLoad:
            answer = part.setLayerPatch(layer, event->getExtraPayload(), kFadeBlocks);
            if (answer == kStatusSwitchFading) {
                event->setCode(kFinishSwitch);
                return kStatusBusy;
            }
            break;
        case kFinishSwitch:
            answer = part.switchLayer(kFadeBlocks, true);
            if (answer == kStatusSwitchFading)
                return kStatusBusy;
            break;
        case kClear:
            answer = part.clearLayer(layer, true);
            if (answer == kStatusLayerFadingOut) {
                part.setLayerFade(layer, kFadeBlocks, false);
                return kStatusBusy;
            }
            break;
        default:
            return kStatusDone;
        }
        if (answer == kStatusBusy)
            return kStatusBusy;
        if (answer != kStatusDone)
            failures.fetch_add(1);
        finished.fetch_add(1);
        return kStatusDone;
    }

    QMPatchRenderer& part;
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    std::atomic<std::thread::id> worker{};
    std::atomic<int> otherThreads{0};
};

// Which thread the part's deferred voices-changed notices run on.
struct Notices {
    std::atomic<int> count{0};
    std::atomic<std::thread::id> thread{};
    std::atomic<int> otherThreads{0};
};

void onVoicesChanged(void* context, int64_t, uint64_t, uint64_t)
{
    auto* notices = static_cast<Notices*>(context);
    notices->count.fetch_add(1);
    std::thread::id none{};
    if (!notices->thread.compare_exchange_strong(none, std::this_thread::get_id()) && none != std::this_thread::get_id())
        notices->otherThreads.fetch_add(1);
}

TEST_F(EventThreadTest, LoadsPatchesWhileAnotherThreadRenders)
{
    QMRenderEngineAttributes attributes;
    velmora_patch_test::registerAvailableOperators(attributes);
    attributes.setOutputChannelCount(2);
    QMControlManager controls(&events, &attributes);
    controls.resize(353);
    const QMSmartPtr<QMRiffPacker> small = velmora_patch_test::PatchRig::oscillatorLayer(attributes, 1);
    const QMSmartPtr<QMRiffPacker> large = velmora_patch_test::PatchRig::oscillatorLayer(attributes, 2);
    {
        // The part hangs under the event manager, as parts hang under the renderer manager
        // in the engine, so its deferred notices run on the worker thread.
        QMPatchRenderer part(&events, &attributes, &controls, 4);
        part.setActive(true);
        part.setRunning(true);
        part.setPlayMode(QMPatchRenderer::kPlayModePolyphonic);
        Notices notices;
        part.addVoicesChangedListener(onVoicesChanged, &notices);
        PatchLoader loader(part);
        events.addHandler(&loader);
        startWorker();

        std::atomic<bool> stopAudio{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            std::vector<double> channels[2] = {std::vector<double>(256), std::vector<double>(256)};
            double* outputs[2] = {channels[0].data(), channels[1].data()};
            QMLocker* renderLock = attributes.getRenderLock();
            for (int32_t q = 0; !stopAudio.load(); ++q) {
                renderLock->lock();
                events.dispatch(kThreadCategoryAudio, false);
                if (q % 3 == 0)
                    part.noteOn(50 + q % 17, 0.8);
                if (q % 4 == 1)
                    part.noteOff(50 + (q + 5) % 17, 0.0);
                part.render(0, nullptr, 2, outputs, 256);
                renderLock->unlock();
                blocks.fetch_add(1);
                std::this_thread::yield();
            }
        });

        // Each command waits for the one before, as the interface waits for its completion.
        struct Step {
            int32_t code;
            int32_t layer;
            QMSmartPtr<QMRiffPacker> patch;
            int32_t nodesAfter; // layer's node count once done
        };
        const Step steps[] = {{PatchLoader::kLoad, 0, small, 3},
                              {PatchLoader::kLoad, 1, large, 5},
                              {PatchLoader::kLoad, 0, large, 5},
                              {PatchLoader::kClear, 1, QMSmartPtr<QMRiffPacker>(), 0}};
        // A load needs no quantum to complete (a part without a sounding voice switches at
        // once), so the loads are not timed against the blocks. What must hold is that the
        // audio thread plays before, between and after them: no load stops it.
        ASSERT_TRUE(waitUntil([&] { return blocks.load() > 0; })) << "the audio thread renders";
        int done = 0;
        for (const Step& step : steps) {
            QMEvent* event = events.allocEvent();
            ASSERT_NE(event, nullptr);
            event->setCode(step.code);
            event->setPriority(3);
            event->setTargetId(loader.getId());
            event->setIntArg(0, step.layer);
            if (step.patch)
                event->setExtraPayload(step.patch);
            events.postEvents(kThreadCategoryWorker, 1, &event);
            ++done;
            ASSERT_TRUE(waitUntil([&] { return loader.finished.load() == done; })) << "step " << done;
            const int blocksAfter = blocks.load();
            EXPECT_TRUE(waitUntil([&] { return blocks.load() > blocksAfter; }))
                << "the audio thread goes on rendering after step " << done;
            EXPECT_EQ(part.layerNodeCount(step.layer), step.nodesAfter) << "step " << done;
        }
        stopAudio.store(true);
        audio.join();

        EXPECT_EQ(loader.failures.load(), 0);
        EXPECT_EQ(loader.otherThreads.load(), 0) << "every command on the one worker thread";
        EXPECT_NE(loader.worker.load(), std::this_thread::get_id());
        EXPECT_TRUE(part.isLayerLoaded(0));
        EXPECT_FALSE(part.isLayerLoaded(1));
        EXPECT_EQ(part.getSwitchState(), QMPatchRenderer::kSwitchIdle);
        EXPECT_TRUE(waitUntil([&] { return notices.count.load() > 0; })) << "voices-changed notices ran";
        EXPECT_EQ(notices.thread.load(), loader.worker.load()) << "on the worker thread";
        EXPECT_EQ(notices.otherThreads.load(), 0);

        worker.reset();
        events.removeHandler(loader.getId());
        part.setActive(false);
    }
}

} // namespace
