// The default preset loaded while the host renders: the engine's control section then
// finds the render lock taken and comes back after its parts section has rebuilt the parts.
// The parts must keep the control ids they took, or the state an instance saves as it
// closes lists none of their controls (volume and pitch fall to 0, their controller
// mappings are pruned) and the next instance plays the default preset in silence.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "PluginHome.h"
#include "foundation/QMEventManager.h"
#include "synth/engine/QMControlManager.h"

namespace {

constexpr int kLoads = 60;

using namespace quillmere;
using namespace velmora_plugin_test;
using velmora_test::waitUntil;

// The engine's part and its volume and pitch controls, once the part is there.
struct LoadedPart {
    int64_t id = 0;
    uint16_t volume = 0;
    uint16_t pitch = 0;
};

bool findPart(QMRenderEngine& engine, LoadedPart& part)
{
    int32_t count = 0;
    uint64_t id = 0;
    if (engine.getPartCount(&count) != kStatusDone || count != 1 || engine.getPartIdAt(0, &id) != kStatusDone)
        return false;
    part.id = static_cast<int64_t>(id);
    part.pitch = velmora_render_engine_test::pitchControlOf(engine, part.id);
    return engine.getPartVolumeControl(part.id, &part.volume) == kStatusDone && part.volume != 0 && part.pitch != 0;
}

double controlValue(QMRenderEngine& engine, uint16_t id)
{
    double value = -1.0;
    engine.getControlValue(id, &value);
    return value;
}

TEST(DefaultPresetLoadConcurrency, PartsRebuiltBeforeTheControlSectionKeepTheirControls)
{
    const std::vector<uint8_t> preset = sinePartPreset();
    ASSERT_FALSE(preset.empty());

    QMRenderEngine engine;
    engine.setActive(true);
    // The host's audio thread renders all along, taking the render lock block by block, so
    // the control section now and then finds the lock taken, answers busy and goes back
    // behind the parts section. Every load must end with the part holding its controls.
    std::atomic<bool> rendering{true};
    struct Joined {
        std::atomic<bool>& running;
        std::thread thread;
        ~Joined()
        {
            running.store(false);
            if (thread.joinable())
                thread.join();
        }
    } audio{rendering, std::thread([&] {
        std::vector<float> left(256), right(256);
        while (rendering.load()) {
            float* out[2] = {left.data(), right.data()};
            int32_t done = 0;
            engine.render(out, 0, 256, &done);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    })};
    LoadedPart part;
    QMControlManager* controls = engine.getControlManager();
    for (int load = 0; load < kLoads && !::testing::Test::HasFailure(); ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        ASSERT_EQ(engine.loadPreset(preset.data(), static_cast<int32_t>(preset.size()), 0, 0, 0, 0, 0, 0, 0.0),
                  kStatusDone);
        // The sections (and what they post) are done when no event is out of the pool.
        ASSERT_TRUE(waitUntil([&] {
            return findPart(engine, part) && controlValue(engine, part.volume) == 1.0
                   && std::fabs(controlValue(engine, part.pitch) - 0.5) < 1e-6 && !engine.getEventManager()->hasEventsInUse();
        })) << "the preset was loaded";
        EXPECT_TRUE(controls->isIdInUse(part.volume));
        EXPECT_TRUE(controls->isIdInUse(part.pitch));
    }
    rendering.store(false);
    audio.thread.join();

    // What this engine saves plays again: its volume and pitch come back, and a key sounds.
    const std::vector<uint8_t> saved = presetOf(engine);
    engine.setActive(false);
    ASSERT_FALSE(saved.empty());
    QMRenderEngine next;
    next.setActive(true);
    ASSERT_EQ(next.loadPreset(saved.data(), static_cast<int32_t>(saved.size()), 0, 0, 0, 0, 0, 0, 0.0), kStatusDone);
    LoadedPart reloaded;
    std::vector<float> left(1024), right(1024);
    float* out[2] = {left.data(), right.data()};
    int32_t done = 0;
    // Blocks are rendered while waiting, as a host does: the sections' writes reach the
    // engine's values with them.
    ASSERT_TRUE(waitUntil([&] {
        next.render(out, 0, 1024, &done);
        return findPart(next, reloaded) && controlValue(next, reloaded.volume) == 1.0
               && !next.getEventManager()->hasEventsInUse();
    })) << "the saved preset lost its part's volume";
    EXPECT_NEAR(controlValue(next, reloaded.pitch), 0.5, 1e-6);
    EXPECT_TRUE(next.getControlManager()->isIdInUse(reloaded.volume));
    EXPECT_EQ(next.noteOnAllParts(70, 1.0), kStatusDone);
    double loudest = 0.0;
    for (int block = 0; block < 16; ++block) {
        next.render(out, 0, 1024, &done);
        for (float x : left)
            loudest = std::max(loudest, static_cast<double>(std::fabs(x)));
    }
    EXPECT_GT(loudest, 0.1) << "a key on the reloaded preset sounds";
    next.setActive(false);
}

} // namespace
