/*
 * Builds small networks of nodes and routes, compiles them from a chosen output node, and checks
 * the resulting execution order, slot numbers and feedback flags. The same networks then go
 * through pruning, route repair and automatic connection, with the outcome read back as route text
 * or node ids. Compile results are reached by walking from the output towards its sources, so a
 * node's slot reflects when it was reached and its run position is the reverse of that. Compiling
 * also leaves visited marks on the nodes and stores the info in the network, state that later
 * calls in the same test can observe. Most tests use plain aggregates and shared helpers so that a
 * network fits on a few lines.
 */
#include <gtest/gtest.h>

#include <pthread.h>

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
#include "foundation/QMNodeExecDesc.h"
#include "foundation/QMRange.h"

using namespace quillmere;

namespace {

// Port counts of one node, written as {inputs, outputs}: {0, 3} is a pure source with three output
// ports.
struct Ports {
    int32_t inputs;
    int32_t outputs;
};

// Field order matters because the tests fill this with bare braces: {2, 0, 1, 0} carries output 0
// of node 2 to input 0 of node 1, printed by routeText as 2:0>1:0.
struct RouteIndices {
    int32_t source;
    int32_t output;
    int32_t dest;
    int32_t input;
};

// A network that can take routes as a stored file would give them (unchecked), and that
// notes whether compile had set its flag when it asked for a new info.
class ProbeNetwork : public QMNetwork {
public:
    using QMNetwork::QMNetwork;

    // Compile calls this hook to get its result object, so recording the flag before delegating
    // captures the state in the middle of a compile, which a test cannot see from outside.
    QMSmartPtr<QMNetworkInfo> createNetworkInfo() const override
    {
        compilingSeen.push_back(isCompiling());
        return QMNetwork::createNetworkInfo();
    }

    // Adds straight to the route list instead of going through addRoute, so indices may be
    // negative, past the end or aimed at a hole. Several routes into the same input can be set up
    // this way too.
    void appendUncheckedRoute(int32_t copy, RouteIndices r)
    {
        routeList(copy)->add(new QMNetRoute(r.source, r.output, r.dest, r.input));
    }

    // Mutable because createNetworkInfo is const. One entry is added per call, so the size also
    // tells how often an info was made.
    mutable std::vector<bool> compilingSeen;
};

// Nodes are appended in list order, so on an empty copy element i becomes node i. The route tables
// and expected orders in the tests rely on that numbering.
void addNodes(QMNetwork& network, int32_t copy, const std::vector<Ports>& nodes)
{
    for (const Ports& p : nodes)
        network.addNode(copy, new QMNetNode(p.inputs, p.outputs));
}

// A fatal assertion needs a function returning void, and it leaves only this helper: the calling
// test goes on with the routes added so far. The streamed text names the route that was refused.
void addRoutes(QMNetwork& network, int32_t copy, const std::vector<RouteIndices>& routes)
{
    for (const RouteIndices& r : routes)
        ASSERT_NE(network.addRoute(copy, r.source, r.output, r.dest, r.input, false), nullptr)
            << r.source << ":" << r.output << ">" << r.dest << ":" << r.input;
}

// Descriptor position is run position, so the first element is the node that runs first and the
// output node normally comes last.
std::vector<int32_t> executionOrder(const QMNetworkInfo& info)
{
    std::vector<int32_t> order;
    for (int32_t i = 0; i < info.getExecDescCount(); ++i)
        order.push_back(info.getExecDesc(i)->getNodeIndex());
    return order;
}

// Linear search by node index, since a descriptor's position says when it runs and not which node
// it describes. Returns null for a node the walk did not reach, so callers check before
// dereferencing.
const QMNodeExecDesc* descriptorOf(const QMNetworkInfo& info, int32_t node)
{
    for (int32_t i = 0; i < info.getExecDescCount(); ++i)
        if (info.getExecDesc(i)->getNodeIndex() == node)
            return info.getExecDesc(i);
    return nullptr;
}

// Widens each element to int32_t so that vectors of different element types, such as slots and
// feedback flags, compare against the same kind of expected list. Only stored entries are copied,
// not the default that itemAt gives past the end.
template <class T>
std::vector<int32_t> items(const QMVector<T>& v)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < v.count(); ++i)
        out.push_back(static_cast<int32_t>(v[i]));
    return out;
}

// Routes appear in list order, separated by one space, so a comparison checks the order of the
// routes as well as their ends. A copy without routes gives an empty string.
std::string routeText(const QMNetwork& network, int32_t copy)
{
    std::ostringstream text;
    for (int32_t i = 0; i < network.getRouteCount(copy); ++i) {
        const QMNetRoute* r = network.getRoute(copy, i);
        text << (i > 0 ? " " : "") << r->getSourceNode() << ":" << r->getSourceOutput() << ">" << r->getDestNode()
             << ":" << r->getDestInput();
    }
    return text.str();
}

// Ids stay with a node when its index changes, which lets the pruning tests tell a moved node from
// a replaced one. A hole is reported as 0 to keep the positions aligned.
std::vector<int64_t> nodeIds(const QMNetwork& network, int32_t copy)
{
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < network.getNodeCount(copy); ++i)
        ids.push_back(network.getNode(copy, i) != nullptr ? network.getNode(copy, i)->getId() : 0);
    return ids;
}

// ---- Compiled shapes ------------------------------------------------------------------------

// Per-node expectations are indexed by node; a node absent from the order has none.
struct CompileCase {
    // Becomes part of the test name, so googletest requires it to be unique within the suite and
    // limited to letters, digits and underscores.
    const char* name;
    std::vector<Ports> nodes;
    std::vector<RouteIndices> routes;
    // Where the walk starts; nodes that do not feed it, directly or through others, are left out
    // of the order.
    int32_t outputNode;
    // Node indices from first run to last.
    std::vector<int32_t> order;
    // One slot per output port. Numbers are handed out when a node is reached, so a source with
    // three ports reached second, after a node with one port, owns 1, 2 and 3.
    std::vector<std::vector<int32_t>> outputSlots;
    // Source node for each input port, or -1 when nothing is connected.
    std::vector<std::vector<int32_t>> inputNodes;
    // Slot to read for each input port, or -1. It is the source's slot for the routed output port,
    // which can differ from the source's node index.
    std::vector<std::vector<int32_t>> inputSlots;
    // 1 when the source had already been reached by the time this input was followed, so the input
    // reads the previous block; otherwise 0, also for unconnected inputs.
    std::vector<std::vector<int32_t>> feedbackFlags;
};

class CompileShapes : public ::testing::TestWithParam<CompileCase> {};

// Compares the whole compile result with a table row. Nodes are visited by index, not by run
// position, because the expectations are stored per node.
TEST_P(CompileShapes, OrderSlotsAndFeedbackFollowTheWalkFromTheOutput)
{
    const CompileCase& c = GetParam();
    QMNetwork network(1);
    addNodes(network, 0, c.nodes);
    addRoutes(network, 0, c.routes);

    QMSmartPtr<QMNetworkInfo> info = network.compile(0, c.outputNode);
    ASSERT_FALSE(info.isNull());
    // The returned info is the very object the network stores for that copy, not a clone of it.
    EXPECT_EQ(network.getNetworkInfo(0), info);
    EXPECT_EQ(executionOrder(*info), c.order);

    int32_t outputs = 0;
    for (int32_t node = 0; node < static_cast<int32_t>(c.nodes.size()); ++node) {
        SCOPED_TRACE(node);
        const QMNodeExecDesc* desc = descriptorOf(*info, node);
        // The expected order decides which nodes must have a descriptor, so containsNode and the
        // descriptor search are checked for absent nodes as well as present ones.
        const bool listed = std::find(c.order.begin(), c.order.end(), node) != c.order.end();
        EXPECT_EQ(info->containsNode(node), listed);
        // An unreached node has empty placeholder rows in the table, so the comparisons below must
        // be skipped for it.
        if (!listed) {
            EXPECT_EQ(desc, nullptr);
            continue;
        }
        ASSERT_NE(desc, nullptr);
        outputs += c.nodes[node].outputs;
        EXPECT_EQ(items(desc->getOutputSlots()), c.outputSlots[node]);
        EXPECT_EQ(items(desc->getInputNodes()), c.inputNodes[node]);
        EXPECT_EQ(items(desc->getInputSlots()), c.inputSlots[node]);
        EXPECT_EQ(items(desc->getFeedbackFlags()), c.feedbackFlags[node]);
        // One entry per input port in every per-input vector.
        EXPECT_EQ(desc->getInputPorts().count(), c.nodes[node].inputs);
    }
    // The counter is the sum of output ports over listed nodes only: in ThirdOutputPort it is 1 +
    // 3 = 4, while in UnreachedNodeAbsent the third node adds nothing and it stays 2.
    EXPECT_EQ(info->getCounter(), outputs);
    EXPECT_FALSE(network.isCompiling());
}

// Each descriptor is put in front of the earlier ones as its node is reached. In the diamond the
// walk reaches 0, 1, 3, 2, giving slots 0, 1, 2, 3 in that sequence and the run order 2, 3, 1, 0.
// Node 2 finds node 3 already reached, so its input gets slot 2 with the flag set.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompileShapes,
    ::testing::Values(
        // out <- B <- C: C runs first; slots are numbered in the order nodes are reached.
        CompileCase{"Chain",
                    {{1, 1}, {1, 1}, {1, 1}},
                    {{2, 0, 1, 0}, {1, 0, 0, 0}},
                    0,
                    {2, 1, 0},
                    {{0}, {1}, {2}},
                    {{1}, {2}, {-1}},
                    {{1}, {2}, {-1}},
                    {{0}, {0}, {0}}},
        // out <- B <- out: the back edge into B reads out's previous block.
        CompileCase{"Loop",
                    {{1, 1}, {1, 1}},
                    {{1, 0, 0, 0}, {0, 0, 1, 0}},
                    0,
                    {1, 0},
                    {{0}, {1}},
                    {{1}, {0}},
                    {{1}, {0}},
                    {{0}, {1}}},
        CompileCase{"SelfLoop", {{1, 1}}, {{0, 0, 0, 0}}, 0, {0}, {{0}}, {{0}}, {{0}}, {{1}}},
        // One source into two inputs: listed once, the second input reads the previous block.
        CompileCase{"SameSourceTwice",
                    {{2, 1}, {0, 1}},
                    {{1, 0, 0, 0}, {1, 0, 0, 1}},
                    0,
                    {1, 0},
                    {{0}, {1}},
                    {{1, 1}, {}},
                    {{1, 1}, {}},
                    {{0, 1}, {}}},
        // The flag of input 1 stays at index 1 behind an unconnected input 0.
        CompileCase{"UnconnectedFirstInput",
                    {{2, 1}, {0, 1}},
                    {{1, 0, 0, 1}},
                    0,
                    {1, 0},
                    {{0}, {1}},
                    {{-1, 1}, {}},
                    {{-1, 1}, {}},
                    {{0, 0}, {}}},
        // out reads A (input 0) and B (input 1); both read C. C is reached first through A,
        // so B, whose subtree comes from the higher input, runs before C and reads C's
        // previous block.
        CompileCase{"DiamondSecondPathReadsPreviousBlock",
                    {{2, 1}, {1, 1}, {1, 1}, {0, 1}},
                    {{1, 0, 0, 0}, {2, 0, 0, 1}, {3, 0, 1, 0}, {3, 0, 2, 0}},
                    0,
                    {2, 3, 1, 0},
                    {{0}, {1}, {3}, {2}},
                    {{1, 2}, {3}, {3}, {}},
                    {{1, 3}, {2}, {2}, {}},
                    {{0, 0}, {0}, {1}, {}}},
        // Two independent sources: the higher input's source runs first.
        CompileCase{"HigherInputFirst",
                    {{2, 1}, {0, 1}, {0, 1}},
                    {{1, 0, 0, 0}, {2, 0, 0, 1}},
                    0,
                    {2, 1, 0},
                    {{0}, {1}, {2}},
                    {{1, 2}, {}, {}},
                    {{1, 2}, {}, {}},
                    {{0, 0}, {}, {}}},
        // An input reading the third output port of a source gets that port's slot.
        CompileCase{"ThirdOutputPort",
                    {{1, 1}, {0, 3}},
                    {{1, 2, 0, 0}},
                    0,
                    {1, 0},
                    {{0}, {1, 2, 3}},
                    {{1}, {}},
                    {{3}, {}},
                    {{0}, {}}},
        // Node 2 reads out but nothing reads node 2: not listed.
        CompileCase{"UnreachedNodeAbsent",
                    {{1, 1}, {1, 1}, {1, 1}},
                    {{1, 0, 0, 0}, {0, 0, 2, 0}},
                    0,
                    {1, 0},
                    {{0}, {1}, {}},
                    {{1}, {-1}, {}},
                    {{1}, {-1}, {}},
                    {{0}, {0}, {}}},
        // The output node need not be node 0.
        CompileCase{"OutputAtTheEnd",
                    {{1, 1}, {1, 1}, {1, 1}},
                    {{1, 0, 0, 0}, {0, 0, 2, 0}},
                    2,
                    {1, 0, 2},
                    {{1}, {2}, {0}},
                    {{1}, {-1}, {0}},
                    {{2}, {-1}, {1}},
                    {{0}, {0}, {0}}}),
    [](const ::testing::TestParamInfo<CompileCase>& info) { return std::string(info.param.name); });

// The flag has to be up before the info is requested and down again once compile returns. A size
// of one also shows that a single compile makes a single info.
TEST(NetworkCompiler, CompilingFlagIsSetWhileTheInfoIsMade)
{
    ProbeNetwork network(1);
    addNodes(network, 0, {{1, 1}});
    network.compile(0, 0);
    ASSERT_EQ(network.compilingSeen.size(), 1u);
    EXPECT_TRUE(network.compilingSeen[0]);
    EXPECT_FALSE(network.isCompiling());
}

// Visited marks live on the nodes and outlast a compile, so a new walk must start by clearing
// them. With a stale mark on a node, the walk would take it for one already reached.
TEST(NetworkCompiler, RecompilingClearsTheMarksOfTheLastCompile)
{
    QMNetwork network(1);
    addNodes(network, 0, {{1, 1}, {1, 1}, {1, 1}});
    addRoutes(network, 0, {{2, 0, 1, 0}, {1, 0, 0, 0}});
    network.compile(0, 0);
    EXPECT_TRUE(network.getNode(0, 2)->isVisited());

    // Cutting 2 from 1 leaves node 2 in the network but out of reach of the output, so its old
    // mark is the one that has to disappear.
    ASSERT_TRUE(network.removeRoute(0, 2, 0, 1, 0));
    QMSmartPtr<QMNetworkInfo> info = network.compile(0, 0);
    EXPECT_EQ(executionOrder(*info), (std::vector<int32_t>{1, 0}));
    EXPECT_FALSE(network.getNode(0, 2)->isVisited());
    EXPECT_TRUE(network.getNode(0, 1)->isVisited());
}

TEST(NetworkCompiler, MissingOutputNodeOrCopyGivesAnEmptyOrder)
{
    QMNetwork network(1);
    addNodes(network, 0, {{1, 1}, {1, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}});
    // With two nodes, 2 is the first index past the end; -1 and 100 cover below and far beyond the
    // range. Each still yields a stored info, just one without descriptors.
    for (int32_t outputNode : {2, -1, 100}) {
        QMSmartPtr<QMNetworkInfo> info = network.compile(0, outputNode);
        ASSERT_FALSE(info.isNull());
        EXPECT_EQ(info->getExecDescCount(), 0);
        EXPECT_EQ(info->getCounter(), 0);
        EXPECT_EQ(network.getNetworkInfo(0), info);
    }
    // A hole as output node.
    network.deleteNodes(0, QMIRange(0, 1, true), false);
    EXPECT_EQ(network.compile(0, 0)->getExecDescCount(), 0);

    // A copy that does not exist: an empty answer that is stored nowhere.
    QMSmartPtr<QMNetworkInfo> none = network.compile(1, 0);
    // A caller gets an object even for a copy index the network lacks, so it can read a count of
    // zero without a null check.
    ASSERT_FALSE(none.isNull());
    EXPECT_EQ(none->getExecDescCount(), 0);
    EXPECT_TRUE(network.getNetworkInfo(1).isNull());
    EXPECT_FALSE(network.isCompiling());
}

// A route whose source is a hole or an index past the list must not stop the walk or shift the
// entries of other inputs. Only the input it leads to reads as unconnected.
TEST(NetworkCompiler, RoutesFromMissingNodesCountAsUnconnected)
{
    ProbeNetwork network(1);
    addNodes(network, 0, {{3, 1}, {0, 1}, {0, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}});
    // Leaves an empty place at index 2 instead of closing the gap, so the route added next points
    // at a node that is gone.
    network.deleteNodes(0, QMIRange(2, 1, true), false);
    network.appendUncheckedRoute(0, {2, 0, 0, 1}); // from the hole
    network.appendUncheckedRoute(0, {9, 0, 0, 2}); // from past the list

    QMSmartPtr<QMNetworkInfo> info = network.compile(0, 0);
    EXPECT_EQ(executionOrder(*info), (std::vector<int32_t>{1, 0}));
    const QMNodeExecDesc* out = descriptorOf(*info, 0);
    ASSERT_NE(out, nullptr);
    // All three inputs keep an entry, so position still equals input port: input 0 reads node 1,
    // and inputs 1 and 2 hold -1.
    EXPECT_EQ(items(out->getInputNodes()), (std::vector<int32_t>{1, -1, -1}));
    EXPECT_EQ(items(out->getInputPorts()), (std::vector<int32_t>{0, -1, -1}));
    EXPECT_EQ(items(out->getInputSlots()), (std::vector<int32_t>{1, -1, -1}));
    EXPECT_EQ(items(out->getFeedbackFlags()), (std::vector<int32_t>{0, 0, 0}));
}

TEST(NetworkCompiler, AnOutputPortPastTheSourcesPortsResolvesToNoSlot)
{
    // The source lost an output after the route was made (a file can also say so).
    QMNetwork network(1);
    addNodes(network, 0, {{1, 1}, {0, 2}});
    addRoutes(network, 0, {{1, 1, 0, 0}});
    // Shrinks the source from two outputs to one while the route into node 0 still names output 1,
    // so the port index is now equal to the port count.
    network.getNode(0, 1)->setPortCount(QMNetNode::kOutputPort, 1);
    QMSmartPtr<QMNetworkInfo> info = network.compile(0, 0);
    const QMNodeExecDesc* out = descriptorOf(*info, 0);
    ASSERT_NE(out, nullptr);
    // The source node is still recorded and still gets compiled; only the slot lookup fails,
    // giving -1 instead of a slot belonging to some other port.
    EXPECT_EQ(items(out->getInputNodes()), (std::vector<int32_t>{1}));
    EXPECT_EQ(items(out->getInputSlots()), (std::vector<int32_t>{-1}));
}

// ---- Deep networks ---------------------------------------------------------------------------

// Runs work on a thread whose stack is far too small for one frame per node of a long
// chain, so a walk that recursed per node would crash here instead of passing by luck.
template <class Work>
void runOnSmallStack(Work& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 256 KiB shared by 10000 nodes is about 26 bytes per node, less than a call frame needs.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
    // the work object through the context argument.
    auto entry = [](void* context) -> void* {
        (*static_cast<Work*>(context))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, &work), 0);
    // Joining before returning is what keeps the caller's work object, and the locals it captured
    // by reference, alive while the thread uses them. It also makes the results visible to the
    // caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Holds one straight chain long enough to exhaust the small stack if a walk recursed. The fixture
// is rebuilt for each test, so routes added or nodes pruned in one do not reach the next.
class DeepChain : public ::testing::Test {
protected:
    static constexpr int32_t kLength = 10000;

    // Node i + 1 feeds node i; node 0 is the output.
    void SetUp() override
    {
        std::vector<Ports> nodes(kLength, Ports{1, 1});
        addNodes(network, 0, nodes);
        std::vector<RouteIndices> routes;
        for (int32_t i = 0; i + 1 < kLength; ++i)
            routes.push_back({i + 1, 0, i, 0});
        addRoutes(network, 0, routes);
    }

    // A single copy, index 0.
    QMNetwork network{1};
};

TEST_F(DeepChain, CompilesWithoutRecursion)
{
    // Declared outside the lambda so the result outlives the worker thread and all assertions run
    // on the test's own thread.
    QMSmartPtr<QMNetworkInfo> info;
    auto work = [&] { info = network.compile(0, 0); };
    runOnSmallStack(work);
    ASSERT_FALSE(info.isNull());
    ASSERT_EQ(info->getExecDescCount(), kLength);
    EXPECT_EQ(info->getCounter(), kLength);
    // Reached in index order, so node i owns slot i and runs at position kLength - 1 - i.
    for (int32_t i = 0; i < kLength; ++i) {
        const QMNodeExecDesc* desc = info->getExecDesc(kLength - 1 - i);
        ASSERT_EQ(desc->getNodeIndex(), i);
        ASSERT_EQ(desc->getOutputSlots().itemAt(0), i);
        // Node 9999 has no source, so its input slot is -1; any other node reads the slot of the
        // node one index higher.
        ASSERT_EQ(desc->getInputSlots().itemAt(0), i + 1 < kLength ? i + 1 : -1);
        ASSERT_EQ(desc->getFeedbackFlags().itemAt(0), 0);
    }
}

// Routes node 0's output into the free input of the far end. The walk comes back to node 0 only
// after passing the whole chain, so that last input is the one place where an already reached
// source turns up.
TEST_F(DeepChain, ClosingTheChainIntoALoopFlagsOnlyTheBackEdge)
{
    ASSERT_NE(network.addRoute(0, 0, 0, kLength - 1, 0, false), nullptr);
    QMSmartPtr<QMNetworkInfo> info = network.compile(0, 0);
    ASSERT_EQ(info->getExecDescCount(), kLength);
    // The node reached last runs first, so position 0 holds the far end of the chain, which owns
    // the back edge.
    const QMNodeExecDesc* last = info->getExecDesc(0);
    EXPECT_EQ(last->getNodeIndex(), kLength - 1);
    EXPECT_EQ(last->getFeedbackFlags().itemAt(0), 1);
    // Slot 0 belongs to the output node, the first one reached.
    EXPECT_EQ(last->getInputSlots().itemAt(0), 0);
    int32_t flagged = 0;
    for (int32_t i = 0; i < kLength; ++i)
        flagged += info->getExecDesc(i)->getFeedbackFlags().itemAt(0);
    EXPECT_EQ(flagged, 1);
}

// Pruning walks the network as compiling does, so it too must cope with the small stack. The first
// prune starts at the output and must remove nothing.
TEST_F(DeepChain, PruningKeepsEveryReachableNode)
{
    auto work = [&] { network.pruneUnreachable(0, 0); };
    runOnSmallStack(work);
    EXPECT_EQ(network.getNodeCount(0), kLength);
    EXPECT_EQ(network.getRouteCount(0), kLength - 1);
    // From the middle only the upper half is reachable.
    network.pruneUnreachable(0, kLength / 2);
    EXPECT_EQ(network.getNodeCount(0), kLength / 2);
    // Nodes 5000 to 9999 remain, 5000 in all, joined by 4999 routes. The route from 5000 to 4999
    // goes with its deleted destination.
    EXPECT_EQ(network.getRouteCount(0), kLength / 2 - 1);
}

// ---- Checksum and stored orders ---------------------------------------------------------------

TEST(NetworkCompiler, ChecksumSumsTheRoutesOfEveryCopy)
{
    QMNetwork network(2);
    addNodes(network, 0, {{1, 1}, {1, 1}, {1, 1}});
    addNodes(network, 1, {{2, 2}, {2, 2}});
    addRoutes(network, 0, {{2, 0, 1, 0}, {1, 0, 0, 0}});
    addRoutes(network, 1, {{1, 1, 0, 1}});
    // (2+0+1+0) + (1+0+0+0) + (1+1+0+1)
    EXPECT_EQ(network.computeStructureChecksum(), 7);
    QMSmartPtr<QMNetworkInfo> info = network.compile(0, 0);
    // Compiling copy 0 still records the sum over the whole network: copy 0 gives 3 + 1 and copy 1
    // gives 3.
    EXPECT_EQ(info->getChecksum(), 7);

    // Stored when compiled; later edits do not touch it.
    network.removeRoute(0, 2, 0, 1, 0);
    EXPECT_EQ(network.computeStructureChecksum(), 4);
    EXPECT_EQ(info->getChecksum(), 7);
}

TEST(NetworkCompiler, ChecksumWrapsAt32Bits)
{
    QMNetwork network(1);
    // The huge output count only makes port 2000000000 a valid port to route from; no compile
    // happens here, so no slots are handed out for it.
    addNodes(network, 0, {{2, 1}, {0, 2100000000}});
    addRoutes(network, 0, {{1, 2000000000, 0, 0}, {1, 2000000000, 0, 1}});
    // 2 * (1 + 2000000000) + 1 = 4000000003, less 2^32.
    EXPECT_EQ(network.computeStructureChecksum(), -294967293);
}

// Storing an info clones it, whereas compile stores the object it returns. The test follows both
// through a recompile to show that neither an edit nor a new compile changes an order someone
// still holds.
TEST(NetworkCompiler, StoredOrdersAreClonesAndOldOrdersOutliveRecompiles)
{
    QMNetwork network(2);
    addNodes(network, 0, {{1, 1}, {1, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}});
    QMSmartPtr<QMNetworkInfo> first = network.compile(0, 0);

    // Copy 1 has no nodes of its own; an order compiled from copy 0 can still be stored for it.
    network.storeNetworkInfo(1, first);
    QMSmartPtr<QMNetworkInfo> stored = network.getNetworkInfo(1);
    ASSERT_FALSE(stored.isNull());
    EXPECT_NE(stored, first);
    EXPECT_EQ(executionOrder(*stored), executionOrder(*first));
    EXPECT_EQ(stored->getChecksum(), first->getChecksum());
    EXPECT_EQ(stored->getCounter(), first->getCounter());
    // The descriptors are cloned too, so changing one in the stored info would not reach the
    // original.
    EXPECT_NE(stored->getExecDesc(0), first->getExecDesc(0));

    // A renderer holding the old order keeps it intact while a new one replaces it.
    network.removeRoute(0, 1, 0, 0, 0);
    QMSmartPtr<QMNetworkInfo> second = network.compile(0, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(executionOrder(*first), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(executionOrder(*second), (std::vector<int32_t>{0}));
    // The recompile made the network drop its reference, so only the local pointer still holds the
    // old info.
    EXPECT_EQ(first.useCount(), 1);

    network.clearNetworkInfo(0);
    EXPECT_TRUE(network.getNetworkInfo(0).isNull());
    // Storing a null pointer empties the entry, with the same visible result as clearNetworkInfo.
    network.storeNetworkInfo(1, QMSmartPtr<QMNetworkInfo>());
    EXPECT_TRUE(network.getNetworkInfo(1).isNull());
}

// ---- The compiled records --------------------------------------------------------------------

TEST(QMNetworkInfo, DescriptorsGoToTheFrontAndCopiesAreDeep)
{
    QMNetworkInfo info;
    EXPECT_STREQ(info.getClassName(), "QMNetworkInfo");
    QMNodeExecDesc* a = info.addExecDesc();
    a->setNodeIndex(4);
    QMNodeExecDesc* b = info.addExecDesc();
    b->setNodeIndex(9);
    // Allocation hands out consecutive numbers starting at 0 and leaves the counter alone: two
    // slots are taken here, yet the counter ends at 2 + 3 = 5 from the explicit additions.
    b->getOutputSlots().add(info.allocOutputSlot());
    b->getOutputSlots().add(info.allocOutputSlot());
    info.addToCounter(2);
    info.addToCounter(3);
    info.setChecksum(-12);

    EXPECT_EQ(info.getExecDescCount(), 2);
    // The descriptor added last is at index 0. Compile depends on this to turn its
    // output-to-source walk into a source-to-output run order.
    EXPECT_EQ(info.getExecDesc(0), b);
    EXPECT_EQ(info.getExecDesc(1), a);
    // An index outside the list gives null at either end.
    EXPECT_EQ(info.getExecDesc(2), nullptr);
    EXPECT_EQ(info.getExecDesc(-1), nullptr);
    EXPECT_TRUE(info.containsNode(4));
    EXPECT_FALSE(info.containsNode(5));
    EXPECT_EQ(info.getCounter(), 5);
    EXPECT_EQ(items(b->getOutputSlots()), (std::vector<int32_t>{0, 1}));

    // clone returns a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<QMNetworkInfo> copy(info.clone());
    EXPECT_NE(copy->getId(), info.getId());
    EXPECT_EQ(copy->getChecksum(), -12);
    EXPECT_EQ(copy->getCounter(), 5);
    ASSERT_EQ(copy->getExecDescCount(), 2);
    EXPECT_NE(copy->getExecDesc(0), b);
    EXPECT_EQ(copy->getExecDesc(0)->getNodeIndex(), 9);
    EXPECT_EQ(items(copy->getExecDesc(0)->getOutputSlots()), (std::vector<int32_t>{0, 1}));
    // The copy numbers slots from 0 again; the original goes on.
    EXPECT_EQ(copy->allocOutputSlot(), 0);
    EXPECT_EQ(info.allocOutputSlot(), 2);
    copy->getExecDesc(0)->setNodeIndex(1);
    EXPECT_EQ(b->getNodeIndex(), 9);
}

// Reading past the end of a descriptor's vectors yields a default: -1, meaning no slot, for slots
// and 0 for feedback flags. A clone must carry those defaults along with the contents, and share
// no storage with its source.
TEST(QMNodeExecDesc, DefaultsAndDeepCopies)
{
    QMNodeExecDesc desc;
    EXPECT_STREQ(desc.getClassName(), "QMNodeExecDesc");
    EXPECT_EQ(desc.getNodeIndex(), -1);
    EXPECT_EQ(desc.getInputSlots().itemAt(3), -1);
    EXPECT_EQ(desc.getOutputSlots().itemAt(3), -1);
    EXPECT_EQ(desc.getFeedbackFlags().itemAt(3), 0);

    desc.setNodeIndex(2);
    desc.getInputNodes().add(5);
    desc.getInputPorts().add(1);
    desc.getInputSlots().add(7);
    desc.getFeedbackFlags().add(1);
    desc.getOutputSlots().add(3);
    std::unique_ptr<QMNodeExecDesc> copy(desc.clone());
    EXPECT_NE(copy->getId(), desc.getId());
    EXPECT_EQ(copy->getNodeIndex(), 2);
    EXPECT_EQ(items(copy->getInputNodes()), std::vector<int32_t>{5});
    EXPECT_EQ(items(copy->getInputPorts()), std::vector<int32_t>{1});
    EXPECT_EQ(items(copy->getInputSlots()), std::vector<int32_t>{7});
    EXPECT_EQ(items(copy->getFeedbackFlags()), std::vector<int32_t>{1});
    EXPECT_EQ(items(copy->getOutputSlots()), std::vector<int32_t>{3});
    EXPECT_EQ(copy->getInputSlots().itemAt(1), -1); // defaults come along
    // Writing through the copy and then reading the original shows that the vectors are separate.
    copy->getInputSlots()[0] = 8;
    EXPECT_EQ(desc.getInputSlots()[0], 7);
}

// ---- Pruning -------------------------------------------------------------------------------

TEST(NetworkPrune, DeletesUnreachableNodesAndCompacts)
{
    // out(0) <- A(1) <- C(3); B(2) and D(4) reach nothing; D reads out and B.
    QMNetwork network(1);
    addNodes(network, 0, {{2, 1}, {1, 1}, {0, 1}, {0, 1}, {2, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}, {3, 0, 1, 0}, {0, 0, 4, 0}, {2, 0, 4, 1}});
    // Taken before pruning because indices shift: node 3 ends up at index 2 and only its id still
    // identifies it.
    const std::vector<int64_t> before = nodeIds(network, 0);

    network.pruneUnreachable(0, 0);
    // C moved into the hole B left.
    EXPECT_EQ(nodeIds(network, 0), (std::vector<int64_t>{before[0], before[1], before[3]}));
    EXPECT_EQ(routeText(network, 0), "1:0>0:0 2:0>1:0");
}

TEST(NetworkPrune, NodesCutOffSinceTheLastCompileArePruned)
{
    QMNetwork network(1);
    addNodes(network, 0, {{1, 1}, {1, 1}, {1, 1}});
    addRoutes(network, 0, {{2, 0, 1, 0}, {1, 0, 0, 0}});
    network.compile(0, 0); // marks all three
    ASSERT_TRUE(network.removeRoute(0, 2, 0, 1, 0));

    // Pruning must do its own fresh walk here. Relying on the marks left by the compile would keep
    // node 2, although its only route is gone.
    const std::vector<int64_t> before = nodeIds(network, 0);
    network.pruneUnreachable(0, 0);
    EXPECT_EQ(nodeIds(network, 0), (std::vector<int64_t>{before[0], before[1]}));
}

TEST(NetworkPrune, AStartThatNamesNoNodeChangesNothing)
{
    QMNetwork network(1);
    addNodes(network, 0, {{1, 1}, {1, 1}, {1, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}});
    network.deleteNodes(0, QMIRange(2, 1, true), false);
    const std::vector<int64_t> before = nodeIds(network, 0);
    // Covers a negative index, the hole at 2, the first index past the three nodes, and one far
    // beyond. A start that reaches nothing must not be read as permission to delete everything, so
    // ids and routes stay as they were.
    for (int32_t start : {-1, 2, 3, 50}) {
        network.pruneUnreachable(0, start);
        EXPECT_EQ(nodeIds(network, 0), before) << start;
        EXPECT_EQ(routeText(network, 0), "1:0>0:0");
    }
}

// ---- Repairing routes --------------------------------------------------------------------------

struct RepairCase {
    const char* name;
    RouteIndices route;
    // When set, out-of-range indices are folded into range by the node or port count; when clear,
    // a route with such an index is dropped.
    bool wrap;
    const char* result; // empty when the route is dropped
};

class RepairRoutes : public ::testing::TestWithParam<RepairCase> {};

// Each case repairs a single route, so an empty text means it was dropped and anything else shows
// the ends it was given.
TEST_P(RepairRoutes, KeepsFoldsOrDropsEachRoute)
{
    // Five nodes: 0 to 3 with 2 inputs and 3 outputs, node 4 without ports.
    ProbeNetwork network(1);
    addNodes(network, 0, {{2, 3}, {2, 3}, {2, 3}, {2, 3}, {0, 0}});
    const RepairCase& c = GetParam();
    network.appendUncheckedRoute(0, c.route);
    network.repairRoutes(0, c.wrap);
    EXPECT_EQ(routeText(network, 0), c.result);
}

// Folding gives a result from 0 up to count - 1 even for negative values: with five nodes 12
// becomes 2 and -2 becomes 3; with three outputs 4 becomes 1 and -1 becomes 2. Nodes fold before
// ports are judged, so source -1 becomes node 4, which has no outputs, and the route is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, RepairRoutes,
                         ::testing::Values(RepairCase{"GoodStays", {1, 2, 0, 1}, false, "1:2>0:1"},
                                           RepairCase{"NodeSevenOfFiveIsTwo", {7, 0, 0, 0}, true, "2:0>0:0"},
                                           RepairCase{"NodeSevenDroppedWithoutWrap", {7, 0, 0, 0}, false, ""},
                                           RepairCase{"DestTwelveOfFiveIsTwo", {0, 0, 12, 1}, true, "0:0>2:1"},
                                           RepairCase{"NegativeNodeFolds", {-2, 0, 0, 0}, true, "3:0>0:0"},
                                           RepairCase{"PortsFold", {1, 4, 0, 3}, true, "1:1>0:1"},
                                           RepairCase{"PortsDroppedWithoutWrap", {1, 4, 0, 3}, false, ""},
                                           RepairCase{"NegativePortsFold", {1, -1, 0, -1}, true, "1:2>0:1"},
                                           RepairCase{"NegativePortDroppedWithoutWrap", {1, -1, 0, 0}, false, ""},
                                           RepairCase{"SourceWithoutOutputs", {4, 0, 0, 0}, true, ""},
                                           RepairCase{"DestWithoutInputs", {0, 0, 4, 0}, true, ""},
                                           RepairCase{"FoldedOntoNodeWithoutPorts", {-1, 0, 0, 0}, true, ""}),
                         [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

// An input can have one source, so among routes sharing a destination node and port the one latest
// in the list wins. Survivors keep their relative order.
TEST(NetworkRepair, OnlyTheLastRouteIntoAnInputIsKept)
{
    ProbeNetwork network(1);
    addNodes(network, 0, {{2, 2}, {2, 2}, {2, 2}});
    network.appendUncheckedRoute(0, {1, 0, 0, 0});
    network.appendUncheckedRoute(0, {2, 1, 0, 1});
    network.appendUncheckedRoute(0, {2, 0, 0, 0});
    network.appendUncheckedRoute(0, {1, 1, 0, 0});
    network.repairRoutes(0, false);
    // Input 0 of node 0 was claimed three times and the last claim, from 1:1, stays. The lone
    // route into input 1 is untouched and remains ahead of it.
    EXPECT_EQ(routeText(network, 0), "2:1>0:1 1:1>0:0");

    // A later route folded into an input still wins over an earlier one already there.
    network.appendUncheckedRoute(0, {5, 0, 3, 1}); // becomes 2:0>0:1
    network.repairRoutes(0, true);
    // With three nodes, source 5 folds to 2 and destination 3 to 0. Duplicates are therefore
    // judged by the folded ends, and the earlier 2:1>0:1 gives way.
    EXPECT_EQ(routeText(network, 0), "1:1>0:0 2:0>0:1");
}

TEST(NetworkRepair, HolesAndEmptyCopiesLoseTheirRoutes)
{
    ProbeNetwork network(2);
    // No nodes: nothing to fold into, so every route is bad (and nothing divides by zero).
    network.appendUncheckedRoute(1, {0, 0, 0, 0});
    network.appendUncheckedRoute(1, {3, 0, 1, 0});
    network.repairRoutes(1, true);
    EXPECT_EQ(network.getRouteCount(1), 0);

    addNodes(network, 0, {{1, 1}, {1, 1}, {1, 1}});
    // Empties index 1 while nodes 0 and 2 keep their places, so folding still works with a count
    // of three.
    network.deleteNodes(0, QMIRange(1, 1, true), false);
    network.appendUncheckedRoute(0, {1, 0, 0, 0}); // from the hole
    network.appendUncheckedRoute(0, {4, 0, 2, 0}); // folds onto the hole
    network.appendUncheckedRoute(0, {3, 0, 2, 0}); // folds onto node 0
    network.repairRoutes(0, true);
    // Source 4 folds to 1, the hole, and is dropped; source 3 folds to 0 and survives. Folding
    // makes an index fit the range but does not prove that a node is there.
    EXPECT_EQ(routeText(network, 0), "0:0>2:0");
}

// ---- Connecting unreached nodes ------------------------------------------------------------------

TEST(NetworkConnect, WiresUnreachedNodesUntilEveryNodeIsReached)
{
    // out(0) with 2 inputs <- A(1); B(2) and C(3) unreached.
    QMNetwork network(1);
    addNodes(network, 0, {{2, 1}, {1, 1}, {1, 1}, {0, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}});
    // The last argument is the number of nodes that must be in the order for the call to answer
    // true.
    EXPECT_TRUE(network.connectUnusedNodes(0, 0, 4));
    // First C (highest) into A's free input (A runs before out); then B into out's input 1.
    EXPECT_EQ(routeText(network, 0), "1:0>0:0 3:0>1:0 2:0>0:1");
    // The stored info already includes the last route added, so the caller need not compile again.
    QMSmartPtr<QMNetworkInfo> info = network.getNetworkInfo(0);
    ASSERT_FALSE(info.isNull());
    EXPECT_EQ(info->getExecDescCount(), 4);
}

// The minimum is a stopping point, not just a check: node 2 stays unconnected because three
// reached nodes are enough, even though input 1 of node 0 is free.
TEST(NetworkConnect, StopsAsSoonAsEnoughNodesAreReached)
{
    QMNetwork network(1);
    addNodes(network, 0, {{2, 1}, {1, 1}, {1, 1}, {0, 1}});
    addRoutes(network, 0, {{1, 0, 0, 0}});
    EXPECT_TRUE(network.connectUnusedNodes(0, 0, 3));
    EXPECT_EQ(routeText(network, 0), "1:0>0:0 3:0>1:0");
    // Already reached: nothing added.
    EXPECT_TRUE(network.connectUnusedNodes(0, 0, 2));
    EXPECT_EQ(routeText(network, 0), "1:0>0:0 3:0>1:0");
}

TEST(NetworkConnect, AnswersFalseWhenItCannotReachTheMinimum)
{
    {
        SCOPED_TRACE("fewer nodes than asked for: not even compiled");
        QMNetwork network(1);
        addNodes(network, 0, {{1, 1}, {1, 1}});
        EXPECT_FALSE(network.connectUnusedNodes(0, 0, 3));
        // The node count is compared first, so the call returns without storing an info.
        EXPECT_TRUE(network.getNetworkInfo(0).isNull());
    }
    {
        SCOPED_TRACE("no free input left in the order");
        QMNetwork network(1);
        addNodes(network, 0, {{1, 1}, {0, 1}, {0, 1}});
        addRoutes(network, 0, {{1, 0, 0, 0}});
        // The only input in the order is already taken and node 1 has none, so node 2 has nowhere
        // to go. The existing route is left alone.
        EXPECT_FALSE(network.connectUnusedNodes(0, 0, 3));
        EXPECT_EQ(routeText(network, 0), "1:0>0:0");
    }
    {
        SCOPED_TRACE("the highest unreached node has no output");
        QMNetwork network(1);
        addNodes(network, 0, {{2, 1}, {0, 1}, {0, 0}});
        // The attempt ends at node 2, the highest unreached one, instead of moving on to node 1,
        // which does have an output and could have been wired.
        EXPECT_FALSE(network.connectUnusedNodes(0, 0, 3));
        EXPECT_EQ(network.getRouteCount(0), 0);
    }
}

// Candidates are taken from the highest index down, so the hole at 2 would come first if it
// counted. Skipping it lets node 1 be connected and the minimum of two be met.
TEST(NetworkConnect, HolesAreNotCandidates)
{
    QMNetwork network(1);
    addNodes(network, 0, {{2, 1}, {0, 1}, {0, 1}});
    network.deleteNodes(0, QMIRange(2, 1, true), false);
    EXPECT_TRUE(network.connectUnusedNodes(0, 0, 2));
    EXPECT_EQ(routeText(network, 0), "1:0>0:0");
}

} // namespace
