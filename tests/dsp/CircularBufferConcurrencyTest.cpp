#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "dsp/QMCircularBuffer.h"

using namespace quillmere;
using Clock = std::chrono::steady_clock;

namespace {

// Byte i of the stream. 251 is prime, so the pattern never lines up with a capacity or a
// chunk size and a byte delivered twice, skipped or out of place shows.
uint8_t streamByte(int64_t i)
{
    return static_cast<uint8_t>(i % 251);
}

struct StressCase {
    const char* name;
    int32_t capacity;
    bool wrapCopy;
};

const StressCase kStressCases[] = {
    {"small", 64, false},
    {"not_whole_8_byte_units", 1001, false},
    {"engine_output_ring", 256 * 48, false},
    {"wrap_copy", 1001, true},
};

// A bound so that a lost wake-up or a stuck count fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(60);

} // namespace

class CircularBufferStress : public ::testing::TestWithParam<StressCase> {};

// One producer and one consumer thread move a counting sequence of bytes through the ring
// in odd-sized chunks of their own; the consumer sees exactly the sequence, and neither
// side ever sees more data or room than the capacity allows.
TEST_P(CircularBufferStress, ConsumerSeesExactlyTheSequence)
{
    const StressCase c = GetParam();
    constexpr int64_t kTotal = 1 << 21;
    QMCircularBuffer ring(c.capacity);
    ASSERT_TRUE(ring.setWrapCopy(c.wrapCopy));
    ASSERT_TRUE(ring.allocate(true));
    const auto deadline = Clock::now() + kDeadline;
    std::atomic<bool> timedOut{false};
    std::atomic<int64_t> producerFaults{0};

    std::thread producer([&] {
        static const int32_t chunks[] = {1, 3, 7, 13, 61, 255, 5, 999};
        int64_t next = 0;
        for (int step = 0; next < kTotal; ++step) {
            const int32_t free = ring.getFree();
            if (free < 0 || free > c.capacity)
                producerFaults.fetch_add(1);
            int32_t n = static_cast<int32_t>(std::min<int64_t>(chunks[step % 8], kTotal - next));
            uint8_t* region = ring.getWritePointer(n);
            if (n == 0) {
                if (Clock::now() > deadline) {
                    timedOut = true;
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            for (int32_t i = 0; i < n; ++i)
                region[i] = streamByte(next + i);
            ring.produced(n);
            next += n;
        }
    });

    static const int32_t chunks[] = {5, 11, 1, 97, 3, 509, 17};
    int64_t expected = 0;
    int64_t mismatches = 0;
    int64_t consumerFaults = 0;
    for (int step = 0; expected < kTotal && !timedOut; ++step) {
        const int32_t fill = ring.getFill();
        if (fill < 0 || fill > c.capacity)
            ++consumerFaults;
        int32_t n = chunks[step % 7];
        const uint8_t* region = ring.getReadPointer(n);
        if (n == 0) {
            if (Clock::now() > deadline)
                break;
            std::this_thread::yield();
            continue;
        }
        for (int32_t i = 0; i < n; ++i)
            mismatches += region[i] != streamByte(expected + i);
        ring.consumed(n);
        expected += n;
    }
    producer.join();

    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(expected, kTotal);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(consumerFaults, 0);
    EXPECT_EQ(producerFaults.load(), 0);
    EXPECT_EQ(ring.getFill(), 0);
}

INSTANTIATE_TEST_SUITE_P(CircularBuffer, CircularBufferStress, ::testing::ValuesIn(kStressCases),
                         [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

// The engine's pattern: the producer converts whole 8-byte samples into whatever
// contiguous room there is (at most the free space) and the consumer drains whole
// 2048-byte quanta once they are there, as render does with its output rings.
TEST(CircularBufferConcurrency, WholeSamplesInAndQuantaOut)
{
    constexpr int32_t kCapacity = 256 * 128;
    constexpr int64_t kSamples = 1 << 18;
    constexpr int32_t kQuantum = 2048;
    QMCircularBuffer ring(kCapacity);
    ASSERT_TRUE(ring.allocate(true));
    const auto deadline = Clock::now() + kDeadline;
    std::atomic<bool> timedOut{false};

    std::thread producer([&] {
        static const int32_t frames[] = {37, 1, 480, 129, 7};
        int64_t next = 0;
        for (int step = 0; next < kSamples; ++step) {
            int64_t remaining = std::min<int64_t>(frames[step % 5], kSamples - next);
            while (remaining > 0) {
                if (ring.getFree() <= 0) {
                    if (Clock::now() > deadline) {
                        timedOut = true;
                        return;
                    }
                    std::this_thread::yield();
                    continue;
                }
                int32_t bytes = static_cast<int32_t>(remaining * 8);
                uint8_t* region = ring.getWritePointer(bytes);
                const int32_t k = bytes / 8;
                for (int32_t i = 0; i < k; ++i) {
                    const double sample = static_cast<double>(next + i);
                    std::memcpy(region + 8 * i, &sample, 8);
                }
                ring.produced(k * 8);
                next += k;
                remaining -= k;
            }
        }
    });

    int64_t expected = 0;
    int64_t mismatches = 0;
    int64_t badRegions = 0;
    while (expected < kSamples && !timedOut && badRegions == 0) {
        const int64_t left = (kSamples - expected) * 8;
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(kQuantum, left));
        if (ring.getFill() < want) {
            if (Clock::now() > deadline)
                break;
            std::this_thread::yield();
            continue;
        }
        int32_t taken = 0;
        while (taken < want) {
            int32_t n = want - taken;
            const uint8_t* region = ring.getReadPointer(n);
            if (n <= 0 || n % 8 != 0) {
                ++badRegions; // counted, not asserted: the producer thread is still running
                break;
            }
            for (int32_t i = 0; i < n / 8; ++i) {
                double sample;
                std::memcpy(&sample, region + 8 * i, 8);
                mismatches += sample != static_cast<double>(expected + i);
            }
            ring.consumed(n);
            expected += n / 8;
            taken += n;
        }
    }
    producer.join();

    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(badRegions, 0);
    EXPECT_EQ(expected, kSamples);
    EXPECT_EQ(mismatches, 0);
}
