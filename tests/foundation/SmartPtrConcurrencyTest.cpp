#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/QMSmartPtr.h"

using namespace quillmere;

namespace {

struct Counted {
    explicit Counted(std::atomic<int>* deaths) : deaths(deaths) {}
    virtual ~Counted() { deaths->fetch_add(1); }
    std::atomic<int>* deaths;
};

} // namespace

TEST(QMSmartPtrConcurrency, ManyThreadsCopyingAndReleasingDeleteOnce)
{
    std::atomic<int> deaths{0};
    constexpr int kThreads = 8;
    {
        QMSmartPtr<Counted> shared(new Counted(&deaths));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread starts from its own holder and churns copies of it.
            threads.emplace_back([own = shared] {
                for (int i = 0; i < 20000; ++i) {
                    QMSmartPtr<Counted> copy(own);
                    QMSmartPtr<Counted> other;
                    other = copy;
                    copy.release();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(shared.useCount(), 1);
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(QMSmartPtrConcurrency, TwoLastHoldersReleasingTogetherDeleteExactlyOnce)
{
    std::atomic<int> deaths{0};
    constexpr int kRounds = 500;
    for (int round = 0; round < kRounds; ++round) {
        QMSmartPtr<Counted> first(new Counted(&deaths));
        QMSmartPtr<Counted> second(first);
        std::atomic<int> ready{0};
        auto releaser = [&ready](QMSmartPtr<Counted>& holder) {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            holder.release();
        };
        std::thread a(releaser, std::ref(first));
        std::thread b(releaser, std::ref(second));
        a.join();
        b.join();
    }
    EXPECT_EQ(deaths.load(), kRounds);
}

namespace {

// Each holder thread writes its own plain slot before it lets go; the destructor, run by
// whichever holder releases last, reads every slot. Without acquire-release ordering on
// the count that read races with the other threads' writes (ThreadSanitizer reports it)
// and may see stale values.
struct Slots {
    static constexpr int kThreads = 8;
    explicit Slots(std::atomic<int>* sum) : sum(sum) {}
    virtual ~Slots()
    {
        int total = 0;
        for (int value : written)
            total += value;
        sum->store(total);
    }
    int written[kThreads] = {};
    std::atomic<int>* sum;
};

} // namespace

TEST(QMSmartPtrConcurrency, TheLastReleaseSeesEveryHoldersWrites)
{
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> sum{-1};
        std::vector<std::thread> threads;
        {
            QMSmartPtr<Slots> shared(new Slots(&sum));
            for (int t = 0; t < Slots::kThreads; ++t) {
                threads.emplace_back([own = shared, t]() mutable {
                    for (int i = 0; i < 50; ++i) {
                        QMSmartPtr<Slots> copy(own);
                        copy.release();
                    }
                    own->written[t] = t + 1;
                    own.release();
                });
            }
        } // the test's own holder goes first, so a worker thread deletes the object
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(sum.load(), Slots::kThreads * (Slots::kThreads + 1) / 2) << "round " << round;
    }
}
