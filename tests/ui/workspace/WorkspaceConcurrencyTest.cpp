// The workspace's sinks on threads of their own while the message thread changes what
// they reach: a MIDI thread feeding the sink and an audio thread rendering through the
// audio sinks, while the message thread switches learn modes, adds and removes parts
// (strips made and deleted), loads presets (every strip deleted, new ones made) and resets
// the engine as RESET ALL RENDERERS does. Run under ThreadSanitizer, it shows that the
// sink never walks a strip being made or deleted.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "WorkspaceRig.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace velmora_workspace_test {
namespace {

using velmora_render_engine_test::loadAndWait;
using velmora_render_engine_test::sineBytes;
using velmora_ui_test::testHome;
using velmora_ui_test::waitUntil;

struct SinkThreads {
    explicit SinkThreads(QMRenderEngineDisplayComponent& workspace) : context(&workspace)
    {
        midi = std::thread([this] {
            const unsigned char burst[] = {0x90, 60, 100, 0xB0, 0, 64, 0x80, 60, 0, 0xB5, 3, 20, 0x99, 40, 90, 0x89, 40, 0};
            while (!stop.load()) {
                QMRenderEngineDisplayComponent::midiDataHandler(context, burst, 1, static_cast<int>(sizeof(burst)));
                midiCalls.fetch_add(1);
                // Far denser than a MIDI cable carries, faster than a sanitized message
                // thread drains the strips' inboxes: each tick takes what it can.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        audio = std::thread([this] {
            std::vector<float> output(2 * 256);
            std::vector<float> input(2 * 256, 0.125f);
            while (!stop.load()) {
                QMRenderEngineDisplayComponent::audioInHandler(context, input.data(), 2, 256);
                QMRenderEngineDisplayComponent::audioOutHandler(context, output.data(), 2, 256);
                audioCalls.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~SinkThreads() { join(); }
    void join()
    {
        stop.store(true);
        if (midi.joinable())
            midi.join();
        if (audio.joinable())
            audio.join();
    }
    // Both sinks have been called again since now (so they overlapped whatever came before).
    bool ranSince(int midiBefore, int audioBefore)
    {
        return waitUntil([&] { return midiCalls.load() > midiBefore + 5 && audioCalls.load() > audioBefore + 2; });
    }
    bool ranAgain() { return ranSince(midiCalls.load(), audioCalls.load()); }

    void* context;
    std::atomic<bool> stop{false};
    std::atomic<int> midiCalls{0};
    std::atomic<int> audioCalls{0};
    std::thread midi;
    std::thread audio;
};

TEST(WorkspaceConcurrencyTest, SinksRunWhileModesPartsPresetsAndResetsChange)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    const Bytes patch = sineBytes(rig.engine());
    // Two presets of parts of their own, loaded in turn: each load replaces parts other
    // than its own, so its strips wait for the engine to have put its parts in place. (A
    // preset reloaded over its own parts cannot be told from what it replaces by their ids.)
    std::vector<juce::File> files;
    std::vector<std::vector<uint64_t>> partsOf;
    for (const char* name : {"first.qm_preset", "second.qm_preset"}) {
        for (const uint64_t old : rig.engineParts()) {
            rig.engine().removePart(static_cast<int64_t>(old));
        }
        ASSERT_TRUE(waitUntil([&] { return rig.workspace->getStripCount() == 0; }));
        for (int i = 0; i < 3; ++i) {
            const uint64_t id = rig.addPart();
            ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(id), patch), kStatusDone);
        }
        ASSERT_TRUE(waitUntil([&] { return rig.workspace->getStripCount() == 3; }));
        partsOf.push_back(rig.engineParts());
        files.push_back(testHome().getChildFile(name));
        ASSERT_TRUE(rig.workspace->savePresetFile(files.back()));
    }
    QMRenderMgrComponent bar(&rig.settings, rig.workspace.get());
    bar.setBounds(0, 0, 800, 70);
    QMImageButton* reset = bar.findButton("RESET ALL RENDERERS");
    ASSERT_NE(reset, nullptr);

    SinkThreads sinks(*rig.workspace);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        rig.workspace->setMidiMappingMode(1 + round % 2);
        ASSERT_TRUE(sinks.ranAgain());

        // A strip made and one deleted while the sink walks the strips.
        const uint64_t added = rig.workspace->addRenderer();
        ASSERT_NE(added, 0u);
        ASSERT_TRUE(waitUntil([&] { return rig.workspace->getStripCount() == 4; }));
        ASSERT_TRUE(sinks.ranAgain());
        rig.engine().removePart(static_cast<int64_t>(added));
        ASSERT_TRUE(waitUntil([&] { return rig.workspace->getStripCount() == 3; }));
        ASSERT_TRUE(sinks.ranAgain());

        // Every strip deleted and made again by a preset load.
        const size_t preset = static_cast<size_t>(round % 2);
        ASSERT_TRUE(rig.workspace->loadPresetFile(files[preset]));
        // Done once the engine holds the preset's parts alone, each with its strip.
        ASSERT_TRUE(waitUntil([&] {
            return !rig.workspace->isPresetLoadPending() && rig.engineParts() == partsOf[preset]
                   && rig.stripParts() == partsOf[preset];
        }));
        ASSERT_TRUE(sinks.ranAgain());

        rig.workspace->setMidiMappingMode(0);
        bar.buttonClicked(reset);
        ASSERT_TRUE(sinks.ranAgain());
    }
    sinks.join();
    EXPECT_EQ(rig.stripParts(), rig.engineParts());
    EXPECT_TRUE(rig.dialogs.requests.empty());
    EXPECT_TRUE(rig.engine().isActive());
}


// The engine's part set changes on its own threads (a preset or patch load being built, a
// part given back): a preset saved meanwhile is still the engine's whole preset, never
// refused for having grown between its size and its bytes, nor padded for having shrunk.
TEST(WorkspaceConcurrencyTest, APresetSavedWhileTheEnginesPartsChangeIsWrittenWhole)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    const Bytes patch = sineBytes(rig.engine());
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(rig.addPart()), patch), kStatusDone);

    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        while (!stop.load()) {
            uint64_t id = 0;
            if (rig.engine().addPart(0, 0, false, &id) == kStatusDone) {
                rig.engine().removePart(static_cast<int64_t>(id));
                changes.fetch_add(1);
            }
        }
    });
    const juce::File file = testHome().getChildFile("changing.qm_preset");
    int saved = 0;
    for (int round = 0; round < 200; ++round) {
        if (!rig.workspace->savePresetFile(file))
            break;
        QMPresetFileContents contents;
        if (QMPresetFile::readFile(file, contents) != QMPresetFile::Status::ok)
            break;
        // What the engine takes back whole.
        const QMRiffPacker tree(contents.enginePreset.data(), static_cast<int32_t>(contents.enginePreset.size()), true);
        if (!tree.isValid())
            break;
        ++saved;
    }
    stop.store(true);
    changer.join();
    EXPECT_EQ(saved, 200);
    EXPECT_GT(changes.load(), 0);
    EXPECT_TRUE(rig.dialogs.requests.empty());
}

} // namespace
} // namespace velmora_workspace_test
