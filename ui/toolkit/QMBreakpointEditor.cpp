/*
 * Lets the mouse edit a curve and converts that curve to and from a byte block. Points are kept in
 * ascending x with y growing upwards: setData sorts what it loads, and the mouse edits preserve
 * the order through the limits fixed by a press and the slot chosen for an insert. Drags write
 * only to the point that a press selected, until the release or a reload ends them. User edits
 * notify the listeners, whereas setData only repaints. Repaints travel as a posted command that
 * handleCommandMessage turns into a refresh.
 */
#include "ui/toolkit/QMBreakpointEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/QMDspBase.h"

namespace quillmere {

namespace {

constexpr int kCountBytes = 4;
constexpr int kPointBytes = 16;

// Drawing of the editor, in pixels.
constexpr float kCornerSize = 5.0f;
constexpr float kAxisInset = 2.0f;
constexpr float kArrowLineThickness = 1.0f;
constexpr float kArrowheadWidth = 4.0f;
constexpr float kArrowheadLength = 12.0f;
constexpr int kLabelWidth = 30;
constexpr int kLabelHeight = 8;
constexpr int kLabelInset = 5;
constexpr int kLowerLabelOffset = 12;
constexpr float kCurveThickness = 1.0f;
constexpr float kPointDiameter = 10.0f;
const juce::Colour kBackground(0xFF000000);
const juce::Colour kAxes(0xFF0000FF);
const juce::Colour kCurve(0xFFFFFFFF);

// The byte order is settled while the integer is read; memcpy then carries the bit pattern into
// the double unchanged, without treating one type's storage as the other.
double readDouble(const uint8_t* at)
{
    const uint64_t bits = juce::ByteOrder::littleEndianInt64(at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Shifting out the lowest byte first gives the same output on hosts of either byte order: a count
// of 2 in 4 bytes becomes 02 00 00 00.
void writeLittleEndian(uint8_t* at, uint64_t bits, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void writeDouble(uint8_t* at, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeLittleEndian(at, bits, 8);
}

} // namespace

QMBreakpointEditor::QMBreakpointEditor(int maxPoints, QMFRange xRange, QMFRange yRange)
    : yRange(yRange), xRange(xRange), maxPoints(maxPoints)
{
    points.add({0.0, 0.0, 0.0});
    points.add({1.0, 1.0, 0.0});
}

QMBreakpointEditor::~QMBreakpointEditor() = default;

// A point at x = 0.05 or 0.95 gets the radius 0.075, one at 0.5 gets 0.025.
double QMBreakpointEditor::hitRadius(double x)
{
    return (x < kEdgeHitRadius || x > 1.0 - kEdgeHitRadius) ? kEdgeHitRadius : kHitRadius;
}

void QMBreakpointEditor::setData(const void* bytes, int length)
{
    // Whatever was pressed belongs to the curve being replaced; a drag that went on would
    // write to a point that is gone (or to one past the end, growing the curve).
    dragging = false;
    selectedIndex = -1;

    points.clear();
    if (bytes != nullptr && length >= kCountBytes) {
        const auto* data = static_cast<const uint8_t*>(bytes);
        const int32_t stated = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(data));
        const int held = (length - kCountBytes) / kPointBytes;
        // The division above drops a partial record: 40 bytes hold (40 - 4) / 16 = 2 points, so a
        // stated count of 5 is cut to 2. A negative count or maximum acts as 0.
        const int count = std::min({static_cast<int>(std::max<int32_t>(stated, 0)), held, std::max(maxPoints, 0)});
        for (int i = 0; i < count; ++i) {
            const uint8_t* at = data + kCountBytes + i * kPointBytes;
            // Clamping has to come before the sort, because a NaN coordinate would break the
            // ordering that the comparison must provide.
            points.add({clampDouble(readDouble(at), 0.0, 1.0), clampDouble(readDouble(at + 8), yLimit.start,
                                                                           yLimit.start + yLimit.extent),
                        0.0});
        }
        // Stable, so points at one x keep the order they came in.
        std::stable_sort(points.begin(), points.end(),
                         [](const QM3Point& a, const QM3Point& b) { return a.x < b.x; });
    }
    postCommandMessage(kRepaintCommand);
}

void* QMBreakpointEditor::getData(int* length)
{
    const int count = points.count();
    const int32_t required = kCountBytes + count * kPointBytes;
    // The block is kept while the size stays the same and replaced when the point count changes,
    // as from 36 bytes for two points to 52 for three.
    if (transferBlock.isNull() || transferBlock->getTotalLength() != required)
        transferBlock = QMSmartPtr<QMDataBlock>(new QMDataBlock(required));
    uint8_t* out = transferBlock->getBuffer(required);
    writeLittleEndian(out, static_cast<uint32_t>(count), kCountBytes);
    for (int i = 0; i < count; ++i) {
        uint8_t* at = out + kCountBytes + i * kPointBytes;
        writeDouble(at, points[i].x);
        writeDouble(at + 8, points[i].y);
    }
    if (length != nullptr)
        *length = required;
    return out;
}

// In a component 200 pixels high, a mouse y of 50 gives 1 - 50 / 200 = 0.75. A component without
// size gives 0 instead of dividing by zero. The result is not clamped, so a drag beyond the border
// yields values outside 0..1.
QM3Point QMBreakpointEditor::pointAt(juce::Point<float> position) const
{
    const double w = getWidth();
    const double h = getHeight();
    QM3Point p;
    p.x = w > 0.0 ? position.x / w : 0.0;
    p.y = h > 0.0 ? 1.0 - position.y / h : 0.0;
    return p;
}

// The distance is measured in normalised units, so the catch area stretches with the component: at
// 400 x 100 pixels, a radius of 0.025 reaches 10 pixels sideways but 2.5 up or down.
bool QMBreakpointEditor::hits(int index, const QM3Point& at) const
{
    const QM3Point& p = points[index];
    const double dx = at.x - p.x;
    const double dy = at.y - p.y;
    const double dz = at.z - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) < hitRadius(p.x);
}

// Where catch areas overlap, the point with the lowest index wins.
void QMBreakpointEditor::mouseDown(const juce::MouseEvent& e)
{
    const QM3Point at = pointAt(e.position);
    const int count = points.count();
    for (int i = 0; i < count; ++i) {
        if (!hits(i, at))
            continue;
        selectedIndex = i;
        dragging = true;
        const double x = points[i].x;
        if (i == 0) {
            xLimit = QMFRange(0.0, 0.0);
        } else if (i == count - 1) {
            xLimit = QMFRange(1.0, 1.0);
        } else {
            // With neighbours at 0.4 and 0.6 the point may move from 0.401 to 0.599. The limits
            // stay valid for the whole drag, since only the pressed point moves.
            const double lo = points[i - 1].x + kNeighbourGap;
            const double hi = points[i + 1].x - kNeighbourGap;
            // Neighbours closer than two gaps leave no room: the point then moves only
            // vertically instead of jumping past one of them.
            xLimit = lo <= hi ? QMFRange(lo, hi) : QMFRange(x, x);
        }
        return;
    }
}

void QMBreakpointEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging || selectedIndex < 0 || selectedIndex >= points.count())
        return;
    const QM3Point at = pointAt(e.position);
    const double x = clampDouble(at.x, xLimit.start, xLimit.start + xLimit.extent);
    const double y = clampDouble(at.y, yLimit.start, yLimit.start + yLimit.extent);
    points[selectedIndex] = {x, y, 0.0};
    changedByUser();
}

// The selected index stays set after the release, so dragging is what tells mouseDrag whether it
// may write.
void QMBreakpointEditor::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
}

void QMBreakpointEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    const QM3Point at = pointAt(e.position);
    bool removed = false;
    // The end points are never removed: the curve always spans the whole input.
    for (int i = points.count() - 2; i >= 1; --i) {
        if (hits(i, at)) {
            points.removeAt(i);
            removed = true;
            break;
        }
    }
    if (!removed && points.count() < maxPoints) {
        int insertAt = 0;
        // Finds the last point left of the click. With points at 0, 0.5 and 1, a click at 0.3
        // gives slot 1; the new point is appended at index 3 and swapped down twice, which leaves
        // the others in order.
        for (int i = points.count() - 1; i >= 0; --i) {
            if (points[i].x < at.x) {
                insertAt = i + 1;
                break;
            }
        }
        points.add(at);
        for (int i = points.count() - 1; i > insertAt; --i)
            points.swapItems(i, i - 1);
    }
    // The pressed point of the click before may have been removed or shifted.
    dragging = false;
    selectedIndex = -1;
    changedByUser();
}

void QMBreakpointEditor::changedByUser()
{
    notifyListeners();
    postCommandMessage(kRepaintCommand);
}

void QMBreakpointEditor::resized()
{
    postCommandMessage(kRepaintCommand);
}

void QMBreakpointEditor::handleCommandMessage(int commandId)
{
    if (commandId == kRepaintCommand)
        refresh();
}

void QMBreakpointEditor::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    g.setColour(kBackground);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, kCornerSize);

    g.setColour(kAxes);
    g.drawArrow(juce::Line<float>(kAxisInset, h, kAxisInset, 0.0f), kArrowLineThickness, kArrowheadWidth,
                kArrowheadLength);
    g.drawArrow(juce::Line<float>(0.0f, h - kAxisInset, w, h - kAxisInset), kArrowLineThickness, kArrowheadWidth,
                kArrowheadLength);

    const auto label = [&](double value, int x, int y) {
        g.drawText(juce::String(static_cast<float>(value)), x, y, kLabelWidth, kLabelHeight,
                   juce::Justification::left, true);
    };
    label(yRange.start, kLabelInset, height - kLowerLabelOffset);
    label(yRange.start + yRange.extent, kLabelInset, 1);
    label(xRange.start + xRange.extent, width - kLabelWidth, height - kLowerLabelOffset);

    g.setColour(kCurve);
    const int count = points.count();
    if (count > 0) {
        juce::Path curve;
        for (int i = 0; i < count; ++i) {
            // Pixel y grows downwards, so the height is flipped: y = 0.25 in 200 pixels is drawn
            // at 150.
            const juce::Point<float> p(static_cast<float>(points[i].x * w), static_cast<float>(h - points[i].y * h));
            if (i == 0)
                curve.startNewSubPath(p);
            else
                curve.lineTo(p);
        }
        g.strokePath(curve, juce::PathStrokeType(kCurveThickness));
        for (int i = 0; i < count; ++i) {
            // The circle has a fixed pixel size, unlike the catch area in hits, which scales with
            // the component.
            const float cx = static_cast<float>(points[i].x * w);
            const float cy = static_cast<float>(h - points[i].y * h);
            g.drawEllipse(cx - kPointDiameter / 2.0f, cy - kPointDiameter / 2.0f, kPointDiameter, kPointDiameter,
                          kCurveThickness);
        }
    }
}

} // namespace quillmere
