// The panel slider inside a panel, worked through the window: moves and presses reach the
// panel first in the panel's coordinates, only the left button works the slider (also
// after an earlier left press, when JUCE's slider would still follow a right drag), and
// the overlay caption shows exactly while the mouse is over the slider.
#include <vector>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSlider.h"

using juce::Colour;
using quillmere::QMLookAndFeel;
using quillmere::QMSlider;
using namespace velmora_ui_test;

namespace {

struct Seen {
    juce::Point<int> at;
    bool right;
    double sliderValue;
};

// A panel with one slider at (30, 20), recording the moves and presses it is shown.
class Panel : public juce::Component {
public:
    Panel() : slider("cutoff")
    {
        setSize(260, 120);
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange(0.0, 100.0);
        slider.setValue(50.0, juce::dontSendNotification);
        slider.setBounds(30, 20, 200, 60);
        addAndMakeVisible(slider);
    }
    void paint(juce::Graphics& g) override { g.fillAll(Colour(0xFF202020)); }
    void mouseMove(const juce::MouseEvent& e) override { moves.push_back({e.getPosition(), false, slider.getValue()}); }
    void mouseDown(const juce::MouseEvent& e) override
    {
        presses.push_back({e.getPosition(), e.mods.isRightButtonDown(), slider.getValue()});
    }

    QMSlider slider;
    std::vector<Seen> moves;
    std::vector<Seen> presses;
};

class Slider : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    }
    void TearDown() override
    {
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMLookAndFeel laf;
};

TEST_F(Slider, MovesAndPressesReachThePanelFirstOnlyTheLeftButtonWorksTheSlider)
{
    Panel panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    moveToQuietCorner(window);
    auto& slider = panel.slider;

    Mouse::move(slider, {10, 30});
    ASSERT_FALSE(panel.moves.empty());
    EXPECT_EQ(panel.moves.back().at, juce::Point<int>(40, 50));

    // A right press: the panel sees it, the slider stays.
    Mouse::click(slider, {150, 30}, juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ(panel.presses.size(), 1u);
    EXPECT_EQ(panel.presses[0].at, juce::Point<int>(180, 50));
    EXPECT_TRUE(panel.presses[0].right);
    EXPECT_EQ(slider.getValue(), 50.0);

    // A left press: the panel sees it before the slider moves.
    Mouse::down(slider, {150, 30});
    ASSERT_EQ(panel.presses.size(), 2u);
    EXPECT_EQ(panel.presses[1].at, juce::Point<int>(180, 50));
    EXPECT_EQ(panel.presses[1].sliderValue, 50.0) << "the panel was shown the press after the slider took it";
    const double afterPress = slider.getValue();
    EXPECT_GT(afterPress, 50.0);
    Mouse::drag(slider, {170, 30});
    EXPECT_GT(slider.getValue(), afterPress);
    Mouse::up(slider, {170, 30});
    const double afterLeft = slider.getValue();

    // A right drag after the left one leaves the value alone.
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    Mouse::down(slider, {20, 30}, right);
    for (int x = 30; x <= 90; x += 20)
        Mouse::drag(slider, {x, 30}, right);
    Mouse::up(slider, {90, 30}, right);
    EXPECT_EQ(slider.getValue(), afterLeft);
    EXPECT_EQ(panel.presses.size(), 3u);

    // With forwarding off the panel is not shown presses and the slider takes them.
    slider.setForwardsMouseDown(false);
    Mouse::click(slider, {40, 30});
    EXPECT_EQ(panel.presses.size(), 3u);
    EXPECT_LT(slider.getValue(), 50.0);
}

TEST_F(Slider, APanelThatRemovesTheSliderOnAPressIsSafe)
{
    class Rebuilding : public juce::Component {
    public:
        Rebuilding()
        {
            setSize(200, 80);
            slider = std::make_unique<QMSlider>("s");
            slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            slider->setBounds(10, 10, 180, 40);
            addAndMakeVisible(*slider);
        }
        void mouseDown(const juce::MouseEvent&) override
        {
            ++presses;
            slider.reset();
        }
        std::unique_ptr<QMSlider> slider;
        int presses = 0;
    } panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    moveToQuietCorner(window);
    auto& slider = *panel.slider;
    Mouse::move(slider, {50, 20});
    Mouse::down(slider, {50, 20});
    Mouse::up(panel, {60, 30});
    pump(20);
    EXPECT_EQ(panel.presses, 1);
    EXPECT_EQ(panel.slider, nullptr);
}

// Pixels of the overlay's colour (the highlight edge colour) in the caption band.
juce::Rectangle<int> overlayInk(const juce::Image& shot, juce::Rectangle<int> band)
{
    juce::Rectangle<int> found;
    bool any = false;
    for (int y = band.getY(); y < band.getBottom(); ++y)
        for (int x = band.getX(); x < band.getRight(); ++x)
            if (pixelNear(shot, x, y, Colour(0xFFFFFF00), 40)) {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                found = any ? found.getUnion(pixel) : pixel;
                any = true;
            }
    return found;
}

TEST_F(Slider, TheCaptionShowsWhileTheMouseIsOver)
{
    Panel panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    moveToQuietCorner(window);
    auto& slider = panel.slider;
    slider.setOverlayText("Cutoff");
    // The caption band in the slider: (0, 60 - 25, 200, 20); in the panel from (30, 55).
    const juce::Rectangle<int> band(30, 55, 200, 20);

    Mouse::hover(panel, {5, 5});
    pump(20);
    EXPECT_FALSE(slider.isShowingOverlay());
    const auto away = snapshot(panel, "away");
    EXPECT_TRUE(overlayInk(away, band).isEmpty());

    Mouse::hover(slider, {100, 10});
    pump(20);
    EXPECT_TRUE(slider.isShowingOverlay());
    const auto over = snapshot(panel, "over");
    const auto ink = overlayInk(over, band);
    ASSERT_FALSE(ink.isEmpty()) << "no caption drawn";
    // Centred in the band, both ways, within a pixel or two of glyph bearings.
    EXPECT_NEAR(ink.getCentreX(), band.getCentreX(), 3);
    EXPECT_NEAR(ink.getCentreY(), band.getCentreY(), 3);
    EXPECT_GT(ink.getWidth(), 20);
    // Nothing of it outside the band.
    EXPECT_TRUE(overlayInk(over, {30, 20, 200, 35}).isEmpty());

    Mouse::hover(panel, {5, 100});
    pump(20);
    EXPECT_FALSE(slider.isShowingOverlay());
    EXPECT_TRUE(overlayInk(snapshot(panel, "left"), band).isEmpty());
}

} // namespace
