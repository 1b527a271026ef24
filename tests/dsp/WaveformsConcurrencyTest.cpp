#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "dsp/QMWaveforms.h"

using namespace quillmere;

namespace {

constexpr int kLength = 32768;

} // namespace

// Builders race on one store while readers poll it: a reader that gets a table must find
// every point written, and every builder must end up with the same single table.
TEST(QMWaveformsConcurrency, ReadersNeverSeeAHalfBuiltTable)
{
    for (int round = 0; round < 20; ++round) {
        QMWaveforms store;
        std::atomic<bool> go{false};
        std::atomic<int> incomplete{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                store.buildSawTable();
                store.buildSineTable();
            });
        }
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                int32_t length = 0;
                const double* saw = nullptr;
                while ((saw = store.getTable(length, QMWaveforms::kSaw)) == nullptr)
                    std::this_thread::yield();
                for (int i = 0; i < kLength; ++i) {
                    if (saw[i] != -1.0 + i / 16384.0)
                        incomplete.fetch_add(1);
                }
            });
        }
        go.store(true);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(incomplete.load(), 0);
        int32_t length = 0;
        const double* sine = store.getTable(length, QMWaveforms::kSine);
        ASSERT_NE(sine, nullptr);
        EXPECT_EQ(sine[8192], std::sin(8192 * 6.2831854820251465 / 32768));
    }
}

// Threads that initialise and read the process-wide store at once all see one object
// whose tables are complete.
TEST(QMWaveformsConcurrency, InitialiseFromManyThreadsGivesOneCompleteStore)
{
    std::vector<QMWaveforms*> seen(8, nullptr);
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            QMWaveforms::initialise();
            seen[t] = QMWaveforms::instance();
            int32_t length = 0;
            for (int32_t type = 1; type <= 5; ++type) {
                if (seen[t]->getTable(length, type) == nullptr)
                    missing.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
    for (QMWaveforms* instance : seen)
        EXPECT_EQ(instance, seen[0]);
}
