// Where an operator inserted from the menu goes: at the click, moved no further than
// needed to lie wholly inside the part of the view that no control covers, so that its box
// and every port are in sight. A node cut off at an edge hides ports a user then wires
// blindly; its true height (a box grows with its ports) is known from its class before it
// is made.
#include <algorithm>
#include <cmath>

#include "synth/engine/QMRenderEngine.h"
#include "synth/operators/QMOperator.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"

namespace quillmere {

namespace {

// Room between a placed box and an edge or a control, in pixels: the outline is drawn
// across the box's edge.
constexpr double kPlacementMargin = 3.0;

// The box moved the least to lie inside area; centred on it along an axis where the box is
// the larger.
juce::Rectangle<double> keptInside(juce::Rectangle<double> box, juce::Rectangle<double> area)
{
    const auto along = [](double start, double length, double areaStart, double areaLength) {
        if (length >= areaLength)
            return areaStart + (areaLength - length) / 2.0;
        return std::clamp(start, areaStart, areaStart + areaLength - length);
    };
    return box.withPosition(along(box.getX(), box.getWidth(), area.getX(), area.getWidth()),
                            along(box.getY(), box.getHeight(), area.getY(), area.getHeight()));
}

} // namespace

juce::Rectangle<int> QMPatchEditorComponent::freeViewArea() const
{
    // The controls along the left edge (zoom handle, info button) and along the right edge
    // (help and play buttons) each keep a column of the view for themselves.
    int left = 0;
    int right = getWidth();
    const auto keepColumn = [&](juce::Rectangle<int> control) {
        if (control.isEmpty())
            return;
        if (control.getCentreX() < getWidth() / 2)
            left = std::max(left, control.getRight());
        else
            right = std::min(right, control.getX());
    };
    keepColumn(zoomHandle);
    for (const juce::Component* control :
         {static_cast<const juce::Component*>(infoButton.get()), static_cast<const juce::Component*>(helpButton.get()),
          static_cast<const juce::Component*>(playButton.get())})
        if (control->isVisible())
            keepColumn(control->getBounds());
    return {left, 0, std::max(0, right - left), getHeight()};
}

QMNetEditCoords QMPatchEditorComponent::newNodeSize(int kind) const
{
    int32_t inputs = 0;
    int32_t outputs = 0;
    if (engine != nullptr) {
        const int32_t classId = QMRenderEngine::operatorClassIdFromType(static_cast<unsigned>(kind));
        if (const QMOperator* prototype = engine->getAttributes().findPrototype(classId)) {
            inputs = prototype->getPortCount(QMNetNode::kInputPort);
            outputs = prototype->getPortCount(QMNetNode::kOutputPort);
        }
    }
    return QMNetEditUiNode::boxSizeFor(inputs, outputs);
}

QMNetEditCoords QMPatchEditorComponent::placeInView(QMNetEditCoords centre, QMNetEditCoords size) const
{
    const juce::Rectangle<int> bounds = getLocalBounds();
    const QMNetEditCoords at = worldToScreen(bounds, centre.x, centre.y);
    const QMNetEditCoords extent = worldSizeToScreen(bounds, size.x, size.y);
    const juce::Rectangle<double> clicked(at.x - extent.x / 2.0, at.y - extent.y / 2.0, extent.x, extent.y);
    const juce::Rectangle<double> area = freeViewArea().toDouble().reduced(kPlacementMargin);
    juce::Rectangle<double> box = keptInside(clicked, area);

    // The information panel covers the lower left of the view while it is shown: the box
    // goes above it or right of it, whichever is nearer the click.
    if (metadataViewport->isVisible()) {
        const juce::Rectangle<double> panel = metadataViewport->getBounds().toDouble().expanded(kPlacementMargin);
        if (box.intersects(panel)) {
            const juce::Rectangle<double> above = keptInside(box, area.withBottom(panel.getY()));
            const juce::Rectangle<double> beside = keptInside(box, area.withLeft(panel.getRight()));
            box = above.getCentre().getDistanceFrom(clicked.getCentre())
                          <= beside.getCentre().getDistanceFrom(clicked.getCentre())
                      ? above
                      : beside;
        }
    }
    const QMNetEditCoords placed = screenToWorld(bounds, box.getCentreX(), box.getCentreY());
    return {placed.x, placed.y, 0.0};
}

} // namespace quillmere
