// Unique identifiers made on several threads at once: each call owns its generator, so the
// threads share nothing and every value is a distinct, valid random identifier.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "foundation/QMUuid.h"

using quillmere::QMUuid;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytesOf(const QMUuid& id) { return Bytes(id.getBytes(), id.getBytes() + QMUuid::kSize); }

// Version 4 in the high nibble of byte 6, variant 10 in the high bits of byte 8.
bool isRandomVersion4(const QMUuid& id)
{
    const uint8_t* b = id.getBytes();
    return (b[6] >> 4) == 0x4 && (b[8] >> 6) == 0x2;
}

} // namespace

TEST(QMUuid, GeneratingOnSeveralThreadsGivesDistinctValidValues)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    std::vector<std::vector<Bytes>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kPerThread; ++i) {
                QMUuid id;
                id.generate();
                if (!isRandomVersion4(id))
                    return; // the count check below reports it
                drawn[static_cast<size_t>(t)].push_back(bytesOf(id));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<Bytes> all;
    for (const std::vector<Bytes>& values : drawn) {
        EXPECT_EQ(values.size(), static_cast<size_t>(kPerThread));
        all.insert(values.begin(), values.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}
