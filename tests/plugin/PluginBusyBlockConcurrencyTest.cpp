// The effect library through its VST 2 entry (the test host's dlopen), while a thread of the
// test keeps the instance's render lock, as the instance's own threads keep it while they
// change what plays: a live block that cannot have the lock leaves no lasting delay between
// the host's input and its output, returns at once whatever its events, and only the offline
// process level waits for the lock. The tests load the effect's twin that lets a test thread
// take the lock (velmora_test_hold_render_lock); its entry is the effect's own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginHome.h"
#include "Vst2TestHost.h"
#include "support/LockHolder.h"
#include "synth/engine/QMRenderEngine.h"

namespace {

using namespace velmora_plugin_test;

constexpr double kRate = 48000.0;
constexpr intptr_t kLevelUnknown = 0;
constexpr intptr_t kLevelRealtime = 2;
constexpr intptr_t kLevelPrefetch = 3;
constexpr intptr_t kLevelOffline = 4;

using HoldFunction = void (*)(void*, int);

// One polyphonic part that plays its input 0 while a key is held: the effect used as one.
const std::vector<uint8_t>& throughInputPreset()
{
    static const std::vector<uint8_t> preset = onePartPreset(
        [](quillmere::QMRenderEngine& engine) { return velmora_render_engine_test::throughInputBytes(engine); });
    return preset;
}

// A thread of the test keeps the instance's render lock from construction until release(),
// or until it gives up after patience (a host call that waits for the lock would otherwise
// wait for ever); gaveUp() tells which.
class RenderLockHolder : public velmora_test::LockHolder {
public:
    RenderLockHolder(HoldFunction hold, void* effect, std::chrono::milliseconds patience = std::chrono::seconds(10))
        : LockHolder([hold, effect] { hold(effect, 1); }, [hold, effect] { hold(effect, 0); }, patience)
    {
    }
};

class PluginBusyBlocks : public ::testing::Test {
protected:
    void SetUp() override { hostProcessLevelAnswer().store(kLevelRealtime); }
    void TearDown() override { hostProcessLevelAnswer().store(kLevelOffline); }

    // The effect's twin, its default preset the input part, and its door to the render lock.
    struct Effect {
        Library library{effectTestSeamLibrary(), true, &throughInputPreset()};
        HoldFunction hold = reinterpret_cast<HoldFunction>(library.symbol("velmora_test_hold_render_lock"));
        Plugin plugin{library};
        int64_t inputFrame = 0;

        // Started with a key held, so the part plays its input from here on.
        bool start(int frames)
        {
            if (!library.isLoaded() || hold == nullptr || !plugin.isValid())
                return false;
            plugin.start(kRate, frames);
            plugin.sendMidi({{0, 0x90, 60, 100}});
            return !::testing::Test::HasFatalFailure();
        }

        // One host block: a click on every input at each input frame that is a multiple of
        // clickPeriod (none for 0).
        void block(int64_t clickPeriod)
        {
            for (auto& channel : plugin.inputs)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = clickPeriod > 0 && (inputFrame + static_cast<int64_t>(i)) % clickPeriod == 0 ? 1.0f
                                                                                                             : 0.0f;
            inputFrame += plugin.blockSize;
            plugin.renderBlock(plugin.blockSize);
        }

        // The frames from each click at or after from to its arrival at output 0. A click not
        // heard before the next one fell into a busy block of the instance's own making (its
        // threads take the render lock too, and a loaded machine can keep them on it): it
        // has no delay to measure.
        std::vector<int64_t> clickDelays(int64_t from, int64_t clickPeriod) const
        {
            const std::vector<float>& heard = plugin.recorded[0];
            std::vector<int64_t> delays;
            for (int64_t click = (from + clickPeriod - 1) / clickPeriod * clickPeriod;
                 click + 4096 < static_cast<int64_t>(heard.size()); click += clickPeriod) {
                int64_t at = click;
                while (at < click + clickPeriod && at < static_cast<int64_t>(heard.size())
                       && std::fabs(heard[static_cast<size_t>(at)]) <= 0.5f)
                    ++at;
                if (at < click + clickPeriod)
                    delays.push_back(at - click);
            }
            return delays;
        }
    };
};

// At three host block sizes: the delay from input to output after 1, 5 and 20 busy blocks
// (26 in all) is the delay before them. Each busy block returns while the lock is held.
TEST_F(PluginBusyBlocks, TheHostsInputToOutputDelayStaysAfterBusyBlocks)
{
    constexpr int64_t kClickPeriod = 2999;
    for (const int frames : {128, 256, 512}) {
        SCOPED_TRACE(::testing::Message() << frames << "-frame host blocks");
        Effect effect;
        ASSERT_TRUE(effect.start(frames)) << "the effect's twin did not load or start";
        const int warmBlocks = 36864 / frames;
        int64_t from = effect.inputFrame;
        for (int b = 0; b < warmBlocks; ++b)
            effect.block(kClickPeriod);
        const std::vector<int64_t> before = effect.clickDelays(from + 4096, kClickPeriod);
        ASSERT_GE(before.size(), 3u) << "the input part did not play its input";
        ASSERT_TRUE(std::all_of(before.begin(), before.end(), [&](int64_t d) { return d == before[0]; }));

        for (const int busyBlocks : {1, 5, 20}) {
            SCOPED_TRACE(::testing::Message() << busyBlocks << " busy blocks");
            {
                RenderLockHolder holder(effect.hold, effect.plugin.record());
                for (int b = 0; b < busyBlocks; ++b)
                    effect.block(0);
                holder.release();
                ASSERT_FALSE(holder.gaveUp()) << "the host's blocks waited for the render lock";
            }
            from = effect.inputFrame;
            for (int b = 0; b < warmBlocks; ++b)
                effect.block(kClickPeriod);
            const std::vector<int64_t> after = effect.clickDelays(from + 4 * frames, kClickPeriod);
            ASSERT_GE(after.size(), 3u);
            for (int64_t d : after)
                EXPECT_EQ(d, before[0]);
        }
    }
}

// The render lock's patience in milliseconds: a call that waits once takes at most that
// longer than with the lock free, and one that waited twice would take twice that.
double patienceMs()
{
    return std::chrono::duration<double, std::milli>(quillmere::QMRenderEngine::kRenderLockPatience).count();
}

// A 512-frame processReplacing with 0, 1, 20 and 60 MIDI events (effProcessEvents) against a
// held render lock returns in less than two waits for the lock more than the same block takes
// with the lock free: it waits for the lock once, not once per segment its events cut it into
// (60 events, 61 segments, took 28 ms when each waited). The best of five of each is
// compared, so a moment the busy machine takes the processor away does not count as waiting.
TEST_F(PluginBusyBlocks, AHostCallbackWaitsForTheRenderLockOnceWhateverItsEvents)
{
    constexpr int kFrames = 512;
    Effect effect;
    ASSERT_TRUE(effect.start(kFrames)) << "the effect's twin did not load or start";
    auto bestOfFive = [&](int events) {
        double best = 1e30;
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::vector<Midi> midi;
            for (int e = 0; e < events; ++e)
                midi.push_back({1 + e * (kFrames - 2) / std::max(events, 1),
                                static_cast<uint8_t>(e % 2 == 0 ? 0x90 : 0x80), static_cast<uint8_t>(60 + e % 12),
                                static_cast<uint8_t>(e % 2 == 0 ? 64 : 0)});
            effect.plugin.sendMidi(midi);
            const auto start = std::chrono::steady_clock::now();
            effect.plugin.renderBlock(kFrames);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                      .count());
        }
        return best;
    };
    for (const int events : {0, 1, 20, 60}) {
        SCOPED_TRACE(::testing::Message() << events << " events");
        const double free = bestOfFive(events);
        RenderLockHolder holder(effect.hold, effect.plugin.record());
        const double held = bestOfFive(events);
        holder.release();
        ASSERT_FALSE(holder.gaveUp());
        EXPECT_LT(held, free + 2.0 * patienceMs()) << "with the lock free the block took " << free << " ms";
    }
}

// A host that hands over eight times the block it announced (128 frames) in one
// processReplacing, with 60 MIDI events spread over it, is served in announced pieces: against
// a held render lock the call still returns in less than two waits more than it takes with the
// lock free, waiting for the lock once for all its pieces (each piece waiting on its own cost
// 8 x 0.4 ms). Best of five each way, as above.
TEST_F(PluginBusyBlocks, AHostCallLongerThanAnnouncedWaitsForTheRenderLockOnce)
{
    constexpr int kAnnounced = 128;
    constexpr int kFrames = 8 * kAnnounced;
    constexpr int kEvents = 60;
    Effect effect;
    ASSERT_TRUE(effect.start(kAnnounced)) << "the effect's twin did not load or start";
    for (auto& channel : effect.plugin.inputs)
        channel.assign(kFrames, 0.0f);
    for (auto& channel : effect.plugin.outputs)
        channel.assign(kFrames, 0.0f);
    std::vector<Midi> midi;
    for (int e = 0; e < kEvents; ++e)
        midi.push_back({1 + e * (kFrames - 2) / kEvents, static_cast<uint8_t>(e % 2 == 0 ? 0x90 : 0x80),
                        static_cast<uint8_t>(60 + e % 12), static_cast<uint8_t>(e % 2 == 0 ? 64 : 0)});
    auto bestOfFive = [&] {
        double best = 1e30;
        for (int attempt = 0; attempt < 5; ++attempt) {
            effect.plugin.sendMidi(midi);
            const auto start = std::chrono::steady_clock::now();
            effect.plugin.renderBlock(kFrames);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                      .count());
        }
        return best;
    };
    const double free = bestOfFive();
    RenderLockHolder holder(effect.hold, effect.plugin.record());
    const double held = bestOfFive();
    holder.release();
    ASSERT_FALSE(holder.gaveUp());
    EXPECT_LT(held, free + 2.0 * patienceMs()) << "with the lock free the call took " << free << " ms";
}

// What the host says of its processing decides: a host that plays live (realtime), renders
// ahead (prefetch) or does not say (unknown) gets a busy block back while the lock is held;
// an offline render waits for the lock and gets its block whole once the lock is free.
TEST_F(PluginBusyBlocks, OnlyAnOfflineHostWaitsForTheRenderLock)
{
    constexpr int kFrames = 256;
    constexpr int64_t kClickPeriod = 64;
    Effect effect;
    ASSERT_TRUE(effect.start(kFrames)) << "the effect's twin did not load or start";
    for (int b = 0; b < 32; ++b)
        effect.block(kClickPeriod);
    ASSERT_GT(peak(effect.plugin.recorded[0], 0, effect.plugin.recorded[0].size()), 0.5)
        << "the input part never played its input";

    for (const intptr_t level : {kLevelRealtime, kLevelPrefetch, kLevelUnknown}) {
        SCOPED_TRACE(::testing::Message() << "process level " << level);
        hostProcessLevelAnswer().store(level);
        RenderLockHolder holder(effect.hold, effect.plugin.record());
        effect.block(kClickPeriod);
        holder.release();
        EXPECT_FALSE(holder.gaveUp()) << "the block waited for the render lock";
    }

    // Offline: the block is still out while the lock is held, and comes back whole (the
    // clicks of its input at its output) once the lock is given back.
    hostProcessLevelAnswer().store(kLevelOffline);
    for (int b = 0; b < 32; ++b)
        effect.block(kClickPeriod);
    std::atomic<bool> returned{false};
    RenderLockHolder holder(effect.hold, effect.plugin.record());
    std::thread audio([&] {
        effect.block(kClickPeriod);
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool returnedWhileHeld = returned.load();
    holder.release();
    audio.join();
    EXPECT_FALSE(returnedWhileHeld) << "the offline block did not wait for the render lock";
    EXPECT_FALSE(holder.gaveUp());
    const std::vector<float>& heard = effect.plugin.recorded[0];
    EXPECT_GT(peak(heard, heard.size() - kFrames, heard.size()), 0.5) << "the offline block was not rendered whole";
}

} // namespace
