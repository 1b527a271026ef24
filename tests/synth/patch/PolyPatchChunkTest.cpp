// The "ptch" chunk tree of a layer: the tree the writer makes, written out by hand; write,
// read and write again giving the same bytes; the reader's failures, its messages and the
// forms of other writers it accepts; loading from a data block or a tree.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "PatchRig.h"
#include "foundation/QMNetRoute.h"
#include "support/LittleEndianBytes.h"
#include "synth/engine/QMStatusCodes.h"

namespace {

using namespace velmora_patch_test;

using velmora_test::Bytes;
using velmora_test::doubleBytes;
using velmora_test::int32Bytes;
using velmora_test::leBytes;

// Joins the parts in the order given, for chunk data that mixes types: one double followed by two
// 32-bit integers gives 8 + 8 = 16 bytes, as in the oscillator's "attr" below.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The characters alone, without a terminating zero: "Cutoff" gives 6 bytes. Chunk sizes are
// compared exactly, so a terminator would count as a mismatch.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A chunk written out by hand: an id and either data bytes or children.
struct Chunk {
    // Needs exactly four characters, with shorter ids padded by spaces, as in "op  " and "str ".
    // make() and expectTree() both rely on the full length.
    std::string id;
    Bytes data;
    // The order matters: expectTree compares children by position, and the reader takes an
    // operator's position among the "op  " chunks as its node index.
    std::vector<Chunk> children;

    // Builds the real tree recursively: each child is made complete with its own children before
    // it is added, so the order of the description becomes the order in the tree.
    QMSmartPtr<QMRiffPacker> make() const
    {
        // qmFourCC is written for string literals and takes an array of five characters, four plus
        // the terminator. c_str() gives only a pointer, so the cast restores that type; an id
        // under four characters would not fill the array.
        const int32_t fourcc = qmFourCC(*reinterpret_cast<const char(*)[5]>(id.c_str()));
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(fourcc, data.data(), static_cast<int32_t>(data.size())));
        for (const Chunk& child : children)
            chunk->addChild(child.make());
        return chunk;
    }
};

// A leaf chunk: bytes and no children.
Chunk D(const std::string& id, Bytes data)
{
    return Chunk{id, std::move(data), {}};
}

// A list chunk: children and no bytes of its own. With an empty list it stands for a chunk that is
// present but holds nothing, such as the "inpt" of an operator without inputs.
Chunk L(const std::string& id, std::vector<Chunk> children)
{
    return Chunk{id, {}, std::move(children)};
}

// Turns a chunk id back into its four characters, highest byte first: 0x70746368 gives "ptch".
// Failures then show readable ids instead of numbers. The unsigned cast keeps the sign bit out of
// the shifts.
std::string idText(int32_t id)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(id) >> (24 - 8 * i)) & 0xFF);
    return s;
}

// Compares a written tree with the expected one, naming the path of the first mismatch.
void expectTree(const QMRiffPacker& actual, const Chunk& expected, const std::string& path = "")
{
    // The path grows by id and child index, so the fourth child of the root reads "/ptch[3]/op  ".
    const std::string here = path + "/" + expected.id;
    ASSERT_EQ(idText(actual.getChunkId()), expected.id) << here;
    const Bytes data(actual.getData(), actual.getData() + actual.getDataSize());
    ASSERT_EQ(data, expected.data) << here;
    // The counts must agree before the loop, which indexes the actual children by the expected
    // count. An ASSERT leaves only the current call, so after a mismatch inside one child its
    // siblings are still compared.
    ASSERT_EQ(actual.getChildCount(), static_cast<int32_t>(expected.children.size())) << here;
    for (size_t i = 0; i < expected.children.size(); ++i)
        expectTree(*actual.getChild(static_cast<int32_t>(i)), expected.children[i],
                   here + "[" + std::to_string(i) + "]");
}

// Flattens a tree into bytes so that two trees can be compared with one equality. Comparisons
// leave the checksum out; bytes meant for loadLayer ask for it.
Bytes pack(const QMSmartPtr<QMRiffPacker>& tree, bool withChecksum = false)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    // EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and cannot
    // stand in a function that returns Bytes.
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), withChecksum));
    return bytes;
}

// Equal childless chunks, the form in which the writer stores a parameter text that is not set.
std::vector<Chunk> emptyTexts(const std::string& id, int count)
{
    return std::vector<Chunk>(static_cast<size_t>(count), L(id, {}));
}

// googletest makes a new fixture for each test, so every test starts with its own registry,
// controls and a voice whose layers are empty.
class PolyPatchChunk : public ::testing::Test {
protected:
    PolyPatchChunk() { voice = rig.makeVoice(); }

    // The ids in node order. Comparing two such lists checks the number of nodes, their order and
    // their identity at once.
    std::vector<int64_t> nodeIds(const QMPolyPatch& v, int32_t layer) const
    {
        std::vector<int64_t> ids;
        for (int32_t i = 0; i < v.getNodeCount(layer); ++i)
            ids.push_back(v.getNode(layer, i)->getId());
        return ids;
    }

    // Reads tree into layer 1 of the voice, answering the status and what was printed.
    int32_t readCapturing(const QMSmartPtr<QMRiffPacker>& tree, std::string& printed)
    {
        ::testing::internal::CaptureStdout();
        // Only this call runs between the start and end of the capture, so the printed text is the
        // reader's alone and can be compared whole.
        const int32_t status = voice->readLayer(tree, 1);
        printed = ::testing::internal::GetCapturedStdout();
        return status;
    }

    // Must stay declared before the voice: members are destroyed in reverse order, and the voice
    // holds pointers to the rig's attributes and controls.
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice;
};

// ---------------------------------------------------------------------------------------
// The writer

TEST_F(PolyPatchChunk, WritesTheTreeFieldByField)
{
    // key in (0) -> oscillator (1) -> sum input 0 (3); constant (2) -> sum input 1, whose
    // weight is 0.5 and which parameter 3 drives.
    const std::vector<int64_t> ids = PatchRig::build(
        *voice, 0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdConstantPcm}, {kClassIdSum, 2}},
        {{0, 0, 1, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}});
    // Index 3 is the sum, since build appends operators in description order to an empty layer.
    // The weight should come out in the sum's second "insc" and the value set next in its second
    // "cmap".
    voice->getNode(0, 3)->setInputWeight(1, 0.5);
    voice->getNode(0, 3)->setInputValue(1, 3);
    voice->setParameterText(0, 0, "Cutoff", 6, "Filter cutoff", 13);

    const Bytes version = int32Bytes({1, 4, 0, 0});
    // The writer stores one chunk for each of the 16 parameters even when only the first has a
    // text, so the position of a chunk tells which parameter it belongs to.
    std::vector<Chunk> names = emptyTexts("name", 16);
    names[0] = L("name", {D("str ", text("Cutoff"))});
    std::vector<Chunk> descriptions = emptyTexts("desc", 16);
    descriptions[0] = L("desc", {D("str ", text("Filter cutoff"))});
    const Bytes weightOne = doubleBytes({1.0});
    // An input that no parameter drives is stored as -1, because 0 is itself a parameter index.
    const Bytes unbound = int32Bytes({-1});

    // Each operator's chunk holds the routes that enter it. The third integer of "rout" is the
    // source relative to the operator itself, the fourth the source port and the fifth the input
    // port. The sum at index 3 thus stores its route from the oscillator at 1 as 1 - 3 = -2, and
    // the one from the constant at 2 as -1, into port 1.
    const Chunk expected = L(
        "ptch",
        {D("ver ", version), L("vana", names), L("vade", descriptions),
         L("op  ", {D("clas", int32Bytes({0xB30004})), D("attr", Bytes(24, 0)), D("guid", leBytes<int64_t>({ids[0]})),
                    D("ver ", version), L("inpt", {})}),
         L("op  ", {D("clas", int32Bytes({0xB30005})), D("attr", concat({doubleBytes({0.0}), int32Bytes({1, 0})})),
                    D("guid", leBytes<int64_t>({ids[1]})), D("ver ", version),
                    L("inpt", {D("insc", weightOne), D("cmap", unbound)}), D("rout", int32Bytes({0, 0, -1, 0, 0, 0}))}),
         L("op  ", {D("clas", int32Bytes({0xB30002})), D("attr", doubleBytes({1.0})), D("guid", leBytes<int64_t>({ids[2]})),
                    D("ver ", version), L("inpt", {})}),
         L("op  ", {D("clas", int32Bytes({0xB30009})), D("attr", int32Bytes({2})), D("guid", leBytes<int64_t>({ids[3]})),
                    D("ver ", version),
                    L("inpt", {D("insc", weightOne), D("cmap", unbound), D("insc", doubleBytes({0.5})),
                               D("cmap", int32Bytes({3}))}),
                    D("rout", int32Bytes({0, 0, -2, 0, 0, 0})), D("rout", int32Bytes({0, 0, -1, 0, 1, 0}))})});

    QMSmartPtr<QMRiffPacker> written = voice->writeLayer(0);
    ASSERT_TRUE(written);
    expectTree(*written, expected);
}

// Both an existing layer without nodes and a layer number out of range answer a null tree, not an
// empty "ptch", so callers have to test the result before using it.
TEST_F(PolyPatchChunk, LayerWithoutNodesWritesNothing)
{
    EXPECT_TRUE(voice->writeLayer(0).isNull());
    EXPECT_TRUE(voice->writeLayer(9).isNull());
}

// ---------------------------------------------------------------------------------------
// Round trips

struct RoundTripRow {
    // Ends up in the test's name, so it must be unique in the table and hold only letters, digits
    // and underscores.
    const char* name;
    // Fills layer 0 of a voice whose layer is still empty; the test writes that layer.
    void (*build)(QMPolyPatch& voice);
};

void buildChain(QMPolyPatch& v)
{
    PatchRig::build(v, 0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}});
}

// Mixes the cases a stored layer can hold: changed input counts, an output feeding two inputs, a
// route from a second output port, a weight, a parameter on an input and an operator parameter.
// The calls after build address nodes by list position: 4 is the sum, 5 the product and 8 the
// output.
void buildEveryClass(QMPolyPatch& v)
{
    PatchRig::build(v, 0,
                    {{kClassIdMidiKeyIn},
                     {kClassIdOscillator},
                     {kClassIdConstantPcm},
                     {kClassIdNoise},
                     {kClassIdSum, 3},
                     {kClassIdProduct, 2},
                     {kClassIdPassThrough},
                     {kClassIdInput},
                     {kClassIdOutput, 9}},
                    {{0, 0, 1, 0},
                     {1, 0, 4, 0},
                     {3, 0, 4, 1},
                     {7, 0, 4, 2},
                     {4, 0, 5, 0},
                     {0, 1, 5, 1},
                     {5, 0, 6, 0},
                     {6, 0, 8, 0},
                     {6, 0, 8, 5},
                     {2, 0, 8, 6}});
    v.getNode(0, 4)->setInputWeight(2, 0.125);
    v.getNode(0, 5)->setInputValue(0, 4);
    const double rise = 0.75;
    v.setOperatorParameter(0, v.getNode(0, 8)->getId(), 0, kParameterReal, &rise, QMSmartPtr<QMDataBlock>());
}

// One operator of every class the engine registers, chained output 0 to input 0, the key
// input's velocity into every second input, and the output operator last.
void buildEveryRegisteredClass(QMPolyPatch& v)
{
    std::vector<int64_t> ids;
    int64_t keyIn = 0;
    for (int32_t i = 0; i < getOperatorRegistrationCount(); ++i) {
        const int32_t classId = getOperatorRegistrationClassId(i);
        // Left out here and added after the loop, so that it becomes the end of the chain.
        if (classId == kClassIdOutput)
            continue;
        const int64_t id = v.addOperator(0, classId, QMSmartPtr<QMDataBlock>());
        if (id == 0)
            continue; // a class this build does not have yet
        ids.push_back(id);
        if (classId == kClassIdMidiKeyIn)
            keyIn = id;
    }
    ids.push_back(v.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>()));
    // The bound is written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < ids.size(); ++i)
        v.connect(0, ids[i], 0, ids[i + 1], 0);
    // Some of these pairs cannot be joined, such as those aimed at an operator without a second
    // input. The round trip only needs the layer to come back as it was written, whatever routes
    // it ended up with.
    for (int64_t id : ids)
        v.connect(0, keyIn, 1, id, 1);
}

// The loop runs from the sum (1) through the pass-through (2) back to the sum. That route is
// stored in the sum's chunk as 2 - 1 = +1, so the reader meets a source that comes later in the
// tree than the operator naming it.
void buildFeedback(QMPolyPatch& v)
{
    PatchRig::build(v, 0, {{kClassIdConstantPcm}, {kClassIdSum, 2}, {kClassIdPassThrough}, {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 1, 1}, {2, 0, 3, 0}});
}

void buildNamed(QMPolyPatch& v)
{
    buildChain(v);
    for (int32_t p = 0; p < 16; ++p) {
        const std::string name = "Param " + std::to_string(p);
        // Lengths run from 0 for parameter 0 to 120 for parameter 15, so an empty description and
        // long ones are covered together. The names have at most 8 characters and stay below the
        // reader's cut.
        const std::string description(static_cast<size_t>(p * 8), static_cast<char>('a' + p));
        v.setParameterText(0, p, name.c_str(), static_cast<int32_t>(name.size()), description.c_str(),
                           static_cast<int32_t>(description.size()));
    }
}

class PolyPatchRoundTrip : public PolyPatchChunk, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(PolyPatchRoundTrip, WriteReadWriteGivesTheSameBytes)
{
    GetParam().build(*voice);
    const QMSmartPtr<QMRiffPacker> first = voice->writeLayer(0);
    ASSERT_TRUE(first);
    const Bytes firstBytes = pack(first);

    // Through the tree itself.
    std::unique_ptr<QMPolyPatch> other = rig.makeVoice();
    // Read into layer 2 although it was written from layer 0: the stored form must not depend on
    // the layer's number.
    ASSERT_EQ(other->readLayer(first, 2), kStatusDone);
    EXPECT_EQ(nodeIds(*other, 2), nodeIds(*voice, 0));
    EXPECT_EQ(other->getRouteCount(2), voice->getRouteCount(0));
    EXPECT_EQ(other->outputNodeIndex(2, false), voice->outputNodeIndex(0, false));
    for (int32_t i = 0; i < voice->getNodeCount(0); ++i) {
        auto* a = dynamic_cast<QMOperator*>(voice->getNode(0, i));
        auto* b = dynamic_cast<QMOperator*>(other->getNode(2, i));
        ASSERT_EQ(a->getTypeId(), b->getTypeId());
        // Equal sizes have to be certain before memcmp reads both blocks with the length of the
        // first.
        ASSERT_EQ(a->getParameterBlockSize(), b->getParameterBlockSize());
        // A block of size 0 may have no address, and memcmp must not be given a null pointer even
        // for length 0.
        if (a->getParameterBlockSize() > 0) {
            EXPECT_EQ(std::memcmp(a->getParameterBlock(), b->getParameterBlock(),
                                  static_cast<size_t>(a->getParameterBlockSize())),
                      0);
        }
        // Both voices come from one rig and share its controls. The loaded operators must point to
        // that same parameter list, or inputs driven by a parameter would not follow the part.
        EXPECT_EQ(b->getControlValues(), &rig.controls.parameters);
    }
    EXPECT_EQ(pack(other->writeLayer(2)), firstBytes);

    // Through a data block holding the tree's bytes with their checksum.
    const Bytes checked = pack(first, true);
    QMSmartPtr<QMObject> block(new QMDataBlock(checked.data(), static_cast<int32_t>(checked.size())));
    std::unique_ptr<QMPolyPatch> third = rig.makeVoice();
    ASSERT_EQ(third->loadLayer(block, 1), kStatusDone);
    // Packed without a checksum again, to match firstBytes; the checksum belongs to the block and
    // is not part of the layer.
    EXPECT_EQ(pack(third->writeLayer(1)), firstBytes);

    // A loaded layer renders once compiled and prepared.
    PatchRig::prepare(*third, 1);
    third->noteOn(70, 1.0);
    BlockRenderer out;
    // Four blocks of 256 frames. This only rules out NaN and infinity and says nothing about how
    // the patch sounds.
    for (double x : out.render(*third, 4))
        ASSERT_TRUE(std::isfinite(x));
}

INSTANTIATE_TEST_SUITE_P(Patches, PolyPatchRoundTrip,
                         ::testing::Values(RoundTripRow{"Chain", &buildChain},
                                           RoundTripRow{"EveryClass", &buildEveryClass},
                                           RoundTripRow{"EveryRegisteredClass", &buildEveryRegisteredClass},
                                           RoundTripRow{"Feedback", &buildFeedback},
                                           RoundTripRow{"Named", &buildNamed}),
                         [](const ::testing::TestParamInfo<RoundTripRow>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// The reader's failures

const Bytes kVersion = int32Bytes({1, 4, 0, 0});

// A complete operator without "guid", "ver " or "inpt", which the reader accepts. Extra chunks
// follow the class and attributes, so a test can add the one chunk it is about.
Chunk constantOp(std::vector<Chunk> extra = {})
{
    std::vector<Chunk> children = {D("clas", int32Bytes({0xB30002})), D("attr", doubleBytes({2.0}))};
    children.insert(children.end(), extra.begin(), extra.end());
    return L("op  ", children);
}

// A sum with one input, used where a row needs an operator that can take a route, a weight or an
// input value.
Chunk sumOp(std::vector<Chunk> extra = {})
{
    std::vector<Chunk> children = {D("clas", int32Bytes({0xB30009})), D("attr", int32Bytes({1}))};
    children.insert(children.end(), extra.begin(), extra.end());
    return L("op  ", children);
}

struct FailureRow {
    const char* name;
    Chunk tree;
    // Without the line break, which the test appends before comparing.
    const char* message;
};

class PolyPatchReadFailure : public PolyPatchChunk, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(PolyPatchReadFailure, FailsWithItsMessageAndLeavesTheLayerEmpty)
{
    const FailureRow& row = GetParam();
    buildChain(*voice);
    // Moves the chain from layer 0 to layer 1, the layer the reader fills. Without old nodes
    // there, the checks for an empty layer would pass even if a failed read left everything in
    // place.
    voice->swapCopies(0, 1);
    voice->setParameterText(1, 0, "Kept?", 5, "", 0);
    ASSERT_TRUE(voice->hasNodes(1));

    std::string printed;
    EXPECT_EQ(readCapturing(row.tree.make(), printed), kStatusBadData);
    // Compares the whole output, so a second message or a missing line break fails as well.
    EXPECT_EQ(printed, std::string(row.message) + "\n");
    EXPECT_FALSE(voice->hasNodes(1));
    EXPECT_EQ(voice->getRouteCount(1), 0);
    EXPECT_EQ(voice->outputNodeIndex(1, false), -1);
    // The text set above must go too: a failed read clears the parameter texts along with nodes,
    // routes and the output.
    EXPECT_EQ(voice->getParameterName(1, 0)->length(), 0);
}

const char* const kNotWellFormed = "Error:  Not a well-formed patch.";
const char* const kNoOperator = "Error:  Patch loading error - no operator instance.";

// The Short rows cut a field below its size: 2 of 4 bytes for the class, 20 of 24 for a route, 4
// of 8 for a weight, 3 of 4 for an input value and 1 of 4 for the flag. UnassignedClass is well
// formed but names a class without a factory, hence the other message. Several rows put a valid
// operator first, so the failure comes when a node has already been read.
INSTANTIATE_TEST_SUITE_P(
    Trees, PolyPatchReadFailure,
    ::testing::Values(
        FailureRow{"WrongRoot", L("ptcx", {D("ver ", kVersion), constantOp()}), kNotWellFormed},
        FailureRow{"OperatorWithoutClass", L("ptch", {constantOp(), L("op  ", {D("attr", doubleBytes({1.0}))})}),
                   kNotWellFormed},
        FailureRow{"ShortClass", L("ptch", {L("op  ", {D("clas", Bytes{0x02, 0x00})})}), kNotWellFormed},
        FailureRow{"UnassignedClass", L("ptch", {constantOp(), L("op  ", {D("clas", int32Bytes({0xB3000A}))})}),
                   kNoOperator},
        FailureRow{"ShortRoute", L("ptch", {constantOp(), sumOp({D("rout", Bytes(20, 0))})}), kNotWellFormed},
        FailureRow{"ShortWeight", L("ptch", {sumOp({L("inpt", {D("insc", Bytes(4, 0)), D("cmap", int32Bytes({-1}))})})}),
                   kNotWellFormed},
        FailureRow{"ShortInputValue",
                   L("ptch", {sumOp({L("inpt", {D("insc", doubleBytes({1.0})), D("cmap", Bytes(3, 0xFF))})})}),
                   kNotWellFormed},
        FailureRow{"ShortBindFlag", L("ptch", {D("puse", Bytes{1}), constantOp()}), kNotWellFormed}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// A null tree is reported like a malformed one, with the same status and message.
TEST_F(PolyPatchChunk, MissingTreeIsNoPatch)
{
    std::string printed;
    EXPECT_EQ(readCapturing(QMSmartPtr<QMRiffPacker>(), printed), kStatusBadData);
    EXPECT_EQ(printed, std::string(kNotWellFormed) + "\n");
}

// ---------------------------------------------------------------------------------------
// What the reader accepts

TEST_F(PolyPatchChunk, PatchWithoutOperatorsLoadsEmpty)
{
    std::vector<Chunk> names = emptyTexts("name", 2);
    names[1] = L("name", {D("str ", text("Second"))});
    // Having no operators is not a failure: the status is done and the texts are kept, unlike
    // after a malformed tree.
    ASSERT_EQ(voice->readLayer(L("ptch", {D("ver ", kVersion), L("vana", names)}).make(), 1), kStatusDone);
    EXPECT_FALSE(voice->hasNodes(1));
    EXPECT_STREQ(voice->getParameterName(1, 1)->getChars(), "Second");
    EXPECT_EQ(voice->getParameterName(1, 2)->length(), 0); // missing children give empty texts
}

TEST_F(PolyPatchChunk, NamesAreCutDescriptionsKeptWhole)
{
    const std::string name(30, 'N');
    const std::string description(300, 'D');
    const Chunk tree = L("ptch", {L("vana", {L("name", {D("str ", text(name))})}),
                                  L("vade", {L("desc", {D("str ", text(description))})}), constantOp()});
    ASSERT_EQ(voice->readLayer(tree.make(), 0), kStatusDone);
    // 30 characters go in and 18 remain, while the description of 300 comes back in full.
    EXPECT_EQ(std::string(voice->getParameterName(0, 0)->getChars()), std::string(18, 'N'));
    EXPECT_EQ(std::string(voice->getParameterDescription(0, 0)->getChars()), description);
}

TEST_F(PolyPatchChunk, ObjectIdsSurviveLoading)
{
    // The id needs more than 32 bits, so a reader that took only half of the eight bytes would be
    // noticed.
    const Chunk tree = L("ptch", {constantOp({D("guid", leBytes<int64_t>({0x123456789ABCLL}))})});
    ASSERT_EQ(voice->readLayer(tree.make(), 0), kStatusDone);
    EXPECT_EQ(voice->getNode(0, 0)->getId(), 0x123456789ABCLL);
}

// The first output stays the layer's output. The second is replaced at the same index, not
// dropped, because routes name their source by distance and removing a node would shift them.
TEST_F(PolyPatchChunk, SecondOutputBecomesAPassThroughInItsPlace)
{
    const Chunk output = L("op  ", {D("clas", int32Bytes({0x00000006}))}); // low 16 bits select the class
    const Chunk tree = L("ptch", {output, constantOp(), output});
    ASSERT_EQ(voice->readLayer(tree.make(), 0), kStatusDone);
    ASSERT_EQ(voice->getNodeCount(0), 3);
    EXPECT_STREQ(voice->getNode(0, 0)->getClassName(), "QMOpOutput");
    EXPECT_STREQ(voice->getNode(0, 2)->getClassName(), "QMOpWire");
    EXPECT_EQ(voice->outputNodeIndex(0, false), 0);
}

TEST_F(PolyPatchChunk, RouteFieldsWrapIntoTheLayer)
{
    // sum (0, two inputs), constant (1), output (2, five inputs). Route fields are wrapped
    // with wrapInteger, whose period is hi - lo: 5 in [0, 2] is 1, -3 in [0, 2] is 1, 7 in
    // [0, 4] is 3 and 7 in [0, 0] is 0; -2147483648 stands for the range's first bound.
    const Chunk tree = L(
        "ptch", {L("op  ", {D("clas", int32Bytes({0xB30009})), D("attr", int32Bytes({2})),
                            D("rout", int32Bytes({0, 0, 5, 0, 0, 0})), D("rout", int32Bytes({0, 0, INT32_MIN, 0, 1, 0}))}),
                 constantOp({D("rout", int32Bytes({0, 0, -1, 0, 0, 0}))}), // into an operator without inputs: dropped
                 L("op  ", {D("clas", int32Bytes({0xB30006})), D("rout", int32Bytes({0, 0, -5, 7, 7, 0})),
                            D("rout", int32Bytes({0, 0, INT32_MAX, 0, 1, 0}))})});
    ASSERT_EQ(voice->readLayer(tree.make(), 0), kStatusDone);
    // Five routes are stored and the one into the constant is dropped. The stored distance is
    // added to the operator's own index before wrapping: the output at 2 with -5 gives -3, which
    // wraps to 1. INT32_MAX + 2 is odd whether or not it overflows 32 bits, so with period 2 it
    // also gives 1.
    ASSERT_EQ(voice->getRouteCount(0), 4);
    EXPECT_TRUE(voice->getRoute(0, 0)->matches(1, 0, 0, 0));
    EXPECT_TRUE(voice->getRoute(0, 1)->matches(0, 0, 0, 1));
    EXPECT_TRUE(voice->getRoute(0, 2)->matches(1, 0, 2, 3));
    EXPECT_TRUE(voice->getRoute(0, 3)->matches(1, 0, 2, 1));
}

TEST_F(PolyPatchChunk, AcceptsTheGenotypeTranslatorsForms)
{
    // An "evol" byte, 16 weights and values on a one-input operator, 80-byte routes.
    std::vector<Chunk> inputs;
    // Sixteen weight and value pairs, far more than the operator has inputs; the surplus must not
    // make the read fail.
    for (int i = 0; i < 16; ++i) {
        inputs.push_back(D("insc", doubleBytes({0.25 * (i + 1)})));
        inputs.push_back(D("cmap", int32Bytes({i == 0 ? 6 : -1})));
    }
    Bytes longRoute = int32Bytes({0, 0, -1, 0, 0, 0});
    // The first 24 bytes are the six integers of a normal route. The other 56 are filled with
    // 0xEE, so a reader that used them would not arrive at the expected route.
    longRoute.resize(80, 0xEE);
    const Chunk tree =
        L("ptch", {constantOp({D("evol", Bytes{1})}),
                   L("op  ", {D("clas", int32Bytes({0xB3000B})), D("evol", Bytes{1}), L("inpt", inputs),
                              D("rout", longRoute)}),
                   L("op  ", {D("clas", int32Bytes({0xB30006})), D("evol", Bytes{0}),
                              D("rout", int32Bytes({0, 0, -1, 0, 0, 0}))})});
    ASSERT_EQ(voice->readLayer(tree.make(), 0), kStatusDone);
    ASSERT_EQ(voice->getNodeCount(0), 3);
    EXPECT_EQ(dynamic_cast<QMOperator*>(voice->getNode(0, 0))->getEvolutionFlag(), 1);
    // Without "attr" the pass-through is built with defaults (the stored inputs unused).
    EXPECT_NE(voice->findRouteInto(0, 1, 0), nullptr);
    EXPECT_NE(voice->findRouteInto(0, 2, 0), nullptr);
    EXPECT_EQ(voice->getRouteCount(0), 2);
}

TEST_F(PolyPatchChunk, BindFlagIsRemembered)
{
    // The flag is a full 32-bit integer; the one-byte form is among the failures above.
    ASSERT_EQ(voice->readLayer(L("ptch", {D("puse", int32Bytes({1})), constantOp()}).make(), 0), kStatusDone);
    EXPECT_EQ(voice->getBindInputsOnPrepare(), 1);
}

TEST_F(PolyPatchChunk, LoadLayerTakesBlocksAndTreesOnly)
{
    buildChain(*voice);
    // Packed with its checksum, as loadLayer expects of a data block.
    const Bytes good = pack(voice->writeLayer(0), true);
    PatchRig::build(*voice, 1, {{kClassIdConstantPcm}, {kClassIdOutput}}, {{0, 0, 1, 0}});
    const std::vector<int64_t> before = nodeIds(*voice, 1);

    Bytes damaged = good;
    // Flips one bit and leaves the size alone, so the block still has the right length but no
    // longer agrees with its checksum.
    damaged[damaged.size() / 2] ^= 0x40;
    struct Row {
        const char* name;
        QMSmartPtr<QMObject> data;
    } refused[] = {
        {"nothing", QMSmartPtr<QMObject>()},
        {"bad checksum",
         QMSmartPtr<QMObject>(new QMDataBlock(damaged.data(), static_cast<int32_t>(damaged.size())))},
        {"empty block", QMSmartPtr<QMObject>(new QMDataBlock())},
        {"other kind", QMSmartPtr<QMObject>(new QMNetRoute(0, 0, 1, 0))},
        {"invalid tree", QMSmartPtr<QMObject>(new QMRiffPacker(damaged.data(), 10, false))},
    };
    // The layer must still hold its old nodes after each refusal. This differs from readLayer,
    // which empties the layer when the tree it was given turns out to be malformed.
    for (const Row& row : refused) {
        EXPECT_EQ(voice->loadLayer(row.data, 1), kStatusBadData) << row.name;
        EXPECT_EQ(nodeIds(*voice, 1), before) << row.name;
    }

    QMSmartPtr<QMObject> tree(voice->writeLayer(0).get() != nullptr ? voice->writeLayer(0)->clone() : nullptr);
    ASSERT_EQ(voice->loadLayer(tree, 1), kStatusDone);
    // Loading keeps the stored ids, so several layers of one voice can hold nodes with equal ids;
    // an id identifies a node only within its layer.
    EXPECT_EQ(nodeIds(*voice, 1), nodeIds(*voice, 0));
    QMSmartPtr<QMObject> block(new QMDataBlock(good.data(), static_cast<int32_t>(good.size())));
    ASSERT_EQ(voice->loadLayer(block, 2), kStatusDone);
    EXPECT_EQ(nodeIds(*voice, 2), nodeIds(*voice, 0));
    // The same block has just loaded into layer 2, so the refusal comes from the layer number and
    // not from the data.
    EXPECT_EQ(voice->loadLayer(block, 4), kStatusBadData);
}

} // namespace
