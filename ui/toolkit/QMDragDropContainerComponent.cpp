#include "ui/toolkit/QMDragDropContainerComponent.h"

namespace quillmere {

QMDragDropContainerComponent::QMDragDropContainerComponent() = default;

QMDragDropContainerComponent::~QMDragDropContainerComponent() = default;

void QMDragDropContainerComponent::userTriedToCloseWindow()
{
    // A child may close its part of the panel in answer and take others with it.
    juce::Array<juce::Component::SafePointer<juce::Component>> children;
    for (auto* child : getChildren())
        children.add(child);
    for (auto& child : children)
        if (child != nullptr)
            child->userTriedToCloseWindow();
}

void QMDragDropContainerComponent::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details)
{
    juce::Component* source = details.sourceComponent.get();
    if (source != nullptr && source->isShowing() && !source->isCurrentlyBlockedByAnotherModalComponent())
        source->grabKeyboardFocus();
}

} // namespace quillmere
