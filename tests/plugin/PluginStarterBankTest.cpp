// A plug-in instance's first run (its home has no settings folder yet) puts the banks
// installed in the "banks" folder beside the plug-in library into the librarian: the build
// installs the starter bank there, and the librarian's state lists it, readable, while the
// instance runs and after it is gone. The effect build's first instance plays the bank's
// pass-through: put on a track, it hands the track's sound on unchanged, also when a host's
// scan of the plug-in opened and closed an instance before it, and so does the next
// instance, which starts from the set-up the first one saved as it closed.

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"
#include "banks/StarterEffectChecks.h"
#include "banks/QMBankFileManager.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

namespace {

using namespace velmora_plugin_test;
using quillmere::QMBankFileManager;

// The bank paths of the librarian's state file, read from a copy of it (the running
// instance owns the file and its sibling selection file).
std::vector<std::string> listedBanks(const juce::File& copyFolder)
{
    std::vector<std::string> paths;
    const juce::File state = settingsFolder().getChildFile(QMBankFileManager::kStateFileName);
    copyFolder.deleteRecursively();
    if (!copyFolder.createDirectory() || !state.copyFileTo(copyFolder.getChildFile(QMBankFileManager::kStateFileName)))
        return paths;
    QMBankFileManager manager(copyFolder);
    manager.loadState();
    for (int i = 0; i < manager.getBankCount(); ++i)
        if (manager.isBankAvailable(i))
            paths.push_back(manager.getBankPath(i).toStdString());
    return paths;
}

TEST(PluginStarterBank, TheFirstInstanceListsTheBankInstalledBesideTheLibrary)
{
    // A home of this test's own, without the settings folder the test host's Library makes.
    const juce::File home(velmora_test::makeTempFolder());
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_FALSE(settingsFolder().exists());
    const juce::File installed = juce::File(velmora_build_paths::instrumentLibrary())
                                     .getSiblingFile("banks")
                                     .getChildFile("Velmora Starter.qm_vlbank");
    ASSERT_TRUE(installed.existsAsFile());
    const std::vector<std::string> expected{installed.getFullPathName().toStdString()};

    void* library = dlopen(velmora_build_paths::instrumentLibrary(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    void* effect = entry(&hostCallback);
    ASSERT_NE(effect, nullptr);
    const auto dispatch = [&](int32_t opcode, intptr_t value = 0, float opt = 0.0f) {
        return fieldAt<DispatcherFunction>(effect, 8)(effect, opcode, 0, value, nullptr, opt);
    };
    // Open, sample rate, block size, resume: as hosts start an instance.
    dispatch(0);
    dispatch(10, 0, 48000.0f);
    dispatch(11, 256);
    dispatch(12, 1);

    const juce::File copies = home.getChildFile("state-copy");
    std::vector<std::string> listed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((listed = listedBanks(copies)) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listed, expected);

    dispatch(12, 0);
    dispatch(1);
    EXPECT_EQ(listedBanks(copies), expected) << "the closed instance's state lost the bank";
    dlclose(library);
    home.deleteRecursively();
}

// One effect instance of the library put on a track: a 440 Hz sine at half scale on every
// input, block after block, as a host plays it, and nothing else from the host (no key, no
// click). Once its start has brought its part in (on the instance's message thread) and
// the track sounds, a second to settle and a measured one: the tone must come out at the
// level it came in (within 0.1 dB), with nothing else; the levels of both outputs are
// handed back. The instance is suspended and closed, as a host removes it.
std::vector<double> passThroughLevels(EntryFunction entry)
{
    using velmora_starter_effects::lineAt;
    using velmora_starter_effects::rmsOf;
    std::vector<double> levels;
    void* effect = entry(&hostCallback);
    EXPECT_NE(effect, nullptr);
    if (effect == nullptr)
        return levels;
    const auto dispatch = [&](int32_t opcode, intptr_t value = 0, float opt = 0.0f) {
        return fieldAt<DispatcherFunction>(effect, 8)(effect, opcode, 0, value, nullptr, opt);
    };
    constexpr int32_t kBlock = 256;
    constexpr double kRate = 48000.0;
    dispatch(0);
    dispatch(10, 0, static_cast<float>(kRate));
    dispatch(11, kBlock);
    dispatch(12, 1);

    const int inputCount = std::clamp(fieldAt<int32_t>(effect, 48), 0, 8);
    const int outputCount = std::clamp(fieldAt<int32_t>(effect, 52), 0, 8);
    EXPECT_GE(outputCount, 2);
    std::vector<std::vector<float>> in(static_cast<size_t>(inputCount), std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(static_cast<size_t>(std::max(outputCount, 2)), std::vector<float>(kBlock));
    std::vector<float> track, left, right;
    size_t frame = 0;
    const auto block = [&] {
        float* inputs[8] = {};
        float* outputs[8] = {};
        for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
            track.push_back(velmora_starter_effects::sine(440.0, 0.5, frame + i));
        for (int c = 0; c < inputCount; ++c) {
            std::copy(track.end() - kBlock, track.end(), in[static_cast<size_t>(c)].begin());
            inputs[c] = in[static_cast<size_t>(c)].data();
        }
        for (int c = 0; c < outputCount; ++c)
            outputs[c] = out[static_cast<size_t>(c)].data();
        fieldAt<ProcessFunction>(effect, 120)(effect, inputs, outputs, kBlock);
        left.insert(left.end(), out[0].begin(), out[0].end());
        right.insert(right.end(), out[1].begin(), out[1].end());
        frame += kBlock;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool playing = false;
    while (!playing && std::chrono::steady_clock::now() < deadline) {
        block();
        playing = rmsOf(left, left.size() - kBlock, kBlock) > 0.3;
        if (!playing)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(playing) << "the instance leaves its track silent";
    if (playing) {
        left.clear();
        right.clear();
        for (int i = 0; i < 2 * 48000 / kBlock; ++i)
            block();
        const size_t from = 48000, n = 32768;
        for (const std::vector<float>* channel : {&left, &right}) {
            EXPECT_TRUE(std::all_of(channel->begin(), channel->end(), [](float v) { return std::isfinite(v); }));
            const double level = lineAt(*channel, from, n, 440.0);
            EXPECT_NEAR(level, 0.5, 0.5 * 0.012);
            EXPECT_NEAR(rmsOf(*channel, from, n), 0.5 / std::sqrt(2.0), 0.5 * 0.012);
            for (const double f : {220.0, 880.0, 1320.0})
                EXPECT_LT(lineAt(*channel, from, n, f), 0.001 * level) << f << " Hz";
            levels.push_back(level);
        }
    }
    dispatch(12, 0);
    dispatch(1);
    return levels;
}

// An effect instance in a home of its own, put on a track: a sine on its inputs must come
// out unchanged. With scannedFirst, a host's scan came before it: an instance opened and
// closed without processing, which makes the settings folder and imports the banks, as
// MusE's scan does.
void expectTrackPassesThrough(bool scannedFirst)
{
    const juce::File home(velmora_test::makeTempFolder());
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_FALSE(settingsFolder().exists());

    void* library = dlopen(velmora_build_paths::effectLibrary(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    if (scannedFirst) {
        void* scanned = entry(&hostCallback);
        ASSERT_NE(scanned, nullptr);
        fieldAt<DispatcherFunction>(scanned, 8)(scanned, 0, 0, 0, nullptr, 0.0f);
        const juce::File installed = juce::File(velmora_build_paths::effectLibrary())
                                         .getSiblingFile("banks")
                                         .getChildFile("Velmora Starter.qm_vlbank");
        const std::vector<std::string> expected{installed.getFullPathName().toStdString()};
        const juce::File copies = home.getChildFile("state-copy");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (listedBanks(copies) != expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(listedBanks(copies), expected) << "the scan did not import the bank";
        fieldAt<DispatcherFunction>(scanned, 8)(scanned, 1, 0, 0, nullptr, 0.0f);
        ASSERT_TRUE(settingsFolder().isDirectory());
    }
    passThroughLevels(entry);
    dlclose(library);
    home.deleteRecursively();
}

TEST(PluginStarterBank, TheFirstEffectInstancePassesTheTrackThroughUnchanged)
{
    expectTrackPassesThrough(false);
}

TEST(PluginStarterBank, TheFirstEffectInstanceAfterAHostsScanPassesTheTrackThroughUnchanged)
{
    expectTrackPassesThrough(true);
}

// The first instance saves its set-up into the default preset as it closes; the next one
// put on a track starts from that preset and must pass the track as the first did (within
// 0.01 dB), not mute it.
TEST(PluginStarterBank, AnEffectInstanceAfterASavedSetUpPassesTheTrackAsTheFirstDid)
{
    const juce::File home(velmora_test::makeTempFolder());
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    void* library = dlopen(velmora_build_paths::effectLibrary(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    const std::vector<double> first = passThroughLevels(entry);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(settingsFolder().getChildFile("default_preset").getSize() > 0) << "the first set-up was not saved";
    const std::vector<double> second = passThroughLevels(entry);
    ASSERT_EQ(second.size(), 2u) << "the second instance mutes its track";
    for (size_t c = 0; c < 2; ++c)
        EXPECT_NEAR(20.0 * std::log10(second[c] / first[c]), 0.0, 0.01) << "output " << c;
    dlclose(library);
    home.deleteRecursively();
}

} // namespace
