#pragma once
// Where windows may go on the screen: within the work area (the display's area less the
// panels and docks of the desktop) of the display that shows the most of them. A window
// that would open or grow beyond it, or whose saved place lies off the screens, is brought
// back whole onto that display. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMScreenArea {
public:
    // The work area of the display that holds the most of bounds (the nearest one when none
    // does); empty without a display.
    static juce::Rectangle<int> workAreaFor(juce::Rectangle<int> bounds);

    // bounds made no larger than that work area (never below minWidth x minHeight) and moved
    // the least so that the whole lies inside it. Without a display, bounds as they are.
    static juce::Rectangle<int> fitted(juce::Rectangle<int> bounds, int minWidth = 0, int minHeight = 0);
};

} // namespace quillmere
