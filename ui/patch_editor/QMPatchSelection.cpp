/*
 * Converts a patch selection to a chunk tree and back. Packing writes the nodes first, then the
 * routes, then the optional bounds, and a route refers to its ends by node position. Unpacking
 * reads the nodes first because it needs a table from chunk position to index in the rebuilt list
 * before it can translate the routes. Incomplete nodes and routes are skipped one by one, so a
 * partly readable tree still gives a result.
 */
#include "ui/patch_editor/QMPatchSelection.h"

#include <cstring>

namespace quillmere {

namespace {

QMSmartPtr<QMRiffPacker> chunkOf(int32_t id, const void* bytes, int32_t length)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, length));
}

// The integer goes in as its raw bytes in the machine's own byte order, and readExact copies them
// back the same way, so both sides must agree on width and order.
QMSmartPtr<QMRiffPacker> intChunk(int32_t id, int32_t value)
{
    return chunkOf(id, &value, static_cast<int32_t>(sizeof value));
}

// Copies exactly size bytes of the first child with that id; false when it is shorter.
bool readExact(const QMRiffPacker& parent, int32_t id, void* out, int32_t size)
{
    const QMSmartPtr<QMRiffPacker> child = parent.findChild(id);
    // A longer chunk is accepted and its extra bytes are ignored. On failure out is left
    // untouched, so the caller decides what a missing value becomes.
    if (!child || child->getDataSize() < size || child->getData() == nullptr)
        return false;
    std::memcpy(out, child->getData(), static_cast<size_t>(size));
    return true;
}

} // namespace

QMSmartPtr<QMRiffPacker> QMPatchSelection::pack() const
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRootChunkId));
    for (const Node& node : nodes) {
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(kNodeChunkId));
        chunk->addChild(intChunk(kKindChunkId, node.kind));
        if (!node.parameterBlock.empty())
            chunk->addChild(chunkOf(kParameterBlockChunkId, node.parameterBlock.data(),
                                    static_cast<int32_t>(node.parameterBlock.size())));
        chunk->addChild(chunkOf(kCentreChunkId, node.centre, static_cast<int32_t>(sizeof node.centre)));
        chunk->addChild(chunkOf(kSizeChunkId, node.size, static_cast<int32_t>(sizeof node.size)));
        if (!node.weights.empty())
            chunk->addChild(chunkOf(kWeightsChunkId, node.weights.data(),
                                    static_cast<int32_t>(node.weights.size() * sizeof(double))));
        root->addChild(chunk);
    }
    // Source and target go out unchanged: the loop above writes one chunk per node in list order,
    // so an index in nodes is also a chunk position. Skipping a node there would break this.
    for (const Route& route : routes) {
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(kRouteChunkId));
        chunk->addChild(intChunk(kSourceChunkId, route.source));
        chunk->addChild(intChunk(kTargetChunkId, route.target));
        chunk->addChild(intChunk(kSourcePortChunkId, route.sourcePort));
        chunk->addChild(intChunk(kTargetPortChunkId, route.targetPort));
        root->addChild(chunk);
    }
    if (hasBounds)
        root->addChild(chunkOf(kBoundsChunkId, bounds, static_cast<int32_t>(sizeof bounds)));
    return root;
}

bool QMPatchSelection::unpack(const QMRiffPacker& tree)
{
    // Cleared before the root is checked, so a refused tree leaves no nodes or routes from an
    // earlier selection.
    nodes.clear();
    routes.clear();
    hasBounds = false;
    if (!tree.isValid() || tree.getChunkId() != kRootChunkId)
        return false;

    // Positions in the tree; a node left out shifts the positions of the ones after it.
    std::vector<int32_t> positionToIndex;
    const int32_t nodeChunks = tree.countChildren(kNodeChunkId);
    for (int32_t i = 0; i < nodeChunks; ++i) {
        const QMSmartPtr<QMRiffPacker> chunk = tree.findChild(kNodeChunkId, i);
        Node node;
        if (!chunk || !readExact(*chunk, kKindChunkId, &node.kind, static_cast<int32_t>(sizeof node.kind))) {
            // The -1 keeps the table aligned with the chunk positions. With three node chunks and
            // no kind in the second, the table becomes 0, -1, 1.
            positionToIndex.push_back(-1);
            continue;
        }
        const QMSmartPtr<QMRiffPacker> info = chunk->findChild(kParameterBlockChunkId);
        if (info && info->getDataSize() > 0 && info->getData() != nullptr)
            node.parameterBlock.assign(info->getData(), info->getData() + info->getDataSize());
        if (!readExact(*chunk, kCentreChunkId, node.centre, static_cast<int32_t>(sizeof node.centre)))
            std::memset(node.centre, 0, sizeof node.centre);
        if (!readExact(*chunk, kSizeChunkId, node.size, static_cast<int32_t>(sizeof node.size)))
            std::memset(node.size, 0, sizeof node.size);
        const QMSmartPtr<QMRiffPacker> weights = chunk->findChild(kWeightsChunkId);
        if (weights && weights->getData() != nullptr) {
            // Whole doubles only: 20 bytes give 2 weights and the last 4 bytes are dropped.
            const int32_t count = weights->getDataSize() / static_cast<int32_t>(sizeof(double));
            node.weights.resize(static_cast<size_t>(count));
            if (count > 0)
                std::memcpy(node.weights.data(), weights->getData(), static_cast<size_t>(count) * sizeof(double));
        }
        // Taken before the push, when the list's size is still the index this node is about to
        // get.
        positionToIndex.push_back(static_cast<int32_t>(nodes.size()));
        nodes.push_back(std::move(node));
    }

    const int32_t routeChunks = tree.countChildren(kRouteChunkId);
    for (int32_t i = 0; i < routeChunks; ++i) {
        const QMSmartPtr<QMRiffPacker> chunk = tree.findChild(kRouteChunkId, i);
        Route route;
        if (!chunk || !readExact(*chunk, kSourceChunkId, &route.source, 4)
            || !readExact(*chunk, kTargetChunkId, &route.target, 4)
            || !readExact(*chunk, kSourcePortChunkId, &route.sourcePort, 4)
            || !readExact(*chunk, kTargetPortChunkId, &route.targetPort, 4))
            continue;
        // The range is tested before the table is indexed, since positions come straight from the
        // tree and may be negative or too large.
        const auto known = [&](int32_t position) {
            return position >= 0 && position < static_cast<int32_t>(positionToIndex.size())
                   && positionToIndex[static_cast<size_t>(position)] >= 0;
        };
        if (!known(route.source) || !known(route.target))
            continue;
        // With the table 0, -1, 1, a route from 0 to 2 becomes 0 to 1, while one naming position 1
        // was dropped above.
        route.source = positionToIndex[static_cast<size_t>(route.source)];
        route.target = positionToIndex[static_cast<size_t>(route.target)];
        routes.push_back(route);
    }

    hasBounds = readExact(tree, kBoundsChunkId, bounds, static_cast<int32_t>(sizeof bounds));
    // Without this, an object used before would keep the previous selection's extent.
    if (!hasBounds)
        std::memset(bounds, 0, sizeof bounds);
    return true;
}

} // namespace quillmere
