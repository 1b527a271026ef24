/*
 * Offers genotype populations through ids and status codes: calls find their population in a map,
 * forward to it and turn its outcome into a status. With a render engine present, createPopulation
 * also stores an analysis context under the same id, and the population's evaluation callback
 * works on that context. release therefore takes the population down first and the context after
 * it. Populations, genotypes and voice patches leave as packed trees in buffers the caller
 * supplies, a size call coming before the matching write call, and they come back in from plain
 * bytes.
 */
#include "evolution/QMEvolutionEngine.h"

#include <limits>
#include <new>

#include "evolution/QMGenotypeTranslator.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

// The evolution engine's meaning of 6: no genotype with that id (or none from a patch).
constexpr int32_t kNoSuchGenotype = kStatusQueued;

// The packed size as the int the interface takes; -1 when it does not fit.
int32_t packedSizeOf(const QMSmartPtr<QMRiffPacker>& tree)
{
    // The size stays 64-bit until it has passed the range check, so narrowing cannot change it.
    // Zero counts as not fitting too, which lets callers test only for a negative answer.
    const int64_t size = tree->getPackedSize();
    return size > 0 && size <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(size) : -1;
}

// Writes a tree into a caller's buffer of capacity bytes: 1; 11 when it does not fit;
// 9 when the container refuses it.
int32_t writeInto(const QMSmartPtr<QMRiffPacker>& tree, uint8_t* buffer, int32_t capacity, bool checksum)
{
    // writeToBuffer is given no length, so the capacity must be checked before it runs. A tree of
    // 120 bytes with a capacity of 100 answers kStatusBadArgument and leaves the buffer untouched;
    // a negative capacity ends the same way.
    const int32_t size = packedSizeOf(tree);
    if (size < 0)
        return kStatusFailed;
    if (size > capacity)
        return kStatusBadArgument;
    return tree->writeToBuffer(buffer, checksum) ? kStatusDone : kStatusFailed;
}

// "ver " of 1.4.0.0 as four little-endian int32.
QMSmartPtr<QMRiffPacker> makeVersionChunk()
{
    const uint8_t bytes[16] = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMRiffPacker::kVersionChunkId, bytes, 16));
}

} // namespace

// engine may be null; createPopulation then makes populations without an analysis context and sets
// no evaluation callback.
QMEvolutionEngine::QMEvolutionEngine(QMRenderEngine* engine) : renderEngine(engine) {}

QMEvolutionEngine::~QMEvolutionEngine()
{
    // release erases the entry, so begin is asked for again on each turn and no iterator is kept
    // across an erase. The key is passed by value and so outlives its entry. Going through
    // release, rather than clearing the maps, also closes each analysis part.
    while (populations.count() > 0)
        release(populations.begin()->first);
}

QMObject* QMEvolutionEngine::clone() const
{
    // The clone gets the same render engine but no populations, so ids handed out here are unknown
    // to it.
    return new QMEvolutionEngine(renderEngine);
}

QMGenotypePopulation* QMEvolutionEngine::find(int64_t populationId)
{
    // lookup yields the stored holder or null. The raw pointer answered here is borrowed: it adds
    // no count and is good only while the map entry keeps the population alive.
    QMSmartPtr<QMGenotypePopulation>* entry = populations.lookup(populationId);
    return entry != nullptr ? entry->get() : nullptr;
}

int32_t QMEvolutionEngine::answer(bool done)
{
    // Folds a yes or no from the population into a status. The reason for a no is not carried
    // along: the caller sees kStatusFailed whatever it was.
    return done ? kStatusDone : kStatusFailed;
}

void QMEvolutionEngine::release(int64_t populationId)
{
    // An id that is not stored is passed over silently. The two maps are searched separately
    // because a population made without a render engine has no context.
    auto entry = populations.find(populationId);
    if (entry != populations.end()) {
        // The last holder: the population stops and joins its cycle as it is destroyed, so no
        // analysis runs on its part any more.
        QMSmartPtr<QMGenotypePopulation> population = entry->second;
        // The local holder keeps the population alive through the erase, so its destruction
        // happens in the explicit release below, when the map no longer lists it.
        populations.erase(entry);
        population.release();
    }
    auto context = analysisContexts.find(populationId);
    if (context != analysisContexts.end()) {
        // The part is closed while its context still exists, since the erase that follows deletes
        // the context. Both steps wait until the population is gone, as a running cycle could
        // still be using them.
        QMPatchAnalysis::closeAnalysisPart(context->second.get());
        analysisContexts.erase(context);
    }
}

// ---------------------------------------------------------------------------------------
// Populations

int32_t QMEvolutionEngine::createPopulation(int64_t, int32_t, int64_t* outId)
{
    if (outId == nullptr)
        return kStatusBadArgument;
    // A failed allocation anywhere in the block becomes a status instead of an exception leaving
    // the interface. outId is written last, so it keeps its old value in that case.
    try {
        QMSmartPtr<QMGenotypePopulation> population(new QMGenotypePopulation());
        const int64_t id = population->getId();
        // The context lives on the heap so that its address stays the same when the map takes over
        // ownership further down; the population is given that raw address with its callback.
        std::unique_ptr<QMPatchAnalysisContext> context;
        if (renderEngine != nullptr) {
            context = std::make_unique<QMPatchAnalysisContext>();
            context->engine = renderEngine;
            // Without room for a part now, the analysis makes one when there is room; until
            // then its children are judged not viable rather than let through unheard.
            QMPatchAnalysis::openAnalysisPart(renderEngine, context.get());
            population->setEvaluationCallback(&QMPatchAnalysis::evaluatePatch, context.get());
        }
        // The population's own id is the key in both maps, which is how release and setRandomSeed
        // find the context that belongs to a population.
        populations[id] = population;
        if (context)
            analysisContexts[id] = std::move(context);
        *outId = id;
        return kStatusDone;
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
}

int32_t QMEvolutionEngine::removePopulation(int64_t populationId)
{
    // release says nothing about an id it does not find, so the check here is what gives the
    // caller kStatusUnknownId.
    if (find(populationId) == nullptr)
        return kStatusUnknownId;
    release(populationId);
    return kStatusDone;
}

int32_t QMEvolutionEngine::getMemberCount(int64_t populationId, int32_t* out)
{
    return readPopulation(populationId, out, [](QMGenotypePopulation& p) { return p.size(); });
}

int32_t QMEvolutionEngine::getGenotypeIdAt(int64_t populationId, int32_t index, int64_t* out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    // One snapshot, so the count and the id belong to the same moment of a running cycle.
    const QMVector<int64_t> ids = population->getMemberIds();
    // Valid indices run from 0 to the count less one: with five members, 4 is the last and 5 is
    // out of range. An empty population has no valid index at all.
    if (index < 0 || index >= ids.count())
        return kStatusIndexOutOfRange;
    *out = ids[index];
    // An id of 0 stands for no genotype. It is still written to out before kStatusFailed is
    // answered, so the caller must go by the status.
    return *out != 0 ? kStatusDone : kStatusFailed;
}

// ---------------------------------------------------------------------------------------
// Breeding parameters

int32_t QMEvolutionEngine::getPopulationSize(int64_t populationId, int32_t* out)
{
    return readPopulation(populationId, out, [](QMGenotypePopulation& p) { return p.getTargetSize(); });
}

int32_t QMEvolutionEngine::setPopulationSize(int64_t populationId, int32_t size)
{
    // kStatusDone says that the population was found and handed the size, not that it kept the
    // value unchanged; getPopulationSize reads back the one in force. The gene count and the two
    // factors work the same way.
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.setTargetSize(size);
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::getGeneCount(int64_t populationId, int32_t* out)
{
    return readPopulation(populationId, out, [](QMGenotypePopulation& p) { return p.getGeneCount(); });
}

int32_t QMEvolutionEngine::setGeneCount(int64_t populationId, int32_t count)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.setGeneCount(count);
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::getCrossoverFactor(int64_t populationId, double* out)
{
    return readPopulation(populationId, out, [](QMGenotypePopulation& p) { return p.getCrossoverFactor(); });
}

int32_t QMEvolutionEngine::setCrossoverFactor(int64_t populationId, double factor)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.setCrossoverFactor(factor);
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::getMutationFactor(int64_t populationId, double* out)
{
    return readPopulation(populationId, out, [](QMGenotypePopulation& p) { return p.getMutationFactor(); });
}

int32_t QMEvolutionEngine::setMutationFactor(int64_t populationId, double factor)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.setMutationFactor(factor);
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::setYieldLevel(int64_t populationId, int32_t level)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    // This setter, unlike those above, reports a refusal, and it answers kStatusBadArgument rather
    // than kStatusFailed because the level itself was not accepted.
    return population->setYieldLevel(level) ? kStatusDone : kStatusBadArgument;
}

int32_t QMEvolutionEngine::addEvaluationFlags(int64_t populationId, uint32_t bits)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.addEvaluationFlags(bits);
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::setRandomSeed(int64_t populationId, int64_t seed)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) {
        // The population is asked first, so when it refuses, the noise seed keeps its old value
        // and the two stay in step.
        if (!p.setRandomSeed(seed))
            return kStatusFailed;
        // Set while no cycle runs (the population refused otherwise), so no analysis reads it
        // meanwhile. The noise gets a stream apart from the population's two (seed, seed + 1).
        if (QMPatchAnalysisContext* context = getAnalysisContext(populationId)) {
            // The sum is formed unsigned because signed overflow is undefined. Seed 40 gives noise
            // seed 42, while the largest int64 wraps round to a negative value.
            context->noiseSeed = static_cast<int64_t>(static_cast<uint64_t>(seed) + 2u);
            // The flag tells a noise seed of 0, which seed -2 produces, from one that was never
            // set.
            context->noiseSeeded = true;
        }
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::clearEvaluationFlags(int64_t populationId)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.clearEvaluationFlags();
        return kStatusDone;
    });
}

// ---------------------------------------------------------------------------------------
// Cycles

int32_t QMEvolutionEngine::startRandomRefill(int64_t populationId)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) { return answer(p.startRandomRefill()); });
}

int32_t QMEvolutionEngine::setBreeding(int64_t populationId, bool on)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    // Switching off a known population therefore answers kStatusFailed each time, which callers
    // must not take for an error; an unknown id has already been answered above.
    const bool started = population->setBreeding(on);
    // Switching off only asks a running cycle to finish: nothing was started.
    return on && started ? kStatusDone : kStatusFailed;
}

int32_t QMEvolutionEngine::waitForCycleEnd(int64_t populationId, double seconds)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) { return answer(p.waitForCycleEnd(seconds)); });
}

int32_t QMEvolutionEngine::getRejectionCounts(int64_t populationId, int64_t, int64_t, int32_t* unfit,
                                              int32_t* duplicates)
{
    // Both outputs are tested before either is written, so a failed call leaves the two as they
    // were. The counts are then read by separate calls and need not belong to the same moment of a
    // running cycle.
    if (unfit == nullptr || duplicates == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    *unfit = population->getRejectedUnfitCount();
    *duplicates = population->getRejectedDuplicateCount();
    return kStatusDone;
}

int32_t QMEvolutionEngine::hasFitMember(int64_t populationId, bool* out)
{
    return readPopulation(populationId, out, [](QMGenotypePopulation& p) { return p.hasFitMember(); });
}

// ---------------------------------------------------------------------------------------
// Ratings and selection

int32_t QMEvolutionEngine::getFitness(int64_t populationId, int64_t genotypeId, double* out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    // kStatusFailed here means that the population exists but gave no fitness for this genotype,
    // as against kStatusUnknownId for the population.
    return answer(population->getFitness(genotypeId, out));
}

int32_t QMEvolutionEngine::rateGenotype(int64_t populationId, int64_t genotypeId, double fitness)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) {
        return answer(p.rateGenotype(genotypeId, fitness));
    });
}

int32_t QMEvolutionEngine::setGenotypeSelected(int64_t populationId, int64_t genotypeId, int64_t)
{
    // The value passed on is fixed at true: this call can mark a genotype but not take the mark
    // off.
    return withPopulation(populationId, [&](QMGenotypePopulation& p) {
        return answer(p.setSelected(genotypeId, true));
    });
}

int32_t QMEvolutionEngine::removeGenotype(int64_t populationId, int64_t genotypeId)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) { return answer(p.removeMember(genotypeId)); });
}

int32_t QMEvolutionEngine::removeSelected(int64_t populationId)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) { return answer(p.removeSelected()); });
}

int32_t QMEvolutionEngine::removeUnfit(int64_t populationId)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) { return answer(p.removeUnfit()); });
}

// ---------------------------------------------------------------------------------------
// Registrations

int32_t QMEvolutionEngine::setChildBornListener(int64_t populationId, QMChildBornFn function, void* context)
{
    // Once the population is found this registration succeeds, while the three below pass on the
    // population's own answer. Function and context travel as raw pointers, so the caller must
    // keep the context alive for as long as the population may call back.
    return withPopulation(populationId, [&](QMGenotypePopulation& population) {
        population.setChildBornCallback(function, context);
        return kStatusDone;
    });
}

int32_t QMEvolutionEngine::setPopulationChangedListener(int64_t populationId, QMNotifyFn function, void* context)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) {
        return answer(p.setPopulationChangedCallback(function, context));
    });
}

int32_t QMEvolutionEngine::addGenerationFinishedListener(int64_t populationId, QMNotifyFn function, void* context)
{
    return withPopulation(populationId, [&](QMGenotypePopulation& p) {
        return answer(p.addGenerationFinishedCallback(function, context));
    });
}

int32_t QMEvolutionEngine::setPatchEvaluator(int64_t populationId, QMPatchEvaluateFn function, void* context)
{
    // Goes through the same setter that createPopulation uses to install
    // QMPatchAnalysis::evaluatePatch. The analysis context stays in its map whatever evaluator is
    // set here, and release still closes its part.
    return withPopulation(populationId, [&](QMGenotypePopulation& p) {
        return answer(p.setEvaluationCallback(function, context));
    });
}

QMPatchAnalysisContext* QMEvolutionEngine::getAnalysisContext(int64_t populationId)
{
    // Null means either an unknown id or a population made without a render engine. The pointer is
    // borrowed and ends with the population's release.
    std::unique_ptr<QMPatchAnalysisContext>* entry = analysisContexts.lookup(populationId);
    return entry != nullptr ? entry->get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// A whole population

int32_t QMEvolutionEngine::getPopulationByteSize(int64_t populationId, int32_t* out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    // The whole tree is built just to be measured, and writePopulation builds it anew. If the
    // population grows between the two calls, the capacity check in writeInto answers
    // kStatusBadArgument and the caller has to ask for the size again.
    const int32_t size = packedSizeOf(population->writeRiff());
    if (size < 0)
        return kStatusFailed;
    *out = size;
    return kStatusDone;
}

int32_t QMEvolutionEngine::writePopulation(int64_t populationId, uint8_t* buffer, int32_t capacity)
{
    // The id is tested before the buffer, so a call wrong in both answers kStatusUnknownId;
    // getPopulationByteSize tests its arguments in the opposite order.
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    if (buffer == nullptr)
        return kStatusBadArgument;
    // The true matches the flag loadPopulationFromBytes gives the tree it reads, just as
    // writeGenotype and addGenotypeFromBytes both use false. Change one side of a pair only
    // together with the other.
    return writeInto(population->writeRiff(), buffer, capacity, true);
}

int32_t QMEvolutionEngine::loadPopulationFromBytes(int64_t populationId, const uint8_t* bytes, int32_t length)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr || bytes == nullptr)
        return kStatusUnknownId;
    if (length <= 0)
        return kStatusBadData;
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes, length, true));
    // Bytes that are no tree at all are bad data, not an empty population read.
    if (!tree->isValid())
        return kStatusBadData;
    // The status from readRiff goes back unchanged, so callers may see codes other than the ones
    // named in this method.
    return population->readRiff(tree);
}

// ---------------------------------------------------------------------------------------
// One genotype

int32_t QMEvolutionEngine::getGenotypeByteSize(int64_t populationId, int64_t genotypeId, int32_t* out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    const QMSmartPtr<QMRiffPacker> tree = population->writeMemberRiff(genotypeId);
    // A null tree is the population's sign for an unknown member, and is kept apart from a tree
    // that exists but cannot be sized.
    if (tree.isNull())
        return kNoSuchGenotype;
    const int32_t size = packedSizeOf(tree);
    if (size < 0)
        return kStatusFailed;
    *out = size;
    return kStatusDone;
}

int32_t QMEvolutionEngine::writeGenotype(int64_t populationId, int64_t genotypeId, uint8_t* buffer, int32_t capacity)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    if (buffer == nullptr)
        return kStatusBadArgument;
    const QMSmartPtr<QMRiffPacker> tree = population->writeMemberRiff(genotypeId);
    if (tree.isNull())
        return kNoSuchGenotype;
    return writeInto(tree, buffer, capacity, false);
}

int32_t QMEvolutionEngine::addGenotypeFromBytes(int64_t populationId, const uint8_t* bytes, int32_t length,
                                                int64_t* outId)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr || bytes == nullptr)
        return kStatusUnknownId;
    // Stays 0 for a length below 1, for bytes that form no valid tree and for a genotype the
    // population does not take; all three end in kStatusFailed.
    int64_t id = 0;
    if (length > 0) {
        QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes, length, false));
        if (tree->isValid())
            id = population->addGenotypeFromRiff(tree, 0.0);
    }
    // outId is optional here, and it is written on failure too: the 0 replaces any older id the
    // caller's variable held.
    if (outId != nullptr)
        *outId = id;
    return answer(id != 0);
}

int32_t QMEvolutionEngine::getGenotypeGeneCount(int64_t populationId, int64_t genotypeId, int32_t* out)
{
    if (out == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    const int genes = population->countMemberGenes(genotypeId);
    // Only a negative count marks an unknown member; 0 passes as a real count.
    if (genes < 0)
        return kNoSuchGenotype;
    *out = genes;
    return kStatusDone;
}

int32_t QMEvolutionEngine::getGenotypeFingerprint(int64_t populationId, int64_t genotypeId,
                                                  int32_t out[QMGenotype::kFingerprintSize])
{
    // out must have room for kFingerprintSize values. An array parameter is really a pointer, so
    // the bound in the signature is not enforced.
    if (out == nullptr)
        return kStatusBadArgument;
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    return population->computeMemberFingerprint(genotypeId, out) ? kStatusDone : kNoSuchGenotype;
}

// ---------------------------------------------------------------------------------------
// Genotypes as voice patches

QMSmartPtr<QMRiffPacker> QMEvolutionEngine::memberPatch(QMGenotypePopulation& population, int64_t genotypeId)
{
    // The size call and the write call both build their tree here. A version chunk added by only
    // one of them would make the measured size differ from the written one.
    QMSmartPtr<QMRiffPacker> patch = population.translateMember(genotypeId);
    if (!patch.isNull())
        patch->addChild(makeVersionChunk());
    return patch;
}

int32_t QMEvolutionEngine::getGenotypePatchByteSize(int64_t populationId, int64_t genotypeId, int32_t* out)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    if (out == nullptr)
        return kStatusBadArgument;
    // An unknown member answers so: a success that wrote nothing would hand the caller an
    // old size to allocate by. (A member always translates into a tree.)
    const QMSmartPtr<QMRiffPacker> patch = memberPatch(*population, genotypeId);
    if (patch.isNull())
        return kNoSuchGenotype;
    const int32_t size = packedSizeOf(patch);
    if (size < 0)
        return kStatusFailed;
    *out = size;
    return kStatusDone;
}

int32_t QMEvolutionEngine::writeGenotypePatch(int64_t populationId, int64_t genotypeId, uint8_t* buffer,
                                              int32_t capacity)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    if (buffer == nullptr)
        return kStatusBadArgument;
    const QMSmartPtr<QMRiffPacker> patch = memberPatch(*population, genotypeId);
    if (patch.isNull())
        return kNoSuchGenotype;
    // Written with the flag at true, the value addGenotypeFromPatch passes when it reads such
    // bytes back.
    return writeInto(patch, buffer, capacity, true);
}

int32_t QMEvolutionEngine::addGenotypeFromPatch(int64_t populationId, const uint8_t* bytes, int32_t length,
                                                int64_t* outId)
{
    QMGenotypePopulation* population = find(populationId);
    if (population == nullptr)
        return kStatusUnknownId;
    if (bytes == nullptr)
        return kStatusBadArgument;
    // Left null for a length below 1, so a single test below covers both an empty input and bytes
    // that form no tree.
    QMSmartPtr<QMRiffPacker> tree;
    if (length > 0)
        tree = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(bytes, length, true));
    if (tree.isNull() || !tree->isValid())
        return kNoSuchGenotype;

    // The temporary, its block and its genes are borrowed from the population's own pools, and
    // each must go back to the pool it came from.
    QMItemBank<QMGenotype>* genotypes = population->getGenotypePool();
    QMItemBank<QMDataBlock>* blocks = population->getDataBlockPool();
    QMItemBank<QMGene>* genes = population->getGenePool();
    QMGenotype* temporary = genotypes->acquire();
    // Both items are requested before either is tested, so one may be present while the other is
    // missing; the hand-back at the end tests each for itself.
    QMDataBlock* block = blocks->acquire();
    // From here on the outcome is kept in result instead of being returned at once, so that each
    // branch reaches the hand-back.
    int32_t result = kStatusDone;
    if (temporary == nullptr || block == nullptr) {
        result = kStatusNoRoom;
    } else {
        // The encoder's filler reads the id: a seeded population names the temporary itself.
        population->assignSeededId(temporary);
        // A pool item may hold what its last user left in it.
        temporary->releaseGenes(genes);
        temporary->setRootGene(0);
        temporary->setDataBlock(nullptr);
        block->clear(false);
        // The translator is given the population's gene pool, the same one releaseGenes uses
        // below, so genes already attached by a translation that fails are handed back as well.
        if (!QMGenotypeTranslator::genotypeFromPatch(temporary, block, genes, tree)) {
            result = kNoSuchGenotype;
        } else {
            // The population takes a copy, which is why the temporary can be returned on success
            // too. An id of 0 means that the copy was not added; outId is then left alone, unlike
            // in addGenotypeFromBytes.
            const int64_t id = population->addGenotypeCopy(temporary);
            if (id == 0)
                result = kStatusNoRoom;
            else if (outId != nullptr)
                *outId = id;
        }
    }
    // The temporary, its genes and its block go back whatever happened.
    if (temporary != nullptr) {
        // Genes go back while the genotype still refers to them. The block is detached next, so
        // the pooled genotype keeps no pointer to a block that another user may soon acquire.
        temporary->releaseGenes(genes);
        temporary->setDataBlock(nullptr);
        genotypes->release(temporary);
    }
    if (block != nullptr) {
        // Emptied only after the genotype has let go of it, and before the pool can hand it to
        // someone else.
        block->clear(false);
        blocks->release(block);
    }
    return result;
}

} // namespace quillmere
