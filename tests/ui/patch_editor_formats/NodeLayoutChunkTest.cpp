// The node layout chunk and the route chunk: the bytes of a small node chunk written out by
// hand, the layout of a whole patch written, read back and written again to the same bytes,
// chunks that are missing, short or malformed (skipped, the node keeping its default place),
// meter flags beyond the node's ports, and route chunks read whole or not at all.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "NetEditPartRig.h"
#include "foundation/QMRiffPacker.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMNetEditUiRoute.h"

using namespace velmora_net_edit_test;
using quillmere::QMNetEditCoords;
using quillmere::QMNetEditUiNode;
using quillmere::QMNetEditUiRoute;

namespace {

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;

// The width is a single-precision 0.4 widened to double, about 0.400000006, the same value as the
// "dim " bytes written out below.
const QMNetEditCoords kDefaultSize{static_cast<double>(0.4f), 0.25, 0.0};

// The buffer starts out filled with 0xA5, so a byte that the writer skips shows up as a difference
// and does not pass for a zero.
Bytes pack(const Chunk& tree, bool withChecksum)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()), 0xA5);
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), withChecksum));
    return bytes;
}

// The result is a chunk object even when the bytes do not parse, so callers ask isValid() or look
// for children and need no null check. With verify set, the checksum must match too.
Chunk parse(const Bytes& bytes, bool verify)
{
    return Chunk(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), verify));
}

// The eight bytes of a 64-bit id, least significant first.
Bytes idBytes(int64_t id)
{
    // The id is made unsigned before the shift, so a negative id yields its plain two's complement
    // bytes. For 0x1122334455667788 the first byte out is 0x88 and the last 0x11.
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(id) >> (8 * i)));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The array reference takes four characters and the terminator, so an id of another length does
// not compile; "pos " and "dim " therefore carry a trailing space.
Chunk child(const char (&id)[5], const void* data, int32_t length)
{
    return Chunk(new QMRiffPacker(quillmere::qmFourCC(id), data, length));
}

// The chunk length follows from the number of values, eight bytes for each: three values make the
// 24 bytes of a whole "pos ", two make a short one of 16.
Chunk doubles(const char (&id)[5], std::initializer_list<double> values)
{
    const std::vector<double> copy(values);
    return child(id, copy.data(), static_cast<int32_t>(copy.size() * sizeof(double)));
}

Chunk byte(const char (&id)[5], uint8_t value) { return child(id, &value, 1); }

// The id goes in as the eight bytes it has in memory, which on a little-endian machine is the
// order that idBytes spells out.
Chunk nodeIdChunk(int64_t id) { return child("guid", &id, 8); }

// A node chunk from its children, in the order given.
Chunk nodeChunk(std::initializer_list<Chunk> children)
{
    Chunk chunk(new QMRiffPacker(quillmere::qmFourCC("node")));
    for (const Chunk& c : children)
        chunk->addChild(c);
    return chunk;
}

// The layout is written for the patch of a part with every port count the tests need.
//   key (0 in, 2 out), osc (1, 1), sum (3, 1), biquad (4, 1), output
class LayoutPart : public ::testing::Test {
protected:
    // The first list holds the nodes, and the second the connections as source node, output,
    // target node, input, with nodes given by their place in the first list. So {0, 1, 2, 2} leads
    // the key's second output to the sum's third input.
    LayoutPart()
        : rig({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSum, 3}, {kClassIdBiquad}, {kClassIdOutput}},
              {{0, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 2, 2}, {2, 0, 3, 0}, {3, 0, 4, 0}})
    {
    }

    std::unique_ptr<QMNetEditUiNode> refreshed(int64_t nodeId)
    {
        // A new node has no ports until updateFromPatch has run, and setting a meter flag on it is
        // refused. Tests that set flags therefore start from this helper, and the id must belong
        // to a node in the patch.
        auto node = std::make_unique<QMNetEditUiNode>(nullptr, rig.part, nodeId);
        bool changed = false;
        EXPECT_TRUE(node->updateFromPatch(rig.accessor(), changed));
        return node;
    }

    // What the view's loader does with a node chunk: build the node, give it the default
    // size and refresh it from the patch.
    std::unique_ptr<QMNetEditUiNode> loaded(const Chunk& chunk)
    {
        // The order matters: the constructor takes what the chunk stores, then the default size
        // replaces the stored one, and the refresh brings the ports. The result of the refresh is
        // ignored because some tests pass chunks without a usable node id, or none at all.
        auto node = std::make_unique<QMNetEditUiNode>(nullptr, rig.part, chunk);
        node->setSize(kDefaultSize.x, kDefaultSize.y, kDefaultSize.z);
        bool changed = false;
        node->updateFromPatch(rig.accessor(), changed);
        return node;
    }

    // GoogleTest makes a new fixture object for each test, so each test starts with its own part
    // and patch.
    NetEditPart rig;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Writing

TEST_F(LayoutPart, ASmallNodeChunkHasTheseBytes)
{
    const int64_t oscId = rig.node(kClassIdOscillator);
    ASSERT_NE(oscId, 0);
    auto osc = refreshed(oscId); // one input, one output: 0.4 by 0.25
    // Both coordinates are exact binary fractions, so their bytes can be written by hand: 0.5 is
    // 0x3FE0000000000000 and -1.25 is 0xBFF4000000000000.
    osc->setCentre(0.5, -1.25, 0.0);
    osc->setSelected(true);
    // This is possible only after the refresh, when input 0 exists. The output is left alone, so
    // the "omet" child shows the cleared flag beside the set one.
    ASSERT_TRUE(osc->setPortMetered(1, 0, 1));

    // Every chunk: "QMRF" magic (as a little-endian word), format 0x0401, checksum flag,
    // id (little-endian word), total size, data size, child count; its children, its data,
    // and a 4-byte checksum slot (zero without a checksum).
    const Bytes expected = concat({
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'e', 'd', 'o', 'n', 0xFF, 0x00, 0x00, 0x00, // "node", 255
         0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00},                                        // no data, 6 children
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, ' ', 's', 'o', 'p', 0x34, 0x00, 0x00, 0x00, // "pos ", 52
         0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 24 bytes
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,                                         // 0.5
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0xBF,                                         // -1.25
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 0.0
         0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, ' ', 'm', 'i', 'd', 0x34, 0x00, 0x00, 0x00, // "dim ", 52
         0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 24 bytes
         0x00, 0x00, 0x00, 0xA0, 0x99, 0x99, 0xD9, 0x3F,                                         // 0.4 (single)
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F,                                         // 0.25
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 0.0
         0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'l', 'e', 's', 0x1D, 0x00, 0x00, 0x00, // "selt", 29
         0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 1 byte
         0x01,                                                                                   // selected
         0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'd', 'i', 'u', 'g', 0x24, 0x00, 0x00, 0x00, // "guid", 36
         0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},                                        // 8 bytes
        idBytes(oscId),
        {0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'e', 'm', 'i', 0x1D, 0x00, 0x00, 0x00, // "imet", 29
         0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 1 byte
         0x01,                                                                                   // metered
         0x00, 0x00, 0x00, 0x00},
        {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'e', 'm', 'o', 0x1D, 0x00, 0x00, 0x00, // "omet", 29
         0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         // 1 byte
         0x00,                                                                                   // not metered
         0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00}, // the node's own slot
    });
    // The node's header takes 24 bytes, the children 52 + 52 + 29 + 36 + 29 + 29 = 227 and the
    // node's own slot 4, together 255. Checking the size first tells a slip in the table from a
    // fault in the writer.
    ASSERT_EQ(expected.size(), 255u);
    EXPECT_EQ(pack(osc->writeLayoutChunk(), false), expected);

    // Read from those bytes, the node is where it was, before and after the loader's refresh.
    auto read = std::make_unique<QMNetEditUiNode>(nullptr, rig.part, parse(expected, false));
    // These values come from the constructor alone. The patch has not been asked yet, so ports and
    // labels are left out here.
    EXPECT_TRUE(read->hasStoredLayout());
    EXPECT_EQ(read->getNodeId(), oscId);
    EXPECT_EQ(read->getPartId(), rig.part);
    EXPECT_EQ(read->getCentre(), (QMNetEditCoords{0.5, -1.25, 0.0}));
    EXPECT_EQ(read->getSize(), kDefaultSize);
    EXPECT_TRUE(read->isSelected());
    auto again = loaded(parse(expected, false));
    // The label is not in the chunk; it comes from the patch. The flags are checked after the
    // refresh because a flag is reported only for a port that the node has.
    EXPECT_EQ(again->getShortLabel(), juce::String("Osc"));
    EXPECT_EQ(again->isPortMetered(1, 0), 1);
    EXPECT_EQ(again->isPortMetered(2, 0), 0);
}

TEST_F(LayoutPart, ANodeWithoutPortsWritesNoFlagChildren)
{
    // This node is never refreshed and so has no ports. The four children that remain are its
    // place, size, selection and id.
    QMNetEditUiNode fresh(nullptr, rig.part, 99);
    const Chunk chunk = fresh.writeLayoutChunk();
    EXPECT_EQ(chunk->getChunkId(), quillmere::qmFourCC("node"));
    EXPECT_EQ(chunk->getChildCount(), 4);
    EXPECT_EQ(chunk->countChildren(quillmere::qmFourCC("imet")), 0);
    EXPECT_EQ(chunk->countChildren(quillmere::qmFourCC("omet")), 0);

    // The ports the node has at the time decide the children: 4 inputs and 1 output.
    auto biquad = refreshed(rig.node(kClassIdBiquad));
    // The last of the four inputs gets the value 5, which shows that the flag is stored as a byte
    // and not reduced to 0 or 1.
    ASSERT_TRUE(biquad->setPortMetered(1, 3, 5));
    const Chunk written = biquad->writeLayoutChunk();
    ASSERT_EQ(written->countChildren(quillmere::qmFourCC("imet")), 4);
    ASSERT_EQ(written->countChildren(quillmere::qmFourCC("omet")), 1);
    const uint8_t flags[] = {0, 0, 0, 5};
    // findChild counts among children with the same id, so the position of an "imet" child is the
    // index of its port. Ports without a flag must write a zero byte too, or later flags would
    // move to the wrong port.
    for (int32_t i = 0; i < 4; ++i) {
        const Chunk flag = written->findChild(quillmere::qmFourCC("imet"), i);
        ASSERT_EQ(flag->getDataSize(), 1);
        EXPECT_EQ(flag->getData()[0], flags[i]) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Round trip

TEST_F(LayoutPart, ALayoutReadBackAndWrittenAgainGivesTheSameBytes)
{
    // Every node of the patch, with places that are no simple binary fractions, alternate
    // selections and meter flags of every port kind (byte values kept as they are).
    Chunk layout(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    // The ids are kept in writing order, so the second half can check that the chunks come back in
    // the same order.
    std::vector<int64_t> ids;
    const int32_t count = rig.accessor().getNodeCount();
    for (int32_t i = 0; i < count; ++i) {
        int64_t id = 0;
        // An entry that gives no id is passed over here; the count of five after the loop makes
        // sure that none was.
        if (rig.accessor().getNodeIdAt(i, &id) != kStatusDone)
            continue;
        ids.push_back(id);
        auto node = refreshed(id);
        // The values need the full precision of a double, so a place that passed through a float
        // or through text would change the bytes. For i = 0 this is about (-3.6, 1e-9).
        node->setCentre(0.1 * (i + 1) - 3.7, 1e-9 - 2.3 * i, 0.0);
        node->setSelected(i % 2 == 1);
        // The pattern mixes 255, 0 and 1 and shifts from node to node: with i = 2 and three inputs
        // the flags are 0, 255, 0. Outputs get p + 1, which is never the zero of an unset flag.
        for (int32_t p = 0; p < node->getPortCount(1); ++p)
            node->setPortMetered(1, p, static_cast<uint8_t>((p * 97 + i) % 3 == 0 ? 255 : p % 2));
        for (int32_t p = 0; p < node->getPortCount(2); ++p)
            node->setPortMetered(2, p, static_cast<uint8_t>(p + 1));
        layout->addChild(node->writeLayoutChunk());
    }
    ASSERT_EQ(ids.size(), 5u);
    const Bytes first = pack(layout, true);

    const Chunk read = parse(first, true);
    ASSERT_TRUE(read->isValid());
    // From here on this local name hides the nodeChunk helper.
    const int32_t nodeChunk = quillmere::qmFourCC("node");
    ASSERT_EQ(read->countChildren(nodeChunk), 5);
    Chunk rewritten(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    // The second layout is built from node objects, not from the parsed tree, so a value that the
    // reader drops or the writer changes makes the bytes differ.
    for (int32_t i = 0; i < read->countChildren(nodeChunk); ++i) {
        auto node = loaded(read->findChild(nodeChunk, i));
        EXPECT_TRUE(node->hasStoredLayout());
        EXPECT_EQ(node->getNodeId(), ids[static_cast<size_t>(i)]);
        rewritten->addChild(node->writeLayoutChunk());
    }
    // Both sides are packed with the checksum, so the comparison also covers the root's flag and
    // slot.
    EXPECT_EQ(pack(rewritten, true), first);
}

// ---------------------------------------------------------------------------------------
// Malformed chunks

TEST_F(LayoutPart, MissingShortOrMalformedChunksAreSkippedAndTheNodeKeepsADefaultPlace)
{
    const int64_t sumId = rig.node(kClassIdSum);
    ASSERT_NE(sumId, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The place differs from the origin on both axes, so a refused chunk whose place was used
    // anyway would be seen.
    const Chunk pos = doubles("pos ", {1.5, 2.5, 0.0});
    const Chunk dim = doubles("dim ", {0.4, 0.25, 0.0});
    const Chunk guid = nodeIdChunk(sumId);
    // Seven bytes are one too few for the eight of an id, and also too few for the three doubles
    // of a size.
    const uint8_t sevenBytes[7] = {1, 2, 3, 4, 5, 6, 7};

    // taken says whether the stored layout is accepted. nodeId is expected separately, because an
    // id can come through from a chunk whose place or size is refused.
    struct Row {
        const char* name;
        std::function<Chunk()> make;
        bool taken;
        int64_t nodeId;
    };
    // Children are found by id, so their order does not matter. The layout is taken whole or not
    // at all: place, size and id must all be there at full length, and a value that is infinite or
    // not a number refuses it. A missing or short id leaves the node with id 0.
    const Row rows[] = {
        {"whole", [&] { return nodeChunk({pos, dim, byte("selt", 1), guid, byte("imet", 1)}); }, true, sumId},
        {"children in another order", [&] { return nodeChunk({byte("imet", 1), guid, byte("selt", 1), dim, pos}); },
         true, sumId},
        {"no guid", [&] { return nodeChunk({pos, dim, byte("selt", 1), byte("imet", 1)}); }, false, 0},
        {"short guid", [&] { return nodeChunk({pos, dim, byte("selt", 1), child("guid", sevenBytes, 7)}); }, false, 0},
        {"no pos", [&] { return nodeChunk({dim, byte("selt", 1), guid, byte("imet", 1)}); }, false, sumId},
        {"short pos", [&] { return nodeChunk({doubles("pos ", {1.5, 2.5}), dim, byte("selt", 1), guid}); }, false,
         sumId},
        {"empty pos", [&] { return nodeChunk({child("pos ", nullptr, 0), dim, byte("selt", 1), guid}); }, false,
         sumId},
        {"no dim", [&] { return nodeChunk({pos, byte("selt", 1), guid, byte("imet", 1)}); }, false, sumId},
        {"short dim", [&] { return nodeChunk({pos, child("dim ", sevenBytes, 7), byte("selt", 1), guid}); }, false,
         sumId},
        {"pos not a number", [&] { return nodeChunk({doubles("pos ", {1.5, nan, 0.0}), dim, byte("selt", 1), guid}); },
         false, sumId},
        {"pos infinite", [&] { return nodeChunk({doubles("pos ", {-inf, 2.5, 0.0}), dim, byte("selt", 1), guid}); },
         false, sumId},
        {"dim infinite", [&] { return nodeChunk({pos, doubles("dim ", {0.4, 0.25, inf}), byte("selt", 1), guid}); },
         false, sumId},
        {"no children", [&] { return nodeChunk({}); }, false, 0},
        {"no chunk", [&] { return Chunk(); }, false, 0},
        {"a tree that did not parse",
         [&] { return parse(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false); }, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The node is built directly and not through loaded(), so the default size checked below
        // is the constructor's own and not the one that the loader sets.
        QMNetEditUiNode node(nullptr, rig.part, row.make());
        EXPECT_EQ(node.hasStoredLayout(), row.taken);
        EXPECT_EQ(node.getNodeId(), row.nodeId);
        EXPECT_EQ(node.getPartId(), rig.part);
        if (row.taken) {
            EXPECT_EQ(node.getCentre(), (QMNetEditCoords{1.5, 2.5, 0.0}));
            EXPECT_TRUE(node.isSelected());
        } else {
            // A refusal covers the good children as well: the row without "dim " holds a valid
            // place and a set selection, and neither is used.
            EXPECT_EQ(node.getCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
            EXPECT_EQ(node.getSize(), kDefaultSize);
            EXPECT_FALSE(node.isSelected());
        }
        // The node still works: a refresh finds it when its id came through.
        bool changed = false;
        // The rows that keep an id use the sum's, which is in the patch, so the refresh succeeds
        // exactly when the id is not 0.
        EXPECT_EQ(node.updateFromPatch(rig.accessor(), changed), row.nodeId != 0);
        // Flags follow the layout: the row without "pos " carries an "imet" of 1, yet after the
        // refresh input 0 reads 0.
        EXPECT_EQ(node.isPortMetered(1, 0), row.taken ? 1 : 0);
        EXPECT_TRUE(node.hitTest(node.getCentre().x, node.getCentre().y, 0.0, 0.0));
    }
}

TEST_F(LayoutPart, ANodeChunkCutShortAnywhereNeverBreaksTheReader)
{
    auto sum = refreshed(rig.node(kClassIdSum));
    sum->setCentre(0.75, -0.5, 0.0);
    // The flag sits on the last of the three inputs, so it is right only if the empty flags before
    // it were read as well.
    sum->setPortMetered(1, 2, 1);
    Chunk layout(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    layout->addChild(sum->writeLayoutChunk());
    // No checksum is written or verified here, so a cut must be noticed from the sizes in the
    // headers and not from a wrong sum.
    const Bytes whole = pack(layout, false);
    int taken = 0;
    // The sum's chunk has 313 bytes, and the root's header and slot add 28, which makes 341. The
    // loop tries 342 lengths, from nothing at all up to the whole.
    for (size_t length = 0; length <= whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const Chunk tree = parse(cut, false);
        const Chunk node = tree->findChild(quillmere::qmFourCC("node"));
        // For a cut tree the node chunk may be null. The loader's steps must still give a usable
        // node, at the default place.
        auto read = loaded(node);
        if (read->hasStoredLayout()) {
            ++taken;
            EXPECT_EQ(read->getCentre(), (QMNetEditCoords{0.75, -0.5, 0.0})) << length;
            EXPECT_EQ(read->isPortMetered(1, 2), 1) << length;
        } else {
            EXPECT_EQ(read->getCentre(), (QMNetEditCoords{0.0, 0.0, 0.0})) << length;
        }
    }
    // Only the whole layout parses.
    EXPECT_EQ(taken, 1);
}

// Flags stored for more ports than the node has: the extra ones are never reported, never
// set, and not written back.
TEST_F(LayoutPart, FlagsBeyondTheNodesPortsAreIgnored)
{
    const int64_t sumId = rig.node(kClassIdSum); // 3 inputs, 1 output
    // The five "imet" children stand for inputs 0 to 4 with the values 1, empty, 3, 4 and 5, but
    // the sum has inputs 0 to 2. There is no "selt" child, and the layout is taken all the same,
    // so the selection is optional.
    const Chunk chunk = nodeChunk({doubles("pos ", {0.0, 0.0, 0.0}), doubles("dim ", {0.4, 0.25, 0.0}),
                                   nodeIdChunk(sumId), byte("imet", 1), child("imet", nullptr, 0), byte("imet", 3),
                                   byte("imet", 4), byte("imet", 5), byte("omet", 6), byte("omet", 7)});
    auto node = loaded(chunk);
    ASSERT_TRUE(node->hasStoredLayout());
    EXPECT_EQ(node->isPortMetered(1, 0), 1);
    EXPECT_EQ(node->isPortMetered(1, 1), 0); // an empty flag child still takes its port's place
    EXPECT_EQ(node->isPortMetered(1, 2), 3);
    EXPECT_EQ(node->isPortMetered(1, 3), 0);
    EXPECT_EQ(node->isPortMetered(1, 4), 0);
    EXPECT_EQ(node->isPortMetered(2, 0), 6);
    EXPECT_EQ(node->isPortMetered(2, 1), 0);
    // A port beyond the count is refused for writing too, and the read that follows shows that the
    // 9 was not kept anywhere.
    EXPECT_FALSE(node->setPortMetered(1, 3, 9));
    EXPECT_EQ(node->isPortMetered(1, 3), 0);

    // The writer goes by the node's ports and not by what was stored, so the values 4, 5 and 7 are
    // gone after one round trip.
    const Chunk written = node->writeLayoutChunk();
    ASSERT_EQ(written->countChildren(quillmere::qmFourCC("imet")), 3);
    ASSERT_EQ(written->countChildren(quillmere::qmFourCC("omet")), 1);
    EXPECT_EQ(written->findChild(quillmere::qmFourCC("imet"), 2)->getData()[0], 3);
    EXPECT_EQ(written->findChild(quillmere::qmFourCC("omet"), 0)->getData()[0], 6);
}

// ---------------------------------------------------------------------------------------
// Route chunks

TEST(RouteChunk, ARouteChunkIsReadFromTheseBytes)
{
    const Bytes bytes = {
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'u', 'o', 'r', 0xA4, 0x00, 0x00, 0x00, // "rout", 164
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,                                         // 4 children
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'd', 'i', 'r', 'f', 0x24, 0x00, 0x00, 0x00, // "frid", 36
        0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         //
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,                                         // source node
        0x00, 0x00, 0x00, 0x00,                                                                 //
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 'd', 'i', 'o', 't', 0x24, 0x00, 0x00, 0x00, // "toid", 36
        0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         //
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81,                                         // target node
        0x00, 0x00, 0x00, 0x00,                                                                 //
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'p', 'r', 'f', 0x20, 0x00, 0x00, 0x00, // "frpt", 32
        0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         //
        0x01, 0x00, 0x00, 0x00,                                                                 // source port 1
        0x00, 0x00, 0x00, 0x00,                                                                 //
        'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, 0x00, 't', 'p', 'o', 't', 0x20, 0x00, 0x00, 0x00, // "topt", 32
        0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                         //
        0x02, 0x00, 0x00, 0x00,                                                                 // target port 2
        0x00, 0x00, 0x00, 0x00,                                                                 //
        0x00, 0x00, 0x00, 0x00,                                                                 // the route's slot
    };
    // The route's header has 24 bytes, the two ids take 36 each, the two ports 32 each and the
    // last slot 4, together 164.
    ASSERT_EQ(bytes.size(), 164u);
    const Chunk chunk = parse(bytes, false);
    ASSERT_TRUE(chunk->isValid());
    QMNetEditUiRoute route(nullptr, chunk);
    EXPECT_TRUE(route.isFromWholeChunk());
    EXPECT_EQ(route.getNodeId(2), 0x1122334455667788LL);
    // The top byte is 0x81, so the id is negative as a signed value. It is compared unsigned
    // because the literal does not fit a signed 64-bit integer.
    EXPECT_EQ(static_cast<uint64_t>(route.getNodeId(1)), 0x8102030405060708ULL);
    EXPECT_EQ(route.getPortIndex(2), 1);
    EXPECT_EQ(route.getPortIndex(1), 2);
    // The chunk stores the two ends and no geometry, so the place and the end points stay at the
    // origin after reading.
    EXPECT_EQ(route.getCentre(), (QMNetEditCoords{0.0, 0.0, 0.0}));
    EXPECT_EQ(route.getSourcePoint(), (QMNetEditCoords{0.0, 0.0, 0.0}));
}

TEST(RouteChunk, ARouteIsReadWholeOrNotAtAll)
{
    const int64_t from = 501;
    const int64_t to = 502;
    const int32_t fromPort = 0;
    // The two ports differ, so swapped ends would show, and the source port is 0, which must be
    // told apart from the -1 of a missing one.
    const int32_t toPort = 3;
    const uint8_t three[3] = {0, 0, 0};
    const auto route = [&](std::initializer_list<Chunk> children) {
        Chunk chunk(new QMRiffPacker(quillmere::qmFourCC("rout")));
        for (const Chunk& c : children)
            chunk->addChild(c);
        return chunk;
    };
    // The rows share these four children and differ in which of them they hold and in what order.
    const Chunk frid = child("frid", &from, 8);
    const Chunk toid = child("toid", &to, 8);
    const Chunk frpt = child("frpt", &fromPort, 4);
    const Chunk topt = child("topt", &toPort, 4);
    // The expected values need no columns of their own, since a route gives either both ends or
    // neither.
    struct Row {
        const char* name;
        Chunk chunk;
        bool whole;
    };
    const Row rows[] = {
        {"whole", route({frid, toid, frpt, topt}), true},
        {"reversed", route({topt, frpt, toid, frid}), true},
        {"no frid", route({toid, frpt, topt}), false},
        {"no toid", route({frid, frpt, topt}), false},
        {"no frpt", route({frid, toid, topt}), false},
        {"no topt", route({frid, toid, frpt}), false},
        {"short frid", route({child("frid", &from, 4), toid, frpt, topt}), false},
        {"short topt", route({frid, toid, frpt, child("topt", three, 3)}), false},
        {"empty", route({}), false},
        {"none", Chunk(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMNetEditUiRoute read(nullptr, row.chunk);
        EXPECT_EQ(read.isFromWholeChunk(), row.whole);
        // One bad child empties both ends: the row without "topt" still holds the source id 501,
        // but asking for it gives 0, and both ports give -1.
        EXPECT_EQ(read.getNodeId(2), row.whole ? from : 0);
        EXPECT_EQ(read.getNodeId(1), row.whole ? to : 0);
        EXPECT_EQ(read.getPortIndex(2), row.whole ? fromPort : -1);
        EXPECT_EQ(read.getPortIndex(1), row.whole ? toPort : -1);
    }
}

TEST(RouteChunk, RoutesAreFoundAmongTheNodesOfALayout)
{
    const int64_t from = 7;
    const int64_t to = 8;
    // Source port 1 and target port 0, in the order in which the chunk below takes them.
    const int32_t ports[2] = {1, 0};
    Chunk layout(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    QMNetEditUiNode node(nullptr, 1, from);
    // These nodes are never refreshed, so their chunks carry no flags. That is enough here, where
    // just their ids are read back.
    layout->addChild(node.writeLayoutChunk());
    Chunk rout(new QMRiffPacker(quillmere::qmFourCC("rout")));
    rout->addChild(child("frid", &from, 8));
    rout->addChild(child("toid", &to, 8));
    rout->addChild(child("frpt", &ports[0], 4));
    rout->addChild(child("topt", &ports[1], 4));
    layout->addChild(rout);
    layout->addChild(QMNetEditUiNode(nullptr, 1, to).writeLayoutChunk());

    const Chunk read = parse(pack(layout, true), true);
    // The route lies between the two nodes. Counting by id must see one route and two nodes,
    // whatever order they were added in.
    ASSERT_EQ(read->countChildren(QMNetEditUiRoute::kRouteChunkId), 1);
    ASSERT_EQ(read->countChildren(QMNetEditUiNode::kLayoutChunkId), 2);
    QMNetEditUiRoute route(nullptr, read->findChild(QMNetEditUiRoute::kRouteChunkId));
    ASSERT_TRUE(route.isFromWholeChunk());
    EXPECT_EQ(route.getNodeId(2), from);
    EXPECT_EQ(route.getNodeId(1), to);
    EXPECT_EQ(route.getPortIndex(2), 1);
    EXPECT_EQ(route.getPortIndex(1), 0);
    // Index 1 counts node chunks only, so it reaches the second node although that is the third
    // child of the root.
    EXPECT_EQ(QMNetEditUiNode(nullptr, 1, read->findChild(QMNetEditUiNode::kLayoutChunkId, 1)).getNodeId(), to);
}
