// The patch file tree without a window: the bytes of a small file written out by hand, the
// version gate of the loaders, the depth-first reader on trees with and without the 'mpat'
// level against the nested reader of the editor's own bytes, refusals before and at
// parsing, a real engine patch with its layout and a metadata record with a picture
// written, read back through every reader and written again to the same bytes, and the
// file replacement that never leaves a part of a file behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetEditPartRig.h"
#include "support/FileFaults.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace velmora_net_edit_test;
using quillmere::QMMetaData;
using quillmere::QMNetEditUiNode;
using quillmere::QMPatchFile;
using quillmere::QMString;
using quillmere::qmFourCC;

namespace {

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;
using Status = QMPatchFile::Status;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Chunk chunk(const char (&id)[5], const void* data = nullptr, int32_t length = 0)
{
    return Chunk(new QMRiffPacker(qmFourCC(id), data, length));
}

Chunk parent(const char (&id)[5], std::initializer_list<Chunk> children)
{
    Chunk made = chunk(id);
    for (const Chunk& c : children)
        made->addChild(c);
    return made;
}

Chunk bytesChunk(const char (&id)[5], const Bytes& bytes)
{
    return chunk(id, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A 'ver ' of the given int32 values, little-endian.
Chunk versionChunk(std::initializer_list<int32_t> values)
{
    Bytes bytes;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return bytesChunk("ver ", bytes);
}

Bytes packed(const Chunk& tree, bool withChecksum = true)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()), 0xA5);
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), withChecksum));
    return bytes;
}

Bytes dataOf(const Chunk& c)
{
    if (!c || c->getDataSize() <= 0)
        return {};
    return Bytes(c->getData(), c->getData() + c->getDataSize());
}

// The engine's serialised patch of a part's layer 0.
Bytes partPatch(QMRenderEngine& engine, int64_t part)
{
    int32_t size = 0;
    EXPECT_EQ(engine.getPartPatchSize(part, 0, &size), kStatusDone);
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_EQ(engine.writePartPatch(part, 0, bytes.data(), size), kStatusDone);
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Bytes

TEST(PatchFileBytes, ASmallPatchFileHasTheseBytes)
{
    // Three bytes standing for the patch (the tree carries them without looking), a layout
    // of the view record alone, an empty metadata chunk.
    const Bytes patch = {0xDE, 0xAD, 0xBE};
    const Chunk tree = QMPatchFile::build(patch.data(), 3, QMPatchFile::makeLayoutChunk(1.5, 0.25, -2.0, 0.0),
                                          chunk("meta"));

    // Every chunk: "QMRF" magic (a little-endian word), format 0x0401, checksum flag, id
    // (little-endian word), total size, data size, child count; its children, its data, a
    // 4-byte checksum slot (zero without the checksum).
    const Bytes expected = concat({
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'F', 'F', 'I', 'R', 0x2F, 0x01, 0x00, 0x00,  // RIFF, 303
         0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},                                          // 2 children
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, ' ', 'r', 'e', 'v', 0x2C, 0x00, 0x00, 0x00,  // "ver ", 44
         0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                           // 16 bytes
         0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 1 4 0 0
         0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'a', 'p', 'm', 0xE7, 0x00, 0x00, 0x00,  // "mpat", 231
         0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},                                          // 3 children
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'a', 't', 'a', 'd', 0x1F, 0x00, 0x00, 0x00,  // "data", 31
         0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                           // 3 bytes
         0xDE, 0xAD, 0xBE, 0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'm', 'o', 'c', 'p', 0x90, 0x00, 0x00, 0x00,  // "pcom", 144
         0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},                                          // 1 child
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'w', 'e', 'i', 'v', 0x74, 0x00, 0x00, 0x00,  // "view", 116
         0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},                                          // 2 children
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'm', 'o', 'o', 'z', 0x24, 0x00, 0x00, 0x00,  // "zoom", 36
         0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                           // 8 bytes
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,                                           // 1.5
         0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'r', 't', 'n', 'c', 0x34, 0x00, 0x00, 0x00,  // "cntr", 52
         0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                           // 24 bytes
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F,                                           // 0.25
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,                                           // -2.0
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                           // 0.0
         0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00}, // the view's slot
        {0x00, 0x00, 0x00, 0x00}, // the layout's slot
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'a', 't', 'e', 'm', 0x1C, 0x00, 0x00, 0x00,  // "meta", 28
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00}, // the patch level's slot
        {0x00, 0x00, 0x00, 0x00}, // the root's slot
    });
    ASSERT_EQ(expected.size(), 303u);
    EXPECT_EQ(QMPatchFile::pack(tree, false), expected);

    // With the checksum (files, undo steps) only the root's flag and its slot differ.
    Bytes checked = expected;
    checked[7] = 1;
    const uint32_t sum = quillmere::computeRiffChecksum(checked.data(), checked.size() - 4);
    for (int i = 0; i < 4; ++i)
        checked[checked.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
    EXPECT_EQ(QMPatchFile::pack(tree, true), checked);

    // Both readers find the parts in those bytes.
    for (bool nested : {true, false}) {
        SCOPED_TRACE(nested ? "nested reader" : "depth-first reader");
        QMPatchFile::Parts parts;
        const Status status = nested ? QMPatchFile::readNested(checked.data(), checked.size(), true, parts)
                                     : QMPatchFile::readAnywhere(checked.data(), checked.size(), true, parts);
        ASSERT_EQ(status, Status::ok);
        EXPECT_EQ(Bytes(parts.patchBytes(), parts.patchBytes() + parts.patchLength()), patch);
        ASSERT_TRUE(parts.layout);
        const QMPatchFile::ViewRecord view = QMPatchFile::readViewRecord(*parts.layout);
        EXPECT_TRUE(view.hasZoom && view.hasCentre);
        EXPECT_EQ(view.zoom, 1.5);
        EXPECT_EQ(view.centre[0], 0.25);
        EXPECT_EQ(view.centre[1], -2.0);
        EXPECT_EQ(view.centre[2], 0.0);
        ASSERT_TRUE(parts.metadata);
        EXPECT_EQ(parts.metadata->getChildCount(), 0);
        ASSERT_TRUE(parts.version);
        uint32_t version = 0;
        EXPECT_TRUE(QMPatchFile::versionOf(*parts.version, version));
        EXPECT_EQ(version, 104000u);
    }
}

TEST(PatchFileBytes, EveryChunkIsInItsPlaceWhateverWasHandedIn)
{
    // No patch, no layout, no metadata: 'data' is empty and 'pcom' and 'meta' are there.
    const Chunk tree = QMPatchFile::build(nullptr, 0, Chunk(), Chunk());
    const Bytes bytes = QMPatchFile::pack(tree, true);
    const Chunk read(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    ASSERT_TRUE(read->isValid());
    ASSERT_EQ(read->getChildCount(), 2);
    EXPECT_EQ(read->getChild(0)->getChunkId(), qmFourCC("ver "));
    const Chunk body = read->getChild(1);
    EXPECT_EQ(body->getChunkId(), qmFourCC("mpat"));
    EXPECT_EQ(body->getDataSize(), 0);
    ASSERT_EQ(body->getChildCount(), 3);
    const int32_t ids[] = {qmFourCC("data"), qmFourCC("pcom"), qmFourCC("meta")};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(body->getChild(i)->getChunkId(), ids[i]) << i;
        EXPECT_EQ(body->getChild(i)->getDataSize(), 0) << i;
        EXPECT_EQ(body->getChild(i)->getChildCount(), 0) << i;
    }
    // A file without a patch reads as one with nothing to load.
    QMPatchFile::Parts parts;
    ASSERT_EQ(QMPatchFile::readNested(bytes.data(), bytes.size(), true, parts), Status::ok);
    EXPECT_TRUE(parts.data);
    EXPECT_EQ(parts.patchBytes(), nullptr);
    EXPECT_EQ(parts.patchLength(), 0);
}

// ---------------------------------------------------------------------------------------
// The version gate

namespace {

struct VersionCase {
    const char* name;
    Chunk version;
    bool read;
};

} // namespace

TEST(PatchFileVersion, LoadersReadOnlyFilesFromOnePointOneOn)
{
    // v = ((major x 100 + minor) x 10 + revision) x 100, 32-bit unsigned; at least 101000.
    const VersionCase cases[] = {
        {"1.0.5 (100500)", versionChunk({1, 0, 5, 0}), false},
        {"1.0.0 (100000)", versionChunk({1, 0, 0, 0}), false},
        {"1.0.9 (100900)", versionChunk({1, 0, 9, 0}), false},
        {"0.0.0", versionChunk({0, 0, 0, 0}), false},
        {"1.0.5 with a fourth value (unused)", versionChunk({1, 0, 5, 7777}), false},
        {"1.1.0 (101000)", versionChunk({1, 1, 0, 0}), true},
        {"1.0.10 (101000: revision carries into minor)", versionChunk({1, 0, 10, 0}), true},
        {"1.4.0, as written (104000)", versionChunk({1, 4, 0, 0}), true},
        {"2.0.0", versionChunk({2, 0, 0, 0}), true},
        {"0.99.99 (108900: minor carries into major)", versionChunk({0, 99, 99, 0}), true},
        {"-1.0.0 (wraps to 4294867296, compared unsigned)", versionChunk({-1, 0, 0, 0}), true},
        {"1.1.0 in three values (the fourth unused)", versionChunk({1, 1, 0}), true},
        {"1.1 in two values (too short to tell)", versionChunk({1, 1}), false},
        {"an empty 'ver '", versionChunk({}), false},
    };
    const Bytes patch(40, 0x11);
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Chunk tree = parent("RIFF", {c.version, parent("mpat", {bytesChunk("data", patch), chunk("pcom"),
                                                                      chunk("meta")})});
        const Bytes bytes = packed(tree);
        QMPatchFile::Parts parts;
        const Status status = QMPatchFile::readAnywhere(bytes.data(), bytes.size(), true, parts);
        EXPECT_EQ(status, c.read ? Status::ok : Status::tooOld);
        if (c.read) {
            EXPECT_EQ(dataOf(parts.data), patch);
        } else {
            EXPECT_STREQ(QMPatchFile::messageFor(status), "Error:  Invalid or corrupt patch.");
        }
    }
}

TEST(PatchFileVersion, TheVersionIsLookedForThroughTheTreeAndMayBeMissing)
{
    const Bytes patch(40, 0x22);
    {
        SCOPED_TRACE("no 'ver ' at all: read");
        const Bytes bytes = packed(parent("RIFF", {parent("mpat", {bytesChunk("data", patch)})}));
        QMPatchFile::Parts parts;
        EXPECT_EQ(QMPatchFile::readAnywhere(bytes.data(), bytes.size(), true, parts), Status::ok);
        EXPECT_FALSE(parts.version);
        EXPECT_EQ(dataOf(parts.data), patch);
    }
    {
        SCOPED_TRACE("an old 'ver ' below the patch level: refused");
        const Bytes bytes = packed(parent("RIFF", {parent("mpat", {versionChunk({1, 0, 5, 0}), bytesChunk("data", patch)})}));
        QMPatchFile::Parts parts;
        EXPECT_EQ(QMPatchFile::readAnywhere(bytes.data(), bytes.size(), true, parts), Status::tooOld);
        // The editor's own reader does not gate: undo steps are always its own bytes.
        EXPECT_EQ(QMPatchFile::readNested(bytes.data(), bytes.size(), true, parts), Status::ok);
    }
    {
        SCOPED_TRACE("the root's own 'ver ' counts before one further down");
        const Bytes bytes = packed(parent("RIFF", {parent("mpat", {versionChunk({1, 0, 5, 0}), bytesChunk("data", patch)}),
                                                   versionChunk({1, 4, 0, 0})}));
        QMPatchFile::Parts parts;
        EXPECT_EQ(QMPatchFile::readAnywhere(bytes.data(), bytes.size(), true, parts), Status::ok);
    }
}

// ---------------------------------------------------------------------------------------
// Reading

TEST(PatchFileReading, TooShortUnparsableAndDamagedBytesAreRefused)
{
    const Bytes good = packed(QMPatchFile::build(Bytes(64, 0x33).data(), 64, Chunk(), Chunk()));
    QMPatchFile::Parts parts;

    // Fewer than 32 bytes are refused before parsing, however they look.
    const Bytes shortest(good.begin(), good.begin() + 31);
    EXPECT_EQ(QMPatchFile::readAnywhere(shortest.data(), shortest.size(), false, parts), Status::tooShort);
    EXPECT_STREQ(QMPatchFile::messageFor(Status::tooShort), "Error:  Invalid or corrupt patch.");
    EXPECT_EQ(QMPatchFile::readAnywhere(nullptr, 0, false, parts), Status::tooShort);

    // 32 bytes of no tree, and a tree without children.
    const Bytes garbage(32, 0x5A);
    EXPECT_EQ(QMPatchFile::readAnywhere(garbage.data(), garbage.size(), false, parts), Status::notATree);
    EXPECT_STREQ(QMPatchFile::messageFor(Status::notATree), "Error:  Invalid patch data.");
    const Bytes childless = packed(bytesChunk("RIFF", Bytes(16, 0x01)));
    ASSERT_GE(childless.size(), 32u);
    EXPECT_EQ(QMPatchFile::readAnywhere(childless.data(), childless.size(), true, parts), Status::notATree);
    EXPECT_EQ(QMPatchFile::readNested(childless.data(), childless.size(), true, parts), Status::notATree);

    // One byte of the patch changed: the checksum refuses it when asked to, not otherwise.
    Bytes damaged = good;
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_EQ(QMPatchFile::readAnywhere(damaged.data(), damaged.size(), true, parts), Status::notATree);
    EXPECT_EQ(QMPatchFile::readNested(damaged.data(), damaged.size(), true, parts), Status::notATree);
    EXPECT_EQ(QMPatchFile::readAnywhere(damaged.data(), damaged.size(), false, parts), Status::ok);
    EXPECT_EQ(QMPatchFile::readAnywhere(good.data(), good.size(), true, parts), Status::ok);
}

TEST(PatchFileReading, TheDepthFirstReaderTakesTreesWithoutThePatchLevel)
{
    const Bytes patch(48, 0x44);
    const Chunk layout = QMPatchFile::makeLayoutChunk(3.0, 1.0, 2.0, 0.0);
    const Chunk pane = parent("pane", {chunk("thum")});

    // The form the bank library keeps: 'RIFF' { 'data', 'pcom', 'pane' }, no version.
    const Bytes bank = packed(parent("RIFF", {bytesChunk("data", patch), layout, pane}), false);
    QMPatchFile::Parts parts;
    ASSERT_EQ(QMPatchFile::readAnywhere(bank.data(), bank.size(), false, parts), Status::ok);
    EXPECT_EQ(dataOf(parts.data), patch);
    ASSERT_TRUE(parts.layout);
    EXPECT_EQ(QMPatchFile::readViewRecord(*parts.layout).zoom, 3.0);
    EXPECT_FALSE(parts.metadata);
    EXPECT_FALSE(parts.version);
    // The editor's reader wants the patch level.
    EXPECT_EQ(QMPatchFile::readNested(bank.data(), bank.size(), false, parts), Status::noPatchLevel);
    EXPECT_STREQ(QMPatchFile::messageFor(Status::noPatchLevel), "Error:  Invalid patch data.");

    // A rebuilt bank patch: the same with the record after it.
    const Bytes rebuilt = packed(parent("RIFF", {bytesChunk("data", patch), layout, pane, chunk("meta")}), false);
    ASSERT_EQ(QMPatchFile::readAnywhere(rebuilt.data(), rebuilt.size(), false, parts), Status::ok);
    EXPECT_TRUE(parts.metadata);

    // Several of a kind: a direct child of the root first, else the first met depth first;
    // the nested reader takes only what lies directly in 'mpat'.
    const Bytes a(40, 0xA1), b(40, 0xB2), c(40, 0xC3);
    const Bytes deep = packed(parent("RIFF", {parent("xtra", {parent("deep", {bytesChunk("data", a)})}),
                                              parent("mpat", {bytesChunk("data", b), chunk("pcom")})}));
    ASSERT_EQ(QMPatchFile::readAnywhere(deep.data(), deep.size(), true, parts), Status::ok);
    EXPECT_EQ(dataOf(parts.data), a);
    ASSERT_EQ(QMPatchFile::readNested(deep.data(), deep.size(), true, parts), Status::ok);
    EXPECT_EQ(dataOf(parts.data), b);
    const Bytes direct = packed(parent("RIFF", {parent("mpat", {bytesChunk("data", b)}), bytesChunk("data", c)}));
    ASSERT_EQ(QMPatchFile::readAnywhere(direct.data(), direct.size(), true, parts), Status::ok);
    EXPECT_EQ(dataOf(parts.data), c);

    // A tree without any 'data' reads, with nothing to load; the nested reader refuses it.
    const Bytes empty = packed(parent("RIFF", {QMPatchFile::makeVersionChunk(), parent("mpat", {layout})}));
    ASSERT_EQ(QMPatchFile::readAnywhere(empty.data(), empty.size(), true, parts), Status::ok);
    EXPECT_FALSE(parts.data);
    EXPECT_EQ(parts.patchLength(), 0);
    EXPECT_TRUE(parts.layout);
    EXPECT_EQ(QMPatchFile::readNested(empty.data(), empty.size(), true, parts), Status::noPatchLevel);

    // The nested reader: 'pcom' and 'meta' are optional, and only taken inside 'mpat'.
    const Bytes bare = packed(parent("RIFF", {chunk("meta"), parent("mpat", {bytesChunk("data", patch)}), layout}));
    ASSERT_EQ(QMPatchFile::readNested(bare.data(), bare.size(), true, parts), Status::ok);
    EXPECT_FALSE(parts.layout);
    EXPECT_FALSE(parts.metadata);
    ASSERT_EQ(QMPatchFile::readAnywhere(bare.data(), bare.size(), true, parts), Status::ok);
    EXPECT_TRUE(parts.layout);
    EXPECT_TRUE(parts.metadata);
}

TEST(PatchFileReading, AViewRecordTakesOnlyWholeFiniteValues)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Chunk layout;
        bool zoom;
        bool centre;
    };
    const double centre[3] = {1.0, 2.0, 3.0};
    const double infCentre[3] = {1.0, std::numeric_limits<double>::infinity(), 3.0};
    const double zoom = 2.0;
    const Case cases[] = {
        {"whole", QMPatchFile::makeLayoutChunk(2.0, 1.0, 2.0, 3.0), true, true},
        {"no view", chunk("pcom"), false, false},
        {"an empty view", parent("pcom", {chunk("view")}), false, false},
        {"a short zoom and centre", parent("pcom", {parent("view", {chunk("zoom", &zoom, 7), chunk("cntr", centre, 23)})}),
         false, false},
        {"a zoom that is no number", parent("pcom", {parent("view", {chunk("zoom", &nan, 8), chunk("cntr", centre, 24)})}),
         false, true},
        {"an infinite centre", parent("pcom", {parent("view", {chunk("zoom", &zoom, 8), chunk("cntr", infCentre, 24)})}),
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QMPatchFile::ViewRecord record = QMPatchFile::readViewRecord(*c.layout);
        EXPECT_EQ(record.hasZoom, c.zoom);
        EXPECT_EQ(record.hasCentre, c.centre);
        if (c.zoom) {
            EXPECT_EQ(record.zoom, 2.0);
        }
        if (c.centre) {
            EXPECT_EQ(record.centre[1], 2.0);
        }
    }
}

TEST(PatchFileReading, ThePackedLengthOfAPatchComesFromItsHeader)
{
    // A patch that shrank after its size was asked leaves unused bytes behind it.
    const Bytes tree = packed(parent("ptch", {bytesChunk("op  ", Bytes(20, 0x01))}));
    Bytes buffer = tree;
    buffer.resize(tree.size() + 50, 0);
    EXPECT_EQ(QMPatchFile::packedLengthAt(buffer.data(), static_cast<int32_t>(buffer.size())),
              static_cast<int32_t>(tree.size()));
    EXPECT_EQ(QMPatchFile::packedLengthAt(tree.data(), static_cast<int32_t>(tree.size())),
              static_cast<int32_t>(tree.size()));
    // A header that claims more than the buffer holds, or no header at all.
    EXPECT_EQ(QMPatchFile::packedLengthAt(tree.data(), static_cast<int32_t>(tree.size()) - 1), 0);
    const Bytes zeros(64, 0);
    EXPECT_EQ(QMPatchFile::packedLengthAt(zeros.data(), 64), 0);
    EXPECT_EQ(QMPatchFile::packedLengthAt(tree.data(), 27), 0);
    EXPECT_EQ(QMPatchFile::packedLengthAt(nullptr, 64), 0);
}

// ---------------------------------------------------------------------------------------
// Round trip with a real patch

namespace {

// A patch with every port shape the layout chunk has to carry: a key input with two
// outputs, a three-input sum, a four-input filter, an output.
class RealPatch : public ::testing::Test {
protected:
    RealPatch()
        : rig({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSum, 3}, {kClassIdBiquad}, {kClassIdOutput}},
              {{0, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 2, 2}, {2, 0, 3, 0}, {3, 0, 4, 0}})
    {
    }

    // The layout the view would write: its record, then every node in list order, with
    // places that are no simple binary fractions, a selection and meter flags.
    Chunk layoutOf(QMPatchAccessorProxy& accessor)
    {
        Chunk layout = QMPatchFile::makeLayoutChunk(2.718281828459045, -0.1, 0.3, 0.0);
        for (int32_t i = 0; i < accessor.getNodeCount(); ++i) {
            int64_t id = 0;
            if (accessor.getNodeIdAt(i, &id) != kStatusDone)
                continue;
            QMNetEditUiNode node(nullptr, rig.part, id);
            bool changed = false;
            EXPECT_TRUE(node.updateFromPatch(accessor, changed));
            node.setCentre(0.1 * i - 1.0 / 3.0, -0.7 * i + 0.2, 0.0);
            node.setSelected(i == 2);
            for (int32_t port = 0; port < node.getPortCount(1); ++port)
                node.setPortMetered(1, port, static_cast<uint8_t>((port + i) % 2));
            for (int32_t port = 0; port < node.getPortCount(2); ++port)
                node.setPortMetered(2, port, 1);
            layout->addChild(node.writeLayoutChunk());
        }
        return layout;
    }

    static juce::Image picture()
    {
        juce::Image image(juce::Image::ARGB, 5, 3, true);
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 3; ++y)
                image.setPixelAt(x, y, juce::Colour::fromRGBA(static_cast<uint8_t>(40 * x), static_cast<uint8_t>(80 * y),
                                                              static_cast<uint8_t>(200 - 30 * x), 255));
        return image;
    }

    static QMSmartPtr<QMMetaData> record()
    {
        QMSmartPtr<QMMetaData> meta(new QMMetaData());
        meta->setName(QMString("Glass Bells"));
        meta->setAuthor(QMString("Velmora"));
        meta->setDescription(QMString("A bell with a slow filter."));
        meta->setLocation(QMString("Studio B"));
        meta->setGenre(QMString("Ambient"));
        meta->addTag(3);
        meta->addTag(-17);
        // A record read without a time is stamped with the time of reading.
        meta->stampTime();
        meta->setImageChunk(quillmere::writeImageToRiff(picture()));
        return meta;
    }

    NetEditPart rig;
};

} // namespace

TEST_F(RealPatch, WrittenReadAndWrittenAgainGivesTheSameBytes)
{
    const Bytes patch = partPatch(rig.engine, rig.part);
    ASSERT_GT(patch.size(), 100u);
    const QMSmartPtr<QMMetaData> meta = record();
    const Bytes first = QMPatchFile::pack(QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()),
                                                             layoutOf(rig.accessor()), meta->packToRiff()),
                                          true);
    ASSERT_FALSE(first.empty());

    // Read back the way a strip does, each part rebuilt from what was read: the patch
    // played by a second part and written by it, the nodes read into view objects of that
    // part and written again, the record unpacked and packed again.
    QMPatchFile::Parts parts;
    ASSERT_EQ(QMPatchFile::readAnywhere(first.data(), first.size(), true, parts), Status::ok);
    uint64_t second = 0;
    ASSERT_EQ(rig.engine.addPart(0, 0, false, &second), kStatusDone);
    const Bytes data(parts.patchBytes(), parts.patchBytes() + parts.patchLength());
    ASSERT_EQ(velmora_render_engine_test::loadAndWait(rig.engine, static_cast<int64_t>(second), data), kStatusDone);
    const Bytes replayed = partPatch(rig.engine, static_cast<int64_t>(second));
    EXPECT_EQ(replayed, patch);

    uint64_t proxy = 0;
    QMPatchAccessorProxy* accessor = nullptr;
    ASSERT_EQ(rig.engine.getPartPatchProxyId(static_cast<int64_t>(second), 0, &proxy), kStatusDone);
    ASSERT_EQ(rig.engine.acquireAccessorProxy(proxy, &accessor), kStatusDone);
    ASSERT_TRUE(parts.layout);
    const QMPatchFile::ViewRecord view = QMPatchFile::readViewRecord(*parts.layout);
    ASSERT_TRUE(view.hasZoom && view.hasCentre);
    Chunk layout = QMPatchFile::makeLayoutChunk(view.zoom, view.centre[0], view.centre[1], view.centre[2]);
    const int32_t nodes = parts.layout->countChildren(QMNetEditUiNode::kLayoutChunkId);
    EXPECT_EQ(nodes, 5);
    int selected = 0;
    for (int32_t i = 0; i < nodes; ++i) {
        // As the view's loader does: the stored size gives way to the patch's.
        QMNetEditUiNode node(nullptr, static_cast<int64_t>(second),
                             parts.layout->findChild(QMNetEditUiNode::kLayoutChunkId, i));
        node.setSize(QMNetEditUiNode::kWidth, QMNetEditUiNode::kOnePortHeight, 0.0);
        bool changed = false;
        EXPECT_TRUE(node.updateFromPatch(*accessor, changed)) << "node " << i << " is not in the loaded patch";
        selected += node.isSelected() ? 1 : 0;
        layout->addChild(node.writeLayoutChunk());
    }
    rig.engine.releaseAccessorProxy(proxy);
    EXPECT_EQ(selected, 1);

    ASSERT_TRUE(parts.metadata);
    QMSmartPtr<QMMetaData> readMeta(new QMMetaData());
    readMeta->unpackFromRiff(parts.metadata);
    EXPECT_STREQ(readMeta->getName().getChars(), "Glass Bells");
    const juce::Image readPicture = quillmere::readImageFromRiff(readMeta->getImageChunk());
    ASSERT_EQ(readPicture.getWidth(), 5);
    ASSERT_EQ(readPicture.getHeight(), 3);
    const juce::Image original = picture();
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(readPicture.getPixelAt(x, y).getARGB(), original.getPixelAt(x, y).getARGB()) << x << "," << y;

    const Bytes again = QMPatchFile::pack(QMPatchFile::build(replayed.data(), static_cast<int32_t>(replayed.size()),
                                                             layout, readMeta->packToRiff()),
                                          true);
    EXPECT_EQ(again, first);

    // The editor's reader finds the same chunks, and the tree as parsed packs to the same
    // bytes: every chunk kept, in its order.
    QMPatchFile::Parts nested;
    ASSERT_EQ(QMPatchFile::readNested(first.data(), first.size(), true, nested), Status::ok);
    EXPECT_EQ(packed(nested.data, false), packed(parts.data, false));
    EXPECT_EQ(packed(nested.layout, false), packed(parts.layout, false));
    EXPECT_EQ(packed(nested.metadata, false), packed(parts.metadata, false));
    EXPECT_EQ(QMPatchFile::pack(nested.tree, true), first);
}

// ---------------------------------------------------------------------------------------
// Files

namespace {

class PatchFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("patch_file_test");
        ASSERT_TRUE(folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    static Bytes contents(const juce::File& file)
    {
        Bytes bytes;
        EXPECT_TRUE(QMPatchFile::readFile(file, bytes));
        return bytes;
    }

    // Siblings of the atomic writer left in the file's folder.
    static int siblings(const juce::File& file)
    {
        return file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, ".qm_tmp-*");
    }

    juce::File folder;
};

} // namespace

TEST_F(PatchFileOnDisk, AFileIsReplacedWholeAndKeepsItsPermissions)
{
    const juce::File file = folder.getChildFile("sub/bells.qm_patch");
    const Bytes first = QMPatchFile::pack(QMPatchFile::build(Bytes(100, 0x01).data(), 100, Chunk(), Chunk()), true);
    ASSERT_TRUE(QMPatchFile::writeFile(file, first.data(), first.size())); // the folder is made
    EXPECT_EQ(contents(file), first);
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0640), 0);

    const Chunk tree = QMPatchFile::build(Bytes(20, 0x02).data(), 20, Chunk(), Chunk());
    ASSERT_TRUE(QMPatchFile::save(file, tree));
    EXPECT_EQ(contents(file), QMPatchFile::pack(tree, true));
    EXPECT_EQ(siblings(file), 0);
    struct stat info {};
    ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Names of 249 to 255 bytes are legal, and files under them are saved: the sibling's name
// does not grow with the target's.
TEST_F(PatchFileOnDisk, TheLongestNamesCanBeSaved)
{
    const Bytes bytes = QMPatchFile::pack(QMPatchFile::build(Bytes(30, 0x05).data(), 30, Chunk(), Chunk()), true);
    for (size_t length : {size_t{249}, size_t{250}, size_t{255}}) {
        SCOPED_TRACE(length);
        const juce::File file = folder.getChildFile(juce::String::repeatedString("n", static_cast<int>(length - 9)) + ".qm_patch");
        ASSERT_EQ(file.getFileName().getNumBytesAsUTF8(), static_cast<int>(length));
        ASSERT_TRUE(QMPatchFile::writeFile(file, bytes.data(), bytes.size()));
        ASSERT_TRUE(QMPatchFile::writeFile(file, bytes.data(), bytes.size())) << "replacing it too";
        EXPECT_EQ(contents(file), bytes);
        EXPECT_EQ(siblings(file), 0);
    }
}

TEST_F(PatchFileOnDisk, AWriteThatFailsLeavesTheOldFile)
{
    const juce::File file = folder.getChildFile("bells.qm_patch");
    const Bytes old = QMPatchFile::pack(QMPatchFile::build(Bytes(50, 0x03).data(), 50, Chunk(), Chunk()), true);
    ASSERT_TRUE(QMPatchFile::writeFile(file, old.data(), old.size()));

    // The disk refuses the new file halfway (a file size limit below its size).
    const Bytes bigger(64 * 1024, 0x77);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = QMPatchFile::writeFile(file, bigger.data(), bigger.size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(file), old);
    EXPECT_EQ(siblings(file), 0);

    // A folder in the file's place is not replaced.
    const juce::File taken = folder.getChildFile("taken.qm_patch");
    ASSERT_TRUE(taken.createDirectory().wasOk());
    EXPECT_FALSE(QMPatchFile::writeFile(taken, old.data(), old.size()));
    EXPECT_TRUE(taken.isDirectory());
    Bytes none;
    EXPECT_FALSE(QMPatchFile::readFile(taken, none));
    EXPECT_FALSE(QMPatchFile::readFile(folder.getChildFile("missing.qm_patch"), none));
    EXPECT_TRUE(none.empty());
}

// The writer patches, presets, MIDI maps and the librarian's files share, against every
// fault a disk makes: the old file stays byte for byte, no sibling is left, and errno is
// the system's reason (what the callers' messages name after the file).
TEST_F(PatchFileOnDisk, EveryFaultOfTheDiskLeavesTheOldFileAndGivesTheReason)
{
    using velmora_test::FileFaults;
    const juce::File file = folder.getChildFile("bells.qm_patch");
    const Bytes old = QMPatchFile::pack(QMPatchFile::build(Bytes(50, 0x03).data(), 50, Chunk(), Chunk()), true);
    ASSERT_TRUE(QMPatchFile::writeFile(file, old.data(), old.size()));
    const Bytes bigger(64 * 1024, 0x77);
    const struct {
        const char* name;
        FileFaults::Call call;
        int error;
        int fromCall;
    } cases[] = {
        {"a write with ENOSPC, after the first", FileFaults::Call::write, ENOSPC, 2},
        {"the first write with EIO", FileFaults::Call::write, EIO, 1},
        {"fsync with ENOSPC", FileFaults::Call::fsync, ENOSPC, 1},
        {"fsync with EIO", FileFaults::Call::fsync, EIO, 1},
        {"rename with EIO", FileFaults::Call::rename, EIO, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool written = true;
        int error = 0;
        {
            const FileFaults faults(folder.getFullPathName().toStdString(), c.call, c.error, c.fromCall);
            // Written a piece at a time, as a nearly full disk takes it.
            written = QMPatchFile::writeFile(file, bigger.data(), bigger.size());
            error = errno;
            EXPECT_GE(FileFaults::calls(), c.fromCall) << "the fault was never met";
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        EXPECT_EQ(contents(file), old);
        EXPECT_EQ(siblings(file), 0);
    }
    {
        // A read that fails is no empty file.
        const FileFaults faults(folder.getFullPathName().toStdString(), FileFaults::Call::read, EIO);
        Bytes read;
        errno = 0;
        EXPECT_FALSE(QMPatchFile::readFile(file, read));
        EXPECT_EQ(errno, EIO);
        EXPECT_TRUE(read.empty());
    }

    // Mode 000, as an ordinary user: the file is not replaced, although its folder would
    // let a rename replace it.
    if (::geteuid() == 0) {
        for (juce::File above = folder; above.getFullPathName() != "/tmp" && !above.isRoot();
             above = above.getParentDirectory())
            ASSERT_EQ(::chmod(above.getFullPathName().toRawUTF8(), 0777), 0);
        ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(10);
                if (QMPatchFile::writeFile(file, bigger.data(), bigger.size()))
                    ::_exit(11);
                if (errno != EACCES)
                    ::_exit(12);
                std::fprintf(stderr, "left alone\n");
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0), "left alone");
        ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0644), 0);
        EXPECT_EQ(contents(file), old);
        EXPECT_EQ(siblings(file), 0);
    }

    // A full disk: a small file system of its own, filled to the last page.
    const juce::File disk = folder.getChildFile("disk");
    ASSERT_TRUE(disk.createDirectory().wasOk());
    if (::mount("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "the full-disk case needs a tmpfs, which cannot be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        juce::File at;
        ~Unmount() { ::umount2(at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount{disk};
    const juce::File onDisk = disk.getChildFile("full.qm_patch");
    ASSERT_TRUE(QMPatchFile::writeFile(onDisk, old.data(), old.size()));
    const int filler = ::open(disk.getChildFile("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(filler, 0);
    const std::vector<char> page(4096, 'f');
    while (::write(filler, page.data(), page.size()) > 0) {
    }
    ::close(filler);
    errno = 0;
    EXPECT_FALSE(QMPatchFile::writeFile(onDisk, bigger.data(), bigger.size()));
    EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
    EXPECT_EQ(contents(onDisk), old);
    EXPECT_EQ(siblings(onDisk), 0);
}

TEST(PatchFileNames, PatchFilesEndInTheirExtension)
{
    struct Case {
        const char* name;
        bool patch;
        bool import;
    };
    const Case cases[] = {
        {"bells.qm_patch", true, true},       {"BELLS.QM_PATCH", true, true},
        {"bells.qm_vlpatch", false, true},    {"bells.qm_patch.bak", false, false},
        {"qm_patch", false, false},           {"bells.qm_preset", false, false},
    };
    for (const Case& c : cases) {
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(c.name);
        EXPECT_EQ(QMPatchFile::hasPatchExtension(file, false), c.patch) << c.name;
        EXPECT_EQ(QMPatchFile::hasPatchExtension(file, true), c.import) << c.name;
    }
    EXPECT_STREQ(QMPatchFile::kFilePattern, "*.qm_patch");
    EXPECT_STREQ(QMPatchFile::kImportFilePattern, "*.qm_patch;*.qm_vlpatch");
}
