// Feeds arbitrary bytes, parsed as a chunk tree, to the MIDI manager's "midm" reader (the
// root itself, and every direct child, as a preset holds its sections). A refused section
// must change nothing; a newer one empties every list; one that loads must hold only
// mappings inside the lists, write back, read again into a second manager and write the
// very same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

constexpr int32_t kTableSize = 353; // the default engine's control table

const fuzz::Checks check{"fuzz_midm", "section"};

// Built once: the managers are cleared before each section, so every input starts alike.
// Ids 1..300 are in use, so the writer leaves out only mappings to 0 and 301 and above.
struct Rig {
    Rig()
    {
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= 300; ++id)
            controls.acquireControl(id);
    }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMMidiManager first{&events, &controls};
    QMMidiManager second{&events, &controls};
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

// Every entry of every list, checked against the lists' ranges on the way.
std::vector<std::string> dump(const QMMidiManager& midi)
{
    std::vector<std::string> lines;
    for (int32_t channel = 0; channel < QMMidiManager::kChannelCount; ++channel) {
        for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key)
            for (const auto& e : midi.getKeyListeners(channel, key)) {
                check(e.targetId != 0 && e.controlId == 0 && e.enabled == 1, "bad key entry");
                lines.push_back("k" + std::to_string(channel) + "." + std::to_string(key) + "." + std::to_string(e.targetId));
            }
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller)
            for (const auto& e : midi.getControllerMappings(channel, controller)) {
                check(e.targetId == 0 && e.controlId != 0 && e.enabled == 1, "bad controller entry");
                lines.push_back("c" + std::to_string(channel) + "." + std::to_string(controller) + "."
                                + std::to_string(e.controlId));
            }
    }
    return lines;
}

void feed(const QMSmartPtr<QMRiffPacker>& section)
{
    Rig& r = rig();
    r.first.clearAllMappings();
    // Something in the lists, so that "nothing changed" means something.
    r.first.addKeyRangeListener(0, QMIRange(60, 3, true), 42);
    r.first.addMidiControlToValueId(15, 255, 7);
    const std::vector<std::string> before = dump(r.first);

    const int32_t answer = r.first.readMidiPreset(section);
    check(answer == kStatusDone || answer == kStatusWrongChunkForm || answer == kStatusNewerVersion,
          "unexpected answer");
    const std::vector<std::string> after = dump(r.first);
    if (answer == kStatusWrongChunkForm) {
        check(after == before, "refused section changed the maps");
        return;
    }
    if (answer == kStatusNewerVersion) {
        check(after.empty(), "newer section left a mapping");
        return;
    }

    const std::vector<uint8_t> written = check.packed(r.first.writeMidiPreset(), true);
    QMSmartPtr<QMRiffPacker> again(new QMRiffPacker(written.data(), static_cast<int32_t>(written.size()), true));
    check(again->isValid(), "written section does not parse");
    r.second.clearAllMappings();
    check(r.second.readMidiPreset(again) == kStatusDone, "written section does not load");
    check(check.packed(r.second.writeMidiPreset(), true) == written, "written, read and written again differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::feedTreeAndSections(data, size, QMMidiManager::kSectionId, feed);
    return 0;
}
