/*
 * Keeps one heap buffer and a queue of appended pieces, joining them only when the bytes are
 * needed. An append tries the spare capacity first and is queued otherwise; once a piece waits,
 * later appends queue behind it, which keeps the order. Handing out the buffer or a frame,
 * circular writes, zero filling, packing and unpacking consolidate first, whereas circular reads
 * and the copy constructor see the used bytes alone.
 */
#include "foundation/QMDataBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace quillmere {

namespace {

// Logical lengths are int32; an append that would pass that limit is an out-of-memory case.
int32_t checkedSum(int64_t a, int64_t b)
{
    // The operands are already 64 bits wide, so two int32 lengths cannot overflow before the test.
    const int64_t sum = a + b;
    if (sum > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<int32_t>(sum);
}

} // namespace

QMDataBlock::QMDataBlock() = default;

QMDataBlock::QMDataBlock(const void* bytes, int32_t length)
{
    // A length of 0 or less leaves the block empty and without a buffer; a null source with a
    // positive length gives that many zero bytes.
    if (length > 0) {
        buffer = new uint8_t[static_cast<size_t>(length)];
        if (bytes != nullptr)
            std::memcpy(buffer, bytes, static_cast<size_t>(length));
        else
            std::memset(buffer, 0, static_cast<size_t>(length));
        usedLength = capacity = length;
    }
}

QMDataBlock::QMDataBlock(int32_t initialCapacity)
{
    // Only the capacity is set. The bytes are uninitialised and the used length stays 0, so
    // appends fill the buffer from its start.
    if (initialCapacity > 0) {
        buffer = new uint8_t[static_cast<size_t>(initialCapacity)];
        capacity = initialCapacity;
    }
}

QMDataBlock::QMDataBlock(const QMDataBlock& other)
    : QMObject(other)
{
    // The copy is sized to the used bytes, not to the source's capacity, so it has no spare room
    // and its first append is queued.
    if (other.usedLength > 0) {
        buffer = new uint8_t[static_cast<size_t>(other.usedLength)];
        std::memcpy(buffer, other.buffer, static_cast<size_t>(other.usedLength));
        usedLength = capacity = other.usedLength;
    }
}

QMDataBlock& QMDataBlock::operator=(const QMDataBlock& other)
{
    if (this == &other)
        return *this;
    // Build the new content first so a failed allocation leaves this block as it was.
    const int32_t total = other.getTotalLength();
    uint8_t* copy = total > 0 ? new uint8_t[static_cast<size_t>(total)] : nullptr;
    int32_t offset = 0;
    if (other.usedLength > 0) {
        std::memcpy(copy, other.buffer, static_cast<size_t>(other.usedLength));
        offset = other.usedLength;
    }
    // Pieces follow in queue order: 4 used bytes and pieces of 3 and 2 land at offsets 0, 4 and 7,
    // making 9 in total.
    for (const QMAppendedDataBlock& piece : other.pendingPieces) {
        const uint8_t* source = piece.borrowedData != nullptr ? piece.borrowedData : piece.ownedData;
        if (piece.length > 0 && source != nullptr)
            std::memcpy(copy + offset, source, static_cast<size_t>(piece.length));
        offset += piece.length;
    }
    // This block's own queued pieces are dropped here too, without being read.
    clear(true);
    buffer = copy;
    usedLength = capacity = total;
    QMObject::operator=(other);
    setId(other.getId());
    return *this;
}

QMDataBlock::~QMDataBlock()
{
    clear(true);
}

uint8_t* QMDataBlock::takeDirectRoom(int32_t length)
{
    // Queued pieces must come before newer bytes, so direct writing is refused while one waits,
    // even if the room would do. With capacity 10 and 6 used, 4 more bytes fit and 5 do not.
    if (pendingPieces.count() != 0 || length > capacity - usedLength)
        return nullptr;
    uint8_t* room = buffer + usedLength;
    usedLength += length;
    return room;
}

void QMDataBlock::queuePiece(const uint8_t* borrowed, uint8_t* owned, int32_t length)
{
    QMAppendedDataBlock piece;
    piece.borrowedData = borrowed;
    piece.ownedData = owned;
    piece.length = length;
    piece.ownsData = owned != nullptr;
    try {
        pendingPieces.add(piece);
    } catch (...) {
        // Nothing else holds the owned bytes yet, so they are freed before the exception goes on.
        // The pending length is raised only after a successful add and so still matches the queue.
        delete[] owned;
        throw;
    }
    pendingLength += length;
}

void QMDataBlock::appendBorrowed(const void* bytes, int32_t length)
{
    if (bytes == nullptr || length <= 0)
        return;
    // Called only for its exception, thrown before any state has changed.
    checkedSum(getTotalLength(), length);
    if (uint8_t* room = takeDirectRoom(length)) {
        // The bytes may be this block's own (memmove: they may overlap the target).
        std::memmove(room, bytes, static_cast<size_t>(length));
        return;
    }
    // Only the address is stored, so changes the caller makes to these bytes before consolidation
    // end up in the block.
    queuePiece(static_cast<const uint8_t*>(bytes), nullptr, length);
}

void QMDataBlock::appendCopy(const void* bytes, int32_t length)
{
    if (bytes == nullptr || length <= 0)
        return;
    checkedSum(getTotalLength(), length);
    if (uint8_t* room = takeDirectRoom(length)) {
        std::memmove(room, bytes, static_cast<size_t>(length));
        return;
    }
    // Copying at once lets the caller change or free its memory as soon as this call returns.
    uint8_t* own = new uint8_t[static_cast<size_t>(length)];
    std::memcpy(own, bytes, static_cast<size_t>(length));
    queuePiece(nullptr, own, length);
}

void QMDataBlock::appendZeros(int32_t length)
{
    if (length <= 0)
        return;
    checkedSum(getTotalLength(), length);
    if (uint8_t* room = takeDirectRoom(length)) {
        std::memset(room, 0, static_cast<size_t>(length));
        return;
    }
    // The empty parentheses zero the new bytes.
    uint8_t* own = new uint8_t[static_cast<size_t>(length)]();
    queuePiece(nullptr, own, length);
}

void QMDataBlock::consolidate()
{
    if (pendingPieces.count() == 0)
        return;
    const int32_t total = checkedSum(usedLength, pendingLength);
    // A borrowed piece may point into this block's own bytes (a block appending a part of
    // itself), so the old buffer is freed only after every piece has been read.
    uint8_t* retired = nullptr;
    // Growth goes to the exact total, leaving no spare room, so the next append is queued again.
    // When the total fits, the pieces are moved into the existing buffer and no memory is
    // allocated.
    if (total > capacity) {
        uint8_t* grown = new uint8_t[static_cast<size_t>(total)];
        if (usedLength > 0)
            std::memcpy(grown, buffer, static_cast<size_t>(usedLength));
        retired = buffer;
        buffer = grown;
        capacity = total;
    }
    for (QMAppendedDataBlock& piece : pendingPieces) {
        const uint8_t* source = piece.borrowedData != nullptr ? piece.borrowedData : piece.ownedData;
        // memmove: a borrowed piece from this buffer's spare bytes may overlap the target.
        std::memmove(buffer + usedLength, source, static_cast<size_t>(piece.length));
        // Moving the end forward after each piece gives the next one its target.
        usedLength += piece.length;
        if (piece.ownsData)
            delete[] piece.ownedData;
        // Nothing of the piece outlives this step: no pointer into borrowed memory remains.
        piece.ownedData = nullptr;
        piece.borrowedData = nullptr;
    }
    delete[] retired;
    pendingPieces.clear();
    pendingLength = 0;
}

uint8_t* QMDataBlock::getBuffer(int32_t length)
{
    consolidate();
    if (length < 0 || length > capacity)
        return nullptr;
    // Shortening only moves the end: the bytes behind it stay in the buffer. Lengthening does not
    // initialise the bytes it adds.
    usedLength = length == 0 ? capacity : length;
    return buffer;
}

uint8_t* QMDataBlock::getFrame(int32_t index, int32_t frameSize, int32_t* framesLeft)
{
    consolidate();
    // Every refusal still answers framesLeft, so a caller never reads it uninitialised.
    if (frameSize <= 0 || index < 0) {
        if (framesLeft != nullptr)
            *framesLeft = 0;
        return nullptr;
    }
    // Widened before multiplying, since index times frame size can exceed 32 bits.
    const int64_t offset = static_cast<int64_t>(index) * frameSize;
    // Whole frames only, cut toward zero: with 10 used bytes and frames of 4, index 0 leaves 2,
    // index 2 leaves 0 and index 4 gives -1.
    const int64_t left = (static_cast<int64_t>(usedLength) - offset) / frameSize;
    if (framesLeft != nullptr)
        *framesLeft = static_cast<int32_t>(std::max<int64_t>(left, std::numeric_limits<int32_t>::min()));
    if (offset > capacity || (framesLeft != nullptr && left < 1))
        return nullptr;
    return buffer == nullptr ? nullptr : buffer + offset;
}

int32_t QMDataBlock::getTotalLength() const
{
    // The sum cannot overflow, because each append checks it before adding.
    return usedLength + pendingLength;
}

// Serves both directions: with ringOut set, bytes go from in to the ring; otherwise they go from
// ringIn to out. The caller passes null for the pair it does not use.
void QMDataBlock::ringCopy(uint8_t* ringOut, const uint8_t* ringIn, uint8_t* out, const uint8_t* in,
                           int32_t index, int32_t count, int32_t frameSize) const
{
    const int64_t ring = usedLength;
    const int64_t total = static_cast<int64_t>(count) * frameSize;
    // An empty ring must stop here, as the modulo below would divide by zero.
    if (ring < 1 || count <= 0 || frameSize <= 0 || total < 1 || index < 0)
        return;
    int64_t position = (static_cast<int64_t>(index) * frameSize) % ring;
    int64_t moved = 0;
    while (moved < total) {
        // Each run ends at the ring's end or the request's. With a ring of 10 bytes, frames of 4,
        // index 2 and count 2, the position starts at 8 and the runs are 2 and 6 bytes. A request
        // longer than the ring goes round again, so reads repeat bytes and writes replace earlier
        // ones.
        const int64_t run = std::min(ring - position, total - moved);
        if (ringOut != nullptr)
            std::memcpy(ringOut + position, in + moved, static_cast<size_t>(run));
        else
            std::memcpy(out + moved, ringIn + position, static_cast<size_t>(run));
        moved += run;
        position = 0;
    }
}

void QMDataBlock::readCircular(void* out, int32_t index, int32_t count, int32_t frameSize) const
{
    if (out == nullptr)
        return;
    // This const method cannot consolidate, so queued pieces are not part of the ring it reads.
    ringCopy(nullptr, buffer, static_cast<uint8_t*>(out), nullptr, index, count, frameSize);
}

void QMDataBlock::writeCircular(const void* in, int32_t index, int32_t count, int32_t frameSize)
{
    // Joins the pieces first so that the ring being written includes them.
    consolidate();
    if (in == nullptr)
        return;
    ringCopy(buffer, nullptr, nullptr, static_cast<const uint8_t*>(in), index, count, frameSize);
}

void QMDataBlock::fillZeros()
{
    // Consolidating first empties the queue and may enlarge the capacity, all of which then counts
    // as used zeros.
    consolidate();
    if (buffer != nullptr)
        std::memset(buffer, 0, static_cast<size_t>(capacity));
    usedLength = capacity;
}

void QMDataBlock::clear(bool releaseBuffer)
{
    // Borrowed pieces belong to the caller and are only forgotten. Without releaseBuffer the
    // capacity survives, so later appends can fill it without allocating.
    for (QMAppendedDataBlock& piece : pendingPieces)
        if (piece.ownsData)
            delete[] piece.ownedData;
    pendingPieces.clear();
    pendingLength = 0;
    usedLength = 0;
    if (releaseBuffer) {
        delete[] buffer;
        buffer = nullptr;
        capacity = 0;
    }
}

void QMDataBlock::resetWithCapacity(int32_t newCapacity)
{
    consolidate();
    // The capacity never shrinks here. Old bytes are not carried over, since the used length
    // returns to 0, and allocating before freeing keeps the old buffer valid if the allocation
    // throws.
    if (newCapacity > capacity) {
        uint8_t* fresh = new uint8_t[static_cast<size_t>(newCapacity)];
        delete[] buffer;
        buffer = fresh;
        capacity = newCapacity;
    }
    usedLength = 0;
}

QMSmartPtr<QMRiffPacker> QMDataBlock::packToRiff()
{
    consolidate();
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kChunkId, buffer, usedLength > 0 ? usedLength : 0));
}

void QMDataBlock::unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (chunk.isNull())
        return;
    // Empties the queue, so that old pieces cannot end up behind the loaded bytes.
    consolidate();
    const int32_t size = chunk->getDataSize();
    if (size > capacity) {
        uint8_t* fresh = new uint8_t[static_cast<size_t>(size)];
        delete[] buffer;
        buffer = fresh;
        capacity = size;
    }
    if (size > 0)
        std::memcpy(buffer, chunk->getData(), static_cast<size_t>(size));
    usedLength = size > 0 ? size : 0;
}

} // namespace quillmere
