#pragma once
// A level meter that polls its level on a timer, in one of two styles: an image bar (the
// meter ramp, icon 4, shown from the bottom up to the peak) or a colour lamp (one colour
// for the whole meter: green up to the middle threshold, yellow towards the high
// threshold, red above it). Levels come from setLevel or from a level source the timer
// asks; between two paints the meter keeps the highest level it was given, and the peak
// falls by the decay factor on each poll. Message thread only: a level source runs on the
// message thread and reads whatever the engine published.

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRange.h"

namespace quillmere {

class QMSignalMeterComponent : public juce::Component, private juce::Timer {
public:
    enum Style { imageBar = 1, colourLamp = 2 };
    // Answers the level to show; the last integer is always 0.
    using LevelSource = double (*)(void* context, int a, int b, int c, int d);

    // The meter starts polling at once.
    QMSignalMeterComponent(int intervalMs, int style, double highThreshold, double peakDecay, QMFRange range,
                           double middleThreshold);
    ~QMSignalMeterComponent() override;

    // Takes v (NaN is ignored, the rest limited to 0..1.2) when it exceeds the level or the
    // peak; answers whether either changed.
    bool setLevel(double v);
    void setLevelSource(LevelSource source, void* context, int a, int b, int c);
    // 0 starts polling, 1 stops it; other values change nothing.
    void setRunning(int state);

    double getLevel() const { return level; }
    double getPeak() const { return peak; }
    bool isDirty() const { return dirty; }
    // The lamp colour for a level (the colour-lamp style fills the whole meter with it).
    juce::Colour lampColour(double levelToShow) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;

    // The highest level shown: a little headroom above full scale.
    static constexpr float kLevelLimit = 1.2f;

private:
    void timerCallback() override;

    int intervalMs;
    int style;
    double level = 0.0;
    double peak = 0.0;
    double middleThreshold;
    double highThreshold;
    double peakDecay;
    QMFRange range;
    LevelSource levelSource = nullptr;
    void* sourceContext = nullptr;
    int sourceA = 0;
    int sourceB = 0;
    int sourceC = 0;
    bool dirty = false;
    juce::Image meterImage;

    JUCE_DECLARE_NON_COPYABLE(QMSignalMeterComponent)
};

} // namespace quillmere
