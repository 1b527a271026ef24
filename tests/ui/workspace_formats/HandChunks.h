#pragma once
// Chunk trees written out byte by byte, as the container lays them down, so the readers
// and writers of the workspace's files are checked against bytes that none of their own
// code produced. One chunk: "QMRF" stored little-endian ('F', 'R', 'M', 'Q'), the format
// word 0x0401 (01 04), 0, a checksum flag, the id little-endian, the total size, the data
// size, the child count, the children, the data, and a 4-byte checksum slot (zero unless
// the root carries its checksum).
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/QMRiffPacker.h"

namespace handchunks {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes int32s(std::initializer_list<int32_t> values)
{
    Bytes out;
    for (const int32_t value : values)
        put32(out, static_cast<uint32_t>(value));
    return out;
}

inline Bytes text(const char* characters)
{
    Bytes out;
    for (const char* c = characters; *c != 0; ++c)
        out.push_back(static_cast<uint8_t>(*c));
    return out;
}

// id is written as the four characters in reverse: the id word's low byte is its last.
inline Bytes chunk(const char (&id)[5], const Bytes& data, std::initializer_list<Bytes> children = {})
{
    Bytes out = {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00};
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(id[i]));
    uint32_t total = 24 + static_cast<uint32_t>(data.size()) + 4;
    for (const Bytes& child : children)
        total += static_cast<uint32_t>(child.size());
    put32(out, total);
    put32(out, static_cast<uint32_t>(data.size()));
    put32(out, static_cast<uint32_t>(children.size()));
    for (const Bytes& child : children)
        out.insert(out.end(), child.begin(), child.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(out, 0);
    return out;
}

// The root with its checksum flag set and its checksum in the last slot.
inline Bytes withChecksum(Bytes root)
{
    root[7] = 1;
    const uint32_t sum = quillmere::computeRiffChecksum(root.data(), root.size() - 4);
    root.resize(root.size() - 4);
    put32(root, sum);
    return root;
}

} // namespace handchunks
