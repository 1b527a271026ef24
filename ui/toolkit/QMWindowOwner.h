#pragma once
// Tells the window system which window a window belongs to (on X11 its WM_TRANSIENT_FOR),
// so that a window manager keeps it above the window it belongs to, also when that window
// is raised by a click (a strip's picture pressed to drag it onto a population window that
// lies over the maximised main window) and also when the two are iconified together.
// Without a window system it does nothing. Message thread only.

namespace juce {
class Component;
}

namespace quillmere {

class QMWindowOwner {
public:
    // window: a component on the desktop; owner: any component whose top-level window the
    // window belongs to (null: it belongs to none). The top-level window of a component
    // embedded in another program's window (a plug-in's editor) is that program's window.
    static void belongTo(juce::Component& window, juce::Component* owner);

    // The window system's window that window is said to belong to; 0 when none (tests).
    static unsigned long ownerOf(juce::Component& window);
};

} // namespace quillmere
