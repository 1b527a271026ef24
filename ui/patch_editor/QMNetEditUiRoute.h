#pragma once
// One route (wire) of the shown patch: from an output port of a source node to an input
// port of a target node. Its box encloses the drawn wire, and the wire's two ends are kept
// relative to the box's low corner (left and top edges; z 0). The view computes box and
// ends from the two nodes. Message thread only.

#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "ui/patch_editor/QMNetEditUiObject.h"

namespace quillmere {

class QMNetEditUiRoute : public QMNetEditUiObject {
public:
    // Port kinds, as the patch numbers them: the route's target end is an input, its source
    // end an output.
    static constexpr int32_t kInputPorts = 1;
    static constexpr int32_t kOutputPorts = 2;

    // The route chunk (a child of a layout) and its children.
    static constexpr int32_t kRouteChunkId = qmFourCC("rout");
    static constexpr int32_t kSourceNodeChunkId = qmFourCC("frid");
    static constexpr int32_t kTargetNodeChunkId = qmFourCC("toid");
    static constexpr int32_t kSourcePortChunkId = qmFourCC("frpt");
    static constexpr int32_t kTargetPortChunkId = qmFourCC("topt");

    // Box and wire ends at zero.
    QMNetEditUiRoute(QMPatchDisplayComponent* owner, int64_t targetNodeId, int32_t targetPort, int64_t sourceNodeId,
                     int32_t sourcePort);
    // A route from its chunk. The ids and ports are taken only when all four children are
    // there, whole; otherwise the route stays empty (ids 0, ports -1) and isFromWholeChunk
    // answers false, so the loader can leave it out.
    QMNetEditUiRoute(QMPatchDisplayComponent* owner, const QMSmartPtr<QMRiffPacker>& routeChunk);
    ~QMNetEditUiRoute() override;

    bool isFromWholeChunk() const { return wholeChunk; }

    // The target port for kind 1, the source port for kind 2, else -1.
    int32_t getPortIndex(int32_t kind) const;
    // The target node for kind 1, the source node for kind 2, else 0.
    int64_t getNodeId(int32_t kind) const;

    void setSourcePoint(double x, double y, double z) { sourcePoint = {x, y, z}; }
    QMNetEditCoords getSourcePoint() const { return sourcePoint; }
    void setTargetPoint(double x, double y, double z) { targetPoint = {x, y, z}; }
    QMNetEditCoords getTargetPoint() const { return targetPoint; }

    // A test of a point in the plane; no route answers true.
    virtual bool hitTestOutline(double x, double y) const;

private:
    int64_t sourceNodeId = 0;
    int32_t sourcePort = -1;
    int64_t targetNodeId = 0;
    int32_t targetPort = -1;
    QMNetEditCoords sourcePoint;
    QMNetEditCoords targetPoint;
    bool wholeChunk = false;
};

} // namespace quillmere
