// The audio input and MIDI key input operators: their names and parameter descriptions,
// the typed parameter rules, channel selection, note pitch and velocity, pitch bend, the
// percussive decay, smoothing, chunk round trips and real-time behaviour.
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
#include "synth/operators/QMOpInput.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Several percussive tests write the block duration as 256.0 over the sample rate instead of using
// this constant, so changing the block length here means changing those expressions too.
constexpr int kBlock = 256;

// The smoothers' coefficient and the percussive decay's base, as single-precision values.
const double kSmoothing = static_cast<double>(0.3f);
// The float is widened to double, not replaced by the exact base e, because the two differ by
// about 8e-8. Expected decay values built from std::exp would miss the 1e-12 tolerance used for
// whole blocks.
const double kDecayBase = static_cast<double>(2.7182817f);

// The stored MIDI key input block, laid out by hand: decay rate (f64), rest ratio (f64),
// transposition (i32), percussive byte, three reserved bytes.
Bytes keyBlock(double decayRate, double restRatio, int32_t transposition, uint8_t percussive,
               Bytes reserved = {0, 0, 0})
{
    // Every byte starts at zero, so a field left at its default matches a freshly built operator's
    // block when the two are compared byte for byte.
    Bytes bytes(24, 0);
    writeLE<double>(bytes.data(), decayRate);
    writeLE<double>(bytes.data() + 8, restRatio);
    writeLE<int32_t>(bytes.data() + 16, transposition);
    bytes[20] = percussive;
    // The copy is bounded only by the length of the reserved list, and just bytes 21 to 23 remain
    // after the percussive byte, so a caller may pass three bytes at most.
    std::copy(reserved.begin(), reserved.end(), bytes.begin() + 21);
    return bytes;
}

// |actual - expected| within rel of the larger of |expected| and 1.
::testing::AssertionResult closeTo(double actual, double expected, double rel)
{
    // Below a magnitude of 1 the tolerance turns absolute, so targets at or near zero can still be
    // compared. With rel 1e-6, an expected 880 allows 8.8e-4, while an expected 0.4 allows 1e-6.
    const double scale = std::fabs(expected) > 1.0 ? std::fabs(expected) : 1.0;
    // A NaN makes this comparison false and so ends in the failure branch. The render helper for
    // the key operator relies on that, since it fills its buffers with NaN. A rel of 0 demands
    // exact equality.
    if (std::fabs(actual - expected) <= rel * scale)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not within " << rel * scale << " of " << expected;
}

// The equal-tempered frequency of a MIDI key, A4 (key 69) at 440 Hz.
double equalTempered(int k)
{
    return 440.0 * std::pow(2.0, (k - 69) / 12.0);
}

// The same frequency with the exponent rounded to single precision, as the operator forms it.
double singlePrecisionPitch(int k)
{
    // Rounding matters only for keys that are not whole octaves from 69. Key 70 gives 1/12, which
    // a float cannot hold exactly, while key 81 gives exactly 1 and so exactly 880 Hz.
    const float exponent = (static_cast<float>(k) - 69.0f) / 12.0f;
    return std::pow(2.0, static_cast<double>(exponent)) * 440.0;
}

// One block of a linear ramp from start towards end (constant when equal), then the
// one-pole smoother y += (x - y) * k from state y0.
std::vector<double> smoothedRamp(double y0, double start, double end, int n)
{
    std::vector<double> out(static_cast<size_t>(n));
    double y = y0;
    for (int i = 0; i < n; ++i) {
        // The first sample is start itself and the last stops one step short of end, which the
        // next block then begins with. From 0 to 440 over 10 samples the inputs are 0, 44, 88 and
        // so on up to 396.
        const double x = start == end ? start : start + static_cast<double>(i) * (end - start) / n;
        // The state is updated before it is stored, so even sample 0 has already moved 0.3 of the
        // way from y0 to its input.
        y = y + (x - y) * kSmoothing;
        out[static_cast<size_t>(i)] = y;
    }
    return out;
}

// The smoother's closed form for a constant target x from state y0: sample i is
// x + (y0 - x) (1 - k)^(i + 1).
double settling(double y0, double x, int i)
{
    // Each sample shrinks the distance to the target by a factor of about 0.7. Over a 256-sample
    // block that is roughly 2e-40, so one block at a constant target is enough to settle within
    // double precision.
    return x + (y0 - x) * std::pow(1.0 - kSmoothing, i + 1);
}

::testing::AssertionResult matches(const std::vector<double>& actual, const std::vector<double>& expected,
                                   double rel = 1e-12)
{
    // The sizes are compared first because the loop below indexes both vectors by the length of
    // actual.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " vs " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        const ::testing::AssertionResult one = closeTo(actual[i], expected[i], rel);
        if (!one)
            return ::testing::AssertionFailure() << "sample " << i << ": " << one.message();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult settlesTo(const std::vector<double>& actual, double y0, double x, double rel = 1e-12)
{
    // The expectation comes from the closed form, not from stepping the recurrence as smoothedRamp
    // does, so the two helpers check the smoother in independent ways.
    std::vector<double> expected(actual.size());
    for (size_t i = 0; i < actual.size(); ++i)
        expected[i] = settling(y0, x, static_cast<int>(i));
    return matches(actual, expected, rel);
}

// ---------------------------------------------------------------------------------------
// Names, descriptions and ports

class InputOperatorTexts : public ::testing::Test {
protected:
    // The operators below take this object's address in their initialisers, so it has to stay
    // declared ahead of them. It is then built first and destroyed last.
    QMRenderEngineAttributes attributes;
    QMOpInput input{&attributes};
    QMOpMidiKeyIn keyIn{&attributes};
};

TEST_F(InputOperatorTexts, ClassesNameAndCountThemselves)
{
    struct Row {
        QMOperator* op;
        ClassFacts facts;
    };
    const Row rows[] = {
        {&input, {"QMOpInput", "Input", "Input audio signal from OS-routed sources.", 0xB3000C, 0, 1, 1, 4}},
        {&keyIn,
         {"QMOpMidiKeyIn", "Midi Key In",
          "A midi key-value to frequency value translator, with event velocity and percussive mode.", 0xB30004, 0, 2, 4,
          24}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.facts.className);
        expectClassFacts(*row.op, row.facts);
        expectFixedDefaultInputs(*row.op, row.facts.inputs, 2);
    }
}

TEST_F(InputOperatorTexts, PortsAreNamedExactly)
{
    struct Row {
        QMOperator* op;
        int32_t kind;
        int32_t index;
        const char* name;
    };
    const Row rows[] = {
        {&input, QMNetNode::kOutputPort, 0, "Signal from Input"},
        {&input, QMNetNode::kOutputPort, 1, "<none>"},
        {&input, QMNetNode::kOutputPort, -1, "<none>"},
        {&input, QMNetNode::kInputPort, 0, "<none>"},
        {&input, 3, 0, "<none>"},
        {&keyIn, QMNetNode::kOutputPort, 0, "Output Pitch in Hz"},
        {&keyIn, QMNetNode::kOutputPort, 1, "Output Midi Key Velocity"},
        {&keyIn, QMNetNode::kOutputPort, 2, "<none>"},
        {&keyIn, QMNetNode::kInputPort, 0, "<none>"},
        {&keyIn, 3, 1, "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.op->getClassName() << " kind " << row.kind << " index " << row.index);
        EXPECT_EQ(portName(*row.op, row.kind, row.index), row.name);
    }
}

TEST_F(InputOperatorTexts, ParametersAreDescribedExactly)
{
    struct Row {
        QMOperator* op;
        int32_t index;
        const char* name; // null: no parameter
        const char* description;
        QMParameterType type;
        // The two operators differ for a missing parameter: the audio input reports a start of -1
        // and the key input a start of 0, both with extent 0.
        int64_t integerStart;
        int64_t integerExtent;
        double realStart;
        double realExtent;
    };
    // The default engine has two input channels, so the input's range admits channel 0 only.
    const Row rows[] = {
        {&input, 0, "Input Channel", "The input channel from which signal originates.", kParameterInteger, 0, 1, 0.0,
         0.0},
        {&input, -1, nullptr, nullptr, kParameterNone, -1, 0, 0.0, 0.0},
        {&input, 1, nullptr, nullptr, kParameterNone, -1, 0, 0.0, 0.0},
        {&keyIn, 0, "Key Transposition", "The detuning transposition for this node, in key key increments.",
         kParameterInteger, -24, 48, 0.0, 0.0},
        {&keyIn, 1, "Percussive Mode", "Percussive mode enable, for decaying velocity.", kParameterBool, 0, 0, 0.0,
         0.0},
        {&keyIn, 2, "Velocity Decay Rate", "Percussive mode velocity decay factor.", kParameterReal, 0, 0, 0.0, 4.0},
        {&keyIn, 3, "Rest Velocity Ratio", "Rest velocity as ratio of initial velocity.", kParameterReal, 0, 0, 0.0,
         4.0},
        {&keyIn, -1, nullptr, nullptr, kParameterNone, 0, 0, 0.0, 0.0},
        {&keyIn, 4, nullptr, nullptr, kParameterNone, 0, 0, 0.0, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.op->getClassName() << " parameter " << row.index);
        // A missing parameter must yield null pointers for both texts, unlike a missing port, so
        // this case is tested on the pointer and not as a string.
        if (row.name == nullptr) {
            EXPECT_EQ(row.op->getParameterName(row.index), nullptr);
            EXPECT_EQ(row.op->getParameterDescription(row.index), nullptr);
        } else {
            EXPECT_STREQ(row.op->getParameterName(row.index), row.name);
            EXPECT_STREQ(row.op->getParameterDescription(row.index), row.description);
        }
        EXPECT_EQ(row.op->getParameterType(row.index), row.type);
        // Start and extent describe a half-open range. For the transposition, -24 with extent 48
        // admits -24 to 23, and the setter refuses 24.
        EXPECT_EQ(row.op->getIntegerRange(row.index).start, row.integerStart);
        EXPECT_EQ(row.op->getIntegerRange(row.index).extent, row.integerExtent);
        EXPECT_EQ(row.op->getRealRange(row.index).start, row.realStart);
        EXPECT_EQ(row.op->getRealRange(row.index).extent, row.realExtent);
        // None of these parameters has options, a reference value or input control, so the
        // remaining answers are the same in every row, including the rows without a parameter. The
        // -1.0 goes together with hasReferenceValue being false.
        EXPECT_EQ(row.op->getOptionCount(row.index), 0);
        EXPECT_EQ(row.op->getOptionName(row.index, 0), nullptr);
        EXPECT_FALSE(row.op->hasReferenceValue(row.index));
        EXPECT_EQ(row.op->getReferenceValue(row.index), -1.0);
        EXPECT_FALSE(row.op->isInputControllable(row.index));
    }
}

// ---------------------------------------------------------------------------------------
// Audio input

class AudioInput : public ::testing::Test {
protected:
    // Two input channels with distinct signals, and an output filled with a value the
    // operator never writes, so an unwritten sample shows.
    void SetUp() override
    {
        for (int i = 0; i < kBlock; ++i) {
            left[i] = 0.25 * std::sin(0.05 * i);
            right[i] = -0.5 + 0.001 * i;
        }
    }
    void render(QMOperator& op, int32_t inputCount, int32_t frames)
    {
        // The buffer is always a full block, even for shorter renders, so the samples past the
        // requested frames keep 99 and can be inspected. It is filled before its address is taken,
        // because assign may reallocate.
        out.assign(kBlock, 99.0);
        double* outs[1] = {out.data()};
        // With no inputs the operator gets a null pointer array as well as a count of 0, so it has
        // to look at the count before touching the array.
        op.process(inputCount, inputCount > 0 ? ins : nullptr, 1, outs, frames, nullptr);
    }

    QMRenderEngineAttributes attributes;
    double left[kBlock];
    double right[kBlock];
    double* ins[2] = {left, right};
    std::vector<double> out;
};

TEST_F(AudioInput, ChannelRangeFollowsTheEngineInputs)
{
    struct Row {
        int32_t channels;
        int64_t extent;
    };
    // Even with eight inputs the extent stays 1, so the setter takes channel 0 only. These tests
    // reach higher channels through a stored or applied block instead. Zero and negative counts
    // leave an empty range that refuses even channel 0.
    const Row rows[] = {{2, 1}, {1, 1}, {8, 1}, {0, 0}, {-3, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channels);
        attributes.setInputChannelCount(row.channels);
        QMOpInput op(&attributes);
        EXPECT_EQ(op.getIntegerRange(0).start, 0);
        EXPECT_EQ(op.getIntegerRange(0).extent, row.extent);
        // The getter answers 0 in every row, including those where the range is empty and setting
        // 0 is refused.
        EXPECT_EQ(op.getIntegerParameter(0), 0);
        EXPECT_EQ(op.setIntegerParameter(0, 0), row.extent > 0 ? kStatusDone : kStatusRefused);
        EXPECT_EQ(op.setIntegerParameter(0, 1), kStatusRefused);
    }
}

TEST_F(AudioInput, RefusedSettersLeaveTheBlockAlone)
{
    // A stored second channel, so that "unchanged" differs from the default.
    QMOpInput op(&attributes, storedOperator(kClassIdInput, int32Bytes({1})));
    ASSERT_EQ(op.getIntegerParameter(0), 1);
    // One snapshot serves all rows. Because it is compared after each call, a setter that answers
    // refused but still writes is caught under its own row name.
    const Bytes before = blockBytes(op);
    const double points[2] = {0.0, 1.0};
    const uint8_t data[1] = {1};
    struct Row {
        const char* name;
        std::function<int32_t()> call;
    };
    // Setting channel 1 is refused although the block already holds 1, because the setter checks
    // its range and does not compare with the current value.
    const Row rows[] = {
        {"channel 1 of two", [&] { return op.setIntegerParameter(0, 1); }},
        {"channel -1", [&] { return op.setIntegerParameter(0, -1); }},
        {"lowest int32", [&] { return op.setIntegerParameter(0, INT32_MIN); }},
        {"index 1", [&] { return op.setIntegerParameter(1, 0); }},
        {"index -1", [&] { return op.setIntegerParameter(-1, 0); }},
        {"real", [&] { return op.setRealParameter(0, 0.0); }},
        {"bool", [&] { return op.setBoolParameter(0, false); }},
        {"option", [&] { return op.setOptionParameter(0, 0); }},
        {"breakpoints", [&] { return op.setBreakpointParameter(0, 1, points); }},
        {"data", [&] { return op.setDataParameter(0, data, 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), kStatusRefused);
        EXPECT_EQ(blockBytes(op), before);
    }
    // Getters of another type, or for another index, answer false or 0 and do not convert the
    // stored channel, which is still 1 here.
    EXPECT_EQ(op.getRealParameter(0), 0.0);
    EXPECT_FALSE(op.getBoolParameter(0));
    EXPECT_EQ(op.getIntegerParameter(1), 0);
    // One accepted call at the end shows that the block can change, so the unchanged snapshots
    // above come from the refusals.
    EXPECT_EQ(op.setIntegerParameter(0, 0), kStatusDone);
    EXPECT_EQ(op.getIntegerParameter(0), 0);
}

TEST_F(AudioInput, StoredChannelIsFoldedIntoTheEngineInputs)
{
    // Folding with period hi - lo: into [0, 1] with two channels, [0, 2] with three.
    struct Row {
        int32_t channels;
        int32_t stored;
        int32_t channel;
    };
    // Values in range are kept, values above wrap up from the low end and values below wrap down
    // from the high end. With three channels 4 becomes 0 + 4 mod 2 = 0; with two channels -1
    // becomes 1 - 1 mod 1 = 1. A single channel leaves a period of 0, and the result must still be
    // 0.
    const Row rows[] = {
        {2, 0, 0}, {2, 1, 1}, {2, 5, 0}, {2, -1, 1}, {3, 2, 2}, {3, 3, 1}, {3, 4, 0}, {3, -1, 1}, {4, 3, 3}, {1, 7, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.channels << " channels, stored " << row.stored);
        attributes.setInputChannelCount(row.channels);
        QMOpInput op(&attributes, storedOperator(kClassIdInput, int32Bytes({row.stored})));
        EXPECT_EQ(op.getIntegerParameter(0), row.channel);
        QMOpInput applied(&attributes);
        const QMOpInput::Parameters stored = {row.stored};
        // Applying a block to an existing operator has to fold in the same way as constructing one
        // from stored data.
        applied.applyParameters(&stored);
        EXPECT_EQ(applied.getIntegerParameter(0), row.channel);
    }
}

TEST_F(AudioInput, CopiesTheSelectedChannelOverEveryFrame)
{
    // The channel is spelled out as bytes here, which pins the stored form: a 32-bit integer with
    // its least significant byte first.
    const Chunk second = storedOperator(kClassIdInput, {1, 0, 0, 0});
    QMOpInput first(&attributes);
    QMOpInput other(&attributes, second);
    for (int32_t frames : {1, 7, 64, 255, kBlock}) {
        SCOPED_TRACE(frames);
        render(first, 2, frames);
        // The vectors are compared for exact equality, since the operator copies samples without
        // scaling or smoothing them.
        EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + frames), std::vector<double>(left, left + frames));
        // At a full block there is no sample left behind the rendered ones, and this index would
        // lie outside the vector.
        if (frames < kBlock) {
            EXPECT_EQ(out[static_cast<size_t>(frames)], 99.0) << "no sample past the block is written";
        }
        render(other, 2, frames);
        EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + frames), std::vector<double>(right, right + frames));
    }
}

TEST_F(AudioInput, WithoutThatChannelTheOutputIsSilence)
{
    struct Row {
        const char* name;
        int32_t engineChannels; // when the operator is built
        int32_t storedChannel;
        int32_t renderedChannels; // handed to process
    };
    // The channel count handed to process may differ from the one the operator was built with, so
    // the selected channel has to be checked against the count of the current call, at both ends.
    const Row rows[] = {
        {"engine without inputs", 0, 0, 0},
        // Folding into no channels leaves -1; a later format with inputs must not read
        // before the first buffer.
        {"folded to -1, inputs appear later", 0, 1, 2},
        {"engine lost its second input", 2, 1, 1},
        {"no input handed over", 2, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        attributes.setInputChannelCount(row.engineChannels);
        QMOpInput op(&attributes, storedOperator(kClassIdInput, int32Bytes({row.storedChannel})));
        render(op, row.renderedChannels, kBlock);
        // The buffer held 99 before the call, so silence has to be written out; returning early
        // without touching the output would fail here.
        EXPECT_EQ(out, std::vector<double>(kBlock, 0.0));
    }
}

TEST_F(AudioInput, ReportsTheCopiedLevelToItsTaps)
{
    QMOpInput op(&attributes);
    // The reported level is a largest magnitude and cannot be negative, so a remaining -1 means
    // the tap was never called.
    double level = -1.0;
    // The level arrives as an address carried in an integer, and the tap copies the double while
    // the call is running. The lambda captures nothing, so its result has to travel through the
    // context pointer.
    auto tap = [](void* context, int64_t, uint64_t levelAddress, uint64_t) {
        *static_cast<double*>(context) = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
    };
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, tap, &level), kStatusDone);
    render(op, 2, kBlock);
    double peak = 0.0;
    for (double x : left)
        peak = std::max(peak, std::fabs(x));
    EXPECT_EQ(level, peak);
}

// ---------------------------------------------------------------------------------------
// MIDI key input

class MidiKeyIn : public ::testing::Test {
protected:
    // The operator is active before any test sends a note. Activation is also the point where the
    // render rate is turned into the block time that drives the percussive decay.
    void SetUp() override { op.setActive(true); }

    // One block into buffers filled with NaN, so an unwritten sample shows.
    void render(QMOpMidiKeyIn& subject, int frames = kBlock)
    {
        pitch.assign(static_cast<size_t>(frames), kNaN);
        velocity.assign(static_cast<size_t>(frames), kNaN);
        double* outs[2] = {pitch.data(), velocity.data()};
        subject.process(0, nullptr, 2, outs, frames, nullptr);
    }
    void render(int frames = kBlock) { render(op, frames); }

    // Renders until both outputs have settled on their targets.
    void settle(int blocks = 4)
    {
        for (int i = 0; i < blocks; ++i)
            render();
    }

    // A control value whose current value reads x once flushed.
    void setControl(double x)
    {
        control.writeValue(x);
        control.flush();
    }

    QMRenderEngineAttributes attributes;
    QMOpMidiKeyIn op{&attributes};
    QMControlValue control;
    std::vector<double> pitch;
    std::vector<double> velocity;
};

TEST_F(MidiKeyIn, KeysGiveEqualTemperedPitches)
{
    // Each note starts from rest: the first block ramps from 0 to the pitch and the second
    // settles on it.
    for (int key : {1, 21, 33, 45, 57, 60, 64, 69, 70, 81, 93, 100, 108, 127, 128}) {
        // Key 128 lies beyond the MIDI maximum of 127 and still gets its own pitch, so keys are
        // limited at the low end only.
        SCOPED_TRACE(key);
        // A fresh operator per key keeps every ramp starting at 0. A reused one would ramp from
        // the previous key's pitch, and its smoother would not be at rest.
        QMOpMidiKeyIn fresh(&attributes);
        fresh.setActive(true);
        fresh.noteEvent(key, 0.7);
        const double hz = singlePrecisionPitch(key);
        // This ties the single-precision formula to true equal temperament once, at 1e-6. The
        // sample comparisons then use the rounded value, because the exact pitch of most keys here
        // would miss their 1e-12 tolerance.
        EXPECT_TRUE(closeTo(hz, equalTempered(key), 1e-6));
        render(fresh);
        EXPECT_TRUE(matches(pitch, smoothedRamp(0.0, 0.0, hz, kBlock)));
        EXPECT_TRUE(matches(velocity, smoothedRamp(0.0, 0.0, 0.7, kBlock)));
        const double lastPitch = pitch.back();
        const double lastVelocity = velocity.back();
        render(fresh);
        EXPECT_TRUE(settlesTo(pitch, lastPitch, hz));
        EXPECT_TRUE(settlesTo(velocity, lastVelocity, 0.7));
        EXPECT_TRUE(closeTo(pitch.back(), equalTempered(key), 1e-6));
    }
}

TEST_F(MidiKeyIn, OctaveKeysAreExact)
{
    struct Row {
        int key;
        int32_t transposition;
        double hz;
    };
    // Transposition is added to the key before the conversion to a frequency, so key 57 raised by
    // 12 and key 93 lowered by 24 both land on 69 and give 440 Hz.
    const Row rows[] = {
        {69, 0, 440.0}, {81, 0, 880.0}, {57, 0, 220.0}, {57, 12, 440.0}, {93, -12, 880.0}, {105, -24, 880.0},
        {93, -24, 440.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << row.key << " transposed " << row.transposition);
        QMOpMidiKeyIn fresh(&attributes);
        fresh.setActive(true);
        ASSERT_EQ(fresh.setIntegerParameter(0, row.transposition), kStatusDone);
        fresh.noteEvent(row.key, 1.0);
        render(fresh);
        // A tolerance of 0 works because the exponents here are -1, 0 or 1, which a float holds
        // exactly, and the helper performs the same steps as the operator. The next block goes
        // through the closed form and needs the usual tolerance.
        EXPECT_TRUE(matches(pitch, smoothedRamp(0.0, 0.0, row.hz, kBlock), 0.0));
        const double last = pitch.back();
        render(fresh);
        EXPECT_TRUE(settlesTo(pitch, last, row.hz));
    }
}

TEST_F(MidiKeyIn, KeysBelowOneUseKeyOne)
{
    // 440 x 2^(-68/12), about 8.66 Hz.
    const double lowest = singlePrecisionPitch(1);
    EXPECT_TRUE(closeTo(lowest, equalTempered(1), 1e-6));
    EXPECT_NEAR(lowest, 8.66, 0.01);
    struct Row {
        int key;
        int32_t transposition;
    };
    // The lower limit applies to the sum of key and transposition, not to the key alone: 20 - 24 =
    // -4 is raised to 1, while 25 - 24 = 1 is just in range. With INT32_MIN the sum must not wrap
    // to a high key.
    const Row rows[] = {{0, 0}, {1, 0}, {-5, 0}, {20, -24}, {25, -24}, {INT32_MIN, -24}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << row.key << " transposed " << row.transposition);
        QMOpMidiKeyIn fresh(&attributes);
        fresh.setActive(true);
        ASSERT_EQ(fresh.setIntegerParameter(0, row.transposition), kStatusDone);
        fresh.noteEvent(row.key, 0.5);
        render(fresh);
        EXPECT_TRUE(matches(pitch, smoothedRamp(0.0, 0.0, lowest, kBlock)));
    }
    // The top of int32 plus a transposition must not wrap round to a low key; the pitch
    // is then far beyond any double, which the smoother holds back from the output.
    op.setIntegerParameter(0, 23);
    op.noteEvent(INT32_MAX, 0.5);
    render();
    for (double x : pitch)
        ASSERT_TRUE(std::isfinite(x));
    // A wrapped sum would be raised to key 1 and ramp towards 8.66 Hz. The tolerance of 0.5 covers
    // about 4.3 Hz around that, enough to include the point just below it where such a ramp ends
    // its block.
    EXPECT_FALSE(closeTo(pitch.back(), lowest, 0.5));
}

TEST_F(MidiKeyIn, PitchControlBendsAnOctaveEachWay)
{
    op.bindControl(&control);
    setControl(0.5);
    op.noteEvent(69, 0.9);
    settle();
    // 0.5 is stored as a scaled integer and reads back a hair below 0.5.
    const double neutral = 440.0 * std::pow(2.0, 2.0 * control.getCurrentValue() - 1.0);
    EXPECT_TRUE(closeTo(pitch.back(), neutral, 1e-12));
    EXPECT_TRUE(closeTo(neutral, 440.0, 1e-8));

    struct Step {
        double controlValue;
        double hz;
    };
    const Step steps[] = {{1.0, 880.0}, {0.0, 220.0}, {1.0, 880.0}};
    // Two starting points are tracked: from is the unsmoothed target on which the last block
    // ended, and y0 is the smoother's own state. The ramp begins at the former while the output
    // continues from the latter.
    double from = neutral;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.controlValue);
        setControl(step.controlValue);
        const double y0 = pitch.back();
        render();
        // Over one block the pitch ramps from the old bend to the new one.
        EXPECT_TRUE(matches(pitch, smoothedRamp(y0, from, step.hz, kBlock)));
        const double y1 = pitch.back();
        render();
        EXPECT_TRUE(settlesTo(pitch, y1, step.hz));
        from = step.hz;
    }
    // The bend never touches the velocity.
    EXPECT_TRUE(closeTo(velocity.back(), 0.9, 1e-12));
}

TEST_F(MidiKeyIn, NoteOffRampsBothOutputsToZero)
{
    op.noteEvent(81, 0.6);
    settle();
    op.noteEvent(81, 0.0);
    const double pitch0 = pitch.back();
    const double velocity0 = velocity.back();
    render();
    // A note off takes the pitch target to 0 as well as the velocity target. The ramp starts from
    // the old target of 880 and the smoother follows behind it.
    EXPECT_TRUE(matches(pitch, smoothedRamp(pitch0, 880.0, 0.0, kBlock)));
    EXPECT_TRUE(matches(velocity, smoothedRamp(velocity0, 0.6, 0.0, kBlock)));
    const double pitch1 = pitch.back();
    const double velocity1 = velocity.back();
    render();
    EXPECT_TRUE(settlesTo(pitch, pitch1, 0.0));
    EXPECT_TRUE(settlesTo(velocity, velocity1, 0.0));
    // A negative velocity is a note off as well.
    op.noteEvent(69, 0.5);
    settle();
    op.noteEvent(69, -1.0);
    settle(8);
    EXPECT_LT(pitch.back(), 1e-9);
    EXPECT_LT(velocity.back(), 1e-9);
}

TEST_F(MidiKeyIn, PercussiveVelocityDecaysTowardsItsRestLevel)
{
    struct Row {
        double sampleRate;
        double velocity;
        double decayRate;
        double restRatio;
    };
    // Among the cases, a decay rate of 0 holds the target at 0.3 + 1.5 x 0.3 = 0.75, a rest ratio
    // of 0 lets the velocity fall towards silence, and ratios above 1 put the rest level above the
    // note's own velocity.
    const Row rows[] = {
        {44100.0, 0.8, 2.0, 0.5},
        {48000.0, 1.0, 3.75, 0.0},
        {22050.0, 0.3, 0.0, 1.5},
        {96000.0, 0.55, 0.5, 3.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sampleRate << " Hz, decay " << row.decayRate);
        attributes.setRenderSampleRate(row.sampleRate);
        QMOpMidiKeyIn perc(&attributes);
        ASSERT_EQ(perc.setBoolParameter(1, true), kStatusDone);
        ASSERT_EQ(perc.setRealParameter(2, row.decayRate), kStatusDone);
        ASSERT_EQ(perc.setRealParameter(3, row.restRatio), kStatusDone);
        perc.setActive(true);
        perc.noteEvent(69, row.velocity);

        const double blockSeconds = 256.0 / row.sampleRate;
        const double rest = row.restRatio * row.velocity;
        double noteSeconds = 0.0;
        double before = 0.0;
        double y = 0.0;
        for (int block = 0; block < 40; ++block) {
            SCOPED_TRACE(block);
            // The note off falls in the middle of the decay. It must neither drop the velocity nor
            // restart the note time, so the expected values carry on as if it had not happened.
            if (block == 5)
                perc.noteEvent(69, 0.0); // changes nothing in percussive mode
            // The target is taken before the note time advances, so the first block heads for
            // velocity plus rest at time 0. One power is computed per block, and the samples
            // between come from the linear ramp.
            const double target = std::pow(kDecayBase, -(row.decayRate * noteSeconds)) * row.velocity + rest;
            noteSeconds += blockSeconds;
            render(perc);
            ASSERT_TRUE(matches(velocity, smoothedRamp(y, before, target, kBlock)));
            before = target;
            y = velocity.back();
        }
        // After 40 blocks the decay has brought the velocity that far towards rest.
        const double expected = std::exp(-row.decayRate * 39 * blockSeconds) * row.velocity + rest;
        EXPECT_TRUE(closeTo(before, expected, 1e-6));
    }
}

TEST_F(MidiKeyIn, PercussiveFirstBlockReachesNotePlusRestVelocity)
{
    // Velocity 0.8, rest ratio 0.5: the first block ramps towards 1.2 and the following
    // ones fall towards 0.4.
    op.setBoolParameter(1, true);
    op.setRealParameter(2, 2.0);
    op.setRealParameter(3, 0.5);
    op.noteEvent(69, 0.8);
    render();
    EXPECT_TRUE(matches(velocity, smoothedRamp(0.0, 0.0, 1.2, kBlock)));
    // The smoother still climbs through the second block; from then on every block ends
    // lower, and after about 2.3 s the velocity is close to its rest level.
    render();
    double previous = velocity.back();
    for (int block = 0; block < 400; ++block) {
        render();
        ASSERT_LT(velocity.back(), previous) << block;
        // The exponential part shrinks but stays positive, so the output approaches the rest level
        // of 0.4 from above and must not reach it within this loop.
        ASSERT_GT(velocity.back(), 0.4) << block;
        previous = velocity.back();
    }
    // At about 2.33 s the decaying part is 0.8 x e^-4.66, roughly 0.0076, so the velocity stands
    // near 0.408.
    EXPECT_LT(previous, 0.42);
}

TEST_F(MidiKeyIn, PercussivePitchIsHeldUnbentThroughNoteOff)
{
    op.bindControl(&control);
    // A control value of 1 would double the pitch to 1760 Hz if percussive mode applied the bend,
    // so a leak is easy to tell from the expected 880.
    setControl(1.0);
    op.setBoolParameter(1, true);
    op.noteEvent(81, 1.0);
    render();
    // Every sample of the block is the pitch itself, from the first one: no ramp, no bend.
    EXPECT_TRUE(settlesTo(pitch, 0.0, 880.0));
    double y = pitch.back();
    op.noteEvent(81, 0.0);
    for (int block = 0; block < 3; ++block) {
        // The control moves between its two ends on every block while the note is already off, and
        // neither change may shift the held pitch.
        setControl(block % 2 == 0 ? 0.0 : 1.0);
        render();
        EXPECT_TRUE(settlesTo(pitch, y, 880.0));
        y = pitch.back();
    }
}

TEST_F(MidiKeyIn, EverySampleIsWrittenWhateverTheBlockLength)
{
    op.bindControl(&control);
    setControl(0.75);
    op.noteEvent(60, 0.4);
    // The mode is switched while the note is sounding, so the percussive pass also covers a note
    // that began in the normal mode.
    for (bool percussive : {false, true}) {
        op.setBoolParameter(1, percussive);
        for (int frames : {1, 3, 17, 100, 255, kBlock}) {
            SCOPED_TRACE(testing::Message() << (percussive ? "percussive, " : "") << frames << " frames");
            render(frames);
            for (int i = 0; i < frames; ++i) {
                ASSERT_TRUE(std::isfinite(pitch[static_cast<size_t>(i)])) << i;
                ASSERT_TRUE(std::isfinite(velocity[static_cast<size_t>(i)])) << i;
            }
        }
    }
}

TEST_F(MidiKeyIn, ShortBlockRampsOverItsOwnLength)
{
    op.noteEvent(69, 0.5);
    render(10);
    // The ramp step depends on the frames requested, here 44 Hz per sample, and not on a fixed
    // block size. Otherwise a short block would stop well below the note and the next one would
    // jump.
    EXPECT_TRUE(matches(pitch, smoothedRamp(0.0, 0.0, 440.0, 10)));
    EXPECT_TRUE(matches(velocity, smoothedRamp(0.0, 0.0, 0.5, 10)));
}

TEST_F(MidiKeyIn, TranspositionRangeAndFolding)
{
    // The setter's range excludes its upper end, whereas a stored 24 is kept by the folding below.
    // A transposition of 24 can therefore be loaded but not set.
    EXPECT_EQ(op.setIntegerParameter(0, 24), kStatusRefused);
    EXPECT_EQ(op.setIntegerParameter(0, -25), kStatusRefused);
    EXPECT_EQ(op.setIntegerParameter(0, -24), kStatusDone);
    EXPECT_EQ(op.getIntegerParameter(0), -24);
    EXPECT_EQ(op.setIntegerParameter(0, 23), kStatusDone);
    EXPECT_EQ(op.getIntegerParameter(0), 23);

    // Stored blocks are folded with period 48 into [-24, 24] and both ratios with period
    // 4 into [0, 4]; NaN becomes 0 and an infinity 4.
    struct Row {
        const char* name;
        int32_t transposition;
        double decay;
        double ratio;
        int32_t foldedTransposition;
        double foldedDecay;
        double foldedRatio;
    };
    // Traced through: 30 lies 54 above -24, and 54 mod 48 = 6 gives -18. From below, -25 lies 1
    // under -24 and becomes 24 - 1 = 23. For the ratios, -9 becomes 4 - 9 mod 4 = 3, and -4
    // becomes 4 - 0 = 4.
    const Row rows[] = {
        {"in range", -7, 1.5, 0.25, -7, 1.5, 0.25},
        {"upper ends kept", 24, 4.0, 4.0, 24, 4.0, 4.0},
        {"above", 30, 5.0, 6.5, -18, 1.0, 2.5},
        {"below", -25, -1.0, -0.5, 23, 3.0, 3.5},
        {"far below", -100, -9.0, -4.0, -4, 3.0, 4.0},
        {"not numbers", INT32_MIN, kNaN, kInf, -24, 0.0, 4.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpMidiKeyIn stored(&attributes,
                             storedOperator(kClassIdMidiKeyIn, keyBlock(row.decay, row.ratio, row.transposition, 1)));
        EXPECT_EQ(stored.getIntegerParameter(0), row.foldedTransposition);
        EXPECT_EQ(stored.getRealParameter(2), row.foldedDecay);
        EXPECT_EQ(stored.getRealParameter(3), row.foldedRatio);
        EXPECT_TRUE(stored.getBoolParameter(1));
    }
}

TEST_F(MidiKeyIn, TypedSettersAndGetters)
{
    ASSERT_EQ(op.setIntegerParameter(0, 5), kStatusDone);
    ASSERT_EQ(op.setBoolParameter(1, true), kStatusDone);
    ASSERT_EQ(op.setRealParameter(2, 1.0), kStatusDone);
    ASSERT_EQ(op.setRealParameter(3, 2.0), kStatusDone);
    // Comparing with the hand-laid bytes checks every field's offset, that true is stored as 1,
    // and that the setters leave the reserved bytes at 0.
    EXPECT_EQ(blockBytes(op), keyBlock(1.0, 2.0, 5, 1));
    EXPECT_EQ(op.getIntegerParameter(0), 5);
    EXPECT_TRUE(op.getBoolParameter(1));
    EXPECT_EQ(op.getRealParameter(2), 1.0);
    EXPECT_EQ(op.getRealParameter(3), 2.0);

    // Getters of another type answer neutral values.
    for (int32_t index : {-1, 0, 1, 2, 3, 4}) {
        SCOPED_TRACE(index);
        if (index != 0) {
            EXPECT_EQ(op.getIntegerParameter(index), 0);
        }
        if (index != 1) {
            EXPECT_FALSE(op.getBoolParameter(index));
        }
        if (index != 2 && index != 3) {
            EXPECT_EQ(op.getRealParameter(index), 0.0);
        }
        EXPECT_EQ(op.getOptionParameter(index), 0);
    }

    const Bytes before = blockBytes(op);
    const double points[2] = {0.0, 1.0};
    const uint8_t data[1] = {1};
    struct Row {
        const char* name;
        std::function<int32_t()> call;
    };
    // The limits are strict: 4.0 is refused, and even -1e-300 counts as below 0. Setters refuse
    // out-of-range values and do not fold them, unlike the loading of stored blocks.
    const Row refused[] = {
        {"transposition 24", [&] { return op.setIntegerParameter(0, 24); }},
        {"transposition -25", [&] { return op.setIntegerParameter(0, -25); }},
        {"transposition INT32_MAX", [&] { return op.setIntegerParameter(0, INT32_MAX); }},
        {"integer on the bool", [&] { return op.setIntegerParameter(1, 0); }},
        {"integer on a real", [&] { return op.setIntegerParameter(2, 0); }},
        {"integer index 4", [&] { return op.setIntegerParameter(4, 0); }},
        {"decay 4.0", [&] { return op.setRealParameter(2, 4.0); }},
        {"ratio 4.0", [&] { return op.setRealParameter(3, 4.0); }},
        {"decay below 0", [&] { return op.setRealParameter(2, -1e-300); }},
        {"decay NaN", [&] { return op.setRealParameter(2, kNaN); }},
        {"ratio infinite", [&] { return op.setRealParameter(3, kInf); }},
        {"real on the integer", [&] { return op.setRealParameter(0, 1.0); }},
        {"real on the bool", [&] { return op.setRealParameter(1, 1.0); }},
        {"real index -1", [&] { return op.setRealParameter(-1, 1.0); }},
        {"bool on the integer", [&] { return op.setBoolParameter(0, false); }},
        {"bool on a real", [&] { return op.setBoolParameter(2, false); }},
        {"bool index 4", [&] { return op.setBoolParameter(4, false); }},
        {"option", [&] { return op.setOptionParameter(0, 0); }},
        {"breakpoints", [&] { return op.setBreakpointParameter(0, 1, points); }},
        {"data", [&] { return op.setDataParameter(0, data, 1); }},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), kStatusRefused);
        EXPECT_EQ(blockBytes(op), before);
    }

    // These calls build on one another. Together they replace all four values, and the block
    // comparison after the loop checks the combined result.
    const Row accepted[] = {
        {"decay 0", [&] { return op.setRealParameter(2, 0.0); }},
        {"ratio just below 4", [&] { return op.setRealParameter(3, 3.9999999999); }},
        {"percussive off", [&] { return op.setBoolParameter(1, false); }},
        {"transposition -24", [&] { return op.setIntegerParameter(0, -24); }},
    };
    for (const Row& row : accepted) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), kStatusDone);
    }
    EXPECT_EQ(blockBytes(op), keyBlock(0.0, 3.9999999999, -24, 0));
}

TEST_F(MidiKeyIn, RestVelocityFollowsTheRatioAndTheLatestNote)
{
    // The rest level is recomputed from the latest note velocity whenever the parameters
    // change, and that velocity survives a reset.
    op.setBoolParameter(1, true);
    op.noteEvent(69, 0.6);
    render();
    op.reset();
    ASSERT_EQ(op.setRealParameter(3, 0.5), kStatusDone);
    // The smoother's state comes from the block rendered before the reset. Reset does not clear
    // it, so the output moves on from here although the ramp itself starts again at 0.
    const double y0 = velocity.back();
    render();
    // Reset cleared the previous velocity and the note time: the ramp starts at 0 and
    // heads for e^0 x 0.6 + 0.6 x 0.5.
    EXPECT_TRUE(matches(velocity, smoothedRamp(y0, 0.0, 0.6 + 0.6 * 0.5, kBlock)));
}

TEST_F(MidiKeyIn, ResetClearsTheNoteButKeepsTheSmoothers)
{
    op.noteEvent(69, 0.9);
    settle();
    const double pitch0 = pitch.back();
    const double velocity0 = velocity.back();
    op.reset();
    render();
    // Both targets are 0 from the block's start; the smoothers glide down from where they were.
    EXPECT_TRUE(settlesTo(pitch, pitch0, 0.0));
    EXPECT_TRUE(settlesTo(velocity, velocity0, 0.0));

    op.noteEvent(69, 0.9);
    settle();
    const double pitch1 = pitch.back();
    // Deactivating clears the targets as a reset does, and process still writes its outputs while
    // inactive, so the pitch glides down and does not break off.
    op.setActive(false);
    EXPECT_FALSE(op.isActive());
    render();
    EXPECT_TRUE(settlesTo(pitch, pitch1, 0.0));
}

TEST_F(MidiKeyIn, CopiesHaveTheirOwnSmoothersAndTheSameControl)
{
    op.bindControl(&control);
    setControl(1.0);
    // Key 57 raised by 12 is 69, or 440 Hz, and the control at 1 doubles that to the 880 Hz
    // expected below.
    op.setIntegerParameter(0, 12);
    op.noteEvent(57, 0.5);
    settle();
    ASSERT_TRUE(closeTo(pitch.back(), 880.0, 1e-12));

    // The caller owns the clone, so it goes straight into a unique_ptr.
    std::unique_ptr<QMOpMidiKeyIn> copy(op.clone());
    EXPECT_NE(copy->getId(), op.getId());
    EXPECT_EQ(blockBytes(*copy), blockBytes(op));
    // Same note and bend; the copy's smoothers start at rest.
    render(*copy);
    // The target is 880 from the first sample, with no ramp from 0, so the copy has taken over the
    // previous target along with the note. Only the smoother state starts afresh.
    EXPECT_TRUE(settlesTo(pitch, 0.0, 880.0));
    EXPECT_TRUE(settlesTo(velocity, 0.0, 0.5));
    // Its record reads the same control value.
    setControl(0.0);
    const double y0 = pitch.back();
    render(*copy);
    EXPECT_TRUE(matches(pitch, smoothedRamp(y0, 880.0, 220.0, kBlock)));
}

TEST_F(MidiKeyIn, BlockTimeComesFromTheRenderRateOnActivation)
{
    // Constructed at 44100 Hz but activated at 11025 Hz: each block is four times as long
    // as at 44100 Hz.
    attributes.setRenderSampleRate(11025.0);
    QMOpMidiKeyIn perc(&attributes);
    perc.setActive(true);
    perc.setBoolParameter(1, true);
    perc.setRealParameter(2, 1.0);
    perc.noteEvent(69, 1.0);
    render(perc);
    const double y0 = velocity.back();
    render(perc);
    // The second block is at time 256 / 11025, about 0.0232 s, which puts its target near 0.977.
    // At 44100 Hz it would be about 0.994, so a stale rate would show.
    const double target = std::pow(kDecayBase, -(1.0 * (256.0 / 11025.0)));
    EXPECT_TRUE(matches(velocity, smoothedRamp(y0, 1.0, target, kBlock)));

    // A render rate that is no positive number stops the decay rather than making it NaN.
    for (double rate : {0.0, -44100.0, kNaN, kInf}) {
        SCOPED_TRACE(rate);
        attributes.setRenderSampleRate(rate);
        // Activating an operator that is already active must read the render rate again, as the
        // loop never deactivates it between rates.
        perc.setActive(true);
        perc.noteEvent(69, 1.0);
        for (int block = 0; block < 3; ++block) {
            render(perc);
            for (double v : velocity)
                ASSERT_TRUE(std::isfinite(v));
        }
        // With the note time standing still the factor stays at 1. The rest ratio is still its
        // default of 0, so the velocity settles on the note's own 1.0.
        EXPECT_TRUE(closeTo(velocity.back(), 1.0, 1e-9));
    }
}

TEST_F(MidiKeyIn, ReportsItsLevelsToItsTaps)
{
    double levels[2] = {-1.0, -1.0};
    auto tap = [](void* context, int64_t, uint64_t levelAddress, uint64_t) {
        *static_cast<double*>(context) = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
    };
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 0, tap, &levels[0]), kStatusDone);
    ASSERT_EQ(op.addLevelListener(QMNetNode::kOutputPort, 1, tap, &levels[1]), kStatusDone);
    op.noteEvent(69, 0.5);
    render();
    // Both outputs climb from rest through the whole block, so the last sample is also the largest
    // one and can stand for the reported level.
    EXPECT_EQ(levels[0], pitch.back());
    EXPECT_EQ(levels[1], velocity.back());
}

// ---------------------------------------------------------------------------------------
// Chunks

TEST_F(MidiKeyIn, StoredBlockIsReadOnlyFromCurrentVersions)
{
    // The reserved bytes are given non-zero values, so a block that is rebuilt field by field
    // would differ from one taken over whole.
    const Bytes stored = keyBlock(1.5, 0.25, -7, 1, {0xAA, 0xBB, 0xCC});
    const Bytes zero(24, 0);
    struct Row {
        const char* name;
        Chunk version; // empty: none
        bool applied;
    };
    // Minor counts as 1000 and the third number as 100, so 0.9.2 and 0.8.12 both make 9200 and are
    // rejected, while 0.9.3 makes 9300 and passes. The fourth number adds nothing. Fewer than
    // three numbers is treated like a missing version, and the block is applied.
    const Row rows[] = {
        {"no version", Chunk(), true},
        {"1.4.0.0", dataChunk(kVer, int32Bytes({1, 4, 0, 0})), true},
        {"0.9.3", dataChunk(kVer, int32Bytes({0, 9, 3, 0})), true},
        {"0.9.2.99 is 9200", dataChunk(kVer, int32Bytes({0, 9, 2, 99})), false},
        {"0.8.12 is 9200", dataChunk(kVer, int32Bytes({0, 8, 12, 0})), false},
        {"0.0.0", dataChunk(kVer, int32Bytes({0, 0, 0, 0})), false},
        {"negative major", dataChunk(kVer, int32Bytes({-1, 99, 99, 0})), false},
        {"largest major does not overflow", dataChunk(kVer, int32Bytes({INT32_MAX, INT32_MAX, INT32_MAX, 0})), true},
        {"three numbers suffice", dataChunk(kVer, int32Bytes({0, 9, 2})), false},
        {"truncated version counts as none", dataChunk(kVer, int32Bytes({0, 9})), true},
        {"empty version counts as none", dataChunk(kVer, {}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpMidiKeyIn loaded(&attributes, storedOperator(kClassIdMidiKeyIn, stored, row.version));
        // A block with a rejected version is ignored, not treated as an error: the operator keeps
        // its all-zero defaults and still has both output ports.
        EXPECT_EQ(blockBytes(loaded), row.applied ? stored : zero);
        EXPECT_EQ(loaded.getPortCount(QMNetNode::kOutputPort), 2);
    }
}

TEST_F(MidiKeyIn, ShortAndLongStoredBlocks)
{
    const Bytes full = keyBlock(1.5, 0.25, -7, 1);
    struct Row {
        const char* name;
        Bytes attr;
        Bytes block;
    };
    Bytes longer = full;
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    // Fields beyond the end of a short block read as zero, and bytes beyond the 24 known ones are
    // dropped. Cutting at 20 bytes keeps the transposition but loses the percussive byte that
    // follows it.
    const Row rows[] = {
        {"empty", {}, Bytes(24, 0)},
        {"decay only", Bytes(full.begin(), full.begin() + 8), keyBlock(1.5, 0.0, 0, 0)},
        {"up to the transposition", Bytes(full.begin(), full.begin() + 20), keyBlock(1.5, 0.25, -7, 0)},
        {"longer", longer, full},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMOpMidiKeyIn loaded(&attributes, storedOperator(kClassIdMidiKeyIn, row.attr));
        EXPECT_EQ(blockBytes(loaded), row.block);
    }
}

class InputOperatorChunks : public OperatorChunksTest<> {
protected:
    void SetUp() override
    {
        // Both classes are registered before each test, because the prototype lookup by class id
        // can only find what has been registered.
        registerClass<QMOpMidiKeyIn>(kClassIdMidiKeyIn);
        registerClass<QMOpInput>(kClassIdInput);
    }
};

TEST_F(InputOperatorChunks, PrototypesAreTheDefaultOperators)
{
    for (int32_t classId : {kClassIdMidiKeyIn, kClassIdInput}) {
        SCOPED_TRACE(classId);
        QMOperator* prototype = attributes.findPrototype(classId);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->getTypeId(), classId);
        // A default operator's block is all zeros over its full size, which is 4 bytes for the
        // audio input and 24 for the key input.
        EXPECT_EQ(blockBytes(*prototype), Bytes(static_cast<size_t>(prototype->getParameterBlockSize()), 0));
    }
}

TEST_F(InputOperatorChunks, MidiKeyInRoundTrips)
{
    QMOpMidiKeyIn op(&attributes);
    roundTrip(op);
    // After the round trip at defaults, every parameter gets a non-default value, so a field lost
    // on the way cannot pass as a zero. The two reals are exact in binary and compare without
    // rounding.
    ASSERT_EQ(op.setIntegerParameter(0, -13), kStatusDone);
    ASSERT_EQ(op.setBoolParameter(1, true), kStatusDone);
    ASSERT_EQ(op.setRealParameter(2, 3.25), kStatusDone);
    ASSERT_EQ(op.setRealParameter(3, 0.125), kStatusDone);
    roundTrip(op);
    // Reserved bytes of a stored block travel unchanged.
    QMOpMidiKeyIn stored(&attributes, storedOperator(kClassIdMidiKeyIn, keyBlock(0.5, 1.0, 3, 1, {1, 2, 3})));
    roundTrip(stored);
}

TEST_F(InputOperatorChunks, InputRoundTrips)
{
    QMOpInput op(&attributes);
    roundTrip(op);
    QMOpInput second(&attributes, storedOperator(kClassIdInput, int32Bytes({1})));
    ASSERT_EQ(second.getIntegerParameter(0), 1);
    roundTrip(second);
    // The clone keeps the stored channel 1, a value the setter would refuse, and gets an id of its
    // own.
    const std::unique_ptr<QMOpInput> copy(second.clone());
    EXPECT_EQ(copy->getIntegerParameter(0), 1);
    EXPECT_NE(copy->getId(), second.getId());
}

// ---------------------------------------------------------------------------------------
// Real time

TEST(InputOperatorsRealTime, AudioThreadOperationsNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    QMRenderEngineAttributes attributes;
    QMOpInput input(&attributes);
    QMOpMidiKeyIn keyIn(&attributes);
    QMControlValue control;
    double in0[kBlock] = {};
    double in1[kBlock] = {};
    double out0[kBlock];
    double out1[kBlock];
    double* ins[2] = {in0, in1};
    double* outs[2] = {out0, out1};
    const QMOpInput::Parameters inputBlock = {1};
    // The members follow the order of the stored block: decay rate, rest ratio, transposition,
    // percussive flag, reserved bytes.
    QMOpMidiKeyIn::Parameters keyBlockValues = {2.0, 0.5, 7, 1, {0, 0, 0}};

    // Counting starts after the operators, the control and the buffers exist, since building them
    // may use the heap. Keep assertions out of the counted stretch, because their own allocations
    // would be included.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    input.setActive(true);
    input.applyParameters(&inputBlock);
    input.setIntegerParameter(0, 0);
    input.process(2, ins, 1, outs, kBlock, nullptr);
    input.reset();

    keyIn.setActive(true);
    keyIn.bindControl(&control);
    keyIn.applyParameters(&keyBlockValues);
    // A null block is a permitted argument, and that path has to stay free of allocations too.
    keyIn.applyParameters(nullptr);
    keyIn.setIntegerParameter(0, -3);
    keyIn.setRealParameter(2, 1.5);
    keyIn.setRealParameter(3, 0.25);
    keyIn.setBoolParameter(1, false);
    keyIn.noteEvent(60, 0.8);
    keyIn.process(0, nullptr, 2, outs, kBlock, nullptr);
    keyIn.setBoolParameter(1, true);
    // The second render runs in percussive mode with a partial block, so both velocity paths and a
    // block shorter than kBlock are counted.
    keyIn.process(0, nullptr, 2, outs, 100, nullptr);
    keyIn.noteEvent(60, 0.0);
    keyIn.release();
    keyIn.reset();
    keyIn.setActive(false);
    // Counting ends before the expectation is evaluated, so that nothing the test framework
    // allocates is added to the total.
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
}

} // namespace
