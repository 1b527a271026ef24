/*
 * Several threads each build thousands of short-lived objects and keep only their identifiers.
 * After the joins the 40000 values are merged and sorted, which puts equal ones side by side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/QMObject.h"

using namespace quillmere;

TEST(QMObjectConcurrency, ObjectsMadeTogetherOnManyThreadsNeverShareAnIdentifier)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            // Each thread writes only its own slot, so the vectors need no lock.
            ids[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i)
                ids[t].push_back(QMObject().getId());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int64_t> all;
    for (const auto& part : ids)
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}
