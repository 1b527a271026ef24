// A patch built from nothing with the mouse and the keyboard alone, as a person would: four
// operators inserted from the menu (MIDI key input, oscillator, biquad filter, output),
// wired by dragging from output ports to input ports, one input weight typed in, played from the computer keyboard
// and heard in the part's output at the note's frequency; then every step undone back to
// the empty part, every step redone, the patch file saved, and that file loaded into a
// second part through a second editor, which then plays the very same patch bytes. A
// thread renders the engine throughout, as the audio device would.
#include <cmath>

#include "PatchEditorRig.h"
#include "synth/operators/QMOpBiquad.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/patch_editor/QMPatchFile.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kKeyIn = kindOf(kClassIdMidiKeyIn);
const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kFilter = kindOf(kClassIdBiquad);
const int32_t kOut = kindOf(kClassIdOutput);

class PatchEditorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        parts.openUp(part);
        parts.startDevice();
    }
    void TearDown() override
    {
        second.reset();
        first.reset();
        parts.stopDevice();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // A right-click on empty space and an item of the menu; waits for the patch to change.
    void insertAt(QMPatchEditorComponent& editor, juce::Point<int> at, int32_t kind)
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        responder.thenMenuItem(1000 + kind);
        Mouse::rightClick(editor, at);
        ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
        ASSERT_TRUE(waitForPatchChange(parts, part, was)) << "kind " << kind;
        ASSERT_EQ(parts.nodesOfKind(part, kind).size(), 1u) << "kind " << kind;
    }

    // A drag from an output port to an input port.
    void wire(QMPatchEditorComponent& editor, int32_t fromKind, int32_t fromPort, int32_t toKind, int32_t toPort)
    {
        const int64_t from = parts.nodesOfKind(part, fromKind).at(0);
        const int64_t to = parts.nodesOfKind(part, toKind).at(0);
        ASSERT_TRUE(waitUntil([&] { return editor.findNode(from) && editor.findNode(to); }));
        const std::vector<uint8_t> was = parts.patchBytes(part);
        Mouse::dragFromTo(editor, portCentre(editor, from, QMNetEditUiNode::kOutputPorts, fromPort),
                          portCentre(editor, to, QMNetEditUiNode::kInputPorts, toPort));
        ASSERT_TRUE(waitForPatchChange(parts, part, was));
        ASSERT_TRUE(waitUntil([&] { return bool(editor.findRouteInto(to, toPort)); }));
    }

    void key(juce::Component& editor, const juce::KeyPress& press)
    {
        const std::vector<uint8_t> was = parts.patchBytes(part);
        pressOn(editor, press);
        ASSERT_TRUE(waitForPatchChange(parts, part, was));
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t part = 0;
    std::unique_ptr<ShownEditor> first;
    std::unique_ptr<ShownEditor> second;
};

TEST_F(PatchEditorEndToEnd, APatchBuiltWithTheMouseSoundsUndoesToNothingRedoesAndTravelsByFile)
{
    first = std::make_unique<ShownEditor>(parts, part);
    QMPatchEditorComponent& editor = first->editor;
    int32_t layers = 0;
    ASSERT_EQ(parts.engine.getPartLayerInfo(part, 0, &layers, nullptr), kStatusFailed) << "the part starts empty";
    const std::vector<uint8_t> empty = parts.patchBytes(part);
    ASSERT_TRUE(empty.empty());
    snapshot(editor, "1 empty");

    // Output on the left, the sources to the right of what they feed.
    insertAt(editor, {110, 200}, kOut);
    insertAt(editor, {310, 200}, kFilter);
    insertAt(editor, {510, 270}, kOsc);
    insertAt(editor, {700, 120}, kKeyIn);
    EXPECT_EQ(editor.objectCount(), 4);
    snapshot(editor, "2 four operators");

    wire(editor, kKeyIn, 0, kOsc, 0);
    wire(editor, kKeyIn, 0, kFilter, QMOpBiquad::kFrequencyInput);
    wire(editor, kOsc, 0, kFilter, QMOpBiquad::kSignalInput);
    wire(editor, kFilter, 0, kOut, 0);
    // The filter's Q from the key's velocity (1.0), its centre an octave above the note:
    // the weight typed into the editor a right-click on the input opens.
    wire(editor, kKeyIn, 1, kFilter, QMOpBiquad::kQInput);
    const int64_t filter = parts.nodesOfKind(part, kFilter).at(0);
    responder.thenMenuItem(1);
    Mouse::rightClick(editor, portCentre(editor, filter, QMNetEditUiNode::kInputPorts, QMOpBiquad::kFrequencyInput));
    ASSERT_TRUE(waitUntil([&] { return editor.getWeightEditor().isVisible(); }));
    EXPECT_EQ(editor.getWeightEditor().getText(), "1.0000");
    pressOn(editor.getWeightEditor(), juce::KeyPress('2', {}, '2'));
    snapshot(editor, "3 weight typed");
    key(editor.getWeightEditor(), juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_FALSE(editor.getWeightEditor().isVisible());
    ASSERT_TRUE(waitUntil([&] {
        return editor.findNode(filter) && editor.findNode(filter)->getInputWeight(QMOpBiquad::kFrequencyInput) == 2.0;
    }));
    const std::vector<uint8_t> built = parts.patchBytes(part);
    EXPECT_EQ(editor.getTransactionManager().getUndoCount(), 10);
    settle();
    snapshot(editor, "4 wired");

    // Space plays the part's voice, A the note 60 (261.63 Hz). The device stops while the
    // test takes the output itself.
    pressOn(editor, juce::KeyPress(juce::KeyPress::spaceKey));
    pressOn(editor, juce::KeyPress('A'));
    ASSERT_TRUE(waitUntil([&] { return parts.voices(part) == 1; }));
    parts.stopDevice();
    parts.render(8);
    const std::vector<float> heard = parts.render(200);
    const double frequency = engine_rig::zeroCrossingFrequency(heard, 0, 48000.0);
    EXPECT_NEAR(frequency, 261.626, 261.626 * 0.01);
    const double atNote = engine_rig::dftMagnitude(heard, 0, 48000, 261.626, 48000.0);
    EXPECT_GT(atNote, 0.01);
    EXPECT_GT(atNote, 20.0 * engine_rig::dftMagnitude(heard, 0, 48000, 392.0, 48000.0));
    parts.startDevice();
    snapshot(editor, "5 playing");
    Keys::stateChanged(editor, false);
    pressOn(editor, juce::KeyPress(juce::KeyPress::spaceKey));
    ASSERT_TRUE(waitUntil([&] { return parts.voices(part) == 0; }));

    // Every step undone, back to the empty part.
    for (int step = 0; step < 10; ++step)
        key(editor, juce::KeyPress('Z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(parts.patchBytes(part), empty);
    EXPECT_EQ(parts.engine.getPartLayerInfo(part, 0, &layers, nullptr), kStatusFailed);
    EXPECT_FALSE(editor.getTransactionManager().canUndo());
    EXPECT_TRUE(waitUntil([&] { return editor.objectCount() == 0; }));
    snapshot(editor, "6 all undone");

    for (int step = 0; step < 10; ++step)
        key(editor, juce::KeyPress('R', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(parts.patchBytes(part), built);
    EXPECT_TRUE(waitUntil([&] { return editor.objectCount() == 9; })) << "4 nodes and 5 routes";
    snapshot(editor, "7 all redone");

    // Saved, and loaded into a second part through a second editor.
    const juce::File file = testHome().getChildFile("built.qm_patch");
    ASSERT_TRUE(QMPatchFile::save(file, editor.createPatchFileRiff()));
    const int64_t other = parts.addPart();
    second = std::make_unique<ShownEditor>(parts, other);
    std::vector<uint8_t> read;
    ASSERT_TRUE(QMPatchFile::readFile(file, read));
    QMPatchFile::Parts found;
    ASSERT_EQ(QMPatchFile::readAnywhere(read.data(), read.size(), true, found), QMPatchFile::Status::ok);
    EXPECT_EQ(std::vector<uint8_t>(found.patchBytes(), found.patchBytes() + found.patchLength()), built)
        << "the file carries the engine's patch as it is";
    EXPECT_EQ(second->editor.loadPatchBlob(read.data(), static_cast<int>(read.size())), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(other) == built; }));
    ASSERT_TRUE(waitUntil([&] { return second->editor.objectCount() == 9; }));
    settle();
    // The layout came along: every node where the first editor has it.
    for (int32_t kind : {kKeyIn, kOsc, kFilter, kOut}) {
        const int64_t id = parts.nodesOfKind(other, kind).at(0);
        ASSERT_TRUE(second->editor.findNode(id) && editor.findNode(id)) << kind;
        EXPECT_EQ(second->editor.findNode(id)->getCentre(), editor.findNode(id)->getCentre()) << kind;
    }
    snapshot(second->editor, "8 loaded in a second part");
}

} // namespace
