// Editing a part's patch with the mouse, menus answered through the dialog seam: each edit
// is one undo step whose undo gives back the engine's patch bytes from before and whose redo
// gives the bytes after; structural edits go through the engine's edit session, item drags
// change only the layout, and an edit the engine refuses records nothing and says so.
#include <cmath>

#include "PatchEditorRig.h"
#include "foundation/QMMetaData.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kOut = kindOf(kClassIdOutput);
const int32_t kSum = kindOf(kClassIdSum);
const int32_t kConst = kindOf(kClassIdConstantPcm);
const int32_t kKeyIn = kindOf(kClassIdMidiKeyIn);

class PatchEditorEditing : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        parts.startDevice();
    }
    void TearDown() override
    {
        shown.reset();
        parts.stopDevice();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMPatchEditorComponent& editor() { return shown->editor; }

    void show(const std::vector<uint8_t>& patch = {})
    {
        if (!patch.empty())
            ASSERT_EQ(parts.load(part, patch), kDone);
        shown = std::make_unique<ShownEditor>(parts, part);
        if (!patch.empty())
            ASSERT_TRUE(waitUntil([&] { return editor().objectCount() > 0; }));
        settle();
    }

    // Chooses an item of the menu a right-click at a point opens, and waits for whatever
    // the item does to reach the engine (when it changes the patch).
    void menuAt(juce::Point<int> at, int item, bool changesPatch = true, juce::ModifierKeys mods = {})
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        responder.thenMenuItem(item);
        Mouse::move(editor(), at);
        Mouse::down(editor(), at, mods.withFlags(juce::ModifierKeys::rightButtonModifier));
        Mouse::up(editor(), at, mods);
        ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
        settle();
        if (changesPatch)
            ASSERT_TRUE(waitForPatchChange(parts, part, was)) << "item " << item;
    }

    void undoAndWait()
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        Keys::press(editor(), juce::KeyPress('Z', juce::ModifierKeys::ctrlModifier, 0));
        waitForPatchChange(parts, part, was);
    }
    void redoAndWait()
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        Keys::press(editor(), juce::KeyPress('R', juce::ModifierKeys::ctrlModifier, 0));
        waitForPatchChange(parts, part, was);
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t part = 0;
    std::unique_ptr<ShownEditor> shown;
};

TEST_F(PatchEditorEditing, AnOperatorInsertedFromTheMenuLandsWhereClickedAndUndoTakesItAway)
{
    show();
    const std::vector<uint8_t> empty = parts.patchBytes(part);
    EXPECT_TRUE(empty.empty());

    // At (600, 100) of the 800 x 400 view at zoom 1: world (0.5, -0.5).
    menuAt({600, 100}, 1000 + kOsc);
    const std::vector<int64_t> oscs = parts.nodesOfKind(part, kOsc);
    ASSERT_EQ(oscs.size(), 1u);
    const std::vector<uint8_t> withOsc = parts.patchBytes(part);
    ASSERT_TRUE(waitUntil([&] { return bool(editor().findNode(oscs[0])); }));
    const QMNetEditCoords centre = editor().findNode(oscs[0])->getCentre();
    EXPECT_DOUBLE_EQ(centre.x, 0.5);
    EXPECT_DOUBLE_EQ(centre.y, -0.5);
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 1);
    snapshot(editor(), "oscillator inserted");

    undoAndWait();
    EXPECT_EQ(parts.patchBytes(part), empty);
    EXPECT_TRUE(waitUntil([&] { return editor().objectCount() == 0; }));

    redoAndWait();
    EXPECT_EQ(parts.patchBytes(part), withOsc);
    ASSERT_TRUE(waitUntil([&] { return bool(editor().findNode(oscs[0])); }));
    EXPECT_DOUBLE_EQ(editor().findNode(oscs[0])->getCentre().x, 0.5);
    EXPECT_TRUE(responder.requests.size() == 1);
}

} // namespace
