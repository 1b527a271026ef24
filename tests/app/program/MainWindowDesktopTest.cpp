// The program's main window on a desktop, as a user meets it: driven with the real pointer
// through the X server, looked at through the X server (the window's pixels and the
// properties a window manager reads), run under a window manager (openbox) and on a bare
// display alike.
// - The window gives the window manager its size limits as size hints, and a size from
//   outside below them (a window manager's or a user's tool) leaves the layout as at the
//   minimum: nothing overlaps, the librarian and the first strip keep their room.
// - What the Help menu covered is the window's own picture again as soon as the menu has
//   closed, while the folder chooser its item opened is up; what the chooser covered, once
//   the alert that follows it is up.
// - The start-up alerts (the librarian's, the missing MIDI input, the recovered
//   populations) come one at a time, each centred on the window, and each is answered
//   with the real pointer. The audio settings dialog opens centred on the window too, and
//   so does the quit's question when what the quit keeps cannot be written.
// - A strip added with Ctrl+N at the window's first size is scrolled into the workspace's
//   view, not left under the footer.
// - The shortcuts work after a patch was dragged out of the librarian with the real
//   pointer, where the drag's image had taken the keyboard focus along when it went.
// - The shortcuts work whatever was clicked last with the real pointer: the footer's
//   slideshow, painted labels, empty space, a strip.
// - The window opens, and grows when the librarian is shown again, only within the
//   screen's work area.
// - Population windows and the patch editor stay above the maximised main window, and the
//   drags into population windows land there.
// - The "File name too long" alert shows its path whole within its box.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "app/program/VelmoraMainWindow.h"
#include "app/standalone/MediaDeviceRig.h"
#include "app/standalone/QMAppMediaDeviceManager.h"
#include "banks/QMBankFileManager.h"
#include "support/BuildPaths.h"
#include "support/UiTestSupport.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/AlertText.h"
#include "ui/toolkit/FakeOpener.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMTitleStripComponent.h"
#include "ui/toolkit/QMWindowOwner.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"
#include "ui/workspace/QMPopulationRecovery.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"
// X's event name, which JUCE's key class shares; nothing below means the X one.
#undef KeyPress

using quillmere::VelmoraMainComponent;
using quillmere::VelmoraMainWindow;
using namespace velmora_ui_test;
using velmora_e2e::Rect;
using velmora_e2e::XDriver;
using velmora_main_test::settle;

namespace {

// Where the main window is put: clear of the screen's edges, so that what is centred on it
// is not pushed aside.
constexpr int kWindowX = 60, kWindowY = 50;

class MainWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        ASSERT_TRUE(x.ok());
        quillmere::VelmoraFooter::setEndpoints({});
        // The pointer waits in the screen's corner, off every window.
        juce::Desktop::setMousePosition({1275, 1019});
        const juce::String name = quillmere::QMAppPersistentProps::defaultApplicationName();
        settingsFolder = quillmere::QMAppPersistentProps(name, name).getSettingsFile().getParentDirectory();
        settingsFolder.deleteRecursively();
    }
    void TearDown() override { settingsFolder.deleteRecursively(); }

    static ::Window nativeOf(juce::Component& c)
    {
        return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(c.getPeer()->getNativeHandle()));
    }

    // Shown where it was put, in the X server's view as in JUCE's (a window manager places a
    // new window when it maps it).
    void place(VelmoraMainWindow& window)
    {
        ASSERT_TRUE(waitUntil([&] { return window.getPeer() != nullptr && window.isShowing(); }));
        settle();
        ASSERT_TRUE(waitUntil([&] {
            const Rect r = x.bounds(nativeOf(window));
            if (r.x != kWindowX || r.y != kWindowY)
                window.setTopLeftPosition(kWindowX, kWindowY);
            pump(50);
            return r.x == kWindowX && r.y == kWindowY && window.getScreenPosition() == juce::Point<int>(kWindowX, kWindowY);
        })) << "the window is not where it was put";
        settle();
    }

    // What the screen shows where the window is (with whatever lies over it), saved as a
    // snapshot; and the window's own pixels, answered.
    std::vector<uint32_t> shot(juce::Component& window, const juce::String& name)
    {
        saveScreen(x.bounds(nativeOf(window)), name);
        return x.pixels(nativeOf(window));
    }

    // What the screen shows in r, saved as a snapshot.
    void saveScreen(const Rect& r, const juce::String& name)
    {
        const std::vector<uint32_t> screen = x.screenPixels(r);
        if (screen.empty())
            return;
        juce::Image image(juce::Image::RGB, r.w, r.h, false);
        for (int py = 0; py < r.h; ++py)
            for (int px = 0; px < r.w; ++px)
                image.setPixelAt(px, py, juce::Colour(0xFF000000u | screen[static_cast<size_t>(py * r.w + px)]));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const juce::File file = snapshotFolder().getChildFile(juce::String(info->test_suite_name()) + "."
                                                              + info->name() + "." + name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // The share of the pixels of area (in the window's coordinates) outside every rectangle
    // of covered that are the same in both pictures of the window (width windowWidth).
    static double sameShare(const std::vector<uint32_t>& before, const std::vector<uint32_t>& now, int windowWidth,
                            juce::Rectangle<int> area, const std::vector<juce::Rectangle<int>>& covered, int* compared)
    {
        int same = 0;
        *compared = 0;
        for (int py = area.getY(); py < area.getBottom(); ++py)
            for (int px = area.getX(); px < area.getRight(); ++px) {
                if (std::any_of(covered.begin(), covered.end(), [&](const auto& c) { return c.contains(px, py); }))
                    continue;
                const size_t at = static_cast<size_t>(py * windowWidth + px);
                if (at >= before.size() || at >= now.size())
                    continue;
                ++*compared;
                same += before[at] == now[at] ? 1 : 0;
            }
        return *compared == 0 ? 0.0 : static_cast<double>(same) / *compared;
    }

    // True once area of the window (minus covered) shows what it showed in before again;
    // fails the test when that never comes, naming the share that differs.
    bool showsAgain(VelmoraMainWindow& window, const std::vector<uint32_t>& before, juce::Rectangle<int> area,
                    const std::vector<juce::Rectangle<int>>& covered, const juce::String& name)
    {
        double share = 0.0;
        int compared = 0;
        const bool again = waitUntil(
            [&] {
                share = sameShare(before, x.pixels(nativeOf(window)), window.getWidth(), area, covered, &compared);
                return compared > 2000 && share > 0.99;
            },
            5000);
        shot(window, name);
        EXPECT_TRUE(again) << name << ": " << juce::roundToInt((1.0 - share) * 100.0) << "% of " << compared
                           << " pixels still differ";
        return again;
    }

    // True once the screen shows the alert drawn: its background over a good part of it.
    bool painted(juce::AlertWindow& alert)
    {
        const uint32_t background = alert.findColour(juce::AlertWindow::backgroundColourId).getARGB() & 0xFFFFFFu;
        return waitUntil([&] {
            const Rect r = x.bounds(nativeOf(alert));
            const std::vector<uint32_t> screen = x.screenPixels(r);
            const auto count = std::count(screen.begin(), screen.end(), background);
            return !screen.empty() && count * 3 > static_cast<long>(screen.size());
        });
    }

    static juce::Component* findDesktopWindow(const std::function<bool(juce::Component&)>& match)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent(i); c != nullptr && c->isShowing() && match(*c))
                return c;
        return nullptr;
    }
    static std::vector<juce::AlertWindow*> shownAlerts()
    {
        std::vector<juce::AlertWindow*> alerts;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); alert != nullptr && alert->isShowing())
                alerts.push_back(alert);
        return alerts;
    }
    static juce::TextButton* findButton(juce::Component& in, const juce::String& text)
    {
        if (auto* button = dynamic_cast<juce::TextButton*>(&in); button != nullptr && button->getButtonText() == text)
            return button;
        for (auto* child : in.getChildren())
            if (auto* found = findButton(*child, text))
                return found;
        return nullptr;
    }
    static void clickButton(juce::Component& in, const juce::String& text)
    {
        juce::TextButton* button = findButton(in, text);
        ASSERT_NE(button, nullptr) << "no button \"" << text << "\"";
        Mouse::realClick(*button, button->getLocalBounds().getCentre());
    }
    static juce::Rectangle<int> relativeTo(juce::Component& window, juce::Rectangle<int> screenArea)
    {
        return screenArea - window.getScreenPosition();
    }
    static juce::Component* shownMenu()
    {
        return findDesktopWindow([](juce::Component& c) { return c.getName() == "menu"; });
    }
    // The item of the menu bar's menu with that text, chosen with the real pointer as a person
    // chooses it: a click on the menu's name, then one on the item (JUCE gives each item its
    // text as accessible title).
    static void chooseFromMenu(VelmoraMainComponent& main, const juce::String& menuName, const juce::String& itemText)
    {
        juce::MenuBarComponent& bar = *main.getMenuBar();
        const juce::StringArray names = main.getMenuBarNames();
        const int index = names.indexOf(menuName);
        ASSERT_GE(index, 0) << menuName;
        int left = 0;
        for (int i = 0; i < index; ++i)
            left += bar.getLookAndFeel().getMenuBarItemWidth(bar, i, names[i]);
        const int width = bar.getLookAndFeel().getMenuBarItemWidth(bar, index, menuName);
        Mouse::realClick(bar, {left + width / 2, bar.getHeight() / 2});
        juce::Component* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = shownMenu()) != nullptr; })) << menuName << " did not open";
        pump(300); // a menu takes no release in its first moments
        juce::Component* item = nullptr;
        for (juce::Component* child : menu->getChildren())
            if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == itemText)
                item = child;
        ASSERT_NE(item, nullptr) << "no item \"" << itemText << "\" in " << menuName;
        Mouse::realClick(*item, item->getLocalBounds().getCentre());
        ASSERT_TRUE(waitUntil([] { return shownMenu() == nullptr; })) << menuName << " did not close";
    }

    XDriver x;
    juce::File settingsFolder;
};

TEST_F(MainWindowDesktop, ItsLimitsAreSizeHintsAndASmallerSizeFromOutsideIsTakenBack)
{
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    main->startEngineOnce(); // the first part, whose strip the workspace shows
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return main->getWorkspace()->getStripCount() == 1; }));
    settle();
    const ::Window native = nativeOf(window);
    const auto frame = window.getContentComponentBorder();
    const int fw = frame.getLeftAndRight(), fh = frame.getTopAndBottom();

    struct Case {
        const char* name;
        bool librarian;
        int minW, minH, maxW, maxH; // of the content
    };
    const int bar = main->getViewport()->getScrollBarThickness();
    for (const Case c : {Case{"with the librarian", true, 900, 500, 4096, 4096},
                         Case{"without the librarian", false, 0, 375, 0, 4096}}) {
        SCOPED_TRACE(c.name);
        if (main->isLibrarianShown() != c.librarian) {
            main->toggleBankManager();
            settle();
        }
        // Without the librarian the window is exactly as wide as the column, with or
        // without its scroll bar.
        const int column = 550 + (main->getWorkspace()->getHeight() >= main->getViewport()->getHeight() ? bar : 0);
        const int minW = (c.librarian ? c.minW : column) + fw, maxW = (c.librarian ? c.maxW : column) + fw;
        const int minH = c.minH + fh, maxH = c.maxH + fh;
        // What the window manager is told.
        XDriver::SizeLimits hints;
        EXPECT_TRUE(waitUntil([&] {
            hints = x.sizeLimits(native);
            return hints.minW == minW && hints.minH == minH && hints.maxW == maxW && hints.maxH == maxH;
        })) << "size hints: minimum " << hints.minW << " x " << hints.minH << ", maximum " << hints.maxW << " x "
            << hints.maxH;

        // Made as small as the window allows, then smaller from outside.
        window.setBoundsConstrained({kWindowX, kWindowY, 1, 1});
        settle();
        ASSERT_EQ(window.getWidth(), minW);
        ASSERT_EQ(window.getHeight(), minH);
        struct Child {
            juce::Component* c;
            const char* name;
        };
        const std::vector<Child> children{{main->getTitleStrip(), "title strip"}, {main->getMenuBar(), "menu bar"},
                                          {main->getPresetBar(), "preset bar"}, {main->getViewport(), "workspace"},
                                          {main->getLibrarian(), "librarian"}, {static_cast<juce::Component*>(main->getFooter()), "footer"}};
        std::vector<juce::Rectangle<int>> atMinimum;
        for (const Child& child : children)
            atMinimum.push_back(child.c->getBounds());

        x.resize(native, 600, 380);
        pump(200);
        const auto agreed = [&] {
            const Rect r = x.bounds(native);
            return r.w == window.getWidth() && r.h == window.getHeight() && r.w >= minW && r.h >= minH;
        };
        EXPECT_TRUE(waitUntil(agreed, 10000))
            << "the window is " << x.bounds(native).w << " x " << x.bounds(native).h << ", its minimum " << minW
            << " x " << minH;
        pump(300);
        EXPECT_TRUE(agreed());
        shot(window, c.librarian ? "with_librarian" : "without_librarian");

        // Laid out as at the minimum: no two parts over each other, the librarian as wide as
        // there, the first strip whole in the workspace's view.
        EXPECT_EQ(main->getWidth(), minW - fw);
        EXPECT_EQ(main->getHeight(), minH - fh);
        for (size_t i = 0; i < children.size(); ++i) {
            const Child& a = children[i];
            if (!a.c->isVisible())
                continue;
            EXPECT_TRUE(a.c->getBounds() == atMinimum[i])
                << a.name << " " << a.c->getBounds().toString() << ", at the minimum " << atMinimum[i].toString();
            for (size_t k = i + 1; k < children.size(); ++k) {
                if (children[k].c->isVisible()) {
                    EXPECT_FALSE(a.c->getBounds().intersects(children[k].c->getBounds()))
                        << a.name << " " << a.c->getBounds().toString() << " over " << children[k].name << " "
                        << children[k].c->getBounds().toString();
                }
            }
        }
        if (c.librarian) {
            EXPECT_GE(main->getLibrarian()->getWidth(), 300);
            juce::Component* strip = main->getWorkspace()->getStrip(0);
            ASSERT_NE(strip, nullptr);
            EXPECT_LE(strip->getBottom(), main->getViewport()->getViewHeight()) << "the first strip is cut";
        }
    }
    main->toggleBankManager();
    settle();
}

TEST_F(MainWindowDesktop, WhatAClosedMenuUncoveredIsPaintedAgainWhileADialogIsUp)
{
    // Nothing in the window changes by itself (the footer's pictures would), and the user
    // guide cannot be opened, so its item asks for the guide's folder.
    {
        const juce::String name = quillmere::QMAppPersistentProps::defaultApplicationName();
        quillmere::QMAppPersistentProps store(name, name);
        store.setBoolValue(VelmoraMainComponent::kHideFooterKey, true);
        store.save();
    }
    FakeOpener opener("fails", "exit 4");
    ASSERT_EQ(quillmere::QMDialogs::getResponder(), nullptr) << "the real dialogs are asked for";
    VelmoraMainWindow window(false);
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_FALSE(main->isFooterShown());
    const juce::Rectangle<int> content = main->getBounds();
    const std::vector<uint32_t> before = shot(window, "before");
    ASSERT_FALSE(before.empty());

    // The Help menu, opened on the menu bar with the pointer.
    juce::MenuBarComponent* bar = main->getMenuBar();
    const juce::StringArray names = main->getMenuBarNames();
    const int help = names.indexOf("Help");
    ASSERT_GE(help, 0);
    int left = 0;
    for (int i = 0; i < help; ++i)
        left += bar->getLookAndFeel().getMenuBarItemWidth(*bar, i, names[i]);
    const int helpWidth = bar->getLookAndFeel().getMenuBarItemWidth(*bar, help, names[help]);
    Mouse::realClick(*bar, {left + helpWidth / 2, bar->getHeight() / 2});
    juce::Component* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = findDesktopWindow([](auto& c) { return c.getName() == "menu"; })) != nullptr; }))
        << "the Help menu did not open";
    pump(300); // a menu takes no release in its first moments
    const juce::Rectangle<int> menuArea = relativeTo(window, menu->getScreenBounds()).getIntersection(content);
    ASSERT_GT(menu->getNumChildComponents(), 1);
    shot(window, "menu_open");

    // Its second item, "Open User Guide...", asks for the guide's folder.
    juce::Component* item = menu->getChildComponent(1);
    Mouse::realClick(*item, item->getLocalBounds().getCentre());
    juce::Component* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (chooser = findDesktopWindow([](auto& c) { return c.getName() == "Select User Guide root directory"; }))
               != nullptr;
    })) << "no folder chooser";
    const juce::Rectangle<int> chooserArea = relativeTo(window, chooser->getScreenBounds());
    ASSERT_TRUE(showsAgain(window, before, menuArea, {chooserArea}, "chooser_up"));

    // Cancelled, the chooser gives way to the alert that the guide cannot be opened.
    clickButton(*chooser, "Cancel");
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto alerts = shownAlerts();
        alert = alerts.empty() ? nullptr : alerts.front();
        return alert != nullptr && alert->getName() == "Open URL Failed";
    })) << "no alert after the chooser";
    const juce::Rectangle<int> alertArea = relativeTo(window, alert->getScreenBounds());
    EXPECT_TRUE(painted(*alert));
    showsAgain(window, before, chooserArea.getIntersection(content), {alertArea}, "alert_up");

    clickButton(*alert, "OK");
    ASSERT_TRUE(waitUntil([] { return shownAlerts().empty(); }));
    showsAgain(window, before, content, {}, "all_closed");
}

TEST_F(MainWindowDesktop, StartUpAlertsComeOneAfterTheOtherCentredOnTheWindow)
{
    // A librarian state that does not read, a population kept from an earlier run, and
    // devices on ALSA's null device (and no MIDI input on a machine without the ALSA
    // sequencer).
    velmora_device_test::writeAlsaConfig(velmora_device_test::standardAlsaConfig());
    ASSERT_TRUE(settingsFolder.createDirectory());
    juce::MemoryBlock damaged;
    for (int i = 0; i < 64; ++i)
        damaged.append("\x7f\x01", 2);
    ASSERT_TRUE(settingsFolder.getChildFile(quillmere::QMBankFileManager::kStateFileName)
                    .replaceWithData(damaged.getData(), damaged.getSize()));
    const juce::File recovered = quillmere::QMPopulationRecovery::folderIn(settingsFolder);
    ASSERT_TRUE(recovered.createDirectory());
    ASSERT_TRUE(recovered.getChildFile("Genotype Popluation 1.qm_pln").replaceWithText("kept"));
    ASSERT_EQ(quillmere::QMDialogs::getResponder(), nullptr) << "the real dialogs are asked for";

    // Left where it opens: the alerts come as soon as the message loop runs.
    VelmoraMainWindow window(true);
    ASSERT_TRUE(waitUntil([&] { return window.getPeer() != nullptr && window.isShowing(); }));
    const bool noMidi = window.getMainComponent()->getDeviceManager()->getMidiInputCount() == 0;
    const ::Window native = nativeOf(window);

    juce::StringArray shown, texts;
    for (int round = 0; round < 8; ++round) {
        if (!waitUntil([] { return !shownAlerts().empty(); }, round == 0 ? 10000 : 3000))
            break;
        pump(300); // an alert shown beside it would be there by now
        const std::vector<juce::AlertWindow*> alerts = shownAlerts();
        ASSERT_EQ(alerts.size(), 1u) << "alerts shown at once, the first \"" << alerts[0]->getName() << "\"";
        juce::AlertWindow& alert = *alerts[0];
        shown.add(alert.getName());
        juce::String text;
        for (auto* child : alert.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                text << label->getText();
        texts.add(text);
        SCOPED_TRACE(alert.getName());
        // Centred on the window, as the X server shows them both.
        const Rect main = x.bounds(native);
        const Rect box = x.bounds(nativeOf(alert));
        EXPECT_NEAR(box.x + box.w / 2, main.x + main.w / 2, 2);
        EXPECT_NEAR(box.y + box.h / 2, main.y + main.h / 2, 2);
        EXPECT_TRUE(painted(alert));
        shot(window, "alert_" + juce::String(round));
        // Its first button ("Yes" or "OK"), pressed with the pointer.
        juce::TextButton* first = nullptr;
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && first == nullptr)
                first = button;
        ASSERT_NE(first, nullptr);
        juce::Component::SafePointer<juce::AlertWindow> answered(&alert);
        Mouse::realClick(*first, first->getLocalBounds().getCentre());
        ASSERT_TRUE(waitUntil([&] { return answered == nullptr || !answered->isShowing(); }))
            << "the alert's button did nothing";
    }
    // In the order they were asked: the librarian's question at the start, the notes on the
    // devices and the kept population after it, and the librarian's failure once the answer
    // let its load go on.
    juce::StringArray expected{"Load Banks Failure"};
    if (noMidi)
        expected.add("Velmora");
    expected.add("Velmora");
    expected.add("Bank Librarian");
    EXPECT_EQ(shown, expected) << shown.joinIntoString(", ");
    if (shown == expected) {
        EXPECT_TRUE(texts[shown.size() - 2].contains("Genotype Popluation 1.qm_pln")) << texts[shown.size() - 2];
        if (noMidi) {
            EXPECT_TRUE(texts[1].contains("No MIDI input was found")) << texts[1];
        }
    }
    window.getMainComponent()->userTriedToCloseWindow();
}

TEST_F(MainWindowDesktop, ANewStripIsScrolledIntoTheWorkspacesView)
{
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    main->startEngineOnce();
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    quillmere::QMRenderEngineDisplayComponent& workspace = *main->getWorkspace();
    ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 1; }));
    settle();
    juce::Viewport& viewport = *main->getViewport();
    // At the window's first size the view holds two strips and part of a third.
    ASSERT_LT(viewport.getViewHeight(), 3 * 100) << "the view is taller than this test needs";
    for (int added = 1; added <= 3; ++added) {
        SCOPED_TRACE(added);
        Keys::press(*main, juce::KeyPress('n', juce::ModifierKeys::ctrlModifier, 0));
        ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 1 + added; }));
        settle();
        juce::Component* strip = workspace.getStrip(workspace.getStripCount() - 1);
        ASSERT_NE(strip, nullptr);
        // What it draws: its panel lies 3 pixels inside its bounds.
        const juce::Rectangle<int> drawn = strip->getBounds().reduced(0, 3);
        const int top = viewport.getViewPositionY();
        EXPECT_GE(drawn.getY(), top) << "the new strip begins above the view";
        EXPECT_LE(drawn.getBottom(), top + viewport.getViewHeight())
            << "the new strip " << strip->getBounds().toString() << " ends below the view from " << top << ", "
            << viewport.getViewHeight() << " high";
        // The picture once the window has painted the scrolled column.
        pump(300);
        shot(window, "strip_" + juce::String(added + 1));
    }
}

TEST_F(MainWindowDesktop, ShortcutsWorkAfterAPatchIsDraggedOutOfTheLibrarian)
{
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    main->startEngineOnce();
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    quillmere::QMRenderEngineDisplayComponent& workspace = *main->getWorkspace();
    ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 1; }));
    // The starter bank in the librarian, as a first run lists it.
    quillmere::QMBankMgrComponent& librarian = *main->getLibrarian();
    const juce::File starter(velmora_build_paths::starterBank());
    ASSERT_TRUE(starter.existsAsFile()) << starter.getFullPathName();
    bool loaded = false;
    main->getBankFileManager()->loadBank(0, starter, [&](bool) { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    librarian.updateControls();
    librarian.refreshTables();
    settle();
    juce::TableListBox& banks = librarian.getBankTable();
    Mouse::realClick(banks, banks.getRowPosition(0, true).getCentre());
    juce::TableListBox& patches = librarian.getPatchTable();
    ASSERT_TRUE(waitUntil([&] { return patches.getNumRows() > 1; }));
    settle();

    // "Saw" dragged with the real pointer onto the strip, which loads it.
    juce::Component* strip = workspace.getStrip(0);
    ASSERT_NE(strip, nullptr);
    Mouse::realDrag(patches, patches.getRowPosition(1, true).getCentre(), *strip, {70, 50});
    // Once its image has gone, as a person sees it before reaching for the keys.
    ASSERT_TRUE(waitUntil([&] { return !librarian.isDragAndDropActive(); }));
    settle();
    shot(window, "after_drag");

    // Ctrl+P, then Ctrl+N, typed on the keyboard as a person types them. The new
    // population's audition part gets a strip of its own, which comes after its window:
    // Ctrl+N is counted from there.
    const int before = workspace.getStripCount();
    x.key(XK_p, true);
    EXPECT_TRUE(waitUntil([&] { return workspace.getPopulationWindowCount() == 1; }, 5000))
        << "Ctrl+P opened no population window";
    EXPECT_TRUE(waitUntil([&] { return workspace.getStripCount() == before + 1; }, 5000))
        << "the new population's audition strip did not come";
    const int strips = workspace.getStripCount();
    x.focus(nativeOf(window));
    x.key(XK_n, true);
    EXPECT_TRUE(waitUntil([&] { return workspace.getStripCount() == strips + 1; }, 5000)) << "Ctrl+N added no strip";
    shot(window, "after_keys");
}

// A point of c where c itself is under the pointer (none of its children), scanning from
// its middle outwards; c's centre when there is none.
static juce::Point<int> bareSpotOf(juce::Component& c)
{
    const juce::Point<int> centre = c.getLocalBounds().getCentre();
    for (int d = 0; d < std::max(c.getWidth(), c.getHeight()); d += 3)
        for (const juce::Point<int> p : {centre + juce::Point<int>(d, 0), centre - juce::Point<int>(d, 0),
                                         centre + juce::Point<int>(0, d), centre - juce::Point<int>(0, d)})
            if (c.getLocalBounds().reduced(2).contains(p) && c.getComponentAt(p) == &c)
                return p;
    return centre;
}

// Each click with the real pointer, then Ctrl+N on the keyboard: a new strip every time;
// after a click on the slideshow also Ctrl+D, which brings the brand colours back. (A click
// on the footer left the keyboard focus with its slideshow, which took every key, so
// Ctrl+R, Ctrl+. and Ctrl+D did nothing until another control was clicked.)
TEST_F(MainWindowDesktop, ShortcutsWorkWhateverWasClickedLast)
{
    // The slideshow opens its link on a click: a stand-in opener takes it.
    FakeOpener opener("clicks", "exit 0");
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    main->startEngineOnce();
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    quillmere::QMRenderEngineDisplayComponent& workspace = *main->getWorkspace();
    ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 1; }));
    settle();
    juce::Component& slideshow = *main->getFooter()->getSlideshowView();
    struct Click {
        const char* what;
        std::function<juce::Component*()> target; // found when it is clicked
        std::function<juce::Point<int>(juce::Component&)> at;
    };
    const auto centre = [](juce::Component& c) { return c.getLocalBounds().getCentre(); };
    const Click clicks[] = {
        {"the footer's slideshow", [&] { return &slideshow; }, centre},
        {"the footer's edge", [&] { return main->getFooter(); },
         [](juce::Component& c) { return juce::Point<int>(1, c.getHeight() / 2); }},
        {"the preset bar's painted labels", [&] { return main->getPresetBar(); }, bareSpotOf},
        {"the title strip", [&] { return main->getTitleStrip(); },
         [](juce::Component& c) { return juce::Point<int>(20, c.getHeight() / 2); }},
        {"empty space between the panels", [&] { return main; }, bareSpotOf},
        // The newest strip: the view scrolls to each new one.
        {"a strip's picture", [&] { return workspace.getStrip(workspace.getStripCount() - 1); },
         [](juce::Component&) { return juce::Point<int>(60, 50); }},
        {"the footer's slideshow again", [&] { return &slideshow; },
         [](juce::Component& c) { return c.getLocalBounds().getCentre() + juce::Point<int>(40, 0); }},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.what);
        juce::Component* target = click.target();
        ASSERT_NE(target, nullptr);
        Mouse::realClick(*target, click.at(*target));
        settle();
        const int strips = workspace.getStripCount();
        x.focus(nativeOf(window));
        x.key(XK_n, true);
        EXPECT_TRUE(waitUntil([&] { return workspace.getStripCount() == strips + 1; }, 5000))
            << "Ctrl+N added no strip";
        settle();
    }
    shot(window, "after_ctrl_n");

    // Ctrl+D with the focus on the slideshow: the brand colours again.
    quillmere::QMLookAndFeel& look = main->getQMLookAndFeel();
    const juce::Colour brand = look.findColour(quillmere::buttonFaceColourId);
    look.setColour(quillmere::buttonFaceColourId, juce::Colour(0xFF123456));
    Mouse::realClick(slideshow, slideshow.getLocalBounds().getCentre());
    settle();
    x.focus(nativeOf(window));
    x.key(XK_d, true);
    EXPECT_TRUE(waitUntil([&] { return look.findColour(quillmere::buttonFaceColourId) == brand; }, 5000))
        << "Ctrl+D did not bring the brand colours back";
    settle();
    shot(window, "after_ctrl_d");
    EXPECT_GE(opener.invocations().size(), 1u) << "the slideshow was not clicked";
}

TEST_F(MainWindowDesktop, TheAudioSettingsDialogOpensCentredOnTheWindow)
{
    velmora_device_test::writeAlsaConfig(velmora_device_test::standardAlsaConfig());
    // The start's notes (no MIDI input here) are answered at once.
    velmora_main_test::NoticeResponder notices;
    VelmoraMainWindow window(true);
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    settle();
    // Where it was put, the window's centre is far from the screen's.
    const Rect main = x.bounds(nativeOf(window));
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    ASSERT_GT(std::abs(main.y + main.h / 2 - screen.getCentreY()), 50);

    ASSERT_TRUE(window.getMainComponent()->getCommandManager()->invokeDirectly(16392, false));
    juce::Component* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = findDesktopWindow([](juce::Component& c) { return c.getName() == "MediaSettings"; });
        return dialog != nullptr;
    }));
    juce::Component::SafePointer<juce::Component> open(dialog);
    // As the X server shows it, once shown (and framed, where a window manager frames it).
    Rect box;
    waitUntil([&] {
        box = x.bounds(nativeOf(*dialog));
        return box.w > 0 && std::abs(box.x + box.w / 2 - (main.x + main.w / 2)) <= 2
               && std::abs(box.y + box.h / 2 - (main.y + main.h / 2)) <= 2;
    }, 5000);
    shot(window, "audio_settings");
    EXPECT_NEAR(box.x + box.w / 2, main.x + main.w / 2, 2);
    EXPECT_NEAR(box.y + box.h / 2, main.y + main.h / 2, 2);
    if (auto* dialogWindow = dynamic_cast<juce::DialogWindow*>(dialog))
        dialogWindow->exitModalState(0);
    ASSERT_TRUE(waitUntil([&] { return open == nullptr || !open->isShowing(); }));
    window.getMainComponent()->userTriedToCloseWindow();
}

// The quit's question of what could not be written ("Not Saved", buttons of its own) is
// an alert like the start's: centred on the window, not where the window manager puts a
// window that comes without a place.
TEST_F(MainWindowDesktop, TheQuitsQuestionOpensCentredOnTheWindow)
{
    velmora_device_test::writeAlsaConfig(velmora_device_test::standardAlsaConfig());
    auto notices = std::make_unique<velmora_main_test::NoticeResponder>();
    VelmoraMainWindow window(true);
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    VelmoraMainComponent& main = *window.getMainComponent();
    // A folder where the quit writes the default preset.
    const juce::File defaultPreset = main.getSettings()->getSettingsDirectory().getChildFile("default_preset");
    ASSERT_TRUE(waitUntil([&] { return defaultPreset.existsAsFile(); }, 60000));
    settle();
    ASSERT_TRUE(defaultPreset.deleteFile());
    ASSERT_TRUE(defaultPreset.createDirectory().wasOk());
    notices.reset();
    const Rect mainBox = x.bounds(nativeOf(window));
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    ASSERT_GT(std::abs(mainBox.y + mainBox.h / 2 - screen.getCentreY()), 50);

    // Asked a few times: where the box goes can depend on when the window manager's notice
    // of framing it is handled.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("question " + std::to_string(round + 1));
        int answer = -1;
        main.askToQuit([&](bool quit) { answer = quit ? 1 : 0; });
        juce::AlertWindow* alert = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<juce::AlertWindow*> alerts = shownAlerts();
            alert = alerts.size() == 1 && alerts[0]->getName() == VelmoraMainComponent::kNotSavedTitle ? alerts[0]
                                                                                                      : nullptr;
            return alert != nullptr;
        })) << "no question";
        EXPECT_TRUE(painted(*alert));
        pump(300); // where a move sent with its first paint has taken it
        // As the X server shows it (framed, where a window manager frames it).
        const Rect box = x.bounds(nativeOf(*alert));
        const bool centred = std::abs(box.x + box.w / 2 - (mainBox.x + mainBox.w / 2)) <= 2
                             && std::abs(box.y + box.h / 2 - (mainBox.y + mainBox.h / 2)) <= 2;
        // The whole screen: a box away from the window shows there.
        if (round == 0 || !centred)
            saveScreen({screen.getX(), screen.getY(), screen.getWidth(), screen.getHeight()},
                       "quit_question_" + juce::String(round + 1));
        EXPECT_GE(box.x, mainBox.x);
        EXPECT_GE(box.y, mainBox.y);
        EXPECT_LE(box.right(), mainBox.right());
        EXPECT_LE(box.bottom(), mainBox.bottom());
        EXPECT_NEAR(box.x + box.w / 2, mainBox.x + mainBox.w / 2, 2);
        EXPECT_NEAR(box.y + box.h / 2, mainBox.y + mainBox.h / 2, 2);

        // Cancel, with the pointer where the screen shows it: the program goes on.
        clickButton(*alert, "Cancel");
        ASSERT_TRUE(waitUntil([&] { return answer >= 0; })) << "the button did nothing";
        EXPECT_EQ(answer, 0);
        ASSERT_TRUE(waitUntil([] { return shownAlerts().empty(); }));
    }
    ASSERT_TRUE(defaultPreset.deleteRecursively());
    main.userTriedToCloseWindow();
}

} // namespace

namespace {

// The main window, brought back at start from values saved on a larger screen (wider than
// this one and partly left of it), lies whole within the screen's work area; hiding the
// librarian and showing it again at the screen's left edge leaves it there too.
TEST_F(MainWindowDesktop, TheWindowOpensAndGrowsOnlyWithinTheScreensWorkArea)
{
    const juce::String name = quillmere::QMAppPersistentProps::defaultApplicationName();
    quillmere::QMAppPersistentProps store(name, name);
    store.setStringValue(VelmoraMainComponent::kAppValuesKey,
                         "<app_visual_settings><dimension_settings><main_window_rect x=\"-40\" y=\"10\" "
                         "width=\"1290\" height=\"700\" bank_mgr_displayed=\"QM_TRUE\"/></dimension_settings>"
                         "</app_visual_settings>");
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window.getPeer() != nullptr && window.isShowing(); }));
    settle();
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto within = [&] {
        const Rect r = x.bounds(nativeOf(window));
        return area.contains(juce::Rectangle<int>(r.x, r.y, r.w, r.h)) && area.contains(window.getBounds());
    };
    EXPECT_TRUE(waitUntil(within, 5000)) << "restored at " << window.getBounds().toString() << " on "
                                         << area.toString();
    EXPECT_EQ(window.getWidth(), area.getWidth()) << "the saved width, as far as the screen allows";
    shot(window, "restored");

    // View > Hide Bank Manager, the window moved to the screen's left edge, and View > Show
    // Bank Manager, chosen with the pointer.
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*main, "View", "Hide Bank Manager"));
    ASSERT_TRUE(waitUntil([&] { return !main->isLibrarianShown(); }));
    settle();
    EXPECT_TRUE(waitUntil(within, 5000)) << "hidden at " << window.getBounds().toString();
    shot(window, "hidden");
    window.setTopLeftPosition(area.getX(), window.getY());
    ASSERT_TRUE(waitUntil([&] { return x.bounds(nativeOf(window)).x == area.getX(); }, 5000));
    settle();
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*main, "View", "Show Bank Manager"));
    ASSERT_TRUE(waitUntil([&] { return main->isLibrarianShown(); }));
    settle();
    EXPECT_TRUE(waitUntil(within, 5000)) << "shown again at " << window.getBounds().toString();
    EXPECT_EQ(window.getWidth(), area.getWidth()) << "the librarian's width back, as far as the screen allows";
    shot(window, "shown_again");
}

// With the main window maximised, the population window and the patch editor stay above it
// when a strip's picture is pressed to drag its patch (a window manager raises the window a
// click falls on): they belong to the main window. And the guide's drags land where the
// screen shows them going, though the press raised the main window beneath: the strip's
// picture dropped into the population window adds a genotype, and a genotype dragged into a
// second population window, after a click on the main window, is copied there.
TEST_F(MainWindowDesktop, PopulationWindowsAndThePatchEditorStayAboveTheMaximisedMainWindow)
{
    if (!x.windowManagerRuns())
        GTEST_SKIP() << "which window lies above which is a window manager's doing";
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    main->startEngineOnce();
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    quillmere::QMRenderEngineDisplayComponent& workspace = *main->getWorkspace();
    ASSERT_TRUE(waitUntil([&] { return workspace.getStripCount() == 1; }));
    quillmere::QMBankMgrComponent& librarian = *main->getLibrarian();
    bool loaded = false;
    main->getBankFileManager()->loadBank(0, juce::File(velmora_build_paths::starterBank()), [&](bool) { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    librarian.updateControls();
    librarian.refreshTables();
    settle();
    juce::TableListBox& banks = librarian.getBankTable();
    Mouse::realClick(banks, banks.getRowPosition(0, true).getCentre());
    juce::TableListBox& patches = librarian.getPatchTable();
    ASSERT_TRUE(waitUntil([&] { return patches.getNumRows() > 1; }));
    settle();
    auto* strip = dynamic_cast<quillmere::QMRendererDisplayComponent*>(workspace.getStrip(0));
    ASSERT_NE(strip, nullptr);
    Mouse::realDrag(patches, patches.getRowPosition(1, true).getCentre(), *strip, {70, 50});
    ASSERT_TRUE(waitUntil([&] { return !librarian.isDragAndDropActive(); }));
    settle();

    // The population window (Ctrl+P) and the patch editor, then the main window maximised
    // with its title bar's button.
    x.key(XK_p, true);
    ASSERT_TRUE(waitUntil([&] { return workspace.getPopulationWindowCount() == 1; }, 5000));
    quillmere::QMDocumentWindow* population = workspace.getPopulationWindow(0);
    strip->toggleEditorWindow();
    quillmere::QMDocumentWindow* editor = strip->getEditorWindow();
    ASSERT_TRUE(editor != nullptr && editor->isVisible());
    settle();
    juce::Button* maximise = window.getMaximiseButton();
    ASSERT_NE(maximise, nullptr);
    Mouse::realClick(*maximise, maximise->getLocalBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] { return window.isFullScreen(); }, 5000)) << "not maximised";
    settle();
    EXPECT_EQ(quillmere::QMWindowOwner::ownerOf(*population), static_cast<unsigned long>(nativeOf(window)));
    EXPECT_EQ(quillmere::QMWindowOwner::ownerOf(*editor), static_cast<unsigned long>(nativeOf(window)));

    // Above: later in the X server's stacking order of the top-level windows.
    const auto stackedAbove = [&](juce::Component& upper) {
        const std::vector<::Window> order = x.topLevelWindows();
        const auto at = [&](::Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        return at(nativeOf(upper)) < static_cast<long>(order.size()) && at(nativeOf(upper)) > at(nativeOf(window));
    };
    EXPECT_TRUE(stackedAbove(*population) && stackedAbove(*editor)) << "not above the main window before the press";
    quillmere::QMPopulationControlComponent* panel = workspace.getPopulationPanel(0);
    ASSERT_NE(panel, nullptr);
    bool stayedAbove = true;
    Mouse::realDrag(*strip, {70, 50}, panel->getDisplay(), panel->getDisplay().getLocalBounds().getCentre(), 24,
                    [&](int step) {
                        pump(100);
                        if (step == 0)
                            saveScreen({0, 0, 1280, 1024}, "pressed");
                        stayedAbove = stayedAbove && stackedAbove(*population) && stackedAbove(*editor);
                    });
    EXPECT_TRUE(stayedAbove) << "the press raised the main window over the population window or the editor";
    quillmere::QMPopulationDisplayComponent& first = panel->getDisplay();
    EXPECT_TRUE(waitUntil([&] { return first.getMemberCount() == 1 && first.getIconAt(0) != nullptr; }, 5000))
        << "the strip's patch dropped into the population window added no genotype";
    saveScreen({0, 0, 1280, 1024}, "dropped");
    strip->toggleEditorWindow();
    ASSERT_EQ(first.getMemberCount(), 1);

    // A second population window (Ctrl+P), clear of the first; both lie over the main window.
    x.key(XK_p, true);
    ASSERT_TRUE(waitUntil([&] { return workspace.getPopulationWindowCount() == 2; }, 5000));
    quillmere::QMDocumentWindow* secondWindow = workspace.getPopulationWindow(1);
    quillmere::QMPopulationControlComponent* secondPanel = workspace.getPopulationPanel(1);
    ASSERT_TRUE(secondWindow != nullptr && secondPanel != nullptr);
    const juce::Rectangle<int> firstBounds = population->getBounds();
    secondWindow->setTopLeftPosition(firstBounds.getRight() + 40, firstBounds.getY() + 200);
    ASSERT_TRUE(waitUntil([&] {
        const Rect r = x.bounds(nativeOf(*secondWindow));
        return !juce::Rectangle<int>(r.x, r.y, r.w, r.h).intersects(firstBounds) && stackedAbove(*secondWindow);
    }, 5000)) << "the second window is not beside the first, above the main window";
    settle();
    // A click on the main window (its title strip), then the genotype dragged across.
    juce::Component& titleStrip = *main->getTitleStrip();
    Mouse::realClick(titleStrip, titleStrip.getLocalBounds().getCentre());
    settle();
    quillmere::QMPopulationDisplayComponent& second = secondPanel->getDisplay();
    Mouse::realDrag(first, first.getIconAt(0)->getBounds().getCentre(), second, second.getLocalBounds().getCentre(), 24);
    ASSERT_TRUE(waitUntil([&] { return !first.isDragAndDropActive(); }));
    EXPECT_TRUE(waitUntil([&] { return second.getMemberCount() == 1; }, 5000))
        << "the genotype dragged into the second population window was not copied there";
    EXPECT_EQ(first.getMemberCount(), 1);
    saveScreen({0, 0, 1280, 1024}, "genotype_copied");
}

// File > Save Preset As... with a name of 300 characters: the alert that the file name is too
// long shows its path and the reason whole within its box, as the screen shows the box (JUCE
// breaks an alert's lines only at blanks, and cut the path off at the box's right edge).
TEST_F(MainWindowDesktop, AFileNameTooLongIsShownWholeWithinItsAlert)
{
    VelmoraMainWindow window(false);
    VelmoraMainComponent* main = window.getMainComponent();
    ASSERT_NE(main, nullptr);
    main->startEngineOnce();
    place(window);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return main->getWorkspace()->getStripCount() == 1; }));
    settle();
    const juce::File tooLong = testHome().getChildFile("my presets").getChildFile(
        juce::String::repeatedString("n", 300) + ".qm_preset");
    ASSERT_TRUE(tooLong.getParentDirectory().createDirectory().wasOk());

    // The chooser is answered with that file through the dialog seam, which then steps
    // aside: what follows is JUCE's own alert.
    struct ChooserAnswer : quillmere::QMDialogs::Responder {
        juce::File file;
        void respond(const quillmere::QMDialogs::Request& request, quillmere::QMDialogs::Callback callback) override
        {
            EXPECT_EQ(request.kind, quillmere::QMDialogs::Request::Kind::file) << request.title;
            quillmere::QMDialogs::setResponder(nullptr);
            quillmere::QMDialogs::Answer answer;
            answer.file = file;
            juce::MessageManager::callAsync([callback, answer] { callback(answer); });
        }
    } chooser;
    chooser.file = tooLong;
    quillmere::QMDialogs::setResponder(&chooser);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(*main, "File", "Save Preset As..."));
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<juce::AlertWindow*> alerts = shownAlerts();
        alert = alerts.size() == 1 ? alerts[0] : nullptr;
        return alert != nullptr;
    }, 10000)) << "no alert";
    quillmere::QMDialogs::setResponder(nullptr);
    EXPECT_TRUE(painted(*alert));
    pump(300);
    const juce::String shown = alertShownText(*alert);
    EXPECT_TRUE(shown.removeCharacters("\n").contains(tooLong.getFullPathName())) << shown;
    EXPECT_TRUE(shown.contains("File name too long")) << shown;

    // As the X server shows the box.
    const Rect box = x.bounds(nativeOf(*alert));
    const std::vector<uint32_t> screen = x.screenPixels(box);
    ASSERT_EQ(screen.size(), static_cast<size_t>(box.w * box.h));
    juce::Image picture(juce::Image::RGB, box.w, box.h, false);
    for (int py = 0; py < box.h; ++py)
        for (int px = 0; px < box.w; ++px)
            picture.setPixelAt(px, py, juce::Colour(0xFF000000u | screen[static_cast<size_t>(py * box.w + px)]));
    saveScreen(box, "alert");
    const AlertTextInk ink = measureAlertText(*alert, shown, picture);
    EXPECT_EQ(ink.darkInEdge, 0) << "the path runs off the box's right edge";
    EXPECT_NEAR(ink.share(), 1.0, 0.1) << "not all of the text is in the box";

    clickButton(*alert, "OK");
    ASSERT_TRUE(waitUntil([] { return shownAlerts().empty(); }));
    EXPECT_FALSE(tooLong.exists());
}

} // namespace
