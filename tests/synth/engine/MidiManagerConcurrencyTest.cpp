// MIDI dispatch against mapping edits: two feeders (a MIDI port and an on-screen keyboard)
// push bytes through the MIDI manager while a message thread learns and edits mappings and
// posts preset loads and prunes, the engine's worker thread loads those "midm" sections,
// and an audio thread delivers the note events. Run under ThreadSanitizer for the races;
// the checks below catch a dispatch that walks a list being changed or freed (garbage
// events), a control value moved that no mapping ever named, or events lost from the pool.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMList.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMEventThread.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

namespace {

constexpr int kTableSize = 353;
constexpr int64_t kFirstPart = 101;
constexpr int kPartCount = 6;
// Mapped now and then: 1..kMappedLast. In use, never mapped: kUnmappedFirst..kUnmappedLast.
constexpr uint16_t kMappedLast = 60;
constexpr uint16_t kUnmappedFirst = 100, kUnmappedLast = 120;
constexpr int kPortRounds = 3000;
constexpr int kKeyboardRounds = 1500;
constexpr int kMinimumEdits = 300;
// Section loads and prunes the worker must have made while the feeders ran.
constexpr int kMinimumLoads = 10;

// The audio thread's receiver: checks every event it is handed.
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
        const int32_t code = event->getCode();
        const int64_t part = event->getObjectId(0);
        const int64_t key = event->getIntArg(0);
        const double velocity = event->getDoubleArg(0);
        bool good = part >= kFirstPart && part < kFirstPart + kPartCount && event->getPriority() == 3
                    && event->getCategory() == kThreadCategoryAudio;
        if (code == QMMidiManager::kEventNoteOn) {
            good = good && key >= 1 && key <= 127 && velocity > 0.0 && velocity <= 1.0;
            ++noteOns;
        } else if (code == QMMidiManager::kEventNoteOff) {
            good = good && key >= 1 && key <= 127 && velocity == 0.0;
            ++noteOffs;
        } else if (code == QMMidiManager::kEventAllNotesOff) {
            good = good && key == 0;
            ++silences;
        } else {
            good = false;
        }
        if (!good)
            ++bad;
        return kStatusDone;
    }
    // Written by the audio thread only; read after it has been joined.
    int noteOns = 0, noteOffs = 0, silences = 0, bad = 0;
};

// Counts the section loads and prunes the worker thread delivers.
class CountingMidiManager : public QMMidiManager {
public:
    using QMMidiManager::QMMidiManager;
    int32_t handleEvent(QMEvent* event) override
    {
        const int32_t answer = QMMidiManager::handleEvent(event);
        if (event != nullptr && event->getCode() == kEventLoadSection)
            loads.fetch_add(1);
        if (event != nullptr && event->getCode() == kEventPruneMappings)
            prunes.fetch_add(1);
        return answer;
    }
    std::atomic<int> loads{0};
    std::atomic<int> prunes{0};
};

std::vector<char> portBurst(int round)
{
    std::vector<char> bytes;
    const auto put = [&](std::initializer_list<int> values) {
        for (int v : values)
            bytes.push_back(static_cast<char>(v));
    };
    const int channel = round % 4;
    for (int i = 0; i < 8; ++i) {
        const int key = (round * 7 + i * 13) % 128; // key 127 now and then
        put({0x90 | channel, key, 1 + (round + i) % 127});
        put({0xB0 | channel, 1 + i, (round * 3 + i) % 128});
        if (i % 3 == 0)
            put({0x80 | channel, key, 0x40});
    }
    if (round % 17 == 0)
        put({0xB0 | channel, QMMidiManager::kAllNotesOffController, 0});
    if (round % 5 == 0)
        put({0x90, 0xFF, 0x3C, 0xF8, 0x93, 0x3C}); // broken and cut short
    return bytes;
}

class MidiManagerConcurrency : public ::testing::Test {
protected:
    MidiManagerConcurrency()
    {
        events.addQueue(kThreadCategoryWorker);
        events.addQueue(kThreadCategoryAudio);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= kUnmappedLast; ++id)
            controls.acquireControl(id);
        events.addHandler(&validator);
        events.addHandler(&midi);
    }
    ~MidiManagerConcurrency() override
    {
        worker.stop(1.0);
        events.clearQueues(false);
        events.removeHandler(midi.getId());
        events.removeHandler(validator.getId());
    }

    // A preset section load or a prune for the worker, as the engine posts them; skipped
    // when the pool is empty. The message thread then waits until the worker has handled
    // it: it would otherwise keep the map lock nearly all the time, and a load (priority 4)
    // would throw queued prunes away.
    void postToWorker(int32_t code, int32_t priority, QMSmartPtr<QMRiffPacker> section)
    {
        QMEvent* event = events.allocEvent();
        if (event == nullptr)
            return;
        event->setCode(code);
        event->setPriority(priority);
        event->setTargetId(midi.getId());
        if (section)
            event->setExtraPayload(section);
        const int handled = midi.loads.load() + midi.prunes.load();
        events.postEvents(kThreadCategoryWorker, 1, &event);
        while (midi.loads.load() + midi.prunes.load() == handled)
            std::this_thread::yield();
    }

    void edit(int round)
    {
        const int channel = round % 4;
        const int64_t part = kFirstPart + round % kPartCount;
        const uint16_t id = static_cast<uint16_t>(1 + round % kMappedLast);
        switch (round % 12) {
        case 0:
            midi.setKeyRangeListener(channel, QMIRange(round % 64, 63, true), part);
            break;
        case 1:
            midi.addKeyRangeListener(channel, QMIRange(0, 127, true), part);
            break;
        case 2:
            midi.removePartListener(part);
            break;
        case 3:
            midi.addMidiControlToValueId(channel, 1 + round % 8, id);
            break;
        case 4:
            midi.setMidiControlToValueId(channel, 1 + round % 8, id);
            break;
        case 5:
            midi.unmapControlValueId(id);
            break;
        case 6:
            midi.enableMappedControlValueId(id, round % 24 < 12);
            break;
        case 7: {
            // MIDI learn: tokenize captured bytes, look at the held keys, map.
            const std::vector<char> captured = portBurst(round);
            QMList<QMMidiEvent> tokens;
            midi.tokenizeMidiData(captured.data(), static_cast<int32_t>(captured.size()), &tokens);
            const QMIRange held = midi.heldKeyRange(channel);
            if (held.start >= 0)
                midi.addKeyRangeListener(channel, held, part);
            for (int i = 0; i < tokens.count(); ++i) {
                const QMMidiEvent token = tokens.itemAt(i);
                if (token.isControlChange() && token.data1 != QMMidiManager::kAllNotesOffController) {
                    midi.addMidiControlToValueId(token.channel, token.data1, id);
                    break;
                }
            }
            break;
        }
        case 8:
            postToWorker(QMMidiManager::kEventLoadSection, 4, midi.writeMidiPreset());
            break;
        case 9:
            postToWorker(QMMidiManager::kEventPruneMappings, 3, QMSmartPtr<QMRiffPacker>());
            break;
        case 10: {
            int32_t c = 0, controller = 0;
            midi.findControllerOfControlId(id, &c, &controller);
            midi.hasKeyListener(part, channel, round % 128);
            if (round % 60 == 10)
                midi.clearAllMappings();
            break;
        }
        default:
            midi.addMidiCCtoControlValueRange(channel, QMIRange(20, 2, true), kRangeIds);
            break;
        }
    }

    static constexpr uint16_t kRangeIds[2] = {3, 4};

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    CountingMidiManager midi{&events, &controls};
    Validator validator;
    QMEventThread worker{&events};
};

TEST_F(MidiManagerConcurrency, DispatchDuringLearnEditsAndPresetLoads)
{
    worker.start();
    std::atomic<int> feedersDone{0};
    std::atomic<bool> editorDone{false};
    std::atomic<int> edits{0};
    // The feeders go on until the editor and the worker have done their share alongside them.
    const auto othersBusy = [&] {
        return edits.load() < kMinimumEdits || midi.loads.load() < kMinimumLoads || midi.prunes.load() < kMinimumLoads;
    };

    std::thread port([&] {
        for (int round = 0; round < kPortRounds || othersBusy(); ++round) {
            const std::vector<char> bytes = portBurst(round);
            midi.processMidiDataBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
            if (round % 64 == 0)
                std::this_thread::yield();
        }
        feedersDone.fetch_add(1);
    });
    std::thread keyboard([&] {
        for (int round = 0; round < kKeyboardRounds || othersBusy(); ++round) {
            const char on[] = {static_cast<char>(0x90 | (round % 4)), static_cast<char>(round % 127), 0x50};
            const char off[] = {static_cast<char>(0x80 | (round % 4)), static_cast<char>(round % 127), 0x00};
            midi.processMidiDataBuffer(on, 3);
            midi.processMidiDataBuffer(off, 3);
        }
        feedersDone.fetch_add(1);
    });
    std::thread editor([&] {
        for (int round = 0; feedersDone.load() < 2; ++round) {
            edit(round);
            edits.fetch_add(1);
        }
        editorDone.store(true);
    });
    std::thread audio([&] {
        while (!editorDone.load() || feedersDone.load() < 2) {
            events.dispatch(kThreadCategoryAudio, false);
            std::this_thread::yield();
        }
        events.dispatch(kThreadCategoryAudio, false);
    });

    port.join();
    keyboard.join();
    editor.join();
    audio.join();
    worker.stop(1.0);
    events.drainWorkerQueue();
    events.dispatch(kThreadCategoryAudio, false);

    EXPECT_GE(edits.load(), kMinimumEdits);
    EXPECT_EQ(validator.bad, 0) << "every delivered event names a known part, key and velocity";
    EXPECT_GT(validator.noteOns, 0);
    EXPECT_GT(validator.noteOffs, 0);
    EXPECT_FALSE(events.hasEventsInUse()) << "every event back in the pool";
    for (uint16_t id = kUnmappedFirst; id <= kUnmappedLast; ++id)
        EXPECT_EQ(controls.getControlValue(id), 0.0) << "never mapped, never moved: " << id;

    // The maps are whole after the storm: a fixed mapping dispatches exactly.
    midi.clearAllMappings();
    ASSERT_TRUE(midi.setKeyListener(2, 61, kFirstPart));
    ASSERT_TRUE(midi.setMidiControlToValueId(2, 7, 5));
    validator.noteOns = 0;
    const char bytes[] = {static_cast<char>(0x92), 0x3C, 0x7F, static_cast<char>(0xB2), 0x07, 0x7F};
    EXPECT_TRUE(midi.processMidiDataBuffer(bytes, 6));
    events.dispatch(kThreadCategoryAudio, false);
    EXPECT_EQ(validator.noteOns, 1);
    EXPECT_EQ(controls.getControlValue(5), 1.0);
}

} // namespace
