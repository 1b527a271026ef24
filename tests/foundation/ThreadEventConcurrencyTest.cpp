/*
 * Checks QMThreadEvent, whose signal stays set until one wait takes it and is used up by that
 * wait. The first half covers result codes, timeouts and kept signals with at most one helper
 * thread; the last cases let two threads compete, answer each other or run unsynchronised. Helper
 * threads share the fixture's event and report through atomics or a counter read after the join.
 * They are joined before the test ends, because they refer to its local variables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/QMThreadEvent.h"
#include "support/TestSupport.h"

using namespace quillmere;
using Clock = std::chrono::steady_clock;
using velmora_test::waitForFlag;

namespace {

int64_t millisecondsSince(Clock::time_point start)
{
    // The cast cuts to whole milliseconds, so 59.9 ms counts as 59 and a check for at least 60
    // needs the full time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

class ThreadEventConcurrency : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so a signal left set by one cannot satisfy a wait
    // in the next.
    QMThreadEvent event;
};

TEST_F(ThreadEventConcurrency, NamesAndWaitResults)
{
    EXPECT_STREQ(event.getClassName(), "QMThreadEvent");
    EXPECT_TRUE(event.isKindOf("QMThreadEvent"));
    EXPECT_FALSE(event.isKindOf("QMObject"));
    EXPECT_STREQ(event.getName(), "ThreadEvent");
    // The numbers callers compare against: 0 for a signal, 258 for a timeout.
    EXPECT_EQ(QMThreadEvent::kWaitSignalled, 0);
    EXPECT_EQ(QMThreadEvent::kWaitTimedOut, 258);
    // Called ahead of the wait below, which therefore also shows that hook leaves the event unset.
    event.hook();
    EXPECT_EQ(event.waitFor(0), QMThreadEvent::kWaitTimedOut) << "not set after construction";
}

TEST_F(ThreadEventConcurrency, WaitForReturnsEarlyWhenAnotherThreadSignals)
{
    std::atomic<bool> waiting{false};
    std::thread signaller([&] {
        waitForFlag(waiting);
        // Gives the other thread time to block. Should the signal still come first, it is kept and
        // the wait returns signalled all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        event.signal();
    });
    const auto start = Clock::now();
    waiting = true;
    EXPECT_EQ(event.waitFor(250), QMThreadEvent::kWaitSignalled);
    EXPECT_LT(millisecondsSince(start), 250);
    signaller.join();
}

TEST_F(ThreadEventConcurrency, UnlimitedWaitReturnsOnSignal)
{
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        event.wait();
        released = true;
    });
    // Gives a wait that wrongly falls through time to show itself. A slow start of the waiter
    // cannot fail the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    event.signal();
    waiter.join();
    EXPECT_TRUE(released.load());
}

TEST_F(ThreadEventConcurrency, ASignalWithoutWaiterIsKeptForTheNextWaitOnly)
{
    event.signal();
    event.signal(); // setting a set event changes nothing
    // A timeout of 0 asks without blocking, and it takes the signal when there is one. The two
    // signals above left a single one to take.
    EXPECT_EQ(event.waitFor(0), QMThreadEvent::kWaitSignalled);
    const auto start = Clock::now();
    EXPECT_EQ(event.waitFor(60), QMThreadEvent::kWaitTimedOut) << "the signal was consumed";
    EXPECT_GE(millisecondsSince(start), 60) << "a timed-out wait lasts its whole time";

    event.signal();
    event.wait(); // consumes it without blocking
    EXPECT_EQ(event.waitFor(0), QMThreadEvent::kWaitTimedOut);
}

TEST_F(ThreadEventConcurrency, ResetSetsTheEvent)
{
    // Despite its name, reset leaves the event set. To clear an event, take its signal with
    // waitFor(0), as the two waits below show.
    event.reset();
    EXPECT_EQ(event.waitFor(0), QMThreadEvent::kWaitSignalled);
    EXPECT_EQ(event.waitFor(0), QMThreadEvent::kWaitTimedOut);
}

TEST_F(ThreadEventConcurrency, OneSignalReleasesExactlyOneOfTwoWaiters)
{
    std::atomic<int> signalled{0};
    std::atomic<int> timedOut{0};
    std::atomic<int> started{0};
    auto waiter = [&] {
        started.fetch_add(1);
        // The limit lets the waiter that gets nothing come back with a timeout; with an unlimited
        // wait its join would block for good.
        const int32_t result = event.waitFor(400);
        (result == QMThreadEvent::kWaitSignalled ? signalled : timedOut).fetch_add(1);
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // Both count themselves just before they wait, so the short sleep after this loop lets both of
    // them block before the signal.
    while (started.load() < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.signal();
    first.join();
    second.join();
    EXPECT_EQ(signalled.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
}

// Two events in ping-pong: every signal must wake exactly one wait, none may be lost.
TEST_F(ThreadEventConcurrency, NoSignalIsLostInAPingPong)
{
    constexpr int kRounds = 2000;
    QMThreadEvent answer;
    std::atomic<int> served{0};
    std::thread server([&] {
        for (int i = 0; i < kRounds; ++i) {
            // A lost signal ends both loops by timeout and shows as a wrong count, instead of
            // hanging the test.
            if (event.waitFor(5000) != QMThreadEvent::kWaitSignalled)
                return;
            served.fetch_add(1);
            answer.signal();
        }
    });
    int answered = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The next signal is sent only after the answer to the last one, so no two can merge and
        // both counts must reach exactly 2000.
        event.signal();
        if (answer.waitFor(5000) != QMThreadEvent::kWaitSignalled)
            break;
        ++answered;
    }
    server.join();
    EXPECT_EQ(answered, kRounds);
    EXPECT_EQ(served.load(), kRounds);
}

// Signals that meet a set event merge, so a consumer can never wake more often than the
// producer signalled, and the last signal is never lost.
TEST_F(ThreadEventConcurrency, WakesNeverExceedSignals)
{
    constexpr int kSignals = 20000;
    std::atomic<bool> producerDone{false};
    // A plain int is enough: the consumer alone changes it, and the join comes before it is read
    // here.
    int wakes = 0;
    std::thread consumer([&] {
        for (;;) {
            // Read before the wait: a timeout that began after the producer finished
            // proves that no signal is left to consume.
            const bool finishedBefore = producerDone.load();
            if (event.waitFor(20) == QMThreadEvent::kWaitSignalled) {
                ++wakes;
                continue;
            }
            if (finishedBefore)
                return;
        }
    });
    for (int i = 0; i < kSignals; ++i) {
        event.signal();
        // Pauses at i = 0, 64, 128 and so on to let the consumer in between the bursts.
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    // Set after the last signal, so a consumer that reads true knows that no more will come.
    producerDone = true;
    consumer.join();
    EXPECT_GE(wakes, 1);
    // Two signals before one wait give one wake, so the count may fall far below the number of
    // signals but never rise above it.
    EXPECT_LE(wakes, kSignals);
    EXPECT_EQ(event.waitFor(0), QMThreadEvent::kWaitTimedOut) << "the consumer took the last signal";
}
