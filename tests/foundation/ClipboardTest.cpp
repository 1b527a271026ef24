/*
 * Exercises a bounded clipboard history through its public calls: adding items with or without a
 * payload, reading them back by index, trimming, resetting and cloning. The fixture owns a fresh
 * clipboard, fills it with tagged objects and reads the history back as a list of tags, so order
 * and eviction show up in one vector comparison. Index 0 is the oldest entry. The output arguments
 * are preloaded with recognisable values wherever a test must tell "written" from "left alone".
 * The last two tests leave the fixture aside: one clones a bare item, the other uses the
 * process-wide clipboard and has to empty it again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/QMClipboard.h"
#include "foundation/QMClipboardItem.h"
#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"

using namespace quillmere;

namespace {

// A copied object as an editor would put it on the clipboard.
class CopiedThing : public QMObject {
public:
    explicit CopiedThing(int tag) : tag(tag) {}
    // The copy has its own address, so a test comparing payload pointers would notice if the
    // clipboard cloned an object instead of sharing it.
    CopiedThing* clone() const override { return new CopiedThing(*this); }
    const char* getClassName() const override { return "CopiedThing"; }
    int tag;
};

// Makes a new string object on every call, so two texts with equal characters still differ by
// address. The returned holder owns the string.
QMSmartPtr<QMString> text(const char* chars)
{
    return QMSmartPtr<QMString>(new QMString(chars));
}

std::string textOf(const QMSmartPtr<QMString>& s)
{
    return s && s->getChars() ? std::string(s->getChars()) : std::string("<none>");
}

class ClipboardTest : public ::testing::Test {
protected:
    // Adds a CopiedThing named after its tag ("item 7", described "tag 7").
    void addThing(int tag)
    {
        const std::string name = "item " + std::to_string(tag);
        const std::string description = "tag " + std::to_string(tag);
        clipboard.addItem(QMSmartPtr<QMObject>(new CopiedThing(tag)), text(name.c_str()), text(description.c_str()));
    }

    // The tags of the history, oldest first; -1 for an entry without a payload.
    std::vector<int> tags() const
    {
        // The output variables live inside the loop, so no entry can show a payload left over from
        // the one before. The unchecked cast holds only while every payload in the history is a
        // CopiedThing; a test that stores another type must not call this.
        std::vector<int> result;
        for (int32_t i = 0; i < clipboard.getItemCount(); ++i) {
            QMSmartPtr<QMObject> payload;
            int32_t extra = 0;
            QMSmartPtr<QMString> name;
            QMSmartPtr<QMString> description;
            result.push_back(clipboard.getItem(payload, extra, name, description, i)
                                 ? static_cast<CopiedThing*>(payload.get())->tag
                                 : -1);
        }
        return result;
    }

    // GoogleTest builds a new fixture object for each test, so limits and items set in one test
    // don't reach the next.
    QMClipboard clipboard;
};

} // namespace

TEST_F(ClipboardTest, NewClipboardHoldsOnlyTheLatestItem)
{
    EXPECT_STREQ(clipboard.getClassName(), "QMClipboard");
    EXPECT_EQ(clipboard.getMaxItems(), 1);
    EXPECT_EQ(clipboard.getItemCount(), 0);
    addThing(1);
    addThing(2);
    EXPECT_EQ(tags(), (std::vector<int>{2}));
}

// Tags run from 1 to adds, so expectedTags is the tail of that sequence: limit 3 with four adds
// drops tag 1 and leaves 2, 3, 4. The name becomes part of the test's name, so it must be unique
// and use only letters, digits and underscores.
struct HistoryCase {
    const char* name;
    int32_t limit;
    int adds;
    std::vector<int> expectedTags;
};

class ClipboardHistoryTest : public ClipboardTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(ClipboardHistoryTest, KeepsTheNewestItemsOldestFirst)
{
    // The limit is set before the adds because adding is what trims the history.
    clipboard.setMaxItems(GetParam().limit);
    for (int tag = 1; tag <= GetParam().adds; ++tag)
        addThing(tag);
    EXPECT_EQ(tags(), GetParam().expectedTags);
}

// Limits below 1 would leave the trim before an add looping on an empty history; they keep
// one item like the limit 1.
INSTANTIATE_TEST_SUITE_P(Limits, ClipboardHistoryTest,
                         ::testing::Values(HistoryCase{"limit3_fourAdds", 3, 4, {2, 3, 4}},
                                           HistoryCase{"limit3_twoAdds", 3, 2, {1, 2}},
                                           HistoryCase{"limit1", 1, 3, {3}},
                                           HistoryCase{"limit0", 0, 3, {3}},
                                           HistoryCase{"limitMinus5", -5, 2, {2}},
                                           HistoryCase{"limitMin", INT32_MIN, 2, {2}}),
                         [](const ::testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

TEST_F(ClipboardTest, LimitBelowOneIsStoredAsOne)
{
    clipboard.setMaxItems(0);
    EXPECT_EQ(clipboard.getMaxItems(), 1);
    clipboard.setMaxItems(-1);
    EXPECT_EQ(clipboard.getMaxItems(), 1);
}

TEST_F(ClipboardTest, LoweringTheLimitTrimsOnlyAtTheNextAdd)
{
    clipboard.setMaxItems(3);
    addThing(1);
    addThing(2);
    addThing(3);
    // Storing the lower limit leaves three entries in a history whose limit is now 1, so the item
    // count may exceed the limit until something is added. The next add then drops all three old
    // entries, not just one.
    clipboard.setMaxItems(1);
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 3}));
    addThing(4);
    EXPECT_EQ(tags(), (std::vector<int>{4}));
}

TEST_F(ClipboardTest, GetItemSharesThePayloadAndCopiesTheTexts)
{
    QMSmartPtr<QMObject> thing(new CopiedThing(9));
    QMSmartPtr<QMString> name = text("Genotypes");
    QMSmartPtr<QMString> description = text("3 genotypes");
    clipboard.addItem(thing, name, description);
    // Changes the caller's string after the add. Had the clipboard kept the pointer instead of the
    // characters, the name read back below would be the changed one.
    name->assign("changed after the copy");

    QMSmartPtr<QMObject> payload;
    // Starts at a value other than the expected 0, so the check below proves that getItem wrote
    // it.
    int32_t extra = -1;
    QMSmartPtr<QMString> nameOut;
    QMSmartPtr<QMString> descriptionOut;
    ASSERT_TRUE(clipboard.getItem(payload, extra, nameOut, descriptionOut, 0));
    EXPECT_EQ(payload.get(), thing.get()) << "the object itself, not a copy";
    EXPECT_TRUE(payload->isKindOf("CopiedThing"));
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(textOf(nameOut), "Genotypes");
    EXPECT_EQ(textOf(descriptionOut), "3 genotypes");

    // The same check in the other direction: the string handed out must not be the stored one, or
    // a second read would return the edited text.
    nameOut->assign("changed by the paste");
    QMSmartPtr<QMString> again;
    ASSERT_TRUE(clipboard.getItem(payload, extra, again, descriptionOut, 0));
    EXPECT_EQ(textOf(again), "Genotypes");

    int32_t typeId = -1;
    ASSERT_TRUE(clipboard.getItemInfo(typeId, extra, again, descriptionOut, 0));
    EXPECT_EQ(typeId, 0) << "items with a payload carry type id 0";
}

TEST_F(ClipboardTest, ItemOfTypeHasInfoButNoPayload)
{
    clipboard.addItemOfType(0x5A, text("Layout"), text("two panels"));

    // Starts with a real object because getItem does write this one output even though it returns
    // false. A caller must therefore not expect its old payload to survive a failed call on an
    // entry without one.
    QMSmartPtr<QMObject> payload(new CopiedThing(1));
    int32_t extra = 77;
    QMSmartPtr<QMString> name = text("untouched");
    QMSmartPtr<QMString> description = text("untouched too");
    // Kept to compare addresses: equal characters alone would not show whether the string object
    // had been replaced.
    QMString* nameBefore = name.get();
    EXPECT_FALSE(clipboard.getItem(payload, extra, name, description, 0));
    EXPECT_TRUE(payload.isNull()) << "the empty payload is handed out";
    EXPECT_EQ(extra, 77);
    EXPECT_EQ(name.get(), nameBefore);
    EXPECT_EQ(textOf(description), "untouched too");

    int32_t typeId = 0;
    ASSERT_TRUE(clipboard.getItemInfo(typeId, extra, name, description, 0));
    EXPECT_EQ(typeId, 0x5A);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(textOf(name), "Layout");
    EXPECT_EQ(textOf(description), "two panels");
}

TEST_F(ClipboardTest, IndexOutsideTheHistoryLeavesEveryOutputUntouched)
{
    addThing(1);
    // With one entry only index 0 is valid, so these are the first index past the end, one further
    // out, and a negative one. Unlike an entry without a payload, a bad index leaves the payload
    // output alone too.
    for (int32_t index : {1, 2, -1}) {
        QMSmartPtr<QMObject> payload(new CopiedThing(5));
        QMObject* payloadBefore = payload.get();
        int32_t extra = 33;
        int32_t typeId = 44;
        QMSmartPtr<QMString> name = text("n");
        QMSmartPtr<QMString> description = text("d");
        EXPECT_FALSE(clipboard.getItem(payload, extra, name, description, index)) << index;
        EXPECT_FALSE(clipboard.getItemInfo(typeId, extra, name, description, index)) << index;
        EXPECT_EQ(payload.get(), payloadBefore) << index;
        EXPECT_EQ(extra, 33) << index;
        EXPECT_EQ(typeId, 44) << index;
        EXPECT_EQ(textOf(name), "n") << index;
        EXPECT_EQ(textOf(description), "d") << index;
    }
}

TEST_F(ClipboardTest, MissingTextsBecomeEmptyTexts)
{
    clipboard.addItem(QMSmartPtr<QMObject>(new CopiedThing(1)), QMSmartPtr<QMString>(), QMSmartPtr<QMString>());
    int32_t typeId = 0;
    int32_t extra = 0;
    QMSmartPtr<QMString> name;
    QMSmartPtr<QMString> description;
    ASSERT_TRUE(clipboard.getItemInfo(typeId, extra, name, description, 0));
    // Fatal checks, since the lines below dereference both holders.
    ASSERT_FALSE(name.isNull());
    ASSERT_FALSE(description.isNull());
    EXPECT_EQ(name->length(), 0);
    EXPECT_EQ(description->length(), 0);
}

TEST_F(ClipboardTest, ResetEmptiesTheHistoryAndReleasesThePayloads)
{
    QMSmartPtr<QMObject> thing(new CopiedThing(1));
    clipboard.addItem(thing, text("a"), text("b"));
    // One count is the local holder and one is the clipboard's. Reset must give up the second
    // without destroying the object, which the local holder still needs.
    EXPECT_EQ(thing.useCount(), 2);
    clipboard.reset();
    EXPECT_EQ(clipboard.getItemCount(), 0);
    EXPECT_EQ(thing.useCount(), 1);
}

TEST_F(ClipboardTest, CloneKeepsTheLimitAndSharesTheItems)
{
    clipboard.setMaxItems(2);
    addThing(1);
    addThing(2);
    clipboard.setActive(true);
    QMSmartPtr<QMClipboard> copy(clipboard.clone());
    EXPECT_NE(copy->getId(), clipboard.getId());
    EXPECT_TRUE(copy->isActive());
    EXPECT_EQ(copy->getMaxItems(), 2);
    ASSERT_EQ(copy->getItemCount(), 2);

    QMSmartPtr<QMObject> mine;
    QMSmartPtr<QMObject> theirs;
    int32_t extra = 0;
    QMSmartPtr<QMString> name;
    QMSmartPtr<QMString> description;
    // Index 1 is the newer entry, tag 2. Equal addresses show that cloning the clipboard did not
    // clone the payloads.
    ASSERT_TRUE(clipboard.getItem(mine, extra, name, description, 1));
    ASSERT_TRUE(copy->getItem(theirs, extra, name, description, 1));
    EXPECT_EQ(mine.get(), theirs.get());

    // The copy is already full at its limit of 2, so this add also evicts its oldest entry. The
    // original must keep both of its own.
    copy->addItemOfType(3, text("c"), text("d"));
    EXPECT_EQ(clipboard.getItemCount(), 2);
    EXPECT_EQ(tags(), (std::vector<int>{1, 2})) << "the copy's history is its own";
}

TEST(QMClipboardItem, CloneSharesPayloadAndTexts)
{
    QMSmartPtr<QMObject> thing(new CopiedThing(4));
    QMClipboardItem item(0, thing, text("n"), text("d"));
    EXPECT_STREQ(item.getClassName(), "QMClipboardItem");
    EXPECT_EQ(item.getTypeId(), 0);
    QMSmartPtr<QMClipboardItem> copy(item.clone());
    EXPECT_EQ(copy->getPayload().get(), thing.get());
    // Pointer comparison on purpose: a cloned item shares its string objects, whereas getItem on a
    // clipboard hands out copies. Editing a text reached through one item would therefore show in
    // the other.
    EXPECT_EQ(copy->getName().get(), item.getName().get());
    EXPECT_EQ(copy->getDescription().get(), item.getDescription().get());
    EXPECT_NE(copy->getId(), item.getId());
}

TEST(QMClipboard, InstanceIsOneProcessWideClipboard)
{
    QMSmartPtr<QMClipboard> first = QMClipboard::instance();
    QMSmartPtr<QMClipboard> second = QMClipboard::instance();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.get(), second.get());
    first->addItemOfType(1, text("shared"), text("seen by every caller"));
    EXPECT_EQ(second->getItemCount(), 1);
    // The instance outlives this test, so the shared item is removed before other code in the
    // process can see it.
    first->reset();
}
