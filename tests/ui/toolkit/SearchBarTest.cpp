// The search bar in a real window, worked with typed keys and clicks: its two states,
// which user actions change them and which do not, what the listeners hear and in which
// order, a listener that deletes the bar, and how the bar and its button look in each
// state, checked at pixels worked out from the colour table and the search icon.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSearchBar.h"

using juce::Colour;
using quillmere::QMLookAndFeel;
using quillmere::QMSearchBar;
using namespace velmora_ui_test;

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 28;

// State and text are read from the bar during the callback, so an entry records what a listener
// could see at that moment.
struct Heard {
    int state;
    juce::String text;
    int listener;
};

// Recorders given the same log append to it in turn, so the order of entries is the order of the
// calls. The log must outlive them.
class Recorder : public QMSearchBar::Listener {
public:
    Recorder(std::vector<Heard>& log, int id) : heard(log), number(id) {}
    void searchBarStateChanged(QMSearchBar* bar) override
    {
        heard.push_back({bar->getSearchState(), bar->getSearchText(), number});
    }

private:
    std::vector<Heard>& heard;
    int number;
};

void type(QMSearchBar& bar, const juce::String& text)
{
    // Each character goes to the text field as its own key press, so the bar learns of it the way
    // it does with a user's typing.
    for (auto c : text)
        pressWithFocus(bar.getTextField(), juce::KeyPress(static_cast<int>(c), {}, c));
}

void pressReturn(QMSearchBar& bar)
{
    pressWithFocus(bar.getTextField(), juce::KeyPress(juce::KeyPress::returnKey));
}

void backspace(QMSearchBar& bar)
{
    pressWithFocus(bar.getTextField(), juce::KeyPress(juce::KeyPress::backspaceKey));
}

void clickButton(QMSearchBar& bar)
{
    // (12, 12) is the middle of the 25 x 25 button. The pointer stays there afterwards.
    clickWithPointer(bar.getButton(), {12, 12});
    pump(10);
}

// src drawn over an opaque dst.
Colour over(Colour src, Colour dst)
{
    // For example 0x4CFF0000 over 0xFF87CEFA: alpha is 76/255 = 0.298, so red is 76 + 135 x 0.702
    // = 171, green 206 x 0.702 = 145 and blue 250 x 0.702 = 175.
    const float a = src.getFloatAlpha();
    const auto mix = [a](int s, int d) { return static_cast<juce::uint8>(juce::roundToInt(s * a + d * (1.0f - a))); };
    return Colour(mix(src.getRed(), dst.getRed()), mix(src.getGreen(), dst.getGreen()),
                  mix(src.getBlue(), dst.getBlue()), static_cast<juce::uint8>(255));
}

class SearchBar : public ::testing::Test {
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
        quillmere::QMInterfaceLibGlobals::getInstance()->clearImageCache();
    }

    QMLookAndFeel laf;
};

TEST_F(SearchBar, UserActionsTurnTheSearchOnAndOffAndTheButtonShowsIt)
{
    QMSearchBar bar("Search the banks");
    bar.setSize(kWidth, kHeight);
    TestWindow window(bar, kWidth, kHeight);
    moveToQuietCorner(window);
    std::vector<Heard> heard;
    Recorder recorder(heard, 1);
    bar.addListener(&recorder);

    EXPECT_EQ(bar.getButton().getTooltip(), "Search the banks");
    EXPECT_EQ(bar.getTextField().getTooltip(), "Search string");

    // heardCount is the running total of notifications, so a step that tells nobody repeats the
    // number before it.
    struct Step {
        const char* name;
        std::function<void()> act;
        int state;
        bool pressedIn;
        size_t heardCount;
    };
    // The steps share one bar and depend on their order, each starting from the text and state the
    // last one left. The text goes from "pad" to "pads" to "padsx" and, after the backspace, to
    // "pads" again.
    const std::vector<Step> steps = {
        {"button on an empty field does nothing", [&] { clickButton(bar); }, 0, false, 0},
        {"Return on an empty field does nothing", [&] { pressReturn(bar); }, 0, false, 0},
        {"typing while no search is on is not told", [&] { type(bar, "pad"); }, 0, false, 0},
        {"Return starts the search", [&] { pressReturn(bar); }, 1, true, 1},
        {"Return again keeps it on and tells again", [&] { pressReturn(bar); }, 1, true, 2},
        {"typing ends the search", [&] { type(bar, "s"); }, 0, false, 3},
        {"more typing is not told", [&] { type(bar, "x"); }, 0, false, 3},
        {"button starts the search", [&] { clickButton(bar); }, 1, true, 4},
        {"button ends it", [&] { clickButton(bar); }, 0, false, 5},
        {"button starts it again", [&] { clickButton(bar); }, 1, true, 6},
        {"deleting a character ends it", [&] { backspace(bar); }, 0, false, 7},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(bar.getSearchState(), step.state);
        EXPECT_EQ(bar.getButton().getToggleState(), step.pressedIn);
        // Stops the test on a wrong count, since the fixed indices into heard below would
        // otherwise name the wrong entry or run past the end.
        ASSERT_EQ(heard.size(), step.heardCount);
        if (!heard.empty()) {
            EXPECT_EQ(heard.back().state, step.state) << "listeners read the new state";
        }
    }
    EXPECT_EQ(heard[0].text, "pad");
    // The entry for the typing that ended the search already holds the new "s": the text has
    // changed by the time the listeners are called.
    EXPECT_EQ(heard[2].text, "pads");
    EXPECT_EQ(heard[3].text, "padsx");
    EXPECT_EQ(bar.getSearchText(), "pads");
    // recorder is declared after bar and so destroyed before it; the bar must let go of the
    // pointer first.
    bar.removeListener(&recorder);
}

TEST_F(SearchBar, SetSearchStateShowsTheStateWithoutTellingTheListeners)
{
    QMSearchBar bar("tip");
    bar.setSize(kWidth, kHeight);
    TestWindow window(bar, kWidth, kHeight);
    moveToQuietCorner(window);
    std::vector<Heard> heard;
    Recorder recorder(heard, 1);
    bar.addListener(&recorder);

    // Empty field: the button stays out whatever the state.
    bar.setSearchState(1);
    EXPECT_EQ(bar.getSearchState(), 1);
    EXPECT_FALSE(bar.getButton().getToggleState());

    // Back to 0 before typing, because typing during a search ends it and tells the listeners,
    // which would spoil the check below that nothing was heard.
    bar.setSearchState(0);
    type(bar, "warm");
    bar.setSearchState(1);
    EXPECT_TRUE(bar.getButton().getToggleState());
    // A state the bar does not know leaves the button as it is.
    bar.setSearchState(7);
    EXPECT_EQ(bar.getSearchState(), 7);
    EXPECT_TRUE(bar.getButton().getToggleState());
    bar.setSearchState(0);
    EXPECT_FALSE(bar.getButton().getToggleState());
    // Gives a notification sent late the time to arrive, so an empty log means none was sent.
    pump(20);
    EXPECT_TRUE(heard.empty());

    // A restored search ends with the next click, as one the user started.
    bar.setSearchState(1);
    clickButton(bar);
    EXPECT_EQ(bar.getSearchState(), 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].state, 0);
    bar.removeListener(&recorder);
}

TEST_F(SearchBar, ListenersAreToldLastAddedFirstOnceEach)
{
    QMSearchBar bar("tip");
    bar.setSize(kWidth, kHeight);
    TestWindow window(bar, kWidth, kHeight);
    moveToQuietCorner(window);
    std::vector<Heard> heard;
    Recorder first(heard, 1);
    Recorder second(heard, 2);
    Recorder third(heard, 3);
    // The list ends up as 1, 2, 3 and is called from the back. Had adding the first one again
    // moved it, the order would be 3, 1, 2; had it been added twice, there would be four entries.
    bar.addListener(&first);
    bar.addListener(&second);
    bar.addListener(&first); // already there: not added again
    bar.addListener(&third);
    bar.addListener(nullptr);
    // Typing with no search on tells nobody; it only gives Return a text to search for.
    type(bar, "a");
    pressReturn(bar);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].listener, 3);
    EXPECT_EQ(heard[1].listener, 2);
    EXPECT_EQ(heard[2].listener, 1);

    bar.removeListener(&second);
    heard.clear();
    // The search is on from the Return above, so this click ends it, which makes one more round
    // for the two listeners left.
    clickButton(bar);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].listener, 3);
    EXPECT_EQ(heard[1].listener, 1);
    bar.removeListener(&first);
    bar.removeListener(&third);
}

TEST_F(SearchBar, AListenerThatDeletesTheBarEndsTheNotification)
{
    // The window shows this holder and not the bar, so the bar can be deleted while the window
    // keeps its content.
    juce::Component holder;
    holder.setSize(kWidth, kHeight);
    TestWindow window(holder, kWidth, kHeight);
    moveToQuietCorner(window);
    auto bar = std::make_unique<QMSearchBar>("tip");
    bar->setBounds(0, 0, kWidth, kHeight);
    holder.addAndMakeVisible(*bar);

    std::vector<Heard> heard;
    Recorder earlier(heard, 1);
    // Holds a reference to the test's own unique_ptr, so the reset destroys the bar while it is
    // still in the middle of telling its listeners.
    class Closer : public QMSearchBar::Listener {
    public:
        explicit Closer(std::unique_ptr<QMSearchBar>& owned) : bar(owned) {}
        void searchBarStateChanged(QMSearchBar*) override
        {
            ++calls;
            bar.reset();
        }
        std::unique_ptr<QMSearchBar>& bar;
        int calls = 0;
    } closer(bar);
    // Added first and therefore due last: closer runs before it, and by its turn the bar is gone.
    // The bar has to notice that and stop, without touching its own members or list.
    bar->addListener(&earlier);
    bar->addListener(&closer);
    type(*bar, "x");
    pressReturn(*bar);
    pump(20);
    EXPECT_EQ(closer.calls, 1);
    EXPECT_EQ(bar, nullptr);
    EXPECT_TRUE(heard.empty()) << "a listener of a deleted bar was called";
}

TEST_F(SearchBar, LayoutAndLookInBothStates)
{
    QMSearchBar bar("tip");
    bar.setSize(kWidth, kHeight);
    TestWindow window(bar, kWidth, kHeight);
    moveToQuietCorner(window);
    // Field and button meet at x 214: the field covers x 2 to 213 and y 2 to 24, the button x 214
    // to 238 and y 1 to 25. That leaves the title bar colour visible at x 1 and at y 26, just
    // inside the edge line.
    EXPECT_EQ(bar.getTextField().getBounds(), juce::Rectangle<int>(2, 2, kWidth - 28, 23));
    EXPECT_EQ(bar.getButton().getBounds(), juce::Rectangle<int>(kWidth - 26, 1, 25, 25));
    EXPECT_EQ(bar.getTextField().findColour(juce::TextEditor::backgroundColourId), Colour(0xFF000000));
    EXPECT_EQ(bar.getTextField().findColour(juce::TextEditor::textColourId), Colour(0xFFFFFFFF));

    const Colour titleBar(0xFF009000);
    const Colour edge(0xFFFFFF00);
    const Colour face(0xFFFFCA27);          // button face
    const Colour pressedFace(0xFF87CEFA);   // icon tint colour
    const Colour ink = face.contrasting(0.8f);
    const Colour pressedWash(0x4CFF0000);
    // The button's top left corner, added to positions within the icon: the lens at (10, 10) is
    // looked for at (224, 11) in the bar.
    const int bx = kWidth - 26;
    const int by = 1;
    // The search icon (25 x 25, shown 1:1): paper inside the lens at (10, 10), ink on the
    // handle at (20, 20), transparent in the corner (1, 23).

    type(bar, "lead");
    pump(20);
    const auto idle = snapshot(bar, "idle");
    EXPECT_TRUE(pixelNear(idle, 0, 0, edge));
    EXPECT_TRUE(pixelNear(idle, kWidth - 1, kHeight - 1, edge));
    EXPECT_TRUE(pixelNear(idle, 1, 14, titleBar)) << "left of the text field";
    EXPECT_TRUE(pixelNear(idle, 40, kHeight - 2, titleBar)) << "below the text field";
    EXPECT_TRUE(pixelNear(idle, kWidth - 40, 12, Colour(0xFF000000))) << "the field, right of the text";
    EXPECT_TRUE(pixelNear(idle, bx + 10, by + 10, face, 3)) << "lens";
    EXPECT_TRUE(pixelNear(idle, bx + 20, by + 20, ink, 3)) << "handle";
    EXPECT_TRUE(pixelNear(idle, bx + 1, by + 23, titleBar, 3)) << "icon corner";
    // The typed text is drawn in white somewhere at the field's left.
    bool whiteText = false;
    // Where the glyphs fall depends on the font, so the search takes any nearly white pixel in the
    // left part of the field and ends at the first.
    for (int x = 2; x < 60 && !whiteText; ++x)
        for (int y = 4; y < 24 && !whiteText; ++y)
            whiteText = pixelNear(idle, x, y, Colour(0xFFFFFFFF), 20);
    EXPECT_TRUE(whiteText);

    // Return starts the search without moving the pointer, which stays parked away from the
    // button, so the picture shows the pressed look alone.
    pressReturn(bar);
    pump(20);
    const auto searching = snapshot(bar, "searching");
    // The wash lies over the whole icon, so both samples are mixed with it: the lens over the tint
    // colour, the handle over the same ink as when idle.
    EXPECT_TRUE(pixelNear(searching, bx + 10, by + 10, over(pressedWash, pressedFace), 3)) << "pressed lens";
    EXPECT_TRUE(pixelNear(searching, bx + 20, by + 20, over(pressedWash, ink), 3)) << "pressed handle";
    EXPECT_TRUE(pixelNear(searching, 1, 14, titleBar));
}

} // namespace
