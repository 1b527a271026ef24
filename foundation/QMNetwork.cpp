/*
 * Keeps parallel copies of a signal graph, each made of a node list, a route list and the info of
 * its last compile, all found under the same copy number. Routes name nodes by index, so edits
 * that move or delete nodes also renumber or drop routes, and a null entry in a node list is a
 * hole that keeps the other indices in place. compile walks backwards from an output node:
 * buildExecOrder records the order and the output slots, then resolveExecInputs turns each input
 * into a slot. Editing does not refresh the stored info; a new compile does.
 */
#include "foundation/QMNetwork.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/QMRange.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetRoute.h"
#include "foundation/QMNetworkInfo.h"
#include "foundation/QMNodeExecDesc.h"

namespace quillmere {

namespace {

// Folds value periodically into 0 … count - 1; count must be above 0. Computed in 64 bits
// so that negative values and counts near the int32 limit cannot overflow.
int32_t wrapIndex(int32_t value, int32_t count)
{
    // The remainder of a negative value is negative in C++, so count is added and the remainder
    // taken again. With count 4, -1 gives -1 + 4 = 3, and 9 gives 1 + 4 = 5, then 1. A value
    // already in range comes back unchanged, which lets callers wrap both ends of a route when
    // only one is wrong.
    const int64_t n = count;
    return static_cast<int32_t>(((static_cast<int64_t>(value) % n) + n) % n);
}

// A count of 0 refuses every port; setNode relies on this to drop all routes of a removed node.
bool portFits(int32_t port, int32_t count)
{
    return port >= 0 && port < count;
}

// Null stands both for an index outside the list and for a hole, so callers need one test for the
// two cases.
QMNetNode* nodeAt(const QMVector<QMNetNode*>& nodes, int32_t index)
{
    if (index < 0 || index >= nodes.count())
        return nullptr;
    return nodes[index];
}

// Clears the compiling flag however compile leaves.
class CompilingScope {
public:
    // Inside the body the name flag means the parameter, which refers to the same bool as the
    // member. Scopes do not nest: the end of an inner one would clear the flag while the outer one
    // still lives.
    explicit CompilingScope(bool& flag) : flag(flag) { flag = true; }
    ~CompilingScope() { flag = false; }
    CompilingScope(const CompilingScope&) = delete;
    CompilingScope& operator=(const CompilingScope&) = delete;

private:
    bool& flag;
};

} // namespace

QMNetwork::QMNetwork(int32_t count)
    : copyCount(count > 0 ? count : 0)
{
    // Lets itemAt answer with an empty pointer for a copy number outside the list, so the lookup
    // in setCopyActive has a defined result.
    infos.setDefaultItem(QMSmartPtr<QMNetworkInfo>());
    for (int32_t i = 0; i < copyCount; ++i) {
        nodeLists.add(new QMVector<QMNetNode*>());
        routeLists.add(new QMVector<QMNetRoute*>());
        infos.add(QMSmartPtr<QMNetworkInfo>());
    }
}

// The new network starts uncompiled: its infos are empty, and compile must run on a copy before
// getNetworkInfo returns anything for it.
QMNetwork::QMNetwork(const QMNetwork& other)
    : QMObject(other), copyCount(other.copyCount)
{
    infos.setDefaultItem(QMSmartPtr<QMNetworkInfo>());
    for (int32_t i = 0; i < copyCount; ++i) {
        // Holes are copied as null entries, because dropping one would shift the later nodes away
        // from the indices their routes name. Null routes can be left out, since nothing refers to
        // a route by its position.
        auto* nodes = new QMVector<QMNetNode*>();
        nodeLists.add(nodes);
        auto* routes = new QMVector<QMNetRoute*>();
        routeLists.add(routes);
        infos.add(QMSmartPtr<QMNetworkInfo>());
        // Through clone, so operators copy themselves with their own state.
        for (QMNetNode* node : *other.nodeLists[i])
            nodes->add(node != nullptr ? node->clone() : nullptr);
        for (QMNetRoute* route : *other.routeLists[i])
            if (route != nullptr)
                routes->add(route->clone());
    }
}

// The network owns the nodes, the routes and the list objects holding them. Deleting a hole is
// harmless, as delete on null does nothing.
QMNetwork::~QMNetwork()
{
    for (int32_t i = 0; i < copyCount; ++i) {
        QMVector<QMNetNode*>* nodes = nodeLists[i];
        for (int j = nodes->count() - 1; j >= 0; --j)
            delete (*nodes)[j];
        delete nodes;
        QMVector<QMNetRoute*>* routes = routeLists[i];
        for (int j = routes->count() - 1; j >= 0; --j)
            delete (*routes)[j];
        delete routes;
    }
}

QMNetwork* QMNetwork::clone() const
{
    return new QMNetwork(*this);
}

QMVector<QMNetNode*>* QMNetwork::nodeList(int32_t copy) const
{
    if (copy < 0 || copy >= copyCount)
        return nullptr;
    return nodeLists[copy];
}

QMVector<QMNetRoute*>* QMNetwork::routeList(int32_t copy) const
{
    if (copy < 0 || copy >= copyCount)
        return nullptr;
    return routeLists[copy];
}

// Every later route moves down by one, so loops that call this while scanning run from the end
// towards 0; a forward scan would skip the route after each deleted one. The pointer is taken out
// of the list before the route is freed.
void QMNetwork::deleteRouteAt(QMVector<QMNetRoute*>& routes, int index)
{
    QMNetRoute* route = routes[index];
    routes.removeAt(index);
    delete route;
}

void QMNetwork::reset()
{
    for (int32_t i = 0; i < copyCount; ++i) {
        for (QMNetNode* node : *nodeLists[i])
            if (node != nullptr)
                node->reset();
        for (QMNetRoute* route : *routeLists[i])
            if (route != nullptr)
                route->reset();
    }
}

// Only switching off is passed down to the nodes and routes. Switching on changes just the
// network's own state, and the contents of a copy are activated through setCopyActive.
void QMNetwork::setActive(bool state)
{
    if (!state)
        for (int32_t i = 0; i < copyCount; ++i)
            setCopyActive(i, false);
    QMObject::setActive(state);
}

// Does nothing for a copy without stored info, so a copy must be compiled, or given an info with
// storeNetworkInfo, before its nodes and routes can change state. This holds for switching off as
// well.
void QMNetwork::setCopyActive(int32_t copy, bool state)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr || infos.itemAt(copy).isNull())
        return;
    for (int i = nodes->count() - 1; i >= 0; --i)
        if ((*nodes)[i] != nullptr)
            (*nodes)[i]->setActive(state);
    QMVector<QMNetRoute*>& routes = *routeLists[copy];
    for (int i = routes.count() - 1; i >= 0; --i)
        if (routes[i] != nullptr)
            routes[i]->setActive(state);
}

// Puts a node, or a hole when node is null, at index; the list then owns it and the node it
// replaces is deleted. Routes survive only where their ports still exist on the new node.
void QMNetwork::setNode(int32_t copy, int32_t index, QMNetNode* node)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr || index < 0)
        return;
    // An index at or past the end appends, so the node lands at the current count and not at the
    // index asked for: index 9 in a list of 3 stores it at 3.
    if (index >= nodes->count()) {
        nodes->add(node);
        return;
    }
    QMNetNode* old = (*nodes)[index];
    (*nodes)[index] = node;
    // Storing the node already held must not free it under the list.
    if (old != node)
        delete old;

    // A null node counts as having no ports, which drops each route touching the index. Replacing
    // a node of 3 inputs with one of 2 drops the route into input 2 and keeps those into inputs 0
    // and 1.
    const int32_t outputs = node != nullptr ? node->getOutputCount() : 0;
    const int32_t inputs = node != nullptr ? node->getInputCount() : 0;
    QMVector<QMNetRoute*>& routes = *routeLists[copy];
    for (int i = routes.count() - 1; i >= 0; --i) {
        const QMNetRoute* route = routes[i];
        const bool sourceGone = route->getSourceNode() == index && !portFits(route->getSourceOutput(), outputs);
        const bool destGone = route->getDestNode() == index && !portFits(route->getDestInput(), inputs);
        if (sourceGone || destGone)
            deleteRouteAt(routes, i);
    }
}

void QMNetwork::addNode(int32_t copy, QMNetNode* node)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr || node == nullptr)
        return;
    nodes->add(node);
}

// Adds a route and returns it, still owned by the network, or null when it cannot be made. All
// checks come before the list is changed, so a refused call leaves the route that fed the input in
// place. A node may feed itself; compile then marks that input as feedback.
QMNetRoute* QMNetwork::addRoute(int32_t copy, int32_t sourceNode, int32_t sourceOutput, int32_t destNode,
                                int32_t destInput, bool wrap)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr)
        return nullptr;
    if (wrap) {
        // Nothing to fold into: a modulo by zero would follow.
        if (nodes->count() == 0)
            return nullptr;
        // In a list of 4 nodes, source -1 becomes 3 and destination 6 becomes 2. The result can
        // still name a hole, which the null check below refuses.
        sourceNode = wrapIndex(sourceNode, nodes->count());
        destNode = wrapIndex(destNode, nodes->count());
    }
    const QMNetNode* source = nodeAt(*nodes, sourceNode);
    const QMNetNode* dest = nodeAt(*nodes, destNode);
    // A route naming a hole would break the compiled order, wrapped or not.
    if (source == nullptr || dest == nullptr)
        return nullptr;
    if (wrap) {
        if (dest->getInputCount() <= 0 || source->getOutputCount() <= 0)
            return nullptr;
        destInput = wrapIndex(destInput, dest->getInputCount());
        sourceOutput = wrapIndex(sourceOutput, source->getOutputCount());
    } else if (!portFits(sourceOutput, source->getOutputCount()) || !portFits(destInput, dest->getInputCount())) {
        return nullptr;
    }

    auto* route = new QMNetRoute(sourceNode, sourceOutput, destNode, destInput);
    QMVector<QMNetRoute*>& routes = *routeLists[copy];
    // One route per input: the new one replaces whatever fed it.
    for (int i = routes.count() - 1; i >= 0; --i)
        if (routes[i]->getDestNode() == destNode && routes[i]->getDestInput() == destInput)
            deleteRouteAt(routes, i);
    routes.add(route);
    return route;
}

// All four indices must match. The scan runs from the end and stops at the first match, so one
// call deletes at most one route; false means that nothing was deleted.
bool QMNetwork::removeRoute(int32_t copy, int32_t sourceNode, int32_t sourceOutput, int32_t destNode,
                            int32_t destInput)
{
    QMVector<QMNetRoute*>* routes = routeList(copy);
    if (routes == nullptr)
        return false;
    for (int i = routes->count() - 1; i >= 0; --i) {
        if ((*routes)[i]->matches(sourceNode, sourceOutput, destNode, destInput)) {
            deleteRouteAt(*routes, i);
            return true;
        }
    }
    return false;
}

// Unbinds the inputs in this copy that are bound to exactly this value by setting them to -1.
// Bindings with other values keep their numbers; nothing is shifted down to close the gap.
void QMNetwork::clearInputValue(int32_t copy, int32_t value)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr)
        return;
    for (QMNetNode* node : *nodes) {
        if (node == nullptr)
            continue;
        for (int32_t i = 0; i < node->getInputCount(); ++i)
            if (node->getInputValue(i) == value)
                node->setInputValue(i, -1);
    }
}

// Fills each hole with the last node of the list, so the order of nodes is not kept: A, hole, B, C
// becomes A, C, B. Indices held outside the network may name another node afterwards, while
// moveNode renumbers the routes.
void QMNetwork::compactNodes(int32_t copy)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr)
        return;
    for (int32_t position = 0; position < nodes->count(); ++position) {
        if ((*nodes)[position] != nullptr)
            continue;
        // Trailing holes go first, so the last entry is a real node when it is moved. If the hole
        // at position was itself part of that tail, the list now ends at or before position and
        // there is nothing left to fill.
        while (nodes->count() > 0 && (*nodes)[nodes->count() - 1] == nullptr)
            nodes->removeAt(nodes->count() - 1);
        if (position < nodes->count())
            moveNode(copy, nodes->count() - 1, position);
    }
}

// Marks the start node and whatever feeds it, directly or through other nodes. The caller must
// pass an existing copy and clear old marks first, since the walk stops at a node already marked;
// that same test ends the walk on a loop.
void QMNetwork::markReachable(int32_t copy, int32_t nodeIndex)
{
    QMVector<QMNetNode*>& nodes = *nodeLists[copy];
    const QMVector<QMNetRoute*>& routes = *routeLists[copy];
    // Sources of each node, so the walk does not rescan the route list per node.
    std::vector<std::vector<int32_t>> sources(static_cast<size_t>(nodes.count()));
    for (const QMNetRoute* route : routes)
        if (route->getDestNode() >= 0 && route->getDestNode() < nodes.count())
            sources[static_cast<size_t>(route->getDestNode())].push_back(route->getSourceNode());

    // An explicit stack: a long chain must not exhaust the thread's stack.
    std::vector<int32_t> pending{nodeIndex};
    while (!pending.empty()) {
        const int32_t index = pending.back();
        pending.pop_back();
        QMNetNode* node = nodeAt(nodes, index);
        if (node == nullptr || node->isVisited())
            continue;
        node->setVisited(true);
        const std::vector<int32_t>& feeders = sources[static_cast<size_t>(index)];
        // Pushed in reverse, so that the feeder listed first is popped and followed first.
        for (auto it = feeders.rbegin(); it != feeders.rend(); ++it)
            pending.push_back(*it);
    }
}

// Deletes the nodes of a copy that do not feed nodeIndex, then closes the holes. The start node
// itself may move to a lower index, so callers should find it again, for example by its id.
void QMNetwork::pruneUnreachable(int32_t copy, int32_t nodeIndex)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr || nodeAt(*nodes, nodeIndex) == nullptr)
        return; // no start node: pruning from it would delete the whole copy
    // Marks left by an earlier compile would keep nodes cut off since then.
    for (int i = nodes->count() - 1; i >= 0; --i)
        if ((*nodes)[i] != nullptr)
            (*nodes)[i]->setVisited(false);
    markReachable(copy, nodeIndex);
    for (int i = nodes->count() - 1; i >= 0; --i) {
        QMNetNode* node = (*nodes)[i];
        if (node != nullptr && !node->isVisited()) {
            (*nodes)[i] = nullptr;
            delete node;
        }
    }
    // Routes touching deleted nodes are dropped while their indices still name holes. Wrapping is
    // off, because it could turn a dead route into one between unrelated nodes. Compacting
    // afterwards only has to renumber routes that are valid.
    repairRoutes(copy, false);
    compactNodes(copy);
}

bool QMNetwork::containsNodeId(int64_t id) const
{
    for (int32_t i = 0; i < copyCount; ++i)
        if (indexOfNodeId(i, id) >= 0)
            return true;
    return false;
}

// Holes are counted too, so this is the upper bound for node indices and not the number of nodes
// present.
int32_t QMNetwork::getNodeCount(int32_t copy) const
{
    // Through itemAt, which logs the range line for a copy that does not exist.
    const QMVector<QMNetNode*>* nodes = nodeLists.itemAt(copy);
    return nodes != nullptr ? nodes->count() : 0;
}

// Gives the range of indices that exists in every copy, holes included; without copies it is 0
// rather than the starting maximum.
int32_t QMNetwork::getSmallestNodeCount() const
{
    if (copyCount == 0)
        return 0;
    int32_t smallest = std::numeric_limits<int32_t>::max();
    for (int32_t i = 0; i < copyCount; ++i)
        smallest = std::min(smallest, nodeLists[i]->count());
    return smallest;
}

QMNetNode* QMNetwork::getNode(int32_t copy, int32_t index) const
{
    const QMVector<QMNetNode*>* nodes = nodeList(copy);
    return nodes != nullptr ? nodeAt(*nodes, index) : nullptr;
}

// An unknown id or copy gives index -1, which getNode answers with null.
QMNetNode* QMNetwork::findNodeById(int32_t copy, int64_t id) const
{
    return getNode(copy, indexOfNodeId(copy, id));
}

int32_t QMNetwork::indexOfNodeId(int32_t copy, int64_t id) const
{
    const QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr)
        return -1;
    for (int32_t i = 0; i < nodes->count(); ++i)
        if ((*nodes)[i] != nullptr && (*nodes)[i]->getId() == id)
            return i;
    return -1;
}

int32_t QMNetwork::getRouteCount(int32_t copy) const
{
    const QMVector<QMNetRoute*>* routes = routeList(copy);
    return routes != nullptr ? routes->count() : 0;
}

QMNetRoute* QMNetwork::getRoute(int32_t copy, int32_t index) const
{
    const QMVector<QMNetRoute*>* routes = routeList(copy);
    if (routes == nullptr || index < 0 || index >= routes->count())
        return nullptr;
    return (*routes)[index];
}

// The result holds plain pointers to routes the network still owns, so it must not be used after
// an edit that deletes one of them. Routes come in list order, not in order of their input.
QMVector<const QMNetRoute*> QMNetwork::getRoutesInto(int32_t copy, int32_t nodeIndex) const
{
    QMVector<const QMNetRoute*> found;
    const QMVector<QMNetRoute*>* routes = routeList(copy);
    if (routes == nullptr)
        return found;
    for (const QMNetRoute* route : *routes)
        if (route->getDestNode() == nodeIndex)
            found.add(route);
    return found;
}

QMNetRoute* QMNetwork::findRouteInto(int32_t copy, int32_t nodeIndex, int32_t input) const
{
    const QMVector<QMNetRoute*>* routes = routeList(copy);
    if (routes == nullptr)
        return nullptr;
    for (QMNetRoute* route : *routes)
        if (route->getDestNode() == nodeIndex && route->getDestInput() == input)
            return route;
    return nullptr;
}

void QMNetwork::deleteNodes(int32_t copy, const QMIRange& indices, bool compact)
{
    deleteNodeRange(copy, indices.start, indices.extent, compact);
}

// Deletes the nodes from start up to, but not including, start + extent. With compact the later
// nodes move down and routes are renumbered; without it the entries become holes and the other
// indices stay valid. Either way, routes touching a deleted node go.
void QMNetwork::deleteNodeRange(int32_t copy, int64_t start, int64_t extent, bool compact)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr || extent <= 0)
        return;
    // Only the part of the range inside the list is deleted, and routes are renumbered
    // by what was really removed.
    const int64_t end = start > std::numeric_limits<int64_t>::max() - extent ? std::numeric_limits<int64_t>::max()
                                                                             : start + extent;
    // Both ends are clamped to the list before narrowing: a start beyond int32 must not
    // wrap round to a small index.
    const int64_t count = nodes->count();
    // In a list of 6, start -2 with extent 5 gives end 3, so first is 0 and last is 3: three nodes
    // go, not five.
    const int32_t first = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(start, 0), count));
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(end, 0), count));
    if (last <= first)
        return;
    const int32_t removed = last - first;

    for (int32_t v = last - 1; v >= first; --v) {
        QMNetNode* node = (*nodes)[v];
        if (compact)
            nodes->removeAt(v);
        else
            (*nodes)[v] = nullptr;
        delete node;
    }

    QMVector<QMNetRoute*>& routes = *routeLists[copy];
    auto inside = [first, last](int32_t index) { return index >= first && index < last; };
    for (int i = routes.count() - 1; i >= 0; --i) {
        QMNetRoute* route = routes[i];
        // With nodes 1 and 2 removed from six, first is 1, last is 3 and removed is 2: a route
        // from 4 to 5 becomes one from 2 to 3, and a route from 0 to 2 is deleted. Each end is
        // tested on its old index, because a renumbered one could fall inside the removed range.
        if (compact && route->getSourceNode() >= last) {
            route->setSourceNode(route->getSourceNode() - removed);
        } else if (inside(route->getSourceNode())) {
            deleteRouteAt(routes, i);
            continue;
        }
        if (compact && route->getDestNode() >= last)
            route->setDestNode(route->getDestNode() - removed);
        else if (inside(route->getDestNode()))
            deleteRouteAt(routes, i);
    }
}

// Moves a node and its routes to another index, leaving a hole behind. The node that was at the
// target is deleted together with its routes.
void QMNetwork::moveNode(int32_t copy, int32_t from, int32_t to)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    // Moving a node onto itself would delete it; an index outside the list has no node.
    if (nodes == nullptr || from == to || from < 0 || to < 0 || from >= nodes->count() || to >= nodes->count())
        return;
    // This must come before the renumbering below: it drops the routes of the old target node,
    // which could afterwards no longer be told from those of the moved node.
    setNode(copy, to, nullptr);
    (*nodes)[to] = (*nodes)[from];
    (*nodes)[from] = nullptr;
    for (QMNetRoute* route : *routeLists[copy]) {
        if (route->getSourceNode() == from)
            route->setSourceNode(to);
        if (route->getDestNode() == from)
            route->setDestNode(to);
    }
}

// Empties both lists but keeps the list objects, so the copy number stays valid and the copy can
// be filled again.
void QMNetwork::clearCopy(int32_t copy)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr)
        return;
    for (int i = nodes->count() - 1; i >= 0; --i)
        delete (*nodes)[i];
    nodes->clear();
    QMVector<QMNetRoute*>& routes = *routeLists[copy];
    for (int i = routes.count() - 1; i >= 0; --i)
        delete routes[i];
    routes.clear();
    // The old order names nodes that are gone.
    infos.setItemAt(copy, QMSmartPtr<QMNetworkInfo>());
}

// Adds routes until at least minimumCount nodes feed the output node, counting that node itself,
// and tells whether that was reached. Routes added on the way stay even when the answer is false,
// and the copy's stored info is that of the last compile made here.
bool QMNetwork::connectUnusedNodes(int32_t copy, int32_t outputNode, int32_t minimumCount)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr || nodes->count() < minimumCount)
        return false;
    QMSmartPtr<QMNetworkInfo> info = compile(copy, outputNode);
    int32_t reached = info->getExecDescCount();
    if (reached >= minimumCount)
        return true;

    // Each route that joins an unreached node raises the count by at least one, so this many
    // attempts are enough to join them all.
    const int32_t attempts = nodes->count() - reached;
    for (int32_t attempt = 0; attempt < attempts; ++attempt) {
        // Holes are skipped: they can never be given a route, and choosing one would
        // spend every remaining attempt on it.
        int32_t unreached = -1;
        for (int32_t k = nodes->count() - 1; k >= 0; --k) {
            if ((*nodes)[k] != nullptr && !info->containsNode(k)) {
                unreached = k;
                break;
            }
        }
        if (unreached < 0)
            break;

        // Takes the first free input in execution order. With output node 0 alone reached, node 2
        // feeds node 0 first; it then runs ahead of node 0, so node 1 goes into a free input of
        // node 2 if it has one, and otherwise into the next free one of node 0.
        const QMNodeExecDesc* consumer = nullptr;
        int32_t freeInput = -1;
        for (int32_t d = 0; d < info->getExecDescCount() && consumer == nullptr; ++d) {
            const QMNodeExecDesc* desc = info->getExecDesc(d);
            const QMVector<int32_t>& inputNodes = desc->getInputNodes();
            for (int32_t j = 0; j < inputNodes.count(); ++j) {
                if (inputNodes[j] < 0) {
                    consumer = desc;
                    freeInput = j;
                    break;
                }
            }
        }
        if (consumer == nullptr)
            break;

        addRoute(copy, unreached, 0, consumer->getNodeIndex(), freeInput, false);
        // Compiled again after each route, because the new node may bring its own feeders along
        // and its free inputs become candidates for the next attempt.
        info = compile(copy, outputNode);
        reached = info->getExecDescCount();
        if (reached >= minimumCount)
            return true;
    }
    return reached >= minimumCount;
}

QMSmartPtr<QMNetworkInfo> QMNetwork::createNetworkInfo() const
{
    return QMSmartPtr<QMNetworkInfo>(new QMNetworkInfo());
}

// Nodes, routes and compiled info change places together, since routes and info name nodes by
// their index in the matching list. Only list entries are exchanged; no node is copied or deleted.
void QMNetwork::swapCopies(int32_t a, int32_t b)
{
    if (a < 0 || b < 0 || a >= copyCount || b >= copyCount)
        return;
    nodeLists.swapItems(a, b);
    routeLists.swapItems(a, b);
    infos.swapItems(a, b);
}

// Ownership passes with the pointers: each network afterwards deletes the nodes and routes it
// received. Both copy numbers are checked first, so a bad one changes neither network.
void QMNetwork::exchangeCopy(int32_t copy, QMNetwork& other, int32_t otherCopy)
{
    if (copy < 0 || copy >= copyCount || otherCopy < 0 || otherCopy >= other.copyCount)
        return;
    std::swap(nodeLists[copy], other.nodeLists[otherCopy]);
    std::swap(routeLists[copy], other.routeLists[otherCopy]);
    infos[copy].swap(other.infos[otherCopy]);
}

// Makes the routes of a copy valid again after its nodes have changed. Without wrap, a route with
// a missing node or port is deleted; with wrap its indices are folded into range first, and it is
// deleted only if that does not help.
void QMNetwork::repairRoutes(int32_t copy, bool wrap)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr)
        return;
    QMVector<QMNetRoute*>& routes = *routeLists[copy];
    const int32_t nodeCount = nodes->count();
    // Inputs fed by routes kept so far; scanning from the end, the newest route into an
    // input is met first and wins.
    std::set<std::pair<int32_t, int32_t>> fedInputs;
    for (int i = routes.count() - 1; i >= 0; --i) {
        QMNetRoute* route = routes[i];
        const QMNetNode* source = nodeAt(*nodes, route->getSourceNode());
        const QMNetNode* dest = nodeAt(*nodes, route->getDestNode());
        // Folding leaves an index that is in range as it was, so a route naming a hole still names
        // it and is deleted below. With 4 nodes, a source of 5 becomes 1.
        if ((source == nullptr || dest == nullptr) && wrap && nodeCount > 0) {
            route->setSourceNode(wrapIndex(route->getSourceNode(), nodeCount));
            route->setDestNode(wrapIndex(route->getDestNode(), nodeCount));
            source = nodeAt(*nodes, route->getSourceNode());
            dest = nodeAt(*nodes, route->getDestNode());
        }

        bool good = false;
        if (source != nullptr && dest != nullptr) {
            const int32_t outputs = source->getOutputCount();
            const int32_t inputs = dest->getInputCount();
            if (portFits(route->getSourceOutput(), outputs) && portFits(route->getDestInput(), inputs)) {
                good = true;
            } else if (wrap && outputs > 0 && inputs > 0) {
                route->setDestInput(wrapIndex(route->getDestInput(), inputs));
                route->setSourceOutput(wrapIndex(route->getSourceOutput(), outputs));
                good = true;
            }
        }
        // Checked after folding, because that can bring two routes onto one input: with 2 inputs,
        // a route into input 2 folds to 0 and meets the one already there. insert reports false
        // for the second, which is then deleted.
        if (good)
            good = fedInputs.insert({route->getDestNode(), route->getDestInput()}).second;
        if (!good)
            deleteRouteAt(routes, i);
    }
}

// The value pointer may be null when only the status matters. On a failing status the caller's
// variable is left untouched.
int32_t QMNetwork::getNodeInputValue(int32_t copy, int64_t nodeId, int32_t input, int32_t* value) const
{
    const QMNetNode* node = findNodeById(copy, nodeId);
    if (node == nullptr)
        return kStatusNoSuchNode;
    if (!portFits(input, node->getInputCount()))
        return kStatusInputOutOfRange;
    if (value != nullptr)
        *value = node->getInputValue(input);
    return kStatusDone;
}

int32_t QMNetwork::getNodeInputWeight(int32_t copy, int64_t nodeId, int32_t input, double* weight) const
{
    const QMNetNode* node = findNodeById(copy, nodeId);
    if (node == nullptr)
        return kStatusNoSuchNode;
    if (!portFits(input, node->getInputCount()))
        return kStatusInputOutOfRange;
    if (weight != nullptr)
        *weight = node->getInputWeight(input);
    return kStatusDone;
}

int32_t QMNetwork::setNodeInputValue(int32_t input, int32_t value, QMNetNode* node)
{
    if (node == nullptr)
        return kStatusNoSuchNode;
    if (!portFits(input, node->getInputCount()))
        return kStatusInputOutOfRange;
    // Any negative value is stored as -1, so an unbound input has a single form. The status is
    // kStatusValueBound in that case too.
    node->setInputValue(input, value < 0 ? -1 : value);
    return kStatusValueBound;
}

int32_t QMNetwork::setNodeInputWeight(int32_t input, double weight, QMNetNode* node)
{
    if (node == nullptr)
        return kStatusNoSuchNode;
    if (!portFits(input, node->getInputCount()))
        return kStatusInputOutOfRange;
    node->setInputWeight(input, weight);
    return kStatusDone;
}

// Builds, stores and returns the execution plan of a copy. The result is never null: an unknown
// copy gives an empty info that is not stored, and a missing output node gives a stored one
// without descriptors.
QMSmartPtr<QMNetworkInfo> QMNetwork::compile(int32_t copy, int32_t outputNode)
{
    QMVector<QMNetNode*>* nodes = nodeList(copy);
    if (nodes == nullptr) {
        QMSmartPtr<QMNetworkInfo> empty = createNetworkInfo();
        return empty.isNull() ? QMSmartPtr<QMNetworkInfo>(new QMNetworkInfo()) : empty;
    }
    QMSmartPtr<QMNetworkInfo> info;
    {
        CompilingScope scope(compiling);
        // buildExecOrder takes a marked node as already placed, so a mark left from an earlier
        // walk would keep that node out of the order.
        for (int i = nodes->count() - 1; i >= 0; --i)
            if ((*nodes)[i] != nullptr)
                (*nodes)[i]->setVisited(false);
        info = createNetworkInfo();
        // The info is passed by reference so that an empty pointer can be replaced inside; the
        // dereference two lines below depends on it.
        buildExecOrder(copy, outputNode, info);
        infos.setItemAt(copy, info);
        resolveExecInputs(*info);
    }
    // The checksum covers the routes of all copies, not just this one, so editing another copy
    // changes what computeStructureChecksum returns later.
    info->setChecksum(computeStructureChecksum());
    return info;
}

void QMNetwork::buildExecOrder(int32_t copy, int32_t outputNode, QMSmartPtr<QMNetworkInfo>& info)
{
    if (info.isNull())
        info = createNetworkInfo();
    if (info.isNull())
        info = QMSmartPtr<QMNetworkInfo>(new QMNetworkInfo());
    const QMVector<QMNetNode*>& nodes = *nodeLists[copy];

    // A depth-first walk backwards along the routes, with an explicit stack of the nodes
    // whose inputs are still being explored, so that a long chain cannot overflow the
    // thread's stack. Each node gets its descriptor when first reached; descriptors go to
    // the front of the order, so a node's fresh sources run before it.
    struct Frame {
        int32_t nodeIndex;
        int32_t inputCount;
        int32_t nextInput;
        QMNodeExecDesc* desc;
    };
    std::vector<Frame> stack;
    // Marking on entry, before any input is explored, is what lets a loop back to this node be
    // recognised. Each output port gets its slot here, in port order, so a port number serves as
    // the index into the slot list.
    auto enter = [&](int32_t index, QMNetNode* node) {
        node->setVisited(true);
        info->addToCounter(node->getOutputCount());
        QMNodeExecDesc* desc = info->addExecDesc();
        desc->setNodeIndex(index);
        for (int32_t port = 0; port < node->getOutputCount(); ++port)
            desc->getOutputSlots().add(info->allocOutputSlot());
        stack.push_back({index, node->getInputCount(), 0, desc});
    };

    QMNetNode* output = nodeAt(nodes, outputNode);
    if (output == nullptr)
        return;
    enter(outputNode, output);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // The input count was read when the node was entered. A node whose inputs are all done
        // leaves the stack, and the node that led to it goes on with its next input.
        if (frame.nextInput >= frame.inputCount) {
            stack.pop_back();
            continue;
        }
        const int32_t input = frame.nextInput++;
        QMNodeExecDesc* desc = frame.desc; // frame may move when a source is entered below

        const QMNetRoute* route = findRouteInto(copy, frame.nodeIndex, input);
        QMNetNode* source = route != nullptr ? nodeAt(nodes, route->getSourceNode()) : nullptr;
        if (source == nullptr) {
            // Unconnected, or fed from a hole or an index past the list: nothing to read.
            desc->getInputNodes().setItemAt(input, -1);
            desc->getInputPorts().setItemAt(input, -1);
            desc->getFeedbackFlags().setItemAt(input, 0);
            continue;
        }
        // Only node and port are noted here; resolveExecInputs looks up the slot once all
        // descriptors exist, because a source entered below has no slots yet.
        desc->getInputNodes().setItemAt(input, route->getSourceNode());
        desc->getInputPorts().setItemAt(input, route->getSourceOutput());
        // Take D fed by B and C, both fed by A. Nodes are entered as D, B, A, C, so the order is
        // C, A, B, D: B reads what A has just produced, while C runs before A and has its input
        // flagged.
        if (source->isVisited()) {
            // Placed already (a loop through this node, or another path got there first):
            // the input reads that node's previous block.
            desc->getFeedbackFlags().setItemAt(input, 1);
        } else {
            desc->getFeedbackFlags().setItemAt(input, 0);
            enter(route->getSourceNode(), source);
        }
    }
}

// Fills in the slot each input reads, using the nodes and ports noted by buildExecOrder. If node 3
// owns slots 4 and 5 for its two outputs, an input fed by its port 1 gets slot 5. An input without
// a source gets -1.
void QMNetwork::resolveExecInputs(QMNetworkInfo& info)
{
    // The first descriptor of each node index, as a scan from the front would find it.
    std::unordered_map<int32_t, const QMNodeExecDesc*> firstByNode;
    for (int32_t d = 0; d < info.getExecDescCount(); ++d) {
        const QMNodeExecDesc* desc = info.getExecDesc(d);
        // emplace leaves an existing entry alone, so the first descriptor of a node index is the
        // one kept.
        if (desc != nullptr)
            firstByNode.emplace(desc->getNodeIndex(), desc);
    }
    for (int32_t d = 0; d < info.getExecDescCount(); ++d) {
        QMNodeExecDesc* desc = info.getExecDesc(d);
        if (desc == nullptr)
            continue;
        const QMVector<int32_t>& inputNodes = desc->getInputNodes();
        const QMVector<int32_t>& inputPorts = desc->getInputPorts();
        for (int32_t j = 0; j < inputNodes.count(); ++j) {
            const int32_t sourceNode = inputNodes[j];
            const int32_t sourcePort = j < inputPorts.count() ? inputPorts[j] : -1;
            int32_t slot = -1;
            if (sourceNode >= 0 && sourcePort >= 0) {
                auto found = firstByNode.find(sourceNode);
                if (found != firstByNode.end())
                    slot = found->second->getOutputSlots().itemAt(sourcePort);
            }
            desc->getInputSlots().setItemAt(j, slot);
        }
    }
}

// The caller shares the stored info with the network rather than getting a copy; an empty pointer
// means an unknown copy or one that is not compiled.
QMSmartPtr<QMNetworkInfo> QMNetwork::getNetworkInfo(int32_t copy) const
{
    if (copy < 0 || copy >= copyCount)
        return QMSmartPtr<QMNetworkInfo>();
    return infos.itemAt(copy);
}

// Keeps a clone, so later changes the caller makes to its own info do not reach the network. An
// empty pointer clears the entry.
void QMNetwork::storeNetworkInfo(int32_t copy, const QMSmartPtr<QMNetworkInfo>& info)
{
    if (copy < 0 || copy >= copyCount)
        return;
    infos.setItemAt(copy, info.isNull() ? QMSmartPtr<QMNetworkInfo>() : QMSmartPtr<QMNetworkInfo>(info->clone()));
}

void QMNetwork::clearNetworkInfo(int32_t copy)
{
    if (copy < 0 || copy >= copyCount)
        return;
    infos.setItemAt(copy, QMSmartPtr<QMNetworkInfo>());
}

// Adds up the four indices of every route in all copies, so the order of routes does not matter.
// Routes 0:0 to 1:0 and 1:0 to 0:0 both add 1: a changed sum shows that routes changed, but an
// equal sum does not prove they are the same.
int32_t QMNetwork::computeStructureChecksum() const
{
    // Unsigned so that the sum wraps modulo 2^32 as intended.
    uint32_t sum = 0;
    for (int32_t i = 0; i < copyCount; ++i)
        for (const QMNetRoute* route : *routeLists[i])
            sum += static_cast<uint32_t>(route->getSourceNode()) + static_cast<uint32_t>(route->getSourceOutput())
                   + static_cast<uint32_t>(route->getDestNode()) + static_cast<uint32_t>(route->getDestInput());
    return static_cast<int32_t>(sum);
}

} // namespace quillmere
