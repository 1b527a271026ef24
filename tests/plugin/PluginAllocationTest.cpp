// The host's audio thread: once processing has warmed up, the calls a host makes per block
// (events, render, parameter automation) take nothing from the heap.

#include "support/AllocationCounter.h"
#include "Vst2TestHost.h"
#include "support/BuildPaths.h"

namespace {

using namespace velmora_plugin_test;

TEST(PluginAllocation, SteadyStateProcessCallsTakeNothingFromTheHeap)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "the sanitizer runtime owns the heap functions";
    for (const char* path : {velmora_build_paths::effectLibrary(), velmora_build_paths::instrumentLibrary()}) {
        Library library(path);
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        plugin.start(48000.0, 256);
        auto block = [&](int i) {
            const uint8_t key = static_cast<uint8_t>(60 + i % 12);
            const Midi events[3] = {{i % 256, 0x90, key, 100},
                                    {(i * 7) % 256, 0xB0, 1, static_cast<uint8_t>(i % 128)},
                                    {255, 0x80, key, 0}};
            plugin.sendMidi(events, 3);
            plugin.setParameter(i % 32, static_cast<float>(i % 100) / 100.0f);
            plugin.renderBlock(256);
            plugin.renderBlock(100); // a shorter block than announced
        };
        for (int i = 0; i < 200; ++i)
            block(i);
        // The test host's own buffers grow while recording: make room first.
        for (auto& channel : plugin.recorded)
            channel.reserve(channel.size() + 200 * 356 + 256);
        // A block of more events than the plug-in made room for (25,000 three-byte
        // messages, 9 bytes each in a buffer of events: over three times the 64 KiB of room,
        // so also past the slack a JUCE buffer adds when asked for room): the rest are
        // passed over, never stored in memory taken on this thread.
        std::vector<Midi> flood;
        for (int i = 0; i < 25000; ++i)
            flood.push_back({i % 256, static_cast<uint8_t>(0xB0 | (i % 16)), 7, static_cast<uint8_t>(i % 128)});
        plugin.reserveEvents(flood.size());
        velmora_test::AllocationCounter counter(velmora_test::AllocationCounter::Scope::kThisThread);
        for (int i = 200; i < 400; ++i) {
            block(i);
            if (i == 300) {
                plugin.sendMidi(flood);
                plugin.renderBlock(256);
            }
        }
        counter.stop();
        EXPECT_EQ(counter.heapCalls(), 0) << path;
        // The counter does see the library's heap calls: a name query builds texts.
        velmora_test::AllocationCounter control(velmora_test::AllocationCounter::Scope::kThisThread);
        plugin.text(8, 5);
        control.stop();
        EXPECT_GT(control.heapCalls(), 0) << "the library's heap calls are counted";
        EXPECT_GT(peak(plugin.recorded[0], 0, plugin.recorded[0].size()), 0.0);
    }
}

} // namespace
