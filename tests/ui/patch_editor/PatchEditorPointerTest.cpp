// The patch editor as a person meets it with a real pointer: the editor in a "Patch Editor"
// window as a strip opens it, the pointer moved and its buttons pressed through the X
// server (XTest), and what shows read back from the screen. Its popup menus open at the
// pointer and wholly on screen; an operator inserted from the menu near an edge of the
// view lies wholly inside it with every port in sight; a hover label goes as soon as the
// pointer leaves what it names. The same on a bare display and under a window manager.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PatchEditorRig.h"
#include "synth/operators/QMOpBiquad.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMLookAndFeel.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

const int32_t kBiquad = kindOf(kClassIdBiquad);
const int32_t kOscillator = kindOf(kClassIdOscillator);
const int32_t kSampler = kindOf(kClassIdSampler);
const int32_t kConstant = kindOf(kClassIdConstantPcm);

constexpr int kInputs = QMNetEditUiNode::kInputPorts;
constexpr int kOutputs = QMNetEditUiNode::kOutputPorts;

// The editor window's size as a strip opens it.
constexpr int kWindowWidth = 550;
constexpr int kWindowHeight = 400;

// How far from the pointer the menu's corner may lie: JUCE keeps the menu's border (two
// pixels) around the pointer.
constexpr int kMenuSlack = 4;
// How long a label that has been told to go may take to leave the screen: well within the
// four seconds of its own fade.
constexpr int kLabelGoneMs = 1500;
// How long the pointer rests on a menu item before it is clicked.
constexpr int kMenuRestMs = 300;

// Every mouse event JUCE handles, wherever it lands (editor, menus), in screen pixels.
class PointerWatch : public juce::MouseListener {
public:
    PointerWatch() { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~PointerWatch() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    void mouseMove(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseEnter(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseDrag(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    juce::Point<int> last{-1, -1};
    int downs = 0;
    int ups = 0;
};

// The popup menu windows JUCE shows, outermost first.
std::vector<juce::Component*> shownMenus()
{
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (juce::Component* c = desktop.getComponent(i); c->getName() == "menu" && c->isShowing())
            menus.push_back(c);
    return menus;
}

// The item of a shown menu with that text (JUCE names each item's accessible title after
// its text), or null.
juce::Component* menuItem(juce::Component& menu, const juce::String& text)
{
    for (juce::Component* child : menu.getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return child;
    return nullptr;
}

juce::String describe(juce::Rectangle<int> r) { return r.toString(); }

// The pixels of area that differ between two screen shots by more than the last bit or two
// a repaint of part of an anti-aliased outline may change.
int changedPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += pixelNear(a, x, y, b.getPixelAt(x, y), 6) ? 0 : 1;
    return changed;
}

// The share of the pixels of picture that a grab of the screen shows alike.
double sameShare(const juce::Image& shown, const juce::Image& picture)
{
    int same = 0;
    int all = 0;
    for (int y = 0; y < std::min(shown.getHeight(), picture.getHeight()); ++y)
        for (int x = 0; x < std::min(shown.getWidth(), picture.getWidth()); ++x, ++all)
            same += pixelNear(shown, x, y, picture.getPixelAt(x, y).withAlpha(1.0f), 6) ? 1 : 0;
    return all == 0 ? 0.0 : static_cast<double>(same) / all;
}

class PatchEditorPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        ASSERT_TRUE(screen.ok());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
        // The pointer waits in a corner of the screen, away from every window.
        parkPointer();
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pump(20);
        if (window != nullptr) {
            window->clearContentComponent();
            window->setVisible(false);
        }
        window.reset();
        editor.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // The editor on the part in a "Patch Editor" window at bounds (the window manager may
    // place it elsewhere: every check reads where it really is).
    void openEditor(juce::Rectangle<int> bounds)
    {
        editor = std::make_unique<QMPatchEditorComponent>(&props);
        editor->setSize(kWindowWidth, kWindowHeight);
        editor->attach(&parts.engine, part);
        editor->setLiveUpdating(true, false);
        window = std::make_unique<QMDocumentWindow>("Patch Editor", &owner);
        window->setResizable(true, false);
        window->setContentNonOwned(editor.get(), true);
        window->setBounds(bounds);
        window->setVisible(true);
        window->toFront(true);
        ASSERT_TRUE(waitUntil([&] { return window->getPeer() != nullptr && editor->isShowing(); }));
        // Where the X server has the window is where JUCE believes it is, and it has the
        // keyboard focus (a menu of an application without it closes at once).
        ASSERT_TRUE(waitUntil([&] {
            if (!window->isActiveWindow())
                window->toFront(true);
            return windowOnScreen() == window->getPeer()->getBounds() && window->isActiveWindow();
        })) << "the window never settled where JUCE puts it, focused: X "
            << describe(windowOnScreen()) << ", JUCE " << describe(window->getPeer()->getBounds())
            << (window->isActiveWindow() ? "" : ", not active");
        settle();
    }

    void loadPatch(std::initializer_list<OpSpec> ops, std::initializer_list<RouteSpec> routes)
    {
        ASSERT_EQ(parts.load(part, describedPatch(parts.engine, ops, routes)), kDone);
        ASSERT_TRUE(waitUntil([&] { return editor->objectCount() == static_cast<int>(ops.size() + routes.size()); }));
        settle();
    }

    void parkPointer()
    {
        const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        screen.moveTo(area.getRight() - 3, area.getBottom() - 3);
        pump(20);
    }

    // The real pointer onto a point of the editor; waits until JUCE has seen it there. A
    // pointer already there first steps a pixel aside, so that it moves and is seen.
    void pointTo(juce::Point<int> local)
    {
        const juce::Point<int> at = editor->localPointToGlobal(local);
        if (juce::Desktop::getMousePosition() == at)
            pointTo(local + juce::Point<int>(1, 0));
        PointerWatch seen;
        screen.moveTo(at.x, at.y);
        ASSERT_TRUE(waitUntil([&] { return seen.last == at; })) << "the pointer was not seen at " << at.toString();
    }

    // The real pointer off the window, onto the bare desktop.
    void pointAway()
    {
        parkPointer();
        ASSERT_TRUE(waitUntil([&] { return !editor->isMouseOver(true); }));
        pump(20);
    }

    // A press and release of the real right button where the pointer is.
    void rightClick()
    {
        PointerWatch seen;
        screen.button(true, 3);
        ASSERT_TRUE(waitUntil([&] { return seen.downs > 0; })) << "the press was not seen";
        screen.button(false, 3);
        ASSERT_TRUE(waitUntil([&] { return seen.ups > 0; })) << "the release was not seen";
        pump(20);
    }

    // A left click of the real pointer on a menu item. A menu takes no release in the first
    // quarter second after it opened (JUCE's guard against the release of the press that
    // opened it), nor does a person click that fast: the pointer rests on the item first.
    void leftClickOn(juce::Component& target)
    {
        const juce::Point<int> at = target.getScreenBounds().getCentre();
        PointerWatch seen;
        screen.moveTo(at.x, at.y);
        ASSERT_TRUE(waitUntil([&] { return seen.last == at; }));
        pump(kMenuRestMs);
        screen.button(true, 1);
        ASSERT_TRUE(waitUntil([&] { return seen.downs > 0; })) << "the press was not seen";
        // What the release does (a submenu shown, the menu closed) is the caller's to see.
        screen.button(false, 1);
        pump(20);
    }

    // The whole screen as the X server holds it, saved beside the snapshots.
    juce::Image screenShot(const juce::String& name)
    {
        velmora_e2e::Rect size;
        const std::vector<uint32_t> rgb = screen.pixels(DefaultRootWindow(screen.raw()), &size);
        juce::Image image(juce::Image::RGB, std::max(1, size.w), std::max(1, size.h), true);
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                image.setPixelAt(x, y, juce::Colour(0xFF000000u | rgb[static_cast<size_t>(y * size.w + x)]));
        juce::String fileName;
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            fileName << info->test_suite_name() << "." << info->name() << ".";
        fileName << name << (windowManagerRunning() ? ".wm" : ".bare");
        const juce::File file =
            snapshotFolder().getChildFile(juce::File::createLegalFileName(fileName.replaceCharacter('/', '_')) + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        if (auto stream = file.createOutputStream()) {
            juce::PNGImageFormat png;
            EXPECT_TRUE(png.writeImageToStream(image, *stream));
        }
        return image;
    }

    // The screen's pixels in an area, as the X server holds them.
    juce::Image grab(juce::Rectangle<int> area)
    {
        juce::Image image(juce::Image::RGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
        XImage* pixels = XGetImage(screen.raw(), DefaultRootWindow(screen.raw()), area.getX(), area.getY(),
                                   static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()),
                                   AllPlanes, ZPixmap);
        if (pixels == nullptr) {
            ADD_FAILURE() << "the screen cannot be read at " << describe(area);
            return image;
        }
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt(x, y, juce::Colour(0xFF000000u | (static_cast<uint32_t>(XGetPixel(pixels, x, y)) & 0xFFFFFFu)));
        XDestroyImage(pixels);
        return image;
    }

    // A top-level window's rectangle (the editor's, a menu's) as the X server has it.
    juce::Rectangle<int> onScreen(juce::Component& topLevel)
    {
        const velmora_e2e::Rect r = screen.bounds(
            static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(topLevel.getPeer()->getNativeHandle())));
        return {r.x, r.y, r.w, r.h};
    }
    juce::Rectangle<int> windowOnScreen() { return onScreen(*window); }

    velmora_e2e::XDriver screen;
    QMLookAndFeel laf;
    RenderingEngine parts;
    int64_t part = 0;
    QMAppPersistentProps props{"QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1"};
    juce::Component owner;
    std::unique_ptr<QMPatchEditorComponent> editor;
    std::unique_ptr<QMDocumentWindow> window;
};

// A right-click opens its menu where the pointer is: a corner of the menu at the pointer,
// the top-left one where the menu has room below and to the right of it (JUCE turns the
// menu left or up in the screen's right or lower half), and all of it on the screen. For
// the main menu of empty space, the menu of a node and the menu of an input port; with the
// window high on the left and low on the right of the screen.
TEST_F(PatchEditorPointer, AMenuOpensAtThePointerWhollyOnScreen)
{
    const juce::Rectangle<int> screenArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    struct Placement {
        const char* name;
        juce::Rectangle<int> window;
    };
    const Placement placements[] = {
        {"high left", {60, 60, kWindowWidth, kWindowHeight}},
        {"low right", {screenArea.getRight() - kWindowWidth - 20, screenArea.getBottom() - kWindowHeight - 20,
                       kWindowWidth, kWindowHeight}},
    };
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.name);
        openEditor(placement.window);
        loadPatch({{kClassIdBiquad}, {kClassIdOscillator}}, {{1, 0, 0, QMOpBiquad::kSignalInput}});
        editor->setZoom(1.6);
        settle();
        const int64_t filter = parts.nodesOfKind(part, kBiquad).at(0);
        const int w = editor->getWidth();
        const int h = editor->getHeight();
        struct Click {
            const char* what;
            juce::Point<int> at;
            const char* firstItem;
        };
        const Click clicks[] = {
            {"empty space, top left", {45, 12}, "cut"},
            {"empty space, top right", {w - 45, 12}, "cut"},
            {"empty space, bottom left", {45, h - 12}, "cut"},
            {"empty space, bottom right", {w - 45, h - 12}, "cut"},
            {"a node", nodeCentre(*editor, filter), "Add Input"},
            {"an input port", portCentre(*editor, filter, kInputs, 1), "set input scalar"},
        };
        for (const Click& click : clicks) {
            SCOPED_TRACE(click.what);
            pointTo(click.at);
            const juce::Point<int> pointer = editor->localPointToGlobal(click.at);
            rightClick();
            ASSERT_TRUE(waitUntil([] { return shownMenus().size() == 1; })) << "no menu shown";
            juce::Component& menu = *shownMenus().front();
            ASSERT_NE(menuItem(menu, click.firstItem), nullptr) << "not the menu of " << click.what;
            pump(50);
            const juce::Rectangle<int> shown = onScreen(menu);
            EXPECT_EQ(shown, menu.getScreenBounds()) << "JUCE and the X server disagree where the menu is";

            EXPECT_TRUE(screenArea.contains(shown)) << describe(shown) << " leaves the screen " << describe(screenArea);
            const bool opensRight = pointer.x < screenArea.getCentreX();
            const bool opensDown = pointer.y < screenArea.getCentreY();
            const int cornerX = opensRight ? shown.getX() : shown.getRight();
            const int cornerY = opensDown ? shown.getY() : shown.getBottom();
            EXPECT_LE(std::abs(cornerX - pointer.x), kMenuSlack)
                << "menu " << describe(shown) << ", pointer " << pointer.toString();
            EXPECT_LE(std::abs(cornerY - pointer.y), kMenuSlack)
                << "menu " << describe(shown) << ", pointer " << pointer.toString();
            // The screen shows the menu there, as the menu paints itself.
            const juce::Image painted = menu.createComponentSnapshot(menu.getLocalBounds(), true, 1.0f);
            EXPECT_TRUE(waitUntil([&] { return sameShare(grab(shown), painted) > 0.95; }, 5000))
                << "the screen does not show the menu at " << describe(shown);
            screenShot(juce::String(placement.name) + " " + click.what);

            juce::PopupMenu::dismissAllActiveMenus();
            ASSERT_TRUE(waitUntil([] { return shownMenus().empty(); }));
            pump(20);
        }
        window->clearContentComponent();
        window.reset();
        editor.reset();
        parkPointer();
    }
}

// An operator inserted through the menu (right-click, "Insert module", the operator) close
// to an edge or a corner of the view is placed wholly inside the view, clear of the
// controls along its edges (zoom handle, info and play buttons, the patch information
// panel when shown): its box and every port band are on screen, the box's outline drawn
// on all four sides. The sampler is the tallest operator (five inputs), the constant has
// its only port on the left.
TEST_F(PatchEditorPointer, AnOperatorInsertedNearAnEdgeLiesWhollyInsideTheView)
{
    openEditor({80, 60, kWindowWidth, kWindowHeight});
    const int w = editor->getWidth();
    const int h = editor->getHeight();
    struct Insert {
        const char* where;
        juce::Point<int> at;
        int32_t kind;
        const char* item;
        bool withInfoPanel;
    };
    const Insert inserts[] = {
        {"left edge", {4, h / 2 + 20}, kSampler, "Sampler", false},
        {"right edge", {w - 4, h / 2}, kSampler, "Sampler", false},
        {"top edge", {w / 2, 3}, kSampler, "Sampler", false},
        {"bottom edge", {w / 2, h - 3}, kSampler, "Sampler", false},
        {"top left corner", {4, 4}, kConstant, "Constant", false},
        {"top right corner", {w - 4, 4}, kSampler, "Sampler", false},
        {"bottom left corner, beside the info button", {40, h - 4}, kConstant, "Constant", false},
        {"bottom right corner, beside the play button", {w - 32, h - 4}, kSampler, "Sampler", false},
        {"just above the information panel", {60, h / 2 - 4}, kSampler, "Sampler", true},
    };
    const juce::Colour outline = editor->findColour(patchEditorForegroundColourId).withAlpha(1.0f);

    for (const Insert& insert : inserts) {
        SCOPED_TRACE(insert.where);
        if (editor->getInfoButton().getToggleState() != insert.withInfoPanel) {
            editor->getInfoButton().setToggleState(insert.withInfoPanel, juce::sendNotificationSync);
            settle();
        }
        ASSERT_EQ(editor->getMetadataViewport().isVisible(), insert.withInfoPanel);
        const std::vector<uint8_t> was = parts.patchBytes(part);

        // As a person does it: right-click, "Insert module", the operator.
        pointTo(insert.at);
        rightClick();
        ASSERT_TRUE(waitUntil([] { return shownMenus().size() == 1; })) << "no menu shown";
        juce::Component* submenuItem = menuItem(*shownMenus().front(), "Insert module");
        ASSERT_NE(submenuItem, nullptr);
        leftClickOn(*submenuItem);
        ASSERT_TRUE(waitUntil([] { return shownMenus().size() == 2; })) << "the submenu did not open";
        juce::Component* operatorItem = menuItem(*shownMenus().back(), insert.item);
        ASSERT_NE(operatorItem, nullptr);
        leftClickOn(*operatorItem);
        ASSERT_TRUE(waitUntil([] { return shownMenus().empty(); }));
        ASSERT_TRUE(waitForPatchChange(parts, part, was));
        ASSERT_EQ(parts.nodesOfKind(part, insert.kind).size(), 1u);
        const int64_t id = parts.nodesOfKind(part, insert.kind).at(0);
        ASSERT_TRUE(waitUntil([&] { return bool(editor->findNode(id)); }));
        pointAway();
        settle();

        // The controls that cover the view along its edges.
        std::vector<juce::Rectangle<int>> covered;
        for (juce::Component* child : editor->getChildren())
            if (child->isVisible() && child != &editor->getHoverAlert() && child != &editor->getLockedAlert())
                covered.push_back(child->getBounds());
        covered.push_back(editor->getZoomHandle());

        const QMSmartPtr<QMNetEditUiNode> node = editor->findNode(id);
        const juce::Rectangle<int> box =
            editor->objectScreenBounds(editor->getLocalBounds(), node.get());
        EXPECT_TRUE(editor->getLocalBounds().contains(box))
            << "the node " << describe(box) << " leaves the view " << describe(editor->getLocalBounds());
        for (const juce::Rectangle<int>& control : covered)
            EXPECT_FALSE(control.intersects(box)) << "the node " << describe(box) << " lies under " << describe(control);
        for (const int side : {kInputs, kOutputs}) {
            for (int32_t port = 0; port < node->getPortCount(side); ++port) {
                const juce::Point<int> centre = portCentre(*editor, id, side, port);
                EXPECT_TRUE(editor->getLocalBounds().reduced(2).contains(centre))
                    << (side == kInputs ? "input " : "output ") << port << " at " << centre.toString();
                for (const juce::Rectangle<int>& control : covered)
                    EXPECT_FALSE(control.contains(centre)) << "port under " << describe(control);
            }
        }

        // The screen shows the outline on all four sides.
        const juce::Rectangle<int> boxOnScreen = box + editor->getScreenPosition();
        const auto outlineOn = [&](const juce::Image& shown, juce::Point<int> p) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (pixelNear(shown, p.x + dx, p.y + dy, outline, 40))
                        return true;
            return false;
        };
        const juce::Rectangle<int> around = boxOnScreen.expanded(3);
        const juce::Point<int> sides[] = {{3, 3 + box.getHeight() / 2},
                                          {3 + box.getWidth() - 1, 3 + box.getHeight() / 2},
                                          {3 + box.getWidth() / 2, 3},
                                          {3 + box.getWidth() / 2, 3 + box.getHeight() - 1}};
        EXPECT_TRUE(waitUntil([&] {
            const juce::Image shown = grab(around);
            return std::all_of(std::begin(sides), std::end(sides), [&](juce::Point<int> p) { return outlineOn(shown, p); });
        }, 5000)) << "the screen does not show the box's outline on all four sides at " << describe(boxOnScreen);
        screenShot(insert.where);

        // Back to the empty part for the next one.
        const std::vector<uint8_t> inserted = parts.patchBytes(part);
        editor->undo();
        ASSERT_TRUE(waitForPatchChange(parts, part, inserted));
        ASSERT_TRUE(waitUntil([&] { return editor->objectCount() == 0; }));
    }
}

// The label the pointer brings up over a port or a node goes as soon as the pointer leaves
// what it names: onto empty space, or off the window; and a label whose pointer left
// before it came up never shows. What the screen showed there before the label comes
// back, and no label component is left showing.
TEST_F(PatchEditorPointer, AHoverLabelGoesWhenThePointerLeaves)
{
    openEditor({80, 60, kWindowWidth, kWindowHeight});
    loadPatch({{kClassIdBiquad}, {kClassIdOscillator}}, {{1, 0, 0, QMOpBiquad::kSignalInput}});
    editor->setZoom(1.6);
    settle();
    const int64_t filter = parts.nodesOfKind(part, kBiquad).at(0);
    const int64_t oscillator = parts.nodesOfKind(part, kOscillator).at(0);
    QMFadingTextAlert& label = editor->getHoverAlert();
    const juce::Point<int> emptySpace{editor->getWidth() / 2, 20};

    struct Leave {
        const char* what;
        juce::Point<int> over;
        juce::String text;
        bool offTheWindow;
        bool beforeTheLabel;
    };
    juce::String inputName;
    parts.withAccessor(part, [&](QMPatchAccessorProxy& record) {
        char name[QMPatchAccessorProxy::kPortNameLimit + 1] = {};
        ASSERT_EQ(record.getPortName(filter, kInputs, QMOpBiquad::kFrequencyInput, name), kDone);
        inputName = name;
    });
    const juce::String oscillatorName = editor->findNode(oscillator)->getLongLabel();
    const Leave leaves[] = {
        {"a port, for empty space", portCentre(*editor, filter, kInputs, QMOpBiquad::kFrequencyInput), inputName, false, false},
        {"a node, for empty space", nodeCentre(*editor, oscillator), oscillatorName, false, false},
        {"a port, for the desktop", portCentre(*editor, filter, kInputs, QMOpBiquad::kFrequencyInput), inputName, true, false},
        {"a node, for the desktop", nodeCentre(*editor, oscillator), oscillatorName, true, false},
        {"a port, before its label showed", portCentre(*editor, filter, kInputs, QMOpBiquad::kFrequencyInput), inputName, true, true},
    };

    // The screen without any label, once it holds still.
    pointTo(emptySpace);
    ASSERT_TRUE(waitUntil([&] { return !editor->getHoverTimer().isTimerRunning(); }));
    const juce::Rectangle<int> view = editor->getScreenBounds();
    juce::Image bare;
    ASSERT_TRUE(waitUntil([&] {
        const juce::Image earlier = grab(view);
        pump(100);
        bare = grab(view);
        return changedPixels(earlier, bare, bare.getBounds()) == 0;
    })) << "the editor never held still";
    screenShot("0 no label");

    for (const Leave& leave : leaves) {
        SCOPED_TRACE(leave.what);
        // Where the label comes: below the pointer, reaching left and right of it.
        const juce::Point<int> pointer = editor->localPointToGlobal(leave.over);
        const juce::Rectangle<int> near =
            juce::Rectangle<int>(pointer.x - 120, pointer.y - 10, 240, 70).getIntersection(view);
        const juce::Image without = bare.getClippedImage(near - view.getPosition());
        pointTo(leave.over);
        if (leave.beforeTheLabel) {
            pointAway();
        } else {
            ASSERT_TRUE(waitUntil([&] { return label.isVisible() && label.getText() == leave.text; }))
                << "shown: " << label.getText();
            EXPECT_TRUE(near.contains(label.getScreenBounds()));
            EXPECT_TRUE(waitUntil([&] { return changedPixels(without, grab(near), without.getBounds()) > 20; }, 5000))
                << "the label is not on the screen";
            screenShot(juce::String(leave.what) + " 1 label");
            if (leave.offTheWindow)
                pointAway();
            else
                pointTo(emptySpace);
        }
        // Long enough for any label the pointer's last rest would bring up.
        ASSERT_TRUE(waitUntil([&] { return !editor->getHoverTimer().isTimerRunning(); }));
        pump(QMPatchDisplayComponent::kHoverAfterMoveMs + 100);
        EXPECT_FALSE(label.isVisible()) << "still shown: " << label.getText();
        for (juce::Component* child : editor->getChildren())
            EXPECT_FALSE(child->isVisible() && dynamic_cast<QMFadingTextAlert*>(child) != nullptr)
                << "a label is left showing";
        // The screen as it was without the label, well before the label's own fade (four
        // seconds) would have taken it away.
        EXPECT_TRUE(waitUntil([&] { return changedPixels(without, grab(near), without.getBounds()) == 0; },
                              kLabelGoneMs))
            << "pixels of the label are left on the screen in " << describe(near);
        screenShot(juce::String(leave.what) + " 2 gone");
    }
}

} // namespace
