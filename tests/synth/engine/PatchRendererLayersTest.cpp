// The part renderer's layers: loading through the scratch layer, the switch and its
// cross-fade, clearing, edits of the scratch layer, layer fades, names, chunks, proxies, the
// layer notifications and the analysis helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../patch/PatchRig.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMNetwork.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"
#include "synth/patch/QMPolyPatchProxy.h"

using namespace quillmere;

namespace {

using velmora_patch_test::OpSpec;
using velmora_patch_test::PatchRig;
using velmora_patch_test::RouteSpec;
using velmora_patch_test::WorkerRoot;

// One render quantum in frames. It is the length of both channel buffers, the frame count passed
// to render and the divisor of the RMS, so all three follow this one value.
constexpr int32_t kFrames = 256;
constexpr int32_t kTableSize = 353;
// An upper bound for waiting out a released note: the loop that uses it stops as soon as no voice
// is active, and at 40 quanta (10240 frames) at the latest, so a voice that does not retire fails
// the test instead of hanging it.
constexpr int32_t kReleaseQuanta = 40;
// The RMS a quantum must exceed to count as sounding. Silence gives exactly 0, so the margin keeps
// a faint remainder from passing as a note.
constexpr double kSoundingRms = 0.02;

// One call of a layer listener.
struct LayerCall {
    void* context;
    int64_t partId;
    uint64_t proxyId;
};

// Global because the listeners are plain functions. The fixture's constructor empties it for each
// test; a test that counts in several phases or loops over cases has to clear it between them.
std::vector<LayerCall> layerCalls;

void recordLayerCall(void* context, int64_t partId, uint64_t proxyId, uint64_t reserved)
{
    EXPECT_EQ(reserved, 0u);
    layerCalls.push_back({context, partId, proxyId});
}

// Records the part id negated, so a call through this function can be told from one through
// recordLayerCall in the same list: part id 7 is stored as -7.
void otherLayerListener(void* context, int64_t partId, uint64_t proxyId, uint64_t)
{
    layerCalls.push_back({context, -partId, proxyId});
}

// Holds what the parts of a test share: operator registrations, worker root, control table, stored
// patches and output buffers. The parts themselves are locals of the test bodies, so they are
// destroyed before the members they were given pointers to.
class LayersTest : public ::testing::Test {
protected:
    LayersTest()
    {
        layerCalls.clear();
        velmora_patch_test::registerAvailableOperators(attributes);
        attributes.setOutputChannelCount(2);
        controls.resize(kTableSize);
        // A route reads as source node, its output, target node, its input, with nodes numbered by
        // their place in the operator list. Here the key drives the oscillator and the oscillator
        // feeds the output operator, node 2.
        toneA = makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}});
        // Two oscillators summed. With five operators against the three of toneA, the node count
        // of a layer tells which patch it holds; the tests rely on 3 and 5 and on the output
        // operator being node 4.
        toneB = makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOscillator}, {kClassIdSum, 2},
                          {kClassIdOutput}},
                         {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}});
        // Three reachable operators and one oscillator that nothing reads.
        withStray = makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}, {kClassIdOscillator}},
                             {{0, 0, 1, 0}, {1, 0, 2, 0}, {0, 0, 3, 0}});
        // The pointers are taken after assign has sized the vectors. Resizing a channel later
        // would leave outputs pointing at freed memory.
        for (int32_t c = 0; c < 2; ++c) {
            channels[c].assign(kFrames, 0.0);
            outputs[c] = channels[c].data();
        }
    }

    // Builds the patch in layer 0 of a temporary voice and returns the layer in stored form, so
    // the tree is independent of any part and can be loaded many times.
    QMSmartPtr<QMRiffPacker> makeTree(std::initializer_list<OpSpec> ops, std::initializer_list<RouteSpec> routes)
    {
        QMPolyPatch voice(&attributes);
        PatchRig::build(voice, 0, ops, routes);
        // The index is negative when the patch has no output operator, as with the bare key and
        // oscillator patch of the last test; such a patch is stored without the weight of 0.3.
        const int32_t output = voice.outputNodeIndex(0, false);
        if (output >= 0)
            voice.getNode(0, output)->setInputWeight(0, 0.3);
        return voice.writeLayer(0);
    }

    // The node ids a tree gives its operators (loading keeps them).
    std::vector<int64_t> idsOf(const QMSmartPtr<QMRiffPacker>& tree)
    {
        // The ids are found by loading the tree into a temporary voice, and they come in operator
        // order. So idsOf(toneA)[2] and idsOf(toneB)[4] are the output operators, which the tests
        // look up to see which patch a layer holds.
        QMPolyPatch voice(&attributes);
        EXPECT_EQ(voice.loadLayer(QMSmartPtr<QMObject>(tree), 0), kStatusDone);
        std::vector<int64_t> ids;
        for (int32_t i = 0; i < voice.getNodeCount(0); ++i)
            ids.push_back(voice.getNode(0, i)->getId());
        return ids;
    }

    // Makes an active, running, polyphonic part on the shared attributes and controls. A null
    // patch leaves every layer empty; otherwise the patch goes into layer 0, which answers
    // kStatusDone at once since no note has been played yet.
    std::unique_ptr<QMPatchRenderer> makePart(int32_t poolSize, const QMSmartPtr<QMRiffPacker>& patch)
    {
        std::unique_ptr<QMPatchRenderer> part(new QMPatchRenderer(&root, &attributes, &controls, poolSize));
        part->setActive(true);
        part->setRunning(true);
        part->setPlayMode(QMPatchRenderer::kPlayModePolyphonic);
        if (patch) {
            EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(patch)), kStatusDone);
        }
        return part;
    }

    // Advances the part by one quantum, which is also what moves its fades on by one step, and
    // returns the RMS of the first channel. Calling it therefore changes the part even where the
    // level is ignored.
    double renderQuantum(QMPatchRenderer& part)
    {
        part.render(0, nullptr, 2, outputs, kFrames);
        double sum = 0.0;
        for (double x : channels[0])
            sum += x * x;
        return std::sqrt(sum / kFrames);
    }

    // A part with one voice sounding a note at full level.
    std::unique_ptr<QMPatchRenderer> makeSoundingPart(int32_t poolSize, const QMSmartPtr<QMRiffPacker>& patch)
    {
        // The 15 quanta (3840 frames) let the note rise before a test measures its level or starts
        // a switch. One voice is taken whatever the pool size, so a pool of four leaves three
        // voices free.
        auto part = makePart(poolSize, patch);
        part->noteOn(70, 0.9);
        for (int32_t q = 0; q < 15; ++q)
            renderQuantum(*part);
        return part;
    }

    // The order of these members matters: controls is constructed with the addresses of root and
    // attributes, so both are declared before it and destroyed after it.
    QMRenderEngineAttributes attributes;
    WorkerRoot root;
    QMControlManager controls{&root, &attributes};
    QMSmartPtr<QMRiffPacker> toneA;
    QMSmartPtr<QMRiffPacker> toneB;
    QMSmartPtr<QMRiffPacker> withStray;
    std::vector<double> channels[2];
    double* outputs[2];
};

// ---------------------------------------------------------------------------------------
// Loading

TEST_F(LayersTest, OnlyLayersBelowTheScratchLayerTakePatches)
{
    auto part = makePart(1, QMSmartPtr<QMRiffPacker>());
    // Layers 0 to 2 take patches and 3 is the scratch layer's side of the border. The value -1,
    // which clearLayer and notifyLayerListeners take to mean every layer, is refused here as well.
    for (int32_t layer : {3, 4, -1})
        EXPECT_EQ(part->setLayerPatch(layer, QMSmartPtr<QMObject>(toneA)), kStatusNotBelowScratch) << layer;
    EXPECT_EQ(part->nonEmptyLayerCount(), 0);
    EXPECT_FALSE(part->isEditLocked());
}

TEST_F(LayersTest, ADisabledPartSwitchesAtOnceAndNotifiesWithAProxy)
{
    auto part = makeSoundingPart(1, toneA);
    // The note was started while the part was enabled. An enabled part in this state would answer
    // kStatusSwitchFading to the load below, so kStatusDone shows that being disabled skips the
    // cross-fade.
    part->setEnabled(false);
    // The second argument asks for a proxy with the notice: with true the listener receives the id
    // of a new proxy of the layer, with false it receives 0.
    part->setLayerListener(0, true, recordLayerCall, this);

    EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusDone);
    EXPECT_EQ(part->getEditedLayer(), -1);
    EXPECT_FALSE(part->isEditLocked());
    EXPECT_EQ(part->layerNodeCount(0), 5);
    EXPECT_EQ(part->layerNodeCount(part->getScratchLayer()), 0) << "the old content is cleared";

    ASSERT_EQ(layerCalls.size(), 1u);
    EXPECT_EQ(layerCalls[0].context, this);
    EXPECT_EQ(layerCalls[0].partId, part->getId());
    QMSmartPtr<QMPolyPatch_proxy> proxy = part->findProxy(static_cast<int64_t>(layerCalls[0].proxyId));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->getLayerNodeCount(), 5);
    EXPECT_EQ(proxy->getNodeIdAt(4), idsOf(toneB)[4]);
}

TEST_F(LayersTest, AnEnabledPartWithoutSoundingVoicesSwitchesAtOnce)
{
    auto part = makePart(2, toneA);
    EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusDone);
    EXPECT_EQ(part->layerNodeCount(0), 5);
    EXPECT_TRUE(part->isLayerLoaded(0));
}

TEST_F(LayersTest, AnEnabledPartWithASoundingVoiceCrossFadesOverOneQuantum)
{
    auto part = makeSoundingPart(1, toneA);
    part->setLayerListener(0, false, recordLayerCall, this);
    const std::vector<int64_t> newIds = idsOf(toneB);
    const std::vector<int64_t> oldIds = idsOf(toneA);

    // The load exchanges the two layers' content instead of overwriting: the new patch is now in
    // layer 0 and the old one in the scratch layer. The edit stays locked until a later
    // switchLayer call finds the fade over and empties the scratch layer.
    EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusSwitchFading);
    const QMPolyPatch* voice = part->getVoice(0);
    const int32_t scratch = part->getScratchLayer();
    // The new patch sounds at once at full gain; the old one fades out in the scratch layer.
    EXPECT_NE(voice->findNodeById(0, newIds[4]), nullptr);
    EXPECT_EQ(voice->getLayerState(0), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getLayerFade(0).fading, 0);
    EXPECT_NE(voice->findNodeById(scratch, oldIds[2]), nullptr);
    EXPECT_EQ(voice->getLayerState(scratch), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getLayerFade(scratch).fading, 1);
    EXPECT_EQ(voice->getLayerFade(scratch).remainingBlocks, 1);
    EXPECT_TRUE(part->isEditLocked());
    // While a fade runs, switchLayer acts as a poll and does not start another switch. The one
    // remaining block has not been rendered, so it answers fading again and the listener is not
    // told.
    EXPECT_EQ(part->switchLayer(1, true), kStatusSwitchFading) << "not before the quantum is rendered";
    EXPECT_TRUE(layerCalls.empty());

    // This quantum uses up the remaining block and the scratch layer stops being live. Rendering
    // alone does not finish the switch, though: clearing the scratch layer, unlocking the edit and
    // telling the listener happen in the switchLayer call that follows.
    EXPECT_GT(renderQuantum(*part), kSoundingRms);
    EXPECT_FALSE(part->isLayerLive(scratch));
    EXPECT_EQ(part->switchLayer(1, true), kStatusDone);
    EXPECT_EQ(layerCalls.size(), 1u);
    EXPECT_EQ(layerCalls[0].proxyId, 0u);
    EXPECT_EQ(part->getEditedLayer(), -1);
    EXPECT_EQ(part->getSwitchState(), QMPatchRenderer::kSwitchIdle);
    EXPECT_FALSE(part->isEditLocked());
    EXPECT_EQ(part->layerNodeCount(scratch), 0);
    // Once finished, there is no switch left to complete, so a further call is refused and the
    // listener is not told a second time.
    EXPECT_EQ(part->switchLayer(1, true), kStatusNotReady);
    EXPECT_EQ(layerCalls.size(), 1u);
}

TEST_F(LayersTest, ARefusedPatchKeepsThePreviousSoundAndClosesTheEdit)
{
    auto part = makeSoundingPart(2, toneA);
    part->setLayerListener(0, false, recordLayerCall, this);
    const std::vector<int64_t> oldIds = idsOf(toneA);
    const char garbage[] = "not a patch at all";
    // The size includes the terminating zero, 19 bytes in all. The same block is offered again
    // below to an empty layer.
    QMSmartPtr<QMObject> block(new QMDataBlock(garbage, static_cast<int32_t>(sizeof garbage)));

    EXPECT_EQ(part->setLayerPatch(0, block), kStatusBadData);
    // The layer holds and plays what it held before; nothing was switched or announced.
    EXPECT_TRUE(part->isLayerLoaded(0));
    // Notes take the highest free voice first, so in this pool of two voice 1 is the one that
    // sounds. It must still have the old output operator in layer 0.
    EXPECT_NE(part->getVoice(1)->findNodeById(0, oldIds[2]), nullptr);
    EXPECT_EQ(part->layerNodeCount(part->getScratchLayer()), 0);
    EXPECT_FALSE(part->isLayerLive(part->getScratchLayer()));
    EXPECT_FALSE(part->isEditLocked());
    EXPECT_EQ(part->getEditedLayer(), -1);
    EXPECT_TRUE(layerCalls.empty());
    for (int32_t q = 0; q < 3; ++q)
        EXPECT_GT(renderQuantum(*part), kSoundingRms) << "quantum " << q;

    // Refused into an empty layer: it stays empty. The part takes the next patch as usual.
    EXPECT_EQ(part->setLayerPatch(1, block), kStatusBadData);
    EXPECT_EQ(part->layerNodeCount(1), 0);
    EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusSwitchFading);
    renderQuantum(*part);
    EXPECT_EQ(part->switchLayer(1, true), kStatusDone);
    EXPECT_EQ(part->layerNodeCount(0), 5);
}

// The cross-fade of a load lasts as many quanta as asked for (at least one for an enabled
// part); a disabled part switches at once whatever was asked.
TEST_F(LayersTest, ALoadCrossFadesForTheRequestedQuanta)
{
    struct Row {
        const char* name;
        int32_t requested;
        int32_t expectedQuanta;
    };
    // The expected length is the larger of 1 and the request: 6 stays 6, while 0 and -3 both
    // become 1.
    const Row rows[] = {{"six", 6, 6}, {"one", 1, 1}, {"none asked", 0, 1}, {"negative", -3, 1}};
    for (const Row& row : rows) {
        auto part = makeSoundingPart(1, toneA);
        ASSERT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB), row.requested), kStatusSwitchFading)
            << row.name;
        const qm_layer_fade& fade = part->getVoice(0)->getLayerFade(part->getScratchLayer());
        EXPECT_EQ(fade.remainingBlocks, row.expectedQuanta) << row.name;
        // The step is a float quotient widened to double, and the comparison is exact. For six
        // quanta, 1.0f / 6.0f widened is not the same double as 1.0 / 6.0, so the expected value
        // has to be computed in float too.
        EXPECT_EQ(fade.step, static_cast<double>(1.0f / static_cast<float>(row.expectedQuanta))) << row.name;
        int32_t quanta = 0;
        // Each pass polls first and renders afterwards, so the count is the number of quanta the
        // switch needed: for six, six polls answer fading and the seventh answers done. The bound
        // of 20 ends the loop if a switch does not finish.
        while (part->switchLayer(1, true) == kStatusSwitchFading && quanta < 20) {
            renderQuantum(*part);
            ++quanta;
        }
        EXPECT_EQ(quanta, row.expectedQuanta) << row.name;
        EXPECT_FALSE(part->isEditLocked()) << row.name;
    }

    auto disabled = makeSoundingPart(1, toneA);
    disabled->setEnabled(false);
    EXPECT_EQ(disabled->setLayerPatch(0, QMSmartPtr<QMObject>(toneB), 6), kStatusDone);
}

// With its cross-fade on switch off, a part that sounds takes a new patch within the next
// quantum, whatever fade the caller asked for: nothing of the old patch is left fading in
// the scratch layer, the edit is closed and the listeners are told at once. Edits
// committed with switchLayer still fade.
TEST_F(LayersTest, ALoadWithoutCrossFadeSwitchesWithinOneQuantum)
{
    for (const int32_t requested : {0, 1, 6}) {
        SCOPED_TRACE(requested);
        // The fixture's constructor clears the list once per test, not once per case of this loop,
        // and the check below expects exactly one call.
        layerCalls.clear();
        auto part = makeSoundingPart(1, toneA);
        EXPECT_TRUE(part->isCrossFadeOnSwitch()) << "a new part cross-fades";
        part->setCrossFadeOnSwitch(false);
        part->setLayerListener(0, false, recordLayerCall, this);
        const std::vector<int64_t> newIds = idsOf(toneB);
        const int32_t scratch = part->getScratchLayer();

        // With the cross-fade off the answer is kStatusDone although a voice sounds and up to six
        // quanta were requested. The checks that follow run before any rendering, so they show the
        // state the load itself leaves.
        EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB), requested), kStatusDone);
        const QMPolyPatch* voice = part->getVoice(0);
        EXPECT_NE(voice->findNodeById(0, newIds[4]), nullptr);
        EXPECT_EQ(voice->getLayerState(0), QMPolyPatch::kLayerActive);
        EXPECT_EQ(voice->getLayerFade(0).fading, 0);
        EXPECT_EQ(part->layerNodeCount(scratch), 0) << "the old patch is gone, not fading";
        EXPECT_FALSE(part->isLayerLive(scratch));
        EXPECT_FALSE(part->isEditLocked());
        EXPECT_EQ(part->getSwitchState(), QMPatchRenderer::kSwitchIdle);
        EXPECT_EQ(layerCalls.size(), 1u) << "told without waiting for a quantum";
        EXPECT_EQ(part->switchLayer(1, true), kStatusNotReady) << "nothing left to finish";
        // The very next quantum is the new patch's, at full level.
        EXPECT_GT(renderQuantum(*part), kSoundingRms);
        EXPECT_FALSE(part->isLayerLive(scratch));

        // Switched back on, the next load fades again.
        part->setCrossFadeOnSwitch(true);
        EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneA), requested), kStatusSwitchFading);
        renderQuantum(*part);
        // Starts at 1 because a quantum was rendered just before the loop. For a request of 6 the
        // loop adds five more; for 0 or 1 the first poll already answers done.
        int32_t quanta = 1;
        while (part->switchLayer(1, true) == kStatusSwitchFading && quanta < 20) {
            renderQuantum(*part);
            ++quanta;
        }
        EXPECT_EQ(quanta, std::max(1, requested));
    }

    // An edit's commit keeps its fade whatever the switch setting.
    auto part = makeSoundingPart(1, toneA);
    // The setting applies to loads through setLayerPatch. The three quanta below are asked for by
    // switchLayer itself, so they are rendered in full.
    part->setCrossFadeOnSwitch(false);
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    EXPECT_EQ(part->switchLayer(3, true), kStatusSwitchFading);
    for (int32_t q = 0; q < 3; ++q)
        renderQuantum(*part);
    EXPECT_EQ(part->switchLayer(3, true), kStatusDone);
}

TEST_F(LayersTest, APatchStoredAsBytesLoadsLikeItsTree)
{
    auto part = makePart(3, QMSmartPtr<QMRiffPacker>());
    std::vector<uint8_t> bytes(static_cast<size_t>(toneB->getPackedSize()));
    ASSERT_TRUE(toneB->writeToBuffer(bytes.data(), true));
    QMSmartPtr<QMObject> block(new QMDataBlock(bytes.data(), static_cast<int32_t>(bytes.size())));

    // Layer 0 was left empty, so the count of one below comes from this load into layer 1 alone.
    EXPECT_EQ(part->setLayerPatch(1, block), kStatusDone);
    EXPECT_TRUE(part->isLayerLoaded(1));
    EXPECT_EQ(part->nonEmptyLayerCount(), 1);
    // Written back, the layer gives the same bytes.
    QMSmartPtr<QMRiffPacker> chunk = part->layerChunk(1);
    ASSERT_TRUE(chunk);
    std::vector<uint8_t> again(static_cast<size_t>(chunk->getPackedSize()));
    ASSERT_TRUE(chunk->writeToBuffer(again.data(), true));
    // Equal bytes mean that node ids, routes and weights all survive loading and writing back. A
    // change to the stored form that is not symmetrical shows up here first.
    EXPECT_EQ(again, bytes);
    EXPECT_FALSE(part->layerChunk(2)) << "an empty layer writes nothing";
}

// ---------------------------------------------------------------------------------------
// The memory budget

// A part counts what its layers hold in every voice against the budget it is given: a
// patch whose voices would take the budget past its limit, counting the old content that
// still fades out, is refused before anything changes, and the layer plays on. What a
// patch holds per voice is found on a part of one voice.
TEST_F(LayersTest, APatchPastTheMemoryBudgetIsRefusedAndTheLayerPlaysOn)
{
    // A limit of 2 to the power 40 bytes, far above what these small patches hold. The constant is
    // widened to int64_t before the shift, since shifting a 32-bit int by 40 is undefined.
    constexpr int64_t kUnlimited = int64_t{1} << 40;
    constexpr int32_t kPool = 4;
    // The budget is attached before the first load so that everything the part holds is counted.
    // The part keeps a pointer to it, so both budgets below are declared ahead of their parts and
    // outlive them.
    auto budgetedPart = [&](int32_t poolSize, QMVoiceMemoryBudget& budget) {
        std::unique_ptr<QMPatchRenderer> part(new QMPatchRenderer(&root, &attributes, &controls, poolSize));
        part->setMemoryBudget(&budget);
        part->setActive(true);
        part->setRunning(true);
        part->setPlayMode(QMPatchRenderer::kPlayModePolyphonic);
        return part;
    };

    QMVoiceMemoryBudget probeBudget(kUnlimited);
    auto probe = budgetedPart(1, probeBudget);
    ASSERT_EQ(probe->setLayerPatch(0, QMSmartPtr<QMObject>(toneA)), kStatusDone);
    // With a single voice the held bytes are the cost per voice. The second patch goes into
    // another layer and is measured as the difference, because the total then covers both.
    const int64_t bytesA = probeBudget.getHeldBytes();
    ASSERT_EQ(probe->setLayerPatch(1, QMSmartPtr<QMObject>(toneB)), kStatusDone);
    const int64_t bytesB = probeBudget.getHeldBytes() - bytesA;
    ASSERT_GT(bytesA, 0);
    ASSERT_GT(bytesB, bytesA) << "five operators hold more than three";

    QMVoiceMemoryBudget budget(kUnlimited);
    auto part = budgetedPart(kPool, budget);
    ASSERT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneA)), kStatusDone);
    // The cost is counted once per voice of the pool, sounding or not: four voices hold four times
    // what the probe held.
    EXPECT_EQ(budget.getHeldBytes(), kPool * bytesA);
    EXPECT_EQ(part->getHeldMemoryBytes(), kPool * bytesA);
    part->noteOn(70, 0.9);
    for (int32_t q = 0; q < 15; ++q)
        renderQuantum(*part);
    const std::vector<int64_t> oldIds = idsOf(toneA);

    // While the new patch fades in, the old one is still there: both must fit.
    budget.setLimitBytes(kPool * (bytesA + bytesB) - 1);
    // The limit is one byte short of what the cross-fade needs. If the patches took 100 and 160
    // bytes per voice, 400 would be held and 640 more needed: 1040 against a limit of 1039. The
    // load is refused although the new patch would fit on its own, and the 400 stay as they were.
    EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusOutOfMemory);
    EXPECT_EQ(budget.getHeldBytes(), kPool * bytesA) << "nothing stays reserved";
    EXPECT_FALSE(part->isEditLocked());
    EXPECT_EQ(part->getEditedLayer(), -1);
    EXPECT_EQ(part->layerNodeCount(part->getScratchLayer()), 0);
    for (int32_t voice = 0; voice < kPool; ++voice)
        EXPECT_NE(part->getVoice(voice)->findNodeById(0, oldIds[2]), nullptr) << voice;
    for (int32_t q = 0; q < 3; ++q)
        EXPECT_GT(renderQuantum(*part), kSoundingRms) << "quantum " << q;
    // A voice's refusal leaves nothing reserved either.
    const char garbage[] = "not a patch at all";
    EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(new QMDataBlock(garbage, sizeof garbage))),
              kStatusBadData);
    EXPECT_EQ(budget.getHeldBytes(), kPool * bytesA);

    // Exactly at the limit it loads; the old content's share goes back when it is freed.
    budget.setLimitBytes(kPool * (bytesA + bytesB));
    // The limit itself is still allowed. In the same figures, 1040 bytes are held during the fade,
    // and 640 remain once switchLayer has freed the old content.
    ASSERT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusSwitchFading);
    EXPECT_EQ(budget.getHeldBytes(), kPool * (bytesA + bytesB));
    renderQuantum(*part);
    ASSERT_EQ(part->switchLayer(1, true), kStatusDone);
    EXPECT_EQ(budget.getHeldBytes(), kPool * bytesB);
    EXPECT_EQ(part->layerNodeCount(0), 5);

    part->allNotesOff();
    // The clear is expected to succeed right after allNotesOff, with no quantum rendered in
    // between, and to give back the last of the budget.
    ASSERT_EQ(part->clearLayer(0, false), kStatusDone);
    EXPECT_EQ(budget.getHeldBytes(), 0);
    EXPECT_EQ(part->getHeldMemoryBytes(), 0);
}

// ---------------------------------------------------------------------------------------
// Clearing and fades

TEST_F(LayersTest, ClearingASoundingLayerWaitsUntilItHasFadedOut)
{
    auto part = makeSoundingPart(1, toneA);
    part->setLayerListener(0, false, recordLayerCall, this);

    // The clear is refused while the layer sounds, and the layer stays loaded. The caller then
    // asks for a fade with setLayerFade, lets it render and tries again.
    EXPECT_EQ(part->clearLayer(0, true), kStatusLayerFadingOut);
    EXPECT_TRUE(part->isLayerLoaded(0));
    part->setLayerFade(0, 10, false);
    // Nine of the ten quanta leave one block of the fade, so the next clear is refused again; the
    // tenth quantum ends it.
    for (int32_t q = 0; q < 9; ++q)
        renderQuantum(*part);
    EXPECT_EQ(part->clearLayer(0, true), kStatusLayerFadingOut) << "one quantum of the fade is left";
    renderQuantum(*part);
    EXPECT_EQ(part->clearLayer(0, true), kStatusDone);
    EXPECT_FALSE(part->isLayerLoaded(0));
    // Three clears were tried and one call is recorded: a refused clear does not notify.
    EXPECT_EQ(layerCalls.size(), 1u);
    EXPECT_FALSE(part->isEditLocked());
}

TEST_F(LayersTest, ClearingAllLayersOfASilentPartEmptiesEachLayer)
{
    auto part = makePart(2, toneA);
    // A layer between the two loaded ones stays empty, so clearing everything has to pass over it.
    // Layer 0 has no listener, which is why a single call is expected below.
    ASSERT_EQ(part->setLayerPatch(2, QMSmartPtr<QMObject>(toneB)), kStatusDone);
    ASSERT_EQ(part->nonEmptyLayerCount(), 2);
    part->setLayerListener(2, false, recordLayerCall, this);

    EXPECT_EQ(part->clearLayer(-1, true), kStatusDone);
    EXPECT_EQ(part->nonEmptyLayerCount(), 0);
    EXPECT_EQ(layerCalls.size(), 1u) << "layer 2's listener, once";
    EXPECT_EQ(part->clearLayer(-1, false), kStatusDone) << "clearing empty layers is fine";
}

TEST_F(LayersTest, AFadeInAVoiceThatIsNotSoundingEndsAtOnce)
{
    // Four voices, one sounding: the three free ones must not keep the layer live.
    auto part = makeSoundingPart(4, toneA);
    part->setLayerFade(0, 2, false);
    EXPECT_TRUE(part->isLayerLive(0));
    // The note took voice 3, the last of the pool, so voices 0 to 2 are the free ones. In them the
    // fade has already ended, before any quantum was rendered.
    for (int32_t voice = 0; voice < 3; ++voice)
        EXPECT_EQ(part->getVoice(voice)->getLayerState(0), QMPolyPatch::kLayerInactive) << voice;
    renderQuantum(*part);
    renderQuantum(*part);
    EXPECT_FALSE(part->isLayerLive(0));
    EXPECT_EQ(part->clearLayer(0, false), kStatusDone);

    // Switching on reaches every voice at once.
    ASSERT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(toneB)), kStatusSwitchFading);
    for (int32_t voice = 0; voice < 4; ++voice)
        EXPECT_EQ(part->getVoice(voice)->getLayerState(0), QMPolyPatch::kLayerActive) << voice;
    // The load above answered fading although layer 0 had been emptied, because the voice of the
    // held note was still active. Without a requested length the fade takes one quantum.
    renderQuantum(*part);
    EXPECT_EQ(part->switchLayer(1, false), kStatusDone);
}

TEST_F(LayersTest, ARetiredVoiceKeepsTheScratchLayerAndSwitchedOffLayersSilent)
{
    auto part = makePart(2, toneA);
    ASSERT_EQ(part->setLayerPatch(1, QMSmartPtr<QMObject>(toneB)), kStatusDone);
    part->setLayerFade(1, 0, false); // layer 1 loaded but switched off
    part->noteOn(70, 0.9);
    for (int32_t q = 0; q < 10; ++q)
        renderQuantum(*part);
    part->noteOff(70, 0.0);
    for (int32_t q = 0; q < kReleaseQuanta && part->activeVoiceCount() > 0; ++q)
        renderQuantum(*part);
    ASSERT_EQ(part->activeVoiceCount(), 0);

    // In a pool of two this is the voice that played the note. On retiring it must keep the states
    // the layers had: layer 0 on, layer 1 off as set by the fade of 0 quanta, and the scratch
    // layer off.
    const QMPolyPatch* voice = part->getVoice(1);
    EXPECT_EQ(voice->getLayerState(0), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getLayerState(1), QMPolyPatch::kLayerInactive);
    EXPECT_EQ(voice->getLayerState(part->getScratchLayer()), QMPolyPatch::kLayerInactive);
    EXPECT_FALSE(part->isLayerLive(part->getScratchLayer()));
    // So edits still open, and the next note sounds only layer 0.
    EXPECT_EQ(part->beginEdit(0), kStatusDone);
    EXPECT_EQ(part->switchLayer(0, false), kStatusDone);
    part->noteOn(70, 0.9);
    EXPECT_EQ(part->getVoice(1)->getLayerState(1), QMPolyPatch::kLayerInactive);
}

// ---------------------------------------------------------------------------------------
// Edits

TEST_F(LayersTest, EditStateAnswers)
{
    auto part = makePart(1, toneA);
    EXPECT_EQ(part->switchLayer(1, true), kStatusNotReady);
    EXPECT_EQ(part->beginEdit(3), kStatusNotBelowScratch);
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    EXPECT_EQ(part->getEditedLayer(), 0);
    // There is one scratch layer per part, so a second edit is refused for the same layer and for
    // any other.
    EXPECT_EQ(part->beginEdit(0), kStatusEditAlreadyOpen);
    EXPECT_EQ(part->beginEdit(1), kStatusEditAlreadyOpen);
    // The two refusals differ: with an edit open, clearLayer answers kStatusBusy and setLayerPatch
    // answers kStatusEditAlreadyOpen. Callers that retry have to test for both.
    EXPECT_EQ(part->clearLayer(1, true), kStatusBusy);
    EXPECT_EQ(part->setLayerPatch(1, QMSmartPtr<QMObject>(toneB)), kStatusEditAlreadyOpen);
    EXPECT_EQ(part->switchLayer(0, false), kStatusDone);
    EXPECT_EQ(part->clearLayer(1, true), kStatusDone);
}

// While another holder has the edit lock for a moment (here the worker delivering the
// voices-changed notice, which holds it while the listeners run), opening an edit answers
// busy at once instead of waiting for the holder; once the lock is free it opens.
struct EditTry {
    QMPatchRenderer* part = nullptr;
    std::vector<int32_t> answers;

    static void tryEdit(void* context, int64_t, uint64_t, uint64_t)
    {
        auto* self = static_cast<EditTry*>(context);
        // The answers are stored and compared after the worker has run, so the order of these two
        // calls is the order of the expected list.
        self->answers.push_back(self->part->beginEdit(0));
        self->answers.push_back(self->part->clearLayer(1, false));
    }
};

TEST_F(LayersTest, OpeningAnEditWhileTheEditLockIsHeldAnswersBusyWithoutWaiting)
{
    auto part = makePart(1, toneA);
    EditTry edit;
    edit.part = part.get();
    part->addVoicesChangedListener(EditTry::tryEdit, &edit);
    part->noteOn(70, 0.9);
    // The notice is delivered on this very thread, so the tries are made inside the call that
    // holds the edit lock. A try that waited for the lock here would not return.
    root.runWorker();
    EXPECT_EQ(edit.answers, (std::vector<int32_t>{kStatusBusy, kStatusBusy}));
    EXPECT_EQ(part->getEditedLayer(), -1);
    EXPECT_EQ(part->beginEdit(0), kStatusDone);
    EXPECT_EQ(part->switchLayer(0, false), kStatusDone);
}

TEST_F(LayersTest, EditOperationsWithoutAnOpenEditChangeNothing)
{
    auto part = makePart(1, toneA);
    const std::vector<int64_t> ids = idsOf(toneA);
    struct Row {
        const char* name;
        int64_t answer;
        int64_t expected;
    };
    // The calls run in order while the table is being filled, before the first check. The answers
    // are 64-bit because addOperator returns a node id, with 0 for none, while the others return
    // status codes. Three of the calls answer kStatusDone without an edit, so the node counts are
    // checked afterwards as well.
    const Row rows[] = {
        {"addOperator", part->addOperator(kClassIdOscillator, QMSmartPtr<QMDataBlock>()), 0},
        {"removeOperator", part->removeOperator(ids[1]), kStatusNotReady},
        {"connect", part->connect(ids[0], 0, ids[1], 0), kStatusDone},
        {"disconnectInput", part->disconnectInput(ids[1], 0), kStatusNotReady},
        {"setOperatorInputCount", part->setOperatorInputCount(ids[1], 3), kStatusNotReady},
        {"setNodeInputValue", part->setNodeInputValue(ids[1], 0, 3), kStatusDone},
        {"setNodeInputWeight", part->setNodeInputWeight(ids[1], 0, 0.5), kStatusDone},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.answer, row.expected) << row.name;
    EXPECT_EQ(part->layerNodeCount(part->getScratchLayer()), 0);
    EXPECT_EQ(part->layerNodeCount(0), 3);

    // Parameter texts go to the scratch layer with or without an edit.
    EXPECT_EQ(part->setParameterText(2, "Cutoff", 6, "Filter cutoff", 13), kStatusParameterInfoSet);
    QMSmartPtr<QMString> name = part->getVoice(0)->getParameterName(part->getScratchLayer(), 2);
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->equalsText("Cutoff"));
}

TEST_F(LayersTest, AnEditChangesTheScratchCopyAndTheSwitchCommitsIt)
{
    auto part = makePart(1, toneA);
    part->setLayerListener(0, true, recordLayerCall, this);
    const std::vector<int64_t> ids = idsOf(toneA);
    const int32_t scratch = part->getScratchLayer();

    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    // The scratch layer is a copy of the layer, node ids and all.
    ASSERT_EQ(part->layerNodeCount(scratch), 3);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(part->getVoice(0)->getNode(scratch, static_cast<int32_t>(i))->getId(), ids[i]);

    // The new operator exists in the scratch copy until the switch. Its id remains valid
    // afterwards: the checks in layer 0, the proxy and the second edit all look it up by the same
    // id.
    const int64_t added = part->addOperator(kClassIdOscillator, QMSmartPtr<QMDataBlock>());
    ASSERT_NE(added, 0);
    EXPECT_EQ(part->connect(ids[0], 0, added, 0), kStatusDone);
    EXPECT_EQ(part->setNodeInputWeight(added, 0, 0.5), kStatusDone);
    EXPECT_EQ(part->setNodeInputWeight(added, 99, 0.5), kStatusIndexOutOfRange);
    EXPECT_EQ(part->setNodeInputWeight(added, -1, 0.5), kStatusIndexOutOfRange);
    EXPECT_EQ(part->setNodeInputWeight(987654321, 0, 0.5), kStatusUnknownId);
    // Binding a parameter to an input answers with a status of its own, not kStatusDone. The
    // binding to parameter 4 is made in the scratch copy, so isParameterUsed still says no until
    // the switch.
    EXPECT_EQ(part->setNodeInputValue(added, 0, 4), QMNetwork::kStatusValueBound);
    EXPECT_EQ(part->setNodeInputValue(987654321, 0, 4), kStatusUnknownId);
    EXPECT_EQ(part->layerNodeCount(0), 3) << "the sounding layer is untouched while editing";
    EXPECT_FALSE(part->isParameterUsed(4));

    EXPECT_EQ(part->switchLayer(4, true), kStatusDone) << "no voice sounds: no fade";
    EXPECT_EQ(part->layerNodeCount(0), 4);
    EXPECT_EQ(part->layerNodeCount(scratch), 0);
    double weight = 0.0;
    EXPECT_EQ(part->getVoice(0)->getNodeInputWeight(0, added, 0, &weight), kStatusDone);
    EXPECT_EQ(weight, 0.5);
    EXPECT_TRUE(part->isParameterUsed(4));
    ASSERT_EQ(layerCalls.size(), 1u);
    QMSmartPtr<QMPolyPatch_proxy> proxy = part->findProxy(static_cast<int64_t>(layerCalls[0].proxyId));
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->hasNode(added));

    // A second edit removes what the first added.
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    // The second edit starts from a copy of the committed layer, so the operator is found there.
    // Its binding goes with it, which leaves parameter 4 unused after the switch.
    EXPECT_EQ(part->removeOperator(added), kStatusDone);
    EXPECT_EQ(part->switchLayer(0, false), kStatusDone);
    EXPECT_EQ(part->layerNodeCount(0), 3);
    EXPECT_FALSE(part->isParameterUsed(4));
}

TEST_F(LayersTest, CompactingAndUnmappingActOnTheEditedCopy)
{
    auto part = makePart(1, toneA);
    const std::vector<int64_t> ids = idsOf(toneA);
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    ASSERT_EQ(part->setNodeInputValue(ids[1], 0, 5), QMNetwork::kStatusValueBound);
    // Compacting closes the gaps in the parameter numbers. Parameter 5 is the one in use, so its
    // binding moves down to 0, and 5 is free after the switch.
    part->compactParameters();
    ASSERT_EQ(part->switchLayer(0, false), kStatusDone);
    EXPECT_TRUE(part->isParameterUsed(0));
    EXPECT_FALSE(part->isParameterUsed(5));

    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    part->unmapParameter(0);
    ASSERT_EQ(part->switchLayer(0, false), kStatusDone);
    EXPECT_FALSE(part->isParameterUsed(0));
    EXPECT_FALSE(part->isParameterUsed(16));
}

TEST_F(LayersTest, ASwitchWithASoundingVoiceFadesForTheGivenQuanta)
{
    auto part = makeSoundingPart(1, toneA);
    part->setLayerListener(0, false, recordLayerCall, this);
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    ASSERT_NE(part->addOperator(kClassIdNoise, QMSmartPtr<QMDataBlock>()), 0);

    EXPECT_EQ(part->switchLayer(4, true), kStatusSwitchFading);
    EXPECT_EQ(part->getSwitchState(), QMPatchRenderer::kSwitchFading);
    int32_t quanta = 0;
    // The first call above started the switch; from then on the same call polls it. Four polls
    // answer fading, each followed by a quantum, and the fifth finishes, so the listener must stay
    // silent inside the loop.
    while (part->switchLayer(4, true) == kStatusSwitchFading && quanta < 10) {
        EXPECT_TRUE(layerCalls.empty());
        renderQuantum(*part);
        ++quanta;
    }
    EXPECT_EQ(quanta, 4);
    EXPECT_EQ(layerCalls.size(), 1u);
    EXPECT_EQ(part->layerNodeCount(0), 4);
    EXPECT_FALSE(part->isEditLocked());
    EXPECT_EQ(part->activeVoiceCount(), 1) << "the note goes on through the switch";
}

// ---------------------------------------------------------------------------------------
// Names, proxies, listeners

TEST_F(LayersTest, LayerNamesNameThePartAndTheLayer)
{
    auto part = makePart(1, toneA);
    char expected[64];
    // The name shows the part id cut to 32 bits, so the expected text narrows it the same way. At
    // most 31 characters result, which fit the buffer.
    std::snprintf(expected, sizeof expected, "Sub patch %d - Layer %d", static_cast<int>(static_cast<int32_t>(part->getId())),
                  2);

    QMSmartPtr<QMString> missing;
    part->layerName(missing, 2);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->equalsText(expected)) << missing->getChars();

    QMSmartPtr<QMString> empty(new QMString(""));
    part->layerName(empty, 2);
    EXPECT_TRUE(empty->equalsText(expected));

    QMSmartPtr<QMString> given(new QMString("Mine"));
    part->layerName(given, 2);
    EXPECT_TRUE(given->equalsText("Mine"));

    // A part without voices has nothing to take a name from, so the pointer passed in stays null
    // and callers have to check it.
    auto voiceless = makePart(0, QMSmartPtr<QMRiffPacker>());
    QMSmartPtr<QMString> none;
    voiceless->layerName(none, 2);
    EXPECT_FALSE(none);
}

TEST_F(LayersTest, ProxiesLiveWhileHeldOrShared)
{
    auto part = makePart(1, toneA);
    const int64_t first = part->createProxy(0);
    ASSERT_NE(first, 0);
    EXPECT_EQ(part->getProxyCount(), 1);
    QMSmartPtr<QMPolyPatch_proxy> held = part->holdProxy(first);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isHeld());
    EXPECT_FALSE(part->holdProxy(first + 12345));

    const int64_t second = part->createProxy(0);
    EXPECT_NE(second, first);
    EXPECT_EQ(part->getProxyCount(), 2) << "a held proxy survives the next one";
    // Making a proxy drops the earlier ones that are not held. The first is held and stays, the
    // second is not and goes, and with the third the count is two again.
    const int64_t third = part->createProxy(0);
    EXPECT_EQ(part->getProxyCount(), 2) << "the unheld second one is dropped";
    EXPECT_FALSE(part->findProxy(second));
    EXPECT_TRUE(part->findProxy(third));

    // Releasing ends the hold but does not drop the proxy; the next createProxy does that.
    EXPECT_TRUE(part->releaseProxy(first));
    EXPECT_FALSE(part->releaseProxy(first + 12345));
    part->createProxy(0);
    EXPECT_FALSE(part->findProxy(first));
    // The part dropped it, but whoever shares it still reads it.
    EXPECT_EQ(held->getLayerNodeCount(), 3);
    EXPECT_EQ(held->getNodeIdAt(2), idsOf(toneA)[2]);

    EXPECT_EQ(part->createProxy(7), 0) << "no such layer";
}

TEST_F(LayersTest, LayerListenersAreKeyedByLayerAndRegisteredOnce)
{
    auto part = makePart(1, QMSmartPtr<QMRiffPacker>());
    // The two integers serve as distinct context addresses; their values are not used.
    int one = 0;
    int two = 0;
    EXPECT_EQ(part->setLayerListener(0, false, recordLayerCall, &one), kStatusDone);
    EXPECT_EQ(part->setLayerListener(0, false, recordLayerCall, &one), kStatusDone);
    EXPECT_EQ(part->setLayerListener(1, false, recordLayerCall, &two), kStatusDone);
    EXPECT_EQ(part->setLayerListener(0, false, otherLayerListener, &two), kStatusDone);

    // Layer 0 has two listeners, since the repeated registration answered done without adding an
    // entry. They are called in the order they were registered, so the negated part id comes
    // second.
    part->notifyLayerListeners(0);
    ASSERT_EQ(layerCalls.size(), 2u);
    EXPECT_EQ(layerCalls[0].context, &one);
    EXPECT_EQ(layerCalls[1].partId, -part->getId());

    layerCalls.clear();
    part->notifyLayerListeners(-1);
    // With -1 the listeners of every layer are called: two for layer 0 and one for layer 1.
    EXPECT_EQ(layerCalls.size(), 3u);

    layerCalls.clear();
    part->setListenersEnabled(false);
    part->notifyLayerListeners(-1);
    EXPECT_TRUE(layerCalls.empty());
    part->setListenersEnabled(true);

    // A listener is removed by its function and context, without naming the layer. Removing it
    // again finds nothing and answers kStatusNotReady.
    EXPECT_EQ(part->removeLayerListener(recordLayerCall, &one), kStatusDone);
    EXPECT_EQ(part->removeLayerListener(recordLayerCall, &one), kStatusNotReady);
    part->notifyLayerListeners(0);
    EXPECT_EQ(layerCalls.size(), 1u);

    layerCalls.clear();
    // A null function removes every listener, not just those of the layer named: the one
    // registered for layer 1 is silent afterwards too.
    EXPECT_EQ(part->setLayerListener(0, false, nullptr, nullptr), kStatusDone);
    part->notifyLayerListeners(-1);
    EXPECT_TRUE(layerCalls.empty());
}

// ---------------------------------------------------------------------------------------
// Analysis helpers

TEST_F(LayersTest, ExecutionNodeCountCountsReachableOperatorsAndLeavesTheLayerSounding)
{
    auto part = makePart(1, withStray);
    // Counting runs back from the output operator, so the stray oscillator, which has an input but
    // no reader, is left out: three of four. The note played below checks that counting did not
    // disturb the layer.
    EXPECT_EQ(part->executionNodeCount(0), 3);
    EXPECT_EQ(part->executionNodeCount(1), 0) << "an empty layer";
    part->noteOn(70, 0.9);
    double level = 0.0;
    for (int32_t q = 0; q < 15; ++q)
        level = renderQuantum(*part);
    EXPECT_GT(level, kSoundingRms);
}

TEST_F(LayersTest, WiringForEvaluationReachesTheRequestedCount)
{
    auto part = makePart(1, withStray);
    // While an edit holds the edit lock, the try does nothing and says so.
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    // Starts as true so that the false checked below shows that the refused try wrote its answer.
    bool wired = true;
    EXPECT_EQ(part->tryWireEvaluationInput(4, &wired), kStatusBusy);
    EXPECT_FALSE(wired);
    EXPECT_EQ(part->executionNodeCount(0), 3);
    ASSERT_EQ(part->switchLayer(0, false), kStatusDone);

    // Reaching four means that the stray oscillator is now read as well. The edit lock is taken
    // for the wiring and given back before the call returns.
    EXPECT_TRUE(part->wireEvaluationInput(4));
    EXPECT_EQ(part->executionNodeCount(0), 4);
    EXPECT_FALSE(part->isEditLocked());

    // A layer without an output operator gets one.
    auto bare = makePart(1, QMSmartPtr<QMRiffPacker>());
    ASSERT_EQ(bare->setLayerPatch(0, QMSmartPtr<QMObject>(makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}},
                                                                    {{0, 0, 1, 0}}))),
              kStatusDone);
    EXPECT_EQ(bare->executionNodeCount(0), 0);
    // The layer had no output operator, so nothing was reachable and the count was 0. The wiring
    // adds one to the key and the oscillator, which makes three nodes.
    bare->wireEvaluationInput(3);
    EXPECT_EQ(bare->layerNodeCount(0), 3);
    EXPECT_GE(bare->getVoice(0)->outputNodeIndex(0, false), 0);
}

} // namespace
