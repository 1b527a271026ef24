// The tree chooser built from a chunk tree written here by hand: labels, paths and which
// items open; choices made by clicks and arrow keys answered as paths; a new tree in place
// of the old; an item dragged out of a chooser inside a drag container; and the rows as
// they look, a chosen one washed in blue.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QMRiffPacker.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDragDropContainerComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMTreeChooser.h"

using juce::Colour;
using quillmere::QMDragDropContainerComponent;
using quillmere::QMLookAndFeel;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::QMTreeChooser;
using quillmere::QMTreeChooserItem;
using quillmere::QMVector;
using quillmere::qmFourCC;
using namespace velmora_ui_test;

namespace {

using Node = QMSmartPtr<QMRiffPacker>;

// Builds one "item" chunk. The label, when there is one, goes in as a "text" chunk and becomes the
// first child; the nested items follow in the order given. A null label adds no "text" chunk at
// all, which is how the tests make an item without a label.
Node node(const char* label, std::initializer_list<Node> items = {})
{
    Node n(new QMRiffPacker(qmFourCC("item")));
    // The length passed leaves out the terminating zero, so "Bass" is stored as 4 bytes.
    if (label != nullptr)
        n->addChild(Node(new QMRiffPacker(qmFourCC("text"), label, static_cast<int32_t>(std::strlen(label)))));
    for (const auto& item : items)
        n->addChild(item);
    return n;
}

// root: Bass (Sub, Reese (Wide)), Leads, Pads (Warm)
Node soundTree()
{
    // The label chunk is itself a child, so Bass is the second child of the root chunk, yet its
    // path is expected to be {0}. Paths count items only, not chunks.
    Node root = node("Sounds", {node("Bass", {node("Sub"), node("Reese", {node("Wide")})}), node("Leads"),
                                node("Pads", {node("Warm")})});
    return root;
}

// Copies into a std::vector so that gtest can compare the path with a literal and print both sides
// when they differ.
std::vector<int> pathOf(const QMVector<int>& path)
{
    return std::vector<int>(path.begin(), path.end());
}

// Walks down one sub-item index per step; an empty path gives back the parent itself. JUCE answers
// an index out of range with null, and the loop does not check for it, so only the last index of a
// path may be missing. The cast passes that null on to the caller.
QMTreeChooserItem* itemAt(QMTreeChooserItem* parent, std::initializer_list<int> path)
{
    juce::TreeViewItem* item = parent;
    for (int i : path)
        item = item->getSubItem(i);
    return dynamic_cast<QMTreeChooserItem*>(item);
}

void clickItem(QMTreeChooser& chooser, juce::TreeViewItem* item)
{
    // The position is relative to the tree view, which is also the component clicked, so no
    // conversion is needed. The item must have a row: open its parents before calling this. The
    // click lands 8 pixels into the row at half its height.
    const auto where = item->getItemPosition(true);
    Mouse::click(chooser.getTreeView(), {where.getX() + 8, where.getCentreY()});
    pump(10);
}

// Makes the Quillmere look and feel the default for each test. What a test body creates is
// destroyed before TearDown runs, so components never outlive the look and feel they draw with.
class TreeChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    }
    // Null brings back JUCE's own default. Without this the desktop would keep referring to laf
    // after the fixture is destroyed.
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    QMLookAndFeel laf;
};

TEST_F(TreeChooser, ItemsTakeLabelsAndPathsFromTheChunkTree)
{
    QMTreeChooser chooser;
    chooser.setTree(soundTree());
    auto* root = chooser.getRootItem();
    ASSERT_NE(root, nullptr);
    // The root is hidden, so the first row on screen is Bass, and "Sounds" can be read only from
    // the item.
    EXPECT_FALSE(chooser.getTreeView().isRootItemVisible());
    EXPECT_EQ(root->getLabel(), "Sounds");
    // The root's path is empty, which differs from {-1}, the answer for no choice at all.
    EXPECT_TRUE(pathOf(root->getPath()).empty());
    ASSERT_EQ(root->getNumSubItems(), 3);

    struct Row {
        std::initializer_list<int> at;
        const char* label;
        std::vector<int> path;
        bool opens;
    };
    // The first column is used to walk JUCE's sub-items, the third is what the item itself
    // reports; the two must agree for a path to lead back to its item. The last column is true
    // only for nodes that contain other items: a label chunk alone must not make a leaf such as
    // Sub look as if it opens.
    const Row rows[] = {
        {{0}, "Bass", {0}, true},       {{0, 0}, "Sub", {0, 0}, false},   {{0, 1}, "Reese", {0, 1}, true},
        {{0, 1, 0}, "Wide", {0, 1, 0}, false}, {{1}, "Leads", {1}, false}, {{2}, "Pads", {2}, true},
        {{2, 0}, "Warm", {2, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto* item = itemAt(root, row.at);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getLabel(), row.label);
        EXPECT_EQ(item->getUniqueName(), row.label);
        EXPECT_EQ(pathOf(item->getPath()), row.path);
        EXPECT_EQ(item->mightContainSubItems(), row.opens);
        // The width is 10 pixels for each character of the label, whatever the font: 40 for
        // "Bass", 50 for "Reese". The pixel test below relies on that 50.
        EXPECT_EQ(item->getItemWidth(), 10 * static_cast<int>(std::strlen(row.label)));
        EXPECT_EQ(item->getItemHeight(), 20);
        // Every item gives the same description, so the text alone does not tell a drop target
        // which item is being dragged.
        EXPECT_EQ(item->getDragSourceDescription().toString(), "Selection Items");
    }

    // A node without a label, and an empty tree: items with no label and nothing below.
    chooser.setTree(node(nullptr, {node(nullptr)}));
    EXPECT_EQ(chooser.getRootItem()->getSubItem(0) != nullptr, true);
    EXPECT_EQ(itemAt(chooser.getRootItem(), {0})->getLabel(), "");
    // A null tree still leaves a root item to ask, only without sub-items.
    chooser.setTree(Node());
    EXPECT_EQ(chooser.getRootItem()->getNumSubItems(), 0);
}

TEST_F(TreeChooser, ChoicesMadeByClicksAndKeysAreAnsweredAsPaths)
{
    QMTreeChooser chooser;
    chooser.setTree(soundTree());
    chooser.setSize(220, 200);
    TestWindow window(chooser, 220, 200);
    moveToQuietCorner(window);
    // The view sits 2 pixels in from the chooser's corner. Positions taken from the view therefore
    // need 2 added each way to become chooser coordinates, as the pixel test does.
    EXPECT_EQ(chooser.getTreeView().getBounds(), juce::Rectangle<int>(2, 2, 220, 200));
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), std::vector<int>{-1});

    auto* root = chooser.getRootItem();
    clickItem(chooser, itemAt(root, {1}));
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), std::vector<int>{1});

    // Wide has no row to click until both Bass and Reese are open. The rows are then Bass, Sub,
    // Reese, Wide, Leads, Pads, the order in which the arrow keys step through them below.
    itemAt(root, {0})->setOpen(true);
    itemAt(root, {0, 1})->setOpen(true);
    pump(20);
    clickItem(chooser, itemAt(root, {0, 1, 0}));
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), (std::vector<int>{0, 1, 0}));

    // Down goes to the next row (Leads), up twice to Reese.
    pressWithFocus(chooser.getTreeView(), juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), std::vector<int>{1});
    pressWithFocus(chooser.getTreeView(), juce::KeyPress(juce::KeyPress::upKey));
    pressWithFocus(chooser.getTreeView(), juce::KeyPress(juce::KeyPress::upKey));
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), (std::vector<int>{0, 1}));

    // A new tree: the old items are gone, nothing is chosen.
    chooser.setTree(node("Other", {node("One"), node("Two")}));
    pump(20);
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), std::vector<int>{-1});
    // The root is asked for again because the pointer taken earlier belonged to the old tree. The
    // path {1} was also the answer for Leads, so the {-1} checked just before shows that this one
    // comes from the new click.
    clickItem(chooser, itemAt(chooser.getRootItem(), {1}));
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), std::vector<int>{1});
}

TEST_F(TreeChooser, AnItemDragsOutOfAChooserInADragContainer)
{
    // JUCE looks for the drag container among the parents of the component being dragged from, so
    // the chooser has to be a child of this panel. The panel is declared first and so outlives the
    // chooser.
    QMDragDropContainerComponent panel;
    panel.setSize(240, 200);
    QMTreeChooser chooser;
    chooser.setTree(soundTree());
    chooser.setBounds(10, 10, 220, 180);
    panel.addAndMakeVisible(chooser);
    TestWindow window(panel, 240, 200);
    moveToQuietCorner(window);

    auto* item = itemAt(chooser.getRootItem(), {2});
    const auto where = item->getItemPosition(true);
    const juce::Point<int> start(where.getX() + 8, where.getCentreY());
    auto& view = chooser.getTreeView();
    Mouse::move(view, start);
    Mouse::down(view, start);
    // JUCE begins a drag only once the pointer has moved some way with the button held. The four
    // steps end 20 pixels right of and 16 below the press, and the button is released at that same
    // point.
    for (int step = 1; step <= 4; ++step)
        Mouse::drag(view, start + juce::Point<int>(5 * step, 4 * step));
    EXPECT_TRUE(panel.isDragAndDropActive());
    EXPECT_EQ(panel.getCurrentDragDescription().toString(), "Selection Items");
    EXPECT_EQ(pathOf(chooser.getSelectedPath()), std::vector<int>{2}) << "the pressed item is chosen";
    Mouse::up(view, start + juce::Point<int>(20, 16));
    // The end of the drag is polled for, since it need not be complete the moment the button is
    // released.
    EXPECT_TRUE(waitUntil([&] { return !panel.isDragAndDropActive(); }));
}

TEST_F(TreeChooser, RowsAsTheyLook)
{
    // The wash is translucent, so its colour on screen depends on what lies beneath. A plain white
    // ground makes the expected value computable.
    class White : public juce::Component {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
    } panel;
    panel.setSize(200, 120);
    QMTreeChooser chooser;
    chooser.setTree(soundTree());
    chooser.setBounds(0, 0, 200, 120);
    panel.addAndMakeVisible(chooser);
    TestWindow window(panel, 200, 120);
    moveToQuietCorner(window);
    auto* root = chooser.getRootItem();
    // Only Bass is opened. Reese stays closed, so Wide has no row here.
    root->getSubItem(0)->setOpen(true);
    pump(20);
    clickItem(chooser, itemAt(root, {0, 1})); // Reese, the third row
    pump(20);
    const auto shot = snapshot(panel);

    // Rows of 20 from the view's top at y 2: Bass 2..21, Sub 22..41, Reese 42..61, ...
    const auto reese = itemAt(root, {0, 1})->getItemPosition(true).translated(2, 2);
    // Two rows of 20 above it plus the view's offset: 2 + 2 x 20 = 42.
    EXPECT_EQ(reese.getY(), 42);
    EXPECT_EQ(reese.getWidth(), 50);
    // Blue at alpha 0.3 over white: 255 x 0.7 = 178.5 in red and green.
    const Colour washed(0xFFB3B3FF);
    // The samples lie near the right edge, on the second and the last pixel line of the row, 43
    // and 61, because getBottom is one past the end. The tolerance of 2 covers the rounding of
    // 178.5 to 178 or 179.
    EXPECT_TRUE(pixelNear(shot, reese.getRight() - 2, reese.getY() + 1, washed, 2));
    EXPECT_TRUE(pixelNear(shot, reese.getRight() - 2, reese.getBottom() - 1, washed, 2));
    // Two pixels past the item it is white again: the wash covers the item's own width, not the
    // whole row of the view.
    EXPECT_TRUE(pixelNear(shot, reese.getRight() + 2, reese.getCentreY(), juce::Colours::white));
    const auto sub = itemAt(root, {0, 0})->getItemPosition(true).translated(2, 2);
    EXPECT_TRUE(pixelNear(shot, sub.getRight() - 2, sub.getY() + 1, juce::Colours::white)) << "not chosen";

    // The labels in black, from 4 pixels into the row, within the row.
    const auto inkIn = [&](juce::Rectangle<int> area) {
        // Brightness in JUCE is the largest of the three colour parts, so the wash with its full
        // blue counts as 1.0 and is not taken for ink. Pale edges of smoothed letters are left out
        // as well.
        int dark = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (shot.getPixelAt(x, y).getBrightness() < 0.3f)
                    ++dark;
        return dark;
    };
    EXPECT_GT(inkIn(reese.withTrimmedLeft(4)), 20);
    // These 4 columns and the trimmed area above make up the whole item, so all the ink found in
    // Reese's row belongs to the label's part.
    EXPECT_EQ(inkIn(reese.withWidth(4)), 0);
    EXPECT_GT(inkIn(sub.withTrimmedLeft(4)), 10);
}

} // namespace
