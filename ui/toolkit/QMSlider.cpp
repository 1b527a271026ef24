/*
 * Routes mouse input between a juce::Slider and its parent, draws a caption over the slider and
 * sizes text boxes to their values. mouseDown decides whether the slider takes a press, and
 * sliderTookPress carries that decision to the drag and the release. The caption and the wheel
 * both depend on where the pointer is: drawing the caption or a left press starts a 100 ms timer,
 * and its callback clears that state once the pointer has gone.
 */
#include "ui/toolkit/QMSlider.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// Where the overlay text sits: a 20-pixel band whose bottom is 5 pixels above the slider's.
constexpr int kOverlayBottomGap = 25;
constexpr int kOverlayHeight = 20;
// Values below 10 show this many decimals.
constexpr int kMostDecimals = 3;
// How often the pointer is looked for while the overlay is drawn or the slider is picked:
// the pace at which JUCE's desktop looks for pointer moves of its own.
constexpr int kPointerWatchMs = 100;

} // namespace

QMSlider::QMSlider(const juce::String& name) : juce::Slider(name)
{
    // The timer calls a plain function with a context pointer, so watchPointer is static and gets
    // this slider back through the context.
    pointerWatch.setCallback(&QMSlider::watchPointer, this);
}

QMSlider::~QMSlider() = default;

void QMSlider::setOverlayText(const juce::String& text)
{
    overlayText = text;
    // overlayDrawn matters when the new text is empty: isShowingOverlay is then false, yet the old
    // caption still has to be painted away.
    if (overlayDrawn || isShowingOverlay())
        repaint();
}

bool QMSlider::isShowingOverlay() const
{
    // false leaves child components out, so the pointer resting on the text box does not count as
    // over the slider.
    return overlayText.isNotEmpty() && isMouseOver(false);
}

void QMSlider::startWatchingPointer()
{
    if (!pointerWatch.isTimerRunning())
        pointerWatch.startTimer(kPointerWatchMs);
}

void QMSlider::watchPointer(void* context)
{
    auto* self = static_cast<QMSlider*>(context);
    if (self->isMouseOver(false))
        return;
    // The pointer has gone: ends the watch and drops the pick, as mouseExit does. A repaint is
    // needed only if the last paint left a caption behind.
    self->pointerWatch.stopTimer();
    self->pickedByPress = false;
    if (self->overlayDrawn)
        self->repaint();
}

int QMSlider::decimalsForRange(double minimum, double maximum)
{
    // The end further from zero decides: -200..50 is sized for 200.
    const double largest = std::max(std::abs(minimum), std::abs(maximum));
    // Below 1 the logarithm is negative (minus infinity at 0) and would ask for more than three
    // decimals.
    if (!std::isfinite(largest) || largest < 1.0)
        return kMostDecimals;
    // For 200, log10 is about 2.3 and its floor 2, which leaves 3 - 2 = 1 decimal; 20000 would
    // give -1, hence the max with 0.
    const int digitsAfterTheFirst = static_cast<int>(std::floor(std::log10(largest)));
    return std::max(0, kMostDecimals - digitsAfterTheFirst);
}

void QMSlider::fitValuesToTextBox()
{
    setNumDecimalPlacesToDisplay(
        std::min(getNumDecimalPlacesToDisplay(), decimalsForRange(getMinimum(), getMaximum())));
    // Must follow the decimals set above, because the measured texts are formatted with them.
    widenTextBoxToFit(*this);
}

void QMSlider::widenTextBoxToFit(juce::Slider& slider, const std::vector<double>& values)
{
    if (slider.getTextBoxPosition() == NoTextBox)
        return;
    // juce::Slider has no accessor for its text box, so the first Label among the children is
    // taken for it.
    juce::Label* box = nullptr;
    for (juce::Component* child : slider.getChildren())
        if ((box = dynamic_cast<juce::Label*>(child)) != nullptr)
            break;
    if (box == nullptr)
        return;
    juce::LookAndFeel& look = slider.getLookAndFeel();
    const juce::Font font = look.getLabelFont(*box);
    float widest = 0.0f;
    for (const double value : values.empty() ? std::vector<double>{slider.getMinimum(), slider.getMaximum()} : values)
        widest = std::max(widest, font.getStringWidthFloat(slider.getTextFromValue(value)));
    // Rounded up: a text 41.2 pixels wide needs 42, not 41, before the borders are added.
    const int needed = static_cast<int>(std::ceil(widest)) + look.getLabelBorderSize(*box).getLeftAndRight();
    // Only ever grows the box. The second argument is a read-only flag, hence the negation;
    // position and height go back unchanged.
    if (needed > slider.getTextBoxWidth())
        slider.setTextBoxStyle(slider.getTextBoxPosition(), !slider.isTextBoxEditable(), needed,
                               slider.getTextBoxHeight());
}

void QMSlider::mouseMove(const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent())
        parent->mouseMove(e.getEventRelativeTo(parent));
}

void QMSlider::mouseEnter(const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter(e);
    repaint();
}

void QMSlider::mouseExit(const juce::MouseEvent& e)
{
    juce::Slider::mouseExit(e);
    pickedByPress = false;
    pointerWatch.stopTimer();
    repaint();
}

void QMSlider::mouseDown(const juce::MouseEvent& e)
{
    // Cleared first, so that after a right press shown only to the parent the drag and the release
    // stay away from the slider.
    sliderTookPress = false;
    if (!forwardsMouseDown) {
        sliderTookPress = true;
        // Without forwarding the slider gets presses of any button, but only the left one picks
        // it; another button undoes an earlier pick.
        pickedByPress = e.mods.isLeftButtonDown();
        if (pickedByPress)
            startWatchingPointer();
        juce::Slider::mouseDown(e);
        return;
    }
    if (auto* parent = getParentComponent()) {
        // The panel may rebuild its controls in answer (a MIDI-learn mode, a menu
        // command): stop here when that took this slider away.
        juce::Component::SafePointer<QMSlider> self(this);
        parent->mouseDown(e.getEventRelativeTo(parent));
        if (self == nullptr)
            return;
    }
    if (e.mods.isLeftButtonDown()) {
        sliderTookPress = true;
        pickedByPress = true;
        startWatchingPointer();
        juce::Slider::mouseDown(e);
    }
}

void QMSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (sliderTookPress)
        juce::Slider::mouseDrag(e);
}

void QMSlider::mouseUp(const juce::MouseEvent& e)
{
    if (sliderTookPress)
        juce::Slider::mouseUp(e);
    sliderTookPress = false;
}

void QMSlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (sliderTookPress)
        juce::Slider::mouseDoubleClick(e);
}

double QMSlider::getValueFromText(const juce::String& text)
{
    const double value = juce::Slider::getValueFromText(text);
    if (onValueTyped)
        onValueTyped(text.trim(), value);
    return value;
}

bool QMSlider::isPicked() const
{
    return pickedByPress || hasKeyboardFocus(true);
}

void QMSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A slider that only passes under the pointer (the column scrolling, the pointer resting)
    // must not take the wheel: the user never meant to change it.
    if (isPicked())
        juce::Slider::mouseWheelMove(e, wheel);
    else
        juce::Component::mouseWheelMove(e, wheel);
}

void QMSlider::paint(juce::Graphics& g)
{
    juce::Slider::paint(g);
}

void QMSlider::paintOverChildren(juce::Graphics& g)
{
    // Remembers what is really on the screen, so that setOverlayText and watchPointer know when a
    // caption has to be painted away.
    overlayDrawn = isShowingOverlay();
    if (!overlayDrawn)
        return;
    startWatchingPointer();
    g.setColour(findColour(highlightEdgeColourId));
    g.drawText(overlayText, 0, getHeight() - kOverlayBottomGap, getWidth(), kOverlayHeight,
               juce::Justification::centred, false);
}

} // namespace quillmere
