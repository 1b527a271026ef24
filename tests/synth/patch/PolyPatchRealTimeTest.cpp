// Rendering a voice on the audio thread allocates nothing: every global allocation made
// while a note is started, held, released and rung out is counted. The counting replaces
// the global allocation functions of this program, which sanitizer builds replace
// themselves, so there the test is skipped.
#include <gtest/gtest.h>

#include "PatchRig.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "support/AllocationCounter.h"

namespace {

using namespace velmora_patch_test;
using velmora_test::AllocationCounter;

// Counts the allocations and frees made by body.
template <class F>
long countAllocations(F body)
{
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    body();
    counter.stop();
    return counter.heapCalls();
}

// Plays two notes on the voice, the second on the retired voice so that its clean start is
// counted too, and expects no allocation from note-on to finished. During each note layer 1
// fades out and a patch parameter changes.
void expectNotesAllocateNothing(PatchRig& rig, QMPolyPatch& voice)
{
    std::vector<double> inputL(kFrames, 0.1);
    std::vector<double> inputR(kFrames, -0.1);
    double* inputs[2] = {inputL.data(), inputR.data()};
    std::vector<double> outL(kFrames);
    std::vector<double> outR(kFrames);
    double* outputs[2] = {outL.data(), outR.data()};

    auto block = [&] {
        std::fill(outL.begin(), outL.end(), 0.0);
        std::fill(outR.begin(), outR.end(), 0.0);
        voice.render(2, inputs, 2, outputs, kFrames, 0);
    };

    for (int32_t note = 0; note < 2; ++note) {
        bool finished = false;
        const long made = countAllocations([&] {
            voice.noteOn(60 + note, 0.8);
            for (int32_t b = 0; b < 200; ++b) {
                if (b == 50)
                    voice.activateLayer(1, 8, false);
                if (b == 100)
                    rig.controls.setParameter(0, 0.5);
                block();
            }
            voice.release();
            for (int32_t b = 0; b < 400 && !voice.isFinished(); ++b) {
                block();
                voice.release();
            }
            finished = voice.isFinished();
            voice.resetLayerStates();
        });
        EXPECT_EQ(made, 0) << "note " << note;
        EXPECT_TRUE(finished) << "note " << note;
    }
}

TEST(PolyPatchRealTime, RenderingANoteAllocatesNothing)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizers replace the allocation functions";
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // A voice of every kind of step: key in, two oscillators, noise, constant, sum,
    // product, a feedback loop through a pass-through, the audio input, an output operator
    // with a pan group; a second layer that fades out while the note sounds.
    for (int32_t layer = 0; layer < 2; ++layer) {
        PatchRig::build(*voice, layer,
                        {{kClassIdMidiKeyIn},
                         {kClassIdOscillator},
                         {kClassIdOscillator},
                         {kClassIdNoise},
                         {kClassIdConstantPcm},
                         {kClassIdSum, 4},
                         {kClassIdProduct, 2},
                         {kClassIdPassThrough},
                         {kClassIdInput},
                         {kClassIdOutput}},
                        {{0, 0, 1, 0},
                         {0, 0, 2, 0},
                         {1, 0, 5, 0},
                         {2, 0, 5, 1},
                         {3, 0, 5, 2},
                         {7, 0, 5, 3},
                         {5, 0, 6, 0},
                         {0, 1, 6, 1},
                         {6, 0, 7, 0},
                         {8, 0, 9, 0},
                         {6, 0, 9, 1},
                         {4, 0, 9, 2}});
        voice->getNode(layer, 2)->setInputWeight(0, 1.5);
        voice->getNode(layer, 5)->setInputWeight(3, 0.25);
        PatchRig::prepare(*voice, layer);
    }
    expectNotesAllocateNothing(rig, *voice);

    // The counter itself works. The pointer passes through a volatile, or the compiler may
    // drop the new and delete pair.
    const long probeCalls = countAllocations([] {
        int* volatile probe = new int(3);
        delete probe;
    });
    EXPECT_GT(probeCalls, 0);
}

TEST(PolyPatchRealTime, EveryOperatorClassRendersWithoutAllocating)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizers replace the allocation functions";
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // In two layers: one operator of every registered class. Those with inputs are chained
    // output 0 into input 0, the output operator last; the key input's velocity goes into
    // every input 1, and each other source into input 2 of its own operator of at least three
    // inputs. One input of each operator is bound to a patch parameter so that control
    // values are read while rendering.
    for (int32_t layer = 0; layer < 2; ++layer) {
        std::vector<int64_t> chain;
        std::vector<int64_t> sources;
        std::vector<int64_t> wide;
        int64_t keyIn = 0;
        auto add = [&](int32_t classId) {
            const int64_t id = voice->addOperator(layer, classId, QMSmartPtr<QMDataBlock>());
            const QMNetNode* node = voice->findNodeById(layer, id);
            if (node == nullptr)
                return false;
            const int32_t inputs = node->getPortCount(QMNetNode::kInputPort);
            if (classId == kClassIdMidiKeyIn)
                keyIn = id;
            else if (inputs == 0)
                sources.push_back(id);
            if (inputs > 0)
                chain.push_back(id);
            if (inputs >= 3)
                wide.push_back(id);
            return true;
        };
        for (int32_t i = 0; i < getOperatorRegistrationCount(); ++i) {
            const int32_t classId = getOperatorRegistrationClassId(i);
            if (classId != kClassIdOutput) {
                ASSERT_TRUE(add(classId)) << std::hex << classId;
            }
        }
        ASSERT_TRUE(add(kClassIdOutput));
        ASSERT_NE(keyIn, 0);
        ASSERT_GE(wide.size(), sources.size());
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            ASSERT_EQ(voice->connect(layer, chain[i], 0, chain[i + 1], 0), kStatusDone);
        for (int64_t id : chain)
            voice->connect(layer, keyIn, 1, id, 1);
        for (size_t i = 0; i < sources.size(); ++i)
            ASSERT_EQ(voice->connect(layer, sources[i], 0, wide[i], 2), kStatusDone);
        for (int32_t i = 0; i < voice->getNodeCount(layer); ++i)
            if (voice->getNode(layer, i)->getPortCount(QMNetNode::kInputPort) > 0)
                voice->getNode(layer, i)->setInputValue(0, 0);
        voice->compile(layer, voice->outputNodeIndex(layer, false));
        ASSERT_EQ(voice->getNetworkInfo(layer)->getExecDescCount(), getOperatorRegistrationCount());
        voice->prepareLayer(layer);
        voice->activateLayer(layer, 0, true);
    }
    expectNotesAllocateNothing(rig, *voice);
}

} // namespace
