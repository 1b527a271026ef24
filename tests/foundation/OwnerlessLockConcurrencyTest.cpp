// The ownerless lock across threads: taken on one thread and given back on another, every
// try fails while it is held (the taker's own included), it excludes, and lock waits for
// the holder, whoever that is.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/QMOwnerlessLock.h"

using namespace quillmere;

namespace {

TEST(OwnerlessLockTest, TakenOnOneThreadAndGivenBackOnAnother)
{
    QMOwnerlessLock lock;
    EXPECT_FALSE(lock.isLocked());
    std::thread taker([&] { EXPECT_TRUE(lock.tryLock()); });
    taker.join();
    EXPECT_TRUE(lock.isLocked());

    // While it is held, every try fails: another thread's, this thread's, a repeated one.
    std::atomic<int> successes{0};
    std::vector<std::thread> triers;
    for (int t = 0; t < 4; ++t)
        triers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (lock.tryLock())
                    successes.fetch_add(1);
        });
    for (std::thread& t : triers)
        t.join();
    EXPECT_FALSE(lock.tryLock());
    EXPECT_EQ(successes.load(), 0);

    std::thread releaser([&] { lock.unlock(); });
    releaser.join();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.tryLock());
    EXPECT_FALSE(lock.tryLock()) << "not recursive";
    lock.unlock();
}

TEST(OwnerlessLockTest, HoldersExcludeEachOther)
{
    QMOwnerlessLock lock;
    // Written only while holding the lock; the sanitizer sees the hand-over through it.
    long counter = 0;
    int inside = 0;
    bool overlapped = false;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t % 2 == 0)
                    lock.lock();
                else
                    while (!lock.tryLock())
                        std::this_thread::yield();
                if (++inside != 1)
                    overlapped = true;
                ++counter;
                --inside;
                lock.unlock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_FALSE(overlapped);
}

TEST(OwnerlessLockTest, LockWaitsUntilAnotherThreadGivesItBack)
{
    QMOwnerlessLock lock;
    ASSERT_TRUE(lock.tryLock());
    std::atomic<bool> released{false};
    std::atomic<bool> acquired{false};
    bool sawRelease = false;
    std::thread waiter([&] {
        lock.lock();
        // Only the release lets the waiter in, so it must see it.
        sawRelease = released.load();
        acquired.store(true);
        lock.unlock();
    });
    std::thread holder([&] {
        for (int i = 0; i < 100; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(acquired.load());
        released.store(true);
        lock.unlock();
    });
    holder.join();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(sawRelease);
    EXPECT_FALSE(lock.isLocked());
}

} // namespace
