// The main component in a real window on the test display, as the program's main window and
// a plug-in's editor hold it: every part there and placed at two window sizes, the layout
// with the librarian and the footer hidden, the librarian hidden and shown again through
// its window, the window and colour settings written to the real settings file of the
// temporary HOME and read back by the next instance, the one-shot save, the first run, and
// the two forms (the standalone one with its devices on ALSA's null device, the plug-in one
// without any); a damaged settings file set aside with one message while the session comes
// back, and stored window places no screen has.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/standalone/MediaDeviceRig.h"
#include "app/standalone/QMAppMediaDeviceManager.h"
#include "app/standalone/QMWavCapture.h"
#include "banks/QMBankFileManager.h"
#include "support/UiTestSupport.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMSettingsFile.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMTitleStripComponent.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"

using juce::Rectangle;
using quillmere::QMAppPersistentProps;
using quillmere::VelmoraMainComponent;
using namespace velmora_ui_test;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;
using velmora_device_test::standardAlsaConfig;
using velmora_device_test::writeAlsaConfig;

namespace {

// One settings store serves every test in the process, built on the first call and kept until
// exit. Values written by one test are still there for the next, so a test that depends on a key
// sets it first.
QMAppPersistentProps& store()
{
    static QMAppPersistentProps props(QMAppPersistentProps::defaultApplicationName(),
                                      QMAppPersistentProps::defaultApplicationName());
    return props;
}

// Places are relative to the main component, not the screen, because getBounds() answers in the
// parent's coordinates.
struct Layout {
    Rectangle<int> title, menu, presetBar, viewport, librarian, footer;
};

// The notices member is built before a test's body and destroyed after it, so it outlives every
// component the body creates and can still answer a dialog raised while one of them closes.
class MainComponent : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        // No slideshow request leaves the machine.
        quillmere::VelmoraFooter::setEndpoints({});
    }
    // Answers the standalone form's notice of missing devices.
    velmora_main_test::NoticeResponder notices;

    // Every part's place, read back from the component.
    static Layout layoutOf(VelmoraMainComponent& main)
    {
        // The braces fill Layout by position, so this order has to match the order of its fields.
        // All six are the same type, and a swap would compile without a word.
        return {main.getTitleStrip()->getBounds(), main.getMenuBar()->getBounds(),
                main.getPresetBar()->getBounds(),  main.getViewport()->getBounds(),
                main.getLibrarian()->getBounds(),  main.getFooter()->getBounds()};
    }
};

TEST_F(MainComponent, PlugInFormHoldsEveryPartLaidOutInItsColumnAtTwoSizes)
{
    // The argument picks the form: false builds the plug-in one, which has neither device manager
    // nor capture, and true builds the standalone one.
    VelmoraMainComponent main(false);
    EXPECT_EQ(main.getDeviceManager(), nullptr);
    EXPECT_EQ(main.getCapture(), nullptr);
    EXPECT_FALSE(main.getWorkspace()->isActive()) << "a plug-in switches the workspace on at prepareToPlay";
    EXPECT_EQ(main.getMenuBarNames(), juce::StringArray({"File", "Evolver", "Audio", "View", "Help"}));
    EXPECT_EQ(main.getName(), "Renderer");
    EXPECT_TRUE(main.isOpaque());

    // The casts give the list a single element type; without them the pointers to different
    // classes could not be deduced into one range.
    for (auto* child : {static_cast<juce::Component*>(main.getTitleStrip()),
                        static_cast<juce::Component*>(main.getMenuBar()),
                        static_cast<juce::Component*>(main.getPresetBar()),
                        static_cast<juce::Component*>(main.getViewport()),
                        static_cast<juce::Component*>(main.getLibrarian()),
                        static_cast<juce::Component*>(main.getFooter())}) {
        EXPECT_EQ(child->getParentComponent(), &main);
        EXPECT_TRUE(child->isVisible());
    }
    EXPECT_EQ(main.getViewport()->getViewedComponent(), main.getWorkspace());

    // The window is declared after the component it holds, so it is destroyed first and never
    // refers to a component that is gone. The other tests keep the same order.
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    // The column is 550 wide plus the scroll bar, so the expected places below are worked out from
    // the bar's real thickness instead of a fixed number.
    const int c = main.getViewport()->getScrollBarThickness();
    ASSERT_GT(c, 0);

    struct Case {
        int w, h;
    };
    // Two sizes tell the fixed parts from the stretching ones: only the viewport and the librarian
    // change their size, while the title, menu, preset bar and footer just move.
    for (const Case size : {Case{1000, 700}, Case{1280, 900}}) {
        SCOPED_TRACE(juce::String(size.w) + "x" + juce::String(size.h));
        window.setSize(size.w, size.h);
        const Layout got = layoutOf(main);
        // The column sits at the right edge, the librarian fills what is left of it.
        const int column = size.w - 550 - c;
        // With a bar of 10 in the 1000 wide window, the column starts at 440 and the strip runs
        // from 442 for 556 pixels to 998, which leaves a margin of 2 on both sides.
        EXPECT_EQ(got.title, Rectangle<int>(column + 2, 2, 550 + c - 4, 61));
        // The heights stack downwards: the strip ends at 63, the menu runs from 65 to 90, the
        // preset bar from 94 to 161, and the viewport begins right there.
        EXPECT_EQ(got.menu, Rectangle<int>(column + 2, 65, 550 + c - 4, 25));
        EXPECT_EQ(got.presetBar, Rectangle<int>(column + 2, 94, 550 + c, 67));
        // At a height of 700 this gives 415, so the viewport ends at 576 and the footer starts at
        // 580. A change to any fixed height above or below has to be carried into this sum.
        EXPECT_EQ(got.viewport, Rectangle<int>(column, 161, 550 + c, size.h - 96 - 120 - 69));
        // The librarian starts at 2 and ends at column - 4, which leaves 6 pixels before the title
        // strip at column + 2.
        EXPECT_EQ(got.librarian, Rectangle<int>(2, 2, column - 6, size.h - 4));
        EXPECT_EQ(got.footer, Rectangle<int>(column + 2, size.h - 120, 550 + c - 3, 120));
        EXPECT_EQ(main.getWorkspace()->getWidth(), 550);
        // The workspace is never shorter than the viewport here, so no empty strip shows below it.
        EXPECT_GE(main.getWorkspace()->getHeight(), got.viewport.getHeight());
        // The remembered width follows each resize while the librarian is shown; it is the width
        // that showing it again has to bring back.
        EXPECT_EQ(main.getRememberedLibrarianWidth(), column - 6);
        // Nothing overlaps: librarian, then the column; the viewport ends above the footer.
        EXPECT_LT(got.librarian.getRight(), got.title.getX());
        EXPECT_LE(got.viewport.getBottom(), got.footer.getY());
        EXPECT_LE(got.title.getBottom(), got.menu.getY());
        EXPECT_LE(got.menu.getBottom(), got.presetBar.getY());
        EXPECT_LE(got.presetBar.getBottom(), got.viewport.getY());
    }

    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    // These are the limits with the librarian shown. Hiding it gives a different set, checked in
    // the test that hides it.
    main.getContentSizeLimits(&minW, &minH, &maxW, &maxH);
    EXPECT_EQ(minW, 900);
    EXPECT_EQ(minH, 500);
    EXPECT_EQ(maxW, 4096);
    EXPECT_EQ(maxH, 4096);

    window.setSize(1000, 700);
    pump(50);
    // The strip shows the program's logo drawing.
    EXPECT_TRUE(main.getTitleStrip()->getRenderedLogo().isValid());
    const juce::Image shot = snapshot(window, "plugin_1000x700");
    // A window that was never painted, or was filled with one colour, would have only a few
    // colours; the threshold catches that without fixing the exact drawing.
    EXPECT_GT(distinctColours(shot), 20);
}

TEST_F(MainComponent, HiddenFooterGivesTheViewportItsRoomAndIsRememberedByTheNextInstance)
{
    // The flag lives in the shared store, so the test starts it from a known value instead of
    // whatever an earlier test left.
    store().setBoolValue(VelmoraMainComponent::kHideFooterKey, false);
    {
        VelmoraMainComponent main(false);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        ASSERT_TRUE(main.isFooterShown());
        // The height is taken while the footer is shown, so the check after the toggle measures
        // only the gain: 415 becomes 535 when the footer's 120 pixels are given up.
        const int shownHeight = main.getViewport()->getHeight();

        main.toggleFooter();
        // The new layout is waited for, not read straight after the toggle, so the test holds even
        // if the change arrives through the message loop.
        ASSERT_TRUE(waitUntil([&] { return main.getViewport()->getHeight() == shownHeight + 120; }));
        EXPECT_FALSE(main.getFooter()->isVisible());
        EXPECT_FALSE(main.isFooterShown());
        EXPECT_TRUE(store().getBoolValue(VelmoraMainComponent::kHideFooterKey));
        snapshot(window, "footer_hidden");
    }
    {
        // Nothing touches the flag between the two blocks, so a footer hidden from the start can
        // only come from what the first instance stored.
        VelmoraMainComponent main(false);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        EXPECT_FALSE(main.isFooterShown());
        EXPECT_FALSE(main.getFooter()->isVisible());
        EXPECT_EQ(main.getViewport()->getHeight(), 700 - 96 - 69);

        // Showing the footer again checks the way back and also leaves the stored flag false for
        // the tests that follow and expect a footer.
        main.toggleFooter();
        ASSERT_TRUE(waitUntil([&] { return main.getViewport()->getHeight() == 700 - 96 - 120 - 69; }));
        EXPECT_TRUE(main.getFooter()->isVisible());
        EXPECT_FALSE(store().getBoolValue(VelmoraMainComponent::kHideFooterKey));
    }
}

TEST_F(MainComponent, HidingTheLibrarianNarrowsTheWindowToTheColumnAndShowingItRestoresBoth)
{
    VelmoraMainComponent main(false);
    HostWindow window(main, {60, 50, 1100, 700});
    settle();
    const int c = main.getViewport()->getScrollBarThickness();
    const Rectangle<int> before = window.getBounds();
    const int librarianWidth = main.getLibrarian()->getWidth();
    // This is the full width less the column and the 6 pixels of margins; with a bar of 10 it is
    // 534. The same number is expected back at the end.
    ASSERT_EQ(librarianWidth, 1100 - 550 - c - 6);

    // With a bar of 10, the window at x 60 and 1100 wide moves to x 600 and shrinks to 560. Its
    // right edge stays at 1160, so the column does not move on the screen.
    main.toggleBankManager();
    EXPECT_FALSE(main.isLibrarianShown());
    EXPECT_FALSE(main.getLibrarian()->isVisible());
    EXPECT_EQ(main.getRememberedLibrarianWidth(), librarianWidth);
    // The column keeps its place on the screen; the window loses everything left of it.
    EXPECT_EQ(window.getBounds(), Rectangle<int>(before.getX() + 1100 - 550 - c, 50, 550 + c, 700));
    EXPECT_EQ(main.getTitleStrip()->getBounds(), Rectangle<int>(2, 2, 550 + c - 4, 61));
    EXPECT_EQ(main.getTitleStrip()->getScreenX(), before.getX() + 1100 - 550 - c + 2);
    // Each toggle changes the size limits, so the window has to be told once per toggle: one
    // message here and two after the librarian is back.
    ASSERT_TRUE(waitUntil([&] { return window.sizeLimitMessages == 1; }));

    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    main.getContentSizeLimits(&minW, &minH, &maxW, &maxH);
    // The scroll bar counts towards the width limit only when the workspace is at least as tall as
    // the viewport. The smallest and largest widths are then equal, so only the height can be
    // changed while the librarian is hidden.
    const int bar = main.getWorkspace()->getHeight() >= main.getViewport()->getHeight()
                        ? main.getViewport()->getVerticalScrollBar().getWidth()
                        : 0;
    EXPECT_EQ(minW, 550 + bar);
    EXPECT_EQ(maxW, 550 + bar);
    EXPECT_EQ(minH, 375);
    EXPECT_EQ(maxH, 4096);
    snapshot(window, "librarian_hidden");

    main.toggleBankManager();
    EXPECT_TRUE(main.isLibrarianShown());
    EXPECT_TRUE(main.getLibrarian()->isVisible());
    // The whole rectangle is compared, not just the width: showing the librarian has to move the
    // left edge back as well, or the column would jump.
    EXPECT_EQ(window.getBounds(), before);
    EXPECT_EQ(main.getLibrarian()->getWidth(), librarianWidth);
    ASSERT_TRUE(waitUntil([&] { return window.sizeLimitMessages == 2; }));
}

TEST_F(MainComponent, AWindowNarrowerThanTheColumnIsWidenedAndTheParentAskedToFitAgain)
{
    VelmoraMainComponent main(false);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    main.toggleBankManager();
    // The component itself is resized here, not the window, to ask for a width below the column's.
    // It comes out 550 wide while the height of 600 is kept, and the parts are laid out for the
    // corrected width.
    main.setSize(400, 600);
    EXPECT_EQ(main.getWidth(), 550);
    EXPECT_EQ(main.getTitleStrip()->getX(), 2);
    EXPECT_EQ(main.getFooter()->getY(), 600 - 120);
}

TEST_F(MainComponent, WindowAndColourSettingsRoundTripThroughTheSettingsFile)
{
    // The configuration has to be in place before a standalone component is built, since that form
    // has a device manager that works with ALSA's devices.
    writeAlsaConfig(standardAlsaConfig());
    store().setStringValue(VelmoraMainComponent::kAppValuesKey, "");
    store().setStringValue(VelmoraMainComponent::kColourMapKey, "");
    const juce::Colour chosen(0xFF336699);
    const Rectangle<int> placed(70, 60, 1150, 720);
    {
        VelmoraMainComponent main(true);
        ASSERT_NE(main.getDeviceManager(), nullptr);
        ASSERT_NE(main.getCapture(), nullptr);
        EXPECT_TRUE(main.getWorkspace()->isActive());
        // The standalone form has one menu more than the five of the plug-in.
        EXPECT_EQ(main.getMenuBarNames().size(), 6);
        HostWindow window(main, placed);
        settle();
        main.getQMLookAndFeel().setCustomColour(quillmere::windowBackgroundUpperColourId, chosen);
        // Closing is what saves: the window's place and the colour have to be set before this call
        // to end up in the stored values.
        main.userTriedToCloseWindow();
        EXPECT_TRUE(main.isShutDownDone());

        // A second close changes nothing that was saved.
        const juce::String saved = store().getStringValue(VelmoraMainComponent::kAppValuesKey);
        const juce::String colours = store().getStringValue(VelmoraMainComponent::kColourMapKey);
        // The place and the colour are both changed after the first save, so a second save would
        // leave different strings and be noticed.
        window.setBounds(10, 10, 1000, 650);
        main.getQMLookAndFeel().setCustomColour(quillmere::windowBackgroundUpperColourId, juce::Colours::red);
        main.userTriedToCloseWindow();
        EXPECT_EQ(store().getStringValue(VelmoraMainComponent::kAppValuesKey), saved);
        EXPECT_EQ(store().getStringValue(VelmoraMainComponent::kColourMapKey), colours);
        EXPECT_TRUE(saved.contains("main_window_rect"));
        EXPECT_TRUE(saved.contains("bank_mgr_settings"));
    }
    // The settings are on disk, not only in this process.
    juce::PropertiesFile onDisk(store().getSettingsFile(), store().getOptions());
    // The keys are spelled out instead of taken from the constants, so a renamed key, which would
    // lose the settings users already have, fails here.
    EXPECT_TRUE(onDisk.getValue("qm_custom_app_values").contains("main_window_rect"));
    EXPECT_TRUE(onDisk.getValue("qm_custom_look_and_feel").isNotEmpty());

    {
        VelmoraMainComponent main(true);
        // The window opens at another place and size than the stored one, so finding it at the
        // stored place proves the component moved it.
        HostWindow window(main, {40, 40, 900, 600});
        settle();
        EXPECT_EQ(window.getBounds(), placed);
        EXPECT_EQ(main.findColour(quillmere::windowBackgroundUpperColourId), chosen);
        const juce::Image shot = snapshot(window, "restored_standalone");
        // The pixel lies on the column's left edge at y 1, above the title strip at y 2 and right
        // of the librarian, so it shows the bare window background.
        EXPECT_TRUE(pixelNear(shot, main.getTitleStrip()->getX() - 2, 1, chosen));
        main.userTriedToCloseWindow();
    }
}

TEST_F(MainComponent, AStoredWindowPlaceOutsideTheScreensCoordinatesIsNotTaken)
{
    writeAlsaConfig(standardAlsaConfig());
    // A refused place leaves the window exactly here. None of the stored rectangles below matches
    // it, so a partly applied one would show too.
    const Rectangle<int> given(40, 40, 1000, 650);
    // Each rectangle breaks one bound: 70000 and -40000 do not fit in signed 16 bits, and 5000 is
    // above the width limit of 4096. 4294967366 is 2^32 + 70, so a reader that wraps to 32 bits
    // would see a harmless 70 and wrongly accept it.
    struct Case {
        const char* name;
        const char* rect;
    } cases[] = {
        // X keeps a window's place in 16 bits: these would land somewhere off the screen.
        {"far right", "x=\"70000\" y=\"60\" width=\"1150\" height=\"720\""},
        {"far above", "x=\"70\" y=\"-40000\" width=\"1150\" height=\"720\""},
        {"beyond 32 bits", "x=\"4294967366\" y=\"60\" width=\"1150\" height=\"720\""},
        {"too wide", "x=\"70\" y=\"60\" width=\"5000\" height=\"720\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored value is written by hand because a real window could not produce such places.
        // The same element also says the librarian is displayed, and that part is still expected
        // to hold when the place is refused.
        store().setStringValue(VelmoraMainComponent::kAppValuesKey,
                               juce::String("<app_visual_settings><dimension_settings><main_window_rect ") + c.rect
                                   + " bank_mgr_displayed=\"QM_TRUE\"/></dimension_settings></app_visual_settings>");
        VelmoraMainComponent main(true);
        HostWindow window(main, given);
        settle();
        EXPECT_EQ(window.getBounds(), given);
        EXPECT_TRUE(main.isLibrarianShown());
    }
    // The last bad rectangle is removed so that it does not reach the tests that follow through
    // the shared store.
    store().setStringValue(VelmoraMainComponent::kAppValuesKey, "");
}

TEST_F(MainComponent, HiddenLibrarianIsRestoredHiddenAndAPlugInWritesNoWindow)
{
    writeAlsaConfig(standardAlsaConfig());
    store().setStringValue(VelmoraMainComponent::kAppValuesKey, "");
    Rectangle<int> narrowed;
    {
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1100, 700});
        settle();
        main.toggleBankManager();
        // The narrowed place is what gets saved: with a bar of 10 it is x 580 and a width of 560,
        // from a window at x 40 and 1100 wide.
        narrowed = window.getBounds();
        main.userTriedToCloseWindow();
    }
    {
        VelmoraMainComponent main(true);
        // The window opens at full width on purpose, so both the hidden librarian and the narrow
        // place have to come from the stored settings.
        HostWindow window(main, {40, 40, 1100, 700});
        settle();
        EXPECT_FALSE(main.isLibrarianShown());
        EXPECT_FALSE(main.getLibrarian()->isVisible());
        EXPECT_EQ(window.getBounds(), narrowed);
    }
    {
        // The standalone run left a window place in the store. The plug-in's save replaces the
        // whole value and must leave the place out, because the window there belongs to the host.
        VelmoraMainComponent main(false);
        HostWindow window(main, {40, 40, 1100, 700});
        settle();
        main.userTriedToCloseWindow();
        const juce::String saved = store().getStringValue(VelmoraMainComponent::kAppValuesKey);
        EXPECT_TRUE(saved.contains("dimension_settings"));
        EXPECT_FALSE(saved.contains("main_window_rect"));
    }
}

TEST_F(MainComponent, FirstRunMakesTheSettingsFolderShowsTheHelpButtonsAndImportsTheInstalledBanks)
{
    // Two banks installed with the program (one in a subfolder), one stray bank beside it.
    const juce::File installed = VelmoraMainComponent::bundledBanksFolder();
    const juce::File stray = installed.getParentDirectory().getChildFile("stray.qm_vlbank");
    // The guard removes the banks even when an ASSERT returns early. It is declared before the
    // components, so it runs after they are destroyed and deletes no bank from under them.
    struct Cleanup {
        juce::File folder, file;
        ~Cleanup()
        {
            folder.deleteRecursively();
            file.deleteFile();
        }
    } cleanup{installed, stray};
    // The guard already exists here, so when this fails the leftover folder is still deleted on
    // return and the next run can start.
    ASSERT_FALSE(installed.exists()) << "left over from an earlier run: " << installed.getFullPathName();
    const juce::File first = installed.getChildFile("b_synths.qm_vlbank");
    // The subfolder's name sorts before the file beside it, so the expected order, a_more/pads
    // first and b_synths second, tells an import sorted by path from one that takes the top folder
    // first.
    const juce::File second = installed.getChildFile("a_more").getChildFile("pads.qm_vlbank");
    ASSERT_TRUE(second.getParentDirectory().createDirectory());
    {
        quillmere::QMBankFileManager maker;
        for (const juce::File& file : {first, second, stray})
            ASSERT_EQ(maker.createNewBankFile(file), 1);
    }

    // A missing settings folder is what makes the next start a first run.
    const juce::File folder = store().getSettingsDirectory();
    ASSERT_TRUE(folder.deleteRecursively());
    {
        VelmoraMainComponent main(false);
        EXPECT_TRUE(main.isFirstRun());
        EXPECT_TRUE(folder.isDirectory());
        EXPECT_TRUE(store().getBoolValue(VelmoraMainComponent::kHelpButtonsKey));
        // The first run turned this on. Switching it off here lets the second start show that it
        // keeps the user's choice: a repeated first run would turn it on again.
        store().setBoolValue(VelmoraMainComponent::kHelpButtonsKey, false);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        EXPECT_TRUE(store().getSettingsFile().existsAsFile());
        auto manager = main.getBankFileManager();
        ASSERT_TRUE(waitUntil([&] { return manager->getBankCount() == 2; }));
        pump(50);
        // The count is checked again after more messages have been handled, so a stray bank
        // imported late, which would make three, is caught as well.
        ASSERT_EQ(manager->getBankCount(), 2);
        EXPECT_EQ(manager->getBankPath(0), second.getFullPathName());
        EXPECT_EQ(manager->getBankPath(1), first.getFullPathName());
        EXPECT_EQ(main.getLibrarian()->getVisibleBankCount(), 2);
        snapshot(window, "first_run_banks");
        main.userTriedToCloseWindow();
    }
    VelmoraMainComponent again(false);
    HostWindow window(again, {40, 40, 1000, 700});
    settle();
    EXPECT_FALSE(again.isFirstRun());
    EXPECT_FALSE(store().getBoolValue(VelmoraMainComponent::kHelpButtonsKey));
    // The librarian's state brings the two back; nothing is imported a second time.
    ASSERT_TRUE(waitUntil([&] { return again.getBankFileManager()->getBankCount() == 2; }));
    pump(50);
    EXPECT_EQ(again.getBankFileManager()->getBankCount(), 2);
}

// Records whether the main component was on the screen when each dialog was asked.
class ShowingResponder : public ScriptedResponder {
public:
    // The state of the window is recorded before the answer is given, because answering may run
    // the callback and change what is on the screen.
    void respond(const quillmere::QMDialogs::Request& request, quillmere::QMDialogs::Callback callback) override
    {
        showing.push_back(main != nullptr && main->isShowing());
        ScriptedResponder::respond(request, std::move(callback));
    }
    // Not owned. The test sets it once the component exists; a dialog asked before that is
    // recorded as not showing, so asking too early fails the check.
    juce::Component* main = nullptr;
    std::vector<bool> showing;
};

// A file that is missing or cannot be read gives an empty block, so comparing it with known bytes
// fails instead of stopping the test.
juce::MemoryBlock contentOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// The generator gives the same sequence for the same seed, so a test can build the bytes again
// later instead of keeping a copy.
juce::MemoryBlock randomBytes(uint32_t seed)
{
    std::mt19937 generator(seed);
    juce::MemoryBlock bytes(3000);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<char>(generator());
    return bytes;
}

// The librarian's state as the last run left it in the settings folder: banks "Strings"
// and "Brass", saved twice, so the backup lists both too. Everything goes at the end, so
// the tests after start without banks.
class MainBankState : public MainComponent {
protected:
    void SetUp() override
    {
        MainComponent::SetUp();
        ASSERT_TRUE(bankFolder.createDirectory().wasOk());
        // This manager stands for the earlier run: it works on the same settings folder and is
        // gone before a test builds its main component, so only the files carry over.
        quillmere::QMBankFileManager last(folder);
        last.loadState();
        last.loadNewBank(0, strings);
        last.loadNewBank(1, brass);
        ASSERT_EQ(last.getBankCount(), 2);
        ASSERT_TRUE(last.saveState());
        backup = contentOf(backupFile);
        // An empty backup would make the later comparisons with it meaningless, so the setup stops
        // here.
        ASSERT_GT(backup.getSize(), 0u);
    }
    // Not every test creates all of these. Deleting a missing file does no harm, and
    // deleteRecursively handles the folder and the plain files alike.
    void TearDown() override
    {
        for (const juce::File& file : {bankFolder, stateFile, backupFile, firstAside, secondAside})
            file.deleteRecursively();
    }

    // Members are initialised in the order they are declared, so this folder and the bank folder
    // have to stay above the files derived from them.
    const juce::File folder = store().getSettingsDirectory();
    const juce::File bankFolder = testHome().getChildFile("last_run_banks");
    const juce::File stateFile = folder.getChildFile("Velmora_Banks.qm_bankmgr");
    const juce::File backupFile = folder.getChildFile("Velmora_Banks.qm_bankmgr_bak");
    const juce::File firstAside = folder.getChildFile("Velmora_Banks.qm_bankmgr.damaged");
    const juce::File secondAside = folder.getChildFile("Velmora_Banks.qm_bankmgr.damaged-2");
    const juce::File strings = bankFolder.getChildFile("Strings.qm_vlbank");
    const juce::File brass = bankFolder.getChildFile("Brass.qm_vlbank");
    // The backup's bytes as the setup left them, to show later that answering the question neither
    // changes nor replaces the backup.
    juce::MemoryBlock backup;
};

TEST_F(MainBankState, ADamagedStateIsAskedAboutInTheWindowAndKeptAside)
{
    // The button is an index into the dialog's list, 0 for Yes and 1 for No. The order of the
    // cases matters: the first takes the name .damaged, so the second has to fall back to
    // .damaged-2. No brings the backup's two banks, Yes leaves none.
    struct Case {
        const char* answer;
        int button;
        juce::File aside;
        int banksListed;
    };
    const Case cases[] = {{"No", 1, firstAside, 2}, {"Yes", 0, secondAside, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The seeds differ, 8 for No and 7 for Yes, so the two copies set aside can be told apart.
        const juce::MemoryBlock damaged = randomBytes(static_cast<uint32_t>(c.button) + 7u);
        ASSERT_TRUE(stateFile.replaceWithData(damaged.getData(), damaged.getSize()));
        ShowingResponder responder;
        // Two answers are lined up: one for the question about the damaged state, one for the
        // notice that some banks failed to load.
        responder.thenButton(c.button).thenButton(0);

        VelmoraMainComponent main(false);
        responder.main = &main;
        EXPECT_TRUE(responder.requests.empty()) << "nothing is asked before there is a window to ask in";
        EXPECT_EQ(contentOf(stateFile), damaged) << "nor written before the answer";

        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        ASSERT_TRUE(waitUntil([&] { return responder.requests.size() == 2; }));
        // Settling once more and counting again catches a third dialog that comes after the two
        // expected ones.
        settle();
        ASSERT_EQ(responder.requests.size(), 2u);
        const auto& question = responder.requests[0];
        EXPECT_EQ(question.kind, quillmere::QMDialogs::Request::Kind::okCancel);
        EXPECT_EQ(question.title, "Load Banks Failure");
        EXPECT_EQ(question.text, "Velmora has detected that persistent state for your loaded banks is corrupt.  Do "
                                 "you wish to purge this state and load reload banks manually (recommended)?");
        EXPECT_EQ(question.buttons, juce::StringArray({"Yes", "No"}));
        EXPECT_EQ(question.icon, quillmere::QMDialogs::Icon::warning);
        EXPECT_EQ(question.parent, &main);
        EXPECT_EQ(responder.requests[1].title, "Bank Librarian");
        EXPECT_EQ(responder.requests[1].text, "Some bank files failed to load.");
        EXPECT_EQ(responder.showing, std::vector<bool>({true, true}));

        EXPECT_EQ(contentOf(c.aside), damaged) << "the damaged state is kept beside the new one";
        // Seed 8 is the first case's, 1 + 7. In the second pass this shows that the earlier copy
        // still holds its own bytes and not the new damage.
        EXPECT_EQ(contentOf(firstAside), randomBytes(8u)) << "an earlier copy is never written over";
        EXPECT_EQ(contentOf(backupFile), backup);
        auto manager = main.getBankFileManager();
        ASSERT_EQ(manager->getBankCount(), c.banksListed);
        EXPECT_EQ(main.getLibrarian()->getBankTable().getNumRows(), c.banksListed);
        if (c.banksListed == 2) {
            EXPECT_EQ(contentOf(stateFile), backup) << "the backup's banks are the state again";
            EXPECT_EQ(manager->getBankPath(0), strings.getFullPathName());
            EXPECT_EQ(manager->getBankPath(1), brass.getFullPathName());
            EXPECT_TRUE(manager->isBankSelected(0)) << "the librarian shows the first bank";
            EXPECT_EQ(main.getLibrarian()->getBankPanel().getMetaData().get(), manager->getBankMetadata(0).get());
        }
        snapshot(window, juce::String("after_") + c.answer);
    }
}

TEST_F(MainBankState, ABankThatFailsIsReportedInTheWindowAndTheOthersListed)
{
    // The file goes after the state was saved, so the state names a bank that is no longer there
    // while the state itself is intact.
    ASSERT_TRUE(brass.deleteFile());
    const juce::MemoryBlock state = contentOf(stateFile);
    ShowingResponder responder;
    responder.thenButton(0);

    VelmoraMainComponent main(false);
    responder.main = &main;
    EXPECT_TRUE(responder.requests.empty());
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    ASSERT_TRUE(waitUntil([&] { return !responder.requests.empty(); }));
    EXPECT_EQ(responder.requests[0].title, "Bank Librarian");
    EXPECT_EQ(responder.requests[0].text, "Some bank files failed to load.");
    EXPECT_EQ(responder.requests[0].parent, &main);
    EXPECT_EQ(responder.showing, std::vector<bool>({true}));

    auto manager = main.getBankFileManager();
    ASSERT_EQ(manager->getBankCount(), 2);
    EXPECT_TRUE(manager->isBankAvailable(0));
    EXPECT_FALSE(manager->isBankAvailable(1)) << "listed as the state remembers it, until its file is back";
    EXPECT_EQ(main.getLibrarian()->getBankTable().getNumRows(), 2);
    // A missing bank must not be dropped from the saved state, or it would stay lost after its
    // file came back.
    EXPECT_EQ(contentOf(stateFile), state);
    snapshot(window);
}

TEST_F(MainComponent, TheLibrariansFailuresAreShownWhileAnyInstanceLives)
{
    // Two instances, as a host holds two plug-ins; the second one closes.
    auto first = std::make_unique<VelmoraMainComponent>(false);
    {
        // The second instance is destroyed at the end of this block. If its end took the failure
        // reporting down for the whole process, the first one's failed load below would show no
        // dialog.
        VelmoraMainComponent second(false);
        settle();
    }
    ScriptedResponder responder;
    responder.thenButton(0);
    const juce::File missing = testHome().getChildFile("no_such_bank.qm_vlbank");
    bool finished = false;
    first->getBankFileManager()->loadBank(0, missing, [&finished](bool) { finished = true; });
    // Both conditions are waited for, since the callback and the dialog need not arrive in a fixed
    // order.
    ASSERT_TRUE(waitUntil([&] { return finished && !responder.requests.empty(); }));
    EXPECT_EQ(responder.requests[0].title, "Bank Load Failure");
    // A failed load must not leave a new file at the path it was given.
    EXPECT_FALSE(missing.exists());
}

TEST_F(MainComponent, ADamagedSettingsFileIsSetAsideWithOneMessageAndTheSessionComesBack)
{
    writeAlsaConfig(standardAlsaConfig());
    const juce::File folder = store().getSettingsDirectory();
    ASSERT_TRUE(folder.deleteRecursively());
    // A session of two parts, kept in the default preset when the program ends.
    {
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == 1; }));
        // A fresh session has one part, so a second one is added: finding two after the restart
        // proves the session was restored and not just started anew.
        main.getWorkspace()->addRenderer();
        ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == 2; }));
        main.userTriedToCloseWindow();
    }
    const juce::File settingsFile = store().getSettingsFile();
    const juce::File defaultPreset = folder.getChildFile(quillmere::QMRenderMgrComponent::kDefaultPresetName);
    ASSERT_TRUE(defaultPreset.getSize() > 0);

    // The settings file cut short by hand.
    juce::MemoryBlock whole;
    ASSERT_TRUE(settingsFile.loadFileAsData(whole));
    // Only the first half of the bytes is kept, with the size rounded down, so 2001 bytes would
    // become 1000.
    const juce::MemoryBlock damaged(whole.getData(), whole.getSize() / 2);
    ASSERT_TRUE(settingsFile.replaceWithData(damaged.getData(), damaged.getSize()));
    // Every other file of the settings folder, byte for byte.
    std::map<juce::String, juce::MemoryBlock> others;
    for (const juce::File& file : folder.findChildFiles(juce::File::findFiles, false)) {
        // The settings file is left out because it is expected to change, and lock files because
        // they hold no settings.
        if (file != settingsFile && !file.getFileName().endsWith(".lock")) {
            ASSERT_TRUE(file.loadFileAsData(others[file.getFileName()]));
        }
    }
    // Without this, a missing default preset would simply not be compared, and the loop at the end
    // would pass without having looked at it.
    ASSERT_TRUE(others.count(quillmere::QMRenderMgrComponent::kDefaultPresetName) == 1);

    // Notices of the whole test pile up in one list, so the check starts from the count reached
    // before this run.
    const size_t noticesBefore = notices.requests.size();
    {
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        // The session comes back from the default preset: its parts are loaded by the
        // engine's worker, then shown.
        ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == 2; }));
        settle();
        // The notices are filtered by title, since the standalone form may also tell of missing
        // devices in the same run.
        std::vector<quillmere::QMDialogs::Request> told;
        for (size_t i = noticesBefore; i < notices.requests.size(); ++i)
            if (notices.requests[i].title == VelmoraMainComponent::kDamagedSettingsTitle)
                told.push_back(notices.requests[i]);
        ASSERT_EQ(told.size(), 1u) << "one message about the settings";
        // The suffix goes after the full file name, extension included, so the copy lies in the
        // same folder as the original.
        const juce::File aside(settingsFile.getFullPathName() + ".damaged");
        EXPECT_TRUE(told[0].text.contains(aside.getFullPathName())) << told[0].text;
        EXPECT_EQ(told[0].icon, quillmere::QMDialogs::Icon::warning);
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept));
        EXPECT_TRUE(kept == damaged) << "the damaged file was not kept as it was";
        EXPECT_FALSE(store().isSettingsFileDamaged()) << "the program started a new settings file";

        // Nothing else changed.
        for (const auto& [name, bytes] : others) {
            juce::MemoryBlock now;
            ASSERT_TRUE(folder.getChildFile(name).loadFileAsData(now)) << name;
            EXPECT_TRUE(now == bytes) << name << " changed";
        }
        snapshot(window, "damaged_settings_set_aside");
        main.userTriedToCloseWindow();
    }
    // The next start reads its new settings without a word.
    {
        // The count is taken again, because the previous run's message is still in the list and
        // would be found here.
        const size_t before = notices.requests.size();
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        EXPECT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() == 2; }));
        for (size_t i = before; i < notices.requests.size(); ++i)
            EXPECT_NE(notices.requests[i].title, VelmoraMainComponent::kDamagedSettingsTitle);
    }
}

// A settings file the system will not read (an I/O error here, injected through the
// settings file's seam) is not damaged: the start says which file and why, once, nothing
// is moved aside, and the settings of the session are not written over it at quit.
TEST_F(MainComponent, ASettingsFileThatCannotBeReadIsToldOfOnceAndLeftAlone)
{
    writeAlsaConfig(standardAlsaConfig());
    const juce::File folder = store().getSettingsDirectory();
    const juce::File settingsFile = store().getSettingsFile();
    // The value has to be on disk before reading is made to fail; it is read back at the end to
    // show the file survived.
    ASSERT_TRUE(store().setStringValue("kept", "value"));
    juce::MemoryBlock before;
    ASSERT_TRUE(settingsFile.loadFileAsData(before));
    // Earlier tests of this program may have kept damaged files of their own here.
    const int setAsideBefore = folder.getNumberOfChildFiles(juce::File::findFiles, "*.damaged*");

    // Only opening for reading is replaced, and it fails the way open() does, with -1 and errno
    // set. The text of that error is expected in the notice.
    quillmere::QMSettingsFile::SystemCalls calls;
    calls.openForReading = [](const char*) {
        errno = EIO;
        return -1;
    };
    quillmere::QMSettingsFile::setSystemCalls(calls);
    // Whether the user was told is kept for the whole process, so it is cleared here; otherwise a
    // message from an earlier test could silence the one expected now.
    quillmere::QMAppPersistentProps::setUserTold(false);
    const size_t noticesBefore = notices.requests.size();
    {
        VelmoraMainComponent main(true);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        // Any number of parts will do, since the session restored depends on the default preset
        // that earlier tests left in this folder.
        ASSERT_TRUE(waitUntil([&] { return main.getWorkspace()->getStripCount() >= 1; }));
        settle();
        std::vector<quillmere::QMDialogs::Request> told;
        for (size_t i = noticesBefore; i < notices.requests.size(); ++i) {
            EXPECT_NE(notices.requests[i].title, VelmoraMainComponent::kDamagedSettingsTitle);
            EXPECT_NE(notices.requests[i].title, quillmere::QMAppPersistentProps::kSaveFailedTitle);
            if (notices.requests[i].title == VelmoraMainComponent::kUnreadableSettingsTitle)
                told.push_back(notices.requests[i]);
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].text.contains("\"" + settingsFile.getFullPathName() + "\"")) << told[0].text;
        EXPECT_TRUE(told[0].text.contains(std::strerror(EIO))) << told[0].text;
        snapshot(window, "unreadable_settings");
        main.userTriedToCloseWindow();
    }
    // The replaced call is shared by the whole process, so the normal ones are put back before the
    // store is read again below and before the next test.
    quillmere::QMSettingsFile::setSystemCalls({});
    juce::MemoryBlock after;
    ASSERT_TRUE(settingsFile.loadFileAsData(after));
    EXPECT_TRUE(after == before) << "written over in the run it could not be read";
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.damaged*"), setAsideBefore)
        << "a file was set aside";
    EXPECT_EQ(store().getStringValue("kept"), "value");
}

TEST_F(MainComponent, ShiftResetAsksFirstAndClearsTheSettingsOnlyOnYes)
{
    const juce::File folder = store().getSettingsDirectory();
    ASSERT_TRUE(store().setStringValue("kept", "value"));
    ScriptedResponder responder;

    // Without Shift nothing is asked and the folder stays.
    bool done = false;
    // The continuation runs within this call when Shift is not held, which is why the result is
    // checked without waiting.
    VelmoraMainComponent::askForSettingsReset(false, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(responder.requests.empty());

    struct Case {
        int button;
        bool folderLeft;
    };
    // No comes first because Yes deletes the folder and the stored value that the first case needs
    // to find untouched.
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.button);
        responder.thenButton(c.button);
        const size_t asked = responder.requests.size();
        done = false;
        // Taken inside the callback, this shows that the folder is already gone when the program
        // goes on starting, not some time later.
        bool folderWhenDone = false;
        VelmoraMainComponent::askForSettingsReset(true, [&] {
            done = true;
            folderWhenDone = folder.isDirectory();
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        ASSERT_EQ(responder.requests.size(), asked + 1);
        EXPECT_EQ(responder.requests.back().title, "Application Reset");
        EXPECT_EQ(responder.requests.back().buttons, juce::StringArray({"Yes", "No"}));
        EXPECT_EQ(folderWhenDone, c.folderLeft);
        // The value is asked from the store in memory, so a reset that deleted only the files and
        // kept the loaded values would fail here.
        EXPECT_EQ(store().getStringValue("kept"), c.folderLeft ? "value" : "");
    }

    // The next main component then starts as on a first run.
    VelmoraMainComponent main(false);
    EXPECT_TRUE(main.isFirstRun());
}

TEST_F(MainComponent, StandaloneStartsAndShutsDownTwentyTimesInARow)
{
    writeAlsaConfig(standardAlsaConfig());
    // Each round builds, closes and destroys its component before the next begins, so a device or
    // thread that one round fails to release shows up in a later one.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        VelmoraMainComponent main(true);
        ASSERT_NE(main.getDeviceManager(), nullptr);
        HostWindow window(main, {40, 40, 1000, 700});
        settle();
        EXPECT_TRUE(main.getWorkspace()->isActive());
        main.userTriedToCloseWindow();
    }
}

TEST_F(MainComponent, StandaloneSaysWhichDevicesItStartedWithout)
{
    writeAlsaConfig(standardAlsaConfig());
    VelmoraMainComponent main(true);
    HostWindow window(main, {40, 40, 1000, 700});
    settle();
    ASSERT_TRUE(main.getDeviceManager()->isOutputStreamOpen());
    // The written configuration covers the audio side, but the number of MIDI inputs depends on
    // the machine, so the test accepts both outcomes: one notice without inputs, none with them.
    const bool noMidi = main.getDeviceManager()->getMidiInputCount() == 0;
    ASSERT_EQ(notices.requests.size(), noMidi ? 1u : 0u);
    if (noMidi) {
        const juce::String& text = notices.requests[0].text;
        EXPECT_EQ(notices.requests[0].title, "Velmora");
        EXPECT_FALSE(text.contains("no audio output"));
        // What is true: none was found, every input is opened by itself (the settings
        // dialog has no MIDI choice to send the user to), the command that opens them again
        // once one is connected, and how to play meanwhile.
        EXPECT_TRUE(text.contains("No MIDI input was found")) << text;
        EXPECT_FALSE(text.contains("Audio settings")) << text;
        EXPECT_TRUE(text.contains("Audio > Reset")) << text;
        EXPECT_TRUE(text.contains("computer keyboard")) << text;
        // The command it names is in that menu under that name.
        const juce::PopupMenu audio = main.getMenuForIndex(2, "Audio");
        bool reset = false;
        // The iterator does not go into submenus by default, so Reset has to be an item of the
        // Audio menu itself, as the notice's "Audio > Reset" says.
        for (juce::PopupMenu::MenuItemIterator item(audio); item.next();)
            reset = reset || item.getItem().text == "Reset";
        EXPECT_TRUE(reset) << "the Audio menu has no item \"Reset\"";
    }
    // A plug-in has no devices of its own to miss.
    VelmoraMainComponent plugIn(false);
    settle();
    // The count is the same as before the plug-in was built, so it added no notice of its own.
    EXPECT_EQ(notices.requests.size(), noMidi ? 1u : 0u);
}

} // namespace
