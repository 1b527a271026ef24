#pragma once
// The librarian's patch table: a table list box that is also a drop target. It takes no
// drop itself; it passes what is dragged over it on to the window, with the position
// given in the window's coordinates, so the window decides about drops onto the table
// the same way whether the pointer was caught by the table or by the window itself.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMDropListTable : public juce::TableListBox, public juce::DragAndDropTarget {
public:
    // forward: the window's drop target; the model is set afterwards.
    explicit QMDropListTable(juce::DragAndDropTarget* forward);
    ~QMDropListTable() override;

    // False unless the pointer lies inside the table; otherwise the forward target's answer.
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void resized() override;

private:
    SourceDetails translated(const SourceDetails& details) const;

    juce::DragAndDropTarget* forward;
    // The table's place in the window, kept at every layout.
    int storedX = 0;
    int storedY = 0;

    JUCE_DECLARE_NON_COPYABLE(QMDropListTable)
};

} // namespace quillmere
