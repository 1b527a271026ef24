// The network view's automatic layout against a real engine: patches of one, two, three
// and eight columns (the last with every operator class, a node reached twice and a node
// the output does not reach, the three-column one with a feedback route) are loaded into
// a part the view follows, and every node must stand where the column rules put it. The
// positions in the tables are worked out by hand from those rules (see PatchDisplayRig.h
// for the box heights): m columns, step s = 2 / m, column k at x = (m + 1)(k s - 1 + s / 2)
// / 4; a column's nodes stacked from y = extent / 2 downwards, 0.25 apart, the first
// lowest on screen. The wire ends of the feedback patch are worked out the same way, and
// a stored layout brings its own positions, zoom and centre back.
//
// A column is made for every depth the walk reaches, also when the node found there was
// placed before: the feedback route into Delay reaches Sum again at depth 3, so that patch
// has a fourth, empty column and its three used columns sit at -0.9375, -0.3125 and 0.3125.
#include <cmath>
#include <string>
#include <vector>

#include "PatchDisplayRig.h"

using namespace velmora_patch_display_test;
using namespace velmora_ui_test;

namespace {

constexpr double kTolerance = 1e-6;

// One node of a case: its position in the description, what the engine must report for it
// (kind and port counts, the premises of its box height) and where it must stand.
struct Placed {
    int index;
    int32_t kind;
    int32_t inputs;
    int32_t outputs;
    double height;
    double x;
    double y;
};

struct LayoutCase {
    const char* name;
    std::vector<uint8_t> (*patch)(QMRenderEngine&);
    std::vector<Placed> nodes;
    double zoom;
    int routes;
};

std::vector<uint8_t> annotatedFeedback(QMRenderEngine& engine)
{
    return feedbackPatch(engine);
}

const LayoutCase kCases[] = {
    {"one column: Out alone", &oneColumnPatch, {{0, 7, 5, 0, 0.65, 0.0, 0.0}}, 0.4, 0},
    {"two columns: no output, Const is the root",
     &twoColumnPatch,
     {{0, 3, 0, 1, 0.25, -0.375, 0.0}, {1, 6, 1, 1, 0.25, 0.375, 0.0}},
     0.775,
     0},
    {"three columns with a feedback route",
     &annotatedFeedback,
     {{0, 7, 5, 0, 0.65, -0.9375, 0.0},
      {1, 10, 2, 1, 0.35, -0.3125, 0.0},
      {3, 4, 2, 1, 0.35, 0.3125, 0.25},
      {2, 6, 1, 1, 0.25, 0.3125, -0.3}},
     0.9375 + 0.4,
     4},
    {"eight columns of every operator class",
     &everyClassPatch,
     {{kOut, 7, 5, 0, 0.65, -1.96875, 0.0},
      {kSmoother, 19, 2, 1, 0.35, -1.40625, 0.0},
      {kConst, 3, 0, 1, 0.25, -0.84375, 0.3},
      {kProduct, 8, 2, 1, 0.35, -0.84375, -0.25},
      {kAdsr, 2, 2, 2, 0.35, -0.28125, 0.35},
      {kSum, 10, 3, 1, 0.45, -0.28125, -0.3},
      {kBiquad, 15, 4, 1, 0.55, 0.28125, 1.1},
      {kPitch, 14, 1, 1, 0.25, 0.28125, 0.45},
      {kNoise, 18, 2, 1, 0.35, 0.28125, -0.1},
      {kDelay, 4, 2, 1, 0.35, 0.28125, -0.7},
      {kOsc, 6, 1, 1, 0.25, 0.28125, -1.25},
      {kFollower, 13, 1, 1, 0.25, 0.84375, 1.0},
      {kSampler, 17, 5, 1, 0.65, 0.84375, 0.3},
      {kKeyIn, 5, 0, 2, 0.35, 0.84375, -0.45},
      {kShaper, 9, 1, 1, 0.25, 0.84375, -1.0},
      {kInput, 12, 0, 1, 0.25, 1.40625, 0.25},
      {kWire, 11, 1, 1, 0.25, 1.40625, -0.25},
      {kExpEnv, 16, 2, 2, 0.35, 1.96875, 0.0}},
     1.96875 + 0.4,
     18},
};

// A live view on a part, not shown (the layout needs no window).
struct LiveView {
    LiveView(EngineParts& parts, int64_t part) : props("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1"), view(&props)
    {
        view.setSize(800, 400);
        view.attach(&parts.engine, part);
        view.setLiveUpdating(true, false);
    }
    QMAppPersistentProps props;
    CountingView view;
};

TEST(PatchDisplayLayout, EveryNodeStandsWhereTheColumnRulesPutIt)
{
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineParts parts;
        const int64_t part = parts.addPart();
        LiveView live(parts, part);
        CountingView& view = live.view;
        const int before = view.rebuilds.load();
        ASSERT_EQ(parts.load(part, c.patch(parts.engine)), kDone);
        ASSERT_TRUE(waitUntil([&] { return view.rebuilds.load() > before; }));
        settle();

        const std::vector<int64_t> ids = parts.nodeIds(part);
        ASSERT_EQ(ids.size(), c.nodes.size());
        ASSERT_EQ(view.objectCount(), static_cast<int>(c.nodes.size()) + c.routes);
        // Nodes come first, in the patch's order, then the routes.
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto node = QMSmartPtr<QMNetEditUiNode>::castFrom(view.objectAt(static_cast<int>(i)));
            ASSERT_TRUE(node) << "object " << i;
            EXPECT_EQ(node->getNodeId(), ids[i]);
        }
        for (int i = static_cast<int>(ids.size()); i < view.objectCount(); ++i)
            EXPECT_TRUE(QMSmartPtr<QMNetEditUiRoute>::castFrom(view.objectAt(i))) << "object " << i;

        for (const Placed& p : c.nodes) {
            SCOPED_TRACE(p.index);
            const auto node = view.findNode(ids[static_cast<size_t>(p.index)]);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->getOperatorKind(), p.kind);
            EXPECT_EQ(node->getPortCount(1), p.inputs);
            EXPECT_EQ(node->getPortCount(2), p.outputs);
            EXPECT_NEAR(node->getSize().x, 0.4, kTolerance);
            EXPECT_NEAR(node->getSize().y, p.height, kTolerance);
            EXPECT_NEAR(node->getCentre().x, p.x, kTolerance);
            EXPECT_NEAR(node->getCentre().y, p.y, kTolerance);
            EXPECT_EQ(node->getCentre().z, 0.0);
        }
        EXPECT_NEAR(view.getZoom(), c.zoom, kTolerance);
        EXPECT_EQ(view.rebuilds.load(), before + 1);
    }
}

// The wire ends of the feedback patch, in world units: a source end on the left edge of
// its node at the middle of its output band, a target end on the right edge of its node
// at the middle of its input band (Out has five bands of 0.13, Sum and Delay two of 0.175).
TEST(PatchDisplayLayout, WireEndsSitAtTheMiddleOfTheirPortBands)
{
    struct End {
        int target;
        int input;
        int source;
        double xs, ys, xt, yt;
    };
    const End ends[] = {
        {0, 0, 1, -0.5125, 0.0, -0.7375, -0.26},    // Out <- Sum
        {1, 0, 2, 0.1125, -0.3, -0.1125, -0.0875},  // Sum <- Osc
        {1, 1, 3, 0.1125, 0.25, -0.1125, 0.0875},   // Sum <- Delay
        {3, 0, 1, -0.5125, 0.0, 0.5125, 0.1625},    // Delay <- Sum: fed back
    };
    EngineParts parts;
    const int64_t part = parts.addPart();
    LiveView live(parts, part);
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    ASSERT_TRUE(waitUntil([&] { return live.view.objectCount() == 8; }));
    settle();
    const std::vector<int64_t> ids = parts.nodeIds(part);
    ASSERT_EQ(ids.size(), 4u);
    for (const End& end : ends) {
        SCOPED_TRACE(end.target * 10 + end.input);
        const auto route = live.view.findRouteInto(ids[static_cast<size_t>(end.target)], end.input);
        ASSERT_TRUE(route);
        EXPECT_EQ(route->getNodeId(2), ids[static_cast<size_t>(end.source)]);
        EXPECT_EQ(route->getPortIndex(2), 0);
        const QMNetEditCoords c = route->getCentre();
        const QMNetEditCoords s = route->getSize();
        const double left = c.x - s.x / 2.0;
        const double top = c.y - s.y / 2.0;
        EXPECT_NEAR(left + route->getSourcePoint().x, end.xs, kTolerance);
        EXPECT_NEAR(top + route->getSourcePoint().y, end.ys, kTolerance);
        EXPECT_NEAR(left + route->getTargetPoint().x, end.xt, kTolerance);
        EXPECT_NEAR(top + route->getTargetPoint().y, end.yt, kTolerance);
        // The box is the one the two ends span.
        EXPECT_NEAR(s.x, std::fabs(end.xs - end.xt), kTolerance);
        EXPECT_NEAR(s.y, std::fabs(end.ys - end.yt), kTolerance);
    }
}

// A Delay fed from its own output. The walk reaches Delay again one column further, so
// the patch has three columns (the last empty): Out at -2/3, Delay at 0. The wire leaves
// Delay's left edge at its middle (-0.2, 0) and comes back into its first input band on
// the right (0.2, -0.0875); its box reaches 0.1 beyond both ends sideways and 0.25 above
// and below them, so it holds the loop drawn round the box.
TEST(PatchDisplayLayout, ARouteFromANodeToItselfGetsABoxHoldingItsLoop)
{
    EngineParts parts;
    const int64_t part = parts.addPart();
    LiveView live(parts, part);
    ASSERT_EQ(parts.load(part, describedPatch(parts.engine, {{kClassIdOutput}, {kClassIdDelay}},
                                              {{1, 0, 0, 0}, {1, 0, 1, 0}})),
              kDone);
    ASSERT_TRUE(waitUntil([&] { return live.view.objectCount() == 4; }));
    settle();
    const std::vector<int64_t> ids = parts.nodeIds(part);
    EXPECT_NEAR(live.view.findNode(ids[0])->getCentre().x, -2.0 / 3.0, kTolerance);
    EXPECT_NEAR(live.view.findNode(ids[1])->getCentre().x, 0.0, kTolerance);
    const auto loop = live.view.findRouteInto(ids[1], 0);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->getNodeId(2), ids[1]);
    EXPECT_NEAR(loop->getCentre().x, 0.0, kTolerance);
    EXPECT_NEAR(loop->getCentre().y, (-0.3375 + 0.25) / 2.0, kTolerance);
    EXPECT_NEAR(loop->getSize().x, 0.6, kTolerance);
    EXPECT_NEAR(loop->getSize().y, 0.5875, kTolerance);
    EXPECT_NEAR(loop->getSourcePoint().x, 0.1, kTolerance);
    EXPECT_NEAR(loop->getSourcePoint().y, 0.3375, kTolerance);
    EXPECT_NEAR(loop->getTargetPoint().x, 0.5, kTolerance);
    EXPECT_NEAR(loop->getTargetPoint().y, 0.25, kTolerance);
}

QMSmartPtr<QMRiffPacker> doublesChunk(int32_t id, std::initializer_list<double> values)
{
    const std::vector<double> data(values);
    return QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(id, data.data(), static_cast<int32_t>(data.size() * sizeof(double))));
}

QMSmartPtr<QMRiffPacker> routeChunk(int64_t source, int32_t sourcePort, int64_t target, int32_t targetPort)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(qmFourCC("rout")));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("frid"), &source, 8)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("toid"), &target, 8)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("frpt"), &sourcePort, 4)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("topt"), &targetPort, 4)));
    return chunk;
}

// A layout handed over by the editor: node chunks with their own places, a view record;
// the node sizes come from the patch, the routes from the patch unless the layout lists
// its own.
TEST(PatchDisplayLayout, AStoredLayoutBringsBackPlacesZoomAndCentre)
{
    EngineParts parts;
    const int64_t part = parts.addPart();
    LiveView live(parts, part);
    CountingView& view = live.view;
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 8; }));
    settle();
    const std::vector<int64_t> ids = parts.nodeIds(part);

    const double places[4][2] = {{-1.0, 0.5}, {0.25, -0.5}, {1.5, 1.0}, {0.75, -1.25}};
    const auto layout = [&](bool withRoute) {
        QMSmartPtr<QMRiffPacker> pcom(new QMRiffPacker(qmFourCC("pcom")));
        QMSmartPtr<QMRiffPacker> record(new QMRiffPacker(qmFourCC("view")));
        record->addChild(doublesChunk(qmFourCC("zoom"), {1.75}));
        record->addChild(doublesChunk(qmFourCC("cntr"), {0.125, -0.25, 0.0}));
        pcom->addChild(record);
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto node = view.findNode(ids[i]);
            node->setCentre(places[i][0], places[i][1], 0.0);
            pcom->addChild(node->writeLayoutChunk());
        }
        if (withRoute)
            pcom->addChild(routeChunk(ids[1], 0, ids[0], 0));
        return pcom;
    };

    for (bool withRoute : {false, true}) {
        SCOPED_TRACE(withRoute ? "with a route chunk" : "without route chunks");
        const QMSmartPtr<QMRiffPacker> stored = layout(withRoute);
        view.setZoom(1.0);
        view.setViewCentre(0.0, 0.0, 0.0);
        view.setPatchData(false, stored);
        EXPECT_EQ(view.getPendingState(), QMPatchDisplayComponent::kPendingNone);
        ASSERT_EQ(view.objectCount(), 4 + (withRoute ? 1 : 4));
        const double heights[4] = {0.65, 0.35, 0.25, 0.35};
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto node = QMSmartPtr<QMNetEditUiNode>::castFrom(view.objectAt(static_cast<int>(i)));
            ASSERT_TRUE(node);
            EXPECT_EQ(node->getNodeId(), ids[i]);
            EXPECT_EQ(node->getCentre().x, places[i][0]);
            EXPECT_EQ(node->getCentre().y, places[i][1]);
            EXPECT_NEAR(node->getSize().y, heights[i], kTolerance);
        }
        EXPECT_EQ(view.getZoom(), 1.75);
        EXPECT_EQ(view.getViewCentre(), (QMNetEditCoords{0.125, -0.25, 0.0}));
        if (withRoute) {
            const auto route = view.findRouteInto(ids[0], 0);
            ASSERT_TRUE(route);
            // Between Sum's left edge at its middle and Out's right edge at its first band.
            const QMNetEditCoords c = route->getCentre();
            const QMNetEditCoords s = route->getSize();
            EXPECT_NEAR(c.x - s.x / 2.0 + route->getSourcePoint().x, 0.25 - 0.2, kTolerance);
            EXPECT_NEAR(c.y - s.y / 2.0 + route->getSourcePoint().y, -0.5, kTolerance);
            EXPECT_NEAR(c.x - s.x / 2.0 + route->getTargetPoint().x, -1.0 + 0.2, kTolerance);
            EXPECT_NEAR(c.y - s.y / 2.0 + route->getTargetPoint().y, 0.5 - 0.325 + 0.065, kTolerance);
        }
    }
}

// Layout helpers that the editor and the hit tests use: fitting, front-to-back order,
// outlines and rectangles.
TEST(PatchDisplayLayout, FitExtentOrderAndOutlinesFollowTheBoxes)
{
    EngineParts parts;
    const int64_t part = parts.addPart();
    LiveView live(parts, part);
    CountingView& view = live.view;
    EXPECT_EQ(view.fitExtent(), 1.0);
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 8; }));
    settle();
    // |x| at most 0.9375 (+ 0.4) against |y| at most 0.3 (+ 0.25).
    EXPECT_NEAR(view.fitExtent(), 0.9375 + 0.4, kTolerance);

    // Osc (index 2) to the front, then Sum (now index 2) one step forward.
    const auto osc = view.objectAt(2);
    const auto sum = view.objectAt(1);
    view.bringToFront(2);
    EXPECT_EQ(view.objectAt(0), osc);
    EXPECT_EQ(view.objectAt(2), sum);
    view.moveForward(2);
    EXPECT_EQ(view.objectAt(1), sum);
    view.moveForward(0);
    EXPECT_EQ(view.objectAt(0), osc);

    // Osc stands at (0.3125, -0.3), 0.4 by 0.25.
    const double oscX = 0.3125;
    const juce::Path outline = view.objectOutline(0);
    const juce::Rectangle<float> bounds = outline.getBounds();
    EXPECT_NEAR(bounds.getX(), oscX - 0.2, 1e-6);
    EXPECT_NEAR(bounds.getY(), -0.425, 1e-6);
    EXPECT_NEAR(bounds.getWidth(), 0.4, 1e-6);
    EXPECT_NEAR(bounds.getHeight(), 0.25, 1e-6);
    EXPECT_TRUE(view.objectOutline(7).isEmpty()); // a route
    EXPECT_TRUE(view.objectIntersectsRect(0, 0.4, -0.2, 0.5, 0.5));   // holds the lower right corner
    EXPECT_FALSE(view.objectIntersectsRect(0, 0.2, -0.4, 0.2, 0.2));  // inside, touching no corner
    EXPECT_EQ(view.objectIndexAt(oscX, -0.3, 0.0), 0);
    // The box's margin of 0.005 does not widen the outline, which decides.
    EXPECT_EQ(view.objectIndexAt(oscX + 0.199, -0.3, 0.0), 0);
    EXPECT_EQ(view.objectIndexAt(oscX + 0.204, -0.3, 0.0), -1);
    EXPECT_EQ(view.objectIndexAt(2.0 / 3.0 + 0.21, -0.3, 0.0), -1);
    EXPECT_EQ(view.objectIndexAt(0.0, 0.6, 0.0), -1);

    // The 800 x 400 view at zoom 1.3375 centred on 0: Osc's box in pixels.
    const double kx = 800.0 / (2.0 * view.getZoom());
    const double ky = 400.0 / (2.0 * view.getZoom());
    const juce::Rectangle<int> box = view.objectScreenBounds({0, 0, 800, 400}, view.objectAt(0).get());
    EXPECT_EQ(box.getX(), static_cast<int>(kx * (oscX - 0.2 + view.getZoom())));
    EXPECT_EQ(box.getY(), static_cast<int>(ky * (-0.425 + view.getZoom())));
    EXPECT_EQ(box.getRight(), static_cast<int>(kx * (oscX + 0.2 + view.getZoom())));
    EXPECT_EQ(box.getBottom(), static_cast<int>(ky * (-0.175 + view.getZoom())));
}

} // namespace
