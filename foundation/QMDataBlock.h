#pragma once
// Growable byte block. Appends that do not fit the spare capacity are queued as pieces
// and copied behind the used bytes in one step (consolidation) when the bytes are next
// needed, so the logical content is always the used bytes followed by the pieces in order.
// A block has no lock: threads that share one guard it themselves. Appends and
// consolidation may allocate, so the audio thread only reads blocks built beforehand.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMDataBlock : public QMObject {
public:
    static constexpr int32_t kChunkId = qmFourCC("dblk");

    // One queued append: either the caller's memory (read at consolidation) or our own copy.
    struct QMAppendedDataBlock {
        virtual ~QMAppendedDataBlock() = default;
        const uint8_t* borrowedData = nullptr;
        uint8_t* ownedData = nullptr;
        int32_t length = 0;
        bool ownsData = false;
    };

    QMDataBlock();
    QMDataBlock(const void* bytes, int32_t length);
    explicit QMDataBlock(int32_t capacity);
    // A copy holds the source's used bytes only; queued pieces are not part of it.
    QMDataBlock(const QMDataBlock& other);
    // Takes the other block's identifier, active flag and whole logical content (used
    // bytes and queued pieces) as a copy of its own, so the two never share memory.
    QMDataBlock& operator=(const QMDataBlock& other);
    ~QMDataBlock() override;

    QMDataBlock* clone() const override { return new QMDataBlock(*this); }
    const char* getClassName() const override { return "QMDataBlock"; }
    int32_t getTypeId() const override { return 0xC00003; }

    // The caller's memory must stay valid until the next consolidation or clear.
    virtual void appendBorrowed(const void* bytes, int32_t length);
    virtual void appendCopy(const void* bytes, int32_t length);
    virtual void appendZeros(int32_t length);
    // Consolidates; 0 uses the whole capacity, 0 < length <= capacity sets the used length,
    // a larger length answers null and changes nothing.
    virtual uint8_t* getBuffer(int32_t length);
    // Address of frame index; framesLeft (when asked for) receives the whole frames at and
    // behind it, and the answer is null when there is not one.
    virtual uint8_t* getFrame(int32_t index, int32_t frameSize, int32_t* framesLeft);
    virtual int32_t getTotalLength() const;
    virtual int32_t getCapacity() const { return capacity; }
    // Copies count frames out of / into the used bytes taken as a ring, starting at frame index.
    virtual void readCircular(void* out, int32_t index, int32_t count, int32_t frameSize) const;
    virtual void writeCircular(const void* in, int32_t index, int32_t count, int32_t frameSize);
    virtual void fillZeros();
    virtual void clear(bool releaseBuffer);

    void consolidate();
    void resetWithCapacity(int32_t newCapacity);
    int32_t getUsedLength() const { return usedLength; }
    int32_t getPendingLength() const { return pendingLength; }

    QMSmartPtr<QMRiffPacker> packToRiff();
    // Loads any chunk's data bytes; an empty pointer changes nothing.
    void unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk);

private:
    void queuePiece(const uint8_t* borrowed, uint8_t* owned, int32_t length);
    // Room for length more bytes at the end of the buffer, counted as used at once; null
    // when pieces are queued or the buffer lacks the room (the bytes are queued then).
    uint8_t* takeDirectRoom(int32_t length);
    void ringCopy(uint8_t* ringOut, const uint8_t* ringIn, uint8_t* out, const uint8_t* in, int32_t index,
                  int32_t count, int32_t frameSize) const;

    uint8_t* buffer = nullptr;
    int32_t usedLength = 0;
    int32_t capacity = 0;
    QMVector<QMAppendedDataBlock> pendingPieces;
    int32_t pendingLength = 0;
};

} // namespace quillmere
