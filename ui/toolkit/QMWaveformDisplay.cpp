#include "ui/toolkit/QMWaveformDisplay.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// Far beyond any sample: the starting points of the minimum and maximum search.
constexpr double kSearchStart = 10000000.0;
constexpr float kOutlineThickness = 1.0f;

} // namespace

QMWaveformDisplay::QMWaveformDisplay() = default;

QMWaveformDisplay::~QMWaveformDisplay()
{
    // No tick may reach consumeFrame of a display that is being taken apart.
    setAnimating(false);
}

void QMWaveformDisplay::resetTraces()
{
    upperTrace.fill(centreY);
    lowerTrace.fill(centreY);
}

void QMWaveformDisplay::setBufferAllocated(bool allocate)
{
    QMDataAnimator::setBufferAllocated(allocate);
    resetTraces();
}

void QMWaveformDisplay::resized()
{
    centreY = static_cast<double>(getHeight() / 2);
    xStep = static_cast<double>(getWidth()) / displayCount;
    resetTraces();
}

void QMWaveformDisplay::consumeFrame(const void* bytes, int length)
{
    double minimum = kSearchStart;
    double maximum = -kSearchStart;
    bool any = false;
    const auto* data = static_cast<const uint8_t*>(bytes);
    const int count = (data != nullptr && length > 0) ? length / 8 : 0;
    for (int i = 0; i < count; ++i) {
        // The ring hands out byte positions: no alignment to rely on.
        double sample;
        std::memcpy(&sample, data + 8 * i, sizeof sample);
        // A sample that is no finite number has no place on the screen; it would turn the
        // band into a path with infinite coordinates.
        if (!std::isfinite(sample))
            continue;
        any = true;
        if (sample < minimum)
            minimum = sample;
        if (sample > maximum)
            maximum = sample;
    }
    if (!any) {
        minimum = 0.0;
        maximum = 0.0;
    }
    // Screen rows grow downwards: the maximum gives the upper edge.
    upperTrace[static_cast<size_t>(writeIndex)] = centreY - centreY * kTraceScale * maximum;
    lowerTrace[static_cast<size_t>(writeIndex)] = centreY - centreY * kTraceScale * minimum;
    writeIndex = (writeIndex + 1) % ringSize;
    repaint();
}

void QMWaveformDisplay::paint(juce::Graphics& g)
{
    juce::Path band;
    int c = (writeIndex + (ringSize - displayCount)) % ringSize;
    double x = 0.0;
    band.startNewSubPath(0.0f, static_cast<float>(upperTrace[static_cast<size_t>(c)]));
    for (int i = 1; i < displayCount; ++i) {
        c = (c + 1) % ringSize;
        x += xStep;
        band.lineTo(static_cast<float>(x), static_cast<float>(upperTrace[static_cast<size_t>(c)]));
    }
    // Back along the lower edge through the whole ring, newest first; the oldest entries
    // fall left of the component.
    for (int i = 0; i < ringSize; ++i) {
        band.lineTo(static_cast<float>(x), static_cast<float>(lowerTrace[static_cast<size_t>(c)]));
        x -= xStep;
        c = (c + ringSize - 1) % ringSize;
    }
    band.closeSubPath();
    g.setColour(findColour(userSelectionColourId));
    g.fillPath(band);
    g.setColour(findColour(highlightEdgeColourId));
    g.strokePath(band, juce::PathStrokeType(kOutlineThickness));
}

} // namespace quillmere
