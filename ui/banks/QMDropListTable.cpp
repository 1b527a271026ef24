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
    // The position JUCE hands in is the pointer's, relative to this table.
    if (forward == nullptr || !getLocalBounds().contains(details.localPosition))
        return false;
    return forward->isInterestedInDragSource(translated(details));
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
