// Breeding while a live engine plays: the patch analysis of every bred child renders its
// part apart, under the part's own lock, so the audio thread never finds the render lock
// taken by it. The machine is kept busy meanwhile (as a user's is), which is when a thread
// holding the render lock gets put aside and the audio thread's block is lost.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../synth/engine/RenderEngineRig.h"
#include "EvolutionEngineRig.h"
#include "evolution/QMEvolutionEngine.h"

namespace {

using namespace velmora_render_engine_test;
using velmora_evolution_test::Reports;
using velmora_evolution_test::waitForCycleEnd;

TEST(BreedingLiveRender, ThreeGenerationsBredBesideALiveEngineCostItNoBlock)
{
    QMRenderEngine render;
    ASSERT_EQ(render.setAudioFormat(floatFormat(48000.0, kSampleLayoutPlanar, 256)), kStatusDone);
    render.setActive(true);
    render.setLiveRendering(true);
    addSoundingPart(render, sineBytes(render));

    Reports reports;
    QMEvolutionEngine evolution(&render);
    int64_t population = 0;
    ASSERT_EQ(evolution.createPopulation(0, 0, &population), kStatusDone);
    ASSERT_EQ(evolution.setRandomSeed(population, 1966), kStatusDone);
    ASSERT_EQ(evolution.setGeneCount(population, 12), kStatusDone);
    ASSERT_EQ(evolution.setPopulationSize(population, 3), kStatusDone);
    ASSERT_EQ(evolution.setMutationFactor(population, 0.1), kStatusDone);
    ASSERT_EQ(evolution.setCrossoverFactor(population, 0.3), kStatusDone);
    ASSERT_EQ(evolution.addGenerationFinishedListener(population, &Reports::generationFinished, &reports),
              kStatusDone);

    // The audio thread: live blocks one after another, as a device that is never idle.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::thread audio([&] {
        DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 256);
        while (!stop.load()) {
            int32_t done = 0;
            render.render(output.device(), 0, 256, &done);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Half the cores busy besides.
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back([&] {
            volatile uint64_t spin = 0;
            while (!stop.load())
                spin = spin + 1;
        });

    ASSERT_TRUE(velmora_test::waitUntil([&] { return blocks.load() > 16; }));
    const int64_t busyBefore = render.getBusyBlockCount();
    int generation = 0;
    EXPECT_EQ(evolution.startRandomRefill(population), kStatusDone);
    const bool filled = waitForCycleEnd(evolution, population, reports, ++generation);
    EXPECT_TRUE(filled) << "the random fill did not end";
    for (int bred = 0; filled && bred < 3; ++bred) {
        int32_t members = 0;
        ASSERT_EQ(evolution.getMemberCount(population, &members), kStatusDone);
        for (int32_t i = 0; i < members; ++i) {
            int64_t id = 0;
            ASSERT_EQ(evolution.getGenotypeIdAt(population, i, &id), kStatusDone);
            EXPECT_EQ(evolution.rateGenotype(population, id, 0.2 + 0.1 * (i % 5)), kStatusDone);
        }
        ASSERT_EQ(evolution.setPopulationSize(population, members + 2), kStatusDone);
        ASSERT_EQ(evolution.setBreeding(population, true), kStatusDone);
        ASSERT_TRUE(waitForCycleEnd(evolution, population, reports, ++generation)) << "generation " << bred + 1;
    }
    const int64_t busy = render.getBusyBlockCount() - busyBefore;
    const int64_t rendered = blocks.load();
    stop.store(true);
    audio.join();
    for (std::thread& t : load)
        t.join();

    EXPECT_GT(rendered, 100);
    EXPECT_EQ(busy, 0) << "of " << rendered << " blocks";
    render.setActive(false);
}

} // namespace
