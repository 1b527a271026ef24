#pragma once
// Chunk trees written out by hand, in the container's current form, encoded here from its
// layout and not by the container: "QMRF" as a little-endian word (stored F R M Q), format
// 1.4, no checksum flag, the id as a little-endian word (its four characters reversed),
// total size, data size, child count, the children, the data, and a checksum slot left
// zero. Tests compare what the writers pack with these bytes, and feed them to the readers.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/LittleEndianBytes.h"

namespace velmora_test {

// The 24-byte header of a chunk of total bytes in all (the header and the checksum slot
// included) with dataLength bytes of data and that many children.
inline Bytes handHeader(const std::string& id, uint32_t total, uint32_t dataLength, uint32_t children)
{
    Bytes header = {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00};
    for (int i = 3; i >= 0; --i)
        header.push_back(static_cast<uint8_t>(id[static_cast<size_t>(i)]));
    quillmere::appendLE<uint32_t>(header, total);
    quillmere::appendLE<uint32_t>(header, dataLength);
    quillmere::appendLE<uint32_t>(header, children);
    return header;
}

inline void appendHandHeader(Bytes& out, const std::string& id, uint32_t total, uint32_t dataLength,
                             uint32_t children)
{
    const Bytes header = handHeader(id, total, dataLength, children);
    out.insert(out.end(), header.begin(), header.end());
}

// A whole chunk from its pieces: the header, the children's bytes one after another, the
// data, and the zero checksum slot.
inline Bytes handChunkBytes(const std::string& id, const std::vector<Bytes>& children = {}, const Bytes& data = {})
{
    size_t bodySize = data.size();
    for (const Bytes& child : children)
        bodySize += child.size();
    Bytes out = handHeader(id, static_cast<uint32_t>(24 + bodySize + 4), static_cast<uint32_t>(data.size()),
                           static_cast<uint32_t>(children.size()));
    for (const Bytes& child : children)
        out.insert(out.end(), child.begin(), child.end());
    out.insert(out.end(), data.begin(), data.end());
    quillmere::appendLE<uint32_t>(out, 0);
    return out;
}

struct HandChunk {
    HandChunk() = default;
    HandChunk(std::string chunkId, Bytes chunkData = {}, std::vector<HandChunk> chunkChildren = {},
              Bytes packedElsewhere = {})
        : id(std::move(chunkId)), data(std::move(chunkData)), children(std::move(chunkChildren)),
          packed(std::move(packedElsewhere))
    {
    }

    std::string id;
    Bytes data;
    std::vector<HandChunk> children;
    Bytes packed; // a whole chunk packed elsewhere, taken as it is

    Bytes bytes() const
    {
        if (!packed.empty())
            return packed;
        std::vector<Bytes> childBytes;
        for (const HandChunk& child : children)
            childBytes.push_back(child.bytes());
        return handChunkBytes(id, childBytes, data);
    }

    // The first child with that id; null when there is none.
    HandChunk* find(const char* childId)
    {
        for (HandChunk& child : children)
            if (child.id == childId)
                return &child;
        return nullptr;
    }

    // Takes out every child with that id.
    void drop(const char* childId)
    {
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [childId](const HandChunk& c) { return c.id == childId; }),
                       children.end());
    }
};

} // namespace velmora_test
