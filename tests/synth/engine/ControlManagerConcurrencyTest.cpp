// Writers on several threads against one flushing thread, with listeners coming and going
// and ids being taken and released: nothing is lost, nothing is counted twice, and the
// counters agree at the end.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/QMEventManager.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"

using namespace quillmere;

namespace {

constexpr int kTableSize = 353;
constexpr int kWriters = 4;
constexpr int kIdsPerWriter = 60;   // writer w owns ids w * 60 + 1 .. w * 60 + 60
constexpr uint16_t kSharedId = 300; // written by every writer
constexpr uint16_t kChurnFirst = 320, kChurnLast = 330; // taken and released, with listeners
constexpr int kRounds = 2000;

// Counts calls and reads the value it is pointed at, as the user interface does.
struct Listener {
    std::atomic<int> calls{0};
    std::atomic<int> outOfRange{0};

    static void call(void* context, uint16_t id, uint64_t address, uint64_t zero)
    {
        auto* self = static_cast<Listener*>(context);
        double value;
        std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof value);
        if (!(value >= -1.0 && value <= 1.0) || zero != 0 || id == 0)
            self->outOfRange.fetch_add(1);
        self->calls.fetch_add(1);
    }
};

// The value writer w writes to its id k in round r: every round differs, so the last write
// of each id is known.
double valueFor(int writer, int k, int round)
{
    return ((round * 7 + k * 3 + writer) % 2001 - 1000) / 1000.0;
}

double stored(double x)
{
    return QMControlValue::decodeValue(QMControlValue::encodeValue(x));
}

class ControlManagerConcurrency : public ::testing::Test {
protected:
    ControlManagerConcurrency()
    {
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        manager.resize(kTableSize);
        manager.setListenerFunction(Listener::call);
    }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager manager{&events, &attributes};
    Listener listener;
    Listener toggled;
};

TEST_F(ControlManagerConcurrency, WritersFlusherListenersAndReleasesAgree)
{
    for (uint16_t id = 1; id <= kWriters * kIdsPerWriter; ++id)
        manager.acquireControl(id);
    manager.acquireControl(kSharedId);
    manager.addValueListener(kSharedId, &listener);
    for (uint16_t id = 1; id <= kWriters * kIdsPerWriter; id += 7)
        manager.addValueListener(id, &listener);

    std::atomic<int> writersLeft{kWriters};
    std::atomic<bool> pendingWentNegative{false};
    std::vector<std::thread> threads;

    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                for (int k = 0; k < kIdsPerWriter; ++k)
                    manager.setControlValue(static_cast<uint16_t>(w * kIdsPerWriter + k + 1), valueFor(w, k, r));
                manager.setControlValue(kSharedId, valueFor(w, 0, r));
                manager.setControlValueQuietly(static_cast<uint16_t>(kChurnFirst + r % (kChurnLast - kChurnFirst + 1)), 0.25);
            }
            writersLeft.fetch_sub(1);
        });
    }

    // The audio thread: block after block, as long as anyone writes.
    threads.emplace_back([&] {
        while (writersLeft.load() > 0) {
            events.dispatch(kThreadCategoryAudio, false);
            manager.flushChanges(); // also outside the message, as the flush event does
            manager.publishValues();
            if (manager.getPendingCount() < 0)
                pendingWentNegative.store(true);
            (void)manager.getControlValue(kSharedId);
        }
    });

    // The message thread: listeners on a busy id come and go (under the render lock).
    threads.emplace_back([&] {
        // At least one round even when the writers finish before this thread starts.
        do {
            EXPECT_TRUE(manager.addValueListener(1, &toggled));
            EXPECT_TRUE(manager.removeValueListener(1, &toggled));
        } while (writersLeft.load() > 0);
    });

    // The worker thread: parts take and give back ids, each taking a listener with it.
    threads.emplace_back([&] {
        while (writersLeft.load() > 0) {
            for (uint16_t id = kChurnFirst; id <= kChurnLast; ++id) {
                manager.acquireControl(id);
                manager.addValueListener(id, &listener);
            }
            for (uint16_t id = kChurnFirst; id <= kChurnLast; ++id)
                manager.releaseId(id);
        }
    });

    for (std::thread& t : threads)
        t.join();

    EXPECT_FALSE(pendingWentNegative.load());
    EXPECT_EQ(listener.outOfRange.load(), 0);
    EXPECT_EQ(toggled.outOfRange.load(), 0);

    // Whatever is still unflushed is exactly what the entries still count.
    int32_t counted = 0;
    for (uint16_t id = 1; id <= kTableSize; ++id)
        counted += manager.getControl(id)->getChangeCount();
    EXPECT_EQ(manager.getPendingCount(), counted);

    EXPECT_TRUE(manager.flushChanges());
    EXPECT_EQ(manager.getPendingCount(), 0);
    for (uint16_t id = 1; id <= kTableSize; ++id)
        ASSERT_EQ(manager.getControl(id)->getChangeCount(), 0) << id;

    // Each owned id holds its writer's last value.
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kIdsPerWriter; ++k) {
            const uint16_t id = static_cast<uint16_t>(w * kIdsPerWriter + k + 1);
            ASSERT_EQ(manager.getControlValue(id), stored(valueFor(w, k, kRounds - 1))) << id;
        }
    // The shared id holds one of the last values written to it.
    const double shared = manager.getControlValue(kSharedId);
    bool known = false;
    for (int w = 0; w < kWriters; ++w)
        for (int r = 0; r < kRounds; ++r)
            known = known || shared == stored(valueFor(w, 0, r));
    EXPECT_TRUE(known) << shared;
    // Released ids kept no listener.
    for (uint16_t id = kChurnFirst; id <= kChurnLast; ++id) {
        EXPECT_FALSE(manager.isIdInUse(id));
        EXPECT_EQ(manager.getControl(id)->getListenerCount(), 0);
    }
    EXPECT_EQ(manager.getControl(1)->getListenerCount(), 1) << "the listener registered before the run stays";
    EXPECT_GT(listener.calls.load(), 0);
}

TEST_F(ControlManagerConcurrency, ABurstFromManyThreadsPostsOneMessage)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            while (!go.load()) {
            }
            for (int r = 0; r < 200; ++r)
                manager.setControlValue(static_cast<uint16_t>(w * 10 + r % 10 + 1), r / 200.0);
        });
    go.store(true);
    for (std::thread& t : writers)
        t.join();

    EXPECT_EQ(manager.getMessageCount(), 1);
    EXPECT_EQ(manager.getPendingCount(), kWriters * 200);
    events.dispatch(kThreadCategoryAudio, false);
    EXPECT_EQ(manager.getMessageCount(), 0);
    EXPECT_EQ(manager.getPendingCount(), 0);
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(manager.getControl(static_cast<uint16_t>(w * 10 + k + 1))->getCurrentValue(), stored((190 + k) / 200.0));
}

// A value written before a render block is flushed by that block, however the worker
// thread's walks of its own messages fall: the worker passes over the flush message (it is
// the audio thread's), and the audio thread must never miss it because the worker has it
// in hand at that moment. Otherwise a part would start at its old volume for a block.
TEST_F(ControlManagerConcurrency, AWriteBeforeABlockIsFlushedByThatBlockWhileTheWorkerWalks)
{
    events.addQueue(kThreadCategoryWorker);
    const uint16_t id = manager.findFreeId();
    ASSERT_NE(manager.acquireControl(id), nullptr);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done.load())
            events.runThreadMessages(kThreadCategoryWorker);
    });
    int late = 0;
    for (int block = 0; block < 20000; ++block) {
        const double value = ((block % 199) - 99) / 100.0;
        manager.setControlValue(id, value);
        // The start of a render block: the audio thread's events and messages.
        events.dispatch(kThreadCategoryAudio, false);
        if (manager.getControl(id)->getCurrentValue() != stored(value))
            ++late;
    }
    done.store(true);
    worker.join();
    EXPECT_EQ(late, 0) << "blocks that played a value one block late";
}

// Two threads changing one entry's listener list while a third flushes it: the list guard
// must let each editor through in turn (two editors waiting for each other would hang here),
// and the flushing thread never waits for either.
TEST(ControlValueListenerGuard, TwoEditorsAndAFlushOnOneEntryAllFinish)
{
    QMControlValue entry;
    entry.setControlId(7);
    Listener first;
    Listener second;
    std::atomic<int> editorsLeft{2};
    std::atomic<int> refused{0};
    auto edit = [&](Listener* mine) {
        for (int r = 0; r < 3000; ++r) {
            if (!entry.addListener(Listener::call, mine))
                refused.fetch_add(1);
            if (!entry.removeListener(Listener::call, mine))
                refused.fetch_add(1);
        }
        editorsLeft.fetch_sub(1);
    };
    std::thread a(edit, &first);
    std::thread b(edit, &second);
    std::thread flusher([&] {
        double x = 0.5;
        while (editorsLeft.load() > 0) {
            entry.writeValue(x);
            entry.flush();
            x = -x;
        }
    });
    a.join();
    b.join();
    flusher.join();
    EXPECT_EQ(refused.load(), 0) << "each editor's own pair is always there to add and to remove";
    EXPECT_EQ(entry.getListenerCount(), 0);
    EXPECT_EQ(first.outOfRange.load() + second.outOfRange.load(), 0);
}

} // namespace
