// The fading alert: a 1000 ms alert steps its alpha from 1.0 down to 0.02 over 50 ticks
// and hides on the 51st; a new alert starts over; the font is the largest whole height
// that fits the width, and the search ends on a component too narrow for any text; clicks
// pass through to what lies below; and the text as it looks, centred, at full and at
// half opacity.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMFadingTextAlert.h"

using juce::Colour;
using quillmere::QMFadingTextAlert;
using namespace velmora_ui_test;

namespace {

// A black view with the alert over its middle, recording the presses that reach it.
class View : public juce::Component {
public:
    View()
    {
        setSize(320, 100);
        alert.setBounds(10, 30, 300, 40);
        addChildComponent(alert);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void mouseDown(const juce::MouseEvent& e) override { presses.push_back(e.getPosition()); }

    QMFadingTextAlert alert;
    std::vector<juce::Point<int>> presses;
};

TEST(FadingTextAlert, AThousandMillisecondAlertFadesOverFiftyTicks)
{
    QMFadingTextAlert alert;
    alert.setSize(300, 40);
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(alert.getColour().getAlpha(), 0);
    alert.showAlert("Cannot connect", Colour(0xFFFF4040), 1000);
    EXPECT_TRUE(alert.isVisible());
    EXPECT_TRUE(alert.isFading());
    EXPECT_EQ(alert.getText(), "Cannot connect");
    // The ticks are called here in a row, with no message dispatched in between, so the
    // alert's own timer adds none.
    for (int tick = 1; tick <= 50; ++tick) {
        alert.tick();
        const float expected = (1000.0f - 20.0f * (tick - 1)) / 1000.0f;
        EXPECT_NEAR(alert.getColour().getFloatAlpha(), expected, 1.0f / 255.0f) << "tick " << tick;
        EXPECT_EQ(alert.getColour().withAlpha(1.0f), Colour(0xFFFF4040));
        EXPECT_TRUE(alert.isVisible()) << "tick " << tick;
    }
    EXPECT_NEAR(alert.getColour().getFloatAlpha(), 0.02f, 1.0f / 255.0f);
    alert.tick();
    EXPECT_FALSE(alert.isVisible()) << "hidden on the 51st tick";
    EXPECT_FALSE(alert.isFading());

    // A new alert starts over at full opacity; a zero-length one hides at its first tick.
    alert.showAlert("Again", Colour(0xFF40FF40), 100);
    alert.tick();
    EXPECT_EQ(alert.getColour(), Colour(0xFF40FF40));
    alert.showAlert("Gone", Colour(0xFF40FF40), 0);
    alert.tick();
    EXPECT_FALSE(alert.isVisible());
}

TEST(FadingTextAlert, TheFontIsTheLargestWholeHeightThatFits)
{
    struct Row {
        const char* name;
        int width;
        int height;
        const char* text;
    };
    const Row rows[] = {
        {"short text: the full height", 400, 30, "OK"},
        {"long text: smaller", 200, 40, "This connection would make a loop"},
        {"very long text in a narrow box", 60, 40, "This connection would make a loop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMFadingTextAlert alert;
        alert.setSize(row.width, row.height);
        alert.showAlert(row.text, juce::Colours::white, 100);
        const float h = alert.getFont().getHeight();
        EXPECT_EQ(h, std::floor(h)) << "whole heights only";
        EXPECT_LE(h, static_cast<float>(row.height));
        EXPECT_LE(alert.getFont().getStringWidthFloat(row.text), static_cast<float>(row.width));
        if (h < static_cast<float>(row.height)) {
            juce::Font larger(alert.getFont());
            larger.setHeight(h + 1.0f);
            EXPECT_GT(larger.getStringWidthFloat(row.text), static_cast<float>(row.width)) << "a larger one fits";
        }
    }

    // No width at all: the search stops at the smallest height instead of running on.
    QMFadingTextAlert none;
    none.setSize(0, 40);
    none.showAlert("Nowhere to go", juce::Colours::white, 100);
    EXPECT_EQ(none.getFont().getHeight(), 1.0f);
    QMFadingTextAlert flat;
    flat.setSize(100, 0);
    flat.showAlert("Flat", juce::Colours::white, 100);
    EXPECT_EQ(flat.getFont().getHeight(), 1.0f);
}

TEST(FadingTextAlert, ClicksPassThroughAndTheTextShowsCentredAsItFades)
{
    VELMORA_REQUIRE_DISPLAY();
    juce::Desktop::setMousePosition(pointerParking());
    View view;
    TestWindow window(view, view.getWidth(), view.getHeight());
    moveToQuietCorner(window);
    view.alert.showAlert("Cannot connect", Colour(0xFFFFFFFF), 1000);
    pump(5);

    // A click on the alert reaches the view below, in the view's coordinates.
    Mouse::click(view, {160, 50});
    ASSERT_EQ(view.presses.size(), 1u);
    EXPECT_EQ(view.presses[0], juce::Point<int>(160, 50));
    EXPECT_FALSE(view.alert.hitTest(150, 20));

    // Shown afresh; from here on no message runs, so only the ticks called here count.
    view.alert.showAlert("Cannot connect", Colour(0xFFFFFFFF), 1000);
    view.alert.tick();

    // The text's extent in the alert's area: centred both ways; the brightest pixel white.
    const auto textBox = [](const juce::Image& shot, int& brightest) {
        juce::Rectangle<int> box;
        bool any = false;
        brightest = 0;
        for (int y = 30; y < 70; ++y)
            for (int x = 10; x < 310; ++x) {
                const int r = shot.getPixelAt(x, y).getRed();
                brightest = std::max(brightest, r);
                if (r > 40) {
                    box = any ? box.getUnion({x, y, 1, 1}) : juce::Rectangle<int>(x, y, 1, 1);
                    any = true;
                }
            }
        return box;
    };
    int brightest = 0;
    const auto full = snapshot(view, "full");
    const auto box = textBox(full, brightest);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(brightest, 255);
    EXPECT_NEAR(box.getCentreX(), 160, 3);
    EXPECT_NEAR(box.getCentreY(), 50, 4);
    EXPECT_GT(box.getWidth(), 150) << "the text is drawn large";
    EXPECT_TRUE(pixelNear(full, 12, 32, juce::Colours::black)) << "no background of its own";

    // 25 more ticks: alpha (1000 - 500) / 1000 = 0.5.
    for (int i = 0; i < 25; ++i)
        view.alert.tick();
    EXPECT_NEAR(view.alert.getColour().getFloatAlpha(), 0.5f, 1.0f / 255.0f);
    const auto half = snapshot(view, "half");
    textBox(half, brightest);
    EXPECT_NEAR(brightest, 128, 3);
}

} // namespace
