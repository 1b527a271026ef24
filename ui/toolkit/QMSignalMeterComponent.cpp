#include "ui/toolkit/QMSignalMeterComponent.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/QMInterfaceLibGlobals.h"

namespace quillmere {

namespace {

constexpr int kRepaintMessage = 16409;

// One colour channel from a fraction of the way along a ramp, never beyond a byte: the
// top of a ramp (level at the end of the range) is the brightest colour, not a wrap to 0.
juce::uint8 channel(double base, double span, double fraction)
{
    if (!(fraction > 0.0)) // NaN or not above 0: the start of the ramp
        fraction = 0.0;
    fraction = std::min(fraction, 1.0);
    const double value = std::trunc(base + span * fraction);
    return static_cast<juce::uint8>(std::clamp(value, 0.0, 255.0));
}

// (level - from) / (to - from), taking an empty or reversed interval as already full.
double fractionOf(double levelToShow, double from, double to)
{
    return to > from ? (levelToShow - from) / (to - from) : 1.0;
}

} // namespace

QMSignalMeterComponent::QMSignalMeterComponent(int interval, int meterStyle, double high, double decay,
                                               QMFRange levelRange, double middle)
    : intervalMs(interval), style(meterStyle), middleThreshold(middle), highThreshold(high), peakDecay(decay),
      range(levelRange)
{
    setOpaque(false);
    meterImage = QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::meterRamp);
    startTimer(intervalMs);
}

QMSignalMeterComponent::~QMSignalMeterComponent()
{
    stopTimer();
}

bool QMSignalMeterComponent::setLevel(double v)
{
    if (std::isnan(v))
        return false;
    const double limited = std::clamp(v, 0.0, static_cast<double>(kLevelLimit));
    bool changed = false;
    if (limited > level) {
        level = limited;
        changed = true;
    }
    if (limited > peak) {
        peak = limited;
        changed = true;
    }
    if (changed)
        dirty = true;
    return changed;
}

void QMSignalMeterComponent::setLevelSource(LevelSource source, void* context, int a, int b, int c)
{
    levelSource = source;
    sourceContext = context;
    sourceA = a;
    sourceB = b;
    sourceC = c;
}

void QMSignalMeterComponent::setRunning(int state)
{
    if (state == 0)
        startTimer(intervalMs);
    else if (state == 1)
        stopTimer();
}

void QMSignalMeterComponent::timerCallback()
{
    // A change not painted yet is shown first; the source is asked again after the paint.
    if (dirty) {
        postCommandMessage(kRepaintMessage);
        return;
    }
    if (levelSource == nullptr)
        return;
    const double peakBefore = peak;
    peak *= peakDecay;
    const bool levelChanged = setLevel(levelSource(sourceContext, sourceA, sourceB, sourceC, 0));
    if (levelChanged || peak != peakBefore)
        postCommandMessage(kRepaintMessage);
}

juce::Colour QMSignalMeterComponent::lampColour(double levelToShow) const
{
    const double rangeEnd = range.start + range.extent;
    if (levelToShow > highThreshold) {
        const auto red = channel(128.0, 128.0, fractionOf(levelToShow, highThreshold, rangeEnd));
        return juce::Colour(red, static_cast<juce::uint8>(0), static_cast<juce::uint8>(0));
    }
    if (levelToShow > middleThreshold) {
        const auto yellow = channel(128.0, 128.0, fractionOf(levelToShow, middleThreshold, highThreshold));
        return juce::Colour(yellow, yellow, static_cast<juce::uint8>(0));
    }
    const auto green = channel(0.0, 255.0, fractionOf(levelToShow, 0.0, middleThreshold));
    return juce::Colour(static_cast<juce::uint8>(0), green, static_cast<juce::uint8>(0));
}

void QMSignalMeterComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    if (style == imageBar) {
        g.fillAll(juce::Colours::black);
        if (meterImage.isValid()) {
            const double hidden = std::max(1.0 - peak, 0.0);
            const double shown = std::min(peak, 1.0);
            const int imageWidth = meterImage.getWidth();
            const int imageHeight = meterImage.getHeight();
            g.drawImage(meterImage, 0, static_cast<int>(height * hidden), width, static_cast<int>(height * shown), 0,
                        static_cast<int>(imageHeight * hidden), imageWidth, static_cast<int>(imageHeight * shown));
        }
    } else if (style == colourLamp) {
        g.fillAll(lampColour(level));
    }
    // The highest level since the last paint has been shown; collect anew from here.
    dirty = false;
    level = 0.0;
}

void QMSignalMeterComponent::resized() {}

void QMSignalMeterComponent::handleCommandMessage(int commandId)
{
    if (commandId == kRepaintMessage)
        repaint();
}

} // namespace quillmere
