// The population file: a "gpop" tree of a version chunk and, per member in order, its
// "gtyp" tree and a "gatr" chunk holding its fitness.
//
//   "gpop"
//     "ver "  16 bytes: int32 1, 4, 0, 0
//     "gtyp"  member 0's genotype
//     "gatr"  member 0's fitness, little-endian IEEE double (0.0 when unrated)
//     "gtyp", "gatr" ... the same for every further member
//
// The i-th "gtyp" and the i-th "gatr" (each id counted on its own) belong together.

#include <vector>

#include "dsp/QMDspBase.h"
#include "evolution/QMGenotypePopulation.h"
#include "foundation/QMByteOrder.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// Oldest file read: 1.1.0 as ((a * 100 + b) * 10 + c) * 100.
constexpr uint32_t kOldestFileVersion = 101000;
// A stored fitness below this is no rating at all (the same single-precision 0.001 below
// which breeding drops a member).
constexpr double kLowestStoredFitness = static_cast<double>(0.001f);

// The fitness a "gatr" chunk stores, cleaned: not a number or too small to count gives 0.
// A chunk shorter than a double reads as 0, so nothing past its data is read.
double storedFitness(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (chunk->getDataSize() < 8 || chunk->getData() == nullptr)
        return 0.0;
    const double value = readLE<double>(chunk->getData());
    if (!isValidNumber(value) || value < kLowestStoredFitness)
        return 0.0;
    return value;
}

} // namespace

QMSmartPtr<QMRiffPacker> QMGenotypePopulation::writeRiff()
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(kFileChunkId));
    uint8_t version[16] = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMRiffPacker::kVersionChunkId, version, 16)));

    // A cycle appends children under the lock: holding it, the file is one whole population.
    QMLockHold hold(lock);
    for (int i = 0; i < members.count(); ++i) {
        QMGenotype* genotype = members[i];
        if (genotype == nullptr)
            continue;
        tree->addChild(genotype->writeRiff());
        const auto entry = fitness.find(genotype->getId());
        uint8_t bytes[8];
        writeLE<double>(bytes, entry != fitness.end() ? entry->second : 0.0);
        tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kFitnessChunkId, bytes, 8)));
    }
    return tree;
}

int QMGenotypePopulation::readRiff(QMSmartPtr<QMRiffPacker> tree)
{
    if (tree.isNull())
        return kStatusDone;
    const QMSmartPtr<QMRiffPacker> versionChunk = tree->findChild(QMRiffPacker::kVersionChunkId, 0);
    if (versionChunk.isNull() || versionChunk->getDataSize() < 12 || versionChunk->getData() == nullptr)
        return kStatusNewerVersion;
    const uint8_t* version = versionChunk->getData();
    // Computed as 32-bit numbers wrap, and compared unsigned.
    const uint32_t value = ((readLE<uint32_t>(version) * 100u + readLE<uint32_t>(version + 4)) * 10u + readLE<uint32_t>(version + 8)) * 100u;
    if (value < kOldestFileVersion)
        return kStatusNewerVersion;

    struct Member {
        QMGenotype* genotype;
        QMDataBlock* block;
        bool rated;
        double fitness;
    };
    std::vector<Member> read;
    int ratedCount = 0;
    {
        // Held throughout: no cycle can start (starting takes the lock) while members are
        // read and appended, and no other caller takes pool items in between.
        QMLockHold hold(lock);
        // A cycle appends children without asking: reading now would mix the two.
        if (isCycleRunning())
            return kStatusBusy;
        if (tree->getChunkId() != kFileChunkId)
            return kStatusBadData;
        const int32_t count = tree->countChildren(QMGenotype::kChunkId);
        if (count == 0)
            return kStatusDone;

        // Every member is read before any joins the population, so a file that cannot be
        // read in full changes nothing.
        int64_t genes = 0;
        for (int32_t i = 0; i < count; ++i)
            genes += tree->findChild(QMGenotype::kChunkId, i)->countChildren(QMGene::kChunkId);
        if (count > genotypePool->getFreeCount() || count > dataBlockPool->getFreeCount()
            || genes > genePool->getFreeCount())
            return kStatusNoRoom;

        auto giveBack = [this, &read](int answer) {
            for (auto m = read.rbegin(); m != read.rend(); ++m)
                recycle(m->genotype, m->block);
            read.clear();
            return answer;
        };
        read.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            QMGenotype* genotype = nullptr;
            QMDataBlock* block = nullptr;
            if (!acquireBlankLocked(genotype, block))
                return giveBack(kStatusNoRoom);
            read.push_back({genotype, block, false, 0.0});
            const int status = genotype->readRiff(tree->findChild(QMGenotype::kChunkId, i), genePool);
            if (status != kStatusDone)
                return giveBack(status);
            // A slot left empty means the gene pool ran dry: the member would be cut short.
            if (genotype->countLeadingGenes() != genotype->getGeneSlotCount())
                return giveBack(kStatusNoRoom);
            const QMSmartPtr<QMRiffPacker> rating = tree->findChild(kFitnessChunkId, i);
            if (!rating.isNull()) {
                read.back().rated = true;
                read.back().fitness = storedFitness(rating);
            }
        }

        for (const Member& member : read) {
            members.add(member.genotype);
            if (member.rated) {
                fitness[member.genotype->getId()] = member.fitness;
                ++ratedCount;
            }
        }
    }
    for (int i = 0; i < ratedCount; ++i)
        notifyChanged();
    return kStatusDone;
}

} // namespace quillmere
