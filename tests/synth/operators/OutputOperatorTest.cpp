// The output operator: its names and parameter table, ports and channel groups, the encoded
// parameter block and its folding, the rise and release envelope, the volume, the pan
// groups through the shared mixer, the per-channel compressors, the voice's life from note
// to retirement and reuse, stored chunks of every version, copies, and the promise that the
// audio-thread calls never touch the heap.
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
#include "dsp/QMCompressor.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpOutput.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/PatchRig.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Matches the 256 in the ramp arithmetic below: one block advances the level by 256 / (seconds *
// rate), so a test that renders other frame counts cannot use these step figures.
constexpr int kFrames = 256;
constexpr double kRate = 44100.0;
// The largest signed 32-bit value. An encoded 0x7FFFFFFF divides to exactly 1 and decodes to start
// plus span; anything above it, or below zero, leaves the range and has to be folded.
constexpr double kScale = 2147483647.0;
const double kTwoPi = 6.283185307179586;

// The ranges as the parameter table gives them: start and span.
const double kTimeStart = (double)0.05f;
// Start plus span comes to about 9.99999981, not 10. The real setter checks against that sum,
// while folding of stored times works up to 10.0, so the two paths treat 10.0 differently.
const double kTimeSpan = (double)9.95f;
const double kVolumeStart = 0.0010000000474974513;
// Added to the volume start, this rounds to exactly 1.0 in double precision, which is what lets
// the tests compare a full-scale volume with 1.0 without a tolerance.
const double kVolumeSpan = 0.9989999999525025;
const double kRollOffSpan = 4.0;
const double kThresholdStart = 0.1f;
const double kThresholdSpan = 0.8900000095367432;

// Takes n as a double so that callers can pass the same 32 bits read as signed or as unsigned. No
// folding happens here: an n outside 0 to kScale gives a value outside the range, and the caller
// adds or subtracts one span.
double decoded(double n, double start, double span)
{
    return n / kScale * span + start;
}

// Folding of a value less than one period outside [lo, hi].
double foldedOnce(double x, double lo, double hi)
{
    // With lo 0.05 and hi 10, an x of 0 lies 0.05 below and comes back as 9.95; an x of 12 lies 2
    // above and comes back as 2.05. Values on either end are kept, and a NaN passes through since
    // both comparisons fail.
    if (x < lo)
        return hi - (lo - x);
    if (x > hi)
        return lo + (x - hi);
    return x;
}

// The mixer's pan law: the square root quantised to a table of 4096 steps.
double panRoot(double v)
{
    // For v = 0.8 the scaled value 3276.8 is cut to index 3276, giving about 0.89432. A v of 1.0
    // would reach index 4096 and is held at 4095, so a hard pan gives about 0.99988 rather than 1.
    // Expected values must go through this function, as a plain square root misses the 1e-12
    // tolerance.
    const double scaled = std::fabs(v) * 4096.0;
    const int index = std::min(4095, static_cast<int>(scaled));
    return std::sqrt(index / 4096.0);
}

// Returns a copy, so a block taken before a change can still be compared after it. Copying bytes
// also avoids assuming that the returned pointer has the struct's type.
QMOutputParameterBlock blockOf(QMOpOutput& op)
{
    QMOutputParameterBlock block;
    std::memcpy(&block, op.getParameterBlock(), sizeof block);
    return block;
}

// An empty range gives 0. A NaN sample never replaces the running peak, because std::max keeps its
// first argument when the comparison is false, so this cannot be used to detect NaN output.
double peakOf(const double* samples, int count)
{
    double peak = 0.0;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// An output operator with its input and output blocks, as a voice hands them over.
struct Rig : OperatorRig<QMOpOutput, QMOperator::kMaxInputPorts, QMOpOutput::kMaxChannels, kFrames> {
    // The channel count is set through the configure callback because the base builds the operator
    // inside its own constructor; setting it afterwards would come too late for anything the
    // operator reads while being built.
    explicit Rig(int32_t outputChannels = 2)
        : OperatorRig(kRate,
                      [outputChannels](QMRenderEngineAttributes& a) { a.setOutputChannelCount(outputChannels); }),
          channels(outputChannels)
    {
    }

    // One block: the caller's outputs zeroed first, as the voice does.
    void runBlock(int frames = kFrames) { render(frames, 0.0, op->getPortCount(QMNetNode::kInputPort), channels); }

    // Handed to process as the output count on each block. A rig that renders must not ask for
    // more channels than it has output pointers; the activation test builds one with 12 but
    // renders nothing with it.
    int32_t channels;
};

// ---------------------------------------------------------------------------------------
// Names, descriptions and the parameter table

TEST(OutputOperatorNames, ClassAnswersItsNamesAndCounts)
{
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    // Five inputs are the mono input plus one group of four. The 40 bytes are two 8-byte times,
    // five 4-byte integers, one flag byte and three bytes of padding.
    expectClassFacts(op, {"QMOpOutput", "Output",
                          "A signal output for a patch.  Signal directed to this operator is what will be mixed and "
                          "heard/seen.",
                          0xB30006, 5, 0, 5, 40});
    EXPECT_TRUE(op.canChangePortCount(QMNetNode::kInputPort));
    EXPECT_FALSE(op.canChangePortCount(QMNetNode::kOutputPort));
    EXPECT_FALSE(op.isFinished()) << "an operator that was never released is never finished";
}

TEST(OutputOperatorNames, ParameterTableIsExact)
{
    // The start and extent are compared with EXPECT_EQ, so rows need the full double value. For
    // the times that is the single-precision 0.05 and 9.95 widened to double, not the decimal
    // literals.
    struct Row {
        const char* name;
        const char* description;
        double start;
        double extent;
    };
    const Row rows[] = {
        {"Rise time in seconds", "The time in seconds for this output to rise to full volume.", 0.05000000074505806,
         9.949999809265137},
        {"Release time in seconds", "The time in seconds for this output to decay to zero.", 0.05000000074505806,
         9.949999809265137},
        {"Pre-compressed volume", "Volume scaling factor before compression and mixdown.", 0.0010000000474974513,
         0.9989999999525025},
        {"Compressor Roll-off", "Length of time for peak ducking to smooth out.", 0.0, 4.0},
        {"Compressor threshold", "Threshold at which compression becomes active.", 0.10000000149011612,
         0.8900000095367432},
    };
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    for (int32_t index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        const Row& row = rows[index];
        EXPECT_STREQ(op.getParameterName(index), row.name);
        EXPECT_STREQ(op.getParameterDescription(index), row.description);
        EXPECT_EQ(op.getParameterType(index), kParameterReal);
        EXPECT_EQ(op.getRealRange(index).start, row.start);
        EXPECT_EQ(op.getRealRange(index).extent, row.extent);
        // A start of -1 with extent 0 is the answer for a parameter that has no integer range. The
        // same pair comes back for indices outside the table, so it does not tell the two cases
        // apart; the parameter type does.
        EXPECT_EQ(op.getIntegerRange(index).start, -1);
        EXPECT_EQ(op.getIntegerRange(index).extent, 0);
        EXPECT_EQ(op.getIntegerParameter(index), 0);
        EXPECT_FALSE(op.getBoolParameter(index));
        EXPECT_FALSE(op.hasReferenceValue(index));
    }
    // One below the first index, one past the last, and one far past it. Each getter has to answer
    // with its empty value instead of indexing its table.
    for (int32_t index : {-1, 5, 99}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.getParameterName(index), nullptr);
        EXPECT_EQ(op.getParameterDescription(index), nullptr);
        EXPECT_EQ(op.getParameterType(index), kParameterNone);
        EXPECT_EQ(op.getRealRange(index).start, 0.0);
        EXPECT_EQ(op.getRealRange(index).extent, 0.0);
        EXPECT_EQ(op.getIntegerRange(index).start, -1);
        EXPECT_EQ(op.getIntegerRange(index).extent, 0);
        EXPECT_EQ(op.getRealParameter(index), 0.0);
    }
}

// ---------------------------------------------------------------------------------------
// Ports and channel groups

TEST(OutputOperatorPorts, NamesFollowTheChannelGroups)
{
    struct Row {
        int32_t inputs; // set through setPortCount first
        int32_t kind;
        int32_t index;
        const char* expected; // null: an empty pointer
    };
    // For an input index i above 0, (i - 1) / 4 is the group and (i - 1) % 4 the place in it: 0
    // the panned mix, 1 the pan position, 2 and 3 the names ending in Unused. Index 10 gives group
    // 2, place 1, hence "CH 2 Left-Right Pan Pos". An index at or past the present input count has
    // no name even if a larger operator would have one.
    const Row rows[] = {
        {5, 1, 0, "Mono Mix Input"},
        {5, 1, 1, "CH 0 Panned Mix Input"},
        {5, 1, 2, "CH 0 Left-Right Pan Pos"},
        {5, 1, 3, "CH 0 Unused"},
        {5, 1, 4, "CH 0 Unused"},
        {5, 1, 5, nullptr},
        {5, 1, -1, nullptr},
        {5, 2, 0, nullptr},
        {5, 3, 0, nullptr},
        {9, 1, 5, "CH 1 Panned Mix Input"},
        {9, 1, 6, "CH 1 Left-Right Pan Pos"},
        {9, 1, 8, "CH 1 Unused"},
        {9, 1, 9, nullptr},
        {13, 1, 9, "CH 2 Panned Mix Input"},
        {13, 1, 10, "CH 2 Left-Right Pan Pos"},
        {13, 1, 13, nullptr},
        {1, 1, 0, "Mono Mix Input"},
        {1, 1, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.inputs) + " inputs, kind " + std::to_string(row.kind) + ", index "
                     + std::to_string(row.index));
        QMRenderEngineAttributes attributes;
        QMOpOutput op(&attributes);
        // A new operator already has 5 inputs, and setPortCount answers false when asked for the
        // present count, so calling it for these rows would fail the assertion.
        if (row.inputs != 5) {
            ASSERT_TRUE(op.setPortCount(QMNetNode::kInputPort, row.inputs));
        }
        const QMSmartPtr<QMString> name = op.getPortName(row.kind, row.index);
        EXPECT_EQ(nameOf(name), row.expected != nullptr ? std::string(row.expected) : std::string("<null>"));
    }
}

TEST(OutputOperatorPorts, InputCountMovesInWholeGroups)
{
    // Each row's outcome depends on the rows before it. The count 9 is refused only because the
    // row above has just led to 9, so inserting or moving a row means working out the following
    // ones again.
    struct Step {
        int32_t kind;
        int32_t count;
        bool accepted;
        int32_t inputsAfter;
        int32_t groupsAfter;
    };
    // Applied in order to one operator that starts with 5 inputs and one group.
    const Step steps[] = {
        {1, 6, true, 9, 2},   // raised to the next 1 + 4k
        {1, 9, false, 9, 2},  // the present count
        {1, 13, true, 13, 3},
        {1, 14, false, 13, 3}, // 17 is not below 16
        {1, 16, false, 13, 3},
        {1, 40, false, 13, 3},
        {2, 3, false, 13, 3},  // outputs are fixed
        {0, 5, false, 13, 3},
        {1, 2, true, 5, 1},
        {1, 0, true, 1, 0},
        {1, -7, true, 1, 0}, // not the present count, but raised to it
        {1, 4, true, 5, 1},
    };
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    // Marks the mono input with values that differ from the defaults 1.0 and -1. The steps shrink
    // the operator to a single input and grow it again, and the mark must still be there at the
    // end.
    op.setInputWeight(0, 0.5);
    op.setInputValue(0, 3);
    for (const Step& step : steps) {
        SCOPED_TRACE("kind " + std::to_string(step.kind) + ", count " + std::to_string(step.count));
        EXPECT_EQ(op.setPortCount(step.kind, step.count), step.accepted);
        EXPECT_EQ(op.getPortCount(QMNetNode::kInputPort), step.inputsAfter);
        EXPECT_EQ(op.getPortCount(QMNetNode::kOutputPort), 0);
        // The group count in the parameter block has to move together with the ports, as (inputs -
        // 1) / 4. If they drifted apart, a written block would restore a different number of
        // inputs.
        EXPECT_EQ(blockOf(op).channels, step.groupsAfter);
        EXPECT_TRUE(op.canChangePortCount(QMNetNode::kInputPort));
    }
    // The mono input kept its settings; inputs that came back are new ones.
    EXPECT_EQ(op.getInputWeight(0), 0.5);
    EXPECT_EQ(op.getInputValue(0), 3);
    for (int32_t input = 1; input < 5; ++input) {
        EXPECT_EQ(op.getInputWeight(input), 1.0);
        EXPECT_EQ(op.getInputValue(input), -1);
    }
}

TEST(OutputOperatorPorts, StoredGroupCountSetsTheInputs)
{
    struct Row {
        int32_t stored;
        int32_t groups; // wrapInteger(stored, 0, 3): period 3
    };
    // Values from 0 to 3 are kept. Outside that, 4 and 5 drop by 3 to 1 and 2, and -1 rises by 3
    // to 2. A stored -3 lands on the upper end 3, not on 0, although both are a whole number of
    // periods away.
    const Row rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 2}, {-1, 2}, {-3, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        QMRenderEngineAttributes attributes;
        QMOpOutput op(&attributes);
        QMOutputParameterBlock block = QMOpOutput::defaultBlock();
        block.channels = row.stored;
        op.applyParameters(&block);
        EXPECT_EQ(blockOf(op).channels, row.groups);
        // The inputs follow the folded count, not the stored one: a stored 5 becomes 2 groups and
        // therefore 9 inputs.
        EXPECT_EQ(op.getPortCount(QMNetNode::kInputPort), 4 * row.groups + 1);
    }
}

// ---------------------------------------------------------------------------------------
// The parameter block: defaults, encoding and folding

TEST(OutputOperatorBlock, DefaultBlockFoldsVolumeAndThreshold)
{
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    const QMOutputParameterBlock block = blockOf(op);
    EXPECT_EQ(block.riseTime, kTimeStart);
    EXPECT_EQ(block.releaseTime, kTimeStart);
    EXPECT_EQ(block.channels, 1);
    EXPECT_EQ(block.reserved, -1);
    EXPECT_EQ(block.flag, 1);
    // The padding must be zero because many tests compare whole blocks byte by byte; stray padding
    // bytes would make equal settings look different.
    EXPECT_EQ(block.padding[0] | block.padding[1] | block.padding[2], 0);

    // Volume -1 reads just below its start and folds one period up, to just below 1.0.
    const double volume = decoded(-1.0, kVolumeStart, kVolumeSpan) + kVolumeSpan;
    EXPECT_NEAR(op.getVolume(), volume, 1e-15);
    EXPECT_NEAR(op.getVolume(), 0.9999999995, 1e-10);
    // The folded volume is written back into the block, cut toward zero when encoded. It ends up
    // close to the top of the scale, and a later application finds a number already in range and
    // does not fold it again.
    EXPECT_EQ(block.volume, static_cast<int32_t>(std::trunc((volume - kVolumeStart) * kScale / kVolumeSpan)));

    // Threshold 0xB3333300 reads as 1.346 and folds down to 0.456.
    const double raw = decoded(static_cast<double>(0xB3333300u), kThresholdStart, kThresholdSpan);
    // The 32 bits are read as unsigned, so the quotient is about 1.4 and the decoded value 0.1 +
    // 1.4 * 0.89. Reading them as signed would give a negative quotient and a different folded
    // threshold.
    EXPECT_NEAR(raw, 1.346, 1e-6);
    const double threshold = raw - kThresholdSpan;
    EXPECT_NEAR(op.getThreshold(), threshold, 1e-12);
    EXPECT_NEAR(op.getThreshold(), 0.456, 1e-6);

    EXPECT_GE(op.getRollOff(), 0.0);
    EXPECT_LE(op.getRollOff(), 4.0);
    EXPECT_NEAR(op.getRealParameter(3), op.getRollOff(), 1e-9);
    EXPECT_EQ(op.getRealParameter(0), kTimeStart);
    EXPECT_EQ(op.getRealParameter(1), kTimeStart);
    EXPECT_NEAR(op.getRealParameter(2), volume, 1e-9);
    EXPECT_NEAR(op.getRealParameter(4), threshold, 1e-9);
}

TEST(OutputOperatorBlock, EncodedValuesDecodeAcrossTheirRanges)
{
    // The volume is signed while roll-off and threshold are unsigned, as in the block itself. The
    // same bit pattern above 0x7FFFFFFF therefore folds up from below as a volume but down from
    // above as a roll-off or threshold.
    struct Row {
        const char* name;
        int32_t volume;
        uint32_t rollOff;
        uint32_t threshold;
        double expectedVolume;
        double expectedRollOff;
        double expectedThreshold;
    };
    // In the last row 0xA0000000 is about 1.25 of full scale. The roll-off decodes to 5.0 and
    // folds to 1.0; the threshold decodes to 1.2125 and folds to 0.3225. In the row of halves the
    // integer is just under half the scale, so the roll-off is a hair below 2.
    const Row rows[] = {
        {"full scale", 0x7FFFFFFF, 0x7FFFFFFFu, 0x7FFFFFFFu, 1.0, 4.0, kThresholdStart + kThresholdSpan},
        {"zero", 0, 0, 0, kVolumeStart, 0.0, kThresholdStart},
        {"converted defaults", 0x7FFFFFFF, 0x79999980u, 0x59999980u, 1.0,
         decoded(static_cast<double>(0x79999980u), 0.0, kRollOffSpan),
         decoded(static_cast<double>(0x59999980u), kThresholdStart, kThresholdSpan)},
        {"halves", 0x3FFFFFFF, 0x3FFFFFFFu, 0x3FFFFFFFu, decoded(0x3FFFFFFF, kVolumeStart, kVolumeSpan),
         decoded(0x3FFFFFFF, 0.0, kRollOffSpan), decoded(0x3FFFFFFF, kThresholdStart, kThresholdSpan)},
        // Unsigned reads beyond 2^31 fold down by one span.
        {"beyond full scale", 0x7FFFFFFF, 0xA0000000u, 0xA0000000u, 1.0,
         decoded(static_cast<double>(0xA0000000u), 0.0, kRollOffSpan) - kRollOffSpan,
         decoded(static_cast<double>(0xA0000000u), kThresholdStart, kThresholdSpan) - kThresholdSpan},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMRenderEngineAttributes attributes;
        QMOpOutput op(&attributes);
        QMOutputParameterBlock block = QMOpOutput::defaultBlock();
        block.volume = row.volume;
        block.rollOff = row.rollOff;
        block.threshold = row.threshold;
        op.applyParameters(&block);
        EXPECT_NEAR(op.getVolume(), row.expectedVolume, 1e-12);
        EXPECT_NEAR(op.getRollOff(), row.expectedRollOff, 1e-12);
        EXPECT_NEAR(op.getThreshold(), row.expectedThreshold, 1e-12);
        // The parameter getter gets a looser limit than the run values above. One encoding step is
        // about 4.7e-10 for the volume and 1.9e-9 for the roll-off, whose span is 4, which is why
        // the roll-off is allowed 1e-8.
        EXPECT_NEAR(op.getRealParameter(2), row.expectedVolume, 1e-9);
        EXPECT_NEAR(op.getRealParameter(3), row.expectedRollOff, 1e-8);
        EXPECT_NEAR(op.getRealParameter(4), row.expectedThreshold, 1e-9);
    }
    // The single case the edge list names: 0x7FFFFFFF is exactly full volume.
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    QMOutputParameterBlock block = QMOpOutput::defaultBlock();
    block.volume = 0x7FFFFFFF;
    op.applyParameters(&block);
    EXPECT_EQ(op.getVolume(), 1.0);
}

TEST(OutputOperatorBlock, ApplyingABlockAgainChangesNothing)
{
    // Every encoding across the three ranges, stepped coarsely, and a few set through the
    // setter: once applied, a block applied again (as every load, copy and edit does)
    // keeps its bytes.
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    // The counter has to be 64 bits wide: a 32-bit one would wrap past 0xFFFFFFFF and the
    // condition would stay true for good. The stride is 3 less than 2^20, so the low bits change
    // from step to step while the loop needs only about 4100 rounds.
    for (int64_t n = 0; n <= 0xFFFFFFFFLL; n += 1048573) {
        SCOPED_TRACE(n);
        QMOutputParameterBlock block = QMOpOutput::defaultBlock();
        // Going through uint32_t keeps the bit pattern, so the upper half of the sweep arrives as
        // negative volumes, the values that must be folded up.
        block.volume = static_cast<int32_t>(static_cast<uint32_t>(n));
        block.rollOff = static_cast<uint32_t>(n);
        // Runs against the other two: at n = 0 the threshold is 0xFFFFFFFF while volume and
        // roll-off are 0. In most rounds at least one field needs folding while another does not.
        block.threshold = static_cast<uint32_t>(0xFFFFFFFFLL - n);
        op.applyParameters(&block);
        const Bytes once = blockBytes(op);
        // The operator is handed a pointer to its own block, so applyParameters must cope with
        // source and destination being the same memory. Clearing the block before reading it would
        // lose the settings here.
        for (int again = 0; again < 3; ++again)
            op.applyParameters(op.getParameterBlock());
        ASSERT_EQ(blockBytes(op), once);
        if (n <= 0x7FFFFFFF) {
            // Stored numbers inside the range are kept exactly.
            ASSERT_EQ(blockOf(op).volume, static_cast<int32_t>(n));
            ASSERT_EQ(blockOf(op).rollOff, static_cast<uint32_t>(n));
        }
    }
    // Each value plus 0.1 still lies inside the threshold's range, so both setters below accept
    // it. The largest is 0.77, giving a threshold of 0.87.
    for (double volume : {0.25, 0.3, 0.5, 0.77, 0.123456}) {
        SCOPED_TRACE(volume);
        ASSERT_EQ(op.setRealParameter(2, volume), kStatusDone);
        ASSERT_EQ(op.setRealParameter(4, volume + 0.1), kStatusDone);
        const Bytes set = blockBytes(op);
        for (int again = 0; again < 100; ++again)
            op.applyParameters(op.getParameterBlock());
        EXPECT_EQ(blockBytes(op), set);
        // Encoding cuts toward zero, so the volume read back may be below the one asked for but
        // not above it, and by less than one step of about 4.7e-10. A hundred repeated
        // applications must not let that loss add up.
        EXPECT_LE(op.getVolume(), volume);
        EXPECT_GT(op.getVolume(), volume - kVolumeSpan / kScale);
    }
}

TEST(OutputOperatorBlock, StoredTimesFoldIntoTheirRange)
{
    struct Row {
        double stored;
        double expected;
    };
    // Slightly above the setter's limit of about 9.99999981. A stored 10.0 is thus kept as it is,
    // whereas setRealParameter refuses the same number.
    const double hi = 10.0;
    const Row rows[] = {
        {kTimeStart, kTimeStart},
        {1.0, 1.0},
        {10.0, 10.0},
        {0.0, foldedOnce(0.0, kTimeStart, hi)},
        {12.0, foldedOnce(12.0, kTimeStart, hi)},
        {-1.0, foldedOnce(-1.0, kTimeStart, hi)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        QMRenderEngineAttributes attributes;
        QMOpOutput op(&attributes);
        QMOutputParameterBlock block = QMOpOutput::defaultBlock();
        block.riseTime = row.stored;
        block.releaseTime = row.stored;
        // The rows outside the range come out as 9.95 for 0.0, 2.05 for 12.0 and 8.95 for -1.0,
        // each to within the small excess of the single-precision start over 0.05.
        op.applyParameters(&block);
        EXPECT_NEAR(op.getRealParameter(0), row.expected, 1e-12);
        EXPECT_NEAR(op.getRealParameter(1), row.expected, 1e-12);
        EXPECT_GE(op.getRealParameter(0), kTimeStart);
        EXPECT_LE(op.getRealParameter(0), hi);
    }
    // NaN from a file is folded to the range's start rather than kept.
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    QMOutputParameterBlock block = QMOpOutput::defaultBlock();
    block.riseTime = kNaN;
    op.applyParameters(&block);
    // Kept out of the table because foldedOnce would return the NaN unchanged: it is neither below
    // the range nor above it by comparison. The operator needs a separate rule for it.
    EXPECT_EQ(op.getRealParameter(0), kTimeStart);
}

TEST(OutputOperatorBlock, NullBlockZeroesThenFolds)
{
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    // A null block does not mean the defaults. All fields become 0 and are then folded, which
    // leaves no pan groups, a volume of only 0.001 and times near 9.95 seconds.
    op.applyParameters(nullptr);
    const QMOutputParameterBlock block = blockOf(op);
    EXPECT_EQ(block.channels, 0);
    EXPECT_EQ(op.getPortCount(QMNetNode::kInputPort), 1);
    EXPECT_EQ(block.reserved, 0);
    EXPECT_EQ(block.flag, 0);
    EXPECT_NEAR(block.riseTime, foldedOnce(0.0, kTimeStart, 10.0), 1e-12);
    EXPECT_EQ(op.getVolume(), kVolumeStart);
    EXPECT_EQ(op.getRollOff(), 0.0);
    EXPECT_EQ(op.getThreshold(), kThresholdStart);
}

TEST(OutputOperatorBlock, EvolutionFlagMarksEveryAppliedBlock)
{
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    QMOutputParameterBlock block = QMOpOutput::defaultBlock();
    block.flag = 0;
    // The same block is applied twice, first without and then with the evolution flag set on the
    // operator. Only the second application may turn the stored 0 into 1.
    op.applyParameters(&block);
    EXPECT_EQ(blockOf(op).flag, 0) << "the flag is not read; without the evolution flag it stays as given";
    op.setEvolutionFlag(1);
    op.applyParameters(&block);
    EXPECT_EQ(blockOf(op).flag, 1);
    EXPECT_EQ(blockOf(op).reserved, -1) << "reserved is kept as stored";
}

// ---------------------------------------------------------------------------------------
// Typed setters

TEST(OutputOperatorSetters, RealSetterChecksTheRangeOfItsIndex)
{
    struct Row {
        int32_t index;
        double value;
        int32_t status;
    };
    // The accepted range includes its start and excludes its end: 0.0 is a valid roll-off, 4.0 is
    // not. A volume of exactly 1.0 is refused here although the stored number 0x7FFFFFFF decodes
    // to it, so full volume can only come from a block.
    const Row rows[] = {
        {0, 10.0, kStatusPatchParameterOutOfRange},
        {0, (double)0.05f, kStatusDone},
        {0, 0.05, kStatusPatchParameterOutOfRange}, // the double 0.05 lies below the single-precision start
        {0, kTimeStart + kTimeSpan, kStatusPatchParameterOutOfRange},
        {0, 9.9, kStatusDone},
        {1, 2.5, kStatusDone},
        {1, kNaN, kStatusPatchParameterOutOfRange},
        {2, 0.5, kStatusDone},
        {2, 1.0, kStatusPatchParameterOutOfRange},
        {2, 0.0, kStatusPatchParameterOutOfRange},
        {3, 0.0, kStatusDone},
        {3, 3.5, kStatusDone},
        {3, 4.0, kStatusPatchParameterOutOfRange},
        {4, 0.8, kStatusDone},
        {4, 0.05, kStatusPatchParameterOutOfRange},
        {5, 0.0, kStatusPatchParameterOutOfRange},
        {-1, 0.5, kStatusPatchParameterOutOfRange},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("index " + std::to_string(row.index) + ", value " + std::to_string(row.value));
        QMRenderEngineAttributes attributes;
        QMOpOutput op(&attributes);
        const Bytes before = blockBytes(op);
        const double volumeBefore = op.getVolume();
        EXPECT_EQ(op.setRealParameter(row.index, row.value), row.status);
        // A refused value must leave both the stored block and the value used for rendering as
        // they were; checking the block alone would miss a setter that changes the run value
        // first.
        if (row.status != kStatusDone) {
            EXPECT_EQ(blockBytes(op), before);
            EXPECT_EQ(op.getVolume(), volumeBefore);
            continue;
        }
        // Times are stored as given; the encoded ones read back within one encoding step.
        const double step = op.getRealRange(row.index).extent / kScale;
        // A tolerance of 0.0 makes this an exact comparison for the two times, which are kept as
        // doubles. The encoded parameters may be off by the cut to an integer, so two steps are
        // allowed.
        EXPECT_NEAR(op.getRealParameter(row.index), row.value, row.index < 2 ? 0.0 : 2 * step);
    }
    // Pins the number itself, since the other checks use only the constant's name and would still
    // pass if its value changed.
    EXPECT_EQ(kStatusPatchParameterOutOfRange, 24);
}

TEST(OutputOperatorSetters, RealSetterReachesTheRunValues)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    // Activated before the setters run, so that the compressors already exist and each setter has
    // to carry its new value into them. With the opposite order activation alone would explain the
    // results.
    op.setActive(true);
    ASSERT_EQ(op.setRealParameter(2, 0.25), kStatusDone);
    ASSERT_EQ(op.setRealParameter(3, 1.5), kStatusDone);
    ASSERT_EQ(op.setRealParameter(4, 0.6), kStatusDone);
    EXPECT_NEAR(op.getVolume(), 0.25, 1e-9);
    EXPECT_NEAR(op.getRollOff(), 1.5, 1e-8);
    EXPECT_NEAR(op.getThreshold(), 0.6, 1e-9);
    // The running compressors are set up again with the new values.
    ASSERT_EQ(op.getActiveChannelCount(), 2);
    for (int32_t c = 0; c < 2; ++c) {
        const QMCompressor* compressor = op.getCompressor(c);
        ASSERT_NE(compressor, nullptr);
        // Compared exactly: the compressor must be given the decoded run value, not the number the
        // caller passed, which can differ by one encoding step.
        EXPECT_EQ(compressor->getThreshold(), op.getThreshold());
        EXPECT_EQ(compressor->getReleaseSeconds(), op.getRollOff());
        EXPECT_EQ(compressor->getOutputGain(), 1.0);
        EXPECT_EQ(compressor->getSampleRate(), kRate);
        EXPECT_TRUE(compressor->isActive());
    }
}

TEST(OutputOperatorSetters, IntegerAndBoolSettersRefuseAndChangeNothing)
{
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    ASSERT_EQ(op.setRealParameter(2, 0.5), kStatusDone);
    const Bytes before = blockBytes(op);
    const double volume = op.getVolume();
    // Both a changed value and the one the getter already reports, 0 or false, are tried at each
    // index. A setter that accepted a value because nothing would change would fail here.
    for (int32_t index : {-1, 0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.setIntegerParameter(index, 1), kStatusRefused);
        EXPECT_EQ(op.setIntegerParameter(index, 0), kStatusRefused);
        EXPECT_EQ(op.setBoolParameter(index, true), kStatusRefused);
        EXPECT_EQ(op.setBoolParameter(index, false), kStatusRefused);
        EXPECT_EQ(blockBytes(op), before);
        EXPECT_EQ(op.getVolume(), volume);
        EXPECT_EQ(op.getIntegerParameter(index), 0);
        EXPECT_FALSE(op.getBoolParameter(index));
    }
    // The four doubles serve two calls: as a list of two breakpoints, and through their first 8
    // bytes as raw data. All of it must be refused without touching the block.
    const double points[4] = {0.0, 0.0, 1.0, 1.0};
    EXPECT_EQ(op.setOptionParameter(0, 0), kStatusRefused);
    EXPECT_EQ(op.setBreakpointParameter(0, 2, points), kStatusRefused);
    EXPECT_EQ(op.setDataParameter(0, points, 8), kStatusRefused);
    EXPECT_EQ(blockBytes(op), before);
    EXPECT_EQ(kStatusRefused, 17);
}

// ---------------------------------------------------------------------------------------
// Activation

TEST(OutputOperatorActivation, BuildsOneCompressorAndBufferPerChannel)
{
    struct Row {
        int32_t outputChannels;
        int32_t expected;
    };
    // The number of compressors follows the engine's output channels but stops at 8, so 12
    // channels still give 8. Zero channels are a valid setup with nothing built, not an error.
    const Row rows[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {12, 8}, {0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.outputChannels);
        Rig rig(row.outputChannels);
        QMOpOutput& op = *rig.op;
        EXPECT_EQ(op.getActiveChannelCount(), 0);
        op.setActive(true);
        EXPECT_TRUE(op.isActive());
        EXPECT_EQ(op.getActiveChannelCount(), row.expected);
        for (int32_t c = 0; c < row.expected; ++c) {
            ASSERT_NE(op.getCompressor(c), nullptr);
            EXPECT_EQ(op.getCompressor(c)->getThreshold(), op.getThreshold());
            EXPECT_EQ(op.getCompressor(c)->getReleaseSeconds(), op.getRollOff());
        }
        // The index just past the last compressor answers null, so callers can probe for one
        // without asking for the count first.
        EXPECT_EQ(op.getCompressor(row.expected), nullptr);
        op.setActive(true); // again: rebuilt, not added to
        EXPECT_EQ(op.getActiveChannelCount(), row.expected);
        op.setActive(false);
        EXPECT_EQ(op.getActiveChannelCount(), 0);
    }
}

TEST(OutputOperatorActivation, StepsComeFromTheTimesAndTheRate)
{
    struct Row {
        double rate;
        double rise;
        double release;
    };
    const Row rows[] = {{44100.0, (double)0.05f, (double)0.05f}, {48000.0, 1.0, 2.0}, {96000.0, 9.5, 0.25}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        Rig rig;
        // The rate changes after the operator was built and before it is activated. The steps must
        // come from the rate valid at activation, not from the one seen at construction.
        rig.attributes.setRenderSampleRate(row.rate);
        QMOpOutput& op = *rig.op;
        ASSERT_EQ(op.setRealParameter(0, row.rise), kStatusDone);
        ASSERT_EQ(op.setRealParameter(1, row.release), kStatusDone);
        // Leaves a level of 1.0 and one counted release behind, so the zeros checked below can
        // only come from activation clearing the old state.
        op.noteEvent(60, 1.0);
        op.release();
        op.setActive(true);
        // For the second row 256 / (1.0 * 48000) is about 0.00533 per block for the rise, and the
        // release, twice as long, gets half of that. The expression must keep this form, because
        // the comparison is exact.
        EXPECT_EQ(op.getRiseStep(), 256.0 / (row.rise * row.rate));
        EXPECT_EQ(op.getReleaseStep(), 256.0 / (row.release * row.rate));
        EXPECT_EQ(op.getLevel(), 0.0);
        EXPECT_EQ(op.getReleaseCount(), 0);
        EXPECT_FALSE(op.isReleased());
    }
    // About 0.1161 per block for the shortest rise at 44.1 kHz, about 0.0058 for one second.
    EXPECT_NEAR(256.0 / ((double)0.05f * 44100.0), 0.1161, 1e-4);
    EXPECT_NEAR(256.0 / (1.0 * 44100.0), 0.0058, 1e-4);
}

TEST(OutputOperatorActivation, RateWithoutSamplesCompletesRampsInOneBlock)
{
    Rig rig;
    // With a rate of zero the usual formula would divide by zero. The step is 1.0 instead, so a
    // single block takes the level from 0 all the way to 1.
    rig.attributes.setRenderSampleRate(0.0);
    rig.op->setActive(true);
    EXPECT_EQ(rig.op->getRiseStep(), 1.0);
    EXPECT_EQ(rig.op->getReleaseStep(), 1.0);
    rig.runBlock();
    EXPECT_EQ(rig.op->getLevel(), 1.0);
}

TEST(OutputOperatorActivation, BindsPanAndMixInputsToPatchParameters)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    // Gives three groups, whose mix and pan inputs are 1 + 4k and 2 + 4k. The input values set
    // below are indices into the list of control values, with -1 for none.
    ASSERT_TRUE(op.setPortCount(QMNetNode::kInputPort, 13));
    QMControlValue first;
    QMControlValue second;
    QMControlValue third;
    QMVector<QMControlValue*> values;
    values.add(&first);
    values.add(&second);
    values.add(&third);
    op.setInputValue(1, 0);  // group 0 panned mix
    op.setInputValue(2, 1);  // group 0 pan
    op.setInputValue(6, 2);  // group 1 pan
    op.setInputValue(9, 7);  // group 2 panned mix: past the table
    op.setInputValue(10, -1);

    op.setActive(true);
    EXPECT_EQ(op.getMixControl(0).control, nullptr) << "no control values handed over yet";
    // Handing over the list binds nothing by itself: the records are filled in by setActive, which
    // is why it is called a second time. Code that changes the list or the input values has to
    // activate again.
    op.setControlValues(&values);
    op.setActive(true);
    EXPECT_EQ(op.getMixControl(0).control, &first);
    EXPECT_EQ(op.getPanControl(0).control, &second);
    EXPECT_EQ(op.getMixControl(1).control, nullptr);
    EXPECT_EQ(op.getPanControl(1).control, &third);
    // Input 9 asks for entry 7 of a list with three entries. It must end up unbound rather than
    // read past the list.
    EXPECT_EQ(op.getMixControl(2).control, nullptr);
    EXPECT_EQ(op.getPanControl(2).control, nullptr);
    // The operator holds more records than it has groups here; those beyond the third group must
    // stay empty.
    for (int32_t k = 3; k < QMOpOutput::kControlRecords; ++k) {
        EXPECT_EQ(op.getPanControl(k).control, nullptr);
        EXPECT_EQ(op.getMixControl(k).control, nullptr);
    }
    op.setActive(false);
    EXPECT_EQ(op.getMixControl(0).control, nullptr);
    EXPECT_EQ(op.getPanControl(1).control, nullptr);
}

// ---------------------------------------------------------------------------------------
// The level envelope

class OutputEnvelope : public ::testing::Test {
protected:
    // Starts with activation and no note, so a test begins at level 0 with the rise ahead of it.
    // Tests that want full level at once call noteEvent themselves.
    void SetUp() override
    {
        // A quiet mono input: below every threshold, so the compressors pass it at unity
        // gain, 32 samples late.
        rig.fillInput(0, kInput);
        rig.op->setActive(true);
    }

    // The mix the operator should form for a block that ramps the level from a to b.
    double expectedMix(double a, double b, int i) const
    {
        // Sample i has gone i / 256 of the way from a to b, so sample 0 has level a and sample 255
        // stops just short of b. The next block starts at exactly b, which keeps the ramp free of
        // a repeated value or a jump at the border.
        const double volume = rig.op->getVolume();
        return kInput * (volume * a + i * (volume * b - volume * a) / kFrames);
    }

    static constexpr double kInput = 0.1;
    Rig rig;
};

TEST_F(OutputEnvelope, RisesLinearlyToFullLevelAfterActivation)
{
    // About 0.1161. Eight steps reach 0.929 and the ninth would reach 1.045, so the level is held
    // at 1.0 from the ninth block on.
    const double step = 256.0 / ((double)0.05f * kRate);
    double previous = 0.0;
    // Starts as silence because the look-ahead is empty before the first block.
    double previousBlock[kFrames] = {};
    for (int block = 1; block <= 12; ++block) {
        SCOPED_TRACE(block);
        rig.runBlock();
        const double expected = std::min(1.0, previous + step);
        EXPECT_NEAR(rig.op->getLevel(), expected, 1e-12);
        EXPECT_EQ(rig.op->getLevel() == 1.0, block >= 9) << "full level is reached in the ninth block";
        EXPECT_FALSE(rig.op->isFinished());
        // Both channels carry the mono mix, 32 samples late.
        double mix[kFrames];
        for (int i = 0; i < kFrames; ++i)
            mix[i] = expectedMix(previous, expected, i);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kFrames; ++i) {
                // The first 32 output samples belong to the block before: sample 0 shows that
                // block's mix at 224, sample 31 its mix at 255. From sample 32 on the output shows
                // this block's mix from its start.
                const double want = i < 32 ? previousBlock[i + kFrames - 32] : mix[i - 32];
                ASSERT_NEAR(rig.outputs[c][i], want, 1e-12) << "channel " << c << ", sample " << i;
            }
        // Saved only after the comparison, which still needs the older mix for its first 32
        // samples.
        std::copy(mix, mix + kFrames, previousBlock);
        previous = expected;
    }
}

TEST_F(OutputEnvelope, NoteStartsAtFullLevelAndReleaseFallsUntilFinished)
{
    ASSERT_EQ(rig.op->setRealParameter(1, 1.0), kStatusDone);
    // Activation also takes the level back to 0, so the 1.0 read after the note comes from
    // noteEvent jumping to full level and not from a finished rise.
    rig.op->setActive(true);
    rig.op->noteEvent(60, 0.7);
    EXPECT_EQ(rig.op->getLevel(), 1.0);
    for (int block = 0; block < 50; ++block)
        rig.runBlock();
    EXPECT_EQ(rig.op->getLevel(), 1.0);
    EXPECT_FALSE(rig.op->isFinished());

    rig.op->release();
    EXPECT_TRUE(rig.op->isReleased());
    EXPECT_FALSE(rig.op->isFinished()) << "released but still sounding";
    const double step = 256.0 / (1.0 * kRate);
    double level = 1.0;
    int blocks = 0;
    // Follows the operator with the same repeated subtraction instead of multiplying, so rounding
    // builds up in the same way. The level is not held at zero: it ends slightly negative, and the
    // operator counts as finished once the level is zero or less.
    while (level > 0.0) {
        level -= step;
        ++blocks;
        rig.runBlock();
        ASSERT_NEAR(rig.op->getLevel(), level, 1e-12) << "block " << blocks;
        ASSERT_EQ(rig.op->isFinished(), level <= 0.0) << "block " << blocks;
    }
    // The step is about 0.0058, and 1 / step about 172.3, so the 173rd block is the one that
    // crosses zero.
    EXPECT_EQ(blocks, static_cast<int>(std::ceil(1.0 / step)));
    EXPECT_TRUE(rig.op->isFinished());

    // A second release only counts; the level stays where the release ended.
    rig.op->release();
    EXPECT_EQ(rig.op->getReleaseCount(), 2);
    rig.runBlock();
    EXPECT_EQ(rig.op->getLevel(), level);
    EXPECT_TRUE(rig.op->isFinished());
}

TEST_F(OutputEnvelope, FinishedOutputIsSilentNotInverted)
{
    rig.op->noteEvent(60, 1.0);
    rig.runBlock();
    rig.op->release();
    int blocks = 0;
    // The limit keeps an operator that never finishes from hanging the run; the assertion after
    // the loop then reports it.
    while (!rig.op->isFinished() && blocks < 100) {
        rig.runBlock();
        ++blocks;
    }
    ASSERT_TRUE(rig.op->isFinished());
    // With the shortest release nine steps of about 0.1161 take the level from 1 to roughly
    // -0.045. Used directly as a gain, that would turn the signal upside down. The input is
    // positive, so a negative output sample would reveal it.
    ASSERT_LT(rig.op->getLevel(), 0.0) << "the last step overshoots zero";
    // The block where the release ended never went below zero gain.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kFrames; ++i)
            ASSERT_GE(rig.outputs[c][i], 0.0);
    // Once the compressor's look-ahead has drained, a finished operator adds nothing.
    rig.runBlock();
    // The first 32 samples may still carry the end of the previous block's mix, so exact silence
    // is required only after them.
    for (int c = 0; c < 2; ++c)
        for (int i = 32; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[c][i], 0.0) << "channel " << c << ", sample " << i;
}

TEST_F(OutputEnvelope, NeverReleasedIsNeverFinished)
{
    for (int block = 0; block < 20; ++block) {
        EXPECT_FALSE(rig.op->isFinished());
        rig.runBlock();
    }
    // Neither switching the operator off nor restarting it at 0 counts as a release. A level of
    // zero is not enough to be finished; a release must have been counted as well.
    rig.op->setActive(false);
    EXPECT_FALSE(rig.op->isFinished());
    rig.op->restart(0.0);
    EXPECT_FALSE(rig.op->isFinished());
}

TEST_F(OutputEnvelope, ResetEndsTheRelease)
{
    rig.op->noteEvent(60, 1.0);
    rig.op->release();
    // The default release is over after nine blocks, so twenty are enough to have the operator
    // finished before reset is called.
    for (int block = 0; block < 20; ++block)
        rig.runBlock();
    ASSERT_TRUE(rig.op->isFinished());
    rig.op->reset();
    EXPECT_EQ(rig.op->getReleaseCount(), 0);
    EXPECT_FALSE(rig.op->isFinished());
    EXPECT_FALSE(rig.op->isReleased());
}

// The life of a voice from the pool: note on, held, released until finished, retired, and
// taken again for another note, which must sound for as long as it is held.
class VoiceReuse : public ::testing::TestWithParam<bool> {};

TEST_P(VoiceReuse, SecondNoteSoundsUntilReleased)
{
    // When false, nothing but noteEvent stands between the two notes, so it alone has to clear the
    // release count and restore the level. When true, activation has already done so.
    const bool reactivate = GetParam();
    Rig rig;
    QMOpOutput& op = *rig.op;
    // One block holds about two and a half periods of the sine, so a full peak near 0.3 falls in
    // each block. The same buffer is used again and again and the phase jumps at the borders,
    // which does not matter as only peaks are read. The peak stays below the default threshold of
    // about 0.456.
    for (int i = 0; i < kFrames; ++i)
        rig.inputs[0][i] = 0.3 * std::sin(kTwoPi * 440.0 * i / kRate);
    op.setActive(true);

    op.noteEvent(61, 0.8);
    for (int block = 0; block < 20; ++block) {
        rig.runBlock();
        ASSERT_GT(peakOf(rig.outputs[0], kFrames), 0.1) << "first note, block " << block;
    }
    op.release();
    int releaseBlocks = 0;
    while (!op.isFinished()) {
        ASSERT_LT(releaseBlocks, 20) << "the first note never finished";
        rig.runBlock();
        ++releaseBlocks;
    }

    // The voice goes back to the pool and is taken for a new note.
    if (reactivate)
        op.setActive(true);
    // If the release count survived into this note, the level would fall by about 0.1161 per block
    // and the note would die after nine blocks.
    op.noteEvent(65, 0.9);
    EXPECT_FALSE(op.isFinished());
    EXPECT_EQ(op.getLevel(), 1.0);
    for (int block = 0; block < 300; ++block) {
        rig.runBlock();
        ASSERT_EQ(op.getLevel(), 1.0) << "second note, block " << block;
        ASSERT_FALSE(op.isFinished()) << "second note, block " << block;
        if (block > 0) { // the first block still carries the look-ahead of the silent tail
            ASSERT_GT(peakOf(rig.outputs[0], kFrames), 0.25) << "second note, block " << block;
        }
    }
    op.release();
    int secondRelease = 0;
    while (!op.isFinished()) {
        ASSERT_LT(secondRelease, 20) << "the second note never finished";
        rig.runBlock();
        ++secondRelease;
    }
    // An equal length shows that the second release started from the same level and ran with the
    // same step as the first.
    EXPECT_EQ(secondRelease, releaseBlocks);
}

INSTANTIATE_TEST_SUITE_P(OutputOperator, VoiceReuse, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Reactivated") : std::string("NoteOnOnly");
                         });

// The same at the level of a whole voice: a one-voice part plays a note, releases it until
// the voice has finished, and the voice takes the next note (on another key) straight away.
// Nothing but the note reaches the voice in between, so only the output operator itself can
// end the old release; the second note must sound, at full level, for as long as it is held.
TEST(OutputOperatorVoice, SecondNoteOnAFinishedVoiceSoundsAsLongAsHeld)
{
    velmora_patch_test::PatchRig patchRig;
    std::unique_ptr<QMPolyPatch> voice = patchRig.makeVoice();
    // constant 1.0 (0) -> output (1)
    velmora_patch_test::PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdOutput}}, {{0, 0, 1, 0}});
    velmora_patch_test::PatchRig::prepare(*voice, 0);
    velmora_patch_test::BlockRenderer out;

    voice->noteOn(70, 0.9);
    // Overwritten by each block, so what remains is the peak of the twentieth. By then the
    // look-ahead has filled and the value can stand as the steady level for the second note.
    double held = 0.0;
    for (int block = 0; block < 20; ++block)
        held = peakOf(out.renderBlock(*voice).data(), kFrames);
    ASSERT_GT(held, 0.3) << "the first note sounds";
    voice->release();
    int firstRelease = 0;
    while (!voice->isFinished()) {
        ASSERT_LT(firstRelease, 100) << "the first note never finished";
        out.renderBlock(*voice);
        ++firstRelease;
    }

    voice->noteOn(82, 0.9);
    EXPECT_FALSE(voice->isFinished());
    for (int block = 0; block < 300; ++block) { // 1.7 s, many times the release time
        const double peak = peakOf(out.renderBlock(*voice).data(), kFrames);
        ASSERT_FALSE(voice->isFinished()) << "second note, block " << block;
        if (block > 0) { // the first block still carries the look-ahead of the silent tail
            // Held to 1e-12 against the first note although the key differs: the source is a
            // constant, so any leftover release or partial level in the output operator would show
            // directly.
            ASSERT_NEAR(peak, held, 1e-12) << "second note, block " << block;
        }
    }
    voice->release();
    int secondRelease = 0;
    while (!voice->isFinished()) {
        ASSERT_LT(secondRelease, 100) << "the second note never finished";
        out.renderBlock(*voice);
        ++secondRelease;
    }
    EXPECT_EQ(secondRelease, firstRelease);
}

// ---------------------------------------------------------------------------------------
// Mixing: what reaches the caller's channels

TEST(OutputOperatorMix, AddsToTheCallersChannelsAndZeroesItsOwnBuffers)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    op.setActive(true);
    op.noteEvent(60, 1.0);
    const double volume = op.getVolume();

    // Fills the look-ahead with this input at full level, so that the next block is steady from
    // its first sample.
    rig.fillInput(0, 0.2);
    rig.runBlock();
    // Second block: the caller's channels hold earlier data, which must be kept.
    for (int c = 0; c < QMOpOutput::kMaxChannels; ++c)
        std::fill(rig.outputs[c], rig.outputs[c] + kFrames, 0.25);
    // Calls process directly because the rig's runBlock would first set the outputs to zero and
    // wipe the 0.25 this check depends on.
    op.process(op.getPortCount(QMNetNode::kInputPort), rig.inputPointers, 2, rig.outputPointers, kFrames, nullptr);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kFrames; ++i)
            ASSERT_NEAR(rig.outputs[c][i], 0.25 + 0.2 * volume, 1e-12) << "channel " << c << ", sample " << i;
    EXPECT_EQ(rig.outputs[2][0], 0.25) << "channels beyond the count are not touched";

    // A silent block after loud ones: nothing of the earlier mix may linger once the
    // 32-sample look-ahead has passed.
    rig.fillInput(0, 0.0);
    // The rig clears the caller's channels before this block, so whatever appears in them comes
    // from the operator: 32 samples of the older mix, then exact silence. If its own mix buffers
    // were not cleared per block, the 0.2 would still be there.
    rig.runBlock();
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 32; ++i)
            ASSERT_NEAR(rig.outputs[c][i], 0.2 * volume, 1e-12);
        for (int i = 32; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[c][i], 0.0) << "channel " << c << ", sample " << i;
    }
}

TEST(OutputOperatorMix, ShortAndOversizedBlocksStayInsideTheirFrames)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    op.setActive(true);
    op.noteEvent(60, 1.0);
    rig.fillInput(0, 0.2);
    rig.runBlock();

    // 64 frames: only those are added.
    rig.runBlock(64);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 64; ++i)
            ASSERT_NE(rig.outputs[c][i], 0.0);
        // These samples hold the zeros the rig wrote before the call; a write past the given frame
        // count would replace them.
        for (int i = 64; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[c][i], 0.0);
    }
    // More frames than a block: at most one block is mixed, nothing is written past it.
    std::vector<double> left(512, 0.0);
    std::vector<double> right(512, 0.0);
    std::vector<double> input(512, 0.2);
    // Only the mono input is 512 samples long; the rest are the rig's 256-sample buffers. The call
    // below is valid only because the operator reads no more than one block, whatever frame count
    // it is given.
    double* ins[5] = {input.data(), rig.inputs[1], rig.inputs[2], rig.inputs[3], rig.inputs[4]};
    double* outs[2] = {left.data(), right.data()};
    op.process(5, ins, 2, outs, 512, nullptr);
    EXPECT_NE(left[255], 0.0);
    for (int i = kFrames; i < 512; ++i)
        ASSERT_EQ(left[i], 0.0);
    // Nothing to mix into, or no buffers yet: no effect, no fault.
    op.process(5, ins, 0, outs, kFrames, nullptr);
    op.process(5, ins, 2, nullptr, kFrames, nullptr);
    op.process(0, nullptr, 2, outs, kFrames, nullptr);
    // Has its ports but was never activated, so it has no mix buffers or compressors. It must
    // return with the 0.5 in the caller's channels unchanged.
    QMOpOutput inactive(&rig.attributes);
    std::fill(left.begin(), left.end(), 0.5);
    inactive.process(5, ins, 2, outs, kFrames, nullptr);
    for (double sample : left)
        ASSERT_EQ(sample, 0.5);
}

TEST(OutputOperatorMix, PanGroupFollowsTheMixersPanLaw)
{
    struct Row {
        double pan;
    };
    // At 0.0 the right side is silent and the left a little under full, sqrt(4095 / 4096). At 0.5
    // both sides get about 0.7071. At 0.8 the left uses table index 819 and the right 3276.
    const Row rows[] = {{0.0}, {0.25}, {0.5}, {0.8}, {1.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pan);
        Rig rig;
        QMOpOutput& op = *rig.op;
        op.setActive(true);
        op.noteEvent(60, 1.0);
        rig.fillInput(1, 0.1);     // panned mix
        rig.fillInput(2, row.pan); // pan position
        rig.fillInput(3, 1.0);     // spread
        // The mono input stays at the rig's initial zeros. The first block begins with the empty
        // look-ahead; the second carries the steady value from its first sample and is the one
        // compared.
        rig.runBlock();
        rig.runBlock();
        const double volume = op.getVolume();
        const double left = 0.1 * panRoot(1.0 - row.pan) * volume;
        const double right = 0.1 * panRoot(row.pan) * volume;
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_NEAR(rig.outputs[0][i], left, 1e-12) << "sample " << i;
            ASSERT_NEAR(rig.outputs[1][i], right, 1e-12) << "sample " << i;
        }
    }
}

TEST(OutputOperatorMix, PatchParametersScalePanAndGroupGain)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    QMControlValue mixValue;
    QMControlValue panValue;
    QMVector<QMControlValue*> values;
    values.add(&mixValue);
    values.add(&panValue);
    // The list and the input values must be in place before setActive, which binds the records.
    // The flush calls matter too, since writeValue alone does not make a value current.
    op.setControlValues(&values);
    op.setInputValue(1, 0);
    op.setInputValue(2, 1);
    mixValue.writeValue(0.5);
    mixValue.flush();
    panValue.writeValue(0.25);
    panValue.flush();
    op.setActive(true);
    op.noteEvent(60, 1.0);
    rig.fillInput(1, 0.1);
    rig.fillInput(2, 1.0); // the control scales the pan input
    rig.fillInput(3, 1.0);

    // First block: both records ramp from 0 to their values (as the control values store
    // them: scaled to 32-bit integers).
    const double mixLevel = mixValue.getCurrentValue();
    // Read back from the control values instead of using 0.5 and 0.25, because their stored form
    // can differ from the decimals by more than the 1e-12 allowed below.
    const double panScale = panValue.getCurrentValue();
    ASSERT_NEAR(mixLevel, 0.5, 1e-9);
    ASSERT_NEAR(panScale, 0.25, 1e-9);
    rig.runBlock();
    const double volume = op.getVolume();
    std::vector<double> firstLeft(kFrames);
    std::vector<double> firstRight(kFrames);
    // At sample 128 the pan scale is about 0.125 and the group gain about 0.25. That gives some
    // 0.1 * 0.935 * 0.25 = 0.0234 on the left and 0.1 * 0.354 * 0.25 = 0.0088 on the right. The
    // pan law is applied to the ramped scale on each sample, so the output itself is not a
    // straight line.
    for (int i = 0; i < kFrames; ++i) {
        const double scale = 0.0 + i * (panScale - 0.0) / kFrames;
        const double gain = 0.0 + i * (mixLevel * volume - 0.0) / kFrames;
        firstLeft[i] = 0.1 * panRoot(1.0 - scale) * gain;
        firstRight[i] = 0.1 * panRoot(scale) * gain;
    }
    for (int i = 32; i < kFrames; ++i) {
        ASSERT_NEAR(rig.outputs[0][i], firstLeft[i - 32], 1e-12) << "sample " << i;
        ASSERT_NEAR(rig.outputs[1][i], firstRight[i - 32], 1e-12) << "sample " << i;
    }
    // Second block: steady at the values.
    rig.runBlock();
    // Starts at 32 since the samples before still show the end of the ramp from the first block.
    for (int i = 32; i < kFrames; ++i) {
        ASSERT_NEAR(rig.outputs[0][i], 0.1 * panRoot(1.0 - panScale) * mixLevel * volume, 1e-12);
        ASSERT_NEAR(rig.outputs[1][i], 0.1 * panRoot(panScale) * mixLevel * volume, 1e-12);
    }
    // Once a block has run at a constant value, previous and current agree, so the following block
    // has no ramp.
    EXPECT_EQ(op.getPanControl(0).previous, panScale);
    EXPECT_EQ(op.getPanControl(0).current, panScale);
    EXPECT_EQ(op.getMixControl(0).current, mixLevel);

    op.reset();
    EXPECT_EQ(op.getPanControl(0).current, 0.0);
    EXPECT_EQ(op.getMixControl(0).previous, 0.0);
    EXPECT_EQ(op.getPanControl(0).control, &panValue) << "reset keeps the bindings";
}

TEST(OutputOperatorMix, EveryGroupReachesTheMix)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    ASSERT_TRUE(op.setPortCount(QMNetNode::kInputPort, 13));
    op.setActive(true);
    op.noteEvent(60, 1.0);
    // The levels differ, so a group that is dropped, counted twice or panned with another group's
    // position changes a sum. On the left this is about 0.0500 + 0 + 0.0141, on the right 0 +
    // 0.0700 + 0.0141.
    const double pans[3] = {0.0, 1.0, 0.5};
    const double levels[3] = {0.05, 0.07, 0.02};
    for (int k = 0; k < 3; ++k) {
        rig.fillInput(1 + 4 * k, levels[k]);
        rig.fillInput(2 + 4 * k, pans[k]);
        rig.fillInput(3 + 4 * k, 1.0);
    }
    rig.runBlock();
    rig.runBlock();
    const double volume = op.getVolume();
    double left = 0.0;
    double right = 0.0;
    for (int k = 0; k < 3; ++k) {
        left += levels[k] * panRoot(1.0 - pans[k]) * volume;
        right += levels[k] * panRoot(pans[k]) * volume;
    }
    // One sample is enough, as the input is constant and by the second block the look-ahead is
    // full.
    EXPECT_NEAR(rig.outputs[0][100], left, 1e-12);
    EXPECT_NEAR(rig.outputs[1][100], right, 1e-12);
}

TEST(OutputOperatorMix, CompressorDucksALoudChannelOnly)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    ASSERT_EQ(op.setRealParameter(4, 0.8), kStatusDone);
    ASSERT_EQ(op.setRealParameter(3, 0.5), kStatusDone);
    op.setActive(true);
    op.noteEvent(60, 1.0);
    const double volume = op.getVolume();
    const double threshold = op.getThreshold();
    // A quiet mono mix on both channels and a loud group panned hard left.
    rig.fillInput(0, 0.1);
    // Together with the mono input the left mix is about 1.6, twice the threshold of 0.8, while
    // the right stays at 0.1. Compression shared between the channels would pull the right one
    // down as well.
    rig.fillInput(1, 1.5);
    rig.fillInput(2, 0.0);
    rig.fillInput(3, 1.0);

    // A compressor set up as the operator sets up its own, fed the mix the operator forms.
    QMCompressor reference;
    reference.activate(true, kRate);
    reference.setOutputGain(1.0);
    reference.setRelease(op.getRollOff());
    reference.setThreshold(threshold);
    std::vector<double> leftMix(kFrames);
    for (int block = 0; block < 6; ++block) {
        SCOPED_TRACE(block);
        rig.runBlock();
        // Filled again for each block because process works in place and leaves the compressed
        // signal in the buffer. The reference keeps its own state from block to block, so it has
        // to see the same blocks in the same order as the operator.
        for (int i = 0; i < kFrames; ++i)
            leftMix[i] = 0.1 * volume + 1.5 * panRoot(1.0) * volume;
        reference.process(leftMix.data(), kFrames);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_NEAR(rig.outputs[0][i], leftMix[i], 1e-12) << "sample " << i;
            // The right channel carries only the quiet mix and is never ducked.
            if (block > 0 || i >= 32) {
                ASSERT_NEAR(rig.outputs[1][i], 0.1 * volume, 1e-12) << "sample " << i;
            }
        }
    }
    // Settled: a steady peak x comes out as x / (1 - threshold + x).
    const double x = 0.1 * volume + 1.5 * panRoot(1.0) * volume;
    // With x about 1.6 and the threshold at 0.8 this is 1.6 / 1.8, or about 0.889.
    EXPECT_NEAR(rig.outputs[0][200], x / (1.0 - threshold + x), 1e-9);
    EXPECT_LT(rig.outputs[0][200], x);
}

// ---------------------------------------------------------------------------------------
// Stored operators

class OutputChunks : public OperatorChunksTest<QMOpOutput> {
protected:
    // Chunks are turned into operators through the registry of these attributes, so without this
    // registration create would have no factory for the class.
    void SetUp() override { registerClass<QMOpOutput>(kClassIdOutput); }
};

TEST_F(OutputChunks, PrototypeIsADefaultOperator)
{
    QMOperator* prototype = attributes.findPrototype(kClassIdOutput);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), kClassIdOutput);
    EXPECT_STREQ(prototype->getShortName(), "Output");
    EXPECT_EQ(prototype->getPortCount(QMNetNode::kInputPort), 5);
    QMOpOutput fresh(&attributes);
    // The cast relies on the type id check above: the registry returns a base pointer, and
    // blockBytes then compares the prototype with a newly built operator byte for byte.
    EXPECT_EQ(blockBytes(*static_cast<QMOpOutput*>(prototype)), blockBytes(fresh));
}

TEST_F(OutputChunks, WrittenOperatorComesBackTheSame)
{
    QMOpOutput source(&attributes);
    // Must come before the weight and value are set on inputs 5 and 6, which belong to the second
    // group and do not exist on a new operator.
    ASSERT_TRUE(source.setPortCount(QMNetNode::kInputPort, 9));
    ASSERT_EQ(source.setRealParameter(0, 0.75), kStatusDone);
    ASSERT_EQ(source.setRealParameter(1, 3.25), kStatusDone);
    ASSERT_EQ(source.setRealParameter(2, 0.4), kStatusDone);
    ASSERT_EQ(source.setRealParameter(3, 2.2), kStatusDone);
    ASSERT_EQ(source.setRealParameter(4, 0.66), kStatusDone);
    source.setInputWeight(5, 0.125);
    source.setInputValue(6, 4);

    std::unique_ptr<QMOpOutput> loaded = roundTrip(source);
    ASSERT_NE(loaded, nullptr);
    // The run values are not stored as doubles but derived from the encoded integers on loading.
    // They match exactly because an encoded number inside the range is kept as it is.
    EXPECT_EQ(loaded->getVolume(), source.getVolume());
    EXPECT_EQ(loaded->getRollOff(), source.getRollOff());
    EXPECT_EQ(loaded->getThreshold(), source.getThreshold());
    ASSERT_EQ(loaded->getPortCount(QMNetNode::kInputPort), 9);
    EXPECT_EQ(loaded->getInputWeight(5), 0.125);
    EXPECT_EQ(loaded->getInputValue(6), 4);
}

TEST_F(OutputChunks, VersionDecidesHowTheBlockIsRead)
{
    // A current block with recognisable values: 2 groups, times 0.3 / 0.6.
    QMOutputParameterBlock current = QMOpOutput::defaultBlock();
    current.riseTime = 0.3;
    current.releaseTime = 0.6;
    current.channels = 2;
    current.volume = 0x7FFFFFFF;
    Bytes currentBytes(sizeof current);
    std::memcpy(currentBytes.data(), &current, sizeof current);

    // An old 24-byte block: 3 groups at byte 0, time 0.4 at byte 16.
    Bytes oldBytes(24, 0);
    const int32_t oldChannels = 3;
    const double oldTime = 0.4;
    std::memcpy(oldBytes.data(), &oldChannels, 4);
    std::memcpy(oldBytes.data() + 16, &oldTime, 8);
    // Ten bytes hold the group count at byte 0 but end before the time at byte 16, so the
    // conversion must take the one and leave the other at its default.
    Bytes shortOld(oldBytes.begin(), oldBytes.begin() + 10); // channels only

    const Bytes v093 = int32Bytes({0, 9, 3, 0});
    // The fourth number is 9 on purpose of the comparison: it must not lift 0.9.2 to the level of
    // 0.9.3.
    const Bytes v092 = int32Bytes({0, 9, 2, 9});
    const Bytes v100 = int32Bytes({1, 0, 0, 0});
    const Bytes v101 = int32Bytes({1, 0, 1, 0});
    const Bytes v140 = int32Bytes({1, 4, 0, 0});
    // Combining such parts by multiplying and adding in 32 bits would overflow and could make the
    // version look old; the block must still be read as a current one.
    const Bytes huge = int32Bytes({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0});
    const Bytes shortVersion = int32Bytes({0, 9}); // too short to hold a version

    enum Kind { kCurrent, kOld, kDefault };
    struct Row {
        const char* name;
        const Bytes* attr;
        const Bytes* version; // null: no "ver "
        Kind kind;
        int32_t groups;
        double time;
    };
    // The limits lie between neighbouring rows: below 0.9.3 the block is ignored, from 0.9.3 to
    // 1.0.0 it is converted from the old layout, and from 1.0.1 it is taken as current. The 0.9.2
    // row carries perfectly readable old bytes and still has to give the defaults.
    const Row rows[] = {
        {"0.9.3 old block", &oldBytes, &v093, kOld, 3, oldTime},
        {"1.0.0 old block", &oldBytes, &v100, kOld, 3, oldTime},
        {"short old block keeps the default time", &shortOld, &v093, kOld, 3, kTimeStart},
        {"0.9.2 too old to read", &oldBytes, &v092, kDefault, 1, kTimeStart},
        {"1.0.1 current block", &currentBytes, &v101, kCurrent, 2, 0.3},
        {"1.4.0 current block", &currentBytes, &v140, kCurrent, 2, 0.3},
        {"no version reads as 1.4.0", &currentBytes, nullptr, kCurrent, 2, 0.3},
        {"short version reads as 1.4.0", &currentBytes, &shortVersion, kCurrent, 2, 0.3},
        {"huge version does not overflow", &currentBytes, &huge, kCurrent, 2, 0.3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMOpOutput> op = create(storedOperator(kClassIdOutput, *row.attr, row.version));
        ASSERT_NE(op, nullptr);
        const QMOutputParameterBlock block = blockOf(*op);
        EXPECT_EQ(block.channels, row.groups);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), 4 * row.groups + 1);
        EXPECT_EQ(op->getRealParameter(0), row.time);
        switch (row.kind) {
        case kOld:
            // The old layout has a single time, which becomes both the rise and the release.
            EXPECT_EQ(op->getRealParameter(1), row.time);
            EXPECT_EQ(op->getVolume(), 1.0);
            EXPECT_EQ(block.reserved, 0x7FFFFFFF);
            EXPECT_NEAR(op->getRollOff(), decoded(static_cast<double>(0x79999980u), 0.0, kRollOffSpan), 1e-12);
            // The converted roll-off is 0.95 of full scale, so 0.95 * 4 = 3.8. The threshold below
            // is 0.7 of full scale, so 0.1 + 0.7 * 0.89 = 0.723.
            EXPECT_NEAR(op->getRollOff(), 3.8, 1e-7);
            EXPECT_NEAR(op->getThreshold(),
                        decoded(static_cast<double>(0x59999980u), kThresholdStart, kThresholdSpan), 1e-12);
            EXPECT_NEAR(op->getThreshold(), 0.723, 1e-7);
            EXPECT_EQ(block.flag, 1);
            break;
        case kCurrent:
            EXPECT_EQ(op->getRealParameter(1), 0.6);
            EXPECT_EQ(op->getVolume(), 1.0);
            EXPECT_EQ(block.reserved, -1);
            break;
        case kDefault: {
            QMOpOutput fresh(&attributes);
            EXPECT_EQ(blockBytes(*op), blockBytes(fresh));
            break;
        }
        }
    }
}

TEST_F(OutputChunks, ShorterCurrentBlockKeepsTheDefaultTail)
{
    // The genotype translator stores 37 bytes: everything up to the flag.
    QMOutputParameterBlock stored = QMOpOutput::defaultBlock();
    // Each field is moved off its default, so a block that was not read at all would be noticed. A
    // threshold of 0 decodes to the start of its range.
    stored.riseTime = 2.0;
    stored.channels = 3;
    stored.threshold = 0;
    stored.flag = 0;
    Bytes bytes(sizeof stored);
    std::memcpy(bytes.data(), &stored, sizeof stored);
    // Cuts off only the three padding bytes after the flag. The flag is then the last byte
    // present, and its 0 must still replace the default 1.
    bytes.resize(37);
    std::unique_ptr<QMOpOutput> op = create(storedOperator(kClassIdOutput, bytes));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->getRealParameter(0), 2.0);
    EXPECT_EQ(blockOf(*op).channels, 3);
    EXPECT_EQ(op->getThreshold(), kThresholdStart);
    EXPECT_EQ(blockOf(*op).flag, 0);

    // An empty "attr" gives the defaults; a longer one contributes only 40 bytes.
    std::unique_ptr<QMOpOutput> empty = create(storedOperator(kClassIdOutput, Bytes()));
    ASSERT_NE(empty, nullptr);
    QMOpOutput fresh(&attributes);
    EXPECT_EQ(blockBytes(*empty), blockBytes(fresh));
    Bytes longer(sizeof stored);
    std::memcpy(longer.data(), &stored, sizeof stored);
    // The extra bytes follow a complete block, so copying by the chunk's length instead of the
    // block's would write past the operator's 40 bytes.
    longer.insert(longer.end(), 20, 0xEE);
    std::unique_ptr<QMOpOutput> trimmed = create(storedOperator(kClassIdOutput, longer));
    ASSERT_NE(trimmed, nullptr);
    EXPECT_EQ(trimmed->getRealParameter(0), 2.0);
}

TEST(OutputOperatorConversion, OtherOldLayoutReadsTimeAtEightAndGroupsAtSixteen)
{
    QMRenderEngineAttributes attributes;
    QMOpOutput op(&attributes);
    // Compared with the layout converted in the version test, the time and the group count sit at
    // other offsets. Read the other way round, these bytes would give 0 groups, as the first four
    // are zero.
    uint8_t older[24] = {};
    const double time = 1.25;
    const int32_t channels = 2;
    std::memcpy(older + 8, &time, 8);
    std::memcpy(older + 16, &channels, 4);
    op.convertOlderBlock(older);
    EXPECT_EQ(op.getRealParameter(0), time);
    EXPECT_EQ(op.getRealParameter(1), time);
    EXPECT_EQ(blockOf(op).channels, 2);
    EXPECT_EQ(op.getPortCount(QMNetNode::kInputPort), 9);
    EXPECT_EQ(op.getVolume(), 1.0);
    EXPECT_NEAR(op.getRollOff(), 3.8, 1e-7);

    const Bytes before = blockBytes(op);
    // Here null means no change, unlike applyParameters, where a null block zeroes the settings
    // and folds them.
    op.convertOldBlock(nullptr);
    op.convertOlderBlock(nullptr);
    EXPECT_EQ(blockBytes(op), before);
}

// ---------------------------------------------------------------------------------------
// Copies

TEST(OutputOperatorCopy, CopyKeepsSettingsButOwnsItsOwnChannels)
{
    Rig rig;
    QMOpOutput& source = *rig.op;
    ASSERT_EQ(source.setRealParameter(2, 0.3), kStatusDone);
    source.setActive(true);
    source.noteEvent(60, 1.0);
    source.release();
    rig.fillInput(0, 0.1);
    // One block into the release the level is about 0.884, neither 0 nor 1, so the copied level
    // checked below cannot be mistaken for a starting value.
    rig.runBlock();

    std::unique_ptr<QMOperator> cloned(source.clone());
    QMOpOutput* copy = dynamic_cast<QMOpOutput*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), source.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(source));
    EXPECT_EQ(copy->getLevel(), source.getLevel());
    EXPECT_EQ(copy->getReleaseCount(), 1);
    EXPECT_EQ(copy->getRiseStep(), source.getRiseStep());
    EXPECT_EQ(copy->getReleaseStep(), source.getReleaseStep());
    EXPECT_EQ(copy->getVolume(), source.getVolume());
    EXPECT_EQ(copy->getActiveChannelCount(), 0) << "buffers come with the copy's own activation";
    EXPECT_EQ(copy->getPortCount(QMNetNode::kInputPort), 5);

    // Working the copy and dropping it leaves the source's channels intact.
    copy->setActive(true);
    EXPECT_EQ(copy->getActiveChannelCount(), 2);
    EXPECT_NE(copy->getCompressor(0), source.getCompressor(0));
    copy->process(5, rig.inputPointers, 2, rig.outputPointers, kFrames, nullptr);
    // The copy frees its own compressors and buffers here. If it shared them with the source, the
    // next block would work on freed memory.
    cloned.reset();
    rig.runBlock();
    EXPECT_EQ(source.getActiveChannelCount(), 2);
}

// ---------------------------------------------------------------------------------------
// The audio-thread calls never touch the heap

TEST(OutputOperatorRealTime, AudioThreadCallsNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    Rig rig;
    QMOpOutput& op = *rig.op;
    QMControlValue panValue;
    QMVector<QMControlValue*> values;
    values.add(&panValue);
    op.setControlValues(&values);
    op.setInputValue(2, 0);
    op.setActive(true);
    rig.fillInput(0, 0.5);
    rig.fillInput(1, 0.9);
    rig.fillInput(2, 0.3);
    rig.fillInput(3, 1.0);
    // Built before counting starts. Only the calls an audio thread makes may lie between the
    // counter's start and its stop.
    QMOutputParameterBlock threeGroups = QMOpOutput::defaultBlock();
    threeGroups.channels = 3;
    threeGroups.riseTime = 0.2;
    QMOutputParameterBlock noGroups = QMOpOutput::defaultBlock();
    noGroups.channels = 0;

    // Counts heap calls from all threads, so nothing between here and stop may allocate, the test
    // framework included. That is why results are kept in local variables and checked afterwards.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    op.noteEvent(60, 1.0);
    rig.runBlock();
    // Going from 5 to 13 inputs without a heap call means that room for the added inputs must
    // already be there. The later shrink must not free it either, since the groups are brought
    // back once more.
    op.applyParameters(&threeGroups); // grows the inputs to 13
    const int32_t inputsWithThree = op.getPortCount(QMNetNode::kInputPort);
    rig.runBlock();
    op.applyParameters(&noGroups); // and shrinks them to 1
    const int32_t inputsWithNone = op.getPortCount(QMNetNode::kInputPort);
    op.applyParameters(&threeGroups);
    const int32_t status = op.setRealParameter(4, 0.5);
    rig.runBlock();
    op.release();
    rig.runBlock();
    op.restart(1.0);
    op.reset();
    rig.runBlock();
    counter.stop();

    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(inputsWithThree, 13);
    EXPECT_EQ(inputsWithNone, 1);
    EXPECT_EQ(status, kStatusDone);
    EXPECT_EQ(op.getCompressor(0)->getThreshold(), op.getThreshold());

    // The same holds for a copy and for an operator loaded from a chunk.
    std::unique_ptr<QMOperator> copy(op.clone());
    Chunk written;
    op.writeRiff(written);
    // An operator built from a chunk and one made by clone take other routes than a plain
    // construction, so each must have set aside the room for 13 inputs by itself before the second
    // counter starts.
    QMOpOutput loaded(&rig.attributes, written);
    AllocationCounter copyCounter(AllocationCounter::Scope::kAllThreads);
    copy->applyParameters(&noGroups);
    loaded.applyParameters(&noGroups);
    copy->applyParameters(&threeGroups);
    loaded.applyParameters(&threeGroups);
    copyCounter.stop();
    EXPECT_EQ(copyCounter.heapCalls(), 0);
}

// ---------------------------------------------------------------------------------------
// Level taps run after the operator's own work

int tapCalls = 0;
// Begins at a value that a magnitude cannot take, so a tap that never ran cannot pass for a level
// of zero.
double tapLevel = -1.0;

void recordTap(void*, int64_t, uint64_t levelAddress, uint64_t)
{
    ++tapCalls;
    // The third argument carries the address of a double packed into an integer. The value is
    // copied during the call, so nothing here depends on how long that address stays valid.
    tapLevel = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
}

TEST(OutputOperatorTaps, InputLevelTapsAreServed)
{
    Rig rig;
    QMOpOutput& op = *rig.op;
    ASSERT_EQ(op.addLevelListener(QMNetNode::kInputPort, 0, recordTap, nullptr), kStatusDone);
    // The class has no output ports, so even index 0 is out of range for that kind.
    EXPECT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, recordTap, nullptr), kStatusIndexOutOfRange);
    op.setActive(true);
    rig.fillInput(0, -0.4);
    tapCalls = 0;
    rig.runBlock();
    EXPECT_EQ(tapCalls, 1);
    // The tap gives the magnitude of the input, 0.4 for a constant -0.4. No note was played, so
    // the level is still rising from 0 during this block; the tap sees the input before that gain.
    EXPECT_EQ(tapLevel, 0.4);
}

} // namespace
