#pragma once
// Whether an alert's text lies within its box, read from the box's picture: no glyph
// reaches the strip along the right edge that JUCE's alert keeps clear of text (a line that
// runs off the box crosses it before it is cut), and the picture holds as much ink as the
// same title and text drawn whole, each on one line of an image wide enough for it.
// Ink is counted on grey pixels only (black text on the grey box), so the coloured icon
// and the text drawn over it do not count.

#include <algorithm>
#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora_ui_test {

struct AlertTextInk {
    int darkInEdge = 0;     // pixels in the right edge strip darker than half the background
    double drawn = 0.0;     // ink in the box above its buttons
    double whole = 0.0;     // ink of the title and text drawn whole
    double share() const { return whole > 0.0 ? drawn / whole : 0.0; }
};

namespace alert_text_detail {

// How much darker than the background a grey pixel is (0 for coloured ones).
inline double inkOf(juce::Colour pixel, juce::Colour background)
{
    const int r = pixel.getRed(), g = pixel.getGreen(), b = pixel.getBlue();
    if (std::abs(r - g) > 6 || std::abs(g - b) > 6)
        return 0.0;
    const double level = (r + g + b) / 3.0;
    const double paper = (background.getRed() + background.getGreen() + background.getBlue()) / 3.0;
    return std::max(0.0, paper - level);
}

} // namespace alert_text_detail

// The message JUCE's alert shows, as the alert records it (its accessible description is
// its title, ". " and the message).
inline juce::String alertShownText(juce::AlertWindow& alert)
{
    return alert.getDescription().fromFirstOccurrenceOf(alert.getName() + ". ", false, false);
}

// picture: the alert as the screen shows it (its own bounds); the alert gives its title,
// text, colours, fonts and buttons.
inline AlertTextInk measureAlertText(juce::AlertWindow& alert, const juce::String& text, const juce::Image& picture)
{
    using alert_text_detail::inkOf;
    constexpr int kEdgeGap = 10; // JUCE's alert keeps its text this far from each side
    AlertTextInk ink;
    const juce::Colour background = alert.findColour(juce::AlertWindow::backgroundColourId);
    int buttonsTop = picture.getHeight();
    for (auto* child : alert.getChildren())
        if (dynamic_cast<juce::Button*>(child) != nullptr)
            buttonsTop = std::min(buttonsTop, child->getY());
    const int paperLevel = (background.getRed() + background.getGreen() + background.getBlue()) / 3;
    for (int y = 1; y < buttonsTop - 2 && y < picture.getHeight(); ++y)
        for (int x = 1; x < picture.getWidth() - 1; ++x) {
            const juce::Colour pixel = picture.getPixelAt(x, y);
            ink.drawn += inkOf(pixel, background);
            const int level = (pixel.getRed() + pixel.getGreen() + pixel.getBlue()) / 3;
            if (x >= picture.getWidth() - kEdgeGap + 2 && level < paperLevel / 2)
                ++ink.darkInEdge;
        }
    // The same strings, whole, in the alert's fonts and colours.
    juce::LookAndFeel& laf = alert.getLookAndFeel();
    const juce::Font titleFont = laf.getAlertWindowTitleFont(), messageFont = laf.getAlertWindowMessageFont();
    juce::StringArray lines{alert.getName()};
    lines.addLines(text);
    int width = 0;
    for (int i = 0; i < lines.size(); ++i)
        width = std::max(width, (i == 0 ? titleFont : messageFont).getStringWidth(lines[i]));
    const int lineHeight = static_cast<int>(titleFont.getHeight()) + 6;
    juce::Image whole(juce::Image::RGB, width + 20, lineHeight * (lines.size() + 1), false);
    {
        juce::Graphics g(whole);
        g.fillAll(background);
        g.setColour(alert.findColour(juce::AlertWindow::textColourId));
        for (int i = 0; i < lines.size(); ++i) {
            g.setFont(i == 0 ? titleFont : messageFont);
            g.drawSingleLineText(lines[i], 10, lineHeight * (i + 1));
        }
    }
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            ink.whole += inkOf(whole.getPixelAt(x, y), background);
    return ink;
}

} // namespace velmora_ui_test
