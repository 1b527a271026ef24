// The patch files the population windows take in and give out, without a window: what a
// file or a dropped tree must be to give its voice patch, and the patch file written for a
// saved member.
#include <functional>

#include <gtest/gtest.h>

#include "foundation/QMMetaData.h"
#include "ui/workspace/QMPopulationPatchFile.h"

namespace {

using namespace quillmere;
using Bytes = std::vector<uint8_t>;
using Status = QMPopulationPatchFile::Status;

// The array reference takes exactly four characters plus the terminator, so a three-letter id has
// to be padded, as in "ver ", or it will not compile.
QMSmartPtr<QMRiffPacker> node(const char (&id)[5])
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC(id)));
}

QMSmartPtr<QMRiffPacker> leaf(const char (&id)[5], const Bytes& data)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC(id), data.data(), static_cast<int32_t>(data.size())));
}

// Sixteen bytes: each number fills the low byte of its own four-byte group and the last group
// stays zero. version(1, 4, 0) has 1 at offset 0 and 4 at offset 4.
Bytes version(uint8_t major, uint8_t minor, uint8_t revision)
{
    return {major, 0, 0, 0, minor, 0, 0, 0, revision, 0, 0, 0, 0, 0, 0, 0};
}

// The buffer is sized from the tree itself before writing. EXPECT_TRUE is used because the ASSERT
// macros cannot be used in a function that returns a value. The flag asks for the checksum, which
// the flipped-byte case below relies on.
Bytes pack(const QMSmartPtr<QMRiffPacker>& tree)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), true));
    return bytes;
}

// Arbitrary bytes, 14 in all: the reader has to hand them back unchanged, not understand them.
const Bytes kPatch = {'p', 'a', 't', 'c', 'h', 1, 2, 3, 4, 5, 6, 7, 8, 9};

QMSmartPtr<QMRiffPacker> metaChunk(bool locked)
{
    QMMetaData metadata;
    if (locked)
        metadata.setLocked(true);
    return metadata.packToRiff();
}

// Each tree is read twice, once directly and once from its packed bytes, and both ways must give
// the same status and patch.
TEST(PopulationPatchFile, TreesGiveTheirPatchOrTheirReason)
{
    struct Case {
        const char* name;
        // A function rather than a finished tree, so each tree is built inside the loop, under its
        // case's trace.
        std::function<QMSmartPtr<QMRiffPacker>()> make;
        Status status;
    };
    const Case cases[] = {
        {"nested with version and metadata",
         [] {
             auto root = node("RIFF");
             root->addChild(leaf("ver ", version(1, 4, 0)));
             auto body = node("mpat");
             body->addChild(leaf("data", kPatch));
             body->addChild(node("pcom"));
             body->addChild(metaChunk(false));
             root->addChild(body);
             return root;
         },
         Status::ok},
        {"flat, as a bank slot, without version",
         [] {
             auto root = node("RIFF");
             root->addChild(leaf("data", kPatch));
             return root;
         },
         Status::ok},
        {"exactly 1.1.0",
         [] {
             auto root = node("RIFF");
             root->addChild(leaf("ver ", version(1, 1, 0)));
             root->addChild(leaf("data", kPatch));
             return root;
         },
         Status::ok},
        {"1.0.9 is too old",
         [] {
             auto root = node("RIFF");
             // The revision 9 must not make up for the minor number 0: 1.0.9 comes before 1.1.0,
             // the oldest version accepted here.
             root->addChild(leaf("ver ", version(1, 0, 9)));
             root->addChild(leaf("data", kPatch));
             return root;
         },
         Status::corrupt},
        {"a version too short to tell",
         [] {
             auto root = node("RIFF");
             // Eight bytes hold major 1 and minor 4 but no revision. The numbers present would be
             // new enough, so it is the length that gets this refused.
             root->addChild(leaf("ver ", Bytes{1, 0, 0, 0, 4, 0, 0, 0}));
             root->addChild(leaf("data", kPatch));
             return root;
         },
         Status::corrupt},
        {"locked",
         [] {
             auto root = node("RIFF");
             auto body = node("mpat");
             body->addChild(leaf("data", kPatch));
             body->addChild(metaChunk(true));
             root->addChild(body);
             return root;
         },
         Status::locked},
        {"no data",
         [] {
             auto root = node("RIFF");
             // The version is an accepted one, which leaves the absent "data" as the reason for
             // refusal.
             root->addChild(leaf("ver ", version(1, 4, 0)));
             return root;
         },
         Status::corrupt},
        {"empty data (an empty part's file)",
         [] {
             auto root = node("RIFF");
             // The chunk is there but holds no bytes, and that counts the same as having none.
             root->addChild(leaf("data", {}));
             return root;
         },
         Status::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QMSmartPtr<QMRiffPacker> tree = c.make();
        const auto fromTree = QMPopulationPatchFile::read(tree);
        const Bytes bytes = pack(tree);
        const auto fromBytes = QMPopulationPatchFile::read(bytes.data(), bytes.size());
        for (const auto* result : {&fromTree, &fromBytes}) {
            EXPECT_EQ(result->status, c.status);
            // A refused patch must come back empty, so a locked one does not leak its bytes to a
            // caller that skips the status.
            EXPECT_EQ(result->patch, c.status == Status::ok ? kPatch : Bytes());
        }
        EXPECT_STREQ(fromTree.message(), c.status == Status::ok       ? ""
                                         : c.status == Status::locked ? "Patch is locked, thus not loadable."
                                                                      : "Error:  Invalid or corrupt patch.");
    }
}

TEST(PopulationPatchFile, BytesThatAreNoTreeAreRefusedNeverPassedOn)
{
    auto root = node("RIFF");
    root->addChild(leaf("data", kPatch));
    Bytes good = pack(root);
    // Guards the arithmetic below: both size - 10 and begin + 31 need a file at least this long.
    ASSERT_GE(good.size(), 32u);
    Bytes flipped = good;
    // With 24 bytes of header and a 4-byte checksum slot per chunk, the file is 28 + 28 + 14 = 70
    // bytes. Index 60 is then inside the patch data, where the 8 becomes 9 and the structure stays
    // intact.
    flipped[good.size() - 10] ^= 0x01; // the checksum no longer matches
    Bytes garbage(64);
    // A fixed pattern, so a failure repeats: 3, 32, 61 and so on, wrapping at 256.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 29 + 3);
    const Bytes shortFile(good.begin(), good.begin() + 31);
    for (const Bytes* bytes : std::initializer_list<const Bytes*>{&flipped, &garbage, &shortFile}) {
        const auto result = QMPopulationPatchFile::read(bytes->data(), bytes->size());
        EXPECT_EQ(result.status, Status::corrupt);
        EXPECT_TRUE(result.patch.empty());
    }
    // The size claims 100 bytes behind a null pointer; the reader must refuse without touching
    // them.
    EXPECT_EQ(QMPopulationPatchFile::read(nullptr, 100).status, Status::corrupt);
    EXPECT_EQ(QMPopulationPatchFile::read(QMSmartPtr<QMRiffPacker>()).status, Status::corrupt);
    // The undamaged bytes are accepted, so the refusals above come from the damage.
    EXPECT_EQ(QMPopulationPatchFile::read(good.data(), good.size()).status, Status::ok);
}

TEST(PopulationPatchFile, ASavedMemberIsAWholePatchFile)
{
    QMMetaData metadata;
    metadata.setName(QMString("bass000"));
    // As the window writes a saved member: no layout (the editor lays a patch out again when
    // it has none) and the record named after the file.
    const QMSmartPtr<QMRiffPacker> tree = QMPatchFile::build(kPatch.data(), static_cast<int32_t>(kPatch.size()),
                                                             QMSmartPtr<QMRiffPacker>(), metadata.packToRiff());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->getChunkId(), qmFourCC("RIFF"));
    // The counts are asserted before children are fetched by index, so a wrong tree stops the test
    // here.
    ASSERT_EQ(tree->getChildCount(), 2);
    const auto ver = tree->getChild(0);
    EXPECT_EQ(ver->getChunkId(), qmFourCC("ver "));
    EXPECT_EQ(Bytes(ver->getData(), ver->getData() + ver->getDataSize()), version(1, 4, 0));
    const auto body = tree->getChild(1);
    EXPECT_EQ(body->getChunkId(), qmFourCC("mpat"));
    ASSERT_EQ(body->getChildCount(), 3);
    EXPECT_EQ(body->getChild(0)->getChunkId(), qmFourCC("data"));
    EXPECT_EQ(body->getChild(1)->getChunkId(), qmFourCC("pcom"));
    EXPECT_EQ(body->getChild(2)->getChunkId(), qmFourCC("meta"));
    QMMetaData back;
    back.unpackFromRiff(body->getChild(2));
    EXPECT_TRUE(back.getName().equalsText("bass000"));

    // The null layout given to build still yields a "pcom" chunk, only an empty one, which keeps
    // "meta" at index 2.
    EXPECT_EQ(body->getChild(1)->getDataSize(), 0);
    EXPECT_EQ(body->getChild(1)->getChildCount(), 0);

    const Bytes bytes = QMPatchFile::pack(tree, true);
    const QMRiffPacker parsed(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    EXPECT_TRUE(parsed.isValid()) << "written with its checksum";
    // Closes the circle: what the builder writes, the windows' own reader must accept.
    const auto result = QMPopulationPatchFile::read(bytes.data(), bytes.size());
    EXPECT_EQ(result.status, Status::ok);
    EXPECT_EQ(result.patch, kPatch);
}

} // namespace
