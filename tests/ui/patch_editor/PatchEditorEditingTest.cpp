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

// Kinds serve two purposes below: nodesOfKind() finds a part's operators by them, and the insert
// menu's item ids are 1000 plus the kind.
const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kOut = kindOf(kClassIdOutput);
const int32_t kSum = kindOf(kClassIdSum);
const int32_t kConst = kindOf(kClassIdConstantPcm);
const int32_t kKeyIn = kindOf(kClassIdMidiKeyIn);

// Fixture for one part with a running device and one editor. SetUp() makes only the part; the
// editor comes with show(), so a test can first swap the part or read its parameter count. Edits
// go in through mouse, keys and scripted menus, and results are read back from the engine's patch
// bytes and from the editor's objects.
class PatchEditorEditing : public ::testing::Test {
protected:
    // The look and feel is made the default before a component exists, so the editor created later
    // in show() picks it up.
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        parts.startDevice();
    }
    // Takes things down in reverse: the editor goes while its part and the device are still there,
    // and the default look and feel is cleared last because laf dies with the fixture.
    void TearDown() override
    {
        shown.reset();
        parts.stopDevice();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Valid only after show(), since shown is null until then.
    QMPatchEditorComponent& editor() { return shown->editor; }

    // Opens the editor first and loads the patch afterwards, so the nodes appear through the
    // editor's own following of the part. Without a patch the part stays as it is and there are no
    // objects to wait for. A failing ASSERT here leaves only this helper, not the calling test.
    void show(const std::vector<uint8_t>& patch = {})
    {
        shown = std::make_unique<ShownEditor>(parts, part);
        if (!patch.empty()) {
            ASSERT_EQ(parts.load(part, patch), kDone);
            ASSERT_TRUE(waitUntil([&] { return editor().objectCount() > 0; }));
        }
        settle();
    }

    // Chooses an item of the menu a right-click at a point opens, and waits for whatever
    // the item does to reach the engine (when it changes the patch).
    void menuAt(juce::Point<int> at, int item, bool changesPatch = true, juce::ModifierKeys mods = {})
    {
        // Taken before the press, as the wait at the end needs the old bytes to tell a change
        // from.
        const std::vector<uint8_t> was = parts.patchBytes(part);
        // Queued ahead of the press so that the answer is there when the menu asks for it. Item 0
        // closes the menu without a choice.
        responder.thenMenuItem(item);
        Mouse::move(editor(), at);
        // The right button is added to mods for the press and absent from the release, where no
        // button is held any more.
        Mouse::down(editor(), at, mods.withFlags(juce::ModifierKeys::rightButtonModifier));
        Mouse::up(editor(), at, mods);
        ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
        settle();
        // Callers pass false for items that only open an in-place editor, change only the layout
        // or choose nothing; waiting for new bytes would then fail.
        if (changesPatch) {
            ASSERT_TRUE(waitForPatchChange(parts, part, was)) << "item " << item;
        }
    }

    // Suits only steps that change the patch bytes; layout steps call editor().undo() and settle()
    // instead. The wait's result is not checked, so a missing undo shows up in the comparison the
    // caller makes next.
    void undoAndWait()
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        pressOn(editor(), juce::KeyPress('Z', juce::ModifierKeys::ctrlModifier, 0));
        waitForPatchChange(parts, part, was);
    }
    // Counterpart of undoAndWait() on Ctrl+R, with the same limit to steps that change the patch.
    void redoAndWait()
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        pressOn(editor(), juce::KeyPress('R', juce::ModifierKeys::ctrlModifier, 0));
        waitForPatchChange(parts, part, was);
    }

    QMLookAndFeel laf;
    // Answers are queued in the order the dialogs will ask; requests keeps what was asked, in that
    // order, for the tests to inspect.
    ScriptedResponder responder;
    RenderingEngine parts;
    // The id that show() and the helpers work on. A test that needs another part must replace it
    // before show().
    int64_t part = 0;
    // Declared after parts, from which it is built, so it would also be destroyed first.
    std::unique_ptr<ShownEditor> shown;
};

TEST_F(PatchEditorEditing, AnOperatorInsertedFromTheMenuLandsWhereClickedAndUndoTakesItAway)
{
    show();
    const std::vector<uint8_t> empty = parts.patchBytes(part);
    // A part that never had a patch gives no bytes at all, which is the state the undo below has
    // to reach again.
    EXPECT_TRUE(empty.empty());

    // At (600, 100) of the 800 x 400 view at zoom 1: world (0.5, -0.5).
    menuAt({600, 100}, 1000 + kOsc);
    const std::vector<int64_t> oscs = parts.nodesOfKind(part, kOsc);
    ASSERT_EQ(oscs.size(), 1u);
    const std::vector<uint8_t> withOsc = parts.patchBytes(part);
    // The engine has the operator before the editor shows it, so the node is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return bool(editor().findNode(oscs[0])); }));
    // The middle of the view is (400, 200). The click is 200 px right of it, 200 / 400 = 0.5, and
    // 100 px above it, -100 / 200 = -0.5: y grows downwards and half the view is one unit on
    // either axis.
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
    // Looked up by the id from before the undo: redo has to bring back the same operator, not a
    // fresh one with a new id.
    ASSERT_TRUE(waitUntil([&] { return bool(editor().findNode(oscs[0])); }));
    EXPECT_DOUBLE_EQ(editor().findNode(oscs[0])->getCentre().x, 0.5);
    // The one request is the insert menu; undo and redo must not raise a dialog.
    EXPECT_TRUE(responder.requests.size() == 1);
}

TEST_F(PatchEditorEditing, AnEditThePartRefusesRecordsNoStepLeavesThePatchAndSaysSo)
{
    // A part of two voices cannot be edited (every voice would need the change).
    part = parts.addPolyphonicPart(2);
    show(engine_rig::sineBytes(parts.engine));
    const std::vector<uint8_t> before = parts.patchBytes(part);
    const int objects = editor().objectCount();
    // Two answers in the order they are needed: the menu item that starts the edit, then the
    // button that closes the warning about its failure.
    responder.thenMenuItem(1000 + kConst).thenButton(0);
    Mouse::rightClick(editor(), {700, 350});
    ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
    settle();
    // Fatal on a mismatch, because requests[1] is read straight after.
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(responder.requests[1].title, QMPatchEditorComponent::kEditFailedTitle);
    EXPECT_TRUE(responder.requests[1].text.startsWith("Error:  ")) << responder.requests[1].text;
    EXPECT_EQ(responder.requests[1].icon, QMDialogs::Icon::warning);
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 0);
    EXPECT_EQ(parts.patchBytes(part), before);
    EXPECT_EQ(editor().objectCount(), objects) << "the node the edit would have added is not shown";
}

TEST_F(PatchEditorEditing, AWeightTextThatIsNoNumberIsRefusedAndANumberIsOneStep)
{
    show(engine_rig::sineBytes(parts.engine, 1.0));
    const int64_t out = parts.nodesOfKind(part, kOut).at(0);
    const juce::Point<int> input = portCentre(editor(), out, QMNetEditUiNode::kInputPorts, 0);
    const std::vector<uint8_t> before = parts.patchBytes(part);

    // Texts the editor's character filter lets through but that name no number.
    for (const char* text : {"..", ".", "1.2.3", ""}) {
        SCOPED_TRACE(text);
        // Item 1 of an input port's menu opens the weight editor over the port; the patch can
        // change only once Return is pressed.
        menuAt(input, 1, false);
        ASSERT_TRUE(editor().getWeightEditor().isVisible());
        // Set without a notification, so the Return key below is the only thing that submits the
        // text.
        editor().getWeightEditor().setText(text, juce::dontSendNotification);
        pressOn(editor().getWeightEditor(), juce::KeyPress(juce::KeyPress::returnKey));
        settle();
        EXPECT_FALSE(editor().getWeightEditor().isVisible());
        EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 0);
        EXPECT_EQ(editor().getLockedAlert().getText(), QMPatchEditorComponent::kWeightRefusedText);
        EXPECT_EQ(parts.patchBytes(part), before);
    }

    // Opened and closed unchanged: nothing happens.
    menuAt(input, 1, false);
    // The weight 1.0 given to sineBytes(), shown with four decimals. Return on this same text must
    // not count as an edit.
    EXPECT_EQ(editor().getWeightEditor().getText(), "1.0000");
    pressOn(editor().getWeightEditor(), juce::KeyPress(juce::KeyPress::returnKey));
    settle();
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 0);

    menuAt(input, 1, false);
    editor().getWeightEditor().setText("0.25", juce::dontSendNotification);
    pressOn(editor().getWeightEditor(), juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(waitForPatchChange(parts, part, before));
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 1);
    // The node follows the engine a little later. Comparing with == is fine here because 0.25 is
    // exact in binary.
    ASSERT_TRUE(waitUntil([&] { return editor().findNode(out) && editor().findNode(out)->getInputWeight(0) == 0.25; }));
    undoAndWait();
    EXPECT_EQ(parts.patchBytes(part), before);
}

TEST_F(PatchEditorEditing, OpeningTheParameterMapBoxChangesNothingUntilTheUserChooses)
{
    int32_t count = 0;
    ASSERT_EQ(parts.engine.getPartParameterCount(part, &count), kDone);
    // Parameter 3 must exist for input 0, while count + 5 lies past the last index, count - 1,
    // whatever the count is.
    ASSERT_GT(count, 4);
    // The Out's input 0 driven by patch parameter 3, input 1 by a parameter the part does
    // not have.
    show(describedPatch(parts.engine, {{kClassIdOutput}, {kClassIdOscillator}}, {{1, 0, 0, 0}, {1, 0, 0, 1}},
                        [count](QMPolyPatch& voice, const std::vector<int64_t>&) {
                            voice.getNode(0, 0)->setInputValue(0, 3);
                            voice.getNode(0, 0)->setInputValue(1, count + 5);
                        }));
    const int64_t out = parts.nodesOfKind(part, kOut).at(0);
    const std::vector<uint8_t> before = parts.patchBytes(part);

    menuAt(portCentre(editor(), out, QMNetEditUiNode::kInputPorts, 0), 2, false);
    ASSERT_TRUE(editor().getParameterMapBox().isVisible());
    // Item ids are the parameter index plus one, as a JUCE combo box keeps id 0 for "nothing
    // selected": parameter 3 has id 4.
    EXPECT_EQ(editor().getParameterMapBox().getSelectedId(), 4) << "parameter 3";
    EXPECT_EQ(editor().getParameterMapBox().getText(), "param 3");
    // One item for each parameter and one for "unmapped".
    EXPECT_EQ(editor().getParameterMapBox().getNumItems(), count + 1);

    menuAt(portCentre(editor(), out, QMNetEditUiNode::kInputPorts, 1), 2, false);
    // Leaves time for a late selection callback: had filling the box sent one, it would appear
    // below as an undo step or as changed bytes.
    pump(50);
    EXPECT_EQ(editor().getParameterMapBox().getSelectedId(), 0) << "a parameter the part lacks shows no item";
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 0);
    EXPECT_EQ(parts.patchBytes(part), before);
    snapshot(editor(), "map box open");

    // The user's choice is one step.
    editor().getParameterMapBox().setSelectedId(QMPatchEditorComponent::kUnmappedItemId, juce::sendNotificationSync);
    ASSERT_TRUE(waitForPatchChange(parts, part, before));
    EXPECT_FALSE(editor().getParameterMapBox().isVisible());
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 1);
    // The box was last opened for input 1, so only that input becomes unmapped, stored as -1;
    // input 0 keeps parameter 3.
    parts.withAccessor(part, [&](QMPatchAccessorProxy& record) {
        int32_t value = 0;
        EXPECT_EQ(record.getInputValue(out, 1, &value), kDone);
        EXPECT_EQ(value, -1);
        EXPECT_EQ(record.getInputValue(out, 0, &value), kDone);
        EXPECT_EQ(value, 3);
    });
}

TEST_F(PatchEditorEditing, RoutesDroppedOnASumGiveItAFreeInputOnceAllAreTaken)
{
    show(describedPatch(parts.engine, {{kClassIdOutput}, {kClassIdSum, 2}, {kClassIdConstantPcm}, {kClassIdOscillator}},
                        {{1, 0, 0, 0}}));
    // Zoom and centre are fixed before a port position is taken, because portCentre() gives pixels
    // in the current view.
    editor().setZoom(1.5);
    editor().setViewCentre(0.0, 0.0, 0.0);
    settle();
    const int64_t sum = parts.nodesOfKind(part, kSum).at(0);
    const int64_t constant = parts.nodesOfKind(part, kConst).at(0);
    const int64_t osc = parts.nodesOfKind(part, kOsc).at(0);
    const auto inputsOfSum = [&] {
        int32_t inputs = 0;
        parts.withAccessor(part, [&](QMPatchAccessorProxy& record) { record.getPortCount(sum, 1, &inputs); });
        return inputs;
    };
    // Drags from a node's output 0 to an input of the sum. Port positions are looked up on each
    // call, since an earlier drag may have added an input. It waits for the engine and then for
    // the shown route, so the next drag starts from an up-to-date view.
    const auto drag = [&](int64_t from, int32_t input) {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        Mouse::dragFromTo(editor(), portCentre(editor(), from, QMNetEditUiNode::kOutputPorts, 0),
                          portCentre(editor(), sum, QMNetEditUiNode::kInputPorts, input));
        ASSERT_TRUE(waitForPatchChange(parts, part, was));
        ASSERT_TRUE(waitUntil([&] { return bool(editor().findRouteInto(sum, input)); }));
    };
    drag(constant, 0);
    EXPECT_EQ(inputsOfSum(), 2) << "one of two inputs taken";
    drag(osc, 1);
    EXPECT_EQ(inputsOfSum(), 3) << "both taken: a third, free input";
    // Input 2 is still free, so replacing the Const's route on input 0 adds no input. The Osc now
    // feeds inputs 0 and 1.
    drag(osc, 0);
    EXPECT_EQ(inputsOfSum(), 3) << "a taken input rewired";
    snapshot(editor(), "sum wired");

    // The node menu's "Add Input" gives the sum a fourth input; the input menu's "delete
    // connection" takes the route into input 1 away.
    menuAt(nodeCentre(editor(), sum), 1);
    EXPECT_EQ(inputsOfSum(), 4);
    menuAt(portCentre(editor(), sum, QMNetEditUiNode::kInputPorts, 1), 3);
    // A source of 0 means no route. feeding starts at -1, so reading 0 shows that the call wrote
    // it.
    parts.withAccessor(part, [&](QMPatchAccessorProxy& record) {
        int64_t feeding = -1;
        int32_t port = -1;
        EXPECT_EQ(record.getInputSource(sum, 1, &feeding, &port), kDone);
        EXPECT_EQ(feeding, 0);
        EXPECT_EQ(record.getInputSource(sum, 0, &feeding, &port), kDone);
        EXPECT_EQ(feeding, osc) << "the other routes stay";
    });
    // An operator whose inputs cannot change offers "Add Input" disabled.
    menuAt(nodeCentre(editor(), osc), 0, false);
    // The menu was closed without a choice, but its request still holds it. The iterator stands
    // before the first item until next() is called.
    juce::PopupMenu::MenuItemIterator item(responder.requests.back().menu);
    ASSERT_TRUE(item.next());
    EXPECT_EQ(item.getItem().text, "Add Input");
    EXPECT_FALSE(item.getItem().isEnabled);

    // A drag released on an output port, a node's body or empty space records nothing.
    const int steps = editor().getTransactionManager().getUndoCount();
    const std::vector<uint8_t> was = parts.patchBytes(part);
    // No wait inside the loop, as no change is expected; one settle() after the three drags lets a
    // wrongly recorded edit arrive before the comparison.
    for (const juce::Point<int> end :
         {portCentre(editor(), osc, QMNetEditUiNode::kOutputPorts, 0), nodeCentre(editor(), sum),
          juce::Point<int>(400, 20)})
        Mouse::dragFromTo(editor(), portCentre(editor(), constant, QMNetEditUiNode::kOutputPorts, 0), end);
    settle();
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), steps);
    EXPECT_EQ(parts.patchBytes(part), was);
}

TEST_F(PatchEditorEditing, DraggingNodesMovesOnlyTheLayoutAndAutoArrangeIsOneStep)
{
    show(engine_rig::sineBytes(parts.engine));
    const int64_t osc = parts.nodesOfKind(part, kOsc).at(0);
    const std::vector<uint8_t> patch = parts.patchBytes(part);
    const QMNetEditCoords start = editor().findNode(osc)->getCentre();
    const juce::Point<int> from = nodeCentre(editor(), osc);
    Mouse::dragFromTo(editor(), from, from + juce::Point<int>(40, 60));
    settle();
    const QMNetEditCoords moved = editor().findNode(osc)->getCentre();
    // The same pixel distance as a world size; at zoom 1 in the 800 x 400 view it would be 40 /
    // 400 = 0.1 by 60 / 200 = 0.3. The checks below allow for rounding in the drag's arithmetic.
    const QMNetEditCoords step = editor().screenSizeToWorld(editor().getLocalBounds(), 40, 60);
    EXPECT_NEAR(moved.x, start.x + step.x, 1e-9);
    EXPECT_NEAR(moved.y, start.y + step.y, 1e-9);
    EXPECT_TRUE(editor().findNode(osc)->isSelected());
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 1);
    EXPECT_EQ(parts.patchBytes(part), patch) << "the patch is not touched";

    // Called directly, because undoAndWait() would wait for patch bytes that a layout step does
    // not change.
    editor().undo();
    settle();
    EXPECT_EQ(editor().findNode(osc)->getCentre(), start);
    editor().redo();
    settle();
    EXPECT_EQ(editor().findNode(osc)->getCentre(), moved);

    // Auto-arrange from the menu puts the node back in its column, in one step.
    menuAt({400, 20}, 8, false);
    // Exactly the first position again, so the loaded patch was first shown in the arranged
    // layout.
    EXPECT_EQ(editor().findNode(osc)->getCentre(), start);
    // The redone drag and the arrangement.
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 2);
    editor().undo();
    settle();
    EXPECT_EQ(editor().findNode(osc)->getCentre(), moved);
    EXPECT_EQ(parts.patchBytes(part), patch);
}

TEST_F(PatchEditorEditing, ARubberBandSelectsTheNodesItTouchesWithTheirRoutesAndDeleteRemovesThem)
{
    show(engine_rig::sineBytes(parts.engine));
    const int64_t osc = parts.nodesOfKind(part, kOsc).at(0);
    const int64_t keyIn = parts.nodesOfKind(part, kKeyIn).at(0);
    const int64_t out = parts.nodesOfKind(part, kOut).at(0);
    // A band from the top right corner down over the key input and the oscillator.
    const juce::Point<int> corner(kEditorWidth - 5, 5);
    // The band will end at this x, so it covers just part of the oscillator: touching a node is
    // enough to select it, and the Out stays outside.
    const juce::Point<int> oscCentre = nodeCentre(editor(), osc);
    Mouse::move(editor(), corner);
    // Shift with the left button on empty space starts a band.
    Mouse::down(editor(), corner, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    // Six moves towards the far corner, the last one (6 / 6) exactly on it, where the button is
    // then released.
    for (int i = 1; i <= 6; ++i)
        Mouse::drag(editor(), corner + (juce::Point<int>(oscCentre.x, kEditorHeight - 5) - corner) * i / 6,
                    juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    // Checked before the release, while the band still exists.
    EXPECT_TRUE(editor().isRubberBanding());
    snapshot(editor(), "rubber band");
    Mouse::up(editor(), {oscCentre.x, kEditorHeight - 5}, juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE(editor().findNode(osc)->isSelected());
    EXPECT_TRUE(editor().findNode(keyIn)->isSelected());
    EXPECT_FALSE(editor().findNode(out)->isSelected());
    // Both routes touch a selected node.
    EXPECT_TRUE(editor().findRouteInto(osc, 0)->isSelected());
    EXPECT_TRUE(editor().findRouteInto(out, 0)->isSelected());

    const std::vector<uint8_t> was = parts.patchBytes(part);
    pressOn(editor(), juce::KeyPress(juce::KeyPress::deleteKey));
    ASSERT_TRUE(waitForPatchChange(parts, part, was));
    EXPECT_TRUE(parts.nodesOfKind(part, kOsc).empty());
    EXPECT_TRUE(parts.nodesOfKind(part, kKeyIn).empty());
    EXPECT_EQ(parts.nodesOfKind(part, kOut).size(), 1u);
    // objectCount() includes routes, so a count of 1 means that both routes went along with the
    // two nodes and only the Out is left.
    EXPECT_TRUE(waitUntil([&] { return editor().objectCount() == 1; }));
    // One undo has to restore both nodes and both routes, which shows that the deletion was a
    // single step.
    undoAndWait();
    EXPECT_EQ(parts.patchBytes(part), was);
}

TEST_F(PatchEditorEditing, TheEleventhStepDropsTheOldestAndALockedPatchRefusesEveryPress)
{
    show();
    // Clicks on a grid of four columns, 170 px by 70 px apart, from (100, 40) for i = 0 to (440,
    // 180) for i = 10. Each press must meet empty space, since on a node it would open the node's
    // menu instead of the insert menu.
    for (int i = 0; i < 11; ++i)
        menuAt({100 + 170 * (i % 4), 40 + 70 * (i / 4)}, 1000 + kConst);
    // Eleven inserts, but the history holds ten steps, so the first insert has dropped out and its
    // Const survives the ten undos below.
    EXPECT_EQ(editor().getTransactionManager().getUndoCount(), 10);
    for (int i = 0; i < 10; ++i)
        undoAndWait();
    EXPECT_FALSE(editor().getTransactionManager().canUndo());
    EXPECT_EQ(parts.nodesOfKind(part, kConst).size(), 1u) << "the first step can no longer be undone";

    // A content-locked patch: the press gives the note and opens no menu.
    QMSmartPtr<QMMetaData> locked(new QMMetaData());
    locked->setLocked(true);
    // The lock reaches the editor as packed metadata, so this also covers unpacking the flag.
    editor().setMetadataFromRiff(locked->packToRiff());
    ASSERT_TRUE(editor().isContentLocked());
    // The inserts above have already asked for menus, so the check compares with this count, not
    // with zero. No answer is queued for the press, because none should be needed.
    const size_t asked = responder.requests.size();
    Mouse::rightClick(editor(), {400, 200});
    settle();
    EXPECT_EQ(responder.requests.size(), asked);
    EXPECT_EQ(editor().getLockedAlert().getText(), QMPatchEditorComponent::kLockedText);
    // The alpha depends on how far the note has faded, so it is set to full before the colours are
    // compared.
    EXPECT_EQ(editor().getLockedAlert().getColour().withAlpha(1.0f), juce::Colour(0xFFFF0000)) << "red, fading";
}

} // namespace
