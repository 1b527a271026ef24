#pragma once
// The icon button of every window. A press is shown to the enclosing panel first (as
// the panel's own mouseDown, in its coordinates), so right-clicks reach the panel's
// pop-up menu or MIDI-learn handling; only the left button works the button itself.
// Images and their tinting are the caller's (juce::ImageButton::setImages). Message
// thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMImageButton : public juce::ImageButton {
public:
    explicit QMImageButton(const juce::String& name);
    ~QMImageButton() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    // While another button than the left one is held, the button never turns pressed:
    // juce::Button presses itself whenever some mouse button is down over it (on a drag,
    // on gaining the focus) and clicks when such a press is released.
    void buttonStateChanged() override;

private:
    bool otherButtonHeld = false;
};

} // namespace quillmere
