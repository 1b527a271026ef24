// The synth strip with the real pointer (XTest), under a window manager:
// - MUTE OUT and MUTE IN switch at every click anywhere on their squares, and the part's
//   output and input follow; RESET, UNLOAD and loading another patch leave mute and button
//   agreeing, and the next click unmutes.
// - In a column that scrolls, the wheel scrolls the column past the PARAMETERS and VOL
//   sliders that pass under the pointer; a slider the user has picked (clicked) takes the
//   wheel, until the pointer leaves it.
// - A PARAMETERS slider shows its index while the pointer is on it, and no index stays drawn
//   once the pointer has left it, however it left.
// - A parameter slider's menu opens at the pointer, the options menu drops from MENU.
#include <cmath>
#include <functional>
#include <memory>

#include "support/MenuRig.h"
#include "StripRig.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"
#undef KeyPress

namespace velmora_strip_test {
namespace {

using velmora_menu_test::dropsFrom;
using velmora_menu_test::menuItem;
using velmora_menu_test::opensAt;
using velmora_menu_test::shownMenus;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

// A strip is 550 x 100; the column's view shows two of them.
constexpr int kStripHeight = QMRendererDisplayComponent::kHeight;
constexpr int kViewHeight = 2 * kStripHeight;

class StripPointer : public StripFixture {
protected:
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump(20);
        window.reset();
        view.reset();
        StripFixture::TearDown();
    }

    // count parts with their strips in a column that scrolls in a view two strips high.
    void showColumn(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int64_t part = rig.addPart(true);
            parts.push_back(part);
            auto made = std::make_unique<QMRendererDisplayComponent>(&settings, true, banks);
            made->attachToPart(&rig.engine, part);
            column.add(std::move(made));
        }
        column.setSize(QMRendererDisplayComponent::kWidth, kStripHeight * count);
        view = std::make_unique<juce::Viewport>();
        view->setViewedComponent(&column, false);
        view->setScrollBarsShown(true, false);
        const int width = QMRendererDisplayComponent::kWidth + view->getScrollBarThickness();
        view->setSize(width, kViewHeight);
        window = std::make_unique<velmora_ui_test::TestWindow>(*view, width, kViewHeight);
        pump(50);
    }

    // Whether the part's output (or input) is muted, as the audio thread reads it.
    bool partMuted(int64_t part, bool output)
    {
        QMLocker* lock = rig.engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = rig.engine.getRendererManager();
        const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part));
        const bool muted = renderer != nullptr && (output ? renderer->isOutputMuted() : renderer->isInputMuted());
        lock->unlock();
        return muted;
    }

    // The loudness of what the engine plays next, over 20 quanta after 4 to settle.
    double loudness()
    {
        const auto out = engine_rig::renderFloat(rig.engine, kSampleLayoutInterleaved, 2, 256 * 24, 256);
        double sum = 0.0;
        for (size_t i = 256 * 4; i < out[0].size(); ++i)
            sum += static_cast<double>(out[0][i]) * out[0][i];
        return std::sqrt(sum / static_cast<double>(out[0].size() - 256 * 4));
    }

    // The real pointer's button pressed and let go where it is, JUCE seeing both.
    void realButton(unsigned int which)
    {
        juce::Component* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        ASSERT_NE(under, nullptr) << "the pointer is over nothing of ours";
        screen.button(true, which);
        ASSERT_TRUE(waitUntil([&] { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }, 3000));
        screen.button(false, which);
        ASSERT_TRUE(waitUntil([&] { return !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }, 3000));
        pump(20);
    }

    std::unique_ptr<juce::Viewport> view;
    velmora_e2e::XDriver screen;
};

// Each button is clicked with the real pointer at points all over its 18 x 18 square,
// corners included: every click switches it and the part's flag with it. (MUTE OUT used
// to take only clicks on the solid pixels of its picture, which change with its state, and
// left the clicks on its right half to LOAD beneath it: once muted, most clicks on it did
// nothing or opened LOAD's file chooser.)
TEST_F(StripPointer, EachMuteSwitchesAtEveryClickOnItAndThePartFollows)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    const int64_t part = parts[0];
    struct Row {
        const char* name;
        QMImageButton* button;
        bool output;
    };
    const Row rows[] = {{"MUTE OUT", &s.getMuteOutButton(), true}, {"MUTE IN", &s.getMuteInButton(), false}};
    const int points[] = {0, 3, 6, 9, 12, 15, 17};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.button->getWidth(), 18);
        bool muted = false;
        for (const int y : points)
            for (const int x : points) {
                Mouse::realClick(*row.button, {x, y});
                muted = !muted;
                EXPECT_EQ(row.button->getToggleState(), muted) << "a click at " << x << ", " << y;
                EXPECT_EQ(partMuted(part, row.output), row.button->getToggleState()) << "at " << x << ", " << y;
                if (row.button->getToggleState() != muted)
                    muted = row.button->getToggleState();
            }
        if (muted)
            Mouse::realClick(*row.button, {9, 9});
        EXPECT_FALSE(partMuted(part, row.output));
    }
    EXPECT_TRUE(dialogs.requests.empty()) << "a click reached another button (" << dialogs.requests.size()
                                          << " dialogs)";

    // The part plays a note at full volume, its pitch unbent: it is heard, muted not,
    // heard again.
    const auto sound = [&] {
        uint16_t volume = 0;
        ASSERT_EQ(rig.engine.getPartVolumeControl(part, &volume), kStatusDone);
        ASSERT_EQ(rig.engine.setControlValue(volume, 1.0), kStatusDone);
        ASSERT_EQ(rig.engine.setControlValue(engine_rig::pitchControlOf(rig.engine, part), 0.5), kStatusDone);
        ASSERT_EQ(rig.engine.playPart(part), kStatusQueued);
        ASSERT_EQ(rig.engine.noteOnAllParts(61, 1.0), kStatusDone);
    };
    sound();
    EXPECT_GT(loudness(), 0.01);
    QMImageButton& muteOut = s.getMuteOutButton();
    Mouse::realClick(muteOut, {16, 16});
    ASSERT_TRUE(muteOut.getToggleState());
    EXPECT_EQ(loudness(), 0.0);
    // RESET, UNLOAD and another patch leave it muted, the button saying so.
    Mouse::realClick(s.getResetButton(), Mouse::opaquePointOf(s.getResetButton()));
    EXPECT_TRUE(muteOut.getToggleState());
    EXPECT_TRUE(partMuted(part, true));
    Mouse::realClick(s.getUnloadButton(), Mouse::opaquePointOf(s.getUnloadButton()));
    ASSERT_TRUE(waitUntil([&] {
        rig.render();
        return !s.getUnloadButton().isEnabled();
    })) << "the patch was not unloaded";
    EXPECT_TRUE(muteOut.getToggleState());
    EXPECT_TRUE(partMuted(part, true));
    ASSERT_EQ(engine_rig::loadAndWait(rig.engine, part, parameterPatch(rig.engine)), kStatusDone);
    ASSERT_TRUE(waitUntil([&] {
        rig.render();
        return s.getUnloadButton().isEnabled();
    }));
    sound();
    EXPECT_TRUE(muteOut.getToggleState());
    EXPECT_EQ(loudness(), 0.0);
    // One click, where the struck-through picture has no pixel: heard again.
    Mouse::realClick(muteOut, {2, 16});
    EXPECT_FALSE(muteOut.getToggleState());
    EXPECT_FALSE(partMuted(part, true));
    EXPECT_GT(loudness(), 0.01);
    velmora_ui_test::snapshot(s, "unmuted");
}

// The column of three strips scrolls under the real wheel with the pointer resting where a
// PARAMETERS slider in use passes: no slider changes on the way down and back up, and no
// control value either. A slider clicked first takes the wheel (the column stays), until
// the pointer leaves it. (The wheel used to move the slider passing under the pointer and
// stop scrolling there.)
TEST_F(StripPointer, TheWheelScrollsTheColumnPastSlidersUntilOneIsPicked)
{
    showColumn(3);
    // Control writes reach the engine's values as a device's blocks render: the strips
    // read the values back now and then, and would take a slider back to an unflushed one.
    AudioThread audio(rig.engine);
    QMRendererDisplayComponent& middle = strip(1);
    QMSlider& used = *middle.getParameterSlider(kUsedParameterA);
    ASSERT_TRUE(used.isEnabled());
    const auto values = [&] {
        std::vector<double> all;
        for (int i = 0; i < 3; ++i) {
            all.push_back(strip(i).getVolumeSlider().getValue());
            all.push_back(rig.value(strip(i).getVolumeControlId()));
            for (int p = 0; p < strip(i).getParameterSliderCount(); ++p) {
                all.push_back(strip(i).getParameterSlider(p)->getValue());
                all.push_back(rig.value(rig.parameterControl(parts[static_cast<size_t>(i)], p)));
            }
        }
        return all;
    };
    const std::vector<double> before = values();
    const juce::Point<int> onSlider = used.getLocalBounds().getCentre();
    // Down to the end of the column, then back to the top, the pointer at rest.
    Mouse::realWheel(used, onSlider, 6);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitUntil([&] { return view->getViewPositionY() == kStripHeight; }))
        << "the column scrolled to " << view->getViewPositionY();
    velmora_ui_test::snapshot(*view, "scrolled down");
    const juce::Point<int> pointer = juce::Desktop::getMousePosition();
    for (int i = 0; i < 6; ++i) {
        velmora_e2e::XDriver::settle(5);
        screen.click(pointer.x, pointer.y, 4);
        pump(30);
    }
    EXPECT_TRUE(waitUntil([&] { return view->getViewPositionY() == 0; })) << "at " << view->getViewPositionY();
    ASSERT_TRUE(audio.waitForBlocks(8));
    pump(50);
    EXPECT_EQ(values(), before) << "a slider passing under the pointer changed";

    // Picked by a click: the wheel works it, and the column stays.
    Mouse::realClick(used, onSlider);
    ASSERT_TRUE(waitUntil([&] { return used.getValue() > 0.3; })) << "the click did not set the slider";
    const double clicked = used.getValue();
    Mouse::realWheel(used, onSlider, -3);
    EXPECT_GT(used.getValue(), clicked + 0.01) << "the picked slider did not take the wheel";
    EXPECT_EQ(view->getViewPositionY(), 0);
    const double wheeled = used.getValue();
    // The pointer leaves it and comes back: the wheel scrolls the column again.
    Mouse::realMove(middle, {60, 50});
    Mouse::realWheel(used, onSlider, 2);
    EXPECT_TRUE(waitUntil([&] { return view->getViewPositionY() > 0; }));
    EXPECT_EQ(used.getValue(), wheeled);
}

// Where the index of a slider is drawn: a band of 20 pixels whose bottom is 5 pixels above
// the slider's, in the slider's coordinates.
juce::Rectangle<int> indexBand(const juce::Component& slider)
{
    return {0, slider.getHeight() - 25, slider.getWidth(), 20};
}

// The bounding box of the pixels of area that differ between two pictures of the same
// size (empty when none differs).
juce::Rectangle<int> changedIn(const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area)
{
    juce::Rectangle<int> found;
    bool any = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (before.getPixelAt(x, y) != after.getPixelAt(x, y)) {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                found = any ? found.getUnion(pixel) : pixel;
                any = true;
            }
    return found;
}

// What the screen shows in area (root coordinates), saved as a snapshot named for the
// running test.
void saveScreen(velmora_e2e::XDriver& screen, const juce::Rectangle<int>& area, const juce::String& name)
{
    const std::vector<uint32_t> pixels = screen.screenPixels({area.getX(), area.getY(), area.getWidth(), area.getHeight()});
    if (pixels.size() != static_cast<size_t>(area.getWidth() * area.getHeight()))
        return;
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(0xFF000000u | pixels[static_cast<size_t>(y * area.getWidth() + x)]));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::File file = velmora_ui_test::snapshotFolder().getChildFile(
        juce::String(info->test_suite_name()) + "." + info->name() + "." + name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// With the pointer on a PARAMETERS slider, the slider shows its index (the patch editor's
// number of the parameter, one digit or two) centred in the band near its foot; with the
// pointer away, nothing. Nothing of the index lies outside the band.
TEST_F(StripPointer, ASliderUnderThePointerShowsItsParametersIndex)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    ASSERT_GE(s.getParameterSliderCount(), 12);
    for (const int i : {1, 3, 11}) {
        SCOPED_TRACE(i);
        QMSlider& slider = *s.getParameterSlider(i);
        EXPECT_EQ(slider.getOverlayText(), juce::String(i));
        const juce::Rectangle<int> area = s.getLocalArea(&slider, slider.getLocalBounds());
        const juce::Rectangle<int> band = s.getLocalArea(&slider, indexBand(slider));
        Mouse::realMove(s, {60, 50});
        pump(30);
        const juce::Image away = velmora_ui_test::snapshot(s, "pointer away");
        Mouse::realMove(slider, {slider.getWidth() / 2, 10});
        ASSERT_TRUE(waitUntil([&] { return slider.isMouseOver(); }));
        pump(30);
        const juce::Image over = velmora_ui_test::snapshot(s, "pointer on slider " + juce::String(i));
        const juce::Rectangle<int> ink = changedIn(away, over, band);
        ASSERT_FALSE(ink.isEmpty()) << "no index drawn";
        EXPECT_NEAR(ink.getCentreX(), band.getCentreX(), 2);
        EXPECT_NEAR(ink.getCentreY(), band.getCentreY(), 3);
        // Two digits are wider than one, and both fit the slider.
        EXPECT_EQ(ink.getWidth() > 8, i >= 10) << ink.getWidth();
        for (const juce::Rectangle<int> outside : {area.withBottom(band.getY()), area.withTop(band.getBottom())})
            EXPECT_TRUE(changedIn(away, over, outside).isEmpty()) << "drawn outside the band";
    }
}

// The pointer leaves a PARAMETERS slider in the ways a user's pointer does, also where the
// window is told nothing of it: the window minimised under the pointer and brought back
// once the pointer has gone elsewhere (a key of the desktop, another virtual desktop), and
// another program holding the pointer while it moves off the window (the desktop's own
// menus and tools do). Each time the screen shows the slider as with the pointer away: no
// index stays drawn on it. (The slider believed the pointer over it until told it left,
// and kept its index drawn in those two ways.)
TEST_F(StripPointer, NoIndexStaysDrawnOnceThePointerHasLeft)
{
    showColumn(3);
    const ::Window native = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window->peer()->getNativeHandle()));
    QMSlider& slider = *strip(0).getParameterSlider(3);
    const juce::Point<int> on{slider.getWidth() / 2, 10};
    const juce::Point<int> corner = kPointerParking;
    // What the screen shows of the slider, where the slider is now: the pixels of the
    // index's colour in its index band, and whether the slider is drawn at all (its thumb,
    // the one bright thing on it besides the index; a window not drawn yet is black). The
    // index is told by its colour: the track and grid shade a little with the window's
    // state.
    const juce::Colour ink = slider.findColour(highlightEdgeColourId);
    const auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) < 40 && std::abs(a.getGreen() - b.getGreen()) < 40
               && std::abs(a.getBlue() - b.getBlue()) < 40;
    };
    struct Shown {
        int ink = 0;
        bool drawn = false;
    };
    const auto shown = [&] {
        const juce::Rectangle<int> r = slider.getScreenBounds();
        const juce::Rectangle<int> band = indexBand(slider);
        const std::vector<uint32_t> pixels = screen.screenPixels({r.getX(), r.getY(), r.getWidth(), r.getHeight()});
        Shown seen;
        for (size_t i = 0; i < pixels.size(); ++i) {
            const juce::Colour pixel(0xFF000000u | pixels[i]);
            const juce::Point<int> at(static_cast<int>(i) % r.getWidth(), static_cast<int>(i) / r.getWidth());
            if (near(pixel, ink))
                seen.ink += band.contains(at) ? 1 : 0;
            else if (pixel.getRed() + pixel.getGreen() + pixel.getBlue() > 300)
                seen.drawn = true;
        }
        return seen;
    };
    const auto inkShown = [&] { return shown().ink; };
    const auto drawnWithoutIndex = [&] {
        const Shown seen = shown();
        return seen.drawn && seen.ink == 0;
    };
    // Another connection to the X server, as another program has; closing it lets go of
    // what it holds.
    const std::unique_ptr<::Display, int (*)(::Display*)> connection(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_NE(connection, nullptr);
    ::Display* other = connection.get();
    // Whether the window is shown on the screen.
    const auto viewable = [&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(other, native, &attributes) != 0 && attributes.map_state == IsViewable;
    };
    struct Way {
        const char* name;
        std::function<void()> leave;
    };
    const Way ways[] = {
        {"a fast move off the window", [&] { screen.moveTo(corner.x, corner.y); }},
        {"its menu opened then closed with the pointer away",
         [&] {
             QMDialogs::setResponder(nullptr);
             realButton(3);
             ASSERT_TRUE(waitUntil([] { return shownMenus().size() == 1; })) << "no menu shown";
             const juce::Point<int> menu = shownMenus().front()->getScreenBounds().getCentre();
             screen.moveTo(menu.x, menu.y);
             pump(50);
             screen.moveTo(corner.x, corner.y);
             juce::PopupMenu::dismissAllActiveMenus();
             ASSERT_TRUE(waitUntil([] { return shownMenus().empty(); }));
             QMDialogs::setResponder(&dialogs);
         }},
        {"the window minimised and brought back with the pointer elsewhere",
         [&] {
             ASSERT_NE(XIconifyWindow(other, native, DefaultScreen(other)), 0);
             XSync(other, False);
             ASSERT_TRUE(waitUntil([&] { return !viewable(); })) << "the window was not minimised";
             screen.moveTo(corner.x, corner.y);
             pump(100);
             XMapRaised(other, native);
             XSync(other, False);
             ASSERT_TRUE(waitUntil([&] { return viewable(); })) << "the window did not come back";
         }},
        {"another program holding the pointer as it moved off",
         [&] {
             ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, PointerMotionMask, GrabModeAsync,
                                    GrabModeAsync, 0, 0, CurrentTime),
                       GrabSuccess);
             XSync(other, False);
             screen.moveTo(corner.x, corner.y);
             pump(100);
             XUngrabPointer(other, CurrentTime);
             XSync(other, False);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // From elsewhere in the window, so the window has seen the pointer leave the slider.
        Mouse::realMove(strip(0), {60, 50});
        screen.moveTo(corner.x, corner.y);
        ASSERT_TRUE(waitUntil(drawnWithoutIndex)) << "an index shown with the pointer away";
        // The index shows once the pointer is on the slider; how long that takes here is
        // the measure for how long it may take to go.
        const juce::uint32 start = juce::Time::getMillisecondCounter();
        Mouse::realMove(slider, on);
        ASSERT_TRUE(waitUntil([&] { return inkShown() > 5; })) << "no index shown";
        const int shownAfter = static_cast<int>(juce::Time::getMillisecondCounter() - start);
        way.leave();
        ASSERT_FALSE(HasFatalFailure());
        const bool gone = waitUntil(drawnWithoutIndex, 5000 + 20 * shownAfter);
        // As the screen shows it.
        saveScreen(screen, view->getScreenBounds(), juce::String(way.name).replaceCharacter(' ', '_'));
        EXPECT_TRUE(gone) << "the index stayed drawn on the slider";
    }
}

// A parameter slider's menu (a right-click) opens at the pointer; the options menu drops
// from MENU, the button the pointer is on.
TEST_F(StripPointer, ItsMenusOpenAtThePointer)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    QMDialogs::setResponder(nullptr);
    QMSlider& slider = *s.getParameterSlider(kUsedParameterB);
    struct Click {
        const char* what;
        juce::Component* target;
        juce::Point<int> at;
        unsigned int button;
        const char* firstItem;
    };
    const Click clicks[] = {
        {"the options button", &s.getMenuButton(), {15, 15}, 1, "Load from bank..."},
        {"a parameter slider", &slider, {7, 60}, 3, "Consolidate mapped parameters"},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.what);
        Mouse::realMove(*click.target, click.at);
        const juce::Point<int> pointer = click.target->localPointToGlobal(click.at);
        realButton(click.button);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([] { return shownMenus().size() == 1; })) << "no menu shown";
        juce::Component& menu = *shownMenus().front();
        EXPECT_NE(menuItem(menu, click.firstItem), nullptr) << "not the menu of " << click.what;
        pump(100);
        if (dynamic_cast<juce::Button*>(click.target) != nullptr)
            EXPECT_TRUE(dropsFrom(menu.getScreenBounds(), click.target->getScreenBounds()));
        else
            EXPECT_TRUE(opensAt(menu.getScreenBounds(), pointer));
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(waitUntil([] { return shownMenus().empty(); }));
        pump(50);
    }
    QMDialogs::setResponder(&dialogs);
}

} // namespace
} // namespace velmora_strip_test
