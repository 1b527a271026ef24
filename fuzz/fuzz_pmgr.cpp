// Feeds arbitrary bytes, parsed as a chunk tree, to the parameter manager's "pmgr" reader
// (the root itself, and every direct child, as a preset holds its sections). A refused
// section must change nothing; a newer one empties the lists and keeps the values; one that
// loads must hold only ids of the control table, write back, read again into a second
// manager and write the very same bytes.
#include <cstdint>
#include <vector>

#include "dsp/QMDspBase.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

constexpr int32_t kTableSize = 353; // the default engine's control table
constexpr int32_t kSlots = QMParameterManager::kParameterCount;

const fuzz::Checks check{"fuzz_pmgr", "section"};

// Built once: the managers are cleared before each section, so every input starts alike.
struct Rig {
    Rig() { controls.resize(kTableSize); }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMParameterManager first{&events, &controls};
    QMParameterManager second{&events, &controls};
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

std::vector<uint64_t> valueBits(const QMParameterManager& manager)
{
    std::vector<uint64_t> bits;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        double x = 0.0;
        check(manager.getParameterValue(slot, &x) == kStatusDone, "getParameterValue refused a slot");
        bits.push_back(bitsOf(x));
    }
    return bits;
}

void feed(const QMSmartPtr<QMRiffPacker>& section)
{
    Rig& r = rig();
    r.first.reset();
    r.first.clearAllMappings();
    // Something in the lists and values, so that "nothing changed" means something.
    r.first.setControlOfParameter(0, 1);
    r.first.addControlToParameter(31, kTableSize);
    r.first.setParameterValue(5, -0.5);
    const std::vector<uint8_t> before = check.packed(r.first.writeRiff(), false);
    const std::vector<uint64_t> valuesBefore = valueBits(r.first);

    const int32_t answer = r.first.readRiff(section);
    check(answer == kStatusDone || answer == kStatusBadData || answer == kStatusWrongChunkForm
              || answer == kStatusNewerVersion,
          "unexpected answer");

    if (answer == kStatusBadData || answer == kStatusWrongChunkForm) {
        check(check.packed(r.first.writeRiff(), false) == before, "refused section changed the manager");
        return;
    }
    if (answer == kStatusNewerVersion) {
        for (int32_t slot = 0; slot < kSlots; ++slot)
            check(r.first.getControlsOfParameter(slot).empty(), "newer section left a list");
        check(valueBits(r.first) == valuesBefore, "newer section changed a value");
        return;
    }

    for (int32_t slot = 0; slot < kSlots; ++slot)
        for (uint16_t id : r.first.getControlsOfParameter(slot))
            check(id >= 1 && id <= kTableSize, "loaded an id outside the control table");

    const std::vector<uint8_t> written = check.packed(r.first.writeRiff(), true);
    QMSmartPtr<QMRiffPacker> again(new QMRiffPacker(written.data(), static_cast<int32_t>(written.size()), true));
    check(again->isValid(), "written section does not parse");
    r.second.reset();
    r.second.clearAllMappings();
    check(r.second.readRiff(again) == kStatusDone, "written section does not load");
    check(check.packed(r.second.writeRiff(), true) == written, "written, read and written again differs");
    check(valueBits(r.second) == valueBits(r.first), "values differ after the round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::feedTreeAndSections(data, size, QMParameterManager::kSectionId, feed);
    return 0;
}
