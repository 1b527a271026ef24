#include "foundation/QMRiffPacker.h"

#include <cstring>

#include "foundation/QMByteOrder.h"

namespace quillmere {

namespace {

constexpr uint32_t kChecksumModulus = 0x7FFFFFF;
constexpr uint32_t kChecksumPositionModulus = 32767;
constexpr int64_t kMinimumParseLength = 16;
constexpr int64_t kCurrentHeader = QMRiffPacker::kHeaderSize;
constexpr int64_t kCurrentSlot = QMRiffPacker::kChecksumSize;
constexpr int64_t kCurrentMinimumChunk = kCurrentHeader + kCurrentSlot; // 28
constexpr int64_t kLegacyHeader = 12;
constexpr int64_t kLargestPackedSize = 0x7FFFFFFF; // the parser takes int32 lengths

} // namespace

uint32_t computeRiffChecksum(const uint8_t* bytes, uint64_t length)
{
    if (bytes == nullptr)
        return 0;
    uint32_t h = 0;
    uint32_t position = 0; // i mod 32767, kept incrementally
    for (uint64_t i = 0; i < length; ++i) {
        // The byte as a signed 8-bit value extended to 32 bits, in unsigned arithmetic so
        // that the shift and the additions wrap modulo 2^32 as defined behaviour.
        const uint32_t byte = bytes[i];
        const uint32_t extended = (byte & 0x80u) != 0 ? (byte | 0xFFFFFF00u) : byte;
        h += (extended << (i & 7)) + position;
        if (h >= kChecksumModulus)
            h %= kChecksumModulus;
        if (++position == kChecksumPositionModulus)
            position = 0;
    }
    return h;
}

// ---------------------------------------------------------------------------------------
// Construction

QMRiffPacker::QMRiffPacker(int32_t id)
    : chunkId(id)
{
}

QMRiffPacker::QMRiffPacker(int32_t id, const void* bytes, int32_t length)
    : chunkId(id)
{
    if (length > 0)
        setData(bytes, length);
}

QMRiffPacker::QMRiffPacker(int32_t id, int32_t length)
    : chunkId(id)
{
    // The array is allocated even for a length of 0.
    const int32_t size = length > 0 ? length : 0;
    data = new uint8_t[static_cast<size_t>(size)]();
    dataSize = size;
}

QMRiffPacker::QMRiffPacker(const uint8_t* bytes, int32_t length, bool verifyChecksum)
    : QMRiffPacker(bytes, static_cast<int64_t>(length), verifyChecksum, 1)
{
}

QMRiffPacker::QMRiffPacker(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth)
    : valid(false)
{
    parse(bytes, length, verifyChecksum, depth);
}

QMRiffPacker::QMRiffPacker(const QMRiffPacker& other)
    : QMObject(other), chunkId(other.chunkId)
{
    // Children first, then the data: if an allocation throws, the members built so far
    // are released by their own destructors and nothing leaks.
    children.reserve(other.children.count());
    for (const QMSmartPtr<QMRiffPacker>& child : other.children)
        if (child)
            children.add(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(*child)));
    if (other.data != nullptr) {
        data = new uint8_t[static_cast<size_t>(other.dataSize)];
        if (other.dataSize > 0)
            std::memcpy(data, other.data, static_cast<size_t>(other.dataSize));
        dataSize = other.dataSize;
    }
    valid = true;
}

QMRiffPacker::~QMRiffPacker()
{
    delete[] data;
}

void QMRiffPacker::setData(const void* bytes, int32_t length)
{
    const int32_t size = length > 0 ? length : 0;
    uint8_t* fresh = new uint8_t[static_cast<size_t>(size)]();
    if (bytes != nullptr && size > 0)
        std::memcpy(fresh, bytes, static_cast<size_t>(size));
    delete[] data;
    data = fresh;
    dataSize = size;
}

bool QMRiffPacker::makeEmptyInvalid()
{
    chunkId = 0;
    children.clear();
    delete[] data;
    data = nullptr;
    dataSize = 0;
    valid = false;
    return false;
}

// ---------------------------------------------------------------------------------------
// Queries

QMSmartPtr<QMRiffPacker> QMRiffPacker::getChild(int32_t index) const
{
    // Past the end the vector logs its range error and answers an empty pointer.
    return children.itemAt(index);
}

int32_t QMRiffPacker::countChildren(int32_t id) const
{
    int32_t found = 0;
    for (const QMSmartPtr<QMRiffPacker>& child : children)
        if (child && child->chunkId == id)
            ++found;
    return found;
}

QMSmartPtr<QMRiffPacker> QMRiffPacker::findChild(int32_t id, int32_t index) const
{
    if (index < 0)
        return {};
    for (const QMSmartPtr<QMRiffPacker>& child : children) {
        if (child && child->chunkId == id) {
            if (index == 0)
                return child;
            --index;
        }
    }
    return {};
}

QMSmartPtr<QMRiffPacker> QMRiffPacker::findDescendant(int32_t id) const
{
    for (const QMSmartPtr<QMRiffPacker>& child : children)
        if (child && child->chunkId == id)
            return child;
    for (const QMSmartPtr<QMRiffPacker>& child : children) {
        if (!child)
            continue;
        QMSmartPtr<QMRiffPacker> hit = child->findDescendant(id);
        if (hit)
            return hit;
    }
    return {};
}

void QMRiffPacker::addChild(const QMSmartPtr<QMRiffPacker>& child)
{
    if (child)
        children.add(child);
}

const uint8_t* QMRiffPacker::getData() const
{
    return dataSize > 0 ? data : nullptr;
}

int64_t QMRiffPacker::getPackedSize() const
{
    int64_t size = kCurrentHeader + (dataSize > 0 ? dataSize : 0) + kCurrentSlot;
    for (const QMSmartPtr<QMRiffPacker>& child : children)
        if (child)
            size += child->getPackedSize();
    return size;
}

int64_t QMRiffPacker::getLegacyPackedSize() const
{
    int64_t size = kLegacyHeader + (dataSize > 0 ? dataSize : 0);
    for (const QMSmartPtr<QMRiffPacker>& child : children)
        if (child)
            size += child->getLegacyPackedSize();
    return size;
}

// ---------------------------------------------------------------------------------------
// Writing (current form only)

bool QMRiffPacker::writeToBuffer(uint8_t* out, bool withChecksum) const
{
    if (out == nullptr || getPackedSize() > kLargestPackedSize)
        return false;
    writeChunk(out, withChecksum);
    return true;
}

int64_t QMRiffPacker::writeChunk(uint8_t* out, bool withChecksum) const
{
    int32_t childCount = 0;
    for (const QMSmartPtr<QMRiffPacker>& child : children)
        if (child)
            ++childCount;
    const int32_t ownData = dataSize > 0 ? dataSize : 0;

    writeLE<uint32_t>(out, static_cast<uint32_t>(kMagic));
    out[4] = 0x01; // format word 0x0401
    out[5] = 0x04;
    out[6] = 0;
    out[7] = withChecksum ? 1 : 0;
    writeLE<uint32_t>(out + 8, static_cast<uint32_t>(chunkId));
    // out + 12 (total size) is filled in once the children are written.
    writeLE<uint32_t>(out + 16, static_cast<uint32_t>(ownData));
    writeLE<uint32_t>(out + 20, static_cast<uint32_t>(childCount));

    int64_t position = kCurrentHeader;
    for (const QMSmartPtr<QMRiffPacker>& child : children)
        if (child)
            position += child->writeChunk(out + position, false);
    if (ownData > 0) {
        std::memcpy(out + position, data, static_cast<size_t>(ownData));
        position += ownData;
    }
    const int64_t total = position + kCurrentSlot;
    writeLE<uint32_t>(out + 12, static_cast<uint32_t>(total));
    // The checksum covers everything before the slot, the total included; a slot without
    // a checksum is zero-filled rather than left as the destination held it.
    const uint32_t checksum = withChecksum ? computeRiffChecksum(out, static_cast<uint64_t>(position)) : 0;
    writeLE<uint32_t>(out + position, checksum);
    return total;
}

// ---------------------------------------------------------------------------------------
// Parsing. Every field is read as unsigned 32-bit and checked against the bytes at hand
// in 64-bit arithmetic before it is used; a failed read never throws or logs.

void QMRiffPacker::parse(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth)
{
    if (bytes == nullptr || length < kMinimumParseLength || depth > kMaxDepth) {
        makeEmptyInvalid();
        return;
    }
    if (readLE<uint32_t>(bytes) == static_cast<uint32_t>(kMagic))
        valid = parseCurrent(bytes, length, verifyChecksum, depth);
    else
        valid = parseLegacy(bytes, length, verifyChecksum, depth);
}

bool QMRiffPacker::parseCurrent(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth)
{
    if (length < kCurrentHeader)
        return makeEmptyInvalid();
    const int64_t total = readLE<uint32_t>(bytes + 12);
    if (total < kCurrentMinimumChunk || total > length)
        return makeEmptyInvalid();
    const int64_t dataLength = readLE<uint32_t>(bytes + 16);
    if (dataLength > total - kCurrentMinimumChunk)
        return makeEmptyInvalid();
    if (verifyChecksum
        && computeRiffChecksum(bytes, static_cast<uint64_t>(total - kCurrentSlot)) != readLE<uint32_t>(bytes + total - kCurrentSlot))
        return makeEmptyInvalid();

    chunkId = static_cast<int32_t>(readLE<uint32_t>(bytes + 8));
    const int64_t childCount = readLE<uint32_t>(bytes + 20);
    // Each child packs to at least 28 bytes (a child in the older form counts by its
    // packed size too), and the children share what header, data and slot leave over; a
    // count that cannot fit fails before anything is allocated.
    const int64_t room = total - kCurrentMinimumChunk - dataLength;
    if (childCount > room / kCurrentMinimumChunk)
        return makeEmptyInvalid();

    children.reserve(static_cast<int>(childCount));
    int64_t consumed = kCurrentHeader; // the cursor is at bytes + consumed
    for (int64_t i = 0; i < childCount; ++i) {
        QMSmartPtr<QMRiffPacker> child(new QMRiffPacker(bytes + consumed, length - consumed, false, depth + 1));
        if (!child->valid)
            return makeEmptyInvalid();
        children.add(child);
        consumed += child->getPackedSize();
        if (consumed > total)
            return makeEmptyInvalid();
    }
    if (consumed + dataLength + kCurrentSlot != total)
        return makeEmptyInvalid();
    if (dataLength > 0)
        setData(bytes + consumed, static_cast<int32_t>(dataLength));
    return true;
}

bool QMRiffPacker::parseLegacy(const uint8_t* bytes, int64_t length, bool verifyChecksum, int depth)
{
    // Failures keep what was read before them (the id; children appended before a
    // failing child), except that the size and checksum tests reset the id to 0.
    chunkId = static_cast<int32_t>(readLE<uint32_t>(bytes));
    const int64_t size = readLE<uint32_t>(bytes + 4);
    if (size > length) {
        chunkId = 0;
        return false;
    }
    if (verifyChecksum) {
        // The checksum covers the size - 12 bytes from offset 12; a size below the header
        // names no such range and fails the same way.
        if (size < kLegacyHeader
            || computeRiffChecksum(bytes + kLegacyHeader, static_cast<uint64_t>(size - kLegacyHeader)) != readLE<uint32_t>(bytes + 8)) {
            chunkId = 0;
            return false;
        }
    }
    const int64_t childCount = readLE<uint32_t>(bytes + (verifyChecksum ? 12 : 8)); // length >= 16 here
    if (childCount * 4 >= size)
        return false;

    // Every child counts at least 12 bytes against the size, so no more than this many can
    // be read before the loop below fails: reserve no more than that for a hostile count.
    const int64_t mostChildren = size > kLegacyHeader ? (size - kLegacyHeader) / kLegacyHeader : 0;
    children.reserve(static_cast<int>(childCount < mostChildren ? childCount : mostChildren));
    int64_t consumed = kLegacyHeader; // the header counts as 12 bytes in both variants
    int64_t cursor = verifyChecksum ? kLegacyHeader + 4 : kLegacyHeader;
    for (int64_t i = 0; i < childCount; ++i) {
        if (cursor > length)
            return false;
        QMSmartPtr<QMRiffPacker> child(new QMRiffPacker(bytes + cursor, length - cursor, false, depth + 1));
        if (!child->valid)
            return false;
        children.add(child);
        const int64_t childSize = child->getLegacyPackedSize();
        consumed += childSize;
        if (consumed > size)
            return false;
        cursor += childSize;
    }
    if (consumed > size)
        return false; // a size below the 12-byte header
    const int64_t dataLength = size - consumed;
    if (dataLength > 0) {
        // In the verified variant the data part ends at size + 4.
        if (cursor + dataLength > length)
            return false;
        setData(bytes + cursor, static_cast<int32_t>(dataLength));
    }
    return true;
}

} // namespace quillmere
