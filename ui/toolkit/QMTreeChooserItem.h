#pragma once
// One choice of a QMTreeChooser: a node of a chunk tree whose 'text' child is its label
// and whose 'item' children are its sub-choices, in order. The item knows its path, the
// indices from the root down to it, which is what a choice answers. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMTreeChooserItem : public juce::TreeViewItem {
public:
    static constexpr int32_t kTextChunkId = qmFourCC("text");
    static constexpr int32_t kItemChunkId = qmFourCC("item");

    // Builds the item and, at once, every sub-item below it; an empty node gives an item
    // with no label and no sub-items.
    QMTreeChooserItem(const QMSmartPtr<QMRiffPacker>& node, const QMVector<int>& path);
    ~QMTreeChooserItem() override;

    const juce::String& getLabel() const { return label; }
    const QMVector<int>& getPath() const { return path; }

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    int getItemWidth() const override;
    int getItemHeight() const override;
    void paintItem(juce::Graphics& g, int width, int height) override;
    juce::var getDragSourceDescription() override;

private:
    juce::String label;
    QMVector<int> path;
    bool hasSubItems = false;

    JUCE_DECLARE_NON_COPYABLE(QMTreeChooserItem)
};

} // namespace quillmere
