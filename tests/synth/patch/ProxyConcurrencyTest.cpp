// Proxies between threads: one thread renders a voice block after block (taking the render
// lock only with tryLock, as the audio thread does) and switches its layer on and off,
// while other threads build proxies of that voice and read them, and while readers keep
// reading proxies that newer ones have replaced. Run under ThreadSanitizer, any read of the
// live voice outside the render lock, or any unsafe hand-over of a proxy, is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PatchRig.h"
#include "foundation/QMLocker.h"
#include "synth/patch/QMOperatorProxy.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "synth/patch/QMPolyPatchProxy.h"

namespace {

using namespace velmora_patch_test;

constexpr int32_t kMinimumBlocks = 64;
constexpr int32_t kProxyCount = 150;

// A sounding voice (key -> oscillator -> output in layer 0, the oscillator's input driven by
// patch parameter 2) and a render thread that plays it until stopped.
class ProxyConcurrency : public ::testing::Test {
protected:
    enum { kKey, kOsc, kOut };

    ProxyConcurrency()
    {
        voice = rig.makeVoice();
        ids = PatchRig::build(*voice, 0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                              {{kKey, 0, kOsc, 0}, {kOsc, 0, kOut, 0}});
        EXPECT_EQ(QMNetwork::setNodeInputValue(0, 2, voice->findNodeById(0, ids[kOsc])),
                  QMNetwork::kStatusValueBound);
        EXPECT_EQ(voice->setParameterText(0, 2, "Cutoff", 6, "Where the tone turns", 20), kStatusDone);
        PatchRig::prepare(*voice, 0);
        voice->noteOn(70, 1.0);
    }

    ~ProxyConcurrency() override { stopRendering(); }

    // The audio thread's part: render under the render lock when it is free, and switch
    // the layer off with a short fade and back on, so the voice's layer states change
    // while proxies are built.
    void startRendering()
    {
        renderer = std::thread([this] {
            BlockRenderer output;
            QMLocker* lock = rig.attributes.getRenderLock();
            int32_t block = 0;
            while (!stop.load(std::memory_order_acquire)) {
                if (!lock->tryLock()) {
                    std::this_thread::yield();
                    continue;
                }
                if (block % 8 == 0)
                    voice->activateLayer(0, 2, false);
                else if (block % 8 == 4)
                    voice->activateLayer(0, 0, true);
                output.renderBlock(*voice);
                lock->unlock();
                ++block;
                rendered.store(block, std::memory_order_release);
                // An audio thread renders once per period, not back to back.
                std::this_thread::yield();
            }
        });
    }

    void stopRendering()
    {
        stop.store(true, std::memory_order_release);
        if (renderer.joinable())
            renderer.join();
    }

    bool renderedEnough() const { return rendered.load(std::memory_order_acquire) >= kMinimumBlocks; }

    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice;
    std::vector<int64_t> ids;
    std::thread renderer;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> rendered{0};
};

// What a proxy of layer 0 must answer, whichever moment it was taken at.
void expectLayerZero(const QMPolyPatch_proxy& proxy, const std::vector<int64_t>& ids)
{
    ASSERT_EQ(proxy.getLayerNodeCount(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(proxy.getNodeIdAt(i), ids[static_cast<size_t>(i)]);
    EXPECT_EQ(proxy.getOperatorClassId(ids[1]), kClassIdOscillator);
    EXPECT_EQ(proxy.getOutputNodeIndex(), 2);
    EXPECT_STREQ(proxy.parameterName(2, nullptr), "Cutoff");
    int64_t sourceId = 0;
    int32_t sourcePort = -1;
    proxy.getInputSource(ids[2], 0, &sourceId, &sourcePort);
    EXPECT_EQ(sourceId, ids[1]);
    EXPECT_EQ(sourcePort, 0);
}

TEST_F(ProxyConcurrency, ProxiesAreBuiltWhileTheVoiceRenders)
{
    startRendering();
    int32_t built = 0;
    int32_t sawUsed = 0;
    // Building holds the render lock, which the render thread only tries: give it a chance
    // between proxies, so that the two really interleave instead of the builder starving it.
    while (built < kProxyCount) {
        QMPolyPatch_proxy proxy(voice.get(), 0);
        expectLayerZero(proxy, ids);
        // The layer fades in and out, so parameter 2 is in use at some copies and not others;
        // no other parameter is ever used.
        sawUsed += proxy.getParameterUsed(2) ? 1 : 0;
        EXPECT_FALSE(proxy.getParameterUsed(3));

        // A lone operator of the sounding voice is copied under the same lock.
        QMOperator_proxy op(dynamic_cast<QMOperator*>(voice->findNodeById(0, ids[kOsc])));
        EXPECT_EQ(op.getClassId(), kClassIdOscillator);
        EXPECT_EQ(op.getInputValue(0), 2);
        ++built;
        std::this_thread::yield();
    }
    while (!renderedEnough())
        std::this_thread::yield();
    stopRendering();
    EXPECT_GE(rendered.load(), kMinimumBlocks);
    EXPECT_GT(sawUsed, 0);
}

TEST_F(ProxyConcurrency, ProxiesAreReadOnOtherThreadsWhileNewerOnesReplaceThem)
{
    startRendering();

    // The part's list of proxies: the owner replaces the current one, readers take a record
    // for it. The mutex stands for the engine's own hand-over of the record.
    std::mutex listLock;
    QMSmartPtr<QMPolyPatch_proxy> current(new QMPolyPatch_proxy(voice.get(), 0));
    std::atomic<bool> ownerDone{false};
    std::atomic<int32_t> failures{0};

    std::thread owner([&] {
        for (int32_t i = 0; i < kProxyCount; ++i) {
            QMSmartPtr<QMPolyPatch_proxy> fresh(new QMPolyPatch_proxy(voice.get(), 0));
            std::lock_guard<std::mutex> guard(listLock);
            // The old proxy is released here unless a record still holds it.
            current = fresh;
        }
        ownerDone.store(true, std::memory_order_release);
    });

    auto reader = [&] {
        int32_t reads = 0;
        while (reads < kProxyCount || !ownerDone.load(std::memory_order_acquire)) {
            QMPatchAccessorProxy record;
            {
                std::lock_guard<std::mutex> guard(listLock);
                record = QMPatchAccessorProxy(current);
            }
            const char* name = nullptr;
            int32_t length = 0;
            int64_t nodeId = 0;
            int32_t kind = 0;
            char portName[512];
            uint8_t block[64];
            bool ok = record.getNodeCount() == 3;
            ok = ok && record.getParameterName(2, &name, &length) == kStatusDone && length == 6;
            ok = ok && record.getNodeIdAt(1, &nodeId) == kStatusDone && nodeId == ids[1];
            ok = ok && record.getOperatorKind(nodeId, &kind) == kStatusDone && kind == 6;
            ok = ok && record.getPortName(nodeId, 1, 0, portName) == kStatusDone;
            ok = ok && record.getParameterBlock(nodeId, sizeof block, block) == kStatusDone;
            // Let the owner replace the proxy between the reads and the last check.
            std::this_thread::yield();
            ok = ok && std::strcmp(name, "Cutoff") == 0 && record.getNodeCount() == 3;
            if (!ok)
                failures.fetch_add(1, std::memory_order_relaxed);
            ++reads;
        }
    };
    std::thread readerA(reader);
    std::thread readerB(reader);

    owner.join();
    readerA.join();
    readerB.join();
    while (!renderedEnough())
        std::this_thread::yield();
    stopRendering();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(current.useCount(), 1) << "every record let go of its proxy";
    expectLayerZero(*current, ids);
}

} // namespace
