// The network view's objects without a patch: box hit tests with and without the view's
// margin, the state of new objects, a node before its first refresh, and routes built from
// their ends.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QMSmartPtr.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMNetEditUiObject.h"
#include "ui/patch_editor/QMNetEditUiRoute.h"

using quillmere::QMNetEditCoords;
using quillmere::QMNetEditUiNode;
using quillmere::QMNetEditUiObject;
using quillmere::QMNetEditUiRoute;
using quillmere::QMPatchDisplayComponent;
using quillmere::QMSmartPtr;

namespace {

// Never dereferenced: the objects only keep it.
QMPatchDisplayComponent* const kOwner = reinterpret_cast<QMPatchDisplayComponent*>(0x1000);

} // namespace

// The owner is compared as a pointer value here and no call reaches through it, so these objects
// need neither a window nor a patch.
TEST(NetEditUiObject, ANewObjectIsAnUnselectedPointAtTheOrigin)
{
    QMNetEditUiObject object(kOwner);
    EXPECT_EQ(object.getOwner(), kOwner);
    EXPECT_EQ(object.getCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_EQ(object.getSize(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_EQ(object.getVisited(), 0);
    EXPECT_FALSE(object.isSelected());
    EXPECT_FALSE(object.isComposite());
    EXPECT_EQ(object.getDrawTier(), 0);
    // A box without extent holds exactly its centre.
    EXPECT_TRUE(object.hitTest(0.0, 0.0, 0.0, 0.0));
    // With a zero margin, even a point 1e-12 off the centre misses, so the box test has no
    // tolerance of its own; any slack must come from the margin argument.
    EXPECT_FALSE(object.hitTest(1e-12, 0.0, 0.0, 0.0));

    object.setCentre(1.5, -2.0, 0.0);
    object.setSize(0.5, 0.25, 0.0);
    object.setSelected(true);
    object.setVisited(1);
    EXPECT_EQ(object.getCentre(), (QMNetEditCoords{1.5, -2.0, 0.0}));
    EXPECT_EQ(object.getSize(), (QMNetEditCoords{0.5, 0.25, 0.0}));
    EXPECT_TRUE(object.isSelected());
    EXPECT_EQ(object.getVisited(), 1);
}

TEST(NetEditUiObject, TheViewsMarginIsTheSinglePrecisionFiveThousandth)
{
    // EXPECT_EQ compares doubles exactly. 0.005 held in a float and widened to double gives
    // 0.004999999888241291, so a constant written as the double 0.005 would fail here.
    EXPECT_EQ(QMNetEditUiObject::kViewHitMargin, 0.004999999888241291);
}

// A box from x 0 to 1 and y -0.5 to 0 in the plane z = 0.
TEST(NetEditUiObject, HitTestsCountEdgesInAndGrowByTheMargin)
{
    // The size is the full extent around the centre: x is 0.5 plus or minus 0.5, y is -0.25 plus
    // or minus 0.25. The z extent is zero, so without a margin a point must lie in the plane
    // itself.
    QMNetEditUiObject box(kOwner);
    box.setCentre(0.5, -0.25, 0.0);
    box.setSize(1.0, 0.5, 0.0);
    const double view = QMNetEditUiObject::kViewHitMargin;

    struct Row {
        const char* name;
        double x, y, z;
        bool withoutMargin;
        bool withViewMargin;
    };
    // The offsets 0.004 and 0.006 lie on either side of the 0.005 margin. The margin applies to
    // each axis on its own: the row off both corners is about 0.0057 away in a straight line and
    // still hits. It also gives the flat box a thickness in z.
    const Row rows[] = {
        {"centre", 0.5, -0.25, 0.0, true, true},
        {"left edge", 0.0, -0.25, 0.0, true, true},
        {"right edge", 1.0, -0.25, 0.0, true, true},
        {"top edge", 0.5, -0.5, 0.0, true, true},
        {"bottom edge", 0.5, 0.0, 0.0, true, true},
        {"corner", 1.0, 0.0, 0.0, true, true},
        {"0.004 left", -0.004, -0.25, 0.0, false, true},
        {"0.004 right", 1.004, -0.25, 0.0, false, true},
        {"0.004 above", 0.5, -0.504, 0.0, false, true},
        {"0.004 below", 0.5, 0.004, 0.0, false, true},
        {"0.004 off both corners", 1.004, 0.004, 0.0, false, true},
        {"0.006 right", 1.006, -0.25, 0.0, false, false},
        {"0.006 below", 0.5, 0.006, 0.0, false, false},
        {"0.004 off the plane", 0.5, -0.25, 0.004, false, true},
        {"0.006 off the plane", 0.5, -0.25, -0.006, false, false},
    };
    // Each point is tried twice against the same box, so a pair of results differs by the margin
    // alone.
    for (const Row& row : rows) {
        EXPECT_EQ(box.hitTest(row.x, row.y, row.z, 0.0), row.withoutMargin) << row.name;
        EXPECT_EQ(box.hitTest(row.x, row.y, row.z, view), row.withViewMargin) << row.name;
    }
}

TEST(NetEditUiObject, HitTestsReachTheNodesAndRoutesOfAListOfObjects)
{
    // The view keeps one list of both kinds and asks each object in turn.
    std::vector<QMSmartPtr<QMNetEditUiObject>> objects;
    QMSmartPtr<QMNetEditUiNode> node(new QMNetEditUiNode(kOwner, 7, 42));
    node->setCentre(-1.0, 0.0, 0.0);
    // The target end comes first in the constructor: node 42, port 0 is the target, and node 43,
    // port 1 is the source.
    QMSmartPtr<QMNetEditUiRoute> route(new QMNetEditUiRoute(kOwner, 42, 0, 43, 1));
    route->setCentre(1.0, 0.0, 0.0);
    route->setSize(0.5, 0.5, 0.0);
    objects.push_back(node);
    objects.push_back(route);

    // The loop does not stop at the first hit, so where boxes overlap the object later in the list
    // wins. A point over nothing returns a null pointer.
    const auto under = [&](double x, double y) {
        QMSmartPtr<QMNetEditUiObject> found;
        for (const QMSmartPtr<QMNetEditUiObject>& object : objects)
            if (object->hitTest(x, y, 0.0, QMNetEditUiObject::kViewHitMargin))
                found = object;
        return found;
    };
    // The node has its default box, 0.4 by 0.25.
    EXPECT_EQ(under(-1.0 - 0.2, 0.125).get(), node.get());
    // The node's right edge is at -1.0 + 0.2 = -0.8. A point 0.004 beyond it is within the margin;
    // one 0.006 beyond it is not.
    EXPECT_EQ(under(-1.0 + 0.2 + 0.004, 0.0).get(), node.get());
    EXPECT_TRUE(under(-1.0 + 0.2 + 0.006, 0.0).isNull());
    // This is the corner of the route's box: half of its 0.5 extent away from (1.0, 0.0) on both
    // axes.
    EXPECT_EQ(under(1.25, -0.25).get(), route.get());
    EXPECT_TRUE(under(0.0, 0.0).isNull());

    // Casting back from the common base gives the same object for the matching class and null for
    // the other, which is how a caller tells nodes from routes.
    EXPECT_EQ(QMSmartPtr<QMNetEditUiNode>::castFrom(objects[0]).get(), node.get());
    EXPECT_TRUE(QMSmartPtr<QMNetEditUiNode>::castFrom(objects[1]).isNull());
    EXPECT_EQ(QMSmartPtr<QMNetEditUiRoute>::castFrom(objects[1]).get(), route.get());
}

TEST(NetEditUiNode, BeforeItsFirstRefreshANodeHasADefaultBoxAndNoPorts)
{
    // The part id needs more than 32 bits and the node id is negative, so a narrowed or unsigned
    // id would show.
    QMNetEditUiNode node(kOwner, 0x1234567890LL, -77);
    EXPECT_EQ(node.getOwner(), kOwner);
    EXPECT_EQ(node.getPartId(), 0x1234567890LL);
    EXPECT_EQ(node.getNodeId(), -77);
    EXPECT_EQ(node.getOperatorKind(), 1);
    EXPECT_TRUE(node.getShortLabel().isEmpty());
    EXPECT_TRUE(node.getLongLabel().isEmpty());
    EXPECT_EQ(node.getSize(), (QMNetEditCoords{static_cast<double>(0.4f), 0.25, 0.0}));
    EXPECT_EQ(node.getCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_FALSE(node.isSelected());
    EXPECT_FALSE(node.hasStoredLayout());
    // Kinds 1 and 2 are inputs and outputs; 0 and 3 are the values next to them. A port that does
    // not exist answers with -1 in each coordinate, and setting its flag is refused.
    for (int kind = 0; kind <= 3; ++kind) {
        EXPECT_EQ(node.getPortCount(kind), 0) << kind;
        EXPECT_EQ(node.getPortSize(kind), (QMNetEditCoords{-1.0, -1.0, -1.0})) << kind;
        EXPECT_EQ(node.getPortPosition(kind, 0), (QMNetEditCoords{-1.0, -1.0, -1.0})) << kind;
        EXPECT_EQ(node.isPortMetered(kind, 0), 0) << kind;
        EXPECT_FALSE(node.setPortMetered(kind, 0, 1)) << kind;
    }
    // No port anywhere, not even in the outer eighths of the box.
    int32_t kind = -5;
    // The -5 values are sentinels: a port hit test that finds nothing must leave both results as
    // the caller had them.
    int32_t index = -5;
    EXPECT_FALSE(node.hitTestPort(-0.19, 0.0, 0.0, &kind, &index));
    EXPECT_FALSE(node.hitTestPort(0.19, 0.0, 0.0, &kind, &index));
    EXPECT_EQ(kind, -5);
    EXPECT_EQ(index, -5);
    // An index without an input, negative or far too large, answers weight 1.0 and control -1 and
    // needs no range check by the caller.
    EXPECT_EQ(node.getInputWeight(0), 1.0);
    EXPECT_EQ(node.getInputWeight(-1), 1.0);
    EXPECT_EQ(node.getInputControl(0), -1);
    EXPECT_EQ(node.getInputControl(100), -1);
    EXPECT_FALSE(node.hitTestOutline(0.0, 0.0));
    EXPECT_FALSE(node.isComposite());
    EXPECT_EQ(node.getDrawTier(), 0);
}

TEST(NetEditUiRoute, ARouteAnswersItsEndsByPortKind)
{
    // The eight bytes of the target id all differ, so a lost or swapped half would be noticed.
    QMNetEditUiRoute route(kOwner, 0x0102030405060708LL, 3, -9, 1);
    struct Row {
        int32_t kind;
        int64_t node;
        int32_t port;
    };
    const Row rows[] = {
        {1, 0x0102030405060708LL, 3}, // the input end: the target
        {2, -9, 1},                   // the output end: the source
        {0, 0, -1},
        {3, 0, -1},
        {-1, 0, -1},
    };
    // A kind that names neither end gives node 0 and port -1. Port 0 is a real port, so it could
    // not stand for "none".
    for (const Row& row : rows) {
        EXPECT_EQ(route.getNodeId(row.kind), row.node) << row.kind;
        EXPECT_EQ(route.getPortIndex(row.kind), row.port) << row.kind;
    }
    EXPECT_EQ(route.getOwner(), kOwner);
    EXPECT_EQ(route.getCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_EQ(route.getSize(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_EQ(route.getSourcePoint(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_EQ(route.getTargetPoint(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    // A route built from its ends, not from a chunk, does not count as read from a whole chunk,
    // although both ends are known.
    EXPECT_FALSE(route.isFromWholeChunk());
    EXPECT_FALSE(route.hitTestOutline(0.0, 0.0));

    route.setSourcePoint(0.0, 0.75, 0.0);
    route.setTargetPoint(1.5, 0.0, 0.0);
    EXPECT_EQ(route.getSourcePoint(), (QMNetEditCoords{0.0, 0.75, 0.0}));
    EXPECT_EQ(route.getTargetPoint(), (QMNetEditCoords{1.5, 0.0, 0.0}));
}
