// The network view's layout readers: arbitrary bytes parsed as a chunk tree, and the root
// and every direct child handed to the node layout reader (and the route reader). A node
// either takes the whole chunk (a finite place, the id of its "guid") or keeps its default
// place; what it writes must read back to the same node and write the same bytes again.
// The place read is then given to a node with real ports (from a voice patch of the
// engine's own classes), whose port hits must name ports it has wherever the point lies.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "synth/patch/QMPolyPatch.h"
#include "synth/patch/QMPolyPatchProxy.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMNetEditUiRoute.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_node_layout", "node chunk");

bool finite(const QMNetEditCoords& c)
{
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

bool sameBits(const QMNetEditCoords& a, const QMNetEditCoords& b)
{
    return std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0
           && std::memcmp(&a.z, &b.z, sizeof a.z) == 0;
}

// A voice whose nodes have every mix of port counts: none on a side, one, several.
struct Ports {
    Ports()
    {
        registerAllOperatorFactories(attributes);
        QMPolyPatch voice(&attributes);
        const int32_t classes[] = {kClassIdMidiKeyIn, kClassIdSum, kClassIdBiquad, kClassIdOutput,
                                   kClassIdConstantPcm, kClassIdAdsrEnvelope};
        for (int32_t classId : classes)
            ids.push_back(voice.addOperator(0, classId, QMSmartPtr<QMDataBlock>()));
        voice.setOperatorInputCount(0, ids[1], 7);
        accessor = new QMPatchAccessorProxy(QMSmartPtr<QMPolyPatch_proxy>(new QMPolyPatch_proxy(&voice, 0)));
    }

    QMRenderEngineAttributes attributes;
    std::vector<int64_t> ids;
    QMPatchAccessorProxy* accessor = nullptr;
};

Ports& ports()
{
    static Ports* made = new Ports;
    return *made;
}

// Port hits over the box's corners, edges, band edges and middle, and just outside it.
void probePorts(const QMNetEditUiNode& read, uint64_t pick)
{
    Ports& voice = ports();
    QMNetEditUiNode node(nullptr, 1, voice.ids[pick % voice.ids.size()]);
    bool changed = false;
    check(node.updateFromPatch(*voice.accessor, changed), "a node of the voice did not refresh");
    const QMNetEditCoords centre = read.getCentre();
    const QMNetEditCoords size = read.getSize();
    node.setCentre(centre.x, centre.y, centre.z);
    node.setSize(size.x, size.y, size.z);

    const double xs[] = {centre.x - size.x / 2.0, centre.x - size.x * 0.375, centre.x, centre.x + size.x * 0.375,
                         centre.x + size.x / 2.0, std::nextafter(centre.x + size.x / 2.0, 1e308)};
    const double ys[] = {centre.y - size.y / 2.0, centre.y - size.y / 3.0, centre.y, centre.y + size.y / 7.0,
                         std::nextafter(centre.y + size.y / 2.0, -1e308), centre.y + size.y / 2.0,
                         std::nextafter(centre.y + size.y / 2.0, 1e308)};
    for (double x : xs) {
        for (double y : ys) {
            int32_t kind = 0;
            int32_t index = -1;
            if (!node.hitTestPort(x, y, centre.z, &kind, &index))
                continue;
            check(kind == 1 || kind == 2, "a port hit of no port kind");
            check(index >= 0 && index < node.getPortCount(kind), "a port hit names a port the node lacks");
        }
    }
}

void readNode(const QMSmartPtr<QMRiffPacker>& chunk)
{
    const QMNetEditUiNode node(nullptr, 1, chunk);
    const QMNetEditCoords defaultSize{QMNetEditUiNode::kWidth, QMNetEditUiNode::kOnePortHeight, 0.0};
    if (node.hasStoredLayout()) {
        check(finite(node.getCentre()) && finite(node.getSize()), "a place taken that is not finite");
        const QMSmartPtr<QMRiffPacker> guid = chunk->findChild(QMNetEditUiNode::kNodeIdChunkId);
        check(guid && guid->getDataSize() >= 8, "a place taken without a whole guid");
        int64_t id = 0;
        std::memcpy(&id, guid->getData(), sizeof id);
        check(node.getNodeId() == id, "the node id is not the guid's");
    } else {
        check(node.getCentre() == QMNetEditCoords{} && sameBits(node.getSize(), defaultSize) && !node.isSelected(),
              "a skipped chunk moved the node");
    }

    // Written, read back and written again: the same node and the same bytes.
    const std::vector<uint8_t> first = check.packed(node.writeLayoutChunk(), false);
    const QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), false));
    check(tree->isValid(), "a written node chunk does not parse");
    const QMNetEditUiNode again(nullptr, 1, tree);
    check(again.hasStoredLayout(), "a written node chunk is not taken");
    check(again.getNodeId() == node.getNodeId(), "the node id changed on the way");
    check(sameBits(again.getCentre(), node.getCentre()) && sameBits(again.getSize(), node.getSize()),
          "the place changed on the way");
    check(again.isSelected() == node.isSelected(), "the selection changed on the way");
    check(check.packed(again.writeLayoutChunk(), false) == first, "a node chunk written again differs");

    probePorts(node, static_cast<uint64_t>(node.getNodeId()));
}

void readRoute(const QMSmartPtr<QMRiffPacker>& chunk)
{
    const QMNetEditUiRoute route(nullptr, chunk);
    if (!route.isFromWholeChunk()) {
        check(route.getNodeId(1) == 0 && route.getNodeId(2) == 0 && route.getPortIndex(1) == -1
                  && route.getPortIndex(2) == -1,
              "a route read in part");
        return;
    }
    int64_t source = 0;
    int32_t port = 0;
    const QMSmartPtr<QMRiffPacker> frid = chunk->findChild(QMNetEditUiRoute::kSourceNodeChunkId);
    const QMSmartPtr<QMRiffPacker> frpt = chunk->findChild(QMNetEditUiRoute::kSourcePortChunkId);
    check(frid && frid->getDataSize() >= 8 && frpt && frpt->getDataSize() >= 4, "a route read from short children");
    std::memcpy(&source, frid->getData(), sizeof source);
    std::memcpy(&port, frpt->getData(), sizeof port);
    check(route.getNodeId(2) == source && route.getPortIndex(2) == port, "the route's source is not the chunk's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    fuzz::feedTree(data, size, [](const QMSmartPtr<QMRiffPacker>& tree) {
        readNode(tree);
        readRoute(tree);
        for (int32_t i = 0; i < tree->getChildCount(); ++i) {
            const QMSmartPtr<QMRiffPacker> child = tree->getChild(i);
            if (!child)
                continue;
            if (child->getChunkId() == QMNetEditUiRoute::kRouteChunkId)
                readRoute(child);
            else
                readNode(child);
        }
    });
    return 0;
}
