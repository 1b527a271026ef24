// The compartment container: its bytes written out by hand, the checksum's worked values,
// addressing by tag and ordinal through inserts, replaces and removals, damage detection,
// tables that promise more than the file holds, and writes that fail half-way.

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BankTestSupport.h"
#include "foundation/QMException.h"

namespace {

using namespace velmora_bank_test;
using Entry = QMFilePacker::qm_file_compartment;

// Three tags, so tests can mix compartments and show that ordinals are counted within one tag.
// kPdat is the tag that readPatchData and insertPatchData address: bytes written under it come
// back through them.
constexpr uint32_t kMeta = 0x6D657461u;
constexpr uint32_t kPmta = 0x706D7461u;
constexpr uint32_t kPdat = 0x70646174u;

// The header of a container, written out field by field.
Bytes header(uint64_t tableOffset, uint32_t count)
{
    // Starting from 40 zero bytes leaves what is not set below at zero: the checksum word in bytes
    // 0 to 3, which stampChecksum fills later, and the last two of the four version numbers at 24
    // and 28.
    Bytes bytes(40, 0);
    bytes[4] = 'k';
    bytes[5] = 'n';
    bytes[6] = 'b';
    bytes[7] = 'c';
    put64(bytes, 8, tableOffset);
    put32(bytes, 16, 1);
    put32(bytes, 20, 4);
    put32(bytes, 32, count);
    return bytes;
}

Bytes entryBytes(uint64_t offset, uint64_t size, uint32_t tag, uint32_t kind)
{
    // An entry is 24 bytes with no padding: two 64-bit fields, then two 32-bit ones.
    // expectWellLaidOut counts on the same 24 when it checks the file size.
    Bytes bytes(24, 0);
    put64(bytes, 0, offset);
    put64(bytes, 8, size);
    put32(bytes, 16, tag);
    put32(bytes, 20, kind);
    return bytes;
}

void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// A malloc copy for writeCompartment, which takes the block over.
void* block(const Bytes& bytes)
{
    // malloc(0) may return null, so empty input still asks for one byte. A removal or an empty
    // insert then passes a real pointer with size 0, apart from the null pointer that
    // WritesRefuseWhatTheyCannotPlace tests on purpose.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Note the order: kind comes last here so that it can default to 1, but third in writeCompartment.
// The block is not freed here, even when the returned status is a failure.
int32_t write(QMFilePacker& packer, uint32_t tag, int ordinal, bool insert, const Bytes& bytes, uint32_t kind = 1)
{
    return packer.writeCompartment(tag, ordinal, kind, insert, block(bytes), static_cast<int>(bytes.size()));
}

// (tag, bytes) of every compartment in table order, read from the file.
std::vector<std::pair<uint32_t, Bytes>> contents(const QMFilePacker& packer)
{
    // The entries come from the packer's table in memory and the bytes from the file, so a
    // comparison with the result catches a table whose offsets or sizes no longer match what was
    // written.
    std::vector<std::pair<uint32_t, Bytes>> all;
    for (const Entry& entry : packer.getTable())
        all.emplace_back(entry.tag, packer.readCompartmentData(entry));
    return all;
}

// What every rewrite must leave: a file that opens with its checksum, compartments back to
// back from 40, the table right behind them and nothing after it.
void expectWellLaidOut(const juce::File& file)
{
    // A separate packer has to read the file, since the one that wrote it would answer from its
    // own table. A failed ASSERT leaves only this helper; the calling test goes on.
    QMFilePacker reader;
    ASSERT_EQ(reader.open(file, true), QMFilePacker::kStatusDone);
    // Runs along the data from the end of the header. With sizes 5 and 3 it goes 40, 45, 48: the
    // table must start at 48, and with two entries the file must be 48 + 48 = 96 bytes long.
    uint64_t next = 40;
    for (const Entry& entry : reader.getTable()) {
        EXPECT_EQ(entry.dataOffset, next);
        next += entry.size;
    }
    EXPECT_EQ(reader.getTableOffset(), next);
    EXPECT_EQ(static_cast<uint64_t>(file.getSize()), next + 24 * reader.getTable().size());
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. The members
// depend on one another and are initialised in the order declared: scratch has to stay first. path
// is only a name until a test creates the file.
class FilePackerTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    juce::File folder = scratch.get();
    juce::File path = folder.getChildFile("box.qm_vlbank");
};

TEST(FilePackerChecksum, WorkedValues)
{
    // The 36 bytes after the checksum word of a new container.
    Bytes fresh = header(40, 0);
    // Drops the stored checksum word, leaving 36 bytes. The sum of 2801 expected for them is what
    // a new container would need in its first word.
    fresh.erase(fresh.begin(), fresh.begin() + 4);
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t expected;
    } rows[] = {
        {"abc", {0x61, 0x62, 0x63}, 692},
        {"FF", {0xFF}, 31},
        {"FF FE", {0xFF, 0xFE}, 28},
        {"fresh header", fresh, 2801},
    };
    const ScratchFolder scratch;
    const juce::File folder = scratch.get();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is summed in three ways that must agree: by hashBlock on the bare bytes, by the
        // test's own referenceChecksum, and by computeFileChecksum on a file.
        EXPECT_EQ(QMFilePacker::hashBlock(row.bytes.data(), static_cast<int>(row.bytes.size())), row.expected);
        // The same bytes behind a stored word, as a file: the word is not part of the sum.
        Bytes file = {0xDE, 0xAD, 0xBE, 0xEF};
        append(file, row.bytes);
        EXPECT_EQ(referenceChecksum(file), row.expected);
        const juce::File on = folder.getChildFile("sum.bin");
        writeFile(on, file);
        uint32_t stored = 0;
        uint32_t computed = 0;
        ASSERT_EQ(QMFilePacker::computeFileChecksum(on, &stored, &computed), QMFilePacker::kStatusDone);
        // The stored word is read with its lowest byte first, so DE AD BE EF becomes 0xEFBEADDE.
        EXPECT_EQ(stored, 0xEFBEADDEu);
        EXPECT_EQ(computed, row.expected);
    }
    uint32_t stored = 0;
    uint32_t computed = 0;
    // An empty File and a path with no file behind it give different codes, and callers can tell
    // the two apart.
    EXPECT_EQ(QMFilePacker::computeFileChecksum(juce::File(), &stored, &computed), 14);
    EXPECT_EQ(QMFilePacker::computeFileChecksum(folder.getChildFile("missing"), &stored, &computed), 27);
}

TEST(FilePackerChecksum, PositionRestartsWithEvery128BytePiece)
{
    // 300 bytes of 0x80 (-128 as a signed byte) cross two piece borders; the reference
    // restarts j at each, and so must the file's checksum.
    Bytes file(4, 0);
    // The first four bytes stay zero as the stored word; resize adds the 300 bytes that are
    // summed.
    file.resize(304, 0x80);
    const ScratchFolder scratch;
    const juce::File on = scratch.get().getChildFile("long.bin");
    writeFile(on, file);
    uint32_t computed = 0;
    // A null pointer for the stored word is allowed when only the computed sum is wanted.
    ASSERT_EQ(QMFilePacker::computeFileChecksum(on, nullptr, &computed), QMFilePacker::kStatusDone);
    EXPECT_EQ(computed, referenceChecksum(file));
    uint32_t pieces = 0;
    // Pieces are counted from byte 4, behind the stored word, not from the start of the file: they
    // begin at 4, 132 and 260 and hold 128, 128 and 44 bytes. The sum so far goes into each
    // hashBlock call as its last argument, which chains the pieces into one result.
    for (size_t start = 4; start < file.size(); start += 128)
        pieces = QMFilePacker::hashBlock(file.data() + start,
                                         static_cast<int>(std::min<size_t>(128, file.size() - start)), pieces);
    EXPECT_EQ(pieces, computed);
}

TEST_F(FilePackerTest, NewContainerIsTheHeaderAlone)
{
    QMFilePacker packer;
    // Before it has a file, a packer reports kind 0 but already the version that new containers
    // get.
    EXPECT_EQ(packer.getKind(), 0u);
    EXPECT_EQ(packer.getVersion(), (QMFilePacker::Version{1, 4, 0, 0}));
    EXPECT_FALSE(packer.fileExists());

    // Neither a nor a/b has been made, so create has to make the parent folders as well.
    const juce::File deep = folder.getChildFile("a/b/new.qm_vlbank");
    ASSERT_EQ(packer.create(deep), QMFilePacker::kStatusDone);
    EXPECT_EQ(readFile(deep), header(40, 0)) << "stored checksum 0, 'knbc', table at 40, version 1,4,0,0, no entries";
    EXPECT_TRUE(packer.fileExists());
    EXPECT_EQ(packer.getKind(), 0x63626E6Bu);
    EXPECT_EQ(packer.getTableOffset(), 40u);
    EXPECT_TRUE(packer.getTable().empty());

    // Its stored checksum is 0 until the first rewrite.
    QMFilePacker reader;
    // The stored 0 does not match the computed 2801, so a container that was only created cannot
    // be opened with verification. After a first write it can.
    EXPECT_NE(reader.open(deep, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(reader.open(deep, false), QMFilePacker::kStatusDone);
    EXPECT_EQ(reader.getVersion(), (QMFilePacker::Version{1, 4, 0, 0}));

    // A new container replaces what the path held.
    writeFile(path, text("not a container at all, and longer than forty bytes"));
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    EXPECT_EQ(readFile(path), header(40, 0));
}

TEST_F(FilePackerTest, CompartmentsAndTableAsWrittenByHand)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, text("hello")), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kMeta, 0, true, text("xyz"), 2), QMFilePacker::kStatusDone);

    // The data takes 5 + 3 bytes behind the 40-byte header, which puts the table at 48. Entries
    // follow the order of writing here, because each write brings a new tag and is appended.
    Bytes expected = header(48, 2);
    append(expected, text("hello"));
    append(expected, text("xyz"));
    append(expected, entryBytes(40, 5, kPdat, 1));
    append(expected, entryBytes(45, 3, kMeta, 2));
    // Has to come after the last append: the checksum covers everything behind its own word, table
    // included.
    stampChecksum(expected);
    EXPECT_EQ(readFile(path), expected);
    // A rewrite goes through a temporary sibling with this name pattern; after a successful write
    // none may be left in the folder.
    EXPECT_EQ(path.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0);

    // The table in memory mirrors the file; a reader finds the same.
    const std::vector<Entry> table = {{40, 5, kPdat, 1}, {45, 3, kMeta, 2}};
    EXPECT_EQ(packer.getTable(), table);
    QMFilePacker reader;
    ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(reader.getTable(), table);
    Bytes patch;
    EXPECT_EQ(reader.readPatchData(0, patch), QMFilePacker::kStatusDone);
    EXPECT_EQ(patch, text("hello"));
    // patch still holds "hello" from the read above. A read that finds nothing must empty it, or a
    // caller could take the old bytes for the new result.
    EXPECT_EQ(reader.readPatchData(1, patch), QMFilePacker::kStatusNoFile);
    EXPECT_TRUE(patch.empty());
    EXPECT_EQ(reader.findCompartment(kMeta, 1), Entry{}) << "absent: all zero";
    // Starts at a value no count can have, so the check below proves that the call wrote it.
    int count = -1;
    EXPECT_EQ(reader.countCompartments(kPdat, &count), QMFilePacker::kStatusDone);
    EXPECT_EQ(count, 1);
}

TEST_F(FilePackerTest, AddressingThroughInsertReplaceAndRemove)
{
    using Contents = std::vector<std::pair<uint32_t, Bytes>>;
    const Bytes a = text("AAAA");
    const Bytes b = text("BBBBBB");
    const Bytes m = text("MM");
    const Bytes c = text("CCC");
    // Ordinals count only entries of the same tag: in the starting table pdat B is ordinal 1
    // although it stands third. Empty bytes mean two things, depending on insert: with false they
    // remove the compartment, with true they add an entry of size 0.
    const struct {
        const char* name;
        uint32_t tag;
        int ordinal;
        bool insert;
        Bytes bytes;
        Contents expected;
        bool sameFile = false;
    } rows[] = {
        // Start for every row: pdat A, meta M, pdat B.
        {"insert past the end appends as the next ordinal", kPdat, 5, true, c,
         {{kPdat, a}, {kMeta, m}, {kPdat, b}, {kPdat, c}}},
        {"insert at an ordinal goes in front of it", kPdat, 1, true, c,
         {{kPdat, a}, {kMeta, m}, {kPdat, c}, {kPdat, b}}},
        {"insert of a new tag appends", kPmta, 0, true, c, {{kPdat, a}, {kMeta, m}, {kPdat, b}, {kPmta, c}}},
        {"replace in place", kPdat, 1, false, c, {{kPdat, a}, {kMeta, m}, {kPdat, c}}},
        {"replace with nothing removes and renumbers", kPdat, 0, false, {}, {{kMeta, m}, {kPdat, b}}},
        {"empty insert past the end adds an empty entry", kPdat, 7, true, {},
         {{kPdat, a}, {kMeta, m}, {kPdat, b}, {kPdat, {}}}},
        {"replace of an absent compartment changes nothing", kPdat, 2, false, c,
         {{kPdat, a}, {kMeta, m}, {kPdat, b}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMFilePacker packer;
        // All rows share one path. create puts back an empty container, and the three writes
        // rebuild the starting table, so no row depends on the one before.
        ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
        ASSERT_EQ(write(packer, kPdat, 0, true, a), QMFilePacker::kStatusDone);
        ASSERT_EQ(write(packer, kMeta, 0, true, m), QMFilePacker::kStatusDone);
        ASSERT_EQ(write(packer, kPdat, 1, true, b), QMFilePacker::kStatusDone);
        const Bytes before = readFile(path);

        // Replacing an absent compartment also reports kStatusDone. Only the comparison with
        // before at the end of the loop shows that this row left the file alone.
        ASSERT_EQ(write(packer, row.tag, row.ordinal, row.insert, row.bytes), QMFilePacker::kStatusDone);
        EXPECT_EQ(contents(packer), row.expected);
        expectWellLaidOut(path);
        QMFilePacker reader;
        ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
        EXPECT_EQ(reader.getTable(), packer.getTable());
        // Equal tables and contents would not rule out a changed byte elsewhere, so the row that
        // must do nothing is compared as a whole file.
        if (row.sameFile) {
            EXPECT_EQ(readFile(path), before);
        }
    }
}

TEST_F(FilePackerTest, EmptyCompartmentsAreCarriedWhenNothingElseIsCopied)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPmta, 0, true, {}), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, text("gone soon")), QMFilePacker::kStatusDone);
    // The rewrite keeps only the empty compartment: there are no bytes to copy at all.
    ASSERT_EQ(write(packer, kPdat, 0, false, {}), QMFilePacker::kStatusDone);
    EXPECT_EQ(packer.getTable(), (std::vector<Entry>{{40, 0, kPmta, 1}}));
    // With no data at all the table starts right behind the header, and the empty entry's offset
    // is 40 too: the same position as the table itself, which must count as valid.
    Bytes expected = header(40, 1);
    append(expected, entryBytes(40, 0, kPmta, 1));
    stampChecksum(expected);
    EXPECT_EQ(readFile(path), expected);
}

TEST_F(FilePackerTest, LargeCompartmentsReadBackByteForByte)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes big(200000);
    for (uint8_t& byte : big)
        byte = static_cast<uint8_t>(random());
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, big), QMFilePacker::kStatusDone);
    // Copied by every later rewrite, from a new offset.
    ASSERT_EQ(write(packer, kMeta, 0, true, text("in front")), QMFilePacker::kStatusDone);
    // Goes in front of the big compartment, which moves from offset 40 to 49 and from ordinal 0 to
    // 1. That is why it is read back below as ordinal 1.
    ASSERT_EQ(write(packer, kPdat, 0, true, text("before it")), QMFilePacker::kStatusDone);
    expectWellLaidOut(path);
    QMFilePacker reader;
    ASSERT_EQ(reader.open(path, true), QMFilePacker::kStatusDone);
    Bytes read;
    ASSERT_EQ(reader.readPatchData(1, read), QMFilePacker::kStatusDone);
    EXPECT_EQ(read, big);
    EXPECT_EQ(referenceChecksum(readFile(path)), get32(readFile(path), 0));
}

TEST_F(FilePackerTest, ChunkTreesGoInPackedWithoutChecksumAndComeOutParsed)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(qmFourCC("root")));
    // The array has ten bytes with its terminator. Passing 9 keeps the terminator out of the leaf,
    // so the check further down builds its string with an explicit length.
    const char data[] = "leaf data";
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("leaf"), data, 9)));
    ASSERT_EQ(packer.insertCompartmentTree(kMeta, 0, tree), QMFilePacker::kStatusDone);
    ASSERT_EQ(packer.insertPatchData(0, text("not a tree")), QMFilePacker::kStatusDone);

    // Packs the same tree again by hand to get the expected bytes. It must be the same form, with
    // false for the second argument, that the packer stores.
    Bytes packed(static_cast<size_t>(tree->getPackedSize()));
    ASSERT_TRUE(tree->writeToBuffer(packed.data(), false));
    // Trees are stored with payload kind 2, while the raw writes in these tests use 1 unless told
    // otherwise.
    EXPECT_EQ(packer.getTable()[0].payloadKind, 2u);
    EXPECT_EQ(packer.readCompartmentData(packer.getTable()[0]), packed);

    QMSmartPtr<QMRiffPacker> out;
    ASSERT_EQ(packer.readCompartmentTree(kMeta, 0, out), QMFilePacker::kStatusDone);
    ASSERT_TRUE(out);
    const QMSmartPtr<QMRiffPacker> leaf = out->findChild(qmFourCC("leaf"));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf->getData()), 9), "leaf data");
    // The compartment exists but its bytes do not parse, which is kStatusBadData; an absent one is
    // kStatusNoFile. On the failed parse out is also cleared, so the tree from the read above
    // cannot be mistaken for the result.
    EXPECT_EQ(packer.readCompartmentTree(kPdat, 0, out), QMFilePacker::kStatusBadData);
    EXPECT_FALSE(out);
    EXPECT_EQ(packer.readCompartmentTree(kMeta, 1, out), QMFilePacker::kStatusNoFile);

    ASSERT_EQ(packer.replaceCompartmentTree(kMeta, 0, QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("next")))),
              QMFilePacker::kStatusDone);
    ASSERT_EQ(packer.readCompartmentTree(kMeta, 0, out), QMFilePacker::kStatusDone);
    EXPECT_EQ(out->getChunkId(), qmFourCC("next"));
}

TEST_F(FilePackerTest, OneChangedByteOrChecksumWordFailsVerification)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, text("patch bytes")), QMFilePacker::kStatusDone);
    const Bytes good = readFile(path);
    // Bytes 0 and 3 are the two ends of the stored checksum, byte 45 lies inside the patch data
    // that starts at 40. The first two change the stored sum, the last one the computed sum, and
    // each must be noticed.
    for (size_t at : {size_t{0}, size_t{3}, size_t{45}}) {
        SCOPED_TRACE(at);
        Bytes bad = good;
        bad[at] ^= 0x01;
        writeFile(path, bad);
        QMFilePacker reader;
        EXPECT_NE(reader.open(path, true), QMFilePacker::kStatusDone);
        EXPECT_EQ(reader.getFile(), juce::File()) << "a file that failed its check is not adopted";
        EXPECT_TRUE(reader.getTable().empty());
        // The same reader is used again: a refused open must not keep it from opening a file
        // afterwards. Header and table are intact here, so the bounds checks pass.
        EXPECT_EQ(reader.open(path, false), QMFilePacker::kStatusDone) << "without verification it opens";
        EXPECT_EQ(readFile(path), bad) << "opening never changes the file";
    }
}

TEST_F(FilePackerTest, TablesThatReachOutsideTheFileAreRefused)
{
    // A valid container: "abcd" at 40, one entry behind it. Every row changes one field and
    // stamps a correct checksum, so only the bounds checks can refuse it.
    const auto build = [](uint64_t tableOffset, uint32_t count, uint64_t dataOffset, uint64_t size) {
        Bytes file = header(tableOffset, count);
        append(file, text("abcd"));
        append(file, entryBytes(dataOffset, size, kPdat, 1));
        stampChecksum(file);
        return file;
    };
    {
        writeFile(path, build(44, 1, 40, 4));
        QMFilePacker packer;
        ASSERT_EQ(packer.open(path, true), QMFilePacker::kStatusDone);
        Bytes read;
        ASSERT_EQ(packer.readPatchData(0, read), QMFilePacker::kStatusDone);
        EXPECT_EQ(read, text("abcd"));
    }
    // Has 39 bytes, one too few for a header, so it must be refused before any field is relied on.
    Bytes shortHeader = header(40, 0);
    shortHeader.pop_back();
    // Several rows pass if sums are done carelessly. In 32 bits 44 + 0xFFFFFFFF * 24 comes to 20,
    // inside the file; in 64 bits 0xFFFFFFFFFFFFFFF0 + 24 comes to 8, and 0xFFFFFFFFFFFFFFFE + 4
    // to 2. Others miss by one: a table at 45 ends at 69 in a file of 68, and data of 5 bytes from
    // 40 ends at 45, past the table's start.
    const struct {
        const char* name;
        Bytes file;
    } rows[] = {
        {"more entries than the file holds", build(44, 2, 40, 4)},
        {"a count that would wrap 32 bits when multiplied", build(44, 0xFFFFFFFFu, 40, 4)},
        {"a table past the end", build(45, 1, 40, 4)},
        {"a table offset that wraps when the table is added", build(0xFFFFFFFFFFFFFFF0ull, 1, 40, 4)},
        {"a table inside the header", build(8, 0, 40, 4)},
        {"data inside the header", build(44, 1, 39, 4)},
        {"data at offset 0", build(44, 1, 0, 4)},
        {"data running into the table", build(44, 1, 40, 5)},
        {"data starting behind the table", build(44, 1, 60, 0)},
        {"a size that is 4 when cut to 32 bits", build(44, 1, 40, 0x100000004ull)},
        {"a size of 2^31", build(44, 1, 40, 0x80000000ull)},
        {"an offset that wraps when the size is added", build(44, 1, 0xFFFFFFFFFFFFFFFEull, 4)},
        {"a header cut short", shortHeader},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(path, row.file);
        // The bounds hold with and without verification: skipping the checksum must not skip these
        // checks.
        for (bool verify : {false, true}) {
            QMFilePacker packer;
            EXPECT_EQ(packer.open(path, verify), QMFilePacker::kStatusBadData);
            EXPECT_EQ(packer.getFile(), juce::File());
            EXPECT_EQ(packer.findCompartment(kPdat, 0), Entry{});
            // After the refused open the packer has no file, so a write is turned away with
            // kStatusNoFile and cannot touch the damaged file.
            EXPECT_EQ(write(packer, kPdat, 0, false, text("x")), QMFilePacker::kStatusNoFile);
        }
        EXPECT_EQ(readFile(path), row.file);
    }
    QMFilePacker packer;
    EXPECT_EQ(packer.open(folder.getChildFile("missing"), false), QMFilePacker::kStatusNoFile);
    EXPECT_EQ(packer.open(juce::File(), false), QMFilePacker::kStatusNoFile);
    EXPECT_EQ(packer.open(folder, false), QMFilePacker::kStatusNoFile) << "a folder is no container";
}

TEST_F(FilePackerTest, ReadsStopWhenTheFileNoLongerHoldsTheBytes)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, Bytes(3000, 0x5A)), QMFilePacker::kStatusDone);
    // Kept from before the damage, since the reads below need an entry that was valid once. Its
    // data runs from 40 to 3040.
    const Entry entry = packer.findCompartment(kPdat, 0);

    // Cut short behind the object's back.
    Bytes cut = readFile(path);
    // 1000 bytes leave the header whole but cut through the data and take away the table at 3040.
    cut.resize(1000);
    writeFile(path, cut);
    try {
        packer.readCompartmentData(entry);
        // Reached only if the read did not throw. The same pattern below checks the missing file;
        // try and catch are used because the code inside the exception matters too.
        ADD_FAILURE() << "a short file must not read as a whole compartment";
    } catch (const QMException& e) {
        EXPECT_EQ(e.getCode(), 14);
    }
    // A rewrite does not copy from a file that lost its table.
    EXPECT_EQ(write(packer, kPdat, 1, true, text("x")), QMFilePacker::kStatusFailed);
    EXPECT_EQ(readFile(path), cut);

    path.deleteFile();
    try {
        packer.readCompartmentData(entry);
        ADD_FAILURE() << "a missing file must throw";
    } catch (const QMException& e) {
        EXPECT_EQ(e.getCode(), 13);
        EXPECT_STREQ(e.what(), "No input stream.  File moved?");
    }
    Bytes read;
    // readPatchData returns a status for an absent compartment, yet lets the exception through
    // when the file itself is gone. Callers have to handle both.
    EXPECT_THROW(packer.readPatchData(0, read), QMException);
}

// Every write below would succeed without the limit; with it, it fails at a different step
// (the header, the copied data, the new data, the table) and must change nothing.
TEST_F(FilePackerTest, FailedWritesLeaveFileAndTableUnchanged)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kMeta, 0, true, Bytes(700, 1), 2), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, Bytes(900, 2)), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 1, true, Bytes(1100, 3)), QMFilePacker::kStatusDone);
    const Bytes before = readFile(path);
    const std::vector<Entry> table = packer.getTable();
    // 40 of header, 2700 of data and three entries of 24 make 2812 bytes.
    const uint64_t size = before.size();

    const struct {
        const char* name;
        uint32_t tag;
        int ordinal;
        bool insert;
        Bytes bytes;
    } writes[] = {
        {"insert in front", kPdat, 0, true, Bytes(500, 4)},
        {"append", kPmta, 0, true, Bytes(500, 5)},
        {"replace with more", kPdat, 1, false, Bytes(1600, 6)},
        {"replace with as much", kPdat, 1, false, Bytes(1100, 7)},
    };
    for (const auto& w : writes) {
        // The size the finished file would have. An insert adds its bytes and one entry; a replace
        // swaps out pdat 1, whose 1100 bytes are written in here, so a row that replaces another
        // compartment needs another number. Inserting 500 bytes gives 3336, replacing with 1600
        // gives 3312.
        const uint64_t newSize = size + w.bytes.size() + (w.insert ? 24 : 0) - (w.insert ? 0 : 1100);
        // Limits below 40 stop inside the header. 800 and 1700 fall in copied or new data
        // depending on the row: inserting in front puts the new bytes at 740 to 1240, replacing
        // puts them at 1640 onwards. The last two fall inside the table, with newSize - 1 short by
        // a single byte.
        for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{39}, uint64_t{40}, uint64_t{41}, uint64_t{800},
                               uint64_t{1700}, newSize - 30, newSize - 1}) {
            SCOPED_TRACE(std::string(w.name) + ", limit " + std::to_string(limit));
            int32_t status = 0;
            {
                // The inner block ends the limit before the checks run; status is declared outside
                // it for that reason.
                FileSizeLimit full(limit);
                status = write(packer, w.tag, w.ordinal, w.insert, w.bytes);
            }
            EXPECT_EQ(status, QMFilePacker::kStatusFailed);
            EXPECT_EQ(readFile(path), before);
            // The table in memory may change only once the file has been written. If it ran ahead,
            // later reads would use offsets that the old file does not have.
            EXPECT_EQ(packer.getTable(), table);
            EXPECT_EQ(path.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0);
        }
    }
    // Room again: the same write goes through.
    ASSERT_EQ(write(packer, kPdat, 1, false, Bytes(1600, 6)), QMFilePacker::kStatusDone);
    expectWellLaidOut(path);
}

// The sibling is a short name of its own beside the file: a bank whose name is as long as
// a file system allows (255 bytes) is written and rewritten, and nothing is left beside it.
TEST_F(FilePackerTest, TheSiblingIsShortWhateverTheFilesName)
{
    // 255 leaves no room for even one more byte, and 249 takes at most six, so a temporary name
    // made by adding to the file's own name would be too long. The suffix is 10 bytes, hence
    // length - 10 letters before it.
    for (size_t length : {size_t{249}, size_t{255}}) {
        SCOPED_TRACE(length);
        const juce::File longPath = path.getSiblingFile(juce::String::repeatedString("b", static_cast<int>(length - 10)) + ".qm_vlbank");
        ASSERT_EQ(longPath.getFileName().getNumBytesAsUTF8(), static_cast<int>(length));
        QMFilePacker packer;
        ASSERT_EQ(packer.create(longPath), QMFilePacker::kStatusDone);
        ASSERT_EQ(write(packer, kPdat, 0, true, text("first")), QMFilePacker::kStatusDone);
        // The second write has an existing compartment to copy, so both the first fill and a true
        // rewrite are tried under the long name.
        ASSERT_EQ(write(packer, kPdat, 1, true, text("second")), QMFilePacker::kStatusDone);
        expectWellLaidOut(longPath);
        EXPECT_EQ(longPath.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*"), 0);
        packer.close();
        ASSERT_TRUE(longPath.deleteFile());
    }
}

TEST_F(FilePackerTest, RewritesKeepTheFilesPermissions)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    const std::string name = path.getFullPathName().toStdString();
    // Set after create and before the write, so the mode can survive only if the rewrite carries
    // it over to the file it leaves behind.
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    ASSERT_EQ(write(packer, kPdat, 0, true, text("x")), QMFilePacker::kStatusDone);
    struct stat info {};
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    // st_mode also holds the file type; the mask keeps just the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(FilePackerTest, AFailedOpenForgetsTheFileItHadSoNoWriteCanEmptyIt)
{
    QMFilePacker packer;
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    ASSERT_EQ(write(packer, kPdat, 0, true, text("precious")), QMFilePacker::kStatusDone);
    const Bytes before = readFile(path);

    const juce::File damaged = folder.getChildFile("damaged.qm_vlbank");
    Bytes bad = before;
    // Byte 41 is the second byte of the data, so header and table stay valid and only the checksum
    // gives the damage away.
    bad[41] ^= 0xFF;
    writeFile(damaged, bad);
    EXPECT_NE(packer.open(damaged, true), QMFilePacker::kStatusDone);
    EXPECT_EQ(packer.getFile(), juce::File());
    EXPECT_EQ(packer.getKind(), 0u);
    // If the packer still remembered path along with a cleared table, this write could rebuild the
    // good file from nothing. Having no file at all, it must refuse, and both files stay as they
    // were.
    EXPECT_EQ(write(packer, kPdat, 0, false, text("x")), QMFilePacker::kStatusNoFile);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(readFile(damaged), bad);
}

TEST_F(FilePackerTest, WritesRefuseWhatTheyCannotPlace)
{
    QMFilePacker packer;
    // Without a file the raw write, the patch insert and the tree replace all answer
    // kStatusNoFile.
    EXPECT_EQ(write(packer, kPdat, 0, true, text("no file")), QMFilePacker::kStatusNoFile);
    EXPECT_EQ(packer.insertPatchData(0, text("no file")), QMFilePacker::kStatusNoFile);
    EXPECT_EQ(packer.replaceCompartmentTree(kMeta, 0, QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kMeta))),
              QMFilePacker::kStatusNoFile);
    ASSERT_EQ(packer.create(path), QMFilePacker::kStatusDone);
    const Bytes before = readFile(path);
    // With a file open, bad arguments give kStatusFailed instead: a negative ordinal, a negative
    // size, a null block that claims 4 bytes, and an empty tree pointer.
    EXPECT_EQ(write(packer, kPdat, -1, true, text("x")), QMFilePacker::kStatusFailed);
    EXPECT_EQ(packer.writeCompartment(kPdat, 0, 1, true, block(text("x")), -1), QMFilePacker::kStatusFailed);
    EXPECT_EQ(packer.writeCompartment(kPdat, 0, 1, true, nullptr, 4), QMFilePacker::kStatusFailed);
    EXPECT_EQ(packer.insertCompartmentTree(kMeta, 0, QMSmartPtr<QMRiffPacker>()), QMFilePacker::kStatusFailed);
    EXPECT_EQ(readFile(path), before);

    packer.close();
    // Closing brings back the state of a packer that never had a file: no path, table offset 0 and
    // the default version.
    EXPECT_EQ(packer.getFile(), juce::File());
    EXPECT_EQ(packer.getTableOffset(), 0u);
    EXPECT_EQ(packer.getVersion(), (QMFilePacker::Version{1, 4, 0, 0}));
}

} // namespace
