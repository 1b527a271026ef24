// The state chunk asked for and handed back on a host's own thread while its audio thread
// renders, as hosts save a project during playback and restore a state into a playing
// instance: the set-up is made and taken on the plug-in's message thread, the blocks go on
// meanwhile, the restored part plays, and nothing races (run under ThreadSanitizer).

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"

namespace {

using namespace velmora_plugin_test;

std::vector<uint8_t> chunkOf(Plugin& plugin)
{
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(23, 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

TEST(PluginStateChunkConcurrency, SavesAndRestoresOnAHostThreadWhileTheAudioThreadRenders)
{
    const Library library(effectLibrary());
    ASSERT_TRUE(library.isLoaded());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(48000.0, 256);
    ASSERT_FALSE(HasFatalFailure());

    // The audio thread: a held key and blocks one after another, each block's peak kept.
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::atomic<int> soundingBlocks{0};
    std::atomic<bool> strike{true};
    plugin.reserveEvents(2);
    std::thread audio([&] {
        const Midi key[2] = {{0, 0x80, 69, 0}, {0, 0x90, 69, 100}};
        while (running.load()) {
            if (strike.exchange(false))
                plugin.sendMidi(key, 2);
            plugin.renderBlock(256);
            if (peak(plugin.recorded[0], plugin.recorded[0].size() - 256, plugin.recorded[0].size()) > 0.01)
                soundingBlocks.fetch_add(1);
            blocks.fetch_add(1);
            plugin.recorded[0].clear();
            plugin.recorded[1].clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The host's thread: save, restore what was saved, save again.
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<uint8_t> chunk = chunkOf(plugin);
        ASSERT_FALSE(chunk.empty()) << "round " << round;
        plugin.dispatch(24, 0, static_cast<intptr_t>(chunk.size()), const_cast<uint8_t*>(chunk.data()));
        if (round == kRounds - 1)
            break;
        const int before = blocks.load();
        while (blocks.load() < before + 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The restored part (a new one: the key held before is gone with the old one) plays the
    // key struck again in the audio thread's next block: a host plays on as soon as the
    // restore returns. A note that went to the part being replaced would sound only until
    // that part went, so the key is listened to once four seconds of blocks have passed,
    // far longer than any change from one set-up to another takes.
    const int struckAt = blocks.load();
    strike.store(true);
    while (blocks.load() < struckAt + 750)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int soundingBefore = soundingBlocks.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (soundingBlocks.load() < soundingBefore + 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(soundingBlocks.load(), soundingBefore + 20) << "the restored set-up does not play";
    running.store(false);
    audio.join();
    EXPECT_FALSE(chunkOf(plugin).empty());
    plugin.suspend();
    plugin.close();
}

} // namespace
