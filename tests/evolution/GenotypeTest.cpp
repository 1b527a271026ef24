/*
 * Tests item pools, genes and genotypes, from handing out a single item up to whole genotypes that
 * are written, read, copied and drawn as fingerprints. Genotypes take their genes from a pool and
 * borrow a data block, which the tests attach before filling the genotype or reading bytes into
 * it. The usual round trip runs from writeRiff through packed bytes and parsed back into readRiff.
 * Expected results come from outside the classes: chunk bytes laid out by hand, draws from the C
 * library's mrand48, and bins worked out on paper. Free counts taken before and after an operation
 * show whether genes went astray.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMByteOrder.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMRandom.h"
#include "foundation/QMRiffPacker.h"
#include "support/HandChunk.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

// Returning the tree in a smart pointer lets a test pass the result straight into readRiff as a
// temporary.
QMSmartPtr<QMRiffPacker> parsed(const Bytes& bytes)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
}

// Pools and blocks shared by the genotype tests.
class GenotypeFixture : public ::testing::Test, protected GenotypeMaker {
protected:
    // GoogleTest constructs a new fixture for each TEST_F, so genes and blocks that one test
    // leaves in its genotypes do not reduce what the next test can acquire.
    GenotypeFixture()
        : GenotypeMaker(400, 8)
    {
    }
};

} // namespace

// ---- Item pools ----------------------------------------------------------------------

TEST(QMItemBank, HandsOutFromTheEndOfStorageAndRefusesTheExtraAcquire)
{
    QMItemBank<QMGene> pool(5);
    EXPECT_EQ(pool.getItemCount(), 5);
    // With five items the expected indices run 4, 3, 2, 1, 0, so the loop also drains the pool for
    // the refusal that follows.
    for (int expected = 4; expected >= 0; --expected) {
        QMGene* gene = pool.acquire();
        ASSERT_NE(gene, nullptr);
        EXPECT_EQ(pool.indexOf(gene), expected);
    }
    EXPECT_EQ(pool.acquire(), nullptr);
    EXPECT_EQ(pool.getFreeCount(), 0);

    // Last in, first out: a released item is the next one handed out.
    EXPECT_TRUE(pool.release(pool.itemAt(2)));
    EXPECT_TRUE(pool.release(pool.itemAt(0)));
    // Released as 2 then 0, the items come back as 0 then 2. Handing out the highest free index
    // would give 2 first, so release order is what decides.
    EXPECT_EQ(pool.acquire(), pool.itemAt(0));
    EXPECT_EQ(pool.acquire(), pool.itemAt(2));
    EXPECT_EQ(pool.acquire(), nullptr);
}

// A refused release must leave the free count alone; the count of 2 afterwards covers the four bad
// calls together.
TEST(QMItemBank, RefusesNullForeignMisalignedAndFreeItems)
{
    QMItemBank<QMDataBlock> pool(3);
    QMDataBlock outsider;
    QMDataBlock* taken = pool.acquire();
    ASSERT_EQ(taken, pool.itemAt(2));

    EXPECT_FALSE(pool.release(nullptr));
    EXPECT_FALSE(pool.release(&outsider));
    // One byte into a taken item is an address inside the pool's storage, so a plain range test
    // would accept it. The pool must also require the address to fall on an item boundary.
    EXPECT_FALSE(pool.release(reinterpret_cast<QMDataBlock*>(reinterpret_cast<char*>(taken) + 1)));
    EXPECT_FALSE(pool.release(pool.itemAt(0))); // never handed out
    EXPECT_EQ(pool.getFreeCount(), 2);

    EXPECT_TRUE(pool.release(taken));
    EXPECT_FALSE(pool.release(taken)); // a second release would hand it out twice
    EXPECT_EQ(pool.getFreeCount(), 3);
    // A set merges equal pointers, so three acquires give size 3 only when the items differ. Had
    // the second release queued the item again, one pointer would come out twice and the set would
    // be smaller.
    std::set<QMDataBlock*> handedOut;
    for (int i = 0; i < 3; ++i)
        handedOut.insert(pool.acquire());
    EXPECT_EQ(handedOut.size(), 3u);
    EXPECT_EQ(handedOut.count(nullptr), 0u);
}

TEST(QMItemBank, ItemsStartDefaultWithIdsOfTheirOwn)
{
    QMItemBank<QMGene> genes(50);
    QMItemBank<QMGenotype> genotypes(50);
    QMItemBank<QMDataBlock> blocks(50);
    std::set<int64_t> ids;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(genes.itemAt(i)->getAttributeCount(), 0u);
        EXPECT_EQ(genotypes.itemAt(i)->getGeneSlotCount(), 0);
        EXPECT_EQ(genotypes.itemAt(i)->getDataBlock(), nullptr);
        EXPECT_EQ(genotypes.itemAt(i)->getRootGene(), 0);
        EXPECT_EQ(blocks.itemAt(i)->getCapacity(), 0);
        // Duplicate ids would collapse in the set and bring its final size below 50.
        ids.insert(genotypes.itemAt(i)->getId());
    }
    // Genotype ids are population member ids: each item needs its own.
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_TRUE(genes.isReady());
}

// ---- Genes -------------------------------------------------------------------------------

TEST(QMGene, SetAttributeGrowsShortensAndPadsWithZeros)
{
    QMGene gene;
    gene.appendAttribute(11, 1);
    gene.appendAttribute(22, 2);
    // Index 5 on a gene with two attributes grows the count to 6. Elements 2 to 4 were not given
    // by the caller and have to read as zero.
    gene.setAttribute(5, 55, 5, false);
    EXPECT_EQ(gene.getAttributeStorageSize(), 6);
    EXPECT_EQ(gene.getAttributeCount(), 6u);
    for (uint32_t j = 2; j <= 4; ++j) {
        EXPECT_EQ(gene.getAttributeValue(j), 0);
        EXPECT_EQ(gene.getAttributeLength(j), 0);
    }
    EXPECT_EQ(gene.getAttributeValue(5), 55);

    // Inside the count without makeLast: the count stays.
    gene.setAttribute(3, 33, 3, false);
    EXPECT_EQ(gene.getAttributeCount(), 6u);
    // makeLast shortens; elements past the count read 0 though the vector still holds them.
    gene.setAttribute(1, -7, 200, true);
    // With makeLast the count becomes index + 1, here 1 + 1 = 2, while the vector keeps its six
    // elements. Code that needs the number of attributes must therefore use the count, not the
    // storage size.
    EXPECT_EQ(gene.getAttributeCount(), 2u);
    EXPECT_EQ(gene.getAttributeStorageSize(), 6);
    EXPECT_EQ(gene.getAttributeValue(1), -7);
    EXPECT_EQ(gene.getAttributeLength(1), 200);
    EXPECT_EQ(gene.getAttributeValue(3), 0);
    EXPECT_EQ(gene.getAttributeLength(5), 0);
    // appendAttribute continues at the count, over the old element.
    gene.appendAttribute(99, 9);
    EXPECT_EQ(gene.getAttributeCount(), 3u);
    EXPECT_EQ(gene.getAttributeValue(2), 99);

    // Bad indices change nothing.
    gene.setAttribute(-1, 1, 1, true);
    // The largest valid index is kMaxAttributeCount - 1. Passing makeLast as true makes a wrongly
    // accepted index visible, because it would also move the count away from 3.
    gene.setAttribute(QMGene::kMaxAttributeCount, 1, 1, true);
    EXPECT_EQ(gene.getAttributeCount(), 3u);
    EXPECT_EQ(gene.getAttributeStorageSize(), 6);
}

TEST(QMGene, ClearZeroesTheUsedElementsAndKeepsTheVector)
{
    QMGene gene;
    gene.appendAttribute(1, 1);
    gene.appendAttribute(2, 2);
    gene.appendAttribute(3, 3);
    // Clearing drops the count to 0 but keeps the three elements, so a pooled gene can be filled
    // again without growing its vector from nothing.
    gene.clear();
    EXPECT_EQ(gene.getAttributeCount(), 0u);
    EXPECT_EQ(gene.getAttributeStorageSize(), 3);
    // Growing the count again over the cleared elements shows zeros, not the old values.
    gene.setAttribute(2, 9, 9, false);
    EXPECT_EQ(gene.getAttributeCount(), 3u);
    EXPECT_EQ(gene.getAttributeValue(0), 0);
    EXPECT_EQ(gene.getAttributeValue(1), 0);
}

// Reuse leaves old elements behind the count, and growing the count later must not bring them
// back. The test gets there along two paths: a copy from a shorter parent, and shortening with
// makeLast.
TEST(QMGene, GrowingTheCountNeverRevealsAnEarlierUsesAttributes)
{
    QMGene gene;
    for (int i = 0; i < 6; ++i)
        gene.appendAttribute(1000 + i, 50);
    QMGene shortParent;
    shortParent.appendAttribute(1, 1);
    shortParent.appendAttribute(2, 2);
    // A mutation rate of 0.0 makes this a plain copy. The count falls from 6 to 2, while the gene
    // previously held 1002 to 1005 in elements 2 to 5.
    gene.copyWithMutation(&shortParent, 0.0);
    ASSERT_EQ(gene.getAttributeCount(), 2u);
    // The count goes from 2 to 5, which uncovers elements 2 and 3. They have to read 0 instead of
    // the earlier 1002 and length 50.
    gene.setAttribute(4, 44, 4, false);
    ASSERT_EQ(gene.getAttributeCount(), 5u);
    EXPECT_EQ(gene.getAttributeValue(2), 0);
    EXPECT_EQ(gene.getAttributeLength(3), 0);
    EXPECT_EQ(gene.getAttributeValue(4), 44);

    gene.setAttribute(0, 5, 5, true); // shortens to 1
    gene.appendAttribute(6, 6);
    // The append brings the count to 2, then index 3 brings it to 4. Element 2 is the one skipped
    // over, so it must be zero again.
    gene.setAttribute(3, 7, 7, true);
    EXPECT_EQ(gene.getAttributeValue(2), 0);
}

TEST(QMGene, CopyHasItsOwnIdAndTheSameAttributes)
{
    QMGene gene;
    gene.appendAttribute(-5, 7);
    gene.appendAttribute(1 << 30, 255);
    QMGene copy(gene);
    // The id identifies the object, not its contents, so a copy gets a new one while its
    // attributes stay equal.
    EXPECT_NE(copy.getId(), gene.getId());
    EXPECT_TRUE(sameAttributes(attributesOf(&copy), attributesOf(&gene)));
    // clone returns a heap object that the caller owns; the unique_ptr deletes it at the end of
    // the test.
    std::unique_ptr<QMGene> cloned(gene.clone());
    EXPECT_STREQ(cloned->getClassName(), "QMGene");
    EXPECT_TRUE(sameAttributes(attributesOf(cloned.get()), attributesOf(&gene)));
}

TEST(QMGene, RandomAttributesDrawValueThenLengthLikeMrand48)
{
    for (long seed : {1L, 77L, 123456L}) {
        QMRandom random;
        random.setSeed(seed);
        QMGene gene;
        gene.setRandomAttributes(5, &random);
        // Seeding the C library's generator alike lets the loop below replay the draws. Each
        // attribute uses two of them, value first, so a swapped order or an extra draw shifts
        // everything after it.
        srand48(seed);
        ASSERT_EQ(gene.getAttributeCount(), 5u);
        for (uint32_t j = 0; j < 5; ++j) {
            const int32_t value = static_cast<int32_t>(mrand48());
            // The mask limits random lengths to 0 to 127, though the field itself holds up to 255,
            // as the lengths 200 and 255 in other tests show.
            const uint8_t length = static_cast<uint8_t>(mrand48() & 0x7F);
            EXPECT_EQ(gene.getAttributeValue(j), value) << seed << " " << j;
            EXPECT_EQ(gene.getAttributeLength(j), length) << seed << " " << j;
        }
    }
}

// Fixes the stored layout byte by byte. A round trip alone would miss a change made in both writer
// and reader, yet such a change would make existing data unreadable.
TEST(QMGene, ChunkBytesWrittenByHand)
{
    QMGene gene;
    gene.appendAttribute(-2, 200);
    gene.appendAttribute(0x01020304, 5);

    Bytes expected;
    // The sizes count the whole chunk: 24 header bytes, the data, the children and a 4-byte slot.
    // A "gatr" takes 24 + 8 + 4 = 36, and the gene takes 24 + 2 * 36 + 4 = 100.
    velmora_test::appendHandHeader(expected, "gene", 100, 0, 2);
    velmora_test::appendHandHeader(expected, "gatr", 36, 8, 0);
    // The value is a little-endian 32-bit integer, so -2 becomes FE FF FF FF. The length fills one
    // byte, and three zero bytes pad the record to 8.
    const uint8_t first[] = {0xFE, 0xFF, 0xFF, 0xFF, 200, 0, 0, 0, /* slot */ 0, 0, 0, 0};
    expected.insert(expected.end(), first, first + 12);
    velmora_test::appendHandHeader(expected, "gatr", 36, 8, 0);
    const uint8_t second[] = {0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0, /* slot */ 0, 0, 0, 0};
    expected.insert(expected.end(), second, second + 12);
    appendLE<uint32_t>(expected, 0); // the gene's own slot

    EXPECT_EQ(packed(gene.writeRiff()), expected);

    QMGene back;
    back.readRiff(parsed(expected));
    EXPECT_TRUE(sameAttributes(attributesOf(&back), attributesOf(&gene)));
}

TEST(QMGene, ReadingIgnoresPaddingOtherChildrenAndToleratesShortRecords)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMGene::kChunkId));
    // Bytes 0 to 3 give the value 9 and byte 4 the length 3. The non-zero bytes after them must
    // not leak into either field. The "misc" child carries the same data and must not count as an
    // attribute.
    const uint8_t padded[] = {9, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC, 0xDD};
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("misc"), padded, 9)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMGene::kAttributeChunkId, padded, 9)));
    // Two bytes supply just the low half of the value: 0x10 + 0x20 * 256 = 0x2010, with the rest
    // and the length taken as 0. A gene read on its own accepts this, whereas QMGenotype::readRiff
    // refuses a tree with a short "gatr".
    const uint8_t shortRecord[] = {0x10, 0x20};
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMGene::kAttributeChunkId, shortRecord, 2)));

    QMGene gene;
    gene.readRiff(chunk);
    ASSERT_EQ(gene.getAttributeCount(), 2u);
    EXPECT_EQ(gene.getAttributeValue(0), 9);
    EXPECT_EQ(gene.getAttributeLength(0), 3);
    EXPECT_EQ(gene.getAttributeValue(1), 0x2010);
    EXPECT_EQ(gene.getAttributeLength(1), 0);
}

TEST(QMGene, EmptyGeneWritesNoChildrenAndReadsBackEmpty)
{
    QMGene gene;
    QMSmartPtr<QMRiffPacker> chunk = gene.writeRiff();
    EXPECT_EQ(chunk->getChunkId(), QMGene::kChunkId);
    EXPECT_EQ(chunk->getChildCount(), 0);
    QMGene back;
    // An attribute placed in the target beforehand shows that reading replaces the old contents
    // instead of adding to them.
    back.appendAttribute(5, 5);
    back.readRiff(chunk);
    EXPECT_EQ(back.getAttributeCount(), 0u);
}

// ---- Genotype slots ----------------------------------------------------------------------

TEST_F(GenotypeFixture, SetGeneGetGeneAndLeadingGenes)
{
    QMGenotype genotype;
    EXPECT_EQ(genotype.getLastGeneIndex(), -1);
    EXPECT_EQ(genotype.getGene(0), nullptr);
    QMGene* a = genePool.acquire();
    QMGene* b = genePool.acquire();
    genotype.setGene(0, a);
    genotype.setGene(3, b);
    EXPECT_EQ(genotype.getGeneSlotCount(), 4);
    EXPECT_EQ(genotype.getGene(3), b);
    EXPECT_EQ(genotype.getGene(1), nullptr);
    EXPECT_EQ(genotype.getGene(-1), nullptr);
    // Counting stops at the first empty slot, so the gene in slot 3 does not count: slot 0 is
    // filled and slot 1 is empty, which gives 1.
    EXPECT_EQ(genotype.countLeadingGenes(), 1);
    // Setting a lower slot makes it the last one, hiding slot 3.
    genotype.setGene(1, a);
    EXPECT_EQ(genotype.getGeneSlotCount(), 2);
    EXPECT_EQ(genotype.getGene(3), nullptr);
    EXPECT_EQ(genotype.countLeadingGenes(), 2);

    // Copy construction copies the gene pointers and takes nothing from a pool, so both genotypes
    // now refer to the same genes. copyFrom, in contrast, gives the copy genes of its own.
    QMGenotype shallow(genotype);
    EXPECT_NE(shallow.getId(), genotype.getId());
    EXPECT_EQ(shallow.getGene(1), a);
    EXPECT_EQ(shallow.getGeneSlotCount(), 2);
}

TEST_F(GenotypeFixture, ResizeGrowsUntilThePoolRunsOut)
{
    QMItemBank<QMGene> small(4);
    QMGenotype genotype;
    // The slot count follows the request, while the returned 4 is the number of genes the pool
    // could supply. A caller must expect empty slots after a short resize.
    EXPECT_EQ(genotype.resizeGenes(10, &small), 4);
    EXPECT_EQ(genotype.getLastGeneIndex(), 9);
    for (int s = 0; s < 4; ++s)
        EXPECT_NE(genotype.getGene(s), nullptr);
    for (int s = 4; s < 10; ++s)
        EXPECT_EQ(genotype.getGene(s), nullptr);
    EXPECT_EQ(genotype.countLeadingGenes(), 4);
}

// Shrinking has to clear a gene before giving it back, since acquire hands out the item with
// whatever it holds.
TEST_F(GenotypeFixture, ShrinkingReturnsClearedGenes)
{
    QMItemBank<QMGene> small(6);
    QMGenotype genotype;
    ASSERT_EQ(genotype.resizeGenes(6, &small), 6);
    for (int s = 0; s < 6; ++s)
        genotype.getGene(s)->appendAttribute(100 + s, 4);
    EXPECT_EQ(genotype.resizeGenes(2, &small), 2);
    EXPECT_EQ(genotype.getLastGeneIndex(), 1);
    // Slots 2 to 5 gave up their genes, and the pool had none left before, so four are free now.
    EXPECT_EQ(small.getFreeCount(), 4);
    // The next owner of a released gene finds it empty.
    for (int i = 0; i < 4; ++i) {
        QMGene* gene = small.acquire();
        ASSERT_NE(gene, nullptr);
        EXPECT_EQ(gene->getAttributeCount(), 0u);
    }
    // The genes kept are untouched.
    EXPECT_EQ(genotype.getGene(1)->getAttributeValue(0), 101);
}

TEST_F(GenotypeFixture, ResizeBoundsTheCount)
{
    QMGenotype genotype;
    // A negative count acts as zero, which leaves -1 as the last index, the same as in a new
    // genotype.
    EXPECT_EQ(genotype.resizeGenes(-3, &genePool), 0);
    EXPECT_EQ(genotype.getLastGeneIndex(), -1);
    // A request for about a billion slots is cut to kMaxGeneCount before the vector is sized;
    // otherwise it would ask for gigabytes of pointers.
    genotype.resizeGenes(1 << 30, &genePool);
    EXPECT_EQ(genotype.getGeneSlotCount(), QMGenotype::kMaxGeneCount);
    EXPECT_EQ(genotype.getGeneVectorSize(), QMGenotype::kMaxGeneCount);
    genotype.releaseGenes(&genePool);
    // Nothing else in this test holds genes from the pool, so equal counts mean that releaseGenes
    // returned what resizeGenes took.
    EXPECT_EQ(genePool.getFreeCount(), genePool.getItemCount());
}

TEST_F(GenotypeFixture, SetGeneAttributeTakesGenesForEmptySlots)
{
    QMGenotype genotype;
    const int before = genePool.getFreeCount();
    genotype.setGeneAttribute(2, 1, 42, 8, true, &genePool);
    EXPECT_EQ(genotype.getLastGeneIndex(), 2);
    // Just slot 2 takes a gene; slots 0 and 1 come into being empty. That is why one gene leaves
    // the pool, not three.
    EXPECT_EQ(genePool.getFreeCount(), before - 1);
    ASSERT_NE(genotype.getGene(2), nullptr);
    // Setting attribute 1 in a new gene makes two attributes, with attribute 0 padded as zero.
    EXPECT_EQ(genotype.getGene(2)->getAttributeCount(), 2u);
    EXPECT_EQ(genotype.getGene(2)->getAttributeValue(1), 42);
    // The slot already has a gene, so this call writes into it and takes none from the pool.
    // Without makeLast the lower index keeps the count at 2.
    genotype.setGeneAttribute(2, 0, 7, 1, false, &genePool);
    EXPECT_EQ(genePool.getFreeCount(), before - 1);
    EXPECT_EQ(genotype.getGene(2)->getAttributeCount(), 2u);

    // An empty pool sets nothing.
    QMItemBank<QMGene> none(0);
    // The gene must be obtained before the slots grow. Otherwise a failed acquire would still move
    // the last index from 2 to 5.
    genotype.setGeneAttribute(5, 0, 1, 1, true, &none);
    EXPECT_EQ(genotype.getLastGeneIndex(), 2);
}

TEST_F(GenotypeFixture, ReleaseGenesEmptiesEverything)
{
    QMGenotype genotype;
    std::vector<Attr> g{{1, 1}, {2, 2}};
    build(genotype, {&g, nullptr, &g}, {1, 2, 3});
    const int before = genePool.getFreeCount();
    QMGene* kept = genotype.getGene(0);
    genotype.releaseGenes(&genePool);
    // Three slots held two genes, so two go back; the empty middle slot adds nothing.
    EXPECT_EQ(genePool.getFreeCount(), before + 2);
    EXPECT_EQ(genotype.getLastGeneIndex(), -1);
    // The genotype lets go of its block here without returning it to a block pool, since the call
    // receives the gene pool alone. Whoever still needs the block must fetch the pointer first.
    EXPECT_EQ(genotype.getDataBlock(), nullptr);
    EXPECT_EQ(genotype.countLeadingGenes(), 0);
    EXPECT_EQ(kept->getAttributeCount(), 0u);
}

// ---- Genotype chunks -------------------------------------------------------------------

TEST_F(GenotypeFixture, ChunkBytesWrittenByHand)
{
    QMGenotype genotype;
    std::vector<Attr> g{{-2, 200}, {0x01020304, 5}};
    build(genotype, {&g}, {0xAA, 0xBB, 0xCC});
    genotype.setRootGene(2);

    Bytes expected;
    // The total is 24 header bytes + 100 for the gene + 32 for "rotg" + 31 for "dblk" + the 4-byte
    // slot = 191.
    velmora_test::appendHandHeader(expected, "gtyp", 191, 0, 3);
    velmora_test::appendHandHeader(expected, "gene", 100, 0, 2);
    velmora_test::appendHandHeader(expected, "gatr", 36, 8, 0);
    const uint8_t first[] = {0xFE, 0xFF, 0xFF, 0xFF, 200, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), first, first + 12);
    velmora_test::appendHandHeader(expected, "gatr", 36, 8, 0);
    const uint8_t second[] = {0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), second, second + 12);
    appendLE<uint32_t>(expected, 0); // gene slot
    velmora_test::appendHandHeader(expected, "rotg", 32, 4, 0);
    const uint8_t root[] = {2, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), root, root + 8);
    // The three pool bytes are not padded to a multiple of four: 24 + 3 + 4 = 31. The four zeros
    // after them in the array are the chunk's slot.
    velmora_test::appendHandHeader(expected, "dblk", 31, 3, 0);
    const uint8_t pool[] = {0xAA, 0xBB, 0xCC, 0, 0, 0, 0};
    expected.insert(expected.end(), pool, pool + 7);
    appendLE<uint32_t>(expected, 0); // root slot
    ASSERT_EQ(expected.size(), 191u);

    EXPECT_EQ(packed(genotype.writeRiff()), expected);

    QMGenotype back;
    // readRiff receives a gene pool but no block pool, so the block that takes the "dblk" bytes
    // has to be attached beforehand.
    back.setDataBlock(block());
    ASSERT_EQ(back.readRiff(parsed(expected), &genePool), kStatusDone);
    EXPECT_EQ(back.getRootGene(), 2);
    EXPECT_EQ(back.getGeneSlotCount(), 1);
    EXPECT_TRUE(sameAttributes(attributesOf(back.getGene(0)), g));
    EXPECT_EQ(poolOf(back.getDataBlock()), (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST_F(GenotypeFixture, EmptySlotsAreSkippedAndReadBackConsecutive)
{
    QMGenotype genotype;
    std::vector<Attr> g0{{10, 1}}, g2{{20, 2}}, g3{{30, 3}, {31, 4}};
    build(genotype, {&g0, nullptr, &g2, &g3}, {5, 6});
    // Only filled slots become "gene" children, so slot numbers are lost: the gene from slot 2
    // returns in slot 1, and the one from slot 3 in slot 2.
    QMSmartPtr<QMRiffPacker> tree = genotype.writeRiff();
    EXPECT_EQ(tree->countChildren(QMGene::kChunkId), 3);
    // Genes, then "rotg", then "dblk".
    EXPECT_EQ(tree->getChild(3)->getChunkId(), QMGenotype::kRootGeneChunkId);
    EXPECT_EQ(tree->getChild(4)->getChunkId(), QMDataBlock::kChunkId);

    QMGenotype back;
    back.setDataBlock(block());
    ASSERT_EQ(back.readRiff(parsed(packed(tree)), &genePool), kStatusDone);
    EXPECT_EQ(back.getGeneSlotCount(), 3);
    EXPECT_EQ(back.countLeadingGenes(), 3);
    EXPECT_TRUE(sameAttributes(attributesOf(back.getGene(0)), g0));
    EXPECT_TRUE(sameAttributes(attributesOf(back.getGene(1)), g2));
    EXPECT_TRUE(sameAttributes(attributesOf(back.getGene(2)), g3));
}

TEST_F(GenotypeFixture, WriteReadWriteGivesTheSameBytes)
{
    QMRandom random;
    random.setSeed(2024);
    QMGenotype genotype;
    genotype.setDataBlock(block());
    genotype.fillRandom(37, 0, 555, &genePool, &random);
    // Random genes have two attributes, so writing index 6 gives this one seven, with 2 to 5
    // padded as zeros. The round trip thus covers a gene of a different length and a negative
    // value.
    genotype.getGene(4)->setAttribute(6, -123456, 77, true);
    genotype.setRootGene(12);
    const Bytes first = packed(genotype.writeRiff());

    QMGenotype back;
    back.setDataBlock(block());
    ASSERT_EQ(back.readRiff(parsed(first), &genePool), kStatusDone);
    EXPECT_EQ(packed(back.writeRiff()), first);
}

TEST_F(GenotypeFixture, OptionalChildrenAndOrderOnReading)
{
    // No "rotg": root 0. No "dblk": the pool stays as it was. Order does not matter.
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(QMGenotype::kChunkId));
    QMGene gene;
    gene.appendAttribute(3, 4);
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("zzzz"))));
    tree->addChild(gene.writeRiff());

    QMGenotype genotype;
    genotype.setDataBlock(block());
    // The root and the pool bytes get values before reading, so the test can tell a field that is
    // reset from one that is left alone: 9 must become 0, while "keep" must survive.
    genotype.setRootGene(9);
    genotype.appendBytes("keep", 4);
    ASSERT_EQ(genotype.readRiff(tree, &genePool), kStatusDone);
    EXPECT_EQ(genotype.getRootGene(), 0);
    EXPECT_EQ(poolOf(genotype.getDataBlock()), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(genotype.getGene(0)->getAttributeValue(0), 3);
}

// Every refusal answers 14 and leaves the genotype and the gene pool as they were.
TEST_F(GenotypeFixture, BadTreesAreRefusedAndChangeNothing)
{
    struct Case {
        const char* name;
        QMSmartPtr<QMRiffPacker> (*make)();
    };
    // The static keyword matters: the lambdas below may use goodGene without capturing it, and
    // only lambdas without captures convert to the plain function pointer in Case.
    static const auto goodGene = [] {
        QMGene gene;
        gene.appendAttribute(1, 1);
        return gene.writeRiff();
    };
    const Case cases[] = {
        {"empty pointer", [] { return QMSmartPtr<QMRiffPacker>(); }},
        {"no genes",
         [] {
             QMSmartPtr<QMRiffPacker> t(new QMRiffPacker(QMGenotype::kChunkId));
             // The root and pool children are well formed, which leaves the lack of genes as the
             // sole reason to refuse.
             const uint8_t root[4] = {1, 0, 0, 0};
             t->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMGenotype::kRootGeneChunkId, root, 4)));
             t->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMDataBlock::kChunkId, "xyz", 3)));
             return t;
         }},
        {"short gatr",
         [] {
             QMSmartPtr<QMRiffPacker> t(new QMRiffPacker(QMGenotype::kChunkId));
             t->addChild(goodGene());
             // The bad record is 7 bytes, one short of a full 8, and sits behind a good gene. A
             // reader that stored genes while still checking would already have changed the
             // genotype when it got here.
             QMSmartPtr<QMRiffPacker> gene(new QMRiffPacker(QMGene::kChunkId));
             gene->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMGene::kAttributeChunkId, "1234567", 7)));
             t->addChild(gene);
             t->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMDataBlock::kChunkId, "xyz", 3)));
             return t;
         }},
        {"short rotg",
         [] {
             QMSmartPtr<QMRiffPacker> t(new QMRiffPacker(QMGenotype::kChunkId));
             t->addChild(goodGene());
             // A root index takes four bytes, so two are too few. Leaving "rotg" out is allowed,
             // but a truncated one is refused.
             t->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMGenotype::kRootGeneChunkId, "ab", 2)));
             t->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMDataBlock::kChunkId, "xyz", 3)));
             return t;
         }},
        {"too many genes",
         [] {
             QMSmartPtr<QMRiffPacker> t(new QMRiffPacker(QMGenotype::kChunkId));
             QMSmartPtr<QMRiffPacker> gene = goodGene();
             // The <= makes the loop add one gene more than the limit.
             for (int i = 0; i <= QMGenotype::kMaxGeneCount; ++i)
                 t->addChild(gene); // shared child: cheap to add many times
             return t;
         }},
        {"too many attributes",
         [] {
             QMSmartPtr<QMRiffPacker> t(new QMRiffPacker(QMGenotype::kChunkId));
             QMSmartPtr<QMRiffPacker> gene(new QMRiffPacker(QMGene::kChunkId));
             // The record is exactly 8 bytes long, so the number of attributes is the only thing
             // wrong with this gene.
             QMSmartPtr<QMRiffPacker> record(new QMRiffPacker(QMGene::kAttributeChunkId, "12345678", 8));
             for (int i = 0; i <= QMGene::kMaxAttributeCount; ++i)
                 gene->addChild(record);
             t->addChild(gene);
             return t;
         }},
    };

    for (const Case& c : cases) {
        QMGenotype genotype;
        std::vector<Attr> g{{7, 7}, {8, 8}};
        build(genotype, {&g, &g}, {1, 2, 3, 4});
        genotype.setRootGene(1);
        // The packed bytes capture genes, root and pool in one value, so a single comparison
        // afterwards finds a partial change.
        const Bytes before = packed(genotype.writeRiff());
        const int freeBefore = genePool.getFreeCount();

        EXPECT_EQ(genotype.readRiff(c.make(), &genePool), kStatusBadData) << c.name;
        EXPECT_EQ(packed(genotype.writeRiff()), before) << c.name;
        // A gene taken and then forgotten would not show in the bytes; the free count reveals it.
        EXPECT_EQ(genePool.getFreeCount(), freeBefore) << c.name;

        // releaseGenes resets the block pointer, so it is saved first. Both pools get their items
        // back here because the cases share one fixture.
        QMDataBlock* b = genotype.getDataBlock();
        genotype.releaseGenes(&genePool);
        blockPool.release(b);
    }
}

TEST_F(GenotypeFixture, ReadingIntoAGenotypeWithGenesReusesAndReturnsThem)
{
    QMGenotype genotype;
    std::vector<Attr> g{{1, 1}, {2, 2}, {3, 3}};
    build(genotype, {&g, &g, &g, &g}, {});
    const int freeBefore = genePool.getFreeCount();

    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(QMGenotype::kChunkId));
    QMGene one;
    one.appendAttribute(9, 9);
    tree->addChild(one.writeRiff());
    tree->addChild(one.writeRiff());
    ASSERT_EQ(genotype.readRiff(tree, &genePool), kStatusDone);
    EXPECT_EQ(genotype.getGeneSlotCount(), 2);
    // Two of the four old genes serve the two read ones, and the other two return to the pool.
    EXPECT_EQ(genePool.getFreeCount(), freeBefore + 2);
    EXPECT_TRUE(sameAttributes(attributesOf(genotype.getGene(1)), {{9, 9}}));
}

TEST_F(GenotypeFixture, ReadingWithAShortGenePoolLeavesSlotsEmpty)
{
    QMGenotype source;
    std::vector<Attr> g{{1, 1}};
    build(source, {&g, &g, &g}, {1});
    QMItemBank<QMGene> two(2);
    QMGenotype genotype;
    genotype.setDataBlock(block());
    // Running out of genes is not an error: the status is still done and the third gene's
    // attributes are dropped. A caller that needs the complete set must compare countLeadingGenes
    // with the slot count.
    ASSERT_EQ(genotype.readRiff(source.writeRiff(), &two), kStatusDone);
    EXPECT_EQ(genotype.getGeneSlotCount(), 3);
    EXPECT_EQ(genotype.countLeadingGenes(), 2);
    EXPECT_EQ(genotype.getGene(2), nullptr);
}

// ---- Random fill, copies, fingerprints -------------------------------------------------

TEST_F(GenotypeFixture, FillRandomDrawsGenesThenBytesLikeMrand48)
{
    QMRandom random;
    random.setSeed(99);
    QMGenotype genotype;
    genotype.setDataBlock(block());
    genotype.setRootGene(5);
    genotype.fillRandom(100, 0, 2000, &genePool, &random);

    EXPECT_EQ(genotype.getLastGeneIndex(), 99);
    EXPECT_EQ(genotype.getRootGene(), 5);
    // The replay needs 100 * 2 * 2 = 400 draws for the genes before the first of the 2000 pool
    // bytes. Filling the pool first would break both parts.
    srand48(99);
    for (int s = 0; s < 100; ++s) {
        const QMGene* gene = genotype.getGene(s);
        ASSERT_NE(gene, nullptr);
        ASSERT_EQ(gene->getAttributeCount(), 2u);
        for (uint32_t j = 0; j < 2; ++j) {
            EXPECT_EQ(gene->getAttributeValue(j), static_cast<int32_t>(mrand48()));
            EXPECT_EQ(gene->getAttributeLength(j), static_cast<uint8_t>(mrand48() & 0x7F));
        }
    }
    const Bytes pool = poolOf(genotype.getDataBlock());
    ASSERT_EQ(pool.size(), 2000u);
    for (uint8_t byte : pool)
        ASSERT_EQ(byte, static_cast<uint8_t>(mrand48() & 0x7F));
}

TEST_F(GenotypeFixture, FillRandomInAReusedBlockKeepsExactlyTheRequestedBytes)
{
    QMDataBlock* reused = block();
    const Bytes old(5000, 0xEE);
    reused->appendCopy(old.data(), 5000);
    // The 5000 old bytes no longer belong to the pool, but the buffer stays large, so the pool's
    // length must come from the request and not from the capacity.
    reused->clear(false); // as a population returns a block: the buffer stays
    QMGenotype genotype;
    genotype.setDataBlock(reused);
    // No generator is passed, so the values cannot be predicted and only their range is tested. An
    // old 0xEE is 238, above the limit of 127, and would be noticed.
    genotype.fillRandom(3, 0, 200, &genePool);
    const Bytes pool = poolOf(reused);
    ASSERT_EQ(pool.size(), 200u);
    for (uint8_t byte : pool)
        EXPECT_LE(byte, 127);
}

TEST_F(GenotypeFixture, CopyCarriesExactlyTheSourceBytesAndGenes)
{
    QMGenotype source;
    std::vector<Attr> g0{{1, 2}, {3, 4}}, g2{{-9, 255}};
    build(source, {&g0, nullptr, &g2}, {10, 20, 30});
    source.appendBytes("\x28\x32", 2); // a queued piece is part of the pool too
    source.setRootGene(2);

    // The copy's block held a longer pool of an earlier owner, and its genotype had more genes.
    QMGenotype copy;
    std::vector<Attr> old{{77, 77}};
    build(copy, {&old, &old, &old, &old, &old}, Bytes(400, 0xEE));
    QMDataBlock* copyBlock = copy.getDataBlock();
    // The pool is now empty while its 400-byte buffer remains, so a copy that took its length from
    // the buffer would carry extra bytes.
    copyBlock->clear(false);
    const int freeBefore = genePool.getFreeCount();

    copy.copyFrom(&source, &genePool);
    // Looking through the pointer saved earlier shows that the bytes went into the copy's own
    // block, with the queued piece after the first three.
    EXPECT_EQ(poolOf(copyBlock), (Bytes{10, 20, 30, 0x28, 0x32}));
    EXPECT_EQ(copy.getRootGene(), 2);
    EXPECT_EQ(copy.getGeneSlotCount(), 3);
    EXPECT_TRUE(sameAttributes(attributesOf(copy.getGene(0)), g0));
    EXPECT_EQ(copy.getGene(1), nullptr);
    EXPECT_TRUE(sameAttributes(attributesOf(copy.getGene(2)), g2));
    EXPECT_NE(copy.getGene(0), source.getGene(0));
    // Genes beyond the source's last slot went back to the pool (one slot emptied, two past).
    EXPECT_EQ(genePool.getFreeCount(), freeBefore + 3);
    // The source keeps its last two bytes as a queued piece, yet both genotypes must pack to the
    // same bytes, so how a pool is split must not affect the output.
    EXPECT_EQ(packed(copy.writeRiff()), packed(source.writeRiff()));
}

TEST_F(GenotypeFixture, CopyOfAnEmptyPoolIsEmpty)
{
    QMGenotype source;
    std::vector<Attr> g{{1, 1}};
    build(source, {&g}, {});
    QMGenotype copy;
    // The target starts with 64 bytes still in its pool. Copying an empty pool has to remove them,
    // not skip the step because there is nothing to copy.
    build(copy, {}, Bytes(64, 0xEE));
    copy.copyFrom(&source, &genePool);
    EXPECT_EQ(copy.getDataBlock()->getTotalLength(), 0);
}

TEST_F(GenotypeFixture, FingerprintFromHandComputedBins)
{
    // Gene 0: three attributes at positions 0, 32, 64 (step 128 / 4). Gene 1: one attribute
    // at position 0. The pool: three bytes at positions 0, 32, 64.
    QMGenotype genotype;
    std::vector<Attr> g0{{10, 0}, {-4, 0}, {6, 0}}, g1{{5, 0}};
    build(genotype, {&g0, &g1}, {255, 0, 51});
    int32_t out[QMGenotype::kFingerprintSize];
    genotype.computeFingerprint(out, 0);
    // Bins: [0] = 10 + 5 + 1.0, [32] = -4 + 0, [64] = 6 + 0.2f; the maximum is 16.
    const double bin64 = 6.0 + static_cast<double>(51.0f / 255.0f);
    EXPECT_EQ(out[0], 65535);
    // -4 / 16 * 65535 is -16383.75, and the cast drops the fraction toward zero, giving -16383.
    // Negative bins therefore stay negative in the output.
    EXPECT_EQ(out[32], static_cast<int32_t>(-4.0 / 16.0 * 65535.0));
    EXPECT_EQ(out[64], static_cast<int32_t>(bin64 / 16.0 * 65535.0));
    for (int i = 0; i < QMGenotype::kFingerprintSize; ++i) {
        if (i != 0 && i != 32 && i != 64) {
            EXPECT_EQ(out[i], 0) << i;
        }
    }
}

TEST_F(GenotypeFixture, FingerprintScalesByTheHighestBinEverReached)
{
    // Bin 0 reaches 100 and falls back to 0; bin 42 (128 / 3 rounded down) ends at 50.
    QMGenotype genotype;
    // Gene order matters: gene 0 lifts bin 0 to 100 before gene 1 takes it back to 0. In the
    // opposite order the bin would go to -100 and return to 0, leaving 50 as the maximum.
    std::vector<Attr> g0{{100, 0}}, g1{{-100, 0}, {50, 0}};
    build(genotype, {&g0, &g1}, {});
    int32_t out[QMGenotype::kFingerprintSize];
    genotype.computeFingerprint(out, 0);
    EXPECT_EQ(out[0], 0);
    // 50 / 100 * 65535 = 32767.5, cut to 32767. Scaling by the highest final bin, 50, would give
    // 65535 instead.
    EXPECT_EQ(out[42], 32767);
}

TEST_F(GenotypeFixture, FingerprintOfNothingIsBlankAndReadingLeavesThePoolLength)
{
    QMGenotype empty;
    empty.setDataBlock(block());
    int32_t out[QMGenotype::kFingerprintSize];
    // Filling the array with a non-zero pattern shows that a blank result is written out in full,
    // so callers need not clear the array first.
    std::memset(out, 0x55, sizeof out);
    empty.computeFingerprint(out, 0);
    for (int32_t v : out)
        EXPECT_EQ(v, 0);

    // A block whose buffer is larger than its pool: the picture reads the pool only.
    QMGenotype genotype;
    std::vector<Attr> g{{1, 1}};
    build(genotype, {&g}, {});
    QMDataBlock* b = genotype.getDataBlock();
    // The buffer has room for 1000 bytes but the pool will hold 3. Computing the fingerprint must
    // neither count the unused space nor leave the block's length changed.
    b->resetWithCapacity(1000);
    genotype.appendBytes("abc", 3);
    genotype.computeFingerprint(out, 0);
    EXPECT_EQ(b->getTotalLength(), 3);
}
