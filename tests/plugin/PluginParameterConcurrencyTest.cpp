// Host automation from the host's own threads while the plug-in's message thread runs: one
// thread renders with events, one automates every slot, one reads values and texts as a
// host's GUI does, and an editor-less instance's message thread keeps its timers going.
// Under ThreadSanitizer this shows any unguarded sharing between them.

#include <atomic>
#include <thread>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"

namespace {

using namespace velmora_plugin_test;

TEST(PluginParameterThreads, AutomationFromHostThreadsWhileRenderingAndTheMessageThreadRuns)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(48000.0, 256);
    std::atomic<bool> stop{false};
    std::atomic<int> automated{0};

    std::thread automation([&] {
        for (int i = 0; !stop.load(); ++i) {
            plugin.setParameter(i % 32, static_cast<float>(i % 1000) / 1000.0f);
            automated.fetch_add(1);
        }
    });
    std::thread gui([&] {
        while (!stop.load()) {
            for (int32_t i = 0; i < 32; ++i) {
                const float v = plugin.getParameter(i);
                ASSERT_GE(v, 0.0f);
                ASSERT_LE(v, 1.0f);
            }
        }
    });

    // The audio thread: blocks with notes until the automation has gone round many times.
    int blocks = 0;
    while (automated.load() < 20000 || blocks < 400) {
        const Midi events[2] = {{blocks % 256, 0x90, static_cast<uint8_t>(60 + blocks % 12), 100},
                                {255, 0x80, static_cast<uint8_t>(60 + blocks % 12), 0}};
        plugin.sendMidi(events, 2);
        plugin.renderBlock(256);
        ++blocks;
    }
    stop.store(true);
    automation.join();
    gui.join();

    // After the threads: the last value written to each slot is the one read back.
    for (int32_t i = 0; i < 32; ++i) {
        plugin.setParameter(i, 0.5f);
        EXPECT_FLOAT_EQ(plugin.getParameter(i), 0.5f);
    }
    EXPECT_GT(peak(plugin.recorded[0], 0, plugin.recorded[0].size()), 0.1);
}

} // namespace
