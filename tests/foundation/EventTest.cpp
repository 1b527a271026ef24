// Single-threaded checks of the event record, the pool, the queueing rules, dispatch and
// thread messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMException.h"
#include "foundation/QMThreadCategory.h"
#include "foundation/QMThreadEvent.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

using namespace quillmere;
using velmora_test::AllocationCounter;

namespace {

// Counts destructions, to see when an event lets go of the last reference to a payload.
class TrackedPayload : public QMObject {
public:
    // The counter is borrowed, so it must outlive each reference to the payload. That matters most
    // when the payload sits in an event of the fixture's manager, which lives longer than a local
    // counter of the test body.
    explicit TrackedPayload(int* destroyed) : destroyed(destroyed) {}
    ~TrackedPayload() override { ++*destroyed; }
    const char* getClassName() const override { return "TrackedPayload"; }

private:
    int* destroyed;
};

// Records what it receives and answers what its script says (kStatusDone by default).
class RecordingHandler : public QMEventHandler {
public:
    // A handler built without a parent is a root. Passing a parent is not enough to be listed as
    // its child: the tests that need the link also call attachToParent().
    explicit RecordingHandler(QMEventHandler* parent = nullptr) : QMEventHandler(parent) {}

    void reset() override {}

    int32_t handleEvent(QMEvent* event) override
    {
        // The label is taken before the script runs, so labels and calls count offers, not
        // completed work: an event answered busy once and then done appears twice, and one whose
        // script throws still appears.
        labels.push_back(static_cast<char>(event->getIntArg(0)));
        ++calls;
        // An empty std::function tests false, so assigning nullptr to answer brings back the plain
        // kStatusDone behaviour in the middle of a test.
        return answer ? answer(event) : kStatusDone;
    }

    void handleThreadMessage(int32_t value) override
    {
        threadMessages.push_back(value);
        // Calling an empty std::function throws std::bad_function_call, hence the test. The value
        // is recorded first, so a hook that posts further messages finds the current one already
        // in the list.
        if (onThreadMessage)
            onThreadMessage(value);
    }

    // Many scripts capture locals of a test by reference while the handler is a fixture member
    // that outlives them. A script may therefore only be called while those locals exist.
    std::function<int32_t(QMEvent*)> answer;
    std::function<void(int32_t)> onThreadMessage;
    std::string labels;
    int calls = 0;
    std::vector<int32_t> threadMessages;
};

// A handler that only counts, so it allocates nothing while it handles.
class CountingHandler : public QMEventHandler {
public:
    CountingHandler() : QMEventHandler(nullptr) {}
    void reset() override {}
    int32_t handleEvent(QMEvent*) override
    {
        // A RecordingHandler would not do for the allocation test, because its label string can
        // grow on the heap in the middle of the count.
        ++calls;
        return kStatusDone;
    }
    void handleThreadMessage(int32_t) override {}
    int calls = 0;
};

// A handler whose base handleEvent forwards to its children.
class ForwardingHandler : public QMEventHandler {
public:
    explicit ForwardingHandler(QMEventHandler* parent = nullptr) : QMEventHandler(parent) {}
    void reset() override {}
    // Messages are recorded here but events are not, since handleEvent is left to the base class.
    // With a recording leaf below, a test can tell which level of the tree ran a message.
    void handleThreadMessage(int32_t value) override { threadMessages.push_back(value); }
    std::vector<int32_t> threadMessages;
};

// Each report is flattened into three numbers: part, value, answer. A record set with 11 and 22
// and reported with 9 appends 11, 22, 9, so a size of 3 means exactly one report.
void recordCompletion(void* context, int64_t partId, int64_t value, int answer)
{
    // The cast is unchecked: whoever registers this function must pass a std::vector<int64_t> as
    // the context, and keep it alive until the last report.
    auto* seen = static_cast<std::vector<int64_t>*>(context);
    seen->push_back(partId);
    seen->push_back(value);
    seen->push_back(answer);
}

// The category goes back to 1, the first valid number, while the other numbers go to 0. The
// completion record and the order subject are not looked at here, so tests that care about them
// check them separately.
void expectResetState(const QMEvent& event)
{
    EXPECT_EQ(event.getCode(), 0);
    EXPECT_EQ(event.getCategory(), 1);
    EXPECT_EQ(event.getPriority(), 0);
    EXPECT_EQ(event.getTargetId(), 0);
    for (int i = 0; i < QMEvent::kObjectIdCount; ++i)
        EXPECT_EQ(event.getObjectId(i), 0) << "object id " << i;
    for (int i = 0; i < QMEvent::kIntArgCount; ++i)
        EXPECT_EQ(event.getIntArg(i), 0) << "int arg " << i;
    for (int i = 0; i < QMEvent::kDoubleArgCount; ++i)
        EXPECT_EQ(event.getDoubleArg(i), 0.0) << "double arg " << i;
    EXPECT_TRUE(event.getPayload().isNull());
    EXPECT_TRUE(event.getExtraPayload().isNull());
}

} // namespace

// ---------------------------------------------------------------------------------------
// The event record

TEST(EventRecord, NamesAndCategoryNumbers)
{
    QMEvent event;
    EXPECT_STREQ(event.getClassName(), "QMEvent");
    EXPECT_TRUE(event.isKindOf("QMEvent"));
    // The name test does not climb to the base class: an event is a QMObject in C++, as clone()
    // shows by returning one, yet the answer for the base name is false.
    EXPECT_FALSE(event.isKindOf("QMObject"));
    // The bare numbers are pinned, not just the names, because the tests below speak of category 4
    // and category 5 and take 4 as the audio thread and 5 as the worker.
    EXPECT_EQ(static_cast<int>(kThreadCategoryAudio), 4);
    EXPECT_EQ(static_cast<int>(kThreadCategoryWorker), 5);
    EXPECT_EQ(static_cast<int>(kThreadCategoryFirst), 1);
    EXPECT_EQ(static_cast<int>(kThreadCategoryLast), 6);
    EXPECT_EQ(QMEventHandler::kStatusDone, 1);
    EXPECT_EQ(QMEventHandler::kStatusBusy, 3);
    EXPECT_EQ(QMEventHandler::kStatusAccepted, 6);
}

TEST(EventRecord, FreshEventIsInResetStateWithEmptyCompletion)
{
    QMEvent event;
    expectResetState(event);
    EXPECT_EQ(event.getCompletionFunction(), nullptr);
    EXPECT_EQ(event.getCompletionContext(), nullptr);
    EXPECT_EQ(event.getCompletionPartId(), 0);
    EXPECT_EQ(event.getCompletionValue(), 0);
}

TEST(EventRecord, SettersStoreAndOutOfRangeIndicesAnswerZero)
{
    QMEvent event;
    event.setCode(42);
    event.setCategory(5);
    event.setPriority(3);
    // This value does not fit in 32 bits, so a target identifier cut short on the way in or out
    // would show.
    event.setTargetId(-9000000000LL);
    // Every slot gets a value of its own, so an index that lands in a neighbouring slot is caught
    // as well as a lost write.
    for (int i = 0; i < QMEvent::kObjectIdCount; ++i)
        event.setObjectId(i, 100 + i);
    // 2 to the power of 40 needs more than 32 bits, which makes a truncating store or read visible
    // in each slot.
    for (int i = 0; i < QMEvent::kIntArgCount; ++i)
        event.setInt64Arg(i, (int64_t{1} << 40) + i);
    // The values 0.25, 0.5, 0.75 and 1.0 are exact in binary, so comparing them with EXPECT_EQ is
    // fair.
    for (int i = 0; i < QMEvent::kDoubleArgCount; ++i)
        event.setDoubleArg(i, 0.25 * (i + 1));

    EXPECT_EQ(event.getCode(), 42);
    EXPECT_EQ(event.getCategory(), 5);
    EXPECT_EQ(event.getPriority(), 3);
    EXPECT_EQ(event.getTargetId(), -9000000000LL);
    for (int i = 0; i < QMEvent::kObjectIdCount; ++i)
        EXPECT_EQ(event.getObjectId(i), 100 + i);
    for (int i = 0; i < QMEvent::kIntArgCount; ++i)
        EXPECT_EQ(event.getIntArg(i), (int64_t{1} << 40) + i);
    for (int i = 0; i < QMEvent::kDoubleArgCount; ++i)
        EXPECT_EQ(event.getDoubleArg(i), 0.25 * (i + 1));

    // Reads just outside each range, and far outside, answer 0.
    for (int index : {-1, 3, 1000})
        EXPECT_EQ(event.getObjectId(index), 0) << index;
    // The outside indices are literals (3, 8 and 4 are the first past each end), while the loops
    // above use the constants. Changing the size of an argument array means changing both.
    for (int index : {-1, 8, 1000})
        EXPECT_EQ(event.getIntArg(index), 0) << index;
    for (int index : {-1, 4, 1000})
        EXPECT_EQ(event.getDoubleArg(index), 0.0) << index;

    // Writes outside the ranges change nothing inside them.
    event.setObjectId(3, 77);
    event.setInt64Arg(8, 77);
    event.setIntArg(-1, 77);
    event.setDoubleArg(4, 77.0);
    // These are the slots next to the refused writes. Object id 2 must still be 100 + 2, int arg 7
    // guards the write to 8, int arg 0 the write to -1, and double arg 3 must still be 0.25 * 4 =
    // 1.0.
    EXPECT_EQ(event.getObjectId(2), 102);
    EXPECT_EQ(event.getIntArg(7), (int64_t{1} << 40) + 7);
    EXPECT_EQ(event.getIntArg(0), int64_t{1} << 40);
    EXPECT_EQ(event.getDoubleArg(3), 1.0);
}

TEST(EventRecord, IntArgIsSignExtendedIntoTheSameSlot)
{
    QMEvent event;
    // The upper half is filled first so that a store touching only the lower 32 bits shows: -5 is
    // 0xFFFFFFFB, and the slot would then read 0x7FFFFFFFFFFFFFFB. Zero extension would give
    // 4294967291 instead.
    event.setInt64Arg(2, int64_t{0x7FFFFFFF00000000});
    event.setIntArg(2, -5);
    EXPECT_EQ(event.getIntArg(2), -5) << "the 32-bit store replaces the whole 64-bit slot";
    // The two ends of the 32-bit range: the smallest value must stay negative, where zero
    // extension would turn it into +2147483648, and the largest must not pick up a sign.
    event.setIntArg(3, INT32_MIN);
    EXPECT_EQ(event.getIntArg(3), -2147483648LL);
    event.setIntArg(4, 0x7FFFFFFF);
    EXPECT_EQ(event.getIntArg(4), 2147483647LL);
}

TEST(EventRecord, ResetReleasesPayloadsAndClearsTheCompletionRecord)
{
    int destroyed = 0;
    std::vector<int64_t> seen;
    // Declared after the counter and the vector, and so destroyed before them: the payloads and
    // the completion record point at both.
    QMEvent event;
    event.setCode(7);
    event.setPriority(4);
    event.setCategory(4);
    event.setTargetId(12);
    event.setObjectId(1, 3);
    event.setIntArg(5, -1);
    event.setDoubleArg(2, 2.5);
    event.setPayload(QMSmartPtr<QMObject>(new TrackedPayload(&destroyed)));
    // The second reference held here separates letting go from destroying: the reset must bring
    // the count down to 1 and leave this payload alive, while the other one, held by the event
    // alone, dies.
    QMSmartPtr<QMObject> kept(new TrackedPayload(&destroyed));
    event.setExtraPayload(kept);
    EXPECT_EQ(event.getPayload()->getClassName(), std::string("TrackedPayload"));
    EXPECT_EQ(event.getExtraPayload().get(), kept.get());
    event.setCompletion(&recordCompletion, &seen, 11, 22);
    EXPECT_EQ(event.getCompletionFunction(), &recordCompletion);
    EXPECT_EQ(event.getCompletionContext(), &seen);
    EXPECT_EQ(event.getCompletionPartId(), 11);
    EXPECT_EQ(event.getCompletionValue(), 22);
    event.reportCompletion(9);
    EXPECT_EQ(seen, (std::vector<int64_t>{11, 22, 9}));

    event.resetEvent();
    expectResetState(event);
    EXPECT_EQ(destroyed, 1) << "the payload only the event held is gone; the shared one lives on";
    EXPECT_EQ(kept.useCount(), 1);
    // A reset event belongs to nobody: the previous poster's record must be gone, or the
    // event's next use would report to a function whose context may no longer exist.
    EXPECT_EQ(event.getCompletionFunction(), nullptr);
    EXPECT_EQ(event.getCompletionContext(), nullptr);
    EXPECT_EQ(event.getCompletionPartId(), 0);
    EXPECT_EQ(event.getCompletionValue(), 0);
    event.reportCompletion(1); // no function: nothing is called
    // Still the one triple from the report before the reset; a second call would have made it six.
    EXPECT_EQ(seen.size(), 3u);
}

TEST(EventRecord, CloneIsAFreshEventWithItsOwnIdentifier)
{
    QMEvent event;
    event.setCode(3);
    event.setIntArg(0, 8);
    // No content is carried over: the code 3 and the int arg 8 set above are absent from the new
    // event, which only shares the type.
    QMObject* copy = event.clone();
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isKindOf("QMEvent"));
    EXPECT_NE(copy->getId(), event.getId());
    expectResetState(*static_cast<QMEvent*>(copy));
    // The caller owns the returned object. Deleting it through the base pointer works because the
    // destructor of QMObject is virtual.
    delete copy;
}

// ---------------------------------------------------------------------------------------
// The pool

class EventPool : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with a full pool, an inactive
    // manager and no queues; a test that wants events must activate the manager itself.
    QMEventManager manager;
};

TEST_F(EventPool, NamesAndInactiveStart)
{
    EXPECT_STREQ(manager.getClassName(), "QMEventManager");
    EXPECT_TRUE(manager.isKindOf("QMEventManager"));
    EXPECT_FALSE(manager.isKindOf("QMEventHandler"));
    EXPECT_STREQ(manager.getThreadEvent()->getName(), "ThreadEvent");
    EXPECT_EQ(manager.getParent(), nullptr);
    EXPECT_FALSE(manager.isActive());
    // The pool is already full before activation, so the null from allocEvent below comes from the
    // inactive state and not from a shortage.
    EXPECT_EQ(manager.getPoolCount(), 512);
    EXPECT_FALSE(manager.hasEventsInUse());
    EXPECT_EQ(manager.allocEvent(), nullptr) << "a new manager is inactive";
}

TEST_F(EventPool, The513thAllocationAnswersNullAndReleasesRefillThePool)
{
    manager.setActive(true);
    std::vector<QMEvent*> taken;
    for (int i = 0; i < 512; ++i) {
        QMEvent* event = manager.allocEvent();
        ASSERT_NE(event, nullptr) << "allocation " << i + 1;
        expectResetState(*event);
        taken.push_back(event);
    }
    EXPECT_EQ(manager.allocEvent(), nullptr);
    EXPECT_TRUE(manager.hasEventsInUse());
    std::vector<QMEvent*> sorted(taken);
    std::sort(sorted.begin(), sorted.end());
    // std::unique only compares neighbours, which is why the copy is sorted first. It returns the
    // end of the duplicate-free part, and that equals the real end only if no pointer was handed
    // out twice.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "512 distinct events";

    // Releases 511 events and leaves the last one out. The test is written as i + 1 < size()
    // because size() - 1 would wrap around for an empty vector.
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        manager.releaseEvent(taken[i]);
    EXPECT_TRUE(manager.hasEventsInUse()) << "one event is still out";
    // A null release must change nothing: counted as a return it would hide the event still out,
    // and stored in the pool it would make the final count 513.
    manager.releaseEvent(nullptr);
    manager.releaseEvent(taken.back());
    EXPECT_FALSE(manager.hasEventsInUse());
    EXPECT_EQ(manager.getPoolCount(), 512);
}

TEST_F(EventPool, InactiveManagerHandsOutNothingEvenWithAFullPool)
{
    manager.setActive(true);
    // Taking and returning one event while active shows that the pool works, so the null after the
    // switch can only be due to the manager being off.
    QMEvent* event = manager.allocEvent();
    ASSERT_NE(event, nullptr);
    manager.releaseEvent(event);
    manager.setActive(false);
    EXPECT_EQ(manager.getPoolCount(), 512);
    EXPECT_EQ(manager.allocEvent(), nullptr);
}

TEST_F(EventPool, ReleasedEventComesBackResetWithItsCompletionRecordCleared)
{
    manager.setActive(true);
    // Without a queue for the category the post would send the event straight back to the pool,
    // and the handler would never see it.
    manager.addQueue(kThreadCategoryAudio);
    RecordingHandler handler;
    manager.addHandler(&handler);
    int destroyed = 0;
    std::vector<int64_t> seen;

    QMEvent* event = manager.allocEvent();
    ASSERT_NE(event, nullptr);
    event->setCode(5);
    event->setTargetId(handler.getId());
    event->setPayload(QMSmartPtr<QMObject>(new TrackedPayload(&destroyed)));
    event->setCompletion(&recordCompletion, &seen, 4, 8);
    // The report comes from the handler's own script. As exactly one triple is seen afterwards,
    // neither the dispatch nor the return to the pool reports a second time.
    handler.answer = [](QMEvent* delivered) {
        delivered->reportCompletion(1);
        return QMEventHandler::kStatusDone;
    };
    manager.postEvents(kThreadCategoryAudio, 1, &event);
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(seen, (std::vector<int64_t>{4, 8, 1})) << "the handler reported through the record";
    EXPECT_EQ(destroyed, 1) << "returning to the pool released the payload";

    // A released event goes to the end allocEvent takes from next.
    QMEvent* again = manager.allocEvent();
    // Asserted rather than expected, because the checks below only mean something on the very
    // object that carried the payload and the completion record.
    ASSERT_EQ(again, event);
    expectResetState(*again);
    EXPECT_EQ(again->getCompletionFunction(), nullptr);
    EXPECT_EQ(again->getCompletionContext(), nullptr);
    EXPECT_EQ(again->getCompletionPartId(), 0);
    EXPECT_EQ(again->getCompletionValue(), 0);
    manager.releaseEvent(again);
}

TEST_F(EventPool, DestructorGivesUpOnAnEventThatNeverReturnsAndLogsIt)
{
    velmora_test::startLogCapture();
    // Created on the heap so that the test chooses the moment the destructor runs and can time it.
    auto* doomed = new QMEventManager();
    doomed->setActive(true);
    QMEvent* kept = doomed->allocEvent();
    ASSERT_NE(kept, nullptr);
    const auto start = std::chrono::steady_clock::now();
    delete doomed;
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound proves that the destructor waits, the upper one that it ends; the upper is
    // kept wide so that a slow machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "it waits for the event first";
    EXPECT_LT(waited, std::chrono::seconds(20)) << "but not without limit";
    const std::string log = velmora_test::capturedLog();
    EXPECT_NE(log.find("[ERROR] quillmere::QMEventManager::~QMEventManager "), std::string::npos) << log;
    EXPECT_NE(log.find("abandoning 1 events"), std::string::npos) << log;
    // The abandoned event was left alone, so its holder can still use and delete it.
    kept->setCode(1);
    EXPECT_EQ(kept->getCode(), 1);
    delete kept;
}

// ---------------------------------------------------------------------------------------
// Queueing rules. Each queue starts from events appended in the listed order (oldest
// first); the new event is then posted and the queue read back oldest first.

namespace {

// A row such as {'C', 0, 7, 10} reads: label C, priority 0, target 7, code 10. The label travels
// as int arg 0 and plays no part in the queueing rules; target 0 means no target.
struct EventShape {
    char label;
    int32_t priority;
    int64_t target;
    int32_t code;
};

// The labels within a row must differ, because the test finds released events by searching the
// released string for them. The order of letters in that string does not matter, whereas in after
// it is the expected queue.
struct QueueRuleCase {
    const char* name;
    std::vector<EventShape> before;
    EventShape posted;
    std::string after;    // oldest first
    std::string released; // labels that went back to the pool
};

// GoogleTest uses this to show a failing row by name; without it the parameter would be printed as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const QueueRuleCase& row) { return out << row.name; }

// The rows together: priority 4 drops whatever is not 4 itself. Priorities 2 and 3 go right behind
// the newest event of equal or higher priority, or to the newest end if there is none. Priorities
// 0 and 1 take the place of the newest event with the same non-zero target and the same code,
// whatever its priority, and otherwise go to the newest end.
const QueueRuleCase kQueueRules[] = {
    {"OrderedGoesRightAfterEqualPriority", {{'A', 3, 0, 0}, {'B', 0, 0, 0}}, {'C', 3, 0, 0}, "ACB", ""},
    {"OrderedWithoutEqualOrHigherGoesNewest", {{'B', 0, 0, 0}}, {'C', 2, 0, 0}, "BC", ""},
    {"OrderedIntoEmptyQueue", {}, {'C', 3, 0, 0}, "C", ""},
    {"OrderedStopsAtNewestEqualOrHigher",
     {{'A', 3, 0, 0}, {'B', 2, 0, 0}, {'D', 0, 0, 0}},
     {'E', 2, 0, 0},
     "ABED",
     ""},
    {"OrderedLowerGoesAfterHigher", {{'A', 3, 0, 0}, {'B', 0, 0, 0}}, {'C', 2, 0, 0}, "ACB", ""},
    {"FlushKeepsEarlierFlushEventsInOrder",
     {{'A', 4, 0, 0}, {'B', 0, 0, 0}, {'D', 4, 0, 0}},
     {'E', 4, 0, 0},
     "ADE",
     "B"},
    {"FlushDropsEverythingElse", {{'A', 0, 7, 1}, {'B', 3, 0, 0}}, {'E', 4, 0, 0}, "E", "AB"},
    {"ReplaceSameTargetAndCodeInPlace",
     {{'A', 0, 7, 10}, {'B', 0, 7, 11}},
     {'C', 0, 7, 10},
     "CB",
     "A"},
    {"TargetZeroNeverReplaces", {{'A', 0, 7, 10}, {'B', 0, 7, 11}}, {'C', 0, 0, 10}, "ABC", ""},
    {"QueuedTargetZeroIsNeverReplaced", {{'A', 0, 0, 10}}, {'C', 0, 0, 10}, "AC", ""},
    {"OtherCodeIsNotReplaced", {{'A', 0, 7, 10}}, {'C', 0, 7, 12}, "AC", ""},
    {"PriorityOneAlsoReplaces", {{'A', 1, 7, 10}, {'B', 0, 0, 0}}, {'C', 1, 7, 10}, "CB", "A"},
    {"ReplaceTakesTheNewestMatch",
     {{'A', 2, 7, 10}, {'B', 3, 7, 10}, {'D', 0, 0, 0}},
     {'C', 0, 7, 10},
     "ACD",
     "B"},
};

} // namespace

class QueueRules : public ::testing::TestWithParam<QueueRuleCase> {
protected:
    void SetUp() override
    {
        // The manager must be active before any event is taken, since allocEvent answers null
        // otherwise.
        manager.setActive(true);
        manager.addQueue(kThreadCategoryAudio);
    }

    QMEvent* make(const EventShape& shape)
    {
        QMEvent* event = manager.allocEvent();
        // EXPECT and not ASSERT, because the fatal form can only be used in a function that
        // returns void.
        EXPECT_NE(event, nullptr);
        // Only the label is set. Priority, target and code keep their reset value 0, so posting
        // the event in this state appends it without replacing or flushing anything.
        event->setIntArg(0, shape.label);
        return event;
    }

    // Also used on events that are already queued. The queue holds the very objects that were
    // posted, so changing them through the kept pointers changes what the next post sees.
    static void describe(QMEvent* event, const EventShape& shape)
    {
        event->setPriority(shape.priority);
        event->setTargetId(shape.target);
        event->setCode(shape.code);
    }

    std::string queueLabels()
    {
        std::string labels;
        // Index 0 is the oldest event, so counting up reads the queue in delivery order. The
        // events stay queued and belong to the manager.
        for (int i = 0; i < manager.getQueuedCount(kThreadCategoryAudio); ++i)
            labels += static_cast<char>(manager.getQueuedEvent(kThreadCategoryAudio, i)->getIntArg(0));
        return labels;
    }

    QMEventManager manager;
};

TEST_P(QueueRules, PostingGivesTheExpectedOrder)
{
    const QueueRuleCase& row = GetParam();
    // Starting queues such as [A(4), B(0), D(4)] cannot be made by posting (posting D
    // would flush B), so the events go in as plain appends and get their attributes after.
    std::vector<QMEvent*> before;
    for (const EventShape& shape : row.before) {
        QMEvent* event = make(shape);
        manager.postEvents(kThreadCategoryAudio, 1, &event);
        before.push_back(event);
    }
    for (size_t i = 0; i < before.size(); ++i)
        describe(before[i], row.before[i]);
    // Checks that the plain appends lost nothing before the rule itself is tried.
    ASSERT_EQ(queueLabels().size(), row.before.size());

    QMEvent* posted = make(row.posted);
    // Unlike the starting events, this one gets its attributes before it is posted, since the post
    // is where the rule under test decides its place.
    describe(posted, row.posted);
    manager.postEvents(kThreadCategoryAudio, 1, &posted);

    EXPECT_EQ(queueLabels(), row.after);
    // Nothing but the queue holds events here, so the pool must be short by exactly the queue
    // length. In FlushDropsEverythingElse three events were taken and one is left queued, which
    // gives 511.
    EXPECT_EQ(manager.getPoolCount(), 512 - static_cast<int>(row.after.size()));
    QMEvent* lastReleased = nullptr;
    for (size_t i = 0; i < before.size(); ++i) {
        if (row.released.find(row.before[i].label) == std::string::npos)
            continue;
        SCOPED_TRACE(std::string("released ") + row.before[i].label);
        expectResetState(*before[i]);
        // Ends as the newest of the released events. For the row that releases "AB" this is B, so
        // the check below also demands that a flush returns the older event first.
        lastReleased = before[i];
    }
    if (lastReleased != nullptr) {
        // Released events go to the end of the pool that the next allocation takes from.
        QMEvent* next = manager.allocEvent();
        EXPECT_EQ(next, lastReleased);
        manager.releaseEvent(next);
    }
}

// The row name becomes the suffix of the test name, so it has to be unique in the table and made
// of letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Events, QueueRules, ::testing::ValuesIn(kQueueRules),
                         [](const ::testing::TestParamInfo<QueueRuleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Dispatch

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.setActive(true);
        // Only the audio and the worker category get a queue. The tests on categories without one
        // rely on the others being left out.
        manager.addQueue(kThreadCategoryAudio);
        manager.addQueue(kThreadCategoryWorker);
        // The order of registration matters: a broadcast is expected to reach the first handler
        // before the second.
        manager.addHandler(&first);
        manager.addHandler(&second);
    }

    // Each label gets its own code, so events for one target never replace each other.
    void post(char label, int64_t target, QMThreadCategory category = kThreadCategoryAudio, int32_t priority = 0)
    {
        QMEvent* event = manager.allocEvent();
        // A failure here leaves only this helper, not the calling test, which then goes on without
        // the event.
        ASSERT_NE(event, nullptr);
        event->setIntArg(0, label);
        event->setCode(label);
        event->setTargetId(target);
        event->setPriority(priority);
        // The post hands the event over to the manager, which may deliver, replace or release it,
        // so it is not touched afterwards.
        manager.postEvents(category, 1, &event);
    }

    QMEventManager manager;
    RecordingHandler first;
    RecordingHandler second;
};

TEST_F(Dispatch, EventsReachTheirTargetOldestFirstAndReturnToThePool)
{
    post('a', first.getId());
    post('b', second.getId());
    post('c', first.getId());
    EXPECT_TRUE(manager.hasEventsInUse());
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(first.labels, "ac");
    EXPECT_EQ(second.labels, "b");
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 0);
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST_F(Dispatch, WithoutARegisteredTargetEveryHandlerGetsTheEventInOrder)
{
    // The labels alone would not show who came first. The shared string does: "1212" means that
    // 'z' went to both handlers in turn before 'u' was offered to either.
    std::string order;
    first.answer = [&](QMEvent*) { order += '1'; return QMEventHandler::kStatusDone; };
    second.answer = [&](QMEvent*) { order += '2'; return QMEventHandler::kStatusDone; };
    post('z', 0);
    post('u', 123456789); // nobody has this identifier
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(first.labels, "zu");
    EXPECT_EQ(second.labels, "zu");
    EXPECT_EQ(order, "1212");
}

TEST_F(Dispatch, EmptyQueueAndQueuelessCategoryAnswerAccepted)
{
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    // Nothing to do is not an error: a category without a queue gives the same answer as an empty
    // one.
    EXPECT_EQ(manager.dispatch(kThreadCategory2, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(first.calls + second.calls, 0);
}

TEST_F(Dispatch, PostingToACategoryWithoutQueueReturnsTheEventsToThePool)
{
    EXPECT_FALSE(manager.hasQueue(kThreadCategory3));
    post('x', 0, kThreadCategory3);
    EXPECT_FALSE(manager.hasEventsInUse());
    EXPECT_EQ(manager.getQueuedCount(kThreadCategory3), 0);
}

TEST_F(Dispatch, BusyEventIsRequeuedAndOfferedAgainOnlyInTheNextCall)
{
    int offers = 0;
    // Busy on the first offer and done on the second, with the offers counted here to tell one
    // offer per call from a retry inside the call.
    first.answer = [&](QMEvent*) { return ++offers == 1 ? QMEventHandler::kStatusBusy : QMEventHandler::kStatusDone; };
    post('a', first.getId());
    // The busy answer is the caller's cue to dispatch again later; kStatusAccepted in the second
    // call says that nothing is left waiting.
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusBusy);
    EXPECT_EQ(offers, 1) << "not offered twice within one call";
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1);
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(offers, 2);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 0);
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST_F(Dispatch, AlwaysBusyHandlerCannotKeepDispatchLoopingAndOthersStillRun)
{
    // Busy for the first thousand offers: a dispatch that kept offering the event would
    // come back with a thousand calls instead of hanging the test.
    first.answer = [&](QMEvent*) { return first.calls < 1000 ? QMEventHandler::kStatusBusy : QMEventHandler::kStatusDone; };
    // The busy event is the oldest, so the two behind it only arrive if dispatch passes over it
    // instead of stopping there.
    post('a', first.getId());
    post('b', second.getId());
    post('c', second.getId());
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusBusy);
        // One more offer per call: after three calls 'a' was offered three times, while the other
        // handler's events arrived once each, in the first call.
        EXPECT_EQ(first.calls, call);
        ASSERT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1);
        EXPECT_EQ(manager.getQueuedEvent(kThreadCategoryAudio, 0)->getIntArg(0), 'a');
    }
    EXPECT_EQ(second.labels, "bc");
}

TEST_F(Dispatch, AHandlerThatKeepsPostingToItsOwnCategoryCannotKeepTheCallRunning)
{
    // Every event handled posts its successor to the queue being dispatched: without a
    // bound per call, the audio thread would never leave dispatch.
    first.answer = [&](QMEvent*) {
        // Posts from inside a running dispatch, so the manager has to allow a handler to take and
        // queue events while it is being called.
        post('x', first.getId());
        return QMEventHandler::kStatusDone;
    };
    post('x', first.getId());
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    // Each offer takes one event out and puts one in, so the queue never runs dry by itself. The
    // call ends only at its limit, with a single successor left.
    EXPECT_EQ(first.calls, QMEventManager::kMaxOffersPerDispatch);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1) << "the newest successor waits for the next call";
    manager.dispatch(kThreadCategoryAudio, false);
    EXPECT_EQ(first.calls, 2 * QMEventManager::kMaxOffersPerDispatch);
    // With the script gone the handler answers done and posts nothing more, so the next dispatch
    // can empty the queue.
    first.answer = nullptr;
    manager.dispatch(kThreadCategoryAudio, false);
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST_F(Dispatch, EventsPostedDuringTheCallAreHandledButTheBusyOneIsSkipped)
{
    // 'a' stays busy and sits at the newest end; handling 'b' posts 'n' behind it, which
    // this same call still delivers.
    first.answer = [&](QMEvent*) { return first.calls < 1000 ? QMEventHandler::kStatusBusy : QMEventHandler::kStatusDone; };
    // Only 'b' posts a follow-up. If 'n' did so too, the chain would go on until the limit of the
    // call.
    second.answer = [&](QMEvent* event) {
        if (event->getIntArg(0) == 'b')
            post('n', second.getId());
        return QMEventHandler::kStatusDone;
    };
    post('a', first.getId());
    post('b', second.getId());
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusBusy);
    // Coming back to the queue for 'n' must not offer 'a' again, although 'a' is now the older of
    // the two.
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.labels, "bn");
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1);
}

// Events of one order subject take effect in the order posted, whichever of them answers
// busy; events of other subjects, and events without one, go on meanwhile. Each row: the
// queue (label, subject; subject 0 is none), the labels the handler is busy for in the
// first call, and what it has handled after the first and after the second call.
TEST_F(Dispatch, AnEventThatAnswersBusyHoldsBackTheLaterEventsOfItsSubjectOnly)
{
    struct Case {
        std::vector<std::pair<char, int64_t>> queue;
        std::string busyOnce;
        std::string afterFirst;
        std::string afterSecond;
    };
    // Traced through the third row: 'a' is busy, 'b' has another subject and is handled, 'c'
    // shares subject 7 with the waiting 'a' and is held back, 'd' has no subject and is handled,
    // giving "bd". The second call then handles 'a' and 'c', giving "bdac".
    const Case cases[] = {
        // Two loads into one part, the first waiting: the second must not land first.
        {{{'a', 7}, {'b', 7}}, "a", "", "ab"},
        {{{'a', 7}, {'b', 7}, {'c', 7}}, "a", "", "abc"},
        // Another part's command, and one with no subject, pass the waiting one.
        {{{'a', 7}, {'b', 8}, {'c', 7}, {'d', 0}}, "a", "bd", "bdac"},
        // The later command of the subject is the busy one: the earlier went already.
        {{{'a', 7}, {'b', 7}, {'c', 7}}, "b", "a", "abc"},
        // Two subjects waiting at once keep their own orders.
        {{{'a', 7}, {'b', 8}, {'c', 8}, {'d', 7}}, "ab", "", "abcd"},
        // Without subjects nothing is held back.
        {{{'a', 0}, {'b', 0}}, "a", "b", "ba"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.busyOnce + " busy in " + std::to_string(row.queue.size()) + " events");
        std::string handled;
        std::string busyLeft = row.busyOnce;
        // Installed anew for each row, since the captured strings belong to the loop body and end
        // with it.
        first.answer = [&](QMEvent* event) {
            const auto label = static_cast<char>(event->getIntArg(0));
            const size_t at = busyLeft.find(label);
            if (at == std::string::npos) {
                handled += label;
                return QMEventHandler::kStatusDone;
            }
            // Removing the label makes it busy for one offer only, so the second call can finish
            // the row.
            busyLeft.erase(at, 1);
            return QMEventHandler::kStatusBusy;
        };
        for (const auto& [label, subject] : row.queue) {
            QMEvent* event = manager.allocEvent();
            ASSERT_NE(event, nullptr);
            event->setIntArg(0, label);
            event->setCode(label);
            event->setTargetId(first.getId());
            // With one priority for all, each event goes right behind the one before, so the queue
            // stands in the order the row lists.
            event->setPriority(3);
            event->setOrderSubject(subject);
            manager.postEvents(kThreadCategoryWorker, 1, &event);
        }
        // Each row names at least one busy label, so the first call must answer busy and the
        // second, with all labels used up, accepted.
        EXPECT_EQ(manager.dispatch(kThreadCategoryWorker, false), QMEventHandler::kStatusBusy);
        EXPECT_EQ(handled, row.afterFirst);
        EXPECT_EQ(manager.dispatch(kThreadCategoryWorker, false), QMEventHandler::kStatusAccepted);
        EXPECT_EQ(handled, row.afterSecond);
        EXPECT_FALSE(manager.hasEventsInUse());
    }
}

TEST_F(Dispatch, TheOrderSubjectIsResetWithTheEvent)
{
    QMEvent* event = manager.allocEvent();
    ASSERT_NE(event, nullptr);
    // A subject left over from an earlier use would tie the event's next use to a stranger: it
    // could be held back behind a busy event it has nothing to do with.
    event->setOrderSubject(7);
    manager.releaseEvent(event);
    // The pool hands the event it got back last out first.
    QMEvent* again = manager.allocEvent();
    ASSERT_EQ(again, event);
    EXPECT_EQ(again->getOrderSubject(), 0);
    manager.releaseEvent(again);
}

TEST_F(Dispatch, BusyAnswerOfAnyBroadcastReceiverRequeues)
{
    // The first handler answers done and only the second is busy, yet that one answer must be
    // enough to keep the event queued.
    second.answer = [](QMEvent*) { return QMEventHandler::kStatusBusy; };
    post('b', 0);
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusBusy);
    EXPECT_EQ(first.labels, "b");
    EXPECT_EQ(second.labels, "b");
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1);
}

TEST_F(Dispatch, AHandlerThatThrowsStillGetsItsEventBackIntoThePool)
{
    first.answer = [](QMEvent* event) -> int32_t {
        if (event->getIntArg(0) == 'a')
            throw QMException(4, "bad data");
        return QMEventHandler::kStatusDone;
    };
    post('a', first.getId());
    post('b', first.getId());
    // The exception passes through dispatch to its caller and ends the call, so the event behind
    // the failing one is not offered.
    EXPECT_THROW(manager.dispatch(kThreadCategoryAudio, false), QMException);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1) << "'b' waits for the next call";
    // 512 less the queued 'b'. Had the event of the throwing handler been lost, the count would be
    // 510.
    EXPECT_EQ(manager.getPoolCount(), 511) << "'a' is back in the pool";
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(first.labels, "ab");
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST_F(Dispatch, OtherAnswersOfTheTargetReleaseTheEvent)
{
    // 9 is none of the named status values. Only busy keeps an event queued; any other answer,
    // known or not, lets it go.
    first.answer = [](QMEvent*) { return 9; };
    post('a', first.getId());
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_FALSE(manager.hasEventsInUse());
}

TEST_F(Dispatch, InactiveManagerDropsPostedEventsAndFlushesQueues)
{
    post('a', first.getId());
    post('b', first.getId(), kThreadCategoryWorker);
    manager.setActive(false);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 0);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryWorker), 0);
    EXPECT_FALSE(manager.hasEventsInUse());

    manager.setActive(true);
    // Taken while the manager is on and posted after it went off: the late post must put the event
    // back into the pool instead of queueing or losing it.
    QMEvent* event = manager.allocEvent();
    ASSERT_NE(event, nullptr);
    manager.setActive(false);
    manager.postEvents(kThreadCategoryAudio, 1, &event);
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 0);
    EXPECT_FALSE(manager.hasEventsInUse());
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(first.calls, 0);
}

TEST_F(Dispatch, ClearQueuesAndFlushReturnEveryQueuedEvent)
{
    post('a', 0);
    post('b', 0, kThreadCategoryWorker);
    manager.clearQueues(true);
    EXPECT_FALSE(manager.hasEventsInUse());
    post('c', 0);
    post('d', 0, kThreadCategoryWorker, 3);
    manager.flushAllQueues();
    EXPECT_FALSE(manager.hasEventsInUse());
    // Shows that the cleared events were dropped and not delivered, as neither handler has been
    // called.
    EXPECT_EQ(manager.dispatch(kThreadCategoryAudio, false), QMEventHandler::kStatusAccepted);
    EXPECT_EQ(first.calls + second.calls, 0);
}

TEST_F(Dispatch, DrainWorkerQueueDeliversCategoryFiveOnly)
{
    post('a', first.getId());
    post('w', first.getId(), kThreadCategoryWorker);
    manager.drainWorkerQueue();
    EXPECT_EQ(first.labels, "w");
    // The audio event must still be waiting, since draining happens on behalf of the worker and
    // must not run the audio thread's work.
    EXPECT_EQ(manager.getQueuedCount(kThreadCategoryAudio), 1);
}

TEST_F(Dispatch, PostingToTheWorkerCategoryWakesTheWorker)
{
    QMThreadEvent* wake = manager.getThreadEvent();
    post('a', 0);
    // A wait of 0 only polls. The time-out also shows that the set-up left the event unsignalled,
    // so the signal seen next is due to the worker post.
    EXPECT_EQ(wake->waitFor(0), QMThreadEvent::kWaitTimedOut) << "category 4 posts do not wake the worker";
    manager.postEvents(kThreadCategoryWorker, 0, nullptr);
    EXPECT_EQ(wake->waitFor(0), QMThreadEvent::kWaitSignalled) << "even an empty batch wakes it";
    manager.setActive(false);
    manager.postEvents(kThreadCategoryWorker, 0, nullptr);
    EXPECT_EQ(wake->waitFor(0), QMThreadEvent::kWaitSignalled) << "also while inactive";
    manager.reset();
    EXPECT_EQ(wake->waitFor(0), QMThreadEvent::kWaitSignalled) << "reset signals too";
}

TEST_F(Dispatch, HandlerRegistrationFindsAndRemovesByIdentifier)
{
    EXPECT_EQ(manager.getHandlerCount(), 2);
    manager.addHandler(&first); // already registered
    manager.addHandler(nullptr);
    EXPECT_EQ(manager.getHandlerCount(), 2);
    EXPECT_EQ(manager.findHandler(second.getId(), true), &second);
    EXPECT_EQ(manager.findHandler(first.getId(), false), &first);
    // An identifier nobody has answers null, the case in which dispatch falls back to
    // broadcasting.
    EXPECT_EQ(manager.findHandler(987654321, true), nullptr);

    // Two handlers under one identifier: the first registered is found, and removal takes both.
    RecordingHandler twin;
    twin.setId(first.getId());
    manager.addHandler(&twin);
    EXPECT_EQ(manager.findHandler(first.getId(), true), &first);
    manager.removeHandler(first.getId());
    EXPECT_EQ(manager.getHandlerCount(), 1);
    EXPECT_EQ(manager.findHandler(first.getId(), true), nullptr);

    // The event for the removed handler is now broadcast to the one that is left.
    post('r', first.getId());
    manager.dispatch(kThreadCategoryAudio, false);
    EXPECT_EQ(second.labels, "r");
    EXPECT_EQ(first.calls + twin.calls, 0);
}

TEST_F(Dispatch, PostingAndDispatchingAllocateNothing)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "operator new is not replaced in sanitizer builds";
    // The fixture's manager is not used, because its recording handlers keep strings that can
    // allocate while they handle an event.
    QMEventManager quiet;
    CountingHandler handler;
    quiet.setActive(true);
    quiet.addQueue(kThreadCategoryAudio);
    quiet.addQueue(kThreadCategoryWorker);
    quiet.addHandler(&handler);
    QMEvent* batch[64];

    // Started only after the manager, queues and handler are set up, because their construction
    // may allocate. The claim is about posting and dispatching alone.
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 64; ++i) {
            batch[i] = quiet.allocEvent();
            if (batch[i] == nullptr)
                break;
            batch[i]->setTargetId(i % 2 == 0 ? handler.getId() : 0);
            // The priorities run from 0 to 4, so ordered insertion and flushing are covered along
            // with plain appends, and the alternating target covers direct and broadcast delivery.
            batch[i]->setPriority(i % 5);
            batch[i]->setCode(i);
        }
        quiet.postEvents(kThreadCategoryAudio, 32, batch);
        quiet.postEvents(kThreadCategoryWorker, 32, batch + 32);
        quiet.dispatch(kThreadCategoryAudio, false);
        quiet.dispatch(kThreadCategoryWorker, false);
    }
    // Stopped before the checks, since the test framework may itself allocate.
    counter.stop();

    EXPECT_EQ(counter.allocations(), 0);
    // No exact count is given: the priority 4 events flush others out, so fewer than the 192
    // events posted in three rounds are delivered.
    EXPECT_GT(handler.calls, 0);
    EXPECT_FALSE(quiet.hasEventsInUse());
}

// ---------------------------------------------------------------------------------------
// Thread messages. Handlers below an event manager keep category 4 messages queued until
// the manager dispatches category 4, which makes the queue order observable.

namespace {

struct MessageShape {
    char label; // the message value
    int32_t priority;
};

struct MessageRuleCase {
    const char* name;
    std::vector<MessageShape> posts; // in posting order
    std::string queued;             // oldest first
};

std::ostream& operator<<(std::ostream& out, const MessageRuleCase& row) { return out << row.name; }

// The rows fit one walk from the newest message to the oldest. It stops at the first message of
// strictly greater priority and puts the new one right behind it; meeting the same value and
// priority first drops the new one; finding nothing greater puts it at the newest end. Example:
// C(2) passes B(1), stops at A(3), and gives "ACB". Unlike with events, an equal priority does not
// stop the walk.
const MessageRuleCase kMessageRules[] = {
    {"StrictlyGreaterPriorityKeepsTheNewOneBehind", {{'A', 3}, {'B', 1}, {'C', 2}}, "ACB"},
    {"EqualPriorityDoesNotMoveTheNewOneAhead", {{'A', 2}, {'B', 1}, {'C', 2}}, "ABC"},
    {"SameMessageTwiceIsQueuedOnce", {{'A', 2}, {'A', 2}}, "A"},
    {"SameValueOtherPriorityIsQueued", {{'A', 2}, {'A', 1}}, "AA"},
    {"LowerPriorityGoesNewest", {{'A', 1}, {'B', 2}}, "AB"},
    // The walk ends at B (greater priority) before it could meet the older duplicate.
    {"DuplicateBehindAHigherOneIsStillQueued", {{'A', 1}, {'B', 3}, {'A', 1}}, "ABA"},
};

} // namespace

class MessageRules : public ::testing::TestWithParam<MessageRuleCase> {
protected:
    // Neither activated nor given a queue: thread messages are run by dispatch even so, since they
    // live in the handlers and not in the event queues.
    QMEventManager manager;
};

TEST_P(MessageRules, PostingGivesTheExpectedOrder)
{
    RecordingHandler handler(&manager);
    handler.attachToParent();
    for (const MessageShape& shape : GetParam().posts)
        handler.postThreadMessage(shape.label, kThreadCategoryAudio, shape.priority);
    std::string queued;
    // Messages are indexed the other way round from queued events: 0 is the newest, so the loop
    // counts down to read them oldest first.
    for (int i = handler.getMessageCount() - 1; i >= 0; --i)
        queued += static_cast<char>(handler.getMessageAt(i).value);
    EXPECT_EQ(queued, GetParam().queued);
    EXPECT_TRUE(handler.threadMessages.empty()) << "category 4 messages wait for the dispatch";

    // The audio thread's dispatch runs them oldest first.
    manager.dispatch(kThreadCategoryAudio, false);
    std::string run;
    for (int32_t value : handler.threadMessages)
        run += static_cast<char>(value);
    EXPECT_EQ(run, GetParam().queued);
    EXPECT_EQ(handler.getMessageCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, MessageRules, ::testing::ValuesIn(kMessageRules),
                         [](const ::testing::TestParamInfo<MessageRuleCase>& info) { return info.param.name; });

TEST(ThreadMessages, RunOnlyTheRequestedCategoryAndKeepTheOthersInOrder)
{
    QMEventManager manager;
    RecordingHandler handler(&manager);
    handler.attachToParent();
    // The two categories alternate, so running one has to take messages out from between the
    // others: 1, 2, 3, 4 must become 2, 4.
    handler.postThreadMessage(1, kThreadCategoryAudio, 0);
    handler.postThreadMessage(2, kThreadCategoryWorker, 0);
    handler.postThreadMessage(3, kThreadCategoryAudio, 0);
    handler.postThreadMessage(4, kThreadCategoryWorker, 0);
    handler.runThreadMessages(kThreadCategoryAudio);
    EXPECT_EQ(handler.threadMessages, (std::vector<int32_t>{1, 3}));
    ASSERT_EQ(handler.getMessageCount(), 2);
    EXPECT_EQ(handler.getMessageAt(1).value, 2) << "oldest remaining";
    EXPECT_EQ(handler.getMessageAt(0).value, 4);
    EXPECT_EQ(handler.getMessageAt(0).category, kThreadCategoryWorker);
    EXPECT_EQ(handler.getMessageAt(5).value, 0) << "out of range answers a zero message";
}

TEST(ThreadMessages, AMessagePostedWhileRunningWaitsForTheNextRun)
{
    QMEventManager manager;
    RecordingHandler handler(&manager);
    handler.attachToParent();
    // Each message posts its successor, so a run that also took in new arrivals would not end.
    handler.onThreadMessage = [&](int32_t value) { handler.postThreadMessage(value + 1, kThreadCategoryAudio, 0); };
    handler.postThreadMessage(10, kThreadCategoryAudio, 0);
    handler.runThreadMessages(kThreadCategoryAudio);
    EXPECT_EQ(handler.threadMessages, (std::vector<int32_t>{10}));
    EXPECT_EQ(handler.getMessageCount(), 1);
    // This run handles 11 and leaves 12 queued in its place.
    handler.runThreadMessages(kThreadCategoryAudio);
    EXPECT_EQ(handler.threadMessages, (std::vector<int32_t>{10, 11}));
}

TEST(ThreadMessages, WorkerMessagesWakeTheWorkerAndRunThroughTheTree)
{
    QMEventManager manager;
    ForwardingHandler middle(&manager);
    middle.attachToParent();
    RecordingHandler leaf(&middle);
    leaf.attachToParent();
    // The manager is a root itself, with no parent above it to run the message later, and the last
    // check of the test expects its message list to be empty.
    manager.postThreadMessage(99, kThreadCategoryAudio, 0); // the manager's own: ignored when run

    leaf.postThreadMessage(7, kThreadCategoryAudio, 2);
    EXPECT_EQ(manager.getThreadEvent()->waitFor(0), QMThreadEvent::kWaitTimedOut);
    leaf.postThreadMessage(8, kThreadCategoryWorker, 3);
    EXPECT_EQ(manager.getThreadEvent()->waitFor(0), QMThreadEvent::kWaitSignalled);
    // A worker message from the middle of the tree must reach the manager's wake-up event just as
    // one from the leaf does.
    middle.postThreadMessage(5, kThreadCategoryWorker, 3);
    EXPECT_EQ(manager.getThreadEvent()->waitFor(0), QMThreadEvent::kWaitSignalled);

    manager.addQueue(kThreadCategoryWorker);
    manager.drainWorkerQueue();
    // Draining the worker category goes down both levels but leaves the leaf's audio message 7
    // alone until category 4 is dispatched, where it runs although no audio queue was added.
    EXPECT_EQ(middle.threadMessages, (std::vector<int32_t>{5}));
    EXPECT_EQ(leaf.threadMessages, (std::vector<int32_t>{8}));
    manager.dispatch(kThreadCategoryAudio, false);
    EXPECT_EQ(leaf.threadMessages, (std::vector<int32_t>{8, 7}));
    EXPECT_EQ(manager.getMessageCount(), 0);
}

TEST(ThreadMessages, ARootHandlerRunsItsMessagesAtOnce)
{
    RecordingHandler root;
    // There is no manager above a root to run the message later, so it runs inside the post, on
    // the posting thread and whatever its category.
    root.postThreadMessage(4, kThreadCategoryWorker, 0);
    EXPECT_EQ(root.threadMessages, (std::vector<int32_t>{4}));
    EXPECT_EQ(root.getMessageCount(), 0);
}

TEST(EventHandlerTree, BaseHandlerForwardsEventsToItsChildren)
{
    ForwardingHandler parent;
    EXPECT_STREQ(parent.getClassName(), "QMEventHandler");
    EXPECT_TRUE(parent.isKindOf("QMEventHandler"));
    RecordingHandler a(&parent);
    RecordingHandler b(&parent);
    a.attachToParent();
    b.attachToParent();
    ASSERT_EQ(parent.getChildCount(), 2);
    EXPECT_EQ(parent.getChildAt(0), &a);
    EXPECT_EQ(parent.getChildAt(1), &b);
    EXPECT_EQ(parent.getChildAt(2), nullptr);
    EXPECT_EQ(parent.clone(), nullptr) << "handlers are not copied";

    // A local event that never came from a pool: it goes straight to handleEvent, so there is no
    // queue or manager involved.
    QMEvent event;
    event.setIntArg(0, 'e');
    EXPECT_EQ(parent.handleEvent(&event), QMEventHandler::kStatusDone);
    // One busy child must make the parent answer busy even though the other is done; otherwise a
    // dispatcher would release an event that a child still needs.
    b.answer = [](QMEvent*) { return QMEventHandler::kStatusBusy; };
    EXPECT_EQ(parent.handleEvent(&event), QMEventHandler::kStatusBusy);
    EXPECT_EQ(a.labels, "ee");
    EXPECT_EQ(b.labels, "ee");
}

TEST(EventHandlerTree, DestroyingAChildOrAParentDetachesThem)
{
    // On the heap so that the parent can be destroyed while a child is still alive.
    auto* parent = new ForwardingHandler();
    RecordingHandler kept(parent);
    kept.attachToParent();
    {
        // Its destructor has to take it off the parent's list at the end of the block, or the
        // parent would keep a pointer to a dead handler.
        RecordingHandler shortLived(parent);
        shortLived.attachToParent();
        EXPECT_EQ(parent->getChildCount(), 2);
    }
    ASSERT_EQ(parent->getChildCount(), 1);
    EXPECT_EQ(parent->getChildAt(0), &kept);
    EXPECT_EQ(kept.getParent(), parent);
    // The parent does not own its children: the remaining one is a local variable and must survive
    // this with its parent pointer cleared, or the post below would go through a deleted object.
    delete parent;
    EXPECT_EQ(kept.getParent(), nullptr);
    // Without a parent the handler is a root now and runs its messages itself.
    kept.postThreadMessage(3, kThreadCategoryAudio, 0);
    EXPECT_EQ(kept.threadMessages, (std::vector<int32_t>{3}));
}
