#include "evolution/QMGenotype.h"

#include <algorithm>
#include <limits>

#include "dsp/QMDspBase.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

QMRandom* generatorOr(QMRandom* random)
{
    return random != nullptr ? random : QMRandom::instance();
}

int clampGeneCount(int count)
{
    return std::min(std::max(count, 0), static_cast<int>(QMGenotype::kMaxGeneCount));
}

// A random gene position among count slots: 0 .. count - 1 (0 when there are none).
int randomPosition(QMRandom* random, int count)
{
    return random->nextInt(QMIRange(0, std::max(count - 1, 0), true));
}

// The scale draw of mutations: a factor in [0.5, 1.5].
double scaleDraw(QMRandom* random)
{
    return random->nextDouble(QMFRange(0.5, 1.5));
}

// The pool's bytes in one piece and their number. Consolidates the block (its logical
// content stays the same) but never changes its used length, so no bytes past the pool's
// end (an earlier owner's) come into view.
const uint8_t* poolBytes(QMDataBlock* block, int32_t& length)
{
    length = 0;
    if (block == nullptr)
        return nullptr;
    block->consolidate();
    const int32_t total = block->getTotalLength();
    if (total <= 0)
        return nullptr;
    const uint8_t* bytes = block->getBuffer(total);
    if (bytes != nullptr)
        length = total;
    return bytes;
}

// Appends the run of len bytes at off of a parent's pool (poolLength bytes) to the child's
// pool and answers how many were copied: only bytes that lie inside the parent's pool,
// none for an offset outside it. A run that would carry the child's pool past the largest
// block length copies nothing, so offsets stored in the child always fit an int32.
int32_t copyRun(QMDataBlock* childBlock, const uint8_t* pool, int32_t poolLength, int32_t off, int32_t len,
                int64_t childOffset)
{
    if (childBlock == nullptr || pool == nullptr || off < 0 || off >= poolLength || len <= 0)
        return 0;
    const int32_t copied = std::min(len, poolLength - off);
    if (childOffset + copied > std::numeric_limits<int32_t>::max())
        return 0;
    childBlock->appendCopy(pool + off, copied);
    return copied;
}

// Moves a read position on by one gene, starting again at 0 after the last.
void advance(int& position, int count)
{
    ++position;
    if (position >= count)
        position = 0;
}

} // namespace

QMGenotype::QMGenotype()
{
    genes.setDefaultItem(nullptr);
}

QMGenotype::QMGenotype(const QMGenotype& other)
    : QMObject(other), dataBlock(other.dataBlock), rootGene(other.rootGene), lastGeneIndex(other.lastGeneIndex)
{
    genes.setDefaultItem(nullptr);
    genes.copyItems(other.genes);
}

QMGenotype::~QMGenotype() = default;

QMGene* QMGenotype::acquireGene(QMItemBank<QMGene>* genePool)
{
    if (genePool == nullptr)
        return nullptr;
    QMGene* gene = genePool->acquire();
    // A gene released without clearing would otherwise bring its old attributes along.
    if (gene != nullptr)
        gene->clear();
    return gene;
}

void QMGenotype::returnGene(QMGene* gene, QMItemBank<QMGene>* genePool)
{
    if (gene == nullptr)
        return;
    gene->clear();
    if (genePool != nullptr)
        genePool->release(gene);
}

void QMGenotype::releaseSlotsFrom(int first, QMItemBank<QMGene>* genePool)
{
    for (int s = std::max(first, 0); s < genes.count(); ++s) {
        if (genes[s] != nullptr) {
            returnGene(genes[s], genePool);
            genes[s] = nullptr;
        }
    }
}

int QMGenotype::readRiff(QMSmartPtr<QMRiffPacker> tree, QMItemBank<QMGene>* genePool)
{
    if (tree.isNull())
        return kStatusBadData;

    // Check everything first, so that refused data leaves the genotype as it was.
    const int32_t children = tree->getChildCount();
    int32_t geneChunks = 0;
    QMSmartPtr<QMRiffPacker> rootChunk;
    QMSmartPtr<QMRiffPacker> poolChunk;
    for (int32_t i = 0; i < children; ++i) {
        QMSmartPtr<QMRiffPacker> child = tree->getChild(i);
        if (child.isNull())
            continue;
        const int32_t id = child->getChunkId();
        if (id == QMGene::kChunkId) {
            if (++geneChunks > kMaxGeneCount)
                return kStatusBadData;
            int32_t attributes = 0;
            const int32_t records = child->getChildCount();
            for (int32_t r = 0; r < records; ++r) {
                QMSmartPtr<QMRiffPacker> record = child->getChild(r);
                if (record.isNull() || record->getChunkId() != QMGene::kAttributeChunkId)
                    continue;
                if (record->getDataSize() < QMGene::kAttributeChunkSize || ++attributes > QMGene::kMaxAttributeCount)
                    return kStatusBadData;
            }
        } else if (id == kRootGeneChunkId && rootChunk.isNull()) {
            rootChunk = child;
        } else if (id == QMDataBlock::kChunkId && poolChunk.isNull()) {
            poolChunk = child;
        }
    }
    if (geneChunks == 0)
        return kStatusBadData;
    if (!rootChunk.isNull() && rootChunk->getDataSize() < 4)
        return kStatusBadData;

    rootGene = rootChunk.isNull() ? 0 : readLE<int32_t>(rootChunk->getData());
    if (genes.count() < geneChunks)
        genes.resize(geneChunks);
    int slot = 0;
    for (int32_t i = 0; i < children; ++i) {
        QMSmartPtr<QMRiffPacker> child = tree->getChild(i);
        if (child.isNull() || child->getChunkId() != QMGene::kChunkId)
            continue;
        QMGene* gene = genes[slot];
        if (gene != nullptr)
            gene->clear();
        else
            gene = acquireGene(genePool);
        if (gene != nullptr) {
            gene->readRiff(child);
            genes[slot] = gene;
        }
        ++slot;
    }
    releaseSlotsFrom(geneChunks, genePool);
    lastGeneIndex = geneChunks - 1;
    if (!poolChunk.isNull() && dataBlock != nullptr)
        dataBlock->unpackFromRiff(poolChunk);
    return kStatusDone;
}

void QMGenotype::copyFrom(const QMGenotype* source, QMItemBank<QMGene>* genePool)
{
    if (source == nullptr || source == this)
        return;
    const int last = source->lastGeneIndex;
    if (genes.count() < last + 1)
        genes.resize(last + 1);
    for (int s = 0; s <= last; ++s) {
        const QMGene* from = source->genes.itemAt(s);
        if (from == nullptr) {
            // An empty source slot stays empty here too: the translator stops at the first
            // empty slot, and the copy must decode to the same patch.
            returnGene(genes[s], genePool);
            genes[s] = nullptr;
            continue;
        }
        if (genes[s] == nullptr)
            genes[s] = acquireGene(genePool);
        if (genes[s] != nullptr)
            genes[s]->copyWithMutation(from, 0.0);
    }
    releaseSlotsFrom(last + 1, genePool);
    lastGeneIndex = last;
    rootGene = source->rootGene;

    if (dataBlock == nullptr || dataBlock == source->dataBlock)
        return;
    int32_t length = 0;
    const uint8_t* bytes = poolBytes(source->dataBlock, length);
    // The pool ends with exactly the source's bytes: a larger buffer left by an earlier
    // owner keeps its capacity, but its old bytes stay out of the used length.
    dataBlock->resetWithCapacity(length);
    if (length > 0 && bytes != nullptr) {
        uint8_t* out = dataBlock->getBuffer(length);
        if (out != nullptr)
            source->dataBlock->readCircular(out, 0, length, 1);
    }
}

QMSmartPtr<QMRiffPacker> QMGenotype::writeRiff()
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(kChunkId));
    for (int s = 0; s <= lastGeneIndex; ++s) {
        const QMGene* gene = genes.itemAt(s);
        if (gene != nullptr)
            tree->addChild(gene->writeRiff());
    }
    uint8_t rootBytes[4];
    writeLE<int32_t>(rootBytes, rootGene);
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kRootGeneChunkId, rootBytes, 4)));
    if (dataBlock != nullptr)
        tree->addChild(dataBlock->packToRiff());
    else
        tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMDataBlock::kChunkId)));
    return tree;
}

void QMGenotype::setGene(int index, QMGene* gene)
{
    if (index < 0 || index >= kMaxGeneCount)
        return;
    genes.setItemAt(index, gene);
    lastGeneIndex = index;
}

void QMGenotype::appendBytes(const void* data, int length)
{
    if (dataBlock != nullptr)
        dataBlock->appendCopy(data, length);
}

void QMGenotype::appendZeroBytes(int length)
{
    if (dataBlock != nullptr && length > 0)
        dataBlock->appendZeros(length);
}

void QMGenotype::setGeneAttribute(int geneIndex, int attributeIndex, int32_t value, uint8_t length, bool makeLast,
                                  QMItemBank<QMGene>* genePool)
{
    if (geneIndex < 0 || geneIndex >= kMaxGeneCount)
        return;
    if (genes.count() < geneIndex + 1)
        genes.resize(geneIndex + 1);
    if (genes[geneIndex] == nullptr) {
        QMGene* gene = acquireGene(genePool);
        if (gene == nullptr)
            return;
        genes[geneIndex] = gene;
    }
    lastGeneIndex = std::max(lastGeneIndex, static_cast<int32_t>(geneIndex));
    genes[geneIndex]->setAttribute(attributeIndex, value, length, makeLast);
}

int QMGenotype::resizeGenes(int count, QMItemBank<QMGene>* genePool)
{
    count = clampGeneCount(count);
    const int slots = lastGeneIndex + 1;
    int result = std::min(count, slots);
    if (count > slots) {
        if (genes.count() < count)
            genes.resize(count);
        int s = slots;
        for (; s < count; ++s) {
            if (genes[s] != nullptr) {
                // A gene left past the last slot (setGene can lower it) is taken up again
                // rather than overwritten, which would lose it to its pool.
                genes[s]->clear();
                ++result;
                continue;
            }
            QMGene* gene = acquireGene(genePool);
            if (gene == nullptr)
                break;
            genes[s] = gene;
            ++result;
        }
        // The pool ran out: every slot from there on is empty.
        for (; s < count; ++s) {
            returnGene(genes[s], genePool);
            genes[s] = nullptr;
        }
        lastGeneIndex = count - 1;
        return result;
    }
    for (int s = lastGeneIndex; s >= count; --s) {
        QMGene* gene = genes.itemAt(s);
        genes.setItemAt(s, nullptr);
        --lastGeneIndex;
        // Cleared on the way out, so the next genotype that takes it starts empty.
        returnGene(gene, genePool);
    }
    return count;
}

int QMGenotype::getGeneSlotCount() const
{
    return lastGeneIndex + 1;
}

QMGene* QMGenotype::getGene(int index) const
{
    if (index < 0 || index > lastGeneIndex)
        return nullptr;
    return genes.itemAt(index);
}

QMDataBlock* QMGenotype::getDataBlock() const
{
    return dataBlock;
}

int QMGenotype::countLeadingGenes() const
{
    int count = 0;
    while (count < genes.count() && genes[count] != nullptr)
        ++count;
    return count;
}

void QMGenotype::fillRandom(int geneCount, int ignored, int byteCount, QMItemBank<QMGene>* genePool,
                            QMRandom* random)
{
    QMRandom* generator = generatorOr(random);
    geneCount = clampGeneCount(geneCount);
    if (genes.count() < geneCount)
        genes.resize(geneCount);
    for (int s = 0; s < geneCount; ++s) {
        if (genes[s] == nullptr)
            genes[s] = acquireGene(genePool);
        if (genes[s] != nullptr)
            genes[s]->setRandomAttributes(2, generator);
    }
    releaseSlotsFrom(geneCount, genePool);
    lastGeneIndex = geneCount - 1;

    if (dataBlock == nullptr)
        return;
    // Exactly byteCount bytes: a buffer kept from an earlier owner may be larger, and its
    // old bytes must not become part of a fresh random genotype.
    const int32_t length = std::max(byteCount, 0);
    dataBlock->resetWithCapacity(length);
    if (length > 0)
        generator->fillBytes(dataBlock->getBuffer(length), length);
}

void QMGenotype::releaseGenes(QMItemBank<QMGene>* genePool)
{
    releaseSlotsFrom(0, genePool);
    dataBlock = nullptr;
    lastGeneIndex = -1;
}

void QMGenotype::computeFingerprint(int32_t out[kFingerprintSize], int32_t ignored)
{
    if (out == nullptr)
        return;
    double bins[kFingerprintSize] = {0.0};
    double highest = 0.0;
    // Positions are summed step by step; the clamp keeps a position that rounding carries
    // to the end of the picture inside it.
    auto binAt = [](double position) {
        const int index = static_cast<int>(position);
        return std::min(std::max(index, 0), kFingerprintSize - 1);
    };

    for (int s = 0; s <= lastGeneIndex; ++s) {
        const QMGene* gene = genes.itemAt(s);
        if (gene == nullptr)
            continue;
        const uint32_t count = gene->getAttributeCount();
        const double step = 128.0 / (static_cast<double>(count) + 1.0);
        double position = 0.0;
        for (uint32_t j = 0; j < count; ++j) {
            const int bin = binAt(position);
            bins[bin] += static_cast<double>(gene->getAttributeValue(j));
            highest = std::max(highest, bins[bin]);
            position += step;
        }
    }

    int32_t length = 0;
    const uint8_t* bytes = poolBytes(dataBlock, length);
    const double step = 128.0 / (static_cast<double>(length) + 1.0);
    double position = 0.0;
    for (int32_t k = 0; k < length; ++k) {
        const int bin = binAt(position);
        bins[bin] += static_cast<double>(static_cast<float>(bytes[k]) / 255.0f);
        highest = std::max(highest, bins[bin]);
        position += step;
    }

    // Without a positive bin there is no scale: the picture is blank.
    for (int i = 0; i < kFingerprintSize; ++i)
        out[i] = highest > 0.0 ? toInt32Saturated(bins[i] / highest * 65535.0) : 0;
}

bool QMGenotype::breed(QMGenotype* other, QMGenotype* child, QMGenotypePopulation* population, int geneCount,
                       QMItemBank<QMGene>* genePool, double mutationFactor, double crossoverFactor, QMRandom* random)
{
    if (other == nullptr || child == nullptr || child == this || child == other)
        return false;
    QMDataBlock* childBlock = child->dataBlock;
    if (childBlock == nullptr || childBlock == dataBlock || childBlock == other->dataBlock)
        return false;
    for (int s = 0; s < child->genes.count(); ++s)
        if (child->genes[s] != nullptr)
            return false;
    // Empty slots are no genes: the child starts from none.
    child->lastGeneIndex = -1;

    QMRandom* generator = generatorOr(random);
    child->setActive(true);

    int n = clampGeneCount(geneCount);
    if (n > genes.count()) {
        // At least four fifths of A's genes, at most the requested count.
        const int low = static_cast<int>(static_cast<float>(getGeneSlotCount()) * 0.8f);
        n = generator->nextInt(QMIRange(low, std::max(n - low, 0), true));
    }

    const int countA = getGeneSlotCount();
    const int countB = other->getGeneSlotCount();
    int d = rootGene;
    // A root index outside A's genes would never wrap back to 0 and A would read as empty.
    if (d < 0 || d >= countA)
        d = 0;
    const int f = randomPosition(generator, countB);

    if (generator->chance(0.5))
        breedByPoolCopy(other, child, n, genePool, mutationFactor, d, f, generator);
    else
        breedByGeneRuns(other, child, n, genePool, mutationFactor, crossoverFactor, d, f, generator);

    child->rootGene = 0;
    return true;
}

// Scheme 1: each child gene keeps the attribute structure of the parent it comes from,
// while the bytes its attributes address are copied into the child's own pool.
void QMGenotype::breedByPoolCopy(QMGenotype* other, QMGenotype* child, int n, QMItemBank<QMGene>* genePool,
                                 double m, int d, int f, QMRandom* random)
{
    child->resizeGenes(n, genePool);
    QMDataBlock* childBlock = child->dataBlock;
    // Attributes count offsets from the start of the child's pool.
    childBlock->clear(false);

    int32_t lengthA = 0;
    int32_t lengthB = 0;
    const uint8_t* bytesA = poolBytes(dataBlock, lengthA);
    const uint8_t* bytesB = poolBytes(other->dataBlock, lengthB);
    const int countA = getGeneSlotCount();
    const int countB = other->getGeneSlotCount();

    bool currentIsA = true;
    int64_t childOffset = 0;
    // n is at least 1 whenever the loop runs.
    const double pSwitch = n > 0 ? 3.0 / n : 0.0;
    const double pTail = pSwitch * 10.0;

    for (int i = 0; i < n; ++i) {
        const QMGene* source = currentIsA ? getGene(d) : other->getGene(f);
        const QMGene* second = currentIsA ? other->getGene(f) : getGene(d);
        const uint8_t* sourceBytes = currentIsA ? bytesA : bytesB;
        const int32_t sourceLength = currentIsA ? lengthA : lengthB;
        const uint8_t* secondBytes = currentIsA ? bytesB : bytesA;
        const int32_t secondLength = currentIsA ? lengthB : lengthA;

        QMGene* gene = child->genes.itemAt(i);
        if (gene != nullptr) {
            const uint32_t count = source != nullptr ? source->getAttributeCount() : 0;
            for (uint32_t j = 0; j < count; ++j) {
                int32_t off = source->getAttributeValue(j);
                int32_t len = source->getAttributeLength(j);
                if (random->chance(m))
                    off = toInt32Saturated(scaleDraw(random) * static_cast<double>(off));
                if (random->chance(m))
                    len = toInt32Saturated(scaleDraw(random) * static_cast<double>(len));
                const int32_t copied = copyRun(childBlock, sourceBytes, sourceLength, off, len, childOffset);
                gene->setAttribute(static_cast<int>(j), static_cast<int32_t>(childOffset),
                                   static_cast<uint8_t>(copied & 0xFF), true);
                childOffset += copied;
            }
            // The tail of the other parent's gene overwrites (or extends) the same indices.
            const int k = second != nullptr ? static_cast<int>(second->getAttributeCount()) : 0;
            if (random->chance(pTail) && k >= 1) {
                const int t = random->nextInt(QMIRange(1, k - 1, true));
                for (int j = k - t; j < k; ++j) {
                    const int32_t off = second->getAttributeValue(static_cast<uint32_t>(j));
                    const int32_t len = second->getAttributeLength(static_cast<uint32_t>(j));
                    const int32_t copied = copyRun(childBlock, secondBytes, secondLength, off, len, childOffset);
                    gene->setAttribute(j, static_cast<int32_t>(childOffset), static_cast<uint8_t>(copied & 0xFF),
                                       true);
                    childOffset += copied;
                }
            }
        }

        advance(d, countA);
        advance(f, countB);
        if (random->chance(pSwitch))
            currentIsA = !currentIsA;
        if (random->chance(m))
            f = randomPosition(random, countB);
        if (random->chance(m))
            d = randomPosition(random, countA);
    }
}

// Scheme 2: alternating runs of whole genes from A and from B, and a pool blended byte by
// byte from both parents' pools.
void QMGenotype::breedByGeneRuns(QMGenotype* other, QMGenotype* child, int n, QMItemBank<QMGene>* genePool,
                                 double m, double crossoverFactor, int d, int f, QMRandom* random)
{
    const int countA = getGeneSlotCount();
    const int countB = other->getGeneSlotCount();
    if (random->chance(0.5)) {
        const int half = countA / 2;
        d = random->nextInt(QMIRange(half, std::max(countA - 1 - half, 0), true));
    }

    const int genesGot = child->resizeGenes(n, genePool);
    int filled = 0;
    int slot = 0;
    bool first = true;
    while (filled < genesGot) {
        int remaining = genesGot - filled;
        if (!first && random->chance(m))
            d = randomPosition(random, countA);
        first = false;

        const int runA = random->nextInt(QMIRange(1, std::max(remaining - 1, 0), true));
        filled += runA;
        remaining -= runA;
        for (int r = 0; r < runA; ++r) {
            QMGene* gene = child->genes.itemAt(slot);
            // An empty parent slot gives an empty child gene.
            if (gene != nullptr)
                gene->copyWithMutation(getGene(d), m, random);
            ++slot;
            advance(d, countA);
            advance(f, countB);
        }

        if (random->chance(m))
            f = randomPosition(random, countB);

        int runB = 0;
        if (remaining > 0)
            runB = std::min(random->nextInt(QMIRange(1, std::max(remaining - 1, 0), true)), remaining);
        filled += runB;
        while (remaining > 0 && runB > 0) {
            QMGene* gene = child->genes.itemAt(slot);
            if (gene != nullptr)
                gene->copyWithMutation(other->getGene(f), m, random);
            ++slot;
            advance(d, countA);
            advance(f, countB);
            --remaining;
            --runB;
        }
    }
    child->lastGeneIndex = filled - 1;

    int32_t lengthA = 0;
    int32_t lengthB = 0;
    const uint8_t* bytesA = poolBytes(dataBlock, lengthA);
    const uint8_t* bytesB = poolBytes(other->dataBlock, lengthB);

    // The child's pool has A's bytes per gene times the child's genes. A parent without
    // gene slots has no bytes per gene: the child's pool then takes A's length as it is.
    const int slotsA = genes.count();
    int64_t size = slotsA > 0 ? static_cast<int64_t>(lengthA) * genesGot / slotsA : lengthA;
    size = std::min<int64_t>(size, std::numeric_limits<int32_t>::max());
    const int32_t poolSize = static_cast<int32_t>(size);

    QMDataBlock* childBlock = child->dataBlock;
    // Exactly poolSize bytes: a buffer kept from an earlier owner may be larger, and the
    // child's length must not depend on which block it happened to get.
    childBlock->resetWithCapacity(poolSize);
    if (poolSize <= 0)
        return;
    uint8_t* out = childBlock->getBuffer(poolSize);
    random->fillBytes(out, poolSize);

    bool fromA = true;
    int32_t pa = 0;
    int32_t pb = 0;
    const double pJump = m * static_cast<double>(0.001f);
    for (int32_t k = 0; k < poolSize; ++k) {
        if (random->chance(crossoverFactor))
            fromA = !fromA;
        if (random->chance(pJump)) {
            if (fromA)
                pa = wrapInteger(random->next(), 0, lengthA - 1);
            else
                pb = wrapInteger(random->next(), 0, lengthB - 1);
        }
        if (pa >= lengthA || pa < 0)
            pa = 0;
        if (pb >= lengthB || pb < 0)
            pb = 0;
        if (fromA && lengthA > 0)
            out[k] = bytesA[pa];
        else if (!fromA && lengthB > 0)
            out[k] = bytesB[pb];
        ++pa;
        ++pb;
    }

    for (int32_t k = 0; k < poolSize; ++k)
        if (random->chance(m))
            random->flipRandomBit(out + k, 1);
}

} // namespace quillmere
