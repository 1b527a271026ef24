// The workspace's sinks in steady state make no heap call: MIDI bytes into the engine and
// into the strips in a learn mode, input blocks and rendered output blocks, with parts
// playing. Counted on the calling thread after a warm-up.

#include <gtest/gtest.h>

#include "WorkspaceRig.h"
#include "support/AllocationCounter.h"

namespace velmora_workspace_test {
namespace {

using velmora_render_engine_test::loadAndWait;
using velmora_render_engine_test::sineBytes;

TEST(WorkspaceSinksTest, TheSinksMakeNoHeapCallsInSteadyState)
{
    VELMORA_REQUIRE_DISPLAY();
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "heap calls are not counted under a sanitizer";
    WorkspaceRig rig;
    const Bytes patch = sineBytes(rig.engine());
    for (int i = 0; i < 3; ++i) {
        const uint64_t id = rig.addPart();
        ASSERT_EQ(loadAndWait(rig.engine(), static_cast<int64_t>(id), patch), kStatusDone);
        rig.engine().playPart(static_cast<int64_t>(id));
    }
    void* context = rig.workspace.get();
    const unsigned char burst[] = {0x90, 60, 100, 0xB0, 0, 64, 0xB0, 1, 20, 0x80, 60, 0, 0xB2, 7, 90};
    std::vector<float> output(2 * 256);
    std::vector<float> input(2 * 256, 0.125f);
    auto block = [&] {
        QMRenderEngineDisplayComponent::midiDataHandler(context, burst, 1, static_cast<int>(sizeof(burst)));
        QMRenderEngineDisplayComponent::audioInHandler(context, input.data(), 2, 256);
        QMRenderEngineDisplayComponent::audioOutHandler(context, output.data(), 2, 256);
    };

    struct Mode {
        int mode;
        const char* name;
    };
    for (const Mode m : {Mode{0, "to the engine"}, Mode{1, "controller learn"}, Mode{2, "key learn"}}) {
        SCOPED_TRACE(m.name);
        rig.workspace->setMidiMappingMode(m.mode);
        for (int i = 0; i < 50; ++i)
            block();
        // The strips drain their inboxes on the message thread; drained before counting.
        velmora_ui_test::pump(50);
        const long calls = velmora_test::heapCallsDuring([&] {
            for (int i = 0; i < 200; ++i)
                block();
        });
        EXPECT_EQ(calls, 0);
        velmora_ui_test::pump(50);
    }
    float peak = 0.0f;
    for (float s : output)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.0f);
}

} // namespace
} // namespace velmora_workspace_test
