#pragma once
// Audio thread: getReadPointer, consumed, getWritePointer, produced, getFill and getFree run on it (as the producer or the consumer side); none allocates, frees, locks, logs or waits. allocate, setWrapCopy, zeroData, prefill, clear and the destructor run elsewhere, only while neither side is active.
//
// A byte FIFO between one producer thread and one consumer thread that hands out
// contiguous regions to write and read in place. The producer asks getWritePointer for
// room, writes at most the count it is given and reports what it wrote with produced,
// then asks again for the part that wrapped round; the consumer does the same with
// getReadPointer and consumed.
//
// No lock: the producer alone moves the write position and the consumer alone the read
// position, and the fill count is changed only by atomic read-modify-writes (release) and
// read with acquire before a region is handed out. Bytes produced are therefore visible to
// the consumer before it can see them counted, and bytes consumed are finished with before
// the producer can see their room, so each side sees at most as much data or room as truly
// exists.
//
// With wrapCopy (off unless set; nothing in the engine sets it) the storage is twice the
// capacity and a region that runs past the end is kept contiguous by copying through the
// second half instead of being cut at the end.

#include <atomic>
#include <cstdint>
#include <memory>

namespace quillmere {

class QMCircularBuffer {
public:
    // capacity bytes (a negative capacity counts as 0), no storage yet, empty. The second
    // argument is not used.
    explicit QMCircularBuffer(int32_t capacity, int32_t unused = 0);
    QMCircularBuffer(const QMCircularBuffer&) = delete;
    QMCircularBuffer& operator=(const QMCircularBuffer&) = delete;
    // Frees the storage first, so the final clear only resets positions and fill.
    virtual ~QMCircularBuffer();

    virtual const char* getClassName() const { return "QMCircularBuffer"; }

    // Frees the old storage and empties the buffer. With withStorage, allocates zeroed
    // storage of the capacity rounded up to whole 8-byte units (twice that with wrapCopy):
    // every position up to the capacity lies inside it. Answers whether the buffer now has
    // what was asked: false when storage was asked for but the capacity is 0 or the
    // allocation failed (the buffer is then left without storage).
    virtual bool allocate(bool withStorage);

    // Consumer. Cuts n to the bytes held, then, when the region from the read position runs
    // to or past the end, to the bytes up to the end (with wrapCopy the bytes past the end
    // are instead copied from the start of the storage to just behind its end). Answers the
    // start of the region. Without storage n becomes 0 and the answer is null; a negative n
    // becomes 0.
    virtual uint8_t* getReadPointer(int32_t& n);
    // Consumer. Drops n bytes from the front. n is cut to the bytes held, so a count larger
    // than what was read cannot make the fill negative or let the read position overtake
    // the write position.
    virtual void consumed(int32_t n);

    // Producer. When the region from the write position runs to or past the end, cuts n to
    // the bytes up to the end (skipped with wrapCopy); then cuts it to the free room.
    // Answers the start of the region. Without storage n becomes 0 and the answer is null;
    // a negative n becomes 0.
    virtual uint8_t* getWritePointer(int32_t& n);
    // Producer. Commits n bytes written at the write position (with wrapCopy, bytes written
    // past the end are first copied to the start of the storage). n is cut to the free
    // room, so an over-report cannot make the fill exceed the capacity.
    virtual void produced(int32_t n);

    // Bytes held. Either side may ask.
    virtual int32_t getFill() const;
    // Room left: capacity - fill, or 0 without storage (there is nowhere to write).
    virtual int32_t getFree() const;

    // Zeroes the capacity's bytes when there is storage; positions and fill stay.
    virtual void zeroData();
    // n bytes of silence as a latency cushion: zeroes n bytes at the start, read position
    // 0, fill n, write position just behind them (0 when they fill the whole capacity).
    // Refused (false, nothing changed) without storage or when n is negative or beyond the
    // capacity, which would write past the storage and claim more than it can hold.
    virtual bool prefill(int32_t n);
    // Zeroes the capacity's bytes when there is storage; positions and fill 0.
    virtual void clear();

    int32_t getCapacity() const { return capacity; }
    bool hasStorage() const { return storage != nullptr; }
    bool getWrapCopy() const { return wrapCopy; }
    // Chooses the wrapCopy mode for the next allocate. Refused (false) while the buffer has
    // storage, which is sized for the mode it was allocated with.
    bool setWrapCopy(bool state);

private:
    std::unique_ptr<uint8_t[]> storage;
    int32_t capacity;
    int32_t readPosition = 0;
    int32_t writePosition = 0;
    std::atomic<int32_t> fill{0};
    bool wrapCopy = false;
};

} // namespace quillmere
