// The voice patch's layers: construction, port buffers and their binding, activation,
// clearing, swapping, copying and the parameter texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PatchRig.h"
#include "foundation/QMNetRoute.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMOpExecDesc.h"
#include "synth/patch/QMPolyPatchInfo.h"

namespace {

using namespace velmora_patch_test;

// Fixture for tests that look at a layer's inner state: buffers, execution steps, states and
// texts. Its rig supplies the shared attributes each voice is built with and must outlive the
// voices, which are locals of the tests.
class PolyPatchStructure : public ::testing::Test {
protected:
    PatchRig rig;
};

// key in (0) -> oscillator (1) -> output (2): 2 + 1 + 0 output slots.
std::vector<int64_t> buildChain(QMPolyPatch& voice, int32_t layer)
{
    // This only places the operators and routes. The caller still has to prepare the layer, or
    // compile it, before it has an order and buffers.
    return PatchRig::build(voice, layer, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                           {{0, 0, 1, 0}, {1, 0, 2, 0}});
}

const QMOpExecDesc* stepOf(const QMPolyPatch& voice, int32_t layer, int32_t node)
{
    // The search goes by node index because a step's place in the order need not match it. The
    // layer must have been compiled, and the pointer returned stays valid only while the voice
    // keeps this order. A node without a step gives null, which callers do not check.
    QMSmartPtr<QMNetworkInfo> info = voice.getNetworkInfo(layer);
    for (int32_t i = 0; i < info->getExecDescCount(); ++i)
        if (info->getExecDesc(i)->getNodeIndex() == node)
            return dynamic_cast<const QMOpExecDesc*>(info->getExecDesc(i));
    return nullptr;
}

TEST_F(PolyPatchStructure, NewVoiceHasFourInactiveEmptyLayers)
{
    QMPolyPatch voice(&rig.attributes);
    EXPECT_STREQ(voice.getClassName(), "QMPolyPatch");
    ASSERT_EQ(voice.getCopyCount(), 4);
    for (int32_t layer = 0; layer < 4; ++layer) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(voice.getLayerState(layer), QMPolyPatch::kLayerInactive);
        EXPECT_EQ(voice.getSavedLayerState(layer), QMPolyPatch::kLayerInactive);
        EXPECT_EQ(voice.outputNodeIndex(layer, false), -1);
        EXPECT_EQ(voice.getLayerBuffer(layer), nullptr);
        EXPECT_EQ(voice.getLayerBufferLength(layer), 0);
        EXPECT_FALSE(voice.hasNodes(layer));
        const qm_layer_fade& fade = voice.getLayerFade(layer);
        EXPECT_EQ(fade.fading, 0);
        EXPECT_EQ(fade.remainingBlocks, -1);
        // A voice that has never faded has step 0.0, while a finished or cleared fade leaves 1.0.
        // Idleness therefore shows in fading and remainingBlocks, not in the step.
        EXPECT_EQ(fade.step, 0.0);
        for (double* buffer : fade.channelBuffers)
            EXPECT_EQ(buffer, nullptr);
        // All 16 texts of a layer exist from the start as empty strings, so a caller gets null
        // only for an index outside 0 to 15.
        for (int32_t p = 0; p < 16; ++p) {
            ASSERT_TRUE(voice.getParameterName(layer, p));
            EXPECT_EQ(voice.getParameterName(layer, p)->length(), 0);
            ASSERT_TRUE(voice.getParameterDescription(layer, p));
            EXPECT_EQ(voice.getParameterDescription(layer, p)->length(), 0);
        }
        EXPECT_FALSE(voice.getParameterName(layer, 16));
        EXPECT_FALSE(voice.getParameterDescription(layer, -1));
    }
    // Beyond the layers the vectors answer their defaults.
    EXPECT_EQ(voice.outputNodeIndex(7, false), -1);
    EXPECT_EQ(voice.getLayerState(7), QMPolyPatch::kLayerInactive);
    EXPECT_EQ(voice.getPingPong(), 0);
    EXPECT_EQ(voice.getBindInputsOnPrepare(), 0);

    // The voice makes its own kind of network info, whose steps are QMOpExecDesc. Binding depends
    // on this type, as those steps carry the operator and buffer pointers.
    QMSmartPtr<QMNetworkInfo> info = voice.createNetworkInfo();
    EXPECT_STREQ(info->getClassName(), "QMPolyPatchInfo");
    EXPECT_STREQ(info->addExecDesc()->getClassName(), "QMOpExecDesc");
}

TEST_F(PolyPatchStructure, SwitchingANewVoiceOnActivatesNoLayer)
{
    QMPolyPatch voice(&rig.attributes);
    buildChain(voice, 0);
    voice.compile(0, 2);
    // Switching on restores the saved layer states, and in a new voice these are all inactive.
    // Layer 0 has a compiled order by now, but that alone neither activates it nor gives it port
    // buffers.
    voice.setActive(true);
    EXPECT_TRUE(voice.isActive());
    for (int32_t layer = 0; layer < 4; ++layer) {
        EXPECT_EQ(voice.getLayerState(layer), QMPolyPatch::kLayerInactive);
        EXPECT_EQ(voice.getLayerBuffer(layer), nullptr);
        // Every layer gets one scratch block per output channel.
        const qm_layer_fade& fade = voice.getLayerFade(layer);
        // The scratch blocks belong to the voice being on, not to a layer being active, so even
        // empty layers have them. With two output channels the third pointer stays null.
        EXPECT_NE(fade.channelBuffers[0], nullptr);
        EXPECT_NE(fade.channelBuffers[1], nullptr);
        EXPECT_EQ(fade.channelBuffers[2], nullptr);
        EXPECT_EQ(fade.channelBuffers[0][0], 0.0);
        EXPECT_EQ(fade.channelBuffers[1][255], 0.0);
    }
}

TEST_F(PolyPatchStructure, PreparedLayerOwnsTwoZeroedBlocksPerOutputSlot)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    buildChain(*voice, 1);
    PatchRig::prepare(*voice, 1);
    ASSERT_TRUE(voice->isLayerBound(1));
    const int32_t slots = 3; // key in: 2 outputs, oscillator: 1, output operator: none
    // One slot takes 512 doubles, 256 for each of the two sets, so three slots make 1536.
    ASSERT_EQ(voice->getLayerBufferLength(1), slots * 512);
    const double* base = voice->getLayerBuffer(1);
    ASSERT_NE(base, nullptr);
    for (int32_t i = 0; i < slots * 512; ++i)
        ASSERT_EQ(base[i], 0.0) << i;

    // Every output port writes buffer A at slot * 512 and buffer B 256 doubles later.
    QMSmartPtr<QMNetworkInfo> info = voice->getNetworkInfo(1);
    for (int32_t i = 0; i < info->getExecDescCount(); ++i) {
        const auto* step = dynamic_cast<const QMOpExecDesc*>(info->getExecDesc(i));
        ASSERT_NE(step, nullptr);
        // The step must point at this voice's own operator; the node index is what links the two.
        EXPECT_EQ(step->op, voice->getNode(1, step->getNodeIndex()));
        ASSERT_EQ(step->outputCount, step->getOutputSlots().count());
        for (int32_t k = 0; k < step->outputCount; ++k) {
            // Slot 2, for example, has set A at base + 1024 and set B at base + 1280.
            const int32_t slot = step->getOutputSlots()[k];
            EXPECT_EQ(step->outputs[0][k], base + slot * 512);
            EXPECT_EQ(step->outputs[1][k], base + slot * 512 + 256);
        }
    }
    // The oscillator reads the key input's frequency port in the same set.
    const QMOpExecDesc* keyIn = stepOf(*voice, 1, 0);
    const QMOpExecDesc* oscillator = stepOf(*voice, 1, 1);
    ASSERT_EQ(oscillator->inputCount, 1);
    // A plain forward route joins equal sets: whichever set the block writes, the oscillator reads
    // what the key input has just put there.
    EXPECT_EQ(oscillator->inputs[0][0], keyIn->outputs[0][0]);
    EXPECT_EQ(oscillator->inputs[1][0], keyIn->outputs[1][0]);
}

TEST_F(PolyPatchStructure, UnroutedInputsReadTheSilentBlockInBothSets)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // The output operator's inputs 1-4 and the sum's input 1 have no source.
    PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdSum, 2}, {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}});
    PatchRig::prepare(*voice, 0);
    const double* silent = rig.attributes.getSilentBuffer();
    const QMOpExecDesc* sum = stepOf(*voice, 0, 1);
    const QMOpExecDesc* output = stepOf(*voice, 0, 2);
    ASSERT_EQ(sum->inputCount, 2);
    // Both sets point at the same shared block, so an input without a source reads silence
    // whichever set is in use, and the operator needs no null check for it.
    EXPECT_EQ(sum->inputs[0][1], silent);
    EXPECT_EQ(sum->inputs[1][1], silent);
    ASSERT_EQ(output->inputCount, 5);
    for (int32_t j = 1; j < 5; ++j) {
        EXPECT_EQ(output->inputs[0][j], silent) << j;
        EXPECT_EQ(output->inputs[1][j], silent) << j;
    }
    // Input 0 does have a source, which shows that the silent block is used for the open inputs
    // alone.
    EXPECT_NE(output->inputs[0][0], silent);
}

TEST_F(PolyPatchStructure, FeedbackInputReadsTheOtherSet)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // constant (0) -> sum (1) input 0; sum -> thru (2); thru -> sum input 1 closes a loop;
    // thru -> output (3).
    PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdSum, 2}, {kClassIdPassThrough}, {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 1, 1}, {2, 0, 3, 0}});
    PatchRig::prepare(*voice, 0);
    const QMOpExecDesc* sum = stepOf(*voice, 0, 1);
    const QMOpExecDesc* thru = stepOf(*voice, 0, 2);
    // The flags go by input number: input 1 closes the loop, while input 0 gets the constant by a
    // forward route.
    ASSERT_EQ(sum->getFeedbackFlags().itemAt(1), 1);
    ASSERT_EQ(sum->getFeedbackFlags().itemAt(0), 0);
    // The sets are crossed here. While set 0 is being written, the loop input reads set 1, which
    // still holds the block before; in the next block the roles change.
    EXPECT_EQ(sum->inputs[0][1], thru->outputs[1][0]);
    EXPECT_EQ(sum->inputs[1][1], thru->outputs[0][0]);
    // The route from the sum to the thru operator runs with the order, so it stays within one set.
    EXPECT_EQ(thru->inputs[0][0], sum->outputs[0][0]);
}

TEST_F(PolyPatchStructure, ForeignCompiledOrderIsNeverBound)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    buildChain(*voice, 0);
    // A plain order (no voice patch steps) handed to the layer from outside.
    QMSmartPtr<QMNetworkInfo> plain(new QMNetworkInfo());
    // A step from a plain QMNetworkInfo has a node index but no place for operator or buffer
    // pointers, so the voice has nothing to bind.
    plain->addExecDesc()->setNodeIndex(2);
    voice->storeNetworkInfo(0, plain);
    // Preparing and switching on must both cope with the order they cannot use. The layer stays
    // unbound, and the block rendered below is all zeros.
    voice->prepareLayer(0);
    voice->activateLayer(0, 0, true);
    EXPECT_FALSE(voice->isLayerBound(0));
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    for (double x : out.renderBlock(*voice))
        ASSERT_EQ(x, 0.0);
}

TEST_F(PolyPatchStructure, CopiedOrderBindsToTheReceivingVoicesOwnBuffers)
{
    // The part renderer compiles a layer in its first voice and hands the others copies.
    std::unique_ptr<QMPolyPatch> first = rig.makeVoice();
    std::unique_ptr<QMPolyPatch> second = rig.makeVoice();
    buildChain(*first, 0);
    buildChain(*second, 0);
    PatchRig::prepare(*first, 0);
    // The order being handed over is already bound in the first voice, so its pointers lead to
    // that voice's operators and buffers. prepareLayer has to point the second voice's steps at
    // its own.
    second->storeNetworkInfo(0, first->getNetworkInfo(0));
    second->prepareLayer(0);
    second->activateLayer(0, 0, true);
    ASSERT_TRUE(second->isLayerBound(0));

    const double* base = second->getLayerBuffer(0);
    const int32_t length = second->getLayerBufferLength(0);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(base, first->getLayerBuffer(0));
    QMSmartPtr<QMNetworkInfo> info = second->getNetworkInfo(0);
    for (int32_t i = 0; i < info->getExecDescCount(); ++i) {
        const auto* step = dynamic_cast<const QMOpExecDesc*>(info->getExecDesc(i));
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->op, second->getNode(0, step->getNodeIndex()));
        // Every output in both sets must lie inside the second voice's buffer. One pointer left
        // over from the first voice would make the two voices write into each other.
        for (int32_t set = 0; set < 2; ++set)
            for (int32_t k = 0; k < step->outputCount; ++k)
                EXPECT_TRUE(step->outputs[set][k] >= base && step->outputs[set][k] < base + length);
    }

    first->noteOn(70, 1.0);
    second->noteOn(70, 1.0);
    BlockRenderer a;
    BlockRenderer b;
    // The same graph and note in two voices must give identical samples, which shows that the
    // handed-over order works as well as one compiled in place.
    EXPECT_EQ(a.render(*first, 4), b.render(*second, 4));
}

TEST_F(PolyPatchStructure, RecompiledLayerIsSilentUntilPreparedAgain)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    buildChain(*voice, 0);
    PatchRig::prepare(*voice, 0);
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    out.render(*voice, 2);
    // Compiling gives the layer a new order whose steps are not bound yet. The layer was sounding
    // until now and must turn silent instead of running steps without pointers.
    voice->compile(0, 2);
    EXPECT_FALSE(voice->isLayerBound(0));
    for (double x : out.renderBlock(*voice))
        ASSERT_EQ(x, 0.0);
    // prepareLayer alone binds the new order; the layer does not have to be switched on again for
    // that.
    voice->prepareLayer(0);
    EXPECT_TRUE(voice->isLayerBound(0));
}

TEST_F(PolyPatchStructure, SwitchingOffAndOnBringsBackExactlyTheActiveLayers)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    for (int32_t layer = 0; layer < 3; ++layer) {
        buildChain(*voice, layer);
        PatchRig::prepare(*voice, layer);
    }
    // Layer 1 is prepared but off, and layer 3 was never built. Both have to come back inactive,
    // while 0 and 2 return as active.
    voice->activateLayer(1, 0, false);
    ASSERT_EQ(voice->getLayerState(1), QMPolyPatch::kLayerInactive);

    // Switching off first saves the state of each layer and then gives up port buffers and scratch
    // blocks alike, so a voice that is off holds no sample memory.
    voice->setActive(false);
    for (int32_t layer = 0; layer < 4; ++layer) {
        EXPECT_EQ(voice->getLayerBuffer(layer), nullptr);
        EXPECT_EQ(voice->getLayerBufferLength(layer), 0);
        EXPECT_EQ(voice->getLayerFade(layer).channelBuffers[0], nullptr);
    }
    EXPECT_EQ(voice->getSavedLayerState(0), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getSavedLayerState(1), QMPolyPatch::kLayerInactive);
    EXPECT_EQ(voice->getSavedLayerState(2), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getSavedLayerState(3), QMPolyPatch::kLayerInactive);

    voice->setActive(true);
    EXPECT_EQ(voice->getLayerState(0), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getLayerState(1), QMPolyPatch::kLayerInactive);
    EXPECT_EQ(voice->getLayerState(2), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getLayerState(3), QMPolyPatch::kLayerInactive);
    // Switching on allocates and binds for the restored active layers by itself, with no further
    // prepareLayer call. Layer 1 had buffers before but gets none now, because it was inactive
    // when the voice went off.
    EXPECT_TRUE(voice->isLayerBound(0));
    EXPECT_TRUE(voice->isLayerBound(2));
    EXPECT_FALSE(voice->isLayerBound(1));
    EXPECT_EQ(voice->getLayerBufferLength(0), 3 * 512);
    EXPECT_EQ(voice->getLayerBuffer(1), nullptr);
}

TEST_F(PolyPatchStructure, ClearingAFadingLayerLeavesItEmptyAndIdle)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    buildChain(*voice, 2);
    PatchRig::prepare(*voice, 2);
    ASSERT_EQ(voice->setParameterText(2, 3, "Cutoff", 6, "Filter cutoff", 13), kStatusDone);
    // Starts a four-block fade and renders nothing, so the fade is still running when the layer is
    // cleared.
    voice->activateLayer(2, 4, false);
    ASSERT_EQ(voice->getLayerFade(2).fading, 1);

    // Clearing has to end the fade as well as remove the contents. A fade left running would be
    // applied to whatever is built in this layer next.
    voice->clearCopy(2);
    const qm_layer_fade& fade = voice->getLayerFade(2);
    EXPECT_EQ(fade.fading, 0);
    EXPECT_EQ(fade.remainingBlocks, -1);
    EXPECT_EQ(fade.step, 1.0);
    EXPECT_FALSE(voice->hasNodes(2));
    EXPECT_EQ(voice->outputNodeIndex(2, false), -1);
    EXPECT_EQ(voice->getLayerBuffer(2), nullptr);
    EXPECT_TRUE(voice->getNetworkInfo(2).isNull());
    EXPECT_EQ(voice->getParameterName(2, 3)->length(), 0);
    EXPECT_EQ(voice->getParameterDescription(2, 3)->length(), 0);
}

// Everything a layer carries, to compare layers before and after swaps.
struct LayerPicture {
    QMPolyPatch::PATCH_STATE_t state;
    // The address is compared, not the samples, since a swap is meant to exchange the buffers
    // themselves. The same goes for scratch.
    const double* buffer;
    int32_t length;
    int32_t output;
    std::string name;
    std::string description;
    int32_t fading;
    int32_t remaining;
    double step;
    const double* scratch;
    // Ids in node order, so the comparison also notices operators that were exchanged but
    // reordered.
    std::vector<int64_t> nodeIds;
    bool bound;

    static LayerPicture of(const QMPolyPatch& voice, int32_t layer)
    {
        LayerPicture p;
        p.state = voice.getLayerState(layer);
        p.buffer = voice.getLayerBuffer(layer);
        p.length = voice.getLayerBufferLength(layer);
        // The cast is needed because outputNodeIndex is not a const method, while the picture is
        // taken through a const reference.
        p.output = const_cast<QMPolyPatch&>(voice).outputNodeIndex(layer, false);
        // getChars may give null for an empty text, and building a std::string from null is
        // undefined, so an empty string takes its place.
        p.name = voice.getParameterName(layer, 0)->getChars() ? voice.getParameterName(layer, 0)->getChars() : "";
        p.description = voice.getParameterDescription(layer, 0)->getChars()
                            ? voice.getParameterDescription(layer, 0)->getChars()
                            : "";
        const qm_layer_fade& fade = voice.getLayerFade(layer);
        p.fading = fade.fading;
        p.remaining = fade.remainingBlocks;
        p.step = fade.step;
        p.scratch = fade.channelBuffers[0];
        for (int32_t i = 0; i < voice.getNodeCount(layer); ++i)
            p.nodeIds.push_back(voice.getNode(layer, i)->getId());
        p.bound = voice.isLayerBound(layer);
        return p;
    }

    bool operator==(const LayerPicture& o) const
    {
        // The doubles are compared exactly, since a swap moves values without calculating with
        // them. The saved layer state is not part of the picture because swapCopies leaves it
        // where it is.
        return state == o.state && buffer == o.buffer && length == o.length && output == o.output && name == o.name
               && description == o.description && fading == o.fading && remaining == o.remaining && step == o.step
               && scratch == o.scratch && nodeIds == o.nodeIds && bound == o.bound;
    }
};

TEST_F(PolyPatchStructure, SwappingTwiceIsTheIdentityAndOnceExchangesEverything)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // Layer 0: a sounding chain; layer 3: a fading, named sum patch with its output first.
    buildChain(*voice, 0);
    PatchRig::prepare(*voice, 0);
    // With its output operator as node 0, this layer answers another output index than the chain,
    // where it is node 2, so an index that was not swapped would be noticed.
    PatchRig::build(*voice, 3, {{kClassIdOutput}, {kClassIdConstantPcm}}, {{1, 0, 0, 0}});
    PatchRig::prepare(*voice, 3);
    voice->setParameterText(3, 0, "Level", 5, "Loudness", 8);
    voice->activateLayer(3, 3, false);
    voice->activateLayer(0, 0, true);

    const LayerPicture a = LayerPicture::of(*voice, 0);
    const LayerPicture b = LayerPicture::of(*voice, 3);
    // If the two pictures were equal, the checks after the swap would pass even if nothing had
    // been exchanged.
    ASSERT_FALSE(a == b);
    const QMPolyPatch::PATCH_STATE_t saved0 = voice->getSavedLayerState(0);
    const QMPolyPatch::PATCH_STATE_t saved3 = voice->getSavedLayerState(3);

    voice->swapCopies(0, 3);
    EXPECT_TRUE(LayerPicture::of(*voice, 0) == b);
    EXPECT_TRUE(LayerPicture::of(*voice, 3) == a);
    // Saved states belong to the layer's position and not to its contents, so they stay put when
    // the layers are exchanged.
    EXPECT_EQ(voice->getSavedLayerState(0), saved0);
    EXPECT_EQ(voice->getSavedLayerState(3), saved3);

    voice->swapCopies(0, 3);
    EXPECT_TRUE(LayerPicture::of(*voice, 0) == a);
    EXPECT_TRUE(LayerPicture::of(*voice, 3) == b);
}

TEST_F(PolyPatchStructure, ParameterTextsAreCutToTheirLimits)
{
    QMPolyPatch voice(&rig.attributes);
    const std::string name(30, 'n');
    const std::string description(300, 'd');
    // Names keep at most 18 characters and descriptions 128. A longer text is cut and still
    // reported as done, not refused.
    ASSERT_EQ(voice.setParameterText(1, 15, name.c_str(), 30, description.c_str(), 300), kStatusDone);
    EXPECT_EQ(std::string(voice.getParameterName(1, 15)->getChars()), std::string(18, 'n'));
    EXPECT_EQ(std::string(voice.getParameterDescription(1, 15)->getChars()), std::string(128, 'd'));
    // A length beyond the text stops at its end.
    ASSERT_EQ(voice.setParameterText(1, 0, "Gain", 50, "", 0), kStatusDone);
    EXPECT_EQ(std::string(voice.getParameterName(1, 0)->getChars()), "Gain");

    struct Row {
        int32_t layer;
        int32_t parameter;
    } refused[] = {{0, 16}, {0, -1}, {4, 0}, {-1, 0}};
    // Parameters run from 0 to 15 and layers from 0 to 3, so these rows step just over each end:
    // 16 and -1, 4 and -1.
    for (const Row& row : refused)
        EXPECT_EQ(voice.setParameterText(row.layer, row.parameter, "x", 1, "y", 1), kStatusPatchParameterOutOfRange)
            << row.layer << " " << row.parameter;
}

TEST_F(PolyPatchStructure, CloneCopiesEverythingButBuffers)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    buildChain(*voice, 1);
    PatchRig::prepare(*voice, 1);
    voice->setParameterText(1, 2, "Bright", 6, "Brightness", 10);
    voice->noteOn(61, 0.5);
    // A fading layer still counts as active until the fade is over, so the clone below reports
    // kLayerActive together with a running fade.
    voice->activateLayer(1, 5, false);

    // clone returns a plain pointer that the caller must delete, which the unique_ptr takes care
    // of.
    std::unique_ptr<QMPolyPatch> copy(voice->clone());
    EXPECT_EQ(copy->getLayerState(1), QMPolyPatch::kLayerActive);
    EXPECT_EQ(copy->getLastKey(), 61);
    EXPECT_EQ(copy->outputNodeIndex(1, false), 2);
    EXPECT_EQ(copy->getPitchControl(), voice->getPitchControl());
    EXPECT_EQ(copy->getParameterControls(), voice->getParameterControls());
    EXPECT_STREQ(copy->getParameterName(1, 2)->getChars(), "Bright");
    // The fade's flag and count are copied, but its scratch blocks are not. Sharing them would
    // have two voices writing to the same memory.
    EXPECT_EQ(copy->getLayerFade(1).fading, 1);
    EXPECT_EQ(copy->getLayerFade(1).remainingBlocks, 5);
    EXPECT_EQ(copy->getLayerFade(1).channelBuffers[0], nullptr);
    EXPECT_EQ(copy->getLayerBuffer(1), nullptr);
    // The compiled order is left out too, since its steps point into the original's buffers. The
    // copy needs an order and buffers of its own before it can sound.
    EXPECT_TRUE(copy->getNetworkInfo(1).isNull());
    ASSERT_EQ(copy->getNodeCount(1), 3);
    // The operators are new objects with ids of their own, so the two voices share no operator
    // state.
    EXPECT_NE(copy->getNode(1, 0)->getId(), voice->getNode(1, 0)->getId());

    // Rendering a copy that was never given buffers does nothing harmful.
    BlockRenderer out;
    for (double x : out.renderBlock(*copy))
        ASSERT_EQ(x, 0.0);
}

TEST_F(PolyPatchStructure, ResetAndClearLayerBuffersZeroThePortBuffers)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    buildChain(*voice, 0);
    PatchRig::prepare(*voice, 0);
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    out.render(*voice, 3);
    // Looks through the whole layer buffer, so samples left in either set would be found.
    auto anyNonZero = [&voice] {
        for (int32_t i = 0; i < voice->getLayerBufferLength(0); ++i)
            if (voice->getLayerBuffer(0)[i] != 0.0)
                return true;
        return false;
    };
    ASSERT_TRUE(anyNonZero());
    // Three blocks flip the value from 0 to 1, 0 and 1 again.
    ASSERT_EQ(voice->getPingPong(), 1);
    voice->clearLayerBuffers(0);
    EXPECT_FALSE(anyNonZero());

    out.render(*voice, 1);
    // The buffers must hold sound again before reset is tried, or its check would pass on the
    // zeros left by clearLayerBuffers.
    ASSERT_TRUE(anyNonZero());
    voice->reset();
    EXPECT_FALSE(anyNonZero());
    // reset also returns to set 0, so the next block starts with the same set as in a newly
    // prepared voice.
    EXPECT_EQ(voice->getPingPong(), 0);
}

} // namespace
