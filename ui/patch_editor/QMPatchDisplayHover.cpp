// The network view's hover text: once the pointer has rested on a node or one of its
// ports, the port's name or the node's long label shows beside it, fading out; and it goes
// as soon as the pointer leaves what it names (for something else, empty space, a child
// component or off the view), so a label never stands beside a port the pointer has left.
#include "foundation/QMLocker.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// The hover text's box and where it goes relative to the pointer.
constexpr int kHoverWidth = 210;
constexpr int kHoverHeight = 25;
constexpr int kHoverBelowPointer = 15;
constexpr int kHoverLeftOfPointer = 100;

using ViewSection = QMLockHold;

} // namespace

void QMPatchDisplayComponent::mouseMove(const juce::MouseEvent& e)
{
    pointerMovedTo(e.position, kHoverAfterMoveMs);
}

// Off the view or onto one of its children: nothing here is under the pointer any more,
// and a rest that began here must not bring a text up after the pointer has gone.
void QMPatchDisplayComponent::mouseExit(const juce::MouseEvent&)
{
    hoverTimer->stopTimer();
    hideHoverText();
}

void QMPatchDisplayComponent::pointerMovedTo(juce::Point<float> at, int restMs)
{
    if (hoverTimer->isTimerRunning())
        hoverTimer->stopTimer();
    hoverTimer->startTimer(restMs);
    lastMouse = {at.x, at.y, 0.0};
    if (hoverAlert->isVisible() && hoverSubjectAt(at.x, at.y) != shownHoverSubject)
        hideHoverText();
}

void QMPatchDisplayComponent::hideHoverText()
{
    // The alert's fade runs on unseen and ends by itself; a new text starts it afresh.
    hoverAlert->setVisible(false);
    shownHoverSubject = {};
}

QMPatchDisplayComponent::HoverSubject QMPatchDisplayComponent::hoverSubjectAt(double x, double y)
{
    ViewSection hold(*viewLock);
    HoverSubject subject;
    const int index = objectIndexAtScreen(x, y);
    if (index < 0)
        return subject;
    const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objects[index]);
    if (!node)
        return subject;
    subject.nodeId = node->getNodeId();
    const QMNetEditCoords world = screenToWorld(getLocalBounds(), x, y);
    int32_t kind = 0;
    int32_t port = -1;
    if (node->hitTestPort(world.x, world.y, 0.0, &kind, &port)) {
        subject.portKind = kind;
        subject.port = port;
    }
    return subject;
}

juce::String QMPatchDisplayComponent::hoverTextOf(const HoverSubject& subject)
{
    ViewSection hold(*viewLock);
    if (subject.nodeId == 0)
        return {};
    if (subject.portKind == 0) {
        const QMSmartPtr<QMNetEditUiNode> node = findNode(subject.nodeId);
        return node ? node->getLongLabel() : juce::String();
    }
    if (accessor == nullptr)
        return {};
    char name[QMPatchAccessorProxy::kPortNameLimit + 1] = {};
    if (accessor->getPortName(subject.nodeId, subject.portKind, subject.port, name) != kStatusDone)
        return {};
    name[QMPatchAccessorProxy::kPortNameLimit] = '\0';
    return juce::String(juce::CharPointer_UTF8(name));
}

void QMPatchDisplayComponent::hoverStep()
{
    if (hoverOwnerAt(static_cast<int>(lastMouse.x), static_cast<int>(lastMouse.y)) < 0 && !isContentLocked()) {
        const HoverSubject subject = hoverSubjectAt(lastMouse.x, lastMouse.y);
        const juce::String text = hoverTextOf(subject);
        // Only a node has something to say; empty space and wires show nothing.
        if (text.isNotEmpty()) {
            int ty = static_cast<int>(lastMouse.y) + kHoverBelowPointer;
            if (ty < 1)
                ty += 20;
            else if (ty + 20 >= getHeight())
                ty = getHeight() - 40;
            int tx = static_cast<int>(lastMouse.x) - kHoverLeftOfPointer;
            if (tx < 1)
                tx += 102;
            else if (getWidth() < tx + 200)
                tx = getWidth() - 220;
            hoverAlert->setBounds(tx, ty, kHoverWidth, kHoverHeight);
            const juce::Colour background = findColour(patchEditorBackgroundColourId);
            const juce::Colour colour = findColour(patchEditorForegroundColourId).withHue(1.0f - background.getHue());
            hoverAlert->showAlert(text, colour, kHoverShowMs);
            shownHoverSubject = subject;
        }
    }
    hoverTimer->stopTimer();
}

} // namespace quillmere
