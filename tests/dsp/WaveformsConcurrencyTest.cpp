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

// Builders and readers race on one store; a reader's request builds a missing table too.
// Whoever gets a table must find every point written, and everyone must get the same
// single table of each type.
TEST(QMWaveformsConcurrency, ReadersNeverSeeAHalfBuiltTable)
{
    for (int round = 0; round < 20; ++round) {
        QMWaveforms store;
        std::atomic<bool> go{false};
        std::atomic<int> incomplete{0};
        std::vector<const double*> sawSeen(6, nullptr);
        std::vector<const double*> sineSeen(6, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                int32_t length = 0;
                if (t < 3) {
                    store.buildSawTable();
                    store.buildSineTable();
                }
                const double* saw = store.getTable(length, QMWaveforms::kSaw);
                const double* sine = store.getTable(length, QMWaveforms::kSine);
                for (int i = 0; i < kLength; ++i) {
                    if (saw[i] != -1.0 + i / 16384.0)
                        incomplete.fetch_add(1);
                }
                if (sine[8192] != std::sin(8192 * 6.2831854820251465 / 32768))
                    incomplete.fetch_add(1);
                sawSeen[t] = saw;
                sineSeen[t] = sine;
            });
        }
        go.store(true);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(incomplete.load(), 0);
        for (int t = 1; t < 6; ++t) {
            EXPECT_EQ(sawSeen[t], sawSeen[0]);
            EXPECT_EQ(sineSeen[t], sineSeen[0]);
        }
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
