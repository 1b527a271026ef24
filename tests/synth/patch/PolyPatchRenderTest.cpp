// Rendering a voice: buffer sets and feedback, tuning of the key input, layer fades, note
// flow to the operators and the voice lifecycle from note-on to finished and reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "PatchRig.h"
#include "synth/engine/QMStatusCodes.h"

namespace {

using namespace velmora_patch_test;

// Fixture for tests that play voices built from small operator graphs. The helpers build a layer
// first and prepare it second, so a test can go straight to noteOn and render. The voices are
// locals of the tests and are destroyed before rig, which lives as long as the fixture.
class PolyPatchRender : public ::testing::Test {
protected:
    // key in (0) -> oscillator (1) -> output (2).
    std::unique_ptr<QMPolyPatch> chainVoice(int32_t layers = 1)
    {
        std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
        for (int32_t layer = 0; layer < layers; ++layer) {
            // A route lists source node, source output, target node and target input: {1, 0, 2, 0}
            // feeds output 0 of the oscillator into input 0 of the output operator.
            PatchRig::build(*voice, layer, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                            {{0, 0, 1, 0}, {1, 0, 2, 0}});
            // build alone leaves a layer without a compiled order. After prepare it has its
            // buffers and can sound, so this has to follow build.
            PatchRig::prepare(*voice, layer);
        }
        return voice;
    }

    // constant 1.0 (0) -> output (1): a steady level to measure gains against.
    std::unique_ptr<QMPolyPatch> constantVoice()
    {
        std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
        // The constant still passes through the output operator, so what leaves the voice need not
        // be exactly 1.0. Tests compare with a second voice of the same build rather than with a
        // fixed number.
        PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdOutput}}, {{0, 0, 1, 0}});
        PatchRig::prepare(*voice, 0);
        return voice;
    }

    // Gives null when the node found is not an output operator. Callers use the result unchecked,
    // so the layer must have been built with one; an empty layer answers index -1.
    static QMOpOutput* outputOf(QMPolyPatch& voice, int32_t layer)
    {
        return dynamic_cast<QMOpOutput*>(voice.getNode(layer, voice.outputNodeIndex(layer, false)));
    }

    PatchRig rig;
};

// ---------------------------------------------------------------------------------------
// Tuning

struct TuningRow {
    const char* name;
    // One above the MIDI note number: A4 is MIDI note 69 and is passed as 70.
    int32_t engineKey;
    double hertz;
};

class PolyPatchTuning : public PolyPatchRender, public ::testing::WithParamInterface<TuningRow> {};

// Checks the pitch twice: by measuring the rendered sound, and by reading the frequency the key
// input hands to the oscillator.
TEST_P(PolyPatchTuning, EngineKeySoundsItsMidiNote)
{
    const TuningRow& row = GetParam();
    std::unique_ptr<QMPolyPatch> voice = chainVoice();
    voice->noteOn(row.engineKey, 1.0);
    EXPECT_EQ(voice->getLastKey(), row.engineKey);
    BlockRenderer out;
    out.render(*voice, 8); // past the key input's glide from silence
    // 172 blocks of 256 frames are 44032 samples, about one second at 44100 Hz, enough to measure
    // to one part in a thousand (0.44 Hz at A4).
    const std::vector<double> sound = out.render(*voice, 172);
    EXPECT_NEAR(measureFrequency(sound, kSampleRate), row.hertz, row.hertz * 1e-3);
    // The oscillator's frequency input itself carries the note's frequency (to within the
    // key input's single-precision exponent and the pitch control's 31-bit centre).
    const double* pitch = portBuffer(*voice, 0, 0, 0, 1 - voice->getPingPong());
    // getPingPong names the set the next block will write, because render flips it at the end. One
    // minus that value is therefore the set holding the latest block.
    ASSERT_NE(pitch, nullptr);
    EXPECT_NEAR(pitch[255], row.hertz, row.hertz * 1e-7);
}

// The expected values follow equal temperament: E5 lies 7 semitones above A4, and 440 * 2^(7/12)
// is 659.2551 Hz. The row name becomes part of the test name, so it must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(Keys, PolyPatchTuning,
                         ::testing::Values(TuningRow{"A4", 70, 440.0}, TuningRow{"A5", 82, 880.0},
                                           TuningRow{"A3", 58, 220.0}, TuningRow{"E5", 77, 659.2551138257398}),
                         [](const ::testing::TestParamInfo<TuningRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Buffer sets and feedback

TEST_F(PolyPatchRender, FeedbackRouteReadsTheSourcesPreviousBlock)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // constant 1 (0) -> sum (1) input 0; sum -> thru (2); thru -> sum input 1 (the loop);
    // thru -> output (3). Each block the sum adds 1 to what the loop carried last block.
    PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdSum, 2}, {kClassIdPassThrough}, {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 1, 1}, {2, 0, 3, 0}});
    // Preparing zeroes both buffer sets, so the loop carries 0 into block 1. The sum is then 1 + 0
    // = 1, block 2 gives 1 + 1 = 2, and so on up to 6.
    PatchRig::prepare(*voice, 0);
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    for (int32_t block = 1; block <= 6; ++block) {
        // Taken before rendering, since the render call flips the value and the sum has to be read
        // from the set this block wrote. Blocks 1, 3 and 5 use set 0, the others set 1.
        const int32_t set = voice->getPingPong();
        EXPECT_EQ(set, (block - 1) % 2);
        out.renderBlock(*voice);
        EXPECT_EQ(voice->getPingPong(), 1 - set);
        const double* sum = portBuffer(*voice, 0, 1, 0, set);
        ASSERT_NE(sum, nullptr);
        // Exact comparison is fine here, as small whole numbers add without rounding in a double.
        // A loop that read the current block, or one two blocks old, would give another count.
        for (int32_t i = 0; i < kFrames; ++i)
            ASSERT_EQ(sum[i], static_cast<double>(block)) << "block " << block << " sample " << i;
        if (block == 1) {
            // The first pass wrote set A only.
            const double* other = portBuffer(*voice, 0, 1, 0, 1);
            for (int32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(other[i], 0.0);
        }
    }
}

TEST_F(PolyPatchRender, AudioInputOperatorReadsTheEngineInputs)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    PatchRig::build(*voice, 0, {{kClassIdInput}, {kClassIdOutput}}, {{0, 0, 1, 0}});
    PatchRig::prepare(*voice, 0);
    voice->noteOn(70, 1.0);
    std::vector<double> left(kFrames);
    // The right channel is a constant unlike the left sine, so a mix-up of the two channels would
    // show in the comparison below.
    std::vector<double> right(kFrames, -0.25);
    for (int32_t i = 0; i < kFrames; ++i)
        left[i] = std::sin(i * 0.05) * 0.5;
    double* inputs[2] = {left.data(), right.data()};
    std::vector<double> outL(kFrames, 0.0);
    std::vector<double> outR(kFrames, 0.0);
    double* outputs[2] = {outL.data(), outR.data()};
    voice->render(2, inputs, 2, outputs, kFrames, 0);
    // The first block after preparing writes set 0, so the input operator's copy of the left
    // channel is found there.
    const double* copied = portBuffer(*voice, 0, 0, 0, 0);
    for (int32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(copied[i], left[i]);
    // The output operator may change the level, so only the presence of sound is checked. Squaring
    // keeps the positive and negative halves of the sine from cancelling.
    double energy = 0.0;
    for (double x : outL)
        energy += x * x;
    EXPECT_GT(energy, 0.0);
}

TEST_F(PolyPatchRender, ShortBlocksWriteOnlyTheirFramesAndLongOnesAreCut)
{
    std::unique_ptr<QMPolyPatch> voice = constantVoice();
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    out.renderBlock(*voice); // past the output compressor's look-ahead
    // Frames 0 to 63 must carry sound, and 64 to 255 must stay zero because the voice was not
    // asked for them.
    const std::vector<double>& shortBlock = out.renderBlock(*voice, 64);
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_NE(shortBlock[i], 0.0);
    for (int32_t i = 64; i < kFrames; ++i)
        ASSERT_EQ(shortBlock[i], 0.0);
    // More than a block is rendered as one block (the buffers hold no more).
    const std::vector<double>& longBlock = out.renderBlock(*voice, 100000);
    EXPECT_NE(longBlock[255], 0.0);
}

// ---------------------------------------------------------------------------------------
// Fades

// A fade scenario: an action before some blocks, and the gain each block should have at
// its start and end (relative to a voice that does not fade); a negative start marks a
// silent block.
struct FadeRow {
    const char* name;
    // Runs before the block is rendered, so a fade started in it already shapes that same block.
    // Block numbers count from 0 after one unfaded warm-up block.
    std::function<void(QMPolyPatch&, int32_t block)> action;
    // The second value of a pair is the level the ramp heads for. It is reached at the first
    // sample of the following block, which is why the next pair usually starts with it.
    std::vector<std::pair<double, double>> gains;
    QMPolyPatch::PATCH_STATE_t finalState;
};

class PolyPatchFade : public PolyPatchRender, public ::testing::WithParamInterface<FadeRow> {};

// Renders a fading voice and an untouched one in step and compares them sample by sample. Both
// have the same graph, note and block count, so any difference between them is the fade's gain.
TEST_P(PolyPatchFade, GainFollowsTheFade)
{
    const FadeRow& row = GetParam();
    std::unique_ptr<QMPolyPatch> voice = constantVoice();
    std::unique_ptr<QMPolyPatch> reference = constantVoice();
    voice->noteOn(70, 1.0);
    reference->noteOn(70, 1.0);
    BlockRenderer out;
    BlockRenderer refOut;
    // One block at full level takes both voices past the compressor's look-ahead. Without it the
    // reference would start with zeros, against which no gain can be checked.
    out.renderBlock(*voice);
    refOut.renderBlock(*reference);

    for (size_t block = 0; block < row.gains.size(); ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        row.action(*voice, static_cast<int32_t>(block));
        const std::vector<double>& faded = out.renderBlock(*voice);
        const std::vector<double>& full = refOut.renderBlock(*reference);
        const double start = row.gains[block].first;
        const double end = row.gains[block].second;
        for (int32_t i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(std::isfinite(faded[i]));
            // A silent block must be exactly zero, not merely very quiet, so the tolerance used
            // for ramps does not apply.
            if (start < 0.0) {
                ASSERT_EQ(faded[i], 0.0) << i;
                continue;
            }
            // A zero in the reference would let any gain pass the comparison below.
            ASSERT_NE(full[i], 0.0);
            // For the pair {1.0, 0.75}, sample 128 has gain 1 + 128 * (-0.25) / 256 = 0.875, and
            // sample 255 has about 0.751.
            const double gain = start + i * (end - start) / kFrames;
            ASSERT_NEAR(faded[i], full[i] * gain, 1e-12) << i;
        }
    }
    EXPECT_EQ(voice->getLayerState(0), row.finalState);
    // Once a fade has ended, its record must be back at rest, so that a later fade of this layer
    // starts from full level.
    if (row.finalState == QMPolyPatch::kLayerInactive) {
        const qm_layer_fade& fade = voice->getLayerFade(0);
        EXPECT_EQ(fade.fading, 0);
        EXPECT_EQ(fade.remainingBlocks, -1);
        EXPECT_EQ(fade.step, 1.0);
    }
}

// Any negative start would do, as no real gain is below zero. The second value of such a pair is
// not looked at.
const double kSilent = -1.0;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PolyPatchFade,
    ::testing::Values(
        FadeRow{"FourBlocks",
                [](QMPolyPatch& v, int32_t b) {
                    // Four blocks take the gain down by 0.25 each. The fifth block shows that the
                    // layer stays silent after the ramp.
                    if (b == 0)
                        v.activateLayer(0, 4, false);
                },
                {{1.0, 0.75}, {0.75, 0.5}, {0.5, 0.25}, {0.25, 0.0}, {kSilent, 0.0}},
                QMPolyPatch::kLayerInactive},
        FadeRow{"ShortenedContinuesFromPresentGain",
                [](QMPolyPatch& v, int32_t b) {
                    if (b == 0)
                        v.activateLayer(0, 4, false);
                    // After block 0 the gain stands at 0.75. The new length spreads that remainder
                    // over two blocks, 0.375 each, with no jump back to full level.
                    if (b == 1)
                        v.startFade(0, 2);
                },
                {{1.0, 0.75}, {0.75, 0.375}, {0.375, 0.0}, {kSilent, 0.0}},
                QMPolyPatch::kLayerInactive},
        FadeRow{"SwitchedOnAgainIsFullAtOnce",
                [](QMPolyPatch& v, int32_t b) {
                    if (b == 0)
                        v.activateLayer(0, 4, false);
                    // The gain is at 0.5 when the layer is switched on again, and it jumps to 1.0
                    // instead of ramping up. The run goes past the original four blocks, so a fade
                    // still counting would be noticed.
                    if (b == 2)
                        v.activateLayer(0, 0, true);
                },
                {{1.0, 0.75}, {0.75, 0.5}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}},
                QMPolyPatch::kLayerActive},
        FadeRow{"AbandonedFadeRestartsFromFullLevel",
                [](QMPolyPatch& v, int32_t b) {
                    if (b == 0)
                        v.activateLayer(0, 4, false);
                    // Switching on cancels the running fade and its gain. The two-block fade
                    // therefore falls from 1.0 by 0.5 per block, unlike the shortened fade, which
                    // goes on from 0.75.
                    if (b == 1) {
                        v.activateLayer(0, 0, true);
                        v.startFade(0, 2);
                    }
                },
                {{1.0, 0.75}, {1.0, 0.5}, {0.5, 0.0}, {kSilent, 0.0}},
                QMPolyPatch::kLayerInactive},
        FadeRow{"ZeroBlocksEndsAtOnce",
                [](QMPolyPatch& v, int32_t b) {
                    // A length of zero leaves no ramp to divide, so the layer must fall silent in
                    // the very block that follows.
                    if (b == 0)
                        v.startFade(0, 0);
                },
                {{kSilent, 0.0}, {kSilent, 0.0}},
                QMPolyPatch::kLayerInactive},
        FadeRow{"NegativeBlocksEndsAtOnce",
                [](QMPolyPatch& v, int32_t b) {
                    if (b == 0)
                        v.activateLayer(0, -3, false);
                },
                {{kSilent, 0.0}},
                QMPolyPatch::kLayerInactive},
        FadeRow{"ExpiredCountEnds",
                [](QMPolyPatch& v, int32_t b) {
                    if (b == 0)
                        v.activateLayer(0, 4, false);
                    // Clearing the buffers in mid-fade leaves no blocks to count down. The layer
                    // has to end there, neither carrying on the ramp nor returning to full level.
                    if (b == 1)
                        v.clearLayerBuffers(0); // takes the running fade's count away
                },
                {{1.0, 0.75}, {kSilent, 0.0}, {kSilent, 0.0}},
                QMPolyPatch::kLayerInactive},
        FadeRow{"SwitchedOffAtOnce",
                [](QMPolyPatch& v, int32_t b) {
                    // The first block plays unfaded, so the silence in the second comes from
                    // switching off with a length of 0.
                    if (b == 1)
                        v.activateLayer(0, 0, false);
                },
                {{1.0, 1.0}, {kSilent, 0.0}},
                QMPolyPatch::kLayerInactive}),
    [](const ::testing::TestParamInfo<FadeRow>& info) { return std::string(info.param.name); });

TEST_F(PolyPatchRender, LayerWithoutCompiledOrderEndsInactive)
{
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    PatchRig::build(*voice, 2, {{kClassIdConstantPcm}, {kClassIdOutput}}, {{0, 0, 1, 0}});
    voice->resetLayerStates();
    ASSERT_EQ(voice->getLayerState(2), QMPolyPatch::kLayerActive);
    struct Row {
        int32_t blocks;
        bool on;
    } rows[] = {{0, true}, {4, true}, {0, false}, {4, false}, {-1, false}};
    for (const Row& row : rows) {
        // Every row has to start from an active layer, because the row before it has left the
        // layer inactive.
        voice->resetLayerStates();
        voice->activateLayer(2, row.blocks, row.on);
        EXPECT_EQ(voice->getLayerState(2), QMPolyPatch::kLayerInactive) << row.blocks << " " << row.on;
    }
}

// ---------------------------------------------------------------------------------------
// Notes and the voice lifecycle

TEST_F(PolyPatchRender, NoteReachesSoundingLayersReleaseReachesAll)
{
    std::unique_ptr<QMPolyPatch> voice = chainVoice(2);
    // Layer 2 holds operators but was never compiled.
    PatchRig::build(*voice, 2, {{kClassIdConstantPcm}, {kClassIdOutput}}, {{0, 0, 1, 0}});
    // The three layers now cover the cases: 0 is sounding, 1 is prepared but switched off, and 2
    // has no compiled order. Only layer 0 may take the note.
    voice->activateLayer(1, 0, false);
    voice->noteOn(70, 0.9);
    EXPECT_EQ(outputOf(*voice, 0)->getLevel(), 1.0);
    EXPECT_EQ(outputOf(*voice, 1)->getLevel(), 0.0);
    EXPECT_EQ(outputOf(*voice, 2)->getLevel(), 0.0);

    // Release goes to every layer, including those that did not take this note, so an operator in
    // a layer switched off during a note is not left holding it.
    voice->release();
    for (int32_t layer = 0; layer < 3; ++layer) {
        EXPECT_EQ(outputOf(*voice, layer)->getReleaseCount(), 1) << layer;
        for (int32_t i = 0; i < voice->getNodeCount(layer); ++i)
            EXPECT_TRUE(dynamic_cast<QMOperator*>(voice->getNode(layer, i))->isReleased()) << layer << " " << i;
    }
}

TEST_F(PolyPatchRender, VoiceFinishesAfterItsOutputRampsDown)
{
    std::unique_ptr<QMPolyPatch> voice = chainVoice();
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    for (int32_t block = 0; block < 50; ++block) {
        out.renderBlock(*voice);
        ASSERT_FALSE(voice->isFinished()) << block;
    }
    voice->release();
    // Release time 0.05 s: the level falls by 256 / (0.05 * 44100) = 0.1161 per block and
    // reaches 0 or below in the ninth block.
    const double step = 256.0 / ((double)0.05f * kSampleRate);
    // 1 / 0.1161 is 8.61, rounded up to 9: after eight blocks about 0.071 of the level is left,
    // and the ninth uses it up.
    const int32_t expected = static_cast<int32_t>(std::ceil(1.0 / step));
    int32_t blocks = 0;
    // The limit of 1000 turns a voice that fails to finish into a failed comparison instead of an
    // endless loop.
    while (!voice->isFinished() && blocks < 1000) {
        out.renderBlock(*voice);
        ++blocks;
    }
    EXPECT_EQ(blocks, expected);
}

TEST_F(PolyPatchRender, LayerSwitchedOffWhileHeldDoesNotHoldTheVoice)
{
    std::unique_ptr<QMPolyPatch> voice = chainVoice(2);
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    out.render(*voice, 4);
    // Layer 1 stops rendering while its output is at full level.
    voice->activateLayer(1, 0, false);
    out.render(*voice, 2);
    voice->release();
    int32_t blocks = 0;
    while (!voice->isFinished() && blocks < 1000) {
        out.renderBlock(*voice);
        ++blocks;
    }
    // Nine blocks is what one layer's release takes, so the idle layer must add nothing to it.
    EXPECT_LE(blocks, 9);
    EXPECT_TRUE(voice->isFinished());
}

TEST_F(PolyPatchRender, LayerThatIsNotRenderedDoesNotHoldTheVoice)
{
    std::unique_ptr<QMPolyPatch> voice = chainVoice();
    // The scratch layer holds a compiled patch that was never prepared: it has no buffers
    // and is not rendered, though retiring the voice put it in state 0.
    PatchRig::build(*voice, 3, {{kClassIdConstantPcm}, {kClassIdOutput}}, {{0, 0, 1, 0}});
    voice->compile(3, 1);
    voice->resetLayerStates();
    // These two checks pin down the awkward state under test: active by its state, yet without
    // buffers to render into.
    ASSERT_EQ(voice->getLayerState(3), QMPolyPatch::kLayerActive);
    ASSERT_FALSE(voice->isLayerBound(3));
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    out.render(*voice, 4);
    voice->release();
    int32_t blocks = 0;
    while (!voice->isFinished() && blocks < 1000) {
        out.renderBlock(*voice);
        ++blocks;
    }
    EXPECT_LE(blocks, 9);
}

TEST_F(PolyPatchRender, ReusedVoiceSoundsLikeAFreshOne)
{
    std::unique_ptr<QMPolyPatch> reused = chainVoice();
    BlockRenderer out;
    // The first note uses another key and velocity, so any state it leaves behind differs from
    // what a fresh voice would have.
    reused->noteOn(63, 0.7);
    out.render(*reused, 30);
    reused->release();
    int32_t guard = 0;
    while (!reused->isFinished() && guard++ < 1000)
        out.renderBlock(*reused);
    ASSERT_TRUE(reused->isFinished());
    // What the part renderer does when it retires the voice, then the next note.
    reused->resetLayerStates();
    reused->noteOn(70, 1.0);
    const std::vector<double> again = out.render(*reused, 40);

    std::unique_ptr<QMPolyPatch> fresh = chainVoice();
    BlockRenderer freshOut;
    fresh->noteOn(70, 1.0);
    const std::vector<double> first = freshOut.render(*fresh, 40);

    ASSERT_EQ(again.size(), first.size());
    // Counts the differences and keeps the first one instead of stopping there, since the position
    // tells leftover state at the start from a drift that sets in later.
    size_t differing = 0;
    size_t firstDifference = again.size();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i] != first[i]) {
            ++differing;
            firstDifference = std::min(firstDifference, i);
        }
    // Operator run state that survives the operators' reset (a key input's smoothers, an
    // output operator's compressor gain) shows up here as a difference from sample 0 on.
    EXPECT_EQ(differing, 0u) << "first difference at sample " << firstDifference;
}

TEST_F(PolyPatchRender, LevelTapSwitchReachesEveryOperator)
{
    std::unique_ptr<QMPolyPatch> voice = chainVoice(2);
    // The layers now differ in every way that might make the switch skip one: 0 sounds, 1 is off,
    // 2 is empty and 3 holds an operator without a compiled order.
    PatchRig::build(*voice, 3, {{kClassIdConstantPcm}}, {});
    voice->activateLayer(1, 0, false);
    voice->setLevelTapsEnabled(false);
    for (int32_t layer = 0; layer < 4; ++layer)
        for (int32_t i = 0; i < voice->getNodeCount(layer); ++i)
            EXPECT_FALSE(dynamic_cast<QMOperator*>(voice->getNode(layer, i))->getLevelTapsEnabled());
    voice->setLevelTapsEnabled(true);
    EXPECT_TRUE(dynamic_cast<QMOperator*>(voice->getNode(3, 0))->getLevelTapsEnabled());
}

} // namespace
