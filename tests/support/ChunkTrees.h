#pragma once
// Chunk trees for the tests, made with the container itself: data chunks from literal bytes,
// list chunks from children (ids as numbers or as their four characters), and the bytes of
// a chunk or of its packed form.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "support/LittleEndianBytes.h"

namespace velmora_test {

using Chunk = quillmere::QMSmartPtr<quillmere::QMRiffPacker>;

inline Chunk dataChunk(int32_t id, const Bytes& bytes = {})
{
    return Chunk(new quillmere::QMRiffPacker(id, bytes.data(), static_cast<int32_t>(bytes.size())));
}

inline Chunk dataChunk(const char (&id)[5], const Bytes& bytes = {})
{
    return dataChunk(quillmere::qmFourCC(id), bytes);
}

inline Chunk listChunk(int32_t id, const std::vector<Chunk>& children)
{
    Chunk list(new quillmere::QMRiffPacker(id));
    for (const Chunk& child : children)
        list->addChild(child);
    return list;
}

inline Chunk listChunk(int32_t id, std::initializer_list<Chunk> children = {})
{
    return listChunk(id, std::vector<Chunk>(children));
}

inline Chunk listChunk(const char (&id)[5], const std::vector<Chunk>& children)
{
    return listChunk(quillmere::qmFourCC(id), children);
}

inline Chunk listChunk(const char (&id)[5], std::initializer_list<Chunk> children = {})
{
    return listChunk(quillmere::qmFourCC(id), std::vector<Chunk>(children));
}

// A chunk's own data bytes; none for an empty chunk or pointer.
inline Bytes chunkData(const Chunk& chunk)
{
    if (!chunk || chunk->getData() == nullptr)
        return Bytes();
    return Bytes(chunk->getData(), chunk->getData() + chunk->getDataSize());
}

// The chunk packed in the current form without a checksum.
inline Bytes packed(const Chunk& chunk)
{
    Bytes bytes(static_cast<size_t>(chunk->getPackedSize()));
    chunk->writeToBuffer(bytes.data(), false);
    return bytes;
}

} // namespace velmora_test
