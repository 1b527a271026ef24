// The gliding component: the bounds after every step worked out by hand (truncated
// toward zero, also to the left of and above the parent), a glide whose steps add up a
// hair short of the target still ending on it, no steps meaning no glide, setBoundsNow
// ending a glide, and a glide seen half-way in a window.
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMSelfMovingComponent.h"

using juce::Rectangle;
using quillmere::QMSelfMovingComponent;
using namespace velmora_ui_test;

namespace {

TEST(SelfMovingComponent, StepsFollowTheGlideAndTruncateTowardZero)
{
    struct Row {
        const char* name;
        Rectangle<int> from;
        int steps;
        Rectangle<int> to;
        std::vector<Rectangle<int>> after; // bounds after each step
    };
    const Row rows[] = {
        // deltas 2.5, 5, 5, 10
        {"right and down, growing", {0, 0, 10, 10}, 4, {10, 20, 30, 50},
         {{2, 5, 15, 20}, {5, 10, 20, 30}, {7, 15, 25, 40}, {10, 20, 30, 50}}},
        // deltas -2.5, -0.75: -0.75 truncates to 0, -2.25 to -2
        {"left of and above the parent", {0, 0, 8, 8}, 4, {-10, -3, 8, 8},
         {{-2, 0, 8, 8}, {-5, -1, 8, 8}, {-7, -2, 8, 8}, {-10, -3, 8, 8}}},
        // deltas -1/3 in width and height
        {"shrinking by a third", {5, 5, 4, 4}, 3, {5, 5, 3, 3}, {{5, 5, 3, 3}, {5, 5, 3, 3}, {5, 5, 3, 3}}},
        // ten steps of 0.1 add up to 0.9999999999999999: the last one lands on 1
        {"sub-pixel steps", {0, 0, 10, 10}, 10, {1, 0, 10, 10},
         {{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10},
          {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}, {1, 0, 10, 10}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMSelfMovingComponent c;
        c.setBoundsNow(row.from);
        EXPECT_FALSE(c.isMoving());
        c.startMove(row.steps, row.to.getX(), row.to.getY(), row.to.getWidth(), row.to.getHeight());
        EXPECT_EQ(c.getBounds(), row.from) << "nothing moves before the first step";
        for (size_t i = 0; i < row.after.size(); ++i) {
            EXPECT_TRUE(c.isMoving());
            EXPECT_FALSE(c.stepMove());
            EXPECT_EQ(c.getBounds(), row.after[i]) << "after step " << i + 1;
        }
        EXPECT_FALSE(c.isMoving());
        // With no steps left a step changes nothing.
        EXPECT_FALSE(c.stepMove());
        EXPECT_EQ(c.getBounds(), row.to);
    }
}

TEST(SelfMovingComponent, NoStepsNoGlideAndSetBoundsNowEndsOne)
{
    QMSelfMovingComponent c;
    c.setBoundsNow({10, 10, 20, 20});
    for (int steps : {0, -3}) {
        c.startMove(steps, 100, 100, 5, 5);
        EXPECT_FALSE(c.isMoving());
        c.stepMove();
        EXPECT_EQ(c.getBounds(), Rectangle<int>(10, 10, 20, 20));
    }
    c.startMove(5, 60, 10, 20, 20);
    c.stepMove();
    EXPECT_EQ(c.getBounds(), Rectangle<int>(20, 10, 20, 20));
    c.setBoundsNow({0, 0, 4, 4});
    EXPECT_FALSE(c.isMoving());
    c.stepMove();
    EXPECT_EQ(c.getBounds(), Rectangle<int>(0, 0, 4, 4));

    // A glide started again from where a glide left it starts from the present bounds.
    c.startMove(2, 10, 0, 4, 4);
    c.stepMove();
    c.startMove(1, 0, 0, 4, 4);
    c.stepMove();
    EXPECT_EQ(c.getBounds(), Rectangle<int>(0, 0, 4, 4));
}

TEST(SelfMovingComponent, AGlideSeenHalfWayInAWindow)
{
    VELMORA_REQUIRE_DISPLAY();
    class Icon : public QMSelfMovingComponent {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::red); }
    };
    class Field : public juce::Component {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    } field;
    Icon icon;
    field.setSize(200, 100);
    field.addAndMakeVisible(icon);
    icon.setBoundsNow({10, 10, 20, 20});
    TestWindow window(field, 200, 100);

    icon.startMove(4, 170, 70, 20, 20); // 40 and 15 per step
    icon.stepMove();
    icon.stepMove();
    pump(20);
    const auto shot = snapshot(field, "half way");
    EXPECT_TRUE(pixelNear(shot, 95, 45, juce::Colours::red)) << "the icon at (90, 40)";
    EXPECT_TRUE(pixelNear(shot, 89, 45, juce::Colours::black));
    EXPECT_TRUE(pixelNear(shot, 110, 45, juce::Colours::black));
    EXPECT_TRUE(pixelNear(shot, 15, 15, juce::Colours::black)) << "the start is left behind";

    icon.stepMove();
    icon.stepMove();
    pump(20);
    const auto there = snapshot(field, "there");
    EXPECT_TRUE(pixelNear(there, 180, 80, juce::Colours::red));
    EXPECT_TRUE(pixelNear(there, 95, 45, juce::Colours::black));
}

} // namespace
