// The smoother operator: its names, ports and parameter table, the typed parameter rules,
// the coefficient (1 - f)^5 from the smoothing factor in both centre modes, the step
// response, the in-use counter, stored chunks of older and current versions, round trips,
// copies, and the promise that the audio-thread calls never touch the heap. The hand-over
// of the smoother between threads is in OperatorHandOverConcurrencyTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "synth/operators/QMOpSmoother.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

constexpr int kBlock = 256;
// The largest smoothing factor: the single-precision 0.9999, widened.
constexpr double kLargestFactor = 0.9998999834060669;

// (1 - f)^5 written out as a product.
double fifthPower(double f)
{
    // Multiplied out, so it gives a value to hold against the operator's coefficient that does not
    // come from std::pow.
    const double a = 1.0 - f;
    return a * a * a * a * a;
}

// The one-pole recurrence y += (x - y) * k over a block, from state y0.
std::vector<double> smoothed(double y0, double k, const std::vector<double>& in)
{
    // Serves as the exact model of the smoother. Passing the last output of one block as y0
    // continues the signal into the next, and k = 1 copies the input. Tests compare with
    // EXPECT_EQ, so rearranging the arithmetic below could change the last bit and fail them.
    std::vector<double> out(in.size());
    double y = y0;
    for (size_t i = 0; i < in.size(); ++i) {
        y = y + (in[i] - y) * k;
        out[i] = y;
    }
    return out;
}

::testing::AssertionResult closeTo(double actual, double expected, double rel)
{
    // The floor keeps the allowed difference above zero when the expected value is 0. A NaN result
    // fails, because its comparison is false.
    const double scale = std::max(std::fabs(expected), 1e-300);
    if (std::fabs(actual - expected) <= rel * scale)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not within " << rel << " (relative) of " << expected;
}

// A reproducible signal in [-1, 1).
double signalAt(int64_t t)
{
    // The value depends on t alone, so a stream cut into blocks of any length sees the same
    // samples. The arithmetic is unsigned, where overflow wraps by definition.
    uint64_t z = static_cast<uint64_t>(t) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The shift leaves 53 bits, which a double holds exactly. Dividing by 2^52 gives a value from
    // 0 to just below 2, and subtracting 1 centres it.
    return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;
}

class SmootherOperator : public ::testing::Test {
protected:
    // One block: input 0 as given, input 1 starting with factor and holding other values
    // after it (which must not matter).
    std::vector<double> render(QMOpSmoother& target, double factor, const std::vector<double>& in)
    {
        // Copies are made because the block takes writable pointers, while the caller's signal has
        // to stay unchanged for the comparison afterwards.
        std::vector<double> in0 = in;
        std::vector<double> in1(in.size(), 0.987);
        if (!in1.empty())
            in1[0] = factor;
        // Filled with a value far outside the signals used here, so a sample the operator fails to
        // write stands out.
        std::vector<double> out(in.size(), -777.0);
        runBlock(target, {in0.data(), in1.data()}, out.data(), static_cast<int32_t>(in.size()));
        return out;
    }

    std::vector<double> constant(double value, int frames = kBlock) const
    {
        return std::vector<double>(static_cast<size_t>(frames), value);
    }

    // Declared before op, which is built with its address. Members are constructed in this order
    // and destroyed in reverse, so the attributes outlive the operator.
    QMRenderEngineAttributes attributes;
    QMOpSmoother op{&attributes};
};

// ---------------------------------------------------------------------------------------
// Names, ports and parameters

TEST_F(SmootherOperator, NamesAndCountsItself)
{
    EXPECT_EQ(op.getTypeId(), kClassIdSmoother);
    expectClassFacts(op, {"QMOpSmoother", "Smoother", "Lowpass signal smoother", 0xB30013, 2, 1, 1, 4});
    EXPECT_EQ(blockBytes(op), int32Bytes({2}));
    // The request for a third input has to be refused and leave the count at 2.
    EXPECT_FALSE(op.setPortCount(QMNetNode::kInputPort, 3));
    EXPECT_EQ(op.getPortCount(QMNetNode::kInputPort), 2);
    // A new smoother operator holds no smoother and counts as unused until it is activated.
    EXPECT_EQ(op.getInUse(), 0);
    EXPECT_EQ(op.getSmoother(), nullptr);
}

TEST_F(SmootherOperator, PortsAreNamedExactly)
{
    struct Row {
        int32_t kind;
        int32_t index;
        const char* name;
        bool controllable;
    };
    const Row rows[] = {
        {1, 0, "Input Signal", false}, {1, 1, "Smoothing Factor", true}, {1, 2, "<none>", false},
        {1, -1, "<none>", false},      {2, 0, "Smoother Signal", false}, {2, 1, "<none>", false},
        {3, 0, "<none>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + "/" + std::to_string(row.index));
        EXPECT_EQ(portName(op, row.kind, row.index), row.name);
        if (row.kind == 1) {
            EXPECT_EQ(op.isInputControllable(row.index), row.controllable);
        }
    }
}

TEST_F(SmootherOperator, ParameterIsDescribedExactly)
{
    struct Row {
        int32_t index;
        const char* name;
        const char* description;
        QMParameterType type;
        int32_t optionCount;
    };
    // Indices past the end and below zero must answer alike: no texts, no type and no options.
    const Row rows[] = {
        {0, "Center Smooth Pos", "Center smoothing position", kParameterOption, 2},
        {1, "<null>", "<null>", kParameterNone, 0},
        {-1, "<null>", "<null>", kParameterNone, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(text(op.getParameterName(row.index)), row.name);
        EXPECT_EQ(text(op.getParameterDescription(row.index)), row.description);
        EXPECT_EQ(op.getParameterType(row.index), row.type);
        EXPECT_EQ(op.getOptionCount(row.index), row.optionCount);
        // An option has no numeric range and no reference value, so the answers from here on are
        // the same for the valid index 0 as for the others.
        EXPECT_EQ(op.getRealRange(row.index).start, 0.0);
        EXPECT_EQ(op.getRealRange(row.index).extent, 0.0);
        EXPECT_FALSE(op.hasReferenceValue(row.index));
        EXPECT_EQ(op.getReferenceValue(row.index), -1.0);
        // The neutral answers of the other typed getters; the integer getter answers -1.
        EXPECT_EQ(op.getIntegerParameter(row.index), -1);
        EXPECT_EQ(op.getRealParameter(row.index), 0.0);
        EXPECT_FALSE(op.getBoolParameter(row.index));
    }

    struct Option {
        int32_t index;
        int32_t position;
        const char* name;
        int64_t value;
    };
    // An option's value is its position plus one, and the value is what the block stores. The 0
    // answered for a missing option is therefore not a valid mode.
    const Option options[] = {
        {0, 0, "Center at zero", 1}, {0, 1, "Center at Half", 2}, {0, 2, "<null>", 0},
        {0, -1, "<null>", 0},        {1, 0, "<null>", 0},
    };
    for (const Option& option : options) {
        SCOPED_TRACE(std::to_string(option.index) + "/" + std::to_string(option.position));
        EXPECT_EQ(text(op.getOptionName(option.index, option.position)), option.name);
        EXPECT_EQ(op.getOptionValue(option.index, option.position), option.value);
    }
}

TEST_F(SmootherOperator, OptionSetterStoresTheChoiceValue)
{
    // Position 1 is the default mode 2. The getter speaks in positions while the block holds
    // values, so the two differ by one throughout this test.
    EXPECT_EQ(op.getOptionParameter(0), 1);
    ASSERT_EQ(op.setOptionParameter(0, 0), kStatusDone);
    EXPECT_EQ(blockBytes(op), int32Bytes({1}));
    EXPECT_EQ(op.getOptionParameter(0), 0);
    ASSERT_EQ(op.setOptionParameter(0, 1), kStatusDone);
    EXPECT_EQ(blockBytes(op), int32Bytes({2}));
    EXPECT_EQ(op.getOptionParameter(0), 1);
    EXPECT_EQ(op.getOptionParameter(1), 0);
}

TEST_F(SmootherOperator, RefusedSettersLeaveTheBlockAlone)
{
    // The mode is moved off its default of 2 first, so a refused call that restored the default
    // would show.
    ASSERT_EQ(op.setOptionParameter(0, 0), kStatusDone);
    struct Row {
        const char* name;
        // The calls are kept as functions and made inside the loop, so the block is checked
        // straight after each one and a failure names the call that caused it.
        std::function<int32_t()> call;
    };
    const Row rows[] = {
        {"position 2", [&] { return op.setOptionParameter(0, 2); }},
        {"position -1", [&] { return op.setOptionParameter(0, -1); }},
        {"index 1", [&] { return op.setOptionParameter(1, 0); }},
        {"real", [&] { return op.setRealParameter(0, 0.5); }},
        {"bool", [&] { return op.setBoolParameter(0, true); }},
        {"integer", [&] { return op.setIntegerParameter(0, 2); }},
        {"data", [&] { return op.setDataParameter(0, nullptr, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), kStatusRefused);
        EXPECT_EQ(blockBytes(op), int32Bytes({1}));
    }
}

TEST_F(SmootherOperator, AppliedModesAreFoldedIntoOneToTwo)
{
    struct Row {
        int32_t stored;
        int32_t folded;
    };
    // Period 1: 3 -> 1, 0 -> 2; INT32_MIN becomes the first bound.
    const Row rows[] = {{1, 1}, {2, 2}, {3, 1}, {0, 2}, {-5, 2}, {100, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}};
    // The side a value lies on decides the result: 3, 100 and INT32_MAX lie above the range and
    // come to 1, while 0 and -5 lie below it and come to 2.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        const QMOpSmoother::Parameters block = {row.stored};
        op.applyParameters(&block);
        EXPECT_EQ(op.getParameters().centerMode, row.folded);
    }
    // Null keeps the mode from the last row, which is 1. The default would be 2, so this also
    // shows that null does not restore the default.
    op.applyParameters(nullptr);
    EXPECT_EQ(op.getParameters().centerMode, 1);
}

// ---------------------------------------------------------------------------------------
// The coefficient and the smoothing

TEST_F(SmootherOperator, CoefficientIsTheFifthPowerOfOneMinusTheFactor)
{
    struct Row {
        const char* name;
        int32_t mode; // option position: 0 centred at zero, 1 at one half
        double input;
        double weight;
        double factor; // the expected f
    };
    // Centred at zero the factor is (s + 1) / 2 for the weighted sample s; centred at one half it
    // is s itself. Both are then held between 0 and the largest factor. With sample 0.8 and weight
    // 0.5, s is 0.4, and centring gives 0.7; centring before weighting would give 0.45.
    const Row rows[] = {
        {"half at one half", 1, 0.5, 1.0, 0.5},
        {"zero centred at zero is one half", 0, 0.0, 1.0, 0.5},
        {"-1 centred at zero is no smoothing", 0, -1.0, 1.0, 0.0},
        {"1 centred at zero is the largest factor", 0, 1.0, 1.0, kLargestFactor},
        {"above 1 is limited", 1, 1.7, 1.0, kLargestFactor},
        {"exactly the limit", 1, kLargestFactor, 1.0, kLargestFactor},
        {"negative gives 0", 1, -0.3, 1.0, 0.0},
        {"NaN gives 0", 1, kNaN, 1.0, 0.0},
        {"NaN centred at zero gives 0", 0, kNaN, 1.0, 0.0},
        {"+inf is limited", 1, kInf, 1.0, kLargestFactor},
        {"weight scales the sample", 1, 0.8, 0.5, 0.4},
        {"weight before centring", 0, 0.8, 0.5, (0.4 + 1.0) * 0.5},
        {"zero weight", 1, 0.8, 0.0, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new operator per row, so each starts from state 0 as the expected recurrence does.
        QMOpSmoother smoother(&attributes);
        ASSERT_EQ(smoother.setOptionParameter(0, row.mode), kStatusDone);
        smoother.setInputWeight(1, row.weight);
        smoother.setActive(true);
        const std::vector<double> in = constant(1.0);
        const std::vector<double> out = render(smoother, row.input, in);
        // Computed with std::pow on the same expression so that the exact comparison can hold; the
        // product form then confirms within a tolerance that this is the right formula.
        const double k = std::pow(1.0 - row.factor, 5.0);
        ASSERT_NE(smoother.getSmoother(), nullptr);
        EXPECT_EQ(smoother.getSmoother()->getCoefficient(), k);
        EXPECT_TRUE(closeTo(k, fifthPower(row.factor), 1e-13));
        EXPECT_EQ(out, smoothed(0.0, k, in));
    }
}

TEST_F(SmootherOperator, EdgeCoefficients)
{
    // 0.5 gives exactly 1/32; a factor of 0 passes the signal; the largest factor makes
    // the output hold almost still.
    EXPECT_EQ(QMOpSmoother::coefficientForFactor(0.5), 0.03125);
    EXPECT_EQ(QMOpSmoother::coefficientForFactor(0.0), 1.0);
    // Here 1 - f is about 0.0001, so the coefficient is about 1e-20. It must stay above zero,
    // because at zero the output could never move again.
    EXPECT_TRUE(closeTo(QMOpSmoother::coefficientForFactor(kLargestFactor), fifthPower(kLargestFactor), 1e-6));
    EXPECT_LT(QMOpSmoother::coefficientForFactor(kLargestFactor), 2e-20);
    EXPECT_GT(QMOpSmoother::coefficientForFactor(kLargestFactor), 0.0);
    // The single-precision 0.9999 is not the same number as the double 0.9999, so the limit has to
    // be compared in its widened form.
    EXPECT_EQ(QMOpSmoother::kLargestFactor, static_cast<double>(0.9999f));
}

TEST_F(SmootherOperator, StepResponseFollowsTheFormula)
{
    op.setActive(true);
    // f = 0.5: k = 1/32, so sample n of a unit step from rest is 1 - (31/32)^(n + 1).
    double y = 0.0;
    for (int b = 0; b < 3; ++b) {
        const std::vector<double> out = render(op, 0.5, constant(1.0));
        EXPECT_EQ(out, smoothed(y, 0.03125, constant(1.0)));
        for (int i = 0; i < kBlock; ++i) {
            // Counts samples across the three blocks, from 0 to 767. The first output is 1 - 31/32
            // = 0.03125, which is k itself.
            const int n = b * kBlock + i;
            // The closed formula does not round at each step as the recurrence does, so it can be
            // met within a tolerance but not bit for bit.
            EXPECT_TRUE(closeTo(out[static_cast<size_t>(i)], 1.0 - std::pow(31.0 / 32.0, n + 1), 1e-12)) << n;
        }
        // The last output is also the state of the filter, so it is where the next block starts.
        y = out.back();
    }
}

TEST_F(SmootherOperator, FactorIsReadOncePerBlockFromTheFirstSample)
{
    op.setActive(true);
    std::vector<double> in(kBlock);
    for (int i = 0; i < kBlock; ++i)
        in[static_cast<size_t>(i)] = signalAt(i);
    // render puts 0.987 into every later sample of input 1: only the first counts.
    const std::vector<double> first = render(op, 0.2, in);
    const double k1 = std::pow(0.8, 5.0);
    EXPECT_EQ(first, smoothed(0.0, k1, in));
    // The next block's factor changes the coefficient from its first sample on, and the
    // state carries over.
    const std::vector<double> second = render(op, 0.9, in);
    // Written as 1.0 - 0.9 because in double precision that is not quite 0.1, and the comparison
    // is exact.
    EXPECT_EQ(second, smoothed(first.back(), std::pow(1.0 - 0.9, 5.0), in));
}

TEST_F(SmootherOperator, ControlValueScalesTheFactorOnEveryBlock)
{
    QMControlValue control;
    QMVector<QMControlValue*> values;
    values.add(&control);
    op.setControlValues(&values);
    // Binds input 1 to the first entry of the table; without this the control would have no part
    // in the factor.
    op.setInputValue(1, 0);
    op.setInputWeight(1, 0.5);
    op.setActive(true);
    const double settings[] = {0.6, -0.25, 1.0};
    for (double setting : settings) {
        SCOPED_TRACE(setting);
        control.writeValue(setting);
        control.flush();
        render(op, 0.9, constant(0.0));
        // Weight, sample and control are multiplied, and the default mode adds no centring. A
        // control of 0.6 gives 0.5 * 0.9 * 0.6 = 0.27; the negative one would give a factor below
        // zero, which is held at 0.
        const double f = std::max(0.0, 0.5 * 0.9 * control.getCurrentValue());
        EXPECT_EQ(op.getSmoother()->getCoefficient(), std::pow(1.0 - f, 5.0));
    }
    // A control index outside the table counts as none.
    op.setInputValue(1, 3);
    render(op, 0.9, constant(0.0));
    // The table has one entry, so index 3 finds nothing and the factor is weight times sample, 0.5
    // * 0.9 = 0.45. The last control value of 1.0 gives the same factor.
    EXPECT_EQ(op.getSmoother()->getCoefficient(), std::pow(1.0 - 0.45, 5.0));
}

TEST_F(SmootherOperator, SameOutputWhateverTheBlockLength)
{
    std::vector<std::vector<double>> streams;
    const int total = 1000;
    for (int frames : {256, 100, 7, 1}) {
        QMOpSmoother smoother(&attributes);
        smoother.setActive(true);
        std::vector<double> stream;
        for (int t = 0; t < total; t += frames) {
            std::vector<double> in(static_cast<size_t>(frames));
            // The sample number goes by the position in the whole stream, so the four runs receive
            // the same signal however it is cut.
            for (int i = 0; i < frames; ++i)
                in[static_cast<size_t>(i)] = signalAt(t + i);
            const std::vector<double> out = render(smoother, 0.3, in);
            stream.insert(stream.end(), out.begin(), out.end());
        }
        // Whole blocks overshoot the total: 256 frames end at 1024 and 7 frames at 1001. The
        // streams are cut to one length before they are compared.
        stream.resize(total);
        streams.push_back(stream);
    }
    for (size_t i = 1; i < streams.size(); ++i)
        EXPECT_EQ(streams[i], streams[0]) << "stream " << i;
}

TEST_F(SmootherOperator, ResetReturnsTheStateToRest)
{
    op.setActive(true);
    render(op, 0.5, constant(1.0));
    // Makes sure there is a state to clear; otherwise the check after the reset would prove
    // nothing.
    EXPECT_NE(op.getSmoother()->getState(), 0.0);
    op.reset();
    EXPECT_EQ(op.getSmoother()->getState(), 0.0);
    EXPECT_EQ(render(op, 0.5, constant(1.0)), smoothed(0.0, 0.03125, constant(1.0)));
    // Without a smoother reset does nothing and keeps the counter at 0.
    op.setActive(false);
    op.reset();
    EXPECT_EQ(op.getInUse(), 0);
}

TEST_F(SmootherOperator, MissingInputsCountAsSilence)
{
    op.setActive(true);
    render(op, 0.5, constant(1.0));
    // The state left by the first block is the starting point for the model. With coefficient 1 it
    // has no influence on the output, which drops to 0 at once.
    const double y0 = op.getSmoother()->getState();
    std::vector<double> out(kBlock, -777.0);
    double* outs[1] = {out.data()};
    // No inputs: factor 0 (coefficient 1) and a silent signal.
    op.process(0, nullptr, 1, outs, kBlock, nullptr);
    EXPECT_EQ(out, smoothed(y0, 1.0, constant(0.0)));
    // With no outputs either, the block has nowhere to write. It must still leave the in-use count
    // at the 1 that activation put there.
    op.process(0, nullptr, 0, nullptr, kBlock, nullptr);
    EXPECT_EQ(op.getInUse(), 1);
}

// ---------------------------------------------------------------------------------------
// Activation and the in-use counter

TEST_F(SmootherOperator, InactiveOperatorWritesSilenceAndReportsNothing)
{
    int calls = 0;
    // The function captures nothing, so it can be passed as a plain function pointer; the counter
    // reaches it through the context.
    auto tap = [](void* context, int64_t, uint64_t, uint64_t) { ++*static_cast<int*>(context); };
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, tap, &calls), kStatusDone);
    const std::vector<double> out = render(op, 0.5, constant(0.7));
    for (double v : out)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(op.getInUse(), 0);
    op.setActive(true);
    render(op, 0.5, constant(0.7));
    // One active block brings exactly one report, which shows that the listener was attached all
    // along and that the silence above came from the operator being inactive.
    EXPECT_EQ(calls, 1);
}

TEST_F(SmootherOperator, InUseCountsActivationAndBlocks)
{
    EXPECT_EQ(op.getInUse(), 0);
    op.setActive(true);
    EXPECT_TRUE(op.isActive());
    EXPECT_EQ(op.getInUse(), 1);
    ASSERT_NE(op.getSmoother(), nullptr);
    // Before its first block a fresh smoother has a coefficient of its own, 0.5; the one from the
    // factor input arrives with the block.
    EXPECT_EQ(op.getSmoother()->getCoefficient(), 0.5);
    EXPECT_EQ(op.getSmoother()->getState(), 0.0);

    // A level tap runs inside the block: the counter reads 2 there.
    struct Seen {
        QMOpSmoother* op;
        int32_t inUse;
    } seen = {&op, -1};
    // Runs while the block is in progress, the one moment at which the operator's raised count can
    // be seen from a single thread.
    auto tap = [](void* context, int64_t, uint64_t, uint64_t) {
        Seen* s = static_cast<Seen*>(context);
        s->inUse = s->op->getInUse();
    };
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, tap, &seen), kStatusDone);
    render(op, 0.5, constant(1.0));
    // One count belongs to the activation and one to the running block; the second is gone again
    // once the block returns.
    EXPECT_EQ(seen.inUse, 2);
    EXPECT_EQ(op.getInUse(), 1);

    // A second activation makes a fresh smoother.
    op.setActive(true);
    // Activating twice must not count twice, or a single deactivation would no longer bring the
    // count to 0.
    EXPECT_EQ(op.getInUse(), 1);
    EXPECT_EQ(op.getSmoother()->getState(), 0.0);

    // Released first, so that the check on isReleased() shows that switching off clears that mark
    // as well.
    op.release();
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
    EXPECT_FALSE(op.isReleased());
    EXPECT_EQ(op.getInUse(), 0);
    EXPECT_EQ(op.getSmoother(), nullptr);
    // Switching off a second time must not take the count below 0.
    op.setActive(false);
    EXPECT_EQ(op.getInUse(), 0);
}

TEST_F(SmootherOperator, CopiesHaveSmoothersOfTheirOwn)
{
    op.setActive(true);
    // Centred at zero, so the factor input of 0.0 used below means f = 0.5 and a coefficient of
    // 1/32.
    ASSERT_EQ(op.setOptionParameter(0, 0), kStatusDone);
    render(op, 0.0, constant(1.0));
    const std::unique_ptr<QMOpSmoother> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    EXPECT_TRUE(copy->isActive());
    EXPECT_EQ(copy->getInUse(), 1);
    ASSERT_NE(copy->getSmoother(), nullptr);
    EXPECT_NE(copy->getSmoother(), op.getSmoother());
    // A fresh smoother: state 0, while the source's state carries on.
    EXPECT_EQ(copy->getSmoother()->getState(), 0.0);
    // The source's state is still there after cloning, so the copy's zero comes from a new
    // smoother and not from a reset of the shared one.
    EXPECT_NE(op.getSmoother()->getState(), 0.0);
    EXPECT_EQ(render(*copy, 0.0, constant(1.0)), smoothed(0.0, 0.03125, constant(1.0)));

    QMOpSmoother inactive(&attributes);
    const std::unique_ptr<QMOpSmoother> quiet(inactive.clone());
    EXPECT_EQ(quiet->getInUse(), 0);
    EXPECT_EQ(quiet->getSmoother(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Chunks

class SmootherChunks : public OperatorChunksTest<> {
protected:
    void SetUp() override { registerClass<QMOpSmoother>(kClassIdSmoother); }
};

TEST_F(SmootherChunks, StoredModeIsReadOnlyFromVersionsAfter129)
{
    struct Row {
        const char* name;
        Chunk version; // empty: none
        bool applied;
    };
    // The stored mode counts when major * 100000 + minor * 1000 + third * 100 is above 102900. The
    // row -1.99.99 gives -100000 + 99000 + 9900 = 8900 and stays below. The largest numbers would
    // overflow 32 bits, so the sum needs a wider type.
    const Row rows[] = {
        {"no version", Chunk(), true},
        {"1.4.0.0", dataChunk(kVer, int32Bytes({1, 4, 0, 0})), true},
        {"1.3.0 is 103000", dataChunk(kVer, int32Bytes({1, 3, 0, 0})), true},
        {"1.2.9 is 102900", dataChunk(kVer, int32Bytes({1, 2, 9, 0})), false},
        {"1.2.9.99 is still 102900", dataChunk(kVer, int32Bytes({1, 2, 9, 99})), false},
        {"1.2.10 is 103000", dataChunk(kVer, int32Bytes({1, 2, 10, 0})), true},
        {"1.0.0", dataChunk(kVer, int32Bytes({1, 0, 0, 0})), false},
        {"0.9.9", dataChunk(kVer, int32Bytes({0, 9, 9, 0})), false},
        {"negative major", dataChunk(kVer, int32Bytes({-1, 99, 99, 0})), false},
        {"largest numbers do not overflow", dataChunk(kVer, int32Bytes({INT32_MAX, INT32_MAX, INT32_MAX, 0})), true},
        {"three numbers suffice", dataChunk(kVer, int32Bytes({1, 2, 9})), false},
        {"truncated version counts as none", dataChunk(kVer, int32Bytes({1, 2})), true},
        {"empty version counts as none", dataChunk(kVer, {}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Mode 1 is stored because the default is 2: the block read back tells whether the stored
        // mode was used or ignored.
        const std::unique_ptr<QMOperator> op = create(storedOperator(kClassIdSmoother, int32Bytes({1}), row.version));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(blockBytes(*op), int32Bytes({row.applied ? 1 : 2}));
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), 2);
    }
}

TEST_F(SmootherChunks, StoredModesAreFolded)
{
    struct Row {
        const char* name;
        Bytes attr;
        int32_t mode;
    };
    // The stored bytes are laid over the default block 02 00 00 00. A single byte 01 thus gives
    // mode 1, no bytes leave mode 2, and bytes beyond the first four are ignored.
    const Row rows[] = {
        {"3 folds to 1", int32Bytes({3}), 1},
        {"0 folds to 2", int32Bytes({0}), 2},
        {"empty keeps the default", {}, 2},
        {"one byte over the default", {0x01}, 1},
        {"longer", int32Bytes({1, 7}), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QMOperator> op = create(storedOperator(kClassIdSmoother, row.attr));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(blockBytes(*op), int32Bytes({row.mode}));
    }
}

TEST_F(SmootherChunks, RoundTripsThroughTheRegistry)
{
    QMOperator* prototype = attributes.findPrototype(kClassIdSmoother);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), kClassIdSmoother);
    EXPECT_EQ(blockBytes(*prototype), int32Bytes({2}));

    QMOpSmoother op(&attributes);
    for (int32_t position : {1, 0}) {
        SCOPED_TRACE(position);
        ASSERT_EQ(op.setOptionParameter(0, position), kStatusDone);
        // Weight and control index change with the position (1.5 and 3, then 0.5 and 2), so a
        // value left from the first round or a plain default would be noticed in the second.
        op.setInputWeight(1, 0.5 + position);
        op.setInputValue(1, position + 2);
        const std::unique_ptr<QMOperator> back = roundTrip(op);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->getTypeId(), kClassIdSmoother);
        EXPECT_EQ(back->getOptionParameter(0), position);
        EXPECT_EQ(back->getInputWeight(1), 0.5 + position);
        EXPECT_EQ(back->getInputValue(1), position + 2);
    }
}

// ---------------------------------------------------------------------------------------
// Real time

TEST(SmootherRealTime, ParameterChangesAndBlocksNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    QMRenderEngineAttributes attributes;
    QMOpSmoother op(&attributes);
    QMControlValue control;
    control.writeValue(0.5);
    control.flush();
    QMVector<QMControlValue*> values;
    // Adding to the list may use the heap, so it is done before counting starts, as is the setup
    // of the buffers.
    values.add(&control);
    op.setControlValues(&values);
    op.setInputValue(1, 0);
    std::vector<double> in0(kBlock, 0.5);
    std::vector<double> in1(kBlock, 0.3);
    std::vector<double> out(kBlock);
    double* ins[2] = {in0.data(), in1.data()};
    double* outs[1] = {out.data()};
    const QMOpSmoother::Parameters block = {1};

    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    // The activation is counted too, though it is the call that makes a smoother, so the smoother
    // may not be taken from the heap.
    op.setActive(true);
    for (int round = 0; round < 3; ++round) {
        op.process(2, ins, 1, outs, kBlock, nullptr);
        op.setOptionParameter(0, round % 2);
        op.applyParameters(&block);
        op.applyParameters(nullptr);
        // A shorter block on the same operator, so a change of length between blocks is covered as
        // well.
        op.process(2, ins, 1, outs, 100, nullptr);
        op.reset();
    }
    op.setActive(false);
    // A block on the inactive operator takes the path that writes silence, and the activation
    // after it makes a second smoother; neither may allocate.
    op.process(2, ins, 1, outs, kBlock, nullptr);
    op.setActive(true);
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
}

} // namespace
