#pragma once
// The mouse editor of a breakpoint curve (the transfer curve of a shaper): points from the
// left edge to the right edge in ascending x, both coordinates normalised to 0..1 across
// the component, y growing upwards. A press on a point and a drag move it (the first point
// stays at x = 0, the last at x = 1, an interior one stays 0.001 clear of its neighbours);
// a double click removes an interior point or adds one where there is none, up to the
// editor's maximum. Message thread only.
//
// Transfer format, the same for setData and getData so that a curve read back is written
// back unchanged (little-endian): a 32-bit signed point count, then x and y as doubles for
// each point (count x 16 + 4 bytes). The third value of a point, its curve, is not carried
// and reads back as 0.

#include <cstdint>

#include "dsp/QMBreakPointEnv.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRange.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMDataEditor.h"

namespace quillmere {

class QMBreakpointEditor : public QMDataEditor {
public:
    // What the property sheet asks for: 16 points over 0..1 on both axes.
    static constexpr int kDefaultMaxPoints = 16;
    // A point near either edge is easier to catch: the pinned end points sit there.
    static constexpr double kEdgeHitRadius = 0.075;
    static constexpr double kHitRadius = 0.025;
    // An interior point keeps this far from its neighbours, so no two points share an x.
    static constexpr double kNeighbourGap = 0.001;

    // The curve (0, 0) - (1, 1). xRange and yRange only label the axes.
    QMBreakpointEditor(int maxPoints, QMFRange xRange, QMFRange yRange);
    ~QMBreakpointEditor() override;

    // Reads the transfer format. The count is cut to the points the bytes really hold and
    // to the maximum (the first ones are kept, as the engine keeps them); coordinates are
    // clamped into 0..1 (NaN gives 0) and the points sorted by x. Fewer than 4 bytes, or a
    // count below 1, leave the curve without points. Ends a drag in progress: the pressed
    // point may no longer exist.
    void setData(const void* bytes, int length) override;
    // The curve in the transfer format, in a block the editor owns, valid until the next
    // getData or the editor's end.
    void* getData(int* length) override;

    int getMaxPoints() const { return maxPoints; }
    const QMVector<QM3Point>& getPoints() const { return points; }
    bool isDragging() const { return dragging; }
    int getSelectedIndex() const { return selectedIndex; }
    // The interval the pressed point may move in horizontally.
    QMFRange getXLimit() const { return xLimit; }

    // The hit radius of a point at x.
    static double hitRadius(double x);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;

private:
    // The normalised point under a mouse position (curve 0).
    QM3Point pointAt(juce::Point<float> position) const;
    bool hits(int index, const QM3Point& at) const;
    // The user changed the curve: listeners are told (asynchronously) and the editor repaints.
    void changedByUser();

    QMFRange yRange;
    QMFRange xRange;
    QMVector<QM3Point> points;
    bool dragging = false;
    int selectedIndex = -1;
    QMFRange xLimit;
    QMFRange yLimit{0.0, 1.0};
    QMSmartPtr<QMDataBlock> transferBlock;
    int maxPoints;

    JUCE_DECLARE_NON_COPYABLE(QMBreakpointEditor)
};

} // namespace quillmere
