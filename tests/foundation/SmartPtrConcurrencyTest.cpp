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
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        QMSmartPtr<Counted> first(new Counted(&deaths));
        QMSmartPtr<Counted> second(first);
        std::atomic<int> ready{0};
        auto releaser = [&ready](QMSmartPtr<Counted>& holder) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            holder.release();
        };
        std::thread a(releaser, std::ref(first));
        std::thread b(releaser, std::ref(second));
        a.join();
        b.join();
    }
    EXPECT_EQ(deaths.load(), kRounds);
}
