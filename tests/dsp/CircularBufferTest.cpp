#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/QMCircularBuffer.h"

using namespace quillmere;

namespace {

// Writes `bytes` through the producer side, piece by piece where the ring wraps; answers
// how many it took.
int32_t produce(QMCircularBuffer& ring, const std::vector<uint8_t>& bytes)
{
    int32_t done = 0;
    while (done < static_cast<int32_t>(bytes.size())) {
        int32_t n = static_cast<int32_t>(bytes.size()) - done;
        uint8_t* region = ring.getWritePointer(n);
        if (n == 0)
            break;
        std::memcpy(region, bytes.data() + done, static_cast<size_t>(n));
        ring.produced(n);
        done += n;
    }
    return done;
}

// Takes up to `count` bytes through the consumer side.
std::vector<uint8_t> consume(QMCircularBuffer& ring, int32_t count)
{
    std::vector<uint8_t> out;
    while (static_cast<int32_t>(out.size()) < count) {
        int32_t n = count - static_cast<int32_t>(out.size());
        const uint8_t* region = ring.getReadPointer(n);
        if (n == 0)
            break;
        out.insert(out.end(), region, region + n);
        ring.consumed(n);
    }
    return out;
}

std::vector<uint8_t> counting(int32_t count, int32_t from = 0)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(from + i);
    return bytes;
}

} // namespace

class CircularBuffer16 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ring.allocate(true)); }
    QMCircularBuffer ring{16};
};

// ---- The example ring of 16 bytes -----------------------------------------------------

TEST_F(CircularBuffer16, WriteRegionIsCutAtTheEndThenResumesAtTheStart)
{
    int32_t n = 16;
    uint8_t* const base = ring.getWritePointer(n);
    ASSERT_EQ(n, 16);
    ASSERT_EQ(produce(ring, counting(12)), 12);
    ASSERT_EQ(consume(ring, 8), counting(8));
    ASSERT_EQ(ring.getFill(), 4);

    n = 10;
    EXPECT_EQ(ring.getWritePointer(n), base + 12);
    EXPECT_EQ(n, 4); // cut at the end
    std::memcpy(base + 12, counting(4, 12).data(), 4);
    ring.produced(4);

    n = 10;
    EXPECT_EQ(ring.getWritePointer(n), base);
    EXPECT_EQ(n, 8); // the room at the start, up to the read position
    EXPECT_EQ(ring.getFill(), 8);
    EXPECT_EQ(ring.getFree(), 8);

    // The reader sees the eight bytes in order, its region also cut at the end.
    n = 100;
    EXPECT_EQ(ring.getReadPointer(n), base + 8);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(consume(ring, 8), counting(8, 8));
    EXPECT_EQ(ring.getFill(), 0);
}

TEST_F(CircularBuffer16, ReadingAnEmptyBufferGivesNothing)
{
    int32_t n = 5;
    ring.getReadPointer(n);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(produce(ring, counting(3)), 3);
    n = 5;
    ring.getReadPointer(n);
    EXPECT_EQ(n, 3);
}

TEST_F(CircularBuffer16, AFullBufferTakesNoMore)
{
    ASSERT_EQ(produce(ring, counting(20)), 16);
    EXPECT_EQ(ring.getFree(), 0);
    int32_t n = 1;
    ring.getWritePointer(n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(consume(ring, 20), counting(16));
}

// Counts that are negative or larger than what exists are cut, so the fill stays within
// [0, capacity] and the positions never overtake each other.
TEST_F(CircularBuffer16, CountsAreCutToWhatExists)
{
    int32_t n = -4;
    ring.getWritePointer(n);
    EXPECT_EQ(n, 0);
    n = -4;
    ring.getReadPointer(n);
    EXPECT_EQ(n, 0);

    ring.produced(40); // over-report: only the room is taken
    EXPECT_EQ(ring.getFill(), 16);
    ring.consumed(-3);
    EXPECT_EQ(ring.getFill(), 16);
    ring.consumed(100);
    EXPECT_EQ(ring.getFill(), 0);
    ring.produced(-1);
    EXPECT_EQ(ring.getFill(), 0);

    // The positions are where the cut counts put them: a full turn, so both at the start.
    ASSERT_EQ(produce(ring, counting(5)), 5);
    EXPECT_EQ(consume(ring, 5), counting(5));
}

// ---- Latency cushion ------------------------------------------------------------------

TEST(CircularBuffer, PrefillMakesSilenceReadableAtOnce)
{
    QMCircularBuffer ring(1024);
    ASSERT_TRUE(ring.allocate(true));
    ASSERT_EQ(produce(ring, std::vector<uint8_t>(700, 0xFF)), 700);
    ASSERT_EQ(consume(ring, 500).size(), 500u);

    ASSERT_TRUE(ring.prefill(256));
    EXPECT_EQ(ring.getFill(), 256);
    EXPECT_EQ(ring.getFree(), 768);
    int32_t n = 1024;
    const uint8_t* region = ring.getReadPointer(n);
    ASSERT_EQ(n, 256);
    EXPECT_EQ(std::vector<uint8_t>(region, region + n), std::vector<uint8_t>(256, 0));
    // What is written next follows the cushion.
    ASSERT_EQ(produce(ring, counting(10)), 10);
    EXPECT_EQ(consume(ring, 266), [] {
        std::vector<uint8_t> expected(256, 0);
        const std::vector<uint8_t> tail = counting(10);
        expected.insert(expected.end(), tail.begin(), tail.end());
        return expected;
    }());
}

TEST_F(CircularBuffer16, PrefillOfTheWholeCapacityWrapsTheWritePosition)
{
    ASSERT_TRUE(ring.prefill(16));
    EXPECT_EQ(ring.getFree(), 0);
    EXPECT_EQ(consume(ring, 6), std::vector<uint8_t>(6, 0));
    int32_t n = 16;
    int32_t atStart = 16;
    uint8_t* base = ring.getReadPointer(atStart) - 6;
    EXPECT_EQ(ring.getWritePointer(n), base);
    EXPECT_EQ(n, 6);
}

// A cushion larger than the ring would write past the storage and claim more than it can
// hold; it is refused and the buffer stays as it was.
TEST_F(CircularBuffer16, PrefillBeyondTheCapacityOrNegativeIsRefused)
{
    ASSERT_EQ(produce(ring, counting(5)), 5);
    ASSERT_EQ(consume(ring, 2), counting(2));
    EXPECT_FALSE(ring.prefill(17));
    EXPECT_FALSE(ring.prefill(1 << 30));
    EXPECT_FALSE(ring.prefill(-1));
    EXPECT_EQ(ring.getFill(), 3);
    EXPECT_EQ(consume(ring, 16), counting(3, 2));

    QMCircularBuffer bare(16);
    EXPECT_FALSE(bare.prefill(8));
    EXPECT_EQ(bare.getFill(), 0);
}

// ---- Storage ------------------------------------------------------------------------

TEST(CircularBuffer, WithoutStorageNothingIsHandedOut)
{
    QMCircularBuffer ring(64, 99);
    EXPECT_STREQ(ring.getClassName(), "QMCircularBuffer");
    EXPECT_EQ(ring.getCapacity(), 64);
    EXPECT_FALSE(ring.hasStorage());
    EXPECT_EQ(ring.getFill(), 0);
    EXPECT_EQ(ring.getFree(), 0);
    int32_t n = 8;
    EXPECT_EQ(ring.getWritePointer(n), nullptr);
    EXPECT_EQ(n, 0);
    n = 8;
    EXPECT_EQ(ring.getReadPointer(n), nullptr);
    EXPECT_EQ(n, 0);
    ring.produced(8);
    EXPECT_EQ(ring.getFill(), 0);
    // Must not touch memory (the sanitizer build checks).
    ring.zeroData();
    ring.clear();

    ASSERT_TRUE(ring.allocate(true));
    EXPECT_EQ(ring.getFree(), 64);
    ASSERT_EQ(produce(ring, counting(20)), 20);
    EXPECT_TRUE(ring.allocate(false));
    EXPECT_FALSE(ring.hasStorage());
    EXPECT_EQ(ring.getFill(), 0);
    EXPECT_EQ(ring.getFree(), 0);
    ring.zeroData();
    ring.clear();
}

// Capacities that are not whole 8-byte units still get storage for every position: the
// whole capacity is written and read back (the sanitizer build checks the bounds).
TEST(CircularBuffer, StorageCoversTheWholeCapacity)
{
    for (int32_t capacity : {1, 7, 13, 17, 1001}) {
        QMCircularBuffer ring(capacity);
        ASSERT_TRUE(ring.allocate(true));
        ASSERT_EQ(produce(ring, counting(capacity, 3)), capacity) << capacity;
        EXPECT_EQ(consume(ring, capacity), counting(capacity, 3)) << capacity;
        // Once more across the end.
        ASSERT_EQ(produce(ring, counting(capacity / 2 + 1)), capacity / 2 + 1);
        ASSERT_EQ(consume(ring, capacity / 2 + 1), counting(capacity / 2 + 1));
        ASSERT_EQ(produce(ring, counting(capacity, 9)), capacity) << capacity;
        EXPECT_EQ(consume(ring, capacity), counting(capacity, 9)) << capacity;
    }
}

TEST(CircularBuffer, ZeroOrNegativeCapacityHoldsNothing)
{
    for (int32_t capacity : {0, -5}) {
        QMCircularBuffer ring(capacity);
        EXPECT_EQ(ring.getCapacity(), 0);
        EXPECT_FALSE(ring.allocate(true));
        EXPECT_EQ(produce(ring, counting(4)), 0);
        int32_t n = 4;
        ring.getReadPointer(n);
        EXPECT_EQ(n, 0);
        ring.consumed(4);
        EXPECT_EQ(ring.getFill(), 0);
    }
}

TEST_F(CircularBuffer16, ClearEmptiesAndZeroesZeroDataOnlyZeroes)
{
    ASSERT_EQ(produce(ring, std::vector<uint8_t>(10, 0xEE)), 10);
    ASSERT_EQ(consume(ring, 3).size(), 3u);

    ring.zeroData();
    EXPECT_EQ(ring.getFill(), 7); // the positions and fill stay
    EXPECT_EQ(consume(ring, 7), std::vector<uint8_t>(7, 0));

    ASSERT_EQ(produce(ring, std::vector<uint8_t>(9, 0xEE)), 9);
    ring.clear();
    EXPECT_EQ(ring.getFill(), 0);
    EXPECT_EQ(ring.getFree(), 16);
    ring.produced(16); // whatever is there now: all zero, from the start
    EXPECT_EQ(consume(ring, 16), std::vector<uint8_t>(16, 0));
}

TEST_F(CircularBuffer16, AllocateAgainStartsEmptyAndZeroed)
{
    ASSERT_EQ(produce(ring, std::vector<uint8_t>(11, 0x5A)), 11);
    ASSERT_TRUE(ring.allocate(true));
    EXPECT_EQ(ring.getFill(), 0);
    ring.produced(16);
    EXPECT_EQ(consume(ring, 16), std::vector<uint8_t>(16, 0));
}

// Buffers holding data are destroyed while their storage is live; the destructor must
// free it before its final clear and never zero it afterwards (the sanitizer build reports
// any access to freed storage).
TEST(CircularBuffer, DestroyingAFilledBufferIsClean)
{
    for (int32_t capacity : {8, 16, 2048}) {
        auto ring = std::make_unique<QMCircularBuffer>(capacity);
        ASSERT_TRUE(ring->allocate(true));
        ASSERT_EQ(produce(*ring, counting(capacity / 2)), capacity / 2);
        EXPECT_EQ(ring->getFill(), capacity / 2);
        ring.reset();
        EXPECT_EQ(ring, nullptr);
    }
}

// ---- Streams of chunks ----------------------------------------------------------------

// Chunks whose sizes never line up with the capacity: the reader gets exactly the stream
// written, whatever the capacity.
TEST(CircularBuffer, ChunkedStreamComesOutUnchanged)
{
    const int32_t writeChunks[] = {1, 5, 3, 11, 7, 2, 13};
    const int32_t readChunks[] = {3, 2, 9, 1, 6};
    for (int32_t capacity : {1, 7, 16, 100}) {
        QMCircularBuffer ring(capacity);
        ASSERT_TRUE(ring.allocate(true));
        const std::vector<uint8_t> stream = counting(5000, 1);
        std::vector<uint8_t> received;
        size_t sent = 0;
        for (int step = 0; received.size() < stream.size() && step < 100000; ++step) {
            const int32_t want = writeChunks[step % 7];
            const int32_t n = static_cast<int32_t>(std::min<size_t>(want, stream.size() - sent));
            sent += produce(ring, std::vector<uint8_t>(stream.begin() + sent, stream.begin() + sent + n));
            const std::vector<uint8_t> got = consume(ring, readChunks[step % 5]);
            received.insert(received.end(), got.begin(), got.end());
            ASSERT_GE(ring.getFill(), 0);
            ASSERT_LE(ring.getFill(), capacity);
            ASSERT_EQ(ring.getFill() + ring.getFree(), capacity);
        }
        EXPECT_EQ(received, stream) << "capacity " << capacity;
    }
}

// ---- Copying across the end -----------------------------------------------------------

TEST(CircularBuffer, WrapCopyKeepsRegionsContiguousAcrossTheEnd)
{
    QMCircularBuffer ring(16);
    EXPECT_FALSE(ring.getWrapCopy());
    ASSERT_TRUE(ring.setWrapCopy(true));
    ASSERT_TRUE(ring.allocate(true));
    EXPECT_FALSE(ring.setWrapCopy(false)); // sized for the mode: refused while allocated
    EXPECT_TRUE(ring.getWrapCopy());

    ASSERT_EQ(produce(ring, counting(12)), 12);
    ASSERT_EQ(consume(ring, 8), counting(8));
    int32_t n = 10;
    uint8_t* region = ring.getWritePointer(n);
    ASSERT_EQ(n, 10); // not cut at the end
    std::memcpy(region, counting(10, 12).data(), 10);
    ring.produced(10);
    EXPECT_EQ(ring.getFill(), 14);

    n = 14;
    const uint8_t* read = ring.getReadPointer(n);
    ASSERT_EQ(n, 14); // not cut either
    EXPECT_EQ(std::vector<uint8_t>(read, read + n), counting(14, 8));
    ring.consumed(14);

    // The wrapped bytes also landed at the start: the next turn reads them in place.
    ASSERT_EQ(produce(ring, counting(16, 40)), 16);
    EXPECT_EQ(consume(ring, 16), counting(16, 40));
    ring.allocate(false);
    EXPECT_TRUE(ring.setWrapCopy(false));
}
