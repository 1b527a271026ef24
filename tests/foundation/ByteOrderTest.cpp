// Little-endian reads and writes against bytes written out by hand, so every reader and
// test buffer built on them rests on a checked layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/QMByteOrder.h"

using quillmere::appendLE;
using quillmere::readLE;
using quillmere::writeLE;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes at an odd offset inside a guarded buffer, so a write of the wrong width or at the
// wrong place shows in the guard bytes, and an aligned-only access would be exercised.
template <typename T>
Bytes writtenAtOddOffset(T value)
{
    Bytes buffer(sizeof(T) + 2, 0xEE);
    writeLE<T>(buffer.data() + 1, value);
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);
    return Bytes(buffer.begin() + 1, buffer.end() - 1);
}

template <typename T>
void expectLayout(T value, const Bytes& expected)
{
    SCOPED_TRACE(::testing::Message() << "value " << +value);
    ASSERT_EQ(expected.size(), sizeof(T));
    EXPECT_EQ(writtenAtOddOffset<T>(value), expected);

    Bytes shifted(1, 0x5A);
    shifted.insert(shifted.end(), expected.begin(), expected.end());
    const T read = readLE<T>(shifted.data() + 1);
    EXPECT_EQ(std::memcmp(&read, &value, sizeof value), 0);

    Bytes appended = {0x01};
    appendLE<T>(appended, value);
    Bytes expectedAppended = {0x01};
    expectedAppended.insert(expectedAppended.end(), expected.begin(), expected.end());
    EXPECT_EQ(appended, expectedAppended);
}

TEST(ByteOrder, IntegersStoreTheLeastSignificantByteFirst)
{
    expectLayout<uint8_t>(0xA7, {0xA7});
    expectLayout<uint16_t>(0x1234, {0x34, 0x12});
    expectLayout<uint16_t>(0xFF00, {0x00, 0xFF});
    expectLayout<int16_t>(-2, {0xFE, 0xFF});
    expectLayout<uint32_t>(0x12345678u, {0x78, 0x56, 0x34, 0x12});
    expectLayout<uint32_t>(0x80000001u, {0x01, 0x00, 0x00, 0x80});
    expectLayout<int32_t>(-1, {0xFF, 0xFF, 0xFF, 0xFF});
    expectLayout<int32_t>(std::numeric_limits<int32_t>::min(), {0x00, 0x00, 0x00, 0x80});
    expectLayout<int32_t>(1000, {0xE8, 0x03, 0x00, 0x00});
    expectLayout<uint64_t>(0x0102030405060708ull, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
    expectLayout<uint64_t>(0xF000000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0xF0});
    expectLayout<int64_t>(-256, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

TEST(ByteOrder, FloatingPointStoresItsIeeeFormLeastSignificantByteFirst)
{
    expectLayout<double>(1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    expectLayout<double>(-2.5, {0, 0, 0, 0, 0, 0, 0x04, 0xC0});
    expectLayout<double>(0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F});
    expectLayout<double>(-0.0, {0, 0, 0, 0, 0, 0, 0, 0x80});
    expectLayout<float>(1.0f, {0x00, 0x00, 0x80, 0x3F});
    expectLayout<float>(-0.75f, {0x00, 0x00, 0x40, 0xBF});
}

TEST(ByteOrder, NotANumberKeepsItsPayloadThroughARoundTrip)
{
    // A signalling payload that a float conversion on the way would quieten.
    const Bytes stored = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F};
    const double value = readLE<double>(stored.data());
    EXPECT_TRUE(std::isnan(value));
    uint8_t again[8];
    writeLE<double>(again, value);
    EXPECT_EQ(Bytes(again, again + 8), stored);
}

TEST(ByteOrder, TheNamedWidthDecidesHowManyBytesAreWritten)
{
    // An int argument is converted to the named type, never written at its own width.
    Bytes out;
    appendLE<uint16_t>(out, 0x0102);
    appendLE<int64_t>(out, -3);
    appendLE<uint8_t>(out, 0x7F);
    EXPECT_EQ(out, (Bytes{0x02, 0x01, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
}

} // namespace
