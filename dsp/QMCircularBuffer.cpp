/*
 * Passes bytes from a writer to a reader through a ring of fixed capacity. The writer asks for a
 * pointer, fills it and reports the amount with produced; the reader asks for one, reads and
 * reports with consumed. Each side advances its own position, and the atomic fill count is what
 * both share. Allocating, prefilling and clearing reset both positions, so neither side may be
 * active meanwhile.
 */
#include "dsp/QMCircularBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace quillmere {

QMCircularBuffer::QMCircularBuffer(int32_t capacity, int32_t)
    : capacity(std::max<int32_t>(capacity, 0))
{
}

QMCircularBuffer::~QMCircularBuffer()
{
    storage.reset();
    fill.store(0, std::memory_order_relaxed);
    QMCircularBuffer::clear();
}

bool QMCircularBuffer::allocate(bool withStorage)
{
    storage.reset();
    fill.store(0, std::memory_order_relaxed);
    if (withStorage && capacity > 0) {
        // Rounded up, not down: the positions run over the whole capacity, and storage cut
        // to whole 8-byte units would leave its last bytes outside.
        std::size_t bytes = (static_cast<std::size_t>(capacity) + 7) / 8 * 8;
        // The extra half takes the part of a block that runs past capacity, so callers see it in
        // one piece.
        if (wrapCopy)
            bytes *= 2;
        storage.reset(new (std::nothrow) uint8_t[bytes]);
    }
    clear();
    // Asking for storage with a capacity of 0 answers false, as a failed allocation does.
    return !withStorage || storage != nullptr;
}

uint8_t* QMCircularBuffer::getReadPointer(int32_t& n)
{
    if (storage == nullptr) {
        n = 0;
        return nullptr;
    }
    n = std::clamp(n, 0, fill.load(std::memory_order_acquire));
    const int32_t toEnd = capacity - readPosition;
    // With capacity 8, read position 6 and 5 bytes wanted, 2 lie before the end: the wrap copy
    // appends the other 3 at offset 8, while without it n drops to 2.
    if (n >= toEnd) {
        if (wrapCopy)
            std::memcpy(storage.get() + capacity, storage.get(), static_cast<std::size_t>(n - toEnd));
        else
            n = toEnd;
    }
    return storage.get() + readPosition;
}

void QMCircularBuffer::consumed(int32_t n)
{
    n = std::clamp(n, 0, fill.load(std::memory_order_acquire));
    // Without storage fill is 0, so a capacity of 0 never reaches the modulo below.
    if (n == 0)
        return;
    fill.fetch_sub(n, std::memory_order_acq_rel);
    readPosition = static_cast<int32_t>((static_cast<int64_t>(readPosition) + n) % capacity);
}

uint8_t* QMCircularBuffer::getWritePointer(int32_t& n)
{
    if (storage == nullptr) {
        n = 0;
        return nullptr;
    }
    n = std::max(n, 0);
    const int32_t toEnd = capacity - writePosition;
    if (!wrapCopy && n >= toEnd)
        n = toEnd;
    n = std::min(n, capacity - fill.load(std::memory_order_acquire));
    return storage.get() + writePosition;
}

void QMCircularBuffer::produced(int32_t n)
{
    if (storage == nullptr)
        return;
    n = std::clamp(n, 0, capacity - fill.load(std::memory_order_acquire));
    if (n == 0)
        return;
    const int64_t end = static_cast<int64_t>(writePosition) + n;
    // Bytes written past the end belong at the start: capacity 8, position 6 and n 5 bring 3 bytes
    // back and leave the position at 3.
    if (wrapCopy && end > capacity)
        std::memcpy(storage.get(), storage.get() + capacity, static_cast<std::size_t>(end - capacity));
    // Raised only after the copy, so a reader that sees the new count also sees the bytes.
    fill.fetch_add(n, std::memory_order_acq_rel);
    writePosition = static_cast<int32_t>(end % capacity);
}

int32_t QMCircularBuffer::getFill() const
{
    return fill.load(std::memory_order_acquire);
}

int32_t QMCircularBuffer::getFree() const
{
    if (storage == nullptr)
        return 0;
    return capacity - fill.load(std::memory_order_acquire);
}

void QMCircularBuffer::zeroData()
{
    if (storage != nullptr)
        std::memset(storage.get(), 0, static_cast<std::size_t>(capacity));
}

bool QMCircularBuffer::prefill(int32_t n)
{
    if (storage == nullptr || n < 0 || n > capacity)
        return false;
    std::memset(storage.get(), 0, static_cast<std::size_t>(n));
    readPosition = 0;
    // A cushion of the whole capacity leaves the write position at the end, which is the
    // start again.
    writePosition = n == capacity ? 0 : n;
    fill.store(n, std::memory_order_release);
    return true;
}

void QMCircularBuffer::clear()
{
    if (storage != nullptr)
        std::memset(storage.get(), 0, static_cast<std::size_t>(capacity));
    readPosition = 0;
    writePosition = 0;
    fill.store(0, std::memory_order_release);
}

bool QMCircularBuffer::setWrapCopy(bool state)
{
    // The storage size depends on this setting, so it is fixed once storage exists.
    if (storage != nullptr)
        return false;
    wrapCopy = state;
    return true;
}

} // namespace quillmere
