/*
 * Checks QMGenotypeTranslator in both directions: decoding a genotype's genes and byte pool into
 * an operator patch, and encoding a patch into genes and pool. Helpers build patches chunk by
 * chunk and read operators back as plain vectors, so expectations can be written by hand.
 * Attributes have fixed roles: 0 selects the table row, 1 locates the parameter block, 2 the input
 * settings, 3 to 6 filler runs, and 7 onwards the routes. Later tests chain both directions or
 * play the result in a voice. Genes and blocks come from the fixture's maker, so looping tests
 * recycle each genotype.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "evolution/QMGenotypeTranslator.h"
#include "foundation/QMRandom.h"
#include "synth/operators/QMOperator.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

// Chunk ids are exactly four characters, so the trailing spaces in "op  " and "ver " are part of
// the id.
constexpr int32_t kOp = qmFourCC("op  ");
constexpr int32_t kClas = qmFourCC("clas");
constexpr int32_t kVer = qmFourCC("ver ");
constexpr int32_t kEvol = qmFourCC("evol");
constexpr int32_t kAttr = qmFourCC("attr");
constexpr int32_t kInpt = qmFourCC("inpt");
constexpr int32_t kInsc = qmFourCC("insc");
constexpr int32_t kCmap = qmFourCC("cmap");
constexpr int32_t kRout = qmFourCC("rout");
constexpr int32_t kPtch = qmFourCC("ptch");

// The operator class table as the file format defines it: class id and "attr" size per row.
struct TableRow {
    int32_t classId;
    int32_t bytes;
};
// A gene's selector picks a row by its index, so the order matters as much as the contents. No row
// exists for 0xB3000A, which shifts the later ones: 0xB30009 is row 8 and 0xB3000B is row 9. A
// size of 0 means that the decoder writes no "attr" chunk at all.
const TableRow kTable[18] = {
    {0xB30001, 0}, {0xB30002, 8}, {0xB30003, 16},  {0xB30004, 24}, {0xB30005, 16}, {0xB30006, 37},
    {0xB30007, 4}, {0xB30008, 264}, {0xB30009, 4}, {0xB3000B, 0},  {0xB3000C, 4},  {0xB3000D, 8},
    {0xB3000E, 0}, {0xB3000F, 4},  {0xB30010, 56}, {0xB30011, 8},  {0xB30012, 5},  {0xB30013, 4},
};

// Lays the values out one after another, four little-endian bytes each, which is how the chunks
// and the pool store them. The cast to unsigned keeps the bit pattern, so -1 becomes four 0xFF
// bytes.
Bytes int32Bytes(std::initializer_list<int32_t> values)
{
    Bytes out;
    for (int32_t v : values)
        appendLE<uint32_t>(out, static_cast<uint32_t>(v));
    return out;
}

// Gives 0 when the class data is shorter than four bytes. No table row has id 0, so such an
// operator fails a comparison instead of being read past its end.
int32_t classOf(const QMSmartPtr<QMRiffPacker>& op)
{
    const Bytes data = dataOf(op->findChild(kClas));
    return data.size() >= 4 ? readLE<int32_t>(data.data()) : 0;
}

// Collects the "insc" values in child order, so index k is input k. The operator must have an
// "inpt" child and each "insc" must hold at least the 8 bytes of a double, since neither is
// checked here.
std::vector<double> weightsOf(const QMSmartPtr<QMRiffPacker>& op)
{
    std::vector<double> out;
    QMSmartPtr<QMRiffPacker> inputs = op->findChild(kInpt);
    for (int k = 0; k < inputs->countChildren(kInsc); ++k)
        out.push_back(readLE<double>(inputs->findChild(kInsc, k)->getData()));
    return out;
}

// Same walk as weightsOf, but over the "cmap" children, each of which must hold at least four
// bytes. Weights and maps are counted separately, so a missing entry of one kind shows up as a
// shorter vector.
std::vector<int32_t> mapsOf(const QMSmartPtr<QMRiffPacker>& op)
{
    std::vector<int32_t> out;
    QMSmartPtr<QMRiffPacker> inputs = op->findChild(kInpt);
    for (int k = 0; k < inputs->countChildren(kCmap); ++k)
        out.push_back(readLE<int32_t>(inputs->findChild(kCmap, k)->getData()));
    return out;
}

// Makes a leaf chunk that carries data, whereas listChunk makes one that is filled through
// addChild.
QMSmartPtr<QMRiffPacker> chunk(int32_t id, const Bytes& data)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, data.data(), static_cast<int32_t>(data.size())));
}

QMSmartPtr<QMRiffPacker> listChunk(int32_t id)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id));
}

// An "op  " of a class with an optional parameter block and routes.
QMSmartPtr<QMRiffPacker> opChunk(int32_t classId, const Bytes& attr = {}, std::vector<Bytes> routes = {})
{
    // No "inpt" child is added here. Tests that encode such an operator therefore expect the
    // default inputs, 16 weights of 1.0 and 16 maps of -1, unless they add their own.
    QMSmartPtr<QMRiffPacker> op = listChunk(kOp);
    op->addChild(chunk(kClas, int32Bytes({classId})));
    // An empty block leaves the chunk out instead of adding one of size zero, which is how the
    // tests express an operator without parameters.
    if (!attr.empty())
        op->addChild(chunk(kAttr, attr));
    for (const Bytes& route : routes)
        op->addChild(chunk(kRout, route));
    return op;
}

// Puts the version chunk first and the operators after it in the given order. That order counts,
// because operator i is encoded as gene i.
QMSmartPtr<QMRiffPacker> patchOf(std::initializer_list<QMSmartPtr<QMRiffPacker>> ops)
{
    QMSmartPtr<QMRiffPacker> patch = listChunk(kPtch);
    patch->addChild(chunk(kVer, int32Bytes({1, 4, 0, 0})));
    for (const auto& op : ops)
        patch->addChild(op);
    return patch;
}

// A random genotype: genes of 0 to 10 attributes with any values, a pool of any bytes (so
// weights read as NaN, infinities and huge numbers occur), or one made as a random fill does.
void randomGenotype(GenotypeMaker& maker, QMGenotype& genotype, QMRandom& random)
{
    genotype.setDataBlock(maker.block());
    // The range starts at 1 because genotypeFromPatch refuses a patch without operators, which
    // would break the round trip test.
    const int genes = random.nextInt(QMIRange(1, 15, true));
    if (random.chance(0.3)) {
        genotype.fillRandom(genes, genes, genes * 20, &maker.genePool, &random);
        return;
    }
    for (int s = 0; s < genes; ++s) {
        // Up to 10 attributes means up to three routes, since the first seven have other roles.
        // Shorter genes exercise the decoder's handling of missing attributes.
        const int attributes = random.nextInt(QMIRange(0, 10, true));
        for (int j = 0; j < attributes; ++j)
            genotype.setGeneAttribute(s, j, random.next(), static_cast<uint8_t>(random.nextByte()), true,
                                      &maker.genePool);
        // Writes to the slot even when no attribute was drawn, so that it still gets a gene.
        // Decoding stops at the first empty slot and would otherwise drop the genes behind it.
        if (attributes == 0)
            genotype.setGeneAttribute(s, 0, 0, 0, false, &maker.genePool);
    }
    // The size may be 0, which leaves the genotype with an empty pool, and is often small enough
    // that reads of 192 or 264 bytes wrap around it.
    Bytes pool(static_cast<size_t>(random.nextInt(QMIRange(0, 4000, true))));
    for (uint8_t& b : pool)
        b = static_cast<uint8_t>(random.next() >> 3);
    if (!pool.empty())
        genotype.appendBytes(pool.data(), static_cast<int>(pool.size()));
}

class TranslatorFixture : public ::testing::Test {
protected:
    // Supplies the gene pool and the data blocks. The test framework builds a new fixture for each
    // test, so free counts and blocks do not carry over from one test to the next.
    GenotypeMaker maker;
};

} // namespace

// ---- Decoding: genotype to patch -------------------------------------------------------

TEST_F(TranslatorFixture, EveryTableRowDecodesToItsClassAndBlockSize)
{
    // The pool holds the rows 0 .. 17 as int32; gene r points its selector at row r.
    Bytes pool;
    for (int r = 0; r < 18; ++r)
        appendLE<uint32_t>(pool, static_cast<uint32_t>(r));
    std::vector<std::vector<Attr>> genes;
    // The parameter attribute is given length 0 on purpose: the decoder takes the number of bytes
    // from the table row, not from the attribute's length.
    for (int r = 0; r < 18; ++r)
        genes.push_back({{4 * r, 4}, {3, 0}, {0, 0}});
    std::vector<const std::vector<Attr>*> slots;
    for (const auto& g : genes)
        slots.push_back(&g);
    QMGenotype genotype;
    // The slots point into genes, which must be complete before their addresses are taken, because
    // a growing vector would move its elements.
    maker.build(genotype, slots, pool);

    QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
    ASSERT_EQ(patch->getChunkId(), kPtch);
    EXPECT_EQ(patch->getChild(0)->getChunkId(), kVer);
    EXPECT_EQ(dataOf(patch->getChild(0)), int32Bytes({1, 4, 0, 0}));
    ASSERT_EQ(patch->countChildren(kOp), 18);
    for (int r = 0; r < 18; ++r) {
        QMSmartPtr<QMRiffPacker> op = patch->findChild(kOp, r);
        EXPECT_EQ(classOf(op), kTable[r].classId) << r;
        EXPECT_EQ(QMGenotypeTranslator::getClassIdOfRow(r), kTable[r].classId);
        EXPECT_EQ(QMGenotypeTranslator::findClassRow(kTable[r].classId), r);
        // Children in order: clas, ver, evol, [attr], inpt.
        std::vector<int32_t> ids;
        for (int c = 0; c < op->getChildCount(); ++c)
            ids.push_back(op->getChild(c)->getChunkId());
        // The expected list is built from the table, so a row of size 0 must have no "attr" chunk,
        // and an extra or misplaced child fails the comparison too.
        std::vector<int32_t> expected = {kClas, kVer, kEvol};
        if (kTable[r].bytes > 0)
            expected.push_back(kAttr);
        expected.push_back(kInpt);
        EXPECT_EQ(ids, expected) << r;
        EXPECT_EQ(dataOf(op->findChild(kVer)), int32Bytes({1, 4, 0, 0}));
        EXPECT_EQ(dataOf(op->findChild(kEvol)), Bytes{1});
        if (kTable[r].bytes > 0) {
            // B bytes read from offset 3 around the 72-byte ring.
            Bytes attr;
            // For the 264-byte row the read goes round the 72-byte pool more than three times:
            // byte k = 69 comes from offset 0 again, and so does k = 141.
            for (int k = 0; k < kTable[r].bytes; ++k)
                attr.push_back(pool[static_cast<size_t>((3 + k) % 72)]);
            EXPECT_EQ(dataOf(op->findChild(kAttr)), attr) << r;
        }
    }
    // This is the id the table skips. It must give -1 and not the row of a neighbour.
    EXPECT_EQ(QMGenotypeTranslator::findClassRow(0xB3000A), -1);
    // A loader reads only a class's low 16 bits, and so does the table lookup.
    EXPECT_EQ(QMGenotypeTranslator::findClassRow(0x00000006), 5);
}

// With no bytes to read, every offset in the genes is meaningless, including those past the end
// and the negative one. The selector then counts as 0, which is row 0, and the inputs take their
// defaults. Attributes 7 and 8 would be routes, yet none are written.
TEST_F(TranslatorFixture, AnEmptyPoolDecodesEveryGeneAsADefaultEnvelope)
{
    const std::vector<Attr> g{{12, 4}, {99, 8}, {5, 192}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {40, 24}, {-3, 24}};
    QMGenotype genotype;
    maker.build(genotype, {&g, &g}, {});
    QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
    ASSERT_EQ(patch->countChildren(kOp), 2);
    for (int i = 0; i < 2; ++i) {
        QMSmartPtr<QMRiffPacker> op = patch->findChild(kOp, i);
        EXPECT_EQ(classOf(op), 0xB30001);
        EXPECT_TRUE(op->findChild(kAttr).isNull());
        EXPECT_EQ(op->countChildren(kRout), 0);
        EXPECT_EQ(weightsOf(op), std::vector<double>(16, 1.0));
        EXPECT_EQ(mapsOf(op), std::vector<int32_t>(16, -1));
    }
}

// Rows 0 to 17 are taken as they are. Beyond them the fold steps by 17, the distance between the
// ends, and not by 18: 18 becomes 1, 34 becomes 0 and 35 becomes 1. Below zero it counts down from
// the top, so -1 gives row 16 and -17 gives row 17. INT_MIN goes to row 0.
TEST_F(TranslatorFixture, SelectorsFoldOverTheTable)
{
    struct Case {
        int32_t selector;
        int32_t classId;
    };
    const Case cases[] = {
        {0, 0xB30001},  {5, 0xB30006},  {17, 0xB30013}, {18, 0xB30002},  {-1, 0xB30012},
        {34, 0xB30001}, {35, 0xB30002}, {-17, 0xB30013}, {INT_MIN, 0xB30001},
    };
    for (const Case& c : cases) {
        const std::vector<Attr> g{{0, 4}};
        QMGenotype genotype;
        // The pool is just the four selector bytes, so the class depends on this one value.
        // Parameter and input reads wrap around the same bytes and are not checked here.
        maker.build(genotype, {&g}, int32Bytes({c.selector}));
        QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
        EXPECT_EQ(classOf(patch->findChild(kOp)), c.classId) << c.selector;
        // Hands the genes and the block back, since the next pass builds a new genotype from the
        // same maker.
        maker.recycle(genotype);
    }
}

TEST_F(TranslatorFixture, InputWeightsAndMapsFoldIntoRange)
{
    // Eight bytes of padding, then 16 weights and 16 maps.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Weights from -32768 to 32768 stay as they are, both ends included. Others move by 65536:
    // 40000 becomes -25536 and 65539 becomes 3. NaN has no place in the range and turns into the
    // neutral 1.0, while infinity is held at the upper end.
    const std::vector<double> weights = {nan,  40000.0, -40000.0, 0.25, inf, -1.5, 32768.0, -32768.0,
                                         65536.0 + 3.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    const std::vector<double> folded = {1.0,  40000.0 - 65536.0, 65536.0 - 40000.0, 0.25, 32768.0, -1.5, 32768.0,
                                        -32768.0, 3.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    // Maps run from -1 to 15 and fold in steps of 16: 16 becomes 0, 33 becomes 1, 100 becomes 4,
    // and -2 and -18 both become 14. INT_MIN gives the lower end, -1, just as it gives the lowest
    // row for a selector.
    const std::vector<int32_t> maps = {16, -2, INT_MIN, 15, -1, 33, 0, 7, -18, 1, 2, 3, 4, 5, 6, 100};
    const std::vector<int32_t> foldedMaps = {0, 14, -1, 15, -1, 1, 0, 7, 14, 1, 2, 3, 4, 5, 6, 4};
    // The padding makes the inputs start at 8 and not at 0, so a decoder that ignored attribute
    // 2's offset would fail. Its zero bytes also serve as the selector, for row 0.
    Bytes pool(8, 0);
    for (double w : weights)
        appendLE<double>(pool, w);
    for (int32_t m : maps)
        appendLE<uint32_t>(pool, static_cast<uint32_t>(m));
    const int32_t length = static_cast<int32_t>(pool.size()); // 200

    // The same start given directly and as a negative value that folds onto it.
    for (int32_t start : {8, 8 - length}) {
        // The pool has 200 bytes, so the second start is -192, and 200 - 192 = 8. A negative
        // inputs offset thus counts back from the pool's end, unlike the selector and parameter
        // offsets in the next test, which use the magnitude.
        const std::vector<Attr> g{{0, 4}, {0, 0}, {start, 192}};
        QMGenotype genotype;
        maker.build(genotype, {&g}, pool);
        QMSmartPtr<QMRiffPacker> op = QMGenotypeTranslator::patchFromGenotype(&genotype)->findChild(kOp);
        const std::vector<double> got = weightsOf(op);
        ASSERT_EQ(got.size(), 16u);
        for (size_t k = 0; k < 16; ++k)
            EXPECT_EQ(got[k], folded[k]) << start << " weight " << k;
        EXPECT_EQ(mapsOf(op), foldedMaps) << start;
        maker.recycle(genotype);
    }
}

TEST_F(TranslatorFixture, PoolReadsWrapAroundAndOffsetsCountByMagnitude)
{
    // Row 4 (oscillator, 16 parameter bytes) stored across the end of a 10-byte pool.
    const Bytes pool = {0, 0, 11, 12, 13, 14, 15, 16, 4, 0};
    for (int32_t selector : {8, 18, -8, 1000008}) {
        const std::vector<Attr> g{{selector, 4}, {-7, 16}};
        QMGenotype genotype;
        maker.build(genotype, {&g}, pool);
        QMSmartPtr<QMRiffPacker> op = QMGenotypeTranslator::patchFromGenotype(&genotype)->findChild(kOp);
        EXPECT_EQ(classOf(op), 0xB30005) << selector;
        Bytes attr;
        // Offset -7 reads from 7, so the 16 bytes begin 16, 4, 0, 0, 0, 11 and pass the end of the
        // pool twice.
        for (int k = 0; k < 16; ++k)
            attr.push_back(pool[static_cast<size_t>((7 + k) % 10)]);
        EXPECT_EQ(dataOf(op->findChild(kAttr)), attr);
        maker.recycle(genotype);
    }
    // The most negative value has no magnitude in 32 bits: it reads at 0.
    const std::vector<Attr> g{{INT_MIN, 4}};
    QMGenotype genotype;
    // Offset 0 yields the bytes 3, 0, 0, 0 and so row 3. The fifth byte makes other starts give
    // another value, so a wrong offset does not pass by chance.
    maker.build(genotype, {&g}, {3, 0, 0, 0, 9});
    EXPECT_EQ(classOf(QMGenotypeTranslator::patchFromGenotype(&genotype)->findChild(kOp)), 0xB30004);
}

TEST_F(TranslatorFixture, EveryAttributeFromTheEighthOnIsA80ByteRoute)
{
    Bytes pool(100);
    // Every byte of the pool is different, so a route read from the wrong offset cannot match by
    // accident.
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<uint8_t>(i + 1);
    // Neither route attribute has length 80, and both must still give 80 bytes: the length is
    // ignored here too. The plain gene ends at attribute 6, the last one that is not a route.
    const std::vector<Attr> routed{{0, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {30, 24}, {-250, 9}};
    const std::vector<Attr> plain{{0, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    QMGenotype genotype;
    maker.build(genotype, {&routed, &plain}, pool);
    QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
    QMSmartPtr<QMRiffPacker> first = patch->findChild(kOp, 0);
    ASSERT_EQ(first->countChildren(kRout), 2);
    for (int r = 0; r < 2; ++r) {
        // -250 has the magnitude 250, which leaves 50 in a pool of 100 bytes. That route takes
        // offsets 50 to 99 and then 0 to 29.
        const int start = r == 0 ? 30 : 250 % 100;
        Bytes expected;
        for (int k = 0; k < 80; ++k)
            expected.push_back(pool[static_cast<size_t>((start + k) % 100)]);
        EXPECT_EQ(dataOf(first->findChild(kRout, r)), expected) << r;
    }
    // Routes come after the inputs.
    EXPECT_EQ(first->getChild(first->getChildCount() - 3)->getChunkId(), kInpt);
    EXPECT_EQ(patch->findChild(kOp, 1)->countChildren(kRout), 0);
}

TEST_F(TranslatorFixture, TranslationStopsAtTheFirstEmptySlot)
{
    const std::vector<Attr> g{{0, 4}};
    QMGenotype genotype;
    // The third slot holds a valid gene that must not appear in the patch. An empty slot ends the
    // translation and is not merely skipped.
    maker.build(genotype, {&g, nullptr, &g}, {1, 0, 0, 0});
    EXPECT_EQ(genotype.getGeneSlotCount(), 3);
    EXPECT_EQ(QMGenotypeTranslator::patchFromGenotype(&genotype)->countChildren(kOp), 1);

    QMSmartPtr<QMRiffPacker> nothing = QMGenotypeTranslator::patchFromGenotype(nullptr);
    ASSERT_FALSE(nothing.isNull());
    EXPECT_EQ(nothing->getChunkId(), kPtch);
    // A missing genotype still gives a valid patch, whose one child is the version chunk, so
    // callers need not handle a null result.
    EXPECT_EQ(nothing->getChildCount(), 1);
}

// ---- Encoding: patch to genotype --------------------------------------------------------

TEST_F(TranslatorFixture, EncodingLaysEachOperatorOutInThePool)
{
    Bytes oscillatorBlock, outputBlock, route;
    for (int i = 0; i < 16; ++i)
        oscillatorBlock.push_back(static_cast<uint8_t>(0xA0 + i));
    // The block is three bytes longer than the 37 the table gives this class. The encoder stores
    // all 40, although the decoder will read only 37 of them.
    for (int i = 0; i < 40; ++i)
        outputBlock.push_back(static_cast<uint8_t>(0x10 + i));
    route = int32Bytes({0, 0, -1, 0, 2, 0});

    QMSmartPtr<QMRiffPacker> oscillator = opChunk(0xB30005, oscillatorBlock, {route});
    QMSmartPtr<QMRiffPacker> inputs = listChunk(kInpt);
    Bytes half, minusTwo;
    appendLE<double>(half, 0.5);
    appendLE<double>(minusTwo, -2.0);
    // Only two of the 16 inputs are set. The encoder has to fill the others with weight 1.0 and
    // map -1.
    inputs->addChild(chunk(kInsc, half));
    inputs->addChild(chunk(kCmap, int32Bytes({3})));
    inputs->addChild(chunk(kInsc, minusTwo));
    inputs->addChild(chunk(kCmap, int32Bytes({-1})));
    oscillator->addChild(inputs);
    QMSmartPtr<QMRiffPacker> patch =
        patchOf({oscillator, opChunk(0xB30006, outputBlock), opChunk(0xB3000A)});

    QMGenotype genotype;
    // With a modulus of 1000 the first terms are the plain sums 0, 1, 1, 2, 3, 5, 8 and so on, and
    // reduction starts only once a sum reaches 1000.
    genotype.setId(1000); // filler sequence modulo 1000
    QMDataBlock* block = maker.block();
    block->appendCopy("stale", 5); // a used block is emptied first
    ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&genotype, block, &maker.genePool, patch));
    EXPECT_EQ(genotype.getDataBlock(), block);
    ASSERT_EQ(genotype.getGeneSlotCount(), 3);
    EXPECT_EQ(genotype.getRootGene(), 1);

    // The pool written out by hand.
    Bytes expected;
    // This state is shared by all three calls of fillers, so the sequence runs on from one
    // operator to the next. Restarting it per operator would give a different pool.
    int32_t a = 0, b = 1, index = 0;
    auto nextTerm = [&]() {
        int32_t term;
        if (index == 0)
            term = a;
        else if (index == 1)
            term = b;
        else {
            const int32_t sum = (a + b) % 1000;
            a = b;
            b = sum;
            term = sum;
        }
        ++index;
        return term;
    };
    auto fillers = [&]() {
        // 128 terms of four bytes make the 512 bytes that attributes 3 to 6 share, 128 bytes each.
        for (int t = 0; t < 128; ++t)
            appendLE<uint32_t>(expected, static_cast<uint32_t>(nextTerm()));
    };
    auto defaultInputs = [&](std::vector<double> w, std::vector<int32_t> m) {
        w.resize(16, 1.0);
        m.resize(16, -1);
        for (double x : w)
            appendLE<double>(expected, x);
        for (int32_t x : m)
            appendLE<uint32_t>(expected, static_cast<uint32_t>(x));
    };
    // Each operator is stored as row number, parameter block, 192 bytes of inputs, 512 bytes of
    // filler and then its routes. The row is stored, not the class id: 0xB30005 is row 4.
    appendLE<uint32_t>(expected, 4);
    expected.insert(expected.end(), oscillatorBlock.begin(), oscillatorBlock.end());
    defaultInputs({0.5, -2.0}, {3, -1});
    fillers();
    expected.insert(expected.end(), route.begin(), route.end());
    // The route has 24 bytes, but the decoder reads 80 for each one, so 56 zeros follow. Without
    // them the read would run into the next operator. The first operator then ends at 4 + 16 + 192
    // + 512 + 80 = 804.
    expected.resize(expected.size() + 56, 0);
    ASSERT_EQ(expected.size(), 804u);
    appendLE<uint32_t>(expected, 5);
    expected.insert(expected.end(), outputBlock.begin(), outputBlock.end());
    defaultInputs({}, {});
    fillers();
    appendLE<uint32_t>(expected, static_cast<uint32_t>(-1)); // a class without a row
    defaultInputs({}, {});
    fillers();
    EXPECT_EQ(poolOf(block), expected);

    auto attributes = [](const QMGene* gene) {
        std::vector<std::pair<int32_t, int>> out;
        for (uint32_t j = 0; j < gene->getAttributeCount(); ++j)
            out.push_back({gene->getAttributeValue(j), gene->getAttributeLength(j)});
        return out;
    };
    using Layout = std::vector<std::pair<int32_t, int>>;
    // Offsets are absolute in the pool. The filler attributes start 128 bytes apart yet record a
    // length of 32, and the route records its original 24 bytes, not the padded 80.
    EXPECT_EQ(attributes(genotype.getGene(0)),
              (Layout{{0, 4}, {4, 16}, {20, 192}, {212, 32}, {340, 32}, {468, 32}, {596, 32}, {724, 24}}));
    EXPECT_EQ(attributes(genotype.getGene(1)),
              (Layout{{804, 4}, {808, 40}, {848, 192}, {1040, 32}, {1168, 32}, {1296, 32}, {1424, 32}}));
    // Without a parameter block, attribute 1 stays empty.
    EXPECT_EQ(attributes(genotype.getGene(2)),
              (Layout{{1552, 4}, {0, 0}, {1556, 192}, {1748, 32}, {1876, 32}, {2004, 32}, {2132, 32}}));
}

TEST_F(TranslatorFixture, FillerModulusComesFromTheLowBitsOfTheIdWhateverItsSign)
{
    QMSmartPtr<QMRiffPacker> patch = patchOf({opChunk(0xB30005, Bytes(16, 1)), opChunk(0xB30006, Bytes(37, 2))});
    // The reference genotype keeps its default id. Patches decoded under other ids must equal this
    // one, which shows that the id has no effect on the decoded operators.
    const QMSmartPtr<QMRiffPacker> decoded = [&] {
        QMGenotype reference;
        EXPECT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&reference, maker.block(), &maker.genePool, patch));
        return QMGenotypeTranslator::patchFromGenotype(&reference);
    }();

    // Low 32 bits 7, 0, -1 and the most negative value; the high bits do not matter.
    for (int64_t low : {int64_t{7}, int64_t{0}, int64_t{0xFFFFFFFF}, int64_t{0x80000000}}) {
        Bytes pools[2];
        for (int copy = 0; copy < 2; ++copy) {
            QMGenotype genotype;
            // The two copies differ only above bit 31, with 3 and 4 in the high half, so equal
            // pools prove that the high half is ignored.
            genotype.setId(low + (int64_t{copy + 3} << 32));
            QMDataBlock* block = maker.block();
            ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&genotype, block, &maker.genePool, patch)) << low;
            pools[copy] = poolOf(block);
            // The filler bytes are never decoded.
            EXPECT_EQ(packed(QMGenotypeTranslator::patchFromGenotype(&genotype)), packed(decoded)) << low;
            maker.recycle(genotype);
        }
        EXPECT_EQ(pools[0], pools[1]) << low;
        if (low == 7) {
            // Attribute 3 of the first gene: 0, 1, 1, 2, 3, 5, 8 mod 7 = 1, 9 mod 7 = 2, ...
            const Bytes& pool = pools[0];
            // Each term is the sum of the two before it, already reduced: 5 + 1 = 6, then 1 + 6 =
            // 7 gives 0, and later 6 + 6 = 12 gives 5. The run starts at 212, after the 4-byte
            // row, the 16-byte block and 192 bytes of inputs.
            const int32_t expected[] = {0, 1, 1, 2, 3, 5, 1, 6, 0, 6, 6, 5};
            for (int t = 0; t < 12; ++t)
                EXPECT_EQ(readLE<int32_t>(pool.data() + 212 + 4 * t), expected[t]) << t;
        }
    }
}

// The decoder reads a class's whole parameter size (264 bytes for the signal shaper) from
// attribute 1's offset on, so a shorter block runs on into the bytes after it; without a
// block the read starts at the pool's start. Those reads must never reach a filler run,
// whose terms follow the genotype's id: the same patch has to decode the same in every
// genotype. Where the plain layout keeps the read short of the filler it stays as it is.
TEST_F(TranslatorFixture, ParameterReadsStopShortOfTheFillerWhateverTheBlockSize)
{
    constexpr int32_t kShaper = 0xB30008;
    // The 192 bytes an operator without "inpt" gets. Parameter reads that run past a short block
    // land on them, so they appear in the expected data below.
    Bytes defaultInputs;
    for (int k = 0; k < 16; ++k)
        appendLE<double>(defaultInputs, 1.0);
    for (int k = 0; k < 16; ++k)
        appendLE<uint32_t>(defaultInputs, static_cast<uint32_t>(-1));
    auto block = [](int size, uint8_t first) {
        Bytes out;
        for (int i = 0; i < size; ++i)
            out.push_back(static_cast<uint8_t>(first + i));
        return out;
    };
    auto concat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto zeros = [](int n) { return Bytes(static_cast<size_t>(n), 0); };

    struct Case {
        const char* name;
        QMSmartPtr<QMRiffPacker> patch;
        int shaper;        // the operator whose decoded parameter block is checked
        Bytes decodedAttr; // what it decodes to, 264 bytes
        size_t poolSize;   // one operator without routes: 4 + block run + 192 + 512
    };
    // The limit follows from the sizes: a block of 72 bytes plus 192 bytes of inputs is exactly
    // the 264 that are read, so nothing is padded. At 71 the read would take one filler byte, so
    // the block is stored with 193 zeros. In the sizes, 704 is inputs plus filler, and 724 is a
    // whole first operator with a 16-byte block.
    const Case cases[] = {
        // Zero-padded to the class's size: the block, then zeros.
        {"4-byte block", patchOf({opChunk(0xB30005, block(16, 1)), opChunk(kShaper, block(4, 0x40))}), 1,
         concat({block(4, 0x40), zeros(260)}), 724 + 4 + 264 + 704},
        {"71-byte block", patchOf({opChunk(kShaper, block(71, 0x40))}), 0, concat({block(71, 0x40), zeros(193)}),
         4 + 264 + 704},
        // No block: the read from the pool's start would cross the first operator's filler.
        {"no block, first", patchOf({opChunk(kShaper)}), 0, zeros(264), 4 + 264 + 704},
        {"no block, after a short first operator", patchOf({opChunk(0xB30005, block(16, 1)), opChunk(kShaper)}), 1,
         zeros(264), 724 + 4 + 264 + 704},
        // Plain layout, as before: the read runs on into this operator's inputs ...
        {"72-byte block", patchOf({opChunk(kShaper, block(72, 0x40))}), 0, concat({block(72, 0x40), defaultInputs}),
         4 + 72 + 704},
        {"the shaper's own 132-byte block", patchOf({opChunk(kShaper, block(132, 0x40))}), 0,
         concat({block(132, 0x40), Bytes(defaultInputs.begin(), defaultInputs.begin() + 132)}), 4 + 132 + 704},
        // ... or, without a block, into the first operator's 264 bytes before its filler.
        {"no block, after a first operator of 264 bytes",
         patchOf({opChunk(0xB30006, block(68, 1)), opChunk(kShaper)}), 1,
         concat({int32Bytes({5}), block(68, 1), defaultInputs}), 4 + 68 + 704 + 4 + 704},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.decodedAttr.size(), 264u) << c.name;
        Bytes decoded[2];
        int copy = 0;
        // Filler moduli 7 and 1000 give different terms from the ninth on.
        for (int64_t id : {int64_t{7}, int64_t{1000}}) {
            QMGenotype genotype;
            genotype.setId(id);
            QMDataBlock* pool = maker.block();
            ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&genotype, pool, &maker.genePool, c.patch)) << c.name;
            EXPECT_EQ(poolOf(pool).size(), c.poolSize) << c.name;
            QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
            EXPECT_EQ(classOf(patch->findChild(kOp, c.shaper)), kShaper) << c.name;
            EXPECT_EQ(dataOf(patch->findChild(kOp, c.shaper)->findChild(kAttr)), c.decodedAttr) << c.name;
            // The whole patch is kept, not just the checked block, so a filler byte leaking into
            // any operator under one of the two ids shows up in the comparison below.
            decoded[copy++] = packed(patch);
            maker.recycle(genotype);
        }
        EXPECT_EQ(decoded[0], decoded[1]) << c.name;
    }

    // Operators without a class read their row from the pool's first 4 bytes: the first
    // operator's block or, without one, its first weight. Both select the signal shaper
    // here, for the first operator and (through it) the second.
    QMSmartPtr<QMRiffPacker> classless[2];
    for (int which = 0; which < 2; ++which) {
        QMSmartPtr<QMRiffPacker> op = listChunk(kOp);
        if (which == 0) {
            Bytes weight;
            // These low four bytes read as the row number 7. With the high half 0x3FF00000 the
            // same eight bytes form a double just above 1.0, which is in range for a weight and so
            // is not folded.
            appendLE<uint32_t>(weight, 7);
            appendLE<uint32_t>(weight, 0x3FF00000);
            QMSmartPtr<QMRiffPacker> inputs = listChunk(kInpt);
            inputs->addChild(chunk(kInsc, weight));
            op->addChild(inputs);
        } else {
            // The block supplies 7 and 0, and the weight 1.0 behind it begins with zero bytes in
            // little-endian order, so the first four bytes read 7, 0, 0, 0.
            op->addChild(chunk(kAttr, Bytes{7, 0})); // with the weight 1.0 after it: 7
        }
        QMSmartPtr<QMRiffPacker> second = listChunk(kOp);
        // Three bytes are far too few for the 264 the signal shaper reads. The encoder has to
        // notice this although the operator names no class and gets its row only from the pool.
        second->addChild(chunk(kAttr, block(3, 0x50)));
        classless[which] = patchOf({op, second});
    }
    for (const QMSmartPtr<QMRiffPacker>& patch : classless) {
        Bytes decoded[2];
        for (int copy = 0; copy < 2; ++copy) {
            QMGenotype genotype;
            genotype.setId(copy == 0 ? 7 : 1000);
            ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&genotype, maker.block(), &maker.genePool, patch));
            decoded[copy] = packed(QMGenotypeTranslator::patchFromGenotype(&genotype));
            maker.recycle(genotype);
        }
        EXPECT_EQ(decoded[0], decoded[1]);
    }
}

TEST_F(TranslatorFixture, RootGeneIsTheGeneOfThePatchOutputOperator)
{
    struct Case {
        const char* name;
        std::vector<int> outputs; // positions of output operators among 5
        int32_t root;
    };
    // The root is the position of the first output operator and falls back to 0 when there is
    // none. A root of 0 alone thus does not prove that gene 0 is an output.
    const Case cases[] = {
        {"output fifth", {4}, 4},
        {"output third", {2}, 2},
        {"output first", {0}, 0},
        {"no output", {}, 0},
        // A loaded voice keeps the first output operator and turns the second into a pass-through.
        {"two outputs", {1, 3}, 1},
    };
    for (const Case& c : cases) {
        QMSmartPtr<QMRiffPacker> patch = patchOf({});
        for (int i = 0; i < 5; ++i) {
            bool output = false;
            for (int o : c.outputs)
                output = output || o == i;
            patch->addChild(output ? opChunk(0xB30006, Bytes(37, 0)) : opChunk(0xB30009, Bytes(4, 0)));
        }
        QMGenotype genotype;
        ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&genotype, maker.block(), &maker.genePool, patch));
        EXPECT_EQ(genotype.getRootGene(), c.root) << c.name;
        maker.recycle(genotype);
    }
}

TEST_F(TranslatorFixture, PatchesThatCannotBeEncodedChangeNothing)
{
    const std::vector<Attr> g{{1, 1}};
    QMSmartPtr<QMRiffPacker> good = patchOf({opChunk(0xB30005, Bytes(16, 1))});
    QMSmartPtr<QMRiffPacker> manyOps = patchOf({});
    // The loop runs once more than the gene limit, so this patch is too large by a single
    // operator. The same operator chunk is added each time, which is enough since only the count
    // matters.
    for (int i = 0; i <= QMGenotype::kMaxGeneCount; ++i)
        manyOps->addChild(good->findChild(kOp));
    QMSmartPtr<QMRiffPacker> wrongRoot = patchOf({opChunk(0xB30005)});
    wrongRoot->setChunkId(qmFourCC("gtyp"));

    struct Case {
        const char* name;
        QMSmartPtr<QMRiffPacker> patch;
        bool genotypeHasGenes;
    };
    const Case cases[] = {
        {"empty pointer", QMSmartPtr<QMRiffPacker>(), false},
        {"not a patch", wrongRoot, false},
        {"no operators", patchOf({}), false},
        {"more operators than genes", manyOps, false},
        {"genotype not empty", good, true},
    };
    for (const Case& c : cases) {
        QMGenotype genotype;
        if (c.genotypeHasGenes)
            maker.build(genotype, {&g}, {});
        QMDataBlock* block = maker.block();
        block->appendCopy("keep", 4);
        // Taken after the optional build, so that the comparison below covers only genes used by
        // the refused call.
        const int freeGenes = maker.genePool.getFreeCount();
        EXPECT_FALSE(QMGenotypeTranslator::genotypeFromPatch(&genotype, block, &maker.genePool, c.patch)) << c.name;
        EXPECT_EQ(poolOf(block), (Bytes{'k', 'e', 'e', 'p'})) << c.name;
        EXPECT_EQ(maker.genePool.getFreeCount(), freeGenes) << c.name;
        // A refused call must not attach the block to the genotype, so the block stays the
        // caller's.
        EXPECT_EQ(genotype.getDataBlock() == block, false) << c.name;
        maker.recycle(genotype);
        // The genotype never took this block, so recycling the genotype does not return it. It is
        // emptied and released by hand.
        block->clear(false);
        maker.blockPool.release(block);
    }

    // Without a block argument the genotype's own pool is used, and it must be empty.
    QMGenotype own;
    own.setDataBlock(maker.block());
    own.appendBytes("x", 1);
    EXPECT_FALSE(QMGenotypeTranslator::genotypeFromPatch(&own, nullptr, &maker.genePool, good));
    QMGenotype none;
    EXPECT_FALSE(QMGenotypeTranslator::genotypeFromPatch(&none, nullptr, &maker.genePool, good));
    EXPECT_EQ(none.getGeneSlotCount(), 0);
}

TEST_F(TranslatorFixture, AGenePoolRunningDryLeavesTheGenotypeEmpty)
{
    // The bank holds three genes for a patch of five operators. The patch itself is valid, unlike
    // those in the previous test, so the failure comes from the bank alone.
    QMItemBank<QMGene> three(3);
    QMSmartPtr<QMRiffPacker> patch = patchOf({});
    for (int i = 0; i < 5; ++i)
        patch->addChild(opChunk(0xB30005, Bytes(16, 1)));
    QMGenotype genotype;
    // A root other than 0 is set beforehand, so that the final check shows it was reset.
    genotype.setRootGene(3);
    QMDataBlock* block = maker.block();
    EXPECT_FALSE(QMGenotypeTranslator::genotypeFromPatch(&genotype, block, &three, patch));
    EXPECT_EQ(three.getFreeCount(), 3);
    EXPECT_EQ(genotype.getGeneSlotCount(), 0);
    // Unlike a patch refused at the start, this failure leaves the block attached to the genotype,
    // but empty. The genes are back in the bank as well, so the caller owns a clean, empty
    // genotype.
    EXPECT_EQ(genotype.getDataBlock(), block);
    EXPECT_EQ(block->getTotalLength(), 0);
    EXPECT_EQ(genotype.getRootGene(), 0);
}

// ---- Round trips -----------------------------------------------------------------------

// Any genotype decodes to a patch that encodes and decodes to the same bytes again.
TEST_F(TranslatorFixture, DecodeEncodeDecodeGivesTheSamePatch)
{
    QMRandom random;
    // A fixed seed makes the trials repeatable, so a trial number printed by a failure leads to
    // the same genotype on the next run.
    random.setSeed(31337);
    for (int trial = 0; trial < 300; ++trial) {
        QMGenotype source;
        randomGenotype(maker, source, random);
        QMSmartPtr<QMRiffPacker> first = QMGenotypeTranslator::patchFromGenotype(&source);

        QMGenotype encoded;
        ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&encoded, maker.block(), &maker.genePool, first));
        EXPECT_EQ(encoded.getGeneSlotCount(), first->countChildren(kOp));
        // The pools of source and encoded may differ, so the decoded patches are compared.
        // Weights, maps and rows were folded into range by the first decoding and must not change
        // in the second.
        EXPECT_EQ(packed(QMGenotypeTranslator::patchFromGenotype(&encoded)), packed(first)) << trial;

        int32_t firstOutput = 0;
        // Counting down leaves the lowest matching index in firstOutput, or 0 without an output
        // operator, which is the rule the encoder follows for the root.
        for (int i = first->countChildren(kOp) - 1; i >= 0; --i)
            if (classOf(first->findChild(kOp, i)) == 0xB30006)
                firstOutput = i;
        EXPECT_EQ(encoded.getRootGene(), firstOutput) << trial;
        maker.recycle(source);
        maker.recycle(encoded);
    }
    // Once both genotypes of each trial are recycled, every gene must be free again. A gene kept
    // by either direction of the translation would show here.
    EXPECT_EQ(maker.genePool.getFreeCount(), maker.genePool.getItemCount());
}

// A voice written by the patch writer, encoded, decoded and loaded again has the same
// operators, input settings, routes and the leading parameter bytes the table keeps.
TEST_F(TranslatorFixture, AWrittenVoiceSurvivesTheRoundTrip)
{
    VoiceRig rig;
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // Each of these classes has a parameter block in the table, so the byte comparison at the end
    // has something to check for every operator. The output operator is last, hence the root gene
    // 6 below.
    const int32_t classes[] = {0xB30004, 0xB30005, 0xB30012, 0xB30009, 0xB3000F, 0xB30007, 0xB30006};
    std::vector<int64_t> ids;
    for (int32_t classId : classes)
        ids.push_back(voice->addOperator(0, classId, QMSmartPtr<QMDataBlock>()));
    for (int64_t id : ids)
        ASSERT_NE(id, 0);
    voice->connect(0, ids[0], 0, ids[1], 0);
    voice->connect(0, ids[1], 0, ids[3], 0);
    voice->connect(0, ids[2], 0, ids[3], 1);
    voice->connect(0, ids[3], 0, ids[4], 0);
    voice->connect(0, ids[4], 0, ids[5], 0);
    voice->connect(0, ids[1], 0, ids[5], 1);
    voice->connect(0, ids[5], 0, ids[6], 0);
    QMSmartPtr<QMRiffPacker> written = voice->writeLayer(0);
    ASSERT_FALSE(written.isNull());
    // A lower bound on the connections, so that the route comparison below cannot pass merely
    // because there are no routes.
    ASSERT_GE(voice->getRouteCount(0), 5);

    QMGenotype genotype;
    ASSERT_TRUE(QMGenotypeTranslator::genotypeFromPatch(&genotype, maker.block(), &maker.genePool, written));
    EXPECT_EQ(genotype.getRootGene(), 6);
    // The decoded patch goes into a second voice and is written out again, so both sides of the
    // comparison come from the same writer.
    std::unique_ptr<QMPolyPatch> reloaded = rig.makeVoice();
    ASSERT_EQ(VoiceRig::load(*reloaded, QMGenotypeTranslator::patchFromGenotype(&genotype)), kStatusDone);
    QMSmartPtr<QMRiffPacker> again = reloaded->writeLayer(0);

    ASSERT_EQ(again->countChildren(kOp), written->countChildren(kOp));
    for (int i = 0; i < written->countChildren(kOp); ++i) {
        QMSmartPtr<QMRiffPacker> before = written->findChild(kOp, i);
        QMSmartPtr<QMRiffPacker> after = again->findChild(kOp, i);
        EXPECT_EQ(classOf(after), classOf(before)) << i;
        EXPECT_EQ(weightsOf(after), weightsOf(before)) << i;
        EXPECT_EQ(mapsOf(after), mapsOf(before)) << i;
        ASSERT_EQ(after->countChildren(kRout), before->countChildren(kRout)) << i;
        for (int r = 0; r < before->countChildren(kRout); ++r)
            EXPECT_EQ(dataOf(after->findChild(kRout, r)), dataOf(before->findChild(kRout, r))) << i << " " << r;
        // The decoder returns only as many parameter bytes as the table gives the class, and the
        // written block may be shorter or longer than that. Only the bytes that both can hold are
        // compared.
        const int32_t keep = QMGenotypeTranslator::getParameterBytesOfRow(QMGenotypeTranslator::findClassRow(classOf(before)));
        const Bytes attrBefore = dataOf(before->findChild(kAttr));
        const Bytes attrAfter = dataOf(after->findChild(kAttr));
        const size_t compared = std::min<size_t>(static_cast<size_t>(keep), attrBefore.size());
        ASSERT_GE(attrAfter.size(), compared) << i;
        EXPECT_TRUE(std::equal(attrBefore.begin(), attrBefore.begin() + static_cast<long>(compared), attrAfter.begin()))
            << i;
    }
}

// ---- Any genotype gives a patch that loads and plays -----------------------------------

TEST_F(TranslatorFixture, ThousandsOfRandomGenotypesLoadAndRender)
{
    VoiceRig rig;
    // One voice takes all the patches in turn, so each load also has to replace what the one
    // before it left behind.
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    QMRandom random;
    random.setSeed(4242);
    int withOutput = 0;
    int routes = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        QMGenotype genotype;
        randomGenotype(maker, genotype, random);
        QMSmartPtr<QMRiffPacker> patch = QMGenotypeTranslator::patchFromGenotype(&genotype);
        ASSERT_EQ(VoiceRig::load(*voice, patch), kStatusDone) << trial;
        // Equal counts mean that the loader dropped no operator and that none remain from the
        // previous patch.
        ASSERT_EQ(voice->getNodeCount(0), patch->countChildren(kOp)) << trial;
        withOutput += voice->outputNodeIndex(0, false) >= 0 ? 1 : 0;
        routes += voice->getRouteCount(0);
        EXPECT_TRUE(rig.playLoaded(*voice, 1)) << trial;
        maker.recycle(genotype);
    }
    // The sample reaches voices that sound, not only ones without an output.
    EXPECT_GT(withOutput, 500);
    EXPECT_GT(routes, 2000);
}
