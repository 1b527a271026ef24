// The pitch tracker operator: its names and ports, its empty parameter interface, tracking
// of sine inputs at many pitches within one analysis bin, silence and very low inputs,
// the glide from one estimate to the next, blocks shorter and longer than the frame, the
// sample rate it follows, stored chunks, copies, and the promise that the audio-thread
// calls never touch the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OperatorTestFixture.h"
#include "foundation/QMString.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpPitchTracker.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Checks a pitch tracker that collects input into frames of 256 samples, turns a full frame into
// one estimate in whole bins, and glides its output towards it. The rig makes a signal, renders
// one block and counts the samples fed, so successive blocks join into one continuous tone.
// Estimate, frame fill and sample rate are read back from the operator, while the glide is checked
// sample by sample in the output. The rig activates the tracker when it is built, as that is when
// the tracker takes the render rate.
constexpr int kFrames = 256;
constexpr int kMaxFrames = 1024;
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// A tracker fed from a signal function, one block at a time, with its output full of NaN
// before each block so that an unwritten sample shows.
struct Rig : OperatorRig<QMOpPitchTracker, 1, 1, kMaxFrames> {
    explicit Rig(double rate = kRate)
        : OperatorRig(rate)
    {
        // The operator takes the render rate when it is activated or reset, not when the attribute
        // changes, so activation has to follow the base constructor, which is given the rate.
        op->setActive(true);
    }

    // Sine of the given frequency and amplitude, continuing from the samples fed so far.
    void feedSine(double frequency, double amplitude = 0.8, int frames = kFrames)
    {
        const double rate = attributes.getRenderSampleRate();
        // The phase comes from the running count: after one block of 256, sample 0 of the next is
        // computed for position 256. Restarting at 0 would put a jump inside frames made from
        // several short blocks.
        for (int i = 0; i < frames; ++i)
            inputs[0][i] = amplitude * std::sin(kTwoPi * frequency * static_cast<double>(fed + i) / rate);
        run(frames);
    }

    // Advances the position too, so a tone fed after a constant resumes at the phase it would have
    // had by then.
    void feedConstant(double value, int frames = kFrames)
    {
        fillInput(0, value);
        run(frames);
    }

    void run(int frames)
    {
        render(frames);
        fed += frames;
    }

    // Samples rendered through run(). Resetting the operator leaves this count alone, and calls
    // made straight to process() do not advance it.
    long fed = 0;
};

// ---------------------------------------------------------------------------------------
// Names, ports and the empty parameter interface

TEST(PitchTrackerNames, ClassAnswersItsNamesAndCounts)
{
    QMRenderEngineAttributes attributes;
    QMOpPitchTracker op(&attributes);
    const std::string description = std::string("Performs a frequency analysis of PCM input signal and generates")
                                    + std::string(53, ' ')
                                    + "a control value to represent the dominant frequency in Hz.";
    expectClassFacts(op, {"QMOpPitchTracker", "Pitch Tracker", description, 0xB3000E, 1, 1, 0, 0});
    EXPECT_FALSE(op.canChangePortCount(QMNetNode::kInputPort));
    EXPECT_FALSE(op.isInputControllable(0));
    EXPECT_EQ(op.getLastPitch(), 0.0);
    EXPECT_EQ(op.getSampleRate(), 44100.0);
}

TEST(PitchTrackerNames, PortNames)
{
    struct Row {
        int32_t kind;
        int32_t index;
        const char* name; // null: an empty pointer
    };
    // Kind 1 asks for input ports and kind 2 for outputs; kinds 0 and 3 are neither and must give
    // an empty name even for index 0.
    const Row rows[] = {
        {1, 0, "Input Signal"},         {1, 1, nullptr}, {1, -1, nullptr},
        {2, 0, "Instant Pitch Value"},  {2, 1, nullptr}, {0, 0, nullptr}, {3, 0, nullptr},
    };
    QMRenderEngineAttributes attributes;
    QMOpPitchTracker op(&attributes);
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + ", index " + std::to_string(row.index));
        EXPECT_EQ(nameOf(op.getPortName(row.kind, row.index)), row.name != nullptr ? row.name : "<null>");
    }
}

TEST(PitchTrackerNames, EveryParameterCallIsNeutralOrRefused)
{
    QMRenderEngineAttributes attributes;
    QMOpPitchTracker op(&attributes);
    const double points[4] = {0.0, 0.0, 1.0, 1.0};
    const uint8_t data[4] = {1, 2, 3, 4};
    // With no parameters at all even index 0 is invalid, so the three indexes expect the same
    // answers.
    for (int32_t index : {-1, 0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.getParameterName(index), nullptr);
        EXPECT_EQ(op.getParameterDescription(index), nullptr);
        EXPECT_EQ(op.getParameterType(index), kParameterNone);
        EXPECT_EQ(op.getOptionCount(index), 0);
        EXPECT_EQ(op.getRealParameter(index), 0.0);
        EXPECT_EQ(op.getIntegerParameter(index), 0);
        // Starts out pointing at real data, so the null check below proves that the call itself
        // clears the pointer.
        const double* curve = points;
        EXPECT_EQ(op.getBreakpointParameter(index, &curve), 0);
        EXPECT_EQ(curve, nullptr);
        EXPECT_EQ(op.setRealParameter(index, 0.5), kStatusRefused);
        EXPECT_EQ(op.setIntegerParameter(index, 1), kStatusRefused);
        EXPECT_EQ(op.setOptionParameter(index, 0), kStatusRefused);
        EXPECT_EQ(op.setBoolParameter(index, true), kStatusRefused);
        EXPECT_EQ(op.setBreakpointParameter(index, 2, points), kStatusRefused);
        EXPECT_EQ(op.setDataParameter(index, data, 4), kStatusRefused);
    }
}

// ---------------------------------------------------------------------------------------
// Tracking

struct SineCase {
    double rate;
    double frequency;
};

class PitchTrackerSines : public ::testing::TestWithParam<SineCase> {};

TEST_P(PitchTrackerSines, EstimateIsWithinOneBinOfTheTone)
{
    const SineCase c = GetParam();
    Rig rig(c.rate);
    // At 44100 Hz a bin is 172.265625 Hz. A tone of 440 Hz lies 2.55 bins up, so both neighbours,
    // 344.53 and 516.80 Hz, are accepted. Division by 256 is exact in a double, which lets the
    // remainder check below use a tiny tolerance.
    const double bin = c.rate / 256.0; // the analysis resolution
    // Each block fills a frame and so gives a fresh estimate. Tones without a whole number of
    // cycles in 256 samples start each frame at another phase, and the estimate must hold for all
    // of them.
    for (int block = 0; block < 12; ++block) {
        rig.feedSine(c.frequency);
        ASSERT_TRUE(rig.everySampleWritten()) << "block " << block;
        const double estimate = rig.op->getLastPitch();
        EXPECT_NEAR(estimate, c.frequency, bin) << "block " << block;
        // Estimates are whole bins.
        EXPECT_NEAR(std::fmod(estimate, bin), 0.0, 1e-9 * c.rate);
    }
    // The estimate reaches the output: the block after an unchanged estimate holds it.
    const double estimate = rig.op->getLastPitch();
    rig.feedSine(c.frequency);
    // Flat output is expected only if the new block gives the same estimate again; a changed
    // estimate would make this block glide, so the check is then passed over.
    if (rig.op->getLastPitch() == estimate) {
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], estimate) << i;
    }
}

std::string sineName(const ::testing::TestParamInfo<SineCase>& info)
{
    // Test names may hold only letters, digits and underscores and must differ within the suite,
    // hence the cut to whole numbers: 689.0625 becomes 44100Hz_tone689. Two tones at one rate that
    // differ only after the decimal point would clash.
    return std::to_string(static_cast<int>(info.param.rate)) + "Hz_tone" + std::to_string(static_cast<int>(info.param.frequency));
}

// At 44100 Hz, 689.0625 Hz is exactly 4 bins and 11025 Hz exactly 64, while 440 or 1000 Hz fall
// between bins. The tones stay below half their rate.
INSTANTIATE_TEST_SUITE_P(PitchTracker, PitchTrackerSines,
                         ::testing::Values(SineCase{44100.0, 440.0}, SineCase{44100.0, 689.0625},
                                           SineCase{44100.0, 1000.0}, SineCase{44100.0, 2500.0},
                                           SineCase{44100.0, 5000.0}, SineCase{44100.0, 11025.0},
                                           SineCase{44100.0, 15000.0}, SineCase{44100.0, 19000.0},
                                           SineCase{48000.0, 3000.0}, SineCase{48000.0, 9000.0},
                                           SineCase{22050.0, 700.0}),
                         sineName);

// The numbering runs downwards in frequency: bin b stands for (128 - b) / 128 of half the rate, so
// at 44100 Hz bin 64 gives 11025 Hz and bin 1 gives 21877.734375 Hz. Bin 0 is the exception, and
// the numbers just outside 0 to 127 answer -1.0.
TEST(PitchTracker, BinsMapToFrequencies)
{
    struct Row {
        int32_t bin;
        double frequency;
    };
    const Row rows[] = {
        {64, kRate / 4.0},           // the strongest bin 64 is a quarter of the rate
        {127, kRate / 256.0},        // one bin
        {1, 127.0 / 128.0 * kRate * 0.5},
        {0, 0.0},                    // a constant, not the Nyquist frequency
        {-1, -1.0},                  // silence: no frequency
        {128, -1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bin);
        EXPECT_EQ(QMOpPitchTracker::frequencyOfBin(row.bin, kRate), row.frequency);
    }
}

// At a quarter of the rate a cycle takes 4 samples, so 64 whole cycles fill the frame and the tone
// sits exactly on a bin. The estimate can then be compared without a tolerance.
TEST(PitchTracker, QuarterRateToneIsExact)
{
    Rig rig;
    rig.feedSine(kRate / 4.0);
    EXPECT_EQ(rig.op->getLastPitch(), kRate / 4.0);
}

TEST(PitchTracker, FirstBlockAfterResetGlidesFromZero)
{
    Rig rig;
    // Gives the reset an estimate to erase; without one the zero check below would prove nothing.
    rig.feedSine(2000.0);
    rig.feedSine(2000.0);
    rig.op->reset();
    EXPECT_EQ(rig.op->getLastPitch(), 0.0);
    EXPECT_EQ(rig.op->getFrameFill(), 0);
    rig.feedSine(2000.0);
    const double estimate = rig.op->getLastPitch();
    ASSERT_GT(estimate, 0.0);
    // The block that completes the frame already glides to the new estimate, one 256th of the way
    // per sample. It starts exactly at the old value, and sample 255 stands at 255/256 of the new
    // one.
    for (int j = 0; j < kFrames; ++j)
        ASSERT_EQ(rig.outputs[0][j], 0.0 + j * (estimate - 0.0) / kFrames) << j;
    EXPECT_LT(rig.outputs[0][kFrames - 1], estimate) << "the glide ends one step short";
}

TEST(PitchTracker, GlidesBetweenEstimates)
{
    Rig rig;
    rig.feedSine(1000.0);
    const double first = rig.op->getLastPitch();
    rig.feedSine(6000.0);
    const double second = rig.op->getLastPitch();
    ASSERT_NE(first, second);
    // With estimates of 1000 and 6000, for instance, sample 128 would be 1000 + 128 * 5000 / 256 =
    // 3500. Regrouping the expression could change its last bit and fail the exact comparison.
    for (int j = 0; j < kFrames; ++j)
        ASSERT_EQ(rig.outputs[0][j], first + j * (second - first) / kFrames) << j;
}

TEST(PitchTracker, ShortBlocksHoldTheEstimateUntilTheFrameIsFull)
{
    Rig rig;
    rig.feedSine(3000.0);
    const double before = rig.op->getLastPitch();
    // The first half of a frame: no analysis, every sample holds the last estimate.
    rig.feedSine(8000.0, 0.8, 128);
    EXPECT_TRUE(rig.everySampleWritten(128));
    EXPECT_EQ(rig.op->getFrameFill(), 128);
    for (int j = 0; j < 128; ++j)
        ASSERT_EQ(rig.outputs[0][j], before) << j;
    // The second half completes it.
    rig.feedSine(8000.0, 0.8, 128);
    EXPECT_TRUE(rig.everySampleWritten(128));
    EXPECT_EQ(rig.op->getFrameFill(), 0);
    const double after = rig.op->getLastPitch();
    EXPECT_NEAR(after, 8000.0, kRate / 256.0);
    // The glide spans the block that completes the frame, not the frame itself: here it divides by
    // 128, so sample 64 is already halfway to the new estimate.
    for (int j = 0; j < 128; ++j)
        ASSERT_EQ(rig.outputs[0][j], before + j * (after - before) / 128) << j;
}

TEST(PitchTracker, EstimateIsTheSameWhateverTheBlockSize)
{
    // The same 1024 samples of a tone, cut into blocks of 256 and of 64: the estimates
    // after every full frame agree.
    std::vector<double> whole;
    std::vector<double> pieces;
    // Each rig keeps its own position, so both tones are computed for the same sample numbers and
    // the frames match bit for bit. That is why the estimates can be compared exactly.
    Rig wide;
    Rig narrow;
    for (int frame = 0; frame < 4; ++frame) {
        wide.feedSine(4321.0);
        whole.push_back(wide.op->getLastPitch());
        for (int piece = 0; piece < 4; ++piece)
            narrow.feedSine(4321.0, 0.8, 64);
        pieces.push_back(narrow.op->getLastPitch());
    }
    EXPECT_EQ(pieces, whole);
}

TEST(PitchTracker, LongBlockUsesOneFrameAndWritesEverySample)
{
    Rig rig;
    rig.feedSine(5000.0, 0.8, 600);
    EXPECT_TRUE(rig.everySampleWritten(600));
    // Going on to further frames would leave 600 - 2 * 256 = 88 samples here instead of 0.
    EXPECT_EQ(rig.op->getFrameFill(), 0) << "samples beyond the frame are not kept";
    const double estimate = rig.op->getLastPitch();
    EXPECT_NEAR(estimate, 5000.0, kRate / 256.0);
    // One glide covers the whole block, from the initial 0.0 in 600 steps, so the last sample is
    // one step short of the estimate.
    EXPECT_EQ(rig.outputs[0][599], 599.0 * estimate / 600.0);
}

// ---------------------------------------------------------------------------------------
// Silence and very low inputs

TEST(PitchTrackerLowInput, SilenceStaysInRange)
{
    struct Row {
        const char* name;
        double value; // a constant input
    };
    // The rows reach zero in two ways: a constant has its strongest bin at 0, which maps to 0.0,
    // and silence has no frequency at all, so the initial estimate of 0.0 stays.
    const Row rows[] = {{"silence", 0.0}, {"tiny constant", 1e-9}, {"constant", 0.5}, {"negative constant", -0.3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        for (int block = 0; block < 4; ++block) {
            rig.feedConstant(row.value);
            ASSERT_TRUE(rig.everySampleWritten());
            for (int i = 0; i < kFrames; ++i)
                ASSERT_EQ(rig.outputs[0][i], 0.0) << "block " << block << ", sample " << i;
        }
    }
}

// Silence maps to -1.0, a marker that must not reach the output. Each silent block fills a frame,
// and the previous estimate has to survive it unchanged.
TEST(PitchTrackerLowInput, SilenceAfterAToneHoldsItsEstimate)
{
    Rig rig;
    rig.feedSine(1500.0);
    rig.feedSine(1500.0);
    const double estimate = rig.op->getLastPitch();
    ASSERT_NEAR(estimate, 1500.0, kRate / 256.0);
    for (int block = 0; block < 3; ++block) {
        rig.feedConstant(0.0);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], estimate) << "block " << block << ", sample " << i;
    }
}

TEST(PitchTrackerLowInput, VeryLowTonesAndLevelsStayInRange)
{
    struct Row {
        const char* name;
        double frequency;
        double amplitude;
        double highest; // the estimate must lie in [0, highest]
    };
    // A cycle of 5 Hz takes 8820 samples, so a frame sees about 3 percent of it and may only
    // answer 0 or one bin. The amplitude 1e-150 squares to 1e-300, close to the smallest normal
    // double.
    const Row rows[] = {
        {"5 Hz", 5.0, 0.8, kRate / 256.0},
        {"20 Hz", 20.0, 0.8, kRate / 256.0},
        {"60 Hz", 60.0, 0.8, 2.0 * kRate / 256.0},
        {"quiet 2 kHz", 2000.0, 1e-9, 2000.0 + kRate / 256.0},
        {"very quiet 2 kHz", 2000.0, 1e-150, 2000.0 + kRate / 256.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // 16 blocks cover 4096 samples, nearly half a cycle of the 5 Hz tone, so frames on its
        // slope and at its peak are both seen.
        for (int block = 0; block < 16; ++block) {
            rig.feedSine(row.frequency, row.amplitude);
            ASSERT_TRUE(rig.everySampleWritten());
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_GE(rig.outputs[0][i], 0.0) << block << ", " << i;
                ASSERT_LE(rig.outputs[0][i], row.highest) << block << ", " << i;
            }
        }
    }
}

TEST(PitchTrackerLowInput, UnconnectedInputReadsAsSilence)
{
    Rig rig;
    double output[kFrames];
    // The call goes straight to process() with no input ports, so the test has to put the NaN into
    // the output itself.
    std::fill(output, output + kFrames, kNaN);
    double* outputs[1] = {output};
    rig.op->process(0, nullptr, 1, outputs, kFrames, nullptr);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(output[i], 0.0);
}

// ---------------------------------------------------------------------------------------
// Sample rate, activation and copies

TEST(PitchTrackerState, FollowsTheRenderRate)
{
    QMRenderEngineAttributes attributes;
    QMOpPitchTracker op(&attributes);
    // Changing the attribute alone has no effect on an existing operator; its rate moves with the
    // activation or reset that follows.
    attributes.setRenderSampleRate(48000.0);
    EXPECT_EQ(op.getSampleRate(), 44100.0);
    op.setActive(true);
    EXPECT_EQ(op.getSampleRate(), 48000.0);
    attributes.setRenderSampleRate(96000.0);
    op.reset();
    EXPECT_EQ(op.getSampleRate(), 96000.0);
    // A rate that is no positive number falls back to the engine's default.
    attributes.setRenderSampleRate(0.0);
    op.reset();
    EXPECT_EQ(op.getSampleRate(), 44100.0);
}

TEST(PitchTrackerState, ActivationStartsANewFrame)
{
    Rig rig;
    // Leaves a partly filled frame, which the activation has to drop; otherwise old samples would
    // mix into the first new frame.
    rig.feedSine(1000.0, 0.8, 100);
    EXPECT_EQ(rig.op->getFrameFill(), 100);
    rig.op->release();
    rig.op->setActive(true);
    EXPECT_EQ(rig.op->getFrameFill(), 0);
    EXPECT_FALSE(rig.op->isReleased());
    rig.op->release();
    rig.op->reset();
    EXPECT_FALSE(rig.op->isReleased()) << "reset goes through setActive";
    EXPECT_TRUE(rig.op->isActive());
}

TEST(PitchTrackerState, CopyCarriesTheFrameAndEstimate)
{
    Rig rig;
    rig.feedSine(2500.0);
    rig.feedSine(2500.0, 0.8, 100);
    std::unique_ptr<QMOperator> cloned(rig.op->clone());
    QMOpPitchTracker* copy = dynamic_cast<QMOpPitchTracker*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), rig.op->getId());
    EXPECT_EQ(copy->getLastPitch(), rig.op->getLastPitch());
    EXPECT_EQ(copy->getFrameFill(), 100);
    // Both finish the same frame with the same samples and agree.
    double input[156];
    for (int i = 0; i < 156; ++i)
        input[i] = 0.8 * std::sin(kTwoPi * 2500.0 * (356 + i) / kRate);
    double outA[156];
    double outB[156];
    double* ins[1] = {input};
    double* outsA[1] = {outA};
    double* outsB[1] = {outB};
    rig.op->process(1, ins, 1, outsA, 156, nullptr);
    copy->process(1, ins, 1, outsB, 156, nullptr);
    EXPECT_EQ(copy->getLastPitch(), rig.op->getLastPitch());
    EXPECT_EQ(std::memcmp(outA, outB, sizeof outA), 0);
}

// ---------------------------------------------------------------------------------------
// Stored operators

class PitchTrackerChunks : public OperatorChunksTest<QMOpPitchTracker> {
protected:
    void SetUp() override { registerClass<QMOpPitchTracker>(kClassIdPitchTracker); }
};

TEST_F(PitchTrackerChunks, PrototypeIsRegistered)
{
    QMOperator* prototype = attributes.findPrototype(kClassIdPitchTracker);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), kClassIdPitchTracker);
    EXPECT_STREQ(prototype->getShortName(), "Pitch Tracker");
}

TEST_F(PitchTrackerChunks, WrittenOperatorComesBackTheSame)
{
    QMOpPitchTracker source(&attributes);
    // Weight and value belong to the input port, not to the parameters, so they must survive
    // although the "attr" chunk is empty.
    source.setInputWeight(0, 0.25);
    source.setInputValue(0, 7);
    Chunk written;
    source.writeRiff(written);
    ASSERT_TRUE(written);
    EXPECT_EQ(chunkData(written->findChild(QMOperator::kAttrChunkId)), Bytes());

    std::unique_ptr<QMOpPitchTracker> loaded = roundTrip(source);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getInputWeight(0), 0.25);
    EXPECT_EQ(loaded->getInputValue(0), 7);

    // Bytes in "attr" mean nothing to a class without parameters.
    std::unique_ptr<QMOpPitchTracker> withBytes = create(storedOperator(kClassIdPitchTracker, int32Bytes({1, 2, 3})));
    ASSERT_NE(withBytes, nullptr);
    EXPECT_EQ(withBytes->getParameterBlockSize(), 0);
}

// ---------------------------------------------------------------------------------------
// The audio-thread calls never touch the heap

TEST(PitchTrackerRealTime, AudioThreadCallsNeverAllocate)
{
    // Without counting, a result of zero heap calls would prove nothing, so the test is skipped
    // rather than passed.
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    Rig rig;
    // Starts after the rig is built, since construction may allocate. Counting across all threads
    // also catches an allocation handed to another thread.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    rig.feedSine(1000.0);
    rig.feedSine(1000.0, 0.8, 100);
    // The frame holds 100 samples here, so this block completes it with 156 and runs past its end.
    rig.feedSine(1000.0, 0.8, 300);
    rig.feedConstant(0.0);
    rig.op->applyParameters(nullptr);
    rig.op->reset();
    rig.op->setActive(true);
    rig.feedSine(3000.0);
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
}

} // namespace
