#include "ui/banks/QMDropListTable.h"

namespace quillmere {

QMDropListTable::QMDropListTable(juce::DragAndDropTarget* forwardTarget)
    : juce::TableListBox(juce::String(), nullptr), forward(forwardTarget)
{
}

QMDropListTable::~QMDropListTable() = default;

QMDropListTable::SourceDetails QMDropListTable::translated(const SourceDetails& details) const
{
    SourceDetails moved(details);
    moved.localPosition = details.localPosition + juce::Point<int>(storedX, storedY);
    return moved;
}

bool QMDropListTable::isInterestedInDragSource(const SourceDetails& details)
{
    // While JUCE looks for a target, the details still carry the position of the last
    // target it found: where the pointer is now comes from the pointer itself.
    const juce::Point<int> pointer =
        getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
    if (forward == nullptr || !getLocalBounds().contains(pointer))
        return false;
    SourceDetails atPointer(details);
    atPointer.localPosition = pointer;
    return forward->isInterestedInDragSource(translated(atPointer));
}

void QMDropListTable::itemDropped(const SourceDetails& details)
{
    if (forward != nullptr)
        forward->itemDropped(translated(details));
}

void QMDropListTable::resized()
{
    storedX = getX();
    storedY = getY();
    juce::TableListBox::resized();
}

} // namespace quillmere
