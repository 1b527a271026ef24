#pragma once
// One population of genotypes: its members in order, the members the user selected, the
// fitness ratings, the breeding parameters, the callbacks through which it reports
// changes, the three item pools its genotypes live in and the reproduction thread that
// breeds it.
//
// Threads: the user interface's thread and the population's reproduction thread. Members,
// selection, fitness map, counters, parameters and callback registrations are read and
// changed only under the population's lock, by both threads, so a window polling size,
// ids, fitness or counters during a cycle always sees a whole state (at worst one between
// two children). Callbacks and the evaluator are called without the lock held, on the
// thread that caused them (the reproduction thread for everything a cycle does). Raw
// genotype pointers (memberAt, findMember, getSelection) are only safe to use while no
// cycle runs; during a cycle use the id snapshots and the member helpers below, which do
// their reading under the lock. Operations that change members, selection, fitness or the
// population-changed and evaluator registrations are refused while a cycle runs.
// Not for the audio thread.

#include <atomic>
#include <cstdint>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMLocker.h"
#include "foundation/QMMap.h"
#include "foundation/QMObject.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMReproductionThread;

// Change notice: (context, population id, 0, 0).
using QMNotifyFn = void (*)(void* context, int64_t senderId, uint64_t a, uint64_t b);
// One breeding attempt: (context, population id, parent A id, parent B id, child id). The
// child id is 0 for a rejected child; both parent ids are 0 in a random fill.
using QMChildBornFn = void (*)(void* context, int64_t populationId, int64_t parentAId, int64_t parentBId,
                               int64_t childId);
// The patch evaluator: judges one child translated into a voice patch. signatureOut holds
// 0 and viableOut true on entry; repairedOut is empty on entry and receives the patch as
// the analysis left it after a complete viable analysis. The answer is not used.
using QMPatchEvaluateFn = int (*)(void* context, QMSmartPtr<QMRiffPacker> patch, int* signatureOut, bool* viableOut,
                                  uint32_t flags, double seconds, QMIRange complexityRange, int repairAllowed,
                                  int yieldLevel, QMSmartPtr<QMRiffPacker>* repairedOut);

class QMGenotypePopulation : public QMObject {
public:
    static constexpr int32_t kGenePoolSize = 18750;
    static constexpr int32_t kGenotypePoolSize = 155;
    static constexpr int32_t kDataBlockPoolSize = 155;
    static constexpr int32_t kMaxSize = 150;
    // Consecutive rejected children after which a cycle gives up (see getLastCycleOutcome).
    static constexpr int32_t kDefaultRejectionLimit = 1000;
    // A member whose fitness is at most this is removed before breeding and is no parent.
    static constexpr double kRemovalThreshold = static_cast<double>(0.001f);
    // How long the test playing of one child lasts, handed to the evaluator.
    static constexpr double kEvaluationSeconds = 0.5;
    // The population file's root and the id of a member's fitness chunk under it.
    static constexpr int32_t kFileChunkId = qmFourCC("gpop");
    static constexpr int32_t kFitnessChunkId = qmFourCC("gatr");

    // How the last cycle ended.
    enum CycleOutcome : int32_t {
        kCycleNone = 0,               // no cycle has ended yet
        kCycleTargetReached = 1,      // the population reached its target size
        kCycleStopped = 2,            // breeding was switched off (or the population destroyed)
        kCycleNoMembers = 3,          // breeding found no member left
        kCycleNoParents = 4,          // no member rated above the removal threshold: nothing removed
        kCycleRejectionLimit = 5,     // every one of the last rejection-limit children was rejected
        kCyclePoolsEmpty = 6,         // no free genotype or data block for another child
    };

    // Defaults, the lock, the three pools (18750 genes, 155 genotypes, 155 data blocks) and
    // the reproduction thread bound to this population; nothing is started.
    QMGenotypePopulation();
    QMGenotypePopulation(const QMGenotypePopulation&) = delete;
    QMGenotypePopulation& operator=(const QMGenotypePopulation&) = delete;
    // Stops a running cycle and waits until its thread has ended (joined), then frees the
    // pools with every gene, genotype and data block, and everything else. Must not be
    // called from the population's own callbacks.
    ~QMGenotypePopulation() override;

    // Populations are not cloned: null.
    QMObject* clone() const override { return nullptr; }
    const char* getClassName() const override { return "QMGenotypePopulation"; }
    void reset() override {}
    // Empties the fitness map, whatever the argument.
    void setActive(bool state) override;

    // The selection vector itself; only while no cycle runs (a cycle empties it).
    virtual QMVector<QMGenotype*>* getSelection();
    // True when some member has a fitness entry above 0.
    virtual bool hasFitMember();
    // Appends a member read from a "gtyp" tree, entered in the fitness map with fitness.
    // 0 while a cycle runs, for an empty tree, when a pool is empty, or when the tree is no
    // genotype with genes (the items go back: no member without genes is made).
    virtual int64_t addGenotypeFromRiff(QMSmartPtr<QMRiffPacker> tree, double fitness);
    // Appends a deep copy of source with fitness 0.0 and answers its id; also while a cycle
    // runs. 0 for a null source, a source without genes, or an empty pool.
    virtual int64_t addGenotypeCopy(const QMGenotype* source);
    // addGenotypeCopy for every non-null genotype of the list (those that cannot be added
    // are skipped), one callback at the end. Refused while a cycle runs.
    virtual bool addGenotypes(const QMVector<QMGenotype*>* list);
    virtual int size();
    virtual int maxSize();
    // 0 outside 0 .. size - 1.
    virtual int64_t memberIdAt(int index);
    // Null outside 0 .. size - 1. See the header note on raw pointers.
    virtual QMGenotype* memberAt(int index);
    virtual QMGenotype* findMember(int64_t id);
    // Also while a cycle runs.
    virtual bool setSelected(int64_t id, bool selected);
    virtual bool clearSelection(bool selectAll);
    // Orders the selection as the members are ordered.
    virtual bool reorderSelection();
    virtual bool removeSelected();
    // Also takes the member out of the selection: its genotype goes back to the pool and
    // may become another member, which a stale selection entry would then name.
    virtual bool removeMember(int64_t id);
    virtual bool removeUnfit();
    virtual bool setPopulationChangedCallback(QMNotifyFn fn, void* context);
    virtual void setChildBornCallback(QMChildBornFn fn, void* context);
    // A null fn empties the list. Each is called as fn (context, id, the cycle's
    // CycleOutcome, the number of children the cycle added).
    virtual bool addGenerationFinishedCallback(QMNotifyFn fn, void* context);
    virtual bool setEvaluationCallback(QMPatchEvaluateFn fn, void* context);
    // Clamped to 0 .. 0.25 (not a number gives 0).
    virtual bool setMutationFactor(double factor);
    virtual double getMutationFactor();
    // Clamped to 0 .. 1 (not a number gives 0).
    virtual bool setCrossoverFactor(double factor);
    virtual double getCrossoverFactor();
    // Kept within 1 .. QMGenotype::kMaxGeneCount: a child needs a gene, and no genotype can
    // hold more genes than that.
    virtual bool setGeneCount(int count);
    virtual int getGeneCount();
    virtual int getReservedCount();
    virtual bool setReservedLimit(int limit);
    // Never above maxSize.
    virtual bool setTargetSize(int count);
    virtual int getTargetSize();
    virtual bool rateGenotype(int64_t id, double fitness);
    // 0.0 for an unrated member; false when no member has that id.
    virtual bool getFitness(int64_t id, double* out);
    // False for a negative level; at most 10 is stored.
    virtual bool setYieldLevel(int level);
    // Starts a cycle that replaces every member with fresh random genotypes. False while a
    // cycle runs.
    virtual bool startRandomRefill();
    // On: starts a breeding cycle; false while a cycle runs or when no member is rated above
    // the removal threshold (a cycle would only delete the population). Off: asks a running
    // cycle to finish after its current child; true (breeding is off, or will be shortly).
    virtual bool setBreeding(bool on);
    virtual int getRejectedUnfitCount();
    virtual int getRejectedDuplicateCount();
    // The population file (QMGenotypePopulationFile.cpp): a "gpop" tree of a "ver " chunk
    // (1, 4, 0, 0), then per member its "gtyp" tree and a "gatr" chunk with its fitness (an
    // 8-byte double, 0.0 when unrated). Written under the lock, so a cycle adding children
    // meanwhile gives a whole population.
    virtual QMSmartPtr<QMRiffPacker> writeRiff();
    // Appends the members of such a tree (the members there stay), each i-th "gtyp" with
    // the i-th "gatr" as its fitness (not a number or below 0.001 reads as 0; a short one
    // as 0; none: the member stays unrated), and calls the population-changed callback once
    // per member read with a fitness. kStatusDone, also for a null tree; kStatusNewerVersion
    // for a tree older than 1.1.0 or without a whole "ver "; kStatusBusy while a cycle runs;
    // kStatusBadData for another form or a "gtyp" the genotype reader refuses; kStatusNoRoom
    // when the pools cannot hold every member with all its genes. All or nothing: any
    // answer but kStatusDone leaves the population and its pools as they were.
    virtual int readRiff(QMSmartPtr<QMRiffPacker> tree);
    virtual void clearEvaluationFlags();
    virtual void addEvaluationFlags(uint32_t bits);
    virtual QMItemBank<QMGene>* getGenePool();
    virtual QMItemBank<QMGenotype>* getGenotypePool();
    virtual QMItemBank<QMDataBlock>* getDataBlockPool();
    // Translates child into a patch, has the evaluator judge it and, when the evaluator
    // handed back a repaired patch of a viable child, encodes the child again from it. False
    // when the evaluator finds the child not viable, or when the child cannot be encoded
    // again (its genes are then released: such a child must be dropped). The child must be
    // private to the caller and hold a data block.
    virtual bool evaluateOffspring(QMGenotype* child, int* signatureOut, QMIRange complexityRange);

    // Additions of this implementation.

    // True from the start of a cycle until its thread has ended (after the generation-
    // finished callbacks have returned).
    bool isCycleRunning() const;
    // Waits up to seconds for a running cycle's thread to end; true when none runs.
    bool waitForCycleEnd(double seconds);
    CycleOutcome getLastCycleOutcome();
    // Makes every later random decision of this population (random genotypes, crossover
    // and mutation, parent picks) come from generators of its own, seeded from seed, and
    // names every genotype it takes from its pools from then on from the seed as well
    // (assignSeededId): the translator's filler bytes read a genotype's id, so a child
    // encoded again from its analysed patch depends on it. A run with a deterministic
    // evaluator is then reproducible from the seeding on; members made before keep their
    // ids. False while a cycle runs.
    bool setRandomSeed(int64_t seed);
    // With a seed, gives a genotype just taken from this population's pools the next id of
    // the seeded sequence; nothing without one. The population does so for everything it
    // takes itself; a caller that takes a genotype from the pools directly (to encode a
    // patch into it, say) calls this before using it. Seeded ids never repeat among
    // themselves: their high half is an id space that no other seeding of any population
    // in the process shares, and their low half runs through every 32-bit value before it
    // repeats. They are not made from the clock, so a clock-made id could equal one only
    // by the coincidence of all 64 bits.
    void assignSeededId(QMGenotype* genotype);
    // Consecutive rejected children after which a cycle ends (at least 1). False while a
    // cycle runs.
    bool setRejectionLimit(int32_t limit);
    int32_t getYieldLevel();
    uint32_t getEvaluationFlags();

    // Snapshots and member helpers that are safe while a cycle runs.
    QMVector<int64_t> getMemberIds();
    QMVector<int64_t> getSelectionIds();
    // The member's "gtyp" tree; empty when no member has that id.
    QMSmartPtr<QMRiffPacker> writeMemberRiff(int64_t id);
    // The member's fingerprint; false when no member has that id.
    bool computeMemberFingerprint(int64_t id, int32_t out[QMGenotype::kFingerprintSize]);
    // The member translated into a voice patch; empty when no member has that id.
    QMSmartPtr<QMRiffPacker> translateMember(int64_t id);
    // The member's leading genes; -1 when no member has that id.
    int countMemberGenes(int64_t id);

private:
    friend class QMReproductionThread;

    // One field read under the population lock.
    template <typename Value>
    Value readLocked(const Value& field)
    {
        QMLockHold hold(lock);
        return field;
    }

    // The members with the lock held; index of the member with that id, or -1.
    int indexOfMemberLocked(int64_t id) const;
    QMGenotype* findMemberLocked(int64_t id) const;
    // Returns the genotype's block, genes and the genotype to the pools (lock held or the
    // genotype private to the caller). The block is passed apart: a genotype being
    // re-encoded may have let go of it.
    void recycle(QMGenotype* genotype, QMDataBlock* block);
    // Takes the member at index out of members and the fitness map and recycles it.
    void removeMemberAtLocked(int index);
    // A genotype and a data block from the pools, joined: the block cleared, the genotype
    // without genes (lock held). False, with both null and nothing kept, when a pool is dry.
    bool acquireBlankLocked(QMGenotype*& genotype, QMDataBlock*& block);
    // A blank genotype filled by fill (false for a failure) joins the members rated
    // fitnessValue (lock held); one that failed or has no genes goes back to the pools (0).
    template <typename Fill>
    int64_t addFilledLocked(double fitnessValue, Fill fill);
    // A copy of source as a new member (lock held); 0 when it cannot be made.
    int64_t addCopyLocked(const QMGenotype* source);
    // True when some member is rated above the removal threshold.
    bool hasParentLocked() const;
    // Starts a cycle, a random refill (fill) or breeding (lock held, no cycle running); false
    // when no thread could be made.
    bool startCycleLocked(bool fill);
    void notifyChanged();
    // The generators in use: the population's own when seeded, else the process-wide ones.
    QMRandom* breedingRandom();
    QMRandom* parentPicker();
    // assignSeededId with the lock held.
    void assignSeededIdLocked(QMGenotype* genotype);

    int32_t yieldLevel = 0;
    uint32_t evaluationFlags = 0;
    int32_t translatorMode = 1;
    QMLocker* lock;
    QMSmartPtr<QMReproductionThread> reproductionThread;
    QMVector<QMGenotype*> members;
    QMVector<QMGenotype*> selection;
    QMNotifyFn populationChangedFn = nullptr;
    void* populationChangedContext = nullptr;
    QMVector<QMNotifyFn> generationFinishedFns;
    QMVector<void*> generationFinishedContexts;
    QMPatchEvaluateFn evaluatorFn = nullptr;
    void* evaluatorContext = nullptr;
    QMChildBornFn childBornFn = nullptr;
    void* childBornContext = nullptr;
    // A cycle may continue; cleared to ask the cycle to finish. Read by the cycle between
    // children without the lock.
    std::atomic<bool> running{false};
    QMMap<int64_t, double> fitness;
    double mutationFactor = 0.0;
    double crossoverFactor = static_cast<double>(0.02f);
    int32_t geneCount = 100;
    int32_t reservedCount = 100;
    int32_t reservedLimit = 20;
    int32_t targetSize = kMaxSize;
    int32_t maximumSize = kMaxSize;
    bool randomFill = false;
    int32_t rejectedUnfit = 0;
    int32_t rejectedDuplicates = 0;
    QMItemBank<QMGene>* genePool;
    QMItemBank<QMGenotype>* genotypePool;
    QMItemBank<QMDataBlock>* dataBlockPool;

    CycleOutcome lastOutcome = kCycleNone;
    int32_t rejectionLimit = kDefaultRejectionLimit;
    bool seeded = false;
    QMRandom ownBreedingRandom;
    QMRandom ownParentPicker;
    // The seeded ids: the id space of this seeding, where its sequence starts and how many
    // ids it has handed out.
    uint32_t seededIdSpace = 0;
    uint32_t seededIdStart = 0;
    uint32_t seededIdCount = 0;
};

} // namespace quillmere
