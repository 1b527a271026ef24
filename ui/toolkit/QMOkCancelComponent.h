#pragma once
// The body of a modal dialog: the caller's content above a row of up to three buttons.
// A button ends the enclosing dialog window's modal state with its number (0 for the
// first text, 1 for the second, 2 for the third, whichever of them exist). The content
// stays the caller's: it is taken out, never deleted, when the body goes. Message thread
// only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMOkCancelComponent : public juce::Component, private juce::Button::Listener {
public:
    static constexpr int kButtonRowHeight = 30;
    static constexpr int kButtonHeight = 26;
    static constexpr int kButtonGap = 2;

    // One button for each text that is not empty, named and labelled with it.
    QMOkCancelComponent(const juce::String& text0, const juce::String& text1, const juce::String& text2);
    ~QMOkCancelComponent() override;

    void setContentComponent(juce::Component* content);
    // The button for text number index (0..2); null when that text was empty.
    juce::TextButton* getButton(int index) const;

    void resized() override;

private:
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<juce::TextButton> buttons[3];
    juce::Component::SafePointer<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE(QMOkCancelComponent)
};

} // namespace quillmere
