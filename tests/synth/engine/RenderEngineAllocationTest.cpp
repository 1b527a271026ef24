// render and writeInput allocate and free nothing in steady state, while notes, controller
// changes, control writes, operator-parameter events and automation flow into the engine
// between the calls. Allocations are counted on the calling thread only, inside the two
// calls, so the worker thread's own work does not count.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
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

// A patch change builds, activates and frees operators in every voice of the part, all on
// the worker thread. Rendering goes on meanwhile, notes start and end, and the render calls
// still allocate and free nothing: the audio thread never takes over a piece of that work,
// nor the last reference to anything the load leaves behind.
TEST(RenderEngineRealTime, RenderAllocatesNothingWhilePatchesLoadIntoSoundingVoices)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    constexpr int32_t kBlock = 441;
    constexpr int32_t kVoices = 8;
    constexpr int kCountedLoads = 6;
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(44100.0, kSampleLayoutInterleaved, kBlock)), kStatusDone);
    engine.setActive(true);

    // Key in, oscillator, two delays, output; the second patch an octave higher.
    auto delayPatch = [&](double keyWeight) {
        QMPolyPatch voice(&engine.getAttributes());
        PatchRig::build(voice, 0,
                        {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdDelay}, {kClassIdDelay}, {kClassIdOutput}},
                        {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 4, 0}});
        voice.getNode(0, 1)->setInputWeight(0, keyWeight);
        voice.getNode(0, 4)->setInputWeight(0, 0.3);
        QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
        std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
        tree->writeToBuffer(bytes.data(), true);
        return bytes;
    };
    const std::vector<uint8_t> patches[2] = {delayPatch(1.0), delayPatch(2.0)};

    QMRendererManager* manager = engine.getRendererManager();
    const int64_t part = manager->createPart(kVoices, true, 0, true);
    engine.getRenderLock()->lock();
    manager->setPlayMode(part, QMPatchRenderer::kPlayModePolyphonic);
    engine.getRenderLock()->unlock();
    ASSERT_EQ(loadAndWait(engine, part, patches[0]), kStatusDone);
    uint16_t volume = 0;
    engine.getPartVolumeControl(part, &volume);
    engine.setControlValue(volume, 1.0);

    DeviceBuffer output(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, kBlock);
    long heapCalls = 0;
    int32_t blocks = 0;
    auto block = [&](bool count) {
        // Notes come and go, so voices start and retire while layers change places.
        const uint8_t key = static_cast<uint8_t>(48 + blocks % 12);
        const uint8_t midi[] = {0x90, key, 100, 0x80, static_cast<uint8_t>(48 + (blocks + 6) % 12), 0};
        engine.processMidiData(midi, sizeof midi);
        int32_t done = 0;
        AllocationCounter counter(AllocationCounter::Scope::kThisThread);
        const int32_t status = engine.render(output.device(), 0, kBlock, &done);
        counter.stop();
        if (count)
            heapCalls += counter.heapCalls();
        ++blocks;
        return status;
    };
    ASSERT_EQ(engine.autoMapPartMidi(part), kStatusDone);

    // Loads run on the worker while this thread renders; each waits for the one before.
    Completion completions[2 * kCountedLoads + 2];
    int posted = 0;
    auto postLoad = [&] {
        Completion& done = completions[posted];
        const std::vector<uint8_t>& bytes = patches[(posted + 1) % 2];
        ++posted;
        return engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), part, 0, 0.02,
                                    &Completion::record, &done);
    };
    // Renders until the load in flight completes (or a generous bound runs out); the
    // blocks rendered meanwhile.
    auto renderThroughLoad = [&](bool count) {
        const Completion& done = completions[posted - 1];
        int32_t rendered = 0;
        for (int i = 0; i < 20000 && done.calls.load() == 0; ++i) {
            EXPECT_EQ(block(count), kStatusQueued);
            ++rendered;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(done.calls.load(), 1) << "load " << posted;
        EXPECT_EQ(done.answer.load(), kStatusDone) << "load " << posted;
        return rendered;
    };

    // Warm-up: the lists and queues the notes use grow to their working sizes, and two
    // loads go through before anything is counted.
    for (int n = 0; n < 200; ++n)
        block(false);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(postLoad(), kStatusQueued);
        renderThroughLoad(false);
    }
    ASSERT_GT(manager->activeVoiceCount(part), 1);

    int32_t renderedDuringLoads = 0;
    for (int i = 0; i < kCountedLoads; ++i) {
        ASSERT_EQ(postLoad(), kStatusQueued);
        renderedDuringLoads += renderThroughLoad(true);
    }
    EXPECT_EQ(heapCalls, 0) << "over " << renderedDuringLoads << " blocks rendered during " << kCountedLoads
                            << " loads";
    EXPECT_GE(renderedDuringLoads, kCountedLoads) << "every load spanned rendered blocks";

    // The last patch is the one that sounds.
    const QMPatchRenderer* loaded = manager->getPartAt(manager->indexOfPart(part));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->layerNodeCount(0), 5);
    EXPECT_EQ(loaded->layerNodeCount(loaded->getScratchLayer()), 0) << "the old content was freed";
    float peak = 0.0f;
    for (int n = 0; n < 20; ++n) {
        block(false);
        for (int32_t i = 0; i < kBlock; ++i)
            peak = std::max(peak, std::fabs(output.floatAt(0, i)));
    }
    EXPECT_GT(peak, 0.01f);
}

} // namespace
