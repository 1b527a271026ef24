#pragma once
// Not for the audio thread: the user interface's thread calls every operation (the
// registry has no lock); the populations guard themselves against their reproduction
// threads.
//
// The one object through which the interface reaches the evolution engine. It keeps the
// populations in a registry keyed by their 64-bit object ids; every operation names a
// population by that id and answers a status code; none throws. Genotypes, populations
// and genotype patches cross it only as chunk-tree bytes, written into buffers the caller
// sizes with the matching size query and passes with their capacity. Arguments named
// "unused" are taken so that callers keep their argument lists, and are not read.
//
// When built with a render engine, every population it creates is judged by that engine's
// patch analysis, each on an analysis part of its own (so populations breeding at the same
// time never share one). The render engine must outlive this object.
//
// Answers (the evolution engine's meanings of the common codes):
//   1  done                       6  no genotype with that id (or a patch that is no genotype)
//   3  busy: a cycle runs and the population file was not read
//   9  the population refused or failed
//  11  bad argument: a null output or buffer, a buffer below the size, a negative yield level
//  12  no population with that id; for the byte readers also null bytes
//  13  index out of range          14  bad data
//  22  no room in a pool           23  out of memory
//  25  population data older than 1.1.0, or without a version

#include <cstdint>
#include <memory>

#include "evolution/QMGenotype.h"
#include "evolution/QMGenotypePopulation.h"
#include "foundation/QMMap.h"
#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

class QMRenderEngine;

class QMEvolutionEngine : public QMObject {
public:
    // renderEngine: whose patch analysis judges the children of every population made here;
    // null leaves new populations without an evaluator until one is installed.
    explicit QMEvolutionEngine(QMRenderEngine* renderEngine = nullptr);
    QMEvolutionEngine(const QMEvolutionEngine&) = delete;
    QMEvolutionEngine& operator=(const QMEvolutionEngine&) = delete;
    // Empties the registry: every population's cycle is stopped and joined before its
    // analysis part is removed from the render engine.
    ~QMEvolutionEngine() override;

    // A new engine on the same render engine, with a fresh id and an empty registry.
    QMObject* clone() const override;
    const char* getClassName() const override { return "QMEvolutionEngine"; }
    void reset() override {}
    // Switching the engine on or off has no effect.
    void setActive(bool) override {}

    // --- Populations ----------------------------------------------------------------------

    // A population with the defaults, registered under its id: 1, 11 null output, 23.
    int32_t createPopulation(int64_t unused1, int32_t unused2, int64_t* outId);
    int32_t removePopulation(int64_t populationId);
    int32_t getMemberCount(int64_t populationId, int32_t* out);
    // 13 for an index outside 0 .. member count - 1.
    int32_t getGenotypeIdAt(int64_t populationId, int32_t index, int64_t* out);
    int32_t getPopulationCount() const { return populations.count(); }

    // --- Breeding parameters (stored clamped by the population) ---------------------------

    int32_t getPopulationSize(int64_t populationId, int32_t* out);
    int32_t setPopulationSize(int64_t populationId, int32_t size);
    int32_t getGeneCount(int64_t populationId, int32_t* out);
    int32_t setGeneCount(int64_t populationId, int32_t count);
    int32_t getCrossoverFactor(int64_t populationId, double* out);
    int32_t setCrossoverFactor(int64_t populationId, double factor);
    int32_t getMutationFactor(int64_t populationId, double* out);
    int32_t setMutationFactor(int64_t populationId, double factor);
    // 11 for a negative level.
    int32_t setYieldLevel(int64_t populationId, int32_t level);
    int32_t addEvaluationFlags(int64_t populationId, uint32_t bits);
    // Every later random decision of the population (random genotypes, crossover, mutation,
    // parent picks), the ids of the genotypes it makes and the noise its analysis plays come
    // from generators seeded from seed, so runs can be repeated: 1; 9 while a cycle runs.
    int32_t setRandomSeed(int64_t populationId, int64_t seed);
    int32_t clearEvaluationFlags(int64_t populationId);

    // --- Cycles ---------------------------------------------------------------------------

    // 1 started, 9 a cycle runs.
    int32_t startRandomRefill(int64_t populationId);
    // On: 1 started; 9 a cycle runs or no member is rated. Off asks a running cycle to
    // finish and answers 9.
    int32_t setBreeding(int64_t populationId, bool on);
    // Waits at most the given seconds for the cycle's thread to end. Generation-finished
    // listeners hear of the end on that thread, which is still leaving then, and the
    // population refuses edits until it has. 1 ended (or none ran), 9 still running.
    int32_t waitForCycleEnd(int64_t populationId, double seconds);
    int32_t getRejectionCounts(int64_t populationId, int64_t unused1, int64_t unused2, int32_t* unfit,
                               int32_t* duplicates);
    int32_t hasFitMember(int64_t populationId, bool* out);

    // --- Ratings and selection (9: no such member, or refused while a cycle runs) ---------

    int32_t getFitness(int64_t populationId, int64_t genotypeId, double* out);
    int32_t rateGenotype(int64_t populationId, int64_t genotypeId, double fitness);
    int32_t setGenotypeSelected(int64_t populationId, int64_t genotypeId, int64_t unused);
    int32_t removeGenotype(int64_t populationId, int64_t genotypeId);
    int32_t removeSelected(int64_t populationId);
    int32_t removeUnfit(int64_t populationId);

    // --- Registrations --------------------------------------------------------------------

    int32_t setChildBornListener(int64_t populationId, QMChildBornFn function, void* context);
    // 9 while a cycle runs.
    int32_t setPopulationChangedListener(int64_t populationId, QMNotifyFn function, void* context);
    // A null function empties the list.
    int32_t addGenerationFinishedListener(int64_t populationId, QMNotifyFn function, void* context);
    // Replaces the evaluator (the render engine's analysis by default): 9 while a cycle runs.
    int32_t setPatchEvaluator(int64_t populationId, QMPatchEvaluateFn function, void* context);
    // The analysis context of a population made with a render engine; null otherwise.
    QMPatchAnalysisContext* getAnalysisContext(int64_t populationId);

    // --- A whole population ("gpop" bytes with the container checksum) -------------------

    int32_t getPopulationByteSize(int64_t populationId, int32_t* out);
    // 11 for a null buffer or one below the size (a cycle may have added members since the
    // size was asked); 9 when the tree cannot be written.
    int32_t writePopulation(int64_t populationId, uint8_t* buffer, int32_t capacity);
    // Appends the members stored in the bytes (checksum verified): 1; 12 null bytes; 14 bytes
    // that are no chunk tree, another form or a genotype without genes; 25 older than 1.1.0;
    // 3 while a cycle runs; 22 when the pools cannot hold every member. Anything but 1 adds
    // nothing.
    int32_t loadPopulationFromBytes(int64_t populationId, const uint8_t* bytes, int32_t length);

    // --- One genotype ("gtyp" bytes without checksum) -------------------------------------

    int32_t getGenotypeByteSize(int64_t populationId, int64_t genotypeId, int32_t* out);
    int32_t writeGenotype(int64_t populationId, int64_t genotypeId, uint8_t* buffer, int32_t capacity);
    // Appends an unrated copy of the stored genotype: 1; 9 when none was added (outId := 0).
    int32_t addGenotypeFromBytes(int64_t populationId, const uint8_t* bytes, int32_t length, int64_t* outId);
    int32_t getGenotypeGeneCount(int64_t populationId, int64_t genotypeId, int32_t* out);
    int32_t getGenotypeFingerprint(int64_t populationId, int64_t genotypeId, int32_t out[QMGenotype::kFingerprintSize]);

    // --- Genotypes as voice patches ("ptch" bytes with the container checksum) ------------

    // The member translated into a patch, with a "ver " 1.4.0.0 as its last child: 12, 11,
    // 6 no such member (nothing written).
    int32_t getGenotypePatchByteSize(int64_t populationId, int64_t genotypeId, int32_t* out);
    int32_t writeGenotypePatch(int64_t populationId, int64_t genotypeId, uint8_t* buffer, int32_t capacity);
    // A member encoded from a stored patch (checksum verified): 1; 12; 11 null bytes; 22 no
    // free genotype, data block or genes; 6 bytes that give no genotype (not a checksummed
    // "ptch" tree with operators, or one with more operators than genes a pool holds). Also while a cycle
    // runs (it only needs free pool items).
    int32_t addGenotypeFromPatch(int64_t populationId, const uint8_t* bytes, int32_t length, int64_t* outId);

private:
    // The registered population, or null.
    QMGenotypePopulation* find(int64_t populationId);
    // A population's answer: 1 for true, 9 for false.
    static int32_t answer(bool done);
    // What act answers for the registered population; 12 when there is none.
    template <class Act>
    int32_t withPopulation(int64_t populationId, Act&& act)
    {
        QMGenotypePopulation* population = find(populationId);
        return population != nullptr ? act(*population) : kStatusUnknownId;
    }
    // *out := read(population): 1; 11 for a null out (checked first), 12 without it.
    template <class T, class Read>
    int32_t readPopulation(int64_t populationId, T* out, Read&& read)
    {
        if (out == nullptr)
            return kStatusBadArgument;
        return withPopulation(populationId, [&](QMGenotypePopulation& population) {
            *out = read(population);
            return kStatusDone;
        });
    }
    // The member's patch with its closing "ver ": empty when there is no such member.
    QMSmartPtr<QMRiffPacker> memberPatch(QMGenotypePopulation& population, int64_t genotypeId);
    // Takes a population out of the registry: its cycle ends and it is destroyed, then its
    // analysis part goes.
    void release(int64_t populationId);

    QMRenderEngine* renderEngine;
    QMMap<int64_t, QMSmartPtr<QMGenotypePopulation>> populations;
    // One analysis context per population made with a render engine; each has a fixed
    // address for as long as its population lives.
    QMMap<int64_t, std::unique_ptr<QMPatchAnalysisContext>> analysisContexts;
};

} // namespace quillmere
