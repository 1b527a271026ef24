/*
 * Keeps which output port feeds which input port, as node ids and port indices rather than
 * pointers, so the view looks the nodes up again whenever it places the wire. A route is built
 * from explicit ends or from a stored chunk, and the getters pick an end by port kind. Box and
 * wire ends stay at zero until the view sets them.
 */
#include "ui/patch_editor/QMNetEditUiRoute.h"

namespace quillmere {

QMNetEditUiRoute::QMNetEditUiRoute(QMPatchDisplayComponent* ownerComponent, int64_t targetNode, int32_t targetIndex,
                                   int64_t sourceNode, int32_t sourceIndex)
    : QMNetEditUiObject(ownerComponent), sourceNodeId(sourceNode), sourcePort(sourceIndex), targetNodeId(targetNode),
      targetPort(targetIndex)
{
}

QMNetEditUiRoute::QMNetEditUiRoute(QMPatchDisplayComponent* ownerComponent, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMNetEditUiObject(ownerComponent)
{
    if (!chunk)
        return;
    // Read into locals first, so a chunk that fails at a later child leaves the members at their
    // defaults.
    int64_t source = 0;
    int64_t target = 0;
    int32_t sourceIndex = -1;
    int32_t targetIndex = -1;
    // All or nothing: a route with one end from the chunk and the other made up would
    // wire the wrong ports.
    if (!readChildBytes(*chunk, kSourceNodeChunkId, &source, static_cast<int32_t>(sizeof source))
        || !readChildBytes(*chunk, kTargetNodeChunkId, &target, static_cast<int32_t>(sizeof target))
        || !readChildBytes(*chunk, kSourcePortChunkId, &sourceIndex, static_cast<int32_t>(sizeof sourceIndex))
        || !readChildBytes(*chunk, kTargetPortChunkId, &targetIndex, static_cast<int32_t>(sizeof targetIndex)))
        return;
    // Ports are taken as stored, with no range check here; updateRouteGeometry removes a route
    // whose port is negative or not below its node's count.
    sourceNodeId = source;
    targetNodeId = target;
    sourcePort = sourceIndex;
    targetPort = targetIndex;
    wholeChunk = true;
}

QMNetEditUiRoute::~QMNetEditUiRoute() = default;

int32_t QMNetEditUiRoute::getPortIndex(int32_t kind) const
{
    if (kind == kInputPorts)
        return targetPort;
    if (kind == kOutputPorts)
        return sourcePort;
    return -1;
}

int64_t QMNetEditUiRoute::getNodeId(int32_t kind) const
{
    if (kind == kInputPorts)
        return targetNodeId;
    if (kind == kOutputPorts)
        return sourceNodeId;
    return 0;
}

bool QMNetEditUiRoute::hitTestOutline(double, double) const
{
    return false;
}

} // namespace quillmere
