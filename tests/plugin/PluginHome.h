#pragma once
// The plug-in tests' home: a fresh temporary HOME for the process, so the instances' settings
// folder (shared by every instance, as a user's is) is a real folder of the test's own, and in
// it a default preset of one part that plays a sine at the key's pitch on every channel (or,
// for a test that asks, one that plays its input through a delay). The plug-in loads that
// preset when processing starts, as it loads a user's, and saves its state into it when it
// closes.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "foundation/QMLocker.h"
#include "support/TestSupport.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora_plugin_test {

// Runs the message loop on this thread until condition() holds; false after limitMs (a
// bound, so that a fault fails the test instead of hanging it).
template <typename Condition>
bool pumpUntil(Condition&& condition, int limitMs = 20000)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (!condition()) {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The engine's preset as it stands; empty when the engine writes none.
inline std::vector<uint8_t> presetOf(quillmere::QMRenderEngine& engine)
{
    int32_t size = 0;
    std::vector<uint8_t> bytes;
    if (engine.getPresetSize(&size) == quillmere::kStatusQueued && size > 0) {
        bytes.resize(static_cast<size_t>(size));
        if (engine.writePreset(bytes.data(), size) != quillmere::kStatusQueued)
            bytes.clear();
    }
    return bytes;
}

// The engine preset of one polyphonic part playing the patch made by makePatch, at full
// volume, unbent, MIDI on every channel.
template <class MakePatch>
std::vector<uint8_t> onePartPreset(MakePatch makePatch)
{
    using namespace quillmere;
    using namespace velmora_render_engine_test;
    QMRenderEngine engine;
    engine.setActive(true);
    uint64_t id = 0;
    EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
    const int64_t part = static_cast<int64_t>(id);
    EXPECT_EQ(loadAndWait(engine, part, makePatch(engine)), kStatusDone);
    uint16_t master = 0;
    if (engine.getMasterControlId(&master) == kStatusDone && master != 0)
        engine.setControlValue(master, 1.0);
    uint16_t volume = 0;
    if (engine.getPartVolumeControl(part, &volume) == kStatusDone)
        engine.setControlValue(volume, 1.0);
    engine.setControlValue(pitchControlOf(engine, part), 0.5);
    QMLocker* lock = engine.getRenderLock();
    lock->lock();
    engine.getRendererManager()->setPlayMode(part, QMPatchRenderer::kPlayModePolyphonic);
    lock->unlock();
    engine.autoMapPartMidi(part);
    {
        // One block through the engine, so what the preset stores is what plays.
        std::vector<float> left(1024), right(1024);
        float* out[2] = {left.data(), right.data()};
        int32_t done = 0;
        engine.render(out, 0, 1024, &done);
    }
    std::vector<uint8_t> preset = presetOf(engine);
    engine.setActive(false);
    return preset;
}

// One sine part at the key's pitch.
inline std::vector<uint8_t> sinePartPreset()
{
    return onePartPreset([](quillmere::QMRenderEngine& engine) { return velmora_render_engine_test::sineBytes(engine); });
}

// The patch's delay in the effect's test preset: its input 0 through a delay of this length.
constexpr double kInputPartDelaySeconds = 0.05;

// One part that plays its input 0, delayed by kInputPartDelaySeconds and scaled by 0.75,
// while a key is held: the effect build used as an effect.
inline std::vector<uint8_t> inputDelayPartPreset()
{
    return onePartPreset([](quillmere::QMRenderEngine& engine) {
        return velmora_render_engine_test::inputDelayBytes(engine, kInputPartDelaySeconds);
    });
}

inline juce::File settingsFolder()
{
    using quillmere::QMAppPersistentProps;
    const juce::String name = QMAppPersistentProps::defaultApplicationName();
    return QMAppPersistentProps(name, name).getSettingsFile().getParentDirectory();
}

inline juce::File defaultPresetFile()
{
    return settingsFolder().getChildFile(quillmere::QMRenderMgrComponent::kDefaultPresetName);
}

// Before a library is opened: the home once per process, and the default preset written
// again each time, since every instance saves its state into it as it closes. Without a
// preset of its own the test gets the sine part.
inline void preparePluginHome(const std::vector<uint8_t>* preset = nullptr)
{
    static const bool homeMade = [] {
        const std::string home = velmora_test::makeTempFolder();
        setenv("HOME", home.c_str(), 1);
        settingsFolder().createDirectory();
        return true;
    }();
    (void)homeMade;
    if (preset == nullptr) {
        static const std::vector<uint8_t> sine = sinePartPreset();
        preset = &sine;
    }
    EXPECT_TRUE(quillmere::QMPresetFile::writeFile(defaultPresetFile(), *preset, {}));
}

} // namespace velmora_plugin_test
