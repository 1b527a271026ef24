#include <benchmark/benchmark.h>

#include <cstdint>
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

constexpr int kTableSize = 353; // the default engine's table
constexpr int kBurstBytes = 256;

// Takes the note events the way the renderer manager would, doing nothing with them.
class Sink : public QMEventHandler {
public:
    Sink()
        : QMEventHandler(nullptr)
    {
    }
    void reset() override {}
    void handleThreadMessage(int32_t) override {}
    int32_t handleEvent(QMEvent* event) override
    {
        benchmark::DoNotOptimize(event->getIntArg(0));
        return kStatusDone;
    }
};

// Four parts hear every key of channel 0; controllers 1 to 16 of channel 0 move two control
// values each.
struct Rig {
    Rig()
    {
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= kTableSize; ++id)
            controls.acquireControl(id);
        for (int64_t part = 1; part <= 4; ++part)
            midi.addKeyRangeListener(0, QMIRange(0, 127, true), part);
        for (int controller = 1; controller <= 16; ++controller) {
            midi.addMidiControlToValueId(0, controller, static_cast<uint16_t>(controller));
            midi.addMidiControlToValueId(0, controller, static_cast<uint16_t>(100 + controller));
        }
        events.addHandler(&sink);
    }
    ~Rig()
    {
        events.clearQueues(false);
        events.removeHandler(sink.getId());
    }
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMMidiManager midi{&events, &controls};
    Sink sink;
};

// 85 three-byte messages (note-ons, control changes and note-offs in turn) and a clock byte.
std::vector<char> makeBurst()
{
    std::vector<char> bytes;
    for (int i = 0; bytes.size() + 3 <= kBurstBytes; ++i) {
        switch (i % 3) {
        case 0:
            bytes.insert(bytes.end(), {static_cast<char>(0x90), static_cast<char>(36 + i % 48), 100});
            break;
        case 1:
            bytes.insert(bytes.end(), {static_cast<char>(0xB0), static_cast<char>(1 + i % 16), static_cast<char>(i % 128)});
            break;
        default:
            bytes.insert(bytes.end(), {static_cast<char>(0x80), static_cast<char>(36 + (i - 2) % 48), 0});
            break;
        }
    }
    while (bytes.size() < kBurstBytes)
        bytes.push_back(static_cast<char>(0xF8));
    return bytes;
}

// The MIDI thread's work on a 256-byte burst (tokens, control values set, note events
// posted) plus the audio thread's delivery of those events and its control flush.
void BM_MidiBurst256(benchmark::State& state)
{
    Rig rig;
    const std::vector<char> burst = makeBurst();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.midi.processMidiDataBuffer(burst.data(), kBurstBytes));
        rig.events.dispatch(kThreadCategoryAudio, false);
    }
    state.SetBytesProcessed(state.iterations() * kBurstBytes);
}
BENCHMARK(BM_MidiBurst256);

// The tokenizer alone, into a list that keeps its nodes between bursts.
void BM_MidiTokenize256(benchmark::State& state)
{
    Rig rig;
    const std::vector<char> burst = makeBurst();
    QMList<QMMidiEvent> tokens;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.midi.tokenizeMidiData(burst.data(), kBurstBytes, &tokens));
        tokens.clear();
    }
    state.SetBytesProcessed(state.iterations() * kBurstBytes);
}
BENCHMARK(BM_MidiTokenize256);

} // namespace
