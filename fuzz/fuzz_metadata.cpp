// The "meta" chunk reader: arbitrary bytes parsed as a chunk tree and read into a metadata
// record. Whatever loads must write and read back to the same bytes, and the lock must
// still answer as the stored state says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"

using namespace quillmere;

namespace {

std::vector<uint8_t> writeOut(const QMRiffPacker& chunk)
{
    const int64_t size = chunk.getPackedSize();
    if (size > 0x7FFFFFFF)
        abort();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!chunk.writeToBuffer(bytes.data(), false))
        abort();
    return bytes;
}

QMSmartPtr<QMRiffPacker> parseBack(const std::vector<uint8_t>& bytes)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
    if (!chunk->isValid())
        abort();
    return chunk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(data, static_cast<int32_t>(size), false));
    if (!tree->isValid())
        return 0;
    QMSmartPtr<QMRiffPacker> stored = tree->findDescendant(QMMetaData::kChunkId);
    if (stored.isNull())
        stored = tree;

    QMMetaData loaded;
    loaded.unpackFromRiff(stored);
    // A stored time may be missing, and a record whose time is empty is stamped on its next
    // read; from the first write on the bytes must not change.
    const bool timeWasEmpty = loaded.getTime().length() == 0;

    const std::vector<uint8_t> first = writeOut(*loaded.packToRiff());
    QMMetaData second;
    second.unpackFromRiff(parseBack(first));
    const std::vector<uint8_t> again = writeOut(*second.packToRiff());
    if (!timeWasEmpty && again != first)
        abort();
    QMMetaData third;
    third.unpackFromRiff(parseBack(again));
    if (writeOut(*third.packToRiff()) != again)
        abort();

    const QMMetaData copy(third);
    if (writeOut(*copy.packToRiff()) != again)
        abort();

    // The lock as stored: a lock with value 0 opens with any password, the no-password
    // marker only through setLocked, and nothing else with an empty password.
    QMMetaData lock(third);
    if (lock.isLocked()) {
        const uint64_t value = lock.getLockValue();
        lock.setLockedWithPassword(false, "");
        if (lock.isLocked() != (value != 0))
            abort();
        lock.setLocked(false);
        if (lock.isLocked() && value == QMMetaData::kLockWithoutPassword)
            abort();
    }
    lock.setLocked(true);
    lock.setLocked(false);

    third.matchesSearch(third.getName());
    third.getTag(third.getTagCount());
    return 0;
}
