// The starter bank the build installs, loaded through the librarian window as a user loads a
// bank ("ADD AND/OR CREATE BANK", "Load Bank File...", the file chosen): it lists its patches
// by name, the patch panel shows a slot's picture and description, and a slot dragged onto
// a synth strip comes with its layout (the strip's patch editor shows every operator) and
// plays there, after PLAY, through the MIDI path at the key's pitch, and the editor's
// information panel shows the slot's record. An effect's slot shows its record and picture
// too. Pictures of the window with the bank and with an effect, of the patch editor, of the
// patch on the strip and of the editor's information panel are left under ui-shots.
#include "LibrarianRig.h"

#include <set>

#include "support/BuildPaths.h"
#include "synth/engine/RenderEngineRig.h"
#include "synth/patch/QMPolyPatch.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMMetadataComponent.h"
#include "ui/toolkit/QMDocumentWindow.h"

namespace velmora_librarian_test {
namespace {

constexpr int kLeastFilled = 32;
constexpr uint8_t kA4 = 69;
constexpr double kNewPartVolume = 0.5;

class LibrarianStarterBank : public LibrarianRig {
protected:
    // A copy of the installed bank in the test's folder: the window may write to a bank it
    // lists, and the installed one is the build's.
    juce::File starterCopy()
    {
        const juce::File installed(juce::String::fromUTF8(velmora_build_paths::starterBank()));
        const juce::File copy = folder.getChildFile(installed.getFileName());
        EXPECT_TRUE(installed.copyFileTo(copy)) << installed.getFullPathName();
        return copy;
    }

    // The window on an empty librarian, beside one strip of its own that knows the
    // librarian's model (a librarian row dropped on a strip loads the model's selected slot),
    // its part in the rig's running engine at the workspace's volume for a new part and taking
// MIDI on every channel.
    void openWithStrip()
    {
        strips.clear();
        const int64_t part = parts.addPart(false);
        partIds.assign(1, part);
        // As the workspace makes a part for a new strip.
        uint16_t volume = 0;
        ASSERT_EQ(parts.engine.getPartVolumeControl(part, &volume), kStatusDone);
        ASSERT_EQ(parts.engine.setControlValue(volume, kNewPartVolume), kStatusDone);
        ASSERT_EQ(parts.engine.autoMapPartMidi(part), kStatusDone);
        openLibrarian();
        auto strip = std::make_unique<QMRendererDisplayComponent>(settings.get(), true, model);
        strip->attachToPart(&parts.engine, part);
        host->addAndMakeVisible(*strip);
        host->strips.assign(1, strip.get());
        strips.push_back(std::move(strip));
        host->resized();
        velmora_patch_display_test::settle();
    }

    int slotNamed(const std::string& name)
    {
        for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot)
            if (slotName(0, slot) == name)
                return slot;
        return -1;
    }
};

TEST_F(LibrarianStarterBank, LoadsThroughTheWindowShowsItsPatchesAndASlotDroppedOnAStripPlaysAtTheKey)
{
    openWithStrip();
    ASSERT_FALSE(HasFatalFailure());
    const juce::File bank = starterCopy();
    responder.thenMenuItem(1).thenFile(bank);
    clickButton(QMBankMgrComponent::addBankButton);
    ASSERT_TRUE(waitUntil([this] { return responder.unanswered() == 0; }));
    velmora_patch_display_test::settle();

    ASSERT_EQ(model->getBankCount(), 1);
    EXPECT_EQ(juce::File(model->getBankPath(0)), bank);
    EXPECT_EQ(selectedBank(), 0);
    EXPECT_EQ(str(model->getBankMetadata(0)->getName()), "Velmora Starter");
    int filled = 0;
    for (int slot = 0; slot < QMBankFileManager::kRowCount; ++slot)
        filled += model->holdsPatch(slot) ? 1 : 0;
    EXPECT_GE(filled, kLeastFilled);
    EXPECT_EQ(librarian->getPatchTable().getModel()->getNumRows(), QMBankFileManager::kRowCount);

    // The patch panel open on the pluck: its record and picture.
    const int pluck = slotNamed("Pluck");
    ASSERT_GE(pluck, 0);
    clickButton(QMBankMgrComponent::showPatchInfoButton);
    clickPatchRow(pluck);
    velmora_patch_display_test::settle();
    const QMSmartPtr<QMMetaData> shown = librarian->getPatchPanel().getMetaData();
    ASSERT_TRUE(shown);
    EXPECT_EQ(str(shown->getName()), "Pluck");
    EXPECT_EQ(str(shown->getAuthor()), "Velmora");
    EXPECT_TRUE(readImageFromRiff(shown->getImageChunk()).isValid()) << "the slot's picture";
    const juce::Image withBank = snapshot(window->host(), "starter_bank");
    EXPECT_TRUE(librarian->getPatchViewport().isVisible());

    // An effect's slot: its record says it plays the input, and its picture is drawn from
    // what it made of a plucked tone.
    const int echo = slotNamed("Input Echo");
    ASSERT_GE(echo, 0);
    clickPatchRow(echo);
    velmora_patch_display_test::settle();
    const QMSmartPtr<QMMetaData> effect = librarian->getPatchPanel().getMetaData();
    ASSERT_TRUE(effect);
    EXPECT_EQ(str(effect->getName()), "Input Echo");
    EXPECT_EQ(str(effect->getGenre()), "Effect");
    EXPECT_NE(str(effect->getDescription()).find("input"), std::string::npos);
    EXPECT_TRUE(readImageFromRiff(effect->getImageChunk()).isValid()) << "the effect's picture";
    snapshot(window->host(), "starter_effect");

    // The filtered square dragged from its row onto the strip, which loads it into its part.
    const int square = slotNamed("Filtered Square");
    ASSERT_GE(square, 0);
    QMRendererDisplayComponent& target = strip(0);
    const juce::Point<int> onStrip =
        librarian->getPatchTable().getLocalPoint(&target, target.getLocalBounds().getCentre());
    Mouse::dragFromTo(librarian->getPatchTable(), patchRowCentre(square), onStrip, 10);
    pump(30);
    ASSERT_TRUE(waitUntil([this] { return !librarian->isDragAndDropActive(); }));
    const Bytes slotPatch = enginePatchOf(slotBytes(0, square));
    ASSERT_FALSE(slotPatch.empty());
    ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(partIds[0]) == slotPatch; }))
        << "the strip's part does not hold the slot's patch";

    // The patch came with its layout: the editor's view holds every operator of the part's
    // patch, and so does the layout of the patch file the strip saves.
    QMPatchFile::Parts saved;
    const juce::File file = folder.getChildFile("square.qm_patch");
    saveStripPatch(file, 0);
    const Bytes fileBytes = velmora_bank_test::readFile(file);
    ASSERT_EQ(QMPatchFile::readAnywhere(fileBytes.data(), fileBytes.size(), true, saved), QMPatchFile::Status::ok);
    ASSERT_TRUE(saved.layout);
    QMPolyPatch voice(&parts.engine.getAttributes());
    ASSERT_EQ(voice.readLayer(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(slotPatch.data(),
                                                                        static_cast<int32_t>(slotPatch.size()), true)),
                              0),
              kStatusDone);
    ASSERT_GT(voice.getNodeCount(0), 3);
    EXPECT_EQ(saved.layout->countChildren(QMNetEditUiNode::kLayoutChunkId), voice.getNodeCount(0));
    for (int32_t i = 0; i < voice.getNodeCount(0); ++i)
        EXPECT_TRUE(target.getPatchEditor().findNode(voice.getNode(0, i)->getId())) << "node " << i;
    snapshot(target.getPatchEditor(), "patch_editor");

    // PLAY, then A4 through the engine's MIDI input.
    Mouse::click(target.getPlayButton(), target.getPlayButton().getLocalBounds().getCentre());
    parts.render();
    EXPECT_TRUE(waitUntil([&] {
        parts.render();
        return target.getPlayButton().getToggleState();
    })) << "the part's voice did not start";
    parts.midi({0x90, kA4, 100});
    const auto out = velmora_render_engine_test::renderFloat(parts.engine, kSampleLayoutInterleaved, 2, 24000, 256);
    const std::vector<float>& left = out[0];
    // Past the note's first blocks: a line at the key's frequency, far above a semitone on
    // either side, and clearly audible.
    using velmora_render_engine_test::dftMagnitude;
    constexpr size_t from = 4800, n = 16384;
    const double atKey = dftMagnitude(left, from, n, 440.0, 48000.0);
    EXPECT_GT(atKey, 0.01);
    EXPECT_GT(atKey, 4.0 * dftMagnitude(left, from, n, 415.3, 48000.0));
    EXPECT_GT(atKey, 4.0 * dftMagnitude(left, from, n, 466.2, 48000.0));
    EXPECT_GT(atKey, 4.0 * dftMagnitude(left, from, n, 220.0, 48000.0)) << "no lower pitch";
    velmora_patch_display_test::settle();
    snapshot(window->host(), "starter_patch_on_strip");

    // The strip's editor, opened with a double-click as a user opens it, with its information
    // panel shown: the slot's name, author, description and picture, not an empty record.
    // A double-click whose halves a loaded machine handles too far apart counts as two
    // clicks: it is made again only while no window came of it.
    const auto editorShowing = [&] { return target.getEditorWindow() != nullptr && target.getEditorWindow()->isShowing(); };
    for (int attempt = 0; attempt < 3 && !editorShowing(); ++attempt) {
        Mouse::doubleClick(target, juce::Point<int>(40, target.getHeight() / 2));
        waitUntil(editorShowing, 2000);
    }
    ASSERT_TRUE(editorShowing()) << "no editor window";
    QMPatchEditorComponent& editor = target.getPatchEditor();
    // Under a window manager on a loaded machine the new window may still be framed and laid
    // out when it first shows: the button is clicked where it takes a click once it has its
    // place, and again only when the panel has not come.
    juce::Button& infoButton = editor.getInfoButton();
    ASSERT_TRUE(waitUntil([&] { return infoButton.isShowing() && !infoButton.getLocalBounds().isEmpty(); }))
        << "no information button";
    for (int attempt = 0; attempt < 3 && !editor.getMetadataViewport().isShowing(); ++attempt) {
        Mouse::click(infoButton, Mouse::opaquePointOf(infoButton));
        waitUntil([&] { return editor.getMetadataViewport().isShowing(); }, 2000);
    }
    ASSERT_TRUE(editor.getMetadataViewport().isShowing()) << "no information panel";
    velmora_patch_display_test::settle();
    QMMetadataComponent& info = editor.getMetadataPanel();
    EXPECT_EQ(info.getNameLabel().getText().toStdString(), "Filtered Square");
    ASSERT_TRUE(info.getMetaData());
    EXPECT_EQ(str(info.getMetaData()->getName()), "Filtered Square");
    EXPECT_EQ(str(info.getMetaData()->getAuthor()), "Velmora");
    EXPECT_TRUE(readImageFromRiff(info.getMetaData()->getImageChunk()).isValid()) << "the slot's picture";
    snapshot(*target.getEditorWindow(), "starter_patch_info");

    // What the window showed with the bank: a picture, not a blank.
    std::set<uint32_t> colours;
    for (int y = 0; y < withBank.getHeight(); y += 2)
        for (int x = 0; x < withBank.getWidth(); x += 2)
            colours.insert(withBank.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 200u);
}

} // namespace
} // namespace velmora_librarian_test
