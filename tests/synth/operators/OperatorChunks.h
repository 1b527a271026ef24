#pragma once
// Builders of hand-written operator chunks for the operator tests: data chunks from literal
// bytes and list chunks from children.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace velmora_test {

using Bytes = std::vector<uint8_t>;
using Chunk = quillmere::QMSmartPtr<quillmere::QMRiffPacker>;

inline Chunk dataChunk(int32_t id, const Bytes& bytes)
{
    return Chunk(new quillmere::QMRiffPacker(id, bytes.data(), static_cast<int32_t>(bytes.size())));
}

inline Chunk listChunk(int32_t id, std::initializer_list<Chunk> children)
{
    Chunk list(new quillmere::QMRiffPacker(id));
    for (const Chunk& child : children)
        list->addChild(child);
    return list;
}

inline Bytes chunkData(const Chunk& chunk)
{
    if (!chunk || chunk->getData() == nullptr)
        return Bytes();
    return Bytes(chunk->getData(), chunk->getData() + chunk->getDataSize());
}

inline Bytes packed(const Chunk& chunk)
{
    Bytes bytes(static_cast<size_t>(chunk->getPackedSize()));
    chunk->writeToBuffer(bytes.data(), false);
    return bytes;
}

} // namespace velmora_test
