// Feeds arbitrary byte streams to the MIDI manager as a MIDI input would. Every key of every
// channel has a listening part and every controller a control value, so every token is
// dispatched. Checks: tokens hold only channels, keys and values that exist (no key 127);
// both tokenizers agree on what they saw; every delivered event names a known part, an
// engine key of the lists and a velocity in (0, 1]; the held-key ranges stay inside the
// lists; and, while the buffer fits one batch and the event pool, one note event per note
// token and one all-notes-off per controller-123 token reach the audio thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMList.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

constexpr int32_t kTableSize = 353;
constexpr int64_t kFirstPart = 1000;
// Beyond this many bytes the events of one buffer may exceed the pool of 512.
constexpr size_t kCountedBytes = 1500;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_midi_bytes: %s\n", what);
        std::abort();
    }
}

class Validator : public QMEventHandler {
public:
    Validator()
        : QMEventHandler(nullptr)
    {
    }
    void reset() override {}
    void handleThreadMessage(int32_t) override {}
    int32_t handleEvent(QMEvent* event) override
    {
        const int64_t part = event->getObjectId(0);
        check(part >= kFirstPart && part < kFirstPart + QMMidiManager::kChannelCount, "event for an unknown part");
        const int64_t key = event->getIntArg(0);
        const double velocity = event->getDoubleArg(0);
        switch (event->getCode()) {
        case QMMidiManager::kEventNoteOn:
            check(key >= 1 && key < QMMidiChannel::kKeyCount, "note-on outside the key lists");
            check(velocity > 0.0 && velocity <= 1.0, "note-on velocity outside (0, 1]");
            ++notes;
            break;
        case QMMidiManager::kEventNoteOff:
            check(key >= 1 && key < QMMidiChannel::kKeyCount, "note-off outside the key lists");
            check(velocity == 0.0, "note-off with a velocity");
            ++notes;
            break;
        case QMMidiManager::kEventAllNotesOff:
            ++silences;
            break;
        default:
            check(false, "unexpected event code");
        }
        return kStatusDone;
    }
    int notes = 0;
    int silences = 0;
};

struct Rig {
    Rig()
    {
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= kTableSize; ++id)
            controls.acquireControl(id);
        for (int32_t channel = 0; channel < QMMidiManager::kChannelCount; ++channel) {
            midi.addKeyRangeListener(channel, QMIRange(0, 127, true), kFirstPart + channel);
            for (int32_t controller = 0; controller < 128; ++controller)
                midi.addMidiControlToValueId(channel, controller,
                                             static_cast<uint16_t>(1 + (channel * 128 + controller) % kTableSize));
        }
        events.addHandler(&validator);
    }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMMidiManager midi{&events, &controls};
    Validator validator;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    Rig& r = rig();
    // A private copy of exactly size bytes, so any read past the end is caught.
    std::vector<char> bytes(data, data + size);
    const int32_t count = static_cast<int32_t>(size);

    QMList<QMMidiEvent> tokens;
    const bool seen = r.midi.tokenizeMidiData(bytes.data(), count, &tokens);
    int expectedNotes = 0;
    int expectedSilences = 0;
    for (int i = 0; i < tokens.count(); ++i) {
        const QMMidiEvent token = tokens.itemAt(i);
        check(token.channel >= 0 && token.channel < QMMidiManager::kChannelCount, "token channel");
        check(token.data1 >= 0 && token.data1 < 128 && token.data2 >= 0 && token.data2 < 128, "token data");
        check(token.reserved == 0 && token.length == QMMidiEvent::kMessageLength, "token fields");
        check(token.isNote() || token.isControlChange(), "token status");
        check(!token.isNote() || token.data1 + 1 < QMMidiChannel::kKeyCount, "note beyond the key lists");
        if (token.isNote())
            ++expectedNotes;
        else if (token.data1 == QMMidiManager::kAllNotesOffController)
            ++expectedSilences;
    }

    r.validator.notes = 0;
    r.validator.silences = 0;
    check(r.midi.processMidiDataBuffer(bytes.data(), count) == seen, "the two tokenizers disagree");
    r.events.dispatch(kThreadCategoryAudio, false);
    check(!r.events.hasEventsInUse(), "events left out of the pool");
    if (size <= kCountedBytes && tokens.count() <= QMMidiManager::kTokenBatchSize) {
        check(r.validator.notes == expectedNotes, "note events differ from the note tokens");
        check(r.validator.silences == expectedSilences, "all-notes-off events differ from the tokens");
    }

    for (int32_t channel = 0; channel < QMMidiManager::kChannelCount; ++channel) {
        const QMIRange held = r.midi.heldKeyRange(channel);
        check(held.start == -1 ? held.extent == 0 : held.start >= 1 && held.extent >= 0 && held.start + held.extent < 128,
              "held keys outside the lists");
    }
    r.midi.reset();
    return 0;
}
