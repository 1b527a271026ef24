// The envelope operators (ADSR, exponential, follower): their names and parameter
// descriptions, the typed parameter rules, segment lengths and envelope shapes, trigger
// decisions, level bounds under retriggers and parameter changes, robustness at degenerate
// render rates, chunk round trips and real-time behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OperatorTestFixture.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpAdsrEnvelope.h"
#include "synth/operators/QMOpEnvFollower.h"
#include "synth/operators/QMOpExponential.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Frames in a standard block. Some tests write the last index as 255 or expect 256 attack samples
// outright, so a new value here means changing those numbers too.
constexpr int kBlock = 256;

// Single-precision constants, widened, written out as their double values.
const double kF0001 = 0.0010000000474974513; // 0.001f
// Rounds below the double 0.01, whereas 0.001f rounds above the double 0.001. A literal 0.01 is
// therefore inside a range that starts here, while a literal 0.001 falls just short of a range
// that starts at kF0001.
const double kF001 = 0.009999999776482582;   // 0.01f
const double kF002 = 0.019999999552965164;   // 0.02f
const double kF01 = 0.10000000149011612;     // 0.1f
const double kF06 = 0.6000000238418579;      // 0.6f
const double kF005 = 0.004999999888241291;   // 0.005f
const double kF005x10 = 0.05000000074505806; // 0.05f
const double kF09 = 0.8999999761581421;      // 0.9f

::testing::AssertionResult matches(const std::vector<double>& actual, const std::vector<double>& expected,
                                   double tolerance)
{
    // Compared first because the loop below indexes expected by the length of actual.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " vs " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        // Written as a negated <= so that NaN on either side fails: any comparison with NaN is
        // false, and the negation turns that into a mismatch. A plain > would let NaN through.
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << actual[i] << " vs " << expected[i] << " (tolerance " << tolerance << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult allWithin(const std::vector<double>& samples, double low, double high)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        // Both bounds are inclusive, so calling this with low equal to high demands one exact
        // value throughout. The negation makes a NaN sample count as outside.
        if (!(samples[i] >= low && samples[i] <= high))
            return ::testing::AssertionFailure() << "sample " << i << " is " << samples[i] << ", outside [" << low
                                                 << ", " << high << "]";
    }
    // An empty vector also ends here and succeeds, so a caller has to render something before the
    // check means anything.
    return ::testing::AssertionSuccess();
}

// Runs a two-input, two-output envelope operator block by block: input 0 a fixed test
// signal, input 1 a trigger block; both outputs are filled with NaN first, so an unwritten
// sample shows. Every rendered block is appended to the recorded envelope and output.
class TwoPortRenderer {
public:
    // Keeps a reference, not a copy, so the operator must outlive the renderer. The fixtures
    // ensure this by declaring op before r.
    explicit TwoPortRenderer(QMOperator& subject)
        : op(subject)
    {
        // The signal swings between about -0.7 and 0.9, so both signs pass through the scaling
        // check in run.
        for (int i = 0; i < kBlock; ++i)
            signal[i] = std::sin(0.1 * i) * 0.8 + 0.1;
    }

    // One block whose trigger's first sample is first and the rest are rest.
    void block(double first, double rest = 0.0, int frames = kBlock)
    {
        // frames must be at least 1, because element 0 is written next.
        std::vector<double> trigger(static_cast<size_t>(frames), rest);
        trigger[0] = first;
        run(trigger);
    }

    // Feeds one block through the operator, checks that output 0 is input times envelope, and
    // records the result. The ASSERT inside returns from this function on failure, which is why it
    // returns void.
    void run(const std::vector<double>& trigger)
    {
        const int frames = static_cast<int>(trigger.size());
        std::vector<double> in0(static_cast<size_t>(frames));
        // The signal starts again at index 0 with every block and wraps after 256 samples. Two
        // renderers given blocks of the same lengths therefore feed identical input.
        for (int i = 0; i < frames; ++i)
            in0[static_cast<size_t>(i)] = signal[i % kBlock];
        // process takes pointers to non-const samples, so the caller's const trigger is copied
        // first.
        std::vector<double> in1 = trigger;
        // NaN is unequal to everything, itself included, so a sample left unwritten in either
        // output fails the exact comparison after process.
        lastEnvelope.assign(static_cast<size_t>(frames), kNaN);
        lastScaled.assign(static_cast<size_t>(frames), kNaN);
        double* ins[2] = {in0.data(), in1.data()};
        double* outs[2] = {lastScaled.data(), lastEnvelope.data()};
        op.process(2, ins, 2, outs, frames, nullptr);
        for (int i = 0; i < frames; ++i) {
            // Output 0 is the input scaled by the envelope, sample by sample.
            ASSERT_EQ(lastScaled[static_cast<size_t>(i)], in0[static_cast<size_t>(i)] * lastEnvelope[static_cast<size_t>(i)])
                << "sample " << i;
        }
        // The record grows over the renderer's whole life and is not cleared by op.reset(). Tests
        // that need an index into a later phase note envelope.size() before that phase starts.
        envelope.insert(envelope.end(), lastEnvelope.begin(), lastEnvelope.end());
    }

    // Declared first among the members and bound in the constructor. Everything the renderer does
    // goes through this one operator, whose state carries over from block to block.
    QMOperator& op;
    double signal[kBlock];
    // Holds the latest block alone and is overwritten by the next run, while envelope keeps all
    // blocks in sequence.
    std::vector<double> lastEnvelope;
    std::vector<double> lastScaled;
    std::vector<double> envelope;
};

// The ADSR's own arithmetic from idle: attackSamples additions of 1 / attackSamples, then
// decaySamples subtractions of (1 - sustain) / decaySamples, then the level held.
std::vector<double> adsrFromIdle(int attack, int decay, double sustain, size_t length)
{
    // With attack 4, decay 400 and sustain 0.5 the list begins 0.25, 0.5, 0.75, 1.0, 0.99875. The
    // sums are accumulated rather than computed from a formula, so that rounding errors build up
    // much as they do in a running level.
    std::vector<double> out;
    double level = 0.0;
    for (int i = 0; i < attack && out.size() < length; ++i)
        out.push_back(level += 1.0 / attack);
    // Continues from whatever the attack sum reached, which may differ from 1.0 in the last bits.
    // The size test in both loops lets a caller ask for a length that ends inside a segment.
    for (int i = 0; i < decay && out.size() < length; ++i)
        out.push_back(level -= (1.0 - sustain) / decay);
    // Holds the accumulated level instead of the exact sustain ratio, so any rounding left by the
    // decay stays in the held part.
    while (out.size() < length)
        out.push_back(level);
    return out;
}

// ---------------------------------------------------------------------------------------
// Names, descriptions and ports

class EnvelopeTexts : public ::testing::Test {
protected:
    // Must stay ahead of the operators: their initialisers take its address, and members are built
    // in declaration order and destroyed in reverse.
    QMRenderEngineAttributes attributes;
    QMOpAdsrEnvelope adsr{&attributes};
    QMOpExponential exponential{&attributes};
    QMOpEnvFollower follower{&attributes};
};

// Checks the fixed facts of each class on operators that were constructed but not activated.
TEST_F(EnvelopeTexts, ClassesNameAndCountThemselves)
{
    struct Row {
        QMOperator* op;
        ClassFacts facts;
    };
    // The last two numbers of each row belong together: parameters are stored as 8-byte doubles,
    // so 5, 7 and 1 of them give blocks of 40, 56 and 8 bytes. Adding a parameter changes both.
    const Row rows[] = {
        {&adsr,
         {"QMOpAdsrEnvelope", "ADSR-Env",
          "A signal-triggered ADSR envelope generator/filter with attack, decay, sustain, release parts.", 0xB30001, 2,
          2, 5, 40}},
        {&exponential,
         {"QMOpExponential", "Exp-Env", "An exponential envelope generator/filter.", 0xB30010, 2, 2, 7, 56}},
        {&follower,
         {"QMOpEnvFollower", "Env Follower",
          "An implementation of a positive value asignal amplitude envelope follower, varying decay time.", 0xB3000D, 1,
          1, 1, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.facts.className);
        expectClassFacts(*row.op, row.facts);
        expectFixedDefaultInputs(*row.op, row.facts.inputs, 4);
        // No input calls itself controllable, yet a control value assigned with setInputValue
        // still scales the trigger, as the trigger tests further down show.
        for (int32_t input = 0; input < row.facts.inputs; ++input)
            EXPECT_FALSE(row.op->isInputControllable(input));
        // A new operator counts as finished before it has rendered or been activated.
        EXPECT_TRUE(row.op->isFinished());
    }
}

TEST_F(EnvelopeTexts, PortsAreNamedExactly)
{
    struct Row {
        QMOperator* op;
        int32_t kind;
        int32_t index;
        const char* name;
    };
    const int32_t in = QMNetNode::kInputPort;
    const int32_t out = QMNetNode::kOutputPort;
    const Row rows[] = {
        {&adsr, in, 0, "Input Signal"},
        {&adsr, in, 1, "Trigger Signal"},
        {&adsr, out, 0, "Output Scaled"},
        {&adsr, out, 1, "Output Envelope"},
        {&adsr, in, 2, "<none>"},
        {&adsr, out, 2, "<none>"},
        {&adsr, in, -1, "<none>"},
        {&adsr, 3, 0, "<none>"},
        {&exponential, in, 0, "Input Modulated Signal"},
        {&exponential, in, 1, "Input Trigger Signal"},
        {&exponential, out, 0, "Output Modulated Signal"},
        {&exponential, out, 1, "Output Exponential Envelope"},
        {&exponential, in, 2, "<none>"},
        {&exponential, out, 2, "<none>"},
        {&exponential, 0, 0, "<none>"},
        {&follower, in, 0, "Input Signal"},
        {&follower, out, 0, "Output Follower Signal"},
        {&follower, in, 1, "<none>"},
        {&follower, out, 1, "<none>"},
        {&follower, out, -1, "<none>"},
        {&follower, 3, 0, "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.op->getClassName() << " kind " << row.kind << " index " << row.index);
        EXPECT_EQ(portName(*row.op, row.kind, row.index), row.name);
    }
}

// Walks every parameter index plus one on either side and checks texts, type, range, default and
// reference value. The same rows also confirm that the integer, option, bool and breakpoint
// getters have nothing to offer.
TEST_F(EnvelopeTexts, ParametersAreDescribedExactly)
{
    struct Row {
        QMOperator* op;
        int32_t index;
        const char* name; // null: no parameter
        const char* description;
        double start;     // range start
        double end;       // range start + extent, itself refused
        double value;     // default
        bool reference;   // declares a reference value (the range start)
    };
    // Names and descriptions are compared character by character as they stand here, so a change
    // of wording in an operator has to be made in this table as well.
    const Row rows[] = {
        {&adsr, 0, "Attack", "Time duration of attack, in seconds", kF0001, 2.0, kF002, false},
        {&adsr, 1, "Decay", "Time duration of decay, in seconds", kF0001, 2.0, kF01, false},
        {&adsr, 2, "Release", "Time duration to release, in seconds", kF0001, 15.0, 0.5, false},
        {&adsr, 3, "Sustain Ratio", "Amplitude of sustain segment, as ratio of attack velocity", kF001, 0.999, 0.5,
         false},
        {&adsr, 4, "Trigger Trheshold", "Amplitude of trigger signal required to trigger envelope", kF001, 0.999,
         kF06, false},
        {&adsr, 5, nullptr, nullptr, 0.0, 0.0, 0.0, false},
        {&adsr, -1, nullptr, nullptr, 0.0, 0.0, 0.0, false},
        {&exponential, 0, "Attack Velocity", "Attack Velocity, power value of attack curve", -10.0, 10.0, 0.5, false},
        {&exponential, 1, "Decay Velocity", "Decay Velocity, power value of decay curve", -10.0, 10.0, 0.5, false},
        {&exponential, 2, "Full On", "Full On exponential value at end of attack", -1.0, 1.0, 1.0, false},
        {&exponential, 3, "Full Off", "Full Off exponential value at end of decay", -1.0, 1.0, 0.0, false},
        {&exponential, 4, "Attack Duration", "Attack Duration, time for full-on value to be reached", kF001, 5.0,
         kF005x10, false},
        {&exponential, 5, "Release Duration", "Decay Duration, time for full-off value to be reached after attack",
         kF001, 5.0, 1.5, false},
        {&exponential, 6, "Threshold",
         "Trigger Threshold, instantaneous trigger input value to start exponential envelope", 0.25, 0.999, kF09,
         false},
        {&exponential, 7, nullptr, nullptr, 0.0, 0.0, 0.0, false},
        {&exponential, -1, nullptr, nullptr, 0.0, 0.0, 0.0, false},
        {&follower, 0, "Decay Rate", "A decay factor for following envelope (larger = longer).", kF005, 10.0, 0.5,
         true},
        {&follower, 1, nullptr, nullptr, 0.0, 0.0, 0.0, false},
        {&follower, -1, nullptr, nullptr, 0.0, 0.0, 0.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.op->getClassName() << " parameter " << row.index);
        // A null name marks an index without a parameter, for which the getters must return their
        // neutral values.
        if (row.name == nullptr) {
            EXPECT_EQ(row.op->getParameterName(row.index), nullptr);
            EXPECT_EQ(row.op->getParameterDescription(row.index), nullptr);
            EXPECT_EQ(row.op->getParameterType(row.index), kParameterNone);
            EXPECT_EQ(row.op->getRealRange(row.index).start, 0.0);
            EXPECT_EQ(row.op->getRealRange(row.index).extent, 0.0);
            // 0.5 is a legal value for every real parameter in the table, so this refusal can come
            // only from the index.
            EXPECT_EQ(row.op->setRealParameter(row.index, 0.5), kStatusRefused);
        } else {
            EXPECT_STREQ(row.op->getParameterName(row.index), row.name);
            EXPECT_STREQ(row.op->getParameterDescription(row.index), row.description);
            EXPECT_EQ(row.op->getParameterType(row.index), kParameterReal);
            const QMFRange range = row.op->getRealRange(row.index);
            EXPECT_EQ(range.start, row.start);
            // An exact comparison of the sum: the extent must be stored so that start + extent
            // rounds back to the very end value listed.
            EXPECT_EQ(range.start + range.extent, row.end);
            EXPECT_TRUE(QMOperator::isInsideRange(range, row.start));
            // Ranges are half open. All listed ends are positive, so stepping towards 0.0 gives
            // the largest double below the end, which is inside, while the end itself is outside.
            EXPECT_TRUE(QMOperator::isInsideRange(range, std::nextafter(row.end, 0.0)));
            EXPECT_FALSE(QMOperator::isInsideRange(range, row.end));
        }
        // For Full On the default 1.0 equals the range end, so the operator starts with a value
        // its own setter would refuse.
        EXPECT_EQ(row.op->getRealParameter(row.index), row.value);
        EXPECT_EQ(row.op->hasReferenceValue(row.index), row.reference);
        // Follower parameter 0 alone declares a reference value, equal to its range start 0.005f.
        // All other rows, the missing indexes included, must answer -1.0.
        EXPECT_EQ(row.op->getReferenceValue(row.index), row.reference ? row.start : -1.0);
        // No integer, option or bool parameters: every index answers the neutral values.
        EXPECT_EQ(row.op->getIntegerRange(row.index).start, -1);
        // An empty integer range is marked by start -1 with extent 0, unlike the empty real range
        // above, which starts at 0.0.
        EXPECT_EQ(row.op->getIntegerRange(row.index).extent, 0);
        EXPECT_EQ(row.op->getOptionCount(row.index), 0);
        EXPECT_EQ(row.op->getOptionValue(row.index, 0), 0);
        EXPECT_EQ(row.op->getOptionName(row.index, 0), nullptr);
        EXPECT_EQ(row.op->getIntegerParameter(row.index), 0);
        EXPECT_EQ(row.op->getOptionParameter(row.index), 0);
        EXPECT_FALSE(row.op->getBoolParameter(row.index));
        const double sentinel[2] = {1.0, 2.0};
        // Points at real data before the call, so the null seen afterwards proves that the getter
        // wrote to it instead of leaving it alone.
        const double* points = sentinel;
        EXPECT_EQ(row.op->getBreakpointParameter(row.index, &points), 0);
        EXPECT_EQ(points, nullptr);
    }
}

// Compares raw bytes, which fixes the order and width of the stored doubles. The ADSR stores
// release at index 2 and sustain at index 3. Both default to 0.5, so swapping them would not show
// here, but the table of descriptions would catch it.
TEST_F(EnvelopeTexts, DefaultBlocksAreLaidOutAsStored)
{
    EXPECT_EQ(blockBytes(adsr), doubleBytes({kF002, kF01, 0.5, 0.5, kF06}));
    EXPECT_EQ(blockBytes(exponential), doubleBytes({0.5, 0.5, 1.0, 0.0, kF005x10, 1.5, kF09}));
    EXPECT_EQ(blockBytes(follower), doubleBytes({0.5}));
}

// Tries values just outside each kind of limit, non-numbers, wrong indexes and setters of the
// wrong type. A refusal must leave the whole block untouched, not just the parameter addressed.
TEST_F(EnvelopeTexts, RefusedSettersLeaveTheBlockUnchanged)
{
    const double points[2] = {0.0, 1.0};
    const uint8_t data[1] = {1};
    // Each row carries its call as a function because the setters differ in name and arguments.
    // Two arrays are captured by reference, so the rows may not outlive this test body.
    struct Row {
        QMOperator* op;
        const char* name;
        std::function<int32_t(QMOperator&)> call;
    };
    const Row rows[] = {
        {&adsr, "attack 2.0 (the range end)", [](QMOperator& op) { return op.setRealParameter(0, 2.0); }},
        {&adsr, "attack below its start", [](QMOperator& op) { return op.setRealParameter(0, std::nextafter(kF0001, 0.0)); }},
        {&adsr, "attack 0.001 as a double is below 0.001f", [](QMOperator& op) { return op.setRealParameter(0, 0.001 - 1e-12); }},
        {&adsr, "release 15.0", [](QMOperator& op) { return op.setRealParameter(2, 15.0); }},
        {&adsr, "sustain 0.999", [](QMOperator& op) { return op.setRealParameter(3, 0.999); }},
        {&adsr, "threshold 0.0", [](QMOperator& op) { return op.setRealParameter(4, 0.0); }},
        {&adsr, "NaN", [](QMOperator& op) { return op.setRealParameter(1, kNaN); }},
        {&adsr, "infinity", [](QMOperator& op) { return op.setRealParameter(2, kInf); }},
        {&adsr, "index 5", [](QMOperator& op) { return op.setRealParameter(5, 0.5); }},
        {&adsr, "integer", [](QMOperator& op) { return op.setIntegerParameter(0, 1); }},
        {&adsr, "option", [](QMOperator& op) { return op.setOptionParameter(0, 0); }},
        {&adsr, "bool", [](QMOperator& op) { return op.setBoolParameter(0, true); }},
        {&adsr, "breakpoints", [&](QMOperator& op) { return op.setBreakpointParameter(0, 1, points); }},
        {&adsr, "data", [&](QMOperator& op) { return op.setDataParameter(0, data, 1); }},
        {&exponential, "velocity 10.0", [](QMOperator& op) { return op.setRealParameter(0, 10.0); }},
        {&exponential, "velocity below -10", [](QMOperator& op) { return op.setRealParameter(1, -10.000001); }},
        {&exponential, "full on 1.0 (its own default)", [](QMOperator& op) { return op.setRealParameter(2, 1.0); }},
        {&exponential, "full off NaN", [](QMOperator& op) { return op.setRealParameter(3, kNaN); }},
        {&exponential, "attack duration 5.0", [](QMOperator& op) { return op.setRealParameter(4, 5.0); }},
        {&exponential, "release duration 0.0", [](QMOperator& op) { return op.setRealParameter(5, 0.0); }},
        {&exponential, "threshold 0.999", [](QMOperator& op) { return op.setRealParameter(6, 0.999); }},
        {&exponential, "threshold 0.2", [](QMOperator& op) { return op.setRealParameter(6, 0.2); }},
        {&exponential, "index 7", [](QMOperator& op) { return op.setRealParameter(7, 0.5); }},
        {&exponential, "bool", [](QMOperator& op) { return op.setBoolParameter(0, true); }},
        {&exponential, "integer", [](QMOperator& op) { return op.setIntegerParameter(6, 0); }},
        {&follower, "decay 10.0", [](QMOperator& op) { return op.setRealParameter(0, 10.0); }},
        {&follower, "decay 0.005 as a double is above 0.005f, but 0.004 is below",
         [](QMOperator& op) { return op.setRealParameter(0, 0.004); }},
        {&follower, "decay -inf", [](QMOperator& op) { return op.setRealParameter(0, -kInf); }},
        {&follower, "index 1", [](QMOperator& op) { return op.setRealParameter(1, 0.5); }},
        {&follower, "index -1", [](QMOperator& op) { return op.setRealParameter(-1, 0.5); }},
        {&follower, "integer", [](QMOperator& op) { return op.setIntegerParameter(0, 1); }},
        {&follower, "data", [&](QMOperator& op) { return op.setDataParameter(0, data, 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.op->getClassName() << ": " << row.name);
        // Taken anew for each row. The operators are shared between rows, which works because
        // every call is expected to change nothing.
        const Bytes before = blockBytes(*row.op);
        EXPECT_EQ(row.call(*row.op), kStatusRefused);
        EXPECT_EQ(blockBytes(*row.op), before);
    }
    // Range starts are accepted, and the setters store exactly what they are given.
    EXPECT_EQ(adsr.setRealParameter(0, kF0001), kStatusDone);
    // The largest sustain ratio the setter takes, one double below the excluded end 0.999.
    EXPECT_EQ(adsr.setRealParameter(3, std::nextafter(0.999, 0.0)), kStatusDone);
    EXPECT_EQ(exponential.setRealParameter(0, -10.0), kStatusDone);
    EXPECT_EQ(exponential.setRealParameter(6, 0.25), kStatusDone);
    EXPECT_EQ(follower.setRealParameter(0, kF005), kStatusDone);
    // Byte equality shows that the accepted values were neither rounded to single precision nor
    // clamped, and that the parameters in between kept their defaults.
    EXPECT_EQ(blockBytes(adsr), doubleBytes({kF0001, kF01, 0.5, std::nextafter(0.999, 0.0), kF06}));
    EXPECT_EQ(blockBytes(exponential), doubleBytes({-10.0, 0.5, 1.0, 0.0, kF005x10, 1.5, 0.25}));
    EXPECT_EQ(blockBytes(follower), doubleBytes({kF005}));
}

// ---------------------------------------------------------------------------------------
// ADSR envelope

class AdsrEnvelope : public ::testing::Test {
protected:
    // Activation brings the envelope to idle and works out the segment lengths for the render rate
    // in force at that moment.
    void SetUp() override { op.setActive(true); }

    // Starts at a render rate of 44100 Hz, which tests that set no rate rely on when they expect
    // 881, 4410 and 22050 samples. Declared before op because op receives its address, and op in
    // turn before r.
    QMRenderEngineAttributes attributes;
    QMOpAdsrEnvelope op{&attributes};
    TwoPortRenderer r{op};
};

// Checks how seconds become whole samples, from ordinary rates down to zero, negative and NaN
// ones.
TEST_F(AdsrEnvelope, SegmentLengthsFollowTheRenderRate)
{
    struct Row {
        double rate;
        int32_t attack;
        int32_t decay;
        int32_t release;
    };
    // Seconds x rate truncated: 0.02f x 44100 is 881.99998, 0.1f x 44100 is 4410.00007.
    // A segment shorter than one sample lasts one sample.
    const Row rows[] = {
        {44100.0, 881, 4410, 22050}, {48000.0, 959, 4800, 24000}, {4000.0, 79, 400, 2000}, {100.0, 1, 10, 50},
        {10.0, 1, 1, 5},             {1.0, 1, 1, 1},              {0.0, 1, 1, 1},          {-44100.0, 1, 1, 1},
        {kNaN, 1, 1, 1},
    };
    // More rows worked out: 0.02f x 48000 is 959.99998, giving 959, and 0.02f x 4000 is 79.999998,
    // giving 79. At 10 Hz the attack comes to 0.2 samples, truncates to 0 and is lifted to 1.
    // Negative and NaN rates also end at 1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        attributes.setRenderSampleRate(row.rate);
        // Built after the rate was set and not activated, so the lengths must already be right
        // when the constructor returns.
        QMOpAdsrEnvelope fresh(&attributes);
        EXPECT_EQ(fresh.getAttackSamples(), row.attack);
        EXPECT_EQ(fresh.getDecaySamples(), row.decay);
        EXPECT_EQ(fresh.getReleaseSamples(), row.release);
        // The steps span the full height of their segments: 0 to 1 for the attack, 1 to the
        // sustain ratio 0.5 for the decay. Lengths of at least 1 keep these divisions finite.
        EXPECT_EQ(fresh.getAttackStep(), 1.0 / row.attack);
        EXPECT_EQ(fresh.getDecayStep(), 0.5 / row.decay);
        // Before any release the step is that of a fall from full level. Once a release starts it
        // is the current level divided by the length, for example 0.5 / 22050 from the default
        // sustain.
        EXPECT_EQ(fresh.getReleaseStep(), 1.0 / row.release);
        EXPECT_EQ(fresh.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
        EXPECT_EQ(fresh.getLevel(), 0.0);
    }
}

// Follows one envelope through attack, decay, sustain, release and back to idle, comparing against
// the running sums of adsrFromIdle.
TEST_F(AdsrEnvelope, DefaultEnvelopeAt44100)
{
    // A trigger of 0.7 on the first sample only starts the attack; 0.3 keeps the envelope
    // going (below the threshold but above 0.01).
    r.block(0.7, 0.0);
    // After 256 of the attack's 881 samples the envelope is still rising.
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateAttack);
    // Needs 5991 samples and so stops after 24 blocks, or 6144 samples. That leaves 853 samples of
    // sustain behind the end of the decay at 5291.
    while (r.envelope.size() < 881 + 4410 + 700)
        r.block(0.3, 0.3);
    const std::vector<double> expected = adsrFromIdle(881, 4410, 0.5, r.envelope.size());
    EXPECT_TRUE(matches(r.envelope, expected, 1e-12));
    // Full level (within rounding) at sample 881, the sustain level 4410 samples later.
    EXPECT_NEAR(r.envelope[879], 880.0 / 881.0, 1e-12);
    // Index 880 is the 881st and last attack sample. The attack adds its step before it outputs,
    // so the first sample is already 1/881 and not 0.
    EXPECT_NEAR(r.envelope[880], 1.0, 1e-12);
    EXPECT_NEAR(r.envelope[881], 1.0 - 0.5 / 4410.0, 1e-12);
    EXPECT_NEAR(r.envelope[881 + 4409], 0.5, 1e-12);
    // One sample before the decay ends, the level is a full step above 0.5. Asking for more than
    // half a step proves the decay did not finish early, with room for rounding.
    EXPECT_GT(r.envelope[881 + 4408], 0.5 + 0.5 / 4410.0 * 0.5);
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateSustain);
    const double sustain = r.envelope.back();
    // Low and high are the same number, so the held part must not drift by even one bit.
    EXPECT_TRUE(allWithin(std::vector<double>(r.envelope.begin() + 881 + 4410, r.envelope.end()), sustain, sustain));
    EXPECT_TRUE(allWithin(r.envelope, 0.0, 1.0));

    // The release starts at a block whose first trigger sample is below 0.01 and falls from
    // the sustain level to 0 over 22050 samples.
    const size_t releaseStart = r.envelope.size();
    // The rest of this block is 1.0, well above the threshold, yet the release starts because the
    // first sample alone decides.
    r.block(0.0, 1.0);
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateRelease);
    while (r.envelope.size() < releaseStart + 22050 + 300)
        r.block(0.0, 0.0);
    // At k = 0 the expected value is the sustain level itself: the release outputs first and
    // subtracts afterwards, the reverse of the attack.
    for (size_t k = 0; k < 22050; ++k)
        ASSERT_NEAR(r.envelope[releaseStart + k], sustain - k * (sustain / 22050.0), 1e-12) << k;
    // The last sample of the release is one step above zero, about 0.0000227. The exact zeros that
    // follow show that the envelope stops there instead of carrying a rounding remainder.
    EXPECT_GT(r.envelope[releaseStart + 22049], 0.0);
    for (size_t i = releaseStart + 22050; i < r.envelope.size(); ++i)
        ASSERT_EQ(r.envelope[i], 0.0) << i;
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
    EXPECT_EQ(op.getLevel(), 0.0);
}

TEST_F(AdsrEnvelope, FourSampleAttackStepsByQuarters)
{
    // The fixture has already activated the operator at 44100 Hz, so it must be activated again
    // for the new rate to count.
    attributes.setRenderSampleRate(4000.0);
    op.setActive(true);
    ASSERT_EQ(op.setRealParameter(QMOpAdsrEnvelope::kAttack, kF0001), kStatusDone);
    // 0.001f x 4000 is 4.0000002 and truncates to 4. Quarters are exact in binary, which is why
    // the attack can be compared without a tolerance.
    ASSERT_EQ(op.getAttackSamples(), 4);
    ASSERT_EQ(op.getDecaySamples(), 400);
    r.block(1.0, 1.0, 16);
    const std::vector<double> expected = {0.25, 0.5, 0.75, 1.0};
    EXPECT_EQ(std::vector<double>(r.envelope.begin(), r.envelope.begin() + 4), expected);
    // The decay follows in the same block.
    for (int k = 1; k <= 12; ++k)
        EXPECT_NEAR(r.envelope[static_cast<size_t>(3 + k)], 1.0 - k * (0.5 / 400.0), 1e-15) << k;
}

// Fixes the start rule: the magnitude of the block's first sample must be strictly greater than
// the threshold, and the rest of the block has no say.
TEST_F(AdsrEnvelope, TriggerLooksAtTheFirstSampleOfEachBlock)
{
    // Read back rather than written as 0.6, because the stored default is 0.6f and the rows depend
    // on the exact double: equal does not start, the next double up does.
    const double threshold = op.getRealParameter(QMOpAdsrEnvelope::kTriggerThreshold);
    struct Row {
        const char* name;
        double first;
        double rest;
        bool starts;
    };
    const Row rows[] = {
        {"0.7 then silence", 0.7, 0.0, true},
        {"silence then 1.0", 0.0, 1.0, false},
        {"exactly the threshold", threshold, 1.0, false},
        {"just above the threshold", std::nextafter(threshold, 1.0), 0.0, true},
        {"negative above the threshold", -0.7, 0.0, true},
        {"NaN", kNaN, 1.0, false},
        {"infinity", kInf, 0.0, true},
    };
    // Every row gets its own operator and renderer, so no envelope started by an earlier row can
    // leak into the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpAdsrEnvelope fresh(&attributes);
        fresh.setActive(true);
        TwoPortRenderer renderer(fresh);
        renderer.block(row.first, row.rest);
        EXPECT_EQ(fresh.getEnvelopeState(), row.starts ? QMOpAdsrEnvelope::kStateAttack : QMOpAdsrEnvelope::kStateIdle);
        if (row.starts) {
            // The attack begins in the block that carries the trigger, so its last sample has
            // taken 256 steps and stands near 0.29.
            EXPECT_NEAR(renderer.lastEnvelope[255], 256.0 / 881.0, 1e-12);
        } else {
            // An idle envelope must write exact zeros, not leave its output alone.
            EXPECT_EQ(renderer.lastEnvelope, std::vector<double>(kBlock, 0.0));
        }
    }
}

// Between 0.01f and the threshold a trigger neither starts nor releases anything. The release
// needs a value strictly below 0.01f, and NaN fails that comparison too, so the envelope stays in
// sustain.
TEST_F(AdsrEnvelope, ReleaseStartsOnlyBelowOnePercent)
{
    // Short segments (four samples of attack and decay at 4000 Hz) reach the sustain level
    // within the first block.
    attributes.setRenderSampleRate(4000.0);
    op.setActive(true);
    // 0.001f x 4000 gives 4 samples each for attack and decay, so the sustain level is reached at
    // the eighth sample of a block.
    op.setRealParameter(QMOpAdsrEnvelope::kAttack, kF0001);
    op.setRealParameter(QMOpAdsrEnvelope::kDecay, kF0001);
    struct Row {
        const char* name;
        double first;
        bool releases;
    };
    const Row rows[] = {
        {"0.3, below the threshold", 0.3, false},
        {"exactly 0.01f", kF001, false},
        {"just below 0.01f", std::nextafter(kF001, 0.0), true},
        {"0.01 as a double is above 0.01f", 0.01, false},
        {"negative small", -0.005, true},
        {"zero", 0.0, true},
        {"NaN", kNaN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Back to idle, so that each row climbs to the sustain level again from the same start.
        op.reset();
        r.block(1.0, 1.0);
        ASSERT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateSustain);
        ASSERT_NEAR(op.getLevel(), 0.5, 1e-15);
        r.block(row.first, 0.0);
        EXPECT_EQ(op.getEnvelopeState(), row.releases ? QMOpAdsrEnvelope::kStateRelease
                                                       : QMOpAdsrEnvelope::kStateSustain);
        // A release outputs the unchanged level first and is one step lower at the second sample.
        // Comparing the first two samples therefore tells a release from a held level.
        EXPECT_EQ(r.lastEnvelope[1] < r.lastEnvelope[0], row.releases);
    }
}

// Shows the order of the calculation: the magnitude of the sample is taken first and then
// multiplied by the control value, whose sign survives. An input of -0.7 starts an envelope, while
// 0.7 under a control of -1.0 does not.
TEST_F(AdsrEnvelope, TriggerIsScaledByItsControlValueOnly)
{
    QMControlValue control;
    QMVector<QMControlValue*> controls;
    controls.add(&control);
    op.setControlValues(&controls);
    // The input weight plays no part in the ADSR's trigger.
    op.setInputWeight(1, 0.1);
    struct Row {
        const char* name;
        int32_t inputValue;
        double controlValue;
        double trigger;
        bool starts;
    };
    // An input value of -1 means no control is attached. With one control in the list, index 1
    // lies past its end and counts as 1.0. On the products: 0.5 x 1.0 = 0.5 stays below 0.6, and
    // 0.8 x 0.8 = 0.64 passes it. Had the weight 0.1 counted, 0.7 would drop to 0.07 and nothing
    // would start.
    const Row rows[] = {
        {"no control value", -1, 0.0, 0.7, true},
        {"control 0.5 halves 1.0 below 0.6", 0, 0.5, 1.0, false},
        {"control 1.0", 0, 1.0, 0.7, true},
        {"control -1.0 flips 0.7", 0, -1.0, 0.7, false},
        {"control 0.8 on 0.8", 0, 0.8, 0.8, true},
        {"index past the controls reads 1.0", 1, 0.0, 0.7, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        op.reset();
        op.setInputValue(1, row.inputValue);
        control.writeValue(row.controlValue);
        control.flush();
        r.block(row.trigger, 0.0);
        EXPECT_EQ(op.getEnvelopeState(), row.starts ? QMOpAdsrEnvelope::kStateAttack : QMOpAdsrEnvelope::kStateIdle);
    }
}

// Setters act between blocks: a refused one leaves the derived lengths alone, an accepted one
// updates them before it returns, even while an attack is running.
TEST_F(AdsrEnvelope, ParameterChangesTakeEffectAtTheNextBlockStart)
{
    EXPECT_EQ(op.setRealParameter(QMOpAdsrEnvelope::kAttack, 2.0), kStatusRefused);
    EXPECT_EQ(op.getAttackSamples(), 881);
    EXPECT_EQ(op.setRealParameter(QMOpAdsrEnvelope::kTriggerThreshold, 0.9), kStatusDone);
    // 0.7 would pass the default threshold 0.6, so staying idle proves that the new threshold 0.9
    // is in use.
    r.block(0.7, 0.0);
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
    r.block(0.95, 0.0);
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateAttack);
    // Lengths follow at once: 0.5 s of attack at 44100 Hz.
    EXPECT_EQ(op.setRealParameter(QMOpAdsrEnvelope::kAttack, 0.5), kStatusDone);
    EXPECT_EQ(op.getAttackSamples(), 22050);
    EXPECT_EQ(op.setRealParameter(QMOpAdsrEnvelope::kSustainRatio, 0.25), kStatusDone);
    // The decay step depends on the sustain ratio as well as on the decay time: the fall is now 1
    // - 0.25 = 0.75, spread over the unchanged 4410 samples.
    EXPECT_EQ(op.getDecayStep(), 0.75 / 4410);
}

// Switches the trigger on and off faster than the segments can finish, then at random, to show
// that the level stays between 0 and 1 from whichever state a new attack begins.
TEST_F(AdsrEnvelope, RapidRetriggersNeverClimbAboveFullLevel)
{
    // Short segments, so that every combination of states is visited many times.
    struct Row {
        const char* name;
        double attack;
        double decay;
        double release;
        int onBlocks;
        int offBlocks;
    };
    // A time of 0.001f is 44 samples at 44100 Hz, so several state changes fall inside one block.
    // In the defaults row the 881-sample attack is instead longer than the single block for which
    // the trigger is on.
    const Row rows[] = {
        {"one block on, one off, defaults", kF002, kF01, 0.5, 1, 1},
        {"fast attack, slow release", kF0001, 0.01, 2.0, 1, 1},
        {"on two, off three", 0.003, 0.002, 0.05, 2, 3},
        {"every block retriggers", kF0001, kF0001, 1.0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpAdsrEnvelope env(&attributes);
        env.setActive(true);
        ASSERT_EQ(env.setRealParameter(0, row.attack), kStatusDone);
        ASSERT_EQ(env.setRealParameter(1, row.decay), kStatusDone);
        ASSERT_EQ(env.setRealParameter(2, row.release), kStatusDone);
        TwoPortRenderer renderer(env);
        for (int cycle = 0; cycle < 500; ++cycle) {
            for (int b = 0; b < row.onBlocks; ++b)
                renderer.block(1.0, 1.0);
            for (int b = 0; b < row.offBlocks; ++b)
                renderer.block(0.0, 0.0);
        }
        EXPECT_TRUE(allWithin(renderer.envelope, 0.0, 1.0));
        // Demands a sample of exactly 1.0. Together with the bound above it shows that the climb
        // is stopped at full level and does not overshoot by part of a step.
        EXPECT_EQ(*std::max_element(renderer.envelope.begin(), renderer.envelope.end()), 1.0);
    }

    // Random trigger blocks, random block lengths.
    std::mt19937 random(12345);
    // The generator's seed is fixed, but how the distributions use it is left to the library.
    // Nothing here may therefore depend on particular values, and only the bounds are checked.
    std::uniform_real_distribution<double> trigger(-1.0, 1.0);
    std::uniform_int_distribution<int> frames(1, kBlock);
    // 88 samples of attack and 441 of release, short compared with random blocks of 1 to 256
    // frames, so the 4000 blocks pass through the states many times.
    op.setRealParameter(0, 0.002);
    op.setRealParameter(2, 0.01);
    for (int block = 0; block < 4000; ++block)
        r.block(trigger(random), trigger(random), frames(random));
    EXPECT_TRUE(allWithin(r.envelope, 0.0, 1.0));
}

// A new attack out of a release must start at the level reached, without a jump to zero, and keep
// the normal slope of 1/881 per sample, so it takes less time than an attack from idle.
TEST_F(AdsrEnvelope, RetriggerDuringReleaseRisesAtTheAttackPaceToFullLevel)
{
    r.block(1.0, 1.0);
    while (op.getEnvelopeState() != QMOpAdsrEnvelope::kStateSustain)
        r.block(1.0, 1.0);
    // One more block held at the sustain level, so that the release is certain to start from a
    // settled 0.5.
    r.block(1.0, 1.0);
    r.block(0.0, 0.0); // 256 samples of release from 0.5
    const double from = op.getLevel();
    // 256 steps have been subtracted, although the block's last output shows only 255 of them,
    // since a release outputs before it subtracts.
    EXPECT_NEAR(from, 0.5 - 256 * (0.5 / 22050), 1e-12);

    const size_t start = r.envelope.size();
    r.block(1.0, 1.0);
    // Long enough for a full attack from zero plus the decay. The actual rise is shorter: from
    // about 0.4942 it needs 446 steps of 1/881.
    while (r.envelope.size() < start + 881 + 4410 + 256)
        r.block(1.0, 1.0);
    // The rise keeps the attack's slope and stops at exactly 1.0 ...
    size_t peak = start;
    while (r.envelope[peak] < 1.0)
        ++peak;
    EXPECT_NEAR(r.envelope[start], from + 1.0 / 881, 1e-12);
    // The step onto the peak is left out, because it is cut short to land on exactly 1.0.
    for (size_t i = start + 1; i < peak; ++i)
        ASSERT_NEAR(r.envelope[i] - r.envelope[i - 1], 1.0 / 881, 1e-12) << i - start;
    EXPECT_EQ(r.envelope[peak], 1.0);
    EXPECT_LE(peak - start, static_cast<size_t>(std::ceil((1.0 - from) * 881)));
    // ... and the decay then settles on the sustain ratio, not above it.
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateSustain);
    // Starting the decay from exactly full level is what makes it land on 0.5. An overshoot at the
    // peak would be carried down into the sustain level.
    EXPECT_NEAR(op.getLevel(), 0.5, 1e-12);
    EXPECT_TRUE(allWithin(r.envelope, 0.0, 1.0));
}

TEST_F(AdsrEnvelope, BlockLengthDoesNotChangeTheEnvelope)
{
    // Trigger decisions happen at block starts; with the trigger constant over each
    // 256-frame block, any block length that divides 256 gives the same envelope, whatever
    // state changes fall inside a block.
    attributes.setRenderSampleRate(44100.0);
    // One value per 256-frame block. 1.0 starts, 0.3 and 0.5 hold, 0.005 and 0.0 are low enough to
    // release. The list mixes short and long stretches of each.
    const double schedule[] = {0.0, 1.0, 1.0, 0.3, 0.3, 0.0, 0.0, 1.0, 0.5, 0.005, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0,
                               0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    // Renders the whole schedule with a fresh operator, cutting every 256-frame block into pieces
    // of the given length. The length must divide 256, or the pieces would run over the end of
    // their block.
    auto render = [&](int frames) {
        QMOpAdsrEnvelope env(&attributes);
        env.setActive(true);
        env.setRealParameter(0, kF0001); // 44 samples
        env.setRealParameter(1, 0.002); // 88 samples
        env.setRealParameter(2, 0.01);  // 441 samples
        TwoPortRenderer renderer(env);
        for (double value : schedule)
            for (int offset = 0; offset < kBlock; offset += frames)
                renderer.block(value, value, frames);
        return renderer.envelope;
    };
    // The uncut rendering serves as the reference for the others.
    const std::vector<double> whole = render(kBlock);
    EXPECT_TRUE(allWithin(whole, 0.0, 1.0));
    EXPECT_EQ(*std::max_element(whole.begin(), whole.end()), 1.0);
    for (int frames : {1, 2, 16, 64, 128}) {
        SCOPED_TRACE(frames);
        // Exact equality, although a length of 1 makes the operator judge the trigger 256 times as
        // often. A trigger held above the threshold must therefore not restart an attack, and a
        // held zero must not recompute a release already under way.
        EXPECT_EQ(render(frames), whole);
    }
}

// Covers rates that give lengths of zero, negative lengths, non-numbers and, at 1e12 Hz, an attack
// of about 2e10 samples, which is more than an int32_t can hold.
TEST_F(AdsrEnvelope, DegenerateRenderRatesGiveFiniteEnvelopes)
{
    for (double rate : {10.0, 1.0, 0.0, -44100.0, kNaN, kInf, 1e12}) {
        SCOPED_TRACE(rate);
        attributes.setRenderSampleRate(rate);
        QMOpAdsrEnvelope env(&attributes);
        env.setActive(true);
        TwoPortRenderer renderer(env);
        for (int cycle = 0; cycle < 4; ++cycle) {
            renderer.block(1.0, 1.0);
            renderer.block(0.5, 0.5);
            renderer.block(0.0, 0.0);
        }
        // A NaN sample would fail this check too, so it covers finite values as well as bounds.
        EXPECT_TRUE(allWithin(renderer.envelope, 0.0, 1.0));
        for (double x : renderer.lastScaled)
            ASSERT_TRUE(std::isfinite(x));
    }
    // At one sample per second every segment is one sample long: full level at once.
    attributes.setRenderSampleRate(1.0);
    QMOpAdsrEnvelope env(&attributes);
    TwoPortRenderer renderer(env);
    renderer.block(1.0, 1.0, 4);
    // One sample of attack reaches 1.0, one of decay reaches 0.5, and the rest is held. In the
    // next block the release first repeats 0.5 and then stands at 0.
    EXPECT_EQ(renderer.lastEnvelope, (std::vector<double>{1.0, 0.5, 0.5, 0.5}));
    renderer.block(0.0, 0.0, 3);
    EXPECT_EQ(renderer.lastEnvelope, (std::vector<double>{0.5, 0.0, 0.0}));
}

// Changes one parameter in the middle of a segment, checks that state and level do not move at
// that moment, and then lets the envelope run out to see where it settles.
TEST_F(AdsrEnvelope, ParameterChangesInsideASegmentKeepTheLevelInBounds)
{
    struct Row {
        const char* name;
        int blocksBefore; // trigger on, then:
        bool releaseFirst;
        int32_t index;
        double value;
    };
    // Where the changes land: after 1 block the attack is at 256 of 881 samples, and after 2 at
    // level 0.58. After 6 blocks the decay is 655 samples in, and after 10 it has come down to
    // about 0.81, below the new ratio 0.95. After 30 blocks the envelope has been holding 0.5 for
    // some time.
    const Row rows[] = {
        {"attack shortened after a block of attack", 1, false, 0, 0.002},
        {"attack shortened below the level reached", 2, false, 0, kF0001},
        {"attack lengthened", 1, false, 0, 1.5},
        {"decay shortened", 6, false, 1, kF0001},
        {"decay lengthened", 6, false, 1, 1.9},
        {"sustain raised above the decaying level", 10, false, 3, 0.95},
        {"threshold changed during the release", 30, true, 4, 0.5},
        {"release shortened during the release", 30, true, 2, 0.01},
        {"release lengthened during the release", 30, true, 2, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpAdsrEnvelope env(&attributes);
        env.setActive(true);
        TwoPortRenderer renderer(env);
        // The trigger that is kept up after the change: zero lets a release run out, one carries
        // an attack or decay on to the sustain state.
        const double held = row.releaseFirst ? 0.0 : 1.0;
        for (int b = 0; b < row.blocksBefore; ++b)
            renderer.block(1.0, 1.0);
        if (row.releaseFirst)
            renderer.block(0.0, 0.0);
        const int32_t state = env.getEnvelopeState();
        const double levelBefore = env.getLevel();
        ASSERT_EQ(env.setRealParameter(row.index, row.value), kStatusDone);
        EXPECT_EQ(env.getEnvelopeState(), state);
        EXPECT_EQ(env.getLevel(), levelBefore);
        // 200 blocks cover every segment at its longest; the block loop must end each time.
        for (int b = 0; b < 600; ++b)
            renderer.block(held, held);
        // The longest run is the release set to 3.0 seconds: 132300 samples, or 517 blocks.
        EXPECT_TRUE(allWithin(renderer.envelope, 0.0, 1.0));
        if (row.releaseFirst) {
            // The release ran down to 0 without passing below it, then idled.
            EXPECT_EQ(env.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
            // Index of the first release sample. From there on no sample may be higher than the
            // one before it, whatever the change did to the step.
            const size_t releaseStart = static_cast<size_t>(row.blocksBefore * kBlock);
            for (size_t i = releaseStart + 1; i < renderer.envelope.size(); ++i) {
                ASSERT_LE(renderer.envelope[i], renderer.envelope[i - 1]) << i;
            }
        } else {
            // Full level reached and the decay settled at the sustain ratio, or held where
            // it stood when the ratio rose above it.
            EXPECT_EQ(*std::max_element(renderer.envelope.begin(), renderer.envelope.end()), 1.0);
            EXPECT_EQ(env.getEnvelopeState(), QMOpAdsrEnvelope::kStateSustain);
            // The ratio was raised to 0.95 when the level had already fallen to about 0.81. The
            // decay must end at once where it stands and may not climb back up to the new ratio.
            if (row.index == 3) {
                EXPECT_EQ(env.getLevel(), levelBefore);
            } else {
                EXPECT_NEAR(env.getLevel(), 0.5, 1e-9);
            }
        }
    }
}

TEST_F(AdsrEnvelope, ReleaseThatStartsBelowFullLevelEndsAtZeroAfterAnyChange)
{
    // Released from the sustain level 0.5: a parameter change must not swap the release's
    // own step for 1 / releaseSamples, which would cross zero halfway through.
    r.block(1.0, 1.0);
    while (op.getEnvelopeState() != QMOpAdsrEnvelope::kStateSustain)
        r.block(1.0, 1.0);
    // One block of release, so the step has been worked out from 0.5 before the parameter changes.
    r.block(0.0, 0.0);
    const double step = op.getReleaseStep();
    EXPECT_NEAR(step, 0.5 / 22050, 1e-15);
    // The threshold has nothing to do with the release, but setting it makes the operator derive
    // its values again, and the running release must survive that.
    op.setRealParameter(QMOpAdsrEnvelope::kTriggerThreshold, 0.7);
    EXPECT_NEAR(op.getReleaseStep(), step, 1e-15);
    // Taken after the first release block, which is why kBlock is added back in the final count.
    const size_t start = r.envelope.size();
    while (op.getEnvelopeState() == QMOpAdsrEnvelope::kStateRelease)
        r.block(0.0, 0.0);
    // 22050 samples in all, the first block included.
    size_t lastNonZero = start;
    for (size_t i = start; i < r.envelope.size(); ++i)
        if (r.envelope[i] > 0.0)
            lastNonZero = i;
    // Counts the samples above zero. A release of 22050 samples starts at the sustain level and
    // ends one step above zero, so all of them are positive and the next one is 0.
    EXPECT_EQ(lastNonZero - start + 1 + kBlock, 22050u);
    EXPECT_TRUE(allWithin(r.envelope, 0.0, 1.0));
}

// Both calls drop a running envelope at once, without a release. reset keeps the segment lengths,
// while setActive derives them from the current render rate as well.
TEST_F(AdsrEnvelope, ActivationAndResetReturnToIdle)
{
    r.block(1.0, 1.0);
    r.block(1.0, 1.0);
    ASSERT_GT(op.getLevel(), 0.0);
    op.reset();
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
    EXPECT_EQ(op.getStateSamples(), 0);
    EXPECT_EQ(op.getLevel(), 0.0);
    // 0.3 holds a running envelope but cannot start one, so silence here proves that nothing of
    // the old attack was left.
    r.block(0.3, 0.3);
    EXPECT_EQ(r.lastEnvelope, std::vector<double>(kBlock, 0.0));

    // Activation takes the render rate again.
    r.block(1.0, 1.0);
    attributes.setRenderSampleRate(48000.0);
    op.setActive(true);
    EXPECT_TRUE(op.isActive());
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
    EXPECT_EQ(op.getLevel(), 0.0);
    EXPECT_EQ(op.getAttackSamples(), 959);
    EXPECT_EQ(op.getReleaseSamples(), 24000);
    // Deactivation must leave the envelope idle as well, so that no old level returns at the next
    // activation.
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
    EXPECT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateIdle);
}

// A copy takes over the position inside the segment along with the parameters, unlike copies of
// the exponential envelope and the follower, which start afresh.
TEST_F(AdsrEnvelope, CopyContinuesWhereItsSourceStands)
{
    op.setRealParameter(QMOpAdsrEnvelope::kSustainRatio, 0.3);
    // 1280 samples: the attack ends at 881, so the copy is made 399 samples into the decay.
    for (int b = 0; b < 5; ++b)
        r.block(1.0, 1.0);
    ASSERT_EQ(op.getEnvelopeState(), QMOpAdsrEnvelope::kStateDecay);
    // clone hands over ownership of a new object, and the unique_ptr deletes it.
    std::unique_ptr<QMOpAdsrEnvelope> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    EXPECT_EQ(copy->getEnvelopeState(), op.getEnvelopeState());
    EXPECT_EQ(copy->getStateSamples(), op.getStateSamples());
    EXPECT_EQ(copy->getLevel(), op.getLevel());
    TwoPortRenderer copied(*copy);
    // Twenty more blocks with the trigger held take both past the decay into sustain, and the last
    // ten go through the start of a release. The copy is thus compared in three states.
    for (int b = 0; b < 30; ++b) {
        const double trigger = b < 20 ? 1.0 : 0.0;
        r.block(trigger, trigger);
        copied.block(trigger, trigger);
        // Exact equality holds because the copy starts from the very same level and steps. A level
        // or step that was recalculated could differ in the last bits.
        ASSERT_EQ(copied.lastEnvelope, r.lastEnvelope) << b;
    }
}

TEST_F(AdsrEnvelope, MissingPortsAndLongBlocks)
{
    // The same trigger history with and without output 1, in blocks of 600 frames (longer
    // than the operator's own scratch buffer): output 0 must not depend on it.
    QMOpAdsrEnvelope twin(&attributes);
    twin.setActive(true);
    const int frames = 600;
    std::vector<double> signal(frames, 0.5);
    std::vector<double> trigger(frames, 1.0);
    std::vector<double> fullScaled(frames);
    std::vector<double> envelope(frames);
    std::vector<double> onlyScaled(frames);
    for (int b = 0; b < 12; ++b) {
        // Changing the first sample is enough to steer the envelope: the other 599 stay at 1.0 and
        // are ignored by the trigger decision.
        trigger[0] = b < 8 ? 1.0 : 0.0;
        double* ins[2] = {signal.data(), trigger.data()};
        double* outs[2] = {fullScaled.data(), envelope.data()};
        op.process(2, ins, 2, outs, frames, nullptr);
        // Filled with NaN before every block, so that a frame left unwritten by the one-output
        // call fails the comparison.
        std::fill(onlyScaled.begin(), onlyScaled.end(), kNaN);
        double* scaledOnly[1] = {onlyScaled.data()};
        twin.process(2, ins, 1, scaledOnly, frames, nullptr);
        ASSERT_EQ(onlyScaled, fullScaled) << b;
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ(fullScaled[static_cast<size_t>(i)], 0.5 * envelope[static_cast<size_t>(i)]);
    }
    // Without inputs: no trigger, silent signal; both outputs written with zeros.
    QMOpAdsrEnvelope bare(&attributes);
    std::vector<double> out0(kBlock, kNaN);
    std::vector<double> out1(kBlock, kNaN);
    double* outs[2] = {out0.data(), out1.data()};
    // An input count of zero goes with a null input array, which must not be read. The operator
    // has not been activated either, and still has to write its outputs.
    bare.process(0, nullptr, 2, outs, kBlock, nullptr);
    EXPECT_EQ(out0, std::vector<double>(kBlock, 0.0));
    EXPECT_EQ(out1, std::vector<double>(kBlock, 0.0));
    // Two calls without an expectation: no outputs at all, then zero frames with a null input
    // array. They pass by returning without touching a null pointer.
    bare.process(0, nullptr, 0, nullptr, kBlock, nullptr);
    bare.process(2, nullptr, 2, outs, 0, nullptr);
}

// Loading differs from setting: a stored value outside its range is folded back in by one period
// instead of being refused. The threshold is the exception and is taken as it stands.
TEST_F(AdsrEnvelope, StoredValuesAreFoldedExceptTheThreshold)
{
    struct Row {
        const char* name;
        Bytes attr;
        Bytes block;
    };
    // Folding with period end - start: 3.0 -> 3.0 - (2.0 - 0.001f); 16.0 -> 16.0 - (15.0 -
    // 0.001f); 1.5 -> 1.5 - (0.999 - 0.01f); NaN -> the range start. The threshold stays.
    const Row rows[] = {
        {"in range", doubleBytes({0.5, 1.0, 7.0, 0.25, 0.8}), doubleBytes({0.5, 1.0, 7.0, 0.25, 0.8})},
        {"above", doubleBytes({3.0, 3.0, 16.0, 1.5, 5.0}),
         doubleBytes({3.0 - (2.0 - kF0001), 3.0 - (2.0 - kF0001), 16.0 - (15.0 - kF0001), 1.5 - (0.999 - kF001), 5.0})},
        {"below", doubleBytes({0.0, -1.0, 0.0, 0.0, -0.5}),
         doubleBytes({0.0 + (2.0 - kF0001), -1.0 + (2.0 - kF0001), 0.0 + (15.0 - kF0001), 0.0 + (0.999 - kF001), -0.5})},
        {"not numbers", doubleBytes({kNaN, kNaN, kNaN, kNaN, 0.7}), doubleBytes({kF0001, kF0001, kF0001, kF001, 0.7})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Goes through the constructor that reads a stored operator, so the folded values must
        // also have reached the segment lengths used by the rendering below.
        QMOpAdsrEnvelope stored(&attributes, storedOperator(kClassIdAdsrEnvelope, row.attr));
        EXPECT_EQ(blockBytes(stored), row.block);
        TwoPortRenderer renderer(stored);
        for (int b = 0; b < 3; ++b)
            renderer.block(1.0, 1.0);
        // In the row "above" the kept threshold 5.0 is out of reach for a trigger of 1.0, so that
        // envelope stays at zero. In the row "below" the threshold -0.5 lets the envelope start.
        EXPECT_TRUE(allWithin(renderer.envelope, 0.0, 1.0));
    }
}

// ---------------------------------------------------------------------------------------
// Exponential envelope

class ExponentialEnvelope : public ::testing::Test {
protected:
    // Activation builds the pulse for the current render rate and leaves it finished, so the tests
    // begin at the Full Off level.
    void SetUp() override { op.setActive(true); }

    // The pulse restarted during the last block exactly when its position equals the
    // block's length.
    bool restartedIn(int frames) const { return op.getPulse()->getPosition() == frames; }

    QMRenderEngineAttributes attributes;
    QMOpExponential op{&attributes};
    TwoPortRenderer r{op};
};

// Checks how seven parameters become the settings of the pulse, first with the defaults and then
// after each kind of change.
TEST_F(ExponentialEnvelope, PulseIsBuiltFromTheParameters)
{
    // Held for the whole test. Setters rebuild the pulse in the same object, so this pointer has
    // to stay valid and show the new values.
    const QMExponentialPulse* pulse = op.getPulse();
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->getAttackSamples(), 2205); // 0.05f x 44100 = 2205.00003
    EXPECT_EQ(pulse->getDecaySamples(), 66150);
    EXPECT_EQ(pulse->getAttackCurve(), 0.5);
    EXPECT_EQ(pulse->getDecayCurve(), 0.5);
    EXPECT_EQ(pulse->getPeakLevel(), 1.0);
    EXPECT_EQ(pulse->getEndLevel(), 0.0);
    EXPECT_TRUE(pulse->isFinished());
    // A finished pulse rests at Full Off, so a change of that parameter shows in the current level
    // even when nothing has been triggered.
    EXPECT_EQ(pulse->getCurrentLevel(), 0.0);

    // Every change builds the pulse again in the same place.
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kAttackDuration, 0.1), kStatusDone);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kReleaseDuration, 0.5), kStatusDone);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kFullOn, 0.75), kStatusDone);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kFullOff, -0.25), kStatusDone);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kAttackVelocity, 2.0), kStatusDone);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kDecayVelocity, 0.0), kStatusDone);
    EXPECT_EQ(op.getPulse(), pulse);
    EXPECT_EQ(pulse->getAttackSamples(), 4410);
    EXPECT_EQ(pulse->getDecaySamples(), 22050);
    EXPECT_EQ(pulse->getPeakLevel(), 0.75);
    EXPECT_EQ(pulse->getEndLevel(), -0.25);
    EXPECT_EQ(pulse->getAttackCurve(), 2.0);
    // The decay runs with the exponent 1 / velocity, so a velocity of 0 would mean a division by
    // zero. The pulse uses its smallest allowed curve instead.
    EXPECT_EQ(pulse->getDecayCurve(), QMExponentialPulse::kSmallestDecayCurve);
    EXPECT_EQ(pulse->getCurrentLevel(), -0.25);

    // Negative velocities are kept in the block but give segments that jump to their
    // targets: attack exponent 0, decay exponent 1 / infinity.
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kAttackVelocity, -2.0), kStatusDone);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kDecayVelocity, -0.5), kStatusDone);
    // The block keeps what was set. The replacement values live in the pulse alone, so reading or
    // storing the parameter still gives the negative velocity.
    EXPECT_EQ(op.getRealParameter(QMOpExponential::kAttackVelocity), -2.0);
    EXPECT_EQ(op.getRealParameter(QMOpExponential::kDecayVelocity), -0.5);
    EXPECT_EQ(pulse->getAttackCurve(), 0.0);
    EXPECT_EQ(pulse->getDecayCurve(), kInf);
}

TEST_F(ExponentialEnvelope, FourSampleLinearAttack)
{
    // At 200 Hz the attack of 0.02 s is 4 samples and the default 1.5 s of decay is 300.
    // Activating again is what makes the operator take the new rate.
    attributes.setRenderSampleRate(200.0);
    op.setActive(true);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kAttackDuration, 0.02), kStatusDone);
    // An attack velocity of 1.0 is an exponent of 1, a straight line, so the four values are exact
    // quarters.
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kAttackVelocity, 1.0), kStatusDone);
    ASSERT_EQ(op.getPulse()->getAttackSamples(), 4);
    ASSERT_EQ(op.getPulse()->getDecaySamples(), 300);
    r.block(1.0, 0.0, 12);
    EXPECT_EQ(std::vector<double>(r.envelope.begin(), r.envelope.begin() + 4),
              (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    // The decay's exponent is 1 / 0.5.
    for (int p = 5; p <= 12; ++p)
        EXPECT_NEAR(r.envelope[static_cast<size_t>(p - 1)], 1.0 - std::pow((p - 4) / 300.0, 2.0), 1e-15) << p;
}

// Compares each sample of one untouched envelope with the closed formula for a square-root attack
// and a quadratic decay.
TEST_F(ExponentialEnvelope, DefaultShapeAt44100)
{
    r.block(1.0, 0.0);
    // Stops after 270 blocks, or 69120 samples. The envelope ends at sample 68355, so the last
    // block lies wholly behind it and must be constant.
    while (r.envelope.size() < 2205 + 66150 + 512)
        r.block(0.0, 0.0);
    for (size_t i = 0; i < r.envelope.size(); ++i) {
        // Counts samples from 1, because the pulse advances before it outputs: index 0 is already
        // sqrt(1/2205), about 0.0213, and index 2204 is the full level.
        const double p = static_cast<double>(i + 1);
        const double expected = p <= 2205 ? std::pow(p / 2205.0, 0.5)
                                : p < 2205 + 66150 ? 1.0 - std::pow((p - 2205.0) / 66150.0, 2.0)
                                                   : 0.0;
        ASSERT_NEAR(r.envelope[i], expected, 1e-12) << "sample " << i;
    }
    EXPECT_EQ(r.envelope[2204], 1.0);
    // At the last sample but one the formula gives about 0.00003, still above zero, and the sample
    // after it is exactly Full Off. The pair fixes the end of the decay to a single sample.
    EXPECT_GT(r.envelope[2205 + 66148], 0.0);
    EXPECT_EQ(r.envelope[2205 + 66149], 0.0);
    EXPECT_EQ(r.lastEnvelope, std::vector<double>(kBlock, 0.0));
}

// Differs from the ADSR in three ways: the largest magnitude of the whole block counts instead of
// the first sample, reaching the threshold exactly is enough, and the input weight takes part in
// the product.
TEST_F(ExponentialEnvelope, TriggerComparesTheBlockPeakTimesWeightAndControl)
{
    const double threshold = op.getRealParameter(QMOpExponential::kThreshold);
    QMControlValue control;
    QMVector<QMControlValue*> controls;
    controls.add(&control);
    op.setControlValues(&controls);
    struct Row {
        const char* name;
        double weight;
        int32_t inputValue;
        double controlValue;
        double first;
        double peakAtEnd; // the block's last sample; the rest are 0
        bool restarts;
    };
    // The deciding products against the threshold 0.9f: 0.5 x 1.0 = 0.5 is too small, 2.0 x 0.5 x
    // 0.95 = 0.95 is enough. The rows with a peak in the last sample show that the search covers
    // the whole block.
    const Row rows[] = {
        {"peak equal to the threshold", 1.0, -1, 0.0, 0.0, threshold, true},
        {"peak just below", 1.0, -1, 0.0, 0.0, std::nextafter(threshold, 0.0), false},
        {"negative peak", 1.0, -1, 0.0, -1.0, 0.0, true},
        {"weight 0.5 halves 1.0", 0.5, -1, 0.0, 1.0, 0.0, false},
        {"weight 0.5 on twice the threshold", 0.5, -1, 0.0, 0.0, 2.0 * threshold, true},
        {"control 0.5 halves 1.0", 1.0, 0, 0.5, 1.0, 0.0, false},
        {"control 1.0", 1.0, 0, 1.0, 0.0, 1.0, true},
        {"weight and control multiply", 2.0, 0, 0.5, 0.95, 0.0, true},
        {"NaN trigger", 1.0, -1, 0.0, kNaN, 0.0, false},
        {"silence", 1.0, -1, 0.0, 0.0, 0.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Finishes the pulse of the row before, so that a positive level at the end of the block
        // can come only from a new restart.
        op.reset();
        op.setInputWeight(1, row.weight);
        op.setInputValue(1, row.inputValue);
        control.writeValue(row.controlValue);
        control.flush();
        std::vector<double> trigger(kBlock, 0.0);
        trigger.front() = row.first;
        trigger.back() = row.peakAtEnd;
        r.run(trigger);
        // Even when the peak is the block's last sample, the restart counts from the block's
        // first, so the position afterwards is the full 256.
        EXPECT_EQ(restartedIn(kBlock), row.restarts);
        EXPECT_EQ(r.lastEnvelope[255] > 0.0, row.restarts);
    }
}

// There is no memory of a trigger that is still high: each block above the threshold restarts the
// attack. The envelope of the ADSR simply goes on under the same input.
TEST_F(ExponentialEnvelope, HeldTriggerRestartsEveryBlock)
{
    double previous = 0.0;
    for (int b = 0; b < 6; ++b) {
        r.block(1.0, 1.0);
        EXPECT_TRUE(restartedIn(kBlock)) << b;
        // Each restart starts from the level last produced, so the level creeps upwards.
        EXPECT_GT(r.lastEnvelope[255], previous) << b;
        // A restart covers the remaining distance to Full On, not the whole height. The first
        // block ends at sqrt(256/2205) = 0.341, so the second begins at 0.341 + 0.0213 x 0.659 =
        // 0.355.
        EXPECT_NEAR(r.lastEnvelope[0], previous + std::pow(1.0 / 2205, 0.5) * (1.0 - previous), 1e-9) << b;
        previous = r.lastEnvelope[255];
    }
    // Once the trigger falls the attack runs to its end at Full On.
    const size_t released = r.envelope.size();
    // Ten blocks are 2560 samples. The last restart already has 256 of its 2205 attack samples
    // behind it, so Full On is reached after another 1949.
    for (int b = 0; b < 10; ++b)
        r.block(0.0, 0.0);
    // The last restart was 256 samples before the trigger fell.
    EXPECT_LT(r.envelope[released + 2204 - 257], 1.0);
    EXPECT_EQ(r.envelope[released + 2204 - 256], 1.0);
    EXPECT_TRUE(allWithin(r.envelope, 0.0, 1.0));
}

// A changed parameter abandons the running pulse and leaves it finished at Full Off. The ADSR, by
// contrast, keeps its state and level through a change.
TEST_F(ExponentialEnvelope, ParameterChangeRestartsFromTheFinishedState)
{
    r.block(1.0, 0.0);
    ASSERT_GT(r.lastEnvelope[255], 0.0);
    ASSERT_EQ(op.setRealParameter(QMOpExponential::kFullOff, 0.125), kStatusDone);
    r.block(0.0, 0.0);
    // The very first sample is already at the new Full Off: there is no glide from the level the
    // attack had reached.
    EXPECT_EQ(r.lastEnvelope, std::vector<double>(kBlock, 0.125));
    // applyParameters with a null block rebuilds from the operator's own block, too.
    r.block(1.0, 0.0);
    op.applyParameters(nullptr);
    r.block(0.0, 0.0);
    EXPECT_EQ(r.lastEnvelope, std::vector<double>(kBlock, 0.125));
}

// Renders the extreme curves with restarts in every phase and checks that nothing leaves the span
// between Full On and Full Off, whichever of the two is higher.
TEST_F(ExponentialEnvelope, EveryCurveStaysWithinItsSegmentsLevels)
{
    struct Row {
        const char* name;
        double attackVelocity;
        double decayVelocity;
        double fullOn;
        double fullOff;
    };
    const Row rows[] = {
        {"defaults", 0.5, 0.5, 1.0, 0.0},
        {"negative attack exponent", -2.0, 0.5, 1.0, 0.0},
        {"negative decay exponent", 0.5, -0.5, 0.8, 0.1},
        {"decay exponent of enormous negative size", 1.0, -1e-12, 0.5, -0.5},
        {"decay exponent of enormous positive size", 1.0, 1e-12, 0.5, -0.5},
        {"zero attack velocity", 0.0, 10.0 - 1e-9, -1.0, 0.5},
        {"falling attack, rising decay", -10.0, -10.0, -0.75, 0.9},
        {"flat", 3.0, -3.0, 0.25, 0.25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpExponential env(&attributes);
        env.setActive(true);
        ASSERT_EQ(env.setRealParameter(QMOpExponential::kAttackDuration, 0.02), kStatusDone); // 882 samples
        ASSERT_EQ(env.setRealParameter(QMOpExponential::kReleaseDuration, 0.05), kStatusDone); // 2205 samples
        ASSERT_EQ(env.setRealParameter(QMOpExponential::kAttackVelocity, row.attackVelocity), kStatusDone);
        ASSERT_EQ(env.setRealParameter(QMOpExponential::kDecayVelocity, row.decayVelocity), kStatusDone);
        // The setter refuses 1.0, the excluded end of the range, so rows that want it rely on the
        // default of the new operator.
        if (row.fullOn < 1.0) {
            ASSERT_EQ(env.setRealParameter(QMOpExponential::kFullOn, row.fullOn), kStatusDone);
        }
        ASSERT_EQ(env.setRealParameter(QMOpExponential::kFullOff, row.fullOff), kStatusDone);
        // With 882 samples of attack and 2205 of decay, the restarts fall at sample 512 in the
        // attack, 1536 in the decay and 7680 after the end. The last pulse is over at sample
        // 10767, inside block 42.
        TwoPortRenderer renderer(env);
        // Triggers in the attack, in the decay and after the end; the last envelope runs
        // out by block 43.
        for (int b = 0; b < 48; ++b)
            renderer.block(b == 0 || b == 2 || b == 6 || b == 30 ? 1.0 : 0.0, 0.0);
        // Restarts begin from the level read back from its 32-bit mirror, within 1e-9.
        const double low = std::min(row.fullOn, row.fullOff) - 1e-9;
        const double high = std::max(row.fullOn, row.fullOff) + 1e-9;
        EXPECT_TRUE(allWithin(renderer.envelope, low, high));
        // After the end the level must be exactly the stored Full Off, with no tolerance, whether
        // the decay came from above or below.
        EXPECT_EQ(renderer.lastEnvelope, std::vector<double>(kBlock, row.fullOff));
        // A negative velocity makes its segment jump to its target at once.
        const std::vector<double>& e = renderer.envelope;
        // The trigger of block 30 (sample 7680) is the last: its attack and decay run whole.
        if (row.attackVelocity < 0.0) {
            // A jumping attack is at its target from the first sample but still lasts its full 882
            // samples, so index 881 of the last pulse is checked as well.
            EXPECT_EQ(e[0], row.fullOn);
            EXPECT_EQ(e[7680], row.fullOn);
            EXPECT_EQ(e[7680 + 881], row.fullOn);
        }
        if (row.decayVelocity < 0.0) {
            // The first decay sample. A jump here means that Full Off is reached without any value
            // in between.
            EXPECT_EQ(e[7680 + 882], row.fullOff);
        }
    }
}

// Rates of zero, below zero or NaN must give a pulse that can still be rendered, and an infinite
// rate must stop at INT32_MAX samples.
TEST_F(ExponentialEnvelope, DegenerateRenderRatesGiveFiniteEnvelopes)
{
    struct Row {
        double rate;
        int32_t attack;
        int32_t decay;
    };
    // 0.05f x 10 = 0.5 and 1.5 x 10 = 15; no attack at all at the lowest rates.
    const Row rows[] = {{10.0, 0, 15}, {1.0, 0, 1}, {0.0, 0, 0}, {-100.0, 0, 0}, {kNaN, 0, 0}, {kInf, INT32_MAX, INT32_MAX}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        attributes.setRenderSampleRate(row.rate);
        QMOpExponential env(&attributes);
        env.setActive(true);
        EXPECT_EQ(env.getPulse()->getAttackSamples(), row.attack);
        // An attack may have no samples, but a decay has at least one, so a row listing 0 is
        // expected to answer 1.
        EXPECT_EQ(env.getPulse()->getDecaySamples(), std::max(1, row.decay));
        TwoPortRenderer renderer(env);
        for (int b = 0; b < 4; ++b)
            renderer.block(b % 2 == 0 ? 1.0 : 0.0, 0.0);
        EXPECT_TRUE(allWithin(renderer.envelope, 0.0, 1.0));
    }
    // Without an attack the decay starts at the first sample after the restart.
    attributes.setRenderSampleRate(10.0);
    // Built for 10 Hz and rendered without activation, so the constructor's pulse is the one being
    // tested.
    QMOpExponential env(&attributes);
    TwoPortRenderer renderer(env);
    renderer.block(1.0, 0.0, 16);
    for (int p = 1; p <= 16; ++p) {
        // The decay starts straight from Full On: sample 1 is 1 - (1/15) squared = 0.9956, sample
        // 14 is 0.129, and from sample 15 the level is 0.
        const double expected = p < 15 ? 1.0 - std::pow(p / 15.0, 2.0) : 0.0;
        EXPECT_NEAR(renderer.lastEnvelope[static_cast<size_t>(p - 1)], expected, 1e-15) << p;
    }
}

TEST_F(ExponentialEnvelope, ActivationTakesTheRenderRateAndFinishesThePulse)
{
    // Kept across the activation to show that the pulse object stays in place even when the render
    // rate changes.
    const QMExponentialPulse* pulse = op.getPulse();
    r.block(1.0, 0.0);
    attributes.setRenderSampleRate(22050.0);
    op.setActive(true);
    EXPECT_EQ(op.getPulse(), pulse);
    EXPECT_EQ(pulse->getAttackSamples(), 1102); // 0.05f x 22050 = 1102.50002
    EXPECT_EQ(pulse->getDecaySamples(), 33075);
    EXPECT_TRUE(pulse->isFinished());
    // The trigger of the block before was cut off 256 samples into its attack. Exact zeros show
    // that activation finished that pulse and did not just rescale it.
    r.block(0.0, 0.0);
    EXPECT_EQ(r.lastEnvelope, std::vector<double>(kBlock, 0.0));
    // Starts a new pulse so that reset has something to finish.
    r.block(1.0, 0.0);
    op.reset();
    EXPECT_TRUE(pulse->isFinished());
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
    EXPECT_TRUE(pulse->isFinished());
}

// The parameters are copied, the progress of the pulse is not: the copy owns a separate pulse that
// begins in its finished state.
TEST_F(ExponentialEnvelope, CopyBuildsAPulseOfItsOwn)
{
    op.setRealParameter(QMOpExponential::kFullOff, 0.2);
    r.block(1.0, 0.0);
    std::unique_ptr<QMOpExponential> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    ASSERT_NE(copy->getPulse(), nullptr);
    EXPECT_NE(copy->getPulse(), op.getPulse());
    EXPECT_EQ(copy->getPulse()->getAttackSamples(), op.getPulse()->getAttackSamples());
    EXPECT_TRUE(copy->getPulse()->isFinished());
    // The source must still be in its attack, so making the copy has not disturbed it.
    EXPECT_FALSE(op.getPulse()->isFinished());
    // The copy starts finished at Full Off; the source goes on with its attack.
    TwoPortRenderer copied(*copy);
    copied.block(0.0, 0.0);
    r.block(0.0, 0.0);
    // The finished pulse of the copy rests at the copied Full Off of 0.2, not at the default 0.0.
    EXPECT_EQ(copied.lastEnvelope, std::vector<double>(kBlock, 0.2));
    EXPECT_GT(r.lastEnvelope[0], 0.2);
}

TEST_F(ExponentialEnvelope, MissingPortsAndLongBlocks)
{
    // Receives the same inputs as op in every block but has one output, so any difference between
    // the two comes from the missing envelope port.
    QMOpExponential twin(&attributes);
    twin.setActive(true);
    const int frames = 700;
    std::vector<double> signal(frames, -0.5);
    std::vector<double> trigger(frames, 0.0);
    std::vector<double> fullOut(frames);
    std::vector<double> envelope(frames);
    std::vector<double> onlyOut(frames);
    for (int b = 0; b < 8; ++b) {
        // The single trigger is the last frame of the second block. It has to be seen in a block
        // of 700 frames, longer than the standard one.
        trigger[static_cast<size_t>(frames - 1)] = b == 1 ? 1.0 : 0.0;
        double* ins[2] = {signal.data(), trigger.data()};
        double* outs[2] = {fullOut.data(), envelope.data()};
        op.process(2, ins, 2, outs, frames, nullptr);
        std::fill(onlyOut.begin(), onlyOut.end(), kNaN);
        double* one[1] = {onlyOut.data()};
        twin.process(2, ins, 1, one, frames, nullptr);
        ASSERT_EQ(onlyOut, fullOut) << b;
    }
    QMOpExponential bare(&attributes);
    std::vector<double> out0(kBlock, kNaN);
    std::vector<double> out1(kBlock, kNaN);
    double* outs[2] = {out0.data(), out1.data()};
    // With no input there is no trigger. The zeros are the default Full Off level of a finished
    // pulse, multiplied into silence for output 0.
    bare.process(0, nullptr, 2, outs, kBlock, nullptr);
    EXPECT_EQ(out0, std::vector<double>(kBlock, 0.0));
    EXPECT_EQ(out1, std::vector<double>(kBlock, 0.0));
}

// All seven values are folded here, the threshold included, which the ADSR leaves alone.
TEST_F(ExponentialEnvelope, StoredValuesAreFolded)
{
    struct Row {
        const char* name;
        Bytes attr;
        Bytes block;
    };
    // Periods are the range extents: 15.0 - 20 = -5.0 for a velocity, -1.25 + 2 = 0.75 for Full
    // Off, 0.1 + 0.749 = 0.849 for the threshold. A value exactly at the end is kept, although the
    // setter refuses it. Without that rule the default Full On of 1.0 would come back from storage
    // as -1.0.
    const Row rows[] = {
        {"in range", doubleBytes({2.0, -3.0, 0.5, -0.5, 0.3, 4.0, 0.5}),
         doubleBytes({2.0, -3.0, 0.5, -0.5, 0.3, 4.0, 0.5})},
        {"ends kept", doubleBytes({10.0, -10.0, 1.0, -1.0, 5.0, kF001, 0.999}),
         doubleBytes({10.0, -10.0, 1.0, -1.0, 5.0, kF001, 0.999})},
        {"outside", doubleBytes({15.0, -12.0, 1.5, -1.25, 6.0, 0.0, 0.1}),
         doubleBytes({-5.0, 8.0, -0.5, 0.75, 6.0 - (5.0 - kF001), 0.0 + (5.0 - kF001), 0.1 + 0.749})},
        {"not numbers", doubleBytes({kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}),
         doubleBytes({-10.0, -10.0, -1.0, -1.0, kF001, kF001, 0.25})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpExponential stored(&attributes, storedOperator(kClassIdExponential, row.attr));
        EXPECT_EQ(blockBytes(stored), row.block);
    }
}

// ---------------------------------------------------------------------------------------
// Envelope follower

class EnvelopeFollower : public ::testing::Test {
protected:
    // Activation sets the follower to the current render rate and its level to 0.
    void SetUp() override { op.setActive(true); }

    // Runs one block through the given operator and leaves the result in out, filled with NaN
    // beforehand so that missing samples show. The input is copied because process takes non-const
    // pointers.
    void render(QMOpEnvFollower& subject, const std::vector<double>& input)
    {
        std::vector<double> in = input;
        out.assign(input.size(), kNaN);
        double* ins[1] = {in.data()};
        double* outs[1] = {out.data()};
        subject.process(1, ins, 1, outs, static_cast<int32_t>(input.size()), nullptr);
    }
    void render(const std::vector<double>& input) { render(op, input); }

    QMRenderEngineAttributes attributes;
    QMOpEnvFollower op{&attributes};
    // Overwritten by each render. A test that compares two renderings has to copy the first one
    // before it starts the second.
    std::vector<double> out;
};

// The follower takes the magnitude of its input, jumps up to any higher peak within the same
// sample, and otherwise falls in a straight line by decay / rate per sample.
TEST_F(EnvelopeFollower, JumpsToPeaksAndFallsByDecayRatePerSecond)
{
    struct Row {
        double rate;
        double decay; // 0: the default 0.5
    };
    const Row rows[] = {{44100.0, 0.0}, {48000.0, 2.0}, {22050.0, kF005}, {96000.0, 9.5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, decay " << row.decay);
        attributes.setRenderSampleRate(row.rate);
        QMOpEnvFollower f(&attributes);
        f.setActive(true);
        if (row.decay != 0.0) {
            ASSERT_EQ(f.setRealParameter(0, row.decay), kStatusDone);
        }
        // With the default 0.5 at 44100 Hz this is about 0.0000113 per sample. At the steepest,
        // 9.5 at 96000 Hz, it is about 0.000099.
        const double perSample = (row.decay != 0.0 ? row.decay : 0.5) / row.rate;
        EXPECT_EQ(f.getFollower()->getDecrement(), perSample);

        std::vector<double> input(kBlock, 0.0);
        input[0] = -0.75;
        input[100] = 0.5; // below the falling level: ignored
        input[200] = 0.9; // above it: taken at once
        render(f, input);
        for (int i = 0; i < kBlock; ++i) {
            // The peak itself appears undiminished at its own index, so i counts the steps fallen
            // since. Even in the steepest row the level at index 100 is still about 0.74, so the
            // input of 0.5 there leaves no trace.
            const double expected = i < 200 ? 0.75 - i * perSample : 0.9 - (i - 200) * perSample;
            ASSERT_NEAR(out[static_cast<size_t>(i)], expected, 1e-12) << i;
        }
    }
}

TEST_F(EnvelopeFollower, FollowerExistsFromConstructionAndStaysInPlace)
{
    QMOpEnvFollower fresh(&attributes);
    // The address is compared again at the end. Activation, parameter changes and reset must
    // adjust this object and not replace it.
    const QMEnvFollower* follower = fresh.getFollower();
    ASSERT_NE(follower, nullptr);
    EXPECT_EQ(follower->getSampleRate(), 44100.0);
    EXPECT_EQ(follower->getDecrement(), 0.5 / 44100.0);
    // Usable before any activation: the same output as an activated one.
    std::vector<double> input(kBlock);
    for (int i = 0; i < kBlock; ++i)
        input[static_cast<size_t>(i)] = std::sin(0.07 * i);
    render(fresh, input);
    // Copied because the next render writes to the same vector.
    const std::vector<double> before = out;
    render(op, input);
    EXPECT_EQ(out, before);

    fresh.setActive(true);
    fresh.setActive(false);
    fresh.setActive(true);
    fresh.setRealParameter(0, 1.0);
    fresh.reset();
    // Holding on to one object lets these calls run on the audio thread without allocating, which
    // the real-time test at the end counts.
    EXPECT_EQ(fresh.getFollower(), follower);
}

TEST_F(EnvelopeFollower, ActivationTakesTheRenderRateAndClearsTheLevel)
{
    render(std::vector<double>(kBlock, 1.0));
    // A constant input of 1.0 lifts the level to exactly 1.0 every time, so no fall is left over
    // at the end of the block.
    ASSERT_EQ(op.getFollower()->getLevel(), 1.0);
    attributes.setRenderSampleRate(48000.0);
    op.setActive(true);
    EXPECT_EQ(op.getFollower()->getLevel(), 0.0);
    EXPECT_EQ(op.getFollower()->getSampleRate(), 48000.0);
    EXPECT_EQ(op.getFollower()->getDecrement(), 0.5 / 48000.0);
    // Activating again does not divide the fall by the rate a second time.
    op.setActive(true);
    // The decrement must be derived from the stored decay rate on each activation. Dividing the
    // previous decrement again would make the fall 48000 times too slow.
    EXPECT_EQ(op.getFollower()->getDecrement(), 0.5 / 48000.0);

    // Raises the level again, so that the zero after reset is a change and not a leftover from the
    // activation.
    render(std::vector<double>(kBlock, 1.0));
    op.reset();
    EXPECT_EQ(op.getFollower()->getLevel(), 0.0);
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
    EXPECT_EQ(op.getFollower()->getLevel(), 0.0);
}

// A new decay rate applies from the level already reached, unlike the exponential envelope, which
// starts over after a change.
TEST_F(EnvelopeFollower, DecayRateChangesTheFallInPlace)
{
    render(std::vector<double>(kBlock, 1.0));
    ASSERT_EQ(op.setRealParameter(0, 4.0), kStatusDone);
    EXPECT_EQ(op.getFollower()->getLevel(), 1.0); // a change keeps the level
    render(std::vector<double>(kBlock, 0.0));
    // The factor is i + 1 because the peak lies in the block before: the first silent sample is
    // already one step down.
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], 1.0 - (i + 1) * (4.0 / 44100.0), 1e-12) << i;
}

// The copy takes the decay rate but not the level, and it works on its own follower object.
TEST_F(EnvelopeFollower, CopyHasAFollowerOfItsOwn)
{
    op.setRealParameter(0, 3.0);
    render(std::vector<double>(kBlock, 1.0));
    std::unique_ptr<QMOpEnvFollower> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    ASSERT_NE(copy->getFollower(), nullptr);
    EXPECT_NE(copy->getFollower(), op.getFollower());
    EXPECT_EQ(copy->getFollower()->getLevel(), 0.0);
    EXPECT_EQ(copy->getFollower()->getDecrement(), 3.0 / 44100.0);
    // A constant 0.25 tells the two apart: had the level 1.0 been copied, the output would start
    // near 1.0 and fall, instead of standing at 0.25.
    render(*copy, std::vector<double>(kBlock, 0.25));
    EXPECT_EQ(out, std::vector<double>(kBlock, 0.25));
    EXPECT_EQ(op.getFollower()->getLevel(), 1.0);
}

TEST_F(EnvelopeFollower, MissingInputFallsAsSilence)
{
    render(std::vector<double>(kBlock, 1.0));
    out.assign(kBlock, kNaN);
    double* outs[1] = {out.data()};
    // With an input count of zero the null array must not be read. The level goes on falling as it
    // would for an input of zeros, rather than freezing or dropping to 0.
    op.process(0, nullptr, 1, outs, kBlock, nullptr);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], 1.0 - (i + 1) * (0.5 / 44100.0), 1e-12) << i;
    // No output to write and a null input array. The call passes if it returns.
    op.process(1, nullptr, 0, nullptr, kBlock, nullptr);
}

TEST_F(EnvelopeFollower, StoredDecayRateIsFolded)
{
    struct Row {
        double stored;
        double folded;
    };
    // The period is 10.0 - 0.005f = 9.995, so 12.0 becomes 2.005 and 0.0 becomes 9.995. The end
    // 10.0 is kept although the setter refuses it, and NaN turns into the range start.
    const Row rows[] = {{0.5, 0.5}, {10.0, 10.0}, {12.0, 12.0 - (10.0 - kF005)}, {0.0, 0.0 + (10.0 - kF005)},
                        {kNaN, kF005}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        QMOpEnvFollower stored(&attributes, storedOperator(kClassIdEnvFollower, doubleBytes({row.stored})));
        EXPECT_EQ(stored.getRealParameter(0), row.folded);
        // The follower must be built from the folded rate. A fall derived from the raw stored NaN
        // would spoil every later level.
        EXPECT_EQ(stored.getFollower()->getDecrement(), row.folded / 44100.0);
    }
}

// ---------------------------------------------------------------------------------------
// Chunks

class EnvelopeChunks : public OperatorChunksTest<> {
protected:
    // Runs before each test and puts the three classes under their ids, for which findPrototype
    // then has to answer an operator.
    void SetUp() override
    {
        registerClass<QMOpAdsrEnvelope>(kClassIdAdsrEnvelope);
        registerClass<QMOpExponential>(kClassIdExponential);
        registerClass<QMOpEnvFollower>(kClassIdEnvFollower);
    }
};

// A prototype must carry the same defaults as a newly built operator. The rows repeat the default
// blocks, so a changed default has to be entered here too.
TEST_F(EnvelopeChunks, PrototypesAreTheDefaultOperators)
{
    struct Row {
        int32_t classId;
        Bytes block;
    };
    const Row rows[] = {
        {kClassIdAdsrEnvelope, doubleBytes({kF002, kF01, 0.5, 0.5, kF06})},
        {kClassIdExponential, doubleBytes({0.5, 0.5, 1.0, 0.0, kF005x10, 1.5, kF09})},
        {kClassIdEnvFollower, doubleBytes({0.5})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.classId);
        QMOperator* prototype = attributes.findPrototype(row.classId);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->getTypeId(), row.classId);
        EXPECT_EQ(blockBytes(*prototype), row.block);
    }
}

TEST_F(EnvelopeChunks, OperatorsRoundTrip)
{
    QMOpAdsrEnvelope adsr(&attributes);
    QMOpExponential exponential(&attributes);
    QMOpEnvFollower follower(&attributes);
    // The defaults go first because the exponential's Full On of 1.0 sits on the end of its range
    // and has to come back unfolded.
    roundTrip(adsr);
    roundTrip(exponential);
    roundTrip(follower);

    ASSERT_EQ(adsr.setRealParameter(0, 1.25), kStatusDone);
    ASSERT_EQ(adsr.setRealParameter(2, 14.5), kStatusDone);
    ASSERT_EQ(adsr.setRealParameter(3, 0.125), kStatusDone);
    ASSERT_EQ(adsr.setRealParameter(4, 0.3), kStatusDone);
    adsr.setInputWeight(1, 0.75);
    adsr.setInputValue(1, 3);
    roundTrip(adsr);
    // Gives -0.375, -0.25, -0.125, 0.0, 0.125, 0.25 and 0.5. All seven are legal for their index
    // and different from each other, so two swapped fields would show.
    for (int32_t index = 0; index < 7; ++index)
        ASSERT_EQ(exponential.setRealParameter(index, index == 6 ? 0.5 : -0.375 + 0.125 * index), kStatusDone);
    exponential.setInputWeight(0, -2.0);
    roundTrip(exponential);
    ASSERT_EQ(follower.setRealParameter(0, 9.75), kStatusDone);
    roundTrip(follower);

    // A stored threshold outside its range is kept as stored and travels unchanged.
    QMOpAdsrEnvelope stored(&attributes, storedOperator(kClassIdAdsrEnvelope, doubleBytes({0.5, 0.5, 0.5, 0.5, 7.0})));
    // 7.0 is far outside the threshold's range, and the setter would refuse it. Only the loading
    // path can bring such a value in.
    EXPECT_EQ(stored.getRealParameter(4), 7.0);
    roundTrip(stored);
}

// A stored block is laid over the defaults from the first byte: a short one leaves the remaining
// bytes at their defaults, and a long one is cut at the size of the block.
TEST_F(EnvelopeChunks, ShortAndLongStoredBlocks)
{
    struct Row {
        const char* name;
        int32_t classId;
        Bytes attr;
        Bytes block;
    };
    const Bytes fullAdsr = doubleBytes({0.25, 0.5, 3.0, 0.75, 0.125});
    Bytes longer = fullAdsr;
    // Nine bytes, one more than a double, so the surplus is not a whole number of parameters.
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const Row rows[] = {
        // Patches bred from genotypes store no ADSR bytes at all.
        {"empty ADSR", kClassIdAdsrEnvelope, {}, doubleBytes({kF002, kF01, 0.5, 0.5, kF06})},
        {"attack only", kClassIdAdsrEnvelope, doubleBytes({0.25}), doubleBytes({0.25, kF01, 0.5, 0.5, kF06})},
        {"half a double", kClassIdAdsrEnvelope, Bytes(fullAdsr.begin(), fullAdsr.begin() + 20),
         [&] {
             // 20 bytes are two whole doubles and the first 4 bytes of the third. The copy is by
             // bytes, not by values, so the expected release is the default 0.5 with its first 4
             // bytes taken from the stored 3.0.
             Bytes b = doubleBytes({0.25, 0.5, 0.5, 0.5, kF06});
             std::copy(fullAdsr.begin() + 16, fullAdsr.begin() + 20, b.begin() + 16);
             return b;
         }()},
        {"longer ADSR", kClassIdAdsrEnvelope, longer, fullAdsr},
        {"empty exponential", kClassIdExponential, {}, doubleBytes({0.5, 0.5, 1.0, 0.0, kF005x10, 1.5, kF09})},
        {"three exponential values", kClassIdExponential, doubleBytes({1.0, 2.0, -0.5}),
         doubleBytes({1.0, 2.0, -0.5, 0.0, kF005x10, 1.5, kF09})},
        {"empty follower", kClassIdEnvFollower, {}, doubleBytes({0.5})},
        {"longer follower", kClassIdEnvFollower, doubleBytes({2.0, 3.0}), doubleBytes({2.0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The caller owns the created operator, and the unique_ptr deletes it at the end of each
        // round.
        const std::unique_ptr<QMOperator> op(attributes.createOperatorFromChunk(storedOperator(row.classId, row.attr)));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->getTypeId(), row.classId);
        EXPECT_EQ(blockBytes(*op), row.block);
    }
}

// The class id may be stored shortened, and the created operator still reports its full id. The
// stored id of an operator counts only when parameter data is stored with it.
TEST_F(EnvelopeChunks, ClassMatchesByLowBitsAndNeedsAnAttrToBeStored)
{
    // A stored 0x10 creates an exponential envelope; an operator chunk without "attr"
    // yields a default operator with a new id, its "guid" ignored.
    const Chunk guid = dataChunk(kGuid, {1, 2, 3, 4, 5, 6, 7, 8});
    std::unique_ptr<QMOperator> low = create(storedOperator(0x10, doubleBytes({2.0}), guid));
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->getTypeId(), kClassIdExponential);
    EXPECT_EQ(low->getRealParameter(0), 2.0);
    // The eight guid bytes 1 to 8 are read with the lowest byte first, which gives this number.
    EXPECT_EQ(low->getId(), 0x0807060504030201);

    // The same guid again, but with the class chunk as its only companion, so nothing says what
    // the parameters were.
    std::unique_ptr<QMOperator> fresh = create(listChunk(kOp, {dataChunk(kClas, int32Bytes({kClassIdAdsrEnvelope})), guid}));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getTypeId(), kClassIdAdsrEnvelope);
    // Reusing the stored id for an operator made from defaults would give it the identity of a
    // different one.
    EXPECT_NE(fresh->getId(), 0x0807060504030201);
    EXPECT_EQ(blockBytes(*fresh), doubleBytes({kF002, kF01, 0.5, 0.5, kF06}));
}

// ---------------------------------------------------------------------------------------
// Real time

TEST(EnvelopeOperatorsRealTime, AudioThreadOperationsNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    QMRenderEngineAttributes attributes;
    QMOpAdsrEnvelope adsr(&attributes);
    QMOpExponential exponential(&attributes);
    QMOpEnvFollower follower(&attributes);
    QMControlValue control;
    QMVector<QMControlValue*> controls;
    controls.add(&control);
    std::vector<double> in0(kBlock, 0.5);
    std::vector<double> in1(kBlock, 1.0);
    std::vector<double> out0(kBlock);
    std::vector<double> out1(kBlock);
    double* ins[2] = {in0.data(), in1.data()};
    double* outs[2] = {out0.data(), out1.data()};
    // Each list follows the index order of the parameters. For the ADSR that is attack, decay,
    // release, sustain and threshold, so 0.3 is the release and 0.4 the sustain ratio.
    const QMOpAdsrEnvelope::Parameters adsrBlock = {0.01, 0.02, 0.3, 0.4, 0.5};
    const QMOpExponential::Parameters expBlock = {2.0, 0.25, 0.8, 0.1, 0.02, 0.2, 0.5};
    const QMOpEnvFollower::Parameters followerBlock = {2.5};
    // A control value is attached beforehand, so that the trigger path which reads it is counted
    // as well.
    adsr.setControlValues(&controls);
    adsr.setInputValue(1, 0);
    control.writeValue(1.0);
    control.flush();

    // Everything from here to stop() is counted, on all threads. Nothing that allocates, such as a
    // new vector, may be added in between.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    // Repeated so that a second activation, and parameters applied to a used operator, are covered
    // along with the first.
    for (int round = 0; round < 3; ++round) {
        adsr.setActive(true);
        adsr.applyParameters(&adsrBlock);
        adsr.setRealParameter(QMOpAdsrEnvelope::kRelease, 0.01);
        for (int b = 0; b < 8; ++b) {
            // Five blocks begin with a trigger and three with zero, so the state changes between
            // blocks are counted too.
            in1[0] = b < 5 ? 1.0 : 0.0;
            adsr.process(2, ins, 2, outs, kBlock, nullptr);
            // Gives a new attack time of 0.002 to 0.009 s after every block, so that the lengths
            // are recalculated in the middle of an envelope.
            adsr.setRealParameter(QMOpAdsrEnvelope::kAttack, 0.002 + 0.001 * b);
        }
        // One output and a different block length: the ADSR has no envelope port to write to and
        // must manage without allocating a replacement.
        adsr.process(2, ins, 1, outs, 100, nullptr);
        adsr.release();
        adsr.reset();
        adsr.setActive(false);

        exponential.setActive(true);
        exponential.applyParameters(&expBlock);
        // A null block rebuilds the pulse from the operator's own values, a path separate from the
        // call above.
        exponential.applyParameters(nullptr);
        exponential.setRealParameter(QMOpExponential::kThreshold, 0.3);
        for (int b = 0; b < 8; ++b) {
            in1[0] = b < 2 ? 1.0 : 0.0;
            exponential.process(2, ins, 2, outs, kBlock, nullptr);
        }
        exponential.process(2, ins, 1, outs, 100, nullptr);
        exponential.reset();
        exponential.setActive(false);

        follower.setActive(true);
        follower.applyParameters(&followerBlock);
        follower.setRealParameter(0, 1.0);
        follower.process(1, ins, 1, outs, kBlock, nullptr);
        // The path without input must get by without allocating a silent buffer.
        follower.process(0, nullptr, 1, outs, kBlock, nullptr);
        follower.reset();
        follower.setActive(false);
    }
    // Stopped before the first expectation, because a failing check builds its message on the
    // heap.
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
    // None of these classes needs the in-use counter.
    EXPECT_EQ(adsr.getInUse(), 0);
    EXPECT_EQ(exponential.getInUse(), 0);
    EXPECT_EQ(follower.getInUse(), 0);
}

} // namespace
