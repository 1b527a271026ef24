// Host-parameter learning on the MIDI-learn base (the plug-in builds): armed controller
// receivers are bound group by group to the moved slot, a control bound before joins a
// further slot's list, key receivers and modes other than controller learning bind nothing,
// and a bound control then follows its slot in the engine.

#include <gtest/gtest.h>

#include "MidiLearnRig.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMParameterManager.h"
#include "ui/toolkit/QMLookAndFeel.h"

using namespace velmora_ui_test;
using namespace velmora_midi_learn_test;

namespace {

constexpr int kSliderA = 0;
constexpr int kSliderB = 1;
constexpr int kButtonOn = 2;
constexpr int kKeys = 4;

class HostParameterBind : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        panel = std::make_unique<LearnPanel>(rig);
        window = std::make_unique<TestWindow>(*panel, panel->getWidth(), panel->getHeight());
        moveToQuietCorner(*window);
    }
    void TearDown() override
    {
        window.reset();
        panel.reset();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    void click(int receiver, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Mouse::click(*panel, panel->centreOf(receiver), mods);
    }
    quillmere::QMParameterManager& parameters() { return *rig.engine.getParameterManager(); }

    quillmere::QMLookAndFeel laf;
    LearnEngine rig;
    std::unique_ptr<LearnPanel> panel;
    std::unique_ptr<TestWindow> window;
};

TEST_F(HostParameterBind, ArmedGroupsBindInOrderAndABoundControlJoinsFurtherSlots)
{
    const juce::ModifierKeys shiftClick(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ(panel->bindHostParameter(5), 0) << "nothing outside controller learning";

    panel->setMappingMode(1);
    click(kSliderA);                // group 1
    click(kSliderB);                // group 2
    click(kButtonOn, shiftClick);   // joins group 2
    Mouse::click(*panel, {20, 40}); // the key area: group 3, never a host parameter
    ASSERT_EQ(panel->getReceiver(kKeys).selected, 1);

    EXPECT_EQ(panel->bindHostParameter(20), 1);
    EXPECT_EQ(parameters().getControlsOfParameter(20), std::vector<uint16_t>{rig.controls[0]});
    EXPECT_EQ(panel->getReceiver(kSliderA).hostParameterIndex, 20);
    EXPECT_EQ(panel->getReceiver(kSliderA).selected, 0);

    EXPECT_EQ(panel->bindHostParameter(21), 2) << "the whole next group";
    EXPECT_EQ(parameters().getControlsOfParameter(21), (std::vector<uint16_t>{rig.controls[1], rig.controls[2]}));
    EXPECT_EQ(panel->bindHostParameter(22), 0) << "only the key area is left armed";
    EXPECT_TRUE(parameters().getControlsOfParameter(22).empty());
    EXPECT_EQ(panel->getReceiver(kKeys).hostParameterIndex, -1);

    // Armed again, slider A joins slot 23 and stays on slot 20.
    click(kSliderA);
    EXPECT_EQ(panel->bindHostParameter(23), 1);
    EXPECT_EQ(parameters().getControlsOfParameter(23), std::vector<uint16_t>{rig.controls[0]});
    EXPECT_TRUE(parameters().isControlInParameter(rig.controls[0], 20));

    // Out of learning the slot drives its controls.
    panel->setMappingMode(0);
    ASSERT_EQ(parameters().setParameterValue(21, 0.75), quillmere::kStatusDone);
    rig.render();
    double value = 0.0;
    ASSERT_EQ(rig.engine.getControlValue(rig.controls[1], &value), quillmere::kStatusDone);
    EXPECT_NEAR(value, 0.75, 1e-6);
    ASSERT_EQ(rig.engine.getControlValue(rig.controls[2], &value), quillmere::kStatusDone);
    EXPECT_NEAR(value, 0.75, 1e-6);
}

} // namespace
