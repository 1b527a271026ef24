// Feeds arbitrary bytes, parsed as a chunk tree, to the control manager's "cmgr" reader
// (the root itself, and every direct child, as a preset holds its sections), on a table
// where some ids are in use, one of them held by the engine. A refused section changes
// nothing: not a use count, not a value, not a byte of what the table writes. One that
// loads frees every id but the engine's and gives each id the value last saved for it (as
// the control values store it), leaving every other value alone; with the loaded ids taken
// again, what the table writes reads into a second table that writes the very same bytes.
#include <cstdint>
#include <map>
#include <vector>

#include "dsp/QMDspBase.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

constexpr int32_t kTableSize = 353; // the default engine's control table
constexpr uint16_t kEngineHeld = 3;

const fuzz::Checks check{"fuzz_cmgr", "section"};

struct Rig {
    Rig()
    {
        first.resize(kTableSize);
        second.resize(kTableSize);
    }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager first{&events, &attributes};
    QMControlManager second{&events, &attributes};
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

// Every id's use count and current value, flushed first.
struct TableState {
    std::vector<int32_t> uses;
    std::vector<uint64_t> values;
    bool operator==(const TableState& other) const { return uses == other.uses && values == other.values; }
};

TableState stateOf(QMControlManager& table)
{
    check(table.flushChanges(), "a flush left writes pending");
    TableState state;
    for (uint16_t id = 1; id <= kTableSize; ++id) {
        state.uses.push_back(table.getUseCount(id));
        state.values.push_back(bitsOf(table.getControl(id)->getCurrentValue()));
    }
    return state;
}

// Frees every id, then takes ids 1 .. 5 (3 for the engine) and gives them values.
void prepare(QMControlManager& table)
{
    for (uint16_t id = 1; id <= kTableSize; ++id)
        while (table.getUseCount(id) > 0)
            table.releaseId(id);
    table.setEngineHeldId(kEngineHeld);
    for (uint16_t id = 1; id <= 5; ++id) {
        check(table.acquireControl(id) != nullptr, "acquireControl refused an id");
        table.setControlValueQuietly(id, -0.5 + 0.25 * id);
    }
    table.flushChanges();
}

// The value each table index gets from a section that loads: the last "cval" naming it
// wins; each reads the first "cvid" and the first "valu" it holds.
std::map<int32_t, double> savedValues(const QMSmartPtr<QMRiffPacker>& section)
{
    std::map<int32_t, double> saved;
    for (int32_t c = 0; c < section->getChildCount(); ++c) {
        const QMSmartPtr<QMRiffPacker> entry = section->getChild(c);
        if (!entry || entry->getChunkId() != QMControlManager::kEntryId)
            continue;
        const QMSmartPtr<QMRiffPacker> index = entry->findChild(QMControlManager::kEntryIndexId, 0);
        const QMSmartPtr<QMRiffPacker> value = entry->findChild(QMControlManager::kEntryValueId, 0);
        check(index && value && index->getDataSize() >= 4 && value->getDataSize() >= 8,
              "a section with a damaged entry loaded");
        saved[readLE<int32_t>(index->getData())] = readLE<double>(value->getData());
    }
    return saved;
}

void feed(const QMSmartPtr<QMRiffPacker>& section)
{
    Rig& r = rig();
    prepare(r.first);
    const TableState before = stateOf(r.first);
    const std::vector<uint8_t> writtenBefore = check.packed(r.first.writeRiff(), false);

    const int32_t answer = r.first.readRiff(section);
    check(answer == kStatusDone || answer == kStatusNewerVersion || answer == kStatusWrongChunkForm
              || answer == kStatusBadData,
          "unexpected answer");
    if (answer != kStatusDone) {
        check(stateOf(r.first) == before, "a refused section changed the table");
        check(check.packed(r.first.writeRiff(), false) == writtenBefore, "a refused section changed what is written");
        return;
    }

    const std::map<int32_t, double> saved = savedValues(section);
    const TableState after = stateOf(r.first);
    for (int32_t i = 0; i < kTableSize; ++i) {
        check(after.uses[static_cast<size_t>(i)] == (i + 1 == kEngineHeld ? 1 : 0),
              "a loaded section left an id in use");
        const auto found = saved.find(i);
        const uint64_t expected = found == saved.end()
                                      ? before.values[static_cast<size_t>(i)]
                                      : bitsOf(QMControlValue::decodeValue(QMControlValue::encodeValue(found->second)));
        check(after.values[static_cast<size_t>(i)] == expected, "an id does not hold the value saved for it");
    }

    // Taken again, as the parts a preset rebuilds take them: what the table then writes
    // loads into a second table, which takes the same ids and writes the same bytes.
    for (const auto& entry : saved)
        if (entry.first >= 0 && entry.first < kTableSize && entry.first + 1 != kEngineHeld)
            r.first.acquireControl(static_cast<uint16_t>(entry.first + 1));
    const std::vector<uint8_t> written = check.packed(r.first.writeRiff(), true);
    QMSmartPtr<QMRiffPacker> again(new QMRiffPacker(written.data(), static_cast<int32_t>(written.size()), true));
    check(again->isValid(), "written section does not parse");
    prepare(r.second);
    check(r.second.readRiff(again) == kStatusDone, "written section does not load");
    for (const auto& entry : saved)
        if (entry.first >= 0 && entry.first < kTableSize && entry.first + 1 != kEngineHeld)
            r.second.acquireControl(static_cast<uint16_t>(entry.first + 1));
    r.second.flushChanges();
    check(check.packed(r.second.writeRiff(), true) == written, "written, read and written again differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::feedTreeAndSections(data, size, QMControlManager::kSectionId, feed);
    return 0;
}
