// A seeded population's analysis lends its noise generator to the engine's noise operators
// only for the blocks it renders itself. While the audio thread renders an audible noise
// part at the same time, neither draws from the other's generator: the analysis hears the
// same noise in every evaluation, and the audible part keeps drawing from the shared one.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../synth/engine/RenderEngineRig.h"
#include "EvolutionEngineRig.h"
#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMRandom.h"

namespace {

using namespace velmora_render_engine_test;
using velmora_evolution_test::analysisSignature;

TEST(SeededAnalysisConcurrency, AnAudibleNoisePartAndASeededAnalysisNeverShareAGenerator)
{
    QMRenderEngine render;
    render.setActive(true);
    QMEvolutionEngine evolution(&render);
    // White noise: each analysis of it ends after its first block.
    const std::vector<uint8_t> noise =
        patchBytes(render, {{kClassIdNoise}, {kClassIdOutput}}, {{0, 0, 1, 0}}, 1, 0.5);
    int64_t population = 0;
    ASSERT_EQ(evolution.createPopulation(0, 0, &population), kStatusDone);
    ASSERT_EQ(evolution.setRandomSeed(population, 31), kStatusDone);
    const int quiet = analysisSignature(evolution, population, noise);

    addSoundingPart(render, noise);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        DeviceBuffer buffer(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 256);
        while (!stop.load()) {
            int32_t done = 0;
            render.render(buffer.device(), 0, 256, &done);
            blocks.fetch_add(1);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return blocks.load() > 0; }));

    const int64_t sharedBefore = QMRandom::instance()->getState();
    constexpr int kEvaluations = 40;
    int sameAsQuiet = 0;
    for (int i = 0; i < kEvaluations; ++i)
        sameAsQuiet += analysisSignature(evolution, population, noise) == quiet ? 1 : 0;
    // The audible part renders on meanwhile, from the shared generator.
    const int blocksSoFar = blocks.load();
    EXPECT_TRUE(waitUntil([&] { return blocks.load() > blocksSoFar + 4; }));
    stop.store(true);
    audio.join();

    EXPECT_EQ(sameAsQuiet, kEvaluations);
    EXPECT_NE(QMRandom::instance()->getState(), sharedBefore);
    EXPECT_EQ(render.getAttributes().getNoiseSource(), nullptr);
    render.setActive(false);
}

} // namespace
