#pragma once
// Bytes for hand-written chunks and blocks: numbers laid out least significant byte first,
// as every stored form keeps them. Built on the foundation's byte order helpers, which
// their own test checks against bytes written out literally.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/QMByteOrder.h"

namespace velmora_test {

using Bytes = std::vector<uint8_t>;

// The values one after another, each in the width of T.
template <typename T>
Bytes leBytes(std::initializer_list<T> values)
{
    Bytes bytes;
    for (T value : values)
        quillmere::appendLE<T>(bytes, value);
    return bytes;
}

inline Bytes int32Bytes(std::initializer_list<int32_t> values)
{
    return leBytes<int32_t>(values);
}

// Doubles as a chunk stores them: IEEE bits, least significant byte first.
inline Bytes doubleBytes(std::initializer_list<double> values)
{
    return leBytes<double>(values);
}

} // namespace velmora_test
