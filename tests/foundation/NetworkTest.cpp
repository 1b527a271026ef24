/*
 * Checks a network object that holds several numbered copies, each with its own node list, route
 * list and optional compiled order, along with the node and route classes it is built from. Most
 * tests use one fixture: they add nodes, then routes between them, run an operation and compare
 * the lists as short text such as "A - D" and "0:0>1:0". Nodes must go in before routes, because a
 * route is refused unless both ends and both ports exist. The test nodes report deletions, resets
 * and activations to a record in the fixture, which shows what the network did to nodes it owns.
 * Tables of cases drive the tests where many index combinations share one setup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/QMNetNode.h"
#include "foundation/QMNetRoute.h"
#include "foundation/QMNetwork.h"
#include "foundation/QMNetworkInfo.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "support/TestSupport.h"

using namespace quillmere;

namespace {

// What happened to the named nodes of a test: which were deleted (in order) and how many
// resets and activations reached them.
struct NodeEvents {
    // Filled by the node destructor, so the order of the names is the order in which the network
    // deleted its nodes. Clones add their name as well.
    std::vector<std::string> deleted;
    // One total over all nodes that share the record, not a count for each node.
    int resets = 0;
    int activeCalls = 0;
};

// A node with a name, so tests can read a node list as "A - - D", and with a record of
// its deletion. Copies (clone included) carry the name and report to the same record.
class NamedNode : public QMNetNode {
public:
    // The record is only pointed to, so it must outlive the node: the destructor still writes to
    // it. Tests meet this by keeping the network local while the record sits in the fixture.
    NamedNode(std::string nodeName, int32_t inputs, int32_t outputs, NodeEvents* record)
        : QMNetNode(inputs, outputs), name(std::move(nodeName)), events(record)
    {
    }
    // The defaulted copy runs the QMNetNode copy constructor for the base part, so a clone gets
    // the base class rules (new identifier, cleared mark) plus the same name and record pointer.
    NamedNode(const NamedNode& other) = default;
    ~NamedNode() override { events->deleted.push_back(name); }

    NamedNode* clone() const override { return new NamedNode(*this); }
    // Only counts; the base reset is not called, so the tests see whether the call arrived and
    // nothing else.
    void reset() override { ++events->resets; }
    void setActive(bool state) override
    {
        // Counted before forwarding. The base call is still needed, because tests read isActive()
        // on these nodes afterwards.
        ++events->activeCalls;
        QMNetNode::setActive(state);
    }

    std::string name;
    // Not owned; several nodes and their clones share it.
    NodeEvents* events;
};

// The field order is what the brace lists in the tests rely on: {1, 2, 0, 1} is output 2 of node 1
// into input 1 of node 0, written "1:2>0:1" by routeText.
struct RouteIndices {
    int32_t source;
    int32_t output;
    int32_t dest;
    int32_t input;
};

// GoogleTest builds a new fixture object for each test and each table case, so the event record
// starts empty every time.
class NetworkTest : public ::testing::Test {
protected:
    // One node per letter of names ("ABCD"), each with the given port counts.
    void addNodes(QMNetwork& network, int32_t copy, const std::string& names, int32_t inputs = 2,
                  int32_t outputs = 2)
    {
        // The network takes over each new node, so nothing is deleted here. Nodes land in letter
        // order: "ABC" on an empty copy gives A index 0, B index 1 and C index 2.
        for (char c : names)
            network.addNode(copy, new NamedNode(std::string(1, c), inputs, outputs, &events));
    }

    void addRoutes(QMNetwork& network, int32_t copy, const std::vector<RouteIndices>& routes)
    {
        // Wrapping is off, so a mistyped index fails here instead of being folded into some other
        // route. A failed ASSERT leaves only this helper; the calling test carries on with the
        // routes added so far.
        for (const RouteIndices& r : routes)
            ASSERT_NE(network.addRoute(copy, r.source, r.output, r.dest, r.input, false), nullptr)
                << r.source << ":" << r.output << ">" << r.dest << ":" << r.input;
    }

    // The node list as names, "-" for a hole: "A - - D".
    static std::string nodeNames(const QMNetwork& network, int32_t copy)
    {
        std::string text;
        // getNodeCount writes a log line when the copy does not exist, so calling this helper on a
        // missing copy would upset a test that counts log lines.
        for (int32_t i = 0; i < network.getNodeCount(copy); ++i) {
            if (!text.empty())
                text += ' ';
            // dynamic_cast of a null pointer gives null, which is how a hole becomes "-". A node
            // of another class would read as "-" too, so the tests fill their networks with
            // NamedNode only.
            const auto* node = dynamic_cast<const NamedNode*>(network.getNode(copy, i));
            text += node != nullptr ? node->name : "-";
        }
        return text;
    }

    // The route list in order as "source:output>dest:input" items.
    static std::string routeText(const QMNetwork& network, int32_t copy)
    {
        std::ostringstream text;
        // List order is part of the result, so a comparison also fails when the right routes stand
        // in the wrong order.
        for (int32_t i = 0; i < network.getRouteCount(copy); ++i) {
            const QMNetRoute* r = network.getRoute(copy, i);
            text << (i > 0 ? " " : "") << r->getSourceNode() << ":" << r->getSourceOutput() << ">"
                 << r->getDestNode() << ":" << r->getDestInput();
        }
        return text.str();
    }

    bool wasDeleted(const std::string& name) const
    {
        // Matches by name, not by object: a deleted clone of B counts just as B itself does.
        return std::find(events.deleted.begin(), events.deleted.end(), name) != events.deleted.end();
    }

    // Base and fixture members are destroyed after the test body has ended, so node destructors
    // run by a local network still find this record alive.
    NodeEvents events;
};

// ---- QMNetNode and QMNetRoute ---------------------------------------------------------------

TEST(QMNetNode, PortCountsResizeWeightsAndBindingsWithTheirDefaults)
{
    QMNetNode node;
    EXPECT_EQ(node.getPortCount(QMNetNode::kInputPort), 0);
    EXPECT_EQ(node.getPortCount(QMNetNode::kOutputPort), 0);

    // The plain numbers are the port kinds: 1 sets the input count, which getInputCount reads back
    // at the end of this test, and 2 the output count.
    EXPECT_TRUE(node.setPortCount(1, 3));
    EXPECT_TRUE(node.setPortCount(2, 2));
    EXPECT_EQ(node.getPortCount(1), 3);
    EXPECT_EQ(node.getPortCount(2), 2);
    EXPECT_EQ(node.getPortCount(3), 0);
    // Any other kind changes nothing but still answers true.
    EXPECT_TRUE(node.setPortCount(7, 9));
    EXPECT_EQ(node.getPortCount(1), 3);
    EXPECT_EQ(node.getPortCount(2), 2);

    for (int32_t i = 0; i < 3; ++i) {
        // The defaults of an untouched input: weight 1.0 and binding -1, which means bound to
        // nothing.
        EXPECT_EQ(node.getInputWeight(i), 1.0);
        EXPECT_EQ(node.getInputValue(i), -1);
    }
    node.setInputWeight(1, 0.25);
    node.setInputValue(1, 12);
    // Shrinking and growing again gives the new inputs fresh defaults.
    node.setPortCount(1, 1);
    // Going from 3 inputs to 1 and back must drop the 0.25 and the 12 stored for input 1. If the
    // old entries were kept, a regrown input would come back with a stale weight and binding.
    node.setPortCount(1, 3);
    EXPECT_EQ(node.getInputWeight(1), 1.0);
    EXPECT_EQ(node.getInputValue(1), -1);

    // A negative count counts as none.
    node.setPortCount(1, -4);
    EXPECT_EQ(node.getInputCount(), 0);
}

TEST(QMNetNode, InputAccessorsGrowOnWriteAndAnswerDefaultsOutside)
{
    velmora_test::startLogCapture();
    QMNetNode node(1, 1);
    // The node has one input, so writing index 4 has to lengthen the weight list to reach it; the
    // entries skipped on the way, such as index 2, take the default.
    node.setInputWeight(4, 0.5);
    node.setInputValue(4, 3);
    EXPECT_EQ(node.getInputWeight(4), 0.5);
    EXPECT_EQ(node.getInputValue(4), 3);
    EXPECT_EQ(node.getInputWeight(2), 1.0); // filled while growing
    EXPECT_EQ(node.getInputValue(2), -1);
    // Outside the vectors: defaults, silently.
    EXPECT_EQ(node.getInputWeight(99), 1.0);
    EXPECT_EQ(node.getInputValue(-1), -1);
    // Capture began at the top of the test, so this covers the writes past the end as well as the
    // reads outside the lists.
    EXPECT_EQ(velmora_test::capturedLogLines(), 0);
    // Negative inputs write nothing.
    node.setInputWeight(-1, 9.0);
    node.setInputValue(-1, 9);
    EXPECT_EQ(node.getInputWeight(-1), 1.0);
    EXPECT_EQ(node.getInputValue(-1), -1);
    // The port count is a separate matter: writing past it does not add ports.
    EXPECT_EQ(node.getInputCount(), 1);
}

TEST(QMNetNode, CopyTakesANewIdentifierThePortsAndClearsTheMark)
{
    QMNetNode node(2, 3);
    node.setInputWeight(1, 0.75);
    node.setInputValue(0, 5);
    // Both flags are set before cloning so the copy shows how they differ: the visited mark is
    // cleared, while the active state is carried over.
    node.setVisited(true);
    node.setActive(true);

    std::unique_ptr<QMNetNode> copy(node.clone());
    EXPECT_NE(copy->getId(), node.getId());
    EXPECT_EQ(copy->getInputCount(), 2);
    EXPECT_EQ(copy->getOutputCount(), 3);
    EXPECT_EQ(copy->getInputWeight(1), 0.75);
    EXPECT_EQ(copy->getInputValue(0), 5);
    // Input 1 was given a weight but no binding, so the copy must show 0.75 beside an unbound -1.
    // The two lists are copied independently of each other.
    EXPECT_EQ(copy->getInputValue(1), -1);
    EXPECT_FALSE(copy->isVisited());
    EXPECT_TRUE(copy->isActive());
    EXPECT_STREQ(copy->getClassName(), "QMNetNode");
    EXPECT_TRUE(copy->getPortName(1, 0).isNull());
    EXPECT_FALSE(copy->getExtensionFlag(0));
}

TEST(QMNetRoute, CopyKeepsTheIndicesUnderANewIdentifier)
{
    QMNetRoute route(1, 2, 3, 4);
    std::unique_ptr<QMNetRoute> copy(route.clone());
    EXPECT_NE(copy->getId(), route.getId());
    EXPECT_TRUE(copy->matches(1, 2, 3, 4));
    // Differs from the route in the last index only, so matches() has to compare all the way to
    // the input.
    EXPECT_FALSE(copy->matches(1, 2, 3, 5));
    EXPECT_STREQ(copy->getClassName(), "QMNetRoute");
}

// ---- Copies that do not exist ----------------------------------------------------------------

TEST_F(NetworkTest, CopiesOutsideTheNetworkAnswerNothingAndChangeNothing)
{
    velmora_test::startLogCapture();
    // Copies 0 and 1 exist. Of the indices tried below, 2 is therefore the first one past the end,
    // which a check written with <= instead of < would let through.
    QMNetwork network(2);
    addNodes(network, 0, "AB");
    addRoutes(network, 0, {{0, 0, 1, 0}});
    // Taken after the setup, so any difference later comes from the calls on missing copies.
    const int linesBefore = velmora_test::capturedLogLines();

    for (int32_t copy : {-1, 2, 1000}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(network.getRouteCount(copy), 0);
        EXPECT_EQ(network.getNode(copy, 0), nullptr);
        EXPECT_EQ(network.getRoute(copy, 0), nullptr);
        EXPECT_EQ(network.addRoute(copy, 0, 0, 1, 0, false), nullptr);
        // Wrapping folds node and port indices but not the copy index: copy 2 of 2 does not turn
        // into copy 0.
        EXPECT_EQ(network.addRoute(copy, 0, 0, 1, 0, true), nullptr);
        EXPECT_FALSE(network.removeRoute(copy, 0, 0, 1, 0));
        // The identifier belongs to a real node in copy 0, so a search that fell back to another
        // copy would find it and fail here.
        EXPECT_EQ(network.indexOfNodeId(copy, network.getNode(0, 0)->getId()), -1);
        EXPECT_EQ(network.findNodeById(copy, network.getNode(0, 0)->getId()), nullptr);
        EXPECT_EQ(network.getRoutesInto(copy, 1).count(), 0);
        EXPECT_EQ(network.findRouteInto(copy, 1, 0), nullptr);
        EXPECT_FALSE(network.connectUnusedNodes(copy, 0, 1));
        EXPECT_TRUE(network.getNetworkInfo(copy).isNull());

        // Both addNode and setNode must leave the node with the caller. Had either one kept it,
        // the delete below would free a node that the network deletes again later.
        auto* refused = new NamedNode("X", 1, 1, &events);
        network.addNode(copy, refused);
        network.setNode(copy, 0, refused);
        delete refused; // not taken: still ours

        // These calls return nothing, so their lack of effect is checked after the loop, through
        // the lists of copies 0 and 1 and the number of log lines.
        network.deleteNodes(copy, QMIRange(0, 2, true), true);
        network.compactNodes(copy);
        network.pruneUnreachable(copy, 0);
        network.moveNode(copy, 1, 0);
        network.clearCopy(copy);
        network.clearInputValue(copy, 1);
        network.repairRoutes(copy, true);
        // One index is valid and the other is not; if the valid side were touched, copy 0 would
        // lose A and B.
        network.swapCopies(copy, 0);
        network.setCopyActive(copy, true);
        network.storeNetworkInfo(copy, network.createNetworkInfo());
        network.clearNetworkInfo(copy);
    }
    EXPECT_EQ(nodeNames(network, 0), "A B");
    EXPECT_EQ(routeText(network, 0), "0:0>1:0");
    EXPECT_EQ(nodeNames(network, 1), "");
    EXPECT_EQ(velmora_test::capturedLogLines(), linesBefore);

    // getNodeCount is the one that reports a missing copy in the run log.
    EXPECT_EQ(network.getNodeCount(5), 0);
    EXPECT_EQ(velmora_test::capturedLogLines(), linesBefore + 1);
    EXPECT_NE(velmora_test::capturedLog().find("Attempting to access item 5 out of range 2"), std::string::npos);
}

TEST_F(NetworkTest, ANetworkWithoutCopiesIsEmpty)
{
    // With no copies there is no smallest list to look for, so the answer has to be a plain 0, and
    // the checksum of nothing is 0 as well.
    QMNetwork none(0);
    EXPECT_EQ(none.getCopyCount(), 0);
    EXPECT_EQ(none.getSmallestNodeCount(), 0);
    EXPECT_EQ(none.computeStructureChecksum(), 0);
    // A negative count gives a network with no copies, the same as 0.
    QMNetwork negative(-3);
    EXPECT_EQ(negative.getCopyCount(), 0);
}

// ---- Nodes ---------------------------------------------------------------------------------

TEST_F(NetworkTest, NodeLookupsByIndexAndIdentifier)
{
    QMNetwork network(3);
    addNodes(network, 0, "ABC");
    addNodes(network, 1, "D");
    addNodes(network, 2, "EF");
    // The lists hold 3, 1 and 2 nodes, so the smallest count is 1.
    EXPECT_EQ(network.getSmallestNodeCount(), 1);

    const int64_t idOfB = network.getNode(0, 1)->getId();
    EXPECT_EQ(network.indexOfNodeId(0, idOfB), 1);
    EXPECT_EQ(network.findNodeById(0, idOfB), network.getNode(0, 1));
    // A search by index looks in the named copy only, while containsNodeId below looks through all
    // copies.
    EXPECT_EQ(network.indexOfNodeId(1, idOfB), -1);
    EXPECT_TRUE(network.containsNodeId(idOfB));
    EXPECT_TRUE(network.containsNodeId(network.getNode(2, 1)->getId()));
    // Relies on the offset being far larger than the number of identifiers handed out during the
    // run.
    EXPECT_FALSE(network.containsNodeId(idOfB + 1000000));

    EXPECT_EQ(network.getNode(0, 3), nullptr);
    EXPECT_EQ(network.getNode(0, -1), nullptr);

    // Holes are skipped by the identifier searches.
    network.deleteNodes(0, QMIRange(0, 1, true), false);
    // A was removed without compacting, so position 0 is empty and B keeps index 1. The search
    // must step over the null entry instead of reading an identifier from it.
    EXPECT_EQ(network.indexOfNodeId(0, idOfB), 1);
}

TEST_F(NetworkTest, AddNodeRefusesNull)
{
    QMNetwork network(1);
    // A null is turned away entirely; it does not append a hole, or the count would be 1.
    network.addNode(0, nullptr);
    EXPECT_EQ(network.getNodeCount(0), 0);
}

TEST_F(NetworkTest, SetNodeDropsTheRoutesThatNoLongerFitTheNewPorts)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABC", 3, 3);
    // Routes from B's outputs 0 and 2, and into B's inputs 0 and 2.
    addRoutes(network, 0, {{1, 0, 0, 0}, {1, 2, 0, 1}, {2, 0, 1, 0}, {2, 1, 1, 2}, {0, 0, 2, 0}});

    // X has one input and one output, so only port 0 survives on each side. Of the four routes
    // touching position 1, 1:2>0:1 and 2:1>1:2 go, while 1:0>0:0 and 2:0>1:0 pass over to X. The
    // network deletes B itself.
    network.setNode(0, 1, new NamedNode("X", 1, 1, &events));
    EXPECT_EQ(nodeNames(network, 0), "A X C");
    EXPECT_TRUE(wasDeleted("B"));
    EXPECT_EQ(routeText(network, 0), "1:0>0:0 2:0>1:0 0:0>2:0");

    // A null node takes every route touching its position with it.
    network.setNode(0, 1, nullptr);
    EXPECT_EQ(nodeNames(network, 0), "A - C");
    EXPECT_TRUE(wasDeleted("X"));
    EXPECT_EQ(routeText(network, 0), "0:0>2:0");
}

TEST_F(NetworkTest, SetNodeAppendsPastTheEndAndIgnoresNegativeIndices)
{
    QMNetwork network(1);
    addNodes(network, 0, "A");
    // Index 5 in a list of one node does not create holes at 1 to 4; the node simply goes to the
    // end, at index 1.
    network.setNode(0, 5, new NamedNode("B", 1, 1, &events));
    EXPECT_EQ(nodeNames(network, 0), "A B");

    auto* refused = new NamedNode("C", 1, 1, &events);
    // A refused node stays with the caller, hence the delete below.
    network.setNode(0, -1, refused);
    EXPECT_EQ(nodeNames(network, 0), "A B");
    delete refused;
}

TEST_F(NetworkTest, SetNodeWithTheNodeAlreadyThereKeepsIt)
{
    QMNetwork network(1);
    addNodes(network, 0, "AB");
    addRoutes(network, 0, {{0, 1, 1, 1}});
    QMNetNode* b = network.getNode(0, 1);
    // B now has only input 0, which leaves the route 0:1>1:1 pointing at an input that no longer
    // exists. Changing the port count on the node does not tell the network.
    b->setPortCount(QMNetNode::kInputPort, 1);
    // Passing the node that already sits there must not run the usual deletion of the old node,
    // because old and new are the same object. The route check still runs, so this call can be
    // used to bring routes in line after a port change.
    network.setNode(0, 1, b);
    EXPECT_FALSE(wasDeleted("B"));
    EXPECT_EQ(nodeNames(network, 0), "A B");
    // The route into the input B gave up goes all the same.
    EXPECT_EQ(routeText(network, 0), "");
}

// ---- Routes --------------------------------------------------------------------------------

struct AddRouteCase {
    // Becomes part of the test name, so it must be unique within the table and hold only letters,
    // digits and underscores.
    const char* name;
    RouteIndices route;
    bool accepted;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AddRouteWithoutWrap : public NetworkTest, public ::testing::WithParamInterface<AddRouteCase> {};

TEST_P(AddRouteWithoutWrap, AcceptsOnlyRoutesThatFitThePorts)
{
    // A: 2 inputs, 2 outputs; B: 1 input, 3 outputs; position 2 is a hole; C at 3.
    QMNetwork network(1);
    addNodes(network, 0, "A", 2, 2);
    addNodes(network, 0, "B", 1, 3);
    addNodes(network, 0, "XC", 1, 1);
    // Without compacting, X leaves a hole and C stays at index 3; the list still counts four
    // positions, so index 4 is the first one past it.
    network.deleteNodes(0, QMIRange(2, 1, true), false);

    const AddRouteCase& c = GetParam();
    QMNetRoute* route = network.addRoute(0, c.route.source, c.route.output, c.route.dest, c.route.input, false);
    if (c.accepted) {
        ASSERT_NE(route, nullptr);
        EXPECT_TRUE(route->matches(c.route.source, c.route.output, c.route.dest, c.route.input));
        EXPECT_EQ(network.getRouteCount(0), 1);
        // The returned pointer is the stored route itself, not a copy; the network goes on owning
        // it.
        EXPECT_EQ(network.getRoute(0, 0), route);
    } else {
        EXPECT_EQ(route, nullptr);
        EXPECT_EQ(network.getRouteCount(0), 0);
    }
}

// LastPorts uses the highest valid ports: output 2 of B's three and input 1 of A's two. The port
// cases step one past: output 2 of A, which has 0 and 1, and input 1 of B, which has only 0. Both
// hole cases use position 2, which is inside the list but empty, so a range check alone would not
// refuse them.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddRouteWithoutWrap,
    ::testing::Values(AddRouteCase{"LastPorts", {1, 2, 0, 1}, true},
                      AddRouteCase{"SelfLoop", {0, 0, 0, 0}, true},
                      AddRouteCase{"SourceOutputPastPorts", {0, 2, 1, 0}, false},
                      AddRouteCase{"DestInputPastPorts", {0, 0, 1, 1}, false},
                      AddRouteCase{"NegativeOutput", {0, -1, 1, 0}, false},
                      AddRouteCase{"NegativeInput", {0, 0, 1, -1}, false},
                      AddRouteCase{"SourcePastList", {4, 0, 1, 0}, false},
                      AddRouteCase{"DestPastList", {0, 0, 4, 0}, false},
                      AddRouteCase{"NegativeSource", {-1, 0, 1, 0}, false},
                      AddRouteCase{"FromHole", {2, 0, 3, 0}, false},
                      AddRouteCase{"IntoHole", {3, 0, 2, 0}, false}),
    [](const ::testing::TestParamInfo<AddRouteCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkTest, ARouteIntoAFedInputReplacesTheOldOne)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABC");
    addRoutes(network, 0, {{0, 0, 2, 0}, {0, 1, 2, 1}, {1, 0, 0, 0}});
    // An input takes one route at most. Input 0 of C is fed by 0:0>2:0, so that route is removed
    // and the new one appended: three routes before, three after. The route into input 1 of C
    // stays.
    QMNetRoute* replacement = network.addRoute(0, 1, 1, 2, 0, false);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(network.getRouteCount(0), 3);
    // The new route goes to the end; the old route into input 0 of C is gone.
    EXPECT_EQ(routeText(network, 0), "0:1>2:1 1:0>0:0 1:1>2:0");
    EXPECT_EQ(network.getRoute(0, 2), replacement);
    EXPECT_EQ(network.findRouteInto(0, 2, 0), replacement);
}

// The indices passed to addRoute, and the route expected after folding.
struct WrapCase {
    const char* name;
    RouteIndices asked;
    RouteIndices made;
};

class AddRouteWithWrap : public NetworkTest, public ::testing::WithParamInterface<WrapCase> {};

// The order of folding matters: the node has to be known before its port count can serve as the
// divisor.
TEST_P(AddRouteWithWrap, FoldsNodesThenPortsIntoRange)
{
    // Three nodes: A and B with 2 inputs and 3 outputs, C with 2 inputs and 1 output.
    QMNetwork network(1);
    addNodes(network, 0, "AB", 2, 3);
    addNodes(network, 0, "C", 2, 1);
    const WrapCase& c = GetParam();
    QMNetRoute* route = network.addRoute(0, c.asked.source, c.asked.output, c.asked.dest, c.asked.input, true);
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(route->matches(c.made.source, c.made.output, c.made.dest, c.made.input))
        << route->getSourceNode() << ":" << route->getSourceOutput() << ">" << route->getDestNode() << ":"
        << route->getDestInput();
}

// OutputFoldsByTheSourcesCount: source 4 mod 3 is 1 (B), whose three outputs make output 4 into 1;
// dest 3 mod 3 is 0 (A), whose two inputs make input 2 into 0. NegativeIndicesFoldUpward: source
// -1 becomes 2 (C), whose single output leaves 0; dest -2 becomes 1 (B) and input -1 becomes 1. A
// bare C++ remainder would stay negative there.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddRouteWithWrap,
    ::testing::Values(WrapCase{"SourceFiveOfThreeIsTwo_InputSevenOfTwoIsOne", {5, 0, 0, 7}, {2, 0, 0, 1}},
                      WrapCase{"InRangeStaysPut", {1, 2, 0, 1}, {1, 2, 0, 1}},
                      WrapCase{"OutputFoldsByTheSourcesCount", {4, 4, 3, 2}, {1, 1, 0, 0}},
                      WrapCase{"SingleOutputSourceFoldsToZero", {2, 5, 1, 3}, {2, 0, 1, 1}},
                      WrapCase{"NegativeIndicesFoldUpward", {-1, -1, -2, -1}, {2, 0, 1, 1}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkTest, WrappedRoutesThatCannotFitAnswerNull)
{
    QMNetwork network(1);
    // No nodes: nothing to fold into (and no division by zero).
    EXPECT_EQ(network.addRoute(0, 5, 0, 3, 0, true), nullptr);

    addNodes(network, 0, "A", 0, 2); // no inputs
    addNodes(network, 0, "B", 2, 0); // no outputs
    addNodes(network, 0, "CD", 1, 1);
    // C to A: A has no inputs, so there is no count to fold by and the call must answer null
    // before it takes a remainder. The next line tries the same with B, which has no outputs.
    EXPECT_EQ(network.addRoute(0, 2, 0, 0, 0, true), nullptr);
    EXPECT_EQ(network.addRoute(0, 1, 0, 2, 0, true), nullptr);
    // A hole stays a hole after folding.
    network.deleteNodes(0, QMIRange(3, 1, true), false);
    EXPECT_EQ(network.addRoute(0, 7, 0, 2, 0, true), nullptr); // 7 mod 4 is the hole at 3
    EXPECT_EQ(network.getRouteCount(0), 0);
}

TEST_F(NetworkTest, RemoveRouteNeedsAllFourIndices)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABC");
    addRoutes(network, 0, {{0, 0, 1, 0}, {0, 1, 2, 0}, {1, 0, 2, 1}});

    // Each of these differs from the first route, 0:0>1:0, in exactly one index: input, output,
    // source and dest in turn. A comparison that skipped one of the four would remove that route
    // by mistake.
    for (RouteIndices miss : std::vector<RouteIndices>{{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 1, 0}, {0, 0, 2, 0}}) {
        EXPECT_FALSE(network.removeRoute(0, miss.source, miss.output, miss.dest, miss.input));
        EXPECT_EQ(routeText(network, 0), "0:0>1:0 0:1>2:0 1:0>2:1");
    }
    EXPECT_TRUE(network.removeRoute(0, 0, 1, 2, 0));
    EXPECT_EQ(routeText(network, 0), "0:0>1:0 1:0>2:1");
    // The same call again finds nothing, because the first one took the route out.
    EXPECT_FALSE(network.removeRoute(0, 0, 1, 2, 0));
}

TEST_F(NetworkTest, RoutesIntoANodeInListOrder)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABC");
    addRoutes(network, 0, {{0, 0, 2, 1}, {1, 0, 0, 0}, {1, 1, 2, 0}});
    // The order follows the route list, not the input numbers: the route into input 1 was added
    // first and so comes first. The vector holds pointers to routes that the network still owns.
    QMVector<const QMNetRoute*> into = network.getRoutesInto(0, 2);
    ASSERT_EQ(into.count(), 2);
    EXPECT_TRUE(into[0]->matches(0, 0, 2, 1));
    EXPECT_TRUE(into[1]->matches(1, 1, 2, 0));
    EXPECT_EQ(network.getRoutesInto(0, 1).count(), 0);
    EXPECT_EQ(network.findRouteInto(0, 2, 0), network.getRoute(0, 2));
    // B has an input 0 but nothing feeds it, so the answer is null.
    EXPECT_EQ(network.findRouteInto(0, 1, 0), nullptr);
}

// ---- Deleting, compacting and moving nodes ------------------------------------------------------

struct DeleteCase {
    const char* name;
    // Start and extent are 64 bits wide, so the table can hold ranges no int32 index could
    // express.
    int64_t start;
    int64_t extent;
    bool compact;
    const char* nodes;
    const char* routes;
    // The names run together in order of deletion.
    const char* deleted;
};

class DeleteNodes : public NetworkTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteNodes, RemovesTheRangeAndTheRoutesTouchingIt)
{
    // A B C D with routes A>B, B>C, C>D, D>A, A>D, D>A.
    QMNetwork network(1);
    addNodes(network, 0, "ABCD");
    addRoutes(network, 0, {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 0, 0}, {0, 1, 3, 1}, {3, 1, 0, 1}});
    const DeleteCase& c = GetParam();
    network.deleteNodes(0, QMIRange(c.start, c.extent, true), c.compact);
    EXPECT_EQ(nodeNames(network, 0), c.nodes);
    EXPECT_EQ(routeText(network, 0), c.routes);
    std::string deleted;
    // The network is still alive here, so the record holds only what deleteNodes removed and
    // nothing from its destructor.
    for (const std::string& name : events.deleted)
        deleted += name;
    EXPECT_EQ(deleted, c.deleted);
}

// Deletion runs from the end of the range to its start, hence "CB" and "DCB". RangeFromBelowZero
// covers -2, -1 and 0, but only A exists, so survivors move down by 1 and not by 3: 1:0>2:0
// becomes 0:0>1:0. For HugeExtent, 1 + INT64_MAX does not fit in int64, so the end must be clipped
// without forming that sum. For StartBeyondInt32, 2^32 cut to 32 bits would be 0 and would delete
// A and B.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteNodes,
    ::testing::Values(
        // D moves from 3 to 1 and its routes follow; every route touching B or C goes.
        DeleteCase{"MiddleCompact", 1, 2, true, "A D", "1:0>0:0 0:1>1:1 1:1>0:1", "CB"},
        DeleteCase{"MiddleLeavingHoles", 1, 2, false, "A - - D", "3:0>0:0 0:1>3:1 3:1>0:1", "CB"},
        DeleteCase{"FirstCompact", 0, 1, true, "B C D", "0:0>1:0 1:0>2:0", "A"},
        DeleteCase{"LastLeavingHole", 3, 1, false, "A B C -", "0:0>1:0 1:0>2:0", "D"},
        // Only the part inside the list counts, so renumbering uses what was removed.
        DeleteCase{"RangePastTheEnd", 2, 10, true, "A B", "0:0>1:0", "DC"},
        DeleteCase{"RangeFromBelowZero", -2, 3, true, "B C D", "0:0>1:0 1:0>2:0", "A"},
        DeleteCase{"EmptyRange", 1, 0, true, "A B C D", "0:0>1:0 1:0>2:0 2:0>3:0 3:0>0:0 0:1>3:1 3:1>0:1", ""},
        DeleteCase{"RangeWhollyOutside", 4, 2, true, "A B C D",
                   "0:0>1:0 1:0>2:0 2:0>3:0 3:0>0:0 0:1>3:1 3:1>0:1", ""},
        DeleteCase{"HugeExtent", 1, INT64_MAX, false, "A - - -", "", "DCB"},
        // A start past int32 is past the list, not a small index after narrowing.
        DeleteCase{"StartBeyondInt32", int64_t{1} << 32, 2, true, "A B C D",
                   "0:0>1:0 1:0>2:0 2:0>3:0 3:0>0:0 0:1>3:1 3:1>0:1", ""}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkTest, CompactNodesMovesTheLastNodeIntoEachHole)
{
    QMNetwork network(1);
    addNodes(network, 0, "AXBY");
    addRoutes(network, 0, {{0, 0, 2, 0}, {2, 0, 0, 1}, {2, 1, 2, 1}});
    network.deleteNodes(0, QMIRange(3, 1, true), false);
    network.deleteNodes(0, QMIRange(1, 1, true), false);
    ASSERT_EQ(nodeNames(network, 0), "A - B -");

    // The hole at the end is dropped and B moves from 2 to 1. Every 2 in the routes becomes 1, at
    // both ends of the self loop too: 2:1>2:1 turns into 1:1>1:1.
    network.compactNodes(0);
    EXPECT_EQ(nodeNames(network, 0), "A B");
    EXPECT_EQ(routeText(network, 0), "0:0>1:0 1:0>0:1 1:1>1:1");
}

TEST_F(NetworkTest, CompactNodesFillsSeveralHolesFromTheEnd)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABCDEF");
    addRoutes(network, 0, {{5, 0, 4, 0}, {4, 0, 0, 0}});
    network.deleteNodes(0, QMIRange(1, 2, true), false);
    ASSERT_EQ(nodeNames(network, 0), "A - - D E F");
    // Unlike deleteNodes with compacting, which shifts the survivors and keeps their order, this
    // changes the order. Code that holds node indices must read them again afterwards. In the
    // routes 5 becomes 1 and 4 becomes 2, so 5:0>4:0 reads 1:0>2:0.
    network.compactNodes(0);
    // F fills position 1, then E position 2.
    EXPECT_EQ(nodeNames(network, 0), "A F E D");
    EXPECT_EQ(routeText(network, 0), "1:0>2:0 2:0>0:0");
}

TEST_F(NetworkTest, CompactNodesOfNothingButHolesLeavesAnEmptyList)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABC");
    network.deleteNodes(0, QMIRange(0, 3, true), false);
    // Holes count as positions, so the count stays 3 until the list is compacted.
    ASSERT_EQ(network.getNodeCount(0), 3);
    network.compactNodes(0);
    EXPECT_EQ(network.getNodeCount(0), 0);
}

TEST_F(NetworkTest, MoveNodeReplacesTheTargetAndRenumbersRoutes)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABCD");
    addRoutes(network, 0, {{3, 0, 0, 0}, {1, 0, 3, 1}, {1, 1, 2, 0}, {3, 1, 3, 0}});
    // D takes over position 1 and leaves a hole at 3, so the list keeps its length. The routes of
    // the old node at 1 have to go before 3 is renumbered to 1; afterwards the two sets could no
    // longer be told apart. The self loop 3:1>3:0 changes at both ends.
    network.moveNode(0, 3, 1);
    EXPECT_EQ(nodeNames(network, 0), "A D C -");
    EXPECT_EQ(events.deleted, std::vector<std::string>{"B"});
    // B's routes went with B; D's now name position 1.
    EXPECT_EQ(routeText(network, 0), "1:0>0:0 1:1>1:0");
}

TEST_F(NetworkTest, MoveNodeOutsideTheListOrOntoItselfChangesNothing)
{
    QMNetwork network(1);
    addNodes(network, 0, "ABC");
    addRoutes(network, 0, {{2, 0, 1, 0}, {1, 0, 0, 0}});
    // In turn: a move onto itself, a source and a target equal to the count, and a negative source
    // and target. The move onto itself matters because the target node is normally deleted, which
    // here would destroy the node being moved.
    for (auto [from, to] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 0}, {0, 3}, {-1, 0}, {0, -1}}) {
        network.moveNode(0, from, to);
        EXPECT_EQ(nodeNames(network, 0), "A B C") << from << ">" << to;
        EXPECT_EQ(routeText(network, 0), "2:0>1:0 1:0>0:0");
    }
    EXPECT_TRUE(events.deleted.empty());
}

// ---- Bindings and the status accessors ----------------------------------------------------------

TEST_F(NetworkTest, ClearInputValueUnbindsEveryInputBoundToTheParameter)
{
    QMNetwork network(2);
    addNodes(network, 0, "AB", 3, 1);
    addNodes(network, 1, "C", 3, 1);
    network.getNode(0, 0)->setInputValue(0, 4);
    network.getNode(0, 0)->setInputValue(2, 4);
    network.getNode(0, 1)->setInputValue(1, 4);
    network.getNode(0, 1)->setInputValue(2, 5);
    network.getNode(1, 0)->setInputValue(0, 4);
    // Clears by the bound number, not by input index: the three inputs of copy 0 bound to 4 become
    // -1, while the one bound to 5 stays.
    network.clearInputValue(0, 4);
    EXPECT_EQ(network.getNode(0, 0)->getInputValue(0), -1);
    EXPECT_EQ(network.getNode(0, 0)->getInputValue(2), -1);
    EXPECT_EQ(network.getNode(0, 1)->getInputValue(1), -1);
    EXPECT_EQ(network.getNode(0, 1)->getInputValue(2), 5);
    EXPECT_EQ(network.getNode(1, 0)->getInputValue(0), 4); // another copy
}

struct StatusCase {
    const char* name;
    // False makes the test ask for an identifier that no node in the network has.
    bool knownNode;
    int32_t input;
    int32_t status;
};

class NodeInputStatus : public NetworkTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(NodeInputStatus, GettersAnswerTheStatusAndStoreOnlyOnSuccess)
{
    QMNetwork network(1);
    addNodes(network, 0, "A", 2, 1);
    QMNetNode* node = network.getNode(0, 0);
    node->setInputValue(1, 9);
    node->setInputWeight(1, 0.5);
    const StatusCase& c = GetParam();
    const int64_t id = c.knownNode ? node->getId() : node->getId() + 999999;

    // The value -7 is neither a default nor anything stored in this test, so it shows whether a
    // failed call left the output untouched.
    int32_t value = -7;
    double weight = -7.0;
    EXPECT_EQ(network.getNodeInputValue(0, id, c.input, &value), c.status);
    EXPECT_EQ(network.getNodeInputWeight(0, id, c.input, &weight), c.status);
    if (c.status == QMNetwork::kStatusDone) {
        // Input 1 holds the 9 and 0.5 set above; input 0 was left alone and answers the defaults.
        EXPECT_EQ(value, c.input == 1 ? 9 : -1);
        EXPECT_EQ(weight, c.input == 1 ? 0.5 : 1.0);
    } else {
        EXPECT_EQ(value, -7);
        EXPECT_EQ(weight, -7.0);
    }
}

// A getter answers 1 on success, 13 for an input outside 0 to count - 1, and 12 when the
// identifier is not found. With two inputs, 2 is the first index refused.
INSTANTIATE_TEST_SUITE_P(Cases, NodeInputStatus,
                         ::testing::Values(StatusCase{"FirstInput", true, 0, 1}, StatusCase{"LastInput", true, 1, 1},
                                           StatusCase{"InputMinusOne", true, -1, 13},
                                           StatusCase{"InputEqualToCount", true, 2, 13},
                                           StatusCase{"UnknownNode", false, 0, 12}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(QMNetworkSetters, SetNodeInputValueAnswersSevenAndStoresNegativesAsUnbound)
{
    QMNetNode node(2, 1);
    // Success is 7 for the value setter but 1 for the weight setter below, so a caller cannot
    // check both against the same number.
    EXPECT_EQ(QMNetwork::setNodeInputValue(1, 6, &node), 7);
    EXPECT_EQ(node.getInputValue(1), 6);
    // Any negative is stored as -1, so "unbound" has a single form to test for.
    EXPECT_EQ(QMNetwork::setNodeInputValue(1, -5, &node), 7);
    EXPECT_EQ(node.getInputValue(1), -1);
    // These static setters check the port count first, unlike the node's own setters, which would
    // lengthen their lists and accept index 2.
    EXPECT_EQ(QMNetwork::setNodeInputValue(2, 3, &node), 13);
    EXPECT_EQ(QMNetwork::setNodeInputValue(-1, 3, &node), 13);
    EXPECT_EQ(node.getInputValue(0), -1);
    EXPECT_EQ(QMNetwork::setNodeInputValue(0, 3, nullptr), 12);

    EXPECT_EQ(QMNetwork::setNodeInputWeight(0, 0.25, &node), 1);
    EXPECT_EQ(node.getInputWeight(0), 0.25);
    EXPECT_EQ(QMNetwork::setNodeInputWeight(2, 0.5, &node), 13);
    EXPECT_EQ(QMNetwork::setNodeInputWeight(-1, 0.5, &node), 13);
    EXPECT_EQ(node.getInputWeight(1), 1.0);
    // Writing past the ports must not have grown the node either.
    EXPECT_EQ(node.getInputCount(), 2);
    EXPECT_EQ(QMNetwork::setNodeInputWeight(0, 0.5, nullptr), 12);
}

// ---- Whole copies ----------------------------------------------------------------------------

TEST_F(NetworkTest, CopyConstructionClonesNodesAndRoutesButNoCompiledOrders)
{
    QMNetwork network(2);
    addNodes(network, 0, "ABC");
    addNodes(network, 1, "D");
    addRoutes(network, 0, {{2, 0, 1, 0}, {1, 1, 0, 1}});
    network.getNode(0, 1)->setInputWeight(0, 0.5);
    // Both copies are compiled so that a null order in the new network can only mean that orders
    // are not carried over.
    network.compile(0, 0);
    network.compile(1, 0);

    QMNetwork copy(network);
    EXPECT_NE(copy.getId(), network.getId());
    EXPECT_EQ(copy.getCopyCount(), 2);
    EXPECT_TRUE(copy.getNetworkInfo(0).isNull());
    EXPECT_TRUE(copy.getNetworkInfo(1).isNull());
    EXPECT_EQ(nodeNames(copy, 0), "A B C");
    EXPECT_EQ(nodeNames(copy, 1), "D");
    EXPECT_EQ(routeText(copy, 0), "2:0>1:0 1:1>0:1");
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NE(copy.getNode(0, i), network.getNode(0, i));
        EXPECT_NE(copy.getNode(0, i)->getId(), network.getNode(0, i)->getId());
        EXPECT_FALSE(copy.getNode(0, i)->isVisited());
    }
    EXPECT_EQ(copy.getNode(0, 1)->getInputWeight(0), 0.5);
    // Routes are cloned, not shared. With shared pointers, clearing the copy further down would
    // pull the routes out of the original.
    EXPECT_NE(copy.getRoute(0, 0), network.getRoute(0, 0));
    EXPECT_NE(copy.getRoute(0, 0)->getId(), network.getRoute(0, 0)->getId());

    // The copies are independent.
    copy.clearCopy(0);
    EXPECT_EQ(nodeNames(network, 0), "A B C");
    EXPECT_EQ(routeText(network, 0), "2:0>1:0 1:1>0:1");

    std::unique_ptr<QMNetwork> cloned(network.clone());
    EXPECT_STREQ(cloned->getClassName(), "QMNetwork");
    EXPECT_EQ(nodeNames(*cloned, 0), "A B C");
}

TEST_F(NetworkTest, ClearCopyDeletesItsNodesRoutesAndOrder)
{
    QMNetwork network(2);
    addNodes(network, 0, "AB");
    addNodes(network, 1, "C");
    addRoutes(network, 0, {{1, 0, 0, 0}});
    network.compile(0, 0);
    network.clearCopy(0);
    EXPECT_EQ(network.getNodeCount(0), 0);
    EXPECT_EQ(network.getRouteCount(0), 0);
    EXPECT_TRUE(network.getNetworkInfo(0).isNull());
    // The nodes go from last to first. The exact list also shows that C in copy 1 was left alone.
    EXPECT_EQ(events.deleted, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(nodeNames(network, 1), "C");
}

TEST_F(NetworkTest, SwapCopiesExchangesNodesRoutesAndOrders)
{
    QMNetwork network(3);
    addNodes(network, 0, "AB");
    addNodes(network, 2, "C");
    addRoutes(network, 0, {{1, 0, 0, 0}});
    // Held here so that it can be compared after the swap: copy 2 must end up with this same order
    // object, not a new one.
    QMSmartPtr<QMNetworkInfo> order = network.compile(0, 0);
    network.swapCopies(0, 2);
    EXPECT_EQ(nodeNames(network, 0), "C");
    EXPECT_EQ(nodeNames(network, 2), "A B");
    EXPECT_EQ(routeText(network, 2), "1:0>0:0");
    EXPECT_EQ(network.getRouteCount(0), 0);
    EXPECT_EQ(network.getNetworkInfo(2), order);
    EXPECT_TRUE(network.getNetworkInfo(0).isNull());
    // Copy 1 exists and 5 does not; both must exist before anything is exchanged.
    network.swapCopies(1, 5); // no such copy: nothing moves
    EXPECT_EQ(nodeNames(network, 1), "");
}

TEST_F(NetworkTest, DeactivationReachesOnlyCompiledCopies)
{
    QMNetwork network(2);
    addNodes(network, 0, "AB");
    addNodes(network, 1, "CD");
    addRoutes(network, 0, {{1, 0, 0, 0}});
    addRoutes(network, 1, {{1, 0, 0, 0}});
    network.setCopyActive(0, true);
    // Without a compiled order the call reaches no node, although A and B are in the list.
    EXPECT_EQ(events.activeCalls, 0); // not compiled yet

    network.compile(0, 0);
    network.setCopyActive(0, true);
    EXPECT_EQ(events.activeCalls, 2);
    EXPECT_TRUE(network.getNode(0, 0)->isActive());
    EXPECT_TRUE(network.getRoute(0, 0)->isActive());

    network.setActive(true);
    EXPECT_TRUE(network.isActive());
    EXPECT_EQ(events.activeCalls, 2); // switching on leaves the copies alone

    network.setActive(false);
    EXPECT_FALSE(network.isActive());
    // Switching off adds two calls, for A and B in copy 0, giving 4. C and D in copy 1 were not
    // compiled; had they been reached, the count would be 6.
    EXPECT_EQ(events.activeCalls, 4);
    EXPECT_FALSE(network.getNode(0, 1)->isActive());
    EXPECT_FALSE(network.getRoute(0, 0)->isActive());
}

TEST_F(NetworkTest, ResetReachesEveryNodeOfEveryCopy)
{
    QMNetwork network(2);
    addNodes(network, 0, "AB");
    addNodes(network, 1, "C");
    network.deleteNodes(0, QMIRange(0, 1, true), false); // holes are skipped
    network.reset();
    // A was deleted, which leaves B in copy 0 and C in copy 1.
    EXPECT_EQ(events.resets, 2);
}

TEST_F(NetworkTest, DestructionDeletesEveryNode)
{
    {
        // The inner block ends the life of the network before the record is read, so the
        // destructor has already run.
        QMNetwork network(2);
        addNodes(network, 0, "AB");
        addNodes(network, 1, "C");
        addRoutes(network, 0, {{0, 0, 1, 0}});
    }
    std::vector<std::string> deleted = events.deleted;
    // Sorted because only the set of deleted nodes is checked here, not their order across copies.
    // Comparing the whole list still catches a node deleted twice or left behind.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"A", "B", "C"}));
}

} // namespace
