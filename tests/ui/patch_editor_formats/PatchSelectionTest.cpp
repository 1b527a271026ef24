// The selection tree the patch editor puts on the clipboard ('psel'): the packed bytes of
// a small selection written out by hand, a round trip of a fuller one, and the reader's
// answer to damaged trees (a node without its kind is left out with the routes naming it,
// short chunks count as absent, routes to positions that are not there are dropped).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ui/patch_editor/QMPatchSelection.h"

using namespace quillmere;

namespace {

std::vector<uint8_t> packedBytes(const QMRiffPacker& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree.getPackedSize()));
    EXPECT_TRUE(tree.writeToBuffer(bytes.data(), false));
    return bytes;
}

QMSmartPtr<QMRiffPacker> chunk(const char (&id)[5], const void* data = nullptr, int32_t length = 0)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC(id), data, length));
}

QMSmartPtr<QMRiffPacker> intChunk(const char (&id)[5], int32_t value)
{
    return chunk(id, &value, 4);
}

TEST(PatchSelection, OneNodeWithoutBlockOrInputsPacksToTheseChunksInThisOrder)
{
    QMPatchSelection selection;
    QMPatchSelection::Node node;
    node.kind = 3;
    node.centre[0] = 0.5;
    node.centre[1] = -0.25;
    node.size[0] = 0.4;
    node.size[1] = 0.25;
    selection.nodes.push_back(node);
    selection.hasBounds = true;
    const double bounds[6] = {-0.5, -1.0, 0.0, 1.25, 0.75, 0.0};
    std::memcpy(selection.bounds, bounds, sizeof bounds);

    // The same tree built chunk by chunk: 'psel' { 'node' { 'type', 'pos ', 'dim ' }, 'boun' }
    // (no 'info' for an empty block, no 'sclr' without inputs, no 'rout').
    QMRiffPacker expected(qmFourCC("psel"));
    QMSmartPtr<QMRiffPacker> nodeChunk = chunk("node");
    nodeChunk->addChild(intChunk("type", 3));
    const double centre[3] = {0.5, -0.25, 0.0};
    const double size[3] = {0.4, 0.25, 0.0};
    nodeChunk->addChild(chunk("pos ", centre, 24));
    nodeChunk->addChild(chunk("dim ", size, 24));
    expected.addChild(nodeChunk);
    expected.addChild(chunk("boun", bounds, 48));

    const QMSmartPtr<QMRiffPacker> packed = selection.pack();
    EXPECT_EQ(packedBytes(*packed), packedBytes(expected));
    // Every chunk is a 24-byte header, its data or children, and a 4-byte checksum slot:
    // type 32, pos and dim 52 each, node 24 + 136 + 4, boun 76, psel 24 + 240 + 4.
    EXPECT_EQ(packed->getPackedSize(), 24 + (24 + 32 + 52 + 52 + 4) + 76 + 4);
}

TEST(PatchSelection, ASelectionReadsBackAsItWasWrittenAndPacksToTheSameBytes)
{
    QMPatchSelection selection;
    for (int32_t k = 0; k < 3; ++k) {
        QMPatchSelection::Node node;
        node.kind = 6 + k;
        node.parameterBlock = {static_cast<uint8_t>(k), 0xAB, 0xCD};
        node.centre[0] = k * 0.5;
        node.centre[1] = -k * 0.25;
        node.size[0] = 0.4;
        node.size[1] = 0.25 + 0.1 * k;
        node.weights.assign(static_cast<size_t>(k), 0.75);
        selection.nodes.push_back(node);
    }
    selection.routes.push_back({0, 1, 0, 0});
    selection.routes.push_back({2, 1, 0, 1});
    selection.hasBounds = true;
    selection.bounds[3] = 2.0;
    selection.bounds[4] = 1.0;

    const std::vector<uint8_t> bytes = packedBytes(*selection.pack());
    const QMRiffPacker parsed(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    QMPatchSelection read;
    ASSERT_TRUE(read.unpack(parsed));
    ASSERT_EQ(read.nodes.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(read.nodes[k].kind, selection.nodes[k].kind);
        EXPECT_EQ(read.nodes[k].parameterBlock, selection.nodes[k].parameterBlock);
        EXPECT_EQ(read.nodes[k].weights, selection.nodes[k].weights);
        EXPECT_EQ(std::memcmp(read.nodes[k].centre, selection.nodes[k].centre, 24), 0);
        EXPECT_EQ(std::memcmp(read.nodes[k].size, selection.nodes[k].size, 24), 0);
    }
    ASSERT_EQ(read.routes.size(), 2u);
    EXPECT_EQ(read.routes[1].source, 2);
    EXPECT_EQ(read.routes[1].targetPort, 1);
    EXPECT_TRUE(read.hasBounds);
    EXPECT_EQ(read.bounds[3], 2.0);
    EXPECT_EQ(packedBytes(*read.pack()), bytes);
}

TEST(PatchSelection, DamagedTreesYieldWhatIsWholeInThem)
{
    QMRiffPacker tree(qmFourCC("psel"));
    // Node 0: no 'type' (left out). Node 1: whole, with a short 'pos ' and a 'sclr' of one
    // and a half doubles. Node 2: whole.
    QMSmartPtr<QMRiffPacker> first = chunk("node");
    tree.addChild(first);
    QMSmartPtr<QMRiffPacker> second = chunk("node");
    second->addChild(intChunk("type", 6));
    const double shortCentre[2] = {1.0, 2.0};
    second->addChild(chunk("pos ", shortCentre, 16));
    const uint8_t weights[12] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 2, 3, 4};
    second->addChild(chunk("sclr", weights, 12));
    tree.addChild(second);
    QMSmartPtr<QMRiffPacker> third = chunk("node");
    third->addChild(intChunk("type", 10));
    tree.addChild(third);

    const auto route = [&](int32_t s, int32_t d, bool whole) {
        QMSmartPtr<QMRiffPacker> r = chunk("rout");
        r->addChild(intChunk("src ", s));
        r->addChild(intChunk("dest", d));
        r->addChild(intChunk("sprt", 0));
        if (whole)
            r->addChild(intChunk("dprt", 1));
        tree.addChild(r);
    };
    route(1, 2, true);  // kept: positions 1 and 2 are nodes 0 and 1 of what is read
    route(0, 2, true);  // names the node left out
    route(1, 7, true);  // names a position that is not there
    route(2, 1, false); // no 'dprt'
    const double shortBounds[3] = {1.0, 2.0, 3.0};
    tree.addChild(chunk("boun", shortBounds, 24));

    QMPatchSelection read;
    ASSERT_TRUE(read.unpack(tree));
    ASSERT_EQ(read.nodes.size(), 2u);
    EXPECT_EQ(read.nodes[0].kind, 6);
    EXPECT_EQ(read.nodes[0].centre[0], 0.0) << "a short 'pos ' counts as absent";
    EXPECT_EQ(read.nodes[0].weights, std::vector<double>{1.0}) << "whole doubles only";
    EXPECT_EQ(read.nodes[1].kind, 10);
    ASSERT_EQ(read.routes.size(), 1u);
    EXPECT_EQ(read.routes[0].source, 0);
    EXPECT_EQ(read.routes[0].target, 1);
    EXPECT_FALSE(read.hasBounds);

    // Another tree, or bytes that do not parse: nothing.
    QMPatchSelection other;
    EXPECT_FALSE(other.unpack(QMRiffPacker(qmFourCC("pcom"))));
    const uint8_t junk[20] = {1, 2, 3};
    EXPECT_FALSE(other.unpack(QMRiffPacker(junk, 20, false)));
    EXPECT_TRUE(other.nodes.empty());
}

} // namespace
