// One control value on its own: the scaled-integer encoding, counted writes, the flush rule
// with its notification threshold, reset, the listener list and copies.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/engine/QMControlValue.h"

using quillmere::QMControlValue;

namespace {

// --- Encoding ----------------------------------------------------------------------------

struct EncodingRow {
    // Becomes the suffix of the generated test name through the lambda at the end of the table, so
    // each row needs a distinct name made of letters and digits only.
    const char* name;
    double input;
    int32_t word; // worked out by hand: input * 2147483647 truncated toward zero, ends saturated
};

class ControlValueEncoding : public ::testing::TestWithParam<EncodingRow> {};

// Runs once per row of the table below. The comparison is on the exact integer word, so rounding
// to nearest instead of truncating would fail on the Half rows.
TEST_P(ControlValueEncoding, StoresTheTruncatedScaledValue)
{
    const EncodingRow& row = GetParam();
    EXPECT_EQ(QMControlValue::encodeValue(row.input), row.word);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The rows cover zero, both ends, truncation, saturation and non-finite input. The lower end is
// -2147483647, not the smallest int32_t, which keeps the scale symmetric. JustAboveOne scales to
// about 2147483861.7, which does not fit an int32_t and so must be clamped before it is converted.
// Tiny scales to about 0.002 and truncates to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, ControlValueEncoding,
    ::testing::Values(EncodingRow{"Zero", 0.0, 0},
                      EncodingRow{"One", 1.0, 2147483647},
                      EncodingRow{"MinusOne", -1.0, -2147483647},
                      EncodingRow{"Half", 0.5, 1073741823},        // 1073741823.5 truncated
                      EncodingRow{"MinusHalf", -0.5, -1073741823}, // toward zero, not down
                      EncodingRow{"Tiny", 1e-12, 0},
                      EncodingRow{"JustAboveOne", 1.0000001, 2147483647},
                      EncodingRow{"Three", 3.0, 2147483647},
                      EncodingRow{"MinusThree", -3.0, -2147483647},
                      EncodingRow{"Huge", 1e300, 2147483647},
                      EncodingRow{"PlusInfinity", kInf, 2147483647},
                      EncodingRow{"MinusInfinity", -kInf, -2147483647},
                      EncodingRow{"NaNIsSilence", kNaN, 0}),
    [](const ::testing::TestParamInfo<EncodingRow>& info) { return std::string(info.param.name); });

TEST(ControlValueDecoding, FullScaleReadsBackExactlyAndReleasedWordReadsAlmostHalf)
{
    EXPECT_EQ(QMControlValue::decodeValue(2147483647), 1.0);
    EXPECT_EQ(QMControlValue::decodeValue(-2147483647), -1.0);
    EXPECT_EQ(QMControlValue::decodeValue(0), 0.0);
    // 0x3fffffff is 1073741823, the same word that encoding 0.5 gives. Half therefore does not
    // survive a round trip exactly: it comes back about 2.3e-10 short.
    EXPECT_EQ(QMControlValue::decodeValue(0x3fffffff), 1073741823.0 / 2147483647.0);
    EXPECT_NEAR(QMControlValue::decodeValue(0x3fffffff), 0.4999999998, 1e-10);
}

// --- Listener recording --------------------------------------------------------------------

struct Call {
    void* context;
    uint16_t id;
    // Read while the callback runs, because the double at that address changes with later flushes.
    double valueAtAddress;
    // Kept as a raw integer so a test can read the value again later; that is valid only while the
    // notifying control value is still alive.
    uint64_t address;
    uint64_t zero;
};

struct Recorder {
    std::vector<Call> calls;
};

// Listener that logs its arguments. The context must point to a live Recorder, since it is
// dereferenced without a check.
void recordCall(void* context, uint16_t id, uint64_t address, uint64_t zero)
{
    double value;
    // The address arrives as a 64-bit integer, so it is turned back into a pointer and the
    // double's bytes are copied out.
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof value);
    static_cast<Recorder*>(context)->calls.push_back(Call{context, id, value, address, zero});
}

// Behaves like recordCall but is a different function, which lets the list tests tell a match on
// the function from a match on the context alone.
void otherListener(void* context, uint16_t id, uint64_t address, uint64_t zero)
{
    recordCall(context, id, address, zero);
}

// A fresh value with one recording listener, already through its first flush at 0.
class ControlValueFlush : public ::testing::Test {
protected:
    // The first flush notifies even when the value has not moved, so it is spent here and its
    // record cleared. Each test then starts with current, notified and published values at 0 and
    // no recorded calls.
    void SetUp() override
    {
        value.setControlId(7);
        ASSERT_TRUE(value.addListener(recordCall, &recorder));
        value.writeValue(0.0);
        value.flush();
        recorder.calls.clear();
    }

    int notifications() const { return static_cast<int>(recorder.calls.size()); }

    QMControlValue value;
    Recorder recorder;
};

TEST_F(ControlValueFlush, WritesAreCountedAndOnlyTheFlushMovesTheCurrentValue)
{
    value.writeValue(0.5);
    value.writeValue(0.5);
    value.writeValue(0.5);
    // Equal writes are not merged: each one raises the count, and the word changes at once while
    // the current value waits for the flush.
    EXPECT_EQ(value.getChangeCount(), 3);
    EXPECT_EQ(value.getValueWord(), 1073741823);
    EXPECT_EQ(value.getCurrentValue(), 0.0);

    // The flush returns how many writes it consumed, yet those three writes lead to a single
    // notification.
    EXPECT_EQ(value.flush(), 3);
    EXPECT_EQ(value.getChangeCount(), 0);
    EXPECT_EQ(value.getCurrentValue(), 1073741823.0 / 2147483647.0);
    EXPECT_EQ(notifications(), 1);

    EXPECT_EQ(value.flush(), 0) << "nothing written since";
    EXPECT_EQ(notifications(), 1);
}

TEST_F(ControlValueFlush, ListenerGetsContextIdAndTheAddressOfTheCurrentValue)
{
    value.writeValue(-1.0);
    value.flush();
    ASSERT_EQ(notifications(), 1);
    const Call call = recorder.calls[0]; // a copy: later calls grow the vector
    EXPECT_EQ(call.context, &recorder);
    EXPECT_EQ(call.id, 7);
    EXPECT_EQ(call.valueAtAddress, -1.0);
    EXPECT_EQ(call.zero, 0u);

    // The address stays the live current value: a later flush shows through it.
    value.writeValue(1.0);
    value.flush();
    double seen;
    std::memcpy(&seen, reinterpret_cast<const void*>(static_cast<uintptr_t>(call.address)), sizeof seen);
    EXPECT_EQ(seen, 1.0);
}

TEST_F(ControlValueFlush, SmallStepsNotifyOnlyOncePastTheThresholdFromTheNotifiedValue)
{
    value.writeValue(0.5); // far from 0: notified
    value.flush();
    ASSERT_EQ(notifications(), 1);
    const double notified = value.getNotifiedValue();
    EXPECT_EQ(notified, value.getCurrentValue());

    value.writeValue(0.506); // 0.006 from the notified value
    value.flush();
    EXPECT_EQ(notifications(), 1);
    EXPECT_EQ(value.getCurrentValue(), QMControlValue::decodeValue(QMControlValue::encodeValue(0.506)));
    // The notified value must stay behind here. If it followed every flush, the next step would
    // measure only 0.006 and a slow drift would never reach the listeners.
    EXPECT_EQ(value.getNotifiedValue(), notified);

    value.writeValue(0.512); // 0.012 from the notified value, though only 0.006 from the last
    value.flush();
    EXPECT_EQ(notifications(), 2);
    EXPECT_EQ(value.getNotifiedValue(), value.getCurrentValue());
}

TEST_F(ControlValueFlush, ThresholdIsTheWidenedSinglePrecisionHundredth)
{
    // This is 0.01f converted to double, slightly below the double 0.01. The exact comparison
    // catches a change of the constant to double precision.
    EXPECT_EQ(QMControlValue::kNotifyThreshold, 0.009999999776482582);
}

TEST_F(ControlValueFlush, RewritingTheSameValueNotifiesNobody)
{
    value.writeValue(0.0);
    // The return value counts writes, not changes, so it is 1 although the distance from the
    // notified value is 0.
    EXPECT_EQ(value.flush(), 1);
    EXPECT_EQ(notifications(), 0);
}

TEST_F(ControlValueFlush, FirstFlushAfterResetNotifiesEvenWithoutChange)
{
    value.writeValue(0.25);
    value.flush();
    // Left unflushed on purpose, so that reset has a pending write to drop.
    value.writeValue(0.75);
    recorder.calls.clear();

    value.reset();
    EXPECT_EQ(value.getChangeCount(), 0) << "reset drops unflushed writes";
    EXPECT_TRUE(value.isFirstFlushPending());
    // Only the equality is checked: reset brings the published value in line with the current one.
    EXPECT_EQ(value.getPublishedValue(), value.getCurrentValue());

    value.writeValue(0.75); // the word already holds 0.75: only the count changes
    value.flush();
    EXPECT_EQ(notifications(), 1);
    EXPECT_FALSE(value.isFirstFlushPending());
    EXPECT_EQ(value.getPublishedValue(), value.getCurrentValue());
}

TEST_F(ControlValueFlush, SwitchedOffNotificationsCallNobodyButTheValueFollows)
{
    value.setNotificationsEnabled(false);
    value.writeValue(1.0);
    value.flush();
    EXPECT_EQ(notifications(), 0);
    EXPECT_EQ(value.getCurrentValue(), 1.0);

    value.setNotificationsEnabled(true);
    // -1.0 lies far beyond the threshold from both 0.0 and 1.0, so a call is due whether or not
    // the muted flush moved the notified value.
    value.writeValue(-1.0);
    value.flush();
    EXPECT_EQ(notifications(), 1);
}

TEST_F(ControlValueFlush, PublishCopiesTheCurrentValue)
{
    value.writeValue(1.0);
    value.flush();
    // The 0.0 was published by the first flush in SetUp; this later flush moves the current value
    // alone.
    EXPECT_EQ(value.getPublishedValue(), 0.0) << "only the first flush publishes by itself";
    value.publish();
    EXPECT_EQ(value.getPublishedValue(), 1.0);
}

TEST_F(ControlValueFlush, OutOfRangeWritesSaturateInsteadOfWrapping)
{
    value.writeValue(2.0);
    value.flush();
    EXPECT_EQ(value.getCurrentValue(), 1.0);
    value.writeValue(-2.0);
    value.flush();
    EXPECT_EQ(value.getCurrentValue(), -1.0);
    // The current value is -1.0 at this point, so reading 0.0 afterwards shows that NaN was really
    // stored as silence and not skipped.
    value.writeValue(kNaN);
    value.flush();
    EXPECT_EQ(value.getCurrentValue(), 0.0);
}

// --- Listener list -------------------------------------------------------------------------

TEST(ControlValueListeners, NewestListenerIsCalledFirstAndPairsAreKeptOnce)
{
    QMControlValue value;
    Recorder first, second;
    EXPECT_TRUE(value.addListener(recordCall, &first));
    EXPECT_TRUE(value.addListener(recordCall, &second));
    EXPECT_FALSE(value.addListener(recordCall, &first)) << "same pair again";
    EXPECT_TRUE(value.addListener(otherListener, &first)) << "same context, other function";
    EXPECT_FALSE(value.addListener(nullptr, &first));
    // Of the five attempts, the repeated pair and the null function were refused, which leaves
    // three.
    EXPECT_EQ(value.getListenerCount(), 3);

    // Order of calls: recorded through one shared sequence.
    static std::vector<int> order;
    // The vector is static so that the lambda can use it without a capture and still convert to a
    // plain function pointer. It outlives the test body, so a repeated run would otherwise see old
    // entries.
    order.clear();
    QMControlValue ordered;
    int a = 1, b = 2, c = 3;
    auto note = [](void* context, uint16_t, uint64_t, uint64_t) { order.push_back(*static_cast<int*>(context)); };
    ordered.addListener(note, &a);
    ordered.addListener(note, &b);
    ordered.addListener(note, &c);
    // Writing 0.0 is enough, because the first flush notifies regardless of distance.
    ordered.writeValue(0.0);
    ordered.flush();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST(ControlValueListeners, RemovalFindsTheExactPair)
{
    QMControlValue value;
    Recorder first, second;
    value.addListener(recordCall, &first);
    value.addListener(recordCall, &second);
    // The context is registered, but with another function, so nothing is removed.
    EXPECT_FALSE(value.removeListener(otherListener, &first));
    EXPECT_TRUE(value.removeListener(recordCall, &first));
    EXPECT_FALSE(value.removeListener(recordCall, &first));
    EXPECT_FALSE(value.hasListener(recordCall, &first));
    EXPECT_TRUE(value.hasListener(recordCall, &second));

    value.writeValue(0.0);
    value.flush();
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);

    value.removeAllListeners();
    EXPECT_EQ(value.getListenerCount(), 0);
}

// A listener that tries to change the list it is being called from must be refused rather
// than wait for its own walk to end.
struct SelfEditor {
    QMControlValue* value = nullptr;
    // Both answers start as true, so a false afterwards can only come from a refused call inside
    // the listener.
    bool addAnswer = true;
    bool removeAnswer = true;
    int calls = 0;
};

// Tries to remove its own registration and to add a new one while the flush is calling it, and
// stores both answers for the test to check after the flush.
void editFromInside(void* context, uint16_t, uint64_t, uint64_t)
{
    auto* editor = static_cast<SelfEditor*>(context);
    ++editor->calls;
    editor->removeAnswer = editor->value->removeListener(editFromInside, context);
    // This pair is not in the list yet, so the refusal cannot be mistaken for the duplicate rule.
    // Were it accepted, a later notification would make recordCall dereference a null context.
    editor->addAnswer = editor->value->addListener(recordCall, nullptr);
}

TEST(ControlValueListeners, EditsFromInsideANotificationAreRefusedNotDeadlocked)
{
    QMControlValue value;
    SelfEditor editor;
    editor.value = &value;
    value.addListener(editFromInside, &editor);
    value.writeValue(0.3);
    value.flush();
    EXPECT_EQ(editor.calls, 1);
    EXPECT_FALSE(editor.removeAnswer);
    EXPECT_FALSE(editor.addAnswer);
    EXPECT_EQ(value.getListenerCount(), 1);
    // Outside the walk the same edit works.
    EXPECT_TRUE(value.removeListener(editFromInside, &editor));
}

// --- Pending count, copies -----------------------------------------------------------------

TEST(ControlValuePendingCount, WritesRaiseItFlushAndResetLowerIt)
{
    // Declared before the control value, so it is destroyed after it and the tied pointer stays
    // valid for the value's whole life.
    std::atomic<int32_t> pending{0};
    QMControlValue value;
    value.tiePendingCount(&pending);
    value.writeValue(0.1);
    value.writeValue(0.2);
    EXPECT_EQ(pending.load(), 2);
    // The flush takes off the shared count exactly the writes it consumed, here 2.
    EXPECT_EQ(value.flush(), 2);
    EXPECT_EQ(pending.load(), 0);

    value.writeValue(0.3);
    value.reset();
    EXPECT_EQ(pending.load(), 0) << "writes dropped by reset leave the count too";
    // Writing a word directly skips the encoding but is counted like any other write.
    value.writeValueWord(QMControlValue::kReleasedValueWord);
    EXPECT_EQ(pending.load(), 1);
    value.flush();
    EXPECT_EQ(pending.load(), 0);
}

TEST(ControlValueCopy, CloneCarriesStateAndListenersButNotIdentityOrTie)
{
    std::atomic<int32_t> pending{0};
    QMControlValue value;
    value.tiePendingCount(&pending);
    value.setControlId(12);
    value.setName("Volume");
    Recorder first, second;
    value.addListener(recordCall, &first);
    value.addListener(recordCall, &second);
    value.writeValue(-0.5);
    value.flush();
    value.writeValue(1.0); // unflushed in the copy too

    // The clone is handed over as a raw pointer that the caller owns.
    std::unique_ptr<QMControlValue> copy(value.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getClassName(), "QMControlValue");
    // The object id is unique to each instance, whereas the control id below is copied.
    EXPECT_NE(copy->getId(), value.getId());
    EXPECT_EQ(copy->getControlId(), 12);
    EXPECT_STREQ(copy->getName().getChars(), "Volume");
    EXPECT_EQ(copy->getCurrentValue(), value.getCurrentValue());
    EXPECT_EQ(copy->getValueWord(), 2147483647);
    EXPECT_EQ(copy->getChangeCount(), 1);
    EXPECT_EQ(copy->getListenerCount(), 2);

    // The original's first flush already recorded a call in each, so both are emptied before the
    // copy is flushed.
    first.calls.clear();
    second.calls.clear();
    EXPECT_EQ(copy->flush(), 1);
    // The remaining 1 is the original's own unflushed write of 1.0. Had the tie been copied, the
    // copy's flush would have taken it down to 0.
    EXPECT_EQ(pending.load(), 1) << "the copy is not tied to the original's count";
    // The copy holds the same function and context pairs, so its move from -0.5 to 1.0 reaches the
    // same two recorders.
    ASSERT_EQ(first.calls.size(), 1u);
    ASSERT_EQ(second.calls.size(), 1u);

    // Assignment gives the same picture.
    QMControlValue assigned;
    assigned = value;
    EXPECT_EQ(assigned.getControlId(), 12);
    EXPECT_EQ(assigned.getListenerCount(), 2);
    EXPECT_STREQ(assigned.getName().getChars(), "Volume");
}

} // namespace
