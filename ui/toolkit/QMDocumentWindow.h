#pragma once
// The top-level window that the patch editor, the population windows and other panels
// open in. Its owner (not owned, may be null) hears of it through command messages: 16450
// when the window becomes active or inactive, and 16419 when its close button was pressed,
// after the window's children were sent 16418 (so a panel can save or stop first); the
// owner then deletes the window. A window made without an owner deletes itself after its
// children's messages were delivered: it must then have been made with new and be owned by
// nobody; one whose owner was deleted before it only hides. A window set to hide on close
// only hides and is shown again later.
// Shown, a window lies whole within the screen's work area, and one with an owner belongs to
// the owner's top-level window (the window manager keeps it above that window). JUCE is
// told so too: when that window is brought to the front, the windows that belong to it are
// put back above it in JUCE's order of desktop windows, the order a drag and drop looks
// for its target in; else a drop onto a population window lying over the maximised main
// window, which the press that started the drag brought to the front, lands on the main
// window beneath.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMDocumentWindow : public juce::DocumentWindow, private juce::ComponentListener {
public:
    static constexpr int kChildClosingMessage = 16418;
    static constexpr int kOwnerClosingMessage = 16419;
    static constexpr int kActiveStateMessage = 16450;

    // On the desktop (not yet visible) with all three title-bar buttons, the title on the
    // left and the maker's logo as title-bar icon; opaque green until the first
    // look-and-feel change gives it the scheme's title-bar colour.
    QMDocumentWindow(const juce::String& title, juce::Component* owner);
    ~QMDocumentWindow() override;

    void setHideOnClose() { hideOnClose = true; }
    bool isClosed() const { return closed; }
    // The owner kept the window after all (its content's question about unsaved work was
    // cancelled): it is no longer closed, and its next close button press asks again.
    void keepOpen() { closed = false; }
    juce::Component* getOwner() const { return owner.getComponent(); }

    // The title-bar icon: the coloured logo fitted into 190 x 40 pixels.
    static juce::Image createTitleBarIcon();

    void lookAndFeelChanged() override;
    void activeWindowStatusChanged() override;
    void closeButtonPressed() override;
    void resized() override;
    void setVisible(bool shouldBeVisible) override;

private:
    void componentBroughtToFront(juce::Component& component) override;
    // Hears whether window, the owner's top-level window (null: none), is brought to the front.
    void followOwnerWindow(juce::Component* window);

    // Not owned; held safely, so an owner deleted before its window is never posted to.
    juce::Component::SafePointer<juce::Component> owner;
    // The owner's top-level window while this window is shown; listened to.
    juce::Component::SafePointer<juce::Component> ownerWindow;
    // Made with an owner: never deletes itself, even when that owner has gone.
    bool hadOwner;
    bool hideOnClose = false;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE(QMDocumentWindow)
};

} // namespace quillmere
