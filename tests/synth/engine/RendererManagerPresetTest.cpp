// The renderer manager's preset section "rndm": the bytes it writes (written out by hand),
// write -> load -> write giving the same bytes, what a loader refuses (and that a refused
// section adds nothing and leaves the parts there), the version gate on control ids,
// stored control ids that never share a control with ids handed out fresh, and the
// event-7 flow: a refused section leaves the previous parts playing, a good one replaces
// them after the requested fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../patch/PatchRig.h"
#include "EngineRig.h"
#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "support/HandChunk.h"
#include "support/LittleEndianBytes.h"
#include "support/TestSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;
using velmora_engine_test::CompletionLog;

namespace {

using velmora_test::Bytes;
using velmora_test::leBytes;

constexpr int32_t kTableSize = 400;

// ---------------------------------------------------------------------------------------
// Chunk bytes written out by hand.
using Chunk = velmora_test::HandChunk;

Bytes u16s(const std::vector<uint16_t>& values)
{
    Bytes out;
    for (uint16_t v : values)
        appendLE<uint16_t>(out, v);
    return out;
}

std::vector<uint16_t> run(uint16_t first, int count)
{
    std::vector<uint16_t> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(static_cast<uint16_t>(first + i));
    return ids;
}

Bytes packedOf(const QMSmartPtr<QMRiffPacker>& tree)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), false);
    return bytes;
}

QMSmartPtr<QMRiffPacker> treeOf(const Chunk& chunk)
{
    const Bytes bytes = chunk.bytes();
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
    EXPECT_TRUE(tree->isValid());
    return tree;
}

Chunk version(uint32_t a, uint32_t b, uint32_t c)
{
    return {"ver ", leBytes<uint32_t>({a, b, c, 0}), {}, {}};
}

Chunk emptyLayer()
{
    return {"ptch", {}, {}, {}};
}

// A part record as the writer makes it for the k-th part made in an empty control table
// (no holes): its controls took activator, volume, pitch, 16 parameters and 4 layer fades
// from 23 k + 1 on. playing: its continuous voice played (PLAY pressed) when it was written.
Chunk record(int k, int64_t id, int32_t pool, int32_t mode, Chunk layer0 = emptyLayer(), bool playing = false)
{
    const auto base = static_cast<uint16_t>(23 * k);
    return {"rndr",
            {},
            {{"id  ", leBytes<int64_t>({id}), {}, {}},
             {"subc", leBytes<uint32_t>({3}), {}, {}},
             {"maxp", leBytes<uint32_t>({static_cast<uint32_t>(pool)}), {}, {}},
             layer0,
             emptyLayer(),
             emptyLayer(),
             {"xfid", u16s(run(static_cast<uint16_t>(base + 20), 3)), {}, {}},
             {"vrid", u16s(run(static_cast<uint16_t>(base + 4), 16)), {}, {}},
             {"vmid", u16s({static_cast<uint16_t>(base + 2)}), {}, {}},
             {"mode", leBytes<uint32_t>({static_cast<uint32_t>(mode)}), {}, {}},
             {"play", leBytes<uint32_t>({playing ? 1u : 0u}), {}, {}}},
            {}};
}

Chunk section(std::vector<Chunk> records, Chunk ver = version(1, 4, 0))
{
    Chunk s{"rndm", {}, {ver}, {}};
    for (Chunk& r : records)
        s.children.push_back(std::move(r));
    return s;
}

// ---------------------------------------------------------------------------------------
// An engine's attributes, event manager, control table and a renderer manager with the
// real preset section, registered as the engine registers them.

struct ChangeCounter {
    int calls = 0;
    static void heard(void* context, int64_t, uint64_t, uint64_t) { ++static_cast<ChangeCounter*>(context)->calls; }
};

class PresetRig {
public:
    PresetRig()
    {
        velmora_patch_test::registerAvailableOperators(attributes);
        attributes.setOutputChannelCount(2);
        attributes.setInputChannelCount(2);
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(kTableSize);
        manager = std::make_unique<QMRendererManager>(&events, &attributes, &controls);
        events.addHandler(&controls);
        events.addHandler(manager.get());
        manager->setActive(true);
        manager->setRunning(true);
        manager->addChangeListener(&ChangeCounter::heard, &changes);
        for (auto& channel : channels)
            channel.assign(256, 0.0);
    }

    ~PresetRig()
    {
        events.setActive(false);
        manager->setActive(false);
        manager.reset();
    }

    PresetRig(const PresetRig&) = delete;
    PresetRig& operator=(const PresetRig&) = delete;

    // A tone that sounds without a key (oscillator -> output), as a stored layer.
    QMSmartPtr<QMRiffPacker> drone()
    {
        using namespace velmora_patch_test;
        QMPolyPatch voice(&attributes);
        PatchRig::build(voice, 0, {{kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}});
        voice.getNode(0, 1)->setInputWeight(0, 0.3);
        return voice.writeLayer(0);
    }

    // A three-operator tone (key -> oscillator -> output) as a stored layer.
    QMSmartPtr<QMRiffPacker> tone()
    {
        using namespace velmora_patch_test;
        QMPolyPatch voice(&attributes);
        PatchRig::build(voice, 0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                        {{0, 0, 1, 0}, {1, 0, 2, 0}});
        voice.getNode(0, 2)->setInputWeight(0, 0.3);
        return voice.writeLayer(0);
    }

    int32_t load(const Chunk& chunk) { return manager->loadFullPresetRiff(treeOf(chunk)); }

    Bytes written() { return packedOf(manager->writeFullPresetRiff()); }

    QMPatchRenderer* part(int64_t id) { return manager->getPartAt(manager->indexOfPart(id)); }

    std::vector<int64_t> partIds()
    {
        std::vector<int64_t> ids;
        for (int32_t n = 0; n < manager->partCount(); ++n)
            ids.push_back(manager->partIdAt(n));
        return ids;
    }

    std::vector<int32_t> useCounts()
    {
        std::vector<int32_t> counts;
        for (int32_t id = 1; id <= kTableSize; ++id)
            counts.push_back(controls.getUseCount(static_cast<uint16_t>(id)));
        return counts;
    }

    // Every control id any part holds, with the number of controls holding it.
    std::vector<std::pair<uint16_t, int>> heldIds()
    {
        std::vector<int> holders(kTableSize + 1, 0);
        for (int32_t n = 0; n < manager->partCount(); ++n) {
            QMPatchRenderer* p = part(manager->partIdAt(n));
            std::vector<uint16_t> ids = {p->activatorControlId(), p->volumeControlId(), p->pitchControlId()};
            for (int32_t i = 0; i < p->parameterCount(); ++i)
                ids.push_back(p->parameterControlId(i));
            for (int32_t l = 0; l < QMPatchRenderer::kMaxLayerSlots; ++l)
                ids.push_back(p->layerFadeControlId(l));
            for (uint16_t id : ids)
                if (id != 0)
                    ++holders[id];
        }
        std::vector<std::pair<uint16_t, int>> held;
        for (int32_t id = 1; id <= kTableSize; ++id)
            if (holders[static_cast<size_t>(id)] != 0)
                held.emplace_back(static_cast<uint16_t>(id), holders[static_cast<size_t>(id)]);
        return held;
    }

    // No two controls share an id, and nothing but its one control holds it.
    void expectEveryIdHeldOnce()
    {
        for (const auto& [id, holders] : heldIds()) {
            EXPECT_EQ(holders, 1) << "id " << id;
            EXPECT_EQ(controls.getUseCount(id), 1) << "id " << id;
        }
    }

    QMEvent* presetEvent(const QMSmartPtr<QMObject>& payload, double fadeSeconds, CompletionLog& log)
    {
        QMEvent* event = events.allocEvent();
        event->setCompletion(CompletionLog::record, &log, 0, 0);
        event->setCode(kEventLoadPresetSection);
        event->setTargetId(manager->getId());
        event->setExtraPayload(payload);
        event->setDoubleArg(0, fadeSeconds);
        event->setCategory(kThreadCategoryWorker);
        event->setPriority(4);
        events.postEvents(kThreadCategoryWorker, 1, &event);
        return event;
    }

    void audioQuantum()
    {
        QMLocker* lock = attributes.getRenderLock();
        lock->lock();
        events.dispatch(kThreadCategoryAudio, false);
        double* outputs[2] = {channels[0].data(), channels[1].data()};
        manager->render(0, nullptr, 2, outputs, 256);
        lock->unlock();
    }

    int32_t workerPass() { return events.dispatch(kThreadCategoryWorker, false); }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    std::unique_ptr<QMRendererManager> manager;
    ChangeCounter changes;
    std::vector<double> channels[2];
};

// Three parts: the first and third saved in presets, the second not.
struct ThreeParts {
    static constexpr int64_t kFirst = 0x1122334455667788;
    static constexpr int64_t kThird = 77;

    explicit ThreeParts(PresetRig& rig) : tone(rig.tone())
    {
        first = rig.manager->createPart(2, true, kFirst, false);
        rig.manager->setPlayMode(first, QMPatchRenderer::kPlayModePolyphonic);
        EXPECT_EQ(rig.manager->setLayerPatch(first, 0, QMSmartPtr<QMObject>(tone)), kStatusDone);
        second = rig.manager->createPart(1, false, 0, false);
        EXPECT_EQ(rig.manager->setLayerPatch(second, 0, QMSmartPtr<QMObject>(tone)), kStatusDone);
        third = rig.manager->createPart(1, true, kThird, false);
    }

    QMSmartPtr<QMRiffPacker> tone; // its operators keep their ids through every load
    int64_t first, second, third;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Writing and the round trip

TEST(PresetSection, WritesOneRecordPerSavedPartInSlotOrder)
{
    PresetRig rig;
    ThreeParts parts(rig);
    const Chunk layer{"", {}, {}, packedOf(parts.tone)};
    // The unsaved second part is left out; the third took the ids from 47 on.
    const Chunk expected = section({record(0, ThreeParts::kFirst, 2, 2, layer), record(2, ThreeParts::kThird, 1, 1)});
    const Bytes written = rig.written();
    const Bytes wanted = expected.bytes();
    ASSERT_EQ(written.size(), wanted.size());
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], wanted[i]) << "byte " << i;
}

TEST(PresetSection, WriteLoadWriteGivesTheSameBytesAndTheSameParts)
{
    PresetRig source;
    ThreeParts parts(source);
    const QMSmartPtr<QMRiffPacker> written = source.manager->writeFullPresetRiff();
    Bytes bytes(static_cast<size_t>(written->getPackedSize()));
    ASSERT_TRUE(written->writeToBuffer(bytes.data(), true));
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    ASSERT_TRUE(parsed->isValid());

    PresetRig target;
    ASSERT_EQ(target.manager->loadFullPresetRiff(parsed), kStatusDone);
    EXPECT_EQ(target.written(), source.written());

    ASSERT_EQ(target.partIds(), (std::vector<int64_t>{ThreeParts::kFirst, ThreeParts::kThird}));
    QMPatchRenderer* first = target.part(ThreeParts::kFirst);
    QMPatchRenderer* third = target.part(ThreeParts::kThird);
    EXPECT_EQ(first->getPoolSize(), 2);
    EXPECT_EQ(first->getPlayMode(), QMPatchRenderer::kPlayModePolyphonic);
    EXPECT_TRUE(first->isLayerLoaded(0));
    EXPECT_EQ(first->layerNodeCount(0), 3);
    EXPECT_EQ(first->layerNodeCount(1), 0);
    EXPECT_EQ(first->layerNodeCount(2), 0);
    EXPECT_EQ(third->getPlayMode(), QMPatchRenderer::kPlayModeContinuous);
    EXPECT_TRUE(first->isSavedInPresets());
    EXPECT_TRUE(first->isEnabled()) << "the parts join the mix once all are loaded";
    // The third part's stored ids lie above the ids the dropped second part had; its
    // volume, parameters and layer fades are back under them, and nothing is shared.
    EXPECT_EQ(third->volumeControlId(), 48);
    EXPECT_EQ(third->parameterControlId(15), 65);
    EXPECT_EQ(third->layerFadeControlId(2), 68);
    target.expectEveryIdHeldOnce();
    EXPECT_EQ(target.controls.getControl(48)->getName().getChars(), std::string("Volume"));

    // The listeners hear of it on the worker thread, once.
    EXPECT_EQ(target.changes.calls, 0);
    target.workerPass();
    EXPECT_EQ(target.changes.calls, 1);
}

// A part whose PLAY was pressed comes back playing, sample for sample as it started in the
// part it was written from; a stopped part, a part whose stop is still fading it out and a
// part holding a key in another mode come back silent.
TEST(PresetSection, APartThatPlayedWhenWrittenPlaysOnceLoaded)
{
    const auto peakOf = [](const std::vector<double>& x) {
        double p = 0.0;
        for (const double v : x)
            p = std::max(p, std::abs(v));
        return p;
    };
    PresetRig source;
    const int64_t playing = source.manager->createPart(1, true, 10, false);
    const int64_t stopped = source.manager->createPart(1, true, 11, false);
    const int64_t keyed = source.manager->createPart(1, true, 12, false);
    const int64_t stopping = source.manager->createPart(1, true, 13, false);
    for (const int64_t id : {playing, stopped, keyed, stopping})
        ASSERT_EQ(source.manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(source.drone())), kStatusDone);
    source.manager->setPlayMode(keyed, QMPatchRenderer::kPlayModePolyphonic);
    // The part's volume, which the preset's control section would carry, set in both.
    source.controls.setControlValueQuietly(source.manager->partVolumeControlId(playing), 1.0);
    QMLocker* lock = source.attributes.getRenderLock();
    lock->lock();
    source.part(playing)->startContinuousVoice();
    lock->unlock();
    for (int q = 0; q < 8; ++q)
        source.audioQuantum();
    const std::vector<double> sourceQuantum = source.channels[0];
    ASSERT_GT(peakOf(sourceQuantum), 1e-3);
    lock->lock();
    source.part(keyed)->noteOn(70, 1.0);
    source.part(stopping)->startContinuousVoice();
    lock->unlock();
    source.audioQuantum();
    lock->lock();
    source.part(stopping)->releaseVoices();
    lock->unlock();
    source.audioQuantum();
    ASSERT_EQ(source.part(stopping)->activeVoiceCount(), 1) << "the stop fades the voice out over its release";

    // The bytes: play 1 for the continuous part with its voice, 0 for the others.
    const QMSmartPtr<QMRiffPacker> written = source.manager->writeFullPresetRiff();
    const uint32_t flags[] = {1, 0, 0, 0};
    for (int32_t r = 0; r < 4; ++r) {
        const QMSmartPtr<QMRiffPacker> play = written->findChild(qmFourCC("rndr"), r)->findChild(qmFourCC("play"));
        ASSERT_TRUE(play);
        EXPECT_EQ(Bytes(play->getData(), play->getData() + play->getDataSize()), leBytes<uint32_t>({flags[r]}))
            << "record " << r;
    }

    PresetRig target;
    ASSERT_EQ(target.manager->loadFullPresetRiff(written), kStatusDone);
    EXPECT_EQ(target.part(playing)->activeVoiceCount(), 1);
    EXPECT_EQ(target.part(stopped)->activeVoiceCount(), 0);
    EXPECT_EQ(target.part(keyed)->activeVoiceCount(), 0);
    EXPECT_EQ(target.part(stopping)->activeVoiceCount(), 0);
    target.controls.setControlValueQuietly(target.manager->partVolumeControlId(playing), 1.0);
    for (int q = 0; q < 8; ++q)
        target.audioQuantum();
    for (size_t i = 0; i < sourceQuantum.size(); ++i)
        ASSERT_NEAR(target.channels[0][i], sourceQuantum[i], 1e-12) << "frame " << i;
    EXPECT_EQ(target.written(), packedOf(written));
}

TEST(PresetSection, AManagerWithoutPartsWritesTheVersionAlone)
{
    PresetRig rig;
    EXPECT_EQ(rig.written(), section({}).bytes());
    PresetRig target;
    EXPECT_EQ(target.load(section({})), kStatusDone);
    EXPECT_EQ(target.manager->partCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Reading: what is refused, what is optional

namespace {

struct ReadRow {
    const char* name;
    std::function<Chunk(PresetRig&)> make;
    int32_t answer;
    // Checks of a loaded section: the manager and the part made from the first record.
    std::function<void(PresetRig&, QMPatchRenderer*)> check;
};

Chunk oneRecord(const std::function<void(Chunk&)>& change, Chunk ver = version(1, 4, 0))
{
    Chunk r = record(1, 500, 2, 2);
    change(r);
    return section({r}, ver);
}

Chunk badLayer()
{
    // An operator without its class: not a well-formed patch.
    return {"ptch", {}, {version(1, 4, 0), {"op  ", {}, {{"attr", Bytes(40, 0), {}, {}}}, {}}}, {}};
}

const ReadRow kReadRows[] = {
    {"a second record without maxp",
     [](PresetRig&) {
         Chunk broken = record(2, 600, 1, 1);
         broken.drop("maxp");
         return section({record(1, 500, 2, 2), broken});
     },
     kStatusBadData, nullptr},
    {"maxp without data", [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("maxp")->data.clear(); }); },
     kStatusBadData, nullptr},
    {"subc of two bytes", [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("subc")->data = {3, 0}; }); },
     kStatusBadData, nullptr},
    {"a pool of no voice", [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("maxp")->data = leBytes<uint32_t>({0}); }); },
     kStatusBadData, nullptr},
    {"a negative pool",
     [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("maxp")->data = leBytes<uint32_t>({0xFFFFFFFFu}); }); },
     kStatusBadData, nullptr},
    {"a pool above the limit",
     [](PresetRig&) {
         return oneRecord([](Chunk& r) {
             r.find("maxp")->data = leBytes<uint32_t>({static_cast<uint32_t>(QMRendererManager::kMaxPresetPoolSize + 1)});
         });
     },
     kStatusBadData, nullptr},
    {"a layer no voice takes", [](PresetRig&) { return oneRecord([](Chunk& r) { r.children[4] = badLayer(); }); },
     kStatusBadData, nullptr},
    {"seventeen records",
     [](PresetRig&) {
         std::vector<Chunk> records;
         for (int k = 0; k < 17; ++k)
             records.push_back(record(k, 1000 + k, 1, 1));
         return section(records);
     },
     kStatusNoRoom, nullptr},
    {"another form", [](PresetRig&) { Chunk s = section({record(1, 500, 1, 1)}); s.id = "cmgr"; return s; },
     kStatusWrongChunkForm, nullptr},
    {"the largest pool", [](PresetRig&) {
         return oneRecord([](Chunk& r) {
             r.find("maxp")->data = leBytes<uint32_t>({static_cast<uint32_t>(QMRendererManager::kMaxPresetPoolSize)});
         });
     },
     kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->getPoolSize(), QMRendererManager::kMaxPresetPoolSize); }},
    {"a stored id is kept", [](PresetRig&) { return oneRecord([](Chunk&) {}); }, kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) {
         EXPECT_EQ(p->getId(), 500);
         EXPECT_EQ(p->getPlayMode(), 2);
     }},
    {"no id: a new one", [](PresetRig&) { return oneRecord([](Chunk& r) { r.drop("id  "); }); }, kStatusDone,
     [](PresetRig& rig, QMPatchRenderer* p) {
         EXPECT_NE(p->getId(), 500);
         EXPECT_NE(p->getId(), rig.manager->partIdAt(0));
     }},
    {"an id of four bytes: a new one",
     [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("id  ")->data = leBytes<uint32_t>({500}); }); }, kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) { EXPECT_NE(p->getId(), 500); }},
    {"the id of a part already there: a new one",
     [](PresetRig& rig) {
         return oneRecord([&rig](Chunk& r) { r.find("id  ")->data = leBytes<int64_t>({rig.manager->partIdAt(0)}); });
     },
     kStatusDone,
     [](PresetRig& rig, QMPatchRenderer* p) { EXPECT_NE(p->getId(), rig.manager->partIdAt(0)); }},
    {"no mode: continuous", [](PresetRig&) { return oneRecord([](Chunk& r) { r.drop("mode"); }); }, kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->getPlayMode(), QMPatchRenderer::kPlayModeContinuous); }},
    {"a mode of two bytes: continuous",
     [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("mode")->data = {3, 0}; }); }, kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->getPlayMode(), QMPatchRenderer::kPlayModeContinuous); }},
    {"one-shot mode", [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("mode")->data = leBytes<uint32_t>({3}); }); },
     kStatusDone, [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->getPlayMode(), QMPatchRenderer::kPlayModeOneShot); }},
    {"a layer beyond the part's three is passed over",
     [](PresetRig& rig) {
         return oneRecord([&rig](Chunk& r) {
             r.children.insert(r.children.begin() + 6, Chunk{"", {}, {}, packedOf(rig.tone())});
         });
     },
     kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) {
         for (int32_t layer = 0; layer < p->getScratchLayer() + 1; ++layer)
             EXPECT_EQ(p->layerNodeCount(layer), 0) << layer;
     }},
    // The gate: ids are read from sections of 1.4.0 and older only. The part is the
    // second one made, so its fresh ids start at 24; the record stores those of a third.
    {"version 1.4.1 keeps the fresh ids", [](PresetRig&) {
         Chunk r = record(2, 500, 1, 1);
         return section({r}, version(1, 4, 1));
     },
     kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) {
         EXPECT_EQ(p->volumeControlId(), 25);
         EXPECT_EQ(p->parameterControlId(0), 27);
         EXPECT_EQ(p->layerFadeControlId(0), 43);
     }},
    {"no version keeps the fresh ids", [](PresetRig&) {
         Chunk s = section({record(2, 500, 1, 1)});
         s.drop("ver ");
         return s;
     },
     kStatusDone, [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->volumeControlId(), 25); }},
    {"version 1.3.9 restores the stored ids", [](PresetRig&) { return section({record(2, 500, 1, 1)}, version(1, 3, 9)); },
     kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) {
         EXPECT_EQ(p->volumeControlId(), 48);
         EXPECT_EQ(p->parameterControlId(0), 50);
         EXPECT_EQ(p->layerFadeControlId(0), 66);
     }},
    // Whether the part played: a part stored playing starts its continuous voice; one
    // stored before the flag was written, or with a value other than 1, stays stopped.
    {"continuous and playing: plays",
     [](PresetRig& rig) {
         Chunk r = record(1, 500, 1, 1, Chunk{"", {}, {}, packedOf(rig.tone())}, true);
         return section({r});
     },
     kStatusDone, [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->activeVoiceCount(), 1); }},
    {"continuous, no play chunk: stopped",
     [](PresetRig& rig) {
         Chunk r = record(1, 500, 1, 1, Chunk{"", {}, {}, packedOf(rig.tone())}, true);
         r.drop("play");
         return section({r});
     },
     kStatusDone, [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->activeVoiceCount(), 0); }},
    {"a play chunk of two bytes: stopped",
     [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("play")->data = {1, 0}; }); }, kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->activeVoiceCount(), 0); }},
    {"play 2: stopped",
     [](PresetRig&) {
         return oneRecord([](Chunk& r) {
             r.find("mode")->data = leBytes<uint32_t>({1});
             r.find("play")->data = leBytes<uint32_t>({2});
         });
     },
     kStatusDone, [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->activeVoiceCount(), 0); }},
    {"polyphonic and playing: no voice", [](PresetRig&) { return oneRecord([](Chunk& r) { r.find("play")->data = leBytes<uint32_t>({1}); }); },
     kStatusDone, [](PresetRig&, QMPatchRenderer* p) { EXPECT_EQ(p->activeVoiceCount(), 0); }},
    {"a parameter table of 20 entries: the first 16 count", [](PresetRig&) {
         return oneRecord([](Chunk& r) { r.find("vrid")->data = u16s(run(100, 20)); });
     },
     kStatusDone,
     [](PresetRig&, QMPatchRenderer* p) {
         EXPECT_EQ(p->parameterControlId(0), 100);
         EXPECT_EQ(p->parameterControlId(15), 115);
         EXPECT_EQ(p->parameterCount(), 16);
     }},
};

class PresetReadTest : public ::testing::TestWithParam<ReadRow> {};

} // namespace

TEST_P(PresetReadTest, RefusedSectionsChangeNothing)
{
    const ReadRow& row = GetParam();
    velmora_test::startLogCapture();
    PresetRig rig;
    // A part that was there before, playing.
    const int64_t before = rig.manager->createPart(1, true, 0, false);
    ASSERT_EQ(rig.manager->setLayerPatch(before, 0, QMSmartPtr<QMObject>(rig.tone())), kStatusDone);
    const std::vector<int32_t> countsBefore = rig.useCounts();
    const Bytes writtenBefore = rig.written();

    const Chunk chunk = row.make(rig);
    EXPECT_EQ(rig.manager->checkFullPresetRiff(treeOf(chunk)), row.answer);
    ASSERT_EQ(rig.load(chunk), row.answer);
    if (row.answer != kStatusDone) {
        EXPECT_EQ(rig.partIds(), std::vector<int64_t>{before});
        EXPECT_EQ(rig.useCounts(), countsBefore);
        EXPECT_EQ(rig.written(), writtenBefore);
        EXPECT_TRUE(rig.part(before)->isLayerLoaded(0));
        return;
    }
    ASSERT_EQ(rig.manager->partCount(), 2);
    QMPatchRenderer* loaded = rig.part(rig.manager->partIdAt(1));
    EXPECT_TRUE(loaded->isSavedInPresets());
    rig.expectEveryIdHeldOnce();
    if (row.check)
        row.check(rig, loaded);
}

INSTANTIATE_TEST_SUITE_P(Rows, PresetReadTest, ::testing::ValuesIn(kReadRows),
                         [](const ::testing::TestParamInfo<ReadRow>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(PresetSection, ABadLayerIsLoggedAndAddsNoPart)
{
    velmora_test::startLogCapture();
    PresetRig rig;
    Chunk r = record(0, 500, 1, 1);
    r.children[3] = badLayer();
    EXPECT_EQ(rig.load(section({record(0, 400, 1, 1), r})), kStatusBadData);
    EXPECT_EQ(rig.manager->partCount(), 0);
    EXPECT_NE(velmora_test::capturedLog().find("[LOAD] quillmere::QMRendererManager::loadFullPresetRiff Error:  Bad "
                                               "patch data in preset."),
              std::string::npos);
}

TEST(PresetSection, NoMoreThanSixteenPartsWithThoseThereAlready)
{
    PresetRig rig;
    for (int i = 0; i < 15; ++i)
        rig.manager->createPart(1, false, 0, false);
    const std::vector<int32_t> counts = rig.useCounts();
    EXPECT_EQ(rig.load(section({record(0, 1, 1, 1), record(1, 2, 1, 1)})), kStatusNoRoom);
    EXPECT_EQ(rig.manager->partCount(), 15);
    EXPECT_EQ(rig.useCounts(), counts);
    EXPECT_EQ(rig.load(section({record(0, 1, 1, 1)})), kStatusDone);
    EXPECT_EQ(rig.manager->partCount(), 16);
}

// ---------------------------------------------------------------------------------------
// Stored control ids and fresh ones

TEST(PresetControls, SwappedIdsComeBackWithTheirValues)
{
    PresetRig rig;
    // The values the preset's control section set under ids 4 and 5 (no part holds them yet).
    rig.controls.setControlValue(4, 0.25);
    rig.controls.setControlValue(5, -0.75);
    rig.controls.flushChanges();
    Chunk r = record(0, 500, 1, 1);
    std::vector<uint16_t> parameters = run(4, 16);
    std::swap(parameters[0], parameters[1]);
    r.find("vrid")->data = u16s(parameters);
    ASSERT_EQ(rig.load(section({r})), kStatusDone);

    QMPatchRenderer* p = rig.part(500);
    EXPECT_EQ(p->parameterControlId(0), 5);
    EXPECT_EQ(p->parameterControlId(1), 4);
    rig.expectEveryIdHeldOnce();
    rig.controls.flushChanges();
    // Exchanged without a moment in which either id was free: nothing reset the values.
    EXPECT_NEAR(rig.controls.getControlValue(4), 0.25, 1e-9);
    EXPECT_NEAR(rig.controls.getControlValue(5), -0.75, 1e-9);
    EXPECT_EQ(rig.controls.getControl(5)->getName().getChars(), std::string("Parameter 0"));
}

TEST(PresetControls, StoredIdsNeverShareAControlWithFreshOnes)
{
    PresetRig rig;
    // Something outside the parts holds id 60.
    ASSERT_NE(rig.controls.acquireControl(60), nullptr);

    // First part (fresh ids 1 .. 23): its volume asks for the activator's id 1 and its
    // parameter 0 for the pitch's id 3, neither of which can move; its layer fade 0 asks
    // for 47, which nobody holds.
    Chunk first = record(0, 500, 1, 1);
    first.find("vmid")->data = u16s({1});
    std::vector<uint16_t> firstParameters = run(4, 16);
    firstParameters[0] = 3;
    first.find("vrid")->data = u16s(firstParameters);
    first.find("xfid")->data = u16s({47, 21, 22});
    // Second part (fresh ids 24 .. 46): parameter 0 asks for 23, the first part's scratch
    // layer fade, which moves out of the way; the volume asks for 40, held by its own
    // parameter 13, which has no stored id and moves too; layer fade 0 asks for 47 again
    // (the first part has it) and layer fade 1 for 60 (held outside).
    Chunk second = record(1, 600, 1, 1);
    second.find("vrid")->data = u16s({23});
    second.find("vmid")->data = u16s({40});
    second.find("xfid")->data = u16s({47, 60, 45});
    ASSERT_EQ(rig.load(section({first, second})), kStatusDone);

    QMPatchRenderer* a = rig.part(500);
    QMPatchRenderer* b = rig.part(600);
    EXPECT_EQ(a->volumeControlId(), 2) << "kept its fresh id";
    EXPECT_EQ(a->parameterControlId(0), 4) << "kept its fresh id";
    EXPECT_EQ(a->layerFadeControlId(0), 47);
    EXPECT_NE(a->layerFadeControlId(3), 23);
    EXPECT_NE(a->layerFadeControlId(3), 0);
    EXPECT_EQ(b->parameterControlId(0), 23);
    EXPECT_EQ(b->volumeControlId(), 40);
    EXPECT_NE(b->parameterControlId(13), 40);
    EXPECT_NE(b->parameterControlId(13), 0);
    EXPECT_EQ(b->layerFadeControlId(0), 43) << "a second claim of 47 keeps its fresh id";
    EXPECT_EQ(b->layerFadeControlId(1), 44) << "60 is held outside the parts";
    EXPECT_EQ(rig.controls.getUseCount(60), 1);
    rig.expectEveryIdHeldOnce();

    // Ids handed out afterwards never land on a restored one.
    rig.manager->createPart(1, false, 0, false);
    rig.expectEveryIdHeldOnce();
}

// ---------------------------------------------------------------------------------------
// Event 7

TEST(PresetEvent, ARefusedSectionLeavesThePreviousPartsPlaying)
{
    velmora_test::startLogCapture();
    PresetRig rig;
    const int64_t playing = rig.manager->createPart(2, true, 0, false);
    rig.manager->setPlayMode(playing, QMPatchRenderer::kPlayModePolyphonic);
    ASSERT_EQ(rig.manager->setLayerPatch(playing, 0, QMSmartPtr<QMObject>(rig.tone())), kStatusDone);
    rig.manager->noteOn(playing, 70, 0.9);
    rig.audioQuantum();

    Chunk broken = record(0, 500, 1, 1);
    broken.drop("subc");
    CompletionLog completions;
    rig.presetEvent(QMSmartPtr<QMObject>(treeOf(section({record(1, 400, 1, 1), broken}))), 0.25, completions);
    rig.workerPass();
    ASSERT_EQ(completions.calls.size(), 1u);
    EXPECT_EQ(completions.calls[0].answer, kStatusBadData);
    EXPECT_EQ(rig.partIds(), std::vector<int64_t>{playing});
    EXPECT_EQ(rig.manager->activeVoiceCount(playing), 1);
    EXPECT_EQ(rig.part(playing)->getVoice(1)->getLayerFade(0).remainingBlocks, -1) << "no fade-out started";
    EXPECT_NE(velmora_test::capturedLog().find("loadFullPresetRiff failed."), std::string::npos);
}

TEST(PresetEvent, AGoodSectionReplacesThePartsAfterTheRequestedFade)
{
    PresetRig source;
    ThreeParts parts(source);
    const QMSmartPtr<QMRiffPacker> preset = source.manager->writeFullPresetRiff();

    PresetRig rig;
    const int64_t playing = rig.manager->createPart(1, true, 0, false);
    rig.manager->setPlayMode(playing, QMPatchRenderer::kPlayModePolyphonic);
    ASSERT_EQ(rig.manager->setLayerPatch(playing, 0, QMSmartPtr<QMObject>(rig.tone())), kStatusDone);
    rig.manager->noteOn(playing, 70, 0.9);
    rig.audioQuantum();

    CompletionLog completions;
    rig.presetEvent(QMSmartPtr<QMObject>(preset), 0.02, completions); // 4 quanta at 44.1 kHz
    int32_t passes = 0;
    while (rig.workerPass() == kStatusBusy && passes < 20) {
        EXPECT_TRUE(rig.manager->hasPart(playing));
        rig.audioQuantum();
        ++passes;
    }
    EXPECT_EQ(passes, 4);
    ASSERT_EQ(completions.calls.size(), 1u);
    EXPECT_EQ(completions.calls[0].answer, kStatusDone);
    EXPECT_EQ(rig.written(), packedOf(preset));
    EXPECT_EQ(rig.partIds(), (std::vector<int64_t>{ThreeParts::kFirst, ThreeParts::kThird}));
    rig.expectEveryIdHeldOnce();
}
