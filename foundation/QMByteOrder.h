#pragma once
// Numbers in stored chunks, blocks and files are little-endian whatever the host: these
// read and write them a byte at a time, so neither the host's byte order nor the alignment
// of the bytes matters. The type names the width: readLE<int32_t> reads four bytes,
// writeLE<double> writes the eight bytes of the value's IEEE 754 form.
// Any thread: nothing here allocates except appendLE, which grows its vector.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quillmere {

namespace byteorder_detail {

// The unsigned integer of T's width, which the bytes are shifted through.
template <typename T>
struct Word {
    static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, "only numbers have a byte order");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "no word of this width");
    using type = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
};

// Keeps the value parameter out of deduction, so every call names the width it writes.
template <typename T>
struct Named {
    using type = T;
};

} // namespace byteorder_detail

template <typename T>
inline T readLE(const uint8_t* bytes)
{
    using W = typename byteorder_detail::Word<T>::type;
    W word = 0;
    for (size_t i = 0; i < sizeof(W); ++i)
        word = static_cast<W>(word | static_cast<W>(static_cast<W>(bytes[i]) << (8 * i)));
    T value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

template <typename T>
inline void writeLE(uint8_t* bytes, typename byteorder_detail::Named<T>::type value)
{
    using W = typename byteorder_detail::Word<T>::type;
    W word;
    std::memcpy(&word, &value, sizeof word);
    for (size_t i = 0; i < sizeof(W); ++i)
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

template <typename T>
inline void appendLE(std::vector<uint8_t>& out, typename byteorder_detail::Named<T>::type value)
{
    uint8_t bytes[sizeof(T)];
    writeLE<T>(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

} // namespace quillmere
