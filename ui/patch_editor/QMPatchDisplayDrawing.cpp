// The network view's drawing: node boxes in their operator colours with labels and port
// marks, the wires as curved paths, the input weights and parameter markers beside the
// input ports, and the lines that tie open property sheets to their nodes; and the
// operator colour table.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/QMLocker.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// The operator colours by kind, from kind 2 on.
constexpr int kFirstColouredKind = 2;
// The table is indexed by kind minus kFirstColouredKind, so the order of the entries is the
// mapping: a colour inserted or removed in the middle shifts every kind after it. New kinds go at
// the end.
constexpr juce::uint32 kOperatorColours[] = {
    0xFFA36937, // 2 ADSR envelope
    0xFF413442, // 3 constant
    0xFF626B00, // 4 delay
    0xFF126B53, // 5 MIDI key input
    0xFF77E731, // 6 oscillator
    0xFF4F504C, // 7 output
    0xFF282226, // 8 product
    0xFF3A7561, // 9 signal shaper
    0xFF75365D, // 10 sum
    0xFF2C292E, // 11 pass-through
    0xFF636460, // 12 input
    0xFF717536, // 13 envelope follower
    0xFF1F7556, // 14 pitch tracker
    0xFF75491D, // 15 biquad filter
    0xFFC75100, // 16 exponential envelope
    0xFF8E8B54, // 17 sampler
    0xFF847965, // 18 noise
    0xFFB8ABC7, // 19 smoother
};
// Taken from the table itself, so the range check in getOperatorColour follows when a colour is
// appended.
constexpr int kColouredKinds = static_cast<int>(sizeof kOperatorColours / sizeof kOperatorColours[0]);
constexpr juce::uint32 kUnknownKindColour = 0xFFFFFFFF;

// Box sizes in world units the drawing scales by: a node's width and base height.
constexpr float kNodeWidth = 0.4f;
// This size serves only the clearance of wires that loop back in drawRoutes; the boxes themselves
// take their size from each node.
constexpr float kNodeHeight = 0.25f;
// Line and shadow widths: the area's width over 250 and 150 zoom units.
constexpr float kLineDivisor = 250.0f;
constexpr float kShadowDivisor = 150.0f;

// Node boxes: the share of the width each port band takes; labels only on boxes wider and
// higher than these; the label font's share of the width; port marks only on bands at
// least this wide, inset and rounded by pixels at zoom 1, at this opacity.
constexpr float kPortBandShare = 0.125f;
constexpr float kLabelMinWidth = 50.0f;
constexpr float kLabelMinHeight = 6.0f;
constexpr float kLabelFontShare = 0.385f;
constexpr float kLabelHeightShare = 0.25f;
constexpr float kLabelMinScale = 0.2f;
// The band is an eighth of the box width cut to whole pixels, so a box needs a width of 24 pixels
// before its port marks appear.
constexpr int kPortMarkMinBand = 3;
constexpr float kPortInsetPixels = 3.0f;
constexpr float kPortCornerPixels = 5.0f;
constexpr float kPortMarkAlpha = 0.35f;
constexpr float kFillAlpha = 0.5f;
constexpr float kFillDarkening = 0.5f;

// Annotations beside the inputs: only bands at least this high; the box is 60 x 20 of an
// 800 x 600 area at zoom 1; the weight's text; the parameter marker's size and inner dot.
constexpr float kAnnotationMinBand = 5.0f;
constexpr float kAnnotationWidth = 60.0f;
constexpr float kAnnotationHeight = 20.0f;
constexpr float kAnnotationAreaWidth = 800.0f;
constexpr float kAnnotationAreaHeight = 600.0f;
constexpr float kAnnotationFontShare = 0.85f;
constexpr float kAnnotationMinScale = 0.1f;
constexpr float kMarkerShare = 1.3f;
constexpr float kMarkerDotOffset = 0.25f;
constexpr float kMarkerDotShare = 0.2f;
constexpr float kMarkerTextShare = 0.65f;
constexpr float kMarkerTextOffset = 0.35f;
// Weights this small (but not 0) are written with an exponent.
constexpr double kSmallestFixedWeight = 0.001;

// Sheet connectors.
constexpr juce::uint32 kConnectorColour = 0xCC00FF00;
constexpr float kConnectorLineWidth = 0.8f;
constexpr float kConnectorDot = 4.0f;
constexpr float kConnectorDotLine = 2.0f;

using ViewSection = QMLockHold;

// The graphics state kept and given back around the drawing.
class SavedState {
public:
    // Tying the state to a scope means that an early return, as in drawNetwork, still gives back
    // the caller's clip, colour and font.
    explicit SavedState(juce::Graphics& graphics) : g(graphics) { g.saveState(); }
    ~SavedState() { g.restoreState(); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    juce::Graphics& g;
};

// Three decimals would turn a tiny weight into a misleading zero: 0.0004 would read "0.000 * ", so
// it is written "4.000e-04 * ". An exact 0 keeps the fixed form, and 0.5 gives "0.500 * ".
// snprintf cuts off whatever would not fit the buffer.
juce::String weightText(double weight)
{
    char text[64];
    if (weight >= kSmallestFixedWeight || weight == 0.0)
        std::snprintf(text, sizeof text, "%.3f * ", weight);
    else
        std::snprintf(text, sizeof text, "%.3e * ", weight);
    return juce::String(text);
}

} // namespace

// Everything the passes share for one area, zoom and centre.
struct QMPatchDisplayComponent::DrawFrame {
    float ax = 0.0f;
    float ay = 0.0f;
    float aw = 0.0f;
    float ah = 0.0f;
    // The zoom is half the width and half the height of the visible world, so a larger value shows
    // more of the network and draws it smaller.
    double z = 1.0;
    double cx = 0.0;
    double cy = 0.0;
    // Pixels per world unit, separately for each axis; boxes therefore stretch with the
    // proportions of the area.
    float kx = 0.0f;
    float ky = 0.0f;
    float nodeWidth = 0.0f;
    float nodeHeight = 0.0f;
    float lineWidth = 0.0f;
    float shadowWidth = 0.0f;
    juce::Colour foreground;
    juce::Colour background;
    juce::Colour selection;

    // A box in pixels (single precision, as the node passes draw it).
    juce::Rectangle<float> box(const QMNetEditUiObject& object) const
    {
        const QMNetEditCoords c = object.getCentre();
        const QMNetEditCoords s = object.getSize();
        const float w = static_cast<float>(s.x);
        const float h = static_cast<float>(s.y);
        // The view centre lands in the middle of the area, because z + c.x - cx is the distance
        // from the left edge of the visible world. With an 800 pixel area at 0, zoom 1 and kx 400,
        // a node of width 0.4 at the view centre gets left = 400 - 80 = 320 and a width of 160.
        const float left = static_cast<float>(z + c.x - cx) * kx + ax - kx * w / 2.0f;
        const float top = ky * static_cast<float>(z + c.y - cy) + ay - ky * h / 2.0f;
        return {left, top, kx * w, ky * h};
    }

    // The outline and annotation colour of a node.
    juce::Colour outlineOf(const QMNetEditUiObject& object, bool thumbnail) const
    {
        // A thumbnail shows the network without the user's selection.
        return object.isSelected() && !thumbnail ? selection : foreground;
    }
};

juce::Colour QMPatchDisplayComponent::getOperatorColour(int kind)
{
    // Both ends are checked before the subtraction, since the kind is used directly as an array
    // index. Kind 6 reads entry 4; kinds 0, 1 and 20 fall outside and get the fallback.
    if (kind < kFirstColouredKind || kind >= kFirstColouredKind + kColouredKinds)
        return juce::Colour(kUnknownKindColour);
    return juce::Colour(kOperatorColours[kind - kFirstColouredKind]);
}

// Computes one frame of shared measures and runs the passes over it. The passes take no lock
// themselves and rely on the one held here; the frame is valid only for this call, as zoom, centre
// and colours may differ at the next.
void QMPatchDisplayComponent::drawNetwork(juce::Graphics& g, juce::Rectangle<int> area, bool thumbnail)
{
    ViewSection hold(*viewLock);
    SavedState saved(g);
    // Keeps boxes and wires that reach beyond the visible world from being painted outside the
    // area; the saved state undoes it at the end.
    g.reduceClipRegion(area);
    // This has to come before the passes: it can drop routes from the object list, which must not
    // happen while a pass is walking the list by index.
    if (geometryDirty)
        updateRouteGeometry();
    if (engine == nullptr || partId == 0)
        return;

    DrawFrame frame;
    frame.ax = static_cast<float>(area.getX());
    frame.ay = static_cast<float>(area.getY());
    frame.aw = static_cast<float>(area.getWidth());
    frame.ah = static_cast<float>(area.getHeight());
    frame.z = zoom;
    frame.cx = viewCentre.x;
    frame.cy = viewCentre.y;
    // The division relies on the zoom staying at or above kMinimumZoom.
    frame.kx = static_cast<float>(area.getWidth() / (2.0 * zoom));
    frame.ky = static_cast<float>(area.getHeight() / (2.0 * zoom));
    frame.nodeWidth = frame.kx * kNodeWidth;
    frame.nodeHeight = frame.ky * kNodeHeight;
    // Widths shrink as the view zooms out. In an area 1000 pixels wide at zoom 1 a wire is 4
    // pixels and its shadow about 6.7, leaving a rim of about 1.3 pixels on each side.
    frame.lineWidth = frame.aw / (kLineDivisor * static_cast<float>(zoom));
    frame.shadowWidth = frame.aw / (kShadowDivisor * static_cast<float>(zoom));
    // Outlines and wires are drawn opaque whatever alpha the look and feel gives this colour; the
    // other two colours keep theirs.
    frame.foreground = findColour(patchEditorForegroundColourId).withAlpha(1.0f);
    frame.background = findColour(patchEditorBackgroundColourId);
    frame.selection = findColour(userSelectionColourId);

    // The order is the stacking: wires lie over the boxes, annotations over the wires, connectors
    // on top. The node pass also brings the nodes up to date with the patch, so the annotation
    // pass must come after it to read the same state.
    drawNodes(g, frame, thumbnail);
    drawRoutes(g, frame, thumbnail);
    if (!thumbnail) {
        drawPortAnnotations(g, frame);
        drawSheetConnectors(g, frame);
    }
}

// Paints from the last object to the first, so an object with a lower index covers those with
// higher ones. Routes share the list and are skipped by the cast.
void QMPatchDisplayComponent::drawNodes(juce::Graphics& g, const DrawFrame& frame, bool thumbnail)
{
    // Dividing by the zoom keeps inset and corner in proportion to the box: 3 pixels at zoom 1
    // become 1.5 at zoom 2.
    const float inset = kPortInsetPixels / static_cast<float>(frame.z);
    const float corner = kPortCornerPixels / static_cast<float>(frame.z);
    for (int i = objects.count() - 1; i >= 0; --i) {
        QMNetEditUiNode* node = dynamic_cast<QMNetEditUiNode*>(objects[i].get());
        if (node == nullptr)
            continue;
        const juce::Rectangle<float> box = frame.box(*node);
        const float left = box.getX();
        const float top = box.getY();
        const float v = box.getWidth();
        const float s = box.getHeight();
        const juce::Colour outline = frame.outlineOf(*node, thumbnail);
        const juce::Colour colour = getOperatorColour(node->getOperatorKind());

        if (thumbnail) {
            g.setColour(colour);
        } else {
            // Lit from the lower left: the colour at half strength there, half as bright
            // towards the upper right.
            const juce::Colour lit = colour.withAlpha(kFillAlpha);
            // Only the brightness changes; hue and the half opacity carry over from the first
            // colour.
            const juce::Colour shade = lit.withBrightness(lit.getBrightness() * kFillDarkening);
            // The last argument makes the gradient radial: it is centred on the lower left corner
            // and reaches the darker colour at the distance of the box's diagonal.
            g.setGradientFill(juce::ColourGradient(lit, left, top + s, shade, left + v, top, true));
        }
        g.fillRect(box);
        g.setColour(outline);
        g.drawRect(box, frame.lineWidth);
        // Leaving here also means that drawing a thumbnail does not update the nodes from the
        // patch.
        if (thumbnail)
            continue;

        const int band = static_cast<int>(v * kPortBandShare);
        if (v > kLabelMinWidth && s > kLabelMinHeight) {
            // The text keeps a small margin inside the box and stays clear of both port bands. For
            // a box of 160 x 75 with bands of 20, the height is min(38, 71) = 38 and the width 160
            // - 40 - 4 = 116.
            const int textHeight = static_cast<int>(std::min(v * kLabelHeightShare - 2.0f, s - 4.0f));
            const float textWidth = std::max(v - 2.0f * band - 4.0f, 1.0f);
            g.setFont(v * kLabelFontShare);
            // A long label is squeezed horizontally to fit its single line, down to a fifth of its
            // normal width.
            g.drawFittedText(node->getShortLabel(), static_cast<int>(2.0f + left + band),
                             static_cast<int>(s * 0.5f + top - textHeight / 2), static_cast<int>(textWidth),
                             std::max(textHeight, 1), juce::Justification::centred, 1, kLabelMinScale);
        }

        // The node follows the patch without any notification; its ports are drawn only
        // when the patch still holds it as the view knows it.
        bool changed = false;
        // The null test must stay first, as the accessor is passed by reference. An engine
        // callback can swap the record, and the view lock held by drawNetwork prevents that during
        // the call. The changed flag is only there to satisfy the signature.
        const bool current = accessor != nullptr && node->updateFromPatch(*accessor, changed);
        if (!current || band < kPortMarkMinBand)
            continue;
        const juce::Colour mark = outline.withAlpha(kPortMarkAlpha);
        g.setColour(mark);
        const int inputs = node->getPortCount(QMNetEditUiNode::kInputPorts);
        if (inputs >= 1) {
            // The ports of one side share the full box height equally, input 0 at the top. Inputs
            // sit on the right edge because signals run from right to left. The clamps to 0 matter
            // when zoomed in: at zoom 0.5 the inset is 6, and a band of 3 would otherwise give a
            // width of -9.
            const float step = s / inputs;
            for (int p = 0; p < inputs; ++p)
                g.fillRoundedRectangle(left + v - band + inset, top + step * p + inset,
                                       std::max(band - 2.0f * inset, 0.0f), std::max(step - 2.0f * inset, 0.0f),
                                       corner);
        }
        const int outputs = node->getPortCount(QMNetEditUiNode::kOutputPorts);
        if (outputs >= 1) {
            const float step = s / outputs;
            for (int p = 0; p < outputs; ++p)
                g.fillRoundedRectangle(left + inset, top + step * p + inset, std::max(band - 2.0f * inset, 0.0f),
                                       std::max(step - 2.0f * inset, 0.0f), corner);
        }
    }
}

// Builds each wire as a chain of quadratic curves from the source point to the target point.
// Neighbouring curves meet with the same direction, so the bends stay smooth, and the wire leaves
// and arrives horizontally. The branches differ only in the way round; the last curve is common to
// them.
void QMPatchDisplayComponent::drawRoutes(juce::Graphics& g, const DrawFrame& frame, bool thumbnail)
{
    const float nw = frame.nodeWidth;
    const float nh = frame.nodeHeight;
    // Butt ends stop the stroke exactly at the end points instead of running on into the box.
    const juce::PathStrokeType shadowStroke(frame.shadowWidth, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::butt);
    const juce::PathStrokeType wireStroke(frame.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    for (int i = objects.count() - 1; i >= 0; --i) {
        const QMNetEditUiRoute* route = dynamic_cast<const QMNetEditUiRoute*>(objects[i].get());
        if (route == nullptr)
            continue;
        const QMNetEditCoords c = route->getCentre();
        const QMNetEditCoords sz = route->getSize();
        // The box's corner in whole pixels.
        const float left = static_cast<float>(static_cast<int>((frame.z + c.x - frame.cx) * frame.kx + frame.ax
                                                               - frame.kx * sz.x / 2.0));
        const float top = static_cast<float>(static_cast<int>(frame.ky * (frame.z + c.y - frame.cy) + frame.ay
                                                              - frame.ky * sz.y / 2.0));
        const QMNetEditCoords from = route->getSourcePoint();
        const QMNetEditCoords to = route->getTargetPoint();
        // The source and target points are offsets in world units from the corner of the route's
        // own box, so they are scaled but not shifted by the view centre again.
        const float e = left + frame.kx * static_cast<float>(from.x);
        const float f = top + frame.ky * static_cast<float>(from.y);
        const float k = left + frame.kx * static_cast<float>(to.x);
        const float n = top + frame.ky * static_cast<float>(to.y);

        juce::Path wire;
        wire.startNewSubPath(e, f);
        // The x of the last vertical stretch, which the closing curve after the branches needs;
        // each branch has to set it.
        float turn = 0.0f;
        if (e > k) {
            // The usual flow, right to left: one bend halfway.
            const float m = e + (k - e) / 2.0f;
            // From (300, 100) to (100, 200) the bend is at x 200: this curve ends at (200, 150),
            // and the closing one runs from there to (100, 200).
            wire.quadraticTo(m, f, m, f + (n - f) / 2.0f);
            turn = m;
        } else {
            // The source end lies left of the target end: the wire leaves to the left and
            // comes round into the target from its right.
            const float q = nw / 4.0f;
            const float xL = e - q;
            // With less than two node heights between the ends there is no room to pass between
            // them, so the wire goes round the far side of the target, one node height away from
            // it.
            if (std::fabs(f - n) < 2.0f * nh) {
                // This works out to k + nw / 4, a quarter of a node width to the right of the
                // target.
                const float r = xL + nw / 2.0f + (k - e);
                if (f > n) {
                    // The source is lower on screen, so the loop passes above the target. With nw
                    // 160, nh 75, source (200, 110) and target (400, 100), d is 25 and the curves
                    // end at (160, 67.5), (300, 25) and (440, 62.5) before closing.
                    const float d = n - nh;
                    wire.quadraticTo(xL, f, xL, (f + d) / 2.0f);
                    wire.quadraticTo(xL, d, xL + (r - xL) / 2.0f, d);
                    wire.quadraticTo(r, d, r, d + (n - d) / 2.0f);
                } else {
                    // The mirror image, passing below the target; ends at equal height also come
                    // here.
                    const float d = n + nh;
                    wire.quadraticTo(xL, f, xL, (f + d) / 2.0f);
                    wire.quadraticTo(xL, d, xL + (r - xL) / 2.0f, d);
                    wire.quadraticTo(r, d, r, n + nh / 2.0f);
                }
                turn = r;
            } else {
                const float xR = k + q;
                // Points from the source towards the target, so one set of curves serves both
                // directions. The crossing starts one node height from the source, and as the ends
                // are at least two apart it never has to double back. With nw 160, nh 75, source
                // (200, 100) and target (400, 400), the curves end at (160, 137.5), (200, 175) and
                // (440, 362.5).
                const float sign = n > f ? 1.0f : -1.0f;
                wire.quadraticTo(xL, f, xL, f + sign * nh / 2.0f);
                wire.quadraticTo(xL, f + sign * nh, e, f + sign * nh);
                wire.quadraticTo(xR, f + sign * nh, xR, n - sign * nh / 2.0f);
                turn = xR;
            }
        }
        // The turn lies to the right of the target in every branch, so the wire always enters the
        // input from its right side.
        wire.quadraticTo(turn, n, k, n);

        // The wider stroke in the background colour goes under each wire in turn, which cuts a
        // visible gap into wires drawn earlier where the two cross.
        if (!thumbnail) {
            g.setColour(frame.background);
            g.strokePath(wire, shadowStroke);
        }
        g.setColour(frame.outlineOf(*route, thumbnail));
        g.strokePath(wire, wireStroke);
    }
}

void QMPatchDisplayComponent::drawPortAnnotations(juce::Graphics& g, const DrawFrame& frame)
{
    const float inset = kPortInsetPixels / static_cast<float>(frame.z);
    const auto zf = static_cast<float>(frame.z);
    // The box scales with the area and against the zoom: 60 pixels in an 800 pixel area at zoom 1,
    // 30 at zoom 2.
    const int boxWidth = static_cast<int>(frame.aw * kAnnotationWidth / (zf * kAnnotationAreaWidth));
    const int boxHeight = static_cast<int>(frame.ah * kAnnotationHeight / (zf * kAnnotationAreaHeight));
    const juce::Colour markerColour = findColour(sliderForegroundColourId);
    const juce::Colour markerText = markerColour.contrasting(1.0f);
    for (int i = objects.count() - 1; i >= 0; --i) {
        const QMNetEditUiNode* node = dynamic_cast<const QMNetEditUiNode*>(objects[i].get());
        if (node == nullptr)
            continue;
        const int inputs = node->getPortCount(QMNetEditUiNode::kInputPorts);
        if (inputs < 1)
            continue;
        const juce::Rectangle<float> box = frame.box(*node);
        const int band = static_cast<int>(box.getWidth() * kPortBandShare);
        const float step = box.getHeight() / inputs;
        // Judged for the node as a whole: a 75 pixel box with 4 inputs has 18.75 per input and is
        // annotated, one with 16 has about 4.7 and shows nothing.
        if (step < kAnnotationMinBand)
            continue;
        const juce::Colour outline = frame.outlineOf(*node, false);
        for (int p = 0; p < inputs; ++p) {
            // Repeats the geometry of the input marks in drawNodes, so a change there has to be
            // made here too. With a right edge at 480, a band of 20 and an inset of 3, the mark
            // spans 463 to 477 and the annotation starts at 479.
            const float portX = box.getX() + box.getWidth() - band + inset;
            const float portWidth = std::max(band - 2.0f * inset, 0.0f);
            float x = portX + portWidth + 2.0f;
            const float y = box.getY() + step * p + inset;

            g.setColour(outline);
            const double weight = node->getInputWeight(p);
            // A weight of exactly 1 is left out, and the marker below then takes the place of the
            // text; otherwise x moves on so that the two stand side by side.
            if (weight != 1.0) {
                g.setFont(g.getCurrentFont().withHeight(boxHeight * kAnnotationFontShare));
                g.drawFittedText(weightText(weight), static_cast<int>(x + 1.0f), static_cast<int>(y + 1.0f),
                                 std::max(boxWidth - 2, 1), std::max(boxHeight - 2, 1), juce::Justification(0), 1,
                                 kAnnotationMinScale);
                x += static_cast<float>(boxWidth + 1);
            }

            const int control = node->getInputControl(p);
            // Control 0 is a valid number and is shown; only a negative value means no marker.
            if (control >= 0) {
                const float d = boxHeight * kMarkerShare;
                g.setColour(markerColour);
                g.fillEllipse(x, y, d, d);
                g.setColour(juce::Colours::black);
                g.fillEllipse(x + kMarkerDotOffset * d, y + kMarkerDotOffset * d, kMarkerDotShare * d,
                              kMarkerDotShare * d);
                const int t = static_cast<int>(kMarkerTextShare * d);
                // Takes a margin off the text square but keeps it at least one pixel when the
                // marker is tiny.
                const int side = t >= 3 ? t - 2 : 1;
                g.setColour(markerText);
                g.setFont(g.getCurrentFont().withHeight(t * kAnnotationFontShare));
                g.drawFittedText(juce::String(control), static_cast<int>(kMarkerTextOffset * d + x) + 1,
                                 static_cast<int>(kMarkerTextOffset * d + y) + 1, side, side, juce::Justification(0),
                                 1, kAnnotationMinScale);
            }
        }
    }
}

// Besides drawing, this pass may move a sheet, so a repaint can change the position of child
// components.
void QMPatchDisplayComponent::drawSheetConnectors(juce::Graphics& g, const DrawFrame& frame)
{
    // The frame holds the area as floats, while worldToScreen wants the integer rectangle they
    // were made from.
    const juce::Rectangle<int> area(static_cast<int>(frame.ax), static_cast<int>(frame.ay), static_cast<int>(frame.aw),
                                    static_cast<int>(frame.ah));
    g.setColour(juce::Colour(kConnectorColour));
    for (int i = 0; i < objects.count(); ++i) {
        const QMNetEditUiNode* node = dynamic_cast<const QMNetEditUiNode*>(objects[i].get());
        if (node == nullptr)
            continue;
        juce::Component* sheet = findComponent(node->getNodeId());
        if (sheet == nullptr || !sheet->isVisible())
            continue;
        const QMNetEditCoords at = worldToScreen(area, node->getCentre().x, node->getCentre().y);
        const auto nx = static_cast<float>(at.x);
        const auto ny = static_cast<float>(at.y);
        const juce::Rectangle<int> bounds = sheet->getBounds();
        const int sx = bounds.getX();
        const int sy = bounds.getY();
        // A sheet dragged partly out of the area is brought back inside.
        const auto correction = [](int start, int size, int extent) {
            if (start < 0)
                return -start;
            if (start + size > extent)
                return extent - start - size;
            return 0;
        };
        // Gives the shift to apply: a start of -30 yields 30, and a sheet of 200 starting at 700
        // in an extent of 800 yields -100.
        const int dx = correction(sx, bounds.getWidth(), static_cast<int>(frame.aw));
        const int dy = correction(sy, bounds.getHeight(), static_cast<int>(frame.ah));
        // The line starts at the corrected corner, so it already fits the place the sheet is moved
        // to below.
        const auto fromX = static_cast<float>(sx + dx);
        const auto fromY = static_cast<float>(sy + dy);
        g.drawLine(fromX, fromY, nx, ny, kConnectorLineWidth);
        g.drawEllipse(fromX, fromY, kConnectorDot, kConnectorDot, kConnectorDotLine);
        if (dx != 0 || dy != 0)
            sheet->setTopLeftPosition(sx + dx, sy + dy);
    }
}

} // namespace quillmere
