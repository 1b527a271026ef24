#pragma once
// A tree of choices built from a chunk tree (see QMTreeChooserItem): the tree's root is
// not shown, its 'item' children are the top choices. The selected choice is answered as
// its path of indices. Message thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMTreeChooserItem.h"

namespace quillmere {

class QMTreeChooser : public juce::Component {
public:
    QMTreeChooser();
    ~QMTreeChooser() override;

    // Shows the tree in place of the previous one (whose items are deleted).
    void setTree(const QMSmartPtr<QMRiffPacker>& tree);
    // The path of the first selected item; [-1] when nothing is selected.
    QMVector<int> getSelectedPath() const;

    juce::TreeView& getTreeView() { return treeView; }
    QMTreeChooserItem* getRootItem() const { return rootItem.get(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::TreeView treeView;
    std::unique_ptr<QMTreeChooserItem> rootItem;

    JUCE_DECLARE_NON_COPYABLE(QMTreeChooser)
};

} // namespace quillmere
