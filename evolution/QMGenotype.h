#pragma once
// A genotype: the evolution engine's encoding of one voice patch, an ordered list of gene
// slots plus a byte pool that the genes' attributes point into. A genotype owns neither:
// its genes come from a population's gene pool and its pool is a data block from the
// population's block pool, so breeding allocates no objects per child.
// No lock: one thread at a time changes a genotype (the population says which). Reading
// a genotype's pool consolidates its data block, which is a change to that block.
// Not used on the audio thread.

#include <cstdint>

#include "evolution/QMGene.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMObject.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

class QMGenotypePopulation;
class QMRandom;

class QMGenotype : public QMObject {
public:
    static constexpr int32_t kChunkId = qmFourCC("gtyp");
    static constexpr int32_t kRootGeneChunkId = qmFourCC("rotg");
    // Most gene slots a genotype may have: a population's whole gene pool (150 members of
    // 125 genes). A genotype can never be given more genes than that, so a larger count is
    // a bad value, and honouring it would only allocate empty slots.
    static constexpr int32_t kMaxGeneCount = 18750;
    static constexpr int kFingerprintSize = 128;

    // No data block, no genes, root gene 0, last gene index -1.
    QMGenotype();
    // Shallow: a fresh object id with the same data block pointer, the same gene pointers,
    // root gene and last gene index. Nothing is taken from the pools.
    QMGenotype(const QMGenotype& other);
    QMGenotype& operator=(const QMGenotype&) = delete;
    // Frees only the slot vector: genes and data block belong to the pools.
    ~QMGenotype() override;

    QMGenotype* clone() const override { return new QMGenotype(*this); }
    const char* getClassName() const override { return "QMGenotype"; }

    // Reads a "gtyp" tree: root gene from "rotg" (0 without one), one gene per "gene"
    // child into slots 0 .. n - 1 (genes from genePool; a slot stays empty when the pool
    // has none left), the pool from "dblk" when there is one. Answers kStatusDone, or
    // kStatusBadData with the genotype unchanged when the tree has no "gene" child, more
    // than kMaxGeneCount of them, a gene with more than QMGene::kMaxAttributeCount
    // attributes, a "gatr" shorter than 8 bytes or a "rotg" shorter than 4 bytes.
    // Genes the genotype already held are reused or returned (cleared) to genePool.
    virtual int readRiff(QMSmartPtr<QMRiffPacker> tree, QMItemBank<QMGene>* genePool);
    // A deep copy of source into this genotype's own genes and pool. The pool ends with
    // exactly the source's bytes: nothing of an earlier owner's bytes is left behind it,
    // so the copy decodes to the same patch. Empty source slots stay empty here; genes
    // this genotype held beyond the source's last slot go back (cleared) to genePool.
    virtual void copyFrom(const QMGenotype* source, QMItemBank<QMGene>* genePool);
    // A "gtyp" chunk: the "gene" chunk of every non-empty slot 0 .. last in order (so file
    // indices count only present genes), then "rotg", then the pool's "dblk".
    virtual QMSmartPtr<QMRiffPacker> writeRiff();
    // Stores gene in slot index and makes index the last slot (also when that lowers it).
    virtual void setGene(int index, QMGene* gene);
    virtual void appendBytes(const void* data, int length);
    virtual void appendZeroBytes(int length);
    // Sets one attribute of the gene in slot geneIndex, taking a gene from genePool for an
    // empty slot (nothing is set when the pool has none).
    virtual void setGeneAttribute(int geneIndex, int attributeIndex, int32_t value, uint8_t length, bool makeLast,
                                  QMItemBank<QMGene>* genePool);
    // Grows to count slots with genes from genePool, or shrinks to count slots returning
    // the genes (cleared) to genePool. Answers the number of slots holding a gene up to
    // count; after a growth the last slot index is count - 1 even when the pool ran out.
    // count is taken within 0 .. kMaxGeneCount.
    virtual int resizeGenes(int count, QMItemBank<QMGene>* genePool);
    // Last gene index + 1.
    virtual int getGeneSlotCount() const;
    // Null past the last gene index (and for a negative index).
    virtual QMGene* getGene(int index) const;
    virtual QMDataBlock* getDataBlock() const;
    // Non-empty slots from slot 0 up to the first empty one.
    virtual int countLeadingGenes() const;

    void setDataBlock(QMDataBlock* block) { dataBlock = block; }
    // geneCount genes of 2 random attributes each (empty slots filled from genePool) and a
    // pool of exactly byteCount random bytes 0..127, all drawn from random (the
    // process-wide generator when null). The root gene is not changed.
    void fillRandom(int geneCount, int ignored, int byteCount, QMItemBank<QMGene>* genePool,
                    QMRandom* random = nullptr);
    // Clears every gene, returns it to genePool, empties every slot, and lets go of the data
    // block (which the caller returns to its own pool).
    void releaseGenes(QMItemBank<QMGene>* genePool);
    // The 128-value picture of the genotype drawn as its icon. The pool's length is not
    // changed by reading it.
    void computeFingerprint(int32_t out[kFingerprintSize], int32_t ignored);

    // Makes child from this genotype (parent A) and other (parent B) by one of two
    // crossover schemes chosen by a fair coin, with mutation; every draw comes from random
    // (the process-wide generator when null), so a seeded generator repeats a child
    // exactly. child must hold its own empty data block and no genes. geneCount is taken
    // within 0 .. kMaxGeneCount. Answers true once the child is made, false (child
    // untouched) when other or child is missing or child shares a parent's genotype or block.
    bool breed(QMGenotype* other, QMGenotype* child, QMGenotypePopulation* population, int geneCount,
               QMItemBank<QMGene>* genePool, double mutationFactor, double crossoverFactor,
               QMRandom* random = nullptr);

    int32_t getRootGene() const { return rootGene; }
    void setRootGene(int32_t index) { rootGene = index; }
    int32_t getLastGeneIndex() const { return lastGeneIndex; }
    // Number of elements of the slot vector (at least the slot count).
    int getGeneVectorSize() const { return genes.count(); }

private:
    // One gene from genePool with no attributes left from an earlier user, or null.
    static QMGene* acquireGene(QMItemBank<QMGene>* genePool);
    // Clears gene and returns it to genePool.
    static void returnGene(QMGene* gene, QMItemBank<QMGene>* genePool);
    // Empties slots from first to the vector's end, returning their genes.
    void releaseSlotsFrom(int first, QMItemBank<QMGene>* genePool);

    void breedByPoolCopy(QMGenotype* other, QMGenotype* child, int geneCount, QMItemBank<QMGene>* genePool,
                         double mutationFactor, int d, int f, QMRandom* random);
    void breedByGeneRuns(QMGenotype* other, QMGenotype* child, int geneCount, QMItemBank<QMGene>* genePool,
                         double mutationFactor, double crossoverFactor, int d, int f, QMRandom* random);

    QMDataBlock* dataBlock = nullptr;
    QMVector<QMGene*> genes;
    int32_t rootGene = 0;
    int32_t lastGeneIndex = -1;
};

} // namespace quillmere
