// The "dblk" chunk reader: arbitrary bytes parsed as a chunk tree and loaded into a data
// block; whatever loads must pack back to the same data bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/QMDataBlock.h"
#include "foundation/QMRiffPacker.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(data, static_cast<int32_t>(size), false));
    if (!chunk->isValid())
        return 0;
    QMSmartPtr<QMRiffPacker> stored = chunk->findDescendant(QMDataBlock::kChunkId);
    if (stored.isNull())
        stored = chunk;
    QMDataBlock block(3);
    block.appendCopy("xyzw", 4);
    block.unpackFromRiff(stored);
    QMSmartPtr<QMRiffPacker> packed = block.packToRiff();
    if (packed->getDataSize() != stored->getDataSize())
        abort();
    if (packed->getDataSize() > 0 && std::memcmp(packed->getData(), stored->getData(), static_cast<size_t>(packed->getDataSize())) != 0)
        abort();
    char ring[37];
    block.readCircular(ring, 5, 37, 1);
    return 0;
}
