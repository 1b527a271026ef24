// render and writeInput allocate and free nothing in steady state, while notes, controller
// changes, control writes, operator-parameter events and automation flow into the engine
// between the calls. Allocations are counted on the calling thread only, inside the two
// calls, so the worker thread's own work does not count.

#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "synth/engine/QMParameterManager.h"
#include "support/AllocationCounter.h"

namespace {

using namespace velmora_render_engine_test;
using velmora_test::AllocationCounter;

volatile double probeSink = 0.0;

TEST(RenderEngineRealTime, RenderAndWriteInputAllocateNothingWithEventsFlowing)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    constexpr int32_t kBlock = 441;
    QMRenderEngine engine;
    QMAudioFormat format = floatFormat(44100.0, kSampleLayoutInterleaved, kBlock);
    format.inputRate = 48000.0; // input resampled every quantum
    ASSERT_EQ(engine.setAudioFormat(format), kStatusDone);
    engine.setActive(true);

    // Two continuous parts that follow the notes, a four-voice polyphonic part, and one
    // playing the input.
    const std::vector<uint8_t> tone = sineBytes(engine, 0.2);
    std::vector<int64_t> parts;
    for (int i = 0; i < 2; ++i)
        parts.push_back(addSoundingPart(engine, tone));
    parts.push_back(addSoundingPart(engine, throughInputBytes(engine)));
    QMRendererManager* manager = engine.getRendererManager();
    const int64_t poly = manager->createPart(4, true, 0, true);
    ASSERT_EQ(loadAndWait(engine, poly, tone), kStatusDone);
    engine.getRenderLock()->lock();
    manager->setPlayMode(poly, QMPatchRenderer::kPlayModePolyphonic);
    engine.getRenderLock()->unlock();
    uint16_t volume = 0;
    engine.getPartVolumeControl(poly, &volume);
    engine.setControlValue(volume, 1.0);
    parts.push_back(poly);
    for (int64_t part : parts)
        ASSERT_EQ(engine.autoMapPartMidi(part), kStatusDone);
    const int64_t oscillator = manager->getPartAt(manager->indexOfPart(parts[0]))->getVoice(0)->getNode(0, 1)->getId();

    DeviceBuffer input(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, kBlock);
    for (int32_t i = 0; i < kBlock; ++i)
        for (int32_t c = 0; c < 2; ++c)
            input.setFloat(c, i, 0.25f * static_cast<float>((i * 7 + c) % 11 - 5) / 5.0f);
    DeviceBuffer output(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, kBlock);

    // One block of a host: events between the calls, then input and output.
    long allocations = 0;
    auto block = [&](int n, bool count) {
        const uint8_t key = static_cast<uint8_t>(48 + n % 24);
        const uint8_t midi[] = {0x90, key, 90, 0x80, static_cast<uint8_t>(key - 3), 0,
                                0xB0, 3, static_cast<uint8_t>(n % 128), 0xB5, 7, static_cast<uint8_t>((n * 5) % 128)};
        engine.processMidiData(midi, sizeof midi);
        engine.setOperatorParameterReal(parts[0], oscillator, nullptr, 1, 0.1 * (n % 10));
        engine.setOperatorParameterOption(parts[0], oscillator, nullptr, 0, n % 4);
        engine.getParameterManager()->setParameterValue(n % 16, (n % 100) / 100.0);
        int32_t done = 0;
        AllocationCounter counter(AllocationCounter::Scope::kThisThread);
        engine.writeInput(input.device(), 2, kBlock, &done);
        const int32_t status = engine.render(output.device(), 0, kBlock, &done);
        counter.stop();
        if (count)
            allocations += counter.heapCalls();
        ASSERT_EQ(status, kStatusQueued);
    };
    // Warm-up: lists and queues grow to their working sizes.
    for (int n = 0; n < 400; ++n)
        block(n, false);
    // The counter sees this thread's allocations.
    AllocationCounter probeCounter(AllocationCounter::Scope::kThisThread);
    {
        std::vector<double> probe(64, 1.0);
        probeSink = probe[63];
    }
    probeCounter.stop();
    ASSERT_EQ(probeCounter.heapCalls(), 2);

    allocations = 0;
    for (int n = 400; n < 1400; ++n)
        block(n, true);
    EXPECT_EQ(allocations, 0);

    // The rendering was real: the parts sounded.
    float peak = 0.0f;
    for (int32_t i = 0; i < kBlock; ++i)
        peak = std::max(peak, std::fabs(output.floatAt(0, i)));
    EXPECT_GT(peak, 0.05f);
    EXPECT_GT(manager->activeVoiceCount(poly), 0);
}

} // namespace
