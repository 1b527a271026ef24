// Feeds arbitrary bytes to the render engine's preset loader (QMRenderEngine::loadPreset)
// on an engine playing a known preset, with the worker's events handed to the managers on
// this thread. A refused preset must post nothing and leave the engine's preset as it was;
// one that is accepted must be applied in full: at most 16 parts with pools of the allowed
// sizes, no control id held by two part controls, and a preset written afterwards that the
// loader accepts again. Loading the known preset afterwards must give back exactly its bytes.
#include <cstdint>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_preset", "preset");

std::vector<uint8_t> writePreset(QMRenderEngine& engine)
{
    int32_t size = 0;
    check(engine.getPresetSize(&size) == kStatusQueued, "getPresetSize refused");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    check(engine.writePreset(bytes.data(), size) == kStatusQueued, "writePreset refused");
    return bytes;
}

struct Rig {
    Rig()
    {
        engine.setActive(true);
        // The worker stopped: its events are handed over here, one input at a time.
        engine.setRunning(false);
        uint64_t part = 0;
        check(engine.addPart(0, 0, false, &part) == kStatusDone, "addPart refused");
        // MIDI key -> oscillator -> output, loaded straight into the part.
        QMPolyPatch voice(&engine.getAttributes());
        const int64_t key = voice.addOperator(0, kClassIdMidiKeyIn, QMSmartPtr<QMDataBlock>());
        const int64_t oscillator = voice.addOperator(0, kClassIdOscillator, QMSmartPtr<QMDataBlock>());
        const int64_t output = voice.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
        voice.connect(0, key, 0, oscillator, 0);
        voice.connect(0, oscillator, 0, output, 0);
        QMRendererManager* manager = engine.getRendererManager();
        check(manager->setLayerPatch(static_cast<int64_t>(part), 0, QMSmartPtr<QMObject>(voice.writeLayer(0))) ==
                  kStatusDone,
              "the known patch does not load");
        uint16_t volume = 0;
        engine.getPartVolumeControl(static_cast<int64_t>(part), &volume);
        engine.midiMapAddCCToControlValue(volume, 0, 2, 7);
        engine.mapControlToParameter(3, volume);
        // A preset is a fixed point once it has been loaded: that is the known one.
        const std::vector<uint8_t> first = writePreset(engine);
        check(load(first) == kStatusDone, "the engine's own preset is refused");
        known = writePreset(engine);
        check(load(known) == kStatusDone, "the known preset is refused");
        check(writePreset(engine) == known, "the known preset does not come back");
    }

    // Loads and hands the posted sections to their managers.
    int32_t load(const std::vector<uint8_t>& bytes)
    {
        const int32_t answer = engine.loadPreset(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0,
                                                 0.0);
        drain();
        return answer;
    }

    void drain()
    {
        QMEventManager* events = engine.getEventManager();
        for (int i = 0; i < 100 && events->getQueuedCount(kThreadCategoryWorker) > 0; ++i)
            events->dispatch(kThreadCategoryWorker, false);
        check(events->getQueuedCount(kThreadCategoryWorker) == 0, "preset sections are still queued");
    }

    void checkParts()
    {
        QMRendererManager* manager = engine.getRendererManager();
        check(manager->partCount() <= QMRendererManager::kMaxPartCount, "more than 16 parts");
        std::multiset<uint16_t> held;
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        for (int32_t slot = 0; slot < manager->slotCount(); ++slot) {
            const QMPatchRenderer* part = manager->getPartAt(slot);
            if (part == nullptr)
                continue;
            check(part->getPoolSize() >= 1 && part->getPoolSize() <= QMRendererManager::kMaxPresetPoolSize,
                  "pool size out of range");
            std::vector<uint16_t> ids = {part->activatorControlId(), part->volumeControlId(), part->pitchControlId()};
            for (int32_t i = 0; i < part->parameterCount(); ++i)
                ids.push_back(part->parameterControlId(i));
            for (int32_t l = 0; l < QMPatchRenderer::kMaxLayerSlots; ++l)
                ids.push_back(part->layerFadeControlId(l));
            for (uint16_t id : ids)
                if (id != 0)
                    held.insert(id);
        }
        lock->unlock();
        for (uint16_t id : held)
            check(held.count(id) == 1, "two part controls share a control id");
    }

    QMRenderEngine engine;
    std::vector<uint8_t> known;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

} // namespace

namespace {

void feed(Rig& r, const std::vector<uint8_t>& bytes)
{
    const int32_t answer = r.engine.loadPreset(bytes.empty() ? nullptr : bytes.data(),
                                               static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0, 0.0);
    if (answer != kStatusDone) {
        check(r.engine.getEventManager()->getQueuedCount(kThreadCategoryWorker) == 0, "a refused preset posted");
        check(writePreset(r.engine) == r.known, "a refused preset changed the engine");
        return;
    }
    r.drain();
    r.checkParts();
    const std::vector<uint8_t> written = writePreset(r.engine);
    check(r.load(written) == kStatusDone, "a preset written after a load is refused");
    r.checkParts();

    check(r.load(r.known) == kStatusDone, "the known preset is refused");
    check(writePreset(r.engine) == r.known, "the known preset does not come back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    Rig& r = rig();
    // A private copy of exactly size bytes, so any read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    feed(r, bytes);
    // The checksum turns away nearly every changed byte: a tree that parses without it is
    // also fed with a fresh checksum, so the sections themselves are reached.
    if (size > 0) {
        const QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(size), false));
        const int64_t packed = tree->isValid() ? tree->getPackedSize() : 0;
        if (packed > 0 && packed <= (1 << 24)) {
            std::vector<uint8_t> sealed(static_cast<size_t>(packed));
            if (tree->writeToBuffer(sealed.data(), true))
                feed(r, sealed);
        }
    }
    return 0;
}
