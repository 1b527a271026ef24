#pragma once
// Message thread only (the samples arrive through QMDataAnimator::pushData from any one
// producer thread).
//
// A scrolling envelope of a stream of 64-bit samples: each timer tick's frame becomes one
// column, its minimum and maximum, and the newest 64 columns are drawn from left (older)
// to right (newest) as a band filled between the two. Positive samples are drawn above
// the centre line and negative ones below it, as on an oscilloscope.

#include <array>

#include "ui/toolkit/QMDataAnimator.h"

namespace quillmere {

class QMWaveformDisplay : public QMDataAnimator {
public:
    static constexpr int kDisplayCount = 64;
    // Four columns more than are drawn: the lower edge runs past the left border, so the
    // band's closing line never shows.
    static constexpr int kRingSize = 68;
    // A full-scale sample reaches 60 % of the way from the centre line to the edge.
    static constexpr double kTraceScale = 0.6;

    QMWaveformDisplay();
    ~QMWaveformDisplay() override;

    // The samples' minimum and maximum become the next column (both 0 without samples).
    void consumeFrame(const void* bytes, int length) override;
    // As the animator's, and the band becomes flat.
    void setBufferAllocated(bool allocate) override;

    // The recorded pixel rows of entry index of the ring (upper edge, lower edge).
    double getUpperTrace(int index) const { return upperTrace[static_cast<size_t>(index)]; }
    double getLowerTrace(int index) const { return lowerTrace[static_cast<size_t>(index)]; }
    int getWriteIndex() const { return writeIndex; }
    double getCentreY() const { return centreY; }
    double getXStep() const { return xStep; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void resetTraces();

    int displayCount = kDisplayCount;
    int ringSize = kRingSize;
    std::array<double, kRingSize> upperTrace{};
    std::array<double, kRingSize> lowerTrace{};
    int writeIndex = 0;
    double centreY = 0.0;
    double xStep = 0.0;

    JUCE_DECLARE_NON_COPYABLE(QMWaveformDisplay)
};

} // namespace quillmere
