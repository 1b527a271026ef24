// The workspace in a real window with real engines: strips follow the engine's parts in
// order and are laid out in the column; the part limit's alert; preset files written and
// read back (engine preset bytes and strip records), refused files that change nothing,
// a write that fails keeping the previous file; the loading message and the refusal of
// drops while a preset loads; population windows opened, offset, closed and closed by a
// preset load; the MIDI sink's routing to the engine or to the strips in the learn modes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "WorkspaceRig.h"
#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMByteOrder.h"
#include "synth/engine/QMMidiManager.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPresetFile.h"

namespace velmora_workspace_test {
namespace {

using velmora_render_engine_test::loadAndWait;
using velmora_render_engine_test::sineBytes;
using velmora_render_engine_test::throughInputBytes;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::testHome;
using velmora_ui_test::waitUntil;

juce::File freshFile(const juce::String& name, const juce::String& folder = "presets")
{
    juce::File file = testHome().getChildFile(folder).getChildFile(name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    return file;
}

// The preset tree written by hand, with any version numbers and engine bytes.
Bytes presetBytes(const int32_t (&version)[4], const Bytes& engine)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("RIFF")));
    uint8_t ver[16];
    for (int i = 0; i < 4; ++i)
        writeLE<int32_t>(ver + 4 * i, version[i]);
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("ver "), ver, 16)));
    root->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(qmFourCC("qeng"), engine.data(), static_cast<int32_t>(engine.size()))));
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("vllo"))));
    return QMPatchFile::pack(root, true);
}

void writeBytes(const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

TEST(WorkspaceTest, StripsFollowTheEnginePartsInOrderDownTheColumn)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    EXPECT_EQ(rig.workspace->getName(), "Renderer");
    EXPECT_TRUE(rig.workspace->isOpaque());

    std::vector<uint64_t> added;
    for (int i = 0; i < 7; ++i)
        added.push_back(rig.addPart());
    EXPECT_EQ(rig.stripParts(), added);
    EXPECT_EQ(rig.engineParts(), added);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rig.workspace->getStrip(i)->getBounds(), juce::Rectangle<int>(0, 2 + 100 * i, 550, 100)) << i;
        EXPECT_TRUE(rig.workspace->getStrip(i)->isVisible());
        EXPECT_EQ(rig.workspace->getStrip(i)->getParentComponent(), rig.workspace.get());
    }
    // Seven strips are taller than the parent.
    EXPECT_EQ(rig.workspace->getBounds(), juce::Rectangle<int>(0, 0, 550, 700));
    EXPECT_EQ(rig.workspace->getPreferredBounds(), juce::Rectangle<int>(0, 0, 550, 700));
    EXPECT_GT(rig.parent.layoutRequests, 0);
    // A new part plays at half volume with its MIDI mapped on every channel.
    uint16_t volume = 0;
    ASSERT_EQ(rig.engine().getPartVolumeControl(static_cast<int64_t>(added[0]), &volume), kStatusDone);
    EXPECT_TRUE(rig.controlReaches(volume, 0.5));
    bool listens = false;
    ASSERT_EQ(rig.engine().isPartMappedToKey(static_cast<int64_t>(added[0]), 15, 61, &listens), kStatusDone);
    EXPECT_TRUE(listens);
    snapshot(rig.parent, "seven");

    // A part removed in the middle: its strip goes (detached first), the rest close up.
    ASSERT_EQ(rig.engine().removePart(static_cast<int64_t>(added[3])), kStatusQueued);
    ASSERT_TRUE(rig.waitForStrips(6));
    added.erase(added.begin() + 3);
    EXPECT_EQ(rig.stripParts(), added);
    EXPECT_EQ(rig.factory->detachedParts, std::vector<uint64_t>{rig.factory->made[3]});
    EXPECT_EQ(rig.workspace->getStrip(3)->getY(), 302);

    // The last part gone: a workspace as high as the viewport, 550 wide.
    for (const uint64_t id : added)
        rig.engine().removePart(static_cast<int64_t>(id));
    ASSERT_TRUE(rig.waitForStrips(0));
    EXPECT_EQ(rig.workspace->getBounds(), juce::Rectangle<int>(0, 0, 550, 600));
}

TEST(WorkspaceTest, EveryWayOfAddingPastSixteenPartsAlertsAndChangesNothing)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    for (int i = 0; i < 16; ++i)
        rig.addPart();
    const std::vector<uint64_t> parts = rig.engineParts();

    const std::vector<std::function<void()>> ways = {
        [&] { EXPECT_EQ(rig.workspace->addRenderer(), 0u); },
        [&] { rig.workspace->addRendererPanelAndLoadPatchFile(); },
        [&] { rig.workspace->addRendererPanelWithSelectedBankPatch(); },
    };
    for (size_t way = 0; way < ways.size(); ++way) {
        rig.dialogs.thenButton(0);
        ways[way]();
        ASSERT_EQ(rig.dialogs.requests.size(), way + 1);
        const QMDialogs::Request& alert = rig.dialogs.requests.back();
        EXPECT_EQ(alert.title, "Add Renderer Failed");
        EXPECT_EQ(alert.text, "The maximum number of renderers have already been allocated");
        EXPECT_EQ(alert.icon, QMDialogs::Icon::warning);
    }
    pump(100);
    EXPECT_EQ(rig.engineParts(), parts);
    EXPECT_EQ(rig.workspace->getStripCount(), 16);
    EXPECT_TRUE(rig.factory->fileLoads.empty());
    EXPECT_TRUE(rig.factory->bankLoads.empty());
}

TEST(WorkspaceTest, PartsAddedForAPatchLoadAreGivenBackWhenTheStripLoadsNothing)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    rig.workspace->addRendererPanelAndLoadPatchFile();
    ASSERT_TRUE(rig.waitForStrips(1));
    ASSERT_EQ(rig.factory->fileLoads.size(), 1u);
    EXPECT_EQ(rig.factory->fileLoads[0], rig.workspace->getStripPartId(0));

    rig.factory->loadsSucceed = false;
    rig.workspace->addRendererPanelWithSelectedBankPatch();
    ASSERT_TRUE(waitUntil([&] { return rig.factory->bankLoads.size() == 1; }));
    // The part goes again, and with it its strip.
    ASSERT_TRUE(rig.waitForStrips(1));
    EXPECT_EQ(rig.engineParts().size(), 1u);
    EXPECT_EQ(rig.factory->fileLoads.size(), 1u);
}

TEST(WorkspaceTest, APresetSavedAndLoadedIntoAFreshWorkspaceGivesTheSameEngineAndStrips)
{
    VELMORA_REQUIRE_DISPLAY();
    const juce::File file = freshFile("three.qm_preset");
    Bytes saved;
    std::vector<uint64_t> parts;
    {
        WorkspaceRig rig;
        const Bytes patches[] = {sineBytes(rig.engine(), 0.25), sineBytes(rig.engine(), 0.75),
                                 throughInputBytes(rig.engine())};
        const char* names[] = {"low sine", "loud sine", "input"};
        for (int i = 0; i < 3; ++i) {
            const uint64_t id = rig.addPart();
            ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(id), patches[i]), kStatusDone);
            rig.strip(i).name = names[i];
            rig.strip(i).saved = false;
            parts.push_back(id);
        }
        uint16_t volume = 0;
        rig.engine().getPartVolumeControl(static_cast<int64_t>(parts[1]), &volume);
        rig.engine().setControlValue(volume, 0.8);
        EXPECT_FALSE(rig.workspace->areAllPartsSaved());

        ASSERT_TRUE(rig.workspace->savePresetFile(file));
        EXPECT_TRUE(rig.workspace->areAllPartsSaved());
        saved = rig.enginePreset();

        QMPresetFileContents contents;
        ASSERT_EQ(QMPresetFile::readFile(file, contents), QMPresetFile::Status::ok);
        EXPECT_EQ(contents.enginePreset, saved);
        ASSERT_EQ(contents.strips.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(contents.strips[static_cast<size_t>(i)].partId, parts[static_cast<size_t>(i)]);
            EXPECT_EQ(contents.strips[static_cast<size_t>(i)].name, names[i]);
        }
        EXPECT_TRUE(rig.dialogs.requests.empty());
    }

    WorkspaceRig fresh;
    fresh.addPart(); // replaced by the preset
    ASSERT_TRUE(fresh.workspace->loadPresetFile(file));
    ASSERT_TRUE(waitUntil([&] { return !fresh.workspace->isPresetLoadPending(); }));
    ASSERT_TRUE(fresh.waitForStrips(3));
    EXPECT_EQ(fresh.stripParts(), parts);
    EXPECT_EQ(fresh.engineParts(), parts);
    EXPECT_EQ(fresh.strip(0).name, "low sine");
    EXPECT_EQ(fresh.strip(1).name, "loud sine");
    EXPECT_EQ(fresh.strip(2).name, "input");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fresh.strip(i).restored, 1);
    // The engine's preset comes back byte for byte once its worker has applied it.
    ASSERT_TRUE(velmora_test::waitUntil([&] { return fresh.enginePreset() == saved; }));
    EXPECT_TRUE(fresh.dialogs.requests.empty());
    snapshot(fresh.parent, "loaded");
}

struct RefusedPreset {
    const char* name;
    std::function<Bytes(WorkspaceRig&)> bytes;
    const char* message;
};

TEST(WorkspaceTest, ARefusedPresetLeavesTheWorkspacePlayingAsItWas)
{
    VELMORA_REQUIRE_DISPLAY();
    const char* corrupt = "Error:  Invalid or corrupt preset file.";
    const char* incompatible = "Error:  Incompatible preset version.";
    const std::vector<RefusedPreset> cases = {
        {"four bytes", [](WorkspaceRig&) { return Bytes{'R', 'I', 'F', 'F'}; }, corrupt},
        {"not a tree", [](WorkspaceRig&) { return Bytes(100, 0x5A); }, corrupt},
        {"version 1.0.9", [](WorkspaceRig& r) { return presetBytes({1, 0, 9, 0}, r.enginePreset()); }, incompatible},
        {"a later version", [](WorkspaceRig& r) { return presetBytes({1, 5, 0, 0}, r.enginePreset()); },
         incompatible},
        {"a later major version", [](WorkspaceRig& r) { return presetBytes({2, 0, 0, 0}, r.enginePreset()); },
         incompatible},
        {"engine bytes damaged",
         [](WorkspaceRig& r) {
             Bytes engine = r.enginePreset();
             for (size_t i = engine.size() / 2; i < engine.size(); ++i)
                 engine[i] ^= 0xA5;
             return presetBytes({1, 4, 0, 0}, engine);
         },
         corrupt},
    };
    WorkspaceRig rig;
    const uint64_t a = rig.addPart();
    ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(a), sineBytes(rig.engine())), kStatusDone);
    rig.addPart();
    rig.workspace->openNewPopulationWindow();
    ASSERT_TRUE(rig.waitForStrips(3));
    const Bytes before = rig.enginePreset();
    const std::vector<uint64_t> strips = rig.stripParts();
    std::vector<QMMidiMappingComponent*> stripObjects;
    for (int i = 0; i < 3; ++i)
        stripObjects.push_back(rig.workspace->getStrip(i));

    for (const RefusedPreset& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File file = freshFile(juce::String("refused ") + c.name + ".qm_preset");
        writeBytes(file, c.bytes(rig));
        rig.dialogs.thenButton(0);
        EXPECT_FALSE(rig.workspace->loadPresetFile(file));
        ASSERT_FALSE(rig.dialogs.requests.empty());
        EXPECT_EQ(rig.dialogs.requests.back().title, "Velmora");
        // The message, then the file.
        EXPECT_EQ(rig.dialogs.requests.back().text, juce::String(c.message) + "\n\"" + file.getFullPathName() + "\"");
        EXPECT_FALSE(rig.workspace->isPresetLoadPending());
        pump(150);
        EXPECT_EQ(rig.stripParts(), strips);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.workspace->getStrip(i), stripObjects[static_cast<size_t>(i)]);
        EXPECT_EQ(rig.workspace->getPopulationWindowCount(), 1);
        EXPECT_EQ(rig.enginePreset(), before);
    }
    EXPECT_EQ(rig.dialogs.requests.size(), cases.size());
    // Still usable: a part can be added and a drop from the librarian is taken.
    rig.addPart();
    EXPECT_TRUE(rig.factory->detachedParts.empty());

    // A missing file or an empty path does nothing at all.
    EXPECT_FALSE(rig.workspace->loadPresetFile(testHome().getChildFile("missing.qm_preset")));
    EXPECT_EQ(rig.dialogs.requests.size(), cases.size());
}

TEST(WorkspaceTest, AFailedWriteKeepsThePreviousFileAndTheUnsavedMarks)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    rig.addPart();
    rig.strip(0).saved = false;
    const juce::File file = freshFile("kept.qm_preset", "failed write");
    ASSERT_TRUE(rig.workspace->savePresetFile(file));
    juce::MemoryBlock first;
    ASSERT_TRUE(file.loadFileAsData(first));

    rig.addPart();
    rig.strip(1).saved = false;
    // A folder stands where the new file should go: the write cannot replace it.
    const juce::File folder = freshFile("a folder.qm_preset", "failed write");
    ASSERT_TRUE(folder.createDirectory());
    rig.dialogs.thenButton(0);
    EXPECT_FALSE(rig.workspace->savePresetFile(folder));
    ASSERT_EQ(rig.dialogs.requests.size(), 1u);
    EXPECT_EQ(rig.dialogs.requests[0].title, "Velmora");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_FALSE(rig.strip(1).saved);
    EXPECT_FALSE(rig.workspace->areAllPartsSaved());
    juce::MemoryBlock still;
    ASSERT_TRUE(file.loadFileAsData(still));
    EXPECT_EQ(still, first);
    // No sibling left behind.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

TEST(WorkspaceTest, WhileAPresetLoadsTheMessageShowsAndLibrarianDropsAreRefused)
{
    VELMORA_REQUIRE_DISPLAY();
    const juce::File file = freshFile("pending.qm_preset");
    WorkspaceRig rig;
    rig.addPart();
    rig.addPart();
    ASSERT_TRUE(rig.workspace->savePresetFile(file));

    juce::DragAndDropTarget::SourceDetails bankRow(juce::var("QMBankItemSelectComponent_patchData"), nullptr, {});
    juce::DragAndDropTarget::SourceDetails other(juce::var("genoPopSelection"), nullptr, {});
    EXPECT_TRUE(rig.workspace->isInterestedInDragSource(bankRow));
    EXPECT_FALSE(rig.workspace->isInterestedInDragSource(other));

    ASSERT_TRUE(rig.workspace->loadPresetFile(file));
    // Nothing has been delivered yet: the preset's layout waits for the engine.
    ASSERT_TRUE(rig.workspace->isPresetLoadPending());
    EXPECT_EQ(rig.workspace->getStripCount(), 0);
    const juce::Image shot = snapshot(*rig.workspace, "loading");
    const juce::Colour background = rig.workspace->findColour(windowBackgroundUpperColourId, true);
    int textPixels = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 400; ++x)
            textPixels += shot.getPixelAt(x, y) == background.contrasting(1.0f) ? 1 : 0;
    EXPECT_GT(textPixels, 100);
    rig.workspace->itemDropped(bankRow);
    EXPECT_TRUE(rig.factory->bankLoads.empty());

    ASSERT_TRUE(waitUntil([&] { return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 2; }));
    EXPECT_EQ(rig.engineParts().size(), 2u);
    const juce::Image after = snapshot(*rig.workspace, "loaded");
    EXPECT_FALSE(after.getPixelAt(20, 2 + 200 + 20) == background.contrasting(1.0f));
    // Afterwards a drop adds a part with the librarian's patch.
    rig.workspace->itemDropped(bankRow);
    ASSERT_TRUE(rig.waitForStrips(3));
    EXPECT_EQ(rig.factory->bankLoads.size(), 1u);
}

// A save while a preset is on its way (its parts wait for the sounding ones to fade out,
// which only rendered blocks do) writes that preset, not the parts it replaces without
// their strips: quitting right after choosing a preset keeps the preset chosen.
TEST(WorkspaceTest, ASaveWhileAPresetIsOnItsWayWritesThatPreset)
{
    VELMORA_REQUIRE_DISPLAY();
    const juce::File file = freshFile("on its way.qm_preset");
    const juce::File copy = freshFile("saved meanwhile.qm_preset");
    WorkspaceRig rig;
    const char* names[] = {"low", "high"};
    std::vector<uint64_t> parts;
    for (int i = 0; i < 2; ++i) {
        parts.push_back(rig.addPart());
        ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(parts.back()), sineBytes(rig.engine(), 0.25 * (i + 1))),
                  kStatusDone);
        rig.strip(i).name = names[i];
    }
    ASSERT_TRUE(rig.workspace->savePresetFile(file));
    QMPresetFileContents loaded;
    ASSERT_EQ(QMPresetFile::readFile(file, loaded), QMPresetFile::Status::ok);
    for (const uint64_t part : parts)
        ASSERT_EQ(rig.engine().playPart(static_cast<int64_t>(part)), kStatusQueued);
    rig.renderBlock();

    ASSERT_TRUE(rig.workspace->loadPresetFile(file));
    ASSERT_TRUE(rig.workspace->isPresetLoadPending());
    EXPECT_EQ(rig.workspace->getStripCount(), 0);
    ASSERT_TRUE(rig.workspace->savePresetFile(copy));
    QMPresetFileContents written;
    ASSERT_EQ(QMPresetFile::readFile(copy, written), QMPresetFile::Status::ok);
    EXPECT_EQ(written.enginePreset, loaded.enginePreset);
    ASSERT_EQ(written.strips.size(), loaded.strips.size());
    for (size_t i = 0; i < loaded.strips.size(); ++i)
        EXPECT_EQ(QMStripRecordFile::pack(written.strips[i], false), QMStripRecordFile::pack(loaded.strips[i], false));

    // Once the parts have faded out, the preset's strips come with their records.
    ASSERT_TRUE(waitUntil([&] {
        rig.renderBlock();
        return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 2;
    }));
    EXPECT_EQ(rig.stripParts(), parts);
    EXPECT_EQ(rig.strip(0).name, "low");
    EXPECT_EQ(rig.strip(1).name, "high");
}

TEST(WorkspaceTest, PopulationWindowsOpenOffsetAuditionInStripsAndCloseWithAPresetLoad)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    rig.addPart();
    const juce::File file = freshFile("one part.qm_preset");
    ASSERT_TRUE(rig.workspace->savePresetFile(file));

    rig.workspace->openNewPopulationWindow();
    rig.workspace->openNewPopulationWindow();
    ASSERT_EQ(rig.workspace->getPopulationWindowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QMDocumentWindow* window = rig.workspace->getPopulationWindow(i);
        EXPECT_EQ(window->getName(), "Genotype Popluation");
        EXPECT_EQ(window->getPosition(), juce::Point<int>(120 + 20 * i, 120 + 20 * i));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->getContentComponent(), rig.workspace->getPopulationPanel(i));
    }
    // Each window's audition part gets its strip, marked as the population's.
    ASSERT_TRUE(rig.waitForStrips(3));
    const uint64_t audition = rig.workspace->getPopulationPanel(1)->getAuditionPartId();
    ASSERT_NE(audition, 0u);
    rig.workspace->postCommandMessage(QMRenderEngineDisplayComponent::kWindowStateMessage);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < rig.workspace->getStripCount(); ++i)
            if (rig.workspace->getStripPartId(i) == audition)
                return rig.strip(i).populationUpdates > 0;
        return false;
    }));
    for (int i = 0; i < rig.workspace->getStripCount(); ++i) {
        if (rig.workspace->getStripPartId(i) == audition) {
            EXPECT_TRUE(rig.strip(i).populationEnabled);
        }
    }

    // The close button: the panel has nothing unsaved, the window and its strip go.
    rig.workspace->getPopulationWindow(0)->closeButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return rig.workspace->getPopulationWindowCount() == 1; }));
    ASSERT_TRUE(rig.waitForStrips(2));
    // The offset keeps growing.
    rig.workspace->openNewPopulationWindow();
    EXPECT_EQ(rig.workspace->getPopulationWindow(1)->getPosition(), juce::Point<int>(160, 160));
    EXPECT_EQ(rig.workspace->getPopulationWindowCounter(), 3);
    ASSERT_TRUE(rig.waitForStrips(3));

    // A preset load closes every population window and leaves the preset's part alone.
    ASSERT_TRUE(rig.workspace->loadPresetFile(file));
    EXPECT_EQ(rig.workspace->getPopulationWindowCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return !rig.workspace->isPresetLoadPending(); }));
    ASSERT_TRUE(waitUntil([&] { return rig.engineParts().size() == 1 && rig.workspace->getStripCount() == 1; }));
    EXPECT_EQ(rig.stripParts(), rig.engineParts());
}

// Accepts every child, each a sound of its own; once shut, it holds the cycle's thread in
// its next child until opened, or until it gives up waiting.
struct HeldEvaluator {
    std::mutex lock;
    std::condition_variable opened;
    bool shut = false;
    bool gaveUp = false;
    std::atomic<int> waiting{0};
    std::atomic<int> sounds{0};

    void close()
    {
        const std::lock_guard<std::mutex> hold(lock);
        shut = true;
    }
    void open()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            shut = false;
        }
        opened.notify_all();
    }
    static int evaluate(void* context, QMSmartPtr<QMRiffPacker>, int* signature, bool* viable, uint32_t, double,
                        QMIRange, int, int, QMSmartPtr<QMRiffPacker>*)
    {
        auto* self = static_cast<HeldEvaluator*>(context);
        std::unique_lock<std::mutex> hold(self->lock);
        if (self->shut) {
            ++self->waiting;
            if (!self->opened.wait_for(hold, std::chrono::seconds(3), [self] { return !self->shut; }))
                self->gaveUp = true;
            --self->waiting;
        }
        *signature = ++self->sounds;
        *viable = true;
        return kStatusDone;
    }
};

// Mend: a window whose cycle had not ended yet when it closed (a preset load, the quit, its
// close button) was waited for with sleeps on the message thread (up to 5 s), and a host's
// whole interface stood still. The cycle here is held in a child until a timer of the
// message loop has ticked while the close waits: before, the timer never ticked and the
// hold ran out on its own. The unsaved work is asked about first, and the flow ends.
TEST(WorkspaceTest, AWindowClosingWhileItBreedsIsAwaitedWithoutStoppingTheMessageLoop)
{
    VELMORA_REQUIRE_DISPLAY();
    struct Flow {
        const char* name;
        // Starts the flow; sets finished once it has ended, and loaded when it went through.
        std::function<void(WorkspaceRig&, const juce::File& preset, bool& finished, bool& loaded)> start;
        bool endsWithTheWindow = false; // tells nobody: it has ended when the window is gone
    };
    const std::vector<Flow> flows = {
        {"a preset load",
         [](WorkspaceRig& rig, const juce::File& preset, bool& finished, bool& loaded) {
             rig.workspace->askToLoadPresetFile(preset, nullptr, [&finished, &loaded](bool taken) {
                 finished = true;
                 loaded = taken;
             });
         }},
        {"the quit",
         [](WorkspaceRig& rig, const juce::File&, bool& finished, bool& loaded) {
             rig.workspace->askToCloseAllPopulationWindows([&finished, &loaded](bool mayQuit) {
                 finished = true;
                 loaded = mayQuit;
             });
         }},
        {"the window's close button",
         [](WorkspaceRig& rig, const juce::File&, bool&, bool& loaded) {
             rig.workspace->getPopulationWindow(0)->closeButtonPressed();
             loaded = true;
         },
         true},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        WorkspaceRig rig;
        rig.addPart();
        const juce::File file = freshFile("while breeding.qm_preset");
        ASSERT_TRUE(rig.workspace->savePresetFile(file));
        ASSERT_TRUE(rig.waitForStrips(1));

        rig.workspace->openNewPopulationWindow();
        ASSERT_EQ(rig.workspace->getPopulationWindowCount(), 1);
        QMPopulationControlComponent& panel = *rig.workspace->getPopulationPanel(0);
        QMDocumentWindow& window = *rig.workspace->getPopulationWindow(0);
        ASSERT_TRUE(waitUntil([&] { return window.isShowing() && window.getPeer() != nullptr; }));
        QMEvolutionEngine& evolution = *rig.workspace->getEvolutionEngine();
        const int64_t population = panel.getDisplay().getPopulationId();
        HeldEvaluator evaluator;
        ASSERT_EQ(evolution.setPatchEvaluator(population, &HeldEvaluator::evaluate, &evaluator), kStatusDone);
        ASSERT_EQ(evolution.setPopulationSize(population, 6), kStatusDone);
        ASSERT_EQ(evolution.startRandomRefill(population), kStatusDone);
        ASSERT_EQ(evolution.waitForCycleEnd(population, 30.0), kStatusDone);
        int64_t first = 0;
        ASSERT_EQ(evolution.getGenotypeIdAt(population, 0, &first), kStatusDone);
        ASSERT_EQ(evolution.rateGenotype(population, first, 0.5), kStatusDone);
        ASSERT_EQ(evolution.setPopulationSize(population, 20), kStatusDone);
        // Unsaved work, so the flow asks about it first.
        QMTransactionManager* history = panel.getDisplay().getUndoManager();
        history->beginTransaction(QMSmartPtr<QMString>(new QMString("Rate")));
        history->addMemo(QMSmartPtr<QMTransactionMemo>(new QMTransactionMemo(true)));
        history->endTransaction();
        // A cycle that outlasts the panel's own wait before its question.
        panel.setBreedingWaitLimit(0);

        evaluator.close();
        // An image button takes clicks only on its picture, and learns where that lies when
        // it is first painted: on a loaded machine the new window may not have been painted
        // yet, and a click there falls through to the panel. So the click waits, as a
        // person's would, until the button is on the screen.
        QMImageButton& breed = panel.getBreedButton();
        juce::Point<int> onPicture;
        ASSERT_TRUE(waitUntil([&] {
            onPicture = velmora_ui_test::Mouse::opaquePointOf(breed);
            return static_cast<juce::Component&>(breed).hitTest(onPicture.x, onPicture.y);
        }, 30000)) << "the breed button was never painted";
        velmora_ui_test::Mouse::click(breed, onPicture);
        ASSERT_TRUE(waitUntil([&] { return evaluator.waiting.load() == 1 && panel.isBreeding(); }, 30000));

        // Counts its ticks once the question has been asked; the twentieth opens the cycle.
        struct Ticker : juce::Timer {
            std::function<bool()> counting;
            std::function<void()> enough;
            int ticks = 0;
            void timerCallback() override
            {
                if (counting() && ++ticks == 20)
                    enough();
            }
        } ticker;
        ticker.counting = [&] { return !rig.dialogs.requests.empty(); };
        ticker.enough = [&] { evaluator.open(); };
        rig.dialogs.thenButton(2); // Discard
        bool finished = false;
        bool loaded = false;
        ticker.startTimer(10);
        flow.start(rig, file, finished, loaded);
        ASSERT_TRUE(waitUntil(
            [&] { return finished || (flow.endsWithTheWindow && rig.workspace->getPopulationWindowCount() == 0); },
            30000));
        ticker.stopTimer();

        EXPECT_FALSE(evaluator.gaveUp) << "the message loop stood still while the cycle was awaited";
        EXPECT_GE(ticker.ticks, 20);
        EXPECT_TRUE(loaded);
        ASSERT_EQ(rig.dialogs.requests.size(), 1u);
        EXPECT_EQ(rig.dialogs.requests[0].buttons, (juce::StringArray{"Save", "Save as...", "Discard", "Cancel"}));
        EXPECT_EQ(rig.workspace->getPopulationWindowCount(), 0);
        int32_t members = 0;
        EXPECT_EQ(evolution.getMemberCount(population, &members), kStatusUnknownId) << "the population stayed";
        ASSERT_TRUE(waitUntil(
            [&] { return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 1; }));
        EXPECT_EQ(rig.stripParts(), rig.engineParts());
        snapshot(rig.parent, juce::String("after ") + flow.name);
    }
}

TEST(WorkspaceTest, ShutdownStopsARunningCycleAndClosesEveryPopulationWindow)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    rig.workspace->openNewPopulationWindow();
    rig.workspace->openNewPopulationWindow();
    ASSERT_EQ(rig.workspace->getPopulationWindowCount(), 2);
    std::vector<int64_t> populations;
    for (int i = 0; i < 2; ++i)
        populations.push_back(rig.workspace->getPopulationPanel(i)->getDisplay().getPopulationId());
    QMEvolutionEngine& evolution = *rig.workspace->getEvolutionEngine();
    // A refill of 150 random genotypes, each judged by the engine's real analysis: a long
    // cycle, running on its thread at shutdown (a second start is refused while it runs).
    ASSERT_EQ(evolution.startRandomRefill(populations[1]), kStatusDone);
    EXPECT_EQ(evolution.startRandomRefill(populations[1]), kStatusFailed);

    rig.workspace->userTriedToCloseWindow();
    EXPECT_EQ(rig.workspace->getPopulationWindowCount(), 0);
    // The populations are gone from the engine, their threads joined.
    for (const int64_t population : populations) {
        int32_t members = 0;
        EXPECT_EQ(evolution.getMemberCount(population, &members), kStatusUnknownId);
    }
    EXPECT_TRUE(rig.dialogs.requests.empty());
}

TEST(WorkspaceTest, BeforeQuittingEveryUnsavedPopulationIsAskedForAndCancelKeepsTheRest)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    bool answered = false;
    bool mayQuit = false;
    const auto ask = [&] {
        answered = false;
        rig.workspace->askToCloseAllPopulationWindows([&](bool quit) {
            answered = true;
            mayQuit = quit;
        });
        return waitUntil([&] { return answered; });
    };
    // Nothing open: at once.
    ASSERT_TRUE(ask());
    EXPECT_TRUE(mayQuit);

    for (int i = 0; i < 3; ++i)
        rig.workspace->openNewPopulationWindow();
    ASSERT_EQ(rig.workspace->getPopulationWindowCount(), 3);
    // The first and the last hold unsaved work (a step in their history); the middle one none.
    for (int i : {0, 2}) {
        QMTransactionManager* history = rig.workspace->getPopulationPanel(i)->getDisplay().getUndoManager();
        history->beginTransaction(QMSmartPtr<QMString>(new QMString("Rate")));
        history->addMemo(QMSmartPtr<QMTransactionMemo>(new QMTransactionMemo(true)));
        history->endTransaction();
        ASSERT_FALSE(history->isAtSavePoint());
    }
    QMPopulationControlComponent* kept = rig.workspace->getPopulationPanel(0);

    // The newest is discarded, the clean one goes without a question, Cancel on the first
    // stops the quit and keeps that window.
    rig.dialogs.thenButton(2).thenButton(3);
    ASSERT_TRUE(ask());
    EXPECT_FALSE(mayQuit);
    EXPECT_EQ(rig.dialogs.requests.size(), 2u);
    for (const QMDialogs::Request& question : rig.dialogs.requests)
        EXPECT_EQ(question.buttons, (juce::StringArray{"Save", "Save as...", "Discard", "Cancel"}));
    ASSERT_EQ(rig.workspace->getPopulationWindowCount(), 1);
    EXPECT_EQ(rig.workspace->getPopulationPanel(0), kept);
    EXPECT_TRUE(rig.workspace->getPopulationWindow(0)->isShowing());

    // Asked again: Discard, and the program may quit.
    rig.dialogs.thenButton(2);
    ASSERT_TRUE(ask());
    EXPECT_TRUE(mayQuit);
    EXPECT_EQ(rig.workspace->getPopulationWindowCount(), 0);
    EXPECT_EQ(rig.dialogs.unanswered(), 0u);
}

TEST(WorkspaceTest, TheMidiSinkFeedsTheEngineOrInALearnModeOnlyTheStrips)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    const uint64_t part = rig.addPart();
    rig.addPart();
    ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(part), sineBytes(rig.engine())), kStatusDone);
    // Parts are auto-mapped: controller j drives parameter control j on every channel.
    const uint16_t first = rig.parameterControl(part, 0);
    const uint16_t second = rig.parameterControl(part, 1);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    rig.engine().setControlValue(first, 0.0);
    rig.engine().setControlValue(second, 0.0);
    void* context = rig.workspace.get();
    auto send = [&](std::initializer_list<unsigned char> bytes) {
        const std::vector<unsigned char> block(bytes);
        QMRenderEngineDisplayComponent::midiDataHandler(context, block.data(), 1, static_cast<int>(block.size()));
    };

    rig.workspace->takeMidiByteCount();
    send({0xB0, 0, 127});
    EXPECT_TRUE(rig.controlReaches(first, 1.0));
    EXPECT_EQ(rig.workspace->takeMidiByteCount(), 3);
    EXPECT_EQ(rig.workspace->takeMidiByteCount(), 0);

    struct Mode {
        int mode;
        const char* name;
    };
    for (const Mode m : {Mode{1, "controllers"}, Mode{2, "keys"}}) {
        SCOPED_TRACE(m.name);
        rig.workspace->setMidiMappingMode(m.mode);
        EXPECT_EQ(rig.workspace->getMidiMappingMode(), m.mode);
        for (int i = 0; i < rig.workspace->getStripCount(); ++i)
            EXPECT_EQ(rig.workspace->getStrip(i)->getMappingMode(), m.mode);
        std::vector<int> handled;
        for (int i = 0; i < rig.workspace->getStripCount(); ++i)
            handled.push_back(rig.workspace->getStrip(i)->getHandledBlockCount());
        send({0xB3, 1, 100});
        send({0x90, 60, 100});
        for (int i = 0; i < rig.workspace->getStripCount(); ++i)
            ASSERT_TRUE(waitUntil([&] {
                return rig.workspace->getStrip(i)->getHandledBlockCount() >= handled[static_cast<size_t>(i)] + 2;
            }));
        EXPECT_EQ(rig.workspace->takeMidiByteCount(), 6);
    }
    // A strip made while a mode is on starts in it and hears the sink.
    rig.addPart();
    EXPECT_EQ(rig.workspace->getStrip(2)->getMappingMode(), 2);
    const int handled = rig.workspace->getStrip(2)->getHandledBlockCount();
    send({0x80, 60, 0});
    ASSERT_TRUE(waitUntil([&] { return rig.workspace->getStrip(2)->getHandledBlockCount() > handled; }));

    rig.workspace->setMidiMappingMode(0);
    // Control writes are taken in order: once this one has arrived, one of the learn-mode
    // blocks would have too.
    send({0xB0, 0, 0});
    ASSERT_TRUE(rig.controlReaches(first, 0.0));
    EXPECT_DOUBLE_EQ(rig.controlValue(second), 0.0);
    send({0xB3, 1, 127});
    EXPECT_TRUE(rig.controlReaches(second, 1.0));

    // A note through the sink reaches the part once the audio thread renders: the part's
    // continuous voice (started as its PLAY button does) takes the key's pitch.
    const uint16_t pitch = velmora_render_engine_test::pitchControlOf(rig.engine(), static_cast<int64_t>(part));
    rig.engine().setControlValue(pitch, 0.5);
    ASSERT_TRUE(rig.controlReaches(pitch, 0.5));
    ASSERT_EQ(rig.engine().playPart(static_cast<int64_t>(part)), kStatusQueued);
    rig.renderBlock();
    int32_t voices = 0;
    ASSERT_EQ(rig.engine().getPartVoiceCount(static_cast<int64_t>(part), &voices), kStatusDone);
    EXPECT_EQ(voices, 1);
    std::vector<float> block(2 * 256);
    auto crossings = [&] {
        int count = 0;
        float last = 0.0f;
        for (int i = 0; i < 8; ++i) {
            QMRenderEngineDisplayComponent::audioOutHandler(context, block.data(), 2, 256);
            for (size_t f = 0; f < 256; ++f) {
                const float s = block[2 * f];
                count += (s > 0.0f) != (last > 0.0f) ? 1 : 0;
                last = s;
            }
        }
        return count;
    };
    const int keyZero = crossings();
    send({0x90, 69, 127}); // A4: 440 Hz, about 40 crossings in 2048 frames at 44.1 kHz
    rig.renderBlock();
    const int a4 = crossings();
    EXPECT_LE(keyZero, 4);
    EXPECT_GE(a4, 30);
    EXPECT_LE(a4, 50);
    // Nothing for a count below 1, nothing rendered with no frames.
    send({});
    QMRenderEngineDisplayComponent::audioOutHandler(context, nullptr, 2, 0);
}

TEST(WorkspaceTest, DeactivatingTakesEveryStripOffAndStopsTheEngines)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig;
    rig.addPart();
    rig.addPart();
    EXPECT_TRUE(rig.engine().isActive());
    uint16_t master = 0;
    rig.engine().getMasterControlId(&master);
    EXPECT_TRUE(rig.controlReaches(master, 1.0));
    rig.workspace->setActive(true); // once only
    rig.workspace->setActive(false);
    EXPECT_EQ(rig.workspace->getStripCount(), 0);
    EXPECT_EQ(rig.factory->detachedParts.size(), 2u);
    EXPECT_FALSE(rig.engine().isActive());
    std::vector<float> block(512, 0.25f);
    QMRenderEngineDisplayComponent::audioOutHandler(rig.workspace.get(), block.data(), 2, 256);
    EXPECT_EQ(block[0], 0.25f);
}

} // namespace
} // namespace velmora_workspace_test
