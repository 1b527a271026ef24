// The population file written while a cycle appends children: every file is one whole
// population (it reads back in full, with one fitness per genotype), and reading a file
// into the breeding population meanwhile answers busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "evolution/QMGenotypePopulation.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

// Every child viable with its own signature, after a short pause, so a cycle lasts a while.
int slowViable(void*, QMSmartPtr<QMRiffPacker> patch, int* signatureOut, bool* viableOut, uint32_t, double, QMIRange,
               int, int, QMSmartPtr<QMRiffPacker>*)
{
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    *signatureOut = signatureOf(patch);
    *viableOut = true;
    return 0;
}

} // namespace

TEST(PopulationFileConcurrency, FilesWrittenDuringACycleAreWholePopulations)
{
    QMGenotypePopulation population;
    population.setRandomSeed(21);
    population.setGeneCount(12);
    population.setTargetSize(10);
    ASSERT_TRUE(population.startRandomRefill());
    ASSERT_TRUE(population.waitForCycleEnd(30.0));
    for (int i = 0; i < population.size(); ++i)
        population.rateGenotype(population.memberIdAt(i), 1.0);
    ASSERT_TRUE(population.setEvaluationCallback(&slowViable, nullptr));
    population.setTargetSize(60);
    ASSERT_TRUE(population.setBreeding(true));

    QMGenotypePopulation reader;
    const QMSmartPtr<QMRiffPacker> small = population.writeRiff();
    int files = 0;
    while (population.isCycleRunning() && files < 200) {
        const QMSmartPtr<QMRiffPacker> file = population.writeRiff();
        const int genotypes = file->countChildren(QMGenotype::kChunkId);
        EXPECT_EQ(file->countChildren(QMGenotypePopulation::kFitnessChunkId), genotypes);
        ASSERT_EQ(reader.readRiff(file), kStatusDone);
        EXPECT_EQ(reader.size(), genotypes);
        reader.clearSelection(true);
        reader.removeSelected();

        // Busy while the cycle runs; only a cycle that ended just now lets it in.
        const int answer = population.readRiff(small);
        EXPECT_TRUE(answer == kStatusBusy || answer == kStatusDone) << answer;
        ++files;
    }
    ASSERT_TRUE(population.waitForCycleEnd(30.0));
    EXPECT_GT(files, 0);
}
