/*
 * Covers the basic containers and the counted pointer: out-of-range behaviour, ordering, node
 * reuse, key replacement and the moment of deletion. The vector tests capture the log, because a
 * bad read without a default item is reported there and not to the caller. The pointer tests count
 * destructor runs in an int outside the object, so deletion can still be observed once the object
 * is gone. Vector and list treat negative indices differently, which the tests fix in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/QMList.h"
#include "foundation/QMMap.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "support/TestSupport.h"

namespace quillmere {
// A declaration is enough because the vectors below hold only pointers to it.
class QMNetNode;     // only named in log lines here
} // namespace quillmere

using namespace quillmere;

namespace {

// Counts its destructions so tests can see exactly when the last holder deletes.
struct Tracked {
    // The counter belongs to the test and must outlive every holder. The destructor is virtual so
    // that deleting a TrackedChild through a Tracked pointer is well defined.
    explicit Tracked(int* deaths) : deaths(deaths) {}
    virtual ~Tracked() { ++*deaths; }
    int* deaths;
};

// Adds no state, so destroying one raises the counter once, through the base destructor.
struct TrackedChild : Tracked {
    using Tracked::Tracked;
};

} // namespace

// ---- QMVector ------------------------------------------------------------------------

TEST(QMVector, ReadPastTheEndWithoutDefaultLogsOneErrorLineAndAnswersZero)
{
    velmora_test::startLogCapture();
    QMVector<int> values;
    values.add(4);
    values.add(5);
    values.add(6);
    EXPECT_EQ(values.itemAt(1), 5);
    // Three items make 0 to 2 the valid indices, so 3 is the first bad one. The message prints the
    // index and then the count, which are both 3 here.
    EXPECT_EQ(values.itemAt(3), 0);
    EXPECT_EQ(velmora_test::capturedLog(),
              "[ERROR] quillmere::QMVector<int>::itemAt Attempting to access item 3 out of range 3\n");
    EXPECT_EQ(values.itemAt(-1), 0) << "negative indices are out of range too";
    EXPECT_EQ(velmora_test::capturedLogLines(), 2);
}

TEST(QMVector, ReadPastTheEndWithDefaultAnswersTheDefaultSilently)
{
    velmora_test::startLogCapture();
    QMVector<double> weights;
    // Setting a default item changes what a bad read returns and also silences the error line.
    weights.setDefaultItem(1.0);
    EXPECT_EQ(weights.itemAt(0), 1.0);
    EXPECT_EQ(weights.itemAt(-4), 1.0);
    EXPECT_EQ(velmora_test::capturedLog(), "");
}

TEST(QMVector, ErrorLinesSpellTheElementTypeOut)
{
    struct Case {
        const char* expectedFunction;
        void (*read)();
    };
    // The lambdas capture nothing, so they convert to plain function pointers. Each reads index 0
    // of a new empty vector, which explains "item 0 out of range 0".
    const Case cases[] = {
        {"quillmere::QMVector<double>::itemAt", [] { QMVector<double>().itemAt(0); }},
        {"quillmere::QMVector<class quillmere::QMNetNode *>::itemAt", [] { QMVector<QMNetNode*>().itemAt(0); }},
        {"quillmere::QMVector<class quillmere::QMVector<class quillmere::QMNetNode *> *>::itemAt",
         [] { QMVector<QMVector<QMNetNode*>*>().itemAt(0); }},
    };
    for (const Case& c : cases) {
        // Capture restarts for each case, since the comparison below expects that case's line
        // alone.
        velmora_test::startLogCapture();
        c.read();
        EXPECT_EQ(velmora_test::capturedLog(),
                  std::string("[ERROR] ") + c.expectedFunction + " Attempting to access item 0 out of range 0\n");
    }
}

TEST(QMVector, SmartPointerElementsReadPastTheEndAsEmptyPointers)
{
    velmora_test::startLogCapture();
    QMVector<QMSmartPtr<QMRiffPacker>> children;
    children.add(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(0)));
    EXPECT_TRUE(children.itemAt(2).isNull());
    // Nested template arguments close with a blank between the brackets.
    EXPECT_EQ(velmora_test::capturedLog(),
              "[ERROR] quillmere::QMVector<class quillmere::QMSmartPtr<class quillmere::QMRiffPacker> >::itemAt"
              " Attempting to access item 2 out of range 1\n");
}

TEST(QMVector, SetItemPastTheEndFillsWithTheDefault)
{
    QMVector<int> values;
    values.setDefaultItem(-1);
    // Writing index 5 of an empty vector grows it to six items: 0 to 4 take the default -1 and 5
    // takes 42.
    values.setItemAt(5, 42);
    ASSERT_EQ(values.count(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(values.itemAt(i), -1);
    EXPECT_EQ(values.itemAt(5), 42);

    QMVector<int> plain;
    plain.setItemAt(2, 7);
    EXPECT_EQ(plain.count(), 3);
    EXPECT_EQ(plain.itemAt(0), 0);
    plain.setItemAt(-1, 9);
    EXPECT_EQ(plain.count(), 3) << "a negative index writes nothing";
}

TEST(QMVector, EditingOperations)
{
    QMVector<int> v;
    for (int i = 0; i < 5; ++i)
        v.add(i * 10);
    // Removes 10 from 0, 10, 20, 30, 40. The next two indices are outside the four remaining items
    // and change nothing.
    v.removeAt(1);
    v.removeAt(7);
    v.removeAt(-1);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 20, 30, 40}));
    v.swapItems(0, 3);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{40, 20, 30, 0}));
    v.add(v[0]); // an item of the same vector, across a possible reallocation
    EXPECT_EQ(v.itemAt(4), 40);
    v.setDefaultItem(-1);
    // Growing from five to seven items fills the new places with the default item, just as writing
    // past the end does.
    v.resize(7);
    EXPECT_EQ(v.itemAt(6), -1);
    v.resize(2);
    EXPECT_EQ(v.count(), 2);

    QMVector<int> copy;
    copy.copyItems(v);
    EXPECT_EQ(copy.count(), 2);
    EXPECT_FALSE(copy.hasDefaultItem()) << "copyItems does not take the default item";
}

TEST(QMVector, IndexOfPointers)
{
    int a = 0, b = 0, c = 0;
    QMVector<int*> v;
    EXPECT_EQ(v.indexOf(&a), -1);
    v.add(&a);
    v.add(&b);
    // Adds the same address twice, so the lookup below has to answer the first position, 0, and
    // not 2.
    v.add(&a);
    EXPECT_EQ(v.indexOf(&a), 0);
    EXPECT_EQ(v.indexOf(&b), 1);
    EXPECT_EQ(v.indexOf(&c), -1);
}

// ---- QMList --------------------------------------------------------------------------

TEST(QMList, AddThenPopBackIsFirstInFirstOut)
{
    QMList<char> list;
    list.add('a');
    list.add('b');
    list.add('c');
    char out = 0;
    std::string popped;
    // add puts items at the head and popBack takes them from the tail, so the oldest item leaves
    // first.
    while (list.popBack(out))
        popped += out;
    EXPECT_EQ(popped, "abc");
    EXPECT_FALSE(list.popBack(out));
    EXPECT_EQ(list.count(), 0);
    // A failed pop at either end must leave the count at 0 instead of taking it below.
    EXPECT_FALSE(list.popFront(out));
    EXPECT_EQ(list.count(), 0);
}

TEST(QMList, InsertAtPositions)
{
    QMList<int> list;
    list.add(2);
    list.add(1); // head: 1, 2
    EXPECT_TRUE(list.insertAt(2, 3)) << "index == count appends at the tail";
    EXPECT_FALSE(list.insertAt(4, 9)) << "index beyond count refused";
    EXPECT_TRUE(list.insertAt(-1, 0)) << "negative index inserts at the head";
    // The list is 0, 1, 2, 3 at this point, so 15 goes in front of the 2.
    EXPECT_TRUE(list.insertAt(2, 15));
    std::vector<int> seen;
    list.forEach([&](int item) { seen.push_back(item); });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 15, 2, 3}));
    int out = 0;
    EXPECT_TRUE(list.popBack(out));
    EXPECT_EQ(out, 3);
    EXPECT_TRUE(list.popFront(out));
    EXPECT_EQ(out, 0);
    EXPECT_EQ(list.count(), 3);
}

TEST(QMList, RemoveAtAndLookups)
{
    QMList<int> list;
    for (int i = 0; i < 4; ++i)
        list.add(i); // head: 3, 2, 1, 0
    list.removeAt(4);
    EXPECT_EQ(list.count(), 4) << "index == count removes nothing";
    // Takes the 2 out of 3, 2, 1, 0, leaving 3, 1, 0. That puts the value 0 at index 2.
    list.removeAt(1);
    EXPECT_EQ(list.itemAt(0), 3);
    EXPECT_EQ(list.itemAt(1), 1);
    EXPECT_EQ(list.indexOf(0), 2);
    EXPECT_EQ(list.indexOf(2), -1);
    int tested = 0;
    EXPECT_EQ(list.findFirst([&](int v) { ++tested; return v < 3; }), 1) << "first from the head";
    EXPECT_EQ(tested, 2) << "stops at the first match";
    EXPECT_EQ(list.findFirst([](int v) { return v > 10; }), -1);
    // A negative index removes the head, here the 3, whereas QMVector ignores one. Code moved from
    // one container to the other must not rely on the same handling.
    list.removeAt(-5);
    EXPECT_EQ(list.itemAt(0), 1);
    EXPECT_EQ(list.count(), 2);
}

TEST(QMList, RecyclesNodesSoAWorkingSizeNeverAllocatesAgain)
{
    QMList<int> list;
    for (int i = 0; i < 512; ++i)
        list.add(i);
    int out = 0;
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(list.popBack(out));
    // The list is empty by now, so this counts nodes the list has kept for reuse, not items in it.
    EXPECT_EQ(list.allocatedNodeCount(), 512);
    // These rounds fill and drain at the opposite ends from the first pass, so recycling must work
    // for both ends. An unchanged 512 afterwards means no round needed a new node.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 512; ++i)
            list.addBack(i);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(list.popFront(out));
    }
    EXPECT_EQ(list.allocatedNodeCount(), 512);
    EXPECT_EQ(list.count(), 0);
}

TEST(QMList, CallbackLookupMatchesFunctionAndContext)
{
    using Listener = void (*)(void*);
    // The lookups tell the listeners apart by address, so the test depends on these two lambdas
    // converting to different function pointers.
    Listener first = [](void*) {};
    Listener second = [](void*) {};
    int contextA = 0, contextB = 0;
    QMList<QMCallbackInfo<Listener>> listeners;
    QMCallbackInfo<Listener> fresh;
    EXPECT_EQ(fresh.function, nullptr);
    EXPECT_EQ(fresh.key, -1);
    // Three of the four function and context pairs are registered. The missing one, second with
    // contextB, must not be found although both halves occur in other entries.
    for (auto [function, context] : {std::pair{first, &contextA}, std::pair{second, &contextA}, std::pair{first, &contextB}}) {
        QMCallbackInfo<Listener> info;
        info.function = function;
        info.context = context;
        listeners.addBack(info);
    }
    EXPECT_EQ(listeners.indexOfCallback(first, &contextA), 0);
    EXPECT_EQ(listeners.indexOfCallback(second, &contextA), 1);
    EXPECT_EQ(listeners.indexOfCallback(first, &contextB), 2);
    EXPECT_EQ(listeners.indexOfCallback(second, &contextB), -1);
    EXPECT_EQ(listeners.indexOf(first, &contextB), 2);
    EXPECT_EQ(listeners.indexOf(second, &contextB), -1);
    // Removing the head entry moves the rest up by one, so an index kept from an earlier lookup is
    // no longer valid.
    listeners.removeAt(0);
    EXPECT_EQ(listeners.indexOf(first, &contextA), -1);
    EXPECT_EQ(listeners.indexOf(second, &contextA), 0);
}

// ---- QMMap ---------------------------------------------------------------------------

TEST(QMMap, KeysInAscendingOrder)
{
    QMMap<int64_t, std::string> map;
    map[30] = "c";
    map[-5] = "a";
    map[12] = "b";
    EXPECT_EQ(map.count(), 3);
    EXPECT_EQ(map.keyAt(0), -5);
    EXPECT_EQ(map.keyAt(1), 12);
    EXPECT_EQ(map.keyAt(2), 30);
    // An index outside the map answers 0, which could also be a real key, so callers need count()
    // to tell the two apart.
    EXPECT_EQ(map.keyAt(3), 0);
    EXPECT_EQ(map.keyAt(-1), 0);
    ASSERT_NE(map.lookup(12), nullptr);
    EXPECT_EQ(*map.lookup(12), "b");
    EXPECT_EQ(map.lookup(13), nullptr);
    // With a key, count answers how many entries have that key, not the size of the map.
    EXPECT_EQ(map.count(12), 1u);
}

TEST(QMMap, SetAddsOrReplacesOneEntryPerKey)
{
    QMMap<std::string, std::string> map;
    map.set("page", "index.html");
    map.set("Page", "other.html"); // keys compare case-sensitively
    map.set("page", "guide.html");
    EXPECT_EQ(map.count(), 2);
    ASSERT_NE(map.lookup("page"), nullptr);
    EXPECT_EQ(*map.lookup("page"), "guide.html");
    ASSERT_NE(map.lookup("Page"), nullptr);
    EXPECT_EQ(*map.lookup("Page"), "other.html");
    // A value type without a default constructor can be stored too.
    struct NoDefault {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    // Indexing with brackets would have to default-construct a value before assigning it, which
    // this type does not allow. set must therefore build or replace the entry from the value it is
    // given.
    QMMap<int, NoDefault> strict;
    strict.set(4, NoDefault(1));
    strict.set(4, NoDefault(2));
    EXPECT_EQ(strict.count(), 1);
    EXPECT_EQ(strict.lookup(4)->value, 2);
}

// ---- QMSmartPtr ----------------------------------------------------------------------

TEST(QMSmartPtr, LastReleaseDeletesExactlyOnce)
{
    int deaths = 0;
    {
        // The holders sit in an inner block while the counter sits outside, so the final deletion
        // can be checked after the block closes.
        QMSmartPtr<Tracked> first(new Tracked(&deaths));
        EXPECT_EQ(first.useCount(), 1);
        QMSmartPtr<Tracked> second(first);
        QMSmartPtr<Tracked> third;
        third = second;
        EXPECT_EQ(first.useCount(), 3);
        third = second; // the same object: nothing changes
        EXPECT_EQ(first.useCount(), 3);
        first.release();
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(second.useCount(), 2);
        second.release();
        // third still holds the object. It dies only when third goes out of scope, which raises
        // the counter to 1.
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(QMSmartPtr, ResetIgnoresNullAndTheHeldObject)
{
    int deaths = 0;
    Tracked* raw = new Tracked(&deaths);
    QMSmartPtr<Tracked> holder(raw);
    // A null argument does not empty the holder; release does that.
    holder.reset(nullptr);
    EXPECT_EQ(holder.get(), raw);
    // Passing the held pointer again must not begin a second count for it, or the object would be
    // deleted twice.
    holder.reset(raw);
    EXPECT_EQ(holder.useCount(), 1);
    EXPECT_EQ(deaths, 0);
    // A different object does replace the held one, and the old object dies at once because this
    // was its last holder.
    holder.reset(new Tracked(&deaths));
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(holder.useCount(), 1);
    holder.release();
    EXPECT_EQ(deaths, 2);
    QMSmartPtr<Tracked> empty(nullptr);
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.useCount(), 0);
}

TEST(QMSmartPtr, DerivedHoldersShareOneCountAndCastBack)
{
    int deaths = 0;
    QMSmartPtr<TrackedChild> child(new TrackedChild(&deaths));
    QMSmartPtr<Tracked> base(child);
    EXPECT_EQ(child.useCount(), 2);
    // The cast back joins the existing count, making three holders of one object.
    QMSmartPtr<TrackedChild> back = QMSmartPtr<TrackedChild>::castFrom(base);
    EXPECT_EQ(back.get(), child.get());
    EXPECT_EQ(child.useCount(), 3);
    QMSmartPtr<Tracked> plain(new Tracked(&deaths));
    // This object really is a plain Tracked, so the cast yields an empty holder. It stays alive
    // until the test ends and does not add to the deaths checked below.
    EXPECT_TRUE(QMSmartPtr<TrackedChild>::castFrom(plain).isNull());
    child.release();
    back.release();
    EXPECT_EQ(deaths, 0);
    base.release();
    EXPECT_EQ(deaths, 1) << "deleted through the base's virtual destructor";
}

TEST(QMSmartPtr, VectorOfHoldersReleasesOnDestruction)
{
    int deaths = 0;
    QMSmartPtr<Tracked> kept(new Tracked(&deaths));
    {
        QMVector<QMSmartPtr<Tracked>> holders;
        holders.add(kept);
        holders.add(QMSmartPtr<Tracked>(new Tracked(&deaths)));
        // Swapping exchanges the two places without changing who is held, so the kept object's
        // count stays at 2.
        holders.swapItems(0, 1);
        EXPECT_EQ(kept.useCount(), 2);
    }
    // The vector was the sole holder of the second object, so that one dies with it. The kept
    // object only loses one count.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(kept.useCount(), 1);
}
