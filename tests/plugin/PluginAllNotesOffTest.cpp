// What a host's all notes off (controller 123) and all sound off (controller 120) do to an
// instance. Hosts send both on every channel when their transport stops, loops or jumps,
// and on "panic": they end what notes started, and nothing else. An effect instance put on
// a track plays the track through its part's continuous voice (PLAY), which no note
// started: the track must sound on through any number of such stops. A note held on an
// instrument part is ended by them.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"
#include "banks/StarterEffectChecks.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

namespace {

using namespace velmora_plugin_test;
using velmora_starter_effects::lineAt;
using velmora_starter_effects::peakOf;
using velmora_starter_effects::rmsOf;
using velmora_starter_effects::sine;

constexpr int32_t kBlock = 256;
constexpr double kRate = 48000.0;

// What a host sends on every channel as its transport stops: all notes off, all sound off.
std::vector<Midi> transportStop()
{
    std::vector<Midi> events;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        events.push_back({0, static_cast<uint8_t>(0xB0 | channel), 123, 0});
        events.push_back({0, static_cast<uint8_t>(0xB0 | channel), 120, 0});
    }
    return events;
}

// The effect build's first instance in a home of its own (no settings yet), put on a track
// that carries a 440 Hz sine at half scale: it plays the starter bank's pass-through, as a
// user first meets it, once its start has brought the part in. Then three transport stops,
// a second apart; the track must come out at the level it had before each of them (within
// 0.01 dB) over the second that follows it, with no block of it silent.
TEST(PluginAllNotesOff, TheTrackThroughAnEffectSoundsOnThroughTheHostsTransportStops)
{
    const juce::File home(velmora_test::makeTempFolder());
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_FALSE(settingsFolder().exists());
    // Opened under a path of its own, so the test host leaves this home as it is (it writes
    // its default preset only for the paths it knows).
    const juce::File file(effectLibrary());
    const std::string path = (file.getParentDirectory().getFullPathName() + "/./" + file.getFileName()).toStdString();
    const Library library(path.c_str());
    ASSERT_TRUE(library.isLoaded());
    ASSERT_FALSE(library.isVelmora());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    ASSERT_GE(plugin.inputCount, 1);
    plugin.start(kRate, kBlock);

    size_t frame = 0;
    const auto playBlock = [&](const std::vector<Midi>& events) {
        for (auto& channel : plugin.inputs)
            for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                channel[i] = sine(440.0, 0.5, frame + i);
        if (!events.empty())
            plugin.sendMidi(events);
        plugin.renderBlock(kBlock);
        frame += kBlock;
    };
    std::vector<float>& out = plugin.recorded[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool playing = false;
    while (!playing && std::chrono::steady_clock::now() < deadline) {
        playBlock({});
        playing = rmsOf(out, out.size() - kBlock, kBlock) > 0.3;
        if (!playing)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(playing) << "the first effect instance never played its track";

    constexpr size_t kSecond = 48000;
    constexpr size_t kMeasured = 32768;
    for (int i = 0; i < static_cast<int>(kSecond) / kBlock; ++i)
        playBlock({});
    for (int stop = 1; stop <= 3; ++stop) {
        SCOPED_TRACE("transport stop " + std::to_string(stop));
        const double before = lineAt(out, out.size() - kMeasured, kMeasured, 440.0);
        ASSERT_GT(before, 0.4);
        const size_t from = out.size();
        playBlock(transportStop());
        for (int i = 1; i < static_cast<int>(kSecond) / kBlock; ++i)
            playBlock({});
        double quietest = 1.0;
        for (size_t b = from; b + kBlock <= out.size(); b += kBlock)
            quietest = std::min(quietest, peakOf(out, b, b + kBlock));
        EXPECT_GT(quietest, 0.49) << "a block of the track after the stop fell silent";
        EXPECT_NEAR(20.0 * std::log10(lineAt(out, from, kMeasured, 440.0) / before), 0.0, 0.01) << "dB, just after";
        EXPECT_NEAR(20.0 * std::log10(lineAt(out, out.size() - kMeasured, kMeasured, 440.0) / before), 0.0, 0.01)
            << "dB, a second after";
    }
    plugin.suspend();
    plugin.close();
    home.deleteRecursively();
}

// The instrument build on its default preset (one polyphonic sine part listening on every
// channel): a note held on channel 3 sounds until the host's transport stop, and is gone
// after it (a tenth of a second on, the part's DC blocker has let go of the cut too).
TEST(PluginAllNotesOff, AHeldNoteOfAnInstrumentPartEndsAtTheHostsTransportStop)
{
    const Library library(instrumentLibrary());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(kRate, kBlock);
    ASSERT_FALSE(HasFatalFailure());

    plugin.sendMidi({{0, 0x92, 69, 100}});
    plugin.render(static_cast<int32_t>(kRate / 4));
    std::vector<float>& out = plugin.recorded[0];
    const double held = peakOf(out, out.size() - 4 * kBlock, out.size());
    ASSERT_GT(held, 0.05) << "the held note does not sound";
    const size_t from = out.size();
    plugin.sendMidi(transportStop());
    plugin.render(static_cast<int32_t>(kRate / 4));
    EXPECT_LT(peakOf(out, from + static_cast<size_t>(kRate / 10), out.size()), 1.0e-4 * held)
        << "the held note sounds on after the stop";
    plugin.suspend();
    plugin.close();
}

} // namespace
