// A seeded population repeats: the whole breeding path (random fill, ratings, a generation
// judged by the render engine's patch analysis) gives the same population file byte for
// byte, and the analysis plays a seeded population's noise operators from a generator of
// its own, the same in every evaluation.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "../synth/engine/RenderEngineRig.h"
#include "EvolutionEngineRig.h"
#include "evolution/QMEvolutionEngine.h"

namespace {

using namespace velmora_render_engine_test;
using velmora_evolution_test::analysisSignature;
using velmora_evolution_test::Reports;
using velmora_evolution_test::waitForCycleEnd;
using Bytes = std::vector<uint8_t>;

// One seeded run of the whole breeding path: a render engine of its own, a population filled
// at random, a stored patch of white noise added to it, members rated, one generation bred,
// every child judged by the engine's patch analysis; the population file it ends with.
Bytes seededRun(int64_t seed)
{
    Reports reports;
    QMRenderEngine render;
    render.setActive(true);
    QMEvolutionEngine evolution(&render);
    int64_t population = 0;
    EXPECT_EQ(evolution.createPopulation(0, 0, &population), kStatusDone);
    EXPECT_EQ(evolution.setRandomSeed(population, seed), kStatusDone);
    EXPECT_EQ(evolution.setGeneCount(population, 12), kStatusDone);
    // Random patches are mostly turned away, so the fill stops at four members; the
    // generation breeds from three parents up to six members.
    EXPECT_EQ(evolution.setPopulationSize(population, 4), kStatusDone);
    EXPECT_EQ(evolution.setMutationFactor(population, 0.05), kStatusDone);
    EXPECT_EQ(evolution.setCrossoverFactor(population, 0.2), kStatusDone);
    EXPECT_EQ(evolution.addGenerationFinishedListener(population, &Reports::generationFinished, &reports),
              kStatusDone);

    EXPECT_EQ(evolution.startRandomRefill(population), kStatusDone);
    if (!waitForCycleEnd(evolution, population, reports, 1)) {
        ADD_FAILURE() << "the random fill did not end";
        return {};
    }
    int32_t members = 0;
    EXPECT_EQ(evolution.getMemberCount(population, &members), kStatusDone);
    for (int32_t i = 0; i < members; i += 2) {
        int64_t id = 0;
        EXPECT_EQ(evolution.getGenotypeIdAt(population, i, &id), kStatusDone);
        EXPECT_EQ(evolution.rateGenotype(population, id, 0.1 * (1 + i)), kStatusDone);
    }
    // A parent that hands noise down, so the analysis plays noise operators; encoding the
    // stored patch reads the id of the genotype it is encoded into.
    const Bytes noise = patchBytes(render, {{kClassIdNoise}, {kClassIdOutput}}, {{0, 0, 1, 0}}, 1, 0.5);
    int64_t noisy = 0;
    EXPECT_EQ(evolution.addGenotypeFromPatch(population, noise.data(), static_cast<int32_t>(noise.size()), &noisy),
              kStatusDone);
    EXPECT_EQ(evolution.rateGenotype(population, noisy, 1.0), kStatusDone);
    EXPECT_EQ(evolution.setPopulationSize(population, 6), kStatusDone);
    EXPECT_EQ(evolution.setBreeding(population, true), kStatusDone);
    if (!waitForCycleEnd(evolution, population, reports, 2)) {
        ADD_FAILURE() << "the generation did not end";
        return {};
    }

    int32_t size = 0;
    EXPECT_EQ(evolution.getPopulationByteSize(population, &size), kStatusDone);
    Bytes saved(static_cast<size_t>(size));
    EXPECT_EQ(evolution.writePopulation(population, saved.data(), size), kStatusDone);
    render.setActive(false);
    return saved;
}

TEST(SeededBreeding, OneSeedBreedsTheSamePopulationFileEveryRun)
{
    const Bytes first = seededRun(1966);
    ASSERT_FALSE(first.empty());
    const Bytes second = seededRun(1966);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_TRUE(second == first) << "the same seed bred a different population";
    EXPECT_FALSE(seededRun(4) == first) << "another seed bred the same population";
}

TEST(SeededBreeding, TheAnalysisHearsTheSameNoiseInEveryEvaluation)
{
    QMRenderEngine render;
    render.setActive(true);
    QMEvolutionEngine evolution(&render);
    // White noise: its first block already clicks and ends the analysis, and the signature
    // weighs every sample of that block.
    const Bytes noise = patchBytes(render, {{kClassIdNoise}, {kClassIdOutput}}, {{0, 0, 1, 0}}, 1, 0.5);

    int64_t seeded = 0;
    int64_t otherSeed = 0;
    int64_t unseeded = 0;
    ASSERT_EQ(evolution.createPopulation(0, 0, &seeded), kStatusDone);
    ASSERT_EQ(evolution.createPopulation(0, 0, &otherSeed), kStatusDone);
    ASSERT_EQ(evolution.createPopulation(0, 0, &unseeded), kStatusDone);
    ASSERT_EQ(evolution.setRandomSeed(seeded, 31), kStatusDone);
    ASSERT_EQ(evolution.setRandomSeed(otherSeed, 32), kStatusDone);

    const int first = analysisSignature(evolution, seeded, noise);
    // Whatever the shared generator and other analyses draw in between.
    analysisSignature(evolution, unseeded, noise);
    analysisSignature(evolution, otherSeed, noise);
    EXPECT_EQ(analysisSignature(evolution, seeded, noise), first);
    EXPECT_NE(analysisSignature(evolution, otherSeed, noise), first);
    // The seeded generator was lent to the engine's noise operators only while the analysis
    // rendered.
    EXPECT_EQ(render.getAttributes().getNoiseSource(), nullptr);

    // Without a seed the analysis keeps drawing from the shared generator: three evaluations
    // in a row do not all hear the same noise.
    const int a = analysisSignature(evolution, unseeded, noise);
    const int b = analysisSignature(evolution, unseeded, noise);
    const int c = analysisSignature(evolution, unseeded, noise);
    EXPECT_FALSE(a == b && b == c);
    render.setActive(false);
}

} // namespace
