// The render engine's audio entry runs its quanta with subnormal numbers flushed to zero and
// read as zero, and gives the host's thread its floating-point register back as it was. A
// part whose note has ended then decays to exact silence instead of into subnormal numbers
// (where its DC filter would otherwise stall for good, at many times the cost per sample).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "RenderEngineRig.h"
#include "foundation/QMDenormalGuard.h"

namespace {

using namespace velmora_render_engine_test;

// What the part's audio taps saw, quantum by quantum (they run inside render, on the
// calling thread).
struct TapRecord {
    std::atomic<int> calls{0};
    std::atomic<int> callsWithoutModes{0};
    std::atomic<int> subnormalSamples{0};
    std::atomic<int> callsAfterSilence{0};
    std::atomic<int> nonZeroAfterSilence{0};
    std::atomic<bool> silenceExpected{false};

    static void record(void* context, int64_t, const void*, const void*, const void* samples, int32_t bytes)
    {
        auto* self = static_cast<TapRecord*>(context);
        self->calls.fetch_add(1);
        if (!QMDenormalGuard::isEnabledForThisThread())
            self->callsWithoutModes.fetch_add(1);
        const auto* block = static_cast<const double*>(samples);
        const int32_t n = bytes / static_cast<int32_t>(sizeof(double));
        const bool late = self->silenceExpected.load();
        if (late)
            self->callsAfterSilence.fetch_add(1);
        for (int32_t i = 0; i < n; ++i) {
            if (std::fpclassify(block[i]) == FP_SUBNORMAL)
                self->subnormalSamples.fetch_add(1);
            if (late && block[i] != 0.0)
                self->nonZeroAfterSilence.fetch_add(1);
        }
    }
};

constexpr uint64_t kModes = 0x8040;
constexpr uint64_t kFlags = 0x003F;

// A sine part plays a note for a quarter of a second, stops, and renders on for 900 quanta:
// enough for its DC filter to decay past the smallest normal number (about 550 quanta from
// full scale at R = 0.995) and, without flushing, to stall in the subnormal range.
TEST(RenderEngineDenormals, AnEndedNoteDecaysToExactSilenceUnderFlushedModes)
{
    TapRecord taps;
    QMRenderEngine engine;
    QMEngineCallbacks links;
    links.audioTap = &TapRecord::record;
    engine.setInterfaceCallbacks(links);
    engine.setActive(true);
    const int64_t part = addSoundingPart(engine, sineBytes(engine, 1.0));
    ASSERT_EQ(engine.addPartAudioTap(part, 0, 0, 0, 0, 0, 0, &taps), kStatusDone);

    // The host's thread runs without the modes, with sticky flags of its own.
    const uint64_t saved = QMDenormalGuard::readControlRegister();
    const uint64_t host = (saved & ~kModes & ~kFlags) | 0x0001;
    DeviceBuffer buffer(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 256);
    int32_t registerChanges = 0;
    auto renderQuanta = [&](int quanta) {
        for (int q = 0; q < quanta; ++q) {
            QMDenormalGuard::writeControlRegister(host);
            int32_t done = 0;
            const int32_t answer = engine.render(buffer.device(), 0, 256, &done);
            if (QMDenormalGuard::readControlRegister() != host)
                ++registerChanges;
            QMDenormalGuard::writeControlRegister(saved);
            ASSERT_EQ(answer, kStatusQueued);
        }
    };
    renderQuanta(43);
    int32_t voices = -1;
    ASSERT_EQ(engine.getPartVoiceCount(part, &voices), kStatusDone);
    EXPECT_GT(voices, 0) << "the note sounds";
    ASSERT_EQ(engine.stopPart(part), kStatusQueued);
    renderQuanta(800);
    ASSERT_EQ(engine.getPartVoiceCount(part, &voices), kStatusDone);
    EXPECT_EQ(voices, 0) << "the note has ended";
    taps.silenceExpected = true;
    renderQuanta(100);

    EXPECT_EQ(registerChanges, 0) << "render gives the host's register back, its flags included";
    EXPECT_GT(taps.calls.load(), 900);
    EXPECT_EQ(taps.callsWithoutModes.load(), 0) << "every quantum renders with the modes on";
    EXPECT_EQ(taps.subnormalSamples.load(), 0) << "no subnormal number reaches the part's output";
    EXPECT_GT(taps.callsAfterSilence.load(), 0);
    EXPECT_EQ(taps.nonZeroAfterSilence.load(), 0) << "the decayed part is exactly silent";
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < 256; ++i)
            ASSERT_EQ(buffer.floatAt(c, i), 0.0f) << c << " " << i;
}

} // namespace
