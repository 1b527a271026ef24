// Metadata record: fields, the "meta" chunk against hand-written bytes, the content lock and
// its password check, reading damaged and partial chunks, and write-read-write round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMString.h"
#include "foundation/QMUuid.h"
#include "support/HandChunk.h"
#include "support/LittleEndianBytes.h"

using quillmere::appendLE;
using quillmere::qmFourCC;
using quillmere::QMMetaData;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::QMString;
using quillmere::QMUuid;
using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;
using velmora_test::handChunkBytes;
using velmora_test::leBytes;

namespace {

// ---- helpers ---------------------------------------------------------------------------

std::string text(const QMString& s) { return s.length() > 0 ? std::string(s.getChars(), static_cast<size_t>(s.length())) : std::string(); }
// Passes the length explicitly, so zero bytes inside the text are kept.
QMString qs(const std::string& s) { return QMString(s.data(), static_cast<int32_t>(s.size())); }

// Turns a chunk id back into its four letters, the highest byte first. For "ilog" the value is
// 0x696C6F67, and shifting by 24 gives 0x69, the letter i.
std::string idText(int32_t id)
{
    const uint32_t u = static_cast<uint32_t>(id);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

// Lists the ids in child order with repeats kept, so one comparison checks which children exist,
// how many there are and where they sit.
std::vector<std::string> childIds(const QMRiffPacker& chunk)
{
    std::vector<std::string> ids;
    for (int32_t i = 0; i < chunk.getChildCount(); ++i)
        ids.push_back(idText(chunk.getChild(i)->getChunkId()));
    return ids;
}

// A null chunk and one without data both give an empty list, so callers can compare the result
// without testing the pointer first.
Bytes dataOf(const Chunk& chunk)
{
    if (!chunk || chunk->getDataSize() <= 0)
        return {};
    return Bytes(chunk->getData(), chunk->getData() + chunk->getDataSize());
}

// The array type accepts a literal of exactly four letters and its closing zero, so a shorter id
// has to be padded with spaces, as in "geo ".
Chunk makeChunk(const char (&id)[5], const Bytes& data = {})
{
    return Chunk(new QMRiffPacker(qmFourCC(id), data.data(), static_cast<int32_t>(data.size())));
}

// Chunk is a smart pointer, so taking parent by value copies the pointer only: the chunk passed in
// is the one that gains the children and is returned. The nested calls in the tests build whole
// trees this way.
Chunk withChildren(Chunk parent, std::initializer_list<Chunk> children)
{
    for (const Chunk& child : children)
        parent->addChild(child);
    return parent;
}

// A text field is a chunk with the field's id around one "str " child that holds the characters.
// An empty text has no such child, which is not the same as the field's chunk being absent.
Chunk textChunk(const char (&id)[5], const std::string& value)
{
    Chunk chunk = makeChunk(id);
    if (!value.empty())
        chunk->addChild(makeChunk("str ", Bytes(value.begin(), value.end())));
    return chunk;
}

Bytes write(const QMRiffPacker& chunk)
{
    // Filled with 0xEE rather than zeros, so a byte that packing failed to write stands out when
    // compared with hand-written bytes.
    Bytes out(static_cast<size_t>(chunk.getPackedSize()), 0xEE);
    EXPECT_TRUE(chunk.writeToBuffer(out.data(), false));
    return out;
}

Chunk parse(const Bytes& bytes)
{
    Chunk chunk(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
    EXPECT_TRUE(chunk->isValid());
    return chunk;
}

// The byte form of what textChunk builds, made without QMRiffPacker, so that a mistake in the
// packer cannot hide in both sides of a comparison.
Bytes handText(const char (&id)[5], const std::string& value)
{
    if (value.empty())
        return handChunkBytes(id);
    return handChunkBytes(id, {handChunkBytes("str ", {}, Bytes(value.begin(), value.end()))});
}

// Fields that a chunk carries, compared as raw bytes.
void expectSameFields(const QMMetaData& a, const QMMetaData& b)
{
    // The picture is not compared here, because a copied record and a read one differ in how they
    // hold it; the tests that need it check it themselves.
    EXPECT_EQ(text(a.getName()), text(b.getName()));
    EXPECT_EQ(text(a.getAuthor()), text(b.getAuthor()));
    EXPECT_EQ(text(a.getTime()), text(b.getTime()));
    EXPECT_EQ(text(a.getDescription()), text(b.getDescription()));
    EXPECT_EQ(text(a.getLocation()), text(b.getLocation()));
    EXPECT_EQ(text(a.getGenre()), text(b.getGenre()));
    EXPECT_EQ(a.isLocked(), b.isLocked());
    EXPECT_EQ(a.getLockValue(), b.getLockValue());
    EXPECT_EQ(a.getIdentifier(), b.getIdentifier());
    // The loop relies on equal counts. A failed ASSERT leaves this helper but not the test that
    // called it.
    ASSERT_EQ(a.getTagCount(), b.getTagCount());
    for (int32_t i = 0; i < a.getTagCount(); ++i)
        EXPECT_EQ(a.getTag(i), b.getTag(i)) << "tag " << i;
}

// The C library's own asctime of a moment, the form the time stamp must have.
std::string asctimeAt(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    // asctime_r needs room for at least 26 bytes: 24 characters, the newline and the closing zero.
    // The result points into this buffer and is copied into the returned string before the buffer
    // goes away.
    char buffer[64];
    return asctime_r(&local, buffer);
}

// A record with every field set, a picture, a password lock and tags, texts holding zero
// bytes and bytes above 127.
class FullRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        record.setName("Soft pad");
        // The length of 7 is given because the literal has a zero byte in the middle; without it
        // the std::string would end after "A. N".
        record.setAuthor(qs(std::string("A. N\0ne", 7)));
        record.stampTime();
        record.setDescription(qs("warm \xE9t\xE9 strings\n"));
        record.setLocation("Studio 2");
        record.setGenre("Ambient");
        record.addTag(5);
        // -1 is a valid tag although getTag also answers -1 outside the list, so the tests check
        // the count as well.
        record.addTag(-1);
        record.addTag(7);
        record.setLockedWithPassword(true, "secret");
        picture = withChildren(makeChunk("pict", {1, 2, 3}), {makeChunk("dims", {4, 0, 0, 0, 3, 0, 0, 0})});
        record.setImageChunk(picture);
    }

    QMMetaData record;
    // The fixture keeps its own reference, so tests can compare pointers and counts: two owners
    // while the record holds the picture, one after it lets go.
    Chunk picture;
};

} // namespace

// ---- fields ----------------------------------------------------------------------------

TEST(QMMetaDataFields, NewRecordIsEmptyUnlockedWithAFreshIdentifier)
{
    QMMetaData record;
    EXPECT_STREQ(record.getClassName(), "QMMetaData");
    EXPECT_TRUE(record.isKindOf("QMMetaData"));
    EXPECT_EQ(record.getTypeId(), 0);
    EXPECT_EQ(record.getName().length(), 0);
    EXPECT_EQ(record.getTime().length(), 0);
    EXPECT_EQ(record.getTagCount(), 0);
    EXPECT_FALSE(record.isLocked());
    EXPECT_EQ(record.getLockValue(), 0u);
    EXPECT_TRUE(record.getImageChunk().isNull());
    const uint8_t* id = record.getIdentifier().getBytes();
    // The high half of byte 6 is the UUID version, 4 for a random one, and the top two bits of
    // byte 8 are the standard variant, binary 10.
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] >> 6, 2);
    QMMetaData other;
    EXPECT_NE(record.getIdentifier(), other.getIdentifier());
}

TEST(QMMetaDataFields, SettersReplaceAndGettersReturnCopies)
{
    QMMetaData record;
    record.setName("one");
    record.setName("two");
    record.setAuthor("me");
    record.setDescription(qs(std::string("a\0b", 3)));
    record.setLocation("here");
    record.setGenre("drone");
    QMString name = record.getName();
    // Changes the returned string, which must not reach the name inside the record.
    name.append("!");
    EXPECT_EQ(text(record.getName()), "two");
    EXPECT_EQ(text(record.getAuthor()), "me");
    EXPECT_EQ(text(record.getDescription()), std::string("a\0b", 3));
    EXPECT_EQ(text(record.getLocation()), "here");
    EXPECT_EQ(text(record.getGenre()), "drone");
}

TEST(QMMetaDataFields, TagsKeepOrderAndAnswerMinusOneOutsideTheList)
{
    QMMetaData record;
    record.addTag(5);
    record.addTag(-1);
    record.addTag(7);
    EXPECT_EQ(record.getTagCount(), 3);
    EXPECT_EQ(record.getTag(0), 5);
    EXPECT_EQ(record.getTag(1), -1);
    EXPECT_EQ(record.getTag(2), 7);
    // The same answer as for index 1, but from outside the list: three tags fill the indexes 0 to
    // 2.
    EXPECT_EQ(record.getTag(3), -1);
    EXPECT_EQ(record.getTag(-1), -1);

    record.setTag(1, 42);
    EXPECT_EQ(record.getTag(1), 42);
    record.setTag(5, 9); // past the end: the list grows, the gap holds zeros
    EXPECT_EQ(record.getTagCount(), 6);
    EXPECT_EQ(record.getTag(3), 0);
    EXPECT_EQ(record.getTag(4), 0);
    EXPECT_EQ(record.getTag(5), 9);
    // A negative index is ignored, while one past the end makes the list grow.
    record.setTag(-2, 1);
    EXPECT_EQ(record.getTagCount(), 6);
}

TEST(QMMetaDataFields, MatchesSearchLooksInNameAuthorAndDescriptionWithoutCase)
{
    QMMetaData record;
    record.setName("Soft pad");
    record.setAuthor("Mira Holt");
    record.setDescription("Slow attack, long RELEASE");
    record.setLocation("Berlin");
    record.setGenre("Techno");
    struct Row {
        const char* search;
        bool found;
    };
    // The texts in the rows for location and genre are set on the record, so their false results
    // show that those two fields are not searched. An empty search matches, even on a record
    // without any text.
    const Row rows[] = {
        {"PAD", true},     {"soft pad", true}, {"holt", true},   {"release", true}, {"", true},
        {"berlin", false}, {"techno", false},  {"pads", false},  {"@", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(record.matchesSearch(row.search), row.found) << '"' << row.search << '"';
    QMMetaData empty;
    EXPECT_TRUE(empty.matchesSearch(""));
    EXPECT_FALSE(empty.matchesSearch("a"));
}

TEST(QMMetaDataFields, StampTimeWritesTheAsctimeFormOfNow)
{
    QMMetaData record;
    // The clock may move to the next second during the call, so the stamp is allowed to match the
    // moment before it or the moment after.
    const std::time_t before = std::time(nullptr);
    record.stampTime();
    const std::time_t after = std::time(nullptr);
    const std::string stamp = text(record.getTime());
    EXPECT_TRUE(stamp == asctimeAt(before) || stamp == asctimeAt(after)) << stamp;
    EXPECT_EQ(stamp.size(), 25u);
    EXPECT_EQ(stamp.back(), '\n');
}

TEST_F(FullRecord, ClearEmptiesEverythingAndZeroesTheIdentifier)
{
    record.clear();
    EXPECT_EQ(record.getName().length(), 0);
    EXPECT_EQ(record.getAuthor().length(), 0);
    EXPECT_EQ(record.getTime().length(), 0);
    EXPECT_EQ(record.getDescription().length(), 0);
    EXPECT_EQ(record.getLocation().length(), 0);
    EXPECT_EQ(record.getGenre().length(), 0);
    EXPECT_EQ(record.getTagCount(), 0);
    EXPECT_TRUE(record.getIdentifier().isNull());
    EXPECT_FALSE(record.isLocked());
    EXPECT_EQ(record.getLockValue(), 0u);
    EXPECT_TRUE(record.getImageChunk().isNull());
    EXPECT_EQ(picture.useCount(), 1); // the record let go of it
}

TEST_F(FullRecord, CopiesShareNothingWithTheSource)
{
    const QMMetaData copied(record);
    const QMSmartPtr<QMMetaData> cloned(record.clone());
    // Runs the copy constructor and clone through the same checks. The cast gives both list
    // entries one pointer type, which the braces need.
    for (const QMMetaData* copy : {&copied, static_cast<const QMMetaData*>(cloned.get())}) {
        expectSameFields(record, *copy);
        ASSERT_FALSE(copy->getImageChunk().isNull());
        EXPECT_NE(copy->getImageChunk().get(), picture.get());
        // The picture's children have to be copied as well; a copy that shared them would still
        // hold equal bytes, so the pointers are compared too.
        EXPECT_NE(copy->getImageChunk()->getChild(0).get(), picture->getChild(0).get());
        EXPECT_EQ(write(*copy->getImageChunk()), write(*picture));
    }
    EXPECT_EQ(picture.useCount(), 2); // the fixture and the record only
    EXPECT_EQ(text(copied.getAuthor()), std::string("A. N\0ne", 7));
}

// ---- the "meta" chunk ------------------------------------------------------------------

TEST(QMMetaDataChunk, NewRecordPacksTheAlwaysPresentChildrenOnly)
{
    QMMetaData record;
    const Chunk meta = record.packToRiff();
    EXPECT_EQ(meta->getChunkId(), qmFourCC("meta"));
    EXPECT_EQ(meta->getDataSize(), 0);
    EXPECT_EQ(childIds(*meta),
              (std::vector<std::string>{"name", "auth", "time", "lock", "uuid", "desc", "geo ", "gnre"}));
    // These are the positions of the six text fields, each present but without a "str " child.
    // Positions 3 and 4, the lock and the identifier, are checked below.
    for (int32_t i : {0, 1, 2, 5, 6, 7})
        EXPECT_EQ(meta->getChild(i)->getChildCount(), 0) << idText(meta->getChild(i)->getChunkId());
    EXPECT_EQ(dataOf(meta->getChild(3)), Bytes{0});
    QMUuid stored;
    stored.unpackFromRiff(meta->getChild(4));
    EXPECT_EQ(stored, record.getIdentifier());
}

TEST(QMMetaDataChunk, PackedBytesMatchHandWrittenChunks)
{
    QMMetaData record;
    record.clear(); // a known, all-zero identifier
    record.setName("Pad");
    record.setGenre("x");
    record.addTag(5);
    record.addTag(-1);
    record.addTag(7);
    // Numbers are stored with the lowest byte first, so tag 5 is 5, 0, 0, 0 and -1 is four bytes
    // of 0xFF. The identifier sits two levels deep, with its 16 bytes in an inner "uuid" chunk.
    const Bytes expected = handChunkBytes("meta", {
        handText("name", "Pad"),
        handText("auth", ""),
        handText("time", ""),
        handChunkBytes("lock", {}, {0}),
        handChunkBytes("uuid", {handChunkBytes("uuid", {}, Bytes(16, 0))}),
        handText("desc", ""),
        handText("geo ", ""),
        handText("gnre", "x"),
        handChunkBytes("stag", {}, {5, 0, 0, 0}),
        handChunkBytes("stag", {}, {0xFF, 0xFF, 0xFF, 0xFF}),
        handChunkBytes("stag", {}, {7, 0, 0, 0}),
    });
    EXPECT_EQ(write(*record.packToRiff()), expected);

    // Read back into a fresh record: the same fields, and the same bytes once more.
    QMMetaData read;
    read.unpackFromRiff(parse(expected));
    EXPECT_EQ(text(read.getName()), "Pad");
    EXPECT_EQ(text(read.getGenre()), "x");
    EXPECT_EQ(read.getTagCount(), 3);
    EXPECT_EQ(read.getTag(1), -1);
    EXPECT_EQ(read.getTag(3), -1);
    EXPECT_TRUE(read.getIdentifier().isNull());
    EXPECT_EQ(read.getTime().length(), 25); // an empty stored time is stamped on reading
}

TEST(QMMetaDataChunk, LockedRecordCarriesItsLockValueAfterTheLockByte)
{
    // A lock value written out by hand, read in, then packed again.
    const uint64_t value = 0x0102030405060708ull;
    QMMetaData record;
    // Zeroes the random identifier. The chunk read next has no "uuid" and no "time" child, so the
    // identifier stays zero and the time stays empty, and the packed bytes can be written out by
    // hand.
    record.clear();
    record.unpackFromRiff(withChildren(makeChunk("meta"), {makeChunk("lock", {1}), makeChunk("pswd", leBytes<uint64_t>({value}))}));
    ASSERT_TRUE(record.isLocked());
    EXPECT_EQ(record.getLockValue(), value);
    // Against an unlocked record, the lock byte is 1 and a "pswd" child follows it. The value
    // 0x0102030405060708 is stored lowest byte first, as 8 down to 1.
    const Bytes expected = handChunkBytes("meta", {
        handText("name", ""),
        handText("auth", ""),
        handText("time", ""),
        handChunkBytes("lock", {}, {1}),
        handChunkBytes("pswd", {}, {8, 7, 6, 5, 4, 3, 2, 1}),
        handChunkBytes("uuid", {handChunkBytes("uuid", {}, Bytes(16, 0))}),
        handText("desc", ""),
        handText("geo ", ""),
        handText("gnre", ""),
    });
    EXPECT_EQ(write(*record.packToRiff()), expected);
}

TEST_F(FullRecord, EveryChildInItsPlace)
{
    const Chunk meta = record.packToRiff();
    EXPECT_EQ(childIds(*meta), (std::vector<std::string>{"ilog", "name", "auth", "time", "lock", "pswd", "uuid",
                                                         "desc", "geo ", "gnre", "stag", "stag", "stag"}));
    // Position 4 is the lock byte and 5 its value, since the picture comes first and moves the
    // others down by one. Position 11 is the second tag, -1.
    EXPECT_EQ(dataOf(meta->getChild(4)), Bytes{1});
    EXPECT_EQ(dataOf(meta->getChild(5)), leBytes<uint64_t>({QMMetaData::hashLockPassword("secret")}));
    EXPECT_EQ(dataOf(meta->getChild(11)), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FullRecord, PackingLeavesTheCallersPictureChunkAsItWas)
{
    // The picture also sits in a tree of the caller's own.
    const Chunk callersTree = withChildren(makeChunk("RIFF"), {picture});
    // Taken before packing. The picture must be stored under the id "ilog", and renaming the
    // caller's own chunk for that would change these bytes.
    const Bytes treeBefore = write(*callersTree);

    const Chunk meta = record.packToRiff();
    EXPECT_EQ(picture->getChunkId(), qmFourCC("pict"));
    EXPECT_EQ(write(*callersTree), treeBefore);
    EXPECT_EQ(record.getImageChunk().get(), picture.get());

    // The packed "ilog" carries the picture's data and children.
    const Chunk ilog = meta->getChild(0);
    EXPECT_EQ(ilog->getChunkId(), qmFourCC("ilog"));
    EXPECT_NE(ilog.get(), picture.get());
    Bytes expected = write(*picture);
    // The packed picture may differ from the original only in its id, which lies at byte 8. Ids
    // are stored as numbers with the lowest byte first, so "ilog" appears back to front.
    const Bytes ilogId = {'g', 'o', 'l', 'i'};
    std::copy(ilogId.begin(), ilogId.end(), expected.begin() + 8);
    EXPECT_EQ(write(*ilog), expected);
}

TEST_F(FullRecord, WriteReadWriteIsByteIdentical)
{
    const Bytes first = write(*record.packToRiff());
    QMMetaData read;
    read.unpackFromRiff(parse(first));
    expectSameFields(record, read);
    ASSERT_FALSE(read.getImageChunk().isNull());
    EXPECT_EQ(read.getImageChunk()->getChunkId(), qmFourCC("ilog"));
    EXPECT_EQ(dataOf(read.getImageChunk()), (Bytes{1, 2, 3}));
    // The bytes can match only because the stored time is not empty: reading keeps such a time and
    // does not stamp a new one.
    EXPECT_EQ(write(*read.packToRiff()), first);

    // And through the copy constructor.
    const QMMetaData copy(read);
    EXPECT_EQ(write(*copy.packToRiff()), first);
}

TEST_F(FullRecord, UnpackedPictureIsTheStoredChunkItself)
{
    const Chunk meta = record.packToRiff();
    QMMetaData read;
    read.unpackFromRiff(meta);
    // Reading keeps a reference to the chunk in the tree and makes no copy, unlike copying a
    // record. A later change to that chunk through the tree is therefore seen by the record too.
    EXPECT_EQ(read.getImageChunk().get(), meta->getChild(0).get());
}

TEST_F(FullRecord, MissingChildrenKeepTheirFieldsButTagsAreAlwaysEmptied)
{
    const std::string timeBefore = text(record.getTime());
    const QMUuid idBefore = record.getIdentifier();
    const uint64_t lockBefore = record.getLockValue();
    // The chunk has nothing but an author, so every other field checked below shows what reading
    // does when its child is missing.
    record.unpackFromRiff(withChildren(makeChunk("meta"), {textChunk("auth", "B")}));
    EXPECT_EQ(text(record.getName()), "Soft pad");
    EXPECT_EQ(text(record.getAuthor()), "B");
    EXPECT_EQ(text(record.getTime()), timeBefore);
    EXPECT_EQ(text(record.getGenre()), "Ambient");
    EXPECT_TRUE(record.isLocked());
    EXPECT_EQ(record.getLockValue(), lockBefore);
    EXPECT_EQ(record.getIdentifier(), idBefore);
    EXPECT_EQ(record.getImageChunk().get(), picture.get());
    // The list is rebuilt from the "stag" children on each read, so a chunk without them leaves it
    // empty.
    EXPECT_EQ(record.getTagCount(), 0);

    // An empty pointer is no chunk at all: nothing changes, not even the tags.
    record.addTag(3);
    record.unpackFromRiff(Chunk());
    EXPECT_EQ(record.getTagCount(), 1);
}

TEST_F(FullRecord, StoredTextWithoutStringChildEmptiesTheField)
{
    // Both children are present but hold no "str " chunk, which means an empty text. The genre has
    // no child at all and keeps its value.
    record.unpackFromRiff(withChildren(makeChunk("meta"), {textChunk("name", ""), textChunk("geo ", "")}));
    EXPECT_EQ(record.getName().length(), 0);
    EXPECT_EQ(record.getLocation().length(), 0);
    EXPECT_EQ(text(record.getGenre()), "Ambient");
}

TEST(QMMetaDataChunk, StoredTimeIsKeptAndAnEmptyOneIsReplacedByNow)
{
    QMMetaData record;
    record.unpackFromRiff(withChildren(makeChunk("meta"), {textChunk("time", "Mon Jan  1 00:00:00 2001\n")}));
    EXPECT_EQ(text(record.getTime()), "Mon Jan  1 00:00:00 2001\n");

    // No "time" child at all: the time read before stays. The stamp below is made only when the
    // child is there and its text is empty.
    record.unpackFromRiff(makeChunk("meta"));
    EXPECT_EQ(text(record.getTime()), "Mon Jan  1 00:00:00 2001\n");

    const std::time_t before = std::time(nullptr);
    record.unpackFromRiff(withChildren(makeChunk("meta"), {textChunk("time", "")}));
    const std::time_t after = std::time(nullptr);
    const std::string stamp = text(record.getTime());
    EXPECT_TRUE(stamp == asctimeAt(before) || stamp == asctimeAt(after)) << stamp;
}

TEST(QMMetaDataChunk, FirstChildOfAnIdWinsAndTagsComeInChildOrder)
{
    QMMetaData record;
    // The repeated ids are mixed on purpose. Of two names the first counts, while every "stag"
    // adds a tag. The bytes 0, 0, 0, 0x80 are 0x80000000 with the lowest byte first, the smallest
    // int32_t.
    record.unpackFromRiff(withChildren(makeChunk("meta"), {
        makeChunk("stag", {2, 0, 0, 0}),
        textChunk("name", "first"),
        makeChunk("stag", {0, 0, 0, 0x80}),
        textChunk("name", "second"),
        makeChunk("stag", {1, 0, 0, 0, 99}), // longer: the first four bytes
    }));
    EXPECT_EQ(text(record.getName()), "first");
    ASSERT_EQ(record.getTagCount(), 3);
    EXPECT_EQ(record.getTag(0), 2);
    EXPECT_EQ(record.getTag(1), INT32_MIN);
    EXPECT_EQ(record.getTag(2), 1);
}

// Children too short for what they hold: each is ignored, never read past its end.
struct ShortChildCase {
    const char* label;
    Chunk meta;
};

TEST(QMMetaDataChunk, ChildrenShorterThanTheirFieldAreIgnored)
{
    const uint64_t lockValue = QMMetaData::hashLockPassword("kept");
    // A lock byte of 1 without a full eight-byte value must not replace the value the record
    // already has. An identifier counts only as 16 bytes in the inner "uuid" chunk: 15 are too
    // few, and 16 in the outer chunk are in the wrong place.
    const std::vector<ShortChildCase> cases = {
        {"empty lock", withChildren(makeChunk("meta"), {makeChunk("lock")})},
        {"lock without pswd", withChildren(makeChunk("meta"), {makeChunk("lock", {1})})},
        {"seven-byte pswd", withChildren(makeChunk("meta"), {makeChunk("lock", {1}), makeChunk("pswd", {1, 2, 3, 4, 5, 6, 7})})},
        {"empty pswd", withChildren(makeChunk("meta"), {makeChunk("lock", {1}), makeChunk("pswd")})},
        {"fifteen-byte uuid", withChildren(makeChunk("meta"), {withChildren(makeChunk("uuid"), {makeChunk("uuid", Bytes(15, 9))})})},
        {"uuid without inner", withChildren(makeChunk("meta"), {makeChunk("uuid", Bytes(16, 9))})},
        {"three-byte stag", withChildren(makeChunk("meta"), {makeChunk("stag", {1, 2, 3})})},
        {"empty stag", withChildren(makeChunk("meta"), {makeChunk("stag")})},
    };
    for (const ShortChildCase& row : cases) {
        QMMetaData record;
        // The record starts out locked with a known value, so a child that was wrongly used would
        // show up as a changed lock, value or identifier.
        record.setLockedWithPassword(true, "kept");
        const QMUuid idBefore = record.getIdentifier();
        // Through bytes, so the sanitizers see reads of exactly the stored lengths.
        record.unpackFromRiff(parse(write(*row.meta)));
        EXPECT_TRUE(record.isLocked()) << row.label;
        EXPECT_EQ(record.getLockValue(), lockValue) << row.label;
        EXPECT_EQ(record.getIdentifier(), idBefore) << row.label;
        EXPECT_EQ(record.getTagCount(), 0) << row.label;
    }
}

TEST(QMMetaDataChunk, AnyNonZeroLockByteLocks)
{
    QMMetaData record;
    record.unpackFromRiff(withChildren(makeChunk("meta"), {makeChunk("lock", {7}), makeChunk("pswd", leBytes<uint64_t>({QMMetaData::hashLockPassword("pw")}))}));
    EXPECT_TRUE(record.isLocked());
    // The stored 7 is not carried along: packing writes 1 for any locked record.
    EXPECT_EQ(dataOf(record.packToRiff()->findChild(qmFourCC("lock"))), Bytes{1});
    record.setLockedWithPassword(false, "pw");
    EXPECT_FALSE(record.isLocked());
}

// ---- the content lock ------------------------------------------------------------------

TEST(QMMetaDataLock, PasswordLockSurvivesPackingAndOpensOnlyWithItsPassword)
{
    QMMetaData record;
    record.setLockedWithPassword(true, "open sesame");
    ASSERT_TRUE(record.isLocked());

    QMMetaData read;
    // Goes through bytes and a second record, so the password is checked against nothing but the
    // stored lock value.
    read.unpackFromRiff(parse(write(*record.packToRiff())));
    ASSERT_TRUE(read.isLocked());
    // Near misses: no password, another case, a trailing space and a mere beginning of the right
    // one.
    for (const char* wrong : {"", "Open sesame", "open sesame ", "open", "x"}) {
        read.setLockedWithPassword(false, wrong);
        EXPECT_TRUE(read.isLocked()) << '"' << wrong << '"';
    }
    // Unlocking without a password does not open a password lock either.
    read.setLocked(false);
    EXPECT_TRUE(read.isLocked());
    read.setLockedWithPassword(false, "open sesame");
    EXPECT_FALSE(read.isLocked());
    EXPECT_EQ(read.getLockValue(), 0u);
}

TEST(QMMetaDataLock, LockWithoutPasswordOpensOnlyWithoutPassword)
{
    QMMetaData record;
    record.setLocked(true);
    ASSERT_TRUE(record.isLocked());
    EXPECT_EQ(record.getLockValue(), QMMetaData::kLockWithoutPassword);
    // kLockWithoutPassword marks a lock that was set without a password. Supplying one does not
    // help, not even an empty one; setLocked(false) is the way to open it.
    for (const char* any : {"", "a", "password"}) {
        record.setLockedWithPassword(false, any);
        EXPECT_TRUE(record.isLocked()) << '"' << any << '"';
    }
    record.setLocked(false);
    EXPECT_FALSE(record.isLocked());
    EXPECT_EQ(record.getLockValue(), 0u);
}

TEST(QMMetaDataLock, LockWithAnEmptyPasswordOpensWithAnyPasswordOnly)
{
    QMMetaData record;
    record.setLockedWithPassword(true, "");
    ASSERT_TRUE(record.isLocked());
    // An empty password hashes to 0, the same value an unlocked record has, so the lock flag has
    // to be looked at to tell the two apart.
    EXPECT_EQ(record.getLockValue(), 0u);
    record.setLocked(false);
    EXPECT_TRUE(record.isLocked());
    record.setLockedWithPassword(false, "anything");
    EXPECT_FALSE(record.isLocked());
}

TEST(QMMetaDataLock, LockRequestsOnALockedRecordChangeNothing)
{
    QMMetaData record;
    record.setLockedWithPassword(true, "first");
    const uint64_t value = record.getLockValue();
    record.setLocked(true);
    // The record is already locked, so this second password neither replaces the first nor opens
    // the lock afterwards.
    record.setLockedWithPassword(true, "second");
    EXPECT_EQ(record.getLockValue(), value);
    record.setLockedWithPassword(false, "second");
    EXPECT_TRUE(record.isLocked());
    record.setLockedWithPassword(false, "first");
    EXPECT_FALSE(record.isLocked());

    // The same rule for a lock without a password: a password offered later does not turn it into
    // a password lock.
    QMMetaData marker;
    marker.setLocked(true);
    marker.setLockedWithPassword(true, "late");
    marker.setLockedWithPassword(false, "late");
    EXPECT_TRUE(marker.isLocked());
    EXPECT_EQ(marker.getLockValue(), QMMetaData::kLockWithoutPassword);
}

TEST(QMMetaDataLock, AnEmptyPasswordOpensNoLockThatHasAValue)
{
    QMMetaData withPassword;
    withPassword.setLockedWithPassword(true, "p");
    withPassword.setLockedWithPassword(false, "");
    EXPECT_TRUE(withPassword.isLocked());

    // Whatever value a file stored, an empty password opens it only when it is 0.
    for (uint64_t stored : {uint64_t{1}, QMMetaData::kLockWithoutPassword, uint64_t{0x7FFFFFFFFFFFFFFF}, uint64_t{0x8000000000000000}}) {
        // The values reach the record through a chunk, because some could not come from a
        // password: hashes stay below 2^63, and the last value has exactly that top bit set.
        QMMetaData record;
        record.unpackFromRiff(withChildren(makeChunk("meta"), {makeChunk("lock", {1}), makeChunk("pswd", leBytes<uint64_t>({stored}))}));
        record.setLockedWithPassword(false, "");
        EXPECT_TRUE(record.isLocked()) << std::hex << stored;
    }
}

TEST(QMMetaDataLock, CopiesOpenWithTheSourcesPassword)
{
    QMMetaData source;
    source.setLockedWithPassword(true, "shared");
    // Both copies carry the lock value, so the source's password opens them. Their lock state is
    // their own, and opening them leaves the source locked.
    QMMetaData copy(source);
    const QMSmartPtr<QMMetaData> cloned(source.clone());
    copy.setLockedWithPassword(false, "other");
    EXPECT_TRUE(copy.isLocked());
    copy.setLockedWithPassword(false, "shared");
    EXPECT_FALSE(copy.isLocked());
    cloned->setLockedWithPassword(false, "shared");
    EXPECT_FALSE(cloned->isLocked());
    EXPECT_TRUE(source.isLocked());
}

TEST(QMMetaDataLock, ReadingAnUnlockedRecordDropsTheOldLockValue)
{
    // A locked record loaded with an unlocked one must behave as any unlocked record.
    for (bool withPassword : {false, true}) {
        QMMetaData record;
        if (withPassword)
            record.setLockedWithPassword(true, "old");
        else
            record.setLocked(true);
        // The lock byte is 0, so the "pswd" value of 123 next to it must be ignored, and the
        // record's earlier lock value has to go as well.
        record.unpackFromRiff(withChildren(makeChunk("meta"), {makeChunk("lock", {0}), makeChunk("pswd", leBytes<uint64_t>({123}))}));
        EXPECT_FALSE(record.isLocked());
        EXPECT_EQ(record.getLockValue(), 0u);
        // Locks again without a password and opens again. A value left over from the old password
        // or from the chunk would make setLocked(false) refuse.
        record.setLocked(true);
        EXPECT_TRUE(record.isLocked()) << "withPassword " << withPassword;
        record.setLocked(false);
        EXPECT_FALSE(record.isLocked());
    }
}

TEST(QMMetaDataLock, PasswordHashProperties)
{
    EXPECT_EQ(QMMetaData::hashLockPassword(""), 0u);
    EXPECT_EQ(QMMetaData::hashLockPassword(QMString()), 0u);
    // Pairs that a weak hash would confuse: the same letters in another order, a space before or
    // after, a last letter one step apart, bytes on either side of 127, and texts that differ only
    // after a zero byte or only in length.
    const std::vector<std::string> passwords = {
        "a", "b", "A", "ab", "ba", "abc", "acb", "pass", "pass ", " pass", "password", "passwore",
        std::string("\xC8", 1), std::string("\x7F", 1), std::string("a\0b", 3), std::string("a\0c", 3),
        std::string(64, 'x'), std::string(65, 'x'), "correct horse battery staple",
    };
    std::vector<uint64_t> hashes;
    for (const std::string& password : passwords) {
        const uint64_t hash = QMMetaData::hashLockPassword(qs(password));
        EXPECT_NE(hash, 0u) << password;
        // The top bit stays clear, so a hash has 63 bits.
        EXPECT_EQ(hash >> 63, 0u) << password;
        EXPECT_NE(hash, QMMetaData::kLockWithoutPassword);
        // Hashing again must give the same value, since a stored lock is opened by comparing
        // hashes and nothing else is kept with it.
        EXPECT_EQ(QMMetaData::hashLockPassword(qs(password)), hash) << password;
        hashes.push_back(hash);
    }
    // Compares each of the 19 hashes with those after it, 171 pairs in all, and names both
    // passwords when two are equal.
    for (size_t i = 0; i < hashes.size(); ++i)
        for (size_t j = i + 1; j < hashes.size(); ++j)
            EXPECT_NE(hashes[i], hashes[j]) << passwords[i] << " / " << passwords[j];
}

TEST(QMMetaDataLock, APasswordLockRefusesThousandsOfOtherPasswords)
{
    // Random passwords of 1 to 16 printable bytes: every one is a wrong password for the
    // lock, and no two of them share a lock value.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(1, 16);
    std::uniform_int_distribution<int> letter(32, 126);
    QMMetaData record;
    record.setLockedWithPassword(true, "the right one");
    std::set<std::string> passwords;
    std::set<uint64_t> hashes;
    uint64_t highest = 0;
    while (passwords.size() < 5000) {
        std::string password(static_cast<size_t>(length(random)), ' ');
        for (char& c : password)
            c = static_cast<char>(letter(random));
        // Skips the right password, which would open the lock, and repeats, which would make the
        // set of hashes smaller than the number of tries without any two passwords sharing a
        // value.
        if (password == "the right one" || !passwords.insert(password).second)
            continue;
        const uint64_t hash = QMMetaData::hashLockPassword(qs(password));
        hashes.insert(hash);
        highest = std::max(highest, hash);
        // The same record serves for all tries, because a refused password leaves it locked. If
        // one did open it, the ASSERT ends the test at once, as later tries would prove nothing.
        record.setLockedWithPassword(false, qs(password));
        ASSERT_TRUE(record.isLocked()) << "opened by " << password;
    }
    EXPECT_EQ(hashes.size(), passwords.size());
    // 2^62 is the middle of the range, so about half of 5000 evenly spread hashes should lie above
    // it. A hash that filled fewer bits would not get there.
    EXPECT_GT(highest, uint64_t{1} << 62); // values spread over the whole 63-bit range
}

TEST(QMMetaDataLock, StoredLockValuesStayTheSame)
{
    // Lock values live in files: a record locked by an earlier build must still open.
    // These were recorded once from this build; a change here locks users out.
    EXPECT_EQ(QMMetaData::hashLockPassword("velmora"), 0x0CBD1206EDCFF24Cull);
    // Holds a byte above 127 and a control byte. Where char is signed, 0xFF reads as -1, so this
    // value also pins down how such bytes enter the hash.
    EXPECT_EQ(QMMetaData::hashLockPassword(qs("\xFF\x01 pad")), 0x6A537602A680F72Eull);
}
