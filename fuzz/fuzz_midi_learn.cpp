// The MIDI-learn parsers of the render engine facade on arbitrary captured bytes:
// mapMidiKeyRangeFromData (a key zone for a part) and mapMidiContinousControllerFromData (a
// controller for a control value, learned for the master control and, refused, for an id
// not in use). Each answers one of its codes; a key zone learned is one run of keys on one
// channel, and nothing is mapped otherwise; a controller learned is the one the outputs
// name (never controller 123) and the one the engine then finds for the control; the byte
// sum stays within the bytes; and neither leaves a key counted as held.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzEngine.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiChannel.h"
#include "synth/engine/QMMidiManager.h"

using namespace quillmere;

namespace {

constexpr int32_t kChannels = QMMidiManager::kChannelCount;
constexpr int32_t kKeys = QMMidiChannel::kKeyCount;
constexpr int32_t kUnset = 0x7777;

struct Rig {
    Rig() : engine("fuzz_midi_learn")
    {
        part = engine.addPart();
        engine.check(engine.engine.getMasterControlId(&master) == kStatusEmptySlot && master != 0,
                     "the engine has no master control");
        QMControlManager* controls = engine.engine.getControlManager();
        for (uint16_t id = 1; id <= controls->getControlCount(); ++id)
            if (!controls->isIdInUse(id))
                unused = id;
        engine.check(unused != 0, "every control id is in use");
    }
    fuzz::EngineRig engine;
    int64_t part = 0;
    uint16_t master = 0;
    uint16_t unused = 0;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

void checkNothingHeld(fuzz::EngineRig& e)
{
    const QMMidiManager& midi = *e.engine.getMidiManager();
    for (int32_t channel = 0; channel < kChannels; ++channel)
        for (int32_t key = 0; key < kKeys; ++key)
            e.check(midi.getHeldCount(channel, key) == 0, "a learn left a key counted as held");
}

void learnKeyZone(const uint8_t* bytes, int32_t length)
{
    Rig& r = rig();
    fuzz::EngineRig& e = r.engine;
    QMRenderEngine& engine = e.engine;
    e.check(engine.unmapPartMidiKeys(r.part) == kStatusDone, "unmapPartMidiKeys refused the part");

    const int32_t answer = engine.mapMidiKeyRangeFromData(r.part, bytes, length);
    e.check(answer == kStatusDone || answer == kStatusSwitchFading || answer == kStatusIndexOutOfRange
                || answer == kStatusFailed,
            "mapMidiKeyRangeFromData answered something else");
    checkNothingHeld(e);

    int32_t mappedChannel = -1;
    int32_t low = -1;
    int32_t high = -1;
    for (int32_t channel = 0; channel < kChannels; ++channel) {
        for (int32_t key = 0; key < kKeys; ++key) {
            bool mapped = false;
            e.check(engine.isPartMappedToKey(r.part, channel, key, &mapped) == kStatusDone, "isPartMappedToKey refused");
            if (!mapped)
                continue;
            e.check(answer == kStatusDone, "keys mapped although the learn did not answer done");
            e.check(mappedChannel < 0 || mappedChannel == channel, "a learned zone spans two channels");
            e.check(high < 0 || key == high + 1, "a learned zone has a gap");
            mappedChannel = channel;
            if (low < 0)
                low = key;
            high = key;
        }
    }
    if (answer == kStatusDone)
        e.check(low >= 0, "a learn answered done and mapped no key");
}

void learnController(const uint8_t* bytes, int32_t length, uint16_t id, bool inUse)
{
    Rig& r = rig();
    fuzz::EngineRig& e = r.engine;
    QMRenderEngine& engine = e.engine;
    if (inUse)
        e.check(engine.unmapControlValueMidi(id) == kStatusDone, "unmapControlValueMidi refused the master control");

    int32_t field = kUnset;
    int32_t channel = kUnset;
    int32_t controller = kUnset;
    int32_t used = kUnset;
    const int32_t answer = engine.mapMidiContinousControllerFromData(id, bytes, length, &field, &channel, &controller,
                                                                     &used);
    e.check(answer == kStatusDone || answer == kStatusQueued || answer == kStatusIndexOutOfRange
                || answer == kStatusFailed,
            "mapMidiContinousControllerFromData answered something else");
    checkNothingHeld(e);

    int32_t foundChannel = -1;
    int32_t foundController = -1;
    const bool found = engine.findMidiMappingOfControl(id, &foundChannel, &foundController) == kStatusDone;
    const bool written = used != kUnset;
    if (answer != kStatusQueued) {
        e.check(inUse, "an id not in use learned a controller");
        e.check(written, "a learn that mapped wrote no outputs");
    }
    if (!written) {
        e.check(field == kUnset && channel == kUnset && controller == kUnset, "a learn wrote some outputs only");
        e.check(!found, "a learn without outputs left a mapping");
        return;
    }
    e.check(used >= 0 && used <= length, "the byte sum is not within the bytes");
    if (answer == kStatusQueued) {
        e.check(channel == -1 && controller == -1 && field == -1, "nothing was mapped but a controller is named");
        e.check(!found, "nothing was mapped but the control has a controller");
        return;
    }
    e.check(channel >= 0 && channel < kChannels && controller >= 0 && controller <= 127 && controller != 123,
            "the learned controller is out of range");
    if (answer == kStatusDone) {
        e.check(found, "a learned controller is not found for its control");
        e.check(foundChannel == channel && foundController == controller, "the control has another controller");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // A private copy of exactly size bytes, so any read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* at = bytes.empty() ? nullptr : bytes.data();
    const auto length = static_cast<int32_t>(size);
    Rig& r = rig();
    learnKeyZone(at, length);
    learnController(at, length, r.master, true);
    learnController(at, length, r.unused, false);
    return 0;
}
