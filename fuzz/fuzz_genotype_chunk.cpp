// The genotype chunk reader: arbitrary bytes parsed as a chunk tree and read into a
// genotype. A refused tree must leave the genotype and the gene pool as they were;
// whatever loads must write back, read again and write the same bytes. A loaded genotype
// is also drawn as a fingerprint and bred with itself by both crossover schemes, since
// its attributes may point anywhere.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRiffPacker.h"

using namespace quillmere;

namespace {

// Room for one genotype of the largest size and a child of the same size.
QMItemBank<QMGene>* genePool()
{
    static QMItemBank<QMGene>* pool = new QMItemBank<QMGene>(2 * QMGenotype::kMaxGeneCount);
    return pool;
}

// A seeded generator whose first fair coin (the scheme choice) is forced.
class SchemeRandom : public QMRandom {
public:
    SchemeRandom(int64_t seed, bool poolCopy) : forced(true), answer(poolCopy) { setSeed(seed); }

    bool chance(double p) override
    {
        if (forced && p == 0.5) {
            forced = false;
            return answer;
        }
        return QMRandom::chance(p);
    }

private:
    bool forced;
    bool answer;
};

std::vector<uint8_t> bytesOf(QMGenotype& genotype)
{
    QMSmartPtr<QMRiffPacker> tree = genotype.writeRiff();
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    if (!tree->writeToBuffer(bytes.data(), false))
        abort();
    return bytes;
}

void breedWithItself(QMGenotype& genotype, bool poolCopy)
{
    QMDataBlock childBlock;
    QMGenotype child;
    child.setDataBlock(&childBlock);
    SchemeRandom random(poolCopy ? 1 : 2, poolCopy);
    // A gene count within A's slots keeps the child's pool no larger than A's.
    if (!genotype.breed(&genotype, &child, nullptr, genotype.getGeneSlotCount(), genePool(), 0.25, 0.5, &random))
        abort();
    if (child.getRootGene() != 0 || child.getGeneSlotCount() > genotype.getGeneSlotCount())
        abort();
    bytesOf(child);
    child.releaseGenes(genePool());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(data, static_cast<int32_t>(size), false));
    if (!tree->isValid())
        return 0;
    QMItemBank<QMGene>* pool = genePool();
    const int32_t freeAtStart = pool->getFreeCount();

    // A genotype with content of its own, so that a refusal that changed it would show.
    QMDataBlock block;
    QMGenotype genotype;
    genotype.setDataBlock(&block);
    genotype.setGeneAttribute(0, 1, -5, 9, true, pool);
    genotype.appendBytes("seed", 4);
    genotype.setRootGene(3);
    const std::vector<uint8_t> before = bytesOf(genotype);
    const int32_t freeBefore = pool->getFreeCount();

    if (genotype.readRiff(tree, pool) != kStatusDone) {
        if (bytesOf(genotype) != before || pool->getFreeCount() != freeBefore)
            abort();
        genotype.releaseGenes(pool);
        return 0;
    }

    const std::vector<uint8_t> first = bytesOf(genotype);
    int32_t fingerprint[QMGenotype::kFingerprintSize];
    const int32_t poolLength = block.getTotalLength();
    genotype.computeFingerprint(fingerprint, 0);
    if (block.getTotalLength() != poolLength)
        abort();
    breedWithItself(genotype, true);
    breedWithItself(genotype, false);
    // Breeding reads the parent; it must not change it.
    if (bytesOf(genotype) != first)
        abort();
    genotype.releaseGenes(pool);

    QMSmartPtr<QMRiffPacker> again(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), false));
    QMDataBlock secondBlock;
    QMGenotype second;
    second.setDataBlock(&secondBlock);
    if (!again->isValid() || second.readRiff(again, pool) != kStatusDone)
        abort();
    if (bytesOf(second) != first)
        abort();
    second.releaseGenes(pool);
    if (pool->getFreeCount() != freeAtStart)
        abort();
    return 0;
}
