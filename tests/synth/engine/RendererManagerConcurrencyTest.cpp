// The renderer manager used by the engine's threads at once: the audio thread delivers its
// queue (notes) and mixes the parts under the render lock; a MIDI-like thread posts notes;
// a loader thread posts patch loads and unloads that the worker thread executes while the
// parts sound (each completes exactly once, after its cross-fade); a control thread creates
// parts and has them removed through the worker, reads the getters and meters, writes the
// volumes and takes and gives back the parts' volume ids. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "EngineRig.h"

using namespace quillmere;
using velmora_engine_test::EngineRig;

namespace {

struct LoadCounter {
    std::atomic<int> completions{0};
    std::atomic<int> failures{0};

    static void completed(void* context, int64_t, int64_t, int answer)
    {
        auto* counter = static_cast<LoadCounter*>(context);
        if (answer != kStatusDone)
            counter->failures.fetch_add(1);
        counter->completions.fetch_add(1);
    }
};

struct NoticeCheck {
    std::atomic<std::thread::id> worker{};
    std::atomic<int> notices{0};
    std::atomic<int> elsewhere{0};

    static void changed(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* check = static_cast<NoticeCheck*>(context);
        check->notices.fetch_add(1);
        if (std::this_thread::get_id() != check->worker.load())
            check->elsewhere.fetch_add(1);
    }
};

TEST(RendererManagerConcurrencyTest, AudioWorkerLoaderAndControlThreadsShareTheParts)
{
    EngineRig rig;
    QMRendererManager& manager = *rig.manager;
    constexpr int32_t kParts = 4;
    constexpr int32_t kLoadsPerPart = 5;
    std::vector<int64_t> ids;
    for (int32_t p = 0; p < kParts; ++p) {
        ids.push_back(rig.makePart(4, rig.tone));
        rig.controls.setControlValueQuietly(manager.partVolumeControlId(ids.back()), 0.2);
        manager.setPartMetering(ids.back(), true);
    }
    const QMSmartPtr<QMObject> patches[2] = {EngineRig::storedBytes(rig.otherTone), EngineRig::storedBytes(rig.tone)};
    NoticeCheck notices;
    for (int64_t id : ids)
        manager.addVoicesChangedListener(id, NoticeCheck::changed, &notices);
    NoticeCheck partSet;

    std::atomic<bool> stopAudio{false};
    std::atomic<bool> stopNotes{false};
    std::atomic<bool> stopWorker{false};
    std::atomic<int> quanta{0};
    LoadCounter loads;
    LoadCounter unloads;

    std::thread audio([&] {
        // A device's pace: the lock is free between quanta for a while, as it is between
        // real callbacks (a thread that takes it again at once would starve the others).
        while (!stopAudio.load() || quanta.load() < 200) {
            rig.audioQuantum();
            quanta.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    std::thread worker([&] {
        notices.worker.store(std::this_thread::get_id());
        partSet.worker.store(std::this_thread::get_id());
        while (!stopWorker.load()) {
            if (rig.events.dispatch(kThreadCategoryWorker, true) == kStatusBusy)
                std::this_thread::yield();
        }
        rig.events.dispatch(kThreadCategoryWorker, false);
    });

    std::thread notes([&] {
        for (int32_t n = 0; !stopNotes.load(); ++n) {
            // A player's pace: a few notes per quantum, not the whole event pool.
            if (rig.events.getQueuedCount(kThreadCategoryAudio) >= 8) {
                std::this_thread::yield();
                continue;
            }
            QMEvent* event = rig.events.allocEvent();
            if (event != nullptr) {
                event->clearCompletion();
                event->setCode(n % 3 == 2 ? kEventNoteOff : kEventNoteOn);
                event->setObjectId(0, ids[static_cast<size_t>(n % kParts)]);
                event->setIntArg(0, 50 + (n * 7) % 24);
                event->setDoubleArg(0, 0.7);
                rig.post(kThreadCategoryAudio, 3, event);
            }
            std::this_thread::yield();
        }
    });

    std::thread loader([&] {
        int32_t posted = 0;
        int32_t unloadsPosted = 0;
        for (int32_t round = 0; round < kLoadsPerPart; ++round) {
            for (int32_t p = 0; p < kParts; ++p) {
                QMEvent* event = nullptr;
                while ((event = rig.events.allocEvent()) == nullptr)
                    std::this_thread::yield();
                event->setCompletion(LoadCounter::completed, &loads, ids[static_cast<size_t>(p)], 0);
                event->setCode(kEventLoadPartPatch);
                event->setObjectId(0, ids[static_cast<size_t>(p)]);
                event->setIntArg(0, (round + p) % 2); // layers 0 and 1
                event->setIntArg(1, 2);
                event->setExtraPayload(patches[(round + p) % 2]);
                rig.post(kThreadCategoryWorker, 3, event);
                ++posted;
            }
            // Layer 1 is emptied again now and then, fading out first while it sounds.
            QMEvent* unload = nullptr;
            while ((unload = rig.events.allocEvent()) == nullptr)
                std::this_thread::yield();
            unload->setCompletion(LoadCounter::completed, &unloads, ids[static_cast<size_t>(round % kParts)], 0);
            unload->setCode(kEventUnloadPartPatch);
            unload->setObjectId(0, ids[static_cast<size_t>(round % kParts)]);
            unload->setIntArg(0, 1);
            unload->setIntArg(1, 2);
            rig.post(kThreadCategoryWorker, 3, unload);
            ++unloadsPosted;
            // Let the worker catch up before the next round.
            while (loads.completions.load() < posted)
                std::this_thread::yield();
        }
        while (unloads.completions.load() < unloadsPosted)
            std::this_thread::yield();
    });

    std::thread control([&] {
        manager.addChangeListener(NoticeCheck::changed, &partSet);
        double level = 0.0;
        for (int32_t round = 0; round < 40; ++round) {
            // A part made here and removed by the worker (event 13). On a slow machine the
            // removals can lag behind; wait for room rather than hit the part limit.
            while (manager.partCount() >= QMRendererManager::kMaxPartCount)
                std::this_thread::yield();
            const int64_t extra = manager.createPart(2, false, 0, true);
            EXPECT_NE(extra, 0);
            {
                // An audio-thread operation: from here only under the render lock, or the
                // worker's removal of another extra part rewrites the slot it reads.
                QMRenderLockHold section(&rig.attributes);
                manager.setPlayMode(extra, QMPatchRenderer::kPlayModePolyphonic);
            }
            QMEvent* removal = nullptr;
            while ((removal = rig.events.allocEvent()) == nullptr)
                std::this_thread::yield();
            removal->clearCompletion();
            removal->setCode(kEventRemovePart);
            removal->setObjectId(0, extra);
            rig.post(kThreadCategoryWorker, 3, removal);

            const int64_t id = ids[static_cast<size_t>(round % kParts)];
            const uint16_t volume = manager.partVolumeControlId(id);
            if (rig.controls.acquireControl(volume) != nullptr)
                rig.controls.releaseId(volume);
            rig.controls.setControlValueQuietly(volume, 0.1 + 0.01 * (round % 10));
            manager.partCount();
            manager.partIdAt(round % kParts);
            manager.activeVoiceCount(id);
            manager.isLayerLoaded(id, 0);
            manager.getPartMeter(id, round % 2, &level);
            QMSmartPtr<QMString> name;
            int32_t nodes = 0;
            manager.getLayerInfo(id, 0, name, nodes);
            manager.getLayerChunk(id, 0);
            manager.containsObjectId(id);
            std::this_thread::yield();
        }
    });

    loader.join();
    control.join();
    stopNotes.store(true);
    notes.join();
    // Wait for the removals the control thread posted, then stop the worker.
    while (manager.partCount() > kParts || rig.events.getQueuedCount(kThreadCategoryWorker) > 0)
        std::this_thread::yield();
    stopWorker.store(true);
    rig.events.postEvents(kThreadCategoryWorker, 0, nullptr);
    worker.join();
    stopAudio.store(true);
    audio.join();

    EXPECT_EQ(loads.completions.load(), kParts * kLoadsPerPart) << "each load completes once";
    EXPECT_EQ(loads.failures.load(), 0);
    EXPECT_EQ(unloads.completions.load(), kLoadsPerPart);
    EXPECT_EQ(manager.partCount(), kParts);
    for (int64_t id : ids) {
        const QMPatchRenderer* part = rig.part(id);
        ASSERT_NE(part, nullptr);
        EXPECT_FALSE(part->isEditLocked());
        EXPECT_EQ(part->getSwitchState(), QMPatchRenderer::kSwitchIdle);
        EXPECT_TRUE(part->isLayerLoaded(0));
        EXPECT_EQ(part->activeVoiceCount() + part->getFreeVoiceCount(), 4) << "no voice lost";
        EXPECT_EQ(rig.controls.getUseCount(manager.partVolumeControlId(id)), 1);
    }
    EXPECT_GT(notices.notices.load(), 0);
    EXPECT_EQ(notices.elsewhere.load(), 0) << "voices-changed notices run on the worker only";
    EXPECT_EQ(partSet.notices.load(), 80) << "40 parts made and 40 removed";
    EXPECT_EQ(partSet.elsewhere.load(), 40) << "creation notices run on the thread that creates";
}

// The analysis thread wiring a part whose edit is still open waits for the edit to end, but
// without holding the parts lock: the worker's switch (event 18) that ends the edit gets
// through instead of answering busy for ever.
TEST(RendererManagerConcurrencyTest, WiringWaitsForAnOpenEditWithoutBlockingTheWorker)
{
    EngineRig rig;
    QMRendererManager& manager = *rig.manager;
    const int64_t id = rig.makePart(1, rig.makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput},
                                                     {kClassIdOscillator}},
                                                    {{0, 0, 1, 0}, {1, 0, 2, 0}, {0, 0, 3, 0}}, 2, 0.3));
    ASSERT_EQ(manager.beginEdit(id), kStatusDone);

    std::atomic<int> wired{-1};
    std::atomic<bool> started{false};
    std::thread analysis([&] {
        started.store(true);
        wired.store(manager.wireEvaluationInput(id, 4) ? 1 : 0);
    });
    while (!started.load())
        std::this_thread::yield();
    for (int32_t i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_EQ(wired.load(), -1) << "the open edit keeps the wiring waiting";

    QMEvent* commit = rig.makeEvent(kEventSwitchLayer, [&](QMEvent& e) { e.setObjectId(0, id); });
    int32_t answer = kStatusBusy;
    for (int32_t tries = 0; answer == kStatusBusy && tries < 1000000; ++tries) {
        answer = manager.handleEvent(commit);
        if (answer == kStatusBusy)
            std::this_thread::yield();
    }
    EXPECT_EQ(answer, kStatusDone);
    rig.events.releaseEvent(commit);
    analysis.join();
    EXPECT_EQ(wired.load(), 1);
    EXPECT_EQ(manager.executionNodeCount(id, 0), 4);
    EXPECT_TRUE(manager.isLayerLoaded(id, 0));
}

} // namespace
