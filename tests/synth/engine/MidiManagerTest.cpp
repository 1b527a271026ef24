// Raw MIDI bytes to tokens (a table of byte strings and the tokens they must give), the
// held-key counters, and the dispatch of tokens into control values and pooled note events
// for the audio thread, checked against the event manager with a recording handler.
// Nothing here switches the run log on: the dispatch path is checked for allocations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMList.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using velmora_test::AllocationCounter;

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture resizes the control table to this before it acquires any id.
constexpr int kTableSize = 353;

// The helpers take the key as it stands in the MIDI byte, counted from 0. Listeners, held-key
// queries and delivered events count from 1, so byte 0x3C is key 60 in a token and 61 everywhere
// else in these tests.
QMMidiEvent on(int channel, int key, int velocity)
{
    return QMMidiEvent(QMMidiEvent::kNoteOn, channel, key, velocity);
}
// Only for messages with a note-off status. A note-on with velocity 0 keeps its status in the
// token, so the table writes it as on(channel, key, 0) although it ends the note.
QMMidiEvent off(int channel, int key, int velocity)
{
    return QMMidiEvent(QMMidiEvent::kNoteOff, channel, key, velocity);
}
QMMidiEvent cc(int channel, int controller, int value)
{
    return QMMidiEvent(QMMidiEvent::kControlChange, channel, controller, value);
}

// Prints reserved and length too, which the helpers above never pass, so a tokenizer that fills
// them differently from the constructor fails the text comparison.
std::string describe(const QMMidiEvent& t)
{
    return "{" + std::to_string(t.status) + " ch" + std::to_string(t.channel) + " " + std::to_string(t.data1) + " "
           + std::to_string(t.data2) + " r" + std::to_string(t.reserved) + " l" + std::to_string(t.length) + "}";
}

// No tokens give an empty string, so an expected empty row compares as text like the others.
std::string describe(const std::vector<QMMidiEvent>& tokens)
{
    std::string text;
    for (const QMMidiEvent& t : tokens)
        text += describe(t);
    return text;
}

// The velocity or controller value as the engine scales it: in single precision, widened.
double scaled(int value)
{
    // The division has to happen in float before the widening: a quotient taken in double differs
    // for most values, 64 among them, and the comparisons here are exact. 0 gives 0.0 and 127
    // gives exactly 1.0.
    return static_cast<double>(static_cast<float>(value) / 127.0f);
}

// A control value read back has been through the encoding, so the expected number makes the same
// round trip before the exact comparison. The tests compare 0.0 and 1.0 directly and thus rely on
// both ends surviving it.
double stored(double x)
{
    return QMControlValue::decodeValue(QMControlValue::encodeValue(x));
}

// What the audio thread's renderer would be handed.
struct Delivered {
    int32_t code;
    int64_t part;
    // The MIDI key plus one, so 1 to 127 for notes; all-notes-off events carry 0, which no note
    // uses.
    int64_t key;
    double velocity;
    int32_t priority;
    int32_t category;
    // Velocities compare with ==, without a tolerance. That holds only as long as the expected
    // value is built by scaled(), with the same arithmetic as the engine.
    bool operator==(const Delivered& o) const
    {
        return code == o.code && part == o.part && key == o.key && velocity == o.velocity && priority == o.priority
               && category == o.category;
    }
};

// Lets gtest print the elements of a failed vector comparison. It has to stay in the namespace of
// Delivered to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Delivered& d)
{
    return out << "{code " << d.code << " part " << d.part << " key " << d.key << " vel " << d.velocity << " prio "
               << d.priority << " cat " << d.category << "}";
}

// Takes the engine key, one above the MIDI key, but the raw MIDI velocity, which is scaled here.
// The last two values are the priority and the category expected on each event.
Delivered noteOn(int64_t part, int64_t engineKey, int velocity)
{
    return {QMMidiManager::kEventNoteOn, part, engineKey, scaled(velocity), 3, 4};
}
// Takes no velocity because the release velocity is dropped on the way: the bytes 0x80 0x3C 0x40
// give a token holding 64, but an event holding 0.0.
Delivered noteOff(int64_t part, int64_t engineKey)
{
    return {QMMidiManager::kEventNoteOff, part, engineKey, 0.0, 3, 4};
}
Delivered notesOff(int64_t part)
{
    return {QMMidiManager::kEventAllNotesOff, part, 0, 0.0, 3, 4};
}

// Stands in for the renderer manager: records every event the audio thread delivers.
class Recorder : public QMEventHandler {
public:
    Recorder()
        : QMEventHandler(nullptr)
    {
        // Keeps push_back from allocating while DispatchNeverAllocates counts heap calls. One
        // round there delivers at most 124 events: 80 to part 1, 42 to part 2 and two
        // all-notes-off. A larger burst must still fit in this capacity.
        delivered.reserve(1024);
    }
    void reset() override {}
    void handleThreadMessage(int32_t) override {}
    int32_t handleEvent(QMEvent* event) override
    {
        // The fields are copied out because the event goes back to the pool after delivery; a kept
        // pointer would later show some other event.
        delivered.push_back({event->getCode(), event->getObjectId(0), event->getIntArg(0), event->getDoubleArg(0),
                             event->getPriority(), event->getCategory()});
        return kStatusDone;
    }
    std::vector<Delivered> delivered;
};

class MidiManagerTest : public ::testing::Test {
protected:
    MidiManagerTest()
    {
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        // An inactive event manager takes no events, as InactiveEngineTakesNoEvents shows, so
        // every dispatch test depends on this call.
        events.setActive(true);
        // The table has to have its size before ids are acquired from it. The tests may use only
        // the control ids 1 to 40.
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= 40; ++id)
            controls.acquireControl(id);
        events.addHandler(&recorder);
    }
    ~MidiManagerTest() override
    {
        events.clearQueues(false);
        // The recorder is declared last and so is destroyed before the event manager, which must
        // not be left holding a pointer to it.
        events.removeHandler(recorder.getId());
    }

    bool process(const Bytes& bytes)
    {
        // For an empty vector data() may be null, so the row named Empty reaches the manager with
        // a null or a valid pointer and length 0; both must answer false.
        return midi.processMidiDataBuffer(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }

    // The start of the next audio block: queued events reach the recorder, control values
    // are flushed. Answers what was delivered since the last call.
    std::vector<Delivered> renderBlock()
    {
        // clear() keeps the reserved capacity. The returned vector is a copy, so it outlives the
        // next call, but making it allocates.
        recorder.delivered.clear();
        events.dispatch(kThreadCategoryAudio, false);
        return recorder.delivered;
    }

    // This is no pure query: it also moves the held-key counters of the fixture's manager, just as
    // process does.
    std::vector<QMMidiEvent> tokenize(const Bytes& bytes, bool* found = nullptr)
    {
        QMList<QMMidiEvent> list;
        const bool any = midi.tokenizeMidiData(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<int32_t>(bytes.size()), &list);
        if (found != nullptr)
            *found = any;
        std::vector<QMMidiEvent> tokens;
        for (int i = 0; i < list.count(); ++i)
            tokens.push_back(list.itemAt(i));
        return tokens;
    }

    QMRenderEngineAttributes attributes;
    // Declaration order matters from here on: the control manager is handed the address of events,
    // and the MIDI manager those of both, so each must be constructed after what it points to and
    // destroyed before it.
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMMidiManager midi{&events, &controls};
    Recorder recorder;
};

// --- The tokenizer ----------------------------------------------------------------------

struct TokenRow {
    // Also becomes the name of the gtest case, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    Bytes bytes;
    std::vector<QMMidiEvent> tokens;
    // Whether a complete channel message was seen, not whether a token came out. Pitch bend and
    // key 127 give true with no tokens; clock bytes, system exclusive data and messages cut short
    // give false.
    bool found;
};

// A message replaces the latest token for the same channel and key if both are presses or both are
// releases, and it takes over that token's place: keys 60, 64, 60 with velocities 64, 64, 100 give
// 60 at 100, then 64 at 64. A release between two presses keeps all three, or a retrigger would be
// lost. The replacement brings its own status, so a velocity-zero note-on followed by a note-off
// leaves a note-off. Controllers keep one token per channel and number, with the last value.
const TokenRow kTokenRows[] = {
    {"Empty", {}, {}, false},
    {"NoteOn", {0x90, 0x3C, 0x64}, {on(0, 60, 100)}, true},
    {"NoteOffOnTheLastChannel", {0x8F, 0x3C, 0x40}, {off(15, 60, 64)}, true},
    {"ControlChange", {0xB3, 0x07, 0x7F}, {cc(3, 7, 127)}, true},
    {"NoRunningStatus", {0x90, 0x3C, 0x64, 0x3C, 0x00}, {on(0, 60, 100)}, true},
    {"SecondNoteOnOfAKeyReplacesTheFirst", {0x90, 0x3C, 0x40, 0x90, 0x3C, 0x64}, {on(0, 60, 100)}, true},
    {"OtherKeyInBetweenStillMerges", {0x90, 0x3C, 0x40, 0x90, 0x40, 0x40, 0x90, 0x3C, 0x64}, {on(0, 60, 100), on(0, 64, 64)}, true},
    {"NoteOnThenVelocityZeroNoteOnBothStay", {0x90, 0x3C, 0x64, 0x90, 0x3C, 0x00}, {on(0, 60, 100), on(0, 60, 0)}, true},
    {"NoteOnThenNoteOffBothStay", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x40}, {on(0, 60, 100), off(0, 60, 64)}, true},
    {"ReleaseBeforeRetriggerBothStay", {0x80, 0x3C, 0x40, 0x90, 0x3C, 0x64}, {off(0, 60, 64), on(0, 60, 100)}, true},
    {"OnOffOnAllStay", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x90, 0x3C, 0x50}, {on(0, 60, 100), off(0, 60, 0), on(0, 60, 80)}, true},
    {"TwoReleasesMergeAndStayARelease", {0x90, 0x3C, 0x00, 0x80, 0x3C, 0x40}, {off(0, 60, 64)}, true},
    {"NoteOffThenVelocityZeroNoteOnMerge", {0x80, 0x3C, 0x40, 0x90, 0x3C, 0x00}, {on(0, 60, 0)}, true},
    {"SameKeyOnOtherChannelsStaysApart", {0x90, 0x3C, 0x40, 0x91, 0x3C, 0x64}, {on(0, 60, 64), on(1, 60, 100)}, true},
    {"ControllerKeepsItsLastValue", {0xB0, 0x07, 0x10, 0x90, 0x3C, 0x64, 0xB0, 0x07, 0x20}, {cc(0, 7, 0x20), on(0, 60, 100)}, true},
    {"ControllersOfOtherChannelsStayApart", {0xB0, 0x07, 0x10, 0xB1, 0x07, 0x20}, {cc(0, 7, 0x10), cc(1, 7, 0x20)}, true},
    {"NoteAndControllerOfOneNumberStayApart", {0x90, 0x07, 0x64, 0xB0, 0x07, 0x10}, {on(0, 7, 100), cc(0, 7, 0x10)}, true},
    {"SkippedChannelMessagesCountAsSeen", {0xA0, 0x3C, 0x10, 0xE0, 0x00, 0x40, 0xC5, 0x01, 0xD0, 0x7F}, {}, true},
    {"ProgramChangeTakesTwoBytes", {0xC0, 0x05, 0x90, 0x3C, 0x64}, {on(0, 60, 100)}, true},
    {"PitchBendTakesThreeBytes", {0xE0, 0x00, 0x40, 0x90, 0x3C, 0x64}, {on(0, 60, 100)}, true},
    {"PitchBendInterruptedByANote", {0xE0, 0x90, 0x3C, 0x64}, {on(0, 60, 100)}, true},
    {"OnlyClockBytes", {0xF8, 0xF8, 0xF8}, {}, false},
    {"SystemExclusiveSkippedByteByByte", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {}, false},
    {"CutShortAtTheEnd", {0x90, 0x3C}, {}, false},
    {"StatusAlone", {0xB0}, {}, false},
    {"InterruptedByAStatusByteWhichStartsTheNext", {0x90, 0x3C, 0x90, 0x3C, 0x64}, {on(0, 60, 100)}, true},
    {"InterruptedByARealTimeByte", {0x90, 0xF8, 0x3C, 0x64}, {}, false},
    {"DataByteOf0x80StartsTheNextMessage", {0xB0, 0x07, 0x80, 0x3C, 0x00}, {off(0, 60, 0)}, true},
    {"StatusBytesOnly", {0x80, 0x80, 0x80}, {}, false},
    {"Key127IsSeenButMakesNoToken", {0x90, 0x7F, 0x64, 0x80, 0x7F, 0x00}, {}, true},
    {"Key126IsTheLastEngineKey", {0x90, 0x7E, 0x64}, {on(0, 126, 100)}, true},
    {"Controller127", {0xBF, 0x7F, 0x7F}, {cc(15, 127, 127)}, true},
};

// gtest finds this by argument-dependent lookup and prints the row's name in place of a dump of
// the struct.
void PrintTo(const TokenRow& row, std::ostream* out)
{
    *out << row.name;
}

// Each row runs on a fresh fixture, so held-key counts and listeners from one row cannot affect
// the next.
class TokenizerTable : public MidiManagerTest, public ::testing::WithParamInterface<TokenRow> {};

TEST_P(TokenizerTable, BytesGiveTheTokens)
{
    const TokenRow& row = GetParam();
    // Starts as the opposite of the expected answer, so the last check can pass only if tokenize
    // really wrote it.
    bool found = !row.found;
    // A status byte where data is due drops the message begun and is itself read as a new start.
    // So 0x90 0x3C 0x90 0x3C 0x64 gives one note, while 0x90 0xF8 0x3C 0x64 gives none: 0xF8
    // starts no channel message, and the two bytes after it have no status, since running status
    // is not supported.
    const std::vector<QMMidiEvent> tokens = tokenize(row.bytes, &found);
    EXPECT_EQ(describe(tokens), describe(row.tokens));
    EXPECT_EQ(tokens, row.tokens);
    EXPECT_EQ(found, row.found);
}

// The dispatch gathers tokens the same way: with part 1000 + c listening to every key of
// channel c, the note events delivered are exactly the note tokens (controller 123 would add
// a code-12 event; no row uses it).
TEST_P(TokenizerTable, DispatchFollowsTheTokens)
{
    const TokenRow& row = GetParam();
    for (int32_t channel = 0; channel < QMMidiManager::kChannelCount; ++channel)
        ASSERT_TRUE(midi.addKeyRangeListener(channel, QMIRange(0, 127, true), 1000 + channel));
    std::vector<Delivered> expected;
    // Controller tokens match neither branch and add nothing. A note-on token with velocity 0 must
    // count as an end: on(0, 60, 0) is expected as a note-off of key 61 for part 1000.
    for (const QMMidiEvent& t : row.tokens) {
        if (t.startsNote())
            expected.push_back(noteOn(1000 + t.channel, t.data1 + 1, t.data2));
        else if (t.endsNote())
            expected.push_back(noteOff(1000 + t.channel, t.data1 + 1));
    }
    // The answer has the same meaning as the tokenizer's, so it is true even for rows that deliver
    // nothing.
    EXPECT_EQ(process(row.bytes), row.found);
    EXPECT_EQ(renderBlock(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenizerTable, ::testing::ValuesIn(kTokenRows),
                         [](const ::testing::TestParamInfo<TokenRow>& info) { return std::string(info.param.name); });

TEST_F(MidiManagerTest, TokensAppendBehindWhatTheListHolds)
{
    QMList<QMMidiEvent> list;
    // The same channel and controller as the first message in the buffer, so a merge that looked
    // at older entries would leave two tokens, not three.
    list.addBack(cc(0, 1, 2));
    const Bytes bytes = {0xB0, 0x01, 0x05, 0x90, 0x3C, 0x64};
    EXPECT_TRUE(midi.tokenizeMidiData(reinterpret_cast<const char*>(bytes.data()), 6, &list));
    ASSERT_EQ(list.count(), 3) << "a call merges only within its own tokens";
    EXPECT_EQ(list.itemAt(0), cc(0, 1, 2));
    EXPECT_EQ(list.itemAt(1), cc(0, 1, 5));
    EXPECT_EQ(list.itemAt(2), on(0, 60, 100));
    // The list is optional; without one the call still answers whether a message was seen.
    EXPECT_TRUE(midi.tokenizeMidiData(reinterpret_cast<const char*>(bytes.data()), 6, nullptr));
}

TEST_F(MidiManagerTest, NullOrEmptyBuffersDoNothing)
{
    const Bytes bytes = {0x90, 0x3C, 0x64};
    // With a listener on the buffer's key, a note dispatched by mistake would show up in
    // renderBlock.
    ASSERT_TRUE(midi.addKeyListener(0, 61, 7));
    EXPECT_FALSE(midi.processMidiDataBuffer(nullptr, 3));
    EXPECT_FALSE(midi.processMidiDataBuffer(reinterpret_cast<const char*>(bytes.data()), 0));
    EXPECT_FALSE(midi.processMidiDataBuffer(reinterpret_cast<const char*>(bytes.data()), -3));
    EXPECT_FALSE(midi.tokenizeMidiData(nullptr, 3, nullptr));
    EXPECT_TRUE(renderBlock().empty());
    EXPECT_EQ(midi.getHeldCount(0, 61), 0);
}

// --- Held keys --------------------------------------------------------------------------

void expectRange(const QMIRange& range, int64_t start, int64_t extent)
{
    // The extent is last key minus first, so keys 61 to 68 give 61 and 7, and a single held key
    // gives 0. Only the start, -1, tells no held keys from one.
    EXPECT_EQ(range.start, start);
    EXPECT_EQ(range.extent, extent);
}

TEST_F(MidiManagerTest, HeldKeyRangeFollowsPressesAndReleases)
{
    // MIDI keys 60, 64 and 67 on channel 1 are engine keys 61, 65 and 68.
    process({0x91, 0x3C, 0x64, 0x91, 0x40, 0x64, 0x91, 0x43, 0x64});
    expectRange(midi.heldKeyRange(1), 61, 7);
    expectRange(midi.heldKeyRange(0), -1, 0);
    EXPECT_EQ(midi.getHeldCount(1, 65), 1);

    // Releasing the middle key changes nothing in the range, which reports only the outermost held
    // keys.
    process({0x81, 0x40, 0x00});
    expectRange(midi.heldKeyRange(1), 61, 7);
    process({0x91, 0x3C, 0x00}); // velocity 0 releases
    expectRange(midi.heldKeyRange(1), 68, 0);
    // The tokenizer of MIDI learn counts as well.
    tokenize({0x81, 0x43, 0x00});
    expectRange(midi.heldKeyRange(1), -1, 0);

    process({0x91, 0x3C, 0x64, 0x91, 0x3C, 0x64}); // merged into one token, counted twice
    EXPECT_EQ(midi.getHeldCount(1, 61), 2);
    midi.reset();
    expectRange(midi.heldKeyRange(1), -1, 0);
    EXPECT_EQ(midi.getHeldCount(1, 61), 0);
}

TEST_F(MidiManagerTest, ReleasesOfKeysNeverSeenPressedDoNotHideLaterPresses)
{
    // Key 61 is released twice and key 62 once without a press; the counts must stop at 0 and not
    // go negative.
    process({0x80, 0x3C, 0x00, 0x80, 0x3D, 0x00, 0x90, 0x3C, 0x00});
    EXPECT_EQ(midi.getHeldCount(0, 61), 0);
    // The press is of another key, 65, so it also catches a count kept for the whole channel that
    // the stray releases had pushed below zero.
    process({0x90, 0x40, 0x64});
    expectRange(midi.heldKeyRange(0), 65, 0);
}

TEST_F(MidiManagerTest, KeysAndChannelsOutsideTheListsAreNeverTouched)
{
    // Key 127 and broken messages: nothing counted (an index past the lists would show
    // under the address sanitizer, and in the range below).
    process({0x90, 0x7F, 0x64, 0x9F, 0x7F, 0x64, 0x90, 0x90, 0x7F, 0x90, 0xFF, 0x64, 0x80, 0x7F});
    // All channels are checked because a write past the end of one channel's keys could land in
    // another's.
    for (int32_t channel = 0; channel < QMMidiManager::kChannelCount; ++channel)
        expectRange(midi.heldKeyRange(channel), -1, 0);
    expectRange(midi.heldKeyRange(16), -1, 0);
    expectRange(midi.heldKeyRange(-1), -1, 0);
    // 128 is where MIDI key 127 would fall, one past the last engine key. Keys and channels out of
    // range answer 0, and the range query above answers empty.
    EXPECT_EQ(midi.getHeldCount(0, 128), 0);
    EXPECT_EQ(midi.getHeldCount(16, 1), 0);
}

// --- Dispatch ---------------------------------------------------------------------------

TEST_F(MidiManagerTest, NotesReachEveryListeningPartInOrder)
{
    // Part 501 listens to engine keys 61 to 70, part 502 to 61 alone, and part 503 to every key of
    // channel 1.
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(61, 9, true), 501));
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(61, 0, true), 502));
    ASSERT_TRUE(midi.addKeyRangeListener(1, QMIRange(0, 127, true), 503));

    EXPECT_TRUE(process({0x90, 0x3C, 0x64, 0x91, 0x3C, 0x50, 0x80, 0x3C, 0x00, 0x92, 0x3C, 0x64, 0x90, 0x3B, 0x64}));
    // Events follow the order of the messages and, within one message, the order in which the
    // listeners were added.
    const std::vector<Delivered> expected = {noteOn(501, 61, 100), noteOn(502, 61, 100), noteOn(503, 61, 80),
                                             noteOff(501, 61), noteOff(502, 61)};
    EXPECT_EQ(renderBlock(), expected) << "channel 2 and key 59 on channel 0 have no listener";
    EXPECT_FALSE(events.hasEventsInUse());
}

TEST_F(MidiManagerTest, VelocityZeroNoteOnPostsANoteOff)
{
    // Engine key 1 is MIDI key 0, the low end of the mapping.
    ASSERT_TRUE(midi.addKeyListener(4, 1, 9));
    process({0x94, 0x00, 0x64});
    EXPECT_EQ(renderBlock(), std::vector<Delivered>{noteOn(9, 1, 100)});
    process({0x94, 0x00, 0x00});
    EXPECT_EQ(renderBlock(), std::vector<Delivered>{noteOff(9, 1)});
}

TEST_F(MidiManagerTest, ControllerSetsEveryEnabledMappedControlValue)
{
    ASSERT_TRUE(midi.addMidiControlToValueId(2, 7, 5));
    ASSERT_TRUE(midi.addMidiControlToValueId(2, 7, 9));
    ASSERT_TRUE(midi.addMidiControlToValueId(3, 7, 11));
    EXPECT_TRUE(process({0xB2, 0x07, 0x40}));
    EXPECT_TRUE(renderBlock().empty()) << "controllers post no events";
    // The value is read only after renderBlock, whose dispatch flushes the control values.
    EXPECT_EQ(controls.getControlValue(5), stored(scaled(64)));
    EXPECT_EQ(controls.getControlValue(9), stored(scaled(64)));
    EXPECT_EQ(controls.getControlValue(11), 0.0);

    // Disabling leaves the mapping in place and the value where it was: control 9 stays at 64/127
    // while control 5 moves to 1.0.
    midi.enableMappedControlValueId(9, false);
    process({0xB2, 0x07, 0x7F});
    renderBlock();
    EXPECT_EQ(controls.getControlValue(5), 1.0);
    EXPECT_EQ(controls.getControlValue(9), stored(scaled(64))) << "a disabled mapping is skipped";

    midi.enableMappedControlValueId(9, true);
    process({0xB2, 0x07, 0x00});
    renderBlock();
    EXPECT_EQ(controls.getControlValue(9), 0.0);
}

TEST_F(MidiManagerTest, AllNotesOffSilencesThePartsListeningOnItsChannel)
{
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(1, 126, true), 501));
    ASSERT_TRUE(midi.addKeyListener(0, 61, 502));
    ASSERT_TRUE(midi.addKeyListener(0, 90, 501));
    ASSERT_TRUE(midi.addKeyListener(1, 61, 503));
    ASSERT_TRUE(midi.addMidiControlToValueId(0, QMMidiManager::kAllNotesOffController, 5));
    // Flushes what the setup may have left pending, so that the count taken next is a steady base
    // for the comparison below.
    renderBlock();
    const int32_t pending = controls.getPendingCount();

    EXPECT_TRUE(process({0xB0, 0x7B, 0x00}));
    // Part 501 was added twice on this channel, yet it is silenced once, at the place of its first
    // listener.
    EXPECT_EQ(renderBlock(), (std::vector<Delivered>{notesOff(501), notesOff(502)})) << "each part once; not 503";
    EXPECT_EQ(controls.getPendingCount(), pending) << "controller 123 sets no control value";
    EXPECT_EQ(controls.getControlValue(5), 0.0);

    process({0xB5, 0x7B, 0x00});
    EXPECT_TRUE(renderBlock().empty()) << "nobody listens on channel 5";
}

TEST_F(MidiManagerTest, BurstLongerThanOneBatchKeepsEveryNoteInOrder)
{
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(0, 127, true), 1));
    ASSERT_TRUE(midi.addKeyRangeListener(1, QMIRange(0, 127, true), 2));
    Bytes burst;
    std::vector<Delivered> expected;
    // Every channel and key pair occurs once, so no merge can shorten the burst: notes 0 to 99 go
    // to channel 0 and 100 to 199 to channel 1. The velocity 1 + i % 127 runs from 1 to 127 and
    // starts over at i = 127; a 0 would turn a press into a release.
    for (int i = 0; i < 200; ++i) {
        const int channel = i / 100;
        const int key = i % 100;
        burst.insert(burst.end(), {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
                                   static_cast<uint8_t>(1 + i % 127)});
        expected.push_back(noteOn(channel + 1, key + 1, 1 + i % 127));
    }
    // Guards the point of the test: if the batch size grows to 200 or more, the burst must grow
    // with it.
    ASSERT_GT(static_cast<int>(expected.size()), QMMidiManager::kTokenBatchSize);
    EXPECT_TRUE(process(burst));
    // All 200 events wait in the queue until this dispatch, so the pool must be able to supply
    // that many at once.
    EXPECT_EQ(renderBlock(), expected);
}

TEST_F(MidiManagerTest, ExhaustedPoolDropsEventsWithoutHarm)
{
    ASSERT_TRUE(midi.addKeyListener(0, 61, 7));
    std::vector<QMEvent*> taken;
    // allocEvent answers null once the pool is empty, which ends the loop with every event held by
    // the test.
    while (QMEvent* event = events.allocEvent())
        taken.push_back(event);
    // Still true, because the answer reports messages seen and not events posted.
    EXPECT_TRUE(process({0x90, 0x3C, 0x64}));
    EXPECT_EQ(events.getQueuedCount(kThreadCategoryAudio), 0);
    for (QMEvent* event : taken)
        events.releaseEvent(event);
    EXPECT_TRUE(process({0x80, 0x3C, 0x64}));
    // The dropped note-on is not made up for later; the release arrives alone, so receivers must
    // cope with a note-off that had no note-on.
    EXPECT_EQ(renderBlock(), std::vector<Delivered>{noteOff(7, 61)});
}

TEST_F(MidiManagerTest, InactiveEngineTakesNoEvents)
{
    ASSERT_TRUE(midi.addKeyListener(0, 61, 7));
    events.setActive(false);
    EXPECT_TRUE(process({0x90, 0x3C, 0x64}));
    // No event may stay taken from the pool when the manager refuses it, or the pool would run dry
    // while the engine is inactive.
    EXPECT_FALSE(events.hasEventsInUse());
    events.setActive(true);
    // Notes played while inactive are gone and do not sound once the engine is active again.
    EXPECT_TRUE(renderBlock().empty());
}

TEST_F(MidiManagerTest, DispatchNeverAllocates)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizer runtimes replace the allocator";
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(0, 127, true), 1));
    // Engine keys 40 to 60, so part of the burst has two listeners and the rest only one.
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(40, 20, true), 2));
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 7, 3));
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 1, 4));
    Bytes burst;
    for (int i = 0; i < 40; ++i)
        burst.insert(burst.end(), {0x90, static_cast<uint8_t>(30 + i), 0x64, 0xB0, 0x07, static_cast<uint8_t>(i),
                                   0x80, static_cast<uint8_t>(30 + i), 0x00});
    // Adds the all-notes-off path, a clock byte to skip and a second mapped controller, so that
    // the counted rounds pass through each kind of dispatch.
    burst.insert(burst.end(), {0xB0, 0x7B, 0x00, 0xF8, 0xB0, 0x01, 0x30});
    // One round first, so that the flush message list has reached its working size.
    process(burst);
    renderBlock();

    // Counting starts only after the warm-up round, and covers every thread, not just this one.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    for (int round = 0; round < 50; ++round) {
        // The steps of renderBlock are written out here because its returned copy would itself
        // allocate and be counted.
        midi.processMidiDataBuffer(reinterpret_cast<const char*>(burst.data()), static_cast<int32_t>(burst.size()));
        recorder.delivered.clear();
        events.dispatch(kThreadCategoryAudio, false);
    }
    // Stopped before the checks, since gtest and the copy made by renderBlock may allocate.
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
    recorder.delivered.clear();
    // Without this, a burst that dispatched nothing would pass with zero heap calls.
    process(burst);
    EXPECT_FALSE(renderBlock().empty()) << "the burst does dispatch";
}

} // namespace
