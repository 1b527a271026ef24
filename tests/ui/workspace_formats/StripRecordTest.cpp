// The strip record 'rndr': bytes written out by hand read and written, round trips with the
// editor's layout and the metadata, fixed-width children that are too short, and what a
// strip takes out of patch bytes (the patch file's version gate and the display mode).
#include <gtest/gtest.h>

#include "HandChunks.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/workspace/QMStripRecord.h"

using namespace quillmere;
using namespace handchunks;
namespace Record = QMStripRecordFile;

namespace {

// The id is stored with its least significant byte first: these eight bytes, read as one 64-bit
// number, are 0x0102030405060708, the value the first test expects.
const Bytes kPartId = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

// Builds the record from hand-written chunks instead of the writer under test, so a mistake shared
// by reader and writer cannot cancel itself out. The order of the children matters, because the
// first test compares the writer's output with these bytes. 'thum' sits inside 'pane', not
// directly under the root.
Bytes handRecord(const Bytes& id, const Bytes& thum, const Bytes& actv = int32s({1}))
{
    return chunk("rndr", {},
                 {chunk("name", text("Bass")), chunk("actv", actv), chunk("id  ", id),
                  chunk("pane", {}, {chunk("thum", thum)})});
}

// Recognisable values for reads that must fail: a default record could not show whether the reader
// had left its output alone or reset it.
QMStripRecord sentinel()
{
    QMStripRecord record;
    record.name = "untouched";
    record.partId = 77;
    record.hasPartId = true;
    return record;
}

// Two chunk trees are compared by their packed bytes, since after a round trip the pointers refer
// to different objects.
Bytes packedOf(const QMSmartPtr<QMRiffPacker>& chunk)
{
    return QMPatchFile::pack(chunk, false);
}

} // namespace

TEST(StripRecord, ReadsAndWritesTheBytesOfTheFormat)
{
    const Bytes bytes = handRecord(kPartId, int32s({2}));
    QMStripRecord record;
    ASSERT_EQ(Record::readBytes(bytes.data(), bytes.size(), false, record), Record::Status::ok);
    EXPECT_EQ(record.name, "Bass");
    EXPECT_TRUE(record.hasActive);
    EXPECT_EQ(record.active, 1);
    ASSERT_TRUE(record.hasPartId);
    EXPECT_EQ(record.partId, 0x0102030405060708u);
    ASSERT_TRUE(record.hasDisplayMode);
    EXPECT_EQ(record.displayMode, 2);
    // Children that are not in the bytes leave null pointers, not empty chunks.
    EXPECT_FALSE(record.layout);
    EXPECT_FALSE(record.metadata);
    EXPECT_TRUE(Record::belongsTo(record, 0x0102030405060708u));
    EXPECT_FALSE(Record::belongsTo(record, 0x0102030405060709u));

    // Written back: the same bytes.
    EXPECT_EQ(Record::pack(record, false), bytes);
}

TEST(StripRecord, RoundTripsLayoutMetadataAndNames)
{
    QMStripRecord record;
    record.name = "Gl\xC3\xA4ser \xE2\x99\xAA"; // UTF-8 both ways
    // With every bit set, the id changes if any step of the round trip narrows it to 32 bits.
    record.partId = 0xFFFFFFFFFFFFFFFFull;
    record.hasPartId = true;
    record.layout = QMPatchFile::makeLayoutChunk(1.5, 10.0, -20.0, 30.0);
    record.metadata = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(Record::kMetadataChunkId, "abc", 3));
    // A negative mode shows that the value is stored and read as a signed number.
    record.displayMode = -7;
    record.hasDisplayMode = true;

    const Bytes bytes = Record::pack(record, true);
    QMStripRecord read;
    ASSERT_EQ(Record::readBytes(bytes.data(), bytes.size(), true, read), Record::Status::ok);
    EXPECT_EQ(read.name, record.name);
    EXPECT_EQ(read.partId, record.partId);
    EXPECT_EQ(read.displayMode, -7);
    ASSERT_TRUE(read.layout && read.metadata);
    EXPECT_EQ(packedOf(read.layout), packedOf(record.layout));
    EXPECT_EQ(packedOf(read.metadata), packedOf(record.metadata));
    // Packing the record just read also catches a field that the reader loses and that no
    // comparison above names.
    EXPECT_EQ(Record::pack(read, true), bytes);

    // The children come in the order of the format.
    const QMSmartPtr<QMRiffPacker> tree = Record::build(record);
    // The test never sets the active state, yet its chunk is among the six expected: the writer
    // stores it regardless.
    const int32_t order[] = {Record::kNameChunkId,   Record::kActiveChunkId, Record::kPartIdChunkId,
                             Record::kLayoutChunkId, Record::kPaneChunkId,   Record::kMetadataChunkId};
    ASSERT_EQ(tree->getChildCount(), 6);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(tree->getChild(i)->getChunkId(), order[i]) << i;

    // An empty name is stored, and read, as "No name available"; so is a record without one.
    QMStripRecord unnamed;
    // The variable 'read' still holds the id, layout and mode of the round trip above, so the
    // checks below also show that a successful read clears what an earlier one left.
    const Bytes noName = Record::pack(unnamed, false);
    ASSERT_EQ(Record::readBytes(noName.data(), noName.size(), false, read), Record::Status::ok);
    EXPECT_EQ(read.name, "No name available");
    EXPECT_FALSE(read.hasPartId);
    EXPECT_FALSE(Record::belongsTo(read, 0));
    const Bytes bare = chunk("rndr", {}, {chunk("id  ", kPartId)});
    ASSERT_EQ(Record::readBytes(bare.data(), bare.size(), false, read), Record::Status::ok);
    EXPECT_EQ(read.name, "No name available");
    // The fallback name reads the same as a stored one; hasName is what tells them apart.
    EXPECT_FALSE(read.hasName);
    EXPECT_FALSE(read.hasDisplayMode);
}

// Damage in one fixed-width child costs only that child: the status is 'damaged', but the name and
// the other fields are still filled in. That differs from notARecord, where the output stays as it
// was.
TEST(StripRecord, ShortFixedWidthChildrenAreCheckedBeforeTheyAreRead)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool hasPartId;
        bool hasDisplayMode;
        bool hasActive;
    };
    // The three flags after the bytes are hasPartId, hasDisplayMode and hasActive. An id needs 8
    // bytes, a 'thum' or 'actv' 4, so 7, 3 and 2 bytes are each too short.
    const Case cases[] = {
        {"'id  ' of 7 bytes", handRecord(Bytes(kPartId.begin(), kPartId.end() - 1), int32s({1})), false, true, true},
        {"empty 'id  '", handRecord({}, int32s({1})), false, true, true},
        {"'thum' of 3 bytes", handRecord(kPartId, {1, 0, 0}), true, false, true},
        {"'actv' of 2 bytes", handRecord(kPartId, int32s({1}), {1, 0}), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMStripRecord record;
        EXPECT_EQ(Record::readBytes(c.bytes.data(), c.bytes.size(), false, record), Record::Status::damaged);
        EXPECT_EQ(record.hasPartId, c.hasPartId);
        EXPECT_EQ(record.hasDisplayMode, c.hasDisplayMode);
        EXPECT_EQ(record.hasActive, c.hasActive);
        EXPECT_EQ(record.name, "Bass");
        // A record with a short id belongs to no part, not even to part 0.
        if (!c.hasPartId) {
            EXPECT_FALSE(Record::belongsTo(record, 0));
        }
    }
    // A 'pane' without 'thum' is no damage: there is simply no display mode.
    const Bytes noThum = chunk("rndr", {}, {chunk("id  ", kPartId), chunk("pane", {})});
    QMStripRecord record;
    EXPECT_EQ(Record::readBytes(noThum.data(), noThum.size(), false, record), Record::Status::ok);
    EXPECT_FALSE(record.hasDisplayMode);
}

TEST(StripRecord, WhatIsNoRecordLeavesTheRecordAlone)
{
    const Bytes good = handRecord(kPartId, int32s({1}));
    Bytes badChecksum = withChecksum(good);
    // One flipped bit is enough for the whole record to be refused.
    badChecksum[30] ^= 0x01;
    const Bytes cases[] = {
        {},
        Bytes(good.begin(), good.begin() + 20),
        Bytes(good.begin(), good.end() - 1),
        chunk("rndx", {}, {chunk("id  ", kPartId)}),
        badChecksum,
    };
    for (const Bytes& bytes : cases) {
        // A new sentinel for each case, so that a change made by one case cannot carry over into
        // the next.
        QMStripRecord record = sentinel();
        EXPECT_EQ(Record::readBytes(bytes.data(), bytes.size(), true, record), Record::Status::notARecord);
        EXPECT_EQ(record.name, "untouched");
        EXPECT_EQ(record.partId, 77u);
    }
}

TEST(StripRecord, PatchBytesGoThroughTheVersionGateAndGiveTheDisplayMode)
{
    const Bytes data = chunk("data", text("patch bytes"));
    // Takes the version as raw bytes so that a case can also pass one of the wrong length. The
    // patch itself is the 'data' chunk in 'mpat'; the display mode lies beside it, in a 'pane'
    // under the root.
    auto patchWithVersion = [&](const Bytes& version) {
        return withChecksum(chunk("RIFF", {},
                                  {chunk("ver ", version), chunk("mpat", {}, {data}),
                                   chunk("pane", {}, {chunk("thum", int32s({1}))})}));
    };
    struct Case {
        const char* name;
        Bytes bytes;
        QMPatchFile::Status expected;
    };
    const Bytes written = patchWithVersion(int32s({1, 4, 0, 0}));
    Bytes damaged = written;
    damaged[40] ^= 0x10;
    // The gate lies above 1.0.0 and no higher than 1.0.10. A missing 'ver ' is let through, while
    // one of 8 instead of 16 bytes counts as too old. 31 bytes are refused for their length,
    // before the question of a valid tree comes up.
    const Case cases[] = {
        {"1.4.0", written, QMPatchFile::Status::ok},
        {"1.1.0", patchWithVersion(int32s({1, 1, 0, 0})), QMPatchFile::Status::ok},
        {"1.0.10", patchWithVersion(int32s({1, 0, 10, 0})), QMPatchFile::Status::ok},
        {"1.0.0", patchWithVersion(int32s({1, 0, 0, 0})), QMPatchFile::Status::tooOld},
        {"'ver ' of 8 bytes", patchWithVersion(int32s({1, 4})), QMPatchFile::Status::tooOld},
        {"no 'ver '",
         withChecksum(chunk("RIFF", {}, {chunk("mpat", {}, {data}), chunk("pane", {}, {chunk("thum", int32s({1}))})})),
         QMPatchFile::Status::ok},
        {"31 bytes", Bytes(written.begin(), written.begin() + 31), QMPatchFile::Status::tooShort},
        {"damaged", damaged, QMPatchFile::Status::notATree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record::StripPatch patch;
        EXPECT_EQ(Record::readPatchForStrip(c.bytes.data(), c.bytes.size(), true, patch), c.expected);
        if (c.expected == QMPatchFile::Status::ok) {
            // The length is that of the text "patch bytes": the chunk's content without its
            // header.
            ASSERT_EQ(patch.parts.patchLength(), 11);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(patch.parts.patchBytes()), 11), "patch bytes");
            EXPECT_TRUE(patch.hasDisplayMode);
            EXPECT_EQ(patch.displayMode, 1);
        } else {
            EXPECT_FALSE(patch.hasDisplayMode);
        }
    }
    EXPECT_STREQ(QMPatchFile::messageFor(QMPatchFile::Status::tooShort), "Error:  Invalid or corrupt patch.");

    // Only a 'pane' that is a direct child of the root counts, and only a whole 'thum'.
    const Bytes nested = withChecksum(
        chunk("RIFF", {}, {chunk("mpat", {}, {data, chunk("pane", {}, {chunk("thum", int32s({1}))})})}));
    const Bytes shortThum =
        withChecksum(chunk("RIFF", {}, {chunk("mpat", {}, {data}), chunk("pane", {}, {chunk("thum", {1, 0})})}));
    for (const Bytes& bytes : {nested, shortThum}) {
        Record::StripPatch patch;
        // Without a usable display mode the patch still loads. A strip record with a short 'thum'
        // is reported as damaged; a patch is not.
        EXPECT_EQ(Record::readPatchForStrip(bytes.data(), bytes.size(), true, patch), QMPatchFile::Status::ok);
        EXPECT_FALSE(patch.hasDisplayMode);
    }
}
