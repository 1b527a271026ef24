#pragma once
// A running render engine with one part whose patch the tests describe, and the accessor
// record through which the network view reads it: the nodes are found by the kind the
// accessor reports, as the view finds them.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "synth/engine/RenderEngineRig.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace velmora_net_edit_test {

using namespace quillmere;
using velmora_patch_test::OpSpec;
using velmora_patch_test::PatchRig;
using velmora_patch_test::RouteSpec;

inline int32_t kindOf(int32_t classId)
{
    return QMRenderEngine::operatorTypeFromClassId(static_cast<unsigned>(classId));
}

class NetEditPart {
public:
    // Touches the layer's nodes (in description order) before the patch is stored.
    using Prepare = std::function<void(QMPolyPatch&, const std::vector<int64_t>&)>;

    NetEditPart(std::initializer_list<OpSpec> ops, std::initializer_list<RouteSpec> routes,
                const Prepare& prepare = Prepare())
    {
        engine.setActive(true);
        QMPolyPatch voice(&engine.getAttributes());
        const std::vector<int64_t> ids = PatchRig::build(voice, 0, ops, routes);
        if (prepare)
            prepare(voice, ids);
        QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
        std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
        tree->writeToBuffer(bytes.data(), true);
        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        part = static_cast<int64_t>(id);
        EXPECT_EQ(velmora_render_engine_test::loadAndWait(engine, part, bytes), kStatusDone);
        refreshAccessor();
    }
    NetEditPart(const NetEditPart&) = delete;
    NetEditPart& operator=(const NetEditPart&) = delete;
    ~NetEditPart() { releaseAccessor(); }

    // The record of the part's current patch proxy (a new one after an edit).
    QMPatchAccessorProxy& accessor() { return *record; }

    // Takes a record of the part's current proxy, dropping the previous one.
    void refreshAccessor()
    {
        releaseAccessor();
        uint64_t id = 0;
        ASSERT_EQ(engine.getPartPatchProxyId(part, 0, &id), kStatusDone);
        ASSERT_EQ(engine.acquireAccessorProxy(id, &record), kStatusDone);
        proxy = id;
    }

    // The nth node of the class, by the kind the accessor reports; 0 when there is none.
    int64_t node(int32_t classId, int nth = 0)
    {
        for (int32_t i = 0; i < record->getNodeCount(); ++i) {
            int64_t id = 0;
            int32_t kind = 0;
            if (record->getNodeIdAt(i, &id) == kStatusDone && record->getOperatorKind(id, &kind) == kStatusDone
                && kind == kindOf(classId) && nth-- == 0)
                return id;
        }
        return 0;
    }

    QMRenderEngine engine;
    int64_t part = 0;

private:
    void releaseAccessor()
    {
        if (record != nullptr)
            engine.releaseAccessorProxy(proxy);
        record = nullptr;
        proxy = 0;
    }

    QMPatchAccessorProxy* record = nullptr;
    uint64_t proxy = 0;
};

} // namespace velmora_net_edit_test
