// The network view on a real window, following a real engine part: pictures of the full
// view, a zoomed view and the thumbnail, checked at pixels worked out by hand from the
// drawing rules; a patch reloaded while shown is rebuilt and painted once; the zoom
// handle, the magnify gesture, panning, the hover text, selection and the property sheets
// driven as a person would; and the locked view, shown only blurred and closed to all of
// that.
//
// Most tests show the eight-column patch of every class (PatchDisplayRig.h) in an 800 x
// 400 view at zoom 2.5 centred on 0: 160 pixels per world unit across, 80 down, so a world
// point (x, y) is at (400 + 160 x, 200 + 80 y) and every box edge falls on a whole pixel.
#include <cmath>
#include <string>
#include <vector>

#include "PatchDisplayRig.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"

using namespace velmora_patch_display_test;
using namespace velmora_ui_test;

namespace {

const juce::Colour kBlack(0xFF000000);
const juce::Colour kWhite(0xFFFFFFFF);
const juce::Colour kSelection(0xFFFF8C00);
const juce::Colour kMarkerGreen(0xFF00FF00);

juce::Point<int> pointerParking()
{
    return {1275, 1019};
}

// The magnify gesture through the window's peer, as a trackpad sends it.
void magnify(juce::Component& target, juce::Point<int> at, float scale)
{
    auto* peer = target.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto inPeer = peer->getComponent().getLocalPoint(&target, at).toFloat();
    peer->handleMagnifyGesture(juce::MouseInputSource::InputSourceType::mouse, inPeer,
                               juce::Time::getMillisecondCounter(), scale);
    pump(5);
}

class PatchDisplayView : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        part = parts.addPart();
    }
    void TearDown() override
    {
        shown.reset();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // The every-class patch shown at zoom 2.5, centred.
    void showEveryClass()
    {
        shown = std::make_unique<ShownView>(parts, part, 800, 400);
        shown->loadAndShow(parts, part, everyClassPatch(parts.engine));
        ids = parts.nodeIds(part);
        ASSERT_EQ(ids.size(), static_cast<size_t>(kEveryClassCount));
        view().setZoom(2.5);
        view().setViewCentre(0.0, 0.0, 0.0);
        settle();
    }

    CountingView& view() { return shown->view; }

    QMLookAndFeel laf;
    EngineParts parts;
    int64_t part = 0;
    std::unique_ptr<ShownView> shown;
    std::vector<int64_t> ids;
};

TEST_F(PatchDisplayView, TheFullViewDrawsBoxesOutlinesAndWiresWhereTheRulesPutThem)
{
    showEveryClass();
    const juce::Image image = snapshot(view(), "every class");

    // Above the highest box (Osc's top edge is at 200 - 100 - 10 = 90) nothing is drawn.
    EXPECT_TRUE(pixelNear(image, 400, 20, kBlack, 0));
    // Out at (-1.96875, 0), 64 x 52: box (53, 174); its top edge is a white line 1.28
    // pixels thick (800 / (250 x 2.5)), so row 174 is covered whole.
    EXPECT_TRUE(pixelNear(image, 85, 174, kWhite, 2));
    EXPECT_TRUE(pixelNear(image, 85, 173, kBlack, 0));

    // Exp-Env at (1.96875, 0), 64 x 28: box (683, 186) to (747, 214). Its fill is a radial
    // gradient from the lower left corner, the colour C75100 at half opacity over black
    // (99.5, 40.5, 0), to the upper right corner at half that brightness; at the pixel
    // (703, 211), 20.65 pixels from the corner of a radius of 69.86, that is 29.6 % of
    // the way: (84.8, 34.5, 0).
    EXPECT_TRUE(pixelNear(image, 703, 211, juce::Colour(85, 35, 0), 4));

    // The wire from Smoother's output (143, 199.8) to Out's first input (117, 179) bends
    // halfway, at x = 130, running straight up there: a white line 1.28 wide centred on
    // x = 130 covers 64 % of pixels 129 and 130.
    for (int x : {129, 130}) {
        const juce::Colour wire = image.getPixelAt(x, 189);
        EXPECT_NEAR(wire.getRed(), 163, 25) << x;
        EXPECT_EQ(wire.getRed(), wire.getGreen()) << x;
        EXPECT_EQ(wire.getRed(), wire.getBlue()) << x;
    }
    EXPECT_GT(distinctColours(image), 50);
}

TEST_F(PatchDisplayView, AZoomedViewShowsWeightsAndParameterMarkers)
{
    shown = std::make_unique<ShownView>(parts, part, 800, 400);
    shown->loadAndShow(parts, part, feedbackPatch(parts.engine));
    // Zoom 0.8 centred on (-0.1, 0): 500 pixels per unit across, 250 down.
    view().setZoom(0.8);
    view().setViewCentre(-0.1, 0.0, 0.0);
    settle();
    const juce::Image image = snapshot(view(), "feedback zoomed");

    // Delay at (0.3125, 0.25): box (506.25, 218.75), 200 x 87.5; input bands 43.75 high,
    // port marks inset 3.75 and 17.5 wide. Input 1 is driven by patch parameter 3: its
    // marker starts 2 pixels right of the mark, at (704.5, 266.25), a green disc 20.8
    // across (16 x 1.3, the annotation box being 16 high) with a black dot and the number.
    EXPECT_TRUE(pixelNear(image, 707, 280, kMarkerGreen, 2));
    EXPECT_TRUE(pixelNear(image, 711, 273, kBlack, 10)); // the dot at (709.7, 271.45), 4.16 across

    // Sum at (-0.3125, 0): input 1 is weighted 0.0005, written "5.000e-04 * " in white in
    // the annotation box right of its mark: from (393, 204), 73 x 14.
    int white = 0;
    for (int y = 204; y < 217; ++y)
        for (int x = 393; x < 466; ++x)
            white += image.getPixelAt(x, y).getBrightness() > 0.7f ? 1 : 0;
    EXPECT_GT(white, 20);
    // Osc's input (box (506.25, 93.75), 200 x 62.5) is neither weighted nor driven:
    // nothing right of its mark.
    for (int y = 100; y < 150; ++y)
        for (int x = 709; x < 780; ++x)
            ASSERT_TRUE(pixelNear(image, x, y, kBlack, 0)) << x << ", " << y;
}

// The synth strip's thumbnail: no labels, ports or shadows, the boxes filled flat.
class ThumbnailHolder : public juce::Component {
public:
    explicit ThumbnailHolder(QMPatchDisplayComponent& shownView) : view(shownView) { setSize(200, 200); }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xFF202020));
        view.drawNetwork(g, getLocalBounds(), true);
    }

private:
    QMPatchDisplayComponent& view;
};

TEST_F(PatchDisplayView, TheThumbnailFillsBoxesFlatInTheirOperatorColours)
{
    shown = std::make_unique<ShownView>(parts, part, 800, 400);
    shown->loadAndShow(parts, part, everyClassPatch(parts.engine));
    // The fitted zoom, 2.36875: 200 / 4.7375 = 42.216 pixels per unit.
    ASSERT_NEAR(view().getZoom(), 2.36875, 1e-9);
    ThumbnailHolder holder(view());
    const juce::Image image = snapshot(holder, "every class thumbnail");
    // Exp-Env's centre (1.96875, 0) at (183.1, 100), Out's (-1.96875, 0) at (16.9, 100);
    // the boxes are 16.9 wide, and no wire or label crosses their middles.
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy) {
            EXPECT_TRUE(pixelNear(image, 183 + dx, 100 + dy, juce::Colour(0xFFC75100), 0));
            EXPECT_TRUE(pixelNear(image, 17 + dx, 100 + dy, juce::Colour(0xFF4F504C), 0));
        }
    // Biquad at (0.28125, 1.1): (111.9, 146.4).
    EXPECT_TRUE(pixelNear(image, 112, 146, juce::Colour(0xFF75491D), 0));
    // The holder's ground where nothing is drawn.
    EXPECT_TRUE(pixelNear(image, 100, 10, juce::Colour(0xFF202020), 0));

    // The colour table, every kind, and white for the others.
    const juce::uint32 table[] = {0xFFA36937, 0xFF413442, 0xFF626B00, 0xFF126B53, 0xFF77E731, 0xFF4F504C,
                                  0xFF282226, 0xFF3A7561, 0xFF75365D, 0xFF2C292E, 0xFF636460, 0xFF717536,
                                  0xFF1F7556, 0xFF75491D, 0xFFC75100, 0xFF8E8B54, 0xFF847965, 0xFFB8ABC7};
    for (int kind = 2; kind <= 19; ++kind)
        EXPECT_EQ(QMPatchDisplayComponent::getOperatorColour(kind).getARGB(), table[kind - 2]) << kind;
    for (int kind : {-1, 0, 1, 20, 1000})
        EXPECT_EQ(QMPatchDisplayComponent::getOperatorColour(kind).getARGB(), 0xFFFFFFFFu) << kind;
}

TEST_F(PatchDisplayView, APatchReloadedWhileShownIsRebuiltAndPaintedOnce)
{
    shown = std::make_unique<ShownView>(parts, part, 800, 400);
    shown->loadAndShow(parts, part, feedbackPatch(parts.engine));
    settle();
    ASSERT_TRUE(waitUntil([&] { return view().paints.load() > 0; }));
    settle();
    const int paints = view().paints.load();
    const int rebuilds = view().rebuilds.load();
    const int changes = view().patchChanges.load();

    // The same network without its weights and parameter map.
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine, false)), kDone);
    ASSERT_TRUE(waitUntil([&] { return view().paints.load() > paints; }));
    settle();
    pump(200);
    EXPECT_EQ(view().patchChanges.load(), changes + 1);
    EXPECT_EQ(view().rebuilds.load(), rebuilds + 1);
    EXPECT_EQ(view().paints.load(), paints + 1);
    const std::vector<int64_t> ids = parts.nodeIds(part);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(view().findNode(ids[1])->getInputWeight(1), 1.0);
    EXPECT_EQ(view().findNode(ids[3])->getInputControl(1), -1);
}

TEST_F(PatchDisplayView, TheZoomHandleMagnifyAndPanMoveTheView)
{
    showEveryClass();
    // The handle: (2, 400 / 2 - 100, 25, 60).
    EXPECT_EQ(view().getZoomHandle(), juce::Rectangle<int>(2, 100, 25, 60));
    view().setZoom(1.0);
    settle();

    // Dragged from the handle to the top edge: 1 + 200 x (1 + 100) / 200.
    Mouse::move(view(), {14, 130});
    Mouse::down(view(), {14, 130});
    EXPECT_TRUE(view().isZoomDragging());
    Mouse::drag(view(), {14, 60});
    Mouse::drag(view(), {14, 0});
    EXPECT_DOUBLE_EQ(view().getZoom(), 102.0);
    settle();
    const juce::Image dragging = snapshot(view(), "zoom handle held");
    Mouse::up(view(), {14, 0});
    EXPECT_FALSE(view().isZoomDragging());
    settle();
    const juce::Image released = snapshot(view(), "zoom handle released");
    // The handle is drawn in the dragging tint while held.
    int differing = 0;
    for (int y = 100; y < 160; ++y)
        for (int x = 2; x < 27; ++x)
            differing += dragging.getPixelAt(x, y) != released.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(differing, 50);

    // From 102 to the bottom edge: the least zoom, 0.001 as single precision.
    Mouse::down(view(), {14, 130});
    Mouse::drag(view(), {14, 300});
    Mouse::drag(view(), {14, 400});
    EXPECT_EQ(view().getZoom(), static_cast<double>(0.001f));
    Mouse::up(view(), {14, 400});

    // A pinch of 2 halves the zoom.
    view().setZoom(2.5);
    magnify(view(), {400, 300}, 2.0f);
    EXPECT_DOUBLE_EQ(view().getZoom(), 1.25);
    magnify(view(), {400, 300}, 0.5f);
    EXPECT_DOUBLE_EQ(view().getZoom(), 2.5);

    // Panning by (0.5, -0.25) moves the picture by (-80, +20) pixels: Out's box from
    // (53, 174) to (-27, 194), its top edge now running from x = -27 to 37.
    view().panBy(0.5, -0.25, 0.0);
    settle();
    EXPECT_EQ(view().getViewCentre(), (QMNetEditCoords{0.5, -0.25, 0.0}));
    const juce::Image panned = snapshot(view(), "panned");
    EXPECT_TRUE(pixelNear(panned, 20, 194, kWhite, 2));
    EXPECT_TRUE(pixelNear(panned, 85, 174, kBlack, 0));
    view().setZoom(0.0);
    EXPECT_EQ(view().getZoom(), static_cast<double>(0.001f));
}

TEST_F(PatchDisplayView, HoverNamesThePortOrTheNodeBesideThePointer)
{
    showEveryClass();
    struct Case {
        const char* what;
        juce::Point<int> at;
        const char* text;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        // Out's first input band (x >= 109, y 174 to 184.4): the port's name; the text
        // 100 left of and 15 below the pointer.
        {"Out input 0", {113, 178}, "Mono Mix Input", {13, 193, 210, 25}},
        // Out's middle, near the left edge: 100 left would be -15, so 2 right instead.
        {"Out itself", {85, 200}, "Signal Output", {87, 215, 210, 25}},
        // Exp-Env's middle, near the right edge: 220 in from it.
        {"Exp-Env itself", {715, 200}, "Exponential Envelope", {580, 215, 210, 25}},
        // Exp-Env's first output band (x < 691, y 186 to 200).
        {"Exp-Env output 0", {686, 190}, "Output Modulated Signal", {586, 205, 210, 25}},
    };
    QMFadingTextAlert& alert = view().getHoverAlert();

    // Over empty space the step runs and shows nothing.
    Mouse::hover(view(), {400, 30});
    ASSERT_TRUE(waitUntil([&] { return !view().getHoverTimer().isTimerRunning(); }));
    EXPECT_FALSE(alert.isVisible());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mouse::hover(view(), c.at);
        ASSERT_TRUE(waitUntil([&] { return alert.isVisible() && alert.getText() == c.text; }))
            << "shown: " << alert.getText();
        EXPECT_EQ(alert.getBounds(), c.bounds);
        // Foreground white with its hue replaced by 1 - the background's (black: hue 0).
        EXPECT_EQ(alert.getColour(), kWhite.withHue(1.0f));
    }
    snapshot(view(), "hover");
}

TEST_F(PatchDisplayView, PressesSelectAndDoubleClicksOpenOneSheetPerNode)
{
    showEveryClass();
    // A press on Out selects it: its outline turns to the selection colour.
    Mouse::click(view(), {85, 200});
    settle();
    EXPECT_TRUE(view().findNode(ids[kOut])->isSelected());
    EXPECT_TRUE(pixelNear(snapshot(view(), "Out selected"), 85, 174, kSelection, 2));

    // A double click on empty space or on a wire opens nothing.
    Mouse::doubleClick(view(), {400, 30});
    Mouse::doubleClick(view(), {130, 189});
    settle();
    EXPECT_EQ(view().attachedComponentCount(), 0);

    // On Exp-Env: its sheet, in its colours, at the node's centre pulled inside the view.
    Mouse::doubleClick(view(), {715, 200});
    settle();
    auto* sheet = dynamic_cast<quillmere::QMGenericPropertiesComponent*>(view().findComponent(ids[kExpEnv]));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->getBackgroundColour(), juce::Colour(0xFFC75100));
    EXPECT_EQ(sheet->getHeaderColour(), juce::Colour(0xFFC75100).brighter(0.4f));
    EXPECT_EQ(sheet->getHelpName(), "QMPatchDisplayComponent_Exp-Env");
    int32_t parameters = 0;
    ASSERT_EQ(parts.engine.getOperatorParameterCount(16, &parameters), kDone);
    ASSERT_EQ(sheet->getRowCount(), parameters);
    // Titled with the class's short name, one row per parameter under its name.
    int32_t shortSize = 0;
    int32_t descriptionSize = 0;
    ASSERT_EQ(parts.engine.getOperatorNameSizes(16, &shortSize, &descriptionSize), kDone);
    std::vector<char> shortName(static_cast<size_t>(shortSize)), description(static_cast<size_t>(descriptionSize));
    ASSERT_EQ(parts.engine.getOperatorNames(16, shortName.data(), description.data()), kDone);
    EXPECT_EQ(sheet->getDescription(), juce::String(shortName.data()));
    for (int j = 0; j < parameters; ++j) {
        int32_t type = 0;
        int32_t nameSize = 0;
        ASSERT_EQ(parts.engine.getOperatorParameterInfo(16, j, &type, &nameSize, nullptr), kDone);
        std::vector<char> name(static_cast<size_t>(nameSize));
        ASSERT_EQ(parts.engine.getOperatorParameterName(16, j, name.data(), 0), kDone);
        EXPECT_EQ(sheet->getRow(j)->getNameLabel()->getText(), juce::String(name.data())) << j;
        EXPECT_TRUE(juce::String(name.data()).isNotEmpty()) << j;
    }
    // Sized to its rows' preferred bounds (at least 300 wide) and 15 by 5 more.
    EXPECT_GE(sheet->getWidth(), 315);
    EXPECT_EQ(sheet->getX(), std::min(715, 800 - sheet->getWidth()));
    EXPECT_EQ(sheet->getY(), std::max(0, std::min(200, 400 - sheet->getHeight())));
    snapshot(view(), "Exp-Env sheet");

    // A press elsewhere hides it (not pinned); a second double click shows the same sheet.
    Mouse::click(view(), {400, 30});
    settle();
    EXPECT_FALSE(sheet->isVisible());
    Mouse::doubleClick(view(), {715, 200});
    settle();
    EXPECT_EQ(view().findComponent(ids[kExpEnv]), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(view().attachedComponentCount(), 1);

    // Dragged partly out of the view, it is moved back inside on the next paint.
    sheet->setTopLeftPosition(-40, -30);
    view().repaint();
    ASSERT_TRUE(waitUntil([&] { return sheet->getPosition() == juce::Point<int>(0, 0); }));

    // When the node leaves the patch, the next press deletes its sheet.
    shown->loadAndShow(parts, part, oneColumnPatch(parts.engine));
    Mouse::click(view(), {400, 30});
    settle();
    EXPECT_EQ(view().attachedComponentCount(), 0);
}

TEST_F(PatchDisplayView, ALockedPatchIsShownBlurredAndClosedToZoomHoverAndSheets)
{
    showEveryClass();
    view().getMetadata()->setLocked(true);
    view().setMetadataFromRiff(view().packMetadata());
    ASSERT_TRUE(view().isContentLocked());
    settle();
    const juce::Image image = snapshot(view(), "locked");
    ASSERT_TRUE(view().getLockedViewImage().isValid());
    EXPECT_EQ(view().getLockedViewImage().getWidth(), 200);
    EXPECT_EQ(view().getLockedViewImage().getHeight(), 200);
    // The 200 x 200 picture at zoom 2.5 stretched over 800 x 400: Exp-Env's box, 16 x 7
    // pixels there, becomes a soft orange glow round (715, 200), darker than its colour.
    const juce::Colour glow = image.getPixelAt(715, 200);
    EXPECT_GT(glow.getRed(), glow.getGreen());
    EXPECT_GT(glow.getGreen(), glow.getBlue());
    EXPECT_LT(glow.getRed(), 0xC7);
    EXPECT_GT(glow.getRed(), 10);
    // Blurred: no sharp white outline left (the zoom handle is drawn over it, sharp).
    for (int y = 0; y < 400; y += 3) {
        for (int x = 0; x < 800; x += 3) {
            if (!view().getZoomHandle().contains(x, y)) {
                ASSERT_LT(image.getPixelAt(x, y).getBrightness(), 0.9f) << x << ", " << y;
            }
        }
    }

    const double zoom = view().getZoom();
    view().setZoom(1.0);
    view().panBy(1.0, 1.0, 0.0);
    EXPECT_EQ(view().getZoom(), zoom);
    EXPECT_EQ(view().getViewCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    Mouse::doubleClick(view(), {715, 200});
    Mouse::hover(view(), {85, 200});
    ASSERT_TRUE(waitUntil([&] { return !view().getHoverTimer().isTimerRunning(); }));
    settle();
    EXPECT_EQ(view().attachedComponentCount(), 0);
    EXPECT_FALSE(view().getHoverAlert().isVisible());
}

} // namespace
