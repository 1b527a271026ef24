#include "ui/toolkit/QMTreeChooser.h"

namespace quillmere {

namespace {

constexpr int kTreeInset = 2;

} // namespace

QMTreeChooser::QMTreeChooser() : treeView("choices")
{
    treeView.setRootItemVisible(false);
    // The items paint their own selection wash; the view adds none of its own under it.
    treeView.setColour(juce::TreeView::selectedItemBackgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(treeView);
}

QMTreeChooser::~QMTreeChooser()
{
    treeView.setRootItem(nullptr);
}

void QMTreeChooser::setTree(const QMSmartPtr<QMRiffPacker>& tree)
{
    auto newRoot = std::make_unique<QMTreeChooserItem>(tree, QMVector<int>());
    treeView.setRootItem(newRoot.get());
    rootItem = std::move(newRoot); // the old root is deleted only once the view has let go of it
}

QMVector<int> QMTreeChooser::getSelectedPath() const
{
    if (auto* selected = dynamic_cast<QMTreeChooserItem*>(treeView.getSelectedItem(0)))
        return selected->getPath();
    QMVector<int> none;
    none.add(-1);
    return none;
}

void QMTreeChooser::paint(juce::Graphics&) {}

void QMTreeChooser::resized()
{
    // The whole size from the inset corner: the view reaches 2 pixels past the right and
    // bottom edges, where the chooser's parent clips it.
    treeView.setBounds(kTreeInset, kTreeInset, getWidth(), getHeight());
}

} // namespace quillmere
