// The source operators: the constant, the oscillator and the noise operator. Their names and
// parameter descriptions, the typed setters, the signals they produce (against the table
// formulas and the C library's drand48 family), their chunk forms and version gates, and
// the real-time rules (no allocation in a block or a parameter change, every output sample
// written, deactivation that waits for a block in progress).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OperatorTestFixture.h"
#include "foundation/QMRandom.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpNoise.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMOpExecDesc.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Most tests run one block of this length. Buffers that also check for overruns are one sample
// longer, so a guard sample exists even behind a full block.
constexpr int kFrames = 256;

// The sample rate at which a table oscillator advances exactly one table point per hertz.
constexpr double kPointRate = 32768.0;

// One cycle over 32768 points, with 2 pi rounded to single precision as the factor. The index is
// multiplied before the division, and another order could round the last bit differently. Point
// 8192 is a quarter cycle, close to 1.
double sineTable(int64_t i)
{
    return std::sin(static_cast<double>(i) * 6.2831854820251465 / 32768);
}

// Rises from -1 at point 0 through 0 at point 16384 to 1 - 1/16384 at point 32767. Each value is
// an exact double, which lets the sawtooth tests compare with plain equality.
double sawTable(int64_t i)
{
    return -1.0 + static_cast<double>(i) / 16384.0;
}

// The two branches meet without a jump: point 16383 gives -1 + 16383/8192 and point 16384 gives 1
// - 1/8192, both 0.9998779296875, so the peak stays just under 1. Point 32767 gives 1 - 16384/8192
// = -1, the same value as point 0.
double triangleTable(int64_t i)
{
    return i <= 16383 ? -1.0 + static_cast<double>(i) / 8192.0 : 1.0 - static_cast<double>(i - 16383) / 8192.0;
}

// The table oscillator's rule written out: read the point under the phase, step by the
// ramped frequency (0 or NaN counting as 0.1 Hz), reflect below 0, wrap past the end.
std::vector<double> referenceOscillator(const std::function<double(int64_t)>& table, double& phase,
                                        const std::vector<double>& frequency, double gainStart, double gainEnd,
                                        double increment)
{
    const int32_t count = static_cast<int32_t>(frequency.size());
    std::vector<double> out(frequency.size());
    // Sample i is played with gainStart + i * step, so gainEnd itself is reached only after the
    // last sample. A following block that starts at gainEnd therefore continues the ramp without a
    // repeated or skipped step.
    const double step = (gainEnd - gainStart) / count;
    double gain = gainStart;
    for (int32_t i = 0; i < count; ++i) {
        // The point is read before the phase moves, so the first sample of a block sits exactly at
        // the phase handed in. The cast drops the fraction: phase 3276.8 reads point 3276.
        out[i] = table(static_cast<int64_t>(phase));
        double f = frequency[i] * gain;
        gain += step;
        // The self-comparison is true only for NaN. The replacement is the single-precision 0.1
        // widened to double, a slightly different number from the double 0.1, and the exact
        // comparisons in the tests depend on that difference.
        if (f == 0.0 || f != f)
            f = (double)0.1f;
        phase += increment * f;
        // Only a negative frequency can bring the phase below 0. A phase of -5 becomes 5 and does
        // not wrap to 32763.
        if (phase < 0.0)
            phase = -phase;
        // Wrapping takes the whole part modulo the table length and puts the fraction back, so
        // 32868.25 becomes 100.25. The modulo also covers a single step longer than a whole cycle.
        if (phase >= 32768.0) {
            const int64_t whole = static_cast<int64_t>(phase);
            phase = static_cast<double>(whole % 32768) + (phase - static_cast<double>(whole));
        }
    }
    // The caller's phase was advanced through the reference, so a second call with the same
    // variable gives the expected signal of the next block.
    return out;
}

// One draw of the drand48 family mapped onto [start, start + extent], as the shared random
// source maps it.
double drawFromLibrary(double start, double extent)
{
    // mrand48 returns a signed 32-bit value, and the mask clears its sign bit to leave 0 ...
    // 2147483647. Each call advances the C library's global state, so expected values must be
    // drawn once per sample and in sample order. The order of the multiplications below matters
    // too, since results are compared exactly.
    const double drawn = static_cast<double>(mrand48() & 0x7FFFFFFF);
    return (drawn * extent) * (1.0 / 2147483647.0) + start;
}

// ---------------------------------------------------------------------------------------
// What every class answers about itself

struct ClassRow {
    const char* name;
    // Returns a new operator that the caller owns. The attributes passed in have to outlive it.
    std::function<QMOperator*(QMRenderEngineAttributes*)> make;
    ClassFacts facts;
    std::vector<std::string> inputNames;  // by index, past the ports included
    std::vector<std::string> outputNames;
};

std::vector<ClassRow> classRows()
{
    return {
        {"constant",
         [](QMRenderEngineAttributes* a) { return new QMOpConstantPcm(a); },
         {"QMOpConstantPcm", "Constant", "Generation of a constant, unvarying value.", 0xB30002, 0, 1, 1, 8},
         {"<none>"},
         {"Output Value", "<none>"}},
        {"oscillator",
         [](QMRenderEngineAttributes* a) { return new QMOpOscillator(a); },
         {"QMOpOscillator", "Oscillator",
          "An oscillating waveform generator.  Available waveforms are SINE, SQUARE, SAWTOOTH, TRIANGLE.", 0xB30005, 1,
          1, 2, 16},
         {"Frequency Signal", "Phase Signal", "<none>"},
         {"Output Signal", "<none>"}},
        {"noise",
         [](QMRenderEngineAttributes* a) { return new QMOpNoise(a); },
         {"QMOpNoise", "Noise", "A random signal source, which may be either brown or white noise pattern.", 0xB30012,
          2, 1, 2, 8},
         {"Brownian Deviation", "Change Interval", "<none>"},
         {"Noise Signal", "<none>"}},
    };
}

TEST(SourceOperatorClasses, NameAndDescribeThemselves)
{
    QMRenderEngineAttributes attributes;
    for (const ClassRow& row : classRows()) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QMOperator> op(row.make(&attributes));
        expectClassFacts(*op, row.facts);
        for (size_t i = 0; i < row.inputNames.size(); ++i)
            EXPECT_EQ(portName(*op, QMNetNode::kInputPort, static_cast<int32_t>(i)), row.inputNames[i]) << i;
        for (size_t i = 0; i < row.outputNames.size(); ++i)
            EXPECT_EQ(portName(*op, QMNetNode::kOutputPort, static_cast<int32_t>(i)), row.outputNames[i]) << i;
        // A port kind other than input or output, and then a negative index, have to give the
        // placeholder name as well.
        EXPECT_EQ(portName(*op, 3, 0), "<none>");
        EXPECT_EQ(portName(*op, QMNetNode::kInputPort, -1), "<none>");
        expectFixedDefaultInputs(*op, row.facts.inputs, 3);
        // Only the oscillator's inputs may be driven by a patch parameter.
        EXPECT_EQ(op->isInputControllable(0), row.facts.classId == kClassIdOscillator);
    }
}

struct ParameterRow {
    const char* name;
    int32_t classId;
    int32_t index;
    const char* parameterName; // null: no parameter
    const char* description;
    QMParameterType type;
    int32_t optionCount;
    // Start and extent describe a half-open range: the setters accept start and refuse start +
    // extent, as the refusal tests show with 32768.0 for the constant.
    double rangeStart;
    double rangeExtent;
    // Also picks the expected reference value: 0.0 where there is one, -1.0 where there is none.
    bool hasReference;
};

TEST(SourceOperatorClasses, DescribeTheirParameters)
{
    // The phase extent 3.1415927410125732 is pi rounded to single precision, slightly above the
    // double pi. Rows past the end and at -1 expect empty answers, with null names and a zero
    // range.
    const ParameterRow rows[] = {
        {"constant value", kClassIdConstantPcm, 0, "value", "Constant value", kParameterReal, 0, 0.0, 32768.0, true},
        {"constant past the end", kClassIdConstantPcm, 1, nullptr, nullptr, kParameterNone, 0, 0.0, 0.0, false},
        {"constant negative", kClassIdConstantPcm, -1, nullptr, nullptr, kParameterNone, 0, 0.0, 0.0, false},
        {"oscillator function type", kClassIdOscillator, 0, "Function Type", "The oscillating waveform.",
         kParameterOption, 4, 0.0, 0.0, false},
        {"oscillator phase", kClassIdOscillator, 1, "Phase", "The phase of oscillation in radians.", kParameterReal,
         0, 0.0, 3.1415927410125732, false},
        {"oscillator past the end", kClassIdOscillator, 2, nullptr, nullptr, kParameterNone, 0, 0.0, 0.0, false},
        {"noise type", kClassIdNoise, 0, "Noise Type", "The noise type.", kParameterOption, 2, 0.0, 0.0, false},
        {"noise interpolate", kClassIdNoise, 1, "Interpolate", "Interpolates between random samples.",
         kParameterBool, 0, 0.0, 0.0, false},
        {"noise past the end", kClassIdNoise, 2, nullptr, nullptr, kParameterNone, 0, 0.0, 0.0, false},
    };
    QMRenderEngineAttributes attributes;
    QMOpConstantPcm constant(&attributes);
    QMOpOscillator oscillator(&attributes);
    QMOpNoise noise(&attributes);
    for (const ParameterRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The casts give the conditional operator one common type, because the three classes are
        // not convertible to one another. The result is an lvalue, so op refers to the object
        // declared above and nothing is copied.
        QMOperator& op = row.classId == kClassIdConstantPcm
                             ? static_cast<QMOperator&>(constant)
                             : row.classId == kClassIdOscillator ? static_cast<QMOperator&>(oscillator) : noise;
        if (row.parameterName == nullptr) {
            EXPECT_EQ(op.getParameterName(row.index), nullptr);
            EXPECT_EQ(op.getParameterDescription(row.index), nullptr);
        } else {
            EXPECT_STREQ(op.getParameterName(row.index), row.parameterName);
            EXPECT_STREQ(op.getParameterDescription(row.index), row.description);
        }
        EXPECT_EQ(op.getParameterType(row.index), row.type);
        EXPECT_EQ(op.getOptionCount(row.index), row.optionCount);
        EXPECT_EQ(op.getRealRange(row.index).start, row.rangeStart);
        EXPECT_EQ(op.getRealRange(row.index).extent, row.rangeExtent);
        EXPECT_EQ(op.hasReferenceValue(row.index), row.hasReference);
        EXPECT_EQ(op.getReferenceValue(row.index), row.hasReference ? 0.0 : -1.0);
        // None of the three has an integer parameter: the constant's empty range sits at -1.
        EXPECT_EQ(op.getIntegerRange(row.index).start, row.classId == kClassIdConstantPcm ? -1 : 0);
        EXPECT_EQ(op.getIntegerRange(row.index).extent, 0);
        EXPECT_EQ(op.getIntegerParameter(row.index), 0);
        // Refused at each listed index, the existing parameters included, since the value 0 lies
        // in no integer range here.
        EXPECT_EQ(op.setIntegerParameter(row.index, 0), kStatusRefused);
    }
}

TEST(SourceOperatorClasses, NameTheirOptions)
{
    QMRenderEngineAttributes attributes;
    QMOpOscillator oscillator(&attributes);
    // Positions count from 0 and the stored values from 1, so Triangle is position 2 and value 3.
    // The class description lists the waveforms in another order, with sawtooth before triangle,
    // so positions cannot be read off that text.
    const char* const waveforms[] = {"Sine", "Square", "Triangle", "Sawtooth"};
    for (int32_t position = 0; position < 4; ++position) {
        EXPECT_STREQ(oscillator.getOptionName(0, position), waveforms[position]);
        EXPECT_EQ(oscillator.getOptionValue(0, position), position + 1);
    }
    EXPECT_EQ(oscillator.getOptionName(0, 4), nullptr);
    EXPECT_EQ(oscillator.getOptionName(0, -1), nullptr);
    // Index 1 is the phase, a real parameter. It has no option names, and its option value is 0,
    // which cannot be confused with a waveform because those start at 1.
    EXPECT_EQ(oscillator.getOptionName(1, 0), nullptr);
    EXPECT_EQ(oscillator.getOptionValue(1, 0), 0);

    QMOpNoise noise(&attributes);
    EXPECT_STREQ(noise.getOptionName(0, 0), "White");
    EXPECT_STREQ(noise.getOptionName(0, 1), "Brown");
    EXPECT_EQ(noise.getOptionName(0, 2), nullptr);
    EXPECT_EQ(noise.getOptionName(1, 0), nullptr);
    EXPECT_EQ(noise.getOptionValue(0, 0), 1);
    // Every position but the first stands for brown noise.
    EXPECT_EQ(noise.getOptionValue(0, 1), 2);
    EXPECT_EQ(noise.getOptionValue(0, 7), 2);
    EXPECT_EQ(noise.getOptionValue(0, -1), 2);
    EXPECT_EQ(noise.getOptionValue(1, 0), 0);
}

// ---------------------------------------------------------------------------------------
// Refused setters leave the block as it was

struct RefusalRow {
    const char* name;
    int32_t classId;
    // Makes one setter call through the base class and hands back its status, so one loop can
    // cover setters of different kinds.
    std::function<int32_t(QMOperator&)> set;
};

TEST(SourceOperatorSetters, RefusalsAnswer17AndLeaveTheBlockAlone)
{
    // The rows probe both ends of each range, NaN, which compares false with any bound, a wrong
    // index, and setters of the wrong kind for an existing index. The upper ends 32768.0 and
    // 3.1415927410125732 equal start + extent and so already lie outside.
    const RefusalRow rows[] = {
        {"constant at the range end", kClassIdConstantPcm, [](QMOperator& op) { return op.setRealParameter(0, 32768.0); }},
        {"constant below the range", kClassIdConstantPcm, [](QMOperator& op) { return op.setRealParameter(0, -0.5); }},
        {"constant NaN", kClassIdConstantPcm, [](QMOperator& op) { return op.setRealParameter(0, kNaN); }},
        {"constant other index", kClassIdConstantPcm, [](QMOperator& op) { return op.setRealParameter(1, 1.0); }},
        {"constant option", kClassIdConstantPcm, [](QMOperator& op) { return op.setOptionParameter(0, 0); }},
        {"constant bool", kClassIdConstantPcm, [](QMOperator& op) { return op.setBoolParameter(0, true); }},
        {"phase 3.2", kClassIdOscillator, [](QMOperator& op) { return op.setRealParameter(1, 3.2); }},
        {"phase at the single-precision pi", kClassIdOscillator,
         [](QMOperator& op) { return op.setRealParameter(1, 3.1415927410125732); }},
        {"phase negative", kClassIdOscillator, [](QMOperator& op) { return op.setRealParameter(1, -0.1); }},
        {"phase NaN", kClassIdOscillator, [](QMOperator& op) { return op.setRealParameter(1, kNaN); }},
        {"real on the function type", kClassIdOscillator, [](QMOperator& op) { return op.setRealParameter(0, 0.5); }},
        {"function type position 4", kClassIdOscillator, [](QMOperator& op) { return op.setOptionParameter(0, 4); }},
        {"function type position -1", kClassIdOscillator,
         [](QMOperator& op) { return op.setOptionParameter(0, -1); }},
        {"option on the phase", kClassIdOscillator, [](QMOperator& op) { return op.setOptionParameter(1, 0); }},
        {"oscillator bool", kClassIdOscillator, [](QMOperator& op) { return op.setBoolParameter(1, true); }},
        {"noise type position 2", kClassIdNoise, [](QMOperator& op) { return op.setOptionParameter(0, 2); }},
        {"noise type position -1", kClassIdNoise, [](QMOperator& op) { return op.setOptionParameter(0, -1); }},
        {"option on interpolate", kClassIdNoise, [](QMOperator& op) { return op.setOptionParameter(1, 0); }},
        {"bool on the noise type", kClassIdNoise, [](QMOperator& op) { return op.setBoolParameter(0, true); }},
        {"noise real", kClassIdNoise, [](QMOperator& op) { return op.setRealParameter(0, 0.5); }},
    };
    QMRenderEngineAttributes attributes;
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new operator, so a setter that wrongly succeeds in one row cannot
        // disturb the rows after it.
        std::unique_ptr<QMOperator> op;
        if (row.classId == kClassIdConstantPcm)
            op.reset(new QMOpConstantPcm(&attributes));
        else if (row.classId == kClassIdOscillator)
            op.reset(new QMOpOscillator(&attributes));
        else
            op.reset(new QMOpNoise(&attributes));
        // Not the defaults, so that a refusal that resets anything shows.
        if (row.classId == kClassIdConstantPcm) {
            ASSERT_EQ(op->setRealParameter(0, 12.5), kStatusDone);
        } else if (row.classId == kClassIdOscillator) {
            ASSERT_EQ(op->setOptionParameter(0, 2), kStatusDone);
            ASSERT_EQ(op->setRealParameter(1, 0.75), kStatusDone);
        } else {
            ASSERT_EQ(op->setOptionParameter(0, 1), kStatusDone);
            ASSERT_EQ(op->setBoolParameter(1, true), kStatusDone);
        }
        // Taken after the setup calls. Comparing the whole block also catches a refused call that
        // changes a different field from the one it was asked to set.
        const Bytes before = blockBytes(*op);
        EXPECT_EQ(row.set(*op), kStatusRefused);
        EXPECT_EQ(blockBytes(*op), before);
    }
}

// ---------------------------------------------------------------------------------------
// Constant

class ConstantOp : public ::testing::Test {
protected:
    // Declared before the operator, which is constructed with its address. Members are destroyed
    // in reverse order, so the attributes also outlive the operator.
    QMRenderEngineAttributes attributes;
    QMOpConstantPcm op{&attributes};
};

TEST_F(ConstantOp, AcceptsItsRangeAndFillsEverySample)
{
    EXPECT_EQ(op.getRealParameter(0), 1.0);
    // The range is [0, 32768), so 32767.5 is accepted near the open end, and 0.0 below is accepted
    // at the closed one.
    EXPECT_EQ(op.setRealParameter(0, 32767.5), kStatusDone);
    EXPECT_EQ(op.getRealParameter(0), 32767.5);
    EXPECT_EQ(op.setRealParameter(0, 0.0), kStatusDone);
    EXPECT_EQ(op.getRealParameter(0), 0.0);
    EXPECT_EQ(op.getRealParameter(1), 0.0);
    EXPECT_EQ(op.getOptionParameter(0), 0) << "not an option";

    // 0.375 is exactly representable in binary, so each sample can be compared for equality.
    ASSERT_EQ(op.setRealParameter(0, 0.375), kStatusDone);
    for (int32_t frames : {1, 7, 64, kFrames}) {
        SCOPED_TRACE(frames);
        // NaN marks what was not written. A skipped sample fails the comparison, and the sample
        // right after the block has to remain NaN.
        std::vector<double> out(kFrames + 1, kNaN);
        runBlock(op, {}, out.data(), frames);
        for (int32_t i = 0; i < frames; ++i)
            ASSERT_EQ(out[i], 0.375) << i;
        EXPECT_TRUE(std::isnan(out[frames])) << "wrote past the block";
    }
}

TEST_F(ConstantOp, StoredValuesAreFoldedIntoRange)
{
    struct Row {
        const char* name;
        double stored;
        double expected;
    };
    // Folding shifts by whole periods of 32768: 32868 - 32768 = 100 and -100 + 32768 = 32668.
    const Row rows[] = {
        {"inside", 440.0, 440.0},
        {"one period above", 32768.0 + 100.0, 100.0},
        {"below", -100.0, 32668.0},
        {"NaN folds to the start", kNaN, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A block applied as a whole does not go through the setter's refusal. Values that
        // setRealParameter would reject are folded here instead, so the operator still ends up
        // with a value inside its range.
        const QMOpConstantPcm::Parameters block = {row.stored};
        op.applyParameters(&block);
        EXPECT_EQ(op.getValue(), row.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Oscillator

class OscillatorOp : public ::testing::Test {
protected:
    OscillatorOp()
    {
        // One table point per sample and hertz, so phases are whole numbers.
        attributes.setRenderSampleRate(kPointRate);
    }

    // A fresh active oscillator of the waveform at the phase, back at its start.
    std::unique_ptr<QMOpOscillator> make(int32_t position, double phase)
    {
        std::unique_ptr<QMOpOscillator> op(new QMOpOscillator(&attributes));
        EXPECT_EQ(op->setOptionParameter(0, position), kStatusDone);
        EXPECT_EQ(op->setRealParameter(1, phase), kStatusDone);
        // Activation comes before the reset because an inactive oscillator plays silence. The
        // reset then puts the active one at the phase offset given above.
        op->setActive(true);
        op->reset();
        return op;
    }

    std::vector<double> run(QMOpOscillator& op, std::vector<double> frequency)
    {
        // The block length is the number of frequencies passed in. Since the output starts as NaN,
        // a sample the operator skipped cannot pass for a real one.
        std::vector<double> out(frequency.size(), kNaN);
        runBlock(op, {frequency.data()}, out.data(), static_cast<int32_t>(frequency.size()));
        return out;
    }

    QMRenderEngineAttributes attributes;
};

TEST_F(OscillatorOp, PhaseIsStoredAsAFractionOfACycle)
{
    QMOpOscillator op(&attributes);
    EXPECT_EQ(op.getRealParameter(1), 0.0);
    // The setter accepts radians from 0 up to pi but keeps only the part left after whole units:
    // 2.5 becomes 0.5, while 0.25 stays as it is. Reading the parameter back returns the folded
    // number.
    EXPECT_EQ(op.setRealParameter(1, 2.5), kStatusDone);
    EXPECT_EQ(op.getRealParameter(1), 0.5);
    EXPECT_EQ(op.getRealParameter(0), 0.0) << "not a real parameter";
    EXPECT_EQ(op.setRealParameter(1, 0.25), kStatusDone);
    EXPECT_EQ(op.getRealParameter(1), 0.25);
    // The inner oscillator exists before any activation, and the setter passes the folded offset
    // straight on to it.
    ASSERT_NE(op.getOscillator(), nullptr);
    EXPECT_EQ(op.getOscillator()->getPhaseOffset(), 0.25);
}

TEST_F(OscillatorOp, OptionPositionsStandForValuesOneUp)
{
    QMOpOscillator op(&attributes);
    EXPECT_EQ(op.getOptionParameter(0), 0);
    EXPECT_EQ(op.getParameters().functionType, 1);
    // Position 3 is stored as value 4, and the getter subtracts the one again. The inner
    // oscillator is given the stored value, not the position.
    EXPECT_EQ(op.setOptionParameter(0, 3), kStatusDone);
    EXPECT_EQ(op.getParameters().functionType, 4);
    EXPECT_EQ(op.getOptionParameter(0), 3);
    EXPECT_EQ(op.getOptionParameter(1), 0) << "not an option";
    ASSERT_NE(op.getOscillator(), nullptr);
    EXPECT_EQ(op.getOscillator()->getWaveform(), 4);
    EXPECT_EQ(op.setOptionParameter(0, 0), kStatusDone);
    EXPECT_EQ(op.getParameters().functionType, 1);
}

TEST_F(OscillatorOp, PlaysEachTableAtTheDrivenFrequencyAndPhase)
{
    struct Row {
        const char* name;
        int32_t position;
        double phase;
        std::function<double(int64_t)> table;
    };
    const Row rows[] = {
        {"sine from 0", 0, 0.0, sineTable},
        {"sine from a quarter cycle", 0, 0.25, sineTable},
        {"triangle from 0.1", 2, 0.1, triangleTable},
        {"sawtooth from 2.5 radians, half a cycle", 3, 2.5, sawTable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMOpOscillator> op = make(row.position, row.phase);
        // A gliding pitch, 37 Hz up to about 300 Hz: whole table steps at this rate.
        std::vector<double> frequency(kFrames);
        for (int i = 0; i < kFrames; ++i)
            frequency[i] = 37.0 + i;
        // The phase offset in table points: the radians folded into [0, 1] as a fraction
        // of a cycle, then into the oscillator's [0, 0.99].
        const double fraction = std::fmod(row.phase, 1.0);
        // For phase 0.1 this is 3276.8, so the fraction of a point has to be carried through the
        // block. For 2.5 the fraction is 0.5, and the sawtooth starts at point 16384 with the
        // value 0.
        double phase = 32768.0 * fraction;
        const std::vector<double> expected = referenceOscillator(row.table, phase, frequency, 1.0, 1.0, 1.0);
        std::vector<double> first = run(*op, frequency);
        // Run without a reset in between, so the second block has to go on where the first one
        // stopped.
        std::vector<double> second = run(*op, frequency);
        // The reference call for the first block left phase at that block's end. This call must
        // come after it, or both expected signals would start at the same point.
        const std::vector<double> expectedSecond = referenceOscillator(row.table, phase, frequency, 1.0, 1.0, 1.0);
        for (int i = 0; i < kFrames; ++i) {
            // ASSERT_DOUBLE_EQ allows four units in the last place, which leaves room for table
            // values that were computed with slightly different rounding.
            ASSERT_DOUBLE_EQ(first[i], expected[i]) << i;
            ASSERT_DOUBLE_EQ(second[i], expectedSecond[i]) << "second block " << i;
        }
    }
}

TEST_F(OscillatorOp, InputWeightScalesTheFrequency)
{
    std::unique_ptr<QMOpOscillator> op = make(3, 0.0);
    op->setInputWeight(0, 0.5);
    const std::vector<double> frequency(kFrames, 200.0);
    double phase = 0.0;
    // Equal start and end gains make the ramp step 0, so each sample runs at 200 * 0.5 = 100 Hz.
    const std::vector<double> expected = referenceOscillator(sawTable, phase, frequency, 0.5, 0.5, 1.0);
    const std::vector<double> out = run(*op, frequency);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(out[i], expected[i]) << i;
    // 100 points per sample.
    EXPECT_EQ(out[1], sawTable(100));
}

TEST_F(OscillatorOp, ControlValueRampsTheFrequencyGainFromBlockToBlock)
{
    QMControlValue control;
    QMVector<QMControlValue*> values;
    // The list stores a pointer to the control. Both are declared ahead of the operator and so are
    // destroyed after it.
    values.add(&control);
    QMOpOscillator op(&attributes);
    ASSERT_EQ(op.setOptionParameter(0, 3), kStatusDone);
    op.setControlValues(&values);
    // Connects input 0 to entry 0 of the control list. The weight set next multiplies the control
    // value, so a control of 0.5 gives a frequency gain of 0.375.
    op.setInputValue(0, 0);
    op.setInputWeight(0, 0.75);
    op.setActive(true);
    op.reset();

    // With a gain that rises from 0 to 0.375 the step is 0.375 / 256 = 0.00146484375. The first
    // sample has frequency 0 and so counts as 0.1 Hz, and the second runs at 64 * 0.00146484375 =
    // 0.09375 Hz.
    const std::vector<double> frequency(kFrames, 64.0);
    double phase = 0.0;
    setControl(control, 0.5);
    // The value is read back from the control, so the reference starts from the same number the
    // operator sees.
    const double first = control.getCurrentValue();
    // After a reset the first block glides in from 0.
    const std::vector<double> expectedFirst =
        referenceOscillator(sawTable, phase, frequency, 0.0 * 0.75, first * 0.75, 1.0);
    const std::vector<double> outFirst = run(op, frequency);
    setControl(control, 1.0);
    const double second = control.getCurrentValue();
    ASSERT_EQ(second, 1.0);
    // The second ramp starts at the gain where the first one ended. A block that started again
    // from 0, or jumped straight to the new value, would differ from its first samples on.
    const std::vector<double> expectedSecond =
        referenceOscillator(sawTable, phase, frequency, first * 0.75, second * 0.75, 1.0);
    const std::vector<double> outSecond = run(op, frequency);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(outFirst[i], expectedFirst[i]) << i;
        ASSERT_EQ(outSecond[i], expectedSecond[i]) << "second block " << i;
    }

    // Switching off unbinds the control value: the weight alone scales the frequency.
    op.setActive(false);
    // Four samples at 64 * 0.75 = 48 points move the phase by 192. The plain difference works
    // because the two earlier blocks cover only about 3060 and 9204 points, far from the wrap at
    // 32768. The phase is expected to advance although the switched-off oscillator is silent.
    const double before = op.getOscillator()->getPhase();
    run(op, std::vector<double>(4, 64.0));
    EXPECT_EQ(op.getOscillator()->getPhase() - before, 4 * 64.0 * 0.75);
}

TEST_F(OscillatorOp, SameSignalWhateverTheBlockSize)
{
    std::vector<double> frequency(kFrames);
    for (int i = 0; i < kFrames; ++i)
        frequency[i] = 110.0 + 3.5 * i;
    std::unique_ptr<QMOpOscillator> whole = make(0, 0.3);
    const std::vector<double> reference = run(*whole, frequency);
    // 5 and 100 do not divide 256, so they end in a short block: one sample after 51 blocks of 5,
    // and 56 samples after two blocks of 100.
    for (int32_t blockSize : {1, 5, 64, 100}) {
        SCOPED_TRACE(blockSize);
        std::unique_ptr<QMOpOscillator> split = make(0, 0.3);
        std::vector<double> out(kFrames, kNaN);
        for (int32_t start = 0; start < kFrames; start += blockSize) {
            const int32_t frames = std::min(blockSize, kFrames - start);
            runBlock(*split, {frequency.data() + start}, out.data() + start, frames);
        }
        // Exact equality is possible because no control value is attached and the gain stays
        // constant. A gain ramp is spread over one block, so its shape would depend on the block
        // size.
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(out[i], reference[i]) << i;
    }
}

TEST_F(OscillatorOp, ParameterChangeRestartsAtThePhaseOffset)
{
    std::unique_ptr<QMOpOscillator> op = make(3, 0.0);
    // Moves the phase on by 256 * 123 = 31488 points, so an oscillator that failed to restart
    // would be heard somewhere else than at the new offset.
    run(*op, std::vector<double>(kFrames, 123.0));
    ASSERT_EQ(op->setRealParameter(1, 0.25), kStatusDone);
    const std::vector<double> out = run(*op, std::vector<double>(2, 1000.0));
    // 0.25 of 32768 points is 8192, where the sawtooth is at -0.5. The next sample lies 1000
    // points further on.
    EXPECT_EQ(out[0], sawTable(8192));
    EXPECT_EQ(out[1], sawTable(8192 + 1000));
    // A new waveform restarts at the offset too.
    ASSERT_EQ(op->setOptionParameter(0, 2), kStatusDone);
    // Two samples at 1000 Hz have moved the phase to 10192, where the triangle is about 0.244. At
    // the offset 8192 it is 0, which tells a restart from a continuation.
    EXPECT_DOUBLE_EQ(run(*op, std::vector<double>(1, 1.0))[0], triangleTable(8192));
}

TEST_F(OscillatorOp, AnInactiveOscillatorIsSilentAndActivationFetchesTheTable)
{
    QMOpOscillator op(&attributes);
    ASSERT_NE(op.getOscillator(), nullptr);
    EXPECT_FALSE(op.getOscillator()->isActive());
    // Silence means zeros that were really written: the helper fills the output with NaN first, so
    // an untouched buffer would fail.
    const std::vector<double> silent = run(op, std::vector<double>(16, 440.0));
    for (double sample : silent)
        EXPECT_EQ(sample, 0.0);
    op.setActive(true);
    EXPECT_TRUE(op.getOscillator()->isActive());
    EXPECT_EQ(op.getOscillator()->getSampleRate(), kPointRate);
    // The increment is table points per sample and hertz, 32768 divided by the sample rate. At
    // this fixture's rate it is exactly 1, and at 44100 it would be about 0.743.
    EXPECT_EQ(op.getOscillator()->getIncrement(), 1.0);
}

TEST_F(OscillatorOp, CopyPlaysOnItsOwnOscillator)
{
    std::unique_ptr<QMOpOscillator> source = make(3, 0.5);
    // clone hands back a new object that the caller has to delete, hence the unique_ptr around it.
    std::unique_ptr<QMOperator> copy(source->clone());
    QMOpOscillator* oscillatorCopy = dynamic_cast<QMOpOscillator*>(copy.get());
    ASSERT_NE(oscillatorCopy, nullptr);
    EXPECT_NE(oscillatorCopy->getOscillator(), source->getOscillator());
    EXPECT_EQ(oscillatorCopy->getParameters().functionType, 4);
    EXPECT_EQ(oscillatorCopy->getRealParameter(1), 0.5);
    // The copy of an active oscillator is active at once and can play without a call to setActive.
    // The noise operator behaves differently: its copies start without a generator.
    EXPECT_TRUE(oscillatorCopy->getOscillator()->isActive());
    // Read before the copy runs. With a shared oscillator, 256 samples at 500 Hz would have moved
    // this phase.
    const double sourcePhase = source->getOscillator()->getPhase();
    run(*oscillatorCopy, std::vector<double>(kFrames, 500.0));
    EXPECT_EQ(source->getOscillator()->getPhase(), sourcePhase) << "the copy moved its source";
}

// ---------------------------------------------------------------------------------------
// Noise

class NoiseOp : public ::testing::Test {
protected:
    // The cast is needed because the port arrays hold non-const pointers, while the buffer is only
    // read. When no execution descriptor is passed, handing this buffer to input 1 is how these
    // tests leave the interval unconnected.
    double* silent() { return const_cast<double*>(attributes.getSilentBuffer()); }

    QMRenderEngineAttributes attributes;
    QMOpNoise op{&attributes};
};

TEST_F(NoiseOp, HasAGeneratorOnlyWhileActive)
{
    EXPECT_EQ(op.getGenerator(), nullptr);
    // The use count is 0 without a generator and 1 while one is published and idle. A running
    // block adds one more, as the deactivation test shows with 2.
    EXPECT_EQ(op.getInUse(), 0);
    op.setActive(true);
    ASSERT_NE(op.getGenerator(), nullptr);
    EXPECT_EQ(op.getInUse(), 1);
    EXPECT_EQ(op.getGenerator()->getMode(), 1);
    EXPECT_FALSE(op.getGenerator()->getInterpolate());
    EXPECT_EQ(op.getGenerator()->getSampleRate(), 44100.0);
    // 44100 samples per second divided by 1000. Interval durations arrive in milliseconds and are
    // turned into sample counts with this factor.
    EXPECT_EQ(op.getGenerator()->getSamplesPerMs(), 44.1);
    op.setActive(true);
    EXPECT_EQ(op.getInUse(), 1) << "reactivation publishes one generator";
    op.setActive(false);
    EXPECT_EQ(op.getGenerator(), nullptr);
    EXPECT_EQ(op.getInUse(), 0);
}

TEST_F(NoiseOp, WithoutAGeneratorTheOutputIsSilentAndUnreported)
{
    // Counts listener calls through the context pointer. The silent block must leave it at 0, and
    // the first block with a generator must bring it to 1.
    int taps = 0;
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0,
                                  [](void* context, int64_t, uint64_t, uint64_t) { ++*static_cast<int*>(context); },
                                  &taps),
              kStatusDone);
    std::vector<double> out(kFrames, kNaN);
    runBlock(op, {silent(), silent()}, out.data(), kFrames);
    for (double sample : out)
        ASSERT_EQ(sample, 0.0);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(op.getInUse(), 0);
    op.setActive(true);
    runBlock(op, {silent(), silent()}, out.data(), kFrames);
    EXPECT_EQ(taps, 1);
    // The block gave its hold on the generator back when it finished. Otherwise the count would
    // stay at 2, and a later deactivation would wait for it.
    EXPECT_EQ(op.getInUse(), 1);
}

TEST_F(NoiseOp, WhiteNoiseDrawsFromTheSharedGenerator)
{
    op.setActive(true);
    // Both sources are seeded alike after activation and before the block. The block takes its 256
    // draws before the library makes any, so the match also shows that the shared source keeps its
    // state apart from the C library's.
    QMRandom::instance()->setSeed(20240611);
    srand48(20240611);
    std::vector<double> out(kFrames, kNaN);
    runBlock(op, {silent(), silent()}, out.data(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(out[i], drawFromLibrary(-1.0, 2.0)) << i;
}

// Each block draws from the noise source the engine attributes name at that block, and from
// the shared generator again once they name none.
TEST_F(NoiseOp, EachBlockDrawsFromTheEnginesNoiseSource)
{
    op.setActive(true);
    QMRandom own;
    own.setSeed(4711);
    // Seeded before the first block on purpose. The second block has to begin with the first draw
    // of this seed, which proves that the block using the other source took nothing from the
    // shared one.
    QMRandom::instance()->setSeed(20240611);
    std::vector<double> out(kFrames, kNaN);

    attributes.setNoiseSource(&own);
    srand48(4711);
    runBlock(op, {silent(), silent()}, out.data(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(out[i], drawFromLibrary(-1.0, 2.0)) << i;

    // Also ends the use of the local source before it goes out of scope, since the fixture's
    // attributes live longer than it does.
    attributes.setNoiseSource(nullptr);
    srand48(20240611);
    runBlock(op, {silent(), silent()}, out.data(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(out[i], drawFromLibrary(-1.0, 2.0)) << "shared, sample " << i;
}

TEST_F(NoiseOp, BrownNoiseWalksByInputZeroTimesItsPublishedControlValue)
{
    ASSERT_EQ(op.setOptionParameter(0, 1), kStatusDone);
    EXPECT_EQ(op.getOptionParameter(0), 1);
    op.setActive(true);
    ASSERT_EQ(op.getGenerator()->getMode(), 2);
    // The deviation d makes each step a draw from [-d, d], written below as start -0.002 and
    // extent 0.004. Over 256 samples the walk can move at most 0.512.
    std::vector<double> deviation(kFrames, 0.002);

    QMRandom::instance()->setSeed(99);
    srand48(99);
    std::vector<double> out(kFrames, kNaN);
    runBlock(op, {deviation.data(), silent()}, out.data(), kFrames);
    double current = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        // Small steps from 0 stay far inside [-1, 1]: no reflection.
        current = current + drawFromLibrary(-0.002, 0.004);
        ASSERT_EQ(out[i], current) << i;
    }

    // A control value on input 0 scales the steps by its published value, not by the
    // current one: published 0 (current 1) holds the walk still.
    QMControlValue control;
    // Two settings in a row make the two values differ: after the second call the control's
    // current value is 1.0, while its published value is still the earlier 0.0.
    setControl(control, 0.0);
    setControl(control, 1.0);
    ASSERT_EQ(control.getPublishedValue(), 0.0);
    ASSERT_EQ(control.getCurrentValue(), 1.0);
    QMVector<QMControlValue*> values;
    values.add(&control);
    // The control is attached while the generator is active and keeps its walk. The held block can
    // therefore be compared with the value where the first block ended.
    op.setControlValues(&values);
    op.setInputValue(0, 0);
    std::vector<double> held(kFrames, kNaN);
    runBlock(op, {deviation.data(), silent()}, held.data(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(held[i], current) << i;
    // Publishing brings the published value up to the current 1.0, and nothing else changes before
    // the next block.
    control.publish();
    runBlock(op, {deviation.data(), silent()}, held.data(), kFrames);
    EXPECT_NE(held[kFrames - 1], current) << "published 1.0 lets the walk move";
}

TEST_F(NoiseOp, AConnectedIntervalInputPlaysHeldSegments)
{
    op.setActive(true);
    // 1 ms at 44.1 samples per millisecond: segments of 44 samples.
    std::vector<double> interval(kFrames, 1.0);
    QMRandom::instance()->setSeed(5);
    srand48(5);
    std::vector<double> out(kFrames, kNaN);
    runBlock(op, {silent(), interval.data()}, out.data(), kFrames);
    // A new generator plays out its one-sample start segment (target 0) first.
    EXPECT_EQ(out[0], 0.0);
    double value = 0.0;
    for (int i = 1; i < kFrames; ++i) {
        // 44.1 samples are cut to 44. With sample 0 taken by the start segment, new values are
        // drawn at samples 1, 45, 89, 133, 177 and 221, so the block uses six draws and not 256.
        if ((i - 1) % 44 == 0)
            value = drawFromLibrary(-1.0, 2.0);
        ASSERT_EQ(out[i], value) << i;
    }
    EXPECT_EQ(op.getGenerator()->getSegmentLength(), 44);

    // Without the connection the same operator plays white noise again.
    QMRandom::instance()->setSeed(6);
    srand48(6);
    // The segment begun at sample 221 still had 9 samples to play. Disconnecting the input must
    // drop that remainder, because the first sample here is already a new draw.
    runBlock(op, {silent(), silent()}, out.data(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(out[i], drawFromLibrary(-1.0, 2.0)) << i;
}

// In a compiled voice the execution descriptor says whether input 1 has a source node.
TEST_F(NoiseOp, TheExecutionDescriptorDecidesWhetherTheIntervalIsConnected)
{
    op.setActive(true);
    std::vector<double> interval(kFrames, 1.0);
    std::vector<double> out(kFrames, kNaN);
    double* outputs[1] = {out.data()};
    QMOpExecDesc desc;
    // The descriptor holds one entry per input, and -1 stands for an input without a source node.
    desc.getInputNodes().add(-1);
    desc.getInputNodes().add(-1);

    // No source for input 1: white noise, though its buffer holds durations.
    double* withDurations[2] = {silent(), interval.data()};
    QMRandom::instance()->setSeed(7);
    srand48(7);
    // process is called directly because the descriptor is its last argument. It outweighs the
    // buffer address: input 1 is a buffer full of ones here and still counts as unconnected.
    op.process(2, withDurations, 1, outputs, kFrames, &desc);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(out[i], drawFromLibrary(-1.0, 2.0)) << i;

    // A source node whose port reads the silent block: segments of duration 0, one sample
    // each, after the new generator's own one-sample start segment (target 0).
    desc.getInputNodes()[1] = 3;
    double* silentSource[2] = {silent(), silent()};
    QMRandom::instance()->setSeed(8);
    srand48(8);
    // Activating an already active operator replaces its generator. The random source was seeded
    // before this call, yet sample 1 expects the first draw, so building a generator must not draw
    // anything.
    op.setActive(true);
    op.process(2, silentSource, 1, outputs, kFrames, &desc);
    EXPECT_EQ(out[0], 0.0);
    for (int i = 1; i < kFrames; ++i)
        ASSERT_EQ(out[i], drawFromLibrary(-1.0, 2.0)) << i;
    // A duration of 0 ms still gives a segment of one sample, so the generator moves forward on
    // each sample.
    EXPECT_EQ(op.getGenerator()->getSegmentLength(), 1);
}

TEST_F(NoiseOp, IntervalControlScalesDurationsWithTheValueOfTheBlockBefore)
{
    QMControlValue control;
    setControl(control, 1.0);
    QMVector<QMControlValue*> values;
    values.add(&control);
    op.setControlValues(&values);
    op.setInputValue(1, 0);
    // The duration is input times control value times weight, in milliseconds. With a control of
    // 1.0 that is 2 ms, or 88.2 samples, cut to 88. With the starting value of 0 it is 0 ms, which
    // becomes the minimum of one sample.
    op.setInputWeight(1, 2.0);
    op.setActive(true);
    std::vector<double> interval(kFrames, 1.0);
    std::vector<double> out(kFrames);
    // First block: the value before is 0, so segments last one sample.
    runBlock(op, {silent(), interval.data()}, out.data(), kFrames);
    EXPECT_EQ(op.getGenerator()->getSegmentLength(), 1);
    // Second block: 1.0 * weight 2 * 1 ms = 88 samples.
    runBlock(op, {silent(), interval.data()}, out.data(), kFrames);
    EXPECT_EQ(op.getGenerator()->getSegmentLength(), 88);
    // reset forgets the values read.
    op.reset();
    runBlock(op, {silent(), interval.data()}, out.data(), kFrames);
    EXPECT_EQ(op.getGenerator()->getSegmentLength(), 1);
}

TEST_F(NoiseOp, ParametersReachTheGeneratorWhileActive)
{
    // Set before there is a generator, so the flag can only be stored in the block. Activation has
    // to copy it into the new generator, while the changes further down must reach the generator
    // that is already running.
    ASSERT_EQ(op.setBoolParameter(1, true), kStatusDone);
    EXPECT_TRUE(op.getBoolParameter(1));
    EXPECT_FALSE(op.getBoolParameter(0));
    EXPECT_EQ(op.getRealParameter(0), 0.0);
    op.setActive(true);
    EXPECT_TRUE(op.getGenerator()->getInterpolate());
    ASSERT_EQ(op.setOptionParameter(0, 1), kStatusDone);
    EXPECT_EQ(op.getGenerator()->getMode(), 2);
    ASSERT_EQ(op.setBoolParameter(1, false), kStatusDone);
    EXPECT_FALSE(op.getGenerator()->getInterpolate());
    ASSERT_EQ(op.setOptionParameter(0, 0), kStatusDone);
    EXPECT_EQ(op.getGenerator()->getMode(), 1);
    EXPECT_EQ(op.getParameters().noiseType, 1);

    // Stored types fold into 1 ... 2.
    QMOpNoise::Parameters block = {7, 0, {0, 0, 0}};
    op.applyParameters(&block);
    EXPECT_GE(op.getParameters().noiseType, 1);
    EXPECT_LE(op.getParameters().noiseType, 2);
    // The generator has to receive the folded type and not the 7 from the block.
    EXPECT_EQ(op.getGenerator()->getMode(), op.getParameters().noiseType);
    EXPECT_EQ(op.getInUse(), 1);
}

TEST_F(NoiseOp, CopyStartsWithoutAGenerator)
{
    ASSERT_EQ(op.setOptionParameter(0, 1), kStatusDone);
    op.setActive(true);
    std::unique_ptr<QMOperator> copy(op.clone());
    QMOpNoise* noiseCopy = dynamic_cast<QMOpNoise*>(copy.get());
    ASSERT_NE(noiseCopy, nullptr);
    // The source is active, but its generator is neither shared nor duplicated. Only the
    // parameters are carried over, and the copy builds a generator of its own when it is
    // activated.
    EXPECT_EQ(noiseCopy->getGenerator(), nullptr);
    EXPECT_EQ(noiseCopy->getInUse(), 0);
    EXPECT_EQ(noiseCopy->getParameters().noiseType, 2);
    EXPECT_NE(op.getGenerator(), nullptr);
    noiseCopy->setActive(true);
    ASSERT_NE(noiseCopy->getGenerator(), nullptr);
    EXPECT_NE(noiseCopy->getGenerator(), op.getGenerator());
    EXPECT_EQ(noiseCopy->getGenerator()->getMode(), 2);
}

// A handshake between two threads: the listener sets inside once the block has reached it, and the
// test sets release to let the block finish. The flags are atomic because different threads write
// and read them.
struct BlockingTap {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
};

TEST_F(NoiseOp, DeactivationWaitsForTheBlockInProgress)
{
    op.setActive(true);
    BlockingTap tap;
    // The level tap runs inside process, while the block holds the generator.
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0,
                                  [](void* context, int64_t, uint64_t, uint64_t) {
                                      BlockingTap* t = static_cast<BlockingTap*>(context);
                                      t->inside = true;
                                      while (!t->release)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  },
                                  &tap),
              kStatusDone);
    std::vector<double> out(kFrames);
    double* silentBuffer = silent();
    std::thread audio([&] { runBlock(op, {silentBuffer, silentBuffer}, out.data(), kFrames); });
    // Without this wait the control thread could switch the operator off before the block takes
    // the generator, and the test would prove nothing.
    while (!tap.inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One use for the published generator and one for the block now held inside the listener.
    EXPECT_EQ(op.getInUse(), 2);

    std::atomic<bool> deactivated{false};
    // Switching off is expected to block until the audio block ends, so it needs a thread of its
    // own. On the test thread it would wait for a release that could never come.
    std::thread control([&] {
        op.setActive(false);
        deactivated = true;
    });
    // Gives the control thread time to finish too early. On a slow machine that thread may not
    // even have started, which can hide an error but cannot make a correct operator fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(deactivated) << "the generator was dropped under a running block";
    // Has to come before the joins. The audio thread waits for this flag and the control thread
    // waits for the audio block, so joining first would hang the test.
    tap.release = true;
    audio.join();
    control.join();
    EXPECT_TRUE(deactivated);
    EXPECT_EQ(op.getGenerator(), nullptr);
    EXPECT_EQ(op.getInUse(), 0);
}

TEST_F(NoiseOp, ResetActsOnlyWhileActive)
{
    // Without a generator a reset is a no-op and must not create one.
    op.reset();
    EXPECT_EQ(op.getGenerator(), nullptr);
    ASSERT_EQ(op.setOptionParameter(0, 1), kStatusDone);
    op.setActive(true);
    std::vector<double> deviation(kFrames, 0.5);
    std::vector<double> out(kFrames);
    runBlock(op, {deviation.data(), silent()}, out.data(), kFrames);
    // Makes sure the walk has left 0, as the check after the reset would otherwise pass without
    // any effect. The reset then returns the walk to 0 and keeps the operator active.
    ASSERT_NE(op.getGenerator()->getCurrent(), 0.0);
    op.reset();
    EXPECT_EQ(op.getGenerator()->getCurrent(), 0.0);
    EXPECT_EQ(op.getInUse(), 1);
}

// ---------------------------------------------------------------------------------------
// Chunks: version gates, older layouts and round trips through the registry

class SourceChunks : public OperatorChunksTest<> {
protected:
    void SetUp() override
    {
        // Chunks name their class by number, so each class is registered under the id that its
        // "clas" data carries.
        registerClass<QMOpConstantPcm>(kClassIdConstantPcm);
        registerClass<QMOpOscillator>(kClassIdOscillator);
        registerClass<QMOpNoise>(kClassIdNoise);
    }
};

TEST_F(SourceChunks, RoundTripsKeepParametersAndBytes)
{
    QMOpConstantPcm constant(&attributes);
    ASSERT_EQ(constant.setRealParameter(0, 1234.5), kStatusDone);
    const std::unique_ptr<QMOperator> constantBack = roundTrip(constant);
    ASSERT_NE(constantBack, nullptr);
    EXPECT_STREQ(constantBack->getClassName(), "QMOpConstantPcm");
    EXPECT_EQ(constantBack->getRealParameter(0), 1234.5);
    EXPECT_EQ(constantBack->getId(), constant.getId());

    QMOpOscillator oscillator(&attributes);
    ASSERT_EQ(oscillator.setOptionParameter(0, 2), kStatusDone);
    // Stored as 0.75 because whole units are folded away, so 0.75 and not 1.75 is what has to come
    // back from the chunk.
    ASSERT_EQ(oscillator.setRealParameter(1, 1.75), kStatusDone);
    oscillator.setInputWeight(0, 0.125);
    // A control index is only a number to the chunk. No control list is attached here, and the 4
    // has to survive anyway.
    oscillator.setInputValue(0, 4);
    const std::unique_ptr<QMOperator> oscillatorBack = roundTrip(oscillator);
    ASSERT_NE(oscillatorBack, nullptr);
    EXPECT_STREQ(oscillatorBack->getClassName(), "QMOpOscillator");
    EXPECT_EQ(oscillatorBack->getOptionParameter(0), 2);
    EXPECT_EQ(oscillatorBack->getRealParameter(1), 0.75);
    EXPECT_EQ(oscillatorBack->getInputWeight(0), 0.125);
    EXPECT_EQ(oscillatorBack->getInputValue(0), 4);

    QMOpNoise noise(&attributes);
    ASSERT_EQ(noise.setOptionParameter(0, 1), kStatusDone);
    ASSERT_EQ(noise.setBoolParameter(1, true), kStatusDone);
    noise.setInputWeight(1, 3.0);
    const std::unique_ptr<QMOperator> noiseBack = roundTrip(noise);
    ASSERT_NE(noiseBack, nullptr);
    EXPECT_STREQ(noiseBack->getClassName(), "QMOpNoise");
    EXPECT_EQ(noiseBack->getOptionParameter(0), 1);
    EXPECT_TRUE(noiseBack->getBoolParameter(1));
    EXPECT_EQ(noiseBack->getInputWeight(1), 3.0);
    EXPECT_EQ(noiseBack->getPortCount(QMNetNode::kInputPort), 2);
}

// The class id is written in little-endian order, so the bytes 02 00 B3 00 stand for 0xB30002. An
// "attr" shorter than the block overwrites the leading bytes, and the rest keeps its default.
TEST_F(SourceChunks, ShortAndEmptyAttrKeepTheDefaultsForTheRest)
{
    // The constant: an empty "attr" gives the default 1.0; 4 bytes replace only the low
    // half of its bytes (1.0 with its lowest mantissa bit set is the next double up).
    const std::unique_ptr<QMOperator> empty =
        create(listChunk(kOp, {dataChunk(kClas, {0x02, 0, 0xB3, 0}), dataChunk(kAttr, {})}));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getRealParameter(0), 1.0);
    const std::unique_ptr<QMOperator> half =
        create(listChunk(kOp, {dataChunk(kClas, {0x02, 0, 0xB3, 0}), dataChunk(kAttr, {1, 0, 0, 0})}));
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getRealParameter(0), std::nextafter(1.0, 2.0));

    // The noise operator as the genotype translator writes it: 5 bytes, brown with
    // interpolation, the reserved bytes left at 0.
    Bytes five;
    // Little-endian 2 gives the bytes 2, 0, 0, 0, and the flag follows as the fifth. The check at
    // the end expects the full block of 8 bytes.
    appendLE<int32_t>(five, 2);
    five.push_back(1);
    const std::unique_ptr<QMOperator> noise = create(listChunk(kOp, {dataChunk(kClas, {0x12, 0, 0xB3, 0}), dataChunk(kAttr, five)}));
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->getOptionParameter(0), 1);
    EXPECT_TRUE(noise->getBoolParameter(1));
    EXPECT_EQ(blockBytes(*noise), (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(SourceChunks, OscillatorTypesFiveAndAboveFromAStoredBlock)
{
    attributes.setRenderSampleRate(kPointRate);
    struct Row {
        const char* name;
        int32_t stored;
        int32_t kept;
        int32_t option;
    };
    // Stored types move by steps of 4: 7 - 4 = 3 and 0 + 4 = 4. From below, -3 + 8 lands on 5,
    // although 1 would also be a whole number of steps away. Type 5 has no option position, so the
    // getter answers 0 for it.
    const Row rows[] = {
        {"5: the raised cosine, read as option 0", 5, 5, 0},
        {"7 folds to the triangle", 7, 3, 2},
        {"0 folds to the sawtooth", 0, 4, 3},
        {"-3 folds to the raised cosine", -3, 5, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes attr;
        // The current layout is the phase as a double, then the type and a zero as 32-bit
        // integers, 16 bytes in all.
        appendLE<double>(attr, 0.0);
        appendLE<int32_t>(attr, row.stored);
        appendLE<int32_t>(attr, 0);
        const std::unique_ptr<QMOperator> op =
            create(listChunk(kOp, {dataChunk(kClas, {0x05, 0, 0xB3, 0}), dataChunk(kAttr, attr)}));
        QMOpOscillator* oscillator = dynamic_cast<QMOpOscillator*>(op.get());
        ASSERT_NE(oscillator, nullptr);
        EXPECT_EQ(oscillator->getParameters().functionType, row.kept);
        EXPECT_EQ(oscillator->getOptionParameter(0), row.option);
        EXPECT_EQ(oscillator->getOscillator()->getWaveform(), row.kept);
    }

    // The raised cosine played: (1 - cos x) / 2, x stepping by the single-precision 2 pi
    // over 32768 per point; at 1000 Hz every 1000th point.
    Bytes attr;
    appendLE<double>(attr, 0.0);
    appendLE<int32_t>(attr, 5);
    appendLE<int32_t>(attr, 0);
    std::unique_ptr<QMOperator> op = create(listChunk(kOp, {dataChunk(kClas, {0x05, 0, 0xB3, 0}), dataChunk(kAttr, attr)}));
    op->setActive(true);
    op->reset();
    std::vector<double> frequency(32, 1000.0);
    std::vector<double> out(32);
    runBlock(*op, {frequency.data()}, out.data(), 32);
    // The highest point reached is 31 * 1000 = 31000, still inside the table, so the expected
    // value needs no wrapping. The angle is summed point by point, and the tolerance of 1e-9
    // covers the rounding that builds up.
    for (int i = 0; i < 32; ++i) {
        double x = 0.0;
        for (int point = 0; point < i * 1000; ++point)
            x += 0.0001917476038215682;
        ASSERT_NEAR(out[i], (1.0 - std::cos(x)) * 0.5, 1e-9) << i;
    }
}

struct VersionRow {
    const char* name;
    // Four 32-bit parts, 16 bytes. The 8 bytes in the last row are too few and are treated as if
    // there were no version.
    Bytes version; // empty: no "ver " child
    bool applied;
};

TEST_F(SourceChunks, NoiseReadsItsBlockOnlyFromVersionsAbove99999)
{
    const VersionRow rows[] = {
        {"no version: 1.4.0.0", {}, true},
        {"1.0.0.0 is 100000", int32Bytes({1, 0, 0, 0}), true},
        {"0.100.0.0 is 100000", int32Bytes({0, 100, 0, 0}), true},
        {"0.99.9.99 is 99900: the last part does not count", int32Bytes({0, 99, 9, 99}), false},
        {"0.9.3.0", int32Bytes({0, 9, 3, 0}), false},
        {"negative", int32Bytes({-1, 4, 0, 0}), false},
        {"huge parts do not overflow", int32Bytes({0x7FFFFFFF, 0x7FFFFFFF, 0, 0}), true},
        {"a short version counts as absent", Bytes{0, 0, 0, 0, 9, 0, 0, 0}, true},
    };
    Bytes attr;
    appendLE<int32_t>(attr, 2);
    attr.push_back(1);
    attr.insert(attr.end(), {0, 0, 0});
    for (const VersionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row because the version child is added to it below. The version
        // comes after "attr" in the chunk, so the operator cannot depend on having met it first.
        Chunk chunk = listChunk(kOp, {dataChunk(kClas, {0x12, 0, 0xB3, 0}), dataChunk(kAttr, attr)});
        if (!row.version.empty())
            chunk->addChild(dataChunk(kVer, row.version));
        const std::unique_ptr<QMOperator> op = create(chunk);
        ASSERT_NE(op, nullptr);
        // When the version is too old the operator is still created but keeps its defaults, white
        // noise without interpolation.
        EXPECT_EQ(op->getOptionParameter(0), row.applied ? 1 : 0);
        EXPECT_EQ(op->getBoolParameter(1), row.applied);
    }
}

TEST_F(SourceChunks, OscillatorConvertsBlocksOfVersionsUpTo9299)
{
    // Both layouts are 16 bytes long, so only the version can tell them apart: this one starts
    // with the phase, the older one with the type. The two blocks hold different values, so
    // reading one with the wrong layout would show.
    Bytes current;
    appendLE<double>(current, 0.5);
    appendLE<int32_t>(current, 3);
    appendLE<int32_t>(current, 0);
    Bytes legacy;
    appendLE<int32_t>(legacy, 4);
    appendLE<int32_t>(legacy, 0);
    appendLE<double>(legacy, 0.25);
    struct Row {
        const char* name;
        Bytes version;
        Bytes attr;
        int32_t type;
        double phase;
    };
    const Row rows[] = {
        {"no version reads the current layout", {}, current, 3, 0.5},
        {"0.9.3.0 is 9300: current layout", int32Bytes({0, 9, 3, 0}), current, 3, 0.5},
        {"0.9.2.99 is 9200: the older layout, converted", int32Bytes({0, 9, 2, 99}), legacy, 4, 0.25},
        {"0.0.0.0: converted", int32Bytes({0, 0, 0, 0}), legacy, 4, 0.25},
        {"older and cut after the type: the phase keeps its default", int32Bytes({0, 9, 0, 0}),
         Bytes(legacy.begin(), legacy.begin() + 4), 4, 0.0},
        {"older and empty: the defaults", int32Bytes({0, 9, 0, 0}), Bytes{}, 1, 0.0},
        {"older and longer: 16 bytes are read", int32Bytes({0, 9, 0, 0}),
         [&] {
             // Eight bytes of 0xFF behind a complete older block. They must have no effect on the
             // type or the phase.
             Bytes longer = legacy;
             longer.insert(longer.end(), 8, 0xFF);
             return longer;
         }(),
         4, 0.25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Chunk chunk = listChunk(kOp, {dataChunk(kClas, {0x05, 0, 0xB3, 0}), dataChunk(kAttr, row.attr)});
        if (!row.version.empty())
            chunk->addChild(dataChunk(kVer, row.version));
        const std::unique_ptr<QMOperator> op = create(chunk);
        // dynamic_cast of a null pointer gives null, so the assertion below also catches a chunk
        // from which no operator was created.
        QMOpOscillator* oscillator = dynamic_cast<QMOpOscillator*>(op.get());
        ASSERT_NE(oscillator, nullptr);
        EXPECT_EQ(oscillator->getParameters().functionType, row.type);
        EXPECT_EQ(oscillator->getParameters().phase, row.phase);
        EXPECT_EQ(oscillator->getOscillator()->getWaveform(), row.type);
    }

    // The conversion on its own, as a caller of the older layout would use it.
    QMOpOscillator op(&attributes);
    // Takes a bare pointer without a length, so the caller has to supply all 16 bytes of the older
    // layout. Null is accepted and changes nothing, as the last two lines check.
    op.applyLegacyParameters(legacy.data());
    EXPECT_EQ(op.getParameters().functionType, 4);
    EXPECT_EQ(op.getParameters().phase, 0.25);
    op.applyLegacyParameters(nullptr);
    EXPECT_EQ(op.getParameters().functionType, 4);
}

// ---------------------------------------------------------------------------------------
// Real time: no heap in a block or a parameter change, every output sample written

TEST(SourceOperatorsRealTime, BlocksAndParameterChangesDoNotTouchTheHeap)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    QMRenderEngineAttributes attributes;
    QMControlValue control;
    setControl(control, 0.5);
    QMVector<QMControlValue*> values;
    values.add(&control);

    QMOpConstantPcm constant(&attributes);
    QMOpOscillator oscillator(&attributes);
    oscillator.setControlValues(&values);
    oscillator.setInputValue(0, 0);
    oscillator.setActive(true);
    QMOpNoise noise(&attributes);
    noise.setControlValues(&values);
    noise.setInputValue(0, 0);
    noise.setInputValue(1, 0);
    noise.setActive(true);

    std::vector<double> in(kFrames, 220.0);
    std::vector<double> out(kFrames);
    double* silent = const_cast<double*>(attributes.getSilentBuffer());
    // Port arrays made up front: a block's own calls are all that is counted.
    double* outputs[1] = {out.data()};
    double* frequencyInputs[1] = {in.data()};
    // With no descriptor passed, the silent buffer selects the path without segments and an
    // ordinary buffer the path with held segments, so both kinds of block are counted.
    double* unconnectedInterval[2] = {in.data(), silent};
    double* connectedInterval[2] = {in.data(), in.data()};
    // Type 7 lies outside the valid types, so folding a stored value is part of what must not
    // allocate.
    const QMOpOscillator::Parameters oscillatorBlock = {1.0, 7, 0};
    const QMOpNoise::Parameters noiseBlock = {2, 1, {0, 0, 0}};
    const QMOpConstantPcm::Parameters constantBlock = {3.0};
    // The operators, buffers and port arrays all exist by now, and the first activations are done.
    // What remains to be counted is the work of blocks, parameter changes, resets and switching.
    const long calls = heapCallsDuring([&] {
        // The later rounds start from operators that were changed, reset and switched off and on
        // again, so an allocation delayed until the next block would be counted too.
        for (int round = 0; round < 3; ++round) {
            constant.process(0, nullptr, 1, outputs, kFrames, nullptr);
            oscillator.process(1, frequencyInputs, 1, outputs, kFrames, nullptr);
            noise.process(2, unconnectedInterval, 1, outputs, kFrames, nullptr);
            noise.process(2, connectedInterval, 1, outputs, kFrames, nullptr);
            constant.applyParameters(&constantBlock);
            constant.setRealParameter(0, 2.0);
            oscillator.applyParameters(&oscillatorBlock);
            oscillator.setOptionParameter(0, 1);
            oscillator.setRealParameter(1, 0.5);
            oscillator.reset();
            noise.applyParameters(&noiseBlock);
            noise.setOptionParameter(0, 0);
            noise.setBoolParameter(1, false);
            noise.reset();
            // The noise operator's generator is rebuilt in place.
            noise.setActive(false);
            noise.setActive(true);
            oscillator.setActive(false);
            oscillator.setActive(true);
        }
    });
    EXPECT_EQ(calls, 0);
}

TEST(SourceOperatorsRealTime, EveryOutputSampleIsWrittenEveryBlock)
{
    QMRenderEngineAttributes attributes;
    QMOpConstantPcm constant(&attributes);
    QMOpOscillator inactiveOscillator(&attributes);
    QMOpOscillator oscillator(&attributes);
    oscillator.setActive(true);
    QMOpNoise inactiveNoise(&attributes);
    QMOpNoise white(&attributes);
    white.setActive(true);
    QMOpNoise brown(&attributes);
    ASSERT_EQ(brown.setOptionParameter(0, 1), kStatusDone);
    brown.setActive(true);
    QMOpNoise segments(&attributes);
    segments.setActive(true);

    // The same 2.0 serves as frequency in hertz, as deviation and as duration in milliseconds. As
    // a duration it gives 2 * 44.1 = 88.2 samples, so a held segment outlasts the blocks of 1 and
    // 3 frames and continues into the next one.
    std::vector<double> in(kFrames, 2.0);
    double* silent = const_cast<double*>(attributes.getSilentBuffer());
    struct Row {
        const char* name;
        QMOperator* op;
        std::vector<double*> inputs;
    };
    // A null input buffer is allowed for the oscillator and must still give a full block. The
    // inactive operators are listed because their silence has to be written too.
    const Row rows[] = {
        {"constant", &constant, {}},
        {"inactive oscillator", &inactiveOscillator, {in.data()}},
        {"oscillator", &oscillator, {in.data()}},
        {"oscillator without an input buffer", &oscillator, {nullptr}},
        {"inactive noise", &inactiveNoise, {in.data(), silent}},
        {"white noise", &white, {in.data(), silent}},
        {"brown noise", &brown, {in.data(), silent}},
        {"segments", &segments, {in.data(), in.data()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The operator is not reset between sizes, so the longer blocks begin in the middle of a
        // signal. A block of one frame checks that the very first sample is written.
        for (int32_t frames : {1, 3, kFrames}) {
            std::vector<double> out(kFrames + 1, kNaN);
            runBlock(*row.op, row.inputs, out.data(), frames);
            for (int32_t i = 0; i < frames; ++i)
                ASSERT_FALSE(std::isnan(out[i])) << frames << " frames, sample " << i;
            EXPECT_TRUE(std::isnan(out[frames])) << "wrote past the block";
        }
    }
}

} // namespace
