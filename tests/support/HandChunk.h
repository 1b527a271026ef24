#pragma once
// Chunk trees written out by hand, in the container's current form, encoded here from its
// layout and not by the container: "QMRF" as a little-endian word (stored F R M Q), format
// 1.4, no checksum flag, the id as a little-endian word (its four characters reversed),
// total size, data size, child count, the children, the data, and a checksum slot left
// zero. Tests compare what the writers pack with these bytes, and feed them to the readers.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/LittleEndianBytes.h"

namespace velmora_test {

// The 24-byte header of a chunk of total bytes in all (the header and the checksum slot
// included) with dataLength bytes of data and that many children.
inline void appendHandHeader(Bytes& out, const std::string& id, uint32_t total, uint32_t dataLength,
                             uint32_t children)
{
    out.insert(out.end(), {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00});
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(id[static_cast<size_t>(i)]));
    quillmere::appendLE<uint32_t>(out, total);
    quillmere::appendLE<uint32_t>(out, dataLength);
    quillmere::appendLE<uint32_t>(out, children);
}

// A whole chunk from its pieces: the header, the children's bytes one after another, the
// data, and the zero checksum slot.
inline Bytes handChunkBytes(const std::string& id, const std::vector<Bytes>& children = {}, const Bytes& data = {})
{
    Bytes body;
    for (const Bytes& child : children)
        body.insert(body.end(), child.begin(), child.end());
    body.insert(body.end(), data.begin(), data.end());
    Bytes out;
    appendHandHeader(out, id, static_cast<uint32_t>(24 + body.size() + 4), static_cast<uint32_t>(data.size()),
                     static_cast<uint32_t>(children.size()));
    out.insert(out.end(), body.begin(), body.end());
    quillmere::appendLE<uint32_t>(out, 0);
    return out;
}

struct HandChunk {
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
