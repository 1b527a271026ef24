#pragma once
// The plug-in's window content: shows the processor's component and never owns it, so
// closing the editor leaves the engines, windows and settings of the processor as they are.
// Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillmere {

class VelmoraAudioProcessorEditor : public juce::AudioProcessorEditor {
public:
    static constexpr int kContentWidth = 1024;
    static constexpr int kContentHeight = 650;
    // The main component posts this to its parent after changing its own size.
    static constexpr int kContentResizedMessage = 16407;

    explicit VelmoraAudioProcessorEditor(juce::AudioProcessor& processor);
    // Takes the content out again without deleting it.
    ~VelmoraAudioProcessorEditor() override;

    // The component to show (not owned); made visible and added as a child.
    void setContent(juce::Component* component);
    juce::Component* getContent() const { return content; }

    // The content decides the window's size: a content of another, non-empty size is
    // followed.
    void resized() override;
    void handleCommandMessage(int commandId) override;
    void paint(juce::Graphics&) override {}

private:
    juce::Component* content = nullptr;
};

} // namespace quillmere
