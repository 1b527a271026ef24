// The combining operators: pass-through ("QMOpWire"), product and sum. Their names and
// ports, the variable input count (setter, stored block, folding), the signals against the
// plain sum and product and the limiter's formula, the gains that control values ramp,
// chunk round trips through the registry, and the real-time rules (no heap in a block or a
// parameter change, every output sample written).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OperatorTestFixture.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpPassThrough.h"
#include "synth/operators/QMOpProduct.h"
#include "synth/operators/QMOpSum.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMOpExecDesc.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Builds the three combining operators directly or from chunks, runs them on known samples, and
// compares each result with a value the test works out itself. Tables of rows cover what operators
// report and which port counts they take; a chunk fixture covers storing and loading; a signal
// fixture owns the control values that inputs can be bound to. The signal tests set port counts,
// bindings and weights first, then switch the operator on, then run blocks. Blocks within one test
// depend on their order, because ramp gains and the limiter gain carry over from one block to the
// next.
constexpr int kFrames = 256;

// A signal with a different value at every sample, of the given size.
std::vector<double> signal(double scale, double offset)
{
    // The offset is both the phase and a small constant shift, so signals with different offsets
    // are not scaled copies of each other. At 0.05 radians a sample the block spans about two
    // periods, so both signs occur.
    std::vector<double> samples(kFrames);
    for (int k = 0; k < kFrames; ++k)
        samples[k] = scale * std::sin(0.05 * k + offset) + 0.1 * offset;
    return samples;
}

// The gain of sample k of a block ramp that starts at start and falls one step short of end.
double rampGain(double start, double end, int k, int frames)
{
    // From 0 to 2 over 256 frames, sample 0 gets 0, sample 128 gets 1 and sample 255 gets
    // 1.9921875; the end value itself is first reached by the next block. Dividing by 256 only
    // changes the exponent, so it adds no rounding to the exact comparisons below.
    return start + k * (end - start) / frames;
}

enum Kind { kPassThrough, kProduct, kSum };

// The caller owns the result, and the tests put it straight into a unique_ptr. The default branch
// also takes any Kind without a case of its own, so a new Kind needs its own case here or it is
// tested as a sum.
QMOperator* make(Kind kind, QMRenderEngineAttributes* attributes)
{
    switch (kind) {
    case kPassThrough:
        return new QMOpPassThrough(attributes);
    case kProduct:
        return new QMOpProduct(attributes);
    default:
        return new QMOpSum(attributes);
    }
}

// ---------------------------------------------------------------------------------------
// What every class answers about itself

TEST(CombiningOperatorClasses, NameAndDescribeThemselves)
{
    // One class and what a freshly built operator of it must answer. A blockBytes of 0 stands for
    // a class without a parameter block.
    struct Row {
        Kind kind;
        const char* className;
        const char* shortName;
        std::string description;
        int32_t typeId;
        int32_t blockBytes;
        const char* input0;
        const char* output0;
    };
    // Strings are compared whole, blanks included: the product's description has a run of 52
    // spaces in the middle, and the numbered input names end in a space after the index.
    const Row rows[] = {
        {kPassThrough, "QMOpWire", "Thru", "An inactive operator, which simply copies its input to its output",
         0xB3000B, 0, "Input Signal", "Output Signal"},
        {kProduct, "QMOpProduct", "Product",
         "Multiplies all of its inputs (by signal type) and directs" + std::string(52, ' ')
             + "the arithmetic product to its output.",
         0xB30007, 4, "Product Input Signal #0 ", "Product Output Signal"},
        {kSum, "QMOpSum", "Sum", "Adds all of its inputs (by signal type) and directs the arithmetic sum to its output.",
         0xB30009, 4, "Mixer Input Signal #0 ", "Mixed Output Signal"},
    };
    QMRenderEngineAttributes attributes;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        const std::unique_ptr<QMOperator> op(make(row.kind, &attributes));
        EXPECT_STREQ(op->getClassName(), row.className);
        EXPECT_STREQ(op->getShortName(), row.shortName);
        EXPECT_EQ(std::string(op->getDescription()), row.description);
        EXPECT_EQ(op->getTypeId(), row.typeId);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), 1);
        EXPECT_EQ(op->getPortCount(QMNetNode::kOutputPort), 1);
        EXPECT_EQ(op->getParameterBlockSize(), row.blockBytes);
        // Compares two truth values, so the block pointer must be null exactly when the size is 0:
        // null for the pass-through, non-null for the product and the sum.
        EXPECT_EQ(op->getParameterBlock() == nullptr, row.blockBytes == 0);
        // The four bytes are the input count as one int32, which is 1 on a fresh operator.
        if (row.blockBytes == 4) {
            EXPECT_EQ(blockBytes(*op), int32Bytes({1}));
        }
        EXPECT_EQ(portName(*op, QMNetNode::kInputPort, 0), row.input0);
        EXPECT_EQ(portName(*op, QMNetNode::kOutputPort, 0), row.output0);
        // An index past the end, a negative index and a port kind that is neither input nor output
        // must all give no name rather than that of a neighbouring port.
        EXPECT_EQ(portName(*op, QMNetNode::kInputPort, 1), "<none>");
        EXPECT_EQ(portName(*op, QMNetNode::kInputPort, -1), "<none>");
        EXPECT_EQ(portName(*op, QMNetNode::kOutputPort, 1), "<none>");
        EXPECT_EQ(portName(*op, 3, 0), "<none>");
        EXPECT_TRUE(op->isInputControllable(0));
        EXPECT_EQ(op->getInputWeight(0), 1.0);
        // An index of -1 means that no control value drives the input, so its weight alone sets
        // the gain.
        EXPECT_EQ(op->getInputValue(0), -1);
    }
}

TEST(CombiningOperatorClasses, HaveNoNamedParameterAndRefuseEverySetter)
{
    QMRenderEngineAttributes attributes;
    for (Kind kind : {kPassThrough, kProduct, kSum}) {
        const std::unique_ptr<QMOperator> op(make(kind, &attributes));
        SCOPED_TRACE(op->getClassName());
        EXPECT_EQ(op->getParameterCount(), 0);
        // With a parameter count of 0, even index 0 is out of range; -1 and 1 check both sides of
        // it. Every query has to answer with a neutral value.
        for (int32_t index : {-1, 0, 1}) {
            EXPECT_EQ(op->getParameterName(index), nullptr);
            EXPECT_EQ(op->getParameterDescription(index), nullptr);
            EXPECT_EQ(op->getParameterType(index), kParameterNone);
            EXPECT_EQ(op->getIntegerRange(index).extent, 0);
            EXPECT_EQ(op->getRealRange(index).extent, 0.0);
            EXPECT_EQ(op->getOptionCount(index), 0);
            EXPECT_EQ(op->getOptionName(index, 0), nullptr);
            EXPECT_EQ(op->getIntegerParameter(index), 0);
            EXPECT_EQ(op->getRealParameter(index), 0.0);
            EXPECT_FALSE(op->hasReferenceValue(index));
        }
        // Taken before the setters run, so a setter that reports a refusal but still writes into
        // the block is caught.
        const Bytes before = blockBytes(*op);
        // The input count changes only through setPortCount and the stored block.
        EXPECT_EQ(op->setIntegerParameter(0, 4), kStatusRefused);
        EXPECT_EQ(op->setRealParameter(0, 4.0), kStatusRefused);
        EXPECT_EQ(op->setOptionParameter(0, 1), kStatusRefused);
        EXPECT_EQ(op->setBoolParameter(0, true), kStatusRefused);
        EXPECT_EQ(blockBytes(*op), before);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), 1);
    }
}

// ---------------------------------------------------------------------------------------
// Input counts

TEST(CombiningInputCounts, SetPortCountFollowsItsRules)
{
    // The operator is first brought to startInputs, then asked for count ports of portKind. The
    // row gives the expected answer and the input count that must remain.
    struct Row {
        const char* name;
        Kind kind;
        int32_t startInputs;
        int32_t portKind;
        int32_t count;
        bool accepted;
        int32_t inputsAfter;
    };
    // A change is accepted only for the inputs of a product or sum, for 0 to 16 ports, and only if
    // the count really changes: going from 4 to 4 answers false. A refused call leaves the count
    // as it was.
    const Row rows[] = {
        {"product to 17", kProduct, 1, QMNetNode::kInputPort, 17, false, 1},
        {"sum to 17", kSum, 1, QMNetNode::kInputPort, 17, false, 1},
        {"sum from 3 to 16", kSum, 3, QMNetNode::kInputPort, 16, true, 16},
        {"product to the same count", kProduct, 4, QMNetNode::kInputPort, 4, false, 4},
        {"product to 0", kProduct, 1, QMNetNode::kInputPort, 0, true, 0},
        {"sum to 0", kSum, 2, QMNetNode::kInputPort, 0, true, 0},
        {"product to -1 is refused", kProduct, 2, QMNetNode::kInputPort, -1, false, 2},
        {"sum to -5 is refused", kSum, 2, QMNetNode::kInputPort, -5, false, 2},
        {"sum outputs", kSum, 1, QMNetNode::kOutputPort, 2, false, 1},
        {"product other kind", kProduct, 1, 3, 2, false, 1},
        {"pass-through inputs", kPassThrough, 1, QMNetNode::kInputPort, 2, false, 1},
    };
    QMRenderEngineAttributes attributes;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QMOperator> op(make(row.kind, &attributes));
        // A new operator already has one input, and asking for the count it has answers false, so
        // the assertion would fail for rows that start at 1.
        if (row.startInputs != 1) {
            ASSERT_TRUE(op->setPortCount(QMNetNode::kInputPort, row.startInputs));
        }
        EXPECT_EQ(op->setPortCount(row.portKind, row.count), row.accepted);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), row.inputsAfter);
        EXPECT_EQ(op->getPortCount(QMNetNode::kOutputPort), 1);
        // The count also lives in the parameter block that gets stored, so ports and block must
        // agree after accepted and refused calls alike. The pass-through has no block to compare.
        if (row.kind != kPassThrough) {
            EXPECT_EQ(blockBytes(*op), int32Bytes({row.inputsAfter})) << "the block follows the ports";
        }
    }
}

TEST(CombiningInputCounts, NewPortsAreNamedByTheirIndexAndCanChangeUntil16)
{
    QMRenderEngineAttributes attributes;
    QMOpSum sum(&attributes);
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 3));
    EXPECT_TRUE(sum.canChangePortCount(QMNetNode::kInputPort));
    EXPECT_FALSE(sum.canChangePortCount(QMNetNode::kOutputPort));
    EXPECT_EQ(portName(sum, QMNetNode::kInputPort, 3), "<none>");
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 16));
    // At 16 inputs there is no room to grow, so the answer turns to false, although setting a
    // lower count would still be a change.
    EXPECT_FALSE(sum.canChangePortCount(QMNetNode::kInputPort));
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(portName(sum, QMNetNode::kInputPort, i), "Mixer Input Signal #" + std::to_string(i) + " ");
        EXPECT_TRUE(sum.isInputControllable(i));
        EXPECT_EQ(sum.getInputWeight(i), 1.0);
    }
    EXPECT_EQ(portName(sum, QMNetNode::kInputPort, 16), "<none>");

    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 12));
    EXPECT_EQ(portName(product, QMNetNode::kInputPort, 11), "Product Input Signal #11 ");
    EXPECT_EQ(portName(product, QMNetNode::kInputPort, 12), "<none>");
    // Valid indexes for 12 inputs run from 0 to 11, so 12 is the first one past the end.
    EXPECT_FALSE(product.isInputControllable(12));
}

// Fixture for tests that build operators from stored chunks. Its SetUp registers the three classes
// under their ids before each test, so that a class id read from a chunk leads to the matching
// class.
class CombiningChunks : public OperatorChunksTest<> {
protected:
    void SetUp() override
    {
        registerClass<QMOpPassThrough>(kClassIdPassThrough);
        registerClass<QMOpProduct>(kClassIdProduct);
        registerClass<QMOpSum>(kClassIdSum);
    }
};

TEST_F(CombiningChunks, StoredInputCountsFoldInto1To16)
{
    // attr holds the raw bytes of the stored parameter block, which may be shorter or longer than
    // the four bytes of the count.
    struct Row {
        const char* name;
        Bytes attr;
        int32_t inputs;
    };
    // Counts outside 1 to 16 move by 15 into the range: 17 - 15 = 2, 20 - 15 = 5, 0 + 15 = 15, -1
    // + 15 = 14. The lowest int32 is a case of its own and gives 1. Short data replaces only the
    // leading bytes of the default count 1, so a single byte 3 gives 3, and bytes after the fourth
    // are ignored.
    const Row rows[] = {
        {"1", int32Bytes({1}), 1},
        {"16", int32Bytes({16}), 16},
        {"0 folds to 15", int32Bytes({0}), 15},
        {"20 folds to 5", int32Bytes({20}), 5},
        {"17 folds to 2", int32Bytes({17}), 2},
        {"-1 folds to 14", int32Bytes({-1}), 14},
        {"the lowest int32 becomes 1", int32Bytes({std::numeric_limits<int32_t>::min()}), 1},
        {"empty: the default single input", Bytes{}, 1},
        {"one byte over the default", Bytes{3}, 3},
        {"longer: the first four bytes", Bytes{6, 0, 0, 0, 9, 9}, 6},
    };
    for (int32_t classId : {kClassIdProduct, kClassIdSum}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << (classId == kClassIdProduct ? "product " : "sum ") << row.name);
            const std::unique_ptr<QMOperator> op =
                create(storedOperator(classId, row.attr));
            ASSERT_NE(op, nullptr);
            EXPECT_EQ(op->getTypeId(), classId);
            EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), row.inputs);
            // The block must hold the folded count, not the stored one, so that writing the
            // operator again stores a count in range.
            EXPECT_EQ(blockBytes(*op), int32Bytes({row.inputs}));
        }
    }

    // Applying a block directly does the same, and a null block changes nothing.
    QMOpProduct product(&attributes);
    // Zero means different things on the two paths: setPortCount accepts it as no inputs, while a
    // block that holds 0 folds to 15.
    const QMOpProduct::Parameters zero = {0};
    product.applyParameters(&zero);
    EXPECT_EQ(product.getPortCount(QMNetNode::kInputPort), 15);
    // Zero inputs is a telling start for the null case: if the operator's own block were applied
    // again, its 0 would fold to 15, so a count still at 0 shows that nothing was applied.
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 0));
    product.applyParameters(nullptr);
    EXPECT_EQ(product.getPortCount(QMNetNode::kInputPort), 0);
}

TEST_F(CombiningChunks, RoundTripsKeepInputsWeightsAndBytes)
{
    QMOpPassThrough wire(&attributes);
    wire.setInputWeight(0, 0.5);
    wire.setInputValue(0, 2);
    const std::unique_ptr<QMOperator> wireBack = roundTrip(wire);
    ASSERT_NE(wireBack, nullptr);
    EXPECT_STREQ(wireBack->getClassName(), "QMOpWire");
    // Loading keeps the stored id, unlike clone, which gives the copy a new one.
    EXPECT_EQ(wireBack->getId(), wire.getId());
    EXPECT_EQ(wireBack->getInputWeight(0), 0.5);
    EXPECT_EQ(wireBack->getInputValue(0), 2);

    for (Kind kind : {kProduct, kSum}) {
        const std::unique_ptr<QMOperator> op(make(kind, &attributes));
        SCOPED_TRACE(op->getClassName());
        ASSERT_TRUE(op->setPortCount(QMNetNode::kInputPort, 5));
        for (int32_t i = 0; i < 5; ++i) {
            // Weights run from 0.25 to 1.25 and are exact in binary, so they can be compared for
            // equality. Each input gets its own weight and control index, with an unbound one in
            // the middle, so values that shift to another input show up.
            op->setInputWeight(i, 0.25 * (i + 1));
            op->setInputValue(i, i == 3 ? -1 : 10 + i);
        }
        const std::unique_ptr<QMOperator> back = roundTrip(*op);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->getTypeId(), op->getTypeId());
        ASSERT_EQ(back->getPortCount(QMNetNode::kInputPort), 5);
        // The weights and values of inputs past the first survive the default single input.
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(back->getInputWeight(i), 0.25 * (i + 1)) << i;
            EXPECT_EQ(back->getInputValue(i), i == 3 ? -1 : 10 + i) << i;
        }
    }

    // All 16 inputs.
    QMOpSum full(&attributes);
    // The upper limit: index 15 is the last input there can be, and its weight must survive as
    // well.
    ASSERT_TRUE(full.setPortCount(QMNetNode::kInputPort, 16));
    full.setInputWeight(15, 7.0);
    const std::unique_ptr<QMOperator> fullBack = roundTrip(full);
    ASSERT_NE(fullBack, nullptr);
    EXPECT_EQ(fullBack->getPortCount(QMNetNode::kInputPort), 16);
    EXPECT_EQ(fullBack->getInputWeight(15), 7.0);
}

// ---------------------------------------------------------------------------------------
// Signals

class Signals : public ::testing::Test {
protected:
    // Stands for an unconnected input. The buffer is told apart by its address: without an
    // execution descriptor the product leaves it out, but multiplies by another buffer full of
    // zeros. The const is cast away only because block inputs are passed as double*; the samples
    // must not be written.
    double* silent() { return const_cast<double*>(attributes.getSilentBuffer()); }

    // Drives the input with the control value of that index (bound when the operator is
    // switched on).
    void bind(QMOperator& op, int32_t input, int32_t control)
    {
        // The operator receives the address of the fixture's list. Operators are locals of a test
        // body, so they are gone before the fixture destroys the list.
        op.setControlValues(&values);
        op.setInputValue(input, control);
    }

    // Adds the controls in array order, so index n given to setInputValue means controls[n]. The
    // members are already constructed when this body runs, so their addresses are valid.
    Signals()
    {
        for (QMControlValue& control : controls)
            values.add(&control);
    }

    QMRenderEngineAttributes attributes;
    QMControlValue controls[3];
    QMVector<QMControlValue*> values;
};

TEST_F(Signals, PassThroughCopiesItsInputTimesItsWeight)
{
    QMOpPassThrough wire(&attributes);
    wire.setActive(true);
    std::vector<double> in = signal(3.0, 0.4);
    // NaN compares unequal to everything, so a sample the operator leaves unwritten fails the
    // comparison below.
    std::vector<double> out(kFrames, kNaN);
    runBlock(wire, {in.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], in[k]) << k;
    // With no control value bound, a new weight counts in full from the first sample of the next
    // block; there is no ramp.
    wire.setInputWeight(0, -0.5);
    runBlock(wire, {in.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], in[k] * -0.5) << k;
}

TEST_F(Signals, PassThroughRampsAControlValueThatJumpsFrom0To1)
{
    QMOpPassThrough wire(&attributes);
    bind(wire, 0, 1);
    wire.setInputWeight(0, 2.0);
    wire.setActive(true);
    std::vector<double> in(kFrames, 1.5);
    std::vector<double> out(kFrames, kNaN);
    // A block at control value 0 comes first, so that the ramp in the next block has a known
    // start.
    setControl(controls[1], 0.0);
    runBlock(wire, {in.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 0.0) << k;
    // The gain runs towards weight times control value, 2.0 * 1.0. With an input of 1.5, sample
    // 128 is 1.5 and sample 255 is 2.98828125.
    setControl(controls[1], 1.0);
    runBlock(wire, {in.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 1.5 * rampGain(0.0, 2.0, k, kFrames)) << k;
    EXPECT_EQ(out[0], 0.0);
    EXPECT_LT(out[kFrames - 1], 3.0) << "one step short of the end";
    // Held at 1: the full gain.
    runBlock(wire, {in.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 3.0) << k;
    // After a reset the gain fades in from 0 again.
    wire.reset();
    // The control value is still 1, so clearing the remembered gain is what makes the next block
    // ramp again; at its middle sample the gain is 1.0 and the output 1.5.
    EXPECT_EQ(wire.getInputGain().currentValue, 0.0);
    runBlock(wire, {in.data()}, out.data(), kFrames);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[kFrames / 2], 1.5 * rampGain(0.0, 2.0, kFrames / 2, kFrames));
}

TEST_F(Signals, ProductIsThePlainProductOfItsWeightedInputs)
{
    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 3));
    product.setInputWeight(0, 0.5);
    product.setInputWeight(1, -2.0);
    product.setInputWeight(2, 1.25);
    product.setActive(true);
    std::vector<double> a = signal(1.0, 0.1), b = signal(2.0, 0.7), c = signal(0.5, 1.9);
    std::vector<double> out(kFrames, kNaN);
    runBlock(product, {a.data(), b.data(), c.data()}, out.data(), kFrames);
    // The operator may multiply in another order than this expression, so the comparison allows
    // the few units of rounding that ASSERT_DOUBLE_EQ accepts.
    for (int k = 0; k < kFrames; ++k)
        ASSERT_DOUBLE_EQ(out[k], a[k] * 0.5 * b[k] * -2.0 * c[k] * 1.25) << k;
}

TEST_F(Signals, ProductSkipsUnconnectedInputs)
{
    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 3));
    product.setInputWeight(0, 3.0);
    product.setActive(true);
    std::vector<double> a = signal(1.0, 0.3), c = signal(1.0, 2.0);
    std::vector<double> out(kFrames, kNaN);
    // The second input reads the engine's silent block: it is not a factor.
    runBlock(product, {a.data(), silent(), c.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_DOUBLE_EQ(out[k], a[k] * 3.0 * c[k]) << k;
    // A second input that is not there at all, likewise.
    runBlock(product, {a.data(), nullptr}, out.data(), kFrames);
    // Only two buffers were handed to an operator with three inputs, so the third is missing too.
    // One factor is left, and the result can be compared exactly.
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], a[k] * 3.0) << k;
    // A connected input that carries zeros is a factor.
    std::vector<double> zeros(kFrames, 0.0);
    // These zeros sit in a buffer of their own, not in the engine's silent block, so the input
    // counts as connected and silences the product.
    runBlock(product, {a.data(), zeros.data(), c.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 0.0) << k;
}

// In a compiled voice the execution descriptor tells which inputs have a source node; its
// word decides, whatever buffer the input was handed.
TEST_F(Signals, ProductAsksTheExecutionDescriptorWhichInputsAreConnected)
{
    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 3));
    product.setActive(true);
    std::vector<double> a = signal(1.0, 0.3), b = signal(2.0, 1.1), c = signal(1.0, 2.0);
    std::vector<double> out(kFrames, kNaN);
    double* outputs[1] = {out.data()};

    // Input 1 has no source: not a factor, even with samples in its buffer.
    QMOpExecDesc desc;
    // One entry for each input, holding the number of its source node; -1 marks an input without a
    // source.
    for (int32_t source : {4, -1, 7})
        desc.getInputNodes().add(source);
    double* unconnected[3] = {a.data(), b.data(), c.data()};
    product.process(3, unconnected, 1, outputs, kFrames, &desc);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_DOUBLE_EQ(out[k], a[k] * c[k]) << k;

    // Input 1 fed by a node whose port has no buffer (it reads the silent block): a factor.
    desc.getInputNodes()[1] = 5;
    // Without a descriptor the silent block would be skipped and the output would be a * c. With a
    // source node listed for input 1 it is a factor, so the output is zero.
    double* silentSource[3] = {a.data(), silent(), c.data()};
    product.process(3, silentSource, 1, outputs, kFrames, &desc);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 0.0) << k;
}

TEST_F(Signals, ProductScalesFurtherInputsByTheControlValueReadNow)
{
    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 2));
    bind(product, 0, 0);
    bind(product, 1, 2);
    product.setInputWeight(1, 4.0);
    product.setActive(true);
    setControl(controls[0], 1.0);
    setControl(controls[2], 0.5);
    // The expectation uses the value the control itself reports, so it does not depend on how the
    // control stores 0.5.
    const double c2 = controls[2].getCurrentValue();
    std::vector<double> a(kFrames, 2.0), b = signal(1.0, 0.2);
    std::vector<double> out(kFrames, kNaN);
    runBlock(product, {a.data(), b.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k) {
        // Input 0 ramps in from 0; input 1 takes one gain, weight * the value read now.
        const double first = a[k] * rampGain(0.0, 1.0, k, kFrames);
        // At sample 128 input 0 gives 2.0 * 0.5 = 1, and input 1 gives b times 4.0 * 0.5, so the
        // output is 2 * b. Input 1 has that full gain from sample 0 on.
        ASSERT_DOUBLE_EQ(out[k], b[k] * (4.0 * c2) * first) << k;
    }
    // The stored gain is the control value without the weight: 0.5 here, not 2.0.
    EXPECT_EQ(product.getInputGain(1).currentValue, c2);

    // Switching off unbinds every input: the weights alone count.
    product.setActive(false);
    // An operator that is switched off still processes blocks. Input 0 is back at weight 1 and
    // input 1 at weight 4, with no ramp left.
    runBlock(product, {a.data(), b.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_DOUBLE_EQ(out[k], 2.0 * b[k] * 4.0) << k;
}

TEST_F(Signals, SumIsThePlainSumOfItsWeightedInputs)
{
    QMOpSum sum(&attributes);
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 4));
    sum.setInputWeight(0, 0.5);
    sum.setInputWeight(1, -1.0);
    sum.setInputWeight(3, 3.0);
    sum.setActive(true);
    std::vector<double> a = signal(100.0, 0.1), b = signal(50.0, 1.1), d = signal(10.0, 2.2);
    std::vector<double> out(kFrames, kNaN);
    // Input 2 is unconnected and reads silence.
    runBlock(sum, {a.data(), b.data(), silent(), d.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_DOUBLE_EQ(out[k], a[k] * 0.5 + b[k] * -1.0 + d[k] * 3.0) << k;
    // The inputs reach little more than a hundred, far below 32768, so the limiter must stay fully
    // open and leave the plain sum unscaled.
    EXPECT_EQ(sum.getLimiterGain(), 1.0);
}

TEST_F(Signals, SumRampsControlledInputsAcrossTheBlock)
{
    QMOpSum sum(&attributes);
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 2));
    bind(sum, 1, 0);
    sum.setInputWeight(1, 0.5);
    sum.setActive(true);
    setControl(controls[0], 1.0);
    std::vector<double> a = signal(1.0, 0.0), b(kFrames, 8.0);
    std::vector<double> out(kFrames, kNaN);
    runBlock(sum, {a.data(), b.data()}, out.data(), kFrames);
    // The controlled input adds 8.0 times a gain running from 0 to 0.5, so 2.0 at sample 128. The
    // small tolerance covers a different order of rounding inside the operator.
    for (int k = 0; k < kFrames; ++k)
        ASSERT_NEAR(out[k], a[k] + 8.0 * rampGain(0.0, 0.5, k, kFrames), 1e-12) << k;
    runBlock(sum, {a.data(), b.data()}, out.data(), kFrames);
    // The gain has reached 0.5 and the control has not moved, so input 1 adds a steady 4.0.
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], a[k] + 4.0) << k;
}

TEST_F(Signals, SumLimitsItsRmsTo32768WithAGlidingGain)
{
    QMOpSum sum(&attributes);
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 2));
    sum.setActive(true);
    // Two inputs of 32768 add up to an RMS of 65536: the gain glides from 1 towards 0.5.
    std::vector<double> loud(kFrames, 32768.0);
    std::vector<double> out(kFrames, kNaN);
    runBlock(sum, {loud.data(), loud.data()}, out.data(), kFrames);
    // The target is 32768 / 65536 = 0.5. At sample 128 the gain is 0.75 and the output 49152, so
    // the first limited block is still louder than the limit while the gain glides down.
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 65536.0 * (1.0 + k * (0.5 - 1.0) / kFrames)) << k;
    EXPECT_EQ(sum.getLimiterGain(), 0.5);
    // Held there while the level stays.
    runBlock(sum, {loud.data(), loud.data()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 32768.0) << k;

    // Silence leaves the gain alone; the next ordinary block glides back up to 1.
    runBlock(sum, {silent(), silent()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 0.0) << k;
    // A silent block has an RMS of 0, which gives no usable ratio for a new target, so the gain
    // from the block before has to stay.
    EXPECT_EQ(sum.getLimiterGain(), 0.5);
    std::vector<double> quiet = signal(100.0, 0.5);
    runBlock(sum, {quiet.data(), silent()}, out.data(), kFrames);
    // The quiet block needs no limiting, so its target is 1, the highest gain the limiter gives.
    // The glide starts from the 0.5 that was kept through the silence.
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], quiet[k] * (0.5 + k * (1.0 - 0.5) / kFrames)) << k;
    EXPECT_EQ(sum.getLimiterGain(), 1.0);

    // An RMS of exactly 32768 is not touched; one a little above it is, by 32768 / RMS.
    runBlock(sum, {loud.data(), silent()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], 32768.0) << k;
    std::vector<double> louder = signal(50000.0, 0.3);
    // Works out the RMS over the same 256 samples the operator sees, since the gain is compared
    // exactly. A sine of amplitude 50000 has an RMS near 35000, a little above the limit.
    double energy = 0.0;
    for (double x : louder)
        energy += x * x;
    const double rms = std::sqrt(energy / kFrames);
    // Guards the test's own premise: with an RMS at or below the limit the rest would not exercise
    // the limiter.
    ASSERT_GT(rms, 32768.0);
    const double target = 32768.0 / rms;
    runBlock(sum, {louder.data(), silent()}, out.data(), kFrames);
    for (int k = 0; k < kFrames; ++k)
        ASSERT_EQ(out[k], louder[k] * (1.0 + k * (target - 1.0) / kFrames)) << k;
    EXPECT_EQ(sum.getLimiterGain(), target);

    // reset opens the limiter.
    sum.reset();
    EXPECT_EQ(sum.getLimiterGain(), 1.0);
}

TEST_F(Signals, NoInputsGiveSilence)
{
    std::vector<double> a = signal(1.0, 0.0);
    for (Kind kind : {kProduct, kSum}) {
        const std::unique_ptr<QMOperator> op(make(kind, &attributes));
        SCOPED_TRACE(op->getClassName());
        // With nothing to multiply, the product must give 0 and not the neutral factor 1.
        ASSERT_TRUE(op->setPortCount(QMNetNode::kInputPort, 0));
        op->setActive(true);
        std::vector<double> out(kFrames, kNaN);
        runBlock(*op, {}, out.data(), kFrames);
        for (int k = 0; k < kFrames; ++k)
            ASSERT_EQ(out[k], 0.0) << k;
        // Buffers handed over beyond the input count are not read.
        std::fill(out.begin(), out.end(), kNaN);
        // The operator goes by its own input count, not by the number of buffers passed in. The
        // extra signal is not zero, so reading it would show in the output.
        runBlock(*op, {a.data()}, out.data(), kFrames);
        for (int k = 0; k < kFrames; ++k)
            ASSERT_EQ(out[k], 0.0) << k;
    }
}

TEST_F(Signals, CopiesKeepInputsGainsAndTheLimiter)
{
    QMOpSum sum(&attributes);
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 2));
    sum.setActive(true);
    // Two inputs of 40000 add up to 80000, so the limiter ends at 32768 / 80000 = 0.4096. A copy
    // that started with a fresh limiter at 1 would fail the comparison.
    std::vector<double> loud(kFrames, 40000.0);
    std::vector<double> out(kFrames);
    runBlock(sum, {loud.data(), loud.data()}, out.data(), kFrames);
    const std::unique_ptr<QMOperator> copy(sum.clone());
    // The cast succeeds only if clone built a QMOpSum, and it gives access to getLimiterGain.
    QMOpSum* sumCopy = dynamic_cast<QMOpSum*>(copy.get());
    ASSERT_NE(sumCopy, nullptr);
    EXPECT_NE(sumCopy->getId(), sum.getId());
    EXPECT_EQ(sumCopy->getPortCount(QMNetNode::kInputPort), 2);
    EXPECT_EQ(sumCopy->getLimiterGain(), sum.getLimiterGain());
    EXPECT_EQ(blockBytes(*sumCopy), blockBytes(sum));

    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 7));
    const std::unique_ptr<QMOperator> productCopy(product.clone());
    ASSERT_NE(dynamic_cast<QMOpProduct*>(productCopy.get()), nullptr);
    EXPECT_EQ(productCopy->getPortCount(QMNetNode::kInputPort), 7);
    EXPECT_EQ(blockBytes(*productCopy), int32Bytes({7}));

    QMOpPassThrough wire(&attributes);
    const std::unique_ptr<QMOperator> wireCopy(wire.clone());
    EXPECT_STREQ(wireCopy->getClassName(), "QMOpWire");
}

// ---------------------------------------------------------------------------------------
// Real time: no heap in a block or a parameter change, every output sample written

TEST(CombiningOperatorsRealTime, BlocksAndParameterChangesDoNotTouchTheHeap)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    // Construction, binding, cloning and writing the chunk may all allocate, so they are done
    // before counting starts.
    QMRenderEngineAttributes attributes;
    QMControlValue control;
    setControl(control, 0.5);
    QMVector<QMControlValue*> values;
    values.add(&control);
    QMOpPassThrough wire(&attributes);
    QMOpProduct product(&attributes);
    QMOpSum sum(&attributes);
    for (QMOperator* op : {static_cast<QMOperator*>(&wire), static_cast<QMOperator*>(&product),
                           static_cast<QMOperator*>(&sum)}) {
        op->setControlValues(&values);
        op->setInputValue(0, 0);
    }
    // A stored operator and a copy hold their room for 16 inputs too.
    const std::unique_ptr<QMOperator> copy(sum.clone());
    Chunk written;
    product.writeRiff(written);
    const std::unique_ptr<QMOpProduct> stored(new QMOpProduct(&attributes, written));

    // Loud enough to make the sum's limiter work, so that path is inside the counted section too.
    std::vector<double> in(kFrames, 40000.0);
    std::vector<double> out(kFrames);
    double* outputs[1] = {out.data()};
    // A plain array on the stack, with all 16 entries pointing at the same samples. It is ready
    // before counting, so the test itself needs no heap during the blocks.
    double* inputs[16];
    for (double*& input : inputs)
        input = in.data();
    // The counts grow and shrink and reach the maximum of 16. The product's 0 folds to 15 and the
    // sum's 20 folds to 5, so folding is covered as well.
    const QMOpProduct::Parameters productCounts[] = {{12}, {3}, {16}, {0}};
    const QMOpSum::Parameters sumCounts[] = {{16}, {2}, {20}};
    const long calls = heapCallsDuring([&] {
        wire.setActive(true);
        product.setActive(true);
        sum.setActive(true);
        // The second round starts from reset operators that still have the last counts of the
        // first, so going from a folded count back to the first row is covered too.
        for (int round = 0; round < 2; ++round) {
            for (const QMOpProduct::Parameters& counts : productCounts) {
                product.applyParameters(&counts);
                stored->applyParameters(&counts);
                product.process(16, inputs, 1, outputs, kFrames, nullptr);
            }
            for (const QMOpSum::Parameters& counts : sumCounts) {
                sum.applyParameters(&counts);
                static_cast<QMOpSum*>(copy.get())->applyParameters(&counts);
                sum.process(16, inputs, 1, outputs, kFrames, nullptr);
            }
            wire.process(1, inputs, 1, outputs, kFrames, nullptr);
            wire.reset();
            product.reset();
            sum.reset();
        }
        wire.setActive(false);
        product.setActive(false);
        sum.setActive(false);
    });
    EXPECT_EQ(calls, 0);
}

TEST(CombiningOperatorsRealTime, EveryOutputSampleIsWrittenEveryBlock)
{
    QMRenderEngineAttributes attributes;
    double* silent = const_cast<double*>(attributes.getSilentBuffer());
    std::vector<double> in(kFrames, 0.25);
    QMOpPassThrough wire(&attributes);
    QMOpProduct product(&attributes);
    ASSERT_TRUE(product.setPortCount(QMNetNode::kInputPort, 3));
    QMOpSum sum(&attributes);
    ASSERT_TRUE(sum.setPortCount(QMNetNode::kInputPort, 3));
    QMOpSum emptySum(&attributes);
    ASSERT_TRUE(emptySum.setPortCount(QMNetNode::kInputPort, 0));
    // The rows point at operators owned by the test body. Several rows share one operator, so
    // gains and the limiter carry over between rows.
    struct Row {
        const char* name;
        QMOperator* op;
        std::vector<double*> inputs;
    };
    const Row rows[] = {
        {"pass-through", &wire, {in.data()}},
        {"pass-through without an input buffer", &wire, {nullptr}},
        {"pass-through without inputs", &wire, {}},
        {"product", &product, {in.data(), silent, in.data()}},
        {"product without a first input", &product, {nullptr, in.data(), in.data()}},
        {"product handed fewer inputs than it has", &product, {in.data()}},
        {"sum", &sum, {in.data(), in.data(), silent}},
        {"sum with missing buffers", &sum, {nullptr, nullptr, in.data()}},
        {"sum handed fewer inputs than it has", &sum, {in.data()}},
        {"sum of no inputs", &emptySum, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lengths of 1 and 3 check blocks too short for a loop that takes samples in larger
        // groups; the last length is the full block.
        for (int32_t frames : {1, 3, kFrames}) {
            // One sample more than the longest block: the element right after the block must still
            // be NaN, which shows that the operator stopped in time.
            std::vector<double> out(kFrames + 1, kNaN);
            runBlock(*row.op, row.inputs, out.data(), frames);
            for (int32_t i = 0; i < frames; ++i)
                ASSERT_FALSE(std::isnan(out[i])) << frames << " frames, sample " << i;
            EXPECT_TRUE(std::isnan(out[frames])) << "wrote past the block";
        }
    }
}

} // namespace
