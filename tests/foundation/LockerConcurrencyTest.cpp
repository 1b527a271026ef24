/*
 * Exercises a lock that its owner may enter repeatedly, from one thread and from several. Because
 * the owner's own tryLock succeeds, whether others are shut out is asked from a second thread,
 * mostly through tryLockFromOtherThread. Atomic flags order the steps where two threads must
 * overlap, and join orders the rest. The last tests destroy a lock that is still held and look at
 * the captured log, which has to be started before the lock is misused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QMLocker.h"
#include "support/TestSupport.h"

using namespace quillmere;
using Clock = std::chrono::steady_clock;
using velmora_test::waitForFlag;

namespace {

// Answers tryLock from a fresh thread, releasing again when it got the lock.
bool tryLockFromOtherThread(QMLocker& locker)
{
    // A plain bool is enough: the other thread writes it, and join makes that write visible before
    // it is read here.
    bool entered = false;
    std::thread other([&] {
        entered = locker.tryLock();
        if (entered)
            locker.unlock();
    });
    other.join();
    return entered;
}

} // namespace

class LockerConcurrency : public ::testing::Test {
protected:
    QMLocker locker;
};

TEST_F(LockerConcurrency, NamesItselfAndStartsFree)
{
    EXPECT_STREQ(locker.getClassName(), "QMLocker");
    EXPECT_FALSE(locker.isLocked());
    locker.reset();
    EXPECT_FALSE(locker.isLocked());
}

TEST_F(LockerConcurrency, OwnerMayEnterAgainAndHoldsUntilLastUnlock)
{
    locker.lock();
    locker.lock();
    EXPECT_TRUE(locker.tryLock()) << "the owner's own tryLock enters again";
    EXPECT_TRUE(locker.isLocked());

    // Three holds were taken, two by lock and one by tryLock, so two unlocks leave one.
    locker.unlock();
    locker.unlock();
    EXPECT_TRUE(locker.isLocked()) << "one hold is left";
    EXPECT_FALSE(tryLockFromOtherThread(locker));

    locker.unlock();
    EXPECT_FALSE(locker.isLocked());
    EXPECT_TRUE(tryLockFromOtherThread(locker));
    EXPECT_FALSE(locker.isLocked());
}

TEST_F(LockerConcurrency, TryLockOnAHeldLockAnswersFalseAtOnceAndTrueAfterRelease)
{
    locker.lock();
    const auto before = Clock::now();
    EXPECT_FALSE(tryLockFromOtherThread(locker));
    // Thread start and join included; a blocking tryLock would never return while held.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(locker.isLocked());
    locker.unlock();
    EXPECT_TRUE(tryLockFromOtherThread(locker));
}

TEST_F(LockerConcurrency, TryLockForGivesUpOnALockHeldElsewhereAndTakesAFreeOneAgainAndAgain)
{
    locker.lock();
    // Starts as true, so the false expected below can only come from the timed try.
    bool entered = true;
    std::thread other([&] { entered = locker.tryLockFor(std::chrono::milliseconds(2)); });
    other.join();
    EXPECT_FALSE(entered) << "held by this thread the whole time";
    locker.unlock();

    std::thread free([&] {
        // The second try has no time to wait and still succeeds, since this thread already owns
        // the lock. Both holds then need an unlock of their own.
        entered = locker.tryLockFor(std::chrono::milliseconds(2)) && locker.tryLockFor(std::chrono::nanoseconds(0));
        if (entered) {
            locker.unlock();
            // Reuses the result flag: it stays true only if the lock is still held after one of
            // the two unlocks.
            entered = locker.isLocked(); // one hold is left
            locker.unlock();
        }
    });
    free.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(locker.isLocked());
}

TEST_F(LockerConcurrency, IsLockedWhileAnotherThreadWaitsInLock)
{
    std::atomic<bool> aboutToLock{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> mayLeave{false};
    locker.lock();
    std::thread waiter([&] {
        aboutToLock = true;
        locker.lock();
        entered = true;
        // Keeps the hold until the main thread has looked at the lock from outside.
        waitForFlag(mayLeave);
        locker.unlock();
    });
    ASSERT_TRUE(waitForFlag(aboutToLock));
    // The flag is raised just before lock is called, so it does not prove the waiter is blocked
    // yet. Too short a sleep would not fail the checks below, because the waiter cannot enter
    // while this thread holds the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // let it block in lock
    EXPECT_FALSE(entered.load());
    EXPECT_TRUE(locker.isLocked());

    locker.unlock();
    ASSERT_TRUE(waitForFlag(entered));
    EXPECT_TRUE(locker.isLocked()) << "the waiter now holds it";
    EXPECT_FALSE(locker.tryLock()) << "held by the waiter, not by this thread";
    mayLeave = true;
    waiter.join();
    EXPECT_FALSE(locker.isLocked());
}

// A plain (non-atomic) counter stays exact only if the lock excludes; under
// ThreadSanitizer a gap in exclusion is also reported as a data race.
TEST_F(LockerConcurrency, ExcludesConcurrentWritersOfAPlainCounter)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 5000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running; counter and locker are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Even threads use blocking, nested holds and odd ones spin on tryLock, so both
                // ways in compete for the same counter. Six threads of 5000 rounds must add up to
                // 30000.
                if (t % 2 == 0) {
                    locker.lock();
                    locker.lock(); // nested entry by the owner
                    ++counter;
                    locker.unlock();
                    locker.unlock();
                } else {
                    while (!locker.tryLock())
                        std::this_thread::yield();
                    ++counter;
                    locker.unlock();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_FALSE(locker.isLocked());
}

TEST_F(LockerConcurrency, UnlockByAThreadThatDoesNotHoldItIsRefused)
{
    velmora_test::startLogCapture();
    locker.lock();
    std::thread intruder([&] { locker.unlock(); });
    intruder.join();
    EXPECT_TRUE(locker.isLocked());
    EXPECT_FALSE(tryLockFromOtherThread(locker)) << "the owner's hold survives the refused unlock";
    EXPECT_NE(velmora_test::capturedLog().find("[ERROR] quillmere::QMLocker::unlock"), std::string::npos);

    locker.unlock();
    EXPECT_FALSE(locker.isLocked());
    // Unlocking a free lock is refused the same way.
    locker.unlock();
    EXPECT_FALSE(locker.isLocked());
    EXPECT_TRUE(tryLockFromOtherThread(locker));
}

TEST(LockerLifetime, DestroyingAsTheOwnerReleasesEveryHold)
{
    velmora_test::startLogCapture();
    {
        // The inner block ends this object's life before the log is read, so anything its
        // destructor logs is included.
        QMLocker held;
        held.lock();
        held.lock();
    } // destroying a held mutex would be reported by the sanitizers
    EXPECT_EQ(velmora_test::capturedLog().find("[ERROR]"), std::string::npos);
}

TEST(LockerLifetime, DestroyingALockAnotherThreadHoldsIsLoggedNotUndefined)
{
    velmora_test::startLogCapture();
    std::atomic<bool> holding{false};
    std::atomic<bool> destroyed{false};
    // Made with new so that this thread can end its life while the holder thread is still running.
    auto* locker = new QMLocker();
    std::thread holder([&] {
        locker->lock();
        holding = true;
        waitForFlag(destroyed); // ends still holding: the caller bug under test
    });
    ASSERT_TRUE(waitForFlag(holding));
    // The delete must come before the flag: the holder waits for destroyed, so it is still alive
    // and still the owner when the destructor runs. It does not touch the lock afterwards.
    delete locker;
    destroyed = true;
    holder.join();
    EXPECT_NE(velmora_test::capturedLog().find("[ERROR] quillmere::QMLocker::~QMLocker"), std::string::npos);
}
