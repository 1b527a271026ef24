// The render engine with its threads at work: the worker thread loads patches while the
// audio thread renders and takes input, a MIDI thread plays notes and the message thread
// edits, reads and registers; and format changes while the input and output callbacks run.
// Run under ThreadSanitizer.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMEventManager.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace {

using namespace velmora_render_engine_test;

struct LoadCounter {
    std::atomic<int> completed{0};
    std::atomic<int> failed{0};

    static void record(void* context, int64_t, int64_t, int answer)
    {
        auto* self = static_cast<LoadCounter*>(context);
        if (answer != kStatusDone)
            self->failed.fetch_add(1);
        self->completed.fetch_add(1);
    }
};

TEST(RenderEngineThreads, TheWorkerLoadsPatchesWhileTheAudioThreadRenders)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(44100.0, kSampleLayoutInterleaved, 128)), kStatusDone);
    engine.setActive(true);
    const std::vector<uint8_t> patches[2] = {sineBytes(engine, 0.3),
                                             patchBytes(engine,
                                                        {{kClassIdMidiKeyIn},
                                                         {kClassIdOscillator},
                                                         {kClassIdInput},
                                                         {kClassIdSum, 2},
                                                         {kClassIdOutput}},
                                                        {{0, 0, 1, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4,
                                                        0.3)};
    const int64_t parts[2] = {addSoundingPart(engine, patches[0]), addSoundingPart(engine, patches[1])};
    for (int64_t part : parts)
        ASSERT_EQ(engine.mapPartKeysToMidiChannel(0, part), kStatusDone);

    std::atomic<bool> done{false};
    LoadCounter loads;
    int posted = 0;

    std::thread audio([&] {
        DeviceBuffer input(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 128);
        DeviceBuffer output(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 128);
        for (int32_t i = 0; i < 128; ++i)
            input.setFloat(0, i, (i % 2 == 0) ? 0.1f : -0.1f);
        int32_t frames = 0;
        while (!done.load()) {
            engine.writeInput(input.device(), 2, 128, &frames);
            engine.render(output.device(), 0, 128, &frames);
        }
    });
    std::thread midi([&] {
        for (int n = 0; !done.load(); ++n) {
            const uint8_t key = static_cast<uint8_t>(40 + n % 30);
            const uint8_t bytes[] = {0x90, key, 80, 0x80, key, 0, 0xB0, 1, static_cast<uint8_t>(n % 128)};
            engine.processMidiData(bytes, sizeof bytes);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // The message thread: loads into both parts, and reads and edits in between.
    std::vector<uint8_t> buffer(1 << 16);
    uint16_t volume = 0;
    engine.getPartVolumeControl(parts[0], &volume);
    for (int round = 0; round < 8; ++round) {
        const int64_t part = parts[round % 2];
        const std::vector<uint8_t>& bytes = patches[(round / 2) % 2];
        if (engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), part, 0, 0.01,
                                 &LoadCounter::record, &loads)
            == kStatusQueued)
            ++posted;
        int32_t size = 0;
        if (engine.getPartPatchSize(part, 0, &size) == kStatusDone && size <= static_cast<int32_t>(buffer.size()))
            engine.writePartPatch(part, 0, buffer.data(), static_cast<int32_t>(buffer.size()));
        int32_t voices = 0;
        engine.getPartVoiceCount(part, &voices);
        engine.setControlValue(volume, (round % 10) / 10.0);
        engine.setOperatorParameterReal(part, 12345, nullptr, 1, 0.5);
        uint64_t proxy = 0;
        QMPatchAccessorProxy* record = nullptr;
        if (engine.getPartPatchProxyId(part, 0, &proxy) == kStatusDone
            && engine.acquireAccessorProxy(proxy, &record) == kStatusDone) {
            EXPECT_GE(record->getNodeCount(), 0);
            engine.releaseAccessorProxy(proxy);
        }
        if (round % 4 == 3 && engine.beginPartEdit(parts[1], 0) == kStatusDone) {
            uint64_t node = 0;
            engine.addPartNode(parts[1], QMRenderEngine::operatorTypeFromClassId(kClassIdConstantPcm), nullptr, 0,
                               &node);
            // A commit that found no free event is asked again; the edit stays open meanwhile.
            EXPECT_TRUE(waitUntil([&] { return engine.applyPartEdit(0.01, parts[1], true) != kStatusNoRoom; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every load is finished by the worker, while the audio thread keeps the fades moving.
    EXPECT_TRUE(waitUntil([&] { return loads.completed.load() == posted; }));
    done.store(true);
    audio.join();
    midi.join();
    EXPECT_GT(posted, 0);
    EXPECT_EQ(loads.completed.load(), posted);
    EXPECT_EQ(loads.failed.load(), 0);
    bool loaded = false;
    EXPECT_EQ(engine.isPartPatchLoaded(parts[0], 0, &loaded), kStatusDone);
    EXPECT_TRUE(loaded);
}

// The worker may be waiting for the render lock in a handler when the engine is switched
// off. The worker is stopped before the render lock is taken, so it finishes its handler
// as soon as the audio thread lets the lock go, and deactivation completes; stopping it
// while holding the lock would wait for a thread that waits for the stopping one.
TEST(RenderEngineThreads, StoppingTheWorkerNeverWaitsUnderTheRenderLock)
{
    QMRenderEngine engine;
    engine.setActive(true);
    const int64_t part = addSoundingPart(engine, sineBytes(engine));
    renderFloat(engine, kSampleLayoutPlanar, 2, 256, 256);
    QMRendererManager* manager = engine.getRendererManager();
    const int64_t oscillator = manager->getPartAt(manager->indexOfPart(part))->getVoice(0)->getNode(0, 1)->getId();

    QMLocker* lock = engine.getRenderLock();
    lock->lock(); // as the audio thread holds it for a block
    // Curves are applied on the worker thread, under the render lock.
    const double points[2] = {0.0, 1.0};
    ASSERT_EQ(engine.setOperatorParameterCurve(part, oscillator, nullptr, 0, 1, points), kStatusDone);
    ASSERT_TRUE(waitUntil([&] { return engine.getEventManager()->getQueuedCount(kThreadCategoryWorker) == 0; }));
    std::atomic<bool> finished{false};
    std::thread control([&] {
        engine.setActive(false);
        finished.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Deactivation needs the render lock too; it cannot have finished.
    EXPECT_FALSE(finished.load());
    lock->unlock();
    control.join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(engine.isActive());
    EXPECT_FALSE(engine.getEventThread()->isRunning());
}

// Format changes while the device keeps calling: writeInput is turned away while the rings
// are rebuilt, render waits for the render lock; nothing reads a ring being replaced.
TEST(RenderEngineThreads, FormatChangesWhileTheCallbacksRun)
{
    QMRenderEngine engine;
    engine.setActive(true);
    addSoundingPart(engine, throughInputBytes(engine));
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    std::thread input([&] {
        DeviceBuffer buffer(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 200);
        int32_t frames = 0;
        while (!done.load()) {
            engine.writeInput(buffer.device(), 2, 200, &frames);
            stored.fetch_add(frames);
            std::this_thread::yield();
        }
    });
    std::thread output([&] {
        DeviceBuffer buffer(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 256);
        int32_t frames = 0;
        while (!done.load())
            EXPECT_EQ(engine.render(buffer.device(), 0, 256, &frames), kStatusQueued);
    });
    for (int i = 0; i < 8; ++i) {
        QMAudioFormat format = floatFormat(i % 2 == 0 ? 48000.0 : 44100.0, kSampleLayoutPlanar, i % 3 == 0 ? 512 : 256);
        format.inputRate = i % 2 == 0 ? 44100.0 : 48000.0;
        EXPECT_EQ(engine.setAudioFormat(format), kStatusDone);
        engine.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.store(true);
    input.join();
    output.join();
    EXPECT_GT(stored.load(), 0);
}

// The interface resets the engine, stops every part and sends notes-off from keys and
// menus (a plug-in's menu too) while the device renders and MIDI arrives. None of it may
// race the audio or MIDI thread, however the calls fall (the event manager's own reset
// included), and afterwards the engine plays as before.
TEST(RenderEngineThreads, ResetStopAllAndNotesOffFromAControlThreadWhileRenderingAndMidi)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(44100.0, kSampleLayoutInterleaved, 128)), kStatusDone);
    engine.setActive(true);
    const std::vector<uint8_t> tone = sineBytes(engine, 0.3);
    const int64_t continuous = addSoundingPart(engine, tone);
    const int64_t poly = engine.getRendererManager()->createPart(4, true, 0, true);
    ASSERT_EQ(loadAndWait(engine, poly, tone), kStatusDone);
    engine.getRenderLock()->lock();
    engine.getRendererManager()->setPlayMode(poly, QMPatchRenderer::kPlayModePolyphonic);
    engine.getRenderLock()->unlock();
    uint16_t volume = 0;
    ASSERT_EQ(engine.getPartVolumeControl(poly, &volume), kStatusDone);
    ASSERT_EQ(engine.setControlValue(volume, 1.0), kStatusDone);
    for (int64_t part : {continuous, poly})
        ASSERT_EQ(engine.mapPartKeysToMidiChannel(0, part), kStatusDone);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> midiCalls{0};
    std::thread audio([&] {
        DeviceBuffer input(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 128);
        DeviceBuffer output(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 128);
        int32_t frames = 0;
        while (!done.load()) {
            engine.writeInput(input.device(), 2, 128, &frames);
            EXPECT_EQ(engine.render(output.device(), 0, 128, &frames), kStatusQueued);
            blocks.fetch_add(1);
        }
    });
    std::thread midi([&] {
        for (int n = 0; !done.load(); ++n) {
            const uint8_t key = static_cast<uint8_t>(40 + n % 24);
            // Notes, a held key released later, a controller, and now and then the MIDI
            // all-notes-off controller.
            const uint8_t bytes[] = {0x90, key, 90, 0x80, static_cast<uint8_t>(40 + (n + 12) % 24), 0,
                                     0xB0, 7, static_cast<uint8_t>(n % 128), 0xB0, static_cast<uint8_t>(n % 7 == 0 ? 123 : 1), 0};
            EXPECT_EQ(engine.processMidiData(bytes, sizeof bytes), kStatusEmptySlot);
            midiCalls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    // The control thread: each round waits until the device has rendered again, so the
    // calls fall between, and during, blocks and MIDI.
    ASSERT_TRUE(waitUntil([&] { return blocks.load() > 0 && midiCalls.load() > 0; }));
    for (int round = 0; round < 40; ++round) {
        switch (round % 5) {
        case 0:
            engine.reset();
            break;
        case 1:
            EXPECT_EQ(engine.allNotesOffAllParts(), kStatusDone);
            break;
        case 2:
            EXPECT_EQ(engine.noteOffAllParts(41 + round % 24), kStatusDone);
            EXPECT_EQ(engine.stopPart(poly), kStatusQueued);
            break;
        case 3:
            engine.getEventManager()->reset();
            EXPECT_EQ(engine.resetPart(continuous), kStatusQueued);
            break;
        default:
            EXPECT_EQ(engine.noteOnAllParts(50 + round % 12, 0.8), kStatusDone);
            EXPECT_EQ(engine.playPart(continuous), kStatusQueued);
            break;
        }
        const int seen = blocks.load();
        ASSERT_TRUE(waitUntil([&] { return blocks.load() > seen; })) << "round " << round;
    }
    done.store(true);
    audio.join();
    midi.join();

    // Still whole: a note on the polyphonic part sounds.
    ASSERT_EQ(engine.allNotesOffAllParts(), kStatusDone);
    ASSERT_EQ(engine.stopPart(continuous), kStatusQueued);
    renderFloat(engine, kSampleLayoutInterleaved, 2, 256, 128);
    ASSERT_EQ(engine.noteOnAllParts(70, 1.0), kStatusDone);
    const std::vector<float> heard = renderFloat(engine, kSampleLayoutInterleaved, 2, 4096, 128)[0];
    float peak = 0.0f;
    for (size_t i = 2048; i < heard.size(); ++i)
        peak = std::max(peak, std::fabs(heard[i]));
    EXPECT_GT(peak, 0.1f);
    int32_t sounding = 0;
    ASSERT_EQ(engine.getPartVoiceCount(poly, &sounding), kStatusDone);
    EXPECT_EQ(sounding, 1);
}

// One render call on an audio thread of its own while the holder keeps the lock. A render
// that waited for the lock would wait until the release: that is reported, then the lock
// is let go so the call can end.
int32_t renderWhileHeld(QMRenderEngine& engine, RenderLockHolder& holder, DeviceBuffer& buffer, int32_t* framesDone)
{
    std::future<int32_t> answer = std::async(std::launch::async, [&] {
        return engine.render(buffer.device(), 0, buffer.frames, framesDone);
    });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        ADD_FAILURE() << "render waited for the render lock another thread kept";
    holder.release();
    return answer.get();
}

// Engines at 48 kHz in blocks of 256, each playing the same sine part.
void playSameSine(std::initializer_list<QMRenderEngine*> engines, bool live)
{
    for (QMRenderEngine* engine : engines) {
        ASSERT_EQ(engine->setAudioFormat(floatFormat(48000.0, kSampleLayoutInterleaved, 256)), kStatusDone);
        engine->setActive(true);
        engine->setLiveRendering(live);
        addSoundingPart(*engine, sineBytes(*engine));
    }
}

// A live audio thread's render lock: when another thread keeps it, the block ramps down to
// silence and costs nothing else; the next block goes on where the parts were, ramped in.
TEST(RenderEngineThreads, ARenderLockKeptElsewhereCostsALiveRenderOneBusyBlockNotAWait)
{
    QMRenderEngine played;
    QMRenderEngine reference;
    ASSERT_NO_FATAL_FAILURE(playSameSine({&played, &reference}, true));
    const auto before = renderFloat(played, kSampleLayoutInterleaved, 2, 1024, 256);
    ASSERT_EQ(before, renderFloat(reference, kSampleLayoutInterleaved, 2, 1024, 256));
    ASSERT_GT(*std::max_element(before[0].begin(), before[0].end()), 0.1f) << "the part sounds";

    DeviceBuffer busy(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
    RenderLockHolder holder(played);
    int32_t framesDone = -1;
    EXPECT_EQ(renderWhileHeld(played, holder, busy, &framesDone), kStatusQueued);
    EXPECT_EQ(framesDone, 256);
    // Down from the last sample within a millisecond (48 frames), then silence.
    const int32_t ramp = 48;
    for (int32_t c = 0; c < 2; ++c) {
        EXPECT_LE(std::fabs(busy.floatAt(c, 0)), std::fabs(before[static_cast<size_t>(c)].back()));
        for (int32_t i = ramp; i < 256; ++i)
            ASSERT_EQ(busy.floatAt(c, i), 0.0f) << "channel " << c << " frame " << i;
    }
    EXPECT_EQ(played.getBusyBlockCount(), 1);
    EXPECT_EQ(reference.getBusyBlockCount(), 0);

    // Neither a sample nor an event was lost: the sine goes on from the phase it had, ramped
    // in over the first millisecond.
    const auto after = renderFloat(played, kSampleLayoutInterleaved, 2, 2048, 256);
    const auto expected = renderFloat(reference, kSampleLayoutInterleaved, 2, 2048, 256);
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < static_cast<size_t>(ramp); ++i)
            EXPECT_LE(std::fabs(after[c][i]), std::fabs(expected[c][i]) + 1e-6f);
        EXPECT_EQ(std::vector<float>(after[c].begin() + ramp, after[c].end()),
                  std::vector<float>(expected[c].begin() + ramp, expected[c].end()));
    }
    EXPECT_EQ(played.getBusyBlockCount(), 1);
}

// The silent block is the device's own silence in every layout and sample format, written
// without the format the render lock guards.
TEST(RenderEngineThreads, TheSilentBlockOfABusyRenderLockIsTheDevicesSilence)
{
    struct Case {
        int32_t sampleFormat;
        int32_t layout;
        int32_t channels;
        uint8_t silentByte;
    };
    const Case cases[] = {{kSampleFormatFloat32, kSampleLayoutPlanar, 2, 0},
                          {kSampleFormatSigned16, kSampleLayoutInterleaved, 1, 0},
                          {kSampleFormatUnsigned8, kSampleLayoutInterleaved, 2, 127},
                          {kSampleFormatUnsigned8, kSampleLayoutPlanar, 8, 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.sampleFormat << " layout " << c.layout);
        QMRenderEngine engine;
        QMAudioFormat format = floatFormat(44100.0, c.layout, 128, c.channels);
        format.outputFormat = c.sampleFormat;
        ASSERT_EQ(engine.setAudioFormat(format), kStatusDone);
        engine.setActive(true);
        engine.setLiveRendering(true);
        DeviceBuffer buffer(c.layout, c.sampleFormat, c.channels, 100);
        RenderLockHolder holder(engine);
        int32_t framesDone = -1;
        EXPECT_EQ(renderWhileHeld(engine, holder, buffer, &framesDone), kStatusQueued);
        EXPECT_EQ(framesDone, 100);
        EXPECT_EQ(buffer.bytes(), std::vector<uint8_t>(buffer.bytes().size(), c.silentByte));
        EXPECT_EQ(engine.getBusyBlockCount(), 1);
    }
}

// An offline render (an export) waits for the render lock however long another thread keeps
// it: every block is the engine's own, none is given up.
TEST(RenderEngineThreads, AnOfflineRenderWaitsForTheRenderLockAndGivesUpNoBlock)
{
    QMRenderEngine offline;
    QMRenderEngine reference;
    ASSERT_NO_FATAL_FAILURE(playSameSine({&offline, &reference}, false));
    ASSERT_FALSE(offline.isLiveRendering());
    ASSERT_EQ(renderFloat(offline, kSampleLayoutInterleaved, 2, 1024, 256),
              renderFloat(reference, kSampleLayoutInterleaved, 2, 1024, 256));

    DeviceBuffer waited(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
    std::future<int32_t> answer;
    {
        RenderLockHolder holder(offline);
        int32_t framesDone = -1;
        answer = std::async(std::launch::async, [&offline, &waited, framesDone]() mutable {
            return offline.render(waited.device(), 0, waited.frames, &framesDone);
        });
        // Well past the live patience, and still waiting.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    }
    EXPECT_EQ(answer.get(), kStatusQueued);
    EXPECT_EQ(offline.getBusyBlockCount(), 0);

    DeviceBuffer expected(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
    int32_t framesDone = -1;
    ASSERT_EQ(reference.render(expected.device(), 0, expected.frames, &framesDone), kStatusQueued);
    EXPECT_EQ(waited.bytes(), expected.bytes());
    EXPECT_NE(waited.bytes(), std::vector<uint8_t>(waited.bytes().size(), 0)) << "the part sounds";
}

} // namespace
