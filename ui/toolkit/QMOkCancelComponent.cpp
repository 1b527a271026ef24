/*
 * Lays a dialog's content above a row of equally wide buttons and turns a click into the dialog's
 * modal result. A button's slot is fixed by the position of its text, and the slot number is the
 * result, so an empty text leaves a null slot and later numbers do not shift. The layout skips
 * null slots, so the remaining buttons share the full width.
 */
#include "ui/toolkit/QMOkCancelComponent.h"

namespace quillmere {

QMOkCancelComponent::QMOkCancelComponent(const juce::String& text0, const juce::String& text1,
                                         const juce::String& text2)
{
    const juce::String* texts[3] = {&text0, &text1, &text2};
    for (int i = 0; i < 3; ++i) {
        if (texts[i]->isEmpty())
            continue;
        buttons[i] = std::make_unique<juce::TextButton>(*texts[i]);
        buttons[i]->setButtonText(*texts[i]);
        buttons[i]->addListener(this);
        addAndMakeVisible(*buttons[i]);
    }
}

QMOkCancelComponent::~QMOkCancelComponent()
{
    if (content != nullptr)
        removeChildComponent(content.getComponent());
}

void QMOkCancelComponent::setContentComponent(juce::Component* newContent)
{
    if (content != nullptr)
        removeChildComponent(content.getComponent());
    content = newContent;
    if (newContent != nullptr)
        addAndMakeVisible(newContent);
    // Swapping the content leaves this component's own size unchanged, so the layout is run by
    // hand.
    resized();
}

juce::TextButton* QMOkCancelComponent::getButton(int index) const
{
    return index >= 0 && index < 3 ? buttons[index].get() : nullptr;
}

void QMOkCancelComponent::resized()
{
    const int width = getWidth();
    const int rowY = getHeight() - kButtonRowHeight;
    if (content != nullptr)
        content->setBounds(0, 0, width, rowY);
    int count = 0;
    for (const auto& button : buttons)
        if (button != nullptr)
            ++count;
    if (count == 0)
        return; // a body of content only
    // One gap before each button and one after the last: width 300 with three buttons gives (300 -
    // 6 - 2) / 3 = 97, at x = 2, 101 and 200.
    const int buttonWidth = (width - kButtonGap * count - kButtonGap) / count;
    int x = kButtonGap;
    for (const auto& button : buttons) {
        if (button == nullptr)
            continue;
        button->setBounds(x, rowY, buttonWidth, kButtonHeight);
        x += buttonWidth + kButtonGap;
    }
}

void QMOkCancelComponent::buttonClicked(juce::Button* button)
{
    auto* dialog = findParentComponentOfClass<juce::DialogWindow>();
    if (dialog == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
        if (buttons[i].get() == button)
            dialog->exitModalState(i);
}

} // namespace quillmere
