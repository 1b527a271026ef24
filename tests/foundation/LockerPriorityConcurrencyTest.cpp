// A locker passes a real-time waiter's priority to its holder: while a SCHED_FIFO thread (a
// host's audio thread) waits in lock, the thread holding the locker runs at the waiter's
// priority, as the kernel reports it, and drops back once it lets go. Without that, a busy
// machine may leave the holder waiting for the processor while the audio thread waits for
// it. Needs the right to make a real-time thread (root or CAP_SYS_NICE); skipped without it.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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

} // namespace
