#include "evolution/QMGenotypePopulation.h"

#include <atomic>
#include <cmath>

#include "evolution/QMGenotypeTranslator.h"
#include "evolution/QMReproductionThread.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// The population's destructor waits this long for a running cycle before it logs the
// overrun (and then still waits: the thread uses everything about to be freed).
constexpr double kDestructorStopSeconds = 1.0;

// A breeding factor kept within 0 .. most; one that is not a number counts as 0.
double clampFactor(double factor, double most)
{
    return !(factor >= 0.0) ? 0.0 : (factor > most ? most : factor);
}

// Successive seeded ids lie this far apart in their low half. The step is odd, so the low
// half runs through all 2^32 values before it repeats, and the translator's filler gets
// moduli spread over the whole range, as with clock-made ids.
constexpr uint32_t kSeededIdStep = 0x9E3779B9u;

// The id spaces of seedings, handed out once each for the life of the process.
std::atomic<uint32_t> seededIdSpaces{0};

// seed + offset, wrapping instead of overflowing.
int64_t offsetSeed(int64_t seed, uint64_t offset)
{
    return static_cast<int64_t>(static_cast<uint64_t>(seed) + offset);
}

// The ids of a list of genotypes, in its order.
QMVector<int64_t> idsOf(const QMVector<QMGenotype*>& genotypes)
{
    QMVector<int64_t> ids;
    ids.reserve(genotypes.count());
    for (int i = 0; i < genotypes.count(); ++i)
        ids.add(genotypes[i]->getId());
    return ids;
}

} // namespace

QMGenotypePopulation::QMGenotypePopulation()
    : lock(new QMLocker()),
      genePool(new QMItemBank<QMGene>(kGenePoolSize)),
      genotypePool(new QMItemBank<QMGenotype>(kGenotypePoolSize)),
      dataBlockPool(new QMItemBank<QMDataBlock>(kDataBlockPoolSize))
{
    members.setDefaultItem(nullptr);
    selection.setDefaultItem(nullptr);
    reproductionThread = QMSmartPtr<QMReproductionThread>(new QMReproductionThread(this));
}

QMGenotypePopulation::~QMGenotypePopulation()
{
    // The thread reads the pools, the lock and the members until it returns: it is stopped
    // and joined before any of them goes.
    running.store(false);
    if (!reproductionThread.isNull())
        reproductionThread->stop(kDestructorStopSeconds);
    reproductionThread = QMSmartPtr<QMReproductionThread>();
    // The genotypes are not returned one by one: the pools take every item with them.
    delete dataBlockPool;
    delete genotypePool;
    delete genePool;
    delete lock;
}

void QMGenotypePopulation::setActive(bool state)
{
    QMLockHold hold(lock);
    fitness.clear();
}

bool QMGenotypePopulation::isCycleRunning() const
{
    return !reproductionThread.isNull() && reproductionThread->isRunning();
}

bool QMGenotypePopulation::waitForCycleEnd(double seconds)
{
    return reproductionThread.isNull() || reproductionThread->waitForExit(seconds);
}

QMGenotypePopulation::CycleOutcome QMGenotypePopulation::getLastCycleOutcome()
{
    return readLocked(lastOutcome);
}

// ---- Helpers (lock held) --------------------------------------------------------------

int QMGenotypePopulation::indexOfMemberLocked(int64_t id) const
{
    for (int i = 0; i < members.count(); ++i)
        if (members[i] != nullptr && members[i]->getId() == id)
            return i;
    return -1;
}

QMGenotype* QMGenotypePopulation::findMemberLocked(int64_t id) const
{
    const int index = indexOfMemberLocked(id);
    return index < 0 ? nullptr : members[index];
}

void QMGenotypePopulation::recycle(QMGenotype* genotype, QMDataBlock* block)
{
    if (block != nullptr) {
        // Emptied but keeping its buffer, so the next owner appends without allocating.
        block->clear(false);
        dataBlockPool->release(block);
    }
    if (genotype == nullptr)
        return;
    genotype->releaseGenes(genePool);
    // The next owner starts from the first gene, whatever this owner's root was.
    genotype->setRootGene(0);
    genotypePool->release(genotype);
}

void QMGenotypePopulation::removeMemberAtLocked(int index)
{
    QMGenotype* genotype = members.itemAt(index);
    if (genotype == nullptr)
        return;
    members.removeAt(index);
    // Pool items keep their ids: the entry must go now, or the next genotype handed out
    // under this id would appear rated.
    fitness.erase(genotype->getId());
    const int selected = selection.indexOf(genotype);
    if (selected >= 0)
        selection.removeAt(selected);
    recycle(genotype, genotype->getDataBlock());
}

bool QMGenotypePopulation::acquireBlankLocked(QMGenotype*& genotype, QMDataBlock*& block)
{
    genotype = genotypePool->acquire();
    block = dataBlockPool->acquire();
    if (genotype == nullptr || block == nullptr) {
        recycle(genotype, block);
        genotype = nullptr;
        block = nullptr;
        return false;
    }
    block->clear(false);
    genotype->releaseGenes(genePool);
    genotype->setDataBlock(block);
    assignSeededIdLocked(genotype);
    return true;
}

void QMGenotypePopulation::assignSeededIdLocked(QMGenotype* genotype)
{
    if (!seeded || genotype == nullptr)
        return;
    const uint32_t low = seededIdStart + seededIdCount * kSeededIdStep;
    ++seededIdCount;
    genotype->setId(static_cast<int64_t>((static_cast<uint64_t>(seededIdSpace) << 32) | low));
}

void QMGenotypePopulation::assignSeededId(QMGenotype* genotype)
{
    QMLockHold hold(lock);
    assignSeededIdLocked(genotype);
}

template <typename Fill>
int64_t QMGenotypePopulation::addFilledLocked(double fitnessValue, Fill fill)
{
    QMGenotype* genotype = nullptr;
    QMDataBlock* block = nullptr;
    if (!acquireBlankLocked(genotype, block))
        return 0;
    // A member without genes (the gene pool ran dry) would decode to nothing.
    if (!fill(*genotype) || genotype->getGene(0) == nullptr) {
        recycle(genotype, block);
        return 0;
    }
    members.add(genotype);
    fitness[genotype->getId()] = fitnessValue;
    return genotype->getId();
}

int64_t QMGenotypePopulation::addCopyLocked(const QMGenotype* source)
{
    if (source == nullptr || source->getGene(0) == nullptr)
        return 0;
    return addFilledLocked(0.0, [&](QMGenotype& genotype) {
        genotype.copyFrom(source, genePool);
        return true;
    });
}

bool QMGenotypePopulation::hasParentLocked() const
{
    for (int i = 0; i < members.count(); ++i) {
        const auto entry = fitness.find(members[i]->getId());
        if (entry != fitness.end() && entry->second > kRemovalThreshold)
            return true;
    }
    return false;
}

void QMGenotypePopulation::notifyChanged()
{
    QMNotifyFn fn;
    void* context;
    {
        QMLockHold hold(lock);
        fn = populationChangedFn;
        context = populationChangedContext;
    }
    if (fn != nullptr)
        fn(context, getId(), 0, 0);
}

QMRandom* QMGenotypePopulation::breedingRandom()
{
    return seeded ? &ownBreedingRandom : QMRandom::instance();
}

QMRandom* QMGenotypePopulation::parentPicker()
{
    return seeded ? &ownParentPicker : QMReproductionThread::processParentPicker();
}

// ---- Members and selection ------------------------------------------------------------

QMVector<QMGenotype*>* QMGenotypePopulation::getSelection()
{
    return &selection;
}

bool QMGenotypePopulation::hasFitMember()
{
    QMLockHold hold(lock);
    for (int i = 0; i < members.count(); ++i) {
        const auto entry = fitness.find(members[i]->getId());
        if (entry != fitness.end() && entry->second > 0.0)
            return true;
    }
    return false;
}

int64_t QMGenotypePopulation::addGenotypeFromRiff(QMSmartPtr<QMRiffPacker> tree, double fitnessValue)
{
    if (tree.isNull())
        return 0;
    int64_t id = 0;
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return 0;
        id = addFilledLocked(fitnessValue, [&](QMGenotype& genotype) {
            return genotype.readRiff(tree, genePool) == kStatusDone;
        });
        if (id == 0)
            return 0;
    }
    notifyChanged();
    return id;
}

int64_t QMGenotypePopulation::addGenotypeCopy(const QMGenotype* source)
{
    int64_t id;
    {
        QMLockHold hold(lock);
        id = addCopyLocked(source);
    }
    if (id != 0)
        notifyChanged();
    return id;
}

bool QMGenotypePopulation::addGenotypes(const QMVector<QMGenotype*>* list)
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return false;
        if (list != nullptr)
            for (int i = 0; i < list->count(); ++i)
                addCopyLocked((*list)[i]);
    }
    notifyChanged();
    return true;
}

int QMGenotypePopulation::size()
{
    QMLockHold hold(lock);
    return members.count();
}

int QMGenotypePopulation::maxSize()
{
    return maximumSize;
}

int64_t QMGenotypePopulation::memberIdAt(int index)
{
    QMLockHold hold(lock);
    if (index < 0 || index >= members.count())
        return 0;
    return members[index]->getId();
}

QMGenotype* QMGenotypePopulation::memberAt(int index)
{
    QMLockHold hold(lock);
    if (index < 0 || index >= members.count())
        return nullptr;
    return members[index];
}

QMGenotype* QMGenotypePopulation::findMember(int64_t id)
{
    QMLockHold hold(lock);
    return findMemberLocked(id);
}

bool QMGenotypePopulation::setSelected(int64_t id, bool selected)
{
    {
        QMLockHold hold(lock);
        QMGenotype* genotype = findMemberLocked(id);
        if (genotype == nullptr)
            return false;
        const int at = selection.indexOf(genotype);
        if (selected && at < 0)
            selection.add(genotype);
        else if (!selected && at >= 0)
            selection.removeAt(at);
    }
    notifyChanged();
    return true;
}

bool QMGenotypePopulation::clearSelection(bool selectAll)
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return false;
        selection.clear();
        if (selectAll)
            selection.copyItems(members);
    }
    notifyChanged();
    return true;
}

bool QMGenotypePopulation::reorderSelection()
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return false;
        QMVector<QMGenotype*> ordered;
        ordered.setDefaultItem(nullptr);
        for (int i = 0; i < members.count(); ++i)
            if (selection.indexOf(members[i]) >= 0)
                ordered.add(members[i]);
        selection.copyItems(ordered);
    }
    notifyChanged();
    return true;
}

bool QMGenotypePopulation::removeSelected()
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return false;
        // Work on a copy: removing a member also takes it out of the selection.
        QMVector<QMGenotype*> chosen;
        chosen.copyItems(selection);
        for (int i = 0; i < chosen.count(); ++i) {
            // Only members go back to the pools, and each only once.
            const int index = members.indexOf(chosen[i]);
            if (index >= 0)
                removeMemberAtLocked(index);
        }
        selection.clear();
    }
    notifyChanged();
    return true;
}

bool QMGenotypePopulation::removeMember(int64_t id)
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return false;
        const int index = indexOfMemberLocked(id);
        if (index < 0)
            return false;
        removeMemberAtLocked(index);
    }
    notifyChanged();
    return true;
}

bool QMGenotypePopulation::removeUnfit()
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning())
            return false;
        selection.clear();
        for (int i = members.count() - 1; i >= 0; --i) {
            const auto entry = fitness.find(members[i]->getId());
            // The same rule as breeding's: at most the removal threshold goes (a fitness
            // that is not a number compares false, so that member stays).
            if (entry == fitness.end() || entry->second <= kRemovalThreshold)
                removeMemberAtLocked(i);
        }
    }
    notifyChanged();
    return true;
}

// ---- Callbacks ------------------------------------------------------------------------

bool QMGenotypePopulation::setPopulationChangedCallback(QMNotifyFn fn, void* context)
{
    QMLockHold hold(lock);
    if (isCycleRunning())
        return false;
    populationChangedFn = fn;
    populationChangedContext = context;
    return true;
}

void QMGenotypePopulation::setChildBornCallback(QMChildBornFn fn, void* context)
{
    QMLockHold hold(lock);
    childBornFn = fn;
    childBornContext = context;
}

bool QMGenotypePopulation::addGenerationFinishedCallback(QMNotifyFn fn, void* context)
{
    QMLockHold hold(lock);
    if (fn == nullptr) {
        generationFinishedFns.clear();
        generationFinishedContexts.clear();
        return true;
    }
    generationFinishedFns.add(fn);
    generationFinishedContexts.add(context);
    return true;
}

bool QMGenotypePopulation::setEvaluationCallback(QMPatchEvaluateFn fn, void* context)
{
    QMLockHold hold(lock);
    if (isCycleRunning())
        return false;
    evaluatorFn = fn;
    evaluatorContext = context;
    return true;
}

// ---- Parameters -----------------------------------------------------------------------

bool QMGenotypePopulation::setMutationFactor(double factor)
{
    QMLockHold hold(lock);
    mutationFactor = clampFactor(factor, 0.25);
    return true;
}

double QMGenotypePopulation::getMutationFactor()
{
    return readLocked(mutationFactor);
}

bool QMGenotypePopulation::setCrossoverFactor(double factor)
{
    QMLockHold hold(lock);
    crossoverFactor = clampFactor(factor, 1.0);
    return true;
}

double QMGenotypePopulation::getCrossoverFactor()
{
    return readLocked(crossoverFactor);
}

bool QMGenotypePopulation::setGeneCount(int count)
{
    QMLockHold hold(lock);
    // Unbounded counts would overflow the random pool size (20 bytes per gene) and ask
    // for more gene slots than any genotype may have; a count below 1 makes empty children.
    geneCount = count < 1 ? 1 : (count > QMGenotype::kMaxGeneCount ? QMGenotype::kMaxGeneCount : count);
    return true;
}

int QMGenotypePopulation::getGeneCount()
{
    return readLocked(geneCount);
}

int QMGenotypePopulation::getReservedCount()
{
    return readLocked(reservedCount);
}

bool QMGenotypePopulation::setReservedLimit(int limit)
{
    QMLockHold hold(lock);
    reservedLimit = limit;
    return true;
}

bool QMGenotypePopulation::setTargetSize(int count)
{
    QMLockHold hold(lock);
    targetSize = count < maximumSize ? count : maximumSize;
    return true;
}

int QMGenotypePopulation::getTargetSize()
{
    return readLocked(targetSize);
}

bool QMGenotypePopulation::setYieldLevel(int level)
{
    if (level < 0)
        return false;
    QMLockHold hold(lock);
    yieldLevel = level < 10 ? level : 10;
    return true;
}

int32_t QMGenotypePopulation::getYieldLevel()
{
    return readLocked(yieldLevel);
}

void QMGenotypePopulation::clearEvaluationFlags()
{
    QMLockHold hold(lock);
    evaluationFlags = 0;
}

void QMGenotypePopulation::addEvaluationFlags(uint32_t bits)
{
    QMLockHold hold(lock);
    evaluationFlags |= bits;
}

uint32_t QMGenotypePopulation::getEvaluationFlags()
{
    return readLocked(evaluationFlags);
}

bool QMGenotypePopulation::setRandomSeed(int64_t seed)
{
    QMLockHold hold(lock);
    if (isCycleRunning())
        return false;
    ownBreedingRandom.setSeed(seed);
    // A different seed, so that parent picks and crossover draws are not the same numbers.
    ownParentPicker.setSeed(offsetSeed(seed, 1));
    // A fresh space: ids of an earlier seeding may still name members.
    seededIdSpace = seededIdSpaces.fetch_add(1, std::memory_order_relaxed) + 1;
    seededIdStart = static_cast<uint32_t>(seed);
    seededIdCount = 0;
    seeded = true;
    return true;
}

bool QMGenotypePopulation::setRejectionLimit(int32_t limit)
{
    QMLockHold hold(lock);
    if (isCycleRunning())
        return false;
    rejectionLimit = limit < 1 ? 1 : limit;
    return true;
}

// ---- Fitness --------------------------------------------------------------------------

bool QMGenotypePopulation::rateGenotype(int64_t id, double fitnessValue)
{
    {
        QMLockHold hold(lock);
        if (isCycleRunning() || indexOfMemberLocked(id) < 0)
            return false;
        fitness.erase(id);
        if (fitnessValue > 0.0)
            fitness[id] = fitnessValue;
    }
    notifyChanged();
    return true;
}

bool QMGenotypePopulation::getFitness(int64_t id, double* out)
{
    QMLockHold hold(lock);
    if (indexOfMemberLocked(id) < 0)
        return false;
    if (out != nullptr) {
        const auto entry = fitness.find(id);
        *out = entry == fitness.end() ? 0.0 : entry->second;
    }
    return true;
}

// ---- Cycles ---------------------------------------------------------------------------

bool QMGenotypePopulation::startRandomRefill()
{
    // The lock is held from the check to the start, so two callers cannot both start, and
    // the new cycle (which takes the lock first) cannot have ended before the check below.
    QMLockHold hold(lock);
    if (isCycleRunning())
        return false;
    return startCycleLocked(true);
}

bool QMGenotypePopulation::setBreeding(bool on)
{
    if (!on) {
        running.store(false);
        if (isCycleRunning())
            reproductionThread->requestStop();
        return true;
    }
    QMLockHold hold(lock);
    if (isCycleRunning() || !hasParentLocked())
        return false;
    return startCycleLocked(false);
}

bool QMGenotypePopulation::startCycleLocked(bool fill)
{
    randomFill = fill;
    rejectedUnfit = 0;
    rejectedDuplicates = 0;
    running.store(true);
    reproductionThread->start();
    if (!reproductionThread->isRunning()) {
        // No thread could be made: nothing runs, so nothing may claim to.
        running.store(false);
        randomFill = false;
        return false;
    }
    return true;
}

int QMGenotypePopulation::getRejectedUnfitCount()
{
    return readLocked(rejectedUnfit);
}

int QMGenotypePopulation::getRejectedDuplicateCount()
{
    return readLocked(rejectedDuplicates);
}

// ---- Pools ----------------------------------------------------------------------------

QMItemBank<QMGene>* QMGenotypePopulation::getGenePool()
{
    return genePool;
}

QMItemBank<QMGenotype>* QMGenotypePopulation::getGenotypePool()
{
    return genotypePool;
}

QMItemBank<QMDataBlock>* QMGenotypePopulation::getDataBlockPool()
{
    return dataBlockPool;
}

// ---- Evaluation -----------------------------------------------------------------------

bool QMGenotypePopulation::evaluateOffspring(QMGenotype* child, int* signatureOut, QMIRange complexityRange)
{
    if (child == nullptr)
        return false;
    int localSignature = 0;
    int* signature = signatureOut != nullptr ? signatureOut : &localSignature;
    bool viable = true;
    QMSmartPtr<QMRiffPacker> patch;
    QMSmartPtr<QMRiffPacker> repaired;
    QMDataBlock* block = child->getDataBlock();

    QMPatchEvaluateFn fn;
    void* context;
    uint32_t flags;
    int32_t level;
    int32_t mode;
    {
        QMLockHold hold(lock);
        fn = evaluatorFn;
        context = evaluatorContext;
        flags = evaluationFlags;
        level = yieldLevel;
        mode = translatorMode;
    }

    if (mode == 1)
        patch = QMGenotypeTranslator::patchFromGenotype(child);
    if (fn != nullptr)
        fn(context, patch, signature, &viable, flags, kEvaluationSeconds, complexityRange, 1, level, &repaired);

    if (viable && !repaired.isNull()) {
        child->releaseGenes(genePool);
        child->setRootGene(0);
        if (block != nullptr)
            block->clear(false);
        if (!QMGenotypeTranslator::genotypeFromPatch(child, block, genePool, repaired)) {
            // A child left without genes must not become a member: the caller drops it.
            child->releaseGenes(genePool);
            child->setDataBlock(block);
            viable = false;
        }
    }
    return viable;
}

// ---- Snapshots ------------------------------------------------------------------------

QMVector<int64_t> QMGenotypePopulation::getMemberIds()
{
    QMLockHold hold(lock);
    return idsOf(members);
}

QMVector<int64_t> QMGenotypePopulation::getSelectionIds()
{
    QMLockHold hold(lock);
    return idsOf(selection);
}

QMSmartPtr<QMRiffPacker> QMGenotypePopulation::writeMemberRiff(int64_t id)
{
    QMLockHold hold(lock);
    QMGenotype* genotype = findMemberLocked(id);
    if (genotype == nullptr)
        return QMSmartPtr<QMRiffPacker>();
    return genotype->writeRiff();
}

bool QMGenotypePopulation::computeMemberFingerprint(int64_t id, int32_t out[QMGenotype::kFingerprintSize])
{
    QMLockHold hold(lock);
    QMGenotype* genotype = findMemberLocked(id);
    if (genotype == nullptr || out == nullptr)
        return false;
    genotype->computeFingerprint(out, 0);
    return true;
}

QMSmartPtr<QMRiffPacker> QMGenotypePopulation::translateMember(int64_t id)
{
    QMLockHold hold(lock);
    QMGenotype* genotype = findMemberLocked(id);
    if (genotype == nullptr)
        return QMSmartPtr<QMRiffPacker>();
    return QMGenotypeTranslator::patchFromGenotype(genotype);
}

int QMGenotypePopulation::countMemberGenes(int64_t id)
{
    QMLockHold hold(lock);
    QMGenotype* genotype = findMemberLocked(id);
    if (genotype == nullptr)
        return -1;
    return genotype->countLeadingGenes();
}

} // namespace quillmere
