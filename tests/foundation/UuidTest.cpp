// Unique identifiers: the random bit layout and the two-level "uuid" chunk checked against
// bytes written out by hand. Generation on several threads at once: UuidConcurrencyTest.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <set>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMUuid.h"

using quillmere::qmFourCC;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::QMUuid;
using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;

namespace {

// Copies kSize bytes out of the object, so a result stays comparable after id changes or is
// destroyed.
Bytes bytesOf(const QMUuid& id) { return Bytes(id.getBytes(), id.getBytes() + QMUuid::kSize); }

// Version 4 in the high nibble of byte 6, variant 10 in the high bits of byte 8.
::testing::AssertionResult isRandomVersion4(const QMUuid& id)
{
    const uint8_t* b = id.getBytes();
    // The shift promotes the byte to int, so the failure text shows a number and not a character.
    // A byte of 0x4A passes, since 0x4A >> 4 is 4.
    if ((b[6] >> 4) != 0x4)
        return ::testing::AssertionFailure() << "version nibble " << (b[6] >> 4);
    if ((b[8] >> 6) != 0x2)
        return ::testing::AssertionFailure() << "variant bits " << (b[8] >> 6);
    return ::testing::AssertionSuccess();
}

Chunk chunkWithData(int32_t id, const Bytes& data)
{
    // Callers pass temporaries that are gone before the chunk is read, so this relies on the
    // constructor taking its own copy of the bytes.
    return Chunk(new QMRiffPacker(id, data.data(), static_cast<int32_t>(data.size())));
}

// An outer "uuid" chunk holding the given inner chunks.
Chunk outerWith(std::initializer_list<Chunk> inner)
{
    Chunk outer(new QMRiffPacker(QMUuid::kChunkId));
    // An empty list is allowed and leaves an outer chunk without children, which one of the unpack
    // cases needs.
    for (const Chunk& child : inner)
        outer->addChild(child);
    return outer;
}

Bytes counting(size_t n, uint8_t first)
{
    Bytes out(n);
    // The cast keeps the low eight bits, so values would wrap after 0xFF; counting(16, 0xF0) ends
    // exactly at 0xFF.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(first + i);
    return out;
}

QMUuid uuidHolding(const Bytes& sixteen)
{
    QMUuid id;
    // The value is set by unpacking, so tests that start from this helper depend on unpackFromRiff
    // too. With fewer than sixteen bytes the result would stay all zero.
    id.unpackFromRiff(outerWith({chunkWithData(QMUuid::kChunkId, sixteen)}));
    return id;
}

} // namespace

TEST(QMUuid, DefaultAndClearedValuesAreAllZero)
{
    QMUuid id;
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(bytesOf(id), Bytes(16, 0));
    // A drawn value comes first, so that clear() has something to remove.
    id.generate();
    EXPECT_FALSE(id.isNull());
    id.clear();
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(bytesOf(id), Bytes(16, 0));
}

TEST(QMUuid, CopiesCarryAllSixteenBytes)
{
    QMUuid source = uuidHolding(counting(16, 0xF0));
    QMUuid copy(source);
    EXPECT_EQ(bytesOf(copy), counting(16, 0xF0));
    QMUuid assigned;
    assigned = source;
    EXPECT_EQ(assigned, source);
    // Changing the assigned object and then checking source shows that the two do not share their
    // bytes.
    assigned.generate();
    EXPECT_NE(assigned, source);
    EXPECT_EQ(bytesOf(source), counting(16, 0xF0));
}

TEST(QMUuid, ManyDrawsAreDistinctVersion4AndUseEveryFreeBit)
{
    constexpr int kDraws = 2000;
    std::set<Bytes> seen;
    // One counter per bit position. Index 0 is the top bit of byte 0, index 127 the lowest bit of
    // byte 15.
    std::array<int, 128> ones{};
    for (int i = 0; i < kDraws; ++i) {
        QMUuid id;
        id.generate();
        ASSERT_TRUE(isRandomVersion4(id)) << "draw " << i;
        seen.insert(bytesOf(id));
        // Bit 49 is in byte 6 at place 1 from the top, so it is shifted down by 6; that is the bit
        // which version 4 sets.
        for (int bit = 0; bit < 128; ++bit)
            ones[static_cast<size_t>(bit)] += (id.getBytes()[bit / 8] >> (7 - bit % 8)) & 1;
    }
    // The set drops duplicates, so a repeated draw makes it smaller than kDraws.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kDraws));
    // The six fixed bits never change; each of the 122 others is a fair coin, so over 2000
    // draws it lands far inside (700, 1300) unless bytes are lost or duplicated on the way.
    for (int bit = 0; bit < 128; ++bit) {
        const int byte = bit / 8;
        const int inByte = bit % 8;
        const bool versionBit = byte == 6 && inByte < 4;
        const bool variantBit = byte == 8 && inByte < 2;
        if (versionBit || variantBit) {
            // Version 0100 sets just place 1 of byte 6, and variant 10 just place 0 of byte 8.
            // Those two counters must reach 2000, and the other four fixed ones must stay at 0.
            const int expected = (byte == 6) ? ((0x4 >> (3 - inByte)) & 1) : ((0x2 >> (1 - inByte)) & 1);
            EXPECT_EQ(ones[static_cast<size_t>(bit)], expected * kDraws) << "fixed bit " << bit;
        } else {
            // The expected count is 1000 with a standard deviation of about 22, so the bounds lie
            // more than 13 deviations away and chance will practically never fail the test.
            EXPECT_GT(ones[static_cast<size_t>(bit)], 700) << "bit " << bit;
            EXPECT_LT(ones[static_cast<size_t>(bit)], 1300) << "bit " << bit;
        }
    }
}

TEST(QMUuid, PackedChunkMatchesHandWrittenBytes)
{
    const QMUuid id = uuidHolding(counting(16, 0x10));
    const Chunk packed = id.packToRiff();
    ASSERT_EQ(packed->getChunkId(), qmFourCC("uuid"));
    EXPECT_EQ(packed->getChildCount(), 1);
    EXPECT_EQ(packed->getDataSize(), 0);
    // The inner chunk takes 24 + 16 + 4 = 44 bytes, the outer one 24 + 44 + 4 = 72. This has to
    // stop the test on a mismatch, because the buffer below holds exactly 72 bytes.
    ASSERT_EQ(packed->getPackedSize(), 72);

    // Outer: 24-byte header, the 44-byte inner chunk, no data, 4-byte slot.
    const Bytes expected = {
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'd', 'i', 'u', 'u', 72, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'd', 'i', 'u', 'u', 44, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
        0, 0, 0, 0, // inner slot
        0, 0, 0, 0, // outer slot
    };
    // 0xEE does not occur in the expected bytes, so a position that was never written shows up as
    // a difference.
    Bytes written(72, 0xEE);
    ASSERT_TRUE(packed->writeToBuffer(written.data(), false));
    EXPECT_EQ(written, expected);

    // And the same bytes read back give the same value.
    const Chunk parsed(new QMRiffPacker(expected.data(), static_cast<int32_t>(expected.size()), false));
    ASSERT_TRUE(parsed->isValid());
    QMUuid read;
    read.unpackFromRiff(parsed);
    EXPECT_EQ(bytesOf(read), counting(16, 0x10));
}

TEST(QMUuid, PackThenUnpackIntoAClearedValueGivesTheSameBytes)
{
    for (int i = 0; i < 20; ++i) {
        QMUuid source;
        source.generate();
        QMUuid target;
        // Drawing and then clearing makes the target a used object, not a freshly built one.
        target.generate();
        target.clear();
        target.unpackFromRiff(source.packToRiff());
        EXPECT_EQ(target, source);
    }
}

// One input for unpackFromRiff. With takesValue the identifier must become the bytes 1 to 16,
// otherwise it must keep what it held before.
struct UnpackCase {
    const char* label;
    Chunk outer;
    bool takesValue;
};

TEST(QMUuid, UnpackTakesOnlyAFullFirstInnerChunk)
{
    const int32_t uuid = QMUuid::kChunkId;
    // Children with another id are passed over, and ids differ by letter case. The first child
    // with the right id decides alone: if it is too short, a full one behind it is not tried.
    const std::vector<UnpackCase> cases = {
        {"sixteen bytes", outerWith({chunkWithData(uuid, counting(16, 1))}), true},
        {"longer data: the first sixteen", outerWith({chunkWithData(uuid, counting(40, 1))}), true},
        {"after a child of another id", outerWith({chunkWithData(qmFourCC("uuiD"), counting(16, 9)),
                                                   chunkWithData(uuid, counting(16, 1))}),
         true},
        {"empty pointer", Chunk(), false},
        {"no children", outerWith({}), false},
        {"only another id", outerWith({chunkWithData(qmFourCC("UUID"), counting(16, 1))}), false},
        {"fifteen bytes", outerWith({chunkWithData(uuid, counting(15, 1))}), false},
        {"no data", outerWith({Chunk(new QMRiffPacker(uuid))}), false},
        {"short first, full second", outerWith({chunkWithData(uuid, counting(8, 1)),
                                                chunkWithData(uuid, counting(16, 1))}),
         false},
        {"the inner chunk one level too deep", outerWith({outerWith({chunkWithData(uuid, counting(16, 1))})}),
         false},
    };
    // These bytes share no value with the data in the cases and are not zero, so kept, replaced
    // and cleared identifiers can be told apart.
    const Bytes before = counting(16, 0xA0);
    for (const UnpackCase& row : cases) {
        QMUuid id = uuidHolding(before);
        id.unpackFromRiff(row.outer);
        EXPECT_EQ(bytesOf(id), row.takesValue ? counting(16, 1) : before) << row.label;
    }
}

TEST(QMUuid, CurrentCalendarTimeIsTheCLibraryClock)
{
    // The clock may tick between two calls, so the value is held between two readings instead of
    // being compared for equality.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = QMUuid::currentCalendarTime();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}
