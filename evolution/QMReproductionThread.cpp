#include "evolution/QMReproductionThread.h"

#include <thread>

#include "evolution/QMGenotypePopulation.h"
#include "foundation/QMLog.h"

namespace quillmere {

namespace {

// What one attempt reads of the population's parameters, taken together under its lock.
struct AttemptParameters {
    int32_t geneCount;
    double mutationFactor;
    double crossoverFactor;
    bool hasEvaluator;
};

// The complexity the evaluator accepts: a quarter of the gene count up to the gene count.
QMIRange complexityRangeFor(int32_t geneCount)
{
    const int32_t start = geneCount / 4;
    const int32_t extent = geneCount - start > 0 ? geneCount - start : 0;
    return QMIRange(start, extent, true);
}

} // namespace

QMReproductionThread::QMReproductionThread(QMGenotypePopulation* owner) : population(owner) {}

QMReproductionThread::~QMReproductionThread()
{
    stop(static_cast<double>(0.1f));
}

QMRandom* QMReproductionThread::processParentPicker()
{
    // Created once, safely even when two populations start breeding at the same moment.
    static QMRandom* const picker = new QMRandom();
    return picker;
}

void QMReproductionThread::run()
{
    QMGenotypePopulation* p = population;
    if (p == nullptr)
        return;
    using Outcome = QMGenotypePopulation::CycleOutcome;

    Outcome outcome = QMGenotypePopulation::kCycleTargetReached;
    bool fill;
    bool breedable = true;
    // The roulette: member ids and their fitness, in ascending id order.
    QMVector<int64_t> parentIds;
    QMVector<double> parentWeights;
    {
        QMLockHold hold(p->lock);
        fill = p->randomFill;
        if (!fill && !p->hasParentLocked()) {
            // Nothing to breed from: removing the unrated members would only delete the
            // population, so the cycle changes nothing.
            breedable = false;
            outcome = QMGenotypePopulation::kCycleNoParents;
        } else {
            p->selection.clear();
            if (fill) {
                while (p->members.count() > 0)
                    p->removeMemberAtLocked(p->members.count() - 1);
            } else {
                for (int i = p->members.count() - 1; i >= 0; --i) {
                    const auto entry = p->fitness.find(p->members[i]->getId());
                    const double value = entry == p->fitness.end() ? 0.0 : entry->second;
                    // A fitness that is not a number compares false here: that member stays.
                    if (value <= QMGenotypePopulation::kRemovalThreshold)
                        p->removeMemberAtLocked(i);
                }
                // Built from the survivors only, so a pick never names a removed member.
                for (const auto& entry : p->fitness) {
                    if (entry.first != 0 && entry.second > 0.0 && p->findMemberLocked(entry.first) != nullptr) {
                        parentIds.add(entry.first);
                        parentWeights.add(entry.second);
                    }
                }
            }
        }
    }
    if (breedable)
        p->notifyChanged();

    QMVector<int> signatures;
    uint64_t childrenAdded = 0;
    int32_t rejectedInARow = 0;
    int32_t rejectionLimit = 1;
    while (breedable) {
        if (!p->running.load() || isStopRequested()) {
            outcome = QMGenotypePopulation::kCycleStopped;
            break;
        }
        QMGenotype* child = nullptr;
        QMDataBlock* block = nullptr;
        int64_t parentA = 0;
        int64_t parentB = 0;
        AttemptParameters parameters;
        {
            QMLockHold hold(p->lock);
            if (!fill && p->members.count() == 0) {
                outcome = QMGenotypePopulation::kCycleNoMembers;
                break;
            }
            if (p->members.count() >= p->targetSize) {
                outcome = QMGenotypePopulation::kCycleTargetReached;
                break;
            }
            parameters = {p->geneCount, p->mutationFactor, p->crossoverFactor, p->evaluatorFn != nullptr};
            rejectionLimit = p->rejectionLimit;
            if (!p->acquireBlankLocked(child, block)) {
                outcome = QMGenotypePopulation::kCyclePoolsEmpty;
                break;
            }
            child->setRootGene(0);
            if (fill) {
                child->fillRandom(parameters.geneCount, parameters.geneCount, parameters.geneCount * 20, p->genePool,
                                  p->breedingRandom());
            } else {
                // Two independent draws: both parents may be the same member. Breeding reads
                // the parents' pools, so it runs under the lock like every other reader.
                QMRandom* picker = p->parentPicker();
                const int32_t pickA = picker->pickWeighted(&parentWeights);
                const int32_t pickB = picker->pickWeighted(&parentWeights);
                QMGenotype* a = pickA < 0 ? nullptr : p->findMemberLocked(parentIds[pickA]);
                QMGenotype* b = pickB < 0 ? nullptr : p->findMemberLocked(parentIds[pickB]);
                if (a != nullptr && b != nullptr) {
                    a->breed(b, child, p, parameters.geneCount, p->genePool, parameters.mutationFactor,
                             parameters.crossoverFactor, p->breedingRandom());
                    parentA = a->getId();
                    parentB = b->getId();
                }
            }
        }

        // A child without a first gene (no parents, or the gene pool ran dry) decodes to
        // nothing: it is unfit without asking the evaluator.
        bool viable = child->getGene(0) != nullptr;
        int signature = 0;
        if (viable && parameters.hasEvaluator)
            viable = p->evaluateOffspring(child, &signature, complexityRangeFor(parameters.geneCount));

        int64_t childId = 0;
        QMNotifyFn changedFn;
        void* changedContext;
        QMChildBornFn bornFn;
        void* bornContext;
        {
            QMLockHold hold(p->lock);
            if (!viable) {
                ++p->rejectedUnfit;
                p->recycle(child, block);
            } else if (signatures.indexOf(signature) >= 0) {
                ++p->rejectedDuplicates;
                p->recycle(child, block);
            } else {
                signatures.add(signature);
                // Children are appended unrated.
                p->members.add(child);
                childId = child->getId();
                ++childrenAdded;
            }
            changedFn = p->populationChangedFn;
            changedContext = p->populationChangedContext;
            bornFn = p->childBornFn;
            bornContext = p->childBornContext;
        }
        if (changedFn != nullptr)
            changedFn(changedContext, p->getId(), 0, 0);
        if (bornFn != nullptr)
            bornFn(bornContext, p->getId(), parentA, parentB, childId);

        rejectedInARow = childId == 0 ? rejectedInARow + 1 : 0;
        if (rejectedInARow >= rejectionLimit) {
            outcome = QMGenotypePopulation::kCycleRejectionLimit;
            break;
        }
        std::this_thread::yield();
    }

    QMVector<QMNotifyFn> finishedFns;
    QMVector<void*> finishedContexts;
    {
        QMLockHold hold(p->lock);
        // Every member, old or new, is unrated after a generation. A cycle that added no
        // child made no generation: the ratings are the user's work and stay, so the next
        // cycle (with a higher mutation factor, say) breeds from them.
        if (breedable && (fill || childrenAdded > 0))
            p->fitness.clear();
        p->randomFill = false;
        p->lastOutcome = outcome;
        finishedFns.copyItems(p->generationFinishedFns);
        finishedContexts.copyItems(p->generationFinishedContexts);
    }
    if (outcome == QMGenotypePopulation::kCycleRejectionLimit)
        logMessage("ERROR", "quillmere::QMReproductionThread::run",
                   "cycle ended early: every one of the last %d children was rejected", rejectionLimit);
    else if (outcome == QMGenotypePopulation::kCyclePoolsEmpty)
        logMessage("ERROR", "quillmere::QMReproductionThread::run",
                   "cycle ended early: no free genotype or data block for another child");
    // Why the cycle ended and how many children it added go with the notice, so a listener
    // can tell the user about a cycle that gave nothing without asking the population again
    // (by then another cycle may have begun).
    for (int i = 0; i < finishedFns.count(); ++i)
        if (finishedFns[i] != nullptr)
            finishedFns[i](finishedContexts.itemAt(i), p->getId(), static_cast<uint64_t>(outcome), childrenAdded);
}

} // namespace quillmere
