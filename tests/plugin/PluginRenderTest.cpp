// Sound through the VST 2 interface: a note sent as a MIDI event is heard at its pitch at
// every common rate and block size, starts within one engine quantum after its place in the
// block, survives blocks with more MIDI than one hand-over holds, comes back after suspend
// and resume, plays in two instances and both builds at once, and a host that gives one
// output is not written past. The effect build plays its input through a part that reads
// it, and garbage on the inputs leaves nothing behind.

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"

namespace {

using namespace velmora_plugin_test;

constexpr int32_t kQuantum = 256;
// A3 = 220 Hz, A4 = 440 Hz, A5 = 880 Hz (equal temperament on A4 = 440).
constexpr uint8_t kA4 = 69;
constexpr uint8_t kA5 = 81;

TEST(PluginRender, NoteSoundsAtItsFrequencyAtEveryRateAndBlockSize)
{
    Library library(velmora_build_paths::instrumentLibrary());
    ASSERT_TRUE(library.isLoaded());
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int32_t block : {32, 256, 1024}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " block " + std::to_string(block));
            Plugin plugin(library);
            ASSERT_TRUE(plugin.isValid());
            plugin.start(rate, block);
            plugin.render(block * 4);
            EXPECT_EQ(peak(plugin.recorded[0], 0, plugin.recorded[0].size()), 0.0) << "silent before the note";
            const size_t noteAt = plugin.recorded[0].size();
            plugin.sendMidi({{0, 0x90, kA4, 100}});
            plugin.render(static_cast<int32_t>(rate / 2));
            const size_t settled = noteAt + static_cast<size_t>(rate / 20);
            EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], settled, rate), 440.0, 0.5);
            EXPECT_GT(peak(plugin.recorded[0], settled, plugin.recorded[0].size()), 0.1);
            EXPECT_EQ(plugin.recorded[0], plugin.recorded[1]) << "both outputs carry the part";
        }
    }
}

TEST(PluginRender, TheEffectBuildPlaysNotesToo)
{
    Library library(velmora_build_paths::effectLibrary());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(48000.0, 512);
    plugin.sendMidi({{0, 0x90, kA5, 100}});
    plugin.render(24000);
    EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], 4800, 48000.0), 880.0, 1.0);
}

TEST(PluginRender, EventTimesInsideTheBlockAreHonouredToTheQuantum)
{
    Library library(velmora_build_paths::instrumentLibrary());
    for (int32_t at : {0, 300, 700, 1000}) {
        SCOPED_TRACE("note at frame " + std::to_string(at));
        Plugin plugin(library);
        plugin.start(48000.0, 1024);
        plugin.render(1024);
        plugin.sendMidi({{at, 0x90, kA4, 100}});
        plugin.render(4096);
        const long start = onset(plugin.recorded[0]);
        ASSERT_GE(start, 0);
        EXPECT_GE(start, 1024 + at);
        EXPECT_LT(start, 1024 + at + kQuantum);
    }
}

TEST(PluginRender, MidiBeyondTwoHundredFiftySixBytesInOneBlockIsKept)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    plugin.start(48000.0, 512);
    // 120 controller messages (360 bytes) of an unmapped controller, then the note last.
    std::vector<Midi> block;
    for (int i = 0; i < 120; ++i)
        block.push_back({0, 0xB0, 102, static_cast<uint8_t>(i)});
    block.push_back({0, 0x90, kA4, 100});
    plugin.sendMidi(block);
    plugin.render(24000);
    EXPECT_GT(peak(plugin.recorded[0], 0, plugin.recorded[0].size()), 0.1);
    EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], 4800, 48000.0), 440.0, 0.5);
}

TEST(PluginRender, SuspendAndResumeKeepThePlugInPlaying)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    plugin.start(44100.0, 256);
    plugin.sendMidi({{0, 0x90, kA4, 100}});
    plugin.render(8192);
    plugin.sendMidi({{0, 0x80, kA4, 0}});
    plugin.render(8192);
    plugin.suspend();
    plugin.dispatch(10, 0, 0, nullptr, 48000.0f);
    plugin.resume();
    for (auto& channel : plugin.recorded)
        channel.clear();
    plugin.sendMidi({{0, 0x90, kA5, 100}});
    plugin.render(24000);
    EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], 4800, 48000.0), 880.0, 1.0);
}

TEST(PluginRender, TwoInstancesOfEachBuildPlayTheirOwnNotesSideBySide)
{
    Library fx(velmora_build_paths::effectLibrary());
    Library synth(velmora_build_paths::instrumentLibrary());
    Plugin a(fx), b(fx), c(synth), d(synth);
    Plugin* plugins[] = {&a, &b, &c, &d};
    const uint8_t keys[] = {57, 69, 81, 64};
    const double frequencies[] = {220.0, 440.0, 880.0, 440.0 * std::pow(2.0, -5.0 / 12.0)};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(plugins[i]->isValid());
        plugins[i]->start(48000.0, 256);
        plugins[i]->sendMidi({{0, 0x90, keys[i], 100}});
    }
    // Interleaved blocks, as a host renders its tracks.
    for (int block = 0; block < 100; ++block)
        for (Plugin* p : plugins)
            p->renderBlock(256);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(zeroCrossingFrequency(plugins[i]->recorded[0], 4800, 48000.0), frequencies[i], 0.5) << i;
}

TEST(PluginRender, AHostWithOneOutputIsNotWrittenPast)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    plugin.start(48000.0, 256);
    plugin.sendMidi({{0, 0x90, kA4, 100}});
    // One output channel, with guard samples behind the block; no second channel.
    std::vector<float> output(256 + 64, 7.0f);
    std::vector<float> input(256, 0.0f);
    float* in[4] = {input.data(), input.data(), input.data(), input.data()};
    float* out[2] = {output.data(), nullptr};
    auto process = fieldAt<ProcessFunction>(plugin.record(), 120);
    std::vector<float> heard;
    for (int block = 0; block < 40; ++block) {
        process(plugin.record(), in, out, 256);
        heard.insert(heard.end(), output.begin(), output.begin() + 256);
        for (size_t i = 256; i < output.size(); ++i)
            ASSERT_EQ(output[i], 7.0f) << "guard sample " << i;
    }
    EXPECT_NEAR(zeroCrossingFrequency(heard, 2048, 48000.0), 440.0, 0.5);
}

TEST(PluginRender, InputsAliasingOutputsAreReadBeforeTheOutputsAreWritten)
{
    // The effect passes its input through nothing (no input operator in its voice): an
    // aliased buffer holding a loud input must come back as the part's own sound only.
    Library library(velmora_build_paths::effectLibrary());
    Plugin plugin(library);
    plugin.start(48000.0, 256);
    std::vector<float> left(256), right(256);
    float* in[4] = {left.data(), right.data(), nullptr, nullptr};
    float* out[2] = {left.data(), right.data()};
    auto process = fieldAt<ProcessFunction>(plugin.record(), 120);
    for (int block = 0; block < 8; ++block) {
        std::fill(left.begin(), left.end(), 0.9f);
        std::fill(right.begin(), right.end(), 0.9f);
        process(plugin.record(), in, out, 256);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(left[static_cast<size_t>(i)], 0.0f);
            ASSERT_EQ(right[static_cast<size_t>(i)], 0.0f);
        }
    }
}

// The effect used as an effect, its default preset a part that plays input 0 through a
// delay while a key is held: 40 blocks of NaN, infinities and absurd magnitudes on every
// input, then a clean 1 kHz sine. Every output sample is finite, and once the delay has
// passed the garbage out the output is the sine at the patch's level (0.5 x the delay's
// 0.75): the garbage left nothing behind in the part.
TEST(PluginRender, GarbageOnTheInputsLeavesNothingBehindAndTheEffectFollowsCleanInputAfterItsDelay)
{
    static const std::vector<uint8_t> preset = inputDelayPartPreset();
    Library library(velmora_build_paths::effectLibrary(), true, &preset);
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    constexpr double kRate = 48000.0;
    constexpr int32_t kBlock = 256;
    constexpr int kGarbageBlocks = 40;
    constexpr int kCleanBlocks = 60;
    plugin.start(kRate, kBlock);
    plugin.sendMidi({{0, 0x90, kA4, 100}});
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float garbage[] = {nan, inf, -inf, 1e30f, -1e30f, std::numeric_limits<float>::max(), -2.0e6f, -nan};
    for (int block = 0; block < kGarbageBlocks; ++block) {
        for (size_t c = 0; c < plugin.inputs.size(); ++c)
            for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                plugin.inputs[c][i] = garbage[(i + c + static_cast<size_t>(block)) % std::size(garbage)];
        plugin.renderBlock(kBlock);
    }
    long frame = 0;
    for (int block = 0; block < kCleanBlocks; ++block) {
        for (int32_t i = 0; i < kBlock; ++i, ++frame) {
            const auto x = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / kRate));
            for (auto& channel : plugin.inputs)
                channel[static_cast<size_t>(i)] = x;
        }
        plugin.renderBlock(kBlock);
    }

    for (const std::vector<float>& channel : plugin.recorded)
        for (size_t i = 0; i < channel.size(); ++i)
            ASSERT_TRUE(std::isfinite(channel[i])) << "output frame " << i;
    // After the delay and the engine's quantum of latency.
    const size_t from = static_cast<size_t>(kGarbageBlocks * kBlock + kInputPartDelaySeconds * kRate + 2 * kBlock);
    const size_t n = 4800;
    ASSERT_LE(from + n, plugin.recorded[0].size());
    EXPECT_NEAR(zeroCrossingFrequency(plugin.recorded[0], from, kRate), 1000.0, 1.0);
    EXPECT_NEAR(velmora_render_engine_test::dftMagnitude(plugin.recorded[0], from, n, 1000.0, kRate), 0.375, 0.02);
    EXPECT_EQ(plugin.recorded[0], plugin.recorded[1]);
}

} // namespace
