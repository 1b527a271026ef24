// What the message thread asks of the part set often (how many parts, their ids, whether a
// part is saved in presets) comes from values the renderer manager publishes as the set
// changes: answered while another thread keeps the render lock, and right after each change.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"

namespace {

using namespace velmora_render_engine_test;

TEST(PublishedPartSet, CountIdsAndSavedFlagsAreReadWithoutTheRenderLock)
{
    QMRenderEngine engine;
    engine.setActive(true);
    QMRendererManager* manager = engine.getRendererManager();
    const int64_t saved = manager->createPart(1, true, 0, false);
    const int64_t unsaved = manager->createPart(1, false, 0, false);
    const int64_t apart = manager->createApartPart(1, 0);
    ASSERT_NE(apart, 0);

    struct Seen {
        int32_t count = -1;
        int64_t ids[3] = {};
        bool savedFlags[3] = {};
        bool hasRemoved = true;
    };
    auto read = [&] {
        Seen seen;
        seen.count = manager->partCount();
        const int64_t asked[3] = {saved, unsaved, apart};
        for (int i = 0; i < 3; ++i) {
            seen.ids[i] = manager->partIdAt(i);
            seen.savedFlags[i] = manager->isPartSavedInPresets(asked[i]);
        }
        seen.hasRemoved = manager->hasPart(unsaved);
        return seen;
    };

    RenderLockHolder holder(engine);
    std::future<Seen> answer = std::async(std::launch::async, read);
    const bool prompt = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    holder.release();
    ASSERT_TRUE(prompt) << "a read of the part set waited for the render lock";
    const Seen seen = answer.get();
    EXPECT_EQ(seen.count, 3);
    EXPECT_EQ(seen.ids[0], saved);
    EXPECT_EQ(seen.ids[1], unsaved);
    EXPECT_EQ(seen.ids[2], apart);
    EXPECT_TRUE(seen.savedFlags[0]);
    EXPECT_FALSE(seen.savedFlags[1]);
    EXPECT_FALSE(seen.savedFlags[2]);
    EXPECT_TRUE(seen.hasRemoved);

    // Each change is published as it happens.
    EXPECT_EQ(manager->setPartSavedInPresets(unsaved, true), kStatusDone);
    EXPECT_TRUE(manager->isPartSavedInPresets(unsaved));
    manager->removePart(unsaved, false);
    EXPECT_FALSE(manager->hasPart(unsaved));
    EXPECT_FALSE(manager->isPartSavedInPresets(unsaved));
    EXPECT_EQ(manager->partCount(), 2);
    EXPECT_EQ(manager->partIdAt(1), apart);
    EXPECT_EQ(manager->setPartSavedInPresets(unsaved, true), kStatusUnknownId);
    // The hole is taken again, and published.
    const int64_t again = manager->createPart(1, false, 0, false);
    EXPECT_EQ(manager->partIdAt(1), again);
    EXPECT_EQ(manager->partCount(), 3);
    engine.setActive(false);
}

} // namespace
