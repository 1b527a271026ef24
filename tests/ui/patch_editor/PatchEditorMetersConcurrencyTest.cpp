// The patch editor's meters while a thread renders the engine as the audio device would:
// the editor re-attached, its meters laid out again and again, a structural edit committed
// (the old layer fades out still carrying the taps it had) and the editor destroyed while
// the part's note plays on. Under ThreadSanitizer a level crossing threads without an
// atomic is a reported race; under AddressSanitizer a tap reaching a deleted meter is a
// use after free. Afterwards no tap slot is left taken.
#include "PatchEditorRig.h"
#include "synth/operators/QMOperatorTypes.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kOsc = kindOf(kClassIdOscillator);
const int32_t kOut = kindOf(kClassIdOutput);
const int32_t kConst = kindOf(kClassIdConstantPcm);

class PatchEditorMetersConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        baseTaps = QMPatchEditorComponent::liveMeterTapCount();
        part = parts.addPart();
        parts.startDevice();
    }
    void TearDown() override
    {
        shown.reset();
        parts.stopDevice();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // The sine patch shown, playing, with a meter on every port of the Osc and the Out.
    QMSmartPtr<QMRiffPacker> showMeteredSine()
    {
        shown = std::make_unique<ShownEditor>(parts, part);
        EXPECT_EQ(parts.load(part, engine_rig::sineBytes(parts.engine)), kDone);
        parts.openUp(part);
        EXPECT_EQ(parts.engine.playPart(part), kStatusQueued);
        Keys::press(shown->editor, juce::KeyPress('A'));
        EXPECT_TRUE(waitUntil([&] { return shown->editor.objectCount() == 5; }));
        for (int32_t kind : {kOsc, kOut}) {
            const QMSmartPtr<QMNetEditUiNode> node = shown->editor.findNode(parts.nodesOfKind(part, kind).at(0));
            for (int32_t p = 0; p < node->getPortCount(QMNetEditUiNode::kInputPorts); ++p)
                node->setPortMetered(QMNetEditUiNode::kInputPorts, p, 1);
            for (int32_t p = 0; p < node->getPortCount(QMNetEditUiNode::kOutputPorts); ++p)
                node->setPortMetered(QMNetEditUiNode::kOutputPorts, p, 1);
        }
        const QMSmartPtr<QMRiffPacker> layout = shown->editor.createLayoutRiff();
        shown->editor.setPatchData(false, layout);
        settle();
        EXPECT_GT(shown->editor.getMeterCount(), 3);
        return layout;
    }

    QMLookAndFeel laf;
    ScriptedResponder responder;
    RenderingEngine parts;
    int64_t part = 0;
    int baseTaps = 0;
    std::unique_ptr<ShownEditor> shown;
};

TEST_F(PatchEditorMetersConcurrency, MetersRelaidAndReattachedWhileTheDeviceRendersLeaveNoTapBehind)
{
    const QMSmartPtr<QMRiffPacker> layout = showMeteredSine();
    const int meters = shown->editor.getMeterCount();
    for (int round = 0; round < 100; ++round) {
        if (round % 3 == 0) {
            shown->editor.attach(nullptr, 0);
            shown->editor.attach(&parts.engine, part);
            shown->editor.setPatchData(false, layout);
        }
        shown->editor.setZoom(1.0 + 0.01 * (round % 10));
        pump(2);
    }
    settle();
    EXPECT_EQ(shown->editor.getMeterCount(), meters);
    EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps + meters);
    // Levels arrive through the taps all the while.
    const int64_t calls = QMPatchEditorComponent::meterTapCallCount();
    EXPECT_TRUE(waitUntil([&] { return QMPatchEditorComponent::meterTapCallCount() > calls + 10 * meters; }));
    shown.reset();
    EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps);
}

TEST_F(PatchEditorMetersConcurrency, AnEditorDestroyedWhileItsNotePlaysAfterAnEditLeavesNothingForTheTapsToReach)
{
    for (int round = 0; round < 5; ++round) {
        showMeteredSine();
        // An operator inserted: the committed edit's old layer, taps and all, fades out
        // while the editor goes.
        const std::vector<uint8_t> was = parts.patchBytes(part);
        responder.thenMenuItem(1000 + kConst);
        Mouse::rightClick(shown->editor, {700, 350});
        ASSERT_TRUE(waitUntil([&] { return parts.patchBytes(part) != was; })) << round;
        shown.reset();
        EXPECT_EQ(QMPatchEditorComponent::liveMeterTapCount(), baseTaps) << round;
        // The device renders on with the note playing: whatever taps are left in a fading
        // layer find their slots retired.
        const int64_t rendered = parts.quantaRendered.load();
        ASSERT_TRUE(waitUntil([&] { return parts.quantaRendered.load() > rendered + 100; }));
        ASSERT_GT(parts.voices(part), 0);
        // The next round starts from the sine again.
        ASSERT_EQ(parts.load(part, engine_rig::sineBytes(parts.engine)), kDone);
    }
}

} // namespace
