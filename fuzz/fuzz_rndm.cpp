// Feeds arbitrary bytes, parsed as a chunk tree, to the renderer manager's "rndm" preset
// reader (the root itself, and every direct "rndm" child, as a preset holds its sections),
// on a manager that already plays one part. A refused section must add no part and leave
// every control id's use as it was, and give the same answer as the check made before a
// preset load; one that loads must give parts of the allowed sizes in which no control id
// is held twice, and write a section that loads again into a second manager with as many
// parts. Afterwards the new parts go again and every id is free as before.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOpOutput.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"

using namespace quillmere;

namespace {

constexpr int32_t kTableSize = 353; // the default engine's control table

const fuzz::Checks check{"fuzz_rndm", "section"};

template <class T>
void registerIfMissing(QMRenderEngineAttributes& attributes, int32_t classId)
{
    if (attributes.findPrototype(classId) == nullptr)
        attributes.registerOperatorFactory(classId, new QMOperatorClassFactory<T>);
}

// An engine's attributes, events, control table and renderer manager.
struct Engine {
    Engine()
    {
        registerAllOperatorFactories(attributes);
        registerIfMissing<QMOpOutput>(attributes, kClassIdOutput);
        registerIfMissing<QMOpOscillator>(attributes, kClassIdOscillator);
        registerIfMissing<QMOpMidiKeyIn>(attributes, kClassIdMidiKeyIn);
        attributes.setOutputChannelCount(2);
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(kTableSize);
        manager = std::make_unique<QMRendererManager>(&events, &attributes, &controls);
        events.addHandler(&controls);
        events.addHandler(manager.get());
        manager->setActive(true);
    }

    std::vector<int64_t> partIds() const
    {
        std::vector<int64_t> ids;
        for (int32_t n = 0; n < manager->partCount(); ++n)
            ids.push_back(manager->partIdAt(n));
        return ids;
    }

    std::vector<int32_t> useCounts() const
    {
        std::vector<int32_t> counts;
        for (int32_t id = 1; id <= kTableSize; ++id)
            counts.push_back(controls.getUseCount(static_cast<uint16_t>(id)));
        return counts;
    }

    // No control id is held by two controls, nor by anything else besides its control.
    void checkIdsHeldOnce()
    {
        std::vector<int> holders(kTableSize + 1, 0);
        for (int32_t slot = 0; slot < manager->slotCount(); ++slot) {
            const QMPatchRenderer* part = manager->getPartAt(slot);
            if (part == nullptr)
                continue;
            std::vector<uint16_t> ids = {part->activatorControlId(), part->volumeControlId(), part->pitchControlId()};
            for (int32_t i = 0; i < part->parameterCount(); ++i)
                ids.push_back(part->parameterControlId(i));
            for (int32_t l = 0; l < QMPatchRenderer::kMaxLayerSlots; ++l)
                ids.push_back(part->layerFadeControlId(l));
            for (uint16_t id : ids) {
                check(id <= kTableSize, "a control id outside the table");
                if (id != 0)
                    ++holders[id];
            }
        }
        for (int32_t id = 1; id <= kTableSize; ++id)
            if (holders[static_cast<size_t>(id)] != 0)
                check(holders[static_cast<size_t>(id)] == 1 && controls.getUseCount(static_cast<uint16_t>(id)) == 1,
                      "a control id is shared");
    }

    void drainMessages() { events.dispatch(kThreadCategoryWorker, false); }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    std::unique_ptr<QMRendererManager> manager;
};

struct Rig {
    Rig() { previous = first.manager->createPart(1, false, 0, false); }
    Engine first;
    Engine second;
    int64_t previous = 0;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

void feed(const QMSmartPtr<QMRiffPacker>& section)
{
    Rig& r = rig();
    Engine& a = r.first;
    const std::vector<int64_t> partsBefore = a.partIds();
    const std::vector<int32_t> countsBefore = a.useCounts();

    const int32_t checked = a.manager->checkFullPresetRiff(section);
    const int32_t answer = a.manager->loadFullPresetRiff(section);
    a.drainMessages();
    if (checked != kStatusDone)
        check(answer == checked, "the check and the load disagree");
    if (answer != kStatusDone) {
        check(a.partIds() == partsBefore, "a refused section changed the parts");
        check(a.useCounts() == countsBefore, "a refused section changed control ids");
        return;
    }

    const std::vector<int64_t> partsAfter = a.partIds();
    check(partsAfter.size() >= partsBefore.size() && partsAfter.size() <= 16, "part count out of range");
    check(partsAfter[0] == r.previous, "the part there before moved");
    for (size_t n = 1; n < partsAfter.size(); ++n) {
        const QMPatchRenderer* part = a.manager->getPartAt(a.manager->indexOfPart(partsAfter[n]));
        check(part->isSavedInPresets() && part->isEnabled(), "a loaded part is not saved or not playing");
        check(part->getPoolSize() >= 1 && part->getPoolSize() <= QMRendererManager::kMaxPresetPoolSize,
              "pool size out of range");
        for (size_t m = 0; m < n; ++m)
            check(partsAfter[m] != partsAfter[n], "two parts share an id");
    }
    a.checkIdsHeldOnce();

    // What it writes loads again, into an engine of its own.
    const std::vector<uint8_t> written = check.packed(a.manager->writeFullPresetRiff(), true);
    QMSmartPtr<QMRiffPacker> again(new QMRiffPacker(written.data(), static_cast<int32_t>(written.size()), true));
    check(again->isValid(), "written section does not parse");
    Engine& b = r.second;
    b.manager->removeAll(false);
    check(b.manager->loadFullPresetRiff(again) == kStatusDone, "written section does not load");
    b.drainMessages();
    check(b.manager->partCount() == static_cast<int32_t>(partsAfter.size()) - 1, "written section lost parts");
    b.checkIdsHeldOnce();
    b.manager->removeAll(false);

    for (size_t n = 1; n < partsAfter.size(); ++n)
        a.manager->removePart(partsAfter[n], false);
    a.drainMessages();
    check(a.useCounts() == countsBefore, "removing the loaded parts did not free their ids");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::feedTreeAndSections(data, size, qmFourCC("rndm"), feed);
    return 0;
}
