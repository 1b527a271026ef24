// The patch editor's port meters: added and removed with Ctrl and a right-click, placed in
// the port's band, lit by the levels the engine's taps hand over, and tapped exactly once
// per shown meter: the taps of the meters shown before are taken off the operators before
// new ones go on, so over a hundred re-attachments the engine calls exactly as many taps
// per quantum as there are meters, and none once the editor has let go of the part.
#include "PatchEditorRig.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/toolkit/QMSignalMeterComponent.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kOut = kindOf(kClassIdOutput);

class PatchEditorMeters : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        shown = std::make_unique<ShownEditor>(parts, part);
        ASSERT_EQ(parts.load(part, engine_rig::sineBytes(parts.engine)), kDone);
        parts.openUp(part);
        ASSERT_EQ(parts.engine.playPart(part), kStatusQueued);
        parts.render(2);
        ASSERT_TRUE(waitUntil([&] { return editor().objectCount() == 5; })) << "3 nodes, 2 routes";
        osc = parts.nodesOfKind(part, kOsc).at(0);
        out = parts.nodesOfKind(part, kOut).at(0);
        baseTaps = QMPatchEditorComponent::liveMeterTapCount();
    }
    void TearDown() override
    {
        shown.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMPatchEditorComponent& editor() { return shown->editor; }

    void ctrlRightClick(juce::Point<int> at, int item)
    {
        responder.thenMenuItem(item);
        Mouse::move(editor(), at);
        Mouse::down(editor(), at, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::ctrlModifier));
        Mouse::up(editor(), at, juce::ModifierKeys::ctrlModifier);
        ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
        settle();
    }

    // Tap calls the engine makes over quanta of rendering.
    int64_t tapCallsOver(int quanta)
    {
        const int64_t before = QMPatchEditorComponent::meterTapCallCount();
        parts.render(quanta);
        return QMPatchEditorComponent::meterTapCallCount() - before;
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t part = 0;
    int64_t osc = 0;
    int64_t out = 0;
    int baseTaps = 0;
    std::unique_ptr<ShownEditor> shown;
};

TEST_F(PatchEditorMeters, MetersAreAddedAndRemovedWithTheMenuSitInTheirBandAndLightUp)
{
    ctrlRightClick(portCentre(editor(), osc, QMNetEditUiNode::kOutputPorts, 0), 1);
    ctrlRightClick(portCentre(editor(), out, QMNetEditUiNode::kInputPorts, 0), 1);
    ASSERT_EQ(editor().getMeterCount(), 2);
    EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps + 2);
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(responder.requests[0].menu.getNumItems(), 1);

    // The Osc's output band: its box is 0.4 x 0.25 (the view's zoom fits the patch); the
    // meter is square, as wide as the band's column or as high as the band, whichever is
    // less, and centred in the band's height.
    const QMSmartPtr<QMNetEditUiNode> node = editor().findNode(osc);
    const QMNetEditCoords scale = editor().worldScale(editor().getLocalBounds());
    const int side = std::min(static_cast<int>(node->getSize().x * 0.125 * scale.x),
                              static_cast<int>(node->getSize().y * scale.y));
    QMSignalMeterComponent* oscMeter = nullptr;
    for (int i = 0; i < editor().getMeterCount(); ++i)
        if (editor().getMeter(i)->getWidth() == side && editor().getMeter(i)->getX()
            == static_cast<int>(editor().worldToScreen(editor().getLocalBounds(),
                                                       node->getCentre().x - node->getSize().x / 2.0, 0.0).x)
                   + static_cast<int>(0.75 * node->getSize().x * 0.125 * scale.x))
            oscMeter = editor().getMeter(i);
    ASSERT_NE(oscMeter, nullptr) << "no meter at the Osc's output band";
    EXPECT_EQ(oscMeter->getHeight(), side);

    // One voice, two tapped ports: two calls per quantum, and the levels reach the meters.
    EXPECT_EQ(tapCallsOver(4), 8);
    QMSignalMeterComponent* outMeter = editor().getMeter(0) == oscMeter ? editor().getMeter(1) : editor().getMeter(0);
    ASSERT_TRUE(waitUntil([&] {
        parts.render(1);
        return oscMeter->getLevel() > 0.1 && outMeter->getLevel() > 0.1;
    }));
    snapshot(editor(), "two meters lit");

    // The same menu on a metered port offers to remove it, at once.
    ctrlRightClick(portCentre(editor(), osc, QMNetEditUiNode::kOutputPorts, 0), 2);
    EXPECT_EQ(responder.requests.back().menu.getNumItems(), 1);
    EXPECT_EQ(editor().getMeterCount(), 1);
    EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps + 1);
    EXPECT_EQ(tapCallsOver(4), 4);

    // Ctrl and a right-click on empty space: every meter goes.
    ctrlRightClick({400, 20}, 1);
    EXPECT_EQ(editor().getMeterCount(), 0);
    EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps);
    EXPECT_EQ(tapCallsOver(4), 0);
}

TEST_F(PatchEditorMeters, AHundredReattachmentsLeaveExactlyTheShownMetersTapped)
{
    ctrlRightClick(portCentre(editor(), osc, QMNetEditUiNode::kOutputPorts, 0), 1);
    ctrlRightClick(portCentre(editor(), out, QMNetEditUiNode::kInputPorts, 0), 1);
    ASSERT_EQ(editor().getMeterCount(), 2);
    // The layout keeps the meter flags, as the strip hands it back after attaching.
    const QMSmartPtr<QMRiffPacker> layout = editor().createLayoutRiff();

    for (int round = 0; round < 100; ++round) {
        editor().attach(nullptr, 0);
        ASSERT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps) << round;
        editor().attach(&parts.engine, part);
        editor().setPatchData(false, layout);
        settle();
        ASSERT_EQ(editor().getMeterCount(), 2) << round;
        ASSERT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps + 2) << round;
        // Relaid meters (a resize, a zoom) take their taps off before putting them on.
        editor().setZoom(editor().getZoom() * 1.01);
        settle();
        ASSERT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps + 2) << round;
    }
    EXPECT_EQ(tapCallsOver(10), 20);

    const int64_t staleBefore = QMPatchEditorComponent::staleMeterTapCallCount();
    editor().attach(nullptr, 0);
    EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps);
    EXPECT_EQ(tapCallsOver(10), 0);
    EXPECT_EQ(QMPatchEditorComponent::staleMeterTapCallCount(), staleBefore) << "taps left on the operators";
}

} // namespace
