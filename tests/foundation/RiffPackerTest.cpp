// Chunk container: byte layout, checksum, both readers, tree queries and
// the parser's behaviour on damaged and hostile buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/QMByteOrder.h"
#include "foundation/QMRiffPacker.h"
#include "support/TestSupport.h"

using quillmere::appendLE;
using quillmere::computeRiffChecksum;
using quillmere::qmFourCC;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::writeLE;
using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;

namespace {

// ---- helpers ---------------------------------------------------------------------------

Chunk makeChunk(const char (&id)[5]) { return Chunk(new QMRiffPacker(qmFourCC(id))); }

// The array reference of size 5 makes the compiler insist on four characters plus the terminator,
// which is why short ids are padded, as in "sub ". The chunk copies the data, so a temporary Bytes
// may be passed.
Chunk makeChunk(const char (&id)[5], const Bytes& data)
{
    return Chunk(new QMRiffPacker(qmFourCC(id), data.data(), static_cast<int32_t>(data.size())));
}

// writeToBuffer is given no length, so the buffer must have exactly the size getPackedSize
// reports. The fill is not zero, so that a byte the writer leaves out shows up in a comparison.
Bytes pack(const QMRiffPacker& chunk, bool withChecksum, uint8_t fill = 0xA5)
{
    Bytes out(static_cast<size_t>(chunk.getPackedSize()), fill);
    EXPECT_TRUE(chunk.writeToBuffer(out.data(), withChecksum));
    return out;
}

// Returned straight from the constructor. Going through a copy would lose the result of the parse,
// because a copy of an invalid chunk is valid.
QMRiffPacker parse(const Bytes& bytes, bool verify)
{
    return QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), verify);
}

void putBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// Overwrites four bytes in place, so the offset must leave at least four bytes before the end.
void set32(Bytes& out, size_t offset, uint32_t value) { writeLE<uint32_t>(out.data() + offset, value); }

// A chunk without data has a null pointer; turning that into an empty vector lets such chunks be
// compared like any other.
Bytes dataOf(const QMRiffPacker& chunk)
{
    const uint8_t* data = chunk.getData();
    return data == nullptr ? Bytes{} : Bytes(data, data + chunk.getDataSize());
}

// Same ids, data and children (recursively, in order).
void expectSameTree(const QMRiffPacker& expected, const QMRiffPacker& actual, const std::string& path = "root")
{
    // Names the failing node by child positions, for example root/1/2 for the third child of the
    // second child.
    SCOPED_TRACE(path);
    EXPECT_EQ(expected.getChunkId(), actual.getChunkId());
    EXPECT_EQ(dataOf(expected), dataOf(actual));
    // Fatal, since the loop below uses the same index on both trees. It leaves only this call; the
    // levels above go on comparing.
    ASSERT_EQ(expected.getChildCount(), actual.getChildCount());
    for (int i = 0; i < expected.getChildCount(); ++i)
        expectSameTree(*expected.getChild(i), *actual.getChild(i), path + "/" + std::to_string(i));
}

// Stricter than being invalid: the id is back to 0 and nothing that was read remains. The
// older-form reader does not promise this, as it can keep the id and the children read before a
// failure.
void expectEmptyInvalid(const QMRiffPacker& chunk)
{
    EXPECT_FALSE(chunk.isValid());
    EXPECT_EQ(0, chunk.getChunkId());
    EXPECT_EQ(0, chunk.getChildCount());
    EXPECT_EQ(0, chunk.getDataSize());
    EXPECT_EQ(nullptr, chunk.getData());
}

// A three-level tree with data at every level, repeated ids and an empty leaf:
//   RIFF [data 4]
//     ver  [1,4,0,0]
//     sect [data 3]
//       item [data 5]
//       item (empty)
//       sub
//         deep [data 2]
//     sect (empty)
Chunk makeSampleTree()
{
    Chunk root = makeChunk("RIFF", {0xDE, 0xAD, 0xBE, 0xEF});
    const int32_t version[4] = {1, 4, 0, 0};
    root->addChild(Chunk(new QMRiffPacker(QMRiffPacker::kVersionChunkId, version, sizeof version)));
    Chunk section = makeChunk("sect", {7, 8, 9});
    section->addChild(makeChunk("item", {1, 2, 3, 4, 5}));
    section->addChild(makeChunk("item"));
    Chunk sub = makeChunk("sub ");
    sub->addChild(makeChunk("deep", {0x80, 0x7F}));
    section->addChild(sub);
    root->addChild(section);
    root->addChild(makeChunk("sect"));
    return root;
}

// A chain of `levels` chunks, each the only child of the one above.
Chunk makeChain(int levels)
{
    // The top counts as a level, so makeChain(1) is a single chunk.
    Chunk top = makeChunk("lvl0", {0x42});
    Chunk current = top;
    for (int i = 1; i < levels; ++i) {
        // The data byte differs between neighbouring levels, so a comparison would notice levels
        // that were swapped or lost.
        Chunk next = makeChunk("lvlN", {static_cast<uint8_t>(i)});
        current->addChild(next);
        // The parent now holds a reference to the new chunk, so moving this pointer on does not
        // release it.
        current = next;
    }
    return top;
}

// A little-endian older-form chunk, written by hand:
//   id, size, [checksum when verified], count, children, data.
Bytes legacyChunk(const char (&id)[5], const std::vector<Bytes>& kids, const Bytes& data, bool withVerification)
{
    // The children arrive already packed and are joined unchanged. The tests build them without a
    // verification word, even under a verified parent.
    Bytes body;
    for (const Bytes& kid : kids)
        putBytes(body, kid);
    putBytes(body, data);
    // The size counts id, size, count, children and data, but not the checksum word, so a verified
    // chunk is four bytes longer than its size says: size 43 takes 47 bytes.
    const uint32_t size = static_cast<uint32_t>(12 + body.size());
    Bytes out;
    appendLE<uint32_t>(out, static_cast<uint32_t>(qmFourCC(id)));
    appendLE<uint32_t>(out, size);
    if (!withVerification) {
        appendLE<uint32_t>(out, static_cast<uint32_t>(kids.size()));
        putBytes(out, body);
        return out;
    }
    // The verified variant: the checksum covers size - 12 bytes from offset 12 (count,
    // children and all but the last four data bytes); the data run to size + 4.
    Bytes covered;
    appendLE<uint32_t>(covered, static_cast<uint32_t>(kids.size()));
    putBytes(covered, body);
    // covered holds size - 8 bytes, the count word and the body, so a length of size - 12 leaves
    // its last four out.
    appendLE<uint32_t>(out, computeRiffChecksum(covered.data(), size - 12));
    putBytes(out, covered);
    return out;
}

// ---- ids, class ------------------------------------------------------------------------

TEST(RiffPacker, FourCharacterIdsPutTheFirstCharacterInTheTopByte)
{
    EXPECT_EQ(0x64626C6B, qmFourCC("dblk"));
    EXPECT_EQ(0x73747220, qmFourCC("str "));
    EXPECT_EQ(qmFourCC("RIFF"), QMRiffPacker::getRootChunkId());
    // Written in little-endian order the magic appears in the buffer as F, R, M, Q, and ids are
    // reversed in the same way.
    EXPECT_EQ(qmFourCC("QMRF"), QMRiffPacker::kMagic);
}

TEST(RiffPacker, ClassNameTypeIdAndCast)
{
    Chunk chunk = makeChunk("dblk");
    EXPECT_STREQ("QMRiffPacker", chunk->getClassName());
    EXPECT_TRUE(chunk->isKindOf("QMRiffPacker"));
    // The answer is false although a chunk can be held through a QMObject pointer, as done below.
    EXPECT_FALSE(chunk->isKindOf("QMObject"));
    EXPECT_EQ(0xC0000E, chunk->getTypeId());
    chunk->setActive(true);
    // Switching a chunk on has no effect; it keeps reporting inactive.
    EXPECT_FALSE(chunk->isActive());

    QMSmartPtr<quillmere::QMObject> asObject(chunk);
    Chunk back = Chunk::castFrom(asObject);
    EXPECT_EQ(chunk.get(), back.get());
    // chunk, asObject and back share one count, so the cast adds an owner instead of making a
    // second object.
    EXPECT_EQ(3, chunk.useCount());
}

// ---- checksum --------------------------------------------------------------------------

struct ChecksumCase {
    const char* name;
    Bytes bytes;
    uint32_t expected;
};

TEST(RiffPacker, ChecksumExamples)
{
    // For "abc" the terms are 97 * 1 + 0, 98 * 2 + 1 and 99 * 4 + 2, that is 97 + 197 + 398 = 692.
    // A byte of 0xFF counts as -1, which is 4294967295 in 32 bits and leaves 31 when divided by
    // 0x7FFFFFF.
    const ChecksumCase cases[] = {
        {"abc", {'a', 'b', 'c'}, 692},
        {"single 0xFF", {0xFF}, 31},
        {"empty", {}, 0},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, computeRiffChecksum(c.bytes.data(), c.bytes.size()));
    }
    EXPECT_EQ(0u, computeRiffChecksum(nullptr, 0));
}

// The rule written out plainly in 64-bit arithmetic, over a range longer than 32767 bytes
// so that the position term wraps and every shift and sign occurs.
TEST(RiffPacker, ChecksumMatchesThePlainRuleOnLongInput)
{
    std::mt19937 random(1234);
    // More than twice 32767, so the position term starts again from 0 two times.
    Bytes bytes(70000);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    uint64_t h = 0;
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        // Bytes are taken as signed, so values from 0x80 upwards lower the sum.
        const int64_t value = static_cast<int8_t>(bytes[i]);
        const uint64_t term = static_cast<uint64_t>(value * (int64_t{1} << (i & 7))) + i % 32767;
        // The cut to 32 bits has to come before the remainder. For a sum of -1 it gives 0xFFFFFFFF
        // and then 31; taking the remainder of the 64-bit value would give 1023.
        h = ((h + term) & 0xFFFFFFFFu) % 0x7FFFFFFu;
    }
    EXPECT_EQ(static_cast<uint32_t>(h), computeRiffChecksum(bytes.data(), bytes.size()));
}

// ---- construction ----------------------------------------------------------------------

TEST(RiffPacker, ConstructorsCopyOrAllocateTheData)
{
    QMRiffPacker empty(qmFourCC("none"));
    EXPECT_TRUE(empty.isValid());
    EXPECT_EQ(nullptr, empty.getData());
    EXPECT_EQ(0, empty.getDataSize());

    uint8_t source[3] = {1, 2, 3};
    QMRiffPacker copied(qmFourCC("copy"), source, 3);
    // Changing the source after construction shows that the chunk has its own copy.
    source[0] = 99;
    EXPECT_EQ((Bytes{1, 2, 3}), dataOf(copied));

    // Length 0 means no data at all, even with a usable source pointer: the pointer stays null.
    QMRiffPacker noCopy(qmFourCC("zero"), source, 0);
    EXPECT_EQ(nullptr, noCopy.getData());
    EXPECT_EQ(0, noCopy.getDataSize());

    // With a length and no source, the chunk allocates that many zero bytes.
    QMRiffPacker zeros(qmFourCC("zero"), 6);
    EXPECT_EQ(Bytes(6, 0), dataOf(zeros));
    QMRiffPacker noZeros(qmFourCC("zero"), 0);
    EXPECT_EQ(nullptr, noZeros.getData());
    // The smallest packed chunk: a 24-byte header and the 4-byte checksum slot.
    EXPECT_EQ(28, noZeros.getPackedSize());

    QMRiffPacker renamed(qmFourCC("pict"));
    renamed.setChunkId(qmFourCC("PICT"));
    EXPECT_EQ(qmFourCC("PICT"), renamed.getChunkId());
}

// ---- golden bytes ----------------------------------------------------------------------

struct GoldenCase {
    const char* name;
    // A function rather than a finished chunk, so that each case builds its tree only when it
    // runs.
    std::function<Chunk()> build;
    bool withChecksum;
    Bytes expected;
};

TEST(RiffPacker, PacksToGoldenBytes)
{
    // Byte 7 is the checksum flag, the id is at 8, the total size at 12, the data length at 16 and
    // the child count at 20. The last four bytes are the checksum slot. The total is 28 plus data
    // and children: 28 + 16 = 44 for the version chunk, 28 + 33 = 61 for the root. The checksum
    // runs over everything before the slot; for the empty chunk it is 3701, or 0x0E75, stored low
    // byte first.
    const GoldenCase cases[] = {
        {"empty chunk without checksum", [] { return makeChunk("dblk"); }, false,
         {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'k', 'l', 'b', 'd', 28, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty chunk with checksum", [] { return makeChunk("dblk"); }, true,
         {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x01, 'k', 'l', 'b', 'd', 28, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0x75, 0x0E, 0, 0}},
        {"version chunk",
         [] {
             const int32_t version[4] = {1, 4, 0, 0};
             return Chunk(new QMRiffPacker(qmFourCC("ver "), version, sizeof version));
         },
         true,
         {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x01, ' ', 'r', 'e', 'v', 44, 0, 0, 0,
          16, 0, 0, 0, 0, 0, 0, 0,
          1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0x1B, 0x12, 0, 0}},
        {"root with one child of five bytes",
         [] {
             Chunk root = makeChunk("RIFF");
             root->addChild(makeChunk("abcd", {1, 2, 3, 4, 5}));
             return root;
         },
         true,
         {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x01, 'F', 'F', 'I', 'R', 61, 0, 0, 0,
          0, 0, 0, 0, 1, 0, 0, 0,
          // the child: flag 0 and a zero-filled checksum slot
          'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'd', 'c', 'b', 'a', 33, 0, 0, 0,
          5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0,
          0xDE, 0x21, 0, 0}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Chunk chunk = c.build();
        EXPECT_EQ(static_cast<int64_t>(c.expected.size()), chunk->getPackedSize());
        // pack fills its buffer with 0xA5 beforehand, so the zeros in the expected bytes, unused
        // slots included, must really have been written.
        EXPECT_EQ(c.expected, pack(*chunk, c.withChecksum));
        // The golden bytes read back, with verification whenever they carry a checksum.
        QMRiffPacker back = parse(c.expected, c.withChecksum);
        EXPECT_TRUE(back.isValid());
        expectSameTree(*chunk, back);
    }
}

TEST(RiffPacker, PackedAndLegacySizes)
{
    Chunk root = makeChunk("RIFF");
    root->addChild(makeChunk("abcd", {1, 2, 3, 4, 5}));
    EXPECT_EQ(61, root->getPackedSize());
    // The older form needs 12 bytes for each chunk and has no slot: 12 for the root, 12 + 5 for
    // the child.
    EXPECT_EQ(12 + 12 + 5, root->getLegacyPackedSize());
    EXPECT_EQ(28, makeChunk("none")->getPackedSize());
    EXPECT_EQ(12, makeChunk("none")->getLegacyPackedSize());

    Chunk tree = makeSampleTree();
    EXPECT_EQ(static_cast<int64_t>(pack(*tree, true).size()), tree->getPackedSize());
}

// ---- round trip ------------------------------------------------------------------------

TEST(RiffPacker, WriteThenParseRoundTrips)
{
    Chunk tree = makeSampleTree();
    struct Case {
        bool withChecksum;
        bool verify;
        bool valid;
    };
    // Writing a checksum and verifying it are separate choices, so all four combinations are
    // listed.
    const Case cases[] = {
        {true, true, true},
        {true, false, true},
        {false, false, true},
        {false, true, false}, // a zero slot is not the checksum of this tree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "written with checksum " << c.withChecksum << ", verified " << c.verify);
        const Bytes bytes = pack(*tree, c.withChecksum);
        QMRiffPacker back = parse(bytes, c.verify);
        ASSERT_EQ(c.valid, back.isValid());
        if (!c.valid)
            continue;
        expectSameTree(*tree, back);
        // Packing the parsed tree again must give the same bytes, which also covers header fields
        // that expectSameTree does not look at.
        EXPECT_EQ(bytes, pack(back, c.withChecksum));
    }
}

TEST(RiffPacker, ParsedBytesAreCopied)
{
    Bytes bytes = pack(*makeSampleTree(), true);
    QMRiffPacker back = parse(bytes, true);
    // Wipes the buffer after parsing; a chunk still pointing into it would now read zeros.
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    expectSameTree(*makeSampleTree(), back);
}

TEST(RiffPacker, VerificationCatchesAnyChangeBeforeTheRootSlot)
{
    const Bytes bytes = pack(*makeSampleTree(), true);
    // Stops before the last four bytes, the root's own slot, which BadRootChecksumIsRejected
    // covers.
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        // The lowest and the highest bit; the highest also changes the sign with which the byte
        // enters the checksum. A flip in the first four bytes destroys the magic and sends the
        // buffer to the older-form reader, which has to refuse it as well.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            Bytes damaged = bytes;
            damaged[i] ^= flip;
            EXPECT_FALSE(parse(damaged, true).isValid()) << "byte " << i << " flipped by " << int(flip);
        }
    }
}

TEST(RiffPacker, ChildSlotsAndFlagsAreIgnoredWithoutVerification)
{
    Chunk root = makeChunk("RIFF");
    root->addChild(makeChunk("abcd", {1, 2, 3, 4, 5}));
    Bytes bytes = pack(*root, true);
    // The child's checksum slot is bytes 53..56; its flag byte is 31.
    bytes[53] = 0x77;
    // The child begins after the root's 24 header bytes: its flag is at 24 + 7 = 31, and its slot
    // at 24 + 24 + 5 = 53.
    bytes[31] = 1;
    EXPECT_TRUE(parse(bytes, false).isValid());
    EXPECT_FALSE(parse(bytes, true).isValid()); // noticed only through the root's checksum

    Bytes rootSlot = pack(*root, true);
    // The last of the 61 bytes, inside the root's slot, so the tree itself is undamaged and only
    // the stored checksum is wrong.
    rootSlot[60] ^= 0x01;
    EXPECT_TRUE(parse(rootSlot, false).isValid());
    EXPECT_FALSE(parse(rootSlot, true).isValid());

    // The flag byte is not consulted: a buffer written without checksum but with flag 1
    // reads fine unverified.
    Bytes flagged = pack(*root, false);
    flagged[7] = 1;
    EXPECT_TRUE(parse(flagged, false).isValid());
}

// ---- older form ------------------------------------------------------------------------

TEST(RiffPacker, ReadsTheOlderForm)
{
    // Only 12 + 3 = 15 bytes. As a child it is readable because more bytes follow it, whereas a
    // whole buffer of 15 bytes is refused.
    const Bytes kid1 = legacyChunk("abcd", {}, {1, 2, 3}, false);
    const Bytes kid2 = legacyChunk("efgh", {}, {}, false);
    const Bytes parentData = {9, 8, 7, 6};
    for (bool verified : {false, true}) {
        SCOPED_TRACE(verified ? "with verification word" : "without verification word");
        const Bytes bytes = legacyChunk("RIFF", {kid1, kid2}, parentData, verified);
        EXPECT_EQ(verified ? 47u : 43u, bytes.size());
        QMRiffPacker back = parse(bytes, verified);
        ASSERT_TRUE(back.isValid());
        EXPECT_EQ(qmFourCC("RIFF"), back.getChunkId());
        ASSERT_EQ(2, back.getChildCount());
        EXPECT_EQ(qmFourCC("abcd"), back.getChild(0)->getChunkId());
        EXPECT_EQ((Bytes{1, 2, 3}), dataOf(*back.getChild(0)));
        EXPECT_EQ(qmFourCC("efgh"), back.getChild(1)->getChunkId());
        EXPECT_EQ(0, back.getChild(1)->getDataSize());
        EXPECT_EQ(parentData, dataOf(back));
        EXPECT_EQ(12 + 15 + 12 + 4, back.getLegacyPackedSize());

        // Rewritten, it comes out in the current form.
        const Bytes current = pack(back, true);
        EXPECT_EQ('F', current[0]);
        expectSameTree(back, parse(current, true));

        if (verified) {
            // The verified variant's data run to size + 4: one byte short fails.
            Bytes cut(bytes.begin(), bytes.end() - 1);
            EXPECT_FALSE(parse(cut, true).isValid());
        }
    }
}

TEST(RiffPacker, OlderFormWithNestedChildren)
{
    const Bytes leaf = legacyChunk("leaf", {}, {5, 6}, false);
    const Bytes middle = legacyChunk("midl", {leaf}, {4}, false);
    // The leaf takes 14 bytes and the middle chunk 12 + 14 + 1 = 27. The root's own data start
    // after those 27 bytes, so a wrong child length would show up as wrong parent data.
    const Bytes bytes = legacyChunk("RIFF", {middle}, {1, 2, 3, 4}, false);
    QMRiffPacker back = parse(bytes, false);
    ASSERT_TRUE(back.isValid());
    Chunk mid = back.findChild(qmFourCC("midl"));
    ASSERT_TRUE(mid);
    EXPECT_EQ((Bytes{4}), dataOf(*mid));
    ASSERT_TRUE(mid->findChild(qmFourCC("leaf")));
    EXPECT_EQ((Bytes{5, 6}), dataOf(*mid->findChild(qmFourCC("leaf"))));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), dataOf(back));
}

TEST(RiffPacker, OlderFormFailures)
{
    const Bytes good = legacyChunk("RIFF", {legacyChunk("abcd", {}, {1, 2, 3, 4}, false)}, {9, 9, 9, 9}, true);
    // Makes sure the undamaged bytes are accepted, so that each failure below comes from its
    // damage.
    ASSERT_TRUE(parse(good, true).isValid());

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool verify;
        bool idReset; // the size and checksum tests reset the id to 0
    };
    // The same offset means different fields in the two variants: byte 8 begins the checksum in a
    // verified buffer and the child count in an unverified one. The first count row uses 10
    // because 10 * 4 = 40 equals the size, and the limit is strict.
    const Case cases[] = {
        {"bad checksum", [](Bytes& b) { b[8] ^= 0x01; }, true, true},
        {"covered byte changed", [](Bytes& b) { b[20] ^= 0x10; }, true, true},
        {"size beyond the buffer", [](Bytes& b) { set32(b, 4, static_cast<uint32_t>(b.size() + 1)); }, true, true},
        {"size with the top bit set", [](Bytes& b) { set32(b, 4, 0x80000010u); }, false, true},
        {"count times 4 not below size", [](Bytes& b) { set32(b, 8, 10); }, false, false},
        // 0x40000000 * 4 wraps to 0 in 32 bits; counted in 64 bits it is far too many.
        {"count that wraps when multiplied", [](Bytes& b) { set32(b, 8, 0x40000000u); }, false, false},
        // 3 * 4 < 40, but three children need 36 bytes beyond the 12-byte header.
        {"more children than fit", [](Bytes& b) { set32(b, 8, 3); }, false, false},
        {"unverified size below the header", [](Bytes& b) { set32(b, 4, 8); set32(b, 8, 0); }, false, false},
        {"verified size below the header", [](Bytes& b) { set32(b, 4, 8); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh buffer, so no damage carries over to the next.
        Bytes bytes = c.verify ? good : legacyChunk("RIFF", {}, Bytes(28, 3), false); // unverified: size 40
        c.damage(bytes);
        QMRiffPacker back = parse(bytes, c.verify);
        EXPECT_FALSE(back.isValid());
        // A failure found in the size or checksum tests clears the id; one found later leaves the
        // id that was read.
        EXPECT_EQ(c.idReset ? 0 : qmFourCC("RIFF"), back.getChunkId());
        EXPECT_EQ(0, back.getDataSize());
    }
}

TEST(RiffPacker, OlderFormKeepsChildrenReadBeforeABadOne)
{
    const Bytes kid = legacyChunk("abcd", {}, {1, 2}, false);
    Bytes bad = legacyChunk("bad!", {}, {}, false);
    // The field still passes as a positive 32-bit number, so it must be compared with the bytes
    // left in the buffer.
    set32(bad, 4, 0x7FFFFFFF); // larger than what remains
    const Bytes bytes = legacyChunk("RIFF", {kid, bad}, {0, 0, 0, 0}, false);
    QMRiffPacker back = parse(bytes, false);
    EXPECT_FALSE(back.isValid());
    EXPECT_EQ(qmFourCC("RIFF"), back.getChunkId());
    // The good first child stays and the bad one is not added, so callers have to check isValid
    // rather than the child count.
    ASSERT_EQ(1, back.getChildCount());
    EXPECT_EQ(qmFourCC("abcd"), back.getChild(0)->getChunkId());
}

// Three valid 12-byte children declared inside a size of 40: the third one overruns the
// size after it was read, and all three stay in place in the invalid result.
TEST(RiffPacker, OlderFormKeepsChildrenReadBeforeTheSizeOverrun)
{
    Bytes bytes;
    appendLE<uint32_t>(bytes, static_cast<uint32_t>(qmFourCC("RIFF")));
    // The header and three children need 12 + 3 * 12 = 48 bytes. The second child ends at 36,
    // inside the size, and the third at 48, beyond it.
    appendLE<uint32_t>(bytes, 40);
    appendLE<uint32_t>(bytes, 3);
    for (int32_t id : {qmFourCC("kid1"), qmFourCC("kid2"), qmFourCC("kid3")}) {
        appendLE<uint32_t>(bytes, static_cast<uint32_t>(id));
        appendLE<uint32_t>(bytes, 12);
        appendLE<uint32_t>(bytes, 0);
    }
    appendLE<uint32_t>(bytes, 0); // lets the last child see the 16 bytes every parse needs
    QMRiffPacker back = parse(bytes, false);
    EXPECT_FALSE(back.isValid());
    EXPECT_EQ(qmFourCC("RIFF"), back.getChunkId());
    ASSERT_EQ(3, back.getChildCount());
    EXPECT_EQ(qmFourCC("kid3"), back.getChild(2)->getChunkId());
}

// ---- choosing the form, short and damaged buffers -----------------------------------------

TEST(RiffPacker, BufferShorterThanSixteenBytesIsInvalid)
{
    const Bytes current = pack(*makeChunk("dblk"), false);
    // A complete chunk by its own size field of 12 + 3, yet still under the 16 bytes a parse
    // needs.
    const Bytes legacy = legacyChunk("dblk", {}, {1, 2, 3}, false); // exactly 15 bytes
    ASSERT_EQ(15u, legacy.size());
    for (const Bytes* source : {&current, &legacy}) {
        Bytes fifteen(source->begin(), source->begin() + 15);
        expectEmptyInvalid(parse(fifteen, false));
        expectEmptyInvalid(parse(fifteen, true));
    }
    // A null buffer with a positive length and a real buffer with a negative one must both be
    // refused before anything is read.
    expectEmptyInvalid(QMRiffPacker(nullptr, 100, false));
    expectEmptyInvalid(QMRiffPacker(current.data(), -1, false));
}

TEST(RiffPacker, SixteenBytesWithoutMagicAreReadInTheOlderForm)
{
    const Bytes bytes = legacyChunk("olds", {}, {0xA, 0xB, 0xC, 0xD}, false);
    ASSERT_EQ(16u, bytes.size());
    QMRiffPacker back = parse(bytes, false);
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(qmFourCC("olds"), back.getChunkId());
    EXPECT_EQ((Bytes{0xA, 0xB, 0xC, 0xD}), dataOf(back));

    // Sixteen bytes that begin with the magic go to the current reader, which needs 24.
    Bytes magic = pack(*makeChunk("dblk"), false);
    // Once the magic has chosen the current form, a failure there must not fall back to the older
    // reader.
    magic.resize(16);
    EXPECT_FALSE(parse(magic, false).isValid());
}

TEST(RiffPacker, TotalOneByteTooLargeEmptiesTheChunk)
{
    Chunk tree = makeSampleTree();
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified" : "unverified");
        Bytes bytes = pack(*tree, verify);
        const uint32_t total = static_cast<uint32_t>(bytes.size()) + 1;
        // The extra byte makes the buffer as long as the total claims. The parse therefore cannot
        // fail for lack of bytes, only because data, children and slot do not add up to the total.
        bytes.push_back(0);
        set32(bytes, 12, total);
        if (verify)
            set32(bytes, total - 4, computeRiffChecksum(bytes.data(), total - 4));
        expectEmptyInvalid(parse(bytes, verify));
    }
}

TEST(RiffPacker, BadRootChecksumIsRejected)
{
    Bytes bytes = pack(*makeSampleTree(), true);
    // Lies in the root's slot, so verification must fail while the plain parse succeeds.
    bytes[bytes.size() - 2] ^= 0x04;
    expectEmptyInvalid(parse(bytes, true));
    EXPECT_TRUE(parse(bytes, false).isValid());
}

// Header fields that would be absurd as signed or 32-bit numbers.
TEST(RiffPacker, HostileHeaderFieldsFailFast)
{
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // Offset 12 is the total, 16 the data length and 20 the child count. The count of 1 is
    // plausible by itself, but the data already take all the space between header and slot. A
    // total of 27 is one less than an empty chunk needs.
    const Case cases[] = {
        {"child count 0x7FFFFFFF", 20, 0x7FFFFFFFu},
        {"child count 0xFFFFFFFF", 20, 0xFFFFFFFFu},
        {"child count 1 while the data fill the chunk", 20, 1},
        {"total 0xFFFFFFFF", 12, 0xFFFFFFFFu},
        {"total 0x80000000", 12, 0x80000000u},
        {"total below 28", 12, 27},
        {"data length 0xFFFFFFFF", 16, 0xFFFFFFFFu},
        {"data length 0x80000000", 16, 0x80000000u},
    };
    // A large chunk, so that a parser trusting the count would have room to try.
    Chunk big = makeChunk("RIFF", Bytes(1 << 16, 0x11));
    const Bytes good = pack(*big, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        set32(bytes, c.offset, c.value);
        expectEmptyInvalid(parse(bytes, false));
    }
}

// ---- queries -----------------------------------------------------------------------------

TEST(RiffPacker, FindChildCountsAmongChildrenWithTheId)
{
    Chunk root = makeChunk("RIFF");
    root->addChild(makeChunk("item", {0}));
    root->addChild(makeChunk("othr"));
    root->addChild(makeChunk("item", {1}));
    root->addChild(makeChunk("item", {2}));

    EXPECT_EQ(3, root->countChildren(qmFourCC("item")));
    EXPECT_EQ(1, root->countChildren(qmFourCC("othr")));
    EXPECT_EQ(0, root->countChildren(qmFourCC("none")));

    struct Case {
        int32_t index;
        int expectedData; // -1: empty
    };
    // The index counts matching children only: index 1 is the third child of the root, because
    // "othr" is passed over. Past the last match, and for -1, the result is empty.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.index);
        Chunk hit = root->findChild(qmFourCC("item"), c.index);
        if (c.expectedData < 0) {
            EXPECT_FALSE(hit);
        } else {
            // Must be fatal, because the next line dereferences the pointer.
            ASSERT_TRUE(hit);
            EXPECT_EQ(c.expectedData, hit->getData()[0]);
        }
    }
    EXPECT_EQ(root->getChild(1).get(), root->findChild(qmFourCC("othr")).get());
    EXPECT_FALSE(root->findChild(qmFourCC("none")));
}

TEST(RiffPacker, FindDescendantPrefersDirectThenEarlierBranches)
{
    // RIFF { aaaa { yyyy { xxxx[1] } }, bbbb { xxxx[2] } }, later also a direct xxxx[3].
    Chunk root = makeChunk("RIFF");
    Chunk first = makeChunk("aaaa");
    Chunk deep = makeChunk("yyyy");
    deep->addChild(makeChunk("xxxx", {1}));
    first->addChild(deep);
    Chunk second = makeChunk("bbbb");
    second->addChild(makeChunk("xxxx", {2}));
    root->addChild(first);
    root->addChild(second);

    // Deeper hit under an earlier child wins over a shallower one under a later child.
    Chunk hit = root->findDescendant(qmFourCC("xxxx"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(1, hit->getData()[0]);

    // A direct child wins over any deeper one.
    root->addChild(makeChunk("xxxx", {3}));
    // The new child comes last, so a plain depth-first walk would still answer 1; the direct
    // children have to be searched before any branch is entered.
    hit = root->findDescendant(qmFourCC("xxxx"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(3, hit->getData()[0]);

    EXPECT_FALSE(root->findDescendant(qmFourCC("none")));
    EXPECT_EQ(deep.get(), root->findDescendant(qmFourCC("yyyy")).get());
}

TEST(RiffPacker, AddChildIgnoresEmptyPointers)
{
    Chunk root = makeChunk("RIFF");
    // An empty pointer must not become a child: it would raise the count, and code walking the
    // children would dereference it.
    root->addChild(Chunk());
    EXPECT_EQ(0, root->getChildCount());
    root->addChild(makeChunk("kid "));
    root->addChild(Chunk());
    EXPECT_EQ(1, root->getChildCount());
}

TEST(RiffPacker, GetChildPastTheEndLogsAndAnswersEmpty)
{
    velmora_test::startLogCapture();
    Chunk root = makeChunk("RIFF");
    root->addChild(makeChunk("kid "));
    EXPECT_TRUE(root->getChild(0));
    EXPECT_FALSE(root->getChild(1));
    EXPECT_FALSE(root->getChild(-1));
    // One line for each of the two failed reads; the successful getChild(0) adds none.
    EXPECT_EQ(2, velmora_test::capturedLogLines());
    // The message gives the index and then the count. Only this part is searched for, so text
    // around it may vary.
    EXPECT_NE(std::string::npos, velmora_test::capturedLog().find("Attempting to access item 1 out of range 1"));
    EXPECT_EQ(1, root->getChildCount());
}

TEST(RiffPacker, ParsingNeverLogs)
{
    velmora_test::startLogCapture();
    const Bytes good = pack(*makeSampleTree(), true);
    // The upper bound is included, so the intact buffer is parsed too. Since getChild logs a bad
    // index, the silence also shows that parsing does not run into that path.
    for (size_t length = 0; length <= good.size(); ++length) {
        QMRiffPacker verified(good.data(), static_cast<int32_t>(length), true);
        QMRiffPacker plain(good.data(), static_cast<int32_t>(length), false);
    }
    EXPECT_EQ(0, velmora_test::capturedLogLines());
}

// ---- sharing and copying -----------------------------------------------------------------

TEST(RiffPacker, SharedChunkIsWrittenUnderEachParent)
{
    Chunk shared = makeChunk("shrd", {1, 2, 3});
    Chunk left = makeChunk("left");
    Chunk right = makeChunk("rght");
    left->addChild(shared);
    right->addChild(shared);
    Chunk root = makeChunk("RIFF");
    root->addChild(left);
    root->addChild(right);
    // The local pointer and the two parents; adding a child shares it and does not copy it.
    EXPECT_EQ(3, shared.useCount());

    const Bytes bytes = pack(*root, true);
    // The shared chunk packs to 24 + 3 + 4 = 31 bytes, each parent to 24 + 31 + 4 = 59, and the
    // root to 24 + 118 + 4 = 146.
    EXPECT_EQ(24 + 2 * (24 + 31 + 4) + 4, static_cast<int>(bytes.size()));
    // Packed without a checksum because chunks below the root are written with flag 0 and a zero
    // slot, even when the root has a checksum.
    const Bytes sharedBytes = pack(*shared, false);
    // left's child starts at 24 + 24; right's at 24 + 59 + 24.
    EXPECT_TRUE(std::equal(sharedBytes.begin(), sharedBytes.end(), bytes.begin() + 48));
    EXPECT_TRUE(std::equal(sharedBytes.begin(), sharedBytes.end(), bytes.begin() + 107));

    QMRiffPacker back = parse(bytes, true);
    ASSERT_TRUE(back.isValid());
    Chunk a = back.getChild(0)->getChild(0);
    Chunk b = back.getChild(1)->getChild(0);
    EXPECT_NE(a.get(), b.get()); // read back as two chunks
    expectSameTree(*shared, *a);
    expectSameTree(*shared, *b);
}

TEST(RiffPacker, CopyAndCloneAreDeep)
{
    Chunk tree = makeSampleTree();
    const Bytes original = pack(*tree, true);

    QMRiffPacker copy(*tree);
    // clone hands back a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<QMRiffPacker> cloned(tree->clone());
    for (const QMRiffPacker* duplicate : {static_cast<const QMRiffPacker*>(&copy), static_cast<const QMRiffPacker*>(cloned.get())}) {
        EXPECT_TRUE(duplicate->isValid());
        // getId identifies the object and is not the chunk id: duplicates get a new one while
        // their packed bytes stay the same.
        EXPECT_NE(tree->getId(), duplicate->getId());
        EXPECT_NE(tree->getData(), duplicate->getData());
        ASSERT_EQ(tree->getChildCount(), duplicate->getChildCount());
        for (int i = 0; i < tree->getChildCount(); ++i) {
            EXPECT_NE(tree->getChild(i).get(), duplicate->getChild(i).get());
            EXPECT_NE(tree->getChild(i)->getId(), duplicate->getChild(i)->getId());
        }
        EXPECT_EQ(original, pack(*duplicate, true));
    }

    // Changing the source afterwards leaves the copies alone.
    tree->findChild(qmFourCC("sect"))->addChild(makeChunk("late"));
    tree->setChunkId(qmFourCC("CHNG"));
    EXPECT_EQ(original, pack(copy, true));
    EXPECT_EQ(original, pack(*cloned, true));

    // A copy of an invalid parse result is valid (and empty).
    const Bytes junk(10, 0);
    QMRiffPacker invalid = parse(junk, false);
    QMRiffPacker copyOfInvalid(invalid);
    EXPECT_TRUE(copyOfInvalid.isValid());
}

TEST(RiffPacker, WritingIgnoresWhatTheDestinationHeld)
{
    Chunk tree = makeSampleTree();
    for (bool withChecksum : {false, true}) {
        SCOPED_TRACE(withChecksum ? "with checksum" : "without checksum");
        const Bytes zeros = pack(*tree, withChecksum, 0x00);
        const Bytes ones = pack(*tree, withChecksum, 0xFF);
        Bytes garbage(zeros.size());
        std::mt19937 random(7);
        for (uint8_t& b : garbage)
            b = static_cast<uint8_t>(random());
        // Writes over random bytes of exactly the packed size; with the zero and 0xFF fills, any
        // byte the writer skipped would differ between the three results.
        ASSERT_TRUE(tree->writeToBuffer(garbage.data(), withChecksum));
        EXPECT_EQ(zeros, ones);
        EXPECT_EQ(zeros, garbage);
    }
    EXPECT_FALSE(tree->writeToBuffer(nullptr, true));
}

// ---- damaged and hostile trees -----------------------------------------------------------

TEST(RiffPacker, EveryPrefixOfAValidTreeIsInvalid)
{
    const Bytes current = pack(*makeSampleTree(), true);
    const Bytes leaf = legacyChunk("leaf", {}, {5, 6}, false);
    // The four data bytes at the end are needed: without them the last leaf would have only its
    // own 14 bytes, fewer than the 16 each parse asks for.
    const Bytes legacy = legacyChunk("RIFF", {legacyChunk("midl", {leaf}, {4}, false), leaf}, {1, 2, 3, 4}, false);
    struct Case {
        const char* name;
        const Bytes* bytes;
        bool verify;
    };
    const Case cases[] = {
        {"current form, verified", &current, true},
        {"current form, unverified", &current, false},
        {"older form", &legacy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full length is left out here and checked after the loop, where it must be accepted.
        for (size_t length = 0; length < c.bytes->size(); ++length) {
            // A copy of exactly that many bytes, so reading past it would be caught by ASan.
            const Bytes prefix(c.bytes->begin(), c.bytes->begin() + static_cast<long>(length));
            EXPECT_FALSE(parse(prefix, c.verify).isValid()) << "prefix of " << length << " bytes";
        }
        EXPECT_TRUE(parse(*c.bytes, c.verify).isValid());
    }
}

TEST(RiffPacker, NestingIsCappedAtMaxDepth)
{
    // The root counts as the first level, so a chain of exactly kMaxDepth chunks is still
    // accepted.
    Chunk deepest = makeChain(QMRiffPacker::kMaxDepth);
    QMRiffPacker atCap = parse(pack(*deepest, true), true);
    EXPECT_TRUE(atCap.isValid());
    expectSameTree(*deepest, atCap);

    Chunk tooDeep = makeChain(QMRiffPacker::kMaxDepth + 1);
    expectEmptyInvalid(parse(pack(*tooDeep, true), true));
    // The cap must work without verification too, where no checksum could have rejected the buffer
    // first.
    expectEmptyInvalid(parse(pack(*tooDeep, false), false));

    // The same for the older form, nested by hand: each level one child and no data.
    Bytes legacy = legacyChunk("leaf", {}, Bytes(4, 0), false);
    // Wraps from the inside out. The leaf is level one, so the loop adds kMaxDepth - 1 more. The
    // leaf's four data bytes give the innermost parse its 16 bytes.
    for (int level = 1; level < QMRiffPacker::kMaxDepth; ++level)
        legacy = legacyChunk("nest", {legacy}, {}, false);
    EXPECT_TRUE(parse(legacy, false).isValid()); // kMaxDepth levels
    legacy = legacyChunk("nest", {legacy}, {}, false);
    EXPECT_FALSE(parse(legacy, false).isValid()); // kMaxDepth + 1 levels
}

// A buffer much deeper than the cap (thousands of levels) must not recurse that far.
TEST(RiffPacker, VeryDeepHostileNestingFailsWithoutExhaustingTheStack)
{
    const int levels = 100000;
    // Current-form headers, each claiming one child, all nested; the tail holds the slots.
    Bytes bytes;
    bytes.reserve(static_cast<size_t>(levels) * 28);
    for (int i = 0; i < levels; ++i) {
        // Each level owns 28 bytes, 24 of header and 4 of slot, so the totals shrink by 28 per
        // level: 2800000 for the outermost chunk, 28 for the innermost.
        const uint32_t total = static_cast<uint32_t>((levels - i) * 28);
        const uint8_t header[8] = {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00};
        bytes.insert(bytes.end(), header, header + 8);
        appendLE<uint32_t>(bytes, static_cast<uint32_t>(qmFourCC("nest")));
        appendLE<uint32_t>(bytes, total);
        appendLE<uint32_t>(bytes, 0);
        // Each level but the last announces one child. With sizes and counts consistent
        // throughout, the depth is the only reason left to refuse the buffer.
        appendLE<uint32_t>(bytes, i + 1 < levels ? 1 : 0);
    }
    // The headers fill 24 bytes per level; this adds the remaining 4 per level as zero checksum
    // slots, so that the outermost total matches the buffer length.
    bytes.resize(static_cast<size_t>(levels) * 28, 0);
    expectEmptyInvalid(parse(bytes, false));
}

} // namespace
