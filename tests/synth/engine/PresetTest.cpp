// Presets through the engine facade: the "prst" frame and its sections, write -> load ->
// write round trips through the worker thread, and presets that cannot be loaded in full,
// which are refused before anything is posted so the previous preset keeps playing.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "support/ChunkTrees.h"
#include "support/LittleEndianBytes.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/operators/QMOpDelay.h"

namespace {

using namespace velmora_render_engine_test;
using Bytes = std::vector<uint8_t>;
using Tree = QMSmartPtr<QMRiffPacker>;
using velmora_test::dataChunk;
using velmora_test::int32Bytes;
using velmora_test::listChunk;

Bytes pack(const Tree& tree, bool checksum)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), checksum));
    return bytes;
}

Bytes writePreset(QMRenderEngine& engine)
{
    int32_t size = 0;
    EXPECT_EQ(engine.getPresetSize(&size), kStatusQueued);
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_EQ(engine.writePreset(bytes.data(), size), kStatusQueued);
    return bytes;
}

Tree version(int32_t a, int32_t b, int32_t c) { return dataChunk("ver ", int32Bytes({a, b, c, 0})); }

// A "prst" tree of the given sections, checksummed.
Bytes presetOf(std::initializer_list<Tree> sections)
{
    Tree tree = listChunk("prst", {version(1, 4, 0)});
    for (const Tree& section : sections)
        tree->addChild(section);
    return pack(tree, true);
}

// One part record: layer count, pool size and the layers given.
Tree partRecord(int32_t pool, std::initializer_list<Tree> layers)
{
    Tree record = listChunk("rndr", {dataChunk("subc", int32Bytes({3})), dataChunk("maxp", int32Bytes({pool}))});
    for (const Tree& layer : layers)
        record->addChild(layer);
    return record;
}

int32_t load(QMRenderEngine& engine, const Bytes& bytes, double fade = 0.0)
{
    return engine.loadPreset(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0, 0, 0, 0, 0, fade);
}

// Every control id held by a part of the engine, counted.
std::vector<uint16_t> partControlIds(QMRenderEngine& engine)
{
    std::vector<uint16_t> ids;
    QMLocker* lock = engine.getRenderLock();
    lock->lock();
    QMRendererManager* manager = engine.getRendererManager();
    for (int32_t slot = 0; slot < manager->slotCount(); ++slot) {
        const QMPatchRenderer* part = manager->getPartAt(slot);
        if (part == nullptr)
            continue;
        for (uint16_t id : {part->activatorControlId(), part->volumeControlId(), part->pitchControlId()})
            ids.push_back(id);
        for (int32_t i = 0; i < part->parameterCount(); ++i)
            ids.push_back(part->parameterControlId(i));
        for (int32_t l = 0; l < QMPatchRenderer::kMaxLayerSlots; ++l)
            ids.push_back(part->layerFadeControlId(l));
    }
    lock->unlock();
    return ids;
}

// Counts the renderer manager's part-set notices; the part section of a preset sends one
// when it has been handled, whatever its answer.
struct PartSetNotices {
    std::atomic<int> count{0};
    static void notice(void* context, int64_t, uint64_t, uint64_t)
    {
        static_cast<PartSetNotices*>(context)->count.fetch_add(1);
    }

    // Loads a preset with a part section and waits until the worker has handled all of it.
    bool loadAndSettle(QMRenderEngine& target, const Bytes& bytes)
    {
        const int before = count.load();
        if (load(target, bytes) != kStatusDone)
            return false;
        return waitUntil([&] {
            return count.load() > before && target.getEventManager()->getQueuedCount(kThreadCategoryWorker) == 0;
        });
    }
};

class PresetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setActive(true);
        engine.getRendererManager()->addChangeListener(&PartSetNotices::notice, &notices);
    }
    void TearDown() override { engine.setActive(false); }

    // Two parts, the second playing a sine; a controller mapping, a parameter mapping and
    // a volume that is not the default.
    void setUpParts()
    {
        ASSERT_EQ(engine.addPart(0, 0, false, &first), kStatusDone);
        ASSERT_EQ(engine.addPart(0, 0, false, &second), kStatusDone);
        ASSERT_EQ(loadAndWait(engine, static_cast<int64_t>(second), sineBytes(engine)), kStatusDone);
        uint16_t volume = 0;
        ASSERT_EQ(engine.getPartVolumeControl(static_cast<int64_t>(second), &volume), kStatusDone);
        ASSERT_EQ(engine.setControlValue(volume, 0.75), kStatusDone);
        ASSERT_EQ(engine.midiMapAddCCToControlValue(volume, 0, 3, 20), kStatusDone);
        ASSERT_EQ(engine.mapControlToParameter(5, volume), kStatusDone);
    }

    // Waits until the worker has handled every preset section queued.
    bool settled()
    {
        return waitUntil([&] { return engine.getEventManager()->getQueuedCount(kThreadCategoryWorker) == 0; });
    }

    PartSetNotices notices;
    QMRenderEngine engine;
    uint64_t first = 0;
    uint64_t second = 0;
};

// The frame: "ver " 1.4.0.0, then the control, part, MIDI and parameter sections in that
// order, each exactly as its manager writes it; the whole with the container checksum.
TEST_F(PresetTest, ThePresetTreeHoldsTheSectionsInOrder)
{
    setUpParts();
    const Bytes bytes = writePreset(engine);
    const QMRiffPacker tree(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getChunkId(), qmFourCC("prst"));
    ASSERT_EQ(tree.getChildCount(), 5);

    const uint8_t expectedVersion[16] = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(tree.getChild(0)->getChunkId(), qmFourCC("ver "));
    ASSERT_EQ(tree.getChild(0)->getDataSize(), 16);
    EXPECT_EQ(std::memcmp(tree.getChild(0)->getData(), expectedVersion, 16), 0);

    const Tree sections[] = {engine.getControlManager()->writeRiff(),
                             engine.getRendererManager()->writeFullPresetRiff(),
                             engine.getMidiManager()->writeMidiPreset(), engine.getParameterManager()->writeRiff()};
    const char* ids[] = {"cmgr", "rndm", "midm", "pmgr"};
    for (int i = 0; i < 4; ++i) {
        const Tree stored = tree.getChild(i + 1);
        ASSERT_EQ(stored->getChunkId(), qmFourCC(*reinterpret_cast<const char(*)[5]>(ids[i]))) << ids[i];
        EXPECT_EQ(pack(stored, false), pack(sections[i], false)) << ids[i];
        // Every section opens with its own version chunk of the same form.
        const Tree sectionVersion = stored->getChild(0);
        ASSERT_EQ(sectionVersion->getChunkId(), qmFourCC("ver ")) << ids[i];
        ASSERT_EQ(sectionVersion->getDataSize(), 16) << ids[i];
        EXPECT_EQ(std::memcmp(sectionVersion->getData(), expectedVersion, 16), 0) << ids[i];
    }
    // The part section holds both parts.
    EXPECT_EQ(tree.getChild(2)->countChildren(qmFourCC("rndr")), 2);
    // The size query and the write agree, and a second write gives the same bytes.
    EXPECT_EQ(writePreset(engine), bytes);
}

// Written, loaded back through the worker and written again: the parts come back with
// their ids, pools and patches, no control id is held by two part controls, and a preset
// written after a load loads into this engine or a fresh one and writes the same bytes.
TEST_F(PresetTest, WriteLoadWriteRoundTrips)
{
    setUpParts();
    const Bytes written = writePreset(engine);

    // Changed in between, so the load has something to restore.
    ASSERT_EQ(engine.removePart(static_cast<int64_t>(first)), kStatusQueued);
    ASSERT_EQ(engine.unmapPartMidiKeys(static_cast<int64_t>(second)), kStatusDone);
    ASSERT_TRUE(settled());
    ASSERT_EQ(engine.getRendererManager()->partCount(), 1);

    ASSERT_TRUE(notices.loadAndSettle(engine, written));
    QMRendererManager* manager = engine.getRendererManager();
    ASSERT_EQ(manager->partCount(), 2);
    EXPECT_EQ(manager->partIdAt(0), static_cast<int64_t>(first));
    EXPECT_EQ(manager->partIdAt(1), static_cast<int64_t>(second));
    EXPECT_EQ(manager->partPoolSize(static_cast<int64_t>(second)), 1);
    EXPECT_TRUE(manager->isLayerLoaded(static_cast<int64_t>(second), 0));
    EXPECT_FALSE(manager->isLayerLoaded(static_cast<int64_t>(first), 0));
    std::multiset<uint16_t> held;
    for (uint16_t id : partControlIds(engine))
        if (id != 0)
            held.insert(id);
    uint16_t master = 0;
    ASSERT_EQ(engine.getMasterControlId(&master), kStatusEmptySlot); // its success answer
    ASSERT_NE(master, 0);
    held.insert(master);
    for (uint16_t id : held)
        EXPECT_EQ(held.count(id), 1u) << "control id " << id << " shared (the master control is " << master << ")";
    EXPECT_EQ(writePreset(engine), written) << "the parts find their values under the ids they were saved with";

    const Bytes again = writePreset(engine);
    ASSERT_TRUE(notices.loadAndSettle(engine, again));
    EXPECT_EQ(writePreset(engine), again);

    // Into an engine of its own.
    PartSetNotices otherNotices;
    QMRenderEngine other;
    other.setActive(true);
    other.getRendererManager()->addChangeListener(&PartSetNotices::notice, &otherNotices);
    ASSERT_TRUE(otherNotices.loadAndSettle(other, again));
    EXPECT_EQ(other.getRendererManager()->partCount(), 2);
    EXPECT_EQ(writePreset(other), again);
    other.setActive(false);
}

// A part left out of presets (an audition or analysis part) leaves nothing of itself in
// one: its key and controller mappings, its parameter slot and its control values are
// not written, so the preset is the one written once the part is gone.
TEST_F(PresetTest, APartLeftOutOfPresetsLeavesNothingOfItselfInThem)
{
    setUpParts();
    uint64_t left = 0;
    ASSERT_EQ(engine.addPart(0, 0, false, &left), kStatusDone);
    ASSERT_EQ(loadAndWait(engine, static_cast<int64_t>(left), sineBytes(engine, 0.25)), kStatusDone);
    ASSERT_EQ(engine.autoMapPartMidi(static_cast<int64_t>(left)), kStatusDone);
    uint16_t volume = 0;
    ASSERT_EQ(engine.getPartVolumeControl(static_cast<int64_t>(left), &volume), kStatusDone);
    ASSERT_EQ(engine.setControlValue(volume, 0.375), kStatusDone);
    ASSERT_EQ(engine.midiMapAddCCToControlValue(volume, 0, 7, 40), kStatusDone);
    ASSERT_EQ(engine.mapControlToParameter(9, volume), kStatusDone);
    {
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = engine.getRendererManager();
        manager->getPartAt(manager->indexOfPart(static_cast<int64_t>(left)))->setSavedInPresets(false);
        lock->unlock();
    }
    const Bytes withIt = writePreset(engine);

    ASSERT_EQ(engine.removePart(static_cast<int64_t>(left)), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return engine.getRendererManager()->partCount() == 2; }));
    ASSERT_TRUE(settled());
    const Bytes without = writePreset(engine);
    const QMRiffPacker a(withIt.data(), static_cast<int32_t>(withIt.size()), true);
    const QMRiffPacker b(without.data(), static_cast<int32_t>(without.size()), true);
    ASSERT_TRUE(a.isValid());
    ASSERT_TRUE(b.isValid());
    ASSERT_EQ(a.getChildCount(), b.getChildCount());
    for (int32_t i = 0; i < a.getChildCount(); ++i)
        EXPECT_EQ(pack(a.getChild(i), false), pack(b.getChild(i), false)) << i;
    // The parts there are still written whole.
    EXPECT_EQ(a.findChild(qmFourCC("rndm"))->countChildren(qmFourCC("rndr")), 2);
}

// The parts section is counted as applied (the count the control section reads) before
// the part-set listeners hear of it (on the worker thread, once the section's event is
// done): the workspace, waiting for a preset's parts, knows them by the count whichever
// notice it is handed.
TEST_F(PresetTest, ARebuildIsCountedBeforeTheListenersHearOfIt)
{
    setUpParts();
    const Bytes written = writePreset(engine);
    struct Seen {
        QMControlManager* controls = nullptr;
        std::atomic<int32_t> last{-1};
        static void notice(void* context, int64_t, uint64_t, uint64_t)
        {
            if (auto* self = static_cast<Seen*>(context))
                self->last.store(self->controls->getPartsRebuiltCount());
        }
    } seen;
    seen.controls = engine.getControlManager();
    engine.getRendererManager()->addChangeListener(&Seen::notice, &seen);
    const int32_t before = engine.getControlManager()->getPartsRebuiltCount();
    ASSERT_TRUE(notices.loadAndSettle(engine, written));
    EXPECT_EQ(engine.getControlManager()->getPartsRebuiltCount(), before + 1);
    EXPECT_EQ(seen.last.load(), before + 1);
    // Replaced by an entry that does nothing: seen goes before the engine.
    engine.getRendererManager()->addChangeListener(&Seen::notice, nullptr);
}

// A preset that cannot be loaded in full is refused with nothing posted: the parts, the
// controls and the mappings stay as they were.
TEST_F(PresetTest, APresetThatCannotLoadInFullIsRefusedWhole)
{
    setUpParts();
    const Tree goodControls = engine.getControlManager()->writeRiff();
    const Tree goodParameters = engine.getParameterManager()->writeRiff();
    const Tree goodMidi = engine.getMidiManager()->writeMidiPreset();
    const Tree badLayer =
        listChunk("ptch", {version(1, 4, 0), listChunk("op  ", {dataChunk("attr", {0, 0, 0, 0, 0, 0, 0, 0})})});
    Tree tooManyParts = listChunk("rndm", {version(1, 4, 0)});
    for (int i = 0; i < 17; ++i)
        tooManyParts->addChild(partRecord(1, {}));

    const struct {
        const char* name;
        Bytes bytes;
        int32_t answer;
    } rows[] = {
        {"a part without maxp",
         presetOf({goodControls,
                   listChunk("rndm", {version(1, 4, 0), listChunk("rndr", {dataChunk("subc", int32Bytes({3}))})})}),
         kStatusBadData},
        {"a layer no voice takes",
         presetOf({goodControls, listChunk("rndm", {version(1, 4, 0), partRecord(1, {badLayer})}), goodMidi}),
         kStatusBadData},
        {"seventeen parts", presetOf({tooManyParts}), kStatusNoRoom},
        {"a pool of 100000 voices", presetOf({listChunk("rndm", {version(1, 4, 0), partRecord(100000, {})})}),
         kStatusBadData},
        {"control values of a newer version", presetOf({listChunk("cmgr", {version(1, 5, 0)}), goodParameters}),
         kStatusNewerVersion},
        {"control values without a version", presetOf({listChunk("cmgr", {}), goodParameters}), kStatusNewerVersion},
        {"a control value without its value",
         presetOf({listChunk("cmgr", {version(1, 4, 0), listChunk("cval", {dataChunk("cvid", int32Bytes({0}))})}),
                   goodParameters}),
         kStatusBadData},
        {"a parameter value cut short",
         presetOf({goodControls,
                   listChunk("pmgr",
                             {version(1, 4, 0), listChunk("cmap", {listChunk("parm", {dataChunk("pval", {1, 2, 3})})})})}),
         kStatusBadData},
    };

    const std::vector<uint16_t> controlsBefore = partControlIds(engine);
    const Bytes before = writePreset(engine);
    QMEventManager& events = *engine.getEventManager();
    for (const auto& row : rows) {
        EXPECT_EQ(load(engine, row.bytes), row.answer) << row.name;
        EXPECT_EQ(events.getQueuedCount(kThreadCategoryWorker), 0) << row.name;
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(engine.getRendererManager()->partCount(), 2);
    EXPECT_EQ(partControlIds(engine), controlsBefore);
    EXPECT_EQ(writePreset(engine), before);
}

// Sections of a newer version that their readers take in a reduced form still load: the
// parameter lists are emptied, the parts are rebuilt without their stored control ids.
TEST_F(PresetTest, NewerSectionsThatReadersReduceStillLoad)
{
    setUpParts();
    Tree newerParameters = listChunk("pmgr", {version(1, 9, 0)});
    Tree newerParts = listChunk("rndm", {version(1, 4, 1), partRecord(1, {})});
    ASSERT_TRUE(notices.loadAndSettle(engine, presetOf({newerParameters, newerParts})));
    ASSERT_EQ(engine.getRendererManager()->partCount(), 1);
    int32_t slot = -1;
    EXPECT_FALSE(engine.getParameterManager()->findParameterOfControl(
        engine.getRendererManager()->partVolumeControlId(engine.getRendererManager()->partIdAt(0)), &slot));
}

// The requested fade reaches the part section (whose handler fades the old parts out over
// it before replacing them), with the section's completion record cleared.
TEST_F(PresetTest, TheRequestedFadeReachesThePartSection)
{
    engine.setRunning(false);
    QMEventManager& events = *engine.getEventManager();
    const Bytes bytes = presetOf({listChunk("rndm", {version(1, 4, 0), partRecord(1, {})})});
    ASSERT_EQ(load(engine, bytes, 0.25), kStatusDone);
    ASSERT_EQ(events.getQueuedCount(kThreadCategoryWorker), 1);
    const QMEvent* event = events.getQueuedEvent(kThreadCategoryWorker, 0);
    EXPECT_EQ(event->getTargetId(), engine.getRendererManager()->getId());
    EXPECT_EQ(event->getDoubleArg(0), 0.25);
    EXPECT_EQ(event->getCompletionFunction(), nullptr);
    events.clearQueues(true);
}

// Loading a preset drops a patch load still queued for the worker: its completion never
// comes.
TEST_F(PresetTest, APresetDropsAQueuedPatchLoad)
{
    setUpParts();
    const Bytes preset = writePreset(engine);
    engine.setRunning(false);
    Completion done;
    const Bytes sine = sineBytes(engine);
    ASSERT_EQ(engine.loadPartPatch(sine.data(), static_cast<int32_t>(sine.size()), static_cast<int64_t>(first), 0, 0.0,
                                   &Completion::record, &done),
              kStatusQueued);
    ASSERT_EQ(load(engine, preset), kStatusDone);
    QMEventManager& events = *engine.getEventManager();
    ASSERT_EQ(events.getQueuedCount(kThreadCategoryWorker), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(events.getQueuedEvent(kThreadCategoryWorker, i)->getCode(), 7);
    events.clearQueues(true);
    EXPECT_EQ(done.calls.load(), 0);
}

// A layer of key -> oscillator -> delays -> output, as a preset stores it; the delays set
// to their longest time, as a fuzzed preset may ask.
Tree delayLayer(QMRenderEngine& engine, int32_t delays)
{
    QMPolyPatch voice(&engine.getAttributes());
    std::vector<OpSpec> ops = {{kClassIdMidiKeyIn}, {kClassIdOscillator}};
    std::vector<RouteSpec> routes = {{0, 0, 1, 0}};
    for (int32_t d = 0; d < delays; ++d) {
        ops.push_back({kClassIdDelay});
        routes.push_back({static_cast<int32_t>(ops.size()) - 2, 0, static_cast<int32_t>(ops.size()) - 1, 0});
    }
    ops.push_back({kClassIdOutput});
    routes.push_back({static_cast<int32_t>(ops.size()) - 2, 0, static_cast<int32_t>(ops.size()) - 1, 0});
    for (const OpSpec& op : ops)
        voice.addOperator(0, op.classId, QMSmartPtr<QMDataBlock>());
    for (const RouteSpec& route : routes)
        voice.connect(0, voice.getNode(0, route.from)->getId(), route.fromPort, voice.getNode(0, route.to)->getId(),
                      route.toPort);
    for (int32_t i = 0; i < voice.getNodeCount(0); ++i) {
        auto* op = dynamic_cast<QMOperator*>(voice.getNode(0, i));
        if (op != nullptr && op->getTypeId() == kClassIdDelay) {
            const QMFRange range = op->getRealRange(QMOpDelay::kMaxDelayIndex);
            EXPECT_EQ(op->setRealParameter(QMOpDelay::kMaxDelayIndex, range.start + range.extent * 0.999), kStatusDone);
        }
    }
    return voice.writeLayer(0);
}

// A part section of one part with a pool of pool voices playing the layer.
Bytes poolPreset(int32_t pool, const Tree& layer)
{
    return presetOf({listChunk("rndm", {version(1, 4, 0), partRecord(pool, {layer})})});
}

// A preset whose voices would hold more than the engine's memory budget is refused before
// anything is posted, and the previous preset plays on. The limit is set from what one
// voice of the layer holds, found by loading a pool of one into an engine of its own.
TEST_F(PresetTest, APresetPastTheMemoryBudgetIsRefusedAndThePreviousOnePlays)
{
    setUpParts();
    engine.playPart(static_cast<int64_t>(second));
    engine.noteOnAllParts(70, 1.0);
    const Bytes before = writePreset(engine);
    const Tree layer = delayLayer(engine, 2);

    QMRenderEngine probe;
    probe.setActive(true);
    PartSetNotices probeNotices;
    probe.getRendererManager()->addChangeListener(&PartSetNotices::notice, &probeNotices);
    ASSERT_TRUE(probeNotices.loadAndSettle(probe, poolPreset(1, layer)));
    ASSERT_EQ(probe.getRendererManager()->partCount(), 1);
    const int64_t oneVoice = probe.getRendererManager()->getVoiceMemoryBytes();
    ASSERT_GT(oneVoice, 0);
    probe.setActive(false);

    QMRendererManager* manager = engine.getRendererManager();
    manager->setVoiceMemoryLimit(16 * oneVoice);
    QMEventManager& events = *engine.getEventManager();
    for (int32_t pool : {17, 64, 128}) {
        EXPECT_EQ(load(engine, poolPreset(pool, layer)), kStatusOutOfMemory) << pool;
        EXPECT_EQ(events.getQueuedCount(kThreadCategoryWorker), 0) << pool;
    }
    EXPECT_EQ(writePreset(engine), before);
    EXPECT_EQ(manager->partCount(), 2);
    const std::vector<float> heard = renderFloat(engine, kSampleLayoutPlanar, 2, 2048, 256)[0];
    float peak = 0.0f;
    for (float x : heard)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f) << "the previous preset plays on";

    // Up to the limit it loads, and holds its pool's share.
    ASSERT_TRUE(notices.loadAndSettle(engine, poolPreset(16, layer)));
    ASSERT_EQ(manager->partCount(), 1);
    EXPECT_EQ(manager->partPoolSize(manager->partIdAt(0)), 16);
    EXPECT_EQ(manager->getVoiceMemoryBytes(), 16 * oneVoice);
}

// The shape the preset fuzzer found: one part asking for the largest pool, 128 voices, with
// a delay at its longest in every voice. At the engine's own budget it is either refused
// whole, the previous preset playing on, or it loads within the budget.
TEST_F(PresetTest, AFuzzedPresetOf128VoicesWithDelaysIsRefusedOrFitsTheBudget)
{
    setUpParts();
    const Bytes before = writePreset(engine);
    QMRendererManager* manager = engine.getRendererManager();
    ASSERT_EQ(manager->getVoiceMemoryLimit(), QMRendererManager::kVoiceMemoryBudgetBytes);
    const Bytes fuzzed = poolPreset(QMRendererManager::kMaxPresetPoolSize, delayLayer(engine, 1));

    const int before0 = notices.count.load();
    const int32_t answer = load(engine, fuzzed);
    if (answer == kStatusOutOfMemory) {
        EXPECT_EQ(engine.getEventManager()->getQueuedCount(kThreadCategoryWorker), 0);
        EXPECT_EQ(writePreset(engine), before);
        return;
    }
    ASSERT_EQ(answer, kStatusDone);
    ASSERT_TRUE(waitUntil([&] {
        return notices.count.load() > before0 && engine.getEventManager()->getQueuedCount(kThreadCategoryWorker) == 0;
    }));
    ASSERT_EQ(manager->partCount(), 1);
    EXPECT_EQ(manager->partPoolSize(manager->partIdAt(0)), QMRendererManager::kMaxPresetPoolSize);
    EXPECT_TRUE(manager->isLayerLoaded(manager->partIdAt(0), 0));
    EXPECT_GT(manager->getVoiceMemoryBytes(), 0);
    EXPECT_LE(manager->getVoiceMemoryBytes(), QMRendererManager::kVoiceMemoryBudgetBytes);
}

} // namespace
