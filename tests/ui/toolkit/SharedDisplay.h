#pragma once
// Living with the other test programs on one display. They open windows at the top left
// (each taking the keyboard focus as it opens) and some move the pointer; a window opened
// or moved under the pointer is sent the pointer's real crossing and motion events, which
// JUCE takes as the user's. And JUCE reads the real pointer when it asks whether the mouse
// is over a component (a button re-checks that on its own timer, and lets go of a press
// when the pointer is elsewhere). The widget tests that click or type therefore
// - keep the pointer in the screen's bottom-right corner, where no test window opens,
//   while they are not clicking (each such test file moves it there in its fixture, which
//   also makes CTest run it alone among the programs that move the pointer),
// - move their window into the lower right quarter, away from the others' windows,
// - put the pointer where a button click happens,
// - hold the keyboard focus before every key, asking again while another window has it.

#include "support/UiTestSupport.h"

namespace velmora_ui_test {

// Where the pointer waits, and where the widget tests' windows go.
inline juce::Point<int> pointerParking()
{
    return {1275, 1019};
}
inline juce::Point<int> quietCorner()
{
    return {660, 480};
}

inline void moveToQuietCorner(TestWindow& window)
{
    window.host().setTopLeftPosition(quietCorner());
    waitUntil([&window] { return window.host().getScreenPosition() == quietCorner(); }, 5000);
    pump(20);
}

// A click with the real pointer at the same place.
inline void clickWithPointer(juce::Component& target, juce::Point<int> at,
                             juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    juce::Desktop::setMousePosition(target.localPointToGlobal(at));
    pump(5);
    Mouse::click(target, at, mods);
}

// True once target (or a child of it) holds the keyboard focus within this program.
inline bool holdFocus(juce::Component& target)
{
    return waitUntil([&target] {
        if (!target.hasKeyboardFocus(true))
            target.grabKeyboardFocus();
        return target.hasKeyboardFocus(true);
    });
}

// A key for target, sent while it holds the focus (a key sent while another program's
// window has it would go nowhere).
inline void pressWithFocus(juce::Component& target, const juce::KeyPress& key)
{
    if (!holdFocus(target))
        ADD_FAILURE() << "the keyboard focus never came back";
    Keys::press(target, key);
}

} // namespace velmora_ui_test
