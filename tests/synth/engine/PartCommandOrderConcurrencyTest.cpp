// Commands for one part take effect in the order they were posted, whatever has to wait: two
// patch loads posted back to back into one part (a user stepping through genotypes, or
// dropping two patches on a strip) leave the later patch in it, and a load followed by an
// unload leaves it empty, while another thread keeps taking the parts lock (the interface
// reading the part's layer, an analysis part rendered apart) so that either command may find
// it taken and answer busy. With and without the cross-fade a load makes. Each completion
// function is called exactly once. The test delivers the worker queue and renders the
// blocks itself, so every try is quick and a busy answer is retried at once.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMEventManager.h"

namespace {

using namespace velmora_render_engine_test;

struct Counted {
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};

    static void record(void* context, int64_t, int64_t, int answer)
    {
        auto* self = static_cast<Counted*>(context);
        if (answer != kStatusDone)
            self->failures.fetch_add(1);
        self->calls.fetch_add(1);
    }
};

// The part's layer 0 as the interface reads it: its node count, or 0 when it is empty.
int32_t layerNodes(QMRenderEngine& engine, int64_t part)
{
    int32_t nodes = 0;
    int32_t layers = 0;
    return engine.getPartLayerInfo(part, 0, &nodes, &layers) == kStatusDone ? nodes : 0;
}

TEST(PartCommandOrder, TheLaterOfTwoCommandsPostedBackToBackAlwaysWins)
{
#if defined(__SANITIZE_THREAD__)
    // The race detector needs no thousand tries, and makes each one slow.
    constexpr int kTries = 200;
#else
    constexpr int kTries = 1000;
#endif
    struct Case {
        const char* name;
        bool crossFade;
        bool unloadSecond;
    };
    const Case cases[] = {
        {"two loads, cross-fade (a strip)", true, false},
        {"two loads, no cross-fade (an audition part)", false, false},
        {"a load then an unload, cross-fade", true, true},
        {"a load then an unload, no cross-fade", false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QMRenderEngine engine;
        ASSERT_EQ(engine.setAudioFormat(floatFormat(48000.0, kSampleLayoutPlanar, 256)), kStatusDone);
        engine.setActive(true);
        // Three nodes and five: which one a part holds shows in its layer summary.
        const std::vector<uint8_t> small = sineBytes(engine);
        const std::vector<uint8_t> large =
            patchBytes(engine,
                       {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOscillator}, {kClassIdSum, 2},
                        {kClassIdOutput}},
                       {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4, 0.3);
        const int64_t part = addSoundingPart(engine, small);
        // This thread is the worker from here on (and the audio thread).
        engine.getEventThread()->stop(1.0);
        ASSERT_FALSE(engine.getEventThread()->isRunning());
        {
            QMLocker* lock = engine.getRenderLock();
            lock->lock();
            QMRendererManager* manager = engine.getRendererManager();
            manager->getPartAt(manager->indexOfPart(part))->setCrossFadeOnSwitch(row.crossFade);
            lock->unlock();
        }
        DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 256);
        auto renderBlock = [&] {
            int32_t done = 0;
            engine.render(output.device(), 0, 256, &done);
        };
        for (int b = 0; b < 4; ++b)
            renderBlock();
        ASSERT_GT(engine.getRendererManager()->activeVoiceCount(part), 0) << "the part sounds, so a load cross-fades";

        std::atomic<bool> stop{false};
        std::atomic<int64_t> reads{0};
        std::thread reader([&] {
            while (!stop.load()) {
                engine.getRendererManager()->getLayerChunk(part, 0);
                reads.fetch_add(1);
            }
        });

        int olderWon = 0;
        int wrongCompletions = 0;
        for (int t = 0; t < kTries; ++t) {
            const std::vector<uint8_t>& first = t % 2 == 0 ? large : small;
            const std::vector<uint8_t>& second = t % 2 == 0 ? small : large;
            Counted done;
            ASSERT_EQ(engine.loadPartPatch(first.data(), static_cast<int32_t>(first.size()), part, 0, 0.01,
                                           &Counted::record, &done),
                      kStatusQueued);
            if (row.unloadSecond)
                ASSERT_EQ(engine.unloadPartPatch(part, 0, &Counted::record, &done, 0, 0, 0, 0, 0.01), kStatusQueued);
            else
                ASSERT_EQ(engine.loadPartPatch(second.data(), static_cast<int32_t>(second.size()), part, 0, 0.01,
                                               &Counted::record, &done),
                          kStatusQueued);
            for (int pass = 0; pass < 100000 && done.calls.load() < 2; ++pass) {
                engine.getEventManager()->drainWorkerQueue();
                renderBlock();
            }
            ASSERT_EQ(done.calls.load(), 2) << "try " << t << ": both commands completed";
            for (int pass = 0; pass < 4; ++pass) {
                engine.getEventManager()->drainWorkerQueue();
                renderBlock();
            }
            wrongCompletions += done.calls.load() != 2 || done.failures.load() != 0 ? 1 : 0;
            const int32_t expected = row.unloadSecond ? 0 : (t % 2 == 0 ? 3 : 5);
            olderWon += layerNodes(engine, part) != expected ? 1 : 0;
            if (row.unloadSecond) {
                // The next try starts from a patch again, and a sounding voice.
                ASSERT_EQ(engine.loadPartPatch(small.data(), static_cast<int32_t>(small.size()), part, 0, 0.0,
                                               &Counted::record, &done),
                          kStatusQueued);
                for (int pass = 0; pass < 100000 && done.calls.load() < 3; ++pass) {
                    engine.getEventManager()->drainWorkerQueue();
                    renderBlock();
                }
            }
        }
        stop = true;
        reader.join();
        EXPECT_EQ(olderWon, 0) << "tries that ended with the older command's result, of " << kTries;
        EXPECT_EQ(wrongCompletions, 0);
        EXPECT_GT(reads.load(), kTries) << "the parts lock was contended throughout";
        engine.setActive(false);
    }
}

} // namespace
