// The MIDI-learn base in a real window over a real render engine: receivers registered and
// selected with the mouse, controllers and key zones learned from raw MIDI bytes through
// the engine's parsers (checked by playing MIDI into the engine afterwards), the learn
// hold, removal by menu and all at once, and the overlay and "M" marks as painted.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MidiLearnRig.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMParameterManager.h"
#include "ui/toolkit/QMLookAndFeel.h"

using namespace velmora_ui_test;
using namespace velmora_midi_learn_test;
using quillmere::QMLookAndFeel;
using quillmere::QMMidiMappingComponent;
using quillmere::_qm_midi_component;

namespace {

// Both colours are opaque and are counted by their whole ARGB value, so a pixel blended with the
// ground, such as the smoothed edge of a digit, does not count as green or orange.
const juce::Colour kGreen(0xFF00FF00u);
const juce::Colour kOrange(0xFFFF7F00u);
// The left button flag is part of the set because this value replaces the plain left button that
// click() uses by default.
const juce::ModifierKeys kShiftClick(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);

// Each test gets its own engine, panel and window. The panel is built on the rig and the window
// shows the panel by reference, so the members are declared in that order and TearDown takes them
// apart in reverse.
class MidiLearn : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        // The pointer belongs to the whole desktop and keeps its place between tests, so it is
        // parked before the panel appears and again once it is gone.
        juce::Desktop::setMousePosition(pointerParking());
        // JUCE keeps only a pointer to the default look. It is set before the panel is built, and
        // TearDown must clear it before laf, a member of the fixture, is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        panel = std::make_unique<LearnPanel>(rig);
        window = std::make_unique<TestWindow>(*panel, panel->getWidth(), panel->getHeight());
        moveToQuietCorner(*window);
    }
    void TearDown() override
    {
        // The window goes first because it was given the panel by reference; the default look is
        // withdrawn after both, when neither can still ask for it.
        window.reset();
        panel.reset();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // The click goes to the panel at the receiver's centre, not to the child control lying there.
    // It therefore selects only while a mapping mode is on.
    void click(int receiver, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Mouse::click(*panel, panel->centreOf(receiver), mods);
    }
    const _qm_midi_component& receiver(int index) { return panel->getReceiver(index); }

    QMLookAndFeel laf;
    LearnEngine rig;
    std::unique_ptr<LearnPanel> panel;
    std::unique_ptr<TestWindow> window;
};

// ---------------------------------------------------------------------------------------
// Registration

TEST(MidiLearnTable, ReceiversAreKeptOnlyWithAControlOrAnArea)
{
    // The rows pin two rules. A controller receiver is kept with either a control or an area that
    // has both width and height; a key receiver needs such an area, and a control does not make up
    // for its absence.
    struct Case {
        const char* name;
        bool key;
        bool withControl;
        juce::Rectangle<int> area;
        bool kept;
    };
    const Case cases[] = {
        {"controller, nothing at all", false, false, {}, false},
        {"controller, no width", false, false, {10, 10, 0, 5}, false},
        {"controller, no height", false, false, {10, 10, 5, 0}, false},
        {"controller, an area", false, false, {10, 10, 20, 5}, true},
        {"controller, a control and no area", false, true, {}, true},
        {"keys, no width", true, false, {8, 5, 0, 90}, false},
        {"keys, no height", true, true, {8, 5, 146, 0}, false},
        {"keys, an area", true, false, {8, 5, 146, 90}, true},
    };
    for (const Case& c : cases) {
        // A fresh panel for each row makes the count either 0 or 1, and index 0 the receiver of
        // this row.
        QMMidiMappingComponent panel;
        juce::Component control;
        juce::Component* given = c.withControl ? &control : nullptr;
        // The ids 77 and 9 differ, so the checks below show that a key receiver's id lands in
        // partId and a controller's in controlId, with the other field left at 0.
        if (c.key)
            panel.registerChildKeyReceiver(77, given, c.area.getX(), c.area.getY(), c.area.getWidth(),
                                           c.area.getHeight());
        else
            panel.registerChildCCReceiver(9, given, c.area.getX(), c.area.getY(), c.area.getWidth(),
                                          c.area.getHeight());
        // This has to be an assertion, because the checks of a kept row go on to read receiver 0.
        ASSERT_EQ(panel.getReceiverCount(), c.kept ? 1 : 0) << c.name;
        if (!c.kept)
            continue;
        const _qm_midi_component& r = panel.getReceiver(0);
        // The kinds carry the same numbers as the mapping modes: 1 for controllers, 2 for keys.
        EXPECT_EQ(r.kind, c.key ? 2 : 1) << c.name;
        EXPECT_EQ(r.controlId, c.key ? 0 : 9) << c.name;
        EXPECT_EQ(r.partId, c.key ? 77u : 0u) << c.name;
        EXPECT_TRUE(r.control == (c.key ? nullptr : given)) << c.name << ": a key receiver keeps no control";
        // The area is stored as given, also the empty one of the row that is kept for its control.
        EXPECT_EQ(juce::Rectangle<int>(r.x, r.y, r.width, r.height), c.area) << c.name;
        EXPECT_EQ(r.selected, 0) << c.name;
        // In the learned fields -1 stands for "nothing yet". Channel 0 and controller 0 are valid
        // MIDI numbers, so 0 could not say that.
        EXPECT_EQ(r.learnedChannel, -1) << c.name;
        EXPECT_EQ(r.learnedController, -1) << c.name;
        EXPECT_EQ(r.hostParameterIndex, -1) << c.name;
        EXPECT_EQ(r.reserved, -1) << c.name;
        EXPECT_EQ(r.keyRange.start, -1) << c.name;
        EXPECT_EQ(r.keyRange.extent, 1) << c.name;
    }
}

TEST_F(MidiLearn, AReceiverFollowsItsVisibleControlAndFallsBackToItsAreaWhenHidden)
{
    EXPECT_EQ(panel->getEffectiveBounds(sliderA), juce::Rectangle<int>(170, 6, 240, 26));
    // The control is moved without registering it again: the bounds have to be read from the
    // control at each call, not copied when it was registered.
    panel->a.setBounds(180, 12, 150, 30);
    EXPECT_EQ(panel->getEffectiveBounds(sliderA), juce::Rectangle<int>(180, 12, 150, 30));
    panel->a.setVisible(false);
    EXPECT_TRUE(panel->getEffectiveBounds(sliderA).isEmpty()) << "registered with an empty area";
    EXPECT_EQ(panel->getEffectiveBounds(keys), LearnPanel::keyArea());
}

// ---------------------------------------------------------------------------------------
// Modes and selection

TEST_F(MidiLearn, MappingMakesControlsClickThroughAndRestoresExactlyTheButtonsThatWereEnabled)
{
    // Idle, stopping changes nothing (no states were saved to restore).
    panel->setMappingMode(0);
    // One button starts enabled and the other disabled, so a restore that simply enabled both, or
    // neither, would be noticed.
    EXPECT_TRUE(panel->on.isEnabled());
    EXPECT_FALSE(panel->off.isEnabled());

    panel->setMappingMode(1);
    EXPECT_FALSE(panel->on.isEnabled());
    EXPECT_FALSE(panel->off.isEnabled());
    // Both flags start as true, so the two false results below must have been written by the call.
    bool selfIntercepts = true;
    bool childrenIntercept = true;
    panel->a.getInterceptsMouseClicks(selfIntercepts, childrenIntercept);
    EXPECT_FALSE(selfIntercepts);
    EXPECT_FALSE(childrenIntercept);
    // A click on a slider selects it and leaves its value alone.
    click(sliderA);
    // An exact comparison is right here: 0.25 is the value the slider started with, and nothing
    // may have written to it.
    EXPECT_EQ(panel->a.getValue(), 0.25);
    EXPECT_EQ(receiver(sliderA).selected, 1);

    // A switch to the other mode keeps the states saved when mapping began.
    panel->setMappingMode(2);
    EXPECT_EQ(receiver(sliderA).selected, 0) << "a mode change clears the selection";
    // With the counter back at 0, the next click opens group 1 again.
    EXPECT_EQ(panel->getGroupCounter(), 0);
    // Had the switch from mode 1 to mode 2 saved the button states a second time, it would have
    // stored "on" as disabled, and this stop would leave it disabled.
    panel->setMappingMode(0);
    EXPECT_TRUE(panel->on.isEnabled());
    EXPECT_FALSE(panel->off.isEnabled()) << "a button disabled before mapping stays disabled";
    panel->a.getInterceptsMouseClicks(selfIntercepts, childrenIntercept);
    EXPECT_TRUE(selfIntercepts);
    EXPECT_TRUE(childrenIntercept);
    // Back to normal the slider takes the click (and the panel selects nothing).
    Mouse::click(panel->a, {200, 13});
    // The click at x 200 of a slider 240 wide lies at about 0.83 of its width, well to the right
    // of the 0.25 it stood at.
    EXPECT_GT(panel->a.getValue(), 0.7);
    EXPECT_EQ(receiver(sliderA).selected, 0);
}

TEST_F(MidiLearn, ClicksFormGroupsAndShiftClicksJoinThePreviousOne)
{
    // The mode is still 0 here, so the panel must not react to the click.
    click(sliderA);
    EXPECT_EQ(receiver(sliderA).selected, 0) << "no selection outside a mapping mode";

    // The group counter runs 1 for A and 2 for B, stays at 2 for the Shift-click on the button, is
    // untouched when A is deselected, then goes to 3 for the other button and 4 for the key area.
    panel->setMappingMode(1);
    click(sliderA);
    click(sliderB);
    click(buttonOn, kShiftClick);
    EXPECT_EQ(receiver(sliderA).group, 1);
    EXPECT_EQ(receiver(sliderB).group, 2);
    EXPECT_EQ(receiver(buttonOn).group, 2) << "Shift joins the previous click's group";
    // Deselecting keeps the number; the next plain click opens group 3.
    click(sliderA);
    // A second click on a selected receiver clears its selected flag but not its group, so group
    // alone does not tell whether a receiver is armed.
    EXPECT_EQ(receiver(sliderA).selected, 0);
    EXPECT_EQ(receiver(sliderA).group, 1);
    click(buttonOff);
    EXPECT_EQ(receiver(buttonOff).selected, 1);
    EXPECT_EQ(receiver(buttonOff).group, 3);
    // A click selects whatever lies under it, the part's area too, in any mode.
    Mouse::click(*panel, {20, 40});
    EXPECT_EQ(receiver(keys).selected, 1);
    EXPECT_EQ(receiver(keys).group, 4);

    // A Shift-click with no group yet opens group 1.
    panel->setMappingMode(0);
    // Leaving the mode and entering it again resets the counter, so the Shift-click that follows
    // finds no earlier group to join.
    panel->setMappingMode(1);
    click(sliderB, kShiftClick);
    EXPECT_EQ(receiver(sliderB).group, 1);
}

TEST_F(MidiLearn, TheBlinkTogglesEveryHalfSecondWhileAModeIsOnAndAsksForRepaints)
{
    panel->setMappingMode(1);
    // Waiting for on and then for off takes in at least one toggle each way, which is why at least
    // two repaint requests are expected afterwards.
    ASSERT_TRUE(waitUntil([this] { return panel->isBlinkOn(); }));
    ASSERT_TRUE(waitUntil([this] { return !panel->isBlinkOn(); }));
    EXPECT_GE(panel->repaintMessages, 2);
    panel->setMappingMode(0);
    // State and count are read after the mode has ended. The 1200 ms that follow would hold two
    // half-second ticks if the timer were still running.
    const bool state = panel->isBlinkOn();
    const int messages = panel->repaintMessages;
    pump(1200);
    EXPECT_EQ(panel->isBlinkOn(), state) << "the blink stops with the mode";
    EXPECT_EQ(panel->repaintMessages, messages);
}

// ---------------------------------------------------------------------------------------
// Learning controllers

TEST_F(MidiLearn, GroupsLearnTheControllersInTheOrderTheyMoved)
{
    // The bytes are the same in both rows; only the grouping differs, and with it the controller
    // that B learns.
    struct Case {
        const char* name;
        bool shift;
        int controllerOfB;
    };
    // Channel 4, controller 20 then controller 21, in one block.
    const Case cases[] = {{"two plain clicks", false, 21}, {"a plain click and a Shift-click", true, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous row taught the engine, so each row starts without learned
        // controllers.
        panel->clearAllMappedMidi();
        panel->setMappingMode(1);
        click(sliderA);
        click(sliderB, c.shift ? kShiftClick : juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        // 0xB4 is a control change on channel 4, counted from 0. With two groups, A takes
        // controller 20 and B the next one, 21. With Shift both are in group 1 and take 20, and no
        // group is left for 21.
        panel->feed({0xB4, 20, 10, 0xB4, 21, 11});
        for (int r : {sliderA, sliderB}) {
            EXPECT_EQ(receiver(r).selected, 0);
            // Binding disarms a receiver fully: the selection is cleared and the group goes back
            // to -1, unlike a deselecting click, which keeps the group.
            EXPECT_EQ(receiver(r).group, -1);
            EXPECT_EQ(receiver(r).learnedChannel, 4);
        }
        EXPECT_EQ(receiver(sliderA).learnedController, 20);
        EXPECT_EQ(receiver(sliderB).learnedController, c.controllerOfB);
        panel->setMappingMode(0);

        // What the engine does with the controllers now.
        rig.midi({0xB4, 20, 127});
        EXPECT_DOUBLE_EQ(rig.value(rig.controls[0]), 1.0);
        // Controller 20 at 127 gives 1.0. B follows it only when it shares A's group; otherwise it
        // still stands at 0.
        EXPECT_DOUBLE_EQ(rig.value(rig.controls[1]), c.shift ? 1.0 : 0.0);
        rig.midi({0xB4, 21, 64});
        // In the plain row 64 of 127 gives about 0.504. In the Shift row nothing listens to
        // controller 21, so B keeps the 1.0 it got from controller 20.
        EXPECT_NEAR(rig.value(rig.controls[1]), c.shift ? 1.0 : 64.0 / 127.0, 1e-6);
        EXPECT_DOUBLE_EQ(rig.value(rig.controls[0]), 1.0);
        rig.midi({0xB5, 20, 0});
        EXPECT_DOUBLE_EQ(rig.value(rig.controls[0]), 1.0) << "another channel moves nothing";
        // Both values return to 0, so that the next row's 1.0 can only come from its own
        // controller messages.
        rig.engine.setControlValue(rig.controls[0], 0.0);
        rig.engine.setControlValue(rig.controls[1], 0.0);
        // The block that bound the sliders started the learn hold. Without this wait the next
        // row's block would be ignored.
        panel->waitForHoldToEnd();
    }
}

TEST_F(MidiLearn, BlocksWithinTheHoldAreIgnoredAndShortBlocksLeaveReceiversWaiting)
{
    panel->setMappingMode(1);
    click(sliderA);
    click(sliderB);

    // Two blocks close together: the first binds A (B finds no unread bytes), the second
    // arrives within the hold and binds nothing.
    const uint8_t first[] = {0xB0, 30, 1};
    const uint8_t second[] = {0xB0, 31, 1};
    // Both blocks are handed over before waitUntil lets messages run, so the second is certain to
    // fall within the hold started by the first.
    panel->performMappingFromMidiData(first, 3);
    panel->performMappingFromMidiData(second, 3);
    // The handled count includes blocks that were ignored, so reaching 2 means the second block
    // has been looked at and not merely queued.
    ASSERT_TRUE(waitUntil([this] { return panel->getHandledBlockCount() == 2; }));
    EXPECT_EQ(receiver(sliderA).learnedController, 30);
    EXPECT_EQ(receiver(sliderB).selected, 1);
    EXPECT_EQ(receiver(sliderB).learnedController, -1);
    int32_t channel = -1;
    int32_t controller = -1;
    // The engine is asked as well as the receiver, since a mapping made there without a mark on
    // the receiver would still move the control.
    EXPECT_NE(rig.engine.findMidiMappingOfControl(rig.controls[1], &channel, &controller), kStatusDone);

    // After the hold: two bytes are too few, notes are no controller, and active sensing
    // is nothing; blocks that bind nothing start no hold of their own.
    panel->waitForHoldToEnd();
    // Channel and controller number have arrived but the value byte has not, and an incomplete
    // message must not bind.
    panel->feed({0xB0, 31});
    EXPECT_EQ(receiver(sliderB).selected, 1);
    EXPECT_FALSE(panel->isLearnHoldOn());
    panel->feed({0x90, 60, 100, 0x80, 60, 0});
    EXPECT_EQ(receiver(sliderB).selected, 1);
    EXPECT_FALSE(panel->isLearnHoldOn());
    panel->feed({0xFE});
    EXPECT_FALSE(panel->isLearnHoldOn());
    // The same controller with its value byte now binds at once, which also shows that none of the
    // blocks since the hold ended had started a new one.
    panel->feed({0xB0, 31, 5});
    EXPECT_EQ(receiver(sliderB).selected, 0);
    EXPECT_EQ(receiver(sliderB).learnedController, 31);
    EXPECT_EQ(rig.engine.findMidiMappingOfControl(rig.controls[1], &channel, &controller), kStatusDone);
    // The channel is the low half of the status byte: 0xB0 gives 0.
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(controller, 31);
}

TEST_F(MidiLearn, ControllerLearningLeavesKeyReceiversAloneAndKeyLearningControllers)
{
    panel->setMappingMode(1);
    Mouse::click(*panel, {20, 40});
    // The block carries a controller move and two notes, so it offers something to either mode.
    // Here the only armed receiver is the key area, which controller learning must pass over.
    panel->feed({0xB0, 40, 1, 0x90, 50, 100, 0x90, 55, 100});
    EXPECT_EQ(receiver(keys).selected, 1);
    EXPECT_FALSE(rig.listensToMidiKey(0, 50));

    // The switch also disarms the key area, so slider A is the only armed receiver when the same
    // block comes again.
    panel->setMappingMode(2);
    click(sliderA);
    panel->feed({0xB0, 40, 1, 0x90, 50, 100, 0x90, 55, 100});
    EXPECT_EQ(receiver(sliderA).selected, 1);
    EXPECT_EQ(receiver(sliderA).learnedController, -1);
}

TEST_F(MidiLearn, ABlockThatBindsNothingDoesNotHoldOffTheAnswerThatFollowsIt)
{
    // A keyboard that sends active sensing and clock ticks between the user's keys.
    panel->setMappingMode(2);
    Mouse::click(*panel, {20, 40});
    const uint8_t sensing[] = {0xFE};
    const uint8_t clock[] = {0xF8};
    const uint8_t knob[] = {0xB0, 1, 64};
    const uint8_t keysHeld[] = {0x90, 40, 100, 0x90, 52, 100};
    // The four blocks are queued back to back. Had one of the first three started a hold, the keys
    // in the last would fall within it and the zone would never be learned.
    panel->performMappingFromMidiData(sensing, 1);
    panel->performMappingFromMidiData(clock, 1);
    panel->performMappingFromMidiData(knob, 3);
    panel->performMappingFromMidiData(keysHeld, 6);
    ASSERT_TRUE(waitUntil([this] { return panel->getHandledBlockCount() == 4; }));
    EXPECT_EQ(receiver(keys).selected, 0);
    // The two held keys are the ends of the zone, 40 to 52, and both ends belong to it.
    EXPECT_TRUE(rig.listensToMidiKey(0, 40));
    EXPECT_TRUE(rig.listensToMidiKey(0, 52));
    EXPECT_TRUE(panel->isLearnHoldOn()) << "the block that bound the zone holds";
}

// ---------------------------------------------------------------------------------------
// Learning key zones

TEST_F(MidiLearn, KeyModeGivesThePartTheZonePlayed)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int channel;
        int low;
        int high;
    };
    // The low half of the status byte gives the channel: 0x92 is a note-on on channel 2, 0x85 a
    // note-off on channel 5. Two keys span a zone from 48 to 60; a single key gives a zone one key
    // wide, 64 to 64.
    const Case cases[] = {
        {"two keys held together", {0x92, 48, 100, 0x92, 60, 90}, 2, 48, 60},
        {"one key let go", {0x85, 64, 0}, 5, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the part off its keys first, because the loop below also checks that each key
        // outside the new zone is silent.
        ASSERT_EQ(rig.engine.unmapPartMidiKeys(rig.part), kStatusDone);
        panel->setMappingMode(2);
        Mouse::click(*panel, {20, 40});
        ASSERT_EQ(receiver(keys).selected, 1);
        panel->performMappingFromMidiData(c.block.data(), static_cast<int>(c.block.size()));
        // The selection is cleared when the zone is bound, so this waits for the binding itself
        // and not just for the block to be handled.
        ASSERT_TRUE(waitUntil([this] { return receiver(keys).selected == 0; }));
        for (int key = 0; key < 128; ++key)
            EXPECT_EQ(rig.listensToMidiKey(c.channel, key), key >= c.low && key <= c.high) << "key " << key;
        // The neighbouring channel is taken modulo 16 to stay within MIDI's channels 0 to 15; for
        // these rows it is 3 and 6.
        EXPECT_FALSE(rig.listensToMidiKey((c.channel + 1) % 16, c.low)) << "other channels stay unmapped";
        EXPECT_EQ(receiver(keys).learnedController, -1) << "a key zone makes no marker";
        panel->setMappingMode(0);
        panel->waitForHoldToEnd();
    }
}

// ---------------------------------------------------------------------------------------
// Removing

TEST_F(MidiLearn, RemoveAllMappedToThisUnbindsTheControllerAndFreesItsHostParameterSlot)
{
    panel->setMappingMode(1);
    click(sliderA);
    panel->feed({0xB0, 20, 1});
    ASSERT_EQ(receiver(sliderA).learnedController, 20);
    // The slot is bound in the engine directly, not through the panel's host parameter learning,
    // and removal by menu has to free it all the same.
    ASSERT_EQ(rig.engine.mapControlToParameter(5, rig.controls[0]), kStatusDone);
    ASSERT_EQ(rig.hostSlotOf(rig.controls[0]), 5);

    // Answers the popup menus from a queue and records each request, so the size of requests tells
    // how many menus were opened so far.
    ScriptedResponder responder;
    // Dismissed: everything stays.
    responder.thenMenuItem(0);
    Mouse::rightClick(*panel, panel->centreOf(sliderA));
    ASSERT_EQ(responder.requests.size(), 1u);
    {
        const auto& menu = responder.requests[0].menu;
        // The whole menu is copied out, so that an additional entry would fail the test as much as
        // a missing one.
        std::vector<std::pair<int, std::string>> items;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            items.push_back({it.getItem().itemID, it.getItem().text.toStdString()});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].first, 1);
        EXPECT_EQ(items[0].second, "remove all mapped to this");
    }
    EXPECT_EQ(receiver(sliderA).learnedController, 20);
    EXPECT_EQ(rig.hostSlotOf(rig.controls[0]), 5);

    // 1 is the id of the single entry found above, while 0 is what JUCE reports for a menu closed
    // without a choice.
    responder.thenMenuItem(1);
    Mouse::rightClick(*panel, panel->centreOf(sliderA));
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(receiver(sliderA).learnedChannel, -1);
    EXPECT_EQ(receiver(sliderA).learnedController, -1);
    EXPECT_EQ(receiver(sliderA).hostParameterIndex, -1);
    EXPECT_EQ(rig.hostSlotOf(rig.controls[0]), -1) << "the host parameter slot lets go of the control";
    // 0.25 differs from what either source would set, 1.0 from the controller at 127 and 0.75 from
    // the host parameter, so any remaining link would show.
    rig.engine.setControlValue(rig.controls[0], 0.25);
    rig.midi({0xB0, 20, 127});
    EXPECT_NEAR(rig.value(rig.controls[0]), 0.25, 1e-6) << "the controller no longer moves it";
    rig.engine.getParameterManager()->setParameterValue(5, 0.75);
    EXPECT_NEAR(rig.value(rig.controls[0]), 0.25, 1e-6) << "nor does the host parameter";

    // The part's area offers no menu in controller mode: there is nothing of it to remove.
    Mouse::rightClick(*panel, {20, 40});
    EXPECT_EQ(responder.requests.size(), 2u);
}

TEST_F(MidiLearn, RemoveAllMappedToThisInKeyModeTakesThePartOffEveryKey)
{
    // The part is mapped to the channel directly in the engine, so the removal must work for keys
    // that were never learned through the panel.
    ASSERT_EQ(rig.engine.mapPartKeysToMidiChannel(3, rig.part), kStatusDone);
    panel->setMappingMode(2);
    ScriptedResponder responder;
    responder.thenMenuItem(1);
    Mouse::rightClick(*panel, {20, 40});
    ASSERT_EQ(responder.requests.size(), 1u);
    for (int key : {0, 60, 126})
        EXPECT_FALSE(rig.listensToMidiKey(3, key)) << key;
    // Over a slider in key mode there is no key receiver, so no menu.
    Mouse::rightClick(*panel, panel->centreOf(sliderA));
    EXPECT_EQ(responder.requests.size(), 1u);
}

TEST_F(MidiLearn, ClearAllRemovesEveryMappingAndKeepsTheSelection)
{
    panel->setMappingMode(1);
    click(sliderA);
    click(sliderB);
    // A and B are in groups 1 and 2, so on channel 1 A learns controller 20 and B controller 21.
    panel->feed({0xB1, 20, 1, 0xB1, 21, 1});
    ASSERT_EQ(receiver(sliderB).learnedController, 21);
    // With the learned controllers, a host parameter slot and the part's keys, three kinds of
    // mapping exist, and one call has to remove them together.
    ASSERT_EQ(rig.engine.mapControlToParameter(7, rig.controls[1]), kStatusDone);
    ASSERT_EQ(rig.engine.mapPartKeysToMidiChannel(1, rig.part), kStatusDone);
    // Armed after the learning, this button is a selection still waiting for its controller when
    // everything is cleared. Groups 1 and 2 were used above, hence group 3.
    click(buttonOn);
    ASSERT_EQ(receiver(buttonOn).group, 3);

    panel->clearAllMappedMidi();
    for (int r : {sliderA, sliderB}) {
        EXPECT_EQ(receiver(r).learnedChannel, -1);
        EXPECT_EQ(receiver(r).learnedController, -1);
    }
    EXPECT_EQ(rig.hostSlotOf(rig.controls[1]), -1);
    EXPECT_FALSE(rig.listensToMidiKey(1, 60));
    // Either controller at 127 would drive its slider to 1.0 if a mapping had survived.
    rig.midi({0xB1, 20, 127, 0xB1, 21, 127});
    EXPECT_DOUBLE_EQ(rig.value(rig.controls[0]), 0.0);
    EXPECT_DOUBLE_EQ(rig.value(rig.controls[1]), 0.0);
    EXPECT_EQ(receiver(buttonOn).selected, 1) << "the selection stays";
    EXPECT_EQ(receiver(buttonOn).group, 3);
}

// ---------------------------------------------------------------------------------------
// Notes that learning swallows

TEST_F(MidiLearn, ReleasesThatArriveWhileMappingEndTheirNotes)
{
    // The part plays its continuous voice (PLAY): each release lets it rest on key 0, all
    // notes off too, which leaves the voice that PLAY started playing.
    struct Case {
        const char* name;
        std::vector<uint8_t> release;
    };
    // The rows are the ways a note can end in a MIDI stream. In the last one the note-off stands
    // between a controller, a clock tick and a pitch bend, so the scan must step over messages of
    // different lengths to find it.
    const Case cases[] = {
        {"note-off", {0x80, 64, 40}},
        {"note-on with velocity 0", {0x90, 64, 0}},
        {"all notes off", {0xB0, 123, 0}},
        {"a release among other messages", {0xB0, 7, 100, 0xF8, 0x80, 64, 0, 0xE0, 0, 64}},
    };
    ASSERT_EQ(rig.engine.mapPartKeysToMidiChannel(0, rig.part), kStatusDone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.midi({0x90, 64, 100});
        // The engine numbers its keys from 1, so MIDI note 64 is read back as 65.
        ASSERT_EQ(rig.voiceKey(), 65) << "the note sounds before mapping begins";
        // No receiver is selected, so nothing can be learned and no hold starts; the blocks below
        // are looked at only for the releases in them.
        panel->setMappingMode(2);
        // Notes played while mapping are the user's answer, not music.
        panel->feed({0x90, 70, 100});
        // Note 70 would read back as 71 if it had reached the engine.
        EXPECT_EQ(rig.voiceKey(), 65);
        // The count keeps growing from row to row, so the wait compares it with its value just
        // before this block and not with a fixed number.
        const int before = panel->getHandledBlockCount();
        panel->performMappingFromMidiData(c.release.data(), static_cast<int>(c.release.size()));
        ASSERT_TRUE(waitUntil([&] { return panel->getHandledBlockCount() > before; }));
        EXPECT_EQ(rig.voiceKey(), 0);
        panel->setMappingMode(0);
    }
}

TEST_F(MidiLearn, ABlockTheInboxHadNoRoomForSilencesThePartsRatherThanLeaveANoteHanging)
{
    // The part listens to every key of channel 0, so the note below sounds and its release would
    // be expected on that channel.
    ASSERT_EQ(rig.engine.mapPartKeysToMidiChannel(0, rig.part), kStatusDone);
    rig.midi({0x90, 64, 100});
    ASSERT_EQ(rig.voiceKey(), 65);
    panel->setMappingMode(1);
    // More blocks than the inbox holds, before the message thread looks.
    const uint8_t block[] = {0xB0, 1, 1};
    // The loop never lets messages run, so nothing is taken out of the inbox while it fills, and
    // the 8 blocks beyond its size find no room.
    for (int i = 0; i < QMMidiMappingComponent::kInboxBlocks + 8; ++i)
        panel->performMappingFromMidiData(block, 3);
    EXPECT_GT(panel->getDroppedBlockCount(), 0);
    ASSERT_TRUE(waitUntil([this] {
        // Each block is either handled or dropped, so the two counts must add up to the number
        // sent; a block lost without being counted would make this wait fail.
        return panel->getHandledBlockCount() + panel->getDroppedBlockCount() == QMMidiMappingComponent::kInboxBlocks + 8;
    }));
    pump(50);
    // The voice reads -1 here and not the 0 of an ordinary release: it has been stopped altogether
    // and is not resting. A dropped block may have held a release, and which note it would have
    // ended can no longer be known.
    EXPECT_EQ(rig.voiceKey(), -1) << "every part's notes were stopped";
}

// ---------------------------------------------------------------------------------------
// Snapshots

// Pixels of exactly this colour inside the area.
int countColour(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    // Clipping to the picture allows an area that reaches past its edge; one wholly outside counts
    // 0.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getARGB() == colour.getARGB())
                ++n;
    return n;
}

// Pixels of the title's translucent yellow over the dark ground: red and green alike and
// well above blue.
int countTitlePixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const auto p = image.getPixelAt(x, y);
            // A pixel of 200, 195, 90 counts: red and green differ by 5, and red is 110 above
            // blue. Greys fail the second test. The green and orange of the outlines fail the
            // first, with differences of 255 and 128.
            if (std::abs(p.getRed() - p.getGreen()) < 12 && p.getRed() > p.getBlue() + 40)
                ++n;
        }
    return n;
}

// The area where the pictures differ; empty when they are the same.
juce::Rectangle<int> differingArea(const juce::Image& a, const juce::Image& b)
{
    // The result is one bounding box, not a list of pixels: differences at (3, 4) and (10, 6) give
    // a box at (3, 4), 8 wide and 3 high. The loops follow the size of a, so both pictures should
    // be equally large.
    juce::Rectangle<int> area;
    bool any = false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                area = any ? area.getUnion(pixel) : pixel;
                any = true;
            }
    return area;
}

TEST_F(MidiLearn, SnapshotsOfTheOverlayTheBlinkAndTheMarks)
{
    // The bounds are taken once, before mapping begins, and serve for every picture below; nothing
    // in this test moves a control.
    const juce::Rectangle<int> boundsA = panel->getEffectiveBounds(sliderA);
    const juce::Rectangle<int> boundsB = panel->getEffectiveBounds(sliderB);
    const juce::Rectangle<int> boundsOn = panel->getEffectiveBounds(buttonOn);
    const juce::Rectangle<int> boundsOff = panel->getEffectiveBounds(buttonOff);
    const juce::Rectangle<int> title(5, 8, 146, panel->getHeight() - 16);
    ASSERT_EQ(panel->getTitleArea(), title);

    // The picture without an overlay is the reference for the later comparisons. It must not
    // contain the outline colours or title yellow itself, or the counts below would prove nothing.
    const juce::Image normal = snapshot(*panel, "normal");
    EXPECT_GT(distinctColours(normal), 4);
    EXPECT_EQ(countColour(normal, normal.getBounds(), kGreen), 0);
    EXPECT_EQ(countColour(normal, normal.getBounds(), kOrange), 0);
    EXPECT_EQ(countTitlePixels(normal, title), 0);

    panel->setMappingMode(1);
    // A and B form group 1 and the "on" button group 2. The "off" button stays unselected, to show
    // how a waiting receiver looks beside the armed ones.
    click(sliderA);
    click(sliderB, kShiftClick);
    click(buttonOn);
    // Each picture is taken right after a change of the blink, which leaves about half a second
    // before the colours turn again.
    ASSERT_TRUE(waitUntil([this] { return panel->isBlinkOn(); }));
    const juce::Image on = snapshot(*panel, "controller-blink-on");
    for (const auto& area : {boundsA, boundsB, boundsOn}) {
        EXPECT_TRUE(pixelNear(on, area.getX() + 1, area.getCentreY(), kGreen, 0));
        EXPECT_TRUE(pixelNear(on, area.getRight() - 2, area.getY() + 1, kGreen, 0));
    }
    // Being unselected, this receiver is orange in both halves of the blink; only selected ones
    // turn green.
    EXPECT_TRUE(pixelNear(on, boundsOff.getX() + 1, boundsOff.getCentreY(), kOrange, 0));
    // The group numbers in green inside the outlines ("1" twice, "2" once).
    for (const auto& area : {boundsA, boundsB, boundsOn})
        EXPECT_GT(countColour(on, area.reduced(4), kGreen), 4);
    EXPECT_EQ(countColour(on, boundsOff.reduced(4), kGreen), 0);
    // The part's area is no receiver of this mode: no outline there.
    EXPECT_FALSE(pixelNear(on, LearnPanel::keyArea().getX() + 1, 60, kOrange, 40));
    EXPECT_GT(countTitlePixels(on, title), 40) << "the mode's title";

    ASSERT_TRUE(waitUntil([this] { return !panel->isBlinkOn(); }));
    const juce::Image off = snapshot(*panel, "controller-blink-off");
    for (const auto& area : {boundsA, boundsB, boundsOn, boundsOff})
        EXPECT_TRUE(pixelNear(off, area.getX() + 1, area.getCentreY(), kOrange, 0));
    // In the off half the group numbers vanish together with the green outlines, so no green is
    // left anywhere.
    EXPECT_EQ(countColour(off, off.getBounds(), kGreen), 0);

    // A learned controller puts an "M" at the bottom of its control, in every mode: A and
    // B learned together (one group), the buttons nothing.
    panel->feed({0xB0, 20, 1});
    // One message is enough for both sliders because they share group 1. The button's group 2
    // finds no bytes left and learns nothing.
    ASSERT_EQ(receiver(sliderA).learnedController, 20);
    ASSERT_EQ(receiver(sliderB).learnedController, 20);
    panel->setMappingMode(0);
    const juce::Image marked = snapshot(*panel, "normal-with-M");
    const juce::Rectangle<int> changed = differingArea(normal, marked);
    EXPECT_TRUE(boundsA.getUnion(boundsB).contains(changed)) << "only over the sliders, not " << changed.toString();
    for (const auto& area : {boundsA, boundsB}) {
        // The clipped pictures start at 0, 0, so the mark is measured within its control. For
        // slider A, 240 by 26, it must begin below row 8, reach at least row 22 and be centred
        // within 2 pixels of 120.
        const juce::Rectangle<int> mark = differingArea(normal.getClippedImage(area), marked.getClippedImage(area));
        EXPECT_FALSE(mark.isEmpty()) << "an M over " << area.toString();
        EXPECT_GT(mark.getY(), area.getHeight() / 3) << "at the bottom";
        EXPECT_GE(mark.getBottom(), area.getHeight() - 4) << "down by the edge";
        EXPECT_NEAR(mark.getCentreX(), area.getWidth() / 2, 2) << "centred";
    }

    panel->clearAllMappedMidi();
    // The comparison is exact over the whole panel, so it also shows that the overlay left nothing
    // behind.
    EXPECT_TRUE(differingArea(normal, snapshot(*panel, "normal-cleared")).isEmpty()) << "the M is gone";

    // Key mode: only the part's area is outlined, selected in green without a number.
    panel->setMappingMode(2);
    Mouse::click(*panel, {20, 40});
    ASSERT_TRUE(waitUntil([this] { return panel->isBlinkOn(); }));
    const juce::Image keysOn = snapshot(*panel, "keys-blink-on");
    const auto keyArea = LearnPanel::keyArea();
    // (The title is drawn over the outline, so the outline is looked at off the text.)
    EXPECT_TRUE(pixelNear(keysOn, keyArea.getX() + 1, keyArea.getY() + 4, kGreen, 0));
    EXPECT_TRUE(pixelNear(keysOn, keyArea.getRight() - 2, keyArea.getBottom() - 4, kGreen, 0));
    // The area is shrunk by 3 to leave out the green outline itself; any green still found inside
    // would be a number.
    EXPECT_EQ(countColour(keysOn, keyArea.reduced(3), kGreen), 0) << "no group number in key mode";
    EXPECT_EQ(countColour(keysOn, boundsA, kOrange) + countColour(keysOn, boundsA, kGreen), 0);
    EXPECT_GT(countTitlePixels(keysOn, title), 40);
    panel->setMappingMode(0);
}

// ---------------------------------------------------------------------------------------
// Host parameters (plug-in builds)

TEST_F(MidiLearn, HostParameterLearningBindsArmedGroupsInOrderAndABoundControlJoinsFurtherSlots)
{
    // The return value is the number of controls bound by the call, so 0 means that the parameter
    // was not taken.
    EXPECT_EQ(panel->bindHostParameter(5), 0) << "nothing outside controller learning";

    panel->setMappingMode(1);
    click(sliderA);                // group 1
    click(sliderB);                // group 2
    click(buttonOn, kShiftClick);  // joins group 2
    Mouse::click(*panel, {20, 40}); // the key area: group 3, never a host parameter
    ASSERT_EQ(receiver(keys).selected, 1);

    // The lowest armed group is served first, which is group 1 with slider A alone.
    EXPECT_EQ(panel->bindHostParameter(20), 1);
    EXPECT_EQ(rig.engine.getParameterManager()->getControlsOfParameter(20), std::vector<uint16_t>{rig.controls[0]});
    EXPECT_EQ(receiver(sliderA).hostParameterIndex, 20);
    EXPECT_EQ(receiver(sliderA).selected, 0);

    EXPECT_EQ(panel->bindHostParameter(21), 2) << "the whole next group";
    EXPECT_EQ(rig.engine.getParameterManager()->getControlsOfParameter(21), (std::vector<uint16_t>{rig.controls[1], rig.controls[2]}));
    // Group 3 holds just the key area, which has no control to bind, so slot 22 stays empty and
    // the area stays armed.
    EXPECT_EQ(panel->bindHostParameter(22), 0) << "only the key area is left armed";
    EXPECT_TRUE(rig.engine.getParameterManager()->getControlsOfParameter(22).empty());
    EXPECT_EQ(receiver(keys).hostParameterIndex, -1);

    // Armed again, slider A joins slot 23 and stays on slot 20.
    click(sliderA);
    // Binding had disarmed slider A, so the click above selects it again. The count is 1 because
    // the key area, still armed, is passed over.
    EXPECT_EQ(panel->bindHostParameter(23), 1);
    EXPECT_EQ(rig.engine.getParameterManager()->getControlsOfParameter(23), std::vector<uint16_t>{rig.controls[0]});
    EXPECT_TRUE(rig.engine.getParameterManager()->isControlInParameter(rig.controls[0], 20));

    // Out of learning the slot drives its controls.
    panel->setMappingMode(0);
    // Slot 21 holds the second slider and the button that joined its group, so one value has to
    // reach both.
    ASSERT_EQ(rig.engine.getParameterManager()->setParameterValue(21, 0.75), quillmere::kStatusDone);
    rig.render();
    double value = 0.0;
    ASSERT_EQ(rig.engine.getControlValue(rig.controls[1], &value), quillmere::kStatusDone);
    EXPECT_NEAR(value, 0.75, 1e-6);
    ASSERT_EQ(rig.engine.getControlValue(rig.controls[2], &value), quillmere::kStatusDone);
    EXPECT_NEAR(value, 0.75, 1e-6);
}

} // namespace
