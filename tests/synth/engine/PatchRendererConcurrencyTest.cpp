// A part used by its threads at once, as the engine uses it: the audio thread plays notes and
// renders under the render lock; the worker thread loads and clears layers, finishes switches
// and delivers the voices-changed notices; the message thread opens edits (which the worker
// commits, giving the edit lock back on another thread than the one that took it), builds
// and reads proxies, registers listeners and reads meters. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "../patch/PatchRig.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"
#include "synth/patch/QMPolyPatchProxy.h"

using namespace quillmere;

namespace {

using velmora_patch_test::PatchRig;
using velmora_patch_test::WorkerRoot;

constexpr int32_t kFrames = 256;

struct NoticeCheck {
    std::atomic<std::thread::id> worker{};
    std::atomic<int> notices{0};
    std::atomic<int> elsewhere{0};
};

void onVoicesChanged(void* context, int64_t, uint64_t, uint64_t)
{
    auto* check = static_cast<NoticeCheck*>(context);
    check->notices.fetch_add(1);
    if (std::this_thread::get_id() != check->worker.load())
        check->elsewhere.fetch_add(1);
}

std::atomic<int> layerNotices{0};

void onLayerChanged(void*, int64_t, uint64_t, uint64_t)
{
    layerNotices.fetch_add(1);
}

TEST(PatchRendererConcurrencyTest, AudioWorkerAndMessageThreadsShareAPart)
{
    QMRenderEngineAttributes attributes;
    velmora_patch_test::registerAvailableOperators(attributes);
    attributes.setOutputChannelCount(2);
    WorkerRoot root;
    QMControlManager controls(&root, &attributes);
    controls.resize(353);
    const QMSmartPtr<QMRiffPacker> trees[2] = {PatchRig::oscillatorLayer(attributes, 1), PatchRig::oscillatorLayer(attributes, 2)};

    QMPatchRenderer part(&root, &attributes, &controls, 4);
    part.setActive(true);
    part.setRunning(true);
    part.setPlayMode(QMPatchRenderer::kPlayModePolyphonic);
    ASSERT_EQ(part.setLayerPatch(0, QMSmartPtr<QMObject>(trees[0])), kStatusDone);
    part.setMetering(true);

    NoticeCheck check;
    part.addVoicesChangedListener(onVoicesChanged, &check);
    part.setLayerListener(0, true, onLayerChanged, nullptr);
    part.setLayerListener(1, false, onLayerChanged, nullptr);

    std::atomic<bool> stopAudio{false};
    std::atomic<bool> messageDone{false};
    // An edit opened by the message thread, waiting for the worker to commit it.
    std::atomic<bool> editToCommit{false};
    std::atomic<int> commits{0};
    std::atomic<int> loads{0};
    std::atomic<int> clears{0};
    QMLocker* renderLock = attributes.getRenderLock();

    std::thread audio([&] {
        std::vector<double> channels[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
        double* outputs[2] = {channels[0].data(), channels[1].data()};
        for (int32_t q = 0; !stopAudio.load() || q < 200; ++q) {
            renderLock->lock();
            if (q % 3 == 0)
                part.noteOn(50 + (q % 17), 0.8);
            if (q % 4 == 1)
                part.noteOff(50 + ((q + 5) % 17), 0.0);
            if (q % 97 == 0)
                part.allNotesOff();
            part.render(0, nullptr, 2, outputs, kFrames);
            renderLock->unlock();
            // A device's pace: the lock stays free between quanta for a while, as between
            // real callbacks (taking it again at once would starve the other threads).
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    std::thread worker([&] {
        check.worker.store(std::this_thread::get_id());
        // At least 60 rounds and 3 loads: while the message thread keeps an edit open, a
        // load answers 20 (an edit is open), so loads may only get through at the end.
        const auto loading = [&](int32_t round) { return round < 60 || loads.load() < 3; };
        for (int32_t round = 0; loading(round) || !messageDone.load() || editToCommit.load(); ++round) {
            if (editToCommit.load()) {
                // Event 18's work: the switch of an edit that another thread opened.
                while (part.switchLayer(2, true) == kStatusSwitchFading)
                    std::this_thread::yield();
                editToCommit.store(false);
                commits.fetch_add(1);
            }
            if (loading(round)) {
                const int32_t layer = round % 2;
                int32_t answer = part.setLayerPatch(layer, QMSmartPtr<QMObject>(trees[(round / 2) % 2]));
                while (answer == kStatusSwitchFading) {
                    std::this_thread::yield();
                    answer = part.switchLayer(1, true);
                }
                if (answer == kStatusDone)
                    loads.fetch_add(1);
                int32_t cleared = part.clearLayer(2, true);
                if (cleared == kStatusLayerFadingOut)
                    part.setLayerFade(2, 3, false);
                else if (cleared == kStatusDone)
                    clears.fetch_add(1);
            }
            root.runWorker();
            std::this_thread::yield();
        }
        root.runWorker();
    });

    std::thread message([&] {
        double level = 0.0;
        for (int32_t round = 0; round < 80; ++round) {
            if (round % 8 == 0) {
                // The last edit is committed first; then this one is tried until it opens
                // (the worker's loads and fades keep it busy now and then).
                while (editToCommit.load())
                    std::this_thread::yield();
                bool opened = false;
                for (int32_t tries = 0; tries < 1000000 && !opened; ++tries) {
                    opened = part.beginEdit(0) == kStatusDone;
                    if (!opened)
                        std::this_thread::yield();
                }
                EXPECT_TRUE(opened);
                if (opened) {
                    part.addOperator(kClassIdNoise, QMSmartPtr<QMDataBlock>());
                    part.setParameterText(1, "Tone", 4, "Tone colour", 11);
                    editToCommit.store(true);
                }
            }
            const int64_t id = part.createProxy(0);
            QMSmartPtr<QMPolyPatch_proxy> proxy = part.holdProxy(id);
            if (proxy) {
                EXPECT_GE(proxy->getLayerNodeCount(), 0);
                part.releaseProxy(id);
            }
            QMSmartPtr<QMString> name;
            part.layerName(name, 0);
            part.isLayerLoaded(0);
            part.nonEmptyLayerCount();
            part.activeVoiceCount();
            part.getMeter(round % 2, &level);
            part.addVoicesChangedListener(onVoicesChanged, &check);
            part.setLayerListener(1, false, onLayerChanged, &level);
            part.removeLayerListener(onLayerChanged, &level);
            part.isParameterUsed(round % 16);
            std::this_thread::yield();
        }
        messageDone.store(true);
    });

    message.join();
    worker.join();
    stopAudio.store(true);
    audio.join();

    EXPECT_FALSE(part.isEditLocked());
    EXPECT_EQ(part.getEditedLayer(), -1);
    EXPECT_EQ(part.getSwitchState(), QMPatchRenderer::kSwitchIdle);
    EXPECT_GT(loads.load(), 0);
    EXPECT_GT(commits.load(), 0);
    EXPECT_GT(check.notices.load(), 0);
    EXPECT_EQ(check.elsewhere.load(), 0) << "voices-changed notices run on the worker only";
    EXPECT_GT(layerNotices.load(), 0);
    EXPECT_EQ(part.activeVoiceCount() + part.getFreeVoiceCount(), 4) << "no voice lost";
    part.setActive(false);
}

} // namespace
