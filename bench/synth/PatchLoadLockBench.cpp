// Patch changes against the audio thread: a part with every voice sounding gets one patch
// after another through QMRenderEngine::loadPartPatch (the worker thread builds, cross-fades
// and frees), while a second thread plays the audio device: every 10 ms it renders a block
// of 441 frames, as a host at 44.1 kHz does. What a listener hears as a dropout is the
// audio thread waiting for the render lock, so that wait is measured around each block
// (the lock is taken just before the render call, which then takes it again at no cost).
//
// BM_PresetLoadWhileRendering does the same with whole presets (the old part faded out and
// removed, the new one built).
//
// Counters: wait_max_ms and wait_p999_ms, the longest and the 99.9th-percentile wait of a
// block for the render lock; late_blocks, the blocks that waited longer than a block lasts
// (10 ms); blocks, the blocks rendered while the loads ran. One iteration is one load,
// waited for until its completion is reported (after the cross-fade).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/synth/BenchEngine.h"
#include "bench/synth/BenchPatches.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"

using namespace quillmere;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kBlock = 441; // 10 ms at 44.1 kHz
constexpr auto kBlockPeriod = std::chrono::microseconds(10000);

// Key in, oscillator, a chain of delays, output. With odd the oscillator runs an octave
// higher, so two loads in a row always change the patch.
QMSmartPtr<QMRiffPacker> delayChain(QMRenderEngineAttributes& attributes, int32_t delays, bool odd)
{
    std::vector<bench::Op> ops = {{kClassIdMidiKeyIn}, {kClassIdOscillator}};
    std::vector<bench::Route> routes = {{0, 0, 1, 0, odd ? 2.0 : 1.0}};
    for (int32_t d = 0; d < delays; ++d) {
        ops.push_back({kClassIdDelay});
        routes.push_back({static_cast<int32_t>(ops.size()) - 2, 0, static_cast<int32_t>(ops.size()) - 1, 0});
    }
    ops.push_back({kClassIdOutput});
    routes.push_back({static_cast<int32_t>(ops.size()) - 2, 0, static_cast<int32_t>(ops.size()) - 1, 0, 0.3});
    QMPolyPatch voice(&attributes);
    bench::addOperators(voice, 0, ops, routes);
    return voice.writeLayer(0);
}

std::vector<uint8_t> bytesOf(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

struct LoadDone {
    std::atomic<int> calls{0};
    std::atomic<int> answer{0};
    static void record(void* context, int64_t, int64_t, int answer)
    {
        auto* self = static_cast<LoadDone*>(context);
        self->answer.store(answer);
        self->calls.fetch_add(1);
    }
};

// Posts the load and waits for its completion; the answer, or 0 when it was not posted or
// did not complete within a minute.
int loadAndWait(QMRenderEngine& engine, int64_t part, const std::vector<uint8_t>& bytes)
{
    LoadDone done;
    if (engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), part, 0, 0.0, &LoadDone::record,
                             &done)
        != kStatusQueued)
        return 0;
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    while (done.calls.load() == 0) {
        if (Clock::now() > limit)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done.answer.load();
}

// The audio device: one block every 10 ms, each wait for the render lock recorded.
class AudioDevice {
public:
    explicit AudioDevice(QMRenderEngine& engine) : engine(engine), output(static_cast<size_t>(kBlock * bench::kHostChannels))
    {
        waits.reserve(1 << 20);
    }

    void start()
    {
        thread = std::thread([this] { run(); });
        // Playing before the first load is posted.
        while (blocks.load() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop()
    {
        stopping.store(true);
        thread.join();
    }

    // Waits in seconds, longest first.
    std::vector<double> sortedWaits()
    {
        std::vector<double> sorted(waits);
        std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a > b; });
        return sorted;
    }
    int32_t blockCount() const { return blocks.load(); }
    void clearWaits() { waits.clear(); }

private:
    void run()
    {
        QMLocker* lock = engine.getRenderLock();
        Clock::time_point next = Clock::now();
        while (!stopping.load()) {
            const Clock::time_point asked = Clock::now();
            lock->lock();
            const Clock::time_point got = Clock::now();
            int32_t done = 0;
            engine.render(output.data(), 0, kBlock, &done);
            lock->unlock();
            if (waits.size() < waits.capacity())
                waits.push_back(std::chrono::duration<double>(got - asked).count());
            blocks.fetch_add(1);
            next += kBlockPeriod;
            const Clock::time_point now = Clock::now();
            if (next < now)
                next = now; // late: the device does not wait to catch up
            std::this_thread::sleep_until(next);
        }
    }

    QMRenderEngine& engine;
    std::vector<float> output;
    std::vector<double> waits;
    std::atomic<int32_t> blocks{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

void BM_PatchLoadWhileRendering(benchmark::State& state)
{
    const auto voices = static_cast<int32_t>(state.range(0));
    const auto delays = static_cast<int32_t>(state.range(1));
    QMRenderEngine engine;
    if (!bench::startHostEngine(engine, kBlock)) {
        state.SkipWithError("format refused");
        return;
    }

    QMRendererManager* manager = engine.getRendererManager();
    const std::vector<uint8_t> patches[2] = {bytesOf(delayChain(engine.getAttributes(), delays, false)),
                                             bytesOf(delayChain(engine.getAttributes(), delays, true))};
    const int64_t part = manager->createPart(voices, true, 0, true);
    bench::setPolyphonic(engine, part);
    if (loadAndWait(engine, part, patches[0]) != kStatusDone) {
        state.SkipWithError("first load failed");
        return;
    }
    engine.setControlValue(manager->partVolumeControlId(part), 0.5);
    for (int32_t v = 0; v < voices; ++v)
        engine.noteOnAllParts(40 + 2 * v, 0.8);

    AudioDevice device(engine);
    device.start();
    if (manager->activeVoiceCount(part) != voices)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int32_t sounding = manager->activeVoiceCount(part);
    device.clearWaits();
    const int32_t blocksBefore = device.blockCount();

    int32_t loads = 0;
    for (auto _ : state) {
        if (loadAndWait(engine, part, patches[(loads + 1) % 2]) != kStatusDone) {
            state.SkipWithError("load failed");
            break;
        }
        ++loads;
    }
    device.stop();

    const std::vector<double> waits = device.sortedWaits();
    if (waits.empty())
        return;
    const size_t p999 = std::min(waits.size() - 1, waits.size() / 1000);
    int32_t late = 0;
    for (double w : waits)
        if (w > std::chrono::duration<double>(kBlockPeriod).count())
            ++late;
    state.counters["wait_max_ms"] = waits.front() * 1e3;
    state.counters["wait_p999_ms"] = waits[p999] * 1e3;
    state.counters["late_blocks"] = late;
    state.counters["blocks"] = device.blockCount() - blocksBefore;
    state.counters["sounding_voices"] = sounding;
}

// A "prst" tree holding only a part section: one part of the pool playing the layer.
std::vector<uint8_t> presetOf(const QMSmartPtr<QMRiffPacker>& layer, int32_t pool)
{
    auto int32Chunk = [](int32_t id, std::initializer_list<int32_t> values) {
        std::vector<uint8_t> bytes;
        for (int32_t v : values)
            appendLE<int32_t>(bytes, v);
        return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes.data(), static_cast<int32_t>(bytes.size())));
    };
    QMSmartPtr<QMRiffPacker> record(new QMRiffPacker(qmFourCC("rndr")));
    record->addChild(int32Chunk(qmFourCC("subc"), {3}));
    record->addChild(int32Chunk(qmFourCC("maxp"), {pool}));
    record->addChild(layer);
    QMSmartPtr<QMRiffPacker> section(new QMRiffPacker(qmFourCC("rndm")));
    section->addChild(int32Chunk(QMRiffPacker::kVersionChunkId, {1, 4, 0, 0}));
    section->addChild(record);
    QMSmartPtr<QMRiffPacker> preset(new QMRiffPacker(qmFourCC("prst")));
    preset->addChild(int32Chunk(QMRiffPacker::kVersionChunkId, {1, 4, 0, 0}));
    preset->addChild(section);
    return bytesOf(preset);
}

struct PartSetChanges {
    std::atomic<int> count{0};
    static void changed(void* context, int64_t, uint64_t, uint64_t)
    {
        static_cast<PartSetChanges*>(context)->count.fetch_add(1);
    }
};

// The same for whole presets: each load fades the sounding part out, removes it and builds
// the preset's part (pool voices, each with the delays), which is then played.
void BM_PresetLoadWhileRendering(benchmark::State& state)
{
    const auto voices = static_cast<int32_t>(state.range(0));
    const auto delays = static_cast<int32_t>(state.range(1));
    QMRenderEngine engine;
    if (!bench::startHostEngine(engine, kBlock)) {
        state.SkipWithError("format refused");
        return;
    }
    QMRendererManager* manager = engine.getRendererManager();
    PartSetChanges changes;
    manager->addChangeListener(&PartSetChanges::changed, &changes);
    const std::vector<uint8_t> presets[2] = {presetOf(delayChain(engine.getAttributes(), delays, false), voices),
                                             presetOf(delayChain(engine.getAttributes(), delays, true), voices)};

    // Loads a preset and waits until its part section has been handled and its part plays.
    int32_t loads = 0;
    auto loadPreset = [&](const std::vector<uint8_t>& bytes) {
        const int before = changes.count.load();
        if (engine.loadPreset(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0, 0.0) != kStatusDone)
            return false;
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
        while (changes.count.load() == before || engine.getEventManager()->getQueuedCount(kThreadCategoryWorker) > 0) {
            if (Clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int64_t part = manager->partIdAt(0);
        bench::setPolyphonic(engine, part);
        engine.setControlValue(manager->partVolumeControlId(part), 0.5);
        for (int32_t v = 0; v < voices; ++v)
            engine.noteOnAllParts(40 + 2 * v, 0.8);
        ++loads;
        return true;
    };
    if (!loadPreset(presets[0])) {
        state.SkipWithError("first preset failed");
        return;
    }

    AudioDevice device(engine);
    device.start();
    device.clearWaits();
    const int32_t blocksBefore = device.blockCount();
    for (auto _ : state) {
        if (!loadPreset(presets[loads % 2])) {
            state.SkipWithError("preset load failed");
            break;
        }
    }
    device.stop();

    const std::vector<double> waits = device.sortedWaits();
    if (waits.empty())
        return;
    const size_t p999 = std::min(waits.size() - 1, waits.size() / 1000);
    state.counters["wait_max_ms"] = waits.front() * 1e3;
    state.counters["wait_p999_ms"] = waits[p999] * 1e3;
    state.counters["blocks"] = device.blockCount() - blocksBefore;
}

// (voices, delays per voice).
BENCHMARK(BM_PresetLoadWhileRendering)
    ->Args({8, 12})
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// (voices, delays per voice).
BENCHMARK(BM_PatchLoadWhileRendering)
    ->Args({16, 12})
    ->Args({4, 4})
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
