/*
 * Keeps an alert's text, colour and time left together: showAlert resets all three, fits the font
 * and starts the timer, each tick turns the time left into the colour's alpha, and paint draws
 * with the font and colour these left behind.
 */
#include "ui/toolkit/QMFadingTextAlert.h"

#include <algorithm>

namespace quillmere {

namespace {

constexpr int kRepaintMessage = 16409;
// The smallest height the font search tries: below it no text is legible anyway, and a
// component too narrow for any text (width 0 included) ends the search there.
constexpr float kSmallestFontHeight = 1.0f;

} // namespace

QMFadingTextAlert::QMFadingTextAlert() : fadeTimer(*this) {}

QMFadingTextAlert::~QMFadingTextAlert()
{
    fadeTimer.stopTimer();
}

void QMFadingTextAlert::showAlert(const juce::String& newText, juce::Colour newColour, int durationMs)
{
    fadeTimer.stopTimer();
    setVisible(true);
    text = newText;
    colour = newColour;
    totalMs = durationMs;
    remainingMs = durationMs;
    fadeTimer.startTimer(kTickMs);
    fitFont();
    postCommandMessage(kRepaintMessage);
}

void QMFadingTextAlert::fitFont()
{
    float height = std::max(kSmallestFontHeight, static_cast<float>(getHeight()));
    font.setHeight(height);
    const float width = static_cast<float>(getWidth());
    // Text exactly as wide as the component still fits, as only a greater width shrinks the font.
    while (height > kSmallestFontHeight && font.getStringWidthFloat(text) > width) {
        height -= 1.0f;
        font.setHeight(height);
    }
}

void QMFadingTextAlert::tick()
{
    if (remainingMs < 1) {
        fadeTimer.stopTimer();
        setVisible(false);
        return;
    }
    // Alpha comes from the time left before this step: 100 ms gives 1.0, 0.8, 0.6, 0.4, 0.2, then
    // the sixth tick hides. A duration below 1 never reaches this division.
    colour = colour.withAlpha(static_cast<float>(remainingMs) / static_cast<float>(totalMs));
    remainingMs -= kTickMs;
    repaint();
}

bool QMFadingTextAlert::hitTest(int, int)
{
    return false;
}

void QMFadingTextAlert::paint(juce::Graphics& g)
{
    g.setFont(font);
    g.setColour(colour);
    g.drawFittedText(text, getLocalBounds(), juce::Justification::centred, 1);
}

void QMFadingTextAlert::handleCommandMessage(int commandId)
{
    if (commandId == kRepaintMessage)
        repaint();
}

} // namespace quillmere
