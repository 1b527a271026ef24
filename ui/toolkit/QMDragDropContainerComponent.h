#pragma once
// The base of every panel that starts drag-and-drop: a component that is its own drag
// container, and passes a close request of its window on to each of its children.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMDragDropContainerComponent : public juce::Component, public juce::DragAndDropContainer {
public:
    QMDragDropContainerComponent();
    ~QMDragDropContainerComponent() override;

    void userTriedToCloseWindow() override;
    // The drag's image holds the keyboard focus while it moves and takes it along as it
    // goes: the source gets it back, so that the keys (the window's shortcuts among them)
    // go on reaching the window, with a window manager or without one.
    void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;

private:
    JUCE_DECLARE_NON_COPYABLE(QMDragDropContainerComponent)
};

} // namespace quillmere
