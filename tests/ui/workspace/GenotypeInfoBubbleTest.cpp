// The info bubble as a person meets it: a population window on the screen, the real pointer
// (moved through the X server) resting on an icon of the first or the last column, and the
// whole bubble inside the window: its bounds within the display, and every pixel of its
// body drawn (a row through it counted in a picture of the window).
#include "PanelRig.h"
#include "ui/workspace/QMGenotypeIconComponent.h"
#include "ui/workspace/QMGenotypeInfoBubble.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Mouse;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

using GenotypeInfoBubble = PanelFixture;

constexpr int kMembers = 12;
// Between the bubble's two lines of text (5 .. 25 and 30 .. 50).
constexpr int kRowBetweenLines = 27;

bool near(juce::Colour a, juce::Colour b)
{
    const auto close = [](int x, int y) { return std::abs(x - y) <= 3; };
    return close(a.getRed(), b.getRed()) && close(a.getGreen(), b.getGreen()) && close(a.getBlue(), b.getBlue());
}

TEST_F(GenotypeInfoBubble, StaysWholeInsideTheWindowAtTheEdgeColumns)
{
    fill(kMembers);
    QMPopulationDisplayComponent& d = display();
    QMDocumentWindow& window = *first->window;
    QMGenotypeInfoBubble& bubble = d.getInfoBubble();

    // The slots of the first row: the first column's and the last column's.
    int lastInRow = 0;
    while (lastInRow + 1 < kMembers && d.getSlotRectangle(lastInRow + 1).getY() == d.getSlotRectangle(0).getY())
        ++lastInRow;
    ASSERT_GT(lastInRow, 0) << "one column only";

    struct Edge {
        const char* name;
        int slot;
    };
    const Edge edges[] = {{"first column", 0}, {"last column", lastInRow}};
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.name);
        QMGenotypeIconComponent* icon = d.getIconAt(edge.slot);
        ASSERT_NE(icon, nullptr);
        Mouse::realMove(*icon, icon->getLocalBounds().getCentre());
        ASSERT_TRUE(waitUntil([&] { return bubble.isVisible(); })) << "no bubble over the icon";
        velmora_ui_test::pump(30);

        const juce::Rectangle<int> inDisplay = bubble.getBounds();
        EXPECT_TRUE(d.getLocalBounds().contains(inDisplay)) << "bubble at " << inDisplay.toString() << " in a display of "
                                                            << d.getLocalBounds().toString();
        EXPECT_FALSE(inDisplay.intersects(icon->getBounds())) << "beside the icon, not over it";

        // The window as it shows: the row between the bubble's lines holds its body colour
        // across the whole bubble (less its rounded corners' reach).
        const juce::Image shot = snapshot(window, edge.name);
        const juce::Colour body = juce::Colours::black.overlaidWith(
            bubble.findColour(juce::BubbleComponent::backgroundColourId));
        const juce::Point<int> top = window.getLocalPoint(&d, inDisplay.getPosition());
        const int y = top.y + kRowBetweenLines;
        int bodyPixels = 0;
        for (int x = 0; x < shot.getWidth(); ++x)
            if (near(shot.getPixelAt(x, y), body))
                ++bodyPixels;
        EXPECT_GE(bodyPixels, QMGenotypeInfoBubble::kContentWidth - 8)
            << "only " << bodyPixels << " pixels of the bubble's body are in the window";

        // Away again: the bubble goes.
        Mouse::realMove(d, {d.getWidth() / 2, d.getHeight() - 10});
        ASSERT_TRUE(waitUntil([&] { return !bubble.isVisible(); }));
    }
}

} // namespace
