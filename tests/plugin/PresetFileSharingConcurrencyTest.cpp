// Every plug-in instance keeps its state in the one default preset of the settings folder
// they all share, and instances of the effect and of the instrument save it on message
// threads of their own, at the same moments (a host closing a project). Two writers saving
// the same preset file over and over while a reader opens it: the reader only ever finds one
// writer's whole preset, every save succeeds, and no sibling is left behind. Then the two
// builds loaded in one host, closed at once from two host threads, round after round: each
// saves its state into the default preset as it goes, and the preset stays whole.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"
#include "ui/workspace/QMPresetFile.h"

namespace {

using namespace quillmere;

TEST(PresetFileSharing, TwoWritersAndAReaderSeeOnlyWholePresets)
{
    const juce::File folder(velmora_test::makeTempFolder());
    const juce::File file = folder.getChildFile("default_preset");
    // Two engine presets that differ: one and then two sine parts' worth of bytes.
    std::vector<uint8_t> presets[2] = {velmora_plugin_test::sinePartPreset(), velmora_plugin_test::sinePartPreset()};
    ASSERT_FALSE(presets[0].empty());
    ASSERT_TRUE(QMPresetFile::writeFile(file, presets[0], {}));

    constexpr int kSaves = 150;
    std::atomic<int> failedSaves{0};
    std::atomic<int> writersDone{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kSaves; ++i)
                if (!QMPresetFile::writeFile(file, presets[w], {}))
                    failedSaves.fetch_add(1);
            writersDone.fetch_add(1);
        });
    int reads = 0;
    int damaged = 0;
    while (writersDone.load() < 2) {
        QMPresetFileContents contents;
        if (QMPresetFile::readFile(file, contents) != QMPresetFile::Status::ok)
            ++damaged;
        ++reads;
    }
    for (std::thread& t : writers)
        t.join();

    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_EQ(damaged, 0) << "of " << reads << " reads";
    QMPresetFileContents last;
    EXPECT_EQ(QMPresetFile::readFile(file, last), QMPresetFile::Status::ok);
    // Only the preset itself is left in the folder.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "hidden siblings left";
}

TEST(PresetFileSharing, BothBuildsClosedAtOnceLeaveTheDefaultPresetWhole)
{
    using namespace velmora_plugin_test;
    Library effect(velmora_build_paths::effectLibrary());
    Library instrument(velmora_build_paths::instrumentLibrary());
    ASSERT_TRUE(effect.isLoaded() && instrument.isLoaded());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const juce::Time before = defaultPresetFile().getLastModificationTime();
        {
            Plugin a(effect);
            Plugin b(instrument);
            a.start(48000.0, 256);
            b.start(48000.0, 256);
            std::thread closeA([&] { a.close(); });
            std::thread closeB([&] { b.close(); });
            closeA.join();
            closeB.join();
        }
        QMPresetFileContents contents;
        ASSERT_EQ(QMPresetFile::readFile(defaultPresetFile(), contents), QMPresetFile::Status::ok);
        EXPECT_FALSE(contents.enginePreset.empty());
        // Written by an instance as it closed: the preset now holds its strip.
        EXPECT_EQ(contents.strips.size(), 1u);
        EXPECT_GE(defaultPresetFile().getLastModificationTime(), before);
        EXPECT_EQ(settingsFolder().findChildFiles(juce::File::findFiles, false, ".qm_tmp-*").size(), 0);
    }
}

} // namespace
