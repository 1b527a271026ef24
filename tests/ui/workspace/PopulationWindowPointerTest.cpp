// The population window as a person meets it, under a window manager: the real pointer
// moved and its buttons pressed through the X server (XTest), the real keyboard typed on,
// and what shows read back from the screen.
// - Each right-click menu of the window (the background's, a genotype's) opens at the
//   pointer, wherever in the window it is clicked; the options button's drops from it.
// - The play button in the corner shows what a click does, as a strip's PLAY: the square
//   while the audition part plays, the triangle while it is stopped, whatever started or
//   stopped the part (the button, Space, the part's strip in the main window).
// - A value typed into the Mutation Factor field outside its range is taken as the range's
//   end and the window says so; the field names its range.
// - The letter keys play notes while the window has the focus, as in the main window.
#include <algorithm>
#include <memory>
#include <vector>

#include "support/MenuRig.h"
#include "PanelRig.h"
#include "synth/engine/QMPatchRenderer.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"
#undef KeyPress

namespace {

using namespace velmora_workspace_test;
using velmora_menu_test::dropsFrom;
using velmora_menu_test::menuItem;
using velmora_menu_test::opensAt;
using velmora_menu_test::shownMenus;
using velmora_ui_test::Keys;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

// Presses and releases JUCE handles, wherever they land.
class PointerWatch : public juce::MouseListener {
public:
    PointerWatch() { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~PointerWatch() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    int downs = 0;
    int ups = 0;
};

// What the play button shows on the screen.
enum class Shown { play, stop, neither };

const char* nameOf(Shown shown)
{
    return shown == Shown::play ? "play" : shown == Shown::stop ? "stop" : "neither";
}

class PopulationWindowPointer : public PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(screen.ok());
        // The audio thread applies the plays, stops and notes the window asks for.
        audio = std::make_unique<AudioThread>(rig.render);
        placeWindow();
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump(20);
        audio.reset();
        PanelFixture::TearDown();
    }

    ::Window nativeOf(juce::Component& c)
    {
        return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(c.getPeer()->getNativeHandle()));
    }
    // The window where JUCE and the X server agree it is (the window manager places it as
    // it maps it), well inside the screen.
    void placeWindow()
    {
        QMDocumentWindow& window = *first->window;
        ASSERT_TRUE(waitUntil([&] {
            const velmora_e2e::Rect r = screen.bounds(nativeOf(window));
            if (r.x != 100 || r.y != 100)
                window.setTopLeftPosition(100, 100);
            pump(50);
            return r.x == 100 && r.y == 100 && window.getScreenPosition() == juce::Point<int>(100, 100);
        })) << "the window is not where it was put";
        pump(50);
    }

    // The real pointer's button pressed and let go where it is, each seen by JUCE.
    void realButton(unsigned int which)
    {
        PointerWatch seen;
        screen.button(true, which);
        ASSERT_TRUE(waitUntil([&] { return seen.downs > 0; })) << "the press was not seen";
        screen.button(false, which);
        ASSERT_TRUE(waitUntil([&] { return seen.ups > 0; })) << "the release was not seen";
        pump(20);
    }

    // What the screen shows in r (screen pixels), saved under the test's name.
    void saveScreen(juce::Rectangle<int> r, const juce::String& name)
    {
        const std::vector<uint32_t> shown = screen.screenPixels({r.getX(), r.getY(), r.getWidth(), r.getHeight()});
        if (shown.empty())
            return;
        juce::Image image(juce::Image::RGB, r.getWidth(), r.getHeight(), false);
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x)
                image.setPixelAt(x, y, juce::Colour(0xFF000000u | shown[static_cast<size_t>(y * r.getWidth() + x)]));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const juce::File file = velmora_ui_test::snapshotFolder().getChildFile(
            juce::String(info->test_suite_name()) + "." + info->name() + "." + name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // Which of its two pictures the screen shows on the play button: the share of the
    // picture's solid pixels that the screen shows in the picture's colour, for each.
    Shown shownOn(juce::Button& button)
    {
        auto& image = static_cast<juce::ImageButton&>(button);
        const juce::Rectangle<int> r = button.getScreenBounds();
        const std::vector<uint32_t> shown = screen.screenPixels({r.getX(), r.getY(), r.getWidth(), r.getHeight()});
        if (shown.empty())
            return Shown::neither;
        const auto share = [&](const juce::Image& picture) {
            int solid = 0;
            int alike = 0;
            for (int y = 0; y < std::min(r.getHeight(), picture.getHeight()); ++y)
                for (int x = 0; x < std::min(r.getWidth(), picture.getWidth()); ++x) {
                    const juce::Colour p = picture.getPixelAt(x, y);
                    if (p.getAlpha() < 250)
                        continue;
                    ++solid;
                    const juce::Colour s(0xFF000000u | shown[static_cast<size_t>(y * r.getWidth() + x)]);
                    alike += std::abs(p.getRed() - s.getRed()) + std::abs(p.getGreen() - s.getGreen())
                                     + std::abs(p.getBlue() - s.getBlue())
                                 < 30
                                 ? 1
                                 : 0;
                }
            return solid == 0 ? 0.0 : static_cast<double>(alike) / solid;
        };
        const double play = share(image.getNormalImage());
        const double stop = share(image.getDownImage());
        if (play > 0.8 && play > stop)
            return Shown::play;
        if (stop > 0.8 && stop > play)
            return Shown::stop;
        return Shown::neither;
    }

    int32_t auditionVoices()
    {
        int32_t voices = -1;
        rig.render.getPartVoiceCount(static_cast<int64_t>(display().getAuditionPartId()), &voices);
        return voices;
    }

    // The engine key the audition part's continuous voice plays (0 its resting key, a
    // MIDI key + 1 after a note); -1 without a voice.
    int32_t auditionKey()
    {
        int32_t key = -1;
        QMLocker* lock = rig.render.getRenderLock();
        lock->lock();
        QMRendererManager* manager = rig.render.getRendererManager();
        const int64_t part = static_cast<int64_t>(display().getAuditionPartId());
        if (const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part)))
            renderer->getContinuousVoice(0, &key, nullptr);
        lock->unlock();
        return key;
    }

    velmora_e2e::XDriver screen;
    std::unique_ptr<AudioThread> audio;
};

// A right-click on the window's background, anywhere in it, and on a genotype: each menu
// opens with a corner at the pointer; the options button's menu drops from the button. (The
// background's menu used to open at the window's left edge, the genotype's under the
// genotype.)
TEST_F(PopulationWindowPointer, EveryMenuOpensAtThePointer)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    QMGenotypeIconComponent* icon = d.getIconAt(2);
    ASSERT_NE(icon, nullptr);
    // The real menus of JUCE, not the seam's answers.
    QMDialogs::setResponder(nullptr);
    struct Click {
        const char* what;
        juce::Component* target;
        juce::Point<int> at;
        unsigned int button;
        const char* firstItem;
    };
    const int w = d.getWidth();
    const int h = d.getHeight();
    juce::Button& menuButton = panel().getMenuButton();
    const Click clicks[] = {
        {"background, lower left", &d, {40, h - 40}, 3, "copy"},
        {"background, lower right", &d, {w - 60, h - 40}, 3, "copy"},
        {"background, middle", &d, {w / 2, h / 2 + 20}, 3, "copy"},
        {"a genotype", icon, icon->getLocalBounds().getCentre(), 3, "save selection as patches"},
        {"the options button", &menuButton, Mouse::opaquePointOf(menuButton), 1, "save as..."},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.what);
        Mouse::realMove(*click.target, click.at);
        const juce::Point<int> pointer = click.target->localPointToGlobal(click.at);
        realButton(click.button);
        ASSERT_TRUE(waitUntil([] { return shownMenus().size() == 1; })) << "no menu shown";
        juce::Component& menu = *shownMenus().front();
        ASSERT_NE(menuItem(menu, click.firstItem), nullptr) << "not the menu of " << click.what;
        pump(100);
        const velmora_e2e::Rect onScreen = screen.bounds(nativeOf(menu));
        const juce::Rectangle<int> shown(onScreen.x, onScreen.y, onScreen.w, onScreen.h);
        EXPECT_EQ(shown, menu.getScreenBounds()) << "JUCE and the X server disagree where the menu is";
        if (dynamic_cast<juce::Button*>(click.target) != nullptr)
            EXPECT_TRUE(dropsFrom(shown, click.target->getScreenBounds()));
        else
            EXPECT_TRUE(opensAt(shown, pointer));
        saveScreen(first->window->getScreenBounds().getUnion(shown), click.what);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(waitUntil([] { return shownMenus().empty(); }));
        pump(50);
    }
    QMDialogs::setResponder(&dialogs);
}

// The play button shows what a click does, whatever changed the audition part: its own
// clicks, Space, and the part stopped and started from elsewhere (its strip in the main
// window, which calls the engine as here). Each state is read off the screen. (The button
// used to keep the state of its own last click: "play" while the strip had the part
// playing, "stop" while it was stopped.)
TEST_F(PopulationWindowPointer, ThePlayButtonShowsWhatAClickDoesWhateverChangedThePart)
{
    fill(3);
    press(juce::KeyPress(juce::KeyPress::rightKey));
    ASSERT_EQ(display().getAuditionIndex(), 0);
    juce::Button& play = display().getPlayButton();
    const int64_t part = static_cast<int64_t>(display().getAuditionPartId());
    const auto expectShown = [&](bool playing, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(waitUntil([&] { return (auditionVoices() > 0) == playing; })) << "the part did not follow";
        Shown seen = Shown::neither;
        const Shown wanted = playing ? Shown::stop : Shown::play;
        EXPECT_TRUE(waitUntil([&] { return (seen = shownOn(play)) == wanted; }, 3000))
            << "the screen shows " << nameOf(seen) << " while the part " << (playing ? "plays" : "is stopped");
        EXPECT_EQ(display().isPlaybackStopped(), !playing);
        saveScreen(play.getScreenBounds().expanded(40), step);
    };

    expectShown(true, "at first");
    Mouse::realClick(play, Mouse::opaquePointOf(play));
    expectShown(false, "clicked");
    Mouse::realClick(play, Mouse::opaquePointOf(play));
    expectShown(true, "clicked again");
    ASSERT_EQ(rig.render.stopPart(part), kStatusQueued);
    expectShown(false, "stopped by the strip");
    ASSERT_EQ(rig.render.playPart(part), kStatusQueued);
    expectShown(true, "played by the strip");
    ASSERT_EQ(rig.render.stopPart(part), kStatusQueued);
    expectShown(false, "stopped by the strip again");
    // Space starts it again from there (it used to stop the stopped part once more).
    screen.focus(nativeOf(*first->window));
    Keys::press(display(), juce::KeyPress(juce::KeyPress::spaceKey));
    expectShown(true, "space");
}

// Values typed with the real keyboard into the Mutation Factor field, whose tooltip names
// its range: one past the maximum is taken as the maximum and the window says so; a value
// in the range takes the note away. (The field used to give 0.250 for 0.5 and 1 without a
// word.)
TEST_F(PopulationWindowPointer, AMutationFactorTypedPastTheRangeIsTakenAsItsMaximumAndSaidSo)
{
    QMPopulationControlComponent& p = panel();
    QMSlider& field = p.getMutationSlider();
    juce::Label* box = nullptr;
    for (juce::Component* child : field.getChildren())
        if ((box = dynamic_cast<juce::Label*>(child)) != nullptr)
            break;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(field.getTooltip(), "Mutation Factor: 0 to 0.25");
    EXPECT_EQ(box->getTooltip(), "Mutation Factor: 0 to 0.25");
    const juce::Label& note = p.getBreedingNote();
    const auto typeReal = [&](const std::string& text) {
        Mouse::realClick(*box, box->getLocalBounds().getCentre());
        ASSERT_TRUE(waitUntil([&] { return box->getCurrentTextEditor() != nullptr; })) << "the field did not open";
        screen.focus(nativeOf(*first->window));
        screen.type(text);
        screen.key(XK_Return);
        ASSERT_TRUE(waitUntil([&] { return box->getCurrentTextEditor() == nullptr; })) << "the field did not close";
        pump(50);
    };
    const auto mutation = [&] {
        double v = -1.0;
        rig.evolution->getMutationFactor(rig.population, &v);
        return v;
    };
    struct Row {
        const char* typed;
        double taken;
        const char* noteText; // empty: no note
    };
    const Row rows[] = {
        {"0.5", 0.25, "Mutation Factor goes from 0 to 0.25: 0.5 was taken as 0.250."},
        {"0.1", 0.1, ""},
        {"1", 0.25, "Mutation Factor goes from 0 to 0.25: 1 was taken as 0.250."},
        {"0.25", 0.25, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        typeReal(row.typed);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NEAR(field.getValue(), row.taken, 1e-7);
        EXPECT_NEAR(mutation(), row.taken, 1e-7);
        EXPECT_EQ(box->getText(), field.getTextFromValue(row.taken)) << "the field shows what it took";
        if (juce::String(row.noteText).isEmpty()) {
            EXPECT_FALSE(note.isVisible()) << note.getText();
        } else {
            EXPECT_TRUE(note.isShowing());
            EXPECT_EQ(note.getText(), row.noteText);
            saveScreen(first->window->getScreenBounds(), juce::String("typed ") + row.typed);
        }
    }
}

// With the window in front and the focus on its genotypes, the letter keys held on the real
// keyboard play notes (K is middle C, Z and X move the octave) until they are let go, as in
// the main window; the window's own keys still work between them. (They used to play
// nothing there.)
TEST_F(PopulationWindowPointer, TheLetterKeysPlayWhileTheWindowHasTheFocus)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    // The focus to the genotypes as a click gives it; Right auditions the first.
    Keys::typeReal(d, "");
    ASSERT_FALSE(HasFatalFailure());
    screen.key(XK_Right);
    ASSERT_TRUE(waitUntil([&] { return d.getAuditionIndex() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return auditionVoices() > 0; })) << "the audition part plays";
    ASSERT_EQ(auditionKey(), 0) << "the voice rests before any note";

    ::Display* x = screen.raw();
    const auto hold = [x](KeySym symbol, bool down) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, symbol), down ? True : False, CurrentTime);
        XSync(x, False);
    };
    struct Step {
        const char* what;
        KeySym held;
        int32_t key; // the engine key: MIDI note + 1
        int octave;
    };
    const Step steps[] = {
        {"K, middle C", XK_k, 60 + 1, 4},
        {"A, the octave's C", XK_a, 48 + 1, 4},
        {"Z, an octave down", XK_z, 0, 3},
        {"K an octave down", XK_k, 48 + 1, 3},
        {"X, an octave up", XK_x, 0, 4},
        {"X once more", XK_x, 0, 5},
        {"W, C sharp of octave 5", XK_w, 61 + 1, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        hold(step.held, true);
        EXPECT_TRUE(waitUntil([&] { return auditionKey() == step.key; }, 3000)) << "the voice plays " << auditionKey();
        EXPECT_TRUE(waitUntil([&] { return d.getKeyboardOctave() == step.octave; }, 3000));
        hold(step.held, false);
        EXPECT_TRUE(waitUntil([&] { return auditionKey() == 0; }, 3000)) << "the note did not end with its key";
    }
    // Its own keys are still its own: Up rates the auditioned genotype.
    screen.key(XK_Up);
    EXPECT_TRUE(waitUntil([&] { return d.getFitnessAt(0) > 0.05; }));
    EXPECT_EQ(dialogs.requests.size(), 0u);
}

} // namespace
