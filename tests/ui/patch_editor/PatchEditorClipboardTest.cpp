// Copy, cut and paste between two editors on two parts, through the keys and the menu: the
// pasted operators are new ones (new ids) with the parameter blocks and input weights of
// the copied ones, the route between two copied operators comes along and the routes to
// operators left behind do not; cut leaves the clipboard holding the selection and is one
// "delete selection" step.
#include <cstring>

#include "PatchEditorRig.h"
#include "foundation/QMClipboard.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/patch_editor/QMPatchSelection.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kSum = kindOf(kClassIdSum);
const int32_t kKeyIn = kindOf(kClassIdMidiKeyIn);
const int32_t kConst = kindOf(kClassIdConstantPcm);

class PatchEditorClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        source = parts.addPart();
        target = parts.addPart();
        parts.startDevice();
        from = std::make_unique<ShownEditor>(parts, source);
        to = std::make_unique<ShownEditor>(parts, target);
        // Side by side: a press goes to the window the pointer is over.
        to->window->host().setTopLeftPosition(460, 560);
        // Key -> Osc (a square) -> Sum input 0 (0.5); Const -> Sum input 1 (0.25); Sum -> Out.
        ASSERT_EQ(parts.load(source, describedPatch(parts.engine,
                                                    {{kClassIdOutput}, {kClassIdSum, 2}, {kClassIdOscillator},
                                                     {kClassIdMidiKeyIn}, {kClassIdConstantPcm}},
                                                    {{1, 0, 0, 0}, {2, 0, 1, 0}, {4, 0, 1, 1}, {3, 0, 2, 0}},
                                                    [](QMPolyPatch& voice, const std::vector<int64_t>&) {
                                                        voice.getNode(0, 1)->setInputWeight(0, 0.5);
                                                        voice.getNode(0, 1)->setInputWeight(1, 0.25);
                                                        auto* osc = dynamic_cast<QMOperator*>(voice.getNode(0, 2));
                                                        osc->setOptionParameter(QMOpOscillator::kFunctionTypeIndex, 2);
                                                    })),
                  kDone);
        ASSERT_TRUE(waitUntil([&] { return from->editor.objectCount() == 9; }));
        settle();
        osc = parts.nodesOfKind(source, kOsc).at(0);
        sum = parts.nodesOfKind(source, kSum).at(0);
        oscBlock = parameterBlock(source, osc);
        ASSERT_FALSE(oscBlock.empty());
    }
    void TearDown() override
    {
        to.reset();
        from.reset();
        parts.stopDevice();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // The Osc and the Sum selected with Shift-clicks.
    void selectOscAndSum()
    {
        const juce::ModifierKeys shift(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
        Mouse::click(from->editor, nodeCentre(from->editor, osc), shift);
        Mouse::click(from->editor, nodeCentre(from->editor, sum), shift);
        ASSERT_TRUE(from->editor.findNode(osc)->isSelected());
        ASSERT_TRUE(from->editor.findNode(sum)->isSelected());
    }

    std::vector<uint8_t> parameterBlock(int64_t part, int64_t node)
    {
        std::vector<uint8_t> block;
        parts.withAccessor(part, [&](QMPatchAccessorProxy& record) {
            int32_t size = 0;
            ASSERT_EQ(record.getParameterBlockSize(node, &size), kDone);
            block.resize(static_cast<size_t>(size));
            ASSERT_EQ(record.getParameterBlock(node, size, block.data()), kDone);
        });
        return block;
    }

    // What the target part holds: its Osc and Sum, their weights and sources.
    void checkPasted(size_t copies)
    {
        const std::vector<int64_t> oscs = parts.nodesOfKind(target, kOsc);
        const std::vector<int64_t> sums = parts.nodesOfKind(target, kSum);
        ASSERT_EQ(oscs.size(), copies);
        ASSERT_EQ(sums.size(), copies);
        EXPECT_TRUE(parts.nodesOfKind(target, kKeyIn).empty());
        EXPECT_TRUE(parts.nodesOfKind(target, kConst).empty());
        for (size_t i = 0; i < copies; ++i) {
            EXPECT_NE(oscs[i], osc);
            EXPECT_NE(sums[i], sum);
            EXPECT_EQ(parameterBlock(target, oscs[i]), oscBlock);
            parts.withAccessor(target, [&](QMPatchAccessorProxy& record) {
                double weight = 0.0;
                EXPECT_EQ(record.getInputWeight(sums[i], 0, &weight), kDone);
                EXPECT_EQ(weight, 0.5);
                EXPECT_EQ(record.getInputWeight(sums[i], 1, &weight), kDone);
                EXPECT_EQ(weight, 0.25);
                int64_t feeding = 0;
                int32_t port = -1;
                EXPECT_EQ(record.getInputSource(sums[i], 0, &feeding, &port), kDone);
                EXPECT_EQ(feeding, oscs[i]) << "the route between two copied operators";
                EXPECT_EQ(record.getInputSource(sums[i], 1, &feeding, &port), kDone);
                EXPECT_EQ(feeding, 0) << "no route from the Const left behind";
                EXPECT_EQ(record.getInputSource(oscs[i], 0, &feeding, &port), kDone);
                EXPECT_EQ(feeding, 0) << "no route from the key input left behind";
                int32_t map = 0;
                EXPECT_EQ(record.getInputValue(sums[i], 0, &map), kDone);
                EXPECT_EQ(map, -1);
            });
        }
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t source = 0;
    int64_t target = 0;
    int64_t osc = 0;
    int64_t sum = 0;
    std::vector<uint8_t> oscBlock;
    std::unique_ptr<ShownEditor> from;
    std::unique_ptr<ShownEditor> to;
};

TEST_F(PatchEditorClipboard, CopiedOperatorsPasteIntoAnotherPartAsNewOnesWithTheirRouteBetweenThem)
{
    selectOscAndSum();
    snapshot(from->editor, "selected");
    pressOn(from->editor, juce::KeyPress('C', juce::ModifierKeys::ctrlModifier, 0));

    // The clipboard's newest entry: the selection with both nodes and the one route
    // between them.
    QMSmartPtr<QMClipboard> clipboard = QMClipboard::instance();
    QMSmartPtr<QMObject> payload;
    int32_t extra = 0;
    QMSmartPtr<QMString> name;
    QMSmartPtr<QMString> description;
    ASSERT_TRUE(clipboard->getItem(payload, extra, name, description, clipboard->getItemCount() - 1));
    EXPECT_STREQ(name->getChars(), "copy patch");
    EXPECT_STREQ(description->getChars(), "patch editor selection");
    QMPatchSelection copied;
    ASSERT_TRUE(copied.unpack(*QMSmartPtr<QMRiffPacker>::castFrom(payload)));
    ASSERT_EQ(copied.nodes.size(), 2u);
    EXPECT_EQ(copied.nodes[0].kind, kOsc);
    EXPECT_EQ(copied.nodes[1].kind, kSum);
    EXPECT_EQ(copied.nodes[1].weights, (std::vector<double>{0.5, 0.25}));
    ASSERT_EQ(copied.routes.size(), 1u);
    EXPECT_EQ(copied.routes[0].source, 0);
    EXPECT_EQ(copied.routes[0].target, 1);

    // Ctrl+V in the other editor, whose part is empty: the group lands with its smallest
    // centre coordinates at 0.
    const std::vector<uint8_t> was = parts.patchBytes(target);
    pressOn(to->editor, juce::KeyPress('V', juce::ModifierKeys::ctrlModifier, 0));
    ASSERT_TRUE(waitForPatchChange(parts, target, was));
    checkPasted(1);
    EXPECT_EQ(to->editor.getTransactionManager().getUndoCount(), 1);
    const int64_t pastedOsc = parts.nodesOfKind(target, kOsc).at(0);
    const int64_t pastedSum = parts.nodesOfKind(target, kSum).at(0);
    ASSERT_TRUE(waitUntil([&] { return to->editor.findNode(pastedOsc) && to->editor.findNode(pastedSum); }));
    const QMNetEditCoords a = to->editor.findNode(pastedOsc)->getCentre();
    const QMNetEditCoords b = to->editor.findNode(pastedSum)->getCentre();
    EXPECT_DOUBLE_EQ(std::min(a.x, b.x), 0.0);
    EXPECT_DOUBLE_EQ(std::min(a.y, b.y), 0.0);
    EXPECT_TRUE(to->editor.findNode(pastedOsc)->isSelected()) << "the pasted nodes are the new selection";
    snapshot(to->editor, "pasted");

    // Undo takes the paste away whole.
    to->editor.undo();
    EXPECT_TRUE(waitUntil([&] { return parts.patchBytes(target) == was; }));
}

TEST_F(PatchEditorClipboard, CutFromTheMenuDeletesAsOneStepAndPastesFromTheMenu)
{
    selectOscAndSum();
    const std::vector<uint8_t> was = parts.patchBytes(source);
    responder.thenMenuItem(1);
    Mouse::rightClick(from->editor, {400, 20});
    ASSERT_TRUE(waitForPatchChange(parts, source, was));
    EXPECT_TRUE(parts.nodesOfKind(source, kOsc).empty());
    EXPECT_TRUE(parts.nodesOfKind(source, kSum).empty());
    EXPECT_EQ(parts.nodesOfKind(source, kKeyIn).size(), 1u);
    ASSERT_EQ(from->editor.getTransactionManager().getUndoCount(), 1);
    EXPECT_STREQ(from->editor.getTransactionManager().getUndoLabel()->getChars(), "Undo delete selection");

    // Pasted twice from the menu into the other part: two new pairs.
    for (size_t copies = 1; copies <= 2; ++copies) {
        const std::vector<uint8_t> before = parts.patchBytes(target);
        responder.thenMenuItem(3);
        Mouse::rightClick(to->editor, {700, 60});
        ASSERT_TRUE(waitForPatchChange(parts, target, before));
        checkPasted(copies);
        // The next paste goes to an empty spot, not over the selection.
        Mouse::click(to->editor, {700, 380});
    }
    snapshot(to->editor, "pasted twice");

    // The cut, undone, gives the source its operators back as they were.
    from->editor.undo();
    EXPECT_TRUE(waitUntil([&] { return parts.patchBytes(source) == was; }));
}

} // namespace
