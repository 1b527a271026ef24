// The whole engine half, headless: a population filled at random and bred for one
// generation with every child judged by the render engine's patch analysis, saved and
// loaded, and a child translated into a patch that a part of the render engine plays,
// whose output holds sound.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "../synth/engine/RenderEngineRig.h"
#include "EvolutionEngineRig.h"
#include "evolution/QMEvolutionEngine.h"

namespace {

using namespace velmora_render_engine_test;
using velmora_evolution_test::Reports;
using velmora_evolution_test::waitForCycleEnd;
using Bytes = std::vector<uint8_t>;

TEST(EvolutionEndToEnd, BredChildrenAreJudgedSavedLoadedAndPlayed)
{
    // Declared first, so it outlives the cycles that report to it.
    Reports reports;
    QMRenderEngine render;
    render.setActive(true);
    QMEvolutionEngine evolution(&render);

    int64_t population = 0;
    ASSERT_EQ(evolution.createPopulation(0, 0, &population), kStatusDone);
    ASSERT_NE(evolution.getAnalysisContext(population), nullptr);
    ASSERT_EQ(evolution.setRandomSeed(population, 8), kStatusDone);
    ASSERT_EQ(evolution.setGeneCount(population, 12), kStatusDone);
    ASSERT_EQ(evolution.setPopulationSize(population, 4), kStatusDone);
    ASSERT_EQ(evolution.setMutationFactor(population, 0.05), kStatusDone);
    ASSERT_EQ(evolution.setChildBornListener(population, &Reports::childBorn, &reports), kStatusDone);
    ASSERT_EQ(evolution.addGenerationFinishedListener(population, &Reports::generationFinished, &reports),
              kStatusDone);

    // A random population, every member judged viable by the analysis.
    ASSERT_EQ(evolution.startRandomRefill(population), kStatusDone);
    ASSERT_TRUE(waitForCycleEnd(evolution, population, reports, 1));
    int32_t members = 0;
    ASSERT_EQ(evolution.getMemberCount(population, &members), kStatusDone);
    ASSERT_EQ(members, 4);
    int32_t unfit = 0;
    int32_t duplicates = 0;
    ASSERT_EQ(evolution.getRejectionCounts(population, 0, 0, &unfit, &duplicates), kStatusDone);
    // Random patches are mostly silent or click: the analysis turned many away.
    EXPECT_GT(unfit, 0);

    // Two members rated; one generation bred from them.
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < members; ++i) {
        int64_t id = 0;
        ASSERT_EQ(evolution.getGenotypeIdAt(population, i, &id), kStatusDone);
        ids.push_back(id);
    }
    ASSERT_EQ(evolution.rateGenotype(population, ids[0], 0.9), kStatusDone);
    ASSERT_EQ(evolution.rateGenotype(population, ids[2], 0.5), kStatusDone);
    ASSERT_EQ(evolution.setBreeding(population, true), kStatusDone);
    ASSERT_TRUE(waitForCycleEnd(evolution, population, reports, 2));
    ASSERT_EQ(evolution.getMemberCount(population, &members), kStatusDone);
    // The unrated members went; the two rated ones and their children fill it again.
    EXPECT_EQ(members, 4);
    std::vector<int64_t> bred;
    {
        std::lock_guard<std::mutex> hold(reports.mutex);
        bred = reports.bredChildren;
    }
    ASSERT_EQ(bred.size(), 2u);
    bool fit = true;
    ASSERT_EQ(evolution.hasFitMember(population, &fit), kStatusDone);
    EXPECT_FALSE(fit) << "a generation leaves every member unrated";

    // Every member, judged again from its stored genes, is viable: the children were kept
    // as the analysis left them.
    QMPatchAnalysisContext* analysis = evolution.getAnalysisContext(population);
    for (int32_t i = 0; i < members; ++i) {
        int64_t id = 0;
        ASSERT_EQ(evolution.getGenotypeIdAt(population, i, &id), kStatusDone);
        int32_t patchSize = 0;
        ASSERT_EQ(evolution.getGenotypePatchByteSize(population, id, &patchSize), kStatusDone);
        Bytes bytes(static_cast<size_t>(patchSize));
        ASSERT_EQ(evolution.writeGenotypePatch(population, id, bytes.data(), patchSize), kStatusDone);
        QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), patchSize, true));
        int signature = 0;
        bool viable = false;
        // Twelve genes: the range the cycle asks for starts at 3 and spans 9.
        EXPECT_EQ(QMPatchAnalysis::evaluatePatch(analysis, tree, &signature, &viable, 0, 0.5, QMIRange(3, 9, true), 1,
                                                 0, nullptr),
                  kStatusDone);
        EXPECT_TRUE(viable) << "member " << i;
    }

    // Saved and loaded into a population of its own: the same members.
    int32_t size = 0;
    ASSERT_EQ(evolution.getPopulationByteSize(population, &size), kStatusDone);
    Bytes saved(static_cast<size_t>(size));
    ASSERT_EQ(evolution.writePopulation(population, saved.data(), size), kStatusDone);
    int64_t copy = 0;
    ASSERT_EQ(evolution.createPopulation(0, 0, &copy), kStatusDone);
    ASSERT_EQ(evolution.loadPopulationFromBytes(copy, saved.data(), size), kStatusDone);
    int32_t copied = 0;
    ASSERT_EQ(evolution.getMemberCount(copy, &copied), kStatusDone);
    EXPECT_EQ(copied, members);

    // A bred child, taken from the loaded copy, as a patch on a part of its own.
    int32_t index = -1;
    for (int32_t i = 0; i < members; ++i) {
        int64_t id = 0;
        ASSERT_EQ(evolution.getGenotypeIdAt(population, i, &id), kStatusDone);
        if (id == bred[0])
            index = i;
    }
    ASSERT_GE(index, 0);
    int64_t child = 0;
    ASSERT_EQ(evolution.getGenotypeIdAt(copy, index, &child), kStatusDone);
    ASSERT_EQ(evolution.getGenotypePatchByteSize(copy, child, &size), kStatusDone);
    Bytes patch(static_cast<size_t>(size));
    ASSERT_EQ(evolution.writeGenotypePatch(copy, child, patch.data(), size), kStatusDone);

    uint64_t part = 0;
    ASSERT_EQ(render.addPart(0, 0, false, &part), kStatusDone);
    ASSERT_EQ(loadAndWait(render, static_cast<int64_t>(part), patch), kStatusDone);
    // Played as the analysis played it: unbent, parameters full, key 100, and the
    // decaying impulse on the inputs.
    const int64_t partId = static_cast<int64_t>(part);
    uint16_t volume = 0;
    ASSERT_EQ(render.getPartVolumeControl(partId, &volume), kStatusDone);
    ASSERT_EQ(render.setControlValue(volume, 1.0), kStatusDone);
    ASSERT_EQ(render.setControlValue(pitchControlOf(render, partId), 0.5), kStatusDone);
    for (int32_t j = 0; j < 16; ++j) {
        uint16_t control = 0;
        bool used = false;
        ASSERT_EQ(render.getPartParameterControl(partId, j, &control, &used), kStatusDone);
        ASSERT_EQ(render.setControlValue(control, 1.0), kStatusDone);
    }
    ASSERT_EQ(render.playPart(partId), kStatusQueued);
    ASSERT_EQ(render.noteOnAllParts(QMPatchAnalysis::kAnalysisKey, 1.0), kStatusDone);
    constexpr int32_t kFrames = 256 * 87;
    DeviceBuffer input(kSampleLayoutPlanar, kSampleFormatFloat32, 2, kFrames);
    double x = 0.5;
    for (int32_t i = 0; i < kFrames; ++i) {
        input.setFloat(0, i, static_cast<float>(x));
        input.setFloat(1, i, static_cast<float>(x));
        x *= 0.800000011920929;
    }
    int32_t stored = 0;
    ASSERT_EQ(render.writeInput(input.device(), 2, 4096, &stored), kStatusDone);
    const auto output = renderFloat(render, kSampleLayoutPlanar, 2, kFrames, 256);
    float peak = 0.0f;
    bool finite = true;
    for (const auto& channel : output)
        for (float sample : channel) {
            finite = finite && std::isfinite(sample);
            peak = std::max(peak, std::fabs(sample));
        }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f) << "the child makes no sound";

    render.setActive(false);
}

} // namespace
