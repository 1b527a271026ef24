#pragma once
// The slider of the panels. Mouse moves and (by default) presses are shown to the parent
// first, in the parent's coordinates, so a panel sees them for its own pop-up menu or
// MIDI-learn handling; only a left press works the slider itself. While the mouse is over
// it, the slider shows an overlay text (a caption such as the control's name) near its
// bottom. The mouse wheel works the slider only once the user has picked it (a left press
// on it, the pointer still over it, or the keyboard focus on it or its text box); otherwise
// it goes to the parents, so a column of panels scrolls past its sliders without changing
// them. Whether the pointer is over the slider is JUCE's live answer, not a flag kept from
// enter and exit events: the window is not told of every way a pointer leaves (another
// program holding the pointer as it moves off, the window minimised under it and brought
// back once it is elsewhere), and a caption drawn on a flag that missed the exit would stay
// on the screen.
// Message thread only.

#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMTimer.h"

namespace quillmere {

class QMSlider : public juce::Slider {
public:
    explicit QMSlider(const juce::String& name);
    ~QMSlider() override;

    void setOverlayText(const juce::String& text);
    // Makes every value of the range fit the text box: values get the decimals the range
    // calls for (about four significant digits; never more than the interval gives), and
    // the box grows until the widest of them fits inside its borders. Called once the range
    // and the text box style are set; the box keeps its width through look-and-feel changes.
    void fitValuesToTextBox();
    // Decimals for values of that range: three for values below 10, one fewer for each
    // further digit before the point, none from 1000 on.
    static int decimalsForRange(double minimum, double maximum);
    // Grows the slider's text box (of any slider) until the text of the widest of the values
    // fits inside the box's borders in the box's font. Without values: the range's ends,
    // which have the most digits and the sign.
    static void widenTextBoxToFit(juce::Slider& slider, const std::vector<double>& values = {});
    const juce::String& getOverlayText() const { return overlayText; }
    // Whether presses go to the parent before the slider (true at construction).
    void setForwardsMouseDown(bool shouldForward) { forwardsMouseDown = shouldForward; }
    // Whether the overlay text is shown: there is one and the pointer is over the slider.
    bool isShowingOverlay() const;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    // Passed to the slider only for a press it took: juce::Slider keeps the drag state of
    // its last press, so a right drag after a left one would move the value.
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // Reads a value typed into the text box, and tells onValueTyped of it first (the slider
    // then takes it, or the nearest end of its range for one outside).
    double getValueFromText(const juce::String& text) override;
    // Told the text typed and the value read from it.
    std::function<void(const juce::String& typed, double value)> onValueTyped;
    // Whether the wheel works the slider now (see above).
    bool isPicked() const;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;

private:
    // While the overlay is drawn or a press has picked the slider: looks whether the pointer
    // has left without the window being told, and then acts as on an exit.
    static void watchPointer(void* context);
    void startWatchingPointer();

    bool forwardsMouseDown = true;
    juce::String overlayText;
    // Whether the last paint drew the overlay text.
    bool overlayDrawn = false;
    bool sliderTookPress = false;
    // A left press on the slider, until the pointer leaves it.
    bool pickedByPress = false;
    QMTimer pointerWatch;

    JUCE_DECLARE_NON_COPYABLE(QMSlider)
};

} // namespace quillmere
