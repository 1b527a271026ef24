// The MIDI manager's key and controller maps: the mapping operations and their argument
// checks, pruning, the log lines, the "midm" section (bytes written out by hand, round
// trips, damaged and newer sections) and the events that load and prune.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "support/ChunkTrees.h"
#include "support/HandChunk.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMMidiManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "support/LittleEndianBytes.h"
#include "support/TestSupport.h"

using namespace quillmere;
using velmora_test::HandChunk;

namespace {

using velmora_test::Bytes;
using velmora_test::dataChunk;
using velmora_test::leBytes;
using velmora_test::listChunk;
using Lines = std::vector<std::string>;

// Only ids below this size have a slot in the control table, so 350 lies inside it and 400 lies
// beyond it.
constexpr int kTableSize = 353;
// All eight bytes differ, so a part id cut to 32 bits or written in the wrong byte order shows up.
// On disk the first byte is 08 and the last is 01.
constexpr int64_t kPartA = 0x0102030405060708;
constexpr int64_t kPartB = 77;

// --- Bytes and chunks written by hand ------------------------------------------------------

// "keyh": channel, engine key, part id, enabled, three reserved bytes, a zero word.
Bytes keyRecord(int32_t channel, int32_t key, int64_t part, uint8_t enabled = 1)
{
    // The fields add up to 4 + 4 + 8 + 1 + 3 + 4 = 24 bytes. Channel and key are cast to unsigned,
    // so -1 is stored as FF FF FF FF, which lets the damaged-section rows hold negative values.
    Bytes bytes;
    appendLE<uint32_t>(bytes, static_cast<uint32_t>(channel));
    appendLE<uint32_t>(bytes, static_cast<uint32_t>(key));
    appendLE<uint64_t>(bytes, static_cast<uint64_t>(part));
    bytes.insert(bytes.end(), {enabled, 0, 0, 0});
    appendLE<uint32_t>(bytes, 0);
    return bytes;
}

// "cnth": channel, controller, eight reserved bytes, the control id, two reserved, a zero word.
Bytes controllerRecord(int32_t channel, int32_t controller, uint16_t id)
{
    // Also 24 bytes: 4 + 4 + 8 + 2 + 2 + 4. The eight reserved bytes sit where a key record holds
    // its part id, so the control id starts at offset 16.
    Bytes bytes;
    appendLE<uint32_t>(bytes, static_cast<uint32_t>(channel));
    appendLE<uint32_t>(bytes, static_cast<uint32_t>(controller));
    appendLE<uint64_t>(bytes, 0);
    appendLE<uint16_t>(bytes, id);
    bytes.insert(bytes.end(), {0, 0});
    appendLE<uint32_t>(bytes, 0);
    return bytes;
}

// An empty `version` leaves the "ver " chunk out altogether instead of adding an empty one. Both
// map lists are added even when they have no records.
QMSmartPtr<QMRiffPacker> section(const Bytes& version, std::vector<QMSmartPtr<QMRiffPacker>> keys,
                                 std::vector<QMSmartPtr<QMRiffPacker>> controllers)
{
    QMSmartPtr<QMRiffPacker> root = listChunk("midm");
    if (!version.empty())
        root->addChild(dataChunk("ver ", version));
    root->addChild(listChunk("kmap", std::move(keys)));
    root->addChild(listChunk("cmap", std::move(controllers)));
    return root;
}

Bytes packed(const QMRiffPacker& tree)
{
    // The buffer is sized from the tree's own packed size before writing. The check below is an
    // EXPECT because ASSERT macros need a function that returns void.
    Bytes bytes(static_cast<size_t>(tree.getPackedSize()));
    EXPECT_TRUE(tree.writeToBuffer(bytes.data(), false));
    return bytes;
}

// Every entry of every list, one line each, in channel, list and entry order.
Lines dump(const QMMidiManager& midi)
{
    // The whole state becomes comparable text, so one EXPECT_EQ catches missing, extra and
    // misplaced entries alike. Within a channel the key lines come before the controller lines:
    // after fillSome() the order is keys 60 to 62 of channel 0, controller 7 of channel 0, key 127
    // of channel 3, then controller 255 of channel 15.
    Lines lines;
    for (int32_t channel = 0; channel < QMMidiManager::kChannelCount; ++channel) {
        for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key)
            for (const auto& e : midi.getKeyListeners(channel, key))
                lines.push_back("key " + std::to_string(channel) + " " + std::to_string(key) + " part "
                                + std::to_string(e.targetId) + " control " + std::to_string(e.controlId)
                                + (e.enabled ? "" : " off"));
        for (int32_t controller = 0; controller < QMMidiChannel::kControllerCount; ++controller)
            for (const auto& e : midi.getControllerMappings(channel, controller))
                lines.push_back("cc " + std::to_string(channel) + " " + std::to_string(controller) + " control "
                                + std::to_string(e.controlId) + " part " + std::to_string(e.targetId)
                                + (e.enabled ? "" : " off"));
    }
    return lines;
}

std::string keyLine(int channel, int key, int64_t part)
{
    // Must match the text dump() builds. The fixed "control 0" also checks that a key entry
    // carries no control id.
    return "key " + std::to_string(channel) + " " + std::to_string(key) + " part " + std::to_string(part) + " control 0";
}

std::string ccLine(int channel, int controller, int id, bool enabled = true)
{
    // The counterpart for controller entries, whose part id must be 0. Disabled entries end in "
    // off", just as dump() writes them.
    return "cc " + std::to_string(channel) + " " + std::to_string(controller) + " control " + std::to_string(id)
           + " part 0" + (enabled ? "" : " off");
}

// Keeps the list order, so comparisons against it also check the order in which entries were
// added.
std::vector<uint16_t> ids(const std::vector<QMMidiChannel::_qm_midi_map>& list)
{
    std::vector<uint16_t> out;
    for (const auto& e : list)
        out.push_back(e.controlId);
    return out;
}

int countOf(const std::string& text, const std::string& part)
{
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// --- Fixture ----------------------------------------------------------------------------

// An engine-sized control table with ids 1..40 and 300 in use.
class MidiMappingTest : public ::testing::Test {
protected:
    // The members are already constructed when this body runs. Both queues exist before the event
    // manager is made active, and the table gets its size before ids are acquired in it.
    MidiMappingTest()
    {
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= 40; ++id)
            controls.acquireControl(id);
        // 300 is 0x012C and needs both bytes of the stored 16-bit id, which ids up to 40 would not
        // show.
        controls.acquireControl(300);
    }

    // A few mappings of every kind, so that "nothing changed" means something.
    void fillSome()
    {
        // Start 60 with extent 2 maps keys 60, 61 and 62. A failing ASSERT in here ends only this
        // helper, and the calling test goes on.
        ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(60, 2, true), kPartA));
        ASSERT_TRUE(midi.addKeyListener(3, 127, kPartB));
        ASSERT_TRUE(midi.addMidiControlToValueId(0, 7, 12));
        // The highest channel and the highest controller, so the far corner of the controller map
        // is in use as well.
        ASSERT_TRUE(midi.addMidiControlToValueId(15, 255, 13));
    }

    // Gives the event straight to the MIDI manager without any queue, so a test sees the handler's
    // own answer. The event goes back to the event manager once that answer is stored.
    int32_t handle(int32_t code, QMSmartPtr<QMObject> extra)
    {
        QMEvent* event = events.allocEvent();
        EXPECT_NE(event, nullptr);
        event->setCode(code);
        event->setExtraPayload(extra);
        const int32_t answer = midi.handleEvent(event);
        events.releaseEvent(event);
        return answer;
    }

    // Declaration order matters here: the control manager takes the addresses of the two members
    // above it, and the MIDI manager those of `events` and `controls`. Destruction runs the other
    // way round, so `midi` goes first while the objects it points to still exist.
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMMidiManager midi{&events, &controls};
};

// --- Mapping operations -----------------------------------------------------------------

TEST_F(MidiMappingTest, SetAfterTwoAddsLeavesExactlyOneEntry)
{
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 7, 10));
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 7, 11));
    EXPECT_EQ(ids(midi.getControllerMappings(0, 7)), (std::vector<uint16_t>{10, 11}));
    // Setting replaces the whole list of that controller, so both 10 and 11 go, while the adds
    // before it appended in order.
    ASSERT_TRUE(midi.setMidiControlToValueId(0, 7, 12));
    EXPECT_EQ(ids(midi.getControllerMappings(0, 7)), (std::vector<uint16_t>{12}));
    EXPECT_TRUE(midi.hasControllerMapping(12, 0, 7));
    EXPECT_FALSE(midi.hasControllerMapping(10, 0, 7));
}

TEST_F(MidiMappingTest, EachMappingIsKeptOnce)
{
    // A repeated add answers true although the list stays the same, so callers can't use the
    // answer to tell whether an entry is new.
    ASSERT_TRUE(midi.addMidiControlToValueId(1, 2, 5));
    ASSERT_TRUE(midi.addMidiControlToValueId(1, 2, 5));
    ASSERT_TRUE(midi.addKeyListener(1, 40, kPartA));
    // Covers keys 38 to 42, and part A already listens on 40. The overlap must neither fail the
    // call nor leave a second entry there.
    ASSERT_TRUE(midi.addKeyRangeListener(1, QMIRange(38, 4, true), kPartA));
    // Extent 0 is a range of exactly one key. A different part on the same key is a mapping of its
    // own, so key 40 ends up with two entries, A before B.
    ASSERT_TRUE(midi.addKeyRangeListener(1, QMIRange(40, 0, true), kPartB));
    EXPECT_EQ(midi.getControllerMappings(1, 2).size(), 1u);
    EXPECT_EQ(dump(midi), (Lines{keyLine(1, 38, kPartA), keyLine(1, 39, kPartA), keyLine(1, 40, kPartA),
                                 keyLine(1, 40, kPartB), keyLine(1, 41, kPartA), keyLine(1, 42, kPartA),
                                 ccLine(1, 2, 5)}));
}

// One refused call per row. The name becomes part of the test's name, and the call gets the
// fixture's manager, already filled.
struct RefusedRow {
    const char* name;
    std::function<bool(QMMidiManager&)> call;
};

// The range call takes ids by offset from the start of the range: for start 20 and extent 3,
// controller 20 gets 5, 21 gets 6 and 22 gets 7.
const uint16_t kIds[] = {5, 6, 7};
// The zero stands in the middle, after a valid id. An implementation that checked ids while
// mapping would already have mapped 5 before it refused.
const uint16_t kIdsWithZero[] = {5, 0, 7};

// The rows probe just outside the limits: channels 0 to 15, controllers 0 to 255, keys 0 to 127,
// and part and control ids other than 0. A key range includes its end, so 120 with extent 8
// reaches key 128 and fails. A controller range excludes its end, so 254 with extent 3 covers 254
// to 256 and fails at 256. In the huge-extent row, 1 plus the largest int64_t does not fit in 64
// bits, so the bounds can't be checked by simply adding start and extent.
const RefusedRow kRefusedRows[] = {
    {"SetControlNegativeChannel", [](QMMidiManager& m) { return m.setMidiControlToValueId(-1, 7, 5); }},
    {"SetControlChannel16", [](QMMidiManager& m) { return m.setMidiControlToValueId(16, 7, 5); }},
    {"SetControlNegativeController", [](QMMidiManager& m) { return m.setMidiControlToValueId(0, -1, 5); }},
    {"SetControlController256", [](QMMidiManager& m) { return m.setMidiControlToValueId(0, 256, 5); }},
    {"SetControlId0", [](QMMidiManager& m) { return m.setMidiControlToValueId(0, 7, 0); }},
    {"AddControlNegativeChannel", [](QMMidiManager& m) { return m.addMidiControlToValueId(-1, 7, 5); }},
    {"AddControlChannel16", [](QMMidiManager& m) { return m.addMidiControlToValueId(16, 7, 5); }},
    {"AddControlNegativeController", [](QMMidiManager& m) { return m.addMidiControlToValueId(0, -1, 5); }},
    {"AddControlController256", [](QMMidiManager& m) { return m.addMidiControlToValueId(0, 256, 5); }},
    {"AddControlId0", [](QMMidiManager& m) { return m.addMidiControlToValueId(0, 7, 0); }},
    {"SetKeyNegativeChannel", [](QMMidiManager& m) { return m.setKeyListener(-1, 5, kPartA); }},
    {"SetKeyChannel16", [](QMMidiManager& m) { return m.setKeyListener(16, 5, kPartA); }},
    {"SetKeyNegativeKey", [](QMMidiManager& m) { return m.setKeyListener(0, -1, kPartA); }},
    {"SetKey128", [](QMMidiManager& m) { return m.setKeyListener(0, 128, kPartA); }},
    {"SetKeyPart0", [](QMMidiManager& m) { return m.setKeyListener(0, 5, 0); }},
    {"AddKeyNegativeChannel", [](QMMidiManager& m) { return m.addKeyListener(-1, 5, kPartA); }},
    {"AddKey128", [](QMMidiManager& m) { return m.addKeyListener(0, 128, kPartA); }},
    {"AddKeyPart0", [](QMMidiManager& m) { return m.addKeyListener(0, 5, 0); }},
    {"SetRangeLowAboveHigh", [](QMMidiManager& m) { return m.setKeyRangeListener(0, QMIRange(10, -1, true), kPartA); }},
    {"SetRangeEndPastTheLists", [](QMMidiManager& m) { return m.setKeyRangeListener(0, QMIRange(120, 8, true), kPartA); }},
    {"SetRangeNegativeStart", [](QMMidiManager& m) { return m.setKeyRangeListener(0, QMIRange(-1, 3, true), kPartA); }},
    {"SetRangeNegativeChannel", [](QMMidiManager& m) { return m.setKeyRangeListener(-1, QMIRange(0, 3, true), kPartA); }},
    {"AddRangeLowAboveHigh", [](QMMidiManager& m) { return m.addKeyRangeListener(0, QMIRange(10, -5, true), kPartA); }},
    {"AddRangeHugeExtent",
     [](QMMidiManager& m) { return m.addKeyRangeListener(0, QMIRange(1, std::numeric_limits<int64_t>::max(), true), kPartA); }},
    {"AddRangeChannel16", [](QMMidiManager& m) { return m.addKeyRangeListener(16, QMIRange(0, 3, true), kPartA); }},
    {"AddRangePart0", [](QMMidiManager& m) { return m.addKeyRangeListener(0, QMIRange(0, 3, true), 0); }},
    {"ControllerRangePastTheLists",
     [](QMMidiManager& m) { return m.addMidiCCtoControlValueRange(0, QMIRange(254, 3, true), kIds); }},
    {"ControllerRangeNegativeStart",
     [](QMMidiManager& m) { return m.addMidiCCtoControlValueRange(0, QMIRange(-1, 2, true), kIds); }},
    {"ControllerRangeNegativeExtent",
     [](QMMidiManager& m) { return m.addMidiCCtoControlValueRange(0, QMIRange(5, -2, true), kIds); }},
    {"ControllerRangeNegativeChannel",
     [](QMMidiManager& m) { return m.addMidiCCtoControlValueRange(-3, QMIRange(5, 2, true), kIds); }},
    {"ControllerRangeWithoutIds",
     [](QMMidiManager& m) { return m.addMidiCCtoControlValueRange(0, QMIRange(5, 2, true), nullptr); }},
    {"ControllerRangeWithId0",
     [](QMMidiManager& m) { return m.addMidiCCtoControlValueRange(0, QMIRange(5, 3, true), kIdsWithZero); }},
};

// Takes the managers from the fixture and the row from the parameter interface. GoogleTest builds
// a new object for each row, so no row sees the mappings of another.
class RefusedArguments : public MidiMappingTest, public ::testing::WithParamInterface<RefusedRow> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Failure messages then show the row's name instead of the raw bytes of the struct.
void PrintTo(const RefusedRow& row, std::ostream* out)
{
    *out << row.name;
}

TEST_P(RefusedArguments, AnswerFalseAndChangeNothing)
{
    // The maps are filled first so that a set call that clears a list before checking its
    // arguments is caught. SetControlId0, for example, aims at controller 7 of channel 0, which
    // holds id 12 by now.
    fillSome();
    const Lines before = dump(midi);
    EXPECT_FALSE(GetParam().call(midi));
    EXPECT_EQ(dump(midi), before);
}

// The name generator makes each row a test of its own. GoogleTest needs these names to be unique
// and to contain only letters, digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Rows, RefusedArguments, ::testing::ValuesIn(kRefusedRows),
                         [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST_F(MidiMappingTest, KeyRangesIncludeBothEndsControllerRangesExcludeTheEnd)
{
    velmora_test::startLogCapture();
    // Start 10 with extent 3 is four keys, 10 to 13, because the end is included.
    ASSERT_TRUE(midi.addKeyRangeListener(2, QMIRange(10, 3, true), kPartA));
    // For the same reason extent 127 from 0 reaches all 128 keys; extent 128 would be one too
    // many.
    ASSERT_TRUE(midi.addKeyRangeListener(2, QMIRange(0, 127, true), kPartB));
    for (int key = 0; key < 128; ++key) {
        EXPECT_EQ(midi.hasKeyListener(kPartA, 2, key), key >= 10 && key <= 13) << key;
        EXPECT_TRUE(midi.hasKeyListener(kPartB, 2, key)) << key;
    }
    // The same extent of 3 means only three controllers here, 20 to 22. Controller 23 must stay
    // empty, which is checked below.
    ASSERT_TRUE(midi.addMidiCCtoControlValueRange(2, QMIRange(20, 3, true), kIds));
    ASSERT_TRUE(midi.addMidiCCtoControlValueRange(2, QMIRange(253, 3, true), kIds)) << "253..255 is inside";
    // A null id array is fine as long as the range is empty. The refused row without ids uses the
    // same null with extent 2.
    ASSERT_TRUE(midi.addMidiCCtoControlValueRange(2, QMIRange(0, 0, true), nullptr)) << "nothing to map";
    EXPECT_EQ(ids(midi.getControllerMappings(2, 20)), std::vector<uint16_t>{5});
    EXPECT_EQ(ids(midi.getControllerMappings(2, 22)), std::vector<uint16_t>{7});
    EXPECT_TRUE(midi.getControllerMappings(2, 23).empty());
    EXPECT_EQ(ids(midi.getControllerMappings(2, 255)), std::vector<uint16_t>{7});
    const std::string log = velmora_test::capturedLog();
    // The number after "val index" is the control id, not the offset: controller 21 is at offset
    // 1, and its id is 6.
    EXPECT_NE(log.find("[MIDI] quillmere::QMMidiManager::addMidiCCtoControlValueRange mapping chan 2 cc 21 to val index 6\n"),
              std::string::npos);
}

TEST_F(MidiMappingTest, SetKeyRangeReplacesEachListOfTheRange)
{
    // Part A gets keys 5 to 9. The calls below replace 6 and 7 as a range and 9 on its own, so 5
    // and 8 must keep A.
    ASSERT_TRUE(midi.addKeyRangeListener(0, QMIRange(5, 4, true), kPartA));
    ASSERT_TRUE(midi.setKeyRangeListener(0, QMIRange(6, 1, true), kPartB));
    ASSERT_TRUE(midi.setKeyListener(0, 9, kPartB));
    EXPECT_EQ(dump(midi), (Lines{keyLine(0, 5, kPartA), keyLine(0, 6, kPartB), keyLine(0, 7, kPartB),
                                 keyLine(0, 8, kPartA), keyLine(0, 9, kPartB)}));
}

TEST_F(MidiMappingTest, UnmapAndEnableReachEveryListOfTheControlValue)
{
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 1, 5));
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 1, 6));
    ASSERT_TRUE(midi.addMidiControlToValueId(9, 200, 5));
    // Switching goes by control id across all channels. Id 6 shares a list with id 5 and must keep
    // its own state.
    midi.enableMappedControlValueId(5, false);
    EXPECT_EQ(dump(midi), (Lines{ccLine(0, 1, 5, false), ccLine(0, 1, 6), ccLine(9, 200, 5, false)}));
    EXPECT_TRUE(midi.hasControllerMapping(5, 9, 200)) << "a disabled mapping is still there";
    midi.enableMappedControlValueId(5, true);
    EXPECT_EQ(dump(midi), (Lines{ccLine(0, 1, 5), ccLine(0, 1, 6), ccLine(9, 200, 5)}));
    // Only the entries of id 5 leave; the list they shared keeps id 6, and the list on channel 9
    // becomes empty.
    midi.unmapControlValueId(5);
    EXPECT_EQ(dump(midi), (Lines{ccLine(0, 1, 6)}));
}

TEST_F(MidiMappingTest, FindControllerAnswersTheLastInChannelThenControllerOrder)
{
    // The expected answer is neither the entry added last (channel 2) nor the one with the highest
    // controller (250). Channel 3 wins because channels are compared first, and the later one
    // counts.
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 200, 5));
    ASSERT_TRUE(midi.addMidiControlToValueId(3, 2, 5));
    ASSERT_TRUE(midi.addMidiControlToValueId(2, 250, 5));
    int32_t channel = 99, controller = 99;
    EXPECT_TRUE(midi.findControllerOfControlId(5, &channel, &controller));
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(controller, 2);
    // A miss writes -1 to both outputs, so they do not keep the result of the search before it.
    EXPECT_FALSE(midi.findControllerOfControlId(6, &channel, &controller));
    EXPECT_EQ(channel, -1);
    EXPECT_EQ(controller, -1);
    // Both outputs may be null when a caller only wants to know whether a mapping exists.
    EXPECT_TRUE(midi.findControllerOfControlId(5, nullptr, nullptr));
}

TEST_F(MidiMappingTest, RemovePartListenerAndClearAll)
{
    fillSome();
    // Key 61 now has both parts, so removing A must take one entry out of a shared list and leave
    // the other.
    ASSERT_TRUE(midi.addKeyListener(0, 61, kPartB));
    midi.removePartListener(kPartA);
    EXPECT_EQ(dump(midi), (Lines{keyLine(0, 61, kPartB), ccLine(0, 7, 12), keyLine(3, 127, kPartB), ccLine(15, 255, 13)}));
    midi.clearAllMappings();
    EXPECT_TRUE(dump(midi).empty());
}

// Pruning compares control ids with the control table. Key entries hold part ids instead and must
// all survive, as must controller 255 with id 13, which is still in use.
TEST_F(MidiMappingTest, PruneEventRemovesDeadControlEntriesOnly)
{
    fillSome();
    ASSERT_TRUE(midi.addMidiControlToValueId(1, 8, 12));
    // Adding checks only that the id is not 0, so mappings to unused ids and even to ids outside
    // the table can be made. Pruning has to cope with both.
    ASSERT_TRUE(midi.addMidiControlToValueId(1, 8, 350)); // in the table, never in use
    ASSERT_TRUE(midi.addMidiControlToValueId(1, 9, 400)); // beyond the table
    // The fixture acquired id 12 once, so this one release takes it out of use and turns both of
    // its mappings dead.
    controls.releaseId(12);
    velmora_test::startLogCapture();
    EXPECT_EQ(handle(QMMidiManager::kEventPruneMappings, QMSmartPtr<QMObject>()), kStatusDone);
    EXPECT_EQ(dump(midi), (Lines{keyLine(0, 60, kPartA), keyLine(0, 61, kPartA), keyLine(0, 62, kPartA),
                                 keyLine(3, 127, kPartB), ccLine(15, 255, 13)}));
    const std::string log = velmora_test::capturedLog();
    const std::string source = "[MIDI] quillmere::QMMidiManager::pruneInvalidMappings ";
    // The total of four together with the four exact lines below rules out any further line, such
    // as one for id 13.
    EXPECT_EQ(countOf(log, source), 4);
    EXPECT_EQ(countOf(log, source + "Unmapping chan 0 cc 7 from val id 12\n"), 1);
    EXPECT_EQ(countOf(log, source + "Unmapping chan 1 cc 8 from val id 12\n"), 1);
    EXPECT_EQ(countOf(log, source + "Unmapping chan 1 cc 8 from val id 350\n"), 1);
    EXPECT_EQ(countOf(log, source + "Unmapping chan 1 cc 9 from val id 400\n"), 1);
}

TEST_F(MidiMappingTest, LogLinesAreWellFormed)
{
    // The captured text is compared as a whole, so wording, order and line ends all count. The set
    // call logs its line although the list already holds exactly id 12.
    velmora_test::startLogCapture();
    midi.addMidiControlToValueId(0, 7, 12);
    midi.setMidiControlToValueId(0, 7, 12);
    midi.enableMappedControlValueId(12, false);
    midi.unmapControlValueId(12);
    const std::string log = velmora_test::capturedLog();
    EXPECT_EQ(log,
              "[MIDI] quillmere::QMMidiManager::addMidiControlToValueId chan 0 cc 7 adds to var id 12\n"
              "[MIDI] quillmere::QMMidiManager::setMidiControlToValueId chan 0 cc 7 resets to var id 12\n"
              "[MIDI] quillmere::QMMidiManager::enableMappedControlValueId set enabled mapping of val id 12 to 0\n"
              "[MIDI] quillmere::QMMidiManager::unmapControlValueId unmapping var id 12\n");

    velmora_test::startLogCapture();
    // Mapping the key writes no log line of its own; the text expected below starts with the raw
    // bytes.
    midi.setKeyListener(0, 61, kPartA);
    // 0x90 is a note-on for channel 0. Note 0x3C is 60 but is reported as 61, because engine keys
    // are numbered one above MIDI notes; that is why the listener sits on 61. 0x64 is velocity
    // 100. The cast is needed because 0x90 does not fit a signed char, and braces do not allow
    // narrowing.
    const char bytes[] = {char(0x90), 0x3C, 0x64};
    midi.processMidiDataBuffer(bytes, 3);
    EXPECT_EQ(velmora_test::capturedLog(),
              "[MIDI] quillmere::QMMidiManager::tokenizeMidiData received 3 raw midi bytes\n"
              "[MIDI] quillmere::QMMidiManager::tokenizeMidiData token NOTE_ON 61 vel 100, chan 0\n"
              "[MIDI] quillmere::QMMidiManager::tokenizeMidiData event token posted\n");
    // The note-on left a posted event behind. Nothing dispatches it in this test, so the queues
    // are emptied here.
    events.clearQueues(false);
}

// --- The "midm" section -------------------------------------------------------------------

TEST_F(MidiMappingTest, WriteGivesTheSectionByteForByte)
{
    // The entries are added out of order on purpose: channel 2 before 0 for the keys and 15 before
    // 0 for the controllers. The section must list them by channel, whatever the order of the
    // calls.
    ASSERT_TRUE(midi.addKeyListener(2, 1, kPartB));
    ASSERT_TRUE(midi.addKeyListener(0, 61, kPartA));
    ASSERT_TRUE(midi.addMidiControlToValueId(15, 255, 300));
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 7, 12));
    // Id 200 fits the table but was never acquired. The mapping stays in memory, and only the
    // writer passes over it.
    ASSERT_TRUE(midi.addMidiControlToValueId(1, 1, 200)); // not in use: left out

    const HandChunk expected = {
        "midm",
        {},
        {{"ver ", leBytes<uint32_t>({1, 4, 0, 0}), {}},
         {"kmap", {}, {{"keyh", keyRecord(0, 61, kPartA), {}}, {"keyh", keyRecord(2, 1, kPartB), {}}}},
         {"cmap", {}, {{"cnth", controllerRecord(0, 7, 12), {}}, {"cnth", controllerRecord(15, 255, 300), {}}}}}};
    EXPECT_EQ(packed(*midi.writeMidiPreset()), expected.bytes());
}

TEST_F(MidiMappingTest, EmptyMapsWriteEmptyForms)
{
    // Both lists are written even with no records in them. Reading is more lenient and also takes
    // a section that has neither, as the NoMaps row shows.
    const HandChunk expected = {"midm", {}, {{"ver ", leBytes<uint32_t>({1, 4, 0, 0}), {}}, {"kmap", {}, {}}, {"cmap", {}, {}}}};
    EXPECT_EQ(packed(*midi.writeMidiPreset()), expected.bytes());
}

TEST_F(MidiMappingTest, WriteReadWriteGivesTheSameBytesAndMappings)
{
    fillSome();
    ASSERT_TRUE(midi.addKeyRangeListener(9, QMIRange(0, 127, true), kPartB));
    // This gives controller 7 of channel 0 a second entry, 300 after 12, so the round trip also
    // has to keep the order within a list. Every control id used here is in use; otherwise the
    // writer would drop it and the dumps would differ.
    ASSERT_TRUE(midi.addMidiControlToValueId(0, 7, 300));
    ASSERT_TRUE(midi.addMidiCCtoControlValueRange(4, QMIRange(10, 3, true), kIds));
    const Bytes first = packed(*midi.writeMidiPreset());
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), false));
    ASSERT_TRUE(parsed->isValid());

    QMMidiManager other(&events, &controls);
    // Part 5 on key 5 of channel 5 occurs nowhere in the section, so it would stand out in the
    // dump if reading merged instead of replacing.
    ASSERT_TRUE(other.addKeyListener(5, 5, 5)); // replaced by the section
    EXPECT_EQ(other.readMidiPreset(parsed), kStatusDone);
    EXPECT_EQ(dump(other), dump(midi));
    EXPECT_EQ(packed(*other.writeMidiPreset()), first);
}

TEST_F(MidiMappingTest, RestoredKeyEntriesAreRemovedByRemovePartListener)
{
    // Key 11 of channel 4 holds both parts. Removing A has to find restored entries just like
    // added ones and leave B in the shared list.
    ASSERT_EQ(midi.readMidiPreset(section(leBytes<uint32_t>({1, 4, 0, 0}),
                                          {dataChunk("keyh", keyRecord(0, 10, kPartA)), dataChunk("keyh", keyRecord(4, 11, kPartA)),
                                           dataChunk("keyh", keyRecord(4, 11, kPartB))},
                                          {})),
              kStatusDone);
    midi.removePartListener(kPartA);
    EXPECT_EQ(dump(midi), Lines{keyLine(4, 11, kPartB)});
}

// One section with the answer and the mappings expected from it. `build` is a plain function
// pointer, so the row lambdas can't capture anything, and each tree is made only when its test
// runs. `restored` is not looked at when `unchanged` is true.
struct ReadRow {
    const char* name;
    QMSmartPtr<QMRiffPacker> (*build)();
    int32_t answer;
    bool unchanged; // else the mappings are exactly `restored`
    Lines restored;
};

QMSmartPtr<QMRiffPacker> plainSection(const Bytes& version)
{
    // Neither record falls on a key or controller that fillSome() uses, so restored and left-over
    // mappings can't be confused.
    return section(version, {dataChunk("keyh", keyRecord(1, 60, kPartA))},
                   {dataChunk("cnth", controllerRecord(1, 7, 30))});
}

Bytes shortBy(Bytes bytes, size_t n)
{
    // `bytes` must hold at least `n` bytes, or the unsigned subtraction wraps. Taking 1 off a
    // 24-byte record leaves 23, the longest length that is still too short.
    bytes.resize(bytes.size() - n);
    return bytes;
}

// The rows show three grades of failure. A wrong form id leaves the maps alone. A missing, short
// or too new version empties them: 1.3.9 and 1.4.0 are read, while 1.4.1 is already too new, and
// three version words are enough but two are not. A single bad record is skipped, and the read
// still succeeds. Control id 65535 is restored although the table has no such slot, because
// looking for dead ids is left to pruning.
const ReadRow kReadRows[] = {
    {"WrongForm", [] { auto s = plainSection(leBytes<uint32_t>({1, 4, 0, 0})); s->setChunkId(qmFourCC("pmgr")); return s; },
     kStatusWrongChunkForm, true, {}},
    {"Version140", [] { return plainSection(leBytes<uint32_t>({1, 4, 0, 0})); }, kStatusDone, false,
     {keyLine(1, 60, kPartA), ccLine(1, 7, 30)}},
    {"Version139", [] { return plainSection(leBytes<uint32_t>({1, 3, 9, 0})); }, kStatusDone, false,
     {keyLine(1, 60, kPartA), ccLine(1, 7, 30)}},
    {"TwelveVersionBytesAreEnough", [] { return plainSection(leBytes<uint32_t>({1, 4, 0})); }, kStatusDone, false,
     {keyLine(1, 60, kPartA), ccLine(1, 7, 30)}},
    {"Version150", [] { return plainSection(leBytes<uint32_t>({1, 5, 0, 0})); }, kStatusNewerVersion, false, {}},
    {"Version141", [] { return plainSection(leBytes<uint32_t>({1, 4, 1, 0})); }, kStatusNewerVersion, false, {}},
    {"NoVersion", [] { return plainSection({}); }, kStatusNewerVersion, false, {}},
    {"ShortVersion", [] { return plainSection(leBytes<uint32_t>({1, 4})); }, kStatusNewerVersion, false, {}},
    // In 32 bits ((42949673 * 100) * 10) * 100 wraps round to 4000.
    {"VersionThatWouldWrap", [] { return plainSection(leBytes<uint32_t>({42949673, 0, 0, 0})); }, kStatusNewerVersion, false, {}},
    {"NegativeMajorIsHuge", [] { return plainSection(leBytes<uint32_t>({0xFFFFFFFFu, 4, 0, 0})); }, kStatusNewerVersion, false, {}},
    {"NoMaps", [] { auto s = listChunk("midm"); s->addChild(dataChunk("ver ", leBytes<uint32_t>({1, 4, 0, 0}))); return s; }, kStatusDone,
     false, {}},
    {"ShortRecordsSkipped",
     [] {
         // Each list starts with a record of 23 bytes. The key record after it must still be read,
         // so a short one is passed over and does not end the list.
         return section(leBytes<uint32_t>({1, 4, 0, 0}),
                        {dataChunk("keyh", shortBy(keyRecord(1, 60, kPartA), 1)),
                         dataChunk("keyh", keyRecord(1, 61, kPartA))},
                        {dataChunk("cnth", shortBy(controllerRecord(1, 7, 30), 1)), dataChunk("cnth", {})});
     },
     kStatusDone, false, {keyLine(1, 61, kPartA)}},
    {"LongerRecordsRead",
     [] {
         // One byte more than the 24 that are needed; the extra byte is ignored.
         Bytes key = keyRecord(1, 60, kPartA);
         key.push_back(9);
         return section(leBytes<uint32_t>({1, 4, 0, 0}), {dataChunk("keyh", key)}, {});
     },
     kStatusDone, false, {keyLine(1, 60, kPartA)}},
    {"ChannelsOutsideSkipped",
     [] {
         // The valid record for channel 15 comes last, after two bad ones, and so shows that
         // skipping goes on to the end of the list.
         return section(leBytes<uint32_t>({1, 4, 0, 0}), {dataChunk("keyh", keyRecord(16, 60, kPartA)), dataChunk("keyh", keyRecord(-1, 60, kPartA))},
                        {dataChunk("cnth", controllerRecord(16, 7, 30)), dataChunk("cnth", controllerRecord(-2, 7, 30)),
                         dataChunk("cnth", controllerRecord(15, 7, 30))});
     },
     kStatusDone, false, {ccLine(15, 7, 30)}},
    {"KeysAndControllersOutsideSkipped",
     [] {
         // Both sides of each limit: 128 and -1 are dropped while 127 and 0 stay, and likewise 256
         // against 255. Key 0 comes first in the expected lines because dump() goes by key and not
         // by record order.
         return section(leBytes<uint32_t>({1, 4, 0, 0}),
                        {dataChunk("keyh", keyRecord(0, 128, kPartA)), dataChunk("keyh", keyRecord(0, -1, kPartA)),
                         dataChunk("keyh", keyRecord(0, 127, kPartA)), dataChunk("keyh", keyRecord(0, 0, kPartB))},
                        {dataChunk("cnth", controllerRecord(0, 256, 30)),
                         dataChunk("cnth", controllerRecord(0, -1, 30)),
                         dataChunk("cnth", controllerRecord(0, 255, 30))});
     },
     kStatusDone, false, {keyLine(0, 0, kPartB), keyLine(0, 127, kPartA), ccLine(0, 255, 30)}},
    {"EmptyMappingsSkipped",
     [] {
         // Part id 0 and control id 0 mean no mapping, the same values the add and set calls
         // refuse. The read still answers kStatusDone.
         return section(leBytes<uint32_t>({1, 4, 0, 0}), {dataChunk("keyh", keyRecord(0, 5, 0))},
                        {dataChunk("cnth", controllerRecord(0, 5, 0))});
     },
     kStatusDone, false, {}},
    {"RepeatedRecordsAddOnce",
     [] {
         // Reading keeps the same rule as the add calls: one entry per mapping, however often it
         // is stored.
         return section(leBytes<uint32_t>({1, 4, 0, 0}), {dataChunk("keyh", keyRecord(0, 5, kPartA)), dataChunk("keyh", keyRecord(0, 5, kPartA))},
                        {dataChunk("cnth", controllerRecord(0, 5, 9)), dataChunk("cnth", controllerRecord(0, 5, 9))});
     },
     kStatusDone, false, {keyLine(0, 5, kPartA), ccLine(0, 5, 9)}},
    {"StoredFlagIgnoredAndOtherChunksSkipped",
     [] {
         // The enabled byte is 0, yet the expected line has no " off", so restored mappings start
         // enabled. The "keyh" chunk in the controller list is skipped for its id alone, as its
         // bytes would make a valid controller record.
         return section(leBytes<uint32_t>({1, 4, 0, 0}), {dataChunk("keyh", keyRecord(0, 5, kPartA, 0)), dataChunk("junk", keyRecord(0, 6, kPartA))},
                        {dataChunk("keyh", controllerRecord(0, 5, 9))});
     },
     kStatusDone, false, {keyLine(0, 5, kPartA)}},
    {"ControlIdsAreNotCheckedOnReading",
     [] { return section(leBytes<uint32_t>({1, 4, 0, 0}), {}, {dataChunk("cnth", controllerRecord(0, 5, 65535))}); }, kStatusDone, false,
     {ccLine(0, 5, 65535)}},
};

void PrintTo(const ReadRow& row, std::ostream* out)
{
    *out << row.name;
}

class MidiSectionRead : public MidiMappingTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(MidiSectionRead, AnswersAndRestoresAsTheSectionSays)
{
    const ReadRow& row = GetParam();
    // Without earlier mappings the rows that expect empty maps would pass even if reading never
    // cleared anything.
    fillSome();
    const Lines before = dump(midi);
    EXPECT_EQ(midi.readMidiPreset(row.build()), row.answer);
    // An unchanged row is compared with the dump taken above; all others must hold exactly the
    // restored lines, with nothing left from fillSome().
    EXPECT_EQ(dump(midi), row.unchanged ? before : row.restored);
}

INSTANTIATE_TEST_SUITE_P(Rows, MidiSectionRead, ::testing::ValuesIn(kReadRows),
                         [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

TEST_F(MidiMappingTest, ListsFromAFileAreBounded)
{
    // 1100 parts on one key would make each of its notes post 1100 events.
    std::vector<QMSmartPtr<QMRiffPacker>> records;
    // Part ids start at 1 because a record with part 0 would be skipped and upset the count.
    for (int64_t part = 1; part <= 1100; ++part)
        records.push_back(dataChunk("keyh", keyRecord(0, 5, part)));
    ASSERT_EQ(midi.readMidiPreset(section(leBytes<uint32_t>({1, 4, 0, 0}), records, {})), kStatusDone);
    const auto listeners = midi.getKeyListeners(0, 5);
    // Of the 1100 records the first 1024 are kept and the last 76 dropped, without turning the
    // read into a failure.
    ASSERT_EQ(listeners.size(), 1024u);
    EXPECT_EQ(listeners.front().targetId, 1);
    EXPECT_EQ(listeners.back().targetId, 1024) << "the first records in order";
    EXPECT_FALSE(midi.addKeyListener(0, 5, 5000)) << "a full list takes no more";
    // The range is keys 4 to 6 and only key 5 is full. The room in all lists has to be checked
    // before the first entry is added; the next line looks for a trace on key 4.
    EXPECT_FALSE(midi.addKeyRangeListener(0, QMIRange(4, 2, true), 5000)) << "all or nothing";
    EXPECT_FALSE(midi.hasKeyListener(5000, 0, 4));
    // Part 7 is among the first 1024, so the check for an existing entry must come before the
    // check for a full list.
    EXPECT_TRUE(midi.addKeyListener(0, 5, 7)) << "a mapping already there is no addition";
}

TEST_F(MidiMappingTest, NullSectionIsBadData)
{
    fillSome();
    const Lines before = dump(midi);
    // Unlike a section with a newer version, a null one must leave the maps as they were.
    EXPECT_EQ(midi.readMidiPreset(QMSmartPtr<QMRiffPacker>()), kStatusBadData);
    EXPECT_EQ(dump(midi), before);
}

// --- Events -----------------------------------------------------------------------------

TEST_F(MidiMappingTest, LoadEventReadsTheSection)
{
    fillSome();
    EXPECT_EQ(handle(QMMidiManager::kEventLoadSection, plainSection(leBytes<uint32_t>({1, 4, 0, 0}))), kStatusDone);
    EXPECT_EQ(dump(midi), (Lines{keyLine(1, 60, kPartA), ccLine(1, 7, 30)}));
    // A newer section empties the maps; the worker's event still counts as handled.
    EXPECT_EQ(handle(QMMidiManager::kEventLoadSection, plainSection(leBytes<uint32_t>({2, 0, 0, 0}))), kStatusDone);
    // readMidiPreset() answers kStatusNewerVersion for such a section, but handleEvent() turns
    // that into kStatusDone.
    EXPECT_TRUE(dump(midi).empty());
}

TEST_F(MidiMappingTest, EventsWithoutAUsableSectionChangeNothing)
{
    fillSome();
    const Lines before = dump(midi);
    velmora_test::startLogCapture();
    // A load event without a payload is no error: it is answered as done and leaves no log line.
    EXPECT_EQ(handle(QMMidiManager::kEventLoadSection, QMSmartPtr<QMObject>()), kStatusDone);
    EXPECT_EQ(velmora_test::capturedLog(), "");
    // Something that is no chunk tree is answered, not thrown through the worker thread.
    EXPECT_EQ(handle(QMMidiManager::kEventLoadSection, QMSmartPtr<QMObject>(new QMControlValue())), kStatusBadData);
    EXPECT_EQ(velmora_test::capturedLog(), "[ERROR] quillmere::QMMidiManager::handleEvent Error:  Bad midi preset.\n");
    // The payload is a perfectly good section, so only the event code keeps it from being loaded.
    EXPECT_EQ(handle(QMMidiManager::kEventNoteOn, plainSection(leBytes<uint32_t>({1, 4, 0, 0}))), kStatusDone)
        << "not a code of this manager";
    EXPECT_EQ(midi.handleEvent(nullptr), kStatusDone);
    EXPECT_EQ(dump(midi), before);
}

TEST_F(MidiMappingTest, LoadEventDeliveredThroughTheWorkerQueue)
{
    // The event names its receiver by id only, so the manager has to be registered before the
    // dispatch can reach it.
    events.addHandler(&midi);
    QMEvent* event = events.allocEvent();
    ASSERT_NE(event, nullptr);
    event->setCode(QMMidiManager::kEventLoadSection);
    event->setPriority(4);
    event->setTargetId(midi.getId());
    event->setExtraPayload(plainSection(leBytes<uint32_t>({1, 4, 0, 0})));
    events.postEvents(kThreadCategoryWorker, 1, &event);
    // This is the answer of dispatch() itself and not the kStatusDone of the handler. The dump
    // below proves that the section was really loaded.
    EXPECT_EQ(events.dispatch(kThreadCategoryWorker, false), kStatusQueued);
    EXPECT_EQ(dump(midi), (Lines{keyLine(1, 60, kPartA), ccLine(1, 7, 30)}));
    // Unlike handle(), this test never releases the event; after the dispatch it must be back with
    // the event manager.
    EXPECT_FALSE(events.hasEventsInUse());
    // Takes the manager off the handler list while both objects still exist, since `midi` is
    // destroyed before `events`.
    events.removeHandler(midi.getId());
}

TEST_F(MidiMappingTest, IsNamedAndHasNoMessages)
{
    EXPECT_STREQ(midi.getClassName(), "QMMidiManager");
    // The MIDI manager names the event manager as its parent but is not counted among its
    // children, as the next line shows.
    EXPECT_EQ(midi.getParent(), &events);
    EXPECT_EQ(events.getChildCount(), 1) << "only the control manager is a child; the MIDI manager has no messages";
}

TEST_F(MidiMappingTest, ACloneOwnsCopiesOfEveryMappingAndCounter)
{
    fillSome();
    // Note 0x40 is 64, and its held count is kept under engine key 65, one higher. The note has no
    // note-off, so the count is still 1 when the clone is made.
    ASSERT_TRUE(midi.processMidiDataBuffer("\x90\x40\x64", 3)); // key 64 held on channel 0
    // clone() hands back a raw pointer that the caller owns, and the unique_ptr takes it over at
    // once.
    std::unique_ptr<QMMidiManager> copy(static_cast<QMMidiManager*>(midi.clone()));
    ASSERT_NE(copy, nullptr);
    // The clone keeps the id of its source, so the id alone does not tell the two apart.
    EXPECT_EQ(copy->getId(), midi.getId());
    EXPECT_EQ(dump(*copy), dump(midi));
    EXPECT_EQ(copy->getHeldCount(0, 65), 1);
    EXPECT_EQ(packed(*copy->writeMidiPreset()), packed(*midi.writeMidiPreset()));

    // Each owns its lists: changing or freeing one leaves the other as it was.
    const Lines before = dump(midi);
    ASSERT_TRUE(copy->addKeyListener(2, 30, kPartB));
    EXPECT_EQ(dump(midi), before);
    // If the two shared any list, freeing the clone would take it away from `midi` too, and the
    // dump below would no longer match.
    copy.reset();
    EXPECT_EQ(dump(midi), before);
}

} // namespace
