// The signal shaper operator: its names, ports and breakpoint parameter, the curve rules
// (end points, clamping, merging, one-pair curves, folded counts), the transfer table
// against a breakpoint-mode QMSignalDistorter built from the same points, the drive from
// input 0's patch parameter, the three stored layouts, chunk round trips, copies, and the
// promise that the audio-thread calls never touch the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OperatorTestFixture.h"
#include "dsp/QMSignalDistorter.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpSignalShaper.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// One length serves as the rig's block size and as the size of the expected arrays, so a
// comparison over sizeof expected covers exactly one rendered block.
constexpr int kFrames = 256;
constexpr double kTwoPi = 6.283185307179586;

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// The pairs in use, as the block holds them.
Pairs pairsOf(const QMOpSignalShaper& op)
{
    // The reference is to the operator's own block, so the pairs are copied out; a later setter or
    // applyParameters call cannot change a list a test already holds.
    const QMOpSignalShaper::Parameters& block = op.getParameters();
    Pairs pairs;
    // The second bound keeps the loop inside the sixteen slots of the block even if the count it
    // holds is out of range.
    for (int32_t i = 0; i < block.pairCount && i < 16; ++i)
        pairs.emplace_back(block.pairs[i][0], block.pairs[i][1]);
    return pairs;
}

// Builds a raw block as a stored file might hold it. The count is given apart from the pairs so
// that the two can disagree, for example sixteen pairs with a count of 17 or -1.
QMOpSignalShaper::Parameters blockWith(const Pairs& pairs, int32_t count)
{
    QMOpSignalShaper::Parameters block;
    // Slots without a given pair must read as (0, 0), because a count larger than the list makes
    // the operator look at them.
    std::memset(&block, 0, sizeof block);
    for (size_t i = 0; i < pairs.size() && i < 16; ++i) {
        block.pairs[i][0] = pairs[i].first;
        block.pairs[i][1] = pairs[i].second;
    }
    // The count is stored as given, neither limited nor checked against the list, since the
    // folding under test is the operator's job.
    block.pairCount = count;
    return block;
}

// The table a breakpoint-mode distorter builds from the shaper's own points: the
// reference that the shaper must match entry for entry.
std::unique_ptr<QMSignalDistorter> referenceFor(const QMOpSignalShaper& op)
{
    // The drive is not part of the table, so one reference serves several drives; process() is
    // given the start and end drive on each call.
    std::unique_ptr<QMSignalDistorter> reference(new QMSignalDistorter(1.0, QMSignalDistorter::kBreakpointCurve));
    // The curve is emptied first so that the points inserted below are the whole curve.
    reference->clearCurve();
    const double* points = nullptr;
    // The points come from the shaper and not from the values a test passed in. The shaper keeps
    // them in steps of 1/32767, and a reference built from the unrounded values would differ from
    // it in many table entries.
    const int32_t count = op.getBreakpointParameter(0, &points);
    for (int32_t i = 0; i < count; ++i)
        reference->insertCurvePoint(points[2 * i], points[2 * i + 1]);
    // Activated after the last point is inserted, so that the table the tests compare belongs to
    // the finished curve.
    reference->setActive(true);
    return reference;
}

// One input, one output and blocks of kFrames. The added sine() writes input 0, so any special
// sample such as NaN has to be put in after it.
struct Rig : OperatorRig<QMOpSignalShaper, 1, 1, kFrames> {
    void sine(double amplitude, double cycles = 3.0)
    {
        // The phase runs over the block, so a whole number of cycles fits exactly: with cycles 1.0
        // and amplitude 1.0, sample 64 is the peak 1.0 and sample 192 the trough -1.0.
        for (int i = 0; i < kFrames; ++i)
            inputs[0][i] = amplitude * std::sin(kTwoPi * cycles * i / kFrames);
    }
};

// ---------------------------------------------------------------------------------------
// Names, ports and the parameter

TEST(SignalShaperNames, ClassAnswersItsNamesAndCounts)
{
    QMRenderEngineAttributes attributes;
    QMOpSignalShaper op(&attributes);
    // The last number is the size of the parameter block: sixteen pairs of two 4-byte integers
    // make 128 bytes, and the 4-byte count brings it to 132.
    expectClassFacts(op, {"QMOpSignalShaper", "Signal Shaper", "A signal distortortion curve mapper.", 0xB30008, 1, 1,
                          1, 132});
    EXPECT_FALSE(op.isInputControllable(0));
    EXPECT_EQ(op.getInUse(), 1) << "the table exists from construction on";
}

TEST(SignalShaperNames, PortNamesAndParameterTable)
{
    struct Row {
        int32_t kind;
        int32_t index;
        const char* name;
    };
    // Kind 1 asks for inputs and kind 2 for outputs. A null name marks a port that does not exist:
    // one past the last, index -1, or the unknown kind 3.
    const Row rows[] = {
        {1, 0, "Input (index) Signal"}, {1, 1, nullptr}, {2, 0, "Distorted Output Signal"},
        {2, 1, nullptr},                {3, 0, nullptr}, {1, -1, nullptr},
    };
    QMRenderEngineAttributes attributes;
    QMOpSignalShaper op(&attributes);
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + ", index " + std::to_string(row.index));
        // A missing name is compared as the text "<null>", because a null pointer must not reach a
        // string comparison.
        EXPECT_EQ(nameOf(op.getPortName(row.kind, row.index)), row.name != nullptr ? row.name : "<null>");
    }
    EXPECT_STREQ(op.getParameterName(0), "Breakpoints");
    EXPECT_STREQ(op.getParameterDescription(0), "Segment Breakpoint Editor");
    EXPECT_EQ(op.getParameterType(0), kParameterBreakpoints);
    // The bare number is checked beside the constant, so renumbering the parameter types fails
    // here even though the line above would still pass.
    EXPECT_EQ(op.getParameterType(0), 7);
    EXPECT_EQ(op.getOptionCount(0), 0);
    for (int32_t index : {-1, 1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.getParameterName(index), nullptr);
        EXPECT_EQ(op.getParameterDescription(index), nullptr);
        EXPECT_EQ(op.getParameterType(index), kParameterNone);
        EXPECT_EQ(op.getOptionCount(index), 0);
        // The pointer starts as a non-null address that is never read through. If it started as
        // null, the check below could not tell a getter that writes null from one that leaves the
        // variable alone.
        const double* points = reinterpret_cast<const double*>(&op);
        EXPECT_EQ(op.getBreakpointParameter(index, &points), 0);
        EXPECT_EQ(points, nullptr);
    }
    // A breakpoint parameter has no single value, so the real and integer getters answer zero even
    // for the valid index 0.
    EXPECT_EQ(op.getRealParameter(0), 0.0);
    EXPECT_EQ(op.getIntegerParameter(0), 0);
}

TEST(SignalShaperNames, DefaultBlockIsTheIdentityLine)
{
    QMRenderEngineAttributes attributes;
    QMOpSignalShaper op(&attributes);
    Bytes expected;
    appendLE<int32_t>(expected, 0);
    appendLE<int32_t>(expected, 0);
    appendLE<int32_t>(expected, 32767);
    appendLE<int32_t>(expected, 32767);
    // Two pairs have filled 16 bytes; the other fourteen slots must be zero, and the count then
    // starts at byte 128.
    expected.resize(128, 0);
    appendLE<int32_t>(expected, 2);
    EXPECT_EQ(blockBytes(op), expected);
    const double* points = nullptr;
    ASSERT_EQ(op.getBreakpointParameter(0, &points), 2);
    EXPECT_EQ(points[0], 0.0);
    EXPECT_EQ(points[1], 0.0);
    // Full scale is divided by 32767, not 32768, so the stored 32767 comes back as exactly 1.0.
    EXPECT_EQ(points[2], 1.0);
    EXPECT_EQ(points[3], 1.0);
}

// ---------------------------------------------------------------------------------------
// The curve rules, through the setter and through stored blocks

TEST(SignalShaperCurve, SetterTakesPairsAndForcesTheEnds)
{
    struct Row {
        const char* name;
        // Coordinates alternate x, y, x, y as the setter reads them, so the number of pairs is
        // half the number of values.
        std::vector<double> values;
        Pairs stored;
    };
    std::vector<double> twenty;
    for (int i = 0; i < 20; ++i) {
        // The x values run to 19/19, but the sixteenth pair lies at 15/19. Cutting the list at
        // sixteen therefore leaves a last point short of full scale, which the setter has to move.
        twenty.push_back(i / 19.0);
        twenty.push_back(i % 2 == 0 ? 0.25 : 0.75);
    }
    Pairs firstSixteen;
    for (int i = 0; i < 16; ++i)
        firstSixteen.emplace_back(static_cast<int32_t>(std::trunc(i / 19.0 * 32767)), i % 2 == 0 ? 8191 : 24575);
    // The ends are forced after the cut: the sixteenth pair would be stored at 25868 (15/19 of
    // 32767, rounded down) and moves to 32767. The first is at 0 already.
    firstSixteen.front().first = 0;
    firstSixteen.back().first = 32767;
    // Coordinates are scaled by 32767 and truncated: 0.5 gives 16383.5 and is stored as 16383, 0.9
    // gives 29490. In the first row 0.2 and 0.8 are the outer points, so their x become 0 and
    // 32767 while their y stay. In the last row NaN is stored as 0 and the x of 1e300 as full
    // scale.
    const Row rows[] = {
        {"three pairs", {0.2, 0.0, 0.5, 1.0, 0.8, 0.5}, {{0, 0}, {16383, 32767}, {32767, 16383}}},
        {"twenty pairs keep the first sixteen", twenty, firstSixteen},
        {"out of order pairs are sorted", {0.0, 0.1, 0.75, 0.2, 0.25, 0.9, 1.0, 0.3},
         {{0, 3276}, {8191, 29490}, {24575, 6553}, {32767, 9830}}},
        {"equal x merge, the later y wins", {0.0, 0.0, 0.5, 0.2, 0.5, 0.8, 1.0, 1.0},
         {{0, 0}, {16383, 26213}, {32767, 32767}}},
        {"inner pairs at the ends merge into them", {0.0, 0.5, 0.0, 0.25, 1.0, 0.6, 1.0, 0.9},
         {{0, 8191}, {32767, 29490}}},
        {"out of range coordinates are clamped", {0.3, 1.5, 0.5, -0.5, 1e300, kNaN},
         {{0, 32767}, {16383, 0}, {32767, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMRenderEngineAttributes attributes;
        QMOpSignalShaper op(&attributes);
        const int32_t count = static_cast<int32_t>(row.values.size() / 2);
        ASSERT_EQ(op.setBreakpointParameter(0, count, row.values.data()), kStatusDone);
        EXPECT_EQ(pairsOf(op), row.stored);
        const double* points = nullptr;
        // The getter answers the pairs kept, not the pairs passed: four pairs with two equal x
        // values come back as three.
        ASSERT_EQ(op.getBreakpointParameter(0, &points), static_cast<int32_t>(row.stored.size()));
        for (size_t i = 0; i < row.stored.size(); ++i) {
            // What comes back is the stored integer over 32767 and not the value passed in, so 0.5
            // returns as 16383/32767, about 0.49998. An exact comparison needs the same division.
            EXPECT_EQ(points[2 * i], row.stored[i].first / 32767.0) << i;
            EXPECT_EQ(points[2 * i + 1], row.stored[i].second / 32767.0) << i;
        }
    }
}

// Clamping and masking to 15 bits part ways on these values: 40000 is clamped to 32767 where a
// mask would leave 7232, and -5 is clamped to 0 where a mask would leave 32763.
TEST(SignalShaperCurve, StoredBlocksAreClampedNotMasked)
{
    struct Row {
        const char* name;
        Pairs pairs;
        int32_t count;
        Pairs applied;
    };
    // The x values rise by 2000, so no two pairs merge and the number of applied pairs shows the
    // folded count directly. The last x is 30000, short of full scale.
    Pairs sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.emplace_back(i * 2000, 1000 + i * 1000);
    // Builds what a folded count should leave: the first n pairs, with the last of them moved to
    // full scale. For n = 3 that is (0, 1000), (2000, 2000), (32767, 3000). It needs n between 1
    // and 16.
    auto leading = [&sixteen](int n) {
        Pairs result(sixteen.begin(), sixteen.begin() + n);
        result.back().first = 32767;
        return result;
    };
    // Counts outside the range move by 14, the distance from 2 to 16, until they fit: 17 - 14 = 3,
    // 20 - 14 = 6, 0 + 14 = 14 and -1 + 14 = 13. A count of 1 is not folded;
    // OnePairIsALevelLineThroughIt covers it.
    const Row rows[] = {
        {"coordinates beyond full scale and below 0", {{0, 40000}, {16384, -5}, {32767, 70000}}, 3,
         {{0, 32767}, {16384, 0}, {32767, 32767}}},
        {"extreme integers", {{5, INT32_MIN}, {INT32_MAX, INT32_MAX}}, 2, {{0, 0}, {32767, 32767}}},
        {"first x is forced to 0, last to full scale", {{9000, 100}, {20000, 200}, {25000, 300}}, 3,
         {{0, 100}, {20000, 200}, {32767, 300}}},
        {"count 16", sixteen, 16, leading(16)},
        {"count 17 folds to 3", sixteen, 17, leading(3)},
        {"count 20 folds to 6", sixteen, 20, leading(6)},
        {"count 0 folds to 14", sixteen, 0, leading(14)},
        {"count -1 folds to 13", sixteen, -1, leading(13)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMRenderEngineAttributes attributes;
        QMOpSignalShaper op(&attributes);
        const QMOpSignalShaper::Parameters block = blockWith(row.pairs, row.count);
        op.applyParameters(&block);
        EXPECT_EQ(pairsOf(op), row.applied);
        // Applying the result again changes nothing.
        const Bytes once = blockBytes(op);
        // Null brings no new block, so the pairs already held have to stay as they are.
        op.applyParameters(nullptr);
        EXPECT_EQ(blockBytes(op), once);
        // Here the block handed in is the operator's own, so source and destination are the same
        // memory. Clearing the destination before reading the source would lose the curve.
        op.applyParameters(op.getParameterBlock());
        EXPECT_EQ(blockBytes(op), once);
    }
}

// With one pair the x has no effect: the y is stored at both ends. The setter and the stored block
// take different ways in and must agree on this.
TEST(SignalShaperCurve, OnePairIsALevelLineThroughIt)
{
    struct Row {
        const char* name;
        bool throughSetter;
        double x;
        double y;
    };
    const Row rows[] = {{"setter", true, 0.3, 0.7}, {"stored", false, 0.3, 0.7}, {"setter at 0", true, 0.0, 0.0},
                        {"stored at the top", false, 1.0, 1.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // Truncated as the setter truncates, so 0.7 becomes 22936 and not the nearer 22937.
        const int32_t y = static_cast<int32_t>(std::trunc(row.y * 32767));
        if (row.throughSetter) {
            const double values[2] = {row.x, row.y};
            ASSERT_EQ(rig.op->setBreakpointParameter(0, 1, values), kStatusDone);
        } else {
            // The two zero pairs behind the first must be ignored. If the count of 1 were widened
            // to take one of them in, the line would fall to 0 instead of staying level.
            const QMOpSignalShaper::Parameters block =
                blockWith({{static_cast<int32_t>(row.x * 32767), y}, {0, 0}, {0, 0}}, 1);
            rig.op->applyParameters(&block);
        }
        EXPECT_EQ(pairsOf(*rig.op), (Pairs{{0, y}, {32767, y}}));
        // A curve value from 0 to 1 becomes an output from -1 to 1. For the stored 22936 that is
        // 22936 / 32767 * 2 - 1, about 0.3999.
        const double level = y / 32767.0 * 2.0 - 1.0;
        // A sine at full amplitude visits the input range from -1 to 1, so equal outputs show that
        // the line is level along its length and not just at one point.
        rig.sine(1.0);
        rig.render();
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], level) << i;
    }
}

// A shorter curve replaces a longer one whole: the stored block is the one a fresh
// operator holds for the shorter curve, so undoing a curve change restores its bytes.
TEST(SignalShaperCurve, AShorterCurveLeavesNoTailOfTheLongerOne)
{
    QMRenderEngineAttributes attributes;
    std::vector<double> sixteen;
    for (int i = 0; i < 16; ++i) {
        // Sixteen points from 0 to exactly 1.0 use each slot of the block, so any slot left over
        // from this curve would show after the shorter one.
        sixteen.push_back(i / 15.0);
        sixteen.push_back((i % 2) != 0 ? 0.9 : 0.1);
    }
    const double two[4] = {0.0, 0.3, 1.0, 0.7};
    QMOpSignalShaper edited(&attributes);
    ASSERT_EQ(edited.setBreakpointParameter(0, 16, sixteen.data()), kStatusDone);
    ASSERT_EQ(edited.setBreakpointParameter(0, 2, two), kStatusDone);
    QMOpSignalShaper fresh(&attributes);
    ASSERT_EQ(fresh.setBreakpointParameter(0, 16, sixteen.data()), kStatusDone);
    QMOpSignalShaper direct(&attributes);
    ASSERT_EQ(direct.setBreakpointParameter(0, 2, two), kStatusDone);
    // Whole blocks are compared because pairsOf() stops at the pair count and would not see old
    // pairs behind it.
    EXPECT_EQ(blockBytes(edited), blockBytes(direct));
    // And back: the longer curve again gives its own bytes.
    ASSERT_EQ(edited.setBreakpointParameter(0, 16, sixteen.data()), kStatusDone);
    EXPECT_EQ(blockBytes(edited), blockBytes(fresh));
}

TEST(SignalShaperCurve, RefusedSettersLeaveTheBlockAlone)
{
    QMRenderEngineAttributes attributes;
    QMOpSignalShaper op(&attributes);
    // A curve unlike the default, so a refused call that put the default back would be noticed as
    // well.
    const double three[6] = {0.0, 0.2, 0.5, 0.9, 1.0, 0.1};
    ASSERT_EQ(op.setBreakpointParameter(0, 3, three), kStatusDone);
    const Bytes before = blockBytes(op);
    // The values are copied out. Keeping the pointer would compare the table with itself if a
    // refused call rebuilt it in place.
    const std::vector<double> table(op.getTable(), op.getTable() + QMOpSignalShaper::kTableSize);
    const double values[4] = {0.0, 1.0, 1.0, 0.0};
    const uint8_t data[4] = {1, 2, 3, 4};
    struct Row {
        const char* name;
        int32_t status;
    };
    // The calls run here, one after another on the same operator, while the list is being built;
    // the loop below merely reads their answers. The block and the table are therefore checked
    // once, after the last call.
    const Row rows[] = {
        {"breakpoints at index 1", op.setBreakpointParameter(1, 2, values)},
        {"breakpoints at index -1", op.setBreakpointParameter(-1, 2, values)},
        {"no pairs", op.setBreakpointParameter(0, 0, values)},
        {"negative count", op.setBreakpointParameter(0, -4, values)},
        {"no points", op.setBreakpointParameter(0, 2, nullptr)},
        {"real", op.setRealParameter(0, 0.5)},
        {"integer", op.setIntegerParameter(0, 1)},
        {"option", op.setOptionParameter(0, 0)},
        {"bool", op.setBoolParameter(0, true)},
        {"data", op.setDataParameter(0, data, 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.status, kStatusRefused);
    }
    EXPECT_EQ(blockBytes(op), before);
    // The table is checked besides the block, since a call could leave the parameters alone and
    // still disturb what is heard.
    EXPECT_EQ(std::vector<double>(op.getTable(), op.getTable() + QMOpSignalShaper::kTableSize), table);
}

// ---------------------------------------------------------------------------------------
// The transfer table and processing

TEST(SignalShaperProcess, DefaultCurveMapsASineOntoItselfIn4096Steps)
{
    Rig rig; // never activated: a new shaper shapes from its first block
    rig.sine(1.0, 1.0);
    rig.render();
    for (int i = 0; i < kFrames; ++i) {
        const double x = rig.inputs[0][i];
        // Input -1 falls on entry 0 and input 0 on entry 2048. Input 1 would give 4096, one past
        // the end, and is held at 4095.
        const int index = std::min(4095, static_cast<int>(std::trunc((x + 1.0) * 0.5 * 4096)));
        ASSERT_EQ(rig.outputs[0][i], index / 4096.0 * 2.0 - 1.0) << i;
        // The index is rounded down, so the output lags the input by at most one step. The bound
        // is reached at the peak: input 1.0 reads entry 4095 and gives 1 - 2/4096, which is why
        // the comparison allows equality.
        ASSERT_LE(std::fabs(rig.outputs[0][i] - x), 2.0 / 4096.0) << i;
    }
}

TEST(SignalShaperProcess, TableMatchesABreakpointDistorter)
{
    // In the fourth curve 0.00001 truncates to x = 0 and merges into the first point, whose y
    // becomes 1.0, while 0.99999 is stored as 32766. The last segment is then a single step long,
    // where one table entry spans about eight.
    const std::vector<std::vector<double>> curves = {
        {0.0, 0.0, 1.0, 1.0},
        {0.2, 0.0, 0.5, 1.0, 0.8, 0.5},
        {0.0, 1.0, 0.1, 0.0, 0.3, 0.9, 0.35, 0.1, 0.6, 0.6, 0.61, 0.0, 1.0, 0.4},
        {0.0, 0.5, 0.00001, 1.0, 0.99999, 0.0, 1.0, 0.5}, // segments shorter than one entry
        {0.0, 0.3},                                        // one pair
    };
    for (size_t c = 0; c < curves.size(); ++c) {
        SCOPED_TRACE(c);
        Rig rig;
        ASSERT_EQ(rig.op->setBreakpointParameter(0, static_cast<int32_t>(curves[c].size() / 2), curves[c].data()),
                  kStatusDone);
        const std::unique_ptr<QMSignalDistorter> reference = referenceFor(*rig.op);
        // Checked before the loop reads through the pointer.
        ASSERT_NE(reference->getTable(), nullptr);
        // Entries must be identical, not merely close: both sides start from the same points, so
        // any difference means that the two build the table differently.
        for (int i = 0; i < QMOpSignalShaper::kTableSize; ++i)
            ASSERT_EQ(rig.op->getTable()[i], reference->getTable()[i]) << "entry " << i;

        // The same signal, overdriven and with NaN, through both.
        rig.sine(1.3, 2.0);
        // Written after sine(), which fills the whole block. An amplitude of 1.3 already leaves
        // the range at both ends; NaN and infinity add the inputs that no ordinary clipping
        // comparison prepares for.
        rig.inputs[0][17] = kNaN;
        rig.inputs[0][40] = std::numeric_limits<double>::infinity();
        rig.render();
        double expected[kFrames];
        // Start and end drive are both 1.0, which is what the shaper uses while no control is
        // bound to its input.
        reference->process(expected, rig.inputs[0], kFrames, 1.0, 1.0);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], expected[i]) << "sample " << i;
    }
}

TEST(SignalShaperProcess, DriveFollowsInputZerosPatchParameter)
{
    Rig rig;
    const double curve[6] = {0.0, 0.0, 0.5, 1.0, 1.0, 0.2};
    ASSERT_EQ(rig.op->setBreakpointParameter(0, 3, curve), kStatusDone);
    const std::unique_ptr<QMSignalDistorter> reference = referenceFor(*rig.op);
    rig.sine(0.9);
    double expected[kFrames];

    // Unbound: the drive is 1.0 and the input's weight is not used.
    rig.op->setInputWeight(0, 0.25);
    // No control index has been given to input 0 yet, so this activation has to leave the drive
    // without a control.
    rig.op->setActive(true);
    rig.render();
    reference->process(expected, rig.inputs[0], kFrames, 1.0, 1.0);
    // Bytes are compared, so even a zero with the other sign would count as a difference.
    EXPECT_EQ(std::memcmp(rig.outputs[0], expected, sizeof expected), 0);

    QMControlValue drive;
    setControl(drive, 0.5);
    QMVector<QMControlValue*> values;
    values.add(&drive);
    // The table of control values comes first, then the entry that input 0 uses, then the
    // activation. The check below expects the control to have been found by that point.
    rig.op->setControlValues(&values);
    rig.op->setInputValue(0, 0);
    rig.op->setActive(true);
    ASSERT_EQ(rig.op->getDriveControl(), &drive);
    // Activation alone is not relied on for the starting drive; the reset is what makes the next
    // block begin its ramp at 0.
    rig.op->reset();

    // After the reset the drive ramps up from 0, then holds, then ramps to the next value.
    const double half = drive.getCurrentValue();
    // Taken from the control and not written as 0.5, so the expected ramp ends at exactly the
    // value the control holds.
    rig.render();
    reference->process(expected, rig.inputs[0], kFrames, 0.0, half);
    EXPECT_EQ(std::memcmp(rig.outputs[0], expected, sizeof expected), 0);
    // No reset in between: the block starts where the last ramp ended, so start and end are equal
    // and the drive holds.
    rig.render();
    reference->process(expected, rig.inputs[0], kFrames, half, half);
    EXPECT_EQ(std::memcmp(rig.outputs[0], expected, sizeof expected), 0);
    // The new value is reached over the next block, from half at its start to 1.0 at its end, and
    // not as a jump.
    setControl(drive, 1.0);
    rig.render();
    reference->process(expected, rig.inputs[0], kFrames, half, 1.0);
    EXPECT_EQ(std::memcmp(rig.outputs[0], expected, sizeof expected), 0);
}

TEST(SignalShaperProcess, EverySampleIsWrittenWhateverTheBlock)
{
    Rig rig;
    rig.sine(0.5);
    // A single frame and an odd length of 7 would expose code that handles samples in groups and
    // drops the remainder.
    for (int frames : {1, 7, 128, 256}) {
        SCOPED_TRACE(frames);
        rig.render(frames);
        EXPECT_TRUE(std::none_of(rig.outputs[0], rig.outputs[0] + frames, [](double v) { return std::isnan(v); }));
    }
    // Without an input buffer the input reads as silence: the curve's middle.
    double output[kFrames];
    // NaN marks a sample that was not written. It equals nothing, so any one left in place fails
    // the comparison below.
    std::fill(output, output + kFrames, kNaN);
    double* outputs[1] = {output};
    rig.op->process(0, nullptr, 1, outputs, kFrames, nullptr);
    // Silence is x = 0, which reads entry (0 + 1) * 0.5 * 4096 = 2048. With the identity curve
    // that entry is 0.5, so the output is 0.
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(output[i], rig.op->getTable()[2048] * 2.0 - 1.0);
}

// ---------------------------------------------------------------------------------------
// Stored layouts and chunk round trips

// One curve written out in each layout: (0, 0.1), (0.25, 0.75), (1, 0.5).
const Pairs kStoredCurve = {{0, 3276}, {8191, 24575}, {32767, 16383}};

// Written as literal bytes and not through appendLE, so the byte order is pinned as well: 3276 is
// 0x0CCC and is stored as CC 0C 00 00.
Bytes currentLayout()
{
    Bytes bytes = {
        0x00, 0x00, 0x00, 0x00, 0xCC, 0x0C, 0x00, 0x00, // (0, 3276)
        0xFF, 0x1F, 0x00, 0x00, 0xFF, 0x5F, 0x00, 0x00, // (8191, 24575)
        0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x3F, 0x00, 0x00, // (32767, 16383)
    };
    // The three pairs take 24 bytes; zeros fill the slots up to the count at byte 128.
    bytes.resize(128, 0);
    appendLE<int32_t>(bytes, 3);
    return bytes;
}

// The same curve as fractions. Scaled by 32767 and truncated they give kStoredCurve: 0.1 becomes
// 3276, 0.25 becomes 8191 and 0.75 becomes 24575.
const double kStoredFractions[6] = {0.0, 0.1, 0.25, 0.75, 1.0, 0.5};

// 32 doubles, then the pair count at byte 256.
Bytes countAfterLayout(int32_t count = 3)
{
    Bytes bytes;
    for (double v : kStoredFractions)
        appendLE<double>(bytes, v);
    // Six doubles take 48 bytes, and the zeros up to 256 stand for the thirteen unused pairs.
    bytes.resize(256, 0);
    appendLE<int32_t>(bytes, count);
    // Four filler bytes round the block up to 264, a multiple of the size of a double.
    appendLE<int32_t>(bytes, 0);
    return bytes;
}

// The pair count at byte 0, then 32 doubles from byte 8.
Bytes countFirstLayout(int32_t count = 3)
{
    Bytes bytes;
    appendLE<int32_t>(bytes, count);
    // Filler that puts the first double at byte 8. Without it each coordinate would be read four
    // bytes off.
    appendLE<int32_t>(bytes, 0);
    for (double v : kStoredFractions)
        appendLE<double>(bytes, v);
    bytes.resize(264, 0);
    return bytes;
}

class SignalShaperChunks : public OperatorChunksTest<QMOpSignalShaper> {
protected:
    // Runs before each test, because the prototype lookup and the creation from chunks both go by
    // the class id.
    void SetUp() override { registerClass<QMOpSignalShaper>(kClassIdSignalShaper); }
};

TEST_F(SignalShaperChunks, PrototypeIsTheIdentityShaper)
{
    QMOperator* prototype = attributes.findPrototype(kClassIdSignalShaper);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), kClassIdSignalShaper);
    EXPECT_EQ(static_cast<QMOpSignalShaper*>(prototype)->getParameters().pairCount, 2);
}

TEST_F(SignalShaperChunks, EachLayoutReadsTheSameCurve)
{
    // The version bytes are held apart from withVersion, so that no record at all and a record too
    // short to use can both be described.
    struct Row {
        const char* name;
        Bytes attr;
        bool withVersion;
        Bytes version;
    };
    // The number in brackets is major * 100000 + minor * 1000 + third * 100, so 1.2.9 is 102900
    // and 0.9.3 is 9300. The rows sit on both sides of each change of layout: 9200 still has the
    // count first, 9300 to 102900 have it after the doubles, and 103000 is current.
    const Row rows[] = {
        {"current, no version record", currentLayout(), false, {}},
        {"current, 1.4.0", currentLayout(), true, int32Bytes({1, 4, 0, 0})},
        {"current, 1.3.0 (103000)", currentLayout(), true, int32Bytes({1, 3, 0, 0})},
        {"current, short version record counts as 1.4.0", currentLayout(), true, int32Bytes({0, 9})},
        {"count after, 1.2.9 (102900)", countAfterLayout(), true, int32Bytes({1, 2, 9, 0})},
        {"count after, 1.0.2", countAfterLayout(), true, int32Bytes({1, 0, 2, 0})},
        {"count after, 1.0.2.9 (the fourth number is not used)", countAfterLayout(), true, int32Bytes({1, 0, 2, 9})},
        {"count after, 0.9.3 (9300)", countAfterLayout(), true, int32Bytes({0, 9, 3, 0})},
        {"count first, 0.9.2 (9200)", countFirstLayout(), true, int32Bytes({0, 9, 2, 0})},
        {"count first, 0.0.0", countFirstLayout(), true, int32Bytes({0, 0, 0, 0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMOpSignalShaper> loaded =
            create(storedOperator(kClassIdSignalShaper, row.attr, row.withVersion ? &row.version : nullptr));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(pairsOf(*loaded), kStoredCurve);
        EXPECT_EQ(loaded->getInUse(), 1);

        // The curve sounds: a rising input passes through it.
        double input[3] = {-1.0, -0.5, 0.0};
        double output[3];
        double* ins[1] = {input};
        double* outs[1] = {output};
        loaded->process(1, ins, 1, outs, 3, nullptr);
        EXPECT_NEAR(output[0], 0.1 * 2 - 1, 1e-3);
        EXPECT_NEAR(output[1], 0.75 * 2 - 1, 1e-3);
        // Interpolated between (0.25, 0.75) and (1, 0.5): at x = 0.5 a third of the segment is
        // passed, so y is 0.6667 and the output 0.3333. The tolerance covers the rounding of the
        // stored points and of the table.
        EXPECT_NEAR(output[2], (0.75 + (0.5 - 0.75) * (0.5 - 0.25) / 0.75) * 2 - 1, 1e-3);

        // Written again it is a current block, and it comes back byte for byte.
        Chunk written;
        loaded->writeRiff(written);
        // Whichever layout was read, the one written is the current one and the version record
        // beside it says 1.4.0. The two must change together, since the version decides how the
        // bytes are read.
        EXPECT_EQ(chunkData(written->findChild(QMOperator::kAttrChunkId)), currentLayout());
        EXPECT_EQ(chunkData(written->findChild(QMOperator::kVersionChunkId)), int32Bytes({1, 4, 0, 0}));
        std::unique_ptr<QMOpSignalShaper> again = create(written);
        ASSERT_NE(again, nullptr);
        Chunk rewritten;
        again->writeRiff(rewritten);
        EXPECT_EQ(packed(rewritten), packed(written));
    }
}

TEST_F(SignalShaperChunks, OlderLayoutsAreReadOnlyAsFarAsTheyReach)
{
    struct Row {
        const char* name;
        Bytes attr;
        Bytes version;
        Pairs applied;
    };
    Bytes fourDoubles = countAfterLayout();
    fourDoubles.resize(8 * 4 + 3); // (0, 0.1), (0.25, 0.75) and a stray part of a double
    Bytes countOnly = countFirstLayout(3);
    // Six bytes hold the count and half of the filler, so no coordinate is present.
    countOnly.resize(6);
    Bytes outside;
    for (double v : {0.0, 1.5, 0.5, -0.25, 1.0, kNaN})
        appendLE<double>(outside, v);
    outside.resize(256, 0);
    appendLE<int32_t>(outside, 3);
    // In the count-only row the stored count 3 takes in the default pairs (0, 0) and (32767,
    // 32767) and an empty third slot. That slot is last, so its x is forced to 32767; it merges
    // with the pair already there and its y of 0 wins.
    const Row rows[] = {
        // Without its count the default 2 applies to the pairs that are there.
        {"count after, four doubles", fourDoubles, int32Bytes({1, 0, 0, 0}), {{0, 3276}, {32767, 24575}}},
        // A count and no doubles: the default pairs, the stored count.
        {"count first, count only", countOnly, int32Bytes({0, 9, 0, 0}), {{0, 0}, {32767, 0}}},
        {"count first, empty", Bytes(), int32Bytes({0, 9, 0, 0}), {{0, 0}, {32767, 32767}}},
        {"fractions outside [0, 1] are clamped", outside, int32Bytes({1, 0, 0, 0}), {{0, 32767}, {16383, 0}, {32767, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMOpSignalShaper> loaded = create(storedOperator(kClassIdSignalShaper, row.attr, &row.version));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(pairsOf(*loaded), row.applied);
    }
}

TEST_F(SignalShaperChunks, ShortCurrentBlockKeepsTheDefaultTail)
{
    // 8 bytes: pair 0 only; the default count 2 and pair 1 (full scale) stay.
    const Bytes attr = int32Bytes({0, 9000});
    const Bytes version = int32Bytes({1, 4, 0, 0});
    std::unique_ptr<QMOpSignalShaper> loaded = create(storedOperator(kClassIdSignalShaper, attr, &version));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(pairsOf(*loaded), (Pairs{{0, 9000}, {32767, 32767}}));
}

TEST(SignalShaperCopy, CopyOwnsItsTable)
{
    Rig rig;
    const double curve[6] = {0.0, 1.0, 0.5, 0.0, 1.0, 1.0};
    ASSERT_EQ(rig.op->setBreakpointParameter(0, 3, curve), kStatusDone);
    // clone() hands its result to the caller, who has to delete it.
    std::unique_ptr<QMOperator> cloned(rig.op->clone());
    QMOpSignalShaper* copy = dynamic_cast<QMOpSignalShaper*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getTable(), rig.op->getTable());
    EXPECT_TRUE(std::equal(copy->getTable(), copy->getTable() + 4096, rig.op->getTable()));
    EXPECT_EQ(pairsOf(*copy), pairsOf(*rig.op));
    // Like a new shaper, the copy counts as in use without having been activated.
    EXPECT_EQ(copy->getInUse(), 1);
    const double flat[4] = {0.0, 0.5, 1.0, 0.5};
    ASSERT_EQ(copy->setBreakpointParameter(0, 2, flat), kStatusDone);
    // Read after the copy was changed: a shared table would now hold the copy's level of about 0.5
    // here.
    EXPECT_EQ(rig.op->getTable()[0], 1.0) << "the source keeps its curve";
    EXPECT_EQ(copy->getTable()[0], 16383 / 32767.0);
}

// ---------------------------------------------------------------------------------------
// The audio-thread calls never touch the heap

TEST(SignalShaperRealTime, AudioThreadCallsNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    Rig rig;
    QMControlValue drive;
    // The list, the control and the curves are prepared before counting starts, because building
    // them may use the heap.
    setControl(drive, 0.7);
    QMVector<QMControlValue*> values;
    values.add(&drive);
    rig.op->setControlValues(&values);
    rig.op->setInputValue(0, 0);
    rig.sine(0.8);
    std::vector<double> sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(i / 15.0);
        // Since 7 and 16 share no factor, the levels visit each of the sixteen values once in a
        // jumping order (0, 7, 14, 5 ...), giving sixteen points at different heights.
        sixteen.push_back((i * 7 % 16) / 15.0);
    }
    const QMOpSignalShaper::Parameters stored = blockWith({{0, 100}, {5000, 30000}, {32767, 0}}, 3);

    // From here until stop() a heap call on any thread counts. The calls below cover activation,
    // both ways to change the curve, a reset, a short block and a block after switching off.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    rig.op->setActive(true);
    rig.render();
    // The answer is kept and checked after counting has stopped, so the test's own checks stay out
    // of the count.
    const int32_t status = rig.op->setBreakpointParameter(0, 16, sixteen.data());
    rig.render();
    rig.op->applyParameters(&stored);
    rig.op->applyParameters(nullptr);
    rig.op->reset();
    rig.render(100);
    rig.op->setActive(false);
    rig.render();
    counter.stop();

    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(status, kStatusDone);
}

} // namespace
