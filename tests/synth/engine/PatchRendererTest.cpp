// The part renderer's voice pool and notes: free-list order, dropped notes, releases,
// play modes, retirement, the output path (zeroing, DC filter, meters, taps), the part's
// control values and the deferred voices-changed notice, and a render loop with notes
// starting and stopping that never touches the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../patch/PatchRig.h"
#include "dsp/QMDcFilter.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using velmora_test::AllocationCounter;

namespace {

using velmora_patch_test::OpSpec;
using velmora_patch_test::PatchRig;
using velmora_patch_test::RouteSpec;
using velmora_patch_test::WorkerRoot;

constexpr int32_t kFrames = 256;
constexpr int32_t kTableSize = 353; // (4 layer slots + 16 parameter slots) x 16 parts + 33
// Quanta within which a released note of the test patches has ramped down (the output's
// release is 0.05 s, about 9 quanta).
constexpr int32_t kReleaseQuanta = 40;
// Quanta after which a started note has risen to full level.
constexpr int32_t kRiseQuanta = 12;
constexpr double kSoundingRms = 0.02;

double rms(const double* block, int32_t n)
{
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        sum += block[i] * block[i];
    return std::sqrt(sum / n);
}

// Everything a part needs: the engine's attributes with the operators registered, a root
// handler, a control table, the chunk trees of the test patches, and the part's buffers.
class PartRig {
public:
    PartRig()
    {
        velmora_patch_test::registerAvailableOperators(attributes);
        attributes.setOutputChannelCount(2);
        controls.resize(kTableSize);
        // key -> oscillator -> output (input 0 scaled so the compressor stays out of it).
        tone = makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}},
                        {{2, 0, 0.3}});
        // The tone plus a constant offset: a voice whose output carries DC.
        offsetTone = makeTree({{kClassIdMidiKeyIn},
                               {kClassIdOscillator},
                               {kClassIdConstantPcm},
                               {kClassIdSum, 2},
                               {kClassIdOutput}},
                              {{0, 0, 1, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, {{3, 1, 0.2}, {4, 0, 0.3}});
        for (int32_t c = 0; c < 2; ++c) {
            channels[c].assign(kFrames, 0.0);
            outputs[c] = channels[c].data();
        }
    }

    struct Weight {
        int32_t node;
        int32_t input;
        double weight;
    };

    QMSmartPtr<QMRiffPacker> makeTree(std::initializer_list<OpSpec> ops, std::initializer_list<RouteSpec> routes,
                                      std::initializer_list<Weight> weights)
    {
        QMPolyPatch voice(&attributes);
        PatchRig::build(voice, 0, ops, routes);
        for (const Weight& w : weights)
            voice.getNode(0, w.node)->setInputWeight(w.input, w.weight);
        return voice.writeLayer(0);
    }

    // A running part of poolSize voices with the patch in layer 0 and the play mode set.
    std::unique_ptr<QMPatchRenderer> makePart(int32_t poolSize, int32_t mode,
                                              const QMSmartPtr<QMRiffPacker>& patch)
    {
        std::unique_ptr<QMPatchRenderer> part(new QMPatchRenderer(&root, &attributes, &controls, poolSize));
        part->setActive(true);
        part->setRunning(true);
        if (patch) {
            EXPECT_EQ(part->setLayerPatch(0, QMSmartPtr<QMObject>(patch)), kStatusDone);
        }
        part->setPlayMode(mode);
        root.runWorker();
        return part;
    }

    std::unique_ptr<QMPatchRenderer> makePart(int32_t poolSize, int32_t mode) { return makePart(poolSize, mode, tone); }

    // One quantum; answers the RMS of channel 0.
    double renderQuantum(QMPatchRenderer& part)
    {
        part.render(0, nullptr, 2, outputs, kFrames);
        return rms(outputs[0], kFrames);
    }

    // Renders until the part has no sounding voice; the number of quanta, or -1 when the
    // voices were still sounding after limit quanta.
    int32_t renderUntilSilent(QMPatchRenderer& part, int32_t limit = kReleaseQuanta)
    {
        for (int32_t q = 0; q < limit; ++q) {
            if (part.activeVoiceCount() == 0)
                return q;
            renderQuantum(part);
        }
        return part.activeVoiceCount() == 0 ? limit : -1;
    }

    QMRenderEngineAttributes attributes;
    WorkerRoot root;
    QMControlManager controls{&root, &attributes};
    QMSmartPtr<QMRiffPacker> tone;
    QMSmartPtr<QMRiffPacker> offsetTone;
    std::vector<double> channels[2];
    double* outputs[2];
};

class PartTest : public ::testing::Test {
protected:
    PartRig rig;
};

// ---------------------------------------------------------------------------------------
// Voice pool

TEST_F(PartTest, PoolOfFourTakesVoicesFromTheEndAndDropsTheFifthNote)
{
    auto part = rig.makePart(4, QMPatchRenderer::kPlayModePolyphonic);
    for (int32_t key = 61; key <= 65; ++key)
        part->noteOn(key, 0.8);

    EXPECT_EQ(part->activeVoiceCount(), 4);
    EXPECT_EQ(part->getFreeVoiceCount(), 0);
    // The first note took pool index 3, the next ones 2, 1, 0; the fifth found none.
    const int32_t expectedKeys[4] = {64, 63, 62, 61};
    for (int32_t index = 0; index < 4; ++index)
        EXPECT_EQ(part->getVoice(index)->getLastKey(), expectedKeys[index]) << "voice " << index;
}

TEST_F(PartTest, TheMostRecentlyFreedVoiceIsReusedFirst)
{
    auto part = rig.makePart(4, QMPatchRenderer::kPlayModePolyphonic);
    part->noteOn(61, 0.8); // voice 3
    part->noteOn(62, 0.8); // voice 2
    part->noteOn(63, 0.8); // voice 1
    rig.renderQuantum(*part);
    part->noteOff(62, 0.0);
    for (int32_t q = 0; q < kReleaseQuanta && part->activeVoiceCount() == 3; ++q)
        rig.renderQuantum(*part);
    ASSERT_EQ(part->activeVoiceCount(), 2);

    // Free list is now [0, 2]: voice 2, freed last, comes before voice 0.
    part->noteOn(70, 0.8);
    EXPECT_EQ(part->getVoice(2)->getLastKey(), 70);
    part->noteOn(71, 0.8);
    EXPECT_EQ(part->getVoice(0)->getLastKey(), 71);
    part->noteOn(72, 0.8);
    EXPECT_EQ(part->activeVoiceCount(), 4);
}

TEST_F(PartTest, AKeyStruckTwiceIsStoppedNewestFirstByItsTwoNoteOffs)
{
    auto part = rig.makePart(4, QMPatchRenderer::kPlayModePolyphonic);
    part->noteOn(60, 0.8); // voice 3
    part->noteOn(60, 0.8); // voice 2
    rig.renderQuantum(*part);

    part->noteOff(60, 0.0);
    for (int32_t q = 0; q < kReleaseQuanta && part->activeVoiceCount() == 2; ++q)
        rig.renderQuantum(*part);
    ASSERT_EQ(part->activeVoiceCount(), 1);
    // Only the newer voice went: it is back on top of the free list.
    part->noteOn(90, 0.8);
    EXPECT_EQ(part->getVoice(2)->getLastKey(), 90);
    part->noteOff(90, 0.0);

    part->noteOff(60, 0.0);
    EXPECT_GE(rig.renderUntilSilent(*part), 0);
    EXPECT_EQ(part->getFreeVoiceCount(), 4);

    // Two note-offs while the first release still runs: the second reaches the older voice
    // instead of the one already released, so no voice is left sounding.
    part->noteOn(60, 0.8);
    part->noteOn(60, 0.8);
    rig.renderQuantum(*part);
    part->noteOff(60, 0.0);
    part->noteOff(60, 0.0);
    EXPECT_GE(rig.renderUntilSilent(*part), 0);
    EXPECT_EQ(part->getFreeVoiceCount(), 4);
}

TEST_F(PartTest, ANoteOffOfAKeyThatDoesNotSoundChangesNothing)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModePolyphonic);
    part->noteOn(60, 0.8);
    part->noteOff(61, 0.0);
    for (int32_t q = 0; q < kReleaseQuanta; ++q)
        rig.renderQuantum(*part);
    EXPECT_EQ(part->activeVoiceCount(), 1);
}

// A one-voice part plays two notes in turn; the second sounds for as long as it is held,
// whatever key it has: nothing of the first note's release carries over.
class SecondNoteTest : public PartTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SecondNoteTest, SoundsForAsLongAsItIsHeld)
{
    auto part = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);
    part->noteOn(70, 0.9);
    for (int32_t q = 0; q < 20; ++q)
        rig.renderQuantum(*part);
    part->noteOff(70, 0.0);
    ASSERT_GE(rig.renderUntilSilent(*part), 0);
    ASSERT_EQ(part->getFreeVoiceCount(), 1);

    part->noteOn(GetParam(), 0.9);
    // Held for 300 quanta (1.7 s, many times the release time).
    for (int32_t q = 0; q < 300; ++q) {
        const double level = rig.renderQuantum(*part);
        ASSERT_EQ(part->activeVoiceCount(), 1) << "quantum " << q;
        if (q >= kRiseQuanta) {
            ASSERT_GT(level, kSoundingRms) << "quantum " << q;
        }
    }
    part->noteOff(GetParam(), 0.0);
    EXPECT_GE(rig.renderUntilSilent(*part), 1);
    EXPECT_LT(rig.renderQuantum(*part), kSoundingRms / 10);
}

INSTANTIATE_TEST_SUITE_P(Keys, SecondNoteTest, ::testing::Values(70, 82),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == 70 ? std::string("SameKey") : std::string("OtherKey");
                         });

TEST_F(PartTest, AllNotesOffSilencesAtOnceAndTheNextNoteStartsClean)
{
    auto part = rig.makePart(4, QMPatchRenderer::kPlayModePolyphonic);
    part->noteOn(61, 0.8);
    part->noteOn(68, 0.8);
    double sounding = 0.0;
    for (int32_t q = 0; q < 20; ++q)
        sounding = rig.renderQuantum(*part);
    ASSERT_GT(sounding, kSoundingRms);

    part->allNotesOff();
    EXPECT_EQ(part->activeVoiceCount(), 0);
    EXPECT_EQ(part->getFreeVoiceCount(), 4);
    // No release phase: no voice adds anything, so the block is only the DC filter's own
    // decay, y[i] = 0.995 * y[i - 1].
    rig.renderQuantum(*part);
    const double r = static_cast<double>(0.995f);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 1; i < kFrames; ++i)
            ASSERT_EQ(rig.channels[c][i], rig.channels[c][i - 1] * r) << "channel " << c << " sample " << i;

    part->noteOn(61, 0.8);
    double level = 0.0;
    for (int32_t q = 0; q < 20; ++q)
        level = rig.renderQuantum(*part);
    EXPECT_GT(level, kSoundingRms);
    // The voice freed last (pool index 3) was reused: every layer the part has switched on
    // sounds again, the scratch layer stays silent.
    const QMPolyPatch* voice = part->getVoice(3);
    EXPECT_EQ(voice->getLastKey(), 61);
    EXPECT_EQ(voice->getLayerState(0), QMPolyPatch::kLayerActive);
    EXPECT_EQ(voice->getLayerState(part->getScratchLayer()), QMPolyPatch::kLayerInactive);
}

TEST_F(PartTest, PlayModeChangeStopsEveryVoice)
{
    auto part = rig.makePart(3, QMPatchRenderer::kPlayModePolyphonic);
    part->noteOn(61, 0.8);
    part->noteOn(62, 0.8);
    part->setPlayMode(QMPatchRenderer::kPlayModeOneShot);
    EXPECT_EQ(part->getPlayMode(), QMPatchRenderer::kPlayModeOneShot);
    EXPECT_EQ(part->activeVoiceCount(), 0);
    EXPECT_EQ(part->getFreeVoiceCount(), 3);
}

TEST_F(PartTest, OneShotVoicesReleaseThemselvesAfterTheirFirstQuantum)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModeOneShot);
    part->noteOn(61, 0.8);
    rig.renderQuantum(*part);
    EXPECT_EQ(part->activeVoiceCount(), 1);
    // No note-off: the voice ramps down and is retired by itself.
    EXPECT_GE(rig.renderUntilSilent(*part), 1);
    EXPECT_EQ(part->getFreeVoiceCount(), 2);
}

TEST_F(PartTest, ContinuousModePlaysOneVoiceRetargetedByNotes)
{
    auto part = rig.makePart(3, QMPatchRenderer::kPlayModeContinuous);
    int32_t key = -1;
    double velocity = -1.0;

    // Before the voice is started, notes are dropped.
    part->noteOn(61, 0.8);
    EXPECT_EQ(part->activeVoiceCount(), 0);
    EXPECT_LT(rig.renderQuantum(*part), 1e-12);
    part->getContinuousVoice(0, &key, &velocity);
    EXPECT_EQ(key, -1) << "no voice: outputs untouched";

    part->startContinuousVoice();
    ASSERT_EQ(part->activeVoiceCount(), 1);
    QMPolyPatch* voice = part->getVoice(2);
    EXPECT_EQ(voice->getLastKey(), 0);
    part->startContinuousVoice();
    EXPECT_EQ(part->activeVoiceCount(), 1) << "a second start does nothing";

    part->noteOn(61, 0.7);
    part->noteOn(64, 0.6);
    EXPECT_EQ(part->activeVoiceCount(), 1);
    EXPECT_EQ(voice->getLastKey(), 64);
    EXPECT_EQ(part->getContinuousVoice(0, &key, &velocity), kStatusDone);
    EXPECT_EQ(key, 64);
    EXPECT_EQ(velocity, static_cast<double>(0.6f));

    key = -1;
    part->getContinuousVoice(1, &key, &velocity);
    EXPECT_EQ(key, -1) << "a non-zero flag leaves the outputs";

    part->noteOff(61, 0.5);
    part->getContinuousVoice(0, &key, &velocity);
    EXPECT_EQ(key, 64) << "another key's note-off is ignored";
    part->noteOff(64, 0.5);
    part->getContinuousVoice(0, &key, &velocity);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(velocity, 0.0);
    EXPECT_EQ(voice->getLastKey(), 0);
    EXPECT_EQ(part->activeVoiceCount(), 1);
}

TEST_F(PartTest, StartContinuousVoiceOnlyInContinuousMode)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModePolyphonic);
    part->startContinuousVoice();
    EXPECT_EQ(part->activeVoiceCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Output path

// The part's output is the sum of its voices, filtered per channel by a DC blocker: the
// same voice rendered alone and filtered by the reference formula gives the same samples.
TEST_F(PartTest, OutputIsTheVoiceMixWithItsDcOffsetRemoved)
{
    auto part = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic, rig.offsetTone);

    QMPolyPatch reference(&rig.attributes);
    const QMPolyPatch* partVoice = part->getVoice(0);
    reference.setPitchControl(partVoice->getPitchControl());
    reference.setParameterControls(partVoice->getParameterControls());
    reference.setActive(true);
    ASSERT_EQ(reference.loadLayer(QMSmartPtr<QMObject>(rig.offsetTone), 0), kStatusDone);
    PatchRig::prepare(reference, 0);

    part->noteOn(70, 0.9);
    reference.noteOn(70, 0.9);
    const double r = static_cast<double>(0.995f);
    double lastIn[2] = {0.0, 0.0};
    double lastOut[2] = {0.0, 0.0};
    std::vector<double> raw[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
    double* rawOutputs[2] = {raw[0].data(), raw[1].data()};
    double rawSum = 0.0;
    double partSum = 0.0;
    for (int32_t q = 0; q < 60; ++q) {
        // Garbage in the part's blocks: the part zeroes them itself.
        for (int32_t c = 0; c < 2; ++c)
            std::fill(rig.channels[c].begin(), rig.channels[c].end(), 7.0);
        rig.renderQuantum(*part);
        for (int32_t c = 0; c < 2; ++c)
            std::fill(raw[c].begin(), raw[c].end(), 0.0);
        reference.render(0, nullptr, 2, rawOutputs, kFrames, 0);
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < kFrames; ++i) {
                const double expected = (lastOut[c] + raw[c][i] - lastIn[c]) * r;
                lastIn[c] = raw[c][i];
                lastOut[c] = expected;
                ASSERT_NEAR(rig.channels[c][i], expected, 1e-12) << "quantum " << q << " channel " << c;
                if (q >= 40 && c == 0) {
                    rawSum += raw[c][i];
                    partSum += rig.channels[c][i];
                }
            }
    }
    // The raw voice carries a clear offset; the part's output has (almost) none left.
    const double samples = 20.0 * kFrames;
    EXPECT_GT(std::fabs(rawSum / samples), 0.01);
    EXPECT_LT(std::fabs(partSum / samples), std::fabs(rawSum / samples) / 20);
}

TEST_F(PartTest, AnEmptyPartRendersSilence)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModePolyphonic, QMSmartPtr<QMRiffPacker>());
    part->noteOn(61, 0.8);
    for (int32_t c = 0; c < 2; ++c)
        std::fill(rig.channels[c].begin(), rig.channels[c].end(), 3.0);
    rig.renderQuantum(*part);
    for (int32_t c = 0; c < 2; ++c)
        for (double x : rig.channels[c])
            ASSERT_EQ(x, 0.0);
}

TEST_F(PartTest, MetersLatchThePeakOfTheQuantaBetweenReads)
{
    auto part = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);
    double level = -1.0;
    EXPECT_EQ(part->getMeter(0, &level), kStatusNotReady);

    part->noteOn(70, 0.9);
    for (int32_t q = 0; q < 5; ++q)
        rig.renderQuantum(*part);
    part->setMetering(true);
    EXPECT_EQ(part->getMeter(2, &level), kStatusIndexOutOfRange);
    EXPECT_EQ(part->getMeter(-1, &level), kStatusIndexOutOfRange);

    double peak = 0.0;
    for (int32_t q = 0; q < 6; ++q) {
        rig.renderQuantum(*part);
        for (double x : rig.channels[1])
            peak = std::max(peak, std::fabs(x));
    }
    ASSERT_GT(peak, 0.0);
    EXPECT_EQ(part->getMeter(1, &level), kStatusDone);
    EXPECT_EQ(level, 0.0) << "the first read after switching on";
    EXPECT_EQ(part->getMeter(1, &level), kStatusDone);
    EXPECT_EQ(level, peak) << "the peak rendered before the first read";

    // Quieter quanta now: the next reads follow them, not the old peak.
    part->allNotesOff();
    for (int32_t q = 0; q < 40; ++q)
        rig.renderQuantum(*part);
    double tail = 0.0;
    rig.renderQuantum(*part);
    for (double x : rig.channels[1])
        tail = std::max(tail, std::fabs(x));
    part->getMeter(1, &level);
    part->getMeter(1, &level);
    EXPECT_LT(level, peak);
    EXPECT_GE(level, tail);
}

void recordTap(void* context, int64_t partId, const void* first, const void* second, const void* samples,
               int32_t byteCount)
{
    auto* calls = static_cast<std::vector<std::pair<int64_t, int32_t>>*>(context);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(samples, nullptr);
    calls->emplace_back(partId, byteCount);
}

TEST_F(PartTest, AudioTapsHearChannelZeroOncePerQuantumWhileListenersAreEnabled)
{
    auto part = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);
    std::vector<std::pair<int64_t, int32_t>> calls;
    EXPECT_EQ(part->addAudioTap(recordTap, &calls), kStatusDone);
    EXPECT_EQ(part->addAudioTap(recordTap, &calls), kStatusDone);
    rig.renderQuantum(*part);
    rig.renderQuantum(*part);
    ASSERT_EQ(calls.size(), 2u) << "registered once, called once per quantum";
    EXPECT_EQ(calls[0].first, part->getId());
    EXPECT_EQ(calls[0].second, kFrames * 8);

    part->setListenersEnabled(false);
    rig.renderQuantum(*part);
    EXPECT_EQ(calls.size(), 2u);
    part->setListenersEnabled(true);

    EXPECT_EQ(part->removeAudioTap(recordTap, &calls), kStatusDone);
    EXPECT_EQ(part->removeAudioTap(recordTap, &calls), kStatusQueued) << "not registered";
    rig.renderQuantum(*part);
    EXPECT_EQ(calls.size(), 2u);
}

[[maybe_unused]] void countTap(void* context, int64_t, const void*, const void*, const void*, int32_t)
{
    ++*static_cast<int*>(context);
}

void countLevel(void* context, int64_t, uint64_t, uint64_t)
{
    ++*static_cast<int*>(context);
}

TEST_F(PartTest, OperatorTapsReachTheOperatorInEveryVoice)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModePolyphonic);
    const int64_t outputId = part->getVoice(0)->getNode(0, 2)->getId();
    const int64_t oscillatorId = part->getVoice(0)->getNode(0, 1)->getId();
    int calls = 0;
    EXPECT_EQ(part->addOperatorTap(outputId, QMNetNode::kInputPort, 0, countLevel, &calls), kStatusDone);
    EXPECT_EQ(part->addOperatorTap(oscillatorId, QMNetNode::kOutputPort, 7, countLevel, &calls),
              kStatusIndexOutOfRange);
    EXPECT_EQ(part->addOperatorTap(12345, QMNetNode::kInputPort, 0, countLevel, &calls), kStatusUnknownId);

    part->noteOn(61, 0.8);
    part->noteOn(62, 0.8);
    rig.renderQuantum(*part);
    EXPECT_EQ(calls, 2) << "one tap per voice, one call per quantum";
}

// ---------------------------------------------------------------------------------------
// Control values

TEST_F(PartTest, ControlsAreTakenInTheFixedOrderWithTheFixedNames)
{
    auto first = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);
    auto second = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);

    struct Row {
        std::string name;
        uint16_t id;
    };
    std::vector<Row> rows = {{"Patch Activator", first->activatorControlId()},
                             {"Volume", first->volumeControlId()},
                             {"Pitch", first->pitchControlId()}};
    for (int32_t i = 0; i < 16; ++i)
        rows.push_back({"Parameter " + std::to_string(i), first->parameterControlId(i)});
    for (int32_t layer = 0; layer < 4; ++layer)
        rows.push_back({"Layer Fade " + std::to_string(layer), first->layerFadeControlId(layer)});

    ASSERT_EQ(first->parameterCount(), 16);
    for (size_t n = 0; n < rows.size(); ++n) {
        EXPECT_EQ(rows[n].id, n + 1) << rows[n].name;
        const QMControlValue* control = rig.controls.getControl(rows[n].id);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->getName().equalsText(rows[n].name.c_str())) << rows[n].name;
    }
    // The next part continues where the first stopped.
    EXPECT_EQ(second->activatorControlId(), rows.size() + 1);
    EXPECT_EQ(first->parameterControlId(16), 0);
    EXPECT_EQ(first->layerFadeControlId(4), 0);

    // The voices read the part's pitch and parameter controls.
    const QMPolyPatch* voice = first->getVoice(0);
    EXPECT_EQ(voice->getPitchControl(), rig.controls.getControl(first->pitchControlId()));
    ASSERT_NE(voice->getParameterControls(), nullptr);
    EXPECT_EQ(voice->getParameterControls()->itemAt(5), rig.controls.getControl(first->parameterControlId(5)));

    // Switching off gives every control back.
    first->setActive(false);
    for (const Row& row : rows)
        EXPECT_FALSE(rig.controls.isIdInUse(row.id)) << row.name;
    EXPECT_EQ(first->volumeControlId(), 0);
    EXPECT_EQ(voice->getPitchControl(), nullptr);
    EXPECT_EQ(voice->getParameterControls()->itemAt(5), nullptr);
}

TEST_F(PartTest, ANewPartStartsUnbent)
{
    auto first = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);
    rig.controls.flushChanges();
    // 0.5 leaves keys at their own pitch; the other controls start at 0.0.
    EXPECT_NEAR(rig.controls.getControlValue(first->pitchControlId()), 0.5, 1e-9);
    EXPECT_EQ(rig.controls.getControlValue(first->volumeControlId()), 0.0);
    EXPECT_EQ(rig.controls.getControlValue(first->parameterControlId(0)), 0.0);

    // Bent, then switched off and on: the control it takes again starts unbent again.
    rig.controls.setControlValue(first->pitchControlId(), 0.9);
    rig.controls.flushChanges();
    first->setActive(false);
    first->setActive(true);
    rig.controls.flushChanges();
    EXPECT_NEAR(rig.controls.getControlValue(first->pitchControlId()), 0.5, 1e-9);
}

TEST_F(PartTest, ControlSettersGiveBackTheOldUseAndTakeTheNew)
{
    auto part = rig.makePart(1, QMPatchRenderer::kPlayModePolyphonic);
    const uint16_t free1 = 300;
    const uint16_t free2 = 301;

    const uint16_t volume = part->volumeControlId();
    EXPECT_EQ(part->setVolumeControl(free1), rig.controls.getControl(free1));
    EXPECT_EQ(part->volumeControlId(), free1);
    EXPECT_FALSE(rig.controls.isIdInUse(volume));
    EXPECT_EQ(rig.controls.getUseCount(free1), 1);

    const uint16_t parameter = part->parameterControlId(3);
    part->setParameterControl(3, free2);
    EXPECT_EQ(part->parameterControlId(3), free2);
    EXPECT_FALSE(rig.controls.isIdInUse(parameter));
    EXPECT_EQ(part->getVoice(0)->getParameterControls()->itemAt(3), rig.controls.getControl(free2));
    part->setParameterControl(3, free2);
    EXPECT_EQ(rig.controls.getUseCount(free2), 1) << "the same id again changes nothing";
    part->setParameterControl(16, free1);
    EXPECT_EQ(rig.controls.getUseCount(free1), 1) << "an index beyond the parameters changes nothing";

    const uint16_t fade = part->layerFadeControlId(2);
    part->setLayerFadeControl(2, 302);
    EXPECT_EQ(part->layerFadeControlId(2), 302);
    EXPECT_FALSE(rig.controls.isIdInUse(fade));
    EXPECT_EQ(part->getVoice(0)->getLayerFadeControls()->itemAt(2), rig.controls.getControl(302));

    part->setActive(false);
    EXPECT_FALSE(rig.controls.isIdInUse(free1));
    EXPECT_FALSE(rig.controls.isIdInUse(free2));
    EXPECT_FALSE(rig.controls.isIdInUse(302));
}

// ---------------------------------------------------------------------------------------
// The deferred voices-changed notice

struct NoticeLog {
    std::vector<std::thread::id> threads;
    std::vector<int64_t> parts;
};

void recordNotice(void* context, int64_t partId, uint64_t proxyId, uint64_t reserved)
{
    auto* log = static_cast<NoticeLog*>(context);
    EXPECT_EQ(proxyId, 0u);
    EXPECT_EQ(reserved, 0u);
    log->threads.push_back(std::this_thread::get_id());
    log->parts.push_back(partId);
}

TEST_F(PartTest, VoicesChangedNoticesWaitForTheWorkerAndForTheEndOfAnEdit)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModePolyphonic);
    NoticeLog log;
    EXPECT_EQ(part->addVoicesChangedListener(recordNotice, &log), kStatusDone);
    EXPECT_EQ(part->addVoicesChangedListener(recordNotice, &log), kStatusDone);

    part->noteOn(61, 0.8);
    part->noteOn(62, 0.8);
    rig.renderQuantum(*part);
    EXPECT_TRUE(log.threads.empty()) << "never on the thread that played the notes";

    // The worker runs them: two notes, one queued notice, one registration.
    std::thread worker([&] { rig.root.runWorker(); });
    const std::thread::id workerId = worker.get_id();
    worker.join();
    ASSERT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(log.threads[0], workerId);
    EXPECT_EQ(log.parts[0], part->getId());

    // While an edit is open the notice is queued again instead of delivered.
    ASSERT_EQ(part->beginEdit(0), kStatusDone);
    part->allNotesOff();
    rig.root.runWorker();
    rig.root.runWorker();
    EXPECT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(part->switchLayer(0, false), kStatusDone);
    rig.root.runWorker();
    EXPECT_EQ(log.threads.size(), 2u);

    // Disabled listeners hear nothing; a removed one neither.
    part->setListenersEnabled(false);
    part->noteOn(61, 0.8);
    rig.root.runWorker();
    EXPECT_EQ(log.threads.size(), 2u);
    part->setListenersEnabled(true);
    EXPECT_EQ(part->removeVoicesChangedListener(recordNotice, &log), kStatusDone);
    EXPECT_EQ(part->removeVoicesChangedListener(recordNotice, &log), kStatusNotReady);
    part->noteOn(62, 0.8);
    rig.root.runWorker();
    EXPECT_EQ(log.threads.size(), 2u);
}

TEST_F(PartTest, APartWithoutParentKeepsItsNoticesQueued)
{
    QMPatchRenderer part(nullptr, &rig.attributes, &rig.controls, 1);
    part.setActive(true);
    NoticeLog log;
    part.addVoicesChangedListener(recordNotice, &log);
    part.setPlayMode(QMPatchRenderer::kPlayModePolyphonic);
    part.noteOn(61, 0.8);
    EXPECT_TRUE(log.threads.empty());
    EXPECT_EQ(part.getMessageCount(), 1);
    part.runThreadMessages(kThreadCategoryWorker);
    EXPECT_EQ(log.threads.size(), 1u);
    part.setActive(false);
}

// ---------------------------------------------------------------------------------------
// Mechanical answers

TEST_F(PartTest, MechanicalAnswers)
{
    auto part = rig.makePart(3, QMPatchRenderer::kPlayModePolyphonic);
    EXPECT_STREQ(part->getClassName(), "QMPatchRenderer");
    EXPECT_EQ(part->handleEvent(nullptr), kStatusNoEvents);
    EXPECT_EQ(part->layerCount(), 3);
    EXPECT_EQ(part->getPoolSize(), 3);
    EXPECT_EQ(part->getVoice(3), nullptr);
    EXPECT_EQ(part->setEnabled(false), kStatusDone);
    EXPECT_FALSE(part->isEnabled());
    part->setInputMuted(true);
    part->setOutputMuted(true);
    part->setSavedInPresets(true);
    EXPECT_TRUE(part->isInputMuted());
    EXPECT_TRUE(part->isOutputMuted());
    EXPECT_TRUE(part->isSavedInPresets());
    EXPECT_EQ(rig.root.getChildAt(1), part.get()) << "attached after the control manager";
}

// A copy owns its voices, filters and controls: the original can go, and the copy plays
// the same patch with the same switches, flags and registrations.
TEST_F(PartTest, ACloneOwnsCopiesOfEverythingAndOutlivesTheOriginal)
{
    auto original = rig.makePart(3, QMPatchRenderer::kPlayModeOneShot);
    ASSERT_EQ(original->setLayerPatch(1, QMSmartPtr<QMObject>(rig.offsetTone)), kStatusDone);
    original->setLayerFade(1, 0, false); // loaded, switched off
    original->setSavedInPresets(true);
    original->setOutputMuted(true);
    original->setCrossFadeOnSwitch(false);
    NoticeLog log;
    original->addVoicesChangedListener(recordNotice, &log);
    const int64_t toneOutput = original->getVoice(0)->getNode(0, 2)->getId();
    original->noteOn(61, 0.8); // a sounding voice is not copied

    std::unique_ptr<QMPatchRenderer> copy(static_cast<QMPatchRenderer*>(original->clone()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), original->getId());
    EXPECT_EQ(copy->getPoolSize(), 3);
    EXPECT_EQ(copy->getPlayMode(), QMPatchRenderer::kPlayModeOneShot);
    EXPECT_TRUE(copy->isSavedInPresets());
    EXPECT_TRUE(copy->isOutputMuted());
    EXPECT_FALSE(copy->isCrossFadeOnSwitch());
    EXPECT_TRUE(copy->isActive());
    EXPECT_EQ(copy->activeVoiceCount(), 0);
    EXPECT_EQ(copy->getFreeVoiceCount(), 3);
    EXPECT_EQ(copy->layerNodeCount(0), 3);
    EXPECT_EQ(copy->layerNodeCount(1), 5);
    for (int32_t index = 0; index < 3; ++index) {
        EXPECT_NE(copy->getVoice(index), original->getVoice(index));
        EXPECT_NE(copy->getVoice(index)->findNodeById(0, toneOutput), nullptr);
        EXPECT_NE(copy->getVoice(index)->findNodeById(0, toneOutput),
                  original->getVoice(index)->findNodeById(0, toneOutput));
    }
    // Control values of its own, handed to its own voices.
    EXPECT_NE(copy->volumeControlId(), 0);
    EXPECT_NE(copy->volumeControlId(), original->volumeControlId());
    EXPECT_NE(copy->pitchControlId(), original->pitchControlId());
    EXPECT_EQ(copy->getVoice(0)->getPitchControl(), rig.controls.getControl(copy->pitchControlId()));

    const uint16_t originalVolume = original->volumeControlId();
    original->setActive(false);
    original.reset();
    EXPECT_FALSE(rig.controls.isIdInUse(originalVolume));
    EXPECT_TRUE(rig.controls.isIdInUse(copy->volumeControlId()));

    // The copy plays layer 0 only (layer 1 stays switched off) and calls the listener it
    // inherited.
    copy->setPlayMode(QMPatchRenderer::kPlayModePolyphonic);
    copy->noteOn(70, 0.9);
    double level = 0.0;
    for (int32_t q = 0; q < 20; ++q)
        level = rig.renderQuantum(*copy);
    EXPECT_GT(level, kSoundingRms);
    EXPECT_EQ(copy->getVoice(2)->getLayerState(0), QMPolyPatch::kLayerActive);
    EXPECT_EQ(copy->getVoice(2)->getLayerState(1), QMPolyPatch::kLayerInactive);
    log.threads.clear();
    log.parts.clear();
    rig.root.runWorker();
    EXPECT_EQ(log.parts, std::vector<int64_t>{copy->getId()});
    copy->setActive(false);
}

TEST_F(PartTest, RunningSwitchesTheVoicesAndKeepsTheirLayers)
{
    auto part = rig.makePart(2, QMPatchRenderer::kPlayModePolyphonic);
    part->setRunning(false);
    EXPECT_EQ(part->getVoice(1)->getSavedLayerState(0), QMPolyPatch::kLayerActive);
    part->setRunning(true);
    part->noteOn(61, 0.8);
    double level = 0.0;
    for (int32_t q = 0; q < 20; ++q)
        level = rig.renderQuantum(*part);
    EXPECT_GT(level, kSoundingRms);
}

// ---------------------------------------------------------------------------------------
// Real time

TEST_F(PartTest, RenderingWithNotesStartingAndStoppingAllocatesNothing)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizer runtimes replace the allocator";
    auto part = rig.makePart(8, QMPatchRenderer::kPlayModePolyphonic);
    int taps = 0;
    part->addAudioTap(countTap, &taps);
    part->setMetering(true);
    // One round outside the count, so anything made on first use exists already.
    part->noteOn(61, 0.8);
    rig.renderQuantum(*part);
    part->allNotesOff();
    rig.root.runWorker();

    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    double level = 0.0;
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t q = 0; q < 120; ++q) {
            if (q % 3 == 0)
                part->noteOn(50 + (q % 24), 0.7); // more notes than voices: some are dropped
            if (q % 5 == 0)
                part->noteOff(50 + ((q + 9) % 24), 0.0);
            rig.renderQuantum(*part);
            part->getMeter(0, &level);
        }
        part->allNotesOff();
        part->setPlayMode(round == 0 ? QMPatchRenderer::kPlayModeOneShot : QMPatchRenderer::kPlayModePolyphonic);
    }
    part->setPlayMode(QMPatchRenderer::kPlayModeContinuous);
    part->startContinuousVoice();
    for (int32_t q = 0; q < 20; ++q) {
        part->noteOn(60 + q, 0.5);
        rig.renderQuantum(*part);
        part->noteOff(60 + q, 0.0);
    }
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_GT(taps, 300);
    rig.root.runWorker();
}

} // namespace
