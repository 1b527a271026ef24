/*
 * Mutates genes and breeds genotypes under scripted or seeded generators, then compares the
 * resulting attributes and pool bytes with values worked out by hand or taken from the parents.
 * The first fair coin in breed picks one of two schemes: one copies attribute runs into the
 * child's pool and readdresses them, the other copies whole genes and blends the pool byte by
 * byte. Scripted answers must stand in the order the code draws them, so a change to that order
 * breaks these tests. A child must have its own block and no genes before it is bred.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRiffPacker.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

// A generator whose decisions are written into the test: chance answers from a queue
// (false when it runs dry), nextInt and nextDouble take queued values (the range's start
// when none is queued). Certain outcomes (p >= 1, p <= 0) draw nothing, as the real
// generator's do. Every probability strictly between 0 and 1 that was asked is recorded.
class ScriptedRandom : public QMRandom {
public:
    std::deque<bool> chances;
    std::deque<int32_t> ints;
    std::deque<double> doubles;
    std::vector<double> asked;

    bool chance(double p) override
    {
        if (p >= 1.0)
            return true;
        // Written as a negated test so that NaN counts as an impossible outcome too.
        if (!(p > 0.0))
            return false;
        // Recorded before the queue is looked at, so a question answered by default is logged as
        // well.
        asked.push_back(p);
        if (chances.empty())
            return false;
        const bool answer = chances.front();
        chances.pop_front();
        return answer;
    }

    int32_t nextInt(const QMIRange& r) override
    {
        // A range with a single value takes nothing from the queue, so a script must not supply a
        // number for it.
        if (r.extent <= 0 || ints.empty())
            return static_cast<int32_t>(r.start);
        const int32_t value = ints.front();
        ints.pop_front();
        // The extent is added to the start and both ends count: start 1 and extent 5 allow 1 to 6.
        // A queued number outside the range fails the test, which shows up a script that has
        // slipped out of step with the draws.
        EXPECT_GE(value, r.start);
        EXPECT_LE(value, r.start + r.extent);
        return value;
    }

    double nextDouble(const QMFRange& r) override
    {
        if (doubles.empty())
            return r.start;
        const double value = doubles.front();
        doubles.pop_front();
        return value;
    }
};

// The real generator, except that the first fair coin (the scheme choice of breed) is
// forced: 1 selects the pool-copy scheme, 2 the gene-run scheme.
class SchemeRandom : public QMRandom {
public:
    SchemeRandom(int64_t seed, int scheme) : forced(scheme) { setSeed(seed); }

    bool chance(double p) override
    {
        // The forced answer is given without drawing, so the seeded sequence begins with the next
        // question. Clearing forced leaves later fair coins to the real generator.
        if (forced != 0 && p == 0.5) {
            const bool answer = forced == 1;
            forced = 0;
            return answer;
        }
        return QMRandom::chance(p);
    }

private:
    int forced;
};

// An empty run is found in any non-empty pool, so callers must skip zero lengths.
bool containsRun(const Bytes& pool, const uint8_t* run, size_t length)
{
    return std::search(pool.begin(), pool.end(), run, run + length) != pool.end();
}

// Consecutive bytes make an offset readable from the value: in sequence(30, 100), byte 110 sits at
// offset 10. Values past 255 wrap.
Bytes sequence(int length, int first)
{
    Bytes out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return out;
}

// Lends the tests gene storage, blocks and parent builders. A child normally goes through
// prepareChild before it is bred, and tests that reuse it call recycle afterwards, so the next
// round starts from an empty child.
class BreedFixture : public ::testing::Test, protected GenotypeMaker {
protected:
    BreedFixture()
        : GenotypeMaker(4000, 16)
    {
    }

    // geneCount genes of 1 to 6 attributes that address runs inside a random pool.
    void randomParent(QMGenotype& genotype, int geneCount, int poolLength, QMRandom& random)
    {
        genotype.setDataBlock(block());
        for (int s = 0; s < geneCount; ++s) {
            const int attributes = random.nextInt(QMIRange(1, 5, true));
            for (int j = 0; j < attributes; ++j) {
                // Offset and length are drawn apart, so a run may reach past the pool's end and
                // exercise the clipping: offset poolLength - 1 with length 255 leaves one byte.
                // The order of the draws decides what a seed yields, so reordering them changes
                // the parents.
                const int32_t offset = random.nextInt(QMIRange(0, poolLength - 1, true));
                const uint8_t length = static_cast<uint8_t>(random.nextInt(QMIRange(1, 254, true)));
                genotype.setGeneAttribute(s, j, offset, length, true, &genePool);
            }
        }
        Bytes pool(static_cast<size_t>(poolLength));
        random.fillBytes(pool.data(), poolLength);
        genotype.appendBytes(pool.data(), poolLength);
    }

    // An empty child with a fresh block, as the reproduction cycle hands it over.
    void prepareChild(QMGenotype& child)
    {
        // Both steps are needed: breed refuses a child that still has genes or that has no block
        // of its own.
        child.releaseGenes(&genePool);
        child.setDataBlock(block());
    }
};

} // namespace

// ---- Gene mutation -----------------------------------------------------------------------

TEST(QMGeneMutation, FactorZeroCopiesExactlyWithoutDrawing)
{
    QMGene parent;
    parent.appendAttribute(-1, 255);
    parent.appendAttribute(12345, 0);
    parent.appendAttribute(INT32_MIN, 17);
    QMGene gene;
    for (int i = 0; i < 7; ++i)
        gene.appendAttribute(9, 9); // longer than the parent: the count must shrink

    QMRandom random;
    random.setSeed(5);
    // The generator's state, compared after the copy, shows whether even one number was drawn.
    const int64_t state = random.getState();
    gene.copyWithMutation(&parent, 0.0, &random);
    EXPECT_EQ(random.getState(), state);
    EXPECT_TRUE(sameAttributes(attributesOf(&gene), attributesOf(&parent)));

    // Without a parent the gene ends with no attributes rather than keeping its old ones.
    gene.copyWithMutation(nullptr, 0.0, &random);
    EXPECT_EQ(gene.getAttributeCount(), 0u);
}

// With factor 1 every attribute mutates; the draws are predicted with the C library's
// mrand48 from the generator's documented formulas (last attribute first; a fair coin
// u >= 0.5 picks a bit flip: byte index, then bit; otherwise a scale in [0.5, 1.5]).
TEST(QMGeneMutation, FactorOneMutatesEveryAttributeAsMrand48Predicts)
{
    const std::vector<Attr> source{{0, 0}, {1000, 200}, {-77, 128}, {0x7FFFFFFF, 1}, {42, 255}, {-1, 100}};
    for (long seed : {3L, 1009L, 77777L}) {
        QMGene parent;
        for (const Attr& a : source)
            parent.appendAttribute(a.value, a.length);
        QMRandom random;
        random.setSeed(seed);
        QMGene gene;
        gene.copyWithMutation(&parent, 1.0, &random);

        std::vector<Attr> expected = source;
        srand48(seed);
        // Maps a 31-bit draw onto 0 to 1, both ends included.
        const double scale = 1.0 / 2147483647.0;
        for (int j = static_cast<int>(source.size()) - 1; j >= 0; --j) {
            // At factor 1 the question whether to mutate is certain and draws nothing, so the
            // first number for an attribute is the coin. A flip uses three numbers in all and a
            // scaling two, so one wrong branch shifts the predictions that follow.
            const double u = static_cast<double>(mrand48() & 0x7FFFFFFF) * 1.0 * scale;
            if (0.5 >= 1.0 - u) {
                // Made unsigned first, because mrand48 may return a negative number, whose
                // remainder could be negative.
                const uint32_t byte = static_cast<uint32_t>(mrand48()) % 4;
                const uint32_t bit = static_cast<uint32_t>(mrand48()) % 8;
                expected[j].value = static_cast<int32_t>(static_cast<uint32_t>(expected[j].value) ^ (1u << (8 * byte + bit)));
            } else {
                const double factor = static_cast<double>(mrand48() & 0x7FFFFFFF) * 1.0 * scale + 0.5;
                // Truncated, then cut to the low byte: 255 scaled by 1.5 is 382.5, then 382, then
                // 126.
                expected[j].length = static_cast<uint8_t>(static_cast<int>(factor * expected[j].length) & 0xFF);
            }
        }
        EXPECT_TRUE(sameAttributes(attributesOf(&gene), expected)) << "seed " << seed;
        EXPECT_FALSE(sameAttributes(attributesOf(&gene), source)) << "seed " << seed;
    }
}

TEST(QMGeneMutation, LengthScaledPast255WrapsAndBitFlipsCountFromTheLowByte)
{
    QMGene parent;
    parent.appendAttribute(5, 200);
    parent.appendAttribute(5, 10);
    parent.appendAttribute(5, 10);

    ScriptedRandom random;
    // Attribute 2: mutated, bit flip of byte 3 bit 7 (the sign). Attribute 1: mutated, length
    // scaled by 1.5. Attribute 0: mutated, scaled by 1.4 (200 -> 280 -> 24).
    random.chances = {true, true, true, false, true, false};
    random.ints = {3, 7};
    random.doubles = {1.5, 1.4};
    QMGene gene;
    gene.copyWithMutation(&parent, 0.5, &random);
    EXPECT_EQ(gene.getAttributeValue(2), static_cast<int32_t>(0x80000005u));
    EXPECT_EQ(gene.getAttributeLength(2), 10);
    EXPECT_EQ(gene.getAttributeValue(1), 5);
    EXPECT_EQ(gene.getAttributeLength(1), 15);
    EXPECT_EQ(gene.getAttributeLength(0), 24);

    // The copy starts again from the parent, so attribute 1 is back at length 10. Attributes 2 and
    // 1 pass unmutated, and attribute 0 flips byte 0 bit 0, which turns 5 into 4.
    random.chances = {false, false, true, true};
    random.ints = {0, 0};
    gene.copyWithMutation(&parent, 0.5, &random);
    EXPECT_EQ(gene.getAttributeValue(0), 4);
    EXPECT_EQ(gene.getAttributeLength(1), 10);
}

// ---- Scheme 1: copying through the pool --------------------------------------------------

TEST_F(BreedFixture, PoolCopyRunsClipToTheParentPool)
{
    QMGenotype a, b, child;
    // Offset 10 length 50 in a pool of 30: 20 bytes. Offsets at the end, past it or negative,
    // and length 0: nothing, and the child's offset does not move.
    buildDense(a, {{{10, 50}, {30, 5}, {31, 5}, {-1, 4}, {0, 0}, {2, 3}}}, sequence(30, 100));
    // B has no attributes to offer, so the tail step adds nothing.
    buildDense(b, {{}}, sequence(8, 0));
    prepareChild(child);

    ScriptedRandom random;
    random.chances = {true}; // scheme 1
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 1, &genePool, 0.0, 0.5, &random));
    ASSERT_EQ(child.getGeneSlotCount(), 1);
    // An attribute that copies nothing still records the child's current offset, 20, with length
    // 0. The last one reads 3 bytes at offset 2 of A's pool, and they land at 20.
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(0)), {{0, 20}, {20, 0}, {20, 0}, {20, 0}, {20, 0}, {20, 3}}));
    Bytes expected = sequence(20, 110);
    const Bytes tail = sequence(3, 102);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(poolOf(child.getDataBlock()), expected);
    EXPECT_TRUE(child.isActive());
    EXPECT_EQ(child.getRootGene(), 0);
}

TEST_F(BreedFixture, PoolCopyTailOfTheOtherParentOverwritesTheLastIndices)
{
    QMGenotype a, b, child;
    buildDense(a, {{{0, 4}, {4, 4}}}, sequence(10, 'a'));
    buildDense(b, {{{0, 2}, {2, 2}, {4, 2}}}, sequence(10, 'A'));
    prepareChild(child);

    // One child gene: the tail chance (30 / 1) is certain; t = 2 of B's 3 attributes.
    ScriptedRandom random;
    random.chances = {true};
    random.ints = {2};
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 1, &genePool, 0.0, 0.0, &random));
    // A's two runs fill bytes 0 to 7, then B's last two attributes take over the child's from
    // index 1 on. Bytes 4 to 7 stay in the pool although the attribute that addressed them is
    // gone, so B's runs land at 8 and 10.
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(0)), {{0, 4}, {8, 2}, {10, 2}}));
    Bytes expected = sequence(8, 'a');
    const Bytes fromB = sequence(4, 'C');
    expected.insert(expected.end(), fromB.begin(), fromB.end());
    EXPECT_EQ(poolOf(child.getDataBlock()), expected);

    // A shorter other gene shortens the child gene to its count.
    QMGenotype a2, b2, child2;
    buildDense(a2, {{{0, 1}, {1, 1}, {2, 1}}}, sequence(10, 'a'));
    buildDense(b2, {{{0, 1}, {5, 1}}}, sequence(10, 'A'));
    prepareChild(child2);
    random.chances = {true};
    random.ints = {1};
    ASSERT_TRUE(a2.breed(&b2, &child2, nullptr, 1, &genePool, 0.0, 0.0, &random));
    // A's three bytes are copied before the gene is cut to two attributes, which is why the tail's
    // byte sits at 3.
    EXPECT_TRUE(sameAttributes(attributesOf(child2.getGene(0)), {{0, 1}, {3, 1}}));
}

TEST_F(BreedFixture, PoolCopyStartsAtTheRootGeneAndSwitchesParents)
{
    QMGenotype a, b, child;
    // Other genes read alongside are empty, so no tail is added.
    buildDense(a, {{}, {{0, 3}}}, sequence(6, 'a'));
    buildDense(b, {{}, {{3, 3}}}, sequence(6, 'A'));
    a.setRootGene(1);
    prepareChild(child);

    // Two child genes: the switch chance (3 / 2) is certain. Read in B starts at 0.
    ScriptedRandom random;
    random.ints = {0};
    random.chances = {true};
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 2, &genePool, 0.0, 0.0, &random));
    ASSERT_EQ(child.getGeneSlotCount(), 2);
    // Child gene 0 is A's root gene 1. The read position in B moves on meanwhile from 0 to 1, so
    // after the switch child gene 1 is B's gene 1, with its run placed behind A's three bytes.
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(0)), {{0, 3}}));
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(1)), {{3, 3}}));
    EXPECT_EQ(poolOf(child.getDataBlock()), (Bytes{'a', 'b', 'c', 'D', 'E', 'F'}));
    EXPECT_EQ(child.getRootGene(), 0);
}

// ---- Scheme 2: gene runs and a blended pool ----------------------------------------------

TEST_F(BreedFixture, GeneRunsAlternateBetweenParentsAndCopyExactly)
{
    QMGenotype a, b, child;
    buildDense(a, {{{1, 1}}, {{2, 2}}, {{3, 3}}, {{4, 4}}}, sequence(40, 0));
    buildDense(b, {{{-1, 1}}, {{-2, 2}}, {{-3, 3}}, {{-4, 4}}}, sequence(40, 100));
    prepareChild(child);

    // Runs of one gene each (scripted draws answer the range's start). Read in B starts at 2.
    ScriptedRandom random;
    random.ints = {2};
    random.chances = {false, false}; // scheme 2; no second-half start
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 4, &genePool, 0.0, 0.0, &random));
    ASSERT_EQ(child.getLastGeneIndex(), 3);
    // Both read positions advance with each child gene, whichever parent supplies it. A goes 0, 1,
    // 2, 3 and B goes 2, 3, 0, 1, so taking turns gives A's 0, B's 3, A's 2 and B's 1. This scheme
    // does not readdress attributes, so a value such as -4 arrives unchanged.
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(0)), {{1, 1}}));
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(1)), {{-4, 4}}));
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(2)), {{3, 3}}));
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(3)), {{-2, 2}}));
    // Crossover factor 0 and no mutation: the pool is A's, 40 * 4 / 4 bytes.
    EXPECT_EQ(poolOf(child.getDataBlock()), sequence(40, 0));
}

TEST_F(BreedFixture, GeneRunsSecondHalfStart)
{
    QMGenotype a, b, child;
    buildDense(a, {{{1, 1}}, {{2, 2}}, {{3, 3}}, {{4, 4}}, {{5, 5}}}, sequence(5, 0));
    buildDense(b, {{{-1, 1}}}, sequence(5, 0));
    prepareChild(child);

    ScriptedRandom random;
    random.chances = {false, true}; // scheme 2; start in A's second half
    random.ints = {4, 2};           // that start is 4 (of 2 .. 4); then a run of 2 genes from A
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 3, &genePool, 0.0, 0.0, &random));
    // A's run starts at gene 4 and wraps to gene 0. The third gene then comes from B, which has
    // just one.
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(0)), {{5, 5}}));
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(1)), {{1, 1}}));
    EXPECT_TRUE(sameAttributes(attributesOf(child.getGene(2)), {{-1, 1}}));
}

TEST_F(BreedFixture, GeneRunsPoolSizeFollowsGeneShareAndWrapsAParentPool)
{
    // A has 2 gene slots and 12 pool bytes; a child of 6 genes gets 12 * 6 / 2 = 36 bytes,
    // A's pool three times over (crossover factor 0, no mutation).
    QMGenotype a, b, child;
    buildDense(a, {{{0, 1}}, {{1, 1}}}, sequence(12, 50));
    buildDense(b, {{{0, 1}}}, sequence(5, 200));
    prepareChild(child);
    ScriptedRandom random;
    random.ints = {6};         // n drawn from 1 .. 6 (four fifths of 2 slots up to 6)
    random.chances = {false}; // scheme 2
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 6, &genePool, 0.0, 0.0, &random));
    EXPECT_EQ(child.getGeneSlotCount(), 6);
    Bytes expected;
    for (int i = 0; i < 3; ++i) {
        const Bytes once = sequence(12, 50);
        expected.insert(expected.end(), once.begin(), once.end());
    }
    EXPECT_EQ(poolOf(child.getDataBlock()), expected);
}

TEST_F(BreedFixture, GeneRunsCrossoverFactorOneAlternatesSourcesEveryByte)
{
    QMGenotype a, b, child;
    buildDense(a, {{{0, 1}}, {{0, 1}}, {{0, 1}}, {{0, 1}}}, sequence(10, 0));
    buildDense(b, {{{0, 1}}}, sequence(3, 100));
    prepareChild(child);
    SchemeRandom random(17, 2);
    ASSERT_TRUE(a.breed(&b, &child, nullptr, 4, &genePool, 0.0, 1.0, &random));
    // Byte k comes from B (k even) or A (k odd), both read positions moving on every byte.
    const Bytes pool = poolOf(child.getDataBlock());
    ASSERT_EQ(pool.size(), 10u);
    // The source switches before byte 0 too, so the pool opens 100, 1, 102, 3, 101: B's three
    // bytes wrap around while A is read at its odd positions.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(pool[static_cast<size_t>(k)], k % 2 == 0 ? 100 + k % 3 : k) << k;
}

// ---- Whole breeding runs with the real generator -----------------------------------------

TEST_F(BreedFixture, AskedProbabilitiesAreTheDocumentedOnes)
{
    QMRandom seed;
    seed.setSeed(8);
    QMGenotype a, b, child;
    randomParent(a, 60, 1200, seed);
    randomParent(b, 60, 1200, seed);

    prepareChild(child);
    ScriptedRandom one;
    // Only the coin is scripted. Later uncertain questions are answered false but still recorded,
    // so one breeding lists what the scheme asks.
    one.chances = {true};
    a.breed(&b, &child, nullptr, 60, &genePool, 0.1, 0.3, &one);
    // The doubles must match exactly, so the expected value repeats the arithmetic instead of
    // using a rounded literal. For 60 genes the chance to switch parents is 3 / 60, or 0.05.
    EXPECT_NE(std::find(one.asked.begin(), one.asked.end(), 3.0 / 60), one.asked.end());
    EXPECT_NE(std::find(one.asked.begin(), one.asked.end(), 3.0 / 60 * 10.0), one.asked.end());
    EXPECT_NE(std::find(one.asked.begin(), one.asked.end(), 0.1), one.asked.end());
    // The crossover factor belongs to scheme 2, so scheme 1 must not ask it.
    EXPECT_EQ(std::find(one.asked.begin(), one.asked.end(), 0.3), one.asked.end());
    recycle(child);

    prepareChild(child);
    ScriptedRandom two;
    two.chances = {false};
    a.breed(&b, &child, nullptr, 60, &genePool, 0.1, 0.3, &two);
    EXPECT_NE(std::find(two.asked.begin(), two.asked.end(), 0.3), two.asked.end());
    // Scheme 2 also asks a far smaller chance made from the mutation factor, here about 0.0001.
    EXPECT_NE(std::find(two.asked.begin(), two.asked.end(), 0.1 * 0.0010000000474974513), two.asked.end());
}

TEST_F(BreedFixture, SameSeedSameChildBytes)
{
    QMRandom setup;
    setup.setSeed(31);
    QMGenotype a, b, child;
    randomParent(a, 40, 900, setup);
    randomParent(b, 50, 1500, setup);
    a.setRootGene(7);

    for (int scheme : {1, 2}) {
        for (double m : {0.0, 0.05, 0.25}) {
            std::vector<Bytes> results;
            // The repeated 11 must give equal bytes and 12 must differ, which rules out a child
            // that ignores the seed. Packing the whole child compares its genes and pool together.
            for (int64_t seed : {11, 11, 12}) {
                prepareChild(child);
                SchemeRandom random(seed, scheme);
                ASSERT_TRUE(a.breed(&b, &child, nullptr, 45, &genePool, m, 0.02, &random));
                results.push_back(packed(child.writeRiff()));
                recycle(child);
            }
            EXPECT_EQ(results[0], results[1]) << "scheme " << scheme << " m " << m;
            EXPECT_NE(results[0], results[2]) << "scheme " << scheme << " m " << m;
        }
    }
}

TEST_F(BreedFixture, ChildGeneCountLiesBetweenFourFifthsOfAAndTheRequest)
{
    QMRandom setup;
    setup.setSeed(4);
    QMGenotype a, b, child;
    randomParent(a, 60, 1200, setup);
    randomParent(b, 70, 1400, setup);
    a.setRootGene(13);
    int smallest = 1000, largest = 0;
    for (int scheme : {1, 2}) {
        // Four fifths of A's 60 slots is 48, and the request is 100. Forty seeds per scheme spread
        // the drawn count over that range.
        for (int64_t seed = 1; seed <= 40; ++seed) {
            prepareChild(child);
            SchemeRandom random(seed, scheme);
            ASSERT_TRUE(a.breed(&b, &child, nullptr, 100, &genePool, 0.1, 0.02, &random));
            const int genes = child.getGeneSlotCount();
            EXPECT_GE(genes, 48);
            EXPECT_LE(genes, 100);
            EXPECT_EQ(child.countLeadingGenes(), genes);
            EXPECT_EQ(child.getRootGene(), 0);
            smallest = std::min(smallest, genes);
            largest = std::max(largest, genes);
            recycle(child);
        }
    }
    EXPECT_LT(smallest, largest); // the count is drawn, not fixed
}

TEST_F(BreedFixture, PoolCopyChildRunsComeFromTheParentPools)
{
    QMRandom setup;
    setup.setSeed(21);
    QMGenotype a, b, child;
    randomParent(a, 30, 2000, setup);
    randomParent(b, 30, 2000, setup);
    const Bytes poolA = poolOf(a.getDataBlock());
    const Bytes poolB = poolOf(b.getDataBlock());
    for (int64_t seed = 1; seed <= 5; ++seed) {
        prepareChild(child);
        SchemeRandom random(seed, 1);
        ASSERT_TRUE(a.breed(&b, &child, nullptr, 30, &genePool, 0.0, 0.0, &random));
        const Bytes pool = poolOf(child.getDataBlock());
        // Counts the runs compared, so that a child with nothing but empty attributes cannot pass
        // unnoticed.
        int runs = 0;
        for (int s = 0; s < child.getGeneSlotCount(); ++s) {
            for (const Attr& attr : attributesOf(child.getGene(s))) {
                ASSERT_GE(attr.value, 0);
                // Checked after the sign, since a negative value would turn into a huge size_t.
                ASSERT_LE(static_cast<size_t>(attr.value) + attr.length, pool.size());
                if (attr.length == 0)
                    continue;
                const uint8_t* run = pool.data() + attr.value;
                EXPECT_TRUE(containsRun(poolA, run, attr.length) || containsRun(poolB, run, attr.length));
                ++runs;
            }
        }
        EXPECT_GT(runs, 0);
        recycle(child);
    }
}

TEST_F(BreedFixture, GeneRunsWithoutMutationCopyParentGenes)
{
    QMRandom setup;
    setup.setSeed(55);
    QMGenotype a, b, child;
    randomParent(a, 25, 500, setup);
    randomParent(b, 25, 700, setup);
    for (int64_t seed = 1; seed <= 5; ++seed) {
        prepareChild(child);
        SchemeRandom random(seed, 2);
        ASSERT_TRUE(a.breed(&b, &child, nullptr, 25, &genePool, 0.0, 0.0, &random));
        const int genes = child.getGeneSlotCount();
        // A request equal to A's gene count is met exactly here, so the pool keeps A's length: 500
        // * 25 / 25.
        ASSERT_EQ(genes, 25);
        for (int s = 0; s < genes; ++s) {
            const std::vector<Attr> got = attributesOf(child.getGene(s));
            // A child gene may come from either parent, at a position that depends on the seed, so
            // the search covers all 25 genes of both.
            bool found = false;
            for (int p = 0; p < 25 && !found; ++p)
                found = sameAttributes(got, attributesOf(a.getGene(p))) || sameAttributes(got, attributesOf(b.getGene(p)));
            EXPECT_TRUE(found) << "seed " << seed << " gene " << s;
        }
        EXPECT_EQ(poolOf(child.getDataBlock()), poolOf(a.getDataBlock()));
        recycle(child);
    }
}

TEST_F(BreedFixture, ParentWithoutGenesDividesByNothing)
{
    QMGenotype empty, b, child;
    buildDense(empty, {}, sequence(30, 0));
    buildDense(b, {{{0, 5}}}, sequence(10, 0));
    for (int scheme : {1, 2}) {
        prepareChild(child);
        SchemeRandom random(3, scheme);
        ASSERT_TRUE(empty.breed(&b, &child, nullptr, 10, &genePool, 0.1, 0.02, &random));
        EXPECT_LE(child.getGeneSlotCount(), 10);
        EXPECT_EQ(child.getRootGene(), 0);
        // Scaling the pool by gene share would divide by A's zero slots; the child gets A's full
        // 30 bytes instead.
        if (scheme == 2) {
            EXPECT_EQ(child.getDataBlock()->getTotalLength(), 30);
        }
        recycle(child);

        // And the other way round.
        prepareChild(child);
        SchemeRandom again(4, scheme);
        ASSERT_TRUE(b.breed(&empty, &child, nullptr, 3, &genePool, 0.1, 0.5, &again));
        recycle(child);
    }
}

TEST_F(BreedFixture, GeneCountsAreBoundedAndAShortPoolGivesFewerGenes)
{
    QMRandom setup;
    setup.setSeed(9);
    QMGenotype a, b, child;
    randomParent(a, 20, 400, setup);
    randomParent(b, 20, 400, setup);

    for (int scheme : {1, 2}) {
        prepareChild(child);
        SchemeRandom huge(1, scheme);
        // An oversized request is capped rather than refused, and the negative one below gives a
        // child without genes. Both calls still return true.
        ASSERT_TRUE(a.breed(&b, &child, nullptr, INT_MAX, &genePool, 0.0, 0.0, &huge));
        EXPECT_LE(child.getGeneVectorSize(), QMGenotype::kMaxGeneCount);
        recycle(child);

        prepareChild(child);
        SchemeRandom negative(1, scheme);
        ASSERT_TRUE(a.breed(&b, &child, nullptr, -5, &genePool, 0.0, 0.0, &negative));
        EXPECT_EQ(child.countLeadingGenes(), 0);
        recycle(child);
    }

    QMItemBank<QMGene> small(7);
    for (int scheme : {1, 2}) {
        child.releaseGenes(&small);
        child.setDataBlock(block());
        SchemeRandom random(2, scheme);
        ASSERT_TRUE(a.breed(&b, &child, nullptr, 20, &small, 0.1, 0.02, &random));
        EXPECT_EQ(child.countLeadingGenes(), 7);
        // With 7 of 20 genes, scheme 2 cuts slots and pool to match: 400 * 7 / 20 is 140 bytes.
        // Scheme 1 keeps its 20 slots, of which the leading 7 hold genes.
        if (scheme == 2) {
            EXPECT_EQ(child.getGeneSlotCount(), 7);
            EXPECT_EQ(child.getDataBlock()->getTotalLength(), 400 * 7 / 20);
        } else {
            EXPECT_EQ(child.getGeneSlotCount(), 20);
        }
        // These genes came from small, not genePool, so they must go back there, and the block is
        // released by hand. Seven free genes at the end show that breeding lost none.
        QMDataBlock* used = child.getDataBlock();
        child.releaseGenes(&small);
        blockPool.release(used);
        EXPECT_EQ(small.getFreeCount(), 7);
    }
}

TEST_F(BreedFixture, ChildPoolDoesNotDependOnTheBlocksEarlierUse)
{
    QMRandom setup;
    setup.setSeed(12);
    QMGenotype a, b, child;
    randomParent(a, 20, 300, setup);
    randomParent(b, 20, 300, setup);
    for (int scheme : {1, 2}) {
        prepareChild(child);
        SchemeRandom fresh(6, scheme);
        a.breed(&b, &child, nullptr, 20, &genePool, 0.1, 0.1, &fresh);
        const Bytes expected = packed(child.writeRiff());
        recycle(child);

        // Old bytes of 0xEE in a reused block must not show in the child. If breeding left a byte
        // unwritten, the same seed could give different packed bytes here.
        QMDataBlock* used = block();
        const Bytes old(10000, 0xEE);
        used->appendCopy(old.data(), 10000);
        used->clear(false);
        child.setDataBlock(used);
        SchemeRandom again(6, scheme);
        a.breed(&b, &child, nullptr, 20, &genePool, 0.1, 0.1, &again);
        EXPECT_EQ(packed(child.writeRiff()), expected) << "scheme " << scheme;
        recycle(child);
    }
}

TEST_F(BreedFixture, RefusesChildrenThatAreNotEmptyAndApart)
{
    QMGenotype a, b, child;
    buildDense(a, {{{0, 1}}}, sequence(4, 0));
    buildDense(b, {{{0, 1}}}, sequence(4, 0));
    QMRandom random;
    random.setSeed(1);

    EXPECT_FALSE(a.breed(nullptr, &child, nullptr, 5, &genePool, 0.0, 0.0, &random));
    EXPECT_FALSE(a.breed(&b, nullptr, nullptr, 5, &genePool, 0.0, 0.0, &random));
    // Breeding into a parent would change A's genes and pool while they are being read.
    EXPECT_FALSE(a.breed(&b, &a, nullptr, 5, &genePool, 0.0, 0.0, &random));
    // No block of its own, or a parent's block.
    EXPECT_FALSE(a.breed(&b, &child, nullptr, 5, &genePool, 0.0, 0.0, &random));
    // Appending to a shared block would alter B's own pool.
    child.setDataBlock(b.getDataBlock());
    EXPECT_FALSE(a.breed(&b, &child, nullptr, 5, &genePool, 0.0, 0.0, &random));
    // Genes already there.
    child.setDataBlock(block());
    child.setGeneAttribute(0, 0, 1, 1, true, &genePool);
    EXPECT_FALSE(a.breed(&b, &child, nullptr, 5, &genePool, 0.0, 0.0, &random));
    // A refused breed leaves the child as it was: its one gene remains and it does not become
    // active.
    EXPECT_EQ(child.getGeneSlotCount(), 1);
    EXPECT_FALSE(child.isActive());
}
