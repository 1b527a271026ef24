// The operator base class: its own answers, the typed parameter rules, level taps and block
// listeners, the chunk constructor and writer, and the block helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OperatorTestFixture.h"
#include "TestOperator.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorClassFactory.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// ---------------------------------------------------------------------------------------
// The base class's own answers

class BaseOperator : public ::testing::Test {
protected:
    // Declared before op because members are built in declaration order and torn down in reverse:
    // op takes this address when it is built, so the attributes must already exist and must
    // outlive it.
    QMRenderEngineAttributes attributes;
    QMOperator op{&attributes};
};

TEST_F(BaseOperator, NamesAndDescribesItself)
{
    EXPECT_STREQ(op.getClassName(), "QMOperator");
    EXPECT_STREQ(op.getShortName(), "base-operator");
    EXPECT_STREQ(op.getDescription(), "no description");
    EXPECT_EQ(op.getTypeId(), 0);
    EXPECT_TRUE(op.isKindOf("QMOperator"));
    EXPECT_EQ(op.getParameterBlock(), nullptr);
    EXPECT_EQ(op.getParameterBlockSize(), 0);
    EXPECT_EQ(op.getParameterCount(), 0);
    EXPECT_EQ(op.getAttributes(), &attributes);
}

// The base class has a parameter count of 0, so each of these indices is out of range. The getters
// must answer a neutral value instead of failing, and a negative index is treated like one that is
// too high.
TEST_F(BaseOperator, DescribesNoParameterAtAnyIndex)
{
    for (int32_t index : {-1, 0, 1, 7}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.getParameterName(index), nullptr);
        EXPECT_EQ(op.getParameterDescription(index), nullptr);
        EXPECT_EQ(op.getParameterType(index), kParameterNone);
        EXPECT_EQ(op.getIntegerRange(index).start, 0);
        EXPECT_EQ(op.getIntegerRange(index).extent, 0);
        EXPECT_EQ(op.getRealRange(index).start, 0.0);
        EXPECT_EQ(op.getRealRange(index).extent, 0.0);
        // The reference value of -1.0 only means something together with this false answer, so a
        // caller has to ask here first.
        EXPECT_FALSE(op.hasReferenceValue(index));
        EXPECT_EQ(op.getReferenceValue(index), -1.0);
        // The base class answers -1 here, while TestOp answers 0 for a parameter that exists but
        // is not an option. Code that loops up to the count must cope with both.
        EXPECT_EQ(op.getOptionCount(index), -1);
        EXPECT_EQ(op.getOptionValue(index, 0), 0);
        EXPECT_EQ(op.getOptionName(index, 0), nullptr);
        EXPECT_EQ(op.getIntegerParameter(index), 0);
        EXPECT_EQ(op.getRealParameter(index), 0.0);
        EXPECT_EQ(op.getOptionParameter(index), 0);
        EXPECT_FALSE(op.getBoolParameter(index));
        const double sentinel = 1.0;
        // Both out pointers start at a real address, so the null checks prove that the getter
        // writes the pointer. With a null start they would also pass if the getter left it
        // untouched.
        const double* points = &sentinel;
        EXPECT_EQ(op.getBreakpointParameter(index, &points), 0);
        EXPECT_EQ(points, nullptr);
        const void* data = &sentinel;
        EXPECT_EQ(op.getDataParameter(index, &data), 0);
        EXPECT_EQ(data, nullptr);
    }
}

// The arguments are well formed on purpose: two complete breakpoint pairs and a data pointer with
// its matching size. The refusal therefore comes from the base class having no parameters, not
// from bad input.
TEST_F(BaseOperator, EverySetterRefuses)
{
    const double points[4] = {0.0, 0.0, 1.0, 1.0};
    const uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(op.setIntegerParameter(0, 0), kStatusRefused);
    EXPECT_EQ(op.setRealParameter(0, 0.5), kStatusRefused);
    EXPECT_EQ(op.setOptionParameter(0, 0), kStatusRefused);
    EXPECT_EQ(op.setBreakpointParameter(0, 2, points), kStatusRefused);
    EXPECT_EQ(op.setDataParameter(0, bytes, 2), kStatusRefused);
    EXPECT_EQ(op.setBoolParameter(0, true), kStatusRefused);
    // Pins the number behind the name, so that renumbering the status codes shows up here even
    // though the checks above would still pass.
    EXPECT_EQ(kStatusRefused, 17);
}

TEST_F(BaseOperator, PortsAreFixedAndUnnamed)
{
    // A second subject with real ports, two inputs and one output, so that the rules are checked
    // on more than the base operator's port counts.
    TestOp test(&attributes);
    for (QMOperator* subject : {static_cast<QMOperator*>(&op), static_cast<QMOperator*>(&test)}) {
        SCOPED_TRACE(subject->getClassName());
        // The counts are read before the attempts to change them, because a false return alone
        // would not show that the count stayed as it was.
        const int32_t inputs = subject->getPortCount(QMNetNode::kInputPort);
        const int32_t outputs = subject->getPortCount(QMNetNode::kOutputPort);
        EXPECT_FALSE(subject->setPortCount(QMNetNode::kInputPort, 7));
        EXPECT_FALSE(subject->setPortCount(QMNetNode::kOutputPort, 3));
        EXPECT_EQ(subject->getPortCount(QMNetNode::kInputPort), inputs);
        EXPECT_EQ(subject->getPortCount(QMNetNode::kOutputPort), outputs);
        EXPECT_FALSE(subject->canChangePortCount(QMNetNode::kInputPort));
        EXPECT_FALSE(subject->canChangePortCount(QMNetNode::kOutputPort));
        // Port kind 3 is neither input nor output, the kinds used elsewhere being 1 and 2. The two
        // lines after it ask for the index equal to the count, the first one past the end.
        EXPECT_TRUE(subject->getPortName(3, 0).isNull());
        EXPECT_TRUE(subject->getPortName(QMNetNode::kInputPort, inputs).isNull());
        EXPECT_TRUE(subject->getPortName(QMNetNode::kOutputPort, outputs).isNull());
        EXPECT_FALSE(subject->getExtensionFlag(0));
    }
    EXPECT_TRUE(op.getPortName(QMNetNode::kInputPort, 0).isNull());
    // An ASSERT is needed here because the next line dereferences the name, which is null for a
    // port without one.
    ASSERT_FALSE(test.getPortName(QMNetNode::kInputPort, 1).isNull());
    EXPECT_STREQ(test.getPortName(QMNetNode::kInputPort, 1)->getChars(), "Trigger");
}

// Walks one operator through the voice events in order, so each check depends on the calls before
// it. Being finished does not depend on release: the base operator says yes both before and after.
TEST_F(BaseOperator, StartsIdleAndFollowsVoiceEvents)
{
    EXPECT_EQ(op.getInUse(), 0);
    EXPECT_EQ(op.getEvolutionFlag(), 0);
    EXPECT_FALSE(op.isReleased());
    EXPECT_TRUE(op.getLevelTapsEnabled());
    EXPECT_EQ(op.getControlValues(), nullptr);
    EXPECT_TRUE(op.isFinished());
    EXPECT_FALSE(op.isInputControllable(0));

    op.release();
    EXPECT_TRUE(op.isReleased());
    EXPECT_TRUE(op.isFinished());
    // Activation clears the released mark left by the call above, so a reused operator does not
    // start in its release phase.
    op.setActive(true);
    EXPECT_TRUE(op.isActive());
    EXPECT_FALSE(op.isReleased());
    op.release();
    // Switching off clears the released mark as well. The mark therefore lasts only until the next
    // setActive call, whichever way that call switches.
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
    EXPECT_FALSE(op.isReleased());
}

// These defaults are what other code falls back to: a weight of 1.0 leaves the input unscaled, and
// -1 is the index that stands for no bound control value.
TEST_F(BaseOperator, DefaultInputsHaveWeightOneAndNoControlValue)
{
    TestOp test(&attributes);
    ASSERT_EQ(test.getPortCount(QMNetNode::kInputPort), 2);
    ASSERT_EQ(test.getPortCount(QMNetNode::kOutputPort), 1);
    for (int32_t input = 0; input < 2; ++input) {
        EXPECT_EQ(test.getInputWeight(input), 1.0);
        EXPECT_EQ(test.getInputValue(input), -1);
    }
}

// An input stores an index, not a pointer, and the index is looked up in the shared list on each
// request. With the list {first, second}, index 1 gives second, while 2 and -1 give null.
TEST_F(BaseOperator, ControlValueOfAnInputComesFromTheBoundIndex)
{
    TestOp test(&attributes);
    QMControlValue first;
    QMControlValue second;
    QMVector<QMControlValue*> values;
    values.add(&first);
    values.add(&second);

    // Binding an index works before any list is there and is not checked against a size. The range
    // check happens at lookup, so bindings and list may be set in either order.
    test.setInputValue(0, 1);
    test.setInputValue(1, 2); // past the end of the values
    EXPECT_EQ(test.controlValueForInput(0), nullptr) << "no control values handed over yet";
    test.setControlValues(&values);
    EXPECT_EQ(test.getControlValues(), &values);
    EXPECT_EQ(test.controlValueForInput(0), &second);
    EXPECT_EQ(test.controlValueForInput(1), nullptr);
    test.setInputValue(1, -1);
    EXPECT_EQ(test.controlValueForInput(1), nullptr);
    test.setInputValue(1, 0);
    EXPECT_EQ(test.controlValueForInput(1), &first);
}

// Each field is set to something other than its default before cloning, since a field the copy
// forgot would otherwise look right by chance.
TEST_F(BaseOperator, CopyKeepsStateButDrawsANewId)
{
    TestOp source(&attributes);
    // The list may stay empty because only its address is compared. The copy points at the same
    // list as the source, so the list has to outlive both.
    QMVector<QMControlValue*> values;
    source.setEvolutionFlag(0x5A);
    source.release();
    source.setLevelTapsEnabled(false);
    source.setControlValues(&values);
    source.setInputWeight(1, 0.25);
    source.setInputValue(0, 3);
    ASSERT_EQ(source.setRealParameter(0, 0.5), kStatusDone);

    // The caller owns what clone returns, hence the unique_ptr. The dynamic_cast below checks that
    // the copy is a TestOp and was not cut down to the base class.
    std::unique_ptr<QMOperator> copy(source.clone());
    ASSERT_NE(dynamic_cast<TestOp*>(copy.get()), nullptr);
    EXPECT_NE(copy->getId(), source.getId());
    EXPECT_EQ(copy->getAttributes(), &attributes);
    EXPECT_EQ(copy->getEvolutionFlag(), 0x5A);
    EXPECT_TRUE(copy->isReleased());
    EXPECT_FALSE(copy->getLevelTapsEnabled());
    EXPECT_EQ(copy->getControlValues(), &values);
    EXPECT_EQ(copy->getInputWeight(1), 0.25);
    EXPECT_EQ(copy->getInputValue(0), 3);
    EXPECT_EQ(copy->getRealParameter(0), 0.5);
    EXPECT_EQ(copy->getInUse(), 0);
}

// ---------------------------------------------------------------------------------------
// Typed parameters

TEST(ParameterRange, UpperEndAndNaNAreOutside)
{
    // Ranges are half open: start belongs to them, start + extent does not. The floats are widened
    // to double as they are, so the start lies slightly above 0.001 and the end comes to about
    // 1.99999995, which puts 2.0 outside too.
    QMFRange range;
    range.start = (double)0.001f;
    range.extent = (double)1.999f;
    EXPECT_EQ(range.start, 0.0010000000474974513);
    EXPECT_TRUE(QMOperator::isInsideRange(range, 0.0010000000474974513));
    EXPECT_FALSE(QMOperator::isInsideRange(range, 0.001)) << "the double 0.001 lies below the widened start";
    EXPECT_TRUE(QMOperator::isInsideRange(range, 1.5));
    EXPECT_FALSE(QMOperator::isInsideRange(range, 2.0));
    EXPECT_FALSE(QMOperator::isInsideRange(range, range.start + range.extent));
    // A comparison with NaN is false, so the test has to be written as "at least start and below
    // the end". Asking instead whether the value is too low or too high would let NaN through.
    EXPECT_FALSE(QMOperator::isInsideRange(range, kNaN));
    EXPECT_FALSE(QMOperator::isInsideRange(range, kInf));
    EXPECT_FALSE(QMOperator::isInsideRange(range, -kInf));

    // Start -4 with extent 16 holds the values -4 to 11, because -4 + 16 = 12 is the first one
    // outside.
    const QMIRange integers(-4, 16, true);
    EXPECT_TRUE(QMOperator::isInsideRange(integers, -4));
    EXPECT_TRUE(QMOperator::isInsideRange(integers, 11));
    EXPECT_FALSE(QMOperator::isInsideRange(integers, 12));
    EXPECT_FALSE(QMOperator::isInsideRange(integers, -5));
    EXPECT_FALSE(QMOperator::isInsideRange(QMIRange(), 0)) << "an empty range holds nothing";
}

// TestOp's parameters are a real at index 0, an integer at 1, an option with three choices at 2
// and a bool at 3. The tests below rely on that order.
class TypedParameters : public ::testing::Test {
protected:
    QMRenderEngineAttributes attributes;
    TestOp op{&attributes};
};

// One value is stored for each type, then every typed getter is asked at every index. Only the
// getter matching the parameter's type may return the stored value; the others give 0 or false and
// do not convert.
TEST_F(TypedParameters, GettersAnswerNeutralValuesForOtherTypes)
{
    ASSERT_EQ(op.setRealParameter(0, 0.75), kStatusDone);
    ASSERT_EQ(op.setIntegerParameter(1, 9), kStatusDone);
    ASSERT_EQ(op.setOptionParameter(2, 2), kStatusDone);
    ASSERT_EQ(op.setBoolParameter(3, true), kStatusDone);

    // One row holds the answers of all four getters for a single index, so at most one column
    // differs from its neutral value.
    struct Row {
        int32_t index;
        double real;
        int32_t integer;
        int32_t option;
        bool flag;
    };
    // The option column holds the position, not the stored number: position 2 reads back as 2
    // although the block stores 3. Index 4 is the first past the list.
    const Row rows[] = {
        {0, 0.75, 0, 0, false}, {1, 0.0, 9, 0, false}, {2, 0.0, 0, 2, false},
        {3, 0.0, 0, 0, true},   {4, 0.0, 0, 0, false}, {-1, 0.0, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(op.getRealParameter(row.index), row.real);
        EXPECT_EQ(op.getIntegerParameter(row.index), row.integer);
        EXPECT_EQ(op.getOptionParameter(row.index), row.option);
        EXPECT_EQ(op.getBoolParameter(row.index), row.flag);
    }
    EXPECT_EQ(op.getOptionCount(0), 0) << "a non-option parameter has no choices";
    EXPECT_EQ(op.getOptionCount(2), 3);
}

// Checks the raw bytes and not just the getters, because the block is also what gets stored in a
// chunk. A setter and getter that were wrong in the same way would still agree with each other.
TEST_F(TypedParameters, AcceptedValuesLandInTheBlockAndAreApplied)
{
    struct Row {
        const char* name;
        std::function<int32_t(TestOp&)> set;
        // Byte offset of the field in the block: the real takes 8 bytes from 0, then the integer
        // is at 8, the option at 12 and the bool at 16, each 4 bytes wide.
        size_t offset;
        Bytes stored;
    };
    // The bytes are little-endian, so -4, which is 0xFFFFFFFC, is stored as FC FF FF FF. An option
    // stores its own value rather than its position, here one higher: position 0 stores 1 and
    // position 2 stores 3.
    const Row rows[] = {
        // 0.0010000000474974513 = 0x3F50624DE0000000
        {"real at the range start", [](TestOp& o) { return o.setRealParameter(0, (double)0.001f); }, 0,
         {0x00, 0x00, 0x00, 0xE0, 0x4D, 0x62, 0x50, 0x3F}},
        {"real inside", [](TestOp& o) { return o.setRealParameter(0, 1.5); }, 0,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
        {"integer at the start", [](TestOp& o) { return o.setIntegerParameter(1, -4); }, 8, {0xFC, 0xFF, 0xFF, 0xFF}},
        {"integer at the last value", [](TestOp& o) { return o.setIntegerParameter(1, 11); }, 8,
         {0x0B, 0x00, 0x00, 0x00}},
        {"option position 0 stores 1", [](TestOp& o) { return o.setOptionParameter(2, 0); }, 12,
         {0x01, 0x00, 0x00, 0x00}},
        {"option position 2 stores 3", [](TestOp& o) { return o.setOptionParameter(2, 2); }, 12,
         {0x03, 0x00, 0x00, 0x00}},
        {"bool off", [](TestOp& o) { return o.setBoolParameter(3, false); }, 16, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestOp subject(&attributes);
        // Building an operator can already apply its block, so the test counts from this value and
        // not from zero. An accepted setter must add exactly one more application.
        const int before = subject.applyCount;
        EXPECT_EQ(row.set(subject), kStatusDone);
        EXPECT_EQ(subject.applyCount, before + 1);
        const Bytes block = blockBytes(subject);
        EXPECT_EQ(Bytes(block.begin() + row.offset, block.begin() + row.offset + row.stored.size()), row.stored);
    }
}

// A refusal must have no side effect at all, neither a changed byte nor another application. That
// is why the whole block is compared and not only the field that was aimed at.
TEST_F(TypedParameters, RefusedSettersLeaveTheBlockAlone)
{
    struct Row {
        const char* name;
        std::function<int32_t(TestOp&)> set;
    };
    const double points[2] = {0.0, 1.0};
    const uint8_t bytes[1] = {9};
    // The rows cover values just outside a range, setters used on another type, indices outside
    // the list, and the two setter kinds for which TestOp has no parameter. Option positions run
    // from 0 to 2, so -1 and 3 are the nearest wrong ones.
    const Row rows[] = {
        {"real at the upper end", [](TestOp& o) { return o.setRealParameter(0, (double)0.001f + (double)1.999f); }},
        {"real 2.0", [](TestOp& o) { return o.setRealParameter(0, 2.0); }},
        {"real below the start", [](TestOp& o) { return o.setRealParameter(0, 0.001); }},
        {"real NaN", [](TestOp& o) { return o.setRealParameter(0, kNaN); }},
        {"real infinite", [](TestOp& o) { return o.setRealParameter(0, kInf); }},
        {"real on an integer", [](TestOp& o) { return o.setRealParameter(1, 1.0); }},
        {"real past the list", [](TestOp& o) { return o.setRealParameter(4, 1.0); }},
        {"real at a negative index", [](TestOp& o) { return o.setRealParameter(-1, 1.0); }},
        {"integer at the upper end", [](TestOp& o) { return o.setIntegerParameter(1, 12); }},
        {"integer below the start", [](TestOp& o) { return o.setIntegerParameter(1, -5); }},
        {"integer at int32 minimum", [](TestOp& o) { return o.setIntegerParameter(1, INT32_MIN); }},
        {"integer on a real", [](TestOp& o) { return o.setIntegerParameter(0, 1); }},
        {"option position -1", [](TestOp& o) { return o.setOptionParameter(2, -1); }},
        {"option position 3", [](TestOp& o) { return o.setOptionParameter(2, 3); }},
        {"option on a bool", [](TestOp& o) { return o.setOptionParameter(3, 0); }},
        {"bool on an option", [](TestOp& o) { return o.setBoolParameter(2, true); }},
        {"breakpoints", [&points](TestOp& o) { return o.setBreakpointParameter(0, 1, points); }},
        {"data", [&bytes](TestOp& o) { return o.setDataParameter(0, bytes, 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestOp subject(&attributes);
        const Bytes before = blockBytes(subject);
        const int applied = subject.applyCount;
        EXPECT_EQ(row.set(subject), kStatusRefused);
        EXPECT_EQ(blockBytes(subject), before);
        EXPECT_EQ(subject.applyCount, applied) << "a refused value must not be applied";
    }
}

// ---------------------------------------------------------------------------------------
// Level taps and block listeners

struct TapCall {
    void* context;
    int64_t operatorId;
    double level;
    uint64_t reserved;
};

// Shared by the tests because a tap is a plain function pointer and cannot capture a fixture.
// SetUp empties it, otherwise calls from an earlier test would be counted.
std::vector<TapCall> tapCalls;

// The level arrives as the address of a double held in a 64-bit integer, so it is cast back
// through uintptr_t before it is read. A tap that kept the address instead of the value would read
// a dead variable later.
void recordTap(void* context, int64_t operatorId, uint64_t levelAddress, uint64_t reserved)
{
    // The level lives only during the call: read it now.
    const double level = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
    tapCalls.push_back({context, operatorId, level, reserved});
}

// Does the same as recordTap but has a different address. Registration compares functions, so a
// second function is needed to have two entries on one port.
void otherTap(void* context, int64_t operatorId, uint64_t levelAddress, uint64_t reserved)
{
    recordTap(context, operatorId, levelAddress, reserved);
}

// The sample pointer is kept without copying the samples. The tests compare it only with the
// address of the fixture's buffer, which stays in place while they run.
struct BlockCall {
    void* context;
    int64_t operatorId;
    const void* first;
    const void* second;
    const void* samples;
    int32_t frames;
};

std::vector<BlockCall> blockCalls;

void recordBlock(void* context, int64_t operatorId, const void* first, const void* second, const void* samples,
                 int32_t frames)
{
    blockCalls.push_back({context, operatorId, first, second, samples, frames});
}

// Gives each test a fresh operator and buffers with known peaks. A level is the largest absolute
// value, so input 0 peaks at 3.0 from its -3.0, not at 2.0.
class LevelTaps : public ::testing::Test {
protected:
    void SetUp() override
    {
        tapCalls.clear();
        blockCalls.clear();
        input0.assign(8, 0.0);
        input1.assign(8, 0.0);
        output0.assign(8, 0.0);
        input0[0] = -3.0;
        input0[3] = 2.0;
        // The larger output sample sits at frame 5 and the smaller at frame 1, so the peak depends
        // on the block length: 0.5 over eight frames and 0.25 over three. The expected levels rely
        // on process leaving these samples as they are.
        output0[5] = 0.5;
        output0[1] = -0.25;
    }

    // Passes two inputs and one output whatever the subject's own port count is. The buffers hold
    // eight samples, so frames must not exceed 8.
    void run(QMOperator& subject, int32_t frames = 8)
    {
        double* inputs[2] = {input0.data(), input1.data()};
        double* outputs[1] = {output0.data()};
        subject.process(2, inputs, 1, outputs, frames, nullptr);
    }

    QMRenderEngineAttributes attributes;
    TestOp op{&attributes};
    std::vector<double> input0, input1, output0;
    // Only the addresses matter: each one marks a registration, so a recorded call can be traced
    // back to it.
    int contextA = 0, contextB = 0, contextC = 0;
};

// Kind 1 is an input and kind 2 an output. TestOp has two inputs and one output, so ports 0 and 1
// pass for kind 1 and only port 0 for kind 2; other kinds are refused with the same status as a
// bad port.
TEST_F(LevelTaps, RegistrationChecksKindAndPort)
{
    struct Row {
        int32_t kind;
        int32_t port;
        int32_t status;
    };
    const Row rows[] = {
        {1, -1, kStatusIndexOutOfRange}, {1, 0, kStatusDone}, {1, 1, kStatusDone}, {1, 2, kStatusIndexOutOfRange},
        {2, 0, kStatusDone},             {2, 1, kStatusIndexOutOfRange},           {3, 0, kStatusIndexOutOfRange},
        {0, 0, kStatusIndexOutOfRange},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " port " << row.port);
        EXPECT_EQ(op.addLevelListener(row.kind, row.port, recordTap, &contextA), row.status);
    }
    // The base operator has no output, so even port 0 lies outside its range.
    QMOperator noPorts(&attributes);
    EXPECT_EQ(noPorts.addLevelListener(2, 0, recordTap, &contextA), kStatusIndexOutOfRange);
}

// The two taps have different contexts, which shows which port each level came from. The input's
// call is expected before the output's.
TEST_F(LevelTaps, ReportThePeakOfTheBlockWithTheOperatorId)
{
    ASSERT_EQ(op.addLevelListener(1, 0, recordTap, &contextA), kStatusDone);
    ASSERT_EQ(op.addLevelListener(2, 0, recordTap, &contextB), kStatusDone);
    run(op);
    ASSERT_EQ(tapCalls.size(), 2u);
    EXPECT_EQ(tapCalls[0].context, &contextA);
    EXPECT_EQ(tapCalls[0].operatorId, op.getId());
    EXPECT_EQ(tapCalls[0].level, 3.0);
    EXPECT_EQ(tapCalls[0].reserved, 0u);
    EXPECT_EQ(tapCalls[1].context, &contextB);
    EXPECT_EQ(tapCalls[1].level, 0.5);

    // Only the block's frames are measured.
    tapCalls.clear();
    // Frames 0 to 2 still contain the input's -3.0, but the output's 0.5 at frame 5 is left out,
    // so its peak falls to 0.25.
    run(op, 3);
    ASSERT_EQ(tapCalls.size(), 2u);
    EXPECT_EQ(tapCalls[0].level, 3.0);
    EXPECT_EQ(tapCalls[1].level, 0.25);
}

// Silence is still reported, as a level of 0.0, so a meter drops back instead of holding its last
// value. The loud input beside it shows that levels are not mixed between ports.
TEST_F(LevelTaps, SilentPortReportsZeroAndUntappedPortReportsNothing)
{
    // Input 0 is loud but has no tap; input 1 is silent and has one.
    ASSERT_EQ(op.addLevelListener(1, 1, recordTap, &contextA), kStatusDone);
    run(op);
    ASSERT_EQ(tapCalls.size(), 1u);
    EXPECT_EQ(tapCalls[0].context, &contextA);
    EXPECT_EQ(tapCalls[0].level, 0.0);
}

TEST_F(LevelTaps, FunctionsRunInRegistrationOrderAndReRegistrationReplaces)
{
    ASSERT_EQ(op.addLevelListener(1, 0, recordTap, &contextA), kStatusDone);
    ASSERT_EQ(op.addLevelListener(1, 0, otherTap, &contextB), kStatusDone);
    run(op);
    ASSERT_EQ(tapCalls.size(), 2u);
    EXPECT_EQ(tapCalls[0].context, &contextA);
    EXPECT_EQ(tapCalls[1].context, &contextB);

    // The same function again: its earlier entry goes, the new one (with its new context)
    // comes last.
    tapCalls.clear();
    // The list for this port goes from recordTap with A, otherTap with B to otherTap with B,
    // recordTap with C. Replacing the entry in place would keep the count at two but give the
    // wrong order.
    ASSERT_EQ(op.addLevelListener(1, 0, recordTap, &contextC), kStatusDone);
    run(op);
    ASSERT_EQ(tapCalls.size(), 2u);
    EXPECT_EQ(tapCalls[0].context, &contextB);
    EXPECT_EQ(tapCalls[1].context, &contextC);

    // A null function clears the port.
    tapCalls.clear();
    // Removes both functions at once and still answers kStatusDone, so null is a command here and
    // not a bad argument.
    ASSERT_EQ(op.addLevelListener(1, 0, nullptr, nullptr), kStatusDone);
    run(op);
    EXPECT_TRUE(tapCalls.empty());
}

TEST_F(LevelTaps, SwitchedOffNothingIsCalled)
{
    ASSERT_EQ(op.addLevelListener(1, 0, recordTap, &contextA), kStatusDone);
    ASSERT_EQ(op.addLevelListener(2, 0, recordTap, &contextB), kStatusDone);
    op.addBlockListener(recordBlock, &contextC);
    // The switch covers block listeners as well as level taps. It only silences them: after
    // switching on again below, everything reports without being registered anew.
    op.setLevelTapsEnabled(false);
    run(op);
    EXPECT_TRUE(tapCalls.empty());
    EXPECT_TRUE(blockCalls.empty());
    op.setLevelTapsEnabled(true);
    run(op);
    EXPECT_EQ(tapCalls.size(), 2u);
    EXPECT_EQ(blockCalls.size(), 1u);
}

// The copy takes over the registrations along with their contexts but reports under its own id. A
// listener that looks operators up by id must therefore expect ids it never registered for.
TEST_F(LevelTaps, CloneReportsToTheSameFunctions)
{
    ASSERT_EQ(op.addLevelListener(1, 0, recordTap, &contextA), kStatusDone);
    op.addBlockListener(recordBlock, &contextB);
    std::unique_ptr<QMOperator> copy(op.clone());
    run(*copy);
    ASSERT_EQ(tapCalls.size(), 1u);
    EXPECT_EQ(tapCalls[0].context, &contextA);
    EXPECT_EQ(tapCalls[0].operatorId, copy->getId());
    EXPECT_EQ(tapCalls[0].level, 3.0);
    ASSERT_EQ(blockCalls.size(), 1u);
    EXPECT_EQ(blockCalls[0].context, &contextB);
    EXPECT_EQ(blockCalls[0].operatorId, copy->getId());
}

// The same function may be registered twice here as long as the contexts differ. Level taps behave
// differently, since there a second registration of the same function replaces the first.
TEST_F(LevelTaps, BlockListenersGetTheOutputBuffer)
{
    // No level tap anywhere: a block listener is still served.
    op.addBlockListener(recordBlock, &contextA);
    op.addBlockListener(recordBlock, &contextB);
    run(op, 6);
    ASSERT_EQ(blockCalls.size(), 2u);
    EXPECT_EQ(blockCalls[0].context, &contextA);
    EXPECT_EQ(blockCalls[1].context, &contextB);
    for (const BlockCall& call : blockCalls) {
        EXPECT_EQ(call.operatorId, op.getId());
        EXPECT_EQ(call.first, nullptr);
        EXPECT_EQ(call.second, nullptr);
        // The listener receives the output buffer itself and not a copy, so the pointer equals the
        // one passed to process. The frame count is that of the block, 6, not the buffer's 8.
        EXPECT_EQ(call.samples, output0.data());
        EXPECT_EQ(call.frames, 6);
    }

    blockCalls.clear();
    // Removal looks at function and context together: A goes, while B stays although it uses the
    // same function.
    op.removeBlockListener(recordBlock, &contextA);
    op.removeBlockListener(recordBlock, &contextC); // not registered: nothing happens
    run(op);
    ASSERT_EQ(blockCalls.size(), 1u);
    EXPECT_EQ(blockCalls[0].context, &contextB);
}

// run still hands over an output buffer, but the operator has no output port that a listener could
// follow, so nothing is called.
TEST_F(LevelTaps, OperatorWithoutOutputsTakesNoBlockListener)
{
    QMOperator noPorts(&attributes);
    noPorts.addBlockListener(recordBlock, &contextA);
    run(noPorts);
    EXPECT_TRUE(blockCalls.empty());
}

// ---------------------------------------------------------------------------------------
// Chunk constructor

const int32_t kClas = QMOperator::kClassChunkId;
const int32_t kAttr = QMOperator::kAttrChunkId;
const int32_t kGuid = QMOperator::kGuidChunkId;
const int32_t kEvol = QMOperator::kEvolutionChunkId;
const int32_t kInpt = QMOperator::kInputsChunkId;
const int32_t kInsc = QMOperator::kInputScaleChunkId;
const int32_t kCmap = QMOperator::kInputMapChunkId;
const int32_t kOp = QMOperator::kOperatorChunkId;

// The writer test expects these same bytes in the class chunk of a TestOp, so they have to follow
// its class id.
const Bytes kClasOscillator = {0x05, 0x00, 0xB3, 0x00};
// The bytes of kGuidValue in little-endian order, lowest byte first. Both constants must change
// together.
const Bytes kGuidBytes = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
const int64_t kGuidValue = 0x0123456789ABCDEF;
const Bytes kHalf = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F};         // 0.5
const Bytes kMinusTwo = {0, 0, 0, 0, 0, 0, 0x00, 0xC0};     // -2.0
const Bytes kQuarter = {0, 0, 0, 0, 0, 0, 0xD0, 0x3F};      // 0.25
const Bytes kSeven = {0x07, 0x00, 0x00, 0x00};
const Bytes kMinusOne = {0xFF, 0xFF, 0xFF, 0xFF};
// gain 0.25, steps 5, mode 2, enabled 0, spare 0x11223344
const Bytes kStoredBlock = {0, 0, 0, 0, 0, 0, 0xD0, 0x3F, 0x05, 0, 0, 0, 0x02, 0, 0, 0,
                            0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};

// Reads a complete tree with each field set away from its default. The stored mode 2 comes back as
// option position 1, because the getter turns the stored value into its position.
TEST(OperatorChunk, TakesIdEvolutionInputsAndBlock)
{
    QMRenderEngineAttributes attributes;
    const Chunk chunk = listChunk(kOp, {dataChunk(kClas, kClasOscillator), dataChunk(kAttr, kStoredBlock),
                                        dataChunk(kGuid, kGuidBytes), dataChunk(kEvol, {0x5A}),
                                        listChunk(kInpt, {dataChunk(kInsc, kHalf), dataChunk(kCmap, kSeven),
                                                          dataChunk(kInsc, kMinusTwo), dataChunk(kCmap, kMinusOne)})});
    TestOp op(&attributes, chunk);
    EXPECT_EQ(op.getId(), kGuidValue);
    EXPECT_EQ(op.getEvolutionFlag(), 0x5A);
    EXPECT_EQ(op.getInputWeight(0), 0.5);
    EXPECT_EQ(op.getInputValue(0), 7);
    EXPECT_EQ(op.getInputWeight(1), -2.0);
    EXPECT_EQ(op.getInputValue(1), -1);
    EXPECT_EQ(blockBytes(op), kStoredBlock);
    EXPECT_EQ(op.getRealParameter(0), 0.25);
    EXPECT_EQ(op.getIntegerParameter(1), 5);
    EXPECT_EQ(op.getOptionParameter(2), 1);
    EXPECT_FALSE(op.getBoolParameter(3));
    // The block is applied once, after loading. Applying the defaults first and the stored values
    // afterwards would give 2.
    EXPECT_EQ(op.applyCount, 1);
    EXPECT_EQ(op.getInUse(), 0);
    EXPECT_FALSE(op.isReleased());
}

// Stored blocks may be shorter or longer than the class's block. Bytes that are present replace
// the defaults from the front, missing ones keep the default, and extra ones are dropped.
TEST(OperatorChunk, StoredBlockReachesOnlyAsFarAsItsBytes)
{
    QMRenderEngineAttributes attributes;
    const TestBlock defaults = TestOp::kDefaults;
    // The defaults are compared as raw bytes because a cut can fall in the middle of a field,
    // where comparing field by field could not express the result.
    Bytes defaultBytes(sizeof defaults);
    std::memcpy(defaultBytes.data(), &defaults, sizeof defaults);

    struct Row {
        const char* name;
        Bytes attr;
        Bytes expected;
    };
    // Builds the expected block: the first n stored bytes followed by the defaults from byte n on.
    // For n = 13 that is the gain, the steps and just the lowest byte of the option. n must not
    // exceed the size of kStoredBlock.
    auto leading = [&](size_t n) {
        Bytes expected = defaultBytes;
        std::copy(kStoredBlock.begin(), kStoredBlock.begin() + n, expected.begin());
        return expected;
    };
    Bytes longer = kStoredBlock;
    // The 16 bytes of 0xEE match nothing in the stored block, so any of them landing inside the
    // compared block would show.
    longer.insert(longer.end(), 16, 0xEE);
    const Row rows[] = {
        {"empty attr keeps the defaults", {}, defaultBytes},
        {"gain only", Bytes(kStoredBlock.begin(), kStoredBlock.begin() + 8), leading(8)},
        {"gain and steps", Bytes(kStoredBlock.begin(), kStoredBlock.begin() + 12), leading(12)},
        {"five bytes", Bytes(kStoredBlock.begin(), kStoredBlock.begin() + 5), leading(5)},
        {"cut inside the option", Bytes(kStoredBlock.begin(), kStoredBlock.begin() + 13), leading(13)},
        {"whole block", kStoredBlock, kStoredBlock},
        {"longer block is cut", longer, kStoredBlock},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Chunk chunk = listChunk(kOp, {dataChunk(kClas, kClasOscillator), dataChunk(kAttr, row.attr)});
        TestOp op(&attributes, chunk);
        EXPECT_EQ(blockBytes(op), row.expected);
        EXPECT_EQ(op.applyCount, 1);
    }
}

// Both chunks hold only a gain, 0.25 and then 0.5. Reading 0.25 shows that the second one neither
// replaces nor extends the first.
TEST(OperatorChunk, OnlyTheFirstAttrCounts)
{
    QMRenderEngineAttributes attributes;
    const Chunk chunk = listChunk(kOp, {dataChunk(kClas, kClasOscillator), dataChunk(kAttr, kQuarter),
                                        dataChunk(kAttr, kHalf)});
    TestOp op(&attributes, chunk);
    EXPECT_EQ(op.getRealParameter(0), 0.25);
}

TEST(OperatorChunk, StoredInputsAreCutOrFilledToTheClassInputs)
{
    QMRenderEngineAttributes attributes;
    struct Row {
        const char* name;
        Chunk inputs;
        double weight0, weight1;
        int32_t value0, value1;
    };
    // Weights and control values each have their own counter, which moves on with every child of
    // that kind. In the row with short children the 4-byte weight is too short for a double, so
    // input 0 keeps 1.0, yet it uses up its place and 0.5 goes to input 1.
    const Row rows[] = {
        {"more inputs than the class has",
         listChunk(kInpt, {dataChunk(kInsc, kHalf), dataChunk(kCmap, kSeven), dataChunk(kInsc, kMinusTwo),
                           dataChunk(kCmap, kMinusOne), dataChunk(kInsc, kQuarter), dataChunk(kCmap, kSeven)}),
         0.5, -2.0, 7, -1},
        {"fewer inputs than the class has", listChunk(kInpt, {dataChunk(kInsc, kQuarter), dataChunk(kCmap, kSeven)}),
         0.25, 1.0, 7, -1},
        {"weights and values counted apart",
         listChunk(kInpt, {dataChunk(kInsc, kHalf), dataChunk(kInsc, kQuarter), dataChunk(kCmap, kSeven)}), 0.5, 0.25,
         7, -1},
        {"short children keep their defaults but still count",
         listChunk(kInpt, {dataChunk(kInsc, {0, 0, 0xE0, 0x3F}), dataChunk(kCmap, {0x07, 0x00}),
                           dataChunk(kInsc, kHalf), dataChunk(kCmap, kSeven)}),
         1.0, 0.5, -1, 7},
        {"unknown children are ignored",
         listChunk(kInpt, {dataChunk(qmFourCC("junk"), kHalf), dataChunk(kInsc, kQuarter)}), 0.25, 1.0, -1, -1},
        {"empty inpt", listChunk(kInpt, {}), 1.0, 1.0, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Chunk chunk =
            listChunk(kOp, {dataChunk(kClas, kClasOscillator), dataChunk(kAttr, kStoredBlock), row.inputs});
        TestOp op(&attributes, chunk);
        // The class decides how many inputs there are, whatever the chunk holds. Inputs without a
        // stored entry get weight 1.0 and value -1.
        EXPECT_EQ(op.getPortCount(QMNetNode::kInputPort), 2);
        EXPECT_EQ(op.getInputWeight(0), row.weight0);
        EXPECT_EQ(op.getInputWeight(1), row.weight1);
        EXPECT_EQ(op.getInputValue(0), row.value0);
        EXPECT_EQ(op.getInputValue(1), row.value1);
        // Entries past the class's inputs were cut, not kept.
        EXPECT_EQ(op.getInputWeight(2), 1.0);
        EXPECT_EQ(op.getInputValue(2), -1);
    }
}

// A field with too few bytes is treated as absent and is not filled up with zeros. This differs
// from the parameter block, where a partial value is taken byte by byte.
TEST(OperatorChunk, ShortOrMissingFieldsKeepDefaults)
{
    QMRenderEngineAttributes attributes;
    const Chunk chunk = listChunk(kOp, {dataChunk(kClas, kClasOscillator), dataChunk(kAttr, kStoredBlock),
                                        dataChunk(kGuid, {0xEF, 0xCD, 0xAB, 0x89}), dataChunk(kEvol, {})});
    // Two operators are built from one chunk because a single new id could not be told from a
    // stored one. Different ids prove that each was drawn anew.
    TestOp first(&attributes, chunk);
    TestOp second(&attributes, chunk);
    EXPECT_NE(first.getId(), second.getId()) << "a short guid must not give a stored id";
    // This is the id that would result if the four bytes were read and the rest filled with zeros.
    EXPECT_NE(first.getId(), static_cast<int64_t>(0x89ABCDEF));
    EXPECT_EQ(first.getEvolutionFlag(), 0);
    EXPECT_EQ(first.getInputWeight(0), 1.0);
    EXPECT_EQ(first.getInputValue(1), -1);

    // An empty chunk pointer gives a default operator.
    TestOp fromNothing(&attributes, Chunk());
    TestOp defaults(&attributes);
    // Only the blocks are compared, since each operator draws its own id.
    EXPECT_EQ(blockBytes(fromNothing), blockBytes(defaults));
    EXPECT_EQ(fromNothing.applyCount, 1);
    EXPECT_EQ(fromNothing.getInputWeight(0), 1.0);
}

// ---------------------------------------------------------------------------------------
// Chunk writer

TEST(OperatorChunk, WriterLaysOutTheOperatorTree)
{
    QMRenderEngineAttributes attributes;
    TestOp op(&attributes);
    // A fixed id replaces the drawn one, so that the bytes of the guid chunk can be predicted.
    op.setId(kGuidValue);
    op.setInputWeight(0, 0.5);
    op.setInputValue(0, 7);
    op.setInputWeight(1, -2.0);
    // Together with the spare field set below, these values produce kStoredBlock. Option position
    // 1 becomes the stored 2. The writer is thus checked against the same bytes that the
    // constructor tests read.
    ASSERT_EQ(op.setRealParameter(0, 0.25), kStatusDone);
    ASSERT_EQ(op.setIntegerParameter(1, 5), kStatusDone);
    ASSERT_EQ(op.setOptionParameter(2, 1), kStatusDone);
    ASSERT_EQ(op.setBoolParameter(3, false), kStatusDone);
    // Set directly in the block, as it is not one of the four parameters. Its bytes must be
    // written too, which shows that the block is stored whole and not parameter by parameter.
    op.block.spare = 0x11223344;

    Chunk tree;
    op.writeRiff(tree);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->getChunkId(), kOp);
    // Stops the test on a wrong count, because the lines below fetch children by fixed index.
    ASSERT_EQ(tree->getChildCount(), 5);
    const int32_t ids[] = {kClas, kAttr, kGuid, QMOperator::kVersionChunkId, kInpt};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(tree->getChild(i)->getChunkId(), ids[i]) << "child " << i;
    EXPECT_EQ(velmora_test::chunkData(tree->getChild(0)), kClasOscillator);
    EXPECT_EQ(velmora_test::chunkData(tree->getChild(1)), kStoredBlock);
    EXPECT_EQ(velmora_test::chunkData(tree->getChild(2)), kGuidBytes);
    EXPECT_EQ(velmora_test::chunkData(tree->getChild(3)),
              (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const Chunk inputs = tree->getChild(4);
    ASSERT_EQ(inputs->getChildCount(), 4);
    // The writer stores weight and value in turn for each input. Input 1 was given no control
    // value, so its last child holds the default -1.
    const int32_t inputIds[] = {kInsc, kCmap, kInsc, kCmap};
    const Bytes inputData[] = {kHalf, kSeven, kMinusTwo, kMinusOne};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(inputs->getChild(i)->getChunkId(), inputIds[i]) << "input child " << i;
        EXPECT_EQ(velmora_test::chunkData(inputs->getChild(i)), inputData[i]) << "input child " << i;
    }
    EXPECT_EQ(tree->countChildren(kEvol), 0) << "the evolution byte is written by the translator only";
}

// Some settings are changed and others left alone, so that both set values and defaults have to
// survive the round trip.
TEST(OperatorChunk, WrittenTreeRebuildsTheSameOperator)
{
    QMRenderEngineAttributes attributes;
    // Must come before createOperatorFromChunk, which needs a factory for the class id in the tree
    // to be able to build a TestOp.
    attributes.registerOperatorFactory(TestOp::kClassId, new QMOperatorClassFactory<TestOp>);
    TestOp op(&attributes);
    op.setInputWeight(1, 0.125);
    op.setInputValue(0, 3);
    ASSERT_EQ(op.setRealParameter(0, 1.75), kStatusDone);
    ASSERT_EQ(op.setOptionParameter(2, 2), kStatusDone);

    Chunk tree;
    op.writeRiff(tree);
    std::unique_ptr<QMOperator> again(attributes.createOperatorFromChunk(tree));
    ASSERT_NE(again, nullptr);
    auto* rebuilt = dynamic_cast<TestOp*>(again.get());
    ASSERT_NE(rebuilt, nullptr);
    // Rebuilding keeps the stored id, unlike clone, which draws a new one.
    EXPECT_EQ(rebuilt->getId(), op.getId());
    EXPECT_EQ(blockBytes(*rebuilt), blockBytes(op));
    for (int32_t input = 0; input < 2; ++input) {
        EXPECT_EQ(rebuilt->getInputWeight(input), op.getInputWeight(input));
        EXPECT_EQ(rebuilt->getInputValue(input), op.getInputValue(input));
    }
    Chunk second;
    rebuilt->writeRiff(second);
    // Comparing the packed bytes of both trees also covers what the getters above do not reach,
    // such as chunk order and the version chunk.
    EXPECT_EQ(velmora_test::packed(second), velmora_test::packed(tree));
}

// ---------------------------------------------------------------------------------------
// Block helpers

std::vector<double> ramp(int n, double scale, double offset)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = offset + scale * std::sin(0.7 * i + 0.3);
    return v;
}

// The lengths include 0, 1 and values on both sides of 4 and 8, where a loop that works in groups
// would have to deal with a remainder. At 0 the helpers must not touch the pointers, since an
// empty vector's data may be null.
TEST(BlockHelpers, MatchThePlainLoopForEveryLength)
{
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 255, 256}) {
        SCOPED_TRACE(n);
        const std::vector<double> src = ramp(n, 1.5, 0.1);
        const std::vector<double> initial = ramp(n, -0.75, 0.2);
        const double gain = 0.3;
        const double g0 = 0.9, g1 = 0.2;

        // expected can be reused because each loop overwrites all its elements. actual is set back
        // to initial before each helper, since the multiplying helpers read their target and the
        // scaling ones must overwrite it.
        std::vector<double> expected(initial), actual(initial);
        for (int i = 0; i < n; ++i)
            expected[i] = initial[i] * src[i];
        multiplyInPlace(actual.data(), src.data(), n);
        // The doubles are compared exactly, without a tolerance, so a helper must do its
        // arithmetic in the same order as the plain loop. Regrouping the factors can change the
        // last bit and fail the test.
        EXPECT_EQ(actual, expected) << "multiplyInPlace";

        actual = initial;
        for (int i = 0; i < n; ++i)
            expected[i] = src[i] * gain;
        scaleBlock(actual.data(), src.data(), gain, n);
        EXPECT_EQ(actual, expected) << "scaleBlock";

        actual = initial;
        for (int i = 0; i < n; ++i)
            expected[i] = src[i] * (g0 + i * (g1 - g0) / n);
        scaleWithRamp(actual.data(), src.data(), g0, g1, n);
        EXPECT_EQ(actual, expected) << "scaleWithRamp";

        actual = initial;
        for (int i = 0; i < n; ++i)
            expected[i] = src[i] * gain * initial[i];
        multiplyWithGain(actual.data(), src.data(), gain, n);
        EXPECT_EQ(actual, expected) << "multiplyWithGain";

        actual = initial;
        for (int i = 0; i < n; ++i)
            expected[i] = src[i] * (g0 + i * (g1 - g0) / n) * initial[i];
        multiplyWithRamp(actual.data(), src.data(), g0, g1, n);
        EXPECT_EQ(actual, expected) << "multiplyWithRamp";
    }
}

// Over four frames from 0.0 to 1.0 the gain is i / 4, so the last frame gets 0.75. The end gain
// itself is left for the first frame of the next block, which keeps a ramp across blocks free of a
// repeated step.
TEST(BlockHelpers, RampStartsAtTheStartGainAndStopsOneStepShort)
{
    const std::vector<double> ones(4, 1.0);
    // Filled with 9.0 so that the exact result shows the target being overwritten, not multiplied
    // or added to.
    std::vector<double> out(4, 9.0);
    scaleWithRamp(out.data(), ones.data(), 0.0, 1.0, 4);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));

    std::vector<double> twos(4, 2.0);
    // Here the target's old content does count: the gains 1.0, 0.75, 0.5 and 0.25 times 2.0 give
    // 2.0, 1.5, 1.0 and 0.5.
    multiplyWithRamp(twos.data(), ones.data(), 1.0, 0.0, 4);
    EXPECT_EQ(twos, (std::vector<double>{2.0, 1.5, 1.0, 0.5}));

    // Equal gains: a constant gain, even where the ramp formula would divide by n = 0.
    std::vector<double> flat(3, 0.0);
    const std::vector<double> src = {1.0, -2.0, 4.0};
    scaleWithRamp(flat.data(), src.data(), 0.5, 0.5, 3);
    EXPECT_EQ(flat, (std::vector<double>{0.5, -1.0, 2.0}));
}

} // namespace
