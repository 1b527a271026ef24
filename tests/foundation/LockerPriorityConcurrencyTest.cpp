// A locker passes a real-time waiter's priority to its holder: while a SCHED_FIFO thread (a
// host's audio thread) waits in lock, the thread holding the locker runs at the waiter's
// priority, as the kernel reports it, and drops back once it lets go. Without that, a busy
// machine may leave the holder waiting for the processor while the audio thread waits for
// it. And a real-time thread's timed try of a held locker ends at its deadline however busy
// the machine is. Both need the right to make a real-time thread (root or CAP_SYS_NICE), and
// are skipped without it.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QMLocker.h"
#include "support/TestSupport.h"

using namespace quillmere;
using velmora_test::waitUntil;

namespace {

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The fields of /proc/self/task/<tid>/stat after the command name: [0] the state, [15] the
// kernel's priority (20 for an ordinary thread at nice 0, -1 - p for real-time priority p).
std::vector<std::string> statFields(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> fields;
    const size_t end = line.rfind(')');
    if (end == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(end + 2));
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

int kernelPriority(pid_t tid)
{
    const std::vector<std::string> fields = statFields(tid);
    return fields.size() > 15 ? std::stoi(fields[15]) : 0;
}

bool sleeping(pid_t tid)
{
    const std::vector<std::string> fields = statFields(tid);
    return !fields.empty() && fields[0] == "S";
}

TEST(LockerPriority, HolderRunsAtTheRealTimeWaitersPriorityWhileItWaits)
{
    constexpr int kWaiterPriority = 30;
    QMLocker locker;
    locker.lock();
    const pid_t holder = threadId();
    const int ordinary = kernelPriority(holder);

    std::atomic<pid_t> waiterId{0};
    std::atomic<bool> realTime{false};
    std::atomic<bool> gotIt{false};
    std::thread waiter([&] {
        sched_param parameter{};
        parameter.sched_priority = kWaiterPriority;
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
        waiterId = threadId();
        if (!realTime)
            return;
        locker.lock();
        gotIt = true;
        locker.unlock();
    });
    ASSERT_TRUE(waitUntil([&] { return waiterId.load() != 0; }));
    if (!realTime) {
        locker.unlock();
        waiter.join();
        GTEST_SKIP() << "no right to make a real-time thread here";
    }
    // The waiter is in lock, asleep on the locker.
    ASSERT_TRUE(waitUntil([&] { return sleeping(waiterId.load()); }));
    EXPECT_FALSE(gotIt.load());
    const int whileWaited = kernelPriority(holder);
    locker.unlock();
    waiter.join();
    EXPECT_TRUE(gotIt.load());

    EXPECT_EQ(ordinary, 20);
    EXPECT_EQ(whileWaited, -1 - kWaiterPriority) << "the holder kept its ordinary priority";
    EXPECT_EQ(kernelPriority(holder), ordinary) << "the holder kept the waiter's priority";
}

// A host's audio thread (SCHED_FIFO 70) tries a render lock another thread keeps with a
// patience of 0.4 ms, once per block, 3,000 times, while eight threads keep every processor
// busy. Each try ends at its deadline: its durations are compared, at the median and at p99,
// with those of 3,000 free runs the same thread makes in turn with the tries, beside the
// same loops, each spinning on the clock for the same 0.4 ms, which is what a try that never
// finds the lock free does at best. A try that napped between its attempts overshot by
// milliseconds here (p99 1.2-1.8 ms: the naps end when a loaded scheduler gets round to them).
TEST(LockerPriority, ARealTimeTimedTryEndsAtItsDeadlineBesideBusyLoops)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a timing: the thread sanitizer's own work inside each try is no measure of the lock";
#endif
    using Clock = std::chrono::steady_clock;
    constexpr auto kPatience = std::chrono::microseconds(400);
    constexpr int kCalls = 3000;
    constexpr int kLoops = 8;
    QMLocker locker;
    locker.lock();

    std::atomic<bool> stopLoops{false};
    std::vector<std::thread> loops;
    for (int i = 0; i < kLoops; ++i)
        loops.emplace_back([&] {
            volatile uint64_t spins = 0;
            while (!stopLoops.load(std::memory_order_relaxed))
                spins = spins + 1;
        });

    std::vector<double> free(kCalls);
    std::vector<double> held(kCalls);
    std::atomic<bool> realTime{false};
    int taken = 0;
    std::thread audio([&] {
        sched_param parameter{};
        parameter.sched_priority = 70;
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
        if (!realTime)
            return;
        auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
        // Turn about, so both meet the machine as it is at the moment.
        for (int i = 0; i < kCalls; ++i) {
            Clock::time_point start = Clock::now();
            while (Clock::now() - start < kPatience) {
            }
            free[static_cast<size_t>(i)] = micros(Clock::now() - start);
            // A block's worth of rest, as between two host calls (and under the kernel's
            // real-time budget).
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            start = Clock::now();
            if (locker.tryLockFor(kPatience)) {
                ++taken;
                locker.unlock();
            }
            held[static_cast<size_t>(i)] = micros(Clock::now() - start);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    audio.join();
    stopLoops = true;
    for (std::thread& loop : loops)
        loop.join();
    locker.unlock();
    if (!realTime)
        GTEST_SKIP() << "no right to make a real-time thread here";

    auto percentile = [](std::vector<double> values, double p) {
        std::sort(values.begin(), values.end());
        return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
    };
    auto summary = [&](const std::vector<double>& values) {
        std::ostringstream text;
        text << "median " << percentile(values, 0.5) << " us, p99 " << percentile(values, 0.99) << " us, p99.9 "
             << percentile(values, 0.999) << " us, max " << percentile(values, 1.0) << " us";
        return text.str();
    };
    std::cout << "free runs: " << summary(free) << "\ntries of the held lock: " << summary(held) << "\n";
    EXPECT_EQ(taken, 0) << "the lock was held throughout";
    EXPECT_GE(percentile(held, 0.0), 400.0) << "a try gave up before its deadline";
    // The machine's own hiccups (interrupts, other real-time threads, the host of a virtual
    // machine) reach both runs alike but only a few calls of each, so the longest are no
    // measure; a try that overshoots its deadline of itself shows at the median and p99.
    for (const double rank : {0.5, 0.99})
        EXPECT_LT(percentile(held, rank), 1.25 * percentile(free, rank)) << "at rank " << rank;
}

} // namespace
