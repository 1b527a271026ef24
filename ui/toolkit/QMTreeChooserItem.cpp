/*
 * Turns one chunk node into a tree row and, by recursion in the constructor, its whole subtree.
 * Label and path are taken out of the node at construction and the node itself isn't kept, so
 * painting and measuring read only the item's own fields. A later change to the chunks therefore
 * shows only after the items are built again.
 */
#include "ui/toolkit/QMTreeChooserItem.h"

#include <cstring>

namespace quillmere {

namespace {

constexpr int kRowHeight = 20;
constexpr int kWidthPerCharacter = 10;
constexpr float kFontShareOfRow = 0.7f;
constexpr int kTextIndent = 4;
const juce::Colour kSelectionColour(0xFF0000FF);
constexpr float kSelectionAlpha = 0.3f;

// The label's bytes as UTF-8; a writer that stored a terminating zero is read the same.
juce::String labelOf(const QMSmartPtr<QMRiffPacker>& node)
{
    if (node.isNull())
        return {};
    const auto text = node->findChild(QMTreeChooserItem::kTextChunkId);
    if (text.isNull() || text->getDataSize() <= 0)
        return {};
    const auto* bytes = reinterpret_cast<const char*>(text->getData());
    // The search is bounded by the chunk's size because a terminator isn't guaranteed: the five
    // bytes "Bass\0" give length 4, the four bytes "Bass" also give 4.
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(text->getDataSize()));
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes)
                                          : static_cast<size_t>(text->getDataSize());
    return juce::String::fromUTF8(bytes, static_cast<int>(length));
}

} // namespace

QMTreeChooserItem::QMTreeChooserItem(const QMSmartPtr<QMRiffPacker>& node, const QMVector<int>& itemPath)
    : label(labelOf(node)), path(itemPath)
{
    if (node.isNull())
        return;
    const int count = node->countChildren(kItemChunkId);
    hasSubItems = count > 0;
    for (int i = 0; i < count; ++i) {
        // Each child extends its own copy of the path, so siblings don't affect each other: below
        // [2], the second child gets [2, 1]. The view's item takes ownership of the new child.
        QMVector<int> subPath(path);
        subPath.add(i);
        addSubItem(new QMTreeChooserItem(node->findChild(kItemChunkId, i), subPath));
    }
}

QMTreeChooserItem::~QMTreeChooserItem() = default;

bool QMTreeChooserItem::mightContainSubItems()
{
    return hasSubItems;
}

juce::String QMTreeChooserItem::getUniqueName() const
{
    return label;
}

int QMTreeChooserItem::getItemWidth() const
{
    // An estimate from the character count, not a font measurement: "Bass" asks for 40 pixels.
    return kWidthPerCharacter * label.length();
}

int QMTreeChooserItem::getItemHeight() const
{
    return kRowHeight;
}

void QMTreeChooserItem::paintItem(juce::Graphics& g, int width, int height)
{
    if (isSelected())
        g.fillAll(kSelectionColour.withAlpha(kSelectionAlpha));
    g.setColour(juce::Colours::black);
    g.setFont(kFontShareOfRow * static_cast<float>(kRowHeight));
    g.drawText(label, kTextIndent, 0, width - kTextIndent, height, juce::Justification::centredLeft, true);
}

juce::var QMTreeChooserItem::getDragSourceDescription()
{
    // A non-void description is what lets JUCE drag the row; the text is the same for every item,
    // so it doesn't identify the choice.
    return "Selection Items";
}

} // namespace quillmere
