// The sampler operator: its names, ports and parameter table, the capacity's folding and
// the record length it gives, activation and reset, recording under the trigger and its
// lock, looping with start, length and rate from the inputs, stored chunks, copies, and
// the promise that the audio-thread calls never touch the heap. The hand-over of the
// buffer between threads is in OperatorHandOverConcurrencyTest.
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
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpSampler.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using namespace velmora_test;

namespace {

// Checks a sampler that writes its signal input to a buffer once a trigger input rises and
// otherwise plays the recording as a loop. The buffer is made on activation from the capacity and
// the render rate, so a test that needs its own buffer size sets the capacity first. A typical
// test fills the input blocks through the rig, renders with the trigger high, renders again with
// it low to end the recording, and compares the output with a counting signal whose samples tell
// their own position. Recorded length, lock, looper and limits are read from the operator between
// blocks.
constexpr int kFrames = 256;
constexpr int kMaxFrames = 512;

// The samples a recording may hold: (capacity + 1) seconds rounded up, at least 256.
int32_t expectedRecordLength(double capacity, double rate)
{
    // At 1000 Hz a capacity of 0.25 gives ceil(1.25 * 1000) = 1250 samples. At 100 Hz the same
    // capacity would give 125, so the floor of 256 applies.
    return static_cast<int32_t>(std::max(256.0, std::ceil((capacity + 1.0) * rate)));
}

// A sampler with its five input blocks and its output, as a voice hands them over. Every
// block starts with the output full of NaN, so a sample the operator leaves unwritten
// shows.
struct Rig : OperatorRig<QMOpSampler, QMOpSampler::kInputCount, 1, kMaxFrames> {
    using OperatorRig::OperatorRig;

    // The signal input counts on from `first`, so every recorded sample is recognisable.
    void countSignal(double first)
    {
        // Fills the whole array whatever the block size. The count does not move on by itself:
        // rendering three times without another call feeds the same numbers three times.
        for (int i = 0; i < kMaxFrames; ++i)
            inputs[QMOpSampler::kSignalInput][i] = first + i;
    }
};

// ---------------------------------------------------------------------------------------
// Names, ports and the parameter table

TEST(SamplerNames, ClassAnswersItsNamesAndCounts)
{
    QMRenderEngineAttributes attributes;
    QMOpSampler op(&attributes);
    expectClassFacts(op,
                     {"QMOpSampler", "Sampler", "A signal sampler of variant time duration.", 0xB30011, 5, 1, 1, 8});
    // Both getters must lead to the same storage and not to equal copies, hence the comparison of
    // addresses.
    EXPECT_EQ(static_cast<const void*>(op.getParameterBlock()), static_cast<const void*>(&op.getParameters()));
    expectFixedDefaultInputs(op, 5, 6);
    EXPECT_EQ(op.getInUse(), 0) << "a new sampler is inactive";
}

TEST(SamplerNames, PortNamesAndControllableInputs)
{
    struct Row {
        int32_t kind;
        int32_t index;
        const char* name; // null: an empty pointer
        bool controllable;
    };
    // The playback rate is the one input that is not controllable. Outputs and unknown kinds are
    // listed for their names, since the controllable check below runs for inputs alone.
    const Row rows[] = {
        {1, 0, "Input Signal", true},
        {1, 1, "Input Record Trigger", true},
        {1, 2, "Input Loop Start Offset", true},
        {1, 3, "Input Loop Duration", true},
        {1, 4, "Input Playback Rate", false},
        {1, 5, nullptr, false},
        {1, -1, nullptr, false},
        {2, 0, "Output Signal", false},
        {2, 1, nullptr, false},
        {3, 0, nullptr, false},
    };
    QMRenderEngineAttributes attributes;
    QMOpSampler op(&attributes);
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + ", index " + std::to_string(row.index));
        EXPECT_EQ(nameOf(op.getPortName(row.kind, row.index)), row.name != nullptr ? row.name : "<null>");
        if (row.kind == 1) {
            EXPECT_EQ(op.isInputControllable(row.index), row.controllable);
        }
    }
}

TEST(SamplerNames, ParameterTableIsExact)
{
    QMRenderEngineAttributes attributes;
    QMOpSampler op(&attributes);
    EXPECT_STREQ(op.getParameterName(0), "Sampler time capacity");
    EXPECT_STREQ(op.getParameterDescription(0), "Time capacity of sampler, in seconds at default sample rate.");
    EXPECT_EQ(op.getParameterType(0), kParameterReal);
    // Start and extent together describe the range from 0.25 to 10.0. The extent of 9.75 is also
    // the period by which stored capacities fold.
    EXPECT_EQ(op.getRealRange(0).start, 0.25);
    EXPECT_EQ(op.getRealRange(0).extent, 9.75);
    EXPECT_EQ(op.getRealParameter(0), 2.0);
    EXPECT_EQ(op.getOptionCount(0), 0);
    EXPECT_FALSE(op.hasReferenceValue(0));
    for (int32_t index : {-1, 1, 7}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.getParameterName(index), nullptr);
        EXPECT_EQ(op.getParameterDescription(index), nullptr);
        EXPECT_EQ(op.getParameterType(index), kParameterNone);
        EXPECT_EQ(op.getRealRange(index).start, 0.0);
        EXPECT_EQ(op.getRealRange(index).extent, 0.0);
        EXPECT_EQ(op.getRealParameter(index), 0.0);
        EXPECT_EQ(op.getOptionCount(index), 0);
    }
    // Parameter 0 is a real one, so asking for it as an integer or a boolean gives a neutral
    // answer and not a converted 2.0.
    EXPECT_EQ(op.getIntegerParameter(0), 0);
    EXPECT_FALSE(op.getBoolParameter(0));
}

// ---------------------------------------------------------------------------------------
// Setters and the capacity

TEST(SamplerParameters, RealSetterChecksTheRange)
{
    struct Row {
        const char* name;
        int32_t index;
        double value;
        bool accepted;
    };
    // The setter takes 0.25 but not 10.0, so its range is half open. A stored capacity of exactly
    // 10.0 is kept, as the folding test shows, so the two ways in differ at the upper end.
    const Row rows[] = {
        {"range start", 0, 0.25, true},
        {"inside", 0, 9.99, true},
        {"upper end", 0, 10.0, false},
        {"below the start", 0, 0.2499, false},
        {"NaN", 0, kNaN, false},
        {"infinity", 0, std::numeric_limits<double>::infinity(), false},
        {"no such index", 1, 2.0, false},
        {"negative index", -1, 2.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(1000.0);
        // Active, so that a refused value can also be seen to leave the limit of the running
        // buffer alone.
        rig.op->setActive(true);
        const Bytes before = blockBytes(*rig.op);
        const int32_t maxBefore = rig.op->getMaxRecordLength();
        const int32_t status = rig.op->setRealParameter(row.index, row.value);
        if (row.accepted) {
            EXPECT_EQ(status, kStatusDone);
            EXPECT_EQ(rig.op->getRealParameter(0), row.value);
        } else {
            EXPECT_EQ(status, kStatusRefused);
            EXPECT_EQ(blockBytes(*rig.op), before);
            EXPECT_EQ(rig.op->getMaxRecordLength(), maxBefore);
        }
    }
}

TEST(SamplerParameters, OtherSettersRefuseAndChangeNothing)
{
    QMRenderEngineAttributes attributes;
    QMOpSampler op(&attributes);
    // A value other than the default 2.0, so that a setter which refused but put the default back
    // would be noticed.
    ASSERT_EQ(op.setRealParameter(0, 3.5), kStatusDone);
    const Bytes before = blockBytes(op);
    const double points[4] = {0.0, 0.0, 1.0, 1.0};
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(op.setIntegerParameter(index, 3), kStatusRefused);
        EXPECT_EQ(op.setOptionParameter(index, 0), kStatusRefused);
        EXPECT_EQ(op.setBoolParameter(index, true), kStatusRefused);
        EXPECT_EQ(op.setBreakpointParameter(index, 2, points), kStatusRefused);
        EXPECT_EQ(op.setDataParameter(index, data, 8), kStatusRefused);
    }
    EXPECT_EQ(blockBytes(op), before);
    EXPECT_EQ(op.getRealParameter(0), 3.5);
}

TEST(SamplerParameters, StoredCapacityFoldsAndSetsTheRecordLength)
{
    struct Row {
        double stored;
        double capacity; // folded periodically into [0.25, 10.0], period 9.75
    };
    // A value outside the range moves by whole periods of 9.75: 12.0 - 9.75 = 2.25, 0.0 + 9.75 =
    // 9.75 and -1.0 + 9.75 = 8.75. Nothing is clamped to the nearer end.
    const Row rows[] = {{2.0, 2.0}, {0.25, 0.25}, {10.0, 10.0}, {12.0, 2.25}, {0.0, 9.75}, {-1.0, 8.75}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        Rig rig(8000.0);
        const QMOpSampler::Parameters stored = {row.stored};
        rig.op->applyParameters(&stored);
        EXPECT_NEAR(rig.op->getRealParameter(0), row.capacity, 1e-12);
        // Uses the capacity the operator reports, not the one in the row. The length is rounded
        // up, so a folded 2.25 that came out one bit high could give 26001 samples instead of
        // 26000.
        EXPECT_EQ(rig.op->getMaxRecordLength(), expectedRecordLength(rig.op->getRealParameter(0), 8000.0));
    }
}

TEST(SamplerParameters, RecordLengthHasAFloorOfOneBlock)
{
    EXPECT_EQ(QMOpSampler::recordLengthFor(0.25, 100.0), 256);
    EXPECT_EQ(QMOpSampler::recordLengthFor(2.0, 44100.0), 132300);
    // The product is close to the whole number 484659, where a rounding error decides whether ceil
    // adds one, so the expected length is computed and not written out.
    EXPECT_EQ(QMOpSampler::recordLengthFor(9.99, 44100.0), expectedRecordLength(9.99, 44100.0));
    // A rate that is no positive number counts as 44100 Hz.
    EXPECT_EQ(QMOpSampler::recordLengthFor(2.0, 0.0), 132300);
    EXPECT_EQ(QMOpSampler::recordLengthFor(2.0, kNaN), 132300);
    // A capacity that is not a number falls to the floor of 256 samples, not to the length of the
    // default capacity.
    EXPECT_EQ(QMOpSampler::recordLengthFor(kNaN, 44100.0), 256);
}

// ---------------------------------------------------------------------------------------
// Activation and the buffer

TEST(SamplerActivation, BufferFollowsTheCapacity)
{
    struct Row {
        double rate;
        double capacity;
    };
    // The lengths come to 132300, 10000 and 504000 samples and, through the floor, 256.
    const Row rows[] = {{44100.0, 2.0}, {8000.0, 0.25}, {48000.0, 9.5}, {100.0, 0.25}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.capacity) + " s");
        Rig rig(row.rate);
        // Set before the activation, because the buffer is allocated then and a longer capacity
        // set later stays limited to it.
        ASSERT_EQ(rig.op->setRealParameter(0, row.capacity), kStatusDone);
        rig.op->setActive(true);
        const int32_t length = expectedRecordLength(row.capacity, row.rate);
        EXPECT_EQ(rig.op->getBufferLength(), length);
        EXPECT_EQ(rig.op->getMaxRecordLength(), length);
        ASSERT_NE(rig.op->getBuffer(), nullptr);
        EXPECT_TRUE(std::all_of(rig.op->getBuffer(), rig.op->getBuffer() + length, [](double v) { return v == 0.0; }));
        ASSERT_NE(rig.op->getLooper(), nullptr);
        EXPECT_EQ(rig.op->getInUse(), 1);
        EXPECT_TRUE(rig.op->isPlaying());
        EXPECT_EQ(rig.op->getRecordedLength(), 0);

        // Switching off gives up the buffer and the looper, so pointers taken from the operator
        // earlier must not be used after this.
        rig.op->setActive(false);
        EXPECT_EQ(rig.op->getBuffer(), nullptr);
        EXPECT_EQ(rig.op->getLooper(), nullptr);
        EXPECT_EQ(rig.op->getInUse(), 0);
    }
}

TEST(SamplerActivation, InactiveSamplerOutputsSilenceEveryBlock)
{
    Rig rig;
    rig.countSignal(1.0);
    // Input 1 is the trigger. Even with it high an inactive sampler records nothing and stays out
    // of use.
    rig.fillInput(1, 1.0);
    rig.render();
    EXPECT_TRUE(rig.everySampleWritten());
    EXPECT_TRUE(std::all_of(rig.outputs[0], rig.outputs[0] + kFrames, [](double v) { return v == 0.0; }));
    EXPECT_EQ(rig.op->getRecordedLength(), 0);
    EXPECT_EQ(rig.op->getInUse(), 0);
}

TEST(SamplerActivation, LongerCapacityWhileActiveStaysInsideTheBuffer)
{
    Rig rig(1000.0);
    ASSERT_EQ(rig.op->setRealParameter(0, 0.25), kStatusDone);
    rig.op->setActive(true);
    const int32_t buffer = rig.op->getBufferLength();
    ASSERT_EQ(buffer, 1250);
    // 9.5 seconds would need 10500 samples at 1000 Hz, but only 1250 exist. Without the limit a
    // held trigger would write past the end of the buffer.
    ASSERT_EQ(rig.op->setRealParameter(0, 9.5), kStatusDone);
    EXPECT_EQ(rig.op->getMaxRecordLength(), buffer) << "held to the buffer allocated on activation";

    // Recording far longer than the buffer stops at its end (an overrun would show under
    // the address sanitizer) and locks.
    rig.countSignal(1.0);
    rig.fillInput(1, 1.0);
    // 20 blocks are 5120 samples, about four times the buffer, which is full 226 samples into the
    // fifth block.
    for (int block = 0; block < 20; ++block) {
        rig.render();
        ASSERT_TRUE(rig.everySampleWritten()) << "block " << block;
    }
    EXPECT_EQ(rig.op->getRecordedLength(), buffer);
    EXPECT_TRUE(rig.op->isRecordLocked());

    // A shorter capacity takes effect at once, and the next activation takes the longer
    // one in full.
    ASSERT_EQ(rig.op->setRealParameter(0, 0.5), kStatusDone);
    EXPECT_EQ(rig.op->getMaxRecordLength(), buffer) << "1500 samples, held to the buffer";
    ASSERT_EQ(rig.op->setRealParameter(0, 0.25), kStatusDone);
    EXPECT_EQ(rig.op->getMaxRecordLength(), 1250);
    ASSERT_EQ(rig.op->setRealParameter(0, 9.5), kStatusDone);
    // The 1250 samples no longer match the 10500 the capacity asks for, so this activation has to
    // replace the buffer instead of keeping it.
    rig.op->setActive(true);
    EXPECT_EQ(rig.op->getBufferLength(), expectedRecordLength(9.5, 1000.0));
    EXPECT_EQ(rig.op->getMaxRecordLength(), expectedRecordLength(9.5, 1000.0));
}

TEST(SamplerActivation, SwitchedOnAgainKeepsItsBufferAndErasesTheRecording)
{
    struct Row {
        double rate;
        double capacity;
    };
    // A buffer of 1250 samples and one of a megabyte (whole pages of its own).
    const Row rows[] = {{1000.0, 0.25}, {44100.0, 2.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz");
        Rig rig(row.rate);
        ASSERT_EQ(rig.op->setRealParameter(0, row.capacity), kStatusDone);
        const int32_t length = expectedRecordLength(row.capacity, row.rate);
        // Before it has a buffer, the operator reports the one it will take.
        EXPECT_GE(rig.op->getHeapBytes(), length * sizeof(double));
        rig.op->setActive(true);
        const double* buffer = rig.op->getBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_GE(rig.op->getHeapBytes(), length * sizeof(double));
        // Leaves less than 8192 bytes for everything besides the buffer. Even the smaller buffer
        // takes 10000 bytes, so one counted twice would show.
        EXPECT_LT(rig.op->getHeapBytes(), length * sizeof(double) + 8192u);

        // Three blocks recorded, then played.
        rig.countSignal(1.0);
        rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
        rig.fillInput(QMOpSampler::kRateInput, 1.0);
        rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
        // The signal is not moved on between the blocks, so 1 to 256 is recorded three times and
        // sample 767 holds 256.
        for (int block = 0; block < 3; ++block)
            rig.render();
        rig.fillInput(QMOpSampler::kTriggerInput, 0.0);
        rig.render();
        ASSERT_EQ(rig.op->getRecordedLength(), 3 * kFrames);
        ASSERT_EQ(buffer[3 * kFrames - 1], static_cast<double>(kFrames));

        // Switched on again as a voice's layer is while it is prepared: the same buffer,
        // silent, nothing recorded, ready to play, and no heap call (the small buffer
        // comes from operator new, where a new one would be counted).
        AllocationCounter counter(AllocationCounter::Scope::kThisThread);
        rig.op->setActive(true);
        counter.stop();
        EXPECT_EQ(counter.heapCalls(), 0);
        // The pointer taken before can still be read because the length is unchanged. After the
        // activation with the longer capacity below it must not be used any more.
        EXPECT_EQ(rig.op->getBuffer(), buffer);
        EXPECT_EQ(rig.op->getBufferLength(), length);
        EXPECT_TRUE(std::all_of(buffer, buffer + length, [](double v) { return v == 0.0; }));
        EXPECT_EQ(rig.op->getRecordedLength(), 0);
        EXPECT_TRUE(rig.op->isPlaying());
        EXPECT_EQ(rig.op->getInUse(), 1);
        rig.render();
        EXPECT_TRUE(rig.everySampleWritten());
        EXPECT_TRUE(std::all_of(rig.outputs[0], rig.outputs[0] + kFrames, [](double v) { return v == 0.0; }));

        // A new capacity needs a buffer of another length, which the activation makes.
        ASSERT_EQ(rig.op->setRealParameter(0, row.capacity + 0.5), kStatusDone);
        rig.op->setActive(true);
        // 1750 samples at 1000 Hz and 154350 at 44100 Hz.
        const int32_t longer = expectedRecordLength(row.capacity + 0.5, row.rate);
        EXPECT_EQ(rig.op->getBufferLength(), longer);
        EXPECT_EQ(rig.op->getMaxRecordLength(), longer);
        EXPECT_TRUE(std::all_of(rig.op->getBuffer(), rig.op->getBuffer() + longer, [](double v) { return v == 0.0; }));
        rig.op->setActive(false);
        EXPECT_EQ(rig.op->getBuffer(), nullptr);
        // Switched off, the operator again reports the buffer its next activation will take, which
        // is now the longer one.
        EXPECT_GE(rig.op->getHeapBytes(), longer * sizeof(double));
    }
}

TEST(SamplerActivation, EveryClearingReachesAsFarAsAnyRecordingWrote)
{
    // Recordings of different lengths follow one another (a full, locked one among them);
    // whatever erases the recording afterwards must leave the whole buffer silent.
    Rig rig(1000.0);
    ASSERT_EQ(rig.op->setRealParameter(0, 0.25), kStatusDone);
    rig.op->setActive(true);
    const int32_t length = rig.op->getBufferLength();
    rig.countSignal(1.0);
    rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
    rig.fillInput(QMOpSampler::kRateInput, 1.0);
    // Records the given number of blocks. The last render, with the trigger low, ends the
    // recording, clears a lock if there is one and so lets the next call record from the start.
    auto record = [&rig](int blocks) {
        rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
        for (int block = 0; block < blocks; ++block)
            rig.render();
        rig.fillInput(QMOpSampler::kTriggerInput, 0.0);
        rig.render();
    };
    auto silent = [&rig, length] {
        return std::all_of(rig.op->getBuffer(), rig.op->getBuffer() + length, [](double v) { return v == 0.0; });
    };
    struct Row {
        const char* name;
        std::vector<int> recordings; // blocks per recording
    };
    // In the first row 1024 samples are followed by 256, so clearing only the latest length would
    // leave 768 old ones behind. Nine blocks are 2304 samples, more than the 1250 of the buffer,
    // which locks the recording.
    const Row rows[] = {{"long then short", {4, 1}}, {"to the lock", {9}}, {"short then long", {1, 3}}};
    const char* const erasers[] = {"reset", "parameter change", "activation"};
    for (const Row& row : rows)
        for (const char* eraser : erasers) {
            SCOPED_TRACE(std::string(row.name) + ", " + eraser);
            // The rig is shared by the nine combinations, so each one relies on the eraser before
            // it having left nothing behind.
            for (int blocks : row.recordings)
                record(blocks);
            // Without this check a recording that never took place would pass as a cleared one.
            ASSERT_FALSE(silent());
            // The parameter change sets the capacity the sampler already has: a call that alters
            // no value must erase too. The activation finds a buffer of the right length and keeps
            // it, so it has to silence the old samples itself.
            if (std::string(eraser) == "reset")
                rig.op->reset();
            else if (std::string(eraser) == "parameter change")
                ASSERT_EQ(rig.op->setRealParameter(0, 0.25), kStatusDone);
            else
                rig.op->setActive(true);
            EXPECT_TRUE(silent());
            EXPECT_EQ(rig.op->getRecordedLength(), 0);
        }
}

TEST(SamplerActivation, ParameterChangeErasesTheRecording)
{
    Rig rig(1000.0);
    // The default capacity of 2.0 at 1000 Hz gives a buffer of 3000 samples. The 1.0 set later
    // needs only 2000, yet the whole buffer must be silent afterwards.
    rig.op->setActive(true);
    rig.countSignal(1.0);
    rig.fillInput(1, 1.0);
    rig.render();
    rig.fillInput(1, 0.0);
    rig.render();
    ASSERT_EQ(rig.op->getRecordedLength(), kFrames);
    ASSERT_EQ(rig.op->setRealParameter(0, 1.0), kStatusDone);
    EXPECT_EQ(rig.op->getRecordedLength(), 0);
    EXPECT_TRUE(std::all_of(rig.op->getBuffer(), rig.op->getBuffer() + rig.op->getBufferLength(),
                            [](double v) { return v == 0.0; }));
    rig.render();
    EXPECT_TRUE(rig.everySampleWritten());
    EXPECT_TRUE(std::all_of(rig.outputs[0], rig.outputs[0] + kFrames, [](double v) { return v == 0.0; }));
}

// ---------------------------------------------------------------------------------------
// Recording and looping

class SamplerPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.op->setActive(true);
        rig.countSignal(1.0);
        // Loop length and rate at 1.0 play the whole recording at its own speed. With 0 the length
        // would silence the output and the rate would fall to the slowest.
        rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
        rig.fillInput(QMOpSampler::kRateInput, 1.0);
    }

    // A trigger pulse of one block over the counting signal: records 1 ... 256.
    void recordOneBlock()
    {
        // Two renders are needed: the first, with the trigger high, records 256 samples, and the
        // second sees it low and ends the recording. The block after that starts at the first
        // recorded sample.
        rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
        rig.render();
        rig.fillInput(QMOpSampler::kTriggerInput, 0.0);
        rig.render();
    }

    // GoogleTest builds a new fixture for each test, so no recording carries over from one test to
    // the next.
    Rig rig;
};

TEST_F(SamplerPlay, PulseOfOneBlockRecordsThatBlockAndLoopsIt)
{
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
    rig.render();
    EXPECT_TRUE(rig.everySampleWritten());
    EXPECT_FALSE(rig.op->isPlaying());
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(rig.outputs[0][i], 1.0 + i) << "the input is heard while it is recorded, sample " << i;

    rig.fillInput(QMOpSampler::kTriggerInput, 0.0);
    rig.countSignal(1000.0); // not recorded: the trigger has fallen
    rig.render();
    EXPECT_TRUE(rig.everySampleWritten());
    EXPECT_TRUE(rig.op->isPlaying());
    EXPECT_EQ(rig.op->getRecordedLength(), kFrames);
    EXPECT_EQ(rig.op->getLooper()->getLength(), kFrames);

    // The loop is exactly as long as a block, so each block must begin at 1 again; a sample lost
    // or repeated at the wrap would shift the blocks that follow.
    for (int block = 0; block < 3; ++block) {
        rig.render();
        ASSERT_TRUE(rig.everySampleWritten());
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], 1.0 + i) << "block " << block << ", sample " << i;
    }
    EXPECT_EQ(rig.op->getLastTrigger(), 0.0);
}

TEST_F(SamplerPlay, TriggerIsScaledByItsPatchParameter)
{
    QMControlValue scale;
    QMVector<QMControlValue*> values;
    values.add(&scale);
    rig.op->setControlValues(&values);
    // The value set for an input is an index into the control values, so 0 picks the scale. The
    // trigger the sampler acts on is the input sample times that control.
    rig.op->setInputValue(QMOpSampler::kTriggerInput, 0);
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);

    setControl(scale, 0.4); // 1.0 * 0.4 stays below the recording level
    rig.render();
    EXPECT_TRUE(rig.op->isPlaying());
    // Compared with the value the control reports and not with 0.4, as the control need not hold
    // exactly that number.
    EXPECT_EQ(rig.op->getLastTrigger(), 1.0 * scale.getCurrentValue());

    // 1.0 * 0.75 lies above the recording level, so the unchanged input now starts a recording,
    // and this block is its content.
    setControl(scale, 0.75);
    rig.render();
    EXPECT_FALSE(rig.op->isPlaying());
    EXPECT_EQ(rig.op->getRecordedLength(), kFrames);
}

TEST_F(SamplerPlay, LoopStartNeedsItsPatchParameter)
{
    recordOneBlock();
    // Without a control value the loop start input is multiplied by 0.
    rig.fillInput(QMOpSampler::kLoopStartInput, 0.5);
    rig.render();
    rig.render();
    EXPECT_EQ(rig.op->getLoopStartFraction(), 0.0);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(rig.outputs[0][i], 1.0 + i);

    QMControlValue startScale;
    QMVector<QMControlValue*> values;
    values.add(&startScale);
    setControl(startScale, 1.0);
    rig.op->setControlValues(&values);
    rig.op->setInputValue(QMOpSampler::kLoopStartInput, 0);
    rig.render(); // from the looper's position 0 up to the loop end, then into [128, 256)
    EXPECT_EQ(rig.op->getLoopStartFraction(), 0.5);
    // 0.5 of 256 samples puts the start at 128. The length input still asks for the full
    // recording, so the loop is cut to the 128 samples that remain.
    EXPECT_EQ(rig.op->getLooper()->getLoop().start, 128);
    EXPECT_EQ(rig.op->getLooper()->getLoop().extent, 128);
    for (int block = 0; block < 2; ++block) {
        rig.render();
        // A block plays the half loop twice: samples 129 to 256, then from 129 again at i = 128.
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], 129.0 + i % 128) << "block " << block << ", sample " << i;
    }
}

TEST_F(SamplerPlay, LoopLengthShortensTheLoop)
{
    recordOneBlock();
    // 0.25 of 256 samples is a loop of 64, so a block passes through it four times. The new length
    // holds from the first sample of the next block.
    rig.fillInput(QMOpSampler::kLoopLengthInput, 0.25);
    for (int block = 0; block < 2; ++block) {
        rig.render();
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], 1.0 + i % 64) << "block " << block << ", sample " << i;
    }
}

TEST_F(SamplerPlay, LoopsOutsideTheirLimitsAreSilent)
{
    struct Row {
        const char* name;
        double start; // with a control value of 1.0 on the loop start
        double length;
        bool silent;
    };
    // The rows named "itself" use float values widened to double: 0.99f is a little above 0.99,
    // and 0.01f a little below 0.01. Both still play, while the rows just beyond them are silent.
    const Row rows[] = {
        {"start 1.0", 1.0, 1.0, true},
        {"start beyond 1", 3.0, 1.0, true},
        {"start just above 0.99", 0.995, 1.0, true},
        {"start 0.99 itself", (double)0.99f, 1.0, false},
        {"length 0", 0.0, 0.0, true},
        {"negative length", 0.0, -2.0, true},
        {"length just below 0.01", 0.0, 0.009, true},
        {"length 0.01 itself", 0.0, (double)0.01f, false},
        {"NaN length", 0.0, kNaN, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, as a loop and position left by the row before could change what
        // this one plays.
        Rig local;
        local.op->setActive(true);
        QMControlValue startScale;
        // Needed for the rows that move the start: with no control value on it the loop start is
        // multiplied by 0 and would stay in range.
        setControl(startScale, 1.0);
        QMVector<QMControlValue*> values;
        values.add(&startScale);
        local.op->setControlValues(&values);
        local.op->setInputValue(QMOpSampler::kLoopStartInput, 0);
        local.countSignal(1.0);
        local.fillInput(QMOpSampler::kRateInput, 1.0);
        local.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
        local.fillInput(QMOpSampler::kTriggerInput, 1.0);
        local.render();
        local.fillInput(QMOpSampler::kTriggerInput, 0.0);
        local.render();
        // Set only now, so the limits are tried on a finished recording of 256 samples and have no
        // part in making it.
        local.fillInput(QMOpSampler::kLoopStartInput, row.start);
        local.fillInput(QMOpSampler::kLoopLengthInput, row.length);
        local.render();
        EXPECT_TRUE(local.everySampleWritten());
        const bool silent =
            std::all_of(local.outputs[0], local.outputs[0] + kFrames, [](double v) { return v == 0.0; });
        EXPECT_EQ(silent, row.silent);
        // The fractions are held between 0 and 1 even for inputs of 3.0, -2.0 or NaN. A NaN fails
        // both comparisons, so these checks rule it out as well.
        EXPECT_GE(local.op->getLoopStartFraction(), 0.0);
        EXPECT_LE(local.op->getLoopStartFraction(), 1.0);
        EXPECT_GE(local.op->getLoopLengthFraction(), 0.0);
        EXPECT_LE(local.op->getLoopLengthFraction(), 1.0);
    }
}

TEST_F(SamplerPlay, RateIsHeldBetweenTheLimits)
{
    struct Row {
        const char* name;
        double input;
        double rate;
    };
    // The slowest rate is the float 0.05 widened to double, hence its digits. NaN ends at that
    // rate instead of reaching the playback position, where it would spoil each later sum.
    const Row rows[] = {
        {"100 plays at 16", 100.0, 16.0},
        {"16 itself", 16.0, 16.0},
        {"negative plays at the slowest", -3.0, 0.05000000074505806},
        {"zero plays at the slowest", 0.0, 0.05000000074505806},
        {"NaN plays at the slowest", kNaN, 0.05000000074505806},
        {"2", 2.0, 2.0},
    };
    recordOneBlock();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.fillInput(QMOpSampler::kRateInput, row.input);
        rig.render();
        EXPECT_TRUE(rig.everySampleWritten());
        EXPECT_EQ(rig.op->getPlaybackRate(), row.rate);
    }
}

TEST_F(SamplerPlay, FastAndSlowPlaybackReadTheRecording)
{
    recordOneBlock();
    // At 16 samples per sample over a loop of 256, every read lands on a whole sample.
    rig.fillInput(QMOpSampler::kRateInput, 100.0);
    rig.render();
    // Sample 15 reads position 240 and sample 16 is back at 0, so a block runs through the loop 16
    // times.
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(rig.outputs[0][i], 1.0 + (16 * i) % kFrames) << i;

    // Slowest: the looper was left at position 0 again (256 * 16 is a whole number of
    // loops); the recording is a straight line, so interpolation follows the line.
    rig.fillInput(QMOpSampler::kRateInput, -1.0);
    rig.render();
    // Built up by repeated addition, whose rounding may differ from the operator's; the tolerance
    // absorbs that. After 256 steps the position is about 12.8, so the end of the loop is not
    // reached.
    double position = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_NEAR(rig.outputs[0][i], 1.0 + position, 1e-9) << i;
        position += 0.05000000074505806;
    }

    // The rate input's patch parameter scales it together with the input's weight.
    QMControlValue rateScale;
    setControl(rateScale, 0.5);
    QMVector<QMControlValue*> values;
    values.add(&rateScale);
    rig.op->setControlValues(&values);
    rig.op->setInputValue(QMOpSampler::kRateInput, 0);
    rig.op->setInputWeight(QMOpSampler::kRateInput, 3.0);
    rig.fillInput(QMOpSampler::kRateInput, 2.0);
    rig.render();
    // 2.0 * (0.5 * 3.0) = 3.0. The exact check uses the value the control reports, in this
    // grouping; the next one allows for a control that does not hold exactly 0.5.
    EXPECT_EQ(rig.op->getPlaybackRate(), 2.0 * (rateScale.getCurrentValue() * 3.0));
    EXPECT_NEAR(rig.op->getPlaybackRate(), 3.0, 1e-8);
}

TEST(SamplerRecording, HeldTriggerFillsTheCapacityThenLocks)
{
    // 1000 Hz and a quarter of a second: 1250 samples, five blocks.
    Rig rig(1000.0);
    ASSERT_EQ(rig.op->setRealParameter(0, 0.25), kStatusDone);
    rig.op->setActive(true);
    rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
    rig.fillInput(QMOpSampler::kRateInput, 1.0);
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
    std::vector<double> recorded;
    for (int block = 0; block < 5; ++block) {
        // The count goes on across the blocks, so the recording is one run from 1 to 1250 and a
        // sample lost or repeated at a block edge would show.
        rig.countSignal(1.0 + block * kFrames);
        rig.render();
        ASSERT_TRUE(rig.everySampleWritten()) << "block " << block;
        // Four blocks fit whole. The fifth has room for 1250 - 1024 = 226 samples, and its other
        // 30 are silent; the loop starts with the next block.
        const int heard = std::min(kFrames, 1250 - block * kFrames);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], i < heard ? 1.0 + block * kFrames + i : 0.0) << block << ", " << i;
    }
    EXPECT_EQ(rig.op->getRecordedLength(), 1250);
    EXPECT_TRUE(rig.op->isRecordLocked());
    EXPECT_TRUE(rig.op->isPlaying());
    for (int i = 0; i < 1250; ++i)
        ASSERT_EQ(rig.op->getBuffer()[i], 1.0 + i);

    // Held high, the trigger starts nothing new: the recording loops.
    rig.countSignal(-5000.0);
    // Six blocks are 1536 samples, enough to pass the loop end at 1250 inside the fifth one.
    for (int block = 0; block < 6; ++block) {
        rig.render();
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(rig.outputs[0][i], 1.0 + (block * kFrames + i) % 1250) << block << ", " << i;
    }

    // Dropping only to 0.3 keeps the lock; below 0.25 clears it, and the next rise records.
    rig.fillInput(QMOpSampler::kTriggerInput, 0.3);
    rig.render();
    rig.fillInput(QMOpSampler::kTriggerInput, 0.9);
    rig.render();
    // 0.3 is too low to start a recording but not low enough to unlock, so the return to 0.9 still
    // counts as the same held trigger.
    EXPECT_TRUE(rig.op->isPlaying());
    EXPECT_EQ(rig.op->getRecordedLength(), 1250);
    rig.fillInput(QMOpSampler::kTriggerInput, 0.2);
    rig.render();
    EXPECT_FALSE(rig.op->isRecordLocked());
    rig.fillInput(QMOpSampler::kTriggerInput, 0.9);
    rig.render();
    EXPECT_FALSE(rig.op->isPlaying());
    EXPECT_EQ(rig.op->getRecordedLength(), kFrames);
    // The new recording starts at the beginning of the buffer and overwrites the old one; it is
    // not appended.
    EXPECT_EQ(rig.op->getBuffer()[0], -5000.0);
}

TEST(SamplerRecording, RecordingIsTheSameWhateverTheBlockSize)
{
    // Three recordings of the same counting signal, cut into blocks of 256, 100 and 512.
    std::vector<std::vector<double>> recordings;
    // The buffer is full in the fifth block of 256, the thirteenth of 100 and the third of 512,
    // each time partway through the block, so the cut at 1250 is tried at three offsets.
    for (int frames : {256, 100, 512}) {
        SCOPED_TRACE(frames);
        Rig rig(1000.0);
        ASSERT_EQ(rig.op->setRealParameter(0, 0.25), kStatusDone);
        rig.op->setActive(true);
        rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
        int fed = 0;
        while (!rig.op->isRecordLocked()) {
            rig.countSignal(1.0 + fed);
            rig.render(frames);
            ASSERT_TRUE(rig.everySampleWritten(frames));
            fed += frames;
            // Ends the test if the lock does not come; the loop would otherwise run on without
            // end.
            ASSERT_LT(fed, 10000);
        }
        // Copied out, because the buffer goes away with the rig at the end of each round.
        recordings.emplace_back(rig.op->getBuffer(), rig.op->getBuffer() + rig.op->getRecordedLength());
    }
    EXPECT_EQ(recordings[0].size(), 1250u);
    EXPECT_EQ(recordings[1], recordings[0]);
    EXPECT_EQ(recordings[2], recordings[0]);
}

// ---------------------------------------------------------------------------------------
// Reset

TEST(SamplerReset, ErasesTheRecordingAndStartsOver)
{
    Rig rig;
    rig.op->setActive(true);
    rig.countSignal(1.0);
    rig.fillInput(QMOpSampler::kLoopLengthInput, 1.0);
    // At 1.5 a block moves 384 samples through a loop of 256 and ends at 128. At 1.0 the position
    // would be back at 0 by itself, and the check after the reset would prove nothing.
    rig.fillInput(QMOpSampler::kRateInput, 1.5);
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
    rig.render();
    rig.fillInput(QMOpSampler::kTriggerInput, 0.0);
    rig.render();
    rig.render();
    ASSERT_EQ(rig.op->getRecordedLength(), kFrames);
    ASSERT_NE(rig.op->getLooper()->getPosition(), 0.0);

    rig.op->reset();
    EXPECT_EQ(rig.op->getInUse(), 1);
    EXPECT_EQ(rig.op->getRecordedLength(), 0);
    EXPECT_TRUE(rig.op->isPlaying());
    EXPECT_FALSE(rig.op->isRecordLocked());
    // The rate input still holds 1.5: reset returns to the sampler's own starting values without
    // looking at the inputs, which count again from the next block.
    EXPECT_EQ(rig.op->getPlaybackRate(), 1.0);
    EXPECT_EQ(rig.op->getLoopLengthFraction(), 1.0);
    EXPECT_EQ(rig.op->getLoopStartFraction(), 0.0);
    EXPECT_EQ(rig.op->getLastTrigger(), 0.0);
    EXPECT_EQ(rig.op->getLooper()->getPosition(), 0.0);
    EXPECT_TRUE(std::all_of(rig.op->getBuffer(), rig.op->getBuffer() + rig.op->getBufferLength(),
                            [](double v) { return v == 0.0; }));
    rig.render();
    EXPECT_TRUE(rig.everySampleWritten());
    EXPECT_TRUE(std::all_of(rig.outputs[0], rig.outputs[0] + kFrames, [](double v) { return v == 0.0; }));
}

TEST(SamplerReset, WorksWhileInactive)
{
    Rig rig;
    rig.op->reset(); // never activated: no buffer, no looper
    EXPECT_EQ(rig.op->getInUse(), 0);
    EXPECT_EQ(rig.op->getBuffer(), nullptr);
    EXPECT_EQ(rig.op->getLooper(), nullptr);
    // Playing means no more than not recording here: the flag is true even without a buffer.
    EXPECT_TRUE(rig.op->isPlaying());
    rig.op->setActive(true);
    rig.op->setActive(false);
    rig.op->reset(); // switched off again
    EXPECT_EQ(rig.op->getInUse(), 0);
    // With no buffer to read from, the block must still be written in full.
    rig.render();
    EXPECT_TRUE(rig.everySampleWritten());
}

// ---------------------------------------------------------------------------------------
// Stored operators and copies

class SamplerChunks : public OperatorChunksTest<QMOpSampler> {
protected:
    // Registers the class in the fixture's attributes before each test; the first test below looks
    // up its prototype there.
    void SetUp() override { registerClass<QMOpSampler>(kClassIdSampler); }
};

TEST_F(SamplerChunks, PrototypeIsADefaultSampler)
{
    QMOperator* prototype = attributes.findPrototype(kClassIdSampler);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), kClassIdSampler);
    EXPECT_STREQ(prototype->getClassName(), "QMOpSampler");
    EXPECT_EQ(prototype->getRealParameter(0), 2.0);
    EXPECT_EQ(prototype->getInUse(), 0) << "a prototype never holds a buffer";
}

TEST_F(SamplerChunks, WrittenOperatorComesBackTheSame)
{
    QMOpSampler source(&attributes);
    // 7.125 lies inside the range, so loading does not fold it, and it is exact in binary, so the
    // stored bytes and the value read back can be compared exactly.
    ASSERT_EQ(source.setRealParameter(0, 7.125), kStatusDone);
    source.setInputWeight(4, 0.5);
    source.setInputValue(2, 3);
    Chunk written;
    source.writeRiff(written);
    ASSERT_TRUE(written);
    EXPECT_EQ(chunkData(written->findChild(QMOperator::kAttrChunkId)), doubleBytes({7.125}));

    std::unique_ptr<QMOpSampler> loaded = roundTrip(source);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getRealParameter(0), 7.125);
    EXPECT_EQ(loaded->getInputWeight(4), 0.5);
    EXPECT_EQ(loaded->getInputValue(2), 3);
}

TEST_F(SamplerChunks, StoredBlocksAreCheckedAgainstTheirSize)
{
    struct Row {
        const char* name;
        Bytes attr;
        double capacity;
    };
    Bytes longer = doubleBytes({4.5});
    // Eight bytes beyond the one double that the parameter block holds. They must be ignored and
    // not be copied past its end.
    longer.insert(longer.end(), {9, 9, 9, 9, 9, 9, 9, 9});
    Bytes shorter = doubleBytes({0.1});
    shorter.resize(3);
    // A capacity from a chunk folds on loading as it does in applyParameters: 30.0 - 3 * 9.75 =
    // 0.75. An empty chunk leaves the default in place.
    const Row rows[] = {
        {"empty keeps the default", Bytes(), 2.0},
        {"exact", doubleBytes({4.5}), 4.5},
        {"longer gives the block only", longer, 4.5},
        {"folded", doubleBytes({30.0}), 30.0 - 3 * 9.75},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMOpSampler> loaded = create(storedOperator(kClassIdSampler, row.attr));
        ASSERT_NE(loaded, nullptr);
        EXPECT_NEAR(loaded->getRealParameter(0), row.capacity, 1e-12);
    }
    // Three bytes replace only the low bytes of the default 2.0.
    std::unique_ptr<QMOpSampler> partial = create(storedOperator(kClassIdSampler, shorter));
    ASSERT_NE(partial, nullptr);
    // 2.0 has the bits 0x4000000000000000, and the first three bytes of 0.1, stored low byte
    // first, are 9A 99 99. Together they make a number about 4.5e-9 above 2.0, which is inside the
    // range, so folding does not alter it.
    uint64_t bits = 0x4000000000000000ull | 0x99999Aull;
    double expected;
    std::memcpy(&expected, &bits, 8);
    EXPECT_EQ(partial->getRealParameter(0), expected);
}

TEST(SamplerCopy, CopyKeepsTheCapacityButHasNoBuffer)
{
    Rig rig(1000.0);
    ASSERT_EQ(rig.op->setRealParameter(0, 0.5), kStatusDone);
    rig.op->setActive(true);
    rig.countSignal(1.0);
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
    // Leaves the source in the middle of a recording, with 256 samples in its buffer, when it is
    // copied.
    rig.render();

    std::unique_ptr<QMOperator> cloned(rig.op->clone());
    QMOpSampler* copy = dynamic_cast<QMOpSampler*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getId(), rig.op->getId());
    EXPECT_EQ(copy->getRealParameter(0), 0.5);
    EXPECT_EQ(copy->getInUse(), 0);
    EXPECT_EQ(copy->getBuffer(), nullptr);
    EXPECT_EQ(copy->getRecordedLength(), 0);
    // The copy makes a buffer of its own on activation, 1.5 * 1000 = 1500 samples. With a shared
    // one, the two operators would write over each other's recordings.
    copy->setActive(true);
    EXPECT_NE(copy->getBuffer(), rig.op->getBuffer());
    EXPECT_EQ(copy->getBufferLength(), 1500);
    EXPECT_EQ(rig.op->getRecordedLength(), kFrames) << "the source keeps its recording";
}

// ---------------------------------------------------------------------------------------
// The audio-thread calls never touch the heap

TEST(SamplerRealTime, AudioThreadCallsNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    Rig rig(1000.0);
    QMControlValue startScale;
    setControl(startScale, 0.5);
    QMVector<QMControlValue*> values;
    values.add(&startScale);
    rig.op->setControlValues(&values);
    rig.op->setInputValue(QMOpSampler::kLoopStartInput, 0);
    rig.op->setActive(true);
    rig.countSignal(1.0);
    rig.fillInput(QMOpSampler::kLoopStartInput, 0.5);
    rig.fillInput(QMOpSampler::kLoopLengthInput, 0.75);
    rig.fillInput(QMOpSampler::kRateInput, 1.5);
    // Needs 7000 samples at 1000 Hz, while the default capacity has given the buffer 3000.
    // Applying it must hold to the existing buffer, as a new one would be a heap call on the audio
    // thread.
    const QMOpSampler::Parameters longer = {6.0};

    // Counting starts only now, because building the rig, filling the control list and activating
    // the sampler may all allocate.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
    rig.render();
    rig.render();
    rig.fillInput(QMOpSampler::kTriggerInput, 0.0);
    rig.render();
    rig.render();
    rig.op->applyParameters(&longer);
    // Kept in a variable and checked after the counter has stopped, so that no test macro runs
    // inside the counted stretch.
    const int32_t status = rig.op->setRealParameter(0, 0.75);
    rig.render();
    rig.op->reset();
    // A short block straight after the reset, so that a block length not seen before is counted as
    // well.
    rig.render(100);
    counter.stop();

    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(status, kStatusDone);
}

// Level taps run after the sampler's own work, with what it wrote.
double tappedLevel = -1.0;

// The address of the level arrives as an integer and is turned back into a pointer. The value is
// copied during the call, so the test does not depend on how long that address stays good.
void recordLevel(void*, int64_t, uint64_t levelAddress, uint64_t)
{
    tappedLevel = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
}

TEST(SamplerTaps, OutputLevelIsServedWhileActiveOnly)
{
    Rig rig;
    ASSERT_EQ(rig.op->addLevelListener(QMNetNode::kOutputPort, 0, recordLevel, nullptr), kStatusDone);
    rig.countSignal(1.0);
    rig.fillInput(QMOpSampler::kTriggerInput, 1.0);
    // No sample of the signal is negative, so -1.0 can only mean that the tap has not been called.
    tappedLevel = -1.0;
    rig.render();
    EXPECT_EQ(tappedLevel, -1.0) << "an inactive sampler does nothing else";
    rig.op->setActive(true);
    rig.render();
    // The input is heard while it is recorded, so the block runs from 1 to 256 and its level is
    // the highest of these samples.
    EXPECT_EQ(tappedLevel, 256.0);
}

} // namespace
