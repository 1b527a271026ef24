// The biquad and delay operators: their names, ports and parameter tables, the typed
// parameter rules, the filter driven by its control inputs (against a QMBiquadFilter driven
// by hand), the delay as a shift of its input by the expected number of samples, the ratio
// limits, parameter changes that move the delay through the cross-fade without losing the
// ring's history, rings that follow the render rate, chunk round trips, older and shorter
// stored blocks, and the promise that the audio-thread calls never touch the heap.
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
#include "dsp/QMBiquadFilter.h"
#include "dsp/QMDelayLine.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpBiquad.h"
#include "synth/operators/QMOpDelay.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;
// The scalar range's start: the single-precision 0.001, widened.
constexpr double kScalarStart = 0.0010000000474974513;

// A reproducible test signal of absolute time t, in [-1, 1): a hashed sample counter, so
// that any shift by a wrong number of samples shows.
double signalAt(int64_t t)
{
    uint64_t z = static_cast<uint64_t>(t) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;
}

// Periodic folding into a closed range, written out from its definition (period hi - lo).
double foldInto(double value, double lo, double hi)
{
    const double span = hi - lo;
    if (value < lo) {
        const double t = (lo - value) / span;
        return hi - (t - std::trunc(t)) * span;
    }
    if (value > hi) {
        const double t = (value - hi) / span;
        return lo + (t - std::trunc(t)) * span;
    }
    return value;
}

// The delay line length a Max Delay stands for: rate x seconds, rounded up unless whole.
int32_t expectedDelayLength(double rate, double seconds)
{
    const double x = rate * seconds;
    return x == std::trunc(x) ? static_cast<int32_t>(x) : static_cast<int32_t>(x + 1.0);
}

// ---------------------------------------------------------------------------------------
// Names, ports and parameter tables

class FilterDelayTexts : public ::testing::Test {
protected:
    QMRenderEngineAttributes attributes;
    QMOpBiquad biquad{&attributes};
    QMOpDelay delay{&attributes};

    QMOperator& byClass(int32_t classId)
    {
        if (classId == kClassIdBiquad)
            return biquad;
        return delay;
    }
};

TEST_F(FilterDelayTexts, ClassesNameAndCountThemselves)
{
    const ClassFacts rows[] = {
        {"QMOpBiquad", "Biquad", "Biquad IIR Filter", kClassIdBiquad, 4, 1, 1, 4},
        {"QMOpDelay", "Delay", "A signal delay of variant time duration.", kClassIdDelay, 2, 1, 2, 16},
    };
    for (const ClassFacts& row : rows) {
        SCOPED_TRACE(row.className);
        QMOperator& op = byClass(row.classId);
        expectClassFacts(op, row);
        expectFixedDefaultInputs(op, row.inputs, row.inputs + 1);
    }
}

TEST_F(FilterDelayTexts, PortsAreNamedExactly)
{
    struct Row {
        int32_t classId;
        int32_t kind;
        int32_t index;
        const char* name;
    };
    const Row rows[] = {
        {kClassIdBiquad, 1, 0, "Center Frequency "}, // the trailing blank belongs to the name
        {kClassIdBiquad, 1, 1, "Q"},
        {kClassIdBiquad, 1, 2, "Unused"},
        {kClassIdBiquad, 1, 3, "Input Signal"},
        {kClassIdBiquad, 1, 4, "<none>"},
        {kClassIdBiquad, 1, -1, "<none>"},
        {kClassIdBiquad, 2, 0, "Output Signal"},
        {kClassIdBiquad, 2, 1, "<none>"},
        {kClassIdBiquad, 3, 0, "<none>"},
        {kClassIdDelay, 1, 0, "Input Signal"},
        {kClassIdDelay, 1, 1, "Duration Ratio"},
        {kClassIdDelay, 1, 2, "<none>"},
        {kClassIdDelay, 2, 0, "Output Signal"},
        {kClassIdDelay, 2, 1, "<none>"},
        {kClassIdDelay, 3, 0, "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.classId) + " kind " + std::to_string(row.kind) + " port "
                     + std::to_string(row.index));
        EXPECT_EQ(portName(byClass(row.classId), row.kind, row.index), row.name);
    }
}

TEST_F(FilterDelayTexts, ParametersAreDescribedExactly)
{
    struct Row {
        int32_t classId;
        int32_t index;
        const char* name;
        const char* description;
        QMParameterType type;
        int32_t optionCount;
        double realStart;
        double realExtent;
        int64_t integerStart;
        bool hasReference;
        double reference;
    };
    const double scalarExtent = 0.99 - kScalarStart;
    const Row rows[] = {
        {kClassIdBiquad, 0, "Filter Type", "Filter Type", kParameterOption, 5, 0.0, 0.0, 0, false, -1.0},
        {kClassIdBiquad, 1, "<null>", "<null>", kParameterNone, 0, 0.0, 0.0, 0, false, -1.0},
        {kClassIdBiquad, -1, "<null>", "<null>", kParameterNone, 0, 0.0, 0.0, 0, false, -1.0},
        {kClassIdDelay, 0, "Post Delay Scalar",
         "After delay signal scaled by this amount.  Should be an attenuation value.", kParameterReal, 0,
         kScalarStart, scalarExtent, -1, false, -1.0},
        {kClassIdDelay, 1, "Max Delay (sec)", "Maximum time duration of delay, in seconds.", kParameterReal, 0,
         0.0, 5.0, -1, true, 0.0},
        {kClassIdDelay, 2, "<null>", "<null>", kParameterNone, 0, 0.0, 0.0, -1, false, -1.0},
        {kClassIdDelay, -1, "<null>", "<null>", kParameterNone, 0, 0.0, 0.0, -1, false, -1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.classId) + " parameter " + std::to_string(row.index));
        QMOperator& op = byClass(row.classId);
        EXPECT_EQ(text(op.getParameterName(row.index)), row.name);
        EXPECT_EQ(text(op.getParameterDescription(row.index)), row.description);
        EXPECT_EQ(op.getParameterType(row.index), row.type);
        EXPECT_EQ(op.getOptionCount(row.index), row.optionCount);
        const QMFRange real = op.getRealRange(row.index);
        EXPECT_EQ(real.start, row.realStart);
        EXPECT_EQ(real.extent, row.realExtent);
        const QMIRange integer = op.getIntegerRange(row.index);
        EXPECT_EQ(integer.start, row.integerStart);
        EXPECT_EQ(integer.extent, 0);
        EXPECT_EQ(op.hasReferenceValue(row.index), row.hasReference);
        EXPECT_EQ(op.getReferenceValue(row.index), row.reference);
        // Neither class has integer or bool parameters.
        EXPECT_EQ(op.getIntegerParameter(row.index), 0);
        EXPECT_FALSE(op.getBoolParameter(row.index));
    }
}

TEST_F(FilterDelayTexts, FilterTypeOptionsAreNamedExactly)
{
    struct Row {
        int32_t index;
        int32_t position;
        const char* name;
        int64_t value;
    };
    const Row rows[] = {
        {0, 0, "Lowpass", 1}, {0, 1, "Highpass", 2}, {0, 2, "Bandpass", 3}, {0, 3, "Notch", 4},
        {0, 4, "Allpass", 5}, {0, 5, "<null>", 0},   {0, -1, "<null>", 0},  {1, 0, "<null>", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + "/" + std::to_string(row.position));
        EXPECT_EQ(text(biquad.getOptionName(row.index, row.position)), row.name);
        EXPECT_EQ(biquad.getOptionValue(row.index, row.position), row.value);
    }
    // The delay has no options at all.
    EXPECT_EQ(text(delay.getOptionName(0, 0)), "<null>");
    EXPECT_EQ(delay.getOptionValue(0, 0), 0);
}

TEST_F(FilterDelayTexts, ControllableInputs)
{
    const bool biquadControllable[] = {true, true, true, false, false};
    for (int32_t input = 0; input < 5; ++input)
        EXPECT_EQ(biquad.isInputControllable(input), biquadControllable[input]) << "biquad input " << input;
    const bool delayControllable[] = {false, true, false};
    for (int32_t input = 0; input < 3; ++input)
        EXPECT_EQ(delay.isInputControllable(input), delayControllable[input]) << "delay input " << input;
    EXPECT_FALSE(biquad.isInputControllable(-1));
    EXPECT_FALSE(delay.isInputControllable(-1));
}

// ---------------------------------------------------------------------------------------
// Biquad: parameters

class BiquadOperator : public ::testing::Test {
protected:
    QMRenderEngineAttributes attributes;
    QMOpBiquad op{&attributes};
};

TEST_F(BiquadOperator, DefaultsToBandpass)
{
    EXPECT_EQ(op.getParameters().filterType, 3);
    EXPECT_EQ(op.getOptionParameter(0), 2);
    EXPECT_EQ(op.getFilter().getFilterType(), QMBiquadFilter::kBandPass);
    EXPECT_FALSE(op.getFilter().isActive());
}

TEST_F(BiquadOperator, OptionSetterStoresPositionPlusOne)
{
    for (int32_t position = 0; position < 5; ++position) {
        SCOPED_TRACE(position);
        ASSERT_EQ(op.setOptionParameter(0, position), kStatusDone);
        EXPECT_EQ(op.getParameters().filterType, position + 1);
        EXPECT_EQ(op.getOptionParameter(0), position);
        EXPECT_EQ(op.getFilter().getFilterType(), position + 1);
    }
    // Allpass, as stored value 5 and position 4.
    ASSERT_EQ(op.setOptionParameter(0, 4), kStatusDone);
    EXPECT_EQ(blockBytes(op), int32Bytes({5}));
    EXPECT_EQ(op.getOptionParameter(0), 4);
    EXPECT_EQ(op.getOptionParameter(1), 0);
}

TEST_F(BiquadOperator, RefusedSettersLeaveTheBlockAlone)
{
    ASSERT_EQ(op.setOptionParameter(0, 3), kStatusDone);
    const Bytes before = blockBytes(op);
    struct Row {
        const char* name;
        std::function<int32_t()> call;
    };
    const Row rows[] = {
        {"position 5", [&] { return op.setOptionParameter(0, 5); }},
        {"position -1", [&] { return op.setOptionParameter(0, -1); }},
        {"index 1", [&] { return op.setOptionParameter(1, 0); }},
        {"index -1", [&] { return op.setOptionParameter(-1, 0); }},
        {"real", [&] { return op.setRealParameter(0, 1.0); }},
        {"integer", [&] { return op.setIntegerParameter(0, 1); }},
        {"bool", [&] { return op.setBoolParameter(0, true); }},
        {"breakpoints", [&] { return op.setBreakpointParameter(0, 0, nullptr); }},
        {"data", [&] { return op.setDataParameter(0, nullptr, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), kStatusRefused);
        EXPECT_EQ(blockBytes(op), before);
        EXPECT_EQ(op.getFilter().getFilterType(), 4);
    }
}

TEST_F(BiquadOperator, AppliedTypesAreFoldedIntoOneToFive)
{
    struct Row {
        int32_t stored;
        int32_t folded;
        int32_t position;
    };
    // Period 4 (hi - lo): 6 -> 2, 7 -> 3, 9 -> 1, 0 -> 4, -3 -> 5; INT32_MIN becomes the
    // first bound, and INT32_MAX lies 2147483642 = 4 x 536870910 + 2 above 5, so it gives 3.
    const Row rows[] = {{1, 1, 0}, {2, 2, 1}, {5, 5, 4}, {6, 2, 1}, {7, 3, 2},
                        {0, 4, 3}, {-3, 5, 4}, {9, 1, 0}, {INT32_MIN, 1, 0}, {INT32_MAX, 3, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        const QMOpBiquad::Parameters block = {row.stored};
        op.applyParameters(&block);
        EXPECT_EQ(op.getParameters().filterType, row.folded);
        EXPECT_EQ(op.getOptionParameter(0), row.position);
        EXPECT_EQ(op.getFilter().getFilterType(), row.folded);
    }
    // A null block re-applies the block as it is.
    op.applyParameters(nullptr);
    EXPECT_EQ(op.getParameters().filterType, 3);
}

// ---------------------------------------------------------------------------------------
// Biquad: processing against a filter driven by hand

// The filter the operator should hold, driven the way the operator's contract says: built
// and given its type when parameters are applied, activated with the render rate, given
// smoothing 1 / rate and Q 0.5 on activation, and each block given the frequency and Q from
// the first samples of the control inputs before filtering.
class ReferenceBiquad {
public:
    ReferenceBiquad(int32_t type, bool active, double rate)
    {
        filter.setFilterType(type);
        filter.activate(active, rate);
    }
    void activate(double rate)
    {
        filter.activate(true, rate);
        filter.setSmoothing(1.0 / rate);
        filter.setQ(0.5);
    }
    std::vector<double> block(double frequency, double q, const std::vector<double>& in)
    {
        std::vector<double> out(in.size());
        filter.setFrequency(frequency);
        filter.setQ(q);
        filter.process(out.data(), in.data(), static_cast<int32_t>(in.size()));
        return out;
    }
    QMBiquadFilter filter;
};

class BiquadProcessing : public ::testing::Test {
protected:
    // One block: input 0 starts with frequency, input 1 with q; the rest of both inputs
    // holds other values, which must not matter. Input 2 holds a loud value that must not
    // be read either.
    std::vector<double> render(QMOpBiquad& target, double frequency, double q, int frames = kBlock)
    {
        std::vector<double> in0(static_cast<size_t>(frames), 12345.0);
        std::vector<double> in1(static_cast<size_t>(frames), 3.75);
        std::vector<double> in2(static_cast<size_t>(frames), 1e9);
        in0[0] = frequency;
        in1[0] = q;
        signal = std::vector<double>(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            signal[static_cast<size_t>(i)] = signalAt(time + i);
        time += frames;
        std::vector<double> out(static_cast<size_t>(frames), -777.0);
        double* ins[4] = {in0.data(), in1.data(), in2.data(), signal.data()};
        double* outs[1] = {out.data()};
        target.process(4, ins, 1, outs, frames, nullptr);
        return out;
    }

    // Renders one block and compares it, sample for sample, with the reference's block
    // for the same settings and signal.
    ::testing::AssertionResult rendersAs(QMOpBiquad& target, ReferenceBiquad& reference, double frequency, double q)
    {
        const std::vector<double> out = render(target, frequency, q);
        const std::vector<double> expected = reference.block(frequency, q, signal);
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != expected[i])
                return ::testing::AssertionFailure() << "sample " << i << ": " << out[i] << " vs " << expected[i];
        return ::testing::AssertionSuccess();
    }

    QMRenderEngineAttributes attributes;
    std::vector<double> signal;
    int64_t time = 0;
};

TEST_F(BiquadProcessing, EveryTypeMatchesTheFilterDrivenByHand)
{
    struct Block {
        double frequency;
        double q;
    };
    const Block blocks[] = {{1000.0, 0.7}, {1000.0, 0.7}, {2500.0, 1.5}, {300.0, 4.0},
                            {0.0, 0.2},    {30000.0, 100.0}, {kNaN, kNaN}, {800.0, 0.5}};
    for (int32_t position = 0; position < 5; ++position) {
        SCOPED_TRACE(position);
        QMOpBiquad op(&attributes);
        ASSERT_EQ(op.setOptionParameter(0, position), kStatusDone);
        op.setActive(true);
        ReferenceBiquad reference(position + 1, false, kRate);
        reference.activate(kRate);
        for (const Block& b : blocks)
            EXPECT_TRUE(rendersAs(op, reference, b.frequency, b.q));
    }
}

TEST_F(BiquadProcessing, WeightsAndControlValuesScaleTheFirstSamples)
{
    QMControlValue control;
    control.writeValue(0.6);
    control.flush();
    QMVector<QMControlValue*> values;
    values.add(&control);

    QMOpBiquad op(&attributes);
    op.setControlValues(&values);
    op.setInputWeight(0, 0.5);
    op.setInputWeight(1, 2.0);
    op.setInputValue(1, 0); // Q driven by the control value
    op.setActive(true);
    ReferenceBiquad reference(3, false, kRate);
    reference.activate(kRate);

    const double controlValue = control.getCurrentValue();
    const double frequencies[] = {1000.0, 1800.0, 400.0};
    for (double frequency : frequencies) {
        const std::vector<double> out = render(op, frequency, 0.8);
        // 1000 Hz with weight 0.5 and no control value: 500 Hz for the whole block.
        EXPECT_EQ(op.getFilter().getFrequency(), frequency * 0.5);
        EXPECT_EQ(op.getFilter().getQ(), 0.8 * (2.0 * controlValue));
        EXPECT_EQ(out, reference.block(frequency * 0.5, 0.8 * (2.0 * controlValue), signal));
    }

    // A control index outside the table counts as no control value.
    op.setInputValue(1, 5);
    const std::vector<double> out = render(op, 1000.0, 0.8);
    EXPECT_EQ(op.getFilter().getQ(), 0.8 * 2.0);
    EXPECT_EQ(out, reference.block(500.0, 1.6, signal));
}

TEST_F(BiquadProcessing, ParameterChangeStartsAFreshFilter)
{
    QMOpBiquad op(&attributes);
    op.setActive(true);
    ReferenceBiquad first(3, false, kRate);
    first.activate(kRate);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(rendersAs(op, first, 1200.0, 0.9));
    EXPECT_EQ(op.getFilter().getSmoothing(), 1.0 / kRate);

    // The new filter is activated but keeps its constructor's smoothing (jump at once).
    ASSERT_EQ(op.setOptionParameter(0, 0), kStatusDone);
    EXPECT_EQ(op.getFilter().getSmoothing(), 1.0);
    EXPECT_EQ(op.getFilter().getFilterType(), 1);
    ReferenceBiquad second(1, true, kRate);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(rendersAs(op, second, 900.0, 0.6));

    // reset while active brings back the activation's smoothing and Q.
    op.reset();
    EXPECT_EQ(op.getFilter().getSmoothing(), 1.0 / kRate);
    EXPECT_EQ(op.getFilter().getQ(), 0.5);
    second.filter.reset();
    second.filter.setSmoothing(1.0 / kRate);
    second.filter.setQ(0.5);
    for (int b = 0; b < 2; ++b)
        EXPECT_TRUE(rendersAs(op, second, 900.0, 0.6));
}

TEST_F(BiquadProcessing, InactiveResetKeepsTheFilterSettings)
{
    QMOpBiquad op(&attributes);
    op.reset();
    // Not active: no smoothing or Q of the activation.
    EXPECT_EQ(op.getFilter().getSmoothing(), 1.0);
    EXPECT_EQ(op.getFilter().getQ(), 1.0);
    op.setActive(true);
    EXPECT_TRUE(op.isActive());
    EXPECT_EQ(op.getFilter().getSmoothing(), 1.0 / kRate);
    EXPECT_EQ(op.getFilter().getQ(), 0.5);
    EXPECT_EQ(op.getFilter().getSampleRate(), kRate);
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
}

TEST_F(BiquadProcessing, RenderRateComesFromTheAttributes)
{
    attributes.setRenderSampleRate(22050.0);
    QMOpBiquad op(&attributes);
    op.setActive(true);
    EXPECT_EQ(op.getFilter().getSampleRate(), 22050.0);
    EXPECT_EQ(op.getFilter().getSmoothing(), 1.0 / 22050.0);
    ReferenceBiquad reference(3, false, 22050.0);
    reference.activate(22050.0);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(rendersAs(op, reference, 15000.0, 1.0));
    // Clamped to half the render rate.
    EXPECT_EQ(op.getFilter().getFrequency(), 11025.0);
}

TEST_F(BiquadProcessing, SplitBlocksWithTheSameSettingsMatchWholeBlocks)
{
    // Two operators fed the same stream, one in 256-frame blocks and one in a 100-frame and
    // a 156-frame block with the same first samples: the settings only change at block
    // starts, so where they agree the outputs agree.
    QMOpBiquad whole(&attributes);
    QMOpBiquad split(&attributes);
    whole.setActive(true);
    split.setActive(true);
    const std::vector<double> a = render(whole, 1500.0, 0.7);
    time -= kBlock;
    std::vector<double> b = render(split, 1500.0, 0.7, 100);
    const std::vector<double> rest = render(split, 1500.0, 0.7, 156);
    b.insert(b.end(), rest.begin(), rest.end());
    EXPECT_EQ(a, b);
}

TEST_F(BiquadProcessing, MissingInputsCountAsSilence)
{
    QMOpBiquad op(&attributes);
    op.setActive(true);
    std::vector<double> out(kBlock, -777.0);
    double* outs[1] = {out.data()};
    // No inputs at all: frequency and Q of 0, silence through the filter.
    op.process(0, nullptr, 1, outs, kBlock, nullptr);
    for (double v : out)
        EXPECT_EQ(v, 0.0);
    // No output port: nothing is written and nothing breaks.
    op.process(0, nullptr, 0, nullptr, kBlock, nullptr);
}

TEST_F(BiquadProcessing, ReportsTheFilteredLevelToItsTap)
{
    QMOpBiquad op(&attributes);
    op.setActive(true);
    double level = -1.0;
    auto tap = [](void* context, int64_t, uint64_t levelAddress, uint64_t) {
        *static_cast<double*>(context) = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
    };
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, tap, &level), kStatusDone);
    const std::vector<double> out = render(op, 1000.0, 1.0);
    double peak = 0.0;
    for (double v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(level, peak);
}

TEST_F(BiquadProcessing, CopiesOwnAFilterOfTheCopiedType)
{
    QMOpBiquad op(&attributes);
    ASSERT_EQ(op.setOptionParameter(0, 1), kStatusDone);
    op.setActive(true);
    ReferenceBiquad sourceReference(2, false, kRate);
    sourceReference.activate(kRate);
    EXPECT_TRUE(rendersAs(op, sourceReference, 1000.0, 1.0));

    const std::unique_ptr<QMOpBiquad> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    EXPECT_NE(&copy->getFilter(), &op.getFilter());
    EXPECT_EQ(copy->getFilter().getFilterType(), 2);
    // The copy's filter is built fresh, as by a parameter change of an active operator.
    ReferenceBiquad copyReference(2, true, kRate);
    const int64_t second = time;
    EXPECT_TRUE(rendersAs(*copy, copyReference, 700.0, 0.9));
    // The source's filter goes on from its own state, untouched by the copy's block.
    time = second;
    EXPECT_TRUE(rendersAs(op, sourceReference, 700.0, 0.9));
}

// ---------------------------------------------------------------------------------------
// Delay: parameters

class DelayOperator : public ::testing::Test {
protected:
    QMRenderEngineAttributes attributes;
    QMOpDelay op{&attributes};
};

TEST_F(DelayOperator, DefaultsAndDelayLengths)
{
    EXPECT_EQ(op.getParameters().postDelayScalar, 0.75);
    EXPECT_EQ(op.getParameters().maxDelay, 0.25);
    EXPECT_EQ(op.getRealParameter(0), 0.75);
    EXPECT_EQ(op.getRealParameter(1), 0.25);
    EXPECT_EQ(op.getRealParameter(2), 0.0);
    EXPECT_EQ(op.getCurrentRatio(), 1.0);
    // The ring holds what the default Max Delay reaches, 0.25 s.
    EXPECT_EQ(op.getDelayLine().getCapacity(), 11025u);

    struct Row {
        double seconds;
        int32_t length;
    };
    // 0.7 s gives 30869.999999999996 and 1.1 s 48510.00000000001: not whole, rounded up.
    const Row rows[] = {{0.25, 11025}, {0.7, 30870}, {1.1, 48511}, {0.0, 0}, {4.999, 220456}, {1.0, 44100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        ASSERT_EQ(op.setRealParameter(1, row.seconds), kStatusDone);
        EXPECT_EQ(op.getDelayLength(), row.length);
        EXPECT_EQ(op.getDelayLength(), expectedDelayLength(kRate, row.seconds));
        EXPECT_EQ(op.getRealParameter(1), row.seconds);
    }
}

TEST_F(DelayOperator, RealSettersFollowTheRanges)
{
    struct Row {
        const char* name;
        int32_t index;
        double value;
        bool accepted;
    };
    const Row rows[] = {
        {"scalar at the start", 0, kScalarStart, true},
        {"scalar 0.001 as a double lies below the start", 0, 0.001, false},
        {"scalar 0.98", 0, 0.98, true},
        {"scalar 0.99 is the upper end", 0, 0.99, false},
        {"scalar 0.5", 0, 0.5, true},
        {"scalar NaN", 0, kNaN, false},
        {"scalar infinite", 0, kInf, false},
        {"max delay 0", 1, 0.0, true},
        {"max delay 4.99", 1, 4.99, true},
        {"max delay 5.0 is the upper end", 1, 5.0, false},
        {"max delay negative", 1, -0.001, false},
        {"max delay NaN", 1, kNaN, false},
        {"index 2", 2, 0.5, false},
        {"index -1", -1, 0.5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes before = blockBytes(op);
        const int32_t lengthBefore = op.getDelayLength();
        const int32_t status = op.setRealParameter(row.index, row.value);
        if (row.accepted) {
            EXPECT_EQ(status, kStatusDone);
            EXPECT_EQ(op.getRealParameter(row.index), row.value);
        } else {
            EXPECT_EQ(status, kStatusRefused);
            EXPECT_EQ(blockBytes(op), before);
            EXPECT_EQ(op.getDelayLength(), lengthBefore);
        }
    }
    // The other typed setters refuse every index.
    const Bytes before = blockBytes(op);
    EXPECT_EQ(op.setOptionParameter(0, 0), kStatusRefused);
    EXPECT_EQ(op.setIntegerParameter(1, 1), kStatusRefused);
    EXPECT_EQ(op.setBoolParameter(0, true), kStatusRefused);
    EXPECT_EQ(blockBytes(op), before);
    EXPECT_EQ(op.getOptionParameter(0), 0);
}

TEST_F(DelayOperator, AppliedValuesAreFolded)
{
    struct Row {
        const char* name;
        double scalar;
        double maxDelay;
        double expectedScalar;
        double expectedMaxDelay;
    };
    const Row rows[] = {
        {"in range", 0.5, 1.5, 0.5, 1.5},
        {"upper ends are kept", 0.99, 5.0, 0.99, 5.0},
        {"max delay 7.5 folds to 2.5", 0.5, 7.5, 0.5, 2.5},
        {"max delay -1 folds to 4", 0.5, -1.0, 0.5, 4.0},
        {"scalar 1.5 folds back", 1.5, 0.25, foldInto(1.5, kScalarStart, 0.99), 0.25},
        {"scalar -0.2 folds back", -0.2, 0.25, foldInto(-0.2, kScalarStart, 0.99), 0.25},
        {"NaN takes the first bound", kNaN, kNaN, kScalarStart, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QMOpDelay::Parameters block = {row.scalar, row.maxDelay};
        op.applyParameters(&block);
        EXPECT_EQ(op.getParameters().postDelayScalar, row.expectedScalar);
        EXPECT_EQ(op.getParameters().maxDelay, row.expectedMaxDelay);
        EXPECT_EQ(op.getDelayLength(), expectedDelayLength(kRate, row.expectedMaxDelay));
    }
}

// ---------------------------------------------------------------------------------------
// Delay: the output as a shifted input

class DelayProcessing : public ::testing::Test {
protected:
    // One block of the test signal at the current time, with ratio as input 1's first
    // sample (later samples hold another ratio, which must not matter).
    std::vector<double> render(QMOpDelay& target, double ratio, int frames = kBlock)
    {
        std::vector<double> in0(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            in0[static_cast<size_t>(i)] = signalAt(time + i);
        std::vector<double> in1(static_cast<size_t>(frames), 0.125);
        in1[0] = ratio;
        std::vector<double> out(static_cast<size_t>(frames), -777.0);
        double* ins[2] = {in0.data(), in1.data()};
        double* outs[1] = {out.data()};
        target.process(2, ins, 1, outs, frames, nullptr);
        time += frames;
        return out;
    }

    // The input of time t, zero before the signal started.
    double input(int64_t t) const { return t >= start ? signalAt(t) : 0.0; }

    QMRenderEngineAttributes attributes;
    int64_t time = 0;
    int64_t start = 0;
};

TEST_F(DelayProcessing, OutputIsTheInputShiftedAndScaled)
{
    struct Row {
        double maxDelay;
        double ratio;
        int32_t delay; // samples
    };
    // 0.25 s is 11025 samples; ratio 0.5 gives 5512.5, rounded up. A ratio of 0 still
    // delays by one sample; Max Delay 0 scales the shortest ring of five samples.
    const Row rows[] = {{0.25, 1.0, 11025}, {0.25, 0.5, 5513}, {0.25, 0.0, 1},   {0.7, 1.0, 30870},
                        {1.1, 1.0, 48511},  {1.1, 0.1, 4852},  {0.01, 0.3, 133}, {0.0, 1.0, 5},
                        {0.0, 0.5, 3},      {4.999, 1.0, 220456}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.maxDelay) + " s x " + std::to_string(row.ratio));
        QMOpDelay op(&attributes);
        ASSERT_EQ(op.setRealParameter(1, row.maxDelay), kStatusDone);
        ASSERT_EQ(op.setRealParameter(0, 0.5), kStatusDone);
        op.setActive(true);
        EXPECT_EQ(op.delaySamplesForRatio(row.ratio), row.delay);
        time = start = 0;
        const int64_t total = row.delay + 3 * kBlock;
        int64_t mismatches = 0;
        while (time < total) {
            const int64_t blockStart = time;
            const std::vector<double> out = render(op, row.ratio);
            for (int i = 0; i < kBlock; ++i) {
                const int64_t t = blockStart + i;
                const double x = input(t - row.delay);
                // The first 256 samples cross-fade in from the silent ring.
                const double expected = (t < 256 ? x * (static_cast<double>(t) / 256.0) : x) * 0.5;
                if (out[static_cast<size_t>(i)] != expected && ++mismatches < 5)
                    ADD_FAILURE() << "sample " << t << ": " << out[static_cast<size_t>(i)] << " vs " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(op.getDelayLine().getDelay(), row.delay);
        EXPECT_EQ(op.getCurrentRatio(), row.ratio);
    }
}

TEST_F(DelayProcessing, RatioInputIsLimitedToZeroToOne)
{
    struct Row {
        const char* name;
        double input;
        double ratio;
        int32_t delay;
    };
    const Row rows[] = {
        {"-0.3", -0.3, 0.0, 1},    {"NaN", kNaN, 0.0, 1},        {"1.7", 1.7, 1.0, 11025},
        {"+inf", kInf, 1.0, 11025}, {"-inf", -kInf, 0.0, 1},     {"0.25", 0.25, 0.25, 2757},
        {"1.0", 1.0, 1.0, 11025},   {"tiny", 1e-300, 1e-300, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpDelay op(&attributes);
        op.setActive(true);
        render(op, row.input);
        EXPECT_EQ(op.getCurrentRatio(), row.ratio);
        EXPECT_EQ(op.getDelayLine().getDelay(), row.delay);
    }
}

TEST_F(DelayProcessing, ControlValueScalesTheRatioOnEveryBlock)
{
    QMControlValue control;
    QMVector<QMControlValue*> values;
    values.add(&control);
    QMOpDelay op(&attributes);
    op.setControlValues(&values);
    op.setInputValue(1, 0);
    // The weight of input 1 plays no part.
    op.setInputWeight(1, 0.01);
    op.setActive(true);

    control.writeValue(0.5);
    control.flush();
    render(op, 0.8);
    EXPECT_EQ(op.getCurrentRatio(), control.getCurrentValue() * 0.8);
    EXPECT_EQ(op.getDelayLine().getDelay(), op.delaySamplesForRatio(control.getCurrentValue() * 0.8));

    // A negative control value limits the product to 0; the limit applies to the product.
    control.writeValue(-0.5);
    control.flush();
    render(op, 0.8);
    EXPECT_EQ(op.getCurrentRatio(), 0.0);
    // An input ratio above 1 is limited before the control value scales it.
    control.writeValue(1.0);
    control.flush();
    render(op, 3.0);
    EXPECT_EQ(op.getCurrentRatio(), 1.0);
}

TEST_F(DelayProcessing, UnchangedRatioKeepsThePosition)
{
    QMOpDelay op(&attributes);
    op.setActive(true);
    render(op, 0.5, 100);
    EXPECT_TRUE(op.getDelayLine().isFading());
    render(op, 0.5, 200); // the 256-sample cross-fade ends within this block
    EXPECT_FALSE(op.getDelayLine().isFading());
    for (int b = 0; b < 4; ++b) {
        render(op, 0.5, 100);
        // No new request: no new cross-fade.
        EXPECT_FALSE(op.getDelayLine().isFading());
        EXPECT_EQ(op.getDelayLine().getDelay(), 5513);
    }
    render(op, 0.75, 100);
    EXPECT_TRUE(op.getDelayLine().isFading());
    EXPECT_EQ(op.getDelayLine().getDelay(), 8269); // 11025 x 0.75 = 8268.75, rounded up
}

TEST_F(DelayProcessing, SameOutputWhateverTheBlockLength)
{
    const int64_t total = 12000;
    std::vector<std::vector<double>> streams;
    for (int frames : {256, 64, 100, 1}) {
        SCOPED_TRACE(frames);
        QMOpDelay op(&attributes);
        ASSERT_EQ(op.setRealParameter(1, 0.2), kStatusDone); // 8820 samples
        op.setActive(true);
        time = 0;
        std::vector<double> stream;
        while (time < total) {
            const std::vector<double> out = render(op, 0.9, frames);
            stream.insert(stream.end(), out.begin(), out.end());
        }
        stream.resize(static_cast<size_t>(total));
        streams.push_back(stream);
    }
    for (size_t i = 1; i < streams.size(); ++i)
        EXPECT_EQ(streams[i], streams[0]) << "stream " << i;
}

TEST_F(DelayProcessing, MaxDelayChangeMovesWithinTheRingAndKeepsItsHistory)
{
    QMOpDelay op(&attributes);
    // Activated at 0.5 s, the ring holds 22050 samples; the operator then plays at 0.25 s.
    ASSERT_EQ(op.setRealParameter(1, 0.5), kStatusDone);
    op.setActive(true);
    ASSERT_EQ(op.setRealParameter(1, 0.25), kStatusDone);
    const double scalar = 0.75;
    // A second of history at a delay of 11025 samples.
    while (time < 44100)
        render(op, 1.0);
    const QMDelayLine& line = op.getDelayLine();
    const uint32_t capacity = line.getCapacity();
    EXPECT_EQ(capacity, 22050u);

    // 0.5 s: the same ratio now means 22050 samples. Nothing is cleared: the cross-fade
    // runs from the old position to the new one, both reading real history.
    ASSERT_EQ(op.setRealParameter(1, 0.5), kStatusDone);
    EXPECT_EQ(op.getDelayLength(), 22050);
    EXPECT_EQ(line.getCapacity(), capacity);
    int64_t blockStart = time;
    std::vector<double> out = render(op, 1.0);
    for (int i = 0; i < kBlock; ++i) {
        const double g = static_cast<double>(i) / 256.0;
        const int64_t t = blockStart + i;
        const double expected = (input(t - 22050) * g + input(t - 11025) * (1.0 - g)) * scalar;
        ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "sample " << i;
    }
    blockStart = time;
    out = render(op, 1.0);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], input(blockStart + i - 22050) * scalar) << "sample " << i;

    // A change of the scalar alone does not move the delay.
    ASSERT_EQ(op.setRealParameter(0, 0.25), kStatusDone);
    blockStart = time;
    out = render(op, 1.0);
    EXPECT_FALSE(line.isFading());
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], input(blockStart + i - 22050) * 0.25) << "sample " << i;

    // Shorter again, during which a second change waits for the cross-fade to end.
    ASSERT_EQ(op.setRealParameter(1, 0.1), kStatusDone); // 4410 samples
    render(op, 1.0, 100);
    ASSERT_EQ(op.setRealParameter(1, 0.2), kStatusDone); // 8820 samples
    render(op, 1.0, 100);
    EXPECT_EQ(line.getDelay(), 4410);
    render(op, 1.0, 100); // the first cross-fade ends here; the waiting move starts
    EXPECT_EQ(line.getDelay(), 8820);
    for (int b = 0; b < 2; ++b)
        render(op, 1.0);
    blockStart = time;
    out = render(op, 1.0);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], input(blockStart + i - 8820) * 0.25) << "sample " << i;
}

TEST_F(DelayProcessing, MaxDelayPastTheRingIsHeldToItUntilTheNextActivation)
{
    QMOpDelay op(&attributes);
    op.setActive(true); // 0.25 s: a ring of 11025 samples
    ASSERT_EQ(op.getDelayLine().getCapacity(), 11025u);
    while (time < 20000)
        render(op, 1.0);

    // 0.5 s arrives where no ring may be made (the audio thread): the delay stays at the
    // ring's 11025 samples, the history plays on without a cross-fade, nothing is made.
    {
        std::vector<double> in0(kBlock);
        std::vector<double> in1(kBlock, 1.0);
        std::vector<double> out(kBlock);
        double* ins[2] = {in0.data(), in1.data()};
        double* outs[1] = {out.data()};
        AllocationCounter counter(AllocationCounter::Scope::kThisThread);
        ASSERT_EQ(op.setRealParameter(1, 0.5), kStatusDone);
        for (int b = 0; b < 4; ++b) {
            for (int i = 0; i < kBlock; ++i)
                in0[static_cast<size_t>(i)] = signalAt(time + i);
            op.process(2, ins, 1, outs, kBlock, nullptr);
            for (int i = 0; i < kBlock; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], input(time + i - 11025) * 0.75) << "sample " << i;
            time += kBlock;
        }
        counter.stop();
        EXPECT_EQ(counter.heapCalls(), 0);
    }
    EXPECT_EQ(op.getDelayLength(), 22050);
    EXPECT_EQ(op.getDelayLine().getCapacity(), 11025u);
    EXPECT_EQ(op.getDelayLine().getDelay(), 11025);

    // The next activation sizes the ring to the setting, and the whole delay is heard.
    op.setActive(true);
    EXPECT_EQ(op.getDelayLine().getCapacity(), 22050u);
    start = time;
    const int64_t activatedAt = time;
    while (time < activatedAt + 23000) {
        const int64_t blockStart = time;
        const std::vector<double> out = render(op, 1.0);
        for (int i = 0; i < kBlock; ++i) {
            const int64_t k = blockStart + i - activatedAt;
            const double x = input(blockStart + i - 22050);
            ASSERT_EQ(out[static_cast<size_t>(i)], (k < 256 ? x * (static_cast<double>(k) / 256.0) : x) * 0.75)
                << "sample " << k << " after the activation";
        }
    }
}

TEST_F(DelayProcessing, RingHoldsWhatMaxDelayReaches)
{
    struct Row {
        double rate;
        double maxDelay;
        uint32_t capacity;
    };
    // Max Delay x rate rounded up unless whole; never below 257 samples (the five-sample
    // span of Max Delay 0, and one more than a cross-fade) and never above five seconds.
    // 48000 x 4.999 is 239951.99999999997; at 44100.5 Hz, 4.99999999 s reaches 220503
    // samples, past the 220502 of five seconds.
    const Row rows[] = {{44100.0, 0.0, 257u},         {44100.0, 0.001, 257u},    {44100.0, 0.005, 257u},
                        {44100.0, 0.006, 265u},       {44100.0, 0.25, 11025u},   {44100.0, 1.1, 48511u},
                        {44100.0, 4.9999, 220496u},   {48000.0, 4.999, 239952u}, {1000.0, 0.001, 257u},
                        {44100.5, 4.99999999, 220502u}, {40.0, 4.999, 200u},     {1.0, 2.0, 5u}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.maxDelay) + " s");
        attributes.setRenderSampleRate(row.rate);
        QMOpDelay op(&attributes);
        ASSERT_EQ(op.setRealParameter(1, row.maxDelay), kStatusDone);
        op.setActive(true);
        EXPECT_EQ(op.getDelayLine().getCapacity(), row.capacity);
        EXPECT_EQ(op.getDelayLine().getLength(), static_cast<int32_t>(row.capacity));
        EXPECT_EQ(QMOpDelay::ringCapacityFor(row.rate, row.maxDelay), static_cast<int64_t>(row.capacity));
        // The heap the operator reports holds at least the ring, and not five seconds of it
        // when Max Delay is short.
        EXPECT_GE(op.getHeapBytes(), row.capacity * sizeof(double));
        EXPECT_LT(op.getHeapBytes(), row.capacity * sizeof(double) + 8192u);
        // A copy has a ring of the same capacity, made from the source's settings.
        const std::unique_ptr<QMOpDelay> copy(op.clone());
        EXPECT_EQ(copy->getDelayLine().getCapacity(), row.capacity);
    }
    // A chunk-made delay is sized to its stored Max Delay before it is ever switched on.
    attributes.setRenderSampleRate(44100.0);
    const QMOpDelay::Parameters stored = {0.5, 2.0};
    Bytes attr(sizeof stored);
    std::memcpy(attr.data(), &stored, sizeof stored);
    QMOpDelay fromChunk(&attributes, listChunk(kOp, {dataChunk(kAttr, attr)}));
    EXPECT_EQ(fromChunk.getDelayLine().getCapacity(), 88200u);
}

TEST_F(DelayProcessing, ResetSilencesTheRing)
{
    QMOpDelay op(&attributes);
    ASSERT_EQ(op.setRealParameter(1, 0.02), kStatusDone); // 882 samples
    op.setActive(true);
    while (time < 4000)
        render(op, 1.0);
    op.reset();
    start = time;
    const int64_t resetAt = time;
    while (time < resetAt + 2000) {
        const int64_t blockStart = time;
        const std::vector<double> out = render(op, 1.0);
        for (int i = 0; i < kBlock; ++i) {
            const int64_t t = blockStart + i;
            const int64_t k = t - resetAt;
            const double x = input(t - 882);
            const double expected = (k < 256 ? x * (static_cast<double>(k) / 256.0) : x) * 0.75;
            ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "sample " << k << " after reset";
        }
    }
}

TEST_F(DelayProcessing, NoHistorySurvivesAResetWhereverTheDelayMovesNext)
{
    // At 1000 Hz a ring made for 4.999 s holds 4999 samples. History is played in at 0.3 s
    // (less than a ring, exactly a ring, and several times round it), the operator is
    // reset, and then the delay is stretched to the whole ring: every sample read before
    // the new signal arrives must be silence, wherever in the ring the old history lay.
    attributes.setRenderSampleRate(1000.0);
    for (int64_t played : {int64_t(300), int64_t(1000), int64_t(4998), int64_t(4999), int64_t(5300),
                           int64_t(17000)}) {
        SCOPED_TRACE(played);
        QMOpDelay op(&attributes);
        ASSERT_EQ(op.setRealParameter(1, 4.999), kStatusDone);
        op.setActive(true);
        ASSERT_EQ(op.getDelayLine().getCapacity(), 4999u);
        ASSERT_EQ(op.setRealParameter(1, 0.3), kStatusDone); // 300 samples
        time = start = 0;
        while (time < played)
            render(op, 1.0, static_cast<int>(std::min<int64_t>(kBlock, played - time)));

        op.reset();
        ASSERT_EQ(op.setRealParameter(1, 4.999), kStatusDone); // 4999 samples
        std::vector<double> in0(kBlock, 0.0);
        std::vector<double> in1(kBlock, 1.0);
        std::vector<double> out(kBlock);
        double* ins[2] = {in0.data(), in1.data()};
        double* outs[1] = {out.data()};
        for (int64_t t = 0; t < 5000; t += kBlock) {
            op.process(2, ins, 1, outs, kBlock, nullptr);
            for (int i = 0; i < kBlock; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], 0.0) << "sample " << t + i << " after the reset";
        }
    }
}

TEST_F(DelayProcessing, RingFollowsTheRenderRateOnActivation)
{
    struct Row {
        double rate;
        uint32_t capacity;
    };
    // 4.9 s at each rate, rounded up unless whole (96000 x 4.9 is 470400.00000000006).
    const Row rows[] = {{96000.0, 470401u}, {22050.0, 108046u}, {44100.0, 216091u}, {48000.0, 235201u}};
    QMOpDelay op(&attributes);
    ASSERT_EQ(op.setRealParameter(1, 4.9), kStatusDone);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        attributes.setRenderSampleRate(row.rate);
        op.setActive(true);
        EXPECT_EQ(op.getDelayLine().getCapacity(), row.capacity);
        EXPECT_EQ(op.getDelayLine().getLength(), static_cast<int32_t>(row.capacity));
        // The length follows the rate of the activation, not of the last parameter change.
        const int32_t length = expectedDelayLength(row.rate, 4.9);
        EXPECT_EQ(op.getDelayLength(), length);

        // An impulse comes out exactly 4.9 s later at this rate, scaled.
        std::vector<double> in0(kBlock, 0.0);
        std::vector<double> in1(kBlock, 1.0);
        std::vector<double> out(kBlock);
        double* ins[2] = {in0.data(), in1.data()};
        double* outs[1] = {out.data()};
        in0[0] = 1.0;
        int64_t found = -1;
        int64_t nonZero = 0;
        for (int64_t t = 0; t < static_cast<int64_t>(length) + kBlock; t += kBlock) {
            op.process(2, ins, 1, outs, kBlock, nullptr);
            in0[0] = 0.0;
            for (int i = 0; i < kBlock; ++i)
                if (out[static_cast<size_t>(i)] != 0.0) {
                    ++nonZero;
                    found = t + i;
                    EXPECT_EQ(out[static_cast<size_t>(i)], 0.75);
                }
        }
        EXPECT_EQ(nonZero, 1);
        EXPECT_EQ(found, length);
        op.setActive(false);
    }
}

TEST_F(DelayProcessing, RateRaisedWhileActiveStaysWithinTheRing)
{
    QMOpDelay op(&attributes);
    ASSERT_EQ(op.setRealParameter(1, 4.999), kStatusDone); // a ring of 220456 samples
    op.setActive(true);
    attributes.setRenderSampleRate(96000.0);
    // 4.0 s at 96 kHz is 384000 samples, more than the 220456 the ring holds until the
    // next activation: the delay stops at the ring, and nothing is written past it.
    ASSERT_EQ(op.setRealParameter(1, 4.0), kStatusDone);
    EXPECT_EQ(op.getDelayLength(), 384000);
    EXPECT_EQ(op.getDelayLine().getCapacity(), 220456u);
    std::vector<double> in0(kBlock, 0.0);
    std::vector<double> in1(kBlock, 1.0);
    std::vector<double> out(kBlock);
    double* ins[2] = {in0.data(), in1.data()};
    double* outs[1] = {out.data()};
    in0[0] = 1.0;
    int64_t found = -1;
    for (int64_t t = 0; t < 220456 + kBlock; t += kBlock) {
        op.process(2, ins, 1, outs, kBlock, nullptr);
        in0[0] = 0.0;
        for (int i = 0; i < kBlock; ++i)
            if (out[static_cast<size_t>(i)] != 0.0 && found < 0)
                found = t + i;
    }
    EXPECT_EQ(op.getDelayLine().getDelay(), 220456);
    EXPECT_EQ(found, 220456);
}

TEST_F(DelayProcessing, ProcessingWithoutActivationStillDelays)
{
    // A ring is there from construction; only the history starts with the first block.
    QMOpDelay op(&attributes);
    ASSERT_EQ(op.setRealParameter(1, 0.01), kStatusDone); // 441 samples
    while (time < 2000) {
        const int64_t blockStart = time;
        const std::vector<double> out = render(op, 1.0);
        for (int i = 0; i < kBlock; ++i) {
            const int64_t t = blockStart + i;
            const double x = input(t - 441);
            ASSERT_EQ(out[static_cast<size_t>(i)], (t < 256 ? x * (static_cast<double>(t) / 256.0) : x) * 0.75);
        }
    }
}

TEST_F(DelayProcessing, MissingSignalInputCountsAsSilence)
{
    QMOpDelay op(&attributes);
    ASSERT_EQ(op.setRealParameter(1, 0.001), kStatusDone); // 45 samples (44.1 rounded up)
    op.setActive(true);
    render(op, 1.0); // a block of signal into the ring
    std::vector<double> out(kBlock, -777.0);
    double* outs[1] = {out.data()};
    // No inputs: ratio 0 (one sample of delay), silence into the ring. The first samples
    // still cross-fade out of the history.
    op.process(0, nullptr, 1, outs, kBlock, nullptr);
    for (int i = 0; i < kBlock; ++i) {
        const double g = static_cast<double>(i) / 256.0;
        const int64_t t = kBlock + i;
        const double fromOld = t - 45 < kBlock ? input(t - 45) : 0.0;
        const double fromNew = t - 1 < kBlock ? input(t - 1) : 0.0;
        ASSERT_EQ(out[static_cast<size_t>(i)], (fromNew * g + fromOld * (1.0 - g)) * 0.75) << i;
    }
    op.process(0, nullptr, 1, outs, kBlock, nullptr);
    for (double v : out)
        EXPECT_EQ(v, 0.0);
}

TEST_F(DelayProcessing, CopiesOwnASilentRingOfTheSameCapacity)
{
    QMOpDelay op(&attributes);
    ASSERT_EQ(op.setRealParameter(1, 0.02), kStatusDone);
    ASSERT_EQ(op.setRealParameter(0, 0.5), kStatusDone);
    op.setActive(true);
    while (time < 3000)
        render(op, 1.0);
    const std::unique_ptr<QMOpDelay> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    EXPECT_EQ(copy->getDelayLength(), op.getDelayLength());
    EXPECT_EQ(copy->getCurrentRatio(), op.getCurrentRatio());
    EXPECT_NE(&copy->getDelayLine(), &op.getDelayLine());
    EXPECT_EQ(copy->getDelayLine().getCapacity(), op.getDelayLine().getCapacity());
    // The copy starts without the source's history.
    start = time;
    const int64_t copiedAt = time;
    while (time < copiedAt + 1500) {
        const int64_t blockStart = time;
        const std::vector<double> out = render(*copy, 1.0);
        for (int i = 0; i < kBlock; ++i) {
            const int64_t k = blockStart + i - copiedAt;
            const double x = input(blockStart + i - 882);
            ASSERT_EQ(out[static_cast<size_t>(i)], (k < 256 ? x * (static_cast<double>(k) / 256.0) : x) * 0.5);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Chunks

class FilterDelayChunks : public OperatorChunksTest<> {
protected:
    void SetUp() override
    {
        registerClass<QMOpBiquad>(kClassIdBiquad);
        registerClass<QMOpDelay>(kClassIdDelay);
    }
};

TEST_F(FilterDelayChunks, PrototypesAreTheDefaultOperators)
{
    QMOperator* biquad = attributes.findPrototype(kClassIdBiquad);
    ASSERT_NE(biquad, nullptr);
    EXPECT_EQ(biquad->getTypeId(), kClassIdBiquad);
    EXPECT_EQ(blockBytes(*biquad), int32Bytes({3}));
    QMOperator* delay = attributes.findPrototype(kClassIdDelay);
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->getTypeId(), kClassIdDelay);
    EXPECT_EQ(blockBytes(*delay), doubleBytes({0.75, 0.25}));
}

TEST_F(FilterDelayChunks, BiquadRoundTrips)
{
    QMOpBiquad op(&attributes);
    roundTrip(op);
    for (int32_t position = 0; position < 5; ++position) {
        SCOPED_TRACE(position);
        ASSERT_EQ(op.setOptionParameter(0, position), kStatusDone);
        op.setInputWeight(0, 0.25 + position);
        op.setInputValue(1, position);
        roundTrip(op);
    }
}

TEST_F(FilterDelayChunks, DelayRoundTrips)
{
    QMOpDelay op(&attributes);
    roundTrip(op);
    ASSERT_EQ(op.setRealParameter(0, 0.125), kStatusDone);
    ASSERT_EQ(op.setRealParameter(1, 1.1), kStatusDone);
    op.setInputWeight(1, 0.5);
    op.setInputValue(1, 3);
    roundTrip(op);
    ASSERT_EQ(op.setRealParameter(0, kScalarStart), kStatusDone);
    ASSERT_EQ(op.setRealParameter(1, 0.0), kStatusDone);
    roundTrip(op);
}

TEST_F(FilterDelayChunks, StoredBiquadBlocksAreFolded)
{
    struct Row {
        const char* name;
        Bytes attr;
        int32_t type;
    };
    const Row rows[] = {
        {"empty keeps the default", {}, 3},
        {"7 folds to 3", int32Bytes({7}), 3},
        {"lowpass", int32Bytes({1}), 1},
        {"0 folds to 4", int32Bytes({0}), 4},
        {"one byte over the default", {0x05}, 5},
        {"two bytes", {0x02, 0x00}, 2},
        {"longer", int32Bytes({4, 99, 99}), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QMOperator> op = create(storedOperator(kClassIdBiquad, row.attr));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(blockBytes(*op), int32Bytes({row.type}));
        EXPECT_EQ(static_cast<QMOpBiquad&>(*op).getFilter().getFilterType(), row.type);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), 4);
    }
}

TEST_F(FilterDelayChunks, StoredDelayBlocksAreReadAsFarAsTheyReach)
{
    const Bytes full = doubleBytes({0.5, 1.1});
    Bytes longer = full;
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    struct Row {
        const char* name;
        Bytes attr;
        double scalar;
        double maxDelay;
        int32_t length;
    };
    const Row rows[] = {
        {"empty keeps the defaults", {}, 0.75, 0.25, 11025},
        {"scalar only", Bytes(full.begin(), full.begin() + 8), 0.5, 0.25, 11025},
        {"full", full, 0.5, 1.1, 48511},
        {"longer", longer, 0.5, 1.1, 48511},
        {"out of range folds", doubleBytes({0.5, 7.5}), 0.5, 2.5, 110250},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QMOperator> op = create(storedOperator(kClassIdDelay, row.attr));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->getRealParameter(0), row.scalar);
        EXPECT_EQ(op->getRealParameter(1), row.maxDelay);
        EXPECT_EQ(static_cast<QMOpDelay&>(*op).getDelayLength(), row.length);
        EXPECT_EQ(op->getPortCount(QMNetNode::kInputPort), 2);
    }
}

// ---------------------------------------------------------------------------------------
// Real time

TEST(FilterDelayRealTime, ParameterChangesAndBlocksNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    QMRenderEngineAttributes attributes;
    QMOpBiquad biquad(&attributes);
    QMOpDelay delay(&attributes);
    QMControlValue control;
    control.writeValue(0.5);
    control.flush();
    QMVector<QMControlValue*> values;
    values.add(&control);
    biquad.setControlValues(&values);
    delay.setControlValues(&values);
    biquad.setInputValue(0, 0);
    delay.setInputValue(1, 0);
    const QMOpBiquad::Parameters biquadBlock = {2};
    const QMOpDelay::Parameters delayBlock = {0.5, 3.0};
    // Switched on at the Max Delay it has when it is switched on again below.
    delay.applyParameters(&delayBlock);
    biquad.setActive(true);
    delay.setActive(true);

    std::vector<double> in0(kBlock, 0.25);
    std::vector<double> in1(kBlock, 0.5);
    std::vector<double> in2(kBlock, 0.0);
    std::vector<double> in3(kBlock, 0.1);
    std::vector<double> out(kBlock);
    double* ins[4] = {in0.data(), in1.data(), in2.data(), in3.data()};
    double* outs[1] = {out.data()};
    in0[0] = 2000.0;

    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    for (int round = 0; round < 3; ++round) {
        biquad.process(4, ins, 1, outs, kBlock, nullptr);
        biquad.setOptionParameter(0, round);
        biquad.applyParameters(&biquadBlock);
        biquad.applyParameters(nullptr);
        biquad.process(4, ins, 1, outs, 100, nullptr);
        biquad.reset();

        delay.process(2, ins, 1, outs, kBlock, nullptr);
        delay.setRealParameter(1, 4.5 - round);
        delay.setRealParameter(0, 0.3);
        delay.process(2, ins, 1, outs, kBlock, nullptr);
        delay.applyParameters(&delayBlock);
        in1[0] = 0.1 * round;
        delay.process(2, ins, 1, outs, 77, nullptr);
        delay.reset();
    }
    // Re-activation at unchanged settings and render rate keeps the rings.
    biquad.setActive(false);
    biquad.setActive(true);
    delay.setActive(false);
    delay.setActive(true);
    delay.process(2, ins, 1, outs, kBlock, nullptr);
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
}

} // namespace
