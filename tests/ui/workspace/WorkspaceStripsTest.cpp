// The workspace with its real synth strips: three parts loaded from patch files through
// their strips and a population window open, saved as a preset (without the window's
// audition part) and loaded into a fresh workspace (the same engine preset bytes, the
// strips' records restored, notes through the MIDI sink sounding); the preset playing
// loaded again, and an older file with the record of a part it does not hold, each giving
// the records to the strips of the parts the load built; MIDI learn through the sink onto
// a strip's volume slider; a strip's close button giving its part back; a picture chosen and
// a description typed in a strip's patch editor coming back with the preset, shown in the
// strip's metadata view; pictures of the workspace and its preset bar.

#include <gtest/gtest.h>

#include "WorkspaceRig.h"
#include "foundation/QMMetaData.h"
#include "synth/engine/QMControlManager.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMMetadataComponent.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRenderMgrComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

namespace velmora_workspace_test {
namespace {

using velmora_render_engine_test::sineBytes;
using velmora_render_engine_test::throughInputBytes;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::testHome;
using velmora_ui_test::waitUntil;

QMRendererDisplayComponent& stripAt(WorkspaceRig& rig, int index)
{
    return *dynamic_cast<QMRendererDisplayComponent*>(rig.workspace->getStrip(index));
}

// A patch file holding the layer, with metadata of that name.
juce::File writePatchFile(const juce::String& name, const Bytes& layer)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMPatchFile::kRootChunkId));
    const int32_t version[4] = {1, 4, 0, 0};
    root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMPatchFile::kVersionChunkId, version, 16)));
    QMSmartPtr<QMRiffPacker> patch(new QMRiffPacker(QMPatchFile::kPatchChunkId));
    patch->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(QMPatchFile::kDataChunkId, layer.data(), static_cast<int32_t>(layer.size()))));
    QMMetaData metadata;
    metadata.setName(QMString(name.toRawUTF8()));
    patch->addChild(metadata.packToRiff());
    root->addChild(patch);
    const Bytes bytes = QMPatchFile::pack(root, true);
    const juce::File file = testHome().getChildFile("strip patches").getChildFile(name + ".qm_patch");
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    return file;
}

// Whether the engine preset written after a load is the one saved: every section the
// same bytes, except that the saved control section may hold more values than the loaded
// one. Those are the controls of the evolution engine's analysis part, which lives while
// a population does and is no part of any preset.
bool sameEnginePreset(const Bytes& saved, const Bytes& loaded)
{
    const QMRiffPacker a(saved.data(), static_cast<int32_t>(saved.size()), true);
    const QMRiffPacker b(loaded.data(), static_cast<int32_t>(loaded.size()), true);
    if (!a.isValid() || !b.isValid() || a.getChildCount() != b.getChildCount())
        return false;
    for (int32_t i = 0; i < a.getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> x = a.getChild(i);
        const QMSmartPtr<QMRiffPacker> y = b.getChild(i);
        if (x->getChunkId() != y->getChunkId())
            return false;
        if (x->getChunkId() != qmFourCC("cmgr")) {
            if (QMPatchFile::pack(x, false) != QMPatchFile::pack(y, false))
                return false;
            continue;
        }
        // Control values by value: a part whose stored id was still held by the audition
        // part of a population window the load closed keeps a fresh id (the engine never
        // puts two controls on one id), so the same value may stand under another id.
        const auto valueOf = [](const QMSmartPtr<QMRiffPacker>& entry) {
            const QMSmartPtr<QMRiffPacker> value = entry->findChild(QMControlManager::kEntryValueId);
            return value ? QMPatchFile::pack(value, false) : QMPatchFile::pack(entry, false);
        };
        std::vector<Bytes> values;
        for (int32_t v = 0; v < x->getChildCount(); ++v)
            values.push_back(valueOf(x->getChild(v)));
        for (int32_t v = 0; v < y->getChildCount(); ++v)
            if (std::find(values.begin(), values.end(), valueOf(y->getChild(v))) == values.end())
                return false;
    }
    return true;
}

// Peak of the output over count blocks rendered through the workspace's sink.
float outputPeak(WorkspaceRig& rig, int count)
{
    std::vector<float> block(2 * 256);
    float peak = 0.0f;
    for (int i = 0; i < count; ++i) {
        QMRenderEngineDisplayComponent::audioOutHandler(rig.workspace.get(), block.data(), 2, 256);
        for (float s : block)
            peak = std::max(peak, std::abs(s));
    }
    return peak;
}

TEST(WorkspaceStripsTest, APresetOfThreeStripsAndAPopulationComesBackInAFreshWorkspace)
{
    VELMORA_REQUIRE_DISPLAY();
    const juce::File file = testHome().getChildFile("strips.qm_preset");
    const char* names[] = {"quiet sine", "loud sine", "through"};
    Bytes saved;
    std::vector<uint64_t> parts;
    {
        WorkspaceRig rig(true, WorkspaceRig::Strips::real);
        const Bytes layers[] = {sineBytes(rig.engine(), 0.2), sineBytes(rig.engine(), 0.9),
                                throughInputBytes(rig.engine())};
        for (int i = 0; i < 3; ++i) {
            parts.push_back(rig.addPart());
            QMRendererDisplayComponent& strip = stripAt(rig, i);
            EXPECT_EQ(strip.getPartId(), static_cast<int64_t>(parts.back()));
            ASSERT_TRUE(strip.loadPatchFile(writePatchFile(names[i], layers[i])));
            // The load completes on the engine's worker; the strip shows the file's name.
            ASSERT_TRUE(waitUntil([&] {
                rig.renderBlock();
                return !strip.isLoadPending() && strip.getDisplayedName() == names[i];
            }));
        }
        rig.workspace->openNewPopulationWindow();
        ASSERT_TRUE(rig.waitForStrips(4));
        const uint64_t audition = rig.workspace->getPopulationPanel(0)->getAuditionPartId();
        ASSERT_EQ(rig.workspace->getStripPartId(3), audition);
        // The audition strip is the population's: nothing to load, save or close there.
        ASSERT_TRUE(waitUntil([&] { return !stripAt(rig, 3).getCloseButton().isVisible(); }));
        EXPECT_FALSE(stripAt(rig, 3).getLoadButton().isEnabled());
        EXPECT_TRUE(stripAt(rig, 0).getCloseButton().isVisible());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(stripAt(rig, i).getBounds(), juce::Rectangle<int>(0, 2 + 100 * i, 550, 100));
        rig.renderBlock();
        pump(100);
        snapshot(rig.parent, "saved");

        ASSERT_TRUE(rig.workspace->savePresetFile(file));
        EXPECT_TRUE(rig.workspace->areAllPartsSaved());
        saved = rig.enginePreset();
    }
    QMPresetFileContents contents;
    ASSERT_EQ(QMPresetFile::readFile(file, contents), QMPresetFile::Status::ok);
    // The audition part plays what its window chooses: neither it nor its strip is kept.
    ASSERT_EQ(contents.strips.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(contents.strips[static_cast<size_t>(i)].partId, parts[static_cast<size_t>(i)]);
        EXPECT_EQ(contents.strips[static_cast<size_t>(i)].name, names[i]);
        EXPECT_TRUE(contents.strips[static_cast<size_t>(i)].metadata);
    }

    WorkspaceRig fresh(true, WorkspaceRig::Strips::real);
    fresh.workspace->openNewPopulationWindow();
    ASSERT_TRUE(fresh.waitForStrips(1));
    ASSERT_TRUE(fresh.workspace->loadPresetFile(file));
    // Loading closes the population windows.
    EXPECT_EQ(fresh.workspace->getPopulationWindowCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return !fresh.workspace->isPresetLoadPending() && fresh.workspace->getStripCount() == 3; }));
    // Control values arrive with the audio thread's next blocks.
    ASSERT_TRUE(waitUntil([&] {
        fresh.renderBlock();
        return sameEnginePreset(saved, fresh.enginePreset());
    }));
    for (int i = 0; i < 3; ++i) {
        QMRendererDisplayComponent& strip = stripAt(fresh, i);
        EXPECT_EQ(strip.getPartId(), static_cast<int64_t>(parts[static_cast<size_t>(i)]));
        ASSERT_TRUE(waitUntil([&] { return strip.getDisplayedName() == names[i]; })) << i;
        EXPECT_TRUE(strip.getSaveButton().isEnabled());
    }
    // Written again, the strips give the same records.
    const juce::File again = testHome().getChildFile("strips again.qm_preset");
    ASSERT_TRUE(fresh.workspace->savePresetFile(again));
    QMPresetFileContents second;
    ASSERT_EQ(QMPresetFile::readFile(again, second), QMPresetFile::Status::ok);
    EXPECT_TRUE(sameEnginePreset(contents.enginePreset, second.enginePreset));
    ASSERT_EQ(second.strips.size(), contents.strips.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(QMStripRecordFile::pack(second.strips[i], false), QMStripRecordFile::pack(contents.strips[i], false))
            << i;
    }

    // A note through the MIDI sink sounds on a part that listens to it.
    EXPECT_LT(outputPeak(fresh, 4), 1e-6f);
    ASSERT_EQ(fresh.engine().playPart(static_cast<int64_t>(parts[1])), kStatusQueued);
    const unsigned char note[] = {0x90, 69, 127};
    QMRenderEngineDisplayComponent::midiDataHandler(fresh.workspace.get(), note, 1, 3);
    EXPECT_GT(outputPeak(fresh, 8), 0.05f);
    pump(100);
    snapshot(fresh.parent, "loaded");
    EXPECT_TRUE(fresh.dialogs.requests.empty());
}

// The preset that plays, loaded again, builds parts under the ids its strips have now; an
// older file holds the record of an audition part that it does not hold (its removal won
// the race with the save). Either way each strip comes on the part the load built and
// takes its record: named as before (a strip without a name as well), and following its
// part afterwards.
TEST(WorkspaceStripsTest, ALoadGivesTheRecordsToThePartsItBuiltWhateverElseItsFileHolds)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig(true, WorkspaceRig::Strips::real);
    const char* names[] = {"warm", "bright"};
    std::vector<uint64_t> parts;
    for (int i = 0; i < 3; ++i)
        parts.push_back(rig.addPart());
    for (int i = 0; i < 2; ++i) {
        QMRendererDisplayComponent& strip = stripAt(rig, i);
        ASSERT_TRUE(strip.loadPatchFile(writePatchFile(names[i], sineBytes(rig.engine(), 0.25 + 0.5 * i))));
        ASSERT_TRUE(waitUntil([&] {
            rig.renderBlock();
            return !strip.isLoadPending() && strip.getDisplayedName() == names[i];
        }));
    }
    // The third part's patch came without a name.
    ASSERT_EQ(velmora_render_engine_test::loadAndWait(rig.engine(), static_cast<int64_t>(parts[2]),
                                                      sineBytes(rig.engine(), 0.5)),
              kStatusDone);
    ASSERT_TRUE(waitUntil([&] { return stripAt(rig, 2).getSaveButton().isEnabled(); }));
    const juce::String shown[] = {"warm", "bright", "(unnamed)"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(stripAt(rig, i).getNameText(), shown[i]);

    const juce::File file = testHome().getChildFile("playing.qm_preset");
    ASSERT_TRUE(rig.workspace->savePresetFile(file));
    QMPresetFileContents contents;
    ASSERT_EQ(QMPresetFile::readFile(file, contents), QMPresetFile::Status::ok);
    const juce::File older = testHome().getChildFile("older.qm_preset");
    std::vector<QMStripRecord> records = contents.strips;
    QMStripRecord audition;
    audition.partId = parts.back() + 1;
    audition.hasPartId = true;
    audition.displayMode = 0;
    audition.hasDisplayMode = true;
    records.push_back(audition);
    ASSERT_TRUE(QMPresetFile::writeFile(older, contents.enginePreset, records));

    struct Case {
        const char* name;
        juce::File file;
    };
    for (const Case& c : {Case{"the preset playing", file}, Case{"an older file", older}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rig.workspace->loadPresetFile(c.file));
        ASSERT_TRUE(
            waitUntil([&] { return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 3; }));
        EXPECT_EQ(rig.stripParts(), parts);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(stripAt(rig, i).getNameText(), shown[i]);
            EXPECT_TRUE(stripAt(rig, i).getSaveButton().isEnabled());
        }
        // The strips are bound to the parts there now: a patch unloaded from one is seen.
        ASSERT_EQ(rig.engine().unloadPartPatch(static_cast<int64_t>(parts[0]), 0, nullptr, nullptr, 0, 0, 0, 0, 0.0),
                  kStatusQueued);
        EXPECT_TRUE(waitUntil([&] {
            rig.renderBlock();
            return stripAt(rig, 0).getDisplayedName() == QMRendererDisplayComponent::kNotLoadedName
                   && !stripAt(rig, 0).getSaveButton().isEnabled();
        }));
        snapshot(rig.parent, c.name);
    }
    EXPECT_TRUE(rig.dialogs.requests.empty());
}

// Left half red, right half blue, as a PNG file.
juce::File writeHalvesPicture(const juce::String& name, int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear({0, 0, width / 2, height}, juce::Colour(0xFFFF0000));
    image.clear({width / 2, 0, width - width / 2, height}, juce::Colour(0xFF0000FF));
    const juce::File file = testHome().getChildFile(name);
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::PNGImageFormat png;
    EXPECT_TRUE(stream != nullptr && png.writeImageToStream(image, *stream));
    return file;
}

// Red on the left and blue on the right, as that picture is.
::testing::AssertionResult showsHalves(const juce::Image& image)
{
    if (!image.isValid())
        return ::testing::AssertionFailure() << "no picture";
    const auto near = [](juce::Colour a, uint32_t argb) {
        const juce::Colour b(argb);
        return std::abs(a.getRed() - b.getRed()) < 40 && std::abs(a.getGreen() - b.getGreen()) < 40
               && std::abs(a.getBlue() - b.getBlue()) < 40;
    };
    const juce::Colour left = image.getPixelAt(image.getWidth() / 4, image.getHeight() / 2);
    const juce::Colour right = image.getPixelAt(image.getWidth() * 3 / 4, image.getHeight() / 2);
    if (!near(left, 0xFFFF0000) || !near(right, 0xFF0000FF))
        return ::testing::AssertionFailure() << "left " << left.toDisplayString(true) << ", right "
                                             << right.toDisplayString(true);
    return ::testing::AssertionSuccess();
}

// The user's road: the strip's metadata view chosen from its menu, its editor opened with a
// double-click, the information panel shown, a picture chosen with a double-click on the
// panel's picture (the strip's view shows it), words typed at the end of the description
// (Return, then a double-click back on the strip, which closes the editor). The preset
// saved and loaded again: the strip's record holds the picture and the words, and its
// metadata view shows the picture.
TEST(WorkspaceStripsTest, APictureAndADescriptionMadeInTheEditorComeBackWithThePreset)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig(true, WorkspaceRig::Strips::real);
    rig.addPart();
    QMRendererDisplayComponent& strip = stripAt(rig, 0);
    ASSERT_TRUE(strip.loadPatchFile(writePatchFile("pictured", sineBytes(rig.engine()))));
    ASSERT_TRUE(waitUntil([&] {
        rig.renderBlock();
        return !strip.isLoadPending() && strip.getDisplayedName() == "pictured";
    }));

    // A button lets go of a press when the pointer is elsewhere: the pointer goes there too.
    rig.dialogs.thenMenuItem(QMRendererDisplayComponent::firstViewItem + QMRendererDisplayComponent::metadataImage);
    juce::Button& menu = strip.getMenuButton();
    juce::Desktop::setMousePosition(menu.localPointToGlobal(Mouse::opaquePointOf(menu)));
    pump(5);
    Mouse::click(menu, Mouse::opaquePointOf(menu));
    ASSERT_TRUE(waitUntil([&] { return strip.getDisplayMode() == QMRendererDisplayComponent::metadataImage; }));
    EXPECT_FALSE(strip.getDisplayImage().isValid()) << "a picture before one was chosen";

    // A double-click whose halves a loaded machine handles too far apart counts as two
    // clicks: it is made again only while no window came of it; the information button
    // likewise.
    const auto editorShowing = [&] {
        return strip.getEditorWindow() != nullptr && strip.getEditorWindow()->isShowing();
    };
    for (int attempt = 0; attempt < 3 && !editorShowing(); ++attempt) {
        Mouse::doubleClick(strip, {60, 50});
        waitUntil(editorShowing, 2000);
    }
    ASSERT_TRUE(editorShowing()) << "no editor window";
    QMPatchEditorComponent& editor = strip.getPatchEditor();
    juce::Button& infoButton = editor.getInfoButton();
    ASSERT_TRUE(waitUntil([&] { return infoButton.isShowing() && !infoButton.getLocalBounds().isEmpty(); }));
    for (int attempt = 0; attempt < 3 && !editor.getMetadataViewport().isShowing(); ++attempt) {
        Mouse::click(infoButton, Mouse::opaquePointOf(infoButton));
        waitUntil([&] { return editor.getMetadataViewport().isShowing(); }, 2000);
    }
    ASSERT_TRUE(editor.getMetadataViewport().isShowing()) << "no information panel";
    pump(50);
    QMMetadataComponent& panel = editor.getMetadataPanel();

    rig.dialogs.thenFile(writeHalvesPicture("halves.png", 60, 30));
    Mouse::doubleClick(panel, panel.getPictureComponent().getBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] { return rig.dialogs.unanswered() == 0 && panel.isShowingPicture(); }));
    EXPECT_TRUE(waitUntil([&] { return showsHalves(strip.getDisplayImage()); })) << "the strip's view of the choice";

    juce::TextEditor& description = panel.getDescriptionEditor();
    panel.repaint();
    pump(30);
    Mouse::click(panel, description.getBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] {
        if (!description.hasKeyboardFocus(true))
            description.grabKeyboardFocus();
        return description.hasKeyboardFocus(true);
    }));
    description.moveCaretToEnd();
    for (const char c : std::string("Glassy."))
        velmora_ui_test::Keys::press(description, juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c)));
    velmora_ui_test::Keys::press(description, juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_EQ(description.getText(), "Glassy.\n");
    for (int attempt = 0; attempt < 3 && editorShowing(); ++attempt) {
        Mouse::doubleClick(strip, {60, 50});
        waitUntil([&] { return !editorShowing(); }, 2000);
    }
    ASSERT_FALSE(editorShowing());
    pump(50);
    snapshot(rig.parent, "before saving");

    const juce::File file = testHome().getChildFile("pictured.qm_preset");
    ASSERT_TRUE(rig.workspace->savePresetFile(file));
    ASSERT_TRUE(rig.workspace->loadPresetFile(file));
    ASSERT_TRUE(
        waitUntil([&] { return !rig.workspace->isPresetLoadPending() && rig.workspace->getStripCount() == 1; }));
    QMRendererDisplayComponent& again = stripAt(rig, 0);
    ASSERT_TRUE(waitUntil([&] {
        rig.renderBlock();
        return again.getDisplayedName() == "pictured" && again.getSaveButton().isEnabled();
    }));
    pump(100);
    snapshot(rig.parent, "reloaded");

    const QMSmartPtr<QMMetaData> record = again.getPatchEditor().getMetadata();
    EXPECT_EQ(juce::String::fromUTF8(record->getDescription().getChars()), "Glassy.\n");
    const juce::Image stored = readImageFromRiff(record->getImageChunk());
    EXPECT_TRUE(showsHalves(stored)) << "the record's picture";
    EXPECT_EQ(stored.getWidth(), 60);
    EXPECT_EQ(again.getDisplayMode(), QMRendererDisplayComponent::metadataImage);
    EXPECT_TRUE(showsHalves(again.getDisplayImage())) << "the strip's metadata view";
}

TEST(WorkspaceStripsTest, MidiLearnThroughTheSinkBindsAStripsVolumeSlider)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig(true, WorkspaceRig::Strips::real);
    rig.addPart();
    rig.addPart();
    QMRendererDisplayComponent& strip = stripAt(rig, 1);
    const uint16_t volume = strip.getVolumeControlId();
    ASSERT_NE(volume, 0);

    rig.workspace->setMidiMappingMode(QMMidiMappingComponent::kModeController);
    EXPECT_EQ(strip.getMappingMode(), QMMidiMappingComponent::kModeController);
    QMSlider& slider = strip.getVolumeSlider();
    Mouse::click(slider, slider.getLocalBounds().getCentre());
    const unsigned char cc[] = {0xB2, 20, 10};
    QMRenderEngineDisplayComponent::midiDataHandler(rig.workspace.get(), cc, 1, 3);
    int32_t channel = -1;
    int32_t controller = -1;
    ASSERT_TRUE(waitUntil([&] {
        return rig.engine().findMidiMappingOfControl(volume, &channel, &controller) == kStatusDone && channel == 2;
    }));
    EXPECT_EQ(controller, 20);
    snapshot(rig.parent, "learned");

    // Learning done: the controller moves the strip's volume through the engine.
    rig.workspace->setMidiMappingMode(QMMidiMappingComponent::kModeNone);
    EXPECT_EQ(strip.getMappingMode(), QMMidiMappingComponent::kModeNone);
    const unsigned char move[] = {0xB2, 20, 127};
    QMRenderEngineDisplayComponent::midiDataHandler(rig.workspace.get(), move, 1, 3);
    EXPECT_TRUE(rig.controlReaches(volume, 1.0));
    ASSERT_TRUE(waitUntil([&] { return slider.getValue() == 1.0; }));
}

TEST(WorkspaceStripsTest, AStripsCloseButtonGivesItsPartBack)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig(true, WorkspaceRig::Strips::real);
    const uint64_t first = rig.addPart();
    const uint64_t second = rig.addPart();
    juce::ShapeButton& close = stripAt(rig, 0).getCloseButton();
    Mouse::click(close, close.getLocalBounds().getCentre());
    ASSERT_TRUE(rig.waitForStrips(1));
    EXPECT_EQ(rig.engineParts(), std::vector<uint64_t>{second});
    EXPECT_EQ(stripAt(rig, 0).getPartId(), static_cast<int64_t>(second));
    EXPECT_EQ(stripAt(rig, 0).getY(), 2);
    juce::ignoreUnused(first);
}

TEST(WorkspaceStripsTest, TheWorkspaceUnderItsPresetBar)
{
    VELMORA_REQUIRE_DISPLAY();
    WorkspaceRig rig(false, WorkspaceRig::Strips::real);
    QMRenderMgrComponent bar(&rig.settings, rig.workspace.get());
    bar.setBounds(0, 0, 550, 70);
    velmora_ui_test::TestWindow barWindow(bar, 550, 70);
    bar.setActive(true);
    ASSERT_TRUE(rig.waitForStrips(1));
    rig.addPart();
    ASSERT_TRUE(stripAt(rig, 0).loadPatchFile(writePatchFile("bar sine", sineBytes(rig.engine()))));
    ASSERT_TRUE(waitUntil([&] {
        rig.renderBlock();
        return stripAt(rig, 0).getDisplayedName() == "bar sine";
    }));
    pump(150);
    EXPECT_GT(velmora_ui_test::distinctColours(snapshot(bar, "bar")), 20);
    EXPECT_GT(velmora_ui_test::distinctColours(snapshot(rig.parent, "workspace")), 50);
    bar.setActive(false);
}

} // namespace
} // namespace velmora_workspace_test
