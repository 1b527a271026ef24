#pragma once
// A one-line message shown over a view (the network view's "cannot connect" notes) that
// fades out on its own: full opacity at first, then a little less every 20 ms until it
// hides. It never takes the mouse, so clicks reach what lies below it. The owner makes it
// hidden, covering the area the text may use, and calls showAlert as often as needed.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMFadingTextAlert : public juce::Component {
public:
    static constexpr int kTickMs = 20;

    QMFadingTextAlert();
    ~QMFadingTextAlert() override;

    // Shows text in colour at once and fades it out over about durationMs; an alert
    // already fading starts again with the new text.
    void showAlert(const juce::String& text, juce::Colour colour, int durationMs);
    // One step of the fade (the fade timer calls it every 20 ms).
    void tick();

    const juce::String& getText() const { return text; }
    const juce::Font& getFont() const { return font; }
    juce::Colour getColour() const { return colour; }
    int getRemainingMs() const { return remainingMs; }
    bool isFading() const { return fadeTimer.isTimerRunning(); }

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void handleCommandMessage(int commandId) override;

private:
    class qm_fade_timer : public juce::Timer {
    public:
        explicit qm_fade_timer(QMFadingTextAlert& owner) : alert(owner) {}
        void timerCallback() override { alert.tick(); }

    private:
        QMFadingTextAlert& alert;
    };

    // The largest whole font height, from the component's height down, at which the text
    // fits the width on one line.
    void fitFont();

    juce::String text;
    juce::Font font;
    qm_fade_timer fadeTimer;
    int totalMs = 0;
    int remainingMs = 0;
    juce::Colour colour = juce::Colours::transparentBlack;

    JUCE_DECLARE_NON_COPYABLE(QMFadingTextAlert)
};

} // namespace quillmere
