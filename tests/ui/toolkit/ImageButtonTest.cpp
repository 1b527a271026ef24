// The icon button inside a panel, clicked through the window: every press reaches the
// panel in the panel's coordinates, and only the left button works the button.
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"

using quillmere::QMIcon::Number;
using quillmere::QMImageButton;
using quillmere::QMInterfaceLibGlobals;
using namespace velmora_ui_test;

namespace {

struct Press {
    juce::Point<int> at;
    juce::ModifierKeys mods;
};

// A panel of icon buttons that records the presses it receives, as a panel with a
// pop-up menu or MIDI-learn handling would act on them.
class Panel : public juce::Component {
public:
    Panel()
    {
        setSize(300, 120);
        auto* globals = QMInterfaceLibGlobals::getInstance();
        const Number icons[] = {quillmere::QMIcon::play, quillmere::QMIcon::add, quillmere::QMIcon::help,
                                quillmere::QMIcon::web, quillmere::QMIcon::midiMap};
        int x = 20;
        for (auto number : icons) {
            auto button = std::make_unique<QMImageButton>("button " + juce::String(static_cast<int>(number)));
            const auto image = globals->getImage(number);
            const auto pressed = globals->getImage(number == quillmere::QMIcon::play ? quillmere::QMIcon::stop : number);
            button->setImages(false, true, true, image, 1.0f, {}, image, 1.0f, {}, pressed, 1.0f, {}, 0.1f);
            button->setBounds(x, 10, image.getWidth(), image.getHeight());
            button->onClick = [this] { ++clicks; };
            addAndMakeVisible(*button);
            x += image.getWidth() + 12;
            buttons.push_back(std::move(button));
        }
        focusHolder.setBounds(20, 80, 120, 24);
        addAndMakeVisible(focusHolder);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2f3b4c)); }
    void mouseDown(const juce::MouseEvent& e) override { presses.push_back({e.getPosition(), e.mods}); }

    QMImageButton& play() { return *buttons[0]; }

    std::vector<std::unique_ptr<QMImageButton>> buttons;
    juce::TextEditor focusHolder;
    std::vector<Press> presses;
    int clicks = 0;
};

// JUCE asks the X server where the pointer is when it decides whether the mouse is over
// a component, and simulated events do not move it: put it where the events happen, as
// a real mouse would be, so hover and drag states follow them.
void pointerTo(juce::Component& target, juce::Point<int> at)
{
    juce::Desktop::setMousePosition(target.localPointToGlobal(at));
    pump(5);
}

class ImageButton : public ::testing::Test {
protected:
    void SetUp() override { VELMORA_REQUIRE_DISPLAY(); }
    void TearDown() override { QMInterfaceLibGlobals::getInstance()->clearImageCache(); }
};

TEST_F(ImageButton, EveryPressReachesThePanelOnlyTheLeftOneClicks)
{
    Panel panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    const juce::Point<int> centre(24, 24);
    const juce::Point<int> inPanel(20 + 24, 10 + 24);
    struct Row {
        const char* name;
        juce::ModifierKeys mods;
        int clicks;
    };
    const Row rows[] = {
        {"left", juce::ModifierKeys::leftButtonModifier, 1},
        {"left with shift", juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier, 1},
        {"right", juce::ModifierKeys::rightButtonModifier, 0},
        {"middle", juce::ModifierKeys::middleButtonModifier, 0},
        {"right with ctrl", juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::ctrlModifier, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each press starts with the focus elsewhere, as when the user comes from typing.
        panel.focusHolder.grabKeyboardFocus();
        pointerTo(panel.play(), centre);
        panel.presses.clear();
        panel.clicks = 0;
        Mouse::click(panel.play(), centre, row.mods);
        pump(20);
        ASSERT_EQ(panel.presses.size(), 1u);
        EXPECT_EQ(panel.presses[0].at, inPanel);
        EXPECT_EQ(panel.presses[0].mods.getRawFlags() & juce::ModifierKeys::allMouseButtonModifiers,
                  row.mods.getRawFlags() & juce::ModifierKeys::allMouseButtonModifiers);
        EXPECT_EQ(panel.clicks, row.clicks);
        EXPECT_FALSE(panel.play().isDown());
    }
}

TEST_F(ImageButton, ARightPressDraggedAndReleasedOnTheButtonNeverClicks)
{
    Panel panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    auto& play = panel.play();
    play.setClickingTogglesState(true);
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    for (bool focusedBefore : {false, true}) {
        SCOPED_TRACE(focusedBefore ? "button had the focus" : "focus elsewhere");
        if (focusedBefore)
            play.grabKeyboardFocus();
        else
            panel.focusHolder.grabKeyboardFocus();
        pointerTo(play, {20, 20});
        panel.presses.clear();
        Mouse::move(play, {20, 20});
        ASSERT_TRUE(play.isOver()) << "the pointer is over the button";
        Mouse::down(play, {20, 20}, right);
        EXPECT_FALSE(play.isDown()) << "shown pressed by a right press";
        for (int step = 1; step <= 6; ++step) {
            pointerTo(play, {20 + step, 20 + step});
            Mouse::drag(play, {20 + step, 20 + step}, right);
        }
        EXPECT_FALSE(play.isDown()) << "shown pressed by a right drag";
        Mouse::up(play, {26, 26}, right);
        pump(20);
        EXPECT_EQ(panel.presses.size(), 1u);
        EXPECT_EQ(panel.clicks, 0);
        EXPECT_FALSE(play.getToggleState());
    }
    // The left button, pressed, dragged a little and released on the button, toggles it.
    pointerTo(play, {24, 24});
    Mouse::down(play, {24, 24});
    EXPECT_TRUE(play.isDown());
    pointerTo(play, {26, 25});
    Mouse::drag(play, {26, 25});
    Mouse::up(play, {26, 25});
    pump(20);
    EXPECT_EQ(panel.clicks, 1);
    EXPECT_TRUE(play.getToggleState());
}

TEST_F(ImageButton, APanelThatRemovesTheButtonOnAPressIsSafe)
{
    // A panel that rebuilds its buttons when pressed (as a mode change may): the button
    // must not go on handling a press after it was deleted.
    class Rebuilding : public Panel {
    public:
        void mouseDown(const juce::MouseEvent& e) override
        {
            Panel::mouseDown(e);
            buttons.erase(buttons.begin());
        }
    };
    Rebuilding panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    auto& first = panel.play();
    pointerTo(first, {24, 24});
    Mouse::move(first, {24, 24});
    Mouse::down(first, {24, 24});
    EXPECT_EQ(panel.buttons.size(), 4u);
    Mouse::up(panel, {44, 34});
    pump(20);
    EXPECT_EQ(panel.presses.size(), 1u);
    EXPECT_EQ(panel.clicks, 0);
}

TEST_F(ImageButton, ButtonsShowTheirIcons)
{
    Panel panel;
    TestWindow window(panel, panel.getWidth(), panel.getHeight());
    const auto shot = snapshot(panel);
    // The play icon's triangle (ink) in the middle of the button, its white face beside
    // it, and the panel where the button's round corner leaves it showing.
    EXPECT_TRUE(pixelNear(shot, 20 + 26, 10 + 24, juce::Colour(0xffff0000), 8));
    EXPECT_TRUE(pixelNear(shot, 20 + 12, 10 + 24, juce::Colours::white, 8));
    EXPECT_TRUE(pixelNear(shot, 20 + 1, 10 + 1, juce::Colour(0xff2f3b4c), 8));

    // Pressed (left, held): the button shows its pressed image, the stop icon's square.
    pointerTo(panel.play(), {24, 24});
    Mouse::move(panel.play(), {24, 24});
    Mouse::down(panel.play(), {24, 24});
    pump(20);
    const auto held = snapshot(panel, "held");
    Mouse::up(panel.play(), {24, 24});
    pump(20);
    EXPECT_TRUE(pixelNear(held, 20 + 17, 10 + 17, juce::Colour(0xffff0000), 8)) << "the stop square's corner";
    EXPECT_TRUE(pixelNear(shot, 20 + 17, 10 + 17, juce::Colours::white, 8)) << "no square before the press";
}

} // namespace
