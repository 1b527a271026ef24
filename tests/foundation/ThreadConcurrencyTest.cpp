/*
 * Checks how QMThread counts polls, sleeps, starts, stops, restarts and ends, with real threads
 * and real time. Apart from a few cases on the plain class, a test hands a body to TestThread,
 * whose run() notes what it saw in atomics and then calls that body. The test thread waits on
 * those atomics before it judges or stops the run, so the checks do not depend on how fast a
 * thread gets going. The ThreadStop cases also capture the log, because an overrun or a refused
 * start is reported there as an [ERROR] line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "foundation/QMDenormalGuard.h"
#include "foundation/QMThread.h"
#include "support/TestSupport.h"

using namespace quillmere;
using Clock = std::chrono::steady_clock;
using velmora_test::waitUntil;

namespace {

double secondsSince(Clock::time_point start)
{
    // A duration<double> without a period counts seconds, so no further conversion is needed.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A thread whose body is given by the test. It stops its thread in its own destructor,
// as every derived thread must.
class TestThread : public QMThread {
public:
    explicit TestThread(std::function<void(TestThread&)> body)
        : body(std::move(body))
    {
    }
    // The run uses body and the atomics below, and these are destroyed as soon as this destructor
    // is over. Leaving the stop to the base destructor would let run() touch dead members.
    ~TestThread() override { stop(1.0); }

    void run() override
    {
        // Recorded before the run is counted: a test that waits for the count reads them next.
        stopRequestedAtStart = isStopRequested();
        runThread = std::this_thread::get_id();
        // The increment also publishes the two stores above: a thread that reads the new count
        // sees them as well.
        runs.fetch_add(1);
        body(*this);
        // Stored after the body returns and not set back by a later run, so after a restart it
        // tells just that some run has ended.
        finished = true;
    }

    std::function<void(TestThread&)> body;
    std::atomic<int> runs{0};
    // Starts as true so that a test expecting false passes only once run() has stored what it saw.
    std::atomic<bool> stopRequestedAtStart{true};
    std::atomic<bool> finished{false};
    std::atomic<std::thread::id> runThread{};
};

// Loops until a stop is requested. The safety deadline lets a lost stop request end as
// an overrun that the test sees, instead of a stop that joins forever.
void loopUntilStopRequested(TestThread& self)
{
    // Three seconds outlast the 19 polls, about 0.95 s, of stop(1.0), so a lost request is sure to
    // run past them.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!self.isStopRequested() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void finishAtOnce(TestThread&) {}

} // namespace

TEST(ThreadBasics, NamesItsClassAndCategory)
{
    QMThread plain;
    EXPECT_STREQ(plain.getClassName(), "QMThread");
    EXPECT_EQ(plain.category, 5);
    EXPECT_FALSE(plain.isRunning());
    EXPECT_FALSE(plain.isStopRequested());
}

// The poll interval is 0.05 as a single-precision value (0.05000000074505806), so a
// 1.0 s timeout gives 19 polls, not 20, and the destructor's single-precision 0.1 s gives 2.
TEST(ThreadBasics, PollCountsFollowTheSinglePrecisionInterval)
{
    struct Row {
        const char* name;
        double timeout;
        int polls;
    };
    // The expected count is the number of whole intervals that fit. For 2.0 that is 2.0 /
    // 0.05000000074505806 = 39.9999994, cut to 39. 0.1f is exactly twice the interval and gives 2,
    // while the double 0.1 is slightly smaller than that and gives 1.
    const Row rows[] = {
        {"one second", 1.0, 19},
        {"0.1 as single precision", static_cast<double>(0.1f), 2},
        {"0.1 as double", 0.1, 1},
        {"0.05 as single precision", static_cast<double>(0.05f), 1},
        {"two seconds", 2.0, 39},
        {"zero", 0.0, 0},
        {"negative", -1.0, 0},
        {"not a number", std::nan(""), 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(QMThread::getPollCount(row.timeout), row.polls) << row.name;
}

TEST(ThreadBasics, BaseRunDoesNothingAndEnds)
{
    QMThread plain;
    plain.start();
    EXPECT_TRUE(plain.waitForExit(5.0));
    EXPECT_FALSE(plain.isRunning());
}

TEST(ThreadBasics, SleepSecondsSleepsAtLeastTheWholeMilliseconds)
{
    const auto start = Clock::now();
    // 30.5 ms is cut to 30 whole milliseconds, hence the lower bound of 0.030 below.
    QMThread::sleepSeconds(0.0305);
    EXPECT_GE(secondsSince(start), 0.030);
    const auto again = Clock::now();
    QMThread::sleepSeconds(0.0009); // less than one millisecond: cut off to nothing
    QMThread::sleepSeconds(-1.0);
    // A loose bound: both calls should return almost at once, and half a second leaves room for a
    // busy machine.
    EXPECT_LT(secondsSince(again), 0.5);
}

TEST(ThreadBasics, RunInCallingThreadClearsTheStopFlagAndRunsHere)
{
    TestThread thread(finishAtOnce);
    // A request left from before the run must not reach it, or a body that loops until stopped
    // would end at once.
    thread.requestStop();
    thread.runInCallingThread();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_FALSE(thread.stopRequestedAtStart.load());
    EXPECT_EQ(thread.runThread.load(), std::this_thread::get_id());
    EXPECT_FALSE(thread.isRunning());
}

// The system's threads render, so they run with subnormal numbers flushed: a started
// thread for its whole life, a run in the calling thread for the span of run(), after
// which the caller's modes come back.
TEST(ThreadBasics, RunsWithSubnormalsFlushed)
{
    const uint64_t callers = QMDenormalGuard::readControlRegister();
    QMDenormalGuard::writeControlRegister(callers & ~uint64_t{0x8040});
    // Read back instead of assumed, so the comparison after the second run holds whichever mode
    // the write above left.
    const bool callerFlushes = QMDenormalGuard::isEnabledForThisThread();

    // -1 means that no body has stored an answer yet, so a run that never happened cannot pass for
    // either result. It is set again before the second run for the same reason.
    std::atomic<int> flushedInRun{-1};
    TestThread started([&](TestThread&) { flushedInRun = QMDenormalGuard::isEnabledForThisThread() ? 1 : 0; });
    started.start();
    // Waits for finished and not for runs, because the count goes up before the body has stored
    // its answer.
    ASSERT_TRUE(waitUntil([&] { return started.finished.load(); }));
    EXPECT_EQ(flushedInRun.load(), 1) << "a started thread";

    flushedInRun = -1;
    TestThread here([&](TestThread&) { flushedInRun = QMDenormalGuard::isEnabledForThisThread() ? 1 : 0; });
    here.runInCallingThread();
    EXPECT_EQ(flushedInRun.load(), 1) << "run in the calling thread";
    EXPECT_EQ(QMDenormalGuard::isEnabledForThisThread(), callerFlushes) << "the caller's modes are back";
    QMDenormalGuard::writeControlRegister(callers);
}

class ThreadStop : public ::testing::Test {
protected:
    void SetUp() override { velmora_test::startLogCapture(); }
    // Searches the whole captured text, so one check at the end of a test covers the steps before
    // it.
    bool loggedError() const { return velmora_test::capturedLog().find("[ERROR]") != std::string::npos; }
};

TEST_F(ThreadStop, ACooperativeRunStopsWellWithinItsPolls)
{
    TestThread thread(loopUntilStopRequested);
    thread.start();
    EXPECT_TRUE(thread.isRunning()) << "running from the moment start returns";
    // Makes sure that the stop below meets a run already under way. A stop that comes before the
    // run has begun is a case of its own, further down.
    ASSERT_TRUE(waitUntil([&] { return thread.runs.load() == 1; }));

    const auto start = Clock::now();
    thread.stop(1.0);
    // 19 polls take about 0.95 s; a cooperative run ends within the first few.
    EXPECT_LT(secondsSince(start), 0.9);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.finished.load());
    // The request outlives the stop; it is the next start that clears it.
    EXPECT_TRUE(thread.isStopRequested());
    EXPECT_FALSE(loggedError());
}

TEST_F(ThreadStop, AStoppedThreadStartsAgainWithAClearedStopFlag)
{
    TestThread thread(loopUntilStopRequested);
    thread.requestStop(); // left over from before the first start
    // Round 1 meets the request made above, rounds 2 and 3 the one left by the previous stop. The
    // run count adds up over restarts, so it equals the round number.
    for (int round = 1; round <= 3; ++round) {
        thread.start();
        ASSERT_TRUE(waitUntil([&] { return thread.runs.load() == round; }));
        EXPECT_FALSE(thread.stopRequestedAtStart.load()) << "round " << round;
        EXPECT_TRUE(thread.isRunning()) << "the run waits for a stop, so it is still going";
        thread.stop(1.0);
        EXPECT_FALSE(thread.isRunning());
    }
    EXPECT_FALSE(loggedError());
}

TEST_F(ThreadStop, AStopRightAfterStartIsNotLost)
{
    TestThread thread(loopUntilStopRequested);
    for (int round = 0; round < 8; ++round) {
        thread.start();
        // There is no wait after start, so the request can arrive before the new thread reaches
        // run(). If the flag were cleared on the new thread, the request could be wiped out and
        // the loop would go on to its deadline. Repeating the round gives this narrow timing more
        // chances to occur.
        thread.stop(1.0);
        EXPECT_FALSE(thread.isRunning());
        ASSERT_FALSE(loggedError()) << "round " << round << " lost its stop request";
    }
}

TEST_F(ThreadStop, StopOnAThreadThatIsNotRunningReturnsAtOnce)
{
    TestThread neverStarted(loopUntilStopRequested);
    auto start = Clock::now();
    neverStarted.stop(1.0);
    EXPECT_LT(secondsSince(start), 0.5) << "no polls without a running thread";
    EXPECT_FALSE(neverStarted.isStopRequested()) << "nothing to request";

    TestThread ended(finishAtOnce);
    ended.start();
    // This thread did run and ended by itself, a different state from one that was never started,
    // yet stop must be just as quick.
    ASSERT_TRUE(waitUntil([&] { return !ended.isRunning(); }));
    start = Clock::now();
    ended.stop(1.0);
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_FALSE(loggedError());
}

TEST_F(ThreadStop, WaitForExitReportsWhetherTheRunEnded)
{
    // 60 ms is longer than one 50 ms poll, so the wait normally has to go on past its first poll.
    TestThread endsSoon([](TestThread&) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
    endsSoon.start();
    EXPECT_TRUE(endsSoon.waitForExit(5.0));
    EXPECT_TRUE(endsSoon.finished.load());

    TestThread endless(loopUntilStopRequested);
    endless.start();
    const auto start = Clock::now();
    // The single-precision 0.1 matters: the double 0.1 would give one poll of 50 ms and miss the
    // 0.09 s bound below.
    EXPECT_FALSE(endless.waitForExit(static_cast<double>(0.1f)));
    EXPECT_GE(secondsSince(start), 0.09) << "two polls of 50 ms";
    EXPECT_TRUE(endless.isRunning());
    EXPECT_FALSE(endless.isStopRequested()) << "waiting requests no stop";

    endless.requestStop();
    EXPECT_TRUE(endless.waitForExit(5.0));
    EXPECT_FALSE(endless.isRunning());
    EXPECT_FALSE(loggedError());
}

TEST_F(ThreadStop, AnOverrunningRunIsLoggedAndJoinedNotKilled)
{
    // This body never looks at the stop flag. Its 300 ms outlast the two polls, about 100 ms, that
    // the timeout below allows.
    TestThread stubborn([](TestThread&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    stubborn.start();
    ASSERT_TRUE(waitUntil([&] { return stubborn.runs.load() == 1; }));
    stubborn.stop(static_cast<double>(0.1f));
    // finished is set when the body is over, so it shows that stop went on waiting after its polls
    // had run out.
    EXPECT_TRUE(stubborn.finished.load()) << "stop returned before the run ended";
    EXPECT_FALSE(stubborn.isRunning());

    const std::string log = velmora_test::capturedLog();
    EXPECT_NE(log.find("[ERROR] quillmere::QMThread::stop "), std::string::npos) << log;
    EXPECT_NE(log.find("overran"), std::string::npos) << log;
    // The timeout passed in is really 0.10000000149, but the message has to show it rounded.
    EXPECT_NE(log.find("0.1 seconds"), std::string::npos) << log;
    // The overrun is reported once, not once per poll.
    EXPECT_EQ(velmora_test::capturedLogLines(), 1);
}

TEST_F(ThreadStop, StartWhileRunningIsRefused)
{
    TestThread thread(loopUntilStopRequested);
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return thread.runs.load() == 1; }));
    thread.start();
    EXPECT_NE(velmora_test::capturedLog().find("[ERROR] quillmere::QMThread::start"), std::string::npos);
    thread.stop(1.0);
    // Counted after the stop, when the run has ended and a wrongly started second one would have
    // had time to show.
    EXPECT_EQ(thread.runs.load(), 1) << "the second start ran nothing";
}

TEST_F(ThreadStop, StopFromInsideRunOnlyRequestsIt)
{
    TestThread selfStopping([](TestThread& self) {
        self.stop(1.0); // must not wait for, or join, its own thread
        EXPECT_TRUE(self.isStopRequested());
    });
    selfStopping.start();
    EXPECT_TRUE(selfStopping.waitForExit(5.0));
    // Set after the body, so it proves that the inner stop returned to its caller.
    EXPECT_TRUE(selfStopping.finished.load());
    EXPECT_FALSE(loggedError());
}

TEST_F(ThreadStop, DestroyingARunningThreadEndsItsRun)
{
    // Lives outside the block because it is read after the thread object is gone. It is set once
    // the loop is over, so true means that the destructor waited for the body.
    std::atomic<bool> ended{false};
    {
        TestThread thread([&](TestThread& self) {
            loopUntilStopRequested(self);
            ended = true;
        });
        thread.start();
        ASSERT_TRUE(waitUntil([&] { return thread.runs.load() == 1; }));
    }
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(loggedError());
}

// The base destructor alone: a base thread whose run has nothing to stop.
TEST_F(ThreadStop, TheBaseDestructorJoinsAFinishedThread)
{
    auto* plain = new QMThread();
    plain->start();
    // Nothing is waited for, so the delete may come before, during or after the empty run.
    delete plain; // destroying a joinable thread object would end the process
}

TEST_F(ThreadStop, TheBaseDestructorStopsALeftoverRun)
{
    std::atomic<bool> ended{false};
    auto* thread = new TestThread([&](TestThread& self) {
        loopUntilStopRequested(self);
        ended = true;
    });
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return thread->runs.load() == 1; }));
    // TestThread's own destructor calls stop(1.0) first, so the base destructor then meets a run
    // that is already over.
    delete thread;
    EXPECT_TRUE(ended.load());
}
