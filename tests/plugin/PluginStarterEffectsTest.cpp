// The starter bank's effect patches through the effect build's VST 2 entry, as a host plays
// them: each slot of genre "Effect" in the bank installed beside the plug-in becomes the one
// part of the instance's default preset (full volume, as a user turns up a part that plays a
// track), a key opens the part's voice, and a sine on the inputs comes out changed as the
// effect's row in StarterEffectChecks.h measures it: finite, audible, its delay time,
// modulation rate and level where the effect has them. Then what a host relies on of three
// of them: Pass-Through as late as the record reports and at unity, Input Echo's period at
// any block size, and Pitch Double after a burst no input should carry.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Vst2TestHost.h"
#include "banks/QMBankFile.h"
#include "banks/QMBankFileManager.h"
#include "banks/StarterEffectChecks.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace {

using namespace velmora_plugin_test;
using quillmere::QMBankFile;
using quillmere::QMBankFileManager;
using quillmere::QMPatchFile;
using velmora_starter_effects::EffectCheck;
using velmora_starter_effects::effectChecks;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr uint8_t kKey = 60;

std::string text(const quillmere::QMString& s)
{
    return s.getChars() != nullptr ? s.getChars() : "";
}

struct EffectSlot {
    std::string name;
    std::vector<uint8_t> patch;
};

// The effect slots of the bank beside the effect library, with their voice patches.
std::vector<EffectSlot> effectSlots()
{
    std::vector<EffectSlot> slots;
    const juce::File bankFile =
        juce::File(effectLibrary()).getSiblingFile("banks").getChildFile("Velmora Starter.qm_vlbank");
    QMBankFile::setQuestionHandler(nullptr);
    QMBankFile bank;
    if (bank.open(bankFile, true) != quillmere::QMFilePacker::kStatusDone) {
        ADD_FAILURE() << "no bank at " << bankFile.getFullPathName();
        return slots;
    }
    for (int slot = 0; slot < QMBankFile::kSlotCount; ++slot) {
        const std::vector<uint8_t> stored = bank.readSlotPatch(slot);
        const quillmere::QMSmartPtr<quillmere::QMMetaData> record = bank.readSlotMetadata(slot);
        if (stored.size() <= 1 || text(record->getGenre()) != "Effect")
            continue;
        const std::vector<uint8_t> tree = QMBankFileManager::buildPatchTree(record, stored);
        QMPatchFile::Parts parts;
        if (QMPatchFile::readAnywhere(tree.data(), tree.size(), false, parts) != QMPatchFile::Status::ok
            || parts.patchLength() <= 0) {
            ADD_FAILURE() << "slot " << slot << " holds no patch";
            continue;
        }
        slots.push_back({text(record->getName()),
                         std::vector<uint8_t>(parts.patchBytes(), parts.patchBytes() + parts.patchLength())});
    }
    return slots;
}

// The patch of the bank's effect slot of that name.
std::vector<uint8_t> effectPatch(const std::string& name)
{
    for (EffectSlot& slot : effectSlots())
        if (slot.name == name)
            return std::move(slot.patch);
    ADD_FAILURE() << "no effect " << name << " in the bank";
    return {};
}

// An instance of the effect build that plays one effect of the bank as the one part of its
// default preset (full volume), started as a host starts it, with a key opening its voice.
class EffectInstance {
public:
    EffectInstance(const std::string& name, int32_t block)
        : preset(onePartPreset([&](quillmere::QMRenderEngine&) { return effectPatch(name); })),
          library(effectLibrary(), true, &preset), plugin(library)
    {
        EXPECT_TRUE(plugin.isValid());
        start(block);
    }

    // Starts processing at the block size (suspended first when it runs, as hosts change the
    // block size), then a key and a quarter second for the output to rise.
    void start(int32_t block)
    {
        if (started)
            plugin.suspend();
        started = true;
        plugin.start(kRate, block);
        plugin.sendMidi({{0, 0x90, kKey, 100}});
        plugin.render(block * ((static_cast<int32_t>(kRate / 4) + block - 1) / block));
        plugin.recorded[0].clear();
        plugin.recorded[1].clear();
    }

    // Output channel 0 of frames of input (on every input channel) in whole blocks; with
    // eventFrame >= 0 every block carries a controller no part listens to at that frame, so
    // the plug-in cuts the block there.
    std::vector<float> play(const std::function<float(size_t)>& input, size_t frames, int32_t eventFrame = -1)
    {
        const auto block = static_cast<size_t>(plugin.blockSize);
        for (size_t done = 0; done < frames; done += block) {
            for (auto& channel : plugin.inputs)
                for (size_t i = 0; i < block; ++i)
                    channel[i] = input(done + i);
            if (eventFrame >= 0)
                plugin.sendMidi({{eventFrame, 0xB0, 102, 1}});
            plugin.renderBlock(static_cast<int32_t>(block));
        }
        std::vector<float> out = plugin.recorded[0];
        out.resize(frames);
        plugin.recorded[0].clear();
        plugin.recorded[1].clear();
        return out;
    }

    std::vector<uint8_t> preset;
    Library library;
    Plugin plugin;
    bool started = false;
};

// x[i] for uniform noise in [-amplitude, amplitude], the same numbers in every run.
float noise(size_t i, double amplitude)
{
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1966u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(amplitude * (2.0 * (x / 4294967296.0) - 1.0));
}

// The lag in [0, longest] at which y best matches x over x's first n samples: the largest
// cross-correlation, by a direct search.
size_t delayOf(const std::vector<float>& x, const std::vector<float>& y, size_t n, size_t longest)
{
    size_t best = 0;
    double bestSum = -1.0e300;
    for (size_t lag = 0; lag <= longest; ++lag) {
        double sum = 0.0;
        for (size_t i = 0; i < n && i + lag < y.size(); ++i)
            sum += static_cast<double>(x[i]) * y[i + lag];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// Pass-Through through the VST 2 entry: the delay the record reports (initialDelay) is the
// delay a host measures (the cross-correlation of a stretch of noise with what comes out),
// at block sizes of whole engine quanta and not, after each change of block size (the host
// told to read the record again whenever the figure changed), and with a block cut by a
// MIDI event in every block. After it, a 440 Hz burst at 0.5 comes out as it went in,
// sample for sample: within 0.01 dB, and never above its own peak at its start.
TEST(PluginStarterEffects, PassThroughIsAsLateAsItReportsAndPassesTheTrackAtUnity)
{
    constexpr size_t kNoise = 12000;
    constexpr size_t kBurstStart = 14400;
    constexpr size_t kBurst = 24000;
    const auto input = [](size_t i) -> float {
        if (i < kNoise)
            return noise(i, 0.5);
        if (i >= kBurstStart && i < kBurstStart + kBurst)
            return velmora_starter_effects::sine(440.0, 0.5, i - kBurstStart);
        return 0.0f;
    };
    std::vector<float> in;
    for (size_t i = 0; i < kBurstStart + kBurst + 4800; ++i)
        in.push_back(input(i));

    EffectInstance fx("Pass-Through", 256);
    const struct {
        int32_t block;
        int32_t eventFrame;
    } rows[] = {{256, -1}, {128, -1}, {1000, -1}, {512, -1}, {256, 100}};
    int32_t before = fx.plugin.initialDelay();
    for (const auto& row : rows) {
        SCOPED_TRACE("block " + std::to_string(row.block) + (row.eventFrame >= 0 ? ", cut by MIDI" : ""));
        const int toldBefore = ioChangedCalls().load();
        if (row.block != fx.plugin.blockSize)
            fx.start(row.block);
        const int32_t reported = fx.plugin.initialDelay();
        EXPECT_EQ(ioChangedCalls().load() > toldBefore, reported != before) << "the host told of a change";
        before = reported;

        const std::vector<float> out = fx.play(input, in.size(), row.eventFrame);
        const size_t measured = delayOf(in, out, kNoise, 1024);
        EXPECT_EQ(static_cast<int64_t>(measured), reported) << "the delay reported and the delay measured";

        const size_t d = measured;
        int differing = 0;
        double peakOut = 0.0;
        for (size_t i = kBurstStart; i < kBurstStart + kBurst; ++i) {
            differing += std::fabs(out[i + d] - in[i]) > 1.0e-6f ? 1 : 0;
            peakOut = std::max(peakOut, static_cast<double>(std::fabs(out[i + d])));
        }
        EXPECT_EQ(differing, 0) << "samples of the burst that are not the input's";
        const double level = velmora_starter_effects::lineAt(out, kBurstStart + d + 4800, 16384, 440.0);
        const double sent = velmora_starter_effects::lineAt(in, kBurstStart + 4800, 16384, 440.0);
        EXPECT_NEAR(20.0 * std::log10(level / sent), 0.0, 0.01) << "dB";
        EXPECT_LE(peakOut, 0.5 * (1.0 + 1.0e-6)) << "an overshoot at the burst";
    }
}

// Input Echo repeats every 0.3 s to the frame, at host blocks of 128, 256 and 512 frames: a
// burst of noise, then each repeat of it where it best matches the one before, half as loud.
TEST(PluginStarterEffects, InputEchoRepeatsEveryThreeTenthsOfASecondAtEveryBlockSize)
{
    constexpr size_t kBurst = 960;
    const size_t period = velmora_starter_effects::frames(0.3);
    for (int32_t block : {128, 256, 512}) {
        SCOPED_TRACE("block " + std::to_string(block));
        EffectInstance fx("Input Echo", block);
        const std::vector<float> out = fx.play([](size_t i) { return i < kBurst ? noise(i, 0.5) : 0.0f; },
                                               velmora_starter_effects::frames(1.0));
        const size_t dry = velmora_starter_effects::onsetFrom(out, 0, 0.01);
        ASSERT_LT(dry + 2 * period + kBurst, out.size()) << "no dry sound";
        size_t from = dry;
        for (int repeat = 1; repeat <= 2; ++repeat) {
            SCOPED_TRACE("repeat " + std::to_string(repeat));
            const std::vector<float> heard(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
            const size_t lag = velmora_starter_effects::bestLag(heard, 0, kBurst, period / 2, period * 3 / 2);
            EXPECT_EQ(lag, period) << "frames from one repeat to the next";
            const double ratio = velmora_starter_effects::peakOf(out, from + lag, from + lag + kBurst)
                                 / velmora_starter_effects::peakOf(out, from, from + kBurst);
            EXPECT_NEAR(ratio, 0.5, 0.02) << "each repeat half as loud";
            from += period;
        }
    }
}

// Pitch Double after a burst far louder than full scale, or of what no audio is (infinities,
// NaN): within a second of its end the tone at the input and the double at the pitch the
// tracker hears for it are back at the levels they had before the burst.
TEST(PluginStarterEffects, PitchDoubleFollowsTheInputAgainWithinASecondOfAnyBurst)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::function<double(size_t)> burst;
    } rows[] = {
        {"100 times full scale", [](size_t i) { return 100.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate); }},
        {"a million times", [](size_t i) { return 1.0e6 * std::sin(2.0 * M_PI * 440.0 * i / kRate); }},
        {"1e20 times", [](size_t i) { return 1.0e20 * std::sin(2.0 * M_PI * 440.0 * i / kRate); }},
        {"infinities and NaN", [=](size_t i) { return i % 3 == 0 ? inf : (i % 3 == 1 ? -inf : nan); }},
    };
    const double doubled = velmora_starter_effects::trackedPitch(440.0);
    EffectInstance fx("Pitch Double", 256);
    const size_t second = velmora_starter_effects::frames(1.0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto input = [&](size_t i) -> float {
            const double x = i >= second && i < 2 * second ? row.burst(i) : 0.5 * std::sin(2.0 * M_PI * 440.0 * i / kRate);
            return static_cast<float>(x);
        };
        const std::vector<float> out = fx.play(input, 3 * second + 16384);
        const size_t beforeAt = second - 16384 - 1000;
        const size_t afterAt = 3 * second;
        const double dryBefore = velmora_starter_effects::lineAt(out, beforeAt, 16384, 440.0);
        const double doubleBefore = velmora_starter_effects::lineAt(out, beforeAt, 16384, doubled);
        ASSERT_GT(dryBefore, 0.1);
        ASSERT_GT(doubleBefore, 0.1);
        EXPECT_NEAR(velmora_starter_effects::lineAt(out, afterAt, 16384, 440.0), dryBefore, 0.1 * dryBefore)
            << "the input's tone";
        EXPECT_NEAR(velmora_starter_effects::lineAt(out, afterAt, 16384, doubled), doubleBefore, 0.1 * doubleBefore)
            << "the double";
    }
}

TEST(PluginStarterEffects, EveryEffectOfTheBankChangesASineOnTheInputsAsItsRowMeasures)
{
    const std::vector<EffectSlot> slots = effectSlots();
    std::set<std::string> names, rows;
    for (const EffectSlot& slot : slots)
        names.insert(slot.name);
    for (const EffectCheck& row : effectChecks())
        rows.insert(row.name);
    EXPECT_EQ(names, rows) << "effect slots without a measured row, or rows without a slot";

    for (const EffectSlot& slot : slots) {
        SCOPED_TRACE(slot.name);
        const auto row = std::find_if(effectChecks().begin(), effectChecks().end(),
                                      [&](const EffectCheck& r) { return r.name == slot.name; });
        if (row == effectChecks().end())
            continue;
        const std::vector<uint8_t> preset =
            onePartPreset([&](quillmere::QMRenderEngine&) { return slot.patch; });
        ASSERT_FALSE(preset.empty());
        const Library library(effectLibrary(), true, &preset);
        ASSERT_TRUE(library.isLoaded());
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        plugin.start(kRate, kBlock);
        ASSERT_FALSE(HasFatalFailure());

        // The key opens the part's voice; a quarter second for the output to rise, then the
        // row's input on every input channel.
        plugin.sendMidi({{0, 0x90, kKey, 100}});
        plugin.render(static_cast<int32_t>(kRate / 4));
        plugin.recorded[0].clear();
        plugin.recorded[1].clear();
        const size_t total = velmora_starter_effects::frames(row->seconds);
        for (size_t done = 0; done < total; done += kBlock) {
            for (auto& channel : plugin.inputs)
                for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                    channel[i] = row->input(done + i);
            plugin.renderBlock(kBlock);
        }
        for (const std::vector<float>& out : plugin.recorded) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_GT(velmora_starter_effects::peakOf(out, 0, out.size()), 0.01) << "not audible";
        }
        row->check(plugin.recorded[0], 1.0);
        plugin.sendMidi({{0, 0x80, kKey, 0}});
        plugin.render(kBlock);
        plugin.suspend();
        plugin.close();
    }
}

} // namespace
