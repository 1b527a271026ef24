// The control table of one engine: ids and use counts, coalesced flushes through the event
// manager's thread messages, listeners, the "cmgr" section and the event handler.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMRiffPacker.h"
#include "support/ChunkTrees.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "support/AllocationCounter.h"
#include "support/LittleEndianBytes.h"
#include "support/TestSupport.h"

using namespace quillmere;
using velmora_test::AllocationCounter;
using velmora_test::dataChunk;
using velmora_test::doubleBytes;
using velmora_test::int32Bytes;

namespace {

constexpr int kTableSize = 353; // (4 layer slots + 16 parameter slots) x 16 parts + 33

// --- Listener ---------------------------------------------------------------------------

struct Notification {
    uint16_t id;
    // Copied out of the address during the call, so later flushes cannot change what a test finds
    // here.
    double value;
};

// Fixed storage so that being notified never allocates.
struct Listener {
    // Calls past the 4096th are still counted but no longer recorded. The allocation test gets
    // there: 400 blocks of 20 ids make 8000 calls.
    Notification seen[4096];
    std::atomic<int> count{0};

    // The value arrives as the address of a double packed into a 64-bit integer. It is read inside
    // the call, so the recorder relies on the address only while the call lasts.
    static void call(void* context, uint16_t id, uint64_t address, uint64_t zero)
    {
        auto* self = static_cast<Listener*>(context);
        double value;
        std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof value);
        // fetch_add answers the count before this call, which is the slot this call owns. Two
        // calls at once would therefore never write the same slot.
        const int n = self->count.fetch_add(1);
        if (n < 4096)
            self->seen[n] = Notification{id, value};
    }
    // Looks only at recorded calls, so the answer falls short once more than 4096 notifications
    // have arrived. Each comparison adds 0 or 1.
    int callsFor(uint16_t id) const
    {
        int calls = 0;
        for (int i = 0; i < count.load() && i < 4096; ++i)
            calls += seen[i].id == id;
        return calls;
    }
};

// What a value looks like after the table has kept it as a 32-bit word. With 1.0 at word
// 2147483647, 0.5 falls between two words and does not come back exactly. Expected values take the
// same round trip, so tests can compare with EXPECT_EQ and need no tolerance.
double stored(double x)
{
    return QMControlValue::decodeValue(QMControlValue::encodeValue(x));
}

// --- Sections written by hand ---------------------------------------------------------------

QMSmartPtr<QMRiffPacker> savedEntry(int32_t index, double value)
{
    // The index counts from zero while ids count from one: index 5 is id 6. The children stand in
    // the order writeRiff gives them, so a section built here can be compared with a written one
    // byte for byte. Any index is accepted, including ones the table does not have.
    QMSmartPtr<QMRiffPacker> entry(new QMRiffPacker(qmFourCC("cval")));
    entry->addChild(dataChunk("cvid", int32Bytes({index})));
    entry->addChild(dataChunk("valu", doubleBytes({value})));
    return entry;
}

// An empty version list leaves the version chunk out altogether, which is how the refusal rows get
// a section without one. The form parameter takes exactly four characters and the terminator, so a
// code of another length does not compile.
QMSmartPtr<QMRiffPacker> section(std::initializer_list<int32_t> version, std::initializer_list<QMSmartPtr<QMRiffPacker>> entries,
                                 const char (&form)[5] = "cmgr")
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC(form)));
    if (version.size() > 0)
        root->addChild(dataChunk("ver ", int32Bytes(version)));
    for (const auto& entry : entries)
        root->addChild(entry);
    return root;
}

// The buffer takes its size from getPackedSize before the tree is written into it, so the two must
// agree for the bytes to be complete.
std::vector<uint8_t> packed(const QMRiffPacker& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree.getPackedSize()));
    tree.writeToBuffer(bytes.data(), false);
    return bytes;
}

// --- Fixture ------------------------------------------------------------------------------

// An active event manager with the engine's two queues, and a manager sized as an engine
// sizes it at activation.
class ControlManagerTest : public ::testing::Test {
protected:
    // Both queues exist before the event manager is switched on. The table gets its size here
    // because a manager has entries only after resize, and the listener function is linked because
    // addValueListener refuses every registration without it.
    ControlManagerTest()
    {
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        manager.resize(kTableSize);
        manager.setListenerFunction(Listener::call);
    }

    // What the audio thread does at the start of a block.
    void renderBlock() { events.dispatch(kThreadCategoryAudio, false); }

    // Counts messages with value 1, for the audio thread, at priority 2. Tests compare it with
    // getMessageCount as well, to show that the flush message is the only one waiting.
    int queuedFlushMessages() const
    {
        int n = 0;
        for (int i = 0; i < manager.getMessageCount(); ++i) {
            const QMEventHandler::QMThreadMsg_ message = manager.getMessageAt(i);
            n += message.value == 1 && message.category == kThreadCategoryAudio && message.priority == 2;
        }
        return n;
    }

    // Values of every id, to show that something changed nothing.
    std::vector<std::pair<int32_t, int32_t>> snapshot()
    {
        // Pairs each id's raw word with its use count. The word changes at the write, before any
        // flush, so a load that should have been refused shows up here even when no block has run.
        std::vector<std::pair<int32_t, int32_t>> all;
        for (uint16_t id = 1; id <= kTableSize; ++id)
            all.emplace_back(manager.getControl(id)->getValueWord(), manager.getUseCount(id));
        return all;
    }

    // The manager is built from the addresses of the attributes and the events. Declaring those
    // two first makes them exist before it and outlive it, since members are destroyed in reverse
    // order.
    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager manager{&events, &attributes};
    Listener listener;
};

// --- Table and ids ------------------------------------------------------------------------

TEST_F(ControlManagerTest, ResizeNumbersEntriesFromOneAndFreesEveryId)
{
    EXPECT_EQ(manager.getControlCount(), kTableSize);
    for (uint16_t id : {1, 2, 100, 353})
        EXPECT_EQ(manager.getControl(id)->getControlId(), id);
    EXPECT_EQ(manager.getControl(0), nullptr);
    // The table has 353 entries numbered from 1, so 354 is the first id past its end.
    EXPECT_EQ(manager.getControl(354), nullptr);
    EXPECT_EQ(manager.findFreeId(), 1);
    EXPECT_STREQ(manager.getClassName(), "QMControlManager");
    EXPECT_EQ(manager.getParent(), &events);
}

TEST_F(ControlManagerTest, IdsAreTakenLowestFirstAndFreedByTheLastRelease)
{
    EXPECT_NE(manager.acquireControl(1), nullptr);
    // Acquiring hands back the table's own entry and not a copy, so the pointer can be compared
    // with what getControl answers.
    EXPECT_EQ(manager.acquireControl(2), manager.getControl(2));
    EXPECT_EQ(manager.findFreeId(), 3);
    // A second holder of the same id raises its use count to 2, so it takes two releases below to
    // free it.
    manager.acquireControl(2);
    EXPECT_EQ(manager.getUseCount(2), 2);

    manager.releaseId(1);
    // Id 2 is still held, yet the search answers 1 again: it looks for the lowest free id, not the
    // one after the last taken.
    EXPECT_EQ(manager.findFreeId(), 1);
    manager.releaseId(2);
    EXPECT_TRUE(manager.isIdInUse(2)) << "one holder left";
    manager.releaseId(2);
    EXPECT_FALSE(manager.isIdInUse(2));
    manager.releaseId(2);
    EXPECT_EQ(manager.getUseCount(2), 0) << "never below zero";
}

TEST_F(ControlManagerTest, IdsOutsideTheTableNameNothing)
{
    // Valid ids run from 1 to 353. The rows take both ends, the neighbour just outside each end,
    // and the largest number a uint16_t holds.
    struct Row {
        uint16_t id;
        bool inTable;
    } rows[] = {{0, false}, {1, true}, {353, true}, {354, false}, {65535, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(manager.acquireControl(row.id) != nullptr, row.inTable);
        EXPECT_EQ(manager.isIdInUse(row.id), row.inTable);
        EXPECT_EQ(manager.setControlValue(row.id, 0.5), row.inTable);
        EXPECT_EQ(manager.addValueListener(row.id, &listener), row.inTable);
        // Succeeds only because the line before registered the same listener, so the two calls
        // must stay in this order.
        EXPECT_EQ(manager.removeValueListener(row.id, &listener), row.inTable);
        manager.releaseId(row.id); // harmless either way
    }
}

TEST_F(ControlManagerTest, FindFreeIdAnswersZeroWhenEveryIdIsTaken)
{
    // Three entries are enough to fill the table. Since ids start at 1, the answer 0 can stand for
    // no free id.
    manager.resize(3);
    for (uint16_t id = 1; id <= 3; ++id)
        manager.acquireControl(id);
    EXPECT_EQ(manager.findFreeId(), 0);
    manager.releaseId(2);
    EXPECT_EQ(manager.findFreeId(), 2);
}

TEST_F(ControlManagerTest, ResizeEmptiesAndShrinkingForgetsUnflushedWrites)
{
    // Id 300 exists in a table of 353 but not in one of 100. Its entry goes with the shrink, and
    // the pending count must drop with it: otherwise the count would wait for a write that no
    // flush can find any more.
    manager.setControlValue(300, 0.5);
    EXPECT_EQ(manager.getPendingCount(), 1);
    manager.resize(100);
    EXPECT_EQ(manager.getPendingCount(), 0);
    EXPECT_TRUE(manager.flushChanges());
    manager.resize(0);
    EXPECT_EQ(manager.getControlCount(), 0);
    EXPECT_EQ(manager.findFreeId(), 0);
}

// --- Writes and flushes ---------------------------------------------------------------------

TEST_F(ControlManagerTest, ABurstOfWritesPostsOneMessageAndOneFlushTakesIt)
{
    // getControlValue answers 0 for an id nobody holds, so the id has to be taken before its value
    // can be read back below.
    manager.acquireControl(5);
    ASSERT_TRUE(manager.addValueListener(5, &listener));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(manager.setControlValue(5, 0.5));
    manager.setControlValue(9, -0.25);
    EXPECT_EQ(queuedFlushMessages(), 1);
    EXPECT_EQ(manager.getMessageCount(), 1);
    EXPECT_TRUE(manager.isFlushMessagePosted());
    // Three writes to id 5 and one to id 9 make 4. Every write counts, even one that repeats the
    // value already set, while the entry keeps its own share of 3.
    EXPECT_EQ(manager.getPendingCount(), 4);
    EXPECT_EQ(manager.getControl(5)->getChangeCount(), 3);
    EXPECT_EQ(manager.getControl(5)->getCurrentValue(), 0.0) << "not flushed yet: the parts render the old value";
    EXPECT_EQ(manager.getControlValue(5), stored(0.5)) << "what was set is read back before any block";

    renderBlock();
    EXPECT_EQ(manager.getMessageCount(), 0);
    EXPECT_FALSE(manager.isFlushMessagePosted());
    EXPECT_EQ(manager.getPendingCount(), 0);
    EXPECT_EQ(manager.getControl(5)->getChangeCount(), 0);
    EXPECT_EQ(manager.getControlValue(5), stored(0.5));
    // Three writes before the block reach the listener as one call, because notification happens
    // at the flush and not at the write.
    EXPECT_EQ(listener.callsFor(5), 1);

    // The next write starts a new burst.
    manager.setControlValue(5, 0.9);
    // The flush cleared the posted mark, so this write queues a message again. If the mark stayed
    // set, later writes would sit in the table with nothing to flush them.
    EXPECT_EQ(queuedFlushMessages(), 1);
    renderBlock();
    EXPECT_EQ(manager.getControlValue(5), stored(0.9));
    EXPECT_EQ(listener.callsFor(5), 2);
}

TEST_F(ControlManagerTest, GetControlValueAnswersZeroForIdsNotInUse)
{
    // Writing needs no holder: the entry takes the value although the id is free. Only
    // getControlValue looks at the use count and hides it, and acquiring the id later does not
    // reset what was written.
    manager.setControlValue(4, 0.75);
    manager.flushChanges();
    EXPECT_EQ(manager.getControlValue(4), 0.0);
    EXPECT_EQ(manager.getControl(4)->getCurrentValue(), stored(0.75));
    manager.acquireControl(4);
    EXPECT_EQ(manager.getControlValue(4), stored(0.75));
}

TEST_F(ControlManagerTest, OutOfRangeAndNaNWritesNeverWrapToTheOtherEnd)
{
    manager.acquireControl(1);
    // Values beyond either end stop at that end and NaN becomes 0. The expected numbers are exact
    // because -1.0, 0.0 and 1.0 survive the encoding unchanged, so none of them needs stored().
    struct Row {
        double written;
        double read;
    } rows[] = {{2.0, 1.0}, {-2.0, -1.0}, {1e12, 1.0}, {-std::numeric_limits<double>::infinity(), -1.0},
                {std::numeric_limits<double>::quiet_NaN(), 0.0}, {1.0, 1.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written);
        manager.setControlValue(1, row.written);
        manager.flushChanges();
        EXPECT_EQ(manager.getControlValue(1), row.read);
    }
}

TEST_F(ControlManagerTest, SmallChangesNotifyOnlyPastTheThreshold)
{
    manager.acquireControl(3);
    manager.addValueListener(3, &listener);
    manager.setControlValue(3, 0.0);
    manager.flushChanges(); // first flush: always notified
    manager.setControlValue(3, 0.5);
    manager.flushChanges(); // a big move
    ASSERT_EQ(listener.callsFor(3), 2);

    // A move of 0.006 from the last notified value, 0.5: the entry's value changes but the
    // listener stays quiet.
    manager.setControlValue(3, 0.506);
    manager.flushChanges();
    EXPECT_EQ(manager.getControlValue(3), stored(0.506)) << "the value follows every change";
    EXPECT_EQ(listener.callsFor(3), 2);
    // Only 0.006 away from the value flushed before, but 0.012 away from 0.5, the last one the
    // listener was told. That it is called now shows the distance is measured from the last
    // notification, so a slow drift cannot go unreported for good.
    manager.setControlValue(3, 0.512);
    manager.flushChanges();
    EXPECT_EQ(listener.callsFor(3), 3);
    EXPECT_EQ(listener.seen[2].value, stored(0.512));
}

TEST_F(ControlManagerTest, NotificationSwitchAndPublishCoverEveryEntry)
{
    // Two ids far apart, since the switch and publishValues act on the whole table and not on one
    // entry.
    for (uint16_t id : {1, 200}) {
        manager.acquireControl(id);
        manager.addValueListener(id, &listener);
        manager.setControlValue(id, 0.0);
    }
    manager.flushChanges();
    const int before = listener.count.load();

    manager.setNotificationsEnabled(false);
    manager.setControlValue(1, 1.0);
    manager.setControlValue(200, -1.0);
    manager.flushChanges();
    EXPECT_EQ(listener.count.load(), before);
    // With notifications off, the flush updates the current value but leaves the published one at
    // its old 0.0. publishValues is what brings it up to date.
    EXPECT_EQ(manager.getControl(200)->getPublishedValue(), 0.0);
    manager.publishValues();
    EXPECT_EQ(manager.getControl(1)->getPublishedValue(), 1.0);
    EXPECT_EQ(manager.getControl(200)->getPublishedValue(), -1.0);

    manager.setNotificationsEnabled(true);
    manager.setControlValue(1, 0.0);
    manager.flushChanges();
    // The one extra call belongs to the last flush. The count spans publishValues too, so it also
    // shows that publishing calls no listener.
    EXPECT_EQ(listener.count.load(), before + 1);
}

TEST_F(ControlManagerTest, ListenerRegistrationKeepsPairsOnceAndNeedsTheLinkedFunction)
{
    EXPECT_TRUE(manager.addValueListener(8, &listener));
    EXPECT_FALSE(manager.addValueListener(8, &listener));
    EXPECT_EQ(manager.getControl(8)->getListenerCount(), 1);
    EXPECT_TRUE(manager.removeValueListener(8, &listener));
    EXPECT_FALSE(manager.removeValueListener(8, &listener));

    QMControlManager unlinked(&events, &attributes);
    // Sized first, so that id 1 exists and the refusal below can come only from the missing
    // function.
    unlinked.resize(10);
    EXPECT_FALSE(unlinked.addValueListener(1, &listener)) << "no function to register";
}

TEST_F(ControlManagerTest, ReleasingAnIdClearsItAndKeepsThePendingCountTrue)
{
    // The table owns the entry, so this pointer stays good after the release and the test can look
    // at what the release left behind.
    QMControlValue* entry = manager.acquireControl(6);
    entry->setName("Volume");
    manager.addValueListener(6, &listener);
    manager.setControlValue(6, -0.75);
    manager.flushChanges();

    manager.releaseId(6);
    EXPECT_EQ(entry->getListenerCount(), 0);
    EXPECT_EQ(entry->getName().length(), 0);
    // A released entry goes to the word 0x3fffffff, just under one half, and not to zero:
    // 1073741823 / 2147483647 is about 0.49999999977.
    EXPECT_EQ(entry->getValueWord(), 0x3fffffff);
    EXPECT_EQ(manager.getPendingCount(), 1) << "the release is a write like any other";

    EXPECT_TRUE(manager.flushChanges()) << "nothing may stay pending after the release is flushed";
    EXPECT_EQ(manager.getPendingCount(), 0);
    // The tolerance is tight enough to tell the released word from an exact 0.5, which lies 2e-10
    // away from the number given here and would fail.
    EXPECT_NEAR(entry->getCurrentValue(), 0.4999999998, 1e-10);

    // Later bursts still complete.
    manager.setControlValue(7, 0.1);
    EXPECT_TRUE(manager.flushChanges());
    EXPECT_EQ(manager.getPendingCount(), 0);
}

TEST_F(ControlManagerTest, ThreadMessagesOtherThanOneAreIgnored)
{
    manager.setControlValue(2, 0.5);
    // Called directly, without the queue, so the value of the message is all that decides whether
    // the write is flushed.
    manager.handleThreadMessage(2);
    EXPECT_EQ(manager.getPendingCount(), 1);
    manager.handleThreadMessage(1);
    EXPECT_EQ(manager.getPendingCount(), 0);
    EXPECT_EQ(manager.getControl(2)->getCurrentValue(), stored(0.5));
}

// --- Allocation ---------------------------------------------------------------------------

TEST_F(ControlManagerTest, SteadyStateWritesAndFlushesNeverAllocate)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "sanitizer runtimes replace the allocator";
    for (uint16_t id = 1; id <= 20; ++id) {
        manager.acquireControl(id);
        manager.addValueListener(id, &listener);
    }
    // Warm up: first message, first flush, first notifications.
    for (uint16_t id = 1; id <= 20; ++id)
        manager.setControlValue(id, 0.1);
    renderBlock();

    // Starts only after the warm-up block, so first-time allocations are left out. From here on
    // the heap calls of all threads count.
    AllocationCounter flushCounter(AllocationCounter::Scope::kAllThreads);
    for (int block = 0; block < 200; ++block) {
        // Swinging between 0.9 and -0.9 passes the notification threshold in every block, so the
        // measured path includes the listener calls and not just the flush.
        for (uint16_t id = 1; id <= 20; ++id)
            manager.setControlValue(id, (block % 2 == 0) ? 0.9 : -0.9);
        manager.flushChanges();
    }
    // Stopped before the check, so that nothing the test framework allocates is counted.
    flushCounter.stop();
    EXPECT_EQ(flushCounter.heapCalls(), 0);

    // The same through the thread message, as the audio thread runs it.
    AllocationCounter messageCounter(AllocationCounter::Scope::kAllThreads);
    for (int block = 0; block < 200; ++block) {
        for (uint16_t id = 1; id <= 20; ++id)
            manager.setControlValue(id, (block % 2 == 0) ? 0.3 : -0.3);
        renderBlock();
    }
    messageCounter.stop();
    EXPECT_EQ(messageCounter.heapCalls(), 0);
    EXPECT_EQ(manager.getPendingCount(), 0);
    // 400 measured blocks with 20 notifications each. Without this check the zero heap calls could
    // come from loops in which no listener ran.
    EXPECT_GE(listener.count.load(), 400 * 20);
}

// --- The "cmgr" section -----------------------------------------------------------------------

TEST_F(ControlManagerTest, WriteRiffHoldsTheVersionThenOneEntryPerIdInUse)
{
    manager.acquireControl(1);
    manager.acquireControl(3);
    manager.setControlValue(1, 1.0);
    manager.setControlValue(2, 0.5); // not in use: not saved
    manager.setControlValue(3, -1.0);
    manager.flushChanges();

    QMSmartPtr<QMRiffPacker> tree = manager.writeRiff();
    ASSERT_FALSE(tree.isNull());
    EXPECT_EQ(tree->getChunkId(), qmFourCC("cmgr"));
    // One version chunk and two entries. Id 2 has a value but no holder, so it must not add a
    // fourth child.
    ASSERT_EQ(tree->getChildCount(), 3);

    const QMSmartPtr<QMRiffPacker> version = tree->getChild(0);
    EXPECT_EQ(version->getChunkId(), qmFourCC("ver "));
    const std::vector<uint8_t> versionBytes(version->getData(), version->getData() + version->getDataSize());
    // Four little-endian 32-bit numbers: 1, 4, 0, 0.
    EXPECT_EQ(versionBytes, (std::vector<uint8_t>{1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The bytes are written out by hand, so a mistake shared by the writer and the reader cannot
    // hide. Indexes are little-endian int32 and values little-endian doubles: 1.0 is
    // 0x3FF0000000000000, and the sign bit turns its 3F into BF for -1.0.
    struct Expected {
        std::vector<uint8_t> index;
        std::vector<uint8_t> value;
    } expected[] = {{{0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},  // index 0, 1.0
                    {{2, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}}}; // index 2, -1.0
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QMSmartPtr<QMRiffPacker> entry = tree->getChild(i + 1);
        EXPECT_EQ(entry->getChunkId(), qmFourCC("cval"));
        ASSERT_EQ(entry->getChildCount(), 2);
        const QMSmartPtr<QMRiffPacker> index = entry->getChild(0);
        const QMSmartPtr<QMRiffPacker> value = entry->getChild(1);
        EXPECT_EQ(index->getChunkId(), qmFourCC("cvid"));
        EXPECT_EQ(value->getChunkId(), qmFourCC("valu"));
        EXPECT_EQ(std::vector<uint8_t>(index->getData(), index->getData() + index->getDataSize()), expected[i].index);
        EXPECT_EQ(std::vector<uint8_t>(value->getData(), value->getData() + value->getDataSize()), expected[i].value);
    }
}

TEST_F(ControlManagerTest, SectionRoundTripGivesTheSameBytes)
{
    // Both ends of the table, two neighbours and wide gaps, so an entry stored by its position
    // instead of its id would come back in the wrong place.
    const uint16_t ids[] = {1, 2, 17, 100, 353};
    const double values[] = {0.25, -0.5, 1.0, -1.0, 0.123456};
    for (int i = 0; i < 5; ++i) {
        manager.acquireControl(ids[i]);
        manager.setControlValue(ids[i], values[i]);
    }
    manager.flushChanges();
    const std::vector<uint8_t> first = packed(*manager.writeRiff());

    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), false));
    ASSERT_TRUE(parsed->isValid());
    // This event manager has no queues and is never switched on. The second table therefore
    // depends on the direct flushChanges call below and not on a message.
    QMEventManager otherEvents;
    QMControlManager other(&otherEvents, &attributes);
    other.resize(kTableSize);
    ASSERT_EQ(other.readRiff(parsed), kStatusDone);
    other.flushChanges();
    // The loaded values sit under their ids; the parts take the ids again as they are rebuilt.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(other.getControl(ids[i])->getCurrentValue(), stored(values[i]));
        // writeRiff saves only ids in use and loading leaves every id free, so without taking them
        // again the second section would have no entries.
        other.acquireControl(ids[i]);
    }
    // Equal bytes also show that encoding a decoded value gives the same word again, so repeated
    // saving and loading does not let values drift.
    EXPECT_EQ(packed(*other.writeRiff()), first);
}

// Nothing is flushed while no block is rendered (a program without an audio device, a
// plug-in its host does not play yet): a section loaded and written again holds what was
// loaded, byte for byte, and a value set meanwhile is saved as set, never as the zero the
// parts would still render with.
TEST_F(ControlManagerTest, ValuesLoadedOrSetWhileNoBlockRendersAreSavedAsLoadedOrSet)
{
    // Values go through stored() because writeRiff puts out decoded words. A plain 0.5 here would
    // differ from the written section in its last bits. 1.0 is exact and needs no such step.
    const QMSmartPtr<QMRiffPacker> loaded =
        section({1, 4, 0, 0}, {savedEntry(0, 1.0), savedEntry(1, stored(0.5)), savedEntry(16, stored(-0.25)),
                               savedEntry(352, stored(0.123456))});
    ASSERT_EQ(manager.readRiff(loaded), kStatusDone);
    for (const uint16_t id : {1, 2, 17, 353})
        manager.acquireControl(id);
    EXPECT_EQ(manager.getControl(2)->getCurrentValue(), 0.0) << "no block has flushed the load";
    EXPECT_EQ(manager.getControlValue(2), stored(0.5));
    EXPECT_EQ(packed(*manager.writeRiff()), packed(*loaded));

    manager.setControlValue(17, 0.75);
    EXPECT_EQ(manager.getControlValue(17), stored(0.75));
    // Index 16 is id 17, the one value set since the load. The other three entries must come out
    // as they were loaded, still without a flush.
    const QMSmartPtr<QMRiffPacker> changed =
        section({1, 4, 0, 0}, {savedEntry(0, 1.0), savedEntry(1, stored(0.5)), savedEntry(16, stored(0.75)),
                               savedEntry(352, stored(0.123456))});
    EXPECT_EQ(packed(*manager.writeRiff()), packed(*changed));
}

TEST_F(ControlManagerTest, ReadRiffRestoresEachValueUnderTheIdItWasSavedUnder)
{
    // Both ids are taken beforehand so that the use counts of 0 below can come only from the load.
    manager.acquireControl(1);
    manager.acquireControl(2);
    QMSmartPtr<QMRiffPacker> tree =
        section({1, 4, 0, 0}, {savedEntry(5, 0.75), savedEntry(899, 0.3), savedEntry(-1, 0.3), savedEntry(2, -0.5)});
    ASSERT_EQ(manager.readRiff(tree), kStatusDone);

    EXPECT_EQ(manager.getUseCount(1), 0) << "every id is free again";
    EXPECT_EQ(manager.getUseCount(2), 0);
    EXPECT_EQ(queuedFlushMessages(), 1);
    EXPECT_TRUE(manager.isFlushMessagePosted());
    renderBlock();
    EXPECT_EQ(manager.getControl(6)->getCurrentValue(), stored(0.75)) << "index 5 is id 6, wherever it stands";
    EXPECT_EQ(manager.getControl(3)->getCurrentValue(), stored(-0.5));
    // Indexes the table does not have are skipped, not moved to the id of their position.
    EXPECT_EQ(manager.getControl(1)->getCurrentValue(), 0.0);
    // Placed by position, the four entries would have gone to ids 1 to 4 as 0.75, 0.3, 0.3 and
    // -0.5. Id 3 holds -0.5 only because index 2 names it.
    EXPECT_EQ(manager.getControl(2)->getCurrentValue(), 0.0);
    EXPECT_EQ(manager.getControl(4)->getCurrentValue(), 0.0);
    EXPECT_EQ(manager.getPendingCount(), 0);
}

struct RefusedSection {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    int32_t status;
    // A function and not a finished section, so each tree is built inside the test that uses it
    // and not while the rows are registered. The lambdas capture nothing, which is what lets them
    // convert to this plain pointer.
    QMSmartPtr<QMRiffPacker> (*make)();
};

// Found by GoogleTest through the argument's type. Without it a failing row would be printed as
// raw bytes.
void PrintTo(const RefusedSection& row, std::ostream* out)
{
    *out << row.name;
}

class ControlManagerRefusedSection : public ControlManagerTest, public ::testing::WithParamInterface<RefusedSection> {};

TEST_P(ControlManagerRefusedSection, AnswersItsStatusAndChangesNothing)
{
    manager.acquireControl(1);
    manager.acquireControl(2);
    manager.setControlValue(1, 0.5);
    // Flushes the setup's own write, so a pending count or a message found after the refused load
    // can only come from that load.
    renderBlock();
    const auto before = snapshot();

    EXPECT_EQ(manager.readRiff(GetParam().make()), GetParam().status);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(manager.getPendingCount(), 0);
    EXPECT_EQ(manager.getMessageCount(), 0);
}

// The newest version accepted is 1.4.0.0. A version that is missing or too short to read is
// answered as a newer one, while a broken entry or no section at all is bad data.
INSTANTIATE_TEST_SUITE_P(
    Rows, ControlManagerRefusedSection,
    ::testing::Values(
        RefusedSection{"Version141", kStatusNewerVersion, [] { return section({1, 4, 1, 0}, {savedEntry(0, 1.0)}); }},
        RefusedSection{"Version200", kStatusNewerVersion, [] { return section({2, 0, 0, 0}, {savedEntry(0, 1.0)}); }},
        RefusedSection{"NoVersion", kStatusNewerVersion, [] { return section({}, {savedEntry(0, 1.0)}); }},
        RefusedSection{"ShortVersion", kStatusNewerVersion,
                       [] {
                           QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(qmFourCC("cmgr")));
                           // Two numbers where four are needed: the chunk is there, but it is 8
                           // bytes long instead of 16.
                           root->addChild(dataChunk("ver ", int32Bytes({1, 4})));
                           root->addChild(savedEntry(0, 1.0));
                           return root;
                       }},
        // A version that overflows 32-bit arithmetic must not come out as an old one.
        RefusedSection{"OverflowingVersion", kStatusNewerVersion,
                       [] { return section({214749, 0, 0, 0}, {savedEntry(0, 1.0)}); }},
        RefusedSection{"WrongForm", kStatusWrongChunkForm,
                       [] { return section({1, 4, 0, 0}, {savedEntry(0, 1.0)}, "pmgr"); }},
        RefusedSection{"EntryWithoutValue", kStatusBadData,
                       [] {
                           QMSmartPtr<QMRiffPacker> broken(new QMRiffPacker(qmFourCC("cval")));
                           broken->addChild(dataChunk("cvid", int32Bytes({1})));
                           // The sound entry comes first on purpose. Had the reader applied
                           // entries as it went, id 1 would hold 1.0 by the time the broken one is
                           // met, and the snapshot would differ.
                           return section({1, 4, 0, 0}, {savedEntry(0, 1.0), broken});
                       }},
        RefusedSection{"EntryWithoutIndex", kStatusBadData,
                       [] {
                           QMSmartPtr<QMRiffPacker> broken(new QMRiffPacker(qmFourCC("cval")));
                           broken->addChild(dataChunk("valu", doubleBytes({1.0})));
                           return section({1, 4, 0, 0}, {broken});
                       }},
        RefusedSection{"ShortIndex", kStatusBadData,
                       [] {
                           QMSmartPtr<QMRiffPacker> broken(new QMRiffPacker(qmFourCC("cval")));
                           broken->addChild(dataChunk("cvid", {1, 0}));
                           broken->addChild(dataChunk("valu", doubleBytes({1.0})));
                           return section({1, 4, 0, 0}, {broken});
                       }},
        RefusedSection{"ShortValue", kStatusBadData,
                       [] {
                           QMSmartPtr<QMRiffPacker> broken(new QMRiffPacker(qmFourCC("cval")));
                           broken->addChild(dataChunk("cvid", int32Bytes({1})));
                           // Four bytes, half of the double that a value needs.
                           broken->addChild(dataChunk("valu", {0, 0, 0, 0}));
                           return section({1, 4, 0, 0}, {broken});
                       }},
        RefusedSection{"NoSection", kStatusBadData, [] { return QMSmartPtr<QMRiffPacker>(); }}),
    [](const ::testing::TestParamInfo<RefusedSection>& info) { return std::string(info.param.name); });

TEST_F(ControlManagerTest, OlderSectionVersionsAreRead)
{
    ASSERT_EQ(manager.readRiff(section({1, 3, 9, 7}, {savedEntry(0, -1.0)})), kStatusDone);
    manager.flushChanges();
    EXPECT_EQ(manager.getControl(1)->getCurrentValue(), -1.0);
}

TEST_F(ControlManagerTest, ReadRiffAnswersBusyWhileTheRenderLockIsHeldElsewhere)
{
    // Gives the snapshot a use count of 1, which a load that went ahead despite the lock would
    // clear.
    manager.acquireControl(1);
    std::promise<void> locked, done;
    std::thread holder([&] {
        attributes.getRenderLock()->lock();
        locked.set_value();
        done.get_future().wait();
        attributes.getRenderLock()->unlock();
    });
    // Goes on only when the other thread really has the lock. Otherwise readRiff could get there
    // first and answer done.
    locked.get_future().wait();
    const auto before = snapshot();
    // The call has to return instead of waiting: the holder gives the lock back only after done is
    // set, two lines further down on this same thread, so a waiting load would hang the test.
    EXPECT_EQ(manager.readRiff(section({1, 4, 0, 0}, {savedEntry(0, 1.0)})), kStatusBusy);
    EXPECT_EQ(snapshot(), before);
    done.set_value();
    // Joining first makes sure the lock is free again before the second attempt.
    holder.join();
    EXPECT_EQ(manager.readRiff(section({1, 4, 0, 0}, {savedEntry(0, 1.0)})), kStatusDone);
}

// --- Events -----------------------------------------------------------------------------

TEST_F(ControlManagerTest, EventCodesAnswerAsTheEngineExpects)
{
    QMEvent event;

    event.setCode(1);
    manager.setControlValue(1, 0.5);
    // Code 1 flushes on the spot, so the current value follows without a render block.
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone);
    EXPECT_EQ(manager.getControl(1)->getCurrentValue(), stored(0.5));

    event.setCode(7);
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone) << "no payload";

    // A control value serves as an object of the wrong type. It is told apart from a missing
    // payload, which the manager accepts as nothing to do.
    event.setExtraPayload(QMSmartPtr<QMObject>(new QMControlValue()));
    EXPECT_EQ(manager.handleEvent(&event), kStatusBadData) << "payload that is no chunk";

    event.setExtraPayload(QMSmartPtr<QMObject>(section({1, 4, 1, 0}, {savedEntry(0, 1.0)})));
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone) << "refusals other than busy become done";
    // The refused section left the old word in place, so the answer done does not mean that the
    // load took effect.
    EXPECT_EQ(manager.getControl(1)->getValueWord(), QMControlValue::encodeValue(0.5));

    event.setExtraPayload(QMSmartPtr<QMObject>(section({1, 4, 0, 0}, {savedEntry(0, 1.0)})));
    event.setDoubleArg(0, 2.5); // the fade time is not this manager's business
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone);
    // The word of 1.0 is there right after the event: the load writes into the table at once and
    // only the current value waits for a flush.
    EXPECT_EQ(manager.getControl(1)->getValueWord(), 2147483647);

    event.setCode(13);
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone);
    EXPECT_EQ(manager.handleEvent(nullptr), kStatusDone);
}

TEST_F(ControlManagerTest, LoadEventComesBackBusyWhileRenderingAndIsTakenLater)
{
    std::promise<void> locked, done;
    std::thread holder([&] {
        attributes.getRenderLock()->lock();
        locked.set_value();
        done.get_future().wait();
        attributes.getRenderLock()->unlock();
    });
    locked.get_future().wait();
    QMEvent event;
    event.setCode(7);
    event.setExtraPayload(QMSmartPtr<QMObject>(section({1, 4, 0, 0}, {savedEntry(3, -1.0)})));
    EXPECT_EQ(manager.handleEvent(&event), kStatusBusy);
    done.set_value();
    holder.join();
    // The same event object is handed in again. The busy answer left its payload in place, so
    // whoever delivers it can simply retry.
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone);
    manager.flushChanges();
    EXPECT_EQ(manager.getControl(4)->getCurrentValue(), -1.0);
}

TEST_F(ControlManagerTest, FlushEventReportsBusyOnlyWhileWritesRemain)
{
    QMEvent event;
    event.setCode(1);
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone) << "nothing pending at all";
    manager.setControlValue(10, 0.2);
    manager.setControlValue(11, 0.2);
    // One event takes both waiting writes, and done is the answer because none is left.
    EXPECT_EQ(manager.handleEvent(&event), kStatusDone);
    EXPECT_EQ(manager.getPendingCount(), 0);
}

// --- Run log ------------------------------------------------------------------------------

TEST_F(ControlManagerTest, WritesAndRangeErrorsAreLogged)
{
    // Started here so that nothing the fixture logged while setting up can be part of the text
    // compared below.
    velmora_test::startLogCapture();
    manager.setControlValue(5, 0.25);
    manager.setControlValue(5, 0.5); // message already on its way: no second posting line
    // Id 400 is looked up at index 399, past the 353 entries, and that number is what the error
    // line reports.
    manager.getControlValue(400);
    const std::string log = velmora_test::capturedLog();
    // The whole log is compared, so an extra line or another order fails too. The posting line
    // comes between the two writes because only the first one posts.
    EXPECT_EQ(log,
              "[CONTROL] quillmere::QMControlManager::setControlValue setting var id 5 to val 0.250000\n"
              "[CONTROL] quillmere::QMControlManager::setControlValue posting async values changed message\n"
              "[CONTROL] quillmere::QMControlManager::setControlValue setting var id 5 to val 0.500000\n"
              "[ERROR] quillmere::QMVector<int>::itemAt Attempting to access item 399 out of range 353\n");

    // Truncates the log. No block has run since the writes above, so their flush message is still
    // waiting and the quiet write has no need to post another.
    velmora_test::startLogCapture();
    manager.setControlValueQuietly(6, 0.5);
    EXPECT_EQ(velmora_test::capturedLog(), "") << "the quiet form logs nothing, and nothing is posted twice";
}

} // namespace
