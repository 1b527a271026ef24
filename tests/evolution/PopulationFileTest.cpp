// The population file "gpop": the bytes a population writes (written out by hand), write ->
// read -> write giving the same bytes, the version gate, the cleaning of stored fitness
// values, members without a fitness chunk, and loads that cannot be done in full (a bad
// genotype, pools too small, another form, a running cycle) leaving the population and its
// pools exactly as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "evolution/QMGenotypePopulation.h"
#include "foundation/QMRandom.h"
#include "support/HandChunk.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

// Chunk bytes written out by hand.
using Chunk = velmora_test::HandChunk;

// The payload is sixteen bytes, the three parts and a zero word, each little-endian. The version
// gate test builds a shorter one by hand, because this helper cannot.
Chunk version(uint32_t a, uint32_t b, uint32_t c)
{
    return {"ver ", velmora_test::leBytes<uint32_t>({a, b, c, 0}), {}};
}

// A gene attribute record: value (4 bytes), length, three zero bytes.
Chunk attribute(int32_t value, uint8_t length)
{
    // The record is eight bytes long. The cast keeps the two's complement bits of a negative
    // value, so {-2, 200} becomes FE FF FF FF C8 00 00 00.
    Bytes record;
    appendLE<uint32_t>(record, static_cast<uint32_t>(value));
    record.push_back(length);
    record.insert(record.end(), 3, 0);
    return {"gatr", record, {}};
}

// A genotype of genes of the given attributes, root gene 0 and the pool bytes.
Chunk genotype(const std::vector<std::vector<Attr>>& genes, const Bytes& pool)
{
    // The order counts, because the write test compares whole files byte for byte: the genes
    // first, then the root gene, then the pool bytes.
    Chunk tree{"gtyp", {}, {}};
    for (const auto& gene : genes) {
        Chunk g{"gene", {}, {}};
        for (const Attr& a : gene)
            g.children.push_back(attribute(a.value, a.length));
        tree.children.push_back(g);
    }
    tree.children.push_back({"rotg", velmora_test::leBytes<uint32_t>({0}), {}});
    // An empty pool still gets its chunk, with no payload; the unrated member of the write test
    // relies on that.
    tree.children.push_back({"dblk", pool, {}});
    return tree;
}

Chunk oneGene(int32_t value)
{
    return genotype({{{value, 8}}}, {1, 2, 3});
}

// Packs the chunk and parses the bytes again, so the population reads a tree that came through the
// parser. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
QMSmartPtr<QMRiffPacker> treeOf(const Chunk& chunk)
{
    const Bytes bytes = chunk.bytes();
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
    EXPECT_TRUE(tree->isValid());
    return tree;
}

// Counts the population's change notices. The callback is static, so the counter to raise travels
// in the context pointer.
struct Changes {
    int calls = 0;
    static void heard(void* context, int64_t, uint64_t, uint64_t) { ++static_cast<Changes*>(context)->calls; }
};

class PopulationFile : public ::testing::Test {
protected:
    PopulationFile() : population(new QMGenotypePopulation())
    {
        // Registered before any member exists, so notices raised while a test sets up its members
        // are counted too. A test that counts later ones has to reset the counter first.
        population->setPopulationChangedCallback(&Changes::heard, &changes);
    }

    // A member made of the given genes and pool bytes; answers its id.
    int64_t addMember(const std::vector<std::vector<Attr>>& genes, const Bytes& pool)
    {
        // The source is built from the maker's own pools and handed back once the population has
        // taken its copy, so the free counts of the population's pools show only what the
        // population itself holds.
        QMGenotype source;
        std::vector<const std::vector<Attr>*> pointers;
        for (const auto& gene : genes)
            pointers.push_back(&gene);
        maker.build(source, pointers, pool);
        const int64_t id = population->addGenotypeCopy(&source);
        maker.recycle(source);
        return id;
    }

    // Everything a failed load must leave alone.
    struct Snapshot {
        // Compared besides the file bytes because the file does not carry ids: the round trip
        // below gets equal bytes from members whose ids differ. A failed load that swapped members
        // for identical ones would show only here.
        std::vector<int64_t> ids;
        // Free counts of the three pools. An entry taken by a failed load and never given back
        // would show in neither the ids nor the file.
        int genes, genotypes, blocks;
        Bytes file;
        bool operator==(const Snapshot& o) const
        {
            return ids == o.ids && genes == o.genes && genotypes == o.genotypes && blocks == o.blocks && file == o.file;
        }
    };
    Snapshot snapshot()
    {
        Snapshot s;
        const QMVector<int64_t> ids = population->getMemberIds();
        for (int i = 0; i < ids.count(); ++i)
            s.ids.push_back(ids[i]);
        s.genes = population->getGenePool()->getFreeCount();
        s.genotypes = population->getGenotypePool()->getFreeCount();
        s.blocks = population->getDataBlockPool()->getFreeCount();
        s.file = packed(population->writeRiff());
        return s;
    }

    // Starts from -99.0, a value no test expects, so a fitness that was never written cannot pass
    // for an unrated member's 0.0.
    double fitnessAt(int index)
    {
        double value = -99.0;
        EXPECT_TRUE(population->getFitness(population->memberIdAt(index), &value));
        return value;
    }

    GenotypeMaker maker{400, 8};
    // Declared before the population so that it is destroyed after it: the population keeps a
    // pointer to this counter for its callback.
    Changes changes;
    std::unique_ptr<QMGenotypePopulation> population;
};

} // namespace

TEST_F(PopulationFile, WritesVersionThenEachGenotypeWithItsFitness)
{
    const int64_t rated = addMember({{{7, 3}, {-2, 200}}, {{0x01020304, 9}}}, {10, 20, 30});
    const int64_t unrated = addMember({{{5, 1}}}, {});
    ASSERT_TRUE(population->rateGenotype(rated, 0.75));
    ASSERT_TRUE(population->rateGenotype(unrated, 0.0)); // erases the entry
    // Members come in the order they were added. The tag "gatr" serves twice, for an attribute
    // inside a gene and for a fitness directly under "gpop". The unrated member still gets a
    // fitness chunk, holding 0.0.
    const Chunk expected{"gpop",
                         {},
                         {version(1, 4, 0),
                          genotype({{{7, 3}, {-2, 200}}, {{0x01020304, 9}}}, {10, 20, 30}),
                          {"gatr", velmora_test::doubleBytes({0.75}), {}},
                          genotype({{{5, 1}}}, {}),
                          {"gatr", velmora_test::doubleBytes({0.0}), {}}}};
    EXPECT_EQ(packed(population->writeRiff()), expected.bytes());
}

TEST_F(PopulationFile, WriteReadWriteGivesTheSameBytes)
{
    QMRandom random;
    random.setSeed(31);
    for (int m = 0; m < 6; ++m) {
        QMGenotype source;
        source.setDataBlock(maker.block());
        // Each member differs in size, from 4, 4, 40 for the first to 9, 9, 75 for the last, so a
        // length mixed up between members would change the bytes.
        source.fillRandom(4 + m, 4 + m, 40 + 7 * m, &maker.genePool, &random);
        // Gives root genes 0, 1, 2, 0, 1, 2; the files written by hand only ever have root gene 0.
        source.setRootGene(m % 3);
        const int64_t id = population->addGenotypeCopy(&source);
        maker.recycle(source);
        ASSERT_NE(id, 0);
        // Members 0, 2 and 4 are rated 0.25, 0.75 and 1.25; the others stay unrated.
        if (m % 2 == 0)
            population->rateGenotype(id, 0.25 * (m + 1));
    }
    const QMSmartPtr<QMRiffPacker> written = population->writeRiff();
    // The copy is read from packed and parsed bytes, not from the tree the writer built, so the
    // packing is part of the round trip.
    Bytes bytes(static_cast<size_t>(written->getPackedSize()));
    ASSERT_TRUE(written->writeToBuffer(bytes.data(), true));
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    ASSERT_TRUE(parsed->isValid());

    QMGenotypePopulation copy;
    Changes heard;
    copy.setPopulationChangedCallback(&Changes::heard, &heard);
    ASSERT_EQ(copy.readRiff(parsed), kStatusDone);
    EXPECT_EQ(packed(copy.writeRiff()), packed(written));
    ASSERT_EQ(copy.size(), 6);
    for (int m = 0; m < 6; ++m) {
        EXPECT_NE(copy.memberIdAt(m), population->memberIdAt(m)) << "members get ids of their own";
        EXPECT_EQ(packed(copy.writeMemberRiff(copy.memberIdAt(m))),
                  packed(population->writeMemberRiff(population->memberIdAt(m))));
        // The two start values differ, so the comparison fails if neither call writes a fitness.
        double want = 0.0, got = -1.0;
        population->getFitness(population->memberIdAt(m), &want);
        copy.getFitness(copy.memberIdAt(m), &got);
        EXPECT_EQ(got, want) << m;
    }
    // Six, although only three members were rated: the writer stores 0.0 for the unrated ones, and
    // reading that chunk raises a notice as well.
    EXPECT_EQ(heard.calls, 6) << "one notice per member read with a fitness";

    // Read again into a population with members: they stay, the file's come after them.
    ASSERT_EQ(copy.readRiff(parsed), kStatusDone);
    EXPECT_EQ(copy.size(), 12);
}

// ---- The version gate -------------------------------------------------------------------

TEST_F(PopulationFile, FilesOlderThanOnePointOneOrWithoutAVersionAreRefused)
{
    struct Row {
        const char* name;
        std::vector<Chunk> head; // what stands before the members
        int answer;
    };
    // The limit lies between 1.0.9 and 1.1.0, with no upper bound tested beyond 2.0.0 being read.
    // A missing or too short version gets the same answer as one that is too old.
    const std::vector<Row> rows = {
        {"1.1.0", {version(1, 1, 0)}, kStatusDone},
        {"1.4.0", {version(1, 4, 0)}, kStatusDone},
        {"2.0.0 (newer is read)", {version(2, 0, 0)}, kStatusDone},
        {"1.0.9", {version(1, 0, 9)}, kStatusNewerVersion},
        {"no version", {}, kStatusNewerVersion},
        {"a version of eight bytes", {{"ver ", velmora_test::leBytes<uint32_t>({1, 4}), {}}}, kStatusNewerVersion},
        {"the first version decides", {version(1, 0, 0), version(1, 4, 0)}, kStatusNewerVersion},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A population of its own for each row, so the size afterwards, 1 or 0, comes from that
        // row's file alone.
        QMGenotypePopulation fresh;
        Chunk file{"gpop", {}, row.head};
        file.children.push_back(oneGene(3));
        file.children.push_back({"gatr", velmora_test::doubleBytes({0.5}), {}});
        EXPECT_EQ(fresh.readRiff(treeOf(file)), row.answer);
        EXPECT_EQ(fresh.size(), row.answer == kStatusDone ? 1 : 0);
    }
}

// ---- Fitness values ---------------------------------------------------------------------

TEST_F(PopulationFile, StoredFitnessIsCleanedOnReading)
{
    // Widening 0.001f gives a double slightly above 0.001. That is why a stored 0.001 is cleared
    // to 0.0 while the floor itself is kept: the limit is inclusive and must stay in single
    // precision.
    const double floor = static_cast<double>(0.001f); // 0.0010000000474974513
    struct Row {
        const char* name;
        Bytes stored;
        double read;
    };
    // Not a number compares false with everything, so a reader that only asked whether the value
    // is below the floor would let it through. There is no upper limit, and a payload too short
    // for a double reads as 0.0.
    const std::vector<Row> rows = {
        {"0.5", velmora_test::doubleBytes({0.5}), 0.5},
        {"0.0005 is below the floor", velmora_test::doubleBytes({0.0005}), 0.0},
        {"0.001 as a double is below the single-precision floor", velmora_test::doubleBytes({0.001}), 0.0},
        {"the floor itself", velmora_test::doubleBytes({floor}), floor},
        {"negative", velmora_test::doubleBytes({-1.0}), 0.0},
        {"not a number", velmora_test::doubleBytes({std::numeric_limits<double>::quiet_NaN()}), 0.0},
        {"infinity stays", velmora_test::doubleBytes({std::numeric_limits<double>::infinity()}), std::numeric_limits<double>::infinity()},
        {"four bytes", velmora_test::leBytes<uint32_t>({0x3FE00000u}), 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMGenotypePopulation fresh;
        const Chunk file{"gpop", {}, {version(1, 4, 0), oneGene(1), {"gatr", row.stored, {}}}};
        ASSERT_EQ(fresh.readRiff(treeOf(file)), kStatusDone);
        // Starts at -1.0 to tell a value cleaned to 0.0 from one never written.
        double value = -1.0;
        ASSERT_TRUE(fresh.getFitness(fresh.memberIdAt(0), &value));
        EXPECT_EQ(value, row.read);
    }
}

TEST_F(PopulationFile, AMemberWithoutAFitnessChunkStaysUnrated)
{
    // The member without a fitness comes last because the n-th fitness belongs to the n-th
    // genotype; left out earlier, the gap would be filled by the next member's value.
    const Chunk file{"gpop",
                     {},
                     {version(1, 4, 0), oneGene(1), {"gatr", velmora_test::doubleBytes({0.5}), {}}, oneGene(2), {"gatr", velmora_test::doubleBytes({2.0}), {}},
                      oneGene(3)}};
    ASSERT_EQ(population->readRiff(treeOf(file)), kStatusDone);
    ASSERT_EQ(population->size(), 3);
    EXPECT_EQ(fitnessAt(0), 0.5);
    EXPECT_EQ(fitnessAt(1), 2.0);
    EXPECT_EQ(fitnessAt(2), 0.0);
    EXPECT_EQ(changes.calls, 2) << "no notice for the member without a fitness";
    // Pairs count each id on its own: the fitness chunks need not follow their genotypes.
    QMGenotypePopulation apart;
    // Both genotypes stand before both values, so 2.0 must reach the second member by count and
    // not by position.
    const Chunk grouped{"gpop",
                        {},
                        {version(1, 4, 0), oneGene(1), oneGene(2), {"gatr", velmora_test::doubleBytes({0.5}), {}}, {"gatr", velmora_test::doubleBytes({2.0}), {}}}};
    ASSERT_EQ(apart.readRiff(treeOf(grouped)), kStatusDone);
    double second = 0.0;
    apart.getFitness(apart.memberIdAt(1), &second);
    EXPECT_EQ(second, 2.0);
}

// ---- Loads that cannot be done in full ---------------------------------------------------

TEST_F(PopulationFile, AFileThatCannotBeReadInFullChangesNothing)
{
    addMember({{{4, 4}}}, {9});
    const int64_t kept = addMember({{{6, 6}}, {{7, 7}}}, {8, 8});
    population->rateGenotype(kept, 0.5);
    // Drops the notices from setting up, so the zero expected after each row speaks for the failed
    // load only.
    changes.calls = 0;
    const Snapshot before = snapshot();

    struct Row {
        const char* name;
        Chunk file;
        int answer;
    };
    // Root gene and pool are present, so the lack of genes is the only thing wrong with it.
    Chunk noGenes{"gtyp", {}, {{"rotg", velmora_test::leBytes<uint32_t>({0}), {}}, {"dblk", {}, {}}}};
    // Two members of 10000 genes each: more than the gene pool's 18750.
    std::vector<std::vector<Attr>> manyGenes(10000, std::vector<Attr>{{1, 1}});
    // One such member alone would fit; the shortage comes with the second, when the genes taken
    // for the first must go back. Should the pool grow past 20000 genes, this row would no longer
    // test a shortage.
    const Chunk big = genotype(manyGenes, {});
    Chunk tooManyMembers{"gpop", {}, {version(1, 4, 0)}};
    // Two members are already there, so kGenotypePoolSize - 2 genotypes are free and this file
    // asks for exactly one more than that.
    for (int m = 0; m < QMGenotypePopulation::kGenotypePoolSize - 1; ++m)
        tooManyMembers.children.push_back(oneGene(m));
    const std::vector<Row> rows = {
        {"a genotype without genes after a good one",
         {"gpop", {}, {version(1, 4, 0), oneGene(1), {"gatr", velmora_test::doubleBytes({0.5}), {}}, noGenes, oneGene(3)}},
         kStatusBadData},
        {"another form", {"gtyp", {}, {version(1, 4, 0), oneGene(1)}}, kStatusBadData},
        {"more members than free genotypes", tooManyMembers, kStatusNoRoom},
        {"more genes than the gene pool holds", {"gpop", {}, {version(1, 4, 0), big, big}}, kStatusNoRoom},
    };
    // The rows share one population, so anything a failed load leaves behind also fails the rows
    // after it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(population->readRiff(treeOf(row.file)), row.answer);
        EXPECT_TRUE(snapshot() == before);
        EXPECT_EQ(fitnessAt(1), 0.5);
        // Holds for the first row too, whose good member has a fitness: no notice may go out
        // before the whole file is known to load.
        EXPECT_EQ(changes.calls, 0);
    }
    // The largest file that fits still loads whole.
    tooManyMembers.children.pop_back();
    // Without the extra member the file takes the last free genotypes: kGenotypePoolSize - 2 read
    // plus the 2 kept. It also shows that the refused loads cost the pools nothing.
    ASSERT_EQ(population->readRiff(treeOf(tooManyMembers)), kStatusDone);
    EXPECT_EQ(population->size(), QMGenotypePopulation::kGenotypePoolSize);
    EXPECT_EQ(population->getGenotypePool()->getFreeCount(), 0);
}

namespace {

// An evaluator that holds the first child until the test lets it go.
struct HeldEvaluator {
    // Guards both flags. One condition variable serves both directions: entered goes from the
    // evaluator to the test, released from the test to the evaluator.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    static int evaluate(void* context, QMSmartPtr<QMRiffPacker>, int* signatureOut, bool* viableOut, uint32_t, double,
                        QMIRange, int, int, QMSmartPtr<QMRiffPacker>*)
    {
        auto* self = static_cast<HeldEvaluator*>(context);
        std::unique_lock<std::mutex> hold(self->mutex);
        self->entered = true;
        self->changed.notify_all();
        // Waiting gives up the mutex, which the test needs to see entered and set released. The
        // flag is never cleared, so children after the first pass straight through.
        self->changed.wait(hold, [self] { return self->released; });
        *signatureOut = 1;
        *viableOut = false;
        return 0;
    }
};

} // namespace

TEST_F(PopulationFile, ReadingDuringACycleAnswersBusy)
{
    QMRandom random;
    random.setSeed(5);
    int64_t parent = 0;
    for (int m = 0; m < 2; ++m) {
        QMGenotype source;
        source.setDataBlock(maker.block());
        source.fillRandom(12, 12, 240, &maker.genePool, &random);
        parent = population->addGenotypeCopy(&source);
        maker.recycle(source);
    }
    population->rateGenotype(parent, 0.5);
    HeldEvaluator evaluator;
    ASSERT_TRUE(population->setEvaluationCallback(&HeldEvaluator::evaluate, &evaluator));
    // The evaluator calls no child viable, so a low limit leaves the cycle little to do once it is
    // let go.
    population->setRejectionLimit(1);
    ASSERT_TRUE(population->setBreeding(true));
    {
        std::unique_lock<std::mutex> hold(evaluator.mutex);
        // Reading has to wait until a child is being judged, or the cycle might not be under way
        // yet. The time limit turns a cycle that never gets there into a failure instead of a
        // hang.
        ASSERT_TRUE(evaluator.changed.wait_for(hold, std::chrono::seconds(30), [&] { return evaluator.entered; }));
    }
    const int sizeDuringCycle = population->size();
    const Chunk file{"gpop", {}, {version(1, 4, 0), oneGene(1), {"gatr", velmora_test::doubleBytes({0.5}), {}}}};
    // The answer must come at once: only this thread can release the evaluator, so a read that
    // waited for the cycle would never return.
    EXPECT_EQ(population->readRiff(treeOf(file)), kStatusBusy);
    EXPECT_EQ(population->size(), sizeDuringCycle);
    {
        // Set under the mutex, so the change cannot fall between the evaluator's check of the flag
        // and its going to sleep, where the notice would be lost.
        std::lock_guard<std::mutex> hold(evaluator.mutex);
        evaluator.released = true;
    }
    evaluator.changed.notify_all();
    ASSERT_TRUE(population->waitForCycleEnd(30.0));
    // The same file now loads, so the busy answer came from the cycle and not from the file.
    EXPECT_EQ(population->readRiff(treeOf(file)), kStatusDone);
}

TEST_F(PopulationFile, ANullTreeReadsNothing)
{
    // A null tree counts as nothing to read and is no error, unlike a tree of another form, which
    // is bad data.
    EXPECT_EQ(population->readRiff(QMSmartPtr<QMRiffPacker>()), kStatusDone);
    EXPECT_EQ(population->size(), 0);
}
