#include "ui/toolkit/QMImageButton.h"

namespace quillmere {

QMImageButton::QMImageButton(const juce::String& name) : juce::ImageButton(name) {}

QMImageButton::~QMImageButton() = default;

void QMImageButton::mouseDown(const juce::MouseEvent& e)
{
    otherButtonHeld = !e.mods.isLeftButtonDown();
    if (otherButtonHeld)
        buttonStateChanged(); // a focus gained with this press may have pressed it already
    if (auto* parent = getParentComponent()) {
        // The panel may rebuild its children in answer (a menu command, a MIDI-learn
        // mode): stop here when that took this button away.
        juce::Component::SafePointer<QMImageButton> self(this);
        parent->mouseDown(e.getEventRelativeTo(parent));
        if (self == nullptr)
            return;
    }
    if (!otherButtonHeld)
        juce::Button::mouseDown(e);
}

void QMImageButton::mouseUp(const juce::MouseEvent& e)
{
    otherButtonHeld = false;
    juce::Button::mouseUp(e);
}

void QMImageButton::buttonStateChanged()
{
    if (otherButtonHeld && getState() == buttonDown) {
        setState(isMouseOver() ? buttonOver : buttonNormal);
        return;
    }
    juce::ImageButton::buttonStateChanged();
}

} // namespace quillmere
