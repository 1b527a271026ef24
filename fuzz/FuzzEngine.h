#pragma once
// What the fuzz programs that go through the render engine facade share: one active engine
// (its worker thread running) for the whole run, on whose calling thread the program plays
// the audio thread, and the waits for the worker that the facade's posted work needs.
// Every wait is bounded; one that runs out is a finding (a hang).

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {
namespace fuzz {

class EngineRig {
public:
    static constexpr int32_t kBlockFrames = 256;
    static constexpr int32_t kChannels = 2;

    explicit EngineRig(const char* programName) : program(programName)
    {
        QMAudioFormat format;
        format.inputRate = 48000.0;
        format.outputRate = 48000.0;
        format.blockSize = kBlockFrames;
        format.inputLayout = kSampleLayoutInterleaved;
        format.outputLayout = kSampleLayoutInterleaved;
        check(engine.setAudioFormat(format) == kStatusDone, "the engine refused its format");
        engine.setActive(true);
        output.resize(static_cast<size_t>(kBlockFrames) * kChannels);
    }

    void check(bool condition, const char* what) const
    {
        if (!condition) {
            std::fprintf(stderr, "%s: %s\n", program, what);
            std::abort();
        }
    }

    int64_t addPart()
    {
        uint64_t id = 0;
        check(engine.addPart(0, 0, false, &id) == kStatusDone, "addPart failed");
        return static_cast<int64_t>(id);
    }

    // One device block, as the audio thread renders it; its samples must be finite.
    void renderBlock()
    {
        int32_t done = 0;
        check(engine.render(output.data(), 0, kBlockFrames, &done) == kStatusQueued && done == kBlockFrames,
              "render refused a block");
        for (float sample : output)
            check(std::isfinite(sample), "render gave a sample that is not finite");
    }

    // Renders blocks until condition holds; false when 20 s went by first.
    template <class Condition>
    bool renderUntil(Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            renderBlock();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    // Until the worker has handed back every event it was given (those for the audio
    // thread are delivered by the blocks rendered meanwhile).
    void waitForWorker()
    {
        QMEventManager& events = *engine.getEventManager();
        check(renderUntil([&] { return events.getPoolCount() == QMEventManager::kPoolSize; }),
              "the worker did not finish its events");
    }

    // Loads bytes into layer 0 of the part and waits for the load's answer.
    int32_t loadPatch(int64_t part, const uint8_t* bytes, int32_t length)
    {
        Completion done;
        const int32_t posted =
            engine.loadPartPatch(bytes, length, part, 0, 0.0, &Completion::record, &done, 0, 0, 0, 0);
        if (posted != kStatusQueued)
            return posted;
        check(renderUntil([&] { return done.calls.load() > 0; }), "a patch load never completed");
        check(done.calls.load() == 1, "a patch load completed twice");
        check(done.part.load() == part, "a patch load completed for another part");
        return done.answer.load();
    }

    // Layer 0 of the part as written bytes (checksummed "ptch"); empty when it has none.
    std::vector<uint8_t> writePatch(int64_t part)
    {
        bool loaded = false;
        check(engine.isPartPatchLoaded(part, 0, &loaded) == kStatusDone, "isPartPatchLoaded refused a part");
        int32_t size = 0;
        const int32_t sized = engine.getPartPatchSize(part, 0, &size);
        if (!loaded) {
            check(sized != kStatusDone, "a part without a patch has a patch size");
            return {};
        }
        check(sized == kStatusDone && size > 0, "a loaded patch has no size");
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0xA5);
        check(engine.writePartPatch(part, 0, bytes.data(), size) == kStatusDone, "writePartPatch refused its size");
        return bytes;
    }

    // The node ids of voice 0's layer 0 of the part.
    std::vector<int64_t> nodeIds(int64_t part)
    {
        std::vector<int64_t> ids;
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = engine.getRendererManager();
        const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part));
        QMPolyPatch* voice = renderer != nullptr ? renderer->getVoice(0) : nullptr;
        if (voice != nullptr)
            for (int32_t i = 0; i < voice->getNodeCount(0); ++i)
                ids.push_back(voice->getNode(0, i)->getId());
        lock->unlock();
        return ids;
    }

    // The class of every operator and the count of routes of layer 0 in voice 0 of the part.
    std::vector<int64_t> layerShape(int64_t part)
    {
        std::vector<int64_t> shape;
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = engine.getRendererManager();
        const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part));
        QMPolyPatch* voice = renderer != nullptr ? renderer->getVoice(0) : nullptr;
        if (voice != nullptr) {
            for (int32_t i = 0; i < voice->getNodeCount(0); ++i)
                shape.push_back(voice->getNode(0, i)->getTypeId());
            shape.push_back(voice->getRouteCount(0));
        }
        lock->unlock();
        return shape;
    }

    QMRenderEngine engine;

private:
    struct Completion {
        std::atomic<int> calls{0};
        std::atomic<int> answer{-1};
        std::atomic<int64_t> part{0};

        static void record(void* context, int64_t partId, int64_t, int answer)
        {
            auto* self = static_cast<Completion*>(context);
            self->part.store(partId);
            self->answer.store(answer);
            self->calls.fetch_add(1);
        }
    };

    const char* program;
    std::vector<float> output;
};

} // namespace fuzz
} // namespace quillmere
