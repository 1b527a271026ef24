#pragma once
// A fixed pool of preallocated items (genes, genotypes, data blocks) handed out and taken
// back last-in-first-out, so that breeding moves indices on a free stack instead of
// creating and destroying objects per child.
// Any thread may acquire and release: both run under the pool's own lock, which guards
// the free stack and the in-use marks. The items themselves have no lock; whoever holds
// an item guards it. Not for the audio thread (the lock may be held by another thread).

#include <cstdint>
#include <cstring>

#include "foundation/QMLocker.h"
#include "foundation/QMVector.h"

namespace quillmere {

template <class T>
class QMItemBank {
public:
    // Builds count default items. The free stack holds 0, 1, ..., count - 1 with its top at
    // the last, so the first item handed out is the last in storage.
    explicit QMItemBank(int32_t count)
        : lock(new QMLocker()), storage(new QMVector<T>())
    {
        if (count < 0)
            count = 0;
        // Each item is built on its own, so every one gets an object identifier of its own.
        storage->reserve(count);
        for (int32_t i = 0; i < count; ++i)
            storage->add(T());
        freeIndices.reserve(count);
        inUse.reserve(count);
        for (int32_t i = 0; i < count; ++i) {
            freeIndices.add(static_cast<uint32_t>(i));
            inUse.add(0);
        }
        freeTop = count - 1;
        ownsStorage = true;
        ready = true;
    }

    QMItemBank(const QMItemBank&) = delete;
    QMItemBank& operator=(const QMItemBank&) = delete;

    virtual ~QMItemBank()
    {
        if (ownsStorage)
            delete storage;
        delete lock;
    }

    // The item on top of the free stack, or null when none is free. The emptiness test is
    // made under the lock together with the take: tested apart, two threads could both see
    // the last free item and both take it.
    T* acquire()
    {
        QMLockHold hold(*lock);
        if (freeTop < 0)
            return nullptr;
        const uint32_t index = freeIndices[freeTop];
        --freeTop;
        if (index >= static_cast<uint32_t>(storage->count()))
            return nullptr;
        inUse[static_cast<int>(index)] = 1;
        return &(*storage)[static_cast<int>(index)];
    }

    // Puts an item handed out by this pool back on top of the free stack. A null pointer, a
    // pointer that is not one of this pool's items and an item that is already free are
    // refused (false, nothing changes): a second release would put one item on the stack
    // twice, and two later acquires would then hand the same item to two owners.
    // The item is not reset; callers clear what they need first.
    bool release(T* item)
    {
        QMLockHold hold(*lock);
        const int32_t index = indexOfLocked(item);
        if (index < 0 || inUse[index] == 0)
            return false;
        inUse[index] = 0;
        ++freeTop;
        freeIndices[freeTop] = static_cast<uint32_t>(index);
        return true;
    }

    // Number of items the pool was built with.
    int32_t getItemCount() const { return storage->count(); }

    // Number of items free right now (other threads may change it at once).
    int32_t getFreeCount() const
    {
        QMLockHold hold(*lock);
        return freeTop + 1;
    }

    // True once construction has finished.
    bool isReady() const { return ready; }

    // Position of item in the storage, or -1 when it is not one of this pool's items.
    int32_t indexOf(const T* item) const
    {
        QMLockHold hold(*lock);
        return indexOfLocked(item);
    }

    // The item at a storage position (free or not), or null outside the storage.
    T* itemAt(int32_t index) const
    {
        if (index < 0 || index >= storage->count())
            return nullptr;
        return &(*storage)[index];
    }

private:
    // Compares addresses as integers: only a pointer to the start of one of the items
    // counts, so a pointer into the middle of an item or into other memory is foreign.
    int32_t indexOfLocked(const T* item) const
    {
        const int32_t count = storage->count();
        if (item == nullptr || count == 0)
            return -1;
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage->data());
        const uintptr_t address = reinterpret_cast<uintptr_t>(item);
        if (address < base)
            return -1;
        const uintptr_t offset = address - base;
        if (offset % sizeof(T) != 0)
            return -1;
        const uintptr_t position = offset / sizeof(T);
        if (position >= static_cast<uintptr_t>(count))
            return -1;
        return static_cast<int32_t>(position);
    }

    QMLocker* lock = nullptr;
    // Never resized after construction, so pointers to items stay valid for the pool's life.
    QMVector<T>* storage = nullptr;
    QMVector<uint32_t> freeIndices;
    int32_t freeTop = -1;
    bool ownsStorage = false;
    // Set once the pool is built; no operation reads it.
    bool ready = false;
    // 1 while the item at that position is handed out; guarded by lock like the free stack.
    QMVector<uint8_t> inUse;
};

} // namespace quillmere
