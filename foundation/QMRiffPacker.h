#pragma once
// The chunk container: a tree of chunks, each with a four-character id, ordered children
// and data bytes; written in the "QMRF" form with an optional damage checksum and parsed
// back from that form or the older 12-byte-header form. Parsing never throws: a bad
// buffer gives an empty chunk whose isValid is false.
// Trees are shared between threads through QMSmartPtr and must not change while shared.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

// Four-character id with the first character in the most significant byte ("dblk" -> 0x64626C6B).
constexpr int32_t qmFourCC(const char (&text)[5])
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24)
                                | (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16)
                                | (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8)
                                | static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

// Damage check over a byte range (not a cryptographic hash).
uint32_t computeRiffChecksum(const uint8_t* bytes, uint64_t length);

class QMRiffPacker : public QMObject {
public:
    static constexpr int32_t kMagic = qmFourCC("QMRF");
    static constexpr int32_t kVersionChunkId = qmFourCC("ver ");
    static constexpr int kHeaderSize = 24;
    static constexpr int kChecksumSize = 4;
    // Deepest nesting the parser follows; deeper trees are refused as bad data so that a
    // hostile file cannot exhaust the stack.
    static constexpr int kMaxDepth = 64;

    explicit QMRiffPacker(int32_t id);
    QMRiffPacker(int32_t id, const void* data, int32_t length);
    QMRiffPacker(int32_t id, int32_t length);
    // Parses bytes in either form; isValid tells whether they were well formed. Never
    // throws (except the allocator's own failures), never logs, never reads outside
    // bytes[0, length). Trees nested deeper than kMaxDepth levels are invalid.
    QMRiffPacker(const uint8_t* bytes, int32_t length, bool verifyChecksum);
    QMRiffPacker(const QMRiffPacker& other);
    QMRiffPacker& operator=(const QMRiffPacker&) = delete;
    ~QMRiffPacker() override;

    QMRiffPacker* clone() const override { return new QMRiffPacker(*this); }
    const char* getClassName() const override { return "QMRiffPacker"; }
    void reset() override {}
    int32_t getTypeId() const override { return 0xC0000E; }
    void setActive(bool) override {}

    int32_t getChunkId() const { return chunkId; }
    void setChunkId(int32_t id) { chunkId = id; }
    bool isValid() const { return valid; }

    int32_t getChildCount() const { return children.count(); }
    QMSmartPtr<QMRiffPacker> getChild(int32_t index) const;
    int32_t countChildren(int32_t id) const;
    QMSmartPtr<QMRiffPacker> findChild(int32_t id, int32_t index = 0) const;
    QMSmartPtr<QMRiffPacker> findDescendant(int32_t id) const;
    void addChild(const QMSmartPtr<QMRiffPacker>& child);

    const uint8_t* getData() const;
    int32_t getDataSize() const { return dataSize; }

    static int32_t getRootChunkId() { return qmFourCC("RIFF"); }

    // Size in the current form: 24 + data + children + 4.
    int64_t getPackedSize() const;
    // Writes the current form into out, which holds getPackedSize() bytes, and returns
    // true. Every byte is written: checksum slots that carry no checksum (those of the
    // children, and the root's when withChecksum is false) are zero, so equal trees give
    // equal bytes. Returns false without writing when out is null or the tree packs to
    // more than 0x7FFFFFFF bytes (its size fields could not be read back).
    bool writeToBuffer(uint8_t* out, bool withChecksum) const;
    // Size under the older form's rule: 12 + data + the children's legacy sizes.
    int64_t getLegacyPackedSize() const;

private:
    // Parse entry for every chunk of a tree: depth counts the root as 1; a chunk deeper
    // than kMaxDepth is invalid.
    QMRiffPacker(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth);
    void parse(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth);
    bool parseCurrent(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth);
    bool parseLegacy(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth);
    // Writes this chunk at out and returns the number of bytes written (its packed size).
    int64_t writeChunk(uint8_t* out, bool withChecksum) const;
    // Empties the chunk (id 0, no children, no data) and marks it invalid; returns false.
    bool makeEmptyInvalid();
    // Replaces the data with a copy of length bytes (zeros when bytes is null).
    void setData(const void* bytes, int32_t length);

    int32_t chunkId = 0;
    QMVector<QMSmartPtr<QMRiffPacker>> children;
    uint8_t* data = nullptr;
    int32_t dataSize = 0;
    bool valid = true;
};

} // namespace quillmere
