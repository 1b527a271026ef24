/*
 * Fits a window's rectangle into the usable area of one display. The size is settled first,
 * because the limits on the position depend on the final width and height.
 */
#include "ui/toolkit/QMScreenArea.h"

namespace quillmere {

juce::Rectangle<int> QMScreenArea::workAreaFor(juce::Rectangle<int> bounds)
{
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty())
        return {};
    // JUCE's choice: the display with the largest overlap, or the nearest to the centre.
    const juce::Displays::Display* display = displays.getDisplayForRect(bounds);
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

juce::Rectangle<int> QMScreenArea::fitted(juce::Rectangle<int> bounds, int minWidth, int minHeight)
{
    const juce::Rectangle<int> area = workAreaFor(bounds);
    if (area.isEmpty())
        return bounds;
    const int width = juce::jmax(minWidth, juce::jmin(bounds.getWidth(), area.getWidth()));
    const int height = juce::jmax(minHeight, juce::jmin(bounds.getHeight(), area.getHeight()));
    // The left edge is applied last, so it wins when minWidth exceeds the area. In an area from 0
    // to 1920, x 1800 with width 400 becomes 1520.
    const int x = juce::jmax(area.getX(), juce::jmin(bounds.getX(), area.getRight() - width));
    const int y = juce::jmax(area.getY(), juce::jmin(bounds.getY(), area.getBottom() - height));
    return {x, y, width, height};
}

} // namespace quillmere
