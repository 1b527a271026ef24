// The document window on the display: closing it with its close button (clicked through
// the window) sends 16418 to its children first and 16419 to its owner last and leaves
// the window to the owner; a window set to hide only hides; a window without an owner
// deletes itself once its children were told; an owner deleted first is never posted to;
// activation is told to the owner; the colours before and after a look-and-feel; and the
// drag container passing a close request to each of its children.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMDragDropContainerComponent.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

using juce::Colour;
using quillmere::QMDocumentWindow;
using quillmere::QMDragDropContainerComponent;
using quillmere::QMLookAndFeel;
using namespace velmora_ui_test;

namespace {

struct Heard {
    const char* who;
    int id;
};

// Records the command messages it is sent into a shared log, in arrival order.
class Listener : public juce::Component {
public:
    Listener(std::vector<Heard>& sharedLog, const char* name) : log(sharedLog), who(name) {}
    void handleCommandMessage(int id) override { log.push_back({who, id}); }
    void paint(juce::Graphics& g) override { g.fillAll(Colour(0xFF3050A0)); }
    void userTriedToCloseWindow() override { ++closeRequests; }

    std::vector<Heard>& log;
    const char* who;
    int closeRequests = 0;
};

int countOf(const std::vector<Heard>& log, const char* who, int id)
{
    int n = 0;
    for (const auto& h : log)
        if (juce::String(h.who) == who && h.id == id)
            ++n;
    return n;
}

class DocumentWindow : public ::testing::Test {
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

    // A shown window with content, placed on the screen.
    static void show(QMDocumentWindow& window, juce::Component& content)
    {
        window.setContentNonOwned(&content, false);
        window.setBounds(juce::Rectangle<int>(320, 200).withPosition(quietCorner()));
        window.setVisible(true);
        ASSERT_TRUE(waitUntil([&] { return window.getPeer() != nullptr && window.isShowing(); }));
        pump(20);
    }

    static void clickClose(QMDocumentWindow& window)
    {
        auto* close = window.getCloseButton();
        ASSERT_NE(close, nullptr);
        clickWithPointer(*close, close->getLocalBounds().getCentre());
        juce::Desktop::setMousePosition(pointerParking());
    }

    QMLookAndFeel laf;
};

TEST_F(DocumentWindow, CloseTellsTheChildrenFirstAndTheOwnerLast)
{
    std::vector<Heard> log;
    Listener owner(log, "owner");
    Listener content(log, "content");
    QMDocumentWindow window("Patch", &owner);
    show(window, content);
    EXPECT_NE(window.getMinimiseButton(), nullptr);
    EXPECT_NE(window.getMaximiseButton(), nullptr);
    EXPECT_FALSE(window.isClosed());

    log.clear();
    clickClose(window);
    ASSERT_TRUE(waitUntil([&] { return countOf(log, "owner", 16419) == 1; }));
    pump(20);
    EXPECT_TRUE(window.isClosed());
    EXPECT_EQ(countOf(log, "content", 16418), 1);
    int contentAt = -1;
    int ownerAt = -1;
    for (int i = 0; i < static_cast<int>(log.size()); ++i) {
        if (log[i].id == 16418 && juce::String(log[i].who) == "content")
            contentAt = i;
        if (log[i].id == 16419)
            ownerAt = i;
    }
    EXPECT_LT(contentAt, ownerAt);
    EXPECT_EQ(countOf(log, "owner", 16418), 0);
    EXPECT_EQ(countOf(log, "content", 16419), 0);
    // The window is still there for the owner to delete.
    EXPECT_TRUE(window.isShowing());
}

TEST_F(DocumentWindow, AWindowSetToHideOnlyHides)
{
    std::vector<Heard> log;
    Listener owner(log, "owner");
    Listener content(log, "content");
    QMDocumentWindow window("Population", &owner);
    window.setHideOnClose();
    show(window, content);
    log.clear();
    clickClose(window);
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    pump(50);
    EXPECT_TRUE(window.isClosed());
    EXPECT_EQ(countOf(log, "owner", 16419), 0);
    EXPECT_EQ(countOf(log, "content", 16418), 0);

    // Shown again, it closes the same way.
    window.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return window.isShowing(); }));
    pump(20);
    clickClose(window);
    EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
}

TEST_F(DocumentWindow, AWindowWithoutOwnerDeletesItselfAfterItsChildrenWereTold)
{
    std::vector<Heard> log;
    Listener content(log, "content");
    juce::Component::SafePointer<QMDocumentWindow> window(new QMDocumentWindow("Loose", nullptr));
    show(*window, content);
    log.clear();
    clickClose(*window);
    ASSERT_TRUE(waitUntil([&] { return window == nullptr; }));
    EXPECT_EQ(countOf(log, "content", 16418), 1);
    EXPECT_EQ(content.getParentComponent(), nullptr);
}

TEST_F(DocumentWindow, AnOwnerDeletedFirstIsNotPostedTo)
{
    std::vector<Heard> log;
    Listener content(log, "content");
    auto owner = std::make_unique<Listener>(log, "owner");
    QMDocumentWindow window("Orphan", owner.get());
    show(window, content);
    owner.reset();
    EXPECT_EQ(window.getOwner(), nullptr);
    log.clear();
    clickClose(window);
    ASSERT_TRUE(waitUntil([&] { return countOf(log, "content", 16418) == 1; }));
    pump(20);
    EXPECT_EQ(log.size(), 1u);
    // Whoever holds it deletes it (here the test): it only leaves the screen.
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.isClosed());
}

TEST_F(DocumentWindow, ActivationIsToldToTheOwner)
{
    std::vector<Heard> log;
    Listener owner(log, "owner");
    Listener content(log, "content");
    content.setWantsKeyboardFocus(true);
    QMDocumentWindow window("Active", &owner);
    show(window, content);
    Listener otherContent(log, "other");
    otherContent.setWantsKeyboardFocus(true);
    QMDocumentWindow other("Other", nullptr);
    other.setContentNonOwned(&otherContent, false);
    other.setBounds(juce::Rectangle<int>(200, 120).withPosition(quietCorner() + juce::Point<int>(360, 0)));
    other.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return other.isShowing(); }));

    // Other test programs on the display may take the focus at any time: ask again
    // until this program's window has it. The window starts inactive, with the other one
    // holding the focus: a window manager gives a new window the focus as it opens, and
    // the window may have kept it.
    ASSERT_TRUE(holdFocus(otherContent));
    ASSERT_TRUE(waitUntil([&] { return !window.isActiveWindow() && other.isActiveWindow(); }));
    pump(20);
    log.clear();
    ASSERT_TRUE(holdFocus(content));
    ASSERT_TRUE(waitUntil([&] { return countOf(log, "owner", 16450) >= 1; }));
    const int afterActivation = countOf(log, "owner", 16450);
    ASSERT_TRUE(holdFocus(otherContent));
    EXPECT_TRUE(waitUntil([&] { return countOf(log, "owner", 16450) > afterActivation; }));
    EXPECT_EQ(countOf(log, "other", 16450), 0);
    other.setContentNonOwned(nullptr, false);
}

TEST_F(DocumentWindow, GreenUntilALookAndFeelThenTheTitleBarColourOpaque)
{
    // A window made under a plain JUCE look-and-feel keeps the colour it was made with.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    std::vector<Heard> log;
    Listener content(log, "content");
    QMDocumentWindow window("Colours", nullptr);
    EXPECT_EQ(window.getBackgroundColour(), Colour(0xFF008000));
    const juce::Image icon = QMDocumentWindow::createTitleBarIcon();
    EXPECT_EQ(icon.getWidth(), 190);
    EXPECT_EQ(icon.getHeight(), 40);
    EXPECT_GT(distinctColours(icon), 20) << "the logo drawn into the icon";

    // The scheme's title-bar colour, made opaque.
    QMLookAndFeel scheme;
    scheme.setCustomColour(quillmere::titleBarColourId, Colour(0x80336699));
    window.setLookAndFeel(&scheme);
    EXPECT_EQ(window.getBackgroundColour(), Colour(0xFF336699));
    // A colour set on the window itself comes first.
    window.setColour(quillmere::titleBarColourId, Colour(0x20AA5500));
    window.sendLookAndFeelChange();
    EXPECT_EQ(window.getBackgroundColour(), Colour(0xFFAA5500));
    window.removeColour(quillmere::titleBarColourId);

    // The default scheme's title bar green, in a window on the screen.
    window.setLookAndFeel(&laf);
    EXPECT_EQ(window.getBackgroundColour(), Colour(0xFF009000));
    show(window, content);
    // The title and icon are drawn full strength in the active window (a window manager
    // need not give a new window the focus).
    content.setWantsKeyboardFocus(true);
    ASSERT_TRUE(holdFocus(content));
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    const auto shot = snapshot(window);
    const auto bar = window.getTitleBarArea();
    ASSERT_GT(bar.getHeight(), 10);
    // Below the content, the border; in the bar, right of the title text and left of the
    // buttons, the title bar's own colour.
    const auto contentArea = content.getBounds();
    EXPECT_TRUE(pixelNear(shot, contentArea.getCentreX(), contentArea.getCentreY(), Colour(0xFF3050A0)));
    int titleBarGreen = 0;
    for (int x = bar.getX(); x < bar.getRight(); ++x)
        if (pixelNear(shot, x, bar.getCentreY(), Colour(0xFF009000), 24))
            ++titleBarGreen;
    EXPECT_GT(titleBarGreen, bar.getWidth() / 4);
    // The title is on the left, after the icon, in a light colour that stands out on the
    // green; the stretch just before the buttons is bare bar.
    const auto lightIn = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = bar.getY() + 2; y < bar.getBottom() - 2; ++y)
                if (shot.getPixelAt(x, y).getBrightness() > 0.7f && shot.getPixelAt(x, y).getSaturation() < 0.4f)
                    ++n;
        return n;
    };
    const int buttonsStart = window.getMinimiseButton()->getX();
    EXPECT_GT(lightIn(bar.getX(), bar.getCentreX()), 40);
    EXPECT_EQ(lightIn(buttonsStart - 60, buttonsStart - 4), 0);
    // The icon: the logo's violet ring somewhere at the bar's left.
    int violet = 0;
    for (int x = bar.getX(); x < bar.getX() + 80; ++x)
        for (int y = bar.getY(); y < bar.getBottom(); ++y)
            if (pixelNear(shot, x, y, Colour(0xFF4A2C8A), 40))
                ++violet;
    EXPECT_GT(violet, 5);
    window.setLookAndFeel(nullptr);
}

TEST_F(DocumentWindow, TheDragContainerPassesACloseRequestToEachChild)
{
    std::vector<Heard> log;
    QMDragDropContainerComponent panel;
    Listener a(log, "a");
    Listener b(log, "b");
    panel.addAndMakeVisible(a);
    panel.addAndMakeVisible(b);
    panel.setBounds(juce::Rectangle<int>(200, 100).withPosition(quietCorner() + juce::Point<int>(0, 260)));
    // The panel as a window of its own, asked to close by the window system through its
    // peer.
    panel.addToDesktop(juce::ComponentPeer::windowHasCloseButton | juce::ComponentPeer::windowHasTitleBar);
    panel.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return panel.getPeer() != nullptr && panel.isShowing(); }));
    panel.getPeer()->handleUserClosingWindow();
    EXPECT_EQ(a.closeRequests, 1);
    EXPECT_EQ(b.closeRequests, 1);
    EXPECT_EQ(juce::DragAndDropContainer::findParentDragContainerFor(&a), &panel);
    panel.removeFromDesktop();
}

} // namespace
