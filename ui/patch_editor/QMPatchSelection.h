#pragma once
// The patch editor's selection as the application clipboard carries it ("copy patch",
// description "patch editor selection"): the chunk tree 'psel' holding one 'node' per
// copied operator (its kind, raw parameter block, place, size and input weights) and one
// 'rout' per route between two copied operators, naming them by their position among the
// 'node' chunks, then 'boun', the selection's extent in world units. Node ids are not
// part of it: a paste makes new operators. Plain data, no window; reading checks every
// length against what the chunk holds, so a damaged tree yields what is whole in it.

#include <cstdint>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMPatchSelection {
public:
    static constexpr int32_t kRootChunkId = qmFourCC("psel");
    static constexpr int32_t kNodeChunkId = qmFourCC("node");
    static constexpr int32_t kKindChunkId = qmFourCC("type");
    static constexpr int32_t kParameterBlockChunkId = qmFourCC("info");
    static constexpr int32_t kCentreChunkId = qmFourCC("pos ");
    static constexpr int32_t kSizeChunkId = qmFourCC("dim ");
    static constexpr int32_t kWeightsChunkId = qmFourCC("sclr");
    static constexpr int32_t kRouteChunkId = qmFourCC("rout");
    static constexpr int32_t kSourceChunkId = qmFourCC("src ");
    static constexpr int32_t kTargetChunkId = qmFourCC("dest");
    static constexpr int32_t kSourcePortChunkId = qmFourCC("sprt");
    static constexpr int32_t kTargetPortChunkId = qmFourCC("dprt");
    static constexpr int32_t kBoundsChunkId = qmFourCC("boun");

    struct Node {
        int32_t kind = 0;
        // Empty: no 'info' (the block could not be read, or is empty).
        std::vector<uint8_t> parameterBlock;
        double centre[3] = {0.0, 0.0, 0.0};
        double size[3] = {0.0, 0.0, 0.0};
        // One per input in input order; empty: no 'sclr'.
        std::vector<double> weights;
    };
    struct Route {
        int32_t source = 0; // position of the source among the nodes
        int32_t target = 0;
        int32_t sourcePort = 0;
        int32_t targetPort = 0;
    };

    std::vector<Node> nodes;
    std::vector<Route> routes;
    // x, y, 0, width, height, 0; present unless hasBounds is false.
    bool hasBounds = false;
    double bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

    // The 'psel' tree: the nodes, the routes and 'boun' (when present), in that order.
    QMSmartPtr<QMRiffPacker> pack() const;
    // Fills from a 'psel' tree: false (and empty) for another tree. A node without a whole
    // 'type' is left out, and so is every route naming it; a route whose four values are
    // not all whole is left out; a short 'info', 'pos ', 'dim ' or 'sclr' counts as
    // absent.
    bool unpack(const QMRiffPacker& tree);
};

} // namespace quillmere
