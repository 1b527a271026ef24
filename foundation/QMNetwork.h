#pragma once
// A signal graph held in several parallel copies (the voice patch uses them as its
// layers): per copy an owned list of nodes, an owned list of routes naming nodes by
// their index in that list, and the compiled execution order.
//
// Threads: edited and compiled on the message and worker threads only; owners serialise
// edits against rendering with the render lock. The audio thread only reads a finished
// QMNetworkInfo, which is handed out as a QMSmartPtr so that a renderer keeps a
// consistent order while an editor compiles a new one. Nothing here may run on the audio
// thread: every edit allocates or frees.
//
// Invariants kept by the editing operations: at most one route per destination input (a
// new route into an input replaces the old one); route indices refer to positions in the
// same copy's node list. A node list may hold null entries (holes) after deleteNodes
// without compaction, until compactNodes closes them.
//
// Indices from callers and stored files are checked: a copy, node, route or port index
// outside what exists answers 0, null, false or a status, or changes nothing.

#include <cstdint>

#include "foundation/QMNetworkInfo.h"
#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMIRange;
class QMNetNode;
class QMNetRoute;

class QMNetwork : public QMObject {
public:
    // Answers of the status-returning accessors, numbered as in the engine's status table.
    static constexpr int32_t kStatusDone = 1;
    // setNodeInputValue's success answer.
    static constexpr int32_t kStatusValueBound = 7;
    static constexpr int32_t kStatusNoSuchNode = 12;
    static constexpr int32_t kStatusInputOutOfRange = 13;

    // copyCount empty copies, none compiled; a negative count gives none.
    explicit QMNetwork(int32_t copyCount);
    // A new identifier, clones of every node (through the node's own clone) and copies of
    // every route in the same order; no copy is compiled.
    QMNetwork(const QMNetwork& other);
    QMNetwork& operator=(const QMNetwork&) = delete;
    ~QMNetwork() override;

    QMNetwork* clone() const override;
    const char* getClassName() const override { return "QMNetwork"; }
    void reset() override;
    // Switching off first deactivates every copy's nodes and routes.
    void setActive(bool state) override;

    // Passes the flag to every node and route of a compiled copy; nothing for a copy that
    // has no compiled order.
    virtual void setCopyActive(int32_t copy, bool state);
    // An index at or past the end appends node. Otherwise node replaces the node at index
    // (which is deleted) and routes whose ports it no longer has are removed; a null node
    // removes every route touching index. A negative index changes nothing and the node is
    // not taken.
    virtual void setNode(int32_t copy, int32_t index, QMNetNode* node);
    // Appends a non-null node; for a missing copy nothing happens and the node is not taken.
    virtual void addNode(int32_t copy, QMNetNode* node);
    // The new route, or null when it does not fit the nodes' ports. With wrap, node
    // indices and then ports are folded into range; a copy without nodes, a hole and a
    // node without ports on the needed side answer null. A route already feeding that
    // input is deleted.
    virtual QMNetRoute* addRoute(int32_t copy, int32_t sourceNode, int32_t sourceOutput, int32_t destNode,
                                 int32_t destInput, bool wrap);
    // Deletes the last route with exactly these indices; false when there is none.
    virtual bool removeRoute(int32_t copy, int32_t sourceNode, int32_t sourceOutput, int32_t destNode,
                             int32_t destInput);
    // Unbinds every input of the copy that is bound to the given parameter index.
    virtual void clearInputValue(int32_t copy, int32_t value);
    // Closes the holes by moving the last node into each; routes follow their nodes.
    virtual void compactNodes(int32_t copy);
    // Deletes every node not reachable backwards from nodeIndex, drops the routes that no
    // longer fit and compacts the list. A nodeIndex naming no node changes nothing.
    virtual void pruneUnreachable(int32_t copy, int32_t nodeIndex);
    virtual bool containsNodeId(int64_t id) const;
    // 0 (and a run-log range line) for a copy that does not exist.
    virtual int32_t getNodeCount(int32_t copy) const;
    virtual int32_t getSmallestNodeCount() const;
    virtual QMNetNode* getNode(int32_t copy, int32_t index) const;
    virtual QMNetNode* findNodeById(int32_t copy, int64_t id) const;
    // -1 when no node of the copy has that identifier.
    virtual int32_t indexOfNodeId(int32_t copy, int64_t id) const;
    virtual int32_t getRouteCount(int32_t copy) const;
    virtual QMNetRoute* getRoute(int32_t copy, int32_t index) const;
    virtual QMVector<const QMNetRoute*> getRoutesInto(int32_t copy, int32_t nodeIndex) const;
    virtual QMNetRoute* findRouteInto(int32_t copy, int32_t nodeIndex, int32_t input) const;
    // Deletes the nodes in indices (the part of the range inside the list). With compact
    // the later nodes move down and their routes are renumbered; without, the positions
    // become holes. Routes touching a deleted node are deleted either way.
    virtual void deleteNodes(int32_t copy, const QMIRange& indices, bool compact);
    // Deletes the node at to (with its routes), moves the node at from there, leaves a
    // hole at from and renumbers from's routes. Nothing when either index is outside the
    // list or both are equal.
    virtual void moveNode(int32_t copy, int32_t from, int32_t to);
    // Deletes every node and route of the copy; the copy is uncompiled afterwards.
    virtual void clearCopy(int32_t copy);
    // Wires unreached nodes into the compiled order until at least minimumCount nodes are
    // reached; whether that succeeded.
    virtual bool connectUnusedNodes(int32_t copy, int32_t outputNode, int32_t minimumCount);
    // A new empty compiled order; subclasses make their own kind.
    virtual QMSmartPtr<QMNetworkInfo> createNetworkInfo() const;
    virtual void swapCopies(int32_t a, int32_t b);
    // Exchanges copy's nodes, routes and compiled order with otherCopy of another network,
    // by pointer: nothing is allocated, copied or freed, so an owner can build a copy away
    // from the thread that renders this network and hand it over in a moment. Nothing
    // happens when either copy does not exist.
    virtual void exchangeCopy(int32_t copy, QMNetwork& other, int32_t otherCopy);
    // Deletes routes that name missing nodes or ports and all but the last route into each
    // input. With wrap, bad node indices and ports are first folded into range.
    virtual void repairRoutes(int32_t copy, bool wrap);

    int32_t getCopyCount() const { return copyCount; }
    bool isCompiling() const { return compiling; }

    // 1 with the input's parameter binding stored in *value; 12 when no node of the copy
    // has nodeId; 13 when input is outside the node's inputs.
    int32_t getNodeInputValue(int32_t copy, int64_t nodeId, int32_t input, int32_t* value) const;
    // 1 with the input's weight stored in *weight; 12 and 13 as above.
    int32_t getNodeInputWeight(int32_t copy, int64_t nodeId, int32_t input, double* weight) const;
    // Binds the input to a parameter index (any negative value unbinds it, stored as -1).
    // Answers 7 (kStatusValueBound) on success, which callers treat as success; 13 when
    // input is outside the node's inputs; 12 for a null node.
    static int32_t setNodeInputValue(int32_t input, int32_t value, QMNetNode* node);
    // 1 with the weight stored; 13 when input is outside the node's inputs; 12 for a null node.
    static int32_t setNodeInputWeight(int32_t input, double weight, QMNetNode* node);

    // Compiles the execution order of a copy from its output node, stores it as the copy's
    // compiled order and answers it. Every node reachable backwards from outputNode is
    // listed once, its fresh sources before it; an input whose source was already placed
    // when the compiler reached it (a loop, or a second path to the same node) reads the
    // source's previous block. Routes from missing nodes count as unconnected. An
    // outputNode naming no node gives an empty order; a missing copy an empty order that
    // is not stored. Deep chains are walked with an explicit stack, not recursion.
    QMSmartPtr<QMNetworkInfo> compile(int32_t copy, int32_t outputNode);
    // The copy's compiled order, empty when uncompiled or the copy does not exist.
    QMSmartPtr<QMNetworkInfo> getNetworkInfo(int32_t copy) const;
    // The same order without taking a reference (null when there is none): for the audio
    // thread, which only compares it or reads it while the network's owner keeps it alive.
    QMNetworkInfo* peekNetworkInfo(int32_t copy) const
    {
        return copy >= 0 && copy < copyCount && copy < infos.count() ? infos[copy].get() : nullptr;
    }
    // Stores a clone of info as the copy's compiled order (an empty info clears it).
    void storeNetworkInfo(int32_t copy, const QMSmartPtr<QMNetworkInfo>& info);
    // Leaves the copy uncompiled.
    void clearNetworkInfo(int32_t copy);
    // Wrapping 32-bit sum of the four indices of every route of every copy.
    int32_t computeStructureChecksum() const;

protected:
    // The lists of a copy, null when the copy does not exist.
    QMVector<QMNetNode*>* nodeList(int32_t copy) const;
    QMVector<QMNetRoute*>* routeList(int32_t copy) const;

private:
    void deleteNodeRange(int32_t copy, int64_t start, int64_t extent, bool compact);
    void buildExecOrder(int32_t copy, int32_t outputNode, QMSmartPtr<QMNetworkInfo>& info);
    static void resolveExecInputs(QMNetworkInfo& info);
    void markReachable(int32_t copy, int32_t nodeIndex);
    static void deleteRouteAt(QMVector<QMNetRoute*>& routes, int index);

    bool compiling = false;
    QMVector<QMSmartPtr<QMNetworkInfo>> infos;
    QMVector<QMVector<QMNetNode*>*> nodeLists;
    QMVector<QMVector<QMNetRoute*>*> routeLists;
    int32_t copyCount = 0;
};

} // namespace quillmere
