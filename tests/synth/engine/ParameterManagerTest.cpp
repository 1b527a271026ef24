// The 32 automatable parameters: values reaching their control values through one flush,
// the mapping lists, the "pmgr" section (bytes written out by hand, round trips, damaged and
// newer sections) and the event handler.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/QMDspBase.h"
#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "support/ChunkTrees.h"
#include "support/HandChunk.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "support/AllocationCounter.h"
#include "support/LittleEndianBytes.h"
#include "support/TestSupport.h"

using namespace quillmere;
using velmora_test::AllocationCounter;
using velmora_test::HandChunk;
using velmora_test::dataChunk;
using velmora_test::doubleBytes;
using velmora_test::int32Bytes;
using velmora_test::leBytes;
using velmora_test::listChunk;

namespace {

// The sum comes to 20 x 16 + 33 = 353. Ids count from 1, so 353 is the last id that names an
// entry, and 0 and 354 are the nearest ones that don't; the tests lean on those edges.
constexpr int kTableSize = 353; // (4 layer slots + 16 parameter slots) x 16 parts + 33
constexpr int kSlots = QMParameterManager::kParameterCount;
using IdList = std::vector<uint16_t>;

// Control values hold an encoded form of a double, so what they return is compared with a value
// sent through the same encode and decode, which allows exact equality. The parameter manager's
// own getter gives back the double unrounded and is compared without this.
double stored(double x)
{
    return QMControlValue::decodeValue(QMControlValue::encodeValue(x));
}

// --- Chunks and bytes written by hand -------------------------------------------------------

// A "pmap" as written: the id in two little-endian bytes, six zero bytes.
std::vector<uint8_t> mappingBytes(uint16_t id)
{
    // For id 353 = 0x0161 the two bytes are 61 01, and the resize appends the six zeros.
    std::vector<uint8_t> bytes = leBytes<uint16_t>({id});
    bytes.resize(8, 0);
    return bytes;
}

// The value chunk goes first and the ids follow in list order, the layout writeRiff() produces.
// Reading keeps the order of the "pmap" chunks, so the order of ids here is the order expected in
// the loaded list.
QMSmartPtr<QMRiffPacker> parm(double value, const IdList& ids)
{
    QMSmartPtr<QMRiffPacker> tree = listChunk("parm", {dataChunk("pval", doubleBytes({value}))});
    for (uint16_t id : ids)
        tree->addChild(dataChunk("pmap", mappingBytes(id)));
    return tree;
}

// Takes however many words the caller gives, so that a row can build a version chunk that is too
// short, such as {1, 4, 0} with 12 bytes instead of 16.
QMSmartPtr<QMRiffPacker> versionChunk(std::initializer_list<int32_t> words)
{
    return dataChunk("ver ", int32Bytes(words));
}

// The buffer is sized from the tree before writing. A failed write is reported through
// EXPECT_TRUE, because the fatal ASSERT macros can't be used in a function that returns a value.
// Written with false, the checksum slot stays zero, which the hand-written layouts rely on.
std::vector<uint8_t> packed(const QMRiffPacker& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree.getPackedSize()));
    EXPECT_TRUE(tree.writeToBuffer(bytes.data(), false));
    return bytes;
}

// --- Fixture ------------------------------------------------------------------------------

// An active event manager with the engine's two queues, a control table sized as an engine
// sizes it, ids 1..40 and 353 in use, and the parameter manager under test.
class ParameterManagerTest : public ::testing::Test {
protected:
    // Ids 41 to 352 stay inside the table but out of use. That gap matters: loading a section
    // filters ids by table range alone, while pruning also drops ids that aren't in use.
    ParameterManagerTest()
    {
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(kTableSize);
        for (uint16_t id = 1; id <= 40; ++id)
            controls.acquireControl(id);
        controls.acquireControl(353);
    }

    // What the audio thread does at the start of a block.
    void renderBlock() { events.dispatch(kThreadCategoryAudio, false); }

    // A message counts only if its value, category and priority all match, so an expected count of
    // 1 also proves that the flush was posted to the audio queue at the right priority.
    int queuedFlushMessages() const
    {
        int n = 0;
        for (int i = 0; i < controls.getMessageCount(); ++i) {
            const QMEventHandler::QMThreadMsg_ message = controls.getMessageAt(i);
            n += message.value == QMControlManager::kFlushMessage && message.category == kThreadCategoryAudio
                 && message.priority == QMControlManager::kFlushPriority;
        }
        return n;
    }

    double value(int32_t slot)
    {
        // Starts as NaN, which equals nothing, so a getter that answered done without writing the
        // result would fail the caller's comparison.
        double x = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(params.getParameterValue(slot, &x), kStatusDone);
        return x;
    }

    // Every slot's value (as bits, so that NaN compares) and list.
    struct State {
        // Bits also tell -0.0 from 0.0, which a comparison of doubles would treat as equal.
        std::vector<uint64_t> values;
        std::vector<IdList> lists;
        bool operator==(const State& other) const { return values == other.values && lists == other.lists; }
    };
    // Takes the manager as an argument so that a second manager, loaded from a written section,
    // can be compared with the one under test.
    State state(QMParameterManager& manager)
    {
        State s;
        for (int32_t slot = 0; slot < kSlots; ++slot) {
            double x = 0.0;
            manager.getParameterValue(slot, &x);
            s.values.push_back(bitsOf(x));
            s.lists.push_back(manager.getControlsOfParameter(slot));
        }
        return s;
    }
    State state() { return state(params); }

    // Slot s holds value (s + 1) / 64 and the list [s + 1], and the control values have
    // been brought up to date.
    void fillEverySlot()
    {
        // Slot 0 gets 1/64 and slot 31 gets 32/64 = 0.5, all exact in binary, all different and
        // none zero. A value landing in the wrong slot shows up, and no write is dropped for
        // matching the initial 0.0. The block at the end empties the pending count, so later
        // checks see only what their own test caused.
        for (int32_t slot = 0; slot < kSlots; ++slot) {
            params.setControlOfParameter(slot, static_cast<uint16_t>(slot + 1));
            params.setParameterValue(slot, (slot + 1) / 64.0);
        }
        renderBlock();
    }

    // Declaration order matters: each object takes pointers to the ones above it. Members are
    // built from top to bottom and destroyed in reverse, so params goes first, while events and
    // controls still exist.
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    QMParameterManager params{&events, &controls};
};

// --- Construction ---------------------------------------------------------------------------

TEST_F(ParameterManagerTest, StartsWithZeroValuesEmptyListsAndJoinsTheHandlerTree)
{
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(bitsOf(value(slot)), bitsOf(0.0));
        EXPECT_TRUE(params.getControlsOfParameter(slot).empty());
    }
    // Nothing in the fixture calls addHandler(), so the constructor alone must have attached the
    // manager to the event manager it was given.
    EXPECT_EQ(params.getParent(), &events);
    bool isChild = false;
    for (int i = 0; i < events.getChildCount(); ++i)
        isChild = isChild || events.getChildAt(i) == &params;
    EXPECT_TRUE(isChild) << "its thread messages must run with the manager's";
    EXPECT_STREQ(params.getClassName(), "QMParameterManager");
    // Cloning answers null: callers can't get a second manager this way.
    EXPECT_EQ(params.clone(), nullptr);
}

TEST_F(ParameterManagerTest, ResetAndSetActiveZeroTheValuesAndKeepTheLists)
{
    fillEverySlot();
    const State before = state();
    // Both directions must zero the values, so slot 9 is set again on each pass. Slot 31 still
    // holds 0.5 from fillEverySlot() on the first pass, which shows that the zeroing reaches the
    // last slot.
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        params.setParameterValue(9, 0.75);
        params.setActive(flag);
        EXPECT_EQ(value(9), 0.0);
        EXPECT_EQ(value(31), 0.0);
        EXPECT_EQ(state().lists, before.lists);
    }
    params.setParameterValue(9, 0.75);
    params.reset();
    EXPECT_EQ(value(9), 0.0);
}

// --- Setting values -------------------------------------------------------------------------

TEST_F(ParameterManagerTest, ValueReachesEveryMappedControlAtTheNextBlockThroughOneFlush)
{
    // The first call replaces the whole list and the second appends to it, giving [5, 9].
    params.setControlOfParameter(2, 5);
    params.addControlToParameter(2, 9);

    EXPECT_EQ(params.setParameterValue(2, 0.5), kStatusDone);
    EXPECT_EQ(value(2), 0.5);
    EXPECT_EQ(queuedFlushMessages(), 1);
    // Two control values wait behind a single message: the message only announces that a flush is
    // due, and the flush then handles everything pending.
    EXPECT_EQ(controls.getPendingCount(), 2);
    EXPECT_EQ(controls.getControl(5)->getCurrentValue(), 0.0) << "the parts hear it only at the block";

    renderBlock();
    EXPECT_EQ(controls.getControlValue(5), stored(0.5));
    EXPECT_EQ(controls.getControlValue(9), stored(0.5));
    EXPECT_EQ(controls.getPendingCount(), 0);
    EXPECT_EQ(queuedFlushMessages(), 0);
}

TEST_F(ParameterManagerTest, WritesOfSeveralSlotsBeforeABlockShareOneFlush)
{
    // Slot s maps to s + 1 and s + 21, so four slots write eight different ids, and a shared id
    // can't hide a lost write.
    for (int32_t slot = 0; slot < 4; ++slot) {
        params.setControlOfParameter(slot, static_cast<uint16_t>(slot + 1));
        params.addControlToParameter(slot, static_cast<uint16_t>(slot + 21));
    }
    for (int32_t slot = 0; slot < 4; ++slot)
        params.setParameterValue(slot, -0.125 * (slot + 1));
    // The first write posts the flush message; later writes must find it queued and only add to
    // the pending values. One message per write would give 4 here.
    EXPECT_EQ(queuedFlushMessages(), 1);
    EXPECT_EQ(controls.getPendingCount(), 8);
    renderBlock();
    for (int32_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(controls.getControlValue(static_cast<uint16_t>(slot + 1)), stored(-0.125 * (slot + 1)));
        EXPECT_EQ(controls.getControlValue(static_cast<uint16_t>(slot + 21)), stored(-0.125 * (slot + 1)));
    }
}

TEST_F(ParameterManagerTest, SettingTheStoredValueAgainChangesAndPostsNothing)
{
    params.setControlOfParameter(3, 6);
    params.setParameterValue(3, 0.25);
    renderBlock();
    ASSERT_EQ(controls.getPendingCount(), 0);

    // The setter compares with the stored value first and returns done without touching the mapped
    // control values, so a host repeating the same value costs no flush.
    EXPECT_EQ(params.setParameterValue(3, 0.25), kStatusDone);
    EXPECT_EQ(queuedFlushMessages(), 0);
    EXPECT_EQ(controls.getPendingCount(), 0);
    EXPECT_EQ(controls.getControl(6)->getChangeCount(), 0);

    // A fresh slot already holds 0.0.
    params.setControlOfParameter(4, 7);
    // The same early return applies to a slot that has not been set yet, because its initial 0.0
    // counts as stored.
    EXPECT_EQ(params.setParameterValue(4, 0.0), kStatusDone);
    EXPECT_EQ(controls.getControl(7)->getChangeCount(), 0);
}

TEST_F(ParameterManagerTest, IdsOutsideTheControlTableArePassedOver)
{
    // The three bad ids come before 7 and 353, so a walk that stopped at the first id outside the
    // table would leave nothing pending.
    for (uint16_t id : {0, 354, 65535, 7, 353})
        params.addControlToParameter(1, id);
    EXPECT_EQ(params.setParameterValue(1, -0.75), kStatusDone);
    EXPECT_EQ(controls.getPendingCount(), 2) << "only 7 and 353 name entries";
    renderBlock();
    EXPECT_EQ(controls.getControlValue(7), stored(-0.75));
    EXPECT_EQ(controls.getControlValue(353), stored(-0.75));
    // The slot keeps its value no matter how many of its ids name entries.
    EXPECT_EQ(value(1), -0.75);
}

TEST_F(ParameterManagerTest, SlotsOutsideTheRangeAreRefusedWithoutChanges)
{
    fillEverySlot();
    const State before = state();
    double x = 0.0;
    // 32 is the first index past the end and -1 the last before the start, so these catch a bound
    // that is off by one on either side.
    for (int32_t slot : {-1, 32, 1000}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(params.setParameterValue(slot, 0.5), kStatusIndexOutOfRange);
        EXPECT_EQ(params.getParameterValue(slot, &x), kStatusIndexOutOfRange);
        EXPECT_FALSE(params.setControlOfParameter(slot, 3));
        EXPECT_FALSE(params.addControlToParameter(slot, 3));
        // This call takes the id first and the slot second, the reverse of setControlOfParameter()
        // and addControlToParameter(). Both are integers, so swapped arguments would still
        // compile.
        EXPECT_FALSE(params.isControlInParameter(3, slot));
        EXPECT_TRUE(params.getControlsOfParameter(slot).empty());
    }
    // The slot is valid here, so the null output pointer alone decides the answer, and it has its
    // own status.
    EXPECT_EQ(params.getParameterValue(0, nullptr), kStatusBadArgument);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(controls.getPendingCount(), 0);
}

// --- Mapping lists --------------------------------------------------------------------------

TEST_F(ParameterManagerTest, ListEditsKeepInsertionOrderAndDuplicates)
{
    // The list is a sequence, not a set: adding 12 twice keeps both entries, each in its place.
    // The section format depends on this, since it writes one "pmap" for each entry.
    params.addControlToParameter(5, 12);
    params.addControlToParameter(5, 3);
    params.addControlToParameter(5, 12);
    EXPECT_EQ(params.getControlsOfParameter(5), (IdList{12, 3, 12}));
    EXPECT_TRUE(params.isControlInParameter(3, 5));
    EXPECT_FALSE(params.isControlInParameter(3, 6));

    // Setting discards all three earlier entries, duplicates included, and leaves just the new id.
    EXPECT_TRUE(params.setControlOfParameter(5, 8));
    EXPECT_EQ(params.getControlsOfParameter(5), (IdList{8}));

    params.addControlToParameter(5, 12);
    params.addControlToParameter(6, 12);
    params.addControlToParameter(6, 4);
    params.addControlToParameter(6, 12);
    // Removes each occurrence in all slots at once: slot 5 goes from [8, 12] to [8], and slot 6
    // from [12, 4, 12] to [4]. The order of the remaining ids is kept.
    params.unmapControl(12);
    EXPECT_EQ(params.getControlsOfParameter(5), (IdList{8}));
    EXPECT_EQ(params.getControlsOfParameter(6), (IdList{4}));
    params.unmapControl(99); // not mapped anywhere: nothing happens
    EXPECT_EQ(params.getControlsOfParameter(6), (IdList{4}));

    params.setParameterValue(6, 0.5);
    params.clearAllMappings();
    for (int32_t slot = 0; slot < kSlots; ++slot)
        EXPECT_TRUE(params.getControlsOfParameter(slot).empty());
    EXPECT_EQ(value(6), 0.5) << "values outlive the mappings";
}

TEST_F(ParameterManagerTest, FindParameterOfControlAnswersTheLowestSlot)
{
    // Id 11 is added to slot 7 before slot 4, so the expected answer 4 shows that the search goes
    // by slot number and not by the order of the edits.
    params.addControlToParameter(7, 11);
    params.addControlToParameter(4, 11);
    params.addControlToParameter(31, 12);
    params.addControlToParameter(0, 13);
    struct Row {
        const char* name;
        uint16_t id;
        bool found;
        int32_t slot;
    } rows[] = {
        {"on slots 4 and 7", 11, true, 4},
        {"on slot 31", 12, true, 31},
        {"on slot 0", 13, true, 0},
        {"unmapped", 14, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at 99, which is neither a slot nor -1, so the unmapped row proves that -1 is
        // really written when the search fails. The null pointer below shows that a caller who
        // only needs the yes or no may leave the result out.
        int32_t slot = 99;
        EXPECT_EQ(params.findParameterOfControl(row.id, &slot), row.found);
        EXPECT_EQ(slot, row.slot);
        EXPECT_EQ(params.findParameterOfControl(row.id, nullptr), row.found);
    }
}

TEST_F(ParameterManagerTest, PruneRemovesIdsThatNameNoLiveControl)
{
    controls.releaseId(20); // in the table, no longer in use
    // Together with the loop below, the edits to slot 0 are 0, 5, 354, 20, 5, 353, 65535. Pruning
    // must leave [5, 5, 353]: 20 goes because it was released, the others because they lie outside
    // the table, and the order and the repeated 5 stay.
    params.setControlOfParameter(0, 0);
    for (uint16_t id : {5, 354, 20, 5, 353, 65535})
        params.addControlToParameter(0, id);
    // A list whose only id is dead must end up empty; the slot itself remains.
    params.setControlOfParameter(31, 20);
    params.setControlOfParameter(9, 40);

    params.pruneDeadControls();
    EXPECT_EQ(params.getControlsOfParameter(0), (IdList{5, 5, 353}));
    EXPECT_TRUE(params.getControlsOfParameter(31).empty());
    EXPECT_EQ(params.getControlsOfParameter(9), (IdList{40}));
}

// --- The "pmgr" section: bytes ------------------------------------------------------------

TEST(ParameterSectionBytes, HandEncoderMatchesTheContainerLayout)
{
    // One "pmap" for id 0x1234, every byte written out.
    const std::vector<uint8_t> expected = {
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, // magic, format 1.4, no checksum
        'p', 'a', 'm', 'p',                         // "pmap" as a little-endian word
        0x24, 0x00, 0x00, 0x00,                     // total 36
        0x08, 0x00, 0x00, 0x00,                     // 8 data bytes
        0x00, 0x00, 0x00, 0x00,                     // no children
        0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // the id, six reserved zeros
        0x00, 0x00, 0x00, 0x00,                     // checksum slot
    };
    // The total of 36 is 24 header bytes, 8 data bytes and 4 for the checksum slot. The hand
    // encoder and the real packer are each held against these literal bytes, so the section test
    // below may use HandChunk as its reference without testing the packer against itself.
    EXPECT_EQ((HandChunk{"pmap", mappingBytes(0x1234), {}}.bytes()), expected);
    EXPECT_EQ(packed(*dataChunk("pmap", mappingBytes(0x1234))), expected);
}

// Pins the stored format. A change that makes this test fail also changes what saved sections look
// like, even if writing and reading still agree with each other.
TEST_F(ParameterManagerTest, WriteRiffGivesTheSectionByteForByte)
{
    params.setControlOfParameter(0, 5);
    params.addControlToParameter(0, 9);
    params.setParameterValue(0, 0.5);
    params.setControlOfParameter(7, 9);
    params.setParameterValue(7, -0.25);
    params.setControlOfParameter(31, 353);
    params.addControlToParameter(31, 353);
    params.setParameterValue(31, 1.0);

    const std::vector<uint8_t> zero = {0, 0, 0, 0, 0, 0, 0, 0};
    // Doubles are stored low byte first, so sign and exponent sit in the last two bytes. For 0.5
    // the exponent field is 1023 - 1 = 0x3FE, which gives E0 3F at the end.
    const std::vector<uint8_t> half = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F};         // 0.5
    const std::vector<uint8_t> minusQuarter = {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}; // -0.25
    const std::vector<uint8_t> one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};          // 1.0
    const auto pmap = [](uint8_t low, uint8_t high) {
        return HandChunk{"pmap", {low, high, 0, 0, 0, 0, 0, 0}, {}};
    };

    // All 32 slots get a "parm", even those with value zero and no ids. A "parm" carries no slot
    // number and its position is the slot, so leaving one out would shift the slots after it.
    HandChunk map{"cmap", {}, {}};
    for (int32_t slot = 0; slot < kSlots; ++slot)
        map.children.push_back(HandChunk{"parm", {}, {HandChunk{"pval", zero, {}}}});
    map.children[0].children = {HandChunk{"pval", half, {}}, pmap(5, 0), pmap(9, 0)};
    map.children[7].children = {HandChunk{"pval", minusQuarter, {}}, pmap(9, 0)};
    // 353 = 1 x 256 + 97, so the low byte is 0x61 and the high byte 0x01. The duplicate is written
    // twice.
    map.children[31].children = {HandChunk{"pval", one, {}}, pmap(0x61, 0x01), pmap(0x61, 0x01)}; // 353
    const HandChunk section{"pmgr",
                            {},
                            {HandChunk{"ver ", {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}}, map}};

    EXPECT_EQ(packed(*params.writeRiff()), section.bytes());
}

TEST_F(ParameterManagerTest, WriteReadWriteGivesTheSameBytesAndState)
{
    fillEverySlot();
    params.addControlToParameter(3, 3);      // a duplicate
    params.addControlToParameter(3, 353);
    params.setControlOfParameter(12, 40);
    params.clearAllMappings();               // then some lists again, some left empty
    // Slot 0 becomes [40, 1, 40], so the section written below carries both a duplicate and an
    // order that isn't sorted.
    params.setControlOfParameter(0, 40);
    params.addControlToParameter(0, 1);
    params.addControlToParameter(0, 40);
    params.setControlOfParameter(30, 353);
    params.setParameterValue(1, -0.0);       // sign of zero must survive
    params.setParameterValue(2, std::nan("")); // so must NaN
    params.setParameterValue(5, 5e-324);     // and the smallest subnormal
    params.setParameterValue(6, -1.0);
    const State written = state();

    const std::vector<uint8_t> first = packed(*params.writeRiff());
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), false));
    ASSERT_TRUE(parsed->isValid());

    // A fresh manager starts with zeros and empty lists, so any state that matches must have come
    // from the section. It shares the control table with params, which lets the pending count show
    // whether loading wrote to the control values.
    QMParameterManager other(&events, &controls);
    const int32_t pendingBefore = controls.getPendingCount();
    EXPECT_EQ(other.readRiff(parsed), kStatusDone);
    EXPECT_EQ(state(other), written);
    EXPECT_EQ(packed(*other.writeRiff()), first);
    EXPECT_EQ(controls.getPendingCount(), pendingBefore) << "loaded values are not written to the control values";
}

// --- The "pmgr" section: reading ----------------------------------------------------------

enum class Effect {
    Unchanged,        // lists and values as before
    ListsEmptied,     // every list empty, values as before
    Loaded,           // the row's lists and values
};

// The section is given as a function and not as a finished tree, so the static table holds no
// chunks: each tree is built only when its row runs, and no row can alter another's.
struct ReadRow {
    const char* name;
    QMSmartPtr<QMRiffPacker> (*build)();
    int32_t answer;
    Effect effect;
    // For Loaded: slot 0's list and value; the sections of these rows name no other slot,
    // so every other list is emptied and every other value kept.
    IdList list0;
    // Compared exactly with slot 0's value. For a "parm" without a "pval" it is the 1/64 that
    // fillEverySlot() left there. Rows with another effect don't read it.
    double value0;
};

// An empty version list or a null map leaves that chunk out entirely, which is how the NoVersion
// and NoMap rows are made.
QMSmartPtr<QMRiffPacker> sectionWith(std::initializer_list<int32_t> version, QMSmartPtr<QMRiffPacker> map)
{
    QMSmartPtr<QMRiffPacker> root = listChunk("pmgr");
    if (version.size() > 0)
        root->addChild(versionChunk(version));
    if (map)
        root->addChild(map);
    return root;
}

// Its one "parm" gives slot 0 the value 0.5 and the list [2, 3]. Both differ from the 1/64 and [1]
// set before the read, so a section that was not applied can't pass as loaded.
QMSmartPtr<QMRiffPacker> simpleMap()
{
    return listChunk("cmap", {parm(0.5, {2, 3})});
}

// The rows fix the order of the reader's decisions. A wrong form is refused before anything
// changes. A version above 1.4.0, or one missing or shorter than four words, empties the lists but
// keeps the values; 1.3.9 loads and 1.4.1 doesn't. Damaged data changes nothing, even when an
// earlier "parm" was good, as in ShortValue, so the map has to be checked in full before it is
// applied. With the huge version words, folding them into one 32-bit number would overflow and
// could pass for an old version.
const ReadRow kReadRows[] = {
    {"WrongForm", [] { QMSmartPtr<QMRiffPacker> s = sectionWith({1, 4, 0, 0}, simpleMap()); s->setChunkId(qmFourCC("cmgr")); return s; },
     kStatusWrongChunkForm, Effect::Unchanged, {}, 0},
    {"Version150", [] { return sectionWith({1, 5, 0, 0}, simpleMap()); }, kStatusNewerVersion, Effect::ListsEmptied, {}, 0},
    {"Version141", [] { return sectionWith({1, 4, 1, 0}, simpleMap()); }, kStatusNewerVersion, Effect::ListsEmptied, {}, 0},
    {"Version200", [] { return sectionWith({2, 0, 0, 0}, simpleMap()); }, kStatusNewerVersion, Effect::ListsEmptied, {}, 0},
    {"NoVersion", [] { return sectionWith({}, simpleMap()); }, kStatusNewerVersion, Effect::ListsEmptied, {}, 0},
    {"ShortVersion", [] { return sectionWith({1, 4, 0}, simpleMap()); }, kStatusNewerVersion, Effect::ListsEmptied, {}, 0},
    {"MajorThatWouldOverflow", [] { return sectionWith({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0}, simpleMap()); },
     kStatusNewerVersion, Effect::ListsEmptied, {}, 0},
    {"Version139", [] { return sectionWith({1, 3, 9, 0}, simpleMap()); }, kStatusDone, Effect::Loaded, {2, 3}, 0.5},
    {"FourthWordIgnored", [] { return sectionWith({1, 4, 0, 77}, simpleMap()); }, kStatusDone, Effect::Loaded, {2, 3}, 0.5},
    {"NoMap", [] { return sectionWith({1, 4, 0, 0}, QMSmartPtr<QMRiffPacker>()); }, kStatusDone, Effect::ListsEmptied, {}, 0},
    {"ShortValue", [] { return sectionWith({1, 4, 0, 0}, listChunk("cmap", {parm(0.5, {2}), listChunk("parm", {dataChunk("pval", {1, 2, 3, 4})})})); },
     kStatusBadData, Effect::Unchanged, {}, 0},
    {"ShortMapping", [] { return sectionWith({1, 4, 0, 0}, listChunk("cmap", {listChunk("parm", {dataChunk("pval", doubleBytes({0.5})), dataChunk("pmap", {7})})})); },
     kStatusBadData, Effect::Unchanged, {}, 0},
    {"TwoByteMappingIsEnough", [] { return sectionWith({1, 4, 0, 0}, listChunk("cmap", {listChunk("parm", {dataChunk("pval", doubleBytes({0.5})), dataChunk("pmap", {7, 0})})})); },
     kStatusDone, Effect::Loaded, {7}, 0.5},
    {"IdsOutsideTheTableSkipped", [] { return sectionWith({1, 4, 0, 0}, listChunk("cmap", {parm(-0.5, {0, 354, 353, 65535, 1})})); },
     kStatusDone, Effect::Loaded, {353, 1}, -0.5},
    {"ParmWithoutValueKeepsTheValue", [] { return sectionWith({1, 4, 0, 0}, listChunk("cmap", {listChunk("parm", {dataChunk("pmap", mappingBytes(4))})})); },
     kStatusDone, Effect::Loaded, {4}, 1 / 64.0},
    {"OtherChunksAreNoSlots",
     [] { return sectionWith({1, 4, 0, 0}, listChunk("cmap", {dataChunk("junk", {1, 2}), listChunk("parm", {dataChunk("junk", {}), dataChunk("pval", doubleBytes({0.25})), dataChunk("pmap", mappingBytes(9))})})); },
     kStatusDone, Effect::Loaded, {9}, 0.25},
};

class ParameterSectionRead : public ParameterManagerTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ParameterSectionRead, AnswersAndChangesAsTheSectionSays)
{
    const ReadRow& row = GetParam();
    // Needs slots that are all filled: on empty lists, Unchanged and ListsEmptied would look the
    // same.
    fillEverySlot();
    const State before = state();
    const int32_t pendingBefore = controls.getPendingCount();

    EXPECT_EQ(params.readRiff(row.build()), row.answer);

    const State after = state();
    switch (row.effect) {
    case Effect::Unchanged:
        EXPECT_EQ(after, before);
        break;
    case Effect::ListsEmptied:
        EXPECT_EQ(after.values, before.values);
        for (const IdList& list : after.lists)
            EXPECT_TRUE(list.empty());
        break;
    case Effect::Loaded:
        EXPECT_EQ(after.lists[0], row.list0);
        EXPECT_EQ(value(0), row.value0);
        // A map shorter than 32 entries still replaces all the lists: slots it doesn't reach lose
        // their ids but keep their values.
        for (int32_t slot = 1; slot < kSlots; ++slot) {
            EXPECT_TRUE(after.lists[slot].empty()) << slot;
            EXPECT_EQ(after.values[slot], before.values[slot]) << slot;
        }
        break;
    }
    // Loading changes only the manager's own values and lists. Mapped control values hear of a
    // parameter at its next changed setParameterValue().
    EXPECT_EQ(controls.getPendingCount(), pendingBefore) << "reading never writes the control values";
}

// The row name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ParameterSectionRead, ::testing::ValuesIn(kReadRows),
                         [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

TEST_F(ParameterManagerTest, FortyParmsLoadTheFirstThirtyTwoInOrder)
{
    QMSmartPtr<QMRiffPacker> map = listChunk("cmap");
    for (int i = 0; i < 40; ++i)
        map->addChild(parm(i / 64.0 - 0.5, {static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 200)}));
    // The eight extra entries are dropped without an error. Ids 200 to 231 are in the table but
    // not in use, and they stay in the lists: loading checks the range, and only pruning checks
    // for use.
    ASSERT_EQ(params.readRiff(sectionWith({1, 4, 0, 0}, map)), kStatusDone);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(value(slot), slot / 64.0 - 0.5);
        EXPECT_EQ(params.getControlsOfParameter(slot), (IdList{static_cast<uint16_t>(slot + 1), static_cast<uint16_t>(slot + 200)}));
    }
}

TEST_F(ParameterManagerTest, NullSectionIsBadData)
{
    fillEverySlot();
    const State before = state();
    EXPECT_EQ(params.readRiff(QMSmartPtr<QMRiffPacker>()), kStatusBadData);
    EXPECT_EQ(state(), before);
}

// --- Events ---------------------------------------------------------------------------------

class ParameterManagerEvents : public ParameterManagerTest {
protected:
    // Calls the handler directly, without a queue, so a test can see the handler's own status. The
    // event goes back to the pool once the answer is taken.
    int32_t handle(int32_t code, QMSmartPtr<QMObject> extra)
    {
        QMEvent* event = events.allocEvent();
        EXPECT_NE(event, nullptr);
        event->setCode(code);
        event->setExtraPayload(extra);
        const int32_t answer = params.handleEvent(event);
        events.releaseEvent(event);
        return answer;
    }
};

TEST_F(ParameterManagerEvents, LoadEventReadsTheSectionAndAnswersDone)
{
    fillEverySlot();
    // The handler passes the payload to readRiff(), so the result matches a direct read of the
    // same section.
    EXPECT_EQ(handle(QMParameterManager::kEventLoadSection, sectionWith({1, 4, 0, 0}, simpleMap())), kStatusDone);
    EXPECT_EQ(params.getControlsOfParameter(0), (IdList{2, 3}));
    EXPECT_EQ(value(0), 0.5);

    // A newer section empties the lists; the worker's event still counts as handled.
    EXPECT_EQ(handle(QMParameterManager::kEventLoadSection, sectionWith({1, 5, 0, 0}, simpleMap())), kStatusDone);
    // readRiff() answers kStatusNewerVersion for 1.5.0, but the handler turns that into done. The
    // emptied lists are the only sign of the refusal; the value stays at the 0.5 of the first
    // load.
    EXPECT_TRUE(params.getControlsOfParameter(0).empty());
    EXPECT_EQ(value(0), 0.5);
}

TEST_F(ParameterManagerEvents, EventsWithoutUsableSectionChangeNothing)
{
    fillEverySlot();
    const State before = state();
    velmora_test::startLogCapture();

    // A load event without a payload is no error: it answers done and logs nothing, unlike a
    // payload of the wrong type.
    EXPECT_EQ(handle(QMParameterManager::kEventLoadSection, QMSmartPtr<QMObject>()), kStatusDone);
    EXPECT_EQ(velmora_test::capturedLog(), "");

    // Something that is no chunk tree: refused as bad data and logged, not thrown through
    // the worker thread's dispatch.
    EXPECT_EQ(handle(QMParameterManager::kEventLoadSection, QMSmartPtr<QMObject>(new QMControlValue())), kStatusBadData);
    EXPECT_NE(velmora_test::capturedLog().find("Error:  Bad midi preset."), std::string::npos);

    // The payload is a section that would load, so only the unknown code keeps it from being
    // applied.
    EXPECT_EQ(handle(9, sectionWith({1, 4, 0, 0}, simpleMap())), kStatusDone) << "not a code of this manager";
    EXPECT_EQ(params.handleEvent(nullptr), kStatusDone);
    EXPECT_EQ(state(), before);
}

TEST_F(ParameterManagerEvents, PruneEventRemovesDeadIds)
{
    // The list is [354, 6, 0], with a dead id on each side of the live one, so removal has to work
    // at both ends.
    params.setControlOfParameter(2, 354);
    params.addControlToParameter(2, 6);
    params.addControlToParameter(2, 0);
    EXPECT_EQ(handle(QMParameterManager::kEventPruneControls, QMSmartPtr<QMObject>()), kStatusDone);
    EXPECT_EQ(params.getControlsOfParameter(2), (IdList{6}));
}

TEST_F(ParameterManagerEvents, LoadEventDeliveredThroughTheWorkerQueue)
{
    // Being a child of the event manager is not enough to receive events: the target id is looked
    // up among registered handlers. The test undoes this at the end, before the fixture destroys
    // params.
    events.addHandler(&params);
    QMEvent* event = events.allocEvent();
    ASSERT_NE(event, nullptr);
    event->setCode(QMParameterManager::kEventLoadSection);
    event->setPriority(4);
    event->setTargetId(params.getId());
    event->setExtraPayload(sectionWith({1, 4, 0, 0}, simpleMap()));
    events.postEvents(kThreadCategoryWorker, 1, &event);

    // Dispatch answers for the queue, not with the handler's status, so the loaded list is the
    // proof of delivery.
    EXPECT_EQ(events.dispatch(kThreadCategoryWorker, false), kStatusQueued);
    EXPECT_EQ(params.getControlsOfParameter(0), (IdList{2, 3}));
    // After postEvents() the test no longer owns the event. Dispatch must return it to the pool,
    // or this check finds it still in use.
    EXPECT_FALSE(events.hasEventsInUse());
    events.removeHandler(params.getId());
}

// --- The audio thread's side never allocates -----------------------------------------------

TEST_F(ParameterManagerTest, SettingParametersAndFlushingNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizer runtimes replace the allocator";
    for (uint16_t id : {1, 2, 3, 4})
        params.addControlToParameter(0, id);
    params.setControlOfParameter(1, 5);
    // One round first, so every list the flush path uses has reached its working size.
    params.setParameterValue(0, 0.1);
    // The block runs the flush once as well, so growth on either side of the queue happens before
    // counting starts.
    renderBlock();

    double x = 0.0;
    // Counts on all threads and starts only after the warm-up, so what the setup allocated isn't
    // included.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    for (int i = 0; i < 2000; ++i) {
        // Steps through -1.0 to 0.99 and differs from the value before it on each pass. A repeated
        // value would return early and leave the write path untested.
        params.setParameterValue(0, (i % 200) / 100.0 - 1.0);
        params.setParameterValue(1, -(i % 7) / 7.0);
        params.setParameterValue(40, 0.5); // refused, also without allocating
        params.getParameterValue(0, &x);
        // Blocks come every 16 passes, so writes pile up on a flush that is already queued, as
        // they do when a host is faster than the audio thread.
        if (i % 16 == 0)
            renderBlock();
    }
    // The last block inside the loop ran at i = 1984, so the writes of passes 1985 to 1999 are
    // still pending here.
    renderBlock();
    // Counting stops before the checks, because the test framework may allocate.
    counter.stop();
    EXPECT_EQ(counter.heapCalls(), 0);
    // The last pass has i = 1999, and 1999 % 200 = 199 gives 1.99 - 1.0 = 0.99. Id 4 is the last
    // in slot 0's list, so the whole list was written.
    EXPECT_EQ(controls.getControlValue(4), stored(1999 % 200 / 100.0 - 1.0)) << "the writes did happen";
}

} // namespace
