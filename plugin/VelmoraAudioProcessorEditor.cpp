/*
 * Shows a borrowed component and lets its size drive the window's, both when resized and when the
 * component's size message arrives.
 */
#include "plugin/VelmoraAudioProcessorEditor.h"

namespace quillmere {

VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor(juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor)
{
    setOpaque(true);
    setSize(400, 300);
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    if (content != nullptr)
        removeChildComponent(content);
}

void VelmoraAudioProcessorEditor::setContent(juce::Component* component)
{
    if (content != nullptr)
        removeChildComponent(content);
    content = component;
    if (content != nullptr) {
        // addChildComponent leaves visibility as it is, so it is set here.
        content->setVisible(true);
        addChildComponent(content);
    }
}

void VelmoraAudioProcessorEditor::resized()
{
    if (content == nullptr)
        return;
    const int width = content->getWidth();
    const int height = content->getHeight();
    // setSize leads back into resized; the second pass finds equal sizes and stops. An empty
    // content never shrinks the window to nothing.
    if (width != 0 && height != 0 && (width != getWidth() || height != getHeight())) {
        content->setTopLeftPosition(0, 0);
        setSize(width, height);
    }
}

void VelmoraAudioProcessorEditor::handleCommandMessage(int commandId)
{
    if (commandId == kContentResizedMessage)
        resized();
}

} // namespace quillmere
