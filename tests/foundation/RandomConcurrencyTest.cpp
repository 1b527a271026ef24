/*
 * Threads hammer one generator, and the results are checked against what a single thread would
 * have drawn. The C library's 48-bit generator, given the same seed, supplies the expected values.
 * Interleaving makes the order unpredictable, so both sides are sorted and compared as
 * collections, duplicates included. Seeding comes before the threads start, and the state and
 * merged results are read only after all have joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/QMRandom.h"

using namespace quillmere;

namespace {

constexpr int kThreads = 4;

} // namespace

TEST(QMRandomConcurrency, ThreadsRacingToTheSharedGeneratorGetOneInstance)
{
    std::atomic<bool> go{false};
    std::vector<QMRandom*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Threads spin here until the flag is set, so early starters wait for the rest and the
            // first calls to instance come close together.
            while (!go.load())
                std::this_thread::yield();
            seen[static_cast<size_t>(t)] = QMRandom::instance();
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    // Checked on its own because four null pointers would also compare equal to each other.
    ASSERT_NE(seen[0], nullptr);
    for (QMRandom* random : seen)
        EXPECT_EQ(random, seen[0]);
}

// Every step of the shared generator is taken by exactly one thread: together the threads
// draw exactly the values one thread would have drawn, none lost and none twice.
TEST(QMRandomConcurrency, ConcurrentDrawsPartitionTheSingleThreadedSequence)
{
    const int perThread = 50000;
    const int64_t seeds[] = {1, 0x5EED};
    for (int64_t seed : seeds) {
        QMRandom* shared = QMRandom::instance();
        // Seeding happens before the gate opens; done later, it would restart the sequence in the
        // middle of the draws.
        shared->setSeed(seed);

        std::atomic<bool> go{false};
        std::vector<std::vector<int32_t>> drawn(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::vector<int32_t>& mine = drawn[static_cast<size_t>(t)];
                mine.reserve(perThread);
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < perThread; ++i)
                    mine.push_back(shared->next());
            });
        go = true;
        for (std::thread& thread : threads)
            thread.join();

        std::vector<int32_t> all;
        for (const std::vector<int32_t>& mine : drawn)
            all.insert(all.end(), mine.begin(), mine.end());
        std::vector<int32_t> expected;
        // srand48 and mrand48 use hidden state shared by the process, so the reference is drawn on
        // this thread alone, after the joins.
        srand48(static_cast<long>(seed));
        for (int i = 0; i < kThreads * perThread; ++i)
            expected.push_back(static_cast<int32_t>(mrand48()));
        std::sort(all.begin(), all.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(all == expected) << "seed " << seed;

        // The state is where one thread would have left it after every step.
        srand48(static_cast<long>(seed));
        // Each drand48 call advances the same 48-bit state by one step, as mrand48 does, so 200000
        // calls reach the expected end state.
        for (int i = 0; i < kThreads * perThread; ++i)
            drand48();
        unsigned short probe[3] = {0, 0, 0};
        unsigned short* previous = seed48(probe); // answers the state before replacing it
        // seed48 returns the lowest 16 bits first, so the words {1, 2, 0} give 1 + 2 * 65536 =
        // 131073.
        const int64_t expectedState = static_cast<int64_t>(previous[0]) | (static_cast<int64_t>(previous[1]) << 16) |
                                      (static_cast<int64_t>(previous[2]) << 32);
        EXPECT_EQ(shared->getState(), expectedState) << "seed " << seed;
    }
}

// Helpers that take several steps interleave them with other threads' steps; each answer
// must still lie in its range, and the sanitizer build sees no race.
TEST(QMRandomConcurrency, HelpersOnTheSharedGeneratorStayInRangeUnderContention)
{
    QMRandom* shared = QMRandom::instance();
    shared->setSeed(77);
    std::atomic<bool> go{false};
    std::atomic<int> outOfRange{0};
    std::vector<std::thread> threads;
    QMVector<double> weights;
    // Filled before the threads start; they all use this vector at once through pickWeighted.
    weights.add(1.0);
    weights.add(3.0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Local to each thread, so flipping bits in it is no race and only the generator is
            // contended.
            uint8_t bytes[16] = {};
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 20000; ++i) {
                const int32_t v = shared->nextInt(QMIRange(-3, 3, false));
                const double d = shared->nextDouble(QMFRange(2.0, 4.0));
                // Two weights leave 0 and 1 as the only valid picks.
                const int32_t pick = shared->pickWeighted(&weights);
                const int32_t bit = shared->flipRandomBit(bytes, 16);
                shared->chance(0.5);
                if (v < -3 || v > 3 || d < 2.0 || d > 4.0 || pick < 0 || pick > 1 || bit < 0 || bit > 7)
                    outOfRange.fetch_add(1);
            }
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(outOfRange.load(), 0);
    // Contention must not push the state outside 48 bits, so it stays from 0 to 2^48 - 1.
    EXPECT_GE(shared->getState(), 0);
    EXPECT_LT(shared->getState(), int64_t{1} << 48);
}

// Batches drawn by racing threads are whole runs of the one sequence: together they are
// exactly its first values, none lost or repeated.
TEST(QMRandomConcurrency, RacingBatchesPartitionTheSequence)
{
    // This kThreads hides the file-wide one. In all, 4 * 200 * 97 = 77600 values are drawn.
    constexpr int kThreads = 4, kBatches = 200, kBatch = 97;
    QMRandom shared;
    shared.setSeed(777);
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared, &drawn, t] {
            int32_t raw[kBatch];
            for (int b = 0; b < kBatches; ++b) {
                shared.fillRaw(raw, kBatch);
                // Each thread appends only to its own vector; the generator is the one object they
                // all change.
                drawn[t].insert(drawn[t].end(), raw, raw + kBatch);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int32_t> all;
    for (const auto& part : drawn)
        all.insert(all.end(), part.begin(), part.end());
    srand48(777);
    std::vector<int32_t> expected;
    // The mask drops the sign bit, because the batch values are expected to be non-negative: a raw
    // -1 becomes 2147483647.
    for (size_t i = 0; i < all.size(); ++i)
        expected.push_back(static_cast<int32_t>(mrand48()) & 0x7FFFFFFF);
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}
